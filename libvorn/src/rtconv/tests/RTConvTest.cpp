// The partitioned convolver against direct convolution, its rounding and
// normalisation of impulse responses, its latency and its failure states.
#include "rtconv/VornRTConv.h"

#include "AllocationCounter.h"
#include "RTConvTestUtils.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using rtconv::RTConv;
using rtconvtest::DirectConvolution;
using rtconvtest::Noise;

// A decaying noise response, like a room's.
std::vector<float> RoomLike(size_t n, uint32_t seed)
{
    std::vector<float> h = Noise(n, seed);
    // The envelope falls from 1 at the first sample to about exp(-3), or 0.05, at the last,
    // whatever the length.
    for (size_t k = 0; k < n; ++k) h[k] *= std::exp(-3.0f * static_cast<float>(k) / static_cast<float>(n));
    return h;
}

// Runs the convolver over x, vector by vector, and returns output `slot`.
std::vector<float> RunConv(RTConv& c, const std::vector<float>& x, unsigned N, unsigned numSlots, unsigned slot = 0)
{
    // Only whole vectors are processed, so a remainder shorter than N keeps the zeros set here.
    std::vector<float> y(x.size(), 0.f);
    // Process writes an output for each slot, so every slot needs a buffer even though one of them
    // is returned. The call also advances the convolver's history, which is why tests that look at
    // two slots build a second convolver.
    std::vector<std::vector<float>> outs(numSlots, std::vector<float>(N));
    std::vector<float*> outPtrs;
    for (auto& o : outs) outPtrs.push_back(o.data());
    std::vector<float> in(N);
    float* inPtr = in.data();
    for (size_t start = 0; start + N <= x.size(); start += N) {
        std::copy(x.begin() + start, x.begin() + start + N, in.begin());
        c.Process(outPtrs.data(), &inPtr, N);
        std::copy(outs[slot].begin(), outs[slot].end(), y.begin() + start);
    }
    return y;
}

// B is the response block size, N the vector size and L the response length in samples; round is
// the global rounding mode.
struct ConvCase {
    unsigned B, N, L;
    const char* round;
    unsigned checkStride;  // compare every n-th sample (the reference is O(L) per sample)
};

class RTConvExact : public ::testing::TestWithParam<ConvCase> {};

TEST_P(RTConvExact, MatchesDirectConvolutionWithItsLatency)
{
    const ConvCase p = GetParam();
    RTConv c(1, p.B);
    c.SetFirGlobalRoundMode(p.round);
    const std::vector<float> h = RoomLike(p.L, p.L + p.B);
    c.SetFIR(h.data(), p.L, 0);
    c.Configure(44100.f, p.N, true);
    ASSERT_TRUE(c.IsInitialized());
    // The latency vanishes when block and vector have the same size; B = 1024 with N = 64 gives
    // 1920 samples.
    const unsigned latency = 2 * (p.B - p.N);
    EXPECT_EQ(c.GetLatencyInSamples(), latency);

    // The partitions use len - 2B samples of the processed response.
    const unsigned used = c.GetProcessedLength(0) - 2 * c.GetIrBlockSize();
    // With B = 64 and L = 1000, truncating gives a processed length of 1024, so 896 taps are used
    // and 104 dropped. Zero-padding gives 2048, which leaves room for 1920, and the minimum keeps
    // the reference within the 1000 real taps.
    std::vector<float> hUsed(h.begin(), h.begin() + std::min<size_t>(used, h.size()));

    // Long enough for every partition task to run several frames.
    const size_t total = std::max<size_t>(3 * c.GetProcessedLength(0), 8 * p.N) / p.N * p.N;
    // Signal in every vector: the first one after a rebuild is silent, the
    // second must already hold the first one's share.
    const std::vector<float> x = Noise(total, 7);
    const std::vector<float> y = RunConv(c, x, p.N, 1);
    // The input is not silent here, so the exact zeros show that the first vector after a rebuild
    // is muted whatever the latency.
    for (unsigned n = 0; n < p.N; ++n) ASSERT_EQ(y[n], 0.f);

    double peak = 0;
    for (float v : hUsed) peak += std::fabs(v);
    // The sum of the absolute taps bounds the gain from input peak to output peak, so the allowed
    // error grows with it. The constant keeps a usable floor for very small responses.
    const double tol = 2e-6 * peak + 1e-6;
    size_t checked = 0;
    auto check = [&](size_t n) {
        // Summing in long double keeps the reference's own rounding well below the tolerance.
        long double ref = 0;
        if (n >= latency) {
            // Output n belongs to input m: with a latency of 384, sample 400 answers to input 16.
            // The loop stops at k = m because there is no input before sample 0.
            const size_t m = n - latency;
            for (size_t k = 0; k < hUsed.size() && k <= m; ++k) ref += static_cast<long double>(hUsed[k]) * x[m - k];
        }
        ASSERT_NEAR(y[n], static_cast<double>(ref), tol) << "sample " << n;
        ++checked;
    };
    // Starts at the second vector because the first was checked for silence above.
    for (size_t n = p.N; n < total; n += p.checkStride) check(n);
    for (size_t n = p.N; n < 2 * p.N; ++n) check(n);                         // the whole second vector
    for (size_t n = total - std::min(p.N, 256u); n < total; ++n) check(n);  // a run of samples at the end
    // Guards against a combination of length and stride that would compare hardly anything and
    // still pass.
    EXPECT_GT(checked, 100u);
}

