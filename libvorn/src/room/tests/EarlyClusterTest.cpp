#include "room/VornCluster.h"
#include "room/VornEarly.h"

#include "filters/VornKernelForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using Vorn::Cluster;
using Vorn::Early;
using Vorn::Shuffle;

namespace {

struct Buffers {
    Buffers(unsigned int channels, std::size_t frames) : data(channels, std::vector<float>(frames, 0.0f))
    {
        for (auto& c : data)
            ptrs.push_back(c.data());
    }
    float** operator()() { return ptrs.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// Runs an impulse through a processor in blocks and returns every output.
template <typename Proc>
std::vector<std::vector<float>> impulseResponse(Proc& p, unsigned int inputs, unsigned int outputs, std::size_t frames,
                                                unsigned int block, unsigned int impulseInput = 0)
{
    Buffers in(inputs, frames), out(outputs, frames);
    in.data[impulseInput][0] = 1.0f;
    for (std::size_t i = 0; i < frames; i += block) {
        std::vector<float*> ip, op;
        for (unsigned int c = 0; c < inputs; ++c)
            ip.push_back(in.data[c].data() + i);
        for (unsigned int c = 0; c < outputs; ++c)
            op.push_back(out.data[c].data() + i);
        p.Process(op.data(), ip.data(), std::min<std::size_t>(block, frames - i));
    }
    return out.data;
}

std::size_t peakIndex(std::vector<float> const& x)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best]))
            best = i;
    return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Early

