#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "Envarlo.h"
#include "PluginChecks.h"

namespace {

using namespace spectraltest;

struct Probe : Envarlo::EnvarloKernel {
    using Envarlo::EnvarloKernel::EnvarloKernel;
    using Envarlo::EnvarloKernel::EffectStep;
};

// The effect with probe kernels, so that tests reach the kernels' steps.
struct ProbeEffect : Envarlo {
    using Envarlo::Envarlo;
    AUKernelBase* NewKernel() override { return new Probe(this); }
};

// Sizes the kernel with one call that runs no hop (512 frames, hop 1024).
Probe* Prepared(PluginHarness<ProbeEffect>& h)
{
    h.Set(Envarlo::kFeedback, 0);
    std::vector<float> x(512, 0.0f);
    h.Run(x, 512);
    return h.KernelOf<Probe>(0);
}

// A spectrum of narrow peaks (value 10 at the peak, 10 - distance beside it, at least 1)
// with a phase per bin, so that every entry can be traced to where it came from.
void PeakSpectrum(DSPSplitComplex& A, uint32_t K, const std::vector<int>& peaks)
{
    for (uint32_t k = 0; k < K; ++k) {
        float m = 1.0f;
        for (int p : peaks) m = std::max(m, 10.0f - float(std::abs(int(k) - p)) * 0.5f);
        A.realp[k] = m * std::cos(0.1f * float(k));
        A.imagp[k] = m * std::sin(0.1f * float(k));
    }
}

struct RegionCase {
    const char* label;
    float cents;
    float useBins, bins;
    std::vector<int> peaks;
    // Each region: source start, end (exclusive) and shift.
    std::vector<std::array<int, 3>> moves;
};

TEST(Envarlo, RegionsMoveSoTheirPeaksLandOnTheTransposedBins)
{
    const RegionCase cases[] = {
        // q = 2: the region of bin 100 moves by 100; that of 300 by 300, cut at the top.
        {"octave up", 1200, 0, 1, {100, 300}, {{0, 200, 100}, {200, 1025, 300}}},
        // q = 0.5: ceil(50.5) - 101 = -50, the 50 lowest entries are dropped.
        {"octave down", -1200, 0, 1, {101}, {{0, 1025, -50}}},
        {"three bins down", 700, 1, -3, {101, 400}, {{0, 250, -3}, {250, 1025, -3}}},
    };
    for (const RegionCase& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Envarlo::kFrequencyMultiplier, c.cents);
        h.Set(Envarlo::kUseShiftBins, c.useBins);
        h.Set(Envarlo::kShiftBins, c.bins);
        Probe* k = Prepared(h);
        const uint32_t K = k->Frame().Bins();
        DSPSplitComplex& A = k->Frame().Analysis();
        PeakSpectrum(A, K, c.peaks);
        std::vector<float> re(A.realp, A.realp + K), im(A.imagp, A.imagp + K);
        const DSPSplitComplex& B = k->EffectStep(A, k->Frame().Output());
        ASSERT_EQ(k->PeakCount(), c.peaks.size()) << c.label;
        for (std::size_t i = 0; i < c.peaks.size(); ++i) EXPECT_EQ(k->Peak(uint32_t(i)), c.peaks[i]) << c.label;
        std::vector<float> expectRe(K, 0.0f), expectIm(K, 0.0f);
        for (const auto& m : c.moves)
            for (int s = m[0]; s < m[1]; ++s)
                if (s + m[2] >= 0 && s + m[2] < int(K)) expectRe[s + m[2]] += re[s], expectIm[s + m[2]] += im[s];
        for (uint32_t i = 0; i < K; ++i) {
            ASSERT_FLOAT_EQ(B.realp[i], expectRe[i]) << c.label << " bin " << i;
            ASSERT_FLOAT_EQ(B.imagp[i], expectIm[i]) << c.label << " bin " << i;
        }
    }
}

TEST(Envarlo, AFlatOrMonotonicSpectrumHasNoPeakAndGivesSilence)
{
    PluginHarness<ProbeEffect> h;
    Probe* k = Prepared(h);
    const uint32_t K = k->Frame().Bins();
    DSPSplitComplex& A = k->Frame().Analysis();
    for (int shape = 0; shape < 2; ++shape) {
        for (uint32_t i = 0; i < K; ++i) A.realp[i] = shape ? float(i) : 1.0f, A.imagp[i] = 0.0f;
        const DSPSplitComplex& B = k->EffectStep(A, k->Frame().Output());
        EXPECT_EQ(k->PeakCount(), 0u);
        for (uint32_t i = 0; i < K; ++i) ASSERT_EQ(B.realp[i], 0.0f);
    }
}

