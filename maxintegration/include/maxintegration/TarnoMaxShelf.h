#pragma once
// Shelf parameters in messages and on the console. Needs the filters
// library (Vorn::HLShelfParameters).
#include "maxapi/MaxApi.h"
#include "filters/VornHLShelf.h"

// The record form of the shelf-message parser: the six fields in record order.
bool atoms2hlshelf(Vorn::HLShelfParameters& parameters, int argc, atom* argv);

// The six fields in record order into six floats (a float-array attribute).
inline void hlshelf2floats(Vorn::HLShelfParameters const& p, float* six)
{
    six[0] = p.gain;
    six[1] = p.gainLow;
    six[2] = p.gainMed;
    six[3] = p.gainHigh;
    six[4] = p.freqLow;
    six[5] = p.freqHigh;
}

// count values, six per shelf in record order, into stored, each shelf kept
// in the ranges of the shelf messages (a gain of thousands of dB would put
// infinities into a filter); false, with nothing written, when one of them is
// no finite number.
bool atoms2hlshelfFloats(float* stored, long count, atom* argv);

// One line: the label, " : ", then the six values ("%f " each).
void post_hlshelf_parameters(object* x, Vorn::HLShelfParameters const& parameters, char const* label);
