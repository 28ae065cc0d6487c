#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ablinor.h"
#include "AllocationCounter.h"
#include "PluginChecks.h"

namespace {

using namespace spectraltest;
using Kernel = Ablinor::AblinorKernel;

constexpr double kHop = 512.0 / 44100.0;

// One call of 512 frames is one hop.
Kernel* RunHops(PluginHarness<Ablinor>& h, int hops)
{
    std::vector<float> x = Noise(512 * std::size_t(hops), 1);
    h.Run(x, 512);
    return h.KernelOf<Kernel>(0);
}

long Nearest(double seconds) { return std::lround(seconds / kHop); }

TEST(Ablinor, FirstHopTurnsEveryBinOffWithBouncingOffDurations)
{
    // c_off = 1.2 between 0.2 and 0.4 s: 0.2, 0.24, 0.288, 0.3456, then the series would
    // pass 0.4, so every later bin keeps 0.3456 s.
    PluginHarness<Ablinor> h;
    Kernel* k = RunHops(h, 1);
    EXPECT_NEAR(k->SecondsPerHop(), kHop, 1e-9);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_TRUE(k->IsOff(i)) << i;
        EXPECT_EQ(k->Countdown(i), Nearest(0.2 * std::pow(1.2, std::min(i, 3u)))) << i;
    }
    EXPECT_EQ(k->Countdown(0), 17);  // 0.2 s is 17.2 hops
}

TEST(Ablinor, OnDurationsRiseAcrossFrequencyThenFallAgainNextHop)
{
    // Off periods of no length: every bin turns on in the second hop, with the on
    // durations the first hop bounced off 0.6 s at bin 11 and the second falls from.
    PluginHarness<Ablinor> h;
    h.Set(Ablinor::kOffDuration, 0);
    h.Set(Ablinor::kMinOff, 0);
    Kernel* k = RunHops(h, 2);
    for (uint32_t i = 0; i < 16; ++i) {
        const int exponent = i <= 11 ? int(i) : 22 - int(i);
        EXPECT_FALSE(k->IsOff(i)) << i;
        EXPECT_EQ(k->Countdown(i), Nearest(0.2 * std::pow(1.1, exponent))) << i;
    }
}

TEST(Ablinor, DurationsOfNoLengthToggleEveryBinEveryHop)
{
    PluginHarness<Ablinor> h;
    for (AudioUnitParameterID id : {Ablinor::kOnDuration, Ablinor::kOffDuration, Ablinor::kMinOn, Ablinor::kMinOff})
        h.Set(id, 0);
    Kernel* k = RunHops(h, 1);
    for (int hop = 1; hop <= 4; ++hop) {
        for (uint32_t i = 0; i < 513; i += 64) {
            EXPECT_EQ(k->IsOff(i), hop % 2 == 1) << "hop " << hop << " bin " << i;
            EXPECT_EQ(k->Countdown(i), 0);
        }
        RunHops(h, 1);
    }
}

TEST(Ablinor, WrapModeRestartsAPassingDurationAtTheMinimum)
{
    PluginHarness<Ablinor> h;
    h.Set(Ablinor::kModulo, 2);
    Kernel* k = RunHops(h, 1);
    // 0.2, 0.24, 0.288, 0.3456, then 0.41 > 0.4 restarts at 0.2: a period of four bins.
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(k->Countdown(i), Nearest(0.2 * std::pow(1.2, int(i % 4)))) << i;
}

TEST(Ablinor, BaseDurationsDriftInTimeAndBounceOffTheirBounds)
{
    // t_on = 2 doubles T_on each hop until it would pass 0.6 s; bounce mode halves it then.
    PluginHarness<Ablinor> h;
    h.Set(Ablinor::kOnMultiplierTime, 2);
    h.Set(Ablinor::kOnDuration, 0.25f);
    h.Set(Ablinor::kMinOn, 0.1f);
    Kernel* k = RunHops(h, 1);  // bin 0 turned off: T_on keeps drifting
    EXPECT_NEAR(k->BaseOnDuration(), 0.5, 1e-6);
    RunHops(h, 1);  // 1.0 would pass 0.6: the direction turns and T_on stays at 0.5
    EXPECT_NEAR(k->BaseOnDuration(), 0.5, 1e-6);
    RunHops(h, 1);
    EXPECT_NEAR(k->BaseOnDuration(), 0.25, 1e-6);
}

TEST(Ablinor, ASteadyToneIsGatedOnAndOffWithThePeriodOfTheDurations)
{
    // Equal durations for every bin (multipliers 1): the whole spectrum is off for 18
    // hops (the toggling hop and 17 more), then on for 18.
    PluginHarness<Ablinor> h;
    h.Set(Ablinor::kOnMultiplierFreq, 1);
    h.Set(Ablinor::kOffMultiplierFreq, 1);
    h.Set(Ablinor::kMinOn, 0);
    h.Set(Ablinor::kMinOff, 0);
    h.Set(Ablinor::kMaxOn, 5);
    h.Set(Ablinor::kMaxOff, 5);
    std::vector<float> x = Sine(861.328125, 44100, 512 * 150);  // bin 20
    h.Run(x, 512);
    std::vector<double> energy;
    for (std::size_t at = 0; at < x.size(); at += 512) {
        double e = 0;
        for (std::size_t i = at; i < at + 512; ++i) e += double(x[i]) * x[i];
        energy.push_back(e / 512);
    }
    // Hop energies well after start-up (a sine of amplitude 0.5 has 0.125): runs of loud and
    // silent hops of about 18 each; the overlap-add fades over the frame's length.
    int transitions = 0;
    std::vector<int> runs;
    int run = 0;
    bool loud = energy[40] > 0.06;
    for (std::size_t i = 40; i < energy.size(); ++i) {
        const bool now = energy[i] > 0.06;
        if (now != loud) {
            ++transitions;
            if (transitions > 1) runs.push_back(run);
            run = 0;
            loud = now;
        }
        ++run;
    }
    ASSERT_GE(runs.size(), 4u);
    EXPECT_LT(*std::min_element(energy.begin() + 40, energy.end()), 1e-4);
    EXPECT_GT(*std::max_element(energy.begin() + 40, energy.end()), 0.1);
    for (int r : runs) EXPECT_NEAR(r, 18, 2);
}

TEST(Ablinor, StaysFiniteAtEveryParameterExtremeAndAllocatesNothing)
{
    ExpectFiniteAtExtremes<Ablinor>(phasevocoder::kNoParameter);
    PluginHarness<Ablinor> h;
    RunHops(h, 2);
    std::vector<float> x = Noise(5120, 2);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Ablinor, AuhostListsTheParameters) { ExpectListing("Ablinor"); }

TEST_F(AuhostFiles, AblinorRendersTheFile) { ExpectRendersAtEveryFFTSize("Ablinor", false); }

}  // namespace
