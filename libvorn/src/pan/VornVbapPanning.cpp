/*
 * Pans a source over a 3-D layout by splitting the loudspeaker directions into triangles and
 * sounding the three corners of one of them. compute runs choose_triplets, which picks the
 * triangles, and then compute_matrices, which stores an inverse matrix with each. convert
 * multiplies the position by these matrices in find_triplet, takes the best triangle and writes
 * its normalised gains. needsUpdate marks a layout whose triangles are out of date; convert and
 * the triplet getters run compute first when it is set. The work buffers are sized by
 * reserveWorkBuffers and shared between the steps of choose_triplets.
 */
#include "pan/VornVbapPanning.h"

#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

CartesianVector cross(CartesianVector const& a, CartesianVector const& b)
{
    return CartesianVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// A vector without length comes back unchanged. The cross product of parallel vectors thus stays
// zero, which nearestCovered tests for.
CartesianVector unit(CartesianVector const& v)
{
    float const length = v.radius();
    if (length > 0.f)
        return v * (1.f / length);
    return v;
}

// Inverts the matrix whose columns are L1, L2 and L3, so that the product with p gives the weights
// g in p = g1 * L1 + g2 * L2 + g3 * L3. At p = L1 the result is (1, 0, 0), whatever the distance
// of L1. Three vectors in one plane with the centre have determinant 0 and get a zero matrix,
// hence gains of 0 instead of infinities.
void invertInto(float* m, CartesianVector const& L1, CartesianVector const& L2,
                CartesianVector const& L3)
{
    CartesianVector const c23 = cross(L2, L3);
    CartesianVector const c31 = cross(L3, L1);
    CartesianVector const c12 = cross(L1, L2);
    float const det = Dot(L1, c23);
    if (det == 0.f || std::isnan(det)) {
        std::fill(m, m + 9, 0.f);
        return;
    }
    float const inv = 1.f / det;
    CartesianVector const rows[3] = {c23 * inv, c31 * inv, c12 * inv};
    for (int r = 0; r < 3; ++r) {
        m[3 * r] = rows[r].x;
        m[3 * r + 1] = rows[r].y;
        m[3 * r + 2] = rows[r].z;
    }
}

inline void product(float const* m, CartesianVector const& p, float* out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * p.x + m[3 * r + 1] * p.y + m[3 * r + 2] * p.z;
}

}  // namespace

VbapPanning::Matrix3D::Matrix3D() { std::fill(m, m + 9, 0.f); }

void VbapPanning::Matrix3D::createInverseFrom(CartesianVector const& a, CartesianVector const& b,
                                              CartesianVector const& c)
{
    invertInto(m, a, b, c);
}

void VbapPanning::Matrix3D::matrixProduct(CartesianVector& out, CartesianVector const& in) const
{
    // The temporary lets out and in be the same vector.
    float r[3];
    product(m, in, r);
    out = CartesianVector(r[0], r[1], r[2]);
}

void VbapPanning::Matrix3D::matrixProduct(float* out, CartesianVector const& in) const
{
    product(m, in, out);
}

Pan* VbapPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // A triangle needs three loudspeakers.
    if (numOutputs < 3)
        return new NullPanning(numOutputs);
    return new VbapPanning(numInputs, numOutputs);
}

// Places loudspeaker i of n on the unit sphere, evenly spaced in azimuth and alternating between
// 45 degrees up and down. For n = 4 the azimuths are 90, 0, -90 and -180. The alternation matters:
// a flat ring through the centre's plane would yield no triangle with volume.
CartesianVector VbapPanning::defaultLoudspeaker(unsigned int i, unsigned int n)
{
    float az = 90.f - static_cast<float>(i) * 360.f / static_cast<float>(n);
    while (az < -180.f)
        az += 360.f;
    while (az >= 180.f)
        az -= 360.f;
    SphericalVector s(az * 0.017453292f, 1.f, (i % 2 == 0 ? 45.f : -45.f) * 0.017453292f);
    CartesianVector c;
    c = s;
    return c;
}

VbapPanning::VbapPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
    loudspeakers.resize(numOutputs_);
    for (unsigned int i = 0; i < numOutputs_; ++i)
        loudspeakers[i] = {defaultLoudspeaker(i, numOutputs_), i};
    reserveWorkBuffers(numOutputs_);
    // Triangulation waits for the first call that needs it, so a layout set right after
    // construction does not pay for the default one.
    needsUpdate = true;
}

