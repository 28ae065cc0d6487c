/*
 * Turns each source position into two delays and three first-order filters per ear, then renders
 * the source through them into a left and a right signal. A new position enters at
 * setSourceRelativePosition, where IsInTorsoShadow picks the geometric sub-model and ApplyModel
 * writes its angles and delays into that ear's units; the Process calls only read them. Ear
 * positions and torso centre are derived from the radii and neck height, so every setter refreshes
 * them before forceUpdate. The scratch buffers are shared by all sources and bound the block
 * length, so SetMaxBlockSize has to cover the largest block rendered.
 */
#include "pan/VornBinauralPanningSnowmanModel.h"

#include "TarnoDspException.h"
#include "pan/VornBinauralBlocks.h"
#include "pan/VornBinauralPanningSphericalHeadModel.h"
#include "pan/VornNullPanning.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
// 1000 / 340: milliseconds per metre at the 340 m/s that ApplyModel also uses. The two must change
// together, or delays and filters would assume different speeds of sound.
constexpr float MsPerMetre = 2.9411764f;
constexpr float HalfPiMinusOne = 0.5707964f;
constexpr float MinHeadRadius = 0.01f;

// Rounding can put a normalised dot product just outside [-1, 1].
float safeAcos(float x)
{
    // Without this test the clamp would turn a non-number into -1, because std::max keeps its
    // first argument when the comparison fails, and the result would be pi.
    if (std::isnan(x))
        return HalfPi;
    return std::acos(std::min(1.0f, std::max(-1.0f, x)));
}

float length(CartesianVector const& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

CartesianVector cross(CartesianVector const& a, CartesianVector const& b)
{
    return CartesianVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The zero vector comes back unchanged instead of being divided by zero.
CartesianVector direction(CartesianVector const& p)
{
    float const n = length(p);
    return n > 0.0f ? p * (1.0f / n) : p;
}

// Unit vector of w; when w vanishes (source direction along v, or at the
// centre) a fixed direction across v, so the tangent geometry stays defined.
CartesianVector unitAcross(CartesianVector const& w, CartesianVector const& v)
{
    float const n = length(w);
    if (n > 1e-12f && std::isfinite(n))
        return w * (1.0f / n);
    // The cross product with the z axis vanishes when v itself lies along z, so the x axis is
    // tried next: v = (0, 0, d) then gives (0, d, 0). Only a zero or non-number v reaches the
    // fixed y axis.
    CartesianVector c = cross(v, CartesianVector(0.0f, 0.0f, 1.0f));
    if (length(c) < 1e-9f)
        c = cross(v, CartesianVector(1.0f, 0.0f, 0.0f));
    float const m = length(c);
    return m > 0.0f ? c * (1.0f / m) : CartesianVector(0.0f, 1.0f, 0.0f);
}

// Angle of arrival at the ear of a direction r.
float arrivalAngle(CartesianVector const& ear, CartesianVector const& r, float headRadius)
{
    // The ear vector is measured from the head centre and must have length headRadius, as
    // updateEarsPositions ensures; otherwise the quotient is not a cosine. The negated tests catch
    // zero and non-numbers alike.
    float const n = length(r);
    if (!(n > 0.0f) || !(headRadius > 0.0f))
        return HalfPi;
    return safeAcos(Dot(ear, r) / (n * headRadius));
}

// Around the head to the far side, the path grows up to the opposite point:
// an ear facing straight away (a source on the ears' axis, where the arc
// cosine gives exactly pi) has the longest path, not none.
float pathDelay(float theta, float radius)
{
    // Delays are offset by one radius so that an ear facing the source gets 0 and none is
    // negative. Both branches give exactly one radius at a right angle, so the delay does not jump
    // there. With radius 0.1 m: 0 ms at 0, 0.294 ms at pi/2, 0.756 ms at pi.
    float const t = std::fabs(theta);
    if (std::isnan(t))
        return 0.0f;
    if (t < HalfPi)
        return (1.0f - std::cos(theta)) * MsPerMetre * radius;
    return (std::min(t, Pi) - HalfPiMinusOne) * MsPerMetre * radius;
}

// One non-finite coefficient replaces the whole set by a pass-through, since a partly replaced set
// would be a different filter. A torso radius of 0 is allowed and makes t infinite.
void headShadow(float theta, float t, float c[4])
{
    ComputeHeadShadowCoefficients(theta, t, c);
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(c[i])) {
            c[0] = 1.0f;
            c[1] = 0.0f;
            c[2] = 1.0f;
            c[3] = 0.0f;
            return;
        }
    }
}

}  // namespace

