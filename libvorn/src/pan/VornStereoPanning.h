#pragma once
// Two-output amplitude laws modelling coincident stereo microphones:
// XY (two cardioids aimed 45 degrees to each side; outputs left, right) and
// MS (mid cardioid and side figure-of-eight; outputs mid, side).
// Sources nearer than 1 m (horizontally) move towards the pair's centre.
#include "pan/VornAmplitudePanning.h"

namespace Vorn {

// Horizontal distance of a position limited to [0, 1].
float StereoDirectivity(CartesianVector const& position);

class StereoXYPanning : public AmplitudePanning {
public:
    // 2 outputs, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    StereoXYPanning(unsigned int numInputs, unsigned int numOutputs);
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
};

class StereoMSPanning : public AmplitudePanning {
public:
    // 2 outputs, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    StereoMSPanning(unsigned int numInputs, unsigned int numOutputs);
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
};

}  // namespace Vorn
