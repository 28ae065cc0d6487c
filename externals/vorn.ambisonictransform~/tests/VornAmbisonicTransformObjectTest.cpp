// vorn.ambisonictransform~ through the host: channel counts from order and
// type, the sound against the library transform, the setters' refusals,
// mute over bypass, the hand-over under threads and an allocation-free perform.
#include "TestKit.h"

#include "AllocationCounter.h"
#include "decoders/VornHOATransform.h"

#include <cmath>

namespace {

using namespace testkit;

using maxhost::Level;
// Used for wiring the box and for configuring the reference transform, so both run at the same
// rate.
constexpr double kRate = 44100;
// The recorder lengths count in these vectors: 2048 samples hold 32 of them and 8192 hold 128,
// which covers the 120 vectors compared in the scheduler test.
constexpr long kVector = 64;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class TransformTest : public testkit::ObjectTest {};

TEST_F(TransformTest, ChannelCountsFollowOrderAndType)
{
    struct Case {
        char const* box;
        // One number for inlets and outlets: 2N + 1 in two dimensions, (N + 1)^2 in three. The
        // default 5 is 2 * 2 + 1 and order 3 in 3d gives 4 * 4 = 16. Order 12 expects the counts
        // of order 10, namely 2 * 10 + 1 = 21 and 11 * 11 = 121, so the order is held at 10.
        long channels;
        // The name as the attribute reads it back, which is the text that was typed: even the
        // unknown "planar" stays, though the box gets the 16 channels of three dimensions.
        char const* type;
        char const* warning = nullptr;
    };
    // The last row puts the weights ahead of the order. Two weights fit order 1 but not the
    // default order 2, so a creation without errors shows that the order in the box text does not
    // matter.
    const Case cases[] = {
        {"vorn.ambisonictransform~", 5, "2d"},
        {"vorn.ambisonictransform~ @order 3 @type 3d", 16, "3d"},
        {"vorn.ambisonictransform~ @order 3 @type HOA3D", 16, "HOA3D"},
        {"vorn.ambisonictransform~ @order 3 @type planar", 16, "planar", "unknown type planar: three dimensions are used"},
        {"vorn.ambisonictransform~ @order 12", 21, "2d"},
        {"vorn.ambisonictransform~ @order 12 @type 3d", 121, "3d"},
        {"vorn.ambisonictransform~ @weights 1 0.5 @order 1", 3, "2d"},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        EXPECT_EQ(maxhost::NumInlets(x), c.channels) << c.box;
        EXPECT_EQ(maxhost::NumOutlets(x), c.channels) << c.box;
        EXPECT_EQ(Sym(x, "type"), c.type) << c.box;
        EXPECT_TRUE(Console(x, Level::error).empty()) << c.box;
        // The whole list is compared, so a second warning fails as well as a missing one; a null
        // entry demands none.
        EXPECT_EQ(Console(x, Level::warn), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
            << c.box;
    }
    // The default box of the first row: order 2, hence 2 + 1 = 3 weights.
    t_object* x = objects[0];
    EXPECT_EQ(Floats(x, "weights"), std::vector<float>(3, 1.f));
    maxhost::ClearConsole();
    Send(x, "weights 1 0.5");
    EXPECT_TRUE(Posted(x, Level::error, "invalid weights message"));
    EXPECT_EQ(Floats(x, "weights"), std::vector<float>(3, 1.f));
    // A list that is too long is accepted and cut to the three weights in use, whereas the short
    // one above was refused and changed nothing.
    Send(x, "weights 1 0.5 0.25 0 0");
    EXPECT_EQ(Floats(x, "weights"), (std::vector<float>{1.f, 0.5f, 0.25f}));
    Send(x, "order 3");
    EXPECT_TRUE(Posted(x, Level::error, "could not dynamically change order"));
    Send(x, "type 3d");
    EXPECT_TRUE(Posted(x, Level::error, "could not dynamically change type"));
    // Repeating the order and type in use is no change and must raise no error. That leaves the
    // three errors counted below: the short weights, order 3 and type 3d.
    Send(x, "order 2");
    Send(x, "type 2d");
    EXPECT_EQ(Console(x, Level::error).size(), 3u);
    EXPECT_EQ(object_attr_getlong(x, gensym("order")), 2);
}

// Plays one signal through the box and straight through Vorn::HOATransform, block by block with
// the same settings, and bounds the largest difference over all channels and samples.
TEST_F(TransformTest, SoundMatchesTheLibraryTransform)
{
    struct Case {
        char const* box;
        Vorn::HOATransform::Dimension dim;
        unsigned int order;
        float yaw;
        std::vector<float> weights;
        std::vector<std::pair<long, float>> yawChanges;  // block, degrees
    };
    const Case cases[] = {
        {"vorn.ambisonictransform~", Vorn::HOATransform::TwoD, 2, 0.f, {1, 1, 1}, {}},
        {"vorn.ambisonictransform~ @order 1 @yaw 90", Vorn::HOATransform::TwoD, 1, 90.f, {1, 1}, {}},
        {"vorn.ambisonictransform~ @order 2 @type 3d @weights 1 0.5 0.25 @yaw -30", Vorn::HOATransform::ThreeD, 2,
         -30.f, {1, 0.5f, 0.25f}, {{20, 45.f}, {50, 200.f}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.box);
        // Runs the fixture's cleanup between cases. The test framework calls TearDown once more
        // after the test body, so it has to stand repeated calls.
        TearDown();
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr);
        const long n = maxhost::NumOutlets(x);
        const long blocks = 80;
        t_object* source = New("testkit.noise~ " + std::to_string(n));
        t_object* sink = New("testkit.recorder~ " + std::to_string(n) + " " + std::to_string(blocks * kVector));
        Wire(source, n, x, sink, n, kRate, kVector);

        Vorn::HOATransform ref(c.dim, c.order);
        // Weights and yaw go in before Configure, which makes them starting values of the
        // reference. The box likewise has its own from its arguments before Wire is called.
        if (c.weights != std::vector<float>(c.order + 1, 1.f)) ref.SetWeightingFactors(c.weights);
        if (c.yaw != 0.f) ref.SetListenerYaw(c.yaw);
        ref.Configure(static_cast<float>(kRate), kVector, true);
        std::vector<std::vector<float>> in(n, std::vector<float>(kVector)), out(n, std::vector<float>(kVector));
        std::vector<float*> ins, outs;
        for (auto& v : in) ins.push_back(v.data());
        for (auto& v : out) outs.push_back(v.data());
        double maxDiff = 0;
        for (long b = 0; b < blocks; ++b) {
            // A change reaches the box and the reference ahead of the same block; one block apart,
            // their ramps would differ and the comparison would fail.
            for (auto const& change : c.yawChanges)
                if (change.first == b) {
                    Send(x, "yaw " + std::to_string(change.second));
                    ref.SetListenerYaw(change.second);
                }
            engine.RunOneVectorHere();
            // The reference input is computed again from the absolute sample number b * kVector +
            // k, so it has to be the signal that testkit.noise~ plays on channel i.
            for (long i = 0; i < n; ++i)
                for (long k = 0; k < kVector; ++k) in[i][k] = testkit::Signal(i, b * kVector + k);
            ref.Process(outs.data(), ins.data(), kVector);
            for (long j = 0; j < n; ++j)
                for (long k = 0; k < kVector; ++k)
                    maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(testkit::Recorded(sink, j, b * kVector + k) -
                                                                              out[j][k])));
        }
        EXPECT_LT(maxDiff, 1e-6);
        // A quarter turn, once ramped: output 1 takes input 2, output 2 minus input 1.
        if (c.order == 1) {
            // A frame in the last of the 80 blocks, 79 * 64 + 3 = 5059, where the yaw has settled
            // at 90 degrees.
            const long f = (blocks - 1) * kVector + 3;
            EXPECT_NEAR(testkit::Recorded(sink, 1, f), testkit::Signal(2, f), 1e-6);
            EXPECT_NEAR(testkit::Recorded(sink, 2, f), -testkit::Signal(1, f), 1e-6);
        }
    }
}

