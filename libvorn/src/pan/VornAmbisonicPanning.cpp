/*
 * Turns a source position into ambisonic channel gains, which the base class then ramps and mixes.
 * Create picks this law for 3 or 4 outputs, and convert reduces the position to azimuth and
 * elevation.
 */
#include "pan/VornAmbisonicPanning.h"

#include "pan/VornNullPanning.h"

#include <cmath>

namespace Vorn {

Pan* AmbisonicPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs == 3 || numOutputs == 4)
        return new AmbisonicPanning(numInputs, numOutputs);
    return new NullPanning(numOutputs);
}

AmbisonicPanning::AmbisonicPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
}

void AmbisonicPanning::convert(CartesianVector const& p, float* gains, unsigned int)
{
    float const az = std::atan2(p.y, p.x);
    float const r = p.radius();
    // The origin has no direction; taking elevation 0 avoids dividing by zero.
    float const el = r > 0.f ? std::asin(p.z / r) : 0.f;
    float const cosEl = std::cos(el);
    if (numOutputs == 3) {
        // Guards the square root against rounding below 0.
        float const w = 1.f - 0.6666667f * cosEl * cosEl;
        // At elevation 0 this is sqrt(1/3), and the other two squares add up to 2/3.
        gains[0] = std::sqrt(w > 0.f ? w : 0.f);
        gains[1] = 0.8164966f * std::cos(az) * cosEl;
        gains[2] = 0.8164966f * std::sin(az) * cosEl;
    } else if (numOutputs == 4) {
        gains[0] = 0.57735026f;
        gains[1] = 1.4142135f * std::cos(az) * cosEl;
        gains[2] = 1.4142135f * std::sin(az) * cosEl;
        gains[3] = 1.4142135f * std::sin(el);
    }
}

}  // namespace Vorn
