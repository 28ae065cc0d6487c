/*
 * Gates spectral bins on and off, each by its own countdown in hops. ReadParameters copies the
 * settings into members, and EffectStep then walks the bins once per hop with two running
 * durations, one for on and one for off, that are stepped by Bounce or Wrap from bin to bin. The
 * base durations that start this walk persist between hops and drift by the time multipliers.
 * OnReallocate must have laid out the per-bin arrays before a hop runs.
 */
#include "Ablinor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

using phasevocoder::ParameterSpec;

namespace {
constexpr const char* kOnDurationName = "On duration";
constexpr const char* kOffDurationName = "Off duration";
constexpr const char* kOnMultiplierFreqName = "On multiplier freq";
constexpr const char* kOffMultiplierFreqName = "Off multiplier freq";
constexpr const char* kOnMultiplierTimeName = "On multiplier time";
constexpr const char* kOffMultiplierTimeName = "Off multiplier time";
constexpr const char* kMinOnName = "Min on duration";
constexpr const char* kMaxOnName = "Max on duration";
constexpr const char* kMinOffName = "Min off duration";
constexpr const char* kMaxOffName = "Max off duration";
constexpr const char* kModuloName = "Modulo type";
constexpr const char* kBrightnessName = "Brightness";
constexpr const char* kGainName = "Gain";

constexpr auto kSeconds = kAudioUnitParameterUnit_Seconds;
constexpr auto kGeneric = kAudioUnitParameterUnit_Generic;

// Hops for a duration: the nearest integer, halves away from zero, never negative.
int HopsFor(float seconds, float hopSeconds)
{
    const float hops = std::round(seconds / hopSeconds);
    // The negated test also sends NaN to 0, and the cap keeps the cast to int within range, where
    // it is defined.
    if (!(hops > 0.0f)) return 0;
    return hops < 1e9f ? int(hops) : 1000000000;
}
}  // namespace

