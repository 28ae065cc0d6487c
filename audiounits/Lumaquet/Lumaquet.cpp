/*
 * Captures moments when the input spectrum holds steady and replays each as a frozen spectrum,
 * while the live input itself is not passed on. On each hop EffectStep takes the magnitudes,
 * advances a detector that searches, confirms and then holds out, and copies a confirmed spectrum
 * into an idle slot. It then sums the active slots, weighted by their stage, and applies the
 * pulse, phases and cutoffs to the sum. ReadParameters supplies the lengths in hops and the
 * levels, and Begin moves a slot from stage to stage until its life has run out.
 */
#include "Lumaquet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
// Normalize, its level and the mix are kept for stored settings; the effect uses none.
constexpr AudioUnitParameterOptions kNoEffect = kAudioUnitParameterFlag_HasNoEffect;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kSeconds = kAudioUnitParameterUnit_Seconds;
constexpr AudioUnitParameterUnit kDecibels = kAudioUnitParameterUnit_Decibels;

const char kThresholdName[] = "Threshold";
const char kNumThreadsName[] = "Num. threads";
const char kThreadLifeName[] = "Thread life";
const char kStabilityName[] = "Max. stability";
const char kStabilityLengthName[] = "Min. stability length";
const char kHoldLengthName[] = "Hold length";
const char kHoldLengthVarName[] = "Hold length variance";
const char kFadeInOutPercentName[] = "Fade in/out %";
const char kSilenceLengthName[] = "Silence length";
const char kSilenceLengthVarName[] = "Silence length var";
const char kGateHoldOutLengthName[] = "Hold out Length";
const char kPulseFrequencyName[] = "Pulse Frequency";
const char kPulseGainName[] = "Pulse Gain";
const char kNormalizeName[] = "Normalize";
const char kNormalizeLevelName[] = "Normalize level";
const char kLoBinCutoffName[] = "Lo bin cutoff";
const char kHiBinCutoffName[] = "Hi bin cutoff";
const char kRandomizePhasesName[] = "Randomize phases";
const char kFFTSizeName[] = "FFT Size";
const char kGainName[] = "Gain";
const char kWetDryName[] = "Wet/dry";
}  // namespace

const ParameterSpec Lumaquet::kParameters[kNumberOfParameters] = {
    {kThresholdName, kDecibels, -60, 0, -28, 0, nullptr, 0, 0},
    {kNumThreadsName, kIndexed, 1, 15, 8, 0, nullptr, 0, 0},
    {kThreadLifeName, kSeconds, 1, 120, 40, 0, nullptr, 0, 0},
    {kStabilityName, kDecibels, 1, 10, 5, 0, nullptr, 0, 0},
    {kStabilityLengthName, kSeconds, 0.1f, 5, 0.8f, 0, nullptr, 0, 0},
    {kHoldLengthName, kSeconds, 0, 30, 2, 0, nullptr, 0, 0},
    {kHoldLengthVarName, kSeconds, 0, 5, 1, 0, nullptr, 0, 0},
    {kFadeInOutPercentName, kPercent, 0, 50, 30, 0, nullptr, 0, 0},
    {kSilenceLengthName, kSeconds, 0, 20, 5, 0, nullptr, 0, 0},
    {kSilenceLengthVarName, kSeconds, 0, 10, 0.5f, 0, nullptr, 0, 0},
    {kGateHoldOutLengthName, kSeconds, 0, 10, 5, 0, nullptr, 0, 0},
    {kPulseFrequencyName, kAudioUnitParameterUnit_Hertz, 0, 10, 0.5f, 0, nullptr, 0, 0},
    {kPulseGainName, kDecibels, -60, 0, -5, 0, nullptr, 0, 0},
    {kNormalizeName, kBoolean, 0, 1, 0, kNoEffect, nullptr, 0, 0},
    {kNormalizeLevelName, kDecibels, -60, 0, -30, kNoEffect, nullptr, 0, 0},
    {kLoBinCutoffName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kBoolean, 0, 1, 1, 0, nullptr, 0, 0},
    {kFFTSizeName, kIndexed, 0, 7, 3, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {kGainName, kDecibels, -40, 40, 0, 0, nullptr, 0, 0},
    {kWetDryName, kPercent, 0, 1, 0.5f, kNoEffect, nullptr, 0, 0},
};

Lumaquet::Lumaquet(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Lumaquet::LumaquetKernel::LumaquetKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
}

// Counts over all slots, including those beyond the current thread setting, which EffectStep does
// not advance.
int Lumaquet::LumaquetKernel::ActiveThreads() const
{
    int n = 0;
    for (const Slot& s : slots_) n += s.active ? 1 : 0;
    return n;
}

// Silences all slots and puts the detector back to searching. The stored spectra may stay, because
// a capture overwrites both buffers in full before the slot plays.
void Lumaquet::LumaquetKernel::Deactivate()
{
    for (Slot& s : slots_) s.active = false;
    searching_ = true;
    confirming_ = false;
    stable_ = 0;
    holdOut_ = 0;
}

void Lumaquet::LumaquetKernel::OnReset()
{
    // srand seeds the generator of the whole process, so other users of rand() are affected too,
    // and two resets within the same second start the same sequence.
    std::srand(unsigned(std::time(nullptr)));
    Deactivate();
}

// A captured spectrum is replayed for many hops, so a non-finite value in it would keep returning.
// previous_ needs no clearing, as searching refills it before confirming reads it.
void Lumaquet::LumaquetKernel::OnNonFiniteRecovery() { Deactivate(); }

bool Lumaquet::LumaquetKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins();
    for (auto* v : {&magnitude_, &previous_, &accumRe_, &accumIm_}) v->assign(K, 0.0f);
    for (Slot& s : slots_) {
        s.re.assign(K, 0.0f);
        s.im.assign(K, 0.0f);
    }
    // Running slots must end here: their spectra have just been replaced by zeros of the new size.
    Deactivate();
    // Makes the pulse switch on the first hop that uses it.
    pulseCountdown_ = 0;
    return true;
}

