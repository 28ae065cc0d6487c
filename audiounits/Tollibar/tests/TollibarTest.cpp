/*
 * Checks the mask first and the sound second. The mask tests set parameters, run one silent block
 * and read the kernel's mask back, comparing peak bins and gains with values worked out
 * independently in double precision. The remaining tests run noise through the plug-in to check
 * dry transparency, the feedback recursion and its decay, finite output, and the absence of
 * allocations while processing. The last one goes through the host fixture instead of the
 * in-process harness.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Tollibar.h"
// after the plug-in, which brings the frame's declarations
#include "ExtremesSweep.h"

namespace {

using namespace spectraltest;
using Kernel = Tollibar::TollibarKernel;
// With N = 4096 one bin is 44100 / 4096, about 10.77 Hz wide, which is the W the expected bins are
// computed from.
constexpr double kRate = 44100.0;

// The mask for the given settings at N = 4096 (the default), after one call.
std::vector<float> MaskFor(std::initializer_list<std::pair<AudioUnitParameterID, float>> settings)
{
    PluginHarness<Tollibar> h(kRate, 1, 4096);
    for (const auto& s : settings) h.Set(s.first, s.second);
    // Silence is enough here, because the mask depends on the parameters, the rate and the FFT
    // size but not on the signal.
    std::vector<float> x(512, 0.0f);
    h.Run(x, 512);
    // Mask() returns a reference into the kernel, so the result is copied out before the harness
    // goes away.
    return h.KernelOf<Kernel>(0)->Mask();
}

// Lists the bins above zero in ascending order. This picks out peaks and side bins only while the
// mix is at its default of 100; a lower mix lifts the floor above zero and every bin would be
// listed.
std::vector<std::size_t> Passing(const std::vector<float>& mask)
{
    std::vector<std::size_t> bins;
    for (std::size_t k = 0; k < mask.size(); ++k)
        if (mask[k] > 0.0f) bins.push_back(k);
    return bins;
}

TEST(Tollibar, StackedOctavesPlacePeaksAtTheNearestBins)
{
    const std::vector<float> m = MaskFor({{Tollibar::kNumberOfFilters, 3},
                                          {Tollibar::kBaseFrequency, 1000},
                                          {Tollibar::kInterval, 1200},
                                          {Tollibar::kTranspositionType, 0}});
    ASSERT_EQ(m.size(), 2049u);
    // 1000, 2000 and 4000 Hz divided by 10.77 give 92.9, 185.8 and 371.5, which round to these
    // bins.
    EXPECT_EQ(Passing(m), (std::vector<std::size_t>{93, 186, 372}));
    // Exact equality holds because the floor is 0 and the first filter has a gain of exactly 1.
    EXPECT_EQ(m[93], 1.0f);
}

TEST(Tollibar, ChordAlternatesTheComplementAndTheInterval)
{
    // Base 1000 Hz, 700 cents: 1000, 1000 * 2/U, 2000, 2000 * 2/U, 4000 Hz.
    const std::vector<float> m = MaskFor({{Tollibar::kNumberOfFilters, 5},
                                          {Tollibar::kBaseFrequency, 1000},
                                          {Tollibar::kInterval, 700},
                                          {Tollibar::kTranspositionType, 1}});
    // The kernel works in float with a rounded semitone constant, so the comparison is made on
    // bins, where such small differences vanish: 93, 124, 186, 248 and 372.
    const double U = std::pow(2.0, 700.0 / 1200.0), W = kRate / 4096.0;
    std::vector<std::size_t> expected;
    for (double f : {1000.0, 2000.0 / U, 2000.0, 4000.0 / U, 4000.0}) expected.push_back(std::size_t(std::lround(f / W)));
    EXPECT_EQ(Passing(m), expected);
}

TEST(Tollibar, HarmonicsFollowTheScaledSeries)
{
    // Interval 1200 cents: U / 2 = 1, so the chain is base, 1 x base, 2 x base, 3 x base ...
    const std::vector<float> m = MaskFor({{Tollibar::kNumberOfFilters, 4},
                                          {Tollibar::kBaseFrequency, 500},
                                          {Tollibar::kInterval, 1200},
                                          {Tollibar::kTranspositionType, 2}});
    const double W = kRate / 4096.0;
    std::vector<std::size_t> expected;
    // Four filters leave only three bins, as the first step of the series lands on the base again.
    for (double f : {500.0, 1000.0, 1500.0}) expected.push_back(std::size_t(std::lround(f / W)));
    EXPECT_EQ(Passing(m), expected);
}

TEST(Tollibar, PeakAndSideGainsFallGeometrically)
{
    const std::vector<float> m = MaskFor({{Tollibar::kNumberOfFilters, 3},
                                          {Tollibar::kBaseFrequency, 1000},
                                          {Tollibar::kInterval, 1200},
                                          {Tollibar::kHarmonicGain, -5},
                                          {Tollibar::kSideBins, 3},
                                          {Tollibar::kSideBinGain, -3}});
    const double Z = std::pow(10.0, -5.0 / 20.0), S = std::pow(10.0, -3.0 / 20.0);
    EXPECT_NEAR(m[93], 1.0, 1e-6);
    EXPECT_NEAR(m[186], Z, 1e-6);
    EXPECT_NEAR(m[372], Z * Z, 1e-6);
    // With S about 0.708, the bins next to 93 get 0.501 and bin 95 gets 0.355. Three side bins end
    // at distance 2 because the first one coincides with the peak, hence the exact zero at
    // distance 3.
    for (std::size_t b : {93u, 186u}) {
        const double G = b == 93 ? 1.0 : Z;
        EXPECT_NEAR(m[b - 1], G * S * S, 1e-6);
        EXPECT_NEAR(m[b + 1], G * S * S, 1e-6);
        EXPECT_NEAR(m[b + 2], G * S * S * S, 1e-6);
        EXPECT_EQ(m[b + 3], 0.0f);
    }
}

TEST(Tollibar, StepsThatRoundToTheSameBinDoNotRaiseOrSinkItAgain)
{
    // Each further peak has Z times the previous one's gain; chain steps that land in the bin
    // just placed are that filter again. With an interval of 0 all 400 filters are the base
    // filter (before: +399 dB for a harmonic gain of +1, the base removed at -5); the harmonic
    // series at 1200 cents starts with base, base, 2 x base.
    const struct {
        // The fourth case moves in steps of 1 cent, far finer than a bin, so its 400 filters climb
        // only from bin 93 to about bin 117. In the last one the first two filters, 50 and about
        // 56 Hz, share bin 5.
        float filters, base, cents, type, gain;
    } cases[] = {
        {400, 1000, 0, 0, 1}, {100, 1000, 0, 0, -5}, {4, 500, 1200, 2, -5}, {400, 1000, 1, 0, 1}, {60, 50, 200, 0, -3},
    };
    for (const auto& c : cases) {
        const std::vector<float> m = MaskFor({{Tollibar::kNumberOfFilters, c.filters},
                                              {Tollibar::kBaseFrequency, c.base},
                                              {Tollibar::kInterval, c.cents},
                                              {Tollibar::kTranspositionType, c.type},
                                              {Tollibar::kHarmonicGain, c.gain}});
        const std::vector<std::size_t> peaks = Passing(m);
        ASSERT_FALSE(peaks.empty());
        EXPECT_EQ(peaks.front(), std::size_t(std::lround(c.base / (kRate / 4096.0)))) << c.cents;
        if (c.cents == 0) {
            EXPECT_EQ(peaks.size(), 1u);
        }
        const double Z = std::pow(10.0, c.gain / 20.0);
        // The chains used here never descend and have no side bins, so the i-th passing bin is
        // also the i-th distinct peak. Dividing by Z to the power i makes the tolerance relative;
        // at -3 dB per peak the last ones are so small that an absolute tolerance would accept
        // anything.
        for (std::size_t i = 0; i < peaks.size(); ++i)
            EXPECT_NEAR(m[peaks[i]] / std::pow(Z, double(i)), 1.0, 1e-4) << c.cents << " peak " << i << " bin " << peaks[i];
    }
}

TEST(Tollibar, ChainStopsAtTheTopBin)
{
    const std::vector<float> m = MaskFor({{Tollibar::kNumberOfFilters, 400},
                                          {Tollibar::kBaseFrequency, 5000},
                                          {Tollibar::kInterval, 1200}});
    EXPECT_EQ(Passing(m).size(), 3u);  // 5, 10 and 20 kHz; 40 kHz lies beyond the spectrum
}

TEST(Tollibar, DryMixPassesTheInputUnchanged)
{
    // The indices select N = 512 and N = 4096, as 512 is shifted left by the index.
    for (int index : {0, 3}) {
        PluginHarness<Tollibar> h(kRate, 1, 4096);
        // A mix of 0 puts the floor at 1, and (1 - d) * G + d is then 1 for whatever gain a peak
        // has.
        h.Set(Tollibar::kWetDryMix, 0);
        h.Set(Tollibar::kFFTSize, float(index));
        const std::size_t N = 512u << index;
        const std::vector<float> x = Noise(8 * N, 11);
        std::vector<float> y = x;
        h.Run(y, 256);
        const std::size_t latency = LatencyAfterN(N, N / 2, 256);
        double error = 0, power = 0;
        // The output is compared with the input shifted by the latency, and a further 2N samples
        // are skipped so that the start-up is left out of the error.
        for (std::size_t n = latency + 2 * N; n < y.size(); ++n) {
            error += (y[n] - x[n - latency]) * (y[n] - x[n - latency]);
            power += x[n - latency] * x[n - latency];
        }
        // -80 dB is a power ratio, equal to an error amplitude of one part in 10000.
        EXPECT_LT(10 * std::log10(error / power), -80.0) << N;
    }
}

TEST(Tollibar, FeedbackIsAOnePoleRecursionPerBin)
{
    // B_n = A_n + f B_(n-1) in every bin, checked hop by hop against the same recursion in
    // long double on the spectra of a run without feedback.
    PluginHarness<Tollibar> plain(kRate, 1, 4096), fed(kRate, 1, 4096);
    for (auto* h : {&plain, &fed}) {
        // A mix of 0 makes the mask all ones in both runs, so feedback is the only difference
        // between them. FFT index 0 gives 257 bins, the size of the reference arrays.
        h->Set(Tollibar::kWetDryMix, 0);
        h->Set(Tollibar::kFFTSize, 0);
    }
    fed.Set(Tollibar::kFeedback, 60);
    std::vector<float> a = Noise(256 * 40, 12), b = a;
    float* pa[1] = {a.data()};
    float* pb[1] = {b.data()};
    std::vector<long double> re(257, 0.0L), im(257, 0.0L);
    double worst = 0;
    for (std::size_t hop = 0; hop < 40; ++hop) {
        // Both runs advance by the same 256 samples, so their spectra can be compared before the
        // next hop replaces them.
        plain.ProcessChannels(pa, hop * 256, 256);
        fed.ProcessChannels(pb, hop * 256, 256);
        const DSPSplitComplex& A = plain.KernelOf<Kernel>(0)->Frame().Analysis();
        const DSPSplitComplex& B = fed.KernelOf<Kernel>(0)->Frame().Analysis();
        for (std::size_t k = 0; k < 257; ++k) {
            re[k] = A.realp[k] + 0.6L * re[k];
            im[k] = A.imagp[k] + 0.6L * im[k];
            // The small offset keeps bins that are almost empty from turning rounding noise into a
            // huge relative error.
            const double scale = 1e-3 + double(std::hypot(re[k], im[k]));
            worst = std::max(worst, double(std::hypot(B.realp[k] - re[k], B.imagp[k] - im[k])) / scale);
        }
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(Tollibar, FullFeedbackStillDecays)
{
    PluginHarness<Tollibar> h(kRate, 1, 4096);
    h.Set(Tollibar::kWetDryMix, 0);
    h.Set(Tollibar::kFeedback, 100);
    h.Set(Tollibar::kFFTSize, 0);
    std::vector<float> x = Noise(8192, 2);
    // After 8192 samples of noise the rest of the ten seconds is silent, so whatever sounds late
    // in the run comes from the feedback.
    x.resize(44100 * 10, 0.0f);
    h.Run(x, 512);
    ASSERT_TRUE(AllFinite(x));
    // The recursive feedback at "100 percent" rings for a long time but loses level.
    float early = 0, tail = 0;
    for (std::size_t n = 8192; n < 16384; ++n) early = std::max(early, std::fabs(x[n]));
    for (std::size_t n = x.size() - 2048; n < x.size(); ++n) tail = std::max(tail, std::fabs(x[n]));
    EXPECT_LT(tail, 0.3f * early);
}

// Harmonic gain is excepted because it compounds: at +1 dB a chain through 100 distinct bins ends
// 99 dB above its first peak.
TEST(Tollibar, StaysFiniteAtEveryParameterExtreme)
{
    // A positive "Harmonic gain" raises every further peak by design.
    ExpectFiniteAtExtremesExcept<Tollibar>(Tollibar::kFFTSize, {Tollibar::kHarmonicGain});
}

TEST(Tollibar, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Tollibar> h(kRate, 1, 4096);
    h.Set(Tollibar::kFeedback, 50);
    h.Set(Tollibar::kRandomizePhases, 1);
    std::vector<float> x = Noise(16384, 3);
    // This first run lets the set-up allocations happen before the counter is opened.
    h.Run(x, 512);
    h.Set(Tollibar::kBaseFrequency, 300);  // the mask is rebuilt in place
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class TollibarHost : public AuhostFiles {};
TEST_F(TollibarHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Tollibar");
    // The inner quotes keep the parameter name with its space together as one argument.
    ExpectRendersAtEveryFFTSize("Tollibar", true, "--set 'Base frequency=440' --set Interval=1200");
}

}  // namespace
