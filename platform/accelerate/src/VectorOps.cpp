/*
 * Computes element-wise arithmetic, reductions, sorts and split-complex maths over strided arrays.
 * The public functions read their scalar operands through pointers, then pass a lambda or plain
 * values to templates in the unnamed namespace, which choose between the contiguous and the
 * strided loop; reductions, sorts and some complex products run their own code. Strides and counts
 * are in elements, and callers must supply arrays that cover them. With a count of zero,
 * element-wise functions write nothing, while reductions still store a result. No state is kept
 * between calls.
 */
#include "accelerate/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

// Each operation has a stride-1 loop the compiler vectorises, and a general loop.
#define VORN_STRIDED1(IA, IC)        ((IA) == 1 && (IC) == 1)
// Takes three strides, two inputs and one output. A single stride other than 1 sends the whole
// call to the general loop.
#define VORN_STRIDED2(IA, IB, IC)    ((IA) == 1 && (IB) == 1 && (IC) == 1)

namespace {
// The contiguous path uses std::copy, so C must not start inside the N elements read from A.
template <class T>
void Copy(const T* A, vDSP_Stride IA, T* C, vDSP_Stride IC, vDSP_Length N) {
    if (VORN_STRIDED1(IA, IC)) {
        std::copy(A, A + N, C);
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n) C[n * IC] = A[n * IA];
}
// The value arrives as a copy, so overwriting the place it was read from cannot change later
// elements.
template <class T>
void Fill(T value, T* C, vDSP_Stride IC, vDSP_Length N) {
    if (IC == 1) {
        std::fill(C, C + N, value);
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n) C[n * IC] = value;
}
// Calls op with the element of A first, which matters for subtraction, division and atan2. Both
// inputs of an index are read before its output is stored, so C may be the same array as A or B
// when the strides match too.
template <class T, class Op>
void Binary(const T* A, vDSP_Stride IA, const T* B, vDSP_Stride IB, T* C, vDSP_Stride IC, vDSP_Length N, Op op) {
    if (VORN_STRIDED2(IA, IB, IC)) {
        for (vDSP_Length n = 0; n < N; ++n) C[n] = op(A[n], B[n]);
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n) C[n * IC] = op(A[n * IA], B[n * IB]);
}
// One-input counterpart of Binary; scalar operands travel inside op as captured copies. C may be A
// itself when both strides are equal.
template <class T, class Op>
void Unary(const T* A, vDSP_Stride IA, T* C, vDSP_Stride IC, vDSP_Length N, Op op) {
    if (VORN_STRIDED1(IA, IC)) {
        for (vDSP_Length n = 0; n < N; ++n) C[n] = op(A[n]);
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n) C[n * IC] = op(A[n * IA]);
}
// Stores A * b + C in D, where b is one scalar for the whole run: A = 2, b = 3, C = 1 gives 7. D
// may be the same array as C with the same stride, which accumulates into it.
template <class T>
void ScaledAdd(const T* A, vDSP_Stride IA, T b, const T* C, vDSP_Stride IC, T* D, vDSP_Stride ID, vDSP_Length N) {
    if (VORN_STRIDED2(IA, IC, ID)) {
        for (vDSP_Length n = 0; n < N; ++n) D[n] = A[n] * b + C[n];
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n) D[n * ID] = A[n * IA] * b + C[n * IC];
}
// The total is kept in T, so float inputs are summed in float precision. With N = 0 the result is
// 0.
template <class T>
T Dot(const T* A, vDSP_Stride IA, const T* B, vDSP_Stride IB, vDSP_Length N) {
    T sum = 0;
    if (IA == 1 && IB == 1) {
        for (vDSP_Length n = 0; n < N; ++n) sum += A[n] * B[n];
        return sum;
    }
    for (vDSP_Length n = 0; n < N; ++n) sum += A[n * IA] * B[n * IB];
    return sum;
}
// Each element is computed from its index instead of by adding step to the previous one, so
// rounding errors do not pile up along the ramp. Start 1 and step 0.5 give 1, 1.5, 2.
template <class T>
void Ramp(T start, T step, T* C, vDSP_Stride IC, vDSP_Length N) {
    for (vDSP_Length n = 0; n < N; ++n) C[n * IC] = start + static_cast<T>(n) * step;
}
}  // namespace

