#pragma once
// Transform of an ambisonic sound field in the ambisonic domain: rotation
// about the vertical axis (the listener's yaw) and one weighting factor per
// order, for two-dimensional (circular-harmonic, 2N + 1 channels) or
// three-dimensional (spherical-harmonic, (N + 1)^2 channels) signals of
// order N. The transform is one square gain matrix applied by a
// SignalMatrix, whose ramps (30 ms) smooth every change.
//
// Channel layout: 2-D, channel 0 is order 0 and channels 2m - 1, 2m the pair
// of order m; 3-D, channels l^2 .. l^2 + 2l are degree l, with l^2 + l the
// yaw-invariant one and l^2 + l -/+ m the pair of index m.
//
// Life cycle: construct (allocates), Configure, setters (message thread:
// they build temporary matrices and allocate), Process (real-time safe).
// The setters are not synchronised with Process.
#include "TarnoDspSignalProcessing.h"
#include "filters/VornSignalMatrix.h"
#include "math/TarnoDspMatrix.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vorn {

class HOATransform : public tarnodsp::SignalProcessing {
public:
    enum Dimension : unsigned int { TwoD = 0, ThreeD = 1 };

    // A new transform is the identity, already in force (no fade-in).
    HOATransform(Dimension dimension, unsigned int order);
    ~HOATransform() override;

    // "2d", "2D", "hoa2d", "hoa2D", "HOA2d", "HOA2D" give TwoD; any other
    // name (exact, case-sensitive match) gives ThreeD.
    static Dimension GetType(char const* name);
    static bool IsTypeName(char const* name);
    static void initTypeMap();

    unsigned int GetNumberOfAmbisonicChannels() const { return numChannels; }
    unsigned int GetAmbisonicOrder() const { return order; }
    Dimension GetDimension() const { return dimension; }

    // Any angle in degrees; a positive yaw is a negative angle in the matrices.
    void SetListenerYaw(float degrees);
    float GetListenerYaw() const { return listenerYaw; }  // radians, negated
    // N + 1 factors for orders 0 .. N, each clamped to [0, 1] (NaN gives 0).
    void SetWeightingFactors(float const* factors);
    // Fewer than N + 1 values: refused, nothing changes.
    void SetWeightingFactors(std::vector<float> const& factors);
    // An order above N is refused.
    void SetWeightingFactor(unsigned int order, float factor);
    std::vector<float> const& GetWeightingFactors() const { return weightingFactors; }
    tarnodsp::Matrix<float> const& GetGains() const { return gains; }

    // Real-time safe: the ramped mix of every input.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override {}

protected:
    void updateGains();
    void applyYawRotationMatrix(float angle);
    void applyWeightingFactors();
    void applyWeightingFactors2D();
    void applyWeightingFactors3D();

private:
    static std::map<std::string, Dimension>& typeMap();
    static float clampFactor(float factor);

    unsigned int order;
    float listenerYaw;
    Dimension dimension;
    std::vector<float> weightingFactors;
    tarnodsp::Matrix<float> gains;
    std::unique_ptr<SignalMatrix> signalMatrix;
    unsigned int numChannels;
};

// Yaw rotation matrices, (2N + 1)^2 and (N + 1)^2, single precision.
tarnodsp::Matrix<float> Compute2DYawRotationMatrix(unsigned int order, float angle);
tarnodsp::Matrix<float> Compute3DYawRotationMatrix(unsigned int order, float angle);

}  // namespace Vorn
