#pragma once
// rtconv::MultiRTConv: N inputs, one common set of M impulse responses, N x M
// outputs; output o = i * M + f carries input i convolved with response f.
// One RTConv per input; every setter is forwarded to all of them, so they
// stay identical. No thread safety of its own (see MultiRTConvThreadSafe).
// N x M must not exceed 64 (the output view holds 64 channel pointers).
#include "rtconv/VornRTConv.h"

#include <memory>
#include <vector>

namespace rtconv {

class MultiRTConv : public tarnodsp::SignalProcessing {
public:
    static constexpr unsigned MaxChannels = tarnodsp::AudioBuffer::MaxChannels;

    // Throws TarnoDspException when numInputs x numFir is 0 or above 64.
    MultiRTConv(unsigned numInputs, unsigned numFir, unsigned irBlockSize);
    ~MultiRTConv() override;

    // Audio thread. An inactive input's convolver does not run and its M
    // outputs are not written.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    // Forwarders (each convolver rebuilds: allocates, may throw).
    void SetFIR(const float* samples, unsigned numSamples, unsigned f);
    void SetFIR(const tarnodsp::AudioBuffer& buffer, unsigned f);
    void DeleteFir(unsigned f);
    void SetFirLocalRoundMode(unsigned f, const char* name);
    void SetFirLocalRoundMode(unsigned f, FirLocalRoundMode mode);
    void SetFirGlobalRoundMode(const char* name);
    void SetFirGlobalRoundMode(FirGlobalRoundMode mode);
    void SetFirLocalNormalizationMode(unsigned f, bool on);
    void SetFirLocalNormalizationMode(unsigned f, const char* name);
    void SetFirLocalNormalizationMode(unsigned f, FirLocalNormalizationMode mode);
    void SetFirGlobalNormalizationMode(const char* name);
    void SetFirGlobalNormalizationMode(FirGlobalNormalizationMode mode);
    void SetIRBlockSize(unsigned blockSize);
    void SetCosts(const _CostsOfProcessingTasks& costs);

    // Answers of the first initialised convolver; 0 / an empty record when none is.
    unsigned GetIrBlockSize() const;
    unsigned GetLatencyInSamples() const;
    float GetLatencyInMilliseconds() const;
    RTConv::_RTConvInfos GetInfos() const;

    // Input i's history ring (see RTConv::AttachHistory); effective at the next rebuild.
    void AttachHistory(unsigned input, float* mirroredRing, unsigned capacity);
    // Audio thread: where each input's next vector goes in its history ring.
    void AlignHistory(const unsigned* ringWritePositions);
    unsigned GetWarmUpVectors() const;
    // Spectra of convolver 0, the ones every convolver shares.
    const std::vector<FirSpectraPtr>& GetSpectra() const { return convolvers[0]->GetSpectra(); }
    void OfferSpectra(const std::vector<FirSpectraPtr>& spectra);
    void SetDeferRebuild(bool defer);

    unsigned GetNumFir() const { return numFir; }
    unsigned GetVectorSize() const { return convolvers.empty() ? 0 : convolvers[0]->GetVectorSize(); }
    float GetInputLimit() const { return convolvers.empty() ? 1e30f : convolvers[0]->GetInputLimit(); }

private:
    const RTConv* firstInitialized() const;
    // Convolver 0 rebuilds first; the others take its spectra for the
    // responses they share instead of transforming them again.
    template <typename Fn>
    void forEach(Fn fn)
    {
        fn(*convolvers[0]);
        for (size_t i = 1; i < convolvers.size(); ++i) {
            convolvers[i]->OfferSpectra(convolvers[0]->GetSpectra());
            fn(*convolvers[i]);
        }
    }

    std::vector<std::unique_ptr<RTConv>> convolvers;
    unsigned numFir;
};

}  // namespace rtconv
