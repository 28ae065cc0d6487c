/*
 * Answers a host's property, parameter and render calls for a plug-in, keeping parameter values in
 * atomics and stream formats per element. Calls that name a scope and element resolve them to an
 * AUElement first, and a failed lookup becomes an error code. Reading a property goes through
 * GetPropertyInfo before any data is written, so both apply the same scope and element checks. The
 * initialised flag ties the rest together: formats and the frame limit can change only while it is
 * false, and DoProcess hands buffers to the derived class only while it is true.
 */
#include "audiounit/AUBase.h"

#include <cmath>
#include <cstring>

AUElement::AUElement() : format_(MakeCanonicalStreamFormat(44100.0, 2)) {}

// Replaces the whole array, so values stored earlier are lost. A count of 0 leaves no array, and
// every id is then unknown.
void AUElement::UseIndexedParameters(UInt32 count)
{
    // The allocation happens before anything is replaced, so if it throws, the old array and the
    // old count still match.
    values_.reset(count ? new std::atomic<float>[count] : nullptr);
    // Before C++20 a new atomic array holds indeterminate values, so each one needs this explicit
    // store.
    for (UInt32 i = 0; i < count; ++i) values_[i].store(0.0f, std::memory_order_relaxed);
    count_ = count;
}

AudioUnitParameterValue AUElement::GetParameter(AudioUnitParameterID id) const
{
    // Relaxed order is enough for a value that stands alone, but it promises nothing about the
    // order in which a reader sees changes to two different parameters.
    return id < count_ ? values_[id].load(std::memory_order_relaxed) : 0.0f;
}

bool AUElement::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    if (id >= count_) return false;
    values_[id].store(value, std::memory_order_relaxed);
    return true;
}

AUScope::AUScope(UInt32 elements)
{
    // Elements are held by pointer, so the address GetElement returns does not depend on the
    // vector's own storage.
    for (UInt32 i = 0; i < elements; ++i) elements_.push_back(std::make_unique<AUElement>());
}

AUElement* AUScope::GetElement(AudioUnitElement element)
{
    return element < elements_.size() ? elements_[element].get() : nullptr;
}

AUBase::AUBase(AudioComponentInstance instance, UInt32 numInputs, UInt32 numOutputs)
    : instance_(instance), global_(1), input_(numInputs), output_(numOutputs)
{
}

// Cleanup is not called here, and a virtual call from this destructor would reach only the empty
// base version. A derived class has to release its own resources when it is destroyed.
AUBase::~AUBase() = default;

OSStatus AUBase::DoInitialize()
{
    if (initialized_) return noErr;
    OSStatus result = Initialize();
    // The flag is set only on success, so after a failed Initialize the unit still counts as
    // uninitialised: the host can try again, and DoCleanup will not call Cleanup for that attempt.
    if (result == noErr) initialized_ = true;
    return result;
}

void AUBase::DoCleanup()
{
    if (initialized_) Cleanup();
    initialized_ = false;
}

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

AUScope* AUBase::GetScope(AudioUnitScope scope)
{
    switch (scope) {
    case kAudioUnitScope_Global: return &global_;
    case kAudioUnitScope_Input: return &input_;
    case kAudioUnitScope_Output: return &output_;
    default: return nullptr;
    }
}

Float64 AUBase::GetSampleRate() const
{
    // GetElement is not const, hence the cast; nothing is modified. The result is dereferenced
    // unchecked, so the unit needs at least one output element.
    return const_cast<AUScope&>(output_).GetElement(0)->GetStreamFormat().mSampleRate;
}

