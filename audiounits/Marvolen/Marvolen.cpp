/*
 * Moves a spectrum up or down by whole bins, one frame at a time. ReadParameters turns the
 * controls into weights and flags, and EffectStep then builds the result in B from the input A.
 * When feedback is on, the finished B is scaled and stored in the frame, and the next step adds it
 * to its input before shifting, so the shift repeats. The energy measured on both sides of the
 * step keeps that loop from growing.
 */
#include "Marvolen.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "phasevocoder/PhaseVocoder.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;

// Sum of squares over both parts. It can overflow to infinity for huge values, which the feedback
// limiter in EffectStep checks for.
float Energy(const DSPSplitComplex& z, uint32_t n)
{
    float re = 0.0f, im = 0.0f;
    vDSP_svesq(z.realp, 1, &re, n);
    vDSP_svesq(z.imagp, 1, &im, n);
    return re + im;
}
}  // namespace

// Rows must stay in the order of the enum in the header, since the ids index this table. The first
// three numbers are minimum, maximum and default.
const ParameterSpec Marvolen::kParameters[kNumberOfParameters] = {
    {"Bins to Shift", kIndexed, -200, 200, -10, 0, nullptr, 0, 0},
    {"Rotate", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"Instantaneous feedback", kPercent, 0, 99, 0, 0, nullptr, 0, 0},
    {"Num instant feedback", kIndexed, 0, 10, 0, 0, nullptr, 0, 0},
    {"Feedback", kPercent, 0, 99, 0, 0, nullptr, 0, 0},
    {"Original multiplier", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Shifted multiplier", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Brightness", kPercent, -100, 100, 0, 0, nullptr, 0, 0},
    {"Lo bin cutoff", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Hi bin cutoff", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Randomize phases", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"FFT Size", kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Marvolen::Marvolen(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Marvolen::MarvolenKernel::MarvolenKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

bool Marvolen::MarvolenKernel::OnReallocate()
{
    std::srand(unsigned(std::time(nullptr)));
    return true;
}

void Marvolen::MarvolenKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

void Marvolen::MarvolenKernel::ReadParameters()
{
    shift_ = int(Param(kBinsToShift));
    rotate_ = int(Param(kRotate)) != 0;
    // The plain shift counts as the first copy, so the range is 1 to 11.
    copies_ = int(Param(kNumInstantFeedback)) + 1;
    // At most 0.99, so each further copy is weaker than the one before.
    m_ = float(double(Param(kInstantFeedback)) * 0.01);
    const double original = Param(kOriginalMultiplier);
    // Runs from 0.2 at an original multiplier of 0 down to 0.1 at 100. At 50 it is about 0.141,
    // giving o_ of about 7.07 and, with the shifted multiplier at 100, s_ of about 14.1.
    const float e = float(std::pow(2.0, (100.0 - original) * 0.01) * 0.1);
    o_ = float(original) * e;
    s_ = e * Param(kShiftedMultiplier);
    feedback_ = Param(kFeedback);
    brightness_ = Param(kBrightness);
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomPhases_ = int(Param(kRandomizePhases)) != 0;
}

const DSPSplitComplex& Marvolen::MarvolenKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex& B)
{
    SpectralFrame& frame = Frame();
    const int K = int(frame.Bins());
    if (feedback_ > 0.0f) frame.AddFeedback(A);
    float inputEnergy = 0.0f;
    // Measured after the feedback is added, so the limit below covers everything that enters the
    // shift.
    if (feedback_ > 0.0f) inputEnergy = Energy(A, K);
    // The copies are accumulated into B, so it must start at zero.
    vDSP_vclr(B.realp, 1, K);
    vDSP_vclr(B.imagp, 1, K);
    float w = 1.0f;
    // w is m_ to the power j - 1: with m_ at 0.5 the copies weigh 1, 0.5 and 0.25.
    for (int j = 1; j <= copies_; ++j, w *= m_) {
        const int d = j * shift_;
        const int a = d < 0 ? -d : d;
        // A shift of 0 adds no copy at all, so the output is silent. A copy shifted by K bins or
        // more is dropped even with rotation, which keeps the lengths K - d and K - a positive.
        if (d == 0 || a >= K) continue;
        if (d > 0) {
            vDSP_vsma(A.realp, 1, &w, B.realp + d, 1, B.realp + d, 1, K - d);
            vDSP_vsma(A.imagp, 1, &w, B.imagp + d, 1, B.imagp + d, 1, K - d);
            if (rotate_) {
                // The top d bins re-enter at the bottom: with K = 1025 and d = 10, bin 1020 lands
                // on 5.
                vDSP_vsma(A.realp + K - d, 1, &w, B.realp, 1, B.realp, 1, d);
                vDSP_vsma(A.imagp + K - d, 1, &w, B.imagp, 1, B.imagp, 1, d);
            }
        } else {
            vDSP_vsma(A.realp + a, 1, &w, B.realp, 1, B.realp, 1, K - a);
            vDSP_vsma(A.imagp + a, 1, &w, B.imagp, 1, B.imagp, 1, K - a);
            if (rotate_) {
                // The lowest a bins re-enter at the top: with K = 1025 and a = 10, bin 4 lands on
                // 1019.
                vDSP_vsma(A.realp, 1, &w, B.realp + K - a, 1, B.realp + K - a, 1, a);
                vDSP_vsma(A.imagp, 1, &w, B.imagp + K - a, 1, B.imagp + K - a, 1, a);
            }
        }
    }
    if (o_ != 0.0f) {
        // Overwrites A, so this must come after the copies have been read from it. While o_ is 0
        // the whole block is skipped and s_ goes unused.
        vDSP_vsmul(A.realp, 1, &o_, A.realp, 1, K);
        vDSP_vsmul(A.imagp, 1, &o_, A.imagp, 1, K);
        if (s_ != 1.0f) {
            vDSP_vsmul(B.realp, 1, &s_, B.realp, 1, K);
            vDSP_vsmul(B.imagp, 1, &s_, B.imagp, 1, K);
        }
        // The final 1 selects a plain complex product, without conjugation. The level therefore
        // grows with the square of the input's.
        vDSP_zvmul(&A, 1, &B, 1, &B, 1, K, 1);
    }
    frame.Brightness(B, brightness_, 1e6);
    if (randomPhases_) frame.RandomPhases(B, RotationVariant::A);
    const uint32_t R = frame.FFTSize() / 2;
    frame.LowCutoff(B, lo_, R);
    frame.HighCutoff(B, hi_, R);
    if (feedback_ > 0.0f) {
        // Copies, wrapping and the product can give the shift a gain above 1: the loop
        // keeps at most the energy that entered the shift, times the feedback factor.
        float f = frame.FeedbackFactor(feedback_);
        const float outputEnergy = Energy(B, K);
        // Written as a negated comparison so that NaN also enters this branch, where a non-finite
        // energy cuts the feedback to 0. With 4 in and 16 out, f is halved, and the stored energy
        // is 4 times the square of the original factor.
        if (!(outputEnergy <= inputEnergy))
            f = std::isfinite(outputEnergy) ? f * std::sqrt(inputEnergy / outputEnergy) : 0.0f;
        DSPSplitComplex& F = frame.FeedbackSpectrum();
        // Only the stored copy is scaled; B goes out at its full level.
        vDSP_vsmul(B.realp, 1, &f, F.realp, 1, K);
        vDSP_vsmul(B.imagp, 1, &f, F.imagp, 1, K);
    } else {
        frame.ClearFeedback();  // or raising "Feedback" again would replay this moment
    }
    return B;
}

AUDIOCOMPONENT_ENTRY(Marvolen)
