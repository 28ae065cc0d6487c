#pragma once
// Effects with one input and one output element of equal channel counts, processed
// channel by channel by kernels the effect makes (one per channel, at Initialize).
//
// A host may reset or bypass the effect from its own thread while a render call runs:
// the kernels are then reset on the render thread, at the start of the next call.
#include <atomic>
#include <memory>
#include <vector>

#include "audiounit/AUBase.h"

class AUEffectBase;

// Processes one channel. The kit owns kernels: it makes them through NewKernel when the
// effect is initialised and deletes them at Cleanup and with the effect.
class AUKernelBase {
public:
    explicit AUKernelBase(AUEffectBase* audioUnit) : mAudioUnit(audioUnit) {}
    virtual ~AUKernelBase() = default;

    // Host reset: drop the processing state. Called on the render thread, before the
    // first render call after the host's reset.
    virtual void Reset() {}
    // Reads `frames` samples of one channel from source and writes as many to
    // destination (possibly the same buffer). Called on the render thread.
    virtual void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                         bool& ioSilence) = 0;

    // The effect's current global parameter value (0 for an unknown id). Real-time safe.
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const;
    Float64 GetSampleRate() const;
    UInt32 GetChannelNum() const { return channel_; }
    void SetChannelNum(UInt32 channel) { channel_ = channel; }

protected:
    AUEffectBase* mAudioUnit;

private:
    UInt32 channel_ = 0;
};

class AUEffectBase : public AUBase {
public:
    AUEffectBase(AudioComponentInstance instance, bool inProcessesInPlace = true);
    ~AUEffectBase() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;

    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
                         UInt32 inDataSize) override;

    // A new kernel for one channel, or null. Called at Initialize (host thread).
    virtual AUKernelBase* NewKernel() { return nullptr; }

    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                AudioBufferList& output, UInt32 frames) override;

    // Global parameter access for kernels and the effect itself.
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id);
    void SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
    using AUBase::GetParameter;
    using AUBase::SetParameter;

    bool ProcessesInPlace() const { return processesInPlace_; }
    bool IsBypassEffect() const { return bypass_.load(std::memory_order_relaxed); }
    UInt32 GetNumberOfKernels() const { return UInt32(kernels_.size()); }
    AUKernelBase* GetKernel(UInt32 channel) { return channel < kernels_.size() ? kernels_[channel].get() : nullptr; }

private:
    std::vector<std::unique_ptr<AUKernelBase>> kernels_;
    bool processesInPlace_;
    std::atomic<bool> bypass_{false};
    std::atomic<bool> resetPending_{false};  // the kernels reset at the next render call
};
