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

SourceJob::SourceJob(SourceVoice* v, tarnodsp::AudioBuffer* in, tarnodsp::AudioBuffer& panOut,
                     tarnodsp::AudioBuffer& roomOut, tarnodsp::AudioBuffer& diffuseOut)
    : voice(v), input(in), panOutput(panOut), roomOutput(roomOut), diffuseOutput(diffuseOut)
{
}

bool SourceJob::RunJob()
{
    voice->Process(panOutput, roomOutput, *input, shareDiffuse ? &diffuseOutput : nullptr);
    return true;
}

ReverbJob::ReverbJob(ReverbVoice* v, tarnodsp::AudioBuffer* in, tarnodsp::AudioBuffer& out)
    : voice(v), input(in), output(out)
{
}

bool ReverbJob::RunJob()
{
    voice->Process(output, *input);
    return true;
}

BusSumJob::BusSumJob(VornalizerThreaded* o, unsigned int k) : owner(o), channel(k) {}

bool BusSumJob::RunJob()
{
    owner->sumBusChannel(channel, owner->blockFrames);
    return true;
}

DiffusePanJob::DiffusePanJob(VornalizerThreaded* o) : owner(o) {}

bool DiffusePanJob::RunJob()
{
    owner->panSharedDiffuse(owner->blockFrames);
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
    for (unsigned int i = 0; i < numSources; ++i) {
        // A view over the caller's signal: its channel pointer is set per block.
        float* none[1] = {nullptr};
        sourceInputViews.emplace_back(new tarnodsp::AudioBuffer(none, 1, 0));
        sourcePanOutputs.emplace_back(new tarnodsp::AudioBuffer(numPan, buffersize));
        sourceRoomOutputs.emplace_back(new tarnodsp::AudioBuffer(numInternals, buffersize));
        sourceDiffuseOutputs.emplace_back(new tarnodsp::AudioBuffer(numInternals, buffersize));
        sourceJobs.emplace_back(new SourceJob(sourceVoices[i].get(), sourceInputViews[i].get(), *sourcePanOutputs[i],
                                              *sourceRoomOutputs[i], *sourceDiffuseOutputs[i]));
    }
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomOutputs.emplace_back(new tarnodsp::AudioBuffer(numPan, buffersize));
        roomJobs.emplace_back(new ReverbJob(reverbVoices[r].get(), roomBuses[r].get(), *roomOutputs[r]));
    }
    sourceQueued.assign(numSources, 0);
    roomQueued.assign(numReverbs, 0);
    // Sized for the largest bus layout (diffuse bus included).
    unsigned int const maxBusChannels = numPan + numInternals * (numReverbs + 1);
    for (unsigned int k = 0; k < maxBusChannels; ++k)
        busSumJobs.emplace_back(new BusSumJob(this, k));
    unsigned int const workers =
        numWorkers >= 0 ? static_cast<unsigned int>(numWorkers) : libtarnothreads::GetNumberOfCPU() - 1;
    libtarnothreads::RealtimeThreadPool::Options options;
    options.reservedJobs = std::max(numSources, maxBusChannels) + numReverbs + 8;
    pool.reset(new libtarnothreads::RealtimeThreadPool(workers, options));
    for (unsigned int k = 0; k < pool->GetNumWorkers(); ++k)
        idleJobs.emplace_back(new IdleJob);
    diffusePanJob.reset(new DiffusePanJob(this));
    unsigned int const threads = pool->GetNumWorkers() + 1;
    busCost.assign(maxBusChannels, 0);
    busOrder.assign(maxBusChannels, 0);
    busAssigned.assign(static_cast<std::size_t>(maxBusChannels) * threads, 0);
    threadLoad.assign(threads, 0);
    threadCount.assign(threads, 0);
    roomSources.assign(numReverbs, 0);
}

VornalizerThreaded::~VornalizerThreaded()
{
    // Workers stop before anything a job could touch goes away.
    pool.reset();
}

