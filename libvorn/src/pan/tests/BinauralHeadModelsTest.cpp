// The analytic head models: spherical head and snowman (head and torso).
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHeadModel.h"
#include "pan/VornNullPanning.h"

#include "AllocationCounter.h"
#include "BinauralTestUtils.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace binauraltest;
using Vorn::BinauralPanningSnowmanModel;
using Vorn::BinauralPanningSphericalHeadModel;
using Vorn::CartesianVector;

namespace {

// Nyquist-rate test signal: +1, -1, +1, ...
std::vector<float> alternating(std::size_t n)
{
    // The sequence starts at +1, so an even n ends on -1. Fed to a linear filter, it settles to
    // the filter's gain at half the sample rate.
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    return x;
}

// |H(e^jw)| of the head-shadow filter in long double from its definition.
long double shadowMagnitude(long double theta, long double t, long double w)
{
    // Alpha runs from 2.0 at theta 0, through about 0.756 at pi/2, to about 0.2814 at pi. The last
    // is not the minimum: 1.2 * theta reaches pi at 150 degrees, where alpha is 0.1.
    long double const alpha = 1.05L + 0.95L * std::cos(1.2L * theta);
    Complex const z1 = std::polar(1.0L, -w);
    // At w = 0, z1 is 1 and both sums become 2t, so the magnitude is 1. At w = pi, z1 is -1 and
    // the ratio becomes 2 alpha / 2, which is alpha.
    return std::abs(((t + alpha) + (t - alpha) * z1) / ((1 + t) + (t - 1) * z1));
}

bool allFinite(std::vector<float> const& x)
{
    // Infinities fail as well as NaN, and an empty vector passes.
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Renders after the model was moved to `position`; the same panner type set
// up before or after a rate change must sound the same.
template <class Model>
std::vector<float> renderAfterRateChange(bool positionFirst, CartesianVector position, float rate)
{
    // The Model argument must be constructible from (1, 2) and offer SetSourcePosition and
    // Configure, since both call orders below are compiled for each model.
    Model pan(1, 2);
    if (positionFirst) {
        // Here the position arrives before the new rate, so Configure itself has to bring the
        // source's filters to that rate. In the other branch the position call already sees it.
        pan.SetSourcePosition(0, position, false);
        pan.Configure(rate, 256, true);
    } else {
        pan.Configure(rate, 256, true);
        pan.SetSourcePosition(0, position, false);
    }
    std::vector<float> left, right;
    Render(pan, Sine(16384, 2 * Pi * 5000.0L / rate), 256, left, right);
    // The result holds the left ear in indices 0 to 16383 and the right ear from 16384 on.
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

}  // namespace

// Checks the coefficients against worked numbers, then through their sum and difference, which
// give the response at DC and at half the rate without any rendering.
TEST(BinauralSphericalHead, ShadowFilterValues)
{
    // This is 340 / 3858.75, about 0.08811. For theta 0, alpha is 2, so b0 = 2.08811 / 1.08811 =
    // 1.919024 and b1 = (0.08811 - 2) / 1.08811 = -1.757071.
    long double const t = 340.0L / (0.0875L * 44100.0L);
    struct Case {
        float theta, b0, b1;
    } const cases[] = {{0.0f, 1.919024f, -1.757071f}, {1.5707964f, 0.776157f, -0.614204f},
                       {3.1415927f, 0.339621f, -0.177668f}};
    for (auto const& c : cases) {
        float k[4];
        Vorn::ComputeHeadShadowCoefficients(c.theta, static_cast<float>(t), k);
        EXPECT_NEAR(k[0], c.b0, 2e-6);
        EXPECT_NEAR(k[1], c.b1, 2e-6);
        // The set is ordered b0, b1, a0, a1 and divided through by 1 + t, so a0 is exactly 1. The
        // value a1 = (t - 1) / (1 + t) has no alpha in it and is therefore the same for the three
        // angles.
        EXPECT_EQ(k[2], 1.0f);
        EXPECT_NEAR(k[3], -0.838047f, 2e-6);
    }
    // Gain 1 at DC and alpha at half the rate, for any angle and rate.
    for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
        for (float theta = 0.0f; theta <= 3.1416f; theta += 0.25f) {
            float k[4];
            float const tt = 340.0f / (0.0875f * rate);
            Vorn::ComputeHeadShadowCoefficients(theta, tt, k);
            // Putting z1 = 1 leaves 2t / (1 + t) above and below the line. Putting z1 = -1, as in
            // the next check, leaves 2 alpha / (1 + t) over 2 / (1 + t).
            EXPECT_NEAR((k[0] + k[1]) / (k[2] + k[3]), 1.0f, 1e-5);
            EXPECT_NEAR((k[0] - k[1]) / (k[2] - k[3]), 1.05 + 0.95 * std::cos(1.2 * theta), 1e-5);
        }
    }
}

TEST(BinauralSphericalHead, RenderedEarsShowTheShadowAtDcAndNyquist)
{
    // The ear facing the source expects alpha at angle 0, the opposite ear alpha at pi. A source
    // at the origin has no direction of its own, and the expected values are those of a source on
    // the +x side.
    struct Case {
        CartesianVector position;
        float nyquistLeft, nyquistRight;
    } const cases[] = {{{-1, 0, 0}, 2.0f, 0.2814f}, {{3, 0, 0}, 0.2814f, 2.0f}, {{0, 0, 0}, 0.2814f, 2.0f}};
    for (auto const& c : cases) {
        BinauralPanningSphericalHeadModel pan(1, 2);
        pan.Configure(44100.0f, 256, true);
        pan.SetSourcePosition(0, c.position, false);
        std::vector<float> left, right;
        // A constant input shows the DC gain once the filters have settled, which is why only the
        // last sample is read.
        Render(pan, std::vector<float>(8192, 1.0f), 256, left, right);
        EXPECT_NEAR(left.back(), 1.0f, 1e-3);
        EXPECT_NEAR(right.back(), 1.0f, 1e-3);
        // The same panner carries on from its DC state, so the early output mixes both signals.
        // Measuring from 7000 leaves that transition out.
        Render(pan, alternating(8192), 256, left, right);
        EXPECT_NEAR(Peak(left, 7000), c.nyquistLeft, 2e-3);
        EXPECT_NEAR(Peak(right, 7000), c.nyquistRight, 2e-3);
    }
}

// Compares two call orders with each other, then checks the level against the analytic magnitude,
// because two equally stale filters would still agree with each other.
TEST(BinauralSphericalHead, RateChangeRecomputesTheFilters)
{
    CartesianVector const position{0.8f, 0.5f, 0.1f};
    std::vector<float> const before = renderAfterRateChange<BinauralPanningSphericalHeadModel>(true, position, 96000.0f);
    std::vector<float> const after = renderAfterRateChange<BinauralPanningSphericalHeadModel>(false, position, 96000.0f);
    ASSERT_EQ(before.size(), after.size());
    // The two orders may start from different filter and delay states, so only the settled stretch
    // from 12000 on has to match.
    for (std::size_t i = 12000; i < 16384; ++i)
        ASSERT_NEAR(before[i], after[i], 1e-4) << i;

    // The left ear's level is the 96 kHz filter's: sine of 5 kHz, bin-centred.
    BinauralPanningSphericalHeadModel pan(1, 2);
    pan.SetSourcePosition(0, {-1, 0, 0}, false);
    pan.Configure(96000.0f, 256, true);
    // This is pi / 8, a period of 16 samples or 6 kHz at this rate. An 8192-sample window holds
    // exactly 512 cycles, so a single-frequency amplitude estimate has no leakage from a cut
    // cycle.
    long double const w = 2 * Pi * 512.0L / 8192.0L;
    std::vector<float> left, right;
    Render(pan, Sine(16384, w), 256, left, right);
    long double const t = 340.0L / (0.0875L * 96000.0L);
    // With the source at -x the left ear sees angle 0 and the right ear pi. Their delays change
    // phase only, so the settled amplitudes can be compared with the filter magnitude alone.
    EXPECT_NEAR(static_cast<double>(Amplitude(left, w, 8192)), static_cast<double>(shadowMagnitude(0, t, w)), 2e-3);
    EXPECT_NEAR(static_cast<double>(Amplitude(right, w, 8192)), static_cast<double>(shadowMagnitude(Pi, t, w)), 2e-3);
}

TEST(BinauralSphericalHead, SettingsAndRefusals)
{
    BinauralPanningSphericalHeadModel pan(1, 2);
    EXPECT_EQ(pan.GetCurrentITDType(), Vorn::BinauralPanning::LarcherJotModel);
    // Zero is raised to the 0.01 minimum, and the ear position follows the stored radius rather
    // than the value passed in. NaN must also end at 0.01, although it fails ordinary comparisons.
    pan.SetListenerHeadRadius(0.0f);
    EXPECT_FLOAT_EQ(pan.GetHeadRadius(), 0.01f);
    EXPECT_FLOAT_EQ(pan.GetLeftEarPosition().x, -0.01f);
    pan.SetListenerHeadRadius(std::nanf(""));
    EXPECT_FLOAT_EQ(pan.GetHeadRadius(), 0.01f);

    // Under this ITD type both ears get zero delay, even for a source fully to one side, where a
    // geometric model would delay the far ear.
    pan.SetITDType(Vorn::BinauralPanning::ITDFromMeasurement);
    pan.SetSourcePosition(0, {1, 0, 0}, false);
    EXPECT_EQ(pan.GetVoice(0).left.delay.GetDelay(), 0.0f);
    EXPECT_EQ(pan.GetVoice(0).right.delay.GetDelay(), 0.0f);

    try {
        // Reaching the next line means nothing was thrown, so the failure is recorded there. An
        // exception of another type is not caught here and fails the test through the framework.
        pan.LoadFromFile("any.hrtf");
        ADD_FAILURE() << "no exception";
    } catch (tarnodsp::TarnoDspException const& e) {
        EXPECT_STREQ(e.what(), "head model : no hrtf to load");
    }
    // Create answers an unsupported layout with a panner of another type rather than a null
    // pointer. The unique_ptr takes ownership of it.
    std::unique_ptr<Vorn::Pan> one(BinauralPanningSphericalHeadModel::Create(3, 1));
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(one.get()), nullptr);
}

