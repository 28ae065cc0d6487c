// The tarnoverb~.control class: its messages and its attributes (the panel's
// own, then the scene view's), registered once when the module is loaded.
#include "TarnoVerbControlObject.h"

#include "TarnoVerbComponent.h"
#include "controlpanel/PanelObject.h"
#include "room/VornDefaultParameters.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using P = Vorn::VornDefaultParameters;
using controlpanel::AddProperty;
using controlpanel::AddSymbolProperty;
using controlpanel::FloatText;

// Says which bounds attr_addfilter_clip enforces. ClipUpper passes 0 for the lower flag, so the
// min of such a row is never enforced: cluster_start and cluster_end carry a 0 there that has no
// effect. NoClip adds no filter.
enum Clip { NoClip, ClipBoth, ClipUpper };

// One row of the attribute table in AddPanelAttributes. Rows are filled by position, so a field
// added or moved here has to be matched in each of them.
struct PanelAttribute {
    char const* name;
    // Has to agree with the storage of the field at offset, because Max reads the record through
    // this type: the two counts in v are atom_long, while numinternals is a plain long.
    char const* type;  // "atom_long", "long", "float32" or "symbol"
    long size;         // 0 scalar, else a fixed-count array
    // Bytes from the start of tarnoverb_control_t, also for fields inside the nested v, hence
    // offsetof(T, v.numsources).
    size_t offset;
    Clip clip;
    // Unused when clip is NoClip and rangeProperties is false; the shelf and windowtitle rows put
    // 0, 0 here.
    double min, max;
    bool rangeProperties;  // "maxvalue" / "minvalue" shown
    // A string and not a literal, since most defaults are formatted at run time from the constants
    // in P. Empty means that no default property is added.
    std::string defaultText;
    char const* label;
    // A null style or category leaves that property out; the counts, for instance, have neither.
    char const* style;
    char const* category;
    // Set for the counts and the window title, which belong to the box and not to the sound
    // settings.
    bool dontreset;
};

// Turns one row into a class attribute in three stages: create it over the record field, decorate
// it with properties, then route its writes through tarnoverb_control_attr_set.
void AddPanelAttribute(t_class* c, PanelAttribute const& a)
{
    t_symbol* type = gensym(a.type);
    // Both forms get null accessors at first. In the array form the 0 before the offset means
    // there is no field holding a live count, so the attribute has a.size values at all times, six
    // for a shelf.
    t_object* attr = a.size == 0
                         ? attr_offset_new(a.name, type, 0, nullptr, nullptr, static_cast<long>(a.offset))
                         : attr_offset_array_new(a.name, type, a.size, 0, nullptr, nullptr, 0,
                                                 static_cast<long>(a.offset));
    // The filter belongs to the attribute object itself, so it goes on before that object is given
    // to the class.
    if (a.clip != NoClip)
        attr_addfilter_clip(attr, a.min, a.max, a.clip == ClipBoth ? 1 : 0, 1);
    // From here on the attribute is addressed by class and name, so this must come before the
    // AddProperty calls.
    class_addattr(c, attr);
    // Shows the limits to the user and enforces nothing; rows such as tr0 are clipped without
    // showing a range.
    if (a.rangeProperties) {
        AddProperty(c, a.name, "maxvalue", type, FloatText(a.max).c_str());
        AddProperty(c, a.name, "minvalue", type, FloatText(a.min).c_str());
    }
    // The text is parsed with the attribute's own type, so a shelf default is one string of six
    // numbers separated by spaces.
    if (!a.defaultText.empty())
        AddProperty(c, a.name, "default", type, a.defaultText.c_str());
    AddSymbolProperty(c, a.name, "label", a.label);
    if (a.style)
        AddProperty(c, a.name, "style", gensym("symbol"), a.style);
    if (a.category)
        AddProperty(c, a.name, "category", gensym("symbol"), a.category);
    if (a.dontreset)
        AddProperty(c, a.name, "dontreset", gensym("long"), "1");
    // Fetched again by name so that the accessors are set on the attribute the class holds.
    t_object* registered = static_cast<t_object*>(class_attr_get(c, gensym(a.name)));
    // A null getter keeps the plain read from the record offset, so the record must hold current
    // values whenever somebody asks.
    object_method(registered, gensym("setmethod"), gensym("get"), nullptr);
    // With this setter Max no longer writes the field itself. A value goes to the panel first and
    // comes back into the record through the panel's reports.
    object_method(registered, gensym("setmethod"), gensym("set"), (method)tarnoverb_control_attr_set);
}

