/*
 * Supplies numeric helpers over plain arrays in two layers: internal templates hold the shared
 * loops, and thin public overloads fix the element type and, for decibels, the factor. The
 * statistics are stacked, with statMean feeding covariance, centredSquares and regression, and
 * centredSquares in turn feeding variance and standard deviation. Empty input is treated in two
 * ways: the general means and extremes return a fixed value, while the variance, covariance and
 * regression paths let NaN through. Results depend on the arguments alone, except for the noise
 * generator, which draws from the process-wide rand() sequence.
 */
#include "TarnoDspVectorUtils.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarnodsp {

namespace {

// Scans once, keeping the largest element so far. A NaN after the first element is passed over
// because its comparison is false, but a NaN in x[0] stays to the end, since nothing compares
// greater than it.
template <typename T>
T maximum(T const* x, unsigned int n)
{
    // This test must come before x[0] is read. The integer types have no infinity, so they fall
    // back to their lowest value, which is 0 for unsigned int.
    if (n == 0)
        return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                    : std::numeric_limits<T>::lowest();
    T best = x[0];
    for (unsigned int k = 1; k < n; ++k)
        if (x[k] > best)
            best = x[k];
    return best;
}

// Mirror of maximum, with the same treatment of NaN: one in x[0] is returned, later ones are
// passed over.
template <typename T>
T minimum(T const* x, unsigned int n)
{
    if (n == 0)
        return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                    : std::numeric_limits<T>::max();
    T best = x[0];
    for (unsigned int k = 1; k < n; ++k)
        if (x[k] < best)
            best = x[k];
    return best;
}

// The factor selects the scale: 20 for amplitudes, 10 for powers. An input of 0.5 gives about
// -6.02 with factor 20 and -3.01 with factor 10. Negative inputs give NaN. Each output depends
// only on the input at the same index, so dst may be x itself.
template <typename T>
void lin2dB(T* dst, T const* x, unsigned int n, T factor)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = factor * std::log10(x[k] / T(1));
}

// Raises everything below the threshold up to it. The test is written so that a NaN sample fails
// it and is replaced by the threshold. The in-place Smax overloads pass x as both source and
// destination, which works because each element is read before it is written.
template <typename T>
void smax(T* dst, T const* x, T threshold, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = x[k] >= threshold ? x[k] : threshold;
}

// Accumulates in T, so the float version carries float rounding over the whole array. Norm and
// RootMeanSquare both take their root from this sum.
template <typename T>
T squareNorm(T const* x, unsigned int n)
{
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += x[k] * x[k];
    return sum;
}

template <typename T>
T meanValue(T const* x, unsigned int n)
{
    // Without this test an empty array would divide 0 by 0 and return NaN; statMean leaves the
    // test out on purpose.
    if (n == 0)
        return T(0);
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += x[k];
    return sum / static_cast<T>(n);
}

template <typename T>
T meanMagnitude(T const* x, unsigned int n)
{
    if (n == 0)
        return T(0);
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += std::fabs(x[k]);
    return sum / static_cast<T>(n);
}

// Divides the sum of squares by n before taking the root: {3, 4} gives sqrt(25 / 2), about 3.54,
// where Norm gives 5.
template <typename T>
T rootMeanSquare(T const* x, unsigned int n)
{
    if (n == 0)
        return T(0);
    return std::sqrt(squareNorm(x, n) / static_cast<T>(n));
}

