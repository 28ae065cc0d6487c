#pragma once
// Snowman binaural panner ("binaural" / "snowmanmodel"): a spherical head on
// a spherical torso. For each ear the model decides whether the torso hides
// the source. Outside that shadow the ear gets the direct sound (head-shadow
// filtered and delayed) plus a torso reflection (scaled, delayed by the extra
// path, filtered for its own angle of arrival); inside it only the direct
// path through a torso-shadow and a head-shadow filter. The base's ITD models
// are not consulted: every delay comes from the geometry.
#include "filters/VornDelay.h"
#include "filters/VornIIRFilter.h"
#include "pan/VornBinauralPanning.h"

#include <vector>

namespace Vorn {

class BinauralPanningSnowmanModel : public BinauralPanning {
public:
    static constexpr float DefaultTorsoReflectionCoefficient = 0.3f;

    // One ear of one source.
    struct SnowmanProcessing {
        SnowmanProcessing();

        // Sets the delays and filters of this ear; `immediate` jumps the
        // delays and holds the coefficient sets.
        void ApplyModel(CartesianVector const& sourcePosition, CartesianVector const& earPosition,
                        bool inTorsoShadow, float torsoRadius, CartesianVector const& torsoCentre,
                        float headRadius, float samplerate, bool immediate);
        // Renders one block into output (which may be the input). Real-time safe.
        void Process(float* output, float* input, unsigned long n);

        void SetSamplerate(float samplerate);
        void SetMaxBlockSize(unsigned int n);
        void Clear();
        void SetInterpolationTime(float ms);
        void SetFilterCrossFadeTime(float ms);

        Delay reflectionDelay;
        Delay directDelay;
        FadedIIRFilter reflectionFilter;
        FadedIIRFilter torsoFilter;
        FadedIIRFilter headFilter;
        bool inTorsoShadow;
        float reflectionCoefficient;
        std::vector<float> directBuffer;
        std::vector<float> reflectionBuffer;
        // Weight of the unshadowed form (direct plus reflection); glides over
        // the cross-fade time when the ear enters or leaves the shadow, so
        // crossing the shadow's edge does not click.
        float reflectionMix;
        float reflectionMixStep;
        int reflectionMixSamplesLeft;
        float crossFadeTime;
    };

    struct DelayAndFilterVoice {
        SnowmanProcessing left;
        SnowmanProcessing right;
    };

    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningSnowmanModel(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningSnowmanModel() override = default;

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
    // Below 0 (or not a number) taken as 0; recomputes every source.
    virtual void SetListenerTorsoRadius(float radius);
    virtual void SetListenerNeckHeight(float height);
    // Clamped to [0, 1].
    void SetTorsoReflectionCoefficient(float coefficient);

    float GetTorsoReflectionCoefficient() const { return torsoReflectionCoefficient; }
    CartesianVector const& GetTorsoCentre() const { return torsoCentre; }
    DelayAndFilterVoice const& GetVoice(unsigned int i) const { return voices[i]; }

    // Geometric sub-models (angles in radians, delay in ms); the last three
    // arguments are outputs. Never non-numbers for finite input.
    static void computeTorsoReflectionSubModel(CartesianVector const& sourcePosition,
                                               CartesianVector const& earPosition, float torsoRadius,
                                               CartesianVector const& torsoCentre, float headRadius,
                                               float& directAngle, float& reflectionAngle,
                                               float& reflectionDelay);
    static void computeTorsoShadowSubModel(CartesianVector const& sourcePosition,
                                           CartesianVector const& earPosition, float torsoRadius,
                                           CartesianVector const& torsoCentre, float headRadius,
                                           float& tangentAngle, float& directAngle, float& torsoShadowAngle);
    static bool IsInTorsoShadow(CartesianVector const& sourcePosition, CartesianVector const& earPosition,
                                float torsoRadius, CartesianVector const& torsoCentre);

protected:
    void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                   bool immediate) override;
    void updateEarsPositions();

private:
    void updateTorsoCentre();

    CartesianVector leftEarPosition;
    CartesianVector rightEarPosition;
    CartesianVector torsoCentre;
    float torsoRadius;
    float neckHeight;
    float torsoReflectionCoefficient;
    std::vector<DelayAndFilterVoice> voices;
    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;
};

}  // namespace Vorn
