#pragma once
// Stateless helpers over contiguous arrays: copies and conversions, interleaving,
// extremes, decibels, sorting, norms and means, element-wise arithmetic and
// functions, cross-fades, descriptive statistics, regression and normal noise.
//
// Arguments: destination first, then sources, then scalars, then the count, then
// output references. In-place variants are overloads without the source.
// Every routine is one pass at unit stride; none allocates, locks or throws, so
// all are safe on the audio thread (NormalRandomDistribution advances the
// process-wide rand() state, which other threads may share).
//
// Empty arrays (n = 0): sums and norms give 0; MeanValue, MeanMagnitude and
// RootMeanSquare give 0; GetMaximumValue gives the lowest value of the type (or
// -inf), GetMinimumValue the highest (or +inf); Variance and Covariance give NaN.
#include <cstdlib>

namespace tarnodsp {

// ---- copies, conversions, interleaving ----
void Copy(unsigned int* dst, unsigned int const* src, unsigned int n);
void Copy(unsigned char* dst, unsigned char const* src, unsigned int n);
void SingleToDouble(double* dst, float const* src, unsigned int n);
void DoubleToSingle(float* dst, double const* src, unsigned int n);
// dst[k * numChannels + c] = channels[c][k]
void InterleaveSamples(float* dst, float const** channels, unsigned int numFrames, unsigned int numChannels);
// channels[c][k] = src[k * numChannels + c]
void DeinterleaveSamples(float** channels, float const* src, unsigned int numFrames, unsigned int numChannels);

// ---- extremes ----
int GetMaximumValue(int const* x, unsigned int n);
unsigned int GetMaximumValue(unsigned int const* x, unsigned int n);
int GetMinimumValue(int const* x, unsigned int n);
float GetMaximumValue(float const* x, unsigned int n);
double GetMaximumValue(double const* x, unsigned int n);
float GetMinimumValue(float const* x, unsigned int n);
double GetMinimumValue(double const* x, unsigned int n);
// Largest element and the index of its first occurrence (index 0, value -inf for n = 0).
void GetMaximumValueWithIndex(float const* x, unsigned int n, float& value, unsigned int& index);

// ---- decibels and thresholds (reference 1, no floor: 0 gives -inf) ----
void Lin2dB(float* dst, float const* x, unsigned int n);       // 20 log10
void Lin2dB(double* dst, double const* x, unsigned int n);
void Lin2powdB(float* dst, float const* x, unsigned int n);    // 10 log10
void Lin2powdB(double* dst, double const* x, unsigned int n);
// dst[k] = x[k] >= threshold ? x[k] : threshold
void Smax(float* dst, float const* x, float threshold, unsigned int n);
void Smax(double* dst, double const* x, double threshold, unsigned int n);
void Smax(float* x, float threshold, unsigned int n);
void Smax(double* x, double threshold, unsigned int n);

// ---- sorting, in place unless a source is given ----
template <typename T>
int compareIncreasing(void const* a, void const* b)
{
    T const x = *static_cast<T const*>(a);
    T const y = *static_cast<T const*>(b);
    return (x > y) - (x < y);
}
template <typename T>
int compareDecreasing(void const* a, void const* b)
{
    T const x = *static_cast<T const*>(a);
    T const y = *static_cast<T const*>(b);
    return (x < y) - (x > y);
}
void SortByIncreasingValues(unsigned int* x, unsigned int n);
void SortByIncreasingValues(int* x, unsigned int n);
void SortByIncreasingValues(float* x, unsigned int n);
void SortByIncreasingValues(double* x, unsigned int n);
void SortByDecreasingValues(unsigned int* x, unsigned int n);
void SortByDecreasingValues(unsigned int* dst, unsigned int const* src, unsigned int n);

// ---- norms, means, products ----
float SquareNorm(float const* x, unsigned int n);
double SquareNorm(double const* x, unsigned int n);
float Norm(float const* x, unsigned int n);
double Norm(double const* x, unsigned int n);
float MeanValue(float const* x, unsigned int n);
double MeanValue(double const* x, unsigned int n);
float MeanMagnitude(float const* x, unsigned int n);
double MeanMagnitude(double const* x, unsigned int n);
float RootMeanSquare(float const* x, unsigned int n);
double RootMeanSquare(double const* x, unsigned int n);
void RootMeanSquare(float* result, float const* x, unsigned int n);
void RootMeanSquare(double* result, double const* x, unsigned int n);
float DotProd(float const* a, float const* b, unsigned int n);
double DotProd(double const* a, double const* b, unsigned int n);

// ---- element-wise arithmetic (float) ----
void Sqrt(float* x, unsigned int n);                                              // in place
void SumMul(float* dst, float const* a, float const* b, float g, unsigned int n);   // (a + b) g
void DiffMul(float* dst, float const* a, float const* b, float g, unsigned int n);  // (a - b) g
void SumDiffMul(float* sum, float* diff, float const* a, float const* b, float g, unsigned int n);
void SumDiffMul(float* a, float* b, float g, unsigned int n);  // in place, from the old values
void SumDiff(float* sum, float* diff, float const* a, float const* b, unsigned int n);
void SumDiff(float* a, float* b, unsigned int n);              // in place, from the old values

// ---- element-wise functions ----
void Exp(float* dst, float const* x, unsigned int n);
void Exp(double* dst, double const* x, unsigned int n);
void Log(float* dst, float const* x, unsigned int n);
void Log(double* dst, double const* x, unsigned int n);
void Sin(float* dst, float const* x, unsigned int n);
void Sin(double* dst, double const* x, unsigned int n);
void Cos(float* dst, float const* x, unsigned int n);
void Cos(double* dst, double const* x, unsigned int n);

// ---- cross-fades: weights w run linearly from startWeight (first sample) to
// endWeight (last sample); outgoing is weighted by 1 - w, incoming by w ----
void CrossFade(float* dst, float const* outgoing, float const* incoming, float startWeight, float endWeight,
               unsigned int n);
void CrossFadeAdd(float* dst, float* outgoing, float* incoming, float startWeight, float endWeight,
                  unsigned int n);

// ---- descriptive statistics (accumulate in the element type) ----
float Covariance(float const* x, float const* y, unsigned int n);   // divided by n
double Covariance(double const* x, double const* y, unsigned int n);
float Variance(float const* x, unsigned int n);                     // divided by n
double Variance(double const* x, unsigned int n);
float StandardDeviation(float const* x, unsigned int n);            // divided by n - 1
double StandardDeviation(double const* x, unsigned int n);

// ---- regression and noise ----
void LinearRegression(double const* x, double const* y, unsigned int n, double& slope, double& intercept,
                      double& correlation);
void LinearRegression(double const* x, double const* y, unsigned int n, double& slope, double& intercept);
// Box-Muller pairs from rand(); the radius draw is kept inside (0, 1] so a zero
// from rand() never reaches log 0.
void NormalRandomDistribution(double* dst, unsigned int n, double mean, double deviation);

}  // namespace tarnodsp
