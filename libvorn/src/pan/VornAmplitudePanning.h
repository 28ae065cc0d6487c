#pragma once
// Engine of every law whose output is one gain per source and output.
// A law turns a source position into a gain row once (convert); the audio
// processing mixes every input into every output with per-sample linear
// gain ramps that run in fixed periods (30 ms by default). A row computed
// during one period becomes the ramp target at the next period end, so a
// change is heard one to two periods later. The first block after
// construction or Clear starts at the newest rows: ramps are for changes.
#include "pan/VornPan.h"

#include <vector>

namespace Vorn {

// Line-aligned: the fields every voice reads on every block (the base's
// input count, the ramp's place, the holding flags, the revision) then share
// the object's first cache line.
class alignas(64) AmplitudePanning : public Pan {
public:
    AmplitudePanning(unsigned int numInputs, unsigned int numOutputs);
    ~AmplitudePanning() override = default;

    // Audio thread; no allocation.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    // ProcessAdding with every gain times scale, every input active: a
    // caller's gain folded into the panning, with no buffer of its own
    // between the panner and the bus. Audio thread; no allocation.
    void ProcessAddingScaled(float** outputs, float** inputs, unsigned long numFrames, float scale);

    // Keeps the ramp period's duration in milliseconds.
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    // Ends every ramp: the next block starts with the newest rows in place.
    void Clear() override { startAtTargets = true; }

    // Stores the position and computes the source's newest gain row at once.
    // immediate has no effect: the change always goes through the ramp.
    void SetSourcePosition(unsigned int source, CartesianVector const& position,
                           bool immediate) override;
    void SetSourcePositions(CartesianVector const* positions) override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}
    // Resize positions and every gain array together (may allocate: never
    // call while the audio thread processes this panner).
    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int n) override;
    // The ramp period; never shorter than one sample.
    void SetInterpolationTime(float milliseconds) override;
    // An output is audible when a gain of the running ramp or of the row
    // waiting for the next period is not zero.
    void MarkAudibleOutputs(unsigned char* audible) const override;
    // Changes whenever the audible outputs may have: a caller that keeps
    // the marks needs them anew only then.
    unsigned int GetAudibleRevision() const { return audibleRevision; }

    // For a caller that mixes the gains itself, several panners' in one
    // pass: true when no gain moves over the next n frames (n > 0): they lie
    // in one ramp period, or the period ends they cross repeat the rows. Then GetLiveOutputs and GetGain give what
    // ProcessAdding would add, and EndSteady(n) must follow the mix.
    // False: use Process* as usual (the state is where they expect it).
    // Audio thread; no allocation.
    bool BeginSteady(unsigned long n);
    void EndSteady(unsigned long n);
    // Input i's outputs that may take a non-zero gain, count of them in count.
    unsigned int const* GetLiveOutputs(unsigned int i, unsigned int& count) const
    {
        count = liveCount[i];
        return liveOutputs.data() + static_cast<std::size_t>(i) * numOutputs;
    }
    // Input i's gain into output j at the running ramp period's end.
    float GetGain(unsigned int i, unsigned int j) const
    {
        return targetGains[static_cast<std::size_t>(i) * numOutputs + j];
    }

    // The law: writes the numOutputs gains of one source for a position.
    virtual void convert(CartesianVector const& position, float* gains, unsigned int source) = 0;

    // Copies the newest gains (numInputs x numOutputs, rows by input).
    void GetGains(float* gains) const;

    int GetRampLength() const { return rampLength; }
    int GetRampPosition() const { return rampPosition; }

protected:
    float* newGainsRow(unsigned int source) { return newGains.data() + source * numOutputs; }
    void resizeGains(unsigned int inputs, unsigned int outputs);

    // Read by every steady block: kept together, next to the base's fields.
    int rampPosition = 0;
    int rampLength = 0;
    bool startAtTargets = true;
    // Every live output's current gain equals its target (kept with liveOutputs),
    // so that a steady block need not compare them.
    bool liveGainsHold = true;
    // The last period ended with the three rows alike and no row was written
    // since: the next end need not compare them.
    bool periodRepeats = false;
    unsigned int audibleRevision = 0;
    float inverseRampLength = 1.f;
    std::vector<float> currentGains;
    std::vector<float> targetGains;
    std::vector<float> newGains;
    // Per output: some gain of the three rows is not zero.
    std::vector<unsigned char> audible;
    // Per input, the outputs whose current or target gain is not zero (the
    // only ones an adding pass touches): liveCount[i] entries from
    // liveOutputs[i * numOutputs].
    std::vector<unsigned int> liveOutputs;
    std::vector<unsigned int> liveCount;

private:
    void jumpToTargets();
    void refreshAudible();
    void processChunks(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs, int firstPassInput, float scale = 1.f);
    void endPeriod();
};

// Inline: each voice calls these on every block.
inline bool AmplitudePanning::BeginSteady(unsigned long n)
{
    // The steps processChunks takes first, so that either way the state
    // is where it expects it.
    if (startAtTargets)
        jumpToTargets();
    if (rampPosition >= rampLength)
        endPeriod();
    if (n == 0)
        return false;
    // A period end that finds the three rows alike changes nothing: a block
    // across it need not go through the panner's chunks.
    if (static_cast<unsigned long>(rampLength - rampPosition) < n)
        return periodRepeats && liveGainsHold;
    return liveGainsHold;
}

inline void AmplitudePanning::EndSteady(unsigned long n)
{
    long long const position = static_cast<long long>(rampPosition) + static_cast<long long>(n);
    if (position < rampLength) {
        rampPosition = static_cast<int>(position);
        return;
    }
    endPeriod();
    // Past that end only when the periods repeat: each later end would
    // again leave the rows as they are.
    rampPosition = static_cast<int>((position - rampLength) % rampLength);
}

}  // namespace Vorn
