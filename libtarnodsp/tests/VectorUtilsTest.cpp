/*
 * Checks the array helpers on short inputs whose results can be worked out by hand. Results that
 * floating point represents exactly are compared for equality, the others within a tolerance.
 * Several tests also pin down what an empty array returns, which differs by function: a limit of
 * the type, zero or NaN. The random generator is checked by its statistics, from a fixed seed.
 */
#include "TarnoDspVectorUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using namespace tarnodsp;

// Amplitude uses 20 log10 and power 10 log10, so 0.5 gives -6.02 dB and -3.01 dB. Zero is not
// clamped to a floor: its amplitude level is minus infinity.
TEST(VectorUtils, Decibels)
{
    float const x[3] = {0.5f, 1.0f, 0.0f};
    float amp[3], pow[3];
    Lin2dB(amp, x, 3);
    Lin2powdB(pow, x, 3);
    EXPECT_NEAR(amp[0], -6.0206f, 1e-4f);
    EXPECT_NEAR(pow[0], -3.0103f, 1e-4f);
    EXPECT_EQ(amp[1], 0.0f);
    EXPECT_EQ(pow[1], 0.0f);
    EXPECT_EQ(amp[2], -std::numeric_limits<float>::infinity());
    double const xd[1] = {0.5};
    double ampd[1];
    Lin2dB(ampd, xd, 1);
    EXPECT_NEAR(ampd[0], 20.0 * std::log10(0.5), 1e-12);
}

TEST(VectorUtils, ThresholdAndExtremes)
{
    float x[4] = {-1.0f, 0.5f, 2.0f, 0.0f};
    // Raises values below the threshold in place: -1 and 0 become 0.25, while 0.5 and 2 stay. The
    // extremes checked next are those of the changed array.
    Smax(x, 0.25f, 4);
    EXPECT_EQ(x[0], 0.25f);
    EXPECT_EQ(x[1], 0.5f);
    EXPECT_EQ(x[3], 0.25f);
    EXPECT_EQ(GetMaximumValue(x, 4), 2.0f);
    EXPECT_EQ(GetMinimumValue(x, 4), 0.25f);

    float const ties[3] = {1.0f, 5.0f, 5.0f};
    float value;
    unsigned int index;
    // On a tie the first position wins, so the maximum 5 is reported at index 1 and not 2.
    GetMaximumValueWithIndex(ties, 3, value, index);
    EXPECT_EQ(value, 5.0f);
    EXPECT_EQ(index, 1u);

    int const ints[4] = {3, -7, 12, 0};
    unsigned int const uints[3] = {1u, 0xFFFFFFFFu, 7u};
    EXPECT_EQ(GetMaximumValue(ints, 4), 12);
    EXPECT_EQ(GetMinimumValue(ints, 4), -7);
    EXPECT_EQ(GetMinimumValue(ints, 1), 3);
    EXPECT_EQ(GetMaximumValue(uints, 3), 0xFFFFFFFFu);  // compared as unsigned
    // Empty arrays are never read.
    EXPECT_EQ(GetMaximumValue(static_cast<int const*>(nullptr), 0), std::numeric_limits<int>::min());
    // The empty result is the opposite limit of the type, so that combining it with a real value
    // leaves that value unchanged.
    EXPECT_EQ(GetMinimumValue(static_cast<int const*>(nullptr), 0), std::numeric_limits<int>::max());
}

// The values span the full range so that a comparison by subtraction would fail: the largest int
// minus the smallest overflows, and 0xFFFFFFFF read as signed is -1 and would sort before 0.
TEST(VectorUtils, SortingOverTheWholeRangeOfTheType)
{
    unsigned int u[4] = {5u, 0xFFFFFFFFu, 0u, 7u};
    SortByIncreasingValues(u, 4);
    EXPECT_EQ(u[0], 0u);
    EXPECT_EQ(u[3], 0xFFFFFFFFu);
    int i[4] = {std::numeric_limits<int>::max(), -3, std::numeric_limits<int>::min(), 0};
    SortByIncreasingValues(i, 4);
    EXPECT_EQ(i[0], std::numeric_limits<int>::min());
    EXPECT_EQ(i[3], std::numeric_limits<int>::max());
    double d[3] = {2.5, -1.0, 0.0};
    SortByIncreasingValues(d, 3);
    EXPECT_EQ(d[0], -1.0);
    EXPECT_EQ(d[2], 2.5);

    unsigned int const src[4] = {1u, 9u, 4u, 0xFFFFFFF0u};
    unsigned int dst[4];
    SortByDecreasingValues(dst, src, 4);
    EXPECT_EQ(dst[0], 0xFFFFFFF0u);
    EXPECT_EQ(dst[3], 1u);
    EXPECT_EQ(src[0], 1u);  // source untouched
    EXPECT_EQ(src[1], 9u);
}

