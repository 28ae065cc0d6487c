/*
 * Each ear of a source is a delay line followed by a first-order filter, with a buffer between
 * them. setSourceRelativePosition works out both delays and both sets of coefficients from the
 * source vector, and the Process methods only run them. The results depend on head radius and
 * sample rate, so the setters for these store the derived values first and call forceUpdate last.
 * Block length is bounded by the ear buffers, which SetNumInputs and SetMaxBlockSize keep equal.
 */
#include "pan/VornBinauralPanningSphericalHeadModel.h"

#include "TarnoDspException.h"
#include "pan/VornBinauralBlocks.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

// Every ear buffer is sized alike (SetMaxBlockSize, SetNumInputs).
std::size_t earCapacity(std::vector<BinauralPanningSphericalHeadModel::DelayAndFilterVoice> const& voices)
{
    // The first left buffer speaks for all of them. Without voices the capacity is 0, so
    // ProcessAdding turns away every block that is not empty.
    return voices.empty() ? 0 : voices[0].left.buffer.size();
}

constexpr float SoundSpeed = 340.0f;
// Keeps the division by the radius finite: at the floor, 340 / 0.01 gives 34000 per second.
constexpr float MinHeadRadius = 0.01f;

// Unsigned angle between p and e, the quotient clamped; null vectors fall
// back on the other vector's horizontal direction.
float angleAtEar(CartesianVector const& p, CartesianVector const& e)
{
    float const np = p.radius();
    float const ne = e.radius();
    if (np == 0.0f && ne == 0.0f)
        return 0.0f;
    if (ne == 0.0f)
        return std::fabs(std::atan2(p.y, p.x));
    if (np == 0.0f)
        return std::fabs(std::atan2(e.y, e.x));
    float const q = Dot(p, e) / (np * ne);
    // Rounding can push the quotient of parallel vectors just past 1, where acos returns NaN; the
    // clamp prevents that. A source straight ahead at (0, 1, 0) gives q = 0 and an angle of pi / 2
    // for both ears.
    return std::fabs(std::acos(std::min(1.0f, std::max(-1.0f, q))));
}

}  // namespace

void ComputeHeadShadowCoefficients(float theta, float t, float c[4])
{
    // A source in line with the ear (theta = 0) gives alpha = 2, a treble boost. The minimum of
    // 0.1 comes at 150 degrees, where 1.2 theta reaches pi; directly opposite, at 180 degrees,
    // alpha has risen again to about 0.28.
    float const alpha = 1.05f + 0.95f * std::cos(1.2f * theta);
    float const norm = 1.0f + t;
    // At DC, (c0 + c1) / (c2 + c3) is 2t / 2t = 1 whatever alpha is; at half the sample rate, (c0
    // - c1) / (c2 - c3) is 2 alpha / 2 = alpha. With t = 0.083 and alpha = 2 the coefficients are
    // about 1.92, -1.77, 1 and -0.85.
    c[0] = (t + alpha) / norm;
    c[1] = (t - alpha) / norm;
    c[2] = 1.0f;
    // For any positive t this lies between -1 and 1, which keeps the recursive part stable.
    c[3] = (t - 1.0f) / norm;
}

// The buffer starts empty; SetNumInputs gives it its length before the voice is used.
BinauralPanningSphericalHeadModel::DelayAndFilter::DelayAndFilter()
    : delay(Delay::DefaultDelayLineLength, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      filter(1)
{
}

Pan* BinauralPanningSphericalHeadModel::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningSphericalHeadModel(numInputs, 2);
}

BinauralPanningSphericalHeadModel::BinauralPanningSphericalHeadModel(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), soundSpeedOverRadius(SoundSpeed / headRadius),
      samplingPeriod(1.0f / samplerate)
{
    updateEarsPositions();
    SetNumInputs(inputs);
    SetITDType(LarcherJotModel);
    // Runs the inherited default radius through the same floor as later changes, and refreshes
    // everything derived from it.
    SetListenerHeadRadius(headRadius);
    forceUpdate(true);
}

void BinauralPanningSphericalHeadModel::updateEarsPositions()
{
    // The ears lie on the x axis, left on the negative side. A source at (1, 0, 0) is therefore at
    // angle 0 from the right ear and pi from the left.
    leftEarPosition = CartesianVector(-headRadius, 0.0f, 0.0f);
    rightEarPosition = CartesianVector(headRadius, 0.0f, 0.0f);
}

void BinauralPanningSphericalHeadModel::SetListenerHeadRadius(float radius)
{
    // Written as a negated comparison so that NaN also ends up at the floor.
    if (!(radius > MinHeadRadius))
        radius = MinHeadRadius;
    headRadius = radius;
    soundSpeedOverRadius = SoundSpeed / radius;
    // Reads headRadius, so it must follow the assignment above; the recomputation comes last, when
    // radius, ratio and ears agree.
    updateEarsPositions();
    forceUpdate(false);
}

void BinauralPanningSphericalHeadModel::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    std::size_t const old = voices.size();
    // Shrinking drops the last voices and leaves the others as they were, with their delay
    // contents and filter state.
    if (n <= old) {
        voices.resize(n);
        return;
    }
    DelayAndFilterVoice const prototype;
    voices.resize(n, prototype);
    for (std::size_t i = old; i < n; ++i) {
        for (DelayAndFilter* ear : {&voices[i].left, &voices[i].right}) {
            // Order 1 matches the four coefficients that ComputeHeadShadowCoefficients delivers.
            ear->filter.SetOrder(1);
            ear->delay.SetInterpolationMode(Delay::Allpass);
            ear->delay.SetInterpolationTime(30.0f);
            ear->delay.Configure(samplerate, buffersize, true);
            ear->filter.Configure(samplerate, buffersize, true);
            // The length must follow buffersize exactly as in SetMaxBlockSize, since earCapacity
            // looks at one buffer only.
            ear->buffer.assign(std::max(buffersize, 1u), 0.0f);
        }
    }
}

