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

}  // namespace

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
    Form const resolved = form != Sse && Avx2Available() ? Avx2 : Sse;
    detail::current.store(resolved, std::memory_order_relaxed);
    return resolved;
}

}  // namespace KernelForm
}  // namespace Vorn
