/*
 * Runs a bank of independent filters, each cycling through a silence, a random start and a gliding
 * active phase, and multiplies every spectral frame by the mask they paint. ReadParameters copies
 * the parameters into values_, and EffectStep works from that copy, moving each filter's counter
 * by one step per hop. The counters, frequencies and glide factors carry over between hops, while
 * the mask is rebuilt each time. OnReallocate has to size the vectors and set the hop length
 * first, because durations in seconds become hop counts through it.
 */
#include "Nuvastor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kHertz = kAudioUnitParameterUnit_Hertz;
constexpr AudioUnitParameterUnit kCents = kAudioUnitParameterUnit_Cents;
constexpr AudioUnitParameterUnit kSeconds = kAudioUnitParameterUnit_Seconds;
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterOptions kFrequencyFlags =
    kAudioUnitParameterFlag_IsHighResolution | kAudioUnitParameterFlag_DisplayLogarithmic;

const char kNumFiltersName[] = "Number of filters";
const char kFilterWidthName[] = "Filter width";
const char kStartFrequencyName[] = "Start frequency";
const char kStartFrequencyVarName[] = "Start frequency variation";
const char kGlidePerSecondName[] = "Pitch glide per second";
const char kGlidePerSecondVarName[] = "Pitch glide var";
const char kDurationName[] = "Filter duration";
const char kDurationVarName[] = "Filter duration var";
const char kSilenceDurationName[] = "Silence duration";
const char kSilenceDurationVarName[] = "Silence duration var";
const char kWetDryMixName[] = "Wet dry mix";
const char kLoBinCutoffName[] = "Lo bin cutoff";
const char kHiBinCutoffName[] = "Hi bin cutoff";
const char kRandomizePhasesName[] = "Randomize phases";
const char kFFTSizeName[] = "FFT Size";
const char kGainName[] = "Gain";

// Nearest integer, halves away from zero, in single precision.
int32_t Round(float x)
{
    // Written as a negated test so that NaN ends here too. Both limits fit an int32_t and stay in
    // range when negated, as EffectStep does for silences.
    if (!(x > -2e9f)) return -2000000000;
    if (!(x < 2e9f)) return 2000000000;
    return int32_t(std::lround(x));
}
}  // namespace

