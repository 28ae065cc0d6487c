/*
 * Decides at run time which vector form the kernels use and keeps the answer in relaxed atomics,
 * so that the audio thread reads it without a lock. The processor is asked on first need; Force
 * stores the choice and resolveCurrent turns it into a form that can run, which Current then reads
 * from detail::current. The upper-register switch is separate and does not alter that form.
 */
#include "filters/VornKernelForm.h"

#include <atomic>

namespace Vorn {
namespace KernelForm {

namespace {

std::atomic<int> selected{Automatic};

bool detect()
{
#if VORN_AVX2_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool detectUpperRegisters()
{
#if VORN_AVX2_KERNELS
    __builtin_cpu_init();
    // Both are needed: avx512f brings the extra registers, avx512vl lets 256-bit instructions use
    // them.
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#else
    return false;
#endif
}

// -1 means not asked yet, 0 no, 1 yes.
std::atomic<int> upperAvailable{-1};
std::atomic<bool> upperAllowed{true};

}  // namespace

bool UpperRegistersAvailable()
{
    // As Avx2Available: asked once, no lock.
    int known = upperAvailable.load(std::memory_order_relaxed);
    if (known < 0) {
        known = detectUpperRegisters() ? 1 : 0;
        upperAvailable.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

void AllowUpperRegisters(bool allow) { upperAllowed.store(allow, std::memory_order_relaxed); }

bool UseUpperRegisters() { return upperAllowed.load(std::memory_order_relaxed) && UpperRegistersAvailable(); }

bool Avx2Available()
{
    // Asked once and kept; no static-local guard, so that even the first call
    // takes no lock on the audio thread (a race only asks twice).
    static std::atomic<int> available{-1};
    int known = available.load(std::memory_order_relaxed);
    if (known < 0) {
        known = detect() ? 1 : 0;
        available.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

namespace detail {
std::atomic<int> current{0};
}  // namespace detail

bool Force(Form form)
{
    if (form != Automatic && form != Sse && form != Avx2)
        return false;
    if (form == Avx2 && !Avx2Available())
        return false;
    selected.store(form, std::memory_order_relaxed);
    detail::current.store(0, std::memory_order_relaxed);
    resolveCurrent();
    return true;
}

Form resolveCurrent()
{
    int const form = selected.load(std::memory_order_relaxed);
    // Automatic and Avx2 share a branch; without AVX2 both end as Sse. The result is never 0, the
    // value by which Current recognises an unresolved form.
    Form const resolved = form != Sse && Avx2Available() ? Avx2 : Sse;
    detail::current.store(resolved, std::memory_order_relaxed);
    return resolved;
}

}  // namespace KernelForm
}  // namespace Vorn
