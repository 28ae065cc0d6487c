/*
 * Draws the response of a double-shelving filter on a log frequency axis and lets the mouse edit
 * it through three gain squares and two frequency lines. The values record is what is edited, and
 * designer computes the curve from it; a change loads the designer first, then informs listeners,
 * then repaints. A press picks a handle by number, 0 to 2 for low, mid and high gain, 3 and 4 for
 * low and high frequency; drags and the wheel then act on that handle.
 */
#include "HLShelfFrequencyResponseComponent.h"

#include "room/VornDefaultParameters.h"

#include <cmath>

using Vorn::VornDefaultParameters;

namespace {
const juce::Colour curveColour(0x9E2A9DA5);

Vorn::HLShelfParameters defaults()
{
    return Vorn::HLShelfParameters(VornDefaultParameters::HLShelfDefaultGain, VornDefaultParameters::HLShelfDefaultGainLow,
                                   VornDefaultParameters::HLShelfDefaultGainMed,
                                   VornDefaultParameters::HLShelfDefaultGainHigh,
                                   VornDefaultParameters::HLShelfDefaultFreqLow,
                                   VornDefaultParameters::HLShelfDefaultFreqHigh);
}

// Unordered pairs (a NaN) count as equal, so a NaN never forces a redraw loop.
bool sameValue(float a, float b) { return !(a < b) && !(b < a); }

// A NaN matches anything, so a record that differs only by a NaN counts as unchanged and
// SetParameters ignores it unless forced.
bool sameRecord(const Vorn::HLShelfParameters& a, const Vorn::HLShelfParameters& b)
{
    return sameValue(a.gain, b.gain) && sameValue(a.gainLow, b.gainLow) && sameValue(a.gainMed, b.gainMed) &&
           sameValue(a.gainHigh, b.gainHigh) && sameValue(a.freqLow, b.freqLow) && sameValue(a.freqHigh, b.freqHigh);
}

float clampGain(float g) { return juce::jlimit(HLShelfFrequencyResponseComponent::minGaindB, HLShelfFrequencyResponseComponent::maxGaindB, g); }
float clampFreq(float f) { return juce::jlimit(HLShelfFrequencyResponseComponent::minFreq, HLShelfFrequencyResponseComponent::maxFreq, f); }
}  // namespace

HLShelfFrequencyResponseComponent::HLShelfFrequencyResponseComponent(const juce::String& name)
    : juce::Component(name), designer(Vorn::BiquadDoubleShelving)
{
    setLookAndFeel(&lookAndFeel);
    designer.SetSamplerate(44100.0f);
    setSize(200, 100);
    // Painting goes to a cached image, so a change of state shows only after repaint(); a new
    // mutator must call it too.
    setBufferedToImage(true);
    selectedHandle = -1;
    // Forced because the designer must be loaded even if values already equals the defaults.
    ResetToDefaults(true);
}

HLShelfFrequencyResponseComponent::~HLShelfFrequencyResponseComponent()
{
    setLookAndFeel(nullptr);
}

void HLShelfFrequencyResponseComponent::notifyState()
{
    listeners.call([this](HLShelfFrequencyResponseComponentListener& l) { l.hlshelfStateChanged(this); });
}

void HLShelfFrequencyResponseComponent::notifyWClose()
{
    listeners.call([](HLShelfFrequencyResponseComponentListener& l) { l.HLShelfWClose(); });
}

void HLShelfFrequencyResponseComponent::applyToDesignerAndNotify()
{
    designer.SetDoubleShelvingParameters(values);
    notifyState();
    repaint();
}

void HLShelfFrequencyResponseComponent::SetSamplerate(float rate)
{
    if (!(rate > 0) || rate == designer.GetSamplerate())
        return;
    designer.SetSamplerate(rate);
    repaint();
}

void HLShelfFrequencyResponseComponent::SetParameters(const Vorn::HLShelfParameters& p, bool notify, bool force)
{
    // This early return also ends the loop when a listener hands the same record back without
    // force. The record is stored as given; in this class only dragging and the wheel clamp.
    if (sameRecord(p, values) && !force)
        return;
    values = p;
    designer.SetDoubleShelvingParameters(values);
    if (notify)
        notifyState();
    repaint();
}

