/*
 * Computes, for each source, one gain per loudspeaker that falls with distance. The setters store
 * layout and spread and call forceUpdate; convert then fills the row with squared distances,
 * normalise turns it in place into gains of unit power, and a last step treats sources outside the
 * layout. The 3-D class tests against a sphere around the barycentre and can only mute, while the
 * 2-D class tests against a flat hull and either mutes or attenuates. Whatever is derived from the
 * layout is rebuilt in SetLoudspeakerPositions, so positions should change only through it.
 */
#include "pan/VornDbapPanning.h"

#include "geometry/VornGeometryUtils.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vorn {

namespace {
constexpr float kTiny = 1e-10f;  // keeps a source on a loudspeaker finite

inline float square(float v) { return v * v; }

// In double: both float distances overflow to inf for a layout and a source
// far out (1e20 m and beyond), and inf / inf would make the row NaN.
double distance(CartesianVector const& a, CartesianVector const& b)
{
    // Casting one operand makes the whole subtraction double. Even the largest float coordinates
    // square to about 1e77, far inside the range of double.
    double const dx = static_cast<double>(a.x) - b.x;
    double const dy = static_cast<double>(a.y) - b.y;
    double const dz = static_cast<double>(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace

// ---- shared base ----

std::map<std::string, DbapPanning::SpreadingMode>& DbapPanning::spreadTypeMap()
{
    // Built on first use and shared by all instances. Two names lead to directional, but
    // GetSpreadModeName gives back only "directional".
    static std::map<std::string, SpreadingMode> map = {
        {"omni", omni}, {"xyz", directional}, {"directional", directional}};
    return map;
}

void DbapPanning::initSpreadTypeMap() { spreadTypeMap(); }

char const* DbapPanning::GetSpreadModeName(SpreadingMode mode)
{
    switch (mode) {
    case omni: return "omni";
    case directional: return "directional";
    default: return "";
    }
}

DbapPanning::SpreadingMode DbapPanning::GetSpreadMode(char const* name)
{
    initSpreadTypeMap();
    // Null and unknown names both read as omni here, whereas SetSpreadMode with such a name keeps
    // the current mode.
    if (name == nullptr)
        return omni;
    auto const found = spreadTypeMap().find(name);
    return found == spreadTypeMap().end() ? omni : found->second;
}

CartesianVector DbapPanning::defaultLoudspeaker(unsigned int i, unsigned int n)
{
    // Steps round the circle from azimuth 90 with falling angles, wrapped into [-180, 180). With n
    // = 8, i = 7 gives 90 - 315 = -225, which wraps to 135. The callers loop up to n, so n = 0
    // never reaches the division.
    float az = 90.f - static_cast<float>(i) * 360.f / static_cast<float>(n);
    while (az < -180.f)
        az += 360.f;
    while (az >= 180.f)
        az -= 360.f;
    CartesianVector c;
    c = SphericalVector(az * 0.017453292f, 1.f, 0.f);
    return c;
}

std::vector<CartesianVector> DbapPanning::defaultRing() const
{
    std::vector<CartesianVector> ring(numOutputs);
    for (unsigned int i = 0; i < numOutputs; ++i)
        ring[i] = defaultLoudspeaker(i, numOutputs);
    return ring;
}

DbapPanning::DbapPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
    // Only the positions are stored here. Barycentre, radius and hull belong to the derived
    // classes, and a virtual call from this constructor would not reach them, so their
    // constructors pass the ring to SetLoudspeakerPositions themselves.
    loudspeakerPositions = defaultRing();
    omniSpreadFactors.assign(numInputs_, 0.f);
    directionalSpreadFactors.assign(numInputs_, {0.f, 0.f, 0.f});
    initSpreadTypeMap();
}

float DbapPanning::percentToFactor(float percent)
{
    // The negated test sends NaN to 0 along with negative values. The result stays within 0 to 1,
    // so the 1 - f weights in convert cannot turn negative: 25 gives 0.25, and 150 gives 1.
    if (!(percent > 0.f))
        return 0.f;
    if (percent >= 100.f)
        return 1.f;
    return percent * 0.01f;
}

void DbapPanning::SetSpreadMode(SpreadingMode mode)
{
    spreadMode = mode;
    forceUpdate(false);
}

void DbapPanning::SetSpreadMode(char const* name)
{
    initSpreadTypeMap();
    if (name == nullptr)
        return;
    auto const found = spreadTypeMap().find(name);
    if (found == spreadTypeMap().end())
        return;
    SetSpreadMode(found->second);
}

void DbapPanning::SetOmniSpreadFactor(unsigned int source, float percent)
{
    if (source >= omniSpreadFactors.size())
        return;
    // Stored as a factor, and GetOmniSpreadFactor returns it as such: a source set to 25 percent
    // reads back 0.25.
    omniSpreadFactors[source] = percentToFactor(percent);
    forceUpdate(false);
}

void DbapPanning::SetOmniSpreadFactor(float percent)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        SetOmniSpreadFactor(i, percent);
}

void DbapPanning::SetDirectionalSpreadFactor(unsigned int source, float* percents)
{
    if (source >= directionalSpreadFactors.size() || percents == nullptr)
        return;
    // percents must hold three values, for x, y and z in that order.
    for (int a = 0; a < 3; ++a)
        directionalSpreadFactors[source][a] = percentToFactor(percents[a]);
    forceUpdate(false);
}

void DbapPanning::SetDirectionalSpreadFactor(float* percents)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        SetDirectionalSpreadFactor(i, percents);
}

