// vorn.eq~: numchannels signals, each through its own cascade of numcascades
// designed biquad stages (Vorn::Equalizer).
//
// The stage arrays are the message threads' copy; every change publishes the
// whole set, and the perform routine redesigns the stages that differ from
// what it applied last, at the start of its next vector.
#include "filters/VornBiquadFrequencyResponse.h"
#include "maxintegration/TarnoMaxAttributes.h"
#include "filters/VornEqualizer.h"
#include "signalshell/SignalShell.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

// These limits size the fixed stage arrays and are also handed to the numchannels and numcascades
// attributes as their upper bounds, so the product kept in numfilters stays within MaxStages.
// Change a limit here and both the arrays and the attributes follow.
constexpr long MaxChannels = 64;
constexpr long MaxCascades = 12;
constexpr long MaxStages = MaxChannels * MaxCascades;  // 768
// The length the four stage attributes are declared with, and the number of default values listed
// for each. A box may use more stages than this: 64 channels of 12 cascades make 768. The getter
// therefore goes by numfilters and not by this number.
constexpr long DeclaredArrayCount = 512;

// One complete set of stage values, sized for the largest box so that its size never depends on
// the counts. ApplyPending copies it with memcpy, so its members must stay plain data: the filter
// type is held as a byte and not as a symbol.
struct EqStages {
    float freq[MaxStages];
    float Q[MaxStages];
    float gain[MaxStages];
    std::uint8_t type[MaxStages];
};

// What the perform routine owns: the hand-over and the set it applied last.
using EqAudio = signalshell::PendingSettings<EqStages>;

// The object record. The four arrays are flat, channel after channel: the stage of zero-based
// channel c and cascade k sits at c * numcascades + k. The shell record s must stay the first
// member, because vorn_eq_new casts the whole object to t_object.
struct vorn_eq_t {
    signalshell::SignalObject s;
    float freq[MaxStages];
    float Q[MaxStages];
    float gain[MaxStages];
    // Never null in a used slot: SetDefaultArrays fills all of them and the setters store only
    // atoms checked to be symbols. Publish reads s_name from them without a test.
    t_symbol* type[MaxStages];
    t_int32 numchannels;
    t_int32 numcascades;
    // Always to be kept at numchannels * numcascades. It bounds the loops over the used stages,
    // and it is also the count field the four array attributes are registered with.
    long numfilters;
    EqAudio* audio;
};

t_class* vorn_eq_class = nullptr;

// The cast holds because vorn_eq_new is where the processor is made, and it makes a
// Vorn::Equalizer. The result is null until then, so callers test the processor first.
Vorn::Equalizer* Eq(vorn_eq_t* x) { return static_cast<Vorn::Equalizer*>(x->s.processor); }

// Fills all MaxStages entries, not just those in use, so that two sets built from here agree in
// the unused tail as well.
void DefaultStages(EqStages& stages)
{
    for (long i = 0; i < MaxStages; ++i) {
        stages.freq[i] = Vorn::EqualizerChannel::DefaultFreq;
        stages.Q[i] = Vorn::EqualizerChannel::DefaultQ;
        stages.gain[i] = Vorn::EqualizerChannel::DefaultdBGain;
        stages.type[i] = static_cast<std::uint8_t>(Vorn::EqualizerChannel::DefaultFilterType);
    }
}

// The equaliser makes an unknown name Null: a typo would switch the stage off
// without a word.
void WarnUnknownType(t_object* o, t_symbol* name)
{
    const char* text = name && name->s_name ? name->s_name : "";
    // GetFilterType answers BiquadNull both for the name "Null" and for a name it does not know,
    // so the string comparison is what separates a deliberate Null from a misspelt name. Only the
    // latter goes on to the warning.
    if (Vorn::BiquadFrequencyResponse::GetFilterType(text) != Vorn::BiquadNull || std::strcmp(text, "Null") == 0) return;
    object_warn(o, "unknown filter type %s: the Null type is used", text);
}

// Builds a complete set from the object's arrays and hands it over. Type names are turned into
// filter types here, on the message side, so the perform routine compares bytes and does no lookup
// by name.
void Publish(vorn_eq_t* x)
{
    if (!x->audio) return;
    EqStages stages;
    // Entries from numfilters upwards get defaults, so no part of the published set is left
    // uninitialised.
    DefaultStages(stages);
    for (long i = 0; i < x->numfilters; ++i) {
        stages.freq[i] = x->freq[i];
        stages.Q[i] = x->Q[i];
        stages.gain[i] = x->gain[i];
        stages.type[i] = static_cast<std::uint8_t>(Vorn::BiquadFrequencyResponse::GetFilterType(x->type[i]->s_name));
    }
    x->audio->pending.Publish(stages);
}

