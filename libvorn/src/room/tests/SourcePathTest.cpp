#include "room/VornSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Vorn::AirAbsorption;
using Vorn::Doppler;

namespace {

double const Pi = 3.14159265358979323846;

std::vector<float> sine(double frequency, double rate, std::size_t n)
{
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(std::sin(2.0 * Pi * frequency * static_cast<double>(i) / rate));
    return s;
}

// Frequency from the rising zero crossings of x[from, to), interpolated.
double measuredFrequency(std::vector<float> const& x, std::size_t from, std::size_t to, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            double const t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Response at DC and at half the rate from an impulse response.
void edgeGainsdB(std::vector<float> const& h, double& dc, double& nyquist)
{
    long double s0 = 0, s1 = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        s0 += h[i];
        s1 += (i % 2 ? -1.0L : 1.0L) * h[i];
    }
    dc = 20.0 * std::log10(std::fabs(static_cast<double>(s0)));
    nyquist = 20.0 * std::log10(std::fabs(static_cast<double>(s1)));
}

}  // namespace

TEST(Doppler, DelayIsLimited)
{
    Doppler d;
    d.SetDelay(-5.0f);
    EXPECT_EQ(d.GetDelay(), 0.0f);
    d.SetDelay(400.0f);
    EXPECT_EQ(d.GetDelay(), 300.0f);
}

TEST(Doppler, RecedingSourceIsShiftedByTheDopplerFactor)
{
    double const rate = 48000, f0 = 1000;
    unsigned int const block = 64;
    Doppler d;
    d.Configure(static_cast<float>(rate), block, true);
    std::size_t const total = 3 * 48000;
    std::vector<float> in = sine(f0, rate, total), out(total);
    // 3 ms of delay per metre: a source receding at 20 m/s adds 60 ms per
    // second, so the pitch falls by the factor 1 - 0.06.
    double const speed = 20.0, msPerSecond = 3.0 * speed;
    float delay = 10.0f;
    d.SetDelay(delay);
    for (std::size_t i = 0; i < total; i += block) {
        if (i >= 48000) {
            delay += static_cast<float>(msPerSecond * block / rate);
            d.SetDelay(delay);
        }
        d.Process(out.data() + i, in.data() + i, block);
    }
    double const f = measuredFrequency(out, 2 * 48000, total, rate);
    EXPECT_NEAR(f / f0, 1.0 - msPerSecond / 1000.0, 0.01 * (1.0 - msPerSecond / 1000.0));
}

TEST(Doppler, DelayJumpGlidesWithoutAClick)
{
    double const rate = 48000, f0 = 200;
    unsigned int const block = 128;
    Doppler d;
    d.Configure(static_cast<float>(rate), block, true);
    d.SetDelay(10.0f);
    std::size_t const total = 2 * 48000;
    std::vector<float> in = sine(f0, rate, total), out(total);
    for (std::size_t i = 0; i < total; i += block) {
        if (i == 48000 / 2)
            d.SetDelay(50.0f);
        d.Process(out.data() + i, in.data() + i, block);
    }
    // A sudden jump would step the output by up to 2; the sine itself moves
    // by at most 2 pi f / rate per sample.
    double const normalStep = 2.0 * Pi * f0 / rate;
    double largest = 0;
    for (std::size_t i = 48000 / 4; i < total; ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(out[i] - out[i - 1])));
    EXPECT_LT(largest, 1.3 * normalStep);
    // Settled at 50 ms (2400 samples) by the end.
    double err = 0;
    for (std::size_t i = total - 4800; i < total; ++i)
        err = std::max(err, static_cast<double>(std::fabs(out[i] - in[i - 2400])));
    EXPECT_LT(err, 0.01);
}

TEST(Smoother, ReachesItsTargetAfterTheTimeConstant)
{
    Vorn::Smoother s;
    s.Configure(48000.0f, 256, true);
    s.SetValue(100.0f);
    std::vector<float> out(48000);
    s.Process(out.data(), out.size());
    // 150 ms ramp plus the one-pole falling to a tenth in another 150 ms.
    EXPECT_LT(out[7200], 100.0f);
    EXPECT_NEAR(out[14400], 100.0f, 10.0f);
    EXPECT_NEAR(out.back(), 100.0f, 0.05f);
    for (std::size_t i = 1; i < out.size(); ++i)
        ASSERT_GE(out[i], out[i - 1]);
}

