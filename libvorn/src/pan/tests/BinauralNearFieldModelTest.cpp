// The near-field model: cross-ear HRTF selection, distance gains, delay
// correction and compensation filters.
#include "pan/VornBinauralPanningNearFieldModel.h"

#include "AllocationCounter.h"
#include "BinauralTestUtils.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace binauraltest;
using Vorn::BinauralPanning;
using Vorn::BinauralPanningNearfield;
using Vorn::CartesianVector;

namespace {

// Checks the near-field panner by comparing the gains, HRTF points and delays it reports after
// SetSourcePosition with values worked out in the test. The expected numbers rest on three
// lengths: a measurement sphere of 2.08 m, a head radius of 0.0875 m and a minimum source distance
// of 0.2 m. Where the audio itself matters, a constant signal is rendered and its last sample
// compared, once the gains have settled. The loading test reads its sets from VORN_HRTF_FIXTURES
// and is skipped if loading the first one throws.
std::string fixture(char const* name)
{
    return std::string(VORN_HRTF_FIXTURES) + "/" + name;
}

// Intersection beyond the source of the ray from the ear through the source
// with the sphere of radius R about the origin, in long double.
CartesianVector crossPoint(CartesianVector const& s, CartesianVector const& e, long double R)
{
    // Puts the point e + l * d, with d = s - e, into the sphere equation and solves the quadratic
    // for l. The source must not coincide with the ear, or a is zero and the division fails. For e
    // at the origin, s = (0, 1, 0) and R = 2: a = 1, b = 0, c = -4, so l = 2 and the point is (0,
    // 2, 0).
    long double const dx = s.x - e.x, dy = s.y - e.y, dz = s.z - e.z;
    long double const a = dx * dx + dy * dy + dz * dz;
    long double const b = 2 * (dx * e.x + dy * e.y + dz * e.z);
    long double const c = static_cast<long double>(e.x) * e.x + static_cast<long double>(e.y) * e.y +
                          static_cast<long double>(e.z) * e.z - R * R;
    // With the ear inside the sphere c is negative, so the roots have opposite signs. The plus
    // sign picks the positive one, which lies in the direction from the ear towards the source.
    long double const l = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    return CartesianVector(static_cast<float>(e.x + l * dx), static_cast<float>(e.y + l * dy),
                           static_cast<float>(e.z + l * dz));
}

}  // namespace

TEST(BinauralNearfield, DistanceGains)
{
    // With attenuation on, the gain is 2.08 divided by the distance, which counts as at least 0.2
    // m: (0.3, 0, 0.4) is 0.5 m away and gives 4.16, while 0.1 m is raised to 0.2 m and gives
    // 10.4. With attenuation off the gain is 1 at both distances tried.
    struct Case {
        CartesianVector position;
        bool attenuation;
        float gain;
    } const cases[] = {{{0, 1, 0}, true, 2.08f},     {{0, 2.08f, 0}, true, 1.0f}, {{0, 0.1f, 0}, true, 10.4f},
                       {{0.3f, 0, 0.4f}, true, 4.16f}, {{0, 0.1f, 0}, false, 1.0f}, {{0, 9, 0}, false, 1.0f}};
    for (auto const& c : cases) {
        BinauralPanningNearfield pan(1, 2);
        pan.EnableDistanceAttenuation(c.attenuation);
        pan.SetSourcePosition(0, c.position, false);
        EXPECT_NEAR(pan.GetLeftGain(0), c.gain, 1e-4);
        EXPECT_NEAR(pan.GetRightGain(0), c.gain, 1e-4);
    }
    // Gains per ear: each from its ear's distance, bounded near the ear.
    BinauralPanningNearfield pan(1, 2);
    pan.EnableGainsCorrection(true);
    pan.SetSourcePosition(0, {1, 0, 0}, false);
    // The ears sit at x = -0.0875 and x = +0.0875, so a source 1 m to the right is 1.0875 m from
    // the left ear and 0.9125 m from the right one.
    EXPECT_NEAR(pan.GetLeftGain(0), 2.08f / 1.0875f, 1e-4);
    EXPECT_NEAR(pan.GetRightGain(0), 2.08f / 0.9125f, 1e-4);
    pan.SetSourcePosition(0, {0.0875f, 0, 0}, false);  // at the right ear
    // The distance to this ear is zero, so an unbounded division would give infinity. Only
    // finiteness is asked for here, not a particular bound.
    EXPECT_TRUE(std::isfinite(pan.GetRightGain(0)));
}

