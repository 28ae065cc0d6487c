/*
 * Builds the Delaunay triangulation of points in the plane by adding them in order of x, then y.
 * Each point is joined to the hull edges it can see, then edge swaps restore the Delaunay property
 * around it. Points, triangles, corners and edges count from 1; edge e runs counter-clockwise from
 * corner e to the next. A positive neighbour entry is the triangle across that edge, while a hull
 * edge holds -(3 * t + e - 1), a link to the next hull edge counter-clockwise. The class at the
 * end converts the result to 0-based indices and keeps no triangles on failure.
 */
#include "geometry/VornDelaunay.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "TarnoDspVectorUtils.h"

namespace {

// About 2.2e-14. The geometric tests scale it by the size of the values compared, so that
// differences due to rounding count as zero.
constexpr double kTol = 100.0 * DBL_EPSILON;
// Non-zero results of the hull walk and of the swap pass. The builder only tests for a value other
// than 0 and gives up on either.
constexpr int kCorrupt = 9;
constexpr int kStackOverflow = 8;

// Corner k / edge e (1-based) of triangle t (1-based).
inline int& At(std::vector<int>& a, int t, int k) {
    return a[static_cast<std::size_t>(3 * (t - 1) + (k - 1))];
}
inline int At(std::vector<int> const& a, int t, int k) {
    return a[static_cast<std::size_t>(3 * (t - 1) + (k - 1))];
}
// Coordinates are interleaved: point 3 has its x at xy[4] and its y at xy[5].
inline double X(std::vector<double> const& xy, int p) {
    return xy[static_cast<std::size_t>(2 * (p - 1))];
}
inline double Y(std::vector<double> const& xy, int p) {
    return xy[static_cast<std::size_t>(2 * (p - 1) + 1)];
}

// Keeps 0, negative hull links and numbers past the current count away from At, which does no
// bounds check.
inline bool ValidTriangle(int t, int numTriangles) {
    return t >= 1 && t <= numTriangles;
}
inline bool ValidPoint(int p, unsigned int n) {
    return p >= 1 && static_cast<unsigned int>(p) <= n;
}
inline int NextCorner(int e) {
    return (e <= 2) ? e + 1 : 1;
}

}  // namespace

// Result in [0, |b| - 1], or 0 for b = 0: -7 % 3 is -1 in C++ and becomes 2 here. The 64-bit
// division matters for the smallest int and b = -1, whose quotient does not fit an int.
int nonNegativeModulo(int a, int b) {
    if (b == 0) return 0;
    long long const bb = b;
    long long value = static_cast<long long>(a) % bb;
    if (value < 0) value += (bb < 0) ? -bb : bb;
    return static_cast<int>(value);
}

// Wraps v into the closed range between lo and hi, given in either order. For corners and edges in
// 1 .. 3, 0 becomes 3 and 4 becomes 1. The width is computed in 64 bits because hi + 1 - lo can
// exceed an int.
int wrapInt(int v, int lo, int hi) {
    long long const jlo = std::min(lo, hi);
    long long const jhi = std::max(lo, hi);
    long long const wide = jhi + 1 - jlo;
    if (wide == 1) return static_cast<int>(jlo);
    long long value = (static_cast<long long>(v) - jlo) % wide;
    if (value < 0) value += wide;
    return static_cast<int>(jlo + value);
}

// Checks the first n entries only. n values that all fall into n slots without a repeat must fill
// every slot, so no second pass for gaps is needed.
bool IsAValidPermutation(int n, std::vector<int> const& index, int base) {
    if (n < 0 || static_cast<std::size_t>(n) > index.size()) return false;
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (int k = 0; k < n; ++k) {
        long long const slot = static_cast<long long>(index[static_cast<std::size_t>(k)]) - base;
        if (slot < 0 || slot >= n || seen[static_cast<std::size_t>(slot)]) return false;
        seen[static_cast<std::size_t>(slot)] = true;
    }
    return true;
}

