#pragma once
// Shuffle: N channels through an orthogonal (energy-preserving) matrix, then
// a fixed reordering, so that every output carries a different mix of all
// inputs. The feedback matrix of the late reverberation and the first stage
// of the cluster.
//
// Cluster: the N early taps of a source shuffled, then each channel delayed
// by its own delay, giving N diffuse reflections. Delays glide over 50 ms and
// are limited to [0, MaxDelay] ms.
//
// Both size their work memory in SetMaxBlockSize (Configure) only; Process
// never allocates, whatever block lengths arrive (longer blocks are run in
// pieces of the configured size).
#include "TarnoDspHadamard.h"
#include "TarnoDspSignalProcessing.h"
#include "filters/VornMultiDelay.h"

#include <memory>
#include <vector>

namespace Vorn {

class Reverb;

// Output i takes mixed channel p[i]; tables for 4, 6, 8, 12 and 16 channels,
// a rotation by one channel otherwise. Empty for n = 0.
std::vector<unsigned int> GetPermutationForChannels(unsigned int n);

class Shuffle : public tarnodsp::SignalProcessing {
public:
    enum Mode { Reflection = 0, Hadamard = 1, ThreeHadamard4 = 2 };

    // numChannels >= 1.
    explicit Shuffle(unsigned int numChannels);
    ~Shuffle() override;
    Shuffle(Shuffle const&) = delete;
    Shuffle& operator=(Shuffle const&) = delete;

    // Every channel is mixed (activeInputs is not read); inputs and outputs
    // may be the same arrays. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override { samplerate = sr; }
    // Sizes the work memory. May allocate.
    void SetMaxBlockSize(unsigned int n) override;
    // No signal memory between blocks.
    void Clear() override {}

    void UsePermutation(bool on) { usePermutation = on; }
    Mode GetMode() const { return mode; }
    std::vector<unsigned int> const& GetPermutation() const { return permutation; }

private:
    void mix(unsigned int frames);
    // The power-of-two transforms in one pass; false for the other modes.
    bool processInRegisters(float** outputs, float** inputs, unsigned long n);

    std::vector<float> work;
    std::vector<float*> channels;
    unsigned int numChannels;
    std::vector<float> scratch;
    std::vector<unsigned int> permutation;
    std::vector<unsigned int> identity;
    Mode mode;
    bool usePermutation;
    std::unique_ptr<tarnodsp::FastHadamardTransform> transform;
};

class Cluster : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultDelayInterpolationTime = 50.0f;  // ms
    // Longest delay accepted (ms); longer requests are limited to it.
    static constexpr float MaxDelay = 2000.0f;
    static constexpr unsigned int MinChannels = 2;
    static constexpr unsigned int MaxChannels = 64;

    // A new cluster of 2 to 64 channels at a positive rate, else null.
    static Cluster* Create(unsigned int numChannels, float samplerate);
    // Null is accepted.
    static void DeleteCluster(Cluster* cluster);

    // numChannels >= 2.
    Cluster(unsigned int numChannels, float samplerate);
    ~Cluster() override;

    // The active-input flags are not read; inputs and outputs may be the same
    // arrays. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Process on count clusters: the lines of two clusters run in one pass
    // (Delay::ProcessLines), their recursions overlapping: the same result.
    static void ProcessTogether(Cluster* const* clusters, float** const* outputs, float** const* inputs,
                                unsigned int count, unsigned long n);
    // Process, then reverb.PrepareBlock(n): where the block is one chunk
    // and lies in one piece of every line, the lines run beside the
    // reverb's reads (Reverb::PrepareBlockBeside). The same results.
    void ProcessBeside(float** outputs, float** inputs, unsigned long n, Reverb& reverb);
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // Glides to ms (limited to [0, MaxDelay]); an out-of-range index is ignored.
    // A delay beyond a line's size grows (and clears) it: may allocate.
    void SetDelay(unsigned int index, float ms);
    void SetDelays(float const* ms);
    // Before SetDelays(ms), off the audio thread: the rings of the lines it
    // would grow (null for the others; may allocate), which TakeRings then
    // grows them into, so that SetDelays touches no more than the samples held.
    std::vector<std::unique_ptr<Delay>> SizedFor(float const* ms) const;
    void TakeRings(std::vector<std::unique_ptr<Delay>>& rings, float const* ms);
    void GetDelays(float* ms) const;
    unsigned int GetNumDelays() const { return numOutputs; }
    // Glides end exactly on their targets, whatever the block size
    // (Delay::SetExactGlideEnds); off by default.
    void SetExactGlideEnds(bool on);
    // Cache hints for the next n samples (Delay::Prefetch).
    void Prefetch(unsigned int n) const { delays->Prefetch(n); }
    // The objects Prefetch walks through on its way to the lines, cold
    // between blocks: asked for a stage at a time well before it runs, each
    // stage reading only what the one before asked for.
    void PrefetchObject() const { __builtin_prefetch(&delays); }
    void PrefetchDelays() const { __builtin_prefetch(delays.get()); }
    void PrefetchTable() const { delays->PrefetchTable(); }

private:
    std::unique_ptr<MultiDelay> delays;
    Shuffle shuffle;
    std::vector<float> work;
    std::vector<float*> workChannels;
    std::vector<float*> outputChannels;
    std::vector<float*> inputChannels;
    // Process: the lines' cells for a chunk, and null inputs (cells written).
    std::vector<float*> cellChannels;
    std::vector<float*> writtenInputs;
};

}  // namespace Vorn
