/*
 * Declares the value record, the change callbacks and the editor that ties them together for one
 * filter stage. The callbacks carry no values, just the stage index and sometimes which value
 * changed; a listener fetches the rest through GetParameter or GetParameters. This works because
 * the editor writes its stored value before it notifies.
 */
#pragma once
// Editor of one biquad stage: rotary knobs for frequency, gain and Q, a list
// of filter types and a reset button. Knob and list announcements arrive
// asynchronously on the message thread after a notifying setter; the stored
// values change only then (or in SetFilterType and ResetToDefaults).
// Message thread only.
#include "Vorn4LookAndFeel.h"
#include "VornListenerSet.h"
#include "filters/VornBiquadFrequencyResponse.h"

#include <map>
#include <memory>

// Plain carrier for a stage's four values. GetParameter fills one field at a time, so a caller can
// keep a record and update it piece by piece.
struct BiquadComponentParameter {
    float freq = 1000.0f;
    float Q = 1.0f;
    float dBGain = 0.0f;
    Vorn::BiquadFilterType filterType = Vorn::BiquadNull;
};

// Selects one field of BiquadComponentParameter in SetParameter, GetParameter and the single-value
// callback.
enum BiquadComponentParameterIndex { FreqIndex = 0, QIndex = 1, dBGainIndex = 2, FilterTypeIndex = 3 };

class BiquadComponentListener {
public:
    virtual ~BiquadComponentListener() {}
    // Every value of stage index may have changed (after a reset).
    virtual void BiquadComponentChanged(unsigned int index) = 0;
    // Sent after a knob or list change; passing the same which to GetParameter fetches the new
    // value.
    virtual void BiquadComponentChanged(unsigned int index, BiquadComponentParameterIndex which) = 0;
};

class BiquadComponent : public juce::Component,
                        public juce::Slider::Listener,
                        public juce::ComboBox::Listener,
                        public juce::Button::Listener {
public:
    BiquadComponent(unsigned int index, unsigned int channel);
    ~BiquadComponent() override;

    void SetFreq(float hz, bool notify);
    void SetQ(float q, bool notify);
    void SetdBGain(float dB, bool notify);
    void SetFilterType(Vorn::BiquadFilterType type, bool notify);
    void SetParameter(BiquadComponentParameter const& p, BiquadComponentParameterIndex which, bool notify);
    void SetParameters(BiquadComponentParameter const& p, bool notify);
    void GetParameters(float& hz, float& q, float& dB, Vorn::BiquadFilterType& type) const;
    void GetParameters(BiquadComponentParameter& p) const;
    void GetParameter(BiquadComponentParameterIndex which, BiquadComponentParameter& p) const;
    void ResetToDefaults(bool notify);

    // Listeners are held as bare pointers from the caller, who should remove them before they are
    // destroyed.
    void addListener(BiquadComponentListener* l) { listeners.add(l); }
    void removeListener(BiquadComponentListener* l) { listeners.remove(l); }

    unsigned int GetIndex() const { return index; }
    unsigned int GetChannel() const { return channel; }
    juce::Slider& GetFrequencyKnob() { return *freqKnob; }
    juce::Slider& GetGainKnob() { return *gainKnob; }
    juce::Slider& GetQKnob() { return *qKnob; }
    juce::ComboBox& GetTypeList() { return *typeList; }
    juce::TextButton& GetResetButton() { return *resetButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged(juce::Slider*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;

private:
    void initBiquadFilterTypeMap();
    template <typename F>
    void notify(F&& f)
    {
        listeners.call(std::forward<F>(f));
    }

    // Declared ahead of the controls, so it is destroyed after them.
    Vorn4LookAndFeel lookAndFeel;
    // Goes out with each notification, so one listener can serve several editors and tell them
    // apart.
    unsigned int index;
    // Only kept for GetChannel; notifications do not include it.
    unsigned int channel;
    // These initial values last only until the constructor calls ResetToDefaults, which replaces
    // them with the defaults of Vorn::EqualizerChannel.
    float frequency = 1000.0f;
    float Q = 1.0f;
    float gain = 0.0f;
    Vorn::BiquadFilterType type = Vorn::BiquadNull;
    VornGui::ListenerSet<BiquadComponentListener> listeners;
    // Maps list text to filter type: looked up by text when the user picks an item, searched by
    // type in SetFilterType.
    std::map<juce::String, Vorn::BiquadFilterType> typeMap;
    std::unique_ptr<juce::Slider> freqKnob;
    std::unique_ptr<juce::Label> freqLabel;
    std::unique_ptr<juce::Slider> gainKnob;
    std::unique_ptr<juce::Label> gainLabel;
    std::unique_ptr<juce::Slider> qKnob;
    std::unique_ptr<juce::Label> qLabel;
    std::unique_ptr<juce::ComboBox> typeList;
    std::unique_ptr<juce::TextButton> resetButton;
};
