// vorn.hlshelf~.control: the shelf editor in a window of its own. The six
// shelf values are the object's state; every report of the editor's curve
// sends them out as "params" and six floats, the form vorn.hlshelf~ takes.
// The record and the editor are main-thread state: messages and attribute
// changes that arrive on another thread are handed to the main thread whole.
#include "HLShelfComponent.h"
#include "controlpanel/ControlPanelToolkit.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMax.h"
#include "maxintegration/TarnoMaxShelf.h"
#include "maxintegration/TarnoMaxWindows.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace {

using Defaults = Vorn::VornDefaultParameters;

class MaxHLShelfComponentListener;

struct vorn_hlshelf_control_t {
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* outlet;
    float G0, Gl, Gm, Gh;
    float fl, fh;
    t_symbol* name;
    t_symbol* windowtitle;
    HLShelfComponent* component;
    MaxHLShelfComponentListener* listener;
    tarnomax::WindowRoot window;
};

t_class* vorn_hlshelf_control_class = nullptr;

t_object* Obj(vorn_hlshelf_control_t* x) { return &x->header; }

void NotifyBox(vorn_hlshelf_control_t* x)
{
    object_notify(x->box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

class MaxHLShelfComponentListener : public juce::Component, public HLShelfFrequencyResponseComponentListener {
public:
    explicit MaxHLShelfComponentListener(vorn_hlshelf_control_t* x_) : x(x_) {}
    ~MaxHLShelfComponentListener() override {}

    void hlshelfStateChanged(HLShelfFrequencyResponseComponent* curve) override
    {
        if (!curve)
            return;
        Vorn::HLShelfParameters p;
        curve->GetParameters(p);
        x->G0 = p.gain;
        x->Gl = p.gainLow;
        x->Gm = p.gainMed;
        x->Gh = p.gainHigh;
        x->fl = p.freqLow;
        x->fh = p.freqHigh;
        t_atom av[6];
        const float values[6] = {x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh};
        for (int i = 0; i < 6; ++i)
            atom_setfloat(av + i, static_cast<double>(values[i]));
        outlet_anything(x->outlet, _vorn_common_symbols->s_params, 6, av);
        NotifyBox(x);
    }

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
    const Vorn::HLShelfParameters p(x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh);
    x->component->SetParameters(p, true, true);
    controlpanel::DispatchToolkitMessages();
}

void ScheduleUpdate(vorn_hlshelf_control_t* x)
{
    defer_medium(x, (method)update_hlshelf_control_deferred, nullptr, 0, nullptr);
}

// Runs a handler on the main thread: at once there, else queued with its atoms.
typedef void (*t_handler)(vorn_hlshelf_control_t*, t_symbol*, long, t_atom*);

template <t_handler handler>
void on_main_deferred(vorn_hlshelf_control_t* x, t_symbol* s, short argc, t_atom* argv)
{
    handler(x, s, argc, argv);
}

template <t_handler handler>
void OnMain(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    if (systhread_ismainthread())
        handler(x, s, argc, argv);
    else
        defer_medium(x, (method)on_main_deferred<handler>, s, static_cast<short>(argc), argv);
}

bool IsNumber(t_atom const* a)
{
    return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT;
}

void params_main(vorn_hlshelf_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    Vorn::HLShelfParameters p(x->G0, x->Gl, x->Gm, x->Gh, x->fl, x->fh);
    if (argc < 1 || !argv || !atoms2hlshelf(p, static_cast<int>(argc), argv)) {
        tarnomax::post_error_message(Obj(x), argc > 0 ? static_cast<unsigned long>(argc) : 0, argv, "invalid params");
        return;
    }
    x->G0 = p.gain;
    x->Gl = p.gainLow;
    x->Gm = p.gainMed;
    x->Gh = p.gainHigh;
    x->fl = p.freqLow;
    x->fh = p.freqHigh;
    ScheduleUpdate(x);
}

void gains_main(vorn_hlshelf_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 4 || !argv || !IsNumber(argv) || !IsNumber(argv + 1) || !IsNumber(argv + 2) || !IsNumber(argv + 3)) {
        tarnomax::post_error_message(Obj(x), argc > 0 ? static_cast<unsigned long>(argc) : 0, argv,
                                     "invalid gains message");
        return;
    }
    auto gain = [&](int i) {
        return std::clamp(static_cast<float>(atom_getfloat(argv + i)), Defaults::MinHLShelfGaindB,
                          Defaults::MaxHLShelfGaindB);
    };
    x->G0 = std::clamp(static_cast<float>(atom_getfloat(argv)), Defaults::MinHLShelfGlobalGaindB,
                       Defaults::MaxHLShelfGlobalGaindB);
    x->Gl = gain(1);
    x->Gm = gain(2);
    x->Gh = gain(3);
    ScheduleUpdate(x);
}

void freqs_main(vorn_hlshelf_control_t* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc < 2 || !argv || !IsNumber(argv) || !IsNumber(argv + 1)) {
        tarnomax::post_error_message(Obj(x), argc > 0 ? static_cast<unsigned long>(argc) : 0, argv,
                                     "invalid freqs message");
        return;
    }
    auto freq = [&](int i) {
        return std::clamp(static_cast<float>(atom_getfloat(argv + i)), Defaults::MinHLShelfFrequency,
                          Defaults::MaxHLShelfFrequency);
    };
    x->fl = freq(0);
    x->fh = freq(1);
    ScheduleUpdate(x);
}

