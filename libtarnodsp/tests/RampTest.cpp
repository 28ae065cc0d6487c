/*
 * Checks a linear ramp that moves a value to a target over a time in milliseconds. Start or
 * SetValue sets the start, target, increment and sample counts; each Process call writes a stretch
 * of the line and advances that shared state, and once no samples remain it writes the target.
 * Tests read the public fields directly, since a caller may also step the ramp by hand.
 */
#include "TarnoDspRamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarnodsp::Ramp;

TEST(Ramp, Construction)
{
    Ramp r;
    EXPECT_EQ(r.currentValue, 0.0f);
    EXPECT_EQ(r.samplerate, 44100.0f);
    EXPECT_EQ(r.timeConstant, 30.0f);
    EXPECT_EQ(Ramp::DefaultRampDuration, 30.0f);
    EXPECT_EQ(r.remainingSamples, 0);
}

TEST(Ramp, OneBlockLongerThanTheRampWritesTheLineThenTheTarget)
{
    Ramp r;
    r.Start(1.0f, 30.0f);
    // 30 ms at 44100 Hz is 30 * 44.1 = 1323 samples.
    EXPECT_EQ(r.totalSamples, 1323u);
    EXPECT_EQ(r.remainingSamples, 1323);
    EXPECT_FLOAT_EQ(r.increment, 1.0f / 1323.0f);
    std::vector<float> out(2048, -1.0f);
    r.Process(out.data(), 2048);
    EXPECT_EQ(out[0], 0.0f);
    // The line includes both ends: 1323 values from 0 to 1 make 1322 steps, slightly larger than
    // the increment of 1/1323.
    EXPECT_NEAR(out[1322], 1.0f, 1e-5f);
    for (int i = 1; i < 1323; ++i)
        EXPECT_GT(out[i], out[i - 1]);
    for (int i = 1323; i < 2048; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;
    EXPECT_EQ(r.currentValue, 1.0f);
}

TEST(Ramp, BlocksOf512RepeatTheBoundaryValueAndEndOnTheTarget)
{
    Ramp r;
    r.Start(1.0f, 30.0f);
    std::vector<float> block(512);
    r.Process(block.data(), 512);
    double const reached = 512.0 / 1323.0;
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_NEAR(block[511], reached, 1e-5);
    // The state moves on by 512 increments, but the 512 values written have only 511 gaps between
    // them, so the step inside a block is reached / 511.
    EXPECT_NEAR(block[1] - block[0], reached / 511.0, 1e-6);
    float const end1 = block[511];
    r.Process(block.data(), 512);
    EXPECT_EQ(block[0], end1);  // a call starts at the value the last one reached
    r.Process(block.data(), 512);
    // Two full blocks use 1024 samples, leaving 1323 - 1024 = 299, at indices 0 to 298.
    EXPECT_NEAR(block[298], 1.0f, 1e-5f);  // the last 299 samples of the ramp
    for (int i = 299; i < 512; ++i)
        ASSERT_EQ(block[i], 1.0f) << i;
}

TEST(Ramp, JumpsInsteadOfRamping)
{
    struct Case {
        char const* what;
        void (*apply)(Ramp&);
    };
    // A time of 0.01 ms is 0.441 samples and counts as none. The last case shows that Start also
    // stores its time: a later SetValue with no time of its own still jumps.
    Case const cases[] = {
        {"Start with 0 ms", [](Ramp& r) { r.Start(3.0f, 0.0f); }},
        {"Start shorter than a sample", [](Ramp& r) { r.Start(3.0f, 0.01f); }},
        {"Start with a negative time", [](Ramp& r) { r.Start(3.0f, -5.0f); }},
        {"SetValue immediate", [](Ramp& r) { r.SetValue(3.0f, true); }},
        {"SetValue after SetTimeConstant(0)", [](Ramp& r) { r.SetTimeConstant(0.0f); r.SetValue(3.0f, false); }},
        {"SetValue after Start(x, 0)", [](Ramp& r) { r.Start(1.0f, 0.0f); r.SetValue(3.0f, false); }},
    };
    for (auto const& c : cases) {
        Ramp r;
        r.Start(0.5f, 30.0f);  // a ramp in progress must not matter
        c.apply(r);
        EXPECT_EQ(r.currentValue, 3.0f) << c.what;
        EXPECT_EQ(r.startValue, 3.0f) << c.what;
        EXPECT_EQ(r.targetValue, 3.0f) << c.what;
        EXPECT_EQ(r.remainingSamples, 0) << c.what;
        float out[4];
        r.Process(out, 4);
        for (float v : out)
            EXPECT_EQ(v, 3.0f) << c.what;
    }
}

TEST(Ramp, RetargetStartsFromTheValueReachedOverTheFullTime)
{
    Ramp r;
    r.Start(1.0f, 30.0f);
    std::vector<float> block(100);
    r.Process(block.data(), 100);
    float const reached = r.currentValue;
    r.SetValue(-1.0f);
    EXPECT_EQ(r.startValue, reached);
    // The full 1323 samples are counted again, not the 1223 left of the old ramp. From about
    // 0.0756 down to -1 the increment is about -0.000813.
    EXPECT_EQ(r.remainingSamples, 1323);
    EXPECT_FLOAT_EQ(r.increment, (-1.0f - reached) / 1323.0f);
}

TEST(Ramp, SetSamplerateRescalesARunningRamp)
{
    Ramp r;
    r.Start(1.0f, 30.0f);
    std::vector<float> block(662);
    r.Process(block.data(), 662);
    ASSERT_EQ(r.remainingSamples, 661);
    float const reached = r.currentValue;
    r.SetSamplerate(88200.0f);
    EXPECT_EQ(r.totalSamples, 2646u);
    // The remaining 661 samples double with the rate, so the ramp keeps its duration; the
    // increment is then rebuilt from the value reached, so the output does not jump.
    EXPECT_EQ(r.remainingSamples, 1322);
    EXPECT_FLOAT_EQ(r.increment, (1.0f - reached) / 1322.0f);

    Ramp same;
    same.Start(1.0f, 30.0f);
    // Setting the rate already in use must leave a running ramp untouched.
    same.SetSamplerate(44100.0f);
    EXPECT_EQ(same.totalSamples, 1323u);
    EXPECT_EQ(same.remainingSamples, 1323);
}

TEST(Ramp, SingleFramesAndEmptyBlocks)
{
    Ramp r;
    r.Start(1.0f, 30.0f);
    float one = -1.0f;
    // A one-frame block has no gap to spread the change over: it writes the start value, while the
    // state still advances by one increment.
    r.Process(&one, 1);
    EXPECT_EQ(one, 0.0f);
    EXPECT_FLOAT_EQ(r.currentValue, 1.0f / 1323.0f);
    EXPECT_EQ(r.remainingSamples, 1322);

    Ramp stopped;
    // An empty block must neither write output nor snap the current value to the target.
    stopped.targetValue = 5.0f;  // stopped with a target not yet reached
    float untouched = 7.0f;
    stopped.Process(&untouched, 0);
    EXPECT_EQ(untouched, 7.0f);
    EXPECT_EQ(stopped.currentValue, 0.0f);
}

TEST(Ramp, PerSampleSteppingReachesStartPlusTotalTimesIncrement)
{
    Ramp r;
    r.Start(2.0f, 10.0f);
    float value = 0.0f;
    while (r.remainingSamples > 0) {
        // Stepping by hand has to change both fields together, or a later Process would work from
        // a wrong position. 441 additions accumulate rounding, hence the tolerance.
        r.currentValue += r.increment;
        --r.remainingSamples;
    }
    value = r.currentValue;
    EXPECT_NEAR(value, 2.0f, 1e-4f);
}

}  // namespace
