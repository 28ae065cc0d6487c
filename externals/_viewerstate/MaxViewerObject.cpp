/*
 * Keeps the settings of a spatial view in a plain record, MaxViewerObject, and passes changes on
 * to the drawing component when there is one. An attribute setter usually queues its atoms to a
 * deferred applier, which writes the record, calls planeComponent and then notifies the box.
 * Per-source lists are split into one message per source, while speaker positions travel as one
 * list with a trailing flag, so senders and appliers must agree on the number and order of atoms.
 * The source and speaker counts must be set before InitializeVornViewer, because they bound its
 * loops. RetrieveViewerOptions goes the other way and copies the view's options into the record.
 */
#include "MaxViewerObject.h"

#include "SpatialisationPlaneComponent.h"
#include "geometry/VornCartesianVector.h"
#include "geometry/VornDefaultLayouts.h"
#include "geometry/VornSphericalVector.h"
#include "maxintegration/TarnoMax.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

using Vorn::VornDefaultParameters;

// This word is also a command: the BackgroundImage applier compares the stored symbol with "none"
// and removes the picture instead of looking for a file.
const char* const MaxViewerObject::DefaultBackgroundImage = "none";
const char* const MaxViewerObject::DefaultBackgroundImageQuality = "medium";
const char* const MaxViewerObject::DefaultGridMode = "circular";
const char* const MaxViewerObject::DefaultViewpoint = "top";
const char* const MaxViewerObject::DefaultSourceColor = "green";
const char* const MaxViewerObject::DefaultOrientationMode = "yawconstraint";
// InitializeViewerDefaults sets formatType and formatStride by hand to match this name, so
// changing the default format means changing those two lines as well.
const char* const MaxViewerObject::DefaultOutputFormat = "ade";
const float MaxViewerObject::MinBackgroundImageScale = 0.1f;
const float MaxViewerObject::MaxBackgroundImageScale = 50.0f;
const float MaxViewerObject::DefaultBackgroundImageScale = 1.0f;
const float MaxViewerObject::DefaultBackgroundImageXOffset = 0.0f;
const float MaxViewerObject::DefaultBackgroundImageYOffset = 0.0f;
// In degrees. The record keeps degrees, and the applier converts to radians only for the call into
// the view.
const float MaxViewerObject::DefaultBackgroundImageAngle = 0.0f;
const float MaxViewerObject::MinBackgroundImageOpacity = 0.0f;
const float MaxViewerObject::MaxBackgroundImageOpacity = 1.0f;
const float MaxViewerObject::DefaultBackgroundImageOpacity = 1.0f;
const long MaxViewerObject::DefaultFlagShowSources = 1;
const long MaxViewerObject::DefaultFlagShowListener = 1;
const long MaxViewerObject::DefaultFlagShowSourcesLabel = 1;
const long MaxViewerObject::DefaultFlagShowSpeakers = 1;
const long MaxViewerObject::DefaultFlagShowSpeakersRadius = 0;
const long MaxViewerObject::DefaultFlagShowSpeakersProjection = 0;
const long MaxViewerObject::DefaultFlagShowAreas = 0;
const long MaxViewerObject::DefaultFlagShowHeadphones = 0;
const long MaxViewerObject::DefaultFlagShowSpeakersTriangulation = 0;
const long MaxViewerObject::DefaultFlagAreasMonitoring = 0;
const long MaxViewerObject::DefaultFlagShowSpeakersLabel = 1;
const long MaxViewerObject::DefaultFlagShowAperture = 1;
const long MaxViewerObject::DefaultFlagShowBackgroundImage = 1;
const long MaxViewerObject::DefaultFlagSourcesEditable = 1;
const long MaxViewerObject::DefaultFlagSpeakersEditable = 0;
const long MaxViewerObject::DefaultFlagListenerEditable = 0;
const long MaxViewerObject::DefaultFlagCircularConstraint = 0;
const long MaxViewerObject::DefaultFlagShowRadius = 0;
const long MaxViewerObject::DefaultFlagShowShoeBox = 0;
const long MaxViewerObject::DefaultFlagShowImageSources = 0;
const long MaxViewerObject::DefaultFlagShowSpeakersHull = 0;
const long MaxViewerObject::DefaultFlagShowAngularDivisions = 1;
const long MaxViewerObject::DefaultFlagShowLegend = 1;
const float MaxViewerObject::DefaultListenerYaw = 0.0f;
const float MaxViewerObject::DefaultListenerPitch = 0.0f;
const float MaxViewerObject::DefaultListenerRoll = 0.0f;
const float MaxViewerObject::DefaultZoom = 1.0f;
const float MaxViewerObject::MinZoom = 0.1f;
const float MaxViewerObject::DefaultSourceProportion = 0.07f;
const float MaxViewerObject::DefaultSpeakersProportion = 0.1f;
const float MaxViewerObject::DefaultListenerProportion = 0.15f;
const float MaxViewerObject::DefaultGlobalProportion = 0.1f;
// The four proportion limits are taken from the view itself, so the range of the attribute and the
// range of the drawing cannot drift apart.
const float MaxViewerObject::MinProportion = SpatialisationPlaneComponent::MinProportion;
const float MaxViewerObject::MaxProportion = SpatialisationPlaneComponent::MaxProportion;
const float MaxViewerObject::MinGlobalProportion = SpatialisationPlaneComponent::MinGlobalProportion;
const float MaxViewerObject::MaxGlobalProportion = SpatialisationPlaneComponent::MaxGlobalProportion;
const long MaxViewerObject::MinGridLines = 0;
const long MaxViewerObject::MaxGridLines = 100;
const long MaxViewerObject::DefaultGridLines = 3;
const float MaxViewerObject::MinGridSpacing = 0.1f;
// This is the limit of the attribute, not of the drawing: the GridSpacing applier clamps once more
// to the view's own limits before it stores the value.
const float MaxViewerObject::MaxGridSpacing = 20.0f;
const float MaxViewerObject::DefaultGridSpacing = 1.0f;
const long MaxViewerObject::MinNumAngularDivisions = 1;
const long MaxViewerObject::MaxNumAngularDivisions = 360;
const long MaxViewerObject::DefaultNumAngularDivisions = 8;
const long MaxViewerObject::MinNumAreas = 0;
const long MaxViewerObject::MaxNumAreas = 10;
const long MaxViewerObject::DefaultNumAreas = 0;

namespace {

// Bounds each loop over the per-source arrays of the record. Positions take three floats per
// source, so up to 3 x 64 = 192 values are written; raising this number requires larger arrays in
// the record too.
constexpr long kMaxSources = 64;
// Bounds the speaker positions in the same way: up to 3 x 128 = 384 floats in the record.
constexpr long kMaxSpeakers = 128;

// Per-item appliers write record arrays at the index they receive; an index
// beyond the record's capacity would write past it.
bool SourceIndexFits(long i) { return i >= 0 && i < kMaxSources; }

// The message functions of Max want the object header, not the record that contains it.
t_object* Obj(MaxViewerObject* x) { return &x->header; }

}  // namespace

namespace {
// One hook for the whole process, shared by all viewers. While it is null, notifications go
// through object_notify.
void (*boxNotification)(MaxViewerObject*) = nullptr;
}  // namespace

// Replaces the way every viewer reports a change, not just one. Passing null brings back the
// default route through object_notify.
void Viewer_SetBoxNotification(void (*notify)(MaxViewerObject* x))
{
    boxNotification = notify;
}

