// Scene view mapping, mouse and keyboard editing, and rendered snapshots.
#include "SceneViewTestSupport.h"
#include "VornDisplay.h"

#include <cmath>

using Vorn::CartesianVector;

namespace {

// Builds a self-contained event: the press position and time equal the current ones, with one
// click and no drag flag. JUCE's own drag distance is therefore zero, so a drag test depends on
// what the view remembered from its last press.
juce::MouseEvent mouseEvent(juce::Component& c, float x, float y, juce::ModifierKeys mods)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto const now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, {x, y}, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, 1, false);
}

const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);

// Puts the view's own forward mapping into value form, so most tests can aim at a scene point
// without hard-coding pixels. The reference test below checks that mapping against fixed numbers.
CartesianVector screenOf(const SpatialisationPlaneComponent& p, CartesianVector w)
{
    CartesianVector s;
    p.worldToScreen(s, w);
    return s;
}

}  // namespace

TEST(SceneMapping, ReferenceViewAndInverse)
{
    Plane p(0, 0, 400);  // 400 x 400, zoom 1, global proportion 0.1: m = 40, k = 21
    // The centre is pixel 200 and one metre is 200 - 21 = 179 pixels, so x = 1 lands on 379.
    // Screen y grows downwards, so y = 1 lands on 200 - 179 = 21.
    auto const a = screenOf(p, {1, 0, 0});
    auto const b = screenOf(p, {0, 1, 0});
    EXPECT_FLOAT_EQ(a.x, 379.0f);
    EXPECT_FLOAT_EQ(a.y, 200.0f);
    EXPECT_FLOAT_EQ(b.y, 21.0f);
    // The 7 is a marker: a pointer gives two coordinates, and the inverse must leave the third as
    // the caller set it. Dragging relies on this to keep a source's height.
    CartesianVector w(0, 0, 7);
    p.screenToWorld(CartesianVector(379, 21, 0), w);
    EXPECT_FLOAT_EQ(w.x, 1.0f);
    EXPECT_FLOAT_EQ(w.y, 1.0f);
    EXPECT_FLOAT_EQ(w.z, 7.0f);

    // In the front view z takes over the vertical axis. The depth of 5 must not shift the pixel,
    // and on the way back the 3 in y must survive.
    p.SetXZPlane(true);
    auto const f = screenOf(p, {0, 5, 1});
    EXPECT_FLOAT_EQ(f.y, 21.0f);
    CartesianVector v(0, 3, 0);
    p.screenToWorld(CartesianVector(200, 21, 0), v);
    EXPECT_FLOAT_EQ(v.y, 3.0f);
    EXPECT_FLOAT_EQ(v.z, 1.0f);

    // Integer scale of the grid and discs, and the icon size rule.
    EXPECT_EQ(p.pixelsPerMetreX(), 179);
    // 0.07 x 400 gives 28 pixels. 0.001 x 400 would give 0.4, so the expected 10 shows the lower
    // bound that keeps an icon visible.
    EXPECT_EQ(p.iconWidth(0.07f), 28);
    EXPECT_EQ(p.iconWidth(0.001f), 10);

    // Round trip at another size and zoom.
    p.SetXYPlane(true);
    // The sides differ here, so a mapping that mixed up width and height would fail the round
    // trip. The top view is restored first because y is compared, and the front view does not map
    // it.
    p.setSize(300, 200);
    p.SetZoom(2.5f);
    CartesianVector in(0.37f, -0.81f, 0.0f), out;
    p.screenToWorld(screenOf(p, in), out);
    EXPECT_NEAR(out.x, in.x, 1e-5f);
    EXPECT_NEAR(out.y, in.y, 1e-5f);
}

