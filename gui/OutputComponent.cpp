/*
 * Runs the page that edits the loudspeakers, with one strip for each channel. A stage setter
 * writes the record, passes the value to the strip and then reads the strip's knobs back; an edit
 * made on a strip arrives through the OutputChannel callbacks, which refresh the record before the
 * page's listeners are told. Delays stay in the strips and are read from there. The vectors
 * channels, channelParameters and speakerPositions are indexed by channel and must keep equal
 * lengths. Setters and getters here index them unchecked, so the caller keeps channel and stage in
 * range.
 */
#include "OutputComponent.h"

#include "geometry/VornGeometryUtils.h"

namespace {

// Channels count from 0 and tab names from 1, so channel 0 becomes Speaker1. SetNumSpeakers finds
// a tab by this text, so a tab must keep the name it was given.
juce::String tabName(unsigned int channel)
{
    return "Speaker" + juce::String(channel + 1);
}

}  // namespace

// The channel pointers start as null and are filled by addChannel in the loop at the end.
OutputComponent::OutputComponent(unsigned int numSpeakers_, unsigned int numCascades_)
    : channels(numSpeakers_, nullptr),
      numSpeakers(numSpeakers_),
      numCascades(numCascades_),
      speakerPositions(numSpeakers_),
      channelParameters(numSpeakers_, OutputComponentParameters(numCascades_))
{
    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    tabs->setTabBarDepth(20);
    addAndMakeVisible(tabs.get());
    automaticTimeAlignment = false;
    // setSize leads to resized, which dereferences tabs, so the tabs have to exist by now.
    setSize(760, 400);
    for (unsigned int i = 0; i < numSpeakers; ++i)
        addChannel(i);
}

OutputComponent::~OutputComponent()
{
    // The page stops listening before the reset below deletes the strips, so a strip cannot report
    // to a page that is being torn down.
    for (auto* c : channels)
        if (c != nullptr)
            c->removeListener(this);
    tabs.reset();
}

// Expects channels to have an entry i already: the constructor and SetNumSpeakers size the vector
// first.
void OutputComponent::addChannel(unsigned int i)
{
    auto* strip = new OutputChannelComponent(i, numCascades);
    channels[i] = strip;
    strip->addListener(this);
    // The tab component owns and deletes the strip.
    tabs->addTab(tabName(i), juce::Colours::lightgrey, strip, true);
}

// Going from 4 to 2 removes channels 2 and 3; going from 2 to 4 appends channels 2 and 3 with
// default records. An equal count changes nothing.
void OutputComponent::SetNumSpeakers(unsigned int count)
{
    if (count < numSpeakers) {
        for (unsigned int i = count; i < numSpeakers; ++i) {
            if (channels[i] != nullptr)
                channels[i]->removeListener(this);
            auto const names = tabs->getTabNames();
            // Looked up by name because the indices shift while tabs are removed: going from 4 to
            // 2, Speaker3 is removed at index 2, and Speaker4 then sits at index 2 as well.
            int const tab = names.indexOf(tabName(i));
            if (tab >= 0)
                tabs->removeTab(tab);
        }
        // The strips are deleted along with their tabs, so the pointers to them are dropped here
        // before anything can use them.
        channels.resize(count);
        channelParameters.resize(count);
        speakerPositions.resize(count);
        // Removing the tab on show leaves none selected and the page blank.
        if (count > 0 && tabs->getCurrentTabIndex() < 0)
            tabs->setCurrentTabIndex(static_cast<int>(count) - 1);
    } else if (count > numSpeakers) {
        speakerPositions.resize(count);
        // The vectors grow before addChannel runs, because it writes to channels[i].
        channels.resize(count, nullptr);
        channelParameters.resize(count, OutputComponentParameters(numCascades));
        for (unsigned int i = numSpeakers; i < count; ++i)
            addChannel(i);
    }
    numSpeakers = count;
}

// ---------------------------------------------------------------- setters

void OutputComponent::storeStage(unsigned int channel, unsigned int stage, const BiquadComponentParameter& p)
{
    channelParameters[channel].filters[stage] = p;
}

// The strip's knobs bring a value to their range and step at once (their
// report, when there is one, comes later): the record takes what they show, so
// that what is read back and sent on is what the strip shows, also when the
// strip reports nothing (no notification, or no change).
void OutputComponent::keepStripsStage(unsigned int channel, unsigned int stage)
{
    BiquadComponent* editor = channels[channel]->GetCascade().GetStageEditor(stage);
    if (!editor)
        return;
    // The filter type is not read back; the value stored by the caller stands.
    auto& stored = channelParameters[channel].filters[stage];
    stored.freq = static_cast<float>(editor->GetFrequencyKnob().getValue());
    stored.Q = static_cast<float>(editor->GetQKnob().getValue());
    stored.dBGain = static_cast<float>(editor->GetGainKnob().getValue());
}

