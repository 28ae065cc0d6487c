#pragma once
// Console output in the house style ("text : values") and formatted outlet
// messages. Message threads only: these allocate and post.
#include "maxapi/MaxApi.h"

#include <string>

namespace tarnomax {

// Atoms as text: longs "%ld ", floats "%f ", symbols "name "; other atoms
// add nothing. Empty for no atoms.
void atomarray2string(unsigned long argc, atom* argv, std::string& text);

// "%s : %s" with the text and the atoms, as a post, warning or error of x.
void post_message(object* x, unsigned long argc, atom* argv, char const* text);
void post_warning_message(object* x, unsigned long argc, atom* argv, char const* text);
void post_error_message(object* x, unsigned long argc, atom* argv, char const* text);

// One line: the label, " : ", then the values ("%f " each, in single precision).
void post_float_array(object* x, float* values, unsigned int count, char const* label);
void post_double_array(object* x, double* values, unsigned int count, char const* label);

// "%f" of the value; returns text's characters.
char const* float2string(float value, std::string& text);

// Sends selector and count atoms built from the variadic arguments, one per
// letter of format: 'i' or 'l' a long, 'f' a double, 's' a t_symbol*. Any
// other letter, and every position past the end of format, takes no argument
// and gives the long 0.
void outlet_anything_formatted(void* outlet, symbol* selector, char const* format, unsigned int count, ...);

}  // namespace tarnomax
