// Vector-base panning in 3-D and 2-D, checked against an independent
// long-double solve of the loudspeaker equations.
#include "PanTestHelpers.h"
#include "pan/VornNullPanning.h"
#include "pan/VornVbap2DPanning.h"
#include "pan/VornVbapPanning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>

using pantest::AtUserAngle;
using pantest::RowFor;
using Vorn::CartesianVector;
using V = std::vector<float>;

namespace {

using Vec3 = std::array<long double, 3>;
// Widening float to long double is exact, so the reference solve starts from the very coordinates
// the panner was given.
Vec3 toLong(CartesianVector const& c) { return {c.x, c.y, c.z}; }

Vec3 cross(Vec3 const& a, Vec3 const& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
long double dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Cramer's rule for p = g1 L1 + g2 L2 + g3 L3.
std::array<long double, 3> solveTriplet(Vec3 const& L1, Vec3 const& L2, Vec3 const& L3, Vec3 const& p)
{
    // The determinant is the volume spanned by the three loudspeaker vectors. It is zero when they
    // lie in one plane through the listener, and nothing guards the divisions below, so callers
    // must pass triplets that span space.
    long double const det = dot(L1, cross(L2, L3));
    // Each gain puts p in the place of one loudspeaker in that volume: p = L1 gives 1, 0, 0, and p
    // = L1 + L2 gives 1, 1, 0.
    return {dot(p, cross(L2, L3)) / det, dot(p, cross(L3, L1)) / det, dot(p, cross(L1, L2)) / det};
}

// The reference row: over every triplet of the triangulation, the one whose
// smallest gain is largest; negative gains cut, unit power.
std::vector<double> referenceRow(std::vector<CartesianVector> const& layout,
                                 std::vector<unsigned int> const& triplets, CartesianVector const& source)
{
    std::vector<double> row(layout.size(), 0.0);
    long double bestMin = -1e30L;
    std::array<long double, 3> best{};
    // The size of the list marks "no triplet chosen"; an empty triangulation then returns the row
    // of zeros.
    std::size_t bestIndex = triplets.size();
    for (std::size_t t = 0; t + 2 < triplets.size(); t += 3) {
        auto const g = solveTriplet(toLong(layout[triplets[t]]), toLong(layout[triplets[t + 1]]),
                                    toLong(layout[triplets[t + 2]]), toLong(source));
        long double const m = std::min({g[0], g[1], g[2]});
        // On an edge shared by two triplets both smallest gains are about 0 and differ only by
        // rounding. The margin keeps the earlier triplet in that case; either choice gives the
        // same row, since the third gain is about 0.
        if (m > bestMin + 1e-9L) {
            bestMin = m;
            best = g;
            bestIndex = t;
        }
    }
    if (bestIndex == triplets.size())
        return row;
    long double norm = 0;
    for (long double& v : best) {
        // Only gains below -0.01 are cut; a smaller negative one, from rounding or a source just
        // past an edge, stays in the row. So 0.8, 0.6, -0.5 becomes 0.8, 0.6, 0, while 0.8, 0.6,
        // -0.005 keeps its three values before scaling.
        if (v < -0.01L)
            v = 0;
        norm += v * v;
    }
    norm = std::sqrt(norm);
    // The three gains go to the loudspeakers named by the chosen triplet; the others keep the 0
    // they started with.
    for (int r = 0; r < 3; ++r)
        row[triplets[bestIndex + r]] = static_cast<double>(best[r] / norm);
    return row;
}

std::vector<CartesianVector> cube()
{
    std::vector<CartesianVector> c;
    // Bits 0, 1 and 2 of the index give the signs of x, y and z, so corner 5 is (1, -1, 1). The
    // XOR of two indices therefore shows in which coordinates the corners differ, which the face
    // checks below depend on.
    for (int i = 0; i < 8; ++i)
        c.emplace_back(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f);
    return c;
}

// The default layout of 8: a ring alternately 45 degrees up and down.
std::vector<CartesianVector> zigzagRing8()
{
    std::vector<CartesianVector> r;
    for (int i = 0; i < 8; ++i)
        r.push_back(AtUserAngle(i * 45.0, i % 2 == 0 ? 45.0 : -45.0, 1.0));
    return r;
}

// 10 loudspeakers on the horizon, 7 at 35 degrees, 4 at 65 degrees, one on top.
std::vector<CartesianVector> dome22()
{
    std::vector<CartesianVector> d;
    // The order of the groups fixes the indices: 0 to 9 on the horizon, 10 to 16 at 35 degrees, 17
    // to 20 at 65 degrees, and 21 on top.
    for (int i = 0; i < 10; ++i)
        d.push_back(AtUserAngle(i * 36.0, 0.0, 2.0));
    for (int i = 0; i < 7; ++i)
        d.push_back(AtUserAngle(10.0 + i * 360.0 / 7.0, 35.0, 2.0));
    for (int i = 0; i < 4; ++i)
        d.push_back(AtUserAngle(45.0 + i * 90.0, 65.0, 2.0));
    d.push_back(AtUserAngle(0.0, 90.0, 2.0));
    return d;
}

std::vector<unsigned int> tripletsOf(Vorn::VbapPanning& vbap)
{
    // The list is flat: triplet k takes the entries 3k to 3k + 2, each a loudspeaker index.
    std::vector<unsigned int> t(3 * vbap.GetNumTriplets());
    vbap.GetTriplets(t.data());
    return t;
}

}  // namespace

TEST(Vbap3D, DefaultLayoutsRingAndCube)
{
    Vorn::VbapPanning three(1, 3), four(1, 4);
    ASSERT_EQ(three.GetNumTriplets(), 1u);
    EXPECT_EQ(tripletsOf(three), (std::vector<unsigned int>{0, 1, 2}));
    EXPECT_EQ(four.GetNumTriplets(), 4u);
    EXPECT_EQ(four.GetNumTriplets(), 4u);  // asked again: same triangulation

    Vorn::VbapPanning ring(1, 6);
    std::vector<CartesianVector> flat;
    for (int i = 0; i < 6; ++i)
        flat.push_back(AtUserAngle(i * 60.0));
    ring.SetLoudspeakerPositions(flat.data());
    // Any three loudspeakers of a flat ring lie in one plane with the listener and span no volume,
    // so there is nothing to triangulate. The row must then be exactly 0, not the result of a
    // division by zero.
    EXPECT_EQ(ring.GetNumTriplets(), 0u);
    EXPECT_ROW_NEAR(RowFor(ring, {0, 1, 0}), V(6, 0.f), 0.f);

    Vorn::VbapPanning box(1, 8);
    std::vector<CartesianVector> const corners = cube();
    box.SetLoudspeakerPositions(corners.data());
    // Six square faces, each split in two by a diagonal, make 12 triangles.
    ASSERT_EQ(box.GetNumTriplets(), 12u);
    std::vector<unsigned int> const t = tripletsOf(box);
    std::set<std::array<unsigned int, 3>> distinct;
    for (std::size_t k = 0; k < t.size(); k += 3) {
        distinct.insert({t[k], t[k + 1], t[k + 2]});
        // Ascending order gives each triangle a single spelling; without it the set could count
        // the same triangle twice under different orders.
        EXPECT_TRUE(t[k] < t[k + 1] && t[k + 1] < t[k + 2]);
        // Opposite corners differ in all three coordinates: i ^ j == 7.
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                EXPECT_NE(t[k + a] ^ t[k + b], 7u);
        // Two per face: the three corners share one coordinate.
        unsigned int const common = ~(t[k] ^ t[k + 1]) & ~(t[k] ^ t[k + 2]) & 7u;
        // For the triplet 0, 1, 3 the XORs are 1 and 3, which leaves bit 2 set in common: all
        // three corners have z = -1 and lie on the bottom face. A triangle cutting through the
        // cube would leave 0.
        EXPECT_NE(common, 0u);
    }
    EXPECT_EQ(distinct.size(), 12u);
}

TEST(Vbap3D, GainsAgreeWithAnIndependentSolve)
{
    struct Layout {
        char const* name;
        std::vector<CartesianVector> positions;
        double minElevation;  // directions below have no enclosing triplet
    };
    Layout const layouts[] = {
        {"cube", cube(), -90.0}, {"ring8", zigzagRing8(), -90.0}, {"dome22", dome22(), 0.0}};
    // A fixed seed gives the same sources on each run with the same standard library, so the trial
    // number in a failure message can be found again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> azimuth(-180.0, 180.0), unit(0.0, 1.0);
    for (Layout const& layout : layouts) {
        SCOPED_TRACE(layout.name);
        unsigned int const n = static_cast<unsigned int>(layout.positions.size());
        Vorn::VbapPanning vbap(1, n);
        vbap.SetLoudspeakerPositions(layout.positions.data());
        std::vector<unsigned int> const triplets = tripletsOf(vbap);
        ASSERT_FALSE(triplets.empty());
        // The area of a band on a sphere depends only on its height, so drawing z evenly from this
        // value up to 1 spreads the directions evenly. The cube and the ring start at -1, the
        // whole sphere; the dome starts at 0, its horizon.
        double const lowest = std::sin(layout.minElevation * 3.14159265358979 / 180.0);
        for (int trial = 0; trial < 300; ++trial) {
            double const z = lowest + (1.0 - lowest) * unit(rng);  // uniform on the cap
            double const elevation = std::asin(z) * 180.0 / 3.14159265358979;
            CartesianVector const source = AtUserAngle(azimuth(rng), elevation, 0.5 + 3 * unit(rng));
            V const row = RowFor(vbap, source);
            // The triplets come from the panner itself, so this comparison covers the choice of
            // triplet and the gains but not the triangulation.
            std::vector<double> const expected = referenceRow(layout.positions, triplets, source);
            for (unsigned int k = 0; k < n; ++k)
                ASSERT_NEAR(row[k], expected[k], 2e-4) << "trial " << trial << " loudspeaker " << k;
            ASSERT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-5);
            // Inside the layout the chosen triplet really encloses the source.
            unsigned int active[3];
            vbap.GetActiveTriplet(source, active);
            auto const g = solveTriplet(toLong(layout.positions[active[0]]), toLong(layout.positions[active[1]]),
                                        toLong(layout.positions[active[2]]), toLong(source));
            // These gains are neither cut nor scaled to unit power. The small negative allowance
            // is for sources on an edge, where one gain is 0 up to rounding.
            ASSERT_GE(static_cast<double>(std::min({g[0], g[1], g[2]})), -1e-3);
        }
    }
}