TEST(SceneLabels, AzimuthAndCoordinateTexts)
{
    // Zero degrees points along +y and the angle grows towards +x. Straight behind must read -180,
    // not 180, and the last case shows that height plays no part.
    struct Case { CartesianVector p; int azimuth; } const cases[] = {
        {{1, 0, 0}, 90}, {{0, -1, 0}, -180}, {{0, 1, 0}, 0}, {{-1, 0, 0}, -90}, {{0, 1, 1}, 0}};
    for (auto const& c : cases)
        EXPECT_EQ(Plane::azimuthDegrees(c.p), c.azimuth) << c.p.x << "," << c.p.y;
    // One decimal, rounded rather than cut: 1.04 becomes 1.0 and 0.26 becomes 0.3.
    EXPECT_EQ(Plane::coordinatesText({1.04f, -2.0f, 0.26f}), "(1.0,-2.0,0.3)");

    // The legend's span is 0.2 W; at 200 x 0.105 - 21 = 0 pixels a metre it read "-nan m".
    Plane p{1, 1, 400};
    // At zoom 1 the span is 0.2 x 400 = 80 pixels, and 80 / 179 gives 0.45 m. At zoom 100 a metre
    // takes 19979 pixels, so the span rounds to 0.00 m. With no scale at all the text must be
    // empty.
    struct Zoom { float zoom; const char* text; } const zooms[] = {{1.0f, "0.45 m"}, {0.105f, ""}, {100.0f, "0.00 m"}};
    for (auto const& z : zooms) {
        p.SetZoom(z.zoom);
        EXPECT_EQ(p.legendText(), z.text) << z.zoom;
    }
}

// --- mouse editing

class SceneMouse : public ::testing::Test {
protected:
    // Two sources and two speakers at a side of 400, so the reference scale of 179 pixels a metre
    // holds in each test until it changes the zoom.
    Plane plane{2, 2, 400};
    Recorder rec;
    void SetUp() override
    {
        plane.addListener(&rec);
        // The sources lie 0.1 m apart, about 18 pixels, which is close enough for a press between
        // them to have two candidates. The speakers sit away from both, on the x axis.
        CartesianVector a(0, 1, 0), b(0.1f, 1, 0), s0(1, 0, 0), s1(-1, 0, 0);
        plane.SetSourcePosition(0, a, false, false);
        plane.SetSourcePosition(1, b, false, false);
        plane.SetSpeakerPosition(0, s0, false, false);
        plane.SetSpeakerPosition(1, s1, false, false);
        // Drops whatever the placement reported, so the event counts in the tests start from zero.
        rec.clear();
    }
};

TEST_F(SceneMouse, PickPrioritiesAndDragThroughEvents)
{
    // Nearer source wins; at equal distance the lower index.
    auto const s0 = screenOf(plane, {0, 1, 0}), s1 = screenOf(plane, {0.1f, 1, 0});
    // The midpoint is about 9 pixels from either source, which makes the tie. The earlier press,
    // one pixel left of source 1, is about 17 pixels from source 0.
    float const mid = (s0.x + s1.x) / 2.0f;
    plane.mouseDown(mouseEvent(plane, s1.x - 1.0f, s1.y, left));
    EXPECT_EQ(plane.selectedSource, 1);
    plane.mouseDown(mouseEvent(plane, mid, s0.y, left));
    EXPECT_EQ(plane.selectedSource, 0);

    // Drag moves the selected source to the pointer, reported once per step.
    auto const target = screenOf(plane, {-0.5f, 0.5f, 0});
    plane.mouseDrag(mouseEvent(plane, target.x, target.y, left));
    CartesianVector p;
    plane.GetSourcePosition(0, p);
    EXPECT_NEAR(p.x, -0.5f, 1e-4f);
    EXPECT_NEAR(p.y, 0.5f, 1e-4f);
    // The count also covers the two presses before the drag: picking a source must not report a
    // position.
    EXPECT_EQ(rec.count("sourcePosition"), 1);

    // Shift-drag does not move a source.
    plane.mouseDrag(mouseEvent(plane, 100, 100, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier |
                                                                   juce::ModifierKeys::shiftModifier)));
    // Had the drag been obeyed, pixel 100 would have put x at -100 / 179, about -0.56, well
    // outside the tolerance around -0.5.
    plane.GetSourcePosition(0, p);
    EXPECT_NEAR(p.x, -0.5f, 1e-4f);
    plane.mouseUp(mouseEvent(plane, 100, 100, juce::ModifierKeys()));
    EXPECT_EQ(plane.selectedSource, 0);  // the selection survives the release

    // A disabled view ignores the mouse.
    plane.setEnabled(false);
    // The point is empty space, where an enabled view would clear the selection. Source 0 staying
    // selected is what shows that the press was dropped.
    plane.mouseDown(mouseEvent(plane, 5, 5, left));
    EXPECT_EQ(plane.selectedSource, 0);
}

