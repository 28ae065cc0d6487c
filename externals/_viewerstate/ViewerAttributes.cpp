// The viewer attribute set, from "format" to "showlegend", as every host
// registers it: storage, setter, range, default and inspector texts.
#include "MaxViewerObject.h"

#include "room/VornDefaultParameters.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Says which ends of min and max are real for a row. ClipMinOnly leaves max unused, so the 0 in
// that column on the zoom row is not an upper limit. NoClip also decides, further down, that a
// numeric row gets its atoms checked by NumbersOnly.
enum Clip { NoClip, ClipBoth, ClipMinOnly };
// Says where an array row's current length comes from. PerSource reads numsources, the two
// position kinds read the value counts that hold three per point, and Fixed means the length is
// the capacity. Scalar goes with capacity 0 and is not looked at during registration.
enum Count { Scalar, PerSource, SourcePositions, SpeakerPositions, Fixed };

// One line of the attribute table. Rows are filled by position, and neighbouring columns share a
// type (min and max, label to description, the last two flags), so two swapped entries still
// compile and only show up as wrong behaviour in the host.
struct AttrRow {
    const char* name;
    const char* type;
    // Number of elements of the array field behind offset, so it has to match the declaration in
    // MaxViewerObject: 192 is 64 sources times 3 coordinates, and 384 is 128 loudspeakers times 3.
    // A larger number here would let the host write into the fields that follow.
    long capacity;  // 0 for a scalar
    Count count;
    // Counted from the start of MaxViewerObject, not of the host's own record; the registration
    // loop adds base. The type column must describe the field found here, such as float32 for a
    // float and float64 for the doubles of aperturecolor.
    size_t offset;
    method setter;
    Clip clip;
    // Doubles hold the limits of both float and long attributes. Limits that are long constants
    // are cast explicitly in the table, because brace initialisation refuses the narrowing from a
    // non-constant long to double.
    double min, max;
    // Text the host parses into atoms, so an array default lists its values separated by spaces.
    // It is a std::string built from a C string, so a row without a default must give "" and not
    // nullptr.
    std::string defaultText;  // empty: no "default"
    const char* label;
    const char* units;
    const char* style;
    const char* enumvals;
    const char* description;
    bool dontreset;
    bool paint;
};

// Needs MaxViewerObject to stay a standard-layout type. A virtual function, or a mix of public and
// private fields, would take away the guarantee offsetof relies on; the static constants do not
// matter, as they take no room in the record.
#define OFF(field) offsetof(MaxViewerObject, field)
// Erases the setter's signature, so the compiler no longer checks that the function in a row
// really is an attribute setter. NumbersOnly casts back to the four-argument form before it calls
// one.
#define SET(fn) (method)fn

// Builds the default text of a per-source array, one copy for each slot: Repeat("0.", 3) gives "0.
// 0. 0.", with no space at either end. An n of 0 gives an empty string, which the registration
// treats as no default.
std::string Repeat(const std::string& v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + v;
    return s;
}