// The base is taken from the smallest entry, so 0-based and 1-based permutations both work and
// keep their base. {3, 1, 2} becomes {2, 3, 1}: value 3 stood at position 1, value 1 at position 2
// and value 2 at position 3. index is unchanged when false is returned.
bool inversePermutation(int n, std::vector<int>& index) {
    if (n <= 0 || static_cast<std::size_t>(n) > index.size()) return false;
    int const base = tarnodsp::GetMinimumValue(index.data(), static_cast<unsigned int>(n));
    if (!IsAValidPermutation(n, index, base)) return false;
    std::vector<int> inverse(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) inverse[static_cast<std::size_t>(index[static_cast<std::size_t>(k)] - base)] = k + base;
    std::copy(inverse.begin(), inverse.end(), index.begin());
    return true;
}

// Gathers: the new point k is the old point index[k], 1-based. Applying the inverse permutation
// afterwards restores the first order, which the builder relies on to hand xy back as it came.
bool inplacePermutation(unsigned int n, std::vector<double>& xy, std::vector<int> const& index) {
    if (n > 0x3fffffffu || xy.size() < 2 * static_cast<std::size_t>(n)) return false;
    if (!IsAValidPermutation(static_cast<int>(n), index, 1)) return false;
    std::vector<double> const old(xy.begin(), xy.begin() + 2 * static_cast<std::ptrdiff_t>(n));
    for (unsigned int k = 0; k < n; ++k) {
        std::size_t const from = static_cast<std::size_t>(index[k] - 1);
        xy[2 * k] = old[2 * from];
        xy[2 * k + 1] = old[2 * from + 1];
    }
    return true;
}

// Leaves xy alone and fills index with the 1-based point numbers in ascending x, with ties ordered
// by y. If xy is too short, index stays empty, and the permutation step then refuses it.
void createAscendingSortHeapIndex(unsigned int n, std::vector<double> const& xy, std::vector<int>& index) {
    index.clear();
    if (n == 0 || xy.size() < 2 * static_cast<std::size_t>(n)) return;
    index.resize(n);
    for (unsigned int i = 0; i < n; ++i) index[i] = static_cast<int>(i);  // 0-based while sorting
    auto const less = [&xy](int a, int b) {
        double const ax = xy[2 * static_cast<std::size_t>(a)], bx = xy[2 * static_cast<std::size_t>(b)];
        return ax < bx ||
               (ax == bx && xy[2 * static_cast<std::size_t>(a) + 1] < xy[2 * static_cast<std::size_t>(b) + 1]);
    };
    if (n > 1) {
        // Heap sort on 1-based heap positions l .. ir.
        int l = static_cast<int>(n) / 2 + 1;
        int ir = static_cast<int>(n);
        for (;;) {
            int indxt;
            // While l > 1 the heap is still being built from the middle down. After that, each
            // round moves the largest entry from the root to position ir, shrinks the heap and
            // sifts the displaced entry down from the root.
            if (l > 1) {
                --l;
                indxt = index[static_cast<std::size_t>(l - 1)];
            } else {
                indxt = index[static_cast<std::size_t>(ir - 1)];
                index[static_cast<std::size_t>(ir - 1)] = index[0];
                --ir;
                if (ir == 1) {
                    index[0] = indxt;
                    break;
                }
            }
            int i = l;
            int j = l + l;
            while (j <= ir) {
                if (j < ir && less(index[static_cast<std::size_t>(j - 1)], index[static_cast<std::size_t>(j)])) ++j;
                if (less(indxt, index[static_cast<std::size_t>(j - 1)])) {
                    index[static_cast<std::size_t>(i - 1)] = index[static_cast<std::size_t>(j - 1)];
                    i = j;
                    j += j;
                } else {
                    // Puts j past the heap end to leave the loop: indxt is not below the larger
                    // child, so it belongs at i.
                    j = ir + 1;
                }
            }
            index[static_cast<std::size_t>(i - 1)] = indxt;
        }
    }
    for (int& v : index) ++v;
}

// Side of point u relative to the directed line from v1 to v2: 1 right, -1 left, 0 on it within
// the tolerance. For the line (0, 0) to (1, 0) and u = (0, 1), t = 0 * 0 - 1 * 1 = -1, so left. A
// positive dv moves the line to its left by that distance; the calls here pass 0.
int lrline(double xu, double yu, double xv1, double yv1, double xv2, double yv2, double dv) {
    double const dx = xv2 - xv1;
    double const dy = yv2 - yv1;
    double const dxu = xu - xv1;
    double const dyu = yu - yv1;
    double const tolabs =
        kTol * std::max(std::fabs(dx),
                        std::max(std::fabs(dy), std::max(std::fabs(dxu), std::max(std::fabs(dyu), std::fabs(dv)))));
    double const t = dy * dxu - dx * dyu + dv * std::sqrt(dx * dx + dy * dy);
    if (t > tolabs) return 1;
    if (-tolabs <= t) return 0;
    return -1;
}

