/*
 * Granulation runs hop by hop through a ring of future output rows, each K bins wide.
 * ReadParameters turns seconds into hops; EffectStep adds the bins of each sounding group to the
 * row that lies delay_ hops ahead, then plays and clears the current row and moves row_ on by one.
 * OnReallocate has to come first, because it sizes the ring and the per-group arrays for the frame
 * size and sample rate. The parameter table takes part in that sizing, as its maximum delays set
 * the number of rows.
 */
#include "Kelmbrit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kSeconds = kAudioUnitParameterUnit_Seconds;

const char kGrainSizeName[] = "Grain length";
const char kGrainSizeVarName[] = "Grain length variance";
const char kGrainDelayName[] = "Grain delay";
const char kGrainDelayVarName[] = "Grain delay variance";
const char kBinShiftName[] = "Bin shift";
const char kBinShiftVarName[] = "Bin shift variance";
const char kBinsPerGrainName[] = "Bins per grain";
const char kFadeAmountName[] = "Fade amount";
const char kDensityName[] = "Density";
const char kLoBinCutoffName[] = "Lo bin cutoff";
const char kHiBinCutoffName[] = "Hi bin cutoff";
const char kRandomizePhasesName[] = "Randomize phases";
const char kFFTSizeName[] = "FFT Size";
const char kFeedbackName[] = "Feedback";
const char kGainName[] = "Gain";

// Limits v before converting it, since a float outside the range of uint32_t has no defined
// conversion. The negated comparison also sends NaN to lo.
uint32_t Clamp(float v, uint32_t lo, uint32_t hi)
{
    if (!(v >= float(lo))) return lo;
    if (v >= float(hi)) return hi;
    return uint32_t(v);
}
}  // namespace

