/*
 * Checks the matrix type's shape handling, arithmetic, element functions and conversions between
 * float and double. Most results are compared exactly, shape included, through expectRows.
 * In-place members change the object they are called on, whereas the free functions of the same
 * kind return a new matrix and leave their argument alone, and several tests check both sides of
 * that.
 */
#include "math/TarnoDspMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MatrixRows.h"

namespace {

using namespace tarnodsp;
using tarnodsptest::fromRows;

// Checks the length of each stored row as well as the reported column count, so that the two
// cannot drift apart. An empty list checks only the row count, which is why matrices without rows
// have their columns tested directly.
void expectRows(Matrix<double> const& m, std::vector<std::vector<double>> const& rows)
{
    ASSERT_EQ(m.GetNumRows(), rows.size());
    for (unsigned int r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(m.GetNumColumns(), rows[r].size());
        ASSERT_EQ(m[r].size(), rows[r].size());
        for (unsigned int c = 0; c < rows[r].size(); ++c)
            EXPECT_EQ(m[r][c], rows[r][c]) << r << "," << c;
    }
}

TEST(Matrix, EmptyShapes)
{
    MatrixDouble none;
    EXPECT_EQ(none.GetNumRows(), 0u);
    EXPECT_EQ(none.GetNumColumns(), 0u);
    // A matrix without rows still remembers its column count, which the product and the transpose
    // below rely on.
    MatrixDouble noRows(0, 5, 1.0);
    EXPECT_EQ(noRows.GetNumColumns(), 5u);
    MatrixDouble noColumns(3, 0, 1.0);
    EXPECT_EQ(noColumns.GetNumRows(), 3u);
    EXPECT_EQ(noColumns.GetSumRow(2), 0.0);
    // The inner dimension is 0, so each of the 2 by 3 results is an empty sum.
    Matrix<double> product = MatrixDouble(2, 0, 1.0) * MatrixDouble(0, 3, 1.0);
    expectRows(product, {{0, 0, 0}, {0, 0, 0}});
    noColumns.Transpose();
    EXPECT_EQ(noColumns.GetNumRows(), 0u);
    EXPECT_EQ(noColumns.GetNumColumns(), 3u);
}

TEST(Matrix, ResizeKeepsTheTopLeftBlock)
{
    MatrixDouble m = fromRows({{1, 2}, {3, 4}});
    m.Resize(2, 2);
    expectRows(m, {{1, 2}, {3, 4}});
    m.Resize(3, 1);
    expectRows(m, {{1}, {3}, {0}});
    // The 2 and 4 dropped by the previous resize do not come back: columns added again are filled
    // with zeros.
    m.Resize(2, 3);
    expectRows(m, {{1, 0, 0}, {3, 0, 0}});
    m.Resize(0, 0);
    EXPECT_EQ(m.GetNumRows(), 0u);
}

TEST(Matrix, AssignmentTakesTheSourceShape)
{
    MatrixDouble big(4, 4, 9.0);
    MatrixDouble small = fromRows({{1, 2, 3}, {4, 5, 6}});
    big = small;
    expectRows(big, {{1, 2, 3}, {4, 5, 6}});
    MatrixDouble& alias = big;
    big = alias;  // self-assignment leaves the matrix unchanged
    expectRows(big, {{1, 2, 3}, {4, 5, 6}});
}

TEST(Matrix, ProductTransposeRowsAndDiagonal)
{
    MatrixDouble row = fromRows({{1, 2, 3}});
    MatrixDouble column = fromRows({{4}, {5}, {6}});
    // 1*4 + 2*5 + 3*6 = 32.
    expectRows(row * column, {{32}});
    MatrixDouble a = fromRows({{1, 2, 3}, {4, 5, 6}});
    Matrix<double> t = Transpose(a);
    expectRows(t, {{1, 4}, {2, 5}, {3, 6}});
    expectRows(a, {{1, 2, 3}, {4, 5, 6}});  // argument unchanged
    a.Transpose();
    expectRows(a, {{1, 4}, {2, 5}, {3, 6}});
    MatrixDouble sq = fromRows({{1, 2}, {3, 4}});
    sq.Transpose();
    expectRows(sq, {{1, 3}, {2, 4}});
    EXPECT_EQ(sq.GetSumRow(1), 6.0);
    EXPECT_EQ(sq.GetRow(0), (std::vector<double>{1, 3}));

    MatrixDouble d(3, 3, 0.0);
    // An empty list changes nothing, and a short one sets just the leading entries.
    d.SetDiag({});
    expectRows(d, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    d.SetDiag({7, 8});
    expectRows(d, {{7, 0, 0}, {0, 8, 0}, {0, 0, 0}});
    d.SetDiag({1, 2, 3, 4, 5});  // longer than the diagonal: stops at its end
    expectRows(d, {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
}

TEST(Matrix, ElementFunctions)
{
    MatrixDouble m = fromRows({{3, -3, 0.5}});
    MatrixDouble c = m;
    c.Clip(-1, 1);
    expectRows(c, {{1, -1, 0.5}});
    c = m;
    // For 3, 3 > -1 gives -1; -3 passes the upper test and is then raised to 1 by the lower one.
    // Testing the lower bound first would give 1 for both.
    c.Clip(1, -1);  // crossed bounds: the upper one is tested first
    expectRows(c, {{-1, 1, -1}});
    MatrixDouble low = fromRows({{-2, -1, -0.5}});
    // -1 equals the upper bound and is not above it, so the lower test raises it to 1; this fixes
    // the upper comparison as strict.
    low.Clip(1, -1);
    expectRows(low, {{1, 1, -1}});

    MatrixFloat db(1, 3, 0.0f);
    // Assigning a list replaces the whole row vector, so it must have as many values as the matrix
    // has columns.
    db[0] = {0.0f, 20.0f, -6.0f};
    // Amplitude decibels: 10^(x / 20), so 20 gives 10 and -6 gives about 0.501.
    db.dB2lin();
    EXPECT_EQ(db[0][0], 1.0f);
    EXPECT_FLOAT_EQ(db[0][1], 10.0f);
    EXPECT_NEAR(db[0][2], 0.501187f, 1e-6f);
    MatrixFloat lin(1, 3, 0.0f);
    lin[0] = {1.0f, 10.0f, 0.0f};
    lin.lin2dB();
    EXPECT_EQ(lin[0][0], 0.0f);
    EXPECT_FLOAT_EQ(lin[0][1], 20.0f);
    // Zero amplitude is not clamped to a floor but becomes minus infinity.
    EXPECT_EQ(lin[0][2], -std::numeric_limits<float>::infinity());

    MatrixDouble neg = fromRows({{-0.0, -2.0}});
    MatrixDouble absolute = Abs(neg);
    // The sign bit is read because 0.0 and -0.0 compare equal.
    EXPECT_FALSE(std::signbit(absolute[0][0]));
    EXPECT_EQ(absolute[0][1], 2.0);
    EXPECT_TRUE(std::signbit(neg[0][0]));  // argument unchanged
    MatrixDouble angles = fromRows({{0.0, M_PI / 2}});
    MatrixDouble s = Sin(angles), co = Cos(angles);
    EXPECT_EQ(s[0][0], 0.0);
    EXPECT_DOUBLE_EQ(s[0][1], 1.0);
    EXPECT_DOUBLE_EQ(co[0][0], 1.0);
}

TEST(Matrix, RandomStaysBetweenTheBoundsInEitherOrder)
{
    std::srand(99);
    MatrixDouble a = Random(10, 10, 5.0, 1.0);
    MatrixFloat b = Random(10, 10, 1.0f, 5.0f);
    for (unsigned int r = 0; r < 10; ++r) {
        for (unsigned int c = 0; c < 10; ++c) {
            EXPECT_GE(a[r][c], 1.0);
            EXPECT_LT(a[r][c], 5.0);
            EXPECT_GE(b[r][c], 1.0f);
            // The float case may reach its upper bound, since a value just below 5 can round to
            // 5.0f.
            EXPECT_LE(b[r][c], 5.0f);
        }
    }
    MatrixDouble same = Random(2, 2, 2.0, 2.0);
    expectRows(same, {{2, 2}, {2, 2}});
}

TEST(Matrix, PrecisionConversion)
{
    MatrixFloat f(2, 2, 0.0f);
    f[0] = {1.5f, 0.1f};
    f[1] = {-2.0f, 3.0f};
    // Shape and contents differ from f on purpose: the conversion must replace both.
    MatrixDouble d(5, 1, 7.0);
    FloatToDouble(f, d);
    ASSERT_EQ(d.GetNumRows(), 2u);
    ASSERT_EQ(d.GetNumColumns(), 2u);
    // Widening keeps the rounding error of 0.1f, so the result is not the double 0.1.
    EXPECT_EQ(d[0][1], static_cast<double>(0.1f));
    MatrixDouble exact = fromRows({{0.1, 1.0 / 3.0}});
    MatrixFloat back(1, 2, 0.0f);
    // Taken before the conversion; code holding a row pointer can rely on it only while the shape
    // stays the same.
    float const* storage = back[0].data();
    DoubleToFloat(exact, back);
    EXPECT_EQ(back[0].data(), storage);  // same shape: no new storage
    EXPECT_EQ(back[0][0], 0.1f);
    EXPECT_EQ(back[0][1], static_cast<float>(1.0 / 3.0));
}

}  // namespace