UInt32 AUBase::GetNumberOfChannels() const
{
    return const_cast<AUScope&>(output_).GetElement(0)->GetStreamFormat().mChannelsPerFrame;
}

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 UInt32& outDataSize, Boolean& outWritable)
{
    AUScope* s = GetScope(scope);
    if (!s) return kAudioUnitErr_InvalidScope;
    // Properties are read-only unless their case below says otherwise.
    outWritable = false;
    switch (id) {
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
        if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!s->GetElement(element)) return kAudioUnitErr_InvalidElement;
        outDataSize = id == kAudioUnitProperty_SampleRate ? sizeof(Float64) : sizeof(AudioStreamBasicDescription);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterList:
        // The size depends on the parameter count: with 3 global parameters it is 12 bytes, which
        // GetProperty fills with the ids 0, 1, 2. Other scopes report an empty list, not an error.
        outDataSize = scope == kAudioUnitScope_Global ? GlobalElement()->GetNumberOfParameters() * sizeof(UInt32) : 0;
        return noErr;
    case kAudioUnitProperty_ParameterInfo:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(AudioUnitParameterInfo);
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings: {
        // For this property the element argument carries the parameter id. The null array pointer
        // asks only whether the parameter has value strings, so no array is created.
        OSStatus result = GetParameterValueStrings(scope, element, nullptr);
        if (result != noErr) return result;
        outDataSize = sizeof(CFArrayRef);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount:
        outDataSize = sizeof(UInt32);
        return noErr;
    case kAudioUnitProperty_Latency:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_TailTime:
        // Support is tested before scope, so a unit without a tail reports an invalid property in
        // every valid scope.
        if (!SupportsTail()) return kAudioUnitErr_InvalidProperty;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterClumpName:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(AudioUnitParameterNameInfo);
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AUBase::CopyClumpName(AudioUnitScope, UInt32, UInt32, CFStringRef*)
{
    return kAudioUnitErr_InvalidPropertyValue;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    if (!outData) return kAudio_ParamError;
    UInt32 size = 0;
    Boolean writable = false;
    // This call is virtual, so a derived class's answer counts here too. The base cases below
    // dereference the scope and element without a null check and rely on this having rejected bad
    // ones.
    OSStatus result = GetPropertyInfo(id, scope, element, size, writable);
    if (result != noErr) return result;
    switch (id) {
    case kAudioUnitProperty_SampleRate: {
        const Float64 rate = GetScope(scope)->GetElement(element)->GetStreamFormat().mSampleRate;
        std::memcpy(outData, &rate, sizeof rate);
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription& f = GetScope(scope)->GetElement(element)->GetStreamFormat();
        std::memcpy(outData, &f, sizeof f);
        return noErr;
    }
    case kAudioUnitProperty_ParameterList: {
        auto* ids = static_cast<UInt32*>(outData);
        if (scope == kAudioUnitScope_Global)
            for (UInt32 i = 0; i < GlobalElement()->GetNumberOfParameters(); ++i) ids[i] = i;
        return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
        // As with the value strings, element is the parameter id here, not an index into the
        // scope.
        return GetParameterInfo(scope, element, *static_cast<AudioUnitParameterInfo*>(outData));
    case kAudioUnitProperty_ParameterValueStrings:
        return GetParameterValueStrings(scope, element, static_cast<CFArrayRef*>(outData));
    case kAudioUnitProperty_ElementCount: {
        const UInt32 count = GetScope(scope)->GetNumberOfElements();
        std::memcpy(outData, &count, sizeof count);
        return noErr;
    }
    case kAudioUnitProperty_Latency: {
        const Float64 latency = GetLatency();
        std::memcpy(outData, &latency, sizeof latency);
        return noErr;
    }
    case kAudioUnitProperty_TailTime: {
        const Float64 tail = GetTailTime();
        std::memcpy(outData, &tail, sizeof tail);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        std::memcpy(outData, &maxFramesPerSlice_, sizeof maxFramesPerSlice_);
        return noErr;
    case kAudioUnitProperty_ParameterClumpName: {
        auto* info = static_cast<AudioUnitParameterNameInfo*>(outData);
        CFStringRef name = nullptr;
        // The record works in both directions: the caller fills in the clump id and desired length
        // before the call, and outName is written only on success. The name arrives retained, so
        // the caller has to release it.
        const OSStatus status = CopyClumpName(scope, UInt32(info->inID), UInt32(info->inDesiredLength), &name);
        if (status == noErr) info->outName = name;
        return status;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

namespace {

// The channel limit equals the fixed size of AudioBufferList's array, so 64 channels pass and 65
// are refused. DoProcess relies on this when it indexes mBuffers by channel.
bool IsSupportedFormat(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
           (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && f.mBitsPerChannel == 32 &&
           f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= kAudioBufferListMaxBuffers && std::isfinite(f.mSampleRate) &&
           f.mSampleRate >= 1000.0 && f.mSampleRate <= 1536000.0;
}

}  // namespace

OSStatus AUBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             const void* inData, UInt32 inDataSize)
{
    if (!inData) return kAudio_ParamError;
    AUScope* s = GetScope(scope);
    if (!s) return kAudioUnitErr_InvalidScope;
    switch (id) {
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat: {
        if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        AUElement* e = s->GetElement(element);
        if (!e) return kAudioUnitErr_InvalidElement;
        // Formats are frozen while initialised, so whatever a derived class sets up from the rate
        // or channel count in Initialize stays valid until DoCleanup.
        if (initialized_) return kAudioUnitErr_Initialized;
        // Changes go into a copy that is stored only after it passes the check, so a refused value
        // leaves the element as it was. Setting only the rate keeps the other fields: 48000 on the
        // default format still means 2 channels.
        AudioStreamBasicDescription f = e->GetStreamFormat();
        if (id == kAudioUnitProperty_SampleRate) {
            if (inDataSize < sizeof(Float64)) return kAudio_ParamError;
            std::memcpy(&f.mSampleRate, inData, sizeof(Float64));
        } else {
            if (inDataSize < sizeof f) return kAudio_ParamError;
            std::memcpy(&f, inData, sizeof f);
        }
        if (!IsSupportedFormat(f)) return kAudioUnitErr_FormatNotSupported;
        e->SetStreamFormat(f);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (inDataSize < sizeof(UInt32)) return kAudio_ParamError;
        if (initialized_) return kAudioUnitErr_Initialized;
        UInt32 frames = 0;
        std::memcpy(&frames, inData, sizeof frames);
        // Accepts 1 to 1048576 frames. At the upper limit one channel takes 4 MiB of 32-bit
        // samples, which still fits the 32-bit mDataByteSize.
        if (frames == 0 || frames > (1u << 20)) return kAudioUnitErr_InvalidPropertyValue;
        maxFramesPerSlice_ = frames;
        return noErr;
    }
    default: {
        UInt32 size = 0;
        Boolean writable = false;
        // Used to choose the error: a property that exists but cannot be set here gives "not
        // writable", while an unknown one, or a wrong scope, keeps the error from the query. A
        // derived class must handle its own writable properties before passing a call on to this
        // method.
        OSStatus result = GetPropertyInfo(id, scope, element, size, writable);
        return result != noErr ? result : kAudioUnitErr_PropertyNotWritable;
    }
    }
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&)
{
    return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                              AudioUnitParameterValue& outValue)
{
    AUScope* s = GetScope(scope);
    if (!s) return kAudioUnitErr_InvalidScope;
    AUElement* e = s->GetElement(element);
    if (!e) return kAudioUnitErr_InvalidElement;
    // AUElement::GetParameter returns 0 for an unknown id, which looks like a real value, so the
    // id is checked first to give the host an error instead.
    if (!e->HasParameterID(id)) return kAudioUnitErr_InvalidParameter;
    outValue = e->GetParameter(id);
    return noErr;
}

// The buffer offset is ignored: the value is stored at once and not scheduled for a frame within
// the buffer. No range check is made against the parameter's minimum and maximum either.
OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                              AudioUnitParameterValue value, UInt32)
{
    AUScope* s = GetScope(scope);
    if (!s) return kAudioUnitErr_InvalidScope;
    AUElement* e = s->GetElement(element);
    if (!e) return kAudioUnitErr_InvalidElement;
    return e->SetParameter(id, value) ? noErr : kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::DoProcess(AudioUnitRenderActionFlags& flags, const AudioTimeStamp&, UInt32 frames,
                           const AudioBufferList& input, AudioBufferList& output)
{
    if (!initialized_) return kAudioUnitErr_Uninitialized;
    if (frames > maxFramesPerSlice_) return kAudioUnitErr_TooManyFramesToProcess;
    const UInt32 channels = GetNumberOfChannels();
    // The count comes from output element 0, and both lists must match it exactly, with one buffer
    // per channel.
    if (input.mNumberBuffers != channels || output.mNumberBuffers != channels) return kAudio_ParamError;
    for (UInt32 c = 0; c < channels; ++c) {
        const AudioBuffer& in = input.mBuffers[c];
        const AudioBuffer& out = output.mBuffers[c];
        // Every buffer is checked before any processing starts, so an error here leaves the output
        // untouched. For 512 frames each buffer must hold at least 2048 bytes; larger ones are
        // accepted. With 0 frames the sizes always pass, but the data pointers must still not be
        // null.
        if (!in.mData || !out.mData || in.mDataByteSize < frames * sizeof(Float32) ||
            out.mDataByteSize < frames * sizeof(Float32))
            return kAudio_ParamError;
    }
    return ProcessBufferLists(flags, input, output, frames);
}
