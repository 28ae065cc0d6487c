/*
 * Shapes each spectral frame bin by bin with a brightness tilt, random gain swells and a moving
 * level pattern, then sends each bin into a ring of coming frames at a delay of its own.
 * EffectStep writes the input into rows at or ahead of row_, reads row_ back as output, adds the
 * scaled previous output, clears the row and moves on. ReadParameters prepares the gains and
 * tables for it, and Process keeps the sample clock that drives the LFO. OnReallocate has to size
 * the ring and the per-bin vectors before a hop runs.
 */
#include "Orvenail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "phasevocoder/PhaseVocoder.h"
#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kHertz = kAudioUnitParameterUnit_Hertz;
constexpr AudioUnitParameterUnit kDecibels = kAudioUnitParameterUnit_Decibels;
constexpr AudioUnitParameterOptions kClump = kAudioUnitParameterFlag_HasClump;

const char kJitterAmountName[] = "Jitter amount";
const char kJitterAboveName[] = "Jitter only above";
const char kJitterLoFGainName[] = "Low-frequency jitter";
const char kJitterHiFGainName[] = "High-frequency jitter";
const char kJitterGateName[] = "Jitter gate level";
const char kJitterHoldName[] = "Jitter hold (windows)";
const char kJitterHoldVarName[] = "Jitter hold var";
const char kSparkleTypeName[] = "Amplitude pulse type";
const char kSparkleLevelMaxName[] = "Pulse level max";
const char kSparkleLevelMinName[] = "Pulse level min";
const char kSparkleWidthName[] = "Pulse width";
const char kSparkleRateName[] = "Pulse rate";
const char kDelayTypeName[] = "Delay variance type";
const char kLFORateName[] = "LFO rate (delay var)";
const char kDelayVarianceName[] = "Delay variance";
const char kBrightnessName[] = "Brightness";
const char kFeedbackName[] = "Feedback";
const char kLoBinCutoffName[] = "Lo bin cutoff";
const char kHiBinCutoffName[] = "Hi bin cutoff";
const char kRandomizePhasesName[] = "Randomize phases";
const char kFFTSizeName[] = "FFT Size";
const char kGainName[] = "Gain";

const char kSparkleType1[] = "None";
const char kSparkleType2[] = "Square";
const char kSparkleType3[] = "Sin";
// The position in this list is the parameter's value, which BuildPattern and EffectStep compare
// with 0, 1 and 2.
const char* const kSparkleTypes[3] = {kSparkleType1, kSparkleType2, kSparkleType3};
const char kDelayType1[] = "None";
const char kDelayType2[] = "Descent";
const char kDelayType3[] = "Ascent";
const char kDelayType4[] = "LFO";
const char kDelayType5[] = "Link amp";
const char kDelayType6[] = "Random";
// The order matches the cases of the delay switch in EffectStep, with "None" as its default
// branch.
const char* const kDelayTypes[6] = {kDelayType1, kDelayType2, kDelayType3, kDelayType4, kDelayType5, kDelayType6};

const char kJitterClump_Name[] = "Jitter";
const char kAmplitudePulseClump_Name[] = "Amplitude Pulse";
const char kDelayClump_Name[] = "Delay";
const char kSpectralSettingsClump_Name[] = "Spectral Settings";
const char* const kClumpNames[4] = {kJitterClump_Name, kAmplitudePulseClump_Name, kDelayClump_Name,
                                    kSpectralSettingsClump_Name};
}  // namespace