TEST_F(SceneMouse, SpeakerBeatsSourceAtTheSamePointAndHiddenSpeakersArePickable)
{
    CartesianVector s(1, 0, 0);
    // Puts source 0 exactly on speaker 0, so distance cannot decide the pick and only the priority
    // of editable speakers can.
    plane.SetSourcePosition(0, s, false, false);
    plane.SetSpeakersEditable(true);
    plane.SetSpeakerVisible(0, false);
    auto const at = screenOf(plane, s);
    // Cleared by hand so that the flag, when read after the press, can only have been raised by
    // the press itself.
    plane.backgroundDirty = false;
    plane.pressAt(at.x, at.y, left);
    EXPECT_EQ(plane.selectedSpeaker, 0);
    EXPECT_EQ(plane.selectedSource, -1);
    EXPECT_TRUE(plane.backgroundDirty);  // its frame lives in the cached layer

    // A second listener, added after the press, must hear the same drag as the first, once each.
    Recorder second;
    plane.addListener(&second);
    plane.dragTo(at.x, at.y - 40.0f, left);
    EXPECT_EQ(rec.count("speakerPositions"), 1);
    EXPECT_EQ(second.count("speakerPositions"), 1);

    // Empty space deselects both.
    plane.pressAt(3, 397, left);
    EXPECT_EQ(plane.selectedSpeaker, -1);
    EXPECT_EQ(plane.selectedSource, -1);
}

TEST_F(SceneMouse, CircleConstraintTurnsAboutTheOrigin)
{
    // The source lies at radius 2, pixel 558, outside the 400-pixel view. pressAt takes
    // coordinates directly, so it can still be picked there.
    CartesianVector s(2, 0, 0.5f);
    plane.SetSourcePosition(0, s, false, false);
    plane.ConstrainsToCircle(true);
    auto const at = screenOf(plane, s);
    plane.pressAt(at.x, at.y, left);
    ASSERT_EQ(plane.selectedSource, 0);
    // Only the pointer's direction counts. It ends 0.3 m from the origin, straight up, yet the
    // source must land at its own radius of 2 with its height of 0.5 unchanged.
    auto const up = screenOf(plane, {0, 0.3f, 0});
    plane.dragTo(up.x, up.y, left);
    CartesianVector p;
    plane.GetSourcePosition(0, p);
    EXPECT_NEAR(p.x, 0.0f, 1e-4f);
    EXPECT_NEAR(p.y, 2.0f, 1e-4f);
    EXPECT_EQ(p.z, 0.5f);

    // Nothing selected: a quarter turn of the pointer turns every source.
    CartesianVector a(1, 0, 0), b(0, 1, 0);
    plane.SetSourcePosition(0, a, false, false);
    plane.SetSourcePosition(1, b, false, false);
    // The pointer goes from -45 to +45 degrees, a turn of +90. That carries (1, 0) to (0, 1) and
    // (0, 1) to (-1, 0). The press must miss both sources, or only one of them would turn.
    auto const start = screenOf(plane, {0.5f, -0.5f, 0});
    plane.pressAt(start.x, start.y, left);
    ASSERT_EQ(plane.selectedSource, -1);
    auto const end = screenOf(plane, {0.5f, 0.5f, 0});
    plane.dragTo(end.x, end.y, left);
    plane.GetSourcePosition(0, p);
    EXPECT_NEAR(p.x, 0.0f, 1e-4f);
    EXPECT_NEAR(p.y, 1.0f, 1e-4f);
    plane.GetSourcePosition(1, p);
    EXPECT_NEAR(p.x, -1.0f, 1e-4f);
    EXPECT_NEAR(p.y, 0.0f, 1e-4f);
}

