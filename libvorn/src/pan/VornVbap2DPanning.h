#pragma once
// Two-dimensional vector-base amplitude panning: the loudspeakers are sorted
// by azimuth into a ring; a source sounds on the two neighbours whose arc
// holds its azimuth, with the gains of the 2 x 2 inverse of their vectors,
// cut at 0 and normalised to unit power. Heights are ignored.
#include "pan/VornAmplitudePanning.h"

#include <vector>

namespace Vorn {

class Vbap2DPanning : public AmplitudePanning {
public:
    struct Point2D {
        float x;
        float y;
        float azimuth;       // degrees clockwise from the front, [-180, 180)
        unsigned int index;  // output channel
    };

    struct AscendingAzimuthSort {
        bool operator()(Point2D const& a, Point2D const& b) const;
    };

    // At least 2 outputs, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    Vbap2DPanning(unsigned int numInputs, unsigned int numOutputs);

    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    void SetNumOutputs(unsigned int n) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;

    unsigned int find_pair(float x, float y) const;
    unsigned int find_pair_old(float x, float y) const;

    // Degrees clockwise from the front, in [-180, 180).
    static float Azimuth(float x, float y);

protected:
    void buildPairs();

    std::vector<Point2D> sortedSpeakers;
    std::vector<float> pairs;  // 4 floats per pair: x1, y1, x2, y2
};

}  // namespace Vorn
