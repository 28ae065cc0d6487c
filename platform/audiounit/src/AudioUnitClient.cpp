/*
 * Drives an audio unit from the host side through its component entry function alone. Open()
 * obtains the object, and the later requests go through Call(), which packs their arguments into a
 * ComponentParameters block and passes it to the entry with that object. To render, call Open(),
 * SetFormat(), SetMaxFramesPerSlice() and Initialize() before Process(). Process() works in place
 * on the caller's buffers and keeps the running sample time.
 */
#include "audiounit/AudioUnitClient.h"

#include <cstring>

OSStatus AudioUnitClient::Open(AudioComponentEntryProc entry, AUEventListenerProc listener, void* refCon)
{
    // An already open unit is closed first, while entry_ still points to its own entry function.
    Close();
    if (!entry) return kAudio_ParamError;
    // The listener is stored before the open call, which hands the address of record_ to the
    // component.
    record_.eventListener = listener;
    record_.eventListenerRefCon = refCon;
    entry_ = entry;
    void* object = nullptr;
    ComponentParameters p{};
    p.what = kComponentOpenSelect;
    p.paramSize = 2;
    p.params[0] = reinterpret_cast<intptr_t>(&record_);
    p.params[1] = reinterpret_cast<intptr_t>(&object);
    OSStatus result = entry_(&p, nullptr);
    // Success without an object counts as a failed initialization, so object_ is set only for a
    // usable unit. The other methods test object_ to tell whether a unit is open.
    if (result != noErr || !object) {
        entry_ = nullptr;
        return result != noErr ? result : kAudioUnitErr_FailedInitialization;
    }
    object_ = object;
    return noErr;
}

void AudioUnitClient::Close()
{
    // Makes a repeated Close(), or one after a failed Open(), do nothing.
    if (!object_) return;
    ComponentParameters p{};
    p.what = kComponentCloseSelect;
    entry_(&p, object_);
    object_ = nullptr;
    entry_ = nullptr;
}

// Arguments are positional: their order must match the indexes AUBaseDispatch() reads for the
// selector. Without an open unit the answer is kAudio_ParamError, and arguments beyond
// kComponentParametersMax are dropped.
OSStatus AudioUnitClient::Call(SInt16 selector, std::initializer_list<intptr_t> args)
{
    if (!object_) return kAudio_ParamError;
    ComponentParameters p{};
    p.what = selector;
    int i = 0;
    for (intptr_t a : args) {
        if (i == kComponentParametersMax) break;
        p.params[i++] = a;
    }
    // Holds the number of arguments, not their size in bytes.
    p.paramSize = UInt8(i);
    return entry_(&p, object_);
}

ComponentResult AudioUnitClient::Version() { return Call(kComponentVersionSelect, {}); }

OSStatus AudioUnitClient::SetFormat(Float64 sampleRate, UInt32 channels)
{
    const AudioStreamBasicDescription f = MakeCanonicalStreamFormat(sampleRate, channels);
    OSStatus result = SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
    // If the input refuses the format, the output is not asked. If the output refuses it, the
    // input is not set back.
    if (result != noErr) return result;
    return SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
}

OSStatus AudioUnitClient::SetMaxFramesPerSlice(UInt32 frames)
{
    return SetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof frames);
}

OSStatus AudioUnitClient::Initialize() { return Call(kAudioUnitInitializeSelect, {}); }
OSStatus AudioUnitClient::Uninitialize() { return Call(kAudioUnitUninitializeSelect, {}); }
OSStatus AudioUnitClient::Reset() { return Call(kAudioUnitResetSelect, {kAudioUnitScope_Global, 0}); }

OSStatus AudioUnitClient::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                          UInt32& size, Boolean& writable)
{
    return Call(kAudioUnitGetPropertyInfoSelect, {intptr_t(id), intptr_t(scope), intptr_t(element),
                                                  reinterpret_cast<intptr_t>(&size),
                                                  reinterpret_cast<intptr_t>(&writable)});
}

// On entry size is the capacity of data in bytes; on success it becomes the size of the property.
OSStatus AudioUnitClient::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      void* data, UInt32& size)
{
    return Call(kAudioUnitGetPropertySelect, {intptr_t(id), intptr_t(scope), intptr_t(element),
                                              reinterpret_cast<intptr_t>(data), reinterpret_cast<intptr_t>(&size)});
}

