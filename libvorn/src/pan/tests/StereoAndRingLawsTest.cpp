// Closed-form gains of the stereo, first-order, recursive, surround and
// angular laws.
#include "PanTestHelpers.h"
#include "geometry/VornDefaultLayouts.h"
#include "pan/VornAmbisonicPanning.h"
#include "pan/VornAngularPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornRecursivePanning.h"
#include "pan/VornStereoPanning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using pantest::AtUserAngle;
using pantest::RowFor;
using V = std::vector<float>;

namespace {
constexpr float kHalf = 0.70710678f;
bool isNull(Vorn::Pan* p)
{
    bool const result = dynamic_cast<Vorn::NullPanning*>(p) != nullptr;
    delete p;
    return result;
}
}  // namespace

TEST(StereoXY, CardioidPairGains)
{
    Vorn::StereoXYPanning xy(1, 2);
    EXPECT_ROW_NEAR(RowFor(xy, {0, 1, 0}), (V{kHalf, kHalf}), 1e-4);
    EXPECT_ROW_NEAR(RowFor(xy, {1, 0, 0}), (V{0.12132f, kHalf}), 1e-4);
    EXPECT_ROW_NEAR(RowFor(xy, {0, 0, 0}), (V{0.41421f, 0.41421f}), 1e-6);
    EXPECT_ROW_NEAR(RowFor(xy, {0, -10, 0}), (V{0.12132f, 0.12132f}), 1e-4);
    EXPECT_ROW_NEAR(RowFor(xy, {0, 0, 3}), (V{0.41421f, 0.41421f}), 1e-5);  // overhead
    // Nearer than 1 m: half way to the centre.
    float const d = 0.5f;
    EXPECT_ROW_NEAR(RowFor(xy, {0.5f, 0, 0}),
                    (V{0.41421f * (1 + d * std::sin(-0.78539816f)), 0.41421f * (1 + d * std::sin(2.3561945f))}),
                    1e-5);
    EXPECT_TRUE(isNull(Vorn::StereoXYPanning::Create(1, 3)));
}

TEST(StereoMS, MidAndSideGains)
{
    Vorn::StereoMSPanning ms(1, 2);
    EXPECT_ROW_NEAR(RowFor(ms, {0, 1, 0}), (V{1.f, 0.f}), 1e-6);
    EXPECT_ROW_NEAR(RowFor(ms, {2, 0, 0}), (V{0.5f, 0.5f}), 1e-6);
    EXPECT_ROW_NEAR(RowFor(ms, {-2, 0, 0}), (V{0.5f, -0.5f}), 1e-6);
    EXPECT_ROW_NEAR(RowFor(ms, {0, -1, 0}), (V{0.f, 0.f}), 1e-6);
    EXPECT_ROW_NEAR(RowFor(ms, {0, 0, 0}), (V{0.5f, 0.f}), 1e-6);
    EXPECT_TRUE(isNull(Vorn::StereoMSPanning::Create(1, 1)));
}

TEST(BFormat, HorizontalAndFullSphereEncodings)
{
    Vorn::AmbisonicPanning horizontal(1, 3), full(1, 4);
    EXPECT_ROW_NEAR(RowFor(horizontal, {0, 1, 0}), (V{0.57735f, 0.f, 0.81650f}), 1e-5);
    EXPECT_ROW_NEAR(RowFor(horizontal, {0, 0, 2}), (V{1.f, 0.f, 0.f}), 1e-5);
    for (double az = -180; az < 180; az += 37)
        for (double el = -80; el <= 80; el += 40)
            EXPECT_NEAR(pantest::SumOfSquares(RowFor(horizontal, AtUserAngle(az, el, 3))), 1.0, 1e-5);
    EXPECT_ROW_NEAR(RowFor(full, {0, 1, 0}), (V{0.57735f, 0.f, 1.41421f, 0.f}), 1e-5);
    EXPECT_ROW_NEAR(RowFor(full, {0, 0, 1}), (V{0.57735f, 0.f, 0.f, 1.41421f}), 1e-5);
    EXPECT_ROW_NEAR(RowFor(full, {2, 0, 0}), RowFor(full, {0.5f, 0, 0}), 0.f);
    EXPECT_ROW_NEAR(RowFor(full, {0, 0, 0}), (V{0.57735f, 1.41421f, 0.f, 0.f}), 1e-5);
    EXPECT_TRUE(isNull(Vorn::AmbisonicPanning::Create(1, 2)));
    EXPECT_TRUE(isNull(Vorn::AmbisonicPanning::Create(1, 9)));
}

