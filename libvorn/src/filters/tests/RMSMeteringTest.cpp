// Level meters: coefficients, the smoother against a long-double recursion,
// peak hold, clamps, and the multichannel wrapper's dB and activity rules.
#include "filters/VornRMSMetering.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// One-pole coefficient a, chosen so that a^(timeConstant * rate) = 10^-3. With 0.05 s at 8000 Hz
// that is 400 samples and a = 10^-0.0075, about 0.98288.
long double Feedback(long double timeConstant, long double rate)
{
    return std::pow(10.0L, -3.0L / (timeConstant * rate));
}

TEST(RMSMetering, TimeConstantIsClampedAndSetsTheCoefficient)
{
    struct Case {
        float given;
        float stored;
    };
    // Zero, negative and NaN all land on the lower bound of 0.001 s; NaN fails every ordered
    // comparison, so a plain range check can let it through. 9999999 is below 2^24, so float holds
    // it exactly.
    const Case cases[] = {{0.f, 0.001f},   {-1.f, 0.001f},     {std::numeric_limits<float>::quiet_NaN(), 0.001f},
                          {1e9f, 9999999.f}, {9999999.f, 9999999.f}, {0.25f, 0.25f}};
    for (const Case& c : cases) {
        // Starting at 1 s, a value no case expects, shows that the stored value came from the
        // setter. No rate is set, so the coefficient must already match 44100 Hz.
        tarnodsp::RMSMetering meter(1.f);
        meter.SetTimeConstant(c.given);
        EXPECT_EQ(meter.GetTimeConstant(), c.stored) << c.given;
        EXPECT_NEAR(meter.GetFeedback(), static_cast<double>(Feedback(c.stored, 44100)), 1e-6) << c.given;
    }
    // A new rate keeps the time constant in seconds.
    tarnodsp::RMSMetering meter(0.1f);
    const float before = meter.GetFeedback();
    meter.SetSamplerate(8000.f);
    EXPECT_EQ(meter.GetTimeConstant(), 0.1f);
    EXPECT_NE(meter.GetFeedback(), before);
    EXPECT_NEAR(meter.GetFeedback(), static_cast<double>(Feedback(0.1L, 8000)), 1e-6);
}

TEST(RMSMetering, SmootherFollowsTheRecursionAndFalls30dBPerTimeConstant)
{
    const float rate = 8000.f;
    const float tc = 0.05f;
    tarnodsp::RMSMetering meter(tc);
    meter.SetSamplerate(rate);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> noise(4000);
    for (float& v : noise) v = dist(rng);
    const long double a = Feedback(tc, rate);
    long double state = 0;
    // The cast makes the square itself long double; v * v in float would round before the
    // recursion sees it.
    for (float v : noise) state = a * state + (1 - a) * static_cast<long double>(v) * v;
    meter.Process(noise.data(), noise.size());
    EXPECT_NEAR(meter.GetMeanSquare(), static_cast<double>(state), 1e-5 * static_cast<double>(state));
    // Silence for one time constant divides the mean square by 1000.
    const float start = meter.GetMeanSquare();
    // 0.05f * 8000 comes to 400 in float, so the truncating cast yields exactly one time constant.
    std::vector<float> silence(static_cast<size_t>(tc * rate), 0.f);
    meter.Process(silence.data(), silence.size());
    EXPECT_NEAR(meter.GetMeanSquare() / start, 1e-3, 1e-5);
}

// A time constant of minutes to months (the attribute goes to 1e7 s): one
// second of full scale must still move the meter by the exact amount; in
// float the smoother's step falls below the state's resolution or to 0.
TEST(RMSMetering, LongTimeConstantsStillFollowTheInput)
{
    const float rate = 48000.f;
    const std::vector<float> second(48000, 1.f);
    for (float tc : {100.f, 1000.f, 1e5f, 9999999.f}) {
        tarnodsp::RMSMetering meter(tc);
        meter.SetSamplerate(rate);
        meter.Process(second.data(), second.size());
        // The squared input is a constant 1, so from zero the recursion reduces to 1 - a^n with n
        // = 48000. For 100 s that is 1 - 10^-0.03, about 0.0667; for 9999999 s only about 6.9e-7,
        // so the tolerance is relative: a fixed one could accept a meter stuck at 0.
        const long double expected = 1 - std::pow(10.0L, -3.0L * second.size() / (tc * static_cast<long double>(rate)));
        EXPECT_NEAR(meter.GetMeanSquare(), static_cast<double>(expected), 1e-4 * static_cast<double>(expected)) << tc;
    }
}

