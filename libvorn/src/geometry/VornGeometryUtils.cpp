/*
 * Plane and space geometry on CartesianVector points: line and sphere intersections, nearest-point
 * searches, ordering by azimuth, polygon tests, and the projection of loudspeakers onto a common
 * sphere. The functions share no mutable state, so results travel through return values and
 * reference parameters. Those with 2D in their name, and the azimuth ordering, read x and y and
 * ignore z. The loudspeaker path first takes the largest distance from the origin as the radius,
 * then intersects that sphere with the line through each loudspeaker, and turns the remaining gap
 * into a delay when the caller wants one.
 */
#include "geometry/VornGeometryUtils.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Vorn {

namespace {

// Starting bound of the closest-point searches. Being squared, it corresponds to about 3162 m, and
// points at or beyond that distance are never selected.
constexpr float kFarAway = 10000000.0f;              // squared metres
constexpr float kMillisecondsPerMetre = 2.9411764f;  // 1000 / 340 m/s

// Strict weak order on floats with non-numbers last, so sorting stays defined.
inline bool LessNanLast(float a, float b) {
    // Testing a first makes two NaNs equivalent, since neither precedes the other, as a strict
    // weak order requires.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

inline float Sq(float v) {
    return v * v;
}

// Moves each loudspeaker radially outward onto the origin-centred sphere that passes through the
// farthest one. With loudspeakers at (1,0,0) and (2,0,0) the radius is 2; the first is projected
// to (2,0,0) and gets 1 m * 2.94 = about 2.94 ms, the second stays put with delay 0. A null delays
// pointer skips the delay output.
void ProjectOnSphere(std::vector<CartesianVector> const& speakers, float& radius,
                     std::vector<CartesianVector>& projections, std::vector<float>* delays) {
    radius = GetRadiusOfTheLargestSphereEncompassing(speakers);
    std::size_t const n = speakers.size();
    projections.resize(n);
    if (delays) delays->resize(n);
    CartesianVector const origin;
    for (std::size_t i = 0; i < n; ++i) {
        CartesianVector const& s = speakers[i];
        CartesianVector q1, q2;
        CartesianVector projection = s;
        float delay = 0.0f;
        // The line through the origin meets the sphere on both sides, so the nearer intersection
        // is the one in the loudspeaker's own direction. When there is no intersection, as for a
        // loudspeaker at the origin, the position is kept and the delay stays 0.
        if (IntersectionBetweenLineAndSphere(origin, radius, origin, s, q1, q2)) {
            float const d1 = (q1 - s).radius();
            float const d2 = (q2 - s).radius();
            if (d2 < d1) {
                projection = q2;
                delay = d2 * kMillisecondsPerMetre;
            } else {
                projection = q1;
                delay = d1 * kMillisecondsPerMetre;
            }
        }
        projections[i] = projection;
        if (delays) (*delays)[i] = delay;
    }
}

}  // namespace

// Three-way comparison in the style of qsort. Angles are in radians from -pi to pi, so points with
// negative y come before those on the positive x axis.
int CompareAzimuth(void const* a, void const* b) {
    auto const* va = static_cast<CartesianVector const*>(a);
    auto const* vb = static_cast<CartesianVector const*>(b);
    float const aa = std::atan2(va->y, va->x);
    float const ab = std::atan2(vb->y, vb->x);
    if (aa < ab) return -1;
    if (aa > ab) return 1;
    return 0;
}

bool BelongsToLine2D(CartesianVector const& a, CartesianVector const& b, CartesianVector const& p) {
    float const dx = b.x - a.x;
    // A vertical line has no finite slope, so only x is compared. The same branch is taken when a
    // equals b.
    if (dx == 0.0f) return p.x == a.x;
    float const s = (b.y - a.y) / dx;
    return p.y == s * p.x + b.y - s * b.x;
}

// Adds a bounding-box test to the line test, ends included. When a equals b the box shrinks to
// that single point.
bool BelongsToSegment2D(CartesianVector const& a, CartesianVector const& b, CartesianVector const& p) {
    if (!BelongsToLine2D(a, b, p)) return false;
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Treats both pairs as infinite lines, so the crossing may lie outside the given points. Returns
// false, with out untouched, when a pair coincides or the lines are parallel, including identical
// lines. On success only x and y of out are written.
bool Intersect2D(CartesianVector const& a1, CartesianVector const& a2, CartesianVector const& b1,
                 CartesianVector const& b2, CartesianVector& out) {
    if (Sq(a2.x - a1.x) + Sq(a2.y - a1.y) == 0.0f) return false;
    if (Sq(b2.x - b1.x) + Sq(b2.y - b1.y) == 0.0f) return false;
    float const dxa = a2.x - a1.x;
    float const dxb = b2.x - b1.x;
    if (dxa == 0.0f) {
        if (dxb == 0.0f) return false;
        float const sb = (b2.y - b1.y) / dxb;
        out.x = a1.x;
        out.y = b2.y + sb * (a1.x - b2.x);
        return true;
    }
    float const sa = (a2.y - a1.y) / dxa;
    float const ia = a2.y - sa * a2.x;
    if (dxb == 0.0f) {
        out.x = b1.x;
        out.y = ia + sa * b1.x;
        return true;
    }
    float const sb = (b2.y - b1.y) / dxb;
    if (sa - sb == 0.0f) return false;
    float const ib = b2.y - sb * b2.x;
    // Solves sa * x + ia = sb * x + ib. For (0,0)-(2,2) and (0,2)-(2,0) the slopes are 1 and -1
    // and the intercepts 0 and 2, so x = 2 / 2 = 1 and y = -1 + 2 = 1.
    float const x = (ib - ia) / (sa - sb);
    out.x = x;
    out.y = (sa >= sb) ? sb * x + ib : sa * x + ia;
    return true;
}

// Substitutes p1 + t * d into the sphere equation and solves A t² + B t + C = 0. The line is
// unbounded, so t may fall outside 0 to 1. As A is positive, q1 has the larger t and lies farther
// along the direction from p1 to p2. On false, q1 and q2 are untouched.
bool IntersectionBetweenLineAndSphere(CartesianVector const& centre, float radius, CartesianVector const& p1,
                                      CartesianVector const& p2, CartesianVector& q1, CartesianVector& q2) {
    CartesianVector const d = p2 - p1;
    float const A = Dot(d, d);
    // p1 == p2 (a loudspeaker at the origin, say) defines no line: the formulas
    // below would give 0/0.
    if (!(A > 0.0f)) return false;
    float const B = 2.0f * Dot(p1 - centre, d);
    float const C = Dot(centre, centre) + Dot(p1, p1) - radius * radius - 2.0f * Dot(centre, p1);
    float const disc = B * B - 4.0f * A * C;
    // The negated comparison rejects a NaN discriminant as well as a negative one, which means the
    // line misses the sphere.
    if (!(disc >= 0.0f)) return false;
    if (disc == 0.0f) {
        float const t = B / (-2.0f * A);
        q1 = p1 + t * d;
        q2 = q1;
        return true;
    }
    float const root = std::sqrt(disc);
    float const t1 = (root - B) / (2.0f * A);
    float const t2 = (-B - root) / (2.0f * A);
    q1 = p1 + t1 * d;
    q2 = p1 + t2 * d;
    return true;
}

// Compares squared distances, which order like the distances themselves without a square root. The
// first of several equally close points wins. Index 0 is also the result for an empty set or when
// no point is under the starting bound, so callers must rule those cases out themselves.
unsigned int GetClosestPointIndex(CartesianVector const& p, std::vector<CartesianVector> const& set) {
    unsigned int best = 0;
    float bestDist = kFarAway;
    for (std::size_t i = 0; i < set.size(); ++i) {
        CartesianVector const& q = set[i];
        float const d = Sq(p.x - q.x) + Sq(p.y - q.y) + Sq(p.z - q.z);
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<unsigned int>(i);
        }
    }
    return best;
}

unsigned int GetClosestPointIndex2D(CartesianVector const& p, std::vector<CartesianVector> const& set) {
    unsigned int best = 0;
    float bestDist = kFarAway;
    for (std::size_t i = 0; i < set.size(); ++i) {
        CartesianVector const& q = set[i];
        float const d = Sq(p.y - q.y) + Sq(p.x - q.x);
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<unsigned int>(i);
        }
    }
    return best;
}

