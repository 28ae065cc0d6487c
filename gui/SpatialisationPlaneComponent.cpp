/*
 * Draws a top (xy) or front (xz) view of sources, loudspeakers, listener, areas and a shoebox
 * room, and turns mouse, wheel and menu input into moves reported to listeners. Positions are held
 * in world units beside a cached screen position, which has to be recomputed when size, zoom,
 * margin or view changes. Setters check the index, store the value, refresh what depends on it,
 * notify and repaint. Painting has two stages: slow-changing layers go into a cached image,
 * rebuilt after dirty(), and the listener, sources and room are drawn live over it. Hull,
 * triangulation and projections are recomputed when those layers are next drawn.
 */
#include "SpatialisationPlaneComponent.h"
#include "VornDisplay.h"
#include "VornPageHelpers.h"

#include "geometry/VornConvexHull.h"
#include "geometry/VornDelaunay.h"
#include "geometry/VornGeometryUtils.h"
#include "room/VornDefaultParameters.h"

#include <cmath>

using Vorn::CartesianVector;
using Vorn::VornDefaultParameters;
namespace SP = SpatialisationPlane;

namespace {

constexpr float d2r = 0.017453292f;
constexpr float r2d = 57.295776f;
constexpr float halfPi = 1.5707964f;
constexpr float pi = 3.14159265f;

using VornGui::wrap360;
using VornGui::wrapInto;
// The second argument is the lower bound and the third the width of the range, so 270 comes back
// as -90.
float wrap180(float a) { return wrapInto(a, -180.0f, 360.0f); }
float wrapPi(float a) { return wrapInto(a, -pi, 2.0f * pi); }

// The comparison is exact, with no tolerance: the smallest move counts as a change. A NaN
// coordinate differs from itself, so a position holding one is treated as changed each time it is
// set.
bool samePosition(const CartesianVector& a, const CartesianVector& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

juce::Colour colourFromUnitFloats(float r, float g, float b, float a)
{
    // Channels are expected in 0 to 1 and are truncated, not rounded: 0.5 becomes 127. The mask
    // keeps the low eight bits, so a value above 1 wraps instead of saturating.
    auto byte = [](float v) { return static_cast<juce::uint8>(static_cast<int>(v * 255.0f) & 0xFF); };
    return juce::Colour(byte(r), byte(g), byte(b)).withAlpha(a);
}

std::unique_ptr<juce::Drawable> makeIcon(const char* svg, int size)
{
    // The result is null when the data cannot be parsed as an image, which is why the drawing code
    // tests its icons before using them.
    return juce::Drawable::createFromImageData(svg, static_cast<size_t>(size));
}

constexpr juce::uint32 backdropColour = 0xFFB5B5B5;
constexpr juce::uint32 borderColour = 0xFF494949;
const juce::String meterSuffix(" m");
const juce::String stringComa(",");
const juce::String stringOpenBracket("(");
const juce::String stringCloseBracket(")");
const juce::String stringTop("top");
const juce::String stringDown("down");
const juce::String stringLeft("left");
const juce::String stringRight("right");
const juce::String stringFront("front");
const juce::String stringBack("back");

}  // namespace

// The colour is in ARGB order: white with an alpha of 0x9E, about 62 percent, so that grid and
// speakers show through the wedge.
const juce::Colour SpatialisationPlaneComponent::DefaultApertureColour(0x9EFFFFFF);
// Both tables are shared by all instances and filled by the constructor. Building a second
// component writes the same entries again, which changes nothing.
std::map<juce::String, SP::GridMode> SpatialisationPlaneComponent::gridModeMap;
std::map<juce::String, SP::AvalaibleSourceColors> SpatialisationPlaneComponent::sourceColorMap;

// Angles in the record are radians, while the public aperture and yaw setters take degrees; code
// that passes a stored value back to a setter has to multiply by r2d first.
SP::SourceProperty::SourceProperty()
    : aperture(VornDefaultParameters::DefaultApertureRadians),
      yaw(VornDefaultParameters::DefaultYaw),
      relativeYaw(VornDefaultParameters::DefaultYaw),
      radius(VornDefaultParameters::DefaultRadius)
{
}

// Fits the drawable into the box and turns it about the centre of the box. The angle is in
// radians, clockwise on screen when positive. A null drawable, a box under one pixel or a drawing
// with empty bounds draws nothing.
void drawableDrawWithinAndRotate(juce::Drawable* d, juce::Graphics& g, int x, int y, int w, int h,
                                 const juce::RectanglePlacement& placement, float angle)
{
    if (d == nullptr || w < 1 || h < 1)
        return;
    auto bounds = d->getDrawableBounds();
    if (bounds.isEmpty())
        return;
    juce::Rectangle<float> area(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                static_cast<float>(h));
    // The fit has to come first: the rotation centre is given in the coordinates of the target
    // box, so turning before fitting would swing the drawing about a point unrelated to its own
    // centre.
    auto t = placement.getTransformToFit(bounds, area)
                 .followedBy(juce::AffineTransform::rotation(angle, x + w / 2.0f, y + h / 2.0f));
    d->draw(g, 1.0f, t);
}

// ---------------------------------------------------------------------------
// Construction

void SpatialisationPlaneComponent::initGridModeMap()
{
    gridModeMap["none"] = SP::GridNone;
    gridModeMap["circular"] = SP::GridCircular;
    gridModeMap["square"] = SP::GridSquare;
}

void SpatialisationPlaneComponent::initSourceColorMap()
{
    // The keys are matched exactly, including case. The overload of SetSourceColor that takes a
    // name falls back to green for anything not listed here.
    sourceColorMap["blue"] = SP::SourceBlue;
    sourceColorMap["green"] = SP::SourceGreen;
    sourceColorMap["red"] = SP::SourceRed;
    sourceColorMap["yellow"] = SP::SourceYellow;
}

// The order of the body matters: icons first, then the size, then the records, then the positions.
// Records keep pointers to the icons, and placing a record on screen needs the final width and
// height.
SpatialisationPlaneComponent::SpatialisationPlaneComponent(unsigned int nSources, unsigned int nSpeakers, int size)
    : juce::Component("SpatialisationPlaneComponent"),
      showSources(true), showSpeakers(true), speakersEditable(false), sourcesEditable(true),
      listenerEditable(false), speakerPositionsPending(false), popupMenuShown(false), constrainsToCircle(false),
      listenerPicked(false), showSpeakerLabel(true), showSourceLabel(true), showBackgroundImage(true),
      showSourceRadius(false), showListener(true), showShoeBox(false), showImageSources(false),
      showAngularDivisions(false), xyPlane(true), xzPlane(false), showHeadphones(false), showAperture(true),
      showSpeakersHull(false), showSpeakersRadius(false), showSpeakersProjectionOnSphere(false), showAreas(false),
      areasMonitoring(false), showSpeakersTriangulation(false), showLegend(true),
      apertureColour(DefaultApertureColour)
{
    initSourceColorMap();
    initGridModeMap();

    using namespace SpatialisationPlaneIcons;
    // The component owns the icons and the source records hold plain pointers to them. They must
    // therefore exist before SetNumSources runs SetSourceColor, and replacing one later would
    // leave the records pointing at a deleted drawable.
    speakerGreyIcon = makeIcon(speakergrey_svg, speakergrey_svgSize);
    speakerIcon = makeIcon(speaker_svg, speaker_svgSize);
    sourceIcon = makeIcon(source_svg, source_svgSize);
    sourceBlueIcon = makeIcon(sourceblue_svg, sourceblue_svgSize);
    sourceRedIcon = makeIcon(sourcered_svg, sourcered_svgSize);
    sourceYellowIcon = makeIcon(sourceyellow_svg, sourceyellow_svgSize);
    listenerFrontIcon = makeIcon(listenerFront_svg, listenerFront_svgSize);
    listenerTopIcon = makeIcon(listenerTop_svg, listenerTop_svgSize);
    listenerFrontHeadphonesIcon = makeIcon(listenerFrontHeadPhones_svg, listenerFrontHeadPhones_svgSize);
    listenerTopHeadphonesIcon = makeIcon(listenerTopHeadPhones_svg, listenerTopHeadPhones_svgSize);

    setSize(400, 400);
    setBufferedToImage(true);
    // The requested size is held between 100 and 1600 pixels and used for both sides, so the view
    // starts square.
    size = juce::jlimit(100, 1600, size);
    setSize(size, size);

    // SetNumSources and SetNumSpeakers size their area membership lists from numAreas, so it has
    // to hold its value before they run.
    numAreas = 0;
    SetNumSources(nSources, false);
    SetNumSpeakers(nSpeakers, false);

    auto defaultPosition = [](unsigned int i, unsigned int n) {
        // Spreads n items evenly, 360/n degrees apart. With n = 4 the wrapped values are 270, 180,
        // 90 and 0, which after subtracting 180 give azimuths of 90, 0, -90 and -180 degrees. The
        // callers loop up to n, so a count of zero never reaches this division.
        float const w = wrap360(270.0f - static_cast<float>(i) * 360.0f / static_cast<float>(n));
        Vorn::SphericalVector s(wrapPi((w - 180.0f) * d2r), 1.0f, 0.0f);
        CartesianVector c;
        c = s;
        return c;
    };
    for (unsigned int i = 0; i < numSources; ++i) {
        auto p = defaultPosition(i, numSources);
        SetSourcePosition(i, p, false, false);
    }
    for (unsigned int i = 0; i < numSpeakers; ++i) {
        auto p = defaultPosition(i, numSpeakers);
        SetSpeakerPosition(i, p, false, false);
    }
    dirty();
    repaint();
    setWantsKeyboardFocus(true);
    setBroughtToFrontOnMouseClick(true);
    SetNumAreas(0);
}

SpatialisationPlaneComponent::~SpatialisationPlaneComponent()
{
    // A queued asynchronous update must not be left pending when the object goes away, since its
    // callback would run on a destroyed component.
    cancelPendingUpdate();
}

SpatialisationPlaneComponent* createSpatialisationPlaneComponent(unsigned int numSources, unsigned int numSpeakers, int size)
{
    // The object is created with new and handed over as a plain pointer, so the caller owns it.
    return new SpatialisationPlaneComponent(numSources, numSpeakers, size);
}

void SpatialisationPlaneComponent::addListener(SpatialisationPlaneListener* l) { listeners.add(l); }
void SpatialisationPlaneComponent::removeListener(SpatialisationPlaneListener* l) { listeners.remove(l); }

// Shared ending of the option setters whose effect shows in the cached layers: report, mark the
// layers stale, redraw. The option has to be stored before this is called.
void SpatialisationPlaneComponent::redrawWithOptions()
{
    notifyOptions();
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::notifyOptions()
{
    // The callback carries no value, just the component; a listener reads the new state with
    // GetOptions. A setter must therefore change its member before it notifies, or the listener
    // reads the old value.
    notify([this](SpatialisationPlaneListener& l) { l.SpatialisationPlaneOptionsChanged(this); });
}

// ---------------------------------------------------------------------------
// Mapping

void SpatialisationPlaneComponent::worldToScreen(CartesianVector& screen, const CartesianVector& world) const
{
    // With neither plane active the output is left as the caller passed it.
    if (!xyPlane && !xzPlane)
        return;
    float const W = static_cast<float>(getWidth());
    float const H = static_cast<float>(getHeight());
    // k is the margin in pixels that keeps a coordinate of 1 inside the edge at zoom 1. In a view
    // 400 pixels wide whose global proportion gives 20 pixels, k is 20 / 2 + 1 = 11 and x = 1
    // lands at 200 - 11 + 200 = 389. The margin comes from the width for both axes, and
    // screenToWorld must use the same one to stay the inverse.
    float const k = static_cast<float>(proportionOfWidth(globalProportion)) / 2.0f + 1.0f;
    float const v = xyPlane ? world.y : world.z;
    screen.x = (W / 2.0f * zoom - k) * world.x + W / 2.0f;
    // The factor is negative at ordinary zooms because screen y grows downwards: with the numbers
    // above, a height of 1 maps to (11 - 200) + 200 = 11, near the top edge.
    screen.y = (k - H / 2.0f * zoom) * v + H / 2.0f;
    screen.z = 0.0f;
}

void SpatialisationPlaneComponent::screenToWorld(const CartesianVector& screen, CartesianVector& world) const
{
    // Inverse of worldToScreen. It writes x and the visible vertical axis; the axis pointing into
    // the screen keeps whatever the caller had in it, as a flat pointer position says nothing
    // about depth.
    if (!xyPlane && !xzPlane)
        return;
    float const W = static_cast<float>(getWidth());
    float const H = static_cast<float>(getHeight());
    float const k = static_cast<float>(proportionOfWidth(globalProportion)) / 2.0f + 1.0f;
    // The divisor is the scale in pixels per metre. It can reach zero near the lowest zoom, and
    // the result is then not finite, so dragTo and legendText test for that before using the
    // value.
    world.x = (screen.x - W / 2.0f) / (W / 2.0f * zoom - k);
    float const v = (H / 2.0f - screen.y) / (H / 2.0f * zoom - k);
    if (xyPlane)
        world.y = v;
    else
        world.z = v;
}

// True when both axes have a positive scale, that is when a larger x lies further right and a
// larger height further up. With a width of 400, a margin of 11 and a zoom of 0.05 the scale is 10
// - 11 = -1: the scene is mirrored and dragTo refuses to move anything.
bool SpatialisationPlaneComponent::mapsScenePositively() const
{
    float const k = static_cast<float>(proportionOfWidth(globalProportion)) / 2.0f + 1.0f;
    return static_cast<float>(getWidth()) / 2.0f * zoom - k > 0.0f &&
           static_cast<float>(getHeight()) / 2.0f * zoom - k > 0.0f;
}

int SpatialisationPlaneComponent::iconWidth(float p) const
{
    // Icons grow with the zoom but stay between 10 and 1000 pixels, so they remain visible and
    // clickable when zoomed far out. A proportion of 0.05 in a 400 pixel view gives 40 pixels at
    // zoom 2.
    return juce::jlimit(10, 1000, static_cast<int>(static_cast<float>(proportionOfWidth(p)) * zoom));
}

int SpatialisationPlaneComponent::iconHeight(float p) const
{
    return juce::jlimit(10, 1000, static_cast<int>(static_cast<float>(proportionOfHeight(p)) * zoom));
}

int SpatialisationPlaneComponent::pixelsPerMetreX() const
{
    int const m = proportionOfWidth(globalProportion);
    // Whole-pixel version of the scale in worldToScreen, used for grids, circles and the
    // background image. For a width of 400 and a 20 pixel margin it gives 200 - 1 - 10 = 189, the
    // same as the exact scale; with odd sizes or fractional zooms truncation can put the two about
    // a pixel apart.
    return static_cast<int>(static_cast<float>(getWidth() / 2) * zoom) - 1 - m / 2;
}

int SpatialisationPlaneComponent::pixelsPerMetreY() const
{
    // The margin is taken from the width here too, to agree with worldToScreen, which uses a
    // single margin for both axes.
    int const m = proportionOfWidth(globalProportion);
    return static_cast<int>(static_cast<float>(getHeight() / 2) * zoom) - 1 - m / 2;
}

CartesianVector SpatialisationPlaneComponent::pointerWorld(float px, float py) const
{
    CartesianVector w;
    screenToWorld(CartesianVector(px, py, 0.0f), w);
    return w;
}

void SpatialisationPlaneComponent::recomputeAllScreenPositions()
{
    // Has to run after a change of size, zoom, margin or view plane. Drawing and hit testing work
    // from the cached screen positions, so a change of mapping that skipped this would leave items
    // drawn at their old places.
    for (unsigned int i = 0; i < numSources; ++i) {
        worldToScreen(sources[i].screenPosition, sources[i].position);
        if (areasMonitoring)
            updateSourceAreasMonitoring(i);
    }
    for (unsigned int i = 0; i < numSpeakers; ++i) {
        worldToScreen(speakers[i].screenPosition, speakers[i].position);
        if (areasMonitoring)
            updateSpeakerAreasMonitoring(i);
        // The triangulation is built from screen points and goes stale with the mapping. The hull
        // is kept in world coordinates and mapped while drawing, so it needs no flag here.
        speakersTriangulationDirty = true;
    }
    updateAreasPositionsOnScreen();
    worldToScreen(listenerScreenPosition, listenerPosition);
    if (areasMonitoring)
        updateListenerAreasMonitoring();
}

void SpatialisationPlaneComponent::resized()
{
    recomputeAllScreenPositions();
    // The cached layers have the old dimensions; dropping the image frees it at once instead of
    // holding it until the next paint.
    backgroundCache = juce::Image();
    dirty();
}

// ---------------------------------------------------------------------------
// Sources

void SpatialisationPlaneComponent::SetNumSources(unsigned int n, bool doRepaint)
{
    // An unchanged count does no more than the optional repaint. Growing keeps the existing
    // records and sets up the new ones; shrinking drops the records at the end and clears a
    // selection that pointed at one of them.
    if (n != numSources) {
        unsigned int const old = numSources;
        numSources = n;
        sources.resize(n);
        for (unsigned int i = old; i < n; ++i)
            sources[i].areaMembership.assign(numAreas, 0u);
        if (n < old && selectedSource >= static_cast<int>(n))
            selectedSource = -1;
        // Each source has four image sources. Their arrays must be resized before the loop below,
        // because the colour and position setters it calls also write the images and return early
        // when the arrays are too short.
        if (imageSourcesEnabled)
            setNumImageSources(4 * n);
        for (unsigned int i = old; i < n; ++i) {
            SetSourceName(i, juce::String(i + 1));
            if (!sources[i].visible) {
                sources[i].visible = true;
                repaint();
            }
            SetSourceColor(i, SP::SourceGreen);
            // A new record sits at the origin; place it there on screen too.
            worldToScreen(sources[i].screenPosition, sources[i].position);
            CartesianVector p = sources[i].position;
            SetSourcePosition(i, p, false, false);
            // The record holds radians and the setter takes degrees, hence the conversion.
            // Notification is off, so these defaults are not reported as user changes.
            SetSourceAperture(i, sources[i].aperture * r2d, false, false);
            SetSourceYaw(i, sources[i].yaw * r2d, false, false);
        }
    }
    if (doRepaint)
        repaint();
}

void SpatialisationPlaneComponent::SetSourcePosition(unsigned int i, CartesianVector& p, bool doNotify, bool force)
{
    // Common path of source moves made by code, by dragging and by rotation. The position is
    // stored and mapped before listeners hear of it, and the image sources and the orientation
    // follow from the stored position. An index out of range is ignored.
    if (i >= numSources)
        return;
    // Skipping an unchanged position stops a listener that writes the same value back from
    // starting another round of reports. With force the whole sequence runs regardless.
    if (samePosition(p, sources[i].position) && !force)
        return;
    sources[i].position = p;
    worldToScreen(sources[i].screenPosition, sources[i].position);
    if (areasMonitoring)
        updateSourceAreasMonitoring(i);
    if (doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.sourcePositionChanged(this, i, p); });
    if (imageSourcesEnabled)
        updateImageSourcePosition(i, doNotify);
    // This passes true whatever doNotify says, so moving a source without notification can still
    // send a yaw report, depending on the orientation mode.
    updateSourceYawAndLookAt(i, true);
    repaint();
}

void SpatialisationPlaneComponent::GetSourcePosition(unsigned int i, CartesianVector& p) const
{
    if (i < numSources)
        p = sources[i].position;
}

namespace {
enum class SphericalPart { Azimuth, Elevation, Distance };
}

// Changes one spherical coordinate by converting to spherical form, replacing the part and
// converting back. The value goes in unconverted, so angles are in the unit of the vector itself
// and not in degrees as for SetSourceYaw.
static void replaceSpherical(CartesianVector& c, SphericalPart part, float value)
{
    Vorn::SphericalVector s;
    s = c;
    switch (part) {
        case SphericalPart::Azimuth: s.azimuth = value; break;
        case SphericalPart::Elevation: s.elevation = value; break;
        case SphericalPart::Distance: s.distance = value; break;
    }
    c = s;
}

// The three generated setters differ in the part they replace. They pass force, so a request is
// carried out and reported even when the position comes out the same.
#define VORN_SPHERICAL_SETTER(Name, Part)                                                           \
    void SpatialisationPlaneComponent::Name(unsigned int i, float value, bool doNotify)              \
    {                                                                                                \
        if (i >= numSources)                                                                         \
            return;                                                                                  \
        CartesianVector p = sources[i].position;                                                     \
        replaceSpherical(p, Part, value);                                                            \
        SetSourcePosition(i, p, doNotify, true);                                                     \
    }
VORN_SPHERICAL_SETTER(SetSourceAzimuth, SphericalPart::Azimuth)
VORN_SPHERICAL_SETTER(SetSourceElevation, SphericalPart::Elevation)
VORN_SPHERICAL_SETTER(SetSourceDistance, SphericalPart::Distance)
#undef VORN_SPHERICAL_SETTER

static CartesianVector rotated(const CartesianVector& p, float yaw, float pitch, float roll)
{
    // Applies roll first, then pitch, then yaw, all in degrees. The length of the vector is kept.
    float const a = yaw * d2r, b = pitch * d2r, c = roll * d2r;
    float const ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                sc = std::sin(c);
    CartesianVector r;
    // The signs fix the directions of turn: a yaw of 90 takes (1, 0, 0) to (0, 1, 0), a pitch of
    // 90 takes it to (0, 0, 1), and a roll of 90 takes (0, 1, 0) to (0, 0, 1). Reordering the
    // three angles would change the result for combined turns.
    r.x = ca * cb * p.x + (-ca * sb * sc - sa * cc) * p.y + (sa * sc - ca * sb * cc) * p.z;
    r.y = sa * cb * p.x + (ca * cc - sa * sb * sc) * p.y + (-sa * sb * cc - ca * sc) * p.z;
    r.z = sb * p.x + cb * sc * p.y + cb * cc * p.z;
    return r;
}

void SpatialisationPlaneComponent::RotateSources(float yaw, float pitch, float roll, bool doNotify)
{
    for (unsigned int i = 0; i < numSources; ++i)
        RotateSources(i, yaw, pitch, roll, doNotify);
}

void SpatialisationPlaneComponent::RotateSources(unsigned int i, float yaw, float pitch, float roll, bool doNotify)
{
    if (i >= numSources)
        return;
    // The turn is about the world origin and starts from the current position, so repeated calls
    // add up. Force is off: a rotation that leaves the position as it was reports no move.
    CartesianVector p = rotated(sources[i].position, yaw, pitch, roll);
    SetSourcePosition(i, p, doNotify, false);
}

// Keeps the absolute yaw and the yaw relative to the source direction consistent after a move or a
// change of mode. The mode decides which of the two is held and which is derived from the other,
// so both must not be edited without passing through here.
void SpatialisationPlaneComponent::updateSourceYawAndLookAt(unsigned int i, bool doNotify)
{
    if (i >= numSources)
        return;
    auto& s = sources[i];
    // Direction of the source as seen from the world origin. At the origin itself atan2(0, 0)
    // gives 0, so the formulas below stay defined.
    float const beta = std::atan2(s.position.y, s.position.x);
    switch (s.orientationMode) {
        case SP::Frozen: return;
        case SP::RelativeToListener: {
            // In this mode the direction is measured from the listener instead of the origin. The
            // absolute yaw stays as it is and the relative one is derived.
            float const gamma = std::atan2(s.position.y - listenerPosition.y, s.position.x - listenerPosition.x);
            s.relativeYaw = s.yaw - gamma - halfPi;
            if (doNotify) {
                // Relative yaws are reported in degrees within one turn from 0 to 360 and shifted
                // by half a turn: a stored 0 is sent as 180. Absolute yaws go out in the range
                // from -180 to 180, so a receiver has to know the mode to read the number.
                float const v = wrap360(s.relativeYaw * r2d - 180.0f);
                notify([&](SpatialisationPlaneListener& l) { l.sourceYawChanged(this, i, v); });
            }
            return;
        }
        case SP::Translation:
            // The relative yaw is held and the absolute one follows the source round the origin.
            // With a relative yaw of 0, a source at (1, 0) has a yaw of 90 degrees, and moving it
            // to (1, 1) adds its 45 degrees of azimuth for a yaw of 135.
            s.yaw = wrapPi(s.relativeYaw + beta + halfPi);
            if (doNotify && !wfsApertureMode) {
                float const v = wrap180(s.yaw * r2d);
                notify([&](SpatialisationPlaneListener& l) { l.sourceYawChanged(this, i, v); });
            }
            return;
        default:
            // The absolute yaw is held and the relative one is derived. As the yaw does not change
            // in this mode, a report is sent just in the WFS aperture mode, where the relative
            // value is the one listeners receive.
            s.relativeYaw = s.yaw - beta - halfPi;
            if (doNotify && wfsApertureMode) {
                float const v = wrap360(s.relativeYaw * r2d - 180.0f);
                notify([&](SpatialisationPlaneListener& l) { l.sourceYawChanged(this, i, v); });
            }
            return;
    }
}

// Sets the value that the orientation mode holds fixed, lets updateSourceYawAndLookAt derive the
// other, then reports once. The last parameter is ignored: there is no test for an unchanged
// value, so a valid call with doNotify reports even in the frozen mode, where nothing is stored.
void SpatialisationPlaneComponent::SetSourceYaw(unsigned int i, float degrees, bool doNotify, bool)
{
    if (i >= numSources || std::isnan(degrees))
        return;
    auto& s = sources[i];
    // Wrapping after adding 180 brings the input into one turn, and the branches take the 180 off
    // again where they need an absolute yaw: 90 becomes 270 and is stored as 90, while 200 becomes
    // 20 and is stored as -160.
    float const w = wrap360(degrees + 180.0f);
    float const beta = std::atan2(s.position.y, s.position.x);
    switch (s.orientationMode) {
        case SP::Frozen: break;
        case SP::RelativeToListener:
            if (!wfsApertureMode)
                s.yaw = (w - 180.0f) * d2r;
            break;
        case SP::Translation:
            if (wfsApertureMode)
                s.relativeYaw = w * d2r;
            else
                s.relativeYaw = (w - 180.0f) * d2r - beta - halfPi;
            break;
        default:
            if (wfsApertureMode) {
                s.relativeYaw = w * d2r;
                // Here the caller has given the relative yaw, so the absolute one is solved from
                // it. Without this the update below would derive the relative yaw from the old
                // absolute one and undo the request.
                s.yaw = wrapPi(s.relativeYaw + beta + halfPi);
            } else {
                s.yaw = (w - 180.0f) * d2r;
            }
            break;
    }
    // Called without notification, because the report for this change follows below and listeners
    // would otherwise hear of it twice.
    updateSourceYawAndLookAt(i, false);
    if (doNotify) {
        // The subtraction undoes the half turn added on input, so listeners get back the angle
        // that was set: 90 is stored as 270 in the relative case and reported as 90.
        float const v = wfsApertureMode ? wrap360(s.relativeYaw * r2d - 180.0f) : wrap180(s.yaw * r2d);
        notify([&](SpatialisationPlaneListener& l) { l.sourceYawChanged(this, i, v); });
    }
    repaint();
}

void SpatialisationPlaneComponent::SetSourceAperture(unsigned int i, float degrees, bool doNotify, bool force)
{
    if (i >= numSources || std::isnan(degrees))
        return;
    // Out-of-range input is clamped, not refused, and listeners receive the clamped degrees. NaN
    // has been rejected above, since clamping would not give it a meaningful value.
    float const c = juce::jlimit(VornDefaultParameters::MinApertureDegrees, VornDefaultParameters::MaxApertureDegrees, degrees);
    float const a = c * d2r;
    // The comparison is made on the clamped value in radians, so pushing further against a limit
    // that is already reached sends no more reports.
    if (a == sources[i].aperture && !force)
        return;
    sources[i].aperture = a;
    if (doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.sourceApertureChanged(this, i, c); });
    if (showAperture)
        repaint();
}

