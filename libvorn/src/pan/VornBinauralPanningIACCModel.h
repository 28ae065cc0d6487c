#pragma once
// Diffuse-field binaural panner ("binaural" / "diffuse"): turns a pair of
// diffuse signals (late reverberation channels) into two ear signals with the
// interaural coherence of a diffuse field, by shaping their sum and their
// difference with fixed fourth-order filters derived from KEMAR diffuse-field
// data. Source positions play no part; only inputs 0 and 1 are read.
#include "filters/VornBiquadCascade.h"
#include "pan/VornBinauralPanning.h"

#include <vector>

namespace Vorn {

class BinauralPanningIACC : public BinauralPanning {
public:
    // Two-stage cascades (gain, then b1 b2 a1 a2 per stage), zero padded to 16.
    static float const ISCC_4_4_KEMAR_diffuse_44[16];
    static float const IDCC_4_4_KEMAR_diffuse_44[16];

    // Two outputs and at least two inputs give the model; otherwise a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningIACC(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningIACC() override = default;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Reads inputs 0 and 1 whatever the flags, scaled by sqrt(numInputs / 2).
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Cross-fades to the same tables again at the new rate.
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    // Filters the inputs of count panners together, panner j's two first
    // channels from inputs[j], each sample scaled by scales[j] first (as the
    // caller will have scaled them when it pans): the filters of several
    // panners side by side. The next ProcessAdding of each panner on that
    // same input array and length then only adds: together the same result
    // to the bit as scaling the inputs and ProcessAdding alone. Real-time safe.
    // filtered, when given, holds two buffers of n frames per panner
    // (filtered[2 j], filtered[2 j + 1]) that keep panner j's filtered sum
    // and difference until then, instead of the panner's own.
    static void PrepareTogether(BinauralPanningIACC* const* panners, float** const* inputs, float const* scales,
                                unsigned int count, unsigned long n, float* const* filtered = nullptr);
    // Whether PrepareTogether left the filtered sum and difference of these
    // inputs for the next ProcessAdding of n frames, which then reads the
    // inputs no more.
    bool IsPreparedFor(float* const* inputs, unsigned long n) const
    {
        return preparedInputs != nullptr && preparedInputs == inputs && preparedFrames == n;
    }
    // The prepared sum and difference (IsPreparedFor), which the next
    // ProcessAdding adds as left += s + d, right += s - d; DropPrepared()
    // then stands for it, for a caller that adds them itself.
    float const* PreparedSum() const { return preparedSum; }
    float const* PreparedDifference() const { return preparedDifference; }
    void DropPrepared() { preparedInputs = nullptr; }

    void SetNumInputs(unsigned int) override {}
    void SetInterpolationTime(float) override {}
    bool LoadFromFile(char const*) override { return false; }
    void SetFilterCrossFadeTime(float ms) override;
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation) override {}
    using BinauralPanning::SetFIRFiltersImplementationMethod;
    void SetListenerHeadRadius(float radius) override { headRadius = radius; }
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const override { return nullptr; }

protected:
    void setSourceRelativePosition(unsigned int, CartesianVector const&, bool) override {}

private:
    void loadTables();
    void render(float** outputs, unsigned long n, bool adding);
    // outputs[0] += sum + difference, outputs[1] += sum - difference.
    static void add(float** outputs, float const* sum, float const* difference, unsigned long n);

    std::vector<float> sumScratch;
    FadedBiquadCascade sumFilter;
    std::vector<float> differenceScratch;
    FadedBiquadCascade differenceFilter;
    // The inputs whose filtered sum and difference PrepareTogether left.
    float** preparedInputs = nullptr;
    unsigned long preparedFrames = 0;
    float* preparedSum = nullptr;
    float* preparedDifference = nullptr;
};

}  // namespace Vorn
