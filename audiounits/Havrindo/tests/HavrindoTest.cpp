/*
 * Checks the spectral blur at two levels. Some tests hand made-up spectra straight to the kernel's
 * EffectStep and compare every bin with a recursion computed in long double; others render audio
 * through the harness and read back the amount, the coefficient or the output. Both kinds of
 * kernel test start from Prepared, which builds the kernel without running a hop, so the blur
 * memory is still zero when the first spectrum arrives. Tests that change a parameter between
 * direct hops must call ReadParameters themselves, because EffectStep works from cached values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "Havrindo.h"
#include "PluginChecks.h"

namespace {

using namespace spectraltest;

// Makes the protected steps callable, so a test can run a single hop on a spectrum of its choice
// without the transforms around it.
struct Probe : Havrindo::HavrindoKernel {
    using Havrindo::HavrindoKernel::HavrindoKernel;
    using Havrindo::HavrindoKernel::EffectStep;
    using Havrindo::HavrindoKernel::ReadParameters;
};

// Creates Probe kernels, which is what makes the KernelOf<Probe> lookup in Prepared valid.
struct ProbeEffect : Havrindo {
    using Havrindo::Havrindo;
    AUKernelBase* NewKernel() override { return new Probe(this); }
};

using Spectrum = std::vector<std::complex<float>>;

// N = 2048, D = 512: a call of 512 frames is one hop.
Probe* Prepared(PluginHarness<ProbeEffect>& h)
{
    // A random rotation of the phases would hide the recursion that the tests compare bin by bin.
    h.Set(Havrindo::kRandomizePhases, 0);
    // Half a hop of silence: enough to size the buffers and read the parameters, too little to
    // complete a hop. The LFO's sample counter does advance by these 256 frames.
    std::vector<float> x(256, 0.0f);
    h.Run(x, 256);
    return h.KernelOf<Probe>(0);
}

// Runs one hop on the given spectrum. EffectStep works in place and returns A, which the next call
// overwrites, so the result is copied out.
Spectrum Hop(Probe* k, const Spectrum& in)
{
    DSPSplitComplex& A = k->Frame().Analysis();
    for (std::size_t i = 0; i < in.size(); ++i) A.realp[i] = in[i].real(), A.imagp[i] = in[i].imag();
    const DSPSplitComplex& out = k->EffectStep(A, k->Frame().Output());
    Spectrum r(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) r[i] = {out.realp[i], out.imagp[i]};
    return r;
}

Spectrum RandomSpectrum(std::size_t K, std::mt19937& rng)
{
    std::normal_distribution<float> d;
    Spectrum s(K);
    for (auto& v : s) v = {d(rng), d(rng)};
    return s;
}

TEST(Havrindo, EachBinFollowsAOnePoleRecursionWithItsCoefficient)
{
    // c = 1 - (1 - a/100)^3: amount 50 passes 1/8 of the new spectrum and keeps 7/8 of
    // the previous output; checked against a per-bin recursion in long double.
    for (float amount : {50.0f, 20.0f, 90.0f, 0.0f}) {
        PluginHarness<ProbeEffect> h;
        h.Set(Havrindo::kBlurAmount, amount);
        Probe* k = Prepared(h);
        const long double open = 1.0L - amount / 100.0L;
        const long double c = 1.0L - open * open * open;
        const std::size_t K = k->Frame().Bins();
        std::mt19937 rng(11);
        // Starts at zero like the blur memory after OnReallocate, so the first output is only (1 -
        // c) times the input.
        std::vector<std::complex<long double>> expected(K);
        for (int hop = 0; hop < 12; ++hop) {
            const Spectrum in = RandomSpectrum(K, rng);
            const Spectrum out = Hop(k, in);
            // The amount stays fixed during the run, so one look at the coefficient is enough. For
            // amount 20, open is 0.8 and c is 1 - 0.512 = 0.488.
            if (hop == 0) {
                EXPECT_FLOAT_EQ(k->Coefficient(), float(c));
            }
            for (std::size_t i = 0; i < K; ++i) {
                expected[i] = (1.0L - c) * std::complex<long double>(in[i].real(), in[i].imag()) + c * expected[i];
                ASSERT_NEAR(out[i].real(), double(expected[i].real()), 1e-4) << amount << " hop " << hop << " bin " << i;
                ASSERT_NEAR(out[i].imag(), double(expected[i].imag()), 1e-4) << amount << " hop " << hop << " bin " << i;
            }
        }
    }
    PluginHarness<ProbeEffect> h;
    EXPECT_FLOAT_EQ(Prepared(h)->Coefficient(), 0.0f);  // no hop yet
}

TEST(Havrindo, AnAmountThatChangesFromHopToHopStillWeighsNewAndOldByOneMinusCAndC)
{
    // Variance and automation change c between hops; each hop must still mix the new frame
    // and the last output by 1 - c and c of that hop (a jump to 100 holds the last output,
    // a steady input comes out at its own level).
    const float amounts[] = {0, 100, 100, 30, 90, 90, 0, 60, 100, 10, 75, 100};
    PluginHarness<ProbeEffect> h;
    Probe* k = Prepared(h);
    const std::size_t K = k->Frame().Bins();
    std::mt19937 rng(3);
    const Spectrum steady = RandomSpectrum(K, rng);
    std::vector<std::complex<long double>> expected(K);
    Spectrum last;
    for (std::size_t hop = 0; hop < std::size(amounts); ++hop) {
        h.Set(Havrindo::kBlurAmount, amounts[hop]);
        // No render call happens between these hops, so without this the kernel would keep the
        // previous amount.
        k->ReadParameters();
        // Hops 2, 5, 8 and 11 get the same spectrum, the others a fresh one.
        const Spectrum in = hop % 3 == 2 ? steady : RandomSpectrum(K, rng);
        const Spectrum out = Hop(k, in);
        const long double open = 1.0L - amounts[hop] / 100.0L;
        const long double c = 1.0L - open * open * open;
        for (std::size_t i = 0; i < K; ++i) {
            expected[i] = (1.0L - c) * std::complex<long double>(in[i].real(), in[i].imag()) + c * expected[i];
            ASSERT_NEAR(out[i].real(), double(expected[i].real()), 1e-4) << "hop " << hop << " bin " << i;
            ASSERT_NEAR(out[i].imag(), double(expected[i].imag()), 1e-4) << "hop " << hop << " bin " << i;
        }
        // Selects the jumps to 100, at hops 1, 8 and 11; hop 2 is left out because the amount was
        // already 100. There c is exactly 1 and the new frame weighs 0, so the output must equal
        // the last one without any tolerance.
        if (amounts[hop] == 100 && hop > 0 && amounts[hop - 1] != 100) {
            EXPECT_EQ(out, last) << hop;
        }
        last = out;
    }
}

TEST(Havrindo, FullAmountHoldsTheLastOutputWhateverTheInput)
{
    PluginHarness<ProbeEffect> h;
    Probe* k = Prepared(h);
    const std::size_t K = k->Frame().Bins();
    std::mt19937 rng(5);
    // One hop at the default amount of 50 fills the memory, so that what is held afterwards is not
    // just silence.
    Hop(k, RandomSpectrum(K, rng));
    h.Set(Havrindo::kBlurAmount, 100);
    k->ReadParameters();
    // From here c is 1, so new random input may not alter a single bin.
    const Spectrum held = Hop(k, RandomSpectrum(K, rng));
    for (int hop = 0; hop < 5; ++hop) EXPECT_EQ(Hop(k, RandomSpectrum(K, rng)), held) << hop;
}

TEST(Havrindo, LinkedAmountsFollowTheHopsPeakAndStayWithinRange)
{
    // With peak p the linked amount is blur + variance * 2p, and the inverted one is (blur +
    // variance) - variance * 2p. A level of 0.25 thus gives 50 + 50 * 0.5 = 75.
    struct Case {
        int type;
        float blur, variance, level;
        float amount;
    } cases[] = {
        {Havrindo::kLinkAmplitude, 50, 50, 1.0f, 100},   // 50 + 100, clamped
        {Havrindo::kLinkAmplitude, 50, 50, 0.25f, 75},
        {Havrindo::kLinkInvertedAmp, 50, 50, 1.0f, 0},    // 100 - 100
        {Havrindo::kLinkInvertedAmp, 20, 30, 0.5f, 20},   // 50 - 30
        {Havrindo::kLinkInvertedAmp, 90, 60, 0.0f, 100},  // 150, clamped
    };
    for (const Case& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Havrindo::kVarType, float(c.type));
        h.Set(Havrindo::kBlurAmount, c.blur);
        h.Set(Havrindo::kBlurVar, c.variance);
        Probe* k = Prepared(h);
        // These 256 frames join the 256 silent ones from Prepared to make one full hop. The rest
        // of the block stays at a tenth of the level, so the single negative sample decides the
        // peak, and a search by signed value would miss it.
        std::vector<float> x(256, 0.1f * c.level);
        x[100] = -c.level;  // completes the first hop and is its largest absolute value
        h.Run(x, 256);
        EXPECT_FLOAT_EQ(k->Amount(), c.amount) << c.type << " " << c.level;
    }
}

TEST(Havrindo, LfoAmountFollowsASineOfTheTimeOfTheCallsLastHop)
{
    // Calls of 512 frames hold one hop; calls of 2048 hold four, each taking the time one hop
    // after the one before, as four calls of 512 would, so the last is three hops past the start.
    const struct {
        int block;
        float rate;
        int lastHop;
        int calls;
    } cases[] = {{512, 3, 0, 60}, {2048, 7, 3 * 512, 30}};
    for (const auto& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Havrindo::kVarType, Havrindo::kLFO);
        // Around the default blur of 50 the amount swings between 10 and 90, so the clamp never
        // flattens the sine.
        h.Set(Havrindo::kBlurVar, 40);
        h.Set(Havrindo::kLFORate, c.rate);
        Probe* k = Prepared(h);  // 256 frames already rendered
        std::vector<float> x(static_cast<std::size_t>(c.block), 0.1f);
        for (int call = 0; call < c.calls; ++call) {
            // Frames rendered before this call plus the offset of its last hop. In the first call
            // of 2048 that is 256 + 0 + 1536 = 1792 frames, about 0.041 s.
            const double t = double(256 + c.block * call + c.lastHop) / 44100.0;
            h.Run(x, static_cast<UInt32>(c.block));
            ASSERT_NEAR(k->Amount(), 50 + 40 * std::sin(2 * M_PI * c.rate * t), 1e-3) << c.block << " " << call;
        }
    }
}

TEST(Havrindo, RandomAndLfoAmountsBeyondTheRangeNeitherGrowNorBlowUp)
{
    // Amounts of 0 +- 100 and 100 +- 100 would give coefficients from -7 to 2: the output
    // grew from hop to hop. Kept within 0 to 100, the blur stays a decaying average.
    struct Case {
        int type;
        float blur;
    } cases[] = {{Havrindo::kRandom, 100}, {Havrindo::kRandom, 0}, {Havrindo::kLFO, 100}, {Havrindo::kLFO, 0}};
    for (const Case& c : cases) {
        PluginHarness<ProbeEffect> h;
        h.Set(Havrindo::kVarType, float(c.type));
        h.Set(Havrindo::kBlurAmount, c.blur);
        h.Set(Havrindo::kBlurVar, 100);
        h.Set(Havrindo::kLFORate, 50);
        Probe* k = Prepared(h);
        // OnReset seeds std::srand from the clock, so a fixed seed has to be set after the kernel
        // has been prepared.
        std::srand(1);
        std::vector<float> x = Noise(512, 3);
        float peak = 0;
        for (int call = 0; call < 400; ++call) {
            // Run renders in place, so each call gets a fresh copy of the same noise; a level that
            // climbs from call to call can then only come from the recursion.
            std::vector<float> y = x;
            h.Run(y, 512);
            ASSERT_GE(k->Coefficient(), 0.0f);
            ASSERT_LE(k->Coefficient(), 1.0f);
            for (float v : y) peak = std::max(peak, std::fabs(v));
        }
        // A recovery clears the blur memory and could hide a blow-up from the peak check below, so
        // none may have happened.
        EXPECT_EQ(k->Frame().NonFiniteRecoveries(), 0u) << c.type << " " << c.blur;
        EXPECT_LT(peak, 2.0f) << c.type << " " << c.blur;
    }
}

// With a variance of 0 the kernel skips the switch on the type, so the outputs must match exactly,
// not just closely.
TEST(Havrindo, NoVarianceMakesTheVarianceTypeIrrelevant)
{
    std::vector<float> reference;
    for (int type = 0; type < 5; ++type) {
        PluginHarness<Havrindo> h;
        // Random phases would make two runs differ even with equal amounts.
        h.Set(Havrindo::kRandomizePhases, 0);
        h.Set(Havrindo::kVarType, float(type));
        h.Set(Havrindo::kBlurVar, 0);
        std::vector<float> x = Noise(20480, 8);
        h.Run(x, 512);
        if (type == 0) reference = x;
        EXPECT_EQ(x, reference) << type;
    }
}

TEST(Havrindo, NoBlurPassesTheInputThrough)
{
    ExpectTransparent<Havrindo>(
        [](PluginHarness<Havrindo>& h) {
            // Amount 0 gives open = 1 and c = 0, so the memory adds nothing and the new spectrum
            // passes at full weight.
            h.Set(Havrindo::kBlurAmount, 0);
            h.Set(Havrindo::kRandomizePhases, 0);
        },
        8192);
}

TEST(Havrindo, ResetForgetsTheBlurMemory)
{
    ExpectResetForgets<Havrindo>([](PluginHarness<Havrindo>& h) { h.Set(Havrindo::kBlurAmount, 100); });
}

TEST(Havrindo, StaysFiniteAtEveryParameterExtremeAndAllocatesNothing)
{
    ExpectFiniteAtExtremes<Havrindo>(Havrindo::kFFTSize);
    PluginHarness<Havrindo> h;
    // Linking to the amplitude brings the peak search over the latest hop into the measured run.
    h.Set(Havrindo::kVarType, Havrindo::kLinkAmplitude);
    std::vector<float> x = Noise(20480, 4);
    // The first run gets the set-up allocations out of the way; only the second, with the same
    // block size, is counted.
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(Havrindo, AuhostListsTheParameters) { ExpectListing("Havrindo"); }

TEST_F(AuhostFiles, HavrindoRendersAtEveryFFTSize) { ExpectRendersAtEveryFFTSize("Havrindo", true); }

}  // namespace
