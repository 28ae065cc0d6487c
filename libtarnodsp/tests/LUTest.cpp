/*
 * Checks an LU factorization with row pivoting, together with its solver and determinant. The
 * convention used throughout is that row r of L times U equals row pivot[r] of the input, and that
 * the determinant is the product of U's diagonal with its sign flipped for each row exchange.
 * Small cases fix the pivot choice and the answers for singular, empty or misshapen input; random
 * matrices built from known factors then check accuracy.
 */
#include "math/TarnoDspLU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "MatrixRows.h"

namespace {

using namespace tarnodsp;
using tarnodsptest::fromRows;

// Exact comparison without tolerance; a negative zero off the diagonal still passes, since it
// equals 0.0.
bool isIdentity(MatrixDouble const& m)
{
    for (unsigned int r = 0; r < m.GetNumRows(); ++r)
        for (unsigned int c = 0; c < m.GetNumColumns(); ++c)
            if (m[r][c] != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

TEST(LU, PermutationMatrix)
{
    MatrixDouble const a = fromRows({{0, 1}, {1, 0}});
    LU lu(a);
    // Swapping the two rows already yields the identity, so both factors are identities and the
    // exchange survives only in the pivot and in the sign of the determinant.
    EXPECT_EQ(lu.GetPivot(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(isIdentity(lu.GetL()));
    EXPECT_TRUE(isIdentity(lu.GetU()));
    EXPECT_EQ(lu.Det(), -1.0);
    MatrixDouble L, U;
    // L comes back without the exchange undone: L times U is the row-permuted matrix, not a
    // itself.
    DecompositionLU(a, L, U);
    EXPECT_TRUE(isIdentity(L));
    EXPECT_TRUE(isIdentity(U));
}

TEST(LU, OneByOneZeroAndEmpty)
{
    LU five(fromRows({{5}}));
    EXPECT_EQ(five.Det(), 5.0);
    EXPECT_EQ(five.GetU()[0][0], 5.0);
    EXPECT_EQ(five.GetL()[0][0], 1.0);
    LU zero(fromRows({{0}}));
    EXPECT_FALSE(zero.IsNonSingular());
    // A singular matrix is reported through an empty result, so callers have to check the size
    // before reading a solution.
    EXPECT_TRUE(zero.Solve(std::vector<double>{1.0}).empty());
    EXPECT_EQ(zero.Solve(fromRows({{1}})).GetNumRows(), 0u);
    // The extra parentheses keep this from being parsed as a function declaration. The determinant
    // of an empty matrix is the empty product, 1.
    LU empty((MatrixDouble()));
    EXPECT_EQ(empty.Det(), 1.0);
    EXPECT_TRUE(empty.IsNonSingular());
}

TEST(LU, PivotChoiceComparesRoundedMagnitudes)
{
    struct Case {
        std::vector<std::vector<double>> a;
        std::vector<int> pivot;
    };
    // In the third case the lower entry exceeds the upper by 2^-30, which vanishes when rounded to
    // float, so the tie keeps the upper row. In the last, 3 beats 1: U's diagonal becomes 3 and
    // -1/3, and the one exchange turns their product -1 into the determinant 1.
    Case const cases[] = {
        {{{1, 2}, {-1, 3}}, {0, 1}},                       // equal magnitudes: upper row stays
        {{{2, 0}, {2, 1}}, {0, 1}},
        {{{1, 0}, {1.0 + std::ldexp(1.0, -30), 1}}, {0, 1}},  // differs beyond single precision
        {{{1, 0}, {3, 1}}, {1, 0}},
    };
    for (auto const& c : cases) {
        LU lu(fromRows(c.a));
        EXPECT_EQ(lu.GetPivot(), c.pivot);
        double const plain = c.a[0][0] * c.a[1][1] - c.a[0][1] * c.a[1][0];
        EXPECT_DOUBLE_EQ(lu.Det(), plain);
    }
}

TEST(LU, NonSquareAndMismatchedRightHandSides)
{
    EXPECT_EQ(Determinant(fromRows({{1, 2, 3}, {4, 5, 6}})), 0.0);
    EXPECT_EQ(Determinant(fromRows({{1, 2}, {3, 4}, {5, 6}})), 0.0);
    LU wide(fromRows({{1, 2, 3}, {4, 5, 6}}));  // m < n: no solves, no overrun
    EXPECT_FALSE(wide.IsNonSingular());
    // U is square in the column count, 3 by 3 here, although the input has only two rows.
    EXPECT_EQ(wide.GetU().GetNumRows(), 3u);
    LU lu(fromRows({{2, 1}, {1, 3}}));
    EXPECT_TRUE(lu.Solve(std::vector<double>{1, 2, 3}).empty());
    EXPECT_EQ(lu.Solve(MatrixDouble(3, 1, 1.0)).GetNumRows(), 0u);
    // A right-hand side with matching rows but no columns is valid and keeps its shape, unlike the
    // mismatched ones above.
    MatrixDouble none = lu.Solve(MatrixDouble(2, 0, 0.0));
    EXPECT_EQ(none.GetNumRows(), 2u);
    EXPECT_EQ(none.GetNumColumns(), 0u);
    // A last column before the first selects an empty range.
    EXPECT_EQ(lu.permuteCopy(MatrixDouble(2, 2, 1.0), lu.GetPivot(), 1, 0).GetNumColumns(), 0u);
}

TEST(LU, RandomMatricesFactorSolveAndGiveTheirDeterminant)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double const eps = std::numeric_limits<double>::epsilon();
    for (unsigned int n : {2u, 3u, 8u, 25u, 64u}) {
        // A = P L0 U0 with known factors, so det A = sign(P) prod diag(U0).
        MatrixDouble L0(n, n, 0.0), U0(n, n, 0.0);
        double expectedDet = 1.0;
        for (unsigned int i = 0; i < n; ++i) {
            L0[i][i] = 1.0;
            for (unsigned int j = 0; j < i; ++j)
                L0[i][j] = u(rng) / n;  // keeps A well conditioned
            U0[i][i] = 1.0 + u(rng) * 0.5;
            expectedDet *= U0[i][i];
            for (unsigned int j = i + 1; j < n; ++j)
                U0[i][j] = u(rng);
        }
        MatrixDouble A = L0 * U0;
        // Exchanges whole rows; n is at least 2, so they are distinct and the sign flips exactly
        // once.
        std::swap(A[0], A[n - 1]);  // one row exchange: sign -1
        expectedDet = -expectedDet;

        LU lu(A);
        MatrixDouble const LUp = lu.GetL() * lu.GetU();
        std::vector<int> const pivot = lu.GetPivot();
        double scale = 0.0;
        for (unsigned int r = 0; r < n; ++r)
            for (unsigned int c = 0; c < n; ++c)
                scale = std::max(scale, std::fabs(A[r][c]));
        // Grows with n squared: for n = 64 it is about 7.3e-12 times the largest entry of A.
        double const tolerance = 8.0 * n * eps * scale * n;
        for (unsigned int r = 0; r < n; ++r)
            for (unsigned int c = 0; c < n; ++c)
                ASSERT_NEAR(LUp[r][c], A[static_cast<unsigned int>(pivot[r])][c], tolerance) << n;
        EXPECT_NEAR(lu.Det(), expectedDet, 1e3 * n * eps * std::fabs(expectedDet)) << n;

        std::vector<double> x0(n);
        for (auto& v : x0)
            v = u(rng);
        std::vector<double> b(n, 0.0);
        for (unsigned int r = 0; r < n; ++r)
            for (unsigned int c = 0; c < n; ++c)
                b[r] += A[r][c] * x0[c];
        std::vector<double> const x = lu.Solve(b);
        ASSERT_EQ(x.size(), n);
        MatrixDouble B(n, 2, 0.0);
        for (unsigned int r = 0; r < n; ++r) {
            B[r][0] = b[r];
            B[r][1] = 2.0 * b[r];
        }
        MatrixDouble const X = lu.Solve(B);
        for (unsigned int r = 0; r < n; ++r) {
            // The residual A x - b is tested instead of x against x0, because it stays small even
            // where the conditioning of A magnifies the error in x.
            double residual = -b[r];
            for (unsigned int c = 0; c < n; ++c)
                residual += A[r][c] * x[c];
            EXPECT_NEAR(residual, 0.0, 64.0 * n * eps * scale) << n;
            // Solving a column inside a matrix must give the same bits as solving it alone.
            EXPECT_EQ(X[r][0], x[r]);
            EXPECT_NEAR(X[r][1], 2.0 * x[r], 1e-12 * std::max(1.0, std::fabs(x[r])));
        }

        MatrixFloat Af;
        DoubleToFloat(A, Af);
        MatrixDouble Ad;
        // Widening Af again, rather than using A, gives both determinants the same rounded
        // entries; the float version must then equal the double result narrowed once.
        FloatToDouble(Af, Ad);
        EXPECT_EQ(Determinant(Af), static_cast<float>(Determinant(Ad)));
    }
}

}  // namespace
