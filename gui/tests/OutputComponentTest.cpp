// Output page: tabs per loudspeaker, equaliser records, apply-to-all and
// automatic time alignment.
#include "GuiTestSupport.h"
#include "OutputComponent.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Each callback form leaves a differently shaped string, so a test can compare a whole sequence
// with its order and repeats. The enum is written as its number: "2 0" is channel 2 with parameter
// 0, and "2 1 0" adds stage 0 at the end. The word "all" marks the form that names no parameter.
struct OutputRecorder : OutputComponentListener {
    std::vector<std::string> calls;
    void OutputComponentChanged(unsigned int c) override { calls.push_back("all " + std::to_string(c)); }
    void OutputComponentChanged(unsigned int c, OutputComponentParametersIndex w) override
    {
        calls.push_back(std::to_string(c) + " " + std::to_string(w));
    }
    void OutputComponentChanged(unsigned int c, OutputComponentParametersIndex w, unsigned int s) override
    {
        calls.push_back(std::to_string(c) + " " + std::to_string(w) + " " + std::to_string(s));
    }
};

class OutputPageTest : public ::testing::Test {
protected:
    // Three loudspeakers with two equaliser stages each. The pump delivers what construction
    // queued before the recorder is attached, so a test starts with no calls recorded.
    OutputPageTest() : page(3, 2)
    {
        guitest::pumpMessages();
        page.addListener(&recorder);
    }
    // The recorder is declared after the page and so is destroyed first. Without this removal the
    // page would still hold a listener that no longer exists while it is being destroyed itself.
    ~OutputPageTest() override { page.removeListener(&recorder); }
    OutputComponent page;
    OutputRecorder recorder;
};

// Delay sqrt-distance closed form at 340 m/s, limited by the strip.
float alignment(float radius, float distance)
{
    // Metres become milliseconds: radius 3 and distance 2 give 1 * 1000 / 340 = 2.94 ms. The limit
    // of 100 ms is reached at a difference of 34 m. Callers pass the largest distance as the
    // radius, so the result is not negative.
    return std::min(100.0f, static_cast<float>((radius - distance) * 1000.0L / 340.0L));
}

}  // namespace

TEST_F(OutputPageTest, TabsAndDefaults)
{
    // Tab names count from one, while the channel arguments used in these tests count from zero.
    EXPECT_EQ(page.GetTabs().getTabNames(), juce::StringArray({"Speaker1", "Speaker2", "Speaker3"}));
    for (unsigned int c = 0; c < 3; ++c) {
        OutputComponentParameters out;
        page.GetOuputComponentParameters(c, out);
        EXPECT_FLOAT_EQ(out.delay, 0.0f);
        // This check must stop the test, because the next lines index the second stage.
        ASSERT_EQ(out.filters.size(), 2u);
        EXPECT_FLOAT_EQ(out.filters[1].freq, 1000.0f);
        EXPECT_FLOAT_EQ(out.filters[1].Q, 1.0f);
        EXPECT_EQ(out.filters[1].filterType, Vorn::BiquadNull);
    }
}

TEST_F(OutputPageTest, RecordFollowsSettersAtOnce)
{
    // The setters take channel then stage, but the getters take stage then channel. Frequency is
    // written with (1, 0) and read back with (0, 1); the later calls with (1, 1) would not reveal
    // a swapped order.
    page.SetFreq(1, 0, 500.0f, false);
    EXPECT_FLOAT_EQ(page.GetFreq(0, 1), 500.0f);
    page.SetQ(1, 1, 2.0f, false);
    page.SetdBGain(1, 1, -4.0f, false);
    page.SetFilterType(1, 1, Vorn::BiquadPeakingEQ, false);
    OutputComponentParameters out;
    page.GetOuputComponentParameters(1, out);
    EXPECT_FLOAT_EQ(out.filters[0].freq, 500.0f);
    EXPECT_FLOAT_EQ(page.GetQ(1, 1), 2.0f);
    EXPECT_FLOAT_EQ(page.GetdBGain(1, 1), -4.0f);
    EXPECT_EQ(page.GetFilterType(1, 1), Vorn::BiquadPeakingEQ);

    // The delay index in the per-stage form and unknown indices do nothing.
    OutputComponentParameters in(2);
    // Both values differ from the defaults of 0 ms and 1000 Hz, so a copy made by either ignored
    // call would show.
    in.delay = 40.0f;
    in.filters[0].freq = 250.0f;
    page.SetOuputComponentParameters(2, in, OutputDelayIndex, 0, true);
    page.SetOuputComponentParameters(2, in, static_cast<OutputComponentParametersIndex>(7), true);
    EXPECT_FLOAT_EQ(page.GetFreq(0, 2), 1000.0f);
    EXPECT_FLOAT_EQ(page.GetChannel(2)->GetDelay(), 0.0f);
    // The form without a stage argument is the one that accepts the delay index.
    page.SetOuputComponentParameters(2, in, OutputDelayIndex, false);
    EXPECT_FLOAT_EQ(page.GetChannel(2)->GetDelay(), 40.0f);
    // Reports may arrive through the message queue, so the list is checked only after it has been
    // drained.
    guitest::pumpMessages();
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(OutputPageTest, StripEditsBecomeStageReports)
{
    page.GetChannel(0)->BiquadCascadeComponentChanged(1, 0);
    // One strip callback is expected to leave exactly four equal reports for channel 0, parameter
    // 1, stage 1. They are compared without a pump, so they must be made during the call.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>(4, "0 1 1")));
    recorder.calls.clear();
    page.SetDelay(2, 12.0f, true);
    guitest::pumpMessages();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"2 0"}));
}