// Reads numOutputs entries from positions; null changes nothing. Computing here puts the cost of
// the triangulation in this call and not in the next convert.
void VbapPanning::SetLoudspeakerPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    for (unsigned int i = 0; i < numOutputs; ++i)
        loudspeakers[i] = {positions[i], i};
    needsUpdate = true;
    compute();
    forceUpdate(false);
}

// Copies a finished triangulation, matrices included, so nothing is computed again. It refuses a
// source panner that still has a pending update, a different number of loudspeakers, or more
// triplets than the reserved room holds; the size checks let both vector copies reuse their
// storage. A refusal changes nothing.
bool VbapPanning::CopyLoudspeakerLayout(Pan const& other)
{
    auto const* o = dynamic_cast<VbapPanning const*>(&other);
    if (o == nullptr || o == this || o->needsUpdate || o->loudspeakers.size() != loudspeakers.size() ||
        o->triplets.size() > triplets.capacity())
        return false;
    loudspeakers = o->loudspeakers;
    triplets = o->triplets;
    needsUpdate = false;
    forceUpdate(false);
    return true;
}

void VbapPanning::SetNumOutputs(unsigned int n)
{
    // Read before the base class call, as the loop below needs the old count. Growing from 4 to 6
    // leaves loudspeakers 0 to 3 where they are and gives 4 and 5 the places they would have in a
    // default ring of 6. Shrinking cuts off the highest channels.
    unsigned int const old = numOutputs;
    AmplitudePanning::SetNumOutputs(n);
    loudspeakers.resize(n);
    for (unsigned int i = old; i < n; ++i)
        loudspeakers[i] = {defaultLoudspeaker(i, n), i};
    reserveWorkBuffers(n);
    needsUpdate = true;
    compute();
    forceUpdate(false);
}

// Reserves for n loudspeakers what choose_triplets fills later. The conditional terms keep the
// unsigned subtractions from wrapping at 0 or 1 loudspeakers. The triplet room is the smaller of
// all combinations and 8n: 4 for n = 4, and 192 instead of 2024 for n = 24.
void VbapPanning::reserveWorkBuffers(unsigned int n)
{
    std::size_t const count = n;
    connected.assign(count * count, 0);
    directions.assign(count, CartesianVector());
    // -2 lies below any cosine, so an entry with this value rules nothing out in mayCross.
    sideCosines.assign(count * count, -2.f);
    sideNormals.assign(count * count, CartesianVector());
    // Room for each pair of loudspeakers once.
    connections.reserve(count * (count > 0 ? count - 1 : 0) / 2);
    // A triangulation of n directions has at most 2n - 4 faces; some room
    // beyond that for layouts whose candidates overlap.
    triplets.reserve(std::min(count * (count > 0 ? count - 1 : 0) * (count > 1 ? count - 2 : 0) / 6, 8 * count));
}

// The matrices are written into the triplets just chosen, so the order is fixed, and the flag is
// cleared once both are done.
void VbapPanning::compute()
{
    choose_triplets();
    compute_matrices();
    needsUpdate = false;
}

// The columns follow the order of speakers, so gain r of a product belongs to speakers[r];
// find_triplet relies on this.
void VbapPanning::compute_matrices()
{
    for (Triplet& t : triplets)
        invertInto(t.matrix, loudspeakers[t.speakers[0]].position,
                   loudspeakers[t.speakers[1]].position, loudspeakers[t.speakers[2]].position);
}

// Height of Lk above the plane through Li, Lj and the centre, divided by the sum of the three side
// angles. It tends to 0 for three loudspeakers in one plane with the centre. For unit vectors
// along the three axes it is 1 / 4.712 = 0.212. The result depends on which index comes last, so
// both passes of choose_triplets must pass the indices in the same order.
float VbapPanning::vol_p_side_lgth(unsigned int i, unsigned int j, unsigned int k) const
{
    CartesianVector const& Li = loudspeakers[i].position;
    CartesianVector const& Lj = loudspeakers[j].position;
    CartesianVector const& Lk = loudspeakers[k].position;
    float const s = std::fabs(angle(Li, Lj)) + std::fabs(angle(Li, Lk)) + std::fabs(angle(Lj, Lk));
    CartesianVector const c = unit(cross(Li, Lj));
    if (s > 0.00001f)
        return std::fabs(Dot(c, Lk)) / s;
    return 0.f;
}