template <typename T>
T dotProd(T const* a, T const* b, unsigned int n)
{
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

// Mean as the statistics use it: the plain quotient, so n = 0 gives NaN.
template <typename T>
T statMean(T const* x, unsigned int n)
{
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += x[k];
    return sum / static_cast<T>(n);
}

// Takes three passes: one for each mean, then one for the products of the deviations. For x = {1,
// 2, 3} and y = {2, 4, 6} the means are 2 and 4, the products add up to 2 + 0 + 2 = 4, and the
// result is 4 / 3.
template <typename T>
T covariance(T const* x, T const* y, unsigned int n)
{
    T const mx = statMean(x, n);
    T const my = statMean(y, n);
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += (x[k] - mx) * (y[k] - my);
    return sum / static_cast<T>(n);
}

// Sum of squared deviations from the mean, left undivided because the callers use different
// divisors: n for Variance, n - 1 for standardDeviation.
template <typename T>
T centredSquares(T const* x, unsigned int n)
{
    T const mx = statMean(x, n);
    T sum = T(0);
    for (unsigned int k = 0; k < n; ++k)
        sum += (x[k] - mx) * (x[k] - mx);
    return sum;
}

// Because of the n - 1 divisor this is not the square root of Variance. For {1, 2, 3, 4} the
// squared deviations add up to 5, so Variance gives 1.25 while this gives sqrt(5 / 3), about 1.29.
template <typename T>
T standardDeviation(T const* x, unsigned int n)
{
    // n - 1 in unsigned arithmetic: n = 0 divides by 2^32 - 1 and gives 0, n = 1 gives 0/0.
    unsigned int const denominator = n - 1u;
    return std::sqrt(centredSquares(x, n) / static_cast<T>(denominator));
}

// Weight k of a linear ramp whose first value is exactly `start` and last exactly `end`.
inline float rampWeight(float start, float step, unsigned int k, unsigned int n, float end)
{
    // Returning `end` itself for the last sample keeps rounding in k * step from leaving the ramp
    // slightly off its target. From 0 to 1 over n = 5 the step is 0.25 and the weights are 0,
    // 0.25, 0.5, 0.75, 1. A single-sample ramp yields `start`, not `end`.
    return k + 1 == n && n > 1 ? end : start + static_cast<float>(k) * step;
}

}  // namespace

// ---- copies, conversions, interleaving ----

void Copy(unsigned int* dst, unsigned int const* src, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = src[k];
}

void Copy(unsigned char* dst, unsigned char const* src, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = src[k];
}

void SingleToDouble(double* dst, float const* src, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = static_cast<double>(src[k]);
}

// Narrowing rounds each value to float precision, so a round trip through SingleToDouble is exact
// only when it starts from float.
void DoubleToSingle(float* dst, double const* src, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = static_cast<float>(src[k]);
}

// Walks one channel at a time, writing with a stride of numChannels. With two channels, frame 3 of
// channel 1 lands at 3 * 2 + 1 = 7. The index is widened to size_t before multiplying, so where
// size_t is 64 bits a large frame count does not wrap at 32 bits. dst must hold numFrames *
// numChannels samples.
void InterleaveSamples(float* dst, float const** channels, unsigned int numFrames, unsigned int numChannels)
{
    for (unsigned int c = 0; c < numChannels; ++c) {
        float const* channel = channels[c];
        for (unsigned int k = 0; k < numFrames; ++k)
            dst[static_cast<std::size_t>(k) * numChannels + c] = channel[k];
    }
}

// Exact inverse of InterleaveSamples, using the same index formula on the read side. Each channel
// array must already hold room for numFrames samples.
void DeinterleaveSamples(float** channels, float const* src, unsigned int numFrames, unsigned int numChannels)
{
    for (unsigned int c = 0; c < numChannels; ++c) {
        float* channel = channels[c];
        for (unsigned int k = 0; k < numFrames; ++k)
            channel[k] = src[static_cast<std::size_t>(k) * numChannels + c];
    }
}

// ---- extremes ----

int GetMaximumValue(int const* x, unsigned int n) { return maximum(x, n); }
unsigned int GetMaximumValue(unsigned int const* x, unsigned int n) { return maximum(x, n); }
int GetMinimumValue(int const* x, unsigned int n) { return minimum(x, n); }
float GetMaximumValue(float const* x, unsigned int n) { return maximum(x, n); }
double GetMaximumValue(double const* x, unsigned int n) { return maximum(x, n); }
float GetMinimumValue(float const* x, unsigned int n) { return minimum(x, n); }
double GetMinimumValue(double const* x, unsigned int n) { return minimum(x, n); }

