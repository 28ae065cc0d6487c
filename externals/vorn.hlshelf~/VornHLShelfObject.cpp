// vorn.hlshelf~: one three-band shelving setting on 1 to 64 channels, every
// change cross-faded (Vorn::MultiFadedHLShelf).
//
// The six shelf values and the cross-fade time travel to the audio thread as
// one pending record, taken over at the start of a vector.
#include "filters/VornHLShelf.h"
#include "maxintegration/TarnoMaxCoordinates.h"
#include "room/VornDefaultParameters.h"
#include "signalshell/SignalShell.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using Defaults = Vorn::VornDefaultParameters;

// Everything the audio thread needs for one change. It is passed as a whole, so the filter can't
// pick up a new G0 together with an old fl from the same message.
struct ShelfSettings {
    // In the order G0, Gl, Gm, Gh, fl, fh, which Settings writes and Parameters reads; a change of
    // order has to be made in both.
    float shelf[6];
    float crossfadetime;
};

using ShelfAudio = signalshell::PendingSettings<ShelfSettings>;

// The fields between s and audio are the message side's copy of the setting. Attributes reach them
// by offsetof, and the audio callback reads the published record instead. Max expects the object
// header at the start of the struct, so s stays first.
struct vorn_hlshelf_t {
    signalshell::SignalObject s;
    float G0;
    float Gl;
    float Gm;
    float Gh;
    float fl;
    float fh;
    t_int32 numchannels;
    float crossfadetime;
    // Null while the attributes typed in the box are processed; HandOver tests for that.
    ShelfAudio* audio;
};

// Filled in at the end of the class setup and needed by object_alloc for every new object.
t_class* vorn_hlshelf_class = nullptr;

// The shell keeps the filter behind a general pointer. The cast is unchecked and holds because
// vorn_hlshelf_new stores only a MultiFadedHLShelf there.
Vorn::MultiFadedHLShelf* Shelf(vorn_hlshelf_t* x) { return static_cast<Vorn::MultiFadedHLShelf*>(x->s.processor); }

ShelfSettings Settings(vorn_hlshelf_t const* x)
{
    return ShelfSettings{{x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh}, x->crossfadetime};
}

Vorn::HLShelfParameters Parameters(float const* v) { return Vorn::HLShelfParameters(v[0], v[1], v[2], v[3], v[4], v[5]); }

void HandOver(vorn_hlshelf_t* x)
{
    // During creation the attribute setters run before the filter and the record exist. Their
    // values then just stay in the fields, and vorn_hlshelf_new gives them to the filter itself.
    if (x->s.processor && x->audio) x->audio->pending.Publish(Settings(x));
}

// Runs on the audio thread through vorn_hlshelf_perform. It compares the new record with the last
// one applied and calls a filter setter only for the part that differs, so a change of fade time
// alone does not set the shelf again.
void ApplyPending(vorn_hlshelf_t* x)
{
    ShelfSettings const* p = x->audio->pending.Acquire();
    // Null means that nothing new was published since the last vector.
    if (!p) return;
    ShelfSettings& a = x->audio->applied;
    if (p->crossfadetime != a.crossfadetime) Shelf(x)->SetCrossFadeTime(p->crossfadetime);
    // Compares the bytes of all six floats, as sizeof covers the whole array. Going from 0 to -0
    // therefore counts as a change.
    if (std::memcmp(p->shelf, a.shelf, sizeof a.shelf) != 0) Shelf(x)->SetParameters(Parameters(p->shelf));
    // Has to follow both comparisons, which need the old record.
    a = *p;
}

t_int* vorn_hlshelf_perform(t_int* w)
{
    auto* x = reinterpret_cast<vorn_hlshelf_t*>(w[1]);
    signalshell::PerformVector(&x->s, static_cast<long>(w[2]), [x] { ApplyPending(x); });
    // The perform chain holds this function's address, the object and the vector size, so the next
    // entry is three slots on.
    return w + 3;
}

