/*
 * Checks a fast Hadamard transform against small known results. The inputs are whole numbers or
 * binary fractions and the lengths that transform anything are powers of two, so the sums and the
 * optional division by the length are exact in float and plain equality can be demanded. The cases
 * cover output order, scaling, resizing, use across channels and lengths too short to transform.
 */
#include "TarnoDspHadamard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarnodsp::FastHadamardTransform;

// Process overwrites its buffer here, so x comes in by value and the caller's input stays intact
// for the next ordering.
std::vector<float> transform(FastHadamardTransform::HadamardOrdering ordering, bool normalize,
                             std::vector<float> x)
{
    FastHadamardTransform h(static_cast<unsigned int>(x.size()), ordering, normalize);
    h.Process(x.data(), static_cast<unsigned int>(x.size()));
    return x;
}

TEST(Hadamard, TheThreeOrderingsOfEightValues)
{
    std::vector<float> const input = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        FastHadamardTransform::HadamardOrdering ordering;
        std::vector<float> expected;
    };
    // Natural index 4 holds (1+2+3+4) - (5+6+7+8) = -16. Its pattern has one sign change, so both
    // other orderings move it to index 1. The value -4 at natural index 1 has seven changes and
    // lands at 7 in sequency order, at 4 in Paley order. The cast value 9 yields sequency order.
    Case const cases[] = {
        {FastHadamardTransform::Natural, {36, -4, -8, 0, -16, 0, 0, 0}},
        {FastHadamardTransform::SequencyWalsh, {36, -16, 0, -8, 0, 0, 0, -4}},
        {FastHadamardTransform::DyadicPaley, {36, -16, -8, 0, -4, 0, 0, 0}},
        {static_cast<FastHadamardTransform::HadamardOrdering>(9), {36, -16, 0, -8, 0, 0, 0, -4}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(transform(c.ordering, false, input), c.expected) << c.ordering;
        std::vector<float> scaled = c.expected;
        for (auto& v : scaled)
            v /= 8.0f;
        EXPECT_EQ(transform(c.ordering, true, input), scaled) << c.ordering;
    }
}

TEST(Hadamard, NaturalTwiceMultipliesByN)
{
    std::vector<float> x = {0.5f, -1, 2, 3, 0, 0.25f, 7, -2, 1, 1, 1, 1, 0, 0, 0, 9};
    FastHadamardTransform h(16, FastHadamardTransform::Natural, false);
    std::vector<float> y(16);
    h.Process(y.data(), x.data(), 16);
    // The matrix is its own inverse up to the factor N, so this second, in-place pass returns 16
    // times x.
    h.Process(y.data(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(y[i], 16.0f * x[i]);
}

TEST(Hadamard, MultichannelIsNaturalAndUnscaled)
{
    FastHadamardTransform h(4, FastHadamardTransform::SequencyWalsh, true);
    // An impulse in the first channel reaches all four as 1; the scaling asked for above would
    // have made it 0.25.
    float c[4][1] = {{1}, {0}, {0}, {0}};
    float* channels[4] = {c[0], c[1], c[2], c[3]};
    h.Process(channels, 4, 1);
    for (auto& ch : c)
        EXPECT_EQ(ch[0], 1.0f);
}

TEST(Hadamard, SetSizeRebuildsThePermutation)
{
    FastHadamardTransform h(2, FastHadamardTransform::DyadicPaley, false);
    h.SetSize(4);
    std::vector<float> x = {1, 2, 3, 4};
    h.Process(x.data(), 4);
    // Paley order for N = 4: sequencies 0, 1, 3, 2.
    EXPECT_EQ(x, (std::vector<float>{10, -4, -2, 0}));
    h.SetOrdering(FastHadamardTransform::SequencyWalsh);
    x = {1, 2, 3, 4};
    h.Process(x.data(), 4);
    EXPECT_EQ(x, (std::vector<float>{10, -4, 0, -2}));
}

TEST(Hadamard, SizeOneAndZeroTransformNothing)
{
    FastHadamardTransform one(1, FastHadamardTransform::Natural, false);
    float v = 3.0f;
    one.Process(&v, 1);
    EXPECT_EQ(v, 3.0f);
    FastHadamardTransform zero(0, FastHadamardTransform::SequencyWalsh, false);
    zero.Process(&v, 0);
    EXPECT_EQ(v, 3.0f);
}

}  // namespace