TEST(BinauralSnowman, TorsoShadowAndSettings)
{
    BinauralPanningSnowmanModel pan(1, 2);
    CartesianVector const leftEar(-0.0875f, 0, 0), rightEar(0.0875f, 0, 0);
    CartesianVector const centre = pan.GetTorsoCentre();
    // The depth is the sum 0.0875 + 0.169 + 0.053 = 0.3095, below the head's centre. With a neck
    // height of 0.1 the sum becomes 0.3565, as checked further down.
    EXPECT_NEAR(centre.z, -0.3095f, 1e-6);
    for (auto const& ear : {leftEar, rightEar}) {
        EXPECT_TRUE(BinauralPanningSnowmanModel::IsInTorsoShadow({0, 0, -1}, ear, 0.169f, centre));
        EXPECT_FALSE(BinauralPanningSnowmanModel::IsInTorsoShadow({0, 0, 1}, ear, 0.169f, centre));
        // A source at the origin has no direction, yet it must fall on one side of the test; it
        // counts as shadowed.
        EXPECT_TRUE(BinauralPanningSnowmanModel::IsInTorsoShadow({0, 0, 0}, ear, 0.169f, centre));
    }
    pan.SetListenerNeckHeight(0.1f);
    EXPECT_NEAR(pan.GetTorsoCentre().z, -0.3565f, 1e-6);
    // Values are clamped to the range 0 to 1: -0.5 gives 0 and 2.0 gives 1. The clamped value must
    // also reach the voice's ears without another position call.
    pan.SetTorsoReflectionCoefficient(-0.5f);
    EXPECT_EQ(pan.GetTorsoReflectionCoefficient(), 0.0f);
    pan.SetTorsoReflectionCoefficient(2.0f);
    EXPECT_EQ(pan.GetTorsoReflectionCoefficient(), 1.0f);
    EXPECT_EQ(pan.GetVoice(0).left.reflectionCoefficient, 1.0f);

    try {
        pan.LoadFromFile("any.hrtf");
        ADD_FAILURE() << "no exception";
    } catch (tarnodsp::TarnoDspException const& e) {
        EXPECT_STREQ(e.what(), "snowman model : no hrtf to load");
    }
}

