#pragma once
// Drives one plug-in effect in-process, as the kit does for a host: formats, kernels,
// parameters and render calls on channel buffers.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "audiounit/AUEffectBase.h"

namespace pluginharness {

// Uniform noise in [-amplitude, amplitude), the same for a seed everywhere.
inline std::vector<float> Noise(std::size_t n, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

}  // namespace pluginharness

template <class Effect>
struct PluginHarness {
    ComponentInstanceRecord record{};
    std::unique_ptr<Effect> effect;
    AudioBufferList buffers{};
    UInt32 channels;

    explicit PluginHarness(double rate = 44100.0, UInt32 numChannels = 1, UInt32 maxFrames = 4096,
                           AUEventListenerProc listener = nullptr, void* refCon = nullptr)
        : channels(numChannels)
    {
        record.eventListener = listener;
        record.eventListenerRefCon = refCon;
        effect = std::make_unique<Effect>(&record);
        const AudioStreamBasicDescription f = MakeCanonicalStreamFormat(rate, numChannels);
        effect->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        effect->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        effect->SetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                            sizeof maxFrames);
        effect->DoInitialize();
    }

    template <class Kernel = AUKernelBase>
    Kernel* KernelOf(UInt32 channel)
    {
        return static_cast<Kernel*>(effect->GetKernel(channel));
    }
    void Set(AudioUnitParameterID id, float value) { effect->AUEffectBase::SetParameter(id, value); }
    float Get(AudioUnitParameterID id) { return effect->AUEffectBase::GetParameter(id); }

    // In-place render of `frames` samples of each channel, starting at offset. No allocation.
    OSStatus ProcessChannels(float* const* data, std::size_t offset, UInt32 frames)
    {
        buffers.mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c) {
            buffers.mBuffers[c].mNumberChannels = 1;
            buffers.mBuffers[c].mDataByteSize = frames * 4;
            buffers.mBuffers[c].mData = data[c] + offset;
        }
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp time{};
        return effect->DoProcess(flags, time, frames, buffers, buffers);
    }
    // Mono: processes the whole vector in blocks, in place.
    void Run(std::vector<float>& mono, UInt32 block)
    {
        float* data[1] = {mono.data()};
        for (std::size_t at = 0; at < mono.size(); at += block)
            ProcessChannels(data, at, UInt32(std::min<std::size_t>(block, mono.size() - at)));
    }
};

// Resident memory of the test process in bytes (/proc/self/statm), 0 when unknown: what a
// kernel's buffers cost once their pages are touched. A sanitizer's allocator and shadow
// memory touch pages the plain allocator leaves alone, so there it is unknown too.
inline long ResidentBytes()
{
    long resident = 0;
#if !defined(__SANITIZE_ADDRESS__)
    long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
#endif
    return resident * sysconf(_SC_PAGESIZE);
}
