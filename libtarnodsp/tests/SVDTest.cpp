/*
 * Checks a singular value decomposition A = U S V^T and what is built on it: rank, condition
 * number, norms and the pseudo-inverse. Worked examples fix signs, ordering and cutoffs; random
 * matrices are judged by identities that must hold whatever the factors are, with tolerances
 * scaled by size and magnitude. The remaining cases cover input that is empty, not finite or near
 * the limits of the number range, where a failure must still give defined values and shapes.
 */
#include "math/TarnoDspSVD.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "MatrixRows.h"
#include "accelerate/FloatingPointMode.h"

namespace {

using namespace tarnodsp;
using tarnodsptest::expectNear;
using tarnodsptest::fromRows;

// Random-matrix tolerances are multiples of the decomposition's own constant, so changing that
// constant also changes how strict these tests are.
double const eps23 = SVD::Epsilon;

// Largest absolute difference between entries. The function returns a value, so it cannot use
// ASSERT: a shape mismatch is recorded but the loop still runs over a's shape, which b therefore
// has to cover.
double maxDifference(Matrix<double> const& a, Matrix<double> const& b)
{
    EXPECT_EQ(a.GetNumRows(), b.GetNumRows());
    EXPECT_EQ(a.GetNumColumns(), b.GetNumColumns());
    double d = 0.0;
    for (unsigned int r = 0; r < a.GetNumRows(); ++r)
        for (unsigned int c = 0; c < a.GetNumColumns(); ++c)
            d = std::max(d, std::fabs(a[r][c] - b[r][c]));
    return d;
}

// The generator is passed by reference so that successive calls continue one seeded sequence.
// Independent normal entries give full rank with probability 1.
MatrixDouble randomMatrix(std::mt19937& rng, unsigned int rows, unsigned int columns)
{
    std::normal_distribution<double> g(0.0, 1.0);
    MatrixDouble m(rows, columns, 0.0);
    for (unsigned int r = 0; r < rows; ++r)
        for (unsigned int c = 0; c < columns; ++c)
            m[r][c] = g(rng);
    return m;
}

TEST(SVD, WorkedExamples)
{
    SVD one(fromRows({{-2}}));
    EXPECT_EQ(one.GetSingularValues(), std::vector<double>{2.0});
    expectNear(one.GetU(), {{1}}, 0);
    // Singular values are not negative, so the sign of -2 moves into V: 1 * 2 * -1.
    expectNear(one.GetV(), {{-1}}, 0);

    SVD column(fromRows({{1}, {2}, {2}}));
    EXPECT_NEAR(column.GetSingularValues()[0], 3.0, 1e-15);
    // The length of (1, 2, 2) is 3. U and V are both negative here and the signs cancel in the
    // product.
    expectNear(column.GetU(), {{-1.0 / 3}, {-2.0 / 3}, {-2.0 / 3}}, 1e-15);
    expectNear(column.GetV(), {{-1}}, 0);

    SVD diagonal(fromRows({{3, 0}, {0, 4}}));
    // Values are sorted downwards, so the columns of U and V are swapped along with them. The
    // second pair carries -1 in both, and -1 * 3 * -1 restores the 3.
    EXPECT_EQ(diagonal.GetSingularValues(), (std::vector<double>{4.0, 3.0}));
    expectNear(diagonal.GetU(), {{0, -1}, {1, 0}}, 0);
    expectNear(diagonal.GetV(), {{0, -1}, {1, 0}}, 0);
    expectNear(diagonal.GetS(), {{4, 0}, {0, 3}}, 0);
    EXPECT_EQ(diagonal.GetNorm2(), 4.0);
    EXPECT_DOUBLE_EQ(diagonal.GetCond(), 4.0 / 3.0);
    // The Hilbert-Schmidt norm is the root of the summed squares: sqrt(16 + 9) = 5.
    EXPECT_DOUBLE_EQ(diagonal.GetHilbertSchmidtNorm(), 5.0);

    SVD singular(fromRows({{1, 2}, {2, 4}}));
    EXPECT_NEAR(singular.GetSingularValues()[0], 5.0, 1e-14);
    // The second row is twice the first, so one value takes the whole norm, sqrt(1 + 4 + 4 + 16) =
    // 5. The other has to be exactly 0 for the condition number to be infinite rather than merely
    // large.
    EXPECT_EQ(singular.GetSingularValues()[1], 0.0);
    EXPECT_EQ(singular.Rank(), 1);
    EXPECT_EQ(Rank(fromRows({{1, 2}, {2, 4}})), 1);
    EXPECT_EQ(singular.GetCond(), std::numeric_limits<double>::infinity());
}

TEST(SVD, RankNearTheTopOfTheDoubleRange)
{
    // The threshold max(m, n) * s[0] * eps must not overflow to infinity.
    struct Case {
        std::vector<std::vector<double>> rows;
        int rank;
    };
    // In the first case both values are sqrt(2) * 1e308, about 1.41e308; doubling that before
    // multiplying by eps would exceed the largest double, about 1.80e308, and no value could pass
    // an infinite threshold. In the second, 1e-308 is far below the threshold. In the third,
    // sqrt(3) * 1e308 is still just representable.
    Case const cases[] = {
        {{{1e308, 1e308}, {1e308, -1e308}}, 2},
        {{{1e308, 0}, {0, 1e-308}}, 1},
        {{{1e308, 1e308, 1e308}}, 1},
    };
    for (Case const& c : cases) {
        MatrixDouble const A = fromRows(c.rows);
        EXPECT_EQ(Rank(A), c.rank) << A[0][0];
        if (A.GetNumRows() >= A.GetNumColumns())
            EXPECT_EQ(SVD(A).Rank(), c.rank) << A[0][0];
    }
}

TEST(SVD, PseudoInverseWorkedExamples)
{
    MatrixDouble X;
    double cond = 0.0;
    EXPECT_TRUE(PseudoInverse(fromRows({{1, 0}, {0, 1e-8}}), X, cond));
    // The value 1e-8 is below the relative cutoff and is treated as zero, not inverted to 1e8. The
    // condition number still comes from the untruncated values, so it shows the caller how much
    // was dropped.
    expectNear(X, {{1, 0}, {0, 0}}, 0);
    EXPECT_DOUBLE_EQ(cond, 1e8);
    EXPECT_EQ(Rank(fromRows({{1, 0}, {0, 1e-8}})), 1);

    MatrixDouble const wide = fromRows({{1, 0, 0}, {0, 2, 0}});
    EXPECT_TRUE(PseudoInverse(wide, X, cond));
    expectNear(X, {{1, 0}, {0, 0.5}, {0, 0}}, 1e-15);
    EXPECT_DOUBLE_EQ(cond, 2.0);
    MatrixDouble const viaTranspose = Transpose(PseudoInverse(MatrixDouble(Transpose(wide))));
    // Exact agreement: inverting the wide matrix and inverting its transpose must follow the same
    // arithmetic.
    EXPECT_EQ(maxDifference(X, viaTranspose), 0.0);

    EXPECT_TRUE(PseudoInverse(MatrixDouble(2, 2, 0.0), X, cond));
    expectNear(X, {{0, 0}, {0, 0}}, 0);
    // A zero matrix has a valid pseudo-inverse, all zeros, so the call succeeds; its condition
    // number is 0 / 0.
    EXPECT_TRUE(std::isnan(cond));
    EXPECT_EQ(Rank(MatrixDouble(2, 2, 0.0)), 0);

    MatrixFloat af(2, 3, 0.0f);
    af[0] = {1.0f, 0.5f, -2.0f};
    af[1] = {0.25f, 3.0f, 1.0f};
    MatrixDouble ad;
    FloatToDouble(af, ad);
    MatrixFloat xf;
    float condF = 0.0f;
    EXPECT_TRUE(PseudoInverse(af, xf, condF));
    MatrixDouble xd;
    double condD = 0.0;
    PseudoInverse(ad, xd, condD);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 2; ++c)
            EXPECT_EQ(xf[r][c], static_cast<float>(xd[r][c]));
    EXPECT_EQ(condF, static_cast<float>(condD));
}

