/*
 * Checks a recursive filter of freely chosen order and a second-order low-pass, with their fading
 * and multi-channel forms, against outputs worked out by hand, a recursion in higher precision and
 * known design values. The tests set coefficients or a design, run a signal through the filter and
 * compare the samples or the coefficients read back. A filter keeps its memory between calls, so a
 * test that reuses one for an unrelated signal clears it first, while the block-by-block runs rely
 * on that memory.
 */
#include "filters/VornIIRFilter.h"
#include "filters/VornLowPass.h"

#include "FilterTestUtils.h"

#include <gtest/gtest.h>

using namespace filtertest;
using Vorn::IIRFilter;
using Vorn::LowPass;

namespace {

// The input is taken by value, which lets const vectors and braced lists reach a Process that
// wants a writable pointer. The filter comes by reference, so its memory carries into the next
// call.
template <class F>
std::vector<float> Filtered(F& f, std::vector<float> in)
{
    std::vector<float> out(in.size());
    f.Process(out.data(), in.data(), in.size());
    return out;
}

}  // namespace

TEST(IIRFilter, WorkedExamples)
{
    IIRFilter zero(0);
    float gain[2] = {0.5f, 1.0f};
    zero.SetCoefficients(gain);
    EXPECT_EQ(Filtered(zero, {2.0f, -4.0f}), (std::vector<float>{1.0f, -2.0f}));
    zero.Clear();

    IIRFilter average(1);
    average.SetNumerator(std::vector<float>{0.5f, 0.5f});
    EXPECT_EQ(Filtered(average, Impulse(4)), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));

    IIRFilter leaky(1);
    // The order is b0 b1 a0 a1 and the recursion subtracts the a terms, so a1 = -0.5 adds half the
    // last output: 1, 0.5, 0.25, 0.125. Dividing by the stored 7 would make the first sample 1/7.
    float c[4] = {1.0f, 0.0f, 7.0f, -0.5f};  // a stored a0 of 7 is not applied
    leaky.SetCoefficients(c);
    EXPECT_EQ(Filtered(leaky, Impulse(4)), (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}));
    std::vector<float> back;
    leaky.GetCoefficients(back);
    EXPECT_EQ(back, (std::vector<float>{1.0f, 0.0f, 7.0f, -0.5f}));

    IIRFilter silent(2);
    EXPECT_EQ(Filtered(silent, Noise(16)), std::vector<float>(16, 0.0f));
    EXPECT_EQ(silent.GetNumCoefficients(), 6u);
}

// A second-order section against the same recursion in long double.
TEST(IIRFilter, SecondOrderMatchesLongDoubleRecursion)
{
    IIRFilter f(2);
    float c[6] = {0.2f, 0.3f, 0.1f, 1.0f, -1.5f, 0.9f};
    f.SetCoefficients(c);
    std::vector<float> const in = Noise(2000);
    std::vector<float> out(in.size());
    // Twenty blocks of 100 make the filter carry its memory over block edges that the reference
    // below does not have. The length must stay a multiple of 100, since each call takes a full
    // block.
    for (std::size_t s = 0; s < in.size(); s += 100)
        f.Process(out.data() + s, const_cast<float*>(in.data()) + s, 100);
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < in.size(); ++n) {
        // The a terms change sign here: -1.5 and 0.9 become +1.5 * y1 and -0.9 * y2. Afterwards
        // the oldest values are overwritten first; the other order would lose x1 and y1.
        long double const y = 0.2L * in[n] + 0.3L * x1 + 0.1L * x2 + 1.5L * y1 - 0.9L * y2;
        x2 = x1;
        x1 = in[n];
        y2 = y1;
        y1 = y;
        ASSERT_NEAR(out[n], static_cast<float>(y), 2e-5f) << n;
    }
}