void VornalizerThreaded::sizeJobBuffers(unsigned int n)
{
    for (auto& b : sourcePanOutputs)
        b->Resize(numPan, n);
    for (auto& b : sourceRoomOutputs)
        b->Resize(numInternals, n);
    for (auto& b : sourceDiffuseOutputs)
        b->Resize(numInternals, n);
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
    for (auto& b : sourcePanOutputs)
        b->Clear();
    for (auto& b : sourceRoomOutputs)
        b->Clear();
    for (auto& b : sourceDiffuseOutputs)
        b->Clear();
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
    clearBuses();

    unsigned int const numSources = GetNumSources();
    tarnodsp::AudioBuffer* const diffuse = sharedDiffuseBus();
    if (sourceMode == AllSourcesAreMono) {
        for (unsigned int i = 0; i < numSources; ++i) {
            sourceQueued[i] = 0;
            if (!sourceVoices[i]->IsEnabled() || !tarnodsp::IsInputActive(activeInputs, i))
                continue;
            // Written only when they change: the worker that runs the job
            // holds these lines, and a write would take them back each block.
            tarnodsp::AudioBuffer& view = *sourceInputViews[i];
            if (view.channels[0] != inputs[i])
                view.channels[0] = inputs[i];
            if (view.numFrames != frames)
                view.numFrames = frames;
            sourceQueued[i] = 1;
            if (sourceJobs[i]->shareDiffuse != (diffuse != nullptr))
                sourceJobs[i]->shareDiffuse = diffuse != nullptr;
            pool->AddJob(sourceJobs[i].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
        }
    } else {
        // Stereo and mixed sources render in turn on this thread.
        for (unsigned int i = 0; i < numSources; ++i) {
            sourceQueued[i] = 0;
            unsigned int const k = firstInput[i];
            bool const stereo = sourceModes[i] == SourceVoice::Stereo;
            if (!sourceVoices[i]->IsEnabled() || !tarnodsp::IsInputActive(activeInputs, k) ||
                (stereo && !tarnodsp::IsInputActive(activeInputs, k + 1)))
                continue;
            tarnodsp::AudioBuffer in(inputs + k, stereo ? 2 : 1, frames);
            sourceVoices[i]->ProcessAdding(panBus, *roomBuses[scene.GetSourceRoomId(i)], in, diffuse);
        }
    }
    pool->RunJobs();
    unsigned int numQueued = 0;
    for (unsigned int i = 0; i < numSources; ++i)
        numQueued += sourceQueued[i];
    sumSourceOutputs(numQueued, n);
    std::fill(sourceQueued.begin(), sourceQueued.end(), static_cast<unsigned char>(0));

    unsigned int numRoomJobs = 0;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomQueued[r] = IsReverbProcessed(r) ? 1 : 0;
        if (roomQueued[r]) {
            pool->AddJob(roomJobs[r].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
            ++numRoomJobs;
        }
    }
    // The shared diffuse panner adds into the pan bus, which no room job
    // touches: it runs beside the rooms, still before their outputs are added.
    if (diffuse != nullptr && numRoomJobs > 0) {
        blockFrames = n;
        pool->AddJob(diffusePanJob.get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
        ++numRoomJobs;
    } else {
        panSharedDiffuse(n);
    }
    // The pool shares whole multiples of its thread count and leaves the rest
    // to this thread: fewer rooms than threads would all run here, one after
    // the other. Idle jobs after them give each room a worker of its own.
    unsigned int const threads = pool->GetNumWorkers() + 1;
    if (numRoomJobs > 1 && numRoomJobs < threads)
        for (unsigned int k = numRoomJobs; k < threads; ++k)
            pool->AddJob(idleJobs[k - numRoomJobs].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
    pool->RunJobs();
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (!roomQueued[r])
            continue;
        roomQueued[r] = 0;
        addInto(panBus, *roomOutputs[r], n);
    }
    renderOutputs(out, n);
}

unsigned int VornalizerThreaded::numBusChannels() const
{
    return numPan + (diffuseBus.GetNumChannels() > 0 ? numInternals : 0) + numInternals * numReverbs;
}

namespace {
// The source buffers were written on other threads: their lines come from
// other caches, one after the other unless asked for ahead.
void prefetchChannel(float const* p, unsigned long n)
{
    for (unsigned long k = 0; k < n; k += 16)
        __builtin_prefetch(p + k);
}

template <typename Take>
void sumInSourceOrder(float* dst, unsigned int numSources, unsigned long n, Take take)
{
    float const* next = nullptr;
    unsigned int i = 0;
    auto advance = [&]() {
        for (; i < numSources; ++i)
            if (float const* p = take(i)) {
                ++i;
                return p;
            }
        return static_cast<float const*>(nullptr);
    };
    next = advance();
    while (next != nullptr) {
        float const* const now = next;
        next = advance();
        if (next != nullptr)
            prefetchChannel(next, n);
        vDSP_vadd(dst, 1, now, 1, dst, 1, n);
    }
}
} // namespace

void VornalizerThreaded::sumBusChannel(unsigned int k, unsigned long n)
{
    unsigned int const numSources = GetNumSources();
    if (k < numPan) {
        sumInSourceOrder(panBus.GetChannel(k), numSources, n, [&](unsigned int i) -> float const* {
            return sourceQueued[i] && sourceVoices[i]->GetAudiblePanOutputs()[k] ? sourcePanOutputs[i]->GetChannel(k)
                                                                                 : nullptr;
        });
        return;
    }
    k -= numPan;
    if (diffuseBus.GetNumChannels() > 0) {
        if (k < numInternals) {
            sumInSourceOrder(diffuseBus.GetChannel(k), numSources, n, [&](unsigned int i) -> float const* {
                return sourceQueued[i] ? sourceDiffuseOutputs[i]->GetChannel(k) : nullptr;
            });
            return;
        }
        k -= numInternals;
    }
    unsigned int const r = k / numInternals;
    unsigned int const c = k % numInternals;
    if (r >= numReverbs)
        return;
    sumInSourceOrder(roomBuses[r]->GetChannel(c), numSources, n, [&](unsigned int i) -> float const* {
        return sourceQueued[i] && scene.GetSourceRoomId(i) == r ? sourceRoomOutputs[i]->GetChannel(c) : nullptr;
    });
}

void VornalizerThreaded::sumSourceOutputs(unsigned int numQueued, unsigned long n)
{
    if (numQueued == 0)
        return;
    unsigned int const channels = numBusChannels();
    // Every channel sums its sources in source order whichever thread runs
    // it, so the split changes nothing in the result; with few sources a
    // pass costs more than it saves.
    if (pool->GetNumWorkers() == 0 || numQueued < 8 || channels > busSumJobs.size()) {
        for (unsigned int k = 0; k < channels; ++k)
            sumBusChannel(k, n);
        return;
    }
    blockFrames = n;
    // The pool hands each worker a run of consecutive jobs. Channels cost as
    // many additions as they have sources (the diffuse channels all of them,
    // a loudspeaker only the few sources panned to it), and a block waits for
    // its slowest thread: the channels are dealt out, dearest first, to the
    // thread with the least work so far, and queued thread by thread.
    unsigned int const numSources = GetNumSources();
    std::fill(busCost.begin(), busCost.begin() + channels, 1u);
    std::fill(roomSources.begin(), roomSources.end(), 0u);
    for (unsigned int i = 0; i < numSources; ++i) {
        if (!sourceQueued[i])
            continue;
        unsigned char const* audible = sourceVoices[i]->GetAudiblePanOutputs();
        for (unsigned int c = 0; c < numPan; ++c)
            busCost[c] += audible[c];
        unsigned int const r = scene.GetSourceRoomId(i);
        if (r < numReverbs)
            ++roomSources[r];
    }
    unsigned int k = numPan;
    if (diffuseBus.GetNumChannels() > 0)
        for (unsigned int c = 0; c < numInternals; ++c)
            busCost[k++] += numQueued;
    for (unsigned int r = 0; r < numReverbs; ++r)
        for (unsigned int c = 0; c < numInternals; ++c)
            busCost[k++] += roomSources[r];
    for (unsigned int c = 0; c < channels; ++c)
        busOrder[c] = c;
    std::sort(busOrder.begin(), busOrder.begin() + channels,
              [this](unsigned int a, unsigned int b) { return busCost[a] > busCost[b] || (busCost[a] == busCost[b] && a < b); });
    unsigned int const threads = pool->GetNumWorkers() + 1;
    unsigned int const share = channels / threads;
    for (unsigned int t = 0; t < threads; ++t) {
        threadLoad[t] = 0;
        threadCount[t] = 0;
    }
    // The calling thread, last, takes the remainder of the batch.
    auto capacity = [&](unsigned int t) { return t + 1 < threads ? share : channels - share * (threads - 1); };
    for (unsigned int j = 0; j < channels; ++j) {
        unsigned int best = threads;
        for (unsigned int t = 0; t < threads; ++t)
            if (threadCount[t] < capacity(t) && (best == threads || threadLoad[t] < threadLoad[best]))
                best = t;
        unsigned int const c = busOrder[j];
        threadLoad[best] += busCost[c];
        busAssigned[best * channels + threadCount[best]++] = c;
    }
    for (unsigned int t = 0; t < threads; ++t)
        for (unsigned int j = 0; j < threadCount[t]; ++j)
            pool->AddJob(busSumJobs[busAssigned[t * channels + j]].get(),
                         libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
    pool->RunJobs();
}

} // namespace Vorn