// For the quadrilateral 0, 1, 2, 3 in counter-clockwise order, returns 1 when diagonal 0-2 is the
// Delaunay one, -1 for 1-3 and 0 for a tie. The test is whether the angles at 0 and 2 add up to
// more than 180 degrees. The unit square gives ca = cb = 0 and s = 0, a tie.
int chooseDiagonalEdge(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    double const dx10 = x1 - x0, dy10 = y1 - y0;
    double const dx12 = x1 - x2, dy12 = y1 - y2;
    double const dx30 = x3 - x0, dy30 = y3 - y0;
    double const dx32 = x3 - x2, dy32 = y3 - y2;
    double const tola =
        kTol * std::max(std::fabs(dx10), std::max(std::fabs(dy10), std::max(std::fabs(dx30), std::fabs(dy30))));
    double const tolb =
        kTol * std::max(std::fabs(dx12), std::max(std::fabs(dy12), std::max(std::fabs(dx32), std::fabs(dy32))));
    // Dot products with the sign of the cosine of the angles at 0 and 2. Both positive means two
    // acute angles, a sum below 180 degrees; both negative means a sum above it.
    double const ca = dx10 * dx30 + dy10 * dy30;
    double const cb = dx12 * dx32 + dy12 * dy32;
    if (ca > tola && cb > tolb) return -1;
    if (ca < -tola && cb < -tolb) return 1;
    double const t = std::max(tola, tolb);
    // In the remaining cases s has the sign of the sine of the angle sum, which is positive below
    // 180 degrees and negative above.
    double const s = (dx10 * dy30 - dx30 * dy10) * cb + (dx32 * dy12 - dx12 * dy32) * ca;
    if (s > t) return -1;
    if (s < -t) return 1;
    return 0;
}

// Finds the run of hull edges visible from (x, y), those with the point on their right. On return
// rtri, redg is the last visible edge counter-clockwise, whereas ltri, ledg is the edge just
// before the run, itself not visible. With ltri = 0 on entry, rtri, redg must be a visible edge
// and both ends are searched; otherwise ltri, ledg is already the left end and is kept.
int visibleBoundaryEdges(double x, double y, unsigned int n, std::vector<double> const& xy, int numTriangles,
                         std::vector<int> const& vertices, std::vector<int> const& neighbours, int& ltri, int& ledg,
                         int& rtri, int& redg) {
    // Walks are bounded by the number of edges, so a damaged structure ends in an
    // error rather than a loop without end.
    int const maxSteps = 3 * numTriangles + 3;
    bool done = true;
    if (ltri == 0) {
        done = false;
        ltri = rtri;
        ledg = redg;
    }
    if (!ValidTriangle(rtri, numTriangles) || redg < 1 || redg > 3) return kCorrupt;
    // Rightmost visible edge through the boundary links.
    for (int step = 0;; ++step) {
        if (step > maxSteps) return kCorrupt;
        // Decodes a link: edge 2 of triangle 5 is stored as -16, and 16 / 3 = 5, 16 % 3 + 1 = 2.
        // An entry of 0 or above is no link, so this edge is not on the hull.
        int const l = -At(neighbours, rtri, redg);
        if (l <= 0) return kCorrupt;
        int const t = l / 3;
        int const e = l % 3 + 1;
        if (!ValidTriangle(t, numTriangles)) return kCorrupt;
        int const a = At(vertices, t, e);
        int const b = At(vertices, t, NextCorner(e));
        if (!ValidPoint(a, n) || !ValidPoint(b, n)) return kCorrupt;
        if (lrline(x, y, X(xy, a), Y(xy, a), X(xy, b), Y(xy, b), 0.0) <= 0) break;
        rtri = t;
        redg = e;
    }
    if (done) return 0;
    // Leftmost visible edge through the neighbours around each boundary vertex.
    int t = ltri;
    int e = ledg;
    if (!ValidTriangle(t, numTriangles) || e < 1 || e > 3) return kCorrupt;
    for (int step = 0;; ++step) {
        if (step > maxSteps) return kCorrupt;
        int const b = At(vertices, t, e);
        // Hull links run counter-clockwise only, so going back means turning around b, the start
        // of the current edge, from triangle to triangle until the hull edge that ends at b
        // appears.
        e = wrapInt(e - 1, 1, 3);
        for (int inner = 0; At(neighbours, t, e) > 0; ++inner) {
            if (inner > maxSteps) return kCorrupt;
            t = At(neighbours, t, e);
            if (!ValidTriangle(t, numTriangles)) return kCorrupt;
            // Selects the edge that ends at b: edge 3 ends at corner 1, edge 1 at corner 2 and
            // edge 2 at corner 3.
            if (At(vertices, t, 1) == b) {
                e = 3;
            } else if (At(vertices, t, 2) == b) {
                e = 1;
            } else {
                e = 2;
            }
        }
        int const a = At(vertices, t, e);
        if (!ValidPoint(a, n) || !ValidPoint(b, n)) return kCorrupt;
        if (lrline(x, y, X(xy, a), Y(xy, a), X(xy, b), Y(xy, b), 0.0) <= 0) break;
    }
    ltri = t;
    ledg = e;
    return 0;
}

