#pragma once
// Linear ramp of one float parameter towards a target over a time in ms, so that
// parameter changes between blocks do not click. A small value type owned by the
// processor whose parameter it smooths; no allocation anywhere.
//
// Two ways to use it: Process writes a block of successive values, or the owner
// steps it per sample through the public fields:
//   use currentValue; if (remainingSamples > 0) { currentValue += increment; --remainingSamples; }
// (that form never snaps currentValue onto the target).
#include <cstdint>

namespace tarnodsp {

class Ramp {
public:
    static constexpr float DefaultRampDuration = 30.0f;  // ms

    Ramp();
    ~Ramp();

    // timeConstant = timeMs, then a ramp from the value reached to target.
    // A time of 0 (or shorter than one sample, or negative) jumps.
    void Start(float target, float timeMs);
    // Ramp to target over timeConstant, or jump when immediate is set or the
    // time constant is 0. timeConstant is not changed.
    void SetValue(float target, bool immediate = false);
    // Stored for the next SetValue; a running ramp is not affected.
    void SetTimeConstant(float timeMs);
    // Rescales a running ramp so that it ends at the same time in ms.
    void SetSamplerate(float samplerate);
    // Writes numFrames successive values and advances by as many samples;
    // after the end of the ramp writes the target. Real-time safe.
    void Process(float* output, int numFrames);

    bool IsRunning() const { return remainingSamples > 0; }
    float GetCurrentValue() const { return currentValue; }
    float GetTargetValue() const { return targetValue; }

    float startValue;
    float currentValue;
    float targetValue;
    float increment;
    float samplerate;
    std::int32_t remainingSamples;
    std::uint32_t totalSamples;
    float timeConstant;

private:
    void jump(float target);
};

}  // namespace tarnodsp
