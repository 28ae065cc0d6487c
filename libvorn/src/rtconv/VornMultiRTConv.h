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

    unsigned GetNumFir() const { return numFir; }
    unsigned GetVectorSize() const { return convolvers.empty() ? 0 : convolvers[0]->GetVectorSize(); }

private:
    const RTConv* firstInitialized() const;
    template <typename Fn>
    void forEach(Fn fn)
    {
        for (auto& c : convolvers) fn(*c);
    }

    std::vector<std::unique_ptr<RTConv>> convolvers;
    unsigned numFir;
};

}  // namespace rtconv