namespace {

// Points the neighbour entry of triangle s that refers to `from` at `to`.
bool Relink(std::vector<int>& neighbours, int s, int from, int to) {
    for (int k = 1; k <= 3; ++k) {
        if (At(neighbours, s, k) == from) {
            At(neighbours, s, k) = to;
            return true;
        }
    }
    return false;
}

// After a swap made edge (t, e) a hull edge: finds the hull edge that linked to
// the old one by turning around `pivotVertex` from (t, startEdge), and links it.
bool LinkBoundary(std::vector<int> const& vertices, std::vector<int>& neighbours, int numTriangles, int t, int e,
                  int startEdge, int pivotVertex) {
    // The link to edge (t, e) goes into the hull edge that ends where (t, e) starts, which is why
    // pivotVertex has to be the first corner of (t, e) and startEdge an edge ending there.
    int const l = -(3 * t + e - 1);
    int tt = t;
    int ee = startEdge;
    for (int step = 0; At(neighbours, tt, ee) > 0; ++step) {
        if (step > 3 * numTriangles + 3) return false;
        tt = At(neighbours, tt, ee);
        if (!ValidTriangle(tt, numTriangles)) return false;
        if (At(vertices, tt, 1) == pivotVertex) {
            ee = 3;
        } else if (At(vertices, tt, 2) == pivotVertex) {
            ee = 1;
        } else {
            ee = 2;
        }
    }
    At(neighbours, tt, ee) = l;
    return true;
}

}  // namespace

