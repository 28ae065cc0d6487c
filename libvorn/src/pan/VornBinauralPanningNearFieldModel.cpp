/*
 * Filters a source separately for each ear: an HRTF filter that also carries the interaural delay,
 * a second filter for close distances, then a gain that falls with distance.
 * setSourceRelativePosition chooses filter points, delays and gain targets for a position;
 * renderSource applies them and leaves one source's ears in leftBuffer and rightBuffer, which
 * Process copies out and ProcessAdding adds. Filter sets are exchanged by swapping whole objects,
 * and the voices get the new type and coefficient count before forceUpdate is called.
 */
#include "pan/VornBinauralPanningNearFieldModel.h"

#include "accelerate/VectorOps.h"
#include "pan/VornBinauralBlocks.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornNullPanning.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

// Turns a path difference in metres into a delay in milliseconds: 0.1 m gives about 0.29 ms.
constexpr float MsPerMetre = 2.9411764f;
// Distances below this give the gain of this distance (metres).
constexpr float NearestGainDistance = 0.01f;

float length(CartesianVector const& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

}  // namespace

// The default type is just a start: SetNumInputs gives a new voice the panner's current filter
// types and coefficient counts.
BinauralPanningNearfield::Voice::Voice()
    : leftHrtf(HrtfFiltering::DefaultHrtfFilterType, true), leftNearfield(HrtfFiltering::DefaultHrtfFilterType, true),
      rightHrtf(HrtfFiltering::DefaultHrtfFilterType, true), rightNearfield(HrtfFiltering::DefaultHrtfFilterType, true)
{
}

Pan* BinauralPanningNearfield::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // The filters serve two ears, so another output count gets a NullPanning. The caller owns the
    // returned object.
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningNearfield(numInputs, 2);
}

BinauralPanningNearfield::BinauralPanningNearfield(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), hrtfFilterType(DefaultHrtfFilterType),
      nearfieldFilterType(DefaultNearfieldFilterType), numHrtfCoefficients(25), numNearfieldCoefficients(25),
      hrtfFiltersEnabled(true), nearfieldFiltersEnabled(true), distanceAttenuationEnabled(true),
      crossEarsHrtfSelectionEnabled(true), delaysCorrectionEnabled(false), gainsCorrectionEnabled(false),
      minimumRadius(VornDefaultParameters::MinRadius),
      measurementSphereRadius(VornDefaultParameters::DefaultHRTFMeasurementSphereRadius),
      leftBuffer(DefaultBlockSize, 0.0f), rightBuffer(DefaultBlockSize, 0.0f), gainBuffer(DefaultBlockSize, 0.0f)
{
    // The order matters from here. The HRTF set comes before SetNumInputs, which passes its
    // coefficient count to the new voices, and the cross-fade time comes after, because that
    // setter reaches just the voices that exist. The near-field count stays at 25 until
    // LoadCompensationSet replaces it.
    updateEarsPositions();
    hrtf.reset(new Hrtf(""));
    numHrtfCoefficients = hrtf->GetNumCoefficients();
    compensationFilters.reset(new NearfieldCompensationFilters(""));
    SetNumInputs(inputs);
    SetFilterCrossFadeTime(DefaultCrossFadeTime);
    setHrtfFilterType(hrtfFilterType, true);
    setNearfieldFilterType(nearfieldFilterType, true);
    SetITDType(DefaultItdType);
}

BinauralPanningNearfield::~BinauralPanningNearfield() = default;

void BinauralPanningNearfield::updateEarsPositions()
{
    // The ears lie on the x axis, the left at negative x, one head radius from the centre. They
    // are stored, so a change of headRadius has to be followed by this call.
    leftEarPosition = headCentre - CartesianVector(headRadius, 0.0f, 0.0f);
    rightEarPosition = headCentre + CartesianVector(headRadius, 0.0f, 0.0f);
}

