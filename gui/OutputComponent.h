#pragma once
// The "Output" page of the perceptual-operator panel (760 x 400): one tab per
// loudspeaker holding its strip. Keeps each loudspeaker's position and a copy
// of its equaliser, turns the strips' reports into OutputComponentListener
// calls, copies one equaliser to all on request and can derive every delay
// from the positions (automatic time alignment). Message thread only.
// Argument order: the four getters and the single-stage SetParameter and
// SetParameters take the stage first; everything else the channel first.
#include "OutputChannelComponent.h"
#include "VornListenerSet.h"

#include <memory>
#include <vector>

struct OutputComponentParameters {
    float delay = 0.0f;  // ms
    std::vector<BiquadComponentParameter> filters;

    OutputComponentParameters() = default;
    explicit OutputComponentParameters(unsigned int numStages) : filters(numStages) {}
};

enum OutputComponentParametersIndex { OutputDelayIndex = 0, OutputFilterIndex = 1 };

class OutputComponentListener {
public:
    virtual ~OutputComponentListener() {}
    // Never sent by the page.
    virtual void OutputComponentChanged(unsigned int channel) = 0;
    // 0: the delay changed.
    virtual void OutputComponentChanged(unsigned int channel, OutputComponentParametersIndex which) = 0;
    // 1: a value of that stage changed.
    virtual void OutputComponentChanged(unsigned int channel, OutputComponentParametersIndex which,
                                        unsigned int stage) = 0;
};

class OutputComponent : public juce::Component, public OutputChannelComponentListener {
public:
    OutputComponent(unsigned int numSpeakers, unsigned int numCascades);
    ~OutputComponent() override;

    // Removes or appends strips; the ones that stay keep everything. Nothing
    // is notified and no alignment runs.
    void SetNumSpeakers(unsigned int count);
    unsigned int GetNumSpeakers() const { return numSpeakers; }
    unsigned int GetNumCascades() const { return numCascades; }

    void addListener(OutputComponentListener* l) { listeners.add(l); }
    void removeListener(OutputComponentListener* l) { listeners.remove(l); }

    void SetDelay(unsigned int channel, float milliseconds, bool notify);
    void SetFilterType(unsigned int channel, unsigned int stage, Vorn::BiquadFilterType type, bool notify);
    void SetFreq(unsigned int channel, unsigned int stage, float hertz, bool notify);
    void SetQ(unsigned int channel, unsigned int stage, float q, bool notify);
    void SetdBGain(unsigned int channel, unsigned int stage, float dB, bool notify);
    void SetParameters(unsigned int channel, std::vector<BiquadComponentParameter> values, bool notify);
    void SetParameters(unsigned int stage, unsigned int channel, const BiquadComponentParameter& p, bool notify);
    void SetParameter(unsigned int stage, unsigned int channel, const BiquadComponentParameter& p,
                      BiquadComponentParameterIndex which, bool notify);
    Vorn::BiquadFilterType GetFilterType(unsigned int stage, unsigned int channel) const;
    float GetFreq(unsigned int stage, unsigned int channel) const;
    float GetdBGain(unsigned int stage, unsigned int channel) const;
    float GetQ(unsigned int stage, unsigned int channel) const;
    void GetOuputComponentParameters(unsigned int channel, OutputComponentParameters& out);
    void GetOuputComponentParameters(unsigned int channel, OutputComponentParameters& out, unsigned int stage);
    void SetOuputComponentParameters(unsigned int channel, const OutputComponentParameters& in,
                                     OutputComponentParametersIndex which, bool notify);
    void SetOuputComponentParameters(unsigned int channel, const OutputComponentParameters& in,
                                     OutputComponentParametersIndex which, unsigned int stage, bool notify);
    void EnableSpeakersTimeAlignment(unsigned int channel, bool enable);
    void EnableSpeakersEqualizer(unsigned int channel, bool enable);
    void ResetToDefaults();
    void SetSpeakerPosition(unsigned int channel, const Vorn::CartesianVector& position);
    // true always recomputes every delay; false leaves them as they are.
    void EnableAutomaticSpeakersTimeAlignment(bool on);
    bool IsAutomaticSpeakersTimeAlignment() const { return automaticTimeAlignment; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void OutputChannelDelayChanged(unsigned int channel) override;
    void OutputChannelFilterChanged(unsigned int channel, unsigned int stage) override;
    void OutputChannelFilterChanged(unsigned int channel, BiquadComponentParameterIndex which,
                                    unsigned int stage) override;
    void OutputChannelComponentApplyToAll(unsigned int channel) override;

    OutputChannelComponent* GetChannel(unsigned int channel) const
    {
        return channel < channels.size() ? channels[channel] : nullptr;
    }
    juce::TabbedComponent& GetTabs() const { return *tabs; }
    const Vorn::CartesianVector& GetSpeakerPosition(unsigned int channel) const { return speakerPositions[channel]; }

protected:
    void updateSpeakersTimeAlignment();

private:
    void addChannel(unsigned int i);
    void storeStage(unsigned int channel, unsigned int stage, const BiquadComponentParameter& p);
    void keepStripsStage(unsigned int channel, unsigned int stage);
    template <typename T>
    void setStageField(unsigned int channel, unsigned int stage, T value, bool notify,
                       T BiquadComponentParameter::*field, void (OutputChannelComponent::*show)(unsigned int, T, bool));

    std::vector<OutputChannelComponent*> channels;  // owned by the tabs
    unsigned int numSpeakers;
    unsigned int numCascades;
    bool automaticTimeAlignment = false;
    std::vector<Vorn::CartesianVector> speakerPositions;
    std::vector<OutputComponentParameters> channelParameters;
    VornGui::ListenerSet<OutputComponentListener> listeners;
    std::unique_ptr<juce::TabbedComponent> tabs;
};