void vorn_hlshelf_dsp(vorn_hlshelf_t* x, t_signal** sp, short* count)
{
    // Inputs and outputs use the same count, one filter channel for each pair.
    signalshell::Dsp(&x->s, sp, count, x->numchannels, x->numchannels, {}, vorn_hlshelf_perform);
}

void vorn_hlshelf_assist(vorn_hlshelf_t* x, void*, long kind, long index, char* text)
{
    signalshell::AssistInOut(text, kind, index, x->numchannels, "input%ld", "output%ld");
}

// One setter for all attributes registered with it; the attribute's name picks the field. Shelf
// values arrive already clipped to the limits given at registration, so they are stored as they
// are. A call without atoms changes nothing.
t_max_err vorn_hlshelf_set_attr(vorn_hlshelf_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv) return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    // Converted before the attribute is known, so a channel count passes through a float too; 1 to
    // 64 are exact there.
    const float value = static_cast<float>(signalshell::AtomNumber(argv));
    auto const* v = _vorn_common_symbols;
    auto const* t = _tarnomax_common_symbols;
    float* field = nullptr;
    // Writing through the alias arrives under the name "gain", so both names must lead to G0.
    if (name == v->s_G0 || name == t->s_gain) field = &x->G0;
    else if (name == v->s_Gl) field = &x->Gl;
    else if (name == v->s_Gm) field = &x->Gm;
    else if (name == v->s_Gh) field = &x->Gh;
    else if (name == t->s_fl) field = &x->fl;
    else if (name == t->s_fh) field = &x->fh;
    else if (name == v->s_crossfadetime) field = &x->crossfadetime;
    // This also catches NaN. It runs before the store, so the old fade time stays in place.
    if (field == &x->crossfadetime && !std::isfinite(value)) {
        // No upper bound clips it: past the float range the fade would be inf.
        object_error(signalshell::AsObject(&x->s), "bad value for attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (field) {
        *field = value;
        signalshell::NotifyBox(&x->s);
        HandOver(x);
    } else if (name == t->s_numchannels) {
        // The filter is built for a fixed number of channels, so the count can be set from the
        // box's arguments but not once a processor exists.
        if (!signalshell::CountIsFrozen(&x->s, x->s.processor, x->numchannels, argv,
                                        "could not dynamically change number of channels"))
            x->numchannels = static_cast<t_int32>(value);
    }
    return MAX_ERR_NONE;
}

// Getter for G0, which also has to answer for its alias. It fills the caller's atom if there is
// one and otherwise allocates one, which then belongs to the caller.
t_max_err vorn_hlshelf_get_attr(vorn_hlshelf_t* x, t_object*, long* argc, t_atom** argv)
{
    if (!argc || !argv) return MAX_ERR_NONE;
    if (*argc == 0 || !*argv) {
        *argv = static_cast<t_atom*>(sysmem_newptr(static_cast<long>(sizeof(t_atom))));
        if (!*argv) {
            *argc = 0;
            // The count was set to 0 first, so the caller does not read an atom that isn't there.
            return MAX_ERR_OUT_OF_MEM;
        }
        *argc = 1;
    }
    atom_setfloat(*argv, x->G0);
    return MAX_ERR_NONE;
}

void SetLinearGain(vorn_hlshelf_t* x, double value, char const* name, char const* attribute, float minimum,
                   float maximum)
{
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(value > 0)) {
        object_error(signalshell::AsObject(&x->s), "%s must be > 0", name);
        return;
    }
    // A positive value too small for a float, such as 1e-50, becomes 0 here and its logarithm
    // minus infinity; the clamp below turns that into the minimum.
    float d = 10.f * std::log10(static_cast<float>(value));
    d = std::min(std::max(d, minimum), maximum);
    object_attr_setfloat(x, gensym(attribute), d);
}

