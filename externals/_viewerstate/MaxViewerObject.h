#pragma once
// The viewer state record: everything a host of the scene view exposes as
// attributes (counts, positions, names, colours and orientations of the
// sources, loudspeaker positions, the listener's pose, every display switch,
// grid, areas, background image, output coordinate format), with the setters
// the class registrations install, the main-thread appliers that carry a
// value into the scene view, and the messages every host shares.
//
// Threads: setters and handlers run on whichever message thread delivers
// them (main or scheduler); they never touch the scene view themselves but
// hand an atom list to an applier (ViewerHandOver). Appliers, and the view's
// listener callbacks they trigger, run on the main thread. Nothing here may
// be called from a perform routine.
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMaxCoordinates.h"

class SpatialisationPlaneComponent;

struct MaxViewerObject {
    // Header of the window-hosted objects.
    t_object header;
    t_object* box;  // bound to "#B" at creation; target of the box notification
    t_symbol* classdescription;
    t_symbol* externalversion;

    // The two counts double as the count fields of the per-source and
    // per-loudspeaker array attributes, which the host reads as C longs, so
    // they are C longs here (registered as "atom_long").
    long numsources;   // at most 64
    long numspeakers;  // at most 128
    float sourcespositions[192];
    float speakerspositions[384];
    float listenerposition[3];
    float listeneryaw;
    float listenerpitch;
    float listenerroll;
    float zoom;
    float sourceproportion;
    float speakersproportion;
    float listenerproportion;
    float globalproportion;
    t_symbol* backgroundimage;
    float backgroundimagescale;
    float backgroundimagexoffset;
    float backgroundimageyoffset;
    float backgroundimageangle;  // degrees
    float backgroundimageopacity;
    t_symbol* backgroundimagequality;
    double aperturecolor[4];
    t_int32 showsources;
    t_int32 showspeakers;
    t_int32 showlistener;
    t_int32 showsourceslabel;
    t_int32 showspeakerslabel;
    t_int32 showaperture;
    t_int32 showbackgroundimage;
    t_int32 showradius;
    t_int32 showshoebox;
    t_int32 showimagesources;
    t_int32 showspeakershull;
    t_int32 circularconstraint;
    t_int32 sourceseditable;
    t_int32 speakerseditable;
    t_int32 listenereditable;
    t_int32 showangulardivisions;
    t_int32 showspeakersradius;
    t_int32 showspeakersprojection;
    t_int32 showareas;
    t_int32 showheadphones;
    t_int32 areasmonitoring;
    t_int32 showspeakerstriangulation;
    t_int32 showviewer;
    t_int32 showlegend;
    float shoeboxcorners[6];
    t_symbol* sourcecolor[64];
    t_symbol* name[64];
    t_int32 numareas;
    t_int32 numangulardivisions;
    float gridspacing;
    t_int32 gridlines;
    t_symbol* gridmode;
    t_symbol* viewpoint;
    float radius[64];
    float yaw[64];       // degrees
    float aperture[64];  // degrees
    t_symbol* orientationmode[64];
    t_symbol* format;

    SpatialisationPlaneComponent* planeComponent;  // the host's scene view; not owned here
    CoordinatesFormat formatType;
    unsigned long formatStride;
    long numSpeakersPositionValues;  // 3 * numspeakers, kept by the host
    long numSourcesPositionValues;   // 3 * numsources, kept by the host

