// The thread-safe layer: refused states change nothing, a response change
// keeps the history and cross-fades without a gap or a click, Process allocates nothing, and changes made
// from another thread while audio runs are race-free.
#include "rtconv/VornMultiRTConvTS.h"

#include "AllocationCounter.h"
#include "RTConvTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using rtconv::MultiRTConvThreadSafe;
using rtconvtest::Noise;

constexpr unsigned V = 64;

struct Harness {
    explicit Harness(unsigned n = 1, unsigned m = 1, unsigned b = 64)
        : conv(n, m, b), outs(n * m, std::vector<float>(V)), ins(n, nullptr)
    {
        for (auto& o : outs) outPtrs.push_back(o.data());
        conv.Configure(44100.f, V, true);
    }
    // One vector of x (the same input on every inlet); returns output 0.
    const std::vector<float>& Block(const float* x)
    {
        for (auto& p : ins) p = const_cast<float*>(x);
        conv.Process(outPtrs.data(), ins.data(), V);
        return outs[0];
    }
    std::vector<float> Run(const std::vector<float>& x)
    {
        std::vector<float> y;
        for (size_t s = 0; s + V <= x.size(); s += V) {
            const auto& b = Block(x.data() + s);
            y.insert(y.end(), b.begin(), b.end());
        }
        return y;
    }
    MultiRTConvThreadSafe conv;
    std::vector<std::vector<float>> outs;
    std::vector<float*> outPtrs;
    std::vector<float*> ins;
};

TEST(MultiRTConvTS, SilentUntilAResponseArrives)
{
    Harness h;
    EXPECT_EQ(h.conv.GetIrBlockSize(), 0u);
    std::vector<float> x = Noise(V * 4, 1);
    for (float v : h.Run(x)) ASSERT_EQ(v, 0.f);
    const std::vector<float> g = {0.5f};
    ASSERT_TRUE(h.conv.SetFIR(g.data(), 1, 0));
    EXPECT_EQ(h.conv.GetIrBlockSize(), 64u);
    EXPECT_EQ(h.conv.GetInfos().numFirLoaded, 1u);
}

TEST(MultiRTConvTS, RefusedStatesLeaveThePreviousOneInForce)
{
    Harness h(1, 1, 256);
    const std::vector<float> g = {1.f};
    ASSERT_TRUE(h.conv.SetFIR(g.data(), 1, 0));
    EXPECT_EQ(h.conv.GetLatencyInSamples(), 384u);
    EXPECT_FALSE(h.conv.SetIRBlockSize(96));
    EXPECT_EQ(h.conv.GetLastError(), "Block size is not a power of 2!");
    EXPECT_EQ(h.conv.GetParameters().irBlockSize, 256u);
    EXPECT_EQ(h.conv.GetLatencyInSamples(), 384u);
    // Truncating a one-sample response leaves nothing to convolve: refused.
    EXPECT_FALSE(h.conv.SetFirGlobalRoundMode("truncate"));
    EXPECT_EQ(h.conv.GetParameters().globalRoundMode, "");
    EXPECT_FALSE(h.conv.SetFIR(g.data(), 0, 0));  // empty response
    EXPECT_EQ(h.conv.GetParameters().firs[0].size(), 1u);
    EXPECT_FALSE(h.conv.SetFIR(g.data(), 1, 1));  // slot beyond numfir
}

// y[n] = sum_k h[k] x[n - k - delay], in double (fast enough for a few
// thousand taps over a few hundred thousand samples).
std::vector<double> Convolve(const std::vector<float>& x, const std::vector<float>& h, size_t delay)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t m = 0; m + delay < x.size(); ++m) {
        const double v = x[m];
        const size_t kmax = std::min(h.size(), x.size() - delay - m);
        double* out = y.data() + m + delay;
        for (size_t k = 0; k < kmax; ++k) out[k] += v * h[k];
    }
    return y;
}

std::vector<float> Decaying(size_t n, uint32_t seed)
{
    std::vector<float> h = Noise(n, seed);
    for (size_t k = 0; k < n; ++k) h[k] *= 0.05f * std::exp(-4.f * static_cast<float>(k) / static_cast<float>(n));
    return h;
}

double Rms(const double* v, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += v[i] * v[i];
    return std::sqrt(e / static_cast<double>(n));
}

struct ChangeCase {
    unsigned vectorSize, blockSize;
};

class ResponseChange : public ::testing::TestWithParam<ChangeCase> {};

