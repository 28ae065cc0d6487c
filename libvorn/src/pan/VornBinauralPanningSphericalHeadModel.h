#pragma once
// Spherical-head binaural panner ("binaural" / "sphericalheadmodel"): no
// measured data; each ear of each source gets a delay from one of the base's
// analytic ITD models (lateral-angle Woodworth by default) and a first-order
// head-shadow filter whose high-frequency gain follows the angle between the
// source direction and the ear. A sample-rate change recomputes every filter.
#include "filters/VornDelay.h"
#include "filters/VornIIRFilter.h"
#include "pan/VornBinauralPanning.h"

#include <vector>

namespace Vorn {

// First-order head-shadow filter b0, b1, a0, a1 for an angle theta (radians)
// between source and ear and t = 340 / (radius * samplerate): gain 1 at DC,
// alpha = 1.05 + 0.95 cos(1.2 theta) at half the sample rate.
void ComputeHeadShadowCoefficients(float theta, float t, float coefficients[4]);

class BinauralPanningSphericalHeadModel : public BinauralPanning {
public:
    struct DelayAndFilter {
        DelayAndFilter();
        Delay delay;
        FadedIIRFilter filter;
        std::vector<float> buffer;
    };
    struct DelayAndFilterVoice {
        DelayAndFilter left;
        DelayAndFilter right;
    };

    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningSphericalHeadModel(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningSphericalHeadModel() override = default;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Also recomputes every source: the filters depend on the rate.
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    void SetNumInputs(unsigned int n) override;
    void SetInterpolationTime(float ms) override;
    // Always throws tarnodsp::TarnoDspException: the model needs no data.
    bool LoadFromFile(char const* name) override;
    void SetFilterCrossFadeTime(float ms) override;
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation) override {}
    using BinauralPanning::SetFIRFiltersImplementationMethod;
    // Floored at 0.01 m; recomputes every source.
    void SetListenerHeadRadius(float radius) override;
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const override { return nullptr; }

    float GetHeadRadius() const { return headRadius; }
    CartesianVector const& GetLeftEarPosition() const { return leftEarPosition; }
    CartesianVector const& GetRightEarPosition() const { return rightEarPosition; }
    DelayAndFilterVoice const& GetVoice(unsigned int i) const { return voices[i]; }

protected:
    void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                   bool immediate) override;
    void updateEarsPositions();

private:
    void renderEar(DelayAndFilter& ear, float* output, float* input, unsigned long n, bool adding);

    float soundSpeedOverRadius;
    CartesianVector leftEarPosition;
    CartesianVector rightEarPosition;
    float samplingPeriod;
    std::vector<DelayAndFilterVoice> voices;
};

}  // namespace Vorn
