/*
 * Draws a room's echogram from values held by setters, which drop NaN, store the rest and ask for
 * a repaint. Early and cluster times come from two delay generators and become pixels only in
 * paint, while the outline and the three decay shapes are cached as pixel paths by resized. A
 * change to the decay values, the reverb start or the zoom must therefore run resized before the
 * repaint, or the decay shapes would no longer match the time grid.
 */
#include "ImpulseResponseComponent.h"

#include "room/VornDefaultParameters.h"
#include "room/VornEarly.h"

#include <cmath>

using Vorn::VornDefaultParameters;

ImpulseResponseComponent::ImpulseResponseComponent() : ImpulseResponseComponent(8) {}

// The gains and both generators are sized from the parameter n, because numEarly is initialised
// after earlyGains. paint relies on each generator holding that many delays. The gains start at 1,
// which draws the early lines up to mid height until recomputeEarlyGains runs.
ImpulseResponseComponent::ImpulseResponseComponent(unsigned int n)
    : juce::Component("ImpulseResponseComponent"),
      decayTime(VornDefaultParameters::DefaultDecayTime),
      relativeDecayLow(VornDefaultParameters::DefaultRelativeDecayLow),
      relativeDecayMedium(VornDefaultParameters::DefaultRelativeDecayMedium),
      relativeDecayHigh(VornDefaultParameters::DefaultRelativeDecayHigh),
      earlyGains(n, 1.0f),
      numEarly(n),
      reverbStart(VornDefaultParameters::DefaultReverbStart),
      earlyGenerator(n, Vorn::Delgen::DefaultMinimum, Vorn::Delgen::DefaultMaximum, Vorn::Delgen::DefaultDistribution),
      clusterGenerator(n, Vorn::Delgen::DefaultMinimum, Vorn::Delgen::DefaultMaximum, Vorn::Delgen::DefaultDistribution),
      earlyShape(VornDefaultParameters::DefaultEarlyShape),
      earlyStart(VornDefaultParameters::DefaultEarlyStart),
      earlyEnd(VornDefaultParameters::DefaultEarlyEnd),
      earlyDistribution(VornDefaultParameters::DefaultEarlyDistr),
      clusterStart(VornDefaultParameters::DefaultClusterStart),
      clusterEnd(VornDefaultParameters::DefaultClusterEnd),
      clusterDistribution(VornDefaultParameters::DefaultClusterDistr)
{
    setSize(500, 200);
    resized();
    repaint();
}

// Only the length of the early window counts, not its position: 20 to 60 ms and 30 to 70 ms both
// pass 40.
void ImpulseResponseComponent::recomputeEarlyGains()
{
    Vorn::GetRecommendedEarlyGains(earlyGains, numEarly, earlyShape, std::abs(earlyEnd - earlyStart), false);
}

// No resized is needed, since the cached paths use none of the early values. The cluster generator
// is left alone too: paint adds the early times to the cluster delays, so the cluster lines follow
// by themselves.
void ImpulseResponseComponent::updateEarly()
{
    earlyGenerator.SetMinMax(earlyStart, earlyEnd, earlyDistribution);
    recomputeEarlyGains();
    repaint();
}

void ImpulseResponseComponent::updateCluster()
{
    clusterGenerator.SetMinMax(clusterStart, clusterEnd, clusterDistribution);
    repaint();
}

void ImpulseResponseComponent::SetEarlyStart(float ms)
{
    if (std::isnan(ms))  // a NaN bound would reach the delay generator
        return;
    // Keeps the start at or below the end: with an end of 60, a request for 80 stores 60. To move
    // the window up past its present end, set the end first.
    earlyStart = std::min(ms, earlyEnd);
    updateEarly();
}

void ImpulseResponseComponent::SetEarlyEnd(float ms)
{
    if (std::isnan(ms))  // a NaN bound would reach the delay generator
        return;
    // The mirror of SetEarlyStart: with a start of 20, a request for 10 stores 20. To move the
    // window down below its present start, set the start first.
    earlyEnd = std::max(ms, earlyStart);
    updateEarly();
}

void ImpulseResponseComponent::SetEarlyDistribution(float v)
{
    if (std::isnan(v))  // a NaN bound would reach the delay generator
        return;
    earlyDistribution = v;
    updateEarly();
}

