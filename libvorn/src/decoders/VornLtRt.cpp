/*
 * Encodes three or four channels into two by giving the surround a different phase path from the
 * front, then adding it to one output and subtracting it from the other. Process cuts a block into
 * pieces that fit the scratch, and processPiece filters and mixes each one there. The filters
 * carry their state from piece to piece, so the pieces have to run in time order. SetMaxBlockSize
 * fixes both the scratch layout and the piece length.
 */
#include "decoders/VornLtRt.h"

#include "accelerate/VectorOps.h"

#include <algorithm>

namespace Vorn {

namespace {
float const sqrt1div2 = 0.70710677f;

// Second-order all-pass (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2) in the
// cascade layout gain (1 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
void setAllPass(BiquadCascade& cascade, float a1, float a2)
{
    // Pulling a2 out of the numerator gives a2 (1 + (a1 / a2) z^-1 + (1 / a2) z^-2), hence the
    // divisions; a2 must not be 0.
    float coefficients[5] = {a2, a1 / a2, 1.0f / a2, a1, a2};
    cascade.SetCoefficients(coefficients);
}
}  // namespace

LtRt::LtRt(InputFormat f) : format(f), surroundLowPass(1.0f, LowPass::DefaultDamping)
{
    numInputs = f == LCRS ? 4 : 3;
    numOutputs = 2;
    for (auto& cascade : cascades)
        cascade.SetNumStages(1);
    surroundShelf.SetAll(0.0f, -18.0f, 0.0f, 5.0f, 35.0f, 2000.0f);
    surroundLowPass.SetCutOffFrequency(7000.0f);
    surroundLowPass.SetDamping(1.4142135f);
    // Stages 0 and 1 serve the left, 2 and 3 the right, with equal coefficients so both fronts
    // keep the same phase. They are separate objects because each channel needs its own filter
    // history. Stages 4 and 5 serve the surround.
    setAllPass(cascades[0], -1.94632f, 0.94657f);
    setAllPass(cascades[2], -1.94632f, 0.94657f);
    setAllPass(cascades[1], -0.83774f, 0.06338f);
    setAllPass(cascades[3], -0.83774f, 0.06338f);
    setAllPass(cascades[4], 0.02569f, -0.260502f);
    setAllPass(cascades[5], -1.8685f, 0.870686f);
    // Allocates the scratch, so the object has working buffers before anyone configures it.
    SetMaxBlockSize(buffersize);
}

void LtRt::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    if (format != LRS && format != LCRS)
        return;
    unsigned long const piece = buffersize > 0 ? buffersize : 1;
    float* views[4];
    // With buffersize 512, a call for 1200 samples runs as 512, 512 and 176.
    for (unsigned long offset = 0; offset < n; offset += piece) {
        unsigned long const count = std::min(piece, n - offset);
        for (unsigned int i = 0; i < numInputs; ++i)
            views[i] = inputs[i] + offset;
        processPiece(outputs[0] + offset, outputs[1] + offset, views, count);
    }
}

void LtRt::processPiece(float* lt, float* rt, float** in, unsigned long n)
{
    // Must follow the same rule as SetMaxBlockSize, including the minimum of 1, or the channel
    // pointers would leave the scratch.
    unsigned long const size = buffersize > 0 ? buffersize : 1;
    float* l = scratch.data();
    float* r = l + size;
    float* s = r + size;
    float const k = sqrt1div2;
    if (format == LRS) {
        vDSP_vsmul(in[2], 1, &k, s, 1, n);
        surroundShelf.Process(s, s, n);
        surroundLowPass.Process(s, s, n);
        cascades[0].Process(l, in[0], n);
        cascades[1].Process(l, l, n);
        cascades[2].Process(r, in[1], n);
        cascades[3].Process(r, r, n);
    } else {
        // This fourth scratch channel exists only for LCRS, where numInputs is 4.
        float* c = s + size;
        vDSP_vsmul(in[1], 1, &k, c, 1, n);
        vDSP_vsmul(in[3], 1, &k, s, 1, n);
        surroundShelf.Process(s, s, n);
        surroundLowPass.Process(s, s, n);
        // The centre joins both fronts before the all-pass stages, so it gets the same phase shift
        // as they do.
        vDSP_vadd(in[0], 1, c, 1, l, 1, n);
        vDSP_vadd(in[2], 1, c, 1, r, 1, n);
        cascades[0].Process(l, l, n);
        cascades[1].Process(l, l, n);
        cascades[2].Process(r, r, n);
        cascades[3].Process(r, r, n);
    }
    cascades[4].Process(s, s, n);
    cascades[5].Process(s, s, n);
    vDSP_vadd(l, 1, s, 1, lt, 1, n);
    vDSP_vsub(s, 1, r, 1, rt, 1, n);  // rt = r - s (B first)
}

void LtRt::SetSamplerate(float sr)
{
    samplerate = sr;
    surroundShelf.SetSamplerate(sr);
    surroundLowPass.SetSamplerate(sr);
    for (auto& cascade : cascades)
        cascade.SetSamplerate(sr);
}

void LtRt::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    unsigned int const size = n > 0 ? n : 1;
    // One channel of scratch per input: LRS at 512 samples takes 1536 floats.
    scratch.assign(static_cast<std::size_t>(numInputs) * size, 0.0f);
    surroundLowPass.SetMaxBlockSize(n);
    surroundShelf.SetMaxBlockSize(n);
    for (auto& cascade : cascades)
        cascade.SetMaxBlockSize(n);
}

void LtRt::Clear()
{
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    surroundShelf.Clear();
    surroundLowPass.Clear();
    for (auto& cascade : cascades)
        cascade.Clear();
}

}  // namespace Vorn
