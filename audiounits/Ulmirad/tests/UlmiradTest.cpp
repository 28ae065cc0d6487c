/*
 * Drives the kernel through the harness and compares its output with the envelope, lengths and
 * gains expected from the settings. Freezing is random, so tests that need a certain outcome use a
 * probability of 0 or 100 and switch the variations off. The others seed rand or check only
 * properties that hold for any draw, such as bounds and finite samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "PluginHarness.h"
#include "Ulmirad.h"

namespace {

using Kernel = Ulmirad::UlmiradKernel;

std::vector<float> Noise(std::size_t n)
{
    // The fixed seed repeats the same signal each run, and its limit of 0.5 is what the
    // boundedness test relies on.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// Every grain freezes and repeats `repetitions` times, its length going from
// startMs to endMs, nothing varied.
void FreezeEveryGrain(PluginHarness<Ulmirad>& h, float repetitions, float startMs, float endMs)
{
    h.Set(Ulmirad::kFreezeProbability, 100);
    h.Set(Ulmirad::kRepetitions, repetitions);
    h.Set(Ulmirad::kRepetitionsVar, 0);
    h.Set(Ulmirad::kGrainLengthStart, startMs);
    h.Set(Ulmirad::kGrainLengthStartVar, 0);
    h.Set(Ulmirad::kGrainLengthEnd, endMs);
    h.Set(Ulmirad::kGrainLengthEndVar, 0);
}

TEST(Ulmirad, WithoutFreezingTheStreamPassesAtTheGain)
{
    struct Case {
        float gain;
        bool zero;
        float factor;
    } cases[] = {{0, false, 1.0f}, {20, false, 10.0f}, {-6, false, 0.501187f}, {0, true, 0.0f}};
    for (const Case& c : cases) {
        PluginHarness<Ulmirad> h;
        h.Set(Ulmirad::kFreezeProbability, 0);
        h.Set(Ulmirad::kGain, c.gain);
        h.Set(Ulmirad::kZeroNonFrozenGrains, c.zero ? 1.0f : 0.0f);
        const std::vector<float> x = Noise(20000);
        std::vector<float> y = x;
        // A block of 333 samples makes segments straddle block borders, which exercises the
        // counters carried between calls.
        h.Run(y, 333);
        for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], c.factor * x[i], 1e-5f) << c.gain;
    }
}

TEST(Ulmirad, RepetitionsGrowFromTheStartLengthToTheEndLength)
{
    PluginHarness<Ulmirad> h;
    FreezeEveryGrain(h, 5, 10, 30);
    std::vector<float> x(1, 0.25f);
    std::vector<int> lengths;
    for (int n = 0; n < 4000 && lengths.size() < 5; ++n) {
        // One sample per call exposes each new repetition length as it starts. The fifth appears
        // after 441 + 617 + 793 + 970 = 2821 samples, within the limit of 4000.
        h.Run(x, 1);
        const Kernel* k = h.KernelOf<Kernel>(0);
        if (k->RepetitionsTotal() == 5 && (lengths.empty() || lengths.back() != k->RepetitionLength()))
            lengths.push_back(k->RepetitionLength());
    }
    // The lengths are 441 + 882 * progress, truncated; at 0.4 this is 793.8 and gives 793.
    EXPECT_EQ(lengths, (std::vector<int>{441, 617, 793, 970, 1146}));
}

TEST(Ulmirad, FullFadeShapesEachRepetitionAsATriangle)
{
    PluginHarness<Ulmirad> h;
    FreezeEveryGrain(h, 3, 10, 10);
    h.Set(Ulmirad::kFadeAmount, 100);
    std::vector<float> x(441 * 3, 1.0f);
    h.Run(x, 64);
    // L = 441, F = 220: e = (L - p) / F rises over the first half, p / F falls over the second.
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(x[r * 441 + 0], 0.0f, 1e-6f);
        // At sample 110, p is 331 and e = (441 - 331) / 220 = 0.5; at sample 330, p is 111.
        EXPECT_NEAR(x[r * 441 + 110], 0.5f, 1e-6f);
        EXPECT_NEAR(x[r * 441 + 220], 1.0f, 1e-6f);
        EXPECT_NEAR(x[r * 441 + 330], 111.0f / 220.0f, 1e-6f);
    }
}

TEST(Ulmirad, EndlessFreezingStaysBoundedAndAllocatesNothing)
{
    std::srand(5);
    PluginHarness<Ulmirad> h;
    h.Set(Ulmirad::kFreezeProbability, 100);
    h.Set(Ulmirad::kGrainLengthStart, 200);
    h.Set(Ulmirad::kGrainLengthStartVar, 200);
    h.Set(Ulmirad::kGrainLengthEnd, 200);
    h.Set(Ulmirad::kGrainLengthEndVar, 200);
    std::vector<float> x = Noise(44100 * 3);
    vorntest::AllocationScope scope;
    h.Run(x, 4096);
    EXPECT_EQ(scope.Count(), 0u);
    // The envelope is at most 1 and the gain is 0 dB, so no sample may exceed the input's limit.
    for (float v : x) ASSERT_LE(std::fabs(v), 0.5f);
}

TEST(Ulmirad, NonFiniteInputIsSilenceInPassingAndInFrozenGrains)
{
    // Bad samples sit inside the first grain and inside passed stretches; neither the
    // passed signal nor the repetitions of a frozen grain may carry them.
    for (float probability : {0.0f, 100.0f, 50.0f}) {
        std::srand(11);
        PluginHarness<Ulmirad> h;
        FreezeEveryGrain(h, 4, 20, 20);
        h.Set(Ulmirad::kFreezeProbability, probability);
        std::vector<float> x = Noise(44100);
        // The odd step of 3001 flips the parity of i each time, so NaN and infinity alternate.
        for (std::size_t i = 5; i < x.size(); i += 3001)
            x[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        const std::vector<float> input = x;
        h.Run(x, 512);
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_TRUE(std::isfinite(x[i])) << probability << " at " << i;
            // With no freezing, finite samples must come through bit for bit, including those
            // beside a bad one.
            if (probability == 0.0f && std::isfinite(input[i])) {
                ASSERT_EQ(x[i], input[i]) << i;
            }
        }
    }
}

}  // namespace