void SpatialisationPlaneComponent::SetSourceRadius(unsigned int i, float metres, bool doNotify, bool force)
{
    if (i >= numSources || std::isnan(metres))
        return;
    // Same pattern as the aperture: clamp, compare, store, report the clamped value. The repaint
    // is skipped while the radius is not shown, as nothing else in the view depends on it.
    float const r = juce::jlimit(VornDefaultParameters::MinRadius, VornDefaultParameters::MaxRadius, metres);
    if (r == sources[i].radius && !force)
        return;
    sources[i].radius = r;
    if (doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.sourceRadiusChanged(this, i, r); });
    if (showSourceRadius)
        repaint();
}

void SpatialisationPlaneComponent::SetSourceRadius(float metres)
{
    // Notification is on and force is off, so listeners get one report per source whose radius
    // really changed.
    for (unsigned int i = 0; i < numSources; ++i)
        SetSourceRadius(i, metres, true, false);
}

void SpatialisationPlaneComponent::SetSourceName(unsigned int i, const juce::String& name)
{
    // There is no notify flag here: a changed name is reported in every case, and the equality
    // test is what keeps a listener that sets the same name again from looping.
    if (i >= numSources || sources[i].name == name)
        return;
    sources[i].name = name;
    notify([&](SpatialisationPlaneListener& l) { l.sourceNameChanged(this, i, sources[i].name); });
    if (showSourceLabel)
        repaint();
}

