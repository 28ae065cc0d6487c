#pragma once
// Cartesian position in metres: x to the listener's right, y to the front, z up.
// Exactly three floats, so an array of vectors is a contiguous run of (x, y, z).
#include "geometry/VornSphericalVector.h"

namespace Vorn {

struct CartesianVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    CartesianVector() = default;
    CartesianVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // x = (cos az * d) * cos el, y = (sin az * d) * cos el, z = sin el * d.
    // A negative distance mirrors the point through the origin. Never throws.
    CartesianVector& operator=(SphericalVector const& s);

    // sqrt(y*y + x*x + z*z).
    float radius() const;

    CartesianVector& operator+=(CartesianVector const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    CartesianVector& operator-=(CartesianVector const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    CartesianVector& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
};

inline CartesianVector operator+(CartesianVector a, CartesianVector const& b) {
    return a += b;
}
inline CartesianVector operator-(CartesianVector a, CartesianVector const& b) {
    return a -= b;
}
inline CartesianVector operator-(CartesianVector const& a) {
    return CartesianVector(-a.x, -a.y, -a.z);
}
inline CartesianVector operator*(CartesianVector a, float s) {
    return a *= s;
}
inline CartesianVector operator*(float s, CartesianVector a) {
    return a *= s;
}
inline float Dot(CartesianVector const& a, CartesianVector const& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Conversion helpers for building one type from the other in an expression.
CartesianVector ToCartesian(SphericalVector const& s);
SphericalVector ToSpherical(CartesianVector const& c);

// Unsigned angle in [0, pi] between the directions of a and b. A null vector is
// taken as the +x axis in the horizontal plane; never returns a non-number for
// finite input. Used by the VBAP triplet search.
float angle(CartesianVector const& a, CartesianVector const& b);

}  // namespace Vorn
