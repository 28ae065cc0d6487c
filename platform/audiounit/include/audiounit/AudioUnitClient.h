#pragma once
// The host side of the component interface: opens one plug-in instance through its
// entry function and makes the calls an Audio Unit host makes. Used by auhost and
// the tests. Not for the audio thread except Process, which allocates nothing.
#include <string>
#include <vector>

#include "audiounit/ComponentEntryPoint.h"

struct ParameterDescription {
    AudioUnitParameterID id = 0;
    AudioUnitParameterInfo info{};
    std::string name;                       // from the CF name, or the C name
    std::vector<std::string> valueStrings;  // empty when the parameter has none
};

class AudioUnitClient {
public:
    AudioUnitClient() = default;
    ~AudioUnitClient() { Close(); }
    AudioUnitClient(const AudioUnitClient&) = delete;
    AudioUnitClient& operator=(const AudioUnitClient&) = delete;

    // Opens an instance through the entry; events the plug-in sends reach listener.
    OSStatus Open(AudioComponentEntryProc entry, AUEventListenerProc listener = nullptr, void* refCon = nullptr);
    void Close();
    bool IsOpen() const { return object_ != nullptr; }

    OSStatus Call(SInt16 selector, std::initializer_list<intptr_t> args);

    ComponentResult Version();
    OSStatus SetFormat(Float64 sampleRate, UInt32 channels);  // input and output
    OSStatus SetMaxFramesPerSlice(UInt32 frames);
    OSStatus Initialize();
    OSStatus Uninitialize();
    OSStatus Reset();
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             Boolean& writable);
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32& size);
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size);
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value);
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
    // Every global parameter with its info and value strings.
    OSStatus DescribeParameters(std::vector<ParameterDescription>& out);
    // Processes non-interleaved channels (channels[c] points to frames samples, in place).
    OSStatus Process(float* const* channels, UInt32 numChannels, UInt32 frames);

private:
    AudioComponentEntryProc entry_ = nullptr;
    void* object_ = nullptr;
    ComponentInstanceRecord record_{};
    AudioBufferList buffers_{};
    Float64 sampleTime_ = 0;
};
