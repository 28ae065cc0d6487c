/*
 * Declares a scene editor that keeps each object's position in metres beside its position in
 * pixels, so that drawing and mouse hits can work on pixels while callers work on metres. Input
 * arrives either through the setters or as pixels through pressAt, dragTo, release and wheel, and
 * changes go out through the notify template to the listener set. Speaker moves have a pending
 * flag that handleAsyncUpdate settles. Derived data such as the speaker hull, the triangulation
 * and the cached background picture carries dirty flags, so a change to what it depends on has to
 * set the matching flag as well.
 */
#pragma once
// The scene view: a square panel showing sources, loudspeakers ("speakers"),
// the listener, named areas, a grid, a background picture and a shoebox room
// with first-order image sources, on the top (x, y) or the front (x, z) plane.
// Edits made with the mouse, or through the setters when asked to, are
// reported to registered SpatialisationPlaneListener objects.
//
// Message thread only: every operation, every listener callback (made
// synchronously inside the operation that caused it) and the async update.
// Angles are degrees at the interface (but for SetSourceAzimuth and
// SetSourceElevation, which take radians) and radians in the records.
// Setters take the index, the value, then notify (report the change to the
// listeners) and, where present, force (apply and report even when the value
// is unchanged); callers applying a value from outside pass notify false so it
// is not echoed back. Indexed operations ignore an index at or above the
// current count; NaN angles and sizes are ignored.
#include "VornJuce.h"
#include "VornListenerSet.h"
#include "geometry/VornCartesianVector.h"
#include "geometry/VornShoeboxRoom.h"

#include <map>
#include <memory>
#include <vector>

// Declared ahead because the listener interface below names the component by pointer before the
// class is defined.
class SpatialisationPlaneComponent;

namespace SpatialisationPlane {

enum GridMode { GridNone = 0, GridCircular = 1, GridSquare = 2 };
// The names reach these values through sourceColorMap, so a new colour needs an entry there as
// well as an icon among the component's members.
enum AvalaibleSourceColors { SourceGreen = 0, SourceBlue = 1, SourceRed = 2, SourceYellow = 3 };
enum OrientationMode { YawConstraint = 0, Translation = 1, Frozen = 2, RelativeToListener = 3 };

// Image sources are stored in this same record type, so a field added here is carried by both
// kinds.
struct SourceProperty {
    Vorn::CartesianVector position;
    // Derived from position through the current view. It goes stale when the position, the zoom,
    // the view plane or the component's size changes, and has to be computed again before drawing
    // or hit testing.
    Vorn::CartesianVector screenPosition;
    juce::String name;
    bool visible = true;
    // This and the next three floats have no initialiser, so the constructor must give each of
    // them a value. Reading one that was left out would be undefined behaviour.
    float aperture;
    float yaw;
    float relativeYaw;
    float radius;
    OrientationMode orientationMode = YawConstraint;
    // Copying a record copies only this pointer, so several sources can share one icon. The record
    // must not be drawn after the component that owns the icon is gone.
    juce::Drawable* icon = nullptr;  // one of the component's icons, not owned
    std::vector<unsigned int> areaMembership;
    SourceProperty();
};

// Carries no orientation, radius or icon, unlike a source. The speaker icons are members of the
// component.
struct SpeakerProperty {
    Vorn::CartesianVector position;
    Vorn::CartesianVector screenPosition;
    juce::String name;
    bool visible = true;
    std::vector<unsigned int> areaMembership;
};

// Holds the polygon in metres and again in pixels. Both vectors describe the same corners, so a
// change to points leaves screenPoints and outline out of date until they are rebuilt.
struct AreaProperty {
    std::vector<Vorn::CartesianVector> points;
    std::vector<Vorn::CartesianVector> screenPoints;
    Vorn::CartesianVector labelPosition;
    // JUCE reads the number as alpha, red, green, blue: alpha 0x9E is 158 of 255, about 62 percent
    // opaque, over red 42, green 157 and blue 165. The fill therefore lets what was drawn before
    // it show through.
    juce::Colour colour{0x9E2A9DA5};
    juce::String name;
    juce::Path outline;
};

// A plain copy of the display state, to be filled by GetOptions. No member has an initialiser, so
// a local Options declared without braces holds indeterminate values until that call. A new option
// has to be added here, to the component's flags and to GetOptions together.
struct Options {
    bool showSources, showSpeakers, speakersEditable, sourcesEditable, listenerEditable, constrainsToCircle,
        showSpeakerLabel, showSourceLabel, showBackgroundImage, showSourceRadius, showListener, showShoeBox,
        showImageSources, showAngularDivisions, showAperture, showSpeakersHull, showSpeakersRadius,
        showSpeakersProjectionOnSphere, showAreas, areasMonitoring, xyPlane, showHeadphones;
    float zoom;
    bool showSpeakersTriangulation, showLegend;
};

}  // namespace SpatialisationPlane

