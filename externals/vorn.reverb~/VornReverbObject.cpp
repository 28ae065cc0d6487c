// vorn.reverb~: late reverberation from an echo bus, a feedback delay network
// of numchannels lines (Vorn::Reverb), one inlet and one outlet per line.
//
// The decay parameters travel to the audio thread as one pending record; the
// line delays change under an edit, since a longer line may allocate.
#include "room/VornDefaultParameters.h"
#include "room/VornReverb.h"
#include "signalshell/SignalShell.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

using Defaults = Vorn::VornDefaultParameters;
// Capacity of the embedded delays array, also registered as the size of the "delays" attribute.
// The numchannels attribute repeats the bound as a literal 64, so raising that literal alone would
// let the channel count outgrow the array.
constexpr long MaxChannels = 64;

// Snapshot of the decay parameters, copied from the object's fields and handed over whole, so the
// audio thread works on one consistent set instead of reading fields that an edit may be changing.
// It has to stay plain data, because Settings clears it with memset.
struct ReverbSettings {
    float gain, tr0, trl, trm, trh, fl, fh, airfreq;
    t_int32 air, infinite;
};

using ReverbAudio = signalshell::PendingSettings<ReverbSettings>;

// The fields after s hold what attributes and messages last stored; the network sees them only
// through a ReverbSettings record or, for the delays, through a direct edit. The host expects its
// object header at the start of this memory, so s has to stay first. Fields registered as
// attributes are reached by offsetof.
struct vorn_reverb_t {
    signalshell::SignalObject s;
    t_int32 numchannels;
    float gain;
    float tr0;
    float trl;
    float trm;
    float trh;
    float fl;
    float fh;
    float airfreq;
    t_int32 air;
    t_int32 infinite;
    float delays[MaxChannels];
    long delayscount;  // the host's count of "delays": numchannels
    // Null until vorn_reverb_new has built the network, which is why vorn_update_reverb tests it
    // before publishing.
    ReverbAudio* audio;
};

t_class* vorn_reverb_class = nullptr;

// The cast holds because vorn_reverb_new stores nothing but a Vorn::Reverb in processor. The
// result is null until that has happened.
Vorn::Reverb* Rev(vorn_reverb_t* x) { return static_cast<Vorn::Reverb*>(x->s.processor); }

ReverbSettings Settings(vorn_reverb_t const* x)
{
    ReverbSettings s;
    // Clears padding as well as members, so no byte of the record is left undefined. A parameter
    // added to the struct but forgotten in the list below would travel as 0.
    std::memset(&s, 0, sizeof s);
    s.gain = x->gain;
    s.tr0 = x->tr0;
    s.trl = x->trl;
    s.trm = x->trm;
    s.trh = x->trh;
    s.fl = x->fl;
    s.fh = x->fh;
    s.airfreq = x->airfreq;
    s.air = x->air;
    s.infinite = x->infinite;
    return s;
}

// The whole set, in the update's order. Real-time safe.
void Apply(Vorn::Reverb* reverb, ReverbSettings const& s)
{
    // Reached on the audio thread through ApplyPending, and once directly from vorn_reverb_new.
    // The gain, decay and crossover values enter the network as one set, while air absorption and
    // the infinite switch have setters of their own. Whatever is added here must not allocate or
    // lock.
    Vorn::ReverbDspParameters p;
    p.gain = s.gain;
    p.decayTime = s.tr0;
    p.relativeDecayLow = s.trl;
    p.relativeDecayMedium = s.trm;
    p.relativeDecayHigh = s.trh;
    p.crossoverFrequencyLow = s.fl;
    p.crossoverFrequencyHigh = s.fh;
    reverb->SetParameters(p);
    reverb->UseAirAbsorption(s.air != 0);
    reverb->SetAirAbsorptionRolloffFrequency(s.airfreq);
    reverb->SetInfinite(s.infinite != 0);
}

// Follows each change of a decay parameter. During construction there is neither a network nor a
// record, so the values just stay in the fields until vorn_reverb_new takes its own snapshot of
// them.
void vorn_update_reverb(vorn_reverb_t* x)
{
    signalshell::NotifyBox(&x->s);
    if (!x->s.processor || !x->audio) return;
    // Publishes the complete set even when one field changed. If tr0 and then trl are edited
    // before the next vector, the second record carries both, so losing the first one does no
    // harm.
    x->audio->pending.Publish(Settings(x));
}

