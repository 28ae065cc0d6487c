#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "AllocationCounter.h"
#include "PluginChecks.h"
#include "Tamblix.h"

namespace {

using namespace spectraltest;

struct Probe : Tamblix::TamblixKernel {
    using Tamblix::TamblixKernel::TamblixKernel;
    using Tamblix::TamblixKernel::EffectStep;
};

struct ProbeEffect : Tamblix {
    using Tamblix::Tamblix;
    AUKernelBase* NewKernel() override { return new Probe(this); }
};

// Sizes the kernel with a call that runs no hop (N / 4 frames).
Probe* Prepared(PluginHarness<ProbeEffect>& h, float fftIndex)
{
    h.Set(Tamblix::kFFTSize, fftIndex);
    std::vector<float> x(128, 0.0f);
    h.Run(x, 128);
    return h.KernelOf<Probe>(0);
}

struct Selection {
    std::set<std::size_t> kept;
    std::vector<std::size_t> byRank;  // entries, loudest first (independent of the kernel)
};

// Runs one hop on a spectrum of distinct magnitudes (entry N/2 empty) and returns the
// entries left non-zero.
Selection Select(Probe* k, unsigned seed)
{
    const std::size_t K = k->Frame().Bins();
    std::vector<float> magnitude(K, 0.0f);
    std::iota(magnitude.begin(), magnitude.end() - 1, 1.0f);
    std::mt19937 rng(seed);
    std::shuffle(magnitude.begin(), magnitude.end() - 1, rng);
    DSPSplitComplex& A = k->Frame().Analysis();
    for (std::size_t i = 0; i < K; ++i) {
        A.realp[i] = magnitude[i] * 0.6f;
        A.imagp[i] = i == 0 ? 0.0f : magnitude[i] * 0.8f;
    }
    A.realp[0] = magnitude[0];  // DC alone in entry 0 (no Nyquist)
    Selection s;
    s.byRank.resize(K);
    std::iota(s.byRank.begin(), s.byRank.end(), 0);
    std::sort(s.byRank.begin(), s.byRank.end(), [&](std::size_t a, std::size_t b) { return magnitude[a] > magnitude[b]; });
    const DSPSplitComplex& out = k->EffectStep(A, k->Frame().Output());
    for (std::size_t i = 0; i < K; ++i)
        if (out.realp[i] != 0.0f || out.imagp[i] != 0.0f) s.kept.insert(i);
    return s;
}

std::set<std::size_t> Ranks(const Selection& s, std::size_t from, std::size_t to)
{
    std::set<std::size_t> r;
    for (std::size_t i = from; i < to && i < s.byRank.size(); ++i) r.insert(s.byRank[i]);
    return r;
}

TEST(Tamblix, KeepsAndRemovesBinsByLoudnessRank)
{
    struct Case {
        float fftIndex, type, n1, n2;
        std::size_t keptFrom, keptTo;  // ranks kept: [keptFrom, keptTo), or the complement
        bool complement;
    } cases[] = {
        {2, 0, 16, 50, 0, 16, false},      // the 16 loudest
        {0, 0, 257, 50, 0, 257, false},    // n1 = K keeps every entry
        {2, 1, 1, 50, 0, 1, true},         // the loudest goes
        {2, 2, 16, 50, 1009, 1025, false}, // the 16 softest, entry N/2 among them
        {2, 3, 16, 50, 1009, 1025, true},
        {2, 4, 16, 50, 17, 50, false},     // 33 entries, ranks 17 to 49
        {2, 4, 16, 16, 0, 0, false},       // nothing
        {2, 5, 50, 16, 16, 51, true},      // ranks 16 to 50 go
        // Counts above K = 257 at N = 512 stay within the spectrum.
        {0, 0, 512, 50, 0, 257, false},
        {0, 1, 512, 50, 0, 257, true},
        {0, 2, 512, 50, 0, 257, false},
        {0, 3, 512, 50, 0, 257, true},
        {0, 4, 512, 50, 51, 257, false},
        {0, 5, 512, 50, 50, 257, true},
    };
    for (const Case& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Tamblix::kTracingType, c.type);
        h.Set(Tamblix::kMaxNumBins, c.n1);
        h.Set(Tamblix::kNumBins2, c.n2);
        Probe* k = Prepared(h, c.fftIndex);
        const Selection s = Select(k, 4);
        const std::size_t K = k->Frame().Bins();
        std::set<std::size_t> expected = Ranks(s, c.keptFrom, c.keptTo);
        if (c.complement) {
            std::set<std::size_t> all = Ranks(s, 0, K), rest;
            std::set_difference(all.begin(), all.end(), expected.begin(), expected.end(),
                                std::inserter(rest, rest.begin()));
            expected = rest;
        }
        expected.erase(K - 1);  // entry N/2 is zero whether kept or not
        EXPECT_EQ(s.kept, expected) << "type " << c.type << " n1 " << c.n1 << " n2 " << c.n2;
    }
}

