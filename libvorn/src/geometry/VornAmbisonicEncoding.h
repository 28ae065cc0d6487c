#pragma once
// Real ambisonic encoding gains of a direction and the per-degree weights that
// shape a decoder (max-rE, in-phase). Double precision, stateless. The vector
// forms allocate: not for the audio thread.
#include <vector>

#include "geometry/VornCartesianVector.h"
#include "geometry/VornSphericalHarmonics.h"

namespace Vorn {

// Largest zero of the Legendre polynomial P(N + 1), at index N - 1, N = 1 .. 15.
inline constexpr double MaxRe3D[15] = {0.577350269189626, 0.774596669241483, 0.86113631159405,  0.90617984593866,
                                       0.932469514203152, 0.949107912342759, 0.960289856497536, 0.968160239507626,
                                       0.973906528517172, 0.978228658146057, 0.981560634246719, 0.984183054718588,
                                       0.986283808696812, 0.987992518020485, 0.98940093499165};

// Real component (l, m): w cos(m phi) for m >= 0, w sin(|m| phi) for m < 0.
double AmbisonicEncodingComponent(unsigned int l, int m, double colatitude, double azimuth,
                                  SphericalHarmonicsNormalization normalization);
double AmbisonicEncodingComponent(unsigned int l, int m, CartesianVector const& v,
                                  SphericalHarmonicsNormalization normalization);

// (order + 1)^2 components in the channel order; zeros for an unknown sorting.
std::vector<double> AmbisonicEncodingVector(unsigned int order, double colatitude, double azimuth,
                                            SphericalHarmonicsNormalization normalization,
                                            SphericalHarmonicsSorting sorting);
std::vector<double> AmbisonicEncodingVector(unsigned int order, CartesianVector const& v,
                                            SphericalHarmonicsNormalization normalization,
                                            SphericalHarmonicsSorting sorting);

// 2 * order + 1 components: omni, then the sin and cos terms of each degree
// (cos first for AlternateDegrees). Uses the colatitude given; a Cartesian
// direction off the horizontal plane lowers degree l by sin^l of its colatitude.
std::vector<double> AmbisonicEncodingVector2D(unsigned int order, double colatitude, double azimuth,
                                              SphericalHarmonicsNormalization normalization,
                                              SphericalHarmonicsSorting sorting);
std::vector<double> AmbisonicEncodingVector2D(unsigned int order, CartesianVector const& v,
                                              SphericalHarmonicsNormalization normalization,
                                              SphericalHarmonicsSorting sorting);

// Per-component weights, gains[0] = 1; gains is resized to (order + 1)^2 or
// 2 * order + 1. Above order 15 the max-rE root is computed (Newton on P(N + 1)).
void AmbisonicMaxReOptimizedGains(unsigned int order, std::vector<double>& gains);
void AmbisonicMaxReOptimizedGains2D(unsigned int order, std::vector<double>& gains);
void AmbisonicInPhaseOptimizedGains(unsigned int order, std::vector<double>& gains);
void AmbisonicInPhaseOptimizedGains2D(unsigned int order, std::vector<double>& gains);

}  // namespace Vorn
