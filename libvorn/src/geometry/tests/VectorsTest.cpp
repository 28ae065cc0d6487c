/*
 * Checks the vector conversions, radius, angle and azimuth wrapping against hand-worked values,
 * then against random points whose expected result follows from the input itself. Conversions are
 * exercised both through the named functions and through assignment between the two vector types.
 * Later tests push components to where their squares no longer fit a float, and finally count
 * allocations across the whole conversion loop. The random generators use fixed seeds, so a
 * failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "AllocationCounter.h"
#include "geometry/VornCartesianVector.h"
#include "geometry/VornSphericalVector.h"

using Vorn::CartesianVector;
using Vorn::SphericalVector;

namespace {
constexpr float kPi = 3.14159265358979f;

// The tolerance is absolute and per component, so callers with longer vectors must pass a larger
// one, as the round-trip test does.
void ExpectNear(CartesianVector const& v, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}
}  // namespace

TEST(CoordinateVectors, LayoutIsThreeContiguousFloats) {
    static_assert(sizeof(CartesianVector) == 3 * sizeof(float), "an array of vectors must be packed triples");
    CartesianVector v;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    SphericalVector s;
    EXPECT_EQ(s.azimuth, 0.0f);
    EXPECT_EQ(s.distance, 1.0f);
    EXPECT_EQ(s.elevation, 0.0f);
}

TEST(CoordinateVectors, SphericalToCartesian) {
    // Azimuth runs from +x towards +y, so pi/2 lands on +y; an elevation of pi/2 lands on +z
    // whatever the azimuth.
    ExpectNear(Vorn::ToCartesian(SphericalVector(kPi / 2, 1.0f, 0.0f)), 0.0f, 1.0f, 0.0f);
    ExpectNear(Vorn::ToCartesian(SphericalVector(0.0f, 2.0f, kPi / 2)), 0.0f, 0.0f, 2.0f);
    // a negative distance mirrors through the origin
    ExpectNear(Vorn::ToCartesian(SphericalVector(0.0f, -1.0f, 0.0f)), -1.0f, 0.0f, 0.0f);
}

TEST(CoordinateVectors, CartesianToSpherical) {
    struct Case {
        CartesianVector in;
        float azimuth, distance, elevation;
    };
    // These are the directions where an angle is undefined or on its limit: the origin gives three
    // zeros, straight down gives azimuth 0, and -x gives +pi rather than -pi.
    Case const cases[] = {
        {{0, 0, 0}, 0.0f, 0.0f, 0.0f},
        {{0, 0, -3}, 0.0f, 3.0f, -kPi / 2},
        {{-1, 0, 0}, kPi, 1.0f, 0.0f},
        {{0, -2, 0}, -kPi / 2, 2.0f, 0.0f},
    };
    for (Case const& c : cases) {
        SphericalVector const s = Vorn::ToSpherical(c.in);
        EXPECT_NEAR(s.azimuth, c.azimuth, 1e-6f);
        EXPECT_NEAR(s.distance, c.distance, 1e-6f);
        EXPECT_NEAR(s.elevation, c.elevation, 1e-6f);
    }
    // a non-number distance gives elevation 0, not a non-number
    SphericalVector s;
    s = CartesianVector(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f);
    EXPECT_EQ(s.elevation, 0.0f);
}

TEST(CoordinateVectors, RoundTripKeepsThePoint) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (int i = 0; i < 1000; ++i) {
        CartesianVector const c(u(rng), u(rng), u(rng));
        CartesianVector back;
        back = Vorn::ToSpherical(c);
        // Float rounding grows with the length, so the tolerance does too: a radius of 10 allows
        // 4e-5 per component.
        float const tol = 4e-6f * c.radius();
        ExpectNear(back, c.x, c.y, c.z, tol);
    }
}

TEST(CoordinateVectors, Radius) {
    EXPECT_FLOAT_EQ(CartesianVector(3, 4, 0).radius(), 5.0f);
}

TEST(CoordinateVectors, ComponentsWhoseSquaresLeaveTheFloatRange) {
    // 1e30 squared overflows a float and 1e-30 squared underflows; the vectors themselves are fine
    for (float scale : {1e30f, 1e-30f, 1e38f}) {
        CartesianVector const v(scale, scale, scale);
        // Dividing by the expected length turns this into a relative check; an absolute 1e-6 would
        // pass for nearly any result at 1e-30. At 1e38 the length is about 1.73e38, still inside
        // the float range.
        EXPECT_NEAR(v.radius() / (scale * std::sqrt(3.0f)), 1.0f, 1e-6f) << scale;
        SphericalVector s;
        s = v;
        EXPECT_NEAR(s.distance / (scale * std::sqrt(3.0f)), 1.0f, 1e-6f) << scale;
        EXPECT_NEAR(s.elevation, std::asin(1.0f / std::sqrt(3.0f)), 1e-6f) << scale;
        EXPECT_NEAR(s.azimuth, kPi / 4, 1e-6f) << scale;
        EXPECT_NEAR(Vorn::angle(v, v), 0.0f, 1e-3f) << scale;
        EXPECT_NEAR(Vorn::angle(v, -v), kPi, 1e-3f) << scale;
        EXPECT_NEAR(Vorn::angle(v, CartesianVector(scale, 0, 0)), std::acos(1.0f / std::sqrt(3.0f)), 1e-5f) << scale;
    }
    // a length past the float range itself: the angle still sees the directions
    CartesianVector const huge(3e38f, 3e38f, 3e38f);
    EXPECT_NEAR(Vorn::angle(huge, huge), 0.0f, 1e-3f);
    EXPECT_NEAR(Vorn::angle(huge, CartesianVector(0, 0, -1)), kPi - std::acos(1.0f / std::sqrt(3.0f)), 1e-5f);
}

TEST(CoordinateVectors, Angle) {
    struct Case {
        CartesianVector a, b;
        float expected;
    };
    // With a zero vector the expected angle equals the size of the other vector's azimuth: (0, -1,
    // 5) has azimuth -pi/2 and gives pi/2, (-1, 0, 3) gives pi.
    Case const cases[] = {
        {{1, 0, 0}, {0, 1, 0}, kPi / 2},  {{1, 0, 0}, {-2, 0, 0}, kPi}, {{1, 0, 0}, {1, 0, 0}, 0.0f},
        {{0, 0, 0}, {0, -1, 5}, kPi / 2}, {{0, 0, 0}, {0, 0, 0}, 0.0f}, {{-1, 0, 3}, {0, 0, 0}, kPi},
    };
    for (Case const& c : cases) EXPECT_NEAR(Vorn::angle(c.a, c.b), c.expected, 1e-6f);

    // a vector with itself: never a non-number, even when rounding pushes the cosine past 1
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int i = 0; i < 1000; ++i) {
        CartesianVector const v(u(rng), u(rng), u(rng));
        float const a = Vorn::angle(v, v);
        ASSERT_FALSE(std::isnan(a));
        // The arc cosine is steep near 1: a cosine short by 6e-8 already gives an angle of about
        // 3.5e-4, hence the wide tolerance.
        EXPECT_LT(a, 1e-3f);
        float const opposite = Vorn::angle(v, -v);
        ASSERT_FALSE(std::isnan(opposite));
        EXPECT_NEAR(opposite, kPi, 1e-3f);
    }
}

TEST(CoordinateVectors, WrapAzimuth) {
    // One full turn is removed: 3pi/2 - 2pi = -pi/2.
    EXPECT_NEAR(Vorn::WrapAzimuth(3 * kPi / 2), -kPi / 2, 1e-6f);
    EXPECT_NEAR(Vorn::WrapAzimuth(-3 * kPi / 2), kPi / 2, 1e-6f);
    EXPECT_NEAR(Vorn::WrapAzimuth(kPi), -kPi, 1e-6f);  // +pi is stored as -pi
    // far outside the range it still ends, inside the range
    float const far = Vorn::WrapAzimuth(1e30f);
    EXPECT_GE(far, -kPi - 1e-6f);
    EXPECT_LT(far, kPi);
    EXPECT_TRUE(std::isinf(Vorn::WrapAzimuth(std::numeric_limits<float>::infinity())));
}

TEST(CoordinateVectors, ConversionsDoNotAllocate) {
    CartesianVector c(1, 2, 3);
    SphericalVector s;
    float sink = 0.0f;
    vorntest::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
        s = c;
        c = s;
        sink += Vorn::angle(c, CartesianVector(1, 0, 0)) + c.radius();
    }
    EXPECT_EQ(scope.Count(), 0u);
    // Using the sum keeps the loop's results observable, so the calls being counted cannot be
    // dropped as dead code.
    EXPECT_GT(sink, 0.0f);
}
