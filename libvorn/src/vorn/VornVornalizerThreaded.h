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
              tarnodsp::AudioBuffer& roomOutput);
    bool RunJob() override;

private:
    SourceVoice* voice;
    tarnodsp::AudioBuffer* input;
    tarnodsp::AudioBuffer& panOutput;
    tarnodsp::AudioBuffer& roomOutput;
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
    void sizeJobBuffers(unsigned int n);

    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourceInputViews;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourcePanOutputs;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> sourceRoomOutputs;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomOutputs;
    std::vector<std::unique_ptr<SourceJob>> sourceJobs;
    std::vector<std::unique_ptr<ReverbJob>> roomJobs;
    std::vector<unsigned char> sourceQueued;
    std::vector<unsigned char> roomQueued;
    std::unique_ptr<libtarnothreads::RealtimeThreadPool> pool;
    bool matchPolicy = true;
};

} // namespace Vorn