// Tells whether the arcs i-j and k-l cross. The planes of two arcs meet in a line, which leaves
// the sphere at P and at its opposite Q. A point lies on an arc when its angles to the two ends
// add up to the arc: for an arc of 60 degrees, 20 + 40 fits, while 80 + 20 does not.
bool VbapPanning::lines_intersect(unsigned int i, unsigned int j, unsigned int k,
                                  unsigned int l) const
{
    CartesianVector const& Li = loudspeakers[i].position;
    CartesianVector const& Lj = loudspeakers[j].position;
    CartesianVector const& Lk = loudspeakers[k].position;
    CartesianVector const& Ll = loudspeakers[l].position;
    CartesianVector const P = unit(cross(unit(cross(Li, Lj)), unit(cross(Lk, Ll))));
    CartesianVector const Q = -P;

    float const iP = std::fabs(angle(Li, P)), Pj = std::fabs(angle(P, Lj));
    float const kP = std::fabs(angle(Lk, P)), Pl = std::fabs(angle(P, Ll));
    float const iQ = std::fabs(angle(Li, Q)), Qj = std::fabs(angle(Q, Lj));
    float const kQ = std::fabs(angle(Lk, Q)), Ql = std::fabs(angle(Q, Ll));
    // In radians, used both as the distance to keep from the ends and as the tolerance of the
    // sums. The negated comparisons below also turn a NaN angle into "no crossing".
    float const limit = 0.01f;
    // A loudspeaker on a crossing point is not a crossing.
    if (!(iP > limit) || !(Pj > limit) || !(kP > limit) || !(Pl > limit) || !(iQ > limit) ||
        !(Qj > limit) || !(kQ > limit) || !(Ql > limit))
        return false;
    float const ij = angle(Li, Lj);
    float const kl = angle(Lk, Ll);
    // Both arcs must hold the same point, so P and Q are tested separately.
    if (std::fabs(ij - iP - Pj) <= limit && std::fabs(kl - kP - Pl) <= limit)
        return true;
    if (std::fabs(ij - iQ - Qj) <= limit && std::fabs(kl - kQ - Ql) <= limit)
        return true;
    return false;
}

// Quick filter before lines_intersect, working on stored cosines instead of arc cosines. True only
// means "run the full test"; false drops the pair unseen, so the bounds must stay looser than the
// full test's tolerance. It reads directions, sideCosines and sideNormals, which choose_triplets
// must have filled for the current layout.
bool VbapPanning::mayCross(unsigned int i, unsigned int j, unsigned int k, unsigned int l) const
{
    std::size_t const n = loudspeakers.size();
    CartesianVector const& Ui = directions[i];
    CartesianVector const& Uj = directions[j];
    CartesianVector const& Uk = directions[k];
    CartesianVector const& Ul = directions[l];
    CartesianVector const P = unit(cross(sideNormals[i * n + j], sideNormals[k * n + l]));
    float const r2 = Dot(P, P);
    // A crossing point that is not a unit direction: only the full test
    // knows what it makes of it.
    if (!(r2 > 0.999f && r2 < 1.001f))
        return true;
    // A larger cosine is a smaller angle. For a side of 60 degrees the bound is cos(1.0472 +
    // 0.03), about 0.474; a point whose cosine with either end is below that cannot lie on the
    // side.
    float const ij = sideCosines[i * n + j], kl = sideCosines[k * n + l];
    float const pi = Dot(Ui, P), pj = Dot(Uj, P), pk = Dot(Uk, P), pl = Dot(Ul, P);
    // On both sides a crossing is within a side's length (plus the test's
    // tolerance) of each of its ends, at P or at -P.
    bool const atP = pi >= ij && pj >= ij && pk >= kl && pl >= kl;
    bool const atQ = -pi >= ij && -pj >= ij && -pk >= kl && -pl >= kl;
    return atP || atQ;
}

namespace {
// p within asin(sine) of q's direction.
bool withinAngle(CartesianVector const& p, CartesianVector const& q, float sine)
{
    // The cross product is also small for opposite directions, so the sign of the dot product is
    // needed. Multiplying by the lengths instead of dividing avoids a division by zero, and a zero
    // vector fails the first test.
    return Dot(p, q) > 0.f && cross(p, q).radius() <= sine * p.radius() * q.radius();
}

bool sameDirection(CartesianVector const& p, CartesianVector const& q)
{
    return withinAngle(p, q, 1e-4f);
}

// Near twins: within the 0.01 radian at which the crossing test takes a
// loudspeaker to sit on a crossing point.
bool nearTwin(CartesianVector const& p, CartesianVector const& q) { return withinAngle(p, q, 0.01f); }
}  // namespace

