// Biquad response plot, stage editor and cascade editor.
#include "BiquadCascadeComponent.h"
#include "GuiTestSupport.h"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

// |H(e^jw)| of one stage from its coefficients, in long double.
long double stageMagnitudedB(const Vorn::BiquadFrequencyResponse& s, long double f)
{
    // The coefficients come out as floats and are widened before use, so the reference adds almost
    // no rounding of its own. It checks how the plot evaluates a stage, not how the stage's
    // coefficients were designed.
    float b0, b1, b2, a0, a1, a2;
    s.GetCoefficients(b0, b1, b2, a0, a1, a2);
    long double const B0 = b0, B1 = b1, B2 = b2, A0 = a0, A1 = a1, A2 = a2;
    // Angle per sample: f at half the sample rate gives pi. The division by the full denominator,
    // A0 included, means the coefficients need not be normalised.
    long double const w = 2.0L * 3.14159265358979323846L * f / s.GetSamplerate();
    std::complex<long double> const z1 = std::polar(1.0L, -w), z2 = std::polar(1.0L, -2.0L * w);
    auto const h = (B0 + B1 * z1 + B2 * z2) / (A0 + A1 * z1 + A2 * z2);
    return 20.0L * std::log10(std::abs(h));
}

// Phase of one stage in radians. std::arg returns the principal value between -pi and pi, so a sum
// over several stages may leave that range, and callers compare it without wrapping.
long double stagePhase(const Vorn::BiquadFrequencyResponse& s, long double f)
{
    float b0, b1, b2, a0, a1, a2;
    s.GetCoefficients(b0, b1, b2, a0, a1, a2);
    long double const B0 = b0, B1 = b1, B2 = b2, A0 = a0, A1 = a1, A2 = a2;
    long double const w = 2.0L * 3.14159265358979323846L * f / s.GetSamplerate();
    std::complex<long double> const z1 = std::polar(1.0L, -w), z2 = std::polar(1.0L, -2.0L * w);
    return std::arg((B0 + B1 * z1 + B2 * z2) / (A0 + A1 * z1 + A2 * z2));
}

// Rows count downward from the top edge, as dBToY does, and the area below the curve is filled.
// The first teal row in a column is therefore the curve itself.
int curveTop(const juce::Image& img, int x) { return guitest::firstRowWhere(img, x, guitest::isTealish); }

// Both callbacks write to one list, so a test can check the number of calls as well as their kind.
// The -1 cannot be confused with a parameter index, which starts at 0.
struct StageRecorder : BiquadComponentListener {
    std::vector<std::pair<int, int>> calls;  // (index, which or -1 for all)
    void BiquadComponentChanged(unsigned int i) override { calls.push_back({static_cast<int>(i), -1}); }
    void BiquadComponentChanged(unsigned int i, BiquadComponentParameterIndex w) override
    {
        calls.push_back({static_cast<int>(i), static_cast<int>(w)});
    }
};

// Keeps each call as a short text in order of arrival: "one 2 5 0" means stage 2 of cascade 5
// changed its parameter 0.
struct CascadeRecorder : BiquadCascadeComponentListener {
    std::vector<std::string> calls;
    void BiquadCascadeComponentChanged(unsigned int s, unsigned int c) override
    {
        calls.push_back("all " + std::to_string(s) + " " + std::to_string(c));
    }
    void BiquadCascadeComponentChanged(unsigned int s, unsigned int c, BiquadComponentParameterIndex w) override
    {
        calls.push_back("one " + std::to_string(s) + " " + std::to_string(c) + " " + std::to_string(w));
    }
    void BiquadCascadeComponentApplyToAll(unsigned int c) override { calls.push_back("apply " + std::to_string(c)); }
};

}  // namespace