// Below a dome no triplet encloses the source: it is heard from the lowest
// ring, where the same azimuth on the horizon would be, never silent and
// never from a far loudspeaker.
TEST(Vbap3D, DirectionsBelowADomeGoToTheNearestSideOfTheLowestRing)
{
    std::vector<CartesianVector> dome;
    for (int i = 0; i < 8; ++i)
        dome.push_back(AtUserAngle(i * 45.0, 0.0));
    // With the 8 on the horizon and the one on top this makes 13 loudspeakers; index i of the ring
    // stands at i * 45 degrees.
    for (int i = 0; i < 4; ++i)
        dome.push_back(AtUserAngle(45.0 + i * 90.0, 45.0));
    dome.push_back(AtUserAngle(0.0, 90.0));
    struct Layout {
        char const* name;
        std::vector<CartesianVector> positions;
        unsigned int ring;  // the first loudspeakers, on the horizon
    };
    Layout const layouts[] = {{"dome13", dome, 8}, {"dome22", dome22(), 10}};
    for (Layout const& layout : layouts) {
        SCOPED_TRACE(layout.name);
        unsigned int const n = static_cast<unsigned int>(layout.positions.size());
        Vorn::VbapPanning vbap(1, n);
        vbap.SetLoudspeakerPositions(layout.positions.data());
        // From just under the horizon to almost straight down; at -90 itself the azimuth would
        // lose its meaning.
        for (double elevation : {-3.0, -30.0, -64.0, -89.0}) {
            for (double azimuth = -180.0; azimuth < 180.0; azimuth += 7.0) {
                SCOPED_TRACE(::testing::Message() << "azimuth " << azimuth << " elevation " << elevation);
                V const below = RowFor(vbap, AtUserAngle(azimuth, elevation, 2.0));
                V const horizon = RowFor(vbap, AtUserAngle(azimuth, 0.0, 2.0));
                // Checked before the comparison because two silent rows would agree with each
                // other and pass.
                ASSERT_NEAR(pantest::SumOfSquares(below), 1.0, 1e-5);
                for (unsigned int k = 0; k < n; ++k)
                    ASSERT_NEAR(below[k], horizon[k], 2e-3) << "loudspeaker " << k;
            }
        }
    }
    // The case that went to the front loudspeaker: between 180 and -135.
    Vorn::VbapPanning vbap(1, 13);
    vbap.SetLoudspeakerPositions(dome.data());
    V const row = RowFor(vbap, AtUserAngle(-169.0, -64.0));
    EXPECT_EQ(row[0], 0.f);
    // The source is 11 degrees from the loudspeaker at 180 and 34 degrees from the one at -135.
    // Their gains go as sin 34 to sin 11, or 0.559 to 0.191, which at unit power is about 0.95 and
    // 0.32.
    EXPECT_GT(row[4], 0.7f);  // 180
    EXPECT_GT(row[5], 0.3f);  // -135
}