// Short name to keep the table rows readable; it widens to the double that FloatText takes.
std::string F(float v)
{
    return FloatText(static_cast<double>(v));
}

// Default text shared by the four shelf attributes: gain, low, medium and high gain, then low and
// high frequency. DefaultShelf in the object source uses the same constants in the same order, and
// the two have to stay in step or the inspector would promise values that a new object doesn't
// have.
std::string ShelfDefault()
{
    char text[128];
    // %f writes six decimals, so a gain of 1 becomes 1.000000. snprintf cuts the text at the
    // buffer size instead of running past it.
    std::snprintf(text, sizeof text, "%f %f %f %f %f %f", static_cast<double>(P::HLShelfDefaultGain),
                  static_cast<double>(P::HLShelfDefaultGainLow), static_cast<double>(P::HLShelfDefaultGainMed),
                  static_cast<double>(P::HLShelfDefaultGainHigh), static_cast<double>(P::HLShelfDefaultFreqLow),
                  static_cast<double>(P::HLShelfDefaultFreqHigh));
    return text;
}

// Builds the table and registers it in row order. A new sound parameter also needs its name in the
// known and deferred lists and in the worker table of the object source, or its writes are
// refused.
void AddPanelAttributes(t_class* c)
{
    using T = tarnoverb_control_t;
    const std::string shelf = ShelfDefault();
    // Both crossover frequencies share the range of the shelf frequencies. Nothing here keeps fl
    // below fh.
    const double lo = P::MinHLShelfFrequency, hi = P::MaxHLShelfFrequency;
    // clang-format off
    const PanelAttribute rows[] = {
        {"numsources", "atom_long", 0, offsetof(T, v.numsources), ClipBoth, 1, 64, true, "6", "number of sources", nullptr, nullptr, true},
        {"numspeakers", "atom_long", 0, offsetof(T, v.numspeakers), ClipBoth, 1, 64, true, "6", "number of speakers", nullptr, nullptr, true},
        {"numinternals", "long", 0, offsetof(T, numinternals), ClipBoth, 2, 16, true, "8", "number of internal channels", nullptr, nullptr, true},
        {"direct", "float32", 6, offsetof(T, direct), NoClip, 0, 0, false, shelf, "direct filter", nullptr, "filters", false},
        {"room", "float32", 6, offsetof(T, room), NoClip, 0, 0, false, shelf, "room filter", nullptr, "filters", false},
        {"early", "float32", 6, offsetof(T, early), NoClip, 0, 0, false, shelf, "early filter", nullptr, "filters", false},
        {"cluster", "float32", 6, offsetof(T, cluster), NoClip, 0, 0, false, shelf, "cluster filter", nullptr, "filters", false},
        {"gain", "float32", 0, offsetof(T, gain), ClipBoth, -30, 30, true, F(P::DefaultReverbGain), "late reverberation gain (dB)", nullptr, "reverb", false},
        {"tr0", "float32", 0, offsetof(T, tr0), ClipBoth, P::MinDecayTime, P::MaxDecayTime, false, F(P::DefaultDecayTime), "decay time (s)", nullptr, "reverb", false},
        {"trl", "float32", 0, offsetof(T, trl), ClipBoth, P::MinDecayTimeLow, P::MaxDecayTimeLow, false, F(P::DefaultRelativeDecayLow), "relative decay time at low freq", nullptr, "reverb", false},
        {"trm", "float32", 0, offsetof(T, trm), ClipBoth, P::MinDecayTimeMed, P::MaxDecayTimeMed, false, F(P::DefaultRelativeDecayMedium), "relative decay time at med freq", nullptr, "reverb", false},
        {"trh", "float32", 0, offsetof(T, trh), ClipBoth, P::MinDecayTimeHigh, P::MaxDecayTimeHigh, false, F(P::DefaultRelativeDecayHigh), "relative decay time at high freq", nullptr, "reverb", false},
        {"fl", "float32", 0, offsetof(T, fl), ClipBoth, lo, hi, true, F(P::DefaultReverbCrossoverFrequencyLow), "low/med crossover frequency", nullptr, "reverb", false},
        {"fh", "float32", 0, offsetof(T, fh), ClipBoth, lo, hi, true, F(P::DefaultReverbCrossoverFrequencyHigh), "med/high crossover frequency", nullptr, "reverb", false},
        {"early_start", "float32", 0, offsetof(T, early_start), ClipBoth, P::MinEarlyStart, P::MaxEarlyStart, false, F(P::DefaultEarlyStart), "early start", nullptr, "reverb", false},
        {"early_end", "float32", 0, offsetof(T, early_end), ClipBoth, 0, P::MaxEarlyEnd, false, F(P::DefaultEarlyEnd), "early end", nullptr, "reverb", false},
        {"early_distr", "float32", 0, offsetof(T, early_distr), ClipBoth, P::MinDistribution, P::MaxDistribution, false, F(P::DefaultEarlyDistr), "early distr", nullptr, "reverb", false},
        {"early_shape", "float32", 0, offsetof(T, early_shape), ClipBoth, P::MinEarlyShape, P::MaxEarlyShape, false, F(P::DefaultEarlyShape), "early shape", nullptr, "reverb", false},
        {"early_width", "float32", 0, offsetof(T, early_width), ClipBoth, P::MinEarlyWidth, P::MaxEarlyWidth, false, F(P::DefaultEarlyWidth), "early width", nullptr, "reverb", false},
        {"cluster_start", "float32", 0, offsetof(T, cluster_start), ClipUpper, 0, P::MaxClusterStart, false, F(P::DefaultClusterStart), "cluster start", nullptr, "reverb", false},
        {"cluster_end", "float32", 0, offsetof(T, cluster_end), ClipUpper, 0, P::MaxClusterEnd, false, F(P::DefaultClusterEnd), "cluster end", nullptr, "reverb", false},
        {"cluster_distr", "float32", 0, offsetof(T, cluster_distr), ClipBoth, P::MinDistribution, P::MaxDistribution, false, F(P::DefaultClusterDistr), "cluster distr", nullptr, "reverb", false},
        {"reverb_start", "float32", 0, offsetof(T, reverb_start), ClipBoth, P::MinReverbStart, P::MaxReverbStart, false, F(P::DefaultReverbStart), "reverb start", nullptr, "reverb", false},
        {"modaldensity", "float32", 0, offsetof(T, modaldensity), ClipBoth, P::MinReverbModalDensity, P::MaxReverbModalDensity, false, F(P::DefaultReverbModalDensity), "reverb modal density", nullptr, "reverb", false},
        {"roomairabsorption", "long", 0, offsetof(T, roomairabsorption), ClipBoth, 0, 1, true, std::to_string(static_cast<long>(P::DefaultReverbAirAbsorption)), "room air absorption", "onoff", "reverb", false},
        {"infinite", "long", 0, offsetof(T, infinite), ClipBoth, 0, 1, true, std::to_string(static_cast<long>(P::DefaultReverbInfinite)), "infinite reverb", "onoff", "reverb", false},
        {"roomairrolloff", "float32", 0, offsetof(T, roomairrolloff), ClipBoth, 20, 20000, false, F(P::DefaultAirRolloffFrequency), "room air absorption rolloff", nullptr, "reverb", false},
        {"windowtitle", "symbol", 0, offsetof(T, windowtitle), NoClip, 0, 0, false, "\"TarnoVerb Control\"", "window title", nullptr, "options", true},
    };
    // clang-format on
    for (PanelAttribute const& a : rows)
        AddPanelAttribute(c, a);
}

