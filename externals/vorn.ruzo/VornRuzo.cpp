// vorn.ruzo: class registration, creation and destruction, "bang",
// "resetall" and the assistance texts.
#include "VornRuzo.h"

#include "MaxVornRuzoComponentListener.h"
#include "VornRuzoComponent.h"
#include "controlpanel/PanelObject.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "filters/VornEqualizer.h"
#include "maxintegration/TarnoMax.h"
#include "room/VornDefaultParameters.h"
#include "room/VornRuzo.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using vornruzo::Obj;

namespace {

// Registers the "vorn.ruzo" box class with Max and gives each box its record, its outlets and its
// operator panel. Setup builds the class once, from message handlers and a table of attributes
// whose offsets point into the record. Creation fills in defaults, applies the box dictionary,
// then makes outlets, panel and listener in that order before it resets the record and applies the
// box's attributes on top. Bang, resetall and restore work on that same record and pass through
// defer_medium, because record and panel belong to the main thread. The pointer below stays null
// until setup has finished, and creation needs it.
t_class* vorn_ruzo_class = nullptr;

}  // namespace

namespace vornruzo {

void NotifyBox(vorn_ruzo_t* x)
{
    Viewer_NotifyBox(&x->v);
}

// Looks the name up and back: GetDropMode turns the text into a mode and GetDropModeName gives
// that mode's own spelling, so a name that survives the round trip is a known one. Any other text
// is reported and replaced by the name of the mode the lookup fell back to. The name must not be
// null, and the result is either the caller's own pointer or the library's text.
const char* DropModeInUse(vorn_ruzo_t* x, const char* name)
{
    const char* known = Vorn::Ruzo::GetDropModeName(Vorn::Ruzo::GetDropMode(name));
    // "logarithmic" is taken as typed and without a warning, even where the lookup spells that
    // mode differently.
    if (std::strcmp(name, known) == 0 || std::strcmp(name, "logarithmic") == 0) return name;
    object_warn(Obj(x), "unknown dropmode %s: the %s law is used", name, known);
    return known;
}

// Reads a filter type from one atom of a message or attribute. An atom that is not a symbol has no
// name to look up, so it ends in the warning that prints its number.
Vorn::BiquadFilterType FilterTypeInUse(vorn_ruzo_t* x, const t_atom* a)
{
    t_symbol* name = a->a_type == A_SYM ? atom_getsym(a) : nullptr;
    // The text is never null from here on, which the strcmp and the "%s" of the last warning rely
    // on.
    const char* text = name && name->s_name ? name->s_name : "";
    const Vorn::BiquadFilterType type = Vorn::BiquadFrequencyResponse::GetFilterType(text);
    // BiquadNull is both the type called "Null" and the answer for a text the lookup does not
    // know, so the type alone cannot tell a request from an error. "Null" returns quietly here; a
    // misspelt name goes on to a warning.
    if (type != Vorn::BiquadNull || std::strcmp(text, "Null") == 0) return type;
    // A typo would otherwise switch the stage off without a word.
    if (a->a_type == A_LONG)
        object_warn(Obj(x), "unknown filter type %ld: the Null type is used", static_cast<long>(atom_getlong(a)));
    else if (a->a_type == A_FLOAT)
        object_warn(Obj(x), "unknown filter type %g: the Null type is used", atom_getfloat(a));
    else
        object_warn(Obj(x), "unknown filter type %s: the Null type is used", text);
    return Vorn::BiquadNull;
}

// Lets the toolkit handle the messages waiting for it, so that the code after the call finds them
// done. Creation and bang need this before ForceUpdate, and the end of a restore before the
// edit-all hold is lifted.
void PumpPanel()
{
    controlpanel::DispatchToolkitMessages();
}

}  // namespace vornruzo

// ---------------------------------------------------------------- life cycle

