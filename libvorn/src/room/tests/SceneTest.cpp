/*
 * Checks which notifications a Scene sends, in which order and with which values, and how its
 * source, room and listener settings reach the operators of the sources. A Recorder registered as
 * observer logs the calls, and the tests compare that log with an expected sequence. The scene
 * keeps a copy of the DSP values last computed for a source and reports the source only when a
 * recomputation differs from it. Room setters report their room even if nothing changed. Tests
 * that first bring the scene into some state therefore clear the log before the step they look at.
 */
#include "room/VornScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using Vorn::CartesianVector;
using Vorn::Scene;

namespace {

// One logged call. The vector has a meaning only for "position" events; the other kinds leave it
// default-built.
struct Event {
    std::string kind;  // "reverb", "source", "position"
    unsigned int index;
    CartesianVector relative;
};

// Logs the calls in the order they arrive. The parameter records are copied, but only the latest
// of each kind is kept, so a test must read them before a further change overwrites them.
class Recorder : public Vorn::SceneObserver {
public:
    void reverbParametersChanged(Scene&, unsigned int room, Vorn::ReverbDspParameters const& p) override
    {
        events.push_back({"reverb", room, {}});
        lastReverb = p;
    }
    void sourceParametersChanged(Scene&, unsigned int source, Vorn::SourceDspParameters const& p) override
    {
        events.push_back({"source", source, {}});
        lastSource = p;
    }
    void sourcePositionChanged(Scene&, unsigned int source, CartesianVector const& v) override
    {
        events.push_back({"position", source, v});
    }
    // Joins kind and index, such as "source0", so that a whole sequence can be compared in one
    // expectation and is readable when it fails.
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> k;
        for (Event const& e : events)
            k.push_back(e.kind + std::to_string(e.index));
        return k;
    }
    std::vector<Event> events;
    Vorn::ReverbDspParameters lastReverb;
    Vorn::SourceDspParameters lastSource;
};

// Gives each test a new scene with sources 0 to 2 and rooms 0 and 1, where the sources start in
// room 0. The observer is added in the constructor body, when both members exist.
class SceneTest : public ::testing::Test {
protected:
    SceneTest() : scene(3, 2) { scene.addObserver(&recorder); }
    Scene scene;
    Recorder recorder;
};

using Kinds = std::vector<std::string>;

}  // namespace

TEST_F(SceneTest, ObserverIsHeldOnceAndCanLeave)
{
    // The fixture has already added this observer. A second entry would log "source0" twice for
    // the change below.
    scene.addObserver(&recorder);
    scene.SetSourcePresenceFact(0, 80.0f);
    EXPECT_EQ(recorder.kinds(), Kinds({"source0"}));
    scene.removeObserver(&recorder);
    scene.SetSourcePresenceFact(0, 70.0f);
    EXPECT_EQ(recorder.kinds(), Kinds({"source0"}));
}

TEST_F(SceneTest, UnchangedValuesNotifyNothing)
{
    scene.SetSourcePosition(1, Vorn::VornDefaultParameters::DefaultSourcePosition);
    EXPECT_TRUE(recorder.events.empty());
    // The stored copy starts flat: bring it up to date without notifying.
    Vorn::SourceDspParameters p;
    scene.GetSourceDspParameters(1, p);
    EXPECT_TRUE(recorder.events.empty());
    // Factor 90 and drop 6 are the values a source starts with, so the recomputed record equals
    // the stored copy.
    scene.SetSourcePresenceFact(1, 90.0f);
    scene.SetSourceDrop(1, 6.0f);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(SceneTest, FirstReportOfAFreshSourceCarriesTheComputedValues)
{
    // The stored copy starts flat, so the first recomputation differs from it.
    scene.SetSourceWarmthFact(2, 45.0f);
    ASSERT_EQ(recorder.kinds(), Kinds({"source2"}));
    EXPECT_NEAR(recorder.lastSource.directFilter.gainLow, 5.0f, 1e-3f);
    // A read after the report has to give the same record that the observer was handed.
    Vorn::SourceDspParameters p;
    scene.GetSourceDspParameters(2, p);
    EXPECT_TRUE(p.SameAs(recorder.lastSource));
}

TEST_F(SceneTest, RoomSetterAlwaysNotifiesTheRoomThenItsChangedSources)
{
    scene.SetSourceRoomId(0, 1);
    scene.SetSourceRoomId(2, 1);
    // Moving the sources may log events of its own, which are not the subject here.
    recorder.events.clear();
    scene.SetRoomDecayTimeCrit(1, 1.995f);
    // Only the front is checked: whether the sources follow depends on their stored copies, but
    // the room comes first.
    EXPECT_EQ(recorder.events.front().kind, "reverb");
    EXPECT_EQ(recorder.lastReverb.crossoverFrequencyLow, 177.0f);
    EXPECT_EQ(recorder.lastReverb.crossoverFrequencyHigh, 5657.0f);
    recorder.events.clear();
    scene.SetRoomDecayTimeCrit(1, 1.995f);  // nothing changes, the room still reports
    EXPECT_EQ(recorder.kinds(), Kinds({"reverb1"}));
    recorder.events.clear();
    // 50 is limited to 10. Sources 0 and 2 follow in index order, and source 1 stays silent
    // because it is still in room 0.
    scene.SetRoomDecayTimeCrit(1, 50.0f);
    EXPECT_EQ(recorder.kinds(), Kinds({"reverb1", "source0", "source2"}));
    EXPECT_EQ(recorder.lastReverb.decayTime, 10.0f);
    EXPECT_EQ(scene.GetRoomReverberance(1), 10.0f);
}

// A source closer to the listener than its radius keeps x and y and is raised in z until its
// distance equals the radius. Here z = sqrt(1 - 0.09 - 0.16) = 0.866.
TEST_F(SceneTest, PositionInsideTheRadiusIsLiftedOntoItsSphere)
{
    scene.SetSourcePosition(0, CartesianVector(0.3f, 0.4f, 0.0f));
    CartesianVector const p = scene.GetSourcePosition(0);
    EXPECT_FLOAT_EQ(p.x, 0.3f);
    EXPECT_FLOAT_EQ(p.y, 0.4f);
    EXPECT_NEAR(p.z, 0.866f, 1e-3f);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events[0].kind, "position");
}

