/*
 * Factors a matrix once, in the constructor, into a unit lower and an upper triangle packed
 * together in LU_, with the row order in piv and its parity in pivsign. Later calls read that
 * state: Det multiplies the diagonal, IsNonSingular tests it, and the Solve overloads reorder the
 * right-hand side through permuteCopy before two triangular substitutions. The free functions
 * build a temporary LU and hand back its determinant or factors.
 */
#include "TarnoDspLU.h"

#include <cmath>
#include <utility>

namespace tarnodsp {

LU::LU(MatrixDouble const& A) noexcept
    : LU_(A), m(A.GetNumRows()), n(A.GetNumColumns()), pivsign(1), piv(A.GetNumRows())
{
    for (std::uint32_t i = 0; i < m; ++i)
        piv[i] = static_cast<int>(i);
    std::vector<double> column(m);
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t i = 0; i < m; ++i)
            column[i] = LU_[i][j];
        // Rows must run in ascending order: row i multiplies column[k] for k below min(i, j), and
        // those entries already hold their final values. For [[1, 2], [3, 4]] the swap in column 0
        // leaves rows {3, 4} and {1/3, 2}, so at j = 1 the last entry becomes 2 - 4/3 = 2/3.
        for (std::uint32_t i = 0; i < m; ++i) {
            std::vector<double>& row = LU_[i];
            std::uint32_t const kmax = i < j ? i : j;
            double s = 0.0;
            for (std::uint32_t k = 0; k < kmax; ++k)
                s += row[k] * column[k];
            column[i] -= s;
            row[j] = column[i];
        }
        // The pivot is compared in single precision: a later row wins only when
        // its rounded magnitude is strictly larger.
        std::uint32_t p = j;
        for (std::uint32_t i = j + 1; i < m; ++i)
            if (static_cast<float>(std::fabs(column[i])) > static_cast<float>(std::fabs(column[p])))
                p = i;
        if (p != j && p < m) {
            // Whole rows move, so the multipliers already stored left of column j travel with
            // their row.
            std::swap(LU_[p], LU_[j]);
            std::swap(piv[p], piv[j]);
            pivsign = -pivsign;
        }
        // A zero pivot skips the division and stays on the diagonal for IsNonSingular to find. The
        // j < m test covers wide matrices, whose last columns have no diagonal element.
        if (j < m && LU_[j][j] != 0.0) {
            double const d = LU_[j][j];
            for (std::uint32_t i = j + 1; i < m; ++i)
                LU_[i][j] /= d;
        }
    }
}

LU::~LU() = default;

bool LU::IsNonSingular() const noexcept
{
    // Tested first because a wide matrix has no row for its later diagonal entries. The comparison
    // below is exact, so a nearly singular matrix still counts as non-singular.
    if (m < n)
        return false;
    for (std::uint32_t j = 0; j < n; ++j)
        if (LU_[j][j] == 0.0)
            return false;
    return true;
}

double LU::Det() const noexcept
{
    if (m != n)
        return 0.0;
    // For [[1, 2], [3, 4]] the single row swap gives -1 * 3 * 2/3 = -2. A 0 x 0 matrix gives 1.
    double d = static_cast<double>(pivsign);
    for (std::uint32_t j = 0; j < n; ++j)
        d *= LU_[j][j];
    return d;
}

MatrixDouble LU::GetL() const noexcept
{
    MatrixDouble L(m, n, 0.0);
    for (std::uint32_t i = 0; i < m; ++i)
        for (std::uint32_t j = 0; j < n; ++j)
            L[i][j] = i > j ? LU_[i][j] : (i == j ? 1.0 : 0.0);
    return L;
}

MatrixDouble LU::GetU() const noexcept
{
    MatrixDouble U(n, n, 0.0);
    for (std::uint32_t i = 0; i < n && i < m; ++i)
        for (std::uint32_t j = i; j < n; ++j)
            U[i][j] = LU_[i][j];
    return U;
}

std::vector<int> LU::GetPivot() const noexcept
{
    return piv;
}

std::vector<double> LU::permuteCopy(std::vector<double> const& b, std::vector<int> const& p) const noexcept
{
    if (b.size() != p.size())
        return {};
    std::vector<double> x(p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        x[i] = b[static_cast<std::size_t>(p[i])];
    return x;
}

MatrixDouble LU::permuteCopy(MatrixDouble const& B, std::vector<int> const& p, unsigned int j0,
                             unsigned int j1) const noexcept
{
    unsigned int const columns = j1 + 1 > j0 ? j1 + 1 - j0 : 0;
    MatrixDouble X(static_cast<unsigned int>(p.size()), columns, 0.0);
    for (std::size_t i = 0; i < p.size(); ++i)
        for (unsigned int j = j0; j < j0 + columns; ++j)
            X[static_cast<unsigned int>(i)][j - j0] = B[static_cast<unsigned int>(p[i])][j];
    return X;
}

std::vector<double> LU::Solve(std::vector<double> const& b) const noexcept
{
    if (b.size() != m || !IsNonSingular())
        return {};
    // Puts b in the row order of the factors. With [[1, 2], [3, 4]] and b = {5, 6} this gives {6,
    // 5}, forward substitution gives {6, 3}, and back substitution gives {-4, 4.5}.
    std::vector<double> x = permuteCopy(b, piv);
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t i = k + 1; i < n; ++i)
            x[i] -= x[k] * LU_[i][k];
    for (std::uint32_t k = n; k-- > 0;) {
        x[k] /= LU_[k][k];
        for (std::uint32_t i = 0; i < k; ++i)
            x[i] -= x[k] * LU_[i][k];
    }
    return x;
}

MatrixDouble LU::Solve(MatrixDouble const& B) const noexcept
{
    if (B.GetNumRows() != m || !IsNonSingular())
        return MatrixDouble();
    unsigned int const nx = B.GetNumColumns();
    MatrixDouble X = nx > 0 ? permuteCopy(B, piv, 0, nx - 1) : MatrixDouble(m, 0, 0.0);
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t i = k + 1; i < n; ++i)
            for (unsigned int j = 0; j < nx; ++j)
                X[i][j] -= X[k][j] * LU_[i][k];
    for (std::uint32_t k = n; k-- > 0;) {
        for (unsigned int j = 0; j < nx; ++j)
            X[k][j] /= LU_[k][k];
        for (std::uint32_t i = 0; i < k; ++i)
            for (unsigned int j = 0; j < nx; ++j)
                X[i][j] -= X[k][j] * LU_[i][k];
    }
    return X;
}

double Determinant(MatrixDouble const& A) noexcept
{
    return LU(A).Det();
}

float Determinant(MatrixFloat const& A) noexcept
{
    MatrixDouble d;
    FloatToDouble(A, d);
    return static_cast<float>(LU(d).Det());
}

void DecompositionLU(MatrixDouble const& A, MatrixDouble& L, MatrixDouble& U) noexcept
{
    // The factors are computed from a copy before either output is written, so L or U may be the
    // same object as A.
    LU const lu(A);
    L = lu.GetL();
    U = lu.GetU();
}

}  // namespace tarnodsp
