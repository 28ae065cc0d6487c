/*
 * Feeds synthetic signals to the effect and judges a partial's life by two readings: the age the
 * kernel reports at a bin and the level found in the rendered output. RunSine collects both in a
 * Timeline, one entry per hop, and LevelAtHop converts a hop index into the place in the output
 * where that hop is heard. The remaining tests cover gliding input, parameter extremes, allocation
 * and the host listing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "AllocationCounter.h"
#include "Vandrico.h"
// after the plug-in, which brings the frame's declarations
#include "PluginChecks.h"

namespace {

using namespace spectraltest;
using Kernel = Vandrico::VandricoKernel;
constexpr double kRate = 44100.0;
constexpr std::size_t kN = 512, kD = 256;  // "FFT Size" 0
constexpr double kBinHz = kRate / double(kN);

struct Timeline {
    std::vector<uint32_t> ages;  // age of the partial at bin 40 after each hop
    std::vector<float> output;
};

// A steady sine at bin 40, one hop per call.
Timeline RunSine(std::initializer_list<std::pair<AudioUnitParameterID, float>> settings, std::size_t hops)
{
    PluginHarness<Vandrico> h(kRate, 1, 4096);
    h.Set(Vandrico::kFFTSize, 0);
    h.Set(Vandrico::kGain, 0);
    // The caller's settings come last and so override the two above; the FFT size has to stay at
    // 0, because kN and kD assume it.
    for (const auto& s : settings) h.Set(s.first, s.second);
    Timeline t;
    // The buffer starts as the input and is overwritten in place, hop by hop, with the output.
    t.output = Sine(40 * kBinHz, kRate, hops * kD, 0.5f);
    float* data[1] = {t.output.data()};
    for (std::size_t hop = 0; hop < hops; ++hop) {
        h.ProcessChannels(data, hop * kD, kD);
        t.ages.push_back(h.KernelOf<Kernel>(0)->AgeAt(40));
    }
    return t;
}

// Output level of the hop whose frame ends at input hop `hop` (latency of one-hop calls).
double LevelAtHop(const Timeline& t, std::size_t hop)
{
    const std::size_t latency = LatencyAfterN(kN, kD, kD);
    // Hop 3 ends at input sample 1024, so its frame starts at 512; the latency moves that to
    // output time, and the 512 samples measured are centred there.
    const std::size_t at = (hop + 1) * kD - kN + latency;
    return DftMagnitude(t.output.data() + at - kD, 2 * kD, 40 * kBinHz, kRate);
}

TEST(Vandrico, APartialFadesInHoldsFadesOutAndEnds)
{
    const Timeline t = RunSine({}, 220);
    // The partial's first hop (age 0) is the one before the first continued hop.
    const std::size_t first = std::find(t.ages.begin(), t.ages.end(), 1u) - t.ages.begin() - 1;
    // If age 1 never appeared, first would be 219, and this stops the test before the loop indexes
    // past the ages.
    ASSERT_LT(first, 4u);
    for (uint32_t a = 1; a < 170; ++a) ASSERT_EQ(t.ages[first + a], a);
    EXPECT_EQ(t.ages[first + 170], 170u);  // faded, not recycled
    EXPECT_LT(LevelAtHop(t, first), 1e-3);
    // Hop 40 of an 80-hop fade-in gives half of the sine's 0.5. Hop 85 lies in the hold (80 to
    // 90), and hop 130 is halfway down the 80-hop fade-out.
    EXPECT_NEAR(LevelAtHop(t, first + 40), 0.25, 0.03);
    EXPECT_NEAR(LevelAtHop(t, first + 85), 0.5, 0.03);
    EXPECT_NEAR(LevelAtHop(t, first + 130), 0.25, 0.03);
    EXPECT_LT(LevelAtHop(t, first + 180), 1e-3);
}

TEST(Vandrico, RecycledPartialsStartAgainEvery170Hops)
{
    const Timeline t = RunSine({{Vandrico::kRecycleFadedPeaks, 1}}, 400);
    const std::size_t first = std::find(t.ages.begin(), t.ages.end(), 1u) - t.ages.begin() - 1;
    for (std::size_t cycle : {170u, 340u}) {
        EXPECT_EQ(t.ages[first + cycle], 0u) << cycle;
        EXPECT_EQ(t.ages[first + cycle + 1], 1u) << cycle;
    }
    // Hop 255 is 85 hops into the second cycle, inside its hold.
    EXPECT_NEAR(LevelAtHop(t, first + 170 + 85), 0.5, 0.03);
}

TEST(Vandrico, WithoutFadeInAContinuedPartialStartsAtFullLevel)
{
    const Timeline t = RunSine({{Vandrico::kFadeIn, 0}}, 20);
    EXPECT_NEAR(LevelAtHop(t, 5), 0.5, 0.03);
}

TEST(Vandrico, AGlidingSineContinuesOnlyWithFuzziness)
{
    for (float fuzziness : {1.0f, 2.0f}) {
        PluginHarness<Vandrico> h(kRate, 1, 4096);
        h.Set(Vandrico::kFFTSize, 0);
        h.Set(Vandrico::kFuzziness, fuzziness);
        // A sine that moves up one bin per hop, from bin 30.
        std::vector<float> x(40 * kD);
        double phase = 0;
        for (std::size_t n = 0; n < x.size(); ++n) {
            // The frequency rises by one bin every kD samples; summing the phase keeps the
            // waveform continuous while it does.
            phase += 2 * M_PI * (30.0 + double(n) / kD) * kBinHz / kRate;
            x[n] = 0.5f * float(std::sin(phase));
        }
        float* data[1] = {x.data()};
        uint32_t oldest = 0;
        for (std::size_t hop = 0; hop < 40; ++hop) {
            h.ProcessChannels(data, hop * kD, kD);
            for (uint32_t b = 20; b < 80; ++b) oldest = std::max(oldest, h.KernelOf<Kernel>(0)->AgeAt(b));
        }
        if (fuzziness < 2)
            EXPECT_LE(oldest, 1u);
        else
            EXPECT_GE(oldest, 30u);
    }
}

TEST(Vandrico, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Vandrico>(Vandrico::kFFTSize); }

TEST(Vandrico, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Vandrico> h(kRate, 1, 4096);
    h.Set(Vandrico::kRandomizePhases, 1);
    std::vector<float> x = Noise(16384, 3);
    h.Run(x, 512);
    // The first run lets buffers reach their size, so only the second is counted.
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class VandricoHost : public AuhostFiles {};
TEST_F(VandricoHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Vandrico");
    ExpectRendersAtEveryFFTSize("Vandrico", true, "--set 'Fade in (windows)=0'");
}

}  // namespace
