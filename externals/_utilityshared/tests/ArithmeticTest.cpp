// vorn.plus~ and vorn.times~: per-channel operation with a signal or scalar
// operand, unconnected channels silent, frozen channel count.
#include "UtilityTestHost.h"

#include "AllocationCounter.h"

namespace {

using maxhost::Level;
using utiltest::sink_t;

constexpr long kVs = 64;

class ArithmeticTest : public utiltest::UtilityTest {
protected:
    void Connect(t_object* from, long outlet, t_object* to, long inlet)
    {
        std::string reason;
        ASSERT_TRUE(engine.ConnectSignal(from, outlet, to, inlet, reason)) << reason;
    }
    void Run(const std::vector<t_object*>& chain, long blocks)
    {
        std::string reason;
        ASSERT_TRUE(engine.Start(chain, 44100, kVs, reason)) << reason;
        engine.Run(blocks);
        engine.Stop();
    }
    static t_object* Obj(sink_t* s) { return &s->header.z_ob; }
    static float At(sink_t* s, long c, long k) { return (*s->recording)[static_cast<size_t>(c)][static_cast<size_t>(k)]; }
    maxhost::Engine engine;
};

TEST_F(ArithmeticTest, ScalarOrSignalOperandOnConnectedChannelsOnly)
{
    struct Case {
        const char* box;
        bool operandSignal;
        float operandGain;  // of the operand source
        bool multiply;
        float scalar;
    };
    const Case cases[] = {
        {"vorn.plus~ @numchannels 2 @offset 0.5", false, 0.f, false, 0.5f},
        {"vorn.plus~ @numchannels 2 @offset 0.5", true, -3.f, false, 0.f},
        {"vorn.times~ @numchannels 2 @gain 7", true, 2.f, true, 0.f},
        {"vorn.times~ @numchannels 2", false, 0.f, true, 1.f},
    };
    for (const Case& c : cases) {
        t_object* src = Source(2);
        t_object* operand = Source(1, c.operandGain);
        t_object* x = Make(c.box);
        sink_t* sink = Sink(2);
        ASSERT_TRUE(x) << c.box;
        ASSERT_EQ(reinterpret_cast<t_pxobject*>(x)->z_in, 3);
        Connect(src, 0, x, 0);  // channel 2 left unconnected
        if (c.operandSignal) Connect(operand, 0, x, 2);
        Connect(x, 0, Obj(sink), 0);
        Connect(x, 1, Obj(sink), 1);
        Run({src, operand, x, Obj(sink)}, 3);
        for (long k = 0; k < 3 * kVs; ++k) {
            const float in = utiltest::Source(0, k);
            const float op = c.operandSignal ? c.operandGain * utiltest::Source(0, k) : c.scalar;
            ASSERT_FLOAT_EQ(At(sink, 0, k), c.multiply ? in * op : in + op) << c.box << " frame " << k;
            ASSERT_EQ(At(sink, 1, k), 0.f) << c.box << " frame " << k;
        }
    }
}

TEST_F(ArithmeticTest, NumbersInAnyInletSetTheScalar)
{
    t_object* x = Make("vorn.times~ @numchannels 2");
    Send(x, "float 0.25", 0);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("gain"))), 0.25f);
    Send(x, "int 3", 2);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("gain"))), 3.f);
    t_object* src = Source(2);
    sink_t* sink = Sink(2);
    Connect(src, 0, x, 0);
    Connect(src, 1, x, 1);
    Connect(x, 1, Obj(sink), 1);
    Run({src, x, Obj(sink)}, 1);
    EXPECT_FLOAT_EQ(At(sink, 1, 10), 3.f * utiltest::Source(1, 10));
}

TEST_F(ArithmeticTest, ChannelCountIsClippedAndFrozen)
{
    t_object* wide = Make("vorn.plus~ @numchannels 64");
    ASSERT_TRUE(wide);
    EXPECT_EQ(object_attr_getlong(wide, gensym("numchannels")), 63);
    EXPECT_EQ(reinterpret_cast<t_pxobject*>(wide)->z_in, 64);
    EXPECT_EQ(maxhost::NumOutlets(wide), 63);
    t_object* x = Make("vorn.plus~ @numchannels 2");
    Send(x, "numchannels 2");
    EXPECT_TRUE(Console(x, Level::error).empty());
    Send(x, "numchannels 4");
    EXPECT_TRUE(Posted(x, Level::error, "could not dynamically change number of channels"));
    EXPECT_EQ(object_attr_getlong(x, gensym("numchannels")), 2);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("offset"))), 0.f);
}

TEST_F(ArithmeticTest, PerformAllocatesNothingAndTakesScalarChangesWhileRunning)
{
    t_object* src = Source(3);
    t_object* x = Make("vorn.plus~ @numchannels 3");
    sink_t* sink = Sink(3);
    for (long c = 0; c < 3; ++c) {
        Connect(src, c, x, c);
        Connect(x, c, Obj(sink), c);
    }
    std::string reason;
    ASSERT_TRUE(engine.Start({src, x, Obj(sink)}, 44100, kVs, reason));
    engine.RunOneVectorHere();
    {
        vorntest::AllocationScope scope;
        for (int i = 0; i < 4; ++i) engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u);
    }
    for (int i = 1; i <= 10; ++i) {
        engine.Schedule(i * 1.0, [=] { maxhost::SendMessageText(x, 0, "float " + std::to_string(i * 0.5)); });
    }
    engine.Run(20);
    engine.Stop();
    // The last value (5 at 10 ms) holds from run vector 7 on; the sink
    // recorded the five vectors run here first.
    for (long k = (5 + 8) * kVs; k < (5 + 20) * kVs; ++k) ASSERT_FLOAT_EQ(At(sink, 2, k), utiltest::Source(2, k) + 5.f);
}

}  // namespace
