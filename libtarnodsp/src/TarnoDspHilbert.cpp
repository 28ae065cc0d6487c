/*
 * Runs each input sample through two parallel allpass chains, sections 0 to 5 for output 1 and 6
 * to 11 for output 2. The coefficients follow the sample rate, while the states carry the filter
 * memory from one block to the next until Clear.
 */
#include "TarnoDspHilbert.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"

#include <cmath>

namespace tarnodsp {

namespace {

// Analog pole frequencies of the sections, in units of 15 Hz.
float const kPoleFactors[HilbertTransform::NumSections] = {
    0.3609f, 2.7412f, 11.1573f, 44.7581f, 179.6242f, 798.4578f,     // output 1
    1.2524f, 5.5671f, 22.3423f, 89.6271f, 364.7914f, 2770.1113f,    // output 2
};

// One state gives the transfer function (k + z^-1) / (1 + k z^-1), whose magnitude is 1 at every
// frequency. v has to use the old s before t replaces it.
inline float allpass(float u, float k, float& s)
{
    float const t = u - k * s;
    float const v = s + k * t;
    s = t;
    return v;
}

// Tiny states are dropped so that a decaying tail does not linger as denormals; huge or NaN states
// restart from zero instead of spoiling every later block.
inline bool keepState(float s)
{
    float const m = std::fabs(s);
    return m > 1e-15f && m < 1e15f;  // false for NaN too
}

}  // namespace

HilbertTransform::HilbertTransform() : taps{}, states{}
{
    numInputs = 1;
    numOutputs = 2;
    updateTaps();
}

HilbertTransform::~HilbertTransform() = default;

void HilbertTransform::updateTaps()
{
    float const x = 47.12389f / samplerate;
    for (unsigned int j = 0; j < NumSections; ++j) {
        // w is pi * f / samplerate, as 47.12389 is pi times 15. At 44100 Hz the first factor gives
        // w = 0.000386 and a tap near -0.9992.
        float const w = x * kPoleFactors[j];
        taps[j] = (w - 1.0f) / (w + 1.0f);
    }
}

void HilbertTransform::SetSamplerate(float rate)
{
    samplerate = rate;
    updateTaps();
}

void HilbertTransform::SetMaxBlockSize(unsigned int maxBlockSize)
{
    buffersize = maxBlockSize;
}

void HilbertTransform::Clear()
{
    for (auto& s : states)
        s = 0.0f;
}

void HilbertTransform::Process(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    accelerate::EnableFlushToZero();
    if (!IsInputActive(activeInputs, 0)) {
        vDSP_vclr(outputs[0], 1, numFrames);
        vDSP_vclr(outputs[1], 1, numFrames);
        return;
    }
    float const* in = inputs[0];
    float* out1 = outputs[0];
    float* out2 = outputs[1];
    // States in locals so the compiler keeps them in registers across the block.
    float s[NumSections];
    for (unsigned int j = 0; j < NumSections; ++j)
        s[j] = states[j];
    for (unsigned long i = 0; i < numFrames; ++i) {
        // Read before either output is written, so an output may be the input buffer itself.
        float const u = in[i];
        float a = u;
        for (unsigned int j = 0; j < 6; ++j)
            a = allpass(a, taps[j], s[j]);
        float b = u;
        for (unsigned int j = 6; j < 12; ++j)
            b = allpass(b, taps[j], s[j]);
        out1[i] = a;
        out2[i] = b;
    }
    for (unsigned int j = 0; j < NumSections; ++j)
        states[j] = keepState(s[j]) ? s[j] : 0.0f;
}

}  // namespace tarnodsp