TEST(Smoother, PreciseGlideEndsOnItsTarget)
{
    // Float one-pole state stops short once a step is under half an ulp of
    // the delay in samples: 40 samples short of 290 ms at 192 kHz.
    struct Case {
        float rate, from, to;  // ms
    };
    Case const cases[] = {{44100, 10, 290}, {96000, 0, 300}, {192000, 10, 290}, {192000, 290, 10}, {8000, 300, 0.5f}};
    for (Case const& c : cases) {
        Vorn::Smoother plain, precise;
        precise.SetPreciseGlide(true);
        std::vector<float> a(size_t(2.0f * c.rate)), b(a.size());
        for (Vorn::Smoother* s : {&plain, &precise}) {
            s->Configure(c.rate, 512, true);
            s->Jump(c.from * c.rate * 0.001f);
            s->SetValue(c.to * c.rate * 0.001f);
        }
        plain.Process(a.data(), a.size());
        precise.Process(b.data(), b.size());
        float const target = c.to * c.rate * 0.001f;
        EXPECT_EQ(b.back(), target) << c.rate << " " << c.to;
        // The same glide on the way there.
        double largest = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
        EXPECT_LT(largest, 1e-3 * std::fabs(c.to - c.from) * c.rate * 0.001) << c.rate << " " << c.to;
    }
}

TEST(AirAbsorption, FollowsTheDistanceLaw)
{
    struct Case {
        float distance, high, mid;
    };
    Case const cases[] = {{50, -10.0f, -0.01f}, {-50, -10.0f, -0.01f}, {100, -20, -0.02f}, {250, -20, -0.02f}, {0, 0, 0}};
    for (Case const& c : cases) {
        AirAbsorption air;
        air.Configure(48000.0f, 512, true);
        air.SetDistance(c.distance);
        Vorn::HLShelfParameters const& p = air.GetParameters();
        EXPECT_NEAR(p.gainHigh, c.high, 1e-4f) << c.distance;
        EXPECT_NEAR(p.gainMed, c.mid, 1e-6f);
        EXPECT_EQ(p.gainLow, 0.0f);
        EXPECT_FLOAT_EQ(p.freqHigh, 10000.0f);
        EXPECT_NEAR(p.freqLow, 316.2278f, 1e-3f);

        // The filter itself: flat at DC, the high-band loss at half the rate.
        std::vector<float> h(8192, 0.0f);
        h[0] = 1.0f;
        air.Process(h.data(), h.data(), h.size());
        double dc, nyquist;
        edgeGainsdB(h, dc, nyquist);
        EXPECT_NEAR(dc, 0.0, 0.01);
        EXPECT_NEAR(nyquist, c.high, 0.05);
    }
}

TEST(AirAbsorption, RolloffIsLimitedByTheRate)
{
    AirAbsorption air;  // 44100 Hz
    air.SetRolloffFrequency(20000.0f);
    EXPECT_NEAR(air.GetParameters().freqHigh, 13945.6f, 0.1f);
    air.SetDistance(10.0f);
    float const k = air.GetParameters().freqHigh / 1000.0f;
    EXPECT_NEAR(air.GetParameters().gainHigh, -0.002f * k * k * 10.0f, 1e-3f);

    // A rolloff set before the host's rate is known (a box's attribute) is
    // limited again by each rate, not by the one it was first set at.
    air.Configure(96000.0f, 64, true);
    EXPECT_FLOAT_EQ(air.GetParameters().freqHigh, 20000.0f);
    EXPECT_NEAR(air.GetParameters().gainHigh, -0.002f * 20.0f * 20.0f * 10.0f, 1e-3f);
    air.Configure(32000.0f, 64, true);
    EXPECT_NEAR(air.GetParameters().freqHigh, 10119.3f, 0.1f);
    air.Configure(48000.0f, 64, true);
    EXPECT_NEAR(air.GetParameters().freqHigh, 15178.9f, 0.1f);
}

