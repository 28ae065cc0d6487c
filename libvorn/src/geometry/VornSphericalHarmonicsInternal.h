#pragma once
// Shared between the harmonics and the ambisonic encoding; not part of the
// module's face.
#include "geometry/VornSphericalHarmonics.h"

#include <cmath>
#include <complex>

namespace Vorn {
namespace detail {

inline double MinusOnePower(unsigned int n) {
    return (n % 2 == 0) ? 1.0 : -1.0;
}

// Visits F(k, mu) = sqrt(2k + 1) * S(k, mu, x) for k = mu .. last, in order, by
// the stable recurrence in the degree. One sweep serves a whole basis; a single
// value takes the same path, so both give identical numbers.
template <class Visit>
void SweepFullyNormalized(unsigned int last, unsigned int mu, double x, Visit&& visit) {
    if (mu == 0) {
        for (unsigned int k = 0; k <= last; ++k) visit(k, std::sqrt(2.0 * k + 1.0) * LegendrePolynomials(k, x));
        return;
    }
    if (last < mu) return;
    double const s = std::sin(std::acos(x));
    double f = 1.7320508075688772 * s;
    for (unsigned int k = 2; k <= mu; ++k) {
        double c;
        if (k == 2) {
            c = 1.118033988749895;
        } else if (k == 3) {
            c = 1.0801234497346435;
        } else {
            c = std::sqrt((2.0 * k + 1.0) / (2.0 * k));
        }
        f = f * c * s;
    }
    visit(mu, f);
    if (last == mu) return;
    double prev = f;
    double cur = x * std::sqrt(2.0 * mu + 3.0) * f;
    visit(mu + 1, cur);
    double const m = mu;
    for (unsigned int kk = mu + 2; kk <= last; ++kk) {
        double const k = kk;
        double const a = std::sqrt((2.0 * k - 1.0) * (2.0 * k + 1.0) / ((k - m) * (k + m)));
        double const b =
            std::sqrt((2.0 * k + 1.0) * (k - m - 1.0) * (k + m - 1.0) / ((2.0 * k - 3.0) * (k - m) * (k + m)));
        double const next = x * a * cur - b * prev;
        prev = cur;
        cur = next;
        visit(kk, cur);
    }
}

// The real factor w(l, mu) of Y(l, +-mu) at x = cos(colatitude): normalisation
// times the Legendre part (with the Condon-Shortley sign when Unnormalized).
double HarmonicRealFactor(unsigned int l, unsigned int mu, double x, SphericalHarmonicsNormalization normalization);
// The same from the fully normalised value F(l, mu, x) already at hand.
double HarmonicRealFactor(unsigned int l, unsigned int mu, double F, double x,
                          SphericalHarmonicsNormalization normalization);

// Y(l, m) from its real factor and cos / sin of |m| times the azimuth.
inline std::complex<double> Assemble(int m, double w, double c, double s) {
    if (m >= 0) return {w * c, w * s};
    double const sw = MinusOnePower(static_cast<unsigned int>(-m)) * w;
    return {sw * c, -(sw * s)};
}

// Visits (l, mu, w, cos(mu phi), sin(mu phi)) for every l <= order, mu <= l:
// the whole basis in O(order^2), with the numbers of the single-value functions.
template <class Visit>
void ForEachHarmonic(unsigned int order, double colatitude, double azimuth,
                     SphericalHarmonicsNormalization normalization, Visit&& visit) {
    double const x = std::cos(colatitude);
    for (unsigned int mu = 0; mu <= order; ++mu) {
        double const phase = static_cast<double>(mu) * azimuth;
        double const c = std::cos(phase);
        double const s = std::sin(phase);
        SweepFullyNormalized(order, mu, x, [&](unsigned int l, double F) {
            visit(l, mu, HarmonicRealFactor(l, mu, F, x, normalization), c, s);
        });
    }
}

}  // namespace detail
}  // namespace Vorn