TEST_F(OutputPageTest, ApplyToAllCopiesTheEqualiserOnly)
{
    page.SetFreq(1, 0, 300.0f, false);
    page.SetdBGain(1, 0, 5.0f, false);
    page.SetDelay(1, 7.0f, false);
    page.SetDelay(2, 3.0f, false);
    // Channel 2 already holds the gain: only its frequency differs.
    page.SetdBGain(2, 0, 5.0f, false);
    // Draining and then clearing keeps reports caused by the setup out of the counts below.
    guitest::pumpMessages();
    recorder.calls.clear();
    page.OutputChannelComponentApplyToAll(1);
    guitest::pumpMessages();
    EXPECT_FLOAT_EQ(page.GetFreq(0, 0), 300.0f);
    EXPECT_FLOAT_EQ(page.GetdBGain(0, 2), 5.0f);
    // The source delay is 7 ms, yet the other channels keep their own 0 and 3 ms.
    EXPECT_FLOAT_EQ(page.GetChannel(0)->GetDelay(), 0.0f);
    EXPECT_FLOAT_EQ(page.GetChannel(2)->GetDelay(), 3.0f);
    // Values set without notify are copied too (the strips' own copies never
    // saw them), and the source keeps its own.
    EXPECT_FLOAT_EQ(page.GetFreq(0, 1), 300.0f);
    EXPECT_FLOAT_EQ(page.GetdBGain(0, 1), 5.0f);
    EXPECT_FLOAT_EQ(page.GetFreq(0, 2), 300.0f);
    // Reports come from the other channels only, for stage values that changed.
    int frequencyOn2 = 0, fromSource = 0;
    for (auto const& c : recorder.calls) {
        // Searching backwards from position 0 tests the prefix only. "1 1 0" counts as coming from
        // the source, while "2 1 0" does not, although it contains "1 " further on.
        fromSource += c.rfind("1 ", 0) == 0;
        frequencyOn2 += c == "2 1 0";
    }
    EXPECT_EQ(fromSource, 0);
    EXPECT_GE(frequencyOn2, 1);
}

TEST_F(OutputPageTest, AutomaticAlignmentFollowsPositions)
{
    page.SetSpeakerPosition(0, Vorn::CartesianVector(2, 0, 0));
    page.SetSpeakerPosition(1, Vorn::CartesianVector(0, 3, 0));
    page.SetSpeakerPosition(2, Vorn::CartesianVector(0, -3, 0));
    EXPECT_FLOAT_EQ(page.GetChannel(0)->GetDelay(), 0.0f) << "nothing before the switch";
    // Switching on aligns at once from the stored positions. The distances are 2, 3 and 3 m, so
    // the radius is 3 and only channel 0 has to wait, by 2.94 ms.
    page.EnableAutomaticSpeakersTimeAlignment(true);
    EXPECT_NEAR(page.GetChannel(0)->GetDelay(), alignment(3, 2), 0.006f);
    EXPECT_NEAR(page.GetChannel(1)->GetDelay(), 0.0f, 1e-6f);
    guitest::pumpMessages();
    // Channels 1 and 2 were already at zero, so their delays do not change and are not reported.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"0 0"}));

    // Alignment runs after each move. The distances first become 2, 1 and 3 m, then 2, 1 and 1 m,
    // so the radius must shrink from 3 to 2: channel 0 drops to zero and channel 1 waits 2.94 ms.
    page.SetSpeakerPosition(1, Vorn::CartesianVector(0, 1, 0));
    page.SetSpeakerPosition(2, Vorn::CartesianVector(0, -1, 0));
    EXPECT_NEAR(page.GetChannel(0)->GetDelay(), 0.0f, 1e-6f);
    EXPECT_NEAR(page.GetChannel(1)->GetDelay(), alignment(2, 1), 0.006f);

    // A far loudspeaker: the near ones stop at 100 ms.
    page.SetSpeakerPosition(0, Vorn::CartesianVector(50, 0, 0));
    // The difference of 49 m would ask for about 144 ms.
    EXPECT_FLOAT_EQ(page.GetChannel(1)->GetDelay(), 100.0f);

    // Off changes nothing; a hand edit survives until the next position.
    page.EnableAutomaticSpeakersTimeAlignment(false);
    page.SetDelay(1, 5.0f, false);
    page.SetSpeakerPosition(2, Vorn::CartesianVector(0, -2, 0));
    EXPECT_FLOAT_EQ(page.GetChannel(1)->GetDelay(), 5.0f);
    // Switching on again recomputes from the stored positions, including the move made while it
    // was off. Channel 1 is still 49 m nearer than the farthest loudspeaker, so the hand edit of 5
    // ms gives way to the limit.
    page.EnableAutomaticSpeakersTimeAlignment(true);
    EXPECT_FLOAT_EQ(page.GetChannel(1)->GetDelay(), 100.0f);
    guitest::pumpMessages();
}

