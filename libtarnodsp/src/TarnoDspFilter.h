#pragma once
// Base of the single-channel filters (biquad cascade, FIR, IIR, double-shelving,
// low-pass). Keeps the order, the coefficients (`taps`) and the memory (`state`)
// in the layout of the derived class.
//
// A derived class that overrides the single-channel Process hides the
// multichannel one by C++ name lookup: add `using tarnodsp::Filter::Process;`.
#include "TarnoDspSignalProcessing.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnodsp {

class Filter : public SignalProcessing {
public:
    // Fixed underlying type: a stored or cast value outside the two is still valid.
    enum FIRImplementation : int {
        TimeDomain = 0,
        FFTConvolution = 1,
    };

    Filter();
    ~Filter() override;

    // Filters channel 0 when the first activeInputs entry is non-zero; otherwise
    // leaves output 0 untouched. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = allActiveInputs) override;

    // Filters one channel. Real-time safe in every derived filter.
    virtual void Process(float* output, float* input, unsigned long numFrames) = 0;
    // Loads every coefficient from a flat array in the class's layout.
    virtual void SetCoefficients(float* coefficients) = 0;
    // Takes over the memory of another filter of the same kind (cross-fading).
    virtual void SetState(Filter const& other) = 0;
    virtual void SetOrder(unsigned int order) = 0;
    // Zeroes the coefficients.
    virtual void ClearTaps() = 0;
    virtual bool IsStable() const = 0;
    virtual bool IsMinimumPhase() const = 0;
    // Copies the coefficients out, same layout as SetCoefficients.
    virtual void GetCoefficients(std::vector<float>& coefficients) const = 0;
    // Number of floats SetCoefficients reads.
    virtual unsigned int GetNumCoefficients() const = 0;

    unsigned int GetOrder() const { return order; }

    // Step-down (reverse Levinson-Durbin) test: true when every reflection
    // coefficient of the polynomial (z^0 coefficient first, expected to be 1)
    // has magnitude below 1. An empty polynomial has nothing unstable: true.
    // Allocates a work copy: not for the audio thread.
    bool DurbinStepDownRecursion(std::vector<float> const& polynomial) const;

    // Fills the name table; any number of calls, from any thread.
    static void initFIRImplementationMap();
    // Exact, case-sensitive look-up; unknown names give TimeDomain.
    static FIRImplementation GetFIRImplementation(char const* name);
    // Whether name is one of the table's names (GetFIRImplementation takes
    // any other as TimeDomain).
    static bool IsFIRImplementationName(char const* name);
    // "fftconvolution" for FFTConvolution, "timedomain" for every other value.
    static std::string GetFIRImplementationName(FIRImplementation implementation);

    // The name table, built once (thread-safe) and only read afterwards.
    static std::map<std::string, FIRImplementation> const& firImplementationMap();

protected:
    std::uint32_t order;
    std::vector<float> taps;
    std::vector<float> state;
};

}  // namespace tarnodsp
