// vorn.eq~.control: the equaliser panel in a window of its own. Every edit of
// the panel leaves the left outlet as the "channel" message vorn.eq~ takes;
// the four stage arrays mirror the panel's last reported values. Messages and
// array attributes reach the panel only on the main thread.
#include "EqualizerComponent.h"
#include "controlpanel/PanelObject.h"
#include "filters/VornEqualizer.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace {

// The four stage arrays have this fixed length, whatever the counts are. The limit applies to
// channels times cascades, not to either count alone: 64 x 8 = 512 just fits, while 64 x 12 = 768
// is too many although both counts are within their own limits.
constexpr long kMaxStages = 512;
constexpr long kMaxChannels = 64;
constexpr long kMaxCascades = 12;

// An unknown name makes the stage Null: a typo would switch it off without a word.
void WarnUnknownType(t_object* o, const t_atom* a)
{
    // A number atom has no symbol, so text stays empty for it and the atom's type picks the
    // wording below. That way the warning quotes what the user typed, such as 2, and not an empty
    // name.
    t_symbol* name = atom_gettype(a) == A_SYM ? atom_getsym(a) : nullptr;
    const char* text = name && name->s_name ? name->s_name : "";
    if (Vorn::BiquadFrequencyResponse::IsFilterTypeName(text)) return;
    if (atom_gettype(a) == A_LONG)
        object_warn(o, "unknown filter type %ld: the Null type is used", static_cast<long>(atom_getlong(a)));
    else if (atom_gettype(a) == A_FLOAT)
        object_warn(o, "unknown filter type %g: the Null type is used", atom_getfloat(a));
    else
        object_warn(o, "unknown filter type %s: the Null type is used", text);
}

// The stage editors list no double-shelving type, so they could neither show
// nor send it: said, and the stage keeps its type.
bool RefuseDoubleShelving(t_object* o, Vorn::BiquadFilterType type)
{
    // True tells the caller to leave the stage alone. It has to be asked before SetFilterType,
    // because the warning promises that nothing changed.
    if (type != Vorn::BiquadDoubleShelving) return false;
    object_warn(o, "filter type %s is not offered by the panel: the stage keeps its type",
                Vorn::BiquadFrequencyResponse::GetFilterTypeName(type));
    return true;
}

class MaxEqualizerComponentListener;

// The host handles this struct through a plain t_object pointer, so the header must stay the first
// member. The attributes are registered with offsetof on these fields, so a field may move but its
// type has to keep matching its attribute.
struct vorn_eq_control_t {
    t_object header;
    t_object* box;
    t_symbol* classdescription;
    t_symbol* externalversion;
    void* outlet;
    // Entries lie channel by channel, at channel * numcascades + stage with both counted from
    // zero. With 3 cascades, "channel 2 cascade 3" is entry 1 * 3 + 2 = 5. The listener,
    // UpdateArray and the attribute lists share this layout.
    float freq[kMaxStages];
    float Q[kMaxStages];
    float gain[kMaxStages];
    t_symbol* type[kMaxStages];
    t_int32 numchannels;
    t_int32 numcascades;
    long size;  // count field of the four arrays (the host reads it as a C long)
    t_symbol* windowtitle;
    // Null until the constructor has made the panel. SetCount takes a null here as leave to change
    // the counts, and the deferred workers return without doing anything.
    EqualizerComponent* component;
    MaxEqualizerComponentListener* listener;
    tarnomax::WindowRoot window;
};

// Set once when the class is registered and read by the constructor, which needs it to allocate an
// object.
t_class* vorn_eq_control_class = nullptr;

using controlpanel::NotifyBox;
using controlpanel::Obj;
using controlpanel::AddProperty;
using controlpanel::AddSymbolProperty;

// gensym returns the same pointer for the same name, so the result can be stored in the type array
// and sent as it is, with nothing to free.
t_symbol* TypeSymbol(Vorn::BiquadFilterType type)
{
    return gensym(Vorn::BiquadFrequencyResponse::GetFilterTypeName(type));
}

// The way back from the panel to the patch: a report is first copied into the stage arrays, then
// sent from there, and last the box is told. The setters used by the workers end here too, so a
// patch message and a mouse edit are recorded and sent by the same code.
class MaxEqualizerComponentListener : public juce::Component, public EqualizerComponentListener {
public:
    explicit MaxEqualizerComponentListener(vorn_eq_control_t* x_) : x(x_) {}
    ~MaxEqualizerComponentListener() override {}

