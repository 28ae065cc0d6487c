#pragma once
// Element-wise vector operations with the platform vector library's names and
// argument conventions: every array comes with a stride, the length comes last.
// All are plain loops (the stride-1 case is what the compiler vectorises); none
// allocates, locks or throws, so all are safe on the audio thread.
//
// Beware the one historical oddity kept for callers: vDSP_vsub(B, IB, A, IA, C, IC, N)
// computes C = A - B, the subtrahend first.
#include <cstddef>

typedef long vDSP_Stride;
typedef unsigned long vDSP_Length;

struct DSPSplitComplex {
    float* realp;
    float* imagp;
};
struct DSPComplex {
    float real;
    float imag;
};
struct DSPDoubleSplitComplex {
    double* realp;
    double* imagp;
};

// ---- copy, fill, clear ----
void vDSP_vcopy(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A
void vDSP_vcopyD(const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vfill(const float* A, float* C, vDSP_Stride IC, vDSP_Length N);  // C = *A
void vDSP_vfillD(const double* A, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vclr(float* C, vDSP_Stride IC, vDSP_Length N);  // C = 0
void vDSP_vclrD(double* C, vDSP_Stride IC, vDSP_Length N);

// ---- arithmetic ----
void vDSP_vadd(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A + B
void vDSP_vaddD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsub(const float* B, vDSP_Stride IB, const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A - B
void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A * B
void vDSP_vmulD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vdiv(const float* B, vDSP_Stride IB, const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A / B
void vDSP_vsadd(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A + *B
void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A * *B
void vDSP_vsmulD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsdiv(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A / *B
void vDSP_vsma(const float* A, vDSP_Stride IA, const float* B, const float* C, vDSP_Stride IC, float* D, vDSP_Stride ID, vDSP_Length N);  // D = A * *B + C
void vDSP_vsmaD(const double* A, vDSP_Stride IA, const double* B, const double* C, vDSP_Stride IC, double* D, vDSP_Stride ID, vDSP_Length N);
void vDSP_vma(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* C, vDSP_Stride IC, float* D, vDSP_Stride ID, vDSP_Length N);  // D = A * B + C
void vDSP_vsmsa(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N);  // D = A * *B + *C
void vDSP_vneg(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // C = -A
void vDSP_vabs(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // C = |A|
void vDSP_vsq(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);   // C = A * A

// ---- interpolation and generation ----
// C = A + (B - A) * *T, element-wise linear interpolation between two vectors.
void vDSP_vintb(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* T, float* C, vDSP_Stride IC, vDSP_Length N);
// Table look-up with linear interpolation: with i = trunc(B[n]) and f = B[n] - i,
// C[n] = A[i] + f * (A[i + 1] - A[i]). Every B[n] must lie in [0, M - 1); the last
// point B[n] = M - 1 exactly reads A[M - 1] only.
void vDSP_vlint(const float* A, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N, vDSP_Length M);
void vDSP_vramp(const float* A, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);  // C[n] = *A + n * *B
void vDSP_vrampD(const double* A, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);

// ---- thresholds, clipping ----
void vDSP_vthres(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);  // C = A >= *B ? A : 0
void vDSP_vclip(const float* A, vDSP_Stride IA, const float* lo, const float* hi, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vlim(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N);  // D = A >= *B ? *C : -*C

// ---- reductions ----
void vDSP_dotpr(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Length N);  // *C = sum A*B
void vDSP_dotprD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Length N);
void vDSP_sve(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);     // *C = sum A
void vDSP_svesq(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);   // *C = sum A*A
void vDSP_meanv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);   // mean, 0 for N = 0
void vDSP_rmsqv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);   // root mean square
void vDSP_maxv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);    // max, -inf for N = 0
void vDSP_minv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);    // min, +inf for N = 0
void vDSP_maxmgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);  // max |A|, 0 for N = 0
// Maximum and its index (the index counts elements, not strided positions; first on ties).
void vDSP_maxvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N);
void vDSP_minvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N);

// ---- sorting ----
// Sorts C in place: order 1 ascending, -1 descending.
void vDSP_vsort(float* C, vDSP_Length N, int order);
// Sorts the index array I (indices into C) by the values they index; C is not moved.
// Equal values keep the order of their indices. `temporary` is unused.
void vDSP_vsorti(const float* C, vDSP_Length* I, vDSP_Length* temporary, vDSP_Length N, int order);

// ---- split complex ----
void vDSP_zvabs(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);   // |A|
void vDSP_zvmags(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // |A|^2
void vDSP_zvphas(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);  // arg A
void vDSP_vdist(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N);  // sqrt(A^2 + B^2)
void vDSP_zvadd(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N);  // C = A + B
void vDSP_zvsub(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N);  // C = A - B
// C = A * B, or conj(A) * B when conjugate is -1.
void vDSP_zvmul(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N, int conjugate);
void vDSP_zvma(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, const DSPSplitComplex* D, vDSP_Stride ID, vDSP_Length N);  // D = A * B + C
void vDSP_zvzsml(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N);  // C = A * B[0]
void vDSP_zrvmul(const DSPSplitComplex* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N);  // C = A * real B
// Interleaved <-> split: the interleaved stride counts floats (2 for contiguous complex values).
void vDSP_ctoz(const DSPComplex* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ, vDSP_Length N);
void vDSP_ztoc(const DSPSplitComplex* Z, vDSP_Stride IZ, DSPComplex* C, vDSP_Stride IC, vDSP_Length N);
