/*
 * Freezes selected spectral bins and replays each through its own chain of timed stages. In every
 * hop EffectStep first advances bins whose countdown has run out and lets idle ones be captured,
 * then makes a second pass that counts down and writes the output over the input. Start opens a
 * captured bin's envelope, and Transition moves it on until it is idle again. The per-bin vectors
 * and the count of captured bins are shared by these methods and must stay in step. ReadParameters
 * supplies the stage lengths, but only when a stage begins are they copied into the bin.
 */
#include "Bordakin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kSeconds = kAudioUnitParameterUnit_Seconds;
constexpr AudioUnitParameterUnit kDecibels = kAudioUnitParameterUnit_Decibels;
constexpr AudioUnitParameterUnit kHertz = kAudioUnitParameterUnit_Hertz;

const char kGateTypeName[] = "Gate Type";
const char kThresholdName[] = "Threshold";
const char kThresholdMultiplierName[] = "Threshold brightness";
const char kNumPartialsName[] = "Num. partials";
const char kFadeInLengthName[] = "Fade in length";
const char kHoldLengthName[] = "Hold length";
const char kHoldVarianceName[] = "Hold variance";
const char kFadeOutLengthName[] = "Fade out length";
const char kSilenceLengthName[] = "Silence length";
const char kSilenceLengthVarName[] = "Silence length var";
const char kDecayName[] = "Decay factor";
const char kBinShiftName[] = "Bin shift";
const char kBinShiftVarName[] = "Bin shift var";
const char kDelayRatioName[] = "Delay vs. freq";
const char kPulseRateName[] = "Pulsing rate";
const char kPulseRateVarName[] = "Pulsing rate var";
const char kZeroPartialsName[] = "Zero partials under threshold";
const char kNormalizeName[] = "Normalize held partials";
const char kNormalizeLevelName[] = "Normalize level";
const char kSilenceFirstName[] = "Hold silence first";
const char kLoBinCutoffName[] = "Lo bin cutoff";
const char kHiBinCutoffName[] = "Hi bin cutoff";
const char kRandomizePhasesName[] = "Randomize phases";
const char kFFTSizeName[] = "FFT Size";
const char kGainName[] = "Gain";

const char kGateTypeOne[] = "All partials above Threshold";
const char kGateTypeTwo[] = "Use n loudest partials";
const char kGateTypeThree[] = "n loudest above Threshold";
const char kGateTypeFour[] = "Use n loudest (wait until done)";
const char kGateTypeFive[] = "n loudest above Threshold (wait)";
// The index is the gate type that the switch in EffectStep tests, so the order here and the cases
// there must agree.
const char* const kGateTypes[5] = {kGateTypeOne, kGateTypeTwo, kGateTypeThree, kGateTypeFour, kGateTypeFive};
}  // namespace

