#pragma once
// The base of every plug-in: scopes and elements, the global parameter store, the
// stream formats and the property and parameter queries a host makes.
//
// Threads: the host calls the queries and SetParameter on its own threads; the render
// thread reads parameter values (stored as atomics, so a value set during a render
// call takes effect at the next one). Nothing here locks.
#include <atomic>
#include <memory>
#include <vector>

#include "audiounit/AudioUnitTypes.h"

// One element of a scope: a set of parameters (indexed by dense ids from 0) and, for
// input and output elements, a stream format.
class AUElement {
public:
    AUElement();

    // Declares `count` parameters with ids 0 .. count-1, all 0. May allocate.
    void UseIndexedParameters(UInt32 count);
    UInt32 GetNumberOfParameters() const { return count_; }
    bool HasParameterID(AudioUnitParameterID id) const { return id < count_; }
    // The current value, 0 for an unknown id. Safe on the audio thread.
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const;
    // Stores the value as given (no range check). Safe on any thread; false for an unknown id.
    bool SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);

    const AudioStreamBasicDescription& GetStreamFormat() const { return format_; }
    void SetStreamFormat(const AudioStreamBasicDescription& format) { format_ = format; }

private:
    std::unique_ptr<std::atomic<float>[]> values_;
    UInt32 count_ = 0;
    AudioStreamBasicDescription format_;
};

class AUScope {
public:
    explicit AUScope(UInt32 elements = 1);
    UInt32 GetNumberOfElements() const { return UInt32(elements_.size()); }
    AUElement* GetElement(AudioUnitElement element);  // null when out of range

private:
    std::vector<std::unique_ptr<AUElement>> elements_;
};

class AUBase {
public:
    explicit AUBase(AudioComponentInstance instance, UInt32 numInputs = 1, UInt32 numOutputs = 1);
    virtual ~AUBase();
    AUBase(const AUBase&) = delete;
    AUBase& operator=(const AUBase&) = delete;

    // ---- life cycle (host thread) ----
    OSStatus DoInitialize();    // Initialize() once; fails while already initialised is harmless
    void DoCleanup();           // back to uninitialised
    bool IsInitialized() const { return initialized_; }
    virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() {}
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);

    // ---- queries ----
    virtual ComponentResult Version() { return 0x00010000; }
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32& outDataSize, Boolean& outWritable);
    // ioData points to at least the size GetPropertyInfo reports.
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* inData, UInt32 inDataSize);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo);
    // For a parameter with value strings: 0, and when outStrings is not null a new array
    // the caller releases.
    virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings);
    // The name of a parameter clump (kAudioUnitProperty_ParameterClumpName, global scope):
    // store a retained name in outName and return 0, or an error. No clump names by default.
    virtual OSStatus CopyClumpName(AudioUnitScope scope, UInt32 clumpID, UInt32 desiredLength, CFStringRef* outName);
    virtual bool SupportsTail() { return false; }
    virtual Float64 GetLatency() { return 0.0; }
    virtual Float64 GetTailTime() { return 0.0; }

    // ---- parameters ----
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue& outValue);
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value, UInt32 bufferOffset);

    // ---- render ----
    // Processes `frames` frames of the input buffer list into the output list (they may
    // be the same list). Checks the formats and the frame count, then calls ProcessBufferLists.
    OSStatus DoProcess(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& time, UInt32 frames,
                       const AudioBufferList& input, AudioBufferList& output);
    virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                        AudioBufferList& output, UInt32 frames) = 0;

    // ---- accessors ----
    AUScope& Globals() { return global_; }
    AUScope& Inputs() { return input_; }
    AUScope& Outputs() { return output_; }
    AUScope* GetScope(AudioUnitScope scope);
    AUElement* GlobalElement() { return global_.GetElement(0); }
    AudioComponentInstance GetComponentInstance() const { return instance_; }
    UInt32 GetMaxFramesPerSlice() const { return maxFramesPerSlice_; }
    Float64 GetSampleRate() const;  // of output element 0
    UInt32 GetNumberOfChannels() const;  // of output element 0
    // Creates the elements; constructors call it before declaring parameters.
    void CreateElements() {}

private:
    AudioComponentInstance instance_;
    AUScope global_;
    AUScope input_;
    AUScope output_;
    UInt32 maxFramesPerSlice_ = 4096;
    bool initialized_ = false;
};
