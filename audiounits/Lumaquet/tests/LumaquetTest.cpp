/*
 * Feeds steady tones through the plug-in and checks when threads start, how they end and what is
 * heard. Quick sets up short, repeatable detection for most tests, which then read either the
 * kernel's slot state or the rendered samples. Run and ProcessChannels work in place, so a buffer
 * holds the output afterwards. Because the live input is not passed on, any tone found there comes
 * from a thread.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Lumaquet.h"
// after the plug-in, which brings the frame's declarations
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
using Kernel = Lumaquet::LumaquetKernel;
constexpr double kRate = 44100.0;
// One bin of the 512-point frame that Quick selects, about 86.13 Hz.
constexpr double kBinHz = kRate / 512.0;

// N = 512, quick detection, no variances, no random phases.
void Quick(PluginHarness<Lumaquet>& h)
{
    h.Set(Lumaquet::kFFTSize, 0);
    h.Set(Lumaquet::kStabilityLength, 0.1f);
    h.Set(Lumaquet::kGateHoldOutLength, 0.5f);
    h.Set(Lumaquet::kHoldLengthVar, 0);
    h.Set(Lumaquet::kSilenceLengthVar, 0);
    h.Set(Lumaquet::kRandomizePhases, 0);
    h.Set(Lumaquet::kThreshold, -40);
}

// Exactly on bin 40, about 3445 Hz, so each 512-sample frame spans 40 whole cycles and the
// spectrum stays steady.
std::vector<float> Tone(double seconds) { return Sine(40 * kBinHz, kRate, std::size_t(seconds * kRate), 0.5f); }

TEST(Lumaquet, ASteadyToneStartsThreadsAfterEachHoldOut)
{
    PluginHarness<Lumaquet> h(kRate, 1, 4096);
    Quick(h);
    std::vector<float> x = Tone(3.0);
    float* data[1] = {x.data()};
    std::vector<int> counts;
    // Three seconds give 258 whole blocks, and the thread count is noted after each one.
    for (std::size_t at = 0; at + 512 <= x.size(); at += 512) {
        h.ProcessChannels(data, at, 512);
        counts.push_back(h.KernelOf<Kernel>(0)->ActiveThreads());
    }
    // About 0.1 s of stability, then one thread per 0.5 s hold-out.
    const std::size_t calls = counts.size();
    // Index 4 of 258: five blocks, or about 0.06 s, have been played, which is less than the 0.1 s
    // of stability required.
    EXPECT_EQ(counts[std::size_t(0.05 * calls / 3.0)], 0);
    // Index 25, at about 0.3 s: the first thread has started, and the 0.5 s hold-out still bars a
    // second.
    EXPECT_GE(counts[std::size_t(0.3 * calls / 3.0)], 1);
    EXPECT_LE(counts[std::size_t(0.3 * calls / 3.0)], 1);
    // Starts near 0.1, 0.6, 1.1, 1.6, 2.1 and 2.6 s make six at most; the lower bound leaves room
    // for later detection.
    EXPECT_GE(counts.back(), 4);
    EXPECT_LE(counts.back(), 6);
    // The threads replay the snapshot: the tone is heard.
    EXPECT_GT(DftMagnitude(x.data() + x.size() - 8192, 8192, 40 * kBinHz, kRate), 0.05);
}

TEST(Lumaquet, QuietInputStartsNothingAndStaysSilent)
{
    PluginHarness<Lumaquet> h(kRate, 1, 4096);
    Quick(h);
    h.Set(Lumaquet::kThreshold, 0);  // 0 dBFS: above the -6 dBFS tone
    std::vector<float> x = Tone(2.0);
    h.Run(x, 512);
    EXPECT_EQ(h.KernelOf<Kernel>(0)->ActiveThreads(), 0);
    // Exact zeros are expected, since without a thread there is nothing to add to the output.
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

TEST(Lumaquet, StagesOfNoHopAreSkippedAndThreadsStillEnd)
{
    struct Case {
        float hold, fade, silence;
    } cases[] = {
        {0, 30, 0.5f},  // every fade and hold of 0 hops: the thread only rests
        {2, 0, 0.5f},   // fades of 0 hops: hold and silence only
        {0, 30, 0},     // nothing at all to play
        {2, 30, 0},     // no silence: the thread ends where its silence would be
    };
    for (const Case& c : cases) {
        PluginHarness<Lumaquet> h(kRate, 1, 4096);
        Quick(h);
        h.Set(Lumaquet::kHoldLength, c.hold);
        h.Set(Lumaquet::kFadeInOutPercent, c.fade);
        h.Set(Lumaquet::kSilenceLength, c.silence);
        h.Set(Lumaquet::kThreadLife, 1);
        std::vector<float> x = Tone(1.0);
        // Appends 7 s of silence after the tone, so no new thread starts there and those of life 1
        // have time to end.
        x.resize(std::size_t(kRate * 8), 0.0f);
        h.Run(x, 512);
        ASSERT_TRUE(AllFinite(x)) << c.hold << " " << c.fade << " " << c.silence;
        EXPECT_EQ(h.KernelOf<Kernel>(0)->ActiveThreads(), 0) << c.hold << " " << c.fade << " " << c.silence;
        // With a hold length of 0 there is no sounding stage, so only the other cases are searched
        // for the tone, from 0.5 s on.
        if (c.hold > 0) {
            EXPECT_GT(DftMagnitude(x.data() + std::size_t(0.5 * kRate), 8192, 40 * kBinHz, kRate), 0.05);
        }
    }
}

TEST(Lumaquet, NormalizeAndWetDryDoNotChangeTheOutput)
{
    std::vector<float> reference;
    for (int variant = 0; variant < 3; ++variant) {
        // Puts std::rand at the same point before each variant, because the outputs are compared
        // sample for sample.
        std::srand(3);
        PluginHarness<Lumaquet> h(kRate, 1, 4096);
        Quick(h);
        if (variant == 1) {
            h.Set(Lumaquet::kNormalize, 1);
            h.Set(Lumaquet::kNormalizeLevel, -3);
        }
        if (variant == 2) h.Set(Lumaquet::kWetDry, 0);
        std::vector<float> x = Tone(1.5);
        h.Run(x, 512);
        if (variant == 0)
            reference = x;
        else
            EXPECT_EQ(x, reference) << variant;
    }
}

TEST(Lumaquet, FewerThreadsFreezeTheSlotsAbove)
{
    PluginHarness<Lumaquet> h(kRate, 1, 4096);
    Quick(h);
    std::vector<float> x = Tone(2.5);
    h.Run(x, 512);
    Kernel* k = h.KernelOf<Kernel>(0);
    // The third thread starts at roughly 1.1 s, so slot 2 must be in use by now; otherwise the
    // comparisons below would prove nothing.
    ASSERT_TRUE(k->SlotActive(2));
    const int32_t life = k->SlotLife(2);
    const uint32_t countdown = k->SlotCountdown(2);
    h.Set(Lumaquet::kNumThreads, 2);
    x = Tone(0.5);
    h.Run(x, 512);
    EXPECT_EQ(k->SlotLife(2), life);
    EXPECT_EQ(k->SlotCountdown(2), countdown);
    h.Set(Lumaquet::kNumThreads, 8);
    // The input is now the previous output, not a fresh tone. That is enough, as only the passing
    // of time must lower the life.
    h.Run(x, 512);
    EXPECT_LT(k->SlotLife(2), life);
}

TEST(Lumaquet, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Lumaquet>(Lumaquet::kFFTSize); }

TEST(Lumaquet, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Lumaquet> h(kRate, 1, 4096);
    Quick(h);
    h.Set(Lumaquet::kRandomizePhases, 1);
    std::vector<float> x = Tone(1.0);
    // The first run may allocate while buffers are set up; only the second is counted.
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class LumaquetHost : public AuhostFiles {};
TEST_F(LumaquetHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Lumaquet");
    // The largest frames need a few seconds of steady input before they find it stable.
    WriteSteadyTone(input_, 5.0);
    ExpectRendersAtEveryFFTSize("Lumaquet", true, "--set 'Min. stability length=0.2' --set Threshold=-40");
}

}  // namespace