void GetMaximumValueWithIndex(float const* x, unsigned int n, float& value, unsigned int& index)
{
    value = -std::numeric_limits<float>::infinity();
    index = 0;
    for (unsigned int k = 0; k < n; ++k) {
        // The k == 0 case accepts the first element whatever it is, so an array of nothing but
        // -inf still reports a real element. The strict comparison keeps the earliest of equal
        // maxima: {1, 3, 3} gives value 3 at index 1.
        if (x[k] > value || k == 0) {
            value = x[k];
            index = k;
        }
    }
}

// ---- decibels and thresholds ----

void Lin2dB(float* dst, float const* x, unsigned int n) { lin2dB(dst, x, n, 20.0f); }
void Lin2dB(double* dst, double const* x, unsigned int n) { lin2dB(dst, x, n, 20.0); }
void Lin2powdB(float* dst, float const* x, unsigned int n) { lin2dB(dst, x, n, 10.0f); }
void Lin2powdB(double* dst, double const* x, unsigned int n) { lin2dB(dst, x, n, 10.0); }
void Smax(float* dst, float const* x, float threshold, unsigned int n) { smax(dst, x, threshold, n); }
void Smax(double* dst, double const* x, double threshold, unsigned int n) { smax(dst, x, threshold, n); }
void Smax(float* x, float threshold, unsigned int n) { smax(x, x, threshold, n); }
void Smax(double* x, double threshold, unsigned int n) { smax(x, x, threshold, n); }

// ---- sorting ----

void SortByIncreasingValues(unsigned int* x, unsigned int n)
{
    // The comparator derives its sign from two comparisons instead of a subtraction, which could
    // wrap for unsigned values or overflow for int.
    std::qsort(x, n, sizeof(unsigned int), compareIncreasing<unsigned int>);
}

void SortByIncreasingValues(int* x, unsigned int n)
{
    std::qsort(x, n, sizeof(int), compareIncreasing<int>);
}

// The array must be free of NaN: the comparator reports NaN as equal to everything, which is not a
// consistent order for qsort.
void SortByIncreasingValues(float* x, unsigned int n)
{
    std::qsort(x, n, sizeof(float), compareIncreasing<float>);
}

void SortByIncreasingValues(double* x, unsigned int n)
{
    std::qsort(x, n, sizeof(double), compareIncreasing<double>);
}

void SortByDecreasingValues(unsigned int* x, unsigned int n)
{
    std::qsort(x, n, sizeof(unsigned int), compareDecreasing<unsigned int>);
}

void SortByDecreasingValues(unsigned int* dst, unsigned int const* src, unsigned int n)
{
    // Copying first leaves the source order untouched when the arrays are separate; the sort then
    // works entirely inside dst.
    Copy(dst, src, n);
    SortByDecreasingValues(dst, n);
}

// ---- norms, means, products ----

float SquareNorm(float const* x, unsigned int n) { return squareNorm(x, n); }
double SquareNorm(double const* x, unsigned int n) { return squareNorm(x, n); }
float Norm(float const* x, unsigned int n) { return std::sqrt(squareNorm(x, n)); }
double Norm(double const* x, unsigned int n) { return std::sqrt(squareNorm(x, n)); }
float MeanValue(float const* x, unsigned int n) { return meanValue(x, n); }
double MeanValue(double const* x, unsigned int n) { return meanValue(x, n); }
float MeanMagnitude(float const* x, unsigned int n) { return meanMagnitude(x, n); }
double MeanMagnitude(double const* x, unsigned int n) { return meanMagnitude(x, n); }
float RootMeanSquare(float const* x, unsigned int n) { return rootMeanSquare(x, n); }
double RootMeanSquare(double const* x, unsigned int n) { return rootMeanSquare(x, n); }
// The pointer forms store the same value through `result`, which must not be null.
void RootMeanSquare(float* result, float const* x, unsigned int n) { *result = rootMeanSquare(x, n); }
void RootMeanSquare(double* result, double const* x, unsigned int n) { *result = rootMeanSquare(x, n); }
float DotProd(float const* a, float const* b, unsigned int n) { return dotProd(a, b, n); }
double DotProd(double const* a, double const* b, unsigned int n) { return dotProd(a, b, n); }