// Returns indices into set, nearest first. Points with a NaN distance come last, and the order
// among equal distances is unspecified because partial_sort is not stable.
void GetNClosestPointIndex2D(CartesianVector const& p, std::vector<CartesianVector> const& set,
                             std::vector<unsigned int>& indices, unsigned int n) {
    // More indices than points would read past the records: hand out what exists.
    std::size_t const count = std::min<std::size_t>(n, set.size());
    indices.resize(count);
    std::vector<IndexedDist> records(set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        CartesianVector const& q = set[i];
        records[i].dist = Sq(p.y - q.y) + Sq(p.x - q.x);
        records[i].index = static_cast<unsigned int>(i);
    }
    auto const less = [](IndexedDist const& a, IndexedDist const& b) { return LessNanLast(a.dist, b.dist); };
    std::partial_sort(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count), records.end(), less);
    for (std::size_t k = 0; k < count; ++k) indices[k] = records[k].index;
}

// Sorts an index list and then copies whole vectors, so z travels with its point. Points of equal
// azimuth keep their relative order.
void SortByAscendingAzimuth(std::vector<CartesianVector>& set) {
    // Sort on precomputed keys with non-numbers last: a comparator that is not a
    // strict weak order would leave std::sort undefined.
    std::vector<float> keys(set.size());
    for (std::size_t i = 0; i < set.size(); ++i) keys[i] = std::atan2(set[i].y, set[i].x);
    std::vector<std::size_t> order(set.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return LessNanLast(keys[a], keys[b]); });
    std::vector<CartesianVector> sorted(set.size());
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = set[order[i]];
    set.swap(sorted);
}

