// Higher-order ambisonic encoding rows against real spherical harmonics
// computed here in long double (ACN channel order, no Condon-Shortley phase).
#include "PanTestHelpers.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornNullPanning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using pantest::AtUserAngle;
using pantest::RowFor;
using Vorn::CartesianVector;
using Vorn::HOAPanning;
using V = std::vector<float>;

namespace {

// Gives 1 for 0 and 1, as the loop does not run. The largest argument used is l + a = 6, at degree
// 3.
long double factorial(int n)
{
    long double f = 1;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}

// Associated Legendre P_l^m(x), m >= 0, without the Condon-Shortley phase.
long double legendre(int l, int m, long double x)
{
    // The loop builds P_m^m as the product of the odd numbers up to 2m - 1 times s to the power m;
    // for m = 2 that is 1 * 3 * s * s.
    long double pmm = 1;
    // The factored form keeps precision when x is close to 1 or -1, where 1 - x * x would cancel.
    long double const s = std::sqrt((1 - x) * (1 + x));
    for (int i = 1; i <= m; ++i)
        pmm *= (2 * i - 1) * s;
    if (l == m)
        return pmm;
    // One degree above the diagonal, the value follows from P_m^m alone, which gives the
    // recurrence its second starting value.
    long double pm1 = x * (2 * m + 1) * pmm;
    if (l == m + 1)
        return pm1;
    long double pl = 0;
    // Climbs in degree at fixed m, each value coming from the two before it. For l = 2, m = 0 the
    // single pass gives (3 * x * x - 1) / 2. The earlier returns ensure that at least one pass
    // runs.
    for (int ll = m + 2; ll <= l; ++ll) {
        pl = (x * (2 * ll - 1) * pm1 - (ll + m - 1) * pmm) / (ll - m);
        pmm = pm1;
        pm1 = pl;
    }
    return pl;
}

// Real SN3D harmonic of degree l, index m for azimuth phi (from +x,
// counter-clockwise) and elevation el.
long double sn3d(int l, int m, long double phi, long double el)
{
    int const a = std::abs(m);
    // Orders other than 0 get the extra factor 2 because they are split into a cosine and a sine
    // part. For l = 1, m = 1 this is sqrt(2 * 1 / 2) = 1.
    long double const norm = std::sqrt((m == 0 ? 1.0L : 2.0L) * factorial(l - a) / factorial(l + a));
    long double const p = norm * legendre(l, a, std::sin(el));
    // The sign of m only picks cosine or sine; the Legendre part and the norm use its absolute
    // value.
    return m >= 0 ? p * std::cos(a * phi) : p * std::sin(a * phi);
}

}  // namespace

TEST(HOA3D, RowsAreRealSphericalHarmonicsInACNOrder)
{
    // A fixed seed makes a failing trial repeatable.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> az(-180, 180), z(-1, 1), dist(0.2, 10);
    for (unsigned int order = 1; order <= 3; ++order) {
        // A full 3D set of order N has (N + 1) squared channels: 4, 9 and 16 here.
        unsigned int const channels = (order + 1) * (order + 1);
        std::unique_ptr<Vorn::Pan> pan(Vorn::HOA3DPanning::Create(1, channels));
        auto* hoa = dynamic_cast<Vorn::HOA3DPanning*>(pan.get());
        ASSERT_NE(hoa, nullptr);
        EXPECT_EQ(hoa->GetOrder(), order);
        for (HOAPanning::HOAEncodingConvention convention : {HOAPanning::SN3D, HOAPanning::N3D}) {
            hoa->SetEncodingConvention(convention);
            for (int trial = 0; trial < 40; ++trial) {
                // Drawing the sine of the elevation evenly spreads the directions evenly over the
                // sphere; drawing the angle itself would crowd them at the poles.
                double const elevation = std::asin(z(rng)) * 180.0 / 3.14159265358979;
                CartesianVector const p = AtUserAngle(az(rng), elevation, dist(rng));
                // The reference angles are taken from the float coordinates the panner receives,
                // not from the drawn angles, so neither rounding nor the user angle convention
                // enters the comparison.
                long double const phi = std::atan2((long double)p.y, (long double)p.x);
                long double const r = std::sqrt((long double)p.x * p.x + (long double)p.y * p.y + (long double)p.z * p.z);
                long double const el = std::asin(p.z / r);
                V const row = RowFor(*hoa, p);
                for (int l = 0; l <= static_cast<int>(order); ++l)
                    for (int m = -l; m <= l; ++m) {
                        long double expected = sn3d(l, m, phi, el);
                        // N3D is SN3D scaled by sqrt(2l + 1), about 1.732 for degree 1, and leaves
                        // degree 0 unchanged.
                        if (convention == HOAPanning::N3D)
                            expected *= std::sqrt(2.0L * l + 1);
                        // For example, degree 2 with index -1 lands in channel 4 + 2 - 1 = 5.
                        int const acn = l * l + l + m;
                        ASSERT_NEAR(row[acn], static_cast<double>(expected), 1e-6)
                            << "order " << order << " l " << l << " m " << m;
                    }
            }
        }
    }
}

