/*
 * Cancels crosstalk with four independent filters, one from each input to each loudspeaker, and
 * adds the two paths that meet at a loudspeaker. The coefficients come from the single measured
 * point nearest to the pair of loudspeakers and are used without further computation. Audio passes
 * as soon as a set is held, since the base's readiness test applies here.
 */
#include "decoders/VornTransauralDecoderLeastSquares.h"

#include "accelerate/VectorOps.h"
#include "decoders/VornNullDecoder.h"

namespace Vorn {

TransauralDecoderLeastSquares::TransauralDecoderLeastSquares(unsigned int nIn, unsigned int nOut)
    : TransauralDecoder(4, SetKind::Asymmetric, 0.1f)
{
    initDecoder(nIn, nOut);
    resize(buffersize);
}

Decoder* TransauralDecoderLeastSquares::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderLeastSquares(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderLeastSquares::resize(unsigned int n)
{
    // One sample is the minimum, because pieces of one sample are still processed when the block
    // size is 0.
    for (auto* v : {&rightPath, &leftPath, &rightPathToRight, &leftPathToRight})
        v->assign(n > 0 ? n : 1, 0.0f);
}

void TransauralDecoderLeastSquares::updateFiltersCoefficients()
{
    if (!asymmetricSet)
        return;
    TransauralPoint const& point = asymmetricSet->GetNearestTransauralPoint(leftSpeaker, rightSpeaker);
    unsigned int const length = asymmetricSet->GetNumCoefficients();
    pointCoefficients = point.coefficients;
    // FilterIndex follows the channel order of the set, so channel k goes to filter k. Filter
    // states are not cleared here, so the signal history carries over into the new coefficients.
    setFilter(*filters[Ll], pointCoefficients, 0, length);
    setFilter(*filters[Lr], pointCoefficients, 1, length);
    setFilter(*filters[Rl], pointCoefficients, 2, length);
    setFilter(*filters[Rr], pointCoefficients, 3, length);
    reportedLeft = point.leftSpeakerPosition;
    reportedRight = point.rightSpeakerPosition;
}

void TransauralDecoderLeastSquares::processBlock(float** outputs, float** inputs, unsigned long n)
{
    // All four paths are filtered before either output is written, so the
    // host may hand the same buffers for inputs and outputs.
    filters[Ll]->Process(leftPath.data(), inputs[0], n);
    filters[Rl]->Process(rightPath.data(), inputs[1], n);
    filters[Lr]->Process(leftPathToRight.data(), inputs[0], n);
    filters[Rr]->Process(rightPathToRight.data(), inputs[1], n);
    vDSP_vadd(leftPath.data(), 1, rightPath.data(), 1, outputs[0], 1, n);
    vDSP_vadd(leftPathToRight.data(), 1, rightPathToRight.data(), 1, outputs[1], 1, n);
}

}  // namespace Vorn