void vDSP_vcopy(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) { Copy(A, IA, C, IC, N); }
void vDSP_vcopyD(const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC, vDSP_Length N) { Copy(A, IA, C, IC, N); }
// The scalar is read even when N is 0, so A must point to a value in that case as well.
void vDSP_vfill(const float* A, float* C, vDSP_Stride IC, vDSP_Length N) { Fill(*A, C, IC, N); }
void vDSP_vfillD(const double* A, double* C, vDSP_Stride IC, vDSP_Length N) { Fill(*A, C, IC, N); }
void vDSP_vclr(float* C, vDSP_Stride IC, vDSP_Length N) { Fill(0.0f, C, IC, N); }
void vDSP_vclrD(double* C, vDSP_Stride IC, vDSP_Length N) { Fill(0.0, C, IC, N); }

void vDSP_vadd(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](float a, float b) { return a + b; });
}
void vDSP_vaddD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](double a, double b) { return a + b; });
}
// The subtrahend comes first in the parameter list: the result is A - B, so B = 2 and A = 5 give
// 3. Binary receives A first to restore the natural order.
void vDSP_vsub(const float* B, vDSP_Stride IB, const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](float a, float b) { return a - b; });
}
void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](float a, float b) { return a * b; });
}
void vDSP_vmulD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](double a, double b) { return a * b; });
}
// The divisor comes first, as in vDSP_vsub: B = 2 and A = 6 give 3. Divisors are not tested for
// zero.
void vDSP_vdiv(const float* B, vDSP_Stride IB, const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](float a, float b) { return a / b; });
}
// The scalar is copied before the loop, so the result stays right even if C overwrites the place B
// points to. The other scalar operations below do the same.
void vDSP_vsadd(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) {
    const float b = *B;
    Unary(A, IA, C, IC, N, [b](float a) { return a + b; });
}
void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) {
    const float b = *B;
    Unary(A, IA, C, IC, N, [b](float a) { return a * b; });
}
void vDSP_vsmulD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N) {
    const double b = *B;
    Unary(A, IA, C, IC, N, [b](double a) { return a * b; });
}
void vDSP_vsdiv(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) {
    const float b = *B;
    Unary(A, IA, C, IC, N, [b](float a) { return a / b; });
}
void vDSP_vsma(const float* A, vDSP_Stride IA, const float* B, const float* C, vDSP_Stride IC, float* D, vDSP_Stride ID, vDSP_Length N) {
    ScaledAdd(A, IA, *B, C, IC, D, ID, N);
}
void vDSP_vsmaD(const double* A, vDSP_Stride IA, const double* B, const double* C, vDSP_Stride IC, double* D, vDSP_Stride ID, vDSP_Length N) {
    ScaledAdd(A, IA, *B, C, IC, D, ID, N);
}
// Has two varying factors and a varying addend, which neither Binary nor ScaledAdd can take, so
// one loop serves every stride.
void vDSP_vma(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* C, vDSP_Stride IC, float* D, vDSP_Stride ID, vDSP_Length N) {
    for (vDSP_Length n = 0; n < N; ++n) D[n * ID] = A[n * IA] * B[n * IB] + C[n * IC];
}
// Multiplies first, then adds: A = 4, B = 0.5, C = 1 gives 3. Both B and C are single scalars
// here, unlike in vDSP_vsma, where C is an array.
void vDSP_vsmsa(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N) {
    const float b = *B, c = *C;
    Unary(A, IA, D, ID, N, [b, c](float a) { return a * b + c; });
}
void vDSP_vneg(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Unary(A, IA, C, IC, N, [](float a) { return -a; });
}
void vDSP_vabs(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Unary(A, IA, C, IC, N, [](float a) { return std::fabs(a); });
}
void vDSP_vsq(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Unary(A, IA, C, IC, N, [](float a) { return a * a; });
}

// Moves from A towards B by the fraction t: A = 2, B = 6, t = 0.75 gives 5. The fraction is not
// clamped, so values outside 0 to 1 extrapolate.
void vDSP_vintb(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* T, float* C, vDSP_Stride IC, vDSP_Length N) {
    const float t = *T;
    Binary(A, IA, B, IB, C, IC, N, [t](float a, float b) { return a + (b - a) * t; });
}
void vDSP_vlint(const float* A, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N, vDSP_Length M) {
    for (vDSP_Length n = 0; n < N; ++n) {
        const float b = B[n * IB];
        vDSP_Length i = static_cast<vDSP_Length>(b);
        const float f = b - static_cast<float>(i);
        // The last entry has no right neighbour, so it is returned unblended; reading A[i + 1]
        // there would run past the table.
        C[n * IC] = (i + 1 < M) ? A[i] + f * (A[i + 1] - A[i]) : A[i];
    }
}
void vDSP_vramp(const float* A, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) { Ramp(*A, *B, C, IC, N); }
void vDSP_vrampD(const double* A, const double* B, double* C, vDSP_Stride IC, vDSP_Length N) { Ramp(*A, *B, C, IC, N); }

