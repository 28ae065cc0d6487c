/*
 * Each hop picks the magnitude peaks, splits the spectrum into one region per peak and looks for
 * each peak in the previous hop's list. A continued peak takes its age, and from its second
 * continuation its ratios, from the old peak's bin, and its region is added to the output at a
 * shifted place. This state is indexed by peak bin in current and last arrays that swap after each
 * hop with peaks. OnReallocate must size them before EffectStep runs.
 */
#include "Zubrelin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
constexpr AudioUnitParameterUnit kCents = kAudioUnitParameterUnit_Cents;

uint32_t PickPeaks(const float* m, uint32_t K, uint32_t* peaks)
{
    uint32_t count = 0;
    // Writing the bound as k + 2 < K keeps m[k + 2] in range and avoids the unsigned wrap of K -
    // 2; fewer than five bins give no peaks.
    for (uint32_t k = 2; k + 2 < K;) {
        // The comparisons are strict, so a plateau of equal bins yields no peak.
        if (m[k] > m[k - 2] && m[k] > m[k - 1] && m[k] > m[k + 1] && m[k] > m[k + 2]) {
            peaks[count++] = k;
            k += 4;
        } else {
            ++k;
        }
    }
    return count;
}
}  // namespace

const ParameterSpec Zubrelin::kParameters[kNumberOfParameters] = {
    {"Pitch shift per second", kCents, -1200, 1200, 0, 0, nullptr, 0, 0},
    {"Pitch shift variance", kCents, 0, 1200, 100, 0, nullptr, 0, 0},
    {"Mirror Bin", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Fade in (windows)", kIndexed, 0, 100, 0, 0, nullptr, 0, 0},
    {"Fuzziness", kIndexed, 0, 10, 5, 0, nullptr, 0, 0},
    {"Max Bins per Partial", kIndexed, 1, 50, 30, 0, nullptr, 0, 0},
    {"Zero Transients", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"Lo bin cutoff", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Hi bin cutoff", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Randomize phases", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"FFT Size", kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Zubrelin::Zubrelin(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Zubrelin::ZubrelinKernel::ZubrelinKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

void Zubrelin::ZubrelinKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

bool Zubrelin::ZubrelinKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins();
    for (auto* v : {&magnitude_}) v->assign(K, 0.0f);
    for (auto* v : {&ratio_, &total_, &lastRatio_, &lastTotal_}) v->assign(K, 1.0f);
    for (auto* v : {&peaks_, &lastPeaks_, &age_, &lastAge_}) v->assign(K, 0u);
    // With an empty last list, the first hop continues nothing.
    lastCount_ = 0;
    // A ratio is applied once per hop, so it compounds over the hop's duration; per
    // frame length it would glide at twice the labelled rate.
    hopDuration_ = float(Frame().Hop()) / float(GetSampleRate());
    return true;
}

void Zubrelin::ZubrelinKernel::ReadParameters()
{
    cents_ = Param(kPitchShiftPerSecond);
    variance_ = Param(kPitchShiftVariance);
    // The percentage, cut to a whole number, is taken of half the FFT size: 50 at 2048 gives bin
    // 512. At 0 no bin lies below the mirror.
    mirror_ = uint32_t(double(int(Param(kMirrorBin))) * Frame().FFTSize() / 200.0);
    fadeIn_ = uint32_t(Param(kFadeIn));
    fuzziness_ = uint32_t(Param(kFuzziness));
    width_ = uint32_t(Param(kMaxBinsPerPartial));
    zeroTransients_ = int(Param(kZeroTransients)) != 0;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomPhases_ = int(Param(kRandomizePhases)) != 0;
}

const DSPSplitComplex& Zubrelin::ZubrelinKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex& B)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    vDSP_zvabs(&A, 1, magnitude_.data(), 1, K);
    const uint32_t count = PickPeaks(magnitude_.data(), K, peaks_.data());
    // The output is built by adding, since moved regions may overlap, so it has to start at zero.
    vDSP_vclr(B.realp, 1, K);
    vDSP_vclr(B.imagp, 1, K);
    // A hop without peaks outputs silence but leaves the last lists alone, so partials can
    // continue after the gap.
    if (count > 0) {
        // After the swaps these arrays still hold values from an earlier hop; bins without a
        // continued peak must read as age 0 and ratio 1.
        std::fill(age_.begin(), age_.end(), 0u);
        std::fill(ratio_.begin(), ratio_.end(), 1.0f);
        std::fill(total_.begin(), total_.end(), 1.0f);
        const uint32_t* lastBegin = lastPeaks_.data();
        const uint32_t* lastEnd = lastBegin + lastCount_;
        uint32_t s = 0;
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t p = peaks_[j];
            uint32_t e = K;
            if (j + 1 < count) {
                // Regions meet at the midpoint, rounded up: peaks at 100 and 107 give 103.5, so
                // the first region ends before bin 104. The first region starts at bin 0 and the
                // last one ends at K.
                e = uint32_t(std::ceil((p + peaks_[j + 1]) * 0.5));
                if (e > K) e = K;
            }
            if (s > e) s = e;
            // Last hop's list is ascending: the same bin, or else the first peak within the fuzziness.
            const uint32_t* same = std::lower_bound(lastBegin, lastEnd, p);
            bool continued = same != lastEnd && *same == p;
            uint32_t q = p;
            if (!continued && fuzziness_ > 0) {
                // The match must lie less than the fuzziness away: for p = 100 and 5, bins 96 to
                // 104. A fuzziness of 1 therefore adds nothing to the exact match. The lowest
                // candidate wins, not the nearest, and two peaks may continue the same one.
                const uint32_t low = p + 1 > fuzziness_ ? p + 1 - fuzziness_ : 0;
                const uint32_t* first = std::lower_bound(lastBegin, lastEnd, low);
                if (first != lastEnd && *first < p + fuzziness_) {
                    q = *first;
                    continued = true;
                }
            }
            if (!continued) {
                // A new peak keeps age 0 and ratio 1, yet it is in the list, so the next hop can
                // continue it.
                if (!zeroTransients_) {
                    vDSP_vadd(A.realp + s, 1, B.realp + s, 1, B.realp + s, 1, e - s);
                    vDSP_vadd(A.imagp + s, 1, B.imagp + s, 1, B.imagp + s, 1, e - s);
                }
                s = e;
                continue;
            }
            const uint32_t a = lastAge_[q] + 1;
            age_[p] = a;
            uint32_t l = s, h = e;
            if (width_ < e - s) {
                // A width of 30 around peak 100 takes bins 85 to 114. Bins of the region outside
                // this span are not copied and so fall silent.
                l = p > width_ / 2 ? p - width_ / 2 : 0;
                h = l + width_ < K ? l + width_ : K;
            }
            // Only bins of the region move, and the next region still begins at e: a weak
            // side peak next to a strong one must neither move its bins twice nor take them.
            const uint32_t from = l > s ? l : s, to = h < e ? h : e;
            if (a == 1) {
                // Drawn once, at the first continuation, and kept for the partial's life. The
                // factor is a semitone, so 1200 cents give 2 per second; raised to a hop of 1024
                // samples at 44100 Hz, that is about 1.0162.
                const float cents = RandomBipolar() * variance_ + cents_;
                const float r = float(std::pow(double(float(std::pow(1.0594630944, double(cents) / 100.0))),
                                               double(hopDuration_)));
                ratio_[p] = total_[p] = r;
            } else {
                ratio_[p] = lastRatio_[q];
                // State moves from the old bin q to the new bin p, so the glide survives a drift
                // of the input peak.
                total_[p] = lastTotal_[q] * ratio_[p];
                // A long partial would compound towards infinity or zero; the limits keep both the
                // product and the mirrored division below finite.
                if (!std::isfinite(total_[p]) || total_[p] > 1e6f) total_[p] = 1e6f;
                if (total_[p] < 1e-6f) total_[p] = 1e-6f;
            }
            float fade = 1.0f;
            // With a fade of 10, the first continued hop plays at 0.1 and the tenth at full level.
            // A fade of 0 never reaches the division, since a is at least 1.
            if (a < fadeIn_) fade = float(a) / float(fadeIn_);
            const float t = p < mirror_ ? float(p) / total_[p] : float(p) * total_[p];
            // The whole region moves by one rounded number of bins, which keeps its shape: peak
            // 100 at a ratio of 1.0162 lands on 102, and its neighbours also move by 2.
            const long shift = std::lround(t) - long(p);
            for (uint32_t k = from; k < to; ++k) {
                const long at = long(k) + shift;
                // Bins pushed past either end are dropped rather than wrapped; the signed type
                // lets a downward shift go below zero.
                if (at < 0 || at >= long(K)) continue;
                B.realp[at] += fade * A.realp[k];
                B.imagp[at] += fade * A.imagp[k];
            }
            s = e;
        }
        // Swapping only after the loop keeps the last hop's values readable for every peak, and it
        // allocates nothing.
        std::swap(peaks_, lastPeaks_);
        lastCount_ = count;
        std::swap(age_, lastAge_);
        std::swap(ratio_, lastRatio_);
        std::swap(total_, lastTotal_);
    }
    if (randomPhases_) frame.RandomPhases(B, RotationVariant::A);
    const uint32_t R = frame.FFTSize() / 2;
    // The cutoffs act on the shifted spectrum, so they limit where partials end up, not which
    // input bins are followed.
    frame.LowCutoff(B, lo_, R);
    frame.HighCutoff(B, hi_, R);
    return B;
}

AUDIOCOMPONENT_ENTRY(Zubrelin)
