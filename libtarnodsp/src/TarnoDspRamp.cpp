/*
 * Moves a parameter to its target in equal steps. SetValue turns the time constant into a sample
 * count and an increment, Process writes values and counts remainingSamples down, and
 * SetSamplerate converts the lengths when the rate changes. A remaining count of zero or less
 * means no ramp is running, and Process then writes the target.
 */
#include "TarnoDspRamp.h"

#include "TarnoDspSignalProcessing.h"
#include "accelerate/VectorOps.h"

#include <cmath>
#include <limits>

namespace tarnodsp {

namespace {

// Sample count of a time in ms, clamped at 0 and truncated; counts that do not
// fit 32 bits saturate (and then read as "not running" in the signed count).
std::uint32_t samplesForTime(float samplerate, float timeMs)
{
    float const n = samplerate * timeMs * 0.001f;
    // The negated comparison also sends NaN to 0. At 44100 Hz, 30 ms gives 1323 samples.
    if (!(n > 0.0f))
        return 0;
    if (n >= 4294967296.0f)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(n);
}

std::int32_t toSigned(std::uint32_t n)
{
    return static_cast<std::int32_t>(n);  // 2^31 and above wrap negative: not running
}

}  // namespace

Ramp::Ramp()
    : startValue(0.0f),
      currentValue(0.0f),
      targetValue(0.0f),
      increment(0.0f),
      samplerate(SignalProcessing::DefaultSampleRate),
      remainingSamples(0),
      totalSamples(0),
      timeConstant(DefaultRampDuration)
{
}

Ramp::~Ramp() = default;

void Ramp::jump(float target)
{
    startValue = currentValue = targetValue = target;
    remainingSamples = 0;
    totalSamples = 0;
    increment = 0.0f;
}

void Ramp::Start(float target, float timeMs)
{
    timeConstant = timeMs;
    SetValue(target, false);
}

void Ramp::SetValue(float target, bool immediate)
{
    if (immediate || timeConstant == 0.0f || std::isnan(timeConstant)) {
        jump(target);
        return;
    }
    std::uint32_t const n = samplesForTime(samplerate, timeConstant);
    if (n == 0) {
        jump(target);
        return;
    }
    // Starting from the value reached so far lets a new target arrive in mid-ramp without a step.
    startValue = currentValue;
    targetValue = target;
    remainingSamples = toSigned(n);
    totalSamples = n;
    increment = (target - currentValue) / static_cast<float>(n);
}

void Ramp::SetTimeConstant(float timeMs)
{
    timeConstant = timeMs;
}

void Ramp::SetSamplerate(float newRate)
{
    float const oldRate = samplerate;
    samplerate = newRate;
    if (newRate == oldRate)
        return;
    totalSamples = samplesForTime(newRate, static_cast<float>(totalSamples) * 1000.0f / oldRate);
    if (remainingSamples > 0) {
        // Goes through milliseconds at the old rate: 441 samples left at 44100 Hz are 10 ms, which
        // become 480 samples at 48000 Hz. The increment below is then renewed from the distance
        // still to go.
        float const remainingMs = static_cast<float>(remainingSamples) * 1000.0f / oldRate;
        float const n = 0.001f * newRate * remainingMs;
        // A count that does not fit the signed field ends the ramp, and the next Process writes
        // the target.
        remainingSamples = (n > 0.0f && n < 2147483648.0f) ? static_cast<std::int32_t>(n) : 0;
    } else {
        remainingSamples = toSigned(totalSamples);
    }
    if (remainingSamples > 0)
        increment = (targetValue - currentValue) / static_cast<float>(remainingSamples);
}

void Ramp::Process(float* output, int numFrames)
{
    while (numFrames > 0 && remainingSamples > 0) {
        int const count = remainingSamples < numFrames ? remainingSamples : numFrames;
        float const g = currentValue;
        float const e = static_cast<float>(count) * increment + g;
        // A single sample is handled apart because count - 1 would divide by zero below.
        if (count == 1) {
            output[0] = g;
        } else {
            // The step is stretched so that the last sample written is already e. For a ramp from
            // 0 to 1 over 4 samples, two blocks of 2 give 0, 0.5 and then 0.5, 1.
            float const h = (e - g) / static_cast<float>(count - 1);
            for (int i = 0; i < count; ++i)
                output[i] = static_cast<float>(i) * h + g;
        }
        currentValue = e;
        remainingSamples -= count;
        numFrames -= count;
        output += count;
        if (numFrames == 0)
            return;
    }
    if (numFrames <= 0)
        return;
    // Setting the exact target removes the rounding error of the steps. A block that ends together
    // with the ramp returns earlier, so this happens on the next call.
    currentValue = targetValue;
    vDSP_vfill(&currentValue, output, 1, static_cast<vDSP_Length>(numFrames));
}

}  // namespace tarnodsp
