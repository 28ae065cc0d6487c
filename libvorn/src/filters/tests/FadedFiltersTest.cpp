#include "filters/VornBiquadCascade.h"
#include "filters/VornHLShelf.h"
#include "filters/VornLowPass.h"

#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace filtertest;

namespace {

// A one-stage cascade whose only coefficient is its gain makes the fade law
// visible: the output of a constant 1 is the current mix of the two gains.
struct GainPair : Vorn::FadedBiquadCascade {
    GainPair() : Vorn::FadedBiquadCascade(1) {}
    void SetGain(float g, bool hold = false)
    {
        float c[5] = {g, 0, 0, 0, 0};
        SetCoefficients(c, hold);
    }
    int SamplesLeft() const { return fadeSamplesLeft; }
};

std::vector<float> RunOnes(GainPair& pair, std::size_t total, std::size_t block, bool adding = false,
                           float base = 0.0f)
{
    std::vector<float> ones(total, 1.0f), out(total, base);
    for (std::size_t start = 0; start < total; start += block)
        pair.ProcessBlock(out.data() + start, ones.data() + start, std::min(block, total - start), adding);
    return out;
}

}  // namespace

TEST(FadedFilters, FadeLawAcrossBlocks)
{
    GainPair pair;
    std::vector<float> out = RunOnes(pair, 256, 64);
    EXPECT_EQ(out, std::vector<float>(256, 1.0f));  // the default cascade is identity

    pair.SetGain(0.0f);
    std::vector<float> ones(64, 1.0f), block(64);
    std::vector<int> left;
    std::vector<float> all;
    for (int b = 0; b < 5; ++b) {
        pair.ProcessBlock(block.data(), ones.data(), 64, false);
        left.push_back(pair.SamplesLeft());
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(left, (std::vector<int>{157, 93, 29, 0, 0}));
    EXPECT_EQ(all[0], 1.0f);  // first faded sample: the old filter alone
    for (int k = 0; k < 221; ++k)
        ASSERT_NEAR(all[k], 1.0f - k / 221.0f, 1e-5f) << k;
    for (int k = 221; k < 320; ++k)
        ASSERT_EQ(all[k], 0.0f);
    EXPECT_EQ(pair.GetFadeState(), 1);
    // The cross-fade never clicks: each step is one 221st of the change.
    EXPECT_LE(MaxFirstDifference(all), 1.0f / 221.0f + 1e-6f);
}

TEST(FadedFilters, ZeroTimeHoldAndCollapsedSets)
{
    GainPair pair;
    pair.SetCrossFadeTime(0.0f);
    pair.SetGain(0.5f);
    std::vector<float> out = RunOnes(pair, 4, 4);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.5f, 0.5f, 0.5f}));

    pair.SetCrossFadeTime(5.0f);
    pair.SetGain(2.0f, true);
    out = RunOnes(pair, 1024, 64);
    EXPECT_EQ(out, std::vector<float>(1024, 0.5f));  // held: never applied

    pair.SetGain(3.0f);  // releases with the new set
    RunOnes(pair, 64, 64);
    EXPECT_TRUE(pair.IsFading());
    pair.SetGain(4.0f);
    pair.SetGain(5.0f);
    out = RunOnes(pair, 192, 64);  // the running fade ends undisturbed
    EXPECT_FLOAT_EQ(out[191], 3.0f);
    out = RunOnes(pair, 256, 64);
    EXPECT_FLOAT_EQ(out[255], 5.0f);  // one fade, to the last set
}

