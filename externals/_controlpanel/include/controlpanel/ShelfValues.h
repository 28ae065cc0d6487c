#pragma once
// Shelf parameters as the panel objects keep them in their float-array
// attributes: six values in record order (gain, low, mid and high gains, then
// the two crossover frequencies).
#include "filters/VornHLShelf.h"

namespace controlpanel {

inline void StoreShelf(float* six, Vorn::HLShelfParameters const& p)
{
    six[0] = p.gain;
    six[1] = p.gainLow;
    six[2] = p.gainMed;
    six[3] = p.gainHigh;
    six[4] = p.freqLow;
    six[5] = p.freqHigh;
}

}  // namespace controlpanel
