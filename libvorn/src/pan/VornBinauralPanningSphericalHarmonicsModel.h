#pragma once
// Spherical-harmonics binaural panner ("binaural" / "sphericalharmonics"):
// rebuilds each source's ear impulse responses for its exact direction from a
// spherical-harmonic HRTF set (basis of the direction times a per-ear matrix,
// then an inverse FFT) and applies them with cross-faded FIR filters.
//
// Sets come from ".shb" files (hrtf/VornSphericalHarmonicData.h); until one is
// accepted the panner renders silence. Loading allocates (message thread);
// position updates and Process allocate nothing.
#include "TarnoDspAudioBuffer.h"
#include "filters/VornFIRFilter.h"
#include "geometry/VornSphericalHarmonics.h"
#include "hrtf/VornSphericalHarmonicData.h"
#include "math/TarnoDspFFT.h"
#include "pan/VornBinauralPanning.h"

#include <complex>
#include <memory>
#include <vector>

namespace Vorn {

class BinauralPanningSphericalHarmonics : public BinauralPanning {
public:
    static constexpr float DefaultCrossFadeTime = 5.0f;  // ms

    struct Voice {
        Voice() : left(1), right(1) {}
        FadedFIRTimeDomainFilter left;
        FadedFIRTimeDomainFilter right;
    };

    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningSphericalHarmonics(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningSphericalHarmonics() override;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    void SetNumInputs(unsigned int n) override;
    void SetInterpolationTime(float) override {}
    // False for sets that are not binaural spherical-harmonic sets of two
    // channels and more than one bin (every name without ".shb"); an unnormalised
    // set or a file that cannot be read throws tarnodsp::TarnoDspException. A
    // refused or failed load keeps the current set. Not for the audio thread.
    bool LoadFromFile(char const* name) override;
    // LoadFromFile's taking of a set already read: on success candidate holds
    // the set it replaces (to be freed by the caller), else the refused one.
    // Sources cross-fade from the responses playing.
    bool LoadSet(std::unique_ptr<SphericalHarmonicData>& candidate);
    void SetFilterCrossFadeTime(float ms) override;
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation) override { forceUpdate(false); }
    using BinauralPanning::SetFIRFiltersImplementationMethod;
    void SetListenerHeadRadius(float radius) override { headRadius = radius; }
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const override { return nullptr; }

    SphericalHarmonicBasisXmlInfo const* GetSphericalHarmonicInfo() const;
    void updateFiltersCoefficients() { forceUpdate(false); }

protected:
    void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                   bool immediate) override;

private:
    std::unique_ptr<SphericalHarmonicData> data;
    std::unique_ptr<tarnodsp::FFT<float>> fft;
    unsigned int numBins;
    unsigned int firOrder;
    SphericalHarmonicBasis* leftBasis;
    SphericalHarmonicBasis* rightBasis;
    unsigned int maxOrder;
    std::vector<bool> hasResponse;
    SphericalHarmonicsNormalization normalization;
    std::vector<Voice> voices;
    tarnodsp::AudioBuffer mixingBuffer;
    std::vector<float> scratch;
    // Position-update work space, sized when a set is accepted.
    std::vector<std::complex<float>> harmonics;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> response;
    // Inputs advanced to the current piece of a block longer than the mixing buffer.
    std::vector<float*> inputPieces;
};

}  // namespace Vorn