// Numbers the attributes for the inspector by their place in the list: numsources gets 1,
// numspeakers 2 and windowtitle 25. It sets a property by name, so it runs after
// AddPanelAttributes has added them.
void AddOrder(t_class* c)
{
    static char const* const ordered[] = {
        "numsources",    "numspeakers",   "direct",        "room",         "early",
        "cluster",       "early_start",   "early_end",     "early_distr",  "early_shape",
        "early_width",   "cluster_start", "cluster_end",   "cluster_distr", "reverb_start",
        "modaldensity",  "roomairabsorption", "infinite",  "roomairrolloff", "gain",
        "tr0",           "trl",           "trm",           "trh",          "windowtitle"};
    long order = 0;
    for (char const* name : ordered) {
        char text[16];
        // The increment comes before the formatting, which is why the numbering starts at 1.
        // Inserting a name moves all later ones up by one.
        std::snprintf(text, sizeof text, "%ld", ++order);
        AddProperty(c, name, "order", gensym("long"), text);
    }
}

// Called by Max when stored state is given back to the object. The shared helper gets the atoms
// together with the names it has to treat as last, so that their order does not depend on the
// order in the stored list.
t_max_err tarnoverb_control_setvalueof(tarnoverb_control_t* x, long count, t_atom* values)
{
    // Built on the first call and reused by all instances of the class.
    static std::vector<std::string> const last = controlpanel::TimeStructureLast();
    return tarnomax::SetValueOfSettingLast(&x->v.header, count, values, last);
}

