#include "geometry/VornCartesianVector.h"

#include <cmath>

namespace Vorn {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// sqrt(y*y + x*x + z*z), in that order of summation.
inline float Length(CartesianVector const& v) {
    return std::sqrt(v.y * v.y + v.x * v.x + v.z * v.z);
}
}  // namespace

float WrapAzimuth(float azimuth) {
    if (!std::isfinite(azimuth)) return azimuth;  // the loops below would never end
    float a = azimuth + kPi;
    // Far from the range, repeated steps of 2 pi no longer change a float.
    if (std::fabs(a) > 1000.0f) a = std::fmod(a, kTwoPi);
    while (a < 0.0f) a += kTwoPi;
    while (a >= kTwoPi) a -= kTwoPi;
    return a - kPi;
}

CartesianVector& CartesianVector::operator=(SphericalVector const& s) {
    float const az = s.azimuth;
    float const d = s.distance;
    float const el = s.elevation;
    x = (std::cos(az) * d) * std::cos(el);
    y = (std::sin(az) * d) * std::cos(el);
    z = std::sin(el) * d;
    return *this;
}

float CartesianVector::radius() const {
    return Length(*this);
}

SphericalVector& SphericalVector::operator=(CartesianVector const& c) {
    float const d = Length(c);
    distance = d;
    // false for 0 and for a non-number
    elevation = (d > 0.0f) ? std::asin(c.z / d) : 0.0f;
    azimuth = std::atan2(c.y, c.x);
    return *this;
}

CartesianVector ToCartesian(SphericalVector const& s) {
    CartesianVector c;
    c = s;
    return c;
}

SphericalVector ToSpherical(CartesianVector const& c) {
    SphericalVector s;
    s = c;
    return s;
}

float angle(CartesianVector const& a, CartesianVector const& b) {
    float const la = Length(a);
    if (!(la != 0.0f) || std::isnan(la)) {
        float const lb = Length(b);
        if (lb != 0.0f) return std::fabs(std::atan2(b.y, b.x));
        return 0.0f;
    }
    float const lb = Length(b);
    if (!(lb != 0.0f) || std::isnan(lb)) return std::fabs(std::atan2(a.y, a.x));
    float c = (b.y * a.y + b.x * a.x + b.z * a.z) / (lb * la);
    if (!(c > -1.0f)) {
        c = -1.0f;
    } else if (c >= 1.0f) {
        c = 1.0f;
    }
    return std::fabs(std::acos(c));
}

}  // namespace Vorn
