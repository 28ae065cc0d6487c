#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Marvolen.h"
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
constexpr double kRate = 44100.0;
constexpr double kBinHz = kRate / 2048.0;  // N = 2048 (the default "FFT Size")

// Renders a steady sine at bin `bin` of a 2048-point frame and returns the last 16384
// output samples.
std::vector<float> ShiftedSine(double bin, std::initializer_list<std::pair<AudioUnitParameterID, float>> settings)
{
    PluginHarness<Marvolen> h(kRate, 1, 4096);
    for (const auto& s : settings) h.Set(s.first, s.second);
    std::vector<float> x = Sine(bin * kBinHz, kRate, 65536, 0.5f);
    h.Run(x, 512);
    return std::vector<float>(x.end() - 16384, x.end());
}

TEST(Marvolen, MovesASineByTheNumberOfBins)
{
    struct Case {
        double inputBin;
        float shift;
        bool rotate;
        double outputBin;
    } cases[] = {
        {100, 10, false, 110}, {100, -10, false, 90}, {300, 40, false, 340},
        // Bins shifted past the top re-enter at the bottom, and the other way round.
        {1020, 10, true, 5}, {4, -10, true, 1019},
    };
    for (const Case& c : cases) {
        const std::vector<float> y =
            ShiftedSine(c.inputBin, {{Marvolen::kBinsToShift, c.shift}, {Marvolen::kRotate, c.rotate ? 1.0f : 0.0f}});
        const double moved = DftMagnitude(y.data(), y.size(), c.outputBin * kBinHz, kRate);
        const double left = DftMagnitude(y.data(), y.size(), c.inputBin * kBinHz, kRate);
        EXPECT_NEAR(moved, 0.5, 0.05) << c.inputBin << " by " << c.shift;
        EXPECT_LT(left, 0.005) << c.inputBin << " by " << c.shift;
    }
}

TEST(Marvolen, WithoutRotateBinsPastAnEndAreLost)
{
    const std::vector<float> y = ShiftedSine(1020, {{Marvolen::kBinsToShift, 10}});
    float peak = 0;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1e-3f);
}

TEST(Marvolen, NoShiftIsSilenceWhateverTheOtherSettings)
{
    const std::vector<float> y = ShiftedSine(100, {{Marvolen::kBinsToShift, 0},
                                                   {Marvolen::kOriginalMultiplier, 100},
                                                   {Marvolen::kNumInstantFeedback, 5},
                                                   {Marvolen::kInstantFeedback, 90},
                                                   {Marvolen::kFeedback, 50}});
    for (float v : y) ASSERT_EQ(v, 0.0f);
}

TEST(Marvolen, InstantFeedbackAddsCopiesAtMultiplesOfTheShiftWithFallingWeight)
{
    const std::vector<float> y = ShiftedSine(
        100, {{Marvolen::kBinsToShift, 20}, {Marvolen::kNumInstantFeedback, 2}, {Marvolen::kInstantFeedback, 50}});
    const double weights[3] = {1.0, 0.5, 0.25};
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(DftMagnitude(y.data(), y.size(), (100 + 20 * j) * kBinHz, kRate), 0.5 * weights[j - 1], 0.03) << j;
    // A fourth copy would lie at bin 180: there is none.
    EXPECT_LT(DftMagnitude(y.data(), y.size(), 180 * kBinHz, kRate), 0.005);
}

TEST(Marvolen, FeedbackRepeatsTheShiftAtMultiplesOfIt)
{
    // The fed-back spectrum is a hop late, so its resynthesis is not at its spectral
    // weight; its copies appear at 2h and 3h, weaker than the first, and nowhere else.
    const std::vector<float> y = ShiftedSine(100, {{Marvolen::kBinsToShift, 20}, {Marvolen::kFeedback, 50}});
    const double first = DftMagnitude(y.data(), y.size(), 120 * kBinHz, kRate);
    EXPECT_NEAR(first, 0.5, 0.01);
    for (int bin : {140, 160}) {
        const double copy = DftMagnitude(y.data(), y.size(), bin * kBinHz, kRate);
        EXPECT_GT(copy, 0.1 * first) << bin;
        EXPECT_LT(copy, 0.5 * first) << bin;
    }
    EXPECT_LT(DftMagnitude(y.data(), y.size(), 130 * kBinHz, kRate), 0.01 * first);
}

TEST(Marvolen, FeedbackThroughCopiesThatGainEnergyStillDiesAway)
{
    // Ten copies of weight 0.99 and rotation make the loop gain far above 1.
    PluginHarness<Marvolen> h(kRate, 1, 4096);
    h.Set(Marvolen::kBinsToShift, 3);
    h.Set(Marvolen::kRotate, 1);
    h.Set(Marvolen::kNumInstantFeedback, 10);
    h.Set(Marvolen::kInstantFeedback, 99);
    h.Set(Marvolen::kFeedback, 90);
    std::vector<float> x = Noise(44100, 5, 0.5f);
    x.resize(44100 * 12, 0.0f);
    h.Run(x, 512);
    ASSERT_TRUE(AllFinite(x));
    float tail = 0;
    for (std::size_t n = x.size() - 4096; n < x.size(); ++n) tail = std::max(tail, std::fabs(x[n]));
    EXPECT_LT(tail, 1e-3f);
}

TEST(Marvolen, StaysFiniteAtEveryParameterExtreme)
{
    // With "Original multiplier" up the output is a product of two spectra, whose level
    // grows with the square of the input's.
    ExpectFiniteAtExtremesExcept<Marvolen>(Marvolen::kFFTSize, {Marvolen::kOriginalMultiplier});
}

TEST(Marvolen, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Marvolen> h(kRate, 1, 4096);
    h.Set(Marvolen::kRandomizePhases, 1);
    h.Set(Marvolen::kFeedback, 50);
    h.Set(Marvolen::kBrightness, 50);
    std::vector<float> x = Noise(8192, 3);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class MarvolenHost : public AuhostFiles {};
TEST_F(MarvolenHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Marvolen");
    ExpectRendersAtEveryFFTSize("Marvolen", true);
}

}  // namespace
