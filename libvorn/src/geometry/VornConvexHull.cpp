#include "geometry/VornConvexHull.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

// Orders by angle around the pivot, counter-clockwise. Of two points in one
// direction from the pivot the nearer is marked deleted; of two coincident
// points the one given first.
int ComparePoint2D(void const* lv, void const* rv) {
    auto* l = const_cast<ConvexHull2D::Point2D*>(static_cast<ConvexHull2D::Point2D const*>(lv));
    auto* r = const_cast<ConvexHull2D::Point2D*>(static_cast<ConvexHull2D::Point2D const*>(rv));
    float const px = l->pivot[0];
    float const py = l->pivot[1];
    float const area = (l->x - px) * (r->y - py) - (l->y - py) * (r->x - px);
    if (area > 0.0f) return -1;
    if (area < 0.0f || std::isnan(area)) return 1;
    float const dx = std::fabs(l->x - px) - std::fabs(r->x - px);
    float const dy = std::fabs(l->y - py) - std::fabs(r->y - py);
    if (dx < 0.0f || dy < 0.0f) {
        l->deleted = true;
        return -1;
    }
    if (dx > 0.0f || dy > 0.0f) {
        r->deleted = true;
        return 1;
    }
    if (l->inputIndex < r->inputIndex) {
        l->deleted = true;
    } else {
        r->deleted = true;
    }
    return 0;
}

// Stable merge sort through ComparePoint2D. Unlike std::sort it stays in bounds
// whatever the comparison answers (rounding can make it inconsistent for
// nearly collinear points), and it keeps the marks the comparison sets.
void MergeSort(ConvexHull2D::Point2D* a, ConvexHull2D::Point2D* tmp, std::size_t n) {
    if (n < 2) return;
    std::size_t const half = n / 2;
    MergeSort(a, tmp, half);
    MergeSort(a + half, tmp, n - half);
    std::size_t i = 0, j = half, k = 0;
    while (i < half && j < n) {
        if (ComparePoint2D(&a[i], &a[j]) <= 0) {
            tmp[k++] = a[i++];
        } else {
            tmp[k++] = a[j++];
        }
    }
    while (i < half) tmp[k++] = a[i++];
    while (j < n) tmp[k++] = a[j++];
    std::copy(tmp, tmp + n, a);
}

inline float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

}  // namespace

ConvexHull2D::ConvexHull2D(CartesianVector const* p, unsigned int n) {
    SetPoints(p, n);
}

ConvexHull2D::ConvexHull2D(std::vector<CartesianVector> const& p) {
    SetPoints(p);
}

void ConvexHull2D::SetPoints(CartesianVector const* p, unsigned int n) {
    if (p == nullptr) n = 0;
    numPoints = n;
    points.assign(p, p + n);
    update();
}

void ConvexHull2D::SetPoints(std::vector<CartesianVector> const& p) {
    SetPoints(p.data(), static_cast<unsigned int>(p.size()));
}

void ConvexHull2D::GetHullVertex(std::vector<CartesianVector>& v) const {
    // A hull has at most one vertex per point: reserving that once keeps a
    // caller that refreshes its copy on the audio thread from allocating.
    v.reserve(numPoints);
    v.assign(hullVertices.begin(), hullVertices.end());
}

bool ConvexHull2D::Contains(CartesianVector const& p) const {
    std::size_t const n = hullVertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        CartesianVector const& a = hullVertices[i];
        CartesianVector const& b = hullVertices[(i + 1) % n];
        if (Cross(a.x, a.y, b.x, b.y, p.x, p.y) > 0.0f) return false;
    }
    return true;
}

bool ConvexHull2D::IsHullVertex(unsigned int i) const {
    if (i >= numPoints || i >= points.size()) return false;
    CartesianVector const& p = points[i];
    for (CartesianVector const& v : hullVertices) {
        if (v.x == p.x && v.y == p.y) return true;
    }
    return false;
}

void ConvexHull2D::update() {
    // Layouts change on the audio thread: every buffer keeps the capacity of
    // the largest point count seen, so a new layout of as many points
    // allocates nothing.
    sortedPoints.resize(numPoints);
    sortScratch.resize(numPoints);
    hullVertices.reserve(numPoints);
    hullVertices.clear();
    if (numPoints < 2) {
        hullVertices = points;
        return;
    }
    for (unsigned int i = 0; i < numPoints; ++i) {
        Point2D& r = sortedPoints[i];
        r = Point2D();
        r.x = points[i].x;
        r.y = points[i].y;
        r.inputIndex = static_cast<int>(i) + 1;
    }
    unsigned int pivot = 0;
    for (unsigned int i = 1; i < numPoints; ++i) {
        Point2D const& r = sortedPoints[i];
        Point2D const& best = sortedPoints[pivot];
        if (r.y < best.y || (r.y == best.y && r.x > best.x)) pivot = i;
    }
    std::swap(sortedPoints[0], sortedPoints[pivot]);
    float const px = sortedPoints[0].x;
    float const py = sortedPoints[0].y;
    for (Point2D& r : sortedPoints) {
        r.pivot[0] = px;
        r.pivot[1] = py;
        r.pivot[2] = 0.0f;
    }
    sortByAscendingAzimuth(sortedPoints, sortScratch);
    // Stable compaction in place (a stable partition takes a temporary buffer).
    std::size_t kept = 1;
    for (std::size_t i = 1; i < sortedPoints.size(); ++i)
        if (!sortedPoints[i].deleted) sortedPoints[kept++] = sortedPoints[i];
    sortedPoints.resize(kept);
    graham(sortedPoints.data(), hullVertices, static_cast<unsigned int>(sortedPoints.size()));
}

void ConvexHull2D::sortByAscendingAzimuth(std::vector<Point2D>& records, std::vector<Point2D>& tmp) {
    if (records.size() < 3) return;
    if (tmp.size() < records.size() - 1) tmp.resize(records.size() - 1);
    MergeSort(records.data() + 1, tmp.data(), records.size() - 1);
}

void ConvexHull2D::graham(Point2D const* sorted, std::vector<CartesianVector>& hull, unsigned int count) {
    hull.clear();
    if (sorted == nullptr || count == 0) return;
    // The stack grows at the back here and is reversed at the end, which gives
    // the top-first order without inserting at the front.
    hull.emplace_back(sorted[0].x, sorted[0].y, 0.0f);
    if (count > 1) hull.emplace_back(sorted[1].x, sorted[1].y, 0.0f);
    unsigned int i = 2;
    while (i < count) {
        Point2D const& q = sorted[i];
        std::size_t const n = hull.size();
        // With fewer than two vertices left there is no line to test against;
        // only reachable when rounding made the angular order inconsistent.
        if (n < 2) {
            hull.emplace_back(q.x, q.y, 0.0f);
            ++i;
            continue;
        }
        CartesianVector const& t = hull[n - 1];
        CartesianVector const& s = hull[n - 2];
        if (Cross(s.x, s.y, t.x, t.y, q.x, q.y) > 0.0f) {
            hull.emplace_back(q.x, q.y, 0.0f);
            ++i;
        } else {
            hull.pop_back();
        }
    }
    std::reverse(hull.begin(), hull.end());
}

void ComputeConvexHull2D(CartesianVector const* points, unsigned int n, std::vector<CartesianVector>& out) {
    ConvexHull2D hull(points, n);
    hull.GetHullVertex(out);
}

}  // namespace Vorn
