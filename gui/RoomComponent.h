#pragma once
// One room tab of the perceptual-operator panel (760 x 400): the three room
// factors, the time structure of the response (early, cluster, reverberation
// start, modal density), three switches, air rolloff, crossovers and gains,
// with the echogram across the top. A room size drives a recommended time
// structure but is not one of the twenty values. The values live in the
// controls; listeners are told which one changed and read it back.
// Setters take a last notify flag: sliders report later through their change
// message (only when the value changed), toggles at once. Message thread only.
#include "ImpulseResponseComponent.h"
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"

#include <array>
#include <memory>

struct RoomComponentParameters {
    float factReverberance = 0.0f;
    float factHeaviness = 0.0f;
    float factLiveness = 0.0f;
    float earlyStart = 0.0f;  // ms
    float earlyEnd = 0.0f;    // ms
    float earlyDistr = 0.0f;
    float earlyShape = 0.0f;
    float clusterStart = 0.0f;  // ms
    float clusterEnd = 0.0f;    // ms
    float clusterDistr = 0.0f;
    float reverbStart = 0.0f;  // ms
    float modalDensity = 0.0f;
    bool reverbActive = false;
    bool reverbAirAbsorption = false;
    bool reverbInfinite = false;
    float airRolloffFrequency = 0.0f;  // Hz
    float reverbFreqLow = 0.0f;        // Hz
    float reverbFreqHigh = 0.0f;       // Hz
    float inputGain = 0.0f;            // dB
    float outputGain = 0.0f;           // dB
};

enum RoomComponentParametersIndex {
    FactReverberanceIndex = 0,
    FactHeavinessIndex,
    FactLivenessIndex,
    EarlyStartIndex,
    EarlyEndIndex,
    EarlyDistrIndex,
    EarlyShapeIndex,
    ClusterStartIndex,
    ClusterEndIndex,
    ClusterDistrIndex,
    ReverbStartIndex,
    ModalDensityIndex,
    ReverbActiveIndex,
    ReverbAirAbsorptionIndex,
    ReverbInfiniteIndex,
    AirRolloffFrequencyIndex,
    ReverbFreqLowIndex,
    ReverbFreqHighIndex,
    RoomInputGainIndex,
    RoomOutputGainIndex
};

class RoomComponentListener {
public:
    virtual ~RoomComponentListener() {}
    // The whole room changed; the panel sends this itself, never the page.
    virtual void RoomComponentChanged(unsigned int roomIndex) = 0;
    virtual void RoomComponentChanged(unsigned int roomIndex, RoomComponentParametersIndex index) = 0;
};

class RoomComponent : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener {
public:
    static constexpr int NumIndices = 20;

    RoomComponent(unsigned int roomIndex, unsigned int numInternals);
    ~RoomComponent() override;

    void addListener(RoomComponentListener* l) { listeners.add(l); }
    void removeListener(RoomComponentListener* l) { listeners.remove(l); }

    // Each confines its value against the current values of the others (the
    // delay chain early start <= early end <= cluster end, cluster start
    // between early start and cluster end, reverb start from cluster start),
    // never moving another value.
    void SetReverberance(float v, bool notify);
    void SetHeaviness(float v, bool notify);
    void SetLiveness(float v, bool notify);
    void SetEarlyMin(float ms, bool notify);
    void SetEarlyMax(float ms, bool notify);
    void SetEarlyDistr(float v, bool notify);
    void SetEarlyShape(float v, bool notify);
    void SetClusterMin(float ms, bool notify);
    void SetClusterMax(float ms, bool notify);
    void SetClusterDistr(float v, bool notify);
    void SetReverbStart(float ms, bool notify);
    void SetModalDensity(float v, bool notify);
    void SetAirAbsorptionRolloffFrequency(float hz, bool notify);
    void SetReverbFreqLow(float hz, bool notify);
    void SetReverbFreqHigh(float hz, bool notify);
    void SetRoomInputGain(float dB, bool notify);
    void SetRoomOutputGain(float dB, bool notify);
    void SetActive(bool on, bool notify);
    void SetAirAbsorption(bool on, bool notify);
    void SetInfinite(bool on, bool notify);