// Handed to PerformVector as a callback, so a published record reaches the network on the audio
// thread and needs no edit from the message side.
void ApplyPending(vorn_reverb_t* x)
{
    x->audio->ApplyIfChanged([x](ReverbSettings const& s) { Apply(Rev(x), s); });
}

t_int* vorn_reverb_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_reverb_t*>(w[1]);
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [x] { ApplyPending(x); });
    // Steps over the function pointer and its two arguments, the object and the vector size, to
    // the next entry of the DSP chain.
    return w + 3;
}

void vorn_reverb_dsp(vorn_reverb_t* x, t_signal** sp, short* count)
{
    signalshell::DspOptions options;
    options.rateFromSignals = true;
    options.storeConnected = false;
    signalshell::Dsp(&x->s, sp, count, x->numchannels, x->numchannels, options, vorn_reverb_perform);
}

void vorn_reverb_assist(vorn_reverb_t* x, void*, long kind, long index, char* text)
{
    // Asks the network for its line count instead of trusting the attribute field; without a
    // network there are no taps to describe.
    const long taps = x->s.processor ? static_cast<long>(Rev(x)->GetNumDelays()) : 0;
    signalshell::AssistInOut(text, kind, index, taps, "in tap %ld", "tap %ld");
}

// Single setter for the attributes registered below. Float and switch parameters are stored and
// published as a record, numchannels is only stored, and "delays" edits the network directly.
t_max_err vorn_reverb_set_attr(vorn_reverb_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty list leaves the stored value alone and still counts as success.
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_object* o = signalshell::AsObject(&x->s);
    // Taken from the first atom only; the "delays" branch goes back to argv for the whole list.
    const float value = static_cast<float>(signalshell::AtomNumber(argv));
    auto const* v = _vorn_common_symbols;
    auto const* t = _tarnomax_common_symbols;
    // Picks the target first, so that the float parameters share one store, publish and return. It
    // stays null for the names handled further down.
    float* field = nullptr;
    if (name == t->s_gain) field = &x->gain;
    else if (name == v->s_tr0) field = &x->tr0;
    else if (name == v->s_trl) field = &x->trl;
    else if (name == v->s_trm) field = &x->trm;
    else if (name == v->s_trh) field = &x->trh;
    else if (name == t->s_fl) field = &x->fl;
    else if (name == t->s_fh) field = &x->fh;
    else if (name == v->s_airfreq) field = &x->airfreq;
    if (field) {
        *field = value;
        vorn_update_reverb(x);
        return MAX_ERR_NONE;
    }
    // The value is truncated to an integer before the test and then stored as 0 or 1: 2 becomes 1,
    // while 0.5 truncates to 0 and switches off.
    if (name == v->s_air || name == v->s_infinite) {
        (name == v->s_air ? x->air : x->infinite) = static_cast<t_int32>(value) != 0 ? 1 : 0;
        vorn_update_reverb(x);
        return MAX_ERR_NONE;
    }
    // The network, its inlets and its outlets are sized from this count during construction, so it
    // is stored only while CountIsFrozen returns false. A refused change still returns no error
    // code.
    if (name == t->s_numchannels) {
        if (!signalshell::CountIsFrozen(&x->s, x->s.processor, x->numchannels, argv,
                                        "could not dynamically change number of channels"))
            x->numchannels = static_cast<t_int32>(value);
        return MAX_ERR_NONE;
    }
    if (name == t->s_delays) {
        if (!signalshell::ReadDelayList(&x->s, "reverb", "Wrong number of delays", x->numchannels, argc, argv,
                                        x->delays))
            return MAX_ERR_NONE;
        // Goes straight to the network and not through the pending record, because growing a line
        // may allocate. The box is notified only when both reading the list and setting the lines
        // have succeeded.
        if (!signalshell::SetGrowingLineDelays(&x->s, *Rev(x), x->delays, true)) return MAX_ERR_NONE;
        signalshell::NotifyBox(&x->s);
        return MAX_ERR_NONE;
    }
    object_error(o, "unknown attribute %s", name->s_name);
    return MAX_ERR_GENERIC;
}

// Resets the decay parameters and publishes them once at the end, so the audio thread gets one
// record and not one per field. The channel count and the line delays keep their values.
void vorn_reverb_bang(vorn_reverb_t* x)
{
    x->gain = Defaults::DefaultReverbGain;
    x->tr0 = Defaults::DefaultDecayTime;
    x->trl = Defaults::DefaultRelativeDecayLow;
    x->trm = Defaults::DefaultRelativeDecayMedium;
    x->trh = Defaults::DefaultRelativeDecayHigh;
    x->fl = Defaults::DefaultReverbCrossoverFrequencyLow;
    x->fh = Defaults::DefaultReverbCrossoverFrequencyHigh;
    x->air = 0;
    x->airfreq = Defaults::DefaultAirRolloffFrequency;
    x->infinite = Defaults::DefaultReverbInfinite ? 1 : 0;
    vorn_update_reverb(x);
}