    // Report of a whole stage. All four values are stored before the first message goes out, so a
    // patch that reads the attributes in answer to the freq message already finds the new Q, gain
    // and type.
    void EqualizerComponentChanged(unsigned int stage, unsigned int channel) override
    {
        BiquadComponentParameter p;
        x->component->GetParameters(stage, channel, p);
        const long i = static_cast<long>(channel) * x->numcascades + static_cast<long>(stage);
        // Keeps the writes inside the arrays. The constructor refuses more than kMaxStages stages,
        // so a valid stage and channel stay below the limit.
        if (i >= kMaxStages)
            return;
        x->freq[i] = p.freq;
        x->Q[i] = p.Q;
        x->gain[i] = p.dBGain;
        x->type[i] = TypeSymbol(p.filterType);
        for (int k = 0; k < 4; ++k)
            Send(stage, channel, static_cast<BiquadComponentParameterIndex>(k), i);
        NotifyBox(x);
    }

    // Report of a single value: only that entry is refreshed and sent. For an index outside the
    // four, the error is posted and Send then returns without output.
    void EqualizerComponentChanged(unsigned int stage, unsigned int channel,
                                   BiquadComponentParameterIndex index) override
    {
        const long i = static_cast<long>(channel) * x->numcascades + static_cast<long>(stage);
        if (i < kMaxStages) {
            switch (index) {
                // The getters take the stage first and the channel second, the setters used by the
                // workers the channel first. Both are unsigned, so the compiler does not notice a
                // swap.
                case FreqIndex: x->freq[i] = x->component->GetFreq(stage, channel); break;
                case QIndex: x->Q[i] = x->component->GetQ(stage, channel); break;
                case dBGainIndex: x->gain[i] = x->component->GetdBGain(stage, channel); break;
                case FilterTypeIndex: x->type[i] = TypeSymbol(x->component->GetFilterType(stage, channel)); break;
                default: object_error(Obj(x), "EqualizerComponentChanged : unknown parameter"); break;
            }
            Send(stage, channel, index, i);
        }
        NotifyBox(x);
    }

    // Closing goes through the object's own wclose method, so a close asked for by the panel takes
    // the same path as the wclose message from a patch.
    void EqualizerWClose() override { object_method(x, gensym("wclose")); }

private:
    // Sends one value as it stands in the arrays, without asking the panel, so the caller must
    // have stored it at i beforehand. The patch counts from one: stage 2 of channel 1 here leaves
    // as "channel 2 cascade 3".
    void Send(unsigned int stage, unsigned int channel, BiquadComponentParameterIndex index, long i)
    {
        const long c = static_cast<long>(channel) + 1, k = static_cast<long>(stage) + 1;
        t_symbol* cascade = _vorn_common_symbols->s_cascade;
        t_symbol* sel = _tarnomax_common_symbols->s_channel;
        t_symbol* key = nullptr;
        double value = 0.0;
        switch (index) {
            case FreqIndex: key = _tarnomax_common_symbols->s_freq; value = x->freq[i]; break;
            case QIndex: key = _vorn_common_symbols->s_Q; value = x->Q[i]; break;
            case dBGainIndex: key = _tarnomax_common_symbols->s_gain; value = x->gain[i]; break;
            case FilterTypeIndex:
                // The type is a word, so it needs a format of its own ending in s instead of f.
                // The 5 counts the atoms after the selector: channel, the word cascade, stage, key
                // and value.
                tarnomax::outlet_anything_formatted(x->outlet, sel, "isiss", 5, c, cascade, k,
                                                    _tarnomax_common_symbols->s_type, x->type[i]);
                return;
            default: return;
        }
        tarnomax::outlet_anything_formatted(x->outlet, sel, "isisf", 5, c, cascade, k, key, value);
    }

    vorn_eq_control_t* x;
};

// ---- main-thread workers --------------------------------------------------

enum class StageArray { freq, gain, Q, type };