// These six setters neither limit nor compare the value: each call stores it, reloads the designer
// and notifies, even if nothing changed.
void HLShelfFrequencyResponseComponent::SetGainGlobaldB(float v) { values.gain = v; applyToDesignerAndNotify(); }
void HLShelfFrequencyResponseComponent::SetGainLowdB(float v) { values.gainLow = v; applyToDesignerAndNotify(); }
void HLShelfFrequencyResponseComponent::SetGainMeddB(float v) { values.gainMed = v; applyToDesignerAndNotify(); }
void HLShelfFrequencyResponseComponent::SetGainHighdB(float v) { values.gainHigh = v; applyToDesignerAndNotify(); }
void HLShelfFrequencyResponseComponent::SetFreqLow(float v) { values.freqLow = v; applyToDesignerAndNotify(); }
void HLShelfFrequencyResponseComponent::SetFreqHigh(float v) { values.freqHigh = v; applyToDesignerAndNotify(); }

void HLShelfFrequencyResponseComponent::ResetToDefaults(bool force)
{
    auto const d = defaults();
    if (values == d && !force)
        return;
    values = d;
    applyToDesignerAndNotify();
}

// f must be above zero for the logarithm. With limits of 20 and 20000 Hz and a width of 300, 200
// Hz is one of three decades up, so x = 100. Frequencies beyond the limits give an x outside the
// component.
float HLShelfFrequencyResponseComponent::FrequencyToX(float f) const
{
    return (std::log10(f) - std::log10(minFreq)) / (std::log10(maxFreq) - std::log10(minFreq)) *
           static_cast<float>(getWidth());
}

// y grows downwards, so the lowest gain is at the bottom: with limits of -30 and 30 dB and a
// height of 120, 15 dB gives 120 - 45 / 60 * 120 = 30.
float HLShelfFrequencyResponseComponent::GainToY(float g) const
{
    float const H = static_cast<float>(getHeight());
    return H - (g - minGaindB) / (maxGaindB - minGaindB) * H;
}

// Each square sits in the middle of its band, at the height of band gain plus global gain, as
// CurvedB also adds it. With the frequency lines at 100 and 200 in a width of 300, the squares are
// at x = 50, 150 and 250.
juce::Point<float> HLShelfFrequencyResponseComponent::GainHandlePosition(int band) const
{
    float const W = static_cast<float>(getWidth());
    float const xl = FrequencyToX(values.freqLow), xh = FrequencyToX(values.freqHigh);
    switch (band) {
        case 0: return {xl / 2.0f, GainToY(values.gainLow + values.gain)};
        case 1: return {(xl + xh) / 2.0f, GainToY(values.gainMed + values.gain)};
        default: return {(xh + W) / 2.0f, GainToY(values.gainHigh + values.gain)};
    }
}

int HLShelfFrequencyResponseComponent::HandleTolerance() const
{
    // Serves as half the side of a drawn square and as the grab distance: 3 pixels at a height of
    // 60, 5 from a height of 100 upwards.
    return std::min(proportionOfHeight(0.05f), 5);
}

float HLShelfFrequencyResponseComponent::CurvedB(float f) const
{
    return designer.GetMagnitudedB(f) + designer.GetDoubleShelvingParameters().gain;
}

void HLShelfFrequencyResponseComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFFDBDBDB));
    drawAmplitudeFrequencyResponse(g);

    bool const handles = pointerInside || isMouseOverOrDragging() || handlesForced;
    if (!handles)
        return;
    float const H = static_cast<float>(getHeight());
    float const t = static_cast<float>(HandleTolerance());
    float const xl = FrequencyToX(values.freqLow), xh = FrequencyToX(values.freqHigh);
    g.setColour(curveColour.darker(0.4f));
    g.drawLine(xl, 0.0f, xl, H, 2.0f);
    g.drawLine(xh, 0.0f, xh, H, 2.0f);
    for (int band = 0; band < 3; ++band) {
        auto const p = GainHandlePosition(band);
        g.fillRect(p.x - t, p.y - t, 2.0f * t, 2.0f * t);
    }
    if (selectedHandle >= 0 && selectedHandle <= 2) {
        // The text shows the band's own gain, without the global gain that the square's position
        // includes.
        float const gain = selectedHandle == 0 ? values.gainLow : selectedHandle == 1 ? values.gainMed : values.gainHigh;
        auto const p = GainHandlePosition(selectedHandle);
        g.setColour(juce::Colours::black);
        g.drawText(juce::String(gain, 1) + " dB", static_cast<int>(p.x - 20.0f), static_cast<int>(p.y - 20.0f), 40, 40,
                   juce::Justification::centred, false);
    }
}