TEST(BiquadPlot, FrequencyWalk)
{
    // The step widens with frequency: 2.5 up to 202.5, 5 up to 1002.5, 25 up to 2002.5 and 50 up
    // to 20002.5. That gives 74 + 160 + 40 + 360 = 634 points. They are all multiples of 2.5,
    // which a float holds exactly, so comparing for equality is valid.
    auto const& walk = BiquadFrequencyResponseComponent::WalkFrequencies();
    // Must stop the test on failure, because the reads of front, back and the last but one element
    // below need a filled list.
    ASSERT_EQ(walk.size(), 634u);
    EXPECT_EQ(walk.front(), 20.0f);
    EXPECT_EQ(walk[1], 22.5f);
    EXPECT_EQ(walk.back(), 20002.5f);
    EXPECT_EQ(walk[walk.size() - 2], 19952.5f);
    auto has = [&](float f) { return std::find(walk.begin(), walk.end(), f) != walk.end(); };
    for (float f : {200.0f, 202.5f, 207.5f, 997.5f, 1002.5f, 1027.5f, 2002.5f, 2052.5f})
        EXPECT_TRUE(has(f)) << f;
}

TEST(BiquadPlot, ResponseMatchesTheFilterAndIsDrawnAtThatHeight)
{
    BiquadFrequencyResponseComponent plot(2);
    plot.SetParameters(0, 1000.0f, 1.0f, 12.0f, Vorn::BiquadPeakingEQ);
    plot.SetParameters(1, 4000.0f, 0.7f, 0.0f, Vorn::BiquadLowPass);
    auto const& d = plot.GetDesigner();
    for (float f : {20.0f, 100.0f, 1000.0f, 3000.0f, 15000.0f}) {
        // Stages in series multiply their gains, so their levels in dB add up.
        long double const expected = stageMagnitudedB(d.GetStage(0), f) + stageMagnitudedB(d.GetStage(1), f);
        EXPECT_NEAR(plot.CascadeMagnitudedB(f), static_cast<double>(expected), 2e-3) << f;
        long double const phase = stagePhase(d.GetStage(0), f) + stagePhase(d.GetStage(1), f);
        EXPECT_NEAR(plot.CascadePhase(f), static_cast<double>(phase), 1e-4) << f;
    }
    // A peaking stage at its centre frequency has exactly its gain.
    BiquadFrequencyResponseComponent peak(1);
    peak.SetParameters(0, 1000.0f, 1.0f, 12.0f, Vorn::BiquadPeakingEQ);
    // Unlike the loop above, this does not use the plot's own coefficients as reference, so it
    // also covers how they are computed.
    EXPECT_NEAR(peak.CascadeMagnitudedB(1000.0f), 12.0f, 1e-3f);

    auto const img = guitest::snapshot(peak);
    int const x = static_cast<int>(peak.FrequencyToX(1000.0f));
    // The axis runs from -30 dB at y = 150 to +30 dB at y = 0, hence 12 + 30 = 42 of 60.
    int const expectedY = static_cast<int>(peak.dBToY(12.0f));  // 150 - 42/60*150 = 45
    EXPECT_EQ(expectedY, 45);
    EXPECT_NEAR(curveTop(img, x), expectedY, 3);
    // A second column far from the peak, where the level is near 0 dB and the curve near the
    // middle line. A flat line at the peak's height would fail here.
    int const x50 = static_cast<int>(peak.FrequencyToX(50.0f));
    EXPECT_NEAR(curveTop(img, x50), static_cast<int>(peak.dBToY(peak.CascadeMagnitudedB(50.0f))), 3);
}

