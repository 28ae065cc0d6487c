/*
 * Feeds blocks of samples through a spectral frame and hands each spectrum to EffectStep. Process
 * settles the transform size and prepares the frame before reading the other parameters, and Reset
 * makes the next Process start from cleared buffers.
 */
#include "phasevocoder/SpectralKernel.h"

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

void SpectralKernel::Reset()
{
    frame_.Invalidate();
    OnReset();
}

void SpectralKernel::Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&)
{
    const UInt32 N = fftSizeParameter_ == kNoParameter ? fixedFFTSize_ : FFTSizeForIndex(Param(fftSizeParameter_));
    const float gainDb = gainParameter_ == kNoParameter ? 0.0f : Param(gainParameter_);
    // Prepare must run first, because Reallocated describes its latest call. Invalidating after a
    // failure makes the next block try again, while this one is silent.
    if (!frame_.Prepare(N) || (frame_.Reallocated() && !OnReallocate())) {
        frame_.Invalidate();
        vDSP_vclr(destination, 1, frames);
        return;
    }
    ReadParameters();
    frame_.Process(source, destination, frames, gainDb,
                   [this](DSPSplitComplex& A, DSPSplitComplex& B) -> const DSPSplitComplex& { return EffectStep(A, B); });
    // The counter is compared once per block, so several recoveries within one block cause a
    // single notification.
    if (frame_.NonFiniteRecoveries() != recoveries_) {
        recoveries_ = frame_.NonFiniteRecoveries();
        OnNonFiniteRecovery();
    }
}

}  // namespace phasevocoder
