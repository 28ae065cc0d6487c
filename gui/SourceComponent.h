#pragma once
// One source tab of the perceptual-operator panel (760 x 400): six perceptual
// sliders, radiation (position, orientation, aperture, early width), options
// (distance law, radius, pan/reverb, switches, room, gains) and the "axis" and
// "omni" shelf editors. The values live in the controls; listeners are told
// which one changed and read it back with GetSourceComponentParameters.
// Setters take a last notify flag: true reports exactly as a user edit does
// (sliders and combo boxes later, through their change message; toggles and
// shelf editors at once). Message thread only.
#include "HLShelfComponent.h"
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"
#include "geometry/VornCartesianVector.h"
#include "room/VornPerceptualFactors.h"
#include "room/VornRuzo.h"

#include <array>
#include <memory>

struct SourceComponentParameters {
    Vorn::CartesianVector position;
    float sourcePresence = 0.0f;
    float sourceWarmth = 0.0f;
    float sourceBrillance = 0.0f;
    float roomPresence = 0.0f;
    float runningReverberance = 0.0f;
    float envelopment = 0.0f;
    float yaw = 0.0f;       // degrees
    float pitch = 0.0f;     // degrees
    float aperture = 0.0f;  // degrees
    float earlyWidth = 0.0f;  // degrees
    bool mute = false;
    bool solo = false;
    bool airAbsorption = false;
    bool doppler = false;
    Vorn::HLShelfParameters omniParameters;
    Vorn::HLShelfParameters axisParameters;
    int reverb = 0;    // 0-based room, -1 when none is selected
    int dropMode = 0;  // Vorn::Ruzo::DropModel
    float drop = 0.0f;    // dB
    float radius = 0.0f;  // m
    float panRev = 0.0f;
    float inputGain = 0.0f;   // dB
    float outputGain = 0.0f;  // dB
};

enum SourceComponentParametersIndex {
    SourcePresenceIndex = 0,
    SourceWarmthIndex,
    SourceBrillanceIndex,
    RoomPresenceIndex,
    RunningReverberanceIndex,
    EnvelopmentIndex,
    AzimuthIndex,
    DistanceIndex,
    ElevationIndex,
    YawIndex,
    PitchIndex,
    ApertureIndex,
    EarlyWidthIndex,
    MuteIndex,
    SoloIndex,
    AirAbsorptionIndex,
    DopplerIndex,
    OmniParametersIndex,
    AxisParametersIndex,
    ReverbIndex,
    DropModeIndex,
    DropIndex,
    RadiusIndex,
    PanRevIndex,
    InputGainIndex,
    OutputGainIndex
};

class SourceComponentListener {
public:
    virtual ~SourceComponentListener() {}
    // Every value of the source may have changed (after "reset source").
    virtual void SourceComponentChanged(unsigned int sourceIndex) = 0;
    // The one value named by index changed; 6, 7 and 8 are read back with
    // GetSourcePosition.
    virtual void SourceComponentChanged(unsigned int sourceIndex, SourceComponentParametersIndex index) = 0;
};