// The last number of a row is its clump, counted from 1 in the order of kClumpNames. The first
// three numbers are minimum, maximum and default.
const ParameterSpec Orvenail::kParameters[kNumberOfParameters] = {
    {kJitterAmountName, kPercent, 0, 100, 100, kClump, nullptr, 0, 1},
    {kJitterAboveName, kHertz, 0, 11025, 0, kClump, nullptr, 0, 1},
    {kJitterLoFGainName, kDecibels, -20, 30, 0, kClump, nullptr, 0, 1},
    {kJitterHiFGainName, kDecibels, -20, 30, 15, kClump, nullptr, 0, 1},
    {kJitterGateName, kDecibels, -60, 0, -50, kClump, nullptr, 0, 1},
    {kJitterHoldName, kIndexed, 1, 100, 100, kClump, nullptr, 0, 1},
    {kJitterHoldVarName, kIndexed, 0, 100, 60, kClump, nullptr, 0, 1},
    {kSparkleTypeName, kIndexed, 0, 2, 1, kClump, kSparkleTypes, 3, 2},
    {kSparkleLevelMaxName, kDecibels, 0, 20, 0, kClump, nullptr, 0, 2},
    {kSparkleLevelMinName, kDecibels, -60, 0, -10, kClump, nullptr, 0, 2},
    {kSparkleWidthName, kIndexed, 10, 1024, 200, kClump, nullptr, 0, 2},
    {kSparkleRateName, kHertz, -1000, 1000, 100, kClump, nullptr, 0, 2},
    {kDelayTypeName, kIndexed, 0, 5, 3, kClump, kDelayTypes, 6, 3},
    {kLFORateName, kHertz, 0.01f, 50, 50, kClump | kAudioUnitParameterFlag_DisplayLogarithmic, nullptr, 0, 3},
    {kDelayVarianceName, kIndexed, 0, 250, 70, kClump, nullptr, 0, 3},
    {kBrightnessName, kPercent, -100, 100, 20, kClump, nullptr, 0, 4},
    {kFeedbackName, kPercent, 0, 100, 0, kClump, nullptr, 0, 4},
    {kLoBinCutoffName, kPercent, 0, 100, 0, kClump, nullptr, 0, 4},
    {kHiBinCutoffName, kPercent, 0, 100, 100, kClump, nullptr, 0, 4},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, kClump, nullptr, 0, 4},
    {kFFTSizeName, kIndexed, 0, 7, 2, kClump, kFFTSizeValueStrings, kFFTSizeCount, 4},
    {kGainName, kDecibels, -40, 40, 0, kClump, nullptr, 0, 4},
};

Orvenail::Orvenail(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

void Orvenail::AdjustParameterRange(AudioUnitParameterID id, AudioUnitParameterValue&, AudioUnitParameterValue& max)
{
    // The table's 11025 is a quarter of 44.1 kHz; at 48 kHz the limit becomes 12000.
    if (id == kJitterAbove) max = float(GetSampleRate() / 4.0);
}

OSStatus Orvenail::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   UInt32& outDataSize, Boolean& outWritable)
{
    if (id != kAudioUnitProperty_ParameterClumpName)
        return AUEffectBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    // The size must stay that of the structure GetProperty fills in for the same property.
    outDataSize = sizeof(AudioUnitParameterNameInfo);
    outWritable = false;
    return noErr;
}

OSStatus Orvenail::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    if (id != kAudioUnitProperty_ParameterClumpName) return AUEffectBase::GetProperty(id, scope, element, outData);
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (!outData) return kAudio_ParamError;
    auto* info = static_cast<AudioUnitParameterNameInfo*>(outData);
    // The caller passes the clump in inID and gets the name back in the same structure. Clumps
    // count from 1, the array from 0.
    if (info->inID >= 1 && info->inID <= 4) {
        CFStringRef name = __CFStringMakeConstantString(kClumpNames[info->inID - 1]);
        // Gives the caller a reference of its own to release.
        CFRetain(name);
        info->outName = name;
    }
    return noErr;
}

Orvenail::OrvenailKernel::OrvenailKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

bool Orvenail::OrvenailKernel::OnReallocate()
{
    const uint32_t N = Frame().FFTSize(), K = Frame().Bins();
    // A row holds a real and an imaginary float for each of the N / 2 + 1 bins, which makes N + 2
    // floats.
    const std::size_t length = std::size_t(kDelayRows) * (N + 2);
    if (length > ringCapacity_) {
        // Before rendering (the largest size comes first): zeroing the block here would make
        // the largest ring resident in every kernel whatever the size in use.
        float* block = static_cast<float*>(std::calloc(length, sizeof(float)));
        if (!block) throw std::bad_alloc();
        // The block comes from calloc, so ring_ has to release it with std::free.
        ring_.reset(block);
        ringCapacity_ = length;
        ringDirty_ = 0;
    }
    // ringDirty_ still counts the floats used at the previous size, so this clears just what may
    // hold old sound. After a fresh calloc it is 0 and nothing is touched.
    std::memset(ring_.get(), 0, sizeof(float) * ringDirty_);
    ringDirty_ = 0;
    ringLength_ = length;
    for (auto* v : {&pattern_, &tilt_, &feedbackRe_, &feedbackIm_, &jitterStep_, &jitterFactor_}) v->assign(K, 0.0f);
    jitterCount_.assign(K, 0);
    jitterReturn_.assign(K, 0);
    delays_.assign(K, 0);
    row_ = 0;
    pulsePosition_ = 0.0f;
    pulseOffset_ = 0;
    // The tables were just filled with zeros, so the cached keys must not pass them off as
    // current.
    patternValid_ = tiltValid_ = false;
    return true;
}