TEST(Vbap3D, PointsOnLoudspeakersOriginAndDistances)
{
    Vorn::VbapPanning vbap(1, 8);
    std::vector<CartesianVector> corners = cube();
    vbap.SetLoudspeakerPositions(corners.data());
    for (unsigned int k = 0; k < 8; ++k) {
        // Three times the corner lies in the same direction; the distance drops out when the row
        // is scaled to unit power, leaving a single gain of 1.
        V const row = RowFor(vbap, corners[k] * 3.f);
        for (unsigned int j = 0; j < 8; ++j)
            EXPECT_NEAR(row[j], j == k ? 1.f : 0.f, 1e-5);
    }
    // The origin has no direction: the row must be exactly 0 instead of 0 / 0.
    EXPECT_ROW_NEAR(RowFor(vbap, {0, 0, 0}), V(8, 0.f), 0.f);

    // Positions are used as passed: a loudspeaker twice as far weighs half.
    CartesianVector const inside(0.2f, 0.3f, 1.f);
    // With x = 0.2 and y = 0.3 the direction is off both diagonals of the top face. Whichever way
    // that face is split, the source is inside a triangle, its three gains are clear of 0, and the
    // ratio below is defined.
    V const before = RowFor(vbap, inside);
    unsigned int active[3];
    vbap.GetActiveTriplet(inside, active);
    std::vector<CartesianVector> moved = corners;
    // Doubling a loudspeaker's vector keeps its direction but halves the gain it needs in p = g1
    // L1 + g2 L2 + g3 L3.
    moved[active[0]] = corners[active[0]] * 2.f;
    vbap.SetLoudspeakerPositions(moved.data());  // re-pans at once
    float after[8];
    vbap.GetGains(after);
    // Scaling to unit power changes all gains when one of them changes, but not the ratio between
    // two, so the halving shows up exactly there.
    float const r0 = before[active[0]] / before[active[1]];
    EXPECT_NEAR(after[active[0]] / after[active[1]], 0.5f * r0, 1e-4);

    // Two outputs cannot form a triplet, so Create returns a null panner. The temporary unique_ptr
    // lives until the end of the whole expression, so the raw pointer is still valid when it is
    // compared.
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(std::unique_ptr<Vorn::Pan>(Vorn::VbapPanning::Create(1, 2)).get()),
              nullptr);
}

