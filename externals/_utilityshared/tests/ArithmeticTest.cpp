// vorn.plus~ and vorn.times~: per-channel operation with a signal or scalar
// operand, unconnected channels silent, frozen channel count.
#include "TestKit.h"

#include "AllocationCounter.h"

namespace {

using namespace testkit;

using maxhost::Level;
using testkit::Recorder;

// Samples per signal vector; frame numbers in the tests are multiples of it.
constexpr long kVs = 64;

class ArithmeticTest : public testkit::ObjectTest {};

// Checks both operators with a scalar and with a signal operand, leaving the second channel
// unconnected in each case.
TEST_F(ArithmeticTest, ScalarOrSignalOperandOnConnectedChannelsOnly)
{
    struct Case {
        const char* box;
        bool operandSignal;
        float operandGain;  // of the operand source
        bool multiply;
        float scalar;
    };
    // Where a signal is the operand, scalar is 0 and goes unused: the 0.5 and the 7 in those boxes
    // must have no effect. The last case sets no gain and expects the default of 1, so input
    // equals output.
    const Case cases[] = {
        {"vorn.plus~ @numchannels 2 @offset 0.5", false, 0.f, false, 0.5f},
        {"vorn.plus~ @numchannels 2 @offset 0.5", true, -3.f, false, 0.f},
        {"vorn.times~ @numchannels 2 @gain 7", true, 2.f, true, 0.f},
        {"vorn.times~ @numchannels 2", false, 0.f, true, 1.f},
    };
    for (const Case& c : cases) {
        t_object* src = NewSource(2);
        t_object* operand = NewSource(1, c.operandGain);
        t_object* x = New(c.box);
        Recorder* sink = NewSink(2);
        ASSERT_TRUE(x) << c.box;
        // Two channel inlets plus the operand inlet, which is therefore inlet 2.
        ASSERT_EQ(reinterpret_cast<t_pxobject*>(x)->z_in, 3);
        Connect(src, 0, x, 0);  // channel 2 left unconnected
        if (c.operandSignal) Connect(operand, 0, x, 2);
        Connect(x, Obj(sink), 2);
        Run({src, operand, x, Obj(sink)}, 3);
        for (long k = 0; k < 3 * kVs; ++k) {
            const float in = testkit::Ramp(0, k);
            // The operand source plays the same ramp as the first channel, scaled by its gain, so
            // the third case expects 2 * ramp * ramp.
            const float op = c.operandSignal ? c.operandGain * testkit::Ramp(0, k) : c.scalar;
            ASSERT_FLOAT_EQ(Recorded(sink, 0, k), c.multiply ? in * op : in + op) << c.box << " frame " << k;
            // An unconnected channel stays at 0 even with an offset of 0.5; the scalar is not
            // added to silence.
            ASSERT_EQ(Recorded(sink, 1, k), 0.f) << c.box << " frame " << k;
        }
    }
}

TEST_F(ArithmeticTest, NumbersInAnyInletSetTheScalar)
{
    t_object* x = New("vorn.times~ @numchannels 2");
    Send(x, "float 0.25", 0);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("gain"))), 0.25f);
    // Goes to the operand inlet and as an int, yet replaces the 0.25 sent to the first inlet. The
    // run then expects the second channel times 3.
    Send(x, "int 3", 2);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("gain"))), 3.f);
    t_object* src = NewSource(2);
    Recorder* sink = NewSink(2);
    Connect(src, x, 2);
    Connect(x, 1, Obj(sink), 1);
    Run({src, x, Obj(sink)}, 1);
    EXPECT_FLOAT_EQ(Recorded(sink, 1, 10), 3.f * testkit::Ramp(1, 10));
}

TEST_F(ArithmeticTest, OperandPastTheFloatRangeIsRefused)
{
    // A typed 1e39 arrives as inf, which would make every output sample inf or NaN.
    for (const char* box : {"vorn.plus~ @offset 0.5", "vorn.times~ @gain 0.5"}) {
        t_object* x = New(box);
        ASSERT_TRUE(x) << box;
        const char* name = std::string(box).find("plus") != std::string::npos ? "offset" : "gain";
        // Tries both ways to the scalar, the attribute by name and a bare number, with opposite
        // signs. Each must post exactly one error and leave the 0.5 in place.
        for (const std::string& m : {std::string(name) + " 1e39", std::string("float -1e39")}) {
            const size_t errors = Console(x, Level::error).size();
            Send(x, m.c_str(), 0);
            const auto after = Console(x, Level::error);
            ASSERT_EQ(after.size(), errors + 1) << m;
            EXPECT_EQ(after.back(), std::string("bad value for attribute ") + name) << m;
            EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym(name))), 0.5f) << m;
        }
    }
}

TEST_F(ArithmeticTest, ChannelCountIsClippedAndFrozen)
{
    t_object* wide = New("vorn.plus~ @numchannels 64");
    ASSERT_TRUE(wide);
    // Asking for 64 gives 63, which with the operand inlet makes 64 signal inlets.
    EXPECT_EQ(object_attr_getlong(wide, gensym("numchannels")), 63);
    EXPECT_EQ(reinterpret_cast<t_pxobject*>(wide)->z_in, 64);
    EXPECT_EQ(maxhost::NumOutlets(wide), 63);
    t_object* x = New("vorn.plus~ @numchannels 2");
    // Repeating the current count is no error; a different one is refused and the count stays 2.
    Send(x, "numchannels 2");
    EXPECT_TRUE(Console(x, Level::error).empty());
    Send(x, "numchannels 4");
    EXPECT_TRUE(Posted(x, Level::error, "could not dynamically change number of channels"));
    EXPECT_EQ(object_attr_getlong(x, gensym("numchannels")), 2);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("offset"))), 0.f);
}

TEST_F(ArithmeticTest, PerformAllocatesNothingAndTakesScalarChangesWhileRunning)
{
    t_object* src = NewSource(3);
    t_object* x = New("vorn.plus~ @numchannels 3");
    Recorder* sink = NewSink(3);
    Connect(src, x, 3);
    Connect(x, Obj(sink), 3);
    std::string reason;
    ASSERT_TRUE(engine.Start({src, x, Obj(sink)}, 44100, kVs, reason));
    // Runs once before counting, so that work done on the first vector doesn't enter the count.
    engine.RunOneVectorHere();
    {
        vorntest::AllocationScope scope;
        for (int i = 0; i < 4; ++i) engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u);
    }
    // These messages build strings, which may allocate, so they are scheduled after the counting
    // scope has closed. They raise the offset by 0.5 per millisecond up to 5.
    for (int i = 1; i <= 10; ++i) {
        engine.Schedule(i * 1.0, [=] { maxhost::SendMessageText(x, 0, "float " + std::to_string(i * 0.5)); });
    }
    engine.Run(20);
    engine.Stop();
    // The last value (5 at 10 ms) holds from run vector 7 on; the sink
    // recorded the five vectors run here first.
    for (long k = (5 + 8) * kVs; k < (5 + 20) * kVs; ++k) ASSERT_FLOAT_EQ(Recorded(sink, 2, k), testkit::Ramp(2, k) + 5.f);
}

}  // namespace