// Rolloffs near 0 Hz put the shelf's poles next to 1: set from the start the
// filter must stay bounded, and lowered while it runs it must not burst.
TEST(AirAbsorption, LowRolloffsStayStableAndTakeOverWithoutABurst)
{
    unsigned seed = 1;
    auto noise = [&seed](std::vector<float>& v) {
        for (float& x : v) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
    };
    std::vector<float> block(512), out(512);
    for (float rolloff : {0.0f, 5.0f, 30.0f}) {
        AirAbsorption air;
        air.SetRolloffFrequency(rolloff);
        air.SetDistance(100.0f);
        float peak = 0;
        for (int b = 0; b < 44100 * 10 / 512; ++b) {
            noise(block);
            air.Process(out.data(), block.data(), block.size());
            for (float y : out)
                peak = std::max(peak, std::fabs(y));
        }
        EXPECT_LT(peak, 0.55f) << "rolloff " << rolloff << " from the start";
    }
    std::vector<float> const tone = sine(441.0, 44100.0, 512 * 64);
    float const ownStep = static_cast<float>(2.0 * Pi * 441.0 / 44100.0);
    for (float rolloff : {0.0f, 30.0f, 1000.0f, 20000.0f}) {
        for (bool withNoise : {true, false}) {
            AirAbsorption air;
            air.SetDistance(50.0f);
            float peak = 0, step = 0, last = 0;
            for (int b = 0; b < 64; ++b) {
                if (b == 32)
                    air.SetRolloffFrequency(rolloff);
                if (withNoise)
                    noise(block);
                else
                    std::copy(tone.begin() + b * 512, tone.begin() + (b + 1) * 512, block.begin());
                air.Process(out.data(), block.data(), block.size());
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (b >= 32) {
                        peak = std::max(peak, std::fabs(out[i]));
                        step = std::max(step, std::fabs(out[i] - last));
                    }
                    last = out[i];
                }
            }
            if (withNoise)
                EXPECT_LT(peak, 0.75f) << "rolloff lowered to " << rolloff;
            else
                EXPECT_LT(step, 1.1f * ownStep) << "rolloff moved to " << rolloff;
        }
    }
}

TEST(UnitaryHLShelf, IgnoresTheGlobalGain)
{
    Vorn::UnitaryHLShelf shelf;
    shelf.SetAll(-12.0f, 0.0f, 0.0f, 0.0f, 250.0f, 4000.0f);
    shelf.SetGaindB(-20.0f);
    std::vector<float> x = sine(440, 44100, 256), y(256);
    shelf.Process(y.data(), x.data(), y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-5f);
    EXPECT_NEAR(shelf.GetGlobalLinearGain(), 0.1f, 1e-6f);
}

// Shelves run four side by side give what each gives alone, to the bit:
// nine channels (two groups and one left over), blocks that do and do not
// fill the four-frame tiles.
TEST(UnitaryHLShelf, InterleavedShelvesGiveWhatEachGivesAlone)
{
    unsigned int const count = 9;
    std::vector<Vorn::UnitaryHLShelf> together(count), alone(count);
    for (unsigned int c = 0; c < count; ++c) {
        float const k = static_cast<float>(c);
        together[c].SetAll(0.0f, -3.0f * k, -0.5f * k, -6.0f - k, 150.0f + 40.0f * k, 3000.0f + 500.0f * k);
        alone[c] = together[c];
    }
    std::vector<std::vector<float>> a, b;
    for (unsigned int c = 0; c < count; ++c) {
        a.push_back(sine(97.0 + 131.0 * c, 44100, 300));
        b.push_back(a.back());
    }
    std::vector<Vorn::UnitaryHLShelf*> shelves;
    for (auto& s : together)
        shelves.push_back(&s);
    std::size_t start = 0;
    for (unsigned long n : {1ul, 3ul, 4ul, 7ul, 64ul, 67ul, 154ul}) {
        std::vector<float*> io;
        for (unsigned int c = 0; c < count; ++c) {
            io.push_back(a[c].data() + start);
            alone[c].Process(b[c].data() + start, b[c].data() + start, n);
        }
        Vorn::UnitaryHLShelf::ProcessInterleaved(shelves.data(), io.data(), count, n);
        start += n;
    }
    for (unsigned int c = 0; c < count; ++c)
        EXPECT_EQ(a[c], b[c]) << "channel " << c;
}