void* vorn_ruzo_new(t_symbol*, long argc, t_atom* argv)
{
    // Needs the class pointer that vorn_ruzo_setup stores as its last step. If the allocation
    // fails there is nothing to release yet.
    auto* x = static_cast<vorn_ruzo_t*>(object_alloc(vorn_ruzo_class));
    if (!x)
        return nullptr;
    // The host binds the box being made to "#B" during creation, so it is read here and kept in
    // the record.
    x->v.box = gensym("#B")->s_thing;
    // The pointers are null before anything can fail: the error path below frees a half-built
    // object, and vorn_ruzo_free hands window, component and listener to FreePanel as they stand.
    x->v.planeComponent = nullptr;
    x->window = nullptr;
    x->component = nullptr;
    x->componentlistener = nullptr;
    // Only one layout of outlets is made below, the seven dedicated ones or the single parameters
    // outlet. Those of the other layout stay null.
    x->sourcesoutlet = x->sourcespositionsoutlet = x->roomsoutlet = x->speakersoutlet = nullptr;
    x->channelseqoutlet = x->channelsdelaysoutlet = x->listeneroutlet = x->parametersoutlet = nullptr;
    // Raised further down, once the panel, its view and the listener exist.
    x->created = false;
    InitializeViewerDefaults(&x->v);
    // These values repeat defaults of the attribute table: 1 source, 1 reverb, 8 speakers, 1
    // cascade, 8 internal channels and a 400 pixel window. Those entries are marked dontreset
    // there, so a default changed in one place has to be changed in the other too.
    x->v.numsources = 1;
    x->numreverbs = 1;
    x->v.numspeakers = 8;
    x->numcascades = 1;
    x->numinternals = 8;
    x->multipleoutlets = 0;
    x->windowtitle = gensym("Ruzo");
    x->windowsize = 400;
    x->vieweronly = 0;
    // Every symbol a getter may read is a real symbol before the first reset.
    for (long i = 0; i < vornruzo::kMaxSources; ++i)
        x->dropmode[i] = gensym(Vorn::Ruzo::GetDropModeName(Vorn::Ruzo::DefaultDropMode));
    // The whole capacity is filled, not just the stages in use, so a count that grows later does
    // not uncover an unset symbol.
    for (long i = 0; i < vornruzo::kMaxStages; ++i)
        x->outputfilterstype[i] = gensym(Vorn::BiquadFrequencyResponse::GetFilterTypeName(Vorn::BiquadNull));
    // Lengths that match the sizes above: six shelf values and three coordinates for the one
    // source, 3 * 8 = 24 coordinates for the speakers, and one cascade on each of 8 channels,
    // which makes 8 filter stages. CountOffset hands three of these fields to the host as array
    // lengths.
    x->omnicount = x->axiscount = 6;
    x->v.numSourcesPositionValues = 3;
    x->v.numSpeakersPositionValues = 3 * 8;
    x->outputfilterscount = 8;

    // Has to come after the defaults, which would overwrite what it sets, and before the outlets
    // and the panel: multipleoutlets picks the outlet layout and the sizes go into the panel's
    // construction. The dictionary it returns is used again at the end of creation.
    t_dictionary* d = controlpanel::ApplyBoxDictionary(Obj(x), argc, argv);
    if (!d)
        return nullptr;

    // This host numbers outlets in creation order, leftmost first.
    if (x->multipleoutlets == 1) {
        // The creation order is also the index order of the texts in vorn_ruzo_assist: 0 for
        // sources, 1 for rooms, 2 for source positions, up to 6 for the listener. Moving an outlet
        // means moving its text.
        x->sourcesoutlet = outlet_new(x, "source");
        x->roomsoutlet = outlet_new(x, "room");
        x->sourcespositionsoutlet = outlet_new(x, "source");
        x->speakersoutlet = outlet_new(x, "speakers");
        x->channelseqoutlet = outlet_new(x, "channel");
        x->channelsdelaysoutlet = outlet_new(x, "channel");
        x->listeneroutlet = outlet_new(x, "listener");
    } else {
        x->parametersoutlet = outlet_new(x, nullptr);
    }
    // Made last in both layouts, so it is the rightmost outlet: index 7 after the seven, index 1
    // after the single one. Stored under the dumpout symbol, it is where the host sends the
    // answers to attribute queries.
    void* dumpout = outlet_new(x, nullptr);
    object_obex_store(x, _common_symbols->s_dumpout, static_cast<t_object*>(dumpout));

    // A std::exception is turned into a null component, so it does not unwind into the host and
    // both ways of failing share the one error path below.
    try {
        x->component = CreateVornRuzoComponent(
            static_cast<unsigned>(x->v.numsources), static_cast<unsigned>(x->v.numspeakers),
            static_cast<unsigned>(x->numreverbs), static_cast<unsigned>(x->numinternals),
            static_cast<unsigned>(x->numcascades));
    } catch (std::exception const&) {
        x->component = nullptr;
    }
    if (!x->component) {
        object_error(Obj(x), "Error creating VornRuzoComponent");
        // Runs vorn_ruzo_free on the record, whose window, component and listener are still null
        // at this point. The null result then tells the host that no object was made.
        object_free(x);
        return nullptr;
    }
    // The record only borrows the view, which the panel owns. Its aperture mode is set from
    // formatType at once, since that field was filled before the view existed.
    x->v.planeComponent = x->component->GetPlane();
    x->v.planeComponent->SetWFSApertureMode(x->v.formatType == CoordinatesFormat_wfs);
    x->componentlistener = new MaxVornRuzoComponentListener(x);
    x->created = true;
    // Connected only after the listener is stored and the created flag is set, so a report raised
    // from here on finds a complete record.
    x->component->addListener(x->componentlistener);
    InitializeVornViewer(&x->v);
    // Defaults first, then the box's own attributes over them; the other way round the reset would
    // wipe out what was saved or typed in the box. This relies on creation running on the main
    // thread, where the deferred reset is carried out before the call returns.
    vorn_ruzo_reset_all(x);
    attr_dictionary_process(x, d);
    // The same two steps as a bang: waiting panel messages are handled first, so the forced update
    // starts from settled values.
    vornruzo::PumpPanel();
    x->component->ForceUpdate();
    return x;
}

void vorn_ruzo_free(vorn_ruzo_t* x)
{
    if (!x)
        return;
    // The view is the panel's own and goes with it.
    x->v.planeComponent = nullptr;
    // All three are null when creation failed at the panel, and this call is reached in that case
    // as well.
    controlpanel::FreePanel(x->window, x->component, x->componentlistener);
}

