// Distance-based panning in 2-D and 3-D, and the hybrid VDBAP.
#include "PanTestHelpers.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornVDbapPanning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using pantest::AtUserAngle;
using pantest::RowFor;
using Vorn::CartesianVector;
using V = std::vector<float>;

namespace {

// 1 / d normalised to unit power, with the squared distances given.
std::vector<double> referenceRow(std::vector<long double> const& d2)
{
    long double power = 0;
    for (long double v : d2)
        power += 1 / v;
    std::vector<double> row;
    for (long double v : d2)
        row.push_back(static_cast<double>(1 / std::sqrt(v) / std::sqrt(power)));
    return row;
}

std::vector<CartesianVector> axes(float r = 1.f)
{
    return {{r, 0, 0}, {0, r, 0}, {-r, 0, 0}, {0, -r, 0}};
}

}  // namespace

TEST(Dbap, RowsFollowTheInverseDistanceLaw)
{
    std::vector<CartesianVector> layout = {{1, 0, 0}, {0, 2, 0.5f}, {-1.5f, 0, 1}, {0, -1, -0.5f}, {0.3f, 0.3f, 2}};
    Vorn::DbapPanning3D d3(1, 5);
    Vorn::DbapPanning2D d2(1, 5);
    d3.SetLoudspeakerPositions(layout.data());
    d2.SetLoudspeakerPositions(layout.data());
    d3.SetOmniSpreadFactor(0, 30.f);
    CartesianVector const B = d3.GetBarycenter();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(-0.8f, 0.8f);
    for (int trial = 0; trial < 50; ++trial) {
        CartesianVector const S(coordinate(rng), coordinate(rng), coordinate(rng));
        long double const e = std::pow((long double)S.x - B.x, 2) + std::pow((long double)S.y - B.y, 2) +
                              std::pow((long double)S.z - B.z, 2);
        std::vector<long double> spread3, flat2;
        for (CartesianVector const& L : layout) {
            long double const dx = (long double)S.x - L.x, dy = (long double)S.y - L.y, dz = (long double)S.z - L.z;
            spread3.push_back(0.3L * e + 0.7L * (dx * dx + dy * dy + dz * dz) + 1e-10L);
            flat2.push_back(dx * dx + dy * dy + 1e-10L);
        }
        std::vector<double> const expect3 = referenceRow(spread3);
        V const row3 = RowFor(d3, S);
        for (int k = 0; k < 5; ++k)
            ASSERT_NEAR(row3[k], expect3[k], 1e-5);
        // The 2-D panner: horizontal distances; inside the hull no attenuation.
        Vorn::ConvexHull2D hull;
        hull.SetPoints(layout);
        if (hull.Contains(S)) {
            std::vector<double> const expect2 = referenceRow(flat2);
            V const row2 = RowFor(d2, S);
            for (int k = 0; k < 5; ++k)
                ASSERT_NEAR(row2[k], expect2[k], 1e-5);
        }
    }
}

// Outside the hull the row is only ever attenuated: just outside an edge, or
// in front of a line of loudspeakers, the source is nearer the centre than
// the nearest corner, and the row used to be boosted there (power 2 to 3 in
// front of a pair or a line) and to jump where the source crossed the edge.
TEST(Dbap, OutsideTheHullTheRowIsNeverBoosted)
{
    struct Case {
        char const* name;
        std::vector<CartesianVector> layout;
        std::vector<CartesianVector> sources;
    };
    Case const cases[] = {
        {"pair", {{-0.5f, 0.866f, 0}, {0.5f, 0.866f, 0}}, {{0, 0.9f, 0}, {0.2f, 1.2f, 0}, {0, 0.5f, 0}}},
        {"line of three", {{-1, 1, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 0.866f, 0}, {0, 0.9f, 0}, {0.5f, 1.3f, 0}}},
        {"diamond", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0.51f, 0.51f, 0}, {-0.6f, 0.6f, 0}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int const n = static_cast<unsigned int>(c.layout.size());
        Vorn::DbapPanning2D dbap(1, n);
        dbap.SetLoudspeakerPositions(c.layout.data());
        for (CartesianVector const& S : c.sources) {
            V const row = RowFor(dbap, S);
            EXPECT_LE(pantest::SumOfSquares(row), 1.0 + 1e-5) << S.x << " " << S.y;
        }
    }
    // Across an edge of the diamond the row changes by no more than a step.
    Vorn::DbapPanning2D dbap(1, 4);
    dbap.SetLoudspeakerPositions(cases[2].layout.data());
    V const inside = RowFor(dbap, {0.499f, 0.499f, 0}), outside = RowFor(dbap, {0.501f, 0.501f, 0});
    EXPECT_ROW_NEAR(outside, inside, 5e-3);
}