TEST(BinauralNearfield, RenderedLevelFollowsTheGainRamp)
{
    BinauralPanningNearfield pan(1, 2);
    pan.Configure(44100.0f, 128, true);
    // Without the HRTF filters a constant input of 1 comes out as the bare gain, so the last
    // sample can be compared directly.
    pan.EnableHrtfFilters(false);
    pan.SetSourcePosition(0, {0, 1, 0}, false);
    std::vector<float> left, right;
    Render(pan, std::vector<float>(4096, 1.0f), 128, left, right);
    EXPECT_FLOAT_EQ(left[0], 0.0f);  // new sources fade in from silence
    // Each ear carries the distance gain times 0.7071, here 2.08 * 0.7071 = 1.471. The 4096
    // samples last about 93 ms, long enough for the ramp to finish.
    EXPECT_NEAR(left.back(), 2.08f * 0.70710677f, 1e-4);
    EXPECT_NEAR(right.back(), 2.08f * 0.70710677f, 1e-4);
}

// Radii that would give a source an infinite or undefined gain: the gain
// stays finite and a radius that is not a number is not taken.
TEST(BinauralNearfield, DegenerateRadiiKeepTheGainsFinite)
{
    float const nan = std::nanf("");
    float const inf = HUGE_VALF;
    // A gain of 208 is 2.08 / 0.01, so a distance of zero counts as 0.01 m when neither head nor
    // minimum radius bounds it. With a head radius of 0 both ears lie at the origin, which is why
    // the per-ear case expects the same value. The non-finite radii leave 0.2 m and 2.08 m in
    // force.
    struct Case {
        char const* what;
        float headRadius, minimumRadius, sphereRadius;
        bool gainsCorrection;
        CartesianVector position;
        float gain, keptMinimum;
    } const cases[] = {
        {"no head, no minimum, at the centre", 0, 0, 2.08f, false, {0, 0, 0}, 208.0f, 0.0f},
        {"no head, no minimum, per ear at an ear", 0, 0, 2.08f, true, {0, 0, 0}, 208.0f, 0.0f},
        {"minimum not a number", 0.0875f, nan, 2.08f, false, {0, 0, 0}, 10.4f, 0.2f},
        {"infinite minimum", 0.0875f, inf, 2.08f, false, {0, 0.5f, 0}, 4.16f, 0.2f},
        {"sphere not a number", 0.0875f, 0.2f, nan, false, {0, 1, 0}, 2.08f, 0.2f},
        {"infinite sphere", 0.0875f, 0.2f, inf, false, {0, 1, 0}, 2.08f, 0.2f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        BinauralPanningNearfield pan(1, 2);
        pan.Configure(44100.0f, 128, true);
        pan.EnableHrtfFilters(false);
        pan.EnableGainsCorrection(c.gainsCorrection);
        // The head radius has to be set before the minimum radius: a minimum below the head radius
        // is raised to it, so a minimum of 0 is kept only once the head radius is 0.
        pan.SetListenerHeadRadius(c.headRadius);
        pan.SetMinimumRadiusAroundListener(c.minimumRadius);
        pan.SetHRTFMeasurementSphereRadius(c.sphereRadius);
        pan.SetSourcePosition(0, c.position, false);
        EXPECT_FLOAT_EQ(pan.GetMinimumRadius(), c.keptMinimum);
        // The tolerance grows with the gain, because a fixed one fit for 2.08 would be too tight
        // for 208 in float.
        EXPECT_NEAR(pan.GetLeftGain(0), c.gain, 1e-3 * c.gain);
        EXPECT_NEAR(pan.GetRightGain(0), c.gain, 1e-3 * c.gain);
        std::vector<float> left, right;
        Render(pan, std::vector<float>(4096, 0.5f), 128, left, right);
        EXPECT_NEAR(left.back(), 0.5f * c.gain * 0.70710677f, 1e-3 * c.gain);
        EXPECT_NEAR(right.back(), 0.5f * c.gain * 0.70710677f, 1e-3 * c.gain);
    }
}

TEST(BinauralNearfield, CrossEarSelection)
{
    BinauralPanningNearfield pan(1, 2);
    // Serves as the reference for the nearest-point search. Comparing indices works only while
    // this set holds the same points in the same order as the panner's.
    Vorn::Hrtf set("");

    // Inside the minimum radius the source is lifted onto its upper half.
    CartesianVector const lifted(0, 0.1f, std::sqrt(0.04f - 0.01f));
    // The source is about 0.11 m from the centre, inside the 0.2 m minimum. Its x and y are kept
    // and z becomes sqrt(0.04 - 0.01) = 0.173, positive although the source was below the ears.
    pan.SetSourcePosition(0, {0, 0.1f, -0.05f}, false);
    CartesianVector const leftCross = crossPoint(lifted, {-0.0875f, 0, 0}, 2.08L);
    CartesianVector const rightCross = crossPoint(lifted, {0.0875f, 0, 0}, 2.08L);
    EXPECT_EQ(pan.GetLeftHrtfPoint(0).index, set.GetNearestHrtfPoint(leftCross).index);
    EXPECT_EQ(pan.GetRightHrtfPoint(0).index, set.GetNearestHrtfPoint(rightCross).index);

    // Straight ahead: mirror-image points for the two ears.
    pan.SetSourcePosition(0, {0, 0.5f, 0}, false);
    CartesianVector const l = pan.GetLeftHrtfPoint(0).position, r = pan.GetRightHrtfPoint(0).position;
    EXPECT_NEAR(l.x, -r.x, 1e-4);
    EXPECT_NEAR(l.y, r.y, 1e-4);
    EXPECT_GT(l.x, 0.0f);  // the left ear's line crosses to the right

    // Off: one point for both ears, and the correction adds nothing.
    pan.EnableCrossEarsHrtfSelection(false);
    // The correction comes from the difference between the source's distances to the two ears'
    // HRTF points. With one shared point that difference is zero, so the plain Miller delays must
    // come back unchanged.
    pan.EnableDelaysCorrection(true);
    pan.SetSourcePosition(0, {0.4f, 0.3f, 0}, false);
    EXPECT_EQ(pan.GetLeftHrtfPoint(0).index, pan.GetRightHrtfPoint(0).index);
    float left, right;
    BinauralPanning::ComputeMonauralDelays(BinauralPanning::MillerModel, {0.4f, 0.3f, 0}, Vorn::HrtfPoint(), 0.0875f,
                                           left, right);
    EXPECT_FLOAT_EQ(pan.GetLeftDelay(0), left);
    EXPECT_FLOAT_EQ(pan.GetRightDelay(0), right);
    // The delay must also reach the filter unit that renders the ear, not just the value the
    // getter reports.
    EXPECT_FLOAT_EQ(pan.GetVoice(0).leftHrtf.GetDelay(), left);
}

TEST(BinauralNearfield, DelayCorrectionMovesTheFartherEar)
{
    BinauralPanningNearfield pan(1, 2);
    pan.EnableDelaysCorrection(true);
    // The first point is 0.65 m from the centre, inside the 2.08 m sphere, and the second 3.64 m,
    // outside it, so both signs of the correction are covered.
    for (CartesianVector p : {CartesianVector(0.5f, 0.4f, 0.1f), CartesianVector(-3, 2, 0.5f)}) {
        pan.SetSourcePosition(0, p, false);
        float left, right;
        BinauralPanning::ComputeMonauralDelays(BinauralPanning::MillerModel, p, Vorn::HrtfPoint(), 0.0875f, left,
                                               right);
        auto distance = [&](CartesianVector const& q) { return (p - q).radius(); };
        float const delta = (distance(pan.GetLeftHrtfPoint(0).position) - distance(pan.GetRightHrtfPoint(0).position)) *
                            2.9411764f * 0.5f;
        float const sign = p.radius() > 2.08f ? 1.0f : -1.0f;
        // One of |delta| + delta and |delta| - delta is always zero, so only the ear with the
        // farther HRTF point changes. For delta = 0.1 the left delay moves by 0.2 and the right
        // stays; inside the sphere the move shortens the delay, but never below zero.
        EXPECT_NEAR(pan.GetLeftDelay(0), std::max(0.0f, left + sign * (std::fabs(delta) + delta)), 1e-5);
        EXPECT_NEAR(pan.GetRightDelay(0), std::max(0.0f, right + sign * (std::fabs(delta) - delta)), 1e-5);
    }
}

TEST(BinauralNearfield, RadiiAreBounded)
{
    BinauralPanningNearfield pan(1, 2);
    EXPECT_EQ(pan.GetCurrentITDType(), BinauralPanning::MillerModel);
    // A minimum radius inside the head is raised to the head radius.
    pan.SetMinimumRadiusAroundListener(0.05f);
    EXPECT_FLOAT_EQ(pan.GetMinimumRadius(), 0.0875f);
    // The head cannot outgrow the measurement sphere, so 3 m is cut to 2.08 m; a negative radius
    // becomes 0.
    pan.SetListenerHeadRadius(3.0f);
    EXPECT_FLOAT_EQ(pan.GetHeadRadius(), 2.08f);
    pan.SetListenerHeadRadius(-1.0f);
    EXPECT_FLOAT_EQ(pan.GetHeadRadius(), 0.0f);
}

TEST(BinauralNearfield, LoadedSets)
{
    BinauralPanningNearfield pan(1, 2);
    pan.Configure(44100.0f, 128, true);
    bool accepted = false;
    try {
        // An exception from this first load is taken to mean that the build cannot read SDIF and
        // skips the whole test; a plain false return still fails it.
        accepted = pan.LoadCompensationFilters(fixture("compensation.near").c_str());
    } catch (tarnodsp::TarnoDspException const&) {
        GTEST_SKIP() << "SDIF set files are not readable in this build";
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(pan.GetNearfieldFilterType(), Vorn::HRTFFilterBiquadCascade);
    ASSERT_NE(pan.GetCompensationFiltersInfo(), nullptr);
    EXPECT_EQ(pan.GetCompensationFiltersInfo()->numPoints, 3u);

    // Within the set's 1 m the compensation point of the horizontal projection is used.
    pan.SetSourcePosition(0, {0, 0.5f, 0.3f}, false);
    std::vector<float> taken;
    std::vector<float> left, right;
    Render(pan, std::vector<float>(1024, 0.0f), 128, left, right);
    // The coefficients are read from the voice after rendering, so the check covers what the
    // filter really runs with.
    pan.GetVoice(0).leftNearfield.GetCoefficients(taken);
    ASSERT_EQ(taken.size(), 25u);
    EXPECT_NEAR(taken[0], 0.2f, 1e-5);  // the 0.5 m point's gain
    pan.SetSourcePosition(0, {0, 3, 0}, false);  // beyond: keeps the filters chosen last
    Render(pan, std::vector<float>(1024, 0.0f), 128, left, right);
    pan.GetVoice(0).leftNearfield.GetCoefficients(taken);
    EXPECT_NEAR(taken[0], 0.2f, 1e-5);

    // Starts as true so that the check passes only if the load returns false or throws; both count
    // as a refusal.
    bool wrong = true;
    try {
        wrong = pan.LoadCompensationFilters(fixture("wrong.near.hrtf").c_str());
    } catch (tarnodsp::TarnoDspException const&) {
        wrong = false;
    }
    EXPECT_FALSE(wrong);
    // The refused file must leave the set loaded earlier in place.
    EXPECT_EQ(pan.GetCompensationFiltersInfo()->numPoints, 3u);

    // An FIR set: no delays reach the HRTF units.
    float const before = pan.GetVoice(0).leftHrtf.GetDelay();
    ASSERT_TRUE(pan.LoadFromFile(fixture("fir.hrtf").c_str()));
    EXPECT_EQ(pan.GetHrtfFilterType(), Vorn::HRTFFilterFIR);
    EXPECT_EQ(pan.GetVoice(0).rightHrtf.GetNumCoefficients(), 8u);
    pan.SetSourcePosition(0, {1, 0.2f, 0}, false);
    // The source has moved to the side, which would change a delay if one were passed on.
    EXPECT_EQ(pan.GetVoice(0).leftHrtf.GetDelay(), before);
}

TEST(BinauralNearfield, ManySourcesProcessWithoutAllocation)
{
    BinauralPanningNearfield pan(16, 2);
    pan.Configure(48000.0f, 256, true);
    std::vector<std::vector<float>> in(16, std::vector<float>(256, 0.25f));
    std::vector<float*> ins;
    for (unsigned int i = 0; i < 16; ++i) {
        // The sources stand on a ring of 0.5 m radius, each at its own angle, so the voices do not
        // all share one HRTF point.
        pan.SetSourcePosition(i, {0.5f * std::cos(0.4f * i), 0.5f * std::sin(0.4f * i), 0.1f}, false);
        ins.push_back(in[i].data());
    }
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    // Opened after the buffers, the pointers and the positions are set up, so only allocations
    // made by Process are counted.
    vorntest::AllocationScope scope;
    for (int k = 0; k < 4; ++k)
        pan.Process(outs, ins.data(), 256);
    EXPECT_EQ(scope.Count(), 0u);
    EXPECT_TRUE(std::isfinite(l[100]) && std::isfinite(r[100]));
}
