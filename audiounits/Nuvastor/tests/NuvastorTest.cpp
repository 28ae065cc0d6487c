/*
 * Checks the filter cycle, the glide and the mask by feeding noise through a harness and reading
 * the kernel's state between hops. Several tests set the variations to zero or their minimum,
 * which makes the random draws predictable.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Nuvastor.h"
// after the plug-in, which brings the frame's declarations
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
using Kernel = Nuvastor::NuvastorKernel;
constexpr double kRate = 44100.0;

TEST(Nuvastor, DryMixPassesTheInputUnchanged)
{
    PluginHarness<Nuvastor> h(kRate, 1, 4096);
    // A mix of 0 makes the base gain 1, so painted bands make no difference to the mask.
    h.Set(Nuvastor::kWetDryMix, 0);
    h.Set(Nuvastor::kFFTSize, 0);
    const std::vector<float> x = Noise(16384, 4);
    std::vector<float> y = x;
    h.Run(y, 200);
    EXPECT_LT(BestLagErrorDb(x, y, 3 * 512, 2048), -80.0);
}

TEST(Nuvastor, SilentFiltersAtFullWetLeaveSilence)
{
    PluginHarness<Nuvastor> h(kRate, 1, 4096);
    // The first silence is 861 hops, far longer than one second of noise, and the default mix of
    // 100 makes the base gain 0.
    h.Set(Nuvastor::kSilenceDuration, 20);
    h.Set(Nuvastor::kSilenceDurationVar, 0);
    std::vector<float> x = Noise(44100, 5);
    h.Run(x, 512);
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

TEST(Nuvastor, ZeroLengthPhasesCycleEveryThreeHops)
{
    PluginHarness<Nuvastor> h(kRate, 1, 4096);
    h.Set(Nuvastor::kDuration, 0);
    h.Set(Nuvastor::kDurationVar, 0);
    h.Set(Nuvastor::kSilenceDuration, 0);
    h.Set(Nuvastor::kSilenceDurationVar, 0);
    std::vector<float> x = Noise(1024 * 7, 6);
    float* data[1] = {x.data()};
    std::vector<int32_t> states;
    // The default FFT of 2048 samples has hops of 1024, so each call advances the filters by one
    // step.
    for (int hop = 0; hop < 7; ++hop) {
        h.ProcessChannels(data, std::size_t(hop) * 1024, 1024);
        states.push_back(h.KernelOf<Kernel>(0)->StateOf(0));
    }
    // draw the silence, start, one active hop, and again
    EXPECT_EQ(states, (std::vector<int32_t>{-1, 1, 0, -1, 1, 0, -1}));
}

TEST(Nuvastor, ABandRisesAnOctavePerSecondOfActiveTime)
{
    PluginHarness<Nuvastor> h(kRate, 1, 4096);
    h.Set(Nuvastor::kNumFilters, 1);
    h.Set(Nuvastor::kStartFrequency, 500);
    h.Set(Nuvastor::kStartFrequencyVar, 1);
    h.Set(Nuvastor::kGlidePerSecond, 1200);
    h.Set(Nuvastor::kGlidePerSecondVar, 0);
    h.Set(Nuvastor::kDuration, 20);
    h.Set(Nuvastor::kDurationVar, 0);
    h.Set(Nuvastor::kSilenceDuration, 0);
    h.Set(Nuvastor::kSilenceDurationVar, 0);
    std::vector<float> x = Noise(1024 * 50, 6);
    float* data[1] = {x.data()};
    // The first hop draws the silence and the second the start, so the frequency read next has not
    // glided yet.
    for (int hop = 0; hop < 2; ++hop) h.ProcessChannels(data, std::size_t(hop) * 1024, 1024);
    const Kernel* k = h.KernelOf<Kernel>(0);
    const float start = k->FrequencyOf(0);
    // The variation cannot go below 1 Hz, hence the tolerance.
    EXPECT_NEAR(start, 500.0f, 1.0f);
    for (int hop = 2; hop < 45; ++hop) h.ProcessChannels(data, std::size_t(hop) * 1024, 1024);
    // 43 active hops of 1024 samples: very nearly one second.
    EXPECT_NEAR(std::log2(k->FrequencyOf(0) / start), 43 * 1024.0 / kRate, 1e-3);
    // The band: 5 bins of 1 around the centre bin, the rest removed.
    const std::vector<float>& mask = k->Mask();
    // The mask was painted before the last glide step, so the frequency is divided by one hop's
    // rise. About 983 Hz gives bin 46, and the band is bins 44 to 48.
    const double centre = std::round(1025.0 * k->FrequencyOf(0) / std::pow(2.0, 1024.0 / kRate) / 22050.0);
    int ones = 0;
    for (float m : mask) ones += m == 1.0f ? 1 : 0;
    EXPECT_EQ(ones, 5);
    EXPECT_EQ(mask[std::size_t(centre)], 1.0f);
}

TEST(Nuvastor, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Nuvastor>(Nuvastor::kFFTSize); }

TEST(Nuvastor, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Nuvastor> h(kRate, 1, 4096);
    h.Set(Nuvastor::kDuration, 0.1f);
    h.Set(Nuvastor::kSilenceDuration, 0.1f);
    h.Set(Nuvastor::kRandomizePhases, 1);
    std::vector<float> x = Noise(16384, 3);
    // Start-up allocations fall in this first run, outside the counted scope.
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

// TEST_F takes the suite name from the fixture class, hence a subclass with nothing in it.
class NuvastorHost : public AuhostFiles {};
TEST_F(NuvastorHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Nuvastor");
    // At 50 the base gain is 0.999, so there is output even while the filters are silent.
    ExpectRendersAtEveryFFTSize("Nuvastor", true, "--set 'Wet dry mix=50'");
}

}  // namespace
