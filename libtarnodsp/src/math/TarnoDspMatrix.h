#pragma once
// Dense matrices stored as one vector per row: the template Matrix<T> and its
// real members MatrixFloat and MatrixDouble (element-wise maths, random fill,
// precision conversion, Gauss-Jordan inverse). MatrixDouble is the argument and
// result type of the decompositions (LU, SVD, pseudo-inverse).
//
// Plain values: nothing here throws the library's exception or takes a lock.
// Every operation that returns or reshapes a matrix allocates: build and combine
// matrices on the message thread, never in Process.
//
// Shapes and indices are the caller's to get right. The few operations that could
// otherwise write or read out of bounds are bounded: a product uses the shorter
// of the inner dimensions and SetDiag stops at the diagonal's end.
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnodsp {

template <typename T>
class Matrix {
public:
    Matrix() noexcept : numRows(0), numColumns(0) {}

    // rows x columns matrix with every element equal to value.
    Matrix(unsigned int rows, unsigned int columns, T value = T(0)) noexcept : numRows(0), numColumns(0)
    {
        Resize(rows, columns);
        for (auto& row : data)
            for (auto& element : row)
                element = value;
    }

    Matrix(Matrix const& other) noexcept = default;
    Matrix(Matrix&& other) noexcept = default;
    virtual ~Matrix() = default;

    // Reshapes to other's size and copies every element; self-assignment is a no-op.
    Matrix& operator=(Matrix const& other) noexcept
    {
        if (this == &other)
            return *this;
        Resize(other.numRows, other.numColumns);
        for (std::uint32_t r = 0; r < numRows; ++r)
            for (std::uint32_t c = 0; c < numColumns; ++c)
                data[r][c] = other.data[r][c];
        return *this;
    }
    Matrix& operator=(Matrix&& other) noexcept = default;

    // Changes the shape keeping the overlapping top-left block; new elements are 0.
    void Resize(unsigned int rows, unsigned int columns) noexcept
    {
        if (rows == numRows && columns == numColumns)
            return;
        numRows = rows;
        numColumns = columns;
        data.resize(rows);
        for (auto& row : data)
            row.resize(columns, T(0));
    }

    unsigned int GetNumRows() const { return numRows; }
    unsigned int GetNumColumns() const { return numColumns; }

    // Row r; element (r, c) is m[r][c].
    std::vector<T>& operator[](unsigned int r)
    {
        assert(r < numRows);
        return data[r];
    }
    std::vector<T> const& operator[](unsigned int r) const
    {
        assert(r < numRows);
        return data[r];
    }

    // A copy of row r.
    std::vector<T> GetRow(unsigned int r) const noexcept
    {
        assert(r < numRows);
        return data[r];
    }

    // Sum of row r, accumulated from column 0 upwards.
    T GetSumRow(unsigned int r) const noexcept
    {
        std::vector<T> const row = GetRow(r);
        T sum = T(0);
        for (auto const& element : row)
            sum += element;
        return sum;
    }

    // Element (k, k) = values[k] for every k on the diagonal; nothing else changes.
    void SetDiag(std::vector<T> const& values) noexcept
    {
        std::size_t count = values.size();
        if (count > numRows)
            count = numRows;
        if (count > numColumns)
            count = numColumns;
        for (std::size_t k = 0; k < count; ++k)
            data[k][k] = values[k];
    }

    // This (left) times other (right), accumulated in ascending inner index.
    Matrix operator*(Matrix const& other) const noexcept
    {
        assert(other.numRows >= numColumns);
        Matrix result(numRows, other.numColumns, T(0));
        std::uint32_t const inner = numColumns < other.numRows ? numColumns : other.numRows;
        for (std::uint32_t i = 0; i < numRows; ++i) {
            std::vector<T> const& left = data[i];
            std::vector<T>& out = result.data[i];
            for (std::uint32_t j = 0; j < other.numColumns; ++j) {
                T sum = T(0);
                for (std::uint32_t k = 0; k < inner; ++k)
                    sum += left[k] * other.data[k][j];
                out[j] = sum;
            }
        }
        return result;
    }

    // Transposes in place; the counts swap.
    void Transpose() noexcept
    {
        if (numRows == numColumns) {
            for (std::uint32_t i = 0; i < numRows; ++i)
                for (std::uint32_t j = i + 1; j < numColumns; ++j)
                    std::swap(data[i][j], data[j][i]);
            return;
        }
        Matrix transposed(numColumns, numRows, T(0));
        for (std::uint32_t r = 0; r < numRows; ++r)
            for (std::uint32_t c = 0; c < numColumns; ++c)
                transposed.data[c][r] = data[r][c];
        *this = std::move(transposed);
    }

protected:
    std::uint32_t numRows;
    std::uint32_t numColumns;
    std::vector<std::vector<T>> data;
};

// A new matrix holding the transpose of m; m is unchanged.
template <typename T>
Matrix<T> Transpose(Matrix<T> const& m) noexcept
{
    Matrix<T> result(m.GetNumColumns(), m.GetNumRows(), T(0));
    for (unsigned int r = 0; r < m.GetNumRows(); ++r)
        for (unsigned int c = 0; c < m.GetNumColumns(); ++c)
            result[c][r] = m[r][c];
    return result;
}

class MatrixFloat : public Matrix<float> {
public:
    MatrixFloat() noexcept = default;
    MatrixFloat(unsigned int rows, unsigned int columns, float value = 0.0f) noexcept
        : Matrix<float>(rows, columns, value)
    {
    }
    MatrixFloat(Matrix<float> const& other) noexcept : Matrix<float>(other) {}
    MatrixFloat(Matrix<float>&& other) noexcept : Matrix<float>(std::move(other)) {}
    MatrixFloat(MatrixFloat const&) noexcept = default;
    MatrixFloat(MatrixFloat&&) noexcept = default;
    MatrixFloat& operator=(MatrixFloat const&) noexcept = default;
    MatrixFloat& operator=(MatrixFloat&&) noexcept = default;
    ~MatrixFloat() override;

    void Abs() noexcept;                             // sign bit cleared
    void Random(float bound1, float bound2) noexcept;  // uniform between the bounds, one rand() each
    void dB2lin() noexcept;                          // 10^(0.05 x)
    void lin2dB() noexcept;                          // 20 log10 x, no floor
    void Clip(float minimum, float maximum) noexcept;  // upper bound tested first
    void Inverse() noexcept;                         // Gauss-Jordan, in place
};

class MatrixDouble : public Matrix<double> {
public:
    MatrixDouble() noexcept = default;
    MatrixDouble(unsigned int rows, unsigned int columns, double value = 0.0) noexcept
        : Matrix<double>(rows, columns, value)
    {
    }
    MatrixDouble(Matrix<double> const& other) noexcept : Matrix<double>(other) {}
    MatrixDouble(Matrix<double>&& other) noexcept : Matrix<double>(std::move(other)) {}
    MatrixDouble(MatrixDouble const&) noexcept = default;
    MatrixDouble(MatrixDouble&&) noexcept = default;
    MatrixDouble& operator=(MatrixDouble const&) noexcept = default;
    MatrixDouble& operator=(MatrixDouble&&) noexcept = default;
    ~MatrixDouble() override;

    void Abs() noexcept;
    void Random(double bound1, double bound2) noexcept;
    void dB2lin() noexcept;
    void lin2dB() noexcept;
    void Clip(double minimum, double maximum) noexcept;
    void Inverse() noexcept;
};

// New matrices of m's shape; m is unchanged.
MatrixFloat Abs(MatrixFloat const& m) noexcept;
MatrixDouble Abs(MatrixDouble const& m) noexcept;
MatrixFloat Sin(MatrixFloat const& m) noexcept;
MatrixDouble Sin(MatrixDouble const& m) noexcept;
MatrixFloat Cos(MatrixFloat const& m) noexcept;
MatrixDouble Cos(MatrixDouble const& m) noexcept;

// A new rows x columns matrix filled by Random(bound1, bound2).
MatrixFloat Random(unsigned int rows, unsigned int columns, float bound1, float bound2) noexcept;
MatrixDouble Random(unsigned int rows, unsigned int columns, double bound1, double bound2) noexcept;

// A new matrix: m inverted by Gauss-Jordan elimination; m is unchanged.
MatrixFloat Inverse(MatrixFloat const& m) noexcept;
MatrixDouble Inverse(MatrixDouble const& m) noexcept;

// Reshape the destination as Resize does when the shapes differ, then convert
// every element (DoubleToFloat rounds to nearest).
void FloatToDouble(Matrix<float> const& source, Matrix<double>& destination) noexcept;
void DoubleToFloat(Matrix<double> const& source, Matrix<float>& destination) noexcept;

}  // namespace tarnodsp