void HLShelfFrequencyResponseComponent::drawdBGraduations(juce::Graphics& g)
{
    float const W = static_cast<float>(getWidth());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    for (int v = static_cast<int>(minGaindB + 5); v <= static_cast<int>(maxGaindB - 5); v += 5) {
        float const y = GainToY(static_cast<float>(v));
        // Zero has to be tested first, since 0 % 20 is 0 as well: 0 dB is strongest, -20 and 20
        // are medium, the other steps faint.
        g.setColour(juce::Colours::grey.withAlpha(v == 0 ? 0.6f : v % 20 == 0 ? 0.4f : 0.2f));
        g.drawLine(0.0f, y, W, y, 1.0f);
        g.setColour(juce::Colours::black);
        g.drawFittedText(v > 0 ? "+" + juce::String(v) : juce::String(v), 0, static_cast<int>(y) - 6, 20, 12,
                         juce::Justification::right, 1, 0.7f);
    }
}

void HLShelfFrequencyResponseComponent::drawLogFreqGraduations(juce::Graphics& g)
{
    float const H = static_cast<float>(getHeight());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    int decade = 10;
    for (int p = 1; p <= 4; ++p, decade *= 10) {
        for (int i = 1; i <= 10; ++i) {
            int const f = i * decade;
            if (!(minFreq < static_cast<float>(f) && static_cast<float>(f) <= maxFreq))
                continue;
            float const x = FrequencyToX(static_cast<float>(f));
            g.setColour(juce::Colours::grey.withAlpha(i == 10 ? 0.4f : 0.2f));
            g.drawLine(x, 0.0f, x, H, 1.0f);
            // Multiples 2, 5 and 10 get a text; from the second decade on, 1 would repeat the
            // previous decade's 10. 1000 Hz belongs to p = 2 and is written in full, while 2000
            // becomes 2k and 10000 becomes 10k.
            if (i == 2 || i == 5 || i == 10) {
                g.setColour(juce::Colours::grey.withAlpha(0.6f));
                g.drawFittedText(p < 3 ? juce::String(f) : juce::String(f / 1000) + "k", static_cast<int>(x - 20.0f),
                                 static_cast<int>(0.5f * H - 12.0f), 40, 12, juce::Justification::centred, 1, 0.7f);
            }
        }
    }
}

