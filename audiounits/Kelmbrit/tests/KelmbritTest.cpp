/*
 * Drives the whole plug-in through PluginHarness with noise, bursts and sines, and checks when,
 * where and how strongly the grains come back. The expected times follow the hop arithmetic of the
 * kernel: seconds times rate times 2 / N, cut to whole hops. Run replaces its buffer with the
 * output, so tests that compare against the input keep a copy. Grain state is read from the kernel
 * after a run, as it is drawn during the first hop.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Kelmbrit.h"
// after the plug-in, which brings the frame's declarations
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
using Kernel = Kelmbrit::KelmbritKernel;
constexpr double kRate = 44100.0;

// Sums the squares in [from, to), stopping at the end of x, so a window may reach past the buffer.
double Energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0;
    for (std::size_t n = from; n < to && n < x.size(); ++n) e += double(x[n]) * x[n];
    return e;
}

// At density 0 each grain drawn is silent and nothing is written to the ring, so the output can be
// compared with exact zero.
TEST(Kelmbrit, NoDensityIsSilence)
{
    PluginHarness<Kelmbrit> h(kRate, 1, 4096);
    h.Set(Kelmbrit::kDensity, 0);
    std::vector<float> x = Noise(44100, 2);
    h.Run(x, 512);
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

TEST(Kelmbrit, DefaultsReturnTheInputHalfASecondToOneAndAHalfLater)
{
    PluginHarness<Kelmbrit> h(kRate, 1, 4096);
    h.Set(Kelmbrit::kRandomizePhases, 0);
    std::vector<float> x = Noise(4410, 3, 0.5f);  // 0.1 s burst
    x.resize(std::size_t(kRate * 2.5), 0.0f);
    h.Run(x, 512);
    // Latency of the frame: about 2N - D = 3072 samples.
    const std::size_t latency = LatencyAfterN(2048, 1024, 512);
    const double total = Energy(x, 0, x.size());
    ASSERT_GT(total, 0.0);
    EXPECT_LT(Energy(x, 0, latency + std::size_t(0.4 * kRate)) / total, 0.01);
    EXPECT_GT(Energy(x, latency + std::size_t(0.45 * kRate), latency + std::size_t(1.8 * kRate)) / total, 0.95);
}

TEST(Kelmbrit, AGrainDelayOfAnyNumberOfHopsIsACleanDelay)
{
    // Grains of one second start together at the first hop, so a burst inside the first
    // second is carried whole: it must come back exactly `delay` later at 0 dB
    // (1 s is 43 hops of N = 2048, 0.2 s is 8 and 0.5 s is 21).
    for (float seconds : {1.0f, 0.2f, 0.5f}) {
        PluginHarness<Kelmbrit> h(kRate, 1, 4096);
        h.Set(Kelmbrit::kRandomizePhases, 0);
        h.Set(Kelmbrit::kGrainSize, 1);
        h.Set(Kelmbrit::kGrainSizeVar, 0);
        h.Set(Kelmbrit::kGrainDelay, seconds);
        h.Set(Kelmbrit::kGrainDelayVar, 0);
        std::vector<float> x(std::size_t(kRate * 3), 0.0f);
        const std::vector<float> burst = Noise(8000, 5, 0.5f);
        // The start is well clear of the first hop, which draws the grains but passes no bins.
        std::copy(burst.begin(), burst.end(), x.begin() + 12000);
        const std::vector<float> in = x;
        h.Run(x, 512);
        const std::size_t hops = std::size_t(seconds * kRate * 2.0 / 2048.0);
        const std::size_t lag = LatencyAfterN(2048, 1024, 512) + hops * 1024;
        EXPECT_LT(NullDb(x, in, lag, 0, x.size()), -60.0) << seconds << " s";
    }
}

// With 257 bins the groups start at 0 and 150, and the second holds the remaining 107. A third
// would start at 300, so its length keeps the 0 set on allocation, while a drawn length is at
// least 1.
TEST(Kelmbrit, GroupsCoverTheSpectrumInFixedSizes)
{
    PluginHarness<Kelmbrit> h(kRate, 1, 4096);
    h.Set(Kelmbrit::kFFTSize, 0);  // K = 257
    h.Set(Kelmbrit::kBinsPerGrain, 150);
    std::vector<float> x = Noise(256, 4);
    h.Run(x, 256);
    const Kernel* k = h.KernelOf<Kernel>(0);
    EXPECT_GT(k->GroupLength(0), 0u);
    EXPECT_GT(k->GroupLength(1), 0u);
    EXPECT_EQ(k->GroupLength(2), 0u);
}

// 5 s at 96000 Hz and N = 512 would be 1875 hops. The ring needs more than 1000 rows, or a delay
// of 1000 would wrap round onto an earlier one.
TEST(Kelmbrit, LongDelaysAreClampedAtAThousandHops)
{
    PluginHarness<Kelmbrit> h(96000.0, 1, 4096);
    h.Set(Kelmbrit::kFFTSize, 0);
    h.Set(Kelmbrit::kGrainDelay, 5);
    h.Set(Kelmbrit::kGrainDelayVar, 0);
    std::vector<float> x = Noise(256, 4);
    h.Run(x, 256);
    const Kernel* k = h.KernelOf<Kernel>(0);
    EXPECT_EQ(k->GroupDelay(0), 1000u);
    EXPECT_GT(k->Rows(), 1000u);
}

TEST(Kelmbrit, ShiftedGrainsOutsideTheSpectrumAreDropped)
{
    // A tone at bin 40 shifted by +200 (N = 512) lands at bin 240; by -200 it is lost.
    for (float shift : {200.0f, -200.0f}) {
        PluginHarness<Kelmbrit> h(kRate, 1, 4096);
        h.Set(Kelmbrit::kFFTSize, 0);
        h.Set(Kelmbrit::kBinShift, shift);
        // One bin per group, so each bin is kept or dropped by its own position and not with its
        // neighbours.
        h.Set(Kelmbrit::kBinsPerGrain, 1);
        h.Set(Kelmbrit::kRandomizePhases, 0);
        h.Set(Kelmbrit::kGrainDelay, 0.1f);
        h.Set(Kelmbrit::kGrainDelayVar, 0);
        std::vector<float> x = Sine(40 * kRate / 512, kRate, 44100, 0.5f);
        h.Run(x, 256);
        ASSERT_TRUE(AllFinite(x));
        // Measured from 0.5 s on, when the latency and the delay of 17 hops (4352 samples) have
        // passed.
        const double moved = DftMagnitude(x.data() + 22050, 8192, 240 * kRate / 512, kRate);
        const double kept = DftMagnitude(x.data() + 22050, 8192, 40 * kRate / 512, kRate);
        EXPECT_LT(kept, 1e-3) << shift;
        if (shift > 0)
            EXPECT_GT(moved, 0.05);
        else
            EXPECT_LT(moved, 1e-3);
    }
}

TEST(Kelmbrit, FullFeedbackNeverRunsAway)
{
    PluginHarness<Kelmbrit> h(kRate, 1, 4096);
    h.Set(Kelmbrit::kFeedback, 100);
    h.Set(Kelmbrit::kFFTSize, 0);
    h.Set(Kelmbrit::kGrainDelay, 0.1f);
    std::vector<float> x = Noise(22050, 5);
    x.resize(std::size_t(kRate * 20), 0.0f);
    h.Run(x, 512);
    ASSERT_TRUE(AllFinite(x));
    // A recovery empties the ring and the feedback, which could hide a runaway loop behind a quiet
    // ending.
    EXPECT_EQ(h.KernelOf<Kernel>(0)->Frame().NonFiniteRecoveries(), 0u);
    float early = 0, late = 0;
    for (std::size_t n = 0; n < 44100; ++n) early = std::max(early, std::fabs(x[n]));
    for (std::size_t n = x.size() - 4096; n < x.size(); ++n) late = std::max(late, std::fabs(x[n]));
    EXPECT_LT(late, early);
}

TEST(Kelmbrit, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Kelmbrit>(Kelmbrit::kFFTSize); }

TEST(Kelmbrit, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Kelmbrit> h(kRate, 1, 4096);
    // Feedback, shift variance and partial density bring the optional branches of EffectStep into
    // the measured run.
    h.Set(Kelmbrit::kFeedback, 50);
    h.Set(Kelmbrit::kBinShiftVar, 20);
    h.Set(Kelmbrit::kDensity, 50);
    std::vector<float> x = Noise(16384, 3);
    // The first run sizes the vectors of the kernel; allocations are counted for the second alone.
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

// GoogleTest does not let TEST and TEST_F share a suite name, so the fixture needs one of its own.
class KelmbritHost : public AuhostFiles {};
TEST_F(KelmbritHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Kelmbrit");
    // A fixed delay of 0.2 s brings the first grains out sooner than the default of 1 s with its
    // variance.
    ExpectRendersAtEveryFFTSize("Kelmbrit", true, "--set 'Grain delay=0.2' --set 'Grain delay variance=0'");
}

}  // namespace
