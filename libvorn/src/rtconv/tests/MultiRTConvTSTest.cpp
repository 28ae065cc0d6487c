// The thread-safe layer: refused states change nothing, response changes
// cross-fade without clicks, Process allocates nothing, and changes made
// from another thread while audio runs are race-free.
#include "rtconv/VornMultiRTConvTS.h"

#include "AllocationCounter.h"
#include "RTConvTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

TEST(MultiRTConvTS, ResponseChangeCrossFadesWithoutAClick)
{
    Harness h;
    std::vector<float> h1 = Noise(3000, 11), h2 = Noise(3000, 12);
    for (size_t k = 0; k < h1.size(); ++k) {
        const float env = std::exp(-4.f * k / 3000.f) * 0.05f;
        h1[k] *= env;
        h2[k] *= env;
    }
    ASSERT_TRUE(h.conv.SetFIR(h1.data(), 3000, 0));
    const std::vector<float> x = Noise(V * 400, 13);
    std::vector<float> y;
    const unsigned swapVector = 200;
    for (unsigned v = 0; v < 400; ++v) {
        if (v == swapVector) {
            ASSERT_TRUE(h.conv.SetFIR(h2.data(), 3000, 0));
        }
        const auto& b = h.Block(x.data() + v * V);
        y.insert(y.end(), b.begin(), b.end());
    }
    // No jump at the change larger than the signal's own sample-to-sample steps.
    float maxStep = 0.f, maxStepAtSwap = 0.f;
    for (size_t n = V * 100; n < V * 199; ++n) maxStep = std::max(maxStep, std::fabs(y[n] - y[n - 1]));
    for (size_t n = V * swapVector - 4; n < V * swapVector + 2048; ++n)
        maxStepAtSwap = std::max(maxStepAtSwap, std::fabs(y[n] - y[n - 1]));
    EXPECT_LE(maxStepAtSwap, 1.2f * maxStep);

    // Once the fade is over the output is the new response on the input
    // since the change (the new engine starts with a fresh history).
    std::vector<float> since(x.size(), 0.f);
    std::copy(x.begin() + swapVector * V, x.end(), since.begin() + swapVector * V);
    const auto ref = rtconvtest::DirectConvolution(since, h2, 0);
    const size_t fadeEnd = swapVector * V + static_cast<size_t>(std::ceil(0.03 * 44100)) + V;
    for (size_t n = fadeEnd; n < y.size(); ++n) ASSERT_NEAR(y[n], ref[n], 1e-5) << n;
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
