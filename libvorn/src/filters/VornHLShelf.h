#pragma once
// Three-band tone filter: low, mid and high gain (dB) split at a low and a
// high corner, plus a global gain. One biquad section, the product of two
// bilinear first-order shelves with prewarped corners.
//
// Coefficient set (SetCoefficients, GetCoefficients, the faded pending set):
// the six values of HLShelfParameters in record order.
#include "TarnoDspFilter.h"
#include "filters/VornFadedFilters.h"

#include <vector>

namespace Vorn {

struct HLShelfParameters {
    float gain = 0.0f;        // global, dB
    float gainLow = 0.0f;     // dB
    float gainMed = 0.0f;     // dB
    float gainHigh = 0.0f;    // dB
    float freqLow = 250.0f;   // Hz
    float freqHigh = 4000.0f; // Hz

    HLShelfParameters() = default;
    HLShelfParameters(float global, float low, float mid, float high, float lowFrequency, float highFrequency)
        : gain(global), gainLow(low), gainMed(mid), gainHigh(high), freqLow(lowFrequency), freqHigh(highFrequency)
    {
    }
    bool operator==(HLShelfParameters const& o) const
    {
        return gain == o.gain && gainLow == o.gainLow && gainMed == o.gainMed && gainHigh == o.gainHigh &&
               freqLow == o.freqLow && freqHigh == o.freqHigh;
    }
    bool operator!=(HLShelfParameters const& o) const { return !(*this == o); }
};

// Highest corner a shelf is designed with, as a fraction of the sample rate.
// A corner at exactly half the rate puts tanf(pi/2) (a huge negative number in
// single precision) into the design and a pole just outside the unit circle.
constexpr float HLShelfMaxCornerRatio = 0.499f;

// Eight shelving sections, one per lane of a register: coefficients and
// state as HLShelf::ProcessChannels loads them. A caller that runs the same
// sections block after block keeps them here instead of loading each time.
struct HLShelfLanes {
    alignas(32) float b0[8], b1[8], b2[8], a1[8], a2[8], gain[8];
    alignas(32) float state[4][8];  // x1, x2, y1, y2
};

class HLShelf : public tarnodsp::Filter {
public:
    // The defaults of VornDefaultParameters: a flat 0 dB response at 44100 Hz.
    HLShelf();
    HLShelf(HLShelf const&) = default;
    HLShelf& operator=(HLShelf const&) = default;
    ~HLShelf() override = default;

    using tarnodsp::Filter::Process;
    // One biquad per sample times the global gain; out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n) override;

    // Six values in record order; designs at once (no smoothing).
    void SetCoefficients(float* parameters) override;
    // Copies the other filter's four state values.
    void SetState(tarnodsp::Filter const& other) override;
    void SetOrder(unsigned int) override {}
    // Silences the filter until the next design.
    void ClearTaps() override;
    bool IsStable() const override;
    bool IsMinimumPhase() const override;
    // SetState scales the outputs it takes over by this section's b0 over the
    // other's, so that a fade between levels does not set low poles ringing
    // (on unless turned off; off takes them as they are).
    void SetLevelMatchedTakeOver(bool on) { levelMatchedTakeOver = on; }
    // The six values last given to SetAll or SetCoefficients.
    void GetCoefficients(std::vector<float>& v) const override;
    unsigned int GetNumCoefficients() const override { return static_cast<unsigned int>(taps.size()); }

    // A new rate redesigns from the values in effect and clears the state.
    void SetSamplerate(float fs) override;
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override;
    // The kept outputs become the kept inputs: a take-over after the corners
    // moved, for a section flat below them (the old outputs would excite poles
    // next to 1 at low corners).
    void TakeInputsAsOutputs();

    // g is a power ratio: the output amplitude is scaled by sqrt(g).
    virtual void SetGain(float g);
    // Designs from p; GetCoefficients still returns the last SetAll values.
    virtual void SetParameters(HLShelfParameters const& p);
    virtual void SetAll(float globalGain, float lowGain, float midGain, float highGain, float lowFrequency,
                        float highFrequency);
    // The other filter's six values, designed at this filter's rate.
    virtual void SetCoefficients(HLShelf const& other);