// Sharp stages at the low end of the knobs' range: level and phase are those
// of the stage's coefficients (a +30 dB peak of Q 25 at 50 Hz was drawn at
// +13 dB and its phase turned by 18 degrees), and the curve is drawn there.
TEST(BiquadPlot, SharpLowStagesAreDrawnAtTheirOwnLevelAndPhase)
{
    struct Case { Vorn::BiquadFilterType type; float f, q, dB; };
    Case const cases[] = {{Vorn::BiquadPeakingEQ, 50, 25, 30}, {Vorn::BiquadBandPass, 50, 25, 0},
                          {Vorn::BiquadHighPass, 50, 25, 0}, {Vorn::BiquadPeakingEQ, 70, 25, -30}};
    for (Case const& c : cases) {
        BiquadFrequencyResponseComponent plot(1);
        plot.SetParameters(0, c.f, c.q, c.dB, c.type);
        auto const& stage = plot.GetDesigner().GetStage(0);
        // Steps of 2.5 add up exactly in float, so the loop lands on the centre frequencies 50 and
        // 70 themselves, where a sharp stage is hardest to get right.
        for (float f = 20.0f; f <= 200.0f; f += 2.5f) {
            long double const level = stageMagnitudedB(stage, f);
            // Close to a zero of the response a tiny absolute error becomes many dB, so very low
            // levels are not compared. The view ends at -30 dB anyway. The phase is still checked
            // at every step.
            if (level > -40.0L)
                ASSERT_NEAR(plot.CascadeMagnitudedB(f), static_cast<double>(level), 0.02) << c.type << " at " << f;
            ASSERT_NEAR(plot.CascadePhase(f), static_cast<double>(stagePhase(stage, f)), 1e-3) << c.type << " at " << f;
        }
        if (c.dB < 0.0f)
            continue;  // a narrow dip's column shows its steep sides first
        auto const img = guitest::snapshot(plot);
        int const x = static_cast<int>(plot.FrequencyToX(c.f));
        // The expected height comes from the reference level, not from the plot's own figure. A
        // +30 dB peak belongs at y = 0.
        EXPECT_NEAR(curveTop(img, x), static_cast<int>(plot.dBToY(static_cast<float>(stageMagnitudedB(stage, c.f)))), 3)
            << c.type;
    }
}

TEST(BiquadPlot, EdgesOfTheAmplitudeAndPhaseViews)
{
    BiquadFrequencyResponseComponent plot(3);
    for (unsigned int i = 0; i < 3; ++i)
        plot.SetFilterType(i, Vorn::BiquadNull);
    // Flat at 0 dB: the curve on the middle line, the area below it filled.
    auto img = guitest::snapshot(plot);
    // 0 dB lies halfway up the axis: 150 - 30/60 * 150 = 75.
    EXPECT_NEAR(curveTop(img, 150), 75, 2);

    // 40 dB draws along the top edge; minus infinity and NaN at the bottom.
    EXPECT_FLOAT_EQ(plot.dBToY(40.0f), 0.0f);
    EXPECT_FLOAT_EQ(plot.dBToY(-1.0f / 0.0f), 150.0f);
    // NaN compares false with everything, so a clamp built from comparisons alone could let it
    // through as a coordinate.
    EXPECT_FLOAT_EQ(plot.dBToY(std::nanf("")), 150.0f);
    // 10 radians is beyond pi, which a sum of several stage phases can reach; it is held at the
    // top edge.
    EXPECT_FLOAT_EQ(plot.PhaseToY(10.0f), 0.0f);

    // A notch centred on a walked frequency reaches the bottom edge there.
    BiquadFrequencyResponseComponent notch(1);
    // 1000 Hz would not do: the walk goes from 997.5 to 1002.5 and would step over the zero.
    notch.SetParameters(0, 1002.5f, 2.0f, 0.0f, Vorn::BiquadNotch);
    EXPECT_LT(notch.CascadeMagnitudedB(1002.5f), -30.0f);

    // Unknown index: nothing changes.
    BiquadComponentParameter p;
    // A frequency unlike the stage's own, so that a write through the unknown index would show.
    p.freq = 5000.0f;
    notch.SetParameters(0, p, static_cast<BiquadComponentParameterIndex>(7));
    EXPECT_EQ(notch.GetDesigner().GetStage(0).GetFreq(), 1002.5f);
    notch.SetFreq(9, 100.0f);  // stage out of range: ignored

    // The two views exclude each other: switching one off turns the other on. A snapshot in each
    // runs its painting code.
    notch.DrawAmplitude(false);
    EXPECT_TRUE(notch.IsDrawingPhase());
    EXPECT_TRUE(guitest::snapshot(notch).isValid());
    notch.DrawPhase(false);
    EXPECT_FALSE(notch.IsDrawingPhase());
    notch.SetNumCascades(4);
    EXPECT_EQ(notch.GetDesigner().GetNumCascades(), 4u);
    EXPECT_TRUE(guitest::snapshot(notch).isValid());
}

