#pragma once
// Late reverberation of a room: a feedback delay network of N lines (2..64),
// each followed by a three-band decay filter and an optional air-absorption
// filter, mixed back through an orthogonal matrix (Shuffle). The decay is
// given as a decay time (RT60, s) and relative decay times of a low, medium
// and high band. Input channel i feeds line i, output i carries line i; there
// is no direct path.
//
// An input gain, recomputed with every change, keeps the reverberated energy
// of a unit input independent of the decay and the delays; with input-power
// compensation on (the default) the outputs are divided by it again.
//
// Setters recompute at once and may allocate (a delay beyond a line's size):
// not while Process runs. Process is real-time safe for any block length and
// any mix of lengths: the network runs in sub-blocks of at most 64 samples in
// buffers sized once.
#include "TarnoDspRamp.h"
#include "TarnoDspSignalProcessing.h"
#include "filters/VornDelay.h"
#include "filters/VornTapOut.h"
#include "room/VornCluster.h"
#include "room/VornDelgen.h"
#include "room/VornReverbMixingMatrix.h"
#include "room/VornRuzo.h"
#include "room/VornSource.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Vorn {

class Reverb : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultMinDelay = 52.91f;  // ms
    static constexpr float DefaultSumDelay = 800.0f;  // ms
    static constexpr float MaxLineDelay = 1500.0f;    // ms
    static constexpr unsigned int SubBlockSize = 64;  // samples; also the shortest line
    static constexpr unsigned int MinChannels = 2;
    static constexpr unsigned int MaxChannels = 64;
    // Deepest loss (dB) one pass applies in any band: a tail that loses more
    // in one pass is inaudible after it anyway, and the loop shelf stays well
    // conditioned (its poles move towards 1 as its band ratios grow).
    static constexpr float MinPassLossDb = -120.0f;

    // A new network, or null for fewer than 2 or more than 64 channels or a
    // rate that is not positive.
    static Reverb* Create(unsigned int numChannels, float samplerate);

    Reverb(unsigned int numChannels, float samplerate);
    ~Reverb() override;
    Reverb(Reverb const&) = delete;
    Reverb& operator=(Reverb const&) = delete;

    // activeInputs is not read: every line runs. Inputs and outputs may be
    // the same arrays. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // A block of n frames that fits in one sub-block reads its lines' outputs
    // from earlier blocks only: they can be read and filtered before the
    // block's inputs exist, on another thread. The next call must then be
    // Process of those n frames, which only mixes the inputs in. Real-time
    // safe; a longer block is not prepared.
    void PrepareBlock(unsigned long n);
    // Delay::ProcessLines(lines, outputs, inputs, count, n) on another
    // owner's lines, then PrepareBlock(n): the reads of both run side by
    // side where they can. The same results as the two calls.
    void PrepareBlockBeside(unsigned long n, Delay* const* lines, float* const* outputs, float* const* inputs,
                            unsigned int count);
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    // Clear keeps the lines' air-absorption states; this clears them too, for
    // an owner that must fall silent at once.
    void ClearAirAbsorption();

    // Delays in ms, each limited to [64 samples, MaxLineDelay]; lines jump.
    void SetDelay(unsigned int index, float ms);
    void SetDelays(float const* ms);
    // Before SetDelays(ms), off the audio thread: the rings of the lines it
    // would grow (null for the others; may allocate), which TakeRings then
    // puts in, so that SetDelays allocates and clears nothing.
    std::vector<std::unique_ptr<Delay>> SizedFor(float const* ms) const;
    void TakeRings(std::vector<std::unique_ptr<Delay>>& rings, float const* ms);
    void SetDelaysMinSum(float minimum, float sum, float distribution);
    void GetDelays(float* ms) const;
    unsigned int GetNumDelays() const { return numOutputs; }

    // Non-positive or non-finite values are ignored (the network keeps its decay).
    void SetDecayTime(float seconds);
    void SetRelativeDecayLow(float ratio);
    void SetRelativeDecayMedium(float ratio);
    void SetRelativeDecayHigh(float ratio);
    void SetCrossoverFrequencyLow(float hz);
    void SetCrossoverFrequencyHigh(float hz);
    void SetInfinite(bool on);
    // Decay time, relative decays and crossovers; the gain is not read.
    void SetParameters(ReverbDspParameters const& p);
    // The six decay defaults back, effective at the next update.
    void ResetToDefaults();
    void UseAirAbsorption(bool on) { airAbsorption = on; }
    void CompensateInputPower(bool on) { compensateInputPower = on; }
    void SetAirAbsorptionRolloffFrequency(float hz);

    void update();

    float GetDecayTime() const { return decayTime; }
    float GetInputGainTarget() const { return inputGain.GetTargetValue(); }
    float GetMinimumDelay() const { return minimumDelay; }
    // Attenuation (dB, mid band) of one pass through line i.
    float GetPassAttenuation(unsigned int i) const;

private:
    bool setLineDelay(unsigned int index, float ms);
    // The frames of Process's sub-block at offset in a block of n.
    unsigned long subBlock(unsigned long offset, unsigned long n) const;
    // The lines' outputs of the next s frames, filtered.
    void readLines(unsigned long s);
    // The shelves of readLines, on the lines' outputs already read.
    void filterLines(unsigned long s);
    float lowestDelay() const { return SubBlockSize * 1000.0f / samplerate; }
    // A line's delay as setLineDelay takes it (ms not a number).
    float lineDelay(float ms) const { return std::min(std::max(ms, lowestDelay()), MaxLineDelay); }
    // Before a sub-block of s frames goes into the lines: counts the frames
    // the network has been quiet for and, once nothing it holds can be heard,
    // writes it zeros.
    // feedback: where the sub-block's feedback lies (its buffers or the lines' cells).
    void releaseWhenQuiet(float* const* feedback, unsigned long s);

    float decayTime;
    float relativeDecayLow;
    float relativeDecayMedium;
    float relativeDecayHigh;
    float crossoverLow;
    float crossoverHigh;
    bool infinite;
    bool airAbsorption;
    std::vector<std::unique_ptr<Delay>> lines;
    std::vector<std::unique_ptr<TapOut>> taps;
    std::vector<UnitaryHLShelf> decayFilters;
    std::vector<AirAbsorption> airFilters;
    Delgen generator;
    std::vector<float> lineOutputStorage;
    std::vector<float> feedbackStorage;
    std::vector<float*> lineOutputs;
    std::vector<float*> feedback;
    std::vector<float*> feedbackCells;  // Process: the lines' cells for a sub-block
    std::vector<UnitaryHLShelf*> decayFilterPointers;
    std::vector<HLShelf*> decayShelfPointers;  // the same, as shelves
    std::vector<HLShelf*> airShelfPointers;
    std::vector<TapOut*> tapPointers;
    Shuffle shuffle;
    tarnodsp::Ramp inputGain;
    float minimumDelay;
    bool compensateInputPower;
    // Frames of the next block already read by PrepareBlock (0: none).
    unsigned long preparedFrames = 0;
    // Frames since the lines' outputs and inputs were last above ReleaseLevel.
    unsigned long quietFrames = 0;
};

}  // namespace Vorn
