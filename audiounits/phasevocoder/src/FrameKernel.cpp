/*
 * Connects a plug-in's effect step to the spectral frame. Preparation on the host thread reserves
 * every FFT size the kernel may use; each render call then picks a size and gain, readies the
 * frame and runs EffectStep through it once per hop. Invalidating the frame is the common restart
 * signal: the next Prepare re-allocates, which in turn calls OnReallocate.
 */
#include "phasevocoder/FrameKernel.h"

#include <cstdio>
#include <new>

namespace phasevocoder {

SpectralKernel::SpectralKernel(AUEffectBase* audioUnit, const SpectralFrameSettings& settings,
                               AudioUnitParameterID fftSizeParameter, AudioUnitParameterID gainParameter,
                               UInt32 fixedFFTSize)
    : VornKernel(audioUnit),
      frame_(settings),
      fftSizeParameter_(fftSizeParameter),
      gainParameter_(gainParameter),
      fixedFFTSize_(fixedFFTSize)
{
}

bool SpectralKernel::PrepareForRendering()
{
    // Cleared first, so every failing return below leaves Process writing silence.
    prepared_ = false;
    UInt32 sizes[kFFTSizeCount];
    UInt32 count = 0;
    if (fftSizeParameter_ == kNoParameter)
        sizes[count++] = fixedFFTSize_;
    else
        for (UInt32 i = 0; i < kFFTSizeCount; ++i) sizes[count++] = kFFTSizeArray[i];
    try {
        if (!frame_.Reserve(sizes, count)) return false;
        // Largest first, so that each state grows to its largest size once.
        for (UInt32 i = count; i-- > 0;) {
            if (!frame_.Prepare(sizes[i]) || !OnReallocate()) {
                frame_.Invalidate();
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        std::printf("\nmalloc failed to allocate memory for the real FFT section of the sample.\n");
        frame_.Invalidate();
        return false;
    }
    // The loop ends on the smallest size, 512 with the full table, and leaves the plug-in's state
    // sized for it.
    frame_.Invalidate();  // the first render call starts afresh at the size then in use
    prepared_ = true;
    return true;
}

void SpectralKernel::Reset()
{
    frame_.Invalidate();
    OnReset();
}

void SpectralKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&)
{
    const UInt32 N = fftSizeParameter_ == kNoParameter ? fixedFFTSize_ : FFTSizeForIndex(Param(fftSizeParameter_));
    const float gainDb = gainParameter_ == kNoParameter ? 0.0f : Param(gainParameter_);
    // Only what PrepareForRendering reserved: a kernel that could not prepare stays silent
    // rather than allocate here.
    if (!prepared_ || !frame_.Prepare(N) || (frame_.Reallocated() && !OnReallocate())) {
        // Without this, a failed OnReallocate would not be retried: the next Prepare at the same N
        // would report no re-allocation and EffectStep would run on unsized state.
        frame_.Invalidate();
        vDSP_vclr(destination, 1, frames);
        return;
    }
    ReadParameters();
    frame_.Process(source, destination, frames, gainDb,
                   [this](DSPSplitComplex& A, DSPSplitComplex& B) -> const DSPSplitComplex& { return EffectStep(A, B); });
    // Compared once per call, so recoveries in two hops of one call give a single
    // OnNonFiniteRecovery, after the last hop.
    if (frame_.NonFiniteRecoveries() != recoveries_) {
        recoveries_ = frame_.NonFiniteRecoveries();
        OnNonFiniteRecovery();
    }
}

}  // namespace phasevocoder