TEST_F(SceneMouse, WheelEditsApertureYawListenerAndZoom)
{
    auto const at = screenOf(plane, {0, 1, 0});
    plane.pressAt(at.x, at.y, left);
    ASSERT_EQ(plane.selectedSource, 0);
    juce::ModifierKeys const cmd(juce::ModifierKeys::commandModifier), alt(juce::ModifierKeys::altModifier);
    // The wheel acts on the selected source, and the modifier chooses the property. The turns of
    // 10 and -20 overshoot on purpose, so 180 and 10 are the limits of the aperture.
    plane.wheel(1.0f, cmd);
    EXPECT_FLOAT_EQ(rec.last("aperture")->a, 100.0f);
    plane.wheel(10.0f, cmd);
    EXPECT_FLOAT_EQ(rec.last("aperture")->a, 180.0f);
    plane.wheel(-20.0f, cmd);
    EXPECT_FLOAT_EQ(rec.last("aperture")->a, 10.0f);
    plane.wheel(1.0f, alt);
    EXPECT_NEAR(rec.last("yaw")->a, 20.0f, 1e-4f);

    // Listener yaw wraps from 170 to -170.
    plane.SetListenerEditable(true);
    plane.SetListenerYaw(170, false, false);
    // The listener stands at the origin, which is pixel 200, 200. It has to be made editable
    // before the press, and picking it redirects the alt-wheel from the source to the listener.
    plane.pressAt(200, 200, left);
    ASSERT_TRUE(plane.listenerPicked);
    // One wheel unit is 20 degrees, so 170 + 20 = 190, reported as 190 - 360 = -170.
    plane.wheel(1.0f, alt);
    EXPECT_NEAR(rec.last("listenerYaw")->a, -170.0f, 1e-3f);

    // Shift with nothing to edit leaves the zoom; the plain wheel scales it.
    plane.pressAt(3, 3, left);
    // With the sources deselected by the press and the listener flag dropped, shift has no target.
    // It must then do nothing instead of falling through to the zoom.
    plane.listenerPicked = false;
    plane.wheel(1.0f, juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    EXPECT_FLOAT_EQ(plane.zoom, 1.0f);
    plane.wheel(1.0f, juce::ModifierKeys());
    // Zoom is exponential: each wheel unit multiplies it by 2 to the power 0.15, about 1.11, so
    // equal turns up and down cancel.
    EXPECT_NEAR(plane.zoom, std::pow(2.0f, 0.15f), 1e-6f);
}

TEST_F(SceneMouse, StaleSelectionIsNeverUsed)
{
    auto const at = screenOf(plane, {0.1f, 1, 0});
    plane.pressAt(at.x, at.y, left);
    ASSERT_EQ(plane.selectedSource, 1);
    // Shrinks the scene under a live selection: index 1 is now past the end. The drag and the
    // wheel must each check the index against the current count before using it.
    plane.SetNumSources(1, false);
    plane.dragTo(100, 100, left);
    plane.wheel(1.0f, juce::ModifierKeys(juce::ModifierKeys::commandModifier));
    EXPECT_EQ(rec.count("sourcePosition") + rec.count("aperture"), 0);
}

TEST_F(SceneMouse, AZoomWithoutInverseMovesNothingAndSendsNoNaN)
{
    // 200 x 0.105 - 21 = 0: every metre lands on the centre pixel.
    plane.SetZoom(0.105f);
    CartesianVector probe;
    plane.screenToWorld(CartesianVector(250, 150, 0), probe);
    // Confirms the precondition: the inverse divides 50 pixels by a scale of zero. Without this
    // check the rest could pass at a zoom that was perfectly usable.
    ASSERT_FALSE(std::isfinite(probe.x));
    CartesianVector before;
    plane.GetSourcePosition(0, before);
    // Both sources collapse onto the centre pixel, so the tie rule picks the lower index.
    plane.pressAt(200, 200, left);
    ASSERT_EQ(plane.selectedSource, 0);
    plane.dragTo(250, 150, left);
    // The same drag again under the circle constraint, which works from the pointer's angle
    // instead of its position and so needs its own guard.
    plane.ConstrainsToCircle(true);
    plane.dragTo(250, 150, left);
    CartesianVector p;
    plane.GetSourcePosition(0, p);
    EXPECT_EQ(p.x, before.x);
    EXPECT_EQ(p.y, before.y);
    EXPECT_EQ(rec.count("sourcePosition"), 0);

    // A press made there, then a zoom back and a turning drag on empty space.
    plane.pressAt(390, 390, left);
    ASSERT_EQ(plane.selectedSource, -1);
    plane.SetZoom(1.0f);
    plane.dragTo(300, 120, left);
    // A turn on empty space moves every source, so one bad angle would spread to both. The events
    // are checked as well, since listeners receive the values separately.
    for (unsigned int i = 0; i < 2; ++i) {
        plane.GetSourcePosition(i, p);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
    }
    for (auto const& e : rec.events)
        EXPECT_TRUE(std::isfinite(e.a) && std::isfinite(e.b) && std::isfinite(e.c)) << e.what;
}

TEST_F(SceneMouse, AMirroredViewAtTheLowestZoomMovesNothing)
{
    // The wheel's floor, 0.1: 200 x 0.1 - 21 = -1 pixel a metre, the scene drawn
    // mirrored; a drag 20 pixels right threw the source 20 m to the left.
    for (int i = 0; i < 200; ++i)
        plane.wheel(-1.0f, juce::ModifierKeys());
    ASSERT_FLOAT_EQ(plane.zoom, 0.1f);
    for (bool circle : {false, true}) {
        plane.ConstrainsToCircle(circle);
        // The sources are only 0.1 pixel apart at this scale. Pressing at the exact mapped point
        // makes source 0 the nearer one.
        auto const at = screenOf(plane, {0, 1, 0});
        plane.pressAt(at.x, at.y, left);
        ASSERT_EQ(plane.selectedSource, 0) << circle;
        plane.dragTo(at.x + 20.0f, at.y - 10.0f, left);
        CartesianVector p;
        plane.GetSourcePosition(0, p);
        // Compared exactly, because the position must not be written at all. This also leaves the
        // second pass, with the circle on, the same starting point.
        EXPECT_EQ(p.x, 0.0f) << circle;
        EXPECT_EQ(p.y, 1.0f) << circle;
    }
    EXPECT_EQ(rec.count("sourcePosition"), 0);
}

TEST_F(SceneMouse, CloseShortcutsAndMenuItems)
{
    // JUCE treats command and ctrl as the same modifier except on macOS, where they are separate
    // keys. Both are listed so that either one closes the window on every platform.
    struct Case { juce::KeyPress key; bool closes; } const cases[] = {
        {juce::KeyPress('w', juce::ModifierKeys::ctrlModifier, 0), true},
        {juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0), true},
        {juce::KeyPress('w', 0, 0), false},
        {juce::KeyPress('w', juce::ModifierKeys::shiftModifier, 0), false},
    };
    for (auto const& c : cases) {
        rec.clear();
        // The close request goes out through the listener, while the key is still returned as
        // unhandled, so JUCE can offer it to other components.
        EXPECT_FALSE(plane.keyPressed(c.key));
        EXPECT_EQ(rec.count("close"), c.closes ? 1 : 0);
    }
    SpatialisationPlane::Options o;
    EXPECT_TRUE(plane.applyOptionsMenuItem(8));  // from the top view to the front view
    plane.GetOptions(o);
    EXPECT_FALSE(o.xyPlane);
    EXPECT_TRUE(plane.applyOptionsMenuItem(9));
    plane.GetOptions(o);
    EXPECT_TRUE(o.xyPlane);
    // The menu item must respect the lock: with a listener that cannot move, choosing it may not
    // leave the listener editable.
    plane.SetListenerCanMove(false);
    plane.applyOptionsMenuItem(3);
    EXPECT_FALSE(plane.listenerEditable);
    EXPECT_FALSE(plane.applyOptionsMenuItem(42));
}

