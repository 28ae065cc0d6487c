/*
 * Inverts a square matrix in place and solves for right-hand sides with the same row operations,
 * in one template shared by the float and double entry points. Each step picks a pivot, swaps it
 * onto the diagonal, normalises its row and clears its column elsewhere, while the inverse builds
 * up in the cleared columns. The row swaps are recorded and undone on the columns of a at the end.
 * The single-argument forms and both kinds of Inverse pass a right-hand side without columns.
 */
#include "TarnoDspGaussJordan.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnodsp {

namespace {

template <typename T>
void eliminate(Matrix<T>& a, Matrix<T>& b)
{
    unsigned int const n = a.GetNumRows();
    unsigned int const m = b.GetNumColumns();
    if (n == 0)
        return;
    if (a.GetNumColumns() != n || b.GetNumRows() != n)
        return;

    std::vector<std::int32_t> columnIndex(n, 0);
    std::vector<std::int32_t> rowIndex(n, 0);
    std::vector<std::int32_t> pivotCount(n, 0);
    // Kept across steps: a step that finds no candidate (only NaNs left) reuses
    // the previous pivot position.
    unsigned int pivotRow = 0;
    unsigned int pivotColumn = 0;

    for (unsigned int i = 0; i < n; ++i) {
        T largest = T(0);
        for (unsigned int j = 0; j < n; ++j) {
            if (pivotCount[j] == 1)
                continue;
            for (unsigned int k = 0; k < n; ++k) {
                if (pivotCount[k] != 0)
                    continue;
                T const magnitude = std::fabs(a[j][k]);
                // With >= the last of equal entries wins, and a zero can still be chosen: for the
                // 2 x 2 identity the first pivot is (1, 1).
                if (magnitude >= largest) {
                    largest = magnitude;
                    pivotRow = j;
                    pivotColumn = k;
                }
            }
        }
        ++pivotCount[pivotColumn];
        if (pivotRow != pivotColumn) {
            std::swap(a[pivotRow], a[pivotColumn]);
            if (m > 0)
                std::swap(b[pivotRow], b[pivotColumn]);
        }
        rowIndex[i] = static_cast<std::int32_t>(pivotRow);
        columnIndex[i] = static_cast<std::int32_t>(pivotColumn);

        unsigned int const col = pivotColumn;
        T const reciprocal = T(1) / a[col][col];
        // Storing 1 before scaling leaves the reciprocal in the pivot's place, the first entry of
        // the inverse column: a pivot of 4 becomes 0.25.
        a[col][col] = T(1);
        for (unsigned int c = 0; c < n; ++c)
            a[col][c] *= reciprocal;
        for (unsigned int c = 0; c < m; ++c)
            b[col][c] *= reciprocal;

        std::vector<T> const& pivotA = a[col];
        for (unsigned int l = 0; l < n; ++l) {
            if (l == col)
                continue;
            std::vector<T>& rowA = a[l];
            // d must be read before the entry is cleared; the loop then leaves -d / pivot there.
            T const d = rowA[col];
            rowA[col] = T(0);
            for (unsigned int c = 0; c < n; ++c)
                rowA[c] -= d * pivotA[c];
            if (m > 0) {
                std::vector<T> const& pivotB = b[col];
                std::vector<T>& rowB = b[l];
                for (unsigned int c = 0; c < m; ++c)
                    rowB[c] -= d * pivotB[c];
            }
        }
    }

    // Undoes the swaps last to first, as later ones act on already swapped rows. For rows (0, 2),
    // (4, 0), step 0 records row 1, column 0; elimination leaves (0.25, 0), (0, 0.5), and
    // exchanging the columns gives the inverse (0, 0.25), (0.5, 0). b needs no such step.
    for (unsigned int step = n; step-- > 0;) {
        if (rowIndex[step] == columnIndex[step])
            continue;
        unsigned int const r = static_cast<unsigned int>(rowIndex[step]);
        unsigned int const c = static_cast<unsigned int>(columnIndex[step]);
        for (unsigned int k = 0; k < n; ++k)
            std::swap(a[k][r], a[k][c]);
    }
}

}  // namespace

void GaussJordanElimination(MatrixDouble& a, MatrixDouble& b) noexcept { eliminate<double>(a, b); }
void GaussJordanElimination(MatrixFloat& a, MatrixFloat& b) noexcept { eliminate<float>(a, b); }

void GaussJordanElimination(MatrixDouble& a) noexcept
{
    MatrixDouble none(a.GetNumRows(), 0, 0.0);
    eliminate<double>(a, none);
}

void GaussJordanElimination(MatrixFloat& a) noexcept
{
    MatrixFloat none(a.GetNumRows(), 0, 0.0f);
    eliminate<float>(a, none);
}

void MatrixFloat::Inverse() noexcept { GaussJordanElimination(*this); }
void MatrixDouble::Inverse() noexcept { GaussJordanElimination(*this); }

// Works on a copy, so m keeps its values; a non-square m comes back as a plain copy.
MatrixFloat Inverse(MatrixFloat const& m) noexcept
{
    MatrixFloat result(m);
    result.Inverse();
    return result;
}

MatrixDouble Inverse(MatrixDouble const& m) noexcept
{
    MatrixDouble result(m);
    result.Inverse();
    return result;
}

}  // namespace tarnodsp
