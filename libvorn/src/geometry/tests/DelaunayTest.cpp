/*
 * Tests the 2D Delaunay triangulation through properties that hold whatever order the triangles
 * are built in, plus a few small cases with fixed results. Triangles must be counter-clockwise,
 * add up to the hull's area and have no input point inside their circumcircles. Each point's list
 * of triangle indices must also agree with the triangles themselves. Sets that cannot be
 * triangulated give zero triangles. The last test covers the integer, permutation, sorting and
 * orientation helpers, several of which number their entries from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GeometryTestPoints.h"
#include "geometry/VornConvexHull.h"
#include "geometry/VornDelaunay.h"

using Vorn::CartesianVector;
using Vorn::DelaunayTriangulation2D;
using Vorn::TriangleXY;
using V = std::vector<CartesianVector>;

namespace {

// Half the cross product, positive when the corners run counter-clockwise: (0,0), (2,0), (0,2)
// gives 4 / 2 = 2.
long double SignedArea(TriangleXY const& t) {
    return geomtest::Cross(t.vertex1, t.vertex2, t.vertex3) / 2;
}

long double TotalArea(DelaunayTriangulation2D const& d) {
    // Signed areas are summed, so the total equals the hull's area only if the triangles leave no
    // gap and do not overlap. That conclusion needs them all counter-clockwise, since a flipped
    // one would subtract.
    long double sum = 0;
    for (unsigned int i = 0; i < d.GetNumTriangles(); ++i) sum += SignedArea(d.GetTriangle(i));
    return sum;
}

void ExpectAllCounterClockwise(DelaunayTriangulation2D const& d) {
    // Strictly greater than zero, so a flat triangle fails as well as a clockwise one.
    for (unsigned int i = 0; i < d.GetNumTriangles(); ++i) EXPECT_GT(SignedArea(d.GetTriangle(i)), 0) << i;
}

bool SamePoint(CartesianVector const& a, float x, float y) {
    return a.x == x && a.y == y && a.z == 0.0f;
}

// No input point strictly inside any triangle's circumcircle (long double, with
// a tolerance relative to the circle).
void ExpectEmptyCircumcircles(DelaunayTriangulation2D const& d, V const& points) {
    for (unsigned int k = 0; k < d.GetNumTriangles(); ++k) {
        TriangleXY const t = d.GetTriangle(k);
        long double const ax = t.vertex1.x, ay = t.vertex1.y, bx = t.vertex2.x, by = t.vertex2.y;
        long double const cx = t.vertex3.x, cy = t.vertex3.y;
        // This is four times the signed area and the divisor for both centre coordinates, so a
        // flat triangle would divide by zero. Callers check orientation first. For (0,0), (2,0),
        // (0,2) it is 8, the centre comes to (8 / 8, 8 / 8) = (1, 1) and r2 is 2.
        long double const g = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
        long double const a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        long double const ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / g;
        long double const uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / g;
        long double const r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
        for (std::size_t i = 0; i < points.size(); ++i) {
            long double const dx = points[i].x - ux, dy = points[i].y - uy;
            // The triangle's own corners, and any other cocircular points, lie on the circle
            // itself. Without the small slack, rounding could make them look as if they were
            // inside.
            EXPECT_GE(dx * dx + dy * dy, r2 * (1 - 1e-9L)) << "triangle " << k << " point " << i;
        }
    }
}

}  // namespace

TEST(Delaunay, TooFewOrDegeneratePointsGiveNoTriangles) {
    V const cases[] = {
        {},
        {{0, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},                         // collinear
        {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}},              // collinear, slanted
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},              // repeated point
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.0f + 1e-14f, 0, 0}},  // equal within the tolerance
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {std::nanf(""), 0.5f, 0}},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {INFINITY, 0.5f, 0}},
    };
    // In the last four cases the first three points alone would form a good triangle. One repeated
    // or non-finite point still makes the whole set give nothing, rather than being skipped.
    for (std::size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
        DelaunayTriangulation2D const d(cases[c]);
        EXPECT_EQ(d.GetNumTriangles(), 0u) << "case " << c;
        for (unsigned int i = 0; i < cases[c].size(); ++i) {
            EXPECT_TRUE(d.GetDelaunayPoint(i).triangleIndices.empty()) << "case " << c;
        }
    }
}

TEST(Delaunay, SingleTriangleAndCircumcircle) {
    // In a right triangle the circumcentre is the middle of the hypotenuse, here (1, 1), at a
    // distance of sqrt(2) from each corner.
    DelaunayTriangulation2D const d(V{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
    ASSERT_EQ(d.GetNumTriangles(), 1u);
    TriangleXY const t = d.GetTriangle(0);
    EXPECT_GT(SignedArea(t), 0);
    EXPECT_FLOAT_EQ(t.circumCenter.x, 1.0f);
    EXPECT_FLOAT_EQ(t.circumCenter.y, 1.0f);
    EXPECT_FLOAT_EQ(t.circumRadius, std::sqrt(2.0f));

    // Three collinear points have no circumcircle, yet the result must stay finite. The expected
    // (0, 2) is what the two centre numerators give when divided by 1 in place of the zero
    // divisor: y = 1 * (0 - 2) + 4 * (1 - 0) = 2. The radius 2 is the distance from there to
    // vertex1.
    TriangleXY const collinear({0, 0, 5}, {1, 0, 0}, {2, 0, 0});
    EXPECT_EQ(collinear.vertex1.z, 0.0f);
    EXPECT_FLOAT_EQ(collinear.circumCenter.x, 0.0f);
    EXPECT_FLOAT_EQ(collinear.circumCenter.y, 2.0f);
    EXPECT_FLOAT_EQ(collinear.circumRadius, 2.0f);
}

TEST(Delaunay, UnitSquareKeepsTheGivenDiagonal) {
    DelaunayTriangulation2D d(V{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_EQ(d.GetNumTriangles(), 2u);
    CartesianVector a, b, c;
    // The four corners are cocircular, so either diagonal would be a valid Delaunay result. This
    // pins the one joining points 1 and 3, along with the triangle order and the starting corner
    // of each.
    ASSERT_TRUE(d.GetTriangleVertices(0, a, b, c));
    EXPECT_TRUE(SamePoint(a, 0, 1) && SamePoint(b, 0, 0) && SamePoint(c, 1, 0));
    ASSERT_TRUE(d.GetTriangleVertices(1, a, b, c));
    EXPECT_TRUE(SamePoint(a, 0, 1) && SamePoint(b, 1, 0) && SamePoint(c, 1, 1));

    // Points 1 and 3 end the shared diagonal and belong to both triangles; points 0 and 2 belong
    // to one each.
    std::vector<std::vector<unsigned int>> const lists = {{0}, {0, 1}, {1}, {0, 1}};
    for (int pass = 0; pass < 2; ++pass) {  // recomputing does not duplicate the lists
        for (unsigned int i = 0; i < 4; ++i) EXPECT_EQ(d.GetDelaunayPoint(i).triangleIndices, lists[i]) << i;
        d.updateTriangulation();
    }
}

TEST(Delaunay, CollinearStartOnEitherSide) {
    struct Case {
        V points;
        unsigned int triangles;
        long double area;
    };
    // The counts follow 2n - 2 - h for n points with h on the hull. The first case has n = 5 and h
    // = 3, giving 5 triangles, and its hull (0,0), (3,0), (4,5) has area 15 / 2 = 7.5.
    Case const cases[] = {
        {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 0}, {4, 5, 0}}, 5, 7.5L},
        {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 4, 0}, {4, 0, 0}, {5, 3, 0}}, 6, 11.5L},
        {{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {-1, 1.5f, 0}, {1, 1.5f, 0}}, 6, 3.0L},
    };
    for (Case const& c : cases) {
        DelaunayTriangulation2D const d(c.points);
        ASSERT_EQ(d.GetNumTriangles(), c.triangles);
        ExpectAllCounterClockwise(d);
        EXPECT_NEAR(static_cast<double>(TotalArea(d)), static_cast<double>(c.area), 1e-9);
        ExpectEmptyCircumcircles(d, c.points);
        // the collinear points at the start are corners on both sides of their line
        EXPECT_GE(d.GetDelaunayPoint(1).triangleIndices.size(), 2u);
    }
}

TEST(Delaunay, GridTriangulatesCompletely) {
    V grid;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) grid.push_back({static_cast<float>(i), static_cast<float>(j), 7.0f});
    DelaunayTriangulation2D const d(grid);
    // Four unit squares with two triangles each. The z of 7 given to the points must be dropped,
    // as checked below.
    EXPECT_EQ(d.GetNumTriangles(), 8u);
    EXPECT_NEAR(static_cast<double>(TotalArea(d)), 4.0, 1e-12);
    ExpectAllCounterClockwise(d);
    for (unsigned int i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(d.GetDelaunayPoint(i).position.z, 0.0f);
        EXPECT_FALSE(d.GetDelaunayPoint(i).triangleIndices.empty());
    }
    TriangleXY const t = d.GetTriangle(3);
    EXPECT_EQ(t.vertex1.z, 0.0f);

    // a larger grid: every square cocircular, 36 points on the boundary
    V big;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) big.push_back({0.5f * static_cast<float>(j), 0.5f * static_cast<float>(i), 0});
    DelaunayTriangulation2D const dense(big);
    EXPECT_EQ(dense.GetNumTriangles(), 2u * 100u - 2u - 36u);
    EXPECT_NEAR(static_cast<double>(TotalArea(dense)), 4.5 * 4.5, 1e-9);
    ExpectAllCounterClockwise(dense);
    ExpectEmptyCircumcircles(dense, big);
}

TEST(Delaunay, OutOfRangeIndicesAreRefused) {
    DelaunayTriangulation2D const d(V{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
    // Only index 0 exists here. Functions returning by value answer with a zeroed triangle or an
    // empty point, while GetTriangleVertices returns false and leaves its outputs as they were.
    TriangleXY const t = d.GetTriangle(1);
    EXPECT_EQ(t.circumRadius, 0.0f);
    EXPECT_EQ(t.vertex2.x, 0.0f);
    CartesianVector a(9, 9, 9), b = a, c = a;
    EXPECT_FALSE(d.GetTriangleVertices(5, a, b, c));
    EXPECT_EQ(a.x, 9.0f);
    DelaunayTriangulation2D::DelaunayPoint const p = d.GetDelaunayPoint(3);
    EXPECT_TRUE(p.triangleIndices.empty());
    EXPECT_EQ(DelaunayTriangulation2D().GetTriangle(0).circumRadius, 0.0f);
}

TEST(Delaunay, PropertiesOnRandomSets) {
    for (unsigned int seed = 1; seed <= 10; ++seed) {
        for (unsigned int n : {3u, 4u, 10u, 60u, 300u}) {
            V const points = geomtest::RandomPoints(n, seed * 1009 + n);
            DelaunayTriangulation2D const d(points);
            std::size_t const h = geomtest::BruteForceHullIndices(points).size();
            // Any full triangulation of n points with h on the hull has 2n - 2 - h triangles, so a
            // missing or extra one shows up here; n = 4 with h = 3 gives 3. The formula assumes
            // that no input point lies on a hull edge between two vertices.
            ASSERT_EQ(d.GetNumTriangles(), 2 * n - 2 - h) << "seed " << seed << " n " << n;
            ExpectAllCounterClockwise(d);
            ExpectEmptyCircumcircles(d, points);

            V hull;
            Vorn::ComputeConvexHull2D(points.data(), n, hull);
            long double const hullArea = -geomtest::PolygonArea(hull);  // listed clockwise
            EXPECT_NEAR(static_cast<double>(TotalArea(d)), static_cast<double>(hullArea),
                        1e-9 * static_cast<double>(hullArea));

            // each point lists exactly the triangles it is a corner of, ascending
            std::vector<std::vector<unsigned int>> lists(n);
            for (unsigned int k = 0; k < d.GetNumTriangles(); ++k) {
                TriangleXY const t = d.GetTriangle(k);
                // Corners are matched to inputs by exact x and y, which works because the
                // coordinates come back unchanged. z is left out, since the inputs have a random z
                // and the triangles are flat. With k in the outer loop, the lists come out
                // ascending.
                for (CartesianVector const* corner : {&t.vertex1, &t.vertex2, &t.vertex3}) {
                    for (unsigned int i = 0; i < n; ++i) {
                        if (points[i].x == corner->x && points[i].y == corner->y) lists[i].push_back(k);
                    }
                }
            }
            for (unsigned int i = 0; i < n; ++i) {
                EXPECT_EQ(d.GetDelaunayPoint(i).triangleIndices, lists[i]) << "seed " << seed << " point " << i;
                EXPECT_FALSE(lists[i].empty());
            }
        }
    }
}

TEST(DelaunayHelpers, PermutationsAndWrapping) {
    // The % operator keeps the sign of the dividend, so -7 % 3 is -1 and has to be lifted to 2.
    // The divisor's sign is ignored, and a zero divisor gives 0 instead of a division by zero.
    EXPECT_EQ(nonNegativeModulo(-7, 3), 2);
    EXPECT_EQ(nonNegativeModulo(7, -3), 1);
    EXPECT_EQ(nonNegativeModulo(-7, -3), 2);
    EXPECT_EQ(nonNegativeModulo(5, 0), 0);
    // The range includes both ends and its bounds may come in either order. One step below 1 wraps
    // to 3, and one step above 3 wraps to 1.
    EXPECT_EQ(wrapInt(0, 1, 3), 3);
    EXPECT_EQ(wrapInt(4, 1, 3), 1);
    EXPECT_EQ(wrapInt(4, 3, 1), 1);
    EXPECT_EQ(wrapInt(-5, 2, 2), 2);

    // The last argument of IsAValidPermutation is the smallest value expected, so this 1-based
    // list fails with base 0.
    std::vector<int> p = {3, 1, 4, 2};
    EXPECT_TRUE(IsAValidPermutation(4, p, 1));
    EXPECT_FALSE(IsAValidPermutation(4, p, 0));
    EXPECT_FALSE(IsAValidPermutation(5, p, 1));  // longer than the array
    // Position 1 holds 3, so entry 3 of the inverse is 1, and so on. The inverse replaces the
    // input and works for 1-based and 0-based lists alike.
    ASSERT_TRUE(inversePermutation(4, p));
    EXPECT_EQ(p, (std::vector<int>{2, 4, 1, 3}));
    std::vector<int> zeroBased = {2, 0, 1};
    ASSERT_TRUE(inversePermutation(3, zeroBased));
    EXPECT_EQ(zeroBased, (std::vector<int>{1, 2, 0}));
    // With 1 repeated and 2 missing there is no inverse; the list must survive the refused call
    // unchanged.
    std::vector<int> broken = {1, 1, 3};
    EXPECT_FALSE(inversePermutation(3, broken));
    EXPECT_EQ(broken, (std::vector<int>{1, 1, 3}));

    // Pairs are stored flat as x, y and numbered from 1. Sorting goes by x and then by y, so
    // (1,2), number 3, comes before (1,9), number 2. The permutation then puts the pair numbered
    // index[i] into slot i.
    std::vector<double> xy = {5, 0, 1, 9, 1, 2, 0, 7};
    std::vector<int> index;
    createAscendingSortHeapIndex(4, xy, index);
    EXPECT_EQ(index, (std::vector<int>{4, 3, 2, 1}));  // (0,7), (1,2), (1,9), (5,0)
    ASSERT_TRUE(inplacePermutation(4, xy, index));
    EXPECT_EQ(xy, (std::vector<double>{0, 7, 1, 2, 1, 9, 5, 0}));
    EXPECT_FALSE(inplacePermutation(4, xy, std::vector<int>{1, 2, 2, 4}));
    createAscendingSortHeapIndex(1, xy, index);
    EXPECT_EQ(index, (std::vector<int>{1}));
    createAscendingSortHeapIndex(0, xy, index);
    EXPECT_TRUE(index.empty());

    EXPECT_EQ(lrline(1, -1, 0, 0, 1, 0, 0), 1);  // right of the line along +x
    EXPECT_EQ(lrline(1, 1, 0, 0, 1, 0, 0), -1);
    EXPECT_EQ(lrline(5, 0, 0, 0, 1, 0, 0), 0);
    // unit square 0-1-2-3 counter-clockwise is cocircular; a kite is not
    EXPECT_EQ(chooseDiagonalEdge(0, 0, 1, 0, 1, 1, 0, 1), 0);
    // Corners are passed counter-clockwise. Here diagonal 1-3 has length 2 against 4 for 0-2; in
    // the tall kite below, 0-2 has length 2 against 6.
    EXPECT_EQ(chooseDiagonalEdge(0, 0, 2, -1, 4, 0, 2, 1), -1);  // flat kite: take the short diagonal 1-3
    EXPECT_EQ(chooseDiagonalEdge(0, 0, 1, -3, 2, 0, 1, 3), 1);   // tall kite: take 0-2
}
