#pragma once
// Floating-point mode of the calling thread. Denormals in recursive filters cost
// hundreds of cycles each, so audio threads flush them to zero.

namespace accelerate {

// Sets flush-to-zero and denormals-are-zero on the calling thread (on x86 the
// MXCSR bits 0x8040, all other bits kept). Real-time safe.
void EnableFlushToZero();

// True when the calling thread flushes denormal results to zero.
bool IsFlushToZeroEnabled();

// Restores IEEE gradual underflow on the calling thread (tests use it).
void DisableFlushToZero();

}  // namespace accelerate
