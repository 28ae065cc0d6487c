#pragma once
// General recursive filter of order N in direct form I:
//   H(z) = (b0 + b1 z^-1 + ... + bN z^-N) / (1 + a1 z^-1 + ... + aN z^-N)
// a0 is stored but always taken as 1.
// Coefficient layout (SetCoefficients, GetCoefficients): b0..bN, then a0..aN.
#include "TarnoDspFilter.h"
#include "filters/VornFadedFilters.h"

#include <vector>

namespace Vorn {

class IIRFilter : public tarnodsp::Filter {
public:
    // Silent until a numerator is given. May allocate.
    explicit IIRFilter(unsigned int order = 1);
    IIRFilter(IIRFilter const&) = default;
    IIRFilter& operator=(IIRFilter const&) = default;
    ~IIRFilter() override = default;

    using tarnodsp::Filter::Process;
    // out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n) override;

    void SetCoefficients(float* coefficients) override;
    void SetNumerator(float const* b);
    void SetNumerator(std::vector<float> const& b);
    void SetDenominator(float const* a);
    void SetDenominator(std::vector<float> const& a);
    // Restarts from silence: a faded-in filter does not take over memory.
    void SetState(tarnodsp::Filter const& other) override;
    // Keeps the leading coefficients and history values. May allocate.
    void SetOrder(unsigned int order) override;
    void ClearTaps() override;
    bool IsStable() const override;
    bool IsMinimumPhase() const override;
    // Resizes v to 2N + 2 values in the SetCoefficients layout.
    void GetCoefficients(std::vector<float>& v) const override;
    unsigned int GetNumCoefficients() const override { return 2 * order + 2; }

    void SetSamplerate(float sr) override { samplerate = sr; }
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override;

protected:
    void resize();

    std::vector<float> denominator;
    std::vector<float> numerator;
    std::vector<float> outputHistory;
};

class FadedIIRFilter : public tarnodsp::FadedFilters<IIRFilter> {
public:
    explicit FadedIIRFilter(unsigned int order);
    ~FadedIIRFilter() override = default;

    // May allocate: not for the audio thread.
    void SetOrder(unsigned int order);
    unsigned int GetOrder() const { return order; }

protected:
    unsigned int order;
};

}  // namespace Vorn