// Puts the defaults into all MaxStages slots, whatever the counts are. vorn_eq_new relies on this:
// it runs before the counts are known, and a later count then finds a valid value and a valid type
// symbol in every slot it brings into use.
void SetDefaultArrays(vorn_eq_t* x)
{
    t_symbol* null = gensym(Vorn::BiquadFrequencyResponse::GetFilterTypeName(Vorn::EqualizerChannel::DefaultFilterType));
    for (long i = 0; i < MaxStages; ++i) {
        x->freq[i] = Vorn::EqualizerChannel::DefaultFreq;
        x->Q[i] = Vorn::EqualizerChannel::DefaultQ;
        x->gain[i] = Vorn::EqualizerChannel::DefaultdBGain;
        x->type[i] = null;
    }
}

// Audio thread, at block start.
void ApplyPending(vorn_eq_t* x)
{
    // Acquire gives null when there is no set to take, and the vector then goes on with the stages
    // as they are.
    EqStages const* p = x->audio->pending.Acquire();
    if (!p) return;
    Vorn::Equalizer* eq = Eq(x);
    // The applied set must mirror what the equaliser holds, since only differences from it are
    // passed on. Code that changes the equaliser directly has to bring this set into line, as
    // vorn_eq_reset does.
    EqStages& a = x->audio->applied;
    const unsigned cascades = static_cast<unsigned>(x->numcascades);
    for (long i = 0; i < x->numfilters; ++i) {
        // Undoes the flat index. With 4 cascades, i = 6 gives channel 6 / 4 = 1 and cascade 6 % 4
        // = 2, both counted from zero. The division needs numcascades to be at least 1, which is
        // the lower bound the attribute is registered with.
        const unsigned c = static_cast<unsigned>(i) / cascades;
        const unsigned k = static_cast<unsigned>(i) % cascades;
        if (p->type[i] != a.type[i]) eq->SetFilterType(c, k, static_cast<Vorn::BiquadFilterType>(p->type[i]));
        if (p->freq[i] != a.freq[i]) eq->SetFreq(c, k, p->freq[i]);
        if (p->Q[i] != a.Q[i]) eq->SetQ(c, k, p->Q[i]);
        if (p->gain[i] != a.gain[i]) eq->SetdBGain(c, k, p->gain[i]);
    }
    // The copy comes after the loop, because the loop needs the old values to compare with. It
    // takes the whole set, unused tail included.
    std::memcpy(&a, p, sizeof a);
}

// In the perform arguments w[1] is the object and w[2] the vector size. The return value skips the
// routine's own slot and these two, which is why it is w + 3: adding an argument means changing
// this number too.
t_int* vorn_eq_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_eq_t*>(w[1]);
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [x] { ApplyPending(x); });
    return w + 3;
}

void vorn_eq_dsp(vorn_eq_t* x, t_signal** sp, short* count)
{
    if (!x->s.processor) return;
    // The signal counts come from the equaliser itself and not from the attribute fields, so they
    // agree with the processor that was actually built.
    signalshell::Dsp(&x->s, sp, count, x->s.processor->GetNumInputs(), x->s.processor->GetNumOutputs(), {},
                     vorn_eq_perform);
}

void vorn_eq_assist(vorn_eq_t* x, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, x->numchannels, "input%ld", "output%ld");
}

