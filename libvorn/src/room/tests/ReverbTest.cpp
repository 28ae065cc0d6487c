/*
 * Tests the delay-line reverb by feeding it impulses, noise or silence block by block and
 * measuring what comes out. The helpers form a chain: render collects the impulse response of all
 * outputs, band isolates a frequency range of one of them, and decayTime fits its decay. A network
 * keeps its tail between Process calls, so several tests rely on what an earlier call left in it,
 * and settings are made before the block that should use them. Where two networks are compared,
 * they get the same settings and the outputs must match exactly.
 */
#include "room/VornReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Vorn::Reverb;

namespace {

double const Pi = 3.14159265358979323846;

// Second-order Butterworth section (bilinear, prewarped), in double.
struct Biquad {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    static Biquad make(bool highpass, double f, double rate)
    {
        // alpha is sin(w) / 2Q with Q = sqrt(0.5), which puts the gain at f at 0.707, or -3 dB. f
        // must stay below half the rate.
        double const w = 2 * Pi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2 * std::sqrt(0.5));
        double const a0 = 1 + alpha;
        Biquad q;
        if (highpass) {
            q.b0 = (1 + c) / 2 / a0;
            q.b1 = -(1 + c) / a0;
        } else {
            q.b0 = (1 - c) / 2 / a0;
            q.b1 = (1 - c) / a0;
        }
        q.b2 = q.b0;
        q.a1 = -2 * c / a0;
        q.a2 = (1 - alpha) / a0;
        return q;
    }
    double operator()(double x)
    {
        double const y = b0 * x + z1;
        // Transposed direct form II: z1 needs the previous z2, so it has to be updated first. The
        // state stays in the object, so a section can follow only one signal.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Band of x: fourth-order high-pass at lo (if lo > 0) and low-pass at hi (if hi > 0).
std::vector<double> band(std::vector<float> const& x, double lo, double hi, double rate)
{
    std::vector<Biquad> chain;
    // Two equal second-order sections per edge make the fourth order, and their -3 dB each add up
    // to -6 dB at lo and hi. The chain is built anew in each call, so no filter state passes from
    // one channel to the next.
    for (int k = 0; k < 2; ++k) {
        if (lo > 0)
            chain.push_back(Biquad::make(true, lo, rate));
        if (hi > 0)
            chain.push_back(Biquad::make(false, hi, rate));
    }
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (Biquad& q : chain)
            v = q(v);
        y[i] = v;
    }
    return y;
}

// Schroeder backward integration; the decay time from the -5 .. -35 dB slope
// (least squares), extrapolated to 60 dB.
double decayTime(std::vector<double> const& h, double rate)
{
    std::vector<double> e(h.size());
    long double acc = 0;
    // Runs from the last sample to the first, so e[i] is the energy still to come from i onwards.
    // The faint tail is summed before the loud start, which keeps it from being lost in rounding.
    // The test i-- > 0 lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = h.size(); i-- > 0;) {
        acc += static_cast<long double>(h[i]) * h[i];
        e[i] = static_cast<double>(acc);
    }
    // h must not be empty. A silent h makes every ratio 0/0, so the result is NaN and the caller's
    // EXPECT_NEAR fails.
    double const total = e[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        double const dB = 10 * std::log10(e[i] / total);
        // Leaves out the first 5 dB, where single early echoes shape the curve, and the end, where
        // the cut-off of the recording bends it down.
        if (dB > -5 || dB < -35)
            continue;
        double const t = static_cast<double>(i) / rate;
        sx += t;
        sy += dB;
        sxx += t * t;
        sxy += t * dB;
        ++count;
    }
    // The slope is in dB per second: -30 dB/s gives a decay time of 2 s.
    double const slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

// Impulse response of every output for an impulse on input 0.
std::vector<std::vector<float>> render(Reverb& r, std::size_t frames, unsigned int block)
{
    unsigned int const n = r.GetNumDelays();
    std::vector<std::vector<float>> in(n, std::vector<float>(frames, 0.0f)), out = in;
    in[0][0] = 1.0f;
    std::vector<float*> ip(n), op(n);
    for (std::size_t i = 0; i < frames; i += block) {
        for (unsigned int c = 0; c < n; ++c) {
            ip[c] = in[c].data() + i;
            op[c] = out[c].data() + i;
        }
        // The last block may be shorter: 22050 frames in blocks of 256 are 86 full blocks and one
        // of 34.
        r.Process(op.data(), ip.data(), std::min<std::size_t>(block, frames - i));
    }
    return out;
}

}  // namespace

