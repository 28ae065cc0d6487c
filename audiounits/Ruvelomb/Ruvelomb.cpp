#include "Ruvelomb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "phasevocoder/PhaseVocoder.h"
#include "phasevocoder/RandomTools.h"

using phasevocoder::ParameterSpec;

namespace {
using namespace phasevocoder;
const char* const kScaleNames[10] = {"None",        "Octaves",     "Fifths",       "Major triad",      "Minor triad",
                                     "Major scale", "Dorian scale", "Lydian scale", "Mixolydian scale", "Aeolian scale"};
constexpr AudioUnitParameterUnit kPercent = kAudioUnitParameterUnit_Percent;
constexpr AudioUnitParameterUnit kSeconds = kAudioUnitParameterUnit_Seconds;
constexpr AudioUnitParameterUnit kBoolean = kAudioUnitParameterUnit_Boolean;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kHertz = kAudioUnitParameterUnit_Hertz;
constexpr AudioUnitParameterUnit kDecibels = kAudioUnitParameterUnit_Decibels;
}  // namespace

const ParameterSpec Ruvelomb::kParameters[kNumberOfParameters] = {
    {"Interpolation length", kSeconds, 0.1f, 30, 4, 0, nullptr, 0, 0},
    {"Interp length variance", kSeconds, 0, 10, 2, 0, nullptr, 0, 0},
    {"Use peak amplitudes", kBoolean, 0, 1, 0, 0, nullptr, 0, 0},
    {"Brightness", kPercent, -100, 100, 0, 0, nullptr, 0, 0},
    {"Comb filterbank level", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Comb filter fundamental", kHertz, 0, 2000, 200, kAudioUnitParameterFlag_IsHighResolution, nullptr, 0, 0},
    {"Scale type", kIndexed, 0, 9, 6, 0, kScaleNames, 10, 0},
    {"Number of octaves", kIndexed, 1, 10, 2, 0, nullptr, 0, 0},
    {"Filter resonance", kPercent, 1, 99, 99, 0, nullptr, 0, 0},
    {"Flanger amount", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Flanger depth", kAudioUnitParameterUnit_Milliseconds, 0.1f, 15, 2, 0, nullptr, 0, 0},
    {"Flanger rate", kHertz, 0.01f, 5, 0.1f, 0, nullptr, 0, 0},
    {"Gate level", kDecibels, -60, 0, -60, 0, nullptr, 0, 0},
    {"Lo bin cutoff", kPercent, 0, 100, 0, 0, nullptr, 0, 0},
    {"Hi bin cutoff", kPercent, 0, 100, 100, 0, nullptr, 0, 0},
    {"Randomize phases", kBoolean, 0, 1, 1, 0, nullptr, 0, 0},
    {"FFT Size", kIndexed, 0, 7, 2, 0, kFFTSizeValueStrings, kFFTSizeCount, 0},
    {"Gain", kDecibels, -40, 40, 0, 0, nullptr, 0, 0},
};

Ruvelomb::Ruvelomb(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, true) {}

Ruvelomb::RuvelombKernel::RuvelombKernel(AUEffectBase* audioUnit)
    : SpectralKernel(audioUnit, SpectralFrameSettings{}, kFFTSize, kGain)
{
    const double rate = GetSampleRate();
    for (float*& line : lines_) InitCombFilter(&line, float(rate));
    lineLength_ = uint32_t(float(rate));
    for (float* line : lines_)
        if (!line) lineLength_ = 0;
    InitChorus(float(rate), &chorusLength_, &chorusStart_, &chorusEnd_, &chorusWrite_, 5.0f);
}

Ruvelomb::RuvelombKernel::~RuvelombKernel()
{
    for (float* line : lines_) std::free(line);
    delete[] chorusStart_;
}

void Ruvelomb::RuvelombKernel::OnReset()
{
    // An empty line of the same size: clearing it needs no allocation on the host's thread.
    if (chorusStart_) {
        std::memset(chorusStart_, 0, sizeof(float) * chorusLength_);
        chorusWrite_ = chorusStart_ + chorusLength_ - 1;
    }
}

void Ruvelomb::RuvelombKernel::OnNonFiniteRecovery()
{
    // A glide that took a non-finite value would carry it for good: every bin starts a new
    // glide from silence at the next hop.
    for (auto* v : {&cr_, &ci_, &ir_, &ii_, &peak_, &vr_, &vi_}) std::fill(v->begin(), v->end(), 0.0f);
    std::fill(count_.begin(), count_.end(), 0);
}

int Ruvelomb::RuvelombKernel::DrawLength() const
{
    const float hops = (RandomBipolar() * variance_ + length_) * hopsPerSecond_;
    const int m = hops < 1.0f ? 1 : (hops > 1e9f ? 1000000000 : int(hops));
    return m < 1 ? 1 : m;
}

bool Ruvelomb::RuvelombKernel::OnReallocate()
{
    const uint32_t K = Frame().Bins();
    for (auto* v : {&cr_, &ci_, &ir_, &ii_, &peak_, &vr_, &vi_, &magnitude_}) v->assign(K, 0.0f);
    count_.assign(K, 0);
    length_ = Param(kInterpolationLength);
    variance_ = Param(kInterpLengthVariance);
    hopsPerSecond_ = float(GetSampleRate()) / float(Frame().FFTSize());
    for (int& n : count_) n = DrawLength();
    return true;
}

void Ruvelomb::RuvelombKernel::UpdateScale(int type, float fundamental, int octaves)
{
    if (float(type) != scaleCache_) {
        static const int kSteps[10][7] = {{0},          {1},          {2, 7},       {3, 4, 3},    {3, 3, 4},
                                          {7, 2, 2, 1, 2, 2, 2}, {7, 2, 1, 2, 2, 2, 1}, {7, 2, 2, 2, 1, 2, 2},
                                          {7, 2, 2, 1, 2, 2, 1}, {7, 2, 1, 2, 2, 1, 2}};
        if (type >= 0 && type <= 9) {
            notes_ = kSteps[type][0];
            for (int i = 0; i < 6; ++i) steps_[i] = kSteps[type][i + 1];
        }
    }
    if (float(type) == scaleCache_ && fundamental == fundamentalCache_ && float(octaves) == octavesCache_) return;
    scaleCache_ = float(type);
    fundamentalCache_ = fundamental;
    octavesCache_ = float(octaves);
    octaves_ = octaves;
    const float nyquist = float(GetSampleRate()) * 0.5f;
    std::memset(frequencies_, 0, sizeof frequencies_);
    for (int j = 0; j < octaves && j * notes_ < kCombFilters; ++j) {
        float f = fundamental * float(1 << j);
        for (int i = 0; i < notes_ && j * notes_ + i < kCombFilters; ++i) {
            frequencies_[j * notes_ + i] = f < nyquist ? f : 0.0f;
            if (i < 6) f = float(f * std::pow(1.0594630944, steps_[i]));  // the last note's step leads to the next octave
        }
    }
}

void Ruvelomb::RuvelombKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                                       bool& ioSilence)
{
    const float c = Param(kCombLevel) / 100.0f;
    UpdateScale(int(Param(kScaleType)), Param(kCombFundamental), int(Param(kNumberOfOctaves)));
    const float* input = source;
    // At a level of 0 the combs still take the input, unheard, so that turning them up
    // plays what a running bank rings with, not what was left in it when it was turned
    // down, however long ago.
    if (lineLength_ > 0) {
        const float r = Param(kFilterResonance) / 100.0f;
        const float rate = float(GetSampleRate());
        const float nyquist = rate * 0.5f;
        const int filters = octaves_ * notes_ < kCombFilters ? octaves_ * notes_ : kCombFilters;
        const float scale = 500.0f * r > 0.0f ? c / (500.0f * r) : 0.0f;
        // A comb that comes back into use (more octaves or notes again) starts empty: its line
        // stood still while unused and still holds the ringing of then. Only the stretch its
        // delay cycles through needs clearing.
        for (int i = 0; i < kCombFilters; ++i) {
            const float f = frequencies_[i];
            const bool running = i < filters && f > 0.0f && f < nyquist;
            if (running && !running_[i]) {
                const float d = rate / f;
                const uint32_t delay = d >= float(lineLength_) ? lineLength_ : (d < 1.0f ? 1u : uint32_t(d));
                std::memset(lines_[i], 0, sizeof(float) * delay);
                positions_[i] = 0;
            }
            running_[i] = running;
        }
        float check = 0.0f;
        for (UInt32 n = 0; n < frames; ++n) {
            const float x = source[n];
            float sum = 0.0f;
            for (int i = 0; i < filters; ++i) {
                const float f = frequencies_[i];
                if (f > 0.0f && f < nyquist) sum += CombFilter(lines_[i], lineLength_, &positions_[i], x, f, r, rate);
            }
            if (c > 0.0f) destination[n] = x * (1.0f - c) + sum * scale;
            check += sum;
        }
        // A non-finite input would circulate in the lines for ever (the frame silences
        // what reaches it this time).
        if (!std::isfinite(check))
            for (int i = 0; i < filters; ++i) {
                std::memset(lines_[i], 0, sizeof(float) * lineLength_);
                positions_[i] = 0;
            }
        if (c > 0.0f) input = destination;
    }
    SpectralKernel::Process(input, destination, frames, channels, ioSilence);

    const float a = Param(kFlangerAmount) / 100.0f;
    if (a > 0.0f && chorusStart_) {
        const float u = Param(kFlangerDepth) * 0.001f;
        const float rateHz = Param(kFlangerRate);
        const double rate = double(uint32_t(GetSampleRate()));
        for (UInt32 i = 0; i < frames; ++i) {
            const float phase = float(std::sin(double(i + sampleCounter_) * 6.2831853072 * rateHz / rate));
            const float delay = u * 0.9f * phase + u;
            destination[i] = ProcessChorus(chorusLength_, chorusStart_, chorusEnd_, &chorusWrite_, float(GetSampleRate()),
                                           destination[i], a, delay, 1.0f - a, a);
        }
    } else if (chorusStart_) {
        // Off, the line goes on taking the output (as at an amount of 0, which feeds nothing
        // back), so switching on plays the recent signal, not what it held when switched off.
        const float rate = float(GetSampleRate());
        for (UInt32 i = 0; i < frames; ++i)
            ProcessChorus(chorusLength_, chorusStart_, chorusEnd_, &chorusWrite_, rate, destination[i], 0.0f, 0.0f, 1.0f,
                          0.0f);
    }
    sampleCounter_ += frames;
}

void Ruvelomb::RuvelombKernel::ReadParameters()
{
    length_ = Param(kInterpolationLength);
    variance_ = Param(kInterpLengthVariance);
    usePeaks_ = int(Param(kUsePeakAmplitudes)) != 0;
    brightness_ = Param(kBrightness);
    gateLevel_ = Param(kGateLevel);
    lo_ = Param(kLoBinCutoff);
    hi_ = Param(kHiBinCutoff);
    randomPhases_ = int(Param(kRandomizePhases)) != 0;
    if (gateLevel_ != gateCache_) {
        gateCache_ = gateLevel_;
        // A level of the signal in amplitude dB: bins under a sine of that level are gated.
        gateThreshold_ = Frame().SineBinMagnitude(gateLevel_);
    }
}

const DSPSplitComplex& Ruvelomb::RuvelombKernel::EffectStep(DSPSplitComplex& A, DSPSplitComplex&)
{
    SpectralFrame& frame = Frame();
    const uint32_t K = frame.Bins();
    if (gateLevel_ > -60.0f) {
        vDSP_zvabs(&A, 1, magnitude_.data(), 1, K);
        for (uint32_t k = 0; k < K; ++k)
            if (magnitude_[k] < gateThreshold_) A.realp[k] = A.imagp[k] = 0.0f;
    }
    for (uint32_t k = 0; k < K; ++k) {
        const float ar = A.realp[k], ai = A.imagp[k];
        if (count_[k] > 0) {
            if (usePeaks_) {
                const float mag = std::sqrt(ar * ar + ai * ai);
                if (mag > peak_[k]) {
                    peak_[k] = mag;
                    vr_[k] = ar;
                    vi_[k] = ai;
                }
            }
            A.realp[k] = cr_[k];
            A.imagp[k] = ci_[k];
            cr_[k] += ir_[k];
            ci_[k] += ii_[k];
            --count_[k];
        } else {
            const float tr = usePeaks_ ? vr_[k] : ar, ti = usePeaks_ ? vi_[k] : ai;
            const int m = DrawLength();
            count_[k] = m;
            ir_[k] = (tr - cr_[k]) / float(m);
            ii_[k] = (ti - ci_[k]) / float(m);
            peak_[k] = 0.0f;
            A.realp[k] = cr_[k];
            A.imagp[k] = ci_[k];
        }
    }
    if (randomPhases_) frame.RandomPhases(A, RotationVariant::A);
    // The lower cutoff is a percentage of N/4 bins; the upper one of the whole band, so
    // that it moves smoothly up to the Nyquist frequency and 100 percent clears nothing.
    frame.LowCutoff(A, lo_, frame.FFTSize() / 4);
    frame.HighCutoff(A, hi_, frame.FFTSize() / 2);
    frame.Brightness(A, brightness_, 1e5);
    return A;
}

AUDIOCOMPONENT_ENTRY(Ruvelomb)