namespace {
// Also shared by all viewers. When false, it silences the appliers that report through
// NotifyBoxQuiet and leaves direct calls of Viewer_NotifyBox as they are.
bool quietChangesNotify = true;
// The changes a box that is its own view shows through the listener's echo
// or at its next repaint.
void NotifyBoxQuiet(MaxViewerObject* x)
{
    if (quietChangesNotify) Viewer_NotifyBox(x);
}
}  // namespace

void Viewer_SetQuietChangesNotifyBox(bool notify)
{
    quietChangesNotify = notify;
}

// The hook, when set, replaces the host's notification and does not add to it; x->box is read only
// on the default route.
void Viewer_NotifyBox(MaxViewerObject* x)
{
    if (boxNotification) {
        boxNotification(x);
        return;
    }
    object_notify(x->box, common_symbols_getentry(COMMON_SYMBOLS_BOX_NOTIFICATION_INDEX), nullptr);
}

// Reads a flag by the type of its atom, so a float such as 0.4 counts as true and is not cut to 0
// first. A null pointer, a symbol or any other type is false.
bool Viewer_FlagAtom(const t_atom* a)
{
    if (!a) return false;
    if (a->a_type == A_LONG) return a->a_w.w_long != 0;
    if (a->a_type == A_FLOAT) return a->a_w.w_float != 0.0;
    return false;
}

// Writes a point in the output format of the viewer; out must have room for formatStride atoms.
// The general conversion is tried first. If it refuses, the atoms become zeros, and a format of a
// single component is then worked out here.
void Viewer_PointToAtoms(const MaxViewerObject& v, const Vorn::CartesianVector& p, t_atom* out)
{
    const int stride = static_cast<int>(v.formatStride);
    const tarnomax::Point3 point{p.x, p.y, p.z};
    if (coordinates2atoms(point, v.formatType, stride, out))
        return;
    // Zeros go in before anything else, so a format that nothing below handles still leaves
    // defined atoms.
    for (int k = 0; k < stride; ++k)
        atom_setfloat(out + k, 0.0);
    // Only single-component formats have a fallback; for a wider one the zeros are the result.
    if (stride != 1)
        return;
    t_atom ade[3];
    // The angles and the distance come from a full three-value conversion. Its order is azimuth,
    // distance, elevation, which is why elevation is read from ade[2] and distance from ade[1].
    coordinates2atoms(point, CoordinatesFormat_ade, 3, ade);
    switch (v.formatType) {
    case CoordinatesFormat_x: atom_setfloat(out, p.x); break;
    case CoordinatesFormat_y: atom_setfloat(out, p.y); break;
    case CoordinatesFormat_z: atom_setfloat(out, p.z); break;
    case CoordinatesFormat_azim: out[0] = ade[0]; break;
    case CoordinatesFormat_elev: out[0] = ade[2]; break;
    case CoordinatesFormat_dist: out[0] = ade[1]; break;
    default: break;
    }
}

// The applier is cast to a generic method, so its signature must stay (viewer, symbol, short,
// atoms); the symbol passed is null. The count is narrowed to short, which the longest list sent
// from here, 3 x 128 + 1 = 385 atoms, fits easily.
void ViewerHandOver(MaxViewerObject* x, ViewerApplier applier, long argc, t_atom* argv)
{
    // defer_medium runs at once on the main thread and queues elsewhere: a
    // hidden view is changed at once from the main thread, and a scheduler
    // thread never meets a view the main thread may be drawing.
    defer_medium(x, (method)applier, nullptr, static_cast<short>(argc), argv);
}

// Fills the record only: it makes no call into the view and sends no notification. The counts of
// sources and speakers and their positions are not set here; positions and numbered names come
// from InitializeVornViewer.
void InitializeViewerDefaults(MaxViewerObject* x)
{
    x->listenerposition[0] = x->listenerposition[1] = x->listenerposition[2] = 0.0f;
    x->listeneryaw = MaxViewerObject::DefaultListenerYaw;
    x->listenerpitch = MaxViewerObject::DefaultListenerPitch;
    x->listenerroll = MaxViewerObject::DefaultListenerRoll;
    x->zoom = MaxViewerObject::DefaultZoom;
    x->sourceproportion = MaxViewerObject::DefaultSourceProportion;
    x->speakersproportion = MaxViewerObject::DefaultSpeakersProportion;
    x->listenerproportion = MaxViewerObject::DefaultListenerProportion;
    x->globalproportion = MaxViewerObject::DefaultGlobalProportion;
    x->backgroundimage = gensym(MaxViewerObject::DefaultBackgroundImage);
    x->backgroundimagescale = MaxViewerObject::DefaultBackgroundImageScale;
    x->backgroundimagexoffset = MaxViewerObject::DefaultBackgroundImageXOffset;
    x->backgroundimageyoffset = MaxViewerObject::DefaultBackgroundImageYOffset;
    x->backgroundimageangle = MaxViewerObject::DefaultBackgroundImageAngle;
    x->backgroundimageopacity = MaxViewerObject::DefaultBackgroundImageOpacity;
    x->backgroundimagequality = gensym(MaxViewerObject::DefaultBackgroundImageQuality);
    x->aperturecolor[0] = x->aperturecolor[1] = x->aperturecolor[2] = 1.0;
    x->aperturecolor[3] = 0.6;
    x->showsources = MaxViewerObject::DefaultFlagShowSources;
    x->showspeakers = MaxViewerObject::DefaultFlagShowSpeakers;
    x->showlistener = MaxViewerObject::DefaultFlagShowListener;
    x->showsourceslabel = MaxViewerObject::DefaultFlagShowSourcesLabel;
    x->showspeakerslabel = MaxViewerObject::DefaultFlagShowSpeakersLabel;
    x->showaperture = MaxViewerObject::DefaultFlagShowAperture;
    x->showbackgroundimage = MaxViewerObject::DefaultFlagShowBackgroundImage;
    x->showradius = MaxViewerObject::DefaultFlagShowRadius;
    x->showshoebox = MaxViewerObject::DefaultFlagShowShoeBox;
    x->showimagesources = MaxViewerObject::DefaultFlagShowImageSources;
    x->showspeakershull = MaxViewerObject::DefaultFlagShowSpeakersHull;
    x->circularconstraint = MaxViewerObject::DefaultFlagCircularConstraint;
    x->sourceseditable = MaxViewerObject::DefaultFlagSourcesEditable;
    x->speakerseditable = MaxViewerObject::DefaultFlagSpeakersEditable;
    x->listenereditable = MaxViewerObject::DefaultFlagListenerEditable;
    x->showangulardivisions = MaxViewerObject::DefaultFlagShowAngularDivisions;
    x->showspeakersradius = MaxViewerObject::DefaultFlagShowSpeakersRadius;
    x->showspeakersprojection = MaxViewerObject::DefaultFlagShowSpeakersProjection;
    x->showareas = MaxViewerObject::DefaultFlagShowAreas;
    x->showheadphones = MaxViewerObject::DefaultFlagShowHeadphones;
    x->areasmonitoring = MaxViewerObject::DefaultFlagAreasMonitoring;
    x->showspeakerstriangulation = MaxViewerObject::DefaultFlagShowSpeakersTriangulation;
    x->showviewer = 1;
    x->showlegend = MaxViewerObject::DefaultFlagShowLegend;
    // Two opposite points, (0, 0, 0) and (1, -1, 0), laid out as the ShoeBoxCorners applier reads
    // them: the first three values, then the last three.
    const float corners[6] = {0.f, 0.f, 0.f, 1.f, -1.f, 0.f};
    for (int i = 0; i < 6; ++i) x->shoeboxcorners[i] = corners[i];
    // Runs over the full capacity and not over numsources, so entries past the current count
    // already hold valid symbols and values if the count grows.
    for (long i = 0; i < kMaxSources; ++i) {
        x->sourcecolor[i] = gensym(MaxViewerObject::DefaultSourceColor);
        x->name[i] = gensym("");
        x->radius[i] = VornDefaultParameters::DefaultRadius;
        x->yaw[i] = 0.0f;
        x->aperture[i] = VornDefaultParameters::DefaultApertureDegrees;
        x->orientationmode[i] = gensym(MaxViewerObject::DefaultOrientationMode);
    }
    x->numareas = MaxViewerObject::DefaultNumAreas;
    x->numangulardivisions = MaxViewerObject::DefaultNumAngularDivisions;
    x->gridspacing = MaxViewerObject::DefaultGridSpacing;
    x->gridlines = MaxViewerObject::DefaultGridLines;
    x->gridmode = gensym(MaxViewerObject::DefaultGridMode);
    x->viewpoint = gensym(MaxViewerObject::DefaultViewpoint);
    x->format = gensym(MaxViewerObject::DefaultOutputFormat);
    // Symbol, type and stride describe one format and must agree: Viewer_PointToAtoms converts by
    // the type and writes as many atoms as the stride says.
    x->formatType = CoordinatesFormat_ade;
    x->formatStride = 3;
}

