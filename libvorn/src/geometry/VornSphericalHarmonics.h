#pragma once
// Legendre functions, complex spherical and cylindrical harmonics and the
// far-field multipole directivity. Colatitude from +z (pi/2 = horizontal plane),
// azimuth counter-clockwise from +x. Double precision, stateless. The bases
// return new vectors: not for the audio thread; the single-value functions
// allocate nothing.
#include <complex>
#include <string>
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

// A fixed underlying type: values outside the list are legal and handled.
enum SphericalHarmonicsNormalization : int {
    Unnormalized = 0,  // complex harmonics orthonormal on the sphere, Condon-Shortley phase
    SchmidtSeminormalized3D = 1,
    SchmidtSeminormalized2D = 2,
    FullyNormalized3D = 3,
    FullyNormalized2D = 4,
    GaussNormalization = 5
};

// Channel order within a degree l; degrees always follow each other from 0 up.
enum SphericalHarmonicsSorting : int {
    IncreasingDegrees = 0,  // m = -l .. l
    AlternateDegrees = 1    // m = l, -l, l-1, -(l-1), ..., 1, -1, 0
};

// Name of the enumerator, "" for any other value.
std::string GetSphericalHarmonicsNormalizatioName(SphericalHarmonicsNormalization normalization);
std::string GetSphericalHarmonicsSortingName(SphericalHarmonicsSorting sorting);

// Position of (l, m) in a basis of the given sorting (l*l + l + m for
// IncreasingDegrees). Requires |m| <= l and a known sorting.
unsigned int SphericalHarmonicsIndex(unsigned int l, int m, SphericalHarmonicsSorting sorting);

// Legendre polynomial P_n(x), by the three-term recurrence (any x).
double LegendrePolynomials(unsigned int n, double x);

// Associated Legendre function of degree l and order m at x in the given
// normalisation; 0 for |m| > l. For m != 0, x outside [-1, 1] gives a non-number.
double AssociatedLegendreFunctions(unsigned int l, int m, double x, SphericalHarmonicsNormalization normalization);

// Complex harmonic Y(l, m); 0 for |m| > l. Y(l, -m) = (-1)^m conj(Y(l, m)).
std::complex<double> SphericalHarmonics(unsigned int l, int m, double colatitude, double azimuth,
                                        SphericalHarmonicsNormalization normalization);
// The same for the direction of v (its length does not count; the origin is taken
// as colatitude pi/2, azimuth 0). Angles are derived in single precision.
std::complex<double> SphericalHarmonics(unsigned int l, int m, CartesianVector const& v,
                                        SphericalHarmonicsNormalization normalization);

// (order + 1)^2 harmonics in the given channel order; zeros for an unknown sorting.
std::vector<std::complex<double>> SphericalHarmonicsBasis(unsigned int order, double colatitude, double azimuth,
                                                          SphericalHarmonicsNormalization normalization,
                                                          SphericalHarmonicsSorting sorting);
std::vector<std::complex<double>> SphericalHarmonicsBasis(unsigned int order, CartesianVector const& v,
                                                          SphericalHarmonicsNormalization normalization,
                                                          SphericalHarmonicsSorting sorting);

// 2 * order + 1 values: Y(0, 0), then the sectoral pair (i, -i), (i, i) of each
// degree i (swapped for AlternateDegrees); zeros for an unknown sorting.
std::vector<std::complex<double>> CylindricalHarmonicsBasis(unsigned int order, double colatitude, double azimuth,
                                                            SphericalHarmonicsNormalization normalization,
                                                            SphericalHarmonicsSorting sorting);
std::vector<std::complex<double>> CylindricalHarmonicsBasis(unsigned int order, CartesianVector const& v,
                                                            SphericalHarmonicsNormalization normalization,
                                                            SphericalHarmonicsSorting sorting);

// Far-field multipole pattern Y * (-i)^(l+1) / k with k = 2 pi f / 340 m/s.
// A frequency of 0 defines no pattern and gives 0.
std::complex<double> DirectivityPattern(unsigned int l, int m, double colatitude, double azimuth, double frequency,
                                        SphericalHarmonicsNormalization normalization);
// |Im DirectivityPattern|: |Re Y| / k for even l, |Im Y| / k for odd l; 0 at 0 Hz.
double Directivity(unsigned int l, int m, double colatitude, double azimuth, double frequency,
                   SphericalHarmonicsNormalization normalization);

// Colatitude and azimuth of a direction, derived in single precision as every
// Cartesian overload here does.
void DirectionAngles(CartesianVector const& v, double& colatitude, double& azimuth);

}  // namespace Vorn
