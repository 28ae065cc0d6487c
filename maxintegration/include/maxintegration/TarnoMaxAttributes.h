#pragma once
// The generic view of an object's attributes: listing, visibility, atom
// counts, properties as text, resets to the "default" property, dumps and
// console listing. Message threads only (main or scheduler).
//
// Visible attribute: "invisible" not 1, none of the opaque flags, not an
// appearance attribute, and a current value of at least one atom. Presets,
// "dump", "postattributes", "reset" and the reference page work on these.
#include "maxapi/MaxApi.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace tarnomax {

// "MAX_ERR_NONE", "MAX_ERR_GENERIC", ... ("unknown MAX_ERR" for others).
char const* GetMaxErrorName(t_max_err err);

void GetListOfAttributes(object* x, std::vector<std::string>& names, bool sorted);
void RemoveInvisibleAndOpaqueAttributes(object* x, std::vector<std::string>& names);
// The sorted visible list (the order of presets, dumps and listings).
std::vector<std::string> GetSortedVisibleAttributes(object* x);
long GetNumberOfAttributes(object* x);
long GetNumberOfVisibleAttributes(object* x);
long GetNumberOfAtomsNeededToStoreAttribute(object* x, std::string const& name);
long GetNumberOfAtomsToStoreTheseAttributes(object* x, std::vector<std::string> const& names);
// Where a stored state (the atoms of GetSortedVisibleAttributes, one after
// another, count in all) holds the named attribute: its first atom and its
// number of atoms. False when the state does not reach it.
bool FindStoredAttribute(object* x, std::string const& name, long count, long& first, long& atoms);
bool IsAttributeInvisible(object* attribute);
bool IsAttributeInvisible(object* x, std::string const& name);
bool IsAppareanceAttribute(object* attribute);

object* GetAttributeByName(object* x, std::string const& name);
std::string GetAttributeName(object* attribute);
void GetAttributeType(object* attribute, std::string& text);
void GetAttributeDescription(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeCategory(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeUnits(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeLabel(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeMinValue(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeMaxValue(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeDefaultValue(object* attribute, std::string& text, std::string const& fallback);
void GetAttributeDefaultValue(object* x, std::string const& name, std::string& text, std::string const& fallback);
void GetAttributeEnumChoices(object* attribute, std::vector<std::string>& choices, std::string const& fallback);

// The box's attributes, applied as attr_dictionary_process does; each one
// refused (no such attribute, not settable, a bad value) is reported and
// taken out of the dictionary, so that a second pass once the object is
// built applies the others again without reporting a refusal twice.
void ApplyBoxAttributes(object* x, t_dictionary* d);
// The same for the named attributes only, in that order.
void ApplyBoxAttributes(object* x, t_dictionary* d, std::initializer_list<char const*> names);
// One of them; false when it was refused.
bool ApplyBoxAttribute(object* x, t_dictionary* d, symbol* name);

bool ResetAttributeToDefault(object* x, std::string const& name, bool force, bool warn);
void ResetAllAttributesToDefault(object* x);

void DumpAttribute(object* x, std::string const& name, void* outlet);
void DumpAttribute(object* x, symbol* name, void* outlet);
void DumpAllAttributes(object* x, void* outlet);
void PostValueOfAttribute(object* x, std::string const& name);

}  // namespace tarnomax

// A property of an attribute record as text: the first atom only, longs
// "%ld", floats "%.2f", symbols as their text; the fallback when missing.
void GetAttributeValueOf(object* attribute, symbol* property, std::string& text, std::string const& fallback);