TEST(Envarlo, ShiftsATonesFrequencyByTheRatio)
{
    // Measured on the output: the peak lands on the next whole bin above p * q, so the
    // output frequency is within one bin (21.5 Hz) of f * q.
    struct Case {
        double hz;
        float cents;
    } cases[] = {{1000, 1200}, {1000, 700}, {3000, -1200}, {2000, 2400}};
    for (const Case& c : cases) {
        PluginHarness<Envarlo> h;
        h.Set(Envarlo::kFrequencyMultiplier, c.cents);
        h.Set(Envarlo::kFeedback, 0);
        std::vector<float> x = Sine(c.hz, 44100, 44100, 0.5f);
        h.Run(x, 512);
        const double expected = c.hz * std::pow(2.0, c.cents / 1200.0);
        const double found = PeakFrequency(x.data() + 20000, 8192, 44100, expected * 0.8, expected * 1.2, 5.0);
        EXPECT_NEAR(found, expected, 44100.0 / 2048) << c.hz << " " << c.cents;
        EXPECT_LT(DftMagnitude(x.data() + 20000, 16384, c.hz, 44100), 0.01) << "the input frequency is gone";
    }
}

TEST(Envarlo, OutputStartsInTheSecondCallAndFeedbackStacksShifts)
{
    PluginHarness<Envarlo> h;
    h.Set(Envarlo::kFrequencyMultiplier, 700);
    h.Set(Envarlo::kFeedback, 50);
    std::vector<float> x = Sine(500, 44100, 44100, 0.5f);
    float* data[1] = {x.data()};
    h.ProcessChannels(data, 0, 512);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(x[i], 0.0f);
    h.ProcessChannels(data, 512, 512);
    float peak = 0;
    for (std::size_t i = 512; i < 1024; ++i) peak = std::max(peak, std::fabs(x[i]));
    EXPECT_GT(peak, 0.0f);
    for (std::size_t at = 1024; at + 512 <= x.size(); at += 512) h.ProcessChannels(data, at, 512);
    // The fed-back output is shifted again: a fifth up, then a second fifth (about 1125 Hz).
    const double first = PeakFrequency(x.data() + 20000, 8192, 44100, 650, 900, 5.0);
    const double second = PeakFrequency(x.data() + 20000, 8192, 44100, 1000, 1300, 5.0);
    EXPECT_NEAR(first, 500 * 1.5, 44100.0 / 2048);
    EXPECT_NEAR(second, 500 * 1.5 * 1.5, 2 * 44100.0 / 2048);
    // The twice-shifted tone comes from the fed-back half of the once-shifted one.
    const double ratio = DftMagnitude(x.data() + 20000, 8192, second, 44100) /
                         DftMagnitude(x.data() + 20000, 8192, first, 44100);
    EXPECT_GT(ratio, 0.05);
    EXPECT_LT(ratio, 0.6);
}

TEST(Envarlo, AShiftOfNoBinsPassesTheInputThrough)
{
    // Every region moves by 0 bins: the regions tile the spectrum, so it passes whole.
    ExpectTransparent<Envarlo>(
        [](PluginHarness<Envarlo>& h) {
            h.Set(Envarlo::kUseShiftBins, 1);
            h.Set(Envarlo::kShiftBins, 0);
            h.Set(Envarlo::kFeedback, 0);
        },
        8192);
}

TEST(Envarlo, ResetForgetsTheFedBackSpectrum)
{
    ExpectResetForgets<Envarlo>([](PluginHarness<Envarlo>& h) { h.Set(Envarlo::kFeedback, 99); });
}

TEST(Envarlo, StaysFiniteAtEveryParameterExtremeAndAllocatesNothing)
{
    ExpectFiniteAtExtremes<Envarlo>(phasevocoder::kNoParameter);
    PluginHarness<Envarlo> h;
    h.Set(Envarlo::kFeedback, 99);
    std::vector<float> x = Noise(20480, 4);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Envarlo, AuhostListsTheParameters) { ExpectListing("Envarlo"); }

TEST_F(AuhostFiles, EnvarloRendersTheFile) { ExpectRendersAtEveryFFTSize("Envarlo", false); }

}  // namespace