// The strides above 1 are odd, so they share no factor with the power-of-two block sizes, and the
// compared samples drift through the positions of a block instead of hitting the same ones. Cases
// with N = 1 give the longest latency relative to the vector.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RTConvExact,
    ::testing::Values(ConvCase{64, 64, 1, "zeropad", 1}, ConvCase{64, 64, 1000, "zeropad", 1},
                      ConvCase{64, 64, 1000, "truncate", 1}, ConvCase{256, 64, 777, "zeropad", 1},
                      ConvCase{16, 1, 300, "zeropad", 1}, ConvCase{4, 1, 40, "zeropad", 1}, ConvCase{2, 1, 40, "zeropad", 1},
                      ConvCase{32, 8, 5000, "zeropad", 7}, ConvCase{128, 128, 20000, "truncate", 31},
                      ConvCase{1024, 64, 88200, "zeropad", 997}, ConvCase{64, 64, 65536, "zeropad", 997},
                      ConvCase{64, 64, 132300, "zeropad", 1499},
                      ConvCase{4096, 4096, 132300, "zeropad", 1499}));

TEST(RTConv, ImpulseArrivesAfterTheLatencyForEverySlot)
{
    const unsigned B = 256, N = 64;
    RTConv c(2, B);
    const std::vector<float> a = {1.f};
    const std::vector<float> b = RoomLike(3000, 1);
    c.SetFIR(a.data(), 1, 0);
    c.SetFIR(b.data(), 3000, 1);
    c.Configure(48000.f, N, true);
    std::vector<float> x(8 * 1024, 0.f);
    x[0] = 1.f;
    const auto y0 = RunConv(c, x, N, 2, 0);
    // A fresh convolver with the same setup is needed for slot 1, since the first run has already
    // left its input in the history of c.
    RTConv c2(2, B);
    c2.SetFIR(a.data(), 1, 0);
    c2.SetFIR(b.data(), 3000, 1);
    c2.Configure(48000.f, N, true);
    const auto y1 = RunConv(c2, x, N, 2, 1);
    // 384 is 2 * (256 - 64). Both slots share this latency although one response has 1 sample and
    // the other 3000.
    for (size_t n = 0; n < 384; ++n) {
        ASSERT_NEAR(y0[n], 0.f, 1e-6f) << n;
        ASSERT_NEAR(y1[n], 0.f, 1e-6f) << n;
    }
    EXPECT_NEAR(y0[384], 1.f, 1e-6f);
    EXPECT_NEAR(y1[384], b[0], 1e-6f);
    // Tap 2000 lies deep in the response, so a later partition has to deliver it at the right
    // sample as well.
    EXPECT_NEAR(y1[384 + 2000], b[2000], 1e-5f);
}