// Also bound to a plain float in the inlet. G0 has limits of its own, while the three band gains
// share one pair.
void vorn_hlshelf_g0(vorn_hlshelf_t* x, double v)
{
    SetLinearGain(x, v, "g0", "G0", Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB);
}
void vorn_hlshelf_gl(vorn_hlshelf_t* x, double v)
{
    SetLinearGain(x, v, "gl", "Gl", Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
}
void vorn_hlshelf_gm(vorn_hlshelf_t* x, double v)
{
    SetLinearGain(x, v, "gm", "Gm", Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
}
void vorn_hlshelf_gh(vorn_hlshelf_t* x, double v)
{
    SetLinearGain(x, v, "gh", "Gh", Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
}

// Sets the four gains in dB as one change. All four atoms are checked before a field is written,
// so "gains 1 low 3 4" leaves the setting as it was. Atoms after the fourth are ignored.
void vorn_hlshelf_gains(vorn_hlshelf_t* x, t_symbol*, long argc, t_atom* argv)
{
    bool ok = argc >= 4;
    for (long i = 0; ok && i < 4; ++i) ok = signalshell::IsNumber(argv + i);
    if (!ok) {
        tarnomax::post_error_message(signalshell::AsObject(&x->s), static_cast<unsigned long>(argc), argv,
                                     "invalid gains message");
        return;
    }
    auto gain = [argv](long i) { return static_cast<float>(signalshell::AtomNumber(argv + i)); };
    // These writes bypass the attribute setter and its clipping, so the limits have to be applied
    // here.
    x->G0 = std::clamp(gain(0), Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB);
    x->Gl = std::clamp(gain(1), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    x->Gm = std::clamp(gain(2), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    x->Gh = std::clamp(gain(3), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    signalshell::NotifyBox(&x->s);
    // One hand-over after all four fields are stored puts them in a single record, so the filter
    // gets one new setting instead of four.
    HandOver(x);
}

// Both atoms are checked before either field changes. The two corners are clamped separately and
// not compared, so fl may end up above fh.
void vorn_hlshelf_freqs(vorn_hlshelf_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 2 || !signalshell::IsNumber(argv) || !signalshell::IsNumber(argv + 1)) {
        tarnomax::post_error_message(signalshell::AsObject(&x->s), static_cast<unsigned long>(argc), argv,
                                     "invalid freqs message");
        return;
    }
    x->fl = std::clamp(static_cast<float>(signalshell::AtomNumber(argv)), Defaults::MinHLShelfFrequency,
                       Defaults::MaxHLShelfFrequency);
    x->fh = std::clamp(static_cast<float>(signalshell::AtomNumber(argv + 1)), Defaults::MinHLShelfFrequency,
                       Defaults::MaxHLShelfFrequency);
    signalshell::NotifyBox(&x->s);
    HandOver(x);
}

// Serves both "list" and "params". atoms2hlshelf writes straight into the fields, and notifying
// and hand-over happen only when it accepts the atoms.
void vorn_hlshelf_parameters(vorn_hlshelf_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!atoms2hlshelf(x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh, static_cast<int>(argc), argv)) {
        tarnomax::post_error_message(signalshell::AsObject(&x->s), static_cast<unsigned long>(argc), argv,
                                     "invalid params");
        return;
    }
    signalshell::NotifyBox(&x->s);
    HandOver(x);
}

// Shared by creation and bang. It leaves numchannels alone, since an existing filter can't change
// its channel count.
void SetDefaults(vorn_hlshelf_t* x)
{
    x->G0 = Defaults::HLShelfDefaultGain;
    x->Gl = Defaults::HLShelfDefaultGainLow;
    x->Gm = Defaults::HLShelfDefaultGainMed;
    x->Gh = Defaults::HLShelfDefaultGainHigh;
    x->fl = Defaults::HLShelfDefaultFreqLow;
    x->fh = Defaults::HLShelfDefaultFreqHigh;
    x->crossfadetime = Vorn::FadedHLShelf::DefaultHLShelfCrossFadeTime;
}

// Restores the fade time as well as the shelf. If everything is already at its default, the record
// is still published, but ApplyPending finds no difference and leaves the filter untouched.
void vorn_hlshelf_bang(vorn_hlshelf_t* x)
{
    SetDefaults(x);
    signalshell::NotifyBox(&x->s);
    signalshell::NotifyBox(&x->s);
    HandOver(x);
}

void vorn_hlshelf_free(vorn_hlshelf_t* x) { signalshell::Detach(&x->s, x->audio); }

// The order matters: defaults first, then the attributes typed in the box, which override them,
// then the filter, whose channel count is known only by then. Each failure on the way returns
// without a finished object.
void* vorn_hlshelf_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_hlshelf_t*>(object_alloc(vorn_hlshelf_class));
    if (!x) return nullptr;
    if (!signalshell::Attach(&x->s)) return nullptr;
    SetDefaults(x);
    x->numchannels = 1;
    // Must come before the attributes are processed, because their setters call HandOver, which
    // reads this pointer.
    x->audio = nullptr;
    t_dictionary* d = signalshell::TakeDictionary(&x->s, argc, argv);
    if (!d) return signalshell::Refuse(&x->s, nullptr);
    attr_dictionary_process(x, d);
    x->s.processor = new (std::nothrow) Vorn::MultiFadedHLShelf(static_cast<unsigned>(x->numchannels));
    // Taken once, after the attributes, so the audio record and the filter start from the same
    // values.
    const ShelfSettings settings = Settings(x);
    x->audio = new (std::nothrow) ShelfAudio(settings);
    // Both allocations use nothrow and report failure as null, so one test covers either of them.
    if (!x->s.processor || !x->audio) return signalshell::Refuse(&x->s, "couldnt create object", x->audio);
    // Set directly instead of through HandOver: the object is still being built and is in no
    // signal chain yet.
    Shelf(x)->SetCrossFadeTime(x->crossfadetime);
    Shelf(x)->SetParameters(Parameters(settings.shelf));
    signalshell::MakeSignals(&x->s, x->numchannels, x->numchannels, true);
    return x;
}

}  // namespace

// The two symbol tables are filled before anything else because the attribute setter compares
// names with their entries. The class pointer is stored last, once the class is complete and
// registered.
VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    t_class* c = class_new("vorn.hlshelf~", (method)vorn_hlshelf_new, (method)vorn_hlshelf_free,
                           sizeof(vorn_hlshelf_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    signalshell::AddStandardMessages(c);
    class_addmethod(c, (method)vorn_hlshelf_parameters, "list", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_parameters, "params", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_gains, "gains", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_freqs, "freqs", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_bang, "bang", 0);
    class_addmethod(c, (method)vorn_hlshelf_g0, "float", A_FLOAT, 0);
    class_addmethod(c, (method)vorn_hlshelf_g0, "g0", A_FLOAT, 0);
    class_addmethod(c, (method)vorn_hlshelf_gl, "gl", A_FLOAT, 0);
    class_addmethod(c, (method)vorn_hlshelf_gm, "gm", A_FLOAT, 0);
    class_addmethod(c, (method)vorn_hlshelf_gh, "gh", A_FLOAT, 0);
    class_addmethod(c, (method)vorn_hlshelf_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, (method)vorn_hlshelf_assist, "assist", A_CANT, 0);
    signalshell::AddShellAttributes(c, "Three bands parametric shelving filter with multiple inputs / multiple outputs\n"
                                       "(all channels have the same filters parameters)");

    struct Param {
        char const* name;
        // Place of the field in vorn_hlshelf_t. The loop below also uses it to recognise G0 and to
        // tell gains from frequencies.
        long offset;
        // The limits clip the attribute; value is the default shown for it and comes from the same
        // constants as SetDefaults, so the two agree.
        double minimum, maximum, value;
        char const* label;
        char const* description;
    };
    const Param params[] = {
        {"G0", offsetof(vorn_hlshelf_t, G0), Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB,
         Defaults::HLShelfDefaultGain, "global gain", "sets global gain"},
        {"Gl", offsetof(vorn_hlshelf_t, Gl), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         Defaults::HLShelfDefaultGainLow, "low gain", "sets low gain"},
        {"Gm", offsetof(vorn_hlshelf_t, Gm), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         Defaults::HLShelfDefaultGainMed, "med gain", "sets medium gain"},
        {"Gh", offsetof(vorn_hlshelf_t, Gh), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         Defaults::HLShelfDefaultGainHigh, "high gain", "sets high gain"},
        {"fl", offsetof(vorn_hlshelf_t, fl), Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency,
         Defaults::HLShelfDefaultFreqLow, "low/med crossover frequency", "sets low/med crossover frequency"},
        {"fh", offsetof(vorn_hlshelf_t, fh), Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency,
         Defaults::HLShelfDefaultFreqHigh, "med/high crossover frequency", "sets med/high crossover frequency"},
    };
    for (Param const& p : params) {
        // The limits passed here are what lets vorn_hlshelf_set_attr store shelf values without a
        // clamp of its own.
        t_object* a = signalshell::AddAttribute(c, p.name, "float32", p.offset, (method)vorn_hlshelf_set_attr, true,
                                                p.minimum, true, p.maximum);
        if (p.offset == static_cast<long>(offsetof(vorn_hlshelf_t, G0)))
            object_method(a, gensym("getmethod"), gensym("get"), (method)vorn_hlshelf_get_attr);
        signalshell::AddRangeProperties(c, p.name, "float32", p.minimum, p.maximum);
        signalshell::AddDefaultFloat(c, p.name, p.value);
        signalshell::AddSymbolProperty(c, p.name, "label", p.label);
        // Relies on fl and fh standing after the four gains in the struct: an offset from fl
        // onwards means Hz, a smaller one dB. Moving the fields would change the units shown.
        signalshell::AddSymbolProperty(c, p.name, "units", p.offset >= static_cast<long>(offsetof(vorn_hlshelf_t, fl)) ? "Hz" : "dB");
        signalshell::AddSymbolProperty(c, p.name, "description", p.description);
        if (p.offset == static_cast<long>(offsetof(vorn_hlshelf_t, G0)))
            signalshell::AddSymbolProperty(c, "G0", "alias", "gain");  // "gain" reads and writes G0
    }
    signalshell::AddAttribute(c, "numchannels", "long", offsetof(vorn_hlshelf_t, numchannels),
                              (method)vorn_hlshelf_set_attr, true, 1, true, 64);
    signalshell::AddRangeProperties(c, "numchannels", "long", 1, 64);
    signalshell::AddProperty(c, "numchannels", "default", "long", "1");
    signalshell::AddSymbolProperty(c, "numchannels", "label", "number of channels");
    signalshell::AddAttribute(c, "crossfadetime", "float32", offsetof(vorn_hlshelf_t, crossfadetime),
                              (method)vorn_hlshelf_set_attr, true, 0);
    signalshell::AddDefaultFloat(c, "crossfadetime", Vorn::FadedHLShelf::DefaultHLShelfCrossFadeTime);
    signalshell::AddSymbolProperty(c, "crossfadetime", "label", "filter cross fade time");
    signalshell::AddSymbolProperty(c, "crossfadetime", "units", "msec");
    char const* order[] = {"G0", "Gl", "Gm", "Gh", "fl", "fh", "numchannels", "crossfadetime", "mute", "bypass"};
    for (long i = 0; i < 10; ++i) signalshell::AddOrder(c, order[i], i + 1);
    class_dspinit(c);
    class_register(gensym("box"), c);
    vorn_hlshelf_class = c;
}
