#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Ruvelomb.h"
#include "PluginChecks.h"

namespace {

using namespace spectraltest;
using Kernel = Ruvelomb::RuvelombKernel;
constexpr double kRate = 44100.0;
constexpr double kBinHz = kRate / 2048.0;

std::vector<float> Tones(std::initializer_list<double> bins, std::size_t n)
{
    std::vector<float> x(n, 0.0f);
    for (double b : bins) {
        const std::vector<float> s = Sine(b * kBinHz, kRate, n, 0.2f);
        for (std::size_t i = 0; i < n; ++i) x[i] += s[i];
    }
    return x;
}

// Short, fixed glides and no random phases: a steady input comes out steady.
void SteadySettings(PluginHarness<Ruvelomb>& h)
{
    h.Set(Ruvelomb::kInterpolationLength, 0.1f);
    h.Set(Ruvelomb::kInterpLengthVariance, 0);
    h.Set(Ruvelomb::kRandomizePhases, 0);
}

TEST(Ruvelomb, GlidesSettleOnASteadyTone)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    SteadySettings(h);
    std::vector<float> x = Tones({100}, 65536);
    h.Run(x, 512);
    // The glides hold each bin's captured value: a steady tone settles steady, at its level.
    const double a = DftMagnitude(x.data() + 32768, 16384, 100 * kBinHz, kRate);
    const double b = DftMagnitude(x.data() + 49152, 16384, 100 * kBinHz, kRate);
    EXPECT_NEAR(20.0 * std::log10(a / b), 0.0, 0.05);
    EXPECT_NEAR(20.0 * std::log10(b / 0.2), 0.0, 0.2);
}

TEST(Ruvelomb, GateLevelPassesSinesAboveItInDBFS)
{
    for (float T : {-20.0f, -40.0f}) {
        for (float offset : {3.0f, -3.0f}) {
            PluginHarness<Ruvelomb> h(kRate, 1, 4096);
            SteadySettings(h);
            h.Set(Ruvelomb::kGateLevel, T);
            const float amplitude = float(std::pow(10.0, (T + offset) / 20.0));
            std::vector<float> x = Sine(100 * kBinHz, kRate, 65536, amplitude);
            h.Run(x, 512);
            const double level = 20.0 * std::log10(DftMagnitude(x.data() + 49152, 16384, 100 * kBinHz, kRate) / amplitude);
            if (offset > 0)
                EXPECT_NEAR(level, 0.0, 0.3) << T << " dB";
            else
                EXPECT_LT(level, -60.0) << T << " dB";
        }
    }
}

TEST(Ruvelomb, HiBinCutoffClearsEverythingAboveIt)
{
    // 2048 points: the upper cutoff is a percentage of the band's 1024 bins, so 50 percent
    // is bin 512 (11 kHz) and 99 percent bin 1013 (21.8 kHz); everything above is cleared.
    struct Case {
        float hi;
        double bin;
        bool passes;
    } cases[] = {{50, 400, true}, {50, 600, false}, {50, 900, false}, {10, 90, true}, {10, 110, false},
                 {99, 1000, true}, {99, 1020, false}, {100, 1020, true}, {100, 700, true}};
    for (const Case& c : cases) {
        PluginHarness<Ruvelomb> h(kRate, 1, 4096);
        SteadySettings(h);
        h.Set(Ruvelomb::kHiBinCutoff, c.hi);
        std::vector<float> x = Tones({c.bin}, 65536);
        h.Run(x, 512);
        const double m = DftMagnitude(x.data() + 49152, 16384, c.bin * kBinHz, kRate);
        if (c.passes)
            EXPECT_GT(m, 0.1) << c.hi << " " << c.bin;
        else
            EXPECT_LT(m, 1e-3) << c.hi << " " << c.bin;
    }
}

TEST(Ruvelomb, LoBinCutoffIsAShareOfAQuarterOfTheFrame)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    SteadySettings(h);
    h.Set(Ruvelomb::kLoBinCutoff, 50);  // bins 0 .. 255 cleared
    std::vector<float> x = Tones({200, 300}, 65536);
    h.Run(x, 512);
    EXPECT_LT(DftMagnitude(x.data() + 49152, 16384, 200 * kBinHz, kRate), 1e-3);
    EXPECT_GT(DftMagnitude(x.data() + 49152, 16384, 300 * kBinHz, kRate), 0.1);
}

