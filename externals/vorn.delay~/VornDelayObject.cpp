// vorn.delay~: up to 64 channels, each delayed by its own time through an
// interpolating line (Vorn::MultiDelay); delay changes ramp.
//
// Delays within the lines' lengths travel to the audio thread as a pending
// record; anything that resizes or empties a line (a longer delay,
// "maxlength", "clear", the interpolation settings) is done under an edit.
#include "filters/VornDelay.h"
#include "maxintegration/TarnoMaxAttributes.h"
#include "filters/VornMultiDelay.h"
#include "signalshell/SignalShell.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr long MaxChannels = 64;

struct DelaySettings {
    float delays[MaxChannels];
};

struct DelayAudio : signalshell::PendingSettings<DelaySettings> {
    using PendingSettings::PendingSettings;
    std::mutex messages;  // main and scheduler threads: capacity check and publish as one step
};

struct vorn_delay_t {
    signalshell::SignalObject s;
    t_int32 numchannels;
    float delays[MaxChannels];
    float maxlength;
    float interpolationtime;
    t_symbol* interpolationmode;
    long delayscount;  // the host's count of "delays": numchannels
    DelayAudio* audio;
};

t_class* vorn_delay_class = nullptr;

Vorn::MultiDelay* Lines(vorn_delay_t* x) { return static_cast<Vorn::MultiDelay*>(x->s.processor); }

// Blocks up to this size fit beside the longest delay in the largest ring.
constexpr float LongestBlock = 65536;

// The longest delay (ms) a line can hold at the rate in use: the largest ring
// less a block and the interpolators' reach. Beyond it a read would wrap.
float LongestDelay(vorn_delay_t* x)
{
    const float rate = x->s.processor ? x->s.processor->GetSamplerate()
                                      : static_cast<float>(tarnodsp::SignalProcessing::DefaultSampleRate);
    return (static_cast<float>(Vorn::Delay::MaxRingSize) - LongestBlock - 8.0f) * 1000.0f / rate - 5.0f;
}

// Delays limited to [0, limit], said once per change; true when one was.
bool LimitDelays(vorn_delay_t* x, float limit, char const* why)
{
    bool limited = false;
    for (long k = 0; k < x->numchannels; ++k) {
        if (!(x->delays[k] >= 0.0f)) x->delays[k] = 0.0f;  // NaN too
        if (x->delays[k] > limit) {
            x->delays[k] = limit;
            limited = true;
        }
    }
    if (limited) object_warn(signalshell::AsObject(&x->s), "delays limited to %g ms (%s)", limit, why);
    return limited;
}

DelaySettings Settings(vorn_delay_t const* x)
{
    DelaySettings s;
    std::memcpy(s.delays, x->delays, sizeof s.delays);
    return s;
}

// Rings for the lines whose length changes (null where it stays), sized and
// cleared here, off the edit: a long ring made under it kept the audio out
// for whole blocks, which then played silence. False after "couldnt
// allocate the delay lines".
using Rings = std::vector<std::unique_ptr<Vorn::Delay>>;
bool SizeRings(vorn_delay_t* x, Rings& rings, float const* lengths, bool const* changes)
{
    Vorn::MultiDelay* lines = Lines(x);
    rings.clear();
    rings.resize(lines->GetNumDelays());
    try {
        for (unsigned k = 0; k < rings.size(); ++k)
            if (changes[k]) rings[k] = lines->GetLine(k).SizedFor(lengths[k]);
    } catch (std::exception const&) {
        rings.clear();
        object_error(signalshell::AsObject(&x->s), "couldnt allocate the delay lines");
        return false;
    }
    return true;
}

// Under the edit: the lines take their new rings (as SetMaxDelay would size them).
void TakeRings(vorn_delay_t* x, Rings& rings, float const* lengths)
{
    for (unsigned k = 0; k < rings.size(); ++k)
        if (rings[k]) Lines(x)->GetLine(k).TakeRing(*rings[k], lengths[k]);
}

