#include "Nembrosa.h"

#include <cmath>

#include "accelerate/VectorOps.h"
#include "phasevocoder/PhaseVocoder.h"

using phasevocoder::ParameterSpec;

namespace {
constexpr AudioUnitParameterOptions kHighRes = kAudioUnitParameterFlag_IsHighResolution;

// Squared amplitude of the free oscillation a resonator's output history (y1, y2) holds
// under the recursion y = ... - b1 y1 - b2 y2: (y1^2 + b2 y2^2 + b1 y1 y2) / sin^2(pole
// angle). Zero when the poles are not a complex pair (no design yet).
double RingingEnergy(const float* c, const float* ys)
{
    const double b1 = c[3], b2 = c[4], y1 = ys[0], y2 = ys[1];
    if (!(b2 > 0.0)) return 0.0;
    const double sin2 = 1.0 - b1 * b1 / (4.0 * b2);
    if (!(sin2 > 0.0)) return 0.0;
    return (y1 * y1 + b2 * y2 * y2 + b1 * y1 * y2) / sin2;
}
}  // namespace

const ParameterSpec Nembrosa::kParameters[kNumberOfParameters] = {
    {"Low Frequency", kAudioUnitParameterUnit_Hertz, 20, 10000, 20, kHighRes, nullptr, 0, 0},
    {"High Frequency", kAudioUnitParameterUnit_Hertz, 20, 10000, 10000, kHighRes, nullptr, 0, 0},
    {"Bandwidth", kAudioUnitParameterUnit_Generic, 0.1f, 10, 1, kHighRes, nullptr, 0, 0},
    {"Number of Filters", kAudioUnitParameterUnit_Indexed, 1, 32, 8, 0, nullptr, 0, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -30, 30, 10, 0, nullptr, 0, 0},
    {"Brightness", kAudioUnitParameterUnit_Generic, -2, 2, 0, 0, nullptr, 0, 0},
    {"Skew", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f, 0, nullptr, 0, 0},
};

Nembrosa::Nembrosa(AudioComponentInstance instance)
    : VornEffect(instance, kParameters, kNumberOfParameters, false)
{
}

Nembrosa::NembrosaKernel::NembrosaKernel(AUEffectBase* audioUnit)
    : VornKernel(audioUnit),
      coefficients_(new float[kMaxFilters * 7]()),
      inputs_(new float[kMaxFilters * 4]()),
      outputs_(new float[kMaxFilters * 4]()),
      weights_(new float[kMaxFilters])
{
    Reset();
}

void Nembrosa::NembrosaKernel::ClearState()
{
    vDSP_vclr(inputs_.get(), 1, kMaxFilters * 4);
    vDSP_vclr(outputs_.get(), 1, kMaxFilters * 4);
}

void Nembrosa::NembrosaKernel::Reset()
{
    vDSP_vclr(coefficients_.get(), 1, kMaxFilters * 7);
    ClearState();
    for (int i = 0; i < kMaxFilters; ++i) weights_[i] = 1.0f;
    lastLow_ = lastHigh_ = lastBandwidth_ = lastSkew_ = lastCount_ = 0.0f;
}

void Nembrosa::NembrosaKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&)
{
    const float low = Param(kLoF);
    float high = Param(kHiF);
    const float bandwidth = Param(kQ);
    const int n = int(Param(kNoF));
    const float gainDb = Param(kGain);
    const float brightness = Param(kBrightness);
    const float skew = Param(kSkew);
    const float sr = float(GetSampleRate());

    if (low != lastLow_ || high != lastHigh_ || bandwidth != lastBandwidth_ || float(n) != lastCount_ ||
        skew != lastSkew_) {
        lastLow_ = low;
        lastHigh_ = high;
        lastBandwidth_ = bandwidth;
        lastCount_ = float(n);
        lastSkew_ = skew;
        if (low > high) high = low + 1.0f;
        const float span = high - low;
        for (int i = 0; i < n; ++i) {
            const float ratio = float(i) / float(n);
            // pow(0, 0) is 1: filter 0 sits at the low frequency for every skew, 1 included.
            const float shape = i == 0 ? 0.0f : float(std::pow(double(ratio), 2.0 * (1.0 - double(skew))));
            const float f = shape * span + low;
            centres_[i] = f;
            // The histories carry over to the new design, but read by a lower or narrower
            // resonator the same two samples are a far larger ringing (up to 1/sin of its
            // pole angle: +50 dB from 10 kHz to 20 Hz), and switching on every block
            // compounds it: the ringing keeps at most the amplitude it had.
            float* ys = &outputs_[i * 4];
            const double before = RingingEnergy(&coefficients_[i * 7], ys);
            // A centre at or above half the rate has no resonator: the design would ring at
            // its mirror image below (5 kHz asked at 8 kHz rings at 3 kHz).
            if (f < 0.5f * sr)
                phasevocoder::QorvuButterworthSetup(&coefficients_[i * 7], f, bandwidth, sr);
            else
                vDSP_vclr(&coefficients_[i * 7], 1, 7);
            const double after = RingingEnergy(&coefficients_[i * 7], ys);
            if (after > before) {
                const float scale = float(std::sqrt(before / after));
                ys[0] *= scale;
                ys[1] *= scale;
            }
        }
    }
    const bool tilted = brightness != 0.0f;
    if (tilted)
        for (int i = 0; i < n; ++i) weights_[i] = float(std::pow(10.0, double(float(i) * brightness / float(n))));

    const float gain = phasevocoder::DecibelsToAmplitude(gainDb);
    float* c = coefficients_.get();
    float* xs = inputs_.get();
    float* ys = outputs_.get();
    float check = 0.0f;
    for (UInt32 s = 0; s < frames; ++s) {
        const float x = source[s];
        float y = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float v = phasevocoder::QorvuButterworthFilter(c + i * 7, xs + i * 4, ys + i * 4, x);
            y += tilted ? v * weights_[i] : v;
        }
        destination[s] = y * gain;
        check += y;
    }
    // Non-finite input leaves the resonators at NaN for good: start them afresh.
    if (!std::isfinite(check)) {
        ClearState();
        vDSP_vclr(destination, 1, frames);
    }
    // Near the smallest normal float the rounding of the recursion no longer scales with
    // the signal and a dying resonator hums on there for ever: end it below -500 dB.
    for (int i = 0; i < n; ++i) {
        float* x = xs + i * 4;
        float* y = ys + i * 4;
        if (std::fabs(x[0]) + std::fabs(x[1]) + std::fabs(y[0]) + std::fabs(y[1]) < 1e-25f)
            x[0] = x[1] = y[0] = y[1] = 0.0f;
    }
}

AUDIOCOMPONENT_ENTRY(Nembrosa)