TEST(RTConv, TwoSlotsOfDifferentLengthsAreBothExact)
{
    const unsigned B = 64, N = 64;
    RTConv c(2, B);
    // 1792 samples; two further blocks of 64 are needed for processing, which is why the lengths
    // here are written as a multiple of the block minus 128.
    const auto h0 = RoomLike(64 * 30 - 128, 2);  // 4 partitions
    const auto h1 = RoomLike(64 * 6 - 128, 3);   // 2 partitions
    c.SetFIR(h0.data(), static_cast<unsigned>(h0.size()), 0);
    c.SetFIR(h1.data(), static_cast<unsigned>(h1.size()), 1);
    c.Configure(44100.f, N, true);
    EXPECT_EQ(c.GetNumPartitions(0), 4u);
    EXPECT_EQ(c.GetNumPartitions(1), 2u);
    std::vector<float> x = Noise(64 * 200, 5);
    // The first vector after a rebuild is muted. With silence at the input there, the plain
    // convolution without latency is a valid reference for the whole run.
    std::fill(x.begin(), x.begin() + N, 0.f);
    for (unsigned slot = 0; slot < 2; ++slot) {
        // Each slot gets its own run from a clean history; c above serves only to check the
        // partition counts.
        RTConv d(2, B);
        d.SetFIR(h0.data(), static_cast<unsigned>(h0.size()), 0);
        d.SetFIR(h1.data(), static_cast<unsigned>(h1.size()), 1);
        d.Configure(44100.f, N, true);
        const auto y = RunConv(d, x, N, 2, slot);
        const auto ref = DirectConvolution(x, slot ? h1 : h0, 0);
        for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], ref[n], 1e-4) << slot << " " << n;
    }
}

TEST(RTConv, InactiveVectorFreezesTheState)
{
    const unsigned B = 64, N = 64;
    const auto h = RoomLike(900, 4);
    std::vector<float> x = Noise(64 * 80, 6);
    std::fill(x.begin(), x.begin() + N, 0.f);
    RTConv c(1, B);
    c.SetFIR(h.data(), 900, 0);
    c.Configure(44100.f, N, true);

    std::vector<float> out(N), in(N);
    float* o = out.data();
    float* i = in.data();
    std::vector<float> y;
    const short inactive[1] = {0};
    const unsigned mutedVector = 20;
    std::vector<float> heard;  // the input the convolver actually saw
    for (unsigned v = 0; v < x.size() / N; ++v) {
        std::copy(x.begin() + v * N, x.begin() + (v + 1) * N, in.begin());
        if (v == mutedVector) {
            // The buffer is filled with 5 so that the zeros below must have been written. This
            // differs from the matrix of convolvers, which leaves the outputs of an inactive input
            // untouched.
            out.assign(N, 5.f);
            c.Process(&o, &i, N, inactive);
            for (float s : out) ASSERT_EQ(s, 0.f);
            continue;
        }
        c.Process(&o, &i, N);
        y.insert(y.end(), out.begin(), out.end());
        heard.insert(heard.end(), in.begin(), in.end());
    }
    // Vector 20 is missing from both heard and y, so they stay aligned. The reference therefore
    // treats vector 21 as following directly on vector 19, which holds only if the muted call left
    // the history and the pending tasks alone.
    const auto ref = DirectConvolution(heard, h, 0);
    for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], ref[n], 1e-4) << n;
}

TEST(RTConv, NonFiniteInputIsSilence)
{
    const unsigned B = 64, N = 64;
    const auto h = RoomLike(900, 7);
    std::vector<float> x = Noise(N * 60, 8);
    std::fill(x.begin(), x.begin() + N, 0.f);  // the first vector after a rebuild is silent
    RTConv c(1, B);
    c.SetFIR(h.data(), 900, 0);
    c.Configure(44100.f, N, true);
    std::vector<float> clean = x;
    // The three positions fall inside a vector (645), on its first sample (1280) and on its last
    // (1983).
    const size_t bad[] = {N * 10 + 5, N * 20, N * 30 + 63};
    x[bad[0]] = std::numeric_limits<float>::quiet_NaN();
    x[bad[1]] = std::numeric_limits<float>::infinity();
    x[bad[2]] = -std::numeric_limits<float>::infinity();
    // The reference hears zeros at just these samples. The neighbours in the same vector must come
    // through unchanged, so silencing the whole vector would fail.
    for (size_t b : bad) clean[b] = 0.f;
    const auto y = RunConv(c, x, N, 1);
    const auto ref = DirectConvolution(clean, h, 0);
    for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], ref[n], 1e-4) << n;
}

