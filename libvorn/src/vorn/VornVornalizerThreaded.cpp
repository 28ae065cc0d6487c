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
    Vornalizer::changeBufferSize(n, force);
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
            tarnodsp::AudioBuffer& view = *sourceInputViews[i];
            view.channels[0] = inputs[i];
            view.numFrames = frames;
            sourceQueued[i] = 1;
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
    panSharedDiffuse(n);

    unsigned int numRoomJobs = 0;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomQueued[r] = IsReverbProcessed(r) ? 1 : 0;
        if (roomQueued[r]) {
            pool->AddJob(roomJobs[r].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
            ++numRoomJobs;
        }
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

void VornalizerThreaded::sumBusChannel(unsigned int k, unsigned long n)
{
    unsigned int const numSources = GetNumSources();
    if (k < numPan) {
        float* dst = panBus.GetChannel(k);
        for (unsigned int i = 0; i < numSources; ++i)
            if (sourceQueued[i] && sourceVoices[i]->GetAudiblePanOutputs()[k])
                vDSP_vadd(dst, 1, sourcePanOutputs[i]->GetChannel(k), 1, dst, 1, n);
        return;
    }
    k -= numPan;
    if (diffuseBus.GetNumChannels() > 0) {
        if (k < numInternals) {
            float* dst = diffuseBus.GetChannel(k);
            for (unsigned int i = 0; i < numSources; ++i)
                if (sourceQueued[i])
                    vDSP_vadd(dst, 1, sourceDiffuseOutputs[i]->GetChannel(k), 1, dst, 1, n);
            return;
        }
        k -= numInternals;
    }
    unsigned int const r = k / numInternals;
    unsigned int const c = k % numInternals;
    if (r >= numReverbs)
        return;
    float* dst = roomBuses[r]->GetChannel(c);
    for (unsigned int i = 0; i < numSources; ++i)
        if (sourceQueued[i] && scene.GetSourceRoomId(i) == r)
            vDSP_vadd(dst, 1, sourceRoomOutputs[i]->GetChannel(c), 1, dst, 1, n);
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
    for (unsigned int k = 0; k < channels; ++k)
        pool->AddJob(busSumJobs[k].get(), libtarnothreads::RealtimeThreadPool::Ownership::Borrowed);
    pool->RunJobs();
}

} // namespace Vorn