// Outside the hull the attenuation measures from the barycentre to the
// nearest loudspeaker in space: moving the whole scene (layout and source)
// up or down changes nothing. The hull's flat vertices used to lend their
// z = 0 to that distance, so a ring at ear height 1.2 m was up to 2 dB
// louder outside than the same ring at z = 0.
TEST(Dbap, RowsOutsideTheHullDoNotDependOnWhereTheFloorIs)
{
    struct Case {
        char const* name;
        std::vector<CartesianVector> layout;
        CartesianVector source;
    };
    Case const cases[] = {
        {"flat ring", axes(), {0, 3, 0}},
        {"ring with heights", {{1, 0, 0.5f}, {0, 1, -0.3f}, {-1, 0, 0.8f}, {0, -1, 0}}, {2.5f, 1.5f, 0.2f}},
        {"two at one x, y", {{1, 1, -1}, {1, 1, 1}, {-1, 1, 0}, {0, -1, 0}}, {4, 4, 0.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int const n = static_cast<unsigned int>(c.layout.size());
        Vorn::DbapPanning2D ground(1, n), raised(1, n);
        ground.SetLoudspeakerPositions(c.layout.data());
        std::vector<CartesianVector> up = c.layout;
        for (CartesianVector& L : up)
            L.z += 1.2f;
        raised.SetLoudspeakerPositions(up.data());
        CartesianVector const S = c.source;
        V const low = RowFor(ground, S);
        V const high = RowFor(raised, {S.x, S.y, S.z + 1.2f});
        EXPECT_ROW_NEAR(high, low, 1e-5);
        EXPECT_LT(pantest::SumOfSquares(low), 0.99);  // outside: attenuated
    }
    // The closed form with a raised ring: (|B - V| + 1) / (|B - S| + 1) = 0.5.
    std::vector<CartesianVector> ring = axes();
    for (CartesianVector& L : ring)
        L.z = 1.2f;
    Vorn::DbapPanning2D d2(1, 4);
    d2.SetLoudspeakerPositions(ring.data());
    EXPECT_NEAR(pantest::SumOfSquares(RowFor(d2, {0, 3, 1.2f})), 0.25, 1e-5);
}

TEST(Dbap, ClosedFormCases)
{
    std::vector<CartesianVector> const four = axes();
    Vorn::DbapPanning2D d2(1, 4);
    d2.SetLoudspeakerPositions(four.data());
    EXPECT_ROW_NEAR(RowFor(d2, {0, 0, 0}), (V{0.5f, 0.5f, 0.5f, 0.5f}), 1e-6);
    // Outside the hull: attenuated by (|B - V| + 1) / (|B - S| + 1).
    V const far = RowFor(d2, {0, 3, 0});
    std::vector<double> const plain = referenceRow({10 + 1e-10L, 4 + 1e-10L, 10 + 1e-10L, 16 + 1e-10L});
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(far[k], 0.5 * plain[k], 1e-6);
    V const onHull = RowFor(d2, {0, 1, 0});
    EXPECT_NEAR(pantest::SumOfSquares(onHull), 1.0, 1e-5);
    EXPECT_NEAR(onHull[1], 1.f, 1e-4);  // on a loudspeaker
    d2.MuteSourceOutsideSpeakersHull(true);
    EXPECT_ROW_NEAR(RowFor(d2, {0, 3, 0}), V(4, 0.f), 0.f);
    EXPECT_NEAR(pantest::SumOfSquares(RowFor(d2, {0, 1, 0})), 1.0, 1e-5);

    // Heights: ignored by the omnidirectional 2-D law, not by the directional one.
    d2.MuteSourceOutsideSpeakersHull(false);
    EXPECT_ROW_NEAR(RowFor(d2, {0, 0.5f, 2}), RowFor(d2, {0, 0.5f, 0}), 1e-7);
    d2.SetSpreadMode("xyz");
    EXPECT_EQ(d2.GetCurrentSpreadMode(), Vorn::DbapPanning::directional);
    V const high = RowFor(d2, {0, 0.5f, 2});
    V const low = RowFor(d2, {0, 0.5f, 0});
    EXPECT_GT(std::fabs(high[1] - low[1]), 0.05f);

    // Full spread: every loudspeaker equal, wherever the source is.
    Vorn::DbapPanning3D d3(1, 6);
    d3.SetOmniSpreadFactor(100.f);
    EXPECT_ROW_NEAR(RowFor(d3, {0.7f, -0.2f, 0.4f}), V(6, 1.f / std::sqrt(6.f)), 1e-5);
}

TEST(Dbap, ProjectionOnTheHull)
{
    Vorn::DbapPanning2D d(1, 4);
    std::vector<CartesianVector> const four = axes();
    d.SetLoudspeakerPositions(four.data());
    CartesianVector projection(9, 9, 7);
    d.computeProjectionOnSpeakerHull({0, 3, 0}, projection);
    EXPECT_NEAR(projection.x, 0.f, 1e-6);
    EXPECT_NEAR(projection.y, 1.f, 1e-6);
    d.computeProjectionOnSpeakerHull({2, 2, 0}, projection);  // towards the middle of an edge
    EXPECT_NEAR(projection.x, 0.5f, 1e-6);
    EXPECT_NEAR(projection.y, 0.5f, 1e-6);
}

TEST(Dbap, MuteOutsideTheLayoutIn3D)
{
    Vorn::DbapPanning3D ring(1, 4);  // default ring, radius 1
    ring.MuteSourceOutsideSpeakersHull(true);
    EXPECT_EQ(pantest::SumOfSquares(RowFor(ring, {0, 1.5f, 0})), 0.0);
    EXPECT_NEAR(pantest::SumOfSquares(RowFor(ring, {0, 0.5f, 0})), 1.0, 1e-5);
    ring.MuteSourceOutsideSpeakersHull(false);
    EXPECT_NEAR(pantest::SumOfSquares(RowFor(ring, {0, 1.5f, 0})), 1.0, 1e-5);

    Vorn::DbapPanning3D wide(1, 4);
    std::vector<CartesianVector> const big = axes(2.f);
    wide.SetLoudspeakerPositions(big.data());
    wide.MuteSourceOutsideSpeakersHull(true);
    EXPECT_NEAR(pantest::SumOfSquares(RowFor(wide, {0, 1.5f, 0})), 1.0, 1e-5);
    EXPECT_EQ(pantest::SumOfSquares(RowFor(wide, {0, 2.5f, 0})), 0.0);
}

TEST(Dbap, SpreadSettingsAndNames)
{
    Vorn::DbapPanning3D d(2, 4);
    struct Case {
        float percent;
        float factor;
    };
    Case const cases[] = {{-10.f, 0.f}, {150.f, 1.f}, {50.f, 0.5f}, {NAN, 0.f}, {100.f, 1.f}};
    for (Case const& c : cases) {
        d.SetOmniSpreadFactor(0, c.percent);
        EXPECT_FLOAT_EQ(d.GetOmniSpreadFactor(0), c.factor) << c.percent;
    }
    d.SetSpreadMode("directional");
    EXPECT_EQ(d.GetCurrentSpreadMode(), Vorn::DbapPanning::directional);
    d.SetSpreadMode("Omni");  // unknown: no change
    EXPECT_EQ(d.GetCurrentSpreadMode(), Vorn::DbapPanning::directional);
    EXPECT_EQ(Vorn::DbapPanning::GetSpreadMode("Omni"), Vorn::DbapPanning::omni);
    EXPECT_EQ(Vorn::DbapPanning::GetSpreadMode("xyz"), Vorn::DbapPanning::directional);
    EXPECT_STREQ(Vorn::DbapPanning::GetSpreadModeName(Vorn::DbapPanning::directional), "directional");
    EXPECT_STREQ(Vorn::DbapPanning::GetSpreadModeName(static_cast<Vorn::DbapPanning::SpreadingMode>(2)), "");

    // Directional spread of 100 on every axis: all distances vanish alike.
    float all[3] = {100, 100, 100};
    d.SetDirectionalSpreadFactor(all);
    EXPECT_ROW_NEAR(RowFor(d, {0.9f, 0.1f, 0}), V(4, 0.5f), 1e-5);

    std::unique_ptr<Vorn::Pan> none(Vorn::DbapPanning2D::Create(1, 0));
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(none.get()), nullptr);
    Vorn::DbapPanning3D single(1, 1);
    EXPECT_ROW_NEAR(RowFor(single, {0.3f, 0.2f, 0}), (V{1.f}), 1e-6);
}

TEST(Dbap, MoreInputsGetTheirOwnSpread)
{
    Vorn::DbapPanning3D d(1, 4);
    d.SetNumInputs(3);
    d.SetOmniSpreadFactor(2, 100.f);
    EXPECT_ROW_NEAR(RowFor(d, {0.9f, 0.f, 0.f}, 2), V(4, 0.5f), 1e-5);
    V const sharp = RowFor(d, {0.9f, 0.f, 0.f}, 1);
    EXPECT_GT(sharp[1], 0.9f);  // loudspeaker 1 of the default ring is at the right
}

namespace {
// Cube corners at distance 2 from the centre.
std::vector<CartesianVector> cubeOfRadius2()
{
    float const a = 2.f / std::sqrt(3.f);
    std::vector<CartesianVector> c;
    for (int i = 0; i < 8; ++i)
        c.emplace_back(i & 1 ? a : -a, i & 2 ? a : -a, i & 4 ? a : -a);
    return c;
}
}  // namespace

TEST(VDbap, CrossfadeBetweenTheTwoLaws)
{
    std::vector<CartesianVector> const layout = cubeOfRadius2();
    Vorn::VDbapPanning hybrid(1, 8);
    hybrid.SetLoudspeakerPositions(layout.data());
    EXPECT_NEAR(hybrid.GetRadius(), 2.f, 1e-5);
    ASSERT_NE(hybrid.GetVbapPanner(), nullptr);
    EXPECT_EQ(hybrid.GetVbapPanner()->GetNumTriplets(), 12u);

    Vorn::DbapPanning3D dbap(1, 8);
    Vorn::VbapPanning vbap(1, 8);
    dbap.SetLoudspeakerPositions(layout.data());
    vbap.SetLoudspeakerPositions(layout.data());

    CartesianVector const direction(0.3f, 0.8f, 0.52f);
    float const length = direction.radius();
    auto at = [&](float distance) { return direction * (distance / length); };

    EXPECT_ROW_NEAR(RowFor(hybrid, at(1.f)), RowFor(dbap, at(1.f)), 1e-6);
    EXPECT_ROW_NEAR(RowFor(hybrid, at(3.f)), RowFor(vbap, at(3.f)), 1e-6);
    V const d = RowFor(dbap, at(2.f)), v = RowFor(vbap, at(2.f)), mixed = RowFor(hybrid, at(2.f));
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(mixed[k], 0.5f * d[k] + 0.5f * v[k], 1e-5);
    EXPECT_ROW_NEAR(RowFor(hybrid, {0, 0, 0}), RowFor(dbap, {0, 0, 0}), 1e-6);

    // Continuous through the band.
    V previous = RowFor(hybrid, at(1.2f));
    for (float r = 1.21f; r < 2.8f; r += 0.01f) {
        V const row = RowFor(hybrid, at(r));
        for (int k = 0; k < 8; ++k)
            ASSERT_NEAR(row[k], previous[k], 0.03f) << r;
        previous = row;
    }
    std::unique_ptr<Vorn::Pan> two(Vorn::VDbapPanning::Create(1, 2));
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(two.get()), nullptr);
}