TEST(Early, StartsWithTheGeneratorDelays)
{
    Early e(8, 1, 44100.0f);
    std::vector<float> d(8);
    e.GetDelays(d.data());
    float const expected[8] = {22.22f, 25.30f, 26.64f, 28.91f, 32.27f, 34.41f, 36.78f, 39.71f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(d[i], expected[i], 0.01f);
}

TEST(Early, GrowingGivesNewTapsEvenDefaults)
{
    Early e(0, 1, 44100.0f);
    e.SetNumDelays(4);
    std::vector<float> d(6);
    e.GetDelays(d.data());
    float const four[4] = {20.0f, 26.6667f, 33.3333f, 40.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(d[i], four[i], 1e-3f);
    e.SetNumDelays(6);
    e.GetDelays(d.data());
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(d[i], four[i], 1e-3f);
    EXPECT_NEAR(d[4], 36.0f, 1e-3f);
    EXPECT_NEAR(d[5], 40.0f, 1e-3f);
}

TEST(Early, LengthOfTheSection)
{
    Early e(3, 1, 44100.0f);
    float const d[3] = {22.0f, 30.0f, 40.0f};
    e.SetDelays(d);
    EXPECT_NEAR(e.GetLength(), 18.0f, 1e-4f);
    Early single(1, 1, 44100.0f);
    EXPECT_EQ(single.GetLength(), 0.0f);
}

TEST(Early, ImpulseShowsEveryTapAtItsDelay)
{
    float const rate = 48000.0f;
    for (unsigned int block : {64u, 100u, 512u}) {
        Early e(8, 1, rate);
        e.Configure(rate, block, true);
        float const delays[8] = {1.0f, 5.5f, 10.0f, 22.22f, 30.0f, 45.0f, 60.0f, 99.9f};
        e.SetDelays(delays);
        // Let the 50 ms glide finish on silence, then send the impulse.
        Buffers silence(1, 4800), sink(8, 4800);
        for (std::size_t i = 0; i < 4800; i += block) {
            std::vector<float*> ip{silence.data[0].data() + i}, op;
            for (auto& c : sink.data)
                op.push_back(c.data() + i);
            e.Process(op.data(), ip.data(), std::min<std::size_t>(block, 4800 - i));
        }
        auto h = impulseResponse(e, 1, 8, 8192, block);
        for (int t = 0; t < 8; ++t) {
            double const expected = std::round(delays[t] * rate / 1000.0f);
            EXPECT_NEAR(static_cast<double>(peakIndex(h[t])), expected, 1.0) << "tap " << t << " block " << block;
            EXPECT_NEAR(std::fabs(h[t][peakIndex(h[t])]), 1.0f, 1e-6f);
        }
    }
}

TEST(Early, ViewsReadWhatProcessCopiesAndSayWhereTheNextBlockLies)
{
    // Settled taps read unchanged out of the line; as the ring turns, now and
    // then a read wraps and is copied instead. The next block's cells
    // promised for a view are mostly that view, and a long block falls back
    // to copies with no promise. A tap set anew and a cleared line are
    // followed by the views as by the copies.
    float const rate = 48000.0f;
    unsigned int const block = 64;
    float const delays[8] = {0.0f, 1.3f, 7.0f, 10.0f, 22.2f, 30.0f, 45.5f, 60.0f};
    Early copied(8, 1, rate), viewed(8, 1, rate);
    for (Early* e : {&copied, &viewed}) {
        e->Configure(rate, block, true);
        e->SetDelays(delays);
    }
    Buffers in(1, block), a(8, 2 * block), b(8, 2 * block);
    float* views[8];
    float const* next[8];
    float const* promised[8] = {};
    unsigned int inPlace = 0, copies = 0, kept = 0;
    std::uint32_t seed = 7;
    for (int k = 0; k < 600; ++k) {
        unsigned int const n = k == 599 ? 2 * block : block;
        for (unsigned int i = 0; i < block; ++i) {
            seed = seed * 1664525u + 1013904223u;
            in.data[0][i] = static_cast<float>(static_cast<std::int32_t>(seed)) * 1e-9f;
        }
        for (Early* e : {&copied, &viewed}) {
            if (k == 250)
                e->SetDelay(3, 12.5f);
            if (k == 400)
                e->Clear();
            if (k == 450)
                e->SetDelay(6, 3.0f);
        }
        std::vector<float> longIn(n);
        for (unsigned int i = 0; i < n; ++i)
            longIn[i] = in.data[0][i % block];
        float* ip[1] = {longIn.data()};
        copied.Process(a(), ip, n);
        std::fill_n(next, 8, reinterpret_cast<float const*>(&seed));
        viewed.ProcessViews(b(), views, ip, n, next);
        for (unsigned int t = 0; t < 8; ++t) {
            ASSERT_EQ(std::memcmp(views[t], a.data[t].data(), n * sizeof(float)), 0) << "block " << k << " tap " << t;
            // Past the glide a promise is kept, but where the next read
            // wraps (copied) or starts again at the ring's first cell.
            kept += k > 100 && promised[t] != nullptr && views[t] == promised[t];
            if (views[t] == b.data[t].data()) {
                EXPECT_EQ(next[t], nullptr) << "block " << k << " tap " << t;
                ++copies;
            } else {
                EXPECT_EQ(next[t], views[t] + n) << "block " << k << " tap " << t;
                ++inPlace;
            }
            promised[t] = next[t];
        }
    }
    EXPECT_GT(copies, 8u);
    EXPECT_GT(inPlace, 8u * 500u);
    EXPECT_GT(kept, 8u * 450u);
}

TEST(Early, StereoInputsFeedAlternateTaps)
{
    Early e(8, 2, 44100.0f);
    e.Configure(44100.0f, 256, true);
    Buffers in(2, 256), out(8, 256);
    for (auto& c : out.data)
        std::fill(c.begin(), c.end(), 5.0f);
    short const active[2] = {1, 0};
    e.Process(out(), in(), 256, active);
    for (unsigned int j = 1; j < 8; j += 2)
        for (float v : out.data[j])
            ASSERT_EQ(v, 0.0f);
    // Even outputs were written by the taps (silence in, silence out).
    for (unsigned int j = 0; j < 8; j += 2)
        EXPECT_EQ(out.data[j][0], 0.0f);

    // Output 3 is tap 1 of input 1.
    float const delays[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    e.SetDelays(delays);
    Buffers silence(2, 4410), sink(8, 4410);
    e.Process(sink(), silence(), 4410);
    auto h = impulseResponse(e, 2, 8, 1024, 256, 1);
    EXPECT_NEAR(static_cast<double>(peakIndex(h[3])), 4 * 44.1, 1.0);
    for (float v : h[2])
        ASSERT_EQ(v, 0.0f);
}

TEST(Early, OddTapCountWithTwoInputsLeavesTheLastTapSilent)
{
    Early e(5, 2, 44100.0f);
    Buffers in(2, 64), out(5, 64);
    for (auto& c : in.data)
        std::fill(c.begin(), c.end(), 1.0f);
    std::fill(out.data[4].begin(), out.data[4].end(), 3.0f);
    e.Process(out(), in(), 64);
    for (float v : out.data[4])
        ASSERT_EQ(v, 0.0f);
    std::vector<float> d(5);
    e.GetDelays(d.data());
    EXPECT_EQ(d[4], 0.0f);
}

TEST(Early, TapDelaysAreCapped)
{
    Early e(2, 1, 44100.0f);
    e.SetDelay(0, 1e9f);
    e.SetDelay(1, -5.0f);
    e.SetDelay(5, 10.0f);  // no such tap: ignored
    std::vector<float> d(2);
    e.GetDelays(d.data());
    EXPECT_NEAR(d[0], Early::MaxDelay, 1e-2f);
    EXPECT_EQ(d[1], 0.0f);
}

TEST(EarlyGains, WorkedExamples)
{
    struct Case {
        unsigned int n;
        float shape;
        std::vector<float> expected;
    };
    Case const cases[] = {
        {8, 0.5f, {-1, 1, 1, -1, -1, -1, 1, 1}},
        {4, 0.25f, {-1.6f, 1.2f, 0.8f, -0.4f}},
        {4, 0.625f, {-0.6508f, 0.9204f, 1.1272f, -1.3016f}},
        {4, 0.875f, {-0.1333f, 0.5333f, 1.2f, -2.1333f}},
        {4, -3.0f, {-4.0f, 0.0f, 0.0f, 0.0f}},
        {4, 7.0f, {0.0f, 0.0f, 0.0f, -4.0f}},
    };
    for (Case const& c : cases) {
        std::vector<float> g;
        Vorn::GetRecommendedEarlyGains(g, c.n, c.shape, 30.0f, true);
        ASSERT_EQ(g.size(), c.n);
        for (unsigned int k = 0; k < c.n; ++k)
            EXPECT_NEAR(g[k], c.expected[k], 1e-3f) << "shape " << c.shape << " k " << k;
    }
}

TEST(EarlyGains, GroupPatternAndNormalisation)
{
    std::vector<float> g;
    Vorn::GetRecommendedEarlyGains(g, 16, 0.5f, 30.0f, true);
    ASSERT_EQ(g.size(), 16u);
    float const scale = 4.0f / std::sqrt(10.6f);
    for (unsigned int k = 0; k < 16; ++k) {
        bool const attenuated = k % 4 == 1 || k % 4 == 2;
        float const level = std::fabs(g[k]) / scale / (attenuated ? 0.325f : 1.0f);
        EXPECT_GE(level, 0.95f - 1e-5f) << k;
        EXPECT_LT(level, 1.05f + 1e-5f) << k;
    }
    // Nine taps: groups of two keep every tap; no attenuation, factor 1.
    Vorn::GetRecommendedEarlyGains(g, 9, 0.5f, 10.0f, true);
    for (float v : g)
        EXPECT_TRUE(std::fabs(v) >= 0.95f && std::fabs(v) < 1.05f);
    // More taps than the sign table: every gain is still produced.
    Vorn::GetRecommendedEarlyGains(g, 80, 0.5f, 100.0f, false);
    EXPECT_EQ(g.size(), 80u);
    for (float v : g)
        EXPECT_TRUE(std::isfinite(v) && v != 0.0f);
}

// ---------------------------------------------------------------------------
// Shuffle and cluster

TEST(Shuffle, WorkedExamples)
{
    struct Case {
        unsigned int n, input;
        bool permute;
        std::vector<float> expected;
    };
    float const t = 1.0f / 3.0f, r = 1.0f / std::sqrt(2.0f);
    Case const cases[] = {
        {4, 0, true, {0.5f, 0.5f, 0.5f, 0.5f}},
        {4, 1, true, {-0.5f, 0.5f, -0.5f, 0.5f}},
        {4, 1, false, {0.5f, -0.5f, 0.5f, -0.5f}},
        {6, 0, true, {-t, -t, -t, -t, -t, 2 * t}},
        {2, 0, true, {r, r}},
        {2, 1, true, {-r, r}},
    };
    for (Case const& c : cases) {
        Shuffle s(c.n);
        s.UsePermutation(c.permute);
        Buffers in(c.n, 1), out(c.n, 1);
        in.data[c.input][0] = 1.0f;
        s.Process(out(), in(), 1);
        for (unsigned int i = 0; i < c.n; ++i)
            EXPECT_NEAR(out.data[i][0], c.expected[i], 1e-6f) << "n " << c.n << " out " << i;
    }
}

TEST(Shuffle, EveryModeIsOrthogonal)
{
    for (unsigned int n : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 12u, 16u, 20u, 32u, 64u}) {
        Shuffle s(n);
        // Column j of the matrix is the response to an impulse on input j.
        std::vector<std::vector<double>> columns;
        for (unsigned int j = 0; j < n; ++j) {
            Buffers in(n, 1), out(n, 1);
            in.data[j][0] = 1.0f;
            s.Process(out(), in(), 1);
            columns.emplace_back();
            for (unsigned int i = 0; i < n; ++i)
                columns.back().push_back(out.data[i][0]);
        }
        for (unsigned int a = 0; a < n; ++a)
            for (unsigned int b = 0; b < n; ++b) {
                double dot = 0;
                for (unsigned int i = 0; i < n; ++i)
                    dot += columns[a][i] * columns[b][i];
                ASSERT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-5) << "n " << n << " columns " << a << ", " << b;
            }
    }
}

TEST(Shuffle, InPlaceAndLongBlocks)
{
    Shuffle s(8);
    s.Configure(44100.0f, 64, true);
    Buffers io(8, 1000), copy(8, 1000);
    for (unsigned int c = 0; c < 8; ++c)
        for (std::size_t i = 0; i < 1000; ++i)
            io.data[c][i] = copy.data[c][i] = std::sin(0.01f * (c + 1) * i);
    s.Process(io(), io(), 1000);  // longer than the configured 64
    for (std::size_t i = 0; i < 1000; ++i) {
        double ein = 0, eout = 0;
        for (unsigned int c = 0; c < 8; ++c) {
            ein += copy.data[c][i] * copy.data[c][i];
            eout += io.data[c][i] * io.data[c][i];
        }
        ASSERT_NEAR(eout, ein, 1e-5 * (1 + ein));
    }
}

TEST(Shuffle, PowerOfTwoSizesAreTheHadamardMatrixOnEveryFrame)
{
    // 67 frames: whole groups of four and a ragged end; in place must give
    // exactly what a separate output gives.
    unsigned int const frames = 67;
    for (unsigned int n : {2u, 4u, 8u, 16u})
        for (bool permute : {true, false}) {
            Shuffle s(n);
            s.UsePermutation(permute);
            Buffers in(n, frames), out(n, frames), io(n, frames);
            unsigned int seed = 7 * n + permute;
            for (unsigned int c = 0; c < n; ++c)
                for (unsigned int k = 0; k < frames; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    in.data[c][k] = io.data[c][k] = static_cast<float>(static_cast<int>(seed >> 9)) / (1 << 22) - 1.0f;
                }
            s.Process(out(), in(), frames);
            s.Process(io(), io(), frames);
            std::vector<unsigned int> const order =
                permute ? Vorn::GetPermutationForChannels(n) : [n] {
                    std::vector<unsigned int> v(n);
                    for (unsigned int i = 0; i < n; ++i)
                        v[i] = i;
                    return v;
                }();
            double const g = 1.0 / std::sqrt(static_cast<double>(n));
            for (unsigned int c = 0; c < n; ++c)
                for (unsigned int k = 0; k < frames; ++k) {
                    double y = 0;
                    for (unsigned int j = 0; j < n; ++j)
                        y += (__builtin_popcount(order[c] & j) % 2 ? -1.0 : 1.0) * in.data[j][k];
                    ASSERT_NEAR(out.data[c][k], g * y, 1e-5) << "n " << n << " out " << c << " frame " << k;
                    ASSERT_EQ(io.data[c][k], out.data[c][k]) << "n " << n << " out " << c << " frame " << k;
                }
        }
}

// The transforms in registers run eight frames a step where the processor
// has AVX2 and four elsewhere: the same bits either way, the ragged end included.
TEST(Shuffle, PowerOfTwoSizesGiveTheSameBitsInEitherVectorForm)
{
    unsigned int const frames = 71;  // eight-frame steps, a four-frame step and three frames
    for (unsigned int n : {2u, 4u, 8u, 16u}) {
        Buffers in(n, frames);
        unsigned int seed = 11 * n;
        for (unsigned int c = 0; c < n; ++c)
            for (unsigned int k = 0; k < frames; ++k) {
                seed = seed * 1664525u + 1013904223u;
                in.data[c][k] = static_cast<float>(static_cast<int>(seed >> 9)) / (1 << 22) - 1.0f;
            }
        auto run = [&](Vorn::KernelForm::Form form) {
            EXPECT_TRUE(Vorn::KernelForm::Force(form));
            Shuffle s(n);
            Buffers out(n, frames);
            s.Process(out(), in(), frames);
            return out.data;
        };
        auto const four = run(Vorn::KernelForm::Sse);
        auto const eight = run(Vorn::KernelForm::Automatic);
        for (unsigned int c = 0; c < n; ++c)
            EXPECT_EQ(0, std::memcmp(four[c].data(), eight[c].data(), frames * sizeof(float)))
                << "n " << n << " channel " << c;
    }
}

TEST(Shuffle, PermutationTablesAreTheMixingMatrixRouting)
{
    EXPECT_EQ(Vorn::GetPermutationForChannels(8), (std::vector<unsigned int>{6, 1, 2, 3, 5, 4, 7, 0}));
    EXPECT_EQ(Vorn::GetPermutationForChannels(3), (std::vector<unsigned int>{1, 2, 0}));
    EXPECT_TRUE(Vorn::GetPermutationForChannels(0).empty());
    for (unsigned int n : {4u, 6u, 8u, 12u, 16u}) {
        std::vector<unsigned int> p = Vorn::GetPermutationForChannels(n);
        std::vector<bool> seen(n, false);
        for (unsigned int v : p) {
            ASSERT_LT(v, n);
            seen[v] = true;
        }
        for (bool b : seen)
            EXPECT_TRUE(b);
    }
}

TEST(Cluster, DefaultDelaysSpreadFromTwentyToEighty)
{
    std::unique_ptr<Cluster> c(Cluster::Create(8, 44100.0f));
    ASSERT_NE(c, nullptr);
    std::vector<float> d(8);
    c->GetDelays(d.data());
    float const expected[8] = {20, 28.57f, 37.14f, 45.71f, 54.29f, 62.86f, 71.43f, 80};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(d[i], expected[i], 0.01f);
}

TEST(Cluster, CreateAcceptsWhatTheRendererAccepts)
{
    // Two internal channels are a valid renderer configuration: the cluster
    // works for them instead of handing back null.
    std::unique_ptr<Cluster> two(Cluster::Create(2, 48000.0f));
    ASSERT_NE(two, nullptr);
    std::vector<float> d(2);
    two->GetDelays(d.data());
    EXPECT_FLOAT_EQ(d[0], 20.0f);
    EXPECT_FLOAT_EQ(d[1], 80.0f);
    two->Configure(48000.0f, 128, true);
    auto h = impulseResponse(*two, 2, 2, 8192, 128);
    float const r = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(static_cast<double>(peakIndex(h[0])), 960.0, 1.0);
    EXPECT_NEAR(static_cast<double>(peakIndex(h[1])), 3840.0, 1.0);
    EXPECT_NEAR(h[0][peakIndex(h[0])], r, 0.02f);

    for (unsigned int n : {0u, 1u, 65u})
        EXPECT_EQ(Cluster::Create(n, 48000.0f), nullptr) << n;
    EXPECT_EQ(Cluster::Create(8, 0.0f), nullptr);
    Cluster::DeleteCluster(nullptr);
}

TEST(Cluster, ImpulseShowsTheShuffledTapsAtTheirDelays)
{
    float const rate = 48000.0f;
    Cluster c(4, rate);
    c.Configure(rate, 64, true);
    float const delays[4] = {10.0f, 20.0f, 30.5f, 42.47f};
    c.SetDelays(delays);
    Buffers silence(4, 4800), sink(4, 4800);
    c.Process(sink(), silence(), 4800);  // the 50 ms glide, run in pieces
    auto h = impulseResponse(c, 4, 4, 4096, 64, 1);
    // Impulse on input 1: shuffled outputs -0.5, 0.5, -0.5, 0.5.
    float const sign[4] = {-0.5f, 0.5f, -0.5f, 0.5f};
    for (int k = 0; k < 4; ++k) {
        std::size_t const at = peakIndex(h[k]);
        EXPECT_NEAR(static_cast<double>(at), std::round(delays[k] * rate / 1000.0f), 1.0) << k;
        // Allpass interpolation spreads a fractional delay over two samples.
        double energy = 0;
        for (float v : h[k])
            energy += v * v;
        EXPECT_NEAR(energy, 0.25, 0.01) << k;
        EXPECT_EQ(h[k][at] > 0, sign[k] > 0) << k;
        if (k < 2) {  // whole-sample delays: the shuffled gain itself
            EXPECT_NEAR(h[k][at], sign[k], 1e-3f) << k;
        }
    }
}

TEST(Cluster, DelaysAreCapped)
{
    Cluster c(3, 44100.0f);
    c.SetDelay(0, 1e12f);
    c.SetDelay(1, std::nanf(""));
    c.SetDelay(9, 5.0f);
    std::vector<float> d(3);
    c.GetDelays(d.data());
    EXPECT_NEAR(d[0], Cluster::MaxDelay, 0.01f);
    EXPECT_NEAR(d[1], 50.0f, 0.01f);
}

namespace {

// count clusters of N lines in each of two sets, the same in both: line j
// of cluster c at delay(j, c) ms, run over warm(c) frames of silence.
template <class DelayOf, class WarmOf>
void MakeTwinClusters(std::vector<std::unique_ptr<Cluster>>& together, std::vector<std::unique_ptr<Cluster>>& alone,
                      unsigned int count, unsigned int N, float rate, DelayOf delay, WarmOf warm)
{
    for (unsigned int c = 0; c < count; ++c)
        for (auto* set : {&together, &alone}) {
            set->emplace_back(new Cluster(N, rate));
            set->back()->Configure(rate, 64, true);
            for (unsigned int j = 0; j < N; ++j)
                set->back()->SetDelay(j, delay(j, c));
            unsigned int const frames = warm(c);
            Buffers silence(N, frames), sink(N, frames);
            set->back()->Process(sink(), silence(), frames);
        }
}

}  // namespace

// Clusters run together (their mix written where the lines then run in
// place) give what each gives alone, also when a cluster's outputs are its
// inputs and while delays glide.
TEST(Cluster, TogetherGiveWhatEachGivesAlone)
{
    float const rate = 48000.0f;
    unsigned int const count = 3, N = 8, frames = 64 + 17 + 64 + 64;
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "outputs are the inputs" : "outputs apart");
        std::vector<std::unique_ptr<Cluster>> together, alone;
        MakeTwinClusters(
            together, alone, count, N, rate,
            [](unsigned int j, unsigned int c) { return 0.2f + 0.13f * static_cast<float>(j + 3 * c); },
            [](unsigned int) { return 4800u; });  // past the delays' glide
        std::vector<Buffers> in, outTogether, outAlone;
        for (unsigned int c = 0; c < count; ++c) {
            in.emplace_back(N, frames);
            for (unsigned int j = 0; j < N; ++j)
                for (unsigned int i = 0; i < frames; ++i)
                    in.back().data[j][i] = std::sin(0.013f * static_cast<float>((j + 1) * (c + 2) * i));
            outTogether.push_back(inPlace ? in.back() : Buffers(N, frames));
            outAlone.emplace_back(N, frames);
        }
        unsigned int at = 0;
        for (unsigned int n : {64u, 17u, 64u, 64u}) {
            if (at == 81)  // one cluster's delays glide from here on
                for (auto* set : {&together, &alone})
                    (*set)[1]->SetDelay(2, 3.5f);
            std::vector<std::vector<float*>> ip(count), op(count), ap(count);
            std::vector<float**> ips, ops;
            std::vector<Cluster*> cs;
            for (unsigned int c = 0; c < count; ++c) {
                for (unsigned int j = 0; j < N; ++j) {
                    op[c].push_back(outTogether[c].data[j].data() + at);
                    ip[c].push_back(inPlace ? op[c].back() : in[c].data[j].data() + at);
                    ap[c].push_back(outAlone[c].data[j].data() + at);
                }
                std::vector<float*> ia(N);
                for (unsigned int j = 0; j < N; ++j)
                    ia[j] = in[c].data[j].data() + at;
                alone[c]->Process(ap[c].data(), ia.data(), n);
                ips.push_back(ip[c].data());
                ops.push_back(op[c].data());
                cs.push_back(together[c].get());
            }
            Cluster::ProcessTogether(cs.data(), ops.data(), ips.data(), count, n);
            at += n;
        }
        for (unsigned int c = 0; c < count; ++c)
            for (unsigned int j = 0; j < N; ++j) {
                EXPECT_GT(std::fabs(outAlone[c].data[j][frames - 1]), 0.0f) << "cluster " << c << " channel " << j;
                EXPECT_EQ(0, std::memcmp(outTogether[c].data[j].data(), outAlone[c].data[j].data(),
                                         frames * sizeof(float)))
                    << "cluster " << c << " channel " << j;
            }
    }
}