// Rounds up, so 0.3 hops is 1 and a short stage is not lost; zero and negative lengths give 0. The
// cap is applied before the conversion and keeps results within int32_t, which the life counter
// needs. An infinite length, as from a tiny pulse frequency, also ends at the cap.
uint32_t Lumaquet::LumaquetKernel::Ceil(double hops) const
{
    const float h = std::ceil(float(hops));
    return h <= 0.0f ? 0u : (h > 1e9f ? 1000000000u : uint32_t(h));
}

// One ramp gets half of the faded share of a freshly drawn hold length. For 2 s, a fade of 30
// percent, 44100 Hz and a hop of 1024 that is 13230 samples, 12.9 hops, so 13. A negative draw
// counts as 0, which makes Begin skip the stage.
uint32_t Lumaquet::LumaquetKernel::FadeHops() const
{
    const float x = std::max(0.0f, holdLength_ + RandomBipolar() * holdVar_);
    return Ceil(float(sampleRate_ * double(fade_) * 0.5 * double(x)) / float(hop_));
}

// The unfaded share: with the same numbers 61740 samples, or 61 hops. Fades and hold each make
// their own draw, so with a variance they need not add up to one drawn length.
uint32_t Lumaquet::LumaquetKernel::HoldHops() const
{
    const float x = std::max(0.0f, holdLength_ + RandomBipolar() * holdVar_);
    return Ceil(float(sampleRate_) * x * (1.0f - fade_) / float(hop_));
}

uint32_t Lumaquet::LumaquetKernel::SilenceHops() const
{
    const float x = std::max(0.0f, silenceLength_ + RandomBipolar() * silenceVar_);
    return Ceil(float(sampleRate_) * x / float(hop_));
}

void Lumaquet::LumaquetKernel::Begin(Slot& slot, Stage stage)
{
    // A stage whose drawn length is 0 hops is skipped; when a whole cycle draws nothing,
    // the thread rests for one hop of silence (so its life still runs out).
    for (int tries = 0; tries < 4; ++tries) {
        uint32_t n = 0;
        switch (stage) {
        case FadeIn:
        case FadeOut:
            n = FadeHops();
            if (n) {
                // A fade covers the whole range in n equal steps, up from 0 or down from 1.
                slot.position = stage == FadeIn ? 0.0f : 1.0f;
                slot.step = (stage == FadeIn ? 1.0f : -1.0f) / float(n);
            }
            break;
        case Hold: n = HoldHops(); break;
        case Silence: n = SilenceHops(); break;
        }
        if (n) {
            slot.stage = stage;
            slot.count = n;
            return;
        }
        // A thread ends in its silence, also when that silence lasts no hop at all.
        if (stage == Silence && slot.life < 1) {
            slot.active = false;
            return;
        }
        // Goes on to the next stage in enum order, wrapping after the fourth; four tries visit
        // each stage once.
        stage = Stage((int(stage) + 1) % 4);
    }
    slot.stage = Silence;
    slot.count = 1;
}

