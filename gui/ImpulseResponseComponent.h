#pragma once
// Schematic echogram of one room: the direct sound at time zero, the early
// reflections (times from a delay generator, heights from the recommended
// early gains), the cluster (the early pattern repeated at each cluster
// delay) and three decay shapes for the low, mid and high bands. Display only;
// the wheel zooms the time axis. Message thread only.
#include "VornJuce.h"
#include "room/VornDelgen.h"

#include <vector>

class ImpulseResponseComponent : public juce::Component {
public:
    ImpulseResponseComponent();
    explicit ImpulseResponseComponent(unsigned int numEarly);
    ~ImpulseResponseComponent() override = default;

    void SetEarlyStart(float ms);
    void SetEarlyEnd(float ms);
    void SetEarlyDistribution(float);
    void SetEarlyShape(float);
    void SetClusterStart(float ms);
    void SetClusterEnd(float ms);
    void SetClusterDistribution(float);
    void SetReverbStart(float ms);
    void SetDecayTime(float seconds);
    void SetRelativeDecayLow(float);
    void SetRelativeDecayMedium(float);
    void SetRelativeDecayHigh(float);
    // These room values are not drawn.
    void SetReverbModalDensity(float) {}
    void SetAirRollOffFrequency(float) {}
    void SetEarlyWidth(float) {}
    void SetReverbFreqLow(float) {}
    void SetReverbFreqHigh(float) {}

    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseWheelMove(const juce::MouseEvent&, float incrementX, float incrementY);
    void wheel(float dy);
    void modifierKeysChanged(const juce::ModifierKeys&) override {}
    void resized() override;
    void paint(juce::Graphics&) override;

    // Time span across the width (ms) and the x of a time (ms).
    float GetSpan() const { return 200.0f / zoom; }
    float TimeToX(float ms) const;
    float GetZoom() const { return zoom; }
    float GetEarlyStart() const { return earlyStart; }
    float GetEarlyEnd() const { return earlyEnd; }
    float GetClusterStartOffset() const { return clusterStart; }
    float GetClusterEndOffset() const { return clusterEnd; }
    float GetEarlyShape() const { return earlyShape; }
    unsigned int GetNumEarly() const { return numEarly; }
    const float* GetEarlyDelays() const { return earlyGenerator.GetDelays(); }
    const float* GetClusterDelays() const { return clusterGenerator.GetDelays(); }
    const std::vector<float>& GetEarlyGains() const { return earlyGains; }
    // Bounds of a band's decay shape (0 low, 1 mid, 2 high).
    juce::Rectangle<float> GetDecayShapeBounds(int band) const { return decayShapes[band].getBounds(); }

private:
    void updateEarly();
    void updateCluster();
    void recomputeEarlyGains();

    float decayTime;
    float relativeDecayLow, relativeDecayMedium, relativeDecayHigh;
    std::vector<float> earlyGains;
    unsigned int numEarly;
    float reverbStart;
    Vorn::Delgen earlyGenerator;
    Vorn::Delgen clusterGenerator;
    float earlyShape, earlyStart, earlyEnd, earlyDistribution;
    float clusterStart, clusterEnd, clusterDistribution;
    float zoom = 0.5f;
    juce::Path outline;
    juce::Path decayShapes[3];
};
