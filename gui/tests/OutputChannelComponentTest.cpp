// Output channel strip: delay and distance coupling, equaliser reports.
#include "GuiTestSupport.h"
#include "OutputChannelComponent.h"

#include <limits>
#include <string>
#include <vector>

namespace {

// Exercises an output channel strip through its setters, sliders and text boxes and checks what
// its listeners are told. The recorder turns each callback into a short string, so one list
// comparison covers the kind, arguments, order and number of reports. Delay edits are announced
// through the message loop, so those tests change a value, pump messages and then read the list.
// The later tests look at labels, visibility and drawn pixels instead.
struct ChannelRecorder : OutputChannelComponentListener {
    std::vector<std::string> calls;
    void OutputChannelDelayChanged(unsigned int c) override { calls.push_back("delay " + std::to_string(c)); }
    void OutputChannelFilterChanged(unsigned int c, unsigned int s) override
    {
        calls.push_back("stage " + std::to_string(c) + " " + std::to_string(s));
    }
    void OutputChannelFilterChanged(unsigned int c, BiquadComponentParameterIndex w, unsigned int s) override
    {
        calls.push_back("filter " + std::to_string(c) + " " + std::to_string(w) + " " + std::to_string(s));
    }
    void OutputChannelComponentApplyToAll(unsigned int c) override { calls.push_back("all " + std::to_string(c)); }
};

class ChannelStripTest : public ::testing::Test {
protected:
    ChannelStripTest() : strip(4, 3)
    {
        // Drains whatever construction queued before the recorder is attached, so each test starts
        // from an empty list.
        guitest::pumpMessages();
        strip.addListener(&recorder);
        // Registered twice and followed by a null: the tests expect one entry per change, so a
        // repeated listener must not be called twice and a null must be ignored.
        strip.addListener(&recorder);
        strip.addListener(nullptr);
    }
    // Members are destroyed in reverse order, the recorder before the strip, so it has to be
    // detached here while both still exist.
    ~ChannelStripTest() override { strip.removeListener(&recorder); }
    OutputChannelComponent strip;
    ChannelRecorder recorder;
};

}  // namespace

TEST_F(ChannelStripTest, DelayClampsAndCouplesTheDistance)
{
    struct Case {
        float ms, delay, distance;
    };
    // Distance is delay x 0.34 m per ms: 12.5 ms gives 4.25 m, and 150 ms is held at 100 and gives
    // 34 m. Negative and NaN delays become 0.
    Case const cases[] = {{150, 100, 34}, {-3, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {12.5f, 12.5f, 4.25f}};
    for (auto const& c : cases) {
        strip.SetDelay(c.ms, false);
        EXPECT_NEAR(strip.GetDelay(), c.delay, 1e-4f) << c.ms;
        EXPECT_NEAR(strip.GetDistanceSlider().getValue(), c.distance, 1e-4) << c.ms;
    }
    guitest::pumpMessages();
    EXPECT_TRUE(recorder.calls.empty());

    strip.SetDelay(20, true);
    EXPECT_NEAR(strip.GetDistanceSlider().getValue(), 6.8, 1e-4);
    EXPECT_TRUE(recorder.calls.empty()) << "reported later";
    guitest::pumpMessages();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"delay 4"}));
    strip.SetDelay(20, true);
    guitest::pumpMessages();
    EXPECT_EQ(recorder.calls.size(), 1u) << "unchanged value sends nothing";
}