// The squares sum to 9 + 16 = 25, which gives the norm 5 and the RMS sqrt(25 / 4) = 2.5. The mean
// keeps signs, -1 / 4, while the mean magnitude does not, 7 / 4. Empty input gives 0 here and not
// the NaN of a division by zero.
TEST(VectorUtils, NormsAndMeans)
{
    float const x[4] = {3.0f, -4.0f, 0.0f, 0.0f};
    EXPECT_EQ(SquareNorm(x, 4), 25.0f);
    EXPECT_EQ(Norm(x, 4), 5.0f);
    EXPECT_EQ(MeanValue(x, 4), -0.25f);
    EXPECT_EQ(MeanMagnitude(x, 4), 1.75f);
    EXPECT_FLOAT_EQ(RootMeanSquare(x, 4), 2.5f);
    float rms = 0.0f;
    RootMeanSquare(&rms, x, 4);
    EXPECT_FLOAT_EQ(rms, 2.5f);
    EXPECT_EQ(DotProd(x, x, 4), 25.0f);
    EXPECT_EQ(Norm(x, 0), 0.0f);
    EXPECT_EQ(MeanValue(x, 0), 0.0f);
    EXPECT_EQ(RootMeanSquare(x, 0), 0.0f);
}

// Both results need both old values. For 3 and 1 scaled by 0.5 they are 2 and 1; taking the
// difference after overwriting the first array would give (2 - 1) * 0.5 = 0.5 instead.
TEST(VectorUtils, SumAndDifferenceInPlaceUseTheOldValues)
{
    float a[2] = {3.0f, 1.0f};
    float b[2] = {1.0f, 3.0f};
    SumDiffMul(a, b, 0.5f, 2);
    EXPECT_EQ(a[0], 2.0f);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(a[1], 2.0f);
    EXPECT_EQ(b[1], -1.0f);
    float c[1] = {5.0f}, d[1] = {2.0f};
    SumDiff(c, d, 1);
    EXPECT_EQ(c[0], 7.0f);
    EXPECT_EQ(d[0], 3.0f);
    float s[1], m[1];
    float const p[1] = {4.0f}, q[1] = {1.0f};
    SumMul(s, p, q, 2.0f, 1);
    DiffMul(m, p, q, 2.0f, 1);
    EXPECT_EQ(s[0], 10.0f);
    EXPECT_EQ(m[0], 6.0f);
}

// The weight moves linearly over n - 1 steps, with both ends included: three samples from 0 to 1
// use 0, 0.5 and 1, which gives 1, 2 and 3.
TEST(VectorUtils, CrossFadesRunFromOutgoingToIncoming)
{
    float const outgoing[3] = {1.0f, 1.0f, 1.0f};
    float const incoming[3] = {3.0f, 3.0f, 3.0f};
    float dst[3];
    CrossFade(dst, outgoing, incoming, 0.0f, 1.0f, 3);
    EXPECT_EQ(dst[0], 1.0f);
    EXPECT_EQ(dst[1], 2.0f);
    EXPECT_EQ(dst[2], 3.0f);

    // The last weight is exactly the end weight even when the step does not add up.
    std::vector<float> o(7, 0.0f), i(7, 1.0f), out(7, 10.0f);
    // Adds to the destination instead of replacing it, hence the 10 it was filled with: the first
    // sample is 10 + 0.1 and the last 10 + 0.7.
    CrossFadeAdd(out.data(), o.data(), i.data(), 0.1f, 0.7f, 7);
    EXPECT_FLOAT_EQ(out[0], 10.1f);
    EXPECT_EQ(out[6], 10.0f + 0.7f);
    float single = 0.0f;
    float const one = 1.0f, two = 2.0f;
    CrossFade(&single, &one, &two, 0.25f, 1.0f, 1);  // one sample takes the start weight
    EXPECT_EQ(single, 1.25f);
}