// A seventh loudspeaker without a direction of its own (at the centre, or in
// the direction of a corner) adds nothing: the octahedron pans as it does
// alone, instead of losing the triangles round it (all of them, for the
// centre). Its axis vectors make both triangulations exact.
TEST(Vbap3D, ALoudspeakerAtTheCentreOrOnACornerLeavesTheRestPanning)
{
    std::vector<CartesianVector> const octahedron = {{1.f, 0.f, 0.f},  {-1.f, 0.f, 0.f}, {0.f, 1.f, 0.f},
                                                     {0.f, -1.f, 0.f}, {0.f, 0.f, 1.f},  {0.f, 0.f, -1.f}};
    Vorn::VbapPanning plain(1, 6);
    plain.SetLoudspeakerPositions(octahedron.data());
    // One triangle for each octant: the octahedron has 8 faces.
    ASSERT_EQ(plain.GetNumTriplets(), 8u);
    struct Extra {
        char const* name;
        CartesianVector position;
    };
    Extra const extras[] = {
        {"centre", {0.f, 0.f, 0.f}}, {"on corner 0", octahedron[0]}, {"behind corner 4", octahedron[4] * 2.f}};
    std::mt19937 rng(99);
    std::normal_distribution<float> normal;
    for (Extra const& extra : extras) {
        SCOPED_TRACE(extra.name);
        std::vector<CartesianVector> layout = octahedron;
        layout.push_back(extra.position);
        Vorn::VbapPanning vbap(1, 7);
        vbap.SetLoudspeakerPositions(layout.data());
        // The extra loudspeaker must not cost any of the 8 faces; additional triplets are allowed
        // as long as the gains below stay the same.
        ASSERT_GE(vbap.GetNumTriplets(), 8u);
        for (int trial = 0; trial < 200; ++trial) {
            // Three independent normal values have no preferred direction, so the sources cover
            // the sphere evenly.
            CartesianVector const source(normal(rng), normal(rng), normal(rng));
            V const expected = RowFor(plain, source);
            V const row = RowFor(vbap, source);
            for (unsigned int k = 0; k < 6; ++k)
                ASSERT_NEAR(row[k], expected[k], 1e-6) << "trial " << trial << " loudspeaker " << k;
            // Exactly 0, without a tolerance: the extra loudspeaker may not take even a trace of
            // the source.
            ASSERT_EQ(row[6], 0.f) << "trial " << trial;
        }
    }
}

