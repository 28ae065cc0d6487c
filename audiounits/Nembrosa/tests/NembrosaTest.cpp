#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "Nembrosa.h"
#include "PluginHarness.h"

namespace {

using Kernel = Nembrosa::NembrosaKernel;

std::vector<float> Sine(double hz, double rate, std::size_t n, float amplitude = 0.5f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    return x;
}

TEST(Nembrosa, CentresFollowLowHighCountAndSkew)
{
    struct Case {
        float low, high, count, skew;
        std::vector<float> centres;
    } cases[] = {
        {20, 10000, 8, 0.5f, {20, 1267.5f, 2515, 3762.5f, 5010, 6257.5f, 7505, 8752.5f}},
        {5000, 1000, 4, 0.5f, {5000, 5000.25f, 5000.5f, 5000.75f}},  // span of 1 Hz
        {300, 10000, 1, 0.5f, {300}},
        {20, 10000, 3, 1.0f, {20, 10000, 10000}},  // every filter but the first at the top
    };
    for (const Case& c : cases) {
        PluginHarness<Nembrosa> h;
        h.Set(Nembrosa::kLoF, c.low);
        h.Set(Nembrosa::kHiF, c.high);
        h.Set(Nembrosa::kNoF, c.count);
        h.Set(Nembrosa::kSkew, c.skew);
        std::vector<float> x(64, 0.0f);
        h.Run(x, 64);
        for (std::size_t i = 0; i < c.centres.size(); ++i)
            EXPECT_NEAR(h.KernelOf<Kernel>(0)->CentreFrequency(int(i)), c.centres[i], 1e-2) << c.low << " " << i;
    }
}

TEST(Nembrosa, GainIsInAmplitudeDecibels)
{
    // One resonator at the input's frequency passes it at unity: the output level is the gain.
    for (float gainDb : {0.0f, 10.0f, -6.0f}) {
        PluginHarness<Nembrosa> h;
        h.Set(Nembrosa::kNoF, 1);
        h.Set(Nembrosa::kLoF, 1000);
        h.Set(Nembrosa::kQ, 10);
        h.Set(Nembrosa::kGain, gainDb);
        std::vector<float> x = Sine(1000, 44100, 88200);
        h.Run(x, 512);
        float peak = 0;
        for (std::size_t i = 66150; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
        EXPECT_NEAR(peak, 0.5 * std::pow(10.0, gainDb / 20.0), 0.01) << gainDb;
    }
}

TEST(Nembrosa, ACentreAtOrAboveHalfTheRateRingsNowhere)
{
    // One resonator on a sine: at its own centre it passes the sine at unity; above half
    // the rate it must stay silent, not ring at its mirror image (rate - centre).
    struct Case {
        double rate;
        float centre;
        double sineHz;
        bool passes;
    } cases[] = {
        {8000, 3900, 3900, true},   {8000, 5000, 3000, false},
        {16000, 9000, 7000, false},  {11025, 8752.5f, 2272.5, false}, {44100, 10000, 10000, true},
    };
    for (const Case& c : cases) {
        PluginHarness<Nembrosa> h(c.rate);
        h.Set(Nembrosa::kNoF, 1);
        h.Set(Nembrosa::kLoF, c.centre);
        h.Set(Nembrosa::kHiF, c.centre);
        h.Set(Nembrosa::kQ, 10);
        h.Set(Nembrosa::kGain, 0);
        std::vector<float> x = Sine(c.sineHz, c.rate, std::size_t(c.rate));
        h.Run(x, 512);
        float peak = 0;
        for (std::size_t i = x.size() / 2; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
        if (c.passes)
            EXPECT_NEAR(peak, 0.5f, 0.02f) << c.rate << " " << c.centre;
        else
            EXPECT_LT(peak, 1e-3f) << c.rate << " " << c.centre;
    }
}

TEST(Nembrosa, BrightnessWeightsRiseByPowersOfTen)
{
    PluginHarness<Nembrosa> h;
    h.Set(Nembrosa::kBrightness, 2);
    std::vector<float> x(64, 0.0f);
    h.Run(x, 64);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(h.KernelOf<Kernel>(0)->Weight(i), std::pow(10.0, i * 0.25), 1e-4);
}

TEST(Nembrosa, RecoversFromNonFiniteInputAndAllocatesNothing)
{
    PluginHarness<Nembrosa> h;
    std::vector<float> bad(512, 0.0f);
    bad[10] = NAN;
    h.Run(bad, 512);
    std::vector<float> x = Sine(1267.5, 44100, 4096);
    {
        vorntest::AllocationScope scope;
        h.Run(x, 512);
        EXPECT_EQ(scope.Count(), 0u);
    }
    double energy = 0;
    for (float v : x) {
        ASSERT_TRUE(std::isfinite(v));
        energy += v * v;
    }
    EXPECT_GT(energy, 0.0);
}

TEST(Nembrosa, RetuningARingingBankNeverAmplifiesIt)
{
    // A new design reads the resonators' histories with other poles: moving the bank from
    // 10 kHz down to 20 Hz must leave the ringing no louder than it was, and changing the
    // filter count on every block (each change respaces the filters) must not build up.
    struct Change {
        const char* what;
        std::vector<std::pair<AudioUnitParameterID, float>> before, after;
        bool everyBlock;
        float bound;  // the late peak relative to the early one
    } changes[] = {
        {"10 kHz to 20 Hz", {{Nembrosa::kLoF, 10000}, {Nembrosa::kHiF, 10000}},
         {{Nembrosa::kLoF, 20}, {Nembrosa::kHiF, 20}}, false, 1.05f},
        {"filter count on every block", {{Nembrosa::kNoF, 32}}, {{Nembrosa::kNoF, 3}}, true, 4.0f},
    };
    for (const Change& c : changes) {
        PluginHarness<Nembrosa> h;
        for (auto [id, v] : c.before) h.Set(id, v);
        std::vector<float> x = Sine(10000, 44100, 4 * 44032);
        float* data[1] = {x.data()};
        const std::size_t half = x.size() / 2;
        for (std::size_t at = 0; at < x.size(); at += 256) {
            const bool second = at >= half;
            const auto& settings = second && (!c.everyBlock || (at / 256) % 2) ? c.after : c.before;
            if (second || at == 0)
                for (auto [id, v] : settings) h.Set(id, v);
            h.ProcessChannels(data, at, 256);
        }
        float early = 0, late = 0;
        for (std::size_t i = 0; i < half; ++i) early = std::max(early, std::fabs(x[i]));
        for (std::size_t i = half; i < x.size(); ++i) late = std::max(late, std::fabs(x[i]));
        EXPECT_GT(early, 0.01f) << c.what;
        EXPECT_LE(late, c.bound * early) << c.what;
    }
}


TEST(Nembrosa, ATailDiesAwayToExactSilence)
{
    PluginHarness<Nembrosa> h;
    std::vector<float> x(44100 * 40, 0.0f);
    for (std::size_t i = 0; i < 44100; ++i) x[i] = (i * 7919 % 1000) / 1000.0f - 0.5f;
    h.Run(x, 512);
    float last = 0;
    for (std::size_t i = x.size() - 44100; i < x.size(); ++i) last = std::max(last, std::fabs(x[i]));
    EXPECT_EQ(last, 0.0f);
}

}  // namespace