// Restores the Delaunay property around the new point i. The stack holds triangles with i as a
// corner whose edge opposite i is still to be tested; a swap can make further edges suspect and
// pushes their triangles. btri, bedg names a hull edge and follows it when a swap moves it to
// another triangle, so the caller can start its next search there.
int swapEdges(int i, int& top, int& btri, int& bedg, unsigned int n, std::vector<double> const& xy, int numTriangles,
              std::vector<int>& vertices, std::vector<int>& neighbours, std::vector<int>& stack) {
    if (!ValidPoint(i, n) || static_cast<std::size_t>(top) > stack.size()) return kCorrupt;
    int const capacity = static_cast<int>(std::min<std::size_t>(n, stack.size()));
    double const x = X(xy, i);
    double const y = Y(xy, i);
    while (top > 0) {
        int const t = stack[static_cast<std::size_t>(top - 1)];
        --top;
        if (!ValidTriangle(t, numTriangles)) return kCorrupt;
        int e, b;
        // Finds e, the edge opposite i, and b, its end; a below is its start. With i at corner 1
        // that is edge 2, from corner 2 to corner 3.
        if (At(vertices, t, 1) == i) {
            e = 2;
            b = At(vertices, t, 3);
        } else if (At(vertices, t, 2) == i) {
            e = 3;
            b = At(vertices, t, 1);
        } else {
            e = 1;
            b = At(vertices, t, 2);
        }
        int const a = At(vertices, t, e);
        int const u = At(neighbours, t, e);
        if (u <= 0) continue;  // the edge opposite i is on the hull: nothing to swap with
        if (!ValidTriangle(u, numTriangles)) return kCorrupt;
        int f, c;
        // f is the same edge seen from u, and c the corner of u opposite it.
        if (At(neighbours, u, 1) == t) {
            f = 1;
            c = At(vertices, u, 3);
        } else if (At(neighbours, u, 2) == t) {
            f = 2;
            c = At(vertices, u, 1);
        } else {
            f = 3;
            c = At(vertices, u, 2);
        }
        if (!ValidPoint(a, n) || !ValidPoint(b, n) || !ValidPoint(c, n)) return kCorrupt;
        // Corners i, a, c, b run counter-clockwise around the pair, with a-b as the present
        // diagonal. Only 1 asks for i-c instead; a tie keeps the edge as it is.
        if (chooseDiagonalEdge(x, y, X(xy, a), Y(xy, a), X(xy, c), Y(xy, c), X(xy, b), Y(xy, b)) != 1) continue;

        int const em1 = wrapInt(e - 1, 1, 3);
        int const ep1 = wrapInt(e + 1, 1, 3);
        int const fm1 = wrapInt(f - 1, 1, 3);
        int const fp1 = wrapInt(f + 1, 1, 3);
        // b is replaced in t and a in u, so t becomes i, a, c and u becomes b, i, c, both still
        // counter-clockwise.
        At(vertices, t, ep1) = c;
        At(vertices, u, fp1) = i;
        // The outer neighbours must be read before their entries are overwritten: r lies across
        // b-i and moves from t to u, s lies across a-c and moves from u to t.
        int const r = At(neighbours, t, ep1);
        int const s = At(neighbours, u, fp1);
        At(neighbours, t, ep1) = u;
        At(neighbours, u, fp1) = t;
        At(neighbours, t, e) = s;
        At(neighbours, u, f) = r;
        // The edge c-b is now opposite i in u and has to be tested, unless it is on the hull.
        if (At(neighbours, u, fm1) > 0) {
            if (top >= capacity) return kStackOverflow;
            stack[static_cast<std::size_t>(top++)] = u;
        }
        // Edge a-c is now opposite i in t, so t goes back on the stack as well, and s must name t
        // instead of u as its neighbour.
        if (s > 0) {
            if (!ValidTriangle(s, numTriangles) || !Relink(neighbours, s, u, t)) return kCorrupt;
            if (top >= capacity) return kStackOverflow;
            stack[static_cast<std::size_t>(top++)] = t;
        } else {
            // A negative s was a hull link, already copied to (t, e) with its target intact. What
            // remains is to move the tracked edge and the link of the preceding hull edge, which
            // still points to (u, fp1).
            if (u == btri && fp1 == bedg) {
                btri = t;
                bedg = e;
            }
            if (!LinkBoundary(vertices, neighbours, numTriangles, t, e, em1, a)) return kCorrupt;
        }
        // Edge b-i has i as an end, so it needs no test and nothing is pushed; only the reference
        // to its triangle changes.
        if (r > 0) {
            if (!ValidTriangle(r, numTriangles) || !Relink(neighbours, r, t, u)) return kCorrupt;
        } else {
            if (t == btri && ep1 == bedg) {
                btri = u;
                bedg = f;
            }
            if (!LinkBoundary(vertices, neighbours, numTriangles, u, f, fm1, b)) return kCorrupt;
        }
    }
    return 0;
}