TEST(RMSMetering, PeakIsHeldUntilClear)
{
    tarnodsp::RMSMetering meter(0.1f);
    const float first[] = {0.5f, -0.8f, 0.3f};
    meter.Process(first, 3);
    // The peak is the largest magnitude, so -0.8 gives 0.8.
    EXPECT_EQ(meter.GetPeak(), 0.8f);
    const float quieter[] = {0.1f, -0.2f};
    meter.Process(quieter, 2);
    EXPECT_EQ(meter.GetPeak(), 0.8f);
    const float ms = meter.GetMeanSquare();
    meter.Process(quieter, 0);  // no frames: nothing happens
    EXPECT_EQ(meter.GetMeanSquare(), ms);
    meter.Clear();
    EXPECT_EQ(meter.GetPeak(), 0.f);
    EXPECT_EQ(meter.GetMeanSquare(), 0.f);
    EXPECT_EQ(meter.GetTimeConstant(), 0.1f);
}

TEST(MultiRMSMetering, LevelsInDecibelsAndInactiveChannelsKeepTheirValues)
{
    Vorn::MultiRMSMetering meters(3);
    meters.Configure(1000.f, 64, true);
    std::vector<float> square(5000), half(5000);
    for (size_t i = 0; i < square.size(); ++i) {
        // The sign flips every 7 samples, but the squares stay at 1 and 0.25, so the mean squares
        // settle there without ripple.
        square[i] = (i / 7) % 2 ? 1.f : -1.f;
        half[i] = 0.5f * square[i];
    }
    std::vector<float> silent(5000, 0.f);
    float* inputs[3] = {square.data(), half.data(), silent.data()};
    const short active[3] = {1, 1, 0};
    meters.Process(inputs, square.size(), active);
    float rms[3], peak[3];
    meters.GetRMSValues(rms);
    meters.GetPeakValues(peak);
    // The level is 10 * log10(mean square + 1e-6). The offset keeps silence finite at -60 dB; the
    // half-scale channel reads about -6.02 dB. Peaks stay linear.
    EXPECT_NEAR(rms[0], 10 * std::log10(1 + 1e-6), 1e-4);
    EXPECT_NEAR(rms[1], 10 * std::log10(0.25 + 1e-6), 1e-4);
    EXPECT_NEAR(rms[2], -60.0, 1e-4);
    EXPECT_EQ(peak[0], 1.f);
    EXPECT_EQ(peak[1], 0.5f);
    EXPECT_EQ(peak[2], 0.f);
    // Channel 0 goes quiet but is marked inactive: its meter keeps its level.
    float* quiet[3] = {silent.data(), silent.data(), silent.data()};
    const short onlySecond[3] = {0, 1, 0};
    meters.Process(quiet, silent.size(), onlySecond);
    meters.GetRMSValues(rms);
    EXPECT_NEAR(rms[0], 10 * std::log10(1 + 1e-6), 1e-4);
    // Channel 1 is active and decays on silence toward the -60 dB floor.
    EXPECT_LT(rms[1], -59.f);
    meters.Clear();
    meters.GetRMSValues(rms);
    meters.GetPeakValues(peak);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(rms[c], -60.0, 1e-4);
        EXPECT_EQ(peak[c], 0.f);
    }
}

TEST(RMSMetering, NonFiniteSamplesCountAsSilence)
{
    // One bad sample must not hold the meter at NaN or infinity until a clear.
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        tarnodsp::RMSMetering meter(0.1f);
        meter.SetSamplerate(1000.f);
        std::vector<float> block(100, 0.5f);
        block[50] = bad;
        meter.Process(block.data(), block.size());
        std::vector<float> clean(100, 0.5f);
        clean[50] = 0.f;
        // The reference gets 0 where the other meter gets the bad sample. Both then run the same
        // arithmetic, so the comparison can be exact.
        tarnodsp::RMSMetering reference(0.1f);
        reference.SetSamplerate(1000.f);
        reference.Process(clean.data(), clean.size());
        EXPECT_EQ(meter.GetMeanSquare(), reference.GetMeanSquare()) << bad;
        EXPECT_EQ(meter.GetPeak(), 0.5f) << bad;
    }
}

TEST(MultiRMSMetering, ProcessAllocatesNothing)
{
    Vorn::MultiRMSMetering meters(8);
    meters.Configure(48000.f, 256, true);
    std::vector<std::vector<float>> data(8, std::vector<float>(256, 0.25f));
    float* inputs[8];
    short active[8];
    for (int c = 0; c < 8; ++c) {
        inputs[c] = data[static_cast<size_t>(c)].data();
        active[c] = 1;
    }
    // Opened after the meters and buffers are built, so that their allocations are not counted.
    // Sixteen calls also catch an allocation made only on a later block.
    vorntest::AllocationScope scope;
    for (int i = 0; i < 16; ++i) meters.Process(inputs, 256, active);
    EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