namespace {

// The main-thread half of "bang". A bang from the scheduler gets here later than it was sent, so
// the panel is tested at this point and not when the message arrives.
void bang_deferred(vorn_ruzo_t* x, t_symbol*, short, t_atom*)
{
    if (!x->component)
        return;
    vornruzo::PumpPanel();
    x->component->ForceUpdate();
}

// Resets the attributes in general, then names those that need a pass of their own: pres, drop and
// dropmode are marked dontreset in the attribute table, so they are set to their defaults
// explicitly. Creation runs this once too, which gives a new object its first values.
void reset_all_deferred(vorn_ruzo_t* x, t_symbol*, short, t_atom*)
{
    t_object* o = Obj(x);
    tarnomax::reset_attributes(o);
    // The solos are reset after the mutes, and releasing one gives back the
    // mutes saved when it went on: the mutes go to their default once more.
    for (const char* name : {"sourcemute", "radius", "drop", "dropmode", "pres"})
        tarnomax::ResetAttributeToDefault(o, name, true, false);
    // Placing a source runs the distance law on its presence, so the sources are placed only when
    // drop and dropmode already hold their defaults.
    InitializeSourcesPositions(&x->v);
    vornruzo::PumpPanel();
}

}  // namespace

// The record and the panel are main-thread state: from the scheduler these
// are handed over (defer_medium runs at once on the main thread).
void vorn_ruzo_bang(vorn_ruzo_t* x)
{
    defer_medium(x, (method)bang_deferred, nullptr, 0, nullptr);
}

// The library's reset, with the mutes set again after the solos (see above).
void vorn_ruzo_reset(vorn_ruzo_t* x, t_symbol* s, long argc, t_atom* argv)
{
    tarnomax::reset(Obj(x), s, argc, argv);
    // Only the bare message gets the second pass. A reset with arguments is left to the library
    // alone, so mutes the user did not mention are not touched here.
    if (argc == 0)
        tarnomax::ResetAttributeToDefault(Obj(x), "sourcemute", false, false);
}

void vorn_ruzo_reset_all(vorn_ruzo_t* x)
{
    defer_medium(x, (method)reset_all_deferred, nullptr, 0, nullptr);
}

// Writes the hover text for an inlet or outlet into the host's buffer, with at most 256 bytes
// including the terminator. Outlets count from 0 at the left, and whatever index the current
// layout does not name is the dumpout: 7 with multiple outlets, 1 without.
void vorn_ruzo_assist(vorn_ruzo_t* x, void*, long kind, long index, char* text)
{
    static const char* const multiple[] = {"sources parameters",
                                           "rooms parameters",
                                           "sources positions",
                                           "speakers positions",
                                           "output channels equalization",
                                           "output channels delays",
                                           "listener position"};
    if (!text)
        return;
    if (kind == ASSIST_INLET) {
        std::snprintf(text, 256, "inlet");
    } else if (kind == ASSIST_OUTLET) {
        if (x->multipleoutlets == 1 && index >= 0 && index < 7)
            std::snprintf(text, 256, "%s", multiple[index]);
        else if (x->multipleoutlets != 1 && index == 0)
            std::snprintf(text, 256, "parameters");
        else
            std::snprintf(text, 256, "dumpout");
    }
}

// ---------------------------------------------------------------- class