// xy is sorted during the work and put back in input order before a true return; vertices then
// holds 1-based input numbers. neighbours keeps the negative hull links. After a false return, xy
// may be left sorted and numTriangles may be non-zero, so the caller must discard both.
bool buildDelaunayTriangulation2D(unsigned int n, std::vector<double>& xy, int& numTriangles,
                                  std::vector<int>& vertices, std::vector<int>& neighbours) {
    numTriangles = 0;
    // The upper limit keeps the links within an int: triangle numbers stay below 2 * n, so 3 * t +
    // 2 reaches about 1.61e9 at most.
    if (n < 3 || n > 0x0fffffffu || xy.size() < 2 * static_cast<std::size_t>(n)) return false;
    for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(n); ++k) {
        if (!std::isfinite(xy[k])) return false;
    }
    int const pointCount = static_cast<int>(n);
    // Enough for any input: n points with h of them on the hull give 2 * n - 2 - h triangles.
    int const capacity = 2 * pointCount - 2;
    std::size_t const arraySize = 3 * static_cast<std::size_t>(capacity);
    if (vertices.size() < arraySize) vertices.resize(arraySize, 0);
    if (neighbours.size() < arraySize) neighbours.resize(arraySize, 0);
    std::vector<int> stack(n, 0);

    std::vector<int> index;
    createAscendingSortHeapIndex(n, xy, index);
    if (!inplacePermutation(n, xy, index)) return false;

    // Neighbours in sorted order must differ in x or in y beyond the tolerance.
    for (int i = 2; i <= pointCount; ++i) {
        bool distinct = false;
        for (int j = 0; j <= 1 && !distinct; ++j) {
            double const p = xy[static_cast<std::size_t>(2 * (i - 2) + j)];
            double const q = xy[static_cast<std::size_t>(2 * (i - 1) + j)];
            double const cmax = std::max(std::fabs(p), std::fabs(q));
            // The added 1.0 makes the tolerance absolute near zero and relative for large
            // coordinates. A single coinciding pair rejects the whole input.
            distinct = kTol * (cmax + 1.0) < std::fabs(p - q);
        }
        if (!distinct) return false;
    }

    // First triangle: points 1, 2 and the first point off their line; points
    // between them on the line give a fan of triangles.
    int m1 = 1, m2 = 2, j = 3, lr = 0;
    // Looks for the first point off the line through points 1 and 2. If all points lie on one line
    // there is no triangle to build.
    for (;; ++j) {
        if (j > pointCount) return false;
        lr = lrline(X(xy, j), Y(xy, j), X(xy, m1), Y(xy, m1), X(xy, m2), Y(xy, m2), 0.0);
        if (lr != 0) break;
    }
    int const m = j;
    // With points 1 to 3 on a line and point 4 off it, j = 4 and the fan has two triangles, one
    // for each segment of the line.
    numTriangles = j - 2;
    int ltri, ledg;
    // m lies to the left of the line, so the corners m1, m2, m are counter-clockwise. The base
    // edges link forward along the line; edge 2 of the last triangle links to edge 3 of the first,
    // stored as -5.
    if (lr == -1) {
        At(vertices, 1, 1) = m1;
        At(vertices, 1, 2) = m2;
        At(vertices, 1, 3) = m;
        At(neighbours, 1, 3) = -3;
        for (int i = 2; i <= numTriangles; ++i) {
            m1 = m2;
            m2 = i + 1;
            At(vertices, i, 1) = m1;
            At(vertices, i, 2) = m2;
            At(vertices, i, 3) = m;
            At(neighbours, i - 1, 1) = -3 * i;
            At(neighbours, i - 1, 2) = i;
            At(neighbours, i, 3) = i - 1;
        }
        At(neighbours, numTriangles, 1) = -3 * numTriangles - 1;
        At(neighbours, numTriangles, 2) = -5;
        // In both branches the start edge is the hull edge that ends at m, the point added last.
        // The search for the next point's visible edges begins there.
        ledg = 2;
        ltri = numTriangles;
    } else {
        // m lies to the right, so the line is walked backwards to keep the corners
        // counter-clockwise, and the base edges link from higher to lower triangles.
        At(vertices, 1, 1) = m2;
        At(vertices, 1, 2) = m1;
        At(vertices, 1, 3) = m;
        At(neighbours, 1, 1) = -4;
        for (int i = 2; i <= numTriangles; ++i) {
            m1 = m2;
            m2 = i + 1;
            At(vertices, i, 1) = m2;
            At(vertices, i, 2) = m1;
            At(vertices, i, 3) = m;
            At(neighbours, i - 1, 3) = i;
            // The base edge links to the base edge of the triangle before it.
            At(neighbours, i, 1) = -3 * (i - 1);
            At(neighbours, i, 2) = i - 1;
        }
        At(neighbours, numTriangles, 3) = -3 * numTriangles;
        At(neighbours, 1, 2) = -3 * numTriangles - 2;
        ledg = 2;
        ltri = 1;
    }

    // Every further point lies outside the hull of the points before it.
    int top = 0;
    for (int i = j + 1; i <= pointCount; ++i) {
        int const p = i;
        m1 = At(vertices, ltri, ledg);
        m2 = At(vertices, ltri, NextCorner(ledg));
        int rtri, redg;
        lr = lrline(X(xy, p), Y(xy, p), X(xy, m1), Y(xy, m1), X(xy, m2), Y(xy, m2), 0.0);
        // One of the two hull edges at the last added point is visible from p. If it is the edge
        // ending there, ltri = 0 requests a search in both directions.
        if (lr > 0) {
            rtri = ltri;
            redg = ledg;
            ltri = 0;
        } else {
            // Otherwise the visible run begins with the next hull edge, and ltri, ledg is already
            // the edge just before it.
            int const l = -At(neighbours, ltri, ledg);
            if (l <= 0) return false;
            rtri = l / 3;
            redg = l % 3 + 1;
        }
        if (visibleBoundaryEdges(X(xy, p), Y(xy, p), n, xy, numTriangles, vertices, neighbours, ltri, ledg, rtri,
                                 redg) != 0) {
            return false;
        }
        int const firstNew = numTriangles + 1;
        int l = -At(neighbours, ltri, ledg);
        for (;;) {
            if (l <= 0) return false;
            int const t = l / 3;
            int const e = l % 3 + 1;
            if (!ValidTriangle(t, numTriangles)) return false;
            // The link to the next hull edge has to be read before the entry is overwritten,
            // because this edge becomes an inner one.
            l = -At(neighbours, t, e);
            int const corner2 = At(vertices, t, e);
            int const corner1 = At(vertices, t, NextCorner(e));
            if (numTriangles >= capacity) return false;
            ++numTriangles;
            At(neighbours, t, e) = numTriangles;
            // The corners of the hull edge are taken in reverse, so that with p outside the hull
            // the new triangle is counter-clockwise too.
            At(vertices, numTriangles, 1) = corner1;
            At(vertices, numTriangles, 2) = corner2;
            At(vertices, numTriangles, 3) = p;
            At(neighbours, numTriangles, 1) = t;
            // Assumes the new triangles form a chain around p. The outer ends of the chain get
            // wrong values here, which the lines after the loop replace with hull links.
            At(neighbours, numTriangles, 2) = numTriangles - 1;
            At(neighbours, numTriangles, 3) = numTriangles + 1;
            if (top >= pointCount) return false;
            stack[static_cast<std::size_t>(top++)] = numTriangles;
            if (t == rtri && e == redg) break;
        }
        // Closes the hull again: the edge before the run leads to edge 2 of the first new
        // triangle, that one to edge 3 of the last, and this one to l, the edge after the run.
        At(neighbours, ltri, ledg) = -3 * firstNew - 1;
        At(neighbours, firstNew, 2) = -3 * numTriangles - 2;
        At(neighbours, numTriangles, 3) = -l;
        ltri = firstNew;
        ledg = 2;
        if (swapEdges(p, top, ltri, ledg, n, xy, numTriangles, vertices, neighbours, stack) != 0) return false;
    }

    // Back to the input numbering.
    for (int k = 0; k < 3 * numTriangles; ++k) {
        // Must come before index is inverted: index[v - 1] is the input number of the point at
        // sorted position v.
        int& v = vertices[static_cast<std::size_t>(k)];
        if (!ValidPoint(v, n)) return false;
        v = index[static_cast<std::size_t>(v - 1)];
    }
    if (!inversePermutation(pointCount, index)) return false;
    return inplacePermutation(n, xy, index);
}

