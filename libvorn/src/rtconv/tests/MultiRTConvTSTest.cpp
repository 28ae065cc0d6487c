// The thread-safe layer: refused states change nothing, huge responses are
// normalised or refused, Process allocates nothing, and changes made
// from another thread while audio runs are race-free.
#include "rtconv/VornMultiRTConvTS.h"

#include "accelerate/FloatingPointMode.h"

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

// Passed to Configure as the vector size and used as the length of each output buffer, so one
// Process call fills a buffer exactly.
constexpr unsigned V = 64;

// Owns a convolver together with the buffers its Process call needs. outPtrs points into the
// vectors held by outs, so those must not be resized once the constructor has run.
struct Harness {
    // Takes n inputs, m responses and a response block size of b samples. Each input meets each
    // response, hence n * m output buffers.
    explicit Harness(unsigned n = 1, unsigned m = 1, unsigned b = 64)
        : conv(n, m, b), outs(n * m, std::vector<float>(V)), ins(n, nullptr)
    {
        for (auto& o : outs) outPtrs.push_back(o.data());
        conv.Configure(44100.f, V, true);
    }
    // One vector of x (the same input on every inlet); returns output 0.
    const std::vector<float>& Block(const float* x)
    {
        // Process takes non-const pointers, so the const is cast away here. With the same signal
        // on every inlet, the outputs differ only by response.
        for (auto& p : ins) p = const_cast<float*>(x);
        conv.Process(outPtrs.data(), ins.data(), V);
        // This is a reference into the harness and the next Block call overwrites it, so a caller
        // that needs the samples for longer has to copy them, as Run does.
        return outs[0];
    }
    std::vector<float> Run(const std::vector<float>& x)
    {
        std::vector<float> y;
        // Samples after the last whole vector are dropped: an x of 200 samples gives three
        // vectors, 192 samples of output.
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
    // No Process call lies between SetFIR and this query, so the getters must report the new state
    // without waiting for the audio side.
    EXPECT_EQ(h.conv.GetIrBlockSize(), 64u);
    EXPECT_EQ(h.conv.GetInfos().numFirLoaded, 1u);
}

TEST(MultiRTConvTS, RefusedStatesLeaveThePreviousOneInForce)
{
    Harness h(1, 1, 256);
    const std::vector<float> g = {1.f};
    ASSERT_TRUE(h.conv.SetFIR(g.data(), 1, 0));
    // The latency is 2 * (block - vector) = 2 * (256 - 64) = 384 samples.
    EXPECT_EQ(h.conv.GetLatencyInSamples(), 384u);
    EXPECT_FALSE(h.conv.SetIRBlockSize(96));
    EXPECT_EQ(h.conv.GetLastError(), "Block size is not a power of 2!");
    EXPECT_EQ(h.conv.GetParameters().irBlockSize, 256u);
    EXPECT_EQ(h.conv.GetLatencyInSamples(), 384u);
    // Truncating a one-sample response leaves nothing to convolve: refused.
    EXPECT_FALSE(h.conv.SetFirGlobalRoundMode("truncate"));
    // The mode reads back as the empty string it had before, so a refused setting must not be
    // stored either.
    EXPECT_EQ(h.conv.GetParameters().globalRoundMode, "");
    EXPECT_FALSE(h.conv.SetFIR(g.data(), 0, 0));  // empty response
    EXPECT_EQ(h.conv.GetParameters().firs[0].size(), 1u);
    EXPECT_FALSE(h.conv.SetFIR(g.data(), 1, 1));  // slot beyond numfir
}

TEST(MultiRTConvTS, HugeResponsesAreNormalisedOrRefused)
{
    // Samples near the float maximum: "each" scales them to unit energy.
    const std::vector<float> h = {3e38f, -1.5e38f, 0.75e38f, 3e38f};
    // The energy is summed in double because 3e38 squared is 9e76, far above the largest float.
    // Even its root, about 4.56e38, would not fit a float.
    double e = 0;
    for (float v : h) e += static_cast<double>(v) * v;
    Harness a;
    // The mode has to be set before the response arrives; without normalisation these samples are
    // refused, as the second half shows.
    ASSERT_TRUE(a.conv.SetFirGlobalNormalizationMode("each"));
    ASSERT_TRUE(a.conv.SetFIR(h.data(), 4, 0));
    std::vector<float> x(V * 200, 0.f);
    // The impulse comes 150 vectors in, long after the response was set. Block and vector sizes
    // are equal, so there is no latency and tap k appears at 9600 + k; tap 0 is 3e38 / 4.56e38,
    // about 0.658.
    x[V * 150] = 1.f;
    const auto y = a.Run(x);
    for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(y[V * 150 + k], h[k] / std::sqrt(e), 1e-6) << k;

    // Unnormalised, their spectra overflow: refused with a reason, the
    // previous response stays.
    Harness b;
    const std::vector<float> one = {1.f};
    // A valid unit response goes in first, so that the two refusals below have a state to fall
    // back on.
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
            // The scope closes before the SetFIR below, so the setter may allocate while Process
            // may not. Rounds 1 and 2 start with a response set at the end of the round before,
            // which puts the swap inside the counted stretch.
            vorntest::AllocationScope scope;
            for (int v = 0; v < 100; ++v) h.Block(x.data());
            EXPECT_EQ(scope.Count(), 0u);
        }
        ASSERT_TRUE(h.conv.SetFIR(ir.data(), 3000 + round, 1));
    }
}

