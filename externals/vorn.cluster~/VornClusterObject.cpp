// vorn.cluster~: diffuse reflections from early ones: the channels shuffled,
// then each delayed by its own tap (Vorn::Cluster).
//
// The cluster is made as soon as the channel count is known. A tap delay
// beyond its line grows the line, so delay changes are made under an edit.
#include "room/VornCluster.h"
#include "signalshell/SignalShell.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

namespace {

// Sizes the delays array and is the upper limit declared for numchannels. The two belong together,
// because the cluster writes numchannels delays into that array.
constexpr long MaxChannels = 64;

struct vorn_cluster_t {
    // Comes first because the host takes the start of the object for its own header.
    signalshell::SignalObject s;
    t_int32 numchannels;
    // The delays as the attribute shows them. They are limited in place before the cluster gets
    // them, so the box reads back what is played.
    float delays[MaxChannels];
    long delayscount;  // the host's count of "delays": numchannels
};

t_class* vorn_cluster_class = nullptr;
constexpr t_int32 MinChannels = 3;

// Null until vorn_cluster_initialize has stored a cluster. The plain cast holds because nothing
// else in the object sets the processor.
Vorn::Cluster* Clu(vorn_cluster_t* x) { return static_cast<Vorn::Cluster*>(x->s.processor); }

// The shell knows the processor only by its base type. It is cast back here so that what Create
// made is released by DeleteCluster.
void DeleteProcessor(tarnodsp::SignalProcessing* p) { Vorn::Cluster::DeleteCluster(static_cast<Vorn::Cluster*>(p)); }

// May be called more than once: a cluster that exists is returned as it is. The numchannels setter
// calls it so that delays set afterwards find their lines; vorn_cluster_new calls it again for a
// box that gave no count, or to refuse one with too few channels.
Vorn::Cluster* vorn_cluster_initialize(vorn_cluster_t* x)
{
    if (x->s.processor) return Clu(x);
    // A cluster spreads over at least three taps; fewer are refused here,
    // though the library serves two for the renderer.
    Vorn::Cluster* cluster =
        x->numchannels < MinChannels
            ? nullptr
            : Vorn::Cluster::Create(static_cast<unsigned>(x->numchannels), static_cast<float>(sys_getsr()));
    // Two channels give two errors, the reason and then the general refusal; a Create that returns
    // null gives the second one only.
    if (!cluster) {
        // The box's range starts at 2, so say why 2 is refused.
        if (x->numchannels < MinChannels)
            object_error(signalshell::AsObject(&x->s), "numchannels must be at least %ld", static_cast<long>(MinChannels));
        object_error(signalshell::AsObject(&x->s), "couldnt create object");
        return nullptr;
    }
    x->s.processor = cluster;
    // A tap's output must not depend on the host's vector size.
    cluster->SetExactGlideEnds(true);
    // Reads back the delays the cluster starts with, so the attribute shows real values even when
    // the box gave none.
    cluster->GetDelays(x->delays);
    x->delayscount = x->numchannels;
    signalshell::ShowDelays(&x->s, x->delays, x->numchannels);
    return cluster;
}

t_int* vorn_cluster_perform(t_int* w)
{
    // w[1] and w[2] are the object and the vector size. With the slot of the routine itself that
    // makes three, so the next entry of the chain is at w + 3.
    auto* x = reinterpret_cast<vorn_cluster_t*>(w[1]);
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [] {});
    return w + 3;
}

void vorn_cluster_dsp(vorn_cluster_t* x, t_signal** sp, short* count)
{
    signalshell::DspOptions options;
    options.rateFromSignals = true;
    options.storeConnected = false;
    signalshell::Dsp(&x->s, sp, count, x->numchannels, x->numchannels, options, vorn_cluster_perform);
}

void vorn_cluster_assist(vorn_cluster_t* x, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, x->numchannels, "in tap %ld", "out tap %ld");
}