namespace {
// The message sink below captures nothing, so it needs storage it can reach by name. The list
// outlives a single gesture, which is why it is cleared before each one.
std::vector<std::string>& userLines()
{
    static std::vector<std::string> lines;
    return lines;
}
}  // namespace

// The options menu needs a screen to place itself: without one every menu
// gesture is refused with one line, and the view goes on working.
TEST_F(SceneMouse, MenuGesturesWithoutADisplayAreRefusedWithALine)
{
    // The override and the sink are set outside the view object, so they are reset at the end of
    // the test to keep them from reaching later ones.
    VornGui::OverrideDisplayAvailable(0);
    VornGui::SetMessageSink([](const char* t) { userLines().push_back(t); });
    const juce::ModifierKeys gestures[] = {
        juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier),
        juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::shiftModifier),
    };
    for (auto const& mods : gestures) {
        userLines().clear();
        rec.clear();
        plane.mouseDown(mouseEvent(plane, 200, 200, mods));
        plane.mouseUp(mouseEvent(plane, 200, 200, mods));
        // Lets queued messages run, so a menu or a second line that arrives late would still be
        // caught.
        guitest::pumpMessages(10);
        ASSERT_EQ(userLines().size(), 1u);
        EXPECT_EQ(userLines()[0], "no display: the options menu cannot open");
        // JUCE returns true here if a menu was open to dismiss, so false shows that none appeared.
        EXPECT_EQ(juce::PopupMenu::dismissAllActiveMenus(), false);
        EXPECT_EQ(rec.count("options"), 0);
    }
    // A left press after a refused menu still picks and drags.
    auto const s0 = screenOf(plane, CartesianVector(0, 1, 0));
    plane.mouseDown(mouseEvent(plane, s0.x, s0.y, left));
    EXPECT_EQ(plane.selectedSource, 0);
    VornGui::SetMessageSink(nullptr);
    VornGui::OverrideDisplayAvailable(-1);
}

