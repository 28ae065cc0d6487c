#include "accelerate/FFTOps.h"

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

struct OpaqueFFTSetup {
    vDSP_Length log2n = 0;
    vDSP_Length n = 0;
    float* time = nullptr;            // n real samples
    fftwf_complex* spectrum = nullptr;  // n/2 + 1 bins
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

namespace {

// The FFTW planner is not re-entrant; set-ups may be made on several threads.
std::mutex& PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

constexpr double kPlanSeconds = 0.02;  // per plan
std::atomic<unsigned long> plannerLocks{0};
unsigned long liveSetups = 0;  // under the planner mutex

struct PlannerLock {
    std::lock_guard<std::mutex> lock{PlannerMutex()};
    PlannerLock() { plannerLocks.fetch_add(1, std::memory_order_relaxed); }
};

// FFTW keeps its planner state (wisdom, twiddle tables) for the life of the library;
// each module links its own copy, so the state is released when the module is unloaded
// (or the program ends), once no set-up is left.
struct PlannerStateRelease {
    ~PlannerStateRelease()
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        if (liveSetups == 0) fftwf_cleanup();
    }
} planner_state_release;

void Release(OpaqueFFTSetup* s)
{
    if (s->forward) fftwf_destroy_plan(s->forward);
    if (s->inverse) fftwf_destroy_plan(s->inverse);
    if (s->time) fftwf_free(s->time);
    if (s->spectrum) fftwf_free(s->spectrum);
    delete s;
}

}  // namespace

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix)
{
    if (radix != kFFTRadix2 || log2n < 1 || log2n > 24) return nullptr;
    auto* s = new (std::nothrow) OpaqueFFTSetup;
    if (!s) return nullptr;
    s->log2n = log2n;
    s->n = vDSP_Length(1) << log2n;
    PlannerLock lock;
    s->time = static_cast<float*>(fftwf_malloc(sizeof(float) * s->n));
    s->spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (s->n / 2 + 1)));
    if (s->time && s->spectrum) {
        // Measured plans run 10 to 50 % faster than estimated ones; the planner's time
        // limit keeps a size's planning near 40 ms (the first time in a module; the
        // module's wisdom makes the next set-up of that size quick). Set-ups are made
        // when a plug-in is initialised, never on the render thread.
        fftwf_set_timelimit(kPlanSeconds);
        const int n = int(s->n);
        s->forward = fftwf_plan_dft_r2c_1d(n, s->time, s->spectrum, FFTW_MEASURE);
        s->inverse = fftwf_plan_dft_c2r_1d(n, s->spectrum, s->time, FFTW_MEASURE);
    }
    if (!s->forward || !s->inverse) {
        Release(s);
        return nullptr;
    }
    ++liveSetups;
    return s;
}

void vDSP_destroy_fftsetup(FFTSetup setup)
{
    if (!setup) return;
    PlannerLock lock;
    Release(setup);
    --liveSetups;
}

void vDSP_fft_zrip(FFTSetup s, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2n, FFTDirection direction)
{
    if (!s || !C || IC != 1 || log2n != s->log2n) return;
    const vDSP_Length half = s->n / 2;
    float* re = C->realp;
    float* im = C->imagp;
    if (direction == kFFTDirection_Forward) {
        for (vDSP_Length i = 0; i < half; ++i) {
            s->time[2 * i] = re[i];
            s->time[2 * i + 1] = im[i];
        }
        fftwf_execute(s->forward);
        re[0] = 2.0f * s->spectrum[0][0];
        im[0] = 2.0f * s->spectrum[half][0];
        for (vDSP_Length k = 1; k < half; ++k) {
            re[k] = 2.0f * s->spectrum[k][0];
            im[k] = 2.0f * s->spectrum[k][1];
        }
    } else if (direction == kFFTDirection_Inverse) {
        s->spectrum[0][0] = re[0];
        s->spectrum[0][1] = 0.0f;
        s->spectrum[half][0] = im[0];
        s->spectrum[half][1] = 0.0f;
        for (vDSP_Length k = 1; k < half; ++k) {
            s->spectrum[k][0] = re[k];
            s->spectrum[k][1] = im[k];
        }
        fftwf_execute(s->inverse);
        for (vDSP_Length i = 0; i < half; ++i) {
            re[i] = s->time[2 * i];
            im[i] = s->time[2 * i + 1];
        }
    }
}

namespace {

template <class Shape>
void FillWindow(float* C, vDSP_Length N, int flag, Shape shape)
{
    if (!C || N == 0) return;
    const vDSP_Length count = (flag & vDSP_HALF_WINDOW) ? (N + 1) / 2 : N;
    const double step = 2.0 * 3.14159265358979323846 / double(N);
    for (vDSP_Length n = 0; n < count; ++n) C[n] = float(shape(step * double(n)));
}

}  // namespace

void vDSP_hann_window(float* C, vDSP_Length N, int flag)
{
    const double scale = (flag & vDSP_HANN_NORM) ? std::sqrt(8.0 / 3.0) : 1.0;
    FillWindow(C, N, flag, [scale](double a) { return scale * 0.5 * (1.0 - std::cos(a)); });
}

void vDSP_hamm_window(float* C, vDSP_Length N, int flag)
{
    FillWindow(C, N, flag, [](double a) { return 0.54 - 0.46 * std::cos(a); });
}

void vDSP_blkman_window(float* C, vDSP_Length N, int flag)
{
    FillWindow(C, N, flag, [](double a) { return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a); });
}

namespace accelerate {

void RealFFTForward(FFTSetup s, const float* x, float* re, float* im)
{
    if (!s) return;
    const vDSP_Length half = s->n / 2;
    // The plan runs on the caller's samples when they are aligned as its own
    // (same arithmetic, one copy less); r2c leaves its input as it is.
    float* in = const_cast<float*>(x);
    if (fftwf_alignment_of(in) == fftwf_alignment_of(s->time)) {
        fftwf_execute_dft_r2c(s->forward, in, s->spectrum);
    } else {
        std::memcpy(s->time, x, sizeof(float) * s->n);
        fftwf_execute(s->forward);
    }
    for (vDSP_Length k = 0; k <= half; ++k) {
        re[k] = 2.0f * s->spectrum[k][0];
        im[k] = 2.0f * s->spectrum[k][1];
    }
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void RealFFTInverse(FFTSetup s, const float* re, const float* im, float* x)
{
    if (!s) return;
    const vDSP_Length half = s->n / 2;
    for (vDSP_Length k = 0; k <= half; ++k) {
        s->spectrum[k][0] = re[k];
        s->spectrum[k][1] = im[k];
    }
    s->spectrum[0][1] = 0.0f;
    s->spectrum[half][1] = 0.0f;
    if (fftwf_alignment_of(x) == fftwf_alignment_of(s->time)) {
        fftwf_execute_dft_c2r(s->inverse, s->spectrum, x);
    } else {
        fftwf_execute(s->inverse);
        std::memcpy(x, s->time, sizeof(float) * s->n);
    }
}

vDSP_Length RealFFTSize(FFTSetup s) { return s ? s->n : 0; }

unsigned long PlannerLockCount() { return plannerLocks.load(std::memory_order_relaxed); }

}  // namespace accelerate
