/*
 * Tests Gauss-Jordan elimination, which overwrites a square matrix with its inverse and, when
 * right-hand sides are given, overwrites those with the solution. Hand-worked cases come first,
 * then singular and misshapen input, which is reported by no error: the former ends in non-finite
 * elements and the latter stays as it was. Random systems are checked by multiplying back, so the
 * originals must be kept before each call.
 */
#include "math/TarnoDspGaussJordan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "MatrixRows.h"

namespace {

using namespace tarnodsp;
using tarnodsptest::expectNear;
using tarnodsptest::fromRows;

TEST(GaussJordan, WorkedExamples)
{
    MatrixDouble empty;
    GaussJordanElimination(empty);
    EXPECT_EQ(empty.GetNumRows(), 0u);

    MatrixDouble two = fromRows({{2}});
    two.Inverse();
    expectNear(two, {{0.5}}, 0);

    MatrixDouble identity = fromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    identity.Inverse();
    expectNear(identity, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0);

    // The determinant is 24 - 14 = 10, so the inverse is {6, -7; -2, 4} / 10 and the solution is
    // (6 - 14) / 10 = -0.8 and (-2 + 8) / 10 = 0.6.
    MatrixDouble a = fromRows({{4, 7}, {2, 6}});
    MatrixDouble b = fromRows({{1}, {2}});
    GaussJordanElimination(a, b);
    expectNear(a, {{0.6, -0.7}, {-0.2, 0.4}}, 1e-15);
    expectNear(b, {{-0.8}, {0.6}}, 1e-15);

    // The zero diagonal cannot serve as a pivot, so this case works only if the elimination looks
    // elsewhere for one.
    MatrixDouble swap = fromRows({{0, 1}, {1, 0}});
    MatrixDouble rhs = fromRows({{1}, {2}});
    GaussJordanElimination(swap, rhs);
    expectNear(swap, {{0, 1}, {1, 0}}, 0);
    expectNear(rhs, {{2}, {1}}, 0);
}

TEST(GaussJordan, SingularMatricesEndNonFiniteWithoutCrashing)
{
    // Row two is twice row one, so elimination reaches a zero pivot whose reciprocal is infinite.
    // The signs match those of the adjugate {4, -2; -2, 1}.
    MatrixDouble a = fromRows({{1, 2}, {2, 4}});
    a.Inverse();
    EXPECT_EQ(a[0][0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[0][1], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[1][0], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[1][1], std::numeric_limits<double>::infinity());
    MatrixDouble zero = fromRows({{0}});
    zero.Inverse();
    EXPECT_EQ(zero[0][0], std::numeric_limits<double>::infinity());
    MatrixDouble zeros(3, 3, 0.0);  // later steps find only NaNs and reuse the last pivot
    zeros.Inverse();
    MatrixDouble nans(2, 2, std::numeric_limits<double>::quiet_NaN());
    nans.Inverse();
    EXPECT_TRUE(std::isnan(nans[0][0]));
}

TEST(GaussJordan, MismatchedShapesAreLeftUnchanged)
{
    MatrixDouble wide = fromRows({{1, 2, 3}, {4, 5, 6}});
    wide.Inverse();
    expectNear(wide, {{1, 2, 3}, {4, 5, 6}}, 0);
    MatrixDouble a = fromRows({{4, 7}, {2, 6}});
    // One right-hand row cannot match two equations, so a must not be inverted either.
    MatrixDouble b = fromRows({{1}});
    GaussJordanElimination(a, b);
    expectNear(a, {{4, 7}, {2, 6}}, 0);
}

TEST(GaussJordan, RandomMatricesInvertInBothPrecisions)
{
    std::srand(4711);
    for (unsigned int n : {1u, 2u, 5u, 16u, 40u}) {
        MatrixDouble a = Random(n, n, -1.0, 1.0);
        for (unsigned int k = 0; k < n; ++k)
            a[k][k] += n;  // diagonally dominant: well conditioned
        MatrixDouble b = Random(n, 3, -1.0, 1.0);
        MatrixDouble inverse = a, x = b;
        GaussJordanElimination(inverse, x);
        Matrix<double> product = a * inverse;
        Matrix<double> ax = a * x;
        // Allowed rounding grows with the size: for n = 40 it is about 1.4e-13.
        double const tolerance = 16.0 * n * std::numeric_limits<double>::epsilon();
        for (unsigned int r = 0; r < n; ++r) {
            for (unsigned int c = 0; c < n; ++c)
                EXPECT_NEAR(product[r][c], r == c ? 1.0 : 0.0, tolerance);
            for (unsigned int c = 0; c < 3; ++c)
                EXPECT_NEAR(ax[r][c], b[r][c], tolerance * n);
        }

        MatrixFloat af, inverseF;
        DoubleToFloat(a, af);
        // The float inverse is compared with the double one, whose own error is negligible at
        // float tolerance.
        inverseF = Inverse(af);
        double const toleranceF = 16.0 * n * std::numeric_limits<float>::epsilon();
        for (unsigned int r = 0; r < n; ++r)
            for (unsigned int c = 0; c < n; ++c)
                EXPECT_NEAR(inverseF[r][c], inverse[r][c], toleranceF);
    }
    MatrixDouble m = fromRows({{4, 7}, {2, 6}});
    MatrixDouble viaFree = Inverse(m), viaMember = m, viaFunction = m;
    viaMember.Inverse();
    GaussJordanElimination(viaFunction);
    expectNear(m, {{4, 7}, {2, 6}}, 0);
    for (unsigned int r = 0; r < 2; ++r)
        for (unsigned int c = 0; c < 2; ++c) {
            // The three ways to invert must agree exactly, not just within a tolerance.
            EXPECT_EQ(viaFree[r][c], viaMember[r][c]);
            EXPECT_EQ(viaFree[r][c], viaFunction[r][c]);
        }
}

}  // namespace