// --- snapshots

namespace {
// Green must lead both other channels by more than 40, which accepts the icon's shading: 160, 255,
// 160 passes, while a grey of any brightness fails.
bool isGreenish(juce::Colour c) { return c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 40; }
bool isBackdrop(juce::Colour c) { return c.getRed() == 0xB5 && c.getGreen() == 0xB5 && c.getBlue() == 0xB5; }
}  // namespace

TEST(SceneSnapshot, SourceDrawnWhereTheMappingPutsIt)
{
    Plane p(1, 0, 400);
    p.ShowSourceLabel(false);
    p.ShowListener(false);
    // Off both axes, so a sign error in either direction would put the icon elsewhere. It maps to
    // about pixel 110, 271, and its mirror image to 289, 271.
    CartesianVector s(-0.5f, -0.4f, 0);
    p.SetSourcePosition(0, s, false, false);
    auto const img = guitest::snapshot(p);
    auto const at = screenOf(p, s);
    EXPECT_TRUE(isGreenish(img.getPixelAt(static_cast<int>(at.x), static_cast<int>(at.y))));
    // The mirrored point holds no source.
    EXPECT_FALSE(isGreenish(img.getPixelAt(static_cast<int>(400 - at.x), static_cast<int>(at.y))));

    // Moving it redraws over the cached layer: the old place is empty again.
    CartesianVector t(0.6f, 0.6f, 0);
    p.SetSourcePosition(0, t, false, false);
    auto const img2 = guitest::snapshot(p);
    auto const at2 = screenOf(p, t);
    EXPECT_TRUE(isGreenish(img2.getPixelAt(static_cast<int>(at2.x), static_cast<int>(at2.y))));
    EXPECT_FALSE(isGreenish(img2.getPixelAt(static_cast<int>(at.x), static_cast<int>(at.y))));
}