void SpatialisationPlaneComponent::SetSourceName(const juce::String& name)
{
    for (unsigned int i = 0; i < numSources; ++i)
        SetSourceName(i, name);
}

void SpatialisationPlaneComponent::SetSourceColor(unsigned int i, SP::AvalaibleSourceColors c)
{
    if (i >= numSources)
        return;
    // The plain source icon stands for green and also for a value the switch does not list. The
    // record borrows the pointer; the component keeps ownership.
    juce::Drawable* icon = sourceIcon.get();
    switch (c) {
        case SP::SourceBlue: icon = sourceBlueIcon.get(); break;
        case SP::SourceRed: icon = sourceRedIcon.get(); break;
        case SP::SourceYellow: icon = sourceYellowIcon.get(); break;
        default: break;
    }
    sources[i].icon = icon;
    if (imageSourcesEnabled)
        updateImageSourceColor(i);
    repaint();
}

void SpatialisationPlaneComponent::SetSourceColor(unsigned int i, const juce::String& name)
{
    auto it = sourceColorMap.find(name);
    SetSourceColor(i, it != sourceColorMap.end() ? it->second : SP::SourceGreen);
}

void SpatialisationPlaneComponent::SetSourceVisible(unsigned int i, bool visible)
{
    if (i >= numSources || sources[i].visible == visible)
        return;
    sources[i].visible = visible;
    repaint();
}

void SpatialisationPlaneComponent::SetSourceVisible(bool visible)
{
    // showSources is what GetOptions reports, whereas drawing and picking look at the flag in each
    // record. That is why the loop is needed as well.
    showSources = visible;
    for (unsigned int i = 0; i < numSources; ++i)
        SetSourceVisible(i, visible);
}

void SpatialisationPlaneComponent::SetSourceOrientationMode(unsigned int i, SP::OrientationMode m)
{
    if (i >= numSources || sources[i].orientationMode == m)
        return;
    sources[i].orientationMode = m;
    // The relation is refreshed under the new mode. Going from a held yaw to translation does not
    // make the source jump: the relative yaw was last derived as yaw - beta - 90 degrees, and
    // adding beta + 90 degrees gives the same yaw again.
    updateSourceYawAndLookAt(i, true);
    if (showAperture)
        repaint();
}

void SpatialisationPlaneComponent::SetSourceOrientationMode(unsigned int i, const juce::String& name)
{
    // A name other than "translation" selects the yaw constraint, so a misspelt mode does not
    // fail, it gives the default behaviour.
    SetSourceOrientationMode(i, name == "translation" ? SP::Translation : SP::YawConstraint);
}

// ---------------------------------------------------------------------------
// Speakers

void SpatialisationPlaneComponent::SetNumSpeakers(unsigned int n, bool doRepaint)
{
    // Existing speakers and their delays are kept, and added ones get a delay of 0 and a name
    // counted from 1. The hull and triangulation depend on the set of speakers, so both are marked
    // stale even when no speaker has moved.
    if (n != numSpeakers) {
        unsigned int const old = numSpeakers;
        numSpeakers = n;
        speakers.resize(n);
        for (unsigned int i = old; i < n; ++i)
            speakers[i].areaMembership.assign(numAreas, 0u);
        speakersDelays.resize(n, 0.0f);
        speakersHullDirty = true;
        speakersTriangulationDirty = true;
        for (unsigned int i = old; i < n; ++i) {
            speakers[i].name = juce::String(i + 1);
            worldToScreen(speakers[i].screenPosition, speakers[i].position);
            if (showSpeakerLabel) {
                dirty();
                repaint();
            }
            speakers[i].visible = true;
        }
        if (n < old && selectedSpeaker >= static_cast<int>(n))
            selectedSpeaker = -1;
    }
    if (doRepaint) {
        dirty();
        repaint();
    }
}

void SpatialisationPlaneComponent::SetSpeakerPosition(unsigned int i, CartesianVector& p, bool doNotify, bool force)
{
    if (i >= numSpeakers)
        return;
    if (samePosition(p, speakers[i].position) && !force)
        return;
    // Placing and the follow-up work are separate so that SetSpeakersPositions can place the whole
    // set and then refresh and report once.
    placeSpeaker(i, p);
    speakersMoved(doNotify);
}

void SpatialisationPlaneComponent::SetSpeakersPositions(CartesianVector* positions, bool doNotify)
{
    // The array must hold at least numSpeakers elements, as its length is not passed. Positions
    // are stored without a test for change, so a call with doNotify reports even when the layout
    // is the same.
    if (positions == nullptr)
        return;
    for (unsigned int i = 0; i < numSpeakers; ++i)
        placeSpeaker(i, positions[i]);
    speakersMoved(doNotify);
}

void SpatialisationPlaneComponent::placeSpeaker(unsigned int i, const CartesianVector& p)
{
    // Precondition: the index has been checked by the caller. This leaves the hull and the
    // projections alone; speakersMoved has to follow, or they would be drawn for the old layout.
    speakers[i].position = p;
    worldToScreen(speakers[i].screenPosition, speakers[i].position);
    if (areasMonitoring)
        updateSpeakerAreasMonitoring(i);
    speakersTriangulationDirty = true;
}

// What follows any speaker move: the derived drawings, the report, a redraw.
void SpatialisationPlaneComponent::speakersMoved(bool doNotify)
{
    speakersProjectionsDirty = true;
    speakersHullDirty = true;
    // Unlike the hull and the projections the radius has no stale flag, so it is recomputed here
    // while its circle is shown, and ShowSpeakersRadius computes it when the circle is switched
    // on.
    if (showSpeakersRadius)
        updateSpeakersRadius();
    if (doNotify) {
        // The flag must be set before the call, since handleAsyncUpdate returns without reporting
        // when it is clear. Calling the handler directly delivers the report at once, inside the
        // setter, instead of on a later message.
        speakerPositionsPending = true;
        handleAsyncUpdate();
    }
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::GetSpeakerPosition(unsigned int i, CartesianVector& p) const
{
    if (i < numSpeakers)
        p = speakers[i].position;
}

void SpatialisationPlaneComponent::SetSpeakerName(unsigned int i, const juce::String& name)
{
    if (i >= numSpeakers)
        return;
    speakers[i].name = name;
    if (showSpeakerLabel) {
        dirty();
        repaint();
    }
}

void SpatialisationPlaneComponent::SetSpeakerName(const juce::String& name)
{
    for (unsigned int i = 0; i < numSpeakers; ++i)
        SetSpeakerName(i, name);
}

void SpatialisationPlaneComponent::SetSpeakerVisible(unsigned int i, bool visible)
{
    if (i >= numSpeakers || speakers[i].visible == visible)
        return;
    speakers[i].visible = visible;
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetSpeakerVisible(bool visible)
{
    for (unsigned int i = 0; i < numSpeakers; ++i)
        SetSpeakerVisible(i, visible);
}

// ---------------------------------------------------------------------------
// Listener

void SpatialisationPlaneComponent::SetListenerPosition(CartesianVector& p, bool doNotify, bool force)
{
    // A fixed listener ignores the call even with force; force overrides the test for an unchanged
    // position and nothing else.
    if (!listenerCanMove)
        return;
    if (samePosition(p, listenerPosition) && !force)
        return;
    listenerPosition = p;
    if (doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.listenerPositionChanged(this, listenerPosition); });
    worldToScreen(listenerScreenPosition, listenerPosition);
    if (areasMonitoring)
        updateListenerAreasMonitoring();
    repaint();
}

// Wraps one listener angle into [-180, 180) and stores it; false when the
// listener is fixed, the value is NaN or nothing changed.
bool SpatialisationPlaneComponent::storeListenerAngle(float& radians, float degrees, bool force, float& wrapped)
{
    if (!listenerCanMove || std::isnan(degrees))
        return false;
    // The caller gets the wrapped angle in degrees for its report, while radians are stored: 190
    // is handed back as -170. The result has meaning for the caller when the function returns
    // true.
    wrapped = wrap180(degrees);
    if (wrapped * d2r == radians && !force)
        return false;
    radians = wrapped * d2r;
    return true;
}

void SpatialisationPlaneComponent::SetListenerYaw(float degrees, bool doNotify, bool force)
{
    float a = 0.0f;
    if (!storeListenerAngle(listenerYaw, degrees, force, a))
        return;
    if (doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.listenerYawChanged(this, a); });
    repaint();
}

// Pitch and roll do not show in the plane: no repaint.
void SpatialisationPlaneComponent::SetListenerPitch(float degrees, bool doNotify, bool force)
{
    float a = 0.0f;
    if (storeListenerAngle(listenerPitch, degrees, force, a) && doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.listenerPitchChanged(this, a); });
}

void SpatialisationPlaneComponent::SetListenerRoll(float degrees, bool doNotify, bool force)
{
    float a = 0.0f;
    if (storeListenerAngle(listenerRoll, degrees, force, a) && doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.listenerRollChanged(this, a); });
}

void SpatialisationPlaneComponent::SetListenerRollPitchYaw(float roll, float pitch, float yaw, bool doNotify, bool force)
{
    // The three angles are taken or refused together: one NaN leaves all of them as they were.
    // Listeners get a single combined report, so they never see a half-applied orientation, which
    // three separate calls would show them.
    if (!listenerCanMove || std::isnan(roll) || std::isnan(pitch) || std::isnan(yaw))
        return;
    float const r = wrap180(roll), p = wrap180(pitch), y = wrap180(yaw);
    if (r * d2r == listenerRoll && p * d2r == listenerPitch && y * d2r == listenerYaw && !force)
        return;
    listenerRoll = r * d2r;
    listenerPitch = p * d2r;
    listenerYaw = y * d2r;
    if (doNotify)
        notify([&](SpatialisationPlaneListener& l) { l.listenerRollPitchYawChanged(this, r, p, y); });
    repaint();
}

// ---------------------------------------------------------------------------
// Display options

#define VORN_SHOW_FLAG(Name, flag, dirtyBefore)                                                      \
    void SpatialisationPlaneComponent::Name(bool b)                                                  \
    {                                                                                                \
        if (dirtyBefore)                                                                             \
            dirty();                                                                                 \
        flag = b;                                                                                    \
        notifyOptions();                                                                             \
        repaint();                                                                                   \
    }
// The last argument says whether the item is part of the cached layers. The listener, source
// labels, source radius, aperture and shoebox are drawn live in paint and need no rebuild; the
// others pass true, because a repaint alone would show the old cached image.
VORN_SHOW_FLAG(ShowListener, showListener, false)
VORN_SHOW_FLAG(ShowSourceLabel, showSourceLabel, false)
VORN_SHOW_FLAG(ShowSourceRadius, showSourceRadius, false)
VORN_SHOW_FLAG(ShowAperture, showAperture, false)
VORN_SHOW_FLAG(ShowShoeBox, showShoeBox, false)
VORN_SHOW_FLAG(ShowSpeakerLabel, showSpeakerLabel, true)
VORN_SHOW_FLAG(ShowBackgroundImage, showBackgroundImage, true)
VORN_SHOW_FLAG(ShowAngularDivisions, showAngularDivisions, true)
VORN_SHOW_FLAG(ShowLegend, showLegend, true)
VORN_SHOW_FLAG(ShowSpeakersTriangulation, showSpeakersTriangulation, true)
#undef VORN_SHOW_FLAG

void SpatialisationPlaneComponent::ShowSpeakersHull(bool on)
{
    dirty();
    showSpeakersHull = on;
    // Marking the hull stale makes the next drawing of the cached layers compute it from the
    // current positions.
    if (on)
        speakersHullDirty = true;
    dirty();
    repaint();
    notifyOptions();
}

