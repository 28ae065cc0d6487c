#pragma once
// Singular value decomposition A = U diag(s) V^T of an m x n MatrixDouble with
// m >= n (Golub-Kahan-Reinsch: Householder bidiagonalisation, then implicitly
// shifted QR sweeps), with the 2-norm, condition number, Frobenius norm and
// numerical rank; and on it the rank and the Moore-Penrose pseudo-inverse of a
// matrix of either orientation.
//
// The convergence, rank and pseudo-inverse tolerances use the single-precision
// epsilon 2^-23, so results are accurate to about 1e-7 relative, not to double
// precision.
//
// Failure: input with a NaN or an infinite element, or a decomposition that does
// not converge within a bounded number of sweeps, gives a defined failure instead
// of an endless loop: Converged() is false, every singular value is 0 (rank 0),
// U and V are zero, and PseudoInverse returns false with a zero matrix and a NaN
// condition number, so a caller can refuse the input.
//
// A matrix with fewer rows than columns given to the constructor is decomposed
// through its transpose: U is then m x m and the first m columns of V hold the
// right singular vectors (the rest are zero). Rank and PseudoInverse transpose
// such matrices themselves. Empty matrices give no singular values, a 2-norm of
// 0 and a NaN condition number.
//
// Everything here allocates: not for the audio thread.
#include "TarnoDspMatrix.h"

#include <cstdint>
#include <vector>

namespace tarnodsp {

class SVD {
public:
    // The single-precision epsilon, used in double arithmetic.
    static constexpr double Epsilon = 1.1920928955078125e-07;

    SVD(MatrixDouble const& A, bool wantU = true, bool wantV = true) noexcept;

    // False when the input was not finite or the sweeps did not converge.
    bool Converged() const { return converged; }

    void GetU(MatrixDouble& out) const noexcept;  // m x min(m + 1, n) leading columns of U
    MatrixDouble GetU() const noexcept;
    void GetV(MatrixDouble& out) const noexcept;
    MatrixDouble GetV() const noexcept;
    void GetS(MatrixDouble& out) const noexcept;  // n x n, s on the diagonal
    MatrixDouble GetS() const noexcept;
    void GetSingularValues(std::vector<double>& out) const noexcept;
    std::vector<double> GetSingularValues() const noexcept;

    double GetNorm2() const noexcept;               // s[0]
    double GetCond() const noexcept;                // s[0] / s[min(m, n) - 1]
    double GetHilbertSchmidtNorm() const noexcept;  // sqrt of the sum of s[i]^2
    // Singular values strictly above max(m, n) s[0] epsilon.
    int Rank() const noexcept;

private:
    void decompose(MatrixDouble const& A) noexcept;
    void fail() noexcept;

    bool wantu;
    bool wantv;
    MatrixDouble U;
    MatrixDouble V;
    std::vector<double> s;
    std::uint32_t m;
    std::uint32_t n;
    bool converged;
};

// U, the n x n diagonal matrix of s, and V of A (A is not transposed).
void DecompositionSVD(MatrixDouble const& A, MatrixDouble& U, MatrixDouble& S, MatrixDouble& V) noexcept;
// Numerical rank of a matrix of either orientation; 0 when the decomposition failed.
int Rank(MatrixDouble const& A) noexcept;
// X becomes the n x m pseudo-inverse of A and cond its condition number (largest
// over smallest singular value). Returns false, with X zero and cond NaN, when
// the decomposition failed or the inverse has elements past the range of the
// number type (singular values near the smallest normal number).
bool PseudoInverse(MatrixDouble const& A, MatrixDouble& X, double& conditionNumber) noexcept;
MatrixDouble PseudoInverse(MatrixDouble const& A) noexcept;
// Computed in double precision, rounded to float.
bool PseudoInverse(MatrixFloat const& A, MatrixFloat& X, float& conditionNumber) noexcept;

}  // namespace tarnodsp