// Hands a complete list to the panel, one stage at a time. The stage arrays are not written here:
// the panel may adjust a value, and its report to the listener brings back the one it really
// holds.
void UpdateArray(vorn_eq_control_t* x, StageArray which, short argc, t_atom* argv)
{
    if (!x->component)
        return;
    // Indexed by the enum value, so the texts must stay in the order of StageArray: freq, gain, Q,
    // type.
    static char const* const names[] = {"invalid freq parameters", "invalid gain parameters", "invalid Q parameters",
                                        "invalid type parameters"};
    // A short list is refused as a whole before the first stage is touched, so none is left half
    // applied. Surplus values are ignored: with 2 channels and 2 cascades, three values are an
    // error and of five the first four are used.
    if (argc < x->size || !argv) {
        object_error(Obj(x), "%s", names[static_cast<int>(which)]);
        return;
    }
    for (t_int32 c = 0; c < x->numchannels; ++c) {
        for (t_int32 k = 0; k < x->numcascades; ++k) {
            t_atom* a = argv + c * x->numcascades + k;
            const unsigned uc = static_cast<unsigned>(c), uk = static_cast<unsigned>(k);
            switch (which) {
                case StageArray::freq: x->component->SetFreq(uc, uk, static_cast<float>(atom_getfloat(a)), true); break;
                case StageArray::gain: x->component->SetdBGain(uc, uk, static_cast<float>(atom_getfloat(a)), true); break;
                case StageArray::Q: x->component->SetQ(uc, uk, static_cast<float>(atom_getfloat(a)), true); break;
                case StageArray::type: {
                    char const* name = atom_gettype(a) == A_SYM && atom_getsym(a) ? atom_getsym(a)->s_name : "";
                    WarnUnknownType(Obj(x), a);
                    const Vorn::BiquadFilterType t = Vorn::BiquadFrequencyResponse::GetFilterType(name);
                    // Only the refused stage is skipped. The loop goes on, so the other types in
                    // the same list still take effect.
                    if (!RefuseDoubleShelving(Obj(x), t))
                        x->component->SetFilterType(uc, uk, t, true);
                    break;
                }
            }
        }
    }
    controlpanel::DispatchToolkitMessages();
}

// The deferred call has no room for an extra argument, so the array is chosen at compile time.
// Each instance has the plain signature that defer_medium calls.
template <StageArray which>
void update_array_deferred(vorn_eq_control_t* x, t_symbol*, short argc, t_atom* argv)
{
    UpdateArray(x, which, argc, argv);
}

// Worker for "channel c cascade k key value". The checks run from channel index over message shape
// and stage index to the value and the key, and each refusal returns before a setter is called, so
// a bad message leaves the panel as it was.
void vorn_eq_control_channel_deferred(vorn_eq_control_t* x, t_symbol*, short argc, t_atom* argv)
{
    if (!x->component)
        return;
    t_object* o = Obj(x);
    const unsigned long n = argc > 0 ? static_cast<unsigned long>(argc) : 0;
    if (argc < 1 || !argv) {
        tarnomax::post_error_message(o, n, argv, "unknown channel message");
        return;
    }
    const long channel = static_cast<long>(atom_getlong(argv));
    // The test is made on the signed number, before the cast to unsigned further down. Channel 0
    // becomes -1 and is refused here; cast first, it would turn into a huge index.
    if (channel - 1 < 0 || channel - 1 >= x->numchannels) {
        object_error(o, "invalid channel index %ld", channel);
        return;
    }
    // The count is compared first, so the atoms after it are read only when all five are there.
    // Symbols are unique per name, which makes the pointer comparison enough. As the channel index
    // was checked earlier, a message wrong in both ways reports the index.
    if (argc != 5 || atom_getsym(argv + 1) != _vorn_common_symbols->s_cascade) {
        tarnomax::post_error_message(o, n, argv, "unknown channel message");
        return;
    }
    const long stage = static_cast<long>(atom_getlong(argv + 2));
    if (stage - 1 < 0 || stage - 1 >= x->numcascades) {
        object_error(o, "invalid cascade index %ld", stage);
        return;
    }
    const unsigned c = static_cast<unsigned>(channel - 1), k = static_cast<unsigned>(stage - 1);
    t_symbol* key = atom_getsym(argv + 3);
    const float value = static_cast<float>(atom_getfloat(argv + 4));
    // A word (read as 0) or not a number in place of a value would move the stage.
    const bool number = (atom_gettype(argv + 4) == A_LONG || atom_gettype(argv + 4) == A_FLOAT) && !std::isnan(value);
    // The type key is let through because its value is meant to be a word. A number given as a
    // type is dealt with by the unknown type warning instead.
    if (!number && key != _tarnomax_common_symbols->s_type) {
        tarnomax::post_error_message(o, n, argv, "unknown channel message");
        return;
    }
    if (key == _tarnomax_common_symbols->s_freq) {
        // The true passed to the setters is what the workers use throughout. The answer in the
        // left outlet shows what the panel made of the value: a frequency of 30 comes back as 50,
        // and a value it already holds brings no message.
        x->component->SetFreq(c, k, value, true);
    } else if (key == _tarnomax_common_symbols->s_gain) {
        x->component->SetdBGain(c, k, value, true);
    } else if (key == _vorn_common_symbols->s_Q) {
        x->component->SetQ(c, k, value, true);
    } else if (key == _tarnomax_common_symbols->s_type) {
        t_symbol* name = atom_gettype(argv + 4) == A_SYM ? atom_getsym(argv + 4) : nullptr;
        WarnUnknownType(Obj(x), argv + 4);
        const Vorn::BiquadFilterType t = Vorn::BiquadFrequencyResponse::GetFilterType(name ? name->s_name : "");
        // Leaves before NotifyBox, since the stage has not changed.
        if (RefuseDoubleShelving(o, t))
            return;
        x->component->SetFilterType(c, k, t, true);
    } else {
        tarnomax::post_error_message(o, n, argv, "unknown channel message");
        return;
    }
    NotifyBox(x);
    controlpanel::DispatchToolkitMessages();
}