// No record is written, because the strip holds the delay and GetOuputComponentParameters asks it.
void OutputComponent::SetDelay(unsigned int channel, float milliseconds, bool notify)
{
    channels[channel]->SetDelay(milliseconds, notify);
}

// One field of one stage: kept here, then shown on the channel's strip.
template <typename T>
void OutputComponent::setStageField(unsigned int channel, unsigned int stage, T value, bool notify,
                                    T BiquadComponentParameter::*field,
                                    void (OutputChannelComponent::*show)(unsigned int, T, bool))
{
    // The arguments field and show must name the same quantity, since one is written to the record
    // and the other sets it on the strip. The compiler catches a mismatch of types, but not freq
    // paired with SetQ, as both are floats.
    channelParameters[channel].filters[stage].*field = value;
    (channels[channel]->*show)(stage, value, notify);
    keepStripsStage(channel, stage);
}

void OutputComponent::SetFilterType(unsigned int channel, unsigned int stage, Vorn::BiquadFilterType type, bool notify)
{
    setStageField(channel, stage, type, notify, &BiquadComponentParameter::filterType,
                  &OutputChannelComponent::SetFilterType);
}

void OutputComponent::SetFreq(unsigned int channel, unsigned int stage, float hertz, bool notify)
{
    setStageField(channel, stage, hertz, notify, &BiquadComponentParameter::freq, &OutputChannelComponent::SetFreq);
}

void OutputComponent::SetQ(unsigned int channel, unsigned int stage, float q, bool notify)
{
    setStageField(channel, stage, q, notify, &BiquadComponentParameter::Q, &OutputChannelComponent::SetQ);
}

void OutputComponent::SetdBGain(unsigned int channel, unsigned int stage, float dB, bool notify)
{
    setStageField(channel, stage, dB, notify, &BiquadComponentParameter::dBGain, &OutputChannelComponent::SetdBGain);
}

// Stops at the shorter of the two counts: with 4 stages and 2 values, stages 0 and 1 are set while
// 2 and 3 keep theirs. The call inside is the single-stage overload, which takes the stage first.
void OutputComponent::SetParameters(unsigned int channel, std::vector<BiquadComponentParameter> values, bool notify)
{
    for (unsigned int stage = 0; stage < numCascades && stage < values.size(); ++stage)
        SetParameters(stage, channel, values[stage], notify);
}

void OutputComponent::SetParameters(unsigned int stage, unsigned int channel, const BiquadComponentParameter& p,
                                    bool notify)
{
    // This step supplies the filter type for good; the three numbers are replaced below by what
    // the knobs show.
    storeStage(channel, stage, p);
    channels[channel]->SetParameters(stage, p, notify);
    keepStripsStage(channel, stage);
}

void OutputComponent::SetParameter(unsigned int stage, unsigned int channel, const BiquadComponentParameter& p,
                                   BiquadComponentParameterIndex which, bool notify)
{
    // Just the field named by which is taken from p, so its other fields do not reach the record.
    auto& stored = channelParameters[channel].filters[stage];
    switch (which) {
    case FreqIndex: stored.freq = p.freq; break;
    case QIndex: stored.Q = p.Q; break;
    case dBGainIndex: stored.dBGain = p.dBGain; break;
    case FilterTypeIndex: stored.filterType = p.filterType; break;
    }
    channels[channel]->SetParameter(stage, p, which, notify);
    keepStripsStage(channel, stage);
}

// This getter and the next three answer from the record, not from the strip.
Vorn::BiquadFilterType OutputComponent::GetFilterType(unsigned int stage, unsigned int channel) const
{
    return channelParameters[channel].filters[stage].filterType;
}

float OutputComponent::GetFreq(unsigned int stage, unsigned int channel) const
{
    return channelParameters[channel].filters[stage].freq;
}

float OutputComponent::GetdBGain(unsigned int stage, unsigned int channel) const
{
    return channelParameters[channel].filters[stage].dBGain;
}

float OutputComponent::GetQ(unsigned int stage, unsigned int channel) const
{
    return channelParameters[channel].filters[stage].Q;
}

void OutputComponent::GetOuputComponentParameters(unsigned int channel, OutputComponentParameters& out)
{
    // Assigning the whole vector gives out as many stages as the record has, whatever it held
    // before.
    out.filters = channelParameters[channel].filters;
    out.delay = channels[channel]->GetDelay();
}

void OutputComponent::GetOuputComponentParameters(unsigned int channel, OutputComponentParameters& out,
                                                  unsigned int stage)
{
    // The vector in out must already reach this stage, and out.delay is left alone.
    out.filters[stage] = channelParameters[channel].filters[stage];
}

void OutputComponent::SetOuputComponentParameters(unsigned int channel, const OutputComponentParameters& in,
                                                  OutputComponentParametersIndex which, bool notify)
{
    // One call applies either the delay or the stages, not both. Stages beyond the end of
    // in.filters keep their values.
    if (which == OutputDelayIndex) {
        channels[channel]->SetDelay(in.delay, notify);
    } else if (which == OutputFilterIndex) {
        for (unsigned int stage = 0; stage < numCascades && stage < in.filters.size(); ++stage)
            SetParameters(stage, channel, in.filters[stage], notify);
    }
}