// A hybrid panner that takes another's layout pans every source as one that
// derived it; a lender of another law or size is refused without a change.
TEST(VDbap, ACopiedLayoutPansAsADerivedOne)
{
    std::vector<CartesianVector> const layout = cubeOfRadius2();
    std::vector<CartesianVector> const sources = {{0.3f, 0.8f, 0.5f}, {-2.f, 1.f, 1.5f}, {0.f, -4.f, -1.f}};
    Vorn::VDbapPanning lender(1, 8), derived(3, 8), copied(3, 8);
    lender.SetLoudspeakerPositions(layout.data());
    for (unsigned int i = 0; i < 3; ++i) {
        derived.SetSourcePosition(i, sources[i], false);
        copied.SetSourcePosition(i, sources[i], false);
    }
    derived.SetLoudspeakerPositions(layout.data());
    ASSERT_TRUE(copied.CopyLoudspeakerLayout(lender));
    EXPECT_EQ(copied.GetRadius(), derived.GetRadius());
    std::vector<float> a(24), b(24);
    derived.GetGains(a.data());
    copied.GetGains(b.data());
    EXPECT_EQ(a, b);

    Vorn::VbapPanning vbap(1, 8);
    vbap.SetLoudspeakerPositions(layout.data());
    Vorn::VDbapPanning smaller(1, 6);
    for (Vorn::Pan const* other : {static_cast<Vorn::Pan const*>(&vbap), static_cast<Vorn::Pan const*>(&smaller)}) {
        EXPECT_FALSE(copied.CopyLoudspeakerLayout(*other));
        copied.GetGains(b.data());
        EXPECT_EQ(a, b);
    }
}