// A torso radius at or below 0, or not a number, must not leave a torso
// filter with its pole outside the unit circle or a negative path delay:
// each ear still passes DC at unit gain instead of growing without bound.
TEST(BinauralSnowman, TorsoRadiusAtOrBelowZeroKeepsTheEarsStable)
{
    for (float radius : {-0.2f, -0.01f, 0.0f, std::nanf("")}) {
        // The three sources lie on the +y axis, straight below, and below to one side, so the
        // torso is met from different directions for each bad radius.
        for (CartesianVector p : {CartesianVector(0, 1, 0), CartesianVector(0, 0, -1), CartesianVector(1, 0, -1)}) {
            SCOPED_TRACE(testing::Message() << "torso radius " << radius << " source " << p.x << " " << p.y << " "
                                            << p.z);
            BinauralPanningSnowmanModel pan(1, 2);
            pan.Configure(44100.0f, 256, true);
            // The radius is set before the position, so the filters for this source are computed
            // with the radius under test.
            pan.SetListenerTorsoRadius(radius);
            pan.SetSourcePosition(0, p, false);
            std::vector<float> left, right;
            Render(pan, std::vector<float>(8192, 1.0f), 256, left, right);
            // The peak over the whole output catches a burst that dies away before the end, which
            // the final-sample checks below would miss.
            EXPECT_LT(Peak(left, 0), 2.0f);
            EXPECT_LT(Peak(right, 0), 2.0f);
            EXPECT_NEAR(left.back(), 1.0f, 1e-3);
            EXPECT_NEAR(right.back(), 1.0f, 1e-3);
        }
    }
}

