#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Orvenail.h"
// after the plug-in, which brings the frame's declarations
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
using Kernel = Orvenail::OrvenailKernel;
constexpr double kRate = 44100.0;

// Every shimmer stage off.
void Neutral(PluginHarness<Orvenail>& h)
{
    h.Set(Orvenail::kJitterAmount, 0);
    h.Set(Orvenail::kSparkleType, 0);
    h.Set(Orvenail::kDelayType, 0);
    h.Set(Orvenail::kBrightness, 0);
}

TEST(Orvenail, AnswersTheClumpNamesInTheGlobalScope)
{
    PluginHarness<Orvenail> h(kRate);
    UInt32 size = 0;
    Boolean writable = true;
    EXPECT_EQ(h.effect->GetPropertyInfo(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, size, writable),
              noErr);
    EXPECT_EQ(size, 16u);
    EXPECT_FALSE(writable);
    EXPECT_EQ(h.effect->GetPropertyInfo(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Input, 0, size, writable),
              kAudioUnitErr_InvalidScope);
    const char* names[4] = {"Jitter", "Amplitude Pulse", "Delay", "Spectral Settings"};
    for (int clump = 1; clump <= 4; ++clump) {
        AudioUnitParameterNameInfo info{clump, 64, nullptr};
        ASSERT_EQ(h.effect->GetProperty(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &info), noErr);
        ASSERT_NE(info.outName, nullptr);
        EXPECT_STREQ(CFStringGetCStringPtr(info.outName, kCFStringEncodingUTF8), names[clump - 1]);
        CFRelease(info.outName);
    }
    const CFStringRef marker = CFSTR("unchanged");
    AudioUnitParameterNameInfo other{5, 64, marker};
    EXPECT_EQ(h.effect->GetProperty(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &other), noErr);
    EXPECT_EQ(other.outName, marker);
    EXPECT_EQ(h.effect->GetProperty(kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Output, 0, &other),
              kAudioUnitErr_InvalidScope);
    // Every parameter says which clump it belongs to.
    AudioUnitParameterInfo info{};
    ASSERT_EQ(h.effect->GetParameterInfo(kAudioUnitScope_Global, Orvenail::kDelayVariance, info), noErr);
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_HasClump);
    EXPECT_EQ(info.clumpID, 3u);
}

TEST(Orvenail, JitterStartsOnlyAboveAQuarterOfTheRate)
{
    PluginHarness<Orvenail> h(48000.0);
    AudioUnitParameterInfo info{};
    ASSERT_EQ(h.effect->GetParameterInfo(kAudioUnitScope_Global, Orvenail::kJitterAbove, info), noErr);
    EXPECT_EQ(info.maxValue, 12000.0f);
}

TEST(Orvenail, WithEveryStageOffTheInputPassesUnchanged)
{
    PluginHarness<Orvenail> h(kRate, 1, 4096);
    Neutral(h);
    h.Set(Orvenail::kFFTSize, 0);
    const std::vector<float> x = Noise(16384, 4);
    std::vector<float> y = x;
    h.Run(y, 256);
    const std::size_t latency = LatencyAfterN(512, 256, 256);
    double error = 0, power = 0;
    for (std::size_t n = latency + 1024; n < y.size(); ++n) {
        error += (y[n] - x[n - latency]) * (y[n] - x[n - latency]);
        power += x[n - latency] * x[n - latency];
    }
    EXPECT_LT(10 * std::log10(error / power), -80.0);
}

