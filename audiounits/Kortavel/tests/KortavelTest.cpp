#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "AllocationCounter.h"
#include "Kortavel.h"
#include "PluginChecks.h"

namespace {

using namespace spectraltest;

// Exposes the effect step so a hop can be run on a hand-made spectrum.
struct Probe : Kortavel::KortavelKernel {
    using Kortavel::KortavelKernel::KortavelKernel;
    using Kortavel::KortavelKernel::EffectStep;
};

// The effect with probe kernels, so that tests reach the kernels' steps.
struct ProbeEffect : Kortavel {
    using Kortavel::Kortavel;
    AUKernelBase* NewKernel() override { return new Probe(this); }
};

Probe* Prepared(PluginHarness<ProbeEffect>& h)
{
    std::vector<float> x(512, 0.0f);
    h.Run(x, 512);
    return h.KernelOf<Probe>(0);
}

TEST(Kortavel, CountsArePercentagesOfHalfTheFrame)
{
    struct Case {
        float fftIndex, factor, range, group;
        uint32_t swaps, bins, groupBins;
    } cases[] = {
        {2, 10, 5, 1, 102, 51, 10},     // the defaults at N = 2048
        {2, 0, 5, 50, 0, 51, 512},      // no swap; the largest groups
        {0, 100, 1, 1, 256, 2, 2},      // N = 512: 1 percent of 256 bins is 2
        {7, 100, 50, 50, 32768, 16384, 16384},
    };
    for (const Case& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Kortavel::kFFTSize, c.fftIndex);
        h.Set(Kortavel::kShuffleFactor, c.factor);
        h.Set(Kortavel::kShuffleRange, c.range);
        h.Set(Kortavel::kNumBins, c.group);
        Probe* k = Prepared(h);
        EXPECT_EQ(k->Swaps(), c.swaps) << c.fftIndex;
        EXPECT_EQ(k->Range(), c.bins) << c.fftIndex;
        EXPECT_EQ(k->GroupSize(), c.groupBins) << c.fftIndex;
    }
}

TEST(Kortavel, ShufflesOnlyExistingBinsAndNeverMovesTheEdges)
{
    // Group sizes from one bin to half the spectrum (heavy overlap at 50 percent).
    for (float group : {1.0f, 10.0f, 50.0f}) {
        PluginHarness<ProbeEffect> h;
        h.Set(Kortavel::kRandomizePhases, 0);
        h.Set(Kortavel::kShuffleFactor, 100);
        h.Set(Kortavel::kShuffleRange, 50);
        h.Set(Kortavel::kNumBins, group);
        Probe* k = Prepared(h);
        const uint32_t K = k->Frame().Bins();
        DSPSplitComplex& A = k->Frame().Analysis();
        for (uint32_t i = 0; i < K; ++i) A.realp[i] = float(i), A.imagp[i] = -float(i);
        std::srand(3);
        k->EffectStep(A, k->Frame().Output());
        EXPECT_EQ(A.realp[0], 0.0f);
        EXPECT_EQ(A.realp[K - 2], float(K - 2));
        EXPECT_EQ(A.realp[K - 1], float(K - 1));
        uint32_t moved = 0;
        for (uint32_t i = 0; i < K; ++i) {
            // Real and imaginary parts travel together, and only input values appear.
            ASSERT_EQ(A.imagp[i], -A.realp[i]) << i;
            ASSERT_GE(A.realp[i], 0.0f);
            ASSERT_LT(A.realp[i], float(K));
            ASSERT_EQ(A.realp[i], float(int(A.realp[i])));
            moved += A.realp[i] != float(i);
        }
        EXPECT_GT(moved, K / 4) << group;
    }
}

TEST(Kortavel, NoShuffleAndNoPhasesPassesTheInputThrough)
{
    PluginHarness<Kortavel> h;
    h.Set(Kortavel::kShuffleFactor, 0);
    h.Set(Kortavel::kRandomizePhases, 0);
    const std::vector<float> x = Noise(30000, 5);
    std::vector<float> y = x;
    h.Run(y, 512);
    const std::size_t latency = LatencyAfterN(2048, 1024, 512);
    for (std::size_t i = latency + 4096; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i - latency], 1e-4f) << i;
}

TEST(Kortavel, PartialsJumpOnlyWithinTheShuffleRangeAndRenderingAllocatesNothing)
{
    // Defaults at N = 2048: a swap moves a group of 10 bins by at most 51 bins (1.1 kHz)
    // and a group takes part in a few swaps per hop, so a 5 kHz tone is spread over a
    // few kHz around 5 kHz and no further.
    PluginHarness<Kortavel> h;
    h.Set(Kortavel::kRandomizePhases, 0);
    std::vector<float> x = Sine(5000, 44100, 44100);
    h.Run(x, 512);  // sizes the kernel
    std::vector<float> y = Sine(5000, 44100, 44100);
    {
        vorntest::AllocationScope scope;
        h.Run(y, 512);
        EXPECT_EQ(scope.Count(), 0u);
    }
    const std::size_t n = 8192;
    double near = 0, inRange = 0, total = 0;
    for (double f = 100; f < 20000; f += 2 * 44100.0 / n) {
        const double m = DftMagnitude(y.data() + 20000, n, f, 44100);
        total += m * m;
        if (std::fabs(f - 5000) < 3000) inRange += m * m;
        if (std::fabs(f - 5000) < 60) near += m * m;
    }
    EXPECT_GT(inRange / total, 0.9);
    EXPECT_LT(near / total, 0.5) << "the tone was not moved";
}

TEST(Kortavel, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Kortavel>(Kortavel::kFFTSize); }

TEST(Kortavel, AuhostListsTheParameters) { ExpectListing("Kortavel"); }

TEST_F(AuhostFiles, KortavelRendersAtEveryFFTSize) { ExpectRendersAtEveryFFTSize("Kortavel", true); }

}  // namespace
