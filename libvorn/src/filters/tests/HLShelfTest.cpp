#include "filters/VornHLShelf.h"

#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

using Vorn::HLShelf;
using Vorn::HLShelfParameters;
using namespace filtertest;

namespace {

// The shelf from its analog prototype, in long double: the product of the
// bilinear transforms of (s + sqrt(g) W) / (s + W / sqrt(g)) at the two
// prewarped corners, scaled to the high gain and the global gain.
double ReferenceDb(HLShelfParameters const& p, double frequency, double fs)
{
    long double const w = 2.0L * Pi * frequency / fs;
    std::complex<long double> const s(0.0L, std::tan(w / 2.0L));
    auto section = [&](long double g, long double corner) {
        long double const W = std::tan(Pi * corner / fs);
        long double const r = std::sqrt(g);
        return (s + r * W) / (s + W / r);
    };
    long double const gL = std::pow(10.0L, (p.gainLow - p.gainMed) / 20.0L);
    long double const gH = std::pow(10.0L, (p.gainMed - p.gainHigh) / 20.0L);
    std::complex<long double> const h = section(gL, p.freqLow) * section(gH, p.freqHigh) *
                                        std::pow(10.0L, (p.gainHigh + p.gain) / 20.0L);
    return static_cast<double>(20.0L * std::log10(std::abs(h)));
}

double DesignedDb(HLShelf const& shelf, double frequency, double fs)
{
    float b0, b1, b2, a1, a2;
    shelf.GetBiquad(b0, b1, b2, a1, a2);
    long double const b[3] = {b0, b1, b2}, a[3] = {1.0L, a1, a2};
    return BiquadDb(b, a, frequency, fs) + 20.0 * std::log10(shelf.GetGlobalLinearGain());
}

std::vector<float> Filter(HLShelf& shelf, std::vector<float> in)
{
    std::vector<float> out(in.size());
    shelf.Process(out.data(), in.data(), in.size());
    return out;
}

}  // namespace

TEST(HLShelf, DefaultIsFlatAtEveryRate)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        HLShelf shelf;
        shelf.Configure(fs, 512);
        float b0, b1, b2, a1, a2;
        shelf.GetBiquad(b0, b1, b2, a1, a2);
        EXPECT_EQ(b0, 1.0f);
        EXPECT_EQ(b1, a1);
        EXPECT_EQ(b2, a2);
        EXPECT_EQ(shelf.GetGlobalLinearGain(), 1.0f);
        std::vector<float> const in = Noise(4096);
        EXPECT_LT(MaxAbsDiff(Filter(shelf, in), in), 1e-5f);
    }
}

TEST(HLShelf, DesignMatchesTheAnalogPrototype)
{
    HLShelfParameters const cases[] = {
        {0, 6, 0, 0, 250, 4000},   {0, 6, 0, -6, 250, 4000}, {-6, 0, 0, 0, 250, 4000},
        {3, -12, 4, 9, 100, 8000}, {0, 20, -10, 15, 1000, 1500},
    };
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (auto const& p : cases) {
            HLShelf shelf;
            shelf.Configure(static_cast<float>(fs), 512);
            shelf.SetParameters(p);
            for (double f : {1.0, 50.0, 250.0, 1000.0, 4000.0, 15000.0, fs / 2.0 - 1.0})
                EXPECT_NEAR(DesignedDb(shelf, f, fs), ReferenceDb(p, f, fs), 0.02)
                    << "fs " << fs << " f " << f << " low " << p.gainLow;
        }
    }
}

TEST(HLShelf, EdgeValuesOfTheWorkedExamples)
{
    HLShelf shelf;
    shelf.SetAll(0, 6, 0, 0, 250, 4000);
    EXPECT_NEAR(DesignedDb(shelf, 0.0, 44100.0), 6.0, 1e-3);
    EXPECT_NEAR(DesignedDb(shelf, 22050.0, 44100.0), 0.0, 1e-3);
    shelf.SetAll(0, 6, 0, -6, 250, 4000);
    EXPECT_NEAR(DesignedDb(shelf, 22050.0, 44100.0), -6.0, 1e-3);
    shelf.SetAll(-6, 0, 0, 0, 250, 4000);
    std::vector<float> const in = Noise(256);
    std::vector<float> const out = Filter(shelf, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i] * 0.5011872f, 1e-5f);
    // Measured through Process as well: impulse response, then its spectrum.
    shelf.Clear();
    shelf.SetAll(0, 6, 0, -6, 250, 4000);
    std::vector<float> const h = Filter(shelf, Impulse(8192));
    EXPECT_NEAR(ResponseDb(h, 1000.0, 44100.0), ReferenceDb({0, 6, 0, -6, 250, 4000}, 1000.0, 44100.0), 0.01);
}

