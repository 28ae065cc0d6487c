// Shelf-filter response curve and its editor panel.
#include "GuiTestSupport.h"
#include "HLShelfComponent.h"

#include <cmath>
#include <complex>

namespace {

struct ShelfRecorder : HLShelfFrequencyResponseComponentListener {
    int changes = 0, closes = 0;
    HLShelfFrequencyResponseComponent* from = nullptr;
    void hlshelfStateChanged(HLShelfFrequencyResponseComponent* c) override
    {
        ++changes;
        from = c;
    }
    void HLShelfWClose() override { ++closes; }
};

long double magnitudedB(const Vorn::BiquadFrequencyResponse& s, long double f)
{
    float b0, b1, b2, a0, a1, a2;
    s.GetCoefficients(b0, b1, b2, a0, a1, a2);
    long double const B0 = b0, B1 = b1, B2 = b2, A0 = a0, A1 = a1, A2 = a2;
    long double const w = 2.0L * 3.14159265358979323846L * f / s.GetSamplerate();
    std::complex<long double> const z1 = std::polar(1.0L, -w), z2 = std::polar(1.0L, -2.0L * w);
    return 20.0L * std::log10(std::abs((B0 + B1 * z1 + B2 * z2) / (A0 + A1 * z1 + A2 * z2)));
}

Vorn::HLShelfParameters values(const HLShelfFrequencyResponseComponent& c)
{
    Vorn::HLShelfParameters p;
    c.GetParameters(p);
    return p;
}

}  // namespace

TEST(ShelfCurve, SettersCompareForceAndNotify)
{
    HLShelfFrequencyResponseComponent curve("c");
    ShelfRecorder a, b;
    curve.addListener(&a);
    curve.addListener(&a);
    curve.addListener(nullptr);
    curve.addListener(&b);

    Vorn::HLShelfParameters p;  // the defaults
    curve.SetParameters(p, true, false);
    EXPECT_EQ(a.changes, 0);
    curve.SetParameters(p, false, true);
    EXPECT_EQ(a.changes, 0);
    curve.SetParameters(p, true, true);
    EXPECT_EQ(a.changes, 1);
    EXPECT_EQ(b.changes, 1);

    curve.SetGainLowdB(0.0f);  // single-value setters always notify
    EXPECT_EQ(a.changes, 2);
    curve.ResetToDefaults(false);
    EXPECT_EQ(a.changes, 2);
    curve.ResetToDefaults(true);
    EXPECT_EQ(a.changes, 3);

    // Out of range: stored as given, the designer clamps its own copy.
    curve.SetGainLowdB(45.0f);
    EXPECT_EQ(values(curve).gainLow, 45.0f);
    EXPECT_EQ(curve.GetDesigner().GetDoubleShelvingParameters().gainLow, 30.0f);

    // A listener that removes itself is not called again and skips nobody.
    struct SelfRemover : ShelfRecorder {
        HLShelfFrequencyResponseComponent* owner = nullptr;
        void hlshelfStateChanged(HLShelfFrequencyResponseComponent* c) override
        {
            ShelfRecorder::hlshelfStateChanged(c);
            owner->removeListener(this);
        }
    } self;
    self.owner = &curve;
    curve.addListener(&self);
    int const before = a.changes;
    curve.SetGainMeddB(1.0f);
    curve.SetGainMeddB(2.0f);
    EXPECT_EQ(self.changes, 1);
    EXPECT_EQ(a.changes, before + 2);
    EXPECT_EQ(b.changes, before + 2);
}

