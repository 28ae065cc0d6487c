// vorn.rms~: meters its signal inlets on the audio thread and sends "rms"
// (dB) and "peak" (linear) from a clock every `metro` ms while running, or
// once on "bang".
//
// Hand-over: "clear" and a new time constant are requests that perform
// applies at the start of its next vector; perform publishes the levels it
// measured as single floats read whole by the clock and "bang". So the
// meters themselves are touched by the audio thread only while audio runs.
#include "UtilityShared.h"

#include "filters/VornRMSMetering.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Sizes the per-channel arrays in the object and the local buffers. The clip filter on numchannels
// uses it as the upper limit, which keeps loops up to numchannels inside those arrays.
constexpr long kMaxChannels = 64;
// Level shown before anything was measured and after "clear"; -60 dB is an amplitude of 0.001.
// Peaks are linear and start from 0 instead.
constexpr float kSilentDb = -60.f;

// Three groups of fields meet here: attribute values on the message side, requests going to the
// audio thread, and measured levels coming back. The host looks for its object header at the
// start, so head stays first.
struct vorn_rms_t {
    // mute and bypass stay 0 (the class has neither), so "postdspstatus"
    // reports only the host's disabled flag.
    tarnomax::_TarnoMspObject head;
    // Signal vectors of the current DSP chain, refreshed by vorn_rms_dsp each time the chain is
    // built.
    t_sample* ins[kMaxChannels];
    short connected[kMaxChannels];
    // Owned by the object. While it is null, construction is still under way and numchannels may
    // change.
    Vorn::MultiRMSMetering* meter;
    t_int32 numchannels;
    // Attribute copy of the levels last sent out. The audio thread writes measuredRms instead, so
    // this array belongs to the message side.
    float rms[kMaxChannels];
    long rmscount;
    float peak[kMaxChannels];
    long peakcount;
    float timeconstant;
    float metro;
    t_clock* clock;
    void* outlet;
    // Requests to the audio thread, and what it measured.
    int pendingClear;
    // Set after requestedTimeConstant has been written, and cleared by perform when it takes the
    // value.
    int pendingTimeConstant;
    float requestedTimeConstant;
    float measuredRms[kMaxChannels];
    float measuredPeak[kMaxChannels];
};

t_class* vorn_rms_class = nullptr;

t_object* Obj(vorn_rms_t* x) { return &x->head.header.z_ob; }

// Relaxed access keeps a single float whole between threads but orders nothing around it. Where
// order matters, the pending flags supply it with release and acquire.
void StoreFloat(float* field, float value) { __atomic_store(field, &value, __ATOMIC_RELAXED); }
float LoadFloat(float* field)
{
    float v;
    __atomic_load(field, &v, __ATOMIC_RELAXED);
    return v;
}

// Covers the full capacity and not just numchannels, because vorn_rms_new calls it before the
// channel count is known.
void ResetMeasured(vorn_rms_t* x)
{
    for (long c = 0; c < kMaxChannels; ++c) {
        StoreFloat(&x->measuredRms[c], kSilentDb);
        StoreFloat(&x->measuredPeak[c], 0.f);
    }
}

void vorn_rms_output(vorn_rms_t* x)
{
    const long n = x->numchannels;
    t_atom atoms[kMaxChannels];
    for (long c = 0; c < n; ++c) {
        // Copies the levels into the attribute fields first, so that the lists sent below and the
        // attributes agree even if perform publishes new values meanwhile.
        x->rms[c] = LoadFloat(&x->measuredRms[c]);
        x->peak[c] = LoadFloat(&x->measuredPeak[c]);
    }
    x->rmscount = x->peakcount = n;
    for (long c = 0; c < n; ++c) atom_setfloat(&atoms[c], x->rms[c]);
    outlet_anything(x->outlet, _tarnomax_common_symbols->s_rms, static_cast<short>(n), atoms);
    for (long c = 0; c < n; ++c) atom_setfloat(&atoms[c], x->peak[c]);
    outlet_anything(x->outlet, gensym("peak"), static_cast<short>(n), atoms);
}

