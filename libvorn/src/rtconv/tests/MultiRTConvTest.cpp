// The matrix of convolvers: output o carries input o / M with response o mod M.
#include "rtconv/VornMultiRTConv.h"

#include "RTConvTestUtils.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MultiRTConv, MapsInputsAndResponsesToOutputs)
{
    const unsigned N = 2, M = 3, V = 64;
    rtconv::MultiRTConv c(N, M, 64);
    EXPECT_EQ(c.GetNumOutputs(), 6u);
    EXPECT_EQ(c.GetIrBlockSize(), 0u);
    EXPECT_EQ(c.GetLatencyInSamples(), 0u);
    EXPECT_EQ(c.GetInfos().numFir, 0u);
    EXPECT_TRUE(c.GetInfos().firLengths.empty());

    // Response f is a pure gain of f + 1 delayed by f samples.
    std::vector<std::vector<float>> h(M);
    for (unsigned f = 0; f < M; ++f) {
        h[f].assign(f + 1, 0.f);
        // For f = 2 the response is {0, 0, 3}, three samples long.
        h[f][f] = static_cast<float>(f + 1);
        c.SetFIR(h[f].data(), f + 1, f);
    }
    c.Configure(44100.f, V, true);
    EXPECT_EQ(c.GetIrBlockSize(), 64u);

    std::vector<std::vector<float>> x = {rtconvtest::Noise(V * 4, 1), rtconvtest::Noise(V * 4, 2)};
    // The first vector after a rebuild comes out silent, so the input is silent there too and the
    // plain reference below holds from sample 0.
    for (auto& s : x) std::fill(s.begin(), s.begin() + V, 0.f);
    std::vector<std::vector<float>> out(N * M, std::vector<float>(V));
    std::vector<float*> outs;
    for (auto& o : out) outs.push_back(o.data());
    for (unsigned v = 0; v < 4; ++v) {
        float* ins[2] = {x[0].data() + v * V, x[1].data() + v * V};
        // There is one flag per input, not per output: clearing the second one in the last vector
        // concerns outputs 3 to 5, which were just filled with 9.
        const short active[2] = {1, static_cast<short>(v == 3 ? 0 : 1)};
        if (v == 3)
            for (unsigned f = 0; f < M; ++f) out[M + f].assign(V, 9.f);
        c.Process(outs.data(), ins, V, active);
        for (unsigned o = 0; o < N * M; ++o) {
            const unsigned i = o / M, f = o % M;
            for (unsigned s = 0; s < V; ++s) {
                const size_t n = v * V + s;
                if (v == 3 && i == 1) {
                    ASSERT_EQ(out[o][s], 9.f);  // inactive input: outputs untouched
                    continue;
                }
                // Output 5 is input 1 with response 2, so its sample n must be 3 * x[1][n - 2],
                // and 0 while n is below 2.
                const float ref = n >= f ? (f + 1) * x[i][n - f] : 0.f;
                ASSERT_NEAR(out[o][s], ref, 1e-5f) << "output " << o << " sample " << n;
            }
        }
    }
}

TEST(MultiRTConv, RefusesMoreThan64Outputs)
{
    // 9 * 8 = 72 outputs exceed the limit, and a matrix without inputs is refused as well; 8 * 8 =
    // 64 is still accepted.
    EXPECT_THROW(rtconv::MultiRTConv(9, 8, 64), tarnodsp::TarnoDspException);
    EXPECT_THROW(rtconv::MultiRTConv(0, 8, 64), tarnodsp::TarnoDspException);
    EXPECT_NO_THROW(rtconv::MultiRTConv(8, 8, 64));
}

}  // namespace
