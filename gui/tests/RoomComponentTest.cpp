// Room page of the perceptual-operator panel: windows of the delay chain,
// factor-to-criteria conversion, room size, reset and reports.
#include "GuiTestSupport.h"
#include "RoomComponent.h"

#include "room/VornRoomIRParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Event = std::pair<unsigned int, int>;

// Stores the room number with the parameter index, and -1 for the form that reports a whole room,
// so a test can also prove that this form was not used.
struct RoomRecorder : RoomComponentListener {
    std::vector<Event> events;
    void RoomComponentChanged(unsigned int r) override { events.emplace_back(r, -1); }
    void RoomComponentChanged(unsigned int r, RoomComponentParametersIndex i) override
    {
        events.emplace_back(r, static_cast<int>(i));
    }
    // Drops the room number but keeps order and repeats, for tests that have just one page.
    std::vector<int> indices() const
    {
        std::vector<int> out;
        for (auto const& e : events)
            out.push_back(e.second);
        return out;
    }
};

class RoomPageTest : public ::testing::Test {
protected:
    RoomPageTest() : page(1, 8)
    {
        guitest::pumpMessages();
        // A known chain: the defaults once more (the constructor's reset is
        // confined by the sliders' starting values).
        page.SetRoomSize(2000.0f, false);
        // The order matters because each value is confined by its neighbours. The early end cannot
        // pass the cluster end, and the early start cannot pass the early end, so the outer limits
        // are raised first. With the cluster end still at 1 ms, the early end would stick at 1 ms
        // as well. The room size comes before them because it writes these values itself.
        page.SetClusterMax(Defaults::DefaultClusterEnd, false);
        page.SetEarlyMax(Defaults::DefaultEarlyEnd, false);
        page.SetEarlyMin(Defaults::DefaultEarlyStart, false);
        page.SetClusterMin(Defaults::DefaultClusterStart, false);
        page.SetReverbStart(Defaults::DefaultReverbStart, false);
        // The silent setters may still leave messages queued. They are drained before the recorder
        // is attached, so each test begins with an empty list.
        guitest::pumpMessages();
        page.addListener(&recorder);
    }
    // The recorder is destroyed before the page, so it has to leave the listener list here.
    ~RoomPageTest() override { page.removeListener(&recorder); }

    using Defaults = Vorn::VornDefaultParameters;
    // The slider holds a double. Narrowing it lets tests compare it with the float values they
    // passed in.
    float slider(RoomComponentParametersIndex i) const { return static_cast<float>(page.GetSlider(i)->getValue()); }
    juce::String label(RoomComponentParametersIndex i) const { return page.GetValueLabel(i)->getText(); }

    RoomComponent page;
    RoomRecorder recorder;
};

}  // namespace

TEST(RoomPage, NewPageStartsWithTheConfinedEarlyStart)
{
    // Built without the fixture, because the fixture applies the chain a second time and would
    // hide what the constructor leaves behind.
    RoomComponent page(0, 8);
    EXPECT_EQ(page.getWidth(), 760);
    // The early end could not exceed the cluster end (1 ms) when the room
    // size was applied, and the default early start is confined to it.
    EXPECT_EQ(page.GetValueLabel(EarlyStartIndex)->getText(), "1.00 ms");
    EXPECT_EQ(page.GetValueLabel(FactReverberanceIndex)->getText(), "65");
    EXPECT_EQ(page.GetRoomSizeLabel().getText(), "2000 m^3");
    RoomComponentParameters r;
    page.GetRoomComponentParameters(r);
    EXPECT_TRUE(r.reverbActive);
    EXPECT_TRUE(r.reverbAirAbsorption);
    EXPECT_FALSE(r.reverbInfinite);
    EXPECT_FLOAT_EQ(r.reverbFreqLow, 177.0f);
    EXPECT_FLOAT_EQ(r.reverbFreqHigh, 5657.0f);
    EXPECT_FLOAT_EQ(r.airRolloffFrequency, 10000.0f);
    EXPECT_FALSE(page.GetSlider(RoomInputGainIndex)->isVisible());

    // The listener registered right after construction hears the sliders
    // the reset moved.
    RoomRecorder late;
    page.addListener(&late);
    // Nothing has been pumped since construction, so the slider messages are still waiting and now
    // reach the late listener. The fixture pumps before it adds its recorder for this same reason.
    guitest::pumpMessages();
    EXPECT_FALSE(late.events.empty());
    page.removeListener(&late);
}