TEST(BiquadStage, KnobsRoundClampAndAnnounceLater)
{
    BiquadComponent stage(3, 1);
    StageRecorder rec;
    // Added twice and followed by a null: the single call expected below shows that a duplicate is
    // registered once and a null is skipped.
    stage.addListener(&rec);
    stage.addListener(&rec);
    stage.addListener(nullptr);

    // Below the knob's range, so it ends up as 50 once the message is handled.
    stage.SetFreq(10.0f, true);
    BiquadComponentParameter p;
    stage.GetParameters(p);
    EXPECT_EQ(p.freq, 1000.0f);  // announced later, not yet stored
    guitest::pumpMessages();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], std::make_pair(3, static_cast<int>(FreqIndex)));
    stage.GetParameters(p);
    EXPECT_EQ(p.freq, 50.0f);

    // 0.123 is raised to the lower limit 0.5; 1.234 is rounded to two decimals.
    struct Case { float in, stored; } const qs[] = {{0.123f, 0.5f}, {1.234f, 1.23f}};
    for (auto const& c : qs) {
        stage.SetQ(c.in, true);
        guitest::pumpMessages();
        stage.GetParameters(p);
        EXPECT_NEAR(p.Q, c.stored, 1e-5f);
    }
    rec.calls.clear();
    // Setting a knob to the value it already has is no change, so nothing is announced.
    stage.SetQ(1.23f, true);  // what the knob already shows
    stage.SetdBGain(0.0f, true);
    guitest::pumpMessages();
    EXPECT_TRUE(rec.calls.empty());

    // Without notification the stored parameters are not updated either: the gain still reads 0
    // afterwards, not -3.
    stage.SetdBGain(-3.0f, false);
    guitest::pumpMessages();
    EXPECT_TRUE(rec.calls.empty());
    stage.GetParameters(p);
    EXPECT_EQ(p.dBGain, 0.0f);

    // The -1 values are markers: GetParameter may fill only the field asked for and must leave the
    // others alone.
    BiquadComponentParameter only;
    only.Q = -1.0f;
    only.freq = -1.0f;
    stage.GetParameter(QIndex, only);
    EXPECT_NEAR(only.Q, 1.23f, 1e-5f);
    EXPECT_EQ(only.freq, -1.0f);
}

TEST(BiquadStage, TypedTextMovesAKnobOnlyWhenItReadsAsANumber)
{
    BiquadComponent stage(0, 0);
    StageRecorder rec;
    stage.addListener(&rec);
    // The rows depend on their order, since rejected text must leave the value of the row before.
    // "800 kHz" keeps 2500 rather than being read as 800, and " -" keeps the 20000 left by
    // "1e400". Numbers out of range are accepted and clamped to 50 or 20000.
    struct Case { const char* typed; float freq; } const cases[] = {
        {"2500", 2500}, {"abc", 2500}, {"", 2500}, {"nan", 2500}, {"7,5", 2500}, {"1.2.3", 2500},
        {"800 kHz", 2500}, {"1e4", 10000}, {"+800 Hz", 800}, {"640Hz", 640}, {"25000", 20000}, {"-3", 50},
        {"1e400", 20000}, {" -", 20000}, {".", 20000}, {"4e", 20000}};
    for (auto const& c : cases) {
        guitest::typeIntoTextBox(stage.GetFrequencyKnob(), c.typed);
        BiquadComponentParameter p;
        stage.GetParameters(p);
        EXPECT_NEAR(p.freq, c.freq, 1e-3f) << c.typed;
        // Compares the shown text through the knob's own formatter, so a knob that moved away from
        // the stored value is caught too.
        EXPECT_EQ(stage.GetFrequencyKnob().getTextFromValue(stage.GetFrequencyKnob().getValue()),
                  stage.GetFrequencyKnob().getTextFromValue(c.freq)) << c.typed;
    }
    rec.calls.clear();
    guitest::typeIntoTextBox(stage.GetQKnob(), "wide");
    guitest::typeIntoTextBox(stage.GetGainKnob(), "");
    EXPECT_TRUE(rec.calls.empty());
    BiquadComponentParameter p;
    stage.GetParameters(p);
    EXPECT_EQ(p.Q, 1.0f);
    EXPECT_EQ(p.dBGain, 0.0f);
    guitest::typeIntoTextBox(stage.GetGainKnob(), "-4.5 dB");
    stage.GetParameters(p);
    EXPECT_NEAR(p.dBGain, -4.5f, 1e-5f);
}