// Serves all registered attributes of this class that have a setter here, told apart by symbol
// pointer. The two counts are accepted only while CountIsFrozen lets them through; the stage lists
// need a processor and are checked in full before a value is stored.
t_max_err vorn_eq_set_attr(vorn_eq_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    t_object* o = signalshell::AsObject(&x->s);
    if (name == _tarnomax_common_symbols->s_numchannels) {
        if (!signalshell::CountIsFrozen(&x->s, x->s.processor, x->numchannels, argv,
                                        "could not dynamically change number of channels")) {
            x->numchannels = static_cast<t_int32>(atom_getlong(argv));
            // Recomputed on either count's change, so the order in which a box gives the two does
            // not matter: 4 channels and then 3 cascades ends at 12, as does the reverse.
            x->numfilters = x->numchannels * x->numcascades;
        }
    } else if (name == _vorn_common_symbols->s_numcascades) {
        if (!signalshell::CountIsFrozen(&x->s, x->s.processor, x->numcascades, argv,
                                        "could not dynamically change number of cascades")) {
            x->numcascades = static_cast<t_int32>(atom_getlong(argv));
            x->numfilters = x->numcascades * x->numchannels;
        }
    } else if (x->s.processor) {
        const bool isFreq = name == _tarnomax_common_symbols->s_freq;
        const bool isGain = name == _tarnomax_common_symbols->s_gain;
        const bool isQ = name == _vorn_common_symbols->s_Q;
        const bool isType = name == _tarnomax_common_symbols->s_type;
        if (isFreq || isGain || isQ || isType) {
            // A number is no type name (it would read as the empty one).
            const bool unnamed =
                isType && std::any_of(argv, argv + std::min(argc, x->numfilters),
                                      [](t_atom const& a) { return atom_gettype(&a) != A_SYM; });
            // A list must cover every stage in use: 2 channels of 4 cascades need 8 values, and
            // values past the eighth are ignored. The test stands before the loop so that a
            // refused list leaves all stages as they were.
            if (argc < x->numfilters || unnamed) {
                object_error(o, "invalid %s parameters", name->s_name);
                signalshell::NotifyBox(&x->s);
                return MAX_ERR_GENERIC;
            } else {
                for (long i = 0; i < x->numfilters; ++i) {
                    if (isFreq) x->freq[i] = static_cast<float>(atom_getfloat(argv + i));
                    if (isGain) x->gain[i] = static_cast<float>(atom_getfloat(argv + i));
                    if (isQ) x->Q[i] = static_cast<float>(atom_getfloat(argv + i));
                    if (isType) {
                        x->type[i] = atom_getsym(argv + i);
                        WarnUnknownType(o, x->type[i]);
                    }
                }
                // One hand-over after the loop, so the perform routine sees the list as a single
                // change and not stage by stage.
                Publish(x);
            }
        }
    }
    signalshell::NotifyBox(&x->s);
    return MAX_ERR_NONE;
}

// Every stage in use, beyond the 512 values the attributes are declared with,
// so that a preset or pattr recall gives back what it stored.
t_max_err vorn_eq_get_stages(vorn_eq_t* x, t_object* attr, long* argc, t_atom** argv)
{
    if (!argc || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Asks for at least one atom so that the allocation is never of size zero.
    const long n = std::max<long>(1, x->numfilters);
    char alloc = 0;
    if (atom_alloc_array(n, argc, argv, &alloc) != MAX_ERR_NONE) return MAX_ERR_OUT_OF_MEM;
    // If the caller brought its own array, *argc is that array's size and may be smaller than the
    // number of stages. The smaller of the two limits the writing, and *argc then reports what was
    // really filled in.
    const long count = std::min<long>(*argc, x->numfilters);
    for (long i = 0; i < count; ++i) {
        if (name == _tarnomax_common_symbols->s_freq) atom_setfloat(*argv + i, x->freq[i]);
        else if (name == _vorn_common_symbols->s_Q) atom_setfloat(*argv + i, x->Q[i]);
        else if (name == _tarnomax_common_symbols->s_gain) atom_setfloat(*argv + i, x->gain[i]);
        else atom_setsym(*argv + i, x->type[i]);
    }
    *argc = count;
    return MAX_ERR_NONE;
}

// Sets one value of one stage, from the five atoms "<channel> cascade <cascade> <key> <value>".
// Both indices count from 1. The arguments are checked from left to right and nothing is stored
// until all have passed.
void vorn_eq_channel(vorn_eq_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!x->s.processor) return;
    t_object* o = signalshell::AsObject(&x->s);
    if (argc >= 1) {
        const long c = static_cast<long>(atom_getlong(argv));
        // Checked before the message's form, so a wrong channel number is reported as such even if
        // the rest is malformed. It also guarantees that the index computed further down is in
        // range.
        if (c - 1 < 0 || c - 1 >= x->numchannels) {
            object_error(o, "invalid channel index %ld", c);
            return;
        }
    }
    if (argc != 5 || atom_getsym(argv + 1) != _vorn_common_symbols->s_cascade) {
        tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "unknown channel message");
        return;
    }
    const long c = static_cast<long>(atom_getlong(argv));
    const long k = static_cast<long>(atom_getlong(argv + 2));
    if (k - 1 < 0 || k - 1 >= x->numcascades) {
        object_error(o, "invalid cascade index %ld", k);
        return;
    }
    // From the one-based pair to the flat index. With 4 cascades, "2 cascade 3" gives (2 - 1) * 4
    // + (3 - 1) = 6, the entry ApplyPending takes apart again as channel 1, cascade 2.
    const long i = (c - 1) * x->numcascades + (k - 1);
    t_symbol* key = atom_getsym(argv + 3);
    // A word, or a value past the float range, would redesign the stage into
    // something else (0 Hz, Q 0.01) without a word: refused, stage kept.
    // A number is no type name either (it would read as the empty one).
    const bool bad = key == _tarnomax_common_symbols->s_type
                         ? atom_gettype(argv + 4) != A_SYM
                         : !signalshell::IsNumber(argv + 4) || !std::isfinite(static_cast<float>(atom_getfloat(argv + 4)));
    if (bad) {
        tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "unknown channel message");
        return;
    }
    if (key == _tarnomax_common_symbols->s_freq) {
        x->freq[i] = static_cast<float>(atom_getfloat(argv + 4));
    } else if (key == _tarnomax_common_symbols->s_gain) {
        // Unclipped by the attribute's range, but read back as designed.
        x->gain[i] = Vorn::BiquadFrequencyResponse::BounddBGain(static_cast<float>(atom_getfloat(argv + 4)));
    } else if (key == _vorn_common_symbols->s_Q) {
        x->Q[i] = Vorn::BiquadFrequencyResponse::BoundQ(static_cast<float>(atom_getfloat(argv + 4)));
    } else if (key == _tarnomax_common_symbols->s_type) {
        x->type[i] = atom_getsym(argv + 4);
        WarnUnknownType(o, x->type[i]);
    } else {
        // An unknown key with a valid number gets this far. It returns before Publish, so no set
        // is handed over for it.
        tarnomax::post_error_message(o, static_cast<unsigned long>(argc), argv, "unknown channel message");
        return;
    }
    Publish(x);
    signalshell::NotifyBox(&x->s);
}

