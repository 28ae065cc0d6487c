#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Bordakin.h"
// after the plug-in, which brings the frame's declarations
#include "PluginChecks.h"

namespace {

using namespace spectraltest;
using Kernel = Bordakin::BordakinKernel;
constexpr double kRate = 44100.0;
constexpr std::size_t kN = 2048, kD = 1024;
constexpr double kBinHz = kRate / double(kN);

// N = 2048, no initial silence, no random phases.
void Plain(PluginHarness<Bordakin>& h)
{
    h.Set(Bordakin::kFFTSize, 2);
    h.Set(Bordakin::kSilenceFirst, 0);
    h.Set(Bordakin::kRandomizePhases, 0);
}

TEST(Bordakin, DelayDependsOnFrequency)
{
    struct Case {
        float ratio;
        uint32_t bin;
        int32_t countdown;  // after the capturing hop
    } cases[] = {{1, 0, 98}, {1, 512, 48}, {150, 0, 0}, {150, 1024, 48}, {100, 0, 0}, {200, 1024, 0}};
    for (const Case& c : cases) {
        PluginHarness<Bordakin> h(kRate, 1, 4096);
        Plain(h);
        h.Set(Bordakin::kThreshold, -60);
        h.Set(Bordakin::kDelayRatio, c.ratio);
        std::vector<float> x = Noise(kD, 4, 30.0f);  // loud: the first hop sees it through the window's tail
        h.Run(x, kD);
        const Kernel* k = h.KernelOf<Kernel>(0);
        if (c.countdown == 0) {
            EXPECT_NE(k->StageOf(c.bin), Bordakin::DelayWait) << c.ratio << " " << c.bin;
        } else {
            EXPECT_EQ(k->StageOf(c.bin), Bordakin::DelayWait) << c.ratio << " " << c.bin;
            EXPECT_EQ(k->CountdownOf(c.bin), c.countdown) << c.ratio << " " << c.bin;
        }
    }
}

TEST(Bordakin, GatesThatWaitHoldAtMostNBins)
{
    for (float type : {1.0f, 3.0f}) {
        PluginHarness<Bordakin> h(kRate, 1, 4096);
        Plain(h);
        h.Set(Bordakin::kGateType, type);
        h.Set(Bordakin::kNumPartials, 3);
        std::vector<float> x = Noise(kD * 30, 5, 0.9f);
        float* data[1] = {x.data()};
        int32_t most = 0;
        for (std::size_t hop = 0; hop < 30; ++hop) {
            h.ProcessChannels(data, hop * kD, kD);
            most = std::max(most, h.KernelOf<Kernel>(0)->CapturedCount());
        }
        if (type == 3.0f)
            EXPECT_LE(most, 3);
        else
            EXPECT_GT(most, 3);  // the n loudest of every hop, however many are held
    }
}

TEST(Bordakin, NoPartialsCapturesNothing)
{
    for (float type : {1.0f, 2.0f, 3.0f, 4.0f}) {
        PluginHarness<Bordakin> h(kRate, 1, 4096);
        Plain(h);
        h.Set(Bordakin::kGateType, type);
        h.Set(Bordakin::kNumPartials, 0);
        h.Set(Bordakin::kThreshold, -60);
        std::vector<float> x = Noise(kD * 8, 5, 0.9f);
        h.Run(x, kD);
        EXPECT_EQ(h.KernelOf<Kernel>(0)->CapturedCount(), 0) << type;
        for (std::size_t n = 4 * kD; n < x.size(); ++n) ASSERT_EQ(x[n], 0.0f);
    }
}

TEST(Bordakin, BinsWithNothingInThemAreNeverCaptured)
{
    // The rank gates take the n loudest bins even when every bin is 0. Normalized, such
    // holds turned digital silence into held tones.
    for (float type : {1.0f, 3.0f}) {
        for (bool silent : {true, false}) {
            PluginHarness<Bordakin> h(kRate, 1, 4096);
            Plain(h);
            h.Set(Bordakin::kGateType, type);
            h.Set(Bordakin::kNormalize, 1);
            h.Set(Bordakin::kFadeInLength, 0);
            std::vector<float> x = silent ? std::vector<float>(kD * 20, 0.0f) : Noise(kD * 20, 8, 0.5f);
            h.Run(x, kD);
            float peak = 0;
            for (std::size_t n = 4 * kD; n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
            if (silent)
                EXPECT_EQ(peak, 0.0f) << type;
            else
                EXPECT_GT(peak, 1e-4f) << type;  // real partials still sound at the normalize level
        }
    }
    // Unnormalized, a silent start filled gate 3's n places with empty holds, so a tone
    // coming in afterwards went uncaptured for the whole cycle (11.5 s by default).
    PluginHarness<Bordakin> h(kRate, 1, 4096);
    Plain(h);
    h.Set(Bordakin::kGateType, 3);
    std::vector<float> x(kD * 14, 0.0f);
    const std::vector<float> tone = Sine(100 * kBinHz, kRate, kD * 10);
    std::copy(tone.begin(), tone.end(), x.begin() + kD * 4);
    h.Run(x, kD);
    EXPECT_NE(h.KernelOf<Kernel>(0)->StageOf(100), Bordakin::Idle);
}

TEST(Bordakin, ZeroLengthStagesPassThroughSilenceToIdle)
{
    PluginHarness<Bordakin> h(kRate, 1, 4096);
    Plain(h);
    h.Set(Bordakin::kThreshold, -60);
    for (AudioUnitParameterID id : {Bordakin::kFadeInLength, Bordakin::kHoldLength, Bordakin::kHoldVariance,
                                    Bordakin::kFadeOutLength, Bordakin::kSilenceLength, Bordakin::kSilenceLengthVar})
        h.Set(id, 0);
    std::vector<float> x = Noise(kD, 6, 30.0f);
    h.Run(x, kD);
    EXPECT_EQ(h.KernelOf<Kernel>(0)->StageOf(100), Bordakin::FadeOut);
    EXPECT_EQ(h.KernelOf<Kernel>(0)->CountdownOf(100), 0);
    std::vector<float> silence(kD, 0.0f);
    h.Run(silence, kD);
    EXPECT_EQ(h.KernelOf<Kernel>(0)->StageOf(100), Bordakin::Idle);
}

TEST(Bordakin, HeldBinsRingOnAfterTheInputStops)
{
    PluginHarness<Bordakin> h(kRate, 1, 4096);
    Plain(h);
    // Just under the tone's -6 dBFS: its bin is captured once the frame holds the tone.
    h.Set(Bordakin::kThreshold, -7.0f);
    h.Set(Bordakin::kFadeInLength, 0);
    h.Set(Bordakin::kHoldLength, 10);
    h.Set(Bordakin::kHoldVariance, 0);
    h.Set(Bordakin::kDecay, 100);
    std::vector<float> x = Sine(100 * kBinHz, kRate, 44100, 0.5f);
    x.resize(44100 * 3, 0.0f);
    h.Run(x, 512);
    // Two seconds after the input ended the tone is still there, held steady.
    const double a = DftMagnitude(x.data() + 88200, 8192, 100 * kBinHz, kRate);
    const double b = DftMagnitude(x.data() + 88200 + 32768, 8192, 100 * kBinHz, kRate);
    EXPECT_GT(a, 0.05);
    EXPECT_NEAR(a, b, 0.01 * a);
}

TEST(Bordakin, WithNothingCapturedAndNoZeroingTheInputPassesTurnedPerBin)
{
    PluginHarness<Bordakin> h(kRate, 1, 4096);
    Plain(h);
    h.Set(Bordakin::kGateType, 1);
    h.Set(Bordakin::kNumPartials, 0);
    h.Set(Bordakin::kZeroPartials, 0);
    std::vector<float> x = Sine(100 * kBinHz, kRate, 65536, 0.5f);
    h.Run(x, 512);
    EXPECT_NEAR(DftMagnitude(x.data() + 49152, 16384, 100 * kBinHz, kRate), 0.5, 0.02);
}

TEST(Bordakin, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Bordakin>(Bordakin::kFFTSize); }

TEST(Bordakin, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Bordakin> h(kRate, 1, 4096);
    h.Set(Bordakin::kGateType, 4);
    h.Set(Bordakin::kPulseRate, 2);
    h.Set(Bordakin::kPulseRateVar, 1);
    std::vector<float> x = Noise(16384, 3);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class BordakinHost : public AuhostFiles {};
TEST_F(BordakinHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Bordakin");
    ExpectRendersAtEveryFFTSize("Bordakin", true, "--set 'Hold silence first=0' --set 'Zero partials under threshold=0'");
}

}  // namespace