// Before a layout is set every loudspeaker is at the origin (R = 0): the
// crossfade band has no width, and the rows must stay finite.
TEST(VDbap, ZeroRadiusGivesFiniteRows)
{
    Vorn::VDbapPanning hybrid(2, 4);
    for (CartesianVector const& p : {CartesianVector(0, 0, 0), CartesianVector(0, 1, 0), CartesianVector(3, -2, 1)}) {
        V const row = RowFor(hybrid, p);
        for (float g : row)
            ASSERT_TRUE(std::isfinite(g));
        EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-5);
    }
}

// A layout and sources so far out that float distances overflow: the rows
// stay finite (they were NaN from inf / inf) and keep the law's shape.
TEST(Dbap, LayoutsPastTheFloatDistanceRangeGiveFiniteRows)
{
    std::vector<CartesianVector> const huge = axes(1e30f);
    Vorn::DbapPanning2D d2(1, 4);
    d2.SetLoudspeakerPositions(huge.data());
    Vorn::VDbapPanning hybrid(1, 4);
    hybrid.SetLoudspeakerPositions(huge.data());
    for (CartesianVector const& p : {CartesianVector(1e30f, 1e30f, 0), CartesianVector(0, 3e30f, 0),
                                     CartesianVector(0, 0, 0), CartesianVector(0, 1e30f, 0)}) {
        for (Vorn::AmplitudePanning* law : {static_cast<Vorn::AmplitudePanning*>(&d2),
                                            static_cast<Vorn::AmplitudePanning*>(&hybrid)}) {
            V const row = RowFor(*law, p);
            for (float g : row)
                ASSERT_TRUE(std::isfinite(g)) << p.x << " " << p.y;
            // The hybrid law leaves a source past its band to the vector-base
            // part, silent on this flat layout (it says so).
            if (law == &d2 || double(p.x) * p.x + double(p.y) * p.y < 1.69e60)
                EXPECT_GT(pantest::SumOfSquares(row), 0.0) << p.x << " " << p.y;
        }
    }
    // Outside the hull at three times its radius: a unit-power row attenuated
    // by (1e30 + 1) / (3e30 + 1).
    EXPECT_NEAR(pantest::SumOfSquares(RowFor(d2, {0, 3e30f, 0})), 1.0 / 9, 1e-6);
}

