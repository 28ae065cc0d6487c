/*
 * Clears part of each spectral frame in place, choosing bins either by loudness rank or by
 * comparing their magnitude with a threshold, and hands the same frame back for resynthesis.
 * OnReallocate sizes the work buffers to the frame, so it has to run before EffectStep, which
 * allocates nothing itself. ReadParameters turns the settings into the members that EffectStep
 * uses to pick its selection. The rank types go through a sorted index list and ClearRanks, while
 * the threshold types test each bin directly.
 */
#include "Tamblix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using phasevocoder::kFFTSizeValueStrings;
using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kTracingTypeName = "Tracing type";
constexpr const char* kMaxNumBinsName = "Number of bins 1";
constexpr const char* kNumBins2Name = "Number of bins 2";
constexpr const char* kThresholdName = "Threshold";
constexpr const char* kLoBinCutoffName = "Lo bin cutoff";
constexpr const char* kHiBinCutoffName = "Hi bin cutoff";
constexpr const char* kRandomizePhasesName = "Randomize phases";
constexpr const char* kFFTSizeName = "FFT Size";
constexpr const char* kGainName = "Gain";

// The position of a name is the tracing type that EffectStep switches on, so the order here must
// match its cases.
const char* const kTraces[8] = {
    "Keep loudest n1 bins",       "Remove loudest n1 bins",     "Keep softest n1 bins",
    "Remove softest n1 bins",     "Keep bins between n1 & n2",  "Remove bins between n1 & n2",
    "Keep bins above threshold",  "Keep bins below threshold",
};

constexpr AudioUnitParameterOptions kLog = kAudioUnitParameterFlag_DisplayLogarithmic;

phasevocoder::SpectralFrameSettings TamblixFrame()
{
    phasevocoder::SpectralFrameSettings s;
    s.ringFactor = 4;
    return s;
}
}  // namespace

