#pragma once
// A read head on a borrowed delay line, with its own ramped delay,
// interpolation mode, interpolation time and allpass state. Several heads on
// one line make a multi-tap delay from one write per block:
//   line.tapIn(input, n, 0); head_j.Process(output_j, n) ...; line.advanceWritePosition(n);
#include "TarnoDspRamp.h"
#include "filters/VornDelay.h"

namespace Vorn {

class TapOut {
public:
    static constexpr float DefaultInterpolationTime = 30.0f;  // ms

    // The line must outlive the head.
    explicit TapOut(Delay* line);
    ~TapOut() = default;

    // Reads n samples; neither writes nor advances the line. Real-time safe.
    void Process(float* output, unsigned int n);
    // Process on count heads of different lines; settled allpass heads read
    // side by side (Delay::TapOutAllpassLines): the same result.
    static void ProcessTogether(TapOut* const* heads, float* const* outputs, unsigned int count, unsigned int n);
    // Delay::ProcessLines(lines, lineOutputs, lineInputs, lineCount, n), then
    // ProcessTogether: eight settled allpass heads read beside eight lines
    // (Delay::ProcessLinesBesideTaps). The same results.
    static void ProcessTogetherBeside(TapOut* const* heads, float* const* outputs, unsigned int count, unsigned int n,
                                      Delay* const* lines, float* const* lineOutputs, float* const* lineInputs,
                                      unsigned int lineCount);
    // Where Process would copy the samples unchanged out of the line, where
    // they are instead (Delay::PeekSettledNearest); null otherwise.
    float* Peek(unsigned int n) { return line->PeekSettledNearest(n, delayRamp, interpolationMode); }

    // A delay beyond the line's maximum grows and clears the shared line (may
    // allocate). Non-finite values are ignored.
    void SetDelay(float ms, bool immediate = false);
    float GetDelay() const;
    // The head keeps its own rate; the target delay in ms is kept.
    void SetSamplerate(float sr);
    void SetMaxBlockSize(unsigned int) {}
    // The allpass state only; the line is not cleared.
    void Clear() { allpassState = 0.0f; }
    void SetInterpolationMode(Delay::InterpolationMode mode) { interpolationMode = mode; }
    // Unknown names select linear.
    void SetInterpolationMode(char const* name);
    Delay::InterpolationMode GetInterpolationMode() const { return interpolationMode; }
    void SetInterpolationTime(float ms) { interpolationTime = ms; }

    // Cache hint for the next read of n samples.
    void Prefetch(unsigned int n) const { line->PrefetchRead(delayRamp.currentValue, n); }

    Delay* GetLine() const { return line; }
    tarnodsp::Ramp const& GetDelayRamp() const { return delayRamp; }

private:
    Delay* line;
    float samplerate;
    Delay::InterpolationMode interpolationMode;
    float interpolationTime;
    tarnodsp::Ramp delayRamp;
    float allpassState;
    // The target in ms as last set: rate changes convert from it, not from
    // the ramp's sample count (a rounding more at every DSP start).
    float targetMs = 0.0f;
};

}  // namespace Vorn