void HLShelfFrequencyResponseComponent::drawAmplitudeFrequencyResponse(juce::Graphics& g)
{
    drawdBGraduations(g);
    drawLogFreqGraduations(g);
    float const W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    auto Y = [&](float f) {
        float const y = GainToY(CurvedB(f));
        // jlimit cannot bring a NaN into range, so it is drawn at the bottom edge.
        return std::isnan(y) ? H : juce::jlimit(0.0f, H, y);
    };
    float const span = std::log10(maxFreq) - std::log10(minFreq);
    curvePath.clear();
    curvePath.startNewSubPath(0.0f, Y(minFreq));
    for (float x = 3.0f; x <= W; x += 3.0f)
        curvePath.lineTo(x, Y(std::pow(10.0f, x * span / W + std::log10(minFreq))));
    g.setColour(curveColour.darker(0.4f));
    g.strokePath(curvePath, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The line is stroked before the bottom corners are added; otherwise the outline would also
    // run along the sides and the bottom.
    curvePath.lineTo(W, H);
    curvePath.lineTo(0.0f, H);
    curvePath.closeSubPath();
    g.setColour(curveColour);
    g.fillPath(curvePath);
}

void HLShelfFrequencyResponseComponent::pressAt(float mx, float my)
{
    float const t = static_cast<float>(HandleTolerance());
    int chosen = -1;
    // The first match wins: the gain squares come before the lines, which match at any height, and
    // the low line comes before the high one where they overlap. A miss leaves -1, which
    // deselects.
    for (int band = 0; band < 3 && chosen < 0; ++band) {
        auto const p = GainHandlePosition(band);
        if (std::abs(mx - p.x) < t && std::abs(my - p.y) < t)
            chosen = band;
    }
    if (chosen < 0 && std::abs(mx - FrequencyToX(values.freqLow)) < t)
        chosen = 3;
    if (chosen < 0 && std::abs(mx - FrequencyToX(values.freqHigh)) < t)
        chosen = 4;
    selectedHandle = chosen;
    setMouseCursor(chosen < 0   ? juce::MouseCursor::NormalCursor
                   : chosen < 3 ? juce::MouseCursor::UpDownResizeCursor
                                : juce::MouseCursor::LeftRightResizeCursor);
    repaint();
}

void HLShelfFrequencyResponseComponent::dragTo(float mx, float my)
{
    float const W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    if (selectedHandle < 0 || W <= 0.0f || H <= 0.0f) {
        repaint();
        return;
    }
    if (selectedHandle <= 2) {
        // The pointer's level includes the global gain, which is subtracted before clamping: a
        // pointer at -4 dB with a global gain of -10 sets the band to 6.
        float const g = clampGain(minGaindB + (H - my) / H * (maxGaindB - minGaindB) - values.gain);
        (selectedHandle == 0 ? values.gainLow : selectedHandle == 1 ? values.gainMed : values.gainHigh) = g;
    } else {
        float const f = clampFreq(std::pow(10.0f, mx / W * (std::log10(maxFreq) - std::log10(minFreq)) + std::log10(minFreq)));
        (selectedHandle == 3 ? values.freqLow : values.freqHigh) = f;
    }
    applyToDesignerAndNotify();
}

void HLShelfFrequencyResponseComponent::wheel(float d)
{
    if (std::isnan(d))
        d = 0.0f;
    if (selectedHandle >= 0 && selectedHandle <= 2) {
        float& g = selectedHandle == 0 ? values.gainLow : selectedHandle == 1 ? values.gainMed : values.gainHigh;
        // Fifteen percent of the gain range per unit of d: with a range of 60 dB, d = 0.1 adds 0.9
        // dB.
        g = clampGain(g + (maxGaindB - minGaindB) * 0.15f * d);
    } else if (selectedHandle >= 3) {
        float& f = selectedHandle == 3 ? values.freqLow : values.freqHigh;
        // One unit is an octave: 1000 Hz goes to 2000 at d = 1 and to 500 at d = -1.
        f = clampFreq(f * std::pow(2.0f, d));
    }
    applyToDesignerAndNotify();
}

void HLShelfFrequencyResponseComponent::mouseEnter(const juce::MouseEvent&)
{
    pointerInside = true;
    repaint();
}

void HLShelfFrequencyResponseComponent::mouseExit(const juce::MouseEvent&)
{
    pointerInside = false;
    // Dropping the selection means that the wheel changes no value after the pointer returns,
    // until a new press picks a handle.
    selectedHandle = -1;
    repaint();
}

void HLShelfFrequencyResponseComponent::mouseDown(const juce::MouseEvent& e)
{
    // Input handed over by a host carries no pointer state: the press itself says the pointer is here.
    pointerInside = true;
    pressAt(e.position.x, e.position.y);
    // The drag acts on the selection, so pressAt must come first. The press itself already moves
    // the value to the pointer; on a disabled component mouseDrag returns early and only the
    // selection changes.
    mouseDrag(e);
}

void HLShelfFrequencyResponseComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    dragTo(e.position.x, e.position.y);
}

void HLShelfFrequencyResponseComponent::mouseUp(const juce::MouseEvent&)
{
    // The selection is kept, so the wheel and the gain text go on working for that handle until
    // mouseExit clears it.
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void HLShelfFrequencyResponseComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& d)
{
    mouseWheelMove(e, d.deltaX, d.deltaY);
}

void HLShelfFrequencyResponseComponent::mouseWheelMove(const juce::MouseEvent&, float, float dy)
{
    wheel(dy);
}