TEST(HOA3D, AlternateDegreesOrderAndDistance)
{
    Vorn::HOA3DPanning hoa(1, 4);
    CartesianVector const p = AtUserAngle(30, 20, 2);
    V const acn = RowFor(hoa, p);
    // The sorting changes after a position has been encoded, so the gains read below must already
    // be in the new order without another SetSourcePosition.
    hoa.SetSphericalHarmonicsSorting("alternatedegrees");
    EXPECT_EQ(hoa.GetSphericalHarmonicsSorting(), Vorn::AlternateDegrees);
    float gains[4];
    hoa.GetGains(gains);  // re-encoded at once
    // (0,0), (1,1), (1,-1), (1,0) against ACN (0,0), (1,-1), (1,0), (1,1).
    EXPECT_NEAR(gains[0], acn[0], 1e-7);
    EXPECT_NEAR(gains[1], acn[3], 1e-7);
    EXPECT_NEAR(gains[2], acn[1], 1e-7);
    EXPECT_NEAR(gains[3], acn[2], 1e-7);

    Vorn::HOA3DPanning plain(2, 9);
    // Distance has no effect on the gains; only the direction counts.
    EXPECT_ROW_NEAR(RowFor(plain, {0, 2, 0}), RowFor(plain, {0, 5, 0}), 1e-7);
    // The origin encodes as a horizontal source on +x.
    EXPECT_ROW_NEAR(RowFor(plain, {0, 0, 0}), RowFor(plain, {1, 0, 0}), 1e-7);
}

