/*
 * Draws the frequency response of a chain of biquad stages on a logarithmic axis from 20 Hz to 20
 * kHz, as amplitude or as phase. Setters pass values to designer and request a repaint; the curves
 * are worked out afresh during paint. There drawCascadeCurve walks a fixed list of frequencies,
 * asks for the summed response at each one and turns it into pixels. numStages, stageTypes and the
 * stage count in designer must agree, since the setters check only numStages before they index.
 */
#include "BiquadFrequencyResponseComponent.h"

#include <cmath>
#include <complex>

namespace {
const juce::Colour backgroundColour(0xffdbdbdb);
// The first byte is the alpha. At 0x9e the filled area stays translucent, so the grid and the
// curves drawn before it show through.
const juce::Colour cascadeColour(0x9e2a9da5);
const juce::Colour stageColour(0x9e4444ff);
constexpr float pi = 3.14159265f;

// Keeps a y coordinate within 0..h. NaN needs its own test because every comparison with it is
// false and it would otherwise reach the path; it goes to the bottom edge, as does a level of
// minus infinity.
float clampToHeight(float y, float h)
{
    if (std::isnan(y) || y > h)
        return h;
    return y < 0.0f ? 0.0f : y;
}

// Adds a plus sign to positive values only: 5 gives "+5", while 0 and -5 stay as they are.
juce::String signedLabel(int v)
{
    return v > 0 ? "+" + juce::String(v) : juce::String(v);
}
}  // namespace

BiquadFrequencyResponseComponent::BiquadFrequencyResponseComponent(unsigned int n)
    : numStages(n), stageTypes(n, Vorn::BiquadDoubleShelving), designer(n)
{
    setSize(300, 150);
    setLookAndFeel(&lookAndFeel);
    designer.SetSamplerate(44100.0f);
}

BiquadFrequencyResponseComponent::~BiquadFrequencyResponseComponent()
{
    setLookAndFeel(nullptr);
}

void BiquadFrequencyResponseComponent::SetFreq(unsigned int stage, float hz)
{
    if (stage < numStages)
        designer.SetFreq(stage, hz);
    // repaint() only marks the component as dirty, so a run of setter calls does not cost one
    // drawing each.
    repaint();
}

void BiquadFrequencyResponseComponent::SetQ(unsigned int stage, float q)
{
    if (stage < numStages)
        designer.SetQ(stage, q);
    repaint();
}

void BiquadFrequencyResponseComponent::SetdBGain(unsigned int stage, float dB)
{
    if (stage < numStages)
        designer.SetdBGain(stage, dB);
    repaint();
}

void BiquadFrequencyResponseComponent::SetFilterType(unsigned int stage, Vorn::BiquadFilterType type)
{
    if (stage < numStages) {
        designer.SetFilterType(stage, type);
        // stageTypes mirrors the type held by designer; drawCascadeCurve reads it to leave out
        // BiquadNull stages, so both must change together.
        stageTypes[stage] = type;
    }
    repaint();
}

void BiquadFrequencyResponseComponent::SetParameters(unsigned int stage, float hz, float q, float dB,
                                                     Vorn::BiquadFilterType type)
{
    if (stage < numStages) {
        designer.SetParameters(stage, hz, q, dB, type);
        stageTypes[stage] = type;
    }
    repaint();
}

void BiquadFrequencyResponseComponent::SetParameters(unsigned int stage, BiquadComponentParameter const& p)
{
    SetParameters(stage, p.freq, p.Q, p.dBGain, p.filterType);
}

// Hands over only the value named by which; the other fields of p are ignored, even if they differ
// from what designer holds.
void BiquadFrequencyResponseComponent::SetParameters(unsigned int stage, BiquadComponentParameter const& p,
                                                     BiquadComponentParameterIndex which)
{
    if (stage < numStages) {
        switch (which) {
            case FreqIndex: designer.SetFreq(stage, p.freq); break;
            case QIndex: designer.SetQ(stage, p.Q); break;
            case dBGainIndex: designer.SetdBGain(stage, p.dBGain); break;
            case FilterTypeIndex:
                designer.SetFilterType(stage, p.filterType);
                stageTypes[stage] = p.filterType;
                break;
            default: break;
        }
    }
    repaint();
}