// Tells whether some other loudspeaker lies in the triangle a, b, c, in which case smaller
// triangles should cover that area. The candidate has no stored matrix yet, so one is made here.
bool VbapPanning::any_ls_inside_triplet(unsigned int a, unsigned int b, unsigned int c) const
{
    float m[9];
    invertInto(m, loudspeakers[a].position, loudspeakers[b].position, loudspeakers[c].position);
    CartesianVector const& A = loudspeakers[a].position;
    CartesianVector const& B = loudspeakers[b].position;
    CartesianVector const& C = loudspeakers[c].position;
    for (unsigned int e = 0; e < loudspeakers.size(); ++e) {
        if (e == a || e == b || e == c)
            continue;
        // A loudspeaker at the centre has no direction, and one in the very
        // direction of a corner adds none: counting either as inside would
        // drop every triangle round it and leave that part of the layout
        // (or all of it) silent.
        CartesianVector const& E = loudspeakers[e].position;
        if (!(E.radius() > 0.f) || sameDirection(E, A) || sameDirection(E, B) || sameDirection(E, C))
            continue;
        float g[3];
        product(m, loudspeakers[e].position, g);
        // Three gains of 0 or more place E inside or on a side. The tolerance keeps a loudspeaker
        // on a side counted despite rounding: (0.5, 0.5, -0.0002) still counts, unless E is a near
        // twin of a corner.
        if (g[0] >= -0.001f && g[1] >= -0.001f && g[2] >= -0.001f) {
            // Outside by less than the tolerance, beside a corner: a near twin
            // of that corner, whose own triangle holds the corner. Counting it
            // in would drop both triangles and leave a hole round the twins.
            bool const outside = g[0] < 0.f || g[1] < 0.f || g[2] < 0.f;
            if (outside && (nearTwin(E, A) || nearTwin(E, B) || nearTwin(E, C)))
                continue;
            return true;
        }
    }
    return false;
}

