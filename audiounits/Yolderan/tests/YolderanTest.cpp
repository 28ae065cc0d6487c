#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "AllocationCounter.h"
#include "PluginChecks.h"
#include "Yolderan.h"

namespace {

using namespace spectraltest;

struct Probe : Yolderan::YolderanKernel {
    using Yolderan::YolderanKernel::YolderanKernel;
    using Yolderan::YolderanKernel::EffectStep;
    using Yolderan::YolderanKernel::ReadParameters;
};

// The effect with probe kernels, so that tests reach the kernels' steps.
struct ProbeEffect : Yolderan {
    using Yolderan::Yolderan;
    AUKernelBase* NewKernel() override { return new Probe(this); }
};

// Sizes the kernel at N = 2048 with one call that runs no hop.
Probe* Prepared(PluginHarness<ProbeEffect>& h)
{
    std::vector<float> x(512, 0.0f);
    h.Run(x, 512);
    return h.KernelOf<Probe>(0);
}

using Spectrum = std::vector<std::complex<float>>;

Spectrum Hop(Probe* k, const Spectrum& in)
{
    DSPSplitComplex& A = k->Frame().Analysis();
    for (std::size_t i = 0; i < in.size(); ++i) A.realp[i] = in[i].real(), A.imagp[i] = in[i].imag();
    const DSPSplitComplex& out = k->EffectStep(A, k->Frame().Output());
    Spectrum r(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) r[i] = {out.realp[i], out.imagp[i]};
    return r;
}

TEST(Yolderan, HeldBinsDecayByTheirCoefficientAndTurnOneRadianPerHop)
{
    struct Case {
        float factor;
        double c;
    } cases[] = {{50, 0.875}, {100, 1.0}, {0, 0.0}, {80, 1 - 0.2 * 0.2 * 0.2}};
    for (const Case& cs : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Yolderan::kFreezeFactor, cs.factor);
        h.Set(Yolderan::kRandomizePhases, 0);
        Probe* k = Prepared(h);
        EXPECT_FLOAT_EQ(k->DecayCoefficient(), float(cs.c));
        const std::size_t K = k->Frame().Bins();
        Spectrum loud(K), quiet(K, {0.0f, 0.0f});
        for (std::size_t i = 0; i < K; ++i) loud[i] = std::polar(2.0f + float(i % 7), 0.3f * float(i));
        EXPECT_EQ(Hop(k, loud), loud);  // rising bins pass
        Spectrum expected = loud;
        for (int hop = 1; hop <= 4; ++hop) {
            const Spectrum out = Hop(k, quiet);
            for (std::size_t i = 0; i < K; i += 97) {
                expected[i] *= float(cs.c) * std::polar(1.0f, 1.0f);
                ASSERT_NEAR(std::abs(out[i] - expected[i]), 0.0f, 1e-4f) << cs.factor << " hop " << hop << " bin " << i;
                EXPECT_NEAR(k->HeldLevel(uint32_t(i)), std::abs(loud[i]) * std::pow(cs.c, hop), 1e-4) << i;
            }
        }
        // With c = 0 the held level is gone and the next input passes again.
        if (cs.c == 0.0) {
            EXPECT_EQ(Hop(k, loud), loud);
        }
    }
}

TEST(Yolderan, ALouderInputReplacesTheHeldBinAndASofterOneDoesNot)
{
    PluginHarness<ProbeEffect> h;
    h.Set(Yolderan::kFreezeFactor, 100);
    h.Set(Yolderan::kRandomizePhases, 0);
    Probe* k = Prepared(h);
    const std::size_t K = k->Frame().Bins();
    const Spectrum two(K, {2.0f, 0.0f}), one(K, {0.0f, 1.0f}), three(K, {0.0f, -3.0f});
    Hop(k, two);
    const Spectrum held = Hop(k, one);
    EXPECT_NEAR(std::abs(held[10]), 2.0f, 1e-5f);
    EXPECT_NEAR(std::arg(held[10]), 1.0f, 1e-5f);
    EXPECT_EQ(Hop(k, three), three);
}

TEST(Yolderan, ABinCutByTheCutoffsCannotRingOnOnceTheCutoffIsRemoved)
{
    PluginHarness<ProbeEffect> h;
    h.Set(Yolderan::kFreezeFactor, 100);
    h.Set(Yolderan::kRandomizePhases, 0);
    h.Set(Yolderan::kHiBinCutoff, 50);
    Probe* k = Prepared(h);
    const std::size_t K = k->Frame().Bins();
    Hop(k, Spectrum(K, {1.0f, 0.0f}));
    h.Set(Yolderan::kHiBinCutoff, 100);
    k->ReadParameters();
    const Spectrum out = Hop(k, Spectrum(K, {0.0f, 0.0f}));
    EXPECT_NEAR(std::abs(out[100]), 1.0f, 1e-5f);  // below the cutoff: held
    EXPECT_EQ(std::abs(out[600]), 0.0f);           // was cut: stays silent
}

// Level of a tone in the output around a time, from the plug-in's rendering.
double ToneLevelAfterStop(float factor, double seconds)
{
    PluginHarness<Yolderan> h;
    h.Set(Yolderan::kFreezeFactor, factor);
    // The plug-in reseeds the generator from the clock: fixed phases keep this repeatable.
    h.Set(Yolderan::kRandomizePhases, 0);
    std::vector<float> x = Sine(1000, 44100, 44100, 0.5f);
    x.resize(44100 * 4, 0.0f);
    h.Run(x, 512);
    const std::size_t latency = LatencyAfterN(2048, 1024, 512);
    const std::size_t at = 44100 + latency + std::size_t(seconds * 44100);
    double level = 0;
    for (double f = 960; f <= 1040; f += 5) level = std::max(level, DftMagnitude(x.data() + at, 8192, f, 44100));
    return level;
}

TEST(Yolderan, HoldsTheSpectrumAfterTheInputStops)
{
    // Factor 100 holds the tone for good (turning a radian per hop, a few hertz off);
    // 50 lets it fade by 0.875 per hop, gone after a second; 0 stops with the input.
    const double held = ToneLevelAfterStop(100, 2.0);
    EXPECT_GT(held, 0.2);
    EXPECT_NEAR(ToneLevelAfterStop(100, 2.5), held, 0.3 * held);
    EXPECT_LT(ToneLevelAfterStop(50, 1.0), 1e-3);
    EXPECT_LT(ToneLevelAfterStop(0, 0.2), 1e-4);
}

TEST(Yolderan, ResetForgetsTheHeldSpectrum)
{
    ExpectResetForgets<Yolderan>([](PluginHarness<Yolderan>& h) { h.Set(Yolderan::kFreezeFactor, 100); });
}

TEST(Yolderan, StaysFiniteAtEveryParameterExtremeAndAllocatesNothing)
{
    ExpectFiniteAtExtremes<Yolderan>(Yolderan::kFFTSize);
    PluginHarness<Yolderan> h;
    std::vector<float> x = Noise(20480, 4);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Yolderan, AuhostListsTheParameters) { ExpectListing("Yolderan"); }

TEST_F(AuhostFiles, YolderanRendersAtEveryFFTSize) { ExpectRendersAtEveryFFTSize("Yolderan", true); }

}  // namespace