TEST(HLShelf, CornersAreOrderedAndLimited)
{
    HLShelf a, b;
    a.SetAll(0, 6, 0, -3, 250, 4000);
    b.SetAll(0, 6, 0, -3, 4000, 250);
    float x[5], y[5];
    a.GetBiquad(x[0], x[1], x[2], x[3], x[4]);
    b.GetBiquad(y[0], y[1], y[2], y[3], y[4]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(x[i], y[i]);
    std::vector<float> v(6);
    b.GetCoefficients(v);
    EXPECT_EQ(v[4], 4000.0f);
    EXPECT_EQ(v[5], 250.0f);

    HLShelf negative, zero;
    negative.SetAll(0, 6, 0, -3, -100, 4000);
    zero.SetAll(0, 6, 0, -3, 0, 4000);
    negative.GetBiquad(x[0], x[1], x[2], x[3], x[4]);
    zero.GetBiquad(y[0], y[1], y[2], y[3], y[4]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(x[i], y[i]);
    EXPECT_EQ(negative.GetParameters().freqLow, 0.0f);
}

// A corner at or above half the rate used to put tanf(pi/2), a large negative
// number in single precision, into the design: a pole just outside the unit
// circle and a filter that slowly blows up. Corners now stay just below fs/2.
TEST(HLShelf, CornersAtHalfTheRateStayStable)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (float corner : {fs * 0.5f, fs, 1.0e6f}) {
            HLShelf shelf;
            shelf.Configure(fs, 512);
            shelf.SetAll(0.0f, 0.0f, 6.0f, -20.0f, corner, corner);
            EXPECT_TRUE(shelf.IsStable()) << fs << " " << corner;
            EXPECT_LT(shelf.GetParameters().freqHigh, fs * 0.5f);
            std::vector<float> in = Noise(1 << 16), out(in.size());
            float peak = 0.0f;
            for (int pass = 0; pass < 8; ++pass) {  // about 10 s at 48 kHz
                shelf.Process(out.data(), in.data(), in.size());
                for (float v : out)
                    peak = std::max(peak, std::fabs(v));
            }
            EXPECT_LT(peak, 4.0f) << fs << " " << corner;
        }
    }
}

TEST(HLShelf, GainParametersClearTapsAndRates)
{
    HLShelf shelf;
    shelf.SetGain(0.25f);
    EXPECT_NEAR(shelf.GetParameters().gain, -6.0206f, 1e-4f);
    EXPECT_NEAR(shelf.GetGlobalLinearGain(), 0.5f, 1e-6f);

    shelf.SetAll(1, 2, 3, 4, 300, 5000);
    shelf.SetParameters(HLShelfParameters(0, 6, 0, 0, 250, 4000));
    std::vector<float> v(6);
    shelf.GetCoefficients(v);
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4, 300, 5000}));
    EXPECT_EQ(shelf.GetParameters().gainLow, 6.0f);

    shelf.ClearTaps();
    EXPECT_EQ(Filter(shelf, Noise(64)), std::vector<float>(64, 0.0f));
    shelf.SetAll(0, 0, 0, 0, 250, 4000);
    shelf.Clear();  // the silenced section kept its input history
    std::vector<float> const in = Noise(64);
    EXPECT_LT(MaxAbsDiff(Filter(shelf, in), in), 1e-5f);

    // Same rate keeps the memory; a new rate clears it.
    shelf.SetAll(0, 6, 0, 0, 250, 4000);
    Filter(shelf, std::vector<float>(64, 1.0f));
    HLShelf copy = shelf;
    shelf.SetSamplerate(44100.0f);
    EXPECT_EQ(Filter(shelf, std::vector<float>(8, 0.0f)), Filter(copy, std::vector<float>(8, 0.0f)));
    shelf.SetSamplerate(48000.0f);
    EXPECT_EQ(Filter(shelf, std::vector<float>(8, 0.0f)), std::vector<float>(8, 0.0f));
}