TEST(Ruvelomb, CombFiltersSitOnTheDegreesOfTheScale)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    h.Set(Ruvelomb::kScaleType, 5);  // major scale
    h.Set(Ruvelomb::kCombFundamental, 200);
    h.Set(Ruvelomb::kNumberOfOctaves, 2);
    std::vector<float> x(512, 0.0f);
    h.Run(x, 512);
    const float* f = h.KernelOf<Kernel>(0)->CombFrequencies();
    const int semitones[7] = {0, 2, 4, 5, 7, 9, 11};
    for (int octave = 0; octave < 2; ++octave)
        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR(f[octave * 7 + i], 200.0 * std::pow(2.0, octave + semitones[i] / 12.0), 0.01) << octave << i;
    EXPECT_EQ(f[14], 0.0f);
    // A third octave appears as soon as it is asked for.
    h.Set(Ruvelomb::kNumberOfOctaves, 3);
    h.Run(x, 512);
    EXPECT_NEAR(f[14], 800.0, 0.01);
    EXPECT_NEAR(f[20], 800.0 * std::pow(2.0, 11 / 12.0), 0.02);
}

TEST(Ruvelomb, CombStageAtFullLevelFeedsTheFrameWithTheCombSum)
{
    // An impulse through the comb alone: the filter at 441 Hz (100-sample delay, scale
    // "Octaves", one octave) returns it after 100 samples, divided by 500 r.
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    h.Set(Ruvelomb::kScaleType, 1);
    h.Set(Ruvelomb::kCombFundamental, 441);
    h.Set(Ruvelomb::kNumberOfOctaves, 1);
    h.Set(Ruvelomb::kCombLevel, 100);
    h.Set(Ruvelomb::kFilterResonance, 50);
    h.Set(Ruvelomb::kInterpolationLength, 0.1f);
    h.Set(Ruvelomb::kInterpLengthVariance, 0);
    h.Set(Ruvelomb::kRandomizePhases, 0);
    std::vector<float> x(65536, 0.0f);
    for (std::size_t n = 0; n < x.size(); n += 2048) x[n] = 1.0f;  // a 21.5 Hz pulse train
    h.Run(x, 512);
    // The pulses come back as a 441 Hz comb response of level 1 / (500 * 0.5) = 1/250.
    const double m = DftMagnitude(x.data() + 32768, 32768, 441.0, kRate);
    EXPECT_GT(m, 0.0);
    float peak = 0;
    for (std::size_t n = 32768; n < x.size(); ++n) peak = std::max(peak, std::fabs(x[n]));
    EXPECT_LT(peak, 0.05f);
    EXPECT_GT(peak, 1e-4f);
}

TEST(Ruvelomb, FlangerMixesADelayedCopy)
{
    PluginHarness<Ruvelomb> dry(kRate, 1, 4096), wet(kRate, 1, 4096);
    for (auto* h : {&dry, &wet}) SteadySettings(*h);
    wet.Set(Ruvelomb::kFlangerAmount, 50);
    std::vector<float> a = Tones({100}, 65536), b = a;
    dry.Run(a, 512);
    wet.Run(b, 512);
    double difference = 0;
    for (std::size_t n = 49152; n < a.size(); ++n) difference += std::fabs(a[n] - b[n]);
    EXPECT_GT(difference, 1.0);
    EXPECT_TRUE(AllFinite(b));
}

// Noise with `param` at `on`, then at `off` (with more noise while off when
// asked), five silent seconds and `param` back at `on`: the peaks of the
// loud part and of the second after the return.
struct Return {
    float loud, after;
};
Return TurnedBackOnAfterASilence(PluginHarness<Ruvelomb>& h, AudioUnitParameterID param, float on, float off,
                                 bool playWhileOff)
{
    h.Set(param, on);
    std::vector<float> loud = Noise(88064, 5);
    h.Run(loud, 512);
    Return r{0, 0};
    for (float v : loud) r.loud = std::max(r.loud, std::fabs(v));
    h.Set(param, off);
    if (playWhileOff) {
        std::vector<float> noise = Noise(44032, 6);
        h.Run(noise, 512);
    }
    std::vector<float> silence(5 * 44032, 0.0f);
    h.Run(silence, 512);
    h.Set(param, on);
    std::vector<float> back(44032, 0.0f);
    h.Run(back, 512);
    for (float v : back) r.after = std::max(r.after, std::fabs(v));
    return r;
}

