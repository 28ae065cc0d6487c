#pragma once
// Frequency response of a cascade of designed biquads on a log axis from
// 20 Hz to 20 kHz: the amplitude in dB (the cascade, plus each non-Null stage
// when there are two or more), or the summed phase. Display only: no mouse
// input, no listeners. Message thread only.
#include "BiquadComponent.h"
#include "Vorn4LookAndFeel.h"
#include "filters/VornBiquadFrequencyResponse.h"

#include <vector>

class BiquadFrequencyResponseComponent : public juce::Component {
public:
    explicit BiquadFrequencyResponseComponent(unsigned int numStages);
    ~BiquadFrequencyResponseComponent() override;

    // Stage indices at or above the number of stages are ignored.
    void SetFreq(unsigned int stage, float hz);
    void SetQ(unsigned int stage, float q);
    void SetdBGain(unsigned int stage, float dB);
    void SetFilterType(unsigned int stage, Vorn::BiquadFilterType type);
    void SetParameters(unsigned int stage, float hz, float q, float dB, Vorn::BiquadFilterType type);
    void SetParameters(unsigned int stage, BiquadComponentParameter const& p);
    void SetParameters(unsigned int stage, BiquadComponentParameter const& p, BiquadComponentParameterIndex which);
    void SetSamplerate(float rate);
    void SetNumCascades(unsigned int n);
    void DrawAmplitude(bool b) { drawPhase = !b; repaint(); }
    void DrawPhase(bool b) { drawPhase = b; repaint(); }

    bool IsDrawingPhase() const { return drawPhase; }
    unsigned int GetNumCascades() const { return numStages; }
    Vorn::BiquadCascadeFrequencyResponse const& GetDesigner() const { return designer; }

    // The walked frequencies (Hz), 634 points from 20 Hz to just above 20 kHz.
    static std::vector<float> const& WalkFrequencies();
    // Cascade magnitude (dB, stage 0 type double shelving includes its global
    // gain) and summed phase (radians) at f.
    float CascadeMagnitudedB(float f) const;
    float StageMagnitudedB(unsigned int stage, float f) const;
    float CascadePhase(float f) const;
    // Pixel mapping of the plot.
    float FrequencyToX(float f) const;
    float dBToY(float dB) const;
    float PhaseToY(float radians) const;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void drawdBGraduations(juce::Graphics&);
    void drawPhaseGraduations(juce::Graphics&);
    void drawLogFreqGraduations(juce::Graphics&);
    void drawGlobalAmplitudeFrequencyResponse(juce::Graphics&);
    void drawEveryAmplitudeFrequencyResponse(juce::Graphics&);
    void drawPhaseFrequencyResponse(juce::Graphics&);
    void drawAmplitudeFrequencyResponse(juce::Graphics&);
    void drawCascadeCurve(juce::Graphics&, bool phase);

    Vorn4LookAndFeel lookAndFeel;
    bool drawPhase = false;
    unsigned int numStages;
    std::vector<Vorn::BiquadFilterType> stageTypes;
    Vorn::BiquadCascadeFrequencyResponse designer;
    juce::Path areaPath;
};
