/*
 * Computes the singular value decomposition A = U S V^T in the SVD constructor: Householder
 * reflections reduce a tall or square matrix to bidiagonal form, then shifted QR sweeps drive the
 * superdiagonal to zero. A wide matrix is decomposed as its transpose. Singular values end up
 * non-negative and in descending order, which the norm, condition and rank queries rely on. Input
 * that is not finite or does not converge clears the converged flag and zeroes the results. The
 * free functions build a temporary SVD and derive factors, rank or pseudo-inverse from it.
 */
#include "TarnoDspSVD.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnodsp {

namespace {

double const eps = SVD::Epsilon;

// sqrt(a^2 + b^2) with the first argument as the one tested for zero; the
// arguments are not reordered by magnitude.
inline double hyp(double a, double b)
{
    if (a == 0.0)
        return std::fabs(b);
    // Squaring only the ratio keeps large arguments in range: 3e200 and 4e200 give 3e200 * 5/3 =
    // 5e200, where squaring them directly would overflow.
    double const r = b / a;
    return std::fabs(a) * std::sqrt(1.0 + r * r);
}

template <typename T>
bool allFinite(Matrix<T> const& A)
{
    for (unsigned int r = 0; r < A.GetNumRows(); ++r)
        for (T x : A[r])
            if (!std::isfinite(x))
                return false;
    return true;
}

}  // namespace

SVD::SVD(MatrixDouble const& A, bool wantU, bool wantV) noexcept
    : wantu(wantU), wantv(wantV), m(A.GetNumRows()), n(A.GetNumColumns()), converged(true)
{
    if (m >= n) {
        decompose(A);
        return;
    }
    // Fewer rows than columns: decompose the transpose and exchange the roles
    // of U and V.
    MatrixDouble const At(tarnodsp::Transpose(A));
    // The transpose has more rows than columns, so this nests one level deep. Its V becomes this U
    // and its U becomes this V, hence the swapped flags.
    SVD const t(At, wantV, wantU);
    converged = t.converged;
    s = t.s;  // m values
    // Keeps the length decompose would use: a 2 x 3 matrix has two values from the transpose and
    // gains a third, 0.
    s.resize(std::min(m + 1, n), 0.0);
    U = MatrixDouble(m, m, 0.0);
    V = MatrixDouble(n, n, 0.0);
    // Both factors of t are allocated whatever its flags, so an unwanted one is copied as zeros.
    // Columns m and up of V stay zero.
    for (unsigned int i = 0; i < m; ++i)
        for (unsigned int j = 0; j < m; ++j)
            U[i][j] = t.V[i][j];
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int j = 0; j < m; ++j)
            V[i][j] = t.U[i][j];
}

// Sizes survive and only the contents are zeroed, so half-finished factors never reach the getters
// and callers can still rely on the shapes.
void SVD::fail() noexcept
{
    converged = false;
    std::fill(s.begin(), s.end(), 0.0);
    U = MatrixDouble(U.GetNumRows(), U.GetNumColumns(), 0.0);
    V = MatrixDouble(V.GetNumRows(), V.GetNumColumns(), 0.0);
}