// ---- initialisers --------------------------------------------------------------

namespace {

// The regular ring, computed in single precision as the library does.
void RegularlySpaced(float* out, long n)
{
    // Writes three floats per point, so out needs 3 x n of them. With n = 0 the body never runs,
    // and the division by n is never reached.
    for (long i = 0; i < n; ++i) {
        // Starts at 270 and steps downwards by 360/n. With n = 4 the values are 270, 180, 90 and
        // 0; with n = 8 the last one is -45, which the loop below turns into 315.
        float d = 270.0f - static_cast<float>(i) * 360.0f / static_cast<float>(n);
        while (d < 0.0f) d += 360.0f;
        while (d >= 360.0f) d -= 360.0f;
        // Moves the zero direction by half a turn and converts to radians: 270 becomes 90 degrees,
        // or about 1.5708, and for n = 4 the ring is 90, 0, -90 and -180 degrees.
        float a = (d - 180.0f) * 0.017453292f;
        // Shifts by pi, reduces to one turn and shifts back, which brings the angle into the range
        // from -pi up to pi.
        a = std::fmod(a + 3.1415927f, 6.2831855f);
        // fmod keeps the sign of its first argument, so a sum that rounding leaves just under zero
        // needs one turn added.
        if (a < 0.0f) a += 6.2831855f;
        a -= 3.1415927f;
        Vorn::CartesianVector p;
        p = Vorn::SphericalVector(a, 1.0f, 0.0f);
        out[3 * i] = p.x;
        out[3 * i + 1] = p.y;
        out[3 * i + 2] = p.z;
    }
}

}  // namespace

// Writes the names to the record alone; unlike the two position initialisers, it hands nothing
// over to the view.
void InitializeSourcesNames(MaxViewerObject* x)
{
    char text[32];
    for (long i = 0; i < x->numsources && i < kMaxSources; ++i) {
        // Names count from one while indices count from zero, so source 0 is called "1".
        std::snprintf(text, sizeof text, "%d", static_cast<int>(i + 1));
        x->name[i] = gensym(text);
    }
}

// Places the sources on the regular ring. The record is filled first, so it holds the positions
// even if there is no view yet when the queued messages run.
void InitializeSourcesPositions(MaxViewerObject* x)
{
    // A count above the capacity is cut to 64, since the ring is written straight into the
    // record's array.
    const long n = std::min(x->numsources, kMaxSources);
    if (n <= 0) return;
    RegularlySpaced(x->sourcespositions, n);
    for (long i = 0; i < n; ++i) {
        t_atom av[6];
        atom_setlong(av, i);
        atom_setfloat(av + 1, x->sourcespositions[3 * i]);
        atom_setfloat(av + 2, x->sourcespositions[3 * i + 1]);
        atom_setfloat(av + 3, x->sourcespositions[3 * i + 2]);
        // The two trailing flags are what the applier passes to SetSourcePosition after the point.
        // Both are 1 here, while the SourcesPositions setter sends 1 and 0.
        atom_setlong(av + 4, 1);
        atom_setlong(av + 5, 1);
        ViewerHandOver(x, Viewer_Set_SoucesPositions_deferred, 6, av);
    }
}

// Uses the library's layout for this number of speakers if it has one and the regular ring
// otherwise, then sends all the positions as a single message.
void InitializeSpeakersPositions(MaxViewerObject* x)
{
    const long m = std::min(x->numspeakers, kMaxSpeakers);
    if (m <= 0) return;
    // A null result means that there is no layout for m channels; otherwise the code reads m
    // points from it.
    if (const Vorn::CartesianVector* layout = Vorn::Speakers::getDefaultForChannels(static_cast<unsigned>(m))) {
        for (long i = 0; i < m; ++i) {
            x->speakerspositions[3 * i] = layout[i].x;
            x->speakerspositions[3 * i + 1] = layout[i].y;
            x->speakerspositions[3 * i + 2] = layout[i].z;
        }
    } else {
        RegularlySpaced(x->speakerspositions, m);
    }
    // One atom more than the coordinates, for the flag at the end. With 8 speakers that makes 25
    // atoms with the flag at index 24, where the applier looks for it.
    std::vector<t_atom> av(static_cast<size_t>(3 * m + 1));
    for (long i = 0; i < 3 * m; ++i) atom_setfloat(&av[static_cast<size_t>(i)], x->speakerspositions[i]);
    atom_setlong(&av[static_cast<size_t>(3 * m)], 1);
    ViewerHandOver(x, Viewer_Set_SpeakersPositions_deferred, static_cast<long>(av.size()), av.data());
}

// Needs numsources and numspeakers to be set: with a count of zero, the matching step returns
// without doing anything.
void InitializeVornViewer(MaxViewerObject* x)
{
    InitializeSourcesPositions(x);
    InitializeSpeakersPositions(x);
    InitializeSourcesNames(x);
}

// ---- the 47 deferred setters and their plain appliers ----------------------------

