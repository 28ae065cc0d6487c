#include "vorn/VornVornalizerThreaded.h"

#include "accelerate/VectorOps.h"

#include <algorithm>

namespace Vorn {

namespace {
void addInto(tarnodsp::AudioBuffer& dst, tarnodsp::AudioBuffer const& src, unsigned long n)
{
    for (unsigned int c = 0; c < src.GetNumChannels(); ++c)
        vDSP_vadd(dst.GetChannel(c), 1, src.GetChannel(c), 1, dst.GetChannel(c), 1, n);
}
} // namespace

SourceGroupJob::SourceGroupJob(VornalizerThreaded* o, unsigned int g) : owner(o), group(g) {}

bool SourceGroupJob::RunJob()
{
    owner->renderSourceGroup(group, *owner->sourceGroups[group], owner->blockInputs, owner->blockFrames,
                             owner->blockActiveInputs);
    return true;
}

RoomJob::RoomJob(VornalizerThreaded* o, unsigned int r) : owner(o), room(r) {}

bool RoomJob::RunJob()
{
    owner->renderRoom(room);
    return true;
}

PanBusJob::PanBusJob(VornalizerThreaded* o) : owner(o) {}

bool PanBusJob::RunJob()
{
    owner->sumPanBus();
    return true;
}

VornalizerThreaded::VornalizerThreaded(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals_,
                                       unsigned int numReverbs_, Pan::Type panType_, unsigned int numPan_,
                                       Decoder::Type decoderType_, unsigned int numCascades_,
                                       VornSourceMode sourceMode_, SourceVoice::SourceMode const* modes,
                                       int numWorkers)
    : Vornalizer(numSources, numSpeakers, numInternals_, numReverbs_, panType_, numPan_, decoderType_, numCascades_,
                 sourceMode_, modes)
{
    for (unsigned int g = 0; g < GetNumSourceGroups(); ++g)
        groupJobs.emplace_back(new SourceGroupJob(this, g));
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomOutputs.emplace_back(new tarnodsp::AudioBuffer(numPan, buffersize));
        roomJobs.emplace_back(new RoomJob(this, r));
    }
    roomQueued.assign(numReverbs, 0);
    unsigned int const workers =
        numWorkers >= 0 ? static_cast<unsigned int>(numWorkers) : libtarnothreads::GetNumberOfCPU() - 1;
    libtarnothreads::RealtimeThreadPool::Options options;
    options.reservedJobs = MaxSourceGroups + numReverbs + 8;
    pool.reset(new libtarnothreads::RealtimeThreadPool(workers, options));
    for (unsigned int k = 0; k < pool->GetNumWorkers(); ++k)
        idleJobs.emplace_back(new IdleJob);
    panBusJob.reset(new PanBusJob(this));
}

VornalizerThreaded::~VornalizerThreaded()
{
    // Workers stop before anything a job could touch goes away.
    pool.reset();
}

void VornalizerThreaded::sizeJobBuffers(unsigned int n)
{
    for (auto& b : roomOutputs)
        b->Resize(numPan, n);
}

void VornalizerThreaded::SetMaxBlockSize(unsigned int m)
{
    Vornalizer::SetMaxBlockSize(m);
    sizeJobBuffers(m);
}

void VornalizerThreaded::changeBufferSize(unsigned int n, bool force)
{
    bool const changed = force || n != buffersize;
    Vornalizer::changeBufferSize(n, force);
    if (changed)
        sizeJobBuffers(n);
}

void VornalizerThreaded::Clear()
{
    Vornalizer::Clear();
    for (auto& b : roomOutputs)
        b->Clear();
    matchPolicy = true;
}

void VornalizerThreaded::GetGeneralInfo(GeneralInfo& info) const
{
    Vornalizer::GetGeneralInfo(info);
    info.numThreads = pool->GetNumWorkers();
}

void VornalizerThreaded::ProcessMultiThread(float** outputs, float** inputs, unsigned long n,
                                            short const* activeInputs)
{
    // Without workers the jobs' own buffers and sums only cost: the serial
    // block gives the same output.
    if (pool->GetNumWorkers() == 0) {
        Vornalizer::Process(outputs, inputs, n, activeInputs);
        return;
    }
    if (matchPolicy) {
        pool->MatchPolicyForAllThreads();
        matchPolicy = false;
    }
    unsigned int const frames = static_cast<unsigned int>(n);
    tarnodsp::AudioBuffer out(outputs, numOutputs, frames);
    changeBufferSize(frames, false);
    inputs = finiteInputs(inputs, n, activeInputs);
    clearBuses();

    // Every source mode renders by groups; the jobs read the block from here.
    blockFrames = n;
    blockInputs = inputs;
    blockActiveInputs = activeInputs;
    for (auto& job : groupJobs)
        pool->AddJob(job.get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
    runPadded(static_cast<unsigned int>(groupJobs.size()));
    // The groups' sums, in group order, then what follows from them: a job
    // for the pan bus (loudspeaker and diffuse channels, then the shared
    // diffuse panner) and one per room (its channels, then its
    // reverberation). The sums sit in the caches of the threads that made
    // them: read from one thread they would be waited for line by line.
    unsigned int numJobs = 0;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomQueued[r] = IsReverbProcessed(r) ? 1 : 0;
        if (roomQueued[r] || GetNumSourceGroups() > 1 || roomClusters) {
            pool->AddJob(roomJobs[r].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
            ++numJobs;
        }
    }
    pool->AddJob(panBusJob.get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
    runPadded(++numJobs);
    for (unsigned int g = 1; g < GetNumSourceGroups(); ++g)
        clearGroupMarks(*sourceGroups[g]);
    // The rooms' diffuse clusters are panned once all have run.
    if (roomClusters) {
        addRoomDiffuse(n);
        panSharedDiffuse(n);
    }
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (!roomQueued[r])
            continue;
        roomQueued[r] = 0;
        addInto(panBus, *roomOutputs[r], n);
    }
    renderOutputs(out, n);
}

void VornalizerThreaded::renderRoom(unsigned int r)
{
    unsigned int const first = numPan + diffuseBus.GetNumChannels() + r * numInternals;
    addGroupsIntoBusChannels(first, first + numInternals, 1, GetNumSourceGroups(), blockFrames);
    if (roomClusters) {
        unsigned int const diffuseFirst = first + numInternals * numReverbs;
        addGroupsIntoBusChannels(diffuseFirst, diffuseFirst + numInternals, 1, GetNumSourceGroups(), blockFrames);
        runRoomClusters(r, blockFrames);
    }
    // Into a buffer of its own: the pan bus is the pan-bus job's until the
    // batch ends.
    if (roomQueued[r])
        reverbVoices[r]->Process(*roomOutputs[r], *roomBuses[r]);
}

void VornalizerThreaded::sumPanBus()
{
    addGroupsIntoBusChannels(0, numPan + diffuseBus.GetNumChannels(), 1, GetNumSourceGroups(), blockFrames);
    if (!roomClusters)
        panSharedDiffuse(blockFrames);
}

void VornalizerThreaded::runPadded(unsigned int numJobs)
{
    // The pool shares whole multiples of its thread count and leaves the rest
    // to this thread: fewer jobs than threads would all run here, one after
    // the other. Idle jobs after them spread the real ones over the threads.
    unsigned int const threads = pool->GetNumWorkers() + 1;
    unsigned int const spare = (threads - numJobs % threads) % threads;
    for (unsigned int k = 0; k < spare && k < idleJobs.size(); ++k)
        pool->AddJob(idleJobs[k].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
    pool->RunJobs();
}

} // namespace Vorn