namespace {

using controlpanel::FloatText;

// Spells the default of an array attribute, one space between elements and none at the ends: "1"
// three times gives "1 1 1". A count of zero or less gives an empty text.
std::string Repeated(std::string const& element, long count)
{
    std::string text;
    for (long i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += element;
    }
    return text;
}

std::string LongText(long v)
{
    // Roomy enough for any long: the longest 64-bit value takes 20 characters with its sign, plus
    // the terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", v);
    return buf;
}

// Says which length an attribute follows. Capacity turns it into the fixed size of the array and
// CountOffset into the field with the length in use, so a new value needs a case in both. The two
// shelf kinds share a capacity but keep separate counts, because omni and axis can be set to
// different lengths.
enum class Count { single, sources, rooms, speakers, stages, shelves, shelvesAxis };

// One row of the attribute table, turned into a class attribute by AddAttribute. Style, units,
// description and enumvals may be null and are then left out; name, type, label and category are
// used without a test and must be given.
struct AttributeEntry {
    const char* name;
    const char* type;  // "long", "atom_long", "float32", "symbol"
    Count count;
    // Byte offset of the field from the start of vorn_ruzo_t. The field must really have the type
    // named above, since the host reads and writes the record through this offset.
    long offset;
    // When false, min and max are ignored, which is why such rows hold 0, 0.
    bool clip;
    double min, max;
    std::string def;  // the element's default, or the whole text for a single value
    // Keeps the attribute out of the general reset. It marks the sizes and window settings chosen
    // at creation, and also values such as pres and drop that reset_all_deferred sets itself.
    bool dontreset;
    const char* label;
    const char* style;
    const char* units;
    const char* category;
    const char* description;
    const char* enumvals;
};

// How many elements the array in the record can hold, which must not exceed the field's real size.
// A shelf filter takes six values per source, so 2 sources use 12 of the kMaxSources * 6. The 0
// for a single value is not used: AddAttribute asks only for arrays.
long Capacity(Count c)
{
    switch (c) {
    case Count::single: return 0;
    case Count::sources: return vornruzo::kMaxSources;
    case Count::rooms: return vornruzo::kMaxRooms;
    case Count::speakers: return vornruzo::kMaxSpeakers;
    case Count::stages: return vornruzo::kMaxStages;
    case Count::shelves:
    case Count::shelvesAxis: return vornruzo::kMaxSources * 6;
    }
    return 0;
}

// Where the host finds the live length of an array. When numsources changes, each attribute that
// follows it changes length with no new registration. An offset of 0 would point at the object's
// own header; it is returned for a single value, for which AddAttribute does not call this.
long CountOffset(Count c)
{
    switch (c) {
    case Count::sources: return static_cast<long>(offsetof(vorn_ruzo_t, v.numsources));
    case Count::rooms: return static_cast<long>(offsetof(vorn_ruzo_t, numreverbs));
    case Count::speakers: return static_cast<long>(offsetof(vorn_ruzo_t, v.numspeakers));
    case Count::stages: return static_cast<long>(offsetof(vorn_ruzo_t, outputfilterscount));
    case Count::shelves: return static_cast<long>(offsetof(vorn_ruzo_t, omnicount));
    case Count::shelvesAxis: return static_cast<long>(offsetof(vorn_ruzo_t, axiscount));
    default: return 0;
    }
}

void AddAttribute(t_class* c, AttributeEntry const& e)
{
    t_symbol* type = gensym(e.type);
    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    // A null getter lets the host read the field straight from the record; reverbid alone goes
    // through a function. Writing passes through vorn_ruzo_set_attr for each row.
    method getter = std::string(e.name) == "reverbid" ? (method)vorn_ruzo_get_attr : nullptr;
    t_object* a = e.count == Count::single
                      ? attr_offset_new(e.name, type, 0, getter, (method)vorn_ruzo_set_attr, e.offset)
                      : attr_offset_array_new(e.name, type, Capacity(e.count), 0, getter, (method)vorn_ruzo_set_attr,
                                              CountOffset(e.count), e.offset);
    // The two ones switch on the lower and the upper bound. With the range 0 to 1 of "mute", a 5
    // is stored as 1.
    if (e.clip)
        attr_addfilter_clip(a, e.min, e.max, 1, 1);
    // The calls below find the attribute by its name in the class, so it has to be added before
    // them.
    class_addattr(c, a);
    if (e.clip) {
        // These two only publish the range, for the inspector for instance; the clipping itself is
        // done by the filter above.
        class_attr_addattr_parse(c, e.name, "minvalue", type, 0, FloatText(e.min).c_str());
        class_attr_addattr_parse(c, e.name, "maxvalue", type, 0, FloatText(e.max).c_str());
    }
    std::string def = e.def;
    // A shelf row's default is already a group of six values, so it is repeated once per source
    // and not once per element. Both branches end with as many values as Capacity gives.
    if (e.count == Count::shelves || e.count == Count::shelvesAxis)
        def = Repeated(e.def, vornruzo::kMaxSources);
    else if (e.count != Count::single)
        def = Repeated(e.def, Capacity(e.count));
    class_attr_addattr_parse(c, e.name, "default", type, 0, def.c_str());
    if (e.dontreset)
        class_attr_addattr_parse(c, e.name, "dontreset", lng, 0, "1");
    // Passed as one symbol, so a label with spaces stays whole. The parse calls split their text
    // at spaces, which suits the list defaults.
    class_attr_addattr_format(c, e.name, "label", sym, 0, "s", gensym(e.label));
    if (e.style)
        class_attr_addattr_parse(c, e.name, "style", sym, 0, e.style);
    if (e.units)
        class_attr_addattr_format(c, e.name, "units", sym, 0, "s", gensym(e.units));
    // Parsed, so a category has to be a single word, as those of the table are.
    class_attr_addattr_parse(c, e.name, "category", sym, 0, e.category);
    if (e.description)
        class_attr_addattr_format(c, e.name, "description", sym, 0, "s", gensym(e.description));
    // Here the splitting is wanted: the ten filter names in one string become ten menu entries.
    if (e.enumvals)
        class_attr_addattr_parse(c, e.name, "enumvals", gensym("atom"), 0, e.enumvals);
}

// A macro because offsetof takes a member's name, nested ones such as v.numsources included, and a
// function cannot receive that. It is undefined again after the table.
#define OFF(field) static_cast<long>(offsetof(vorn_ruzo_t, field))

// Adds the attributes that live in this object's record; those of the embedded viewer come from
// Viewer_AddAttributes. The ranges are clipped one attribute at a time: early_start and early_end
// share the same bounds, so the table by itself does not keep a start before its end. A speaker
// count of 0 is accepted, while sources and reverbs start at 1.
void AddObjectAttributes(t_class* c)
{
    using P = Vorn::VornDefaultParameters;
    // Defaults are kept as text because class_attr_addattr_parse reads them that way; these two
    // turn the library's constants into it.
    const auto F = [](double v) { return FloatText(v); };
    const auto L = [](long v) { return LongText(v); };
    const char* onoff = "onoff";
    const char* no = nullptr;
    // The six values of one source; AddAttribute repeats the group for each source up to the
    // capacity.
    const std::string omniGroup = "0. 1.7 0. -3.8 177. 5657.";
    const std::string axisGroup = "0. 0. 0. 0. 177. 5657.";
    // O stands for a single value, not for the outputs, whose rows use Count::speakers and
    // Count::stages.
    const Count S = Count::sources, R = Count::rooms, O = Count::single;
    // clang-format off
    const AttributeEntry entries[] = {
        {"mute", "long", O, OFF(mute), true, 0, 1, L(0), false, "mute dsp", onoff, no, "options", "enables/disables signal processing. ensures zero signals out when muted", no},
        {"bypass", "long", O, OFF(bypass), true, 0, 1, L(0), false, "bypass dsp", onoff, no, "options", "bypasses signal processing. behavior depends on the number of inlets/outlets", no},
        {"numsources", "atom_long", O, OFF(v.numsources), true, 1, vornruzo::kMaxSources, L(1), true, "number of sources", no, no, "options", no, no},
        {"numreverbs", "atom_long", O, OFF(numreverbs), true, 1, vornruzo::kMaxRooms, L(1), true, "number of reverbs", no, no, "options", no, no},
        {"numspeakers", "atom_long", O, OFF(v.numspeakers), true, 0, vornruzo::kMaxSpeakers, L(8), true, "number of speakers", no, no, "options", no, no},
        {"numinternals", "long", O, OFF(numinternals), true, 2, 64, L(8), true, "number of internal channels", no, no, "options", no, no},
        {"numcascades", "long", O, OFF(numcascades), true, 1, vornruzo::kMaxCascades, L(1), true, "number of cascaded filters for output EQ", no, no, "options", no, no},
        {"pres", "float32", S, OFF(pres), true, P::MinFactSourcePresence, P::MaxFactSourcePresence, F(P::DefaultFactSourcePresence), true, "source presence", no, no, "sources", "source presence perceptual factor", no},
        {"warmth", "float32", S, OFF(warmth), true, P::MinFactSourceWarmth, P::MaxFactSourceWarmth, F(P::DefaultFactSourceWarmth), false, "source warmth", no, no, "sources", "source warmth perceptual factor", no},
        {"bril", "float32", S, OFF(bril), true, P::MinFactSourceBrillance, P::MaxFactSourceBrillance, F(P::DefaultFactSourceBrillance), false, "source brillance", no, no, "sources", no, no},
        {"prer", "float32", S, OFF(prer), true, P::MinFactRoomPresence, P::MaxFactRoomPresence, F(P::DefaultFactRoomPresence), false, "room presence", no, no, "sources", no, no},
        {"revp", "float32", S, OFF(revp), true, P::MinFactRunningReverberance, P::MaxFactRunningReverberance, F(P::DefaultFactRunningReverberance), false, "running reverberance", no, no, "sources", no, no},
        {"env", "float32", S, OFF(env), true, P::MinFactEnvelopment, P::MaxFactEnvelopment, F(P::DefaultFactEnvelopment), false, "envelopment", no, no, "sources", no, no},
        {"pitch", "float32", S, OFF(pitch), true, P::MinPitchDegrees, P::MaxPitchDegrees, F(P::DefaultPitch), false, "pitch", no, "deg", "sources", "sets source pitch angle", no},
        {"sourcemute", "long", S, OFF(sourcemute), true, 0, 1, L(0), false, "source mute", no, no, "sources", no, no},
        {"sourcesolo", "long", S, OFF(sourcesolo), true, 0, 1, L(0), false, "source solo", no, no, "sources", no, no},
        {"sourceairabsorption", "long", S, OFF(sourceairabsorption), true, 0, 1, L(1), false, "source air absorption", no, no, "sources", "enables/disables air absorption effect (in the source module)", no},
        {"doppler", "long", S, OFF(doppler), true, 0, 1, L(0), false, "doppler effect", no, no, "sources", "enables/disables Doppler effect", no},
        {"omni", "float32", Count::shelves, OFF(omni), false, 0, 0, omniGroup, false, "source omni filter", no, no, "sources", no, no},
        {"axis", "float32", Count::shelvesAxis, OFF(axis), false, 0, 0, axisGroup, false, "source axis filter", no, no, "sources", no, no},
        {"reverbid", "long", S, OFF(reverbid), false, 0, 0, L(1), true, "index of reverb associated with source", no, no, "sources", no, no},
        {"early_width", "float32", S, OFF(early_width), true, P::MinEarlyWidth, P::MaxEarlyWidth, F(P::DefaultEarlyWidth), false, "early width", no, "deg", "sources", no, no},
        {"roominputgain", "float32", R, OFF(roominputgain), true, P::MinReverbInputGaindB, P::MaxReverbInputGaindB, F(P::DefaultReverbInputGaindB), false, "room in gain", no, "dB", "reverbs", no, no},
        {"roomoutputgain", "float32", R, OFF(roomoutputgain), true, P::MinReverbOutputGaindB, P::MaxReverbOutputGaindB, F(P::DefaultReverbOutputGaindB), false, "room out gain", no, "dB", "reverbs", no, no},
        {"reverberance", "float32", R, OFF(reverberance), true, P::MinFactRoomReverberance, P::MaxFactRoomReverberance, F(P::DefaultFactRoomReverberance), false, "room reverberance", no, no, "reverbs", no, no},
        {"heaviness", "float32", R, OFF(heaviness), true, P::MinFactHeaviness, P::MaxFactHeaviness, F(P::DefaultFactHeaviness), false, "room heaviness", no, no, "reverbs", no, no},
        {"liveness", "float32", R, OFF(liveness), true, P::MinFactLiveness, P::MaxFactLiveness, F(P::DefaultFactLiveness), false, "room liveness", no, no, "reverbs", no, no},
        {"early_start", "float32", R, OFF(early_start), true, P::MinEarlyStart, P::MaxEarlyEnd, F(P::DefaultEarlyStart), false, "early start", no, "msec", "reverbs", no, no},
        {"early_end", "float32", R, OFF(early_end), true, P::MinEarlyStart, P::MaxEarlyEnd, F(P::DefaultEarlyEnd), false, "early end", no, "msec", "reverbs", no, no},
        {"early_distr", "float32", R, OFF(early_distr), true, P::MinDistribution, P::MaxDistribution, F(P::DefaultEarlyDistr), false, "early distr", no, no, "reverbs", no, no},
        {"early_shape", "float32", R, OFF(early_shape), true, P::MinEarlyShape, P::MaxEarlyShape, F(P::DefaultEarlyShape), false, "early shape", no, no, "reverbs", no, no},
        {"cluster_start", "float32", R, OFF(cluster_start), true, P::MinEarlyStart, P::MaxClusterEnd, F(P::DefaultClusterStart), false, "cluster start", no, "msec", "reverbs", no, no},
        {"cluster_end", "float32", R, OFF(cluster_end), true, P::MinEarlyStart, P::MaxClusterEnd, F(P::DefaultClusterEnd), false, "cluster end", no, "msec", "reverbs", no, no},
        {"cluster_distr", "float32", R, OFF(cluster_distr), true, P::MinDistribution, P::MaxDistribution, F(P::DefaultClusterDistr), false, "cluster distr", no, no, "reverbs", no, no},
        {"reverb_start", "float32", R, OFF(reverb_start), true, P::MinEarlyStart, P::MaxReverbStart, F(P::DefaultReverbStart), false, "reverb start", no, "msec", "reverbs", no, no},
        {"modaldensity", "float32", R, OFF(modaldensity), true, P::MinReverbModalDensity, P::MaxReverbModalDensity, F(P::DefaultReverbModalDensity), false, "reverb modal density", no, no, "reverbs", no, no},
        {"roomactive", "long", R, OFF(roomactive), true, 0, 1, L(1), false, "room active", no, no, "reverbs", "enables/disables late reverberation", no},
        {"roomairabsorption", "long", R, OFF(roomairabsorption), true, 0, 1, L(P::DefaultReverbAirAbsorption ? 1 : 0), false, "room air absorption", no, no, "reverbs", "enables/disables air absorption effect (in the reverb tail)", no},
        {"roomairrolloff", "float32", R, OFF(roomairrolloff), true, 20, 20000, F(P::DefaultAirRolloffFrequency), false, "room air absorption rolloff", no, "Hz", "reverbs", "sets air rolloff frequency in reverberation tail", no},
        {"infinite", "long", R, OFF(infinite), true, 0, 1, L(P::DefaultReverbInfinite ? 1 : 0), false, "infinite reverb", no, no, "reverbs", no, no},
        {"reverbfreqlow", "float32", R, OFF(reverbfreqlow), true, 20, 20000, F(P::DefaultReverbCrossoverFrequencyLow), false, "reverb low crossover freq", no, "Hz", "reverbs", no, no},
        {"reverbfreqhigh", "float32", R, OFF(reverbfreqhigh), true, 20, 20000, F(P::DefaultReverbCrossoverFrequencyHigh), false, "reverb high crossover freq", no, "Hz", "reverbs", no, no},
        {"delays", "float32", Count::speakers, OFF(delays), true, P::MinSpeakerDelayForTimeAlignment, P::MaxSpeakerDelayForTimeAlignment, F(P::DefaultSpeakerDelayForTimeAlignment), false, "output delays", no, "msec", "output", no, no},
        {"outputfiltersfreq", "float32", Count::stages, OFF(outputfiltersfreq), true, 20, 20000, F(Vorn::EqualizerChannel::DefaultFreq), false, "output filters freq", no, "Hz", "output", no, no},
        {"outputfiltersQ", "float32", Count::stages, OFF(outputfiltersQ), true, 0.5, 25, F(Vorn::EqualizerChannel::DefaultQ), false, "output filters Q", no, no, "output", no, no},
        {"outputfiltersgain", "float32", Count::stages, OFF(outputfiltersgain), true, -30, 30, F(Vorn::EqualizerChannel::DefaultdBGain), false, "output filters gain", no, "dB", "output", no, no},
        {"outputfilterstype", "symbol", Count::stages, OFF(outputfilterstype), false, 0, 0, Vorn::BiquadFrequencyResponse::GetFilterTypeName(Vorn::BiquadNull), false, "output filters type", no, no, "output", "filter type for speakers equalizer", "Null LowPass HighPass BandPass BandPassPeak Notch AllPass PeakingEQ LowShelf HighShelf"},
        {"drop", "float32", S, OFF(drop), true, P::MinDrop, P::MaxDrop, F(P::DefaultDrop), true, "drop", no, "dB", "sources", "drop attenuation for distance attenuation law", no},
        {"pan_rev", "float32", S, OFF(pan_rev), true, P::MinPanRev, P::MaxPanRev, F(P::DefaultPanRev), false, "pan/rev proportion", no, no, "sources", no, no},
        {"dropmode", "symbol", S, OFF(dropmode), false, 0, 0, Vorn::Ruzo::GetDropModeName(Vorn::Ruzo::DefaultDropMode), true, "drop mode", no, no, "sources", "distance attenuation law", no},
        {"sourceinputgain", "float32", S, OFF(sourceinputgain), true, P::MinSourceInputGaindB, P::MaxSourceInputGaindB, F(P::DefaultSourceInputGaindB), false, "source in gain", no, "dB", "sources", no, no},
        {"sourceoutputgain", "float32", S, OFF(sourceoutputgain), true, P::MinSourceOutputGaindB, P::MaxSourceOutputGaindB, F(P::DefaultSourceOutputGaindB), false, "source out gain", no, "dB", "sources", no, no},
        {"speakerseq", "long", O, OFF(speakerseq), true, 0, 1, L(0), false, "speakers equalization", onoff, no, "options", "enables/disables speakers equalization", no},
        {"speakerstimealignment", "long", O, OFF(speakerstimealignment), true, 0, 1, L(0), false, "speakers time alignment", onoff, no, "options", "enables/disables speakers time alignment", no},
        {"automaticspeakerstimealignment", "long", O, OFF(automaticspeakerstimealignment), true, 0, 1, L(0), false, "automatic speakers time alignment", onoff, no, "options", "enables/disables automatic speakers time alignment", no},
        {"showgains", "long", O, OFF(showgains), true, 0, 1, L(0), false, "show input/output gains", onoff, no, "options", no, no},
        {"vieweronly", "long", O, OFF(vieweronly), true, 0, 1, L(0), false, "display only vorn viewer", onoff, no, "options", no, no},
        {"multipleoutlets", "long", O, OFF(multipleoutlets), true, 0, 1, L(0), true, "dispatch messages to multiple outlets", onoff, no, "options", no, no},
        {"showcriteria", "long", O, OFF(showcriteria), true, 0, 1, L(0), false, "display acoustical criteria", onoff, no, "options", "switch display between acoustical criteria and perceptual factors", no},
        {"windowtitle", "symbol", O, OFF(windowtitle), false, 0, 0, "Ruzo", true, "window title", no, no, "options", "sets window title", no},
        {"windowsize", "long", O, OFF(windowsize), true, 100, 1600, L(400), true, "window size (pixels)", no, no, "options", no, no},
    };
    // clang-format on
    for (AttributeEntry const& e : entries)
        AddAttribute(c, e);
}

#undef OFF

// A restore sets the attributes in name order, "pres" before
// "sourcespositions", and placing a source runs the distance law on its
// presence: the presences go last, so that the stored ones come back. With
// the automatic alignment on, placing the loudspeakers sets their delays: the
// stored delays come after them. Releasing a solo gives the sources the mutes
// saved when it went on: the stored mutes come after the stored solos.
// Edit-all mode copies one edit to every source; a restore gives each source
// its own value, so the panel copies nothing until its values have arrived
// (the holds go through the same queue as the attribute workers).
void hold_edit_all_deferred(vorn_ruzo_t* x, t_symbol*, short, t_atom*)
{
    // Tested here because the call may run later than the restore that asked for it, and an object
    // without a panel has nothing to hold.
    if (x->component)
        x->component->HoldEditAll(true);
}

void release_edit_all_deferred(vorn_ruzo_t* x, t_symbol*, short, t_atom*)
{
    // The panel works off what the restored values raised while it is still held. With the hold
    // lifted first, a late message could be taken for an edit and copied to every source.
    vornruzo::PumpPanel();
    if (x->component)
        x->component->HoldEditAll(false);
}

// Restores a saved state, given as a flat list of atoms, in three steps: hold the edit-all
// copying, set the attributes with the order-sensitive ones last, release the hold. Presets take
// the same path through vorn_ruzo_recallpreset.
t_max_err vorn_ruzo_setvalueof(vorn_ruzo_t* x, long count, t_atom* values)
{
    // Built at the first restore and kept for later ones, as it depends on no object.
    static std::vector<std::string> const last = controlpanel::TimeStructureLast({"pres", "delays", "sourcemute"});
    // A "wfs" yaw is stored in [0, 360), past the attribute's clip at 180: it
    // goes in as the same direction below 180, which the view turns back.
    std::vector<t_atom> restored;
    if (count > 0 && values) {
        // The angles are changed in a copy, so the caller's atoms stay as they were. The vector is
        // declared outside this block because the library call below still reads from it. An empty
        // or null list skips the block and is passed on unchanged.
        restored.assign(values, values + count);
        long first = 0, atoms = 0;
        // On success, first is the index of the first yaw value in the list and atoms is how many
        // follow from there, one per source.
        if (tarnomax::FindStoredAttribute(Obj(x), "yaw", count, first, atoms)) {
            for (long i = first; i < first + atoms; ++i) {
                t_atom& a = restored[static_cast<size_t>(i)];
                // A stored 270 becomes -90, the same direction inside the clip, where clipping
                // would have turned it into 180. Exactly 180 is left alone, symbols are skipped,
                // and a whole number that is changed comes out as a float.
                if ((atom_gettype(&a) == A_FLOAT || atom_gettype(&a) == A_LONG) && atom_getfloat(&a) > 180.0)
                    atom_setfloat(&a, atom_getfloat(&a) - 360.0);
            }
        }
        values = restored.data();
    }
    defer_medium(x, (method)hold_edit_all_deferred, nullptr, 0, nullptr);
    t_max_err const err = tarnomax::SetValueOfSettingLast(Obj(x), count, values, last);
    // Queued whatever err says: after a failed restore the panel must not stay held, or edit-all
    // would stop copying.
    defer_medium(x, (method)release_edit_all_deferred, nullptr, 0, nullptr);
    return err;
}

// Drops the message name and widens the short count; the list itself has the form setvalueof
// takes.
t_max_err vorn_ruzo_recallpreset(vorn_ruzo_t* x, t_symbol*, short count, t_atom* values)
{
    return vorn_ruzo_setvalueof(x, count, values);
}

}  // namespace