// Finite samples far beyond full scale overflowed the transforms into
// NaN for a whole response length: they are limited on the way in.
TEST(RTConv, HugeInputStaysFinite)
{
    const unsigned B = 64, N = 64;
    const auto h = RoomLike(900, 7);
    std::vector<float> x = Noise(N * 120, 8);
    std::fill(x.begin(), x.begin() + N, 0.f);
    RTConv c(1, B);
    c.SetFIR(h.data(), 900, 0);
    c.Configure(44100.f, N, true);
    // The huge samples land at 645, 709 and 773, one in each of three successive vectors.
    const size_t at = N * 10 + 5;
    const float huge[] = {3e38f, -std::numeric_limits<float>::max(), 1e35f};
    for (size_t i = 0; i < 3; ++i) x[at + i * N] = huge[i];
    const auto y = RunConv(c, x, N, 1);
    std::vector<float> clean = x;
    // The reference has zeros where the convolver sees limited values, so the two differ while
    // those samples are still in the history. The comparison starts at 645 + 128 + 2048 + 64 =
    // 2885, out of 7680 samples.
    for (size_t i = 0; i < 3; ++i) clean[at + i * N] = 0.f;
    const auto ref = DirectConvolution(clean, h, 0);
    for (size_t n = 0; n < y.size(); ++n) {
        ASSERT_TRUE(std::isfinite(y[n])) << n;
        // Past the processed length (2048) of the last one, exact again.
        if (n >= at + 2 * N + 2048 + N) ASSERT_NEAR(y[n], ref[n], 1e-4) << n;
    }
}

TEST(RTConv, ProcessAllocatesNothing)
{
    RTConv c(2, 128);
    const auto h = RoomLike(10000, 8);
    c.SetFIR(h.data(), 10000, 0);
    c.SetFIR(h.data(), 500, 1);
    c.Configure(44100.f, 32, true);
    std::vector<float> o0(32), o1(32), in = Noise(32, 1);
    float* outs[2] = {o0.data(), o1.data()};
    float* ins[1] = {in.data()};
    // Opened after Configure and after the buffers exist, so only Process is counted.
    vorntest::AllocationScope scope;
    // 2000 vectors of 32 make 64000 samples, several times the longer response, so the work spread
    // over many vectors comes round repeatedly.
    for (int v = 0; v < 2000; ++v) c.Process(outs, ins, 32);
    EXPECT_EQ(scope.Count(), 0u);
}

// One response length and mode with the lengths expected from it; truncated and padded count
// samples of the response as it was passed in.
struct RoundCase {
    unsigned L;
    const char* mode;
    unsigned processed, partitions, truncated, padded;
};

TEST(RTConv, RoundingModesGiveTheDocumentedLengths)
{
    // The processed length includes two blocks, 128 samples here. Truncating 1000 to 1024 keeps
    // 896 and drops 104; padding it to 2048 leaves 1920 and adds 920. 896 fits exactly in either
    // mode, and 100 grows to 128 within 256.
    const RoundCase cases[] = {
        {1000, "truncate", 1024, 3, 104, 0}, {1000, "zeropad", 2048, 4, 0, 920},
        {896, "truncate", 1024, 3, 0, 0},    {896, "zero-pad", 1024, 3, 0, 0},
        {100, "ZeroPadFir", 256, 1, 0, 28},
    };
    for (const RoundCase& rc : cases) {
        RTConv c(1, 64);
        // No global mode is set, so the slot's own mode decides.
        c.SetFirLocalRoundMode(0, rc.mode);
        std::vector<float> h(rc.L, 0.5f);
        c.SetFIR(h.data(), rc.L, 0);
        c.Configure(44100.f, 64, true);
        SCOPED_TRACE(std::string(rc.mode) + " " + std::to_string(rc.L));
        EXPECT_EQ(c.GetProcessedLength(0), rc.processed);
        EXPECT_EQ(c.GetNumPartitions(0), rc.partitions);
        EXPECT_EQ(c.GetNumSamplesTruncated(0), rc.truncated);
        EXPECT_EQ(c.GetNumSamplesZeroPadded(0), rc.padded);
    }
}

