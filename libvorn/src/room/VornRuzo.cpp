/*
 * Keeps a source's perceptual factors and acoustical criteria in step and derives from them the
 * filter, gain and decay settings for the signal processing. Setting a factor recomputes the
 * criteria, setting a criterion recomputes the factors, and the side that was set keeps its
 * values. A change of distance, radius or drop goes through updateLocalisation, which can move the
 * source presence and with it the criteria. The getters of DSP parameters run updateDsp first, so
 * setters need no explicit update; GetEnergies only reads what the last such run left.
 */
#include "room/VornRuzo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vorn {

using P = VornDefaultParameters;

namespace {

bool differs(float a, float b)
{
    // False when either value is NaN, so setFactor and setCriterion ignore a NaN.
    return a < b || a > b;
}

float limitUpperFirst(float v, float lo, float hi)
{
    if (v > hi)
        return hi;
    if (v < lo)
        return lo;
    return v;
}

// Inverse of the factor 3 in crit2fact: a presence factor of 0 is -40 dB and one of 120 is 0 dB.
constexpr float OneThird = 0.33333334f;

}  // namespace

// Mean over the sphere of a pattern that falls by half its power at theta, the one updateDsp
// applies in dB, here without its -30 dB limit. With a = 1 - cos(theta) the mean is k (1 - exp(-1
// / k)), where k = a / (2 ln 2). 90 degrees gives 0.541 and 180 degrees 0.721, the largest value
// it can take.
float OmniEnergy(float theta)
{
    float const k = 0.7213475f * (1.0f - std::cos(theta));
    if (k == 0.0f)
        return 0.0f;
    return k * (1.0f - std::exp(-1.0f / k));
}

float const Aperture::minOmniGain = OmniEnergy(VornDefaultParameters::MinAperture);
float const Aperture::maxOmniGain = OmniEnergy(VornDefaultParameters::MaxAperture);

// Splits the one aperture angle into three band angles. In each band the omni gain minus the axis
// gain is read as a mean energy and turned back into the angle that would give it; the ratios of
// these reference angles then spread the set angle around the mid band.
void Aperture::applyApertureConstraints(HLShelfParameters const& omni, HLShelfParameters const& axis,
                                        Aperture& aperture)
{
    auto referenceAngle = [](float omniGain, float axisGain) {
        float const difference = std::clamp(omniGain - axisGain, -20.0f, 0.0f);
        // The upper limit stays below 1, which keeps the divisor 1 - x in the next step positive.
        float const x = std::clamp(std::pow(10.0f, difference / 10.0f), minOmniGain, maxOmniGain);
        // Closed-form approximation of the inverse of OmniEnergy. For x = 0.72135 it gives k =
        // 1.4438 instead of 1.4427, hence y = -1.0015: without the clamp on y, acos would return
        // NaN there.
        float const k = (3.0f * x + std::sqrt(12.0f * x - 3.0f * x * x)) / (12.0f * (1.0f - x));
        float const y = std::clamp(1.0f - 1.3862944f * k, -1.0f, 1.0f);
        return limitUpperFirst(std::acos(y), P::MinAperture, P::MaxAperture);
    };
    float const low = referenceAngle(omni.gainLow, axis.gainLow);
    float const mid = referenceAngle(omni.gainMed, axis.gainMed);
    float const high = referenceAngle(omni.gainHigh, axis.gainHigh);
    // A band angle may leave the aperture range: a set angle of 100 degrees with references of 120
    // (low) and 60 (mid) gives 200. updateDsp limits it where it is used.
    aperture.angleLow = aperture.angle * low / mid;
    aperture.angleMid = aperture.angle;
    aperture.angleHigh = aperture.angle * high / mid;
}

void SourceDspParameters::ToArray(float* v) const
{
    v[0] = delay;
    v[1] = distance;
    HLShelfParameters const* filters[4] = {&directFilter, &roomFilter, &earlyFilter, &clusterFilter};
    for (int f = 0; f < 4; ++f) {
        // Filter f takes the six slots from 2 + 6 f, so the four fill 2 to 25 and the array needs
        // room for 28 values.
        float* o = v + 2 + 6 * f;
        o[0] = filters[f]->gain;
        o[1] = filters[f]->gainLow;
        o[2] = filters[f]->gainMed;
        o[3] = filters[f]->gainHigh;
        o[4] = filters[f]->freqLow;
        o[5] = filters[f]->freqHigh;
    }
    v[26] = reverbGain;
    v[27] = panRev;
}