#define VIEWER_DEFERRED_SETTER(X)                                                                \
    t_max_err Viewer_Set_Attribute_##X(MaxViewerObject* x, void*, long argc, t_atom* argv)       \
    {                                                                                            \
        defer_medium(x, (method)Viewer_Set_Attribute_##X##_deferred, nullptr, static_cast<short>(argc), argv); \
        return 0;                                                                                \
    }

// A name attribute: a number is no name, refused before it is deferred so that
// the box's second pass does not report it again.
#define VIEWER_NAMED_SETTER(X, attribute)                                                        \
    t_max_err Viewer_Set_Attribute_##X(MaxViewerObject* x, void*, long argc, t_atom* argv)       \
    {                                                                                            \
        if (argc && argv && atom_gettype(argv) != A_SYM) {                                       \
            object_error(Obj(x), "bad value for attribute %s", attribute);                       \
            return MAX_ERR_GENERIC;                                                              \
        }                                                                                        \
        defer_medium(x, (method)Viewer_Set_Attribute_##X##_deferred, nullptr, static_cast<short>(argc), argv); \
        return 0;                                                                                \
    }

// A flag and the box notification that follows it.
#define VIEWER_FLAG_NOTIFYING(X, field, call, notify)                                            \
    VIEWER_DEFERRED_SETTER(X)                                                                    \
    void Viewer_Set_Attribute_##X##_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv) \
    {                                                                                            \
        if (argc && argv) {                                                                      \
            const bool on = atom_getlong(argv) != 0;                                             \
            x->field = on ? 1 : 0;                                                               \
            if (x->planeComponent) x->planeComponent->call(on);                                  \
        }                                                                                        \
        notify(x);                                                                               \
    }

// For changes the box must hear about in every case. The notification is sent even when the
// message carries no atoms and nothing was changed.
#define VIEWER_FLAG(X, field, call) VIEWER_FLAG_NOTIFYING(X, field, call, Viewer_NotifyBox)
// The same applier for changes that Viewer_SetQuietChangesNotifyBox may keep from the box; the
// record and the view are updated either way.
#define VIEWER_QUIET_FLAG(X, field, call) VIEWER_FLAG_NOTIFYING(X, field, call, NotifyBoxQuiet)

// "showviewer" and "showlegend" take only an integer atom, and say nothing otherwise.
#define VIEWER_STRICT_FLAG(X, field, call)                                                       \
    VIEWER_DEFERRED_SETTER(X)                                                                    \
    void Viewer_Set_Attribute_##X##_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv) \
    {                                                                                            \
        if (!argc || !argv || atom_gettype(argv) != A_LONG) return;                              \
        const bool on = atom_getlong(argv) != 0;                                                 \
        x->field = on ? 1 : 0;                                                                   \
        if (x->planeComponent) x->planeComponent->call(on);                                      \
        Viewer_NotifyBox(x);                                                                     \
    }

// Stores a number and passes it to the view through convert. The field keeps the value as it was
// read, so record and view can hold different forms, such as degrees here and radians there. The
// range is not checked in the applier.
#define VIEWER_VALUE(X, field, type, read, call, convert)                                        \
    VIEWER_DEFERRED_SETTER(X)                                                                    \
    void Viewer_Set_Attribute_##X##_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv) \
    {                                                                                            \
        if (argc && argv) {                                                                      \
            type const value = static_cast<type>(read(argv));                                    \
            x->field = value;                                                                    \
            if (x->planeComponent) x->planeComponent->call(convert(value));                      \
        }                                                                                        \
        Viewer_NotifyBox(x);                                                                     \
    }

namespace {
// The identity, for values that the view takes just as the record stores them.
template <typename T>
T Same(T v) { return v; }
// A plain cast would turn -1 into 4294967295 items; the view is given 0 instead.
unsigned int AsCount(t_int32 v) { return v < 0 ? 0u : static_cast<unsigned int>(v); }
// Multiplies by pi/180, so 90 gives about 1.5708.
float DegreesToRadians(float d) { return d * 0.017453292f; }
// A null symbol becomes an empty string. The text is decoded as UTF-8 because the plain char
// constructor of juce::String is meant for ASCII.
juce::String AsString(t_symbol* s) { return juce::String::fromUTF8(s ? s->s_name : ""); }

// The view takes a name it does not know as its default without a word; say
// which one it draws instead.
void WarnUnknownName(MaxViewerObject* x, t_symbol* s, std::initializer_list<const char*> names, const char* what,
                     const char* used)
{
    const char* text = s && s->s_name ? s->s_name : "";
    // The comparison is exact and case matters, so "Top" is reported although "top" is known.
    for (const char* name : names)
        if (std::strcmp(name, text) == 0) return;
    // Only a message: the caller has already stored the unknown name and still passes it to the
    // view.
    object_warn(Obj(x), "unknown %s %s: %s is used", what, text, used);
}

// A name attribute of the view: stored, warned about when the view does not
// know it, and passed on.
void SetNamedValue(MaxViewerObject* x, t_symbol*& field, short argc, t_atom* argv,
                   std::initializer_list<const char*> names, const char* what, const char* used,
                   void (SpatialisationPlaneComponent::*setter)(const juce::String&),
                   void (*notify)(MaxViewerObject*) = Viewer_NotifyBox)
{
    // An empty message leaves the field alone but still reaches the notification at the end.
    if (argc && argv) {
        field = atom_getsym(argv);
        WarnUnknownName(x, field, names, what, used);
        // The setter arrives as a pointer to member, so one function serves the view point, the
        // grid mode and the image quality. Without a view, only the record changes.
        if (x->planeComponent) (x->planeComponent->*setter)(AsString(field));
    }
    notify(x);
}
}  // namespace

// Each of these lines generates a setter and its deferred applier. The first argument goes into
// the names of both functions, the second is the field in the record and the third is the method
// of the view that receives the flag.
VIEWER_FLAG(ShowSources, showsources, SetSourceVisible)
VIEWER_FLAG(ShowSpeakers, showspeakers, SetSpeakerVisible)
VIEWER_FLAG(ShowListener, showlistener, ShowListener)
VIEWER_FLAG(ShowSourcesLabel, showsourceslabel, ShowSourceLabel)
VIEWER_FLAG(ShowSpeakersLabel, showspeakerslabel, ShowSpeakerLabel)
VIEWER_FLAG(ShowAperture, showaperture, ShowAperture)
VIEWER_FLAG(ShowBackgroundImage, showbackgroundimage, ShowBackgroundImage)
VIEWER_FLAG(ShowRadius, showradius, ShowSourceRadius)
VIEWER_FLAG(ShowShoeBox, showshoebox, ShowShoeBox)
VIEWER_FLAG(ShowImageSources, showimagesources, ShowImageSources)
VIEWER_FLAG(ShowSpeakersHull, showspeakershull, ShowSpeakersHull)
VIEWER_QUIET_FLAG(CircularConstraint, circularconstraint, ConstrainsToCircle)
VIEWER_QUIET_FLAG(SourcesEditable, sourceseditable, SetSourcesEditable)
VIEWER_QUIET_FLAG(SpeakersEditable, speakerseditable, SetSpeakersEditable)
VIEWER_QUIET_FLAG(ListenerEditable, listenereditable, SetListenerEditable)
VIEWER_FLAG(ShowAngularDivisions, showangulardivisions, ShowAngularDivisions)
VIEWER_FLAG(ShowSpeakersRadius, showspeakersradius, ShowSpeakersRadius)
VIEWER_FLAG(ShowSpeakersProjection, showspeakersprojection, ShowSpeakersProjectionOnSphere)
VIEWER_FLAG(ShowAreas, showareas, ShowAreas)
VIEWER_FLAG(ShowHeadphones, showheadphones, ShowHeadphones)
VIEWER_QUIET_FLAG(AreasMonitoring, areasmonitoring, SetAreasMonitoring)
VIEWER_FLAG(ShowSpeakersTriangulation, showspeakerstriangulation, ShowSpeakersTriangulation)
VIEWER_STRICT_FLAG(ShowViewer, showviewer, EnableRepaint)
VIEWER_STRICT_FLAG(ShowLegend, showlegend, ShowLegend)

VIEWER_VALUE(Zoom, zoom, float, atom_getfloat, SetZoom, Same<float>)
VIEWER_VALUE(SourceProportion, sourceproportion, float, atom_getfloat, SetSourceProportion, Same<float>)
VIEWER_VALUE(SpeakersProportion, speakersproportion, float, atom_getfloat, SetSpeakersProportion, Same<float>)
VIEWER_VALUE(ListenerProportion, listenerproportion, float, atom_getfloat, SetListenerProportion, Same<float>)
VIEWER_VALUE(GlobalProportion, globalproportion, float, atom_getfloat, SetGlobalProportion, Same<float>)
VIEWER_VALUE(BackgroundImageScale, backgroundimagescale, float, atom_getfloat, SetBackgroundImageScale, Same<float>)
VIEWER_VALUE(BackgroundImageXOffset, backgroundimagexoffset, float, atom_getfloat, SetBackgroundImageXOffset, Same<float>)
VIEWER_VALUE(BackgroundImageYOffset, backgroundimageyoffset, float, atom_getfloat, SetBackgroundImageYOffset, Same<float>)
VIEWER_VALUE(BackgroundImageAngle, backgroundimageangle, float, atom_getfloat, SetBackgroundImageAngle, DegreesToRadians)
VIEWER_VALUE(BackgroundImageOpacity, backgroundimageopacity, float, atom_getfloat, SetBackgroundImageOpacity, Same<float>)
// The attribute's range reaches past what the view draws: keep the spacing the grid is drawn at.
VIEWER_DEFERRED_SETTER(GridSpacing)
void Viewer_Set_Attribute_GridSpacing_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (argc && argv) {
        const float value = static_cast<float>(atom_getfloat(argv));
        // A NaN would slip through the clamp, because every comparison with it is false. It is
        // dropped here and the old spacing stays.
        if (!std::isnan(value)) {
            // Inside the attribute's range but past the view's: say what is held.
            if (value > SpatialisationPlaneComponent::MaxGridSpacing)
                object_warn(Obj(x), "gridspacing limited to %g (the widest grid the view draws)",
                            static_cast<double>(SpatialisationPlaneComponent::MaxGridSpacing));
            // The record takes the clamped value, so reading the attribute gives the spacing that
            // is really drawn. Values below the minimum are raised without a message; only the
            // upper limit warns.
            x->gridspacing = juce::jlimit(SpatialisationPlaneComponent::MinGridSpacing,
                                          SpatialisationPlaneComponent::MaxGridSpacing, value);
            if (x->planeComponent) x->planeComponent->SetGridSpacing(x->gridspacing);
        }
    }
    Viewer_NotifyBox(x);
}
// With these counts the record keeps a negative number as it was given, while the view receives 0
// through AsCount.
VIEWER_VALUE(NumAreas, numareas, t_int32, atom_getlong, SetNumAreas, AsCount)
VIEWER_VALUE(NumAngularDivisions, numangulardivisions, t_int32, atom_getlong, SetNumAngularDivisions, AsCount)
VIEWER_VALUE(GridLines, gridlines, t_int32, atom_getlong, SetNumberGridLines, AsCount)
VIEWER_NAMED_SETTER(Viewpoint, "viewpoint")
void Viewer_Set_Attribute_Viewpoint_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // The list and the fallback name serve only the warning. What the view does with another name
    // is its own matter, so these must follow any change in the names it accepts.
    SetNamedValue(x, x->viewpoint, argc, argv, {"top", "front"}, "view point", "top",
                  &SpatialisationPlaneComponent::SetViewPoint);
}
VIEWER_NAMED_SETTER(GridMode, "gridmode")
void Viewer_Set_Attribute_GridMode_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    SetNamedValue(x, x->gridmode, argc, argv, {"none", "circular", "square"}, "grid mode", "circular",
                  &SpatialisationPlaneComponent::SetGridMode);
}
VIEWER_NAMED_SETTER(BackgroundImageQuality, "backgroundimagequality")
void Viewer_Set_Attribute_BackgroundImageQuality_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // The quality goes out through the quiet notification, unlike the view point and the grid
    // mode, which use the default one.
    SetNamedValue(x, x->backgroundimagequality, argc, argv, {"low", "medium", "high"}, "resampling quality", "medium",
                  &SpatialisationPlaneComponent::SetBackgroundImageResamplingQuality, NotifyBoxQuiet);
}