TEST(RecursivePanning, CornerWeights)
{
    struct Case {
        unsigned int outputs;
        Vorn::CartesianVector position;
        V expected;
    };
    Case const cases[] = {
        {4, {0, 1, 0}, {kHalf, kHalf, 0, 0}},
        {4, {1, 0, 0}, {0, kHalf, kHalf, 0}},
        {4, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {5, {0, 1, 0}, {0, 1, 0, 0, 0}},
        {8, {1, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}},
        {8, {0, -1, 0}, {0, 0, 0, 0, 0, 1, 0, 0}},
        {6, {-1, 0, 0}, {0, 0, 0, 0, 0, 1}},
        {7, {0, 1, 0}, {0, 1, 0, 0, 0, 0, 0}},
        {12, {1, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {12, {-1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (Case const& c : cases) {
        Vorn::RecursivePanning law(1, c.outputs);
        SCOPED_TRACE(c.outputs);
        V const row = RowFor(law, c.position);
        EXPECT_ROW_NEAR(row, c.expected, 2e-3);
        EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-5);  // weights add up to 1
    }
}

TEST(RecursivePanning, NearnessAndElevationPullToTheCentre)
{
    Vorn::RecursivePanning law(1, 4);
    // Straight above at 1 m: k = 0, spread like the origin.
    EXPECT_ROW_NEAR(RowFor(law, {0, 0, 1}), (V{0.5f, 0.5f, 0.5f, 0.5f}), 1e-3);
    // Straight above at 0.5 m: c = 150 degrees, k = 0.866, and the azimuth
    // (atan2(0, 0): to the right) turned by 180 degrees, to the left.
    float P, Q;
    float const* corners = law.GetCorners();
    Vorn::RecursivePanning::PositionToSquare({0, 0, 0.5f}, corners, P, Q);
    EXPECT_NEAR(P, -0.8660254f, 1e-4);
    EXPECT_NEAR(Q, 0.f, 1e-4);
    // Ahead at 1 m, 45 degrees up: k = cos 45.
    // (acos near 1 magnifies the rounding of a unit distance in floats)
    Vorn::RecursivePanning::PositionToSquare(AtUserAngle(0, 45, 1), corners, P, Q);
    EXPECT_NEAR(Q, kHalf, 1e-3);
    Vorn::RecursivePanning::PositionToSquare({0, 0.5f, 0}, corners, P, Q);
    EXPECT_NEAR(Q, 0.5f, 1e-4);
    EXPECT_NEAR(P, 0.f, 1e-5);
}

TEST(RecursivePanning, CornersFromTheLayoutOrFromSetCorners)
{
    Vorn::RecursivePanning law(1, 4);
    V const before = RowFor(law, AtUserAngle(30));
    float const corners[4] = {-30, 30, 150, -150};
    law.SetCorners(corners);
    float gains[4];
    law.GetGains(gains);
    EXPECT_ROW_NEAR(V(gains, gains + 4), before, 0.f);  // not recomputed
    EXPECT_ROW_NEAR(RowFor(law, AtUserAngle(30)), (V{0, 1, 0, 0}), 1e-3);

    Vorn::RecursivePanning fromLayout(1, 4);
    Vorn::CartesianVector const layout[4] = {AtUserAngle(-30), AtUserAngle(30), AtUserAngle(150),
                                             AtUserAngle(-150)};
    fromLayout.SetSourcePosition(0, AtUserAngle(30), false);
    fromLayout.SetLoudspeakerPositions(layout);  // re-pans at once
    fromLayout.GetGains(gains);
    EXPECT_ROW_NEAR(V(gains, gains + 4), (V{0, 1, 0, 0}), 1e-3);
    EXPECT_NEAR(fromLayout.GetCorners()[2], 150.f, 1e-3);

    EXPECT_TRUE(isNull(Vorn::RecursivePanning::Create(1, 9)));
    EXPECT_TRUE(isNull(Vorn::RecursivePanning::Create(1, 3)));
}

// The 12-output corners are means of loudspeaker pairs; a pair on either side
// of the -x axis (atan2 near +pi and -pi) must give the corner between them,
// not the opposite one. The default ring has such a pair (outputs 8 and 9).
TEST(RecursivePanning, TwelveOutputCornersAcrossTheLeftAxis)
{
    struct Case {
        char const* name;
        double firstAzimuth;  // user azimuth of output 0; the others every 30 degrees
        float corners[4];
    };
    Case const cases[] = {
        {"default ring", 0, {-15, 75, 165, -105}},
        {"ring turned by 15 degrees", 15, {0, 90, 180, -90}},
        {"ring turned by -10 degrees", -10, {-25, 65, 155, -115}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vorn::CartesianVector> layout;
        if (c.firstAzimuth == 0)
            Vorn::Speakers::GetDefaultForChannels(layout, 12);
        else
            for (int i = 0; i < 12; ++i)
                layout.push_back(AtUserAngle(c.firstAzimuth + 30.0 * i));
        Vorn::RecursivePanning law(1, 12);
        law.SetLoudspeakerPositions(layout.data());
        for (int k = 0; k < 4; ++k) {
            float const d = std::remainder(law.GetCorners()[k] - c.corners[k], 360.f);
            EXPECT_NEAR(d, 0.f, 1e-3) << "corner " << k;
        }
        // A source going round in quarter degrees: the row moves by small steps
        // (no jump to the far side) and keeps unit power.
        V previous = RowFor(law, AtUserAngle(-180));
        double largest = 0;
        for (int i = 1; i <= 1440; ++i) {
            V const row = RowFor(law, AtUserAngle(-180 + 0.25 * i));
            for (std::size_t j = 0; j < row.size(); ++j)
                largest = std::max(largest, std::fabs(double(row[j]) - previous[j]));
            EXPECT_NEAR(pantest::SumOfSquares(row), 1.0, 1e-5);
            previous = row;
        }
        EXPECT_LT(largest, 0.2);
    }
}

TEST(SurroundPanning, ThreeAndFourOutputs)
{
    Vorn::SurroundPanning three(1, 3), four(1, 4);
    EXPECT_ROW_NEAR(RowFor(three, {0, -1, 0}), (V{0, 0, 1}), 1e-3);
    EXPECT_ROW_NEAR(RowFor(three, {0, 1, 0}), (V{kHalf, kHalf, 0}), 1e-3);
    EXPECT_ROW_NEAR(RowFor(four, {0, 1, 0}), (V{0, 1, 0, 0}), 1e-3);
    EXPECT_ROW_NEAR(RowFor(four, {0, -1, 0}), (V{0, 0, 0, 1}), 1e-3);
    // Sources start straight ahead with their gains computed.
    Vorn::SurroundPanning fresh(2, 3);
    float gains[6];
    fresh.GetGains(gains);
    EXPECT_NEAR(gains[3], kHalf, 1e-3);
    EXPECT_TRUE(isNull(Vorn::SurroundPanning::Create(1, 5)));
}

// The surround law starts on its own layout: a front source is all centre
// with four outputs (L C R S), between L and R with three (L R S).
TEST(SurroundPanning, DefaultLayoutIsTheLawsOwn)
{
    struct Case {
        unsigned int outputs;
        double azimuth;
        std::vector<float> row;
    };
    float const h = std::sqrt(0.5f);
    Case const cases[] = {{4, 0.0, {0, 1, 0, 0}}, {4, 180.0, {0, 0, 0, 1}}, {3, 0.0, {h, h, 0}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.outputs << " outputs, azimuth " << c.azimuth);
        std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(1, c.outputs, "surround", "direct"));
        auto* law = dynamic_cast<Vorn::AmplitudePanning*>(p.get());
        ASSERT_NE(law, nullptr);
        std::vector<Vorn::CartesianVector> layout;
        Vorn::Pan::GetDefaultLayout(Vorn::Pan::surround, c.outputs, layout);
        ASSERT_EQ(layout.size(), c.outputs);
        law->SetLoudspeakerPositions(layout.data());
        EXPECT_ROW_NEAR(pantest::RowFor(*law, pantest::AtUserAngle(c.azimuth)), c.row, 1e-5);
    }
}

TEST(AngularPanning, PairwiseConstantPower)
{
    Vorn::AngularPanning law(1, 4);  // default ring: 0, 90, 180, 270 clockwise
    EXPECT_ROW_NEAR(RowFor(law, AtUserAngle(45)), (V{kHalf, kHalf, 0, 0}), 1e-5);
    EXPECT_ROW_NEAR(RowFor(law, AtUserAngle(90)), (V{0, 1, 0, 0}), 1e-5);
    // Across +-pi (between the largest and the smallest angle).
    EXPECT_ROW_NEAR(RowFor(law, AtUserAngle(-135)), (V{0, 0, kHalf, kHalf}), 1e-5);
    // 30 degrees past the front-left loudspeaker towards the front.
    V const row = RowFor(law, AtUserAngle(-60));
    EXPECT_NEAR(row[3], std::cos(30.f / 90.f * 1.5707964f), 1e-5);
    EXPECT_NEAR(row[0], std::sin(30.f / 90.f * 1.5707964f), 1e-5);
    // Elevation and distance are ignored.
    EXPECT_ROW_NEAR(RowFor(law, {1, 1, 5}), RowFor(law, {0.1f, 0.1f, 0}), 1e-6);
}

TEST(AngularPanning, LayoutOrderAndCoincidentLoudspeakers)
{
    Vorn::AngularPanning sorted(1, 4), shuffled(1, 4);
    Vorn::CartesianVector const a[4] = {AtUserAngle(-45), AtUserAngle(45), AtUserAngle(135), AtUserAngle(-135)};
    Vorn::CartesianVector const b[4] = {a[2], a[0], a[3], a[1]};
    sorted.SetLoudspeakerPositions(a);
    shuffled.SetLoudspeakerPositions(b);
    V const rowA = RowFor(sorted, AtUserAngle(10));
    V const rowB = RowFor(shuffled, AtUserAngle(10));
    EXPECT_NEAR(rowA[0], rowB[1], 1e-6);
    EXPECT_NEAR(rowA[1], rowB[3], 1e-6);

    Vorn::AngularPanning twins(1, 3);
    Vorn::CartesianVector const t[3] = {AtUserAngle(0), AtUserAngle(0), AtUserAngle(180)};
    twins.SetLoudspeakerPositions(t);
    V const row = RowFor(twins, AtUserAngle(0));
    EXPECT_EQ(row[0], 0.f);  // only the later of two coincident loudspeakers sounds
    EXPECT_NEAR(row[1], 1.f, 1e-6);

    Vorn::AngularPanning one(1, 1);
    EXPECT_ROW_NEAR(RowFor(one, {3, -2, 0}), (V{1.f}), 0.f);
}