namespace Vorn {

TriangleXY::TriangleXY(CartesianVector const& a, CartesianVector const& b, CartesianVector const& c) {
    SetVertices(a, b, c);
}

void TriangleXY::SetVertices(CartesianVector const& a, CartesianVector const& b, CartesianVector const& c) {
    vertex1 = CartesianVector(a.x, a.y, 0.0f);
    vertex2 = CartesianVector(b.x, b.y, 0.0f);
    vertex3 = CartesianVector(c.x, c.y, 0.0f);
    updateCircumCircle();
}

// Intersection of the perpendicular bisectors, using x and y only. For (0, 0), (1, 0), (0, 1): g =
// 1, U = 1, V = -1, which gives the centre (0.5, 0.5) and a radius of about 0.707.
void TriangleXY::updateCircumCircle() {
    CartesianVector const& A = vertex1;
    CartesianVector const& B = vertex2;
    CartesianVector const& C = vertex3;
    float const g = (A.y - B.y) * C.x + ((B.y - C.y) * A.x + (C.y - A.y) * B.x);
    float const a2 = A.x * A.x + A.y * A.y;
    float const b2 = B.x * B.x + B.y * B.y;
    float const c2 = C.x * C.x + C.y * C.y;
    float const U = (C.y - A.y) * b2 + (B.y - C.y) * a2 + (A.y - B.y) * c2;
    float const V = (C.x - A.x) * b2 + (B.x - C.x) * a2 + (A.x - B.x) * c2;
    // g is twice the signed area, 0 for corners on one line. The centre then holds the undivided
    // terms, which avoids a division by zero but is not a circumcentre.
    if (g != 0.0f && !std::isnan(g)) {
        circumCenter = CartesianVector(U / (2.0f * g), V / (-2.0f * g), 0.0f);
    } else {
        circumCenter = CartesianVector(U, -V, 0.0f);
    }
    float const dy = circumCenter.y - A.y;
    float const dx = circumCenter.x - A.x;
    circumRadius = std::sqrt(dy * dy + dx * dx + A.z * A.z);
}

DelaunayTriangulation2D::DelaunayTriangulation2D(std::vector<CartesianVector> const& p) {
    SetPoints(p);
}

DelaunayTriangulation2D::DelaunayTriangulation2D(CartesianVector const* p, unsigned int n) {
    SetPoints(p, n);
}

// Replaces all points and triangulates at once. The z of each point is dropped, and a null pointer
// counts as no points.
void DelaunayTriangulation2D::SetPoints(CartesianVector const* p, unsigned int n) {
    if (p == nullptr) n = 0;
    numPoints = n;
    points.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
        points[i].position = CartesianVector(p[i].x, p[i].y, 0.0f);
        points[i].triangleIndices.clear();
    }
    updateFast();
}

