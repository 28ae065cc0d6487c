// The thread-safe layer while a response changes under a running signal: the
// history survives the rebuild, untouched outputs stay, changed ones
// cross-fade from the old convolution to the new one without a gap or a step.
// Single-threaded (the hand-over between threads is in MultiRTConvTSTest).
#include "rtconv/VornMultiRTConvTS.h"

#include "RTConvTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using rtconv::MultiRTConvThreadSafe;
using rtconvtest::Noise;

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

    const size_t total = (1u << 16) / N * N, change = (1u << 15) / N * N;
    const std::vector<float> x0 = Noise(total, 31), x1 = Noise(total, 32);
    std::vector<std::vector<float>> y(4, std::vector<float>(total));
    std::vector<std::vector<float>> outs(4, std::vector<float>(N));
    std::vector<float*> outPtrs;
    for (auto& o : outs) outPtrs.push_back(o.data());
    for (size_t s = 0; s < total; s += N) {
        if (s == change) {
            ASSERT_TRUE(conv.SetFIR(hNew.data(), 5000, 0));
        }
        float* ins[2] = {const_cast<float*>(x0.data() + s), const_cast<float*>(x1.data() + s)};
        conv.Process(outPtrs.data(), ins, N);
        for (unsigned o = 0; o < 4; ++o) std::copy(outs[o].begin(), outs[o].end(), y[o].begin() + s);
    }

    const size_t settled = 1u << 14;  // the first load has faded in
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
            if (w + 32 <= change) {
                ASSERT_NEAR(gEnd, 0.0, 1e-3) << "sample " << w;
            }
            g0 = std::max(g0, gEnd);
        }
        EXPECT_LT(20 * std::log10(worstFit / level), -100.0) << "changed output, input " << input;
        EXPECT_NEAR(g0, 1.0, 1e-3) << "the new response is in force by the end";
        // The old response is gone within its partitions' first frames and the fade.
        const size_t done = change + 4 * std::max(2048u, N) + static_cast<size_t>(0.03 * rate) + N;
        for (size_t n = std::max(done, total - 4096); n < total; ++n)
            ASSERT_NEAR(yChanged[n], after[n], 1e-5 * level * 20) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(VectorSizes, ResponseChange,
                         ::testing::Values(ChangeCase{64, 64}, ChangeCase{256, 64}, ChangeCase{1024, 64},
                                           ChangeCase{4096, 64}, ChangeCase{64, 1024}));

}  // namespace

namespace {

// A convolver of 64-frame vectors on a constant input of 1: with the gain in
// a response's first tap, the output is the gain heard.
struct GainHeard {
    static constexpr unsigned N = 64;
    MultiRTConvThreadSafe conv{1, 1, 64};
    std::vector<float> ones = std::vector<float>(N, 1.f), out = std::vector<float>(N), y;
    GainHeard() { conv.Configure(48000.f, N, true); }
    void run(unsigned vectors)
    {
        float* in = ones.data();
        float* o = out.data();
        for (unsigned v = 0; v < vectors; ++v) {
            conv.Process(&o, &in, N);
            y.insert(y.end(), out.begin(), out.end());
        }
    }
};

// A change that arrives while the previous one is still fading in waits for
// that fade to end: the output never jumps back to the older response.
TEST(ResponseChangeDuringAFade, EveryFadeRunsToItsEnd)
{
    const unsigned N = GainHeard::N;
    GainHeard g1;
    auto& conv = g1.conv;
    auto& y = g1.y;
    // A single tap of gain g.
    auto load = [&](float g) { ASSERT_TRUE(conv.SetFIR(&g, 1, 0)); };
    auto run = [&](unsigned vectors) { g1.run(vectors); };
    load(1.f);
    run(100);
    load(-1.f);
    // Into the middle of the fade towards -1.
    while (y.back() > 0.f) run(1);
    load(0.5f);
    run(200);
    float worstStep = 0.f;
    for (size_t n = 100 * N; n < y.size(); ++n) worstStep = std::max(worstStep, std::fabs(y[n] - y[n - 1]));
    const float fade = std::ceil(MultiRTConvThreadSafe::CrossfadeTimeMs * 48.f);
    EXPECT_LE(worstStep, 2.f / fade + 1e-4f);
    EXPECT_NEAR(y.back(), 0.5f, 1e-6f);
    // The fade towards -1 ran to its end before the next one began.
    EXPECT_NEAR(*std::min_element(y.begin(), y.end()), -1.f, 1e-6f);
}

// Changes coming faster than a long response's warm-up: were each new engine
// to replace the one still warming up, none would be heard while they kept
// coming. The one warming up goes on to its fade; the latest waits for it.
TEST(ResponseChangeDuringAFade, ChangesFasterThanTheWarmUpAreStillHeard)
{
    GainHeard g1;
    auto& y = g1.y;
    // 8192 taps (a long warm-up), the gain in the first.
    std::vector<float> h(8192, 0.f);
    auto load = [&](float g) {
        h[0] = g;
        ASSERT_TRUE(g1.conv.SetFIR(h.data(), static_cast<unsigned>(h.size()), 0));
    };
    auto run = [&](unsigned vectors) { g1.run(vectors); };
    load(1.f);
    run(400);
    const size_t start = y.size();
    for (int k = 0; k < 100; ++k) {
        load(k % 2 ? 0.25f : 0.5f);
        run(4);
    }
    // Every sample is a mix of the gains asked for, and 0.5 (the first change) was heard in full.
    const auto [lo, hi] = std::minmax_element(y.begin() + static_cast<long>(start), y.end());
    EXPECT_GE(*lo, 0.25f - 1e-6f);
    EXPECT_LE(*hi, 1.f + 1e-6f);
    EXPECT_LE(*lo, 0.5f + 1e-6f);
    run(400);
    EXPECT_NEAR(y.back(), 0.25f, 1e-6f);  // the last request wins
}

}  // namespace

