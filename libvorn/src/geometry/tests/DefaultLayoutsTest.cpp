/*
 * Checks the built-in loudspeaker tables and the generated rings by turning their vectors back
 * into angles. ClockwiseFromFront does that conversion, with y pointing to the front and x to the
 * right. Channel counts that have a table must yield that table, while a count such as 12 yields
 * an evenly spaced ring starting at the front. The pointer lookup returns null when it has no
 * table, so its callers must test the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/VornDefaultLayouts.h"

using Vorn::CartesianVector;
namespace Speakers = Vorn::Speakers;

namespace {

// Direction in degrees clockwise from the front, as a user reads a layout.
double ClockwiseFromFront(CartesianVector const& v) {
    // The arguments are swapped from the usual atan2(y, x), so the angle starts at +y and grows
    // towards +x: (1, 0) gives 90 and (-1, 0) gives -90.
    return std::atan2(static_cast<double>(v.x), static_cast<double>(v.y)) * 180.0 / 3.14159265358979323846;
}

}  // namespace

TEST(DefaultLayouts, TablesHoldTheirDirections) {
    struct Case {
        // A bare pointer carries no length, so the number of entries in degrees decides how far
        // the table is read. Listing too many would read past its end.
        CartesianVector const* table;
        std::vector<double> degrees;
    };
    Case const cases[] = {
        {Speakers::mono, {0}},
        {Speakers::stereo, {-30, 30}},
        {Speakers::lrs, {-30, 30, 180}},
        {Speakers::lcrs, {-30, 0, 30, 180}},
        {Speakers::quadri, {-45, 45, 135, -135}},
        {Speakers::fiveDotOne, {-30, 0, 30, 110, -110}},
        {Speakers::hexa, {-45, 45, 90, 135, -135, -90}},
        {Speakers::sevenDotOne, {-30, 0, 30, 90, 150, -150, -90}},
        {Speakers::octo, {-45, 0, 45, 90, 135, 180, -135, -90}},
    };
    for (Case const& c : cases) {
        for (std::size_t i = 0; i < c.degrees.size(); ++i) {
            CartesianVector const& v = c.table[i];
            EXPECT_NEAR(v.radius(), 1.0f, 1e-6f);
            EXPECT_EQ(v.z, 0.0f);
            double d = ClockwiseFromFront(v);
            // Straight behind is both 180 and -180, and the sign of a tiny x decides which one
            // atan2 returns. Adding 360 maps -180 onto the listed 180.
            if (c.degrees[i] == 180 && d < 0) d += 360;
            EXPECT_NEAR(d, c.degrees[i], 1e-4) << "entry " << i;
        }
    }
    // the left loudspeaker is stored at azimuth -pi (the float just below it)
    EXPECT_EQ(Speakers::hexa[5].y, std::sin(-3.1415927f));
    // the front azimuth is one float below pi/2: x is a tiny positive number
    EXPECT_GT(Speakers::mono[0].x, 0.0f);
    EXPECT_EQ(Speakers::cube[2].x, 1.0f);
    EXPECT_EQ(Speakers::cube[2].y, -1.0f);
    EXPECT_EQ(Speakers::cube[6].z, -1.0f);
}

TEST(DefaultLayouts, TableForChannelCount) {
    // The index is the channel count. Three and four channels select lrs and quadri; lcrs also has
    // four directions but is not the default.
    CartesianVector const* expected[] = {
        nullptr,        Speakers::mono,        Speakers::stereo, Speakers::lrs, Speakers::quadri, Speakers::fiveDotOne,
        Speakers::hexa, Speakers::sevenDotOne, Speakers::octo,   nullptr};
    for (unsigned int n = 0; n < 10; ++n) EXPECT_EQ(Speakers::getDefaultForChannels(n), expected[n]) << n;
    EXPECT_EQ(Speakers::getDefaultForChannels(1000), nullptr);
}

TEST(DefaultLayouts, DefaultVectorForChannelCount) {
    std::vector<CartesianVector> v(20);
    Speakers::GetDefaultForChannels(v, 0);
    EXPECT_TRUE(v.empty());
    Speakers::GetDefaultForChannels(v, 2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0].x, -0.5f, 1e-6f);
    EXPECT_NEAR(v[0].y, 0.8660254f, 1e-6f);
    EXPECT_NEAR(v[1].x, 0.5f, 1e-6f);

    // Twelve entries are 360 / 12 = 30 degrees apart, so entry 3 sits at 90 degrees, which is (1,
    // 0).
    Speakers::GetDefaultForChannels(v, 12);
    ASSERT_EQ(v.size(), 12u);
    struct {
        std::size_t i;
        float x, y;
    } const ring[] = {{0, 0, 1}, {3, 1, 0}, {6, 0, -1}, {9, -1, 0}};
    for (auto const& r : ring) {
        EXPECT_NEAR(v[r.i].x, r.x, 1e-6f) << r.i;
        EXPECT_NEAR(v[r.i].y, r.y, 1e-6f) << r.i;
    }
    Speakers::GetDefaultForChannels(v, 4);
    EXPECT_NEAR(ClockwiseFromFront(v[0]), -45.0, 1e-4);  // the quadrant table, not the ring
}

TEST(DefaultLayouts, RegularRing) {
    for (unsigned int n : {1u, 3u, 5u, 16u, 33u}) {
        std::vector<float> raw(3 * n + 1, 42.0f);
        Speakers::GetRegularlySpaced(raw.data(), n);
        EXPECT_EQ(raw[3 * n], 42.0f);  // writes exactly 3 n floats
        std::vector<CartesianVector> v;
        Speakers::GetRegularlySpaced(v, n);
        ASSERT_EQ(v.size(), n);
        for (unsigned int i = 0; i < n; ++i) {
            EXPECT_EQ(v[i].x, raw[3 * i]);
            EXPECT_EQ(v[i].y, raw[3 * i + 1]);
            // Angles past 180 are folded to match atan2: with n = 5, entry 3 is 216 and becomes
            // -144.
            double expected = i * 360.0 / n;
            if (expected > 180.0) expected -= 360.0;
            double d = ClockwiseFromFront(v[i]);
            // Near the rear the two angles can differ by a full turn, as with n = 16 and entry 8,
            // where 180 may come back as about -180.
            if (std::fabs(d - expected) > 180.0) d += (d < expected) ? 360.0 : -360.0;
            EXPECT_NEAR(d, expected, 1e-4) << n << " " << i;
        }
    }
    float one[3];
    Speakers::GetRegularlySpaced(one, 1);
    EXPECT_NEAR(one[0], 0.0f, 1e-6f);
    EXPECT_NEAR(one[1], 1.0f, 1e-6f);
}