TEST(Tamblix, ThresholdTypesCompareMagnitudesWithTheLinearThreshold)
{
    struct Case {
        float type, dB;
        double linear;
    } cases[] = {{6, -60, 5e-4}, {6, -20, 0.05}, {7, -20, 0.05}, {7, 0, 0.5}};  // a sine of T dBFS in the frame
    for (const Case& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Tamblix::kTracingType, c.type);
        h.Set(Tamblix::kThreshold, c.dB);
        Probe* k = Prepared(h, 2);
        EXPECT_NEAR(k->LinearThreshold(), c.linear, c.linear * 1e-6);
        const std::size_t K = k->Frame().Bins();
        DSPSplitComplex& A = k->Frame().Analysis();
        std::vector<float> magnitude(K);
        for (std::size_t i = 0; i < K; ++i) {
            magnitude[i] = i % 5 == 0 ? 0.0f : float(std::pow(10.0, -6.0 + 8.0 * double(i) / double(K)));
            A.realp[i] = magnitude[i];
            A.imagp[i] = 0.0f;
        }
        A.realp[K - 1] = 0.0f;
        const DSPSplitComplex& out = k->EffectStep(A, k->Frame().Output());
        for (std::size_t i = 1; i + 1 < K; ++i) {
            const bool keep = c.type == 6 ? magnitude[i] >= float(c.linear) && magnitude[i] != 0.0f
                                          : magnitude[i] <= float(c.linear);
            ASSERT_EQ(out.realp[i], keep ? magnitude[i] : 0.0f) << c.type << " " << c.dB << " bin " << i;
        }
    }
}

TEST(Tamblix, AThresholdOfTdBPassesSinesAboveTdBFS)
{
    // Type 6 keeps the bins at or above the threshold: a tone 2 dB above it passes at its
    // level, one 2 dB below is removed.
    const double hz = 100 * 44100.0 / 2048;
    for (float T : {-20.0f, -40.0f, -60.0f}) {
        for (float offset : {2.0f, -2.0f}) {
            PluginHarness<Tamblix> h;
            h.Set(Tamblix::kTracingType, 6);
            h.Set(Tamblix::kThreshold, T);
            h.Set(Tamblix::kRandomizePhases, 0);
            const float amplitude = float(std::pow(10.0, (T + offset) / 20.0));
            std::vector<float> x = Sine(hz, 44100, 44100, amplitude);
            h.Run(x, 512);
            const double level = 20.0 * std::log10(DftMagnitude(x.data() + 20000, 16384, hz, 44100) / amplitude + 1e-12);
            if (offset > 0)
                EXPECT_NEAR(level, 0.0, 0.2) << T << " dB";
            else
                EXPECT_LT(level, -60.0) << T << " dB";
        }
    }
}

TEST(Tamblix, KeepingTheLoudestBinsLeavesAToneAndRemovesTheNoise)
{
    // The bin-centred tone takes one bin of a frame, so three bins of noise are kept with it.
    PluginHarness<Tamblix> h;
    h.Set(Tamblix::kMaxNumBins, 4);
    std::vector<float> x = Sine(140 * 44100.0 / 2048, 44100, 88200, 0.5f), noise = Noise(88200, 12, 0.1f);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
    const std::vector<float> in = x;
    h.Run(x, 512);
    const std::size_t latency = LatencyAfterN(2048, 1024, 512);
    const double hz = 140 * 44100.0 / 2048;
    const double toneIn = DftMagnitude(in.data() + 40000 - latency, 16384, hz, 44100);
    const double toneOut = DftMagnitude(x.data() + 40000, 16384, hz, 44100);
    EXPECT_NEAR(toneOut, toneIn, 0.1 * toneIn);
    double noiseIn = 0, noiseOut = 0;
    for (double f = 5000; f < 15000; f += 250) {
        noiseIn += DftMagnitude(in.data() + 40000 - latency, 4096, f, 44100);
        noiseOut += DftMagnitude(x.data() + 40000, 4096, f, 44100);
    }
    EXPECT_LT(noiseOut, 0.05 * noiseIn);
}

TEST(Tamblix, KeepingEveryBinPassesTheInputThrough)
{
    // The packed entry 0 (DC with Nyquist) goes back to the frame's layout unchanged.
    ExpectTransparent<Tamblix>(
        [](PluginHarness<Tamblix>& h) {
            h.Set(Tamblix::kMaxNumBins, 512);
            h.Set(Tamblix::kFFTSize, 0);
        },
        4096);
}

TEST(Tamblix, StaysFiniteAtEveryParameterExtremeAndAllocatesNothing)
{
    ExpectFiniteAtExtremes<Tamblix>(Tamblix::kFFTSize);
    PluginHarness<Tamblix> h;
    std::vector<float> x = Noise(20480, 4);
    x[7000] = NAN;  // a not-a-number sample must not upset the ranking
    h.Run(x, 512);
    std::vector<float> y = Noise(20480, 5);
    vorntest::AllocationScope scope;
    h.Run(y, 512);
    EXPECT_EQ(scope.Count(), 0u);
    EXPECT_TRUE(AllFinite(y));
}

TEST(Tamblix, AuhostListsTheParameters) { ExpectListing("Tamblix"); }

TEST_F(AuhostFiles, TamblixRendersAtEveryFFTSize) { ExpectRendersAtEveryFFTSize("Tamblix", true); }

}  // namespace