    // The parameters in effect (corners ordered and limited).
    HLShelfParameters GetParameters() const;
    // Sets the global gain in dB without redesigning the section.
    void SetGlobalGaindB(float dB, float linear);
    void GetBiquad(float& b0, float& b1, float& b2, float& a1, float& a2) const;
    float GetGlobalLinearGain() const { return globalLinearGain; }

    // Process on several shelves, each over its own channel, eight channels
    // at a time where the processor has AVX2 and four at a time otherwise,
    // with the same arithmetic per channel as Process (VornKernelForm.h). An
    // output may be its own input, not another channel's. Real-time safe.
    static void ProcessChannels(HLShelf* const* shelves, float* const* outputs, float* const* inputs,
                                unsigned int count, unsigned long n);
    // ProcessChannels(first, io, io, count, n), then the same with second:
    // the same outputs, the two shelves of each channel's cascade taken
    // sample by sample where the processor has AVX2, so that their
    // recursions overlap. Real-time safe.
    static void ProcessCascades(HLShelf* const* first, HLShelf* const* second, float* const* io, unsigned int count,
                                unsigned long n);

    // ProcessChannels(shelves, outputs, inputs, count, n), then sumShelf's
    // Process from the sum of the outputs into sumOut: per sample
    // (0 + out0 * gains[0]) + out1 * gains[1] ..., as AccumulateScaled makes
    // it onto zeros. Up to four channels in one pass, the sum's recursion
    // overlapping theirs; more take the two steps. sumOut is none of the
    // channels. Real-time safe.
    static void ProcessThenSum(HLShelf* const* shelves, float* const* outputs, float* const* inputs, unsigned int count,
                               float const* gains, HLShelf& sumShelf, float* sumOut, unsigned long n);

    // Whether ProcessLanes runs on this processor (its eight-lane form is in use).
    static bool LanesAvailable();
    // This section's coefficients, gain and state into lane j, and its state back.
    void LoadLane(HLShelfLanes& k, unsigned int j) const;
    void StoreLane(HLShelfLanes const& k, unsigned int j);
    // numSets sets of eight lanes over 8 * numSets channels, the state kept in
    // the sets: per channel the arithmetic of Process, so the outputs are
    // those of ProcessChannels on the same sections. Only where
    // LanesAvailable. Real-time safe.
    static void ProcessLanes(HLShelfLanes* const* sets, unsigned int numSets, float* const* outputs, float* const* inputs,
                             unsigned long n);
    // As ProcessLanes, but each output y of set s is added as output =
    // y * scales[s] + output (AddScaled's arithmetic); where two sets add
    // into one output, the earlier set's share comes first.
    static void ProcessLanesAdding(HLShelfLanes* const* sets, float const* scales, unsigned int numSets,
                                   float* const* outputs, float* const* inputs, unsigned long n);
    // Whether lane j (every lane of the set) is flat: its numerator equals
    // its denominator, so it passes its input through times its gain.
    static bool LanePassesThrough(HLShelfLanes const& k, unsigned int j);
    static bool LanesPassThrough(HLShelfLanes const& k);
    // ProcessLanes (scales null) or ProcessLanesAdding on flat sets, without
    // the recursion, whose rounding is all it would add: y = x * gain. The
    // state ends as the exact recursion leaves it. An output may be its own
    // input. Real-time safe.
    static void PassLanes(HLShelfLanes* const* sets, float const* scales, unsigned int numSets, float* const* outputs,
                          float* const* inputs, unsigned long n);
    // The same on flat lane j of k alone.
    static void PassLane(HLShelfLanes& k, unsigned int j, float* output, float const* input, unsigned long n);
    // Only the state PassLanes leaves, for a caller that made the outputs
    // itself (x * gain, into a sum of its own).
    static void PassLanesState(HLShelfLanes& k, float const* const* inputs, unsigned long n);

protected:
    struct FourLanes;  // the four-lane passes' sections
    void design();
    // LoadLane and StoreLane, inlined into this file's passes: they run for
    // every section at every block.
    inline void loadLane(HLShelfLanes& k, unsigned int j) const;
    inline void storeLane(HLShelfLanes const& k, unsigned int j);
    // ProcessChannels of 5 to 15 channels in one pass of 8 or 16 lanes.
    static void processPadded(HLShelf* const* shelves, float* const* outputs, float* const* inputs,
                              unsigned int count, unsigned long n);
    // The biquad times g; out may be in. Real-time safe.
    void processSection(float* out, float* in, unsigned long n, float g);
    // The gain Process applies after the section (ProcessChannels applies
    // the same one per channel).
    virtual float sectionGain() const { return globalLinearGain; }

