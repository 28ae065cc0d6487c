#pragma once
// Shelf parameters as the panel objects keep them in their float-array
// attributes: six values in record order (gain, low, mid and high gains, then
// the two crossover frequencies).
#include "filters/VornHLShelf.h"
#include "maxintegration/TarnoMaxShelf.h"

namespace controlpanel {

inline void StoreShelf(float* six, Vorn::HLShelfParameters const& p) { hlshelf2floats(p, six); }

}  // namespace controlpanel
