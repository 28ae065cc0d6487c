// vorn.air~: air absorption on one signal (Vorn::AirAbsorption), a shelf
// whose high band falls with distance and rolloff frequency.
//
// Distance and rolloff travel to the audio thread as one pending record.
#include "room/VornDefaultParameters.h"
#include "room/VornSource.h"
#include "signalshell/SignalShell.h"

#include <cstddef>
#include <new>

namespace {

// Both values travel together, so a record that replaces an earlier one still carries the latest
// value of each.
struct AirSettings {
    float distance;
    float rolloff;
};

using AirAudio = signalshell::PendingSettings<AirSettings>;

// distance and rolloff here are the attribute storage, written on the control side. The audio side
// reads neither: it works from the records in audio.
struct vorn_air_t {
    signalshell::SignalObject s;
    float distance;
    float rolloff;
    AirAudio* audio;
};

t_class* vorn_air_class = nullptr;

// The cast holds because vorn_air_new stores nothing but an AirAbsorption in processor.
Vorn::AirAbsorption* Air(vorn_air_t* x) { return static_cast<Vorn::AirAbsorption*>(x->s.processor); }

// Brings the filter up to date from the pending record, calling just the setters whose value
// differs from the one last applied. With {10, 5000} applied and {20, 5000} pending,
// SetDistance(20) runs and the rolloff is left alone. A null record means there is nothing to do.
void ApplyPending(vorn_air_t* x)
{
    AirSettings const* p = x->audio->pending.Acquire();
    if (!p) return;
    if (p->distance != x->audio->applied.distance) Air(x)->SetDistance(p->distance);
    if (p->rolloff != x->audio->applied.rolloff) Air(x)->SetRolloffFrequency(p->rolloff);
    // This comes after both comparisons, since they need the old values; the next record is then
    // judged against what the filter now holds.
    x->audio->applied = *p;
}

t_int* vorn_air_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_air_t*>(w[1]);
    signalshell::PerformConnectedVector(&x->s, static_cast<long>(w[2]), [x] { ApplyPending(x); });
    return w + 3;
}

void vorn_air_dsp(vorn_air_t* x, t_signal** sp, short* count)
{
    signalshell::Dsp(&x->s, sp, count, 1, 1, {}, vorn_air_perform);
}

void vorn_air_assist(vorn_air_t*, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, 1, "input %ld", "output %ld");
}

t_max_err vorn_air_set_attr(vorn_air_t* x, t_object* attr, long argc, t_atom* argv)
{
    // A message without a value leaves the attribute as it was and reports no error.
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (name == _tarnomax_common_symbols->s_distance)
        x->distance = static_cast<float>(atom_getfloat(argv));
    else if (name == _tarnomax_common_symbols->s_rolloff)
        x->rolloff = static_cast<float>(atom_getfloat(argv));
    // Attribute processing in vorn_air_new also comes through here, so audio must exist before the
    // dictionary is read. The record is built from both fields, whichever of them changed.
    x->audio->pending.Publish(AirSettings{x->distance, x->rolloff});
    signalshell::NotifyBox(&x->s);
    return MAX_ERR_NONE;
}

// The defaults go through the attribute calls instead of straight into the fields, so that each
// one passes vorn_air_set_attr and is published. The first record therefore holds the default
// distance with the old rolloff, and the second holds both defaults.
void vorn_air_bang(vorn_air_t* x)
{
    object_attr_setfloat(x, _tarnomax_common_symbols->s_distance, Vorn::AirAbsorption::DefaultDistance);
    object_attr_setfloat(x, _tarnomax_common_symbols->s_rolloff, Vorn::VornDefaultParameters::DefaultAirRolloffFrequency);
}

void vorn_air_free(vorn_air_t* x) { signalshell::Detach(&x->s, x->audio); }

void* vorn_air_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_air_t*>(object_alloc(vorn_air_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    // The defaults are in place before the dictionary is processed, so an attribute the box
    // doesn't mention keeps its default.
    x->distance = Vorn::AirAbsorption::DefaultDistance;
    x->rolloff = Vorn::VornDefaultParameters::DefaultAirRolloffFrequency;
    x->s.processor = new (std::nothrow) Vorn::AirAbsorption();
    x->audio = new (std::nothrow) AirAudio(AirSettings{x->distance, x->rolloff});
    // Both allocations use nothrow and are tested together; audio may itself be null when it is
    // handed to Refuse.
    if (!x->s.processor || !x->audio) return signalshell::Refuse(&x->s, "Can't create object", x->audio);
    // Filtering in place is safe here: each output sample follows its input.
    signalshell::MakeSignals(&x->s, 1, 1, false);
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr, x->audio);
    attr_dictionary_process(x, d);
    // Nothing runs yet: the filter takes the box's values at once.
    Air(x)->SetDistance(x->distance);
    Air(x)->SetRolloffFrequency(x->rolloff);
    // applied now matches what the filter was just given, so a record published during attribute
    // processing with these same values triggers no setter on the first vector.
    x->audio->applied = AirSettings{x->distance, x->rolloff};
    return x;
}

}  // namespace

// The symbol tables are initialised first because vorn_air_set_attr tells its attributes apart by
// comparing with their entries. vorn_air_class must be set before a box is made, as vorn_air_new
// allocates from it.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.air~", (method)vorn_air_new, (method)vorn_air_free, sizeof(vorn_air_t), nullptr,
                           A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_air_bang, "bang", 0);
    class_addmethod(c, (method)vorn_air_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_air_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Air absorption filtering");
    signalshell::AddAttribute(c, "distance", "float32", offsetof(vorn_air_t, distance), (method)vorn_air_set_attr, true,
                              0, true, Vorn::AirAbsorption::maxDistance);
    signalshell::AddRangeProperties(c, "distance", "float32", 0, Vorn::AirAbsorption::maxDistance);
    signalshell::AddDefaultFloat(c, "distance", Vorn::AirAbsorption::DefaultDistance);
    signalshell::AddSymbolProperty(c, "distance", "label", "distance (m)");
    signalshell::AddSymbolProperty(c, "distance", "units", "m");
    signalshell::AddAttribute(c, "rolloff", "float32", offsetof(vorn_air_t, rolloff), (method)vorn_air_set_attr, true,
                              0, true, 20000);
    signalshell::AddRangeProperties(c, "rolloff", "float32", 0, 20000);
    signalshell::AddDefaultFloat(c, "rolloff", Vorn::VornDefaultParameters::DefaultAirRolloffFrequency);
    signalshell::AddSymbolProperty(c, "rolloff", "label", "rolloff frequency");
    signalshell::AddSymbolProperty(c, "rolloff", "units", "Hz");
    signalshell::AddOrder(c, "distance", 1);
    signalshell::AddOrder(c, "rolloff", 2);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_air_class = c;
}
