#pragma once
// Packed real FFT with the platform vector library's names and scale conventions,
// plus the window generators.
//
// Layout: a real signal x[0..N-1] is held as N/2 split-complex values, realp[i] = x[2i]
// and imagp[i] = x[2i + 1] (vDSP_ctoz of the signal viewed as complex pairs).
// vDSP_fft_zrip works in place on that layout:
//  - forward: realp[k] + i imagp[k] = 2 * sum_n x[n] e^(-2 pi i k n / N) for k = 1..N/2-1;
//    realp[0] holds 2 * DC and imagp[0] holds 2 * the Nyquist value (both real).
//  - inverse: takes the same packing and returns
//    y[n] = B[0] + (-1)^n B[N/2] + 2 sum_{k=1}^{N/2-1} Re(B[k] e^(2 pi i k n / N)),
//    that is N times the mathematical inverse. Forward then inverse scales by 2N.
//
// A set-up serves exactly the size it was created for (FFTW plans are made there,
// never on the hot path). vDSP_create_fftsetup may allocate and lock: never call it
// from the audio thread. vDSP_fft_zrip allocates nothing and takes no lock.
#include "accelerate/VectorOps.h"

typedef struct OpaqueFFTSetup* FFTSetup;
typedef int FFTRadix;
typedef int FFTDirection;
enum { kFFTRadix2 = 0 };
enum { kFFTDirection_Forward = 1, kFFTDirection_Inverse = -1 };

// Plans the real transform of 2^log2n points (log2n from 1 to 24); null on failure
// (unsupported radix or size, or out of memory).
FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
void vDSP_destroy_fftsetup(FFTSetup setup);  // null is ignored

// In-place packed real FFT (see above). IC must be 1 and log2n the set-up's size;
// otherwise the call does nothing.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2n, FFTDirection direction);

// Window generators (flag 0: full, periodic form w[n] = 0.5 (1 - cos(2 pi n / N))).
enum { vDSP_HANN_DENORM = 0, vDSP_HANN_NORM = 2, vDSP_HALF_WINDOW = 1 };
// Hann window of N points; vDSP_HANN_NORM scales it by sqrt(8/3); vDSP_HALF_WINDOW
// computes only the first (N + 1) / 2 points.
void vDSP_hann_window(float* C, vDSP_Length N, int flag);
void vDSP_hamm_window(float* C, vDSP_Length N, int flag);  // 0.54 - 0.46 cos(2 pi n / N)
void vDSP_blkman_window(float* C, vDSP_Length N, int flag);  // 0.42 - 0.5 cos + 0.08 cos 2

namespace accelerate {

// The same transforms on plain real samples and K = N/2 + 1 bins (Nyquist in bin N/2,
// not packed), for callers that keep spectra that way; no even/odd split is needed.
// Forward: re[k] + i im[k] = 2 * DFT(x)[k], k = 0..N/2, with im[0] = im[N/2] = 0.
void RealFFTForward(FFTSetup setup, const float* x, float* re, float* im);
// Inverse: x[n] = re[0] + (-1)^n re[N/2] + 2 sum_{k=1}^{N/2-1} Re((re[k] + i im[k]) e^(2 pi i k n / N));
// im[0] and im[N/2] are ignored. The bins are not modified.
void RealFFTInverse(FFTSetup setup, const float* re, const float* im, float* x);
// The transform size of a set-up (0 for null).
vDSP_Length RealFFTSize(FFTSetup setup);
// How many times the FFT planner's lock has been taken in this module (set-ups made
// and destroyed): lets tests check that rendering never plans or takes the lock.
unsigned long PlannerLockCount();

}  // namespace accelerate
