// vorn.doppler~: one signal through a gliding propagation delay
// (Vorn::Doppler), so a moving distance is heard as a Doppler shift.
#include "room/VornDefaultParameters.h"
#include "room/VornSource.h"
#include "signalshell/SignalShell.h"

#include <cstddef>
#include <new>

namespace {

using DopplerAudio = signalshell::PendingSettings<float>;

// A new delay reaches the audio side through audio->pending and not by a direct call:
// vorn_doppler_set_attr publishes it, then vorn_doppler_perform acquires it and passes it to the
// processor. audio->applied is the delay the processor last received. s stays the first member, as
// the host addresses the object through it.
struct vorn_doppler_t {
    signalshell::SignalObject s;
    float delay;
    DopplerAudio* audio;
};

t_class* vorn_doppler_class = nullptr;

// w[1] is the object and w[2] the vector size. The return value steps past the function's own slot
// and these two, to the next routine in the chain.
t_int* vorn_doppler_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_doppler_t*>(w[1]);
    signalshell::PerformConnectedVector(&x->s, static_cast<long>(w[2]), [x] {
        float const* delay = x->audio->pending.Acquire();
        // Acquire can give null, and an unchanged delay is skipped, so publishing the same value
        // again makes no further SetDelay call.
        if (delay && *delay != x->audio->applied) {
            static_cast<Vorn::Doppler*>(x->s.processor)->SetDelay(*delay);
            x->audio->applied = *delay;
        }
    });
    return w + 3;
}

void vorn_doppler_dsp(vorn_doppler_t* x, t_signal** sp, short* count)
{
    signalshell::Dsp(&x->s, sp, count, 1, 1, {}, vorn_doppler_perform);
}

void vorn_doppler_assist(vorn_doppler_t*, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, 1, "input %ld", "output %ld");
}

t_max_err vorn_doppler_set_attr(vorn_doppler_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    if (attr_getname(attr) == _tarnomax_common_symbols->s_delay) {
        x->delay = static_cast<float>(atom_getfloat(argv));
        // The processor is not touched here, as audio may be running through it.
        x->audio->pending.Publish(x->delay);
    }
    signalshell::NotifyBox(&x->s);
    return MAX_ERR_NONE;
}

void vorn_doppler_free(vorn_doppler_t* x) { signalshell::Detach(&x->s, x->audio); }

void* vorn_doppler_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_doppler_t*>(object_alloc(vorn_doppler_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    const float initial = Vorn::VornDefaultParameters::DopplerMaxDelay;
    x->delay = initial;
    x->s.processor = new (std::nothrow) Vorn::Doppler();
    // Has to exist before the dictionary is processed, since that can run the setter, which
    // publishes through audio.
    x->audio = new (std::nothrow) DopplerAudio(initial);
    if (!x->s.processor || !x->audio) return signalshell::Refuse(&x->s, "couldnt create object", x->audio);
    // Glides end on the delay asked for, at any rate.
    static_cast<Vorn::Doppler*>(x->s.processor)->SetPreciseGlide(true);
    signalshell::MakeSignals(&x->s, 1, 1, true);
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr, x->audio);
    attr_dictionary_process(x, d);
    // When the box names no delay, the attribute is still set once, so the starting value takes
    // the same path as a given one.
    if (!dictionary_hasentry(d, _tarnomax_common_symbols->s_delay))
        object_attr_setfloat(x, _tarnomax_common_symbols->s_delay, initial);
    // Nothing runs yet: the processor takes the delay at once.
    static_cast<Vorn::Doppler*>(x->s.processor)->SetDelay(x->delay);
    // The setter has already published this value, so the first vector may acquire it. With
    // applied equal to it, the processor is not told a second time.
    x->audio->applied = x->delay;
    return x;
}

}  // namespace

// The delay is clipped to 0..DopplerMaxDelay, the same constant that vorn_doppler_new starts from
// and that is registered as the default.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.doppler~", (method)vorn_doppler_new, (method)vorn_doppler_free,
                           sizeof(vorn_doppler_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_doppler_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_doppler_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Doppler filtering");
    const double maxDelay = Vorn::VornDefaultParameters::DopplerMaxDelay;
    signalshell::AddAttribute(c, "delay", "float32", offsetof(vorn_doppler_t, delay), (method)vorn_doppler_set_attr,
                              true, 0, true, maxDelay);
    signalshell::AddRangeProperties(c, "delay", "float32", 0, maxDelay);
    signalshell::AddDefaultFloat(c, "delay", maxDelay);
    signalshell::AddSymbolProperty(c, "delay", "label", "Doppler delay");
    signalshell::AddSymbolProperty(c, "delay", "units", "msec");
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_doppler_class = c;
}
