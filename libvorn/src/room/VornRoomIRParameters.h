#pragma once
// The time structure of a room's impulse response: where the early
// reflections, the cluster and the late reverberation start and end, how
// their delays spread, the early gain shape and the late modal density.
#include "room/VornDefaultParameters.h"

namespace Vorn {

struct RoomIRParameters {
    float earlyStart = VornDefaultParameters::DefaultEarlyStart;            // ms
    float earlyEnd = VornDefaultParameters::DefaultEarlyEnd;                // ms
    float earlyDistribution = VornDefaultParameters::DefaultEarlyDistr;     // fraction
    float earlyShape = VornDefaultParameters::DefaultEarlyShape;            // fraction
    float clusterStart = VornDefaultParameters::DefaultClusterStart;        // ms
    float clusterEnd = VornDefaultParameters::DefaultClusterEnd;            // ms
    float clusterDistribution = VornDefaultParameters::DefaultClusterDistr; // fraction
    float reverbStart = VornDefaultParameters::DefaultReverbStart;          // ms
    float modalDensity = VornDefaultParameters::DefaultReverbModalDensity;  // s (modes per Hz)

    RoomIRParameters() = default;
    RoomIRParameters(float earlyStart, float earlyEnd, float earlyDistribution, float earlyShape, float clusterStart,
                     float clusterEnd, float clusterDistribution, float reverbStart, float modalDensity);

    // Makes the nine values consistent with each other and with the echo
    // density n late-reverberation channels can reach. decayTime is unused.
    void ApplyConstraints(float decayTime, unsigned int numChannels);
};

// A complete time structure for a room of the given volume (m^3) and n
// channels; modalDensity is read (the wish) and written. The last two
// arguments are unused.
void RecommendedDelaysDistribution(unsigned int n, float volume, float decayTime, float& earlyStart, float& earlyEnd,
                                   float& earlyDistribution, float& clusterStart, float& clusterEnd,
                                   float& clusterDistribution, float& reverbStart, float& modalDensity, float,
                                   float);

}  // namespace Vorn