// "g0", "gl", "gm", "gh": a linear power factor, set as 10 log10 dB.
void linear_main(vorn_hlshelf_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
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
    for (Band const& b : bands)
        if (s == b.message)
            band = &b;
    const double value = argc > 0 && argv && IsNumber(argv) ? atom_getfloat(argv) : 0.0;
    if (!(value > 0.0)) {
        object_error(Obj(x), "%s", band->error);
        return;
    }
    const float dB = std::clamp(static_cast<float>(10.0 * std::log10(value)), band->min, band->max);
    object_attr_setfloat(x, band->attribute, dB);
}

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
void vorn_hlshelf_control_float(vorn_hlshelf_control_t* x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    OnMain<linear_main>(x, _vorn_common_symbols->s_g0, 1, &a);
}

void vorn_hlshelf_control_bang(vorn_hlshelf_control_t* x)
{
    ScheduleUpdate(x);
}

void vorn_hlshelf_control_open(vorn_hlshelf_control_t* x)
{
    tarnomax::OpenWindowWithJuceComponent(Obj(x), &x->window, x->component, x->windowtitle);
}

void vorn_hlshelf_control_wclose(vorn_hlshelf_control_t* x)
{
    tarnomax::CloseWindowWithJuceComponent(Obj(x), &x->window, x->component);
}

void vorn_hlshelf_control_assist(vorn_hlshelf_control_t*, void*, long kind, long index, char* text)
{
    if (kind == ASSIST_INLET)
        std::snprintf(text, 256, "inlet");
    else if (kind == ASSIST_OUTLET && index == 0)
        std::snprintf(text, 256, "outlet");
    else if (kind == ASSIST_OUTLET && index == 1)
        std::snprintf(text, 256, "dumpout");
}

// Inspection hooks (see ControlPanelToolkit.h).
void* vorn_hlshelf_control_windowstate(vorn_hlshelf_control_t* x)
{
    const long state = controlpanel::WindowState(x->window != nullptr, tarnomax::IsWindowVisible(&x->window));
    return reinterpret_cast<void*>(state);
}

void* vorn_hlshelf_control_snapshot(vorn_hlshelf_control_t* x, uint32_t* pixels, long capacity, long* w, long* h)
{
    controlpanel::DispatchToolkitMessages();
    return reinterpret_cast<void*>(controlpanel::Snapshot(x->component, pixels, capacity, w, h) ? 1L : 0L);
}