// A near twin of a corner (a few hundredths of a degree away, farther than
// "the very direction") lies just outside the triangles on its far side and
// inside those on its near side: every direction must still pan to itself,
// not to a loudspeaker 90 degrees away through a hole in the triangulation.
TEST(Vbap3D, ANearTwinOfACornerLeavesNoHole)
{
    std::vector<CartesianVector> const octahedron = {{1.f, 0.f, 0.f},  {-1.f, 0.f, 0.f}, {0.f, 1.f, 0.f},
                                                     {0.f, -1.f, 0.f}, {0.f, 0.f, 1.f},  {0.f, 0.f, -1.f}};
    struct Twin {
        double radians;
        double elevation;  // of the step from corner 0, degrees
    };
    // The steps run from 2e-4 rad, about 0.011 degrees, to 3e-3 rad, about 0.17 degrees. An
    // elevation of 0 moves the twin along the edge towards corner 2; 45 moves it into the face
    // between corners 0, 2 and 4.
    Twin const twins[] = {{2e-4, 0.0}, {5e-4, 0.0}, {8e-4, 0.0}, {5e-4, 45.0}, {3e-3, 0.0}};
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    for (Twin const& twin : twins) {
        SCOPED_TRACE(testing::Message() << twin.radians << " rad at " << twin.elevation << " degrees");
        double const e = twin.elevation * M_PI / 180.0;
        std::vector<CartesianVector> layout = octahedron;
        layout.emplace_back(static_cast<float>(std::cos(twin.radians)),
                            static_cast<float>(std::sin(twin.radians) * std::cos(e)),
                            static_cast<float>(std::sin(twin.radians) * std::sin(e)));
        Vorn::VbapPanning vbap(1, 7);
        vbap.SetLoudspeakerPositions(layout.data());
        // The corner and its twin come first, as the directions where a hole is most likely;
        // random directions over the whole sphere follow.
        std::vector<CartesianVector> sources = {octahedron[0], layout[6]};
        for (int trial = 0; trial < 300; ++trial)
            sources.emplace_back(normal(rng), normal(rng), normal(rng));
        for (CartesianVector const& source : sources) {
            V const row = RowFor(vbap, source);
            // The rows cannot be compared with those of the plain octahedron, since corner and
            // twin may share the gain in more than one way. Instead the loudspeaker directions are
            // summed with their gains: with all seven at distance 1, that sum must point at the
            // source.
            Vec3 sum{0, 0, 0};
            for (unsigned int k = 0; k < 7; ++k) {
                Vec3 const u = toLong(layout[k]);
                long double const length = std::sqrt(dot(u, u));
                for (int c = 0; c < 3; ++c)
                    sum[c] += row[k] * u[c] / length;
            }
            Vec3 const s = toLong(source);
            long double const cosine = dot(sum, s) / std::sqrt(dot(sum, sum) * dot(s, s));
            // Half a degree is allowed. A source sent to a loudspeaker 90 degrees away gives a
            // cosine near 0, and a silent row gives 0 / 0, a NaN, which fails the comparison as
            // well.
            ASSERT_GT(cosine, std::cos(0.5L * M_PI / 180.0L))
                << "source " << source.x << " " << source.y << " " << source.z;
        }
    }
}

TEST(Vbap3D, LayoutChangeRecomputesEverySource)
{
    Vorn::VbapPanning vbap(2, 8);
    // Both sources are placed while the default layout is still in force, so the gains read later
    // can only be right if the layout change pans them again.
    vbap.SetSourcePosition(0, {0.1f, 1.f, 0.2f}, false);
    vbap.SetSourcePosition(1, {-1.f, -0.3f, -0.2f}, false);
    std::vector<CartesianVector> corners = cube();
    vbap.SetLoudspeakerPositions(corners.data());
    float gains[16];
    vbap.GetGains(gains);
    std::vector<unsigned int> const triplets = tripletsOf(vbap);
    std::vector<double> const expected = referenceRow(corners, triplets, {-1.f, -0.3f, -0.2f});
    // Gains 8 to 15 are the row of source 1. Updating just the first source would leave this row
    // on the old layout.
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(gains[8 + k], expected[k], 2e-4);
}

// A renderer's panners share one layout: those that copy the triangulation
// must pan exactly as one that derived it, and a copy from a panner of
// another size or law is refused without a change.
TEST(Vbap3D, ACopiedLayoutPansAsADerivedOne)
{
    std::vector<CartesianVector> const layout = dome22();
    unsigned int const n = static_cast<unsigned int>(layout.size());
    // The lender has one source and the others two, so the copy must bring over the layout while
    // each panner keeps its own sources.
    Vorn::VbapPanning lender(1, n), derived(2, n), copied(2, n);
    lender.SetLoudspeakerPositions(layout.data());
    derived.SetSourcePosition(0, {0.3f, 1.f, 0.4f}, false);
    derived.SetSourcePosition(1, {-1.f, -0.2f, 0.1f}, false);
    copied.SetSourcePosition(0, {0.3f, 1.f, 0.4f}, false);
    copied.SetSourcePosition(1, {-1.f, -0.2f, 0.1f}, false);
    derived.SetLoudspeakerPositions(layout.data());
    // The sources were placed before the copy, so copying has to pan them again just as setting
    // the positions does.
    ASSERT_TRUE(copied.CopyLoudspeakerLayout(lender));
    EXPECT_EQ(tripletsOf(copied), tripletsOf(derived));
    std::vector<float> a(2 * n), b(2 * n);
    derived.GetGains(a.data());
    copied.GetGains(b.data());
    // Compared bit by bit: a copied triangulation must lead to the same arithmetic, not merely to
    // similar gains.
    EXPECT_EQ(a, b);

    Vorn::VbapPanning smaller(1, 8);
    std::vector<CartesianVector> const corners = cube();
    smaller.SetLoudspeakerPositions(corners.data());
    Vorn::Vbap2DPanning ring(1, n);
    // The first candidate has the same law but 8 outputs instead of 22; the second has 22 outputs
    // but the two-dimensional law.
    for (Vorn::Pan const* other : {static_cast<Vorn::Pan const*>(&smaller), static_cast<Vorn::Pan const*>(&ring)}) {
        EXPECT_FALSE(copied.CopyLoudspeakerLayout(*other));
        // A refused copy must leave the earlier triangulation as it was.
        EXPECT_EQ(tripletsOf(copied), tripletsOf(derived));
    }
}

