/*
 * Pins the numbers that delay sets and room timing limits must give. The Delgen tests build a set
 * from two ends, change it through the setters and read back delays in ascending order; refused
 * input has to leave the earlier set in place. The remaining tests follow the modal density: fdens
 * bounds it, ApplyConstraints pulls it and the other room values into ranges that depend on one
 * another, and RecommendedDelaysDistribution derives such values from a room volume under the same
 * rule.
 */
#include "room/VornDelgen.h"
#include "room/VornRoomIRParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using Vorn::Delgen;
using Vorn::RoomIRParameters;

TEST(Delgen, TablePathWorkedExamples)
{
    struct Case {
        unsigned int n;
        float distribution;
        std::vector<float> expected;
    };
    // The distribution decides how the delays crowd between fixed ends: the second of eight lies
    // at 23.52 for 0.5 but at 20.35 for 0.3. Two delays are just the ends, whatever the
    // distribution, and a single delay takes the maximum.
    Case const cases[] = {
        {8, 0.5f, {20.00f, 23.52f, 25.05f, 27.65f, 31.50f, 33.94f, 36.65f, 40.00f}},
        {8, 0.3f, {20.00f, 20.35f, 20.81f, 22.13f, 25.50f, 28.61f, 33.03f, 40.00f}},
        {4, 0.5f, {20.00f, 26.16f, 32.85f, 40.00f}},
        {2, 0.7f, {20.0f, 40.0f}},
        {1, 0.5f, {40.0f}},
    };
    for (Case const& c : cases) {
        Delgen g(c.n, 20.0f, 40.0f, 0.9f);
        EXPECT_EQ(g.GetDistribution(), 0.5f);  // the argument is not used
        g.SetDistribution(c.distribution);
        ASSERT_EQ(g.GetNumDelays(), c.n);
        for (unsigned int i = 0; i < c.n; ++i)
            EXPECT_NEAR(g.GetDelays()[i], c.expected[i], 0.01f) << "n " << c.n << " delay " << i;
    }
    // Same set as the first row above, whose rounded delays add up to 238.31.
    Delgen eight(8, 20.0f, 40.0f, 0.5f);
    EXPECT_NEAR(eight.GetSum(), 238.3f, 0.1f);
}

TEST(Delgen, DegenerateInputs)
{
    Delgen empty(0, 20.0f, 40.0f, 0.5f);
    EXPECT_EQ(empty.GetSum(), 0.0f);

    // Ends too close together are pushed apart by raising the maximum: eight delays at
    // distribution 0.5 need a span of 3.2879817, so 30..31 becomes 30..33.288.
    Delgen narrow(8, 30.0f, 31.0f, 0.5f);
    EXPECT_NEAR(narrow.GetMaximum(), 33.2879817f, 1e-5f);

    Delgen g(8, 20.0f, 40.0f, 0.5f);
    // The minimum is raised to 1 first and the span applied from there, hence 1 + 3.288 = 4.288.
    g.SetMinMax(0.5f, 0.7f, 0.5f);
    EXPECT_EQ(g.GetMinimum(), 1.0f);
    EXPECT_NEAR(g.GetMaximum(), 4.2879817f, 1e-5f);

    // The setter clamps to 0.1..0.9 instead of refusing the value.
    g.SetDistribution(0.95f);
    EXPECT_EQ(g.GetDistribution(), 0.9f);
    g.SetDistribution(0.01f);
    EXPECT_EQ(g.GetDistribution(), 0.1f);

    // A sum below N times the minimum swaps the two ends.
    g.SetMinSum(52.91f, 100.0f, 0.5f);
    // Eight times 52.91 is 423.28, far above the sum of 100, so the computed end falls below the
    // given one and becomes the minimum.
    EXPECT_LT(g.GetMinimum(), 52.91f);
    EXPECT_NEAR(g.GetMaximum(), 52.91f, 1e-4f);
    // A distribution of 0 would divide by zero: the set stays as it was.
    float const before = g.GetMaximum();
    g.SetMinSum(20.0f, 300.0f, 0.0f);
    EXPECT_EQ(g.GetMaximum(), before);
}

