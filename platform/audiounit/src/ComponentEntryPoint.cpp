/*
 * Turns a component call into a method call on the unit. The selector picks the case, which
 * unpacks the integer slots in the order the host packed them, checks the pointers it must
 * dereference and returns the unit's status.
 */
#include "audiounit/ComponentEntryPoint.h"

#include <cstring>

namespace {

template <class T>
T Arg(const ComponentParameters* p, int i)
{
    return reinterpret_cast<T>(p->params[i]);
}

// Keeps the low 32 bits of the slot, enough for ids, scopes, elements and sizes.
UInt32 ArgU32(const ComponentParameters* p, int i) { return UInt32(p->params[i]); }

}  // namespace

ComponentResult AUBaseDispatch(ComponentParameters* p, AUBase* unit)
{
    switch (p->what) {
    case kComponentVersionSelect:
        return unit->Version();
    case kComponentCanDoSelect: {
        const SInt16 s = SInt16(p->params[0]);
        // The answer comes from the selector's number, not from the cases below, so a new case
        // outside this range must be added here too. Selector 8 is inside the range but answers 0.
        return (s >= kComponentVersionSelect && s <= kAudioUnitResetSelect && s != 8) || s == kAudioUnitProcessSelect;
    }
    case kAudioUnitInitializeSelect:
        return unit->DoInitialize();
    case kAudioUnitUninitializeSelect:
        unit->DoCleanup();
        return noErr;
    case kAudioUnitGetPropertyInfoSelect: {
        // Results go to locals first: the caller may pass null for either output, and a failed
        // query leaves both untouched.
        UInt32 size = 0;
        Boolean writable = false;
        OSStatus result = unit->GetPropertyInfo(ArgU32(p, 0), ArgU32(p, 1), ArgU32(p, 2), size, writable);
        if (result == noErr) {
            if (auto* out = Arg<UInt32*>(p, 3)) *out = size;
            if (auto* out = Arg<Boolean*>(p, 4)) *out = writable;
        }
        return result;
    }
    case kAudioUnitGetPropertySelect: {
        void* data = Arg<void*>(p, 3);
        auto* ioSize = Arg<UInt32*>(p, 4);
        if (!data || !ioSize) return kAudio_ParamError;
        UInt32 size = 0;
        Boolean writable = false;
        // GetProperty() receives no buffer size, so the size has to be learned and compared before
        // it writes.
        OSStatus result = unit->GetPropertyInfo(ArgU32(p, 0), ArgU32(p, 1), ArgU32(p, 2), size, writable);
        if (result != noErr) return result;
        // The caller's buffer must hold the whole property: never write past it.
        if (*ioSize < size) return kAudio_ParamError;
        result = unit->GetProperty(ArgU32(p, 0), ArgU32(p, 1), ArgU32(p, 2), data);
        // Reports the bytes actually used: an 8-byte buffer for the 4-byte bypass property comes
        // back as 4.
        if (result == noErr) *ioSize = size;
        return result;
    }
    case kAudioUnitSetPropertySelect:
        return unit->SetProperty(ArgU32(p, 0), ArgU32(p, 1), ArgU32(p, 2), Arg<const void*>(p, 3), ArgU32(p, 4));
    case kAudioUnitGetParameterSelect: {
        auto* out = Arg<AudioUnitParameterValue*>(p, 3);
        if (!out) return kAudio_ParamError;
        return unit->GetParameter(ArgU32(p, 0), ArgU32(p, 1), ArgU32(p, 2), *out);
    }
    case kAudioUnitSetParameterSelect: {
        auto* in = Arg<const AudioUnitParameterValue*>(p, 3);
        // The value arrives by address, so a null pointer has to be refused before it is read.
        if (!in) return kAudio_ParamError;
        return unit->SetParameter(ArgU32(p, 0), ArgU32(p, 1), ArgU32(p, 2), *in, ArgU32(p, 4));
    }
    case kAudioUnitResetSelect:
        return unit->Reset(ArgU32(p, 0), ArgU32(p, 1));
    case kAudioUnitProcessSelect: {
        auto* flags = Arg<AudioUnitRenderActionFlags*>(p, 0);
        auto* time = Arg<const AudioTimeStamp*>(p, 1);
        auto* input = Arg<const AudioBufferList*>(p, 3);
        auto* output = Arg<AudioBufferList*>(p, 4);
        // All four become references in the next call, so none may be null.
        if (!flags || !time || !input || !output) return kAudio_ParamError;
        return unit->DoProcess(*flags, *time, ArgU32(p, 2), *input, *output);
    }
    default:
        // Tells the host that the selector is unknown, as distinct from a known request that
        // failed.
        return badComponentSelector;
    }
}
