/*
 * Implements the element-wise operations, random fill and text output of complex float matrices.
 * Two templates carry the loops: forEach rewrites a matrix in place for the member functions, and
 * toReal builds a new real matrix for the free functions. The same name can therefore mean two
 * things: the member Abs keeps complex storage with zero imaginary parts, while the free Abs
 * returns a MatrixFloat and leaves its argument alone.
 */
#include "TarnoDspComplexMatrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnodsp {

namespace {

double const kRandScale = 4.656612873077393e-10;  // 2^-31

// Computes in double, where the scaled draw stays below 1, and narrows at the end. That rounding
// can still reach the upper bound: lower 0, span 1 and a draw of 2147483647 give exactly 1.0f.
float uniform(float lower, float span)
{
    double const n = static_cast<double>(std::rand());
    return static_cast<float>(static_cast<double>(lower) + static_cast<double>(span) * n * kRandScale);
}

// Visits elements row by row and replaces each with f of its old value. The order matters to
// Random, where f advances the rand() sequence.
template <typename F>
void forEach(MatrixComplex& m, F f)
{
    for (unsigned int r = 0; r < m.GetNumRows(); ++r)
        for (auto& z : m[r])
            z = f(z);
}

template <typename F>
MatrixFloat toReal(MatrixComplex const& m, F f)
{
    MatrixFloat result(m.GetNumRows(), m.GetNumColumns(), 0.0f);
    for (unsigned int r = 0; r < m.GetNumRows(); ++r)
        for (unsigned int c = 0; c < m.GetNumColumns(); ++c)
            result[r][c] = f(m[r][c]);
    return result;
}

// Squares in float without scaling, so components around 1e20 already overflow to infinity.
float magnitude(std::complex<float> z)
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}

}  // namespace

MatrixComplex::MatrixComplex(MatrixFloat const& real, MatrixFloat const& imaginary) noexcept
    : Matrix<Element>(real.GetNumRows(), real.GetNumColumns(), Element(0.0f, 0.0f))
{
    for (unsigned int r = 0; r < real.GetNumRows(); ++r) {
        for (unsigned int c = 0; c < real.GetNumColumns(); ++c) {
            // Checked before the imaginary matrix is indexed, so the two shapes may differ. With a
            // 2x2 real part and a 1x2 imaginary part, row 1 gets zero imaginary parts; surplus
            // imaginary entries are ignored.
            bool const inside = r < imaginary.GetNumRows() && c < imaginary.GetNumColumns();
            data[r][c] = Element(real[r][c], inside ? imaginary[r][c] : 0.0f);
        }
    }
}

MatrixComplex::~MatrixComplex() = default;

void MatrixComplex::Conj() noexcept
{
    forEach(*this, [](Element z) { return Element(z.real(), -z.imag()); });
}

void MatrixComplex::Abs() noexcept
{
    forEach(*this, [](Element z) { return Element(magnitude(z), 0.0f); });
}

void MatrixComplex::Real() noexcept
{
    forEach(*this, [](Element z) { return Element(z.real(), 0.0f); });
}

// Moves the imaginary part into the real slot: (3, 4) becomes (4, 0).
void MatrixComplex::Imag() noexcept
{
    forEach(*this, [](Element z) { return Element(z.imag(), 0.0f); });
}

void MatrixComplex::Random(float bound1, float bound2) noexcept
{
    Random(bound1, bound2, bound1, bound2);
}

void MatrixComplex::Random(float realBound1, float realBound2, float imagBound1, float imagBound2) noexcept
{
    // The bounds may come in either order: 2 and -1 give lower -1 and span 3, so the span is not
    // negative.
    float const realLower = realBound1 < realBound2 ? realBound1 : realBound2;
    float const realSpan = (realBound1 < realBound2 ? realBound2 : realBound1) - realLower;
    float const imagLower = imagBound1 < imagBound2 ? imagBound1 : imagBound2;
    float const imagSpan = (imagBound1 < imagBound2 ? imagBound2 : imagBound1) - imagLower;
    forEach(*this, [=](Element) {
        // Separate statements fix the draw order, which would be unspecified if both calls were
        // constructor arguments. Swapping them would change the matrix a given seed produces.
        float const im = uniform(imagLower, imagSpan);
        float const re = uniform(realLower, realSpan);
        return Element(re, im);
    });
}

MatrixComplex Conj(MatrixComplex const& m) noexcept
{
    MatrixComplex result(m);
    result.Conj();
    return result;
}

MatrixFloat Abs(MatrixComplex const& m) noexcept { return toReal(m, magnitude); }

// This is the squared magnitude, with no root: (3, 4) gives 25, where Abs gives 5.
MatrixFloat Norm(MatrixComplex const& m) noexcept
{
    return toReal(m, [](std::complex<float> z) { return z.real() * z.real() + z.imag() * z.imag(); });
}

// Phases lie between -pi and pi. Using atan2 keeps the quadrant and copes with a zero real part.
MatrixFloat Arg(MatrixComplex const& m) noexcept
{
    return toReal(m, [](std::complex<float> z) { return std::atan2(z.imag(), z.real()); });
}

MatrixFloat Real(MatrixComplex const& m) noexcept
{
    return toReal(m, [](std::complex<float> z) { return z.real(); });
}

MatrixFloat Imag(MatrixComplex const& m) noexcept
{
    return toReal(m, [](std::complex<float> z) { return z.imag(); });
}

MatrixComplex RandomMatrixComplex(unsigned int rows, unsigned int columns, float bound1, float bound2) noexcept
{
    MatrixComplex result(rows, columns);
    result.Random(bound1, bound2);
    return result;
}

std::ostream& operator<<(std::ostream& stream, MatrixComplex const& m) noexcept
{
    stream << "Matrix " << m.GetNumRows() << "x" << m.GetNumColumns() << " = \n[" << std::endl;
    std::string text;
    for (unsigned int r = 0; r < m.GetNumRows(); ++r) {
        for (unsigned int c = 0; c < m.GetNumColumns(); ++c) {
            double const re = m[r][c].real();
            double const im = m[r][c].imag();
            // Sized from the formatted length: a large value needs far more
            // characters than a short fixed buffer would hold.
            int const length = std::snprintf(nullptr, 0, "(%.6f, %.6f)", re, im);
            if (length < 0)
                continue;
            // The extra character makes room for the terminator snprintf writes, and the later
            // resize drops it. "(1.000000, 0.000000)" has length 20, so the buffer is 21 while
            // formatting. Reusing one string lets later elements use its existing capacity.
            text.resize(static_cast<std::size_t>(length) + 1);
            std::snprintf(&text[0], text.size(), "(%.6f, %.6f)", re, im);
            text.resize(static_cast<std::size_t>(length));
            stream << text << " ";
        }
        stream << std::endl;
    }
    stream << "]";
    return stream;
}

// Explicitly instantiates the header's row-vector product for float, so this translation unit
// emits its code.
template void Multiply<float>(std::vector<std::complex<float>> const&, MatrixComplex const&,
                              std::vector<std::complex<float>>&) noexcept;

}  // namespace tarnodsp