TEST(Delgen, EndsAtTheFloatRangeGiveFiniteDelays)
{
    struct Case {
        char const* what;
        void (*apply)(Delgen&);
        bool kept;  // refused: the set stays as it was
    };
    // Infinite arguments are refused. The last three cases pass finite arguments whose derived
    // values leave the float range, such as ends 6e38 apart against a largest float of about
    // 3.4e38; there the set may change but must stay finite and ordered.
    Case const cases[] = {
        {"maximum inf", [](Delgen& g) { g.SetMaximum(std::numeric_limits<float>::infinity()); }, true},
        {"minimum -inf", [](Delgen& g) { g.SetMinimum(-std::numeric_limits<float>::infinity()); }, true},
        {"minmax to inf", [](Delgen& g) { g.SetMinMax(1.0f, std::numeric_limits<float>::infinity(), 0.5f); }, true},
        {"sum inf", [](Delgen& g) { g.SetSum(std::numeric_limits<float>::infinity()); }, true},
        {"minsum overflowing", [](Delgen& g) { g.SetMinSum(1.0f, 3e38f, 0.1f); }, false},
        {"sum overflowing", [](Delgen& g) { g.SetDistribution(0.1f); g.SetSum(3e38f); }, false},
        {"ends apart by more than the range", [](Delgen& g) { g.SetMaximum(3e38f); g.SetMinimum(-3e38f); }, false},
    };
    for (unsigned int n : {8u, 24u}) {
        for (Case const& c : cases) {
            Delgen g(n, 20.0f, 40.0f, 0.5f);
            std::vector<float> const before(g.GetDelays(), g.GetDelays() + n);
            c.apply(g);
            for (unsigned int i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(g.GetDelays()[i])) << c.what << ", n " << n << ", delay " << i;
                if (c.kept) {
                    EXPECT_EQ(g.GetDelays()[i], before[i]) << c.what << ", n " << n;
                }
            }
            for (unsigned int i = 1; i < n; ++i)
                EXPECT_LE(g.GetDelays()[i - 1], g.GetDelays()[i]) << c.what << ", n " << n;
        }
    }
}

TEST(Delgen, LargeSetsAreReproducible)
{
    Delgen a(24, 50.0f, 150.0f, 0.5f);
    // Advances the global random sequence between the two constructions, so positions drawn from
    // std::rand would differ in b.
    for (int i = 0; i < 100; ++i)
        (void)std::rand();
    Delgen b(24, 50.0f, 150.0f, 0.5f);
    for (unsigned int i = 0; i < 24; ++i)
        EXPECT_EQ(a.GetDelays()[i], b.GetDelays()[i]);
    EXPECT_EQ(a.GetDelays()[0], 50.0f);
    EXPECT_EQ(a.GetDelays()[23], 150.0f);
    for (unsigned int i = 1; i < 24; ++i)
        EXPECT_GE(a.GetDelays()[i], a.GetDelays()[i - 1]);

    // Changing the ends keeps the positions: the set scales.
    a.SetMinMax(100.0f, 300.0f, 0.5f);
    // b still holds the 50..150 set. Doubling the span doubles each offset from the minimum: a
    // delay of 75 would move to 150.
    for (unsigned int i = 0; i < 24; ++i)
        EXPECT_NEAR(a.GetDelays()[i], 100.0f + 2.0f * (b.GetDelays()[i] - 50.0f), 1e-3f);
}

TEST(Delgen, ModalDensityBounds)
{
    float lower, upper, echo, maxDelay, echoDensity;
    // The result is the requested density held between lower and the smaller of upper and echo:
    // 0.86 lies inside 0.635..1.02 and passes unchanged.
    float const f = Vorn::fdens(0.86f, 52.9f, 8, 3.0f, lower, upper, echo, maxDelay, echoDensity);
    EXPECT_NEAR(lower, 0.635f, 1e-3f);
    EXPECT_NEAR(upper, 1.904f, 1e-3f);
    EXPECT_FLOAT_EQ(f, 0.86f);
    EXPECT_FLOAT_EQ(Vorn::fdens(0.86f, 52.9f, 8, 3.0f), 0.86f);
    EXPECT_FLOAT_EQ(Vorn::fdens(4.0f, 52.9f, 8, 3.0f), echo);  // the echo-density bound is lower here
    // 52.9 ms enters in seconds: 8 * (0.0529 + 0.0747) is about 1.02, below the upper bound of
    // 1.904.
    EXPECT_NEAR(echo, 8 * (0.0529f + 448.0f / 6000.0f), 1e-5f);
    EXPECT_FLOAT_EQ(Vorn::fdens(0.1f, 52.9f, 8, 3.0f), lower);
}

