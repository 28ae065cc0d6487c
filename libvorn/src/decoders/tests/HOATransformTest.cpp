// The ambisonic transform against the closed form of a yaw rotation with
// order weighting (evaluated in long double), its clamps and refusals, its
// name map, and a real-time-safe Process.
#include "decoders/VornHOATransform.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Vorn::HOATransform;
// Drives the transform with sines that can be recomputed from channel and frame number, and
// compares its output with a rotation formula evaluated independently. Yaw and weight changes are
// ramped, so a test that makes them runs many blocks and looks at the last one. Other tests cover
// the untouched transform from its first sample, the gains and weights right after the setters,
// the type names, and allocations while a yaw change is being applied.
constexpr float kRate = 48000.f;
// At 48 kHz a block lasts about 5.3 ms, so a 30 ms ramp of 1440 frames spreads over six blocks.
constexpr unsigned long kBlock = 256;

// A pure function of channel and absolute frame, so the reference needs no stored input. Each
// channel has its own frequency, which makes a mix-up of channels visible.
float In(unsigned int channel, unsigned long frame)
{
    return static_cast<float>(std::sin(0.01 * (frame + 1) * (channel + 1)) * 0.5);
}

// Steady-state output (after the 30 ms ramps) for every channel.
std::vector<std::vector<float>> RunBlocks(HOATransform& t, unsigned long blocks)
{
    const unsigned int n = t.GetNumberOfAmbisonicChannels();
    std::vector<std::vector<float>> in(n, std::vector<float>(kBlock)), out(n, std::vector<float>(kBlock));
    std::vector<float*> ins, outs;
    for (auto& v : in) ins.push_back(v.data());
    for (auto& v : out) outs.push_back(v.data());
    // The output buffers are overwritten by each block, so the result holds the last one: its
    // index k is absolute frame (blocks - 1) * kBlock + k.
    for (unsigned long b = 0; b < blocks; ++b) {
        for (unsigned int c = 0; c < n; ++c)
            for (unsigned long k = 0; k < kBlock; ++k) in[c][k] = In(c, b * kBlock + k);
        t.Process(outs.data(), ins.data(), kBlock);
    }
    return out;
}

// The rotated, weighted field: pairs (a, b) of index m in order/degree k.
std::vector<long double> Expected(HOATransform::Dimension dim, unsigned int order, double yawDegrees,
                                  std::vector<double> const& w, unsigned long frame)
{
    const long double theta = -yawDegrees * 3.14159265358979323846L / 180.0L;
    const unsigned int n = dim == HOATransform::ThreeD ? (order + 1) * (order + 1) : 2 * order + 1;
    std::vector<long double> out(n);
    // Turns the pair by m times the angle. For yaw 90 theta is -90 degrees: with m = 1 the cosine
    // is 0 and the sine -1, so a receives b and b receives -a; with m = 2 both change sign.
    auto pair = [&](unsigned int a, unsigned int b, unsigned int m, double weight) {
        const long double c = std::cos(m * theta), s = std::sin(m * theta);
        out[a] = weight * (c * In(a, frame) - s * In(b, frame));
        out[b] = weight * (s * In(a, frame) + c * In(b, frame));
    };
    if (dim == HOATransform::TwoD) {
        out[0] = w[0] * In(0, frame);
        for (unsigned int m = 1; m <= order; ++m) pair(2 * m - 1, 2 * m, m, w[m]);
    } else {
        for (unsigned int l = 0; l <= order; ++l) {
            // The centre channel of degree l has m = 0, which yaw leaves alone apart from the
            // weight. For l = 2 the centre is 6 and the pairs are (5, 7) and (4, 8). The weight
            // follows l here, not m.
            const unsigned int c = l * l + l;
            out[c] = w[l] * In(c, frame);
            for (unsigned int m = 1; m <= l; ++m) pair(c - m, c + m, m, w[l]);
        }
    }
    return out;
}