// Clock callback. A clock fires once per request, so it is set again on each tick, and a changed
// metro takes effect from the next wait.
void vorn_rms_output_and_schedule(vorn_rms_t* x)
{
    vorn_rms_output(x);
    clock_fdelay(x->clock, LoadFloat(&x->metro));
}

void vorn_rms_int(vorn_rms_t* x, long value)
{
    // Only 1 starts the clock; any other number, 2 as well as 0, stops it. The first report comes
    // one metro interval after the start, not at once.
    if (value == 1) {
        clock_fdelay(x->clock, LoadFloat(&x->metro));
    } else {
        clock_unset(x->clock);
    }
}

// Reports once and leaves the clock as it is, whether running or stopped.
void vorn_rms_bang(vorn_rms_t* x)
{
    vorn_rms_output(x);
}

// Resets the published levels at once, so a report shows silence even with audio off. The meters'
// own state is cleared later, when perform takes the request.
void vorn_rms_clear(vorn_rms_t* x)
{
    ResetMeasured(x);
    __atomic_store_n(&x->pendingClear, 1, __ATOMIC_RELEASE);
}

t_max_err vorn_rms_set_attr(vorn_rms_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc < 1 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Rejects the whole list before any value is stored.
    if (!vornutility::CheckNumbers(Obj(x), name, argc, argv)) return MAX_ERR_GENERIC;
    if (name == _tarnomax_common_symbols->s_numchannels) {
        const auto n = static_cast<t_int32>(atom_getlong(argv));
        // An existing meter fixes the channel count. Setting the same count again is accepted
        // quietly, so only a real change raises the error.
        if (x->meter) {
            if (n == x->numchannels) return MAX_ERR_NONE;
            object_error(Obj(x), "could not dynamically change number of channels");
            return MAX_ERR_GENERIC;
        }
        x->numchannels = n;
    } else if (name == gensym("timeconstant")) {
        // Clamped here too: the host clips an integer atom as an integer (0.001 -> 0).
        auto t = static_cast<float>(atom_getfloat(argv));
        // The negated test also sends NaN to the minimum, which a plain "less than" would let
        // through.
        if (!(t > tarnodsp::RMSMetering::MinTimeConstant)) t = tarnodsp::RMSMetering::MinTimeConstant;
        if (t > tarnodsp::RMSMetering::MaxTimeConstant) t = tarnodsp::RMSMetering::MaxTimeConstant;
        x->timeconstant = t;
        // Ties the report interval to half the time constant, in milliseconds: 0.2 s gives 100 ms.
        // This replaces whatever metro held before.
        StoreFloat(&x->metro, 500.f * t);
        if (x->meter) {
            // The value must be written before the flag. The release store here pairs with the
            // acquire exchange in perform, so seeing the flag means seeing the value; of several
            // changes within one vector, the last one counts.
            StoreFloat(&x->requestedTimeConstant, t);
            __atomic_store_n(&x->pendingTimeConstant, 1, __ATOMIC_RELEASE);
        }
    } else if (name == _tarnomax_common_symbols->s_rms || name == gensym("peak")) {
        float* values = name == _tarnomax_common_symbols->s_rms ? x->rms : x->peak;
        // Values beyond the channel count are dropped, and a shorter list lowers the reported
        // count. This changes the displayed copy only, so the next report overwrites it.
        const long n = argc < x->numchannels ? argc : x->numchannels;
        for (long c = 0; c < n; ++c) values[c] = static_cast<float>(atom_getfloat(&argv[c]));
        (name == _tarnomax_common_symbols->s_rms ? x->rmscount : x->peakcount) = n;
    } else {
        object_error(Obj(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    vornutility::NotifyBox(x->head.box);
    return MAX_ERR_NONE;
}

t_int* vorn_rms_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_rms_t*>(w[1]);
    const auto n = static_cast<unsigned long>(w[2]);
    Vorn::MultiRMSMetering* meter = x->meter;
    // A disabled object skips the vector entirely: requests stay pending and the last published
    // levels remain.
    if (!meter || __atomic_load_n(&x->head.header.z_disabled, __ATOMIC_RELAXED)) return w + 3;
    // The exchange reads and resets the flag in one step, so a request that arrives just
    // afterwards is kept for the next vector.
    if (__atomic_exchange_n(&x->pendingTimeConstant, 0, __ATOMIC_ACQUIRE)) {
        meter->SetTimeConstant(LoadFloat(&x->requestedTimeConstant));
    }
    // Comes before Process, so the current vector is already measured from a cleared state.
    if (__atomic_exchange_n(&x->pendingClear, 0, __ATOMIC_ACQUIRE)) meter->Clear();
    meter->Process(x->ins, n, x->connected);
    // The meter fills plain local arrays, which are then published one float at a time; letting it
    // write into the shared fields would bypass the atomic stores.
    float rms[kMaxChannels];
    float peak[kMaxChannels];
    meter->GetRMSValues(rms);
    meter->GetPeakValues(peak);
    for (long c = 0; c < x->numchannels; ++c) {
        StoreFloat(&x->measuredRms[c], rms[c]);
        StoreFloat(&x->measuredPeak[c], peak[c]);
    }
    return w + 3;
}

void vorn_rms_dsp(vorn_rms_t* x, t_signal** sp, short* count)
{
    if (!x->meter) return;
    const long n = sp[0]->s_n;
    // Rate and vector size must reach the meter before perform is added to the chain.
    x->meter->Configure(sp[0]->s_sr, static_cast<unsigned int>(n), true);
    for (long c = 0; c < x->numchannels; ++c) {
        x->ins[c] = sp[c]->s_vec;
        x->connected[c] = count[c] ? 1 : 0;
    }
    // The two arguments are what perform reads as w[1] and w[2], and why it returns w + 3.
    dsp_add(vorn_rms_perform, 2, x, static_cast<t_int>(n));
}

void vorn_rms_assist(vorn_rms_t* x, void*, long kind, long index, char* text)
{
    // Inlets count from 0 for the host and from 1 in the text, so index 0 reads "input 1". An
    // index out of range leaves the text untouched.
    if (kind == ASSIST_INLET && index >= 0 && index < x->numchannels) std::snprintf(text, 256, "input %ld", index + 1);
    if (kind == ASSIST_OUTLET && index == 0) std::snprintf(text, 256, "rms");
}

void vorn_rms_free(vorn_rms_t* x)
{
    // Must come first: it takes the object out of the DSP chain, so perform can no longer run when
    // the meter is deleted below.
    z_dsp_free(&x->head.header);
    if (x->clock) {
        // Cancels a pending tick before the clock goes, so the callback can't run on a freed
        // object.
        clock_unset(x->clock);
        object_free(x->clock);
    }
    delete x->meter;
    x->meter = nullptr;
}

void* vorn_rms_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_rms_t*>(object_alloc(vorn_rms_class));
    if (!x) return nullptr;
    // "#B" refers to the box being created only while creation is in progress, so it is read here
    // and kept.
    x->head.box = gensym("#B")->s_thing;
    vornutility::SetClassInfo(&x->head.classdescription, &x->head.externalversion, "RMS metering");
    x->numchannels = 1;
    x->metro = 100.f;
    ResetMeasured(x);
    // The time constant last, so that metro is 500 x timeconstant.
    if (!vornutility::ApplyBoxArguments(Obj(x), argc, argv, {"numchannels", "timeconstant"})) {
        object_free(x);
        return nullptr;
    }
    // The meter is sized from numchannels, so it follows the box arguments. Exceptions are caught
    // here because they must not pass into the host's C code.
    try {
        x->meter = new Vorn::MultiRMSMetering(static_cast<unsigned int>(x->numchannels));
    } catch (...) {
        object_error(Obj(x), "couldnt create object");
        object_free(x);
        return nullptr;
    }
    // What the first pass could only store now reaches the meters.
    x->meter->SetTimeConstant(x->timeconstant);
    // Creates one signal inlet per channel, matching the vectors that vorn_rms_dsp picks up.
    z_dsp_setup(&x->head.header, x->numchannels);
    x->outlet = outlet_new(x, nullptr);
    // Created but not started; reports begin with "int 1" or a "bang".
    x->clock = clock_new(x, (method)vorn_rms_output_and_schedule);
    x->head.header.z_misc |= Z_NO_INPLACE;
    return x;
}

void AddFloatArray(t_class* c, const char* name, long offset, long countOffset, const char* label)
{
    t_symbol* f32 = gensym("float32");
    // Hidden from the user as a settable attribute, yet it still has a setter for the host. The
    // count field tells the host how many of the 64 entries are valid.
    class_addattr(c, attr_offset_array_new(name, f32, kMaxChannels, ATTR_SET_OPAQUE_USER, nullptr,
                                           (method)vorn_rms_set_attr, countOffset, offset));
    std::string zeros = "0.000000";
    // Starts from 1 because the string already holds the first zero, giving 64 values separated by
    // single spaces.
    for (long i = 1; i < kMaxChannels; ++i) zeros += " 0.000000";
    vornutility::AddText(c, name, "label", label);
    vornutility::AddProperty(c, name, "default", f32, zeros.c_str());
}

}  // namespace