// Works in four stages: mark the sides of all candidate triangles with enough volume, sort these
// sides by length, remove the longer of two crossing sides, then keep the candidates whose sides
// survived and which hold no other loudspeaker. Fewer than three loudspeakers leave the list
// empty.
void VbapPanning::choose_triplets()
{
    // Runs on the audio thread when the layout changes: the work buffers keep
    // their capacity from the layout made at construction, and candidates are
    // tested in place instead of being collected first.
    triplets.clear();
    unsigned int const n = static_cast<unsigned int>(loudspeakers.size());
    if (n < 3)
        return;
    std::size_t const cells = static_cast<std::size_t>(n) * n;
    // This table needs clearing because the marking stage only sets cells. The other three are
    // rewritten in full below, so for them the size is enough.
    if (connected.size() != cells)
        connected.assign(cells, 0);
    else
        std::fill(connected.begin(), connected.end(), 0);
    if (directions.size() != n)
        directions.assign(n, CartesianVector());
    if (sideCosines.size() != cells)
        sideCosines.assign(cells, -2.f);
    if (sideNormals.size() != cells)
        sideNormals.assign(cells, CartesianVector());
    for (unsigned int i = 0; i < n; ++i) {
        CartesianVector const& p = loudspeakers[i].position;
        float const length = p.radius();
        // A loudspeaker at the centre, or one whose length overflows, gets a zero direction, which
        // the next loop takes as "no bound".
        directions[i] = length > 0.f && std::isfinite(length) ? p * (1.f / length) : CartesianVector();
    }
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int j = 0; j < n; ++j) {
            // The full test allows 0.01 radian; 0.02 more covers the rounding
            // of arc cosines near 0 and pi.
            double const reach = static_cast<double>(angle(loudspeakers[i].position, loudspeakers[j].position)) + 0.03;
            // Cosine falls only up to pi. A side of 3.13 radians reaches 3.16, where the cosine
            // rises again and would be a wrong bound, so it gets -2 and goes to the full test.
            bool const bounded = directions[i].radius() > 0.f && directions[j].radius() > 0.f && reach < 3.14159;
            sideCosines[static_cast<std::size_t>(i) * n + j] =
                bounded ? static_cast<float>(std::cos(reach)) - 1e-6f : -2.f;
            sideNormals[static_cast<std::size_t>(i) * n + j] =
                unit(cross(loudspeakers[i].position, loudspeakers[j].position));
        }
    auto link = [&](unsigned int a, unsigned int b) -> char& {
        return connected[static_cast<std::size_t>(a) * n + b];
    };
    // Writes both halves of the table, so link gives the same answer for either order of its
    // arguments.
    auto connect = [&](unsigned int a, unsigned int b, char value) {
        link(a, b) = value;
        link(b, a) = value;
    };

    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int j = i + 1; j < n; ++j)
            for (unsigned int k = j + 1; k < n; ++k)
                if (vol_p_side_lgth(i, j, k) > 0.01f) {
                    connect(i, j, 1);
                    connect(i, k, 1);
                    connect(j, k, 1);
                }

    // Connections sorted by length, shortest first; a connection as long as
    // one already stored goes before it.
    connections.clear();
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int j = i + 1; j < n; ++j)
            if (link(i, j)) {
                // The length of a side is the angle it spans, so loudspeaker distances do not
                // influence which of two crossing sides is removed.
                float const d = std::fabs(angle(loudspeakers[i].position, loudspeakers[j].position));
                auto const at = std::lower_bound(
                    connections.begin(), connections.end(), d,
                    [](Connection const& c, float value) { return c.length < value; });
                connections.insert(at, Connection{d, i, j});
            }

    // Of two crossing sides the longer goes.
    for (Connection const& c : connections) {
        // A side already removed by a shorter one must not remove others. If 50 degrees crosses 70
        // and 70 crosses 90, the first removes the second and the third stays.
        if (!link(c.first, c.second))
            continue;
        for (unsigned int j = 0; j < n; ++j) {
            if (j == c.first || j == c.second)
                continue;
            for (unsigned int k = j + 1; k < n; ++k) {
                if (k == c.first || k == c.second || !link(j, k))
                    continue;
                if (mayCross(c.first, c.second, j, k) && lines_intersect(c.first, c.second, j, k))
                    connect(j, k, 0);
            }
        }
    }

    // The candidates again, in the same order: those whose three sides are
    // left and that hold no other loudspeaker.
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int j = i + 1; j < n; ++j)
            for (unsigned int k = j + 1; k < n; ++k)
                if (vol_p_side_lgth(i, j, k) > 0.01f && link(i, j) && link(i, k) && link(j, k) &&
                    !any_ls_inside_triplet(i, j, k)) {
                    // The matrix stays zero until compute_matrices runs.
                    Triplet t{};
                    t.speakers[0] = i;
                    t.speakers[1] = j;
                    t.speakers[2] = k;
                    triplets.push_back(t);
                }
}

// Finds the point on the triangles' edges closest to direction, which must be a unit vector, and
// writes that point's gains. Corners and points along the sides are both candidates, and the
// largest cosine wins; on a tie the earlier candidate stays. The result is the triplet the point
// belongs to, or null when no candidate was accepted, in which case gains is left untouched.
VbapPanning::Triplet const* VbapPanning::nearestCovered(CartesianVector const& direction, float* gains) const
{
    float bestCosine = -2.f;
    Triplet const* nearest = nullptr;
    CartesianVector nearestPoint;
    auto consider = [&](Triplet const& t, CartesianVector const& q) {
        float const c = Dot(q, direction);
        if (c > bestCosine) {
            bestCosine = c;
            nearest = &t;
            nearestPoint = q;
        }
    };
    for (Triplet const& t : triplets) {
        for (int e = 0; e < 3; ++e) {
            CartesianVector const a = unit(loudspeakers[t.speakers[e]].position);
            CartesianVector const b = unit(loudspeakers[t.speakers[(e + 1) % 3]].position);
            consider(t, a);
            CartesianVector const normal = unit(cross(a, b));
            // Both loudspeakers of the side lie on one line through the centre, so they define no
            // great circle.
            if (normal.radius() == 0.f)
                continue;
            // The foot of the direction on the side's great circle, kept
            // when it falls between the side's two loudspeakers.
            CartesianVector const foot = unit(direction - normal * Dot(direction, normal));
            // The direction is perpendicular to the side's plane, so all points of the side are
            // equally far and its corners suffice.
            if (foot.radius() == 0.f)
                continue;
            // Both products point along the normal just when the foot lies between a and b. With b
            // at 60 degrees from a, a foot at 20 passes and one at 80 fails the second test.
            if (Dot(cross(a, foot), normal) >= 0.f && Dot(cross(foot, b), normal) >= 0.f)
                consider(t, foot);
        }
    }
    if (nearest != nullptr) {
        product(nearest->matrix, nearestPoint, gains);
        // The point lies on an edge, where one gain is near 0 and rounding may push it below.
        for (int r = 0; r < 3; ++r)
            gains[r] = std::max(gains[r], 0.f);
    }
    return nearest;
}

