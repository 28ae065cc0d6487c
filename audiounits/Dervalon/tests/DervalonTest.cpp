#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Dervalon.h"
// after the plug-in, which brings the frame's declarations
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
using Kernel = Dervalon::DervalonKernel;
constexpr double kRate = 44100.0;
constexpr double kBinHz = kRate / 2048.0;

TEST(Dervalon, DefaultsAddAMajorThirdOverHalfTheDrySignalAtGainOne)
{
    // Bin 96: a third up is bin trunc(96 x 2^(1/3)) = 120, a shift by a multiple of 4 bins
    // that keeps the copy's phase in step with the quarter-frame hop. "Gain 1" is the
    // copy's level against the wet half in amplitude dB (the default -0.5 dB among them).
    for (float gainDb : {-0.5f, -6.0f, -20.0f}) {
        PluginHarness<Dervalon> h(kRate, 1, 4096);
        h.Set(Dervalon::kGainOne, gainDb);
        std::vector<float> x = Sine(96 * kBinHz, kRate, 65536, 0.5f);
        h.Run(x, 512);
        const double dry = DftMagnitude(x.data() + 49152, 16384, 96 * kBinHz, kRate);
        const double third = DftMagnitude(x.data() + 49152, 16384, 120 * kBinHz, kRate);
        EXPECT_NEAR(20.0 * std::log10(dry / 0.25), 0.0, 0.2) << "dry half";
        EXPECT_NEAR(20.0 * std::log10(third / 0.25), gainDb, 0.2) << "Gain 1 of " << gainDb << " dB on the copy";
    }
}

TEST(Dervalon, ChordSeriesClimbsByOctavesWithSquaredAmplitudes)
{
    // +700 cents, 4 transpositions of the peak at bin 64: p x 1.498, 2p, 2p x 1.498, 4p
    // with amplitudes a, a^2, a^4, a^8 (a = wet x gain).
    PluginHarness<Dervalon> h(kRate, 1, 4096);
    h.Set(Dervalon::kIntervalOne, 700);
    h.Set(Dervalon::kGainOne, -3);
    h.Set(Dervalon::kNumPartials, 4);
    h.Set(Dervalon::kWetDryMix, 100);
    std::vector<float> x = Sine(64 * kBinHz, kRate, 16384, 0.5f);
    h.Run(x, 512);
    Kernel* k = h.KernelOf<Kernel>(0);
    const DSPSplitComplex& X = k->Frame().Analysis();
    const DSPSplitComplex& Y = k->Frame().Output();
    const double U = std::pow(2.0, 700.0 / 1200.0);
    const double a = std::pow(10.0, -3.0 / 20.0);
    const double input = std::hypot(X.realp[64], X.imagp[64]);
    const double f[4] = {64 * U, 128, 128 * U, 256};
    const double amplitude[4] = {a, a * a, std::pow(a, 4), std::pow(a, 8)};
    for (int i = 0; i < 4; ++i) {
        const int bin = int(float(f[i]));
        EXPECT_NEAR(std::hypot(Y.realp[bin], Y.imagp[bin]) / input, amplitude[i], 0.02 * amplitude[i]) << i;
    }
}

TEST(Dervalon, WithoutTranspositionsOnlyTheDrySignalIsHeard)
{
    for (float mix : {0.0f, 50.0f}) {
        PluginHarness<Dervalon> h(kRate, 1, 4096);
        h.Set(Dervalon::kNumPartials, 0);
        h.Set(Dervalon::kWetDryMix, mix);
        h.Set(Dervalon::kFFTSize, 0);
        const std::vector<float> x = Noise(16384, 8);
        std::vector<float> y = x;
        h.Run(y, 200);
        const float dry = (100.0f - mix) / 100.0f;
        std::vector<float> scaled(y.size());
        for (std::size_t n = 0; n < y.size(); ++n) scaled[n] = y[n] / dry;
        EXPECT_LT(BestLagErrorDb(x, scaled, 3 * 512, 2048), -80.0) << mix;
    }
}

TEST(Dervalon, FeedbackOnCopiesThatPileUpStillDiesAway)
{
    // An interval of 0 cents adds every region onto itself ten times: without a bound the
    // loop would grow at 99 percent.
    PluginHarness<Dervalon> h(kRate, 1, 4096);
    h.Set(Dervalon::kIntervalOne, 0);
    h.Set(Dervalon::kGainOne, 0);
    h.Set(Dervalon::kTranspositionType, 0);
    h.Set(Dervalon::kNumPartials, 10);
    h.Set(Dervalon::kWetDryMix, 100);
    h.Set(Dervalon::kFeedback, 99);
    h.Set(Dervalon::kFFTSize, 0);
    std::vector<float> x = Noise(22050, 9);
    x.resize(44100 * 15, 0.0f);
    h.Run(x, 512);
    ASSERT_TRUE(AllFinite(x));
    float during = 0, tail = 0;
    for (std::size_t n = 0; n < 22050; ++n) during = std::max(during, std::fabs(x[n]));
    for (std::size_t n = x.size() - 4096; n < x.size(); ++n) tail = std::max(tail, std::fabs(x[n]));
    EXPECT_EQ(h.KernelOf<Kernel>(0)->Frame().NonFiniteRecoveries(), 0u);  // never ran away
    EXPECT_LT(during, 1000.0f);
    EXPECT_LT(tail, 1e-3f);
}

TEST(Dervalon, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Dervalon>(Dervalon::kFFTSize); }

TEST(Dervalon, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Dervalon> h(kRate, 1, 4096);
    h.Set(Dervalon::kFeedback, 50);
    h.Set(Dervalon::kUseIntervalTwo, 1);
    h.Set(Dervalon::kRandomizePhases, 1);
    std::vector<float> x = Noise(16384, 3);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class DervalonHost : public AuhostFiles {};
TEST_F(DervalonHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Dervalon");
    ExpectRendersAtEveryFFTSize("Dervalon", true);
}

}  // namespace
