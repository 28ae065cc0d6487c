/*
 * Turns absolute source positions into listener-relative ones, and those into a left and a right
 * ear delay by a spherical-head formula or a measured ITD. SetSourcePosition checks a position,
 * subtracts the listener, applies the yaw, stores both forms and passes the relative one to the
 * model's setSourceRelativePosition. A model gets its delays back through getMonauralDelays, which
 * ends in ComputeMonauralDelays. Changes of listener or ITD type store the new value and call
 * forceUpdate, so that the sources take the same path again.
 */
#include "pan/VornBinauralPanning.h"

#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

constexpr float RadiansToDegrees = 57.29578f;
constexpr float DegreesToRadians = 0.017453292f;
constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
// Half a path difference in ms per metre at 340 m/s.
constexpr float HalfPathMsPerMetre = 1.4705882f;

template <typename T>
T clampUnit(T v)
{
    return std::min(T(1), std::max(T(-1), v));
}

// Path difference (left minus right, m) of straight paths from a source at D.
template <typename T>
T straightPathDifference(T a, T D, T st)
{
    // With D = a and st = -1 the exact sum is zero and rounding may push it below; the clamp keeps
    // the root from giving NaN. For a = 0.1, D = 1, st = 1 the paths are 1.1 and 0.9 m, so the
    // result is 0.2 m.
    T const L = std::sqrt(std::max(T(0), a * a + D * D + T(2) * a * D * st));
    T const R = std::sqrt(std::max(T(0), a * a + D * D - T(2) * a * D * st));
    return L - R;
}

// The same around a rigid sphere: straight to a visible ear, tangent and arc to a
// shadowed one.
template <typename T>
T aroundHeadPathDifference(T a, T D, T lambda, T sl)
{
    T const beta = D > T(0) ? std::acos(clampUnit(a / D)) : T(0);
    T const h = std::sqrt(std::max(T(0), D * D - a * a));
    T const Ls = std::sqrt(std::max(T(0), a * a + D * D + T(2) * a * D * sl));
    T const Rs = std::sqrt(std::max(T(0), a * a + D * D - T(2) * a * D * sl));
    // An ear is visible while its straight path is shorter than the tangent h; at equality the arc
    // is zero, so the two forms join without a jump. For a = 0.1, D = 1, lambda = pi/2 the left
    // path is 0.1 * 1.671 + 0.995 = 1.162 m and the right one 0.9 m.
    T const L = h > Ls ? Ls : a * (lambda + T(HalfPi) - beta) + h;
    T const R = h > Rs ? Rs : a * (T(HalfPi) - lambda - beta) + h;
    return L - R;
}

// Past a thousand head radii float lengths of the size of the distance lose the
// path difference (5 % off at 100 km, none left past 1e7 m): there it is taken in
// double, from at most a million radii, where it is that of infinity to 1e-12.
bool isFarSource(float a, float D)
{
    return a > 0.0f && D > 1e3f * a;
}

// An infinite D, left by coordinates whose squares overflow, also comes out finite here, so the
// paths never become infinity minus infinity.
double farDistance(float a, float D)
{
    return std::min(static_cast<double>(D), 1e6 * static_cast<double>(a));
}

}  // namespace

BinauralPanning::BinauralPanning(unsigned int inputs, unsigned int outputs)
    : listenerYaw(0.0f), itdType(DefaultItdType), headRadius(VornDefaultParameters::DefaultHeadRadius)
{
    numInputs = inputs;
    numOutputs = outputs;
    sourcePositions.assign(inputs, VornDefaultParameters::DefaultSourcePosition);
    relativePositions.assign(inputs, CartesianVector());
}

// Both vectors are written only after the last check, so a rejected position leaves the absolute
// and relative forms of the source matching.
void BinauralPanning::SetSourcePosition(unsigned int index, CartesianVector const& position,
                                        bool immediate)
{
    if (index >= sourcePositions.size() || index >= relativePositions.size())
        return;
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        return;
    CartesianVector relative = position - listenerPosition;
    float const psi = listenerYaw;
    if (psi != 0.0f && !std::isnan(psi)) {
        float const c = std::cos(psi);
        float const s = std::sin(psi);
        float const x = relative.x * c - relative.y * s;
        float const y = relative.x * s + relative.y * c;
        relative.x = x;
        relative.y = y;
    }
    // Far apart, the difference can leave the float range.
    if (!std::isfinite(relative.x) || !std::isfinite(relative.y) || !std::isfinite(relative.z))
        return;
    sourcePositions[index] = position;
    relativePositions[index] = relative;
    setSourceRelativePosition(index, relativePositions[index], immediate);
}