TEST(BinauralSnowman, PathDelayOfAnOppositeSourceIsZero)
{
    // Above the head, the reflection comes back up from the torso: both paths
    // are live and each ear passes DC at unit gain.
    BinauralPanningSnowmanModel pan(1, 2);
    pan.Configure(44100.0f, 256, true);
    // One panner is moved through all three positions, so each render also starts from the filters
    // and delays of the one before. The 8192 samples leave time for that change to finish.
    for (CartesianVector p : {CartesianVector(0, 0, 1), CartesianVector(0, 0, -1), CartesianVector(0, 1, 0)}) {
        pan.SetSourcePosition(0, p, false);
        std::vector<float> left, right;
        Render(pan, std::vector<float>(8192, 1.0f), 256, left, right);
        EXPECT_NEAR(left.back(), 1.0f, 1e-3);
        EXPECT_NEAR(right.back(), 1.0f, 1e-3);
    }
}

// The far ear's delay around the head must not vanish on the ears' axis,
// where the arrival angle is exactly pi.
TEST(BinauralSnowman, InterauralDelayIsContinuousThroughTheEarsAxis)
{
    // Each call builds a fresh panner, so no delay glide from an earlier position can shift the
    // measured onsets.
    auto onsets = [](CartesianVector p, int& left, int& right) {
        BinauralPanningSnowmanModel pan(1, 2);
        pan.Configure(48000.0f, 256, true);
        pan.SetSourcePosition(0, p, false);
        // The impulse comes once the delays and filters have moved there.
        std::vector<float> impulse(4096, 0.0f), l, r;
        impulse[2048] = 1.0f;
        Render(pan, impulse, 256, l, r);
        // The threshold is relative to the ear's own peak, so a strongly shadowed ear is timed
        // like a loud one. For silence the peak is 0, no sample exceeds it, and the result is -1.
        auto onset = [](std::vector<float> const& x) {
            float peak = 0.0f;
            for (float v : x)
                peak = std::max(peak, std::fabs(v));
            for (std::size_t i = 0; i < x.size(); ++i)
                if (std::fabs(x[i]) > 0.1f * peak)
                    return static_cast<int>(i);
            return -1;
        };
        left = onset(l);
        right = onset(r);
    };
    for (float side : {1.0f, -1.0f}) {
        int l0, r0, l1, r1;
        onsets({side * 2.0f, 0.0f, 0.0f}, l0, r0);
        // This is 89.5 degrees in radians, which puts the second source half a degree off the axis
        // at the same distance of 2.
        float const a = 89.5f * 0.017453292f;
        onsets({side * 2.0f * std::sin(a), 2.0f * std::cos(a), 0.0f}, l1, r1);
        // For side = 1 the source is at +x and the left ear is the far one; for -1 it is the right
        // ear. The difference is thus positive on both sides when the far ear lags.
        int const farMinusNear0 = side > 0 ? l0 - r0 : r0 - l0;
        int const farMinusNear1 = side > 0 ? l1 - r1 : r1 - l1;
        EXPECT_GT(farMinusNear1, 25) << side;  // about 0.65 ms at 48 kHz
        EXPECT_NEAR(farMinusNear0, farMinusNear1, 1) << side;
    }
}

