// vorn.early~: first-order discrete echoes of a mono or stereo input, one
// delayed copy (tap) per outlet (Vorn::Early).
//
// A tap delay beyond its line's length makes the line grow, so delay changes
// are made under an edit of the processor.
#include "room/VornEarly.h"
#include "signalshell/SignalShell.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Wraps a multi-tap delay as a signal object with one or two inputs and up to 64 outputs, each
// with its own delay in milliseconds. The numbers of inputs and taps are settled while the object
// is made and stay fixed afterwards, because the processor and its signal connections are built
// from them. Delays can still change later, as a whole list or one line at a time: they are
// limited in the object's own array first and passed to the processor from there.
constexpr long MaxChannels = 64;

struct vorn_early_t {
    signalshell::SignalObject s;
    // While this is false the two counts may still be set; vorn_early_new turns it on once the
    // box's attributes are read.
    bool created;
    t_int32 numchannels;
    // Milliseconds; the first numchannels entries are in use.
    float delays[MaxChannels];
    t_int32 numinputs;
    long delayscount;  // the host's count of "delays": numchannels
};

t_class* vorn_early_class = nullptr;

Vorn::Early* Early(vorn_early_t* x) { return static_cast<Vorn::Early*>(x->s.processor); }

t_int* vorn_early_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_early_t*>(w[1]);
    // The callback is empty because no setting waits to be fetched at the start of a vector: the
    // setters here call the processor themselves.
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [] {});
    return w + 3;
}

void vorn_early_dsp(vorn_early_t* x, t_signal** sp, short* count)
{
    signalshell::Dsp(&x->s, sp, count, x->numinputs, x->numchannels, {}, vorn_early_perform);
}

void vorn_early_assist(vorn_early_t* x, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET) {
        if (x->numinputs == 1 && index == 0) std::strcpy(text, "input");
        if (x->numinputs == 2 && index == 0) std::strcpy(text, "input (left)");
        if (x->numinputs == 2 && index == 1) std::strcpy(text, "input (right)");
    } else if (kind == ASSIST_OUTLET && index >= 0 && index < x->numchannels) {
        signalshell::AssistIndexed(text, "tap%ld", index);
    }
}

t_max_err vorn_early_set_attr(vorn_early_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_object* o = signalshell::AsObject(&x->s);
    if (name == _tarnomax_common_symbols->s_numchannels || name == _tarnomax_common_symbols->s_numinputs) {
        const bool channels = name == _tarnomax_common_symbols->s_numchannels;
        const long current = channels ? x->numchannels : x->numinputs;
        // Once frozen, a count is accepted only if it equals the present one: with 8 channels,
        // setting 8 succeeds and 12 returns an error.
        if (signalshell::CountIsFrozen(&x->s, x->created, current, argv,
                                       channels ? "could not dynamically change number of channels"
                                                : "could not dynamically change number of inputs"))
            return atom_getlong(argv) == current ? MAX_ERR_NONE : MAX_ERR_GENERIC;
        (channels ? x->numchannels : x->numinputs) = static_cast<t_int32>(atom_getlong(argv));
        signalshell::NotifyBox(&x->s);
        return MAX_ERR_NONE;
    }
    if (name == _tarnomax_common_symbols->s_delays) {
        if (signalshell::ReadDelayList(&x->s, "early", "Wrong number of delays", x->numchannels, argc, argv,
                                       x->delays)) {
            // Limited in x->delays itself and before the processor gets them, so the attribute
            // shows the delays in use. The Edit lasts to the end of this block and is over when
            // the box is notified.
            signalshell::LimitLineDelays(&x->s, x->delays, x->numchannels, Vorn::Early::MaxDelay);
            signalshell::Edit edit(&x->s);
            Early(x)->SetDelays(x->delays);
        }
        signalshell::NotifyBox(&x->s);
        return MAX_ERR_NONE;
    }
    object_error(o, "unknown attribute %s", name->s_name);
    return MAX_ERR_GENERIC;
}

void vorn_early_delay(vorn_early_t* x, t_symbol*, long argc, t_atom* argv)
{
    signalshell::SetLineDelay(&x->s, x->numchannels, argc, argv, nullptr, x->delays,
                              [x](unsigned line, float) {
                                  // The callback's own float is ignored, because the limit is
                                  // applied to x->delays[line] and the result read back from
                                  // there. The count of 1 confines it to this line.
                                  signalshell::LimitLineDelays(&x->s, &x->delays[line], 1, Vorn::Early::MaxDelay);
                                  Early(x)->SetDelay(line, x->delays[line]);
                              });
}