void BinauralPanning::SetSourcePositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    for (unsigned int i = 0; i < numInputs; ++i)
        SetSourcePosition(i, positions[i], false);
}

void BinauralPanning::SetNumInputs(unsigned int n)
{
    numInputs = n;
    sourcePositions.resize(n, VornDefaultParameters::DefaultSourcePosition);
    relativePositions.resize(n, CartesianVector());
}

void BinauralPanning::SetFIRFiltersImplementationMethod(char const* name)
{
    SetFIRFiltersImplementationMethod(tarnodsp::Filter::GetFIRImplementation(name));
}

char const* BinauralPanning::GetITDTypeName(ITDType type)
{
    switch (static_cast<int>(type)) {
    case 0:
        return "basic";
    case 1:
        return "woodworth";
    case 2:
        return "measurement";
    // This spelling is the one written out; itdTypeMap holds it beside "larcherjot", and without
    // its key a stored name would select the measurement model.
    case 3:
        return "larchetjot";
    case 4:
        return "savioja";
    case 5:
        return "miller";
    case 6:
        return "none";
    case 7:
        return "";
    default:
        return "measurement";
    }
}

std::map<std::string, BinauralPanning::ITDType>& BinauralPanning::itdTypeMap()
{
    // Every name GetITDTypeName writes is a key, so a stored name always
    // selects the same model again.
    static std::map<std::string, ITDType> map = {
        {"basic", BasicModel},
        {"BasicModel", BasicModel},
        {"SphericalHeadBasicModel", BasicModel},
        {"woodworth", WoodworthModel},
        {"WoodworthModel", WoodworthModel},
        {"SphericalHeadWoodworthModel", WoodworthModel},
        {"measurement", ITDFromMeasurement},
        {"ITDFromMeasurement", ITDFromMeasurement},
        {"larcherjot", LarcherJotModel},
        {"larchetjot", LarcherJotModel},
        {"LarcherJotModel", LarcherJotModel},
        {"Woodworth3d", LarcherJotModel},
        {"woodworth3d", LarcherJotModel},
        {"woodworth3D", LarcherJotModel},
        {"savioja", SaviojaModel},
        {"SaviojaModel", SaviojaModel},
        {"miller", MillerModel},
        {"MillerModel", MillerModel},
        {"none", NoITD},
        {"NoITD", NoITD}};
    return map;
}

void BinauralPanning::initITDTypeMap()
{
    itdTypeMap();
}

BinauralPanning::ITDType BinauralPanning::GetITDType(char const* name)
{
    initITDTypeMap();
    if (name == nullptr)
        return ITDFromMeasurement;
    auto const& map = itdTypeMap();
    auto const it = map.find(name);
    return it == map.end() ? ITDFromMeasurement : it->second;
}

void BinauralPanning::SetITDType(ITDType type)
{
    if (type == itdType)
        return;
    itdType = type;
    forceUpdate(false);
}

bool BinauralPanning::IsITDTypeName(char const* name)
{
    initITDTypeMap();
    return name != nullptr && itdTypeMap().count(name) > 0;
}

void BinauralPanning::SetITDType(char const* name)
{
    SetITDType(GetITDType(name));
}

void BinauralPanning::SetListenerYaw(float degrees)
{
    // An angle that is not finite has no sine: the yaw in use is kept.
    float const radians = degrees * DegreesToRadians;
    if (!std::isfinite(radians))
        return;
    listenerYaw = radians;
    forceUpdate(false);
}

void BinauralPanning::SetListenerPosition(CartesianVector const& position)
{
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        return;
    listenerPosition = position;
    forceUpdate(false);
}