TEST(FadedFilters, InactiveInputZeroBlockAndAdding)
{
    GainPair pair;
    pair.SetGain(0.0f);
    std::vector<float> in(64, 1.0f), out(64, 9.0f);
    float* o[] = {out.data()};
    float* i[] = {in.data()};
    short const off[] = {0};
    pair.Process(o, i, 64, off);
    EXPECT_EQ(out, std::vector<float>(64, 9.0f));
    EXPECT_FALSE(pair.IsFading());
    pair.ProcessBlock(out.data(), in.data(), 0, false);
    EXPECT_TRUE(pair.IsFading());
    EXPECT_EQ(pair.SamplesLeft(), 221);

    std::vector<float> added = RunOnes(pair, 512, 64, true, 2.0f);
    for (int k = 0; k < 221; ++k)
        ASSERT_NEAR(added[k], 3.0f - k / 221.0f, 1e-5f);
    EXPECT_EQ(added[400], 2.0f);
}

TEST(FadedFilters, LongBlocksArePiecedNotReallocated)
{
    GainPair pair;
    pair.Configure(44100.0f, 64, true);
    pair.SetGain(0.25f);
    std::vector<float> out = RunOnes(pair, 1000, 1000);
    for (int k = 0; k < 221; ++k)
        ASSERT_NEAR(out[k], 1.0f - 0.75f * k / 221.0f, 1e-5f);
    EXPECT_EQ(out[999], 0.25f);
}

// Shelves take over the playing filter's state at a fade start; the faded
// shelf changes setting without a click on a running signal.
TEST(FadedFilters, ShelfChangesWithoutAClick)
{
    Vorn::FadedHLShelf shelf;
    std::vector<float> const in = Sine(8192, 440.0, 44100.0, 0.5);
    std::vector<float> out(in.size());
    for (std::size_t start = 0; start < in.size(); start += 128) {
        if (start == 2048)
            shelf.SetParameters(Vorn::HLShelfParameters(-6.0f, 12.0f, 0.0f, -12.0f, 500.0f, 3000.0f));
        shelf.ProcessBlock(out.data() + start, const_cast<float*>(in.data()) + start, 128, false);
    }
    float const slope = static_cast<float>(2.0 * M_PI * 440.0 / 44100.0);
    EXPECT_LT(MaxFirstDifference(out, 1), 0.5f * slope * 2.0f);
}

// A change of level between flat settings,
// its corners low, fades from one level to the other: the outputs taken over
// are brought to the new level, so the poles next to 1 are not set ringing.
TEST(FadedFilters, ShelfLevelChangesAtLowCornersStayBetweenTheTwoLevels)
{
    struct Case { float rate, from, to, low, high; };
    Case const cases[] = {
        {44100, 0, -30, 20, 20},   {44100, -30, 30, 20, 20}, {44100, 0, -30, 20, 40},
        {192000, 0, -30, 20, 20},  {48000, 12, -12, 20, 25},
    };
    for (Case const& c : cases) {
        Vorn::FadedHLShelf shelf;
        shelf.Configure(c.rate, 64, true);
        shelf.SetCrossFadeTime(30.0f);
        shelf.SetParameters(Vorn::HLShelfParameters(0, c.from, c.from, c.from, c.low, c.high));
        std::vector<float> in = Noise(static_cast<std::size_t>(c.rate) / 64 * 64);
        std::vector<float> out(in.size());
        std::size_t const change = in.size() / 256 * 64;
        for (std::size_t start = 0; start < in.size(); start += 64) {
            if (start == change)
                shelf.SetParameters(Vorn::HLShelfParameters(0, c.to, c.to, c.to, c.low, c.high));
            shelf.ProcessBlock(out.data() + start, in.data() + start, 64, false);
        }
        double const louder = std::pow(10.0, std::max(c.from, c.to) / 20.0);
        double const after = std::pow(10.0, c.to / 20.0);
        double peak = 0.0, error = 0.0;
        for (std::size_t i = change; i < in.size(); ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(out[i])) / louder);
            if (i > change + static_cast<std::size_t>(c.rate * 0.04))
                error = std::max(error, std::fabs(out[i] - in[i] * after) / after);
        }
        EXPECT_LT(peak, 1.01) << c.rate << " Hz, " << c.from << " to " << c.to << " dB";
        EXPECT_LT(error, 2e-2) << c.rate << " Hz, " << c.from << " to " << c.to << " dB";
    }
}
