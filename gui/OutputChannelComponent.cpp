/*
 * Edits one output channel: its alignment delay, shown both as milliseconds and as metres, and its
 * equalizer, held in a child cascade. The delay slider is the master value. Moving the distance
 * slider only sets the delay, whose own change message then refreshes the distance and reports to
 * the listeners. Edits in the cascade are passed on under this component's channel index. The
 * speaker position is display only.
 */
#include "OutputChannelComponent.h"

#include "VornPageHelpers.h"

#include "room/VornDefaultParameters.h"

#include <algorithm>

using Defaults = Vorn::VornDefaultParameters;

namespace {

// The range is set here so that later setValue calls are limited to it and snapped to steps of
// 0.01. The caller still has to add the listener and make the slider visible.
std::unique_ptr<juce::Slider> makeSlider(double max)
{
    auto slider = std::make_unique<juce::Slider>();
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 84, 20);
    slider->setRange(0.0, max, 0.01);
    slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xff545454));
    slider->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00ffffff));
    slider->setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00808080));
    VornGui::readTypedNumbersOnly(*slider);
    return slider;
}

// Bound first, so NaN becomes the lower bound.
float clampDelay(float ms)
{
    // std::max returns its first argument when the comparison is false, as it is with NaN, so the
    // limit has to come first.
    return std::min(std::max(Defaults::MinSpeakerDelayForTimeAlignment, ms), Defaults::MaxSpeakerDelayForTimeAlignment);
}

}  // namespace

OutputChannelComponent::OutputChannelComponent(unsigned int channelIndex_, unsigned int numCascades_)
    : channelIndex(channelIndex_), numCascades(numCascades_)
{
    alignmentGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Speaker Alignment");
    alignmentGroup->setTextLabelPosition(juce::Justification::centredLeft);
    addAndMakeVisible(alignmentGroup.get());
    equalizerGroup = std::make_unique<juce::GroupComponent>(juce::String(), juce::String());
    equalizerGroup->setTextLabelPosition(juce::Justification::centredLeft);
    addAndMakeVisible(equalizerGroup.get());

    delaySlider = makeSlider(100.0);
    delaySlider->setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0x001111ee));
    delaySlider->addListener(this);
    addAndMakeVisible(delaySlider.get());
    delayLabel = VornGui::makeTextLabel("delay", 13.0f, juce::Justification::centredRight);
    addAndMakeVisible(delayLabel.get());
    // Sound covers 34.3 m in 100 ms at 343 m/s, so both sliders span the same range.
    distanceSlider = makeSlider(34.3);
    distanceSlider->addListener(this);
    addAndMakeVisible(distanceSlider.get());
    distanceLabel = VornGui::makeTextLabel("distance offset", 13.0f, juce::Justification::centredRight);
    addAndMakeVisible(distanceLabel.get());

    xLabel = VornGui::makeTextLabel("x = ", 15.0f, juce::Justification::centredRight);
    yLabel = VornGui::makeTextLabel("y = ", 15.0f, juce::Justification::centredRight);
    zLabel = VornGui::makeTextLabel("z =", 15.0f, juce::Justification::centredRight);
    xValueLabel = VornGui::makeTextLabel(juce::String(), 15.0f, juce::Justification::centredLeft);
    yValueLabel = VornGui::makeTextLabel(juce::String(), 15.0f, juce::Justification::centredLeft);
    zValueLabel = VornGui::makeTextLabel(juce::String(), 15.0f, juce::Justification::centredLeft);
    for (auto* l : {xLabel.get(), yLabel.get(), zLabel.get(), xValueLabel.get(), yValueLabel.get(), zValueLabel.get()})
        addAndMakeVisible(l);

    cascade = std::make_unique<BiquadCascadeComponent>(numCascades, channelIndex);
    addAndMakeVisible(cascade.get());
    positionGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Speaker Position");
    positionGroup->setTextLabelPosition(juce::Justification::centredLeft);
    addAndMakeVisible(positionGroup.get());

    // setSize calls resized at once, and that uses every child, so it must stay below the creation
    // of the last one.
    setSize(730, 390);
    cascade->addListener(this);
    float const delay = clampDelay(Defaults::DefaultSpeakerDelayForTimeAlignment);
    // The message is delivered later from the message loop, so listeners added right after
    // construction can still hear it. JUCE sends it only if the value differs from the slider's
    // present one.
    delaySlider->setValue(delay, juce::sendNotificationAsync);
    // Set silently, because the distance branch of sliderValueChanged would write a rounded value
    // back: 1 ms is 0.343 m, shown as 0.34, which converts back to 0.99 ms.
    distanceSlider->setValue(delay * MetresPerMs, juce::dontSendNotification);
    // The index counts from zero and the title from one: channel 0 reads "Speaker 1 EQ".
    equalizerGroup->setText("Speaker " + juce::String(channelIndex + 1) + " EQ");
    delaySlider->setTextValueSuffix(" ms");
    distanceSlider->setTextValueSuffix(" m");
}