OSStatus AudioUnitClient::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      const void* data, UInt32 size)
{
    return Call(kAudioUnitSetPropertySelect, {intptr_t(id), intptr_t(scope), intptr_t(element),
                                              reinterpret_cast<intptr_t>(data), intptr_t(size)});
}

OSStatus AudioUnitClient::GetParameter(AudioUnitParameterID id, AudioUnitParameterValue& value)
{
    return Call(kAudioUnitGetParameterSelect, {intptr_t(id), kAudioUnitScope_Global, 0,
                                               reinterpret_cast<intptr_t>(&value)});
}

OSStatus AudioUnitClient::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    // Arguments are integers, so the float travels by address and must only live until the call
    // returns. The last 0 is the offset in frames.
    return Call(kAudioUnitSetParameterSelect, {intptr_t(id), kAudioUnitScope_Global, 0,
                                               reinterpret_cast<intptr_t>(&value), 0});
}

// Asks for the list's size, then the ids, then each parameter's details. On an error out keeps the
// descriptions completed so far.
OSStatus AudioUnitClient::DescribeParameters(std::vector<ParameterDescription>& out)
{
    out.clear();
    UInt32 size = 0;
    Boolean writable = false;
    OSStatus result = GetPropertyInfo(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, size, writable);
    if (result != noErr) return result;
    // With 4-byte ids, a size of 8 gives two entries.
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (!ids.empty()) {
        result = GetProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), size);
        if (result != noErr) return result;
    }
    for (AudioUnitParameterID id : ids) {
        ParameterDescription d;
        d.id = id;
        UInt32 infoSize = sizeof d.info;
        result = GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &d.info, infoSize);
        if (result != noErr) return result;
        // Ends the name even if the unit filled the whole array.
        d.info.name[sizeof d.info.name - 1] = '\0';
        if ((d.info.flags & kAudioUnitParameterFlag_HasCFNameString) && d.info.cfNameString) {
            const char* text = CFStringGetCStringPtr(d.info.cfNameString, kCFStringEncodingUTF8);
            // Copied before the release below, because text may point into the CFString itself.
            // Without a direct UTF-8 pointer the name stays empty.
            d.name = text ? text : "";
            // This flag hands ownership of the string to the caller, so info.cfNameString must not
            // be used afterwards.
            if (d.info.flags & kAudioUnitParameterFlag_CFNameRelease) CFRelease(d.info.cfNameString);
        } else {
            d.name = d.info.name;
        }
        CFArrayRef strings = nullptr;
        UInt32 stringsSize = sizeof strings;
        // Value strings are optional: a refusal leaves valueStrings empty and does not end the
        // listing.
        if (GetProperty(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &strings, stringsSize) ==
                noErr &&
            strings) {
            for (CFIndex i = 0; i < CFArrayGetCount(strings); ++i) {
                const char* text =
                    CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, i)), kCFStringEncodingUTF8);
                d.valueStrings.push_back(text ? text : "");
            }
            // The caller owns the array; its texts have been copied by now.
            CFRelease(strings);
        }
        out.push_back(std::move(d));
    }
    return noErr;
}

OSStatus AudioUnitClient::Process(float* const* channels, UInt32 numChannels, UInt32 frames)
{
    // The upper bound keeps the loop within the fixed mBuffers array.
    if (!channels || numChannels > kAudioBufferListMaxBuffers) return kAudio_ParamError;
    buffers_.mNumberBuffers = numChannels;
    for (UInt32 c = 0; c < numChannels; ++c) {
        buffers_.mBuffers[c].mNumberChannels = 1;
        // Each buffer carries one channel, so 256 frames make 1024 bytes.
        buffers_.mBuffers[c].mDataByteSize = frames * UInt32(sizeof(float));
        buffers_.mBuffers[c].mData = channels[c];
    }
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp time{};
    time.mSampleTime = sampleTime_;
    // The same list serves as input and output, so the result replaces the caller's samples.
    OSStatus result = Call(kAudioUnitProcessSelect, {reinterpret_cast<intptr_t>(&flags), reinterpret_cast<intptr_t>(&time),
                                                     intptr_t(frames), reinterpret_cast<intptr_t>(&buffers_),
                                                     reinterpret_cast<intptr_t>(&buffers_)});
    // Time moves only with rendered audio: after one good call of 256 frames the next starts at
    // 256, while a refused call leaves it unchanged.
    if (result == noErr) sampleTime_ += frames;
    return result;
}