// Degenerate directions (the listener's centre, along the ear-to-torso axis,
// rounding just outside the arc-cosine range) must never leave an ear silent.
TEST(BinauralSnowman, DegenerateDirectionsGiveFiniteFiltersAndTheEarsRecover)
{
    float const a = 0.169f, b = 0.0875f;
    // This gives z = -0.3095, the same centre the model reports with its default sizes.
    CartesianVector const centre(0, 0, -(b + a + 0.053f));
    CartesianVector const leftEar(-b, 0, 0);
    CartesianVector const axis = leftEar - centre;
    // The axis entries are exactly parallel and antiparallel to the line from torso to ear, so
    // rounding can push a cosine past 1. In float, 1e-30 squared underflows to 0 and 1e20 squared
    // overflows to infinity.
    std::vector<CartesianVector> positions = {{0, 0, 0},          axis,          axis * -3.0f,   {1e-30f, 0, 0},
                                              {-1, 0, 0},         {-1e-3f, 0, 0}, {0, 0, -1e-20f}, {1e20f, 1, -1e20f}};
    // The fixed seed repeats the same 200 points on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i)
        positions.push_back({u(random), u(random), u(random)});

    for (auto const& p : positions) {
        for (auto const& ear : {leftEar, CartesianVector(b, 0, 0)}) {
            float d1, d2, d3;
            // Both sub-models are called for every position, whichever one the shadow test would
            // choose, so each must give finite results outside its usual region too.
            BinauralPanningSnowmanModel::computeTorsoReflectionSubModel(p, ear, a, centre, b, d1, d2, d3);
            ASSERT_TRUE(std::isfinite(d1) && std::isfinite(d2) && std::isfinite(d3)) << p.x << " " << p.y << " " << p.z;
            BinauralPanningSnowmanModel::computeTorsoShadowSubModel(p, ear, a, centre, b, d1, d2, d3);
            ASSERT_TRUE(std::isfinite(d1) && std::isfinite(d2) && std::isfinite(d3)) << p.x << " " << p.y << " " << p.z;
        }
    }
    BinauralPanningSnowmanModel pan(1, 2);
    pan.Configure(44100.0f, 256, true);
    std::vector<float> left, right;
    // Only the eight hand-picked positions are rendered; the bound must follow the list above if
    // entries are added before the random ones.
    for (std::size_t i = 0; i < 8; ++i) {
        pan.SetSourcePosition(0, positions[i], false);
        Render(pan, alternating(1024), 256, left, right);
        ASSERT_TRUE(allFinite(left) && allFinite(right)) << i;
    }
    // A NaN caught in a recursive filter's state would feed back for good, so returning to unit
    // gain from an ordinary position shows that none was left behind.
    pan.SetSourcePosition(0, {1, 0, 0}, false);
    Render(pan, std::vector<float>(8192, 1.0f), 256, left, right);
    EXPECT_NEAR(left.back(), 1.0f, 1e-3);
    EXPECT_NEAR(right.back(), 1.0f, 1e-3);
}

