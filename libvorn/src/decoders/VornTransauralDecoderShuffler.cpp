/*
 * Cancels loudspeaker crosstalk on a binaural pair by filtering its sum and difference and mixing
 * the results back into two feeds; the asymmetric variant adds a last filter on both feeds.
 * updateFiltersCoefficients looks up the point nearest to the speaker positions and loads its
 * responses, and processBlock runs whatever was loaded last. The scratch vectors hold the
 * intermediate signals, so a block must not be longer than the size last given to resize.
 */
#include "decoders/VornTransauralDecoderShuffler.h"

#include "TarnoDspVectorUtils.h"
#include "accelerate/VectorOps.h"
#include "decoders/VornNullDecoder.h"

#include <algorithm>

namespace Vorn {

namespace {
float const sqrt2 = 1.41421354f;
}

TransauralDecoderShufflerSymmetric::TransauralDecoderShufflerSymmetric(unsigned int nIn, unsigned int nOut)
    : TransauralDecoder(2, SetKind::Symmetric, 0.05f)
{
    initDecoder(nIn, nOut);
    resize(buffersize);
    LoadFromFile("");
}

// Counts other than two in and two out get a NullDecoder. The decoder made here comes from new and
// belongs to the caller.
Decoder* TransauralDecoderShufflerSymmetric::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderShufflerSymmetric(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderShufflerSymmetric::resize(unsigned int n)
{
    // One sample is kept even for n = 0, so data() still points at real storage.
    sum.assign(n > 0 ? n : 1, 0.0f);
    difference.assign(n > 0 ? n : 1, 0.0f);
}

void TransauralDecoderShufflerSymmetric::updateFiltersCoefficients()
{
    // Without a set the filters keep the coefficients they have.
    if (!symmetricSet)
        return;
    HrtfPoint const& point = symmetricSet->GetNearestHrtfPoint(leftSpeaker);
    unsigned int const length = symmetricSet->GetNumCoefficients();
    pointCoefficients = point.coefficients;
    setFilter(*filters[0], pointCoefficients, 0, length);
    setFilter(*filters[1], pointCoefficients, 1, length);
    reportedLeft = point.position;
    // The lookup used the left speaker alone and the point gives one position, so the right one is
    // reset to a default vector.
    reportedRight = CartesianVector();
}

void TransauralDecoderShufflerSymmetric::processBlock(float** outputs, float** inputs, unsigned long n)
{
    // Sum and difference go to scratch first: the inputs are read completely
    // before any output is written, so in-place use is safe.
    unsigned int const count = static_cast<unsigned int>(n);
    tarnodsp::SumDiff(sum.data(), difference.data(), inputs[0], inputs[1], count);
    filters[0]->Process(sum.data(), sum.data(), n);
    filters[1]->Process(difference.data(), difference.data(), n);
    // With filters that pass the signal unchanged, L = 1 and R = 0 give sum = difference = 1,
    // hence outputs of 2.83 and 0. Equal filters keep the channels apart; the cancelling signal
    // comes from the difference between the two filters.
    tarnodsp::SumDiffMul(outputs[0], outputs[1], sum.data(), difference.data(), sqrt2, count);
}

// ---------------------------------------------------------------------------

TransauralDecoderShufflerAsymmetric::TransauralDecoderShufflerAsymmetric(unsigned int nIn, unsigned int nOut)
    : TransauralDecoder(6, SetKind::Asymmetric, 0.1f)
{
    initDecoder(nIn, nOut);
    resize(buffersize);
}

Decoder* TransauralDecoderShufflerAsymmetric::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderShufflerAsymmetric(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderShufflerAsymmetric::resize(unsigned int n)
{
    // Clear walks the same list, so a new scratch vector belongs in both.
    for (auto* v : {&difference, &sum, &leftMix, &rightMix, &outA, &outB, &outC, &outD})
        v->assign(n > 0 ? n : 1, 0.0f);
}

void TransauralDecoderShufflerAsymmetric::Clear()
{
    TransauralDecoder::Clear();
    for (auto* v : {&difference, &sum, &leftMix, &rightMix, &outA, &outB, &outC, &outD})
        std::fill(v->begin(), v->end(), 0.0f);
}

void TransauralDecoderShufflerAsymmetric::updateFiltersCoefficients()
{
    if (!asymmetricSet)
        return;
    TransauralPoint const& point = asymmetricSet->GetNearestTransauralPoint(leftSpeaker, rightSpeaker);
    unsigned int const length = asymmetricSet->GetNumCoefficients();
    pointCoefficients = point.coefficients;
    // The order in the set is not that of FilterIndex: response 0 is the common output filter,
    // responses 1 to 4 go to A to D. PL and PR get the same response but stay separate objects,
    // because each filter carries the history of its own channel.
    setFilter(*filters[PL], pointCoefficients, 0, length);
    setFilter(*filters[PR], pointCoefficients, 0, length);
    setFilter(*filters[A], pointCoefficients, 1, length);
    setFilter(*filters[B], pointCoefficients, 2, length);
    setFilter(*filters[C], pointCoefficients, 3, length);
    setFilter(*filters[D], pointCoefficients, 4, length);
    reportedLeft = point.leftSpeakerPosition;
    reportedRight = point.rightSpeakerPosition;
}

void TransauralDecoderShufflerAsymmetric::processBlock(float** outputs, float** inputs, unsigned long n)
{
    unsigned int const count = static_cast<unsigned int>(n);
    tarnodsp::SumDiff(sum.data(), difference.data(), inputs[0], inputs[1], count);
    // A and B both read the difference, C and D both read the sum. Filtering in place, as the
    // symmetric class does, would overwrite the input of the second filter of a pair.
    filters[A]->Process(outA.data(), difference.data(), n);
    filters[B]->Process(outB.data(), difference.data(), n);
    filters[C]->Process(outC.data(), sum.data(), n);
    filters[D]->Process(outD.data(), sum.data(), n);
    vDSP_vadd(outA.data(), 1, outC.data(), 1, leftMix.data(), 1, n);
    // vDSP_vsub subtracts its first operand from its second: outB = 0.2 and outD = 0.5 give 0.3.
    // Swapping them would invert the right feed.
    vDSP_vsub(outB.data(), 1, outD.data(), 1, rightMix.data(), 1, n);  // d - b
    filters[PL]->Process(outputs[0], leftMix.data(), n);
    filters[PR]->Process(outputs[1], rightMix.data(), n);
}

}  // namespace Vorn