namespace {

// A skipped input's convolvers stand still (its history too), so its outputs
// are the convolution of the vectors it was given, as if the skipped ones
// had never been. That must hold across a change of another slot's response,
// with the input skipped during the new engine's warm-up or its fade.
TEST(ResponseChangeWithASkippedInput, ItsUnchangedOutputsFollowItsOwnStream)
{
    const unsigned N = 64, B = 256, L = 3000, vectors = 220, changeAt = 60;
    struct Window {
        unsigned from, to;  // vectors in which input 1 is skipped
    };
    for (const Window w : {Window{65, 70}, Window{62, 90}, Window{70, 75}, Window{80, 95}}) {
        SCOPED_TRACE(testing::Message() << "input 1 skipped in vectors " << w.from << " .. " << w.to - 1);
        MultiRTConvThreadSafe conv(2, 2, B);
        conv.Configure(48000.f, N, true);
        const std::vector<float> h0 = Decaying(L, 1), h1 = Decaying(L, 2), next = Decaying(L, 3);
        ASSERT_TRUE(conv.SetFIR(h0.data(), L, 0));
        ASSERT_TRUE(conv.SetFIR(h1.data(), L, 1));
        const std::vector<float> x = Noise(vectors * N, 11);
        std::vector<std::vector<float>> outs(4, std::vector<float>(N));
        float* o[4] = {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()};
        std::vector<float> given;                 // input 1 in the vectors it was active
        std::vector<float> heard0, heard1;        // its outputs of slots 0 and 1 then
        for (unsigned v = 0; v < vectors; ++v) {
            if (v == changeAt) {
                ASSERT_TRUE(conv.SetFIR(next.data(), L, 0));
            }
            const bool active = v < w.from || v >= w.to;
            const short flags[2] = {1, static_cast<short>(active ? 1 : 0)};
            float* in[2] = {const_cast<float*>(x.data()) + v * N, const_cast<float*>(x.data()) + v * N};
            conv.Process(o, in, N, flags);
            if (!active) continue;
            given.insert(given.end(), in[1], in[1] + N);
            heard0.insert(heard0.end(), outs[2].begin(), outs[2].end());
            heard1.insert(heard1.end(), outs[3].begin(), outs[3].end());
        }
        const size_t delay = conv.GetLatencyInSamples();
        const std::vector<double> ref1 = Convolve(given, h1, delay);
        const std::vector<double> ref0 = Convolve(given, next, delay);
        double worst = 0, peak = 0;
        for (size_t n = 0; n < ref1.size(); ++n) {
            worst = std::max(worst, std::fabs(heard1[n] - ref1[n]));
            peak = std::max(peak, std::fabs(ref1[n]));
        }
        EXPECT_LT(worst, 1e-5 * peak);
        // The changed slot ends on the new response.
        double tail = 0;
        for (size_t n = ref0.size() - 20 * N; n < ref0.size(); ++n) tail = std::max(tail, std::fabs(heard0[n] - ref0[n]));
        EXPECT_LT(tail, 1e-5 * peak);
    }
}


// With every input skipped nothing warms up; the change must still complete
// (and the old engine be released) rather than keep both engines for ever.
TEST(ResponseChangeWithASkippedInput, EveryInputSkippedStillLetsTheOldEngineGo)
{
    const unsigned N = 64;
    MultiRTConvThreadSafe conv(2, 1, 256);
    conv.Configure(48000.f, N, true);
    const std::vector<float> h = Decaying(3000, 1);
    std::vector<float> x(N, 0.f), y0(N), y1(N);
    float* in[2] = {x.data(), x.data()};
    float* out[2] = {y0.data(), y1.data()};
    const short none[2] = {0, 0};
    ASSERT_TRUE(conv.SetFIR(h.data(), 3000, 0));
    conv.Process(out, in, N, none);
    ASSERT_TRUE(conv.DeleteFir(0));
    for (int v = 0; v < 400; ++v) conv.Process(out, in, N, none);
    EXPECT_FALSE(conv.ReleaseRetired());
}

}  // namespace