void BinauralPanningNearfield::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    leftHrtfPoints.resize(n);
    rightHrtfPoints.resize(n);
    leftDelays.resize(n, 0.0f);
    rightDelays.resize(n, 0.0f);
    leftGains.resize(n, 1.0f);
    rightGains.resize(n, 1.0f);
    std::size_t const old = voices.size();
    // Shrinking drops the last voices and their ramps; the ones that stay need no setup.
    if (n <= old) {
        voices.resize(n);
        leftGainRamps.resize(n);
        rightGainRamps.resize(n);
        return;
    }
    leftGainRamps.resize(n);
    rightGainRamps.resize(n);
    // New voices start as copies of one prototype and are set up below. Those under old are not
    // configured again.
    Voice const prototype;
    voices.resize(n, prototype);
    for (std::size_t i = old; i < n; ++i) {
        Voice& v = voices[i];
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.rightHrtf}) {
            unit->SetFilterType(hrtfFilterType);
            unit->SetNumCoefficients(numHrtfCoefficients);
        }
        for (HrtfFiltering* unit : {&v.leftNearfield, &v.rightNearfield}) {
            unit->SetFilterType(nearfieldFilterType);
            unit->SetNumCoefficients(numNearfieldCoefficients);
            // The HRTF unit already delays this ear's signal; a delay here would come on top of
            // it.
            unit->SetNeedToProcessITD(false);
        }
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.leftNearfield, &v.rightHrtf, &v.rightNearfield})
            unit->Configure(samplerate, buffersize, true);
        leftGainRamps[i].SetSamplerate(samplerate);
        rightGainRamps[i].SetSamplerate(samplerate);
    }
}

void BinauralPanningNearfield::setHrtfFilterType(HRTFFilterType type, bool update)
{
    hrtfFilterType = type;
    for (Voice& v : voices) {
        v.leftHrtf.SetFilterType(type);
        v.rightHrtf.SetFilterType(type);
    }
    // LoadSet passes false and calls forceUpdate itself, once the set and the coefficient count
    // match the type too.
    if (update)
        forceUpdate(false);
}

void BinauralPanningNearfield::setNearfieldFilterType(HRTFFilterType type, bool update)
{
    nearfieldFilterType = type;
    for (Voice& v : voices) {
        v.leftNearfield.SetFilterType(type);
        v.rightNearfield.SetFilterType(type);
    }
    if (update)
        forceUpdate(false);
}

bool BinauralPanningNearfield::LoadFromFile(char const* name)
{
    // A null name is passed on as an empty one. After a successful load candidate holds the former
    // set, which is destroyed on return.
    std::unique_ptr<Hrtf> candidate(new Hrtf(name == nullptr ? "" : name));
    return LoadSet(candidate);
}

// Swaps instead of copying: on success the caller's pointer holds the former set, and the caller
// decides when it is freed. On failure both sets stay where they were.
bool BinauralPanningNearfield::LoadSet(std::unique_ptr<Hrtf>& candidate)
{
    HRTFFilterType type;
    if (candidate == nullptr || !binaural::IsUsableEarSet(*candidate, Binaural, type))
        return false;
    setHrtfFilterType(type, false);
    numHrtfCoefficients = candidate->GetNumCoefficients();
    std::swap(hrtf, candidate);
    for (Voice& v : voices) {
        v.leftHrtf.SetNumCoefficients(numHrtfCoefficients);
        v.rightHrtf.SetNumCoefficients(numHrtfCoefficients);
    }
    forceUpdate(false);
    return true;
}

bool BinauralPanningNearfield::LoadCompensationFilters(char const* name)
{
    std::unique_ptr<NearfieldCompensationFilters> candidate(
        new NearfieldCompensationFilters(name == nullptr ? "" : name));
    return LoadCompensationSet(candidate);
}

