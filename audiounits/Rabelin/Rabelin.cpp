/*
 * Turns each input sample into the sum of a bank of feedback combs, one per note of the chosen
 * scale in each octave, and scales that sum by the gain. The scale table gives semitone steps,
 * from which Retune fills a table of comb frequencies where 0 marks a comb as off. Process
 * refreshes that table before its sample loop, since the loop reads it for every comb. Delay lines
 * and write positions persist from block to block, which is what lets the combs ring on.
 */
#include "Rabelin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "accelerate/VectorOps.h"
#include "phasevocoder/PhaseVocoder.h"

using phasevocoder::ParameterSpec;

const char* const Rabelin::kScaleNames[10] = {"None",        "Octaves",      "Fifths",       "Major triad",
                                              "Minor triad", "Major scale",  "Dorian scale", "Lydian scale",
                                              "Mixolydian scale", "Aeolian scale"};

const ParameterSpec Rabelin::kParameters[kNumberOfParameters] = {
    {"Fundamental frequency", kAudioUnitParameterUnit_Hertz, 20, 2000, 200, kAudioUnitParameterFlag_IsHighResolution,
     nullptr, 0, 0},
    {"Scale", kAudioUnitParameterUnit_Indexed, 0, 9, 5, 0, kScaleNames, 10, 0},
    {"Number of Octaves", kAudioUnitParameterUnit_Indexed, 1, 10, 3, 0, nullptr, 0, 0},
    {"Filter resonance", kAudioUnitParameterUnit_Percent, 0, 100, 95, 0, nullptr, 0, 0},
    // The output is the comb sum alone; the mix is kept for stored settings.
    {"Wet/dry mix", kAudioUnitParameterUnit_Percent, 0, 100, 100, kAudioUnitParameterFlag_HasNoEffect, nullptr, 0, 0},
    {"Gain", kAudioUnitParameterUnit_Decibels, -30, 30, 0, 0, nullptr, 0, 0},
};

namespace {

// The steps are semitones from one note to the next, so a shape of n notes uses n - 1 of them and
// the rest stay 0. The major triad {3, {4, 3}} gives the root, +4 and +7.
struct ScaleShape {
    int notes;
    int steps[7];
};

// Indexed by the scale parameter, so the order must match kScaleNames.
const ScaleShape kScales[10] = {
    {0, {}},
    {1, {}},
    {2, {7}},
    {3, {4, 3}},
    {3, {3, 4}},
    {7, {2, 2, 1, 2, 2, 2}},
    {7, {2, 1, 2, 2, 2, 1}},
    {7, {2, 2, 2, 1, 2, 2}},
    {7, {2, 2, 1, 2, 2, 1}},
    {7, {2, 1, 2, 2, 1, 2}},
};

}  // namespace

Rabelin::Rabelin(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

Rabelin::RabelinKernel::RabelinKernel(AUEffectBase* audioUnit) : VornKernel(audioUnit)
{
    const double rate = GetSampleRate();
    // A rate below 1 falls back to 44100, so a line never has zero length.
    lineLength_ = rate >= 1.0 ? UInt32(rate) : 44100u;
    float* lines = static_cast<float*>(std::calloc(std::size_t(kMaxCombs) * lineLength_, sizeof(float)));
    if (!lines) throw std::bad_alloc();
    lines_.reset(lines);
}

void Rabelin::RabelinKernel::ClearLines()
{
    std::memset(lines_.get(), 0, sizeof(float) * std::size_t(kMaxCombs) * lineLength_);
    std::memset(positions_, 0, sizeof positions_);
}

// Comb j = o * noteCount_ + k plays note k of octave o. Each octave starts afresh from the
// fundamental times a power of two, so rounding in the steps does not build up across octaves. The
// largest case, 10 octaves of 7 notes, fills the 70 entries exactly.
void Rabelin::RabelinKernel::Retune(float fundamental, int octaves, UInt32 rate)
{
    const double half = double(rate) / 2.0;
    for (int o = 0; o < octaves; ++o) {
        double f = double(fundamental) * std::pow(2.0, o);
        bool off = false;
        for (int k = 0; k < noteCount_; ++k) {
            const int j = o * noteCount_ + k;
            // Written as a negation so that a NaN frequency also turns the note off.
            if (off || !(f < half)) {
                off = true;  // notes at or above Nyquist stop the octave's rise
                frequencies_[j] = 0.0f;
                continue;
            }
            frequencies_[j] = float(f);
            if (k < noteCount_ - 1) f = double(frequencies_[j]) * std::pow(1.0594630944, steps_[k]);
        }
    }
}

void Rabelin::RabelinKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&)
{
    const float fundamental = Param(kFundamental);
    const float scale = Param(kScale);
    const int octaves = int(Param(kNumOctaves));
    const float resonance = Param(kResonance) * 0.01f;
    const float gain = phasevocoder::DecibelsToAmplitude(Param(kGain));
    const UInt32 rate = UInt32(GetSampleRate());

    bool retune = false;
    // The cached values start at -99, outside the parameter ranges, so the first block always
    // tunes.
    if (scale != lastScale_) {
        lastScale_ = scale;
        const int s = int(scale);
        if (s >= 0 && s <= 9) {
            noteCount_ = kScales[s].notes;
            for (int k = 0; k < 7; ++k) steps_[k] = kScales[s].steps[k];
        }
        retune = true;
    }
    if (retune || fundamental != lastFundamental_ || noteCount_ != lastNoteCount_) {
        lastFundamental_ = fundamental;
        lastNoteCount_ = noteCount_;
        Retune(fundamental, octaves, rate);
    }

    int combs = octaves * noteCount_;
    if (combs > kMaxCombs) combs = kMaxCombs;
    const float rateF = float(rate);
    float* lines = lines_.get();
    float check = 0.0f;
    for (UInt32 s = 0; s < frames; ++s) {
        const float x = source[s];
        float y = 0.0f;
        for (int j = 0; j < combs; ++j) {
            if (frequencies_[j] > 0.0f)
                y += phasevocoder::CombFilter(lines + std::size_t(j) * lineLength_, lineLength_, &positions_[j], x,
                                              frequencies_[j], resonance, rateF);
        }
        destination[s] = y * gain;
        // A NaN or infinity in one sample survives in this sum, so one test after the loop covers
        // the block.
        check += y;
    }
    // A non-finite input would otherwise circulate in the lines for ever.
    if (!std::isfinite(check)) {
        ClearLines();
        // The whole block goes silent, including samples computed before the bad one.
        vDSP_vclr(destination, 1, frames);
    }
}

AUDIOCOMPONENT_ENTRY(Rabelin)