void SpatialisationPlaneComponent::ShowSpeakersProjectionOnSphere(bool on)
{
    showSpeakersProjectionOnSphere = on;
    if (on)
        speakersProjectionsDirty = true;
    redrawWithOptions();
}

void SpatialisationPlaneComponent::ShowSpeakersRadius(bool on)
{
    showSpeakersRadius = on;
    // The radius is needed before the next paint, because drawStaticLayers uses the stored value
    // without checking its age.
    if (on)
        updateSpeakersRadius();
    dirty();
    notifyOptions();
    repaint();
}

void SpatialisationPlaneComponent::ShowSpeakers(bool b)
{
    // While headphones are shown the speakers stay hidden, so the request is dropped and not
    // remembered. Menu item 4 applies the same rule.
    if (showHeadphones)
        return;
    dirty();
    showSpeakers = b;
    notifyOptions();
    repaint();
}

void SpatialisationPlaneComponent::ConstrainsToCircle(bool b)
{
    constrainsToCircle = b;
    notifyOptions();
}

void SpatialisationPlaneComponent::SetSourcesEditable(bool b)
{
    sourcesEditable = b;
    notifyOptions();
}

void SpatialisationPlaneComponent::SetSpeakersEditable(bool b)
{
    speakersEditable = b;
    notifyOptions();
}

void SpatialisationPlaneComponent::SetListenerEditable(bool b)
{
    // A listener that cannot move is never made editable; listeners are still notified, so a
    // switch in another panel can return to its real state.
    listenerEditable = listenerCanMove ? b : false;
    notifyOptions();
}

void SpatialisationPlaneComponent::ShowHeadphones(bool b)
{
    if (b == showHeadphones)
        return;
    // Headphones and speakers exclude each other. Leaving this mode turns speaker display and
    // editing on, whatever they were before. The first report goes out before showSpeakers has
    // changed, so a listener reading the options then sees an intermediate state; the later
    // reports carry the final one.
    showHeadphones = b;
    speakersEditable = !b;
    notifyOptions();
    dirty();
    showSpeakers = !b;
    notifyOptions();
    repaint();
    redrawWithOptions();
}

void SpatialisationPlaneComponent::enableSpeakersHull(bool on, bool doRepaint)
{
    // Does the work of ShowSpeakersHull without telling listeners, and leaves the redraw to the
    // caller when doRepaint is false.
    showSpeakersHull = on;
    if (on)
        speakersHullDirty = true;
    if (doRepaint) {
        dirty();
        repaint();
    }
}

void SpatialisationPlaneComponent::SetXYPlane(bool b)
{
    if (b == xyPlane)
        return;
    // The two plane flags are set together so that exactly one is true afterwards. Both must be
    // set before the positions are recomputed, because worldToScreen reads them to choose between
    // y and z as the vertical axis.
    dirty();
    xyPlane = b;
    xzPlane = !b;
    recomputeAllScreenPositions();
    notifyOptions();
    repaint();
}

// The two views are each other's opposite.
void SpatialisationPlaneComponent::SetXZPlane(bool b)
{
    SetXYPlane(!b);
}

void SpatialisationPlaneComponent::SetViewPoint(const juce::String& name)
{
    // Names other than "front" select the top view.
    if (name == "front")
        SetXZPlane(true);
    else
        SetXYPlane(true);
}

void SpatialisationPlaneComponent::SetGridMode(SP::GridMode m)
{
    gridMode = m;
    redrawWithOptions();
}

void SpatialisationPlaneComponent::SetGridMode(const juce::String& name)
{
    auto it = gridModeMap.find(name);
    SetGridMode(it != gridModeMap.end() ? it->second : SP::GridCircular);
}

void SpatialisationPlaneComponent::SetNumberGridLines(unsigned int n)
{
    // The cap bounds the number of rings or lines drawn each time the cached layers are rebuilt.
    // Zero is allowed and leaves just the axes and, with the circular grid, the filled disc.
    numberGridLines = std::min(n, 100u);
    redrawWithOptions();
}

void SpatialisationPlaneComponent::SetGridSpacing(float s)
{
    if (std::isnan(s))
        return;
    gridSpacing = juce::jlimit(MinGridSpacing, MaxGridSpacing, s);
    redrawWithOptions();
}

void SpatialisationPlaneComponent::SetNumAngularDivisions(unsigned int n)
{
    // At least one division is kept, because drawAngularDivisions divides 360 degrees by this
    // number.
    numAngularDivisions = n == 0 ? 1u : n;
    redrawWithOptions();
}

static float clampProportion(float p)
{
    // The comparison is written in the negative so that NaN, for which p > MinProportion is false,
    // also ends at the minimum.
    if (!(p > SpatialisationPlaneComponent::MinProportion))
        return SpatialisationPlaneComponent::MinProportion;
    if (p >= SpatialisationPlaneComponent::MaxProportion)
        return SpatialisationPlaneComponent::MaxProportion;
    return p;
}

void SpatialisationPlaneComponent::SetSourceProportion(float p)
{
    p = clampProportion(p);
    sourceProportion = p;
    // The wedge follows the icon size. Its proportion is used as a radius while that of the icon
    // is a full width, so the wedge reaches well beyond the icon: a proportion of 0.1 gives a
    // wedge radius of 0.107 of the width.
    apertureProportion = 1.07f * p;
    repaint();
}