// Works like LoadSet for the near-field units. Their delay is switched off again after the change
// of type and length, so that the HRTF units alone carry it.
bool BinauralPanningNearfield::LoadCompensationSet(std::unique_ptr<NearfieldCompensationFilters>& candidate)
{
    HRTFFilterType type;
    if (candidate == nullptr || !binaural::IsUsableEarSet(*candidate, NearfieldCompensationFilter, type))
        return false;
    setNearfieldFilterType(type, false);
    numNearfieldCoefficients = candidate->GetNumCoefficients();
    std::swap(compensationFilters, candidate);
    for (Voice& v : voices) {
        v.leftNearfield.SetNumCoefficients(numNearfieldCoefficients);
        v.rightNearfield.SetNumCoefficients(numNearfieldCoefficients);
        v.leftNearfield.SetNeedToProcessITD(false);
        v.rightNearfield.SetNeedToProcessITD(false);
    }
    forceUpdate(false);
    return true;
}

HrtfHeaderInfos const* BinauralPanningNearfield::GetHrtfHeaderInfos() const
{
    // Needs no null test: the constructor creates the set and LoadSet refuses a null candidate.
    return &hrtf->GetHrtfHeaderInfos();
}

HrtfHeaderInfos const* BinauralPanningNearfield::GetCompensationFiltersInfo() const
{
    return compensationFilters ? &compensationFilters->GetHrtfHeaderInfos() : nullptr;
}

void BinauralPanningNearfield::EnableHrtfFilters(bool on)
{
    // When off, renderSource copies the input to both ears, which leaves out the interaural delay
    // too, since the HRTF units hold it.
    hrtfFiltersEnabled = on;
    forceUpdate(false);
}

void BinauralPanningNearfield::EnableNearfieldFilters(bool on)
{
    nearfieldFiltersEnabled = on;
    forceUpdate(false);
}

void BinauralPanningNearfield::EnableDistanceAttenuation(bool on)
{
    // When off, both gain targets are 1 and the gains correction has no effect.
    distanceAttenuationEnabled = on;
    forceUpdate(false);
}

void BinauralPanningNearfield::EnableCrossEarsHrtfSelection(bool on)
{
    // When off, both ears take their filter from the one point nearest to the source.
    crossEarsHrtfSelectionEnabled = on;
    forceUpdate(false);
}

void BinauralPanningNearfield::EnableDelaysCorrection(bool on)
{
    // Matters just for biquad cascade filters, the one type for which setSourceRelativePosition
    // sets delays.
    delaysCorrectionEnabled = on;
    forceUpdate(false);
}

void BinauralPanningNearfield::EnableGainsCorrection(bool on)
{
    // Chooses between one gain for both ears, from the length of the source's position, and a gain
    // from each ear's own distance.
    gainsCorrectionEnabled = on;
    forceUpdate(false);
}

void BinauralPanningNearfield::SetMinimumRadiusAroundListener(float radius)
{
    // NaN and infinity leave the radius as it was. A value inside the head is raised: 0.05 with a
    // head radius of 0.08 becomes 0.08.
    if (!std::isfinite(radius))
        return;
    minimumRadius = std::max(radius, headRadius);
    forceUpdate(false);
}

void BinauralPanningNearfield::SetListenerHeadRadius(float radius)
{
    // The negated comparison sends NaN to 0 along with negative values.
    if (!(radius >= 0.0f))
        radius = 0.0f;
    // Keeps the ears on or inside the measurement sphere, where a line through an ear meets the
    // sphere.
    if (radius >= measurementSphereRadius)
        radius = measurementSphereRadius;
    headRadius = radius;
    updateEarsPositions();
}