    static const char* const DefaultBackgroundImage;
    static const char* const DefaultBackgroundImageQuality;
    static const char* const DefaultGridMode;
    static const char* const DefaultViewpoint;
    static const char* const DefaultSourceColor;
    static const char* const DefaultOrientationMode;
    static const char* const DefaultOutputFormat;
    static const float MinBackgroundImageScale, MaxBackgroundImageScale, DefaultBackgroundImageScale;
    static const float DefaultBackgroundImageXOffset, DefaultBackgroundImageYOffset, DefaultBackgroundImageAngle;
    static const float MinBackgroundImageOpacity, MaxBackgroundImageOpacity, DefaultBackgroundImageOpacity;
    static const long DefaultFlagShowSources, DefaultFlagShowListener, DefaultFlagShowSourcesLabel,
        DefaultFlagShowSpeakers;
    static const long DefaultFlagShowSpeakersRadius, DefaultFlagShowSpeakersProjection, DefaultFlagShowAreas,
        DefaultFlagShowHeadphones, DefaultFlagShowSpeakersTriangulation, DefaultFlagAreasMonitoring;
    static const long DefaultFlagShowSpeakersLabel, DefaultFlagShowAperture, DefaultFlagShowBackgroundImage,
        DefaultFlagSourcesEditable;
    static const long DefaultFlagSpeakersEditable, DefaultFlagListenerEditable, DefaultFlagCircularConstraint,
        DefaultFlagShowRadius, DefaultFlagShowShoeBox, DefaultFlagShowImageSources, DefaultFlagShowSpeakersHull;
    static const long DefaultFlagShowAngularDivisions, DefaultFlagShowLegend;
    static const float DefaultListenerYaw, DefaultListenerPitch, DefaultListenerRoll;
    static const float DefaultZoom, MinZoom;
    static const float DefaultSourceProportion, DefaultSpeakersProportion, DefaultListenerProportion,
        DefaultGlobalProportion;
    // The scene view's own limits, so the attribute ranges and its clamping agree.
    static const float MinProportion, MaxProportion;
    static const float MinGlobalProportion, MaxGlobalProportion;
    static const long MinGridLines, MaxGridLines, DefaultGridLines;
    static const float MinGridSpacing, MaxGridSpacing, DefaultGridSpacing;
    static const long MinNumAngularDivisions, MaxNumAngularDivisions, DefaultNumAngularDivisions;
    static const long MinNumAreas, MaxNumAreas, DefaultNumAreas;
};

// Fills every attribute field with its registered default (counts and the
// view pointer untouched); hosts call it before processing their box
// dictionary. Message thread.
void InitializeViewerDefaults(MaxViewerObject* x);

// Initialisers: names "1".."N"; the regular ring for the sources; the
// library's default layout (1 to 8) or a regular ring for the loudspeakers;
// InitializeVornViewer runs the three. Each position goes to the view by the
// hand-over rule.
void InitializeSourcesNames(MaxViewerObject* x);
void InitializeSourcesPositions(MaxViewerObject* x);
void InitializeSpeakersPositions(MaxViewerObject* x);
void InitializeVornViewer(MaxViewerObject* x);