// Variance and covariance divide by n, standard deviation by n - 1. The squared deviations of 1 to
// 4 sum to 5, which gives 1.25 and sqrt(5 / 3). Standard deviation is therefore not the root of
// Variance here. On empty input the first two give NaN and the deviation 0; one sample gives NaN
// because n - 1 is 0.
TEST(VectorUtils, Statistics)
{
    float const x[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    double const xd[4] = {1.0, 2.0, 3.0, 4.0};
    EXPECT_FLOAT_EQ(Variance(x, 4), 1.25f);
    EXPECT_DOUBLE_EQ(Variance(xd, 4), 1.25);
    EXPECT_NEAR(StandardDeviation(x, 4), 1.2909944f, 1e-6f);
    EXPECT_DOUBLE_EQ(StandardDeviation(xd, 4), std::sqrt(5.0 / 3.0));
    EXPECT_FLOAT_EQ(Covariance(x, x, 4), 1.25f);
    EXPECT_TRUE(std::isnan(Variance(x, 0)));
    EXPECT_TRUE(std::isnan(Covariance(x, x, 0)));
    EXPECT_EQ(StandardDeviation(x, 0), 0.0f);
    EXPECT_TRUE(std::isnan(StandardDeviation(x, 1)));
}

// The points lie on y = 2x + 1, so the correlation is 1. Constant x has no spread to divide by,
// and the slope comes out as NaN, as do the three results for empty input.
TEST(VectorUtils, LinearRegression)
{
    double const x[3] = {0.0, 1.0, 2.0};
    double const y[3] = {1.0, 3.0, 5.0};
    double slope, intercept, correlation;
    LinearRegression(x, y, 3, slope, intercept, correlation);
    EXPECT_NEAR(slope, 2.0, 1e-12);
    EXPECT_NEAR(intercept, 1.0, 1e-12);
    EXPECT_NEAR(correlation, 1.0, 1e-12);
    double const flat[3] = {1.0, 1.0, 1.0};
    LinearRegression(flat, y, 3, slope, intercept);
    EXPECT_TRUE(std::isnan(slope));
    LinearRegression(x, y, 0, slope, intercept, correlation);
    EXPECT_TRUE(std::isnan(slope));
    EXPECT_TRUE(std::isnan(intercept));
    EXPECT_TRUE(std::isnan(correlation));
}

// Samples are grouped by frame, so 1 2 3 and 4 5 6 become 1 4 2 5 3 6. The last two arguments are
// frames per channel, then channels.
TEST(VectorUtils, InterleavingRoundTrip)
{
    float const a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    float const* channels[2] = {a, b};
    float inter[6];
    InterleaveSamples(inter, channels, 3, 2);
    float const expected[6] = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(inter[k], expected[k]);
    float c[3], d[3];
    float* back[2] = {c, d};
    DeinterleaveSamples(back, inter, 3, 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c[k], a[k]);
        EXPECT_EQ(d[k], b[k]);
    }
}

TEST(VectorUtils, NormalRandomDistributionHasTheRequestedMomentsAndStaysFinite)
{
    std::srand(12345);
    std::vector<double> v(20001);  // odd: the last cos value is dropped
    NormalRandomDistribution(v.data(), static_cast<unsigned int>(v.size()), 3.0, 2.0);
    double sum = 0.0, sq = 0.0;
    for (double x : v) {
        // Stops at the first bad value, since one infinity or NaN would spoil both sums and hide
        // the cause.
        ASSERT_TRUE(std::isfinite(x));
        sum += x;
        sq += x * x;
    }
    double const mean = sum / v.size();
    // Mean of the squares minus the square of the mean, ideally 13 - 9 = 4.
    double const variance = sq / v.size() - mean * mean;
    // With 20001 values the mean has a standard error of about 2 / 141 = 0.014, so this tolerance
    // is roughly four times that. It leaves room for rand() sequences that differ between
    // platforms.
    EXPECT_NEAR(mean, 3.0, 0.06);
    EXPECT_NEAR(variance, 4.0, 0.2);
}

}  // namespace