TEST(BiquadStage, TypeListAndReset)
{
    BiquadComponent stage(0, 0);
    StageRecorder rec;
    stage.addListener(&rec);
    auto& list = stage.GetTypeList();

    struct Case { const char* text; Vorn::BiquadFilterType type; } const cases[] = {
        {"Gain", Vorn::BiquadSimpleGain}, {"None", Vorn::BiquadNull}, {"Notch", Vorn::BiquadNotch}};
    for (auto const& c : cases) {
        rec.calls.clear();
        // The synchronous notification runs the listeners before setText returns, so no messages
        // need pumping here.
        list.setText(c.text, juce::sendNotificationSync);
        BiquadComponentParameter p;
        stage.GetParameters(p);
        EXPECT_EQ(p.filterType, c.type) << c.text;
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].second, static_cast<int>(FilterTypeIndex));
    }
    // The double shelving has no item: stored, not shown, not announced.
    rec.calls.clear();
    stage.SetFilterType(Vorn::BiquadDoubleShelving, true);
    guitest::pumpMessages();
    EXPECT_EQ(list.getText(), "Notch");
    EXPECT_TRUE(rec.calls.empty());
    BiquadComponentParameter p;
    stage.GetParameters(p);
    EXPECT_EQ(p.filterType, Vorn::BiquadDoubleShelving);

    // triggerClick only posts the click, so the reset happens while messages are pumped. It is
    // reported as one call for the whole stage, not one per parameter.
    stage.GetResetButton().triggerClick();
    guitest::pumpMessages();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], std::make_pair(0, -1));
    // Id 0 means no item is selected, so the list shows its placeholder text.
    EXPECT_EQ(list.getSelectedId(), 0);
    EXPECT_EQ(list.getTextWhenNothingSelected(), "Filter Type");
    stage.GetParameters(p);
    EXPECT_EQ(p.filterType, Vorn::BiquadNull);
    EXPECT_EQ(p.freq, 1000.0f);
    rec.calls.clear();
    stage.ResetToDefaults(false);
    EXPECT_TRUE(rec.calls.empty());
}

