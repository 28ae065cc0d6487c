/*
 * Builds the float stream format that client and unit exchange, and delivers a unit's events to
 * the listener stored in its instance record.
 */
#include "audiounit/AudioUnitTypes.h"

AudioStreamBasicDescription MakeCanonicalStreamFormat(Float64 sampleRate, UInt32 channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Channels are not interleaved, so the byte sizes cover one channel and stay 4 whatever the
    // channel count.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

OSStatus AUEventListenerNotify(void*, void*, const AudioUnitEvent* event)
{
    if (!event) return kAudio_ParamError;
    // The event type decides which member of the argument union holds the unit.
    AudioUnit unit = event->mEventType == kAudioUnitEvent_PropertyChange ? event->mArgument.mProperty.mAudioUnit
                                                                         : event->mArgument.mParameter.mAudioUnit;
    if (!unit) return kAudio_ParamError;
    if (unit->eventListener) unit->eventListener(unit->eventListenerRefCon, event);
    return noErr;
}
