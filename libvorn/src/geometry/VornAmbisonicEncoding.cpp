/*
 * Turns a direction into real ambisonic channel gains, and computes max-rE and in-phase weights
 * for sets of the same sizes. Encoding reduces each complex spherical harmonic to a real value;
 * the Cartesian overloads first convert the vector to angles, then call the angle versions. Full
 * sets hold (order + 1)^2 values, 2D sets 2 * order + 1. The weights depend on the order alone,
 * and all slots of a degree share one weight.
 */
#include "geometry/VornAmbisonicEncoding.h"

#include "geometry/VornSphericalHarmonicsInternal.h"

#include <cmath>
#include <cstdlib>

namespace Vorn {

namespace {

// Pi rounded to single precision, held in a double. Full-precision pi would shift the 2D max-rE
// gain at order 1 by about 1.5e-8.
constexpr double kPiSingle = 3.1415927410125732;

bool KnownSorting(SphericalHarmonicsSorting sorting) {
    return sorting == IncreasingDegrees || sorting == AlternateDegrees;
}

// prod_{k = lo .. hi} k as a double (1 for an empty range).
double Product(unsigned int lo, unsigned int hi) {
    double r = 1.0;
    for (unsigned int k = lo; k <= hi; ++k) r *= static_cast<double>(k);
    return r;
}

// numerator range / denominator range; falls back to a running quotient when
// either product leaves the double range.
double ProductRatio(unsigned int numLo, unsigned int numHi, unsigned int denLo, unsigned int denHi) {
    double const num = Product(numLo, numHi);
    double const den = Product(denLo, denHi);
    // 170! is the largest factorial a double holds, so at N = l = 171 the numerator is infinite.
    // The loop then multiplies and divides in turn, which keeps r in range.
    if (std::isfinite(num) && std::isfinite(den)) return num / den;
    double r = 1.0;
    unsigned int i = numLo, j = denLo;
    while (i <= numHi || j <= denHi) {
        if (i <= numHi) r *= static_cast<double>(i++);
        if (j <= denHi) r /= static_cast<double>(j++);
    }
    return r;
}

// Largest zero of P_n by Newton's method from the usual Gauss-Legendre guess.
double LargestLegendreRoot(unsigned int n) {
    // The guess is already close: for n = 2 it is cos(0.3 pi) = 0.5878 against the root 0.57735. n
    // must be at least 1, since P_(n - 1) is evaluated too.
    double x = std::cos(3.14159265358979323846 * 0.75 / (n + 0.5));
    for (int iteration = 0; iteration < 100; ++iteration) {
        double const p = LegendrePolynomials(n, x);
        double const q = LegendrePolynomials(n - 1, x);
        // Uses P_n'(x) = n (x P_n - P_(n - 1)) / (x^2 - 1), which needs x strictly between -1 and
        // 1.
        double const derivative = n * (x * p - q) / (x * x - 1.0);
        double const step = p / derivative;
        x -= step;
        // The limit is below the spacing of doubles just under 1; the cap of 100 iterations ends
        // the loop if rounding keeps the steps larger.
        if (std::fabs(step) < 1e-16) break;
    }
    return x;
}

// Re Y for m >= 0; for m < 0 the sine term, Im Y with the sign of (-1)^(m + 1) undone.
double RealPart(int m, std::complex<double> const& y) {
    if (m >= 0) return y.real();
    // m = -1 gives Im Y, m = -2 gives -Im Y. abs is needed because % keeps the sign: -1 % 2 is -1,
    // not 1.
    return (std::abs(m) % 2 == 1) ? y.imag() : -y.imag();
}

double RealComponent(int m, double w, double c, double s) {
    return RealPart(m, detail::Assemble(m, w, c, s));
}

}  // namespace

double AmbisonicEncodingComponent(unsigned int l, int m, double colatitude, double azimuth,
                                  SphericalHarmonicsNormalization normalization) {
    std::complex<double> const y = SphericalHarmonics(l, m, colatitude, azimuth, normalization);
    return RealPart(m, y);
}

double AmbisonicEncodingComponent(unsigned int l, int m, CartesianVector const& v,
                                  SphericalHarmonicsNormalization normalization) {
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    return AmbisonicEncodingComponent(l, m, colatitude, azimuth, normalization);
}

std::vector<double> AmbisonicEncodingVector(unsigned int order, double colatitude, double azimuth,
                                            SphericalHarmonicsNormalization normalization,
                                            SphericalHarmonicsSorting sorting) {
    std::vector<double> v((static_cast<std::size_t>(order) + 1) * (static_cast<std::size_t>(order) + 1), 0.0);
    // An unknown sorting yields zeros, but still at full length.
    if (!KnownSorting(sorting)) return v;
    detail::ForEachHarmonic(order, colatitude, azimuth, normalization,
                            [&](unsigned int l, unsigned int mu, double w, double c, double s) {
                                int const m = static_cast<int>(mu);
                                v[SphericalHarmonicsIndex(l, m, sorting)] = RealComponent(m, w, c, s);
                                // Each visit fills the slots for m and -m; at mu = 0 they are the
                                // same slot, already written.
                                if (mu > 0) v[SphericalHarmonicsIndex(l, -m, sorting)] = RealComponent(-m, w, c, s);
                            });
    return v;
}

std::vector<double> AmbisonicEncodingVector(unsigned int order, CartesianVector const& v,
                                            SphericalHarmonicsNormalization normalization,
                                            SphericalHarmonicsSorting sorting) {
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    return AmbisonicEncodingVector(order, colatitude, azimuth, normalization, sorting);
}

std::vector<double> AmbisonicEncodingVector2D(unsigned int order, double colatitude, double azimuth,
                                              SphericalHarmonicsNormalization normalization,
                                              SphericalHarmonicsSorting sorting) {
    std::vector<double> v(2 * static_cast<std::size_t>(order) + 1, 0.0);
    if (!KnownSorting(sorting)) return v;
    v[0] = AmbisonicEncodingComponent(0, 0, colatitude, azimuth, normalization);
    // Only harmonics with |m| = l are kept, two per degree. Degree 2 fills slots 3 and 4: sine
    // then cosine for IncreasingDegrees, the reverse for AlternateDegrees.
    for (unsigned int l = 1; l <= order; ++l) {
        int const m = static_cast<int>(l);
        double const sinTerm = AmbisonicEncodingComponent(l, -m, colatitude, azimuth, normalization);
        double const cosTerm = AmbisonicEncodingComponent(l, m, colatitude, azimuth, normalization);
        bool const increasing = (sorting == IncreasingDegrees);
        v[2 * l - 1] = increasing ? sinTerm : cosTerm;
        v[2 * l] = increasing ? cosTerm : sinTerm;
    }
    return v;
}

std::vector<double> AmbisonicEncodingVector2D(unsigned int order, CartesianVector const& v,
                                              SphericalHarmonicsNormalization normalization,
                                              SphericalHarmonicsSorting sorting) {
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    return AmbisonicEncodingVector2D(order, colatitude, azimuth, normalization, sorting);
}

void AmbisonicMaxReOptimizedGains(unsigned int order, std::vector<double>& gains) {
    gains.assign((static_cast<std::size_t>(order) + 1) * (static_cast<std::size_t>(order) + 1), 0.0);
    gains[0] = 1.0;
    // Must precede the table lookup: order - 1 is unsigned and would wrap at 0.
    if (order == 0) return;
    // Orders 1 to 15 read r from a table; from 16 on it is the largest zero of P_(order + 1).
    // Degree l then gets P_l(r) in its 2l + 1 slots, such as 4 to 8 for l = 2.
    double const r = (order <= 15) ? MaxRe3D[order - 1] : LargestLegendreRoot(order + 1);
    for (unsigned int l = 1; l <= order; ++l) {
        double const g = LegendrePolynomials(l, r);
        for (unsigned int k = l * l; k <= l * l + 2 * l; ++k) gains[k] = g;
    }
}

void AmbisonicMaxReOptimizedGains2D(unsigned int order, std::vector<double>& gains) {
    gains.assign(2 * static_cast<std::size_t>(order) + 1, 0.0);
    gains[0] = 1.0;
    for (unsigned int m = 1; m <= order; ++m) {
        // At order 2 the angles are 30 and 60 degrees, so the gains are about 0.866 and 0.5. Both
        // slots of a pair match, so their sine and cosine order does not matter.
        double const g = std::cos(m * kPiSingle / (2.0 * order + 2.0));
        gains[2 * m - 1] = g;
        gains[2 * m] = g;
    }
}

void AmbisonicInPhaseOptimizedGains(unsigned int order, std::vector<double>& gains) {
    gains.assign((static_cast<std::size_t>(order) + 1) * (static_cast<std::size_t>(order) + 1), 0.0);
    gains[0] = 1.0;
    unsigned int const N = order;
    // At N = 2 the weights are 2 / 4 = 0.5 for l = 1 and (1 * 2) / (4 * 5) = 0.1 for l = 2.
    for (unsigned int l = 1; l <= N; ++l) {
        // N! (N + 1)! / ((N + l + 1)! (N - l)!) = [(N - l + 1) .. N] / [(N + 2) .. (N + l + 1)]
        double const g = ProductRatio(N - l + 1, N, N + 2, N + l + 1);
        for (unsigned int k = l * l; k <= l * l + 2 * l; ++k) gains[k] = g;
    }
}

void AmbisonicInPhaseOptimizedGains2D(unsigned int order, std::vector<double>& gains) {
    gains.assign(2 * static_cast<std::size_t>(order) + 1, 0.0);
    gains[0] = 1.0;
    unsigned int const N = order;
    // At N = 2 this gives 2 / 3 for m = 1 and (1 * 2) / (3 * 4) = 1 / 6 for m = 2.
    for (unsigned int m = 1; m <= N; ++m) {
        // (N!)^2 / ((N + m)! (N - m)!) = [(N - m + 1) .. N] / [(N + 1) .. (N + m)]
        double const g = ProductRatio(N - m + 1, N, N + 1, N + m);
        gains[2 * m - 1] = g;
        gains[2 * m] = g;
    }
}

}  // namespace Vorn
