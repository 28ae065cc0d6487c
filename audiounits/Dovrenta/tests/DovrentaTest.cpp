#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "Dovrenta.h"
#include "PluginChecks.h"

namespace {

using namespace spectraltest;

// Exposes the steps so hops can be run on hand-made spectra.
struct Probe : Dovrenta::DovrentaKernel {
    using Dovrenta::DovrentaKernel::DovrentaKernel;
    using Dovrenta::DovrentaKernel::EffectStep;
    using Dovrenta::DovrentaKernel::ReadParameters;
};

// The effect with probe kernels, so that tests reach the kernels' steps.
struct ProbeEffect : Dovrenta {
    using Dovrenta::Dovrenta;
    AUKernelBase* NewKernel() override { return new Probe(this); }
};

// One call of 512 frames at N = 2048 sizes the kernel without running a hop.
Probe* Prepared(PluginHarness<ProbeEffect>& h)
{
    h.Set(Dovrenta::kRandomizePhases, 0);
    std::vector<float> x(512, 0.0f);
    h.Run(x, 512);
    return h.KernelOf<Probe>(0);
}

// Runs one hop on a spectrum whose every bin is value (real) and -value (imaginary);
// returns bin 5 of the result.
float Hop(Probe* k, float value)
{
    DSPSplitComplex& A = k->Frame().Analysis();
    const uint32_t K = k->Frame().Bins();
    for (uint32_t i = 0; i < K; ++i) A.realp[i] = value, A.imagp[i] = -value;
    const DSPSplitComplex& out = k->EffectStep(A, k->Frame().Output());
    EXPECT_EQ(out.imagp[5], -out.realp[5]);
    return out.realp[5];
}

TEST(Dovrenta, TwoFramesAverageTheCurrentAndThePreviousSpectrum)
{
    PluginHarness<ProbeEffect> h;
    h.Set(Dovrenta::kNumFrames, 2);
    Probe* k = Prepared(h);
    EXPECT_EQ(k->FrameCount(), 2u);
    // The spectrum before the first counts as zero.
    const float in[] = {4, 8, -2, 6, 6};
    const float expected[] = {2, 6, 3, 2, 6};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(Hop(k, in[i]), expected[i]) << i;
}

TEST(Dovrenta, ChangingTheCountKeepsTheExactMeanAndLeavesNothingBehind)
{
    // A constant spectrum keeps its level through changes of the count, and once the
    // input stops the output is silent after the new count of hops: no part of the old
    // sum lingers on as a drone.
    PluginHarness<ProbeEffect> h;
    h.Set(Dovrenta::kNumFrames, 100);
    Probe* k = Prepared(h);
    for (int i = 0; i < 300; ++i) Hop(k, 1.0f);
    for (float count : {200.0f, 1000.0f, 50.0f, 999.0f, 3.0f}) {
        h.Set(Dovrenta::kNumFrames, count);
        k->ReadParameters();
        for (int i = 0; i < 1200; ++i) ASSERT_NEAR(Hop(k, 1.0f), 1.0f, 1e-4f) << count << " hop " << i;
    }
    h.Set(Dovrenta::kNumFrames, 40);
    k->ReadParameters();
    float last = 0;
    for (int i = 0; i < 39; ++i) last = Hop(k, 0.0f);
    EXPECT_NEAR(last, 1.0f / 40, 1e-5f);  // the last of the ones
    for (int i = 0; i < 50; ++i) ASSERT_NEAR(Hop(k, 0.0f), 0.0f, 1e-4f) << i;
}

TEST(Dovrenta, SilenceAfterTheInputStopsAndRecoveryFromNonFiniteInput)
{
    for (bool poisoned : {false, true}) {
        PluginHarness<Dovrenta> h;
        h.Set(Dovrenta::kNumFrames, 10);
        std::vector<float> x = Noise(88200, 3);
        if (poisoned) x[20000] = NAN;
        x.resize(x.size() + 88200, 0.0f);
        h.Run(x, 512);
        ASSERT_TRUE(AllFinite(x)) << poisoned;
        float tail = 0;
        for (std::size_t i = 88200 + 10 * 1024 + 8192; i < x.size(); ++i) tail = std::max(tail, std::fabs(x[i]));
        EXPECT_LT(tail, 1e-5f) << poisoned;
    }
}

TEST(Dovrenta, ARunningSumLeavesNoResidueOnceTheInputHasStopped)
{
    // Hundreds of spectra added and subtracted again: two windows after the input stops
    // the output is exact silence, not the rounding left in the sum.
    PluginHarness<Dovrenta> h;
    h.Set(Dovrenta::kFFTSize, 0);  // N = 512, D = 256
    std::vector<float> x = Noise(88064, 8, 0.9f);
    x.resize(x.size() + 4 * 44032, 0.0f);
    h.Run(x, 512);
    float tail = 0;
    for (std::size_t i = x.size() - 44032; i < x.size(); ++i) tail = std::max(tail, std::fabs(x[i]));
    EXPECT_EQ(tail, 0.0f);
}

TEST(Dovrenta, ResetsAndSizeChangesReuseTheHistoryReservedBeforeRendering)
{
    // The history is sized for the largest frame before rendering: the render thread
    // neither frees nor allocates it again.
    PluginHarness<Dovrenta> h;
    std::vector<float> x = Noise(8192, 9);
    h.Run(x, 512);
    const float* memory = h.KernelOf<Dovrenta::DovrentaKernel>(0)->HistoryMemory();
    ASSERT_NE(memory, nullptr);
    for (float size : {0.0f, 7.0f, 3.0f}) {
        h.Set(Dovrenta::kFFTSize, size);
        h.Run(x, 512);
        h.effect->Reset(kAudioUnitScope_Global, 0);
        h.Run(x, 512);
        EXPECT_EQ(h.KernelOf<Dovrenta::DovrentaKernel>(0)->HistoryMemory(), memory) << size;
    }
}

double AveragedToneLevel(double bin, float count)
{
    PluginHarness<Dovrenta> h;
    h.Set(Dovrenta::kNumFrames, count);
    h.Set(Dovrenta::kRandomizePhases, 0);
    const double hz = bin * 44100.0 / 2048.0;
    std::vector<float> x = Sine(hz, 44100, 88200, 0.5f);
    h.Run(x, 512);
    return DftMagnitude(x.data() + 60000, 16384, hz, 44100);
}

TEST(Dovrenta, AveragesComplexSpectraSoTonesSurviveByTheirPhaseStepPerHop)
{
    // The frame measures phase against absolute time: a tone centred on a bin has the
    // same spectrum every hop and any count gives the same level; a tone half a bin off
    // turns by a quarter cycle per hop (with D = N/2), so 20 hops cancel it.
    for (double bin : {139.0, 140.0}) {
        const double two = AveragedToneLevel(bin, 2);
        EXPECT_GT(two, 0.3) << bin;
        EXPECT_NEAR(AveragedToneLevel(bin, 20), two, 0.01 * two) << bin;
    }
    EXPECT_LT(AveragedToneLevel(139.5, 20), 0.01);
}

TEST(Dovrenta, ResetForgetsTheHistory)
{
    ExpectResetForgets<Dovrenta>([](PluginHarness<Dovrenta>& h) { h.Set(Dovrenta::kNumFrames, 1000); });
}

TEST(Dovrenta, StaysFiniteAtEveryParameterExtremeAndAllocatesNothing)
{
    ExpectFiniteAtExtremes<Dovrenta>(Dovrenta::kFFTSize);
    PluginHarness<Dovrenta> h;
    std::vector<float> x = Noise(20480, 4);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Dovrenta, AuhostListsTheParameters) { ExpectListing("Dovrenta"); }

TEST_F(AuhostFiles, DovrentaRendersAtEveryFFTSize) { ExpectRendersAtEveryFFTSize("Dovrenta", true); }

}  // namespace