TEST(RTConv, ModeNamesAndTheirDefaults)
{
    EXPECT_EQ(RTConv::GetFirLocalRoundMode("zeropad"), rtconv::ZeroPadFir);
    EXPECT_EQ(RTConv::GetFirLocalRoundMode("zero-pad"), rtconv::ZeroPadFir);
    EXPECT_EQ(RTConv::GetFirLocalRoundMode("truncate"), rtconv::TruncateFir);
    EXPECT_EQ(RTConv::GetFirLocalRoundMode("Zeropad"), rtconv::ZeroPadFir);  // unknown: default
    // Names are matched by case, and an unknown one falls back differently by scope: a slot
    // zero-pads, while the global mode defers to the slots.
    EXPECT_EQ(RTConv::GetFirGlobalRoundMode("Zeropad"), rtconv::UseLocalRoundMode);
    EXPECT_EQ(RTConv::GetFirGlobalRoundMode("zero-pad"), rtconv::ZeroPadAllFir);
    EXPECT_EQ(RTConv::GetFirGlobalNormalizationMode("all"), rtconv::NormalizeAllFir);
    EXPECT_EQ(RTConv::GetFirGlobalNormalizationMode(""), rtconv::DontNormalizeAnyFir);
    EXPECT_EQ(RTConv::GetFirLocalNormalizationMode("NormalizeFir"), rtconv::NormalizeFir);
    EXPECT_STREQ(RTConv::GetFirGlobalNormalizationModeName(3), "local");
    // An index outside the known modes must yield a printable name, not a null pointer.
    EXPECT_STREQ(RTConv::GetFirGlobalNormalizationModeName(9), "unknown");
    EXPECT_STREQ(RTConv::GetFirGlobalRoundModeName(1), "zeropad");
    EXPECT_STREQ(RTConv::GetFirLocalRoundModeName(7), "unknwon");
}

// Output of a one-sample input through slot f, i.e. the processed response.
std::vector<float> ImpulseResponseOf(RTConv& c, unsigned numSlots, unsigned slot, size_t n)
{
    // Gives one leading vector, the whole vectors within n and one more for the remainder: n = 20
    // makes 128 samples, of which 64 to 83 are returned. The caller must pass a freshly configured
    // convolver with block and vector size 64, since the latency is taken as zero.
    std::vector<float> x((n / 64 + 2) * 64, 0.f);
    // The impulse sits at the start of the second vector because the first one after Configure is
    // muted.
    x[64] = 1.f;
    auto y = RunConv(c, x, 64, numSlots, slot);
    return std::vector<float>(y.begin() + 64, y.begin() + 64 + n);
}

TEST(RTConv, NormalizationModes)
{
    // Energies 1 and 3 (zero-padded, so the processed copy holds the same energy).
    const std::vector<float> h0 = {1.f}, h1 = {1.f, 1.f, 1.f};
    {
        RTConv c(2, 64);
        // This mode uses the joint energy of the slots, 1 + 3 = 4, so each response is scaled by 1
        // / sqrt(4) = 0.5 and their relative level is kept.
        c.SetFirGlobalNormalizationMode("all");
        c.SetFIR(h0.data(), 1, 0);
        c.SetFIR(h1.data(), 3, 1);
        c.Configure(44100.f, 64, true);
        EXPECT_NEAR(ImpulseResponseOf(c, 2, 0, 4)[0], 0.5f, 1e-6f);
        // Reading slot 1 takes a second convolver, because the first has already been run.
        RTConv d(2, 64);
        d.SetFirGlobalNormalizationMode("all");
        d.SetFIR(h0.data(), 1, 0);
        d.SetFIR(h1.data(), 3, 1);
        d.Configure(44100.f, 64, true);
        const auto r1 = ImpulseResponseOf(d, 2, 1, 4);
        EXPECT_NEAR(r1[2], 0.5f, 1e-6f);
    }
    {
        // "local": slot 1 set not to normalise, slot 0 normalised.
        const std::vector<float> g0 = {3.f, 4.f};
        RTConv c(2, 64);
        c.SetFirGlobalNormalizationMode("local");
        c.SetFirLocalNormalizationMode(0, "NormalizeFir");
        c.SetFirLocalNormalizationMode(1, "DontNormalizeFir");
        c.SetFIR(g0.data(), 2, 0);
        c.SetFIR(g0.data(), 2, 1);
        c.Configure(44100.f, 64, true);
        // The energy of {3, 4} is 25, so the second tap becomes 4 / 5 = 0.8.
        EXPECT_NEAR(ImpulseResponseOf(c, 2, 0, 2)[1], 0.8f, 1e-6f);
        RTConv d(2, 64);
        d.SetFirGlobalNormalizationMode("local");
        // The boolean overload must act like the mode names used for c.
        d.SetFirLocalNormalizationMode(0, true);
        d.SetFirLocalNormalizationMode(1, false);
        d.SetFIR(g0.data(), 2, 0);
        d.SetFIR(g0.data(), 2, 1);
        d.Configure(44100.f, 64, true);
        // Slot 1 holds the same response with normalisation off, so the tap keeps its value of 4.
        EXPECT_NEAR(ImpulseResponseOf(d, 2, 1, 2)[1], 4.f, 1e-5f);
    }
    {
        // A silent response under "each" stays silent instead of turning into NaN.
        const std::vector<float> z(10, 0.f);
        RTConv c(1, 64);
        c.SetFirGlobalNormalizationMode("each");
        c.SetFIR(z.data(), 10, 0);
        c.Configure(44100.f, 64, true);
        for (float v : ImpulseResponseOf(c, 1, 0, 20)) ASSERT_EQ(v, 0.f);
    }
}