    float globalGain;
    float lowGain;
    float midGain;
    float highGain;
    float lowFrequency;
    float highFrequency;
    float globalLinearGain;
    float b0, b1, b2, a1, a2;
    bool levelMatchedTakeOver = true;
};

// The shelf with click-free changes (5 ms cross-fade unless set otherwise).
class FadedHLShelf : public tarnodsp::FadedFilters<HLShelf> {
public:
    static constexpr float DefaultHLShelfCrossFadeTime = 30.0f;

    FadedHLShelf();
    FadedHLShelf(FadedHLShelf const&) = default;
    FadedHLShelf& operator=(FadedHLShelf const&) = default;
    ~FadedHLShelf() override = default;

    // Fades to p from the next block on.
    void SetParameters(HLShelfParameters const& p);
    void SetLevelMatchedTakeOver(bool on)
    {
        firstFilter.SetLevelMatchedTakeOver(on);
        secondFilter.SetLevelMatchedTakeOver(on);
    }
    // After update(): the filter that plays alone through the whole block,
    // or nullptr while a fade runs.
    HLShelf* PlayingAlone()
    {
        if (fadeSamplesLeft > 0 || firstBuffer.empty())
            return nullptr;
        return fadeState == 1 ? &secondFilter : &firstFilter;
    }
};

// One setting on many channels, one filter per channel.
class MultiHLShelf : public tarnodsp::SignalProcessing {
public:
    explicit MultiHLShelf(unsigned int numChannels);
    ~MultiHLShelf() override = default;

    // Inactive channels get zeros. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float fs) override;
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override;

    // May allocate: not for the audio thread. New channels are default filters.
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }
    void ClearTaps();
    void SetParameters(HLShelfParameters const& p);
    void SetAll(float globalGain, float lowGain, float midGain, float highGain, float lowFrequency,
                float highFrequency);
    // Global gain of every channel, without redesign.
    void SetGaindB(float dB);
    void ResetToDefaults();
    HLShelf& GetChannel(unsigned int i) { return channels[i]; }

protected:
    std::vector<HLShelf> channels;
};

// One setting on many channels, each cross-faded (30 ms for the channels made
// by the constructor).
class MultiFadedHLShelf : public tarnodsp::SignalProcessing {
public:
    explicit MultiFadedHLShelf(unsigned int numChannels);
    ~MultiFadedHLShelf() override = default;

    // Inactive channels get zeros; in place allowed. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // As Process on each of count filters with every input active, their
    // steady channels run together (one channel per lane): the same result,
    // fewer passes. No output may be another channel's input. Real-time safe.
    // Only the first channelLimit channels of each run (for a caller that
    // reads no more); the others keep their state and output buffers.
    static void ProcessTogether(MultiFadedHLShelf* const* filters, float** const* outputs, float** const* inputs,
                                unsigned int count, unsigned long n, unsigned int channelLimit = ~0u);
    // Process(outputs, inputs, n), then sum's Process on its one channel
    // from this set's outputs weighed by gains (AccumulateScaled onto zeros)
    // into sumOut: the same result, in one pass where every channel plays a
    // single filter. No output may be another channel's input; sumOut is
    // none of them. Real-time safe.
    void ProcessThenSum(float** outputs, float** inputs, float const* gains, MultiFadedHLShelf& sum, float* sumOut,
                        unsigned long n);
    void SetSamplerate(float fs) override;
    // May allocate: not for the audio thread.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // May allocate. New channels are default faded shelves (5 ms).
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }
    void SetCrossFadeTime(float ms);
    void SetParameters(HLShelfParameters const& p);
    void SetAll(float globalGain, float lowGain, float midGain, float highGain, float lowFrequency,
                float highFrequency);
    void ResetToDefaults();
    // Every channel's FadedFilters::Settle. Real-time safe.
    void Settle();
    // Every channel's, channels added later included (see HLShelf).
    void SetLevelMatchedTakeOver(bool on);
    FadedHLShelf& GetChannel(unsigned int i) { return channels[i]; }

protected:
    std::vector<FadedHLShelf> channels;
    bool levelMatchedTakeOver = true;
};

}  // namespace Vorn
