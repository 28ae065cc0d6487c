/*
 * Declares the strip and the interface through which it reports to its owner. The reports carry
 * indices and no values, so a receiver reads the new state back through the strip's getters. Stage
 * setters and getters pass straight to the cascade editor, whose own changes come back through the
 * BiquadCascadeComponentListener overrides, while the sliders report through sliderValueChanged.
 * The delay has no field of its own: the delay slider holds it. The channel index is given at
 * construction and has no setter, so a strip serves one channel for its lifetime.
 */
#pragma once
// Editor of one loudspeaker of the perceptual-operator panel (730 x 390): its
// position (shown only), its alignment delay as a time and, coupled to it at
// 340 m/s, as a distance, and its equaliser cascade. Every edit is reported
// with the strip's channel index. Message thread only.
#include "BiquadCascadeComponent.h"
#include "VornListenerSet.h"
#include "geometry/VornCartesianVector.h"

#include <memory>
#include <vector>

// Implemented by the owner of the strips. One object can listen to several strips, since each call
// names the channel it comes from. The two filter overloads differ in argument count, and the
// longer one puts the index of the value before the stage.
class OutputChannelComponentListener {
public:
    virtual ~OutputChannelComponentListener() {}
    // The new delay is read back with GetDelay, in milliseconds.
    virtual void OutputChannelDelayChanged(unsigned int channel) = 0;
    // Every value of one stage; the strip itself sends the per-value form.
    virtual void OutputChannelFilterChanged(unsigned int channel, unsigned int stage) = 0;
    virtual void OutputChannelFilterChanged(unsigned int channel, BiquadComponentParameterIndex which,
                                            unsigned int stage) = 0;
    // A request rather than a report of a change: the strip knows no other channel, so the
    // listener has to do the copying.
    virtual void OutputChannelComponentApplyToAll(unsigned int channel) = 0;
};

class OutputChannelComponent : public juce::Component,
                               public BiquadCascadeComponentListener,
                               public juce::Slider::Listener {
public:
    // 340 m/s is 0.34 m per millisecond, so 10 ms stands for 3.4 m and the 100 ms limit for 34 m.
    static constexpr float MetresPerMs = 0.34f;
    // The reciprocal, 1 / 0.34: 3.4 m gives back 10 ms. The two constants have to change together,
    // or a value converted there and back would drift.
    static constexpr float MsPerMetre = 2.9411764f;

    OutputChannelComponent(unsigned int channelIndex, unsigned int numCascades);
    ~OutputChannelComponent() override;

    void addListener(OutputChannelComponentListener* l) { listeners.add(l); }
    void removeListener(OutputChannelComponentListener* l) { listeners.remove(l); }

    // Clamped to 0..100 ms (NaN gives 0); the distance follows silently.
    void SetDelay(float milliseconds, bool notify);
    // Reads the slider itself, so the result is what the slider holds after its own range and
    // step, not necessarily the number last passed to SetDelay.
    float GetDelay() const { return static_cast<float>(delaySlider->getValue()); }
    void SetSpeakerPosition(const Vorn::CartesianVector& position);
    void EnableSpeakersTimeAlignment(bool enable);
    void EnableSpeakersEqualizer(bool enable);
    void ResetToDefaults();

    // Stage operations, forwarded to the cascade editor; stage < numCascades.
    void SetParameter(unsigned int stage, const BiquadComponentParameter& p, BiquadComponentParameterIndex which,
                      bool notify)
    {
        cascade->SetParameter(stage, p, which, notify);
    }
    void SetParameters(unsigned int stage, const BiquadComponentParameter& p, bool notify)
    {
        cascade->SetParameters(stage, p, notify);
    }
    void SetFilterType(unsigned int stage, Vorn::BiquadFilterType type, bool notify)
    {
        cascade->SetFilterType(stage, type, notify);
    }
    void SetdBGain(unsigned int stage, float dB, bool notify) { cascade->SetdBGain(stage, dB, notify); }
    void SetQ(unsigned int stage, float q, bool notify) { cascade->SetQ(stage, q, notify); }
    void SetFreq(unsigned int stage, float hertz, bool notify) { cascade->SetFreq(stage, hertz, notify); }
    void GetParameter(unsigned int stage, BiquadComponentParameterIndex which, BiquadComponentParameter& out) const
    {
        cascade->GetParameter(stage, which, out);
    }
    void GetParameters(unsigned int stage, BiquadComponentParameter& out) const { cascade->GetParameters(stage, out); }
    // Fills the single element out[stage]. The vector is not resized here, so it must already hold
    // more than stage elements.
    void GetParameters(unsigned int stage, std::vector<BiquadComponentParameter>& out) const
    {
        cascade->GetParameters(stage, out[stage]);
    }

    void paint(juce::Graphics&) override;
    void resized() override;
    void BiquadCascadeComponentChanged(unsigned int stage, unsigned int editorIndex) override;
    void BiquadCascadeComponentChanged(unsigned int stage, unsigned int editorIndex,
                                       BiquadComponentParameterIndex which) override;
    void BiquadCascadeComponentApplyToAll(unsigned int editorIndex) override;
    void sliderValueChanged(juce::Slider*) override;

    unsigned int GetChannelIndex() const { return channelIndex; }
    unsigned int GetNumCascades() const { return numCascades; }
    juce::Slider& GetDelaySlider() const { return *delaySlider; }
    juce::Slider& GetDistanceSlider() const { return *distanceSlider; }
    // Axis 0 is x and axis 1 is y; any other number gives the z label.
    juce::Label& GetPositionLabel(int axis) const { return *(axis == 0 ? xValueLabel : axis == 1 ? yValueLabel : zValueLabel); }
    juce::GroupComponent& GetAlignmentGroup() const { return *alignmentGroup; }
    juce::GroupComponent& GetEqualizerGroup() const { return *equalizerGroup; }
    juce::GroupComponent& GetPositionGroup() const { return *positionGroup; }
    BiquadCascadeComponent& GetCascade() const { return *cascade; }

private:
    template <typename F>
    void tell(F&& f)
    {
        listeners.call(f);
    }

    unsigned int channelIndex;
    unsigned int numCascades;
    VornGui::ListenerSet<OutputChannelComponentListener> listeners;
    // The strip owns its child controls through these pointers. The references handed out by the
    // accessors above end with the strip.
    std::unique_ptr<juce::GroupComponent> alignmentGroup, equalizerGroup;
    std::unique_ptr<juce::Slider> delaySlider;
    std::unique_ptr<juce::Label> delayLabel;
    std::unique_ptr<juce::Slider> distanceSlider;
    std::unique_ptr<juce::Label> distanceLabel;
    std::unique_ptr<juce::Label> xLabel, yLabel, zLabel;
    std::unique_ptr<juce::Label> xValueLabel, yValueLabel, zValueLabel;
    std::unique_ptr<BiquadCascadeComponent> cascade;
    std::unique_ptr<juce::GroupComponent> positionGroup;
};