// The rate affects the computed response, while the drawn axis keeps its fixed limits.
void BiquadFrequencyResponseComponent::SetSamplerate(float rate)
{
    designer.SetSamplerate(rate);
    repaint();
}

void BiquadFrequencyResponseComponent::SetNumCascades(unsigned int n)
{
    numStages = n;
    designer.SetNumCascades(n);
    // Existing stages keep their type when the count grows; only the added ones start as
    // BiquadDoubleShelving, as in the constructor.
    stageTypes.resize(n, Vorn::BiquadDoubleShelving);
    repaint();
}

// Builds the frequency list on the first call and returns the same vector from then on, so the
// reference stays valid.
std::vector<float> const& BiquadFrequencyResponseComponent::WalkFrequencies()
{
    static std::vector<float> const walk = [] {
        std::vector<float> v;
        float f = 20.0f;
        v.push_back(f);
        while (f <= 20000.0f) {
            // The step grows with frequency because the axis is logarithmic and equal steps would
            // crowd at the right. The walk runs 20, 22.5 ... 200, 202.5, 207.5 ... 1002.5, 1027.5
            // ... 2002.5, 2052.5 and so on. It ends at 20002.5, the first value above 20000, so
            // the curve reaches the right edge.
            f += f <= 200.0f ? 2.5f : f <= 1000.0f ? 5.0f : f <= 2000.0f ? 25.0f : 50.0f;
            v.push_back(f);
        }
        return v;
    }();
    return walk;
}

// The double shelving type has a separate gain among its parameters, which is added on top of the
// computed magnitude. stage is not checked here, so callers keep it below the stage count.
float BiquadFrequencyResponseComponent::StageMagnitudedB(unsigned int stage, float f) const
{
    auto const& s = designer.GetStage(stage);
    float v = s.GetMagnitudedB(f);
    if (s.GetFilterType() == Vorn::BiquadDoubleShelving)
        v += s.GetDoubleShelvingParameters().gain;
    return v;
}

// Stages in series multiply their magnitudes, which in dB is a sum: +6 dB and -6 dB give 0 dB.
// Without stages the result is a flat 0 dB.
float BiquadFrequencyResponseComponent::CascadeMagnitudedB(float f) const
{
    float sum = 0.0f;
    for (unsigned int i = 0; i < designer.GetNumCascades(); ++i)
        sum += StageMagnitudedB(i, f);
    return sum;
}

// Adds up the phase of each stage, in radians. A stage's phase comes from its transfer function
// evaluated on the unit circle at the angle w0 that belongs to f.
float BiquadFrequencyResponseComponent::CascadePhase(float f) const
{
    float sum = 0.0f;
    for (unsigned int i = 0; i < designer.GetNumCascades(); ++i) {
        auto const& s = designer.GetStage(i);
        float b0, b1, b2, a0, a1, a2;
        s.GetCoefficients(b0, b1, b2, a0, a1, a2);
        // In double: near a low, sharp resonance the denominator cancels to a
        // few parts in 10^5 and float sums turned its phase by up to 18 degrees.
        double const w0 = 2.0 * M_PI * static_cast<double>(f) / static_cast<double>(s.GetSamplerate());
        // z1 and z2 are one and two samples of delay, e^(-j w0) and e^(-2j w0). At a quarter of
        // the sample rate w0 is pi/2, so z1 is -j and z2 is -1.
        std::complex<double> const z1(std::cos(w0), -std::sin(w0)), z2(std::cos(2.0 * w0), -std::sin(2.0 * w0));
        std::complex<double> const h = (double(b0) + double(b1) * z1 + double(b2) * z2) /
                                       (double(a0) + double(a1) * z1 + double(a2) * z2);
        // atan2 keeps each stage within -pi..pi, but the sum is not wrapped again: two stages at
        // -120 degrees give -240, which PhaseToY draws at the bottom edge.
        sum += static_cast<float>(std::atan2(h.imag(), h.real()));
    }
    return sum;
}

