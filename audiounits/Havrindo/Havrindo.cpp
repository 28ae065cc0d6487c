#include "Havrindo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "phasevocoder/RandomTools.h"

using phasevocoder::kFFTSizeValueStrings;
using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kBlurAmountName = "Blur amount";
constexpr const char* kVarTypeName = "Variance type";
constexpr const char* kBlurVarName = "Blur variance";
constexpr const char* kLFORateName = "LFO rate";
constexpr const char* kLoBinCutoffName = "Lo bin cutoff";
constexpr const char* kHiBinCutoffName = "Hi bin cutoff";
constexpr const char* kRandomizePhasesName = "Randomize phases";
constexpr const char* kFFTSizeName = "FFT Size";
constexpr const char* kGainName = "Gain";

const char* const kVarTypes[5] = {"None", "Random", "LFO", "Link amplitude", "Link inverted amp"};

phasevocoder::SpectralFrameSettings HavrindoFrame()
{
    phasevocoder::SpectralFrameSettings s;
    s.hopDivisor = 4;
    return s;
}

float Clamp100(float a) { return a < 0.0f ? 0.0f : (a > 100.0f ? 100.0f : a); }
}  // namespace

const ParameterSpec Havrindo::kParameters[kNumberOfParameters] = {
    {kBlurAmountName, kAudioUnitParameterUnit_Percent, 0, 100, 50, 0, nullptr, 0, 0},
    {kVarTypeName, kAudioUnitParameterUnit_Indexed, 0, 4, 0, 0, kVarTypes, 5, 0},
    {kBlurVarName, kAudioUnitParameterUnit_Generic, 0, 100, 0.5f, 0, nullptr, 0, 0},
    {kLFORateName, kAudioUnitParameterUnit_Hertz, 0, 50, 1, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kAudioUnitParameterUnit_Percent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, kFFTSizeValueStrings, 8, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Havrindo::Havrindo(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Havrindo::HavrindoKernel::HavrindoKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, HavrindoFrame(), kFFTSize, kGain)
{
}

bool Havrindo::HavrindoKernel::OnReallocate()
{
    const std::size_t K = Frame().Bins();
    memory_.assign(2 * K, float());
    blur_.realp = memory_.data();
    blur_.imagp = blur_.realp + K;
    coefficientValid_ = false;
    samples_ = 0;  // the LFO restarts at phase 0
    return true;
}

void Havrindo::HavrindoKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

void Havrindo::HavrindoKernel::OnNonFiniteRecovery()
{
    vDSP_vclr(memory_.data(), 1, 2 * vDSP_Length(Frame().Bins()));
}

void Havrindo::HavrindoKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                                      bool& ioSilence)
{
    SpectralKernel::Process(source, destination, frames, channels, ioSilence);
    if (FFTSize() != 0) samples_ += frames;
}

void Havrindo::HavrindoKernel::ReadParameters()
{
    blurAmount_ = Param(kBlurAmount);
    varianceType_ = int(Param(kVarType));
    variance_ = Param(kBlurVar);
    lfoRate_ = Param(kLFORate);
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomizePhases_ = uint8_t(Param(kRandomizePhases)) != 0;
    // The call's first hop takes the time at its start, each further hop of the call one hop
    // later, so the oscillator keeps its rate whatever the host's block size.
    double rate = std::trunc(GetSampleRate());
    if (!(rate >= 1.0)) rate = 44100.0;
    rate_ = rate;
    lfoTime_ = double(samples_) / rate;
}

const DSPSplitComplex& Havrindo::HavrindoKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    auto& frame = Frame();
    const vDSP_Length K = frame.Bins();
    const float B = blurAmount_, V = variance_;
    float a = B;
    if (V != 0.0f) {
        switch (varianceType_) {
        case kRandom: a = B + V * phasevocoder::RandomBipolar(); break;
        case kLFO: a = B + V * float(std::sin(2.0 * M_PI * double(lfoRate_) * lfoTime_)); break;
        case kLinkAmplitude:
        case kLinkInvertedAmp: {
            float p = 0.0f;
            vDSP_maxmgv(frame.LatestHop(), 1, &p, frame.Hop());
            a = varianceType_ == kLinkAmplitude ? B + V * 2.0f * p : (B + V) - V * 2.0f * p;
            break;
        }
        default: break;
        }
    }
    lfoTime_ += double(frame.Hop()) / rate_;
    // Every variance type stays within 0 to 100: beyond 100 the coefficient passes 1 and
    // the recursion grows from hop to hop, below 0 it overshoots with a gain above 1.
    a = Clamp100(a);
    if (!coefficientValid_ || a != amount_) {
        const double open = 1.0 - double(a) / 100.0;
        coefficient_ = float(1.0 - open * open * open);
        amount_ = a;
        coefficientValid_ = true;
    }
    // out = (1 - c) A + c M, then M = out: a one-pole recursion over hops per bin. The
    // memory holds the last output itself, so a coefficient that changes from hop to hop
    // (variance, automation) still weighs new and old by 1 - c and c: a jump to 100 holds
    // the last output rather than a scaled copy of it.
    const float dry = 1.0f - coefficient_;
    vDSP_vsmul(blur_.realp, 1, &coefficient_, blur_.realp, 1, K);
    vDSP_vsmul(blur_.imagp, 1, &coefficient_, blur_.imagp, 1, K);
    vDSP_vsma(A.realp, 1, &dry, blur_.realp, 1, A.realp, 1, K);
    vDSP_vsma(A.imagp, 1, &dry, blur_.imagp, 1, A.imagp, 1, K);
    std::memcpy(blur_.realp, A.realp, K * sizeof(float));
    std::memcpy(blur_.imagp, A.imagp, K * sizeof(float));

    const uint32_t half = frame.FFTSize() / 2;
    if (randomizePhases_) frame.RandomPhases(A, phasevocoder::RotationVariant::A);
    frame.LowCutoff(A, lo_, half);
    frame.HighCutoff(A, hi_, half);
    return A;
}

AUDIOCOMPONENT_ENTRY(Havrindo)
