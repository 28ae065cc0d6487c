/*
 * Runs a small state machine over the stream that passes a segment, replays a frozen grain, or
 * draws at random which of the two comes next. Process works through each block in pieces, and the
 * counters kept in the kernel let a segment, a repetition or an unfinished capture continue in the
 * next block. A grain may start sounding before it is fully captured, since replay never reads
 * ahead of the input received so far. Gain is applied once, to the finished block.
 */
#include "Ulmirad.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "accelerate/VectorOps.h"
#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
constexpr AudioUnitParameterOptions kHighRes = kAudioUnitParameterFlag_IsHighResolution;

// A non-finite input sample is taken as silence, so one bad sample from upstream is
// neither passed on nor repeated by a frozen grain.
void ZeroNonFinite(float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) x[i] = 0.0f;
}
}

// Rows must stay in the order of the parameter enum, whose values index them.
const ParameterSpec Ulmirad::kParameters[kNumberOfParameters] = {
    {"Freeze probability", kAudioUnitParameterUnit_Percent, 0, 100, 7, 0, nullptr, 0, 0},
    {"Grain repetitions", kAudioUnitParameterUnit_Indexed, 1, 100, 8, 0, nullptr, 0, 0},
    {"Repetitions variation", kAudioUnitParameterUnit_Indexed, 0, 100, 8, 0, nullptr, 0, 0},
    {"Grain length at start", kAudioUnitParameterUnit_Milliseconds, 1, 200, 13, kHighRes, nullptr, 0, 0},
    {"Grain length start var", kAudioUnitParameterUnit_Milliseconds, 0, 200, 12, kHighRes, nullptr, 0, 0},
    {"Grain length at end", kAudioUnitParameterUnit_Milliseconds, 1, 200, 13, kHighRes, nullptr, 0, 0},
    {"Grain length end var", kAudioUnitParameterUnit_Milliseconds, 0, 200, 12, kHighRes, nullptr, 0, 0},
    {"Zero non-frozen grains", kAudioUnitParameterUnit_Boolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"Fade amount", kAudioUnitParameterUnit_Percent, 0, 100, 50, 0, nullptr, 0, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -20, 20, 0, 0, nullptr, 0, 0},
};