// Implementers must define every pure virtual method, while the three "selected" callbacks have
// empty bodies and may be left out. The first argument is the reporting component, which lets one
// listener serve several of them.
class SpatialisationPlaneListener {
public:
    virtual ~SpatialisationPlaneListener() {}
    // The position is passed by non-const reference, so an implementation is able to write to it.
    // Treat it as input, since other listeners may be given the same object.
    virtual void sourcePositionChanged(SpatialisationPlaneComponent*, unsigned int source, Vorn::CartesianVector& position) = 0;
    // positions: numSpeakers entries, valid during the call only.
    virtual void speakerPositionsChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector* positions) = 0;
    virtual void speakersDelaysChanged(SpatialisationPlaneComponent*, const std::vector<float>& delays) = 0;
    virtual void sourceApertureChanged(SpatialisationPlaneComponent*, unsigned int source, float degrees) = 0;
    virtual void sourceYawChanged(SpatialisationPlaneComponent*, unsigned int source, float degrees) = 0;
    virtual void sourceNameChanged(SpatialisationPlaneComponent*, unsigned int source, juce::String& name) = 0;
    virtual void sourceRadiusChanged(SpatialisationPlaneComponent*, unsigned int source, float metres) = 0;
    virtual void imageSourcePositionChanged(SpatialisationPlaneComponent*, unsigned int imageSource, Vorn::CartesianVector& position) = 0;
    virtual void listenerPositionChanged(SpatialisationPlaneComponent*, Vorn::CartesianVector& position) = 0;
    virtual void listenerYawChanged(SpatialisationPlaneComponent*, float degrees) = 0;
    virtual void listenerPitchChanged(SpatialisationPlaneComponent*, float degrees) = 0;
    virtual void listenerRollChanged(SpatialisationPlaneComponent*, float degrees) = 0;
    // The order is roll, pitch, yaw, whereas RotateSources takes yaw, pitch, roll. All are plain
    // floats, so the compiler does not notice a mix-up.
    virtual void listenerRollPitchYawChanged(SpatialisationPlaneComponent*, float roll, float pitch, float yaw) = 0;
    virtual void listenerSelected(SpatialisationPlaneComponent*) {}
    virtual void sourceSelected(SpatialisationPlaneComponent*, unsigned int) {}
    virtual void speakerSelected(SpatialisationPlaneComponent*, unsigned int) {}
    virtual void SpatialisationPlaneWClose(SpatialisationPlaneComponent*) = 0;
    // Read the options back with GetOptions.
    virtual void SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent*) = 0;
    virtual void sourceAreasChanged(SpatialisationPlaneComponent*, unsigned int source, std::vector<unsigned int>& membership) = 0;
    virtual void speakerAreasChanged(SpatialisationPlaneComponent*, unsigned int speaker, std::vector<unsigned int>& membership) = 0;
    virtual void listenerAreasChanged(SpatialisationPlaneComponent*, std::vector<unsigned int>& membership) = 0;
};

// Draws d fitted into (x, y, w, h) like Drawable::drawWithin, turned by angle
// radians (clockwise on screen) about the rectangle's centre.
void drawableDrawWithinAndRotate(juce::Drawable* d, juce::Graphics& g, int x, int y, int w, int h,
                                 const juce::RectanglePlacement& placement, float angle);

// AsyncUpdater is a private base, so code outside cannot trigger or cancel the update through it.
// handleAsyncUpdate is nevertheless public here, which allows a pending report to be delivered at
// once.
class SpatialisationPlaneComponent : public juce::Component, private juce::AsyncUpdater {
public:
    // The proportion limits come in two pairs: this one and a much smaller one for the global
    // proportion, whose default of 0.1 lies between 0.00001 and 0.2.
    static constexpr float MinProportion = 0.001f;
    static constexpr float MaxProportion = 1.0f;
    static constexpr float MinGlobalProportion = 1e-05f;
    static constexpr float MaxGlobalProportion = 0.2f;
    static constexpr float MinGridSpacing = 0.1f;
    static constexpr float MaxGridSpacing = 10.0f;
    // Not constexpr, so it needs one definition in a source file and is set up at program start.
    // Initialisers of static objects in other source files must not rely on it, as the order
    // between files is not fixed.
    static const juce::Colour DefaultApertureColour;

