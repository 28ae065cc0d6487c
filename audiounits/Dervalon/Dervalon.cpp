/*
 * Adds shifted copies of the regions around magnitude peaks to a scaled dry spectrum, once per
 * hop. ReadParameters turns the host's settings into plain factors, and OnReallocate sizes the two
 * work arrays that EffectStep fills, so both have to run before the first hop. EffectStep reads X,
 * builds Y and stores a scaled copy of Y as feedback, which links one hop to the next.
 */
#include "Dervalon.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kCents = kAudioUnitParameterUnit_Cents;
constexpr AudioUnitParameterUnit kDecibels = kAudioUnitParameterUnit_Decibels;

const char kUseIntervalOneName[] = "Use Interval 1";
const char kIntervalOneName[] = "Interval 1";
const char kGainOneName[] = "Gain 1";
const char kUseIntervalTwoName[] = "Use Interval 2";
const char kIntervalTwoName[] = "Interval 2";
const char kGainTwoName[] = "Gain 2";
const char kUseIntervalThreeName[] = "Use Interval 3";
const char kIntervalThreeName[] = "Interval 3";
const char kGainThreeName[] = "Gain 3";
const char kTranspositionTypeName[] = "Transposition Type";
const char kNumPartialsName[] = "Transpositions per interval";
const char kFeedbackName[] = "Feedback";
const char kWetDryMixName[] = "Wet/Dry Mix";
const char kLoBinCutoffName[] = "Lo bin cutoff";
const char kHiBinCutoffName[] = "Hi bin cutoff";
const char kRandomizePhasesName[] = "Randomize phases";
const char kFFTSizeName[] = "FFT Size";
const char kGainName[] = "Gain";
const char kParameterValueStringOne[] = "Stacked";
const char kParameterValueStringTwo[] = "Chord";
const char kParameterValueStringThree[] = "Harmonics";
// The index is the value of "Transposition Type" and has to agree with the switch cases in
// EffectStep.
const char* const kTranspositionTypes[3] = {kParameterValueStringOne, kParameterValueStringTwo,
                                            kParameterValueStringThree};

float Energy(const DSPSplitComplex& z, uint32_t n)
{
    float re = 0.0f, im = 0.0f;
    vDSP_svesq(z.realp, 1, &re, n);
    vDSP_svesq(z.imagp, 1, &im, n);
    return re + im;
}

// A peak has to be strictly above two neighbours on both sides, so a flat top yields none. The
// bound is k + 2 < K because K - 2 would wrap for a tiny unsigned K.
uint32_t PickPeaks(const float* m, uint32_t K, uint32_t* peaks)
{
    uint32_t count = 0;
    for (uint32_t k = 2; k + 2 < K;) {
        if (m[k] > m[k - 2] && m[k] > m[k - 1] && m[k] > m[k + 1] && m[k] > m[k + 2]) {
            peaks[count++] = k;
            // The two bins after a peak are lower than it and cannot qualify. The third is passed
            // over too, so peaks lie at least 4 bins apart.
            k += 4;
        } else {
            ++k;
        }
    }
    return count;
}
}  // namespace