// The shape alters line heights only, so the gains are recomputed but the delays are not generated
// again.
void ImpulseResponseComponent::SetEarlyShape(float v)
{
    if (std::isnan(v))
        return;
    earlyShape = juce::jlimit(VornDefaultParameters::MinEarlyShape, VornDefaultParameters::MaxEarlyShape, v);
    recomputeEarlyGains();
    resized();
    repaint();
}

void ImpulseResponseComponent::SetClusterStart(float ms)
{
    if (std::isnan(ms))  // a NaN bound would reach the delay generator
        return;
    // The argument is a time on the axis, but the member is an offset from the early start: 50 ms
    // with an early start of 20 stores 30. A later change of the early start leaves the 30 as it
    // is, so the cluster moves with the early pattern. The lower limit keeps the offset within
    // what the generator takes as a minimum.
    clusterStart = std::max(ms - earlyStart, Vorn::Delgen::minMinimum);
    updateCluster();
}

void ImpulseResponseComponent::SetClusterEnd(float ms)
{
    if (std::isnan(ms))  // a NaN bound would reach the delay generator
        return;
    // Measured from the early end, not the start: 120 ms with an early end of 60 stores 60.
    clusterEnd = std::max(ms - earlyEnd, Vorn::Delgen::minMinimum);
    updateCluster();
}

void ImpulseResponseComponent::SetClusterDistribution(float v)
{
    if (std::isnan(v))  // a NaN bound would reach the delay generator
        return;
    clusterDistribution = v;
    updateCluster();
}

// These values go into the cached decay shapes, so each setter rebuilds the paths through resized.
// Values are stored unclamped apart from the NaN test; resized limits the decay time and drops
// shapes that can't be drawn.
#define VORN_LATE_SETTER(Name, member)                                                               \
    void ImpulseResponseComponent::Name(float v)                                                     \
    {                                                                                                \
        if (std::isnan(v))                                                                           \
            return;                                                                                  \
        member = v;                                                                                  \
        resized();                                                                                   \
        repaint();                                                                                   \
    }
VORN_LATE_SETTER(SetReverbStart, reverbStart)
VORN_LATE_SETTER(SetDecayTime, decayTime)
VORN_LATE_SETTER(SetRelativeDecayLow, relativeDecayLow)
VORN_LATE_SETTER(SetRelativeDecayMedium, relativeDecayMedium)
VORN_LATE_SETTER(SetRelativeDecayHigh, relativeDecayHigh)
#undef VORN_LATE_SETTER

void ImpulseResponseComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& d)
{
    mouseWheelMove(e, d.deltaX, d.deltaY);
}

void ImpulseResponseComponent::mouseWheelMove(const juce::MouseEvent&, float, float dy)
{
    wheel(dy);
}

void ImpulseResponseComponent::wheel(float dy)
{
    if (std::isnan(dy))
        return;
    // Zooming is multiplicative, so equal wheel steps up and down cancel out away from the limits.
    // A dy of 1 multiplies by about 1.11, taking 0.5 to 0.555 and the span from 400 to about 360
    // ms. The limits hold the span between 100 and 800 ms, which also keeps the division in
    // GetSpan away from zero.
    zoom = juce::jlimit(0.25f, 2.0f, zoom * std::pow(2.0f, 0.15f * dy));
    resized();
    repaint();
}

float ImpulseResponseComponent::TimeToX(float t) const
{
    // With a width of 500 and a span of 400 ms, 100 ms lands at x = 125. Times beyond the span
    // give an x past the right edge and are simply clipped.
    return t / GetSpan() * static_cast<float>(getWidth());
}

