#pragma once
// Draws from the process-wide C library generator, as the whole family does.
#include <cstdlib>

namespace phasevocoder {

// Uniform in [0, 1): rand() * 2^-31 in single precision.
inline float RandomUnit() { return float(std::rand()) * (1.0f / 2147483648.0f); }
// Uniform in [-1, 1): 2 rand() 2^-31 - 1 in single precision.
inline float RandomBipolar() { return 2.0f * float(std::rand()) * (1.0f / 2147483648.0f) - 1.0f; }
// A random angle in [0, 2 pi).
inline float RandomAngle() { return float(double(RandomUnit()) * 6.283185307179586); }

}  // namespace phasevocoder