    // Applies the recommended time structure for that volume (silently), then
    // moves the room-size slider with notify.
    void SetRoomSize(float volume, bool notify);
    void ResetToDefaults(bool notify);
    void DisplayAcousticalCriteria(bool show);
    void ShowInputOutputGains(bool show);

    void GetRoomComponentParameters(RoomComponentParameters& record) const;
    void GetRoomComponentParameters(RoomComponentParameters& record, RoomComponentParametersIndex index) const;
    // Applies the record's field of that index through its setter; the panel
    // copies one room's edit to the others with it.
    void SetRoomComponentParameter(RoomComponentParameters const& record, RoomComponentParametersIndex index,
                                   bool notify);

    void paint(juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;

    // Inspection, for the panel and the tests.
    unsigned int GetRoomIndex() const { return roomIndex; }
    float GetDecayTime() const { return decayTime; }
    float GetRelativeDecayLow() const { return relativeDecayLow; }
    float GetRelativeDecayHigh() const { return relativeDecayHigh; }
    bool IsDisplayingCriteria() const { return criteriaShown; }
    // Null for the switches.
    juce::Slider* GetSlider(RoomComponentParametersIndex i) const { return sliders[static_cast<size_t>(i)].get(); }
    juce::Label* GetValueLabel(RoomComponentParametersIndex i) const { return valueLabels[static_cast<size_t>(i)].get(); }
    juce::Label* GetNameLabel(RoomComponentParametersIndex i) const { return nameLabels[static_cast<size_t>(i)].get(); }
    juce::ToggleButton* GetToggle(RoomComponentParametersIndex i) const { return toggles[static_cast<size_t>(i)].get(); }
    juce::Slider& GetRoomSizeSlider() const { return *roomSizeSlider; }
    juce::Label& GetRoomSizeLabel() const { return *roomSizeValue; }
    juce::TextButton& GetResetButton() const { return *resetButton; }
    juce::GroupComponent& GetFactorsGroup() const { return *factorsGroup; }
    ImpulseResponseComponent& GetEchogram() const { return *echogram; }

private:
    void followEarlyWithCluster();
    void notify(RoomComponentParametersIndex index);
    float value(RoomComponentParametersIndex i) const;
    void setSlider(RoomComponentParametersIndex i, float v, bool notify);
    void setLabel(RoomComponentParametersIndex i, const juce::String& text);
    void showValue(RoomComponentParametersIndex i, float v, bool notify, int places, const char* unit = "");
    struct FactorRow {
        float min, max, scale;
        float RoomComponent::*decay;
        void (ImpulseResponseComponent::*show)(float);
        const char* unit;
    };
    void setFactor(RoomComponentParametersIndex i, float v, bool notify, const FactorRow& row);

    Vorn4LookAndFeel lookAndFeel;
    unsigned int roomIndex;
    unsigned int numInternals;
    VornGui::ListenerSet<RoomComponentListener> listeners;
    float decayTime = 0.0f;
    float relativeDecayLow = 0.0f;
    float relativeDecayHigh = 0.0f;
    bool criteriaShown = false;

    std::unique_ptr<juce::GroupComponent> responseGroup;
    std::unique_ptr<ImpulseResponseComponent> echogram;
    std::unique_ptr<juce::GroupComponent> factorsGroup, optionsGroup;
    std::array<std::unique_ptr<juce::Slider>, NumIndices> sliders;
    std::array<std::unique_ptr<juce::Label>, NumIndices> nameLabels;
    std::array<std::unique_ptr<juce::Label>, NumIndices> valueLabels;
    std::array<std::unique_ptr<juce::ToggleButton>, NumIndices> toggles;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::Label> crossoverLabel;
    std::unique_ptr<juce::Slider> roomSizeSlider;
    std::unique_ptr<juce::Label> roomSizeValue, roomSizeName;
};
