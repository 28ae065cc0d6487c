#include "filters/VornAmbisonicShelving.h"

#include "FilterTestUtils.h"
#include "accelerate/FloatingPointMode.h"

#include <gtest/gtest.h>

using namespace filtertest;
using Vorn::AmbisonicShelving;

namespace {

struct Bands {
    std::vector<float> low, high;
};

Bands Split(AmbisonicShelving& s, std::vector<float> in)
{
    Bands b{std::vector<float>(in.size()), std::vector<float>(in.size())};
    s.Process(in.data(), b.low.data(), b.high.data(), in.size());
    return b;
}

double Amplitude(std::vector<float> const& v, std::size_t from)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i)
        peak = std::max(peak, std::fabs(v[i]));
    return peak;
}

}  // namespace

TEST(AmbisonicShelving, CoefficientsOfTheWorkedExamples)
{
    AmbisonicShelving s;
    EXPECT_NEAR(s.GetAllpassCoefficient(), -0.904929f, 1e-5f);
    EXPECT_NEAR(s.GetLowPassCoefficient(), 0.047536f, 1e-5f);
    s.Configure(48000.0f, 64);
    s.SetCrossover(1000.0f);
    EXPECT_NEAR(s.GetAllpassCoefficient(), -0.8770f, 1e-4f);
    s.SetCrossover(12000.0f);
    EXPECT_NEAR(s.GetAllpassCoefficient(), 0.0f, 1e-6f);
    // Above a quarter of the rate the coefficient is the exact one,
    // (T - 1) / (T + 1) with T = tan(w / 2).
    s.SetCrossover(18000.0f);
    double const T = std::tan(M_PI * 18000.0 / 48000.0);
    EXPECT_NEAR(s.GetAllpassCoefficient(), (T - 1.0) / (T + 1.0), 1e-5);
    s.SetCrossover(0.0f);
    EXPECT_EQ(s.GetAllpassCoefficient(), -1.0f);
    EXPECT_EQ(s.GetLowPassCoefficient(), 0.0f);
}

// Low plus high is an allpass of the input: flat magnitude at every frequency
// and crossover, measured on the impulse response in long double.
TEST(AmbisonicShelving, BandsSumToAFlatMagnitude)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (float crossover : {200.0f, 700.0f, 3000.0f, fs * 0.3f}) {
            AmbisonicShelving s;
            s.Configure(fs, 512);
            s.SetCrossover(crossover);
            Bands const b = Split(s, Impulse(1 << 14));
            std::vector<float> sum(b.low.size());
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] = b.low[i] + b.high[i];
            for (double f : {20.0, 100.0, 700.0, 2000.0, 8000.0, 0.45 * fs})
                ASSERT_NEAR(ResponseDb(sum, f, fs), 0.0, 0.01) << fs << " " << crossover << " " << f;
            // Each band is 6 dB down at the crossover.
            EXPECT_NEAR(ResponseDb(b.low, crossover, fs), -6.02, 0.05);
            EXPECT_NEAR(ResponseDb(b.high, crossover, fs), -6.02, 0.05);
        }
    }
}

// A crossover the rate cannot carry (above half of it, or negative) gave
// poles outside the unit circle: the bands grew without bound to inf and NaN.
TEST(AmbisonicShelving, CrossoversPastTheRateStayStable)
{
    for (float crossover : {11025.0f, 20000.0f, 40000.0f, -100.0f}) {
        AmbisonicShelving s;
        s.Configure(22050.0f, 512);
        s.SetCrossover(crossover);
        EXPECT_EQ(s.GetCrossover(), crossover);  // stored as given
        EXPECT_LT(std::fabs(s.GetAllpassCoefficient()), 1.0f + 1e-6f) << crossover;
        Bands const b = Split(s, Sine(22050, 3000.0, 22050.0));
        EXPECT_LT(Amplitude(b.low, 0), 2.0) << crossover;
        EXPECT_LT(Amplitude(b.high, 0), 2.0) << crossover;
    }
}

TEST(AmbisonicShelving, SettledBandsAtDcAndNyquist)
{
    AmbisonicShelving s;
    Bands const dc = Split(s, std::vector<float>(20000, 1.0f));
    EXPECT_NEAR(dc.low.back(), 1.0f, 1e-4f);
    EXPECT_NEAR(dc.high.back(), 0.0f, 1e-4f);
    s.Clear();
    std::vector<float> alternating(20000);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = (i % 2) ? -1.0f : 1.0f;
    Bands const ny = Split(s, alternating);
    EXPECT_NEAR(ny.low.back(), 0.0f, 1e-4f);
    EXPECT_NEAR(ny.high.back(), -alternating.back(), 1e-4f);
    std::vector<float> const sine = Sine(20000, 700.0, 44100.0);
    s.Clear();
    Bands const mid = Split(s, sine);
    EXPECT_NEAR(Amplitude(mid.low, 10000), 0.5, 0.01);
    EXPECT_NEAR(Amplitude(mid.high, 10000), 0.5, 0.01);
}

