#pragma once
// Floating-point mode of the calling thread. Denormals in recursive filters cost
// hundreds of cycles each, so audio threads flush them to zero.

namespace accelerate {

// Sets flush-to-zero and denormals-are-zero on the calling thread (on x86 the
// MXCSR bits 0x8040, all other bits kept). Real-time safe. Inside a
// FlushToZeroScope of the thread it returns at once.
void EnableFlushToZero();

// True when the calling thread flushes denormal results to zero.
bool IsFlushToZeroEnabled();

// Restores IEEE gradual underflow on the calling thread (tests use it). Open
// scopes of the thread stop holding the mode, so the next EnableFlushToZero sets it.
void DisableFlushToZero();

// Sets the mode once for a stretch of work on the calling thread (a renderer's
// block), so the kernels it runs skip their own check: reading the control
// register waits for the floating-point work in flight, and a block runs a
// hundred kernels. Scopes nest; real-time safe.
class FlushToZeroScope
{
public:
    FlushToZeroScope();
    ~FlushToZeroScope();
    FlushToZeroScope(FlushToZeroScope const&) = delete;
    FlushToZeroScope& operator=(FlushToZeroScope const&) = delete;

private:
    bool outer;
};

}  // namespace accelerate