void vorn_hlshelf_control_keypress(vorn_hlshelf_control_t* x, long code, long modifiers)
{
    controlpanel::PressKey(x->component, code, modifiers);
}

void* vorn_hlshelf_control_mouse(vorn_hlshelf_control_t* x, long kind, double px, double py, long modifiers)
{
    const bool taken = tarnomax::SendMouseToWindow(x->window, static_cast<int>(kind), static_cast<float>(px),
                                                   static_cast<float>(py), static_cast<int>(modifiers));
    controlpanel::DispatchToolkitMessages();
    return reinterpret_cast<void*>(taken ? 1L : 0L);
}

// ---- attributes -------------------------------------------------------------

void retitle_deferred(vorn_hlshelf_control_t* x, t_symbol*, short, t_atom*)
{
    tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
}

void name_deferred(vorn_hlshelf_control_t* x, t_symbol*, short, t_atom*)
{
    if (x->component && x->name)
        x->component->SetTitle(juce::String::fromUTF8(x->name->s_name));
}

t_max_err SetAttr(vorn_hlshelf_control_t* x, t_symbol* name, long argc, t_atom* argv)
{
    const float value = IsNumber(argv) ? static_cast<float>(atom_getfloat(argv)) : 0.0f;
    t_vorn_common_symbols_table const& v = *_vorn_common_symbols;
    t_tarnomax_common_symbols_table const& t = *_tarnomax_common_symbols;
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
        if (atom_gettype(argv) != A_SYM || !atom_getsym(argv)) {
            object_error(Obj(x), "invalid name parameters");
            return MAX_ERR_GENERIC;
        }
        x->name = atom_getsym(argv);
        defer_medium(x, (method)name_deferred, nullptr, 0, nullptr);
        return MAX_ERR_NONE;
    } else if (name == t.s_windowtitle) {
        if (atom_gettype(argv) != A_SYM || !atom_getsym(argv)) {
            object_error(Obj(x), "invalid windowtitle parameters");
            return MAX_ERR_GENERIC;
        }
        x->windowtitle = atom_getsym(argv);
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

void set_attr_deferred(vorn_hlshelf_control_t* x, t_symbol* name, short argc, t_atom* argv)
{
    if (argc > 0 && argv)
        SetAttr(x, name, argc, argv);
}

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
    x->box = gensym("#B")->s_thing;
    x->window = nullptr;
    x->listener = nullptr;
    x->outlet = nullptr;
    x->component = nullptr;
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
        x->listener = new MaxHLShelfComponentListener(x);
    } catch (std::exception const& e) {
        object_error(Obj(x), "could not create the shelf editor: %s", e.what());
        object_free(x);
        return nullptr;
    }
    x->component->addListener(x->listener);
    tarnomax::DestroyUIWindow(&x->window);
    x->outlet = outlet_new(x, nullptr);
    void* dumpout = outlet_new(x, nullptr);
    object_obex_store(x, _common_symbols->s_dumpout, static_cast<t_object*>(dumpout));
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) {
        object_error(Obj(x), "couldnt process dictionnary");
        object_free(x);
        return nullptr;
    }
    attr_dictionary_process(x, d);
    ScheduleUpdate(x);
    return x;
}

void vorn_hlshelf_control_free(vorn_hlshelf_control_t* x)
{
    // Hiding detaches the editor from its window before the editor goes; the window
    // layer keeps the window record.
    tarnomax::DestroyUIWindow(&x->window);
    if (x->component) {
        if (x->listener)
            x->component->removeListener(x->listener);
        delete x->listener;
        x->listener = nullptr;
        delete x->component;
        x->component = nullptr;
        controlpanel::DispatchToolkitMessages();
    }
}

// ---- class --------------------------------------------------------------------

void AddSymbolProperty(char const* attr, char const* prop, char const* text)
{
    class_attr_addattr_format(vorn_hlshelf_control_class, attr, prop, gensym("symbol"), 0, "s", gensym(text));
}