// The message may come from the scheduler thread, so nothing is checked here: the worker compares
// the indices with the counts on the main thread, next to the panel it changes.
void vorn_eq_control_channel(vorn_eq_control_t* x, t_symbol* s, long argc, t_atom* argv)
{
    defer_medium(x, (method)vorn_eq_control_channel_deferred, s, static_cast<short>(argc), argv);
}

// ForceUpdate makes the panel report all its stages, and the listener turns that into messages.
// With 2 channels and 2 cascades a bang gives 16 of them, in the order freq, Q, gain, type for
// each stage.
void bang_deferred(vorn_eq_control_t* x, t_symbol*, short, t_atom*)
{
    if (x->component)
        x->component->ForceUpdate();
}

// The panel's copy and the record arrays are main-thread state, so a bang
// from the scheduler is handed over rather than read there.
void vorn_eq_control_bang(vorn_eq_control_t* x)
{
    defer_medium(x, (method)bang_deferred, nullptr, 0, nullptr);
}

// The title is read by the window work on the main thread, so it is stored there.
void windowtitle_deferred(vorn_eq_control_t* x, t_symbol*, short argc, t_atom* argv)
{
    if (argc < 1 || !argv)
        return;
    // The setter has already refused anything but a symbol, so the atom can be taken without
    // another check.
    x->windowtitle = atom_getsym(argv);
    tarnomax::SetNativeRootWindowTitle(&x->window, x->windowtitle);
}

// ---- attributes -------------------------------------------------------------

// The counts size the panel, so they are taken only before it is made.
void SetCount(vorn_eq_control_t* x, t_int32& count, t_atom* argv, char const* refusal)
{
    const t_int32 v = static_cast<t_int32>(atom_getlong(argv));
    if (!x->component) {
        count = v;
        x->size = static_cast<long>(x->numchannels) * x->numcascades;
    } else if (v != count) {
        object_error(Obj(x), "%s", refusal);
    }
}

// One setter serves all the attributes registered with it and tells them apart by name. Only the
// counts are stored directly; list values go through the panel and reach their fields by way of
// the listener, and the title is stored by its worker.
t_max_err vorn_eq_control_set_attr(vorn_eq_control_t* x, t_object* attr, long argc, t_atom* argv)
{
    if (argc == 0 || !argv)
        return MAX_ERR_NONE;
    t_object* o = Obj(x);
    t_symbol* name = attr_getname(attr);
    if (name == _tarnomax_common_symbols->s_numchannels) {
        SetCount(x, x->numchannels, argv, "could not dynamically change number of channels");
    } else if (name == _vorn_common_symbols->s_numcascades) {
        SetCount(x, x->numcascades, argv, "could not dynamically change number of cascades");
    } else if (name == _tarnomax_common_symbols->s_freq) {
        defer_medium(x, (method)update_array_deferred<StageArray::freq>, name, static_cast<short>(argc), argv);
    } else if (name == _tarnomax_common_symbols->s_gain) {
        defer_medium(x, (method)update_array_deferred<StageArray::gain>, name, static_cast<short>(argc), argv);
    } else if (name == _vorn_common_symbols->s_Q) {
        defer_medium(x, (method)update_array_deferred<StageArray::Q>, name, static_cast<short>(argc), argv);
    } else if (name == _tarnomax_common_symbols->s_type) {
        defer_medium(x, (method)update_array_deferred<StageArray::type>, name, static_cast<short>(argc), argv);
    } else if (name == _tarnomax_common_symbols->s_windowtitle) {
        // Checked here and not in the worker, because only the setter can still return an error to
        // the host.
        if (!controlpanel::SymbolValue(o, argv, "invalid windowtitle parameters"))
            return MAX_ERR_GENERIC;
        defer_medium(x, (method)windowtitle_deferred, name, 1, argv);
    } else {
        object_error(o, "unknown attribute %s", name ? name->s_name : "");
        return MAX_ERR_GENERIC;
    }
    NotifyBox(x);
    return MAX_ERR_NONE;
}