TEST(Ruvelomb, AFlangerSwitchedBackOnPlaysNothingOfWhatCameBeforeTheSilence)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    SteadySettings(h);
    EXPECT_EQ(TurnedBackOnAfterASilence(h, Ruvelomb::kFlangerAmount, 50, 0, true).after, 0.0f);
}

TEST(Ruvelomb, CombsTurnedBackUpRingWithTheRecentInputNotWithWhatTheyHeldBefore)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    SteadySettings(h);
    Return const r = TurnedBackOnAfterASilence(h, Ruvelomb::kCombLevel, 100, 0, true);
    EXPECT_GT(r.loud, 0.01f);
    EXPECT_LT(r.after, 1e-3f * r.loud);  // five seconds of ringing out at a feedback of 0.99
}

TEST(Ruvelomb, CombsThatComeBackIntoUseStartEmpty)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    SteadySettings(h);
    h.Set(Ruvelomb::kCombLevel, 100);
    Return const r = TurnedBackOnAfterASilence(h, Ruvelomb::kNumberOfOctaves, 4, 1, false);
    EXPECT_GT(r.loud, 0.01f);
    EXPECT_LT(r.after, 1e-3f * r.loud);
}

TEST(Ruvelomb, CombsRecoverFromANonFiniteInputWhateverTheirLevel)
{
    for (float level : {0.0f, 100.0f}) {
        PluginHarness<Ruvelomb> h(kRate, 1, 4096);
        SteadySettings(h);
        h.Set(Ruvelomb::kCombLevel, level);
        std::vector<float> bad = Noise(8192, 5);
        bad[1000] = NAN;
        h.Run(bad, 512);
        h.Set(Ruvelomb::kCombLevel, 100);
        std::vector<float> x = Noise(88064, 6);
        h.Run(x, 512);
        ASSERT_TRUE(AllFinite(x)) << level;
        float peak = 0;
        for (std::size_t i = 44032; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
        EXPECT_GT(peak, 0.01f) << level;
    }
}

TEST(Ruvelomb, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Ruvelomb>(Ruvelomb::kFFTSize); }

TEST(Ruvelomb, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Ruvelomb> h(kRate, 1, 4096);
    h.Set(Ruvelomb::kCombLevel, 50);
    h.Set(Ruvelomb::kFlangerAmount, 50);
    h.Set(Ruvelomb::kGateLevel, -30);
    std::vector<float> x = Noise(8192, 3);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Ruvelomb, OnlyTheStretchesTheCombsCycleThroughBecomeResident)
{
    // 70 comb lines of a second each, 54 MB a channel at 192 kHz; a comb only cycles
    // through rate / frequency of its line.
    const double rate = 192000.0;
    const long lines = long(Ruvelomb::kCombFilters) * long(rate) * long(sizeof(float));
    const long before = ResidentBytes();
    PluginHarness<Ruvelomb> h(rate, 1, 4096);
    h.Set(Ruvelomb::kCombLevel, 50);
    h.Set(Ruvelomb::kNumberOfOctaves, 9);
    h.Set(Ruvelomb::kFFTSize, 0);
    std::vector<float> x = Noise(std::size_t(rate / 2), 4);
    h.Run(x, 512);
    if (before > 0) {  // no figure under a sanitizer
        EXPECT_LT(ResidentBytes() - before, lines / 2);
    }
    ASSERT_TRUE(AllFinite(x));
}

class RuvelombHost : public AuhostFiles {};
TEST_F(RuvelombHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Ruvelomb");
    ExpectRendersAtEveryFFTSize("Ruvelomb", true, "--set 'Interpolation length=0.2'");
}

}  // namespace
