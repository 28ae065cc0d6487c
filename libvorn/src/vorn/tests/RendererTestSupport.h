#pragma once
// Offline driving of a renderer for the tests: whole signals in, whole
// signals out, rendered block by block.

#include "vorn/VornVornalizerTS.h"

#include <cmath>
#include <vector>

namespace vorntest {

using Signals = std::vector<std::vector<float>>;

// Renders numFrames of the given inputs (missing inputs are silence).
template <typename ProcessBlock>
Signals renderSignals(unsigned int numInputs, unsigned int numOutputs, Signals const& in, unsigned int numFrames,
                      unsigned int block, ProcessBlock&& process)
{
    Signals out(numOutputs, std::vector<float>(numFrames, 0.0f));
    std::vector<float> zeros(block, 0.0f);
    std::vector<float*> ip(numInputs), op(numOutputs);
    std::vector<std::vector<float>> inBlock(numInputs, std::vector<float>(block));
    for (unsigned int start = 0; start < numFrames; start += block) {
        unsigned int const n = std::min(block, numFrames - start);
        for (unsigned int c = 0; c < numInputs; ++c) {
            for (unsigned int k = 0; k < n; ++k)
                inBlock[c][k] = (c < in.size() && start + k < in[c].size()) ? in[c][start + k] : 0.0f;
            ip[c] = inBlock[c].data();
        }
        for (unsigned int c = 0; c < numOutputs; ++c)
            op[c] = out[c].data() + start;
        process(op.data(), ip.data(), n);
    }
    return out;
}

inline double energy(std::vector<float> const& x, unsigned int from, unsigned int to)
{
    double e = 0.0;
    for (unsigned int k = from; k < to && k < x.size(); ++k)
        e += double(x[k]) * double(x[k]);
    return e;
}

} // namespace vorntest
