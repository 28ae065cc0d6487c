#pragma once
// Pairwise constant-power panning over a horizontal ring in any arrangement:
// a source sounds on the two loudspeakers whose azimuths enclose its own,
// with cos/sin gains of its fraction of the angle between them. Only
// azimuths count.
#include "pan/VornAmplitudePanning.h"

#include <utility>
#include <vector>

namespace Vorn {

class AngularPanning : public AmplitudePanning {
public:
    // Any output count.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    // Default ring: loudspeaker 0 ahead, the others clockwise, equally spaced.
    AngularPanning(unsigned int numInputs, unsigned int numOutputs);

    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    // New loudspeakers join the default ring positions.
    void SetNumOutputs(unsigned int n) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;

protected:
    static CartesianVector defaultLoudspeaker(unsigned int i, unsigned int n);

    std::vector<CartesianVector> loudspeakerPositions;
    // (atan2 of a loudspeaker, output), sorted by angle, one entry per angle
    // (the last output at an angle wins). Capacity kept for every output, so
    // a new layout on the audio thread allocates nothing.
    std::vector<std::pair<float, unsigned int>> angles;
};

}  // namespace Vorn
