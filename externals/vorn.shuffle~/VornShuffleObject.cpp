// vorn.shuffle~: numchannels signals through a fixed orthogonal mixing and a
// fixed reordering (Vorn::Shuffle), so the outputs are less correlated than
// the inputs. No parameter besides the channel count.
#include "room/VornCluster.h"
#include "signalshell/SignalShell.h"

#include <cstddef>
#include <new>

namespace {

// s comes first because the host addresses the object through the start of its memory. numchannels
// is an attribute reached by its offset, and it is fixed once the processor exists.
struct vorn_shuffle_t {
    signalshell::SignalObject s;
    t_int32 numchannels;
};

t_class* vorn_shuffle_class = nullptr;

// w[0] holds this routine's own address, w[1] the object and w[2] the vector size, so the next
// entry of the chain is at w + 3. The empty callback means that nothing is applied before a
// vector.
t_int* vorn_shuffle_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_shuffle_t*>(w[1]);
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [] {});
    return w + 3;
}

void vorn_shuffle_dsp(vorn_shuffle_t* x, t_signal** sp, short* count)
{
    signalshell::DspOptions options;
    options.configure = false;  // no rate, no state: only the work buffer's size
    signalshell::Dsp(&x->s, sp, count, x->numchannels, x->numchannels, options, vorn_shuffle_perform);
}

void vorn_shuffle_assist(vorn_shuffle_t* x, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, x->numchannels, "input %ld", "output %ld");
}

t_max_err vorn_shuffle_set_attr(vorn_shuffle_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    if (attr_getname(attr) == _tarnomax_common_symbols->s_numchannels) {
        // The processor pointer serves as the frozen flag. Attributes typed in the box are handled
        // before the processor is made, so the count is still free to change then. Whether the
        // change is taken or refused, the box is notified and no error is returned.
        if (!signalshell::CountIsFrozen(&x->s, x->s.processor, x->numchannels, argv,
                                        "could not dynamically change number of channels"))
            x->numchannels = static_cast<t_int32>(atom_getlong(argv));
    }
    signalshell::NotifyBox(&x->s);
    return MAX_ERR_NONE;
}

void vorn_shuffle_free(vorn_shuffle_t* x) { signalshell::Detach(&x->s); }

void* vorn_shuffle_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_shuffle_t*>(object_alloc(vorn_shuffle_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    // Set before the dictionary is processed, so that a typed count replaces it: without an
    // attribute the object has 8 channels, with @numchannels 16 it has 16.
    x->numchannels = 8;
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    attr_dictionary_process(x, d);
    // Built only after the attributes are read, because the channel count is passed once, to the
    // constructor. From here on the attribute setter treats the count as frozen.
    x->s.processor = new (std::nothrow) Vorn::Shuffle(static_cast<unsigned>(x->numchannels));
    if (!x->s.processor) return signalshell::Refuse(&x->s, "couldnt create object");
    signalshell::NotifyBox(&x->s);
    // Inlets and outlets are both made from the final count, which is the same count
    // vorn_shuffle_dsp passes on.
    signalshell::MakeSignals(&x->s, x->numchannels, x->numchannels, true);
    return x;
}

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.shuffle~", (method)vorn_shuffle_new, (method)vorn_shuffle_free,
                           sizeof(vorn_shuffle_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_shuffle_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_shuffle_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Random recombination of input signals in order to reduce correlation");
    signalshell::AddAttribute(c, "numchannels", "long", offsetof(vorn_shuffle_t, numchannels),
                              (method)vorn_shuffle_set_attr, true, 2, true, 64);
    signalshell::AddProperty(c, "numchannels", "default", "long", "8");
    signalshell::AddRangeProperties(c, "numchannels", "long", 2, 64);
    signalshell::AddSymbolProperty(c, "numchannels", "label", "number of channels");
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_shuffle_class = c;
}