// Writes a number as default text with up to six significant digits. This hides the noise of a
// float widened to double: 0.1f arrives as 0.100000001..., and comes out as "0.1". Whole values
// lose the decimal point, so a flag of 1 becomes "1".
std::string F(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The numeric attributes whose own setters take any atoms: a word there
// would be read as 0, and a number past the float range stored as inf (the
// host checks only the attributes with a range).
struct NumericSetter {
    // Interned by gensym, so comparing pointers is enough to compare names.
    t_symbol* name;
    method setter;
};

// The list that links NumbersOnly to the setters it stands in for. Viewer_AddAttributes fills it
// and NumbersOnly searches it by name. It is shared by all classes registered in the module, which
// works because a given attribute name has the same setter in each of them.
std::vector<NumericSetter>& NumericSetters()
{
    static std::vector<NumericSetter> setters;
    return setters;
}

t_max_err NumbersOnly(t_object* x, t_object* attr, long argc, t_atom* argv)
{
    // The same function serves several attributes, so the name of the attribute being set is the
    // only way to tell which setter to call.
    t_symbol* name = attr_getname(attr);
    for (long i = 0; i < argc && argv; ++i) {
        // Finiteness is tested after narrowing to float because that is how most of these fields
        // store the value. 1e39 is finite as a double but lies beyond the float limit of about
        // 3.4e38, so it is refused. The same limit applies to aperturecolor, although its fields
        // are doubles.
        if ((atom_gettype(argv + i) != A_LONG && atom_gettype(argv + i) != A_FLOAT) ||
            !std::isfinite(static_cast<float>(atom_getfloat(argv + i)))) {
            object_error(x, "bad value for attribute %s", name ? name->s_name : "");
            return MAX_ERR_GENERIC;
        }
    }
    // A linear search is enough here: the list holds only the unranged numeric rows, about a dozen
    // names, and is walked once for each set.
    for (const NumericSetter& n : NumericSetters()) {
        if (n.name == name) {
            using set_t = t_max_err (*)(t_object*, t_object*, long, t_atom*);
            // The stored pointer has the host's generic method type, whose return type and
            // variable arguments differ from a setter's. Calling through it directly could pass
            // the arguments in the wrong places on platforms that treat variable arguments
            // differently, so the four-argument form is restored first.
            return reinterpret_cast<set_t>(reinterpret_cast<void (*)()>(n.setter))(x, attr, argc, argv);
        }
    }
    // Reached only when the attribute's name was not recorded at registration, or is null; the
    // value is then refused and nothing is stored.
    return MAX_ERR_GENERIC;
}

}  // namespace