TEST(HOA2D, CircularHarmonics)
{
    // A 2D set of order N has 2N + 1 channels, so 7 outputs mean order 3.
    std::unique_ptr<Vorn::Pan> pan(Vorn::HOA2DPanning::Create(1, 7));
    auto* hoa = dynamic_cast<Vorn::HOA2DPanning*>(pan.get());
    ASSERT_NE(hoa, nullptr);
    EXPECT_EQ(hoa->GetOrder(), 3u);
    for (double az : {-170.0, -45.0, 0.0, 33.0, 120.0}) {
        CartesianVector const p = AtUserAngle(az, 0, 1.5);
        long double const phi = std::atan2((long double)p.y, (long double)p.x);
        hoa->SetEncodingConvention(HOAPanning::SN2D);
        V const sn = RowFor(*hoa, p);
        hoa->SetEncodingConvention("n2d");
        V const n = RowFor(*hoa, p);
        // Channel 0 is sqrt(0.5) in both conventions; N2D scales only the higher degrees, by
        // sqrt(2).
        EXPECT_NEAR(sn[0], std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(n[0], std::sqrt(0.5), 1e-6);
        for (int l = 1; l <= 3; ++l) {
            // Each degree takes two channels, sine first: degree 2 uses channels 3 and 4.
            EXPECT_NEAR(sn[2 * l - 1], static_cast<double>(std::sin(l * phi)), 1e-6) << l;
            EXPECT_NEAR(sn[2 * l], static_cast<double>(std::cos(l * phi)), 1e-6) << l;
            EXPECT_NEAR(n[2 * l], static_cast<double>(std::sqrt(2.0L) * std::cos(l * phi)), 1e-6) << l;
        }
    }
}

TEST(HOA, CreateConventionsAndNames)
{
    struct Case {
        bool threeD;
        unsigned int outputs;
        int order;  // -1: null panner
    };
    // 3D accepts squares from 4 up, so 1, 8 and 10 give a null panner. 2D accepts odd counts,
    // including 1, which is order 0.
    Case const cases[] = {{true, 4, 1}, {true, 16, 3}, {true, 1, -1}, {true, 8, -1}, {true, 10, -1},
                          {false, 1, 0}, {false, 7, 3}, {false, 0, -1}, {false, 2, -1}, {false, 8, -1}};
    for (Case const& c : cases) {
        std::unique_ptr<Vorn::Pan> p(c.threeD ? Vorn::HOA3DPanning::Create(1, c.outputs)
                                             : Vorn::HOA2DPanning::Create(1, c.outputs));
        auto* hoa = dynamic_cast<HOAPanning*>(p.get());
        if (c.order < 0)
            EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(p.get()), nullptr) << c.outputs;
        else
            ASSERT_TRUE(hoa != nullptr && hoa->GetOrder() == static_cast<unsigned int>(c.order)) << c.outputs;
    }

    Vorn::HOA2DPanning flat(1, 5);
    // A 3D convention asked of a 2D encoder ends up as SN2D.
    flat.SetEncodingConvention("N3D");
    EXPECT_EQ(flat.GetEncodingConvention(), HOAPanning::SN2D);
    flat.SetEncodingConvention("n2d");
    EXPECT_EQ(flat.GetEncodingConvention(), HOAPanning::N2D);
    Vorn::HOA3DPanning full(1, 9);
    full.SetEncodingConvention("N3d");
    EXPECT_EQ(full.GetEncodingConvention(), HOAPanning::N3D);
    // An unknown name resets the convention to SN3D instead of keeping the N3D set just before.
    full.SetEncodingConvention("not a convention");
    EXPECT_EQ(full.GetEncodingConvention(), HOAPanning::SN3D);

    EXPECT_EQ(HOAPanning::GetHOAPannerConvention("SN3d"), HOAPanning::SN3D);
    EXPECT_EQ(HOAPanning::GetHOAPannerConvention("N3d"), HOAPanning::N3D);
    // The lookup is not simply case-blind: "N3d" is recognised, but "n3D" falls back to SN3D.
    EXPECT_EQ(HOAPanning::GetHOAPannerConvention("n3D"), HOAPanning::SN3D);
    EXPECT_STREQ(HOAPanning::GetHOAPannerConventionName(HOAPanning::N2D), "N2D");
    EXPECT_STREQ(HOAPanning::GetHOAPannerConventionName(static_cast<HOAPanning::HOAEncodingConvention>(2)), "");
    // An out-of-range sorting gets the name of the default order, although encoding with such a
    // value, checked at the end of this test, gives silence.
    EXPECT_STREQ(HOAPanning::GetSphericalHarmonicsSortingName(static_cast<Vorn::SphericalHarmonicsSorting>(7)),
                 "IncreasingDegrees");

    std::unique_ptr<Vorn::Pan> nine(Vorn::HOA3DPanning::Create(1, 9));
    // The struct starts zeroed, so order 2 must have been written by GetPannerInfos.
    HOAPanning::HOAPannerInfos infos{};
    dynamic_cast<HOAPanning&>(*nine).GetPannerInfos(infos);
    EXPECT_EQ(infos.order, 2u);
    EXPECT_EQ(infos.encodingConvention, HOAPanning::SN3D);
    EXPECT_EQ(infos.sorting, Vorn::IncreasingDegrees);

    // An unknown sorting value encodes nothing: silence.
    full.SetSphericalHarmonicsSorting(static_cast<Vorn::SphericalHarmonicsSorting>(7));
    // The tolerance is 0, so all nine gains must be exactly zero.
    EXPECT_ROW_NEAR(RowFor(full, {0, 1, 0}), V(9, 0.f), 0.f);
}
