/*
 * Gives the single-channel filters their common parts: a multichannel entry that hands channel 0
 * to the derived single-channel Process, a stability test for polynomials, and translation between
 * FIR implementation names and enum values. The name lookups share one static table that is built
 * on first use.
 */
#include "TarnoDspFilter.h"

#include <cmath>

namespace tarnodsp {

Filter::Filter() : order(0)
{
    numInputs = 1;
    numOutputs = 1;
}

Filter::~Filter() = default;

void Filter::Process(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    if (!IsInputActive(activeInputs, 0))
        return;
    Process(outputs[0], inputs[0], numFrames);
}

bool Filter::DurbinStepDownRecursion(std::vector<float> const& polynomial) const
{
    if (polynomial.empty())
        return true;
    std::size_t const p = polynomial.size() - 1;
    if (p == 0)
        return true;
    std::vector<float> b(polynomial);
    std::vector<float> next(p);
    // Each pass takes the last coefficient as the reflection coefficient k and lowers the degree
    // by one. For {1, 0.5, 0.25}, k is 0.25 and next[1] = (0.5 - 0.25 * 0.5) / 0.9375 = 0.4; the
    // second pass then tests 0.4 and the result is true.
    for (std::size_t m = p; m >= 1; --m) {
        float const k = b[m];
        if (!(std::fabs(k) < 1.0f))  // NaN counts as unstable too
            return false;
        float const s = 1.0f / (1.0f - k * k);
        for (std::size_t j = 0; j < m; ++j)
            next[j] = (b[j] - k * b[m - j]) * s;
        // Copied back only once next is complete, because each next[j] reads b from both ends.
        for (std::size_t j = 0; j < m; ++j)
            b[j] = next[j];
    }
    return true;
}

std::map<std::string, Filter::FIRImplementation> const& Filter::firImplementationMap()
{
    static std::map<std::string, FIRImplementation> const table = {
        {"timedomain", TimeDomain},
        {"fftconvolution", FFTConvolution},
    };
    return table;
}

void Filter::initFIRImplementationMap()
{
    (void)firImplementationMap();
}

Filter::FIRImplementation Filter::GetFIRImplementation(char const* name)
{
    initFIRImplementationMap();
    if (name == nullptr)
        return TimeDomain;
    auto const& table = firImplementationMap();
    auto const found = table.find(name);
    return found == table.end() ? TimeDomain : found->second;
}

bool Filter::IsFIRImplementationName(char const* name)
{
    initFIRImplementationMap();
    return name != nullptr && firImplementationMap().count(name) > 0;
}

std::string Filter::GetFIRImplementationName(FIRImplementation implementation)
{
    return implementation == FFTConvolution ? "fftconvolution" : "timedomain";
}

}  // namespace tarnodsp