// The triangulation skips the full crossing test for sides that cannot
// cross; on every kind of layout (rings, grids with coincident loudspeakers,
// loudspeakers at the listener, nearly flat ones) it must keep the triplets
// that running the full test on every pair keeps.
TEST(Vbap3D, TriangulationKeepsTheTripletsOfTheFullCrossingTest)
{
    // The plain form of the triangulation, used as the reference: link all useful pairs, cut the
    // longer of two crossing sides, then collect the triplets that still have their three sides.
    // It calls the panner's own geometric tests, so only the skipping of pairs is under test.
    auto everyPairTested = [](Vorn::VbapPanning& v, std::vector<CartesianVector> const& L) {
        unsigned int const n = static_cast<unsigned int>(L.size());
        std::vector<char> link(n * n, 0);
        // The link table is symmetric; writing both halves together lets the loops below read it
        // in either order.
        auto connect = [&](unsigned int a, unsigned int b, char x) { link[a * n + b] = link[b * n + a] = x; };
        // A pair is linked as soon as one triplet containing it passes the volume limit; triplets
        // that are nearly flat with the listener link nothing.
        for (unsigned int i = 0; i < n; ++i)
            for (unsigned int j = i + 1; j < n; ++j)
                for (unsigned int k = j + 1; k < n; ++k)
                    if (v.vol_p_side_lgth(i, j, k) > 0.01f) {
                        connect(i, j, 1);
                        connect(i, k, 1);
                        connect(j, k, 1);
                    }
        struct Side {
            float length;
            unsigned int a, b;
        };
        std::vector<Side> sides;
        for (unsigned int i = 0; i < n; ++i)
            for (unsigned int j = i + 1; j < n; ++j)
                if (link[i * n + j]) {
                    float const d = std::fabs(Vorn::angle(L[i], L[j]));
                    // The list stays sorted by length, and lower_bound puts a new side in front of
                    // those of equal length. That tie order matters: of two equal crossing
                    // diagonals, as on a square face, the one visited first survives and decides
                    // the triangles.
                    auto const at = std::lower_bound(sides.begin(), sides.end(), d,
                                                     [](Side const& s, float x) { return s.length < x; });
                    sides.insert(at, Side{d, i, j});
                }
        for (Side const& s : sides) {
            // A side already cut by a shorter one must not cut others in turn, or it would open
            // gaps where no side is left.
            if (!link[s.a * n + s.b])
                continue;
            // Sides that share an end with this one meet it at a loudspeaker and do not cross it,
            // so they are left out.
            for (unsigned int j = 0; j < n; ++j)
                for (unsigned int k = j + 1; k < n; ++k)
                    if (j != s.a && j != s.b && k != s.a && k != s.b && link[j * n + k] &&
                        v.lines_intersect(s.a, s.b, j, k))
                        connect(j, k, 0);
        }
        std::vector<unsigned int> out;
        // The indices rise in nested order, which fixes the order of the list; the assertion below
        // compares whole lists and so expects the panner to use the same order.
        for (unsigned int i = 0; i < n; ++i)
            for (unsigned int j = i + 1; j < n; ++j)
                for (unsigned int k = j + 1; k < n; ++k)
                    if (v.vol_p_side_lgth(i, j, k) > 0.01f && link[i * n + j] && link[i * n + k] &&
                        link[j * n + k] && !v.any_ls_inside_triplet(i, j, k))
                        out.insert(out.end(), {i, j, k});
        return out;
    };
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int t = 0; t < 200; ++t) {
        // Between 3 and 26 loudspeakers; with t % 5 each kind of layout comes up 40 times.
        unsigned int const n = 3 + rng() % 24;
        int const kind = t % 5;
        std::vector<CartesianVector> L(n);
        for (unsigned int i = 0; i < n; ++i) {
            float az = u(rng) * 3.14159f, el = 0.f;
            // Kind 0 scatters over nearly the whole sphere, 1 uses three rings and 3 uses two.
            // Kind 2 rounds both angles to a grid, so directions often coincide, and the default
            // stays within 0.02 rad of the horizon.
            switch (kind) {
            case 0: el = u(rng) * 1.5f; break;
            case 1: el = static_cast<float>(rng() % 3) * 0.5f; break;
            case 2: el = std::round(u(rng) * 4) * 0.35f; az = std::round(az * 4) / 4; break;
            case 3: el = (rng() % 2) ? 0.f : 0.7f; break;
            default: el = u(rng) * 0.02f; break;
            }
            // About one loudspeaker in seven sits at the listener and has no direction; the rest
            // are 0.5 to 2.5 away.
            float const r = (rng() % 7 == 0) ? 0.f : 1.5f + u(rng);
            L[i] = CartesianVector(r * std::cos(el) * std::cos(az), r * std::cos(el) * std::sin(az), r * std::sin(el));
            // About one in thirteen repeats its predecessor exactly, including one at the
            // listener.
            if (i > 0 && rng() % 13 == 0)
                L[i] = L[i - 1];
        }
        Vorn::VbapPanning v(1, n);
        v.SetLoudspeakerPositions(L.data());
        ASSERT_EQ(tripletsOf(v), everyPairTested(v, L)) << "layout " << t << " of kind " << kind;
    }
}