// The mix goes into the lines' cells while a block lies in one piece of
// every ring, into the outputs when it crosses a ring's end: across many
// blocks, and clusters whose rings end at different blocks, both ways give
// what each cluster gives alone.
TEST(Cluster, TogetherGiveWhatEachGivesAloneAcrossTheRingsEnds)
{
    float const rate = 48000.0f;
    unsigned int const count = 2, N = 8;
    std::vector<std::unique_ptr<Cluster>> together, alone;
    // Past the glide, some 3000 frames before the end of the rings (16384
    // cells for the lines' 300 ms), at different places.
    MakeTwinClusters(
        together, alone, count, N, rate,
        [](unsigned int j, unsigned int c) {
            return 0.4f + 0.9f * static_cast<float>(j) + 9.0f * static_cast<float>(c);
        },
        [](unsigned int c) { return 13384 + 17 * c; });
    unsigned int frame = 0;
    float peak = 0.0f;
    for (unsigned int b = 0; b < 100; ++b) {
        unsigned int const n = b % 7 == 3 ? 17 : 64;
        // Together in place, as the renderer runs them.
        std::vector<Buffers> both, each, in;
        std::vector<float**> ops;
        std::vector<Cluster*> cs;
        for (unsigned int c = 0; c < count; ++c) {
            both.emplace_back(N, n);
            each.emplace_back(N, n);
            in.emplace_back(N, n);
        }
        for (unsigned int c = 0; c < count; ++c) {
            for (unsigned int j = 0; j < N; ++j)
                for (unsigned int i = 0; i < n; ++i)
                    both[c].data[j][i] = in[c].data[j][i] =
                        std::sin(0.011f * static_cast<float>((j + 1) * (c + 2) * (frame + i)));
            alone[c]->Process(each[c](), in[c](), n);
            ops.push_back(both[c]());
            cs.push_back(together[c].get());
        }
        Cluster::ProcessTogether(cs.data(), ops.data(), ops.data(), count, n);
        for (unsigned int c = 0; c < count; ++c)
            for (unsigned int j = 0; j < N; ++j)
                ASSERT_EQ(0, std::memcmp(both[c].data[j].data(), each[c].data[j].data(), n * sizeof(float)))
                    << "block " << b << " cluster " << c << " channel " << j;
        peak = std::max(peak, std::fabs(each[1].data[N - 1][n - 1]));
        frame += n;
    }
    EXPECT_GT(peak, 0.0f);
}