void vorn_ruzo_setup()
{
    // A second call changes nothing, so the class is registered once.
    if (vorn_ruzo_class)
        return;
    vorn_common_symbols_init();
    tarnomax_common_symbols_init();
    controlpanel::InitialiseToolkitOnce();
    // A_GIMME passes the creation arguments on as they are, which ApplyBoxDictionary expects, and
    // the size given here is what object_alloc reserves for each record.
    t_class* c = class_new("vorn.ruzo", (method)vorn_ruzo_new, (method)vorn_ruzo_free, sizeof(vorn_ruzo_t), nullptr,
                           A_GIMME, 0);
    // Makes the host hand the box's dictionary to vorn_ruzo_new, the source of the saved
    // attributes applied there.
    c->c_flags |= CLASS_FLAG_NEWDICTIONARY;

    Viewer_AddMessages(c);
    tarnomax::class_addstandardmessages(c, false, true);
    // This handler and the one for "reset" wrap the library's own functions, adding the order of a
    // restore and the second pass over the mutes. A_CANT marks a method the host calls directly
    // and a user cannot send as a message.
    class_addmethod(c, (method)vorn_ruzo_setvalueof, "setvalueof", A_CANT, 0);
    class_addmethod(c, (method)vorn_ruzo_recallpreset, "recallpreset", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_bang, "bang", 0);
    class_addmethod(c, (method)vorn_ruzo_reset, "reset", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_reset_all, "resetall", 0);
    class_addmethod(c, (method)vorn_ruzo_source, "source", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_speakers, "speakers", A_GIMME, 0);
    // "speaker" and "loudspeaker" share one handler, and so do the two plural forms, so a change
    // to either handler affects both spellings.
    class_addmethod(c, (method)vorn_ruzo_speaker, "speaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_speaker, "loudspeaker", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_speakers, "loudspeakers", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_room, "room", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_channel, "channel", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_set, "set", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_assist, "assist", A_CANT, 0);
    class_addmethod(c, (method)vorn_ruzo_open, "open", A_GIMME, 0);
    class_addmethod(c, (method)vorn_ruzo_wclose, "wclose", 0);
    // Called by the host with the object alone.
    class_addmethod(c, (method)vorn_ruzo_dblclick, "dblclick", A_CANT, 0);
    // Looking at the panel without a display (after the thirty messages).
    controlpanel::AddInspectionHooks<vorn_ruzo_t>(c);

    controlpanel::AddDocumentationAttributes(c, static_cast<long>(offsetof(vorn_ruzo_t, v.classdescription)),
                                             static_cast<long>(offsetof(vorn_ruzo_t, v.externalversion)),
                                             "Spatialization operator");
    AddObjectAttributes(c);
    // The viewer receives the offset of its whole part of the record, as the base for its own
    // fields.
    Viewer_AddAttributes(c, static_cast<long>(offsetof(vorn_ruzo_t, v)));

    // The last step on the class, after its messages and attributes are in place. The "box" name
    // space is what makes it an object that can be typed in a patcher.
    class_register(gensym("box"), c);
    // Stored only now, so the test at the top and object_alloc never see a half-built class.
    vorn_ruzo_class = c;
}