TEST_F(OutputPageTest, LoudspeakerCountChangesKeepTheSurvivors)
{
    // Channel 1 gets a position, a delay and a stage frequency, which must survive growing to five
    // channels and shrinking to two.
    page.SetSpeakerPosition(1, Vorn::CartesianVector(1, 2, 3));
    page.SetDelay(1, 9.0f, false);
    page.SetFreq(1, 1, 700.0f, false);
    page.SetNumSpeakers(5);
    EXPECT_EQ(page.GetTabs().getNumTabs(), 5);
    // Selecting the last tab means that the next shrink removes the strip on display.
    page.GetTabs().setCurrentTabIndex(4);
    page.SetNumSpeakers(2);
    EXPECT_EQ(page.GetTabs().getTabNames(), juce::StringArray({"Speaker1", "Speaker2"}));
    // The strip shown was removed: the last one left shows instead of none.
    EXPECT_EQ(page.GetTabs().getCurrentTabIndex(), 1);
    EXPECT_EQ(page.GetTabs().getCurrentContentComponent(), page.GetChannel(1));
    EXPECT_FLOAT_EQ(page.GetChannel(1)->GetDelay(), 9.0f);
    EXPECT_FLOAT_EQ(page.GetFreq(1, 1), 700.0f);
    EXPECT_FLOAT_EQ(page.GetSpeakerPosition(1).z, 3.0f);
    page.SetNumSpeakers(4);
    EXPECT_EQ(page.GetTabs().getTabNames(), juce::StringArray({"Speaker1", "Speaker2", "Speaker3", "Speaker4"}));
    // Channel 3 existed while there were five. Created again, it must start from defaults and not
    // from leftovers, and its position label stays empty although the stored position reads zero.
    EXPECT_FLOAT_EQ(page.GetSpeakerPosition(3).x, 0.0f);
    EXPECT_EQ(page.GetChannel(3)->GetPositionLabel(0).getText(), "");
    EXPECT_FLOAT_EQ(page.GetFreq(1, 3), 1000.0f);
    page.GetTabs().setCurrentTabIndex(0);
    page.SetNumSpeakers(3);
    // A selected tab that survives the shrink stays selected.
    EXPECT_EQ(page.GetTabs().getCurrentTabIndex(), 0);
    page.SetNumSpeakers(0);
    EXPECT_EQ(page.GetTabs().getNumTabs(), 0);
    guitest::pumpMessages();
    // Changing the count reports nothing, not even through messages queued along the way.
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(OutputPage, SnapshotShowsTabsAndStrip)
{
    OutputComponent page(2, 2);
    page.resized();
    page.GetTabs().setCurrentTabIndex(0);
    auto const img = guitest::snapshot(page);
    ASSERT_EQ(img.getWidth(), 760);
    // A point at the left edge fixes the background colour. The counts below treat a pixel of
    // another colour as painted.
    EXPECT_EQ(img.getPixelAt(2, 200).getARGB(), 0xffdbdbdbu);
    int tabBar = 0, strip = 0;
    for (int x = 8; x < 200; ++x)
        tabBar += img.getPixelAt(x, 10).getARGB() != 0xffdbdbdbu;
    for (int y = 40; y < 380; y += 3)
        for (int x = 300; x < 640; x += 3)
            strip += img.getPixelAt(x, y).getARGB() != 0xffdbdbdbu;
    // The row holds 192 pixels, and the strip grid takes 114 by 114 samples. The low thresholds
    // ask only that something is drawn, so small changes of font or layout do not matter.
    EXPECT_GT(tabBar, 50);
    EXPECT_GT(strip, 500);
    guitest::pumpMessages();
}