TEST(Source, RoutesMonoAndStereo)
{
    std::vector<float> a = sine(300, 44100, 256), b = sine(700, 44100, 256);
    std::vector<float> o0(256, 9.0f), o1(256, 9.0f);
    float* in[2] = {a.data(), b.data()};
    float* out[2] = {o0.data(), o1.data()};

    // Mono with all stages off: the input on both outputs.
    Vorn::Source mono(1);
    mono.EnableAirAbsorption(false);
    mono.EnableDoppler(false);
    mono.EnableFilters(false);
    mono.Process(out, in, 256);
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(o0[i], a[i]);
        ASSERT_EQ(o1[i], a[i]);
    }

    // Stereo with air absorption on and flat shelves: no air absorption.
    Vorn::Source stereo(2);
    stereo.EnableFilters(true);
    stereo.SetDistance(100.0f);
    stereo.Process(out, in, 256);
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_NEAR(o0[i], a[i], 1e-5f);
        ASSERT_NEAR(o1[i], b[i], 1e-5f);
    }

    // An inactive input clears both outputs.
    short const inactive[2] = {1, 0};
    stereo.Process(out, in, 256, inactive);
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_TRUE(o0[i] == 0.0f && o1[i] == 0.0f);
}

TEST(Source, MonoPathAppliesAirAndDoppler)
{
    Vorn::Source source(1);
    source.Configure(48000.0f, 256, true);
    source.SetDelay(0.0f);
    source.SetDistance(50.0f);
    std::vector<float> x(48000, 0.0f), face(48000), omni(48000);
    // Let the initial 300 ms delay glide down to 0 before the impulse.
    for (std::size_t i = 0; i < 38400; i += 256) {
        float* in[1] = {x.data() + i};
        float* out[2] = {face.data() + i, omni.data() + i};
        source.Process(out, in, 256);
    }
    x[38400] = 1.0f;
    for (std::size_t i = 38400; i < 48000; i += 256) {
        float* in[1] = {x.data() + i};
        float* out[2] = {face.data() + i, omni.data() + i};
        source.Process(out, in, std::min<std::size_t>(256, 48000 - i));
    }
    std::vector<float> h(face.begin() + 38400, face.end());
    double dc, nyquist;
    edgeGainsdB(h, dc, nyquist);
    EXPECT_NEAR(dc, 0.0, 0.05);
    EXPECT_LT(nyquist, -8.0);
    for (std::size_t i = 38400; i < 48000; ++i)
        ASSERT_EQ(face[i], omni[i]);
}

// A stage switched off keeps its memory; switched on again after a silence
// it must not play what it held then (a Doppler line holds 300 ms of sound).
TEST(Source, StageSwitchedBackOnDoesNotReplayWhatItHeld)
{
    struct Case {
        char const* stage;
        void (Vorn::Source::*enable)(bool);
    };
    Case const cases[] = {{"doppler", &Vorn::Source::EnableDoppler},
                          {"air absorption", &Vorn::Source::EnableAirAbsorption},
                          {"filters", &Vorn::Source::EnableFilters}};
    for (Case const& c : cases) {
        Vorn::Source source(1);
        source.Configure(48000.0f, 256, true);
        source.SetDelay(100.0f);
        source.SetDistance(50.0f);
        source.SetOmniParameters(Vorn::HLShelfParameters(0.0f, 6.0f, -6.0f, -12.0f, 250.0f, 4000.0f));
        source.SetFaceParameters(Vorn::HLShelfParameters(0.0f, -6.0f, 3.0f, -9.0f, 250.0f, 4000.0f));
        source.EnableFilters(true);
        std::vector<float> x = sine(1000, 48000, 256), silence(256, 0.0f), face(256), omni(256);
        float* out[2] = {face.data(), omni.data()};
        float* loud[1] = {x.data()};
        float* quiet[1] = {silence.data()};
        for (int k = 0; k < 40; ++k)
            source.Process(out, loud, 256);
        (source.*c.enable)(false);
        // One second of silence through the other stages, then the stage again.
        for (int k = 0; k < 200; ++k)
            source.Process(out, quiet, 256);
        (source.*c.enable)(true);
        float peak = 0.0f;
        for (int k = 0; k < 40; ++k) {
            source.Process(out, quiet, 256);
            for (std::size_t i = 0; i < 256; ++i)
                peak = std::max({peak, std::fabs(face[i]), std::fabs(omni[i])});
        }
        EXPECT_EQ(peak, 0.0f) << c.stage;
    }
}

TEST(SourcePath, InactiveInputLeavesTheStagesOutputsAlone)
{
    std::vector<float> x(64, 1.0f), y(64, 7.0f);
    float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    short const inactive[1] = {0};
    Doppler d;
    d.Process(out, in, 64, inactive);
    AirAbsorption a;
    a.Process(out, in, 64, inactive);
    Vorn::Smoother s;
    s.Process(out, in, 64, inactive);
    for (float v : y)
        ASSERT_EQ(v, 7.0f);
}