void BinauralPanningSphericalHeadModel::setSourceRelativePosition(unsigned int index, CartesianVector const& p,
                                                                  bool immediate)
{
    if (index >= voices.size())
        return;
    float left = 0.0f;
    float right = 0.0f;
    // The null pointer is cast to give it the Hrtf type: the delays come from the chosen ITD model
    // and not from measured data.
    getMonauralDelays(p, static_cast<Hrtf*>(nullptr), left, right);
    DelayAndFilterVoice& v = voices[index];
    v.left.delay.SetDelay(left, immediate);
    v.right.delay.SetDelay(right, immediate);
    // For a radius of 0.085 m at 48000 Hz, 340 / 0.085 = 4000 and t = 4000 / 48000, about 0.083.
    float const t = samplingPeriod * soundSpeedOverRadius;
    float c[4];
    // Lengths cancel out in angleAtEar, so the filters follow direction only, and moving a source
    // along its own line leaves them unchanged.
    ComputeHeadShadowCoefficients(angleAtEar(p, leftEarPosition), t, c);
    v.left.filter.SetCoefficients(c, immediate);
    ComputeHeadShadowCoefficients(angleAtEar(p, rightEarPosition), t, c);
    v.right.filter.SetCoefficients(c, immediate);
}

bool BinauralPanningSphericalHeadModel::LoadFromFile(char const*)
{
    throw tarnodsp::TarnoDspException("head model : no hrtf to load", "pan/VornBinauralPanningSphericalHeadModel",
                                      __LINE__);
}

void BinauralPanningSphericalHeadModel::SetSamplerate(float sr)
{
    samplerate = sr;
    // Must be updated before forceUpdate below, because t is computed from it; doubling the rate
    // halves t.
    samplingPeriod = 1.0f / sr;
    for (DelayAndFilterVoice& v : voices) {
        for (DelayAndFilter* ear : {&v.left, &v.right}) {
            ear->delay.SetSamplerate(sr);
            ear->filter.SetSamplerate(sr);
        }
    }
    // The shadow filter's corner depends on the rate: keep it where it belongs.
    forceUpdate(false);
}

void BinauralPanningSphericalHeadModel::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (DelayAndFilterVoice& v : voices) {
        for (DelayAndFilter* ear : {&v.left, &v.right}) {
            ear->delay.SetMaxBlockSize(n);
            ear->filter.SetMaxBlockSize(n);
            ear->buffer.assign(std::max(n, 1u), 0.0f);
        }
    }
}

void BinauralPanningSphericalHeadModel::Clear()
{
    // The ear buffers need no clearing, as each block's delayed samples overwrite them before the
    // filter reads them.
    for (DelayAndFilterVoice& v : voices) {
        for (DelayAndFilter* ear : {&v.left, &v.right}) {
            ear->delay.Clear();
            ear->filter.Clear();
        }
    }
}

// Smooths changes of delay only; changes of the shadow filter have their own time in
// SetFilterCrossFadeTime.
void BinauralPanningSphericalHeadModel::SetInterpolationTime(float ms)
{
    for (DelayAndFilterVoice& v : voices) {
        v.left.delay.SetInterpolationTime(ms);
        v.right.delay.SetInterpolationTime(ms);
    }
}

void BinauralPanningSphericalHeadModel::SetFilterCrossFadeTime(float ms)
{
    for (DelayAndFilterVoice& v : voices) {
        v.left.filter.SetCrossFadeTime(ms);
        v.right.filter.SetCrossFadeTime(ms);
    }
}

void BinauralPanningSphericalHeadModel::renderEar(DelayAndFilter& ear, float* output, float* input,
                                                  unsigned long n, bool adding)
{
    // The delay writes n samples into the ear's buffer, so the caller must have checked n against
    // its size. The adding flag reaches only the filter, which either replaces or sums into
    // output.
    ear.delay.Process(ear.buffer.data(), input, static_cast<int>(n));
    ear.filter.ProcessBlock(output, ear.buffer.data(), n, adding);
}

void BinauralPanningSphericalHeadModel::Process(float** outputs, float** inputs, unsigned long n,
                                                short const* activeInputs)
{
    // The lambda handles the single-source case, and the condition passed before it ensures that
    // voices[0] exists.
    binaural::ProcessEars(*this, outputs, inputs, n, activeInputs, earCapacity(voices),
                          numInputs == 1 && !voices.empty(), [&] {
                              // Both delay lines read the input before either output is written,
                              // so an output that is the input is safe.
                              DelayAndFilterVoice& v = voices[0];
                              v.left.delay.Process(v.left.buffer.data(), inputs[0], static_cast<int>(n));
                              v.right.delay.Process(v.right.buffer.data(), inputs[0], static_cast<int>(n));
                              v.left.filter.ProcessBlock(outputs[0], v.left.buffer.data(), n, false);
                              v.right.filter.ProcessBlock(outputs[1], v.right.buffer.data(), n, false);
                          });
}

void BinauralPanningSphericalHeadModel::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                                      short const* activeInputs)
{
    // A block longer than the ear buffers adds nothing and leaves the outputs as they were; it is
    // not split into pieces.
    if (n > earCapacity(voices))
        return;
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs, [&](unsigned int i) {
        // The left ear writes its output before the right ear reads the input, so unlike the
        // single-source path this one needs outputs separate from the inputs.
        renderEar(voices[i].left, outputs[0], inputs[i], n, true);
        renderEar(voices[i].right, outputs[1], inputs[i], n, true);
    });
}

}  // namespace Vorn