// ---------------------------------------------------------------------------
// Early and cluster taps gliding with exact ends (as the objects and the
// stand-alone reverberator run them)

namespace {

// Noise through p in blocks of block frames; at frame changeAt (a multiple of
// every block size used) change(p) starts the glides. Returns every output.
template <typename Proc, typename Change>
std::vector<std::vector<float>> GlideRun(Proc& p, unsigned int channels, std::vector<float> const& noise,
                                         unsigned int block, std::size_t changeAt, Change change)
{
    std::size_t const frames = noise.size();
    Buffers in(channels, frames), out(channels, frames);
    for (auto& c : in.data)
        c = noise;
    for (std::size_t i = 0; i < frames; i += block) {
        if (i == changeAt)
            change(p);
        std::vector<float*> ip, op;
        for (unsigned int c = 0; c < channels; ++c) {
            ip.push_back(in.data[c].data() + i);
            op.push_back(out.data[c].data() + i);
        }
        p.Process(op.data(), ip.data(), std::min<std::size_t>(block, frames - i));
    }
    return out.data;
}

}  // namespace

// The summed glide steps drift from the target (two samples after 2 s down to
// 0.7 ms): a tap must read its target from the glide's last sample on, not
// from the next block, or the output depends on the host's vector size.
TEST(EarlyCluster, GlidesEndOnTheirTargetsWhateverTheBlockSize)
{
    float const rate = 48000.0f;
    unsigned int const longest = 4096;
    std::size_t const changeAt = 3 * longest;
    std::vector<float> noise(6 * longest);
    std::uint32_t seed = 7;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    // Both glide 50 ms (2400 samples): the glides end inside a long block.
    auto early = [&](unsigned int block) {
        Early e(2, 1, rate);
        e.Configure(rate, longest, true);
        e.SetExactGlideEnds(true);
        e.ReserveDelay(Early::MaxDelay);
        e.SetDelay(0, 2000.0f);
        e.SetDelay(1, 10.0f);
        return GlideRun(e, 2, noise, block, changeAt, [](Early& p) {
            p.SetDelay(0, 0.7f);
            p.SetDelay(1, 30.3f);
        });
    };
    auto cluster = [&](unsigned int block) {
        Cluster c(4, rate);
        c.Configure(rate, longest, true);
        c.SetExactGlideEnds(true);
        float const start[4] = {2000.0f, 10.0f, 80.0f, 0.5f};
        c.SetDelays(start);
        return GlideRun(c, 4, noise, block, changeAt, [](Cluster& p) {
            float const next[4] = {0.7f, 30.3f, 1999.0f, 42.47f};
            p.SetDelays(next);
        });
    };
    auto const earlyLong = early(longest);
    auto const clusterLong = cluster(longest);
    // Nearest reads: after the glide, tap 0 is the input 34 samples (0.7 ms) late.
    for (std::size_t i = changeAt + 2400; i < noise.size(); ++i)
        ASSERT_EQ(earlyLong[0][i], noise[i - 34]) << "frame " << i;
    for (unsigned int block : {1u, 3u, 64u, 1024u}) {
        auto const e = early(block);
        for (std::size_t k = 0; k < e.size(); ++k)
            for (std::size_t i = 0; i < noise.size(); ++i)
                ASSERT_EQ(e[k][i], earlyLong[k][i]) << "early, block " << block << ", tap " << k << ", frame " << i;
        auto const c = cluster(block);
        for (std::size_t k = 0; k < c.size(); ++k)
            for (std::size_t i = 0; i < noise.size(); ++i)
                ASSERT_NEAR(c[k][i], clusterLong[k][i], 1e-5f)
                    << "cluster, block " << block << ", tap " << k << ", frame " << i;
    }
}


