#pragma once
// Near-field binaural panner ("binaural" / "nearfield"): the direct model
// extended for sources close to the head, each extension behind a switch:
//   cross-ear selection   each ear takes the HRTF measured where the line
//                         from that ear through the source meets the
//                         measurement sphere;
//   distance attenuation  gain relative to the measurement sphere, per ear
//                         with gain correction;
//   delay correction      interaural delays corrected for the two points'
//                         different path lengths;
//   near-field filters    a compensation filter per ear from a set measured
//                         at several distances (LoadCompensationFilters).
// Each source runs through four HRTF filtering units (HRTF and near-field,
// per ear). Loading reads files and allocates: control thread only.
#include "TarnoDspRamp.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Vorn {

class BinauralPanningNearfield : public BinauralPanning {
public:
    static constexpr float DefaultDelayInterpolationTime = 30.0f;  // ms
    static constexpr float DefaultCrossFadeTime = 5.0f;            // ms
    static constexpr ITDType DefaultItdType = MillerModel;
    static constexpr HRTFFilterType DefaultHrtfFilterType = HRTFFilterBiquadCascade;
    static constexpr HRTFFilterType DefaultNearfieldFilterType = HRTFFilterCopy;

    struct Voice {
        Voice();
        HrtfFiltering leftHrtf;
        HrtfFiltering leftNearfield;
        HrtfFiltering rightHrtf;
        HrtfFiltering rightNearfield;
    };

    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningNearfield(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningNearfield() override;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    void SetNumInputs(unsigned int n) override;
    void SetInterpolationTime(float ms) override;
    // False (nothing changes) for a set that is not binaural, two-channel,
    // biquad cells or FIR, or has no points; read errors throw.
    bool LoadFromFile(char const* name) override;
    // The same for a near-field compensation set (".near").
    bool LoadCompensationFilters(char const* name);
    // The two loads' taking of a set already read: on success candidate
    // holds the set it replaces (to be freed by the caller), else the
    // refused one. Sources cross-fade from the filters playing.
    bool LoadSet(std::unique_ptr<Hrtf>& candidate);
    bool LoadCompensationSet(std::unique_ptr<NearfieldCompensationFilters>& candidate);
    void SetFilterCrossFadeTime(float ms) override;
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method) override;
    using BinauralPanning::SetFIRFiltersImplementationMethod;
    // Kept within [0, measurement sphere radius]; nothing is recomputed.
    void SetListenerHeadRadius(float radius) override;
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const override;
    HrtfHeaderInfos const* GetCompensationFiltersInfo() const;

    void EnableHrtfFilters(bool on);
    void EnableNearfieldFilters(bool on);
    void EnableDistanceAttenuation(bool on);
    void EnableCrossEarsHrtfSelection(bool on);
    void EnableDelaysCorrection(bool on);
    void EnableGainsCorrection(bool on);
    // Never below the head radius; a value that is not finite is ignored.
    void SetMinimumRadiusAroundListener(float radius);
    // A value that is not finite is ignored: every gain is scaled by it.
    void SetHRTFMeasurementSphereRadius(float radius)
    {
        if (std::isfinite(radius))
            measurementSphereRadius = radius;
    }

    float GetHeadRadius() const { return headRadius; }
    float GetMinimumRadius() const { return minimumRadius; }
    float GetLeftGain(unsigned int i) const { return leftGains[i]; }
    float GetRightGain(unsigned int i) const { return rightGains[i]; }
    float GetLeftDelay(unsigned int i) const { return leftDelays[i]; }
    float GetRightDelay(unsigned int i) const { return rightDelays[i]; }
    HrtfPoint const& GetLeftHrtfPoint(unsigned int i) const { return leftHrtfPoints[i]; }
    HrtfPoint const& GetRightHrtfPoint(unsigned int i) const { return rightHrtfPoints[i]; }
    Voice const& GetVoice(unsigned int i) const { return voices[i]; }
    HRTFFilterType GetHrtfFilterType() const { return hrtfFilterType; }
    HRTFFilterType GetNearfieldFilterType() const { return nearfieldFilterType; }

    // Where the line from ear through source meets the measurement sphere;
    // false (result untouched) when there is no such point.
    bool getCrossEarsPosition(CartesianVector const& source, CartesianVector const& ear,
                              CartesianVector& result) const;
    void getCrossEarsHRTFPoints(CartesianVector const& source, HrtfPoint& leftPoint, HrtfPoint& rightPoint);
    void updateFiltersCoefficients() { forceUpdate(false); }

protected:
    void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                   bool immediate) override;
    void updateEarsPositions();
    void setHrtfFilterType(HRTFFilterType type, bool update);
    void setNearfieldFilterType(HRTFFilterType type, bool update);

private:
    void renderSource(unsigned int i, float* input, unsigned long n);
    static void setChannel(HrtfFiltering& unit, HrtfPoint const& point, unsigned int channel);

    HRTFFilterType hrtfFilterType;
    HRTFFilterType nearfieldFilterType;
    std::unique_ptr<Hrtf> hrtf;
    std::unique_ptr<NearfieldCompensationFilters> compensationFilters;
    unsigned int numHrtfCoefficients;
    unsigned int numNearfieldCoefficients;
    bool hrtfFiltersEnabled;
    bool nearfieldFiltersEnabled;
    bool distanceAttenuationEnabled;
    bool crossEarsHrtfSelectionEnabled;
    bool delaysCorrectionEnabled;
    bool gainsCorrectionEnabled;
    float minimumRadius;
    float measurementSphereRadius;
    CartesianVector headCentre;
    CartesianVector leftEarPosition;
    CartesianVector rightEarPosition;
    std::vector<Voice> voices;
    std::vector<tarnodsp::Ramp> leftGainRamps;
    std::vector<tarnodsp::Ramp> rightGainRamps;
    std::vector<float> leftGains;
    std::vector<float> rightGains;
    std::vector<HrtfPoint> leftHrtfPoints;
    std::vector<HrtfPoint> rightHrtfPoints;
    std::vector<float> leftDelays;
    std::vector<float> rightDelays;
    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;
    std::vector<float> gainBuffer;
};

}  // namespace Vorn