TEST(ShelfCurve, HandlesPressDragAndWheel)
{
    HLShelfFrequencyResponseComponent curve("c");  // 200 x 100, tolerance 5
    ShelfRecorder rec;
    curve.addListener(&rec);
    ASSERT_EQ(curve.HandleTolerance(), 5);

    // On a corner line far from any gain handle: the corner.
    float const xl = curve.FrequencyToX(250.0f);
    curve.pressAt(xl + 1.0f, 5.0f);
    EXPECT_EQ(curve.GetSelectedHandle(), 3);
    curve.pressAt(curve.FrequencyToX(4000.0f) - 2.0f, 95.0f);
    EXPECT_EQ(curve.GetSelectedHandle(), 4);
    curve.pressAt(1.0f, 1.0f);
    EXPECT_EQ(curve.GetSelectedHandle(), -1);

    // A gain handle lying on a corner line wins over the corner.
    curve.SetFreqLow(1000.0f);
    curve.SetFreqHigh(1000.0f);  // the mid handle sits on both corner lines
    auto const mid = curve.GainHandlePosition(1);
    curve.pressAt(mid.x, mid.y);
    EXPECT_EQ(curve.GetSelectedHandle(), 1);
    curve.ResetToDefaults(true);

    // Dragging above the top edge: +30 dB with G0 = 0, and +30 dB reached
    // 10 dB below the top with G0 = -10.
    auto const low = curve.GainHandlePosition(0);
    curve.pressAt(low.x, low.y);
    ASSERT_EQ(curve.GetSelectedHandle(), 0);
    curve.dragTo(low.x, -50.0f);
    EXPECT_FLOAT_EQ(values(curve).gainLow, 30.0f);
    curve.SetGainGlobaldB(-10.0f);
    curve.dragTo(low.x, curve.GainToY(20.0f));
    EXPECT_NEAR(values(curve).gainLow, 30.0f, 1e-4f);
    curve.dragTo(low.x, curve.GainToY(10.0f));
    EXPECT_NEAR(values(curve).gainLow, 20.0f, 1e-4f);

    // The wheel: 9 dB per unit on a gain, an octave per unit on a corner.
    curve.wheel(-1.0f);
    EXPECT_NEAR(values(curve).gainLow, 11.0f, 1e-4f);
    curve.pressAt(curve.FrequencyToX(4000.0f), 50.0f);
    ASSERT_EQ(curve.GetSelectedHandle(), 4);
    curve.wheel(1.0f);
    EXPECT_NEAR(values(curve).freqHigh, 8000.0f, 1e-2f);
    curve.wheel(10.0f);
    EXPECT_FLOAT_EQ(values(curve).freqHigh, 20000.0f);

    // No handle: values unchanged, listeners still told.
    curve.pressAt(1.0f, 1.0f);
    auto const before = values(curve);
    int const n = rec.changes;
    curve.wheel(1.0f);
    EXPECT_EQ(values(curve), before);
    EXPECT_EQ(rec.changes, n + 1);
}

// Mouse events handed in by a host carry no pointer state of the toolkit's
// own: a press and drag on a handle still edits, and the handles show.
TEST(ShelfCurve, HandedInMouseEventsEditAndShowTheHandles)
{
    HLShelfFrequencyResponseComponent curve("c");
    ShelfRecorder rec;
    curve.addListener(&rec);
    auto event = [&](juce::Point<float> at, juce::Point<float> down, bool dragged) {
        auto const now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0, &curve,
                                &curve, now, down, now, 1, dragged);
    };
    auto const low = curve.GainHandlePosition(0);
    juce::Point<float> const to(low.x, curve.GainToY(12.0f));
    curve.mouseDown(event(low, low, false));
    curve.mouseDrag(event(to, low, true));
    curve.mouseUp(event(to, low, true));
    EXPECT_NEAR(values(curve).gainLow, 12.0f, 0.5f);
    EXPECT_GE(rec.changes, 2);

    // The corner lines are drawn over the curve while the pointer is in.
    int const xl = static_cast<int>(std::lround(curve.FrequencyToX(values(curve).freqLow)));
    auto const inside = guitest::snapshot(curve);
    juce::MouseEvent const away = event({1, 1}, {1, 1}, false);
    curve.mouseExit(away);
    auto const outside = guitest::snapshot(curve);
    EXPECT_NE(inside.getPixelAt(xl, 3), outside.getPixelAt(xl, 3));
}

TEST(ShelfCurve, DrawnCurveFollowsTheFilterResponse)
{
    HLShelfFrequencyResponseComponent curve("c");
    curve.setSize(300, 120);
    curve.SetParameters(Vorn::HLShelfParameters(0.0f, 12.0f, 0.0f, -9.0f, 250.0f, 4000.0f), false, false);
    for (float f : {25.0f, 250.0f, 1000.0f, 4000.0f, 18000.0f})
        EXPECT_NEAR(curve.CurvedB(f), static_cast<double>(magnitudedB(curve.GetDesigner(), f)), 2e-3) << f;
    EXPECT_NEAR(curve.CurvedB(25.0f), 12.0f, 0.3f);     // well below the low corner
    EXPECT_NEAR(curve.CurvedB(1000.0f), 0.0f, 0.6f);    // the mid band
    EXPECT_NEAR(curve.CurvedB(19000.0f), -9.0f, 1.5f);  // towards the high band

    auto const img = guitest::snapshot(curve);
    for (float f : {30.0f, 1000.0f, 15000.0f}) {
        int const x = 3 * static_cast<int>(curve.FrequencyToX(f) / 3.0f);  // a sampled column
        int const expected = static_cast<int>(curve.GainToY(curve.CurvedB(f)));
        EXPECT_NEAR(guitest::firstRowWhere(img, x, guitest::isTealish), expected, 3) << f;
    }
}