VIEWER_NAMED_SETTER(BackgroundImage, "backgroundimage")
void Viewer_Set_Attribute_BackgroundImage_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // Without atoms the stored name is kept and the code below applies it again, which loads the
    // same picture anew.
    if (argc && argv) {
        t_symbol* name = atom_getsym(argv);
        // A missing name is stored as "none", so the code below can rely on a valid symbol when it
        // reads s_name.
        x->backgroundimage = (!name || name == gensym("")) ? gensym("none") : name;
    }
    if (x->planeComponent) {
        // Comparing pointers is enough, since gensym returns the same symbol for the same text.
        if (x->backgroundimage == gensym("none")) {
            x->planeComponent->RemoveBackgroundImage();
        } else {
            const std::string path = tarnomax::FindFile(x->backgroundimage->s_name);
            if (path.empty()) {
                object_error(Obj(x), "couldnt locate file %s", x->backgroundimage->s_name);
                // Leaves before the view is touched and before the notification. The picture on
                // display stays, while the record already holds the new name.
                return;
            }
            // The view drops its picture before loading and reports nothing, so
            // a file that holds no picture (text, a folder) is caught here first.
            const juce::String file = juce::String::fromUTF8(path.c_str());
            // The image decoded here serves only as a test and is thrown away; the view is given
            // the path and loads the file itself.
            if (!juce::ImageFileFormat::loadFrom(juce::File(file)).isValid()) {
                object_error(Obj(x), "couldnt read image file %s", x->backgroundimage->s_name);
                return;
            }
            x->planeComponent->SetBackgroundImage(file);
        }
    }
    Viewer_NotifyBox(x);
}

VIEWER_DEFERRED_SETTER(ShoeBoxCorners)
void Viewer_Set_Attribute_ShoeBoxCorners_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (argc && argv) {
        // Fewer than six values leave the rest as they were.
        for (long i = 0; i < 6 && i < argc; ++i) x->shoeboxcorners[i] = static_cast<float>(atom_getfloat(argv + i));
        if (x->planeComponent) {
            // Both corners are rebuilt from the whole record, not from the message. A list of two
            // numbers changes x and y of the first corner and sends the other four values as they
            // were.
            const Vorn::CartesianVector a(x->shoeboxcorners[0], x->shoeboxcorners[1], x->shoeboxcorners[2]);
            const Vorn::CartesianVector b(x->shoeboxcorners[3], x->shoeboxcorners[4], x->shoeboxcorners[5]);
            x->planeComponent->SetShoeBoxCorners(a, b);
        }
    }
    Viewer_NotifyBox(x);
}

VIEWER_DEFERRED_SETTER(ApertureColor)
void Viewer_Set_Attribute_ApertureColor_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // All or nothing, unlike the shoe box corners: with fewer than four atoms, or a failed format
    // check, neither the record nor the view changes. Atoms after the fourth are ignored.
    if (argc >= 4 && argv && tarnomax::CheckAtomsFormat("nnnn", argv, 4)) {
        float c[4];
        for (int i = 0; i < 4; ++i) {
            c[i] = static_cast<float>(atom_getfloat(argv + i));
            x->aperturecolor[i] = c[i];
        }
        if (x->planeComponent) x->planeComponent->SetApertureColor(c[0], c[1], c[2], c[3]);
    }
    Viewer_NotifyBox(x);
}