void DelaunayTriangulation2D::SetPoints(std::vector<CartesianVector> const& p) {
    SetPoints(p.data(), static_cast<unsigned int>(p.size()));
}

void DelaunayTriangulation2D::updateFast() {
    // Old triangles and indices are cleared first, so that every early return below leaves an
    // empty triangulation rather than a stale one.
    triangles.clear();
    for (DelaunayPoint& point : points) point.triangleIndices.clear();
    if (numPoints <= 2) return;
    std::vector<double> xy(2 * static_cast<std::size_t>(numPoints));
    for (unsigned int i = 0; i < numPoints; ++i) {
        xy[2 * i] = points[i].position.x;
        xy[2 * i + 1] = points[i].position.y;
    }
    std::size_t const arraySize = 3 * (2 * static_cast<std::size_t>(numPoints) - 2);
    std::vector<int> vertices(arraySize, 0);
    std::vector<int> neighbours(arraySize, 0);
    int count = 0;
    // Points on one line, coinciding points and non-finite coordinates end here; the points stay
    // stored, without triangles.
    if (!buildDelaunayTriangulation2D(numPoints, xy, count, vertices, neighbours)) return;
    triangles.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        unsigned int corner[3];
        for (int c = 0; c < 3; ++c)
            corner[c] = static_cast<unsigned int>(vertices[3 * static_cast<std::size_t>(k) + c] - 1);
        triangles[static_cast<std::size_t>(k)].SetVertices(points[corner[0]].position, points[corner[1]].position,
                                                           points[corner[2]].position);
        // Distinct points are required above, so a corner's number names its point.
        for (unsigned int c : corner) points[c].triangleIndices.push_back(static_cast<unsigned int>(k));
    }
}

TriangleXY DelaunayTriangulation2D::GetTriangle(unsigned int i) const {
    if (i >= triangles.size()) return TriangleXY();
    return triangles[i];
}

bool DelaunayTriangulation2D::GetTriangleVertices(unsigned int i, CartesianVector& a, CartesianVector& b,
                                                  CartesianVector& c) const {
    // The output vectors are left untouched when i is out of range.
    if (i >= triangles.size()) return false;
    TriangleXY const& t = triangles[i];
    a = t.vertex1;
    b = t.vertex2;
    c = t.vertex3;
    return true;
}

DelaunayTriangulation2D::DelaunayPoint DelaunayTriangulation2D::GetDelaunayPoint(unsigned int i) const {
    if (i >= points.size()) return DelaunayPoint();
    return points[i];
}

}  // namespace Vorn
