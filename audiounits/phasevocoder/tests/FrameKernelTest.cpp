// A spectral plug-in end to end through the kit: an effect with "FFT Size" and "Gain"
// whose effect step passes A, as a host renders it in place, stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "PluginHarness.h"
#include "phasevocoder/FrameKernel.h"

namespace {

using namespace phasevocoder;

const ParameterSpec kParams[2] = {
    {"Gain", kAudioUnitParameterUnit_Decibels, -30, 30, 0, 0, nullptr, 0, 0},
    {"FFT Size", kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, kFFTSizeValueStrings, 8, 0},
};

class PassEffect : public VornEffect {
public:
    explicit PassEffect(AudioComponentInstance instance) : VornEffect(instance, kParams, 2, true) {}
    class Kernel : public SpectralKernel {
    public:
        explicit Kernel(AUEffectBase* unit) : SpectralKernel(unit, SpectralFrameSettings{}, 1, 0) {}
        int reallocations = 0;

    protected:
        bool OnReallocate() override { return ++reallocations > 0; }
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex&) override { return A; }
    };
    AUKernelBase* NewKernel() override { return new Kernel(this); }
};

TEST(SpectralKernel, PassesBothChannelsDelayedAndFollowsFFTSizeAndReset)
{
    PluginHarness<PassEffect> h(44100.0, 2, 4096);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> l(40000), r(40000);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = d(rng), r[i] = d(rng);
    const std::vector<float> l0 = l, r0 = r;
    float* data[2] = {l.data(), r.data()};
    for (std::size_t at = 0; at + 512 <= l.size(); at += 512) h.ProcessChannels(data, at, 512);
    // N = 2048, D = 1024, blocks of 512: output starts in call 5, latency 5 * 512 + 3072.
    const std::size_t latency = 5 * 512 + 3 * 1024;
    for (std::size_t i = latency + 4096; i < 39936; ++i) {
        ASSERT_NEAR(l[i], l0[i - latency], 1e-4f) << i;
        ASSERT_NEAR(r[i], r0[i - latency], 1e-4f) << i;
    }
    auto* kernel = h.KernelOf<PassEffect::Kernel>(0);
    // Sized once for each of the eight FFT sizes at initialisation, then once at the start.
    EXPECT_EQ(kernel->reallocations, 9);
    EXPECT_EQ(kernel->FFTSize(), 2048u);

    h.Set(1, 3);  // 4096: re-allocates, silent again
    std::vector<float> z(512, 0.3f), z2(512, 0.3f);
    float* zd[2] = {z.data(), z2.data()};
    h.ProcessChannels(zd, 0, 512);
    EXPECT_EQ(kernel->FFTSize(), 4096u);
    EXPECT_EQ(kernel->reallocations, 10);
    for (float v : z) ASSERT_EQ(v, 0.0f);

    h.effect->Reset(kAudioUnitScope_Global, 0);
    vorntest::AllocationScope none;
    EXPECT_EQ(none.Count(), 0u);
    h.ProcessChannels(zd, 0, 512);
    EXPECT_EQ(kernel->reallocations, 11);

    // Once sized, render calls allocate nothing.
    vorntest::AllocationScope scope;
    for (int i = 0; i < 20; ++i) h.ProcessChannels(zd, 0, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(SpectralKernel, RenderCallsNeverAllocateOrPlanWhateverTheFFTSizeBecomes)
{
    // Every FFT size in turn, back and forth, out-of-range values and host resets between
    // render calls: nothing is allocated and the FFT planner's lock is never taken while
    // rendering.
    PluginHarness<PassEffect> h(44100.0, 2, 4096);
    std::vector<float> l(1024, 0.25f), r(1024, -0.25f);
    float* data[2] = {l.data(), r.data()};
    h.ProcessChannels(data, 0, 512);
    const float indices[] = {0, 7, 3, 1, 6, 2, 5, 4, -3, 12, 7, 0};
    for (float index : indices) {
        h.Set(1, index);
        vorntest::AllocationScope scope;
        const unsigned long locks = accelerate::PlannerLockCount();
        for (int call = 0; call < 8; ++call) h.ProcessChannels(data, 0, 1024);
        if (index == 4) h.effect->Reset(kAudioUnitScope_Global, 0);
        for (int call = 0; call < 8; ++call) h.ProcessChannels(data, 0, 1024);
        EXPECT_EQ(scope.Count(), 0u) << "FFT Size " << index;
        EXPECT_EQ(accelerate::PlannerLockCount(), locks) << "FFT Size " << index;
        EXPECT_EQ(h.KernelOf<PassEffect::Kernel>(0)->FFTSize(), FFTSizeForIndex(index));
    }
}

}  // namespace
