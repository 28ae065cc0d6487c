/*
 * Supplies the element-wise maths, random fill and precision conversion for the real matrix types.
 * The in-place members pass a lambda to forEach, which overwrites the elements; the free maths
 * functions run the same loop on a copy through mapped and leave their argument alone. The random
 * fills draw from the process-wide std::rand sequence, so their results depend on its seed and on
 * other callers.
 */
#include "TarnoDspMatrix.h"

#include <cmath>
#include <cstdlib>

namespace tarnodsp {

namespace {

double const kRandScale = 4.656612873077393e-10;  // 2^-31: rand() / 2^31 lies in [0, 1)

// Visits elements row by row, left to right, which fixes which std::rand draw lands in which
// element.
template <typename M, typename F>
void forEach(M& m, F f)
{
    for (unsigned int r = 0; r < m.GetNumRows(); ++r) {
        auto& row = m[r];
        for (auto& element : row)
            element = f(element);
    }
}

// Copying first gives the result m's shape and its exact type M, so callers get MatrixFloat or
// MatrixDouble back rather than the base template.
template <typename M, typename F>
M mapped(M const& m, F f)
{
    M result(m);
    forEach(result, f);
    return result;
}

// NaN fails both comparisons and passes through. Crossed bounds are not reordered: with minimum 2
// and maximum 1, 1.5 becomes 1 and 0.5 becomes 2.
template <typename T>
void clip(Matrix<T>& m, T minimum, T maximum)
{
    forEach(m, [minimum, maximum](T x) {
        if (x > maximum)
            return maximum;
        if (x < minimum)
            return minimum;
        return x;
    });
}

template <typename Source, typename Destination>
void convert(Matrix<Source> const& source, Matrix<Destination>& destination)
{
    destination.Resize(source.GetNumRows(), source.GetNumColumns());
    for (unsigned int r = 0; r < source.GetNumRows(); ++r)
        for (unsigned int c = 0; c < source.GetNumColumns(); ++c)
            destination[r][c] = static_cast<Destination>(source[r][c]);
}

}  // namespace

MatrixFloat::~MatrixFloat() = default;
MatrixDouble::~MatrixDouble() = default;

void MatrixFloat::Abs() noexcept
{
    forEach(*this, [](float x) { return std::fabs(x); });
}

void MatrixDouble::Abs() noexcept
{
    forEach(*this, [](double x) { return std::fabs(x); });
}

void MatrixFloat::Random(float bound1, float bound2) noexcept
{
    // The bounds may come in either order: (3, 1) gives lower 1 and span 2. The sum is formed in
    // double and then rounded to float, so a draw close to the top can land on the upper bound
    // itself.
    float const lower = bound1 < bound2 ? bound1 : bound2;
    float const span = (bound1 < bound2 ? bound2 : bound1) - lower;
    forEach(*this, [lower, span](float) {
        double const n = static_cast<double>(std::rand());
        return static_cast<float>(static_cast<double>(lower) + static_cast<double>(span) * n * kRandScale);
    });
}

void MatrixDouble::Random(double bound1, double bound2) noexcept
{
    double const lower = bound1 < bound2 ? bound1 : bound2;
    double const span = (bound1 < bound2 ? bound2 : bound1) - lower;
    forEach(*this, [lower, span](double) {
        double const n = static_cast<double>(std::rand());
        return lower + span * n * kRandScale;
    });
}

void MatrixFloat::dB2lin() noexcept
{
    // 20 dB gives 10 and 0 dB gives 1.
    forEach(*this, [](float x) { return std::pow(10.0f, 0.05f * x); });
}

void MatrixDouble::dB2lin() noexcept
{
    forEach(*this, [](double x) { return std::pow(10.0, 0.05 * x); });
}

void MatrixFloat::lin2dB() noexcept
{
    // Zero gives minus infinity and a negative element gives NaN; both stay in the matrix.
    forEach(*this, [](float x) { return 20.0f * std::log10(x); });
}

void MatrixDouble::lin2dB() noexcept
{
    forEach(*this, [](double x) { return 20.0 * std::log10(x); });
}

void MatrixFloat::Clip(float minimum, float maximum) noexcept { clip<float>(*this, minimum, maximum); }
void MatrixDouble::Clip(double minimum, double maximum) noexcept { clip<double>(*this, minimum, maximum); }

MatrixFloat Abs(MatrixFloat const& m) noexcept { return mapped(m, [](float x) { return std::fabs(x); }); }
MatrixDouble Abs(MatrixDouble const& m) noexcept { return mapped(m, [](double x) { return std::fabs(x); }); }
MatrixFloat Sin(MatrixFloat const& m) noexcept { return mapped(m, [](float x) { return std::sin(x); }); }
MatrixDouble Sin(MatrixDouble const& m) noexcept { return mapped(m, [](double x) { return std::sin(x); }); }
MatrixFloat Cos(MatrixFloat const& m) noexcept { return mapped(m, [](float x) { return std::cos(x); }); }
MatrixDouble Cos(MatrixDouble const& m) noexcept { return mapped(m, [](double x) { return std::cos(x); }); }

MatrixFloat Random(unsigned int rows, unsigned int columns, float bound1, float bound2) noexcept
{
    MatrixFloat result(rows, columns, 0.0f);
    result.Random(bound1, bound2);
    return result;
}

MatrixDouble Random(unsigned int rows, unsigned int columns, double bound1, double bound2) noexcept
{
    MatrixDouble result(rows, columns, 0.0);
    result.Random(bound1, bound2);
    return result;
}

void FloatToDouble(Matrix<float> const& source, Matrix<double>& destination) noexcept
{
    convert(source, destination);
}

void DoubleToFloat(Matrix<double> const& source, Matrix<float>& destination) noexcept
{
    convert(source, destination);
}

// Emits the members of both instantiations in this unit, so even those that nothing here calls get
// compiled.
template class Matrix<float>;
template class Matrix<double>;

}  // namespace tarnodsp