// Shoelace formula, with the last vertex joined back to the first. The result is signed: the unit
// square gives 0.5 * 2 = 1 counter-clockwise and -1 clockwise.
float AreaOf2DPolygon(std::vector<CartesianVector> const& v) {
    std::size_t const n = v.size();
    if (n < 3) return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const j = (i + 1 == n) ? 0 : i + 1;
        sum += v[i].x * v[j].y - v[j].x * v[i].y;
    }
    return 0.5f * sum;
}

// Even-odd rule: each edge crossed to the left of p flips the result. For p = (1,1) in a square
// from (0,0) to (2,2), only the left edge counts, so p is inside. With no vertices, j wraps around
// but the loop never runs, and the result is false.
bool IsInside2DPolygon(CartesianVector const& p, std::vector<CartesianVector> const& v) {
    bool inside = false;
    std::size_t const n = v.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        CartesianVector const& vi = v[i];
        CartesianVector const& vj = v[j];
        // The ends must lie on different sides of p.y, which skips horizontal edges and so keeps
        // the division below from having a zero denominator. Using the same strict test at both
        // ends counts a vertex shared by two edges consistently.
        if ((p.y > vi.y) != (p.y > vj.y)) {
            float const xc = (p.y - vi.y) / (vj.y - vi.y) * (vj.x - vi.x) + vi.x;
            if (p.x > xc) inside = !inside;
        }
    }
    return inside;
}

void ComputeBarycenter(std::vector<CartesianVector> const& set, CartesianVector& out) {
    CartesianVector sum;  // out may be an element of set
    for (CartesianVector const& q : set) sum += q;
    if (!set.empty()) sum *= 1.0f / static_cast<float>(set.size());
    out = sum;
}

float GetRadiusOfTheLargestSphereEncompassing(std::vector<CartesianVector> const& set) {
    float r = 0.0f;
    // The argument order matters: std::max returns its first argument when the second is NaN, so
    // such a point leaves r unchanged. An empty set gives 0.
    for (CartesianVector const& q : set) r = std::max(r, q.radius());
    return r;
}

float GetRadiusOfTheLargestSphereEncompassing(std::vector<CartesianVector> const& set, CartesianVector centre) {
    float r = 0.0f;
    for (CartesianVector const& q : set) r = std::max(r, (q - centre).radius());
    return r;
}

void ComputeSpeakersProjectionOnSphere(std::vector<CartesianVector> const& speakers, float& radius,
                                       std::vector<CartesianVector>& projections) {
    ProjectOnSphere(speakers, radius, projections, nullptr);
}

// Delays are in milliseconds, one per loudspeaker in input order; the farthest loudspeaker needs
// practically none.
void ComputeSpeakersTimeDelays(std::vector<CartesianVector> const& speakers, float& radius,
                               std::vector<CartesianVector>& projections, std::vector<float>& delays) {
    ProjectOnSphere(speakers, radius, projections, &delays);
}

}  // namespace Vorn