void vorn_early_clear(vorn_early_t* x)
{
    if (!x->s.processor) return;
    // Clear changes the delay lines that the audio side works on, so it runs under an edit as a
    // new delay list does.
    signalshell::Edit edit(&x->s);
    Early(x)->Clear();
}

void vorn_early_free(vorn_early_t* x) { signalshell::Detach(&x->s); }

void* vorn_early_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_early_t*>(object_alloc(vorn_early_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    x->created = false;
    x->numchannels = 8;
    x->numinputs = 1;
    x->delayscount = 0;
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    attr_dictionary_process(x, d);
    // From here on the setter refuses a different count. It comes after the dictionary so that the
    // counts given in the box still get in.
    x->created = true;
    // Two inputs share the taps alternately: an odd count has no layout.
    if (x->numinputs == 2 && x->numchannels % 2 != 0) {
        object_error(signalshell::AsObject(&x->s), "numchannels must be even with 2 inputs");
        return signalshell::Refuse(&x->s, "couldnt create object");
    }
    // Built only now because its size depends on the final counts; the rate is the host's current
    // one.
    x->s.processor = new (std::nothrow)
        Vorn::Early(static_cast<unsigned>(x->numchannels), static_cast<unsigned>(x->numinputs),
                    static_cast<float>(sys_getsr()));
    if (!x->s.processor) return signalshell::Refuse(&x->s, "couldnt create object");
    // A tap's output must not depend on the host's vector size.
    Early(x)->SetExactGlideEnds(true);
    // Lines sized for the longest tap now: a longer delay while audio runs
    // would grow and so clear the line, silencing every tap at once.
    try {
        Early(x)->ReserveDelay(Vorn::Early::MaxDelay);
    } catch (std::bad_alloc const&) {
        return signalshell::Refuse(&x->s, "couldnt create object");
    }
    float delays[MaxChannels];
    // The starting delays come from the processor. Setting them through the attribute gives
    // x->delays the same values; delayscount is filled in first, as it is the length the host
    // reads for this array.
    Early(x)->GetDelays(delays);
    x->delayscount = x->numchannels;
    object_attr_setfloat_array(x, _tarnomax_common_symbols->s_delays, x->numchannels, delays);
    // Needs the final counts, as each input and each tap has a signal connection of its own.
    signalshell::MakeSignals(&x->s, x->numinputs, x->numchannels, true);
    return x;
}

}  // namespace

// MaxChannels both limits numchannels and sizes the delays arrays, so the clip filter is what
// keeps a count from running past them. numinputs is held to 1 or 2, the two cases that the assist
// texts and the even-count test handle.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.early~", (method)vorn_early_new, (method)vorn_early_free, sizeof(vorn_early_t),
                           nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_early_delay, "delay", A_GIMME, 0);
    class_addmethod(c, (method)vorn_early_clear, "clear", 0);
    class_addmethod(c, (method)vorn_early_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_early_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Generates first order discrete echoes");

    signalshell::AddAttribute(c, "numinputs", "long", offsetof(vorn_early_t, numinputs), (method)vorn_early_set_attr,
                              true, 1, true, 2);
    signalshell::AddRangeProperties(c, "numinputs", "long", 1, 2);
    signalshell::AddProperty(c, "numinputs", "default", "long", "1");
    signalshell::AddSymbolProperty(c, "numinputs", "label", "number of input channels");
    signalshell::AddOrder(c, "numinputs", 3);

    signalshell::AddAttribute(c, "numchannels", "long", offsetof(vorn_early_t, numchannels),
                              (method)vorn_early_set_attr, true, 1, true, MaxChannels);
    signalshell::AddRangeProperties(c, "numchannels", "long", 1, MaxChannels);
    signalshell::AddProperty(c, "numchannels", "default", "long", "8");
    signalshell::AddSymbolProperty(c, "numchannels", "label", "number of channels");
    signalshell::AddOrder(c, "numchannels", 1);

    signalshell::AddArrayAttribute(c, "delays", "float32", MaxChannels, offsetof(vorn_early_t, delayscount),
                                   offsetof(vorn_early_t, delays), (method)vorn_early_set_attr);
    signalshell::AddSymbolProperty(c, "delays", "label", "delays");
    signalshell::AddSymbolProperty(c, "delays", "units", "msec");
    signalshell::AddOrder(c, "delays", 2);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_early_class = c;
}
