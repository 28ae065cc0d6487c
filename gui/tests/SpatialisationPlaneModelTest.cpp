// Scene view state, setters, notifications, areas, shoebox and loudspeaker
// geometry: everything that needs no drawing.
#include "SceneViewTestSupport.h"

#include <cmath>

using Vorn::CartesianVector;

namespace {

// Two sources, four loudspeakers and a view 400 pixels wide. The recorder joins after
// construction, so the events a test sees start with its own calls.
class SceneView : public ::testing::Test {
protected:
    Plane plane{2, 4, 400};
    Recorder rec;
    void SetUp() override { plane.addListener(&rec); }
};

// With a tolerance of 0 the check demands equal values, which tests use where a position must be
// stored unchanged.
void expectNear(const CartesianVector& p, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

}  // namespace

TEST(SceneViewConstruction, SizeIsClampedAndDefaultsLaidOutClockwise)
{
    // The width and height are held between 100 and 1600 pixels, so 50 becomes 100 and 5000
    // becomes 1600.
    struct Case { int size, expected; } const cases[] = {{50, 100}, {5000, 1600}, {400, 400}};
    for (auto const& c : cases) {
        Plane p(1, 0, c.size);
        EXPECT_EQ(p.getWidth(), c.expected);
        EXPECT_EQ(p.getHeight(), c.expected);
    }
    Plane four(4, 4, 400);
    // The first item lies straight ahead on the unit circle and each next one a quarter turn to
    // the right, since the circle is divided by the number of items. Sources and loudspeakers
    // share the rule.
    float const expected[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    for (unsigned int i = 0; i < 4; ++i) {
        CartesianVector s, k;
        four.GetSourcePosition(i, s);
        four.GetSpeakerPosition(i, k);
        expectNear(s, expected[i][0], expected[i][1], 0);
        expectNear(k, expected[i][0], expected[i][1], 0);
    }
    Plane two(2, 0, 400);
    for (unsigned int i = 0; i < 2; ++i) {
        auto const& s = two.GetSource(i);
        // Names count from 1 while indices count from 0.
        EXPECT_EQ(s.name, juce::String(i + 1));
        EXPECT_TRUE(s.visible);
        // The record refers to an icon that the component holds, which is why icons can be
        // compared by address.
        EXPECT_EQ(s.icon, two.sourceIcon.get());
        // The record holds the angle in radians although the setters take degrees: 80 degrees is
        // stored as about 1.396.
        EXPECT_NEAR(s.aperture * 57.29578f, 80.0f, 1e-3f);
        EXPECT_EQ(s.radius, 1.0f);
    }
}

TEST(SceneViewConstruction, DefaultOptions)
{
    Plane p(1, 1, 400);
    SpatialisationPlane::Options o;
    p.GetOptions(o);
    EXPECT_TRUE(o.showSources && o.showSpeakers && o.sourcesEditable && o.showSpeakerLabel && o.showSourceLabel &&
                o.showBackgroundImage && o.showListener && o.xyPlane && o.showAperture && o.showLegend);
    EXPECT_FALSE(o.speakersEditable || o.listenerEditable || o.constrainsToCircle || o.showSourceRadius ||
                 o.showShoeBox || o.showImageSources || o.showAngularDivisions || o.showHeadphones ||
                 o.showSpeakersHull || o.showSpeakersRadius || o.showSpeakersProjectionOnSphere || o.showAreas ||
                 o.areasMonitoring || o.showSpeakersTriangulation);
    EXPECT_EQ(o.zoom, 1.0f);
}

TEST(SceneViewListeners, SetSemanticsAndSelfRemovalDuringWalk)
{
    Plane p(1, 0, 400);
    Recorder a, b, c;
    p.addListener(&a);
    p.addListener(&a);
    p.addListener(nullptr);
    // Removing once is enough after adding twice, because a listener is held at most once; a list
    // that kept both would still call it below.
    p.removeListener(&a);
    p.ShowListener(true);
    EXPECT_EQ(a.count("options"), 0);
    p.removeListener(&b);  // not registered: nothing happens

    // A listener that removes itself must not stop the others or be called twice.
    struct SelfRemover : Recorder {
        // Must be set before the listener is registered, since the callback uses it without a
        // check.
        SpatialisationPlaneComponent* owner = nullptr;
        void SpatialisationPlaneOptionsChanged(SpatialisationPlaneComponent* c) override
        {
            // Logs the event before leaving, so that being called exactly once can be told from
            // not being called at all.
            Recorder::SpatialisationPlaneOptionsChanged(c);
            owner->removeListener(this);
        }
    };
    // Three of them in a row, because a walk that stepped over one entry after a removal could
    // still pass with only one.
    SelfRemover self[3];
    for (auto& s : self) {
        s.owner = &p;
        p.addListener(&s);
    }
    p.addListener(&a);
    p.addListener(&c);
    p.ShowListener(false);
    for (auto& s : self)
        EXPECT_EQ(s.count("options"), 1);
    EXPECT_EQ(a.count("options"), 1);
    EXPECT_EQ(c.count("options"), 1);
    p.ShowListener(true);
    // The second walk must not reach them any more, while the listeners that stayed go up to two.
    for (auto& s : self)
        EXPECT_EQ(s.count("options"), 1);
    EXPECT_EQ(a.count("options"), 2);
}

TEST_F(SceneView, PositionSetterReportsOnlyRealChanges)
{
    CartesianVector p;
    plane.GetSourcePosition(0, p);
    plane.SetSourcePosition(0, p, true, false);
    EXPECT_EQ(rec.count("sourcePosition"), 0);
    // The last argument asks for a report even when the value is the same; with the flag before it
    // alone, as above, an unchanged position stays silent.
    plane.SetSourcePosition(0, p, true, true);
    EXPECT_EQ(rec.count("sourcePosition"), 1);
    CartesianVector q(0.5f, 0.25f, 2.0f);
    plane.SetSourcePosition(1, q, false, false);
    EXPECT_EQ(rec.count("sourcePosition"), 1);
    CartesianVector got;
    // The position was stored although nothing was reported, so a silent set is still a real one.
    plane.GetSourcePosition(1, got);
    expectNear(got, 0.5f, 0.25f, 2.0f, 0);
}

TEST_F(SceneView, ClampsOfApertureAndRadius)
{
    // Input and report are both in degrees and the limits are 10 and 180, so 5 is reported as 10
    // and 200 as 180.
    struct Case { float in, reported; } const apertures[] = {{5, 10}, {200, 180}, {45, 45}};
    for (auto const& c : apertures) {
        plane.SetSourceAperture(0, c.in, true, false);
        ASSERT_NE(rec.last("aperture"), nullptr);
        EXPECT_FLOAT_EQ(rec.last("aperture")->a, c.reported);
    }
    // The radius is held between 0.2 and 100; the zero shows that a source can't shrink to
    // nothing.
    struct Case r[] = {{0, 0.2f}, {1000, 100}};
    for (auto const& c : r) {
        plane.SetSourceRadius(0, c.in, true, false);
        EXPECT_FLOAT_EQ(rec.last("radius")->a, c.reported);
    }
    rec.clear();
    // The comparison is made after clamping: 1000 becomes 100, which is already stored, so there
    // is no change to report.
    plane.SetSourceRadius(0, 1000, true, false);  // same stored value
    EXPECT_EQ(rec.count("radius"), 0);
}

TEST_F(SceneView, ListenerYawWrapsAndCanMoveGuardsEverything)
{
    // The yaw is kept from -180 up to but not including 180: 190 becomes -170, and 180 itself
    // becomes -180.
    plane.SetListenerYaw(190, true, false);
    EXPECT_FLOAT_EQ(rec.last("listenerYaw")->a, -170.0f);
    plane.SetListenerYaw(180, true, false);
    EXPECT_FLOAT_EQ(rec.last("listenerYaw")->a, -180.0f);
    rec.clear();
    // Equal to the wrapped value of the call before, so it counts as no change.
    plane.SetListenerYaw(-180, true, false);
    EXPECT_EQ(rec.count("listenerYaw"), 0);
    // At this size a float can't resolve a step of 360, so taking off full turns one at a time
    // would never bring the value into range.
    plane.SetListenerYaw(1.0e30f, true, false);  // wraps without looping forever
    plane.SetListenerYaw(std::nanf(""), true, true);
    EXPECT_FALSE(std::isnan(plane.listenerYaw));

    // From here on the listener is locked, and the lock outranks the flags that would force a
    // report.
    plane.SetListenerCanMove(false);
    CartesianVector p(1, 2, 3);
    plane.SetListenerPosition(p, true, true);
    plane.SetListenerRollPitchYaw(10, 20, 30, true, true);
    plane.SetListenerEditable(true);
    EXPECT_EQ(rec.count("listenerPosition"), 0);
    EXPECT_EQ(rec.count("listenerRPY"), 0);
    expectNear(plane.listenerPosition, 0, 0, 0, 0);
    // Making the listener editable is refused as well while it can't move.
    EXPECT_FALSE(plane.listenerEditable);
    EXPECT_EQ(rec.last("options") != nullptr, true);  // still notifies
}

TEST_F(SceneView, RotationKeepsDistanceAndTurnsCounterClockwise)
{
    CartesianVector a(0, 1, 0), b(1, 0, 0);
    plane.SetSourcePosition(0, a, false, false);
    plane.SetSourcePosition(1, b, false, false);
    rec.clear();
    // A positive angle turns to the left as seen from above: (x, y) becomes (-y, x), so the source
    // in front ends up on the left and the one on the right ends up in front.
    plane.RotateSources(90, 0, 0, true);
    CartesianVector p0, p1;
    plane.GetSourcePosition(0, p0);
    plane.GetSourcePosition(1, p1);
    expectNear(p0, -1, 0, 0);
    expectNear(p1, 0, 1, 0);
    EXPECT_EQ(rec.count("sourcePosition"), 2);

    CartesianVector c(0.3f, -1.2f, 0.7f);
    plane.SetSourcePosition(0, c, false, false);
    plane.RotateSources(0, 30, 45, false);
    plane.GetSourcePosition(0, p0);
    // A rotation about several axes has no simple expected point, so the test relies on the
    // length, about 1.421, which any proper rotation preserves.
    EXPECT_NEAR(p0.radius(), c.radius(), 1e-5f);
}

TEST_F(SceneView, YawReportsFollowOrientationMode)
{
    // Mode 0: the absolute yaw is kept; moving the source reports nothing.
    plane.SetSourceYaw(0, 45, true, false);
    EXPECT_FLOAT_EQ(rec.last("yaw")->a, 45.0f);
    rec.clear();
    CartesianVector p(1, 0, 0);
    // The source goes from straight ahead to the right, a quarter turn of its bearing, and in this
    // mode its yaw must not follow.
    plane.SetSourcePosition(0, p, false, false);
    EXPECT_EQ(rec.count("yaw"), 0);
    EXPECT_EQ(rec.count("sourcePosition"), 0);

    // Mode 1: the yaw turns with the bearing, reported even for an unreported move.
    plane.SetSourceOrientationMode(0, "translation");
    rec.clear();
    // Read as a difference because changing the mode may itself have altered the stored yaw; it is
    // in radians, hence the factor in the check.
    float const before = plane.GetSource(0).yaw;
    CartesianVector q(0, 1, 0);  // bearing +90 degrees
    plane.SetSourcePosition(0, q, false, false);
    ASSERT_EQ(rec.count("yaw"), 1);
    EXPECT_EQ(rec.count("sourcePosition"), 0);
    // Moving from the right to the front is +90 degrees of bearing, and the yaw has to gain the
    // same amount.
    EXPECT_NEAR(rec.last("yaw")->a, before * 57.29578f + 90.0f, 1e-3f);

    // WFS aperture mode reports the relative yaw in [0, 360).
    plane.SetSourceOrientationMode(1, SpatialisationPlane::YawConstraint);
    plane.SetWFSApertureMode(true);
    plane.SetSourceYaw(1, -90, true, false);
    // The negative angle is lifted by a full turn: -90 + 360 = 270.
    EXPECT_FLOAT_EQ(rec.last("yaw")->a, 270.0f);

    // Frozen: nothing stored, the report carries the current value.
    plane.SetSourceOrientationMode(1, SpatialisationPlane::Frozen);
    float const frozen = plane.GetSource(1).yaw;
    plane.SetSourceYaw(1, 10, true, false);
    // Compared for equality and not with a tolerance, since a frozen source must not be written to
    // at all.
    EXPECT_EQ(plane.GetSource(1).yaw, frozen);
    plane.SetSourceOrientationMode(0, "spin");
    EXPECT_EQ(plane.GetSource(0).orientationMode, SpatialisationPlane::YawConstraint);
}

TEST_F(SceneView, NamesColoursAndCountChanges)
{
    plane.SetSourceColor(0, "purple");
    // A colour name without an icon gives the standard icon instead of a null one.
    EXPECT_EQ(plane.GetSource(0).icon, plane.sourceIcon.get());
    plane.SetSourceColor(0, "red");
    EXPECT_EQ(plane.GetSource(0).icon, plane.sourceRedIcon.get());

    rec.clear();
    plane.SetNumSources(4, false);
    // Only the records that are new report a name, at indices 2 and 3 with the names 3 and 4.
    ASSERT_EQ(rec.count("name"), 2);
    EXPECT_EQ(rec.events[0].index, 2);
    EXPECT_EQ(rec.events[0].text, "3");
    EXPECT_EQ(rec.events[1].text, "4");
    // New records sit at the world origin, which is the centre of the view.
    EXPECT_FLOAT_EQ(plane.GetSource(3).screenPosition.x, 200.0f);
    EXPECT_FLOAT_EQ(plane.GetSource(3).screenPosition.y, 200.0f);

    // Set directly to stand for a selection made by the user, on a record that the next shrink
    // removes; keeping the index would point past the end.
    plane.selectedSource = 3;
    rec.clear();
    plane.SetNumSources(2, false);
    // Taking sources away is silent, in contrast to adding them.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(plane.selectedSource, -1);
    // The sources that remain keep their colour when the count changes in either direction.
    EXPECT_EQ(plane.GetSource(0).icon, plane.sourceRedIcon.get());
    // The border case: with one source left, index 1 is the first that no longer exists.
    plane.selectedSource = 1;
    plane.SetNumSources(1, false);
    EXPECT_EQ(plane.selectedSource, -1);

    // Out-of-range indices are ignored rather than written past the records.
    CartesianVector p(1, 1, 1);
    plane.SetSourcePosition(7, p, true, true);
    plane.SetSourceYaw(7, 3, true, true);
    plane.SetSpeakerPosition(9, p, true, true);
    plane.SetSourceVisible(5, false);
    // The calls asked for a report even without a change, so silence shows that the index is
    // checked before anything else.
    EXPECT_EQ(rec.count("sourcePosition") + rec.count("speakerPositions") + rec.count("yaw"), 0);
}

TEST_F(SceneView, SpeakerMovesAreReportedBeforeTheSetterReturns)
{
    Recorder second;
    plane.addListener(&second);
    CartesianVector p(2, 0, 0);
    plane.SetSpeakerPosition(1, p, true, false);
    for (auto* r : {&rec, &second}) {
        ASSERT_EQ(r->count("speakerPositions"), 1);
        // A single move sends the whole layout, so a listener gets all four positions and finds
        // the moved one at its own index.
        ASSERT_EQ(r->lastSpeakers.size(), 4u);
        EXPECT_EQ(r->lastSpeakers[1].x, 2.0f);
    }
    CartesianVector all[4] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    plane.SetSpeakersPositions(all, false);
    // A null array is ignored even with notify on: the count stays at the one report from the
    // single move, and the positions of the call before remain.
    plane.SetSpeakersPositions(nullptr, true);
    EXPECT_EQ(rec.count("speakerPositions"), 1);
    CartesianVector got;
    plane.GetSpeakerPosition(2, got);
    expectNear(got, -1, 0, 0, 0);
}

TEST_F(SceneView, DisplayOptionClamps)
{
    plane.SetNumberGridLines(500);
    EXPECT_EQ(plane.numberGridLines, 100u);
    plane.SetNumAngularDivisions(0);
    EXPECT_EQ(plane.numAngularDivisions, 1u);
    // Grid spacing runs from 0.1 to 10, and a value in between such as 2.5 is kept as it is.
    struct Case { float in, stored; } const spacing[] = {{0, 0.1f}, {50, 10}, {2.5f, 2.5f}};
    for (auto const& c : spacing) {
        plane.SetGridSpacing(c.in);
        EXPECT_FLOAT_EQ(plane.gridSpacing, c.stored);
    }
    plane.SetSourceProportion(2);
    EXPECT_FLOAT_EQ(plane.sourceProportion, 1.0f);
    // The aperture proportion is set along with the source proportion, so changing one of them
    // here means checking the other.
    EXPECT_FLOAT_EQ(plane.apertureProportion, 1.07f);
    plane.SetSourceProportion(0);
    EXPECT_FLOAT_EQ(plane.sourceProportion, 0.001f);
    plane.SetSourceProportion(std::nanf(""));
    // A NaN must not get past the clamp; the smallest proportion set just before is still there.
    EXPECT_FLOAT_EQ(plane.sourceProportion, 0.001f);

    plane.SetZoom(0.05f);
    EXPECT_FLOAT_EQ(plane.zoom, 0.1f);
    plane.SetZoom(500);
    EXPECT_FLOAT_EQ(plane.zoom, 100.0f);
    rec.clear();
    // 500 was cut to 100, so this repeats the stored zoom and nothing is reported.
    plane.SetZoom(100);
    EXPECT_EQ(rec.count("options"), 0);

    plane.SetGridMode(juce::String("square"));
    EXPECT_EQ(plane.gridMode, SpatialisationPlane::GridSquare);
    // Names are compared with regard to case, and one that does not match selects the circular
    // grid.
    plane.SetGridMode(juce::String("Square"));
    EXPECT_EQ(plane.gridMode, SpatialisationPlane::GridCircular);
}

TEST_F(SceneView, ViewPointSelection)
{
    SpatialisationPlane::Options o;
    for (const char* name : {"top", "xy", ""}) {
        // Starts each pass from the other view, so the name under test has to make the change
        // itself; the empty name selects the top view too.
        plane.SetViewPoint("front");
        plane.SetViewPoint(name);
        plane.GetOptions(o);
        EXPECT_TRUE(o.xyPlane) << name;
    }
    rec.clear();
    plane.SetViewPoint("top");
    // The view was already the top one, so choosing it again reports nothing.
    EXPECT_EQ(rec.count("options"), 0);
    plane.SetXZPlane(true);
    plane.GetOptions(o);
    EXPECT_FALSE(o.xyPlane);
}

TEST_F(SceneView, HeadphonesHideSpeakersAndRefuseShowSpeakers)
{
    plane.ShowHeadphones(true);
    EXPECT_FALSE(plane.showSpeakers);
    EXPECT_FALSE(plane.speakersEditable);
    rec.clear();
    plane.ShowSpeakers(true);
    // Refused without an event, because loudspeakers and headphones exclude each other.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_FALSE(plane.showSpeakers);
    plane.ShowHeadphones(false);
    EXPECT_TRUE(plane.showSpeakers);
    // Editing was off by default, so leaving headphones switches it on and does not bring back the
    // earlier value.
    EXPECT_TRUE(plane.speakersEditable);
    // All three come from leaving headphone mode: the list was emptied after entering it, and the
    // refused call in between added nothing.
    EXPECT_EQ(rec.count("options"), 3);
}

TEST_F(SceneView, MissingBackgroundImageRemovesThePreviousOne)
{
    auto file = juce::File::createTempFile(".png");
    juce::Image img(juce::Image::RGB, 8, 4, true);
    {
        // The inner scope closes the stream, so the picture is completely on disk before the view
        // is asked to load it.
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(img, out);
    }
    plane.SetBackgroundImage(file.getFullPathName());
    plane.SetBackgroundImageScale(50);
    // Taking a picture runs the paint code with the scaled background in place; the same is done
    // again after the image has been dropped.
    juce::Image shot = plane.createComponentSnapshot(plane.getLocalBounds());
    EXPECT_TRUE(shot.isValid());
    plane.SetBackgroundImage(file.getFullPathName() + ".missing");
    plane.SetBackgroundImage("relative/not/there.png");
    file.deleteFile();
    shot = plane.createComponentSnapshot(plane.getLocalBounds());
    EXPECT_TRUE(shot.isValid());
}

// --- areas

class SceneAreas : public SceneView {
protected:
    // Two units on a side, centred on the origin and flat at z = 0, so it encloses area in the top
    // view and none in the front view.
    std::vector<CartesianVector> square{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
};

TEST_F(SceneAreas, MembershipFollowsTheViewPlane)
{
    // Lies well above the outline but within it in x and y; the top view ignores the height, so it
    // counts as inside.
    CartesianVector inside(0, 0.1f, 5);
    plane.SetSourcePosition(0, inside, false, false);
    plane.SetAreasMonitoring(true);
    rec.clear();
    CartesianVector p(0.5f, 0.5f, 0);
    plane.SetSourcePosition(1, p, false, false);
    EXPECT_EQ(rec.count("sourceAreas"), 0);  // no areas yet

    plane.SetNumAreas(3);
    // Listener first, then each speaker, then each source; three entries each.
    ASSERT_EQ(rec.events.size() >= 7u, true);
    // One event for the listener, four for the loudspeakers and two for the sources make the seven
    // required above, and the fixed order lets the checks go by position.
    EXPECT_EQ(rec.events[0].what, "listenerAreas");
    EXPECT_EQ(rec.events[0].list.size(), 3u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rec.events[static_cast<size_t>(1 + i)].what, "speakerAreas");
    EXPECT_EQ(rec.events[5].what, "sourceAreas");
    EXPECT_EQ(rec.events[6].what, "sourceAreas");

    plane.SetArea(0, square);
    EXPECT_EQ(plane.GetSource(0).areaMembership[0], 1u);
    plane.SetXZPlane(true);  // the same outline collapses to a line
    // The front view looks at x and z, and every corner has z = 0, so nothing can lie inside.
    EXPECT_EQ(plane.GetSource(0).areaMembership[0], 0u);
    plane.SetXYPlane(true);
    EXPECT_EQ(plane.GetSource(0).areaMembership[0], 1u);

    rec.clear();
    // A count of zero empties the area even with a valid pointer, and the sources are tested again
    // at once.
    plane.SetArea(0, square.data(), 0);
    ASSERT_NE(rec.last("sourceAreas"), nullptr);
    EXPECT_EQ(plane.GetSource(0).areaMembership[0], 0u);

    std::vector<CartesianVector> two{{-1, -1, 0}, {1, 1, 0}};
    plane.SetArea(1, two);
    // Two points enclose nothing, so an area needs at least three before anything can be a member.
    EXPECT_EQ(plane.GetSource(0).areaMembership[1], 0u);

    plane.SetArea(0, square);
    plane.SetAreaName(0, "zone");
    // Shrinking keeps the name and outline of the first area and cuts the list of every source,
    // loudspeaker and the listener to one entry, so the lists stay as long as the number of areas.
    plane.SetNumAreas(1);
    EXPECT_EQ(plane.GetArea(0).name, "zone");
    EXPECT_EQ(plane.GetArea(0).points.size(), 4u);
    EXPECT_EQ(plane.GetSource(1).areaMembership.size(), 1u);
    EXPECT_EQ(plane.GetSpeaker(0).areaMembership.size(), 1u);
    EXPECT_EQ(plane.GetListenerAreas().size(), 1u);
    EXPECT_EQ(plane.GetListenerAreas()[0], 1u);  // listener at the origin
}

TEST_F(SceneAreas, NewSpeakersGetOneEntryPerArea)
{
    plane.SetNumAreas(2);
    plane.SetAreasMonitoring(true);
    // The areas exist before these loudspeakers do, so the new records must be given a list of the
    // right length when they are created.
    plane.SetNumSpeakers(6, false);
    rec.clear();
    CartesianVector p(0.2f, 0.2f, 0);
    // Position reports are switched off here, yet the membership is still worked out and sent.
    plane.SetSpeakerPosition(5, p, false, false);
    ASSERT_NE(rec.last("speakerAreas"), nullptr);
    EXPECT_EQ(rec.last("speakerAreas")->index, 5);
    EXPECT_EQ(rec.last("speakerAreas")->list.size(), 2u);
    // Null with a count of 3 must not be read; the area stays empty.
    plane.SetArea(0, nullptr, 3);  // bad pointer: ignored
    EXPECT_TRUE(plane.GetArea(0).points.empty());
}

// --- shoebox and image sources

TEST_F(SceneView, ImageSourcesNamedReportedAndHiddenOutsideTheRoom)
{
    CartesianVector in(0.5f, 0.0f, 0), out(5, 5, 0);
    plane.SetSourcePosition(0, in, false, false);
    plane.SetSourcePosition(1, out, false, false);
    rec.clear();
    plane.ShowImageSources(true);
    // Each source has four images, one per wall, and image j belongs to source j / 4, so indices 4
    // to 7 are those of the second source.
    ASSERT_EQ(plane.GetNumImageSources(), 8u);
    for (unsigned int j = 0; j < 8; ++j)
        EXPECT_EQ(plane.imageSources[j].name, juce::String(3 + j));
    // Only the inside source reports, in the wall order left, right, front, back.
    ASSERT_EQ(rec.count("imagePosition"), 4);
    // A wall at w sends x to 2w - x. The expected points place the default walls at x = -1 and 2
    // and at y = 1 and -1; for the left wall that is -2 - 0.5 = -2.5, for the right one 4 - 0.5 =
    // 3.5.
    float const expected[4][2] = {{-2.5f, 0}, {3.5f, 0}, {0.5f, 2}, {0.5f, -2}};
    int k = 0;
    for (auto const& e : rec.events)
        if (e.what == "imagePosition") {
            EXPECT_EQ(e.index, k);
            EXPECT_NEAR(e.a, expected[k][0], 1e-5f);
            EXPECT_NEAR(e.b, expected[k][1], 1e-5f);
            ++k;
        }
    // Their source at (5, 5) is outside the room, so its images are hidden but keep their places,
    // which leaves the numbering alone.
    for (unsigned int j = 4; j < 8; ++j)
        EXPECT_FALSE(plane.imageSources[j].visible);

    // Colouring a source passes its icon on to its four images.
    plane.SetSourceColor(0, SpatialisationPlane::SourceRed);
    for (unsigned int j = 0; j < 4; ++j)
        EXPECT_EQ(plane.imageSources[j].icon, plane.sourceRedIcon.get());
    plane.SetNumSources(3, false);
    EXPECT_EQ(plane.GetNumImageSources(), 12u);
    // After a change of count the images start again with the standard icon, even those of the
    // source that was coloured red.
    EXPECT_EQ(plane.imageSources[0].icon, plane.sourceIcon.get());

    plane.ShowImageSources(false);
    EXPECT_EQ(plane.GetNumImageSources(), 0u);
    rec.clear();
    // With image sources off the new room is reported as an option change and no image is
    // computed.
    plane.SetShoeBoxCorners(CartesianVector(-3, 3, 0), CartesianVector(3, -3, 0));
    EXPECT_EQ(rec.count("imagePosition"), 0);
    EXPECT_EQ(rec.count("options"), 1);
}

// A wall near the float range mirrors a source past it: that image is hidden and not reported,
// the other walls' images are.
TEST_F(SceneView, ImagesPastTheFloatRangeAreNeitherShownNorSent)
{
    // Both points lie inside the huge room, so nothing is hidden for being outside it.
    CartesianVector origin(0, 0, 0), off(0.5f, 0, 0);
    // The largest float is about 3.4e38. Mirroring at 3e38 doubles it to 6e38, which overflows,
    // while the other three walls are close to the origin and give ordinary values.
    plane.SetShoeBoxCorners(CartesianVector(-1, 1, 0), CartesianVector(3e38f, -1, 0));
    plane.SetSourcePosition(0, origin, false, false);
    rec.clear();
    plane.ShowImageSources(true);
    std::vector<int> reported;
    for (auto const& e : rec.events)
        if (e.what == "imagePosition") {
            reported.push_back(e.index);
            EXPECT_TRUE(std::isfinite(e.a) && std::isfinite(e.b) && std::isfinite(e.c)) << e.index;
        }
    // Index 1, the right wall, is left out and the others keep their own numbers instead of moving
    // up.
    EXPECT_EQ(reported, (std::vector<int>{0, 2, 3}));
    EXPECT_FALSE(plane.imageSources[1].visible);
    EXPECT_TRUE(plane.imageSources[0].visible);

    rec.clear();
    plane.SetSourcePosition(0, off, true, false);
    // An ordinary move follows the same rule as switching the images on: three reports out of
    // four.
    EXPECT_EQ(rec.count("imagePosition"), 3);
}

// --- loudspeaker geometry

TEST(SceneGeometry, ProjectionsDelaysHullAndTriangulation)
{
    Plane p(0, 4, 400);
    Recorder rec;
    p.addListener(&rec);
    // Distances of 1, 1, 2 and 2, so the first two loudspeakers are nearer than the rest and need
    // moving out and delaying.
    CartesianVector all[4] = {{1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, {0, -2, 0}};
    p.SetSpeakersPositions(all, false);
    // The geometry is worked out by calling the update methods, so each one is called after the
    // positions it depends on have been set.
    p.updateSpeakersProjectionsOnSphere();
    // The sphere takes the distance of the farthest loudspeaker, so no projection moves inwards
    // and no delay is negative.
    EXPECT_FLOAT_EQ(p.speakersRadius, 2.0f);
    EXPECT_EQ(rec.count("speakersDelays"), 1);
    // Pushed out along its own direction from distance 1 to 2.
    expectNear(p.speakersProjections[0], 2, 0, 0);
    expectNear(p.speakersProjections[1], 0, 2, 0);
    EXPECT_NEAR(p.speakersDelays[0], 1.0f / 0.34f, 1e-3f);  // 1 m at 340 m/s
    // Already on the sphere, so there is nothing to make up for.
    EXPECT_EQ(p.speakersDelays[2], 0.0f);
    expectNear(p.speakersProjections[3], 0, -2, 0);

    p.updateSpeakersHull();
    // All four are corners of a convex outline, so none may be dropped.
    EXPECT_EQ(p.speakersHull.size(), 4u);
    p.updateSpeakersTriangulation();
    EXPECT_FALSE(p.speakersTriangulation.isEmpty());

    CartesianVector origin(0, 0, 0);
    // At the centre there is no direction to push along. The projection stays there, and the delay
    // is 0 instead of the 2 / 0.34, about 5.9 ms, that the distance alone would give.
    p.SetSpeakerPosition(0, origin, false, false);
    p.updateSpeakersProjectionsOnSphere();
    expectNear(p.speakersProjections[0], 0, 0, 0, 0);
    EXPECT_EQ(p.speakersDelays[0], 0.0f);

    p.SetNumSpeakers(2, false);
    p.updateSpeakersTriangulation();
    // Two points make no triangle, so the earlier drawing has to be cleared and not left behind;
    // the hull still lists both points.
    EXPECT_TRUE(p.speakersTriangulation.isEmpty());
    p.updateSpeakersHull();
    EXPECT_EQ(p.speakersHull.size(), 2u);
}
