#pragma once
// Shelf parameters in messages and on the console. Needs the filters
// library (Vorn::HLShelfParameters).
#include "maxapi/MaxApi.h"
#include "filters/VornHLShelf.h"

// The record form of the shelf-message parser: the six fields in record order.
bool atoms2hlshelf(Vorn::HLShelfParameters& parameters, int argc, atom* argv);

// One line: the label, " : ", then the six values ("%f " each).
void post_hlshelf_parameters(object* x, Vorn::HLShelfParameters const& parameters, char const* label);