// Walks the table once and, for each row, creates the attribute, adds its range filter, hands it
// to the class and then attaches the inspector texts by name. A new attribute needs a field in
// MaxViewerObject, a setter and a row here; the loop needs a change only for a new kind of range,
// count or text.
void Viewer_AddAttributes(t_class* c, long base)
{
    using M = MaxViewerObject;
    using P = Vorn::VornDefaultParameters;
    // Style shared by the switch rows, which also all use the range 0 to 1.
    const char* onoff = "onoff";
    // Built anew on each call, and attributes are added to the class in this order. The default
    // strings live only until the function returns, so they are handed over as text to be parsed
    // during the call.
    const AttrRow rows[] = {
        {"format", "symbol", 0, Scalar, OFF(format), SET(Viewer_Set_Attribute_Format), NoClip, 0, 0, M::DefaultOutputFormat, "output coordinate format", nullptr, "enum", "aed xyz xy ae ade az ad vorn3 wfs", "sets coordinate format for output messages", false, false},
        {"sourcespositions", "float32", 192, SourcePositions, OFF(sourcespositions), SET(Viewer_Set_Attribute_SourcesPositions), NoClip, 0, 0, "", "sources positions", "xyz", nullptr, nullptr, nullptr, false, false},
        {"speakerspositions", "float32", 384, SpeakerPositions, OFF(speakerspositions), SET(Viewer_Set_Attribute_SpeakersPositions), NoClip, 0, 0, "", "speakers positions", "xyz", nullptr, nullptr, nullptr, false, false},
        {"listenerposition", "float32", 3, Fixed, OFF(listenerposition), SET(Viewer_Set_Attribute_ListenerPosition), NoClip, 0, 0, "0. 0. 0.", "listener position", "xyz", nullptr, nullptr, nullptr, false, false},
        {"zoom", "float32", 0, Scalar, OFF(zoom), SET(Viewer_Set_Attribute_Zoom), ClipMinOnly, M::MinZoom, 0, F(M::DefaultZoom), "zoom", nullptr, nullptr, nullptr, "sets viewer zoom factor", false, false},
        {"sourceproportion", "float32", 0, Scalar, OFF(sourceproportion), SET(Viewer_Set_Attribute_SourceProportion), ClipBoth, M::MinProportion, M::MaxProportion, F(M::DefaultSourceProportion), "source proportion", nullptr, nullptr, nullptr, "sets viewer source proportion factor", false, false},
        {"speakersproportion", "float32", 0, Scalar, OFF(speakersproportion), SET(Viewer_Set_Attribute_SpeakersProportion), ClipBoth, M::MinProportion, M::MaxProportion, F(M::DefaultSpeakersProportion), "speakers proportion", nullptr, nullptr, nullptr, "sets viewer speakers proportion factor", false, false},
        {"listenerproportion", "float32", 0, Scalar, OFF(listenerproportion), SET(Viewer_Set_Attribute_ListenerProportion), ClipBoth, M::MinProportion, M::MaxProportion, F(M::DefaultListenerProportion), "listener proportion", nullptr, nullptr, nullptr, "sets viewer listener proportion factor", false, false},
        {"globalproportion", "float32", 0, Scalar, OFF(globalproportion), SET(Viewer_Set_Attribute_GlobalProportion), ClipBoth, M::MinGlobalProportion, M::MaxGlobalProportion, F(M::DefaultGlobalProportion), "global proportion", nullptr, nullptr, nullptr, "sets viewer global proportion factor", false, false},
        {"viewpoint", "symbol", 0, Scalar, OFF(viewpoint), SET(Viewer_Set_Attribute_Viewpoint), NoClip, 0, 0, M::DefaultViewpoint, "view", nullptr, "enum", "top front", "sets viewpoint to display", false, false},
        {"backgroundimage", "symbol", 0, Scalar, OFF(backgroundimage), SET(Viewer_Set_Attribute_BackgroundImage), NoClip, 0, 0, M::DefaultBackgroundImage, "background image", nullptr, "file", nullptr, "sets background image filename (supported formats are png and jpg)", false, false},
        {"backgroundimagescale", "float32", 0, Scalar, OFF(backgroundimagescale), SET(Viewer_Set_Attribute_BackgroundImageScale), ClipBoth, M::MinBackgroundImageScale, M::MaxBackgroundImageScale, F(M::DefaultBackgroundImageScale), "background image scale", nullptr, nullptr, nullptr, nullptr, false, false},
        {"backgroundimagexoffset", "float32", 0, Scalar, OFF(backgroundimagexoffset), SET(Viewer_Set_Attribute_BackgroundImageXOffset), NoClip, 0, 0, F(M::DefaultBackgroundImageXOffset), "background x offset", "px", nullptr, nullptr, "sets background image horizontal offset", false, false},
        {"backgroundimageyoffset", "float32", 0, Scalar, OFF(backgroundimageyoffset), SET(Viewer_Set_Attribute_BackgroundImageYOffset), NoClip, 0, 0, F(M::DefaultBackgroundImageYOffset), "background y offset", "px", nullptr, nullptr, "sets background image vertical offset", false, false},
        {"backgroundimageangle", "float32", 0, Scalar, OFF(backgroundimageangle), SET(Viewer_Set_Attribute_BackgroundImageAngle), NoClip, 0, 0, F(M::DefaultBackgroundImageAngle), "background angle", "deg", nullptr, nullptr, "sets background image angle", false, false},
        {"backgroundimageopacity", "float32", 0, Scalar, OFF(backgroundimageopacity), SET(Viewer_Set_Attribute_BackgroundImageOpacity), ClipBoth, M::MinBackgroundImageOpacity, M::MaxBackgroundImageOpacity, F(M::DefaultBackgroundImageOpacity), "background opacity", nullptr, nullptr, nullptr, "sets background image opacity", false, false},
        {"backgroundimagequality", "symbol", 0, Scalar, OFF(backgroundimagequality), SET(Viewer_Set_Attribute_BackgroundImageQuality), NoClip, 0, 0, M::DefaultBackgroundImageQuality, "background resampling quality", nullptr, "enum", "low medium high", "sets background image resampling quality", false, false},
        {"showsources", "long", 0, Scalar, OFF(showsources), SET(Viewer_Set_Attribute_ShowSources), ClipBoth, 0, 1, F(M::DefaultFlagShowSources), "display all sources", nullptr, onoff, nullptr, "enables/disables sources display", false, false},
        {"showlistener", "long", 0, Scalar, OFF(showlistener), SET(Viewer_Set_Attribute_ShowListener), ClipBoth, 0, 1, F(M::DefaultFlagShowListener), "display listener", nullptr, onoff, nullptr, "enables/disables listener display", false, false},
        {"showsourceslabel", "long", 0, Scalar, OFF(showsourceslabel), SET(Viewer_Set_Attribute_ShowSourcesLabel), ClipBoth, 0, 1, F(M::DefaultFlagShowSourcesLabel), "display sources name", nullptr, onoff, nullptr, "enables/disables sources label display", false, false},
        {"showradius", "long", 0, Scalar, OFF(showradius), SET(Viewer_Set_Attribute_ShowRadius), ClipBoth, 0, 1, F(M::DefaultFlagShowRadius), "display sources radius", nullptr, onoff, nullptr, "enables/disables sources radius display (only the radius of the selected source is displayed)", false, false},
        {"showspeakers", "long", 0, Scalar, OFF(showspeakers), SET(Viewer_Set_Attribute_ShowSpeakers), ClipBoth, 0, 1, F(M::DefaultFlagShowSpeakers), "display all speakers", nullptr, onoff, nullptr, "enables/disables speakers display", false, false},
        {"showspeakerslabel", "long", 0, Scalar, OFF(showspeakerslabel), SET(Viewer_Set_Attribute_ShowSpeakersLabel), ClipBoth, 0, 1, F(M::DefaultFlagShowSpeakersLabel), "display speakers name", nullptr, onoff, nullptr, "enables/disables speakers label display", false, false},
        {"showspeakersradius", "long", 0, Scalar, OFF(showspeakersradius), SET(Viewer_Set_Attribute_ShowSpeakersRadius), ClipBoth, 0, 1, F(M::DefaultFlagShowSpeakersRadius), "display speakers radius", nullptr, onoff, nullptr, "enables/disables speakers radius display", false, false},
        {"showspeakersprojection", "long", 0, Scalar, OFF(showspeakersprojection), SET(Viewer_Set_Attribute_ShowSpeakersProjection), ClipBoth, 0, 1, F(M::DefaultFlagShowSpeakersProjection), "display speakers projection on the sphere", nullptr, onoff, nullptr, "display speakers projection on the sphere", false, false},
        {"showareas", "long", 0, Scalar, OFF(showareas), SET(Viewer_Set_Attribute_ShowAreas), ClipBoth, 0, 1, F(M::DefaultFlagShowAreas), "display areas", nullptr, onoff, nullptr, "display areas", false, false},
        {"areasmonitoring", "long", 0, Scalar, OFF(areasmonitoring), SET(Viewer_Set_Attribute_AreasMonitoring), ClipBoth, 0, 1, F(M::DefaultFlagAreasMonitoring), "monitor areas", nullptr, onoff, nullptr, "monitor areas", false, false},
        {"showheadphones", "long", 0, Scalar, OFF(showheadphones), SET(Viewer_Set_Attribute_ShowHeadphones), ClipBoth, 0, 1, F(M::DefaultFlagShowHeadphones), "display headphones", nullptr, onoff, nullptr, "display headphones", false, false},
        {"showspeakerstriangulation", "long", 0, Scalar, OFF(showspeakerstriangulation), SET(Viewer_Set_Attribute_ShowSpeakersTriangulation), ClipBoth, 0, 1, F(M::DefaultFlagShowSpeakersTriangulation), "display speakers triangulation", nullptr, onoff, nullptr, "display speakers triangulation", false, false},
        {"showaperture", "long", 0, Scalar, OFF(showaperture), SET(Viewer_Set_Attribute_ShowAperture), ClipBoth, 0, 1, F(M::DefaultFlagShowAperture), "display sources aperture", nullptr, onoff, nullptr, "enables/disables sources aperture display", false, false},
        {"showbackgroundimage", "long", 0, Scalar, OFF(showbackgroundimage), SET(Viewer_Set_Attribute_ShowBackgroundImage), ClipBoth, 0, 1, F(M::DefaultFlagShowBackgroundImage), "display background image", nullptr, onoff, nullptr, "enables/disables background image display", false, false},
        {"showshoebox", "long", 0, Scalar, OFF(showshoebox), SET(Viewer_Set_Attribute_ShowShoeBox), ClipBoth, 0, 1, F(M::DefaultFlagShowShoeBox), "display shoebox", nullptr, onoff, nullptr, nullptr, false, false},
        {"showimagesources", "long", 0, Scalar, OFF(showimagesources), SET(Viewer_Set_Attribute_ShowImageSources), ClipBoth, 0, 1, F(M::DefaultFlagShowImageSources), "display image sources", nullptr, onoff, nullptr, "enables/disables image sources display (may be CPU intensive)", false, false},
        {"showspeakershull", "long", 0, Scalar, OFF(showspeakershull), SET(Viewer_Set_Attribute_ShowSpeakersHull), ClipBoth, 0, 1, F(M::DefaultFlagShowSpeakersHull), "display speakers convex hull", nullptr, onoff, nullptr, "enables/disables speakers convex hull display (may be CPU intensive)", false, false},
        {"circularconstraint", "long", 0, Scalar, OFF(circularconstraint), SET(Viewer_Set_Attribute_CircularConstraint), ClipBoth, 0, 1, F(M::DefaultFlagCircularConstraint), "circular constraint", nullptr, onoff, nullptr, "constraints sources/speakers movements to rotation", false, false},
        {"sourceseditable", "long", 0, Scalar, OFF(sourceseditable), SET(Viewer_Set_Attribute_SourcesEditable), ClipBoth, 0, 1, F(M::DefaultFlagSourcesEditable), "sources editable", nullptr, onoff, nullptr, "enables/disables sources selection", false, false},
        {"speakerseditable", "long", 0, Scalar, OFF(speakerseditable), SET(Viewer_Set_Attribute_SpeakersEditable), ClipBoth, 0, 1, F(M::DefaultFlagSpeakersEditable), "speakers editable", nullptr, onoff, nullptr, "enables/disables speakers selection", false, false},
        {"listenereditable", "long", 0, Scalar, OFF(listenereditable), SET(Viewer_Set_Attribute_ListenerEditable), ClipBoth, 0, 1, F(M::DefaultFlagListenerEditable), "listener editable", nullptr, onoff, nullptr, "enables/disables listener selection", false, false},
        {"showangulardivisions", "long", 0, Scalar, OFF(showangulardivisions), SET(Viewer_Set_Attribute_ShowAngularDivisions), ClipBoth, 0, 1, F(M::DefaultFlagShowAngularDivisions), "display angular divisions", nullptr, onoff, nullptr, "enables/disables angular divisions display", false, false},
        {"gridmode", "symbol", 0, Scalar, OFF(gridmode), SET(Viewer_Set_Attribute_GridMode), NoClip, 0, 0, M::DefaultGridMode, "grid", nullptr, "enum", "none circular square", "sets type of grid to display in viewer", false, false},
        {"numangulardivisions", "long", 0, Scalar, OFF(numangulardivisions), SET(Viewer_Set_Attribute_NumAngularDivisions), ClipBoth, double(M::MinNumAngularDivisions), double(M::MaxNumAngularDivisions), F(double(M::DefaultNumAngularDivisions)), "number of angular divisions", nullptr, nullptr, nullptr, "sets the number of angular divisions to display", false, false},
        {"numareas", "long", 0, Scalar, OFF(numareas), SET(Viewer_Set_Attribute_NumAreas), ClipBoth, double(M::MinNumAreas), double(M::MaxNumAreas), F(double(M::DefaultNumAreas)), "number of areas", nullptr, nullptr, nullptr, "sets the number of areas to display", false, false},
        {"gridlines", "long", 0, Scalar, OFF(gridlines), SET(Viewer_Set_Attribute_GridLines), ClipBoth, double(M::MinGridLines), double(M::MaxGridLines), F(double(M::DefaultGridLines)), "number of grid lines", nullptr, nullptr, nullptr, "sets the number of grid lines", false, false},
        {"gridspacing", "float32", 0, Scalar, OFF(gridspacing), SET(Viewer_Set_Attribute_GridSpacing), ClipBoth, M::MinGridSpacing, M::MaxGridSpacing, F(M::DefaultGridSpacing), "grid spacing", nullptr, nullptr, nullptr, nullptr, false, false},
        {"listeneryaw", "float32", 0, Scalar, OFF(listeneryaw), SET(Viewer_Set_Attribute_ListenerYaw), NoClip, 0, 0, F(M::DefaultListenerYaw), "listener yaw", "deg", nullptr, nullptr, "sets listener yaw angle", false, false},
        {"listenerpitch", "float32", 0, Scalar, OFF(listenerpitch), SET(Viewer_Set_Attribute_ListenerPitch), NoClip, 0, 0, F(M::DefaultListenerPitch), "listener pitch", "deg", nullptr, nullptr, "sets listener pitch angle", false, false},
        {"listenerroll", "float32", 0, Scalar, OFF(listenerroll), SET(Viewer_Set_Attribute_ListenerRoll), NoClip, 0, 0, F(M::DefaultListenerRoll), "listener roll", "deg", nullptr, nullptr, "sets listener roll angle", false, false},
        {"name", "symbol", 64, PerSource, OFF(name), SET(Viewer_Set_Attribute_SourceName), NoClip, 0, 0, "", "source name", nullptr, nullptr, nullptr, "sets a source alias (for display only)", false, false},
        {"sourcecolor", "symbol", 64, PerSource, OFF(sourcecolor), SET(Viewer_Set_Attribute_SourceColor), NoClip, 0, 0, Repeat(M::DefaultSourceColor, 64), "source color", nullptr, nullptr, nullptr, "sets source color", false, false},
        {"yaw", "float32", 64, PerSource, OFF(yaw), SET(Viewer_Set_Attribute_SourceYaw), ClipBoth, P::MinYawDegrees, P::MaxYawDegrees, Repeat("0.", 64), "source yaw", "deg", nullptr, nullptr, "sets source yaw angle", false, false},
        {"aperture", "float32", 64, PerSource, OFF(aperture), SET(Viewer_Set_Attribute_SourceAperture), ClipBoth, P::MinApertureDegrees, P::MaxApertureDegrees, Repeat(F(P::DefaultApertureDegrees), 64), "sources aperture", "deg", nullptr, nullptr, nullptr, false, false},
        {"radius", "float32", 64, PerSource, OFF(radius), SET(Viewer_Set_Attribute_SourceRadius), ClipBoth, P::MinRadius, P::MaxRadius, Repeat(F(P::DefaultRadius), 64), "sources radius", "m", nullptr, nullptr, nullptr, true, false},
        {"orientationmode", "symbol", 64, PerSource, OFF(orientationmode), SET(Viewer_Set_Attribute_SourceOrientationMode), NoClip, 0, 0, Repeat(M::DefaultOrientationMode, 64), "orientation mode", nullptr, nullptr, nullptr, nullptr, false, false},
        {"shoeboxcorners", "float32", 6, Fixed, OFF(shoeboxcorners), SET(Viewer_Set_Attribute_ShoeBoxCorners), NoClip, 0, 0, "0. 0. 0. 1. -1 0.", "shoebox top left and bottom right corners", nullptr, nullptr, nullptr, nullptr, false, false},
        {"aperturecolor", "float64", 4, Fixed, OFF(aperturecolor), SET(Viewer_Set_Attribute_ApertureColor), NoClip, 0, 0, "1. 1. 1. 0.6", "aperture color", nullptr, "rgba", nullptr, nullptr, false, true},
        {"showviewer", "long", 0, Scalar, OFF(showviewer), SET(Viewer_Set_Attribute_ShowViewer), ClipBoth, 0, 1, "1", "show viewer", nullptr, onoff, nullptr, "enables/disables viewer display (could be CPU intensive)", false, false},
        {"showlegend", "long", 0, Scalar, OFF(showlegend), SET(Viewer_Set_Attribute_ShowLegend), ClipBoth, 0, 1, F(M::DefaultFlagShowLegend), "show legend", nullptr, onoff, nullptr, "enables/disables viewer legend", false, false},
    };

    t_symbol* sym = gensym("symbol");
    t_symbol* lng = gensym("long");
    for (const AttrRow& r : rows) {
        t_symbol* type = gensym(r.type);
        // For a host that embeds the viewer part after its own fields, base shifts each offset:
        // with base 100, a field at 40 in MaxViewerObject is registered at 140. The count fields
        // below need the same shift.
        const long offset = base + static_cast<long>(r.offset);
        method setter = r.setter;
        // Picks the rows that neither the clip filter nor a symbol type covers: positions,
        // listener angles, background offsets and angle, shoebox corners and aperture colour. A
        // clipped row such as yaw keeps its own setter.
        if (r.clip == NoClip && type != sym && setter) {
            bool known = false;
            // A second class registering the same table finds each name already present. The list
            // therefore stops growing after the first call, and the setter recorded first is the
            // one used.
            for (const NumericSetter& n : NumericSetters()) known = known || n.name == gensym(r.name);
            if (!known) NumericSetters().push_back({gensym(r.name), setter});
            // The swap must come after the real setter has been recorded, otherwise NumbersOnly
            // would find no match and refuse each value.
            setter = (method)NumbersOnly;
        }
        t_object* a = nullptr;
        if (r.capacity == 0) {
            a = attr_offset_new(r.name, type, 0, nullptr, setter, offset);
        } else {
            // Offset of the C long that tells the host how many elements are in use. With 5
            // sources, name shows 5 of its 64 slots.
            long countOffset = 0;
            switch (r.count) {
            case PerSource: countOffset = base + static_cast<long>(OFF(numsources)); break;
            // Positions are counted in single coordinates, not points, so numsources would be too
            // small by a factor of three: 5 sources need 15 values. The host object has to keep
            // this field at 3 * numsources whenever the number of sources changes.
            case SourcePositions: countOffset = base + static_cast<long>(OFF(numSourcesPositionValues)); break;
            case SpeakerPositions: countOffset = base + static_cast<long>(OFF(numSpeakersPositionValues)); break;
            default: countOffset = 0; break;  // fixed size: no count field
            }
            a = attr_offset_array_new(r.name, type, r.capacity, 0, nullptr, setter, countOffset, offset);
        }
        // The last two arguments switch the lower and upper limit on. The lower one is on for both
        // clip kinds; the upper one is off for ClipMinOnly, or zoom would be held to the 0 in its
        // max column.
        if (r.clip != NoClip) attr_addfilter_clip(a, r.min, r.max, 1, r.clip == ClipBoth ? 1 : 0);
        // Has to come before the calls below, which find the attribute in the class by its name.
        // From here on the class owns the attribute object.
        class_addattr(c, a);
        // Publishes the range as attributes of the attribute, apart from the filter that enforces
        // it. With ClipMinOnly neither end is published, although the filter still applies the
        // lower limit.
        if (r.clip == ClipBoth) {
            char text[64];
            // Written with six decimals and parsed back in the attribute's own type, so an on/off
            // switch gets "1.000000" and "0.000000". A limit finer than a millionth would be lost
            // here.
            std::snprintf(text, sizeof text, "%f", r.max);
            class_attr_addattr_parse(c, r.name, "maxvalue", type, 0, text);
            std::snprintf(text, sizeof text, "%f", r.min);
            class_attr_addattr_parse(c, r.name, "minvalue", type, 0, text);
        }
        // Parsed in the attribute's own type, so "0. 0. 0." becomes three floats. Rows with empty
        // text, such as name and the two position arrays, get no default; their starting values
        // come from the Initialize functions.
        if (!r.defaultText.empty()) class_attr_addattr_parse(c, r.name, "default", type, 0, r.defaultText.c_str());
        if (r.dontreset) class_attr_addattr_parse(c, r.name, "dontreset", lng, 0, "1");
        if (r.paint) class_attr_addattr_parse(c, r.name, "paint", lng, 0, "1");
        // Texts of several words go through the format call with one symbol, which keeps "output
        // coordinate format" in one piece. The parse call would split it at the spaces.
        class_attr_addattr_format(c, r.name, "label", sym, 0, "s", gensym(r.label));
        if (r.units) class_attr_addattr_format(c, r.name, "units", sym, 0, "s", gensym(r.units));
        if (r.style) class_attr_addattr_parse(c, r.name, "style", sym, 0, r.style);
        // Here the splitting is wanted: parsed as atoms, "top front" becomes two menu entries. An
        // entry can therefore not contain a space.
        if (r.enumvals) class_attr_addattr_parse(c, r.name, "enumvals", gensym("atom"), 0, r.enumvals);
        if (r.description) class_attr_addattr_format(c, r.name, "description", sym, 0, "s", gensym(r.description));
        class_attr_addattr_parse(c, r.name, "category", sym, 0, "viewer");
    }
}