TEST(BiquadCascade, TabsResetAndNotifications)
{
    // Three stages, and 5 as the cascade's own number, which comes back in each listener call. Tab
    // names count from 1 while stage indices count from 0.
    BiquadCascadeComponent cascade(3, 5);
    ASSERT_EQ(cascade.GetTabs().getNumTabs(), 3);
    EXPECT_EQ(cascade.GetTabs().getTabNames()[2], "Filter3");
    BiquadComponentParameter p;
    cascade.GetParameters(1, p);
    EXPECT_EQ(p.freq, 1000.0f);
    EXPECT_EQ(p.filterType, Vorn::BiquadNull);

    CascadeRecorder rec;
    cascade.addListener(&rec);
    guitest::pumpMessages();  // the view list's own announcement from construction
    rec.calls.clear();

    // Turning the knob of "Filter3" reaches the copy, the plot and the listeners.
    cascade.GetStageEditor(2)->GetFrequencyKnob().setValue(2500.0, juce::sendNotificationSync);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], "one 2 5 0");
    cascade.GetParameters(2, p);
    EXPECT_EQ(p.freq, 2500.0f);
    EXPECT_EQ(cascade.GetPlot().GetDesigner().GetStage(2).GetFreq(), 2500.0f);

    // A notifying set arrives only after the announcements are handled.
    BiquadComponentParameter q;
    q.freq = 300.0f;
    q.Q = 2.0f;
    q.dBGain = 6.0f;
    q.filterType = Vorn::BiquadPeakingEQ;
    // The call returns before the stored copy changes; code that reads the parameters straight
    // afterwards still gets the old ones.
    cascade.SetParameters(0, q, true);
    cascade.GetParameters(0, p);
    EXPECT_EQ(p.freq, 1000.0f);
    guitest::pumpMessages();
    cascade.GetParameters(0, p);
    EXPECT_EQ(p.freq, 300.0f);
    EXPECT_EQ(p.filterType, Vorn::BiquadPeakingEQ);
    // The other two stages are still of the null type and add 0 dB, so the whole cascade shows the
    // 6 dB of stage 0 at its centre.
    EXPECT_NEAR(cascade.GetPlot().CascadeMagnitudedB(300.0f), 6.0f, 1e-2f);

    // "phase" changes only the plot.
    rec.calls.clear();
    cascade.GetViewList().setText("phase", juce::sendNotificationSync);
    EXPECT_TRUE(cascade.GetPlot().IsDrawingPhase());
    EXPECT_TRUE(rec.calls.empty());

    cascade.GetApplyButton().triggerClick();
    guitest::pumpMessages();
    ASSERT_EQ(rec.calls.size(), 1u);
    // The call carries only the cascade's number, so a listener has to fetch the parameters
    // itself.
    EXPECT_EQ(rec.calls[0], "apply 5");

    rec.calls.clear();
    cascade.ResetToDefaults();
    guitest::pumpMessages();
    // One whole-stage call for each stage, in index order. Setting the view back to amplitude adds
    // no entry.
    std::vector<std::string> const expected{"all 0 5", "all 1 5", "all 2 5"};
    EXPECT_EQ(rec.calls, expected);
    EXPECT_FALSE(cascade.GetPlot().IsDrawingPhase());
    EXPECT_EQ(cascade.GetViewList().getText(), "amplitude");
    cascade.GetParameters(0, p);
    EXPECT_EQ(p.freq, 1000.0f);
    EXPECT_TRUE(guitest::snapshot(cascade).isValid());
}

TEST(BiquadCascade, OneStageShowsOnlyTheCascadeCurve)
{
    BiquadCascadeComponent cascade(1, 0);
    EXPECT_EQ(cascade.GetTabs().getNumTabs(), 1);
    EXPECT_EQ(cascade.GetTabs().getTabNames()[0], "Filter1");
    // With a real filter type set, the absence of a stage curve cannot be put down to the stage
    // being null.
    cascade.GetStageEditor(0)->GetTypeList().setText("LowPass", juce::sendNotificationSync);
    auto const img = guitest::snapshot(cascade.GetPlot());
    // Stage curves are blue; with one stage none is drawn.
    bool blue = false;
    for (int y = 0; y < img.getHeight() && !blue; ++y)
        for (int x = 0; x < img.getWidth() && !blue; ++x) {
            auto const c = img.getPixelAt(x, y);
            // Blue must lead both other channels by more than 60. Teal has green close to blue, so
            // the cascade curve does not count.
            blue = c.getBlue() > c.getGreen() + 60 && c.getBlue() > c.getRed() + 60;
        }
    EXPECT_FALSE(blue);
    // An index past the last stage gives a null pointer, so callers must check the result.
    EXPECT_EQ(cascade.GetStageEditor(3), nullptr);
}
