/*
 * Pans a source in the horizontal plane between two loudspeakers that are neighbours in a ring.
 * SetLoudspeakerPositions sorts the ring by azimuth and buildPairs stores the coordinates of each
 * neighbouring pair under the same index as its first loudspeaker. convert asks find_pair for that
 * index, solves the pair's 2 x 2 system and writes two normalised gains to the output channels
 * remembered in the sorted entries. Ring and pair table must therefore be rebuilt together.
 */
#include "pan/VornVbap2DPanning.h"

#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

// atan2 counts anticlockwise from the x axis, so the angle is subtracted. Front (0, 1) gives 270 -
// 90 = 180, then 0; (1, 0) gives 270, then 90; the rear (0, -1) gives 360, which wraps to 0 and
// ends as -180.
float Vbap2DPanning::Azimuth(float x, float y)
{
    float a = 270.f - std::atan2(y, x) * 57.295776f;
    while (a < 0.f)
        a += 360.f;
    while (a >= 360.f)
        a -= 360.f;
    return a - 180.f;
}

namespace {
// Sort key that keeps the ordering strict for non-numbers.
float sortKey(float x, float y)
{
    // 1000 lies above any azimuth, so such loudspeakers sort last and count as equal. A NaN key
    // would break the strict weak ordering that std::sort requires.
    if (!std::isfinite(x) || !std::isfinite(y))
        return 1000.f;
    return Vbap2DPanning::Azimuth(x, y);
}
}  // namespace

bool Vbap2DPanning::AscendingAzimuthSort::operator()(Point2D const& a, Point2D const& b) const
{
    return sortKey(a.x, a.y) < sortKey(b.x, b.y);
}

Pan* Vbap2DPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs < 2)
        return new NullPanning(numOutputs);
    return new Vbap2DPanning(numInputs, numOutputs);
}

Vbap2DPanning::Vbap2DPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
    sortedSpeakers.resize(numOutputs_);
    for (unsigned int i = 0; i < numOutputs_; ++i) {
        float const t = static_cast<float>(i) / static_cast<float>(numOutputs_);
        float const x = std::cos(t);
        float const y = std::sin(t);
        sortedSpeakers[i] = {x, y, Azimuth(x, y), i};
    }
    buildPairs();
}

void Vbap2DPanning::buildPairs()
{
    std::size_t const n = sortedSpeakers.size();
    pairs.assign(4 * n, 0.f);
    for (std::size_t i = 0; i < n; ++i) {
        Point2D const& a = sortedSpeakers[i];
        // The modulo closes the ring: with 4 loudspeakers pair 3 joins loudspeaker 3 to
        // loudspeaker 0.
        Point2D const& b = sortedSpeakers[(i + 1) % n];
        pairs[4 * i] = a.x;
        pairs[4 * i + 1] = a.y;
        pairs[4 * i + 2] = b.x;
        pairs[4 * i + 3] = b.y;
    }
}

// Reads numOutputs entries. The comparison works from x and y, so the azimuth can wait until after
// the sort, but find_pair needs it filled in.
void Vbap2DPanning::SetLoudspeakerPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    for (unsigned int i = 0; i < numOutputs; ++i)
        sortedSpeakers[i] = {positions[i].x, positions[i].y, 0.f, i};
    std::sort(sortedSpeakers.begin(), sortedSpeakers.end(), AscendingAzimuthSort());
    for (Point2D& p : sortedSpeakers)
        p.azimuth = Azimuth(p.x, p.y);
    buildPairs();
    forceUpdate(false);
}

void Vbap2DPanning::SetNumOutputs(unsigned int n)
{
    std::vector<CartesianVector> layout(n);
    for (unsigned int i = 0; i < n; ++i) {
        float const t = static_cast<float>(i) / static_cast<float>(n);
        layout[i] = CartesianVector(std::cos(t), std::sin(t), 0.f);
    }
    // The ring is in azimuth order, so the stored index is what returns each kept loudspeaker to
    // its own channel.
    for (Point2D const& p : sortedSpeakers)
        if (p.index < n)
            layout[p.index] = CartesianVector(p.x, p.y, 0.f);
    AmplitudePanning::SetNumOutputs(n);
    sortedSpeakers.resize(n);
    SetLoudspeakerPositions(layout.data());
}

