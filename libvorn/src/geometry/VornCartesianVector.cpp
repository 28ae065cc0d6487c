#include "geometry/VornCartesianVector.h"

#include <cmath>
#include <limits>

namespace Vorn {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// sqrt(y*y + x*x + z*z), in that order of summation. Squares past the float
// range (components beyond about 1e19 or below 1e-19) are summed in double
// instead, so that such a vector keeps its length rather than becoming inf or 0.
inline float Length(CartesianVector const& v) {
    float const sum = v.y * v.y + v.x * v.x + v.z * v.z;
    if (sum >= std::numeric_limits<float>::min() && sum <= std::numeric_limits<float>::max()) return std::sqrt(sum);
    double const x = v.x, y = v.y, z = v.z;
    return static_cast<float>(std::sqrt(y * y + x * x + z * z));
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
    float const dot = b.y * a.y + b.x * a.x + b.z * a.z;
    float const product = lb * la;
    float c = dot / product;
    if (!(product >= std::numeric_limits<float>::min() && product <= std::numeric_limits<float>::max()) ||
        !std::isfinite(dot)) {
        // the float product or dot product left the range: inf / inf would read as opposite directions
        double const ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
        double const d = by * ay + bx * ax + bz * az;
        c = static_cast<float>(d / (std::sqrt(by * by + bx * bx + bz * bz) * std::sqrt(ay * ay + ax * ax + az * az)));
    }
    if (!(c > -1.0f)) {
        c = -1.0f;
    } else if (c >= 1.0f) {
        c = 1.0f;
    }
    return std::fabs(std::acos(c));
}

}  // namespace Vorn