void OutputComponent::SetOuputComponentParameters(unsigned int channel, const OutputComponentParameters& in,
                                                  OutputComponentParametersIndex which, unsigned int stage,
                                                  bool notify)
{
    // A delay index does nothing here, as a delay has no stage. The check covers the size of
    // in.filters; keeping stage below numCascades is up to the caller.
    if (which == OutputFilterIndex && stage < in.filters.size())
        SetParameters(stage, channel, in.filters[stage], notify);
}

void OutputComponent::EnableSpeakersTimeAlignment(unsigned int channel, bool enable)
{
    channels[channel]->EnableSpeakersTimeAlignment(enable);
}

void OutputComponent::EnableSpeakersEqualizer(unsigned int channel, bool enable)
{
    channels[channel]->EnableSpeakersEqualizer(enable);
}

void OutputComponent::ResetToDefaults()
{
    for (auto* c : channels)
        c->ResetToDefaults();
}

void OutputComponent::SetSpeakerPosition(unsigned int channel, const Vorn::CartesianVector& position)
{
    // Stored first, because the alignment below reads speakerPositions. It works on the positions
    // of all speakers together, so moving one speaker can change the delays of others.
    speakerPositions[channel] = position;
    channels[channel]->SetSpeakerPosition(position);
    if (automaticTimeAlignment)
        updateSpeakersTimeAlignment();
}

void OutputComponent::EnableAutomaticSpeakersTimeAlignment(bool on)
{
    automaticTimeAlignment = on;
    if (on)
        updateSpeakersTimeAlignment();
}

void OutputComponent::updateSpeakersTimeAlignment()
{
    float radius = 0.0f;
    std::vector<Vorn::CartesianVector> projected;
    std::vector<float> delays;
    // The results wanted here are the delays; radius and projected are passed because the call
    // requires them.
    Vorn::ComputeSpeakersTimeDelays(speakerPositions, radius, projected, delays);
    // Sent with notify on, so that listeners hear of a computed delay as they do of one set by
    // hand. The second bound covers a result with fewer delays than speakers.
    for (unsigned int channel = 0; channel < numSpeakers && channel < delays.size(); ++channel)
        channels[channel]->SetDelay(delays[channel], true);
}

// ---------------------------------------------------------------- strips' reports

void OutputComponent::OutputChannelDelayChanged(unsigned int channel)
{
    listeners.call([&](OutputComponentListener& l) { l.OutputComponentChanged(channel, OutputDelayIndex); });
}

void OutputComponent::OutputChannelFilterChanged(unsigned int channel, BiquadComponentParameterIndex which,
                                                 unsigned int stage)
{
    // The indices are checked before they are used on the vectors; a report outside the range is
    // dropped and no listener is called.
    if (channel >= channels.size() || stage >= numCascades)
        return;
    // Copied before the listeners are told: they receive indices and read the value back from the
    // record.
    channels[channel]->GetParameter(stage, which, channelParameters[channel].filters[stage]);
    listeners.call([&](OutputComponentListener& l) { l.OutputComponentChanged(channel, OutputFilterIndex, stage); });
}

void OutputComponent::OutputChannelFilterChanged(unsigned int channel, unsigned int stage)
{
    if (channel >= channels.size() || stage >= numCascades)
        return;
    // This form stands for a whole stage, so the stage is copied in full. The listeners get the
    // same call as for a single value.
    channels[channel]->GetParameters(stage, channelParameters[channel].filters[stage]);
    listeners.call([&](OutputComponentListener& l) { l.OutputComponentChanged(channel, OutputFilterIndex, stage); });
}

void OutputComponent::OutputChannelComponentApplyToAll(unsigned int source)
{
    if (source >= channels.size())
        return;
    // The source's record, not the strip's copy: the cascade editor's copy
    // follows only what its controls report, so values set without notify
    // would be replaced by stale ones on every channel, the source included.
    auto const& record = channelParameters[source];
    // The values go to the strips with notify on rather than straight into the records; the
    // strips' reports then update the records and reach the listeners. With 8 channels of 3 stages
    // this makes 7 * 3 = 21 calls.
    for (unsigned int channel = 0; channel < numSpeakers; ++channel) {
        if (channel == source)
            continue;
        for (unsigned int stage = 0; stage < numCascades; ++stage)
            channels[channel]->SetParameters(stage, record.filters[stage], true);
    }
}

// ---------------------------------------------------------------- component

void OutputComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffdbdbdb));
}

void OutputComponent::resized()
{
    // A margin of 8 on both sides fills the page width: 8 + 744 + 8 = 760.
    tabs->setBounds(8, 0, 744, 400);
}