void DbapPanning::MuteSourceOutsideSpeakersHull(bool mute)
{
    // What counts as outside is up to the derived class: beyond the encompassing sphere in 3-D,
    // off the flat hull in 2-D.
    muteOutsideHull = mute;
    forceUpdate(false);
}

float DbapPanning::GetOmniSpreadFactor(unsigned int source) const
{
    return source < omniSpreadFactors.size() ? omniSpreadFactors[source] : 0.f;
}

void DbapPanning::SetNumInputs(unsigned int n)
{
    // The factors are resized before the base class learns the new count, because convert skips
    // any source that has no entry here. Added sources start without spread.
    omniSpreadFactors.resize(n, 0.f);
    directionalSpreadFactors.resize(n, {0.f, 0.f, 0.f});
    AmplitudePanning::SetNumInputs(n);
}

void DbapPanning::SetNumOutputs(unsigned int n)
{
    // Loudspeakers that remain keep their place and added ones take a slot of the default ring for
    // n. Going from 2 to 4 puts the new ones at azimuths -90 and -180. The layout is a separate
    // vector because SetLoudspeakerPositions assigns to loudspeakerPositions, and a vector must
    // not be assigned from its own elements.
    std::vector<CartesianVector> layout(n);
    for (unsigned int i = 0; i < n; ++i)
        layout[i] = i < loudspeakerPositions.size() ? loudspeakerPositions[i] : defaultLoudspeaker(i, n);
    // numOutputs has to be n before SetLoudspeakerPositions runs, as that reads numOutputs entries
    // from the pointer.
    AmplitudePanning::SetNumOutputs(n);
    loudspeakerPositions.resize(n);
    SetLoudspeakerPositions(layout.data());
}

// Gains are proportional to 1 / distance and their squares sum to 1. Squared distances 1 and 4
// give ratios 1 and 0.25, a power of 1.25 and gains of about 0.894 and 0.447. Each d2 must be
// above zero, which the kTiny added in convert ensures.
void DbapPanning::normalise(float* d2) const
{
    // Relative to the nearest loudspeaker: a far source's squared distances
    // overflow to inf, and 1 / inf summed to 0 would make every gain NaN.
    float nearest = std::numeric_limits<float>::infinity();
    for (unsigned int k = 0; k < numOutputs; ++k)
        if (d2[k] < nearest)
            nearest = d2[k];
    // Also taken when every entry is NaN, since NaN never compares less than the start value.
    if (!(nearest < std::numeric_limits<float>::infinity())) {
        // Every loudspeaker equally far beyond range: equal gains.
        float const equal = 1.f / std::sqrt(static_cast<float>(numOutputs));
        for (unsigned int k = 0; k < numOutputs; ++k)
            d2[k] = equal;
        return;
    }
    float power = 0.f;
    for (unsigned int k = 0; k < numOutputs; ++k) {
        float const ratio = nearest / d2[k];  // in [0, 1]; the nearest gives 1
        // An infinite distance gives ratio 0 and so no gain; a NaN fails the comparison and
        // becomes 0 instead of spoiling the sum.
        d2[k] = ratio >= 0.f ? ratio : 0.f;
        power += d2[k];
    }
    // The nearest loudspeaker adds 1 to power, so the root is at least 1 and the division cannot
    // fail.
    float const scale = 1.f / std::sqrt(power);
    for (unsigned int k = 0; k < numOutputs; ++k)
        d2[k] = scale * std::sqrt(d2[k]);
}

// ---- 3-D ----

Pan* DbapPanning3D::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // An empty layout has no barycentre and no nearest loudspeaker, so it gets a NullPanning
    // instead.
    if (numOutputs == 0)
        return new NullPanning(numOutputs);
    return new DbapPanning3D(numInputs, numOutputs);
}