    // size: side of the square view in pixels, clamped to 100 .. 1600.
    SpatialisationPlaneComponent(unsigned int numSources, unsigned int numSpeakers, int size);
    ~SpatialisationPlaneComponent() override;

    void addListener(SpatialisationPlaneListener*);
    // The set is given raw pointers, so a listener has to be removed before it is destroyed.
    void removeListener(SpatialisationPlaneListener*);

    // --- sources
    void SetNumSources(unsigned int n, bool repaint);
    unsigned int GetNumSources() const { return numSources; }
    // The position is a non-const reference, so a temporary cannot be passed; the caller needs a
    // named vector.
    void SetSourcePosition(unsigned int i, Vorn::CartesianVector& p, bool notify, bool force);
    void GetSourcePosition(unsigned int i, Vorn::CartesianVector& p) const;
    void SetSourceAzimuth(unsigned int i, float azimuth, bool notify);
    void SetSourceElevation(unsigned int i, float elevation, bool notify);
    void SetSourceDistance(unsigned int i, float distance, bool notify);
    void RotateSources(float yaw, float pitch, float roll, bool notify);
    // Differs from the overload above only by the leading index. With five arguments the first is
    // the source, with four it is the yaw.
    void RotateSources(unsigned int i, float yaw, float pitch, float roll, bool notify);
    void SetSourceYaw(unsigned int i, float degrees, bool notify, bool force);
    void SetSourceAperture(unsigned int i, float degrees, bool notify, bool force);
    void SetSourceRadius(unsigned int i, float metres, bool notify, bool force);
    // Has no index and no notify flag. A lone integer argument is converted to metres, so
    // SetSourceRadius(2) means a radius of 2 and not source number 2.
    void SetSourceRadius(float metres);
    void SetSourceName(unsigned int i, const juce::String& name);
    void SetSourceName(const juce::String& name);
    void SetSourceColor(unsigned int i, SpatialisationPlane::AvalaibleSourceColors c);
    void SetSourceColor(unsigned int i, const juce::String& name);
    void SetSourceVisible(unsigned int i, bool visible);
    // A lone number converts to bool here: SetSourceVisible(3) means true, not source 3.
    void SetSourceVisible(bool visible);
    void SetSourceOrientationMode(unsigned int i, SpatialisationPlane::OrientationMode m);
    void SetSourceOrientationMode(unsigned int i, const juce::String& name);
    // Only stores the flag. It neither repaints nor reports, so a change shows when something else
    // causes the next redraw.
    void SetWFSApertureMode(bool on) { wfsApertureMode = on; }
    // Does no range check, so i must be below GetNumSources(). The reference points into the
    // vector and may dangle once SetNumSources has changed its size; do not keep it across such a
    // call.
    const SpatialisationPlane::SourceProperty& GetSource(unsigned int i) const { return sources[i]; }

    // --- speakers
    void SetNumSpeakers(unsigned int n, bool repaint);
    unsigned int GetNumSpeakers() const { return numSpeakers; }
    void SetSpeakerPosition(unsigned int i, Vorn::CartesianVector& p, bool notify, bool force);
    // positions must hold numSpeakers entries.
    void SetSpeakersPositions(Vorn::CartesianVector* positions, bool notify);
    void GetSpeakerPosition(unsigned int i, Vorn::CartesianVector& p) const;
    void SetSpeakerName(unsigned int i, const juce::String& name);
    void SetSpeakerName(const juce::String& name);
    void SetSpeakerVisible(unsigned int i, bool visible);
    void SetSpeakerVisible(bool visible);
    // Same precondition as GetSource: i below GetNumSpeakers(), and the reference is not to be
    // kept across SetNumSpeakers.
    const SpatialisationPlane::SpeakerProperty& GetSpeaker(unsigned int i) const { return speakers[i]; }

