#pragma once
// The component entry of a plug-in module and its dispatch.
//
// A module exports one C function, named after its effect class with "Entry"
// appended:
//     extern "C" ComponentResult MarvolenEntry(ComponentParameters* params, Marvolen* obj);
// The host calls it with a selector record. kComponentOpenSelect creates the effect
// (obj is null; params[0] is the host's AudioComponentInstance and params[1] a
// void** that receives the new object); every later call passes that object back;
// kComponentCloseSelect deletes it. Nothing the entry does throws into the host.
#include <new>

#include "audiounit/AUBase.h"

enum : SInt16 {
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentCanDoSelect = -3,
    kComponentVersionSelect = -4,
    kAudioUnitInitializeSelect = 1,
    kAudioUnitUninitializeSelect = 2,
    kAudioUnitGetPropertyInfoSelect = 3,
    kAudioUnitGetPropertySelect = 4,
    kAudioUnitSetPropertySelect = 5,
    kAudioUnitGetParameterSelect = 6,
    kAudioUnitSetParameterSelect = 7,
    kAudioUnitResetSelect = 9,
    kAudioUnitProcessSelect = 26,
};

enum { kComponentParametersMax = 8 };

// Arguments by selector (params[i], in this order):
//  Open: AudioComponentInstance, void** outObject
//  Close, Initialize, Uninitialize, Version: none
//  CanDo: SInt16 selector
//  GetPropertyInfo: id, scope, element, UInt32* outDataSize (may be null), Boolean* outWritable (may be null)
//  GetProperty: id, scope, element, void* outData, UInt32* ioDataSize
//  SetProperty: id, scope, element, const void* inData, UInt32 inDataSize
//  GetParameter: id, scope, element, AudioUnitParameterValue* outValue
//  SetParameter: id, scope, element, AudioUnitParameterValue* inValue, UInt32 bufferOffset
//  Reset: scope, element
//  Process: AudioUnitRenderActionFlags* ioFlags, const AudioTimeStamp*, UInt32 frames,
//           const AudioBufferList* input, AudioBufferList* output
struct ComponentParameters {
    UInt8 flags;
    UInt8 paramSize;  // number of params used
    SInt16 what;
    intptr_t params[kComponentParametersMax];
};

typedef ComponentResult (*AudioComponentEntryProc)(ComponentParameters* params, void* object);

// Routes one call to an AUBase object (everything but Open and Close).
ComponentResult AUBaseDispatch(ComponentParameters* params, AUBase* object);

template <class Class>
class ComponentEntryPoint {
public:
    static ComponentResult Dispatch(ComponentParameters* params, Class* obj)
    {
        if (!params) return kAudio_ParamError;
        try {
            if (params->what == kComponentOpenSelect) {
                auto** out = reinterpret_cast<void**>(params->params[1]);
                if (!out) return kAudio_ParamError;
                *out = nullptr;
                Class* created = new Class(reinterpret_cast<AudioComponentInstance>(params->params[0]));
                *out = created;
                return noErr;
            }
            if (!obj) return kAudio_ParamError;
            if (params->what == kComponentCloseSelect) {
                delete obj;
                return noErr;
            }
            return AUBaseDispatch(params, obj);
        } catch (const std::bad_alloc&) {
            return kAudio_MemFullError;
        } catch (...) {
            return kAudioUnitErr_FailedInitialization;
        }
    }
};

// Exported entry with C linkage and default visibility (everything else in a module is hidden).
#define VORN_AUDIOUNIT_EXPORT extern "C" __attribute__((visibility("default")))
#define AUDIOCOMPONENT_ENTRY(Class)                                                              \
    VORN_AUDIOUNIT_EXPORT ComponentResult Class##Entry(ComponentParameters* params, Class* obj); \
    VORN_AUDIOUNIT_EXPORT ComponentResult Class##Entry(ComponentParameters* params, Class* obj)  \
    {                                                                                            \
        return ComponentEntryPoint<Class>::Dispatch(params, obj);                                \
    }