// Returns arrays, equaliser and applied set to the defaults together. Without a processor only the
// arrays are reset.
void vorn_eq_reset(vorn_eq_t* x)
{
    SetDefaultArrays(x);
    if (!x->s.processor) return;
    {
        signalshell::Edit edit(&x->s);
        Vorn::Equalizer* eq = Eq(x);
        eq->ResetToDefaults();
        // ResetToDefaults designs for 44100 Hz; stages set later must be
        // designed for the rate the equaliser runs at.
        eq->SetSamplerate(eq->GetSamplerate());
        // A fresh box plays its stages at once: no fade from the old ones.
        for (unsigned c = 0; c < eq->GetNumChannels(); ++c) eq->GetChannel(c).GetFilter().Settle();
        // The equaliser was changed directly, so the applied set has to follow within the same
        // edit. If it still said 500 Hz for a stage now at its default, a later request for 500 Hz
        // would compare equal and never reach the equaliser.
        DefaultStages(x->audio->applied);
    }
    // Comes after the edit has ended, and follows any set published before the reset, so the last
    // set handed over holds the defaults.
    Publish(x);
}

// Clears the equaliser alone: the stage arrays and the applied set keep their values and nothing
// is published.
void vorn_eq_clear(vorn_eq_t* x)
{
    if (!x->s.processor) return;
    signalshell::Edit edit(&x->s);
    Eq(x)->Clear();
}

void vorn_eq_free(vorn_eq_t* x) { signalshell::Detach(&x->s, x->audio); }

// The order matters: default arrays first, then the box's attributes for the counts, then the
// equaliser built with those counts, and last the stage lists, which the setter takes only once
// the processor exists.
void* vorn_eq_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_eq_t*>(object_alloc(vorn_eq_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    x->numchannels = 1;
    x->numcascades = 1;
    x->numfilters = 1;
    SetDefaultArrays(x);
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    tarnomax::ApplyBoxAttributes(reinterpret_cast<t_object*>(x), d);
    x->numfilters = x->numchannels * x->numcascades;

    EqStages defaults;
    DefaultStages(defaults);
    x->s.processor = new (std::nothrow) Vorn::Equalizer(static_cast<unsigned>(x->numchannels),
                                                        static_cast<unsigned>(x->numcascades));
    x->audio = new (std::nothrow) EqAudio(defaults);
    // Either allocation can fail by itself, so both are tested here and the audio record is passed
    // along with the refusal.
    if (!x->s.processor || !x->audio) return signalshell::Refuse(&x->s, "couldnt create object", x->audio);
    signalshell::MakeSignals(&x->s, x->numchannels, x->numchannels, true);
    // Arrays, hand-over and equaliser all start from the same defaults here, which is what makes
    // the first comparison in ApplyPending meaningful.
    SetDefaultArrays(x);
    Eq(x)->ResetToDefaults();

    // The box's stage values reach the equaliser once it exists.
    t_symbol* const stageAttributes[] = {_tarnomax_common_symbols->s_type, _tarnomax_common_symbols->s_freq,
                                         _vorn_common_symbols->s_Q, _tarnomax_common_symbols->s_gain};
    for (t_symbol* key : stageAttributes) {
        long ac = 0;
        t_atom* av = nullptr;
        // Goes through the attribute, so the clipping and the length check in vorn_eq_set_attr
        // apply to box arguments too. A list that is refused there leaves its defaults in place,
        // and the box is still created.
        if (dictionary_hasentry(d, key) && dictionary_getatoms(d, key, &ac, &av) == MAX_ERR_NONE && ac > 0)
            object_attr_setvalueof(x, key, ac, av);
    }
    return x;
}

}  // namespace