// Compares through ToArray, so a new field takes part only once it is written there too.
bool SourceDspParameters::SameAs(SourceDspParameters const& other) const
{
    float a[NumValues], b[NumValues];
    ToArray(a);
    other.ToArray(b);
    for (unsigned int i = 0; i < NumValues; ++i)
        if (differs(a[i], b[i]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------

Ruzo::Ruzo()
    : distance(P::sourceReferenceDistance),
      orientation(P::DefaultYaw, P::DefaultPitch, 0.0f),
      aperture(P::DefaultApertureRadians),
      omniFilter(P::HLShelfDefaultGain, P::HLShelfDefaultGainLow, P::HLShelfDefaultGainMed,
                 P::HLShelfDefaultGainHigh, P::HLShelfDefaultFreqLow, P::HLShelfDefaultFreqHigh),
      axisFilter(omniFilter),
      radius(P::DefaultRadius),
      drop(P::DefaultDrop),
      freqLow(P::DefaultReverbCrossoverFrequencyLow),
      freqHigh(P::DefaultReverbCrossoverFrequencyHigh),
      previousDistance(1.0f),
      dropModel(Logarithmic),
      energyDirect(1.0f),
      energyEarly(1.0f),
      energyCluster(1.0f),
      energyReverb(1.0f),
      edtLower(0.1f),
      edtUpper(10.0f)
{
}

void Ruzo::ResetToDefaults()
{
    // Distance, radius, drop, aperture and filters keep their values; only the factors and the
    // criteria derived from them go back.
    factors = PerceptualFactors();
    convertFactors();
}

// The order follows the dependencies: the decay time and the two presences give the reverberant
// energy, that gives the bounds of the early decay time, and the early decay time gives the
// cluster energy that bounds the source width.
void Ruzo::fact2crit(AcousticalCriteria& C, PerceptualFactors const& F, float& edtMin, float& edtMax)
{
    C.sourcePresence = F.sourcePresence * OneThird - 40.0f;
    C.sourceWarmth = F.sourceWarmth * OneThird - 10.0f;
    C.sourceBrillance = F.sourceBrillance * OneThird - 10.0f;
    C.roomPresence = F.roomPresence * OneThird - 40.0f;
    // A factor of 0 gives 0.1 s, 50 gives 1 s and 100 gives 10 s.
    float const T = std::pow(10.0f, (0.2f * F.roomReverberance - 10.0f) / 10.0f);
    C.decayTime = T;

    float const D = std::pow(10.0f, C.sourcePresence / 10.0f);
    float const Pw = std::pow(10.0f, C.roomPresence / 10.0f);
    float const R = RoomModel::ReverberantEnergy(D, Pw, T);
    RoomModel::EarlyDecayTimeBounds(D, R, T, edtMin, edtMax);

    float const lnMin = std::log(edtMin), lnMax = std::log(edtMax);
    // Interpolates on a logarithmic scale: a factor of 0 gives edtMin, 25 the geometric mean of
    // the bounds and 50 edtMax.
    C.earlyDecayTime = std::exp(lnMin + 0.02f * F.runningReverberance * (lnMax - lnMin));

    float const K = RoomModel::ClusterEnergy(C.earlyDecayTime, T, R, D);
    float aswMin = 0.0f, aswMax = 0.0f;
    RoomModel::WidthBounds(K, D, aswMin, aswMax);
    C.apparentSourceWidth = std::clamp(aswMin + 0.02f * F.envelopment * (aswMax - aswMin), -30.0f, 0.0f);

    // Heaviness reaches the ratio 1 at 25, liveness at 50, because their slopes are 0.4 and 0.2.
    C.heaviness = std::pow(10.0f, (0.4f * F.heaviness - 10.0f) / 10.0f);
    C.liveness = std::pow(10.0f, (0.2f * F.liveness - 10.0f) / 10.0f);
}

// Undoes fact2crit step by step. Values outside their bounds are limited in local copies only, so
// the criteria stay as they were set while the factors show the nearest reachable position, until
// the next convertFactors replaces the criteria.
void Ruzo::crit2fact(PerceptualFactors& F, AcousticalCriteria const& C, float, float)
{
    F.sourcePresence = 3.0f * (C.sourcePresence + 40.0f);
    F.sourceWarmth = 3.0f * (C.sourceWarmth + 10.0f);
    F.sourceBrillance = 3.0f * (C.sourceBrillance + 10.0f);
    F.roomPresence = 3.0f * (C.roomPresence + 40.0f);

    float const T = std::clamp(C.decayTime, P::MinDecayTime, P::MaxDecayTime);

    float const D = std::pow(10.0f, C.sourcePresence / 10.0f);
    float const Pw = std::pow(10.0f, C.roomPresence / 10.0f);
    float const R = RoomModel::ReverberantEnergy(D, Pw, T);
    float edtMin = 0.0f, edtMax = 0.0f;
    RoomModel::EarlyDecayTimeBounds(D, R, T, edtMin, edtMax);
    // A 10 s room with little direct sound has bounds up to T + 0.4 s: the
    // early decay time limits must not cut into them, or the factors set
    // there come back as the foot of the scale.
    float const x = std::clamp(C.earlyDecayTime, std::min(P::MinEarlyDecayTime, edtMin),
                               std::max(P::MaxEarlyDecayTime, edtMax));

    // The limited value also goes into ClusterEnergy below, so that the width bounds match those
    // fact2crit finds for the resulting factor.
    float const B = x > edtMax ? edtMax : std::max(edtMin, x);
    F.runningReverberance = 50.0f * (std::log(B) - std::log(edtMin)) / (std::log(edtMax) - std::log(edtMin));
    // A presence so far out that no direct or no room energy is left makes the
    // two bounds meet (0/0): the scale has shrunk to its foot.
    if (!std::isfinite(F.runningReverberance))
        F.runningReverberance = 0.0f;

    float const w = std::clamp(C.apparentSourceWidth, -30.0f, 0.0f);
    float const K = RoomModel::ClusterEnergy(B, T, R, D);
    float aswMin = 0.0f, aswMax = 0.0f;
    RoomModel::WidthBounds(K, D, aswMin, aswMax);
    float const A = w > aswMax ? aswMax : std::max(aswMin, w);
    F.envelopment = 50.0f * (A - aswMin) / (aswMax - aswMin);
    if (!std::isfinite(F.envelopment))
        F.envelopment = 0.0f;

    F.roomReverberance = 5.0f * (10.0f * std::log10(T) + 10.0f);
    float const h = std::clamp(C.heaviness, P::MinDecayTimeLow, P::MaxDecayTimeLow);
    F.heaviness = 2.5f * (10.0f * std::log10(h) + 10.0f);
    float const l = std::clamp(C.liveness, P::MinDecayTimeHigh, P::MaxDecayTimeHigh);
    F.liveness = 5.0f * (10.0f * std::log10(l) + 10.0f);
}

void Ruzo::convertFactors()
{
    fact2crit(criteria, factors, edtLower, edtUpper);
}

void Ruzo::convertCriteria()
{
    crit2fact(factors, criteria, edtLower, edtUpper);
}

// An unchanged value returns early, which also spares criteria that were set directly from being
// recomputed. The field is a member of factors and must be stored before convertFactors reads it.
void Ruzo::setFactor(float& field, float v)
{
    if (!differs(v, field))
        return;
    field = v;
    convertFactors();
}

// The other criteria stay, but their factors can move: a new source presence shifts the bounds on
// which running reverberance and envelopment are measured.
void Ruzo::setCriterion(float& field, float v)
{
    if (!differs(v, field))
        return;
    field = v;
    convertCriteria();
}

void Ruzo::SetSourcePresenceFact(float v) { setFactor(factors.sourcePresence, v); }
void Ruzo::SetSourceWarmthFact(float v) { setFactor(factors.sourceWarmth, v); }
void Ruzo::SetSourceBrillanceFact(float v) { setFactor(factors.sourceBrillance, v); }
void Ruzo::SetRoomPresenceFact(float v) { setFactor(factors.roomPresence, v); }
void Ruzo::SetRunningReverberanceFact(float v) { setFactor(factors.runningReverberance, v); }
void Ruzo::SetEnvelopmentFact(float v) { setFactor(factors.envelopment, v); }
void Ruzo::SetRoomReverberanceFact(float v) { setFactor(factors.roomReverberance, v); }
void Ruzo::SetHeavinessFact(float v) { setFactor(factors.heaviness, v); }
void Ruzo::SetLivenessFact(float v) { setFactor(factors.liveness, v); }

void Ruzo::SetPerceptualFactors(PerceptualFactors const& f)
{
    // One conversion serves the whole set, where the single setters would convert after each
    // change.
    factors = f;
    convertFactors();
}

void Ruzo::SetSourcePresenceCrit(float v) { setCriterion(criteria.sourcePresence, v); }
void Ruzo::SetSourceWarmthCrit(float v) { setCriterion(criteria.sourceWarmth, v); }
void Ruzo::SetSourceBrillanceCrit(float v) { setCriterion(criteria.sourceBrillance, v); }
void Ruzo::SetRoomPresenceCrit(float v) { setCriterion(criteria.roomPresence, v); }
void Ruzo::SetEarlyDecayTimeCrit(float v) { setCriterion(criteria.earlyDecayTime, v); }
void Ruzo::SetApparentSourceWidthCrit(float v) { setCriterion(criteria.apparentSourceWidth, v); }
void Ruzo::SetDecayTimeCrit(float v) { setCriterion(criteria.decayTime, v); }
void Ruzo::SetHeavinessCrit(float v) { setCriterion(criteria.heaviness, v); }
void Ruzo::SetLivenessCrit(float v) { setCriterion(criteria.liveness, v); }

void Ruzo::SetAcousticalCriteria(AcousticalCriteria const& c)
{
    criteria = c;
    convertCriteria();
}

void Ruzo::GetEnergies(float& direct, float& early, float& cluster, float& reverb) const
{
    // These are the energies of the last updateDsp, or 1 before the first; a setter alone does not
    // refresh them.
    direct = energyDirect;
    early = energyEarly;
    cluster = energyCluster;
    reverb = energyReverb;
}

void Ruzo::SetDistance(float metres)
{
    // A NaN would poison the distance law for good: keep the old distance.
    if (std::isnan(metres))
        return;
    distance = limitUpperFirst(metres, radius, P::maxSourceDistance);
    updateLocalisation();
}

void Ruzo::SetRadius(float metres)
{
    if (std::isnan(metres))
        return;
    // The sign is dropped. The upper limit is the one SetDistance uses, so its bounds stay in
    // order.
    radius = std::clamp(std::fabs(metres), P::MinRadius, P::maxSourceDistance);
    updateLocalisation();
}

void Ruzo::SetDrop(float dB)
{
    // A NaN drop would freeze the presence at every later move.
    if (std::isnan(dB))
        return;
    // While the distance has not changed since the last update the distance term is zero, so a new
    // drop counts only for later moves.
    drop = dB;
    updateLocalisation();
}

void Ruzo::SetDropModel(DropModel model)
{
    dropModel = model;
    updateLocalisation();
}

void Ruzo::SetDropModel(char const* name)
{
    SetDropModel(GetDropMode(name));
}

char const* Ruzo::GetDropModeName(DropModel model)
{
    // Both names returned here are understood by GetDropMode, which also takes "logarithmic".
    return model == Linear ? "linear" : "log2";
}

Ruzo::DropModel Ruzo::GetDropMode(char const* name)
{
    // Null and unknown names select Linear, although a new object starts with Logarithmic; the
    // comparison is case-sensitive.
    if (name == nullptr)
        return Linear;
    if (std::strcmp(name, "log2") == 0 || std::strcmp(name, "logarithmic") == 0)
        return Logarithmic;
    return Linear;
}

void Ruzo::SetPanRev(float v)
{
    // Written straight into sourceDsp: updateDsp leaves this field alone, so the value lasts.
    sourceDsp.panRev = std::clamp(v, P::MinPanRev, P::MaxPanRev);
}

// Applies only the step from the previous distance, so a presence set by hand serves as the new
// starting point.
void Ruzo::updateLocalisation()
{
    sourceDsp.distance = distance - radius;
    sourceDsp.delay = 3.0f * sourceDsp.distance;

    float x;
    if (dropModel == Linear)
        x = criteria.sourcePresence - 0.1f * drop * (distance - previousDistance);
    else
        x = criteria.sourcePresence - drop * std::log2(distance / previousDistance);
    // The cap is not undone on the way back: a step of +6 dB from -3 dB ends at 0, and the reverse
    // step then gives -6 dB.
    x = std::min(x, 0.0f);
    previousDistance = distance;

    float const f0 = 3.0f * (x + 40.0f);
    // The presence goes in as a factor, so the conversion also adapts the early decay time and the
    // source width to it.
    if (differs(f0, factors.sourcePresence)) {
        factors.sourcePresence = f0;
        convertFactors();
    }
}

// Rebuilds the filters, gains and decay settings from the current state; delay, distance and
// panRev in sourceDsp belong to their setters and are not touched.
void Ruzo::updateDsp()
{
    criteria.GetEnergies(energyDirect, energyEarly, energyCluster, energyReverb);
    Aperture::applyApertureConstraints(omniFilter, axisFilter, aperture);

    // 0 on the axis, 1 at right angles and 2 behind. An aperture of 90 degrees thus gives 0, -3
    // and -6 dB.
    float const facing = 1.0f - std::cos(orientation.pitch) * std::cos(orientation.yaw);
    // A band wider than the mid band can be given more than 180 degrees; past
    // that the cosine turns back and the widest band would fall off fastest.
    auto attenuation = [facing](float theta) {
        float const a = -3.0f * facing / (1.0f - std::cos(std::min(theta, P::MaxAperture)));
        // An aperture of zero divides by zero, on the axis as 0/0; both cases get the full
        // attenuation.
        if (!std::isfinite(a))
            return -30.0f;
        return std::clamp(a, -30.0f, 0.0f);
    };
    float const aLow = attenuation(aperture.angleLow);
    float const aMid = attenuation(aperture.angleMid);
    float const aHigh = attenuation(aperture.angleHigh);

    HLShelfParameters& direct = sourceDsp.directFilter;
    direct.gain = 10.0f * std::log10(energyDirect) + axisFilter.gain;
    direct.gainLow = axisFilter.gainLow + criteria.sourceWarmth + aLow;
    direct.gainMed = axisFilter.gainMed + aMid;
    direct.gainHigh = axisFilter.gainHigh + criteria.sourceBrillance + aHigh;
    direct.freqLow = axisFilter.freqLow;
    direct.freqHigh = axisFilter.freqHigh;

    auto roomBand = [](float omniGain, float axisGain, float theta) {
        float const g = OmniEnergy(std::clamp(theta, P::MinAperture, P::MaxAperture));
        // The room gain stays between the axis gain and 20 dB below it, the same range
        // applyApertureConstraints allows for the difference.
        return std::clamp(omniGain + 10.0f * std::log10(g), axisGain - 20.0f, axisGain);
    };
    HLShelfParameters& room = sourceDsp.roomFilter;
    room.gain = omniFilter.gain;
    room.gainLow = roomBand(omniFilter.gainLow, axisFilter.gainLow, aperture.angleLow);
    room.gainMed = roomBand(omniFilter.gainMed, axisFilter.gainMed, aperture.angleMid);
    room.gainHigh = roomBand(omniFilter.gainHigh, axisFilter.gainHigh, aperture.angleHigh);
    room.freqLow = omniFilter.freqLow;
    room.freqHigh = omniFilter.freqHigh;

    sourceDsp.earlyFilter =
        HLShelfParameters(10.0f * std::log10(energyEarly), criteria.sourceWarmth, 0.0f, criteria.sourceBrillance,
                          freqLow, freqHigh);
    // Warmth and brillance colour the direct and early parts only; the cluster stays flat.
    sourceDsp.clusterFilter = HLShelfParameters(10.0f * std::log10(energyCluster), 0.0f, 0.0f, 0.0f, freqLow, freqHigh);
    sourceDsp.reverbGain = 10.0f * std::log10(energyReverb);

    // The reverberation level travels with the source in reverbGain, so the gain here stays at 1.
    reverbDsp.gain = 1.0f;
    reverbDsp.decayTime = criteria.decayTime;
    reverbDsp.relativeDecayLow = criteria.heaviness;
    // With the mid ratio fixed at 1, decayTime is the mid band's and the other two ratios are
    // relative to it.
    reverbDsp.relativeDecayMedium = 1.0f;
    reverbDsp.relativeDecayHigh = criteria.liveness;
    reverbDsp.crossoverFrequencyLow = freqLow;
    reverbDsp.crossoverFrequencyHigh = freqHigh;
}

void Ruzo::GetSourceDspParameters(SourceDspParameters& p)
{
    updateDsp();
    p = sourceDsp;
}

void Ruzo::GetReverbDspParameters(ReverbDspParameters& p)
{
    updateDsp();
    p = reverbDsp;
}

void Ruzo::GetDspParameters(SourceDspParameters& s, ReverbDspParameters& r)
{
    // A single update serves both sets, so they describe the same state.
    updateDsp();
    s = sourceDsp;
    r = reverbDsp;
}

}  // namespace Vorn