// The lift depends on the radius and the listener in effect, not on which
// came first: a source placed under an old radius or listener goes where a
// fresh scene given the same settings puts it.
TEST(SceneLift, FollowsTheRadiusAndTheListenerInEffect)
{
    struct Case {
        char const* name;
        float radiusBefore, radiusAfter;
        CartesianVector listenerBefore, listenerAfter;
    };
    CartesianVector const origin(0.0f, 0.0f, 0.0f);
    Case const cases[] = {
        {"radius cut below the distance", 1.0f, 0.2f, origin, origin},
        {"radius raised past the distance", 0.2f, 1.0f, origin, origin},
        {"radius cut, still inside", 1.0f, 0.7f, origin, origin},
        {"listener moved away", 1.0f, 1.0f, origin, CartesianVector(0.0f, 3.0f, 0.0f)},
        {"listener moved next to it", 1.0f, 1.0f, CartesianVector(0.0f, 3.0f, 0.0f), CartesianVector(0.2f, 0.5f, 0.0f)},
    };
    // The point is 0.6 from the origin. Radius 1 lifts it to z = 0.8, radius 0.7 to about 0.36,
    // and radius 0.2 not at all. With the listener at (0.2, 0.5) and radius 1, z is about 0.975.
    CartesianVector const at(0.0f, 0.6f, 0.0f);
    for (Case const& c : cases) {
        Scene moved(1, 1), fresh(1, 1);
        Recorder seen, expected;
        moved.addObserver(&seen);
        fresh.addObserver(&expected);
        // The moved scene places its source under the old settings and changes them afterwards,
        // while the fresh one gets the final settings first. They agree only if the lift starts
        // again from the position as given: the lifted point alone, at distance 1, would not come
        // back to z = 0 after the cut to 0.2.
        moved.SetSourceRadius(0, c.radiusBefore);
        moved.SetListenerPosition(c.listenerBefore);
        moved.SetSourcePosition(0, at);
        moved.SetSourceRadius(0, c.radiusAfter);
        moved.SetListenerPosition(c.listenerAfter);
        fresh.SetSourceRadius(0, c.radiusAfter);
        fresh.SetListenerPosition(c.listenerAfter);
        fresh.SetSourcePosition(0, at);
        CartesianVector const a = moved.GetSourcePosition(0), b = fresh.GetSourcePosition(0);
        EXPECT_FLOAT_EQ(a.x, b.x) << c.name;
        EXPECT_FLOAT_EQ(a.y, b.y) << c.name;
        EXPECT_FLOAT_EQ(a.z, b.z) << c.name;
        // Intermediate steps report positions too, so the log is searched from its end. The vector
        // of -1 stands for a log without any position event and makes a scene that stayed silent
        // differ from one that reported.
        auto lastPosition = [](Recorder const& r) {
            for (auto e = r.events.rbegin(); e != r.events.rend(); ++e)
                if (e->kind == "position")
                    return e->relative;
            return CartesianVector(-1.0f, -1.0f, -1.0f);
        };
        CartesianVector const ra = lastPosition(seen), rb = lastPosition(expected);
        EXPECT_FLOAT_EQ(ra.x, rb.x) << c.name;
        EXPECT_FLOAT_EQ(ra.y, rb.y) << c.name;
        EXPECT_FLOAT_EQ(ra.z, rb.z) << c.name;
    }
}