TEST(SVD, RandomMatricesReconstructWithOrthonormalFactors)
{
    std::mt19937 rng(11);
    struct Shape {
        unsigned int m, n;
    };
    // All shapes have at least as many rows as columns; wide matrices return differently sized
    // factors and are tested on their own below.
    for (Shape shape : {Shape{1, 1}, Shape{2, 2}, Shape{5, 3}, Shape{16, 16}, Shape{64, 25}, Shape{40, 1}}) {
        MatrixDouble const A = randomMatrix(rng, shape.m, shape.n);
        SVD const svd(A);
        ASSERT_TRUE(svd.Converged());
        std::vector<double> const s = svd.GetSingularValues();
        ASSERT_EQ(s.size(), shape.n);
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_GE(s[i], 0.0);
            if (i > 0) {
                EXPECT_LE(s[i], s[i - 1]);
            }
        }
        MatrixDouble const U = svd.GetU(), S = svd.GetS(), V = svd.GetV();
        double const size = std::max(shape.m, shape.n);
        Matrix<double> const USVt = (U * S) * Transpose(V);
        // The error allowed is relative to s[0], the norm of A, since rounding in the large values
        // hides detail in the small ones.
        EXPECT_LE(maxDifference(USVt, A), 8.0 * size * eps23 * s[0]) << shape.m << "x" << shape.n;
        // Holds only zeros; the ones are set by SetDiag on the copy I.
        MatrixDouble const identityN(Matrix<double>(shape.n, shape.n, 0.0));
        MatrixDouble I = identityN;
        I.SetDiag(std::vector<double>(shape.n, 1.0));
        // U is m by n, so only the product with its transpose on the left is the n by n identity;
        // the other order would not be for m > n.
        EXPECT_LE(maxDifference(Transpose(U) * U, I), 8.0 * size * eps23);
        EXPECT_LE(maxDifference(Transpose(V) * V, I), 8.0 * size * eps23);

        // Skipping the factors must not change one bit of the singular values, and U and V keep
        // their shapes but hold zeros.
        SVD const valuesOnly(A, false, false);
        EXPECT_EQ(valuesOnly.GetSingularValues(), s);
        EXPECT_EQ(maxDifference(valuesOnly.GetU(), MatrixDouble(shape.m, shape.n, 0.0)), 0.0);
        EXPECT_EQ(maxDifference(valuesOnly.GetV(), MatrixDouble(shape.n, shape.n, 0.0)), 0.0);
    }
}

