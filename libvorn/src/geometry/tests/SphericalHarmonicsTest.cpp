/*
 * Checks the Legendre functions, the complex harmonics, the channel bases and the directivity
 * against independent sources of truth. LoadReference supplies tabulated values for the two scipy
 * tests; the others rely on closed forms, symmetry between orders, or a numerical integral over
 * the sphere. The normalisations are tied together by known factors, so an error in one tends to
 * show up in several tests. Tolerances differ on purpose: some library constants are rounded to
 * single precision, and tests touching them allow for that or scale it away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "SphereQuadrature.h"
#include "geometry/VornSphericalHarmonics.h"

using namespace Vorn;
using cd = std::complex<double>;

namespace {

constexpr double kPi = 3.14159265358979323846;
SphericalHarmonicsNormalization const kAllNormalizations[] = {
    Unnormalized,      SchmidtSeminormalized3D, SchmidtSeminormalized2D,
    FullyNormalized3D, FullyNormalized2D,       GaussNormalization};

// Works in double, so 170! is the last finite result and 171! is infinite. Arguments 0 and 1 both
// end the recursion with 1. The high-degree test uses logarithms instead.
double Factorial(unsigned int n) {
    return n < 2 ? 1.0 : n * Factorial(n - 1);
}

// One Y row. The fields stand in the order in which the row is read, angles in radians, colatitude
// before azimuth as in the calls to SphericalHarmonics.
struct YReference {
    unsigned int l;
    int m;
    double colatitude, azimuth;
    cd value;
};
// One P row. Here x is the argument of the Legendre function itself, the cosine of a colatitude
// and not an angle.
struct PReference {
    unsigned int l;
    int m;
    double x, value;
};

// Values written by make_sh_reference.py (scipy's sph_harm and lpmv).
void LoadReference(std::vector<YReference>& ys, std::vector<PReference>& ps) {
    // VORN_GEOMETRY_TEST_DATA has to be defined by the build as the directory that holds the
    // reference file.
    std::ifstream in(std::string(VORN_GEOMETRY_TEST_DATA) + "/sh_reference.txt");
    // A fatal assertion needs a void function, hence the results returned through parameters. It
    // leaves this helper but not the calling test, which then loops over empty vectors with the
    // failure already recorded.
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        // The first word selects the layout of the rest of the row. Blank lines and rows with
        // another first word are skipped.
        if (kind == "Y") {
            YReference r;
            double re, im;
            s >> r.l >> r.m >> r.colatitude >> r.azimuth >> re >> im;
            r.value = cd(re, im);
            ys.push_back(r);
        } else if (kind == "P") {
            PReference r;
            s >> r.l >> r.m >> r.x >> r.value;
            ps.push_back(r);
        }
    }
    // Fixed counts catch a shortened file, which would otherwise just make the comparison loops
    // shorter and still pass. Regenerating the data with another number of rows means changing
    // both numbers.
    ASSERT_EQ(ys.size(), 640u);
    ASSERT_EQ(ps.size(), 320u);
}

}  // namespace

TEST(SphericalHarmonics, EnumerationNames) {
    char const* const names[] = {"Unnormalized",      "SchmidtSeminormalized3D", "SchmidtSeminormalized2D",
                                 "FullyNormalized3D", "FullyNormalized2D",       "GaussNormalization"};
    // Names are matched by position, so this loop also pins the numeric values 0 to 5 of the
    // enumerators. Reordering the enumeration breaks it.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(GetSphericalHarmonicsNormalizatioName(static_cast<SphericalHarmonicsNormalization>(i)), names[i]);
    }
    EXPECT_EQ(GetSphericalHarmonicsNormalizatioName(static_cast<SphericalHarmonicsNormalization>(6)), "");
    EXPECT_EQ(GetSphericalHarmonicsSortingName(IncreasingDegrees), "IncreasingDegrees");
    EXPECT_EQ(GetSphericalHarmonicsSortingName(AlternateDegrees), "AlternateDegrees");
    EXPECT_EQ(GetSphericalHarmonicsSortingName(static_cast<SphericalHarmonicsSorting>(2)), "");
}

TEST(SphericalHarmonics, LegendrePolynomialsMatchClosedForms) {
    // By hand: (3 * 0.09 - 1) / 2 = -0.365. At the end points the polynomials are exactly 1 or
    // (-1)^n, so the next checks compare without a tolerance.
    EXPECT_NEAR(LegendrePolynomials(2, 0.3), -0.365, 1e-15);
    EXPECT_EQ(LegendrePolynomials(5, -1.0), -1.0);
    EXPECT_EQ(LegendrePolynomials(6, -1.0), 1.0);
    EXPECT_EQ(LegendrePolynomials(9, 1.0), 1.0);
    // The value 1.3 lies outside [-1, 1] on purpose: the polynomials are defined there too, so the
    // argument must not be clamped.
    for (double x : {-0.9, -0.31, 0.0, 0.42, 0.77, 1.3}) {
        double const x2 = x * x;
        double const closed[] = {1.0,
                                 x,
                                 (3 * x2 - 1) / 2,
                                 (5 * x2 - 3) * x / 2,
                                 (35 * x2 * x2 - 30 * x2 + 3) / 8,
                                 ((63 * x2 - 70) * x2 + 15) * x / 8,
                                 (((231 * x2 - 315) * x2 + 105) * x2 - 5) / 16};
        for (unsigned int n = 0; n < 7; ++n) EXPECT_NEAR(LegendrePolynomials(n, x), closed[n], 1e-13) << n << " " << x;
    }
}

TEST(SphericalHarmonics, AssociatedLegendreAgainstScipy) {
    std::vector<YReference> ys;
    std::vector<PReference> ps;
    LoadReference(ys, ps);
    for (PReference const& r : ps) {
        unsigned int const mu = static_cast<unsigned int>(std::abs(r.m));
        // Relative for large values, absolute for small ones: a reference of 1000 allows 1e-9, one
        // of 0.01 allows 1e-12.
        double const tol = 1e-12 * std::max(1.0, std::fabs(r.value));
        // scipy's lpmv carries the Condon-Shortley phase, as Unnormalized does
        EXPECT_NEAR(AssociatedLegendreFunctions(r.l, r.m, r.x, Unnormalized), r.value, tol) << r.l << " " << r.m;
        // Rows of negative order have done their work by now. The checks below build both signs
        // from one row of non-negative order.
        if (r.m < 0) continue;
        // Schmidt: sqrt((2 - delta) (l - m)! / (l + m)!) times the function without the phase
        double const plain = (mu % 2 ? -1.0 : 1.0) * r.value;
        // For l = 2, m = 1, x = 0.5 the reference is -1.299 and plain is 1.299. The factor is
        // sqrt(2 * 1! / 3!) = 0.577, so S = 0.75, and F = sqrt(5) * 0.75 = 1.677.
        double const S = std::sqrt((mu == 0 ? 1.0 : 2.0) * Factorial(r.l - mu) / Factorial(r.l + mu)) * plain;
        double const F = std::sqrt(2.0 * r.l + 1.0) * S;
        double const sign = (mu % 2) ? -1.0 : 1.0;
        EXPECT_NEAR(AssociatedLegendreFunctions(r.l, r.m, r.x, SchmidtSeminormalized3D), S, 1e-12);
        EXPECT_NEAR(AssociatedLegendreFunctions(r.l, -r.m, r.x, SchmidtSeminormalized3D), sign * S, 1e-12);
        EXPECT_NEAR(AssociatedLegendreFunctions(r.l, r.m, r.x, FullyNormalized3D), F, 1e-12);
        EXPECT_NEAR(AssociatedLegendreFunctions(r.l, -r.m, r.x, FullyNormalized3D), sign * F, 1e-12);
        // No sign here, unlike the fully normalised case above: for l = 2, m = 1, x = 0.5 order -1
        // is expected to give 1.677, not -1.677.
        EXPECT_NEAR(AssociatedLegendreFunctions(r.l, -r.m, r.x, GaussNormalization), F, 1e-12);
    }
    // An order beyond the degree has to give an exact zero for either sign, without reaching a
    // factorial of a negative number.
    EXPECT_EQ(AssociatedLegendreFunctions(2, 3, 0.5, FullyNormalized3D), 0.0);
    EXPECT_EQ(AssociatedLegendreFunctions(2, -3, 0.5, Unnormalized), 0.0);
}

TEST(SphericalHarmonics, UnnormalizedAgainstScipy) {
    std::vector<YReference> ys;
    std::vector<PReference> ps;
    LoadReference(ys, ps);
    // The library's 1 / (4 pi) is the single-precision 0.07957746933150284, which
    // scales every value by the same factor, 1 - 1.4e-8.
    double const scale = std::sqrt(0.07957746933150284 * 4 * kPi);
    // Without scale the relative offset of 1.4e-8 would exceed the 1e-12 tolerance for ordinary
    // values, so the constant is compensated here instead of loosening the check.
    for (YReference const& r : ys) {
        cd const y = SphericalHarmonics(r.l, r.m, r.colatitude, r.azimuth, Unnormalized);
        EXPECT_NEAR(y.real(), scale * r.value.real(), 1e-12) << r.l << " " << r.m;
        EXPECT_NEAR(y.imag(), scale * r.value.imag(), 1e-12) << r.l << " " << r.m;
    }
}

TEST(SphericalHarmonics, WorkedExampleAtSixtyAndThirtyDegrees) {
    double const theta = kPi / 3, phi = kPi / 6;
    double const st = std::sin(theta), ct = std::cos(theta);
    // degree 1: Im of (1, -1), Re of (1, 0) and (1, 1)
    double const schmidt1[] = {st * std::sin(phi), ct, st * std::cos(phi)};
    EXPECT_NEAR(schmidt1[0], 0.4330, 1e-4);
    EXPECT_NEAR(schmidt1[2], 0.75, 1e-12);
    for (auto const& [norm, scale] :
         {std::pair{SchmidtSeminormalized3D, 1.0}, std::pair{FullyNormalized3D, std::sqrt(3.0)}}) {
        // The imaginary part is positive: order -1 is minus the conjugate of order 1, and the two
        // minus signs cancel.
        EXPECT_NEAR(SphericalHarmonics(1, -1, theta, phi, norm).imag(), scale * schmidt1[0], 1e-12);
        EXPECT_NEAR(SphericalHarmonics(1, 0, theta, phi, norm).real(), scale * schmidt1[1], 1e-12);
        EXPECT_NEAR(SphericalHarmonics(1, 1, theta, phi, norm).real(), scale * schmidt1[2], 1e-12);
    }
    // degree 2 in closed form (Schmidt), times sqrt 5 when fully normalised
    double const r3 = std::sqrt(3.0);
    double const schmidt2[] = {r3 / 2 * st * st, r3 * st * ct, (3 * ct * ct - 1) / 2, r3 * st * ct, r3 / 2 * st * st};
    for (int m = -2; m <= 2; ++m) {
        // Shifts orders -2 to 2 onto indices 0 to 4. The amplitudes at 60 degrees are 0.6495,
        // 0.75, -0.125, 0.75 and 0.6495.
        double const S = schmidt2[m + 2];
        // In C++ -1 % 2 is -1, which still counts as true, so order -1 gets the factor -1 and
        // order -2 the factor 1.
        cd const expected = (m < 0 ? (m % 2 ? -1.0 : 1.0) : 1.0) * S * std::polar(1.0, m * phi);
        cd const s = SphericalHarmonics(2, m, theta, phi, SchmidtSeminormalized3D);
        cd const f = SphericalHarmonics(2, m, theta, phi, FullyNormalized3D);
        EXPECT_NEAR(std::abs(s - expected), 0.0, 1e-12) << m;
        EXPECT_NEAR(std::abs(f - std::sqrt(5.0) * expected), 0.0, 1e-12) << m;
    }
    // no Legendre factor at all in the Gauss normalisation
    EXPECT_NEAR(std::abs(SphericalHarmonics(4, -3, theta, phi, GaussNormalization) + std::polar(1.0, -3 * phi)), 0.0,
                1e-12);
}

TEST(SphericalHarmonics, OmnidirectionalAndOutOfRangeOrders) {
    // Degree 0 has no angular dependence, so three different colatitudes must give the same
    // number.
    for (double theta : {0.0, 0.7, 2.0}) {
        EXPECT_NEAR(SphericalHarmonics(0, 0, theta, 1.1, Unnormalized).real(), 0.28209479, 1e-8);  // 1 / sqrt(4 pi)
        // The squared 2-D factor for order 0 is 2^-1 * 0! * 0! / 0! = 0.5, the same formula as
        // twoD in the orthogonality test.
        EXPECT_NEAR(SphericalHarmonics(0, 0, theta, 1.1, SchmidtSeminormalized2D).real(), std::sqrt(0.5), 1e-15);
        EXPECT_NEAR(SphericalHarmonics(0, 0, theta, 1.1, FullyNormalized2D).real(), std::sqrt(0.5), 1e-15);
    }
    for (SphericalHarmonicsNormalization n : kAllNormalizations) {
        // GaussNormalization is included although it has no Legendre factor that could vanish, so
        // the zero must come from the order itself being out of range.
        EXPECT_EQ(SphericalHarmonics(2, 3, 0.4, 0.5, n), cd(0, 0));
        EXPECT_EQ(SphericalHarmonics(0, -1, 0.4, 0.5, n), cd(0, 0));
    }
}

TEST(SphericalHarmonics, NegativeOrdersAreSignedConjugates) {
    for (SphericalHarmonicsNormalization n : kAllNormalizations) {
        for (unsigned int l = 0; l <= 5; ++l) {
            for (int m = 1; m <= static_cast<int>(l); ++m) {
                // Checks Y(l, -m) = (-1)^m * conj(Y(l, m)) for each normalisation. The negative
                // azimuth makes sure that angles below zero are accepted, and order 0 is left out
                // because it has no partner.
                cd const pos = SphericalHarmonics(l, m, 1.1, -0.7, n);
                cd const neg = SphericalHarmonics(l, -m, 1.1, -0.7, n);
                EXPECT_NEAR(std::abs(neg - (m % 2 ? -1.0 : 1.0) * std::conj(pos)), 0.0, 1e-14);
            }
        }
    }
}

TEST(SphericalHarmonics, TwoDimensionalNormalisationsOnTheHorizontalPlane) {
    // sectoral harmonics reach amplitude 1 (Schmidt 2-D) or sqrt 2 (fully 2-D) in the horizontal plane
    for (unsigned int l = 1; l <= 7; ++l) {
        // At colatitude pi / 2 the sine is 1, leaving the bare coefficient. For l = 2 the 3-D
        // Schmidt value is sqrt(3) / 2 = 0.866, and the 2-D factor sqrt(2^3 * 2! * 2! / 4!) =
        // 1.155 brings it to 1.
        double const s2 = std::abs(SphericalHarmonics(l, static_cast<int>(l), kPi / 2, 0.3, SchmidtSeminormalized2D));
        double const f2 = std::abs(SphericalHarmonics(l, static_cast<int>(l), kPi / 2, 0.3, FullyNormalized2D));
        EXPECT_NEAR(s2, 1.0, 1e-12) << l;
        EXPECT_NEAR(f2, std::sqrt(2.0), 1e-7) << l;  // sqrt 2 is taken in single precision
    }
}

TEST(SphericalHarmonics, HighDegreesPastTheFactorialRange) {
    // (2 mu)! and (l + mu)! / (l - mu)! overflow here; the harmonics themselves do not
    for (unsigned int l : {86u, 100u, 200u, 600u}) {
        // Degree 86 is the first where (2 mu)! leaves the range of double: 2 * 85 = 170 still
        // fits, 172 does not.
        int const m = static_cast<int>(l);
        EXPECT_NEAR(std::abs(SphericalHarmonics(l, m, kPi / 2, 0.3, SchmidtSeminormalized2D)), 1.0, 1e-12) << l;
        EXPECT_NEAR(std::abs(SphericalHarmonics(l, -m, kPi / 2, 0.3, FullyNormalized2D)), std::sqrt(2.0), 1e-7) << l;
    }
    // Unnormalized = (-1)^mu sqrt(c / 2) * fully normalised, c the 1 / (4 pi) constant
    double const c = 0.07957746933150284;
    // Non-zero orders only: order 0 lacks the factor sqrt(2) in the fully normalised form, so its
    // ratio would be sqrt(c) and not sqrt(c / 2).
    for (auto [l, m] : {std::pair{10u, 3}, std::pair{100u, 90}, std::pair{100u, -90}, std::pair{300u, 151}}) {
        cd const un = SphericalHarmonics(l, m, 1.0, 0.5, Unnormalized);
        cd const n3d = SphericalHarmonics(l, m, 1.0, 0.5, FullyNormalized3D);
        double const sign = (std::abs(m) % 2) ? -1.0 : 1.0;
        ASSERT_TRUE(std::isfinite(un.real()) && std::isfinite(un.imag())) << l << " " << m;
        EXPECT_NEAR(std::abs(un - sign * std::sqrt(c / 2) * n3d), 0.0, 1e-12 * std::abs(n3d)) << l << " " << m;
    }
    // P_100^90(cos 1) with the Condon-Shortley phase, from the exact polynomial
    double const p = AssociatedLegendreFunctions(100, 90, std::cos(1.0), Unnormalized);
    // Compares the ratio with 1, since near 1e170 neighbouring doubles lie far more than 1 apart
    // and an absolute tolerance would mean nothing.
    EXPECT_NEAR(p / 2.7778814500812537e170, 1.0, 1e-12);
    double const pm = AssociatedLegendreFunctions(100, -90, std::cos(1.0), Unnormalized);
    // Order -m is (l - m)! / (l + m)! times order m, here 10! / 190!, with no sign because 90 is
    // even. 190! overflows, so the product is formed from logarithms; rounding in an exponent near
    // -403 becomes relative error, hence the wider 1e-11 below.
    double const expected = std::exp(std::log(2.7778814500812537e170) + std::lgamma(11.0) - std::lgamma(191.0));
    EXPECT_NEAR(pm / expected, 1.0, 1e-11);
    // At x = 1 the sine factor is zero while the factorials for this order are far beyond double.
    // Multiplying an infinity by that zero would give a NaN instead of 0.
    EXPECT_EQ(AssociatedLegendreFunctions(300, 200, 1.0, Unnormalized), 0.0);
}

TEST(SphericalHarmonics, OrthogonalOnTheSphere) {
    // Gram matrix by exact quadrature: Gauss-Legendre in cos(colatitude), uniform in azimuth.
    unsigned int const order = 7;
    // One channel per pair of degree and order: 8 * 8 = 64. The Gram matrix is stored row by row,
    // entry (a, b) at a * size + b.
    std::size_t const size = (order + 1) * (order + 1);
    // Products of two harmonics reach degree 14 and azimuthal order 14. Sixteen nodes are exact
    // below degree 32, and 32 azimuths cover the orders; raising the order above needs both counts
    // checked again.
    auto const nodes = spheretest::Quadrature(16, 32);
    for (SphericalHarmonicsNormalization n : kAllNormalizations) {
        if (n == GaussNormalization) continue;  // no Legendre factor: not orthogonal across degrees
        std::vector<cd> gram(size * size);
        for (auto const& q : nodes) {
            // The basis is evaluated once per node and reused for all 4096 products.
            // IncreasingDegrees must match the index formula used for the diagonal below.
            auto const y = SphericalHarmonicsBasis(order, q.colatitude, q.azimuth, n, IncreasingDegrees);
            for (std::size_t a = 0; a < size; ++a)
                for (std::size_t b = 0; b < size; ++b) gram[a * size + b] += q.weight * y[a] * std::conj(y[b]);
        }
        for (unsigned int l = 0; l <= order; ++l) {
            for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m) {
                unsigned int const mu = static_cast<unsigned int>(std::abs(m));
                // Squared norm of a 3-D Schmidt harmonic over the sphere, the reference for the
                // other cases. For l = 1, m = 1 it is 4 pi * 2 / 3 = 8.38.
                double const schmidt = 4 * kPi * (mu == 0 ? 1.0 : 2.0) / (2.0 * l + 1.0);
                // Square of the factor from 3-D to 2-D scaling: 0.5 for order 0, 1 for order 1, 8
                // * 2 * 2 / 24 = 4 / 3 for order 2.
                double const twoD = std::pow(2.0, 2.0 * mu - 1) * Factorial(mu) * Factorial(mu) / Factorial(2 * mu);
                double expected = 0;
                switch (n) {
                    case Unnormalized: expected = 1.0; break;
                    case SchmidtSeminormalized3D: expected = schmidt; break;
                    case FullyNormalized3D: expected = schmidt * (2.0 * l + 1.0); break;
                    case SchmidtSeminormalized2D: expected = schmidt * twoD; break;
                    case FullyNormalized2D: expected = schmidt * twoD * (mu == 0 ? 1.0 : 2.0); break;
                    default: break;
                }
                // Order 0 sits in the middle of its degree, so (2, -1) lands at 4 + 2 - 1 = 5. A
                // negative m wraps in unsigned arithmetic, but the sum comes out right because l *
                // l + l is at least |m|.
                std::size_t const a = l * l + l + m;
                // The relative 1e-6 leaves room for the library constants held in single
                // precision.
                EXPECT_NEAR(gram[a * size + a].real(), expected, 1e-6 * expected) << n << " " << l << " " << m;
            }
        }
        for (std::size_t a = 0; a < size; ++a)
            for (std::size_t b = 0; b < size; ++b)
                if (a != b) {
                    // A rounded constant scales a whole harmonic and leaves a zero integral zero,
                    // so the off-diagonal bound can be much tighter than the diagonal one.
                    EXPECT_NEAR(std::abs(gram[a * size + b]), 0.0, 1e-11) << n << " " << a << " " << b;
                }
    }
}

TEST(SphericalHarmonics, BasesFollowTheChannelOrder) {
    double const theta = 0.9, phi = 2.2;
    auto const inc = SphericalHarmonicsBasis(3, theta, phi, FullyNormalized3D, IncreasingDegrees);
    auto const alt = SphericalHarmonicsBasis(3, theta, phi, FullyNormalized3D, AlternateDegrees);
    ASSERT_EQ(inc.size(), 16u);
    ASSERT_EQ(alt.size(), 16u);
    // degree 1: increasing (1,-1), (1,0), (1,1); alternate (1,1), (1,-1), (1,0)
    std::vector<std::pair<unsigned int, int>> const alternate = {{0, 0},  {1, 1},  {1, -1}, {1, 0}, {2, 2},  {2, -2},
                                                                 {2, 1},  {2, -1}, {2, 0},  {3, 3}, {3, -3}, {3, 2},
                                                                 {3, -2}, {3, 1},  {3, -1}, {3, 0}};
    // Within a degree the alternate order runs from the largest |m| down, plus before minus, with
    // 0 last. For (2, -1) that is 4 + 2 * (2 - 1) + 1 = 7. Equality is exact: a basis must hold
    // the very values of the single calls.
    for (std::size_t k = 0; k < 16; ++k) {
        auto const [l, m] = alternate[k];
        cd const y = SphericalHarmonics(l, m, theta, phi, FullyNormalized3D);
        EXPECT_EQ(alt[k], y) << k;
        EXPECT_EQ(inc[l * l + l + m], y) << k;
        EXPECT_EQ(SphericalHarmonicsIndex(l, m, AlternateDegrees), k);
    }
    // An unknown sorting keeps the regular size, (2 + 1)^2 = 9 channels, but fills it with zeros,
    // so callers can still index the result.
    auto const zeros =
        SphericalHarmonicsBasis(2, theta, phi, FullyNormalized3D, static_cast<SphericalHarmonicsSorting>(7));
    ASSERT_EQ(zeros.size(), 9u);
    for (cd const& z : zeros) EXPECT_EQ(z, cd(0, 0));
    auto const omni = SphericalHarmonicsBasis(0, theta, phi, Unnormalized, IncreasingDegrees);
    ASSERT_EQ(omni.size(), 1u);
    EXPECT_EQ(omni[0], SphericalHarmonics(0, 0, theta, phi, Unnormalized));

    // The cylindrical basis keeps just the orders with |m| = l, two per degree and one for degree
    // 0: 2 * 3 + 1 = 7 channels.
    auto const cyl = CylindricalHarmonicsBasis(3, kPi / 2, phi, SchmidtSeminormalized2D, AlternateDegrees);
    ASSERT_EQ(cyl.size(), 7u);
    std::vector<std::pair<unsigned int, int>> const cylOrder = {{0, 0},  {1, 1}, {1, -1}, {2, 2},
                                                                {2, -2}, {3, 3}, {3, -3}};
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(cyl[k],
                  SphericalHarmonics(cylOrder[k].first, cylOrder[k].second, kPi / 2, phi, SchmidtSeminormalized2D));
    }
    // Increasing order here is (0,0), (1,-1), (1,1), (2,-2), (2,2), so indices 1 and 4 test a
    // negative and a positive order.
    auto const cylInc = CylindricalHarmonicsBasis(2, kPi / 2, phi, SchmidtSeminormalized2D, IncreasingDegrees);
    EXPECT_EQ(cylInc[1], SphericalHarmonics(1, -1, kPi / 2, phi, SchmidtSeminormalized2D));
    EXPECT_EQ(cylInc[4], SphericalHarmonics(2, 2, kPi / 2, phi, SchmidtSeminormalized2D));
    auto const cylZeros =
        CylindricalHarmonicsBasis(2, 1.0, 1.0, Unnormalized, static_cast<SphericalHarmonicsSorting>(5));
    ASSERT_EQ(cylZeros.size(), 5u);
    for (cd const& z : cylZeros) EXPECT_EQ(z, cd(0, 0));
}

TEST(SphericalHarmonics, CartesianDirections) {
    // the origin is taken as the horizontal direction at azimuth 0; straight up is colatitude 0
    EXPECT_EQ(SphericalHarmonics(3, 1, CartesianVector(0, 0, 0), FullyNormalized3D),
              SphericalHarmonics(3, 1, 1.5707963705062866, 0.0, FullyNormalized3D));
    EXPECT_NEAR(std::abs(SphericalHarmonics(2, 0, CartesianVector(0, 0, 2), Unnormalized) -
                         SphericalHarmonics(2, 0, 0.0, 0.0, Unnormalized)),
                0.0, 1e-7);
    // only the direction counts
    CartesianVector const v(0.3f, -1.2f, 0.8f), w(0.9f, -3.6f, 2.4f);
    // w is three times v, so both give the same angles up to float rounding, which is why the
    // tolerance is 1e-6.
    for (int m = -3; m <= 3; ++m) {
        EXPECT_NEAR(std::abs(SphericalHarmonics(3, m, v, SchmidtSeminormalized3D) -
                             SphericalHarmonics(3, m, w, SchmidtSeminormalized3D)),
                    0.0, 1e-6);
    }
    double colatitude, azimuth;
    DirectionAngles(v, colatitude, azimuth);
    auto const fromVector = SphericalHarmonicsBasis(4, v, Unnormalized, AlternateDegrees);
    // Exact equality requires the vector overloads to use the same angles as DirectionAngles, with
    // no rounding step of their own.
    EXPECT_EQ(fromVector, SphericalHarmonicsBasis(4, colatitude, azimuth, Unnormalized, AlternateDegrees));
    EXPECT_EQ(CylindricalHarmonicsBasis(4, v, Unnormalized, AlternateDegrees),
              CylindricalHarmonicsBasis(4, colatitude, azimuth, Unnormalized, AlternateDegrees));
    EXPECT_NEAR(azimuth, std::atan2(-1.2, 0.3), 1e-6);
    EXPECT_NEAR(colatitude, std::acos(0.8 / std::sqrt(0.09 + 1.44 + 0.64)), 1e-6);

    // components whose squares leave the float range keep their direction
    struct Case {
        CartesianVector v;
        double colatitude;
    };
    // Squaring 1e30f overflows float and squaring 1e-30f underflows to 0. For (0, 3e38, -3e38)
    // even the length, about 4.2e38, is above the float maximum, yet the colatitude must be 135
    // degrees.
    Case const cases[] = {{{0, 0, 1e30f}, 0.0},      {{0, 0, -1e-30f}, kPi},        {{1e-30f, 0, 1e-30f}, kPi / 4},
                          {{0, 3e38f, -3e38f}, 3 * kPi / 4}, {{1e30f, 0, 0}, kPi / 2}};
    for (Case const& c : cases) {
        DirectionAngles(c.v, colatitude, azimuth);
        EXPECT_NEAR(colatitude, c.colatitude, 1e-6) << c.v.x << " " << c.v.y << " " << c.v.z;
    }
}

TEST(SphericalHarmonics, FarFieldDirectivity) {
    double const f = 1000.0;
    double const k = 2 * kPi * f / 340.0;
    for (unsigned int l = 0; l <= 5; ++l) {
        for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m) {
            cd const y = SphericalHarmonics(l, m, 0.8, 0.4, FullyNormalized3D);
            // The far field multiplies the harmonic by (-i)^(l + 1) / k. For l = 0 the harmonic is
            // 1 and k is 18.48, so the pattern is about -0.0541i and Directivity, the size of the
            // imaginary part, is 0.0541.
            cd const expected = y * std::pow(cd(0, -1), static_cast<int>(l + 1)) / k;
            cd const pattern = DirectivityPattern(l, m, 0.8, 0.4, f, FullyNormalized3D);
            // the wave number's constant is given to eight digits
            EXPECT_NEAR(std::abs(pattern - expected), 0.0, 1e-7 * std::abs(expected) + 1e-15);
            // For some pairs, such as l = 1, m = 0, the expected pattern is real and its imaginary
            // part nearly 0. The tolerance therefore follows the size of the whole pattern, with
            // 1e-15 added as a floor.
            EXPECT_NEAR(Directivity(l, m, 0.8, 0.4, f, FullyNormalized3D), std::fabs(expected.imag()),
                        1e-7 * std::abs(expected) + 1e-15);
        }
    }
    // 0 Hz defines no far field: an answer of 0 instead of an infinity
    EXPECT_EQ(Directivity(1, 0, 0.8, 0.4, 0.0, FullyNormalized3D), 0.0);
    EXPECT_EQ(DirectivityPattern(1, 0, 0.8, 0.4, 0.0, FullyNormalized3D), cd(0, 0));
}

TEST(SphericalHarmonics, SingleValuesDoNotAllocate) {
    // Collects the results so that the calls cannot be dropped as unused; the check at the end
    // reads it.
    double sink = 0.0;
    // Keep strings, vectors and other allocating code out of the stretch from here to Count(), or
    // the expected 0 no longer speaks for the library calls alone.
    vorntest::AllocationScope scope;
    for (SphericalHarmonicsNormalization n : kAllNormalizations) {
        sink += std::abs(SphericalHarmonics(5, -3, 0.7, 0.2, n));
        sink += std::abs(SphericalHarmonics(4, 2, CartesianVector(1, 2, 3), n));
        sink += AssociatedLegendreFunctions(6, -4, 0.3, n);
    }
    EXPECT_EQ(scope.Count(), 0u);
    EXPECT_NE(sink, 0.0);
}