TEST(Vbap2D, StereoQuadAndClosingPair)
{
    Vorn::Vbap2DPanning stereo(1, 2);
    CartesianVector const pair[2] = {AtUserAngle(-30), AtUserAngle(30)};
    stereo.SetLoudspeakerPositions(pair);
    EXPECT_ROW_NEAR(RowFor(stereo, AtUserAngle(0)), (V{0.70710678f, 0.70710678f}), 1e-5);
    EXPECT_ROW_NEAR(RowFor(stereo, AtUserAngle(-30)), (V{1, 0}), 1e-5);
    // Straight behind, the solve gives both loudspeakers -0.577; with both cut the row is exactly
    // 0.
    EXPECT_ROW_NEAR(RowFor(stereo, AtUserAngle(180)), (V{0, 0}), 0.f);  // behind: both cut
    // The height of 5 plays no part: only x and y count in this law.
    EXPECT_ROW_NEAR(RowFor(stereo, {0, 1, 5}), RowFor(stereo, {0, 1, 0}), 0.f);

    Vorn::Vbap2DPanning sorted(1, 4), given(1, 4);
    CartesianVector const s[4] = {AtUserAngle(-135), AtUserAngle(-45), AtUserAngle(45), AtUserAngle(135)};
    // Places 0 to 3 hold s[2], s[1], s[3], s[0], so the gain of s[0] is found at 3, s[1] at 1,
    // s[2] at 0 and s[3] at 2, as compared below.
    CartesianVector const g[4] = {s[2], s[1], s[3], s[0]};
    sorted.SetLoudspeakerPositions(s);
    given.SetLoudspeakerPositions(g);
    // -170 and 179 fall between the last and the first loudspeaker, across the back; 135 is right
    // on one.
    for (double az : {-170.0, -100.0, -10.0, 60.0, 135.0, 179.0}) {
        V const a = RowFor(sorted, AtUserAngle(az));
        V const b = RowFor(given, AtUserAngle(az));
        EXPECT_NEAR(a[0], b[3], 1e-6);
        EXPECT_NEAR(a[1], b[1], 1e-6);
        EXPECT_NEAR(a[2], b[0], 1e-6);
        EXPECT_NEAR(a[3], b[2], 1e-6);
    }

    Vorn::Vbap2DPanning rear(1, 2);
    CartesianVector const wide[2] = {AtUserAngle(-110), AtUserAngle(110)};
    rear.SetLoudspeakerPositions(wide);
    // These two are 140 degrees apart across the back and 220 across the front. A source behind
    // therefore lies between them and sounds equally from both, unlike with the pair at 30 degrees
    // above.
    EXPECT_EQ(rear.find_pair(0.f, -1.f), 1u);
    EXPECT_ROW_NEAR(RowFor(rear, AtUserAngle(-180)), (V{0.70710678f, 0.70710678f}), 1e-5);
}

TEST(Vbap2D, RingGainsAgreeWithAnIndependentSolve)
{
    // An irregular 8-ring, given in no particular order, at mixed distances.
    double const azimuths[8] = {100, -30, 0, 30, -100, 150, -150, 65};
    std::vector<CartesianVector> ring;
    for (int i = 0; i < 8; ++i)
        ring.push_back(AtUserAngle(azimuths[i], 0.0, 1.0 + 0.25 * i));
    Vorn::Vbap2DPanning vbap(1, 8);
    vbap.SetLoudspeakerPositions(ring.data());
    std::vector<int> order(8);
    for (int i = 0; i < 8; ++i)
        order[i] = i;
    // Sorted by azimuth the indices are 6, 4, 1, 2, 3, 7, 0, 5; the reference below needs
    // neighbours on the ring, not in the array.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return azimuths[a] < azimuths[b]; });

    std::mt19937 rng(99);
    std::uniform_real_distribution<double> azimuth(-180.0, 180.0);
    for (int trial = 0; trial < 400; ++trial) {
        double const az = azimuth(rng);
        CartesianVector const source = AtUserAngle(az, 0.0, 2.0);
        // The enclosing neighbours on the ring.
        int lo = order[7], hi = order[0];
        // The starting values are the pair that closes the ring, 150 and -150, and stand when no
        // pair in the sorted list contains the azimuth: 170 keeps loudspeakers 5 and 6. An azimuth
        // of 80 finds 7, at 65, and 0, at 100.
        for (int k = 0; k + 1 < 8; ++k)
            if (azimuths[order[k]] <= az && az <= azimuths[order[k + 1]]) {
                lo = order[k];
                hi = order[k + 1];
                break;
            }
        long double const x1 = ring[lo].x, y1 = ring[lo].y, x2 = ring[hi].x, y2 = ring[hi].y;
        // The widest gap on this ring is 70 degrees, from -100 to -30, so the determinant is not 0
        // and both gains of the enclosing pair are positive up to rounding. The reference needs no
        // cut.
        long double const det = x1 * y2 - x2 * y1;
        long double g1 = (source.x * y2 - source.y * x2) / det;
        long double g2 = (x1 * source.y - y1 * source.x) / det;
        long double const norm = std::sqrt(g1 * g1 + g2 * g2);
        g1 /= norm;
        g2 /= norm;
        V const row = RowFor(vbap, source);
        for (int k = 0; k < 8; ++k) {
            double const expected = k == lo ? static_cast<double>(g1) : k == hi ? static_cast<double>(g2) : 0.0;
            ASSERT_NEAR(row[k], expected, 1e-5) << "azimuth " << az << " loudspeaker " << k;
        }
    }
}

