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

// Tells the patcher box that the object's state changed.
void NotifyBox(t_object* box);

// Applies the box arguments: each attribute of `order` takes the box's value
// when given, else its declared "default" (force, so "dontreset" counts do
// too), in the order of the list; then nothing else. Keys the list does not
// name are applied and reported by the host (box order). Message threads.
void ApplyDictionary(t_object* x, t_dictionary* d, std::initializer_list<const char*> order);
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

// False, after "bad value for attribute %s", when an atom is not a number:
// setters then leave the state as it was.
bool CheckNumbers(t_object* x, t_symbol* attribute, long argc, t_atom* argv);

// 10^(0.1 dB): the bus gains are power decibels.
float PowerDbToGain(float dB);

}  // namespace vornutility