// The same restore as a message that can be sent from a patch; the selector is ignored.
t_max_err tarnoverb_control_recallpreset(tarnoverb_control_t* x, t_symbol*, short count, t_atom* values)
{
    return tarnoverb_control_setvalueof(x, count, values);
}

}  // namespace

// Runs once per load, and its order matters. The class comes first; reset is added after
// NewPanelClass so that it takes the place of the library's; attributes precede AddOrder; and
// class_register follows all additions. The class pointer is stored last, and
// tarnoverb_control_new allocates from it. The names direct, room, early and cluster exist both as
// messages, which take each form the shelf parser reads, and as attributes, which take exactly six
// values.
VORN_EXT_MAIN
{
    (void)r;
    // Symbol tables, the toolkit, the class from a dictionary and the
    // standard messages (with the library's "reset").
    t_class* c = controlpanel::NewPanelClass("tarnoverb~.control", (method)tarnoverb_control_new,
                                             (method)tarnoverb_control_free, sizeof(tarnoverb_control_t));
    Viewer_AddMessages(c);
    class_addmethod(c, (method)tarnoverb_control_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)tarnoverb_control_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_roomsize, "roomsize", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_bang, "bang", 0);
    // Replaces the library's "reset": the panel resets, and its reports
    // bring the defaults back into the attributes.
    class_addmethod(c, (method)tarnoverb_control_reset, "reset", 0);
    class_addmethod(c, (method)tarnoverb_control_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_speaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_speaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_speakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_speakers, "speakers", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_direct, "direct", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_room, "room", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_early, "early", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_cluster, "cluster", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_reverb, "reverb", A_GIMME, 0);
    class_addmethod(c, (method)tarnoverb_control_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)tarnoverb_control_dblclick, "open", 0);
    class_addmethod(c, (method)tarnoverb_control_wclose, "wclose", 0);
    class_addmethod(c, (method)tarnoverb_control_dblclick, "dblclick", A_CANT, 0);
    // Inspection by a host without a display.
    controlpanel::AddInspectionHooks<tarnoverb_control_t>(c);
    class_addmethod(c, (method)tarnoverb_control_panelstate, "panelstate", A_CANT, 0);

    controlpanel::AddDocumentationAttributes(c, offsetof(tarnoverb_control_t, v.classdescription),
                                             offsetof(tarnoverb_control_t, v.externalversion),
                                             "Control interface for tarnoverb~");
    AddPanelAttributes(c);
    Viewer_AddAttributes(c, static_cast<long>(offsetof(tarnoverb_control_t, v)));
    AddOrder(c);

    class_register(gensym("box"), c);
    tarnoverb_control_class = c;
}