void vorn_reverb_clear(vorn_reverb_t* x)
{
    if (!x->s.processor) return;
    // Declared before the call so that the edit spans the whole of Clear and ends when the
    // function returns.
    signalshell::Edit edit(&x->s);
    Rev(x)->Clear();
}

void vorn_reverb_delay(vorn_reverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (signalshell::SetLineDelay(&x->s, x->numchannels, argc, argv, "unknown delay message", x->delays,
                                  [x](unsigned line, float ms) {
                                      Rev(x)->SetDelay(line, ms);
                                      // Reads all the delays back after setting one, so the
                                      // "delays" attribute shows what the network holds and not
                                      // merely what was asked for.
                                      Rev(x)->GetDelays(x->delays);
                                  }))
        signalshell::NotifyBox(&x->s);
}

// Takes tr0, trl, trm and trh in that order: "times 2. 1.2 1. 0.5" sets tr0 to 2 and trh to 0.5.
// Atoms after the fourth are ignored.
void vorn_reverb_times(vorn_reverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    bool ok = argc >= 4;
    // Checks all four atoms before any is used, so a bad list changes nothing.
    for (long i = 0; ok && i < 4; ++i) ok = signalshell::IsNumber(argv + i);
    if (!ok) {
        tarnomax::post_error_message(signalshell::AsObject(&x->s), static_cast<unsigned long>(argc), argv,
                                     "unknown times message");
        return;
    }
    t_symbol* names[] = {_vorn_common_symbols->s_tr0, _vorn_common_symbols->s_trl, _vorn_common_symbols->s_trm,
                         _vorn_common_symbols->s_trh};
    // Goes through the attributes, so each value passes vorn_reverb_set_attr and is published. The
    // last of the four records contains all the new times.
    for (long i = 0; i < 4; ++i) object_attr_setfloat(x, names[i], signalshell::AtomNumber(argv + i));
}

// Serves both "freq" and "freqs", low crossover first. A list that is too short or not numeric is
// dropped without a message, and further atoms are ignored.
void vorn_reverb_freq(vorn_reverb_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 2 || !signalshell::IsNumber(argv) || !signalshell::IsNumber(argv + 1)) return;
    object_attr_setfloat(x, _tarnomax_common_symbols->s_fl, signalshell::AtomNumber(argv));
    object_attr_setfloat(x, _tarnomax_common_symbols->s_fh, signalshell::AtomNumber(argv + 1));
}

void vorn_reverb_free(vorn_reverb_t* x) { signalshell::Detach(&x->s, x->audio); }

void* vorn_reverb_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_reverb_t*>(object_alloc(vorn_reverb_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    // Must precede the dictionary, which may replace it; a box without the attribute gets 8 lines.
    x->numchannels = 8;
    x->delayscount = 0;
    x->audio = nullptr;
    vorn_reverb_bang(x);  // the registered defaults; no processor yet, so only stored
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    // Has to run before Create, since numchannels can't be altered once the network exists.
    attr_dictionary_process(x, d);

    double rate = sys_getsr();
    // Written as a negated comparison so that NaN is caught along with zero and negative rates.
    if (!(rate > 0)) {
        rate = tarnodsp::SignalProcessing::DefaultSampleRate;
        object_warn(signalshell::AsObject(&x->s), "Using default samplerate : %.1f", rate);
    }
    x->s.processor = Vorn::Reverb::Create(static_cast<unsigned>(x->numchannels), static_cast<float>(rate));
    if (!x->s.processor) return signalshell::Refuse(&x->s, "couldnt create object");
    // One snapshot serves both the pending record and the direct Apply below, so the two start out
    // equal.
    const ReverbSettings settings = Settings(x);
    x->audio = new (std::nothrow) ReverbAudio(settings);
    if (!x->audio) return signalshell::Refuse(&x->s, "couldnt create object");
    // No perform runs before the first "dsp": the set goes in directly.
    signalshell::NotifyBox(&x->s);
    Apply(Rev(x), settings);
    Rev(x)->GetDelays(x->delays);
    // Raised from 0 only after the delays have been read from the network, so the host never
    // counts entries that hold nothing yet.
    x->delayscount = x->numchannels;
    signalshell::ShowDelays(&x->s, x->delays, x->numchannels);
    signalshell::MakeSignals(&x->s, x->numchannels, x->numchannels, true);
    return x;
}

}  // namespace