// Expects m >= n, which the constructor ensures. B is reduced in place while s collects the
// diagonal and e the superdiagonal; the sizes are copied to int because several loops count down
// to -1.
void SVD::decompose(MatrixDouble const& A) noexcept
{
    int const mi = static_cast<int>(m);
    int const ni = static_cast<int>(n);
    int const nu = std::min(mi, ni);
    U = MatrixDouble(m, static_cast<unsigned int>(nu), 0.0);
    V = MatrixDouble(n, n, 0.0);
    s.assign(static_cast<std::size_t>(std::min(mi + 1, ni)), 0.0);
    // Without columns e would be empty and the write to e[p - 1] below would be out of range. The
    // result counts as converged, with no singular values.
    if (ni == 0)
        return;
    // NaN makes the negligibility tests of the iteration false, so such input is turned away
    // before any work.
    if (!allFinite(A)) {
        fail();
        return;
    }
    MatrixDouble B(A);
    std::vector<double> e(n, 0.0);
    std::vector<double> work(m, 0.0);

    // Numbers of column and row reflections. A 4 x 3 matrix needs 3 and 1; a 3 x 3 matrix needs 2
    // and 1, because its last column has nothing below the diagonal to clear.
    int const nct = std::min(mi - 1, ni);
    int const nrt = std::max(0, std::min(ni - 2, mi));

    // Bidiagonalisation: column transformations into s, row transformations into e.
    for (int k = 0; k < std::max(nct, nrt); ++k) {
        if (k < nct) {
            // Builds the reflection that clears column k below the diagonal. The norm takes the
            // sign of B[k][k], so the scaled pivot is non-negative and adding 1 cannot cancel.
            // Column {3, 4} has norm 5, becomes {0.6, 0.8}, then the reflector {1.6, 0.8}, and the
            // new diagonal element is -5.
            s[k] = 0.0;
            for (int i = k; i < mi; ++i)
                s[k] = hyp(s[k], B[i][k]);
            if (s[k] != 0.0) {
                if (B[k][k] < 0.0)
                    s[k] = -s[k];
                for (int i = k; i < mi; ++i)
                    B[i][k] /= s[k];
                B[k][k] += 1.0;
            }
            s[k] = -s[k];
        }
        for (int j = k + 1; j < ni; ++j) {
            if (k < nct && s[k] != 0.0) {
                double t = 0.0;
                for (int i = k; i < mi; ++i)
                    t += B[i][k] * B[i][j];
                t = -t / B[k][k];
                for (int i = k; i < mi; ++i)
                    B[i][j] += t * B[i][k];
            }
            // Row k is read after the column reflection has changed it; the row reflection below
            // is built from these values.
            e[j] = B[k][j];
        }
        // Parks the reflector in U, from which the orthogonal factor is built further down.
        if (wantu && k < nct)
            for (int i = k; i < mi; ++i)
                U[i][k] = B[i][k];
        if (k < nrt) {
            // The same construction applied to row k right of the diagonal, with e holding the
            // reflector and e[k] the resulting superdiagonal element.
            e[k] = 0.0;
            for (int i = k + 1; i < ni; ++i)
                e[k] = hyp(e[k], e[i]);
            if (e[k] != 0.0) {
                if (e[k + 1] < 0.0)
                    e[k] = -e[k];
                for (int i = k + 1; i < ni; ++i)
                    e[i] /= e[k];
                e[k + 1] += 1.0;
            }
            e[k] = -e[k];
            if (k + 1 < mi && e[k] != 0.0) {
                // Applies the row reflection to the rows below k in two steps: work becomes B
                // times the reflector, then a multiple of it is added to each remaining column.
                for (int i = k + 1; i < mi; ++i)
                    work[i] = 0.0;
                for (int j = k + 1; j < ni; ++j)
                    for (int i = k + 1; i < mi; ++i)
                        work[i] += e[j] * B[i][j];
                for (int j = k + 1; j < ni; ++j) {
                    double const t = -e[j] / e[k + 1];
                    for (int i = k + 1; i < mi; ++i)
                        B[i][j] += t * work[i];
                }
            }
            if (wantv)
                for (int i = k + 1; i < ni; ++i)
                    V[i][k] = e[i];
        }
    }

    int p = std::min(ni, mi + 1);
    // Only a square matrix gets here: its last diagonal element had no reflection of its own and
    // is taken as it stands.
    if (nct < ni)
        s[nct] = B[nct][nct];
    if (mi < p)
        s[p - 1] = 0.0;
    if (nrt + 1 < p)
        e[nrt] = B[nrt][p - 1];
    // The last column has no superdiagonal element, yet the splitting step and the sweeps read and
    // update this slot, so it must start at zero.
    e[p - 1] = 0.0;

    if (wantu) {
        for (int j = nct; j < nu; ++j) {
            for (int i = 0; i < mi; ++i)
                U[i][j] = 0.0;
            U[j][j] = 1.0;
        }
        // Multiplies the stored reflections together from last to first. Column k holds its
        // reflector until its own turn, when it is applied to the later columns and then replaced
        // by the finished column of U.
        for (int k = nct - 1; k >= 0; --k) {
            if (s[k] != 0.0) {
                for (int j = k + 1; j < nu; ++j) {
                    double t = 0.0;
                    for (int i = k; i < mi; ++i)
                        t += U[i][k] * U[i][j];
                    t = -t / U[k][k];
                    for (int i = k; i < mi; ++i)
                        U[i][j] += t * U[i][k];
                }
                for (int i = k; i < mi; ++i)
                    U[i][k] = -U[i][k];
                U[k][k] = 1.0 + U[k][k];
                for (int i = 0; i < k - 1; ++i)
                    U[i][k] = 0.0;
            } else {
                // A zero column had no reflection, so column k of U starts as a unit vector.
                for (int i = 0; i < mi; ++i)
                    U[i][k] = 0.0;
                U[k][k] = 1.0;
            }
        }
    }

    if (wantv) {
        // Also runs backwards. Reflector k touches only rows from k + 1 on, so it is applied to
        // the later columns first and column k then becomes a plain unit vector.
        for (int k = ni - 1; k >= 0; --k) {
            if (k < nrt && e[k] != 0.0) {
                for (int j = k + 1; j < nu; ++j) {
                    double t = 0.0;
                    for (int i = k + 1; i < ni; ++i)
                        t += V[i][k] * V[i][j];
                    t = -t / V[k + 1][k];
                    for (int i = k + 1; i < ni; ++i)
                        V[i][j] += t * V[i][k];
                }
            }
            for (int i = 0; i < ni; ++i)
                V[i][k] = 0.0;
            V[k][k] = 1.0;
        }
    }

    // QR iteration on the bidiagonal. Every pass either deflates, splits or runs
    // one sweep; the pass count is bounded so that input that never converges
    // (overflow inside the sweeps) ends in a reported failure, not a hang.
    int const pp = p - 1;
    long const maxPasses = 100L * ni + 100L;
    long passes = 0;
    while (p > 0) {
        if (++passes > maxPasses) {
            fail();
            return;
        }
        int k;
        int kase;
        // Looks upwards from the end of the active block for a superdiagonal element that is
        // negligible beside its two neighbours. The <= lets a zero element between two zero values
        // count; k is -1 when none is found.
        for (k = p - 2; k >= 0; --k) {
            if (std::fabs(e[k]) <= eps * (std::fabs(s[k]) + std::fabs(s[k + 1]))) {
                e[k] = 0.0;
                break;
            }
        }
        // The last value stands alone. With p = 1 the scan above does not run and k = -1 also
        // lands here.
        if (k == p - 2) {
            kase = 4;
        } else {
            int ks;
            for (ks = p - 1; ks > k; --ks) {
                // The ks != k + 1 test leaves out the element above the block, which has been
                // zeroed or, for k = -1, does not exist.
                double const t = (ks != p ? std::fabs(e[ks]) : 0.0) + (ks != k + 1 ? std::fabs(e[ks - 1]) : 0.0);
                if (std::fabs(s[ks]) <= eps * t) {
                    s[ks] = 0.0;
                    break;
                }
            }
            if (ks == k) {
                kase = 3;
            } else if (ks == p - 1) {
                kase = 1;
            } else {
                kase = 2;
                k = ks;
            }
        }
        // Makes k the first index to work on: just after the zeroed e, or just after the zeroed s
        // in case 2.
        ++k;

        switch (kase) {
        case 1: {  // deflate a negligible s[p - 1]
            // With s[p - 1] zero, rotations of columns j and p - 1 push e[p - 2] upwards until it
            // leaves the block. Column rotations change only V.
            double f = e[p - 2];
            e[p - 2] = 0.0;
            for (int j = p - 2; j >= k; --j) {
                double t = hyp(s[j], f);
                double const cs = s[j] / t;
                double const sn = f / t;
                s[j] = t;
                if (j != k) {
                    f = -sn * e[j - 1];
                    e[j - 1] = cs * e[j - 1];
                }
                if (wantv) {
                    for (int i = 0; i < ni; ++i) {
                        t = cs * V[i][j] + sn * V[i][p - 1];
                        V[i][p - 1] = -sn * V[i][j] + cs * V[i][p - 1];
                        V[i][j] = t;
                    }
                }
            }
        } break;
        case 2: {  // split at a negligible s[k - 1]
            // The mirror image: rotations of row k - 1 with the rows below push e[k - 1] to the
            // right and out. Row rotations change only U.
            double f = e[k - 1];
            e[k - 1] = 0.0;
            for (int j = k; j < p; ++j) {
                double t = hyp(s[j], f);
                double const cs = s[j] / t;
                double const sn = f / t;
                s[j] = t;
                f = -sn * e[j];
                e[j] = cs * e[j];
                if (wantu) {
                    for (int i = 0; i < mi; ++i) {
                        t = cs * U[i][j] + sn * U[i][k - 1];
                        U[i][k - 1] = -sn * U[i][j] + cs * U[i][k - 1];
                        U[i][j] = t;
                    }
                }
            }
        } break;
        case 3: {  // one shifted QR sweep
            // Dividing by the largest of these magnitudes keeps the products below from
            // overflowing or vanishing through sheer size.
            double const scale = std::max(
                std::max(std::max(std::max(std::fabs(s[p - 1]), std::fabs(s[p - 2])), std::fabs(e[p - 2])),
                         std::fabs(s[k])),
                std::fabs(e[k]));
            double const sp = s[p - 1] / scale;
            double const spm1 = s[p - 2] / scale;
            double const epm1 = e[p - 2] / scale;
            double const sk = s[k] / scale;
            double const ek = e[k] / scale;
            // Derives the shift from the last 2 x 2 block so that sp^2 - shift is the eigenvalue
            // of B B^T's trailing block nearest sp^2. The root takes the sign of b, so b + shift
            // cannot cancel. Scaled values spm1 = sp = 2/3 and epm1 = 1 give b = 1/2, c = 4/9,
            // root 5/6 and shift (4/9) / (4/3) = 1/3.
            double const b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0;
            double const c = (sp * epm1) * (sp * epm1);
            double shift = 0.0;
            if (b != 0.0 || c != 0.0) {
                shift = std::sqrt(b * b + c);
                if (b < 0.0)
                    shift = -shift;
                shift = c / (b + shift);
            }
            double f = (sk + sp) * (sk - sp) + shift;
            double g = sk * ek;
            // The first rotation brings in an element outside the bidiagonal. Each step moves it
            // on with a column rotation, applied to V, and a row rotation, applied to U, until it
            // drops off the end.
            for (int j = k; j < p - 1; ++j) {
                double t = hyp(f, g);
                double cs = f / t;
                double sn = g / t;
                // At j = k, f and g come from the shift and are not matrix entries, so there is no
                // e to store.
                if (j != k)
                    e[j - 1] = t;
                f = cs * s[j] + sn * e[j];
                e[j] = cs * e[j] - sn * s[j];
                g = sn * s[j + 1];
                s[j + 1] = cs * s[j + 1];
                if (wantv) {
                    for (int i = 0; i < ni; ++i) {
                        t = cs * V[i][j] + sn * V[i][j + 1];
                        V[i][j + 1] = -sn * V[i][j] + cs * V[i][j + 1];
                        V[i][j] = t;
                    }
                }
                t = hyp(f, g);
                cs = f / t;
                sn = g / t;
                s[j] = t;
                f = cs * e[j] + sn * s[j + 1];
                s[j + 1] = -sn * e[j] + cs * s[j + 1];
                g = sn * e[j + 1];
                e[j + 1] = cs * e[j + 1];
                if (wantu && j < mi - 1) {
                    for (int i = 0; i < mi; ++i) {
                        t = cs * U[i][j] + sn * U[i][j + 1];
                        U[i][j + 1] = -sn * U[i][j] + cs * U[i][j + 1];
                        U[i][j] = t;
                    }
                }
            }
            e[p - 2] = f;
        } break;
        case 4: {  // s[k] has converged: make it non-negative and order it
            // Negating the value together with its column of V leaves U S V^T unchanged. Negative
            // zero becomes plain zero.
            if (s[k] <= 0.0) {
                s[k] = s[k] < 0.0 ? -s[k] : 0.0;
                if (wantv)
                    for (int i = 0; i <= pp; ++i)
                        V[i][k] = -V[i][k];
            }
            // The values after k are finished and sorted, so this is an insertion: 3 arriving
            // before {5, 2} swaps once and gives {5, 3, 2}. The columns of U and V must move with
            // their value.
            while (k < pp && s[k] < s[k + 1]) {
                std::swap(s[k], s[k + 1]);
                if (wantv && k < ni - 1)
                    for (int i = 0; i < ni; ++i)
                        std::swap(V[i][k], V[i][k + 1]);
                if (wantu && k < mi - 1)
                    for (int i = 0; i < mi; ++i)
                        std::swap(U[i][k], U[i][k + 1]);
                ++k;
            }
            --p;
        } break;
        }
    }
    // An infinity or NaN can pass the deflation tests, so the finished values are checked once
    // more.
    for (double value : s) {
        if (!std::isfinite(value)) {
            fail();
            return;
        }
    }
}