    // --- listener
    void SetListenerCanMove(bool b) { listenerCanMove = b; }
    void SetListenerPosition(Vorn::CartesianVector& p, bool notify, bool force);
    void SetListenerYaw(float degrees, bool notify, bool force);
    void SetListenerPitch(float degrees, bool notify, bool force);
    void SetListenerRoll(float degrees, bool notify, bool force);
    void SetListenerRollPitchYaw(float roll, float pitch, float yaw, bool notify, bool force);

    // --- display options and view
    void ShowListener(bool);
    void ShowSourceLabel(bool);
    void ShowSourceRadius(bool);
    void ShowAperture(bool);
    void ShowShoeBox(bool);
    void ShowSpeakerLabel(bool);
    void ShowBackgroundImage(bool);
    void ShowAngularDivisions(bool);
    void ShowLegend(bool);
    void ShowSpeakersTriangulation(bool);
    void ShowSpeakersHull(bool);
    void ShowSpeakersProjectionOnSphere(bool);
    void ShowSpeakersRadius(bool);
    void ShowSpeakers(bool);
    void ConstrainsToCircle(bool);
    void SetSourcesEditable(bool);
    void SetSpeakersEditable(bool);
    void SetListenerEditable(bool);
    void ShowHeadphones(bool);
    void enableSpeakersHull(bool on, bool repaint);
    // The view is held in two flags, xyPlane and xzPlane, but Options carries xyPlane only. Code
    // that changes the view must keep the pair consistent, or readers of the options will disagree
    // with the drawing.
    void SetXYPlane(bool);
    void SetXZPlane(bool);
    void SetViewPoint(const juce::String& name);
    void SetGridMode(SpatialisationPlane::GridMode m);
    void SetGridMode(const juce::String& name);
    void SetNumberGridLines(unsigned int n);
    void SetGridSpacing(float s);
    void SetNumAngularDivisions(unsigned int n);
    void SetSourceProportion(float p);
    void SetSpeakersProportion(float p);
    void SetListenerProportion(float p);
    void SetGlobalProportion(float p);
    void SetZoom(float z);
    // May read a file: message thread only, never from the audio thread.
    void SetBackgroundImage(const juce::String& path);
    void RemoveBackgroundImage();
    void SetBackgroundImageScale(float percent);
    void SetBackgroundImageXOffset(float);
    void SetBackgroundImageYOffset(float);
    // Takes radians, unlike the yaw, pitch, roll and aperture setters, which take degrees. A
    // quarter turn is about 1.571.
    void SetBackgroundImageAngle(float radians);
    void SetBackgroundImageOpacity(float);
    void SetBackgroundImageResamplingQuality(juce::Graphics::ResamplingQuality q);
    void SetBackgroundImageResamplingQuality(const juce::String& name);
    void SetApertureColor(juce::Colour c);
    void SetApertureColor(float r, float g, float b, float a);
    void GetOptions(SpatialisationPlane::Options& o) const;
    void EnableRepaint(bool b);

    // --- areas
    void SetNumAreas(unsigned int n);
    unsigned int GetNumAreas() const { return numAreas; }
    // points must hold at least count entries, as a bare pointer carries no length to check
    // against.
    void SetArea(unsigned int i, const Vorn::CartesianVector* points, unsigned int count);
    void SetArea(unsigned int i, const std::vector<Vorn::CartesianVector>& points);
    void DeleteArea(unsigned int i);
    void DeleteAreas();
    void SetAreaName(unsigned int i, const juce::String& name);
    void SetAreaColor(unsigned int i, juce::Colour c);
    void SetAreaColor(unsigned int i, float r, float g, float b, float a);
    void ShowAreas(bool);
    void SetAreasMonitoring(bool on);
    // Unchecked like the other record getters: i must be below GetNumAreas(), and deleting or
    // resizing areas can invalidate the reference.
    const SpatialisationPlane::AreaProperty& GetArea(unsigned int i) const { return areas[i]; }
    // Refers to the component's own vector, so its content changes with later updates. Copy it to
    // keep a snapshot.
    const std::vector<unsigned int>& GetListenerAreas() const { return listenerAreas; }

    // --- shoebox and image sources
    void SetShoeBoxCorners(const Vorn::CartesianVector& a, const Vorn::CartesianVector& b);
    void ShowImageSources(bool on);
    void enableImageSources(bool on, bool repaint);
    unsigned int GetNumImageSources() const { return numImageSources; }
    void updateImageSourceColor(unsigned int i);
    void updateImageSourcePosition(unsigned int i, bool notify);