// Row n describes the parameter whose enum value is n, so a new row must go in at the same place
// as its enumerator.
const ParameterSpec Ablinor::kParameters[kNumberOfParameters] = {
    {kOnDurationName, kSeconds, 0, 5, 0.2f, 0, nullptr, 0, 0},
    {kOffDurationName, kSeconds, 0, 5, 0.2f, 0, nullptr, 0, 0},
    {kOnMultiplierFreqName, kGeneric, 0.1f, 5, 1.1f, 0, nullptr, 0, 0},
    {kOffMultiplierFreqName, kGeneric, 0.1f, 5, 1.2f, 0, nullptr, 0, 0},
    {kOnMultiplierTimeName, kGeneric, 0.1f, 5, 1, 0, nullptr, 0, 0},
    {kOffMultiplierTimeName, kGeneric, 0.1f, 5, 1, 0, nullptr, 0, 0},
    {kMinOnName, kSeconds, 0, 5, 0.2f, 0, nullptr, 0, 0},
    {kMaxOnName, kSeconds, 0, 5, 0.6f, 0, nullptr, 0, 0},
    {kMinOffName, kSeconds, 0, 5, 0.2f, 0, nullptr, 0, 0},
    {kMaxOffName, kSeconds, 0, 5, 0.4f, 0, nullptr, 0, 0},
    {kModuloName, kAudioUnitParameterUnit_Indexed, 1, 2, 1, 0, nullptr, 0, 0},
    {kBrightnessName, kAudioUnitParameterUnit_Percent, -100, 100, 0, 0, nullptr, 0, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Ablinor::Ablinor(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

namespace {
phasevocoder::SpectralFrameSettings AblinorFrame()
{
    phasevocoder::SpectralFrameSettings s;
    s.outputStart = phasevocoder::OutputStart::WhenEnough;
    return s;
}
}  // namespace

Ablinor::AblinorKernel::AblinorKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, AblinorFrame(), phasevocoder::kNoParameter, kGain, kFrameSize)
{
}

bool Ablinor::AblinorKernel::OnReallocate()
{
    const std::size_t K = Frame().Bins();
    // The four arrays share one block, so the pointers must be set again after each assign, which
    // may move it. Zero means on with no time left, which makes the first hop turn the bins off,
    // and it means "multiply" for the directions across frequency.
    memory_.assign(4 * K, int());
    countdown_ = memory_.data();
    phase_ = countdown_ + K;
    onDirection_ = phase_ + K;
    offDirection_ = onDirection_ + K;
    onTimeDirection_ = offTimeDirection_ = 1;
    durationsValid_ = false;  // the base durations restart from their parameters
    return true;
}

void Ablinor::AblinorKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

void Ablinor::AblinorKernel::ReadParameters()
{
    onDuration_ = Param(kOnDuration);
    offDuration_ = Param(kOffDuration);
    cOn_ = Param(kOnMultiplierFreq);
    cOff_ = Param(kOffMultiplierFreq);
    tOn_ = Param(kOnMultiplierTime);
    tOff_ = Param(kOffMultiplierTime);
    on_ = {Param(kMinOn), Param(kMaxOn)};
    off_ = {Param(kMinOff), Param(kMaxOff)};
    // Modulo type 1 bounces; 2 wraps.
    bounce_ = int(Param(kModulo)) == 1;
    brightness_ = Param(kBrightness);
    // Durations become hops with the sample rate in whole hertz.
    double rate = std::trunc(GetSampleRate());
    if (!(rate >= 1.0)) rate = 44100.0;
    hopSeconds_ = float(double(Frame().Hop()) / rate);

    // The base is reloaded only when its parameter has changed. Reloading it on each call would
    // wipe out the drift that EffectStep has built up in it.
    if (!durationsValid_ || onDuration_ != lastOn_) baseOn_ = onDuration_;
    if (!durationsValid_ || offDuration_ != lastOff_) baseOff_ = offDuration_;
    lastOn_ = onDuration_;
    lastOff_ = offDuration_;
    durationsValid_ = true;
}

// Steps the value by the factor and keeps the result if it lies within the bounds. Otherwise it
// flips the flag and undoes the step, so the old value comes back and the next use of this flag
// goes the other way. With 0.3456, factor 1.2 and a maximum of 0.4, the step gives 0.4147, so
// 0.3456 is returned. A value that starts outside the bounds is not clamped.
float Ablinor::AblinorKernel::Bounce(float value, float factor, Bounds b, int& flag, bool flagDivides)
{
    const float next = (flag != 0) == flagDivides ? value / factor : value * factor;
    if (next <= b.hi && next >= b.lo) return next;
    flag = !flag;
    return (flag != 0) == flagDivides ? next / factor : next * factor;
}

float Ablinor::AblinorKernel::Wrap(float value, float factor, Bounds b)
{
    const float next = value * factor;
    if (next > b.hi) return b.lo;
    if (next < b.lo) return b.hi;
    return next;
}

const DSPSplitComplex& Ablinor::AblinorKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    const uint32_t K = Frame().Bins();
    float u = baseOn_, v = baseOff_;
    for (uint32_t i = 0; i < K; ++i) {
        // The hop that toggles a bin does not count down, so a phase lasts one hop more than its
        // countdown: 17 gives 18 hops.
        if (countdown_[i] > 0) {
            --countdown_[i];
        } else {
            phase_[i] = !phase_[i];
            if (phase_[i] == 0) {
                countdown_[i] = HopsFor(u, hopSeconds_);
                // Bin 0 restarts the drift from the parameter when it toggles. The series of this
                // hop already runs in u and v, so the change shows from the next hop.
                if (i == 0) baseOn_ = onDuration_;
            } else {
                countdown_[i] = HopsFor(v, hopSeconds_);
                if (i == 0) baseOff_ = offDuration_;
            }
        }
        if (phase_[i] != 0) A.realp[i] = A.imagp[i] = 0.0f;
        // Both durations advance at every bin, toggled or not, so a bin's place in the series does
        // not depend on its neighbours' state.
        if (bounce_) {
            u = Bounce(u, cOn_, on_, onDirection_[i], true);
            v = Bounce(v, cOff_, off_, offDirection_[i], true);
        } else {
            u = Wrap(u, cOn_, on_);
            v = Wrap(v, cOff_, off_);
        }
    }
    if (bounce_) {
        // In time the flag set means "multiply".
        baseOn_ = Bounce(baseOn_, tOn_, on_, onTimeDirection_, false);
        baseOff_ = Bounce(baseOff_, tOff_, off_, offTimeDirection_, false);
    } else {
        baseOn_ = Wrap(baseOn_, tOn_, on_);
        baseOff_ = Wrap(baseOff_, tOff_, off_);
    }
    Frame().Brightness(A, brightness_, 1e5);
    return A;
}

AUDIOCOMPONENT_ENTRY(Ablinor)
