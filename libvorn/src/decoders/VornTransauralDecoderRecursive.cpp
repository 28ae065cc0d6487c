/*
 * Cancels crosstalk recursively, by subtracting from each side a filtered and delayed copy of what
 * the other side has already produced. Two variants keep the previous block as feedback, which
 * makes the loop delay one block long. The third works sample by sample on the sum and the
 * difference of the inputs, with delay lines set from the measured points. As feedback can grow,
 * the block-based variants test every point of a set before it is taken over, and the third zeroes
 * oversized values and lets a settled loop go.
 */
#include "decoders/VornTransauralDecoderRecursive.h"

#include "accelerate/VectorOps.h"
#include "decoders/VornNullDecoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

namespace Vorn {

namespace {
// A block longer than the one before finds no feedback beyond what that block
// left in the memory: the rest is silence, never stale samples.
void extendMemory(std::vector<float>& memory, unsigned long held, unsigned long n)
{
    // With 256 samples held and a piece of 512, samples 256 to 511 are zeroed. The caller keeps n
    // within the size of memory.
    if (n > held)
        std::fill(memory.begin() + static_cast<long>(held), memory.begin() + static_cast<long>(n), 0.0f);
}

// |H(e^jw)| of one channel's filter: FIR taps, or a gain and cells of
// (1 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
double magnitudeAt(HrtfFilterType type, float const* c, unsigned length, double w)
{
    // z holds e^-jw, which is the delay z^-1 of the formula, so higher powers of it stand for
    // longer delays.
    std::complex<double> const z(std::cos(w), -std::sin(w));
    if (type != BiquadCells) {
        std::complex<double> h = 0.0;
        // Horner's scheme from the last tap down: three taps give c0 + z (c1 + z c2). The test
        // before the decrement ends the unsigned count at 0 without wrapping round.
        for (unsigned i = length; i-- > 0;)
            h = h * z + static_cast<double>(c[i]);
        return std::abs(h);
    }
    std::complex<double> const z2 = z * z;
    double m = std::fabs(static_cast<double>(c[0]));
    // Only whole cells count: length 25 gives k = 0 to 5, as 4 * 5 + 4 = 24 is still below 25.
    // Each cell stores b1, b2, a1, a2 in that order.
    for (unsigned k = 0; 4 * k + 4 < length; ++k) {
        float const* cell = c + 1 + 4 * k;
        m *= std::abs(1.0 + static_cast<double>(cell[0]) * z + static_cast<double>(cell[1]) * z2) /
             std::abs(1.0 + static_cast<double>(cell[2]) * z + static_cast<double>(cell[3]) * z2);
    }
    return m;
}

// The crosstalk loop runs through both interaural filters and a block's delay.
// Where their product's gain is above 1 the recursion grows without end (the
// block turns the loop's phase round many times across any band), up to
// infinities on the outputs, so such a point is refused. Gain 1 itself is
// kept: an impulse then circulates without growing. The largest product on a
// grid of 1,024 frequencies up to half the rate.
std::string loopProblem(HrtfFilterType type, float const* a, float const* b, unsigned length, unsigned index)
{
    double peak = 0.0;
    // Both ends are included, so zero frequency and half the sample rate are tested too, which
    // makes 1,025 evaluations.
    for (int i = 0; i <= 1024; ++i) {
        double const w = 3.141592653589793 * i / 1024.0;
        peak = std::max(peak, magnitudeAt(type, a, length, w) * magnitudeAt(type, b, length, w));
    }
    // The small margin keeps rounding from refusing a loop whose gain is exactly 1.
    if (!(peak > 1.0 + 1e-6))
        return {};
    char text[160];
    // Points are counted from 1 in the message. A peak of 2 reads as +6.0 dB.
    std::snprintf(text, sizeof text,
                  "point %u: its crosstalk loop has a gain of %+.1f dB, above 0 dB: the recursive decoder would grow "
                  "without end",
                  index + 1, 20.0 * std::log10(peak));
    return text;
}
}  // namespace

TransauralDecoderRecursiveSymmetric::TransauralDecoderRecursiveSymmetric(unsigned int nIn, unsigned int nOut)
    : TransauralDecoder(4, SetKind::Symmetric, 0.05f), memoryLength(0)
{
    initDecoder(nIn, nOut);
    resize(buffersize);
}

Decoder* TransauralDecoderRecursiveSymmetric::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderRecursiveSymmetric(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderRecursiveSymmetric::resize(unsigned int n)
{
    for (auto* v : {&filteredRight, &filteredLeft, &leftMemory, &rightMemory})
        v->assign(n > 0 ? n : 1, 0.0f);
    // The memories have just been zeroed, so no feedback is held; the next piece starts from
    // silence.
    memoryLength = 0;
}

void TransauralDecoderRecursiveSymmetric::Clear()
{
    TransauralDecoder::Clear();
    std::fill(leftMemory.begin(), leftMemory.end(), 0.0f);
    std::fill(rightMemory.begin(), rightMemory.end(), 0.0f);
    memoryLength = 0;
}

void TransauralDecoderRecursiveSymmetric::updateFiltersCoefficients()
{
    if (!symmetricSet)
        return;
    HrtfPoint const& point = symmetricSet->GetNearestHrtfPoint(leftSpeaker);
    unsigned int const length = symmetricSet->GetNumCoefficients();
    pointCoefficients = point.coefficients;
    // Both sides share the interaural filter and the determinant filter of the point nearest the
    // left loudspeaker, so the right loudspeaker's position has no influence here. Each side still
    // has its own filter objects, as their states differ.
    setFilter(*filters[LeftITF], pointCoefficients, 0, length);
    setFilter(*filters[RightITF], pointCoefficients, 0, length);
    setFilter(*filters[LeftDeterminant], pointCoefficients, 1, length);
    setFilter(*filters[RightDeterminant], pointCoefficients, 1, length);
    reportedLeft = point.position;
    reportedRight = point.position;
    // The memories hold output made with the previous coefficients, and feeding it back through
    // the new filters would mix the two.
    Clear();
}

std::string TransauralDecoderRecursiveSymmetric::networkProblem(HrtfData* symmetric, TransauralData*) const
{
    if (!symmetric)
        return {};
    unsigned const length = symmetric->GetNumCoefficients();
    HrtfFilterType const type = symmetric->GetHrtfHeaderInfos().filterType;
    // Every point is tested, not just the nearest one, because a later move of the loudspeakers
    // can select any of them without another check.
    for (unsigned i = 0; i < symmetric->GetNumPoints(); ++i) {
        // Both sides take the point's interaural filter, its first channel.
        std::vector<float> const& c = symmetric->GetHrtfPoint(i).coefficients;
        // setFilter would refuse a point this short, so its values never reach the loop.
        if (c.size() < length)
            continue;
        // The same filter is passed twice, so its gain counts squared: 0.9 gives a loop gain of
        // 0.81 and passes, 1.1 gives 1.21, or +1.7 dB, and is refused.
        std::string problem = loopProblem(type, c.data(), c.data(), length, i);
        if (!problem.empty())
            return problem;
    }
    return {};
}

void TransauralDecoderRecursiveSymmetric::processBlock(float** outputs, float** inputs, unsigned long n)
{
    // This must come before the filters read the memories, since the previous piece may have been
    // shorter than this one.
    extendMemory(leftMemory, memoryLength, n);
    extendMemory(rightMemory, memoryLength, n);
    filters[LeftDeterminant]->Process(filteredLeft.data(), inputs[0], n);
    filters[RightDeterminant]->Process(filteredRight.data(), inputs[1], n);
    // The memories hold the previous piece's outputs and are filtered in place. With plain gains,
    // 1 for the determinants and 0.5 for the interaural filters, a left pulse of 1 gives 1 on the
    // left, then -0.5 on the right one piece later, then 0.25 on the left: each full round
    // multiplies by 0.5 * 0.5.
    filters[LeftITF]->Process(leftMemory.data(), leftMemory.data(), n);
    filters[RightITF]->Process(rightMemory.data(), rightMemory.data(), n);
    vDSP_vsub(rightMemory.data(), 1, filteredLeft.data(), 1, outputs[0], 1, n);  // a - right memory
    vDSP_vsub(leftMemory.data(), 1, filteredRight.data(), 1, outputs[1], 1, n);  // b - left memory
    // The feedback is taken from the finished outputs, after both subtractions, so each side has
    // used only the other's previous piece.
    vDSP_vcopy(outputs[0], 1, leftMemory.data(), 1, n);
    vDSP_vcopy(outputs[1], 1, rightMemory.data(), 1, n);
    memoryLength = n;
}

// ---------------------------------------------------------------------------

TransauralDecoderRecursiveAsymmetric::TransauralDecoderRecursiveAsymmetric(unsigned int nIn, unsigned int nOut)
    : TransauralDecoder(4, SetKind::Asymmetric, 0.1f), memoryLength(0)
{
    initDecoder(nIn, nOut);
    resize(buffersize);
}

Decoder* TransauralDecoderRecursiveAsymmetric::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderRecursiveAsymmetric(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderRecursiveAsymmetric::resize(unsigned int n)
{
    for (auto* v : {&rightBranch, &leftBranch, &leftMemory, &rightMemory})
        v->assign(n > 0 ? n : 1, 0.0f);
    memoryLength = 0;
}

void TransauralDecoderRecursiveAsymmetric::Clear()
{
    TransauralDecoder::Clear();
    std::fill(leftMemory.begin(), leftMemory.end(), 0.0f);
    std::fill(rightMemory.begin(), rightMemory.end(), 0.0f);
    memoryLength = 0;
}

void TransauralDecoderRecursiveAsymmetric::updateFiltersCoefficients()
{
    if (!asymmetricSet)
        return;
    TransauralPoint const& point = asymmetricSet->GetNearestTransauralPoint(leftSpeaker, rightSpeaker);
    unsigned int const length = asymmetricSet->GetNumCoefficients();
    pointCoefficients = point.coefficients;
    // Channels alternate between inverse and interaural filter, left pair first. networkProblem
    // relies on the same layout when it picks channels 1 and 3.
    setFilter(*filters[LeftInverseIpsi], pointCoefficients, 0, length);
    setFilter(*filters[LeftITF], pointCoefficients, 1, length);
    setFilter(*filters[RightInverseIpsi], pointCoefficients, 2, length);
    setFilter(*filters[RightITF], pointCoefficients, 3, length);
    reportedLeft = point.leftSpeakerPosition;
    reportedRight = point.rightSpeakerPosition;
    Clear();
}

std::string TransauralDecoderRecursiveAsymmetric::networkProblem(HrtfData*, TransauralData* asymmetric) const
{
    if (!asymmetric)
        return {};
    unsigned const length = asymmetric->GetNumCoefficients();
    HrtfFilterType const type = asymmetric->GetHrtfHeaderInfos().filterType;
    for (unsigned i = 0; i < asymmetric->GetNumPoints(); ++i) {
        // The two interaural filters are the point's second and fourth channels.
        std::vector<float> const& c = asymmetric->GetTransauralPoint(i).coefficients;
        // All four channels must be present before the fourth is addressed; with length 25 the two
        // loop filters start at 25 and 75.
        if (c.size() < 4u * length)
            continue;
        std::string problem = loopProblem(type, c.data() + length, c.data() + 3 * length, length, i);
        if (!problem.empty())
            return problem;
    }
    return {};
}

void TransauralDecoderRecursiveAsymmetric::processBlock(float** outputs, float** inputs, unsigned long n)
{
    extendMemory(leftMemory, memoryLength, n);
    extendMemory(rightMemory, memoryLength, n);
    filters[LeftITF]->Process(leftMemory.data(), leftMemory.data(), n);
    filters[RightITF]->Process(rightMemory.data(), rightMemory.data(), n);
    // Both inputs are read into the branches before either output is written, so outputs may share
    // the input buffers.
    vDSP_vsub(rightMemory.data(), 1, inputs[0], 1, leftBranch.data(), 1, n);   // L - right memory
    vDSP_vsub(leftMemory.data(), 1, inputs[1], 1, rightBranch.data(), 1, n);   // R - left memory
    // The branches are stored before the inverse filters run. Those filters therefore lie outside
    // the loop, which is why only the two interaural filters are tested for growth.
    vDSP_vcopy(leftBranch.data(), 1, leftMemory.data(), 1, n);
    vDSP_vcopy(rightBranch.data(), 1, rightMemory.data(), 1, n);
    filters[LeftInverseIpsi]->Process(outputs[0], leftBranch.data(), n);
    filters[RightInverseIpsi]->Process(outputs[1], rightBranch.data(), n);
    memoryLength = n;
}

// ---------------------------------------------------------------------------

TransauralDecoderRecursiveSymmetricBiquads::TransauralDecoderRecursiveSymmetricBiquads(unsigned int nIn,
                                                                                       unsigned int nOut)
    : TransauralDecoder(0, SetKind::Binaural, 0.05f), sumInverse(1),
      sumDelay(Delay::DefaultDelayLineLength, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      sumFeedbackInverse(1), sumFeedbackCrosstalk(1), differenceInverse(1),
      differenceDelay(Delay::DefaultDelayLineLength,
                      static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      differenceFeedbackInverse(1), differenceFeedbackCrosstalk(1)
{
    // The feedback gain starts at 0 and is raised to 1 when coefficients arrive, so the loops fade
    // in. This class passes 0 filters to the base and keeps its own cascades, so the base's loops
    // over filters find nothing here.
    feedbackGain.SetTimeConstant(30.0f);
    feedbackGain.SetValue(0.0f, true);
    initDecoder(nIn, nOut);
    sumTap.reset(new TapOut(&sumDelay));
    differenceTap.reset(new TapOut(&differenceDelay));
    for (TapOut* tap : {sumTap.get(), differenceTap.get()}) {
        tap->SetInterpolationMode(Delay::Lagrange3);
        tap->SetInterpolationTime(Delay::DefaultInterpolationTime);
    }
    // The block size has to reach the cascades, both delay lines and the scratch buffers, so this
    // is used in place of the plain resize of the other variants.
    SetMaxBlockSize(buffersize);
}

Decoder* TransauralDecoderRecursiveSymmetricBiquads::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 2)
        return new TransauralDecoderRecursiveSymmetricBiquads(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void TransauralDecoderRecursiveSymmetricBiquads::prepareFilters(HrtfHeaderInfos const& h)
{
    // 25 coefficients give 24 / 4 = 6 stages and an order of 12. The block size is passed again
    // after the change of stages.
    unsigned int const stages = (h.numCoefficients - 1) / 4;
    for (FadedBiquadCascade* f : {&sumInverse, &sumFeedbackInverse, &sumFeedbackCrosstalk, &differenceInverse,
                                  &differenceFeedbackInverse, &differenceFeedbackCrosstalk}) {
        f->SetNumStages(stages);
        f->SetSamplerate(samplerate);
        f->SetMaxBlockSize(buffersize);
    }
    filterOrder = 2 * stages;
}

void TransauralDecoderRecursiveSymmetricBiquads::updateFiltersCoefficients()
{
    if (!symmetricSet)
        return;
    HrtfPoint const& pL = symmetricSet->GetNearestHrtfPoint(leftSpeaker);
    HrtfPoint const& pR = symmetricSet->GetNearestHrtfPoint(rightSpeaker);
    unsigned int const length = symmetricSet->GetNumCoefficients();
    // Half the distance between the two points' itd values: 0.26 and -0.26 give a delay of 0.26.
    // Both loops use the same delay.
    float const delay = std::fabs(pL.itd - pR.itd) * 0.5f;
    sumTap->SetDelay(delay, false);
    differenceTap->SetDelay(delay, false);
    pointCoefficients = pL.coefficients;
    // Both channels must be present and the cascades must have the set's length; otherwise they
    // keep their former coefficients.
    if (pointCoefficients.size() >= 2u * length && sumInverse.GetNumCoefficients() == length) {
        // The inversion overwrites its argument, so it works on a copy and pointCoefficients keeps
        // the point as measured.
        inverted.assign(pointCoefficients.begin(), pointCoefficients.begin() + length);
        InvertBiquadsCascades(inverted.data(), length);
        float* crosstalk = pointCoefficients.data() + length;
        // One inverse serves four cascades, two in the direct paths and two in the loops, because
        // each place needs a state of its own. The crosstalk channel is used inside the loops
        // only.
        sumInverse.SetCoefficients(inverted.data());
        differenceInverse.SetCoefficients(inverted.data());
        sumFeedbackInverse.SetCoefficients(inverted.data());
        differenceFeedbackInverse.SetCoefficients(inverted.data());
        sumFeedbackCrosstalk.SetCoefficients(crosstalk);
        differenceFeedbackCrosstalk.SetCoefficients(crosstalk);
    }
    feedbackGain.SetValue(1.0f, false);
    reportedLeft = pL.position;
    reportedRight = pL.position;
    // Clear does not touch feedbackGain, so the rise to 1 started above goes on after the states
    // are emptied.
    Clear();
}

void TransauralDecoderRecursiveSymmetricBiquads::resize(unsigned int n)
{
    for (auto* v : {&differenceBuffer, &sumBuffer, &sumFeedback, &differenceFeedback})
        v->assign(n > 0 ? n : 1, 0.0f);
}

void TransauralDecoderRecursiveSymmetricBiquads::SetSamplerate(float sr)
{
    samplerate = sr;
    for (FadedBiquadCascade* f : {&sumInverse, &sumFeedbackInverse, &sumFeedbackCrosstalk, &differenceInverse,
                                  &differenceFeedbackInverse, &differenceFeedbackCrosstalk})
        f->SetSamplerate(sr);
    sumDelay.SetSamplerate(sr);
    differenceDelay.SetSamplerate(sr);
    // The taps are dereferenced here, so this must not run before the constructor has created
    // them.
    sumTap->SetSamplerate(sr);
    differenceTap->SetSamplerate(sr);
    feedbackGain.SetSamplerate(sr);
}

void TransauralDecoderRecursiveSymmetricBiquads::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (FadedBiquadCascade* f : {&sumInverse, &sumFeedbackInverse, &sumFeedbackCrosstalk, &differenceInverse,
                                  &differenceFeedbackInverse, &differenceFeedbackCrosstalk})
        f->SetMaxBlockSize(n);
    sumDelay.SetMaxBlockSize(n);
    differenceDelay.SetMaxBlockSize(n);
    resize(n);
}

void TransauralDecoderRecursiveSymmetricBiquads::Clear()
{
    for (FadedBiquadCascade* f : {&sumInverse, &sumFeedbackInverse, &sumFeedbackCrosstalk, &differenceInverse,
                                  &differenceFeedbackInverse, &differenceFeedbackCrosstalk})
        f->Clear();
    sumDelay.Clear();
    differenceDelay.Clear();
    sumTap->Clear();
    differenceTap->Clear();
    for (auto* v : {&differenceBuffer, &sumBuffer, &sumFeedback, &differenceFeedback})
        std::fill(v->begin(), v->end(), 0.0f);
    // The count of quiet samples belongs to the emptied loop and starts again. letGo is left
    // alone, as only releaseSettledLoop manages it.
    quietSamples = 0;
}

void TransauralDecoderRecursiveSymmetricBiquads::processBlock(float** outputs, float** inputs, unsigned long n)
{
    float loudest = 0.0f;
    // One sample at a time, so that the loop delay is exactly the tap delay.
    for (unsigned long i = 0; i < n; ++i) {
        float const l = inputs[0][i];
        float const r = inputs[1][i];
        // Sum and difference turn a symmetric two-by-two problem into two separate loops. With
        // direct gain 1, crosstalk gain 0.5 and settled loops, inputs 0.3 and 0 give s = 0.3 / 1.5
        // = 0.2 and d = 0.3 / 0.5 = 0.6, hence outputs 0.8 and -0.4. The left ear then gets 0.8 -
        // 0.2 = 0.6 and the right ear -0.4 + 0.4 = 0.
        float s = l + r;
        float d = l - r;
        sumBuffer[i] = s;
        differenceBuffer[i] = d;
        sumInverse.ProcessBlock(&s, &s, 1, false);
        differenceInverse.ProcessBlock(&d, &d, 1, false);

        // The gain is read once per sample and advanced once, so both loops fade in with the same
        // value.
        float const g = feedbackGain.currentValue;
        if (feedbackGain.remainingSamples > 0) {
            feedbackGain.currentValue += feedbackGain.increment;
            --feedbackGain.remainingSamples;
        }

        float sf = 0.0f;
        // The tap is read before this sample enters the line, so the loop works on past output
        // only.
        sumTap->Process(&sf, 1);
        sumFeedbackInverse.ProcessBlock(&sf, &sf, 1, false);
        sumFeedbackCrosstalk.ProcessBlock(&sf, &sf, 1, false);
        // An oversized feedback sample is dropped to 0, not clipped to 1, and it is judged before
        // the fade-in gain is applied.
        if (std::fabs(sf) > 1.0f)
            sf = 0.0f;
        sf *= g;
        sumFeedback[i] = sf;

        float df = 0.0f;
        differenceTap->Process(&df, 1);
        differenceFeedbackInverse.ProcessBlock(&df, &df, 1, false);
        differenceFeedbackCrosstalk.ProcessBlock(&df, &df, 1, false);
        if (std::fabs(df) > 1.0f)
            df = 0.0f;
        df *= g;
        differenceFeedback[i] = df;

        // The signs differ because the sum hears direct path plus crosstalk and the difference
        // hears direct path minus crosstalk; inverting these subtracts the feedback in one loop
        // and adds it in the other.
        s -= sf;
        d += df;
        sumDelay.tapIn(&s, 1, 0);
        differenceDelay.tapIn(&d, 1, 0);
        // The level is taken before the limits below. For s = 1.2 the delay line and loudest both
        // get 1.2, while the output uses 0.
        loudest = std::max({loudest, std::fabs(l), std::fabs(r), std::fabs(s), std::fabs(d)});
        if (std::fabs(s) > 1.0f)
            s = 0.0f;
        if (std::fabs(d) > 1.0f)
            d = 0.0f;
        outputs[0][i] = d + s;
        outputs[1][i] = s - d;
        // The lines advance only after their sample is written, so at the next sample the taps see
        // it one step further back.
        sumDelay.advanceWritePosition(1);
        differenceDelay.advanceWritePosition(1);
    }
    releaseSettledLoop(loudest, n);
}

void TransauralDecoderRecursiveSymmetricBiquads::releaseSettledLoop(float loudest, unsigned long n)
{
    // Fed silence, the loop need not die out: with poles near z = 1 in the
    // crosstalk filter it was seen to circulate around 4e-29 for good, far
    // above the filters' own release. Once inputs and loop have stayed below
    // -300 dB for longer than the delay lines hold, the loop is let go (once).
    constexpr float ReleaseLevel = 1e-15f;
    // A loop already let go needs no second clearing while inputs and loop are exactly 0; any
    // other level starts the watch again.
    if (loudest == 0.0f && letGo)
        return;
    letGo = false;
    if (!(loudest < ReleaseLevel)) {
        quietSamples = 0;
        return;
    }
    quietSamples += n;
    // The factor 0.001 turns milliseconds into seconds: a maximum delay of 100 at 48,000 Hz makes
    // 4,800 samples. With blocks of 512, nine blocks give 4,608 and wait, the tenth gives 5,120
    // and releases.
    float const held = std::max(sumDelay.GetMaxDelay(), differenceDelay.GetMaxDelay()) * 0.001f * samplerate;
    if (static_cast<float>(quietSamples) <= held)
        return;
    // Clear empties the cascades and delay lines and resets the quiet count; letGo then makes the
    // following silent blocks return at the first test.
    Clear();
    letGo = true;
}

}  // namespace Vorn