    // --- mapping (pixels of this component <-> metres on the view plane)
    void worldToScreen(Vorn::CartesianVector& screen, const Vorn::CartesianVector& world) const;
    // A pixel fixes only two coordinates. The depth across the view plane cannot be recovered from
    // it, so a caller moving an object must take that coordinate from the object itself if it is
    // to be kept.
    void screenToWorld(const Vorn::CartesianVector& screen, Vorn::CartesianVector& world) const;

    // --- juce::Component
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    // Not an override: JUCE calls the two-argument form above, so this one runs only when called
    // explicitly.
    void mouseWheelMove(const juce::MouseEvent&, float wheelIncrementX, float wheelIncrementY);
    void paint(juce::Graphics&) override;
    // JUCE takes true to mean that the key was used and stops offering it to other components.
    // Return false for keys not handled here, or shortcuts elsewhere stop working.
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    // Delivers a pending speakerPositionsChanged; called directly by the speaker setters.
    void handleAsyncUpdate() override;

    // The editing behind the mouse overrides, in pixels of this component, with
    // the modifier flags of juce::ModifierKeys; also usable without events.
    void pressAt(float px, float py, juce::ModifierKeys mods);
    void dragTo(float px, float py, juce::ModifierKeys mods);
    void release();
    void wheel(float dy, juce::ModifierKeys mods);
    // Acts on one item of the options menu (ids as in the menu); false for an unknown id.
    bool applyOptionsMenuItem(int itemId);

protected:
    void updateSourceYawAndLookAt(unsigned int i, bool notify);
    void setNumImageSources(unsigned int n);
    void updateAreaPositionOnScreen(unsigned int i);
    void updateAreasPositionsOnScreen();
    void updateSourceAreasMonitoring(unsigned int i);
    void updateSpeakerAreasMonitoring(unsigned int i);
    void updateListenerAreasMonitoring();
    void updateSourcesAreasMonitoring();
    void updateSpeakersAreasMonitoring();
    void updateSpeakersTriangulation();
    void updateSpeakersHull();
    void updateSpeakersProjectionsOnSphere();
    void updateSpeakersRadius();
    void drawSpeakersProjectionsOnSphere(juce::Graphics&);
    void drawListener(juce::Graphics&);
    void drawAngularDivisions(juce::Graphics&);
    void drawGrids(juce::Graphics&);
    void drawOrigin(juce::Graphics&);
    void drawAreas(juce::Graphics&);
    void drawSpeakers(juce::Graphics&);
    void drawSources(juce::Graphics&);
    void drawAperture(juce::Graphics&);
    void drawSourceRadius(juce::Graphics&);
    void drawLegend(juce::Graphics&);
    // The legend's number: the metres its span stands for, empty where it has none.
    juce::String legendText() const;
    void drawStaticLayers(juce::Graphics&);
    void showOptionsMenu();

    void recomputeAllScreenPositions();
    // Only marks the cached background as stale. Nothing appears until a paint follows, so the
    // caller still has to see to the repaint.
    void dirty() { backgroundDirty = true; }
    // Shares its name with the bool parameter of many setters. Inside a definition whose parameter
    // is called notify, the parameter hides this method, and the call has to be written
    // this->notify(...).
    template <typename F>
    void notify(F&& f)
    {
        // The callable runs before this returns, so lambdas may capture locals by reference. State
        // that a listener may read back should be stored before the call.
        listeners.call(std::forward<F>(f));
    }
    void notifyOptions();
    void redrawWithOptions();  // options report, then a full redraw
    // Two arguments are written: radians, meant for one of the stored listener angles, and
    // wrapped. Since degrees go in and radians are stored, 90 becomes about 1.571; passing a
    // stored angle back in as degrees would shrink it about 57 times.
    bool storeListenerAngle(float& radians, float degrees, bool force, float& wrapped);
    void placeSpeaker(unsigned int i, const Vorn::CartesianVector& p);
    void speakersMoved(bool doNotify);
    void rescaleBackgroundImage();
    int iconWidth(float proportion) const;
    int iconHeight(float proportion) const;
    // The result is a whole number, so a true scale of 62.5 pixels per metre cannot be expressed.
    // Lengths built by multiplying it drift from worldToScreen as they grow: half a pixel per
    // metre is 5 pixels at 10 metres.
    int pixelsPerMetreX() const;
    int pixelsPerMetreY() const;
    // Both axes of the view grow with the scene's (false near the lowest zoom).
    bool mapsScenePositively() const;
    // Pointer position on the view plane: (x, y, 0) top, (x, 0, z) front.
    Vorn::CartesianVector pointerWorld(float px, float py) const;
    static juce::String coordinatesText(const Vorn::CartesianVector& p);
    static int azimuthDegrees(const Vorn::CartesianVector& p);

