/*
 * Checks complex float matrices: element-wise parts, construction from two real matrices, text
 * output, a vector-matrix product and random filling. The element operations come in two forms,
 * free functions that leave their argument alone and members that overwrite the matrix. The
 * product adds to the vector it is given, so its contents before the call matter.
 */
#include "math/TarnoDspComplexMatrix.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <vector>

namespace {

using namespace tarnodsp;
using cf = std::complex<float>;

TEST(MatrixComplex, ElementOperations)
{
    MatrixComplex m(1, 3);
    // 3 + 4i has magnitude 5 and Norm 25, the squared magnitude; i and -1 have phases of pi/2 and
    // pi.
    m[0] = {cf(3, 4), cf(0, 1), cf(-1, 0)};
    MatrixFloat const magnitude = Abs(m), norm = Norm(m), phase = Arg(m), re = Real(m), im = Imag(m);
    EXPECT_EQ(magnitude[0][0], 5.0f);
    EXPECT_EQ(norm[0][0], 25.0f);
    EXPECT_FLOAT_EQ(phase[0][1], static_cast<float>(M_PI / 2));
    EXPECT_FLOAT_EQ(phase[0][2], static_cast<float>(M_PI));
    EXPECT_EQ(re[0][0], 3.0f);
    EXPECT_EQ(im[0][0], 4.0f);
    EXPECT_EQ(m[0][0], cf(3, 4));  // arguments unchanged

    MatrixComplex a = m;
    a.Abs();
    EXPECT_EQ(a[0][0], cf(5, 0));
    MatrixComplex r(1, 1, cf(1, 2)), i(1, 1, cf(1, 2));
    r.Real();
    // The imaginary part moves into the real part, so 1 + 2i becomes 2 + 0i.
    i.Imag();
    EXPECT_EQ(r[0][0], cf(1, 0));
    EXPECT_EQ(i[0][0], cf(2, 0));

    MatrixComplex c = m;
    c.Conj();
    // The sign bit is read directly because -0 compares equal to 0.
    EXPECT_TRUE(std::signbit(c[0][2].imag()));  // 0 becomes -0
    c.Conj();
    for (unsigned int k = 0; k < 3; ++k)
        EXPECT_EQ(c[0][k], m[0][k]);
    EXPECT_EQ(Conj(m)[0][0], cf(3, -4));
}

TEST(MatrixComplex, FromRealAndImaginaryParts)
{
    MatrixFloat re(2, 3, 1.0f), im(2, 3, -2.0f);
    MatrixComplex m(re, im);
    EXPECT_EQ(m.GetNumRows(), 2u);
    EXPECT_EQ(m.GetNumColumns(), 3u);
    EXPECT_EQ(m[1][2], cf(1, -2));
    // Braces are needed: with parentheses this line would declare a function.
    MatrixComplex empty{MatrixFloat(), MatrixFloat()};
    EXPECT_EQ(empty.GetNumRows(), 0u);
    // The real part sets the shape, so the 1x1 imaginary part supplies element [0][0] alone.
    MatrixComplex partial(re, MatrixFloat(1, 1, 5.0f));  // smaller imaginary part: zeros, no overrun
    EXPECT_EQ(partial[0][0], cf(1, 5));
    EXPECT_EQ(partial[1][2], cf(1, 0));
}

TEST(MatrixComplex, TextForm)
{
    MatrixComplex m(1, 2);
    m[0] = {cf(1, 2), cf(0, -0.5f)};
    std::ostringstream s;
    s << m;
    EXPECT_EQ(s.str(), "Matrix 1x2 = \n[\n(1.000000, 2.000000) (0.000000, -0.500000) \n]");
    std::ostringstream e;
    e << MatrixComplex();
    EXPECT_EQ(e.str(), "Matrix 0x0 = \n[\n]");
    std::ostringstream rows;
    // Each row ends with a newline even when it has no elements, so two empty rows print two blank
    // lines.
    rows << MatrixComplex(2, 0);
    EXPECT_EQ(rows.str(), "Matrix 2x0 = \n[\n\n\n]");
    // The largest float prints in full (39 digits before the point).
    std::ostringstream big;
    // Each part needs up to 47 characters: a sign, 39 digits, the point and six decimals.
    big << MatrixComplex(1, 1, cf(FLT_MAX, -FLT_MAX));
    EXPECT_NE(big.str().find("(340282346638528859811704183484516925440.000000, -340282346638528859811704183484516925440.000000) "),
              std::string::npos);
}

TEST(MatrixComplex, MultiplyAddsTheRowVectorProduct)
{
    MatrixComplex m(3, 4);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            m[r][c] = cf(static_cast<float>(r + 1), static_cast<float>(c));
    std::vector<cf> const x = {cf(1, 0), cf(0, 1), cf(2, -1)};
    std::vector<cf> y;
    // The vector has one element per row and the result one per column, with no conjugation.
    // Column 0 gives 1 + 2i + (6 - 3i) = 7 - i. An empty y counts as zeros.
    Multiply(x, m, y);
    ASSERT_EQ(y.size(), 4u);
    for (unsigned int c = 0; c < 4; ++c) {
        std::complex<double> expected(0, 0);
        for (unsigned int k = 0; k < 3; ++k)
            expected += std::complex<double>(x[k]) * std::complex<double>(m[k][c]);
        EXPECT_NEAR(y[c].real(), expected.real(), 1e-5);
        EXPECT_NEAR(y[c].imag(), expected.imag(), 1e-5);
    }
    std::vector<cf> twice = y;
    // The second call adds onto the first result, which doubles it.
    Multiply(x, m, twice);
    EXPECT_NEAR(twice[3].real(), 2 * y[3].real(), 1e-5);
    // A result vector that is too long is cut to the column count.
    std::vector<cf> longer(7, cf(1, 1));
    Multiply(x, m, longer);
    EXPECT_EQ(longer.size(), 4u);
}

TEST(MatrixComplex, RandomStaysWithinItsBounds)
{
    std::srand(3);
    MatrixComplex m = RandomMatrixComplex(4, 4, -1.0f, 1.0f);
    MatrixComplex split(4, 4);
    // The first pair bounds the real part and the second the imaginary part. The ranges do not
    // overlap, so swapped parts would fail.
    split.Random(0.0f, 1.0f, 10.0f, 20.0f);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) {
            EXPECT_LE(std::abs(m[r][c].real()), 1.0f);
            EXPECT_LE(std::abs(m[r][c].imag()), 1.0f);
            EXPECT_LE(split[r][c].real(), 1.0f);
            EXPECT_GE(split[r][c].imag(), 10.0f);
        }
}

}  // namespace