TEST(HLShelf, MultichannelContainers)
{
    Vorn::MultiHLShelf multi(3);
    EXPECT_EQ(multi.GetNumInputs(), 3u);
    multi.SetGaindB(-6.0f);
    std::vector<std::vector<float>> in(3, std::vector<float>(16, 1.0f)), out(3, std::vector<float>(16, 9.0f));
    float* ins[] = {in[0].data(), in[1].data(), in[2].data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data()};
    short const active[] = {1, 0, 1};
    multi.Process(outs, ins, 16, active);
    EXPECT_EQ(out[1], std::vector<float>(16, 0.0f));
    EXPECT_NEAR(out[2][15], 0.5011872f, 1e-5f);

    // Channels made by the constructor fade over 30 ms, later ones over 5 ms.
    Vorn::MultiFadedHLShelf faded(1);
    faded.SetNumChannels(2);
    EXPECT_EQ(faded.GetNumOutputs(), 2u);
    faded.SetParameters(HLShelfParameters(-6, 0, 0, 0, 250, 4000));
    std::vector<float> ones(64, 1.0f), o0(64), o1(64);
    float* fi[] = {ones.data(), ones.data()};
    float* fo[] = {o0.data(), o1.data()};
    std::vector<float> first, second;
    for (int b = 0; b < 24; ++b) {
        faded.Process(fo, fi, 64);
        first.insert(first.end(), o0.begin(), o0.end());
        second.insert(second.end(), o1.begin(), o1.end());
    }
    EXPECT_NEAR(second[221], 0.5011872f, 1e-5f);
    EXPECT_GT(first[221], 0.9f);
    EXPECT_NEAR(first[1324], 0.5011872f, 1e-5f);
    EXPECT_EQ(first[0], 1.0f);
    short const off[] = {0, 1};
    faded.Process(fo, fi, 64, off);
    EXPECT_EQ(o0, std::vector<float>(64, 0.0f));
}

// Channels that play alone run four at a time; each must give, to the bit,
// what a lone shelf with its settings gives, fading or not, whatever the
// block length and however many channels are left over.
TEST(HLShelf, ChannelsRunTogetherGiveWhatLoneShelvesGive)
{
    unsigned int const count = 7;
    Vorn::MultiFadedHLShelf together(count);
    std::vector<std::unique_ptr<Vorn::MultiFadedHLShelf>> alone;
    for (unsigned int i = 0; i < count; ++i)
        alone.push_back(std::make_unique<Vorn::MultiFadedHLShelf>(1));
    auto set = [&](unsigned int i, float shift) {
        HLShelfParameters const p(-1.0f - shift, 3.0f * shift - 2.0f, 0.5f * static_cast<float>(i), -4.0f + shift,
                                  150.0f + 40.0f * static_cast<float>(i), 3000.0f + 500.0f * shift);
        together.GetChannel(i).SetParameters(p);
        alone[i]->SetParameters(p);
    };
    for (unsigned int i = 0; i < count; ++i)
        set(i, static_cast<float>(i));
    std::vector<std::vector<float>> in(count), out(count), expected(count);
    std::size_t const total = 9000, block = 45;
    for (unsigned int i = 0; i < count; ++i) {
        in[i] = Noise(total, 7 + i);
        out[i].assign(total, 0.0f);
        expected[i].assign(total, 0.0f);
    }
    for (std::size_t start = 0; start < total; start += block) {
        if (start == block * 100)
            for (unsigned int i = 0; i < count; i += 2)
                set(i, 0.5f);  // some channels fade while the others run together
        std::size_t const n = std::min(block, total - start);
        float* ins[count];
        float* outs[count];
        for (unsigned int i = 0; i < count; ++i) {
            ins[i] = in[i].data() + start;
            outs[i] = out[i].data() + start;
            float* e[] = {expected[i].data() + start};
            float* x[] = {ins[i]};
            alone[i]->Process(e, x, n);
        }
        together.Process(outs, ins, n);
    }
    for (unsigned int i = 0; i < count; ++i)
        ASSERT_EQ(out[i], expected[i]) << "channel " << i;
}

