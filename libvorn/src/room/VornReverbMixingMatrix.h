#pragma once
// The fixed gain matrix through which the reverberation panner spreads N
// decorrelated late-reverberation channels over M loudspeakers.
#include "math/TarnoDspMatrix.h"

namespace Vorn {

// numInputs rows (reverberation channels) x numOutputs columns (outputs).
// Every channel reaches every output with gain +-g; the matrix is scaled so
// that the squared column sums of the whole matrix add up to (N / 2)^2.
// An empty dimension gives an all-zero matrix of that shape.
tarnodsp::Matrix<float> ComputeReverbMixingMatrix(unsigned int numInputs, unsigned int numOutputs);

}  // namespace Vorn