// With both switches on the output must be zero, not the input. With mute off, the bypassed input
// must come through bit for bit, untouched by the yaw of 40, which is why the checks allow no
// tolerance.
TEST_F(TransformTest, MuteWinsOverBypassAndPerformAllocatesNothing)
{
    t_object* x = New("vorn.ambisonictransform~ @order 1 @mute 1 @bypass 1 @yaw 40");
    t_object* source = New("testkit.noise~ 3");
    t_object* sink = New("testkit.recorder~ 3 2048");
    Wire(source, 3, x, sink, 3, kRate, kVector);
    engine.RunOneVectorHere();
    for (long k = 0; k < kVector; ++k)
        for (long j = 0; j < 3; ++j) ASSERT_EQ(testkit::Recorded(sink, j, k), 0.f);
    Send(x, "mute 0");
    engine.RunOneVectorHere();
    for (long k = kVector; k < 2 * kVector; ++k)
        for (long j = 0; j < 3; ++j) ASSERT_EQ(testkit::Recorded(sink, j, k), testkit::Signal(j, k));
    Send(x, "bypass 0");
    Send(x, "yaw 10");
    // Opened after the messages, whose own allocations do not count. The eight vectors that follow
    // take in the switch out of bypass and the yaw change.
    vorntest::AllocationScope scope;
    for (int b = 0; b < 8; ++b) engine.RunOneVectorHere();
    EXPECT_EQ(scope.Count(), 0u);
}

// Sends settings while the engine runs. The rotated channels depend on when each message lands, so
// the check rests on channel 0, whose expected output is known at every sample.
TEST_F(TransformTest, YawAndWeightsFromTheSchedulerReachARunningTransform)
{
    t_object* x = New("vorn.ambisonictransform~ @order 3 @type 3d");
    t_object* source = New("testkit.noise~ 16");
    t_object* sink = New("testkit.recorder~ 16 8192");
    Wire(source, 16, x, sink, 16, kRate, kVector);
    // Forty pairs of messages: the yaw climbs from 0 to 39 * 7 = 273 degrees and the second weight
    // falls from 1 to 1 - 39 * 0.02 = 0.22. The first weight stays 1 throughout, as the check on
    // channel 0 needs.
    for (int k = 0; k < 40; ++k) {
        engine.Schedule(k * 2.0, [this, x, k]() {
            Send(x, "yaw " + std::to_string(k * 7));
            Send(x, "weights 1 " + std::to_string(1.0 - k * 0.02) + " 0.5 0.25");
        });
    }
    engine.Run(120);
    engine.Stop();
    // Degree 0 is never rotated and keeps weight 1: it passes unchanged.
    for (long k = 0; k < 120 * kVector; ++k) ASSERT_NEAR(testkit::Recorded(sink, 0, k), testkit::Signal(0, k), 1e-6) << k;
    EXPECT_TRUE(Console(x, Level::error).empty());
}

}  // namespace