// ---- life cycle ---------------------------------------------------------------

void vorn_eq_control_free(vorn_eq_control_t* x);

// The order matters: defaults first, then the attributes typed in the box, which may replace them,
// then the stage limit, and only then the panel, whose size is fixed by the counts.
void* vorn_eq_control_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<vorn_eq_control_t*>(object_alloc(vorn_eq_control_class));
    if (!x)
        return nullptr;
    controlpanel::ClearPanelFields(x);
    x->size = 0;
    x->numchannels = 1;
    x->numcascades = 1;
    x->windowtitle = gensym("VornEQ");
    if (!controlpanel::ApplyBoxDictionary(Obj(x), argc, argv))
        return nullptr;
    // SetCount runs only if a count is set, and size was zeroed above. Computing it again gives 1
    // for a box without attributes, which then reads as one stage instead of none.
    x->size = static_cast<long>(x->numchannels) * x->numcascades;
    if (x->size > kMaxStages) {
        object_error(Obj(x), "number of channels x number of cascades must not exceed %ld (here %ld)", kMaxStages,
                     x->size);
        object_free(x);
        return nullptr;
    }
    // The host calls this function through a C interface, which an exception must not cross. The
    // panel is stored in the object before the listener is made, so if the second step throws,
    // object_free still finds the first.
    try {
        x->component = createEqualizerComponent(static_cast<unsigned>(x->numchannels),
                                                static_cast<unsigned>(x->numcascades));
        x->listener = new MaxEqualizerComponentListener(x);
    } catch (std::exception const& e) {
        object_error(Obj(x), "could not create the equalizer panel: %s", e.what());
        object_free(x);
        return nullptr;
    }
    controlpanel::AttachPanel(x);
    x->component->ResetToDefaults();
    controlpanel::TakeHostRate(x->component, 0);
    controlpanel::DispatchToolkitMessages();
    return x;
}

// Also reached through object_free when the constructor gives up, so the panel, the listener or
// both may not have been made yet.
void vorn_eq_control_free(vorn_eq_control_t* x)
{
    controlpanel::FreePanel(x);
}

// ---- class --------------------------------------------------------------------

std::string Repeated(std::string const& value, long count)
{
    // Property values are given to the host as text. Three times "1000" becomes "1000 1000 1000",
    // without a trailing space, and a count of zero gives an empty text.
    std::string text;
    for (long i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += value;
    }
    return text;
}

constexpr auto F = controlpanel::FloatText;

}  // namespace