void Orvenail::OrvenailKernel::OnNonFiniteRecovery()
{
    // A NaN in the ring would come out up to a full turn later, and one in the feedback would
    // return on each hop. The jitter counters and the pulse position do not depend on the signal
    // and stay.
    std::memset(ring_.get(), 0, sizeof(float) * ringDirty_);
    ringDirty_ = 0;
    std::fill(feedbackRe_.begin(), feedbackRe_.end(), 0.0f);
    std::fill(feedbackIm_.begin(), feedbackIm_.end(), 0.0f);
}

void Orvenail::OrvenailKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                                       bool& ioSilence)
{
    const bool wasStarted = Frame().Started();
    // Set before the base class runs, because EffectStep reads both during that call to place each
    // hop in time.
    hopsThisCall_ = 0;
    startedBefore_ = wasStarted;
    SpectralKernel::Process(source, destination, frames, channels, ioSilence);
    // Advanced after the hops, so that they all count from the start of the call. The clock stands
    // still until output has started.
    if (Frame().IsReady() && (Frame().Started() || wasStarted)) outputTime_ += frames;
}

float Orvenail::OrvenailKernel::HopPeak()
{
    float peak = 0.0f;
    // The largest absolute sample among the newest hop's input.
    vDSP_maxmgv(Frame().LatestHop(), 1, &peak, Frame().Hop());
    return peak;
}

void Orvenail::OrvenailKernel::ReadParameters()
{
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) values_[id] = Param(id);
    sampleRate_ = GetSampleRate();
    const float N = float(Frame().FFTSize()), SR = float(sampleRate_);
    // Levels in amplitude dB of the signal: the jitter gains are factors on magnitudes and
    // the gate passes bins above a sine of its level.
    lowLin_ = DecibelsToAmplitude(values_[kJitterLoFGain]);
    highLin_ = DecibelsToAmplitude(values_[kJitterHiFGain]);
    gateLin_ = Frame().SineBinMagnitude(values_[kJitterGate]);
    // The gain the tilt approaches at the top bin: 20 gives 2.51, 100 gives 100 and -100 gives
    // 0.01.
    bright_ = float(std::pow(100.0, 0.01 * values_[kBrightness]));
    // At "100 percent" the loop keeps just under all of its energy, so it never grows.
    feedback_ = std::min(0.01f * values_[kFeedback], kMaxLoopGain);
    // Bins the pattern moves per hop: 100 Hz with an FFT of 2048 at 44.1 kHz gives 2.32.
    pulseStep_ = (N * values_[kSparkleRate] * 0.5f) / SR;
    jitterStart_ = uint32_t(N * values_[kJitterAbove] / SR);
    BuildPattern();
    // One pow per bin is worth avoiding, so the table is rebuilt just when the brightness or the
    // frame size has changed.
    if (!tiltValid_ || tiltBright_ != bright_) {
        const uint32_t K = Frame().Bins();
        for (uint32_t k = 0; k < K; ++k) tilt_[k] = std::pow(bright_, float(k) / float(K));
        tiltBright_ = bright_;
        tiltValid_ = true;
    }
}