OutputChannelComponent::~OutputChannelComponent()
{
    // The cascade is still alive here, since members are destroyed only after this body has run.
    cascade->removeListener(this);
}

// Out-of-range values are clamped and NaN gives the minimum. With notify the listeners hear of it
// later, through sliderValueChanged, and only if the delay really changed; without it both sliders
// move silently.
void OutputChannelComponent::SetDelay(float milliseconds, bool notify)
{
    float const delay = clampDelay(milliseconds);
    delaySlider->setValue(delay, notify ? juce::sendNotificationAsync : juce::dontSendNotification);
    distanceSlider->setValue(delay * MetresPerMs, juce::dontSendNotification);
}

void OutputChannelComponent::SetSpeakerPosition(const Vorn::CartesianVector& position)
{
    xValueLabel->setText(juce::String(position.x, 2), juce::dontSendNotification);
    yValueLabel->setText(juce::String(position.y, 2), juce::dontSendNotification);
    zValueLabel->setText(juce::String(position.z, 2), juce::dontSendNotification);
}

// Changes visibility only: the delay keeps its value while hidden, and SetDelay still works on it.
// The speaker position stays in view.
void OutputChannelComponent::EnableSpeakersTimeAlignment(bool enable)
{
    delaySlider->setVisible(enable);
    distanceSlider->setVisible(enable);
    alignmentGroup->setVisible(enable);
    distanceLabel->setVisible(enable);
    delayLabel->setVisible(enable);
}

void OutputChannelComponent::EnableSpeakersEqualizer(bool enable)
{
    equalizerGroup->setVisible(enable);
    cascade->setVisible(enable);
}

// The delay goes through the same clamp and asynchronous message as in the constructor, so
// listeners are told only if it was not already at its default.
void OutputChannelComponent::ResetToDefaults()
{
    cascade->ResetToDefaults();
    float const delay = clampDelay(Defaults::DefaultSpeakerDelayForTimeAlignment);
    delaySlider->setValue(delay, juce::sendNotificationAsync);
    distanceSlider->setValue(delay * MetresPerMs, juce::dontSendNotification);
}

void OutputChannelComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffdbdbdb));
}

void OutputChannelComponent::resized()
{
    // Fixed pixel positions that ignore the current size, laid out for the 730 by 390 set in the
    // constructor. The groups are siblings of what they frame, not parents, so a control moved
    // here needs its frame moved too: the cascade spans x 296 to 626 inside a group from 288 to
    // 632.
    alignmentGroup->setBounds(8, 200, 272, 128);
    equalizerGroup->setBounds(288, 0, 344, 376);
    delaySlider->setBounds(104, 236, 160, 20);
    delayLabel->setBounds(40, 236, 56, 20);
    distanceSlider->setBounds(104, 276, 160, 20);
    distanceLabel->setBounds(10, 276, 94, 20);
    xLabel->setBounds(16, 64, 44, 24);
    yLabel->setBounds(16, 96, 44, 24);
    zLabel->setBounds(16, 128, 44, 24);
    xValueLabel->setBounds(64, 64, 64, 24);
    yValueLabel->setBounds(64, 96, 64, 24);
    zValueLabel->setBounds(64, 128, 64, 24);
    cascade->setBounds(296, 17, 330, 355);
    positionGroup->setBounds(8, 40, 216, 128);
}

void OutputChannelComponent::BiquadCascadeComponentChanged(unsigned int stage, unsigned int)
{
    // This overload doesn't say which parameter changed, so the stage is reported once for each of
    // the four. A change in stage 2 gives four calls, all with stage 2 and this channel's index.
    for (auto which : {FreqIndex, QIndex, dBGainIndex, FilterTypeIndex})
        tell([&](OutputChannelComponentListener& l) { l.OutputChannelFilterChanged(channelIndex, which, stage); });
}

void OutputChannelComponent::BiquadCascadeComponentChanged(unsigned int stage, unsigned int,
                                                           BiquadComponentParameterIndex which)
{
    tell([&](OutputChannelComponentListener& l) { l.OutputChannelFilterChanged(channelIndex, which, stage); });
}

void OutputChannelComponent::BiquadCascadeComponentApplyToAll(unsigned int)
{
    // Names only the source channel; copying its settings to the others is left to the listeners.
    tell([&](OutputChannelComponentListener& l) { l.OutputChannelComponentApplyToAll(channelIndex); });
}

void OutputChannelComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider == nullptr)
        return;
    float const v = static_cast<float>(slider->getValue());
    if (slider == delaySlider.get()) {
        // Runs for a drag, a typed value and a notifying setValue alike. The silent update keeps
        // the two sliders from calling each other in a loop.
        distanceSlider->setValue(v * MetresPerMs, juce::dontSendNotification);
        tell([&](OutputChannelComponentListener& l) { l.OutputChannelDelayChanged(channelIndex); });
    } else if (slider == distanceSlider.get()) {
        // Only the delay is a parameter: its own change message reports.
        delaySlider->setValue(v * MsPerMetre, juce::sendNotificationAsync);
    }
}