// The symbol tables must be filled before an object exists, because vorn_reverb_set_attr compares
// names by symbol pointer. The last column of the table is the display order, 1 to 11, continued
// by "delays" at 12 and "mute" at 13. A new decay parameter needs a row here, a field in the
// object and in ReverbSettings, and a line in Settings, Apply, the setter and vorn_reverb_bang.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.reverb~", (method)vorn_reverb_new, (method)vorn_reverb_free, sizeof(vorn_reverb_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    signalshell::AddRestoreKeepingUnchanged(c, {"delays"});
    class_addmethod(c, (method)vorn_reverb_bang, "bang", 0);
    class_addmethod(c, (method)vorn_reverb_clear, "clear", 0);
    class_addmethod(c, (method)vorn_reverb_delay, "delay", A_GIMME, 0);
    class_addmethod(c, (method)vorn_reverb_times, "times", A_GIMME, 0);
    class_addmethod(c, (method)vorn_reverb_freq, "freq", A_GIMME, 0);
    class_addmethod(c, (method)vorn_reverb_freq, "freqs", A_GIMME, 0);
    class_addmethod(c, (method)vorn_reverb_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_reverb_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Generates late reverberation from an echo bus");

    const signalshell::NumberAttribute params[] = {
        {"gain", "float32", offsetof(vorn_reverb_t, gain), -30, 30, Defaults::DefaultReverbGain,
         "late reverberation gain (dB)", nullptr, nullptr, 11},
        {"tr0", "float32", offsetof(vorn_reverb_t, tr0), Defaults::MinDecayTime, 50, Defaults::DefaultDecayTime,
         "global decay time (s)", nullptr, nullptr, 1},
        {"trl", "float32", offsetof(vorn_reverb_t, trl), Defaults::MinDecayTimeLow, Defaults::MaxDecayTimeLow,
         Defaults::DefaultRelativeDecayLow, "relative decay time at low freq", nullptr, nullptr, 2},
        {"trm", "float32", offsetof(vorn_reverb_t, trm), Defaults::MinDecayTimeMed, Defaults::MaxDecayTimeMed,
         Defaults::DefaultRelativeDecayMedium, "relative decay time at med freq", nullptr, nullptr, 3},
        {"trh", "float32", offsetof(vorn_reverb_t, trh), Defaults::MinDecayTimeHigh, Defaults::MaxDecayTimeHigh,
         Defaults::DefaultRelativeDecayHigh, "relative decay time at high freq", nullptr, nullptr, 4},
        {"fl", "float32", offsetof(vorn_reverb_t, fl), Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency,
         Defaults::DefaultReverbCrossoverFrequencyLow, "low/med crossover frequency", nullptr, nullptr, 5},
        {"fh", "float32", offsetof(vorn_reverb_t, fh), Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency,
         Defaults::DefaultReverbCrossoverFrequencyHigh, "med/high crossover frequency", nullptr, nullptr, 6},
        {"numchannels", "long", offsetof(vorn_reverb_t, numchannels), 2, 64, 8, "number of channels", nullptr,
         nullptr, 7},
        {"air", "long", offsetof(vorn_reverb_t, air), 0, 1, 0, "air absorption", "onoff", "air absorption", 8},
        {"airfreq", "float32", offsetof(vorn_reverb_t, airfreq), 20, 20000, Defaults::DefaultAirRolloffFrequency,
         "air rolloff frequency", nullptr, "air absorption", 9},
        {"infinite", "long", offsetof(vorn_reverb_t, infinite), 0, 1, 0, "infinite reverb", "onoff", nullptr, 10},
    };
    signalshell::AddNumberAttributes(c, params, sizeof params / sizeof params[0], (method)vorn_reverb_set_attr);
    signalshell::AddArrayAttribute(c, "delays", "float32", MaxChannels, offsetof(vorn_reverb_t, delayscount),
                                   offsetof(vorn_reverb_t, delays), (method)vorn_reverb_set_attr);
    signalshell::AddSymbolProperty(c, "delays", "label", "delays (msec)");
    for (signalshell::NumberAttribute const& p : params) signalshell::AddOrder(c, p.name, p.order);
    signalshell::AddOrder(c, "delays", 12);
    signalshell::AddOrder(c, "mute", 13);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_reverb_class = c;
}
