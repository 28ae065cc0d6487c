// vorn.hlshelf~.control: the shelf editor in a window of its own. The six
// shelf values are the object's state; every report of the editor's curve
// sends them out as "params" and six floats, the form vorn.hlshelf~ takes.
// The record and the editor are main-thread state: messages and attribute
// changes that arrive on another thread are handed to the main thread whole.
#include "HLShelfComponent.h"
#include "controlpanel/PanelObject.h"
#include "maxintegration/TarnoMaxShelf.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace {

using Defaults = Vorn::VornDefaultParameters;

// Declared ahead because the object record points to its listener, while the listener's methods
// need the complete record.
class MaxHLShelfComponentListener;

// The six shelf values here are the record that messages and attributes write; the editor receives
// them as a whole and reports back into the same fields.
struct vorn_hlshelf_control_t {
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* outlet;
    // All gains in dB. G0 is the global gain and has a range of its own; the low, medium and high
    // gains share another.
    float G0, Gl, Gm, Gh;
    // Crossover frequencies in Hz, low/med and med/high.
    float fl, fh;
    t_symbol* name;
    t_symbol* windowtitle;
    HLShelfComponent* component;
    MaxHLShelfComponentListener* listener;
    tarnomax::WindowRoot window;
};

t_class* vorn_hlshelf_control_class = nullptr;

using controlpanel::NotifyBox;
using controlpanel::Obj;
using controlpanel::AddProperty;
using controlpanel::AddSymbolProperty;
using controlpanel::OnMain;

// Packs the record in the order G0, Gl, Gm, Gh, fl, fh, which is also the order of the outgoing
// "params" list.
Vorn::HLShelfParameters Parameters(vorn_hlshelf_control_t const* x)
{
    return Vorn::HLShelfParameters(x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh);
}

// The counterpart of Parameters: it must cover the same six fields, or a change made in the editor
// would be lost at the next update from the record.
void StoreParameters(vorn_hlshelf_control_t* x, Vorn::HLShelfParameters const& p)
{
    x->G0 = p.gain;
    x->Gl = p.gainLow;
    x->Gm = p.gainMed;
    x->Gh = p.gainHigh;
    x->fl = p.freqLow;
    x->fh = p.freqHigh;
}

class MaxHLShelfComponentListener : public juce::Component, public HLShelfFrequencyResponseComponentListener {
public:
    // Keeps a plain pointer to the object without owning it, so the object has to outlive the
    // listener.
    explicit MaxHLShelfComponentListener(vorn_hlshelf_control_t* x_) : x(x_) {}
    ~MaxHLShelfComponentListener() override {}

    // The way back from the editor, and the one place that sends to the outlet. Messages and
    // attributes only store values and schedule an update; output follows when the editor reports
    // its curve here.
    void hlshelfStateChanged(HLShelfFrequencyResponseComponent* curve) override
    {
        if (!curve)
            return;
        Vorn::HLShelfParameters p;
        curve->GetParameters(p);
        // Stored before sending, so that anything reading the attributes in response to the output
        // finds the new values.
        StoreParameters(x, p);
        t_atom av[6];
        const float values[6] = {x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh};
        for (int i = 0; i < 6; ++i)
            atom_setfloat(av + i, static_cast<double>(values[i]));
        outlet_anything(x->outlet, _vorn_common_symbols->s_params, 6, av);
        NotifyBox(x);
    }

    // Closing goes through the object's own wclose message, so that the editor's request and the
    // user's message take one path.
    void HLShelfWClose() override { object_method(x, gensym("wclose")); }

private:
    vorn_hlshelf_control_t* x;
};

// ---- main-thread work -------------------------------------------------------

void update_hlshelf_control_deferred(vorn_hlshelf_control_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component) {
        object_bug(Obj(x), "error in update_hlshelf_control_deferred");
        return;
    }
    // The record is read when this runs, not when it was scheduled. Several changes made in
    // between therefore reach the editor as one consistent latest state, and a repeated run does
    // no more than set the same values again.
    x->component->SetParameters(Parameters(x), true, true);
    controlpanel::DispatchToolkitMessages();
}

