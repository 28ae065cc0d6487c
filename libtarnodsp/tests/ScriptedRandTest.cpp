// rand() is replaced here by a scripted sequence, so the tests can see exactly
// which values the library draws and what it does with the extremes 0 and
// 2^31 - 1. Kept in an executable of its own: the replacement is process-wide.
#include "TarnoDspAudioBuffer.h"
#include "TarnoDspVectorUtils.h"
#include "math/TarnoDspComplexMatrix.h"
#include "math/TarnoDspMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

std::vector<int> script;
std::size_t next = 0;
std::size_t calls = 0;

void setScript(std::vector<int> values)
{
    script = std::move(values);
    next = 0;
    calls = 0;
}

}  // namespace

extern "C" int rand() noexcept
{
    ++calls;
    if (script.empty())
        return 0;
    int const value = script[next % script.size()];
    ++next;
    return value;
}

namespace {

using namespace tarnodsp;

TEST(ScriptedRand, BoxMullerNeverTakesTheLogarithmOfZero)
{
    // rand() = 0 for the radius used to give log 0 and an infinite value.
    setScript({0, 536870912, 2147483647, 0});
    std::vector<double> v(4);
    NormalRandomDistribution(v.data(), 4, 1.0, 2.0);
    EXPECT_EQ(calls, 4u);  // radius, angle, radius, angle
    for (double x : v)
        EXPECT_TRUE(std::isfinite(x)) << x;
    // A zero draw is taken as the smallest positive one: u1 = 1 / 2147483647.
    double const radius = std::sqrt(-2.0 * std::log(4.656612875245797e-10));
    double const angle = 536870912 * 2.925836159896768e-09;
    EXPECT_NEAR(v[0], 1.0 + 2.0 * radius * std::sin(angle), 1e-12);
    EXPECT_NEAR(v[1], 1.0 + 2.0 * radius * std::cos(angle), 1e-12);
    // The largest draw gives u1 = 1 and a radius of 0: both values are the mean.
    EXPECT_EQ(v[2], 1.0);
    EXPECT_EQ(v[3], 1.0);
}

TEST(ScriptedRand, BoxMullerDropsTheLastCosineForAnOddCount)
{
    setScript({1073741824, 0});
    std::vector<double> v(3);
    NormalRandomDistribution(v.data(), 3, 0.0, 1.0);
    EXPECT_EQ(calls, 4u);
    setScript({1073741824});
    NormalRandomDistribution(v.data(), 0, 0.0, 1.0);
    EXPECT_EQ(calls, 0u);
}

TEST(ScriptedRand, MatrixRandomUsesOneDrawPerElementInRowMajorOrder)
{
    setScript({0, 1073741824, 2147483647, 536870912});
    MatrixDouble m(2, 2, 0.0);
    m.Random(5.0, 1.0);
    EXPECT_EQ(calls, 4u);
    EXPECT_EQ(m[0][0], 1.0);
    EXPECT_EQ(m[0][1], 3.0);
    EXPECT_NEAR(m[1][0], 5.0, 1e-8);
    EXPECT_LT(m[1][0], 5.0);
    EXPECT_EQ(m[1][1], 2.0);
}

TEST(ScriptedRand, ComplexRandomDrawsTheImaginaryPartFirst)
{
    setScript({0, 1073741824});
    MatrixComplex m(1, 1);
    m.Random(0.0f, 2.0f, 10.0f, 20.0f);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(m[0][0].imag(), 10.0f);
    EXPECT_EQ(m[0][0].real(), 1.0f);
}

TEST(ScriptedRand, NoiseMapsTheGeneratorOntoMinusOneToOne)
{
    setScript({0, 1073741824, 2147483647});
    AudioBuffer b(1, 3);
    b.FillWithNoise();
    EXPECT_EQ(b.channels[0][0], -1.0f);
    EXPECT_EQ(b.channels[0][1], 0.0f);
    EXPECT_LE(b.channels[0][2], 1.0f);
}

}  // namespace