void Lumaquet::LumaquetKernel::ReadParameters()
{
    sampleRate_ = double(uint32_t(GetSampleRate()));
    hop_ = double(Frame().Hop());
    const float SR = float(sampleRate_), D = float(hop_);
    // For 0.8 s at 44100 Hz and a hop of 1024 this is 34.5, so 35 steady hops in a row.
    minStable_ = Ceil(SR * Param(kStabilityLength) / D);
    holdOutHops_ = Ceil(SR * Param(kGateHoldOutLength) / D);
    lifeHops_ = Ceil(SR * Param(kThreadLife) / D);
    // Every level in dB is amplitude dB of the signal: a threshold of T starts threads on
    // sines above T dBFS, the stability is a ratio of magnitudes and the pulse gain a
    // factor on them.
    thrLin_ = Frame().SineBinMagnitude(Param(kThreshold));
    // The default of 5 dB allows an average change by a factor of about 1.78 from hop to hop.
    stabilityRatio_ = DecibelsToAmplitude(Param(kStability));
    pulseGain_ = DecibelsToAmplitude(Param(kPulseGain));
    const float F = Param(kPulseFrequency);
    // A frequency of 0 gives a period of 0, which EffectStep takes as pulse off; it also avoids
    // the division.
    pulsePeriod_ = F != 0.0f ? Ceil((SR / F) / D) : 0u;
    fade_ = Param(kFadeInOutPercent) / 100.0f;
    holdLength_ = Param(kHoldLength);
    holdVar_ = Param(kHoldLengthVar);
    silenceLength_ = Param(kSilenceLength);
    silenceVar_ = Param(kSilenceLengthVar);
    threads_ = int(Param(kNumThreads)) & 0xFF;
    // The count serves as the limit for indexing slots_.
    if (threads_ > kSlots) threads_ = kSlots;
    randomPhases_ = (int(Param(kRandomizePhases)) & 0xFF) != 0;
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
}