// The symbol tables are filled before the class is set up, because the setters recognise
// attributes by comparing pointers with them. The count attributes carry a lower bound of 1, which
// ApplyPending's division depends on.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.eq~", (method)vorn_eq_new, (method)vorn_eq_free, sizeof(vorn_eq_t), nullptr,
                           A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_eq_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_eq_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_eq_reset, "reset", 0);
    class_addmethod(c, (method)vorn_eq_clear, "clear", 0);
    class_addmethod(c, (method)vorn_eq_channel, "channel", A_GIMME, 0);

    signalshell::AddShellAttributes(c, "Multichannel equalizer based on biquad cascades (similar to cascade~)");

    using signalshell::AddAttribute;
    AddAttribute(c, "numchannels", "long", offsetof(vorn_eq_t, numchannels), (method)vorn_eq_set_attr, true, 1, true,
                 MaxChannels);
    signalshell::AddRangeProperties(c, "numchannels", "long", 1, MaxChannels);
    signalshell::AddDefaultLong(c, "numchannels", 1);
    signalshell::AddSymbolProperty(c, "numchannels", "label", "number of channels");

    AddAttribute(c, "numcascades", "long", offsetof(vorn_eq_t, numcascades), (method)vorn_eq_set_attr, true, 1, true,
                 MaxCascades);
    signalshell::AddRangeProperties(c, "numcascades", "long", 1, MaxCascades);
    signalshell::AddDefaultLong(c, "numcascades", 1);
    signalshell::AddSymbolProperty(c, "numcascades", "label", "number of cascades");

    struct Stage {
        char const* name;
        long offset;
        // The range serves both the clip filter and the properties shown to the user; value is the
        // default, written for each declared element.
        double minimum, maximum, value;
        char const* label;
        char const* units;
    };
    const Stage stages[] = {
        {"freq", offsetof(vorn_eq_t, freq), 20, 20000, Vorn::EqualizerChannel::DefaultFreq,
         "frequency (cutoff or center)", "Hz"},
        {"Q", offsetof(vorn_eq_t, Q), 0.5, 25, Vorn::EqualizerChannel::DefaultQ, "Q factor", nullptr},
        {"gain", offsetof(vorn_eq_t, gain), -30, 30, Vorn::EqualizerChannel::DefaultdBGain, "gain", "dB"},
    };
    for (Stage const& s : stages) {
        // numfilters is named as the count field, so all stage attributes share one length, the
        // number of stages in use.
        t_object* a = signalshell::AddArrayAttribute(c, s.name, "float32", DeclaredArrayCount,
                                                     offsetof(vorn_eq_t, numfilters), s.offset,
                                                     (method)vorn_eq_set_attr);
        // Clips both ends of lists set through the attribute: a freq of 5 arrives in the setter as
        // 20. The channel message writes the arrays directly and does not pass this filter.
        attr_addfilter_clip(a, s.minimum, s.maximum, 1, 1);
        object_method(a, gensym("getmethod"), gensym("get"), (method)vorn_eq_get_stages);
        signalshell::AddRangeProperties(c, s.name, "float32", s.minimum, s.maximum);
        signalshell::AddDefaultFloat(c, s.name, s.value, DeclaredArrayCount);
        signalshell::AddSymbolProperty(c, s.name, "label", s.label);
        if (s.units) signalshell::AddSymbolProperty(c, s.name, "units", s.units);
    }
    t_object* type = signalshell::AddArrayAttribute(c, "type", "symbol", DeclaredArrayCount,
                                                    offsetof(vorn_eq_t, numfilters), offsetof(vorn_eq_t, type),
                                                    (method)vorn_eq_set_attr);
    object_method(type, gensym("getmethod"), gensym("get"), (method)vorn_eq_get_stages);
    {
        std::string text = "Null";
        for (long i = 1; i < DeclaredArrayCount; ++i) text += " Null";
        signalshell::AddProperty(c, "type", "default", "symbol", text.c_str());
    }
    signalshell::AddSymbolProperty(c, "type", "label", "filter type");

    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_eq_class = c;
}