TEST(ShelfEditor, SlidersAndCurveStayInStep)
{
    HLShelfComponent editor("shelf");
    ShelfRecorder rec;
    editor.addListener(&rec);

    editor.GetSlider(1).setValue(6.5, juce::sendNotificationSync);
    EXPECT_EQ(editor.GetValueLabel(1).getText(), "6.5 dB");
    EXPECT_EQ(rec.changes, 1);
    EXPECT_EQ(rec.from, editor.responseCurve.get());
    EXPECT_FLOAT_EQ(values(*editor.responseCurve).gainLow, 6.5f);

    // Silent set: sliders and labels clamped, the curve stores the values as given.
    Vorn::HLShelfParameters p(-80.0f, 20.0f, 0.0f, 0.0f, 250.7f, 4000.0f);
    editor.SetParameters(p, false, false);
    EXPECT_EQ(rec.changes, 1);
    EXPECT_EQ(editor.GetSlider(0).getValue(), -60.0);
    EXPECT_EQ(editor.GetValueLabel(0).getText(), "-60.0 dB");
    EXPECT_EQ(editor.GetValueLabel(1).getText(), "20.0 dB");
    EXPECT_EQ(editor.GetValueLabel(4).getText(), "250 Hz");
    EXPECT_FLOAT_EQ(values(*editor.responseCurve).gain, -80.0f);
    EXPECT_FLOAT_EQ(values(*editor.responseCurve).freqLow, 250.7f);

    // Notifying set of the same values: nothing; forced: every listener, labels rewritten.
    editor.SetParameters(p, true, false);
    EXPECT_EQ(rec.changes, 1);
    editor.SetParameters(p, true, true);
    EXPECT_EQ(rec.changes, 2);
    EXPECT_EQ(editor.GetValueLabel(0).getText(), "-80.0 dB");  // written from the curve, unclamped
    EXPECT_EQ(editor.GetValueLabel(4).getText(), "250 Hz");

    // Reset button only when something differs; ResetToDefaults always.
    editor.GetResetButton().triggerClick();
    guitest::pumpMessages();
    EXPECT_EQ(rec.changes, 3);
    editor.GetResetButton().triggerClick();
    guitest::pumpMessages();
    EXPECT_EQ(rec.changes, 3);
    editor.ResetToDefaults();
    EXPECT_EQ(rec.changes, 4);
    EXPECT_EQ(editor.GetValueLabel(5).getText(), "4000 Hz");

    // A corner no integer can hold is still written, not converted.
    editor.SetParameters(Vorn::HLShelfParameters(0, 0, 0, 0, 1.0e20f, std::nanf("")), true, false);
    EXPECT_TRUE(editor.GetValueLabel(4).getText().endsWith(" Hz"));
    EXPECT_TRUE(editor.GetValueLabel(5).getText().endsWith(" Hz"));

    // Close shortcuts reach every listener once; other keys do nothing.
    EXPECT_FALSE(editor.keyPressed(juce::KeyPress('w', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE(editor.keyPressed(juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE(editor.keyPressed(
        juce::KeyPress('w', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(rec.closes, 2);

    std::unique_ptr<HLShelfComponent> made(createHLShelfComponent());
    EXPECT_EQ(made->getName(), "vorn.hlshelf~");
    EXPECT_EQ(made->GetTitleFrame().getText(), "vorn.hlshelf~");
    EXPECT_TRUE(guitest::snapshot(*made).isValid());
}

TEST(ShelfEditor, FrequencyValuesBreakAtTheUnitNotInTheNumber)
{
    HLShelfComponent editor("t");
    struct Case { float low, high; } const cases[] = {{20, 20000}, {12345, 10000}, {250, 4000}, {177, 5657}};
    for (auto const& c : cases) {
        editor.SetParameters(Vorn::HLShelfParameters(0, 0, 0, 0, c.low, c.high), true, false);
        for (int i : {4, 5}) {
            auto& label = editor.GetValueLabel(i);
            auto const number = label.getText().upToFirstOccurrenceOf(" ", false, false);
            auto const lines = guitest::drawnLines(label);
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines.front() == number || lines.front() == label.getText())
                << label.getText() << ": " << lines.front() << " on the first line";
        }
    }
}
