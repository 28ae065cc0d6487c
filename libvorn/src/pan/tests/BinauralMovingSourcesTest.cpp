// Every position-dependent model renders a source moved every block without
// clicks, the snowman also across the edge of the torso shadow.
#include "pan/VornBinauralPanningITDModel.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHeadModel.h"

#include "BinauralTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace binauraltest;

namespace {

// Largest step between samples relative to the peak, for a 500 Hz sine from
// a source circling the head while rising and falling (elevation swing and
// offset in metres), with the half-rate component taken out (see Smooth2).
template <class Model>
std::pair<float, float> movingStepRatios(float zSwing, float zOffset, float depthSwing = 0.0f)
{
    Model pan(1, 2);
    pan.Configure(44100.0f, 64, true);
    long double const w = 2 * Pi * 500.0L / 44100.0L;
    std::vector<float> const x = Sine(65536, w, 0.5f);
    std::vector<float> in(64), l(64), r(64), left, right;
    for (std::size_t start = 0; start < x.size(); start += 64) {
        float const angle = static_cast<float>(start / 64) * 0.05f;
        float const d = 1.0f + depthSwing * std::sin(angle * 0.61f);
        pan.SetSourcePosition(0, {d * std::cos(angle), d * std::sin(angle), zOffset + zSwing * std::sin(angle * 0.37f)},
                              false);
        std::copy(x.begin() + start, x.begin() + start + 64, in.begin());
        float* ins[1] = {in.data()};
        float* outs[2] = {l.data(), r.data()};
        pan.Process(outs, ins, 64);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    std::vector<float> const sl = Smooth2(left), sr = Smooth2(right);
    return {MaxStep(sl, 4096) / Peak(sl, 4096), MaxStep(sr, 4096) / Peak(sr, 4096)};
}

// A smooth sine steps by at most w = 0.071 of its peak per sample.
constexpr float Bound = 0.09f;

}  // namespace

TEST(BinauralMovingSources, NoClicksInAnyModel)
{
    auto expectSmooth = [](std::pair<float, float> ratios, char const* model) {
        EXPECT_LT(ratios.first, Bound) << model;
        EXPECT_LT(ratios.second, Bound) << model;
    };
    expectSmooth(movingStepRatios<Vorn::BinauralPanningSphericalHeadModel>(0.3f, 0.0f), "spherical head");
    expectSmooth(movingStepRatios<Vorn::BinauralPanningNearfield>(0.3f, 0.0f), "near field");
    // Moving in depth between 0.3 and 1.7 m: the distance gain changes all the time.
    expectSmooth(movingStepRatios<Vorn::BinauralPanningNearfield>(0.1f, 0.0f, 0.7f), "near field in depth");
    expectSmooth(movingStepRatios<Vorn::BinauralPanningITD>(0.3f, 0.0f), "early");
    // Swings in and out of both ears' torso shadow.
    expectSmooth(movingStepRatios<Vorn::BinauralPanningSnowmanModel>(1.5f, -0.5f), "snowman");
}

// Hosts may run blocks longer than the 30 ms gain ramp: a change of distance
// must still glide rather than jump at the block boundary.
TEST(BinauralMovingSources, NearFieldGainGlidesInLongBlocks)
{
    unsigned int const block = 2048;
    Vorn::BinauralPanningNearfield pan(1, 2);
    pan.Configure(44100.0f, block, true);
    long double const w = 2 * Pi * 300.0L / 44100.0L;
    std::vector<float> const x = Sine(8 * block, w, 0.25f);
    std::vector<float> left, right, l, r;
    std::vector<float> in(block), lb(block), rb(block);
    for (unsigned int b = 0; b < 8; ++b) {
        pan.SetSourcePosition(0, {0, (b % 2 == 0) ? 1.0f : 0.5f, 0}, false);  // gain 2.08, then 4.16
        std::copy(x.begin() + b * block, x.begin() + (b + 1) * block, in.begin());
        float* ins[1] = {in.data()};
        float* outs[2] = {lb.data(), rb.data()};
        pan.Process(outs, ins, block);
        left.insert(left.end(), lb.begin(), lb.end());
    }
    std::vector<float> const smooth = Smooth2(left);
    EXPECT_LT(MaxStep(smooth, block) / Peak(smooth, block), 0.05f);  // the sine alone: w = 0.043
}

// Extreme but finite positions never give non-numbers in any model.
TEST(BinauralMovingSources, ExtremePositionsStayFinite)
{
    std::vector<Vorn::CartesianVector> const positions = {
        {0, 0, 0}, {1e30f, 0, 0}, {0, -1e30f, 1e30f}, {1e-30f, 1e-30f, 0}, {0, 0, -1e-38f}, {-3e38f, 3e38f, 3e38f}};
    for (int subType = 0; subType <= 6; ++subType) {
        std::unique_ptr<Vorn::Pan> pan(Vorn::Pan::factory(2, 2, Vorn::Pan::binaural,
                                                          static_cast<Vorn::Pan::SubType>(subType)));
        pan->Configure(44100.0f, 128, true);
        std::vector<float> a = Sine(128, 0.1L), b = Sine(128, 0.2L), l(128), r(128);
        float* ins[2] = {a.data(), b.data()};
        float* outs[2] = {l.data(), r.data()};
        for (auto const& p : positions) {
            pan->SetSourcePosition(0, p, false);
            pan->SetSourcePosition(1, p, false);
            for (int k = 0; k < 4; ++k) {
                pan->Process(outs, ins, 128);
                for (unsigned int i = 0; i < 128; ++i)
                    ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]))
                        << "subtype " << subType << " at " << p.x << " " << p.y << " " << p.z;
            }
        }
    }
}