void SVD::GetU(MatrixDouble& out) const noexcept
{
    // Gives min(m, n) columns: 3 for a 5 x 3 matrix, 2 for a 2 x 3 one.
    unsigned int const columns = std::min(std::min(m + 1, n), U.GetNumColumns());
    out = MatrixDouble(m, columns, 0.0);
    for (unsigned int i = 0; i < m; ++i)
        for (unsigned int j = 0; j < columns; ++j)
            out[i][j] = U[i][j];
}

MatrixDouble SVD::GetU() const noexcept
{
    MatrixDouble out;
    GetU(out);
    return out;
}

void SVD::GetV(MatrixDouble& out) const noexcept
{
    out = V;
}

MatrixDouble SVD::GetV() const noexcept
{
    return V;
}

void SVD::GetS(MatrixDouble& out) const noexcept
{
    out = MatrixDouble(n, n, 0.0);
    out.SetDiag(s);
}

MatrixDouble SVD::GetS() const noexcept
{
    MatrixDouble out;
    GetS(out);
    return out;
}

void SVD::GetSingularValues(std::vector<double>& out) const noexcept
{
    out = s;
}

std::vector<double> SVD::GetSingularValues() const noexcept
{
    return s;
}

double SVD::GetNorm2() const noexcept
{
    // The values are in descending order, so the first is the largest. After a failed
    // decomposition this is 0.
    return s.empty() ? 0.0 : s[0];
}