const DSPSplitComplex& Lumaquet::LumaquetKernel::EffectStep(DSPSplitComplex& X, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    vDSP_zvabs(&X, 1, magnitude_.data(), 1, K);

    // The detector is in one mode at a time. The hop that ends the hold-out just rearms the
    // search, which looks at the spectrum from the next hop on.
    if (holdOut_ > 0) {
        if (--holdOut_ == 0) {
            searching_ = true;
            confirming_ = false;
            stable_ = 0;
        }
    } else if (searching_) {
        // One bin above the threshold is enough to start; its frame becomes the first reference
        // for confirming.
        float largest = 0.0f;
        vDSP_maxv(magnitude_.data(), 1, &largest, K);
        if (largest > thrLin_) {
            std::memcpy(previous_.data(), magnitude_.data(), sizeof(float) * K);
            searching_ = false;
            confirming_ = true;
        }
    } else if (confirming_) {
        const float floor = thrLin_ * 0.1f;  // bins 20 dB under the threshold count
        uint32_t c = 0;
        double sum = 0.0;
        for (uint32_t k = 0; k < K; ++k) {
            const float m = magnitude_[k], p = previous_[k];
            if (!(m > floor || p > floor)) continue;
            ++c;
            // The larger value is divided by the smaller, so doubling and halving both count as 2.
            // A bin that appears from or falls to exactly 0 gives infinity and fails the test
            // below.
            sum += m > p ? double(m) / double(p) : double(p) / double(m);
        }
        // The reference moves along with each hop, so a slow drift still counts as stable.
        std::memcpy(previous_.data(), magnitude_.data(), sizeof(float) * K);
        // With no bin above the floor the first test stops before dividing by c. The negated
        // comparison also treats a NaN average as unstable.
        if (c == 0 || !(sum / double(c) < double(stabilityRatio_))) {
            stable_ = 0;
            searching_ = true;
            confirming_ = false;
        } else if (++stable_ >= minStable_) {
            // Takes the first idle slot. If all are busy the spectrum is not kept, but the
            // hold-out starts all the same.
            for (int i = 0; i < threads_; ++i) {
                Slot& slot = slots_[i];
                if (slot.active) continue;
                slot.active = true;
                slot.life = int32_t(lifeHops_);
                // X still holds the input here; further down it is overwritten with the output.
                std::memcpy(slot.re.data(), X.realp, sizeof(float) * K);
                std::memcpy(slot.im.data(), X.imagp, sizeof(float) * K);
                Begin(slot, FadeIn);
                break;
            }
            stable_ = 0;
            confirming_ = searching_ = false;
            holdOut_ = holdOutHops_;
            // Without a hold-out no countdown would rearm the search, and the detector would stay
            // in no mode at all.
            if (holdOut_ == 0) searching_ = true;
        }
    }

    vDSP_vclr(accumRe_.data(), 1, K);
    vDSP_vclr(accumIm_.data(), 1, K);
    // Slots beyond the thread setting are neither heard nor aged, so lowering the setting pauses
    // them until it is raised again.
    for (int i = 0; i < threads_; ++i) {
        Slot& slot = slots_[i];
        if (!slot.active) continue;
        --slot.life;
        switch (slot.stage) {
        case FadeIn:
        case FadeOut: {
            // Stepping before use makes the last hop of a fade reach its end. A fade-in of 4 hops
            // has positions 0.25 to 1 and raised-cosine weights of 0.15, 0.5, 0.85 and 1.
            slot.position += slot.step;
            const float w = float((1.0 - std::cos(M_PI * double(slot.position))) * 0.5);
            vDSP_vsma(slot.re.data(), 1, &w, accumRe_.data(), 1, accumRe_.data(), 1, K);
            vDSP_vsma(slot.im.data(), 1, &w, accumIm_.data(), 1, accumIm_.data(), 1, K);
            break;
        }
        case Hold:
            vDSP_vadd(slot.re.data(), 1, accumRe_.data(), 1, accumRe_.data(), 1, K);
            vDSP_vadd(slot.im.data(), 1, accumIm_.data(), 1, accumIm_.data(), 1, K);
            break;
        case Silence:
            // Life is tested in the silence, so a thread whose life runs out while sounding still
            // finishes its stages. The continue skips the stage change below, which would
            // otherwise set up a slot that has ended.
            if (slot.life < 1) {
                slot.active = false;
                continue;
            }
            break;
        }
        if (slot.count > 0) --slot.count;
        // The new stage is set up now and takes effect on the next hop.
        if (slot.count == 0) Begin(slot, Stage((int(slot.stage) + 1) % 4));
    }

    if (pulseGain_ > 0.0f && pulsePeriod_ != 0) {
        if (--pulseCountdown_ < 1) {
            // Each state lasts half a period: a period of 87 hops switches between full level and
            // pulse gain every 43. The countdown is shared, so all threads pulse together.
            pulseCountdown_ = int32_t(pulsePeriod_ / 2);
            pulseFactor_ = pulseFactor_ == 1.0f ? pulseGain_ : 1.0f;
        }
        if (pulseFactor_ != 1.0f) {
            vDSP_vsmul(accumRe_.data(), 1, &pulseFactor_, accumRe_.data(), 1, K);
            vDSP_vsmul(accumIm_.data(), 1, &pulseFactor_, accumIm_.data(), 1, K);
        }
    }
    // Replaces the input; with no active thread the result is silence.
    std::memcpy(X.realp, accumRe_.data(), sizeof(float) * K);
    std::memcpy(X.imagp, accumIm_.data(), sizeof(float) * K);

    if (randomPhases_) frame.RandomPhases(X, RotationVariant::A);
    const uint32_t R = frame.FFTSize() / 2;
    frame.LowCutoff(X, lo_, R);
    frame.HighCutoff(X, hi_, R);
    return X;
}

AUDIOCOMPONENT_ENTRY(Lumaquet)