TEST(SceneSnapshot, AreasAppearAtTheNextPaintOnlyInTheTopView)
{
    Plane p(0, 0, 400);
    p.ShowListener(false);
    // Grid and listener are off so that the sampled pixel can only hold the backdrop or the area,
    // which allows exact colour checks.
    p.SetGridMode(SpatialisationPlane::GridNone);
    p.SetNumAreas(1);
    std::vector<CartesianVector> sq{{0.3f, 0.3f, 0}, {0.8f, 0.3f, 0}, {0.8f, 0.8f, 0}, {0.3f, 0.8f, 0}};
    p.SetArea(0, sq);
    p.SetAreaColor(0, juce::Colour(0xFFFF0000));
    auto const centre = screenOf(p, {0.55f, 0.55f, 0});
    int const cx = static_cast<int>(centre.x), cy = static_cast<int>(centre.y);
    // The area already has its points and colour, yet nothing may show until areas are switched
    // on. This snapshot also draws the layers once, so the next one shows that the switch takes
    // effect on an existing picture.
    EXPECT_TRUE(isBackdrop(guitest::snapshot(p).getPixelAt(cx, cy)));
    p.ShowAreas(true);
    auto const c = guitest::snapshot(p).getPixelAt(cx, cy);
    EXPECT_EQ(c.getRed(), 0xFF);
    EXPECT_EQ(c.getGreen(), 0);
    p.SetXZPlane(true);
    EXPECT_TRUE(isBackdrop(guitest::snapshot(p).getPixelAt(cx, cy)));
}

TEST(SceneSnapshot, DisabledRepaintShowsOnlyBackdropAndBorder)
{
    Plane p(3, 4, 200);
    p.EnableRepaint(false);
    auto const img = guitest::snapshot(p);
    // Samples every seventh pixel from 1 to 197, leaving out the outermost ring where the border
    // is drawn.
    for (int y = 1; y < 199; y += 7)
        for (int x = 1; x < 199; x += 7)
            ASSERT_TRUE(isBackdrop(img.getPixelAt(x, y))) << x << "," << y;
    auto const border = img.getPixelAt(0, 100);
    EXPECT_EQ(border.getRed(), 0x49);
    p.EnableRepaint(true);
    auto const centre = guitest::snapshot(p).getPixelAt(100, 100);  // axes and origin marker
    EXPECT_FALSE(isBackdrop(centre));
}

TEST(SceneSnapshot, ResizeRebuildsTheCacheAndKeepsScenePositions)
{
    Plane p(1, 2, 400);
    p.ShowSourceLabel(false);
    p.ShowListener(false);
    // The picture is discarded: this paint is needed to fill the cache at 400 pixels, so that the
    // resize has something outdated to replace.
    guitest::snapshot(p);
    p.setSize(240, 240);
    auto const img = guitest::snapshot(p);
    EXPECT_EQ(img.getWidth(), 240);
    CartesianVector s;
    p.GetSourcePosition(0, s);
    // Mapped after the resize, so the pixel belongs to the new size while the scene position is
    // whatever the view kept.
    auto const at = screenOf(p, s);
    EXPECT_TRUE(isGreenish(img.getPixelAt(static_cast<int>(at.x), static_cast<int>(at.y))));
}