TEST(RTConv, BudgetLatencyAndInfos)
{
    RTConv c(3, 64);
    c.SetCosts(RTConv::DefaultCosts);
    std::vector<float> h(64 * 30 - 128, 0.1f);  // 4 partitions
    // Only the middle slot is filled; slots 0 and 2 count in numFir but not in numFirLoaded.
    c.SetFIR(h.data(), static_cast<unsigned>(h.size()), 1);
    c.Configure(44100.f, 64, true);
    // An exact value for the default costs, so a change to the costs, the partitioning or the way
    // work is counted will show here.
    EXPECT_EQ(c.GetBudgetPerBlock(), 191120);
    EXPECT_EQ(c.GetLatencyInSamples(), 0u);
    EXPECT_EQ(c.GetLatencyInMilliseconds(), 0.f);
    const auto infos = c.GetInfos();
    EXPECT_EQ(infos.numFir, 3u);
    EXPECT_EQ(infos.numFirLoaded, 1u);
    ASSERT_EQ(infos.firLengths.size(), 3u);
    EXPECT_EQ(infos.firLengths[0], 0u);
    // firLengths gives the length as passed in, 1792, whereas maxFirLength below is the processed
    // length, 2048.
    EXPECT_EQ(infos.firLengths[1], h.size());
    EXPECT_EQ(infos.localRoundModes.size(), 3u);
    EXPECT_EQ(infos.maxFirLength, 2048u);

    // Costs alone leave the budget; the next rebuild applies them.
    rtconv::_CostsOfProcessingTasks doubled = RTConv::DefaultCosts;
    doubled.butterflyCost *= 2;
    c.SetCosts(doubled);
    EXPECT_EQ(c.GetBudgetPerBlock(), 191120);
    // The block size is the one already in force, yet the call still rebuilds, and that is what
    // brings the doubled cost into the budget.
    c.SetIRBlockSize(64);
    EXPECT_GT(c.GetBudgetPerBlock(), 191120);

    RTConv d(1, 1024);
    d.SetFIR(h.data(), 100, 0);
    d.Configure(44100.f, 64, true);
    // 2 * (1024 - 64) = 1920 samples, which at 44100 Hz is 43.537 ms.
    EXPECT_EQ(d.GetLatencyInSamples(), 1920u);
    EXPECT_NEAR(d.GetLatencyInMilliseconds(), 43.537f, 1e-3f);
}

// The per-vector budget of many long responses at a large vector size goes
// beyond 32 bits; scaled-up unit costs reach that with a small convolver.
// Every task must still keep its deadline.
TEST(RTConv, BudgetBeyond32BitsKeepsEveryDeadline)
{
    const unsigned N = 64;
    rtconv::_CostsOfProcessingTasks costs = RTConv::DefaultCosts;
    // The list holds pointers so that the loop changes costs itself. Each scaled cost must still
    // fit in 32 bits; it is their total over a vector that goes beyond.
    for (int32_t* c : {&costs.bitReversalCost, &costs.butterflyCost, &costs.realShuffleCost, &costs.oddPreparationCost,
                       &costs.oddEvenCombinationCost, &costs.multiplyAccumulateCost, &costs.inverseShuffleCost})
        *c *= 20000;
    RTConv c(1, 64);
    c.SetCosts(costs);
    const auto h = RoomLike(3000, 11);
    c.SetFIR(h.data(), 3000, 0);
    c.Configure(44100.f, N, true);
    EXPECT_GT(c.GetBudgetPerBlock(), int64_t{1} << 32);
    std::vector<float> x = Noise(N * 300, 12);
    std::fill(x.begin(), x.begin() + N, 0.f);  // the first vector after a rebuild is silent
    // A task that missed its deadline would leave part of the response out of the output, so
    // agreement with direct convolution is the evidence that the budget was enough.
    const auto y = RunConv(c, x, N, 1);
    const auto ref = DirectConvolution(x, h, 0);
    for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], ref[n], 1e-4) << n;
}