// Finds where the line from ear E through source S meets the measurement sphere. Its points are E
// + D * l, with l = 0 at the ear and l = 1 at the source; putting them into the sphere's equation
// gives A l squared + B l + K = 0, where W is the ear seen from the head's centre.
bool BinauralPanningNearfield::getCrossEarsPosition(CartesianVector const& S, CartesianVector const& E,
                                                    CartesianVector& result) const
{
    CartesianVector const D = S - E;
    CartesianVector const W = E - headCentre;
    float const A = Dot(D, D);
    float const B = 2.0f * Dot(D, W);
    float const K = Dot(W, W) - measurementSphereRadius * measurementSphereRadius;
    float const discriminant = B * B - 4.0f * A * K;
    // A source at the ear has no line; an ear outside the sphere may miss it.
    if (!(A > 0.0f) || !(discriminant >= 0.0f))
        return false;
    float const root = std::sqrt(discriminant);
    // The larger root lies ahead of the ear, on the source's side. On the x axis, with the centre
    // at 0, radius 1, the ear at -0.1 and the source at -0.5, the discriminant is 0.64 and l =
    // (0.8 - 0.08) / 0.32 = 2.25, which puts the crossing at -1.
    float l = (root - B) / (2.0f * A);
    if (l < 0.0f || (l == 0.0f && D.x < 0.0f))
        l = (-B - root) / (2.0f * A);
    result = E + D * l;
    return std::isfinite(result.x) && std::isfinite(result.y) && std::isfinite(result.z);
}

void BinauralPanningNearfield::getCrossEarsHRTFPoints(CartesianVector const& P, HrtfPoint& leftPoint,
                                                      HrtfPoint& rightPoint)
{
    CartesianVector S = P;
    float const m = minimumRadius;
    // A source on or inside the minimum sphere moves along z onto its surface, to the side where z
    // is not negative. With m = 0.2, (0.12, 0, 0) becomes (0.12, 0, 0.16). The max keeps rounding
    // from putting a negative value under the root.
    if (!(length(P) > m))
        S = CartesianVector(P.x, P.y, std::sqrt(std::max(0.0f, m * m - P.x * P.x - P.y * P.y)));
    // Without a crossing the point nearest to the source itself is used.
    CartesianVector leftCross = S;
    CartesianVector rightCross = S;
    // When there is no crossing, the early return leaves the result untouched, so the starting
    // value S stays in use.
    getCrossEarsPosition(S, leftEarPosition, leftCross);
    getCrossEarsPosition(S, rightEarPosition, rightCross);
    leftPoint = hrtf->GetNearestHrtfPoint(leftCross);
    rightPoint = hrtf->GetNearestHrtfPoint(rightCross);
}

void BinauralPanningNearfield::setChannel(HrtfFiltering& unit, HrtfPoint const& point, unsigned int channel)
{
    unsigned int const length = point.filterLength;
    // Channels lie one after another, filterLength values each: at length 25, channel 1 starts at
    // 25 and needs 50 values in all. A point with too few leaves the unit's coefficients as they
    // are.
    if (length == 0 || point.coefficients.size() < static_cast<std::size_t>(channel + 1) * length)
        return;
    unit.SetCoefficients(point.coefficients.data() + channel * length, length, false);
}

