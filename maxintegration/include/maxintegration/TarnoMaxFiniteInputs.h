#pragma once
// Input vectors with every NaN or infinite sample taken as silence, for the
// objects whose processors keep memory (filters, feedback lines): one such
// sample would otherwise stay in their state and every later output would be
// NaN. Inputs are never written (other objects may read the same vectors).
#include "maxapi/MaxApi.h"

#include <vector>

namespace tarnomax {

class FiniteInputs {
public:
    // Main thread ("dsp", with the audio thread kept out): room for copies of
    // numInputs vectors of n frames.
    void Prepare(long numInputs, long n);
    // Audio thread, no allocation: inputs itself when every sample is finite,
    // else a table in which the vectors holding a bad sample point to copies
    // with zeros there. Vectors longer than prepared are passed as they are.
    t_sample** Take(t_sample** inputs, long numInputs, long n) noexcept;

private:
    std::vector<t_sample> copies;
    std::vector<t_sample*> table;
    long channels = 0;
    long frames = 0;
};

}  // namespace tarnomax
