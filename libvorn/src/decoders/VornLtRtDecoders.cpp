/*
 * Converts between matrix-encoded stereo and three or four discrete channels with fixed gains.
 * Decoding takes the surround from the difference of the two inputs and the centre from their sum,
 * then delays and filters the surround in its output buffer. Encoding is left to an LtRt object,
 * while the L, R, S and L, C, R, S conversions are plain per-sample mixes. Each Create checks the
 * channel counts and otherwise returns a NullDecoder, so callers get a decoder either way.
 */
#include "decoders/VornLtRtDecoders.h"

#include "decoders/VornNullDecoder.h"

namespace Vorn {

namespace {
float const sqrt1div2 = 0.70710677f;
float const sqrt2div3 = 0.8164966f;
}  // namespace

LtRt2LRSDecoder::LtRt2LRSDecoder(unsigned int nIn, unsigned int nOut)
    : surroundLowPass(1.0f, LowPass::DefaultDamping),
      surroundDelay(15.0f, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode))
{
    surroundDelay.SetDelay(15.0f, true);
    // The -5 mirrors the 5 that LtRt passes in the same place, taking back the encoder's
    // high-shelf boost.
    surroundShelf.SetAll(-3.0f, -18.0f, 0.0f, -5.0f, 35.0f, 2000.0f);
    surroundLowPass.SetCutOffFrequency(7000.0f);
    surroundLowPass.SetDamping(1.4142135f);
    initDecoder(nIn, nOut);
}

Decoder* LtRt2LRSDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    // Both paths return an object made with new.
    if (nIn == 2 && nOut == 3)
        return new LtRt2LRSDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void LtRt2LRSDecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    float const q = sqrt2div3;
    float* l = outputs[0];
    float* r = outputs[1];
    float* s = outputs[2];
    float const* lt = inputs[0];
    float const* rt = inputs[1];
    for (unsigned long i = 0; i < n; ++i) {
        // Copies are taken because l or r may be the same buffer as lt or rt, and s still needs
        // both values.
        float const a = lt[i];
        float const b = rt[i];
        l[i] = q * a;
        r[i] = q * b;
        // Equal inputs cancel: a = b = 1 gives l = r = 0.816 and s = 0, while a = 1, b = -1 gives
        // s = 1.633.
        s[i] = q * a - q * b;
    }
    // Only the surround is delayed; left and right leave without delay. The count is passed as an
    // int, so n has to fit one.
    surroundDelay.Process(s, s, static_cast<int>(n));
    surroundShelf.Process(s, s, n);
    surroundLowPass.Process(s, s, n);
}

void LtRt2LRSDecoder::SetSamplerate(float sr)
{
    samplerate = sr;
    surroundDelay.SetSamplerate(sr);
    surroundShelf.SetSamplerate(sr);
    surroundLowPass.SetSamplerate(sr);
}

void LtRt2LRSDecoder::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    surroundDelay.SetMaxBlockSize(n);
}

void LtRt2LRSDecoder::Clear()
{
    surroundDelay.Clear();
    surroundShelf.Clear();
    surroundLowPass.Clear();
}

// The base constructor sets up the delay and filters and registers the four outputs through nOut.
LtRt2LCRSDecoder::LtRt2LCRSDecoder(unsigned int nIn, unsigned int nOut) : LtRt2LRSDecoder(nIn, nOut) {}

Decoder* LtRt2LCRSDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 4)
        return new LtRt2LCRSDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void LtRt2LCRSDecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    float const k = sqrt1div2;
    float* l = outputs[0];
    float* c = outputs[1];
    float* r = outputs[2];
    float* s = outputs[3];
    float const* lt = inputs[0];
    float const* rt = inputs[1];
    for (unsigned long i = 0; i < n; ++i) {
        float const a = lt[i];
        float const b = rt[i];
        l[i] = k * a;
        // Works out to (a + b) / 2: a = b = 1 gives a centre of 1 and no surround, a = 1, b = -1
        // no centre and a surround of 1.414.
        c[i] = k * (k * a + k * b);
        r[i] = k * b;
        s[i] = k * a - k * b;
    }
    // Same surround chain as in the base class, here on output 3 instead of 2.
    surroundDelay.Process(s, s, static_cast<int>(n));
    surroundShelf.Process(s, s, n);
    surroundLowPass.Process(s, s, n);
}

LRS2LtRtDecoder::LRS2LtRtDecoder(unsigned int nIn, unsigned int nOut) : LRS2LtRtDecoder(nIn, nOut, LtRt::LRS) {}

// Lets the derived class pick the format. It must agree with nIn, since the encoder decides from
// the format how many input pointers to read.
LRS2LtRtDecoder::LRS2LtRtDecoder(unsigned int nIn, unsigned int nOut, LtRt::InputFormat format) : encoder(format)
{
    initDecoder(nIn, nOut);
}

Decoder* LRS2LtRtDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 3 && nOut == 2)
        return new LRS2LtRtDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void LRS2LtRtDecoder::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    encoder.Process(outputs, inputs, n, activeInputs);
}

void LRS2LtRtDecoder::SetSamplerate(float sr)
{
    samplerate = sr;
    encoder.SetSamplerate(sr);
}

void LRS2LtRtDecoder::SetMaxBlockSize(unsigned int n)
{
    // The encoder needs the size as well, because its scratch and piece length depend on it.
    buffersize = n;
    encoder.SetMaxBlockSize(n);
}

void LRS2LtRtDecoder::Clear() { encoder.Clear(); }

// Everything but the format and the counts is inherited, Process included.
LCRS2LtRtDecoder::LCRS2LtRtDecoder(unsigned int nIn, unsigned int nOut) : LRS2LtRtDecoder(nIn, nOut, LtRt::LCRS) {}

Decoder* LCRS2LtRtDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 4 && nOut == 2)
        return new LCRS2LtRtDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

LRS2LCRSDecoder::LRS2LCRSDecoder(unsigned int nIn, unsigned int nOut) { initDecoder(nIn, nOut); }

Decoder* LRS2LCRSDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 3 && nOut == 4)
        return new LRS2LCRSDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void LRS2LCRSDecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    float const k = sqrt1div2;
    float const q = sqrt2div3;
    for (unsigned long i = 0; i < n; ++i) {
        // All three inputs are read before the first write, as an output may share a buffer with
        // an input.
        float const l = inputs[0][i];
        float const r = inputs[1][i];
        float const s = inputs[2][i];
        outputs[0][i] = q * l;
        // For l = 1 alone the left gets 0.816 and the centre 0.577; their squares, 0.667 and
        // 0.333, add up to 1.
        outputs[1][i] = k * (q * l + q * r);
        outputs[2][i] = q * r;
        outputs[3][i] = s;
    }
}

LCRS2LRSDecoder::LCRS2LRSDecoder(unsigned int nIn, unsigned int nOut) { initDecoder(nIn, nOut); }

Decoder* LCRS2LRSDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 4 && nOut == 3)
        return new LCRS2LRSDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

void LCRS2LRSDecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    float const k = sqrt1div2;
    for (unsigned long i = 0; i < n; ++i) {
        float const l = inputs[0][i];
        float const c = inputs[1][i];
        float const r = inputs[2][i];
        float const s = inputs[3][i];
        // A centre of 1 adds 0.707 to each side, so its energy is split in halves. The sums are
        // not limited: l = c = 1 gives 1.707.
        outputs[0][i] = l + k * c;
        outputs[1][i] = r + k * c;
        outputs[2][i] = s;
    }
}

}  // namespace Vorn