// ---- element-wise arithmetic ----

void Sqrt(float* x, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        x[k] = std::sqrt(x[k]);
}

void SumMul(float* dst, float const* a, float const* b, float g, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = (a[k] + b[k]) * g;
}

void DiffMul(float* dst, float const* a, float const* b, float g, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k)
        dst[k] = (a[k] - b[k]) * g;
}

void SumDiffMul(float* sum, float* diff, float const* a, float const* b, float g, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k) {
        // Both inputs are held in locals because sum may be the same array as a, and diff the same
        // as b. Writing sum[k] first would otherwise feed the new value into the difference.
        float const x = a[k];
        float const y = b[k];
        sum[k] = (x + y) * g;
        diff[k] = (x - y) * g;
    }
}

// The in-place forms read both old values of an element before writing it, so
// they need no scratch copy (and no allocation on the audio thread).
void SumDiffMul(float* a, float* b, float g, unsigned int n)
{
    // The sum replaces a and the difference replaces b. With g = 0.5, a = 3 and b = 1 become 2 and
    // 1; a second call with g = 1 restores 3 and 1.
    SumDiffMul(a, b, a, b, g, n);
}

void SumDiff(float* sum, float* diff, float const* a, float const* b, unsigned int n)
{
    for (unsigned int k = 0; k < n; ++k) {
        float const x = a[k];
        float const y = b[k];
        sum[k] = x + y;
        diff[k] = x - y;
    }
}

void SumDiff(float* a, float* b, unsigned int n)
{
    SumDiff(a, b, a, b, n);
}

// ---- element-wise functions ----

void Exp(float* dst, float const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::exp(x[k]); }
void Exp(double* dst, double const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::exp(x[k]); }
void Log(float* dst, float const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::log(x[k]); }
void Log(double* dst, double const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::log(x[k]); }
void Sin(float* dst, float const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::sin(x[k]); }
void Sin(double* dst, double const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::sin(x[k]); }
void Cos(float* dst, float const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::cos(x[k]); }
void Cos(double* dst, double const* x, unsigned int n) { for (unsigned int k = 0; k < n; ++k) dst[k] = std::cos(x[k]); }

// ---- cross-fades ----
// The weights are computed inline rather than in a scratch ramp: same values,
// no allocation.

void CrossFade(float* dst, float const* outgoing, float const* incoming, float startWeight, float endWeight,
               unsigned int n)
{
    // The ramp has n - 1 intervals between n samples. The test avoids dividing by zero for a
    // single sample, which then simply uses startWeight.
    float const step = n > 1 ? (endWeight - startWeight) / static_cast<float>(n - 1) : 0.0f;
    for (unsigned int k = 0; k < n; ++k) {
        float const w = rampWeight(startWeight, step, k, n, endWeight);
        // Equals outgoing * (1 - w) + incoming * w. Fading from a constant 2 to a constant 4 over
        // three samples with weights 0 to 1 gives 2, 3, 4.
        dst[k] = outgoing[k] + incoming[k] * w - outgoing[k] * w;
    }
}

// Adds the cross-faded signal to what dst already holds, so dst must be initialised before the
// call. With dst = 1, outgoing = 2, incoming = 4 and w = 0.5, the result is 1 + 3 = 4.
void CrossFadeAdd(float* dst, float* outgoing, float* incoming, float startWeight, float endWeight, unsigned int n)
{
    float const step = n > 1 ? (endWeight - startWeight) / static_cast<float>(n - 1) : 0.0f;
    for (unsigned int k = 0; k < n; ++k) {
        float const w = rampWeight(startWeight, step, k, n, endWeight);
        dst[k] = dst[k] + incoming[k] * w + outgoing[k] - outgoing[k] * w;
    }
}

