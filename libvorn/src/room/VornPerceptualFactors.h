#pragma once
// The nine perceptual factors of a source's room effect and the nine
// acoustical criteria they stand for, with the energy split of the direct
// sound, early reflections, cluster and late reverberation.
//
// Plain values: no allocation, no state. The conversions themselves live on
// the perceptual operator (Ruzo::fact2crit, Ruzo::crit2fact).
#include "room/VornDefaultParameters.h"

namespace Vorn {

// Dimensionless scales; the record does not clamp (the ranges are those of
// VornDefaultParameters' Min/MaxFact members).
struct PerceptualFactors {
    float sourcePresence = VornDefaultParameters::DefaultFactSourcePresence;
    float sourceWarmth = VornDefaultParameters::DefaultFactSourceWarmth;
    float sourceBrillance = VornDefaultParameters::DefaultFactSourceBrillance;
    float roomPresence = VornDefaultParameters::DefaultFactRoomPresence;
    float runningReverberance = VornDefaultParameters::DefaultFactRunningReverberance;
    float envelopment = VornDefaultParameters::DefaultFactEnvelopment;
    float roomReverberance = VornDefaultParameters::DefaultFactRoomReverberance;
    float heaviness = VornDefaultParameters::DefaultFactHeaviness;
    float liveness = VornDefaultParameters::DefaultFactLiveness;

    PerceptualFactors() = default;
    PerceptualFactors(float sourcePresence, float sourceWarmth, float sourceBrillance, float roomPresence,
                      float runningReverberance, float envelopment, float roomReverberance, float heaviness,
                      float liveness);
};

struct AcousticalCriteria {
    float sourcePresence = VornDefaultParameters::DefaultCritSourcePresence;          // dB
    float sourceWarmth = VornDefaultParameters::DefaultCritSourceWarmth;              // dB
    float sourceBrillance = VornDefaultParameters::DefaultCritSourceBrillance;        // dB
    float roomPresence = VornDefaultParameters::DefaultCritRoomPresence;              // dB
    float earlyDecayTime = VornDefaultParameters::DefaultCritEarlyDecayTime;          // s
    float apparentSourceWidth = VornDefaultParameters::DefaultCritApparentSourceWidth;  // dB
    float decayTime = VornDefaultParameters::DefaultCritRT60;                         // s
    float heaviness = VornDefaultParameters::DefaultCritHeaviness;                    // low / mid decay
    float liveness = VornDefaultParameters::DefaultCritLiveness;                      // high / mid decay

    AcousticalCriteria() = default;
    AcousticalCriteria(float sourcePresence, float sourceWarmth, float sourceBrillance, float roomPresence,
                       float earlyDecayTime, float apparentSourceWidth, float decayTime, float heaviness,
                       float liveness);

    // This record from the factors (the rule of Ruzo::fact2crit, bounds dropped).
    void Fact2Crit(PerceptualFactors const& factors);
    // Energies (linear power ratios, each within [1e-6, 10]) of the direct
    // sound, early reflections, cluster and late reverberation.
    void GetEnergies(float& direct, float& early, float& cluster, float& reverb) const;
};

// Each factor to the nearest integer, halves to even.
void Round2NearestInt(PerceptualFactors& factors);

namespace RoomModel {
// Shared steps of the conversions, exposed for the operator and the tests.
// Reverberant energy from the direct energy D, room-presence energy P and
// decay time T (s); clamped to [1e-6, 10].
float ReverberantEnergy(float D, float P, float T);
// Early-decay-time bounds for direct energy D, reverberant energy R, decay T.
void EarlyDecayTimeBounds(float D, float R, float T, float& edtMin, float& edtMax);
// Exponent of an early decay time x for decay time T.
float EarlyDecayExponent(float x, float T);
// Cluster energy of an early decay time x; clamped to [1e-6, 10].
float ClusterEnergy(float x, float T, float R, float D);
// Apparent-source-width bounds (dB) of a cluster energy K.
void WidthBounds(float K, float D, float& aswMin, float& aswMax);
}  // namespace RoomModel

}  // namespace Vorn