// Selects the triplet whose smallest gain is largest, without ever accepting more negative gains
// than the best so far. Gains (0.9, -0.2, 0.4) lose to (0.3, 0.2, 0.5), which has no negative one.
// Values down to -0.01 do not count as negative, so a source on a shared side is not taken for one
// in a gap.
void VbapPanning::find_triplet(CartesianVector const& position, float* gains,
                               unsigned int* indices)
{
    float bestMinimum = -100000.f;
    unsigned int bestNegatives = 3;
    Triplet const* selected = nullptr;
    float selectedGains[3] = {0.f, 0.f, 0.f};
    for (Triplet const& t : triplets) {
        float g[3];
        product(t.matrix, position, g);
        unsigned int negatives = 0;
        for (float v : g)
            if (v < -0.01f)
                ++negatives;
        float const m = std::min(g[0], std::min(g[1], g[2]));
        if (m > bestMinimum && negatives <= bestNegatives) {
            bestMinimum = m;
            bestNegatives = negatives;
            selected = &t;
            std::copy(g, g + 3, selectedGains);
        }
    }
    // Without triplets the result is three zero gains for channel 0, which convert can write like
    // any other.
    if (selected == nullptr) {
        for (int r = 0; r < 3; ++r) {
            gains[r] = 0.f;
            indices[r] = 0;
        }
        return;
    }
    // No triplet encloses the direction (a gap, or below a dome): cutting the
    // negative gains of the best one can leave silence or a far loudspeaker,
    // so the source goes to the nearest point the triplets cover instead.
    if (bestNegatives > 0) {
        float const length = position.radius();
        if (length > 0.f)
            selected = nearestCovered(position * (1.f / length), selectedGains);
    }
    for (float& v : selectedGains)
        if (v < -0.01f)
            v = 0.f;
    float const norm = std::sqrt(selectedGains[0] * selectedGains[0] +
                                 selectedGains[1] * selectedGains[1] +
                                 selectedGains[2] * selectedGains[2]);
    for (int r = 0; r < 3; ++r) {
        // Scaling to unit power removes the influence of the source's distance: (0.5, 0.5, 0)
        // becomes (0.7071, 0.7071, 0). A source at the centre has gains of 0 and keeps them.
        gains[r] = norm > 0.f ? selectedGains[r] / norm : selectedGains[r];
        indices[r] = selected->speakers[r];
    }
}

void VbapPanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    if (needsUpdate)
        compute();
    // find_triplet supplies three channels at most, so the rest of the row must be cleared first.
    for (unsigned int k = 0; k < numOutputs; ++k)
        gains[k] = 0.f;
    float g[3];
    unsigned int indices[3];
    find_triplet(position, g, indices);
    for (int r = 0; r < 3; ++r)
        if (indices[r] < numOutputs)
            gains[indices[r]] = g[r];
}

// Writes three channel numbers. They are all 0 when the layout has no triplet, which cannot be
// told from the indices alone.
void VbapPanning::GetActiveTriplet(CartesianVector const& position, unsigned int* indices)
{
    if (needsUpdate)
        compute();
    float g[3];
    find_triplet(position, g, indices);
}

// The caller provides room for 3 * GetNumTriplets() entries; triplet t starts at 3 * t.
void VbapPanning::GetTriplets(unsigned int* indices)
{
    if (needsUpdate)
        compute();
    for (std::size_t t = 0; t < triplets.size(); ++t)
        for (int r = 0; r < 3; ++r)
            indices[3 * t + r] = triplets[t].speakers[r];
}

unsigned int VbapPanning::GetNumTriplets()
{
    if (needsUpdate)
        compute();
    return static_cast<unsigned int>(triplets.size());
}

// Goes through GetNumTriplets so that a pending layout is triangulated before it is judged. Null
// means the layout has at least one triplet.
char const* VbapPanning::GetLayoutProblem()
{
    if (GetNumTriplets() > 0)
        return nullptr;
    return "3-D VBAP needs a layout with elevation (loudspeakers above or below the horizon): this layout has "
           "no loudspeaker triplet, so every source is silent";
}

}  // namespace Vorn
