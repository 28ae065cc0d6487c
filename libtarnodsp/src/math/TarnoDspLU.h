#pragma once
// LU decomposition with partial pivoting (left-looking Crout/Doolittle form) of
// an m x n MatrixDouble: L U equals A with its rows in pivot order (row i of L U
// is row piv[i] of A). Gives the determinant, a non-singularity test, the factors
// and solutions of A x = b. A singular matrix is not an error: IsNonSingular()
// is false and Solve returns empty results. Allocates: not for the audio thread.
//
// For m < n (fewer rows than columns) GetU covers the rows that exist,
// IsNonSingular() is false and Solve returns empty results.
#include "TarnoDspMatrix.h"

#include <cstdint>
#include <vector>

namespace tarnodsp {

class LU {
public:
    explicit LU(MatrixDouble const& A) noexcept;
    ~LU();

    // Every diagonal element of U non-zero (true for n = 0).
    bool IsNonSingular() const noexcept;
    // 0 when m != n; else the pivot sign times the diagonal product.
    double Det() const noexcept;
    MatrixDouble GetL() const noexcept;  // m x n, unit diagonal
    MatrixDouble GetU() const noexcept;  // n x n
    std::vector<int> GetPivot() const noexcept;
    // Solution of A x = b; empty when b has not m elements or A is singular.
    std::vector<double> Solve(std::vector<double> const& b) const noexcept;
    // Solution of A X = B column by column; 0 x 0 when B has not m rows or A is
    // singular.
    MatrixDouble Solve(MatrixDouble const& B) const noexcept;

    // x[i] = b[piv[i]]; empty when the sizes differ.
    std::vector<double> permuteCopy(std::vector<double> const& b, std::vector<int> const& piv) const noexcept;
    // Rows piv[i], columns j0 ... j1 of B.
    MatrixDouble permuteCopy(MatrixDouble const& B, std::vector<int> const& piv, unsigned int j0,
                             unsigned int j1) const noexcept;

private:
    MatrixDouble LU_;
    std::uint32_t m;
    std::uint32_t n;
    std::int32_t pivsign;
    std::vector<int> piv;
};

// Determinant through LU; the float form computes in double and rounds.
double Determinant(MatrixDouble const& A) noexcept;
float Determinant(MatrixFloat const& A) noexcept;
// L and U of A; L U is A with its rows in pivot order, not A itself.
void DecompositionLU(MatrixDouble const& A, MatrixDouble& L, MatrixDouble& U) noexcept;

}  // namespace tarnodsp