// Message threads. Delays beyond a line's length grow it: the new rings are
// made off the edit and taken under it; the rest is handed over without waiting.
void HandOverDelays(vorn_delay_t* x)
{
    Vorn::MultiDelay* lines = Lines(x);
    std::lock_guard<std::mutex> lock(x->audio->messages);
    bool grows = false;
    bool longer[MaxChannels] = {};
    for (long k = 0; k < x->numchannels; ++k) {
        longer[k] = x->delays[k] > lines->GetMaxDelay(static_cast<unsigned>(k));
        grows = grows || longer[k];
    }
    if (grows) {
        Rings rings;  // after the edit, the former rings, freed here
        if (!SizeRings(x, rings, x->delays, longer)) {
            // The delays in effect stay.
            lines->GetDelays(x->delays);
        } else {
            signalshell::Edit edit(&x->s);
            TakeRings(x, rings, x->delays);
            lines->SetDelays(x->delays);
            lines->GetDelays(x->audio->applied.delays);
            lines->GetDelays(x->delays);
        }
    }
    x->audio->pending.Publish(Settings(x));
}

void ApplyPending(vorn_delay_t* x)
{
    DelaySettings const* p = x->audio->pending.Acquire();
    if (!p) return;
    Vorn::MultiDelay* lines = Lines(x);
    float* applied = x->audio->applied.delays;
    for (long k = 0; k < x->numchannels; ++k) {
        // Never grow a line here: longer delays arrived through an edit.
        if (p->delays[k] != applied[k] && p->delays[k] <= lines->GetMaxDelay(static_cast<unsigned>(k))) {
            lines->SetDelay(static_cast<unsigned>(k), p->delays[k]);
            applied[k] = p->delays[k];
        }
    }
}

t_int* vorn_delay_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_delay_t*>(w[1]);
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [x] { ApplyPending(x); });
    return w + 3;
}

void vorn_delay_dsp(vorn_delay_t* x, t_signal** sp, short* count)
{
    signalshell::DspOptions options;
    options.rateFromSignals = true;
    signalshell::Dsp(&x->s, sp, count, x->numchannels, x->numchannels, options, vorn_delay_perform);
    if (!x->s.processor) return;
    // A higher rate holds fewer milliseconds in the largest ring.
    LimitDelays(x, LongestDelay(x), "the longest line at this rate");
    // The lines start empty: the delays set so far are where the signal
    // starts, glides are for changes while it runs.
    std::lock_guard<std::mutex> lock(x->audio->messages);
    signalshell::Edit edit(&x->s);
    for (long k = 0; k < x->numchannels; ++k) Lines(x)->GetLine(static_cast<unsigned>(k)).SetDelay(x->delays[k], true);
    Lines(x)->GetDelays(x->audio->applied.delays);
    x->audio->pending.Publish(Settings(x));
}

void vorn_delay_assist(vorn_delay_t* x, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, x->numchannels, "input %ld", "output %ld");
}