TEST(MultiRTConvTS, NonFiniteInputIsSilence)
{
    Harness h(2, 1, 64);
    const std::vector<float> ir = {0.5f, 0.f, -0.25f};
    ASSERT_TRUE(h.conv.SetFIR(ir.data(), 3, 0));
    std::vector<float> x = Noise(V, 9);
    for (int v = 0; v < 4; ++v) h.Block(x.data());  // the response is in and faded in
    std::vector<float> bad = x;
    bad[7] = std::numeric_limits<float>::quiet_NaN();
    bad[30] = std::numeric_limits<float>::infinity();
    bad[63] = -std::numeric_limits<float>::infinity();
    std::vector<float> in(x);
    for (int v = 0; v < 40; ++v) {
        in = v == 0 ? bad : x;
        h.Block(in.data());
        for (auto& o : h.outs)
            for (unsigned s = 0; s < V; ++s) {
                // x * ir with the non-finite samples taken as zeros
                auto clean = [&](int k) -> float {
                    // Index k counts from the start of the current vector, and a negative k
                    // reaches into the previous one. In vector 1, sample 1 needs k = -1, which is
                    // position 63 of the bad vector and so counts as zero.
                    if (k >= 0) return (v == 0 && (k == 7 || k == 30 || k == 63)) ? 0.f : x[static_cast<unsigned>(k)];
                    const unsigned p = static_cast<unsigned>(k + static_cast<int>(V));
                    return (v == 1 && (p == 7 || p == 30 || p == 63)) ? 0.f : x[p];
                };
                const int n = static_cast<int>(s);
                const float want = 0.5f * clean(n) - 0.25f * clean(n - 2);
                ASSERT_NEAR(o[s], want, 1e-5f) << "vector " << v << " sample " << s;
            }
    }
}

TEST(MultiRTConvTS, HugeInputStaysFinite)
{
    Harness h(2, 1, 64);
    const std::vector<float> ir = {0.5f, 0.f, -0.25f};
    ASSERT_TRUE(h.conv.SetFIR(ir.data(), 3, 0));
    const std::vector<float> x = Noise(V, 9);
    for (int v = 0; v < 4; ++v) h.Block(x.data());
    std::vector<float> bad = x;
    bad[7] = 3e38f;
    bad[8] = -std::numeric_limits<float>::max();
    for (int v = 0; v < 40; ++v) {
        h.Block(v == 0 ? bad.data() : x.data());
        for (auto& o : h.outs)
            for (unsigned s = 0; s < V; ++s) {
                ASSERT_TRUE(std::isfinite(o[s])) << "vector " << v << " sample " << s;
                // From vector 2 on, the current and the previous vector are both the clean x, so
                // the index wraps: sample 0 takes its delayed part from x[62]. Vectors 0 and 1
                // only have to be finite.
                if (v >= 2) ASSERT_NEAR(o[s], 0.5f * x[s] - 0.25f * x[(s + V - 2) % V], 1e-5f) << v << " " << s;
            }
    }
}

// The host's audio thread may never have been set up: processing turns
// denormals off itself, so a subnormal input or tail costs nothing.
TEST(MultiRTConvTS, ProcessFlushesDenormalsOnItsOwnThread)
{
    Harness h;
    const std::vector<float> ir = {1.f, 0.5f};
    ASSERT_TRUE(h.conv.SetFIR(ir.data(), 2, 0));
    const std::vector<float> x = Noise(V, 4);
    for (int v = 0; v < 4; ++v) h.Block(x.data());  // faded in
    std::vector<float> tiny(V);
    bool flushed = false;
    size_t subnormals = 0;
    std::thread audio([&] {
        // The floating-point mode belongs to the thread, so it is switched off here and not in the
        // test body. It must precede the multiplication below, whose results near 1e-39 lie under
        // the smallest normal float, about 1.18e-38, and would otherwise be flushed to zero.
        accelerate::DisableFlushToZero();
        for (unsigned s = 0; s < V; ++s) tiny[s] = x[s] * 1e-39f;
        for (int v = 0; v < 8; ++v) {
            for (float y : h.Block(tiny.data()))
                if (y != 0.f && std::fpclassify(y) == FP_SUBNORMAL) ++subnormals;
        }
        // Read on the audio thread, since the main thread could only report its own mode.
        flushed = accelerate::IsFlushToZeroEnabled();
    });
    // flushed and subnormals are plain variables; the join makes the thread's writes visible to
    // the checks that follow.
    audio.join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(subnormals, 0u);
}

TEST(MultiRTConvTS, ChangesFromAnotherThreadWhileAudioRuns)
{
    Harness h(1, 2, 64);
    std::vector<float> a = {1.f}, b = {0.f, 0.5f};
    ASSERT_TRUE(h.conv.SetFIR(a.data(), 1, 0));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 60 && !stop.load(); ++i) {
            // Odd rounds put the one-sample a in slot 1, even rounds the two-sample b in slot 0;
            // pointer and length must switch together. The results are ignored, because a refusal
            // is an acceptable outcome here.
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
    // The writer must be finished before the next SetFIR, or one of its late changes could replace
    // the state tested below.
    writer.join();
    // The absolute taps of a sum to 1 and those of b to 0.5, so neither response can raise the
    // input's peak.
    EXPECT_LE(peak, 1.01f);
    // The last state is what plays once the writer is done.
    ASSERT_TRUE(h.conv.SetFIR(b.data(), 2, 0));
    for (int v = 0; v < 40; ++v) h.Block(x.data());
    const auto y = h.Block(x.data());
    // Response b delays by one sample, so y[1] is 0.5 * x[0]. Sample 0 would need the previous
    // vector and is left out.
    for (unsigned s = 1; s < V; ++s) ASSERT_NEAR(y[s], 0.5f * x[s - 1], 1e-6f);
}

}  // namespace