VORN_EXT_MAIN
{
    (void)r;
    t_class* c = controlpanel::NewPanelClass("vorn.eq~.control", (method)vorn_eq_control_new,
                                             (method)vorn_eq_control_free, sizeof(vorn_eq_control_t));
    vorn_eq_control_class = c;
    class_addmethod(c, (method)vorn_eq_control_bang, "bang", 0);
    controlpanel::AddWindowMethods<vorn_eq_control_t>(c);
    class_addmethod(c, (method)vorn_eq_control_channel, "channel", A_GIMME, 0);
    controlpanel::AddInspectionHooks<vorn_eq_control_t>(c);

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    t_symbol* f32 = gensym("float32");
    controlpanel::AddDocumentationAttributes(c, offsetof(vorn_eq_control_t, classdescription),
                                             offsetof(vorn_eq_control_t, externalversion),
                                             "Control interface for vorn.eq~");

    struct Count {
        char const* name;
        size_t offset;
        long max;
        char const* label;
        char const* order;
    };
    const Count counts[] = {
        {"numchannels", offsetof(vorn_eq_control_t, numchannels), kMaxChannels, "number of channels", "1"},
        {"numcascades", offsetof(vorn_eq_control_t, numcascades), kMaxCascades, "number of cascades", "2"},
    };
    for (Count const& k : counts) {
        // No getter is given, so the host reads the field at this offset by itself. Writing goes
        // through the common setter, which is where a change after the panel was made is refused.
        t_object* a = attr_offset_new(k.name, lng, 0, nullptr, (method)vorn_eq_control_set_attr,
                                      static_cast<long>(k.offset));
        // This holds each count between 1 and its own maximum, but cannot see the other one. Their
        // product is checked in the constructor.
        attr_addfilter_clip(a, 1, static_cast<double>(k.max), 1, 1);
        class_addattr(c, a);
        AddProperty(c, k.name, "minvalue", lng, F(1).c_str());
        AddProperty(c, k.name, "maxvalue", lng, F(static_cast<double>(k.max)).c_str());
        AddProperty(c, k.name, "default", lng, "1");
        AddProperty(c, k.name, "dontreset", lng, "1");
        AddSymbolProperty(c, k.name, "label", k.label);
        AddProperty(c, k.name, "order", lng, k.order);
    }

    struct Array {
        char const* name;
        size_t offset;
        double min, max, def;
        char const* label;
        char const* units;
        char const* order;
    };
    const Array arrays[] = {
        {"freq", offsetof(vorn_eq_control_t, freq), 20, 20000, Vorn::EqualizerChannel::DefaultFreq,
         "frequency (cutoff or center) [Hz]", "Hz", "3"},
        {"gain", offsetof(vorn_eq_control_t, gain), -30, 30, Vorn::EqualizerChannel::DefaultdBGain, "gain [dB]", "dB",
         "4"},
        {"Q", offsetof(vorn_eq_control_t, Q), 0.5, 25, Vorn::EqualizerChannel::DefaultQ, "Q factor", nullptr, "5"},
    };
    for (Array const& k : arrays) {
        // The offset of size tells the host how many entries are in use, so a 2 x 2 panel reads as
        // 4 values and not as 512.
        t_object* a = attr_offset_array_new(k.name, f32, kMaxStages, 0, nullptr, (method)vorn_eq_control_set_attr,
                                            offsetof(vorn_eq_control_t, size), static_cast<long>(k.offset));
        // The attribute's range is not the last word: a frequency of 30 passes the lower limit of
        // 20 here, and the panel then raises it to 50.
        attr_addfilter_clip(a, k.min, k.max, 1, 1);
        class_addattr(c, a);
        AddProperty(c, k.name, "minvalue", f32, F(k.min).c_str());
        AddProperty(c, k.name, "maxvalue", f32, F(k.max).c_str());
        // The stage count of a future object is unknown when the class is registered, so the
        // default text covers the full length of the array.
        AddProperty(c, k.name, "default", f32, Repeated(F(k.def), kMaxStages).c_str());
        AddSymbolProperty(c, k.name, "label", k.label);
        // Q is a plain ratio and has no unit, hence the null in its row.
        if (k.units)
            AddSymbolProperty(c, k.name, "units", k.units);
        AddProperty(c, k.name, "order", lng, k.order);
    }
    t_object* a = attr_offset_array_new("type", sym, kMaxStages, 0, nullptr, (method)vorn_eq_control_set_attr,
                                        offsetof(vorn_eq_control_t, size), offsetof(vorn_eq_control_t, type));
    class_addattr(c, a);
    AddProperty(c, "type", "default", sym,
                Repeated(Vorn::BiquadFrequencyResponse::GetFilterTypeName(Vorn::BiquadNull), kMaxStages).c_str());
    AddSymbolProperty(c, "type", "label", "filter type");
    AddProperty(c, "type", "order", lng, "6");

    a = attr_offset_new("windowtitle", sym, 0, nullptr, (method)vorn_eq_control_set_attr,
                        offsetof(vorn_eq_control_t, windowtitle));
    class_addattr(c, a);
    AddProperty(c, "windowtitle", "default", sym, "VornEQ");
    AddProperty(c, "windowtitle", "dontreset", lng, "1");
    AddSymbolProperty(c, "windowtitle", "label", "window title");
    AddProperty(c, "windowtitle", "order", lng, "7");

    controlpanel::RegisterPanelClass(c);
}