double SVD::GetCond() const noexcept
{
    // Counts only the min(m, n) genuine values, so the zero appended for a wide matrix is not the
    // divisor. A smallest value of exactly zero gives infinity, or NaN when s[0] is zero too.
    unsigned int const last = std::min(m, n);
    if (last == 0 || s.size() < last)
        return std::numeric_limits<double>::quiet_NaN();
    return s[0] / s[last - 1];
}

double SVD::GetHilbertSchmidtNorm() const noexcept
{
    double sum = 0.0;
    for (double value : s)
        sum += value * value;
    return std::sqrt(sum);
}

int SVD::Rank() const noexcept
{
    if (s.empty())
        return 0;
    // eps first: max(m, n) * s[0] overflows for s[0] near the top of the range.
    double const tolerance = eps * s[0] * static_cast<double>(std::max(m, n));
    // The strict comparison gives rank 0 for a zero matrix, whose tolerance is 0, and likewise
    // after a failed decomposition.
    int rank = 0;
    for (double value : s)
        if (value > tolerance)
            ++rank;
    return rank;
}

void DecompositionSVD(MatrixDouble const& A, MatrixDouble& U, MatrixDouble& S, MatrixDouble& V) noexcept
{
    // The decomposition is finished before the first output is written, so an output may be the
    // same object as A. Failure shows only as zero matrices.
    SVD const svd(A, true, true);
    svd.GetU(U);
    svd.GetS(S);
    svd.GetV(V);
}

