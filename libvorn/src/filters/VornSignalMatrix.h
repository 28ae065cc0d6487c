#pragma once
// Mixes nIn inputs into nOut outputs through an nIn x nOut matrix of linear
// gains; every gain moves linearly to a new value, so new decoding or panning
// gains never click.
//
// Gains follow a fixed clock of ramp periods (30 ms by default): within a
// period each gain moves from its start to its target; at each period end the
// targets become the starts and the most recently set gains the targets. A
// gain set at any moment starts to move at the next period boundary and
// arrives one period later.
//
// Setters only write the pending gains (message thread, between blocks);
// Process and ProcessAdding are real-time safe.
#include "TarnoDspSignalProcessing.h"
#include "math/TarnoDspMatrix.h"

#include <vector>

namespace Vorn {

class SignalMatrix : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultRampTime = 30.0f;  // ms

    // All gains 0. May allocate.
    SignalMatrix(unsigned int numInputs, unsigned int numOutputs);
    ~SignalMatrix() override = default;

    // Writes the mix of every input (the activity flags are not consulted).
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Adds the mix of the active inputs to the outputs.
    virtual void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                               short const* activeInputs = tarnodsp::allActiveInputs);

    void SetGain(unsigned int input, unsigned int output, float gain);
    void SetGains(float gain);
    // nIn x nOut values, input by input.
    void SetGains(float* gains);
    // Element (row i, column o) is the gain from input i to output o.
    void SetGains(tarnodsp::Matrix<float> const& gains);
    void SetRowGains(unsigned int input, float* gains);
    void SetColumnGains(unsigned int output, float* gains);
    // The targets of the current period (not the pending gains).
    void GetGains(tarnodsp::Matrix<float>& gains) const;

    // Ramp periods of at least one sample. A period shorter than the position
    // already reached ends at the start of the next processing call.
    void SetRampTime(float ms);
    int GetRampLength() const { return rampLength; }
    int GetRampPosition() const { return rampPosition; }

    // No gain moves now or at the next period's end (the gains set hold).
    bool HoldsGains() const;
    // Both hold the same gains, to the bit.
    bool HoldsSameGainsAs(SignalMatrix const& other) const;
    // For a matrix that holds its gains: adds the mix of every input without
    // moving the clock, and moves the clock as a mix of n frames would.
    // Together they let one matrix mix the sum of the inputs of several.
    void AddHeld(float** outputs, float** inputs, unsigned long numFrames);
    void AdvanceHeld(unsigned long numFrames);

    // Takes the gains in use and the ramp clock of a matrix of the same size,
    // keeping its own pending gains: a replacement moves on from where the
    // one it replaces is. Real-time safe; false (nothing taken) for another size.
    bool ContinueFrom(SignalMatrix const& playing);

    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    // Neither the gains nor the ramp clock are reset.
    void Clear() override {}

private:
    void mix(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs, bool clearing);
    void advancePeriodIfComplete();
    // The mix of a piece in which no gain moves, output by output; false when
    // the piece needs the general path.
    bool mixSteady(float** outputs, float** inputs, unsigned long offset, unsigned long count,
                   short const* activeInputs, unsigned int writer);

    std::vector<float> startGains;
    std::vector<float> targetGains;
    std::vector<float> pendingGains;
    int rampPosition;
    int rampLength;
    // No gain moves in the current period (start gains equal the targets).
    bool steadyGains = true;
    // The pending gains are the targets to the bit: a period end copied
    // them and no setter has run since (held matrices skip comparing them).
    bool pendingAreTargets = true;
    // Taken anew (from a count over every matrix) wherever the targets may
    // change: a comparison with another matrix is kept while both stamps
    // stay what they were.
    unsigned long long targetStamp;
    mutable unsigned long long comparedStamp = 0;
    mutable unsigned long long comparedOtherStamp = 0;
    mutable bool comparedAlike = false;
    // Worked out with each steady period, for the steady mix: output o's
    // inputs of nonzero target gain, in input order, and those gains
    // (rowSizes[o] of them from o * numInputs on).
    void findRows();
    std::vector<unsigned int> rowInputs;
    std::vector<float> rowGains;
    std::vector<unsigned int> rowSizes;
};

}  // namespace Vorn