void ImpulseResponseComponent::resized()
{
    float const W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    outline.clear();
    outline.startNewSubPath(0.0f, H);
    outline.lineTo(0.0f, 0.0f);
    outline.lineTo(W, 0.0f);
    outline.lineTo(W, H);
    outline.closeSubPath();

    struct Template {
        float cx, ex;
    };
    // Control and end x of each band's curve in template units, where the left edge is 203. The
    // shape is stretched to its target afterwards, so only the ratio matters: the low band's
    // control point sits (270 - 203) / (396 - 203), about 0.35, along its width.
    Template const templates[3] = {{270.0f, 396.0f}, {245.0f, 337.0f}, {240.0f, 287.0f}};
    float const relative[3] = {relativeDecayLow, relativeDecayMedium, relativeDecayHigh};
    // The decay time is limited to the reverb start as plain numbers (seconds
    // against milliseconds); it only bites for a reverb start below a few ms.
    float const T = juce::jlimit(0.0f, std::max(0.0f, reverbStart), decayTime);
    for (int b = 0; b < 3; ++b) {
        juce::Path& p = decayShapes[b];
        p.clear();
        p.startNewSubPath(203.0f, 58.0f);
        p.quadraticTo(templates[b].cx, 105.0f, templates[b].ex, 107.0f);
        p.lineTo(203.0f, 107.0f);
        p.closeSubPath();
        // Seconds to milliseconds to pixels: a relative decay of 0.5 and a T of 0.4 s give 200 ms,
        // which is 250 pixels at width 500 and span 400.
        float const L = 1000.0f * relative[b] * T * W / GetSpan();
        juce::Rectangle<float> target(TimeToX(reverbStart), H / 2.0f, L, H / 2.0f);
        // A zero or negative length, or a component without height, leaves nothing to scale to.
        // The path is then cleared, as it would otherwise be painted at its raw template
        // coordinates.
        if (target.getWidth() > 0.0f && target.getHeight() > 0.0f && std::isfinite(target.getX()) &&
            std::isfinite(target.getWidth()))
            p.applyTransform(p.getTransformToScaleToFit(target, false));
        else
            p.clear();
    }
}

void ImpulseResponseComponent::paint(juce::Graphics& g)
{
    float const W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    g.fillAll(juce::Colour(0xFFB5B5B5));
    g.setColour(juce::Colours::black);
    g.strokePath(outline, juce::PathStrokeType(1.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));

    juce::Colour const fills[3] = {juce::Colour(0x80FF0000), juce::Colour(0x80AEFF00), juce::Colour(0x800057FF)};
    for (int b = 0; b < 3; ++b) {
        g.setColour(fills[b]);
        g.fillPath(decayShapes[b]);
    }

    float const S = GetSpan();
    if (S > 20.0f) {
        g.setFont(juce::Font(12.0f, juce::Font::plain));
        // The strict comparison leaves out a line on the right edge: a span of 400 gives lines
        // from 20 to 380.
        for (int t = 20; static_cast<float>(t) < S; t += 20) {
            float const x = TimeToX(static_cast<float>(t));
            g.setColour(juce::Colours::grey.withAlpha(0.2f));
            g.drawLine(x, 0.0f, x, H, 1.0f);
            g.setColour(juce::Colours::grey.withAlpha(0.6f));
            g.drawFittedText(juce::String(t), static_cast<int>(x), 0, static_cast<int>(0.1f * W), 12,
                             juce::Justification::topLeft, 1, 0.7f);
        }
    }

    g.setColour(juce::Colours::black.withAlpha(0.5f));
    // The direct sound, at time zero and half the height, the same height as a gain of 1 below.
    g.drawLine(0.0f, H / 2.0f, 0.0f, H, 1.0f);
    const float* early = earlyGenerator.GetDelays();
    for (unsigned int i = 0; i < numEarly; ++i) {
        float const x = TimeToX(early[i]);
        // The sign of a gain is dropped, so an inverted reflection still rises from the floor. At
        // height 200 a gain of 0.5 starts the line at y = 150.
        float const gain = i < earlyGains.size() ? std::abs(earlyGains[i]) : 1.0f;
        g.drawLine(x, H - gain * H / 2.0f, x, H, 1.0f);
    }
    g.setColour(juce::Colours::grey.withAlpha(0.5f));
    const float* cluster = clusterGenerator.GetDelays();
    for (unsigned int i = 0; i < numEarly; ++i)
        for (unsigned int j = 0; j < numEarly; ++j) {
            // Each cluster delay repeats the whole early pattern, so 8 early reflections give 64
            // lines. An early time of 30 and a cluster delay of 40 draw at 70 ms. The early gains
            // are not applied here.
            float const x = TimeToX(early[j] + cluster[i]);
            g.drawLine(x, H / 2.0f, x, H, 1.0f);
        }
}
