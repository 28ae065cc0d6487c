#pragma once
// Helpers shared by the utility, bus and conversion objects: attribute
// properties, the two class-information attributes, box notification,
// creation from the box dictionary with declared defaults, and the signal
// bus's hand-over cell.
#include "maxapi/MaxApi.h"

#include <initializer_list>

namespace tarnodsp {
class AudioBuffer;
}

namespace vornutility {

// Properties of a class attribute: parsed with the property's type, or a
// single symbol of free text (labels, descriptions, units).
void AddProperty(t_class* c, const char* attr, const char* prop, t_symbol* type, const char* text);
void AddText(t_class* c, const char* attr, const char* prop, const char* text);

// "classdescription" and "externalversion": read-only, invisible, category
// "documentation"; their record fields are set by SetClassInfo.
void AddClassInfoAttributes(t_class* c, long descriptionOffset, long versionOffset, const char* description);
void SetClassInfo(t_symbol** description, t_symbol** version, const char* text);

// The bus objects' attributes, all set through `setter`: the channel count
// `count` (0 to maxCount, default 1, labelled `countLabel`), "name" (default
// none) and "gain" (power dB, -60 to 10, default 0).
void AddBusAttributes(t_class* c, const char* count, const char* countLabel, long maxCount, method setter,
                      long countOffset, long nameOffset, long gainOffset);

// What the bus objects' attribute setter reads and writes: the channel count
// (frozen once `created`, refused then with `frozenText`), the bus name and
// the gain, read by perform (stored atomically).
struct BusAttributeFields {
    t_symbol* countName;
    const char* frozenText;
    bool created;
    t_int32* count;
    t_symbol** name;
    float* gain;
    t_object* box;
};
t_max_err SetBusAttribute(t_object* x, t_object* attr, long argc, t_atom* argv, BusAttributeFields const& f);

// Tells the patcher box that the object's state changed.
void NotifyBox(t_object* box);

// The box's dictionary of arguments, or null after "couldnt process
// dictionnary" (the caller then frees the object and refuses the box).
t_dictionary* BoxDictionary(t_object* x, long argc, t_atom* argv);

// Applies the box arguments: each attribute of `order` takes the box's value
// when given, else its declared "default" (force, so "dontreset" counts do
// too), in the order of the list; then nothing else. Keys the list does not
// name are applied and reported by the host (box order). Message threads.
void ApplyDictionary(t_object* x, t_dictionary* d, std::initializer_list<const char*> order);
// BoxDictionary, then ApplyDictionary: false (after the message) when the
// box has no dictionary.
bool ApplyBoxArguments(t_object* x, long argc, t_atom* argv, std::initializer_list<const char*> order);
// The same without defaults: only what the box gives, in the list's order.
void ApplyBoxValues(t_object* x, t_dictionary* d, std::initializer_list<const char*> order);

// The bus's hand-over cell: a pointer-sized slot owned by the sender that
// holds the address of its current published buffer. Written by the sender
// (dsp, perform), read by receivers on the audio thread; plain pointer
// storage accessed atomically, so a sender written either way interoperates.
inline void StoreCell(void** cell, tarnodsp::AudioBuffer* buffer)
{
    __atomic_store_n(cell, static_cast<void*>(buffer), __ATOMIC_RELEASE);
}
inline tarnodsp::AudioBuffer* LoadCell(void** cell)
{
    return static_cast<tarnodsp::AudioBuffer*>(__atomic_load_n(cell, __ATOMIC_ACQUIRE));
}

// False, after "bad value for attribute %s", when an atom is not a finite number:
// setters then leave the state as it was.
bool CheckNumbers(t_object* x, t_symbol* attribute, long argc, t_atom* argv);

// 10^(0.1 dB): the bus gains are power decibels.
float PowerDbToGain(float dB);

}  // namespace vornutility