TEST(SceneSnapshot, EveryLayerDrawsWithoutFault)
{
    // Every option on at once, in both views, with degenerate geometry.
    Plane p(3, 3, 300);
    // Only the first of the two areas receives points, so the painter also meets one that was
    // never given an outline.
    p.SetNumAreas(2);
    std::vector<CartesianVector> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    p.SetArea(0, tri);
    p.SetAreaName(0, "a");
    p.ShowAreas(true);
    p.ShowShoeBox(true);
    p.ShowImageSources(true);
    p.ShowAngularDivisions(true);
    p.ShowSpeakersHull(true);
    p.ShowSpeakersRadius(true);
    p.ShowSpeakersProjectionOnSphere(true);
    p.ShowSpeakersTriangulation(true);
    p.ShowSourceRadius(true);
    p.SetSpeakersEditable(true);
    p.ConstrainsToCircle(true);
    p.SetListenerYaw(30, false, false);
    p.SetSourceOrientationMode(1, SpatialisationPlane::Translation);
    p.SetSourceOrientationMode(2, SpatialisationPlane::Frozen);
    // Presses the centre with speaker editing on, so the loop below paints whatever selection
    // state the press leaves.
    p.pressAt(150, 150, left);
    for (bool front : {false, true}) {
        p.SetXZPlane(front);
        for (int mode = 0; mode < 4; ++mode) {
            p.SetGridMode(static_cast<SpatialisationPlane::GridMode>(mode));
            EXPECT_TRUE(guitest::snapshot(p).isValid());
        }
    }
    // Three speakers on one point give the hull and the triangulation no extent at all, and
    // painting must still finish.
    CartesianVector same[3] = {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}};
    p.SetSpeakersPositions(same, false);
    EXPECT_TRUE(guitest::snapshot(p).isValid());
}

// Each shaded icon is lit at its gradient's centre and dark at its rim, as
// its artwork means: not a flat fill of the gradient's end colour.
TEST(SceneIcons, RadialGradientsAreDrawnAsShading)
{
    using namespace SpatialisationPlaneIcons;
    struct Case {
        const char* name;
        const char* svg;
        int size;
        float cx, cy;           // a lit point, fraction of the icon
        juce::uint32 centre;    // the gradient's colour there
        float rimX, rimY;       // a point just inside the outline
    } const cases[] = {
        {"speaker", speaker_svg, speaker_svgSize, 0.12f, 0.3f, 0xff656565, 0.9f, 0.93f},  // beside the drivers
        {"source", source_svg, source_svgSize, 0.35f, 0.35f, 0xffa0ffa0, 0.75f, 0.8f},
        {"red source", sourcered_svg, sourcered_svgSize, 0.35f, 0.35f, 0xffffa0a0, 0.75f, 0.8f},
        {"listener", listenerTop_svg, listenerTop_svgSize, 0.5f, 0.448f, 0xffffffff, 0.5f, 0.8f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto xml = juce::parseXML(juce::String::fromUTF8(c.svg, c.size));
        ASSERT_NE(xml, nullptr);
        auto icon = juce::Drawable::createFromSVG(*xml);
        ASSERT_NE(icon, nullptr);
        int const w = 200, h = 200;
        // Starts fully transparent, so the sampled colours come from the icon and not from
        // leftover memory.
        juce::Image img(juce::Image::ARGB, w, h, true);
        {
            // The inner scope ends the graphics context before the pixels are read, so all drawing
            // has reached the image.
            juce::Graphics g(img);
            // Stretching to the full square ignores the icon's proportions, so the fractions in
            // the table turn straight into pixels: 0.35 x 200 = 70.
            icon->drawWithin(g, juce::Rectangle<float>(0, 0, w, h), juce::RectanglePlacement::stretchToFit, 1.0f);
        }
        auto const lit = img.getPixelAt(static_cast<int>(c.cx * w), static_cast<int>(c.cy * h));
        auto const rim = img.getPixelAt(static_cast<int>(c.rimX * w), static_cast<int>(c.rimY * h));
        juce::Colour const expected(c.centre);
        EXPECT_NEAR(lit.getRed(), expected.getRed(), 24);
        EXPECT_NEAR(lit.getGreen(), expected.getGreen(), 24);
        EXPECT_NEAR(lit.getBlue(), expected.getBlue(), 24);
        // A flat fill would give a difference near zero. For the speaker, 0x65 is a brightness of
        // about 0.4, so its rim has to fall below about 0.2.
        EXPECT_GT(lit.getBrightness() - rim.getBrightness(), 0.2f);
    }
}