TEST_F(RoomPageTest, DelayChainWindows)
{
    // Each row names a setter by member pointer, the slider it moves, the value asked for, and the
    // value and label text expected after confinement.
    struct Case {
        void (RoomComponent::*setter)(float, bool);
        RoomComponentParametersIndex index;
        float value;
        float expected;
        const char* text;
    };
    // Some limits come from the neighbours: an early start of 200 stops at the early end, 39.71,
    // and an early end of 150 stops at the cluster end, 105.64. Others are the slider's own, such
    // as the 500 ms ceiling of the reverb start. A value that is not a number must come out as 0
    // and not reach the slider.
    Case const cases[] = {
        {&RoomComponent::SetEarlyMin, EarlyStartIndex, 200.0f, 39.71f, "39.71 ms"},
        {&RoomComponent::SetEarlyMin, EarlyStartIndex, 0.5f, 1.0f, "1.00 ms"},
        {&RoomComponent::SetEarlyMax, EarlyEndIndex, 150.0f, 105.64f, "105.64 ms"},
        {&RoomComponent::SetClusterMax, ClusterEndIndex, 10.0f, 42.47f, "42.47 ms"},
        {&RoomComponent::SetReverbStart, ReverbStartIndex, 20.0f, 42.47f, "42.47 ms"},
        {&RoomComponent::SetReverbStart, ReverbStartIndex, 900.0f, 500.0f, "500.00 ms"},
        {&RoomComponent::SetRoomInputGain, RoomInputGainIndex, -50.0f, -30.0f, "-30.0 dB"},
        {&RoomComponent::SetReverbFreqLow, ReverbFreqLowIndex, 5.0f, 20.0f, "20.00 Hz"},
        {&RoomComponent::SetModalDensity, ModalDensityIndex, 0.86f, 0.86f, "0.86"},
        {&RoomComponent::SetEarlyShape, EarlyShapeIndex, std::numeric_limits<float>::quiet_NaN(), 0.0f, "0.00"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from the default chain.
        page.SetClusterMax(Defaults::DefaultClusterEnd, false);
        // The cluster end has just been restored, which gives the early end room to return to its
        // default after a row that narrowed the chain.
        page.SetEarlyMax(Defaults::DefaultEarlyEnd, false);
        page.SetEarlyMin(Defaults::DefaultEarlyStart, false);
        page.SetClusterMin(Defaults::DefaultClusterStart, false);
        (page.*c.setter)(c.value, false);
        // The slider and the label are checked separately, since the label is formatted text and
        // could lag behind the value.
        EXPECT_NEAR(slider(c.index), c.expected, 1e-4f);
        EXPECT_EQ(label(c.index), c.text);
    }
    // With the cluster end at 300 ms the early end stops at its own 120 ms.
    page.SetClusterMax(300.0f, false);
    page.SetEarlyMax(150.0f, false);
    EXPECT_NEAR(slider(EarlyEndIndex), 120.0f, 1e-4f);
    // Slider reports arrive through the message queue, so an empty list proves nothing until it
    // has been drained.
    guitest::pumpMessages();
    EXPECT_TRUE(recorder.events.empty()) << "notify false never reports";
}

// The echogram draws the cluster as offsets from the early bounds; the room
// keeps the cluster's own start and end, so after an early bound moves the
// drawn cluster must still start and end where the room's does.
TEST_F(RoomPageTest, EchogramClusterStaysWhereTheRoomPutsItWhenTheEarlyBoundsMove)
{
    struct Case {
        void (RoomComponent::*setter)(float, bool);
        float value;
        const char* what;
    };
    // The rows move the early bounds only. The cluster keeps its place, and just the offsets have
    // to change.
    Case const cases[] = {
        {&RoomComponent::SetEarlyMin, 30.0f, "early start later"},
        {&RoomComponent::SetEarlyMax, 80.0f, "early end later"},
        {&RoomComponent::SetEarlyMax, 25.0f, "early end earlier"},
    };
    for (auto const& c : cases) {
        page.SetEarlyMax(Defaults::DefaultEarlyEnd, false);
        page.SetEarlyMin(Defaults::DefaultEarlyStart, false);
        page.SetClusterMin(Defaults::DefaultClusterStart, false);
        page.SetClusterMax(Defaults::DefaultClusterEnd, false);
        (page.*c.setter)(c.value, false);
        // No pump comes between the setter and these reads, so the echogram must follow at once,
        // even with notify false.
        ImpulseResponseComponent const& view = page.GetEchogram();
        // The start offset counts from the early start and the end offset from the early end. For
        // a cluster starting at 45 ms, moving the early start from 20 to 30 ms must change the
        // start offset from 25 to 15 ms. An offset left at 25 would draw the cluster at 55 ms.
        EXPECT_NEAR(view.GetClusterStartOffset(), slider(ClusterStartIndex) - slider(EarlyStartIndex), 1e-3f) << c.what;
        EXPECT_NEAR(view.GetClusterEndOffset(), slider(ClusterEndIndex) - slider(EarlyEndIndex), 1e-3f) << c.what;
    }
}

TEST_F(RoomPageTest, FactorsBecomeCriteria)
{
    // The values give round results. Reverberance 65 gives 10^0.3, about 2.00 s; heaviness 25
    // gives 10^0 = 1; liveness 35 gives 10^-0.3, about 0.50.
    page.SetReverberance(65, false);
    page.SetHeaviness(25, false);
    page.SetLiveness(35, false);
    // Closed forms: 10^((0.2 R - 10) / 10) and so on.
    EXPECT_NEAR(page.GetDecayTime(), std::pow(10.0L, (0.2L * 65 - 10) / 10), 1e-5);
    EXPECT_NEAR(page.GetRelativeDecayLow(), std::pow(10.0L, (0.4L * 25 - 10) / 10), 1e-6);
    EXPECT_NEAR(page.GetRelativeDecayHigh(), std::pow(10.0L, (0.2L * 35 - 10) / 10), 1e-6);
    // The switch changes the texts only. The sliders keep their factors, which is why switching
    // back later shows a factor again.
    page.DisplayAcousticalCriteria(true);
    EXPECT_EQ(label(FactReverberanceIndex), "2.00 s");
    EXPECT_EQ(label(FactHeavinessIndex), "1.00");
    EXPECT_EQ(label(FactLivenessIndex), "0.50");
    EXPECT_EQ(page.GetNameLabel(FactHeavinessIndex)->getText(), "Drtl");
    EXPECT_EQ(page.GetFactorsGroup().getText(), "Acoustical Criteria");
    // A factor of 150 is confined to 100, and 10^((20 - 10) / 10) is 10 s.
    page.SetReverberance(150, false);
    EXPECT_EQ(label(FactReverberanceIndex), "10.00 s");
    page.DisplayAcousticalCriteria(false);
    EXPECT_EQ(label(FactReverberanceIndex), "100");
    EXPECT_EQ(page.GetNameLabel(FactReverberanceIndex)->getText(), "Reverberance");
    guitest::pumpMessages();
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(RoomPageTest, RoomSizeAppliesTheRecommendedStructure)
{
    // A size below the range is raised to 10.
    page.SetRoomSize(5.0f, false);
    EXPECT_EQ(page.GetRoomSizeLabel().getText(), "10 m^3");
    page.SetRoomSize(2000.7f, false);
    EXPECT_EQ(page.GetRoomSizeLabel().getText(), "2000 m^3");
    EXPECT_NEAR(page.GetRoomSizeSlider().getValue(), 2000.0, 1e-6) << "the slider rests on its step";

    // Against the model called directly, from a chain wide open enough that
    // no window of the page bites.
    page.SetClusterMax(300.0f, false);
    // The cluster end had to be raised first; with it still at 105.64 ms the early end could not
    // reach 120.
    page.SetEarlyMax(120.0f, false);
    // The modal density is read before the room size is applied, because that call writes the
    // slider. The model gets the old value as its starting point; the other variables are left for
    // it to fill.
    float es, ee, ed, cs, ce, cd, rs, md = slider(ModalDensityIndex);
    // The model takes a decay time and not a factor, so the slider value goes through the same
    // formula the page uses.
    float const decay = std::pow(10.0f, (0.2f * slider(FactReverberanceIndex) - 10.0f) * 0.1f);
    page.SetRoomSize(800.0f, false);
    Vorn::RecommendedDelaysDistribution(8, 800.0f, decay, es, ee, ed, cs, ce, cd, rs, md, 0.2f, 4.0f);
    // The two arrays are matched by position and must keep the same order.
    float const expected[] = {es, ee, ed, cs, ce, cd, rs, md};
    RoomComponentParametersIndex const shown[] = {EarlyStartIndex, EarlyEndIndex, EarlyDistrIndex, ClusterStartIndex,
                                                  ClusterEndIndex, ClusterDistrIndex, ReverbStartIndex, ModalDensityIndex};
    // The tolerance allows for a slider that holds its value to two decimals.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(slider(shown[i]), expected[i], 0.006f) << shown[i];
    guitest::pumpMessages();
    EXPECT_TRUE(recorder.events.empty());

    // Moving the room-size slider reports the eight structure values, never 6.
    page.GetRoomSizeSlider().setValue(5000.0, juce::sendNotificationSync);
    EXPECT_EQ(recorder.indices(), (std::vector<int>{3, 4, 5, 7, 8, 9, 10, 11}));
}

TEST_F(RoomPageTest, ReportsFollowRealChangesOnly)
{
    page.SetEarlyShape(0.25f, true);
    page.SetModalDensity(slider(ModalDensityIndex), true);  // unchanged
    // A slider report is only queued at this point. The list fills at the pump, and then holds the
    // early shape alone, because the modal density was set to the value it already had.
    EXPECT_TRUE(recorder.events.empty());
    guitest::pumpMessages();
    EXPECT_EQ(recorder.indices(), (std::vector<int>{EarlyShapeIndex}));
    recorder.events.clear();

    page.SetInfinite(true, true);
    page.SetActive(true, true);  // already on
    // Toggles report during the call, unlike the sliders above, so no pump is needed here.
    EXPECT_EQ(recorder.indices(), (std::vector<int>{ReverbInfiniteIndex}));

    // A user drag out of the chain's window is pulled back before the report.
    recorder.events.clear();
    // 110 ms lies past the early end of 39.71 ms. The slider moves twice, out and back, yet just
    // one report may appear, and it must find the confined value in place.
    page.GetSlider(EarlyStartIndex)->setValue(110.0, juce::sendNotificationSync);
    EXPECT_NEAR(slider(EarlyStartIndex), Defaults::DefaultEarlyEnd, 1e-4f);
    EXPECT_EQ(recorder.indices(), (std::vector<int>{EarlyStartIndex}));
}

TEST_F(RoomPageTest, ResetRoomReportsOnlyWhatItChanges)
{
    // Three values leave their defaults silently, so a later report about them can come only from
    // the reset.
    page.SetEarlyShape(0.9f, false);
    page.SetInfinite(true, false);
    page.SetRoomOutputGain(-6.0f, false);
    page.GetResetButton().triggerClick();
    // A triggered click is delivered as a message, so the reset runs during this pump.
    guitest::pumpMessages();
    auto const seen = recorder.indices();
    auto count = [&](int i) { return std::count(seen.begin(), seen.end(), i); };
    // Single indices are counted instead of comparing the whole list, so other values moved by the
    // reset do not disturb the test.
    EXPECT_EQ(count(EarlyShapeIndex), 1);
    EXPECT_EQ(count(ReverbInfiniteIndex), 1);
    EXPECT_EQ(count(RoomOutputGainIndex), 1);
    EXPECT_EQ(count(FactReverberanceIndex), 0);
    EXPECT_EQ(count(-1), 0) << "the page never reports the whole room";
    RoomComponentParameters r;
    page.GetRoomComponentParameters(r);
    EXPECT_FALSE(r.reverbInfinite);
    EXPECT_FLOAT_EQ(r.outputGain, 0.0f);
}

TEST_F(RoomPageTest, RecordCopiesOneFieldBothWays)
{
    RoomComponentParameters r;
    // The value -3 is a marker no slider would give. It must outlast the unknown index 20 and then
    // be replaced by the page's 35.
    r.factLiveness = -3.0f;
    page.GetRoomComponentParameters(r, static_cast<RoomComponentParametersIndex>(20));
    EXPECT_FLOAT_EQ(r.factLiveness, -3.0f);
    page.GetRoomComponentParameters(r, FactLivenessIndex);
    EXPECT_FLOAT_EQ(r.factLiveness, 35.0f);

    RoomComponentParameters source;
    source.reverbFreqHigh = 7000.0f;
    source.reverbAirAbsorption = false;
    // Room number 2 shows up in the events below, which proves that reports carry the page's own
    // number.
    RoomComponent other(2, 8);
    // Drains the messages of the new page, so that its recorder sees only the three calls below.
    guitest::pumpMessages();
    RoomRecorder otherRecorder;
    other.addListener(&otherRecorder);
    other.SetRoomComponentParameter(source, ReverbFreqHighIndex, true);
    other.SetRoomComponentParameter(source, ReverbAirAbsorptionIndex, true);
    other.SetRoomComponentParameter(source, static_cast<RoomComponentParametersIndex>(25), true);
    guitest::pumpMessages();
    RoomComponentParameters back;
    other.GetRoomComponentParameters(back);
    EXPECT_FLOAT_EQ(back.reverbFreqHigh, 7000.0f);
    EXPECT_FALSE(back.reverbAirAbsorption);
    // The order is the reverse of the calls: the toggle reports at once, while the slider report
    // waits for the pump. The unknown index 25 adds nothing.
    EXPECT_EQ(otherRecorder.events, (std::vector<Event>{{2u, ReverbAirAbsorptionIndex}, {2u, ReverbFreqHighIndex}}));
    other.removeListener(&otherRecorder);
}

TEST(RoomPage, SnapshotShowsEchogramAndControls)
{
    RoomComponent page(0, 8);
    page.resized();
    auto const img = guitest::snapshot(page);
    ASSERT_EQ(img.getHeight(), 400);
    // A point near the lower right corner confirms the background colour that the counts below
    // compare with.
    EXPECT_EQ(img.getPixelAt(755, 395).getARGB(), 0xffdbdbdbu);
    int echogram = 0;
    for (int y = 10; y < 100; y += 2)
        for (int x = 10; x < 750; x += 2)
            echogram += img.getPixelAt(x, y).getARGB() != 0xffdbdbdbu;
    // The grid takes 45 rows of 370 samples, 16650 in all, so the threshold asks for about six
    // percent painted.
    EXPECT_GT(echogram, 1000);
    int sliders = 0;
    for (int x = 104; x < 224; ++x)
        sliders += img.getPixelAt(x, 140).getARGB() != 0xffdbdbdbu;
    // One row of 120 pixels across the sliders, of which more than 20 must be painted.
    EXPECT_GT(sliders, 20);
    guitest::pumpMessages();
}
