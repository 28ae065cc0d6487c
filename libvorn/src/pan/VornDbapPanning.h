#pragma once
// Distance-based amplitude panning: every loudspeaker gets a gain inversely
// proportional to its distance from the source, the row normalised to unit
// power. Each source has its own spread: omnidirectional (one factor that
// blends every distance with the source's distance from the barycentre) or
// directional (one factor per axis that shrinks the distance along it).
//
// DbapPanning2D ("dbap", "dbap2d"): horizontal distances; sources outside
//   the loudspeakers' convex hull are attenuated, or muted on request.
// DbapPanning3D ("dbap3d"): distances in space; sources farther from the
//   barycentre than the farthest loudspeaker can be muted.
#include "geometry/VornConvexHull.h"
#include "pan/VornAmplitudePanning.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vorn {

class DbapPanning : public AmplitudePanning {
public:
    enum SpreadingMode : std::int32_t { omni = 0, directional = 1 };

    DbapPanning(unsigned int numInputs, unsigned int numOutputs);

    static char const* GetSpreadModeName(SpreadingMode mode);
    // A name not in the table gives omni.
    static SpreadingMode GetSpreadMode(char const* name);
    static void initSpreadTypeMap();

    // Each setter re-pans every source.
    void SetSpreadMode(SpreadingMode mode);
    void SetSpreadMode(char const* name);  // unknown names change nothing
    SpreadingMode GetCurrentSpreadMode() const { return spreadMode; }
    // Percentages, clamped to [0, 100].
    void SetOmniSpreadFactor(unsigned int source, float percent);
    void SetOmniSpreadFactor(float percent);
    void SetDirectionalSpreadFactor(unsigned int source, float* percents);  // x, y, z
    void SetDirectionalSpreadFactor(float* percents);
    void MuteSourceOutsideSpeakersHull(bool mute);

    float GetOmniSpreadFactor(unsigned int source) const;
    CartesianVector const& GetBarycenter() const { return barycenter; }

    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int n) override;
    void SetLoudspeakerPositions(CartesianVector const* positions) override = 0;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override = 0;

protected:
    static CartesianVector defaultLoudspeaker(unsigned int i, unsigned int n);
    static float percentToFactor(float percent);
    static std::map<std::string, SpreadingMode>& spreadTypeMap();
    // 1 / d normalised to unit power, from the squared distances in gains.
    void normalise(float* squaredDistances) const;
    std::vector<CartesianVector> defaultRing() const;

    std::vector<CartesianVector> loudspeakerPositions;
    CartesianVector barycenter;
    SpreadingMode spreadMode = omni;
    std::vector<float> omniSpreadFactors;
    std::vector<std::array<float, 3>> directionalSpreadFactors;
    bool muteOutsideHull = false;
};

class DbapPanning3D : public DbapPanning {
public:
    // At least 1 output, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    DbapPanning3D(unsigned int numInputs, unsigned int numOutputs);

    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
    float GetRadius() const { return radius; }

protected:
    float radius = 0.f;
};

class DbapPanning2D : public DbapPanning {
public:
    // At least 1 output, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    DbapPanning2D(unsigned int numInputs, unsigned int numOutputs);

    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
    void updateSpeakersHull();
    // Where the line from the source to the barycentre meets the hull.
    void computeProjectionOnSpeakerHull(CartesianVector const& source,
                                        CartesianVector& projection);

protected:
    ConvexHull2D hull;
    std::vector<CartesianVector> hullVertices;
    bool hullNeedsUpdate = true;
};

}  // namespace Vorn