// The listener yaw is given in degrees, unlike the source yaw, which is in radians. A quarter turn
// changes the direction of the reported vector but not its length of 1.
TEST_F(SceneTest, ListenerYawRotatesTheReportedPosition)
{
    scene.SetListenerYaw(90.0f);
    ASSERT_GE(recorder.events.size(), 3u);
    Event const& e = recorder.events[0];
    EXPECT_EQ(e.kind, "position");
    EXPECT_NEAR(e.relative.x, -1.0f, 1e-5f);
    EXPECT_NEAR(e.relative.y, 0.0f, 1e-5f);
}

// From listener to source the offset is (1, 1), so the distance is sqrt(2). Seen from the source,
// the origin and the listener lie 45 degrees apart, and the yaw passed to the operator must
// contain that angle.
TEST_F(SceneTest, ListenerOffTheOriginCorrectsTheYawAndDistance)
{
    scene.SetSourcePosition(0, CartesianVector(1.0f, 0.0f, 0.0f));
    scene.SetListenerPosition(CartesianVector(0.0f, -1.0f, 0.0f));
    Vorn::Ruzo const& ruzo = scene.GetRuzo(0);
    EXPECT_NEAR(ruzo.GetOrientation().yaw, 45.0f * 0.017453292f, 1e-5f);
    EXPECT_NEAR(ruzo.GetDistance(), std::sqrt(2.0f), 1e-5f);
}

TEST_F(SceneTest, PositionReportComesBeforeTheSourceReport)
{
    scene.SetSourcePosition(1, CartesianVector(0.0f, 4.0f, 0.0f));
    EXPECT_EQ(recorder.kinds(), Kinds({"position1", "source1"}));
    // Distance 4 is 3 beyond the radius of 1, at 3 per unit.
    EXPECT_FLOAT_EQ(recorder.lastSource.delay, 9.0f);
    EXPECT_NEAR(recorder.events[0].relative.y, 4.0f, 1e-6f);
}

// With no rooms every id is out of range, even 0, so the calls are ignored and the id reads back
// as its initial 0.
TEST(Scene, RoomIdOnASceneWithoutRoomsChangesNothing)
{
    Scene scene(2, 0);
    Recorder recorder;
    scene.addObserver(&recorder);
    scene.SetSourceRoomId(0, 0);
    scene.SetSourceRoomId(1, 5);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(scene.GetSourceRoomId(0), 0u);
    // The whole-record form keeps the decay with the source instead.
    scene.SetPerceptualFactors(0, Vorn::PerceptualFactors(90, 30, 30, 48, 34, 24, 80, 25, 35));
    EXPECT_EQ(scene.GetRuzo(0).GetRoomReverberanceFact(), 80.0f);
}

// An id out of range is dropped, not limited to the last room: the source stays in room 0 instead
// of moving to room 1.
TEST_F(SceneTest, RoomIdBeyondTheRoomsIsRefused)
{
    scene.SetSourceRoomId(0, 7);
    EXPECT_EQ(scene.GetSourceRoomId(0), 0u);
    EXPECT_TRUE(recorder.events.empty());
}

// Room factors are also held by the operators of the sources in the room, so a reset has to update
// both. The reverb record is reported first, as with the other room setters.
TEST_F(SceneTest, ResetRoomToDefaultsReachesEverySourceOfTheRoom)
{
    scene.SetSourceRoomId(1, 1);
    scene.SetRoomReverberanceFact(1, 90.0f);
    scene.SetHeavinessFact(1, 40.0f);
    recorder.events.clear();
    scene.ResetRoomToDefaults(1);
    EXPECT_EQ(recorder.events.front().kind, "reverb");
    Vorn::Ruzo const& ruzo = scene.GetRuzo(1);
    EXPECT_EQ(ruzo.GetRoomReverberanceFact(), 65.0f);
    EXPECT_EQ(ruzo.GetHeavinessFact(), 25.0f);
    EXPECT_EQ(ruzo.GetLivenessFact(), 35.0f);
    Vorn::ReverbDspParameters r;
    scene.GetReverbDspParameters(1, r);
    EXPECT_NEAR(r.decayTime, 1.995f, 1e-3f);
    EXPECT_NEAR(r.relativeDecayLow, 1.0f, 1e-4f);
    EXPECT_NEAR(r.relativeDecayHigh, 0.501f, 1e-3f);
    // The untouched source in room 0 keeps its own factors.
    EXPECT_EQ(scene.GetRuzo(0).GetRoomReverberanceFact(), 65.0f);
}