// --- one ear -----------------------------------------------------------------

BinauralPanningSnowmanModel::SnowmanProcessing::SnowmanProcessing()
    : reflectionDelay(Delay::DefaultDelayLineLength,
                      static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      directDelay(Delay::DefaultDelayLineLength, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      reflectionFilter(1), torsoFilter(1), headFilter(1), inTorsoShadow(false),
      reflectionCoefficient(DefaultTorsoReflectionCoefficient), reflectionMix(1.0f), reflectionMixStep(0.0f),
      reflectionMixSamplesLeft(0), crossFadeTime(tarnodsp::FadedFilters<IIRFilter>::DefaultCrossFadeTime)
{
}

void BinauralPanningSnowmanModel::SnowmanProcessing::ApplyModel(CartesianVector const& P, CartesianVector const& E,
                                                                bool shadow, float a, CartesianVector const& C,
                                                                float b, float fs, bool immediate)
{
    // The mix glides from its present value, so a source that turns back halfway does not jump. A
    // position update on the same side of the shadow's edge leaves a running glide alone;
    // restarting it each time would keep postponing its end. At 48000 Hz and 5 ms the glide lasts
    // 240 samples.
    float const target = shadow ? 0.0f : 1.0f;
    if (immediate) {
        reflectionMix = target;
        reflectionMixSamplesLeft = 0;
    } else if (shadow != inTorsoShadow || (reflectionMixSamplesLeft == 0 && reflectionMix != target)) {
        float const product = fs * crossFadeTime * 0.001f;
        int const length = (product >= 1.0f && product < 1e9f) ? static_cast<int>(product) : 1;
        reflectionMixStep = (target - reflectionMix) / static_cast<float>(length);
        reflectionMixSamplesLeft = length;
    }
    inTorsoShadow = shadow;
    // Filter constants for torso and head, both inversely proportional to radius and sample rate:
    // b = 0.1 m at 48000 Hz gives tH = 0.071. Any change of radius or rate therefore needs the
    // model applied again.
    float const tT = 340.0f / (a * fs);
    float const tH = 340.0f / (fs * b);
    float c[4];
    if (!shadow) {
        float thetaD = 0.0f, thetaR = 0.0f, extra = 0.0f;
        computeTorsoReflectionSubModel(P, E, a, C, b, thetaD, thetaR, extra);
        headShadow(thetaD, tH, c);
        headFilter.SetCoefficients(c, immediate);
        // In clear view the torso does not filter the direct path, but the filter stays in the
        // chain as a pass-through, so that Process runs the same units in both cases.
        float pass[4] = {1.0f, 0.0f, 1.0f, 0.0f};
        torsoFilter.SetCoefficients(pass, immediate);
        directDelay.SetDelay(LimitEarDelay(pathDelay(thetaD, b)), immediate);
        headShadow(thetaR, tT, c);
        reflectionFilter.SetCoefficients(c, immediate);
        reflectionDelay.SetDelay(LimitEarDelay(pathDelay(thetaR, a) + extra), immediate);
    } else {
        // The reflection delay and filter keep their last settings here, because the reflection is
        // only fading out.
        float thetaT = 0.0f, thetaD = 0.0f, thetaS = 0.0f;
        computeTorsoShadowSubModel(P, E, a, C, b, thetaT, thetaD, thetaS);
        headShadow(thetaD, tT, c);
        torsoFilter.SetCoefficients(c, immediate);
        headShadow(thetaT, tH, c);
        headFilter.SetCoefficients(c, immediate);
        directDelay.SetDelay(LimitEarDelay(pathDelay(thetaS, a)), immediate);
    }
}

// Needs n no larger than the size given to SetMaxBlockSize, as both scratch buffers are written
// without a check. The reflection path runs even in the shadow, which keeps its delay line filled
// with current input for when the ear comes back into view.
void BinauralPanningSnowmanModel::SnowmanProcessing::Process(float* output, float* input, unsigned long n)
{
    int const frames = static_cast<int>(n);
    float* reflection = reflectionBuffer.data();
    float* direct = directBuffer.data();
    // The reflection path reads the input first: output may be the input.
    float const k = reflectionCoefficient;
    for (unsigned long i = 0; i < n; ++i)
        reflection[i] = input[i] * k;
    reflectionDelay.Process(reflection, reflection, frames);
    reflectionFilter.ProcessBlock(reflection, reflection, n, false);

    directDelay.Process(direct, input, frames);
    torsoFilter.ProcessBlock(direct, direct, n, false);
    headFilter.ProcessBlock(output, direct, n, false);

    // Direct sound plus k times its reflection can reach 1 + k, so the sum is scaled back: k = 0.3
    // gives 0.769. The shadowed form is left at full level, and the glide below blends the two.
    float const scale = 1.0f / (1.0f + k);
    unsigned long i = 0;
    for (; i < n && reflectionMixSamplesLeft > 0; ++i) {
        float const m = reflectionMix;
        output[i] = output[i] * (1.0f - m) + m * (output[i] + reflection[i]) * scale;
        reflectionMix += reflectionMixStep;
        // Summed steps carry rounding errors, so the end value is set exactly; the comparison with
        // 0 after the loop depends on it.
        if (--reflectionMixSamplesLeft == 0)
            reflectionMix = inTorsoShadow ? 0.0f : 1.0f;
    }
    // Settled: the shadowed ear hears the direct path alone.
    if (reflectionMix == 0.0f)
        return;
    for (; i < n; ++i)
        output[i] = (output[i] + reflection[i]) * scale;
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetSamplerate(float sr)
{
    reflectionDelay.SetSamplerate(sr);
    directDelay.SetSamplerate(sr);
    reflectionFilter.SetSamplerate(sr);
    torsoFilter.SetSamplerate(sr);
    headFilter.SetSamplerate(sr);
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetMaxBlockSize(unsigned int n)
{
    reflectionDelay.SetMaxBlockSize(n);
    directDelay.SetMaxBlockSize(n);
    reflectionFilter.SetMaxBlockSize(n);
    torsoFilter.SetMaxBlockSize(n);
    headFilter.SetMaxBlockSize(n);
    // At least one sample is kept, so the buffers are never empty even for n = 0.
    directBuffer.assign(std::max(n, 1u), 0.0f);
    reflectionBuffer.assign(std::max(n, 1u), 0.0f);
}

// Empties the signal history only; delays, coefficients and a running glide of the mix stay as
// they are.
void BinauralPanningSnowmanModel::SnowmanProcessing::Clear()
{
    reflectionDelay.Clear();
    directDelay.Clear();
    reflectionFilter.Clear();
    torsoFilter.Clear();
    headFilter.Clear();
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetInterpolationTime(float ms)
{
    reflectionDelay.SetInterpolationTime(ms);
    directDelay.SetInterpolationTime(ms);
}

void BinauralPanningSnowmanModel::SnowmanProcessing::SetFilterCrossFadeTime(float ms)
{
    // Kept here as well because ApplyModel derives the length of the mix glide from it. A glide
    // already running keeps its old step.
    crossFadeTime = ms;
    reflectionFilter.SetCrossFadeTime(ms);
    torsoFilter.SetCrossFadeTime(ms);
    headFilter.SetCrossFadeTime(ms);
}

// --- geometry ----------------------------------------------------------------

bool BinauralPanningSnowmanModel::IsInTorsoShadow(CartesianVector const& P, CartesianVector const& E, float a,
                                                  CartesianVector const& C)
{
    // A source at the head centre has no direction to test.
    if (length(P) == 0.0f)
        return true;
    CartesianVector const s = direction(P);
    CartesianVector const v = E - C;
    // Only the source's direction counts, not its distance. The shadow is the cone of directions
    // from the ear that meet the torso sphere, bounded by its tangents. With d = 5 and a = 3 the
    // root is 4, so the ear is shadowed once q falls below -4, more than 143 degrees away from v.
    // An ear inside the torso (d < a) yields a non-number.
    float const d = length(v);
    float const q = Dot(s, v);
    // A failed comparison (non-number) also counts as shadow.
    return !(q >= -std::sqrt(d * d - a * a));
}

void BinauralPanningSnowmanModel::computeTorsoReflectionSubModel(CartesianVector const& P, CartesianVector const& E,
                                                                 float a, CartesianVector const& C, float b,
                                                                 float& directAngle, float& reflectionAngle,
                                                                 float& reflectionDelay)
{
    CartesianVector const s = direction(P);
    CartesianVector const v = E - C;
    float const d = std::max(length(v), 1e-9f);
    float const q = Dot(s, v);
    directAngle = arrivalAngle(E, s, b);

    // rho is the ear's distance in torso radii, held at 1 or more so that thetaT, the angle from v
    // to the tangent point, exists.
    float const rho = std::max(d / a, 1.0f);
    float const thetaT = safeAcos(1.0f / rho);
    float const theta0 = (rho - 1.0f) * HalfPi / (2.0f * rho - 1.0f);
    // e is the source's elevation above the plane across v, and theta the angle from v to the
    // reflection point. Theta runs from thetaT at the shadow's edge through theta0 at e = 0 down
    // to 0 with the source straight along v. For d = 5 and a = 3 these are 0.927, 0.449 and 0. An
    // e below -thetaT means shadow, which ApplyModel sends to the other sub-model.
    float const e = HalfPi - safeAcos(q / d);
    float theta = theta0;
    if (e < -thetaT)
        theta = theta0;
    else if (e <= 0.0f)
        theta = thetaT > 0.0f ? theta0 + (theta0 / thetaT - 1.0f) * e : theta0;
    else if (e <= HalfPi)
        theta = theta0 * (1.0f + e * -0.63661975f);

    float const ct = std::cos(theta);
    float const st = std::sin(theta);
    // Distance from reflection point to ear by the law of cosines. The extra path is this distance
    // times 1 + cos of twice the angle of incidence. For a source along v it is 2 * (d - a), down
    // to the torso and back; at the shadow's edge it shrinks to 0, where reflected and direct path
    // coincide.
    float const spread = std::sqrt(std::max(0.0f, a * a + d * d - 2.0f * d * a * ct));
    reflectionDelay = (std::cos(2.0f * (theta + std::atan(st / (rho - ct)))) + 1.0f) * spread * MsPerMetre;
    // Reached when the torso radius is 0 or the ear touches the torso surface, where the quotients
    // above are undefined.
    if (!std::isfinite(reflectionDelay))
        reflectionDelay = 0.0f;

    // Part of s perpendicular to v, scaled by d * d; only its direction is used. r then leads from
    // the ear to the reflection point.
    CartesianVector const w = s * (d * d) - v * q;
    CartesianVector const r = v * (a * ct / d) - v + unitAcross(w, v) * (a * st);
    reflectionAngle = arrivalAngle(E, r, b);
}

void BinauralPanningSnowmanModel::computeTorsoShadowSubModel(CartesianVector const& P, CartesianVector const& E,
                                                             float a, CartesianVector const& C, float b,
                                                             float& tangentAngle, float& directAngle,
                                                             float& torsoShadowAngle)
{
    CartesianVector const s = direction(P);
    CartesianVector const v = E - C;
    float const d = std::max(length(v), 1e-9f);
    float const q = Dot(s, v);
    CartesianVector const w = s * (d * d) - v * q;
    // The tangent point lies at the fraction m of v, and across is its distance from that axis.
    // With d = 5 and a = 3: m = 0.36, so 1.8 along and 2.4 across, which is 3 from the torso
    // centre.
    float const m = (a * a) / (d * d);
    float const across = std::sqrt(std::max(0.0f, (1.0f - m) * m)) * d;
    CartesianVector const r = v * m - unitAcross(w, v) * across - v;
    tangentAngle = arrivalAngle(E, r, b);
    directAngle = arrivalAngle(E, s, b);

    // thetaB is the angle from v at which the shadow begins, the same edge IsInTorsoShadow tests.
    // The result goes linearly from 1.3526301 at that edge to pi with the source directly opposite
    // the ear. A torso radius of 0 leaves no span to divide by, hence the fallback to pi.
    float const thetaB = safeAcos(a / d) + HalfPi;
    float const zeta = safeAcos(q / d);
    float const span = Pi - thetaB;
    torsoShadowAngle = span > 1e-6f ? ((zeta - thetaB) * Pi + (Pi - zeta) * 1.3526301f) / span : Pi;
}

// --- the panner --------------------------------------------------------------

Pan* BinauralPanningSnowmanModel::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningSnowmanModel(numInputs, 2);
}

BinauralPanningSnowmanModel::BinauralPanningSnowmanModel(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), torsoRadius(VornDefaultParameters::DefaultTorsoRadius),
      neckHeight(VornDefaultParameters::DefaultNeckHeight),
      torsoReflectionCoefficient(DefaultTorsoReflectionCoefficient)
{
    // Ears and torso centre come first because every later call that recomputes a source reads
    // them. SetNumInputs then builds the voices, and SetListenerHeadRadius applies the radius
    // floor to the inherited value.
    updateEarsPositions();
    updateTorsoCentre();
    leftBuffer.assign(buffersize, 0.0f);
    rightBuffer.assign(buffersize, 0.0f);
    SetNumInputs(inputs);
    SetListenerHeadRadius(headRadius);
    forceUpdate(true);
}

void BinauralPanningSnowmanModel::updateEarsPositions()
{
    leftEarPosition = CartesianVector(-headRadius, 0.0f, 0.0f);
    rightEarPosition = CartesianVector(headRadius, 0.0f, 0.0f);
}

// Places the top of the torso neckHeight below the bottom of the head. Head 0.1, torso 0.2 and
// neck 0.05 give z = -0.35, so the torso ends at -0.15 and the head at -0.1.
void BinauralPanningSnowmanModel::updateTorsoCentre()
{
    torsoCentre = CartesianVector(0.0f, 0.0f, -(headRadius + torsoRadius + neckHeight));
}

void BinauralPanningSnowmanModel::SetListenerHeadRadius(float radius)
{
    // The negated comparison sends a non-number to the floor too. The radius must stay above 0, as
    // ApplyModel divides by it.
    if (!(radius > MinHeadRadius))
        radius = MinHeadRadius;
    headRadius = radius;
    updateEarsPositions();
    updateTorsoCentre();
    forceUpdate(false);
}

void BinauralPanningSnowmanModel::SetListenerTorsoRadius(float radius)
{
    // Below 0 the torso filters' pole leaves the unit circle and the path
    // delays turn negative: the ears would grow without bound.
    torsoRadius = radius > 0.0f ? radius : 0.0f;
    updateTorsoCentre();
    forceUpdate(false);
}

void BinauralPanningSnowmanModel::SetListenerNeckHeight(float height)
{
    // Not limited: a negative height moves the torso up into the head, and an ear inside the torso
    // counts as shadowed from every direction.
    neckHeight = height;
    updateTorsoCentre();
    forceUpdate(false);
}

void BinauralPanningSnowmanModel::SetTorsoReflectionCoefficient(float c)
{
    if (!(c > 0.0f))
        c = 0.0f;
    else if (c >= 1.0f)
        c = 1.0f;
    // Stored here for voices that SetNumInputs adds later, and copied to the existing ones because
    // each ear renders with its own value.
    torsoReflectionCoefficient = c;
    for (DelayAndFilterVoice& v : voices) {
        v.left.reflectionCoefficient = c;
        v.right.reflectionCoefficient = c;
    }
    forceUpdate(false);
}

void BinauralPanningSnowmanModel::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    std::size_t const old = voices.size();
    // Existing voices keep their state when the count grows; only the added ones are configured
    // below. Shrinking drops the voices at the end.
    if (n <= old) {
        voices.resize(n);
        return;
    }
    DelayAndFilterVoice const prototype;
    voices.resize(n, prototype);
    for (std::size_t i = old; i < n; ++i) {
        for (SnowmanProcessing* ear : {&voices[i].left, &voices[i].right}) {
            for (Delay* d : {&ear->reflectionDelay, &ear->directDelay}) {
                d->SetInterpolationMode(Delay::Allpass);
                d->SetInterpolationTime(30.0f);
            }
            for (FadedIIRFilter* f : {&ear->reflectionFilter, &ear->torsoFilter, &ear->headFilter})
                f->SetOrder(1);
            ear->SetSamplerate(samplerate);
            // Allocates the ear's scratch buffers, which are empty until then, so no voice may
            // render before this call.
            ear->SetMaxBlockSize(buffersize);
            ear->reflectionCoefficient = torsoReflectionCoefficient;
        }
    }
}

void BinauralPanningSnowmanModel::setSourceRelativePosition(unsigned int index, CartesianVector const& P,
                                                            bool immediate)
{
    // Checked against voices itself, which SetNumInputs resizes only after the base class has
    // taken the new count.
    if (index >= voices.size())
        return;
    DelayAndFilterVoice& v = voices[index];
    // Each ear is judged separately, so one can be in the shadow while the other still gets the
    // reflection.
    bool const leftShadow = IsInTorsoShadow(P, leftEarPosition, torsoRadius, torsoCentre);
    v.left.ApplyModel(P, leftEarPosition, leftShadow, torsoRadius, torsoCentre, headRadius, samplerate, immediate);
    bool const rightShadow = IsInTorsoShadow(P, rightEarPosition, torsoRadius, torsoCentre);
    v.right.ApplyModel(P, rightEarPosition, rightShadow, torsoRadius, torsoCentre, headRadius, samplerate,
                       immediate);
}

bool BinauralPanningSnowmanModel::LoadFromFile(char const*)
{
    throw tarnodsp::TarnoDspException("snowman model : no hrtf to load", "pan/VornBinauralPanningSnowmanModel",
                                      __LINE__);
}

void BinauralPanningSnowmanModel::SetSamplerate(float sr)
{
    // Stored before forceUpdate, because setSourceRelativePosition passes this member on to
    // ApplyModel.
    samplerate = sr;
    for (DelayAndFilterVoice& v : voices) {
        v.left.SetSamplerate(sr);
        v.right.SetSamplerate(sr);
    }
    // The filter corners depend on the rate.
    forceUpdate(false);
}

void BinauralPanningSnowmanModel::SetMaxBlockSize(unsigned int n)
{
    // Panner and ear buffers must share one size: ProcessAdding compares n with leftBuffer alone
    // before the ears write to theirs.
    buffersize = n;
    leftBuffer.assign(std::max(n, 1u), 0.0f);
    rightBuffer.assign(std::max(n, 1u), 0.0f);
    for (DelayAndFilterVoice& v : voices) {
        v.left.SetMaxBlockSize(n);
        v.right.SetMaxBlockSize(n);
    }
}

void BinauralPanningSnowmanModel::Clear()
{
    for (DelayAndFilterVoice& v : voices) {
        v.left.Clear();
        v.right.Clear();
    }
}

void BinauralPanningSnowmanModel::SetInterpolationTime(float ms)
{
    for (DelayAndFilterVoice& v : voices) {
        v.left.SetInterpolationTime(ms);
        v.right.SetInterpolationTime(ms);
    }
}

void BinauralPanningSnowmanModel::SetFilterCrossFadeTime(float ms)
{
    for (DelayAndFilterVoice& v : voices) {
        v.left.SetFilterCrossFadeTime(ms);
        v.right.SetFilterCrossFadeTime(ms);
    }
}

void BinauralPanningSnowmanModel::Process(float** outputs, float** inputs, unsigned long n,
                                          short const* activeInputs)
{
    binaural::ProcessEars(*this, outputs, inputs, n, activeInputs, leftBuffer.size(),
                          numInputs == 1 && !voices.empty(), [&] {
                              // Both ears are rendered before either output is written, so an
                              // output that shares memory with inputs[0] cannot spoil the second
                              // ear's input.
                              voices[0].left.Process(leftBuffer.data(), inputs[0], n);
                              voices[0].right.Process(rightBuffer.data(), inputs[0], n);
                              std::copy(leftBuffer.begin(), leftBuffer.begin() + n, outputs[0]);
                              std::copy(rightBuffer.begin(), rightBuffer.begin() + n, outputs[1]);
                          });
}

void BinauralPanningSnowmanModel::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                                short const* activeInputs)
{
    // A block longer than the scratch buffers is dropped whole, leaving the outputs as they were.
    if (n > leftBuffer.size())
        return;
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs, [&](unsigned int i) {
        // The scratch buffers are overwritten by the next source, so each one is added to the
        // outputs before the next is rendered.
        voices[i].left.Process(leftBuffer.data(), inputs[i], n);
        voices[i].right.Process(rightBuffer.data(), inputs[i], n);
        for (unsigned long k = 0; k < n; ++k) {
            outputs[0][k] += leftBuffer[k];
            outputs[1][k] += rightBuffer[k];
        }
    });
}

}  // namespace Vorn
