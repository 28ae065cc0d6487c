#include "accelerate/FloatingPointMode.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>
#define VORN_FPMODE_X86 1
#elif defined(__aarch64__)
#include <cstdint>
#define VORN_FPMODE_ARM64 1
#endif

namespace accelerate {

namespace {
// True while a scope of this thread holds the mode set. Static TLS: in a
// loaded module the default model would allocate the variable's block on
// each thread's first use, which may be an audio thread's first block.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool modeHeld = false;
}  // namespace

#if VORN_FPMODE_X86
namespace { constexpr unsigned int kFtzDaz = 0x8040; }  // FTZ bit 15, DAZ bit 6

// Writing MXCSR serialises the pipeline, and the filters call this on every block:
// write only when the bits are not set yet.
void EnableFlushToZero()
{
    if (modeHeld) return;
    const unsigned int csr = _mm_getcsr();
    if ((csr & kFtzDaz) != kFtzDaz) _mm_setcsr(csr | kFtzDaz);
}
bool IsFlushToZeroEnabled() { return (_mm_getcsr() & kFtzDaz) == kFtzDaz; }
void DisableFlushToZero()
{
    modeHeld = false;
    _mm_setcsr(_mm_getcsr() & ~kFtzDaz);
}

#elif VORN_FPMODE_ARM64
namespace {
constexpr uint64_t kFz = uint64_t(1) << 24;  // FPCR.FZ flushes both inputs and results
uint64_t ReadFpcr() { uint64_t v; __asm__ volatile("mrs %0, fpcr" : "=r"(v)); return v; }
void WriteFpcr(uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }
}  // namespace

void EnableFlushToZero()
{
    if (modeHeld) return;
    const uint64_t fpcr = ReadFpcr();
    if (!(fpcr & kFz)) WriteFpcr(fpcr | kFz);
}
bool IsFlushToZeroEnabled() { return (ReadFpcr() & kFz) != 0; }
void DisableFlushToZero()
{
    modeHeld = false;
    WriteFpcr(ReadFpcr() & ~kFz);
}

#else
// No control register known: denormals stay, results are still correct.
void EnableFlushToZero() {}
bool IsFlushToZeroEnabled() { return false; }
void DisableFlushToZero() { modeHeld = false; }
#endif

FlushToZeroScope::FlushToZeroScope() : outer(modeHeld)
{
    EnableFlushToZero();
    modeHeld = true;
}

// A scope the mode was turned off in leaves the outer ones not holding it.
FlushToZeroScope::~FlushToZeroScope() { modeHeld = outer && modeHeld; }

}  // namespace accelerate
