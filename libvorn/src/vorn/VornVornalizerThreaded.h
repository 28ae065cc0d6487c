#pragma once
// The renderer with a second way to render a block: ProcessMultiThread runs
// one job per active mono source, then one job per processed room, on a pool
// of worker threads plus the calling thread. Jobs write buffers of their own;
// the calling thread sums them in index order, so the output is the same as
// Process's whatever thread ran which job. Jobs and views are built once and
// reused: a parallel block allocates nothing.

#include "libtarnothreads/RealtimeThreadPool.h"
#include "vorn/VornVornalizer.h"

#include <memory>
#include <vector>

namespace Vorn {

class SourceJob : public libtarnothreads::ThreadPoolJob {
public:
    SourceJob(SourceVoice* voice, tarnodsp::AudioBuffer* input, tarnodsp::AudioBuffer& panOutput,
              tarnodsp::AudioBuffer& roomOutput, tarnodsp::AudioBuffer& diffuseOutput);
    bool RunJob() override;
    // Set per block: whether the diffuse part goes to diffuseOutput unpanned.
    bool shareDiffuse = false;

private:
    SourceVoice* voice;
    tarnodsp::AudioBuffer* input;
    tarnodsp::AudioBuffer& panOutput;
    tarnodsp::AudioBuffer& roomOutput;
    tarnodsp::AudioBuffer& diffuseOutput;
};

class ReverbJob : public libtarnothreads::ThreadPoolJob {
public:
    ReverbJob(ReverbVoice* voice, tarnodsp::AudioBuffer* input, tarnodsp::AudioBuffer& output);
    bool RunJob() override;

private:
    ReverbVoice* voice;
    tarnodsp::AudioBuffer* input;
    tarnodsp::AudioBuffer& output;
};

class VornalizerThreaded;

// Sums one bus channel over every source job of the block, in source order:
// the same sum the audio thread would make, spread over the pool.
class BusSumJob : public libtarnothreads::ThreadPoolJob {
public:
    BusSumJob(VornalizerThreaded* owner, unsigned int channel);
    bool RunJob() override;

private:
    VornalizerThreaded* owner;
    unsigned int channel;
};

// The shared diffuse panner's block, run beside the rooms.
class DiffusePanJob : public libtarnothreads::ThreadPoolJob {
public:
    explicit DiffusePanJob(VornalizerThreaded* owner);
    bool RunJob() override;

private:
    VornalizerThreaded* owner;
};

// Does nothing: pads a short batch so that the pool gives each real job a
// thread of its own instead of leaving them all to the calling thread.
class IdleJob : public libtarnothreads::ThreadPoolJob {
public:
    bool RunJob() override { return true; }
};

class VornalizerThreaded : public Vornalizer {
public:
    // numWorkers < 0: one fewer than the processors of the machine.
    VornalizerThreaded(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                       unsigned int numReverbs, Pan::Type panType, unsigned int numPan, Decoder::Type decoderType,
                       unsigned int numCascades, VornSourceMode sourceMode, SourceVoice::SourceMode const* sourceModes,
                       int numWorkers = -1);
    ~VornalizerThreaded() override;

    void ProcessMultiThread(float** outputs, float** inputs, unsigned long n, short const* activeInputs);
    void SetMaxBlockSize(unsigned int m) override;
    void changeBufferSize(unsigned int n, bool force) override;
    void Clear() override;
    void GetGeneralInfo(GeneralInfo& info) const override;

    libtarnothreads::RealtimeThreadPool& GetPool() { return *pool; }

private:
    friend class BusSumJob;
    friend class DiffusePanJob;
    void sizeJobBuffers(unsigned int n);
    // Bus channels in order: pan bus, shared diffuse bus, then each room bus.
    unsigned int numBusChannels() const;
    void sumBusChannel(unsigned int k, unsigned long n);
    void sumSourceOutputs(unsigned int numQueued, unsigned long n);

    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourceInputViews;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourcePanOutputs;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourceRoomOutputs;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourceDiffuseOutputs;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomOutputs;
    std::vector<std::unique_ptr<SourceJob>> sourceJobs;
    std::vector<std::unique_ptr<ReverbJob>> roomJobs;
    std::vector<std::unique_ptr<BusSumJob>> busSumJobs;
    std::vector<std::unique_ptr<IdleJob>> idleJobs;
    std::unique_ptr<DiffusePanJob> diffusePanJob;
    // The bus-sum pass's share-out, sized once.
    std::vector<unsigned int> busCost, busOrder, busAssigned, threadLoad, threadCount, roomSources;
    unsigned long blockFrames = 0;
    std::vector<unsigned char> sourceQueued;
    std::vector<unsigned char> roomQueued;
    std::unique_ptr<libtarnothreads::RealtimeThreadPool> pool;
    bool matchPolicy = true;
};

} // namespace Vorn