TEST(RTConv, FailedRebuildsMuteAndRecover)
{
    // A setup that must be refused: block size, response length, rounding mode and the exact
    // message expected.
    struct Bad {
        const char* what;
        unsigned B;
        unsigned L;
        const char* round;
        const char* message;
    };
    const Bad cases[] = {
        {"block not a power of two", 96, 100, "zeropad", "Block size is not a power of 2!"},
        {"truncation too short", 64, 100, "truncate", "size of t_floats vector should be at least twice the size of a block"},
        {"empty response", 64, 0, "zeropad", "size of t_floats vector should be at least twice the size of a block"},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.what);
        RTConv c(1, bad.B);
        std::vector<float> h(bad.L, 0.25f);
        // Refused as soon as the convolver can tell: at the setter, or at
        // Configure when the block size alone is wrong for the vector size.
        try {
            c.SetFirGlobalRoundMode(bad.round);
            c.SetFIR(h.data(), bad.L, 0);
            c.Configure(44100.f, 64, true);
            // Reached only if none of the three calls above threw.
            FAIL() << "no exception";
        } catch (tarnodsp::TarnoDspException const& e) {
            EXPECT_EQ(e.GetMessage(), bad.message);
        }
        EXPECT_FALSE(c.IsInitialized());
        // The output starts at 3 and the input is not silent, so the zeros below must come from
        // Process itself, which has to stay callable after a failed rebuild.
        std::vector<float> out(64, 3.f), in(64, 1.f);
        float* o = out.data();
        float* i = in.data();
        c.Process(&o, &i, 64);
        for (float v : out) ASSERT_EQ(v, 0.f);
    }
    {
        // A block size that is no multiple of the vector size shows at Configure.
        RTConv c(1, 64);
        const std::vector<float> one = {1.f};
        c.SetFIR(one.data(), 1, 0);
        try {
            // 64 is a power of two, so the response alone is accepted, but it is not a multiple of
            // 48. Only Configure knows the vector size and can tell.
            c.Configure(44100.f, 48, true);
            FAIL() << "no exception";
        } catch (tarnodsp::TarnoDspException const& e) {
            EXPECT_EQ(e.GetMessage(), "Block size should be a multiple of vector size");
        }
    }
    // Deleting the bad response recovers; a good one brings back sound.
    RTConv c(1, 64);
    EXPECT_THROW(c.SetFIR(nullptr, 0, 0), tarnodsp::TarnoDspException);
    // The empty response stays in its slot after the throw above, so this rebuild fails for the
    // same reason.
    EXPECT_THROW(c.Configure(44100.f, 64, true), tarnodsp::TarnoDspException);
    c.DeleteFir(0);
    // Deleting does not throw, but with no response left there is nothing to initialise.
    EXPECT_FALSE(c.IsInitialized());
    const std::vector<float> one = {1.f};
    c.SetFIR(one.data(), 1, 0);
    // SetFIR alone is enough to recover: the sample rate and vector size given to the Configure
    // call that threw are still in force.
    EXPECT_TRUE(c.IsInitialized());
}

TEST(RTConv, ResponsesBeyondTheLookupAreRefused)
{
    RTConv c(1, 64);
    // Configuring without a response does not throw, so the exception below comes from SetFIR.
    c.Configure(44100.f, 64, true);
    // A response exactly as long as the limit is already too long, because the processed length
    // has to hold two more blocks.
    std::vector<float> h(RTConv::MaxProcessedLength, 0.f);
    EXPECT_THROW(c.SetFIR(h.data(), static_cast<unsigned>(h.size()), 0), tarnodsp::TarnoDspException);
    EXPECT_FALSE(c.IsInitialized());
}

}  // namespace
