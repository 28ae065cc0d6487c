/*
 * Shifts pitch by cutting each hop's spectrum into regions around its peaks and adding every
 * region into an empty spectrum at a whole-bin offset. ReadParameters caches the settings that
 * EffectStep uses, and OnReallocate has to size the magnitude and peak buffers before the first
 * hop. With feedback on, the shifted output is stored and joins the next hop's input, so it is
 * shifted again.
 */
#include "Envarlo.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>

using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kFrequencyMultiplierName = "Pitch shift";
constexpr const char* kUseShiftBinsName = "Use 'Bins to Shift' Parameter";
constexpr const char* kShiftBinsName = "Bins to Shift";
constexpr const char* kRotateName = "Rotate";
constexpr const char* kFeedbackName = "Feedback";
constexpr const char* kGainName = "Gain";

phasevocoder::SpectralFrameSettings EnvarloFrame()
{
    phasevocoder::SpectralFrameSettings s;
    s.outputStart = phasevocoder::OutputStart::WhenEnough;
    return s;
}
}  // namespace

const ParameterSpec Envarlo::kParameters[kNumberOfParameters] = {
    {kFrequencyMultiplierName, kAudioUnitParameterUnit_Cents, -2400, 2400, 1200, 0, nullptr, 0, 0},
    {kUseShiftBinsName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kShiftBinsName, kAudioUnitParameterUnit_Indexed, -50, 50, 1, 0, nullptr, 0, 0},
    // Kept for stored settings; the shift never wraps.
    {kRotateName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, kAudioUnitParameterFlag_HasNoEffect, nullptr, 0, 0},
    {kFeedbackName, kAudioUnitParameterUnit_Percent, 0, 99, 10, 0, nullptr, 0, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Envarlo::Envarlo(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Envarlo::EnvarloKernel::EnvarloKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, EnvarloFrame(), phasevocoder::kNoParameter, kGain, kFrameSize)
{
}

bool Envarlo::EnvarloKernel::OnReallocate()
{
    magnitudes_.assign(Frame().Bins(), float());
    // Sized once here so that EffectStep never allocates. Peaks at least four apart in 1025 bins
    // number at most 256, well below this limit.
    peaks_.assign(kMaxPeaks, int());
    peakCount_ = 0;
    return true;
}

void Envarlo::EnvarloKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

void Envarlo::EnvarloKernel::ReadParameters()
{
    const float cents = Param(kFrequencyMultiplier);
    // Without ratioValid_, a first setting of 0 cents would equal the initial ratioCents_ and
    // leave ratio_ at its initial 2.
    if (!ratioValid_ || cents != ratioCents_) {
        // The base is the ratio of one semitone, so 1200 cents give an exponent of 12 and a ratio
        // of 2.
        ratio_ = float(std::pow(1.0594630944, double(cents) / 100.0));
        ratioCents_ = cents;
        ratioValid_ = true;
    }
    useShiftBins_ = int(Param(kUseShiftBins)) != 0;
    shiftBins_ = int(Param(kShiftBins));
    feedback_ = Param(kFeedback);
}

const DSPSplitComplex& Envarlo::EnvarloKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex& B)
{
    auto& frame = Frame();
    const int K = int(frame.Bins());
    // Added before the magnitudes are taken, so fed-back partials count in the peak search and
    // move with the regions.
    if (feedback_ > 0.0f) frame.AddFeedback(A);
    float* m = magnitudes_.data();
    vDSP_zvabs(&A, 1, m, 1, vDSP_Length(K));

    // Strict maxima over two neighbours on each side, at least four bins apart.
    peakCount_ = 0;
    // Starting at 2 and stopping before K - 2 keeps all four neighbours inside the array.
    for (int j = 2; j < K - 2 && peakCount_ < kMaxPeaks;) {
        if (m[j] > m[j - 2] && m[j] > m[j - 1] && m[j] > m[j + 1] && m[j] > m[j + 2]) {
            peaks_[peakCount_++] = j;
            j += 4;
        } else {
            ++j;
        }
    }

    // Regions are added into B, so it must start at zero; a spectrum without peaks therefore gives
    // silence.
    vDSP_vclr(B.realp, 1, vDSP_Length(K));
    vDSP_vclr(B.imagp, 1, vDSP_Length(K));
    int start = 0;
    for (uint32_t i = 0; i < peakCount_; ++i) {
        const int p = peaks_[i];
        // Regions meet halfway between peaks: 100 and 300 give 0 to 200 and 200 to K, leaving no
        // gap.
        const int end = i + 1 < peakCount_ ? (p + peaks_[i + 1]) / 2 : K;
        const int e = useShiftBins_ ? shiftBins_ : int(std::ceil(float(p) * ratio_)) - p;
        // Only the entries that land inside the spectrum move; the rest are dropped.
        int from = start, to = end;
        if (from + e < 0) from = -e;
        if (to + e > K) to = K - e;
        // A region can land wholly outside: start 500 moved by 600 with K = 1025 gives to = 425.
        // Skipping it keeps a negative length out of the unsigned vDSP_Length.
        if (to > from) {
            const vDSP_Length n = vDSP_Length(to - from);
            // Adds rather than copies because regions can overlap: at ratio 0.5, peaks 100 and 300
            // move by -50 and -150, and both reach bins 50 to 149.
            vDSP_vadd(A.realp + from, 1, B.realp + from + e, 1, B.realp + from + e, 1, n);
            vDSP_vadd(A.imagp + from, 1, B.imagp + from + e, 1, B.imagp + from + e, 1, n);
        }
        start = end;
    }
    if (feedback_ > 0.0f)
        frame.StoreFeedback(B, feedback_);
    else
        frame.ClearFeedback();  // or raising "Feedback" again would replay this moment
    return B;
}

AUDIOCOMPONENT_ENTRY(Envarlo)
