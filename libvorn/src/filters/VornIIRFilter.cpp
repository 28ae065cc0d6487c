/*
 * Runs a recursive filter of any order sample by sample from two coefficient vectors and two
 * histories: past inputs in state, past outputs in outputHistory. All four are sized from order in
 * resize, so the setters read order + 1 values per vector and must follow SetOrder. New
 * coefficients leave the histories alone; Clear and SetState zero them. The faded variant keeps
 * its two filters and its pending set at one order.
 */
#include "filters/VornIIRFilter.h"

#include "accelerate/FloatingPointMode.h"
#include "filters/VornSettledState.h"

#include <algorithm>

namespace Vorn {

namespace {
// Zeroes both histories once every value in them counts as settled; a single unsettled one keeps
// them all, so a ringing tail is not cut in part.
void releaseSettled(float* xh, float* yh, unsigned int order)
{
    for (unsigned int k = 0; k < order; ++k)
        if (!(IsSettled(xh[k]) && IsSettled(yh[k])))
            return;
    std::fill(xh, xh + order, 0.0f);
    std::fill(yh, yh + order, 0.0f);
}
}  // namespace

IIRFilter::IIRFilter(unsigned int n)
{
    order = n;
    resize();
}

void IIRFilter::resize()
{
    denominator.resize(order + 1, 0.0f);
    numerator.resize(order + 1, 0.0f);
    outputHistory.resize(order, 0.0f);
    state.resize(order, 0.0f);
    // Added taps are zero and leave the response as it was, but a0 goes back to 1 whatever was
    // stored.
    denominator[0] = 1.0f;
}

void IIRFilter::Process(float* out, float* in, unsigned long n)
{
    accelerate::EnableFlushToZero();
    unsigned int const N = order;
    float const* b = numerator.data();
    float const* a = denominator.data();
    float* xh = state.data();          // xh[k - 1] = x[n - k]
    float* yh = outputHistory.data();  // yh[k - 1] = y[n - k]
    for (unsigned long i = 0; i < n; ++i) {
        float const x = in[i];
        float acc = b[0] * x;
        // Adds the oldest terms first and stops at k = 1, so a0 is never read: order 1 gives b0 x
        // + (b1 x1 - a1 y1).
        for (unsigned int k = N; k >= 1; --k)
            acc = acc + (b[k] * xh[k - 1] - a[k] * yh[k - 1]);
        // Shifts from the oldest end, so that each value is copied before it is overwritten.
        for (unsigned int k = N; k >= 2; --k) {
            xh[k - 1] = xh[k - 2];
            yh[k - 1] = yh[k - 2];
        }
        if (N > 0) {
            yh[0] = acc;
            xh[0] = x;
        }
        out[i] = acc;
    }
    releaseSettled(xh, yh, N);
}

void IIRFilter::SetCoefficients(float* c)
{
    std::copy(c, c + order + 1, numerator.begin());
    std::copy(c + order + 1, c + 2 * order + 2, denominator.begin());
}

void IIRFilter::SetNumerator(float const* b)
{
    std::copy(b, b + order + 1, numerator.begin());
}

void IIRFilter::SetNumerator(std::vector<float> const& b)
{
    SetNumerator(b.data());
}

void IIRFilter::SetDenominator(float const* a)
{
    std::copy(a, a + order + 1, denominator.begin());
}

void IIRFilter::SetDenominator(std::vector<float> const& a)
{
    SetDenominator(a.data());
}

void IIRFilter::SetState(tarnodsp::Filter const&)
{
    Clear();
}

void IIRFilter::SetOrder(unsigned int n)
{
    order = n;
    resize();
}

void IIRFilter::ClearTaps()
{
    std::fill(numerator.begin(), numerator.end(), 0.0f);
    std::fill(denominator.begin(), denominator.end(), 0.0f);
    denominator[0] = 1.0f;
}

void IIRFilter::Clear()
{
    std::fill(state.begin(), state.end(), 0.0f);
    std::fill(outputHistory.begin(), outputHistory.end(), 0.0f);
}

bool IIRFilter::IsStable() const
{
    return DurbinStepDownRecursion(denominator);
}

bool IIRFilter::IsMinimumPhase() const
{
    return DurbinStepDownRecursion(numerator);
}

void IIRFilter::GetCoefficients(std::vector<float>& v) const
{
    v.resize(2 * order + 2);
    std::copy(numerator.begin(), numerator.end(), v.begin());
    std::copy(denominator.begin(), denominator.end(), v.begin() + order + 1);
}

FadedIIRFilter::FadedIIRFilter(unsigned int n) : order(n)
{
    SetOrder(n);
}

void FadedIIRFilter::SetOrder(unsigned int n)
{
    order = n;
    firstFilter.SetOrder(n);
    secondFilter.SetOrder(n);
    // Room for b0..bn and a0..an: order 2 needs 6 values.
    pendingCoefficients.resize(2 * (n + 1), 0.0f);
}

}  // namespace Vorn
