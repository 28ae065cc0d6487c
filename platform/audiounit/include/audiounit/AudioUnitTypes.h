#pragma once
// Types, codes and records of the Audio Unit component interface, as our plug-ins
// and hosts use them. Our own stand-in: the component instance is a small record
// the host fills, and the entry function of a module takes the selector record
// below (see ComponentEntryPoint.h and AudioUnitClient.h).
#include <cstdint>

#include "macos/CoreFoundation.h"

typedef int32_t OSStatus;
typedef int32_t ComponentResult;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint8_t UInt8;
typedef int16_t SInt16;
typedef double Float64;
typedef float Float32;

typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitParameterUnit;
typedef UInt32 AudioUnitParameterOptions;
typedef UInt32 AudioUnitRenderActionFlags;

enum : OSStatus {
    noErr = 0,
    kAudio_ParamError = -50,
    kAudio_MemFullError = -108,
    badComponentSelector = -2147479808,  // 0x80008000
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_InvalidFile = -10871,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_PropertyNotInUse = -10850,
    kAudioUnitErr_Initialized = -10849,
};

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ParameterClumpName = 35,
};

enum : AudioUnitParameterUnit {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
};

enum : AudioUnitParameterOptions {
    kAudioUnitParameterFlag_CFNameRelease = 0x00000010,
    // This kit's own: the parameter is kept for hosts and stored settings but does not
    // change the sound; hosts show it as such.
    kAudioUnitParameterFlag_HasNoEffect = 0x00000400,
    kAudioUnitParameterFlag_HasClump = 0x00100000,
    kAudioUnitParameterFlag_DisplayLogarithmic = 0x00400000,
    kAudioUnitParameterFlag_IsHighResolution = 0x00800000,
    kAudioUnitParameterFlag_HasCFNameString = 0x08000000,
    kAudioUnitParameterFlag_IsWritable = 0x40000000,
    kAudioUnitParameterFlag_IsReadable = 0x80000000,
};

enum : UInt32 { kAudioUnitClumpID_System = 0 };

// Room for the UTF-8 copy of a parameter name (a longer name is cut, never overrun).
enum { kAudioUnitParameterInfoNameSize = 64 };

struct AudioUnitParameterInfo {
    char name[kAudioUnitParameterInfoNameSize];
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
};

struct AudioUnitParameterNameInfo {  // the record of the clump-name property
    SInt32 inID;
    SInt32 inDesiredLength;
    CFStringRef outName;
};

// Stream format: 32-bit float, one buffer per channel (non-interleaved).
enum : UInt32 {
    kAudioFormatLinearPCM = 0x6C70636D,  // 'lpcm'
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
};

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

// The canonical effect format for a rate and channel count.
AudioStreamBasicDescription MakeCanonicalStreamFormat(Float64 sampleRate, UInt32 channels);

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

enum { kAudioBufferListMaxBuffers = 64 };

struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[kAudioBufferListMaxBuffers];
};

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt32 mFlags;
};

// ---- parameter and property change events ----
struct ComponentInstanceRecord;
typedef ComponentInstanceRecord* AudioComponentInstance;
typedef AudioComponentInstance AudioUnit;

enum : UInt32 {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3,
};

struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

struct AudioUnitEvent {
    UInt32 mEventType;
    union {
        AudioUnitParameter mParameter;
        AudioUnitProperty mProperty;
    } mArgument;
};

typedef void (*AUEventListenerProc)(void* refCon, const AudioUnitEvent* event);

// What the host knows a plug-in instance by. The host owns the record and may set a
// listener that receives every event the plug-in sends about itself.
struct ComponentInstanceRecord {
    AUEventListenerProc eventListener;
    void* eventListenerRefCon;
};

// Sends an event to the listener of the instance it names (parameter or property
// events). Synchronous: the listener runs on the caller's thread, so a listener
// reached from the render thread must not block. Returns kAudio_ParamError for a
// null event or instance.
OSStatus AUEventListenerNotify(void* sendingObject, void* sendingListener, const AudioUnitEvent* event);
static_assert(sizeof(AudioUnitParameterNameInfo) == 16, "clump-name record");