TEST(IIRFilter, StabilityStateAndFadedPair)
{
    IIRFilter f(2);
    // Complex poles have radius sqrt(a2): sqrt(0.9) is about 0.95, inside the unit circle, and the
    // 1.2 further down gives about 1.095, outside it.
    f.SetDenominator(std::vector<float>{1.0f, -1.5f, 0.9f});
    EXPECT_TRUE(f.IsStable());
    f.SetDenominator(std::vector<float>{1.0f, 0.0f, 1.2f});
    EXPECT_FALSE(f.IsStable());

    IIRFilter a(1), b(1);
    float c[4] = {1.0f, 0.0f, 1.0f, -0.5f};
    a.SetCoefficients(c);
    b.SetCoefficients(c);
    Filtered(a, {1.0f, 1.0f});
    b.SetState(a);
    EXPECT_EQ(Filtered(b, {0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f}));

    Vorn::FadedIIRFilter faded(2);
    EXPECT_EQ(faded.GetOrder(), 2u);
    // A bare gain of 0.5 has no memory, so with ones going in the output shows the fade itself,
    // from 0 to exactly 0.5 once it has ended within the 512 samples.
    float set[6] = {0.5f, 0, 0, 1, 0, 0};
    faded.SetCoefficients(set, false);
    std::vector<float> ones(512, 1.0f), out(512);
    faded.ProcessBlock(out.data(), ones.data(), 512, false);
    EXPECT_EQ(out[0], 0.0f);  // from the silent default filter
    EXPECT_EQ(out[511], 0.5f);
}

// Fed silence after a burst, filters with poles near the unit circle come to
// rest at 0: with flush-to-zero they used to hold on just above the smallest
// normal float (1e-37 to 5e-36) for good. The low-passes run on a cascade.
TEST(IIRFilter, SilenceAfterABurstEndsInZeros)
{
    // The denominator of a pole pair at radius r and plus or minus angle. At r = 0.999 the tail
    // shrinks by only 0.1 percent a sample.
    auto const pair = [](double r, double angle) { return std::vector<double>{1.0, -2.0 * r * std::cos(angle), r * r}; };
    std::vector<double> const two = pair(0.999, 0.3), narrow = pair(0.999, 0.1);
    std::vector<double> four(5, 0.0);  // the narrow pair twice
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            four[i + j] += narrow[i] * narrow[j];
    for (auto const& a : {two, four}) {
        unsigned int const order = static_cast<unsigned int>(a.size() - 1);
        IIRFilter f(order);
        std::vector<float> b(order + 1, 0.0f), fa(a.begin(), a.end());
        b[0] = 1.0f;
        f.SetNumerator(b);
        f.SetDenominator(fa);
        EXPECT_EQ(PeakAfterBurst([&](float* o, float* i, unsigned long n) { f.Process(o, i, n); }), 0.0f)
            << "order " << order;
    }
    struct Design {
        float cutOff, damping;
    };
    for (Design d : {Design{50.0f, 1.414f}, Design{500.0f, 2.0f}, Design{18000.0f, 0.1f}}) {
        LowPass lp(d.cutOff, d.damping);
        lp.SetSamplerate(44100.0f);
        EXPECT_EQ(PeakAfterBurst([&](float* o, float* i, unsigned long n) { lp.Process(o, i, n); }), 0.0f)
            << d.cutOff << " Hz, damping " << d.damping;
    }
}

// ---------------------------------------------------------------------------

TEST(LowPass, DesignAndResponse)
{
    LowPass lp;
    std::vector<float> taps(5);
    lp.GetCoefficients(taps);
    // The taps are the gain, b1, b2, a1, a2. At 0 Hz they give 0.143314 * (1 + 2 + 1) / (1 -
    // 0.679888 + 0.253142), about 1, and at half the sample rate 1 - 2 + 1 = 0, as the two runs
    // below confirm.
    EXPECT_NEAR(taps[0], 0.143314f, 1e-5f);
    EXPECT_EQ(taps[1], 2.0f);
    EXPECT_EQ(taps[2], 1.0f);
    EXPECT_NEAR(taps[3], -0.679888f, 1e-5f);
    EXPECT_NEAR(taps[4], 0.253142f, 1e-5f);

    std::vector<float> const dc = Filtered(lp, std::vector<float>(4000, 1.0f));
    EXPECT_NEAR(dc.back(), 1.0f, 1e-5f);
    lp.Clear();
    std::vector<float> nyquist(4000);
    for (std::size_t i = 0; i < nyquist.size(); ++i)
        nyquist[i] = (i % 2) ? -1.0f : 1.0f;
    std::vector<float> const removed = Filtered(lp, nyquist);
    EXPECT_LT(std::fabs(removed.back()), 1e-5f);

    // The -3 dB point of the Butterworth design sits near the cut-off.
    lp.Clear();
    std::vector<float> const h = Filtered(lp, Impulse(4096));
    EXPECT_NEAR(ResponseDb(h, 7000.0, 44100.0), -3.0, 0.1);
}