TEST(AmbisonicShelving, BlockFormsChannelsAndResets)
{
    Vorn::MultiAmbisonicShelving multi(2);
    EXPECT_EQ(multi.GetNumInputs(), 2u);
    EXPECT_EQ(multi.GetNumOutputs(), 4u);
    std::vector<float> a = Noise(64, 1u), b = Noise(64, 2u);
    std::vector<std::vector<float>> out(4, std::vector<float>(64, 9.0f));
    float* ins[] = {a.data(), b.data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    short const active[] = {1, 0};
    multi.Process(outs, ins, 64, active);
    AmbisonicShelving reference;
    Bands const r = Split(reference, a);
    EXPECT_EQ(out[0], r.low);
    EXPECT_EQ(out[1], r.high);
    EXPECT_EQ(out[2], std::vector<float>(64, 9.0f));
    EXPECT_EQ(out[3], std::vector<float>(64, 9.0f));

    AmbisonicShelving s;
    s.SetCrossover(300.0f);
    Split(s, Noise(64));
    AmbisonicShelving copy = s;
    s.ResetToDefaults();
    copy.SetCrossover(700.0f);
    EXPECT_EQ(Split(s, Noise(32, 8u)).low, Split(copy, Noise(32, 8u)).low);  // states kept
}

// Fed silence after a burst, both bands come to rest at 0: the low band's
// integrators used to keep a state whose product with g flushes to zero, so
// that it held a constant 1.6e-35 (20 Hz) to 5.5e-38 (5 kHz) for good.
TEST(AmbisonicShelving, SilenceAfterABurstEndsInZeros)
{
    bool const flushing = accelerate::IsFlushToZeroEnabled();
    accelerate::EnableFlushToZero();  // as the decoders run it
    for (float crossover : {20.0f, 100.0f, 700.0f, 5000.0f}) {
        AmbisonicShelving s;
        s.SetSamplerate(44100.0f);
        s.SetCrossover(crossover);
        std::vector<float> low(64), high(64);
        float const peak = PeakAfterBurst([&](float* o, float* i, unsigned long n) {
            s.Process(i, low.data(), high.data(), n);
            for (unsigned long j = 0; j < n; ++j)
                o[j] = std::max(std::fabs(low[j]), std::fabs(high[j]));
        });
        EXPECT_EQ(peak, 0.0f) << crossover << " Hz";
    }
    if (!flushing)
        accelerate::DisableFlushToZero();
}

// A crossover moved while a settled signal plays (the decoder's hoacrossover)
// must not kick the high band: its allpass state was kept as it was, which
// for a new coefficient kicked a settled DC of 1 to 1.7 (700 to 100 Hz) or 57
// (100 to 5000 Hz), and a 60 Hz tone to 0.55-1.1. A retuned low-pass still
// moves a tone's high band by about 0.02.
TEST(AmbisonicShelving, ACrossoverChangeMakesNoStep)
{
    struct Case {
        float fs, from, to;
        double tone;  // Hz, 0 for DC; well below both crossovers
    };
    Case const cases[] = {{48000.0f, 700.0f, 100.0f, 0.0},   {48000.0f, 100.0f, 5000.0f, 0.0},
                          {192000.0f, 700.0f, 20.0f, 0.0},   {22050.0f, 200.0f, 20000.0f, 0.0},
                          {44100.0f, 2000.0f, 700.0f, 60.0}, {96000.0f, 700.0f, 3000.0f, 60.0}};
    for (Case const& c : cases) {
        std::size_t const n = 1 << 15;
        std::vector<float> in = c.tone > 0.0 ? Sine(2 * n, c.tone, c.fs) : std::vector<float>(2 * n, 1.0f);
        AmbisonicShelving s;
        s.Configure(c.fs, 512);
        s.SetCrossover(c.from);
        Bands const before = Split(s, std::vector<float>(in.begin(), in.begin() + n));
        s.SetCrossover(c.to);
        Bands const after = Split(s, std::vector<float>(in.begin() + n, in.end()));
        // The high band of the settled signal on either side of the change,
        // against the largest it reaches just after the change.
        AmbisonicShelving steady;
        steady.Configure(c.fs, 512);
        steady.SetCrossover(c.to);
        Bands const reference = Split(steady, in);
        double const settled = std::max(Amplitude(before.high, n / 2),
                                        Amplitude(std::vector<float>(reference.high.begin() + n, reference.high.end()), 0));
        EXPECT_LT(Amplitude(after.high, 0), settled + 0.05) << c.fs << " " << c.from << " -> " << c.to;
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(after.low[i] + after.high[i]));
    }
}