void Orvenail::OrvenailKernel::BuildPattern()
{
    // The values the pattern depends on. The type is cut to an integer first, so a change in its
    // fraction causes no rebuild.
    const float key[4] = {float(int(values_[kSparkleType])), values_[kSparkleWidth], values_[kSparkleLevelMax],
                          values_[kSparkleLevelMin]};
    if (patternValid_ && std::equal(key, key + 4, patternKey_)) return;
    std::copy(key, key + 4, patternKey_);
    patternValid_ = true;
    const int type = int(key[0]);
    const float w = key[1], Mx = key[2], Mn = key[3];
    const uint32_t K = Frame().Bins();
    const int width = int(w) < 1 ? 1 : int(w);
    for (uint32_t k = 0; k < K; ++k) {
        // Bands of width bins alternate between the two levels: with 200, bins 0 to 199 take the
        // maximum and 200 to 399 the minimum. Type 0 leaves the table alone, as EffectStep does
        // not read it then.
        if (type == 1)
            pattern_[k] = DecibelsToAmplitude((int(k) / width) % 2 ? Mn : Mx);
        else if (type == 2)
            pattern_[k] =
                DecibelsToAmplitude((std::sin(float(2.0 * M_PI * w * k / K)) * 0.5f + 0.5f) * (Mx - Mn) + Mn);
    }
}