TEST(LowPass, DampingLimitsAndSetters)
{
    LowPass a, b;
    a.SetDamping(-1.0f);
    b.SetDamping(0.0f);
    std::vector<float> ta(5), tb(5);
    a.GetCoefficients(ta);
    b.GetCoefficients(tb);
    EXPECT_EQ(ta, tb);
    // The damping has a floor that holds a2 at about 0.996, a pole radius of 0.998, so even -1
    // gives a stable filter.
    EXPECT_NEAR(ta[4], 2.0f / 1.002f - 1.0f, 1e-6f);
    EXPECT_TRUE(a.IsStable());
    a.SetDamping(5.0f);
    b.SetDamping(2.0f);
    a.GetCoefficients(ta);
    b.GetCoefficients(tb);
    EXPECT_EQ(ta, tb);

    float custom[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    a.SetCoefficients(custom);
    // The cut-off is the one already in use, yet it must trigger a new design, or the custom
    // pass-through would stay.
    a.SetCutOffFrequency(7000.0f);
    a.GetCoefficients(ta);
    EXPECT_EQ(ta, tb);  // designed again from the stored damping

    Vorn::MultiLowPass multi(2);
    multi.SetCutOffFrequency(1000.0f);
    multi.SetNumChannels(4);
    std::vector<float> first(5);
    multi.GetCoefficients(first);
    LowPass reference(1000.0f, LowPass::DefaultDamping);
    reference.GetCoefficients(ta);
    EXPECT_EQ(first, ta);
    // Outputs start at 3, so zeros in the inactive channel prove that it was written and not
    // skipped.
    std::vector<std::vector<float>> in(4, Impulse(64)), out(4, std::vector<float>(64, 3.0f));
    float* ins[] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    short const active[] = {1, 1, 1, 0};
    multi.Process(outs, ins, 64, active);
    EXPECT_EQ(out[3], std::vector<float>(64, 0.0f));
    LowPass fresh;
    EXPECT_EQ(out[2], Filtered(fresh, Impulse(64)));  // new channels run at the defaults
}

TEST(LowPass, MultiFadedFadesAndKeepsItsSettingsAcrossRateChanges)
{
    Vorn::MultiFadedLowPass multi(1);
    std::vector<float> ones(64, 1.0f), out(64);
    float* ins[] = {ones.data()};
    float* outs[] = {out.data()};
    multi.Process(outs, ins, 64);
    multi.Process(outs, ins, 64);
    multi.Process(outs, ins, 64);
    multi.Process(outs, ins, 64);
    multi.SetCutOffFrequency(1000.0f);
    std::vector<bool> fading;
    for (int b = 0; b < 5; ++b) {
        multi.Process(outs, ins, 64);
        fading.push_back(multi.GetChannel(0).IsFading());
    }
    // 221 samples: three whole blocks, then 29 samples into the fourth.
    EXPECT_EQ(fading, (std::vector<bool>{true, true, true, false, false}));

    // After a rate change the channels run the container's cut-off at the new
    // rate, not the 7000 Hz their filters were built with.
    multi.Configure(48000.0f, 64);
    // This fresh reference runs the noise in one go, so the channel matches only if Configure
    // leaves neither old memory nor a running fade behind.
    LowPass reference(1000.0f, LowPass::DefaultDamping);
    reference.Configure(48000.0f, 64);
    std::vector<float> const noise = Noise(512);
    std::vector<float> got(512);
    for (int s = 0; s < 512; s += 64) {
        float* i[] = {const_cast<float*>(noise.data()) + s};
        float* o[] = {got.data() + s};
        multi.Process(o, i, 64);
    }
    std::vector<float> expected = Filtered(reference, noise);
    EXPECT_LT(MaxAbsDiff(got, expected), 1e-6f);
}