TEST(Reverb, DefaultEightLineNetwork)
{
    std::unique_ptr<Reverb> r(Reverb::Create(8, 44100.0f));
    ASSERT_NE(r, nullptr);
    std::vector<float> d(8);
    r->GetDelays(d.data());
    float const expected[8] = {52.91f, 69.48f, 76.69f, 88.95f, 107.05f, 118.53f, 131.30f, 147.09f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(d[i], expected[i], 0.02f);
    // The loss per pass is 60 dB times delay over decay time. With the default 1.995 s, 52.91 ms
    // gives 60 * 0.05291 / 1.995 = 1.59 dB, and 147.09 ms gives 4.42 dB.
    EXPECT_NEAR(r->GetPassAttenuation(0), -1.59f, 0.01f);
    EXPECT_NEAR(r->GetPassAttenuation(7), -4.42f, 0.01f);
    EXPECT_NEAR(r->GetInputGainTarget(), 0.970f, 0.002f);
}

TEST(Reverb, SixteenLinesStartBelowTheMinimum)
{
    Reverb r(16, 44100.0f);
    std::vector<float> d(16);
    r.GetDelays(d.data());
    EXPECT_NEAR(d.front(), 43.21f, 0.01f);
    // The delay that opens the eight-line set closes this one, so the additional lines lie below
    // it and the reported minimum drops to 43.21 ms.
    EXPECT_NEAR(d.back(), 52.91f, 0.01f);
    EXPECT_NEAR(r.GetMinimumDelay(), 43.21f, 0.01f);
}

TEST(Reverb, LineDelaysAreLimited)
{
    Reverb r(4, 44100.0f);
    // The lower limit is 64 samples, 1.451 ms at this rate, while 0.5 ms would be only 22; the
    // upper limit is 1500 ms. For NaN the test asks only for a finite delay. The minimum reported
    // afterwards is the limited value, not the one requested.
    r.SetDelay(0, 0.5f);
    r.SetDelay(1, 2000.0f);
    r.SetDelay(2, std::nanf(""));
    std::vector<float> d(4);
    r.GetDelays(d.data());
    EXPECT_NEAR(d[0], 64000.0f / 44100.0f, 1e-3f);
    EXPECT_NEAR(d[1], 1500.0f, 0.01f);
    EXPECT_TRUE(std::isfinite(d[2]));
    EXPECT_NEAR(r.GetMinimumDelay(), 64000.0f / 44100.0f, 1e-3f);
}

TEST(Reverb, CreateRefusesUnsupportedConfigurations)
{
    // Refusal is a null pointer, so callers must test the result before using it. Two lines is the
    // smallest count accepted; zero and NaN are both refused as rates.
    EXPECT_EQ(Reverb::Create(1, 44100.0f), nullptr);
    EXPECT_EQ(Reverb::Create(65, 44100.0f), nullptr);
    EXPECT_EQ(Reverb::Create(8, 0.0f), nullptr);
    EXPECT_EQ(Reverb::Create(8, std::nanf("")), nullptr);
    std::unique_ptr<Reverb> two(Reverb::Create(2, 44100.0f));
    EXPECT_NE(two, nullptr);
}

TEST(Reverb, InfiniteKeepsTheEnergyButNotTheInputGain)
{
    Reverb r(8, 44100.0f);
    float const target = r.GetInputGainTarget();
    r.SetInfinite(true);
    // Infinite mode loses nothing per pass, hence 0 dB. The stored decay time survives it, as the
    // last check of this test reads 1.995 while the mode is still on.
    EXPECT_NEAR(r.GetPassAttenuation(0), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(r.GetInputGainTarget(), target);
    // Bad decay values leave the network as it was.
    r.SetDecayTime(-1.0f);
    r.SetRelativeDecayLow(0.0f);
    r.SetDecayTime(std::nanf(""));
    EXPECT_FLOAT_EQ(r.GetDecayTime(), 1.995f);
}

TEST(Reverb, LargeInputGainJumpClearsTheTail)
{
    float const rate = 44100.0f;
    for (bool large : {false, true}) {
        Reverb r(8, rate);
        r.Configure(rate, 256, true);
        // Run for its effect on the network: the lines are full of sound when the decay time
        // changes.
        auto first = render(r, 22050, 256);  // half a second of tail
        // 1.995 s -> 1.5 s moves the input gain by a few dB; -> 0.1 s by far more than 10 dB.
        r.SetDecayTime(large ? 0.1f : 1.5f);
        std::vector<std::vector<float>> silence(8, std::vector<float>(4410, 0.0f)), out = silence;
        std::vector<float*> ip, op;
        for (int c = 0; c < 8; ++c) {
            ip.push_back(silence[c].data());
            op.push_back(out[c].data());
        }
        // The input is silent, so the energy measured is the old tail alone. The call is also far
        // longer than the 256 frames given to Configure, so Process has to accept that.
        r.Process(op.data(), ip.data(), 4410);
        double energy = 0;
        for (auto& c : out)
            for (float v : c)
                energy += v * v;
        if (large)
            EXPECT_LT(energy, 1e-9);  // only what the air filters still hold
        else
            EXPECT_GT(energy, 1e-4);
    }
}

// The shortest decays with the shortest relative bands ask the loop shelves
// for losses of thousands of dB per pass; each must still give a finite,
// decaying tail, with the medium band still at its decay time.
TEST(Reverb, ExtremeDecaysStayFiniteAndStable)
{
    float const rate = 48000.0f;
    struct Case {
        float decay, low, high;
    };
    // Taken as given, a decay of 0.1 s with a relative low decay of 0.1 means 60 dB in 0.01 s, or
    // 600 dB for one pass through a 100 ms line.
    Case const cases[] = {{0.1f, 0.1f, 0.1f},  {0.11f, 1.0f, 0.11f}, {0.1f, 10.0f, 0.1f},
                          {10.0f, 0.1f, 0.1f}, {1e-6f, 1.0f, 1.0f},  {1e-30f, 1e-6f, 1e-6f},
                          {10.0f, 10.0f, 1.0f}};
    for (Case const& c : cases) {
        Reverb r(8, rate);
        r.Configure(rate, 64, true);
        Vorn::ReverbDspParameters p;
        p.decayTime = c.decay;
        p.relativeDecayLow = c.low;
        p.relativeDecayMedium = 1.0f;
        p.relativeDecayHigh = c.high;
        p.crossoverFrequencyLow = 250.0f;
        p.crossoverFrequencyHigh = 4000.0f;
        r.SetParameters(p);
        auto h = render(r, static_cast<std::size_t>(rate), 64);
        double early = 0, late = 0;
        bool finite = true;
        for (auto const& ch : h) {
            // early takes the first three quarters of the second, as the middle goes there too;
            // late takes only the last quarter, from frame 36000.
            for (std::size_t i = 0; i < ch.size(); ++i) {
                finite = finite && std::isfinite(ch[i]);
                (i < ch.size() / 4 ? early : (i >= 3 * ch.size() / 4 ? late : early)) += double(ch[i]) * ch[i];
            }
        }
        std::string const name = std::to_string(c.decay) + " s, low " + std::to_string(c.low) + ", high " +
                                 std::to_string(c.high);
        EXPECT_TRUE(finite) << name;
        EXPECT_TRUE(std::isfinite(r.GetPassAttenuation(0))) << name;
        // The small offset lets a pair of vanishing energies pass.
        EXPECT_LE(late, early + 1e-30) << name;
        // Every band gone by 60 dB well before the last quarter second.
        if (c.decay * std::max({c.low, 1.0f, c.high}) <= 0.11f) {
            EXPECT_LT(late, 1e-12 * early) << name;
        }
    }
}

TEST(Reverb, DecayTimesInThreeBands)
{
    double const rate = 48000;
    struct Case {
        unsigned int lines;
        unsigned int block;
    };
    for (Case c : {Case{8, 64}, Case{16, 512}}) {
        Reverb r(c.lines, static_cast<float>(rate));
        r.Configure(static_cast<float>(rate), c.block, true);
        // Air absorption would take further energy from the highs and shorten the decay measured
        // in the top band.
        r.UseAirAbsorption(false);
        Vorn::ReverbDspParameters p;
        p.decayTime = 1.995f;
        p.relativeDecayLow = 1.5f;
        p.relativeDecayMedium = 1.0f;
        p.relativeDecayHigh = 0.5f;
        p.crossoverFrequencyLow = 200.0f;
        p.crossoverFrequencyHigh = 8000.0f;
        r.SetParameters(p);
        // Longer lines than the default set give a denser low band.
        r.SetDelaysMinSum(40.0f, 1200.0f, 0.5f);
        // The slowest band decays in 1.995 * 1.5 = 2.99 s, so three seconds reach about -60 dB,
        // well past the -35 dB where the fit ends.
        auto h = render(r, static_cast<std::size_t>(3.0 * rate), c.block);

        struct Band {
            double lo, hi, expected;
        };
        // The bands keep well away from the crossovers at 200 and 8000 Hz, where two decay times
        // would mix. The expected times are 2.99, 1.995 and 0.9975 s.
        Band const bands[] = {{0, 40, 1.995 * 1.5}, {1000, 2000, 1.995}, {21000, 0, 1.995 * 0.5}};
        for (Band const& b : bands) {
            // Averaging over the outputs evens out the scatter of single channels, so 10 % is
            // enough tolerance.
            double mean = 0;
            for (unsigned int ch = 0; ch < c.lines; ++ch)
                mean += decayTime(band(h[ch], b.lo, b.hi, rate), rate);
            mean /= c.lines;
            EXPECT_NEAR(mean, b.expected, 0.1 * b.expected) << c.lines << " lines, band " << b.lo << ".." << b.hi;
        }
    }
}

TEST(Reverb, ChannelsAreDecorrelated)
{
    double const rate = 48000;
    for (unsigned int n : {8u, 16u}) {
        Reverb r(n, static_cast<float>(rate));
        r.Configure(static_cast<float>(rate), 128, true);
        auto h = render(r, 48000, 128);
        // Leaves out the first 50 ms, 2400 samples, so that the correlation is taken over the
        // tail.
        std::size_t const from = static_cast<std::size_t>(0.05 * rate);
        double worst = 0;
        for (unsigned int a = 0; a < n; ++a)
            for (unsigned int b = a + 1; b < n; ++b) {
                double ab = 0, aa = 0, bb = 0;
                for (std::size_t i = from; i < h[a].size(); ++i) {
                    ab += h[a][i] * h[b][i];
                    aa += h[a][i] * h[a][i];
                    bb += h[b][i] * h[b][i];
                }
                // Normalized correlation at zero lag: 1 means equal up to a factor. The absolute
                // value makes an inverted copy count as correlated too, and the worst pair
                // decides.
                worst = std::max(worst, std::fabs(ab) / std::sqrt(aa * bb));
            }
        EXPECT_LT(worst, 0.2) << n << " lines";
    }
}

TEST(Reverb, NoDirectPathAndTheFirstEchoesAtTheLineDelays)
{
    float const rate = 48000.0f;
    Reverb r(4, rate);
    r.Configure(rate, 64, true);
    float const delays[4] = {60.0f, 70.0f, 80.0f, 90.0f};
    r.SetDelays(delays);
    auto h = render(r, 9600, 64);
    for (int ch = 0; ch < 4; ++ch) {
        // Sound leaking straight through would stop this search at frame 0. With no echo it ends
        // at 9600, which also fails. For the 60 ms line the expected frame is 60 * 48 + 64 = 2944.
        std::size_t first = 0;
        while (first < h[ch].size() && std::fabs(h[ch][first]) < 1e-3f)
            ++first;
        // The impulse reaches every line through the shuffle; each pass lasts
        // the delay plus one sub-block of 64 samples.
        EXPECT_NEAR(static_cast<double>(first), delays[ch] * 48.0 + 64.0, 2.0) << ch;
    }
}

TEST(ReverbMixingMatrix, FourByFourIsOrthogonal)
{
    // Orthogonal rows of unit length mean that mixing neither adds nor removes energy, so a change
    // here that breaks this would alter the decay or let the loop grow.
    tarnodsp::Matrix<float> const g = Vorn::ComputeReverbMixingMatrix(4, 4);
    for (unsigned int a = 0; a < 4; ++a)
        for (unsigned int b = 0; b < 4; ++b) {
            double dot = 0;
            for (unsigned int j = 0; j < 4; ++j)
                dot += g[a][j] * g[b][j];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-6);
        }
    // Routed through the shuffle's own permutation table.
    EXPECT_NEAR(g[0][2], 0.5f, 1e-6f);
}

TEST(Reverb, LinesReadAheadOfTheBlockGiveTheSameOutput)
{
    // Blocks of one sub-block or less are read ahead; the 100-frame ones are
    // not. A ramping input gain and in-place calls as the renderer makes them.
    struct Case {
        bool air;
        bool inPlace;
    } const cases[] = {{true, false}, {false, true}};
    // Mixes lengths below, at and above 64 so that read-ahead and ordinary blocks follow each
    // other. None may exceed the 128 frames of the buffers. One cycle is 608 frames, so the 400
    // rounds last about 0.46 s.
    unsigned int const blocks[] = {64, 64, 32, 1, 100, 64, 48, 64, 100, 7, 64};
    for (Case const& c : cases) {
        float const rate = 48000.0f;
        Reverb plain(8, rate), ahead(8, rate);
        for (Reverb* r : {&plain, &ahead}) {
            r->Configure(rate, 128, true);
            r->UseAirAbsorption(c.air);
            r->SetDecayTime(1.5f);
        }
        std::vector<std::vector<float>> in(8, std::vector<float>(128)), a = in, b = in;
        std::vector<float*> ip(8), ap(8), bp(8);
        unsigned int seed = 1;
        double energy = 0;
        // Past the longest line's first pass: the lines' outputs are heard.
        for (int round = 0; round < 400; ++round) {
            // Lands after about 0.17 s, with the lines already sounding. Each PrepareBlock is
            // followed by its Process within the same round, so no read-ahead is pending when the
            // setting changes.
            if (round == 150)
                for (Reverb* r : {&plain, &ahead})
                    r->SetDecayTime(0.4f);
            unsigned int const n = blocks[round % (sizeof blocks / sizeof blocks[0])];
            for (unsigned int ch = 0; ch < 8; ++ch) {
                for (unsigned int i = 0; i < n; ++i) {
                    // Unsigned overflow wraps and is intended. The upper 24 bits fit a float
                    // exactly and give values from -0.5 to just below 0.5; the fixed seed makes a
                    // failure repeatable.
                    seed = seed * 1664525u + 1013904223u;
                    in[ch][i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
                // Each output buffer starts with the input because the in-place case reads it from
                // there. The two networks need separate copies, since plain overwrites its own
                // before ahead runs.
                std::copy(in[ch].begin(), in[ch].end(), a[ch].begin());
                std::copy(in[ch].begin(), in[ch].end(), b[ch].begin());
                ip[ch] = c.inPlace ? a[ch].data() : in[ch].data();
                ap[ch] = a[ch].data();
                bp[ch] = b[ch].data();
            }
            plain.Process(ap.data(), ip.data(), n);
            // Must announce the same length as the Process call that follows it.
            ahead.PrepareBlock(n);
            ahead.Process(bp.data(), c.inPlace ? bp.data() : ip.data(), n);
            for (unsigned int ch = 0; ch < 8; ++ch)
                for (unsigned int i = 0; i < n; ++i)
                    ASSERT_EQ(a[ch][i], b[ch][i]) << "air " << c.air << ", round " << round << ", line " << ch
                                                  << ", frame " << i;
            for (unsigned int i = 0; i < n; ++i)
                energy += static_cast<double>(a[0][i]) * a[0][i];
        }
        // Two silent networks would also agree, so this makes sure that there was something to
        // compare.
        EXPECT_GT(energy, 1.0);
    }
}

// Fed silence after an impulse, the network comes to rest at exact zeros: it
// used to cycle near the smallest normal float for good (3.4e-37 after 40 s).
// An infinite one sounds on, and a network let go answers a new impulse as
// one that has only had silence does.
TEST(Reverb, SilenceAfterAnImpulseEndsInZeros)
{
    struct Case {
        char const* name;
        bool infinite, air;
    };
    for (Case const c : {Case{"default", false, false}, Case{"air absorption", false, true},
                         Case{"infinite", true, false}}) {
        Reverb r(8, 44100.0f), fresh(8, 44100.0f);
        for (Reverb* p : {&r, &fresh}) {
            p->SetInfinite(c.infinite);
            p->UseAirAbsorption(c.air);
            p->update();
        }
        unsigned int const block = 64;
        std::vector<std::vector<float>> in(8, std::vector<float>(block, 0.0f)), out = in, freshOut = in;
        std::vector<std::vector<float>> const silence = in;
        std::vector<float*> ip(8), op(8), fp(8), sp(8);
        for (unsigned int i = 0; i < 8; ++i) {
            ip[i] = in[i].data();
            op[i] = out[i].data();
            fp[i] = freshOut[i].data();
            // The cast only fits the pointer type Process takes. The vectors are const, so writing
            // through these pointers would be undefined behaviour.
            sp[i] = const_cast<float*>(silence[i].data());
        }
        // Integer division gives 689 blocks, slightly less than one second.
        long const second = 44100 / block;
        float peak = 0.0f;
        for (long b = 0; b < 25 * second; ++b) {  // 25 s
            // The input buffer is reused, so the impulse has to be cleared again in the second
            // block.
            in[0][0] = b == 0 ? 1.0f : 0.0f;
            r.Process(op.data(), ip.data(), block);
            fresh.Process(fp.data(), sp.data(), block);
            // Reset for each block, so after the loop peak describes only the last one.
            peak = 0.0f;
            for (auto const& o : out)
                for (float v : o)
                    peak = std::max(peak, std::fabs(v));
        }
        if (c.infinite) {
            EXPECT_GT(peak, 1e-3f) << c.name;
            continue;
        }
        EXPECT_EQ(peak, 0.0f) << c.name;
        // Both networks now get the same impulse. Any residue left in r, however small, could show
        // up as a difference, as whole blocks are compared exactly.
        for (long b = 0; b < second; ++b) {
            in[0][0] = b == 0 ? 1.0f : 0.0f;
            r.Process(op.data(), ip.data(), block);
            fresh.Process(fp.data(), ip.data(), block);
            ASSERT_EQ(out, freshOut) << c.name << ", block " << b << " after the network was let go";
        }
    }
}
