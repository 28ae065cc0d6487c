#pragma once
// Spherical position: azimuth counter-clockwise from +x (0 = right, pi/2 = front),
// distance in metres, elevation above the horizontal plane. Single precision.

namespace Vorn {

struct CartesianVector;

struct SphericalVector {
    float azimuth = 0.0f;
    float distance = 1.0f;
    float elevation = 0.0f;

    SphericalVector() = default;
    SphericalVector(float azimuth_, float distance_, float elevation_)
        : azimuth(azimuth_), distance(distance_), elevation(elevation_) {}

    // distance = |c|, elevation = asin(z / distance) (0 at the origin or for a
    // non-number distance), azimuth = atan2(y, x). Allocates nothing, never throws.
    SphericalVector& operator=(CartesianVector const& c);
};

// Brings an azimuth into [-pi, pi), the range every computed azimuth is stored in.
float WrapAzimuth(float azimuth);

}  // namespace Vorn

// Both types are usually needed together.
#include "geometry/VornCartesianVector.h"
