#pragma once
// Editor panel of the multichannel equaliser: one tab per channel
// ("Channel1", "Channel2", ...), each a biquad-cascade editor. The panel keeps
// the last reported values of every stage and answers its getters from them;
// setters go to the channel's editor, whose reports refresh the copy and are
// relayed to the panel's listeners with the channel added.
// Message thread only, except the getters and ForceUpdate, which touch only
// the copy and the listeners.
#include "BiquadCascadeComponent.h"
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"

#include <vector>

class EqualizerComponentListener {
public:
    virtual ~EqualizerComponentListener() {}
    // Every value of that stage may have changed. Stage first, channel second.
    virtual void EqualizerComponentChanged(unsigned int stage, unsigned int channel) = 0;
    virtual void EqualizerComponentChanged(unsigned int stage, unsigned int channel,
                                           BiquadComponentParameterIndex index) = 0;
    virtual void EqualizerWClose() = 0;
};

class EqualizerComponent : public juce::Component, public BiquadCascadeComponentListener {
public:
    EqualizerComponent(unsigned int numChannels, unsigned int numCascades);
    ~EqualizerComponent() override;

    // Getters take the stage first. Out-of-range indices copy nothing (the
    // float getters then answer 0, the type getter Null).
    void GetParameters(unsigned int stage, unsigned int channel, BiquadComponentParameter& out) const;
    void GetParameter(unsigned int stage, unsigned int channel, BiquadComponentParameterIndex index,
                      BiquadComponentParameter& out) const;
    float GetFreq(unsigned int stage, unsigned int channel) const;
    float GetQ(unsigned int stage, unsigned int channel) const;
    float GetdBGain(unsigned int stage, unsigned int channel) const;
    Vorn::BiquadFilterType GetFilterType(unsigned int stage, unsigned int channel) const;

    // Forwarded to the channel's editor; the copy changes only when the editor
    // reports. Out-of-range indices are ignored.
    void SetParameters(unsigned int stage, unsigned int channel, BiquadComponentParameter const& p, bool notify);
    void SetParameter(unsigned int stage, unsigned int channel, BiquadComponentParameter const& p,
                      BiquadComponentParameterIndex index, bool notify);
    // These four take the channel first.
    void SetFreq(unsigned int channel, unsigned int stage, float hz, bool notify);
    void SetQ(unsigned int channel, unsigned int stage, float q, bool notify);
    void SetdBGain(unsigned int channel, unsigned int stage, float dB, bool notify);
    void SetFilterType(unsigned int channel, unsigned int stage, Vorn::BiquadFilterType type, bool notify);

    void ResetToDefaults();
    // The rate every channel's response is plotted at (Hz): the equaliser's.
    void SetSamplerate(float rate);
    // Reports every stage from the copy, channel by channel, stage by stage.
    void ForceUpdate();

    void addListener(EqualizerComponentListener* l) { listeners.add(l); }
    void removeListener(EqualizerComponentListener* l) { listeners.remove(l); }

    unsigned int GetNumChannels() const { return numChannels; }
    unsigned int GetNumCascades() const { return numCascades; }
    BiquadCascadeComponent* GetChannelEditor(unsigned int channel) const
    {
        return channel < numChannels ? editors[channel] : nullptr;
    }
    juce::TabbedComponent& GetTabs() { return *tabs; }

    void paint(juce::Graphics&) override;
    bool keyPressed(juce::KeyPress const&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void resized() override;

    void BiquadCascadeComponentChanged(unsigned int stage, unsigned int channel) override;
    void BiquadCascadeComponentChanged(unsigned int stage, unsigned int channel,
                                       BiquadComponentParameterIndex index) override;
    void BiquadCascadeComponentApplyToAll(unsigned int channel) override;

private:
    bool valid(unsigned int stage, unsigned int channel) const { return channel < numChannels && stage < numCascades; }
    size_t entry(unsigned int stage, unsigned int channel) const
    {
        return static_cast<size_t>(channel) * numCascades + stage;
    }

    juce::TooltipWindow tooltipWindow{nullptr, 700};
    Vorn4LookAndFeel lookAndFeel;
    unsigned int numChannels;
    unsigned int numCascades;
    std::vector<BiquadCascadeComponent*> editors;  // owned by the tabbed panel
    VornGui::ListenerSet<EqualizerComponentListener> listeners;
    std::vector<BiquadComponentParameter> cache;  // channel-major
    juce::TabbedComponent* tabs = nullptr;        // owned
};

// The caller owns the result.
EqualizerComponent* createEqualizerComponent(unsigned int numChannels, unsigned int numCascades);
