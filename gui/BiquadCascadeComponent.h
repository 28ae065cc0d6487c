#pragma once
// Editor of one channel's biquad cascade: one stage editor per tab
// ("Filter1", "Filter2", ...), the cascade's response plot above them, a reset
// button, an "apply to all channels" button and an amplitude/phase list.
// Keeps a copy of every stage's values, updated from the stage editors'
// notifications. Message thread only.
#include "BiquadComponent.h"
#include "BiquadFrequencyResponseComponent.h"
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"

#include <memory>
#include <vector>

class BiquadCascadeComponentListener {
public:
    virtual ~BiquadCascadeComponentListener() {}
    virtual void BiquadCascadeComponentChanged(unsigned int stage, unsigned int channel) = 0;
    virtual void BiquadCascadeComponentChanged(unsigned int stage, unsigned int channel,
                                               BiquadComponentParameterIndex which) = 0;
    virtual void BiquadCascadeComponentApplyToAll(unsigned int channel) = 0;
};

class BiquadCascadeComponent : public juce::Component,
                               public BiquadComponentListener,
                               public juce::Button::Listener,
                               public juce::ComboBox::Listener {
public:
    BiquadCascadeComponent(unsigned int numStages, unsigned int channel);
    ~BiquadCascadeComponent() override;

    // Handed to the stage editor; the copy and the plot follow its notifications.
    // Stage indices at or above the number of stages are ignored.
    void SetFreq(unsigned int stage, float hz, bool notify);
    void SetQ(unsigned int stage, float q, bool notify);
    void SetdBGain(unsigned int stage, float dB, bool notify);
    void SetFilterType(unsigned int stage, Vorn::BiquadFilterType type, bool notify);
    void SetParameter(unsigned int stage, BiquadComponentParameter const& p, BiquadComponentParameterIndex which,
                      bool notify);
    void SetParameters(unsigned int stage, BiquadComponentParameter const& p, bool notify);
    void GetParameters(unsigned int stage, BiquadComponentParameter& p) const;
    void GetParameter(unsigned int stage, BiquadComponentParameterIndex which, BiquadComponentParameter& p) const;
    void ResetToDefaults();

    void addListener(BiquadCascadeComponentListener* l) { listeners.add(l); }
    void removeListener(BiquadCascadeComponentListener* l) { listeners.remove(l); }

    unsigned int GetNumStages() const { return numStages; }
    BiquadComponent* GetStageEditor(unsigned int stage) const { return stage < numStages ? stageEditors[stage] : nullptr; }
    BiquadFrequencyResponseComponent& GetPlot() { return *plot; }
    juce::TabbedComponent& GetTabs() { return *tabs; }
    juce::ComboBox& GetViewList() { return *viewList; }
    juce::TextButton& GetResetButton() { return *resetButton; }
    juce::TextButton& GetApplyButton() { return *applyButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void BiquadComponentChanged(unsigned int stage) override;
    void BiquadComponentChanged(unsigned int stage, BiquadComponentParameterIndex which) override;
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;

private:
    Vorn4LookAndFeel lookAndFeel;
    unsigned int numStages;
    unsigned int channel;
    std::vector<BiquadComponent*> stageEditors;  // owned by the tab panel
    std::vector<BiquadComponentParameter> copy;
    VornGui::ListenerSet<BiquadCascadeComponentListener> listeners;
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<BiquadFrequencyResponseComponent> plot;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::TextButton> applyButton;
    std::unique_ptr<juce::ComboBox> viewList;
};