class SourceComponent : public juce::Component,
                        public HLShelfFrequencyResponseComponentListener,
                        public juce::Slider::Listener,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener {
public:
    static constexpr int NumIndices = 26;

    SourceComponent(unsigned int sourceIndex, unsigned int numReverbs);
    ~SourceComponent() override;

    void addListener(SourceComponentListener* l) { listeners.add(l); }
    void removeListener(SourceComponentListener* l) { listeners.remove(l); }

    // Every field but position from the controls.
    void GetSourceComponentParameters(SourceComponentParameters& p);
    // Only the field of that index; 6, 7, 8 and unknown indices leave p alone.
    void GetSourceComponentParameters(SourceComponentParameters& p, SourceComponentParametersIndex index);

    // Slider setters: clamp, set the slider, write the clamped value into the
    // value label (before the slider snaps it to its step). NaN gives the
    // lower bound.
    void SetSourcePresence(float v, bool notify);
    void SetSourceWarmth(float v, bool notify);
    void SetSourceBrillance(float v, bool notify);
    void SetRoomPresence(float v, bool notify);
    void SetRunningReverberance(float v, bool notify);
    void SetEnvelopment(float v, bool notify);
    void SetAzimuth(float degrees, bool notify);
    // Runs the distance law, which may lower or restore "Source Presence"
    // (that change is always reported).
    void SetDistance(float metres, bool notify);
    void SetElevation(float degrees, bool notify);
    void SetYaw(float degrees, bool notify);
    void SetPitch(float degrees, bool notify);
    void SetAperture(float degrees, bool notify);
    void SetEarlyWidth(float degrees, bool notify);
    void SetDrop(float dB, bool notify);
    void SetRadius(float metres, bool notify);
    void SetPanRev(float v, bool notify);
    void SetSourceInputGain(float dB, bool notify);
    void SetSourceOutputGain(float dB, bool notify);

    void SetMute(bool on, bool notify);
    void SetSolo(bool on, bool notify);
    void SetAirAbsorption(bool on, bool notify);
    void SetDoppler(bool on, bool notify);

    void SetOmniParameters(const Vorn::HLShelfParameters& p, bool notify);
    void SetAxisParameters(const Vorn::HLShelfParameters& p, bool notify);

    // These two report their index at once whatever notify says (and once
    // more later through the combo box when notify is set and it changed).
    void SetDropMode(Vorn::Ruzo::DropModel mode, bool notify);
    void SetDropMode(const char* name, bool notify);
    void SetSourceReverb(unsigned int room, bool notify);
    void SetNumReverbs(unsigned int n);

    void ShowInputOutputGains(bool show);
    void DisplayAcousticalCriteria(bool on);
    void SetAcousticalCriteria(const Vorn::AcousticalCriteria& c);

    // Azimuth, distance and elevation without notification (the distance law
    // still runs).
    void SetSourcePosition(Vorn::CartesianVector& position);
    void GetSourcePosition(Vorn::CartesianVector& position) const;

    void ResetToDefaults();

    void paint(juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void hlshelfStateChanged(HLShelfFrequencyResponseComponent*) override;
    void HLShelfWClose() override {}

    // Inspection, for the panel and the tests.
    unsigned int GetSourceIndex() const { return sourceIndex; }
    unsigned int GetNumReverbs() const { return numReverbs; }
    bool IsDisplayingCriteria() const { return displayCriteria; }
    Vorn::Ruzo::DropModel GetDropModel() const { return dropMode; }
    float GetReferenceDistance() const { return referenceDistance; }
    float GetLastAudibleDistance() const { return lastAudibleDistance; }
    float GetLastAudibleEsLinear() const { return lastAudibleEsLinear; }
    float GetLastAudibleEsLog() const { return lastAudibleEsLog; }
    // True while the page reports a change it made itself (its reset, or the
    // presence the distance law gave): the panel copies no such report to the
    // other sources.
    bool IsOwnReport() const { return resetting || ownReport; }
    // The value a slider holds now belongs to this source alone (set from the
    // scene view): its coming change message is not copied either.
    void KeepToThisSource(SourceComponentParametersIndex i) { ownValues[static_cast<size_t>(i)] = sliderValue(i); }
    // Null for an index without a control of that kind.
    juce::Slider* GetSlider(SourceComponentParametersIndex i) const { return sliders[static_cast<size_t>(i)].get(); }
    juce::Label* GetValueLabel(SourceComponentParametersIndex i) const { return valueLabels[static_cast<size_t>(i)].get(); }
    juce::Label* GetCaption(SourceComponentParametersIndex i) const { return captions[static_cast<size_t>(i)].get(); }
    juce::ToggleButton* GetToggle(SourceComponentParametersIndex i) const { return toggles[static_cast<size_t>(i)].get(); }
    juce::ComboBox& GetReverbSelector() const { return *reverbBox; }
    juce::ComboBox& GetDropModeBox() const { return *dropModeBox; }
    juce::TextButton& GetResetButton() const { return *resetButton; }
    juce::GroupComponent& GetFactorsGroup() const { return *factorsGroup; }
    HLShelfComponent& GetOmniEditor() const { return *omniEditor; }
    HLShelfComponent& GetAxisEditor() const { return *axisEditor; }

private:
    void notify(SourceComponentParametersIndex index);
    void notifyAll();
    void setSlider(SourceComponentParametersIndex i, float v, bool notify);
    void setLabel(SourceComponentParametersIndex i, const juce::String& text);
    void showClamped(SourceComponentParametersIndex i, float v, bool notify, float lo, float hi, int places,
                     const char* unit = "");
    float sliderValue(SourceComponentParametersIndex i) const;
    juce::String factorText(SourceComponentParametersIndex i) const;

    Vorn4LookAndFeel lookAndFeel;
    unsigned int sourceIndex;
    unsigned int numReverbs;
    VornGui::ListenerSet<SourceComponentListener> listeners;
    Vorn::Ruzo::DropModel dropMode = Vorn::Ruzo::DefaultDropMode;
    float referenceDistance = Vorn::VornDefaultParameters::sourceReferenceDistance;
    float lastAudibleEsLinear = 0.0f;
    float lastAudibleEsLog = 0.0f;
    float lastAudibleDistance = Vorn::VornDefaultParameters::maxSourceDistance + 1.0f;
    // Values the page gave its own sliders and law combo box, until their
    // change messages arrive (NaN and 0: none).
    std::array<float, NumIndices> ownValues;
    int ownDropModeId = 0;
    bool resetting = false;
    bool ownReport = false;
    bool displayCriteria = false;
    Vorn::AcousticalCriteria criteria;

    std::unique_ptr<juce::GroupComponent> factorsGroup, radiationGroup, optionsGroup;
    std::array<std::unique_ptr<juce::Slider>, NumIndices> sliders;
    std::array<std::unique_ptr<juce::Label>, NumIndices> captions;
    std::array<std::unique_ptr<juce::Label>, NumIndices> valueLabels;
    std::array<std::unique_ptr<juce::ToggleButton>, NumIndices> toggles;
    std::unique_ptr<juce::ComboBox> dropModeBox, reverbBox;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<HLShelfComponent> axisEditor, omniEditor;
};