int Rank(MatrixDouble const& A) noexcept
{
    MatrixDouble B(A);
    if (B.GetNumRows() < B.GetNumColumns())
        B.Transpose();
    return SVD(B, true, true).Rank();
}

bool PseudoInverse(MatrixDouble const& A, MatrixDouble& X, double& conditionNumber) noexcept
{
    unsigned int const mA = A.GetNumRows();
    unsigned int const nA = A.GetNumColumns();
    MatrixDouble B(A);
    // The pseudo-inverse of a transpose is the transpose of the pseudo-inverse, so a wide A is
    // handled as a tall matrix and X is turned back at the end.
    bool const transposed = mA < nA;
    if (transposed)
        B.Transpose();
    SVD const svd(B, true, true);
    if (!svd.Converged()) {
        X = MatrixDouble(nA, mA, 0.0);
        conditionNumber = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    unsigned int const r = B.GetNumRows();
    unsigned int const c = B.GetNumColumns();
    std::vector<double> const s = svd.GetSingularValues();
    if (c == 0 || r == 0 || s.empty()) {
        X = MatrixDouble(nA, mA, 0.0);
        conditionNumber = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    double const tau = SVD::Epsilon * s[0] * static_cast<double>(std::max(r, c));
    // Values at or below tau keep a zero here, which drops their directions instead of magnifying
    // rounding noise. Values {4, 0.5} become {0.25, 2}.
    MatrixDouble inverseS(c, c, 0.0);
    for (unsigned int i = 0; i < c && i < s.size(); ++i)
        if (s[i] > tau)
            inverseS[i][i] = 1.0 / s[i];
    // Uses the smallest value even if it was dropped above, so a rank-deficient matrix can report
    // a huge or infinite number while the function still returns true.
    conditionNumber = s[0] / s[std::min(r, c) - 1];
    MatrixDouble U = svd.GetU();
    U.Transpose();
    // Forms X = V S^-1 U^T. With B of r x c, the product VS is c x c and the transposed U is c x
    // r, which gives X the shape c x r.
    MatrixDouble const VS = svd.GetV() * inverseS;
    X = VS * U;
    if (transposed)
        X.Transpose();
    // 1 / s overflows for singular values below about 1e-308 (inf * 0 gives NaN):
    // no usable inverse, reported like a failed decomposition.
    if (!allFinite(X)) {
        X = MatrixDouble(nA, mA, 0.0);
        conditionNumber = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    return true;
}

MatrixDouble PseudoInverse(MatrixDouble const& A) noexcept
{
    MatrixDouble X;
    double conditionNumber = 0.0;
    // The status is discarded: on failure the caller gets a zero matrix of the transposed shape.
    PseudoInverse(A, X, conditionNumber);
    return X;
}

bool PseudoInverse(MatrixFloat const& A, MatrixFloat& X, float& conditionNumber) noexcept
{
    MatrixDouble Ad;
    FloatToDouble(A, Ad);
    MatrixDouble Xd;
    double cond = 0.0;
    // Computed in double and rounded at the end. On failure the zero matrix and the NaN condition
    // number carry over to the float outputs.
    bool const ok = PseudoInverse(Ad, Xd, cond);
    DoubleToFloat(Xd, X);
    conditionNumber = static_cast<float>(cond);
    if (ok && !allFinite(X)) {
        // a finite double inverse past the float range
        X = MatrixFloat(A.GetNumColumns(), A.GetNumRows(), 0.0f);
        conditionNumber = std::numeric_limits<float>::quiet_NaN();
        return false;
    }
    return ok;
}

}  // namespace tarnodsp