// The last parameter is ignored, so the gains ramp to their targets even when an immediate change
// is asked for. The filter points are chosen first because the delay correction further down reads
// their positions.
void BinauralPanningNearfield::setSourceRelativePosition(unsigned int i, CartesianVector const& P, bool)
{
    if (i >= voices.size())
        return;
    float const R = measurementSphereRadius;
    float const m = minimumRadius;
    float const distance = length(P);

    if (crossEarsHrtfSelectionEnabled) {
        getCrossEarsHRTFPoints(P, leftHrtfPoints[i], rightHrtfPoints[i]);
    } else {
        HrtfPoint const& nearest = hrtf->GetNearestHrtfPoint(P);
        leftHrtfPoints[i] = nearest;
        rightHrtfPoints[i] = nearest;
    }

    if (!distanceAttenuationEnabled) {
        leftGains[i] = 1.0f;
        rightGains[i] = 1.0f;
    } else if (!gainsCorrectionEnabled) {
        // A head radius of 0 lets the minimum radius be 0: a source at the
        // centre would get no finite gain.
        float const g = R / std::max(std::max(distance, m), NearestGainDistance);
        // Outside the minimum radius the gain is 1 at distance R, 2 at half of it and 0.5 at
        // twice.
        leftGains[i] = g;
        rightGains[i] = g;
    } else {
        // A source outside the minimum sphere is never nearer an ear than this.
        float const floor = std::max(m - headRadius, NearestGainDistance);
        // With R = 1, a head radius of 0.1 centred at 0 and a source at x = 1, the left ear is 1.1
        // away and gets 0.91, the right 0.9 away and gets 1.11.
        leftGains[i] = R / std::max(length(P - leftEarPosition), floor);
        rightGains[i] = R / std::max(length(P - rightEarPosition), floor);
    }
    leftGainRamps[i].Start(leftGains[i], tarnodsp::Ramp::DefaultRampDuration);
    rightGainRamps[i].Start(rightGains[i], tarnodsp::Ramp::DefaultRampDuration);

    Voice& v = voices[i];
    if (hrtfFilterType == HRTFFilterBiquadCascade) {
        getMonauralDelays(P, hrtf.get(), leftDelays[i], rightDelays[i]);
        if (delaysCorrectionEnabled) {
            // Half the difference, in ms, between the source's distances to the two chosen points.
            // One of a + delta and a - delta is 0, so the whole difference goes to a single ear:
            // with the left point 0.1 m farther, delta is 0.147, the left delay changes by 0.294
            // and the right stays.
            float const delta = (length(P - leftHrtfPoints[i].position) - length(P - rightHrtfPoints[i].position)) *
                                MsPerMetre * 0.5f;
            float const a = std::fabs(delta);
            if (distance > R) {
                leftDelays[i] += a + delta;
                rightDelays[i] += a - delta;
            } else {
                // On or inside the measurement sphere the correction is subtracted instead, and
                // the max stops a delay from going below 0.
                leftDelays[i] = std::max(0.0f, leftDelays[i] - (a + delta));
                rightDelays[i] = std::max(0.0f, rightDelays[i] - (a - delta));
            }
        }
        v.leftHrtf.SetDelay(leftDelays[i], false);
        v.rightHrtf.SetDelay(rightDelays[i], false);
    }

    setChannel(v.leftHrtf, leftHrtfPoints[i], 0);
    setChannel(v.rightHrtf, rightHrtfPoints[i], 1);

    if (nearfieldFilterType != HRTFFilterCopy && compensationFilters && compensationFilters->GetNumPoints() > 0 &&
        distance <= compensationFilters->GetMaxDistance()) {
        // Looked up with z set to 0, so height has no part in the choice of filter, though it
        // counts in the distance tested above.
        HrtfPoint const& point = compensationFilters->GetNearestHrtfPoint(CartesianVector(P.x, P.y, 0.0f));
        setChannel(v.leftNearfield, point, 0);
        setChannel(v.rightNearfield, point, 1);
    }
}

void BinauralPanningNearfield::SetSamplerate(float sr)
{
    samplerate = sr;
    for (Voice& v : voices)
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.leftNearfield, &v.rightHrtf, &v.rightNearfield})
            unit->SetSamplerate(sr);
    for (auto& r : leftGainRamps)
        r.SetSamplerate(sr);
    for (auto& r : rightGainRamps)
        r.SetSamplerate(sr);
}

void BinauralPanningNearfield::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // Holds one element even when n is 0, so data() points at real storage. The size of leftBuffer
    // is also the limit ProcessAdding tests a block against.
    leftBuffer.assign(std::max(n, 1u), 0.0f);
    rightBuffer.assign(std::max(n, 1u), 0.0f);
    gainBuffer.assign(std::max(n, 1u), 0.0f);
    for (Voice& v : voices)
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.leftNearfield, &v.rightHrtf, &v.rightNearfield})
            unit->SetMaxBlockSize(n);
}