t_max_err vorn_delay_set_attr(vorn_delay_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_object* o = signalshell::AsObject(&x->s);
    auto const* t = _tarnomax_common_symbols;
    Vorn::MultiDelay* lines = Lines(x);
    if (name == t->s_numchannels) {
        const t_int32 n = static_cast<t_int32>(atom_getlong(argv));
        if (!lines)
            x->numchannels = n;
        else if (n != x->numchannels)
            object_error(o, "could not dynamically change number of channels");
    } else if (name == t->s_delays) {
        if (argc < x->numchannels) {
            object_error(o, "invalid delays message");
        } else if (!std::all_of(argv, argv + x->numchannels,
                                [](t_atom const& a) { return signalshell::IsNumber(&a); })) {
            // A word would read as 0 ms.
            object_error(o, "bad value for attribute delays");
        } else {
            for (long k = 0; k < x->numchannels; ++k) {
                const float d = static_cast<float>(atom_getfloat(argv + k));
                x->delays[k] = d < 0 ? 0 : d;
            }
            LimitDelays(x, LongestDelay(x), "the longest line");
            if (lines) {
                HandOverDelays(x);
                x->maxlength = lines->GetMaxDelay();
            }
        }
    } else if (name == _vorn_common_symbols->s_interpolationtime) {
        // Past the float range the time would be inf: the glide would jump.
        if (!signalshell::IsNumber(argv) || !std::isfinite(static_cast<float>(signalshell::AtomNumber(argv)))) {
            object_error(o, "invalid interpolationtime message");
            return MAX_ERR_GENERIC;
        }
        x->interpolationtime = static_cast<float>(signalshell::AtomNumber(argv));
        if (lines) {
            signalshell::Edit edit(&x->s);
            lines->SetInterpolationTime(x->interpolationtime);
        }
    } else if (name == gensym("interpolationmode")) {
        // A number is no name (it would read as the empty one).
        const bool named = argc == 1 && atom_gettype(argv) == A_SYM;
        if (!named) {
            object_error(o, "invalid interpolationmode message");
            return MAX_ERR_GENERIC;
        }
        x->interpolationmode = atom_getsym(argv);
        // The lines take an unknown name as linear; the attribute keeps it as sent.
        if (lines && named && !Vorn::Delay::IsInterpolationModeName(x->interpolationmode->s_name))
            object_warn(o, "unknown interpolationmode %s: linear interpolation is used", x->interpolationmode->s_name);
        if (lines) {
            signalshell::Edit edit(&x->s);
            lines->SetInterpolationMode(x->interpolationmode->s_name);
        }
    } else if (name == gensym("maxlength")) {
        if (!signalshell::IsNumber(argv)) {
            object_error(o, "invalid maxlength message");
            return MAX_ERR_GENERIC;
        }
        x->maxlength = static_cast<float>(signalshell::AtomNumber(argv));
        const float longest = LongestDelay(x);
        if (!(x->maxlength <= longest)) {
            object_warn(o, "maxlength limited to %g ms (the longest line)", longest);
            x->maxlength = longest;
        }
        if (lines) {
            {
                std::lock_guard<std::mutex> lock(x->audio->messages);
                float lengths[MaxChannels];
                bool every[MaxChannels];
                std::fill(lengths, lengths + MaxChannels, x->maxlength);
                std::fill(every, every + MaxChannels, true);
                Rings rings;  // after the edit, the former rings, freed here
                const bool sized = SizeRings(x, rings, lengths, every);
                // Without new rings the length in use stays.
                if (!sized) x->maxlength = lines->GetMaxDelay() - 5.0f;
                signalshell::Edit edit(&x->s);
                TakeRings(x, rings, lengths);
                // Shorter lines cannot hold longer delays: those are cut to
                // the new length, or reads would wrap round the ring.
                if (LimitDelays(x, x->maxlength, "the new maxlength")) {
                    for (long k = 0; k < x->numchannels; ++k)
                        lines->GetLine(static_cast<unsigned>(k)).SetDelay(x->delays[k], true);
                    lines->GetDelays(x->audio->applied.delays);
                }
                x->audio->pending.Publish(Settings(x));
            }
            signalshell::NotifyBox(&x->s);
        }
    }
    signalshell::NotifyBox(&x->s);
    return MAX_ERR_NONE;
}

void vorn_delay_delay(vorn_delay_t* x, t_symbol*, long argc, t_atom* argv)
{
    long line = 0;
    float d = 0;
    if (!signalshell::ReadDelayMessage(&x->s, x->numchannels, argc, argv, "unknown delay message", line, d)) return;
    const float longest = LongestDelay(x);
    if (!(d <= longest)) {
        object_warn(signalshell::AsObject(&x->s), "delays limited to %g ms (the longest line)", longest);
        d = longest;
    }
    x->delays[line] = d;
    if (x->s.processor) HandOverDelays(x);
}

void vorn_delay_clear(vorn_delay_t* x)
{
    if (!x->s.processor) return;
    signalshell::Edit edit(&x->s);
    Lines(x)->Clear();
}

void vorn_delay_free(vorn_delay_t* x) { signalshell::Detach(&x->s, x->audio); }

