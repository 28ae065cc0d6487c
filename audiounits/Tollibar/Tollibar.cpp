/*
 * Shapes a spectrum with a bank of peaks whose positions are computed once and reused from frame
 * to frame. ReadParameters compares the eight values that define the mask with their cached copies
 * and calls BuildMask only when one differs or the mask is marked invalid. EffectStep multiplies
 * the frame by that mask in place before phases, feedback, tilt and cutoffs. Bin count and sample
 * rate enter the mask too, so OnReallocate invalidates it.
 */
#include "Tollibar.h"

#include <cmath>

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
const char* const kTranspositionNames[3] = {"Stacked", "Chord", "Harmonics"};
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
}  // namespace

// Row order must follow the parameter enum in the header, since a parameter's ID is its position
// there; a row added in one place only would shift the later ones.
const ParameterSpec Tollibar::kParameters[kNumberOfParameters] = {
    {"Number of filters", kIndexed, 1, 400, 100, 0, nullptr, 0, 0},
    {"Base frequency", kAudioUnitParameterUnit_Hertz, 20, 22050, 50,
     kAudioUnitParameterFlag_IsHighResolution | kAudioUnitParameterFlag_DisplayLogarithmic, nullptr, 0, 0},
    {"Interval", kAudioUnitParameterUnit_Cents, 0, 2400, 200, 0, nullptr, 0, 0},
    {"Transposition type", kIndexed, 0, 2, 0, 0, kTranspositionNames, 3, 0},
    {"Harmonic gain", kAudioUnitParameterUnit_Decibels, -5, 1, 0, 0, nullptr, 0, 0},
    {"Side bins", kIndexed, 0, 40, 0, 0, nullptr, 0, 0},
    {"Side bin gain", kAudioUnitParameterUnit_Decibels, -10, 0, -3, 0, nullptr, 0, 0},
    {"Brightness", kPercent, -100, 100, 0, 0, nullptr, 0, 0},
    {"Lo bin cutoff", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Hi bin cutoff", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Feedback", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Wet/Dry Mix", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Randomize phases", kAudioUnitParameterUnit_Boolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"FFT Size", kIndexed, 0, 7, 3, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -20, 40, 0, 0, nullptr, 0, 0},
};

Tollibar::Tollibar(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

void Tollibar::AdjustParameterRange(AudioUnitParameterID id, AudioUnitParameterValue&, AudioUnitParameterValue& max)
{
    if (id == kBaseFrequency) max = float(GetSampleRate() * 0.5);
}

Tollibar::TollibarKernel::TollibarKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

bool Tollibar::TollibarKernel::OnReallocate()
{
    mask_.assign(Frame().Bins(), 1.0f);
    maskValid_ = false;
    return true;
}

void Tollibar::TollibarKernel::ReadParameters()
{
    // BuildMask reads these by position, so the order is a contract: cache_[0] is the mix,
    // cache_[3] the filter count, cache_[4] the base frequency.
    const float values[8] = {Param(kWetDryMix),        Param(kSideBinGain), Param(kTranspositionType),
                             Param(kNumberOfFilters),  Param(kBaseFrequency), Param(kInterval),
                             Param(kHarmonicGain),     Param(kSideBins)};
    // Starting from maskValid_ forces a rebuild after a reallocation even if no value changed, as
    // the mask then holds only ones.
    bool same = maskValid_;
    for (int i = 0; i < 8; ++i) same = same && values[i] == cache_[i];
    if (!same) {
        for (int i = 0; i < 8; ++i) cache_[i] = values[i];
        BuildMask();
        maskValid_ = true;
    }
    brightness_ = Param(kBrightness);
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    feedback_ = Param(kFeedback);
    randomPhases_ = int(Param(kRandomizePhases)) != 0;
}

void Tollibar::TollibarKernel::BuildMask()
{
    const int K = int(Frame().Bins());
    // Floor of the mask: a mix of 100 gives 0, 25 gives 0.75, and 0 gives 1, where peaks at unit
    // gain no longer stand out.
    const float d = (100.0f - cache_[0]) / 100.0f;
    for (float& m : mask_) m = d;
    const int type = int(cache_[2]);
    const int filters = int(cache_[3]);
    const float base = cache_[4];
    const int cents = int(cache_[5]);
    // The constant is one semitone as a frequency ratio, so 1200 cents give about 2.
    const float U = float(std::pow(1.0594630944, double(cents) / 100.0));
    // Gain steps in amplitude dB, as every level here.
    const float Z = phasevocoder::DecibelsToAmplitude(cache_[6]);
    const float S = phasevocoder::DecibelsToAmplitude(cache_[1]);
    const int sideBins = int(cache_[7]);
    const float W = float(GetSampleRate()) / float(Frame().FFTSize());
    float f = base, G = 1.0f;
    long b = std::lround(f / W);
    for (int i = 0; i < filters && b >= 0 && b < K; ++i) {
        // A peak is assigned and replaces a side bin left here by an earlier filter, while the
        // side bins below only raise a value.
        mask_[b] = (1.0f - d) * G + d;
        float P = G;
        for (int j = 0; j < sideBins; ++j) {
            // P is scaled before use and j = 0 falls on the peak itself, so the neighbour at
            // distance 1 gets G * S * S and a count of 3 reaches distance 2.
            P *= S;
            const float v = (1.0f - d) * P + d;
            if (j < b && v > mask_[b - j]) mask_[b - j] = v;
            if (b + j < K && v > mask_[b + j]) mask_[b + j] = v;
        }
        switch (type) {
        case 0: f *= U; break;
        // Two steps make one octave: 1000 Hz at 700 cents goes to about 1335 Hz, then to 2000 Hz.
        case 1: f *= (i % 2 == 0) ? 2.0f / U : U; break;
        case 2: f = (U / 2.0f) * float(i + 1) * base; break;
        default: break;
        }
        // A step that rounds to the same bin is the same filter again: the gain moves on
        // only with the peak, or an interval of 0 (or steps finer than a bin) would raise or
        // sink one bin by Z to the power of the filter count.
        const long next = std::lround(f / W);
        if (next != b) G *= Z;
        b = next;
    }
}

const DSPSplitComplex& Tollibar::TollibarKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    vDSP_vmul(A.realp, 1, mask_.data(), 1, A.realp, 1, K);
    vDSP_vmul(A.imagp, 1, mask_.data(), 1, A.imagp, 1, K);
    if (randomPhases_) frame.RandomPhases(A, RotationVariant::A);
    if (feedback_ > 0.0f) {
        // The feedback spectrum is recursive; its factor stays below 1 so it always decays.
        frame.AddFeedback(A);
        // Stored after the addition, so earlier frames are already part of what is kept for the
        // next one.
        frame.StoreFeedback(A, feedback_);
    } else {
        frame.ClearFeedback();  // or raising "Feedback" again would replay this moment
    }
    const uint32_t R = frame.FFTSize() / 2;
    frame.Brightness(A, brightness_, 1e5);
    frame.LowCutoff(A, lo_, R);
    frame.HighCutoff(A, hi_, R);
    return A;
}

AUDIOCOMPONENT_ENTRY(Tollibar)