// Rows follow the parameter enum: row n describes the parameter with value n.
const ParameterSpec Bordakin::kParameters[kNumberOfParameters] = {
    {kGateTypeName, kIndexed, 0, 4, 0, 0, kGateTypes, 5, 0},
    {kThresholdName, kDecibels, -60, 0, -28, 0, nullptr, 0, 0},
    {kThresholdMultiplierName, kPercent, -100, 100, 0, 0, nullptr, 0, 0},
    {kNumPartialsName, kIndexed, 0, 50, 2, 0, nullptr, 0, 0},
    {kFadeInLengthName, kSeconds, 0, 10, 5, 0, nullptr, 0, 0},
    {kHoldLengthName, kSeconds, 0, 10, 1, 0, nullptr, 0, 0},
    {kHoldVarianceName, kSeconds, 0, 5, 1, 0, nullptr, 0, 0},
    {kFadeOutLengthName, kSeconds, 0, 10, 5, 0, nullptr, 0, 0},
    {kSilenceLengthName, kSeconds, 0, 20, 0.5f, 0, nullptr, 0, 0},
    {kSilenceLengthVarName, kSeconds, 0, 10, 0.5f, 0, nullptr, 0, 0},
    {kDecayName, kPercent, 0, 100, 75, 0, nullptr, 0, 0},
    {kBinShiftName, kAudioUnitParameterUnit_Generic, -100, 100, 0, 0, nullptr, 0, 0},
    {kBinShiftVarName, kAudioUnitParameterUnit_Generic, 0, 100, 0, 0, nullptr, 0, 0},
    {kDelayRatioName, kPercent, 1, 200, 100, 0, nullptr, 0, 0},
    {kPulseRateName, kHertz, 0, 5, 0, 0, nullptr, 0, 0},
    {kPulseRateVarName, kHertz, 0, 5, 0, 0, nullptr, 0, 0},
    {kZeroPartialsName, kBoolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kNormalizeName, kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kNormalizeLevelName, kDecibels, -60, 0, -30, 0, nullptr, 0, 0},
    {kSilenceFirstName, kBoolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kBoolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kIndexed, 0, 7, 3, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {kGainName, kDecibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Bordakin::Bordakin(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Bordakin::BordakinKernel::BordakinKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

void Bordakin::BordakinKernel::OnReset()
{
    // Forces the next ReadParameters to rebuild the threshold tables even if neither setting has
    // changed.
    thresholdValid_ = false;
    std::srand(unsigned(std::time(nullptr)));
}

// Rounds up, so a duration above zero lasts at least one hop: 0.5 s at 44100 Hz and a hop of 1024
// is 21.5, hence 22. A negative input can give a negative count, which the caller has to handle.
// sampleRate_ and hop_ must be set first.
int32_t Bordakin::BordakinKernel::Hops(float seconds) const
{
    const float hops = std::ceil(sampleRate_ * seconds / hop_);
    return hops > 1e9f ? 1000000000 : int32_t(hops);
}

bool Bordakin::BordakinKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins(), D = Frame().Hop();
    stage_.assign(K, Idle);
    for (auto* v : {&countdown_, &pulseCounter_}) v->assign(K, 0);
    for (auto* v : {&capturedRe_, &capturedIm_, &envelope_, &envelopeStep_, &binGain_, &pulseStep_, &binThreshold_,
                    &binTilt_, &magnitude_, &rotateCos_, &rotateSin_})
        v->assign(K, 0.0f);
    rank_.assign(K, 0);
    position_.assign(K, 0);
    // No bin is in a captured stage after the reset above, so the count has to restart with them.
    captured_ = 0;
    thresholdValid_ = false;
    sampleRate_ = float(uint32_t(GetSampleRate()));
    hop_ = float(D);
    // Radians per hop for a pulse of 1 Hz. At 44100 Hz and a hop of 1024 this is about 0.146, so
    // one full sine takes about 43 hops.
    omega_ = float(2.0 * M_PI * double(D) / GetSampleRate());
    for (uint32_t k = 0; k < K; ++k) {
        const float phi = float(2.0 * M_PI * double(k) * double(D) / double(K));
        rotateCos_[k] = std::cos(phi);
        rotateSin_[k] = std::sin(phi);
    }
    // Each bin draws its own silence, so the bins become free for capture at different hops. A
    // draw of zero or less leaves the bin idle. This must follow the setting of sampleRate_ and
    // hop_, which Hops uses.
    if (int(Param(kSilenceFirst)) != 0) {
        const float Ls = Param(kSilenceLength), Lv = Param(kSilenceLengthVar);
        for (uint32_t k = 0; k < K; ++k) {
            const int32_t c = Hops(Ls + RandomBipolar() * Lv);
            if (c > 0) {
                stage_[k] = InitialSilence;
                countdown_[k] = c;
            }
        }
    }
    return true;
}

void Bordakin::BordakinKernel::ReadParameters()
{
    sampleRate_ = float(uint32_t(GetSampleRate()));
    gateType_ = int(Param(kGateType));
    partials_ = int(Param(kNumPartials));
    normalize_ = int(Param(kNormalize)) != 0;
    silenceFirst_ = int(Param(kSilenceFirst)) != 0;
    randomPhases_ = int(Param(kRandomizePhases)) != 0;
    zeroPartials_ = Param(kZeroPartials) != 0.0f;
    // A change to these lengths does not touch a stage already running; it holds from the next
    // stage a bin enters.
    fadeInHops_ = Hops(Param(kFadeInLength));
    holdHops_ = Hops(Param(kHoldLength));
    holdVarHops_ = Hops(Param(kHoldVariance));
    fadeOutHops_ = Hops(Param(kFadeOutLength));
    silenceHops_ = Hops(Param(kSilenceLength));
    silenceVarHops_ = Hops(Param(kSilenceLengthVar));
    const float T = Param(kThreshold);
    brightness_ = Param(kThresholdMultiplier);
    // The tables cost a pass over all bins, so they are rebuilt only after a change or when a
    // reset or reallocation has marked them stale.
    if (!thresholdValid_ || T != thresholdCache_ || brightness_ != brightnessCache_) {
        thresholdValid_ = true;
        thresholdCache_ = T;
        brightnessCache_ = brightness_;
        // Levels of the signal in amplitude dB: a threshold of T passes sines above T dBFS.
        thrLin_ = Frame().SineBinMagnitude(T);
        // The per-bin factor compounds: at brightness 100 it is 0.95, so bin 10 has about 0.6 of
        // the threshold of bin 0. At 0 it is 1 and the threshold is flat.
        const float t = float(1.0 - 0.0005 * double(brightness_));
        float tilt = 1.0f, threshold = thrLin_;
        for (std::size_t k = 0; k < binTilt_.size(); ++k) {
            binTilt_[k] = tilt;
            binThreshold_[k] = threshold;
            tilt *= t;
            threshold *= t;
        }
    }
    normLin_ = Frame().SineBinMagnitude(Param(kNormalizeLevel));  // each held partial at that level
    const double d = Param(kDecay);
    // The cube gives fine control near 100, where the decay is slow. The default of 75 gives 1 -
    // 0.25^3 = 0.984 per hop, which halves the level in about 44 hops. At 100 the factor is
    // exactly 1 and the decay is skipped.
    decay_ = float(1.0 - std::pow(1.0 - d / 100.0, 3.0));
    ratio_ = Param(kDelayRatio) / 100.0f;
    binShift_ = Param(kBinShift);
    binShiftVar_ = Param(kBinShiftVar);
    pulseRate_ = Param(kPulseRate);
    pulseRateVar_ = Param(kPulseRateVar);
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
}

// Begins the sounding part of a captured bin, either at once or after its delay. It enters the
// first of fade-in and hold that has a length, else fade-out. The pulse rate is drawn here, once
// per capture, and stays fixed until the next one.
void Bordakin::BordakinKernel::Start(uint32_t k)
{
    float p = 0.0f;
    if (pulseRateVar_ > 0.0f)
        p = std::max(0.0f, pulseRate_ + RandomBipolar() * pulseRateVar_);
    else if (pulseRate_ > 0.0f)
        p = pulseRate_;
    pulseStep_[k] = p * omega_;
    if (fadeInHops_ != 0) {
        stage_[k] = FadeIn;
        countdown_[k] = fadeInHops_;
        envelope_[k] = 0.0f;
        envelopeStep_[k] = 1.0f / float(fadeInHops_);
    } else if (holdHops_ != 0) {
        stage_[k] = Hold;
        countdown_[k] = holdHops_;
    } else {
        // With a fade-out of no length the countdown stays 0 and the step is set to 0 to avoid
        // dividing by zero. The next hop then sends the bin through Transition.
        stage_[k] = FadeOut;
        countdown_[k] = fadeOutHops_;
        envelope_[k] = 1.0f;
        envelopeStep_[k] = fadeOutHops_ ? -1.0f / float(fadeOutHops_) : 0.0f;
    }
}

// Moves a bin whose countdown has run out to its next stage. It loops so that stages of no length
// are passed within the same hop, and stops at the first one with hops to run or at Idle.
void Bordakin::BordakinKernel::Transition(uint32_t k)
{
    do {
        switch (stage_[k]) {
        case FadeIn: {
            int32_t c = holdHops_;
            if (holdVarHops_ != 0) c = int32_t(float(holdHops_) + RandomBipolar() * float(holdVarHops_));
            stage_[k] = Hold;
            // The random spread can exceed the length itself, and a negative countdown would never
            // run out, so it is clamped to 0.
            countdown_[k] = c < 0 ? 0 : c;
            break;
        }
        case Hold:
            stage_[k] = FadeOut;
            countdown_[k] = fadeOutHops_;
            // Hold ignores the envelope and may have been entered without a fade-in, so the
            // fade-out sets its own starting level.
            envelope_[k] = 1.0f;
            envelopeStep_[k] = fadeOutHops_ ? -1.0f / float(fadeOutHops_) : 0.0f;
            break;
        case FadeOut: {
            int32_t c = silenceHops_;
            if (silenceVarHops_ != 0) c = int32_t(float(silenceHops_) + RandomBipolar() * float(silenceVarHops_));
            stage_[k] = Silence;
            countdown_[k] = c < 0 ? 0 : c;
            break;
        }
        case Silence:
            stage_[k] = Idle;
            // A bin keeps its place in the count from its capture to the end of its silence.
            // Initial silence gives none back because it never took one.
            if (captured_ > 0) --captured_;
            break;
        case InitialSilence:
            stage_[k] = Idle;
            break;
        default:
            return;
        }
    } while (countdown_[k] == 0 && stage_[k] != Idle);
}

// Works in two passes because a shifted capture reads another bin of X. Writing the output during
// the first pass would let later bins capture values that were already replaced.
const DSPSplitComplex& Bordakin::BordakinKernel::EffectStep(DSPSplitComplex& X, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    const bool ranked = gateType_ >= 1 && gateType_ <= 4;
    const uint32_t n = partials_ < 0 ? 0u : uint32_t(partials_);
    if (ranked) {
        vDSP_zvabs(&X, 1, magnitude_.data(), 1, K);
        if (brightness_ != 0.0f) vDSP_vmul(magnitude_.data(), 1, binTilt_.data(), 1, magnitude_.data(), 1, K);
        for (uint32_t k = 0; k < K; ++k) rank_[k] = k;
        const float* m = magnitude_.data();
        // Only membership of the first n ranks matters.
        const uint32_t top = std::min(n, K);
        // Partitioning puts the n largest magnitudes first in no particular order, which is
        // cheaper than a full sort. With n at 0 or at least K the order makes no difference.
        if (top > 0 && top < K)
            std::nth_element(rank_.begin(), rank_.begin() + top, rank_.end(),
                             [m](vDSP_Length a, vDSP_Length b) { return m[a] > m[b]; });
        // Inverts the ranking, so a bin is among the n loudest exactly when its position is below
        // n.
        for (uint32_t i = 0; i < K; ++i) position_[rank_[i]] = i;
    }

    for (uint32_t k = 0; k < K; ++k) {
        // A nonzero countdown means the stage is still running. A delayed bin that is due starts
        // within this hop, while one that Transition has just made idle can be captured from the
        // next hop on.
        if (countdown_[k] != 0) continue;
        switch (stage_[k]) {
        case DelayWait: Start(k); continue;
        case Idle: break;
        default: Transition(k); continue;
        }
        pulseCounter_[k] = 0;
        int shift = 0;
        if (binShiftVar_ != 0.0f)
            shift = int(binShift_ + RandomBipolar() * binShiftVar_);
        else if (binShift_ != 0.0f)
            shift = int(binShift_);
        // Bin k takes its value from k - shift, so a positive shift moves partials up: with 5, bin
        // 20 plays bin 15. A source outside the spectrum reads as 0 and is not captured.
        const long s = long(k) - shift;
        const bool inside = s >= 0 && s < long(K);
        const float sr = inside ? X.realp[s] : 0.0f, si = inside ? X.imagp[s] : 0.0f;
        const float a = std::sqrt(sr * sr + si * si);
        const float thr = brightness_ != 0.0f ? binThreshold_[k] : thrLin_;
        const bool top = ranked && position_[k] < n;
        bool selected = false;
        switch (gateType_) {
        case 0: selected = a >= thr; break;
        case 1: selected = top; break;
        case 2: selected = a >= thr && top; break;
        // The count rises within this loop, so when few places are left the lower bins get them
        // first. Gates 1 and 2 have no such limit and may hold more than n bins.
        case 3: selected = captured_ < int32_t(n) && top; break;
        case 4: selected = captured_ < int32_t(n) && a >= thr && top; break;
        default: break;
        }
        // A bin with nothing in it (digital silence, a source past the last bin) holds no
        // partial: the rank gates took n such bins from any silence and held them for a whole
        // cycle, sounding at the normalize level or filling gate 3's n places.
        if (!selected || !(a > 0.0f)) continue;
        ++captured_;
        binGain_[k] = 1.0f;
        // Normalizing drops the captured phase as well as the level: the value becomes real.
        capturedRe_[k] = normalize_ ? normLin_ : sr;
        capturedIm_[k] = normalize_ ? 0.0f : si;
        int32_t delay = 0;
        // The delay is in hops and truncated. Below a ratio of 1 the low bins wait longest: at
        // 0.5, bin 0 waits 50 hops. Above 1 the high bins do: at 1.5 with 1025 bins the last one
        // waits 49. At exactly 1 or 2 there is no delay.
        const float fraction = ratio_ > 1.0f ? float(k) / float(K) : float(K - k) / float(K);
        if (ratio_ > 1.0f)
            delay = int32_t(double(fraction) * (2.0 - double(ratio_)) * 100.0);
        else if (ratio_ < 1.0f)
            delay = int32_t(double(fraction) * (1.0 - double(ratio_)) * 100.0);
        if (delay != 0) {
            stage_[k] = DelayWait;
            countdown_[k] = delay;
        } else {
            Start(k);
        }
    }

    for (uint32_t k = 0; k < K; ++k) {
        if (countdown_[k] > 0) {
            --countdown_[k];
            float factor = 1.0f;
            if (pulseStep_[k] != 0.0f) {
                // Counting before the sine keeps the first hop from being silent. The factor is
                // signed, so the bin's phase flips in each half period and its level peaks twice
                // per period.
                ++pulseCounter_[k];
                factor = std::sin(float(pulseCounter_[k]) * pulseStep_[k]);
            }
            float re = 0.0f, im = 0.0f;
            switch (stage_[k]) {
            case FadeIn:
            case FadeOut: {
                // The squared envelope starts gently. A fade-in of 4 hops plays gains of 0,
                // 0.0625, 0.25 and 0.5625 before the next stage.
                const float e = envelope_[k];
                re = e * e * capturedRe_[k] * factor;
                im = e * e * capturedIm_[k] * factor;
                envelope_[k] += envelopeStep_[k];
                break;
            }
            case Hold:
                re = capturedRe_[k] * factor;
                im = capturedIm_[k] * factor;
                break;
            // The silent and waiting stages write zeros, whatever the setting for uncaptured bins
            // says.
            default: break;
            }
            if (decay_ != 1.0f) {
                re *= binGain_[k];
                im *= binGain_[k];
                binGain_[k] *= decay_;
            }
            X.realp[k] = re;
            X.imagp[k] = im;
        } else if (zeroPartials_) {
            X.realp[k] = X.imagp[k] = 0.0f;
        }
        // The turn is the same in each hop and does not build up, because the captured values
        // themselves are left alone. It also applies to input that passed through.
        if (!randomPhases_) {
            const float c = rotateCos_[k], s = rotateSin_[k], re = X.realp[k], im = X.imagp[k];
            X.realp[k] = c * re - s * im;
            X.imagp[k] = c * im + s * re;
        }
    }

    if (randomPhases_) frame.RandomPhases(X, RotationVariant::A);
    const uint32_t R = frame.FFTSize() / 2;
    // The cutoffs come last, so they trim what is heard but do not affect which bins are captured.
    frame.LowCutoff(X, lo_, R);
    frame.HighCutoff(X, hi_, R);
    return X;
}

AUDIOCOMPONENT_ENTRY(Bordakin)