void AddProperty(char const* attr, char const* prop, t_symbol* type, char const* text)
{
    class_attr_addattr_parse(vorn_hlshelf_control_class, attr, prop, type, 0, text);
}

std::string F(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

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
    attr_addfilter_clip(a, k.min, k.max, 1, 1);
    class_addattr(c, a);
    AddProperty(k.name, "maxvalue", f32, F(k.max).c_str());
    AddProperty(k.name, "minvalue", f32, F(k.min).c_str());
    AddProperty(k.name, "default", f32, F(k.def).c_str());
    AddSymbolProperty(k.name, "label", k.label);
    AddSymbolProperty(k.name, "units", k.units);
    AddSymbolProperty(k.name, "description", k.description);
    if (k.order)
        AddProperty(k.name, "order", gensym("long"), k.order);
}

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    controlpanel::InitialiseToolkitOnce();

    t_class* c = class_new("vorn.hlshelf~.control", (method)vorn_hlshelf_control_new,
                           (method)vorn_hlshelf_control_free, sizeof(vorn_hlshelf_control_t), nullptr, A_GIMME, 0);
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
    vorn_hlshelf_control_class = c;

    tarnomax::class_addstandardmessages(c, false, true);
    class_addmethod(c, (method)vorn_hlshelf_control_params, "list", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_params, "params", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_gains, "gains", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_freqs, "freqs", A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_bang, "bang", 0);
    class_addmethod(c, (method)vorn_hlshelf_control_float, "float", A_FLOAT, 0);
    for (char const* band : {"g0", "gl", "gm", "gh"})
        class_addmethod(c, (method)vorn_hlshelf_control_linear, band, A_GIMME, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_open, "open", 0);
    class_addmethod(c, (method)vorn_hlshelf_control_wclose, "wclose", 0);
    class_addmethod(c, (method)vorn_hlshelf_control_open, "dblclick", 0);
    class_addmethod(c, (method)vorn_hlshelf_control_windowstate, "windowstate", A_CANT, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_snapshot, "snapshot", A_CANT, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_keypress, "keypress", A_CANT, 0);
    class_addmethod(c, (method)vorn_hlshelf_control_mouse, "mouse", A_CANT, 0);

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    const long opaque = ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER;
    class_addattr(c, attr_offset_new("classdescription", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_hlshelf_control_t, classdescription)));
    AddSymbolProperty("classdescription", "label", "Control interface for vorn.hlshelf~");
    AddProperty("classdescription", "invisible", lng, "1");
    AddSymbolProperty("classdescription", "category", "documentation");
    class_addattr(c, attr_offset_new("externalversion", sym, opaque, nullptr, nullptr,
                                     offsetof(vorn_hlshelf_control_t, externalversion)));
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d (Build %s)", 4, 2, 6, "Nov 15 2010");
    AddSymbolProperty("externalversion", "label", version);
    AddProperty("externalversion", "invisible", lng, "1");
    AddSymbolProperty("externalversion", "category", "documentation");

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
    AddProperty("name", "default", sym, "HLShelf");
    AddSymbolProperty("name", "label", "name");
    AddProperty("name", "order", lng, "7");

    a = attr_offset_new("windowtitle", sym, 0, nullptr, (method)vorn_hlshelf_control_set_attr,
                        offsetof(vorn_hlshelf_control_t, windowtitle));
    class_addattr(c, a);
    AddProperty("windowtitle", "default", sym, "HLShelf");
    AddSymbolProperty("windowtitle", "label", "window title");
    AddProperty("windowtitle", "dontreset", lng, "1");
    AddProperty("windowtitle", "order", lng, "8");

    // "gain": the same field and properties as "G0", under another name.
    Value alias = values[0];
    alias.name = "gain";
    alias.order = nullptr;
    AddValueAttribute(c, alias);
    AddSymbolProperty("gain", "alias", "G0");

    class_dspinit(c);
    class_register(gensym("box"), c);
}