// Takes an angle and up to two optional flags, notify and force. A flag that is absent is false,
// so a message with just the angle changes the view with both off. The angle is stored as given,
// without wrapping.
#define VIEWER_LISTENER_ANGLE(X, field, call)                                                    \
    VIEWER_DEFERRED_SETTER(X)                                                                    \
    void Viewer_Set_Attribute_##X##_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv) \
    {                                                                                            \
        if (argc && argv) {                                                                      \
            x->field = static_cast<float>(atom_getfloat(argv));                                  \
            const bool notify = argc >= 2 && Viewer_FlagAtom(argv + 1);                          \
            const bool force = argc >= 3 && Viewer_FlagAtom(argv + 2);                           \
            if (x->planeComponent) x->planeComponent->call(x->field, notify, force);             \
        }                                                                                        \
        NotifyBoxQuiet(x);                                                                     \
    }
VIEWER_LISTENER_ANGLE(ListenerRoll, listenerroll, SetListenerRoll)
VIEWER_LISTENER_ANGLE(ListenerPitch, listenerpitch, SetListenerPitch)
VIEWER_LISTENER_ANGLE(ListenerYaw, listeneryaw, SetListenerYaw)

void Viewer_Set_Attribute_ListenerRollPitchYaw_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // The order is roll, pitch, yaw, then the optional flags. All three angles go to the view in
    // one call, so it receives the new orientation as a single change. With fewer than three atoms
    // only the notification is left.
    if (argc >= 3 && argv) {
        x->listenerroll = static_cast<float>(atom_getfloat(argv));
        x->listenerpitch = static_cast<float>(atom_getfloat(argv + 1));
        x->listeneryaw = static_cast<float>(atom_getfloat(argv + 2));
        const bool notify = argc >= 4 && Viewer_FlagAtom(argv + 3);
        const bool force = argc >= 5 && Viewer_FlagAtom(argv + 4);
        if (x->planeComponent)
            x->planeComponent->SetListenerRollPitchYaw(x->listenerroll, x->listenerpitch, x->listeneryaw, notify, force);
    }
    NotifyBoxQuiet(x);
}

// ---- format ---------------------------------------------------------------------

t_max_err Viewer_Set_Attribute_Format(MaxViewerObject* x, void*, long argc, t_atom* argv)
{
    // Starts as true so that a call without atoms returns no error.
    bool known = true;
    if (argc && argv) {
        unsigned int stride = 3;
        // This setter does its work at once and does not defer, so type, stride and symbol are
        // already updated when it returns. Appliers that run later, such as the one for yaw, see
        // the new format.
        known = get_coordinates_format_and_stride(argv, Obj(x), x->formatType, stride, &x->format);
        x->formatStride = stride;
        // The aperture mode follows each change of format, so leaving the WFS format switches it
        // off again.
        if (x->planeComponent) x->planeComponent->SetWFSApertureMode(x->formatType == CoordinatesFormat_wfs);
    }
    NotifyBoxQuiet(x);
    // An unknown name gives the default; refused, so the box's second pass says it only once.
    return known ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

// ---- per-source lists -------------------------------------------------------------

namespace {

// Decides how many atoms each source's message has: symbol gives 2 (index, name), valueNotify 3
// and valueNotifyForce 4. The appliers for names, colours, radius, aperture and yaw test for their
// exact count, so a wrong kind means that the value is not applied.
enum class ListKind { symbol, valueNotifyForce, valueNotify };

// Splits a list into one message per source. The checks come before the first message, so a
// refused list changes no source at all.
t_max_err HandListOver(MaxViewerObject* x, const char* attribute, long argc, t_atom* argv, ListKind kind,
                       ViewerApplier applier)
{
    const long n = std::min(x->numsources, kMaxSources);
    // A number is no name, colour or mode: it became the empty name.
    if (kind == ListKind::symbol && argv) {
        // Looks at every atom, even those past the number of sources, so one number at the end of
        // a long list refuses the whole list.
        for (long i = 0; i < argc; ++i) {
            if (atom_gettype(argv + i) != A_SYM) {
                object_error(Obj(x), "bad value for attribute %s", attribute);
                return MAX_ERR_GENERIC;
            }
        }
    }
    // Said only once the view exists: before it, creation may apply the list
    // ahead of the box's count of sources.
    if (argc > 0 && argc < n && argv && x->planeComponent)
        object_error(Obj(x), "%s needs %ld values, one per source, not %ld", attribute, n, argc);
    // Works only when there is a value for each source. With 4 sources, 3 values send nothing, and
    // of 5 values the first 4 are used. A short list still returns 0.
    if (argc >= n && argv && n > 0) {
        for (long i = 0; i < n; ++i) {
            // Rebuilt for each source, with the index first, because the applier has no other way
            // to know which entry it is to change.
            t_atom av[4];
            atom_setlong(av, i);
            long count = 2;
            if (kind == ListKind::symbol) {
                atom_setsym(av + 1, atom_getsym(argv + i));
            } else {
                atom_setfloat(av + 1, atom_getfloat(argv + i));
                // The notify flag is always on for values that come from the attribute.
                atom_setlong(av + 2, 1);
                count = 3;
                if (kind == ListKind::valueNotifyForce) {
                    // The force flag is always off here; only the kind with four atoms carries it.
                    atom_setlong(av + 3, 0);
                    count = 4;
                }
            }
            ViewerHandOver(x, applier, count, av);
        }
    }
    NotifyBoxQuiet(x);
    return 0;
}

}  // namespace

// The setter of a per-source list: each entry goes to its applier.
#define VIEWER_SOURCE_LIST_SETTER(X, attribute, kind)                                                        \
    t_max_err Viewer_Set_Attribute_Source##X(MaxViewerObject* x, void*, long argc, t_atom* argv)              \
    {                                                                                                        \
        return HandListOver(x, attribute, argc, argv, ListKind::kind, Viewer_Set_Source##X##_deferred);       \
    }
// The kind must fit the applier behind each name. Yaw differs from radius and aperture because its
// applier expects exactly three atoms and passes a fixed false for force.
VIEWER_SOURCE_LIST_SETTER(Name, "name", symbol)
VIEWER_SOURCE_LIST_SETTER(Color, "sourcecolor", symbol)
VIEWER_SOURCE_LIST_SETTER(OrientationMode, "orientationmode", symbol)
VIEWER_SOURCE_LIST_SETTER(Radius, "radius", valueNotifyForce)
VIEWER_SOURCE_LIST_SETTER(Aperture, "aperture", valueNotifyForce)
VIEWER_SOURCE_LIST_SETTER(Yaw, "yaw", valueNotify)

namespace {

// (index, symbol) for one source: the record's entry and the view's.
template <class Store>
void ApplySourceSymbol(MaxViewerObject* x, short argc, t_atom* argv, Store store)
{
    // Without a view nothing is stored either, so a name or colour sent that early is lost to the
    // record as well. After this test the store functions can use planeComponent without checking
    // it again.
    if (!x->planeComponent) return;
    // Null atoms give -1, which SourceIndexFits refuses.
    const long i = argv ? static_cast<long>(atom_getlong(argv)) : -1;
    if (argc == 2 && argv && SourceIndexFits(i)) store(static_cast<unsigned>(i), atom_getsym(argv + 1));
    // Runs even if the index or the number of atoms was refused.
    Viewer_NotifyBox(x);
}

}  // namespace

void Viewer_Set_SourceName_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    ApplySourceSymbol(x, argc, argv, [x](unsigned i, t_symbol* s) {
        x->name[i] = s;
        x->planeComponent->SetSourceName(i, AsString(s));
    });
}

void Viewer_Set_SourceColor_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    ApplySourceSymbol(x, argc, argv, [x](unsigned i, t_symbol* s) {
        x->sourcecolor[i] = s;
        // An unknown colour is reported but stays in the record and still goes to the view.
        WarnUnknownName(x, s, {"green", "blue", "red", "yellow"}, "source color", "green");
        x->planeComponent->SetSourceColor(i, AsString(s));
    });
}

