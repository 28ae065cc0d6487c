#pragma once
// What every plug-in of the family shares: the table-driven parameter interface on
// top of AUEffectBase, the FFT-size table and the helpers kernels read parameters with.
#include <cstddef>

#include "audiounit/AUEffectBase.h"
#include "audiounit/ComponentEntryPoint.h"

namespace phasevocoder {

// The FFT sizes selected by a plug-in's "FFT Size" parameter: entry k is 512 * 2^k.
extern const UInt32 kFFTSizeArray[8];
extern const char* const kFFTSizeValueStrings[8];
constexpr UInt32 kFFTSizeCount = 8;

// The FFT size for a value of "FFT Size", the index truncated and kept within the table.
UInt32 FFTSizeForIndex(float value);

// Readable and writable: set on every parameter.
constexpr AudioUnitParameterOptions kDefaultParameterFlags =
    kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// One row of a plug-in's parameter table.
struct ParameterSpec {
    const char* name;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions extraFlags;  // high resolution, logarithmic display, has clump
    const char* const* valueStrings;       // null when the parameter has none
    UInt32 valueStringCount;
    UInt32 clumpID;
};

// An effect whose parameters are a constant table: ids 0 .. count-1 on the global
// element, set to their defaults at construction.
class VornEffect : public AUEffectBase {
public:
    VornEffect(AudioComponentInstance instance, const ParameterSpec* table, UInt32 count, bool supportsTail);

    ComponentResult Version() override { return 0x00010000; }
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override;
    bool SupportsTail() override { return supportsTail_; }
    // Makes the kernels, then lets each prepare everything its render calls will need
    // (host thread), so that rendering never allocates, plans or locks.
    OSStatus Initialize() override;
    // Renders with denormals flushed to zero, then gives the host's thread its mode back.
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                AudioBufferList& output, UInt32 frames) override;

    UInt32 GetParameterCount() const { return count_; }
    const ParameterSpec* GetParameterSpec(AudioUnitParameterID id) const { return id < count_ ? &table_[id] : nullptr; }
    // The current value brought into the parameter's range (a value that is not a
    // number reads as the default). Real-time safe.
    AudioUnitParameterValue GetClampedParameter(AudioUnitParameterID id);

protected:
    // Lets a plug-in derive a range from the sample rate; used by GetParameterInfo and
    // GetClampedParameter, so it must be real-time safe.
    virtual void AdjustParameterRange(AudioUnitParameterID, AudioUnitParameterValue& /*min*/,
                                      AudioUnitParameterValue& /*max*/) {}

private:
    const ParameterSpec* table_;
    UInt32 count_;
    bool supportsTail_;
};

// A kernel of a VornEffect: reads parameters within their ranges.
class VornKernel : public AUKernelBase {
public:
    explicit VornKernel(AUEffectBase* audioUnit) : AUKernelBase(audioUnit) {}
    AudioUnitParameterValue Param(AudioUnitParameterID id) const
    {
        return static_cast<VornEffect*>(mAudioUnit)->GetClampedParameter(id);
    }
    VornEffect* Effect() const { return static_cast<VornEffect*>(mAudioUnit); }
    // Called once the effect has made its kernels, on the host's thread: allocate and plan
    // here what the render calls need. False when memory ran out (the kernel stays silent).
    virtual bool PrepareForRendering() { return true; }
};

// Amplitude decibels to a factor (10^(dB/20)), in single precision.
float DecibelsToAmplitude(float dB);

}  // namespace phasevocoder