// The view hand-over: an applier called at once on the main thread while the
// view is hidden or not repainting, queued (defer_medium, which copies the
// atoms) while it shows. Off the main thread the applier is always queued:
// the main thread may be using the view at that moment.
typedef void (*ViewerApplier)(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void ViewerHandOver(MaxViewerObject* x, ViewerApplier applier, long argc, t_atom* argv);

// The box notification (object_notify on box with host word 843).
void Viewer_NotifyBox(MaxViewerObject* x);
// A host that is its own box (the embedded viewer) replaces the box
// notification of every setter, applier and listener of its module, e.g. by
// a repaint of itself. Set once, in the module's entry point.
void Viewer_SetBoxNotification(void (*notify)(MaxViewerObject* x));
// Such a host also keeps quiet after the changes it shows through the view's
// echo or at its next repaint: source orientation, radius, aperture, yaw and
// position, the editing switches, the image quality, the listener angles,
// the format and the list and position setters.
void Viewer_SetQuietChangesNotifyBox(bool notify);

// Flag atom: a non-zero long or float; anything else is false.
bool Viewer_FlagAtom(const t_atom* a);

namespace Vorn { struct CartesianVector; }

// One point as the formatStride atoms of the viewer's format. A format the
// coordinate writer cannot write whole still fills every atom: the matching
// coordinate for the one-coordinate forms, zero (no change at the receiver)
// for the increments.
void Viewer_PointToAtoms(const MaxViewerObject& v, const Vorn::CartesianVector& p, t_atom* out);

// ---- setters (attribute set methods; always return 0) ----------------------
#define VIEWER_DECLARE_DEFERRED(X)                                                          \
    t_max_err Viewer_Set_Attribute_##X(MaxViewerObject* x, void* attr, long argc, t_atom* argv); \
    void Viewer_Set_Attribute_##X##_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
VIEWER_DECLARE_DEFERRED(ShowLegend)
VIEWER_DECLARE_DEFERRED(ShowViewer)
VIEWER_DECLARE_DEFERRED(ApertureColor)
VIEWER_DECLARE_DEFERRED(ShoeBoxCorners)
VIEWER_DECLARE_DEFERRED(GridSpacing)
VIEWER_DECLARE_DEFERRED(NumAreas)
VIEWER_DECLARE_DEFERRED(NumAngularDivisions)
VIEWER_DECLARE_DEFERRED(GridLines)
VIEWER_DECLARE_DEFERRED(GridMode)
VIEWER_DECLARE_DEFERRED(ListenerEditable)
VIEWER_DECLARE_DEFERRED(SpeakersEditable)
VIEWER_DECLARE_DEFERRED(SourcesEditable)
VIEWER_DECLARE_DEFERRED(CircularConstraint)
VIEWER_DECLARE_DEFERRED(ShowAperture)
VIEWER_DECLARE_DEFERRED(ShowBackgroundImage)
VIEWER_DECLARE_DEFERRED(ListenerRoll)
VIEWER_DECLARE_DEFERRED(ListenerPitch)
VIEWER_DECLARE_DEFERRED(ListenerYaw)
VIEWER_DECLARE_DEFERRED(ShowSpeakersLabel)
VIEWER_DECLARE_DEFERRED(AreasMonitoring)
VIEWER_DECLARE_DEFERRED(ShowSpeakersTriangulation)
VIEWER_DECLARE_DEFERRED(ShowHeadphones)
VIEWER_DECLARE_DEFERRED(ShowAreas)
VIEWER_DECLARE_DEFERRED(ShowSpeakersProjection)
VIEWER_DECLARE_DEFERRED(ShowSpeakersRadius)
VIEWER_DECLARE_DEFERRED(ShowSpeakers)
VIEWER_DECLARE_DEFERRED(ShowSourcesLabel)
VIEWER_DECLARE_DEFERRED(ShowRadius)
VIEWER_DECLARE_DEFERRED(ShowSpeakersHull)
VIEWER_DECLARE_DEFERRED(ShowImageSources)
VIEWER_DECLARE_DEFERRED(ShowAngularDivisions)
VIEWER_DECLARE_DEFERRED(ShowShoeBox)
VIEWER_DECLARE_DEFERRED(ShowListener)
VIEWER_DECLARE_DEFERRED(ShowSources)
VIEWER_DECLARE_DEFERRED(BackgroundImageQuality)
VIEWER_DECLARE_DEFERRED(BackgroundImageOpacity)
VIEWER_DECLARE_DEFERRED(BackgroundImageAngle)
VIEWER_DECLARE_DEFERRED(BackgroundImageYOffset)
VIEWER_DECLARE_DEFERRED(BackgroundImageXOffset)
VIEWER_DECLARE_DEFERRED(BackgroundImageScale)
VIEWER_DECLARE_DEFERRED(BackgroundImage)
VIEWER_DECLARE_DEFERRED(Viewpoint)
VIEWER_DECLARE_DEFERRED(ListenerProportion)
VIEWER_DECLARE_DEFERRED(SpeakersProportion)
VIEWER_DECLARE_DEFERRED(SourceProportion)
VIEWER_DECLARE_DEFERRED(GlobalProportion)
VIEWER_DECLARE_DEFERRED(Zoom)
#undef VIEWER_DECLARE_DEFERRED

t_max_err Viewer_Set_Attribute_Format(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourceName(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourceColor(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourceOrientationMode(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourceRadius(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourceAperture(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourceYaw(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_ListenerPosition(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SpeakersPositions(MaxViewerObject* x, void* attr, long argc, t_atom* argv);
t_max_err Viewer_Set_Attribute_SourcesPositions(MaxViewerObject* x, void* attr, long argc, t_atom* argv);

// ---- appliers (main thread; s is unused) ---------------------------------------
void Viewer_Set_SourceName_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SourceColor_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SourceOrientationMode_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SpeakerName_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SourceRadius_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SourceAperture_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SourceYaw_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SoucesPositions_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_SpeakersPositions_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_Attribute_ListenerPosition_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void Viewer_Set_Attribute_ListenerRollPitchYaw_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);

// After an edit in the view: its display options back into the record.
void RetrieveViewerOptions(MaxViewerObject* x);

// ---- messages shared by the hosts (1-based indices) ----------------------------
void vorn_viewer_listener(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_rotatesource(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_rotatesource_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void vorn_viewer_hidesource(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_hidesource_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void vorn_viewer_hidespeaker(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_hidespeaker_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void vorn_viewer_showsource(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_showsource_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void vorn_viewer_showspeaker(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_showspeaker_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);
void vorn_viewer_areas(MaxViewerObject* x, t_symbol* s, long argc, t_atom* argv);
void vorn_viewer_areas_deferred(MaxViewerObject* x, t_symbol* s, short argc, t_atom* argv);

// Binds the seven shared messages ("listener", "rotate", "hidesource",
// "hidespeaker", "showsource", "showspeaker", "areas") to the class.
void Viewer_AddMessages(t_class* c);

// Declares the viewer attributes from "format" to "showlegend", on a record
// whose MaxViewerObject part starts at offset base, with their setters,
// ranges, defaults and texts; category "viewer".
void Viewer_AddAttributes(t_class* c, long base);
