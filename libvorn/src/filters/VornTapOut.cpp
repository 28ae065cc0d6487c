/*
 * Turns delays in milliseconds into ramps counted in samples and has the borrowed line read
 * through them. Setters start the ramp; the read calls hand it to the line with the mode and the
 * allpass state, which carries over between blocks. Heads settled in allpass mode are read in
 * groups, others singly. SetDelay may enlarge the shared line, so it must not run beside a read.
 */
#include "filters/VornTapOut.h"

#include "TarnoDspSignalProcessing.h"

#include <cmath>
#include <string>

namespace Vorn {

TapOut::TapOut(Delay* l)
    : line(l), samplerate(tarnodsp::SignalProcessing::DefaultSampleRate), interpolationMode(Delay::Nearest),
      interpolationTime(DefaultInterpolationTime), allpassState(0.0f)
{
}

void TapOut::Process(float* output, unsigned int n)
{
    line->tapOut(output, n, delayRamp, interpolationMode, allpassState);
}

void TapOut::ProcessTogether(TapOut* const* heads, float* const* outputs, unsigned int count, unsigned int n)
{
    constexpr unsigned int kGroup = 16;
    Delay* lines[kGroup];
    float* out[kGroup];
    float delays[kGroup];
    float* states[kGroup];
    unsigned int grouped = 0;
    auto flush = [&] {
        Delay::TapOutAllpassLines(lines, out, delays, states, grouped, static_cast<int>(n));
        grouped = 0;
    };
    for (unsigned int j = 0; j < count; ++j) {
        TapOut& h = *heads[j];
        // Only settled allpass heads are gathered. Others are read at once, ahead of those still
        // waiting, which changes no result because reads leave the lines alone. Of 20 settled
        // heads, 16 go in one flush and 4 in the last.
        if (h.interpolationMode != Delay::Allpass || h.delayRamp.remainingSamples > 0) {
            h.Process(outputs[j], n);
            continue;
        }
        // A settled ramp reads at its target, as Delay::tapOut does.
        h.delayRamp.currentValue = h.delayRamp.targetValue;
        lines[grouped] = h.line;
        out[grouped] = outputs[j];
        delays[grouped] = h.delayRamp.currentValue;
        states[grouped] = &h.allpassState;
        if (++grouped == kGroup)
            flush();
    }
    if (grouped > 0)
        flush();
}

void TapOut::ProcessTogetherBeside(TapOut* const* heads, float* const* outputs, unsigned int count, unsigned int n,
                                   Delay* const* lines, float* const* lineOutputs, float* const* lineInputs,
                                   unsigned int lineCount)
{
    constexpr unsigned int kGroup = 8;
    // The joint read needs exactly eight heads, all settled in allpass mode. One gliding head, or
    // a count of seven, sends the whole call down the two separate steps, lines first.
    bool settled = count == kGroup;
    for (unsigned int j = 0; j < count && settled; ++j)
        settled = heads[j]->interpolationMode == Delay::Allpass && heads[j]->delayRamp.remainingSamples <= 0;
    if (!settled) {
        Delay::ProcessLines(lines, lineOutputs, lineInputs, lineCount, static_cast<int>(n));
        ProcessTogether(heads, outputs, count, n);
        return;
    }
    Delay* tapLines[kGroup];
    float delays[kGroup];
    float* states[kGroup];
    for (unsigned int j = 0; j < kGroup; ++j) {
        TapOut& h = *heads[j];
        h.delayRamp.currentValue = h.delayRamp.targetValue;
        tapLines[j] = h.line;
        delays[j] = h.delayRamp.currentValue;
        states[j] = &h.allpassState;
    }
    Delay::ProcessLinesBesideTaps(lines, lineOutputs, lineInputs, lineCount, tapLines, outputs, delays, states, kGroup,
                                  static_cast<int>(n));
}

void TapOut::SetDelay(float ms, bool immediate)
{
    // A NaN would slip past the maximum check below, since comparisons with it are false, and
    // become the ramp's target.
    if (!std::isfinite(ms))
        return;
    if (ms > line->GetMaxDelay())
        line->SetMaxDelay(ms);
    // At 48 kHz, 10 ms becomes a target of 480 samples. An immediate change is a ramp of zero
    // length.
    delayRamp.Start(ms * samplerate * 0.001f, immediate ? 0.0f : interpolationTime);
    targetMs = GetDelay();
}

float TapOut::GetDelay() const
{
    return 1000.0f * delayRamp.targetValue / samplerate;
}

void TapOut::SetSamplerate(float sr)
{
    float const d = targetMs;
    samplerate = sr;
    delayRamp.SetSamplerate(sr);
    if (d > line->GetMaxDelay())
        line->SetMaxDelay(d);
    // A new rate comes with a line started afresh (Delay::SetSamplerate): the
    // head is at its delay at once, as the line's own is. A glide from the old
    // rate's sample count bent the first echoes of every render.
    delayRamp.Start(d * sr * 0.001f, 0.0f);
}

void TapOut::SetInterpolationMode(char const* name)
{
    Delay::InterpolationMode const mode = Delay::GetInterpolationMode(name);
    // GetInterpolationMode answers allpass for unknown names; a setter falls
    // back to linear instead.
    bool const known = name != nullptr && std::string(name) == Delay::GetInterpolationModeName(mode);
    // An unknown name comes back as allpass, whose own name differs from it, so linear is taken.
    // The null test comes first because std::string cannot be built from a null pointer.
    interpolationMode = known ? mode : Delay::Linear;
}

}  // namespace Vorn
