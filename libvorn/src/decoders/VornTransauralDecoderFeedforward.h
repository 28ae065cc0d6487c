#pragma once
// Feed-forward crosstalk cancellers: the inverse of the 2 x 2 loudspeaker-to-ear
// matrix [HLL HRL; HLR HRR] applied directly,
//   left = Det (HRR(L) - HRL(R)),  right = Det (HLL(R) - HLR(L)),
// Det being the set's determinant filter (1 / (HLL HRR - HLR HRL)). First letter
// of a path: the loudspeaker; second: the ear.
//   symmetric (type 6, three filters): Det = f0, HLL = f1 and HLR = f2 of the
//       point nearest the left loudspeaker, HRR = f1 and HRL = f2 of the point
//       nearest the right one;
//   asymmetric (type 7, five filters): Det f0, HLL f1, HRL f2, HLR f3, HRR f4.
// Scratch is sized in SetMaxBlockSize only; Process allocates nothing and reads
// all inputs before writing an output (in place is safe).
#include "decoders/VornTransauralDecoder.h"

namespace Vorn {

class TransauralDecoderFeedforward : public TransauralDecoder {
public:
    enum FilterIndex { HRR = 0, HRL = 1, HLR = 2, HLL = 3, LeftDeterminant = 4, RightDeterminant = 5 };

    ~TransauralDecoderFeedforward() override = default;

    void resize(unsigned int n) override;
    // Filter states only.
    void Clear() override { TransauralDecoder::Clear(); }

    void GetHLLCoefficients(std::vector<float>& v) const { getCoefficients(HLL, v); }
    void GetHLRCoefficients(std::vector<float>& v) const { getCoefficients(HLR, v); }
    void GetHRLCoefficients(std::vector<float>& v) const { getCoefficients(HRL, v); }
    void GetHRRCoefficients(std::vector<float>& v) const { getCoefficients(HRR, v); }
    void GetDeterminantCoefficients(std::vector<float>& v) const { getCoefficients(LeftDeterminant, v); }

protected:
    TransauralDecoderFeedforward(unsigned int numInputs, unsigned int numOutputs, SetKind kind);
    void processBlock(float** outputs, float** inputs, unsigned long n) override;
    bool isReady() const override { return ready; }

    std::vector<float> hrrBuffer;
    std::vector<float> hlrBuffer;
    std::vector<float> hllBuffer;
    std::vector<float> hrlBuffer;
    bool ready;
};

class TransauralDecoderFeedforwardSymmetric : public TransauralDecoderFeedforward {
public:
    TransauralDecoderFeedforwardSymmetric(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderFeedforwardSymmetric() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 3; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralFeedForwardSymmetric; }
    void updateFiltersCoefficients() override;
};

class TransauralDecoderFeedforwardAsymmetric : public TransauralDecoderFeedforward {
public:
    TransauralDecoderFeedforwardAsymmetric(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderFeedforwardAsymmetric() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 5; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralFeedForwardAsymmetric; }
    void updateFiltersCoefficients() override;
};

}  // namespace Vorn