TEST_F(ChannelStripTest, DistanceSliderTypesTheDelay)
{
    strip.GetDistanceSlider().setValue(10.0, juce::sendNotificationSync);
    guitest::pumpMessages();
    // 10 m / 0.34 is 29.4118 ms, kept to two decimals as 29.41. That delay is worth 9.9994 m, so
    // the distance check allows 0.006.
    EXPECT_NEAR(strip.GetDelay(), 29.41f, 1e-4f);
    EXPECT_NEAR(strip.GetDistanceSlider().getValue(), 29.41 * 0.34, 0.006);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"delay 4"}));

    // Past 100 ms the delay stops and pulls the distance back to 34 m.
    recorder.calls.clear();
    // 34.3 m would need about 100.9 ms, beyond the 100 ms limit.
    strip.GetDistanceSlider().setValue(34.3, juce::sendNotificationSync);
    guitest::pumpMessages();
    EXPECT_NEAR(strip.GetDelay(), 100.0f, 1e-4f);
    EXPECT_NEAR(strip.GetDistanceSlider().getValue(), 34.0, 1e-4);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(ChannelStripTest, TypedDelayOrDistanceTakesOnlyNumbers)
{
    strip.SetDelay(12.5f, false);
    // The order matters: the delay is not reset between cases, so the rejected texts come first
    // and must leave 12.5 standing. "1e9" counts as a number and is clamped, and a trailing unit
    // is accepted.
    struct Case { const char* typed; float delay; } const delays[] = {
        {"abc", 12.5f}, {"", 12.5f}, {"0x10", 12.5f}, {"1e9", 100}, {"33 ms", 33}, {"-5", 0}};
    for (auto const& c : delays) {
        guitest::typeIntoTextBox(strip.GetDelaySlider(), c.typed);
        EXPECT_NEAR(strip.GetDelay(), c.delay, 1e-4f) << c.typed;
    }
    strip.SetDelay(12.5f, false);
    recorder.calls.clear();
    guitest::typeIntoTextBox(strip.GetDistanceSlider(), "far");
    guitest::pumpMessages();
    EXPECT_NEAR(strip.GetDelay(), 12.5f, 1e-4f);
    EXPECT_NEAR(strip.GetDistanceSlider().getValue(), 4.25, 1e-4);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ChannelStripTest, CascadeReportsCarryTheChannel)
{
    // 99 matches no single parameter, so the strip reports all four, 0 to 3, for stage 2. This
    // happens within the call, without pumping.
    strip.BiquadCascadeComponentChanged(2, 99);
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"filter 4 0 2", "filter 4 1 2", "filter 4 2 2", "filter 4 3 2"}));
    recorder.calls.clear();
    strip.GetCascade().GetApplyButton().triggerClick();
    guitest::pumpMessages();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"all 4"}));

    // A real edit through the strip's forwarding setter.
    recorder.calls.clear();
    strip.SetdBGain(1, 6.0f, true);
    guitest::pumpMessages();
    // Only the gain, parameter 2, of stage 1 changed, so a single entry is expected.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"filter 4 2 1"}));
    BiquadComponentParameter p;
    strip.GetParameters(1, p);
    EXPECT_FLOAT_EQ(p.dBGain, 6.0f);
    std::vector<BiquadComponentParameter> all(3);
    strip.GetParameters(1, all);
    EXPECT_FLOAT_EQ(all[1].dBGain, 6.0f);
    EXPECT_FLOAT_EQ(all[0].dBGain, 0.0f);
}

TEST_F(ChannelStripTest, PositionTitleAndVisibility)
{
    strip.SetSpeakerPosition(Vorn::CartesianVector(1.234f, -2.0f, 0.5f));
    EXPECT_EQ(strip.GetPositionLabel(0).getText(), "1.23");
    EXPECT_EQ(strip.GetPositionLabel(1).getText(), "-2.00");
    EXPECT_EQ(strip.GetPositionLabel(2).getText(), "0.50");
    // The title counts from one, so channel 4 reads as speaker 5.
    EXPECT_EQ(strip.GetEqualizerGroup().getText(), "Speaker 5 EQ");
    strip.EnableSpeakersTimeAlignment(false);
    EXPECT_FALSE(strip.GetDelaySlider().isVisible());
    EXPECT_FALSE(strip.GetAlignmentGroup().isVisible());
    EXPECT_TRUE(strip.GetPositionGroup().isVisible());
    EXPECT_TRUE(strip.GetCascade().isVisible());
    strip.EnableSpeakersEqualizer(false);
    EXPECT_FALSE(strip.GetCascade().isVisible());
}

TEST(ChannelStrip, SnapshotShowsAlignmentAndEqualizer)
{
    OutputChannelComponent strip(0, 2);
    strip.resized();
    auto const img = guitest::snapshot(strip);
    ASSERT_EQ(img.getWidth(), 730);
    // A corner free of controls must show the plain background, the colour that the counts below
    // treat as empty.
    EXPECT_EQ(img.getPixelAt(700, 385).getARGB(), 0xffdbdbdbu);
    int eq = 0;
    for (int y = 20; y < 370; y += 3)
        for (int x = 300; x < 620; x += 3)
            eq += img.getPixelAt(x, y).getARGB() != 0xffdbdbdbu;
    // The grid samples about 12,500 points, so the threshold asks for roughly 4% of them to be
    // drawn on.
    EXPECT_GT(eq, 500);
    int delay = 0;
    for (int x = 104; x < 264; ++x)
        delay += img.getPixelAt(x, 246).getARGB() != 0xffdbdbdbu;
    EXPECT_GT(delay, 10);
    guitest::pumpMessages();
}

// Every caption and value of the strip is drawn whole, not cut to "...".
TEST(ChannelStrip, CaptionsAndValuesFitTheirLabels)
{
    OutputChannelComponent strip(0, 2);
    // squeezedLabels skips an invisible component with all its children, so a hidden strip would
    // pass without a single label being measured.
    strip.setVisible(true);
    strip.resized();
    // Long values on purpose: signs, two-digit metres and a three-digit delay need the most room.
    strip.SetSpeakerPosition(Vorn::CartesianVector(-12.345f, -20.0f, 10.5f));
    strip.SetDelay(100.0f, false);
    EXPECT_EQ(guitest::squeezedLabels(strip), std::vector<juce::String>{});
}
