/*
 * Drives an effect's parameters from one table of specifications and wraps its rendering. The
 * constructor loads the defaults, and the host's queries read the same table, in which a
 * parameter's id is its index. GetClampedParameter holds a value to the same adjusted range that
 * GetParameterInfo reports, so both rely on AdjustParameterRange. Kernels are prepared in
 * Initialize, after the base class has succeeded, and rendering then runs with denormals flushed
 * to zero.
 */
#include "phasevocoder/PluginShell.h"

#include <cmath>

#include "accelerate/FloatingPointMode.h"

namespace phasevocoder {

// Entry i here must match entry i of the strings below, since one parameter value selects both.
const UInt32 kFFTSizeArray[8] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
const char* const kFFTSizeValueStrings[8] = {"512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"};

UInt32 FFTSizeForIndex(float value)
{
    if (!(value >= 0.0f)) return kFFTSizeArray[0];  // negative or not a number
    const float top = float(kFFTSizeCount - 1);
    // The clamp comes before the cast because converting an out-of-range float to int is
    // undefined. Fractions truncate: 2.9 gives index 2, so 2048.
    return kFFTSizeArray[int(value < top ? value : top)];
}

// 20 dB gives 10, 0 dB gives 1 and -20 dB gives 0.1.
float DecibelsToAmplitude(float dB) { return float(std::pow(10.0, double(dB) / 20.0)); }

VornEffect::VornEffect(AudioComponentInstance instance, const ParameterSpec* table, UInt32 count, bool supportsTail)
    : AUEffectBase(instance, true), table_(table), count_(count), supportsTail_(supportsTail)
{
    CreateElements();
    Globals().GetElement(0)->UseIndexedParameters(count);
    for (UInt32 id = 0; id < count; ++id) AUEffectBase::SetParameter(id, table[id].defaultValue);
}

OSStatus VornEffect::Initialize()
{
    const OSStatus status = AUEffectBase::Initialize();
    if (status != noErr) return status;
    for (UInt32 c = 0; c < GetNumberOfKernels(); ++c)
        if (auto* kernel = static_cast<VornKernel*>(GetKernel(c))) kernel->PrepareForRendering();
    return noErr;
}

OSStatus VornEffect::ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                       AudioBufferList& output, UInt32 frames)
{
    // Blurred, frozen and averaged spectra, combs and resonators die away through the
    // denormal range: each such sample costs hundreds of cycles, and they would reach the
    // host's output for minutes after the input stopped instead of silence.
    const bool hostFlushes = accelerate::IsFlushToZeroEnabled();
    accelerate::EnableFlushToZero();
    const OSStatus status = AUEffectBase::ProcessBufferLists(flags, input, output, frames);
    // Restores the mode found on entry, so the calling thread's other code keeps its own denormal
    // handling.
    if (!hostFlushes) accelerate::DisableFlushToZero();
    return status;
}

OSStatus VornEffect::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    info.flags = kDefaultParameterFlags;
    if (scope != kAudioUnitScope_Global || id >= count_) return kAudioUnitErr_InvalidParameter;
    const ParameterSpec& p = table_[id];
    info.cfNameString = __CFStringMakeConstantString(p.name);
    // The C copy is bounded by the record's field; a longer name is cut.
    CFStringRef name = info.cfNameString;
    const char* text = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
    // The bound keeps one byte for the terminator. When no direct C pointer is available, text is
    // null and the C name ends up empty.
    std::size_t i = 0;
    for (; text && text[i] && i + 1 < sizeof info.name; ++i) info.name[i] = text[i];
    info.name[i] = '\0';
    info.flags |= kAudioUnitParameterFlag_HasCFNameString | p.extraFlags;
    info.unit = p.unit;
    info.unitName = nullptr;
    info.minValue = p.minValue;
    info.maxValue = p.maxValue;
    info.defaultValue = p.defaultValue;
    info.clumpID = (p.extraFlags & kAudioUnitParameterFlag_HasClump) ? p.clumpID : 0;
    AdjustParameterRange(id, info.minValue, info.maxValue);
    return noErr;
}

OSStatus VornEffect::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings)
{
    if (scope != kAudioUnitScope_Global || id >= count_ || !table_[id].valueStrings)
        return kAudioUnitErr_InvalidProperty;
    // With no place to store the array, success alone tells the caller that this parameter has
    // value strings.
    if (!outStrings) return noErr;
    const ParameterSpec& p = table_[id];
    CFStringRef strings[32];
    const UInt32 n = p.valueStringCount < 32 ? p.valueStringCount : 32;
    // Constant strings are never freed, so the array, created without callbacks, can hold them
    // without retaining them.
    for (UInt32 i = 0; i < n; ++i) strings[i] = __CFStringMakeConstantString(p.valueStrings[i]);
    *outStrings = CFArrayCreate(nullptr, reinterpret_cast<const void**>(strings), CFIndex(n), nullptr);
    return noErr;
}

AudioUnitParameterValue VornEffect::GetClampedParameter(AudioUnitParameterID id)
{
    if (id >= count_) return 0.0f;
    const ParameterSpec& p = table_[id];
    float lo = p.minValue, hi = p.maxValue;
    AdjustParameterRange(id, lo, hi);
    const float v = AUEffectBase::GetParameter(id);
    // NaN fails both comparisons of the last line and would pass through it, so the default stands
    // in, itself clamped to the adjusted range.
    if (std::isnan(v)) return p.defaultValue < lo ? lo : (p.defaultValue > hi ? hi : p.defaultValue);
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace phasevocoder