// Fills the symbol tables first, since the setter compares names by symbol pointer. "metro" has no
// setter of its own, as it normally follows the time constant. The time constant's bounds are
// printed from the same constants that the setter clamps to, whereas the "64" shown for
// numchannels is separate text and has to be kept equal to kMaxChannels.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.rms~", (method)vorn_rms_new, (method)vorn_rms_free, sizeof(vorn_rms_t), nullptr,
                           A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_rms_class = c;
    tarnomax::class_addstandardmessages(c, true, false);
    class_addmethod(c, (method)vorn_rms_clear, "clear", 0);
    class_addmethod(c, (method)vorn_rms_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_rms_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_rms_int, "int", A_LONG, 0);
    class_addmethod(c, (method)vorn_rms_bang, "bang", 0);
    vornutility::AddClassInfoAttributes(c, offsetof(vorn_rms_t, head.classdescription),
                                        offsetof(vorn_rms_t, head.externalversion), "RMS metering");
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    t_object* a = attr_offset_new("numchannels", lng, 0, nullptr, (method)vorn_rms_set_attr,
                                  offsetof(vorn_rms_t, numchannels));
    attr_addfilter_clip(a, 1, kMaxChannels, 1, 1);
    class_addattr(c, a);
    vornutility::AddText(c, "numchannels", "label", "number of channels");
    vornutility::AddProperty(c, "numchannels", "default", lng, "1");
    vornutility::AddProperty(c, "numchannels", "minvalue", lng, "1");
    vornutility::AddProperty(c, "numchannels", "maxvalue", lng, "64");
    class_addattr(c, attr_offset_new("metro", f32, ATTR_SET_OPAQUE_USER, nullptr, nullptr, offsetof(vorn_rms_t, metro)));
    vornutility::AddText(c, "metro", "label", "timer");
    vornutility::AddProperty(c, "metro", "default", f32, "100.000000");
    a = attr_offset_new("timeconstant", f32, 0, nullptr, (method)vorn_rms_set_attr, offsetof(vorn_rms_t, timeconstant));
    const double minTc = static_cast<double>(tarnodsp::RMSMetering::MinTimeConstant);
    const double maxTc = static_cast<double>(tarnodsp::RMSMetering::MaxTimeConstant);
    attr_addfilter_clip(a, minTc, maxTc, 1, 1);
    class_addattr(c, a);
    char bound[64];
    vornutility::AddText(c, "timeconstant", "label", "time constant for averaging filter");
    vornutility::AddProperty(c, "timeconstant", "default", f32, "0.100000");
    std::snprintf(bound, sizeof bound, "%f", minTc);
    vornutility::AddProperty(c, "timeconstant", "minvalue", f32, bound);
    std::snprintf(bound, sizeof bound, "%f", maxTc);
    vornutility::AddProperty(c, "timeconstant", "maxvalue", f32, bound);
    AddFloatArray(c, "rms", offsetof(vorn_rms_t, rms), offsetof(vorn_rms_t, rmscount), "rms value");
    AddFloatArray(c, "peak", offsetof(vorn_rms_t, peak), offsetof(vorn_rms_t, peakcount), "peak value");
    class_dspinit(c);
    class_register(gensym("box"), c);
}