void Viewer_Set_SourceOrientationMode_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (!x->planeComponent) return;
    // Checks the types itself, since ApplySourceSymbol tests only the count: the index must be an
    // integer and the mode a symbol. It also accepts extra atoms and uses the quiet notification.
    if (argc >= 2 && argv && atom_gettype(argv) == A_LONG && atom_gettype(argv + 1) == A_SYM) {
        const long i = static_cast<long>(atom_getlong(argv));
        if (SourceIndexFits(i)) {
            x->orientationmode[i] = atom_getsym(argv + 1);
            x->planeComponent->SetSourceOrientationMode(static_cast<unsigned>(i), AsString(x->orientationmode[i]));
        }
    }
    NotifyBoxQuiet(x);
}

// Speaker names go to the view only; unlike a source's name, nothing is kept in the record.
void Viewer_Set_SpeakerName_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (!x->planeComponent) return;
    if (argc == 2 && argv) {
        const long i = static_cast<long>(atom_getlong(argv));
        // No array of the record is indexed here, so only negative numbers are refused, which the
        // cast to unsigned would turn into huge ones.
        if (i >= 0) x->planeComponent->SetSpeakerName(static_cast<unsigned>(i), AsString(atom_getsym(argv + 1)));
    }
    Viewer_NotifyBox(x);
}

namespace {

// Both ends are included. A NaN fails both comparisons and comes back unchanged, so the caller has
// to sort it out first.
float ClampRange(float v, float lo, float hi)
{
    if (v <= lo) v = lo;
    if (v >= hi) v = hi;
    return v;
}

// (index, value, notify, force) for one source: the value clamped into the
// record's entry, then the view's. `who` names the applier in the bug report.
template <class Store>
void ApplySourceValue(MaxViewerObject* x, short argc, t_atom* argv, const char* who, float lo, float hi,
                      Store store)
{
    if (!x->planeComponent) return;
    // The count must be exactly four, as ListKind::valueNotifyForce produces it. Anything else
    // means that sender and applier disagree, so it is reported as a bug and not as a user error.
    if (argc != 4 || !argv) {
        object_bug(Obj(x), "%s ac=%d", who, static_cast<int>(argc));
        NotifyBoxQuiet(x);
        return;
    }
    const long i = static_cast<long>(atom_getlong(argv));
    const float v = static_cast<float>(atom_getfloat(argv + 1));
    // NaN is dropped before the clamp, which could not catch it. An infinite value is allowed
    // through, since the clamp turns it into the nearest limit.
    if (SourceIndexFits(i) && !std::isnan(v))
        store(static_cast<unsigned>(i), ClampRange(v, lo, hi), Viewer_FlagAtom(argv + 2), Viewer_FlagAtom(argv + 3));
    NotifyBoxQuiet(x);
}

}  // namespace

void Viewer_Set_SourceRadius_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    ApplySourceValue(x, argc, argv, "Viewer_Set_SourceRadius_deferred", VornDefaultParameters::MinRadius,
                     VornDefaultParameters::MaxRadius, [x](unsigned i, float v, bool notify, bool force) {
                         // The value is already clamped, so the record and the view get the same
                         // number.
                         x->radius[i] = v;
                         x->planeComponent->SetSourceRadius(i, v, notify, force);
                     });
}

void Viewer_Set_SourceAperture_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // The limits are in degrees, the unit in which the record keeps the aperture.
    ApplySourceValue(x, argc, argv, "Viewer_Set_SourceAperture_deferred", VornDefaultParameters::MinApertureDegrees,
                     VornDefaultParameters::MaxApertureDegrees, [x](unsigned i, float v, bool notify, bool force) {
                         x->aperture[i] = v;
                         x->planeComponent->SetSourceAperture(i, v, notify, force);
                     });
}

// Wraps degrees into [0, 360) (the WFS format) or [-180, 180). Not by
// repeated steps: an infinite or huge angle would never finish.
static float WrapYawDegrees(float y, bool wfs)
{
    // For the signed range the angle is moved up by 180 and back down at the end: 270 becomes 450,
    // is reduced to 90 and returns -90, while 180 returns -180. In the WFS format -90 gives 270.
    float w = wfs ? y : y + 180.0f;
    w = std::fmod(w, 360.0f);
    // fmod keeps the sign, so a negative angle leaves a remainder between -360 and 0 and needs one
    // turn added.
    if (w < 0.0f) w += 360.0f;
    // Needed because of rounding: a tiny negative remainder such as -1e-9 plus 360 is exactly 360
    // in single precision, which lies outside the range.
    if (w >= 360.0f) w -= 360.0f;
    return wfs ? w : w - 180.0f;
}

void Viewer_Set_SourceYaw_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (!x->planeComponent) return;
    // Three atoms, as ListKind::valueNotify sends them: index, angle and the notify flag.
    if (argc != 3 || !argv) {
        object_bug(Obj(x), "Viewer_Set_SourceYaw_deferred ac=%d", static_cast<int>(argc));
        NotifyBoxQuiet(x);
        return;
    }
    const long i = static_cast<long>(atom_getlong(argv));
    const float y = static_cast<float>(atom_getfloat(argv + 1));
    // Infinity is refused along with NaN, since fmod of an infinite angle gives NaN and there is
    // no limit to clamp to.
    if (SourceIndexFits(i) && std::isfinite(y)) {
        // The range depends on the format in force when this runs, so the format has to be set
        // before the yaw for the stored angle to fit it.
        x->yaw[i] = WrapYawDegrees(y, x->formatType == CoordinatesFormat_wfs);
        x->planeComponent->SetSourceYaw(static_cast<unsigned>(i), x->yaw[i], Viewer_FlagAtom(argv + 2), false);
    }
    NotifyBoxQuiet(x);
}

// ---- positions ------------------------------------------------------------------

t_max_err Viewer_Set_Attribute_ListenerPosition(MaxViewerObject* x, void*, long argc, t_atom* argv)
{
    if (argc && argv) {
        // A short list changes only the leading coordinates. The message below is then filled from
        // the record, so it always carries a complete point.
        for (long i = 0; i < 3 && i < argc; ++i) x->listenerposition[i] = static_cast<float>(atom_getfloat(argv + i));
        t_atom av[5];
        for (int i = 0; i < 3; ++i) atom_setfloat(av + i, x->listenerposition[i]);
        // The first flag is on and the second off, in the order in which the deferred function
        // passes them after the point.
        atom_setlong(av + 3, 1);
        atom_setlong(av + 4, 0);
        ViewerHandOver(x, Viewer_Set_Attribute_ListenerPosition_deferred, 5, av);
    }
    NotifyBoxQuiet(x);
    return 0;
}

