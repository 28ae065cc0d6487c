/*
 * Follows spectral peaks from frame to frame and gives each a life of fade-in, hold and fade-out
 * counted in frames. EffectStep picks the peaks, gives each the stretch of bins around it, and
 * looks for a peak nearby in the previous frame to inherit its age. Depending on that age the
 * stretch is scaled, kept or cleared. The ages and peak flags left at the end are the memory the
 * next frame depends on.
 */
#include "Vandrico.h"

#include <algorithm>

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
}  // namespace

namespace vandrico {
// A peak must be strictly greater than two neighbours on each side, so a flat top yields none and
// the two outermost bins at either end are never chosen. Jumping 4 bins after a hit keeps peaks at
// least 4 apart, so an array of K entries is always large enough.
uint32_t PickPeaks(const float* m, uint32_t K, uint32_t* peaks)
{
    uint32_t count = 0;
    for (uint32_t k = 2; k + 2 < K;) {
        if (m[k] > m[k - 2] && m[k] > m[k - 1] && m[k] > m[k + 1] && m[k] > m[k + 2]) {
            peaks[count++] = k;
            k += 4;
        } else {
            ++k;
        }
    }
    return count;
}
}  // namespace vandrico

const ParameterSpec Vandrico::kParameters[kNumberOfParameters] = {
    {"Fade in (windows)", kIndexed, 0, 400, 80, 0, nullptr, 0, 0},
    {"Hold (windows)", kIndexed, 0, 400, 10, 0, nullptr, 0, 0},
    {"Fade out (windows)", kIndexed, 0, 400, 80, 0, nullptr, 0, 0},
    {"Fuzziness", kIndexed, 0, 10, 2, 0, nullptr, 0, 0},
    {"Max. bins per partial", kIndexed, 1, 50, 6, 0, nullptr, 0, 0},
    {"Lo bin cutoff", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Hi bin cutoff", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Recycle faded peaks", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"Randomize phases", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"FFT Size", kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -40, 40, 2, 0, nullptr, 0, 0},
};

Vandrico::Vandrico(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Vandrico::VandricoKernel::VandricoKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{2, 4, OutputStart::AfterN}, kFFTSize, kGain)
{
}

bool Vandrico::VandricoKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins();
    // Clearing the history along with resizing means that no peak counts as continued in the next
    // frame.
    magnitude_.assign(K, 0.0f);
    peaks_.assign(K, 0);
    age_.assign(K, 0);
    lastAge_.assign(K, 0);
    lastPeak_.assign(K, 0);
    return true;
}

void Vandrico::VandricoKernel::ReadParameters()
{
    fadeIn_ = uint32_t(Param(kFadeIn));
    hold_ = uint32_t(Param(kHold));
    fadeOut_ = uint32_t(Param(kFadeOut));
    fuzziness_ = uint32_t(Param(kFuzziness));
    width_ = uint32_t(Param(kMaxBinsPerPartial));
    recycle_ = int(Param(kRecycleFadedPeaks)) != 0;
    randomPhases_ = int(Param(kRandomizePhases)) != 0;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
}

namespace {
void Clear(DSPSplitComplex& z, uint32_t from, uint32_t to)
{
    // Also guards the unsigned subtraction, which would wrap to a huge length.
    if (to <= from) return;
    vDSP_vclr(z.realp + from, 1, to - from);
    vDSP_vclr(z.imagp + from, 1, to - from);
}
}  // namespace

const DSPSplitComplex& Vandrico::VandricoKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    vDSP_zvabs(&A, 1, magnitude_.data(), 1, K);
    const uint32_t count = vandrico::PickPeaks(magnitude_.data(), K, peaks_.data());
    // After the swap at the end of each frame this buffer holds ages from two frames ago, which
    // must not leak into this one.
    std::fill(age_.begin(), age_.end(), 0u);

    uint32_t s = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t p = peaks_[j];
        // A region ends halfway to the next peak: peaks at 40 and 51 meet at bin 45. The last
        // region runs to the top.
        const uint32_t e = j + 1 < count ? uint32_t((p + peaks_[j + 1]) * 0.5) : K;
        if (s > e) s = e;
        bool continued = lastPeak_[p] != 0;
        uint32_t q = p;
        // The nearest distance wins, the upper side first. A fuzziness of 2 looks one bin away,
        // while 0 and 1 accept only the same bin.
        for (uint32_t d = 1; !continued && d + 1 <= fuzziness_ && d < K; ++d) {
            if (p + d < K && lastPeak_[p + d]) {
                q = p + d;
                continued = true;
            } else if (p > d && lastPeak_[p - d]) {
                q = p - d;
                continued = true;
            }
        }
        if (!continued) {
            // A peak without a predecessor stays silent for one frame; it is flagged below, so it
            // can continue with age 1 in the next, which keeps out single-frame peaks.
            Clear(A, s, e);
            s = e;
            continue;
        }
        const uint32_t a = lastAge_[q] + 1;
        age_[p] = a;
        float gain;
        if (a < fadeIn_) {
            gain = float(a) / float(fadeIn_);
        } else if (a < fadeIn_ + hold_) {
            gain = 1.0f;
        } else if (a < fadeIn_ + hold_ + fadeOut_) {
            // With 80, 10 and 80 windows, age 20 gives a gain of 0.25 in the fade-in and age 130
            // gives 1 - 40 / 80 = 0.5 here. A fade of 0 windows never reaches its division.
            gain = 1.0f - float(a - fadeIn_ - hold_) / float(fadeOut_);
        } else {
            Clear(A, s, e);
            // An expired peak stays silent as its age keeps growing; setting the age to 0 lets it
            // fade in again from the next frame.
            if (recycle_) age_[p] = 0;
            s = e;
            continue;
        }
        uint32_t l = s, h = e;
        if (width_ < e - s) {
            // The width is cut to the partial's own region, and the next region begins at
            // e: a weak side peak next to a strong one must not take the strong one's bins.
            l = p > width_ / 2 ? p - width_ / 2 : 0;
            // A width of 6 around bin 100 keeps bins 97 to 102.
            h = l + width_ < K ? l + width_ : K;
            if (l < s) l = s;
            if (h > e) h = e;
            Clear(A, s, l);
            Clear(A, h, e);
        }
        if (gain != 1.0f && h > l) {
            vDSP_vsmul(A.realp + l, 1, &gain, A.realp + l, 1, h - l);
            vDSP_vsmul(A.imagp + l, 1, &gain, A.imagp + l, 1, h - l);
        }
        s = e;
    }

    if (randomPhases_) frame.RandomPhases(A, RotationVariant::B);
    const uint32_t R = frame.FFTSize() / 2;
    frame.LowCutoff(A, lo_, R, CutoffVariant::B);
    frame.HighCutoff(A, hi_, R, CutoffVariant::B);

    // Swapping hands over the ages without copying. The flags are then set for all peaks found,
    // including silent new ones, as that is how they become continued next time.
    std::swap(age_, lastAge_);
    std::fill(lastPeak_.begin(), lastPeak_.end(), uint8_t(0));
    for (uint32_t j = 0; j < count; ++j) lastPeak_[peaks_[j]] = 1;
    return A;
}

AUDIOCOMPONENT_ENTRY(Vandrico)