void SpatialisationPlaneComponent::SetSpeakersProportion(float p)
{
    speakersProportion = clampProportion(p);
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetListenerProportion(float p)
{
    listenerProportion = clampProportion(p);
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetGlobalProportion(float p)
{
    if (!(p > MinGlobalProportion))
        p = MinGlobalProportion;
    else if (p >= MaxGlobalProportion)
        p = MaxGlobalProportion;
    // The proportion sets the margin in worldToScreen, so changing it shifts every item that is
    // not at the centre, and the cached screen positions have to be refreshed.
    globalProportion = p;
    recomputeAllScreenPositions();
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetZoom(float z)
{
    if (z == zoom || std::isnan(z))
        return;
    // The zoom is held between globalProportion and 100. At the lower end of a square view the
    // margin slightly outweighs the half size: 400 pixels with both values at 0.05 gives 10 - 11 =
    // -1 pixel per metre. That is the case mapsScenePositively detects.
    zoom = z < globalProportion ? globalProportion : std::min(z, 100.0f);
    recomputeAllScreenPositions();
    redrawWithOptions();
}

void SpatialisationPlaneComponent::SetBackgroundImage(const juce::String& path)
{
    // The old image is dropped first, so a path that does not lead to a readable image leaves no
    // background, with width and height 0, instead of the previous picture. Relative paths are
    // taken from the current working directory.
    backgroundImage = juce::Image();
    juce::File file = juce::File::isAbsolutePath(path)
                          ? juce::File(path)
                          : juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (path.isNotEmpty() && file.existsAsFile())
        backgroundImage = juce::ImageFileFormat::loadFrom(file);
    backgroundImageWidth = backgroundImage.isValid() ? backgroundImage.getWidth() : 0;
    backgroundImageHeight = backgroundImage.isValid() ? backgroundImage.getHeight() : 0;
    rescaleBackgroundImage();
}

void SpatialisationPlaneComponent::RemoveBackgroundImage()
{
    backgroundImage = juce::Image();
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetBackgroundImageScale(float percent)
{
    // The value is a percentage: 50 is stored as 0.5. The scaled size has to be recomputed with
    // it, since drawStaticLayers uses both the scale and that size to centre the image.
    backgroundImageScale = 0.01f * percent;
    rescaleBackgroundImage();
}

void SpatialisationPlaneComponent::rescaleBackgroundImage()
{
    // The sizes are truncated to whole numbers: an image 801 pixels wide at a scale of 0.5 gives
    // 400. drawStaticLayers multiplies them by the pixels per metre, so they act as lengths in
    // metres there.
    backgroundImageScaledWidth = static_cast<int>(static_cast<float>(backgroundImageWidth) * backgroundImageScale);
    backgroundImageScaledHeight = static_cast<int>(static_cast<float>(backgroundImageHeight) * backgroundImageScale);
    if (showBackgroundImage) {
        dirty();
        repaint();
    }
}

#define VORN_IMAGE_SETTER(Name, member, Type)                                                        \
    void SpatialisationPlaneComponent::Name(Type v)                                                  \
    {                                                                                                \
        member = v;                                                                                  \
        if (showBackgroundImage) {                                                                   \
            dirty();                                                                                 \
            repaint();                                                                               \
        }                                                                                            \
    }
// While the image is hidden these setters just store the value; showing it again rebuilds the
// layers and picks it up. The offsets are fractions of half the image size, and the angle is in
// radians, as it goes unconverted into AffineTransform::rotation.
VORN_IMAGE_SETTER(SetBackgroundImageXOffset, backgroundImageXOffset, float)
VORN_IMAGE_SETTER(SetBackgroundImageYOffset, backgroundImageYOffset, float)
VORN_IMAGE_SETTER(SetBackgroundImageAngle, backgroundImageAngle, float)
VORN_IMAGE_SETTER(SetBackgroundImageOpacity, backgroundImageOpacity, float)
VORN_IMAGE_SETTER(SetBackgroundImageResamplingQuality, backgroundImageQuality, juce::Graphics::ResamplingQuality)
#undef VORN_IMAGE_SETTER

void SpatialisationPlaneComponent::SetBackgroundImageResamplingQuality(const juce::String& name)
{
    // Names other than "low" and "high" give medium quality.
    SetBackgroundImageResamplingQuality(name == "low"    ? juce::Graphics::lowResamplingQuality
                                        : name == "high" ? juce::Graphics::highResamplingQuality
                                                         : juce::Graphics::mediumResamplingQuality);
}

void SpatialisationPlaneComponent::SetApertureColor(juce::Colour c)
{
    apertureColour = c;
    repaint();
}

void SpatialisationPlaneComponent::SetApertureColor(float r, float g, float b, float a)
{
    SetApertureColor(colourFromUnitFloats(r, g, b, a));
}

void SpatialisationPlaneComponent::GetOptions(SP::Options& o) const
{
    o.showSources = showSources;
    o.showSpeakers = showSpeakers;
    o.speakersEditable = speakersEditable;
    o.sourcesEditable = sourcesEditable;
    o.listenerEditable = listenerEditable;
    o.constrainsToCircle = constrainsToCircle;
    o.showSpeakerLabel = showSpeakerLabel;
    o.showSourceLabel = showSourceLabel;
    o.showBackgroundImage = showBackgroundImage;
    o.showSourceRadius = showSourceRadius;
    o.showListener = showListener;
    o.showShoeBox = showShoeBox;
    o.showImageSources = showImageSources;
    o.showAngularDivisions = showAngularDivisions;
    o.showAperture = showAperture;
    o.showSpeakersHull = showSpeakersHull;
    o.showSpeakersRadius = showSpeakersRadius;
    o.showSpeakersProjectionOnSphere = showSpeakersProjectionOnSphere;
    o.showAreas = showAreas;
    o.areasMonitoring = areasMonitoring;
    // xzPlane has no field of its own here because SetXYPlane keeps it the opposite of xyPlane.
    o.xyPlane = xyPlane;
    o.showHeadphones = showHeadphones;
    o.zoom = zoom;
    o.showSpeakersTriangulation = showSpeakersTriangulation;
    o.showLegend = showLegend;
}

void SpatialisationPlaneComponent::EnableRepaint(bool b)
{
    // While switched off, paint stops after the backdrop and border. State keeps being updated, so
    // the repaint on switching on shows the current scene.
    repaintEnabled = b;
    repaint();
}

// ---------------------------------------------------------------------------
// Areas

void SpatialisationPlaneComponent::SetNumAreas(unsigned int n)
{
    // The membership lists of the sources, the speakers and the listener must have one entry per
    // area, so they are resized together before monitoring writes to them. Areas that remain keep
    // their points, name and colour.
    numAreas = n;
    areas.resize(n);
    for (auto& s : sources)
        s.areaMembership.resize(n, 0u);
    for (auto& s : speakers)
        s.areaMembership.resize(n, 0u);
    listenerAreas.resize(n, 0u);
    if (areasMonitoring) {
        updateListenerAreasMonitoring();
        updateSpeakersAreasMonitoring();
        updateSourcesAreasMonitoring();
    }
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetArea(unsigned int i, const CartesianVector* points, unsigned int count)
{
    // A null pointer is accepted with a count of 0, as an empty vector may supply one through the
    // overload below. The points are copied, so the caller need not keep them.
    if (i >= numAreas || (points == nullptr && count > 0))
        return;
    auto& a = areas[i];
    a.points.assign(points, points + count);
    a.screenPoints.resize(count);
    updateAreaPositionOnScreen(i);
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetArea(unsigned int i, const std::vector<CartesianVector>& points)
{
    SetArea(i, points.data(), static_cast<unsigned int>(points.size()));
}

void SpatialisationPlaneComponent::DeleteArea(unsigned int i)
{
    if (i >= numAreas)
        return;
    // The slot itself stays, with its name and colour, so the indices of the other areas do not
    // shift. An empty outline is skipped by drawAreas and contains no point.
    areas[i].points.clear();
    areas[i].screenPoints.clear();
    updateAreaPositionOnScreen(i);
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::DeleteAreas()
{
    for (unsigned int i = 0; i < numAreas; ++i)
        DeleteArea(i);
}

void SpatialisationPlaneComponent::SetAreaName(unsigned int i, const juce::String& name)
{
    if (i >= numAreas)
        return;
    areas[i].name = name;
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetAreaColor(unsigned int i, juce::Colour c)
{
    if (i >= numAreas)
        return;
    areas[i].colour = c;
    dirty();
    repaint();
}

void SpatialisationPlaneComponent::SetAreaColor(unsigned int i, float r, float g, float b, float a)
{
    SetAreaColor(i, colourFromUnitFloats(r, g, b, a));
}

void SpatialisationPlaneComponent::ShowAreas(bool b)
{
    showAreas = b;
    redrawWithOptions();
}

void SpatialisationPlaneComponent::SetAreasMonitoring(bool on)
{
    areasMonitoring = on;
    notifyOptions();
    if (on) {
        updateListenerAreasMonitoring();
        updateSpeakersAreasMonitoring();
        updateSourcesAreasMonitoring();
    }
}

void SpatialisationPlaneComponent::updateAreaPositionOnScreen(unsigned int i)
{
    if (i >= numAreas)
        return;
    // Derives from the world points what drawing and monitoring use: screen points, label position
    // and a closed outline. It must run after a change of points or of mapping, since membership
    // is tested against this outline.
    auto& a = areas[i];
    a.screenPoints.resize(a.points.size());
    for (size_t k = 0; k < a.points.size(); ++k)
        worldToScreen(a.screenPoints[k], a.points[k]);
    // The label goes to the barycentre of the screen points, which for a strongly concave shape
    // can lie outside the outline.
    Vorn::ComputeBarycenter(a.screenPoints, a.labelPosition);
    a.outline.clear();
    if (!a.screenPoints.empty()) {
        a.outline.startNewSubPath(a.screenPoints[0].x, a.screenPoints[0].y);
        for (size_t k = 1; k < a.screenPoints.size(); ++k)
            a.outline.lineTo(a.screenPoints[k].x, a.screenPoints[k].y);
        a.outline.closeSubPath();
    }
    // The outline has changed, so a source may now be inside or outside without having moved.
    if (areasMonitoring)
        updateSourcesAreasMonitoring();
}

void SpatialisationPlaneComponent::updateAreasPositionsOnScreen()
{
    for (unsigned int i = 0; i < numAreas; ++i)
        updateAreaPositionOnScreen(i);
}

// The test is made in pixels on the current view, so the coordinate pointing into the screen plays
// no part: in the top view a source high above an area counts as inside it. The list gets one
// entry per area, 1 for inside and 0 for outside.
static void testMembership(const std::vector<SP::AreaProperty>& areas, const CartesianVector& screen,
                           std::vector<unsigned int>& list)
{
    list.resize(areas.size(), 0u);
    for (size_t k = 0; k < areas.size(); ++k)
        list[k] = areas[k].outline.contains(screen.x, screen.y) ? 1u : 0u;
}

void SpatialisationPlaneComponent::updateSourceAreasMonitoring(unsigned int i)
{
    if (numAreas == 0 || i >= numSources)
        return;
    testMembership(areas, sources[i].screenPosition, sources[i].areaMembership);
    // Sent after each test, whether or not the membership differs from the last one. A listener
    // interested in entering and leaving has to compare with what it received before.
    notify([&](SpatialisationPlaneListener& l) { l.sourceAreasChanged(this, i, sources[i].areaMembership); });
}

void SpatialisationPlaneComponent::updateSpeakerAreasMonitoring(unsigned int i)
{
    if (numAreas == 0 || i >= numSpeakers)
        return;
    testMembership(areas, speakers[i].screenPosition, speakers[i].areaMembership);
    notify([&](SpatialisationPlaneListener& l) { l.speakerAreasChanged(this, i, speakers[i].areaMembership); });
}

void SpatialisationPlaneComponent::updateListenerAreasMonitoring()
{
    if (numAreas == 0)
        return;
    testMembership(areas, listenerScreenPosition, listenerAreas);
    notify([&](SpatialisationPlaneListener& l) { l.listenerAreasChanged(this, listenerAreas); });
}

void SpatialisationPlaneComponent::updateSourcesAreasMonitoring()
{
    for (unsigned int i = 0; i < numSources; ++i)
        updateSourceAreasMonitoring(i);
}

void SpatialisationPlaneComponent::updateSpeakersAreasMonitoring()
{
    for (unsigned int i = 0; i < numSpeakers; ++i)
        updateSpeakerAreasMonitoring(i);
}

// ---------------------------------------------------------------------------
// Shoebox and image sources

void SpatialisationPlaneComponent::SetShoeBoxCorners(const CartesianVector& a, const CartesianVector& b)
{
    shoeBox.SetCorners(a, b);
    // The corners are read back from the box instead of using the arguments, so drawing works with
    // the same corners the image calculation uses.
    shoeBoxTopLeftCorner = shoeBox.GetTopLeftCorner();
    shoeBoxBottomRightCorner = shoeBox.GetBottomRightCorner();
    if (imageSourcesEnabled)
        for (unsigned int i = 0; i < numSources; ++i)
            updateImageSourcePosition(i, true);
    notifyOptions();
    if (showShoeBox) {
        dirty();
        repaint();
    }
}

void SpatialisationPlaneComponent::enableImageSources(bool on, bool doRepaint)
{
    // This switch governs the computing and reporting of image sources. The arrays must be sized
    // before the loop, as updateImageSourcePosition skips a source whose four entries do not
    // exist.
    dirty();
    imageSourcesEnabled = on;
    numImageSources = 0;
    if (on) {
        setNumImageSources(4 * numSources);
        for (unsigned int i = 0; i < numSources; ++i)
            updateImageSourcePosition(i, true);
    }
    if (doRepaint) {
        dirty();
        repaint();
    }
}

void SpatialisationPlaneComponent::ShowImageSources(bool on)
{
    // Drawing needs both showImageSources and the switch set by the next call. Calling
    // enableImageSources alone gives listeners the image positions without showing them in the
    // view.
    showImageSources = on;
    enableImageSources(on, true);
    notifyOptions();
}

void SpatialisationPlaneComponent::setNumImageSources(unsigned int n)
{
    numImageSources = n;
    imageSourcePositions.resize(n);
    imageSources.resize(n);
    for (unsigned int j = 0; j < n; ++j) {
        imageSources[j].icon = sourceIcon.get();
        // Numbering continues after the real sources: with 3 sources the first image is called 4
        // and the last of the 12 is called 15. numSources must already hold the new count when
        // this runs.
        imageSources[j].name = juce::String(numSources + j + 1);
    }
}

void SpatialisationPlaneComponent::updateImageSourceColor(unsigned int i)
{
    // Images of source i occupy entries 4i to 4i + 3, so source 2 owns 8 to 11. The size test
    // covers calls made before the arrays have grown to the current number of sources.
    if (!imageSourcesEnabled || i >= numSources || 4 * i + 3 >= imageSources.size())
        return;
    for (unsigned int k = 0; k < 4; ++k)
        imageSources[4 * i + k].icon = sources[i].icon;
}

void SpatialisationPlaneComponent::updateImageSourcePosition(unsigned int i, bool doNotify)
{
    if (i >= numSources || 4 * i + 3 >= imageSourcePositions.size())
        return;
    // A source outside the room has no reflections to show: its images are still computed and
    // stored, but marked invisible and not reported.
    bool const inside = shoeBox.IsInside(sources[i].position);
    shoeBox.GetFirstOrderImageSourcesPositions(sources[i].position, scratchPoints);
    // Walls near the float range mirror a source past it: such an image is neither drawn nor sent.
    bool finite[4] = {false, false, false, false};
    for (unsigned int k = 0; k < 4 && k < scratchPoints.size(); ++k) {
        CartesianVector const& p = scratchPoints[k];
        finite[k] = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        imageSourcePositions[4 * i + k] = scratchPoints[k];
        imageSources[4 * i + k].position = scratchPoints[k];
        imageSources[4 * i + k].visible = inside && finite[k];
    }
    if (doNotify && inside)
        for (unsigned int k = 0; k < 4; ++k)
            if (finite[k])
                notify([&](SpatialisationPlaneListener& l) {
                    l.imageSourcePositionChanged(this, 4 * i + k, imageSourcePositions[4 * i + k]);
                });
}

// ---------------------------------------------------------------------------
// Loudspeaker geometry

void SpatialisationPlaneComponent::updateSpeakersTriangulation()
{
    // A triangle needs three points, so with two speakers or fewer the path stays empty. The stale
    // flag is then left set, which costs no more than this early return at the next drawing.
    speakersTriangulation.clear();
    if (numSpeakers <= 2)
        return;
    scratchPoints.resize(numSpeakers);
    // Screen positions are used, so the triangles belong to the current view and zoom. This is why
    // recomputeAllScreenPositions marks them stale.
    for (unsigned int i = 0; i < numSpeakers; ++i)
        scratchPoints[i] = CartesianVector(speakers[i].screenPosition.x, speakers[i].screenPosition.y, 0.0f);
    Vorn::DelaunayTriangulation2D triangulation(scratchPoints);
    for (unsigned int t = 0; t < triangulation.GetNumTriangles(); ++t) {
        CartesianVector a, b, c;
        if (!triangulation.GetTriangleVertices(t, a, b, c))
            continue;
        speakersTriangulation.startNewSubPath(a.x, a.y);
        speakersTriangulation.lineTo(b.x, b.y);
        speakersTriangulation.lineTo(c.x, c.y);
        speakersTriangulation.closeSubPath();
    }
    speakersTriangulationDirty = false;
}

void SpatialisationPlaneComponent::updateSpeakersHull()
{
    scratchPoints.resize(numSpeakers);
    // World positions are used here, so zooming or resizing does not make the hull stale;
    // drawStaticLayers maps its corners when it strokes the outline. scratchPoints is shared with
    // the other geometry methods and holds no result between calls.
    for (unsigned int i = 0; i < numSpeakers; ++i)
        scratchPoints[i] = speakers[i].position;
    Vorn::ComputeConvexHull2D(scratchPoints.data(), numSpeakers, speakersHull);
    speakersHullDirty = false;
}

void SpatialisationPlaneComponent::updateSpeakersProjectionsOnSphere()
{
    speakersProjections.resize(numSpeakers);
    scratchPoints.resize(numSpeakers);
    for (unsigned int i = 0; i < numSpeakers; ++i)
        scratchPoints[i] = speakers[i].position;
    Vorn::ComputeSpeakersTimeDelays(scratchPoints, speakersRadius, speakersProjections, speakersDelays);
    speakersProjectionsDirty = false;
    // Reached from the drawing of the cached layers when the projections are stale, so this report
    // goes out during painting and not at the moment a speaker moves.
    notify([&](SpatialisationPlaneListener& l) { l.speakersDelaysChanged(this, speakersDelays); });
}

void SpatialisationPlaneComponent::updateSpeakersRadius()
{
    scratchPoints.resize(numSpeakers);
    for (unsigned int i = 0; i < numSpeakers; ++i)
        scratchPoints[i] = speakers[i].position;
    speakersRadius = Vorn::GetRadiusOfTheLargestSphereEncompassing(scratchPoints);
}

// ---------------------------------------------------------------------------
// Painting

void SpatialisationPlaneComponent::paint(juce::Graphics& g)
{
    // The backdrop and border are drawn before the test of repaintEnabled, so the component is
    // fully covered even when the scene is suppressed.
    int const W = getWidth(), H = getHeight();
    g.fillAll(juce::Colour(backdropColour));
    g.setColour(juce::Colour(borderColour));
    g.drawRect(0, 0, W, H, 1);
    if (!repaintEnabled)
        return;

    // The cache is rebuilt when it is marked stale, missing or of another size. Dragging a source
    // repaints often but changes none of the cached layers, so those paints just copy the image.
    if (backgroundDirty || !backgroundCache.isValid() || backgroundCache.getWidth() != W ||
        backgroundCache.getHeight() != H) {
        // An image needs at least one pixel on each side, hence the lower bound for a component
        // that has not been laid out.
        backgroundCache = juce::Image(juce::Image::RGB, juce::jmax(1, W), juce::jmax(1, H), true);
        {
            // The braces end the drawing context on the image before the image itself is drawn to
            // the screen below.
            juce::Graphics gc(backgroundCache);
            gc.fillAll(juce::Colour(backdropColour));
            gc.setColour(juce::Colour(borderColour));
            gc.drawRect(0, 0, W, H, 1);
            drawStaticLayers(gc);
        }
        backgroundDirty = false;
    }
    g.drawImageAt(backgroundCache, 0, 0);

    if (showListener)
        drawListener(g);
    drawAperture(g);
    drawSources(g);
    drawSourceRadius(g);

    if (showShoeBox && xyPlane) {
        g.setColour(juce::Colours::black);
        // The corners are mapped at each paint, so the box needs no refresh after a zoom. The
        // absolute values make the size independent of the direction in which the mapping runs.
        worldToScreen(shoeBoxScreenTopLeftCorner, shoeBoxTopLeftCorner);
        worldToScreen(shoeBoxScreenBottomRightCorner, shoeBoxBottomRightCorner);
        shoeBoxScreenWidth = std::abs(shoeBoxScreenBottomRightCorner.x - shoeBoxScreenTopLeftCorner.x);
        shoeBoxScreenHeight = std::abs(shoeBoxScreenBottomRightCorner.y - shoeBoxScreenTopLeftCorner.y);
        g.drawRect(shoeBoxScreenTopLeftCorner.x, shoeBoxScreenTopLeftCorner.y, shoeBoxScreenWidth,
                   shoeBoxScreenHeight, 1.0f);
    }

    if (imageSourcesEnabled && showImageSources && xyPlane) {
        g.setColour(juce::Colours::black);
        int const w = iconWidth(sourceProportion), h = iconHeight(sourceProportion);
        for (unsigned int j = 0; j < numImageSources && j < imageSources.size(); ++j) {
            auto const& s = imageSources[j];
            if (!s.visible)
                continue;
            CartesianVector sp;
            // Image sources have no cached screen position; mapping them here keeps them right
            // after a change of zoom or size without further bookkeeping.
            worldToScreen(sp, imageSourcePositions[j]);
            if (s.icon != nullptr)
                s.icon->drawWithin(g, juce::Rectangle<float>(static_cast<float>(static_cast<int>(sp.x - 0.5f * w)),
                                                             static_cast<float>(static_cast<int>(sp.y - 0.5f * h)),
                                                             static_cast<float>(w), static_cast<float>(h)),
                                   juce::RectanglePlacement::centred, 1.0f);
            if (showSourceLabel) {
                g.setColour(juce::Colours::black);
                g.setFont(juce::Font(juce::jlimit(12.0f, 20.0f, 0.5f * h), juce::Font::plain));
                g.drawText(s.name, static_cast<int>(sp.x - 3 * w), static_cast<int>(sp.y - 3 * h), 6 * w, 6 * h,
                           juce::Justification::centred, false);
                g.setFont(juce::Font(12.0f, juce::Font::plain));
            }
        }
    }
}

void SpatialisationPlaneComponent::drawStaticLayers(juce::Graphics& g)
{
    // Later layers cover earlier ones, so the background image has to come first and the speakers
    // last. Whatever is drawn here changes on screen just when the cache is rebuilt, so a new
    // option used here must call dirty() when it is set.
    int const W = getWidth(), H = getHeight();
    int const Px = pixelsPerMetreX(), Py = pixelsPerMetreY();

    if (backgroundImage.isValid() && showBackgroundImage) {
        g.setImageResamplingQuality(backgroundImageQuality);
        g.setOpacity(backgroundImageOpacity);
        float const s = backgroundImageScale;
        // The scale of 2 * Px * s makes the image 2 * Px * scaled width wide, and the translation
        // moves it left by half of that, which centres it at offset and angle 0. An image 100
        // pixels wide at 1 percent with Px = 189 is 378 wide and starts at 200 - 189 = 11 in a 400
        // pixel view. Positive offsets move it left and up.
        auto t = juce::AffineTransform::rotation(backgroundImageAngle)
                     .scaled(2.0f * Px * s, 2.0f * Py * s)
                     .translated(static_cast<float>(W / 2 - static_cast<int>(backgroundImageScaledWidth *
                                                                               (1.0f + backgroundImageXOffset) * Px)),
                                 static_cast<float>(H / 2 - static_cast<int>(backgroundImageScaledHeight *
                                                                               (1.0f + backgroundImageYOffset) * Py)));
        g.drawImageTransformed(backgroundImage, t, false);
        g.setOpacity(1.0f);
    }

    drawGrids(g);
    if (showAngularDivisions)
        drawAngularDivisions(g);
    drawOrigin(g);
    if (showLegend)
        drawLegend(g);
    drawAreas(g);
    drawSpeakersProjectionsOnSphere(g);

    if (showSpeakersTriangulation) {
        // Stale geometry is recomputed here, not when a speaker moves, so a series of moves costs
        // one triangulation per rebuild and none while it is hidden.
        if (speakersTriangulationDirty)
            updateSpeakersTriangulation();
        g.setColour(juce::Colours::black);
        g.strokePath(speakersTriangulation,
                     juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (showSpeakersHull && xyPlane) {
        if (speakersHullDirty)
            updateSpeakersHull();
        // The hull is computed from world positions and drawn in the top view. Fewer than three
        // corners enclose no surface, so nothing is stroked.
        if (speakersHull.size() >= 3) {
            juce::Path p;
            CartesianVector sp;
            worldToScreen(sp, speakersHull[0]);
            p.startNewSubPath(sp.x, sp.y);
            for (size_t k = 1; k < speakersHull.size(); ++k) {
                worldToScreen(sp, speakersHull[k]);
                p.lineTo(sp.x, sp.y);
            }
            p.closeSubPath();
            g.setColour(juce::Colours::black);
            g.strokePath(p, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    }

    if (showSpeakersRadius) {
        CartesianVector o;
        worldToScreen(o, CartesianVector());
        // The circle is centred on the world origin. Separate horizontal and vertical radii make
        // it an ellipse in a component that is not square, matching the way positions are
        // stretched there.
        float const rx = speakersRadius * Px, ry = speakersRadius * Py;
        g.setColour(juce::Colours::black);
        g.drawEllipse(o.x - rx, o.y - ry, 2 * rx, 2 * ry, 1.0f);
    }

    drawSpeakers(g);
}

// Gives the length in metres of the legend arrow, which spans a fifth of the width. At 189 pixels
// per metre in a 400 pixel view that is 80 / 189, shown as "0.42 m". Both ends lie at the same
// height, so the horizontal distance alone decides the value.
juce::String SpatialisationPlaneComponent::legendText() const
{
    float const W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    CartesianVector a(0.75f * W, 0.97f * H, 0.0f), b(0.95f * W, 0.97f * H, 0.0f), wa, wb;
    screenToWorld(a, wa);
    screenToWorld(b, wb);
    float const d = std::sqrt((wa.x - wb.x) * (wa.x - wb.x) + (wa.y - wb.y) * (wa.y - wb.y) + (wa.z - wb.z) * (wa.z - wb.z));
    // At the zoom whose scale is zero every metre lands on one pixel: the span has no length to say.
    if (!std::isfinite(d))
        return {};
    return juce::String(d, 2) + meterSuffix;
}

void SpatialisationPlaneComponent::drawLegend(juce::Graphics& g)
{
    float const W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    // The same end points as in legendText; if one pair is changed without the other, the arrow no
    // longer has the length written above it.
    CartesianVector a(0.75f * W, 0.97f * H, 0.0f), b(0.95f * W, 0.97f * H, 0.0f);
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    juce::Point<float> mid(0.85f * W, 0.97f * H);
    g.drawArrow(juce::Line<float>(mid, juce::Point<float>(b.x, b.y)), 2.0f, 5.0f, 5.0f);
    g.drawArrow(juce::Line<float>(mid, juce::Point<float>(a.x, a.y)), 2.0f, 5.0f, 5.0f);
    int const p = static_cast<int>(proportionOfWidth(globalProportion) * zoom);
    int const q = static_cast<int>(proportionOfHeight(globalProportion) * zoom);
    // The text box is six icon sizes wide and hw is half of it, which centres the text on the
    // arrow: p = 20 gives 120 and 60. The lower limit of 60 pixels leaves room for the number when
    // zoomed out, and the upper one bounds the box at high zoom.
    int const bw = p < 10 ? 60 : 6 * std::min(p, 1000), hw = p < 10 ? 30 : 3 * std::min(p, 1000);
    int const bh = q < 10 ? 60 : 6 * std::min(q, 1000), hh = q < 10 ? 30 : 3 * std::min(q, 1000);
    g.setFont(juce::Font(16.0f, juce::Font::plain));
    g.drawText(legendText(), static_cast<int>(0.85f * W - hw),
               static_cast<int>(0.97f * H - hh - 8), bw, bh, juce::Justification::centred, false);
}

void SpatialisationPlaneComponent::drawListener(juce::Graphics& g)
{
    int const w = iconWidth(listenerProportion), h = iconHeight(listenerProportion);
    juce::Drawable* icon = xyPlane ? (showHeadphones ? listenerTopHeadphonesIcon.get() : listenerTopIcon.get())
                                   : (showHeadphones ? listenerFrontHeadphonesIcon.get() : listenerFrontIcon.get());
    if (icon == nullptr)
        return;
    g.setColour(juce::Colours::white);
    int const x = static_cast<int>(listenerScreenPosition.x - w / 2);
    int const y = static_cast<int>(listenerScreenPosition.y - h / 2);
    // The rotation is shown in the top view alone, as yaw turns about the axis that points out of
    // that view. A yaw of 0 takes the plain path, which needs no transform.
    if (listenerYaw != 0.0f && xyPlane)
        drawableDrawWithinAndRotate(icon, g, x, y, w, h, juce::RectanglePlacement::centred, listenerYaw);
    else
        icon->drawWithin(g, juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                                   static_cast<float>(h)),
                         juce::RectanglePlacement::centred, 1.0f);
}

void SpatialisationPlaneComponent::drawAngularDivisions(juce::Graphics& g)
{
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    // Angle between neighbouring spokes in radians: 8 divisions give 45 degrees.
    // SetNumAngularDivisions keeps the divisor at 1 or more.
    float const step = (360.0f / static_cast<float>(numAngularDivisions)) * d2r;
    // The spokes are numberGridLines metres long and at least one metre, so they stay visible when
    // the number of grid lines is 0.
    float const R = std::max(1.0f, static_cast<float>(numberGridLines));
    CartesianVector o;
    worldToScreen(o, CartesianVector());
    for (unsigned int i = 0; i < numAngularDivisions; ++i) {
        float const a = static_cast<float>(i) * step;
        CartesianVector e;
        worldToScreen(e, CartesianVector(R * std::cos(a), R * std::sin(a), 0.0f));
        g.drawLine(e.x, e.y, o.x, o.y, 1.0f);
    }
}

void SpatialisationPlaneComponent::drawGrids(juce::Graphics& g)
{
    int const W = getWidth(), H = getHeight();
    float const ex = static_cast<float>(pixelsPerMetreX()), ey = static_cast<float>(pixelsPerMetreY());
    if (gridMode == SP::GridCircular) {
        g.setColour(juce::Colour(0x3D808080));
        // The filled disc has a radius of one metre whatever the grid spacing, which gives the eye
        // a fixed reference.
        g.fillEllipse(static_cast<float>(W / 2) - ex, static_cast<float>(H / 2) - ey, 2 * ex, 2 * ey);
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        for (unsigned int i = 1; i <= numberGridLines; ++i) {
            // Distance of line i from the centre in metres: with a spacing of 0.5 the second ring
            // lies at 1 metre, which at 189 pixels per metre is a radius of 189 pixels.
            float const t = static_cast<float>(i) * gridSpacing;
            g.drawEllipse(static_cast<float>(static_cast<int>(W / 2.0f - t * ex)),
                          static_cast<float>(static_cast<int>(H / 2.0f - t * ey)),
                          static_cast<float>(static_cast<int>(2 * t * ex)), static_cast<float>(static_cast<int>(2 * t * ey)), 1.0f);
        }
    } else if (gridMode == SP::GridSquare) {
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        for (unsigned int i = 1; i <= numberGridLines; ++i) {
            float const t = static_cast<float>(i) * gridSpacing;
            g.drawHorizontalLine(static_cast<int>(H / 2.0f - t * ey), 0.0f, static_cast<float>(W));
            g.drawHorizontalLine(static_cast<int>(H / 2.0f + t * ey), 0.0f, static_cast<float>(W));
            g.drawVerticalLine(static_cast<int>(W / 2.0f - t * ex), 0.0f, static_cast<float>(H));
            g.drawVerticalLine(static_cast<int>(W / 2.0f + t * ex), 0.0f, static_cast<float>(H));
        }
    }
    g.setColour(juce::Colours::white);
    g.drawLine(W / 2.0f, 0.0f, W / 2.0f, static_cast<float>(H), 2.0f);
    g.drawLine(0.0f, H / 2.0f, static_cast<float>(W), H / 2.0f, 2.0f);
    juce::Rectangle<int> r(2, 2, W - 2, H - 2);
    // Vertical labels depend on the plane shown, front and back for y or top and down for z, while
    // left and right hold for both views because x is horizontal in each.
    g.drawText(xyPlane ? stringFront : stringTop, r, juce::Justification::centredTop, false);
    g.drawText(xyPlane ? stringBack : stringDown, r, juce::Justification::centredBottom, false);
    g.drawText(stringLeft, r, juce::Justification::centredLeft, false);
    g.drawText(stringRight, r, juce::Justification::centredRight, false);
}

void SpatialisationPlaneComponent::drawOrigin(juce::Graphics& g)
{
    float cx = 0.0f, cy = 0.0f;
    if (xyPlane || xzPlane) {
        cx = getWidth() / 2.0f;
        cy = getHeight() / 2.0f;
    }
    int const w = iconWidth(originProportion), h = iconHeight(originProportion);
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    g.fillEllipse(cx - w / 2.0f, cy - h / 2.0f, static_cast<float>(w), static_cast<float>(h));
    g.setColour(juce::Colours::white);
    g.drawEllipse(cx - w / 2.0f, cy - h / 2.0f, static_cast<float>(w), static_cast<float>(h), 1.0f);
}

void SpatialisationPlaneComponent::drawAreas(juce::Graphics& g)
{
    if (!showAreas || !xyPlane)
        return;
    for (auto const& a : areas) {
        // Areas without points have an empty outline; there is nothing to fill and their label
        // position has no meaning.
        if (a.outline.isEmpty())
            continue;
        g.setColour(a.colour);
        g.fillPath(a.outline);
        auto const outlineColour = a.colour.darker(0.4f);
        g.setColour(outlineColour);
        g.strokePath(a.outline, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        if (a.name.isNotEmpty()) {
            int const f = static_cast<int>(proportionOfWidth(sourceProportion) * zoom);
            int const gg = static_cast<int>(proportionOfHeight(sourceProportion) * zoom);
            // The label box has the same form as in drawLegend: six icon sizes, at least 60 pixels
            // and at most 6000, with hw half of it so that the text is centred on the barycentre.
            int const bw = f > 9 ? 6 * std::min(f, 1000) : 60, hw = f > 9 ? 3 * std::min(f, 1000) : 30;
            int const bh = gg > 9 ? 6 * std::min(gg, 1000) : 60, hh = gg > 9 ? 3 * std::min(gg, 1000) : 30;
            float const fontSize = gg > 9 ? juce::jlimit(12.0f, 20.0f, std::min(gg, 1000) / 2.0f) : 12.0f;
            g.setFont(juce::Font(fontSize, juce::Font::plain));
            g.drawText(a.name, static_cast<int>(a.labelPosition.x - hw), static_cast<int>(a.labelPosition.y - hh), bw,
                       bh, juce::Justification::centred, false);
        }
    }
}

int SpatialisationPlaneComponent::azimuthDegrees(const CartesianVector& p)
{
    // Turns the mathematical angle into a compass-like one: 0 in front, positive to the right. (0,
    // 1) has an angle of 90, giving 270 - 90 - 180 = 0; (1, 0) gives 270 - 0 - 180 = 90; (-1, 0)
    // gives -90. The conversion to int drops the fraction, so 44.9 is shown as 44.
    float const c = wrap360(270.0f - std::atan2(p.y, p.x) * r2d) - 180.0f;
    return static_cast<int>(c);
}

juce::String SpatialisationPlaneComponent::coordinatesText(const CartesianVector& p)
{
    return stringOpenBracket + juce::String(p.x, 1) + stringComa + juce::String(p.y, 1) + stringComa +
           juce::String(p.z, 1) + stringCloseBracket;
}

void SpatialisationPlaneComponent::drawSpeakers(juce::Graphics& g)
{
    if (!showSpeakers)
        return;
    int const w = iconWidth(speakersProportion), h = iconHeight(speakersProportion);
    for (unsigned int i = 0; i < numSpeakers; ++i) {
        auto const& s = speakers[i];
        if (!s.visible)
            continue;
        float const sx = s.screenPosition.x, sy = s.screenPosition.y;
        g.setColour(juce::Colours::white);
        if (speakerIcon)
            speakerIcon->drawWithin(g, juce::Rectangle<float>(static_cast<float>(static_cast<int>(sx - w / 2.0f)),
                                                              static_cast<float>(static_cast<int>(sy - h / 2.0f)),
                                                              static_cast<float>(w), static_cast<float>(h)),
                                    juce::RectanglePlacement::centred, 1.0f);
        // The frame and text of the selected speaker are part of the cached layers, so a change of
        // selection has to mark them stale; pressAt does this. In circle mode the azimuth is
        // shown, otherwise the three coordinates.
        if (static_cast<int>(i) == selectedSpeaker) {
            g.setColour(juce::Colours::red);
            g.drawRoundedRectangle(sx - w / 2.0f, sy - h / 2.0f, static_cast<float>(w), static_cast<float>(h), 2.0f, 2.0f);
            juce::String const text = constrainsToCircle ? juce::String(azimuthDegrees(s.position)) : coordinatesText(s.position);
            g.setColour(juce::Colours::white);
            g.setFont(juce::Font(10.0f, juce::Font::plain));
            g.drawText(text, static_cast<int>(sx) - 50, static_cast<int>(static_cast<float>(h / 2) + sy) - 10, 100, 20,
                       juce::Justification::centred, false);
        }
        if (showSpeakerLabel) {
            g.setColour(juce::Colours::white);
            g.setFont(juce::Font(juce::jlimit(12.0f, 20.0f, h / 2.0f), juce::Font::bold));
            g.drawText(s.name, static_cast<int>(sx - 3 * w), static_cast<int>(sy - 3 * h), 6 * w, 6 * h,
                       juce::Justification::centred, false);
            g.setFont(juce::Font(12.0f, juce::Font::plain));
        }
    }
}

void SpatialisationPlaneComponent::drawSources(juce::Graphics& g)
{
    g.setColour(juce::Colours::black);
    int const w = iconWidth(sourceProportion), h = iconHeight(sourceProportion);
    for (unsigned int i = 0; i < numSources; ++i) {
        auto const& s = sources[i];
        if (!s.visible)
            continue;
        float const sx = s.screenPosition.x, sy = s.screenPosition.y;
        if (s.icon != nullptr)
            s.icon->drawWithin(g, juce::Rectangle<float>(static_cast<float>(static_cast<int>(sx - 0.5f * w)),
                                                         static_cast<float>(static_cast<int>(sy - 0.5f * h)),
                                                         static_cast<float>(w), static_cast<float>(h)),
                               juce::RectanglePlacement::centred, 1.0f);
        if (static_cast<int>(i) == selectedSource) {
            g.setColour(juce::Colours::white);
            g.drawEllipse(sx - 0.5f * w, sy - 0.5f * h, static_cast<float>(w), static_cast<float>(h), 2.0f);
            juce::String text;
            // In circle mode one angle describes the source: the azimuth in the top view and the
            // elevation in the front view. The elevation of (0.8, 0, 0.6) is asin(0.6), shown as
            // 36. At the origin the distance is 0 and the division is avoided by showing 0.
            if (constrainsToCircle) {
                if (xyPlane) {
                    text = juce::String(azimuthDegrees(s.position));
                } else {
                    float const d = s.position.radius();
                    text = juce::String(d > 0.0f ? static_cast<int>(std::asin(s.position.z / d) * r2d) : 0);
                }
            } else {
                text = coordinatesText(s.position);
            }
            g.setColour(juce::Colours::black);
            g.setFont(juce::Font(10.0f, juce::Font::plain));
            g.drawText(text, static_cast<int>(sx) - 50, h / 2 + static_cast<int>(sy), 100, 20,
                       juce::Justification::centred, false);
        }
        if (showSourceLabel) {
            g.setColour(juce::Colours::black);
            g.setFont(juce::Font(juce::jlimit(12.0f, 20.0f, h / 2.0f), juce::Font::plain));
            g.drawText(s.name, static_cast<int>(sx - 3 * w), static_cast<int>(sy - 3 * h), 6 * w, 6 * h,
                       juce::Justification::centred, false);
            g.setFont(juce::Font(12.0f, juce::Font::plain));
        }
        g.setColour(juce::Colours::black);
    }
}

void SpatialisationPlaneComponent::drawAperture(juce::Graphics& g)
{
    if (!showAperture || !xyPlane)
        return;
    int r = static_cast<int>(proportionOfWidth(apertureProportion) * zoom);
    // The wedge radius is kept between 10 and 1000 pixels, the same limits as for the icons, so
    // that the two scale together.
    r = r > 9 ? std::min(r, 1000) : 10;
    g.setColour(apertureColour);
    for (unsigned int i = 0; i < numSources; ++i) {
        auto const& s = sources[i];
        if (!s.visible || s.orientationMode == SP::Frozen)
            continue;
        float const theta = std::atan2(s.position.y, s.position.x);
        // Direction of the wedge in the sense used by addCentredArc, measured clockwise from
        // straight up. The relative yaw is read directly in the translation mode; otherwise it is
        // worked out from the absolute yaw with the formula of updateSourceYawAndLookAt.
        float const rho = s.orientationMode == SP::Translation ? s.relativeYaw : s.yaw - theta - halfPi;
        juce::Path p;
        p.startNewSubPath(s.screenPosition.x, s.screenPosition.y);
        // The arc runs from +aperture to -aperture about the direction, so the wedge opens by
        // twice the stored angle. Starting the path at the source and closing it makes a filled
        // sector instead of a bare arc.
        p.addCentredArc(s.screenPosition.x, s.screenPosition.y, static_cast<float>(r), static_cast<float>(r), rho,
                        s.aperture, -s.aperture, false);
        p.closeSubPath();
        g.fillPath(p);
        g.strokePath(p, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

void SpatialisationPlaneComponent::drawSourceRadius(juce::Graphics& g)
{
    // Shown for the selected source alone. The index is tested again because the selection is kept
    // apart from the records and must not be used to read past them.
    if (!showSourceRadius || selectedSource < 0 || selectedSource >= static_cast<int>(numSources))
        return;
    float const r = sources[static_cast<size_t>(selectedSource)].radius;
    // The circle is drawn around the listener and not around the source: it shows the distance
    // from the listener that the radius stands for.
    float const rx = r * pixelsPerMetreX(), ry = r * pixelsPerMetreY();
    g.setColour(juce::Colour(0x9E4444FF));
    g.fillEllipse(listenerScreenPosition.x - rx, listenerScreenPosition.y - ry, 2 * rx, 2 * ry);
}

void SpatialisationPlaneComponent::drawSpeakersProjectionsOnSphere(juce::Graphics& g)
{
    if (!showSpeakersProjectionOnSphere)
        return;
    // Computed when needed, after the speakers have moved or the display has been switched on. The
    // loop below is also bounded by the size of the result, so a shorter list is not read past its
    // end.
    if (speakersProjectionsDirty)
        updateSpeakersProjectionsOnSphere();
    int const w = iconWidth(speakersProportion), h = iconHeight(speakersProportion);
    for (unsigned int i = 0; i < numSpeakers && i < speakersProjections.size(); ++i) {
        if (!speakers[i].visible)
            continue;
        CartesianVector sp;
        worldToScreen(sp, speakersProjections[i]);
        g.setColour(juce::Colours::white);
        if (speakerGreyIcon)
            speakerGreyIcon->drawWithin(g, juce::Rectangle<float>(static_cast<float>(static_cast<int>(sp.x - 0.5f * w)),
                                                                  static_cast<float>(static_cast<int>(sp.y - 0.5f * h)),
                                                                  static_cast<float>(w), static_cast<float>(h)),
                                        juce::RectanglePlacement::centred, 1.0f);
        if (showSpeakerLabel) {
            g.setFont(juce::Font(juce::jlimit(12.0f, 20.0f, 0.5f * h), juce::Font::bold));
            g.drawText(speakers[i].name, static_cast<int>(sp.x - 3 * w), static_cast<int>(sp.y - 3 * h), 6 * w, 6 * h,
                       juce::Justification::centred, false);
            g.setFont(juce::Font(12.0f, juce::Font::plain));
        }
    }
}

// ---------------------------------------------------------------------------
// Mouse and keyboard

void SpatialisationPlaneComponent::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    // The menu takes precedence over selecting, so a Ctrl-click with the left button opens it and
    // leaves the selection as it was.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown() || e.mods.isPopupMenu()) {
        showOptionsMenu();
        return;
    }
    if (e.mods.isLeftButtonDown())
        pressAt(e.position.x, e.position.y, e.mods);
}

void SpatialisationPlaneComponent::pressAt(float px, float py, juce::ModifierKeys)
{
    // Picks the item nearest to the pointer. Speakers, sources and the listener are tried in turn
    // and best is carried from one group to the next, so a later item wins when it is strictly
    // nearer; at equal distance the earlier one stays. Groups that are not editable are passed
    // over.
    float best = 100000.0f;
    int const previousSpeaker = selectedSpeaker;
    selectedSpeaker = -1;
    auto distance = [px, py](const CartesianVector& s) { return std::hypot(s.x - px, s.y - py); };
    if (speakersEditable) {
        // The full icon width serves as the catching radius, so an icon 20 pixels wide reacts to a
        // press up to 20 pixels from its centre, somewhat outside the drawing.
        float const L = static_cast<float>(iconWidth(speakersProportion));
        for (unsigned int i = 0; i < numSpeakers; ++i) {
            worldToScreen(speakers[i].screenPosition, speakers[i].position);
            if (areasMonitoring)
                updateSpeakerAreasMonitoring(i);
            speakersTriangulationDirty = true;
            float const d = distance(speakers[i].screenPosition);
            if (d < best && d < L) {
                selectedSpeaker = static_cast<int>(i);
                selectedSource = -1;
                listenerPicked = false;
                best = d;
            }
        }
    }
    selectedSource = -1;
    if (sourcesEditable) {
        float const L = static_cast<float>(iconWidth(sourceProportion));
        for (unsigned int i = 0; i < numSources; ++i) {
            worldToScreen(sources[i].screenPosition, sources[i].position);
            if (areasMonitoring)
                updateSourceAreasMonitoring(i);
            float const d = distance(sources[i].screenPosition);
            // A hidden source cannot be picked. Taking a source gives up a speaker found just
            // before, so one press does not leave both selected.
            if (d < best && d < L && sources[i].visible) {
                selectedSource = static_cast<int>(i);
                selectedSpeaker = -1;
                listenerPicked = false;
                best = d;
            }
        }
    }
    if (listenerEditable) {
        float const d = distance(listenerScreenPosition);
        float const L = static_cast<float>(iconWidth(listenerProportion));
        if (d < best && d < L) {
            selectedSource = -1;
            selectedSpeaker = -1;
            listenerPicked = true;
        }
    }
    // The selection frame of a speaker lies in the cached layers, while that of a source is drawn
    // live; the rebuild is therefore needed for speakers alone.
    if (selectedSpeaker != previousSpeaker)
        dirty();
    triggerAsyncUpdate();
    // The press is remembered in world coordinates as the starting angle for turning in circle
    // mode. The axis not shown is set to 0 so that it cannot enter that angle.
    mouseDownPosition = (xyPlane || xzPlane) ? pointerWorld(px, py) : CartesianVector();
    if (xyPlane)
        mouseDownPosition.z = 0.0f;
    else if (xzPlane)
        mouseDownPosition.y = 0.0f;
    setMouseCursor(juce::MouseCursor::UpDownLeftRightResizeCursor);
    repaint();
}

void SpatialisationPlaneComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || !e.mods.isLeftButtonDown())
        return;
    dragTo(e.position.x, e.position.y, e.mods);
}

namespace {
// The view-plane pair of a position: (x, y) top, (x, z) front.
float& planeV(CartesianVector& p, bool xy) { return xy ? p.y : p.z; }
float planeV(const CartesianVector& p, bool xy) { return xy ? p.y : p.z; }

// Rotates the visible pair of coordinates by phi radians, from x towards the vertical axis: (1, 0)
// turned by a quarter becomes (0, 1). The distance from the centre and the hidden coordinate are
// kept. A turn of 0 returns the position untouched, so the setters see no change and report
// nothing.
CartesianVector turnedInPlane(CartesianVector p, float phi, bool xy)
{
    if (phi == 0.0f)
        return p;
    float const a = p.x, b = planeV(p, xy);
    float const c = std::cos(phi), s = std::sin(phi);
    p.x = a * c - b * s;
    planeV(p, xy) = b * c + a * s;
    return p;
}
}  // namespace

void SpatialisationPlaneComponent::dragTo(float px, float py, juce::ModifierKeys mods)
{
    bool const anyView = xyPlane || xzPlane;
    CartesianVector const w = anyView ? pointerWorld(px, py) : CartesianVector();
    float const x = w.x;
    float const v = anyView ? planeV(w, xyPlane) : 0.0f;
    // Near the lowest zoom the margin outweighs the half size: the view maps every
    // metre onto one pixel, or mirrors the scene, and the pointer names no position
    // there (a drag would throw the source metres the other way), so nothing moves.
    if (!std::isfinite(x) || !std::isfinite(v) || !mapsScenePositively()) {
        repaint();
        return;
    }
    // A selection made before a count shrank must not be used.
    if (selectedSpeaker >= static_cast<int>(numSpeakers))
        selectedSpeaker = -1;
    if (selectedSource >= static_cast<int>(numSources))
        selectedSource = -1;

    // Free dragging puts the item under the pointer: the two visible coordinates are replaced and
    // the hidden one is kept, so a drag in the top view does not alter the height. A selected
    // speaker goes before a source, and a source before the listener. Shift or Alt keeps the
    // source from moving.
    if (!constrainsToCircle) {
        if (selectedSpeaker >= 0 && speakersEditable) {
            CartesianVector p = speakers[static_cast<size_t>(selectedSpeaker)].position;
            p.x = x;
            planeV(p, xyPlane) = v;
            SetSpeakerPosition(static_cast<unsigned int>(selectedSpeaker), p, true, false);
        } else if (selectedSource >= 0 && sourcesEditable && !mods.isShiftDown() && !mods.isAltDown()) {
            CartesianVector p = sources[static_cast<size_t>(selectedSource)].position;
            p.x = x;
            planeV(p, xyPlane) = v;
            SetSourcePosition(static_cast<unsigned int>(selectedSource), p, true, false);
        } else if (listenerEditable && listenerPicked) {
            CartesianVector p = listenerPosition;
            p.x = x;
            planeV(p, xyPlane) = v;
            SetListenerPosition(p, true, false);
        }
    } else {
        // Angle the pointer has swept since the last event, used to turn a whole group. Crossing
        // the half-turn line gives a jump, for example from 179 to -179 degrees a difference of
        // -358, which as a rotation equals the real +2.
        float pointerTurn =
            std::atan2(v, x) - std::atan2(planeV(mouseDownPosition, xyPlane), mouseDownPosition.x);
        if (!std::isfinite(pointerTurn))  // pressed where the pointer named no position
            pointerTurn = 0.0f;
        if (selectedSpeaker >= 0 && speakersEditable) {
            auto const& cur = speakers[static_cast<size_t>(selectedSpeaker)].position;
            // The selected item takes the angle of the pointer but keeps its own distance: with
            // the pointer at 30 degrees and the speaker at 10, phi is 20.
            float const phi = std::atan2(v, x) - std::atan2(planeV(cur, xyPlane), cur.x);
            CartesianVector p = turnedInPlane(cur, phi, xyPlane);
            SetSpeakerPosition(static_cast<unsigned int>(selectedSpeaker), p, true, false);
        } else if (selectedSpeaker < 0 && speakersEditable && !sourcesEditable) {
            // With nothing selected the whole ring turns. Speakers turn this way when sources are
            // not editable; otherwise the sources do. Each call reports the complete set, so
            // listeners see the ring turn one speaker after the other.
            for (unsigned int i = 0; i < numSpeakers; ++i) {
                CartesianVector p = turnedInPlane(speakers[i].position, pointerTurn, xyPlane);
                SetSpeakerPosition(i, p, true, false);
            }
        } else if (selectedSource >= 0 && sourcesEditable) {
            auto const& cur = sources[static_cast<size_t>(selectedSource)].position;
            float const phi = std::atan2(v, x) - std::atan2(planeV(cur, xyPlane), cur.x);
            CartesianVector p = turnedInPlane(cur, phi, xyPlane);
            SetSourcePosition(static_cast<unsigned int>(selectedSource), p, true, false);
        } else if (selectedSource < 0 && sourcesEditable) {
            for (unsigned int i = 0; i < numSources; ++i) {
                CartesianVector p = turnedInPlane(sources[i].position, pointerTurn, xyPlane);
                SetSourcePosition(i, p, true, false);
            }
        }
        // The reference moves along with the pointer, so pointerTurn is a step between two events.
        // Without this the full angle since the press would be added again at each event.
        mouseDownPosition = anyView ? w : CartesianVector();
        if (xyPlane)
            mouseDownPosition.z = 0.0f;
        else if (xzPlane)
            mouseDownPosition.y = 0.0f;
    }
    repaint();
}

void SpatialisationPlaneComponent::mouseUp(const juce::MouseEvent&)
{
    if (!isEnabled())
        return;
    release();
}

void SpatialisationPlaneComponent::release()
{
    // While the options menu is open the release belongs to the click that opened it and is
    // ignored.
    if (popupMenuShown)
        return;
    triggerAsyncUpdate();
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void SpatialisationPlaneComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& d)
{
    mouseWheelMove(e, d.deltaX, d.deltaY);
}

void SpatialisationPlaneComponent::mouseWheelMove(const juce::MouseEvent& e, float, float dy)
{
    if (!isEnabled())
        return;
    wheel(dy, e.mods);
}

void SpatialisationPlaneComponent::wheel(float dy, juce::ModifierKeys mods)
{
    // A NaN step would pass through the sums below into the angles and the zoom.
    if (std::isnan(dy))
        return;
    if (selectedSource >= static_cast<int>(numSources))
        selectedSource = -1;
    // Command alone changes the aperture and Alt alone the yaw of the selected source, provided
    // sources are editable and the aperture is shown. Otherwise Alt turns a picked, editable
    // listener. What remains goes to the zoom, unless Shift is held. Command and Alt together
    // match neither angle and therefore zoom.
    bool const command = mods.isCommandDown(), alt = mods.isAltDown();
    if (selectedSource >= 0 && sourcesEditable && showAperture) {
        auto const& s = sources[static_cast<size_t>(selectedSource)];
        if (command && !alt) {
            // One unit of wheel movement is worth 20 degrees, so a step of 0.1 changes the
            // aperture by 2. The yaw steps below use the same factor.
            float const aperture = juce::jlimit(VornDefaultParameters::MinApertureDegrees,
                                                VornDefaultParameters::MaxApertureDegrees, dy * 20.0f + s.aperture * r2d);
            SetSourceAperture(static_cast<unsigned int>(selectedSource), aperture, true, false);
            return;
        }
        if (alt && !command) {
            SetSourceYaw(static_cast<unsigned int>(selectedSource), dy * 20.0f + s.yaw * r2d, true, false);
            return;
        }
    }
    if (listenerPicked && listenerEditable && alt && !command) {
        if (listenerCanMove) {
            // The offset of 180 before wrapping, taken off afterwards, keeps the result between
            // -180 and 180: from 170 a step of one unit gives 370, wrapped to 10, and so a yaw of
            // -170.
            float const c = wrap360(listenerYaw * r2d + 180.0f + dy * 20.0f);
            float const yaw = (c - 180.0f) * d2r;
            if (yaw != listenerYaw) {
                listenerYaw = yaw;
                float const reported = c - 180.0f;
                notify([&](SpatialisationPlaneListener& l) { l.listenerYawChanged(this, reported); });
                repaint();
            }
        }
        return;
    }
    if (mods.isShiftDown())
        return;
    // The step is a factor and not an amount, so it feels the same at each zoom, and equal steps
    // up and down cancel as long as no limit is reached: one unit multiplies by 2 to the power
    // 0.15, about 1.11.
    SetZoom(zoom * std::pow(2.0f, dy * 0.15f));
}

bool SpatialisationPlaneComponent::keyPressed(const juce::KeyPress& key)
{
    // Both modifiers are accepted, as the close shortcut uses Ctrl on some platforms and Command
    // on others. The component does not close itself, and it returns false so that the key is
    // still offered to others.
    if (key == juce::KeyPress('w', juce::ModifierKeys::ctrlModifier, 0) ||
        key == juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0))
        notify([this](SpatialisationPlaneListener& l) { l.SpatialisationPlaneWClose(this); });
    return false;
}

void SpatialisationPlaneComponent::handleAsyncUpdate()
{
    // This runs both as the asynchronous callback and directly from speakersMoved. Cancelling a
    // queued message in the second case avoids a needless call later.
    cancelPendingUpdate();
    if (!speakerPositionsPending)
        return;
    // The positions are spread over the speaker records, so they are gathered into one array for
    // the callback. It lives as long as this call; a listener that wants to keep the values must
    // copy them.
    std::vector<CartesianVector> positions(numSpeakers);
    for (unsigned int i = 0; i < numSpeakers; ++i)
        positions[i] = speakers[i].position;
    notify([&](SpatialisationPlaneListener& l) { l.speakerPositionsChanged(this, positions.data()); });
    speakerPositionsPending = false;
}

void SpatialisationPlaneComponent::showOptionsMenu()
{
    // Without a screen the menu window has nowhere to place itself.
    if (!VornGui::DisplayAvailable()) {
        VornGui::PostUserMessage("no display: the options menu cannot open");
        return;
    }
    // A second menu is not opened while one is showing. The same flag makes release() ignore the
    // mouse until the choice has been made.
    if (popupMenuShown)
        return;
    popupMenuShown = true;
    auto tr = [](const char* t) { return juce::translate(t); };
    juce::PopupMenu m;
    // The numbers are the identifiers handled in applyOptionsMenuItem and must agree with it;
    // their order in the menu has no meaning. The last argument sets the tick from the current
    // state.
    m.addItem(1, tr("speakers editable"), true, speakersEditable);
    m.addItem(2, tr("sources editable"), true, sourcesEditable);
    m.addItem(3, tr("listener editable"), true, listenerEditable);
    m.addSeparator();
    m.addItem(4, tr("show speakers"), true, showSpeakers);
    m.addItem(14, tr("show listener"), true, showListener);
    m.addItem(5, tr("show speaker label"), true, showSpeakerLabel);
    m.addItem(6, tr("show source label"), true, showSourceLabel);
    m.addItem(11, tr("show source aperture"), true, showAperture);
    m.addItem(13, tr("show source radius"), true, showSourceRadius);
    m.addItem(12, tr("show background image"), true, showBackgroundImage);
    m.addItem(18, tr("show angular divisions"), true, showAngularDivisions);
    m.addSeparator();
    m.addItem(7, tr("constrains to circular"), true, constrainsToCircle);
    m.addSeparator();
    m.addItem(8, tr("Top View (xy)"), true, xyPlane);
    m.addItem(9, tr("Front View (xz)"), true, xzPlane);
    m.addSeparator();
    // Asynchronous: the host's main thread keeps pumping while the menu is open.
    juce::Component::SafePointer<SpatialisationPlaneComponent> self(this);
    // The callback runs after this method has returned, by which time the component may have been
    // deleted; the SafePointer is null in that case.
    m.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMousePosition(), [self](int chosen) {
        if (self == nullptr)
            return;
        // Cleared also when the menu is dismissed without a choice, which arrives as 0; otherwise
        // the menu could not be opened again.
        self->popupMenuShown = false;
        if (chosen != 0)
            self->applyOptionsMenuItem(chosen);
    });
}

// Toggles the option behind a menu item and returns false for an unknown number. Items drawn in
// the cached layers call dirty() as well as repaint(), in the same way as the matching setters;
// the editing switches change nothing visible and just notify.
bool SpatialisationPlaneComponent::applyOptionsMenuItem(int id)
{
    switch (id) {
        case 1: speakersEditable = !speakersEditable; notifyOptions(); return true;
        case 2: sourcesEditable = !sourcesEditable; notifyOptions(); return true;
        case 3: listenerEditable = listenerCanMove ? !listenerEditable : false; notifyOptions(); return true;
        case 4:
            // With headphones shown the speakers stay hidden; the item is then handled, and
            // reported as such, without an effect.
            if (!showHeadphones) {
                dirty();
                showSpeakers = !showSpeakers;
                notifyOptions();
                repaint();
            }
            return true;
        case 14: showListener = !showListener; notifyOptions(); repaint(); return true;
        case 5: dirty(); showSpeakerLabel = !showSpeakerLabel; notifyOptions(); repaint(); return true;
        case 6: showSourceLabel = !showSourceLabel; notifyOptions(); repaint(); return true;
        case 11: showAperture = !showAperture; notifyOptions(); repaint(); return true;
        case 13: showSourceRadius = !showSourceRadius; notifyOptions(); repaint(); return true;
        case 12: dirty(); showBackgroundImage = !showBackgroundImage; notifyOptions(); repaint(); return true;
        case 18: dirty(); showAngularDivisions = !showAngularDivisions; notifyOptions(); repaint(); return true;
        case 7: constrainsToCircle = !constrainsToCircle; notifyOptions(); return true;
        // Both view items flip the view, since the planes are each other's opposite. Choosing the
        // one already ticked therefore switches to the other view instead of doing nothing.
        case 8: SetXYPlane(!xyPlane); return true;
        case 9: SetXZPlane(!xzPlane); return true;
        default: return false;
    }
}