TEST(SVD, FewerRowsThanColumnsDecomposesTheTranspose)
{
    std::mt19937 rng(5);
    MatrixDouble const A = randomMatrix(rng, 3, 7);
    SVD const svd(A);
    ASSERT_TRUE(svd.Converged());
    std::vector<double> const s = svd.GetSingularValues();
    ASSERT_EQ(s.size(), 4u);  // min(m + 1, n) values, the last one 0
    EXPECT_EQ(s[3], 0.0);
    MatrixDouble const U = svd.GetU(), V = svd.GetV();
    ASSERT_EQ(U.GetNumColumns(), 3u);
    MatrixDouble S(3, 7, 0.0);
    // Four values go onto a diagonal of three: SetDiag stops at the end, dropping the trailing
    // zero.
    S.SetDiag(s);
    EXPECT_LE(maxDifference((U * S) * Transpose(V), A), 8.0 * 7 * eps23 * s[0]);
}

TEST(SVD, MoorePenroseIdentitiesInBothOrientationsAndRankDeficiency)
{
    std::mt19937 rng(23);
    struct Case {
        unsigned int m, n, rank;
    };
    for (Case c : {Case{25, 64, 25}, Case{64, 25, 25}, Case{10, 10, 10}, Case{12, 9, 4}, Case{6, 15, 2}}) {
        // The product of an m by r and an r by n matrix has rank at most r, and random factors
        // reach it. The last two shapes are thus rank-deficient, one tall and one wide.
        MatrixDouble A = randomMatrix(rng, c.m, c.rank) * randomMatrix(rng, c.rank, c.n);
        EXPECT_EQ(Rank(A), static_cast<int>(c.rank)) << c.m << "x" << c.n;
        MatrixDouble X;
        double cond = 0.0;
        ASSERT_TRUE(PseudoInverse(A, X, cond));
        ASSERT_EQ(X.GetNumRows(), c.n);
        ASSERT_EQ(X.GetNumColumns(), c.m);
        if (c.rank < std::min(c.m, c.n)) {
            // The values that should be zero come out as zero or rounding noise, so the ratio is
            // huge but not a fixed number.
            EXPECT_GT(cond, 1e6);
        } else {
            EXPECT_TRUE(std::isfinite(cond));
        }

        // Scale of the errors: the convergence tolerance times the size, the
        // norm of A and (for identities holding X) the norm of X.
        double normA = 0.0, normX = 0.0;
        for (unsigned int r = 0; r < c.m; ++r)
            for (unsigned int k = 0; k < c.n; ++k) {
                normA = std::max(normA, std::fabs(A[r][k]));
                // X is n by m, so the indices are exchanged. Both norms here are the largest
                // absolute entry.
                normX = std::max(normX, std::fabs(X[k][r]));
            }
        double const size = std::max(c.m, c.n);
        double const t = 16.0 * size * size * eps23;
        Matrix<double> const AX = A * X, XA = X * A;
        // The four Moore-Penrose conditions: A X A = A, X A X = X, and both A X and X A symmetric.
        // Together they determine the pseudo-inverse uniquely, so no reference result is needed.
        // Each bound carries one norm factor for every matrix in the product.
        EXPECT_LE(maxDifference(AX * A, A), t * normA * normA * normX);
        EXPECT_LE(maxDifference(XA * X, X), t * normX * normX * normA);
        EXPECT_LE(maxDifference(AX, Transpose(AX)), t * normA * normX);
        EXPECT_LE(maxDifference(XA, Transpose(XA)), t * normA * normX);
    }
}