// Values below the threshold become 0, not the threshold itself; a value equal to it is kept.
void vDSP_vthres(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) {
    const float b = *B;
    Unary(A, IA, C, IC, N, [b](float a) { return a >= b ? a : 0.0f; });
}
void vDSP_vclip(const float* A, vDSP_Stride IA, const float* lo, const float* hi, float* C, vDSP_Stride IC, vDSP_Length N) {
    const float l = *lo, h = *hi;
    Unary(A, IA, C, IC, N, [l, h](float a) { return a < l ? l : (a > h ? h : a); });
}
// Keeps only which side of B the input lies on: +C at or above B, -C below it. With B = 0 and C =
// 1, an input of 0 gives 1.
void vDSP_vlim(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N) {
    const float b = *B, c = *C;
    Unary(A, IA, D, ID, N, [b, c](float a) { return a >= b ? c : -c; });
}

void vDSP_dotpr(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Length N) { *C = Dot(A, IA, B, IB, N); }
void vDSP_dotprD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Length N) { *C = Dot(A, IA, B, IB, N); }
void vDSP_sve(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
    float sum = 0;
    for (vDSP_Length n = 0; n < N; ++n) sum += A[n * IA];
    *C = sum;
}
// Passes A as both operands of the dot product, which yields the sum of squares.
void vDSP_svesq(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) { *C = Dot(A, IA, A, IA, N); }
void vDSP_meanv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
    float sum;
    // The sum stores 0 even for N = 0, so the local is set before it is read; the test on N then
    // avoids dividing by zero.
    vDSP_sve(A, IA, &sum, N);
    *C = N ? sum / static_cast<float>(N) : 0.0f;
}
// Takes the root of the mean of the squares: 1 and 7 give sqrt(50 / 2) = 5. An empty input gives
// 0.
void vDSP_rmsqv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
    float sum;
    vDSP_svesq(A, IA, &sum, N);
    *C = N ? std::sqrt(sum / static_cast<float>(N)) : 0.0f;
}
// Starts from minus infinity so that the first ordinary value replaces it, even in an all-negative
// array. An empty input therefore yields minus infinity, not 0.
void vDSP_maxv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
    float m = -std::numeric_limits<float>::infinity();
    for (vDSP_Length n = 0; n < N; ++n) m = std::max(m, A[n * IA]);
    *C = m;
}
void vDSP_minv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
    float m = std::numeric_limits<float>::infinity();
    for (vDSP_Length n = 0; n < N; ++n) m = std::min(m, A[n * IA]);
    *C = m;
}
// Magnitudes are never negative, so 0 is a valid start and also the result for an empty input.
void vDSP_maxmgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
    float m = 0;
    for (vDSP_Length n = 0; n < N; ++n) m = std::max(m, std::fabs(A[n * IA]));
    *C = m;
}
// The strict comparison keeps the first of several equal maxima. With N = 0 the index is 0 and the
// value minus infinity, so callers must check N before using the index.
void vDSP_maxvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N) {
    float m = -std::numeric_limits<float>::infinity();
    vDSP_Length index = 0;
    for (vDSP_Length n = 0; n < N; ++n)
        if (A[n * IA] > m) { m = A[n * IA]; index = n; }
    *C = m;
    *I = index;
}
// Mirror of vDSP_maxvi: the first of equal minima wins, and an empty input gives index 0 with plus
// infinity.
void vDSP_minvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N) {
    float m = std::numeric_limits<float>::infinity();
    vDSP_Length index = 0;
    for (vDSP_Length n = 0; n < N; ++n)
        if (A[n * IA] < m) { m = A[n * IA]; index = n; }
    *C = m;
    *I = index;
}

// Sorts in place, descending for a negative order and ascending for the rest, 0 included.
void vDSP_vsort(float* C, vDSP_Length N, int order) {
    if (order < 0) std::sort(C, C + N, [](float a, float b) { return a > b; });
    else std::sort(C, C + N);
}
void vDSP_vsorti(const float* C, vDSP_Length* I, vDSP_Length*, vDSP_Length N, int order) {
    // The index breaks ties, so equal values keep their order without the buffer
    // a stable sort may allocate.
    auto before = [C, order](vDSP_Length a, vDSP_Length b) { return order < 0 ? C[a] > C[b] : C[a] < C[b]; };
    std::sort(I, I + N, [&](vDSP_Length a, vDSP_Length b) { return before(a, b) || (!before(b, a) && a < b); });
}

