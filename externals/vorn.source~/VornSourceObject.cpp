// vorn.source~: the direct propagation path of one source (Vorn::Source):
// air absorption, Doppler delay and the face (direct) and omni (room)
// shelves; two outlets, direct and room.
//
// The eight parameters travel to the audio thread as one pending record,
// pushed into the processor as a whole set at the start of a vector.
#include "room/VornDefaultParameters.h"
#include "room/VornSource.h"
#include "signalshell/SignalShell.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using Defaults = Vorn::VornDefaultParameters;

// The order is fixed: overall gain, then low, medium and high gain, then low and high frequency.
// Shelf(), the clamping in the setter and the default text of the attributes all rely on these
// positions.
constexpr float DefaultShelf[6] = {Defaults::HLShelfDefaultGain,    Defaults::HLShelfDefaultGainLow,
                                   Defaults::HLShelfDefaultGainMed, Defaults::HLShelfDefaultGainHigh,
                                   Defaults::HLShelfDefaultFreqLow, Defaults::HLShelfDefaultFreqHigh};

// One complete set of parameters, held by value without pointers, so that a copy stays consistent
// while the object's own fields go on changing.
struct SourceSettings {
    t_int32 filter, air, doppler;
    float rolloff, delay, distance;
    float omni[6];
    float face[6];
};

using SourceAudio = signalshell::PendingSettings<SourceSettings>;

// The parameter fields here are the attribute side's copy. The processor does not read them: they
// reach it through a SourceSettings record, either directly in vorn_source_new or through audio
// later on.
struct vorn_source_t {
    signalshell::SignalObject s;
    bool created;
    t_int32 filter;
    float omni[6];
    float face[6];
    float distance;
    float delay;
    float rolloff;
    t_int32 air;
    t_int32 doppler;
    t_int32 numinputs;
    long omnicount;  // the host's counts of the two fixed arrays: 6
    long facecount;
    SourceAudio* audio;
};

t_class* vorn_source_class = nullptr;

// Valid only once vorn_source_new has made the processor. The cast is unchecked and relies on that
// being the only kind of processor stored here.
Vorn::Source* Src(vorn_source_t* x) { return static_cast<Vorn::Source*>(x->s.processor); }

// Takes a snapshot of the eight parameters. A new parameter has to be added here, in
// SourceSettings and in Apply(), or its changes will not reach the processor.
SourceSettings Settings(vorn_source_t const* x)
{
    SourceSettings s;
    std::memset(&s, 0, sizeof s);
    s.filter = x->filter;
    s.air = x->air;
    s.doppler = x->doppler;
    s.rolloff = x->rolloff;
    s.delay = x->delay;
    s.distance = x->distance;
    std::memcpy(s.omni, x->omni, sizeof s.omni);
    std::memcpy(s.face, x->face, sizeof s.face);
    return s;
}

// v must hold six values in the order of DefaultShelf, since they are passed on purely by
// position.
Vorn::HLShelfParameters Shelf(float const* v)
{
    return Vorn::HLShelfParameters(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// All eight, in this order. Real-time safe.
void Apply(Vorn::Source* source, SourceSettings const& s)
{
    source->EnableFilters(s.filter != 0);
    source->EnableDoppler(s.doppler != 0);
    source->EnableAirAbsorption(s.air != 0);
    source->SetRolloffFrequency(s.rolloff);
    source->SetDelay(s.delay);
    source->SetDistance(s.distance);
    source->SetOmniParameters(Shelf(s.omni));
    source->SetFaceParameters(Shelf(s.face));
}

// Called after each change of a parameter field. While vorn_source_new is still reading the
// dictionary, audio is null and nothing is published. The values are not lost, because they stay
// in the fields and the constructor takes its first snapshot from them.
void vorn_update_source(vorn_source_t* x)
{
    signalshell::NotifyBox(&x->s);
    if (!x->s.processor || !x->audio) return;
    x->audio->pending.Publish(Settings(x));
}

// Runs inside the perform routine before the vector is processed, so the processor's setters are
// not called in the middle of a vector. When nothing new was published, Apply() is skipped.
void ApplyPending(vorn_source_t* x)
{
    x->audio->ApplyIfChanged([x](SourceSettings const& s) { Apply(Src(x), s); });
}

t_int* vorn_source_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_source_t*>(w[1]);
    // The callback hands over pending parameters first. The vector size is in w[2], and w + 3
    // steps over the routine's address and its two arguments.
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [x] { ApplyPending(x); });
    return w + 3;
}

void vorn_source_dsp(vorn_source_t* x, t_signal** sp, short* count)
{
    // The number of inputs follows the attribute, but there are two outputs in either case: direct
    // and room.
    signalshell::Dsp(&x->s, sp, count, x->numinputs, 2, {}, vorn_source_perform);
}

