/*
 * Keeps a held level and the last output for each bin, and decides every hop whether the input
 * passes or the last output is replayed. ReadParameters turns the freeze percentage into the
 * coefficient that EffectStep applies to both the replayed bin and its held level. OnReallocate
 * must run before EffectStep, which works through pointers into the memory laid out there.
 */
#include "Yolderan.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>

using phasevocoder::kFFTSizeValueStrings;
using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kFreezeFactorName = "Freeze factor";
constexpr const char* kUseThresholdName = "Use threshold param";
constexpr const char* kThresholdName = "Threshold";
constexpr const char* kZeroPartialsName = "Zero bins under theshold";
constexpr const char* kLoBinCutoffName = "Lo bin cutoff";
constexpr const char* kHiBinCutoffName = "Hi bin cutoff";
constexpr const char* kRandomizePhasesName = "Randomize phases";
constexpr const char* kFFTSizeName = "FFT Size";
constexpr const char* kGainName = "Gain";

phasevocoder::SpectralFrameSettings YolderanFrame()
{
    phasevocoder::SpectralFrameSettings s;
    s.ringFactor = 4;
    return s;
}

// One radian: the phase step of a held bin.
const float kStepCos = float(std::cos(1.0));
const float kStepSin = float(std::sin(1.0));
}  // namespace

const ParameterSpec Yolderan::kParameters[kNumberOfParameters] = {
    {kFreezeFactorName, kAudioUnitParameterUnit_Percent, 0, 100, 50, 0, nullptr, 0, 0},
    // Kept for stored settings; the freeze uses neither.
    {kUseThresholdName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, kAudioUnitParameterFlag_HasNoEffect, nullptr, 0, 0},
    {kThresholdName, kAudioUnitParameterUnit_Decibels, -60, 0, -20, kAudioUnitParameterFlag_HasNoEffect, nullptr, 0,
     0},
    {kZeroPartialsName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, kFFTSizeValueStrings, 8, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Yolderan::Yolderan(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Yolderan::YolderanKernel::YolderanKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, YolderanFrame(), kFFTSize, kGain)
{
}

bool Yolderan::YolderanKernel::OnReallocate()
{
    const std::size_t K = Frame().Bins();
    // One block holds five arrays of K floats. Assigning may move the storage, so the pointers
    // below are derived afresh each time; the zeros mean that no bin is held yet.
    memory_.assign(5 * K, float());
    magnitudes_ = memory_.data();
    held_ = magnitudes_ + K;
    captured_ = held_ + K;
    previous_.realp = captured_ + K;
    previous_.imagp = previous_.realp + K;
    decayValid_ = false;
    // The frame has just drawn its phase table.
    std::srand(unsigned(std::time(nullptr)));
    return true;
}

void Yolderan::YolderanKernel::OnNonFiniteRecovery()
{
    // A NaN in the previous output would be replayed hop after hop, and a NaN or infinite held
    // level could never be exceeded. One call clears all five arrays because they are contiguous.
    vDSP_vclr(memory_.data(), 1, 5 * vDSP_Length(Frame().Bins()));
}

void Yolderan::YolderanKernel::ReadParameters()
{
    const float factor = Param(kFreezeFactor);
    if (!decayValid_ || factor != decayFactor_) {
        const double open = 1.0 - double(factor) / 100.0;
        // The cube spreads out the long decays near the top: 50 gives 1 - 0.125 = 0.875, 80 gives
        // 0.992, 100 gives 1 (no decay) and 0 gives 0 (no replay).
        decay_ = float(1.0 - open * open * open);
        decayFactor_ = factor;
        decayValid_ = true;
    }
    zeroPartials_ = uint8_t(Param(kZeroPartials)) != 0;
    randomizePhases_ = uint8_t(Param(kRandomizePhases)) != 0;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
}

const DSPSplitComplex& Yolderan::YolderanKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    const uint32_t K = Frame().Bins();
    vDSP_zvabs(&A, 1, magnitudes_, 1, K);
    const float c = decay_;
    const bool turn = !randomizePhases_;
    for (uint32_t k = 0; k < K; ++k) {
        const float m = magnitudes_[k];
        if (m > held_[k]) {
            // A rising bin passes as it is, since A already contains it; only its level is noted.
            // The captured mark then stays until the memory is cleared.
            held_[k] = m;
            captured_[k] = 1.0f;
        } else if (captured_[k] == 1.0f) {
            // With c = 0.875, a previous value of 2 + 0i shrinks to 1.75 and, turned by one
            // radian, becomes about 0.95 + 1.47i.
            float re = c * previous_.realp[k], im = c * previous_.imagp[k];
            if (turn) {
                // The new real part waits in t because the imaginary part still needs the old one.
                const float t = re * kStepCos - im * kStepSin;
                im = re * kStepSin + im * kStepCos;
                re = t;
            }
            A.realp[k] = re;
            A.imagp[k] = im;
            // The threshold sinks along with the sound. From a held level of 2 at c = 0.875 it
            // goes to 1.75, then 1.53, so a steady input of 1.6 takes over on the third hop.
            held_[k] *= c;
        } else {
            if (zeroPartials_) A.realp[k] = A.imagp[k] = 0.0f;
            held_[k] = m;
        }
    }
    auto& frame = Frame();
    const uint32_t half = frame.FFTSize() / 2;
    if (randomizePhases_) frame.RandomPhases(A, phasevocoder::RotationVariant::A);
    // A cut bin keeps its held level but replays silence, so it stays silent until its input rises
    // above that level.
    frame.LowCutoff(A, lo_, half);
    frame.HighCutoff(A, hi_, half);
    // What leaves the post stages is what a held bin replays, so a cut bin cannot ring on.
    vDSP_vcopy(A.realp, 1, previous_.realp, 1, K);
    vDSP_vcopy(A.imagp, 1, previous_.imagp, 1, K);
    return A;
}

AUDIOCOMPONENT_ENTRY(Yolderan)