TEST(RoomIRParameters, ConstraintCases)
{
    struct Case {
        RoomIRParameters in;
        unsigned int channels;
        RoomIRParameters out;
    };
    RoomIRParameters const d;
    // The density bounds grow with the gap from cluster start to reverb start. For 8 channels the
    // lower one is 0.012 per ms: a gap of 100 lifts 1.0 to 1.2, and 95.37 - 23.22 = 72.15 gives
    // 0.8658. That row's cluster start was first moved to the early start + 1, so the order
    // matters. A gap of 0 leaves the floor of 0.2.
    Case const cases[] = {
        {d, 8, d},
        {RoomIRParameters(120, 130, 0.5f, 0.5f, 150, 200, 0.5f, 250, 1.0f), 8,
         RoomIRParameters(120, 120, 0.5f, 0.5f, 150, 200, 0.5f, 250, 1.2f)},
        {RoomIRParameters(22.22f, 39.71f, 0.95f, 2.0f, 10, 20, 0.05f, 95.37f, 0.86f), 8,
         RoomIRParameters(22.22f, 39.71f, 0.9f, 2.0f, 23.22f, 39.71f, 0.1f, 95.37f, 0.8658f)},
        {RoomIRParameters(22.22f, 39.71f, 0.5f, 0.5f, 42.47f, 105.64f, 0.5f, 42.47f, 0.86f), 8,
         RoomIRParameters(22.22f, 39.71f, 0.5f, 0.5f, 42.47f, 105.64f, 0.5f, 42.47f, 0.2f)},
        // Upper bound 1.904 for 8 channels, 3.808 for 16, the same as 8 for 12.
        {RoomIRParameters(22.22f, 39.71f, 0.5f, 0.5f, 42.47f, 105.64f, 0.5f, 95.37f, 4.0f), 12,
         RoomIRParameters(22.22f, 39.71f, 0.5f, 0.5f, 42.47f, 105.64f, 0.5f, 95.37f, 1.904f)},
        {RoomIRParameters(22.22f, 39.71f, 0.5f, 0.5f, 42.47f, 105.64f, 0.5f, 95.37f, 4.0f), 16,
         RoomIRParameters(22.22f, 39.71f, 0.5f, 0.5f, 42.47f, 105.64f, 0.5f, 95.37f, 3.808f)},
    };
    for (Case const& c : cases) {
        RoomIRParameters r = c.in;
        r.ApplyConstraints(1.995f, c.channels);
        float const* got = &r.earlyStart;
        float const* want = &c.out.earlyStart;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(got[i], want[i], 2e-3f) << "field " << i;
    }
}

TEST(RoomIRParameters, RecommendedDistributionForAThousandCubicMetres)
{
    // md is both input and output, so it needs a value before the call; the other seven are only
    // written.
    float es, ee, ed, cs, ce, cd, rs, md = 0.86f;
    Vorn::RecommendedDelaysDistribution(8, 1000.0f, 1.995f, es, ee, ed, cs, ce, cd, rs, md, 0.2f, 4.0f);
    EXPECT_NEAR(es, 18.42f, 0.01f);
    EXPECT_NEAR(ee, 25.30f, 0.01f);
    EXPECT_NEAR(ed, 0.6f, 1e-4f);
    EXPECT_NEAR(cs, 22.77f, 0.01f);
    EXPECT_NEAR(ce, 47.25f, 0.01f);
    EXPECT_NEAR(cd, 0.7f, 1e-4f);
    EXPECT_NEAR(rs, 42.53f, 0.01f);
    // The gap 42.53 - 22.77 = 19.76 ms allows at most 0.036 * 19.76 = 0.711, so the 0.86 passed in
    // is lowered.
    EXPECT_NEAR(md, 0.711f, 1e-3f);
}

TEST(RoomIRParameters, RecommendedDistributionForTheSmallestRoom)
{
    // Before the constraint rule: 1.53, 2.53, 2.28, 7.28, 6.55. The rule then
    // moves the cluster start past the early start + 1.
    float es, ee, ed, cs, ce, cd, rs, md = 0.86f;
    Vorn::RecommendedDelaysDistribution(8, 10.0f, 1.0f, es, ee, ed, cs, ce, cd, rs, md, 0.2f, 4.0f);
    EXPECT_NEAR(es, 1.53f, 0.01f);
    EXPECT_NEAR(ee, 2.53f, 0.01f);
    EXPECT_NEAR(cs, 2.53f, 0.01f);
    EXPECT_NEAR(ce, 7.28f, 0.01f);
    EXPECT_NEAR(rs, 6.55f, 0.01f);
    // The gap of about 4 ms would cap the density near 0.145; the lower limit of 0.2 passed in the
    // call takes precedence.
    EXPECT_GE(md, 0.2f);
    for (float v : {ed, cd})
        EXPECT_TRUE(v >= 0.1f && v <= 0.9f);
}
