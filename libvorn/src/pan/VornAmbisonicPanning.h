#pragma once
// First-order ambisonic (B-format) encoding as gains. The outputs are
// ambisonic channels: 3 = (W, X, Y) horizontal with unit energy for every
// direction; 4 = (W, X, Y, Z) with fixed scale factors. X follows +x
// (right), Y follows +y (front). Distance is ignored.
#include "pan/VornAmplitudePanning.h"

namespace Vorn {

class AmbisonicPanning : public AmplitudePanning {
public:
    // 3 or 4 outputs, else a NullPanning. Silent until positions are set.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    AmbisonicPanning(unsigned int numInputs, unsigned int numOutputs);
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
};

}  // namespace Vorn