// The common last step of every change to the six values. The caller must have stored them
// already, because the queued call carries no arguments.
void ScheduleUpdate(vorn_hlshelf_control_t* x)
{
    defer_medium(x, (method)update_hlshelf_control_deferred, nullptr, 0, nullptr);
}

// Needed because atom_getfloat reads a word as 0, which would pass for a real value.
bool IsNumber(t_atom const* a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

// The message's atoms after the text, on the console.
void Refuse(vorn_hlshelf_control_t* x, long argc, t_atom* argv, char const* text)
{
    // The count is converted to an unsigned type, so a negative one is replaced by 0 first; -1
    // would otherwise turn into a huge length.
    tarnomax::post_error_message(Obj(x), argc > 0 ? static_cast<unsigned long>(argc) : 0, argv, text);
}

// At least `count` atoms, the first `count` of them numbers; else refused with `text`.
bool LeadingNumbers(vorn_hlshelf_control_t* x, long argc, t_atom* argv, long count, char const* text)
{
    bool ok = argc >= count && argv;
    // Stops at the first atom that is no number. Atoms after the first count are not looked at, so
    // a longer list is accepted and its tail ignored.
    for (long i = 0; ok && i < count; ++i)
        ok = IsNumber(argv + i);
    if (!ok)
        Refuse(x, argc, argv, text);
    return ok;
}

// The gains and freqs messages write the record directly and do not pass the attributes' clip
// filter, so they have to keep to the limits here.
float Clamped(t_atom const* a, float lo, float hi)
{
    return std::clamp(static_cast<float>(atom_getfloat(a)), lo, hi);
}

void params_main(vorn_hlshelf_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // Works on a copy of the record, so a list that atoms2hlshelf rejects leaves the stored values
    // as they were.
    Vorn::HLShelfParameters p = Parameters(x);
    if (argc < 1 || !argv || !atoms2hlshelf(p, static_cast<int>(argc), argv)) {
        Refuse(x, argc, argv, "invalid params");
        return;
    }
    StoreParameters(x, p);
    ScheduleUpdate(x);
}

void gains_main(vorn_hlshelf_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    // All four atoms are checked before the first is stored, so a bad fourth value cannot leave
    // three gains changed.
    if (!LeadingNumbers(x, argc, argv, 4, "invalid gains message"))
        return;
    // The first gain is held to the global range, the other three to the range of the bands.
    x->G0 = Clamped(argv, Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB);
    x->Gl = Clamped(argv + 1, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    x->Gm = Clamped(argv + 2, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    x->Gh = Clamped(argv + 3, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB);
    ScheduleUpdate(x);
}

void freqs_main(vorn_hlshelf_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (!LeadingNumbers(x, argc, argv, 2, "invalid freqs message"))
        return;
    x->fl = Clamped(argv, Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency);
    x->fh = Clamped(argv + 1, Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency);
    ScheduleUpdate(x);
}

// "g0", "gl", "gm", "gh": a linear power factor, set as 10 log10 dB.
void linear_main(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    // Ties a lower-case message to the upper-case attribute it sets, with that attribute's limits
    // and its own error text.
    struct Band {
        t_symbol* message;
        t_symbol* attribute;
        float min, max;
        const char* error;
    };
    const Band bands[] = {
        {_vorn_common_symbols->s_g0, _vorn_common_symbols->s_G0, Defaults::MinHLShelfGlobalGaindB,
         Defaults::MaxHLShelfGlobalGaindB, "g0 must be > 0"},
        {_vorn_common_symbols->s_gl, _vorn_common_symbols->s_Gl, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         "gl must be > 0"},
        {_vorn_common_symbols->s_gm, _vorn_common_symbols->s_Gm, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         "gm must be > 0"},
        {_vorn_common_symbols->s_gh, _vorn_common_symbols->s_Gh, Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         "gh must be > 0"},
    };
    Band const* band = &bands[0];  // "float" acts as "g0"
    // Looks for the row whose message was sent. A selector that matches none keeps the first row.
    for (Band const& b : bands)
        if (s == b.message)
            band = &b;
    // A missing argument or a word becomes 0, so it fails the same test as a zero or negative
    // factor and gets the same message.
    const double value = argc > 0 && argv && IsNumber(argv) ? atom_getfloat(argv) : 0.0;
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false. The logarithm
    // below is thus taken of positive values only.
    if (!(value > 0.0)) {
        object_error(Obj(x), "%s", band->error);
        return;
    }
    // A factor of 1 gives 0 dB, 2 gives about 3.01 dB and 0.5 about -3.01 dB. The band's limits
    // apply after the conversion, to the dB value.
    const float dB = std::clamp(static_cast<float>(10.0 * std::log10(value)), band->min, band->max);
    // Set through the attribute and not in the field, so the value takes the setter's path, which
    // stores it and schedules the editor update.
    object_attr_setfloat(x, band->attribute, dB);
}

// Like the other handlers that follow, this only passes its arguments to OnMain, which has the
// matching _main function do the work; the record is not touched here.
void vorn_hlshelf_control_params(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<params_main>(x, s, argc, argv);
}
void vorn_hlshelf_control_gains(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<gains_main>(x, s, argc, argv);
}
void vorn_hlshelf_control_freqs(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<freqs_main>(x, s, argc, argv);
}
void vorn_hlshelf_control_linear(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    OnMain<linear_main>(x, s, argc, argv);
}
// Wraps the number into a one-atom "g0" message, so it gets the same check and conversion: a float
// of 2 sets the global gain to about 3 dB.
void vorn_hlshelf_control_float(vorn_hlshelf_control_t* x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    OnMain<linear_main>(x, _vorn_common_symbols->s_g0, 1, &a);
}

// Gives the stored values to the editor again. It sends nothing by itself.
void vorn_hlshelf_control_bang(vorn_hlshelf_control_t* x)
{
    ScheduleUpdate(x);
}

// ---- attributes -------------------------------------------------------------

void retitle_deferred(vorn_hlshelf_control_t* x, t_symbol*, short, t_atom*)
{
    // Takes the title from the record at this moment, so if several were set in a row, the last
    // one is shown.
    tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
}

void name_deferred(vorn_hlshelf_control_t* x, t_symbol*, short, t_atom*)
{
    // The editor may not exist, and then there is no title to set; the name stays in the record.
    if (x->component && x->name)
        x->component->SetTitle(juce::String::fromUTF8(x->name->s_name));
}

// Stores one attribute, on the main thread. The callers make sure that argv holds at least one
// atom. The six numeric branches fall through to the common update at the end, while name and
// windowtitle return early because they change titles and not the curve.
t_max_err SetAttr(vorn_hlshelf_control_t* x, t_symbol* name, long argc, t_atom* argv)
{
    // Read before the attribute is known. For name and windowtitle the atom is a symbol, the
    // result is 0 and is not used.
    const float value = IsNumber(argv) ? static_cast<float>(atom_getfloat(argv)) : 0.0f;
    t_vorn_common_symbols_table const& v = *_vorn_common_symbols;
    t_tarnomax_common_symbols_table const& t = *_tarnomax_common_symbols;
    // "gain" is an alias: both names end in the same field.
    if (name == v.s_G0 || name == t.s_gain) {
        x->G0 = value;
    } else if (name == v.s_Gl) {
        x->Gl = value;
    } else if (name == v.s_Gm) {
        x->Gm = value;
    } else if (name == v.s_Gh) {
        x->Gh = value;
    } else if (name == t.s_fl) {
        x->fl = value;
    } else if (name == t.s_fh) {
        x->fh = value;
    } else if (name == t.s_name) {
        // A null result means the value was refused, and the old name is kept.
        t_symbol* s = controlpanel::SymbolValue(Obj(x), argv, "invalid name parameters");
        if (!s)
            return MAX_ERR_GENERIC;
        x->name = s;
        defer_medium(x, (method)name_deferred, nullptr, 0, nullptr);
        return MAX_ERR_NONE;
    } else if (name == t.s_windowtitle) {
        t_symbol* s = controlpanel::SymbolValue(Obj(x), argv, "invalid windowtitle parameters");
        if (!s)
            return MAX_ERR_GENERIC;
        x->windowtitle = s;
        defer_medium(x, (method)retitle_deferred, nullptr, 0, nullptr);
        return MAX_ERR_NONE;
    } else {
        object_error(Obj(x), "unknown attribute %s", name ? name->s_name : "");
        return MAX_ERR_GENERIC;
    }
    (void)argc;
    ScheduleUpdate(x);
    return MAX_ERR_NONE;
}

// The second half of a change that came in on another thread. The name symbol travels in the
// symbol argument, so SetAttr can pick the field as it does for a direct call.
void set_attr_deferred(vorn_hlshelf_control_t* x, t_symbol* name, short argc, t_atom* argv)
{
    if (argc > 0 && argv)
        SetAttr(x, name, argc, argv);
}

// The registered setter for all the attributes defined here. On the main thread it stores at once;
// elsewhere it queues the change and reports success before the value is stored, so an immediate
// read can still give the old one.
t_max_err vorn_hlshelf_control_set_attr(vorn_hlshelf_control_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv)
        return MAX_ERR_NONE;
    t_symbol* name = attr_getname(attr);
    if (!systhread_ismainthread()) {
        // The values are already clipped; the store waits for the main thread.
        defer_medium(x, (method)set_attr_deferred, name, static_cast<short>(argc), argv);
        return MAX_ERR_NONE;
    }
    return SetAttr(x, name, argc, argv);
}

// ---- life cycle ---------------------------------------------------------------

void* vorn_hlshelf_control_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_hlshelf_control_t*>(object_alloc(vorn_hlshelf_control_class));
    if (!x)
        return nullptr;
    // Comes before anything that can fail: object_free on the error path runs the free method,
    // which must find the panel fields in a defined state.
    controlpanel::ClearPanelFields(x);
    // Defaults go in before the dictionary is applied, so an attribute the box leaves out keeps a
    // valid value.
    x->G0 = Defaults::HLShelfDefaultGain;
    x->Gl = Defaults::HLShelfDefaultGainLow;
    x->Gm = Defaults::HLShelfDefaultGainMed;
    x->Gh = Defaults::HLShelfDefaultGainHigh;
    x->fl = Defaults::HLShelfDefaultFreqLow;
    x->fh = Defaults::HLShelfDefaultFreqHigh;
    x->name = gensym("HLShelf");
    x->windowtitle = gensym("HLShelf");
    try {
        x->component = createHLShelfComponent();
        // A box without @name keeps the default: show it, not the editor's own title.
        x->component->SetTitle(juce::String::fromUTF8(x->name->s_name));
        controlpanel::TakeHostRate(x->component, 0);
        // Made after the editor, and AttachPanel follows only when both exist.
        x->listener = new MaxHLShelfComponentListener(x);
    } catch (std::exception const& e) {
        object_error(Obj(x), "could not create the shelf editor: %s", e.what());
        object_free(x);
        return nullptr;
    }
    controlpanel::AttachPanel(x);
    if (!controlpanel::ApplyBoxDictionary(Obj(x), argc, argv))
        return nullptr;
    // Scheduled after the dictionary, so the editor receives the defaults and the box's own values
    // together.
    ScheduleUpdate(x);
    return x;
}

void vorn_hlshelf_control_free(vorn_hlshelf_control_t* x)
{
    controlpanel::FreePanel(x);
}

// ---- class --------------------------------------------------------------------

constexpr auto F = controlpanel::FloatText;

// One row of the table of numeric attributes. The limits are used twice, for clipping and for the
// displayed properties, and order may be null for an attribute that takes no place of its own in
// the listing.
struct Value {
    char const* name;
    size_t offset;
    float min, max, def;
    char const* label;
    char const* units;
    char const* description;
    char const* order;
};

void AddValueAttribute(t_class* c, Value const& k)
{
    t_symbol* f32 = gensym("float32");
    t_object* a = attr_offset_new(k.name, f32, 0, nullptr, (method)vorn_hlshelf_control_set_attr,
                                  static_cast<long>(k.offset));
    // Clips at both ends before the setter is called, which is why SetAttr stores its numbers
    // without checking the range.
    attr_addfilter_clip(a, k.min, k.max, 1, 1);
    class_addattr(c, a);
    AddProperty(c, k.name, "maxvalue", f32, F(k.max).c_str());
    AddProperty(c, k.name, "minvalue", f32, F(k.min).c_str());
    AddProperty(c, k.name, "default", f32, F(k.def).c_str());
    AddSymbolProperty(c, k.name, "label", k.label);
    AddSymbolProperty(c, k.name, "units", k.units);
    AddSymbolProperty(c, k.name, "description", k.description);
    if (k.order)
        AddProperty(c, k.name, "order", gensym("long"), k.order);
}

}  // namespace