// A set of shelves with a second shelf on the weighed sum of their outputs,
// run in one pass, gives to the bit what the two steps give (the set, the
// sum made onto zeros, the second shelf), for one to five channels, a block
// that is not a multiple of four, and fades of a channel or of the sum.
TEST(HLShelf, SumShelfBesideTheChannelsGivesWhatTwoStepsGive)
{
    for (unsigned int count = 1; count <= 5; ++count) {
        Vorn::MultiFadedHLShelf joined(count), apart(count), joinedSum(1), apartSum(1);
        auto set = [](Vorn::MultiFadedHLShelf& a, Vorn::MultiFadedHLShelf& b, unsigned int i, float shift) {
            HLShelfParameters const p(-1.0f - shift, 3.0f * shift - 2.0f, 0.5f * static_cast<float>(i),
                                      -4.0f + shift, 150.0f + 40.0f * static_cast<float>(i), 3000.0f + 500.0f * shift);
            a.GetChannel(i).SetParameters(p);
            b.GetChannel(i).SetParameters(p);
        };
        for (unsigned int i = 0; i < count; ++i)
            set(joined, apart, i, static_cast<float>(i));
        set(joinedSum, apartSum, 0, 2.5f);
        joined.Settle();
        apart.Settle();
        joinedSum.Settle();
        apartSum.Settle();
        // A zero weight turns negative outputs into -0, which the sum onto zeros makes +0.
        float const gains[5] = {0.7f, 0.0f, -1.3f, 0.25f, 2.0f};
        std::size_t const total = 6000, block = 45;
        std::vector<std::vector<float>> in(count), out(count), expected(count);
        for (unsigned int i = 0; i < count; ++i) {
            in[i] = Noise(total, 3 + i);
            out[i].assign(total, 0.0f);
            expected[i].assign(total, 0.0f);
        }
        std::vector<float> sum(total, 0.0f), expectedSum(total, 0.0f);
        for (std::size_t start = 0; start < total; start += block) {
            if (start == block * 40)
                set(joined, apart, count - 1, 0.5f);
            if (start == block * 90)
                set(joinedSum, apartSum, 0, -1.0f);
            std::size_t const n = std::min(block, total - start);
            float* ins[5];
            float* outs[5];
            float* exp[5];
            for (unsigned int i = 0; i < count; ++i) {
                ins[i] = in[i].data() + start;
                outs[i] = out[i].data() + start;
                exp[i] = expected[i].data() + start;
            }
            joined.ProcessThenSum(outs, ins, gains, joinedSum, sum.data() + start, n);
            apart.Process(exp, ins, n);
            float* s[] = {expectedSum.data() + start};
            std::fill(s[0], s[0] + n, 0.0f);
            for (std::size_t k = 0; k < n; ++k)
                for (unsigned int i = 0; i < count; ++i)
                    s[0][k] = exp[i][k] * gains[i] + s[0][k];
            apartSum.Process(s, s, n);
        }
        for (unsigned int i = 0; i < count; ++i)
            ASSERT_EQ(0, std::memcmp(out[i].data(), expected[i].data(), total * sizeof(float)))
                << count << " channels, channel " << i;
        ASSERT_EQ(0, std::memcmp(sum.data(), expectedSum.data(), total * sizeof(float))) << count << " channels";
    }
}