// The rows must stay in the order of the enum, because OnReallocate looks up the two delay maxima
// by parameter ID.
const ParameterSpec Kelmbrit::kParameters[kNumberOfParameters] = {
    {kGrainSizeName, kSeconds, 0.1f, 1, 0.2f, 0, nullptr, 0, 0},
    {kGrainSizeVarName, kSeconds, 0, 1, 0.1f, 0, nullptr, 0, 0},
    {kGrainDelayName, kSeconds, 0.1f, 5, 1, 0, nullptr, 0, 0},
    {kGrainDelayVarName, kSeconds, 0, 2, 0.5f, 0, nullptr, 0, 0},
    {kBinShiftName, kIndexed, -200, 200, 0, 0, nullptr, 0, 0},
    {kBinShiftVarName, kIndexed, 0, 200, 0, 0, nullptr, 0, 0},
    {kBinsPerGrainName, kIndexed, 1, 150, 5, 0, nullptr, 0, 0},
    {kFadeAmountName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kDensityName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {kFeedbackName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Kelmbrit::Kelmbrit(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

// The base class receives the IDs of the FFT size and gain parameters, not their values.
Kelmbrit::KelmbritKernel::KelmbritKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

bool Kelmbrit::KelmbritKernel::OnReallocate()
{
    const uint32_t N = Frame().FFTSize(), K = Frame().Bins();
    const float SR = float(uint32_t(GetSampleRate()));
    // A hop is half a frame, hence the factor 2 / N. At 44100 Hz and N = 2048 the longest delay of
    // 7 s is 301 hops and gives 303 rows; at N = 512 it would be 1205 hops, so the clamp leaves
    // 1000 and the ring gets 1002 rows.
    const float longest = (kParameters[kGrainDelay].maxValue + kParameters[kGrainDelayVar].maxValue) * SR * 2.0f / float(N);
    rows_ = std::min(kMaxRows, Clamp(longest, 0, kMaxHops) + 2);
    ringRe_.assign(std::size_t(rows_) * K, 0.0f);
    ringIm_.assign(std::size_t(rows_) * K, 0.0f);
    feedbackRe_.assign(K, 0.0f);
    feedbackIm_.assign(K, 0.0f);
    // With one bin per grain there are as many groups as bins, so these arrays hold K entries. The
    // zeros in remaining_ make each group draw a grain on its first hop.
    for (auto* v : {&remaining_, &length_, &delay_}) v->assign(K, 0u);
    shift_.assign(K, 0);
    fade_.assign(K, 0.0f);
    silent_.assign(K, 0);
    row_ = 0;
    return true;
}

// Clears the arrays that hold spectrum values, since a NaN left in the ring or the feedback would
// come out again on a later hop. Grain counters, shifts and fades carry no signal and run on.
void Kelmbrit::KelmbritKernel::OnNonFiniteRecovery()
{
    std::fill(ringRe_.begin(), ringRe_.end(), 0.0f);
    std::fill(ringIm_.begin(), ringIm_.end(), 0.0f);
    std::fill(feedbackRe_.begin(), feedbackRe_.end(), 0.0f);
    std::fill(feedbackIm_.begin(), feedbackIm_.end(), 0.0f);
}

void Kelmbrit::KelmbritKernel::ReadParameters()
{
    const float SR = float(uint32_t(GetSampleRate())), N = float(Frame().FFTSize());
    // Lengths are cut to whole hops: 0.2 s at 44100 Hz and N = 2048 is 8.6 hops, so 8.
    lengthHops_ = float(int(Param(kGrainSize) * SR * 2.0f / N));
    lengthVarHops_ = float(int(Param(kGrainSizeVar) * SR * 2.0f / N));
    delayHops_ = float(int(Param(kGrainDelay) * SR * 2.0f / N));
    delayVarHops_ = float(int(Param(kGrainDelayVar) * SR * 2.0f / N));
    binShift_ = Param(kBinShift);
    binShiftVar_ = Param(kBinShiftVar);
    // With 0 bins per grain the group loop in EffectStep would not advance.
    binsPerGrain_ = std::max(1u, uint32_t(Param(kBinsPerGrain)));
    fadeAmount_ = Param(kFadeAmount) / 100.0f;
    density_ = Param(kDensity);
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomPhases_ = (int(Param(kRandomizePhases)) & 0xFF) != 0;
    // The fed-back spectrum returns undiminished at "100 percent": keep the loop below 1.
    feedback_ = Frame().FeedbackFactor(Param(kFeedback));
    if (Param(kFeedback) <= 0.0f) feedback_ = 0.0f;
}

const DSPSplitComplex& Kelmbrit::KelmbritKernel::EffectStep(DSPSplitComplex& X, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    if (feedback_ > 0.0f) {
        vDSP_vsma(feedbackRe_.data(), 1, &feedback_, X.realp, 1, X.realp, 1, K);
        vDSP_vsma(feedbackIm_.data(), 1, &feedback_, X.imagp, 1, X.imagp, 1, K);
    }
    const uint32_t m = binsPerGrain_;
    // Grain state belongs to the group number g, not to a bin, so after a change of group size a
    // running grain carries on with other bins.
    for (uint32_t g = 0, s = 0; s < K; ++g, s += m) {
        const uint32_t M = std::min(m, K - s);
        if (remaining_[g] != 0) {
            // Counting down before use makes a grain of length L write on the L hops after the one
            // that drew it.
            --remaining_[g];
            if (silent_[g]) continue;
            const float L = float(length_[g]), R = float(remaining_[g]);
            // pos runs from 1/L to 1, and h is the share of the grain given to each ramp. With L =
            // 10 and a fade of 100 percent, h is 0.5 and the weights climb 0.2, 0.4 up to 1 on the
            // fifth hop, then fall to 0 on the tenth. With no fade h is 0, neither branch is taken
            // and nothing is divided by 0.
            const float pos = (L - R) / L, h = fade_[g] * 0.5f;
            float w = 1.0f;
            if (h > pos)
                w = pos / h;
            else if (pos > 1.0f - h)
                w = (1.0f - pos) / h;
            const long t = long(s) + shift_[g];
            // A group that would start below bin 0 is dropped whole, even if its upper bins would
            // fit; one that crosses the top is cut to b bins.
            if (t < 0 || t >= long(K)) continue;
            const uint32_t b = std::min(M, K - uint32_t(t));
            const std::size_t at = std::size_t((row_ + delay_[g]) % rows_) * K + std::size_t(t);
            frame.AddDelayed(X.realp + s, X.imagp + s, w, ringRe_.data() + at, ringIm_.data() + at, uint32_t(t), b,
                             delay_[g]);
            continue;
        }
        // The remainder is 0 to 99, so a density of 50 sounds for the 50 values below it and a
        // density of 0 for none.
        const bool sounds = density_ >= 100.0f || density_ > float(std::rand() % 100);
        length_[g] = Clamp(float(int(lengthHops_ + RandomBipolar() * lengthVarHops_)), 1, kMaxHops);
        remaining_[g] = length_[g];
        delay_[g] = Clamp(float(int(delayHops_ + RandomBipolar() * delayVarHops_)), 0, kMaxHops);
        // A delay of rows_ would wrap round to the current row and sound at once.
        if (delay_[g] >= rows_) delay_[g] = rows_ - 1;
        silent_[g] = sounds ? 0 : 1;
        if (sounds) {
            fade_[g] = fadeAmount_;
            shift_[g] = (binShift_ != 0.0f || binShiftVar_ != 0.0f) ? int32_t(binShift_ + RandomBipolar() * binShiftVar_) : 0;
        }
    }
    // Read after the loop, so that grains with a delay of 0 still sound in this hop.
    float* rowRe = ringRe_.data() + std::size_t(row_) * K;
    float* rowIm = ringIm_.data() + std::size_t(row_) * K;
    std::copy(rowRe, rowRe + K, X.realp);
    std::copy(rowIm, rowIm + K, X.imagp);
    // The row comes round again after rows_ hops and must be empty by then, because grains are
    // summed into it.
    std::fill(rowRe, rowRe + K, 0.0f);
    std::fill(rowIm, rowIm + K, 0.0f);
    if (randomPhases_) frame.RandomPhases(X, RotationVariant::A);
    frame.LowCutoff(X, lo_, frame.FFTSize() / 2);
    frame.HighCutoff(X, hi_, frame.FFTSize() / 2);
    if (feedback_ > 0.0f) {
        // Taken after the phases and cutoffs, so each trip round the feedback loop passes through
        // them again.
        std::copy(X.realp, X.realp + K, feedbackRe_.data());
        std::copy(X.imagp, X.imagp + K, feedbackIm_.data());
    } else {
        // Or raising "Feedback" again would replay this moment.
        std::fill(feedbackRe_.begin(), feedbackRe_.end(), 0.0f);
        std::fill(feedbackIm_.begin(), feedbackIm_.end(), 0.0f);
    }
    row_ = (row_ + 1) % rows_;
    return X;
}

AUDIOCOMPONENT_ENTRY(Kelmbrit)