// Each model yields b, half the ITD in ms, positive when the left ear hears later, that is for a
// source on the right; the end of the function splits b over the ears. theta is the horizontal
// angle from straight ahead, positive to the right, and phi the elevation.
void BinauralPanning::ComputeMonauralDelays(ITDType type, CartesianVector const& v, HrtfPoint const& point,
                                            float a, float& leftDelay, float& rightDelay)
{
    float const x = v.x;
    float const y = v.y;
    float const z = v.z;
    // Straight above or below, the horizontal direction is undefined: take it
    // as straight ahead, so the models that ignore elevation give no ITD
    // (atan2(0, 0) would put the source on the right).
    float const azimuth = (x == 0.0f && y == 0.0f) ? 90.0f : std::atan2(y, x) * RadiansToDegrees;
    // For a source on the right azimuth is 0, e is 270 and theta +90 degrees; for one behind,
    // azimuth is -90, e wraps from 360 to 0 and theta is -180.
    float e = 270.0f - azimuth;
    // A non-number fails both tests, so the wrapping always ends.
    if (!std::isfinite(e))
        e = 180.0f;
    while (e < 0.0f)
        e += 360.0f;
    while (e >= 360.0f)
        e -= 360.0f;
    float const theta = (e - 180.0f) * DegreesToRadians;
    float const d = std::sqrt(x * x + y * y + z * z);
    float phi = d > 0.0f ? std::asin(clampUnit(z / d)) : 0.0f;
    if (std::isinf(d))  // squares beyond the float range
        phi = std::atan2(z, std::hypot(x, y));
    float const K = HalfPathMsPerMetre;
    // Mirrors a source behind the listener to the front, which has the same ITD in these models:
    // 150 degrees folds to 30, and -150 to -30.
    float folded = theta;
    if (theta > HalfPi)
        folded = Pi - theta;
    else if (theta < -HalfPi)
        folded = -Pi - theta;

    float b = 0.0f;
    switch (static_cast<int>(type)) {
    case BasicModel: {
        float const D = std::max(a, d);
        float const st = std::sin(theta);
        float const difference =
            isFarSource(a, D) ? static_cast<float>(straightPathDifference<double>(a, farDistance(a, D), st))
                              : straightPathDifference(a, D, st);
        b = difference * K;
        break;
    }
    case WoodworthModel:
        b = a * K * (folded + std::sin(folded));
        break;
    case LarcherJotModel: {
        // s is the sine of the angle off the median plane, so no folding is needed. With theta 90
        // and phi 60 degrees s is 0.5 and b = a * K * 1.024, where SaviojaModel gives a * K *
        // 1.285.
        float const s = clampUnit(std::sin(theta) * std::cos(phi));
        b = a * K * (std::asin(s) + s);
        break;
    }
    case SaviojaModel:
        b = a * K * (folded + std::sin(folded)) * std::cos(phi);
        break;
    case MillerModel: {
        float const D = std::max(a, d);
        float const s = clampUnit(std::sin(theta) * std::cos(phi));
        float const lambda = std::asin(s);
        float const sl = std::sin(lambda);
        float const difference =
            isFarSource(a, D)
                ? static_cast<float>(aroundHeadPathDifference<double>(a, farDistance(a, D), lambda, sl))
                : aroundHeadPathDifference(a, D, lambda, sl);
        b = difference * K;
        break;
    }
    case NoITD:
        b = 0.0f;
        break;
    default:  // measurement and every unknown value
        b = 0.5f * point.itd;
        break;
    }
    // Has to come before the clamp, which would turn a NaN into -150 ms instead of no ITD.
    if (!std::isfinite(b))
        b = 0.0f;
    b = std::max(-0.5f * LongestEarDelay, std::min(b, 0.5f * LongestEarDelay));
    // The ears are set b above and b below a common delay of 1 ms, or of |b| once that is larger,
    // so neither delay is negative. b = 0.3 gives 1.3 and 0.7 ms, b = -2 gives 0 and 4 ms; the
    // branches agree at |b| = 1.
    float const magnitude = std::fabs(b);
    if (magnitude >= 1.0f) {
        leftDelay = magnitude + b;
        rightDelay = magnitude - b;
    } else {
        leftDelay = 1.0f + b;
        rightDelay = 1.0f - b;
    }
}

void BinauralPanning::getMonauralDelays(CartesianVector const& relative, HrtfPoint const& point, float& left,
                                        float& right) const
{
    ComputeMonauralDelays(itdType, relative, point, headRadius, left, right);
}

// The formula models return before the set is touched, so they accept a null hrtf and skip the
// search for the nearest point.
void BinauralPanning::getMonauralDelays(CartesianVector const& relative, Hrtf* hrtf, float& left,
                                        float& right) const
{
    switch (static_cast<int>(itdType)) {
    case BasicModel:
    case WoodworthModel:
    case LarcherJotModel:
    case SaviojaModel:
    case MillerModel:
    case NoITD: {
        static HrtfPoint const unused;  // position (0, 1, 0), itd 0: not read by these models
        ComputeMonauralDelays(itdType, relative, unused, headRadius, left, right);
        return;
    }
    default:
        break;
    }
    // Both ears get 0 ms here, whereas NoITD gives each the common 1 ms; the ITD is zero either
    // way.
    if (hrtf == nullptr || hrtf->GetNumPoints() == 0) {
        left = 0.0f;
        right = 0.0f;
        return;
    }
    ComputeMonauralDelays(itdType, relative, hrtf->GetNearestHrtfPoint(relative), headRadius, left, right);
}

}  // namespace Vorn