const DSPSplitComplex& Orvenail::OrvenailKernel::EffectStep(DSPSplitComplex& X, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t N = frame.FFTSize(), K = frame.Bins(), rowLength = N + 2;
    ringDirty_ = ringLength_;  // this hop's bins may land in any row of the size in use
    const int delayType = int(values_[kDelayType]);
    const float v = values_[kDelayVariance];
    const int vi = int(v);
    const float amount = values_[kJitterAmount];
    // The lowest setting turns the gate off instead of comparing with a very small level.
    const bool gateOff = values_[kJitterGate] == -60.0f;
    const float hold = values_[kJitterHold], holdVar = values_[kJitterHoldVar];
    const int pulseType = int(values_[kSparkleType]);
    // With both levels at 0 dB the pattern would be 1 throughout, so the multiplication is skipped
    // and the pattern stands still.
    const bool pulse = pulseType != 0 && (values_[kSparkleLevelMax] > 0.0f || values_[kSparkleLevelMin] < 0.0f);
    const bool brighten = values_[kBrightness] != 0.0f;
    // Once output runs, each further hop of a call is one hop later than the call's start:
    // the LFO keeps its rate whatever the host's block size.
    const uint32_t later = startedBefore_ ? hopsThisCall_ : 0;
    ++hopsThisCall_;
    const double t = (double(outputTime_) + double(later) * double(frame.Hop())) / sampleRate_;
    const double lfo = 2.0 * M_PI * double(values_[kLFORate]) * t;
    const float hopPeak = delayType == 4 ? HopPeak() : 0.0f;

    for (uint32_t k = 0; k < K; ++k) {
        const float q = float(k) / float(K);
        int c = 0;
        // Chooses the delay in hops. With a variance of 70, descent goes from 70 at bin 0 towards
        // 0 at the top, and ascent the other way.
        switch (delayType) {
        case 1: c = int((1.0f - q) * v); break;
        case 2: c = int(v * q); break;
        // One sine turn spans the spectrum and travels with time: at time 0 and a variance of 70,
        // bin 0 waits 35 hops.
        case 3: c = int((std::sin(lfo + 2.0 * M_PI * k / K) * 0.5 + 0.5) * v); break;
        // A peak of 0.5 already reaches the full variance; 0.25 with a variance of 70 gives 35.
        case 4: c = std::min(int(2.0f * hopPeak * v), vi); break;
        // Draws 1 to vi, anew for each bin and hop. The test on vi keeps the remainder from
        // dividing by zero.
        case 5: c = vi > 0 ? std::min(std::rand() % vi + 1, vi) : 0; break;
        default: break;
        }
        if (c < 0) c = 0;
        if (c >= int(kDelayRows)) c = kDelayRows - 1;  // a delay of the whole ring would land on the row read now
        delays_[k] = uint32_t(c);

        float re = X.realp[k], im = X.imagp[k];
        if (brighten) {
            re *= tilt_[k];
            im *= tilt_[k];
        }
        int32_t& J = jitterCount_[k];
        int32_t& R = jitterReturn_[k];
        float& S = jitterStep_[k];
        float& F = jitterFactor_[k];
        // The rising half has ended. The inverse step takes the factor back down over as many
        // hops, and the negative R marks the falling half so that it does not turn round again.
        if (J == 0 && R > 0) {
            J = R;
            S = 1.0f / S;
            R = -R;
        }
        if (J != 0) {
            F *= S;
            re *= F;
            im *= F;
            --J;
        } else {
            // The falling half is over, so the bin may start a new swell on this same hop.
            if (R < 0) R = 0;
            // The amount must exceed a draw from 1 to 100, so 50 passes for 49 of the 100 values.
            // The draw comes after the cheaper tests, and the gate sees the bin with its tilt
            // applied.
            if (amount > 0.0f && k > jitterStart_ && amount > float(std::rand() % 100 + 1) &&
                (gateOff || std::sqrt(re * re + im * im) > gateLin_)) {
                // Half the hold goes to the rise and half to the fall: 100 without variation gives
                // 50 steps each way. The minimum of 1 covers a variation larger than the hold and
                // keeps the root below from dividing by zero.
                J = std::max(1, int(std::ceil((hold + RandomBipolar() * holdVar) * 0.5f)));
                R = J;
                // The J-th root makes J equal steps multiply up to the target gain. The target
                // runs linearly in amplitude from the low to the high setting: 0 and 15 dB give
                // 3.31 at mid-spectrum.
                S = std::pow(lowLin_ + (highLin_ - lowLin_) * q, 1.0f / float(J));
                F = S;
                re *= F;
                im *= F;
            }
        }
        if (pulse) {
            // Bin k takes the pattern from offset bins below it: a positive rate moves the
            // bands up the spectrum, a negative one down.
            const float p = pattern_[(k + K - pulseOffset_) % K];
            re *= p;
            im *= p;
        }
        // A delay of 0 lands in the row read out further down on this same hop, so this loop has
        // to finish before the read.
        const std::size_t at = std::size_t((row_ + uint32_t(c)) % kDelayRows) * rowLength + 2 * k;
        frame.AddDelayed(&re, &im, 1.0f, &ring_[at], &ring_[at + 1], k, 1, uint32_t(c));
    }

    if (pulse) {
        pulsePosition_ += pulseStep_;
        // Kept within one turn of the spectrum: the offset is the same, the float stays exact.
        pulsePosition_ = std::fmod(pulsePosition_, float(K));
        // The remainder keeps the sign, so a negative rate needs K added: -3 with 1025 bins
        // becomes 1022. EffectStep's unsigned index relies on an offset from 0 to K - 1.
        long offset = long(pulsePosition_) % long(K);
        if (offset < 0) offset += K;
        pulseOffset_ = uint32_t(offset);
    }

    float* row = ring_.get() + std::size_t(row_) * rowLength;
    for (uint32_t k = 0; k < K; ++k) {
        // The input is already in the ring, so X can be reused for the output.
        X.realp[k] = row[2 * k];
        X.imagp[k] = row[2 * k + 1];
    }
    if (feedback_ > 0.0f) {
        vDSP_vadd(X.realp, 1, feedbackRe_.data(), 1, X.realp, 1, K);
        vDSP_vadd(X.imagp, 1, feedbackIm_.data(), 1, X.imagp, 1, K);
    }
    // Without this, slots that no later bin writes to would sound again after a full turn of the
    // ring.
    std::memset(row, 0, sizeof(float) * rowLength);
    row_ = (row_ + 1) % kDelayRows;
    if (feedback_ > 0.0f) {
        // Stores the output with the feedback already added, so at 50 percent a sound returns at
        // 0.5, 0.25 and so on, one hop apart. It is taken before the random phases and the
        // cutoffs, which therefore do not build up in the loop.
        vDSP_vsmul(X.realp, 1, &feedback_, feedbackRe_.data(), 1, K);
        vDSP_vsmul(X.imagp, 1, &feedback_, feedbackIm_.data(), 1, K);
    } else {
        // Or raising "Feedback" again would replay this moment.
        vDSP_vclr(feedbackRe_.data(), 1, K);
        vDSP_vclr(feedbackIm_.data(), 1, K);
    }

    if ((int(values_[kRandomizePhases]) & 0xFF) != 0) frame.RandomPhases(X, RotationVariant::A);
    frame.LowCutoff(X, values_[kLoBinCutoff], N / 2);
    frame.HighCutoff(X, values_[kHiBinCutoff], N / 2);
    return X;
}

AUDIOCOMPONENT_ENTRY(Orvenail)
