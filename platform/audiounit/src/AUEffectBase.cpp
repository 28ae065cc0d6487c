/*
 * An effect that runs one kernel per channel. Initialize() checks that input and output agree and
 * builds the kernels, which ProcessBufferLists() then feeds channel by channel; Cleanup() drops
 * them. Hosts may change bypass or ask for a reset while a render runs, so both travel through
 * atomics: Reset() only raises a flag, and the next render call resets the kernels before it
 * processes. Parameter values live in the global element, and kernels read them through their
 * unit.
 */
#include "audiounit/AUEffectBase.h"

#include <cstring>

// A kernel without a unit reads 0 for every parameter.
AudioUnitParameterValue AUKernelBase::GetParameter(AudioUnitParameterID id) const
{
    return mAudioUnit ? mAudioUnit->GetParameter(id) : 0.0f;
}

Float64 AUKernelBase::GetSampleRate() const
{
    return mAudioUnit ? mAudioUnit->GetSampleRate() : 44100.0;
}

AUEffectBase::AUEffectBase(AudioComponentInstance instance, bool inProcessesInPlace)
    : AUBase(instance, 1, 1), processesInPlace_(inProcessesInPlace)
{
}

AUEffectBase::~AUEffectBase() = default;

OSStatus AUEffectBase::Initialize()
{
    const UInt32 inChannels = Inputs().GetElement(0)->GetStreamFormat().mChannelsPerFrame;
    const UInt32 outChannels = GetNumberOfChannels();
    // ProcessBufferLists() pairs input and output buffers by index, so the counts must match.
    if (inChannels != outChannels) return kAudioUnitErr_FormatNotSupported;
    if (Inputs().GetElement(0)->GetStreamFormat().mSampleRate != GetSampleRate())
        return kAudioUnitErr_FormatNotSupported;
    // Starting from an empty list keeps kernel c at index c when Initialize() runs again. New
    // kernels need no reset, so a pending one is dropped.
    kernels_.clear();
    resetPending_.store(false);
    for (UInt32 c = 0; c < outChannels; ++c) {
        std::unique_ptr<AUKernelBase> kernel(NewKernel());
        if (kernel) kernel->SetChannelNum(c);
        // A null kernel is stored too: it holds the channel's place, and that channel is copied
        // through.
        kernels_.push_back(std::move(kernel));
    }
    return noErr;
}

void AUEffectBase::Cleanup()
{
    kernels_.clear();
    resetPending_.store(false);
}

OSStatus AUEffectBase::Reset(AudioUnitScope, AudioUnitElement)
{
    // Not here: a kernel reset while it processes (a host's reset from its own thread)
    // tore its state apart mid-call.
    if (!kernels_.empty()) resetPending_.store(true, std::memory_order_release);
    return noErr;
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                       UInt32& outDataSize, Boolean& outWritable)
{
    if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   void* outData)
{
    if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!outData) return kAudio_ParamError;
        // Both settings are widened to a UInt32, so the bytes written match the size
        // GetPropertyInfo() reports.
        const UInt32 value = id == kAudioUnitProperty_BypassEffect ? bypass_.load() : processesInPlace_;
        std::memcpy(outData, &value, sizeof value);
        return noErr;
    }
    return AUBase::GetProperty(id, scope, element, outData);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   const void* inData, UInt32 inDataSize)
{
    if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!inData || inDataSize < sizeof(UInt32)) return kAudio_ParamError;
        UInt32 value = 0;
        std::memcpy(&value, inData, sizeof value);
        if (id == kAudioUnitProperty_BypassEffect) {
            // The exchange returns the old state, so only a change from on to off asks for a
            // reset; writing 0 twice does not.
            const bool wasBypassed = bypass_.exchange(value != 0);
            // Leaving bypass starts the kernels from a clean state.
            if (wasBypassed && value == 0) Reset(kAudioUnitScope_Global, 0);
        } else {
            processesInPlace_ = value != 0;
        }
        return noErr;
    }
    return AUBase::SetProperty(id, scope, element, inData, inDataSize);
}

OSStatus AUEffectBase::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                                          AudioBufferList& output, UInt32 frames)
{
    // Testing and clearing in one step means a request arriving later stays for the next call.
    // Several requests before one call cause a single reset.
    if (resetPending_.exchange(false, std::memory_order_acquire))
        for (auto& kernel : kernels_)
            if (kernel) kernel->Reset();
    // Read once, so all channels of a call agree even if the host switches bypass meanwhile.
    const bool bypass = bypass_.load(std::memory_order_relaxed);
    for (UInt32 c = 0; c < output.mNumberBuffers; ++c) {
        const auto* source = static_cast<const Float32*>(input.mBuffers[c].mData);
        auto* destination = static_cast<Float32*>(output.mBuffers[c].mData);
        AUKernelBase* kernel = c < kernels_.size() ? kernels_[c].get() : nullptr;
        if (bypass || !kernel) {
            // In-place buffers already hold the result; memmove allows for partly overlapping
            // ones.
            if (source != destination) std::memmove(destination, source, frames * sizeof(Float32));
            continue;
        }
        bool silence = false;
        // Channels run in order, so a parameter changed by one kernel is seen by the next within
        // the same call.
        kernel->Process(source, destination, frames, 1, silence);
    }
    return noErr;
}

AudioUnitParameterValue AUEffectBase::GetParameter(AudioUnitParameterID id)
{
    return GlobalElement()->GetParameter(id);
}

void AUEffectBase::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    GlobalElement()->SetParameter(id, value);
}