// Rows keep the order of the parameter enum. The first three numbers of a row are minimum, maximum
// and default.
const ParameterSpec Nuvastor::kParameters[kNumberOfParameters] = {
    {kNumFiltersName, kIndexed, 1, 100, 10, 0, nullptr, 0, 0},
    {kFilterWidthName, kIndexed, 1, 50, 5, 0, nullptr, 0, 0},
    {kStartFrequencyName, kHertz, 20, 22050, 1200, kFrequencyFlags, nullptr, 0, 0},
    {kStartFrequencyVarName, kHertz, 1, 11025, 1200, kFrequencyFlags, nullptr, 0, 0},
    {kGlidePerSecondName, kCents, -1200, 1200, 0, 0, nullptr, 0, 0},
    {kGlidePerSecondVarName, kCents, 0, 1200, 100, 0, nullptr, 0, 0},
    {kDurationName, kSeconds, 0, 20, 5, 0, nullptr, 0, 0},
    {kDurationVarName, kSeconds, 0, 10, 2, 0, nullptr, 0, 0},
    {kSilenceDurationName, kSeconds, 0, 20, 2, 0, nullptr, 0, 0},
    {kSilenceDurationVarName, kSeconds, 0, 10, 1, 0, nullptr, 0, 0},
    {kWetDryMixName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kLoBinCutoffName, kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {kHiBinCutoffName, kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {kRandomizePhasesName, kAudioUnitParameterUnit_Boolean, 0, 1, 0, 0, nullptr, 0, 0},
    {kFFTSizeName, kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Nuvastor::Nuvastor(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

void Nuvastor::AdjustParameterRange(AudioUnitParameterID id, AudioUnitParameterValue&, AudioUnitParameterValue& max)
{
    // The table's limits fit a rate of 44.1 kHz; at 48 kHz these become 24000 and 12000.
    if (id == kStartFrequency) max = float(GetSampleRate() / 2.0);
    if (id == kStartFrequencyVar) max = float(GetSampleRate() / 4.0);
}

Nuvastor::NuvastorKernel::NuvastorKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{2, 3, OutputStart::WhenEnough}, kFFTSize, kGain)
{
}

void Nuvastor::NuvastorKernel::OnReset() { std::srand(unsigned(std::time(nullptr))); }

bool Nuvastor::NuvastorKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins();
    // The per-filter vectors get K entries as well, which is enough because EffectStep caps the
    // filter count at K.
    mask_.assign(K, 1.0f);
    frequency_.assign(K, 0.0f);
    glide_.assign(K, 1.0f);
    // State 0 makes each filter draw a silence on its first hop, so no band sounds straight after
    // a reallocation.
    state_.assign(K, 0);
    // Seconds per hop, a hop being half the FFT length: 2048 samples at 44.1 kHz give 0.0232 s.
    hopDuration_ = (float(Frame().FFTSize()) / float(GetSampleRate())) / 2.0f;
    return true;
}

void Nuvastor::NuvastorKernel::ReadParameters()
{
    for (UInt32 id = 0; id < kNumberOfParameters; ++id) values_[id] = Param(id);
    nyquist_ = float(GetSampleRate()) * 0.5f;
}

const DSPSplitComplex& Nuvastor::NuvastorKernel::EffectStep(DSPSplitComplex& X, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    // The tenth power leaves the surroundings almost untouched until the mix is nearly full: 50
    // gives 0.999, 90 gives 0.65 and 100 gives 0.
    const float base = float(1.0 - std::pow(double(values_[kWetDryMix]) / 100.0, 10.0));
    std::fill(mask_.begin(), mask_.end(), base);
    // Filters past the count are frozen, not reset: they resume where they stopped when the count
    // goes up again.
    const uint32_t F = std::min(uint32_t(values_[kNumFilters]), K);
    const int W = int(values_[kFilterWidth]);
    const float hd = hopDuration_;
    for (uint32_t i = 0; i < F; ++i) {
        int32_t& s = state_[i];
        // A silence of n hops climbs from -n to -1 here, and the hop that finds -1 draws the next
        // band.
        if (s < -1) {
            ++s;
        } else if (s == -1) {
            // A draw clamped to 0 maps to bin 0 and one clamped to Nyquist maps to bin K; the
            // range check further down paints neither.
            frequency_[i] = std::clamp(values_[kStartFrequency] + RandomBipolar() * values_[kStartFrequencyVar], 0.0f,
                                       nyquist_);
            const float cents = values_[kGlidePerSecond] + RandomBipolar() * values_[kGlidePerSecondVar];
            // Each 100 cents multiply by the twelfth root of 2, so 1200 cents double the frequency
            // in a second, or raise it by 1.0162 in a hop of 0.0232 s.
            const float perSecond = float(std::pow(1.0594630943592953, double(cents) / 100.0));
            glide_[i] = float(std::pow(double(perSecond), double(hd)));
            const float hops = float(Round((values_[kDuration] + RandomBipolar() * values_[kDurationVar]) / hd));
            // A variation larger than the duration can bring the count to zero or below, which
            // would skip the active phase, hence the minimum of 1.
            s = Round(std::max(1.0f, hops));
        } else if (s > 0) {
            --s;
            const int32_t c = Round(float(K) * frequency_[i] / nyquist_);
            if (c > 0 && c < int32_t(K)) {
                // Width 5 around bin 56 covers bins 54 to 58. At the bottom the band shifts
                // instead of shrinking (centre 1 gives bins 0 to 4); at the top it is cut at K.
                const int j0 = std::max(0, int(std::ceil(double(c) - 0.5 * W)));
                const int j1 = std::min(int(K), j0 + W);
                for (int j = j0; j < j1; ++j) mask_[j] = 1.0f;
            }
            // The glide follows the painting, so the stored frequency is the one for the next
            // active hop. It moves on even while the band lies outside the spectrum.
            frequency_[i] *= glide_[i];
        } else {
            const float hops = float(Round((values_[kSilenceDuration] + RandomBipolar() * values_[kSilenceDurationVar]) / hd));
            // A count of 0 would leave the filter drawing silences hop after hop, and a negative
            // one would turn into an active phase.
            s = -Round(std::max(1.0f, hops));
        }
    }
    vDSP_vmul(X.realp, 1, mask_.data(), 1, X.realp, 1, K);
    vDSP_vmul(X.imagp, 1, mask_.data(), 1, X.imagp, 1, K);
    if ((int(values_[kRandomizePhases]) & 0xFF) != 0) frame.RandomPhases(X, RotationVariant::A);
    frame.LowCutoff(X, values_[kLoBinCutoff], frame.FFTSize() / 2);
    frame.HighCutoff(X, values_[kHiBinCutoff], frame.FFTSize() / 2);
    return X;
}

AUDIOCOMPONENT_ENTRY(Nuvastor)