// A delay raised past the end of its line grows the line: what the line
// holds plays on. Resizing it would silence every tap of the line (each of
// the early section's taps, a cluster line) until it filled again.
TEST(EarlyCluster, ADelayPastTheLinesEndKeepsTheLineSounding)
{
    float const rate = 48000.0f;
    unsigned int const block = 64;
    auto steadyAfterRaise = [&](auto& p, unsigned int channels, auto raise) {
        std::vector<std::vector<float>> in(channels, std::vector<float>(block, 1.0f)), out(4, std::vector<float>(block));
        std::vector<float*> ip, op;
        for (auto& c : in) ip.push_back(c.data());
        for (auto& c : out) op.push_back(c.data());
        float steady[4] = {0, 0, 0, 0}, worst = 0.0f;
        for (int b = 0; b < 1500; ++b) {
            if (b == 750) {
                for (int c = 0; c < 4; ++c) steady[c] = out[c][block - 1];
                raise(p);
            }
            p.Process(op.data(), ip.data(), block);
            for (int c = 0; b >= 750 && c < 4; ++c)
                for (float v : out[c]) worst = std::max(worst, std::fabs(v - steady[c]) / std::fabs(steady[c]));
        }
        return worst;
    };
    Early e(4, 1, rate);
    e.Configure(rate, block, true);
    float const shortTaps[4] = {20.0f, 25.0f, 30.0f, 40.0f};
    e.SetDelays(shortTaps);
    EXPECT_LT(steadyAfterRaise(e, 1, [](Early& p) { p.SetDelay(3, 60.0f); }), 1e-5f) << "early";
    Cluster c(4, rate);
    c.Configure(rate, block, true);
    float const lines[4] = {20.0f, 40.0f, 60.0f, 250.0f};
    c.SetDelays(lines);
    EXPECT_LT(steadyAfterRaise(c, 4, [](Cluster& p) { p.SetDelay(3, 330.0f); }), 1e-3f) << "cluster";
}
