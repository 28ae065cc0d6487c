#pragma once
// The kernel body every spectral plug-in shares: reads the FFT size and the output gain,
// (re-)allocates the frame when the size changes and runs the plug-in's effect step once
// per hop. A plug-in derives from it, reads its own parameters in ReadParameters and
// turns A into the output spectrum in EffectStep (post stages through Frame()).
#include "phasevocoder/PluginShell.h"
#include "phasevocoder/StftFrame.h"

namespace phasevocoder {

constexpr AudioUnitParameterID kNoParameter = 0xFFFFFFFFu;

class SpectralKernel : public VornKernel {
public:
    // fftSizeParameter: the "FFT Size" id, or kNoParameter with fixedFFTSize;
    // gainParameter: the "Gain" id in dB, or kNoParameter for unity.
    SpectralKernel(AUEffectBase* audioUnit, const SpectralFrameSettings& settings, AudioUnitParameterID fftSizeParameter,
                   AudioUnitParameterID gainParameter, UInt32 fixedFFTSize = 2048);

    // Host thread, after the effect made its kernels: reserves the frame and plans the
    // FFTs for every size "FFT Size" allows (or the fixed size) and sizes the plug-in's
    // own state for each (OnReallocate at every size), so that no render call allocates,
    // plans or locks, whatever the FFT size is changed to. False when memory ran out:
    // the kernel then renders silence.
    bool PrepareForRendering() override;
    // Host reset: the next call re-allocates and starts from silence; then OnReset().
    void Reset() override;
    void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                 bool& ioSilence) override;

    SpectralFrame& Frame() { return frame_; }
    UInt32 FFTSize() const { return frame_.FFTSize(); }

protected:
    // Start of every call, after the frame is ready: read the plug-in's parameters.
    virtual void ReadParameters() {}
    // After every re-allocation (first call, FFT-size change, after Reset): size the
    // plug-in's own per-bin state and clear it. Called for every size at
    // PrepareForRendering first (where it may allocate), then on the render thread, where
    // it must reuse what it has (std::vector::assign within the capacity does). Return
    // false when memory ran out: the call is then silent and the next call tries again.
    virtual bool OnReallocate() { return true; }
    virtual void OnReset() {}
    // The frame found inf or NaN in its output and cleared its own signal memory; clear
    // any spectral memory of the plug-in (held spectra, delay rings) likewise.
    virtual void OnNonFiniteRecovery() {}
    // Once per hop: A (K bins) in, the spectrum to resynthesise out (A, B or the plug-in's own).
    virtual const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) = 0;

private:
    SpectralFrame frame_;
    AudioUnitParameterID fftSizeParameter_, gainParameter_;
    UInt32 fixedFFTSize_;
    bool prepared_ = false;
    uint64_t recoveries_ = 0;
};

}  // namespace phasevocoder