TEST_F(SceneTest, SourceCountsPerRoom)
{
    scene.SetSourceRoomId(2, 1);
    EXPECT_EQ(scene.GetNumSourcesInsideRoom(0), 2u);
    EXPECT_EQ(scene.GetNumSourcesInsideRoom(1), 1u);
    // The form with one argument moves all sources, which leaves room 0 empty and its reverb with
    // nothing to process.
    scene.SetSourceRoomId(1u);  // every source
    EXPECT_EQ(scene.GetNumSourcesInsideRoom(0), 0u);
    EXPECT_FALSE(scene.ReverbHasSourcesToProcess(0));
    EXPECT_TRUE(scene.ReverbHasSourcesToProcess(1));
}

TEST_F(SceneTest, FrequenciesAreLimitedAndReachTheRoomSources)
{
    scene.SetFreqLow(0, 5.0f);
    scene.SetFreqHigh(0, 30000.0f);
    EXPECT_EQ(recorder.lastReverb.crossoverFrequencyLow, 20.0f);
    EXPECT_EQ(recorder.lastReverb.crossoverFrequencyHigh, 20000.0f);
    // The operators must receive the limited values, 20 and 20000, not the ones passed in. Sources
    // 0 and 2 are both in room 0.
    EXPECT_EQ(scene.GetRuzo(0).GetFreqLow(), 20.0f);
    EXPECT_EQ(scene.GetRuzo(2).GetFreqHigh(), 20000.0f);
}

// The omni response is 1.7 dB up in the low band and 3.8 dB down in the high band, and the axis is
// flat. Both use 177 and 5657, the same crossovers a room reports, whereas an operator built on
// its own starts with 250 and 4000.
TEST(Scene, DefaultFilterConstants)
{
    EXPECT_EQ(Scene::DefaultOmniParameters, Vorn::HLShelfParameters(0, 1.7f, 0, -3.8f, 177, 5657));
    EXPECT_EQ(Scene::DefaultAxisParameters, Vorn::HLShelfParameters(0, 0, 0, 0, 177, 5657));
}

// The steps run in order on one scene, so each starts from the state the earlier ones left: "same
// yaw", for instance, is silent only because the step before it set 0.5. Inserting or moving a
// step can change what later ones report. Setting the listener yaw reports positions even when it
// stays 0, and the whole record reports its source before the room. A changed drop model is silent
// because it acts only when the distance changes next.
TEST_F(SceneTest, EachChangeGivesExactlyItsNotifications)
{
    Vorn::SourceDspParameters p;
    // Without these reads the first recomputation of a source would differ from its flat copy and
    // could report a change that the step did not make.
    for (unsigned int i = 0; i < 3; ++i)
        scene.GetSourceDspParameters(i, p);  // copies up to date, silently
    ASSERT_TRUE(recorder.events.empty());

    Vorn::PerceptualFactors louder;
    louder.sourcePresence = 100.0f;
    struct Step {
        char const* what;
        std::function<void()> change;
        Kinds expected;
    };
    Step const steps[] = {
        {"yaw", [&] { scene.SetSourceYaw(1, 0.5f); }, {"source1"}},
        {"same yaw", [&] { scene.SetSourceYaw(1, 0.5f); }, {}},
        {"roll (no DSP effect)", [&] { scene.SetSourceRoll(0, 0.3f); }, {}},
        {"aperture", [&] { scene.SetSourceAperture(0, 1.0f); }, {"source0"}},
        {"presence of all", [&] { scene.SetSourcePresenceFact(50.0f); }, {"source0", "source1", "source2"}},
        {"listener yaw 0", [&] { scene.SetListenerYaw(0.0f); }, {"position0", "position1", "position2"}},
        {"position", [&] { scene.SetSourcePosition(2, CartesianVector(0, 2, 0)); }, {"position2", "source2"}},
        {"whole record", [&] { scene.SetPerceptualFactors(0, louder); }, {"source0", "reverb0", "reverb0", "reverb0"}},
        {"same liveness", [&] { scene.SetRoomLivenessCrit(0, 0.5f); }, {"reverb0"}},
        {"liveness of all rooms", [&] { scene.SetRoomLivenessCrit(0.3f); },
         {"reverb0", "reverb1"}},  // the high decay is the room's: source values stay
        {"empty room", [&] { scene.SetFreqLow(1, 100.0f); }, {"reverb1"}},
        {"drop model", [&] { scene.SetSourceDropMode(1, "linear"); }, {}},
        {"reset source", [&] { scene.ResetSourceToDefaults(2); }, {"source2"}},
    };
    for (Step const& step : steps) {
        // The log is emptied but the scene is not reset, so only the events of this step are
        // compared.
        recorder.events.clear();
        step.change();
        EXPECT_EQ(recorder.kinds(), step.expected) << step.what;
    }
}
