/*
 * Pins down the convex hull's behaviour from outside: which input points become vertices, in what
 * order, and what the containment and index queries answer. Small hand-made sets go through Hull
 * and ExpectVertices, which compare order and coordinates exactly, while random sets are checked
 * against a brute-force search. Vertices come out clockwise with the lowest point last, an order
 * the expected lists depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GeometryTestPoints.h"
#include "geometry/VornConvexHull.h"
#include "geometry/VornGeometryUtils.h"

using Vorn::CartesianVector;
using Vorn::ConvexHull2D;
using V = std::vector<CartesianVector>;

namespace {

V Hull(V const& points) {
    V out;
    ConvexHull2D(points).GetHullVertex(out);
    return out;
}

void ExpectVertices(V const& actual, V const& expected) {
    // A fatal assertion leaves only this helper. That keeps the loop from indexing past a shorter
    // list, but the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].x, expected[i].x) << i;
        EXPECT_EQ(actual[i].y, expected[i].y) << i;
        EXPECT_EQ(actual[i].z, expected[i].z) << i;
    }
}

}  // namespace

TEST(ConvexHull, SquareWithBoundaryAndInteriorPoints) {
    V const square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    V const expected = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};  // clockwise, ending at the pivot
    ExpectVertices(Hull(square), expected);

    V withExtras = square;
    // The extras go at the end so that the corners keep indices 0 to 3. The midpoint's z of 3 must
    // not matter, as the hull is taken in x and y.
    withExtras.push_back({0.5f, 1, 3});     // edge midpoint
    withExtras.push_back({0.5f, 0.5f, 0});  // centre
    ConvexHull2D const hull(withExtras);
    V out;
    hull.GetHullVertex(out);
    ExpectVertices(out, expected);
    for (unsigned int i = 0; i < 4; ++i) EXPECT_TRUE(hull.IsHullVertex(i)) << i;
    EXPECT_FALSE(hull.IsHullVertex(4));
    EXPECT_FALSE(hull.IsHullVertex(5));
    // an index outside the input is refused, not read
    EXPECT_FALSE(hull.IsHullVertex(6));
    EXPECT_FALSE(hull.IsHullVertex(0xffffffffu));

    EXPECT_TRUE(hull.Contains({1, 0.5f, 0}));  // on an edge
    EXPECT_TRUE(hull.Contains({0.2f, 0.7f, 0}));
    EXPECT_FALSE(hull.Contains({1.0001f, 0.5f, 0}));
    EXPECT_FALSE(hull.Contains({0.5f, -0.0001f, 0}));
}

TEST(ConvexHull, DegenerateInputs) {
    ExpectVertices(Hull({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), {{0, 0, 0}, {2, 0, 0}});  // collinear
    // Repeats collapse to two vertices, not one: three copies give the same answer as two.
    ExpectVertices(Hull({{1, 2, 0}, {1, 2, 0}}), {{1, 2, 0}, {1, 2, 0}});
    ExpectVertices(Hull({{1, 2, 0}, {1, 2, 0}, {1, 2, 0}}), {{1, 2, 0}, {1, 2, 0}});
    ExpectVertices(Hull({{1, 2, 5}}), {{1, 2, 5}});  // single point keeps its z

    ConvexHull2D const empty;
    // Starts with three entries so that an empty result proves the output is cleared.
    V out(3);
    empty.GetHullVertex(out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(empty.Contains({100, -3, 0}));
    EXPECT_FALSE(empty.IsHullVertex(0));

    // With two vertices, containment tests the endless line and not the segment, so (5, 5) counts
    // as inside although it lies beyond (2, 2).
    ConvexHull2D const segment(V{{0, 0, 0}, {2, 2, 0}});
    EXPECT_TRUE(segment.Contains({5, 5, 0}));  // on the line through both vertices
    EXPECT_FALSE(segment.Contains({1, 0, 0}));

    // a grid full of collinear and repeated points still gives its four corners
    V grid;
    for (int rep = 0; rep < 2; ++rep)
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) grid.push_back({static_cast<float>(i), static_cast<float>(j), 0});
    V const gridHull = Hull(grid);
    ExpectVertices(gridHull, {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}});

    ConvexHull2D nullData(nullptr, 5);
    nullData.GetHullVertex(out);
    EXPECT_TRUE(out.empty());
}

TEST(ConvexHull, MatchesBruteForceOnRandomSets) {
    for (unsigned int seed = 1; seed <= 12; ++seed) {
        for (unsigned int n : {3u, 4u, 7u, 30u, 150u}) {
            V const points = geomtest::RandomPoints(n, seed * 97 + n);
            ConvexHull2D const hull(points);
            V vertices;
            hull.GetHullVertex(vertices);

            std::vector<unsigned int> const brute = geomtest::BruteForceHullIndices(points);
            ASSERT_EQ(vertices.size(), brute.size()) << "seed " << seed << " n " << n;
            for (unsigned int i = 0; i < n; ++i) {
                bool const expected = std::find(brute.begin(), brute.end(), i) != brute.end();
                EXPECT_EQ(hull.IsHullVertex(i), expected) << "seed " << seed << " point " << i;
                EXPECT_TRUE(hull.Contains(points[i])) << "seed " << seed << " point " << i;
            }
            // clockwise and strictly convex, ending with the lowest point
            for (std::size_t i = 0; i < vertices.size(); ++i) {
                // The random points carry a random z, so a zero here shows that the vertices are
                // flattened.
                EXPECT_EQ(vertices[i].z, 0.0f);
                // Three successive vertices must turn right, which gives a negative cross product;
                // zero would mean that a collinear point was kept. The modulo closes the ring past
                // the last vertex.
                EXPECT_LT(geomtest::Cross(vertices[i], vertices[(i + 1) % vertices.size()],
                                          vertices[(i + 2) % vertices.size()]),
                          0)
                    << "seed " << seed << " vertex " << i;
                EXPECT_GE(vertices[i].y, vertices.back().y);
            }
            EXPECT_LT(Vorn::AreaOf2DPolygon(vertices), 0.0f);

            V out;
            Vorn::ComputeConvexHull2D(points.data(), n, out);
            ExpectVertices(out, vertices);
        }
    }
}

TEST(ConvexHull, NonNumbersDoNotBreakTheScan) {
    // Ordered comparisons with NaN are false, which can upset a sort or a search for the lowest
    // point. Only completion and the size bound are checked, not a particular hull.
    V points = geomtest::RandomPoints(40, 5);
    points[7].x = std::nanf("");
    points[19].y = std::nanf("");
    ConvexHull2D const hull(points);  // must finish without reading out of range
    V out;
    hull.GetHullVertex(out);
    EXPECT_LE(out.size(), points.size());
}