void Viewer_Set_Attribute_ListenerPosition_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // Passes the point to the view alone: the record was written by the setter, and the box is
    // notified there too. Fewer than three coordinates are ignored.
    if (!x->planeComponent || argc < 3 || !argv) return;
    Vorn::CartesianVector p(static_cast<float>(atom_getfloat(argv)), static_cast<float>(atom_getfloat(argv + 1)),
                            static_cast<float>(atom_getfloat(argv + 2)));
    x->planeComponent->SetListenerPosition(p, argc >= 4 && Viewer_FlagAtom(argv + 3),
                                           argc >= 5 && Viewer_FlagAtom(argv + 4));
}

t_max_err Viewer_Set_Attribute_SourcesPositions(MaxViewerObject* x, void*, long argc, t_atom* argv)
{
    if (argc && argv) {
        // The smallest of three limits: the number of values in use, the length of the list and
        // the 192 floats of capacity.
        const long values = std::min<long>(std::min(x->numSourcesPositionValues, argc), 3 * kMaxSources);
        for (long i = 0; i < values; ++i) x->sourcespositions[i] = static_cast<float>(atom_getfloat(argv + i));
        // Sends every source, not just those in the list, reading from the record that was filled
        // first. With 4 sources and 3 numbers, source 0 moves and the other three are sent again
        // where they were.
        for (long i = 0; i < std::min(x->numsources, kMaxSources); ++i) {
            t_atom av[6];
            atom_setlong(av, i);
            for (int k = 0; k < 3; ++k) atom_setfloat(av + 1 + k, x->sourcespositions[3 * i + k]);
            atom_setlong(av + 4, 1);
            atom_setlong(av + 5, 0);
            ViewerHandOver(x, Viewer_Set_SoucesPositions_deferred, 6, av);
        }
    }
    NotifyBoxQuiet(x);
    return 0;
}

void Viewer_Set_SoucesPositions_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    // Without a view the point is not stored, but the box is still notified at the end.
    if (x->planeComponent && argc >= 4 && argv) {
        const long i = static_cast<long>(atom_getlong(argv));
        if (SourceIndexFits(i)) {
            Vorn::CartesianVector p(static_cast<float>(atom_getfloat(argv + 1)),
                                    static_cast<float>(atom_getfloat(argv + 2)),
                                    static_cast<float>(atom_getfloat(argv + 3)));
            // Written again although the setter already did so, because a message can also arrive
            // without passing through it. An index of at most 63 keeps the last write at 3 x 63 +
            // 2 = 191.
            x->sourcespositions[3 * i] = p.x;
            x->sourcespositions[3 * i + 1] = p.y;
            x->sourcespositions[3 * i + 2] = p.z;
            x->planeComponent->SetSourcePosition(static_cast<unsigned>(i), p, argc >= 5 && Viewer_FlagAtom(argv + 4),
                                                 argc >= 6 && Viewer_FlagAtom(argv + 5));
        }
    }
    // Runs once per source, so a list for 4 sources leads to four of these besides the one from
    // the setter.
    NotifyBoxQuiet(x);
}

t_max_err Viewer_Set_Attribute_SpeakersPositions(MaxViewerObject* x, void*, long argc, t_atom* argv)
{
    if (argc && argv) {
        // The same three limits as for the sources, here with a capacity of 384 floats.
        const long values = std::min<long>(std::min(x->numSpeakersPositionValues, argc), 3 * kMaxSpeakers);
        for (long i = 0; i < values; ++i) x->speakerspositions[i] = static_cast<float>(atom_getfloat(argv + i));
        const long m = std::min(x->numspeakers, kMaxSpeakers);
        // With no speakers the values remain in the record and no message is sent.
        if (m > 0) {
            std::vector<t_atom> av(static_cast<size_t>(3 * m + 1));
            for (long i = 0; i < 3 * m; ++i) atom_setfloat(&av[static_cast<size_t>(i)], x->speakerspositions[i]);
            // The flag follows the last coordinate, at index 3 x m, where the applier expects it.
            atom_setlong(&av[static_cast<size_t>(3 * m)], 1);
            ViewerHandOver(x, Viewer_Set_SpeakersPositions_deferred, static_cast<long>(av.size()), av.data());
        }
    }
    NotifyBoxQuiet(x);
    return 0;
}

// Turns the flat list into points for the view. It does not write the record, which its senders in
// these functions fill beforehand.
void Viewer_Set_SpeakersPositions_deferred(MaxViewerObject* x, t_symbol*, short argc, t_atom* argv)
{
    if (!x->planeComponent || !argv) return;
    const long m = std::min(x->numspeakers, kMaxSpeakers);
    if (m <= 0) return;
    std::vector<Vorn::CartesianVector> points(static_cast<size_t>(m), Vorn::CartesianVector(0.f, 0.f, 0.f));
    // A short list fills what it has; the rest stays at the origin.
    const long values = std::min<long>(argc, 3 * m);
    // k / 3 selects the point and k % 3 the axis: value 7 belongs to point 2 and is its y.
    for (long k = 0; k < values; ++k) {
        const float v = static_cast<float>(atom_getfloat(argv + k));
        Vorn::CartesianVector& p = points[static_cast<size_t>(k / 3)];
        (k % 3 == 0 ? p.x : k % 3 == 1 ? p.y : p.z) = v;
    }
    // The flag exists only if the list is longer than the coordinates. With 2 speakers it is atom
    // 6, and a list of 6 atoms means no notification.
    const bool notify = argc > 3 * m && Viewer_FlagAtom(argv + 3 * m);
    // The call carries no count, which is why the vector is sized by numspeakers and not by the
    // length of the list.
    x->planeComponent->SetSpeakersPositions(points.data(), notify);
}

// ---- options back from the view -------------------------------------------------

void RetrieveViewerOptions(MaxViewerObject* x)
{
    // Without a view the record stays as it is. The copy runs at once on the calling thread and
    // notifies nobody.
    if (!x->planeComponent) return;
    SpatialisationPlane::Options o;
    x->planeComponent->GetOptions(o);
    // Only what Options delivers is refreshed; showviewer, the proportions, the grid and the
    // background settings keep the values they had in the record.
    x->showsources = o.showSources;
    x->showspeakers = o.showSpeakers;
    x->speakerseditable = o.speakersEditable;
    x->sourceseditable = o.sourcesEditable;
    x->listenereditable = o.listenerEditable;
    x->circularconstraint = o.constrainsToCircle;
    x->showsourceslabel = o.showSourceLabel;
    x->showspeakerslabel = o.showSpeakerLabel;
    x->showbackgroundimage = o.showBackgroundImage;
    x->showradius = o.showSourceRadius;
    x->showlistener = o.showListener;
    x->showshoebox = o.showShoeBox;
    x->showimagesources = o.showImageSources;
    x->showangulardivisions = o.showAngularDivisions;
    x->showaperture = o.showAperture;
    x->showspeakershull = o.showSpeakersHull;
    x->showspeakersradius = o.showSpeakersRadius;
    x->showspeakersprojection = o.showSpeakersProjectionOnSphere;
    x->showareas = o.showAreas;
    x->showheadphones = o.showHeadphones;
    x->areasmonitoring = o.areasMonitoring;
    x->showspeakerstriangulation = o.showSpeakersTriangulation;
    x->showlegend = o.showLegend;
    x->zoom = o.zoom;
    // The view keeps the view point as a yes or no, so an unknown name stored earlier is replaced
    // here by the one of the two that is in force.
    x->viewpoint = gensym(o.xyPlane ? "top" : "front");
}
