/*
 * Checks the ambisonic encoding vectors and the max-rE and in-phase weight tables against values
 * obtained another way. Encoding tests compare with hand-written channels, with cosine and sine
 * terms built from the Legendre functions, and with orthogonality integrals over the sphere.
 * Weight tests use closed-form numbers and the Legendre and LargestRoot helpers, which work in
 * long double and do not call the library. Several tests pass in vectors with old contents, so
 * they also verify that the output is resized and overwritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SphereQuadrature.h"
#include "geometry/VornAmbisonicEncoding.h"

using namespace Vorn;

namespace {

constexpr double kPi = 3.14159265358979323846;

void ExpectVector(std::vector<double> const& actual, std::vector<double> const& expected, double tol) {
    // A size mismatch leaves this helper at once, so the loop cannot index past actual; the
    // calling test itself carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "index " << i;
}

// Legendre polynomial in long double by its own recurrence.
long double Legendre(unsigned int n, long double x) {
    long double p0 = 1, p1 = x;
    if (n == 0) return 1;
    for (unsigned int k = 1; k < n; ++k) {
        long double const p2 = ((2 * k + 1) * x * p1 - k * p0) / (k + 1);
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

// Largest zero of P_n: bisection between the largest zero's lower bound and 1,
// where P_n has no other sign change (cos(pi / (n + 1)) bounds the largest zero from below).
long double LargestRoot(unsigned int n) {
    long double lo = std::cos(3.14159265358979323846L / (n + 1)), hi = 1;
    for (int i = 0; i < 200; ++i) {
        long double const mid = (lo + hi) / 2;
        // To the right of its largest zero P_n is positive, so a positive value means mid is too
        // high. For n = 2 the search starts at cos(pi / 3) = 0.5 and closes in on 0.57735. 200
        // halvings go beyond long double resolution.
        if (Legendre(n, mid) > 0) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return (lo + hi) / 2;
}

}  // namespace

TEST(AmbisonicEncodingGains, FirstOrderDirections) {
    struct Case {
        CartesianVector direction;
        SphericalHarmonicsSorting sorting;
        std::vector<double> expected;
    };
    // After the constant channel, IncreasingDegrees lists m = -1, 0, 1, which respond to y, z, x;
    // AlternateDegrees lists m = 1, -1, 0, hence x, y, z. Each axis direction therefore sets
    // exactly one first-order channel to 1.
    Case const cases[] = {
        {{1, 0, 0}, IncreasingDegrees, {1, 0, 0, 1}}, {{0, 1, 0}, IncreasingDegrees, {1, 1, 0, 0}},
        {{0, 0, 1}, IncreasingDegrees, {1, 0, 1, 0}}, {{1, 0, 0}, AlternateDegrees, {1, 1, 0, 0}},
        {{0, 1, 0}, AlternateDegrees, {1, 0, 1, 0}},  {{0, 0, 1}, AlternateDegrees, {1, 0, 0, 1}},
    };
    for (Case const& c : cases) {
        // the angles come from single precision, so zeros may be a few times 1e-8
        ExpectVector(AmbisonicEncodingVector(1, c.direction, SchmidtSeminormalized3D, c.sorting), c.expected, 1e-6);
    }
}

TEST(AmbisonicEncodingGains, ComponentsAreCosineAndSineTerms) {
    // This azimuth has a negative cosine and a negative sine, so a sign lost in either term shows
    // up.
    double const theta = 1.1, phi = -2.3;
    for (unsigned int l = 0; l <= 5; ++l) {
        for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m) {
            unsigned int const mu = static_cast<unsigned int>(std::abs(m));
            double const w = AssociatedLegendreFunctions(l, static_cast<int>(mu), std::cos(theta), FullyNormalized3D);
            // Negative orders take the sine of |m| * phi with a positive sign, without the (-1)^m
            // that the complex harmonics carry.
            double const expected = (m >= 0) ? w * std::cos(mu * phi) : w * std::sin(mu * phi);
            EXPECT_NEAR(AmbisonicEncodingComponent(l, m, theta, phi, FullyNormalized3D), expected, 1e-12) << l << m;
        }
    }
    auto const v = AmbisonicEncodingVector(3, theta, phi, FullyNormalized3D, AlternateDegrees);
    ASSERT_EQ(v.size(), 16u);
    // Compared exactly, not within a tolerance: the whole vector and the single component must
    // yield identical numbers.
    EXPECT_EQ(v[SphericalHarmonicsIndex(3, -2, AlternateDegrees)],
              AmbisonicEncodingComponent(3, -2, theta, phi, FullyNormalized3D));
}

TEST(AmbisonicEncodingGains, RealComponentsAreOrthogonal) {
    // N3D components have norm 4 pi, SN3D 4 pi / (2l + 1), whatever the order m.
    unsigned int const order = 7;
    std::size_t const size = (order + 1) * (order + 1);
    auto const nodes = spheretest::Quadrature(16, 32);
    for (SphericalHarmonicsNormalization n : {FullyNormalized3D, SchmidtSeminormalized3D}) {
        // Entry (a, b) accumulates the integral of channel a times channel b. Order 7 has 64
        // channels, and the products reach degree 14, which the quadrature has to integrate to
        // within the tolerances below.
        std::vector<double> gram(size * size, 0.0);
        for (auto const& q : nodes) {
            auto const y = AmbisonicEncodingVector(order, q.colatitude, q.azimuth, n, IncreasingDegrees);
            for (std::size_t a = 0; a < size; ++a)
                for (std::size_t b = 0; b < size; ++b) gram[a * size + b] += q.weight * y[a] * y[b];
        }
        for (unsigned int l = 0; l <= order; ++l) {
            double const expected = (n == FullyNormalized3D) ? 4 * kPi : 4 * kPi / (2 * l + 1);
            // Degree l occupies channels l * l to l * l + 2l, all with the same norm; every other
            // entry of the row must vanish.
            for (std::size_t a = l * l; a <= l * l + 2 * l; ++a) {
                EXPECT_NEAR(gram[a * size + a], expected, 1e-10) << l << " " << a;
                for (std::size_t b = 0; b < size; ++b)
                    if (b != a) {
                        EXPECT_NEAR(gram[a * size + b], 0.0, 1e-11) << a << " " << b;
                    }
            }
        }
    }
}

TEST(AmbisonicEncodingGains, TwoDimensionalVectors) {
    double const phi = 0.6;
    // On the horizontal plane each sine and cosine has amplitude 1 in this normalisation, while
    // the constant channel is sqrt(1 / 2).
    ExpectVector(AmbisonicEncodingVector2D(2, kPi / 2, phi, SchmidtSeminormalized2D, IncreasingDegrees),
                 {std::sqrt(0.5), std::sin(phi), std::cos(phi), std::sin(2 * phi), std::cos(2 * phi)}, 1e-12);
    ExpectVector(AmbisonicEncodingVector2D(2, kPi / 2, phi, SchmidtSeminormalized2D, AlternateDegrees),
                 {std::sqrt(0.5), std::cos(phi), std::sin(phi), std::cos(2 * phi), std::sin(2 * phi)}, 1e-12);
    // a direction off the horizontal plane lowers degree l by sin^l of its colatitude
    CartesianVector const up(std::cos(0.6f), std::sin(0.6f), 1.0f);
    double colatitude, azimuth;
    DirectionAngles(up, colatitude, azimuth);
    auto const raised = AmbisonicEncodingVector2D(3, up, SchmidtSeminormalized2D, IncreasingDegrees);
    // Reuses the azimuth from DirectionAngles, not 0.6, so that single-precision rounding of the
    // angle is the same on both sides.
    auto const flat = AmbisonicEncodingVector2D(3, kPi / 2, azimuth, SchmidtSeminormalized2D, IncreasingDegrees);
    for (unsigned int l = 1; l <= 3; ++l) {
        double const scale = std::pow(std::sin(colatitude), l);
        EXPECT_NEAR(raised[2 * l - 1], scale * flat[2 * l - 1], 1e-7);
        EXPECT_NEAR(raised[2 * l], scale * flat[2 * l], 1e-7);
    }
}

TEST(AmbisonicEncodingGains, UnknownSortingAndOrderZero) {
    // Outside the enumerators, but a legal value because the enum has a fixed underlying type. The
    // zero tolerance below demands exact zeros of the usual size.
    auto const bad = static_cast<SphericalHarmonicsSorting>(2);
    ExpectVector(AmbisonicEncodingVector(2, 1.0, 1.0, FullyNormalized3D, bad), std::vector<double>(9, 0.0), 0.0);
    ExpectVector(AmbisonicEncodingVector2D(2, 1.0, 1.0, FullyNormalized3D, bad), std::vector<double>(5, 0.0), 0.0);
    EXPECT_EQ(AmbisonicEncodingVector(0, CartesianVector(1, 2, 3), SchmidtSeminormalized3D, IncreasingDegrees),
              std::vector<double>{1.0});
    EXPECT_EQ(AmbisonicEncodingVector2D(0, 1.0, 1.0, SchmidtSeminormalized3D, AlternateDegrees).size(), 1u);
    std::vector<double> g;
    for (auto fill : {AmbisonicMaxReOptimizedGains, AmbisonicMaxReOptimizedGains2D, AmbisonicInPhaseOptimizedGains,
                      AmbisonicInPhaseOptimizedGains2D}) {
        g.assign(12, 5.0);  // old contents do not survive
        fill(0, g);
        EXPECT_EQ(g, std::vector<double>{1.0});
    }
}

TEST(AmbisonicEncodingGains, MaxReTableHoldsTheLargestLegendreRoots) {
    for (unsigned int N = 1; N <= 15; ++N) {
        long double const root = LargestRoot(N + 1);
        // the table is written to 15 significant digits
        EXPECT_NEAR(MaxRe3D[N - 1], static_cast<double>(root), 5e-15) << N;
        std::vector<double> g(3, 9.0);
        AmbisonicMaxReOptimizedGains(N, g);
        ASSERT_EQ(g.size(), (N + 1u) * (N + 1u));
        EXPECT_EQ(g[0], 1.0);
        // Each weight is P_l at the tabulated root, repeated for the 2l + 1 channels of degree l.
        for (unsigned int l = 1; l <= N; ++l)
            for (unsigned int k = l * l; k <= l * l + 2 * l; ++k)
                EXPECT_NEAR(g[k], static_cast<double>(Legendre(l, MaxRe3D[N - 1])), 1e-14) << N << " " << k;
    }
    // beyond the table the root is computed
    for (unsigned int N : {16u, 23u, 40u}) {
        std::vector<double> g;
        AmbisonicMaxReOptimizedGains(N, g);
        // Channel 1 is of degree 1, and P_1(x) = x, so it exposes the root itself.
        EXPECT_NEAR(g[1], static_cast<double>(LargestRoot(N + 1)), 1e-14) << N;
    }
    std::vector<double> g;
    AmbisonicMaxReOptimizedGains(2, g);
    // The largest zero of P_3 is sqrt(3 / 5) = 0.774597, and P_2 there is (3 * 0.6 - 1) / 2 = 0.4.
    ExpectVector(g, {1, 0.774597, 0.774597, 0.774597, 0.4, 0.4, 0.4, 0.4, 0.4}, 1e-6);
}

TEST(AmbisonicEncodingGains, WeightTables) {
    struct Case {
        void (*fill)(unsigned int, std::vector<double>&);
        unsigned int order;
        std::vector<double> expected;
    };
    // The 2-D max-rE rows are cos(l pi / (2N + 2)): N = 2 gives cos 30 and cos 60 degrees. The 2-D
    // in-phase rows are (N!)^2 / ((N + l)! (N - l)!): N = 2, l = 1 gives 4 / 6.
    Case const cases[] = {
        {AmbisonicMaxReOptimizedGains, 1, {1, 0.577350269189626, 0.577350269189626, 0.577350269189626}},
        {AmbisonicMaxReOptimizedGains2D, 1, {1, std::sqrt(0.5), std::sqrt(0.5)}},
        {AmbisonicMaxReOptimizedGains2D, 2, {1, std::sqrt(0.75), std::sqrt(0.75), 0.5, 0.5}},
        {AmbisonicInPhaseOptimizedGains, 1, {1, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {AmbisonicInPhaseOptimizedGains, 2, {1, 0.5, 0.5, 0.5, 0.1, 0.1, 0.1, 0.1, 0.1}},
        {AmbisonicInPhaseOptimizedGains2D, 1, {1, 0.5, 0.5}},
        {AmbisonicInPhaseOptimizedGains2D, 2, {1, 2.0 / 3, 2.0 / 3, 1.0 / 6, 1.0 / 6}},
    };
    for (Case const& c : cases) {
        // Longer than any expected row, so a fill that only overwrites the front fails the size
        // check.
        std::vector<double> g(30, -1.0);
        c.fill(c.order, g);
        ExpectVector(g, c.expected, 1e-7);
    }
    std::vector<double> g;
    AmbisonicInPhaseOptimizedGains2D(8, g);
    ASSERT_EQ(g.size(), 17u);
    EXPECT_NEAR(g[16], 1625702400.0 / 20922789888000.0, 1e-18);  // (8!)^2 / 16!
    // in-phase 3-D for a high order stays finite and decreasing with the degree
    AmbisonicInPhaseOptimizedGains(100, g);
    for (unsigned int l = 1; l <= 100; ++l) {
        ASSERT_TRUE(std::isfinite(g[l * l])) << l;
        EXPECT_LT(g[l * l], g[(l - 1) * (l - 1)]) << l;
    }
}