// A pair with parallel or opposite directions has no inverse: the source
// goes to the nearest loudspeaker instead of non-numbers.
TEST(Vbap2D, SingularPairFallsBackToTheNearestLoudspeaker)
{
    Vorn::Vbap2DPanning frontBack(1, 2);
    CartesianVector const opposite[2] = {{0, 1, 0}, {0, -1, 0}};  // det exactly 0
    frontBack.SetLoudspeakerPositions(opposite);
    // At 90 degrees to either side both loudspeakers are equally near, so only finite gains and
    // unit power are asked for, not which one sounds.
    for (double az : {-90.0, 90.0, -60.0}) {
        V const row = RowFor(frontBack, AtUserAngle(az));
        for (float v : row)
            ASSERT_TRUE(std::isfinite(v)) << az;
        EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-6) << az;
    }
    V const nearFront = RowFor(frontBack, AtUserAngle(-60));
    // -60 is 60 degrees from the front loudspeaker and 120 from the rear one, so the front takes
    // the whole gain of 1.
    EXPECT_EQ(nearFront[0], 1.f);

    Vorn::Vbap2DPanning twins(1, 3);
    CartesianVector const t[3] = {{1, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
    twins.SetLoudspeakerPositions(t);
    // Each pair here is parallel or opposite. The source points at the two coincident
    // loudspeakers; either may carry it, but the opposite one must stay silent.
    V const row = RowFor(twins, {2, 0, 0});
    EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-6);
    EXPECT_EQ(row[2], 0.f);
}

// Only the direction of a source counts: one near the float range pans as
// its direction does instead of giving inf / inf.
TEST(Vbap2D, FarSourcesPanAsTheirDirection)
{
    Vorn::Vbap2DPanning ring(1, 4);
    for (CartesianVector const& far : {CartesianVector(-3e38f, 3e38f, 0), CartesianVector(3e38f, 3e38f, 3e38f),
                                       CartesianVector(2e38f, -1e38f, 0)}) {
        // The same direction at ordinary size: (-3e38, 3e38) becomes (-1, 1). The square of 3e38
        // is beyond the float range, so a length taken in float from the far position would be
        // infinite.
        CartesianVector const unit(far.x / 3e38f, far.y / 3e38f, 0);
        V const row = RowFor(ring, far);
        for (float v : row)
            ASSERT_TRUE(std::isfinite(v)) << far.x << " " << far.y;
        // The third coordinate of the second source is dropped from the unit vector as well, since
        // height does not count here.
        EXPECT_ROW_NEAR(row, RowFor(ring, unit), 1e-6);
    }
    // A pair far out as well: finite, of unit power.
    CartesianVector const wide[4] = {{3e38f, 3e38f, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    ring.SetLoudspeakerPositions(wide);
    // Both sources point the same way, one far out and one near, so the large layout is met with
    // large and with ordinary source coordinates.
    for (CartesianVector const& source : {CartesianVector(3e38f, -3e38f, 0), CartesianVector(1, -1, 0)}) {
        V const row = RowFor(ring, source);
        for (float v : row)
            ASSERT_TRUE(std::isfinite(v)) << source.x;
        EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-5) << source.x;
    }
}

TEST(Vbap2D, DistanceWeightsAndNullForOneOutput)
{
    Vorn::Vbap2DPanning stereo(1, 2);
    CartesianVector const pair[2] = {AtUserAngle(-30), AtUserAngle(30, 0, 2)};
    stereo.SetLoudspeakerPositions(pair);
    V const row = RowFor(stereo, AtUserAngle(0));
    // Midway between the two directions equal distances would give equal gains; at twice the
    // distance the second loudspeaker needs half the gain.
    EXPECT_NEAR(row[1] / row[0], 0.5f, 1e-5);
    std::unique_ptr<Vorn::Pan> one(Vorn::Vbap2DPanning::Create(1, 1));
    // One output cannot form a pair, so Create returns a null panner, which the unique_ptr then
    // owns.
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(one.get()), nullptr);
}