TEST(SVD, NonFiniteInputEndsInADefinedFailure)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<MatrixDouble> const inputs = {
        fromRows({{nan}}),
        fromRows({{1, 2}, {3, nan}}),
        fromRows({{inf, 0}, {0, 1}}),
        fromRows({{1, -inf, 3}, {4, 5, 6}}),
        fromRows({{1, 2}, {3, 4}, {5, inf}}),
    };
    for (auto const& A : inputs) {
        SVD const svd(A);
        EXPECT_FALSE(svd.Converged());
        EXPECT_EQ(svd.Rank(), 0);
        for (double v : svd.GetSingularValues())
            EXPECT_EQ(v, 0.0);
        EXPECT_EQ(Rank(A), 0);
        // Starts with the wrong shape and a nonzero value, so the checks below prove that a
        // failing call still resizes X to n by m and clears it.
        MatrixDouble X(1, 1, 5.0);
        double cond = 0.0;
        EXPECT_FALSE(PseudoInverse(A, X, cond));
        EXPECT_TRUE(std::isnan(cond));
        ASSERT_EQ(X.GetNumRows(), A.GetNumColumns());
        ASSERT_EQ(X.GetNumColumns(), A.GetNumRows());
        for (unsigned int r = 0; r < X.GetNumRows(); ++r)
            for (double v : X[r])
                EXPECT_EQ(v, 0.0);
    }
    // Finite input whose inverse leaves the range is refused the same way, never
    // answered with a NaN or inf inverse. Double: 1 / 1e-320 overflows, checked
    // with denormals kept (earlier tests may have left flush-to-zero on).
    bool const flushing = accelerate::IsFlushToZeroEnabled();
    // With flush-to-zero on, 1e-320 could be taken as 0 and the matrix as a zero matrix, which has
    // a valid inverse. The loop uses only EXPECT, because an ASSERT would leave the test before
    // the mode is restored.
    accelerate::DisableFlushToZero();
    for (auto const& A : {fromRows({{1e-320, 0}, {0, 1e-320}}), fromRows({{1e-320, 0, 0}, {0, 1e-320, 0}})}) {
        MatrixDouble X(1, 1, 5.0);
        double cond = 0.0;
        EXPECT_FALSE(PseudoInverse(A, X, cond));
        EXPECT_TRUE(std::isnan(cond));
        EXPECT_EQ(X.GetNumRows(), A.GetNumColumns());
        EXPECT_EQ(X.GetNumColumns(), A.GetNumRows());
        for (unsigned int r = 0; r < X.GetNumRows(); ++r)
            for (double v : X[r])
                EXPECT_EQ(v, 0.0);
    }
    if (flushing)
        accelerate::EnableFlushToZero();
    // Float: a nearly singular matrix of normal floats near 1e-35, whose double
    // inverse (about 1e40) has no float.
    MatrixFloat tiny(2, 2, 1e-35f);
    // The determinant is about 1e-70 * 2^-18 = 3.8e-76, so the inverse entries are near 1e-35 /
    // 3.8e-76 = 2.6e40, beyond the largest float, about 3.4e38.
    tiny[1][1] = 1e-35f * (1.0f + 0x1p-18f);
    MatrixFloat xf(1, 1, 5.0f);
    float condF = 0.0f;
    EXPECT_FALSE(PseudoInverse(tiny, xf, condF));
    EXPECT_TRUE(std::isnan(condF));
    ASSERT_EQ(xf.GetNumRows(), 2u);
    for (unsigned int r = 0; r < 2; ++r)
        for (float v : xf[r])
            EXPECT_EQ(v, 0.0f);

    // Finite input whose intermediate values overflow still ends.
    SVD const extreme(fromRows({{1e-300, 1e300}, {1e300, 1e-300}, {1e308, -1e308}}));
    for (double v : extreme.GetSingularValues())
        EXPECT_TRUE(std::isfinite(v));
}

TEST(SVD, EmptyMatrices)
{
    for (auto const& A : {MatrixDouble(), MatrixDouble(3, 0, 0.0), MatrixDouble(0, 3, 0.0)}) {
        SVD const svd(A);
        EXPECT_EQ(svd.Rank(), 0);
        EXPECT_EQ(svd.GetNorm2(), 0.0);
        // Without singular values there is no ratio to form, so the condition number is NaN, as
        // for the zero matrix.
        EXPECT_TRUE(std::isnan(svd.GetCond()));
        EXPECT_EQ(Rank(A), 0);
        MatrixDouble X;
        double cond = 0.0;
        PseudoInverse(A, X, cond);
        // The transposed shape holds even when a dimension is 0: a 3 by 0 input gives a 0 by 3
        // result.
        EXPECT_EQ(X.GetNumRows(), A.GetNumColumns());
        EXPECT_EQ(X.GetNumColumns(), A.GetNumRows());
    }
}

}  // namespace
