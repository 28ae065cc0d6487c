#pragma once
// Presets and pattr state: the flat state of an object is the values of its
// visible attributes in sorted name order, without names or counts.
#include "maxapi/MaxApi.h"

#include <string>
#include <vector>

namespace tarnomax {

// pattr query ("getvalueof", A_CANT). With *count > 0 and *values set, the
// caller's memory holds *count atoms and receives at most that many;
// otherwise an array is allocated with sysmem_newptr (the caller frees it).
// *count becomes the number of atoms stored.
t_max_err tarnomax_getvalueof(object* x, long* count, atom** values);
// pattr restore ("setvalueof", A_CANT): 0 on success or nothing to do,
// -1 when the list is refused or cannot be read.
t_max_err tarnomax_setvalueof(object* x, long count, atom* values);
// The same, the attributes named in `last` set after all the others, in that
// order (a name may come again): for values that setting another one changes,
// or that bound one another.
t_max_err SetValueOfSettingLast(object* x, long count, atom* values, std::vector<std::string> const& last);
// The same, and the attributes named in `keep` are not set again when the
// state gives back the value they read: for setters whose every call is
// heard (lines emptied, glides or filter fades started again).
t_max_err SetValueOfKeepingUnchanged(object* x, long count, atom* values, std::vector<std::string> const& last,
                                     std::vector<std::string> const& keep);
// True when the atoms are the value the attribute reads, floats compared as a
// state holds them (32 bits), numbers of either kind alike.
bool AttributeReads(object* x, symbol* name, long count, atom const* values);
// "preset": adds "object class recallpreset state..." to the collector bound to "_preset".
void tarnomax_preset(object* x);
// "recallpreset" (A_GIMME).
t_max_err tarnomax_recallpreset(object* x, symbol* s, short count, atom* values);
// Deferral target that sets an attribute on the main thread.
void object_attr_setvalueof_deferred(object* x, symbol* attributeName, short count, atom* values);

}  // namespace tarnomax
