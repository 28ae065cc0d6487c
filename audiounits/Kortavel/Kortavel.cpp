/*
 * Exchanges pairs of equally long bin groups in place, then applies the optional phase
 * randomization and the cutoffs. ReadParameters turns percentages into bin counts for the current
 * frame size, and EffectStep relies on its lower limits of 1 and on the scratch buffer sized by
 * OnReallocate. Positions are reflected and clamped before any copy, so both groups of a swap lie
 * inside the spectrum.
 */
#include "Kortavel.h"

#include <cstdlib>
#include <cstring>
#include <new>

using phasevocoder::kFFTSizeValueStrings;
using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kShuffleFactorName = "Shuffle factor";
constexpr const char* kShuffleRangeName = "Shuffle range";
constexpr const char* kNumBinsName = "Bins per group";
constexpr const char* kLoBinCutoffName = "Lo bin cutoff";
constexpr const char* kHiBinCutoffName = "Hi bin cutoff";
constexpr const char* kRandomizePhasesName = "Randomize phases";
constexpr const char* kFFTSizeName = "FFT Size";
constexpr const char* kGainName = "Gain";

// A percentage of N/2 bins, truncated: trunc(percent * N / 200).
uint32_t PercentOfHalf(float percent, uint32_t N)
{
    const double bins = double(percent * float(N)) / 200.0;
    // Zero, negative and NaN products give 0 here instead of reaching the unsigned conversion.
    return bins > 0.0 ? uint32_t(bins) : 0u;
}
}  // namespace

const ParameterSpec Kortavel::kParameters[kNumberOfParameters] = {
    {kShuffleFactorName, kAudioUnitParameterUnit_Percent, 0, 100, 10, 0, nullptr, 0, 0},
    {kShuffleRangeName, kAudioUnitParameterUnit_Percent, 1, 50, 5, 0, nullptr, 0, 0},
    {kNumBinsName, kAudioUnitParameterUnit_Percent, 1, 50, 1, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, kFFTSizeValueStrings, 8, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Kortavel::Kortavel(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Kortavel::KortavelKernel::KortavelKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, phasevocoder::SpectralFrameSettings{}, kFFTSize, kGain)
{
}

bool Kortavel::KortavelKernel::OnReallocate()
{
    // A group is at most half of N/2 bins, so K entries for each part fit any group size and
    // EffectStep need not allocate.
    scratch_.assign(2 * std::size_t(Frame().Bins()), float());
    return true;
}

void Kortavel::KortavelKernel::ReadParameters()
{
    const uint32_t N = FFTSize();
    // May be 0, which leaves the spectrum unshuffled: 10 percent at N = 2048 is 102 swaps, 0
    // percent none.
    swaps_ = PercentOfHalf(Param(kShuffleFactor), N);
    range_ = PercentOfHalf(Param(kShuffleRange), N);
    group_ = PercentOfHalf(Param(kNumBins), N);
    // The smallest percentages of the smallest frame still give whole bins.
    if (range_ < 1) range_ = 1;
    if (group_ < 1) group_ = 1;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomizePhases_ = uint8_t(Param(kRandomizePhases)) != 0;
}

const DSPSplitComplex& Kortavel::KortavelKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    const int N = int(FFTSize());
    const int K = int(Frame().Bins());
    const int T = int(group_);
    const int E = int(range_);
    // Groups end two entries below the top, so entries N/2 - 1 and N/2 never move.
    const int top = K - T - 2;
    float* saveRe = scratch_.data();
    float* saveIm = saveRe + K;
    for (uint32_t i = 0; i < swaps_; ++i) {
        // All three numbers are drawn on each pass, also when the swap is skipped below, so a
        // seeded sequence stays in step.
        const int r1 = std::rand();
        const int r2 = std::rand();
        const int r3 = std::rand();
        int s = r1 % K - T;
        // Bin 0 is kept out of the shuffle. With K = 1025 and T = 10, remainders 0 to 10 all land
        // on 1.
        if (s <= 0) s = 1;
        if (s > top) s = top;
        // range_ is at least 1, so the modulo is defined and the distance is 1 to E.
        const int magnitude = r2 % E + 1;
        int v = s + ((r3 & 1) ? magnitude : -magnitude);
        // Targets are reflected at both ends: -7 becomes 7, and at N = 2048 a target of 1051
        // becomes 997.
        if (v < 0) {
            v = -v;
        } else {
            if (v > N / 2) v = N - v;
            if (v <= 0) v = 1;
        }
        if (v > top) v = top;
        // Reflection or clamping can lead back to s, as when s = 1 moves down by 1 to 0 and is set
        // to 1 again.
        if (v == s) continue;
        const std::size_t bytes = sizeof(float) * std::size_t(T);
        std::memcpy(saveRe, A.realp + s, bytes);
        std::memcpy(saveIm, A.imagp + s, bytes);
        // The groups overlap when v is less than T bins from s, which needs memmove. The saved
        // group is written last and so stands whole at v.
        std::memmove(A.realp + s, A.realp + v, bytes);
        std::memmove(A.imagp + s, A.imagp + v, bytes);
        std::memcpy(A.realp + v, saveRe, bytes);
        std::memcpy(A.imagp + v, saveIm, bytes);
    }
    auto& frame = Frame();
    if (randomizePhases_) frame.RandomPhases(A, phasevocoder::RotationVariant::A);
    // Cutting after the swaps also removes bins that were shuffled into the cut regions.
    frame.LowCutoff(A, lo_, uint32_t(N / 2));
    frame.HighCutoff(A, hi_, uint32_t(N / 2));
    return A;
}

AUDIOCOMPONENT_ENTRY(Kortavel)