void vorn_source_assist(vorn_source_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET) {
        // The text depends on the input count, since "left" makes sense only when there is a right
        // input too. For an index outside the known inlets and outlets the text is left untouched.
        if (index == 0) std::strcpy(text, x->numinputs == 2 ? "source input (left)" : "source input");
        if (index == 1 && x->numinputs == 2) std::strcpy(text, "source input (right)");
    } else if (kind == ASSIST_OUTLET) {
        if (index == 0) std::strcpy(text, "direct output");
        if (index == 1) std::strcpy(text, "room output");
    }
}

// Resets the eight parameters but not numinputs, because bang calls this on a running object whose
// input count can no longer change. It only writes the fields, so the caller has to publish them.
void SetDefaults(vorn_source_t* x)
{
    x->filter = 0;
    x->air = 1;
    x->doppler = 1;
    x->distance = Vorn::AirAbsorption::DefaultDistance;
    x->rolloff = Defaults::DefaultAirRolloffFrequency;
    x->delay = Defaults::DopplerMaxDelay;
    std::memcpy(x->omni, DefaultShelf, sizeof x->omni);
    std::memcpy(x->face, DefaultShelf, sizeof x->face);
}

// One setter serves all attributes and tells them apart by name. It stores the converted value in
// the object's field, then publishes the whole set through vorn_update_source. An empty argument
// list changes nothing and is no error.
t_max_err vorn_source_set_attr(vorn_source_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_object* o = signalshell::AsObject(&x->s);
    auto const* t = _tarnomax_common_symbols;
    if (name == t->s_numinputs) {
        // After creation the count is fixed, but setting it to its present value still succeeds.
        // With two inputs, "numinputs 2" returns MAX_ERR_NONE and "numinputs 1" returns
        // MAX_ERR_GENERIC.
        if (signalshell::CountIsFrozen(&x->s, x->created, x->numinputs, argv,
                                       "could not dynamically change number of inputs"))
            return atom_getlong(argv) == x->numinputs ? MAX_ERR_NONE : MAX_ERR_GENERIC;
        x->numinputs = static_cast<t_int32>(atom_getlong(argv));
        signalshell::NotifyBox(&x->s);
        return MAX_ERR_NONE;
    }
    if (name == t->s_delay || name == t->s_distance || name == t->s_rolloff) {
        // The last choice has no test of its own: whatever is neither delay nor distance is taken
        // as rolloff. A name added to the condition above therefore needs its own case here too.
        float& field = name == t->s_delay ? x->delay : name == t->s_distance ? x->distance : x->rolloff;
        field = static_cast<float>(atom_getfloat(argv));
        vorn_update_source(x);
        return MAX_ERR_NONE;
    }
    if (name == _vorn_common_symbols->s_air || name == t->s_doppler || name == t->s_filter) {
        t_int32& field = name == t->s_doppler ? x->doppler : name == t->s_filter ? x->filter : x->air;
        // Stored as 0 or 1 whatever was sent, so 5 and -1 both become 1.
        field = atom_getlong(argv) != 0 ? 1 : 0;
        vorn_update_source(x);
        return MAX_ERR_NONE;
    }
    if (name == t->s_omni || name == _vorn_common_symbols->s_face) {
        const bool omni = name == t->s_omni;
        // A shelf is replaced as a whole or not at all. With five or seven values the stored
        // parameters stay as they were and an error is posted.
        if (argc != 6) {
            object_error(o, omni ? "invalid omni parameters" : "invalid face parameters");
            return MAX_ERR_GENERIC;
        }
        // The values are prepared in a local array, so the field receives the finished set in one
        // step. An entry that is not a number takes the default of its position, not the value
        // currently in use: in "omni 3 x 0 0 200 8000" the x becomes DefaultShelf[1].
        float v[6];
        for (int i = 0; i < 6; ++i)
            v[i] = signalshell::IsNumber(argv + i) ? static_cast<float>(signalshell::AtomNumber(argv + i)) : DefaultShelf[i];
        // Position decides the limits: entry 0 is the overall gain with its own range, entries 1
        // to 3 are the band gains, and entries 4 and 5 are frequencies. Values out of range are
        // moved to the nearest limit rather than refused.
        v[0] = std::clamp(v[0], Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB);
        for (int i = 1; i < 4; ++i) v[i] = std::clamp(v[i], Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
        for (int i = 4; i < 6; ++i)
            v[i] = std::clamp(v[i], Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency);
        std::memcpy(omni ? x->omni : x->face, v, sizeof v);
        vorn_update_source(x);
        return MAX_ERR_NONE;
    }
    return MAX_ERR_NONE;
}

// Restores all eight parameters and publishes them as one record, so the audio side does not see a
// mixture of old and default values.
void vorn_source_bang(vorn_source_t* x)
{
    SetDefaults(x);
    vorn_update_source(x);
}

// Detach receives the pending record as well as the signal object, as the processing callback uses
// both.
void vorn_source_free(vorn_source_t* x) { signalshell::Detach(&x->s, x->audio); }

void* vorn_source_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_source_t*>(object_alloc(vorn_source_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    // These fields need their values before the dictionary is processed, because that already
    // calls the setter. created leaves numinputs open to change, and the null audio pointer keeps
    // vorn_update_source from publishing.
    x->created = false;
    x->numinputs = 1;
    x->omnicount = 6;
    x->facecount = 6;
    x->audio = nullptr;
    // Must come before attr_dictionary_process. In the other order the defaults would overwrite
    // the values typed in the box.
    SetDefaults(x);
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    attr_dictionary_process(x, d);
    // Closes numinputs just before the processor is built from it, so the processor, the inlets
    // and vorn_source_dsp all work with the same count.
    x->created = true;
    x->s.processor = new (std::nothrow) Vorn::Source(static_cast<unsigned>(x->numinputs));
    if (!x->s.processor) return signalshell::Refuse(&x->s, "couldnt create object");
    // Glides end on the delay asked for, at any rate.
    Src(x)->GetDoppler().SetPreciseGlide(true);
    // The box's parameter values are kept: the new path starts with them.
    const SourceSettings settings = Settings(x);
    // The record starts with the same snapshot that Apply() gives the processor below, so both
    // sides begin from equal values.
    x->audio = new (std::nothrow) SourceAudio(settings);
    if (!x->audio) return signalshell::Refuse(&x->s, "couldnt create object");
    // Called directly instead of through the pending record, so the processor already has its
    // parameters before the constructor returns the object.
    Apply(Src(x), settings);
    signalshell::NotifyBox(&x->s);
    signalshell::MakeSignals(&x->s, x->numinputs, 2, true);
    return x;
}

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.source~", (method)vorn_source_new, (method)vorn_source_free, sizeof(vorn_source_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_source_bang, "bang", 0);
    class_addmethod(c, (method)vorn_source_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_source_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Air absorption, Doppler filtering and input equalization");

    const signalshell::NumberAttribute params[] = {
        {"numinputs", "long", offsetof(vorn_source_t, numinputs), 1, 2, 1, "number of input channels", nullptr, nullptr},
        {"delay", "float32", offsetof(vorn_source_t, delay), 0, Defaults::DopplerMaxDelay, Defaults::DopplerMaxDelay,
         "Doppler delay (msec)", nullptr, "doppler"},
        {"distance", "float32", offsetof(vorn_source_t, distance), 0, Vorn::AirAbsorption::maxDistance,
         Vorn::AirAbsorption::DefaultDistance, "distance (m) for air absorption", nullptr, "air absorption"},
        {"rolloff", "float32", offsetof(vorn_source_t, rolloff), 0, 20000, Defaults::DefaultAirRolloffFrequency,
         "air absorption rolloff frequency", nullptr, "air absorption"},
        {"air", "long", offsetof(vorn_source_t, air), 0, 1, 1, "air absorption", "onoff", "air absorption"},
        {"doppler", "long", offsetof(vorn_source_t, doppler), 0, 1, 1, "Doppler filtering", "onoff", "doppler"},
        {"filter", "long", offsetof(vorn_source_t, filter), 0, 1, 0, "omni/face filtering", "onoff", "filters"},
    };
    signalshell::AddNumberAttributes(c, params, sizeof params / sizeof params[0], (method)vorn_source_set_attr);
    char shelfDefault[128];
    std::snprintf(shelfDefault, sizeof shelfDefault, "%f %f %f %f %f %f", DefaultShelf[0], DefaultShelf[1],
                  DefaultShelf[2], DefaultShelf[3], DefaultShelf[4], DefaultShelf[5]);
    signalshell::AddArrayAttribute(c, "omni", "float32", 6, offsetof(vorn_source_t, omnicount),
                                   offsetof(vorn_source_t, omni), (method)vorn_source_set_attr);
    signalshell::AddProperty(c, "omni", "default", "float32", shelfDefault);
    signalshell::AddSymbolProperty(c, "omni", "label", "omni filter parameters");
    signalshell::AddSymbolProperty(c, "omni", "category", "filters");
    signalshell::AddArrayAttribute(c, "face", "float32", 6, offsetof(vorn_source_t, facecount),
                                   offsetof(vorn_source_t, face), (method)vorn_source_set_attr);
    signalshell::AddProperty(c, "face", "default", "float32", shelfDefault);
    signalshell::AddSymbolProperty(c, "face", "label", "face filter parameters");
    signalshell::AddSymbolProperty(c, "face", "category", "filters");
    char const* order[] = {"filter", "omni", "face", "air", "distance", "rolloff", "doppler", "delay", "numinputs"};
    for (long i = 0; i < 9; ++i) signalshell::AddOrder(c, order[i], i + 1);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_source_class = c;
}
