/*
 * Fixes the results of the free geometry functions on small inputs whose answers can be worked out
 * by hand: incidence, intersections, nearest points, azimuth order, polygons, barycentres and
 * loudspeaker alignment. Much of it concerns input without a proper answer, such as empty sets,
 * parallel lines, coincident points and NaN. Failed intersections leave their outputs alone, while
 * functions that fill vectors resize them to fit the result. The last test requires a group of the
 * helpers to run without touching the heap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "geometry/VornGeometryUtils.h"

using Vorn::CartesianVector;
using V = std::vector<CartesianVector>;

TEST(GeometryUtils, LineAndSegmentIncidenceIsExact) {
    CartesianVector const a(0, 0, 0), b(2, 2, 0);
    EXPECT_TRUE(Vorn::BelongsToLine2D(a, b, {1, 1, 0}));
    // The point is off the line by about one millionth, so even a tolerance that small would make
    // this fail.
    EXPECT_FALSE(Vorn::BelongsToLine2D(a, b, {1, 1.000001f, 0}));
    EXPECT_TRUE(Vorn::BelongsToLine2D({1, 0, 0}, {1, 5, 0}, {1, -7, 0}));  // vertical
    EXPECT_FALSE(Vorn::BelongsToLine2D({1, 0, 0}, {1, 5, 0}, {1.0001f, 2, 0}));
    // (3, 3) is on the line but past b, which is what separates the segment test from the line
    // test. Both end points belong to the segment.
    EXPECT_FALSE(Vorn::BelongsToSegment2D(a, b, {3, 3, 0}));
    EXPECT_TRUE(Vorn::BelongsToSegment2D(a, b, {2, 2, 0}));
    EXPECT_TRUE(Vorn::BelongsToSegment2D(a, b, {0, 0, 0}));
}

TEST(GeometryUtils, Intersect2D) {
    CartesianVector out(9, 9, 7);
    EXPECT_TRUE(Vorn::Intersect2D({0, 0, 0}, {1, 1, 0}, {0, 2, 0}, {2, 0, 0}, out));  // y = x, y = -x + 2
    EXPECT_FLOAT_EQ(out.x, 1.0f);
    EXPECT_FLOAT_EQ(out.y, 1.0f);
    EXPECT_EQ(out.z, 7.0f);                                                           // z is left alone
    EXPECT_TRUE(Vorn::Intersect2D({3, 0, 0}, {3, 1, 0}, {0, 0, 0}, {1, 1, 0}, out));  // first vertical
    EXPECT_FLOAT_EQ(out.x, 3.0f);
    EXPECT_FLOAT_EQ(out.y, 3.0f);
    // The first line is y = x + 1, so x = -2 gives y = -1. That point lies outside both given
    // pairs: they define endless lines, not segments.
    EXPECT_TRUE(Vorn::Intersect2D({0, 1, 0}, {1, 2, 0}, {-2, 0, 0}, {-2, 5, 0}, out));  // second vertical
    EXPECT_FLOAT_EQ(out.x, -2.0f);
    EXPECT_FLOAT_EQ(out.y, -1.0f);

    EXPECT_FALSE(Vorn::Intersect2D({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 2, 0}, out));  // parallel
    EXPECT_FALSE(Vorn::Intersect2D({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, out));  // both vertical
    // The first two points differ only in z, so in the plane they coincide and give no direction.
    EXPECT_FALSE(Vorn::Intersect2D({1, 1, 0}, {1, 1, 5}, {0, 0, 0}, {1, 0, 0}, out));  // degenerate pair
}

TEST(GeometryUtils, LineAndSphere) {
    CartesianVector q1(9, 9, 9), q2(9, 9, 9);
    // The order of the two results is fixed: q1 is the one further along the direction from p1 to
    // p2, here +2, and q2 is the other.
    ASSERT_TRUE(Vorn::IntersectionBetweenLineAndSphere({0, 0, 0}, 2.0f, {0, 0, 0}, {1, 0, 0}, q1, q2));
    EXPECT_FLOAT_EQ(q1.x, 2.0f);
    EXPECT_FLOAT_EQ(q2.x, -2.0f);
    // tangent line: both points coincide
    ASSERT_TRUE(Vorn::IntersectionBetweenLineAndSphere({0, 0, 0}, 1.0f, {-3, 1, 0}, {3, 1, 0}, q1, q2));
    EXPECT_NEAR(q1.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(q1.y, 1.0f);
    EXPECT_EQ(q1.x, q2.x);

    CartesianVector const sentinel(5, 6, 7);
    // Both outputs get a known value before the two failing calls, so the checks afterwards show
    // that neither call wrote to them.
    q1 = q2 = sentinel;
    EXPECT_FALSE(Vorn::IntersectionBetweenLineAndSphere({0, 0, 0}, 1.0f, {0, 5, 0}, {1, 5, 0}, q1, q2));
    // p1 == p2 defines no line: refused instead of 0/0
    EXPECT_FALSE(Vorn::IntersectionBetweenLineAndSphere({0, 0, 0}, 1.0f, {0, 0, 0}, {0, 0, 0}, q1, q2));
    EXPECT_EQ(q1.x, sentinel.x);
    EXPECT_EQ(q2.z, sentinel.z);
}

// The last check places points at squared distances 1e8 and 2.5e7, both above the 1e7 limit, so
// index 0 is returned although point 1 is nearer.
TEST(GeometryUtils, ClosestPoint) {
    V const set = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 0.5f}};
    EXPECT_EQ(Vorn::GetClosestPointIndex({0, 0, 0}, set), 2u);
    EXPECT_EQ(Vorn::GetClosestPointIndex2D({0, 0, 0}, set), 2u);
    EXPECT_EQ(Vorn::GetClosestPointIndex2D({0, 0, 0}, V{{1, 0, 0}, {-1, 0, 0}}), 0u);  // tie: lowest index
    // An empty set also returns 0, which is not a valid index there. The caller has to check for
    // emptiness before using it.
    EXPECT_EQ(Vorn::GetClosestPointIndex2D({0, 0, 0}, V{}), 0u);
    EXPECT_EQ(Vorn::GetClosestPointIndex({0, 0, 0}, V{}), 0u);
    // nothing beyond 10^7 square metres is chosen over index 0
    EXPECT_EQ(Vorn::GetClosestPointIndex2D({0, 0, 0}, V{{1e4f, 0, 0}, {5e3f, 0, 0}}), 0u);
}

TEST(GeometryUtils, NClosestPoints) {
    V const set = {{3, 0, 0}, {1, 0, 0}, {0, 2, 9}, {-5, 0, 0}};
    // Deliberately longer than the result and filled with 99, so that leftover entries would show.
    // The planar distances are 3, 1, 2 and 5, which gives 1, 2, 0; with z counted, point 2 would
    // be about 9.2 away and come last.
    std::vector<unsigned int> idx(7, 99);
    Vorn::GetNClosestPointIndex2D({0, 0, 0}, set, idx, 3);
    EXPECT_EQ(idx, (std::vector<unsigned int>{1, 2, 0}));

    // Asking for more than the set holds is clamped to the set, never read past it.
    Vorn::GetNClosestPointIndex2D({0, 0, 0}, set, idx, 10);
    EXPECT_EQ(idx, (std::vector<unsigned int>{1, 2, 0, 3}));
    Vorn::GetNClosestPointIndex2D({0, 0, 0}, V{}, idx, 3);
    EXPECT_TRUE(idx.empty());

    // non-numbers sort last instead of breaking the sort
    V withNan = set;
    withNan.push_back({std::nanf(""), 0, 0});
    Vorn::GetNClosestPointIndex2D({0, 0, 0}, withNan, idx, 5);
    EXPECT_EQ(idx, (std::vector<unsigned int>{1, 2, 0, 3, 4}));
}

TEST(GeometryUtils, SortByAscendingAzimuth) {
    V set = {{0, 1, 0}, {1, 0, 0}, {-1, 0.01f, 0}, {0, -1, 0}, {-1, -0.01f, 0}};
    Vorn::SortByAscendingAzimuth(set);
    // Below -pi, the smallest angle atan2 can return, so the first comparison always passes.
    float previous = -4.0f;
    for (CartesianVector const& v : set) {
        float const a = std::atan2(v.y, v.x);
        EXPECT_GE(a, previous);
        previous = a;
    }
    // The cut in the order lies straight behind the x axis: (-1, -0.01) is about -3.13 and comes
    // first, (-1, 0.01) is about 3.13 and comes last.
    EXPECT_FLOAT_EQ(set.front().y, -0.01f);  // just behind the left
    EXPECT_FLOAT_EQ(set.back().y, 0.01f);

    CartesianVector const a(1, 0, 0), b(0, 1, 0);
    EXPECT_EQ(Vorn::CompareAzimuth(&a, &b), -1);
    EXPECT_EQ(Vorn::CompareAzimuth(&b, &a), 1);
    EXPECT_EQ(Vorn::CompareAzimuth(&a, &a), 0);
}

TEST(GeometryUtils, PolygonAreaAndInside) {
    V const square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The same corners in reverse flip the sign of the area but must not change the inside test.
    V const clockwise(square.rbegin(), square.rend());
    EXPECT_FLOAT_EQ(Vorn::AreaOf2DPolygon(square), 1.0f);
    EXPECT_FLOAT_EQ(Vorn::AreaOf2DPolygon(clockwise), -1.0f);
    EXPECT_EQ(Vorn::AreaOf2DPolygon(V{{0, 0, 0}, {1, 0, 0}}), 0.0f);

    EXPECT_TRUE(Vorn::IsInside2DPolygon({0.5f, 0.5f, 0}, square));
    EXPECT_TRUE(Vorn::IsInside2DPolygon({0.5f, 0.5f, 0}, clockwise));
    EXPECT_FALSE(Vorn::IsInside2DPolygon({2, 0.5f, 0}, square));
    EXPECT_FALSE(Vorn::IsInside2DPolygon({-0.1f, 0.5f, 0}, square));
    EXPECT_FALSE(Vorn::IsInside2DPolygon({0.5f, 0.5f, 0}, V{}));
    // concave polygon: the notch is outside
    V const notch = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}};
    // At height 3 the notch spans x from about 0.67 to 3.33, so x = 2 falls in the gap and x = 3.5
    // in the right arm. A test against the convex outline would accept both.
    EXPECT_FALSE(Vorn::IsInside2DPolygon({2, 3, 0}, notch));
    EXPECT_TRUE(Vorn::IsInside2DPolygon({3.5f, 3, 0}, notch));
}

TEST(GeometryUtils, BarycenterAndRadius) {
    CartesianVector out(1, 2, 3);
    Vorn::ComputeBarycenter(V{}, out);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
    V set = {{1, 0, 0}, {3, 2, 0}, {2, 4, 3}};
    Vorn::ComputeBarycenter(set, out);
    EXPECT_FLOAT_EQ(out.x, 2.0f);
    EXPECT_FLOAT_EQ(out.y, 2.0f);
    EXPECT_FLOAT_EQ(out.z, 1.0f);
    // The sum has to be complete before the output is written. Clearing set[0] first would give (0
    // + 3 + 2) / 3, about 1.67, instead of 2.
    Vorn::ComputeBarycenter(set, set[0]);  // output aliasing an input
    EXPECT_FLOAT_EQ(set[0].x, 2.0f);

    EXPECT_EQ(Vorn::GetRadiusOfTheLargestSphereEncompassing(V{}), 0.0f);
    EXPECT_FLOAT_EQ(Vorn::GetRadiusOfTheLargestSphereEncompassing(V{{3, 4, 0}, {1, 0, 0}}), 5.0f);
    // The radius is the largest distance from the given centre, or from the origin by default.
    // From (3, 0, 0) the distances are 4 and 2.
    EXPECT_FLOAT_EQ(Vorn::GetRadiusOfTheLargestSphereEncompassing(V{{3, 4, 0}, {1, 0, 0}}, {3, 0, 0}), 4.0f);
}

TEST(GeometryUtils, SpeakerProjectionAndDelays) {
    V const speakers = {{0, 2, 0}, {0, 1, 0}};
    float radius = 0.0f;
    V projections(5, CartesianVector(9, 9, 9));
    std::vector<float> delays;
    Vorn::ComputeSpeakersTimeDelays(speakers, radius, projections, delays);
    EXPECT_FLOAT_EQ(radius, 2.0f);
    ASSERT_EQ(projections.size(), 2u);
    ASSERT_EQ(delays.size(), 2u);
    for (CartesianVector const& p : projections) {
        EXPECT_NEAR(p.x, 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(p.y, 2.0f);
    }
    EXPECT_EQ(delays[0], 0.0f);
    // The nearer loudspeaker is 1 short of the radius 2, and 1000 / 340 times that gap is
    // 2.9411764. The furthest one sets the radius and so waits 0.
    EXPECT_FLOAT_EQ(delays[1], 2.9411764f);

    // a loudspeaker in a direction off the axes lands on the sphere in its own direction
    V const slanted = {{3, 4, 0}, {0.6f, 0.8f, 1.0f}};
    Vorn::ComputeSpeakersProjectionOnSphere(slanted, radius, projections);
    EXPECT_FLOAT_EQ(radius, 5.0f);
    // The second loudspeaker starts at distance sqrt(2) and is moved out to 5. Length and angle
    // are checked separately, as either could be wrong alone.
    EXPECT_NEAR(projections[1].radius(), 5.0f, 1e-5f);
    EXPECT_NEAR(Vorn::angle(projections[1], slanted[1]), 0.0f, 1e-3f);
}

TEST(GeometryUtils, SpeakerAtTheOriginGetsNoDelay) {
    // The origin gives the line through it no direction: finite projection, no delay.
    V const speakers = {{0, 2, 0}, {0, 0, 0}, {1, 0, 0}};
    float radius = 0.0f;
    V projections;
    std::vector<float> delays;
    Vorn::ComputeSpeakersTimeDelays(speakers, radius, projections, delays);
    ASSERT_EQ(delays.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(delays[i])) << i;
        EXPECT_TRUE(std::isfinite(projections[i].x) && std::isfinite(projections[i].y) &&
                    std::isfinite(projections[i].z))
            << i;
    }
    // By distance alone the gap would be 2, the largest of the three, but a loudspeaker at the
    // origin is left there with no delay. Its neighbours are still aligned as usual.
    EXPECT_EQ(delays[1], 0.0f);
    EXPECT_EQ(projections[1].radius(), 0.0f);
    EXPECT_FLOAT_EQ(delays[2], 2.9411764f);

    // every loudspeaker at the origin: radius 0, nothing to align
    Vorn::ComputeSpeakersTimeDelays(V{{0, 0, 0}, {0, 0, 0}}, radius, projections, delays);
    EXPECT_EQ(radius, 0.0f);
    EXPECT_EQ(delays, (std::vector<float>{0.0f, 0.0f}));
}

TEST(GeometryUtils, PanningHelpersDoNotAllocate) {
    V const set = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    CartesianVector out, q1, q2;
    float sink = 0.0f;
    // Counting starts after the point set and the outputs exist, because building the vector
    // itself allocates.
    vorntest::AllocationScope scope;
    sink += static_cast<float>(Vorn::GetClosestPointIndex({0.2f, 0.1f, 0}, set));
    sink += static_cast<float>(Vorn::GetClosestPointIndex2D({0.2f, 0.1f, 0}, set));
    // These two lines are parallel, so this goes through the refusal path and adds 0.
    sink += Vorn::Intersect2D(set[0], set[1], set[2], set[3], out) ? 1.0f : 0.0f;
    sink += Vorn::IntersectionBetweenLineAndSphere({0, 0, 0}, 2.0f, {0, 0, 0}, set[1], q1, q2) ? q1.y : 0.0f;
    Vorn::ComputeBarycenter(set, out);
    sink += Vorn::GetRadiusOfTheLargestSphereEncompassing(set) + Vorn::AreaOf2DPolygon(set);
    sink += Vorn::IsInside2DPolygon({0, 0, 0}, set) ? 1.0f : 0.0f;
    EXPECT_EQ(scope.Count(), 0u);
    // Using the results gives the calls an effect that must be kept. The sphere adds 2, the radius
    // 1 and the area 2, so the sum is positive.
    EXPECT_GT(sink, 0.0f);
}
