#pragma once
// The "Options" tab of the perceptual-operator panel (730 x 390): DSP
// switches (speakers equalization and time alignment, automatic alignment,
// mute, bypass), display options (gains, factors or criteria) and the reset
// buttons. The values are the controls' states; every change is reported as
// a RuzoOptionsComponentParametersIndex and read back with GetParameters.
// Message thread only.
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"

#include <memory>

struct RuzoOptionsComponentParameters {
    bool speakersEqualizer = false;
    bool speakersTimeAlignment = false;
    bool showInputOutputGains = false;
    bool displayAcousticalCriteria = false;
    bool muted = false;
    bool bypassed = false;
    bool automaticSpeakersTimeAlignment = false;
};

enum RuzoOptionsComponentParametersIndex {
    SpeakersEqualizerIndex = 0,
    SpeakersTimeAlignmentIndex = 1,
    ShowInputOutputGainsIndex = 2,
    DisplayAcousticalCriteriaIndex = 3,
    ResetAllSourcesIndex = 4,
    ResetAllReverbsIndex = 5,
    ResetOutputIndex = 6,
    ResetAllIndex = 7,
    MutedIndex = 8,
    BypassedIndex = 9,
    AutomaticSpeakersTimeAlignmentIndex = 10
};

class RuzoOptionsComponentListener {
public:
    virtual ~RuzoOptionsComponentListener() {}
    // Every option; never sent by the page itself.
    virtual void RuzoOptionsComponentChanged() = 0;
    virtual void RuzoOptionsComponentChanged(RuzoOptionsComponentParametersIndex index) = 0;
};

class RuzoOptionsComponent : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener {
public:
    RuzoOptionsComponent();
    ~RuzoOptionsComponent() override;

    void addListener(RuzoOptionsComponentListener* l) { listeners.add(l); }
    void removeListener(RuzoOptionsComponentListener* l) { listeners.remove(l); }

    // Toggle setters: a real change with notify reports at once.
    void EnableSpeakersEqualizer(bool on, bool notify);
    void EnableSpeakersTimeAlignment(bool on, bool notify);
    void EnableAutomaticSpeakersTimeAlignment(bool on, bool notify);
    void ShowInputOutputGains(bool on, bool notify);
    void MuteVorn(bool on, bool notify);
    void BypassVorn(bool on, bool notify);
    // Reports 3 at once in any case, and once more later through the selector
    // when notify is set and the selection changed.
    void DisplayAcousticalCriteria(bool display, bool notify);
    void ResetToDefaults();

    void GetParameters(RuzoOptionsComponentParameters& out) const;
    void GetParameters(RuzoOptionsComponentParametersIndex index, RuzoOptionsComponentParameters& out) const;
    // Mute and bypass are not applied here: only MuteVorn and BypassVorn set them.
    void SetParameters(RuzoOptionsComponentParameters values, bool notify);
    void SetParameters(RuzoOptionsComponentParametersIndex index, RuzoOptionsComponentParameters values, bool notify);

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;

    juce::ToggleButton& GetToggle(RuzoOptionsComponentParametersIndex index) const;
    juce::TextButton& GetButton(RuzoOptionsComponentParametersIndex index) const;  // 4..7
    juce::TextButton& GetResetOptionsButton() const { return *resetOptionsButton; }
    juce::ComboBox& GetDisplaySelector() const { return *displaySelector; }

private:
    void notify(RuzoOptionsComponentParametersIndex index);

    Vorn4LookAndFeel lookAndFeel;
    VornGui::ListenerSet<RuzoOptionsComponentListener> listeners;
    std::unique_ptr<juce::GroupComponent> resetGroup, dspGroup, displayGroup;
    std::unique_ptr<juce::ToggleButton> equalizerToggle;
    std::unique_ptr<juce::Label> equalizerLabel;
    std::unique_ptr<juce::ToggleButton> alignmentToggle;
    std::unique_ptr<juce::Label> alignmentLabel;
    std::unique_ptr<juce::ToggleButton> gainsToggle;
    std::unique_ptr<juce::Label> gainsLabel;
    std::unique_ptr<juce::TextButton> resetSourcesButton, resetReverbsButton, resetAllButton;
    std::unique_ptr<juce::ComboBox> displaySelector;
    std::unique_ptr<juce::TextButton> resetOutputButton, resetOptionsButton;
    std::unique_ptr<juce::ToggleButton> muteToggle;
    std::unique_ptr<juce::Label> muteLabel;
    std::unique_ptr<juce::ToggleButton> bypassToggle;
    std::unique_ptr<juce::Label> bypassLabel;
    std::unique_ptr<juce::ToggleButton> automaticToggle;
    std::unique_ptr<juce::Label> automaticLabel;
};