// Each decade takes a third of the width: 20 Hz lands at 0, 200 Hz at one third, 2000 Hz at two
// thirds and 20000 Hz at the full width. f must be above zero for the logarithm.
float BiquadFrequencyResponseComponent::FrequencyToX(float f) const
{
    return (std::log10(f) - std::log10(20.0f)) / (std::log10(20000.0f) - std::log10(20.0f)) *
           static_cast<float>(getWidth());
}

// Spreads -30..+30 dB over the height, with y growing downwards. At a height of 192, 0 dB gives 96
// and +30 dB gives 0; +36 dB would give -19.2 and is clamped to 0.
float BiquadFrequencyResponseComponent::dBToY(float v) const
{
    float const h = static_cast<float>(getHeight());
    return clampToHeight(h - (v + 30.0f) / 60.0f * h, h);
}

// Spreads -pi..pi over the height in the same way. At a height of 192, -pi/2 gives 144.
float BiquadFrequencyResponseComponent::PhaseToY(float p) const
{
    float const h = static_cast<float>(getHeight());
    return clampToHeight(h - (p + pi) / (2.0f * pi) * h, h);
}

void BiquadFrequencyResponseComponent::resized()
{
    areaPath.clear();
    // Covers the whole component until the next paint replaces the path with the area under the
    // curve.
    areaPath.addRectangle(getLocalBounds().toFloat());
}

void BiquadFrequencyResponseComponent::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    if (drawPhase) {
        // The grid goes first so that the curve and its filled area lie on top of it.
        drawPhaseGraduations(g);
        drawLogFreqGraduations(g);
        drawPhaseFrequencyResponse(g);
    } else {
        drawAmplitudeFrequencyResponse(g);
    }
}

void BiquadFrequencyResponseComponent::drawAmplitudeFrequencyResponse(juce::Graphics& g)
{
    drawdBGraduations(g);
    drawLogFreqGraduations(g);
    // Both branches end in drawCascadeCurve, which decides by itself whether there are enough
    // stages for separate curves.
    if (numStages <= 1)
        drawGlobalAmplitudeFrequencyResponse(g);
    else
        drawEveryAmplitudeFrequencyResponse(g);
}

void BiquadFrequencyResponseComponent::drawdBGraduations(juce::Graphics& g)
{
    float const w = static_cast<float>(getWidth());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    // The 30 dB limits coincide with the edges and get no line. The 0 dB line is the strongest,
    // the two at 20 dB come next.
    for (int v = -25; v <= 25; v += 5) {
        float const y = dBToY(static_cast<float>(v));
        float const alpha = v == 0 ? 0.6f : (v == 20 || v == -20) ? 0.4f : 0.2f;
        g.setColour(juce::Colours::grey.withAlpha(alpha));
        g.drawLine(0.0f, y, w, y, 1.0f);
        g.setColour(juce::Colours::black);
        g.drawFittedText(signedLabel(v), 0, static_cast<int>(y) - 6, 20, 12, juce::Justification::right, 1, 0.7f);
    }
}

void BiquadFrequencyResponseComponent::drawPhaseGraduations(juce::Graphics& g)
{
    float const w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    for (int p = -180; p <= 180; p += 20) {
        // The same mapping as PhaseToY, but in degrees, so lines and curve agree: +90 degrees lies
        // at a quarter of the height in both.
        float const y = h - (static_cast<float>(p) + 180.0f) / 360.0f * h;
        g.setColour(juce::Colours::grey.withAlpha(0.2f));
        g.drawLine(0.0f, y, w, y, 1.0f);
        g.setColour(juce::Colours::black);
        g.drawFittedText(signedLabel(p), 0, static_cast<int>(y) - 6, 20, 12, juce::Justification::right, 1, 0.7f);
    }
}