void vDSP_zvabs(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    vDSP_vdist(A->realp, IA, A->imagp, IA, C, IC, N);
}
// Gives the squared magnitude, which spares the square root of vDSP_zvabs: 3 + 4i yields 25
// instead of 5.
void vDSP_zvmags(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary<float>(A->realp, IA, A->imagp, IA, C, IC, N, [](float r, float i) { return r * r + i * i; });
}
// atan2 takes the imaginary part first, while Binary supplies the real part first, so the lambda
// swaps them. Angles are in radians from -pi to pi; 0 + 1i gives pi / 2.
void vDSP_zvphas(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary<float>(A->realp, IA, A->imagp, IA, C, IC, N, [](float r, float i) { return std::atan2(i, r); });
}
void vDSP_vdist(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N) {
    Binary(A, IA, B, IB, C, IC, N, [](float a, float b) { return std::sqrt(a * a + b * b); });
}
void vDSP_zvadd(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N) {
    vDSP_vadd(A->realp, IA, B->realp, IB, C->realp, IC, N);
    vDSP_vadd(A->imagp, IA, B->imagp, IB, C->imagp, IC, N);
}
// Passes B first because vDSP_vsub subtracts its first operand, so the result is A - B.
void vDSP_zvsub(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N) {
    vDSP_vsub(B->realp, IB, A->realp, IA, C->realp, IC, N);
    vDSP_vsub(B->imagp, IB, A->imagp, IA, C->imagp, IC, N);
}
// A negative conjugate flag flips the sign of A's imaginary part, never B's. For A = 1 + 2i and B
// = 3 + 4i, the plain product is -5 + 10i and the conjugated one 11 - 2i.
void vDSP_zvmul(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N, int conjugate) {
    const float s = conjugate < 0 ? -1.0f : 1.0f;
    for (vDSP_Length n = 0; n < N; ++n) {
        // The four parts are loaded before either store, so C may be A or B with the same stride;
        // otherwise the new real part would leak into the imaginary one.
        const float ar = A->realp[n * IA], ai = s * A->imagp[n * IA];
        const float br = B->realp[n * IB], bi = B->imagp[n * IB];
        C->realp[n * IC] = ar * br - ai * bi;
        C->imagp[n * IC] = ar * bi + ai * br;
    }
}
void vDSP_zvma(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, const DSPSplitComplex* D, vDSP_Stride ID, vDSP_Length N) {
    for (vDSP_Length n = 0; n < N; ++n) {
        const float ar = A->realp[n * IA], ai = A->imagp[n * IA];
        const float br = B->realp[n * IB], bi = B->imagp[n * IB];
        const float cr = C->realp[n * IC], ci = C->imagp[n * IC];
        D->realp[n * ID] = ar * br - ai * bi + cr;
        D->imagp[n * ID] = ar * bi + ai * br + ci;
    }
}
// B is a single complex number, read once before the loop, so only its first element is used.
void vDSP_zvzsml(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N) {
    const float br = B->realp[0], bi = B->imagp[0];
    for (vDSP_Length n = 0; n < N; ++n) {
        const float ar = A->realp[n * IA], ai = A->imagp[n * IA];
        C->realp[n * IC] = ar * br - ai * bi;
        C->imagp[n * IC] = ar * bi + ai * br;
    }
}
// Scales both parts by the same real factor in two passes. B must not overlap C's real part,
// because the second pass would read factors the first has overwritten.
void vDSP_zrvmul(const DSPSplitComplex* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N) {
    vDSP_vmul(A->realp, IA, B, IB, C->realp, IC, N);
    vDSP_vmul(A->imagp, IA, B, IB, C->imagp, IC, N);
}
// IC counts floats, not complex numbers, so tightly packed input needs IC = 2: element 3 is then
// read from f[6] and f[7]. IZ counts elements of each split array.
void vDSP_ctoz(const DSPComplex* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ, vDSP_Length N) {
    const float* f = reinterpret_cast<const float*>(C);
    for (vDSP_Length n = 0; n < N; ++n) {
        Z->realp[n * IZ] = f[n * IC];
        Z->imagp[n * IZ] = f[n * IC + 1];
    }
}
// Inverse of vDSP_ctoz with the same stride units; IC = 2 writes the pairs without gaps.
void vDSP_ztoc(const DSPSplitComplex* Z, vDSP_Stride IZ, DSPComplex* C, vDSP_Stride IC, vDSP_Length N) {
    float* f = reinterpret_cast<float*>(C);
    for (vDSP_Length n = 0; n < N; ++n) {
        f[n * IC] = Z->realp[n * IZ];
        f[n * IC + 1] = Z->imagp[n * IZ];
    }
}
