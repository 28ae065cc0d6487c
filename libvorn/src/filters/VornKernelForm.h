#pragma once
// Which vector form the multi-channel kernels (HLShelf::ProcessChannels,
// Delay::ProcessLines) run. Groups of eight channels use 8-lane AVX2 code
// when the processor has it, chosen once at first use; the rest, and
// processors without it, use the 4-lane SSE code. Both give bit-identical
// results (same operations in the same order, no fused multiply-add).
//
// Internal to the filters: the switch exists so that tests can run both
// forms on one machine and compare them.

// Builds that can compile the 8-lane code (GCC or Clang on x86).
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VORN_AVX2_KERNELS 1
#else
#define VORN_AVX2_KERNELS 0
#endif

#include <atomic>

namespace Vorn {
namespace KernelForm {

enum Form {
    Automatic = 0,  // AVX2 when available
    Sse = 1,
    Avx2 = 2,
};

// This build and this processor can run the 8-lane code.
bool Avx2Available();
// Selects the form for every later call, process-wide. Avx2 where it is not
// available is refused (false) and the selection stays as it was.
bool Force(Form form);
// The form the kernels run now: Sse or Avx2.
Form resolveCurrent();
// Some 8-lane kernels also have a build that uses the thirty-two vector
// registers of AVX-512 (same instructions on 8-lane registers, same bits),
// run where the processor has them. AllowUpperRegisters(false) keeps them
// to the sixteen of AVX2, for tests to compare.
bool UpperRegistersAvailable();
void AllowUpperRegisters(bool allow);
bool UseUpperRegisters();
namespace detail {
// The resolved form once known (0 before): read on every kernel call.
extern std::atomic<int> current;
}  // namespace detail
inline Form Current()
{
    int const form = detail::current.load(std::memory_order_relaxed);
    return form != 0 ? static_cast<Form>(form) : resolveCurrent();
}

}  // namespace KernelForm
}  // namespace Vorn