Ulmirad::Ulmirad(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Ulmirad::UlmiradKernel::UlmiradKernel(AUEffectBase* audioUnit) : VornKernel(audioUnit)
{
    const double rate = GetSampleRate();
    // The longest grain the ranges describe is 200 ms plus 200 ms of variation; the buffer holds
    // four times that, about 70560 samples at 44100 Hz.
    capacity_ = 4 * int(rate / 1000.0 * 400.0);
    if (capacity_ < 1) capacity_ = 1;
    grain_.reset(new float[capacity_]());
}

void Ulmirad::UlmiradKernel::Reset()
{
    std::memset(grain_.get(), 0, sizeof(float) * std::size_t(capacity_));
    // With every counter at zero, the next sample processed starts with a fresh draw.
    passCount_ = repetitionsLeft_ = repetitionsTotal_ = 0;
    positionCount_ = repetitionLength_ = 0;
    lengthStart_ = lengthEnd_ = 0;
    captureCount_ = captureOffset_ = 0;
}

int Ulmirad::UlmiradKernel::DrawLength(float baseMs, float varianceMs, double sampleRate) const
{
    // Lengths fall on whole milliseconds: 13 ms with a draw of 0.5 on a variation of 12 gives 19
    // ms, or 837 samples at 44100 Hz. A large variation can go negative, which ends as a length of
    // 1.
    const int ms = int(baseMs + phasevocoder::RandomBipolar() * varianceMs);
    int samples = int(double(ms) * sampleRate / 1000.0);
    if (samples <= 0) samples = 1;
    // A grain never outgrows its buffer, even when the host rate rose after construction.
    return samples < capacity_ ? samples : capacity_;
}

void Ulmirad::UlmiradKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&)
{
    const float probability = Param(kFreezeProbability);
    const int repetitions = int(Param(kRepetitions));
    const int repetitionsVar = int(Param(kRepetitionsVar));
    const float startMs = Param(kGrainLengthStart), startVarMs = Param(kGrainLengthStartVar);
    const float endMs = Param(kGrainLengthEnd), endVarMs = Param(kGrainLengthEndVar);
    const bool zeroPass = Param(kZeroNonFrozenGrains) != 0.0f;
    const float fade = Param(kFadeAmount) / 100.0f;
    // The "Gain" parameter is a level in decibels: amplitude decibels, as for every gain here.
    const float gain = phasevocoder::DecibelsToAmplitude(Param(kGain));
    const double rate = GetSampleRate();
    const int n = int(frames);
    float* grain = grain_.get();

    // The rest of a grain begun in an earlier block must be fetched before anything is written,
    // because source and destination may be the same buffer.
    if (captureCount_ > 0) {
        const int c = captureCount_ < n ? captureCount_ : n;
        std::memcpy(grain + captureOffset_, source, sizeof(float) * std::size_t(c));
        ZeroNonFinite(grain + captureOffset_, c);
        captureCount_ -= c;
        captureOffset_ = captureCount_ > 0 ? captureOffset_ + c : 0;
    }

    int d = 0;
    // Each pass handles the shorter of what is left of the segment and of the block. A draw
    // consumes no samples, but it sets a count of at least 1, so the next pass moves forward.
    while (d < n) {
        if (passCount_ > 0) {
            const int c = passCount_ < n - d ? passCount_ : n - d;
            if (zeroPass)
                vDSP_vclr(destination + d, 1, UInt32(c));
            else {
                if (destination != source) std::memcpy(destination + d, source + d, sizeof(float) * std::size_t(c));
                ZeroNonFinite(destination + d, c);
            }
            passCount_ -= c;
            d += c;
            continue;
        }
        if (repetitionsLeft_ > 0) {
            if (positionCount_ == 0) {
                // Progress starts at 0 and stops short of 1: five repetitions use 0, 0.2, 0.4, 0.6
                // and 0.8, so the end length itself is approached but not played.
                const float progress = 1.0f - float(repetitionsLeft_) / float(repetitionsTotal_);
                int L = int(float(lengthStart_) + float(lengthEnd_ - lengthStart_) * progress);
                if (L < 1) L = 1;
                positionCount_ = repetitionLength_ = L;
            }
            const int L = repetitionLength_;
            const int c = positionCount_ < n - d ? positionCount_ : n - d;
            // Length of each edge: 441 samples at a fade of 50 percent give 110. If it truncates
            // to 0, neither edge condition below can hold and nothing is divided by it.
            const int F = int(float(L) * fade * 0.5f);
            for (int i = 0; i < c; ++i) {
                // p counts the samples still to play, from L down to 1, so a small p is the end of
                // the repetition and a large p its beginning.
                const int p = positionCount_ - i;
                const float v = grain[L - p];
                if (fade == 0.0f) {
                    destination[d + i] = v;
                    continue;
                }
                float e = 1.0f;
                if (p < F) e = float(p) / float(F);
                if (p > L - F) e = float(L - p) / float(F);
                destination[d + i] = e * v;
            }
            positionCount_ -= c;
            d += c;
            if (positionCount_ == 0) --repetitionsLeft_;
            continue;
        }
        // r lies in 0 to 99, so a probability of 0 never freezes, 100 always does, and 7 needs r
        // from 0 to 6.
        const int r = std::rand() % 100;
        if (probability > float(r)) {
            int total = int(float(repetitions) + phasevocoder::RandomBipolar() * float(repetitionsVar));
            if (total < 1) total = 1;
            repetitionsTotal_ = repetitionsLeft_ = total;
            lengthStart_ = DrawLength(startMs, startVarMs, rate);
            lengthEnd_ = DrawLength(endMs, endVarMs, rate);
            // The longer of the two lengths is captured, since every repetition lies between them.
            const int capture = lengthStart_ > lengthEnd_ ? lengthStart_ : lengthEnd_;
            const int c = capture < n - d ? capture : n - d;
            // Only the output before d has been written so far, so the input from d on is intact
            // even when processing in place.
            std::memcpy(grain, source + d, sizeof(float) * std::size_t(c));
            ZeroNonFinite(grain, c);
            captureCount_ = capture - c;
            captureOffset_ = c;
            positionCount_ = 0;
        } else {
            passCount_ = DrawLength(startMs, startVarMs, rate);
        }
    }

    if (gain != 1.0f) vDSP_vsmul(destination, 1, &gain, destination, 1, frames);
}

AUDIOCOMPONENT_ENTRY(Ulmirad)
