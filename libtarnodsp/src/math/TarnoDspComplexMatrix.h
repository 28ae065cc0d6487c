#pragma once
// Complex float matrices on the dense-matrix template: element-wise conjugate,
// parts, magnitude and phase, random fill, construction from real and imaginary
// parts, a text form, and the product of a complex row vector with a matrix.
// Like every matrix, these allocate when they return or reshape a matrix.
#include "TarnoDspMatrix.h"

#include <complex>
#include <ostream>
#include <vector>

namespace tarnodsp {

class MatrixComplex : public Matrix<std::complex<float>> {
public:
    using Element = std::complex<float>;

    MatrixComplex() noexcept = default;
    MatrixComplex(unsigned int rows, unsigned int columns, Element value = Element(0.0f, 0.0f)) noexcept
        : Matrix<Element>(rows, columns, value)
    {
    }
    MatrixComplex(Matrix<Element> const& other) noexcept : Matrix<Element>(other) {}
    MatrixComplex(Matrix<Element>&& other) noexcept : Matrix<Element>(std::move(other)) {}
    // Shape of real; element (r, c) = (real(r, c), imaginary(r, c)). Where the
    // imaginary matrix is smaller, the missing imaginary parts are 0.
    MatrixComplex(MatrixFloat const& real, MatrixFloat const& imaginary) noexcept;
    MatrixComplex(MatrixComplex const&) noexcept = default;
    MatrixComplex(MatrixComplex&&) noexcept = default;
    MatrixComplex& operator=(MatrixComplex const&) noexcept = default;
    MatrixComplex& operator=(MatrixComplex&&) noexcept = default;
    ~MatrixComplex() override;

    void Conj() noexcept;  // (re, -im)
    void Abs() noexcept;   // (|z|, 0)
    void Real() noexcept;  // (re, 0)
    void Imag() noexcept;  // (im, 0)
    // Two rand() values per element, the first for the imaginary part.
    void Random(float bound1, float bound2) noexcept;
    void Random(float realBound1, float realBound2, float imagBound1, float imagBound2) noexcept;
};

MatrixComplex Conj(MatrixComplex const& m) noexcept;
MatrixFloat Abs(MatrixComplex const& m) noexcept;   // sqrt(re^2 + im^2), no scaling
MatrixFloat Norm(MatrixComplex const& m) noexcept;  // re^2 + im^2
MatrixFloat Arg(MatrixComplex const& m) noexcept;   // atan2(im, re), radians
MatrixFloat Real(MatrixComplex const& m) noexcept;
MatrixFloat Imag(MatrixComplex const& m) noexcept;
MatrixComplex RandomMatrixComplex(unsigned int rows, unsigned int columns, float bound1, float bound2) noexcept;

// "Matrix RxC = \n[" then one line per row of "(%.6f, %.6f) " elements, then "]".
std::ostream& operator<<(std::ostream& stream, MatrixComplex const& m) noexcept;

// y = y + x m: y is resized to m's column count (kept entries stay, new ones are
// 0), then y[i] += x[k] m(k, i) for k ascending. Entries of x beyond its length
// count as 0. Allocates when y grows.
template <typename T>
void Multiply(std::vector<std::complex<T>> const& x, MatrixComplex const& m, std::vector<std::complex<T>>& y) noexcept
{
    unsigned int const columns = m.GetNumColumns();
    unsigned int rows = m.GetNumRows();
    if (x.size() < rows)
        rows = static_cast<unsigned int>(x.size());
    y.resize(columns, std::complex<T>(0, 0));
    for (unsigned int i = 0; i < columns; ++i) {
        T re = y[i].real();
        T im = y[i].imag();
        for (unsigned int k = 0; k < rows; ++k) {
            std::complex<float> const e = m[k][i];
            T const xr = x[k].real();
            T const xi = x[k].imag();
            re = re + e.real() * xr - e.imag() * xi;
            im = im + e.real() * xi + e.imag() * xr;
        }
        y[i] = std::complex<T>(re, im);
    }
}

}  // namespace tarnodsp