void BinauralPanningNearfield::Clear()
{
    // Just the filter units are cleared; the gain ramps go on from where they are.
    for (Voice& v : voices)
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.leftNearfield, &v.rightHrtf, &v.rightNearfield})
            unit->Clear();
}

void BinauralPanningNearfield::SetInterpolationTime(float ms)
{
    // The near-field units are left out because their delay processing is switched off.
    for (Voice& v : voices) {
        v.leftHrtf.SetInterpolationTime(ms);
        v.rightHrtf.SetInterpolationTime(ms);
    }
}

void BinauralPanningNearfield::SetFilterCrossFadeTime(float ms)
{
    for (Voice& v : voices)
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.leftNearfield, &v.rightHrtf, &v.rightNearfield})
            unit->SetCrossFadeTime(ms);
}

void BinauralPanningNearfield::SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method)
{
    for (Voice& v : voices)
        for (HrtfFiltering* unit : {&v.leftHrtf, &v.leftNearfield, &v.rightHrtf, &v.rightNearfield})
            unit->SetFIRFiltersImplementationMethod(method);
}

void BinauralPanningNearfield::renderSource(unsigned int i, float* input, unsigned long n)
{
    // All sources share leftBuffer and rightBuffer, so the caller must copy or add the result
    // before it renders the next source. The length is not tested here: n must fit the buffers.
    Voice& v = voices[i];
    float* left = leftBuffer.data();
    float* right = rightBuffer.data();
    if (hrtfFiltersEnabled) {
        v.leftHrtf.Process(left, input, n);
        v.rightHrtf.Process(right, input, n);
    } else {
        std::copy(input, input + n, left);
        std::copy(input, input + n, right);
    }
    if (nearfieldFiltersEnabled) {
        // Runs in place on the HRTF result, so the unit has to accept the same buffer as input and
        // output.
        v.leftNearfield.Process(left, left, n);
        v.rightNearfield.Process(right, right, n);
    }
    // The distance gains glide sample by sample: a gain that stepped once per
    // block would be heard as zipper noise on a source moving in depth.
    float const g = BinauralSqrt2Div2;
    float* gains = gainBuffer.data();
    for (int ear = 0; ear < 2; ++ear) {
        tarnodsp::Ramp& ramp = ear == 0 ? leftGainRamps[i] : rightGainRamps[i];
        float* signal = ear == 0 ? left : right;
        // A running ramp needs a factor per sample, followed by the fixed level g. Once it has
        // settled, both fold into one factor: a gain of 2 gives k of about 1.41.
        if (ramp.IsRunning()) {
            ramp.Process(gains, static_cast<int>(n));
            vDSP_vmul(signal, 1, gains, 1, signal, 1, n);
            vDSP_vsmul(signal, 1, &g, signal, 1, n);
        } else {
            float const k = ramp.GetCurrentValue() * g;
            vDSP_vsmul(signal, 1, &k, signal, 1, n);
        }
    }
}

void BinauralPanningNearfield::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    binaural::ProcessEars(*this, outputs, inputs, n, activeInputs, leftBuffer.size(),
                          numInputs == 1 && !voices.empty(), [&] {
                              // Both ears are finished in the panner's own buffers before an
                              // output is written, so an output may be the input buffer itself.
                              renderSource(0, inputs[0], n);
                              std::copy(leftBuffer.begin(), leftBuffer.begin() + n, outputs[0]);
                              std::copy(rightBuffer.begin(), rightBuffer.begin() + n, outputs[1]);
                          });
}

void BinauralPanningNearfield::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                             short const* activeInputs)
{
    // A block longer than the buffers adds nothing, and the outputs keep what they held.
    if (n > leftBuffer.size())
        return;
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs, [&](unsigned int i) {
        renderSource(i, inputs[i], n);
        vDSP_vadd(leftBuffer.data(), 1, outputs[0], 1, outputs[0], 1, n);
        vDSP_vadd(rightBuffer.data(), 1, outputs[1], 1, outputs[1], 1, n);
    });
}

}  // namespace Vorn
