#pragma once
// Recursive crosstalk cancellers: each loudspeaker feed has a filtered copy of
// the other feed subtracted, so the inverse of the loudspeaker-to-ear matrix
// comes from a feedback loop.
//   symmetric (type 4 sets, f0 ITF, f1 determinant):
//       out0 = det(L) - ITF(out1 of the previous block), likewise out1;
//   asymmetric (type 5 sets, f0 left inverse ipsilateral, f1 left ITF,
//       f2 right inverse ipsilateral, f3 right ITF):
//       bL = L - ITF_R(bR of the previous block), out0 = invIpsiL(bL), likewise bR;
//   biquad (a binaural HRTF set of biquad cells): per sample, in the sum and
//       difference domain, (L + R) / (Hi + Hc z^-k) and (L - R) / (Hi - Hc z^-k),
//       k half the interaural delay difference of the two nearest points.
// The block-recursive variants carry one block of delay in the loop besides the
// ITF filter: a set made for them includes it. They read all inputs before
// writing outputs (in place is safe).
#include "decoders/VornTransauralDecoder.h"
#include "TarnoDspRamp.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornDelay.h"
#include "filters/VornTapOut.h"

#include <memory>

namespace Vorn {

class TransauralDecoderRecursiveSymmetric : public TransauralDecoder {
public:
    enum FilterIndex { LeftITF = 0, RightITF = 1, LeftDeterminant = 2, RightDeterminant = 3 };

    TransauralDecoderRecursiveSymmetric(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderRecursiveSymmetric() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 2; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralRecursiveSymmetric; }
    void updateFiltersCoefficients() override;
    void resize(unsigned int n) override;
    // Filter states and both feedback memories.
    void Clear() override;

    void GetITFCoefficients(std::vector<float>& v) const { getCoefficients(LeftITF, v); }
    void GetDeterminantCoefficients(std::vector<float>& v) const { getCoefficients(LeftDeterminant, v); }

protected:
    std::string networkProblem(HrtfData* symmetric, TransauralData* asymmetric) const override;
    void processBlock(float** outputs, float** inputs, unsigned long n) override;

    std::vector<float> filteredRight;
    std::vector<float> filteredLeft;
    std::vector<float> leftMemory;
    std::vector<float> rightMemory;
    unsigned long memoryLength;  // samples of the previous block held in the memories
};

class TransauralDecoderRecursiveAsymmetric : public TransauralDecoder {
public:
    enum FilterIndex { RightITF = 0, LeftITF = 1, LeftInverseIpsi = 2, RightInverseIpsi = 3 };

    TransauralDecoderRecursiveAsymmetric(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderRecursiveAsymmetric() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 4; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralRecursiveAsymmetric; }
    void updateFiltersCoefficients() override;
    void resize(unsigned int n) override;
    void Clear() override;

    void GetITFLeftCoefficients(std::vector<float>& v) const { getCoefficients(LeftITF, v); }
    void GetITFRightCoefficients(std::vector<float>& v) const { getCoefficients(RightITF, v); }
    void GetinverseIpsiLeftFilterCoefficients(std::vector<float>& v) const { getCoefficients(LeftInverseIpsi, v); }
    void GetinverseIpsiRightFilterCoefficients(std::vector<float>& v) const { getCoefficients(RightInverseIpsi, v); }

protected:
    std::string networkProblem(HrtfData* symmetric, TransauralData* asymmetric) const override;
    void processBlock(float** outputs, float** inputs, unsigned long n) override;

    std::vector<float> rightBranch;
    std::vector<float> leftBranch;
    std::vector<float> leftMemory;
    std::vector<float> rightMemory;
    unsigned long memoryLength;
};

class TransauralDecoderRecursiveSymmetricBiquads : public TransauralDecoder {
public:
    TransauralDecoderRecursiveSymmetricBiquads(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderRecursiveSymmetricBiquads() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 2; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return Binaural; }
    bool CanProcessThisTypeOfFilter(HrtfFilterType type) const override { return type == BiquadCells; }
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation) override {}
    void SetFIRFiltersImplementationMethod(char const*) override {}
    void updateFiltersCoefficients() override;
    void resize(unsigned int n) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    // Filters, delay lines, taps and scratch; the feedback gain is kept.
    void Clear() override;

    float GetFeedbackGain() const { return feedbackGain.currentValue; }
    float GetTapDelay() const { return sumTap->GetDelay(); }

protected:
    void processBlock(float** outputs, float** inputs, unsigned long n) override;
    void prepareFilters(HrtfHeaderInfos const& header) override;
    void releaseSettledLoop(float loudest, unsigned long n);

    FadedBiquadCascade sumInverse;
    Delay sumDelay;
    FadedBiquadCascade sumFeedbackInverse;
    FadedBiquadCascade sumFeedbackCrosstalk;
    std::unique_ptr<TapOut> sumTap;
    FadedBiquadCascade differenceInverse;
    Delay differenceDelay;
    FadedBiquadCascade differenceFeedbackInverse;
    FadedBiquadCascade differenceFeedbackCrosstalk;
    std::unique_ptr<TapOut> differenceTap;
    tarnodsp::Ramp feedbackGain;
    std::vector<float> differenceBuffer;
    std::vector<float> sumBuffer;
    std::vector<float> sumFeedback;
    std::vector<float> differenceFeedback;
    std::vector<float> inverted;
    // Samples for which inputs and loop have stayed below the settled level,
    // and whether the loop was let go since it last carried anything.
    unsigned long quietSamples = 0;
    bool letGo = false;
};

}  // namespace Vorn
