#pragma once
// Hybrid panning: sources near the middle of the layout get the
// distance-based row, distant ones the 3-D vector-base row, with a linear
// crossfade between 0.7 R and 1.3 R from the barycentre (R: distance of the
// farthest loudspeaker from it).
#include "pan/VornAmplitudePanning.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornVbapPanning.h"

#include <vector>

namespace Vorn {

class VDbapPanning : public AmplitudePanning {
public:
    // At least 3 outputs, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    // Every loudspeaker starts at the origin (R = 0): distance-based rows
    // until a layout is set.
    VDbapPanning(unsigned int numInputs, unsigned int numOutputs);
    ~VDbapPanning() override;

    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    // Takes the layout of another hybrid panner of the same size with its
    // triangulation (which costs tens of milliseconds for many loudspeakers).
    bool CopyLoudspeakerLayout(Pan const& other) override;
    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int n) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
    // A flat layout gives the vector-base part no triplet: distant sources fade out.
    char const* GetLayoutProblem() override;

    // The inner panners (null when building one failed).
    VbapPanning* GetVbapPanner() const { return vbapPanner; }
    DbapPanning3D* GetDbapPanner() const { return dbapPanner; }
    float GetRadius() const { return radius; }

protected:
    float radius = 0.f;
    std::vector<CartesianVector> loudspeakerPositions;
    CartesianVector barycenter;
    DbapPanning3D* dbapPanner = nullptr;
    VbapPanning* vbapPanner = nullptr;
    std::vector<float> vbapGains;
    std::vector<float> dbapGains;

private:
    void makeInnerPanners();
    Pan* ownedVbap = nullptr;  // what the factory returned, deleted with us
    Pan* ownedDbap = nullptr;
};

}  // namespace Vorn
