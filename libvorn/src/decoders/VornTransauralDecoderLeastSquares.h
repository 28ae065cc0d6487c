#pragma once
// Least-squares crosstalk canceller: a full 2 x 2 matrix of filters taken as
// they are from a type-8 set (f0 Ll, f1 Lr, f2 Rl, f3 Rr; capital letter the
// input, small letter the loudspeaker):
//   left = Ll(L) + Rl(R),  right = Lr(L) + Rr(R).
// Works through four scratch buffers, so outputs may alias inputs.
#include "decoders/VornTransauralDecoder.h"

namespace Vorn {

class TransauralDecoderLeastSquares : public TransauralDecoder {
public:
    enum FilterIndex { Ll = 0, Lr = 1, Rl = 2, Rr = 3 };

    TransauralDecoderLeastSquares(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderLeastSquares() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 4; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralLeastSquares; }
    void updateFiltersCoefficients() override;
    void resize(unsigned int n) override;

    void GetLlCoefficients(std::vector<float>& v) const { getCoefficients(Ll, v); }
    void GetLrCoefficients(std::vector<float>& v) const { getCoefficients(Lr, v); }
    void GetRlCoefficients(std::vector<float>& v) const { getCoefficients(Rl, v); }
    void GetRrCoefficients(std::vector<float>& v) const { getCoefficients(Rr, v); }

protected:
    void processBlock(float** outputs, float** inputs, unsigned long n) override;

    std::vector<float> rightPath;
    std::vector<float> leftPath;
    std::vector<float> rightPathToRight;
    std::vector<float> leftPathToRight;
};

}  // namespace Vorn