t_max_err vorn_cluster_set_attr(vorn_cluster_t* x, t_object* attr, long argc, t_atom* argv)
{
    // An empty list is ignored without an error and leaves the attribute as it was.
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_object* o = signalshell::AsObject(&x->s);
    if (name == _tarnomax_common_symbols->s_numchannels) {
        // The inlets and outlets follow the count, so it cannot change once a cluster exists.
        // Setting the count already in use still succeeds; another value returns an error code.
        if (signalshell::CountIsFrozen(&x->s, x->s.processor, x->numchannels, argv,
                                       "could not dynamically change number of channels"))
            return atom_getlong(argv) == x->numchannels ? MAX_ERR_NONE : MAX_ERR_GENERIC;
        x->numchannels = static_cast<t_int32>(signalshell::AtomNumber(argv));
        // Too few taps: creation refuses once, at its end.
        if (x->numchannels >= MinChannels) vorn_cluster_initialize(x);
        return MAX_ERR_NONE;
    }
    if (name == _tarnomax_common_symbols->s_delays) {
        if (!signalshell::ReadDelayList(&x->s, "cluster", "wrong number of delays", x->numchannels, argc, argv,
                                        x->delays))
            return MAX_ERR_NONE;
        // Limited before it is handed over, so the stored list and the cluster hold the same
        // delays.
        signalshell::LimitLineDelays(&x->s, x->delays, x->numchannels, Vorn::Cluster::MaxDelay);
        // A delay longer than its line makes the line grow, which can fail; the box is then not
        // notified.
        if (!signalshell::SetGrowingLineDelays(&x->s, *Clu(x), x->delays, false)) return MAX_ERR_NONE;
        signalshell::NotifyBox(&x->s);
        return MAX_ERR_NONE;
    }
    object_error(o, "unknown attribute %s", name->s_name);
    return MAX_ERR_GENERIC;
}

// Sets the delay of a single tap, where the delays attribute takes the whole list.
void vorn_cluster_delay(vorn_cluster_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (signalshell::SetLineDelay(&x->s, x->numchannels, argc, argv, nullptr, x->delays,
                                  [x](unsigned line, float) {
                                      // Works on the stored delay and ignores the value passed in,
                                      // because the limit is applied to the stored one. Cluster
                                      // and attribute therefore end up with the same number.
                                      signalshell::LimitLineDelays(&x->s, &x->delays[line], 1, Vorn::Cluster::MaxDelay);
                                      Clu(x)->SetDelay(line, x->delays[line]);
                                  }))
        signalshell::NotifyBox(&x->s);
}

// Before a cluster exists there is nothing to empty. The edit is held for the whole call, so the
// lines are not wiped in the middle of a block.
void vorn_cluster_clear(vorn_cluster_t* x)
{
    if (!x->s.processor) return;
    signalshell::Edit edit(&x->s);
    Clu(x)->Clear();
}

void vorn_cluster_free(vorn_cluster_t* x) { signalshell::Detach(&x->s, DeleteProcessor); }

void* vorn_cluster_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_cluster_t*>(object_alloc(vorn_cluster_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    // The default goes in before the dictionary is read, so a box without numchannels gets eight
    // channels.
    x->numchannels = 8;
    x->delayscount = 0;
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    // No processor can exist yet, so no deleter is passed; the refusal after the attributes are
    // read passes one.
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    attr_dictionary_process(x, d);
    // A box that gave numchannels has its cluster by now and gets it back here. One with too few
    // channels is refused at this point, after its attributes were read, so the reason is posted
    // once.
    if (!vorn_cluster_initialize(x)) return signalshell::Refuse(&x->s, nullptr, DeleteProcessor);
    // The host may hand one vector as both inlet and outlet: the cluster
    // copies its inputs before it writes.
    signalshell::MakeSignals(&x->s, x->numchannels, x->numchannels, false);
    // Made last, when the channel count is final; inlets and outlets are equal in number.
    return x;
}

}  // namespace

// Registers the class. The offsets tie the attributes to the struct: delays has room for
// MaxChannels values, but its current length is read from delayscount, which must follow
// numchannels.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.cluster~", (method)vorn_cluster_new, (method)vorn_cluster_free,
                           sizeof(vorn_cluster_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    signalshell::AddRestoreKeepingUnchanged(c, {"delays"});
    class_addmethod(c, (method)vorn_cluster_delay, "delay", A_GIMME, 0);
    class_addmethod(c, (method)vorn_cluster_clear, "clear", 0);
    class_addmethod(c, (method)vorn_cluster_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_cluster_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Generates diffuse reflections out of the incoming early reflections");
    signalshell::AddAttribute(c, "numchannels", "long", offsetof(vorn_cluster_t, numchannels),
                              (method)vorn_cluster_set_attr, true, 2, true, MaxChannels);
    signalshell::AddRangeProperties(c, "numchannels", "long", 2, MaxChannels);
    signalshell::AddDefaultLong(c, "numchannels", 8);
    signalshell::AddProperty(c, "numchannels", "dontreset", "long", "1");
    signalshell::AddSymbolProperty(c, "numchannels", "label", "number of channels");
    signalshell::AddArrayAttribute(c, "delays", "float32", MaxChannels, offsetof(vorn_cluster_t, delayscount),
                                   offsetof(vorn_cluster_t, delays), (method)vorn_cluster_set_attr);
    signalshell::AddSymbolProperty(c, "delays", "label", "delays");
    signalshell::AddOrder(c, "numchannels", 1);
    signalshell::AddOrder(c, "delays", 2);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_cluster_class = c;
}