// Rows stand in the order of the parameter enum. The bin counts reach 512 although the smallest
// frame has only 257 entries, so EffectStep has to bound them.
const ParameterSpec Tamblix::kParameters[kNumberOfParameters] = {
    {kTracingTypeName, kAudioUnitParameterUnit_Indexed, 0, 7, 0, 0, kTraces, 8, 0},
    {kMaxNumBinsName, kAudioUnitParameterUnit_Indexed, 1, 512, 16, kLog, nullptr, 0, 0},
    {kNumBins2Name, kAudioUnitParameterUnit_Indexed, 1, 512, 50, kLog, nullptr, 0, 0},
    {kThresholdName, kAudioUnitParameterUnit_Decibels, -60, 0, -20, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kFFTSizeName, kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, kFFTSizeValueStrings, 8, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Tamblix::Tamblix(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Tamblix::TamblixKernel::TamblixKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, TamblixFrame(), kFFTSize, kGain)
{
}

bool Tamblix::TamblixKernel::OnReallocate()
{
    const vDSP_Length K = Frame().Bins();
    magnitudes_.assign(2 * K, float());
    ranks_.assign(K, vDSP_Length());
    template_.assign(K, vDSP_Length());
    for (vDSP_Length k = 0; k < K; ++k) template_[k] = k;
    // Forces the next ReadParameters to convert the decibel setting again, even if it has not
    // changed, because the stored magnitude belonged to the previous frame setup.
    thresholdValid_ = false;
    return true;
}

void Tamblix::TamblixKernel::ReadParameters()
{
    type_ = uint8_t(int(Param(kTracingType)));
    n1_ = vDSP_Length(Param(kMaxNumBins));
    n2_ = vDSP_Length(Param(kNumBins2));
    const float dB = Param(kThreshold);
    // The conversion runs only on a new setting or after an invalidation. For example, -20 dB
    // becomes a bin magnitude of 0.05, half the sine's amplitude of 0.1.
    if (!thresholdValid_ || dB != thresholdDb_) {
        // A level of the signal in amplitude dB: a setting of T passes sines above T dBFS.
        threshold_ = Frame().SineBinMagnitude(dB);
        thresholdDb_ = dB;
        thresholdValid_ = true;
    }
    randomizePhases_ = uint8_t(int(Param(kRandomizePhases))) != 0;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
}

// Relies on ranks_ holding the sort of the current hop. An empty or reversed range clears nothing,
// so a start of 512 with K = 257 is harmless.
void Tamblix::TamblixKernel::ClearRanks(DSPSplitComplex& A, vDSP_Length from, vDSP_Length to)
{
    const vDSP_Length K = Frame().Bins();
    if (to > K) to = K;
    for (vDSP_Length r = from; r < to; ++r) A.realp[ranks_[r]] = A.imagp[ranks_[r]] = 0.0f;
}

const DSPSplitComplex& Tamblix::TamblixKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    auto& frame = Frame();
    const vDSP_Length K = frame.Bins();
    // Selection works on the transform's packed layout: DC and Nyquist share entry 0
    // (one bin, one magnitude) and entry N/2 stays empty, ranking among the softest.
    A.imagp[0] = A.realp[K - 1];
    // Must follow the copy above, which saves the Nyquist value from this entry.
    A.realp[K - 1] = A.imagp[K - 1] = 0.0f;

    float* m = magnitudes_.data();
    vDSP_zvabs(&A, 1, m, 1, K);
    if (type_ <= 5) {
        // A not-a-number would break the sort's ordering; it ranks as silence.
        for (vDSP_Length k = 0; k < K; ++k)
            if (std::isnan(m[k])) m[k] = 0.0f;
        // vDSP_vsorti permutes the indices it is given, so every hop has to start from 0 .. K-1
        // again.
        std::memcpy(ranks_.data(), template_.data(), sizeof(vDSP_Length) * K);
        // Order -1 sorts descending. Only the indices move; the magnitudes stay in bin order.
        vDSP_vsorti(m, ranks_.data(), nullptr, K, -1);
    }
    // Counts above K (possible with the smallest frame) mean "every entry".
    const vDSP_Length n1 = n1_ < K ? n1_ : K;
    // The two counts may be set in either order. They stay unbounded because ClearRanks limits the
    // range.
    const vDSP_Length lo = std::min(n1_, n2_), hi = std::max(n1_, n2_);
    switch (type_) {
    case 0: ClearRanks(A, n1, K); break;
    case 1: ClearRanks(A, 0, n1); break;
    // The bounded n1 keeps this unsigned difference from wrapping. With K = 1025 and n1 = 16,
    // ranks 0 to 1008 go and 1009 to 1024 stay.
    case 2: ClearRanks(A, 0, K - n1); break;
    case 3: ClearRanks(A, K - n1, K); break;
    // Both limits are excluded: counts 16 and 50 keep ranks 17 to 49, and equal counts keep
    // nothing.
    case 4:
        ClearRanks(A, 0, lo + 1);
        ClearRanks(A, hi, K);
        break;
    // Both limits are included here: counts 16 and 50 clear ranks 16 to 50.
    case 5: ClearRanks(A, lo, hi + 1); break;
    case 6: {
        float* kept = m + K;
        // Magnitudes below the threshold become 0 in the scratch half, which marks the bins to
        // clear; one equal to the threshold stays.
        vDSP_vthres(m, 1, &threshold_, kept, 1, K);
        for (vDSP_Length k = 0; k < K; ++k)
            if (kept[k] == 0.0f) A.realp[k] = A.imagp[k] = 0.0f;
        break;
    }
    // Type 7. A magnitude equal to the threshold survives here as well.
    default:
        for (vDSP_Length k = 0; k < K; ++k)
            if (m[k] > threshold_) A.realp[k] = A.imagp[k] = 0.0f;
        break;
    }

    const uint32_t half = frame.FFTSize() / 2;
    if (randomizePhases_) frame.RandomPhases(A, phasevocoder::RotationVariant::A);
    // The cutoffs come after the selection, so bins they remove have still taken up ranks, and
    // fewer than n1 may remain.
    frame.LowCutoff(A, lo_, half);
    frame.HighCutoff(A, hi_, half);
    // Back to the frame's layout for resynthesis.
    A.realp[K - 1] = A.imagp[0];
    // Entry 0 may be cleared only once its Nyquist value has been moved back.
    A.imagp[0] = 0.0f;
    return A;
}

AUDIOCOMPONENT_ENTRY(Tamblix)