TEST(BinauralSnowman, RateChangeRecomputesTheFiltersAndProcessAllocatesNothing)
{
    CartesianVector const position{0.3f, 0.5f, -0.6f};
    std::vector<float> const before = renderAfterRateChange<BinauralPanningSnowmanModel>(true, position, 96000.0f);
    std::vector<float> const after = renderAfterRateChange<BinauralPanningSnowmanModel>(false, position, 96000.0f);
    for (std::size_t i = 12000; i < 16384; ++i)
        ASSERT_NEAR(before[i], after[i], 1e-4) << i;

    BinauralPanningSnowmanModel pan(16, 2);
    pan.Configure(48000.0f, 128, true);
    std::vector<std::vector<float>> in(16, std::vector<float>(128, 0.25f));
    std::vector<float*> ins;
    for (unsigned int i = 0; i < 16; ++i) {
        // Sixteen sources spaced 0.4 radians apart give the voices different filters and delays.
        pan.SetSourcePosition(i, {std::cos(0.4f * i), std::sin(0.4f * i), 0.2f}, false);
        ins.push_back(in[i].data());
    }
    std::vector<float> l(128), r(128);
    float* outs[2] = {l.data(), r.data()};
    // Counting begins here, so positions, buffers and pointer lists have to be ready beforehand;
    // otherwise their allocations would be charged to Process.
    vorntest::AllocationScope scope;
    for (int k = 0; k < 4; ++k)
        pan.Process(outs, ins.data(), 128);
    EXPECT_EQ(scope.Count(), 0u);
}

// A head or torso of absurd size (a slip of units) must not grow the ear
// lines past the 300 ms they are made for: each would reach a hundred
// megabytes and then be read round its ring. Ordinary sizes are untouched.
TEST(BinauralHeadModels, EarDelaysStayWithinTheirLinesWhateverTheHead)
{
    Vorn::HrtfPoint const none;
    float left = 0.0f, right = 0.0f;
    Vorn::BinauralPanning::ComputeMonauralDelays(Vorn::BinauralPanning::WoodworthModel, {1, 0, 0}, none, 0.0875f,
                                                 left, right);
    EXPECT_NEAR(left, 1.331f, 1e-3);
    // The source is now at -x, so the left ear is near and keeps a delay of 0, while the right
    // ear's huge path is cut to exactly 300.
    Vorn::BinauralPanning::ComputeMonauralDelays(Vorn::BinauralPanning::WoodworthModel, {-1, 0, 0}, none, 1e6f, left,
                                                 right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 300.0f);

    BinauralPanningSphericalHeadModel head(1, 2);
    head.SetITDType(Vorn::BinauralPanning::WoodworthModel);
    // Radius and ITD type are set before the position, so the delay read below is computed from
    // both.
    head.SetListenerHeadRadius(1e6f);
    head.SetSourcePosition(0, {1, 0, 0}, false);
    EXPECT_NEAR(head.GetVoice(0).left.delay.GetDelay(), 300.0f, 1e-3f);
    // The current delay alone would not show a line that had grown, so its capacity is checked as
    // well, with 5 ms of slack above the limit.
    EXPECT_LE(head.GetVoice(0).left.delay.GetMaxDelay(), 305.0f);

    BinauralPanningSnowmanModel snow(1, 2);
    snow.SetListenerHeadRadius(1e6f);
    snow.SetListenerTorsoRadius(1e6f);
    // Three directions, two ears and two lines per ear give twelve lines to check, so both the
    // direct and the reflected path are held to the limit.
    for (CartesianVector p : {CartesianVector(1, 0, 0), CartesianVector(0, 0.3f, -1), CartesianVector(0, 0, 1)}) {
        snow.SetSourcePosition(0, p, false);
        for (auto const* ear : {&snow.GetVoice(0).left, &snow.GetVoice(0).right})
            for (Vorn::Delay const* line : {&ear->directDelay, &ear->reflectionDelay}) {
                EXPECT_LE(line->GetDelay(), 300.001f);
                EXPECT_LE(line->GetMaxDelay(), 305.0f);
            }
    }
}