// A listener yaw or position that is not finite, or a source whose offset
// from the listener leaves the float range, is ignored: every model renders
// as if the call had not been made, not NaN from then on.
TEST(BinauralMovingSources, BadListenerSettingsAreIgnored)
{
    using Vorn::BinauralPanning;
    using Vorn::CartesianVector;
    float const inf = HUGE_VALF;
    struct Case {
        char const* what;
        std::function<void(BinauralPanning&)> setup, bad;
    } const cases[] = {
        {"infinite yaw", [](BinauralPanning&) {}, [&](BinauralPanning& b) { b.SetListenerYaw(inf); }},
        {"yaw not a number", [](BinauralPanning&) {}, [](BinauralPanning& b) { b.SetListenerYaw(std::nanf("")); }},
        {"listener not a number", [](BinauralPanning&) {},
         [](BinauralPanning& b) { b.SetListenerPosition({std::nanf(""), 0, 0}); }},
        {"infinite listener", [](BinauralPanning&) {}, [&](BinauralPanning& b) { b.SetListenerPosition({0, inf, 0}); }},
        {"source beyond the float range from the listener",
         [](BinauralPanning& b) { b.SetListenerPosition({3e38f, 0, 0}); },
         [](BinauralPanning& b) { b.SetSourcePosition(0, {-3e38f, 0, 0}, false); }},
    };
    for (auto const& c : cases) {
        for (int subType = 0; subType <= 6; ++subType) {
            SCOPED_TRACE(testing::Message() << c.what << ", subtype " << subType);
            std::unique_ptr<Vorn::Pan> pans[2];
            std::vector<float> ears[2][2];
            for (int k = 0; k < 2; ++k) {
                pans[k].reset(Vorn::Pan::factory(2, 2, Vorn::Pan::binaural, static_cast<Vorn::Pan::SubType>(subType)));
                auto& b = dynamic_cast<BinauralPanning&>(*pans[k]);
                b.Configure(44100.0f, 128, true);
                b.SetListenerYaw(30.0f);
                b.SetSourcePosition(0, {1, 1, 0}, false);
                b.SetSourcePosition(1, {-1, 0.5f, 0.2f}, false);
                c.setup(b);
                if (k == 1)
                    c.bad(b);
                b.SetSourcePosition(1, {-0.5f, -1, 0}, false);
                std::vector<float> a = Sine(4096, 0.1L), s = Sine(4096, 0.23L);
                std::vector<float> l(4096), r(4096);
                float* ins[2] = {a.data(), s.data()};
                float* outs[2] = {l.data(), r.data()};
                for (unsigned int at = 0; at < 4096; at += 128) {
                    float* in[2] = {ins[0] + at, ins[1] + at};
                    float* out[2] = {outs[0] + at, outs[1] + at};
                    pans[k]->Process(out, in, 128);
                }
                ears[k][0] = l;
                ears[k][1] = r;
            }
            for (int e = 0; e < 2; ++e) {
                ASSERT_TRUE(std::all_of(ears[1][e].begin(), ears[1][e].end(), [](float v) { return std::isfinite(v); }));
                EXPECT_EQ(ears[1][e], ears[0][e]);
            }
        }
    }
}