void* vorn_delay_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_delay_t*>(object_alloc(vorn_delay_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    x->numchannels = 8;
    x->maxlength = Vorn::Delay::DefaultDelayLineLength;
    x->interpolationtime = Vorn::Delay::DefaultInterpolationTime;
    x->interpolationmode = gensym(Vorn::Delay::GetInterpolationModeName(
        static_cast<Vorn::Delay::InterpolationMode>(Vorn::Delay::DefaultInterpolationMode)));
    x->audio = nullptr;
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    tarnomax::ApplyBoxAttributes(reinterpret_cast<t_object*>(x), d);
    x->delayscount = x->numchannels;
    x->s.processor = new (std::nothrow) Vorn::MultiDelay(static_cast<unsigned>(x->numchannels), x->maxlength);
    DelaySettings none;
    std::memset(&none, 0, sizeof none);
    x->audio = new (std::nothrow) DelayAudio(none);
    if (!x->s.processor || !x->audio) return signalshell::Refuse(&x->s, "couldnt create object", x->audio);
    // Once more, now that the lines exist: every setting reaches them.
    attr_dictionary_process(x, d);
    // The box's delays are where the signal starts: no glide from 0.
    for (long k = 0; k < x->numchannels; ++k) Lines(x)->GetLine(static_cast<unsigned>(k)).SetDelay(x->delays[k], true);
    Lines(x)->SetInterpolationTime(x->interpolationtime);
    Lines(x)->SetInterpolationMode(x->interpolationmode->s_name);
    std::memcpy(x->audio->applied.delays, x->delays, sizeof x->delays);
    signalshell::MakeSignals(&x->s, x->numchannels, x->numchannels, true);
    return x;
}

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.delay~", (method)vorn_delay_new, (method)vorn_delay_free, sizeof(vorn_delay_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    signalshell::AddRestoreKeepingUnchanged(c, {"delays", "interpolationmode", "interpolationtime", "maxlength"});
    class_addmethod(c, (method)vorn_delay_delay, "delay", A_GIMME, 0);
    class_addmethod(c, (method)vorn_delay_clear, "clear", 0);
    class_addmethod(c, (method)vorn_delay_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_delay_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Multichannel delay line");

    signalshell::AddAttribute(c, "numchannels", "long", offsetof(vorn_delay_t, numchannels),
                              (method)vorn_delay_set_attr, true, 1, true, MaxChannels);
    signalshell::AddRangeProperties(c, "numchannels", "long", 1, MaxChannels);
    signalshell::AddDefaultLong(c, "numchannels", 8);
    signalshell::AddSymbolProperty(c, "numchannels", "label", "number of channels");
    signalshell::AddProperty(c, "numchannels", "dontreset", "long", "1");

    signalshell::AddArrayAttribute(c, "delays", "float32", MaxChannels, offsetof(vorn_delay_t, delayscount),
                                   offsetof(vorn_delay_t, delays), (method)vorn_delay_set_attr);
    signalshell::AddDefaultFloat(c, "delays", 0, MaxChannels);
    signalshell::AddSymbolProperty(c, "delays", "label", "delay");
    signalshell::AddSymbolProperty(c, "delays", "units", "msec");

    signalshell::AddAttribute(c, "maxlength", "float32", offsetof(vorn_delay_t, maxlength),
                              (method)vorn_delay_set_attr, true, 0);
    signalshell::AddDefaultFloat(c, "maxlength", Vorn::Delay::DefaultDelayLineLength);
    signalshell::AddSymbolProperty(c, "maxlength", "label", "maximum delay time");
    signalshell::AddSymbolProperty(c, "maxlength", "units", "msec");

    signalshell::AddAttribute(c, "interpolationtime", "float32", offsetof(vorn_delay_t, interpolationtime),
                              (method)vorn_delay_set_attr, true, 0);
    signalshell::AddDefaultFloat(c, "interpolationtime", Vorn::Delay::DefaultInterpolationTime);
    signalshell::AddSymbolProperty(c, "interpolationtime", "label", "interpolation time");
    signalshell::AddSymbolProperty(c, "interpolationtime", "units", "msec");

    signalshell::AddAttribute(c, "interpolationmode", "symbol", offsetof(vorn_delay_t, interpolationmode),
                              (method)vorn_delay_set_attr);
    signalshell::AddProperty(c, "interpolationmode", "default", "symbol",
                             Vorn::Delay::GetInterpolationModeName(
                                 static_cast<Vorn::Delay::InterpolationMode>(Vorn::Delay::DefaultInterpolationMode)));
    signalshell::AddSymbolProperty(c, "interpolationmode", "label", "interpolation mode");
    signalshell::AddSymbolProperty(c, "interpolationmode", "style", "enum");
    signalshell::AddProperty(c, "interpolationmode", "enumvals", "atom",
                             "nearest linear lagrange3 allpass nearestXfade hermite3 watte3 bspline3 parabolic");
    signalshell::AddOrder(c, "numchannels", 1);
    signalshell::AddOrder(c, "delays", 2);
    signalshell::AddOrder(c, "interpolationtime", 3);
    signalshell::AddOrder(c, "interpolationmode", 4);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_delay_class = c;
}