TEST(Orvenail, DelaysFollowTheirType)
{
    struct Case {
        float type, variance;
        float input;  // level of a full-scale square wave
        uint32_t low, high;  // delays of bins 0 and K - 1 (N = 512, K = 257)
    } cases[] = {
        {1, 10, 0.5f, 10, 0}, {2, 10, 0.5f, 0, 9}, {4, 70, 1.0f, 70, 70}, {4, 70, 0.25f, 35, 35},
        {5, 0, 1.0f, 0, 0},   {0, 70, 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        PluginHarness<Orvenail> h(kRate, 1, 4096);
        Neutral(h);
        h.Set(Orvenail::kFFTSize, 0);
        h.Set(Orvenail::kDelayType, c.type);
        h.Set(Orvenail::kDelayVariance, c.variance);
        std::vector<float> x(1024);
        for (std::size_t n = 0; n < x.size(); ++n) x[n] = (n & 1) ? c.input : -c.input;
        h.Run(x, 333);
        const Kernel* k = h.KernelOf<Kernel>(0);
        EXPECT_EQ(k->DelayOf(0), c.low) << c.type << " " << c.variance;
        EXPECT_EQ(k->DelayOf(256), c.high) << c.type << " " << c.variance;
    }
}

TEST(Orvenail, ADelayedSpectrumArrivesThatManyHopsLater)
{
    // "Descent" with variance 20 at N = 512: a tone at bin 4 waits trunc((1 - 4/257) 20) =
    // 19 hops (of 256 samples) longer than it does without delay.
    auto onset = [](float variance) {
        PluginHarness<Orvenail> h(kRate, 1, 4096);
        Neutral(h);
        h.Set(Orvenail::kFFTSize, 0);
        h.Set(Orvenail::kDelayType, 1);
        h.Set(Orvenail::kDelayVariance, variance);
        std::vector<float> x = Sine(kRate / 512.0 * 4, kRate, 44100, 0.5f);
        h.Run(x, 256);
        for (std::size_t n = 0; n < x.size(); ++n)
            if (std::fabs(x[n]) > 0.2f) return n;
        return x.size();
    };
    const std::size_t plain = onset(0), delayed = onset(20);
    EXPECT_NEAR(double(delayed) - double(plain), 19.0 * 256, 256.0);
}

TEST(Orvenail, ASpectralDelayOfAnOddOrEvenNumberOfHopsKeepsTheTone)
{
    // "Ascent" at N = 512 delays bin 128 by trunc(128/257 v) hops: v 23 gives 11 and v 25
    // gives 12. The delayed tone is the undelayed one that many hops later, at 0 dB.
    auto render = [](float variance) {
        PluginHarness<Orvenail> h(kRate, 1, 4096);
        Neutral(h);
        h.Set(Orvenail::kFFTSize, 0);
        h.Set(Orvenail::kDelayType, variance > 0 ? 2 : 0);
        h.Set(Orvenail::kDelayVariance, variance);
        std::vector<float> x = Sine(kRate / 512.0 * 128, kRate, 44100, 0.5f);
        h.Run(x, 256);
        return x;
    };
    const std::vector<float> plain = render(0);
    for (auto [variance, hops] : {std::pair<float, std::size_t>{23, 11}, {25, 12}}) {
        const std::vector<float> delayed = render(variance);
        EXPECT_LT(NullDb(delayed, plain, hops * 256, 20000, delayed.size()), -60.0) << hops << " hops";
    }
}

TEST(Orvenail, APositivePulseRateMovesTheBandsUpAndANegativeOneDown)
{
    // Square bands 10 bins wide, 0 and -20 dB; at 40960 Hz and N = 2048 a rate of 40 Hz is one
    // bin per hop. Tones at bins 25 and 28 start in the loud band [20, 30): moving up, the
    // band leaves bin 25 first; moving down, it leaves bin 28 first.
    constexpr double rate = 40960.0;
    auto fall = [&](float pulseRate, int bin) {
        PluginHarness<Orvenail> h(rate, 1, 4096);
        Neutral(h);
        h.Set(Orvenail::kSparkleType, 1);
        h.Set(Orvenail::kSparkleWidth, 10);
        h.Set(Orvenail::kSparkleLevelMax, 0);
        h.Set(Orvenail::kSparkleLevelMin, -20);
        h.Set(Orvenail::kSparkleRate, pulseRate);
        std::vector<float> x = Sine(rate / 2048.0 * bin, rate, 40960, 0.5f);
        h.Run(x, 1024);
        std::size_t loud = 0;
        while (loud < x.size() && std::fabs(x[loud]) < 0.4f) ++loud;
        for (std::size_t n = loud; n + 1024 <= x.size(); n += 1024) {
            float peak = 0.0f;
            for (std::size_t i = n; i < n + 1024; ++i) peak = std::max(peak, std::fabs(x[i]));
            if (peak < 0.1f) return n;
        }
        return x.size();
    };
    for (float pulseRate : {40.0f, -40.0f}) {
        const std::size_t low = fall(pulseRate, 25), high = fall(pulseRate, 28);
        ASSERT_LT(std::max(low, high), std::size_t(40960)) << pulseRate;
        if (pulseRate > 0)
            EXPECT_LT(low, high) << "a positive rate moves the bands up";
        else
            EXPECT_GT(low, high) << "a negative rate moves the bands down";
    }
}

TEST(Orvenail, AnLfoDelayKeepsItsRateWhateverTheBlockSize)
{
    // N = 2048, hop 1024: calls of 1024 and of 2048 frames start output at the same sample;
    // with each hop of a running call taking its own time the LFO delays, and so the outputs,
    // agree once the delays drawn around the start (20 hops at most) have passed.
    auto render = [](UInt32 block) {
        PluginHarness<Orvenail> h(kRate, 1, 4096);
        Neutral(h);
        h.Set(Orvenail::kDelayType, 3);
        h.Set(Orvenail::kLFORate, 7);
        h.Set(Orvenail::kDelayVariance, 20);
        std::vector<float> x = Noise(81920, 5);
        h.Run(x, block);
        return std::vector<float>(x.begin() + 40960, x.end());
    };
    const std::vector<float> one = render(1024), two = render(2048);
    ASSERT_GT(*std::max_element(one.begin(), one.end()), 0.01f);
    EXPECT_EQ(one, two);
}

TEST(Orvenail, FullFeedbackNeverRunsAway)
{
    PluginHarness<Orvenail> h(kRate, 1, 4096);
    Neutral(h);
    h.Set(Orvenail::kFeedback, 100);
    h.Set(Orvenail::kFFTSize, 0);
    std::vector<float> x = Sine(1000.0, kRate, 22050, 0.5f);
    x.resize(std::size_t(kRate * 12), 0.0f);
    h.Run(x, 512);
    ASSERT_TRUE(AllFinite(x));
    EXPECT_EQ(h.KernelOf<Kernel>(0)->Frame().NonFiniteRecoveries(), 0u);
    float early = 0, late = 0;
    for (std::size_t n = 22050; n < 44100; ++n) early = std::max(early, std::fabs(x[n]));
    for (std::size_t n = x.size() - 4096; n < x.size(); ++n) late = std::max(late, std::fabs(x[n]));
    EXPECT_LT(late, early);
}

TEST(Orvenail, StaysFiniteAtEveryParameterExtreme)
{
    ExpectFiniteAtExtremesExcept<Orvenail>(Orvenail::kFFTSize, {});
}

TEST(Orvenail, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Orvenail> h(kRate, 1, 4096);
    h.Set(Orvenail::kFeedback, 50);
    h.Set(Orvenail::kRandomizePhases, 1);
    h.Set(Orvenail::kDelayType, 4);
    std::vector<float> x = Noise(16384, 3);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Orvenail, OnlyTheDelayRingOfTheSizeInUseBecomesResident)
{
    // The ring is reserved for 65536 when the effect is initialised; at 512 a kernel uses
    // 251 rows of 514 floats. Before, the whole reserve (66 MB a channel) was zeroed and
    // resident from the start, 4.6 GB for 64 channels.
    const long largestRing = long(Orvenail::kDelayRows) * (65536 + 2) * long(sizeof(float));
    const long before = ResidentBytes();
    PluginHarness<Orvenail> h(kRate, 1, 4096);
    h.Set(Orvenail::kFFTSize, 0);
    h.Set(Orvenail::kDelayType, 5);
    h.Set(Orvenail::kDelayVariance, 250);
    std::vector<float> x = Noise(44100, 9);
    h.Run(x, 512);
    if (before > 0) {  // no figure under a sanitizer
        EXPECT_LT(ResidentBytes() - before, largestRing / 2);
    }
    ASSERT_TRUE(AllFinite(x));

    // Up to the largest size and back: the rows the large ring wrote are silence again.
    h.Set(Orvenail::kFFTSize, 7);
    h.Run(x, 512);
    h.Set(Orvenail::kFFTSize, 0);
    Neutral(h);
    std::vector<float> silence(44100, 0.0f);
    h.Run(silence, 512);
    for (float s : silence) ASSERT_EQ(s, 0.0f);
}

class OrvenailHost : public AuhostFiles {};
TEST_F(OrvenailHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Orvenail");
    ExpectRendersAtEveryFFTSize("Orvenail", true);
}

}  // namespace