// "list" and "params" share one handler, and so do the four band messages, which are told apart by
// their selector. The numeric attributes come from a table; the "gain" alias copies the first row,
// so that G0 must stay first in it.
VORN_EXT_MAIN
{
    (void)r;
    t_class* c = controlpanel::NewPanelClass("vorn.hlshelf~.control", (method)vorn_hlshelf_control_new,
                                             (method)vorn_hlshelf_control_free, sizeof(vorn_hlshelf_control_t));
    vorn_hlshelf_control_class = c;
    class_addmethod(c, (method)vorn_hlshelf_control_params, "list", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_params, "params", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_gains, "gains", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_freqs, "freqs", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_bang, "bang", 0);
    class_addmethod(c, (method)vorn_hlshelf_control_float, "float", A_FLOAT, 0);
    for (char const* band : {"g0", "gl", "gm", "gh"})
        class_addmethod(c, (method)vorn_hlshelf_control_linear, band, A_GIMME, 0);
    controlpanel::AddWindowMethods<vorn_hlshelf_control_t>(c);
    controlpanel::AddInspectionHooks<vorn_hlshelf_control_t>(c);

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    controlpanel::AddDocumentationAttributes(c, offsetof(vorn_hlshelf_control_t, classdescription),
                                             offsetof(vorn_hlshelf_control_t, externalversion),
                                             "Control interface for vorn.hlshelf~");

    const Value values[] = {
        {"G0", offsetof(vorn_hlshelf_control_t, G0), Defaults::MinHLShelfGlobalGaindB, Defaults::MaxHLShelfGlobalGaindB,
         Defaults::HLShelfDefaultGain, "global gain", "dB", "sets global gain", "1"},
        {"Gl", offsetof(vorn_hlshelf_control_t, Gl), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         Defaults::HLShelfDefaultGainLow, "low gain", "dB", "sets low gain", "2"},
        {"Gm", offsetof(vorn_hlshelf_control_t, Gm), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         Defaults::HLShelfDefaultGainMed, "med gain", "dB", "sets medium gain", "3"},
        {"Gh", offsetof(vorn_hlshelf_control_t, Gh), Defaults::MinHLShelfGaindB, Defaults::MaxHLShelfGaindB,
         Defaults::HLShelfDefaultGainHigh, "high gain", "dB", "sets high gain", "4"},
        {"fl", offsetof(vorn_hlshelf_control_t, fl), Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency,
         Defaults::HLShelfDefaultFreqLow, "low/med crossover frequency", "Hz", "sets low/med crossover frequency", "5"},
        {"fh", offsetof(vorn_hlshelf_control_t, fh), Defaults::MinHLShelfFrequency, Defaults::MaxHLShelfFrequency,
         Defaults::HLShelfDefaultFreqHigh, "med/high crossover frequency", "Hz", "sets med/high crossover frequency",
         "6"},
    };
    for (Value const& v : values)
        AddValueAttribute(c, v);

    t_object* a = attr_offset_new("name", sym, 0, nullptr, (method)vorn_hlshelf_control_set_attr,
                                  offsetof(vorn_hlshelf_control_t, name));
    class_addattr(c, a);
    AddProperty(c, "name", "default", sym, "HLShelf");
    AddSymbolProperty(c, "name", "label", "name");
    AddProperty(c, "name", "order", lng, "7");

    a = attr_offset_new("windowtitle", sym, 0, nullptr, (method)vorn_hlshelf_control_set_attr,
                        offsetof(vorn_hlshelf_control_t, windowtitle));
    class_addattr(c, a);
    AddProperty(c, "windowtitle", "default", sym, "HLShelf");
    AddSymbolProperty(c, "windowtitle", "label", "window title");
    AddProperty(c, "windowtitle", "dontreset", lng, "1");
    AddProperty(c, "windowtitle", "order", lng, "8");

    // "gain": the same field and properties as "G0", under another name.
    Value alias = values[0];
    alias.name = "gain";
    alias.order = nullptr;
    AddValueAttribute(c, alias);
    AddSymbolProperty(c, "gain", "alias", "G0");

    controlpanel::RegisterPanelClass(c);
}