DbapPanning3D::DbapPanning3D(unsigned int numInputs_, unsigned int numOutputs_)
    : DbapPanning(numInputs_, numOutputs_)
{
    std::vector<CartesianVector> const ring = defaultRing();
    SetLoudspeakerPositions(ring.data());
}

void DbapPanning3D::SetLoudspeakerPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    // The caller must supply numOutputs positions. Barycentre comes before radius, which is
    // measured from it.
    loudspeakerPositions.assign(positions, positions + numOutputs);
    ComputeBarycenter(loudspeakerPositions, barycenter);
    radius = GetRadiusOfTheLargestSphereEncompassing(loudspeakerPositions, barycenter);
    forceUpdate(false);
}

void DbapPanning3D::convert(CartesianVector const& S, float* gains, unsigned int source)
{
    if (numOutputs == 0 || source >= omniSpreadFactors.size())
        return;
    CartesianVector const& B = barycenter;
    // Squared distance from source to barycentre, used twice: as the common term of the omni
    // spread and for the muting test.
    float const e = square(S.x - B.x) + square(S.y - B.y) + square(S.z - B.z);
    if (spreadMode == directional) {
        auto const& f = directionalSpreadFactors[source];
        // Each factor shrinks the difference along its own axis, and at 1 the axis no longer
        // counts: factors (0, 0, 1) ignore height. With all three at 1 every entry is kTiny, so
        // all gains come out equal.
        for (unsigned int k = 0; k < numOutputs; ++k) {
            CartesianVector const& L = loudspeakerPositions[k];
            gains[k] = square((1.f - f[0]) * (S.x - L.x)) + square((1.f - f[1]) * (S.y - L.y)) +
                       square((1.f - f[2]) * (S.z - L.z)) + kTiny;
        }
    } else {
        float const f = omniSpreadFactors[source];
        // Without spread a distance to the barycentre that overflows must not
        // make 0 x inf of every row.
        float const spread = f > 0.f ? f * e : 0.f;
        for (unsigned int k = 0; k < numOutputs; ++k) {
            CartesianVector const& L = loudspeakerPositions[k];
            float const d = square(S.x - L.x) + square(S.y - L.y) + square(S.z - L.z);
            // Blends each loudspeaker's own distance with one shared by all. With f = 0.5, e = 4
            // and squared distances 1 and 9, the entries are 2.5 and 6.5, so the far gain is 0.62
            // of the near one instead of a third. At f = 1 all gains are equal.
            gains[k] = spread + (1.f - f) * d + kTiny;
        }
    }
    normalise(gains);
    // Muting has to follow normalise, which would scale any row back to unit power. A source
    // exactly on the sphere still sounds.
    if (muteOutsideHull && std::sqrt(e) > radius)
        for (unsigned int k = 0; k < numOutputs; ++k)
            gains[k] = 0.f;
}

// ---- 2-D ----

Pan* DbapPanning2D::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs == 0)
        return new NullPanning(numOutputs);
    return new DbapPanning2D(numInputs, numOutputs);
}

DbapPanning2D::DbapPanning2D(unsigned int numInputs_, unsigned int numOutputs_)
    : DbapPanning(numInputs_, numOutputs_)
{
    std::vector<CartesianVector> const ring = defaultRing();
    SetLoudspeakerPositions(ring.data());
}

void DbapPanning2D::updateSpeakersHull()
{
    hull.SetPoints(loudspeakerPositions);
    hull.GetHullVertex(hullVertices);
    // The hull is flat (z = 0); the attenuation outside it measures from the
    // barycentre to the loudspeaker itself, so each vertex takes back the
    // height of its loudspeaker (the last one given at that x, y, as the hull
    // keeps). Otherwise a layout raised off z = 0 pans differently from the
    // same layout and sources lowered by as much.
    for (CartesianVector& v : hullVertices)
        for (CartesianVector const& L : loudspeakerPositions)
            if (L.x == v.x && L.y == v.y)
                v.z = L.z;
    // convert and computeProjectionOnSpeakerHull look at this flag before they use the hull, so it
    // is cleared only once the vertices are complete.
    hullNeedsUpdate = false;
}

void DbapPanning2D::SetLoudspeakerPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    // Raised before anything changes, so that if a step below throws, the next convert rebuilds
    // the hull instead of using one from the old layout.
    hullNeedsUpdate = true;
    loudspeakerPositions.assign(positions, positions + numOutputs);
    ComputeBarycenter(loudspeakerPositions, barycenter);
    updateSpeakersHull();
    forceUpdate(false);
}