    static void initGridModeMap();
    static void initSourceColorMap();
    // Both maps are static and so shared by all components. Their juce::String keys compare with
    // case, so "Square" and "square" are different entries.
    static std::map<juce::String, SpatialisationPlane::GridMode> gridModeMap;
    static std::map<juce::String, SpatialisationPlane::AvalaibleSourceColors> sourceColorMap;

    // Separate from showImageSources: one flag concerns whether image sources are in use, the
    // other whether they are displayed, and GetOptions has a field for the latter only.
    bool imageSourcesEnabled = false;
    bool listenerCanMove = true;
    bool repaintEnabled = true;
    // Each count stands beside a vector and must match its size. The range rule for indexed
    // operations refers to the count, so a count larger than its vector would let an index through
    // to memory outside it.
    unsigned int numSources = 0;
    unsigned int numSpeakers = 0;
    unsigned int numImageSources = 0;
    unsigned int numAreas = 0;
    unsigned int numAngularDivisions = 8;
    Vorn::CartesianVector listenerPosition;
    Vorn::CartesianVector listenerScreenPosition;
    std::vector<unsigned int> listenerAreas;
    // The three listener angles are in radians, while the setters and callbacks use degrees, so
    // each crossing needs a conversion.
    float listenerYaw = 0.0f;
    float listenerPitch = 0.0f;
    float listenerRoll = 0.0f;
    std::vector<Vorn::CartesianVector> speakersProjections;
    // Starts true, as do the other geometry flags, so that the first use computes the data instead
    // of reading an empty vector.
    bool speakersProjectionsDirty = true;
    bool speakersHullDirty = true;
    std::vector<Vorn::CartesianVector> speakersHull;
    std::vector<SpatialisationPlane::SourceProperty> sources;
    std::vector<SpatialisationPlane::SpeakerProperty> speakers;
    std::vector<SpatialisationPlane::AreaProperty> areas;
    float backgroundImageOpacity = 1.0f;
    float backgroundImageScale = 1.0f;
    float backgroundImageAngle = 0.0f;
    float backgroundImageXOffset = 0.0f;
    float backgroundImageYOffset = 0.0f;
    int backgroundImageWidth = 0;
    int backgroundImageHeight = 0;
    int backgroundImageScaledWidth = 0;
    int backgroundImageScaledHeight = 0;
    juce::Graphics::ResamplingQuality backgroundImageQuality = juce::Graphics::mediumResamplingQuality;
    Vorn::CartesianVector shoeBoxTopLeftCorner;
    Vorn::CartesianVector shoeBoxBottomRightCorner;
    Vorn::Shoebox2D shoeBox;
    Vorn::CartesianVector shoeBoxScreenTopLeftCorner;
    Vorn::CartesianVector shoeBoxScreenBottomRightCorner;
    float shoeBoxScreenWidth = 0.0f;
    float shoeBoxScreenHeight = 0.0f;
    std::vector<float> speakersDelays;
    SpatialisationPlane::GridMode gridMode = SpatialisationPlane::GridCircular;
    float gridSpacing = 1.0f;
    unsigned int numberGridLines = 5;
    float sourceProportion = 0.07f;
    float apertureProportion = 0.075f;
    float speakersProportion = 0.1f;
    float listenerProportion = 0.15f;
    float originProportion = 0.02f;
    float globalProportion = 0.1f;
    // Minus one means that nothing is selected. Test for a negative value before comparing with
    // the unsigned counts: in such a comparison -1 turns into 4294967295, and used as an index it
    // would lie far outside the vector.
    int selectedSource = -1;
    int selectedSpeaker = -1;
    float zoom = 1.0f;
    Vorn::CartesianVector mouseDownPosition;
    float speakersRadius = 1.0f;

