/*
 * Cancels crosstalk without feedback, by filtering both ear signals over four paths, subtracting
 * them crosswise and running each difference through a determinant filter. A load or a move of the
 * loudspeakers picks the measured data, deals its channels out to the six filters and clears their
 * states. The first such update also sets the flag that lets audio through. The two variants
 * differ only in how they choose points and in the channel order they read.
 */
#include "decoders/VornTransauralDecoderFeedforward.h"

#include "accelerate/VectorOps.h"
#include "decoders/VornNullDecoder.h"

namespace Vorn {

TransauralDecoderFeedforward::TransauralDecoderFeedforward(unsigned int nIn, unsigned int nOut, SetKind kind)
    : TransauralDecoder(6, kind, 0.1f), ready(false)
{
    initDecoder(nIn, nOut);
    resize(buffersize);
}

void TransauralDecoderFeedforward::resize(unsigned int n)
{
    // At least one sample is kept, to match pieceSize, which still hands out pieces of one sample
    // when the block size is 0.
    for (auto* v : {&hrrBuffer, &hlrBuffer, &hllBuffer, &hrlBuffer})
        v->assign(n > 0 ? n : 1, 0.0f);
}

void TransauralDecoderFeedforward::processBlock(float** outputs, float** inputs, unsigned long n)
{
    filters[HRR]->Process(hrrBuffer.data(), inputs[0], n);
    filters[HLR]->Process(hlrBuffer.data(), inputs[0], n);
    filters[HRL]->Process(hrlBuffer.data(), inputs[1], n);
    filters[HLL]->Process(hllBuffer.data(), inputs[1], n);
    // vDSP_vsub takes the subtrahend first: 0.2 in hrlBuffer and 0.5 in hrrBuffer give 0.3.
    vDSP_vsub(hrlBuffer.data(), 1, hrrBuffer.data(), 1, outputs[0], 1, n);  // HRR(L) - HRL(R)
    vDSP_vsub(hlrBuffer.data(), 1, hllBuffer.data(), 1, outputs[1], 1, n);  // HLL(R) - HLR(L)
    // Both determinant filters hold the same coefficients, but each side needs its own filter
    // because each carries its own signal history.
    filters[LeftDeterminant]->Process(outputs[0], outputs[0], n);
    filters[RightDeterminant]->Process(outputs[1], outputs[1], n);
}

TransauralDecoderFeedforwardSymmetric::TransauralDecoderFeedforwardSymmetric(unsigned int nIn, unsigned int nOut)
    : TransauralDecoderFeedforward(nIn, nOut, SetKind::Symmetric)
{
}

Decoder* TransauralDecoderFeedforwardSymmetric::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderFeedforwardSymmetric(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderFeedforwardSymmetric::updateFiltersCoefficients()
{
    if (!symmetricSet)
        return;
    HrtfPoint const& pL = symmetricSet->GetNearestHrtfPoint(leftSpeaker);
    HrtfPoint const& pR = symmetricSet->GetNearestHrtfPoint(rightSpeaker);
    unsigned int const length = symmetricSet->GetNumCoefficients();
    std::vector<float> const right = pR.coefficients;
    pointCoefficients = pL.coefficients;
    // The determinant comes from the left point alone and serves both sides; the right point
    // supplies only its channels 1 and 2.
    setFilter(*filters[LeftDeterminant], pointCoefficients, 0, length);
    setFilter(*filters[RightDeterminant], pointCoefficients, 0, length);
    setFilter(*filters[HLL], pointCoefficients, 1, length);
    setFilter(*filters[HLR], pointCoefficients, 2, length);
    setFilter(*filters[HRR], right, 1, length);
    setFilter(*filters[HRL], right, 2, length);
    reportedLeft = pL.position;
    reportedRight = pR.position;
    // Without this, history built up under the old coefficients would ring on through the new
    // ones.
    Clear();
    ready = true;
}

TransauralDecoderFeedforwardAsymmetric::TransauralDecoderFeedforwardAsymmetric(unsigned int nIn, unsigned int nOut)
    : TransauralDecoderFeedforward(nIn, nOut, SetKind::Asymmetric)
{
}

Decoder* TransauralDecoderFeedforwardAsymmetric::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderFeedforwardAsymmetric(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderFeedforwardAsymmetric::updateFiltersCoefficients()
{
    if (!asymmetricSet)
        return;
    TransauralPoint const& point = asymmetricSet->GetNearestTransauralPoint(leftSpeaker, rightSpeaker);
    unsigned int const length = asymmetricSet->GetNumCoefficients();
    pointCoefficients = point.coefficients;
    setFilter(*filters[LeftDeterminant], pointCoefficients, 0, length);
    setFilter(*filters[RightDeterminant], pointCoefficients, 0, length);
    // The channel order here differs from the numbering in FilterIndex, so the pairs must be
    // matched by name and not by position.
    setFilter(*filters[HLL], pointCoefficients, 1, length);
    setFilter(*filters[HRL], pointCoefficients, 2, length);
    setFilter(*filters[HLR], pointCoefficients, 3, length);
    setFilter(*filters[HRR], pointCoefficients, 4, length);
    reportedLeft = point.leftSpeakerPosition;
    reportedRight = point.rightSpeakerPosition;
    Clear();
    ready = true;
}

}  // namespace Vorn