const ParameterSpec Dervalon::kParameters[kNumberOfParameters] = {
    {kUseIntervalOneName, kBoolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kIntervalOneName, kCents, -1200, 1200, 400, 0, nullptr, 0, 0},
    {kGainOneName, kDecibels, -20, 0, -0.5f, 0, nullptr, 0, 0},
    {kUseIntervalTwoName, kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kIntervalTwoName, kCents, -1200, 1200, 700, 0, nullptr, 0, 0},
    {kGainTwoName, kDecibels, -20, 0, -0.5f, 0, nullptr, 0, 0},
    {kUseIntervalThreeName, kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kIntervalThreeName, kCents, -1200, 1200, 0, 0, nullptr, 0, 0},
    {kGainThreeName, kDecibels, -20, 0, 0, 0, nullptr, 0, 0},
    {kTranspositionTypeName, kIndexed, 0, 2, 1, 0, kTranspositionTypes, 3, 0},
    {kNumPartialsName, kIndexed, 0, 10, 1, 0, nullptr, 0, 0},
    {kFeedbackName, kPercent, 0, 99, 0, 0, nullptr, 0, 0},
    {kWetDryMixName, kPercent, 0, 100, 50, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kFFTSizeName, kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {kGainName, kDecibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Dervalon::Dervalon(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Dervalon::DervalonKernel::DervalonKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{4, 3, OutputStart::WhenEnough}, kFFTSize, kGain)
{
}

void Dervalon::DervalonKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

bool Dervalon::DervalonKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins();
    magnitude_.assign(K, 0.0f);
    peaks_.assign(K, 0);
    return true;
}

void Dervalon::DervalonKernel::ReadParameters()
{
    const AudioUnitParameterID use[3] = {kUseIntervalOne, kUseIntervalTwo, kUseIntervalThree};
    const AudioUnitParameterID interval[3] = {kIntervalOne, kIntervalTwo, kIntervalThree};
    const AudioUnitParameterID gain[3] = {kGainOne, kGainTwo, kGainThree};
    for (int i = 0; i < 3; ++i) {
        use_[i] = Param(use[i]) != 0.0f;
        // The base is the twelfth root of 2, raised to the number of semitones: 1200 cents give a
        // ratio of 2, -1200 give 0.5 and 0 gives 1.
        ratio_[i] = float(std::pow(1.0594630943592953, double(Param(interval[i]) / 100.0f)));
        gain_[i] = phasevocoder::DecibelsToAmplitude(Param(gain[i]));
    }
    type_ = int(Param(kTranspositionType));
    transpositions_ = uint32_t(Param(kNumPartials));
    feedback_ = Param(kFeedback);
    const float W = Param(kWetDryMix);
    dry_ = (100.0f - W) / 100.0f;
    wet_ = W / 100.0f;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomPhases_ = (int(Param(kRandomizePhases)) & 0xFF) != 0;
}

const DSPSplitComplex& Dervalon::DervalonKernel::EffectStep(DSPSplitComplex& X, DSPSplitComplex& Y)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins(), half = frame.FFTSize() / 2;
    // Feedback goes in before the magnitudes are taken, so copies from earlier hops can form peaks
    // and be transposed again.
    if (feedback_ > 0.0f) frame.AddFeedback(X);
    vDSP_zvabs(&X, 1, magnitude_.data(), 1, K);
    const uint32_t count = PickPeaks(magnitude_.data(), K, peaks_.data());
    vDSP_vsmul(X.realp, 1, &dry_, Y.realp, 1, K);
    vDSP_vsmul(X.imagp, 1, &dry_, Y.imagp, 1, K);

    uint32_t s = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t p = peaks_[j];
        // Regions meet midway between peaks; the first starts at bin 0 and the last ends at K.
        // Peaks 10 and 21 split the bins into 0 to 14 and 15 to K - 1.
        const uint32_t e = j + 1 < count ? (p + peaks_[j + 1]) / 2 : K;
        for (int i = 0; i < 3; ++i) {
            float a = gain_[i] * wet_;
            float f = float(p);
            for (uint32_t h = 0; f < float(half) - 1.0f && h < transpositions_;) {
                // Counting before the continue lets the loop end for an interval that is switched
                // off.
                ++h;
                if (!use_[i]) continue;
                switch (type_) {
                case 0: f *= ratio_[i]; break;
                // Odd steps multiply by the ratio, even ones by the rest of the octave: p = 64 at
                // ratio 1.5 goes to 96, 128, 192, 256.
                case 1: f *= (h % 2 == 1) ? ratio_[i] : 2.0f / ratio_[i]; break;
                // h is already 1 for the first copy, so at ratio 1 a peak at 40 goes to 40, 60,
                // 80.
                case 2: f = float(h + 1) * float(p) * (ratio_[i] * 0.5f); break;
                default: break;
                }
                const long d = long(f) - long(p);
                long from = long(s), to = long(e);
                // Trims the source so that the target stays within 0 to K - 1: with d = -5, a
                // region from bin 0 is read from bin 5. A range shifted out altogether leaves from
                // >= to, and the test below keeps that negative length from reaching vDSP as a
                // huge unsigned count.
                if (from + d < 0) from = -d;
                if (to + d > long(K)) to = long(K) - d;
                if (from < to) {
                    vDSP_vsma(X.realp + from, 1, &a, Y.realp + from + d, 1, Y.realp + from + d, 1, to - from);
                    vDSP_vsma(X.imagp + from, 1, &a, Y.imagp + from + d, 1, Y.imagp + from + d, 1, to - from);
                }
                // wet_ is part of a, so squaring acts on the mix as well: 0 dB at 50 percent gives
                // 0.5, 0.25, 0.0625.
                a *= a;
            }
        }
        s = e;
    }

    if (feedback_ > 0.0f) {
        // Copies that land on one another (an interval of 0 cents, chords folding onto the
        // same bins) give the loop a gain above 1: the stored spectrum keeps at most the
        // energy that entered this hop, times the feedback factor.
        float f = frame.FeedbackFactor(feedback_);
        const float in = Energy(X, K), out = Energy(Y, K);
        // The negated test also holds when out is NaN. The root turns an energy ratio into an
        // amplitude factor: four times the energy halves f.
        if (!(out <= in)) f = std::isfinite(out) && out > 0.0f ? f * std::sqrt(in / out) : 0.0f;
        DSPSplitComplex& F = frame.FeedbackSpectrum();
        vDSP_vsmul(Y.realp, 1, &f, F.realp, 1, K);
        vDSP_vsmul(Y.imagp, 1, &f, F.imagp, 1, K);
    } else {
        frame.ClearFeedback();  // or raising "Feedback" again would replay this moment
    }
    // The feedback copy is already stored, so random phases and the cutoffs shape this hop's
    // output without entering the loop.
    if (randomPhases_) frame.RandomPhases(Y, RotationVariant::A);
    frame.LowCutoff(Y, lo_, half);
    frame.HighCutoff(Y, hi_, half);
    return Y;
}

AUDIOCOMPONENT_ENTRY(Dervalon)