// Returns the first arc whose two azimuths enclose the source, given azimuths in ascending order.
// What no arc encloses belongs to the closing pair n - 1, which spans the rear: with loudspeakers
// at -90, 0 and 90, a source at -180 gets pair 2, from 90 round to -90.
unsigned int Vbap2DPanning::find_pair(float x, float y) const
{
    unsigned int const n = static_cast<unsigned int>(sortedSpeakers.size());
    if (n <= 1)
        return 0;
    float const a = Azimuth(x, y);
    for (unsigned int i = 0; i + 1 < n; ++i)
        if (sortedSpeakers[i].azimuth <= a && a <= sortedSpeakers[i + 1].azimuth)
            return i;
    return n - 1;
}

// Chooses by gains instead of azimuths: the pair whose smaller gain is largest wins, and a tie
// goes to the later pair.
unsigned int Vbap2DPanning::find_pair_old(float x, float y) const
{
    unsigned int const n = static_cast<unsigned int>(sortedSpeakers.size());
    float best = -100000.f;
    unsigned int chosen = 0;
    for (unsigned int i = 0; i < n; ++i) {
        float const* p = &pairs[4 * i];
        float const det = p[0] * p[3] - p[2] * p[1];
        float const g1 = (x * p[3] - y * p[2]) / det;
        float const g2 = (p[0] * y - p[1] * x) / det;
        float const m = std::min(g1, g2);
        if (m >= best) {
            best = m;
            chosen = i;
        }
    }
    return chosen;
}

// Solves source = g1 * first + g2 * second. For loudspeakers at (-1, 1) and (1, 1) det is -2, so a
// source at (0, 1) gets g1 = g2 = 0.5, and after normalising 0.7071 on each.
void Vbap2DPanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    unsigned int const n = numOutputs;
    if (n == 0 || sortedSpeakers.empty())
        return;
    float const x = position.x;
    float const y = position.y;
    unsigned int const c = find_pair(x, y);
    float const* p = &pairs[4 * c];
    float const det = p[0] * p[3] - p[2] * p[1];
    for (unsigned int k = 0; k < n; ++k)
        gains[k] = 0.f;

    if (det == 0.f || !std::isfinite(det)) {
        // Parallel or opposite pair: no inverse. Use the loudspeaker nearest
        // in direction instead.
        CartesianVector const source(x, y, 0.f);
        // 10 exceeds any angle between two directions in radians, so the first valid angle is
        // accepted. The strict comparison keeps the earlier loudspeaker on a tie.
        float bestAngle = 10.f;
        unsigned int nearest = sortedSpeakers[c].index;
        for (Point2D const& s : sortedSpeakers) {
            float const a = angle(source, CartesianVector(s.x, s.y, 0.f));
            if (a < bestAngle) {
                bestAngle = a;
                nearest = s.index;
            }
        }
        if (nearest < n)
            gains[nearest] = 1.f;
        return;
    }

    float g1 = (x * p[3] - y * p[2]) / det;
    float g2 = (p[0] * y - p[1] * x) / det;
    // The negated test also turns a NaN gain into 0.
    if (!(g1 >= 0.f))
        g1 = 0.f;
    if (!(g2 >= 0.f))
        g2 = 0.f;
    // The small term keeps the division defined when both gains are 0, as for a source at the
    // origin, which then gets 0 on both channels.
    float s = std::sqrt(g1 * g1 + g2 * g2) + 1e-20f;
    if (!std::isfinite(s)) {
        // A source or a pair near the float range: the gains overflow, so
        // they are solved in double, where only their ratio survives.
        double const dd = double(p[0]) * p[3] - double(p[2]) * p[1];
        double d1 = (double(x) * p[3] - double(y) * p[2]) / dd;
        double d2 = (double(p[0]) * y - double(p[1]) * x) / dd;
        d1 = d1 >= 0.0 ? d1 : 0.0;
        d2 = d2 >= 0.0 ? d2 : 0.0;
        double const norm = std::hypot(d1, d2) + 1e-20;
        g1 = float(d1 / norm);
        g2 = float(d2 / norm);
        // g1 and g2 are already normalised here, so the division below must not change them.
        s = 1.f;
    }
    gains[sortedSpeakers[c].index] = g1 / s;
    gains[sortedSpeakers[(c + 1) % n].index] = g2 / s;
}

}  // namespace Vorn