// ---- statistics ----

float Covariance(float const* x, float const* y, unsigned int n) { return covariance(x, y, n); }
double Covariance(double const* x, double const* y, unsigned int n) { return covariance(x, y, n); }
float Variance(float const* x, unsigned int n) { return centredSquares(x, n) / static_cast<float>(n); }
double Variance(double const* x, unsigned int n) { return centredSquares(x, n) / static_cast<double>(n); }
float StandardDeviation(float const* x, unsigned int n) { return standardDeviation(x, n); }
double StandardDeviation(double const* x, unsigned int n) { return standardDeviation(x, n); }

// ---- regression and noise ----

namespace {

// Least-squares line y = slope * x + intercept, computed from deviations about the means. For x =
// {0, 1, 2} and y = {1, 3, 5}, sxy is 4 and sxx is 2, giving slope 2, intercept 3 - 2 * 1 = 1 and
// correlation 1. A null correlation pointer skips that output and its extra sum.
void regression(double const* x, double const* y, unsigned int n, double& slope, double& intercept,
                double* correlation)
{
    double const mx = statMean(x, n);
    double const my = statMean(y, n);
    double sxy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    // With no points both means are already NaN, so the intercept becomes NaN along with the
    // slope.
    if (n == 0) {
        slope = std::numeric_limits<double>::quiet_NaN();
        intercept = my - slope * mx;
        if (correlation)
            *correlation = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    for (unsigned int k = 0; k < n; ++k) {
        double const dx = x[k] - mx;
        double const dy = y[k] - my;
        sxy += dy * dx;
        sxx += dx * dx;
        if (correlation)
            syy += dy * dy;
    }
    double const r = 1.0 / static_cast<double>(n);
    double const cov = sxy * r;
    double const varx = sxx * r;
    // If all x deviations are zero, as with a single point, this is 0 / 0 and both slope and
    // intercept come out NaN. The factor r cancels here.
    slope = cov / varx;
    intercept = my - slope * mx;
    if (correlation) {
        double const vary = r * syy;
        *correlation = cov / (std::sqrt(vary) * std::sqrt(varx));
    }
}

}  // namespace

void LinearRegression(double const* x, double const* y, unsigned int n, double& slope, double& intercept,
                      double& correlation)
{
    regression(x, y, n, slope, intercept, &correlation);
}

void LinearRegression(double const* x, double const* y, unsigned int n, double& slope, double& intercept)
{
    regression(x, y, n, slope, intercept, nullptr);
}

// Each pass turns two uniform draws into a radius and an angle, then into two independent normal
// values, their sine and cosine projections, scaled by deviation and shifted by mean.
void NormalRandomDistribution(double* dst, unsigned int n, double mean, double deviation)
{
    // Both scales fit a rand() whose largest value is 2147483647. The smallest u1 is then about
    // 4.66e-10, which limits the radius to about 6.56 and the output to that many deviations from
    // the mean.
    double const uniformScale = 4.656612875245797e-10;  // 1 / 2147483647
    double const angleScale = 2.925836159896768e-09;    // 2 pi / 2147483647
    unsigned int k = 0;
    while (k < n) {
        // rand() may return 0; log 0 would make the radius infinite. A zero draw
        // is taken as the smallest positive one, so u1 stays inside (0, 1].
        int draw = std::rand();
        if (draw < 1)
            draw = 1;
        double u1 = static_cast<double>(draw) * uniformScale;
        if (u1 > 1.0)
            u1 = 1.0;  // the largest draw may round just above 1
        double const radius = std::sqrt(-2.0 * std::log(u1));
        double const angle = static_cast<double>(std::rand()) * angleScale;
        // For odd n the last pass stores only the sine value and drops its partner, so n = 3 still
        // consumes four rand() values.
        dst[k++] = mean + deviation * radius * std::sin(angle);
        if (k < n)
            dst[k++] = mean + deviation * radius * std::cos(angle);
    }
}

}  // namespace tarnodsp
