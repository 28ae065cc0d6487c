/*
 * Turns a source position into the two gains of a coincident microphone pair, XY or MS. Both
 * convert methods take the horizontal angle from atan2 and scale the directional part by
 * StereoDirectivity, so inside 1 m the gains glide towards values that no longer depend on
 * direction. Outputs beyond numOutputs are left unwritten.
 */
#include "pan/VornStereoPanning.h"

#include "pan/VornNullPanning.h"

#include <cmath>

namespace Vorn {

float StereoDirectivity(CartesianVector const& p)
{
    float const r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    float const el = r > 0.f ? std::asin(p.z / r) : 0.f;
    float const d = r * std::cos(el);
    // The negated test sends NaN to 0 too, along with a source at the centre.
    if (!(d > 0.f))
        return 0.f;
    return d >= 1.f ? 1.f : d;
}

Pan* StereoXYPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new StereoXYPanning(numInputs, numOutputs);
}

StereoXYPanning::StereoXYPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
}

void StereoXYPanning::convert(CartesianVector const& p, float* gains, unsigned int)
{
    float const quarterPi = 0.78539816f;
    float const theta = 1.5707964f - std::atan2(p.y, p.x);
    float const d = StereoDirectivity(p);
    // Straight ahead at 1 m theta is 0, so each channel gets 0.41421 * 1.7071 = 0.7071. At the
    // centre d is 0 and both get 0.41421.
    float const left = 0.41421f * (1.f + d * std::sin(quarterPi - theta));
    float const right = 0.41421f * (1.f + d * std::sin(quarterPi + theta));
    if (numOutputs > 0)
        gains[0] = left;
    if (numOutputs > 1)
        gains[1] = right;
}

Pan* StereoMSPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new StereoMSPanning(numInputs, numOutputs);
}

StereoMSPanning::StereoMSPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
}

void StereoMSPanning::convert(CartesianVector const& p, float* gains, unsigned int)
{
    float const az = std::atan2(p.y, p.x);
    float const d = StereoDirectivity(p);
    // At 1 m, straight ahead gives mid 1 and side 0; fully to one side gives mid 0.5 and side 0.5
    // or -0.5, the sign following x.
    if (numOutputs > 0)
        gains[0] = (std::sin(az) * d + 1.f) * 0.5f;
    if (numOutputs > 1)
        gains[1] = std::cos(az) * 0.5f * d;
}

}  // namespace Vorn
