/*
 * Checks a Hilbert transformer that turns one input into two outputs of equal level, 90 degrees
 * apart. Most tests push a block through run() and then look at the outputs or at the twelve taps
 * and twelve states. Taps depend on the sample rate, while states carry the signal history from
 * block to block, so the tests check separately what recomputes the former and what keeps, flushes
 * or clears the latter.
 */
#include "TarnoDspHilbert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

using tarnodsp::HilbertTransform;

struct Tone {
    double amplitude;
    double phase;  // radians, of sin(w n + phase)
};

// Amplitude and phase of a steady sinusoid of known frequency over whole periods.
Tone measure(std::vector<float> const& y, std::size_t start, std::size_t count, double w)
{
    double s = 0.0, c = 0.0;
    for (std::size_t n = start; n < start + count; ++n) {
        s += y[n] * std::sin(w * n);
        c += y[n] * std::cos(w * n);
    }
    return {2.0 * std::hypot(s, c) / count, std::atan2(c, s)};
}

void run(HilbertTransform& h, std::vector<float>& in, std::vector<float>& a, std::vector<float>& b)
{
    a.assign(in.size(), 0.0f);
    b.assign(in.size(), 0.0f);
    float* inputs[1] = {in.data()};
    float* outputs[2] = {a.data(), b.data()};
    h.Process(outputs, inputs, in.size());
}

TEST(Hilbert, CoefficientsAt44100)
{
    HilbertTransform h;
    EXPECT_EQ(h.GetNumInputs(), 1u);
    EXPECT_EQ(h.GetNumOutputs(), 2u);
    // Six decimals are listed, hence the tolerance of 2e-6. Tap 0, for example, is (e - 1) / (e +
    // 1) with e = 47.12389 / 44100 * 0.3609 = 0.00038565, which gives -0.999229.
    double const expected[12] = {-0.999229, -0.994159, -0.976436, -0.908712, -0.677936, -0.079210,
                                 -0.997327, -0.988173, -0.953365, -0.825196, -0.439051, 0.494956};
    for (unsigned int j = 0; j < 12; ++j)
        EXPECT_NEAR(h.GetTap(j), expected[j], 2e-6) << j;
}

TEST(Hilbert, StatesAreZeroBeforeConfigure)
{
    // Built over memory full of garbage (all bits set: NaNs), a transform must
    // still start from rest and process cleanly without Configure.
    alignas(HilbertTransform) unsigned char storage[sizeof(HilbertTransform)];
    std::memset(storage, 0xFF, sizeof(storage));
    auto* h = new (storage) HilbertTransform();
    for (unsigned int j = 0; j < 12; ++j)
        EXPECT_EQ(h->GetState(j), 0.0f) << j;
    std::vector<float> in(64, 0.0f), a, b;
    in[0] = 1.0f;
    run(*h, in, a, b);
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(std::isfinite(a[i])) << i;
        ASSERT_TRUE(std::isfinite(b[i])) << i;
    }
    // From rest, the first output sample of an impulse is the product of the six taps on the first
    // output's path. The comparison is exact, so the factors have to be multiplied in this order.
    EXPECT_EQ(a[0], h->GetTap(0) * h->GetTap(1) * h->GetTap(2) * h->GetTap(3) * h->GetTap(4) * h->GetTap(5));
    // Placement new leaves destruction to the caller; the storage itself is a local array.
    h->~HilbertTransform();
}

TEST(Hilbert, QuadratureWithUnitMagnitudeAcrossTheBand)
{
    struct Case {
        double hz;
        double toleranceDegrees;
    };
    for (Case c : {Case{100.0, 0.5}, Case{1000.0, 0.5}, Case{5000.0, 0.5}, Case{10000.0, 0.5}}) {
        HilbertTransform h;
        h.Configure(44100.0f, 512, true);
        double const w = 2.0 * M_PI * c.hz / 44100.0;
        // Two seconds of signal: the first lets the start-up transient die away and only the
        // second is measured.
        std::vector<float> in(88200), a, b;
        for (std::size_t n = 0; n < in.size(); ++n)
            in[n] = static_cast<float>(std::sin(w * n));
        run(h, in, a, b);
        // The last second: a whole number of periods of every tone here.
        std::size_t const count = 44100;
        Tone const t1 = measure(a, in.size() - count, count, w);
        Tone const t2 = measure(b, in.size() - count, count, w);
        EXPECT_NEAR(t1.amplitude, 1.0, 2e-3) << c.hz;
        EXPECT_NEAR(t2.amplitude, 1.0, 2e-3) << c.hz;
        double lead = (t2.phase - t1.phase) * 180.0 / M_PI;
        // Each phase lies within half a turn of zero, so the difference can be a full turn off:
        // -170 minus 100 degrees is -270, which wraps to the expected 90.
        while (lead > 180.0)
            lead -= 360.0;
        while (lead < -180.0)
            lead += 360.0;
        EXPECT_NEAR(lead, 90.0, c.toleranceDegrees) << c.hz;
    }
}

TEST(Hilbert, InactiveInputZeroFillsAndKeepsStates)
{
    HilbertTransform h;
    std::vector<float> in(100, 0.5f), a, b;
    run(h, in, a, b);
    float before[12];
    for (unsigned int j = 0; j < 12; ++j)
        before[j] = h.GetState(j);
    // Outputs start at 3 so that the zeros checked below must have been written by Process, not
    // left over.
    std::vector<float> x(16, 1.0f), y(16, 3.0f), z(16, 3.0f);
    float* inputs[1] = {x.data()};
    float* outputs[2] = {y.data(), z.data()};
    short const inactive[1] = {0};
    h.Process(outputs, inputs, 16, inactive);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(y[i], 0.0f);
        EXPECT_EQ(z[i], 0.0f);
    }
    for (unsigned int j = 0; j < 12; ++j)
        EXPECT_EQ(h.GetState(j), before[j]);
}

TEST(Hilbert, VanishingStatesAreFlushedAfterTheBlock)
{
    HilbertTransform h;
    // 1e-20 is far above the smallest normal float, about 1.2e-38, so denormal flushing alone
    // would not bring these states to zero.
    std::vector<float> in(256, 1e-20f), a, b;
    run(h, in, a, b);
    for (unsigned int j = 0; j < 12; ++j)
        EXPECT_EQ(h.GetState(j), 0.0f) << j;
}

TEST(Hilbert, SampleRateChangeRecomputesTapsAndKeepsStates)
{
    HilbertTransform h;
    std::vector<float> in(50, 0.25f), a, b;
    run(h, in, a, b);
    float states[12], taps[12];
    for (unsigned int j = 0; j < 12; ++j) {
        states[j] = h.GetState(j);
        taps[j] = h.GetTap(j);
    }
    h.SetSamplerate(48000.0f);
    float const x = 47.12389f / 48000.0f;
    float const c0 = 0.3609f;
    // Exact equality holds only while the tap formula is evaluated in single precision with the
    // same grouping as here.
    EXPECT_EQ(h.GetTap(0), (x * c0 - 1.0f) / (x * c0 + 1.0f));
    for (unsigned int j = 0; j < 12; ++j) {
        EXPECT_NE(h.GetTap(j), taps[j]) << j;
        EXPECT_EQ(h.GetState(j), states[j]) << j;
    }
    h.Clear();
    for (unsigned int j = 0; j < 12; ++j)
        EXPECT_EQ(h.GetState(j), 0.0f);
}

}  // namespace