TEST(HOATransform, RotatesAndWeighsAsTheClosedForm)
{
    struct Case {
        HOATransform::Dimension dim;
        unsigned int order;
        double yaw;
        std::vector<double> weights;
    };
    const Case cases[] = {
        {HOATransform::TwoD, 0, 45, {0.5}},
        {HOATransform::TwoD, 2, 90, {1, 1, 1}},
        {HOATransform::TwoD, 3, -37.5, {1, 0.75, 0.5, 0.25}},
        {HOATransform::ThreeD, 1, 90, {1, 1}},
        {HOATransform::ThreeD, 3, 123, {0.9, 0.6, 0.3, 1}},
        {HOATransform::ThreeD, 2, 360, {1, 1, 1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dim " << c.dim << " order " << c.order << " yaw " << c.yaw);
        HOATransform t(c.dim, c.order);
        t.Configure(kRate, kBlock, true);
        // The transform gets float weights while the reference keeps the doubles; the rounding gap
        // is far below the 2e-6 tolerance.
        std::vector<float> w(c.weights.begin(), c.weights.end());
        t.SetWeightingFactors(w);
        t.SetListenerYaw(static_cast<float>(c.yaw));
        // That is 5120 frames against 2880 for the two periods, so the last block is well past the
        // ramps.
        const unsigned long blocks = 20;  // > two 30 ms periods
        std::vector<std::vector<float>> out = RunBlocks(t, blocks);
        for (unsigned long k = 0; k < kBlock; ++k) {
            // The compared block starts at absolute frame 19 * 256 = 4864.
            std::vector<long double> e = Expected(c.dim, c.order, c.yaw, c.weights, (blocks - 1) * kBlock + k);
            for (unsigned int ch = 0; ch < e.size(); ++ch)
                ASSERT_NEAR(out[ch][k], static_cast<double>(e[ch]), 2e-6) << "channel " << ch << " frame " << k;
        }
    }
}

TEST(HOATransform, QuarterTurnMovesTheFirstOrderPairAndNegatesTheSecond)
{
    HOATransform t(HOATransform::TwoD, 2);
    t.Configure(kRate, kBlock, true);
    t.SetListenerYaw(90.f);
    std::vector<std::vector<float>> out = RunBlocks(t, 20);
    // Frame 7 of the last of the 20 blocks, in absolute numbering.
    const unsigned long f = 19 * kBlock + 7;
    EXPECT_NEAR(out[0][7], In(0, f), 1e-6);
    EXPECT_NEAR(out[1][7], In(2, f), 1e-6);
    EXPECT_NEAR(out[2][7], -In(1, f), 1e-6);
    EXPECT_NEAR(out[3][7], -In(3, f), 1e-6);
    EXPECT_NEAR(out[4][7], -In(4, f), 1e-6);
}

TEST(HOATransform, ANewTransformPassesEveryChannelFromTheFirstSample)
{
    for (auto dim : {HOATransform::TwoD, HOATransform::ThreeD}) {
        HOATransform t(dim, 2);
        t.Configure(kRate, kBlock, true);
        // One block is shorter than a ramp, so a fade-in from silence or from other gains would
        // show in these samples.
        std::vector<std::vector<float>> out = RunBlocks(t, 1);
        for (unsigned int c = 0; c < t.GetNumberOfAmbisonicChannels(); ++c)
            for (unsigned long k = 0; k < kBlock; ++k) ASSERT_FLOAT_EQ(out[c][k], In(c, k)) << c << " " << k;
    }
}

TEST(HOATransform, SettersRebuildFromScratchClampAndRefuse)
{
    HOATransform t(HOATransform::ThreeD, 2);
    EXPECT_EQ(t.GetNumberOfAmbisonicChannels(), 9u);
    t.SetListenerYaw(30.f);
    t.SetListenerYaw(30.f);  // 30 degrees, not 60
    // The angle is negated just as in the closed form, and converted to radians. The weights are
    // still at their default of 1, so the gains must equal the bare rotation.
    const tarnodsp::Matrix<float> once = Vorn::Compute3DYawRotationMatrix(2, -30.f * 0.017453292f);
    for (unsigned int i = 0; i < 9; ++i)
        for (unsigned int j = 0; j < 9; ++j) EXPECT_FLOAT_EQ(t.GetGains()[i][j], once[i][j]);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One factor for each order 0 to 2. Values above 1 are cut to 1, negative ones to 0, and NaN
    // becomes 0 and never reaches the gains.
    const float factors[] = {1.5f, -0.2f, nan};
    t.SetWeightingFactors(factors);
    EXPECT_EQ(t.GetWeightingFactors(), (std::vector<float>{1.f, 0.f, 0.f}));
    // Order 2 needs three factors. A refused call leaves the earlier ones as they were instead of
    // applying the two it got.
    t.SetWeightingFactors(std::vector<float>{0.5f, 0.5f});  // too short: refused
    EXPECT_EQ(t.GetWeightingFactors(), (std::vector<float>{1.f, 0.f, 0.f}));
    t.SetWeightingFactor(3, 0.5f);  // above the order: refused
    EXPECT_EQ(t.GetWeightingFactors(), (std::vector<float>{1.f, 0.f, 0.f}));
    t.SetWeightingFactor(2, 0.25f);
    EXPECT_EQ(t.GetWeightingFactors(), (std::vector<float>{1.f, 0.f, 0.25f}));
    EXPECT_EQ(HOATransform(HOATransform::TwoD, 0).GetNumberOfAmbisonicChannels(), 1u);
}

TEST(HOATransform, NameMapIsExact)
{
    for (char const* name : {"2d", "2D", "hoa2d", "hoa2D", "HOA2d", "HOA2D"})
        EXPECT_EQ(HOATransform::GetType(name), HOATransform::TwoD) << name;
    // Names outside the list above, including other capitals or a trailing space, select ThreeD.
    for (char const* name : {"3d", "HOA3D", "Hoa2d", "2d ", "", "planar"})
        EXPECT_EQ(HOATransform::GetType(name), HOATransform::ThreeD) << name;
}

TEST(HOATransform, ProcessAllocatesNothing)
{
    HOATransform t(HOATransform::ThreeD, 3);
    t.Configure(kRate, kBlock, true);
    // Order 3 in 3D has 16 channels: the first 16 buffers serve as inputs, the rest as outputs.
    std::vector<std::vector<float>> buffers(32, std::vector<float>(kBlock, 0.1f));
    std::vector<float*> ins, outs;
    for (int c = 0; c < 16; ++c) {
        ins.push_back(buffers[c].data());
        outs.push_back(buffers[16 + c].data());
    }
    // Set before counting starts, so that the 2560 frames counted cover the yaw ramp as well as
    // the settled state after it.
    t.SetListenerYaw(10.f);
    vorntest::AllocationScope scope;
    for (int b = 0; b < 10; ++b) t.Process(outs.data(), ins.data(), kBlock);
    EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