void DbapPanning2D::convert(CartesianVector const& S, float* gains, unsigned int source)
{
    if (numOutputs == 0 || source >= omniSpreadFactors.size())
        return;
    CartesianVector const& B = barycenter;
    // Height counts in this mode through the f[2] term; the omni mode below measures in x and y
    // only.
    if (spreadMode == directional) {
        auto const& f = directionalSpreadFactors[source];
        for (unsigned int k = 0; k < numOutputs; ++k) {
            CartesianVector const& L = loudspeakerPositions[k];
            gains[k] = square((1.f - f[0]) * (S.x - L.x)) + square((1.f - f[1]) * (S.y - L.y)) +
                       square((1.f - f[2]) * (S.z - L.z)) + kTiny;
        }
    } else {
        float const f = omniSpreadFactors[source];
        float const e2 = square(S.x - B.x) + square(S.y - B.y);
        float const spread = f > 0.f ? f * e2 : 0.f;  // as in 3-D
        for (unsigned int k = 0; k < numOutputs; ++k) {
            CartesianVector const& L = loudspeakerPositions[k];
            gains[k] = (1.f - f) * (square(S.x - L.x) + square(S.y - L.y)) + spread + kTiny;
        }
    }
    // The row has unit power from here on, and the steps below can only keep, lower or silence it.
    normalise(gains);

    if (hullNeedsUpdate)
        updateSpeakersHull();
    if (hull.Contains(S))
        return;
    if (muteOutsideHull) {
        for (unsigned int k = 0; k < numOutputs; ++k)
            gains[k] = 0.f;
        return;
    }
    // Without a vertex there is nothing to measure the attenuation from, so the row stays as it
    // is.
    if (hullVertices.empty())
        return;
    CartesianVector const& V = hullVertices[GetClosestPointIndex(S, hullVertices)];
    // Compares how far the closest corner and the source lie from the barycentre. A corner at 1
    // and a source at 3 give 2 / 4 = 0.5. The added 1 prevents division by zero and makes the fall
    // gentler close to the layout.
    float attenuation = ((B - V).radius() + 1.f) / ((B - S).radius() + 1.f);
    if (!std::isfinite(attenuation))
        attenuation = static_cast<float>((distance(B, V) + 1.0) / (distance(B, S) + 1.0));
    // Just outside an edge, or in front of a line of loudspeakers, the source
    // can be nearer the centre than the nearest corner: the ratio then
    // exceeds 1 and would boost the row (by up to 6 dB and more) instead of
    // attenuating it.
    attenuation = std::min(attenuation, 1.f);
    for (unsigned int k = 0; k < numOutputs; ++k)
        gains[k] *= attenuation;
}

// Looks for the point where the line from the source to the barycentre meets the hull, trying the
// two edges from the closest vertex V0 to the next two closest vertices. V0 is the answer when
// neither fits, and an empty hull leaves projection unchanged.
void DbapPanning2D::computeProjectionOnSpeakerHull(CartesianVector const& S,
                                                   CartesianVector& projection)
{
    if (hullNeedsUpdate)
        updateSpeakersHull();
    if (hullVertices.empty())
        return;
    std::vector<unsigned int> nearest;
    GetNClosestPointIndex2D(S, hullVertices, nearest, 3);
    CartesianVector const& V0 = hullVertices[nearest[0]];
    // With fewer than three vertices there is no second edge to try, so the closest vertex is
    // used.
    if (nearest.size() < 3) {
        projection = V0;
        return;
    }
    auto inBox = [](CartesianVector const& p, CartesianVector const& a, CartesianVector const& b) {
        // The crossing already lies on the line through a and b, so being inside their bounding
        // box, borders included, means it lies between them.
        return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
               p.y <= std::max(a.y, b.y);
    };
    auto crossing = [&](CartesianVector const& V) {
        CartesianVector p = projection;
        // V0 stands in when the lines do not meet, for instance when they are parallel.
        if (!Intersect2D(V0, V, S, barycenter, p))
            p = V0;
        return p;
    };
    CartesianVector const V1 = hullVertices[nearest[1]];
    CartesianVector const V2 = hullVertices[nearest[2]];
    CartesianVector p = crossing(V1);
    // With V0 = (1, 0), V1 = (0, 1), the barycentre at the origin and a source at (2, 1), the
    // lines cross at (2/3, 1/3). That is inside the box, so it is the projection.
    if (inBox(p, V0, V1)) {
        projection = p;
        return;
    }
    p = crossing(V2);
    projection = inBox(p, V0, V2) ? p : V0;
}

}  // namespace Vorn
