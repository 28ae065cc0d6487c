/*
 * Pans a source between the two loudspeakers whose angles enclose it. SetLoudspeakerPositions
 * turns a layout into a sorted angle list, and convert searches that list for each position. The
 * constructor and SetNumOutputs also pass their layouts through it, so positions and angles stay
 * in step.
 */
#include "pan/VornAngularPanning.h"

#include <algorithm>

#include <cmath>
#include <iterator>

namespace Vorn {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
}  // namespace

Pan* AngularPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    return new AngularPanning(numInputs, numOutputs);
}

CartesianVector AngularPanning::defaultLoudspeaker(unsigned int i, unsigned int n)
{
    // Loudspeaker 0 comes out at 90 degrees, along +y. In a ring of 4, loudspeaker 1 gets 180 here
    // and 0 after the shift, along +x.
    float d = 270.f - static_cast<float>(i) * 360.f / static_cast<float>(n);
    while (d < 0.f)
        d += 360.f;
    while (d >= 360.f)
        d -= 360.f;
    float az = (d - 180.f) * 0.017453292f;
    while (az < -kPi)
        az += kTwoPi;
    while (az >= kPi)
        az -= kTwoPi;
    SphericalVector s;
    s.azimuth = az;
    s.distance = 1.f;
    s.elevation = 0.f;
    CartesianVector c;
    c = s;
    return c;
}

AngularPanning::AngularPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
    std::vector<CartesianVector> ring(numOutputs_);
    for (unsigned int i = 0; i < numOutputs_; ++i)
        ring[i] = defaultLoudspeaker(i, numOutputs_);
    // Sized before the call below, which writes the positions by index.
    loudspeakerPositions.assign(numOutputs_, CartesianVector());
    angles.reserve(numOutputs_);
    SetLoudspeakerPositions(ring.data());
}

void AngularPanning::SetLoudspeakerPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    angles.clear();
    for (unsigned int i = 0; i < numOutputs; ++i) {
        loudspeakerPositions[i] = positions[i];
        float const angle = std::atan2(positions[i].y, positions[i].x);
        if (std::isnan(angle))  // a NaN would break the ordering
            continue;
        // Insertion into the sorted list: no allocation, few loudspeakers.
        auto at = std::lower_bound(angles.begin(), angles.end(), angle,
                                   [](std::pair<float, unsigned int> const& e, float v) { return e.first < v; });
        // Replacing an equal angle keeps the list strictly rising, so neighbours in convert never
        // coincide.
        if (at != angles.end() && at->first == angle)
            at->second = i;
        else
            angles.insert(at, std::make_pair(angle, i));
    }
    forceUpdate(false);
}

void AngularPanning::SetNumOutputs(unsigned int n)
{
    // Read first, because the base call changes numOutputs.
    unsigned int const old = numOutputs;
    AmplitudePanning::SetNumOutputs(n);
    // A separate copy is needed: the stored positions are reset before the new layout is read.
    std::vector<CartesianVector> layout(n);
    for (unsigned int i = 0; i < n; ++i)
        layout[i] = i < old ? loudspeakerPositions[i] : defaultLoudspeaker(i, n);
    loudspeakerPositions.assign(n, CartesianVector());
    angles.reserve(n);
    SetLoudspeakerPositions(layout.data());
}

void AngularPanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    // With no usable angle the row is left as it was.
    if (numOutputs == 0 || angles.empty())
        return;
    if (numOutputs == 1) {
        gains[0] = 1.f;
        return;
    }
    float a = std::atan2(position.y, position.x);
    auto upper = std::upper_bound(angles.begin(), angles.end(), a,
                                  [](float v, std::pair<float, unsigned int> const& e) { return v < e.first; });
    auto lower = upper;
    // Outside the sorted range, the source lies between the last and first angles, across the seam
    // at 180 degrees. With loudspeakers at -150, -30 and 90, a source at 170 gets lower 90 and
    // upper -150, raised to 210 below; the fraction is 80/120 and the gains are 0.5 and 0.866.
    if (upper == angles.end() || upper == angles.begin()) {
        upper = angles.begin();
        lower = std::prev(angles.end());
    } else {
        --lower;
    }
    float const b = lower->first;
    float c = upper->first;
    while (b >= c)
        c += kTwoPi;
    while (a < b)
        a += kTwoPi;
    // A source angle past c through rounding, or a NaN one, takes fraction 1, which keeps the
    // gains finite.
    float const f = a <= c ? (a - b) / (c - b) : 1.f;
    float const phi = f * kHalfPi;
    for (unsigned int k = 0; k < numOutputs; ++k)
        gains[k] = 0.f;
    // The squares of the two gains add up to 1; halfway, both are 0.707.
    gains[lower->second] = std::cos(phi);
    gains[upper->second] = std::sin(phi);
}

}  // namespace Vorn
