/*
 * Evaluates complex harmonics as a real factor, which depends on colatitude, times the cosine and
 * sine of |m| times the azimuth. The Legendre part comes from one recurrence,
 * SweepFullyNormalized, and HarmonicRealFactor rescales its value to the requested normalisation.
 * Single values and the full basis both go through these two steps, then through Assemble, which
 * handles negative orders. Cartesian overloads first call DirectionAngles and then continue as the
 * angular ones do. Factorial ratios that leave the double range are cancelled by hand or handled
 * through logarithms.
 */
#include "geometry/VornSphericalHarmonics.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "geometry/VornSphericalHarmonicsInternal.h"

namespace Vorn {

namespace {

constexpr double kInverseFourPi = 0.07957746933150284;
constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kSqrt2Single = 1.41421354;                  // sqrt(2) as the nearest float
constexpr double kWaveNumberPerHertz = 0.01847995766150079;  // 2 pi / 340 m/s

// (l + mu)! / (l - mu)!, as a product of doubles.
double FactorialRatio(unsigned int l, unsigned int mu) {
    // Multiplies only the factors left after cancelling: l = 2, mu = 1 gives 2 * 3 = 6, which is
    // 3! / 1!. For mu = 0 the loop is empty and the ratio is 1. Large arguments overflow to
    // infinity, which callers detect with isfinite.
    double r = 1.0;
    for (unsigned int k = l - mu + 1; k <= l + mu; ++k) r *= static_cast<double>(k);
    return r;
}

// log((l + mu)! / (l - mu)!), for ratios past the double range.
double LogFactorialRatio(unsigned int l, unsigned int mu) {
    return std::lgamma(static_cast<double>(l) + mu + 1.0) - std::lgamma(static_cast<double>(l) - mu + 1.0);
}

// sign(S) * exp(log|S| + half * log r); 0 when S is.
double ScaledBySqrt(double S, double halfLogRatio) {
    if (S == 0.0) return 0.0;
    // Adding logarithms lets a very small S meet a very large ratio without forming either extreme
    // product; copysign restores the sign lost in fabs.
    return std::copysign(std::exp(std::log(std::fabs(S)) + halfLogRatio), S);
}

double Factorial(unsigned int n) {
    double r = 1.0;
    for (unsigned int k = 2; k <= n; ++k) r *= static_cast<double>(k);
    return r;
}

// sqrt(2^(2 mu - 1) (mu!)^2 / (2 mu)!): scales order mu so that a sectoral
// harmonic has amplitude 1 on the horizontal plane.
double TwoDimensionalScale(unsigned int mu) {
    // 170! is the last factorial a double can hold, so mu = 85 still takes the direct formula and
    // mu = 86 the product. Both agree: for mu = 2, sqrt(8 * 4 / 24) and sqrt(0.5 * 2 * 4 / 3) are
    // each sqrt(4 / 3).
    if (2 * mu > 170) {
        // (2 mu)! leaves the double range: the same ratio as (1/2) prod 2k / (2k - 1)
        double r = 0.5;
        for (unsigned int k = 1; k <= mu; ++k) r *= (2.0 * k) / (2.0 * k - 1.0);
        return std::sqrt(r);
    }
    double const f = Factorial(mu);
    return std::sqrt(std::ldexp(1.0, 2 * static_cast<int>(mu) - 1) * (f * f) / Factorial(2 * mu));
}

// Runs the sweep up to degree l and keeps its last value. When l < mu the visitor is not called,
// so the result stays 0.
double FullyNormalized(unsigned int l, unsigned int mu, double x) {
    double value = 0.0;
    detail::SweepFullyNormalized(l, mu, x, [&](unsigned int k, double f) {
        if (k == l) value = f;
    });
    return value;
}

// Associated Legendre function with the Condon-Shortley phase, (-1)^mu P_l^mu,
// from the fully normalised value F of the same degree and order.
double PhasedAssociatedLegendre(unsigned int l, unsigned int mu, double F, double x) {
    if (mu == 0) return LegendrePolynomials(l, x);
    // S equals sqrt(2 / ratio) times the unphased function, so multiplying by sqrt(ratio / 2)
    // recovers it. For l = 1, mu = 1, x = 0: F = sqrt(3), S = 1, ratio = 2, and the phase makes
    // the result -1.
    double const S = F / std::sqrt(2.0 * l + 1.0);
    double const ratio = FactorialRatio(l, mu);
    if (!std::isfinite(ratio))
        return detail::MinusOnePower(mu) * ScaledBySqrt(S, 0.5 * (LogFactorialRatio(l, mu) - std::log(2.0)));
    return detail::MinusOnePower(mu) * (S * std::sqrt(ratio / 2.0));
}

}  // namespace

namespace detail {

double HarmonicRealFactor(unsigned int l, unsigned int mu, double F, double x,
                          SphericalHarmonicsNormalization normalization) {
    // Dividing out sqrt(2l + 1) gives the Schmidt semi-normalised 3-D value, the common starting
    // point from which the other normalisations are scaled.
    double const S = F / std::sqrt(2.0 * l + 1.0);
    switch (normalization) {
        case Unnormalized:
            // The factorial ratio cancels; past the double range it would give inf * 0.
            if (mu > 0 && !std::isfinite(FactorialRatio(l, mu)))
                return detail::MinusOnePower(mu) * std::sqrt((2.0 * l + 1.0) * kInverseFourPi / 2.0) * S;
            // For l = 1, mu = 1, x = 0 this is sqrt(3 / (4 pi) / 2) * -1, about -0.3455. The
            // branch above reaches the same value without the ratio, because sqrt(ratio / 2) /
            // sqrt(ratio) leaves only the division by 2.
            return std::sqrt((2.0 * l + 1.0) * kInverseFourPi / FactorialRatio(l, mu)) *
                   PhasedAssociatedLegendre(l, mu, F, x);
        case SchmidtSeminormalized2D: return S * TwoDimensionalScale(mu);
        case FullyNormalized3D: return S * std::sqrt(2.0 * l + 1.0);
        case FullyNormalized2D:
            // Order 0 has no sine partner and takes no sqrt(2); kSqrtHalf equals
            // TwoDimensionalScale(0).
            if (mu == 0) return S * kSqrtHalf;
            return S * kSqrt2Single * TwoDimensionalScale(mu);
        case GaussNormalization: return 1.0;
        case SchmidtSeminormalized3D:
        default: return S;
    }
}

double HarmonicRealFactor(unsigned int l, unsigned int mu, double x, SphericalHarmonicsNormalization normalization) {
    // This normalisation ignores the Legendre value, so the sweep is skipped.
    if (normalization == GaussNormalization) return 1.0;
    return HarmonicRealFactor(l, mu, FullyNormalized(l, mu, x), x, normalization);
}

}  // namespace detail

std::string GetSphericalHarmonicsNormalizatioName(SphericalHarmonicsNormalization normalization) {
    switch (normalization) {
        case Unnormalized: return "Unnormalized";
        case SchmidtSeminormalized3D: return "SchmidtSeminormalized3D";
        case SchmidtSeminormalized2D: return "SchmidtSeminormalized2D";
        case FullyNormalized3D: return "FullyNormalized3D";
        case FullyNormalized2D: return "FullyNormalized2D";
        case GaussNormalization: return "GaussNormalization";
    }
    return "";
}

std::string GetSphericalHarmonicsSortingName(SphericalHarmonicsSorting sorting) {
    switch (sorting) {
        case IncreasingDegrees: return "IncreasingDegrees";
        case AlternateDegrees: return "AlternateDegrees";
    }
    return "";
}

unsigned int SphericalHarmonicsIndex(unsigned int l, int m, SphericalHarmonicsSorting sorting) {
    // The degrees below l fill exactly l * l channels. For l = 2 the base is 4, and
    // AlternateDegrees places m = 2, -2, 1, -1, 0 at 4, 5, 6, 7, 8.
    unsigned int const base = l * l;
    unsigned int const mu = static_cast<unsigned int>(std::abs(m));
    if (sorting == AlternateDegrees) {
        if (m > 0) return base + 2 * (l - mu);
        if (m < 0) return base + 2 * (l - mu) + 1;
        return base + 2 * l;
    }
    // The sum is signed because m may be negative: l = 2, m = -2 gives 6 - 2 = 4.
    return static_cast<unsigned int>(static_cast<int>(base + l) + m);
}

double LegendrePolynomials(unsigned int n, double x) {
    // The end points are returned exactly, with no rounding from the recurrence; at -1 the sign
    // follows the parity of n.
    if (x == 1.0) return 1.0;
    if (x == -1.0) return detail::MinusOnePower(n);
    if (n == 0) return 1.0;
    double prev = 1.0;
    double cur = x;
    for (unsigned int kk = 1; kk < n; ++kk) {
        double const k = kk;
        // Step k yields P_(k+1) from P_k and P_(k-1). For x = 0.5, k = 1 gives (3 * 0.5 * 0.5 - 1)
        // / 2 = -0.125, which is P_2.
        double const next = ((2.0 * k + 1.0) * x * cur - k * prev) / (k + 1.0);
        prev = cur;
        cur = next;
    }
    return cur;
}

double AssociatedLegendreFunctions(unsigned int l, int m, double x, SphericalHarmonicsNormalization normalization) {
    unsigned int const mu = static_cast<unsigned int>(std::abs(m));
    if (mu > l) return 0.0;
    switch (normalization) {
        case FullyNormalized3D: {
            double const F = FullyNormalized(l, mu, x);
            return (m < 0) ? detail::MinusOnePower(mu) * F : F;
        }
        case SchmidtSeminormalized3D: {
            double const S = FullyNormalized(l, mu, x) / std::sqrt(2.0 * l + 1.0);
            return (m < 0) ? detail::MinusOnePower(mu) * S : S;
        }
        case GaussNormalization: return FullyNormalized(l, mu, x);
        // Unnormalized, both 2-D normalisations and values outside the enumeration all end here
        // and get the plain function with the Condon-Shortley phase.
        default: {
            if (m == 0) return LegendrePolynomials(l, x);
            double const phased = PhasedAssociatedLegendre(l, mu, FullyNormalized(l, mu, x), x);
            if (m > 0) return phased;
            // without the phase, scaled by (l - mu)! / (l + mu)!
            if (!std::isfinite(FactorialRatio(l, mu))) {
                double const S = FullyNormalized(l, mu, x) / std::sqrt(2.0 * l + 1.0);
                // Dividing S * sqrt(ratio / 2) by the ratio leaves S / sqrt(2 * ratio), hence the
                // minus sign and the added log(2).
                return ScaledBySqrt(S, -0.5 * (LogFactorialRatio(l, mu) + std::log(2.0)));
            }
            // The extra sign cancels the phase in phased. For l = 1, m = -1, x = 0: -1 * -1 / 2 =
            // 0.5.
            return detail::MinusOnePower(mu) * phased / FactorialRatio(l, mu);
        }
    }
}

std::complex<double> SphericalHarmonics(unsigned int l, int m, double colatitude, double azimuth,
                                        SphericalHarmonicsNormalization normalization) {
    unsigned int const mu = static_cast<unsigned int>(std::abs(m));
    if (mu > l) return {0.0, 0.0};
    // The factor is computed for |m| only; Assemble derives the negative order from it by
    // conjugation and the sign (-1)^m.
    double const w = detail::HarmonicRealFactor(l, mu, std::cos(colatitude), normalization);
    double const phase = static_cast<double>(mu) * azimuth;
    return detail::Assemble(m, w, std::cos(phase), std::sin(phase));
}

void DirectionAngles(CartesianVector const& v, double& colatitude, double& azimuth) {
    azimuth = std::atan2(v.y, v.x);
    float const sum = v.z * v.z + (v.y * v.y + v.x * v.x);
    float r = std::sqrt(sum);
    // Written as a negated range test so that a NaN sum also enters this branch. The origin enters
    // it too, with rd = 0, and falls through to the last line. A component of 1e30 squares to
    // 1e60, too large for a float but not for a double.
    if (!(sum >= std::numeric_limits<float>::min() && sum <= std::numeric_limits<float>::max())) {
        // squares past the float range: (0, 0, 1e30) is still straight up, (0, 0, 1e-30) too
        double const x = v.x, y = v.y, z = v.z;
        double const rd = std::sqrt(z * z + (y * y + x * x));
        if (rd > 0.0 && std::isfinite(rd)) {
            colatitude = static_cast<double>(1.5707964f - std::asin(static_cast<float>(z / rd)));
            return;
        }
        r = static_cast<float>(rd);
    }
    // The literal is the float 1.5707964f written as a double, so the origin gets the same
    // colatitude as a direction with z = 0. A NaN radius fails r > 0 and gets it as well.
    colatitude = (r > 0.0f) ? static_cast<double>(1.5707964f - std::asin(v.z / r)) : 1.5707963705062866;
}

std::complex<double> SphericalHarmonics(unsigned int l, int m, CartesianVector const& v,
                                        SphericalHarmonicsNormalization normalization) {
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    return SphericalHarmonics(l, m, colatitude, azimuth, normalization);
}

std::vector<std::complex<double>> SphericalHarmonicsBasis(unsigned int order, double colatitude, double azimuth,
                                                          SphericalHarmonicsNormalization normalization,
                                                          SphericalHarmonicsSorting sorting) {
    // Widened before multiplying, so a large order does not wrap in unsigned int.
    std::size_t const size = (static_cast<std::size_t>(order) + 1) * (static_cast<std::size_t>(order) + 1);
    std::vector<std::complex<double>> basis(size);
    // SphericalHarmonicsIndex would treat an unknown sorting as IncreasingDegrees, so the zeros
    // have to be returned before it is called.
    if (sorting != IncreasingDegrees && sorting != AlternateDegrees) return basis;
    detail::ForEachHarmonic(order, colatitude, azimuth, normalization,
                            [&](unsigned int l, unsigned int mu, double w, double c, double s) {
                                int const m = static_cast<int>(mu);
                                basis[SphericalHarmonicsIndex(l, m, sorting)] = detail::Assemble(m, w, c, s);
                                // Both signs of m share w, c and s. Order 0 has no negative
                                // partner, and writing it twice would be redundant.
                                if (mu > 0)
                                    basis[SphericalHarmonicsIndex(l, -m, sorting)] = detail::Assemble(-m, w, c, s);
                            });
    return basis;
}

std::vector<std::complex<double>> SphericalHarmonicsBasis(unsigned int order, CartesianVector const& v,
                                                          SphericalHarmonicsNormalization normalization,
                                                          SphericalHarmonicsSorting sorting) {
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    return SphericalHarmonicsBasis(order, colatitude, azimuth, normalization, sorting);
}

std::vector<std::complex<double>> CylindricalHarmonicsBasis(unsigned int order, double colatitude, double azimuth,
                                                            SphericalHarmonicsNormalization normalization,
                                                            SphericalHarmonicsSorting sorting) {
    std::vector<std::complex<double>> basis(2 * static_cast<std::size_t>(order) + 1);
    if (sorting != IncreasingDegrees && sorting != AlternateDegrees) return basis;
    basis[0] = SphericalHarmonics(0, 0, colatitude, azimuth, normalization);
    for (unsigned int i = 1; i <= order; ++i) {
        int const m = static_cast<int>(i);
        std::complex<double> const negative = SphericalHarmonics(i, -m, colatitude, azimuth, normalization);
        std::complex<double> const positive = SphericalHarmonics(i, m, colatitude, azimuth, normalization);
        bool const increasing = (sorting == IncreasingDegrees);
        // Degree i owns slots 2i - 1 and 2i: degree 1 fills 1 and 2, degree 2 fills 3 and 4. The
        // sorting only swaps the pair.
        basis[2 * i - 1] = increasing ? negative : positive;
        basis[2 * i] = increasing ? positive : negative;
    }
    return basis;
}

std::vector<std::complex<double>> CylindricalHarmonicsBasis(unsigned int order, CartesianVector const& v,
                                                            SphericalHarmonicsNormalization normalization,
                                                            SphericalHarmonicsSorting sorting) {
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    return CylindricalHarmonicsBasis(order, colatitude, azimuth, normalization, sorting);
}

std::complex<double> DirectivityPattern(unsigned int l, int m, double colatitude, double azimuth, double frequency,
                                        SphericalHarmonicsNormalization normalization) {
    double const k = kWaveNumberPerHertz * frequency;
    if (k == 0.0) return {0.0, 0.0};
    std::complex<double> const y = SphericalHarmonics(l, m, colatitude, azimuth, normalization);
    // Powers of -i repeat every four degrees, so the factor (-i)^(l+1) becomes a swap or sign
    // change of the two parts. For l = 0, (a + bi) * (-i) = b - ai.
    switch (l % 4) {
        case 0: return {y.imag() / k, -y.real() / k};   // Y * (-i)
        case 1: return {-y.real() / k, -y.imag() / k};  // -Y
        case 2: return {-y.imag() / k, y.real() / k};   // Y * i
        default: return {y.real() / k, y.imag() / k};   // Y
    }
}

double Directivity(unsigned int l, int m, double colatitude, double azimuth, double frequency,
                   SphericalHarmonicsNormalization normalization) {
    double const k = kWaveNumberPerHertz * frequency;
    if (k == 0.0) return 0.0;
    std::complex<double> const y = SphericalHarmonics(l, m, colatitude, azimuth, normalization);
    // Takes just the part of Y that the factor (-i)^(l+1) moves into the imaginary part, so the
    // full pattern need not be built.
    return (l % 2 == 0) ? std::fabs(y.real()) / k : std::fabs(y.imag()) / k;
}

}  // namespace Vorn