// Flat shelves (no band gains, any corners and global gain) in lanes pass
// their input through times their gain, plain or adding, in place too, and
// leave the state the recursion would: a shelf handed back and set to boost
// its lows then sounds as one that ran the recursion all along. A shelf with
// a band gain is not flat.
TEST(HLShelf, FlatLanesPassTheirInputAndLeaveTheRecursionsState)
{
    if (!HLShelf::LanesAvailable())
        GTEST_SKIP() << "no eight-lane form on this processor";
    auto flatShelf = [](unsigned int j) {
        HLShelf s;
        s.Configure(48000.0f, 512);
        s.SetAll(-12.0f + 2.5f * float(j), 0.0f, 0.0f, 0.0f, 80.0f + 60.0f * float(j), 2000.0f + 900.0f * float(j));
        return s;
    };
    {
        Vorn::HLShelfLanes k;
        for (unsigned int j = 0; j < 8; ++j)
            flatShelf(j).LoadLane(k, j);
        EXPECT_TRUE(HLShelf::LanesPassThrough(k));
        HLShelf bumped = flatShelf(5);
        bumped.SetAll(0.0f, 0.0f, 0.5f, 0.0f, 250.0f, 4000.0f);
        bumped.LoadLane(k, 5);
        EXPECT_FALSE(HLShelf::LanesPassThrough(k));
        EXPECT_FALSE(HLShelf::LanePassesThrough(k, 5));
        EXPECT_TRUE(HLShelf::LanePassesThrough(k, 4));
    }
    enum Mode { Plain, InPlace, Adding, OneLane };
    for (Mode mode : {Plain, InPlace, Adding, OneLane})
        for (unsigned long n : {1ul, 2ul, 7ul, 64ul, 67ul}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", " << n << " frames");
            std::vector<HLShelf> passed, recursed;
            Vorn::HLShelfLanes lanes, reference;
            std::vector<std::vector<float>> in(8), out(8), want(8);
            float* ins[8];
            float* outs[8];
            float* wants[8];
            float const scale = 0.7f;
            for (unsigned int j = 0; j < 8; ++j) {
                passed.push_back(flatShelf(j));
                recursed.push_back(flatShelf(j));
                std::vector<float> const warm = Noise(300, 40 + j);
                std::vector<float> sink(300);
                passed[j].Process(sink.data(), const_cast<float*>(warm.data()), 300);
                recursed[j].Process(sink.data(), const_cast<float*>(warm.data()), 300);
                passed[j].LoadLane(lanes, j);
                recursed[j].LoadLane(reference, j);
                in[j] = Noise(n, 7 + j);
                out[j] = Noise(n, 90 + j);
                want[j] = out[j];
                ins[j] = in[j].data();
                outs[j] = mode == InPlace ? in[j].data() : out[j].data();
                wants[j] = want[j].data();
                for (unsigned long i = 0; i < n; ++i) {
                    float const y = in[j][i] * lanes.gain[j];
                    want[j][i] = mode == Adding ? y * scale + want[j][i] : y;
                }
            }
            Vorn::HLShelfLanes* set = &lanes;
            Vorn::HLShelfLanes* referenceSet = &reference;
            std::vector<std::vector<float>> recursion(8, std::vector<float>(n));
            float* recursions[8];
            for (unsigned int j = 0; j < 8; ++j)
                recursions[j] = recursion[j].data();
            std::vector<std::vector<float>> const input = in;
            float* inputs[8];
            for (unsigned int j = 0; j < 8; ++j)
                inputs[j] = const_cast<float*>(input[j].data());
            HLShelf::ProcessLanes(&referenceSet, 1, recursions, inputs, n);
            if (mode == OneLane)
                for (unsigned int j = 0; j < 8; ++j)
                    HLShelf::PassLane(lanes, j, outs[j], ins[j], n);
            else
                HLShelf::PassLanes(&set, mode == Adding ? &scale : nullptr, 1, outs, ins, n);
            for (unsigned int j = 0; j < 8; ++j) {
                ASSERT_EQ(0, std::memcmp(outs[j], wants[j], n * sizeof(float))) << "lane " << j;
                if (mode != Adding) {
                    EXPECT_LT(MaxAbsDiff(std::vector<float>(outs[j], outs[j] + n), recursion[j]), 1e-5f);
                }
                passed[j].StoreLane(lanes, j);
                recursed[j].StoreLane(reference, j);
                // The next block with the lows boosted, from the state each left.
                passed[j].SetAll(passed[j].GetParameters().gain, 6.0f, 0.0f, 0.0f, 250.0f, 4000.0f);
                recursed[j].SetAll(recursed[j].GetParameters().gain, 6.0f, 0.0f, 0.0f, 250.0f, 4000.0f);
                std::vector<float> const next = Noise(256, 60 + j);
                EXPECT_LT(MaxAbsDiff(Filter(passed[j], next), Filter(recursed[j], next)), 1e-5f) << "lane " << j;
            }
        }
}

// A shelf fed silence after a burst comes to rest at 0, whichever form runs
// it: with flush-to-zero it used to cycle just above the smallest normal
// float for good, so that a reverberation tail never ended in silence.
TEST(HLShelf, SilenceAfterABurstEndsInZeros)
{
    HLShelfParameters const p(0.0f, -6.0f, 0.0f, -12.0f, 177.0f, 5657.0f);
    for (unsigned int count : {1u, 2u, 3u, 5u, 8u, 12u, 16u}) {
        std::vector<std::unique_ptr<HLShelf>> shelves;
        std::vector<HLShelf*> pointers;
        for (unsigned int i = 0; i < count; ++i) {
            shelves.push_back(std::make_unique<HLShelf>());
            shelves.back()->SetParameters(p);
            pointers.push_back(shelves.back().get());
        }
        std::size_t const block = 64;
        std::vector<std::vector<float>> buffers(count, std::vector<float>(block));
        std::vector<float*> io(count);
        for (unsigned int i = 0; i < count; ++i)
            io[i] = buffers[i].data();
        float last = 0.0f;
        for (int b = 0; b < 2000; ++b) {  // about 3 s at 44.1 kHz
            for (unsigned int i = 0; i < count; ++i) {
                if (b < 4) {
                    // Copied in: the pointers in io must stay valid.
                    std::vector<float> const burst = Noise(block, 11 + i + 4 * static_cast<unsigned int>(b));
                    std::copy(burst.begin(), burst.end(), buffers[i].begin());
                } else
                    std::fill(buffers[i].begin(), buffers[i].end(), 0.0f);
            }
            if (count == 1)
                shelves[0]->Process(io[0], io[0], block);
            else
                HLShelf::ProcessChannels(pointers.data(), io.data(), io.data(), count, block);
            last = 0.0f;
            for (auto const& buffer : buffers)
                for (float v : buffer)
                    last = std::max(last, std::fabs(v));
        }
        EXPECT_EQ(last, 0.0f) << count << " channels";
    }
}