// A loudspeaker far beyond the others (1e20 m) overflows squared distances in
// float: the rows must stay finite, of unit power, and (dbap) still favour
// the loudspeaker a source stands on.
TEST(Dbap, FarLoudspeakerKeepsRowsFinite)
{
    std::vector<CartesianVector> const layout = {{1e20f, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    Vorn::DbapPanning2D d2(1, 4);
    Vorn::DbapPanning3D d3(1, 4);
    Vorn::VDbapPanning hybrid(1, 4);
    std::vector<Vorn::AmplitudePanning*> const panners = {&d2, &d3};
    for (Vorn::AmplitudePanning* p : std::vector<Vorn::AmplitudePanning*>{&d2, &d3, &hybrid}) {
        p->SetLoudspeakerPositions(layout.data());
        for (CartesianVector const& S : {CartesianVector(0, 1, 0), CartesianVector(0, 3, 0), CartesianVector(-5, 0, 0)}) {
            V const row = RowFor(*p, S);
            for (float g : row)
                ASSERT_TRUE(std::isfinite(g)) << S.x << " " << S.y << (p == &d2 ? " 2-D" : p == &d3 ? " 3-D" : " vdbap");
            EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-5) << S.x << " " << S.y;
        }
    }
    for (Vorn::AmplitudePanning* p : panners)
        EXPECT_GT(RowFor(*p, CartesianVector(0, 1, 0))[1], 0.99f);
}
