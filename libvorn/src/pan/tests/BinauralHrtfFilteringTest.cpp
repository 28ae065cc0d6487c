// The per-ear HRTF filtering unit: sizes, paths, held coefficient sets.
#include "pan/VornBinauralPanningHrtfFiltering.h"

#include "BinauralTestUtils.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Vorn::HrtfFiltering;

namespace {

std::vector<float> impulse(std::size_t n)
{
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> run(HrtfFiltering& unit, std::vector<float> x)
{
    std::vector<float> y(x.size());
    unit.Process(y.data(), x.data(), x.size());
    return y;
}

}  // namespace

TEST(HrtfFiltering, CoefficientCountsGiveStagesAndOrders)
{
    HrtfFiltering unit(Vorn::HRTFFilterBiquadCascade, true);
    struct Case {
        unsigned int given, stages;
    } const biquad[] = {{25, 6}, {26, 6}, {9, 2}, {1, 0}};
    for (auto const& c : biquad) {
        unit.SetNumCoefficients(c.given);
        EXPECT_EQ(unit.GetNumStages(), c.stages) << c.given;
        EXPECT_EQ(unit.GetNumCoefficients(), 4 * c.stages + 1);
    }
    // No filter at all must not wrap to a huge stage count or order.
    unit.SetNumCoefficients(9);
    unit.SetNumCoefficients(0);
    EXPECT_EQ(unit.GetNumStages(), 2u);

    unit.SetFilterType(Vorn::HRTFFilterFIR);
    unit.SetNumCoefficients(128);
    EXPECT_EQ(unit.GetFIROrder(), 127u);
    EXPECT_EQ(unit.GetNumCoefficients(), 128u);
    unit.SetNumCoefficients(0);
    EXPECT_EQ(unit.GetNumCoefficients(), 128u);
    unit.SetFilterType(Vorn::HRTFFilterBiquadCascade);
    EXPECT_EQ(unit.GetNumStages(), 2u);
    unit.SetFilterType(Vorn::HRTFFilterFIR);
    EXPECT_EQ(unit.GetNumCoefficients(), 128u);

    // Fewer floats than the filter reads are refused.
    std::vector<float> shortSet(10, 0.0f);
    EXPECT_FALSE(unit.SetCoefficients(shortSet.data(), 10, false));
}

TEST(HrtfFiltering, PathsCopyFirAndDelayedCascade)
{
    std::vector<float> const x = binauraltest::Sine(256, 0.3L);

    HrtfFiltering copy(Vorn::HRTFFilterCopy, true);
    EXPECT_EQ(run(copy, x), x);
    EXPECT_EQ(copy.GetNumCoefficients(), 0u);

    // An FIR unit ignores delays and the ITD flag: its delay is in its taps.
    HrtfFiltering fir(Vorn::HRTFFilterFIR, true);
    fir.SetNumCoefficients(4);
    float taps[4] = {0.0f, 0.0f, 0.5f, 0.25f};
    fir.SetCoefficients(taps, false);
    fir.SetDelay(10.0f, true);
    fir.SetCrossFadeTime(0.0f);
    std::vector<float> const y = run(fir, impulse(64));
    EXPECT_NEAR(y[2], 0.5f, 1e-6);
    EXPECT_NEAR(y[3], 0.25f, 1e-6);
    EXPECT_NEAR(y[0] + y[1] + y[4], 0.0f, 1e-6);

    // Biquad unit: a gain-only cascade behind a whole-sample delay.
    HrtfFiltering cascade(Vorn::HRTFFilterBiquadCascade, true);
    cascade.SetNumCoefficients(5);
    float gainOnly[5] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    cascade.SetCoefficients(gainOnly, false);
    cascade.SetDelay(1000.0f * 10.0f / 44100.0f, true);
    run(cascade, impulse(512));
    // After the 5 ms fade the unit is the delayed half gain.
    std::vector<float> later = run(cascade, impulse(64));
    EXPECT_NEAR(later[10], 0.5f, 1e-4);
    EXPECT_NEAR(later[9], 0.0f, 1e-4);
}

// The ITD line starts small and grows as delays need: through glides and a
// jump past its first size the unit gives, bit for bit, what a 300 ms line
// gives behind its unit-gain cascade; so no gap where a line grows.
TEST(HrtfFiltering, DelaysPastTheFirstLineGlideAsOnALongLine)
{
    HrtfFiltering unit(Vorn::HRTFFilterBiquadCascade, true);
    unit.Configure(48000.0f, 64, true);
    unit.SetNumCoefficients(5);
    float const unity[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    unit.SetCoefficients(unity, false);
    Vorn::Delay line(300.0f, HrtfFiltering::DefaultInterpolationModeForDelayLines);
    line.Configure(48000.0f, 64, true);
    line.SetInterpolationTime(HrtfFiltering::DefaultInterpolationTimeForDelayLines);
    std::uint32_t seed = 5u;
    std::vector<float> x(64), expected(64), got(64);
    struct Step {
        float ms;
        bool immediate;
        float interpolationMs;
        int blocks;
    };
    // From a head's delay to beyond the first ring, gliding no faster than a
    // sample a sample, then back; the first blocks let the cascade's fade in
    // end before the outputs are compared.
    Step const steps[] = {{0.6f, true, 30.0f, 40},  {1.2f, false, 30.0f, 60},     {45.0f, false, 60.0f, 80},
                          {46.0f, true, 30.0f, 40}, {140.0f, false, 200.0f, 200}, {0.5f, false, 30.0f, 60}};
    int block = 0;
    for (Step const& step : steps) {
        unit.SetInterpolationTime(step.interpolationMs);
        line.SetInterpolationTime(step.interpolationMs);
        unit.SetDelay(step.ms, step.immediate);
        line.SetDelay(step.ms, step.immediate);
        for (int b = 0; b < step.blocks; ++b, ++block) {
            for (float& v : x) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(static_cast<std::int32_t>(seed)) * 4.6566e-10f;
            }
            line.Process(expected.data(), x.data(), 64);
            unit.Process(got.data(), x.data(), 64);
            if (block >= 10) {
                ASSERT_EQ(got, expected) << "at " << step.ms << " ms, block " << block;
            }
        }
    }
}

TEST(HrtfFiltering, HeldSetWaitsForALaterSetWithoutHold)
{
    HrtfFiltering unit(Vorn::HRTFFilterBiquadCascade, false);
    unit.SetNumCoefficients(5);
    float first[5] = {1.0f, 0, 0, 0, 0};
    float second[5] = {0.25f, 0, 0, 0, 0};
    float third[5] = {0.75f, 0, 0, 0, 0};
    unit.SetCoefficients(first, false);
    run(unit, std::vector<float>(512, 0.0f));
    std::vector<float> ones(512, 1.0f);
    EXPECT_NEAR(run(unit, ones)[400], 1.0f, 1e-5);
    unit.SetCoefficients(second, true);
    EXPECT_NEAR(run(unit, ones)[400], 1.0f, 1e-5);  // held: old response stays
    unit.SetCoefficients(third, false);
    EXPECT_NEAR(run(unit, ones)[400], 0.75f, 1e-5);
}

TEST(HrtfFiltering, ProcessAllocatesNothing)
{
    HrtfFiltering unit(Vorn::HRTFFilterBiquadCascade, true);
    unit.Configure(48000.0f, 256, true);
    std::vector<float> coefficients(25, 0.0f);
    coefficients[0] = 1.0f;
    unit.SetCoefficients(coefficients.data(), false);
    unit.SetDelay(0.7f, false);
    std::vector<float> x(256, 0.5f), y(256);
    vorntest::AllocationScope scope;
    for (int i = 0; i < 8; ++i)
        unit.Process(y.data(), x.data(), 256);
    EXPECT_EQ(scope.Count(), 0u);
}