// Two inputs, two responses; response 0 changes while noise plays in every
// vector. Every output is the convolution of the whole input (the history
// survives the rebuild), outputs of response 1 never move, and the outputs of
// response 0 go from the old convolution to the new one as a monotone mix,
// with neither a gap nor a step.
TEST_P(ResponseChange, HistorySurvivesAndTheChangedOutputsCrossFade)
{
    const ChangeCase p = GetParam();
    const unsigned N = p.vectorSize;
    const float rate = 48000.f;
    MultiRTConvThreadSafe conv(2, 2, p.blockSize);
    conv.Configure(rate, N, true);
    const std::vector<float> hOld = Decaying(5000, 21), hNew = Decaying(5000, 22), hKept = Decaying(3000, 23);
    ASSERT_TRUE(conv.SetFIR(hOld.data(), 5000, 0));
    ASSERT_TRUE(conv.SetFIR(hKept.data(), 3000, 1));
    const unsigned latency = conv.GetLatencyInSamples();

    const size_t total = (1u << 17) / N * N, change = (1u << 16) / N * N;
    const std::vector<float> x0 = Noise(total, 31), x1 = Noise(total, 32);
    std::vector<std::vector<float>> y(4, std::vector<float>(total));
    std::vector<std::vector<float>> outs(4, std::vector<float>(N));
    std::vector<float*> outPtrs;
    for (auto& o : outs) outPtrs.push_back(o.data());
    for (size_t s = 0; s < total; s += N) {
        if (s == change) ASSERT_TRUE(conv.SetFIR(hNew.data(), 5000, 0));
        float* ins[2] = {const_cast<float*>(x0.data() + s), const_cast<float*>(x1.data() + s)};
        conv.Process(outPtrs.data(), ins, N);
        for (unsigned o = 0; o < 4; ++o) std::copy(outs[o].begin(), outs[o].end(), y[o].begin() + s);
    }

    const size_t settled = 1u << 15;  // the first load has faded in
    for (unsigned input = 0; input < 2; ++input) {
        const std::vector<float>& x = input == 0 ? x0 : x1;
        const auto kept = Convolve(x, hKept, latency);
        const auto before = Convolve(x, hOld, latency);
        const auto after = Convolve(x, hNew, latency);
        const double level = Rms(kept.data() + settled, total - settled);
        const std::vector<float>& yKept = y[input * 2 + 1];
        const std::vector<float>& yChanged = y[input * 2];
        double worstKept = 0;
        for (size_t n = settled; n < total; ++n) worstKept = std::max(worstKept, std::fabs(yKept[n] - kept[n]));
        EXPECT_LT(20 * std::log10(worstKept / level), -110.0) << "untouched output, input " << input;

        // Per window of 32 samples: the mix g(n) * after + (1 - g(n)) * before,
        // g linear in the window, that fits best; it must fit to -100 dB and g
        // must only rise, from 0 before the change to 1.
        double g0 = 0, worstFit = 0;
        for (size_t w = settled; w + 32 <= total; w += 32) {
            // Least squares for r = (a + b t) d, t = n - w - 15.5.
            double sdd = 0, stdd = 0, sttdd = 0, srd = 0, strd = 0;
            for (size_t n = w; n < w + 32; ++n) {
                const double d = after[n] - before[n], r = yChanged[n] - before[n];
                const double t = static_cast<double>(n - w) - 15.5;
                sdd += d * d;
                stdd += t * d * d;
                sttdd += t * t * d * d;
                srd += r * d;
                strd += t * r * d;
            }
            const double det = sdd * sttdd - stdd * stdd;
            const double ga = det > 0 ? (srd * sttdd - strd * stdd) / det : g0;
            const double gb = det > 0 ? (sdd * strd - stdd * srd) / det : 0;
            double res = 0;
            for (size_t n = w; n < w + 32; ++n) {
                const double g = ga + gb * (static_cast<double>(n - w) - 15.5);
                res = std::max(res, std::fabs(yChanged[n] - (g * after[n] + (1 - g) * before[n])));
            }
            worstFit = std::max(worstFit, res);
            const double gStart = ga - 15.5 * gb, gEnd = ga + 15.5 * gb;
            ASSERT_GE(gStart, g0 - 1e-3) << "sample " << w;
            ASSERT_GE(gEnd, gStart - 1e-3) << "sample " << w;
            ASSERT_LE(gEnd, 1 + 1e-3) << "sample " << w;
            if (w + 32 <= change) ASSERT_NEAR(gEnd, 0.0, 1e-3) << "sample " << w;
            g0 = std::max(g0, gEnd);
        }
        EXPECT_LT(20 * std::log10(worstFit / level), -100.0) << "changed output, input " << input;
        EXPECT_NEAR(g0, 1.0, 1e-3) << "the new response is in force by the end";
        // The old response is gone within its partitions' first frames and the fade.
        const size_t done = change + 3 * 8192 + static_cast<size_t>(0.03 * rate) + 2 * N;
        for (size_t n = std::max(done, total - 4096); n < total; ++n)
            ASSERT_NEAR(yChanged[n], after[n], 1e-5 * level * 20) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(VectorSizes, ResponseChange,
                         ::testing::Values(ChangeCase{64, 64}, ChangeCase{256, 64}, ChangeCase{1024, 64},
                                           ChangeCase{4096, 64}, ChangeCase{64, 1024}));

TEST(MultiRTConvTS, HugeResponsesAreNormalisedOrRefused)
{
    // Samples near the float maximum: "each" scales them to unit energy.
    const std::vector<float> h = {3e38f, -1.5e38f, 0.75e38f, 3e38f};
    double e = 0;
    for (float v : h) e += static_cast<double>(v) * v;
    Harness a;
    ASSERT_TRUE(a.conv.SetFirGlobalNormalizationMode("each"));
    ASSERT_TRUE(a.conv.SetFIR(h.data(), 4, 0));
    std::vector<float> x(V * 200, 0.f);
    x[V * 150] = 1.f;
    const auto y = a.Run(x);
    for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(y[V * 150 + k], h[k] / std::sqrt(e), 1e-6) << k;

    // Unnormalised, their spectra overflow: refused with a reason, the
    // previous response stays.
    Harness b;
    const std::vector<float> one = {1.f};
    ASSERT_TRUE(b.conv.SetFIR(one.data(), 1, 0));
    EXPECT_FALSE(b.conv.SetFIR(h.data(), 4, 0));
    EXPECT_NE(b.conv.GetLastError().find("too large"), std::string::npos) << b.conv.GetLastError();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> bad = {1.f, inf};
    EXPECT_FALSE(b.conv.SetFIR(bad.data(), 2, 0));
    const auto z = b.Run(x);
    EXPECT_FLOAT_EQ(z[V * 150], 1.f);
}

TEST(MultiRTConvTS, ProcessAllocatesNothingEvenWhenSwapping)
{
    Harness h(2, 2, 128);
    const auto ir = Noise(5000, 3);
    ASSERT_TRUE(h.conv.SetFIR(ir.data(), 5000, 0));
    ASSERT_TRUE(h.conv.SetFIR(ir.data(), 2000, 1));
    const auto x = Noise(V, 4);
    for (int round = 0; round < 3; ++round) {
        {
            vorntest::AllocationScope scope;
            for (int v = 0; v < 100; ++v) h.Block(x.data());
            EXPECT_EQ(scope.Count(), 0u);
        }
        ASSERT_TRUE(h.conv.SetFIR(ir.data(), 3000 + round, 1));
    }
}

TEST(MultiRTConvTS, ChangesFromAnotherThreadWhileAudioRuns)
{
    Harness h(1, 2, 64);
    std::vector<float> a = {1.f}, b = {0.f, 0.5f};
    ASSERT_TRUE(h.conv.SetFIR(a.data(), 1, 0));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 60 && !stop.load(); ++i) {
            h.conv.SetFIR(i % 2 ? a.data() : b.data(), i % 2 ? 1 : 2, i % 2);
            h.conv.SetFirLocalRoundMode(1, i % 3 ? "zeropad" : "truncate");
            if (i % 7 == 0) h.conv.DeleteFir(1);
            (void)h.conv.GetInfos();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto x = Noise(V, 5);
    float peak = 0.f;
    for (int v = 0; v < 4000; ++v) {
        h.Block(x.data());
        for (auto& o : h.outs)
            for (float s : o) {
                ASSERT_TRUE(std::isfinite(s));
                peak = std::max(peak, std::fabs(s));
            }
    }
    stop = true;
    writer.join();
    EXPECT_LE(peak, 1.01f);
    // The last state is what plays once the writer is done.
    ASSERT_TRUE(h.conv.SetFIR(b.data(), 2, 0));
    for (int v = 0; v < 40; ++v) h.Block(x.data());
    const auto y = h.Block(x.data());
    for (unsigned s = 1; s < V; ++s) ASSERT_NEAR(y[s], 0.5f * x[s - 1], 1e-6f);
}

}  // namespace