void BiquadFrequencyResponseComponent::drawLogFreqGraduations(juce::Graphics& g)
{
    float const h = static_cast<float>(getHeight());
    g.setFont(juce::Font(10.0f, juce::Font::plain));
    for (int d = 10; d <= 10000; d *= 10) {
        for (int i = 1; i <= 10; ++i) {
            int const f = i * d;
            // The loops produce 10 to 100000 Hz; the left edge at 20 Hz and everything beyond the
            // axis are dropped.
            if (f <= 20 || f > 20000)
                continue;
            float const x = FrequencyToX(static_cast<float>(f));
            g.setColour(juce::Colours::grey.withAlpha(i == 10 ? 0.4f : 0.2f));
            g.drawLine(x, 0.0f, x, h, 1.0f);
            if (i == 10 || i == 2 || i == 5) {
                // From the 1000 decade upwards f is a multiple of 1000, so the integer division is
                // exact: 5000 becomes "5k". The 1000 Hz line comes from the 100 decade and is
                // labelled "1000".
                juce::String const text = d <= 100 ? juce::String(f) : juce::String(f / 1000) + "k";
                g.setColour(juce::Colours::grey.withAlpha(0.6f));
                g.drawFittedText(text, static_cast<int>(x - 20.0f), static_cast<int>(h * 0.5f - 12.0f), 40, 12,
                                 juce::Justification::centred, 1, 0.7f);
            }
        }
    }
}

// Draws the summed curve with its filled area, plus a thin curve per stage in the amplitude view
// when there are at least two stages. Otherwise stagePaths is empty and both stage loops do
// nothing.
void BiquadFrequencyResponseComponent::drawCascadeCurve(juce::Graphics& g, bool phase)
{
    auto const& walk = WalkFrequencies();
    float const w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    bool const stages = !phase && numStages >= 2;
    std::vector<juce::Path> stagePaths(stages ? numStages : 0);
    juce::Path curve;
    areaPath.clear();
    for (size_t k = 0; k < walk.size(); ++k) {
        float const f = walk[k];
        float const x = FrequencyToX(f);
        float const y = phase ? PhaseToY(CascadePhase(f)) : dBToY(CascadeMagnitudedB(f));
        if (k == 0) {
            // The area starts in the bottom left corner, rises to the first point and follows the
            // curve; the corner at the bottom right is added after the loop, before the path is
            // closed.
            areaPath.startNewSubPath(0.0f, h);
            areaPath.lineTo(x, y);
            curve.startNewSubPath(x, y);
        } else {
            areaPath.lineTo(x, y);
            curve.lineTo(x, y);
        }
        for (unsigned int s = 0; s < stagePaths.size(); ++s) {
            // A BiquadNull stage gets no curve of its own. Its path stays empty and the stroke
            // loop below skips it by the same test.
            if (stageTypes[s] == Vorn::BiquadNull)
                continue;
            float const ys = dBToY(StageMagnitudedB(s, f));
            if (k == 0)
                stagePaths[s].startNewSubPath(x, ys);
            else
                stagePaths[s].lineTo(x, ys);
        }
    }
    for (unsigned int s = 0; s < stagePaths.size(); ++s) {
        if (stageTypes[s] == Vorn::BiquadNull)
            continue;
        g.setColour(stageColour.darker(0.4f));
        g.strokePath(stagePaths[s], juce::PathStrokeType(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour(cascadeColour.darker(0.4f));
    g.strokePath(curve, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    areaPath.lineTo(w, h);
    areaPath.closeSubPath();
    g.setColour(cascadeColour);
    g.fillPath(areaPath);
}

void BiquadFrequencyResponseComponent::drawGlobalAmplitudeFrequencyResponse(juce::Graphics& g) { drawCascadeCurve(g, false); }
void BiquadFrequencyResponseComponent::drawEveryAmplitudeFrequencyResponse(juce::Graphics& g) { drawCascadeCurve(g, false); }
// The phase view shows the sum of all stages and no separate stage curves.
void BiquadFrequencyResponseComponent::drawPhaseFrequencyResponse(juce::Graphics& g) { drawCascadeCurve(g, true); }