    // Bit-fields with no initialisers here, so the constructor must set each of them, including
    // any added later. They cannot be bound to a bool reference. Neighbouring bits share one
    // memory location, so writing two different flags from two threads is a data race, one more
    // reason to stay on the message thread.
    bool showSources : 1;
    bool showSpeakers : 1;
    bool speakersEditable : 1;
    bool sourcesEditable : 1;
    bool listenerEditable : 1;
    // Records that a speaker report is still owed. It has to be cleared when the report is
    // delivered, or a direct call followed by the queued update would report the same move twice.
    bool speakerPositionsPending : 1;
    bool popupMenuShown : 1;
    bool constrainsToCircle : 1;
    bool listenerPicked : 1;
    bool showSpeakerLabel : 1;
    bool showSourceLabel : 1;
    bool showBackgroundImage : 1;
    bool showSourceRadius : 1;
    bool showListener : 1;
    bool showShoeBox : 1;
    bool showImageSources : 1;
    bool showAngularDivisions : 1;
    bool xyPlane : 1;
    bool xzPlane : 1;
    bool showHeadphones : 1;
    bool showAperture : 1;
    bool showSpeakersHull : 1;
    bool showSpeakersRadius : 1;
    bool showSpeakersProjectionOnSphere : 1;
    bool showAreas : 1;
    bool areasMonitoring : 1;
    bool showSpeakersTriangulation : 1;
    bool showLegend : 1;

    VornGui::ListenerSet<SpatialisationPlaneListener> listeners;
    // A juce::Image is a counted handle to its pixels. Copying it shares the picture, so drawing
    // into a copy changes both.
    juce::Image backgroundImage;  // invalid without picture
    juce::Path speakersTriangulation;
    bool speakersTriangulationDirty = true;
    std::vector<Vorn::CartesianVector> imageSourcePositions;
    std::vector<SpatialisationPlane::SourceProperty> imageSources;
    juce::Colour apertureColour;
    bool wfsApertureMode = false;
    // Holds the layers that stay the same between most paints. A change to anything drawn in them
    // must go through dirty(), otherwise the old picture stays on screen.
    juce::Image backgroundCache;  // invalid until the first paint
    bool backgroundDirty = true;

    // These own the artwork that SourceProperty::icon points to. Members are destroyed in reverse
    // order, so the icons go before the source records; that does no harm because destroying a
    // record does not touch its pointer. Replacing an icon earlier requires updating the records
    // that use it.
    std::unique_ptr<juce::Drawable> speakerGreyIcon, speakerIcon, sourceIcon, sourceBlueIcon, sourceRedIcon,
        sourceYellowIcon, listenerFrontIcon, listenerTopIcon, listenerFrontHeadphonesIcon, listenerTopHeadphonesIcon;

    // Keeps its memory between updates to avoid allocating each time, but its content means
    // nothing afterwards. A method still reading it must not call another that fills it.
    std::vector<Vorn::CartesianVector> scratchPoints;  // reused by the geometry updates

    // Deletes copying. The source records point to this object's own icons, so a memberwise copy
    // would refer to those of the original.
    JUCE_DECLARE_NON_COPYABLE(SpatialisationPlaneComponent)
};

// The caller owns the result.
SpatialisationPlaneComponent* createSpatialisationPlaneComponent(unsigned int numSources, unsigned int numSpeakers, int size);

// SVG artwork of the icons (SpatialisationPlaneIcons.cpp).
namespace SpatialisationPlaneIcons {
// The extern matters: a const at namespace scope is otherwise private to its source file, so the
// defining file must see these declarations or repeat extern, or linking fails.
extern const char* const speaker_svg;
// Belongs to the pointer declared just before it. The two must change together, since a reader
// given pointer and size relies on the size to know where the data ends.
extern const int speaker_svgSize;
extern const char* const speakergrey_svg;
extern const int speakergrey_svgSize;
extern const char* const source_svg;
extern const int source_svgSize;
extern const char* const sourceblue_svg;
extern const int sourceblue_svgSize;
extern const char* const sourcered_svg;
extern const int sourcered_svgSize;
extern const char* const sourceyellow_svg;
extern const int sourceyellow_svgSize;
extern const char* const listenerFront_svg;
extern const int listenerFront_svgSize;
extern const char* const listenerTop_svg;
extern const int listenerTop_svgSize;
extern const char* const listenerFrontHeadPhones_svg;
extern const int listenerFrontHeadPhones_svgSize;
extern const char* const listenerTopHeadPhones_svg;
extern const int listenerTopHeadPhones_svgSize;
}  // namespace SpatialisationPlaneIcons
