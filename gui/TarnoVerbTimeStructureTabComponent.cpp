/*
 * Shows and edits the reverberator's time structure with sliders, two toggles and a drawn
 * echogram. The controls themselves are the store of the values: a setter clamps its value, then
 * writes the slider, the value label and, for some values, the echogram, and the getters read the
 * controls back. A slider moved by the user arrives in sliderValueChanged, goes through the same
 * setter silently and is then announced to the listeners by index. Several delay limits are read
 * from neighbouring sliders, so the order in which delays are set decides where they land.
 */
#include "TarnoVerbTimeStructureTabComponent.h"

#include "room/VornRoomIRParameters.h"

#include <algorithm>
#include <cmath>

using P = Vorn::VornDefaultParameters;

// Copies the one field that the index names and leaves the rest of the target alone. The unsigned
// cast turns a negative index into a large number, so it falls to the default with the other
// unknown indices and copies nothing.
void CopyTimeStructureField(TimeStructureParameters const& from, TimeStructureParameters& to,
                            TimeStructureParametersIndex index)
{
    switch (static_cast<unsigned int>(index)) {
        case TimeStructureReverbGain: to.reverbGain = from.reverbGain; break;
        case TimeStructureDecayTime: to.decayTime = from.decayTime; break;
        case TimeStructureDecayTimeLow: to.decayTimeLow = from.decayTimeLow; break;
        case TimeStructureDecayTimeMed: to.decayTimeMed = from.decayTimeMed; break;
        case TimeStructureDecayTimeHigh: to.decayTimeHigh = from.decayTimeHigh; break;
        case TimeStructureFreqLow: to.freqLow = from.freqLow; break;
        case TimeStructureFreqHigh: to.freqHigh = from.freqHigh; break;
        case TimeStructureEarlyMin: to.earlyMin = from.earlyMin; break;
        case TimeStructureEarlyMax: to.earlyMax = from.earlyMax; break;
        case TimeStructureEarlyDistr: to.earlyDistr = from.earlyDistr; break;
        case TimeStructureEarlyShape: to.earlyShape = from.earlyShape; break;
        case TimeStructureEarlyWidth: to.earlyWidth = from.earlyWidth; break;
        case TimeStructureClusterMin: to.clusterMin = from.clusterMin; break;
        case TimeStructureClusterMax: to.clusterMax = from.clusterMax; break;
        case TimeStructureClusterDistr: to.clusterDistr = from.clusterDistr; break;
        case TimeStructureReverbStart: to.reverbStart = from.reverbStart; break;
        case TimeStructureModalDensity: to.modalDensity = from.modalDensity; break;
        case TimeStructureAir: to.air = from.air; break;
        case TimeStructureInfinite: to.infinite = from.infinite; break;
        case TimeStructureAirFreq: to.airFreq = from.airFreq; break;
        // A new index without a case of its own would end here, and the getter that takes an index
        // would then leave the caller's field as it was.
        default: break;
    }
}

namespace {

const juce::Colour tabBackground(0xffdbdbdb);
const juce::Colour thumbColour(0xff545454);

// Raise to lo, then lower to hi: where the bounds cross, hi wins.
float raiseThenLower(float v, float lo, float hi)
{
    // With bounds 10 and 8, a value of 5 is raised to 10 and then lowered to 8. std::clamp is
    // undefined for such crossed bounds, and some bounds here are read from other sliders. A NaN
    // passes through both calls unchanged, so the callers reject it first.
    return std::min(std::max(v, lo), hi);
}

// Fixed decimals, rounded half away from zero, no negative zero.
juce::String formatValue(float v, int decimals, const char* unit)
{
    // With two decimals the scale is 100: 1.234 becomes 123.4, rounds to 123 and comes back as
    // 1.23.
    const double scale = std::pow(10.0, decimals);
    double r = std::round(static_cast<double>(v) * scale) / scale;
    // At two decimals -0.004 rounds to -0.0, which compares equal to 0.0; the assignment drops the
    // sign, so the label reads 0.00 and not -0.00.
    if (r == 0.0)
        r = 0.0;
    return juce::String(r, decimals) + unit;
}

float valueOf(const juce::Slider& s)
{
    // Narrows the slider's double to the float used by the setters and the parameter structure.
    // The slider has already fitted the value to its own range and step, so the result can differ
    // slightly from what was passed to setValue.
    return static_cast<float>(s.getValue());
}

juce::NotificationType asyncIf(bool notify)
{
    // Asynchronous, so that a setter returns before its slider reports: juce posts the change and
    // calls sliderValueChanged later from the message loop. A slider whose value did not change
    // posts nothing.
    return notify ? juce::sendNotificationAsync : juce::dontSendNotification;
}

// The fold over the comma operator runs from left to right, so the components are deleted in
// argument order and not in the reverse order of declaration that the members' own destruction
// would follow.
template <typename... Owners>
void deleteInOrder(Owners&... owners)
{
    (owners.reset(), ...);
}

}  // namespace

TarnoVerbTimeStructureTabComponent::TarnoVerbTimeStructureTabComponent(juce::String const& name,
                                                                       unsigned int internals)
    : juce::Component(name), numInternals(internals)
{
    // The four helpers below fill the owning member first and then add it to the tab. juce paints
    // later children over earlier ones, so the order of the calls matters: a group is made before
    // the controls it frames.
    auto group = [this](std::unique_ptr<juce::GroupComponent>& member, const char* componentName,
                        const char* title, bool blackText) {
        member = std::make_unique<juce::GroupComponent>(componentName, title);
        addAndMakeVisible(member.get());
        if (blackText)
            member->setColour(juce::GroupComponent::textColourId, juce::Colours::black);
    };
    auto label = [this](std::unique_ptr<juce::Label>& member, const char* componentName, const char* text,
                        float height, juce::Justification justification) {
        member = std::make_unique<juce::Label>(componentName, text);
        addAndMakeVisible(member.get());
        member->setFont(juce::Font(height, juce::Font::plain));
        member->setJustificationType(justification);
        member->setEditable(false, false, false);
        member->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        member->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    };
    auto slider = [this](std::unique_ptr<juce::Slider>& member, const char* componentName, double min, double max,
                         double step) {
        member = std::make_unique<juce::Slider>(componentName);
        addAndMakeVisible(member.get());
        // The range binds values set from code as well as drags: juce fits whatever setValue
        // receives to the range and to the nearest step.
        member->setRange(min, max, step);
        member->setSliderStyle(juce::Slider::LinearHorizontal);
        member->setTextBoxStyle(juce::Slider::NoTextBox, false, 80, 20);
        member->setColour(juce::Slider::thumbColourId, thumbColour);
        member->setColour(juce::Slider::textBoxBackgroundColourId, tabBackground);
        member->setColour(juce::Slider::textBoxOutlineColourId, tabBackground);
        member->addListener(this);
    };
    auto toggle = [this](std::unique_ptr<juce::ToggleButton>& member, const char* componentName) {
        member = std::make_unique<juce::ToggleButton>(componentName);
        addAndMakeVisible(member.get());
        member->setTooltip(componentName);
        // The label beside the toggle carries the caption.
        member->setButtonText({});
        member->addListener(this);
    };
    const auto right = juce::Justification::centredRight;
    const auto left = juce::Justification::centredLeft;
    const char* newLabel = "new label";
    // Placeholder for the value labels; the setters run at the end of the constructor replace it
    // with the formatted value.
    const char* labelText = "label text";

    group(optionsGroup, "new group", "options", true);
    group(frequenciesGroup, "new group", "frequencies", true);
    group(decayTimesGroup, "new group", "Decay Times", true);
    impulseResponse = std::make_unique<ImpulseResponseComponent>(numInternals);
    addAndMakeVisible(impulseResponse.get());
    label(globalLabel, newLabel, "Global", 11.0f, right);
    label(lowLabel, newLabel, "Low", 11.0f, right);
    label(medLabel, newLabel, "Med", 11.0f, right);
    label(highLabel, newLabel, "High", 11.0f, right);
    label(freqLowLabel, newLabel, "Low", 11.0f, right);
    label(freqHighLabel, newLabel, "High", 11.0f, right);
    slider(decayTimeSlider, "tr0", 0.1, 10.0, 0.01);
    slider(decayTimeLowSlider, "trl", 0.1, 10.0, 0.01);
    slider(decayTimeMedSlider, "trm", 0.1, 10.0, 0.01);
    slider(decayTimeHighSlider, "trh", 0.1, 1.0, 0.01);
    slider(freqLowSlider, "fl", 20.0, 20000.0, 1.0);
    slider(freqHighSlider, "fh", 20.0, 20000.0, 1.0);
    resetButton = std::make_unique<juce::TextButton>("ResetButton", juce::String());
    addAndMakeVisible(resetButton.get());
    resetButton->setButtonText("Reset");
    resetButton->addListener(this);
    toggle(airButton, "air");
    toggle(infiniteButton, "infinite");
    label(airFreqLabel, newLabel, "Air frequency", 11.0f, left);
    label(decayTimeValueLabel, newLabel, labelText, 12.0f, left);
    label(decayTimeLowValueLabel, newLabel, labelText, 12.0f, left);
    label(decayTimeMedValueLabel, newLabel, labelText, 12.0f, left);
    label(decayTimeHighValueLabel, newLabel, labelText, 12.0f, left);
    group(timeStructureGroup, "TimeStructureGroup", "Time Structure", false);
    // Ten sliders share this component name, so a name cannot tell them apart; sliderValueChanged
    // compares pointers instead.
    slider(earlyMinSlider, "rev", 1.0, 120.0, 0.01);
    slider(earlyMaxSlider, "rev", 1.0, 120.0, 0.01);
    slider(earlyDistrSlider, "rev", 0.1, 0.9, 0.01);
    slider(earlyShapeSlider, "rev", 0.0, 1.0, 0.01);
    slider(earlyWidthSlider, "rev", 10.0, 180.0, 0.1);
    slider(clusterMinSlider, "rev", 1.0, 300.0, 0.01);
    slider(clusterMaxSlider, "rev", 1.0, 300.0, 0.01);
    slider(clusterDistrSlider, "rev", 0.1, 0.9, 0.01);
    slider(reverbStartSlider, "rev", 1.0, 500.0, 0.01);
    slider(modalDensitySlider, "rev", 0.2, 2.0, 0.01);
    label(earlyMinLabel, "EarlyMinLabel", "Early min", 12.0f, right);
    label(earlyMaxLabel, "EarlyMaxLabel", "Early max", 12.0f, right);
    label(earlyDistrLabel, "EarlyDistrLabel", "Early distr", 12.0f, right);
    label(earlyShapeLabel, "EarlyShapeLabel", "Early shape", 12.0f, right);
    label(earlyWidthLabel, "EarlyWidthLabel", "Early width", 12.0f, right);
    label(clusterMinLabel, "ClusterMinLabel", "Cluster min", 12.0f, right);
    label(clusterMaxLabel, "ClusterMaxLabel", "Cluster max", 12.0f, right);
    label(clusterDistrLabel, "ClusterDistrLabel", "Cluster distr", 12.0f, right);
    label(reverbStartLabel, "ReverbStartLabel", "Reverb start", 12.0f, right);
    label(modalDensityLabel, "ModalDensityLabel", "Modal density", 12.0f, right);
    label(earlyMinValueLabel, newLabel, labelText, 12.0f, left);
    label(earlyMaxValueLabel, newLabel, labelText, 12.0f, left);
    label(earlyDistrValueLabel, newLabel, labelText, 12.0f, left);
    label(earlyShapeValueLabel, newLabel, labelText, 12.0f, left);
    label(earlyWidthValueLabel, newLabel, labelText, 12.0f, left);
    label(clusterMinValueLabel, newLabel, labelText, 12.0f, left);
    label(clusterMaxValueLabel, newLabel, labelText, 12.0f, left);
    label(clusterDistrValueLabel, newLabel, labelText, 12.0f, left);
    label(reverbStartValueLabel, newLabel, labelText, 12.0f, left);
    label(modalDensityValueLabel, newLabel, labelText, 12.0f, left);
    label(freqLowValueLabel, newLabel, labelText, 12.0f, left);
    label(freqHighValueLabel, newLabel, labelText, 12.0f, left);
    label(airAbsorptionLabel, "EarlyMinLabel", "Air Absorption", 12.0f, left);
    label(infiniteLabel, "EarlyMinLabel", "Infinite", 12.0f, left);
    slider(airFreqSlider, "airfreq", 20.0, 20000.0, 1.0);
    label(airFreqValueLabel, newLabel, labelText, 12.0f, left);
    // The gain is a bar: its own background, no visible track.
    reverbGainSlider = std::make_unique<juce::Slider>("gain");
    addAndMakeVisible(reverbGainSlider.get());
    reverbGainSlider->setRange(-30.0, 30.0, 0.01);
    reverbGainSlider->setSliderStyle(juce::Slider::LinearBar);
    reverbGainSlider->setTextBoxStyle(juce::Slider::NoTextBox, false, 80, 20);
    reverbGainSlider->setColour(juce::Slider::backgroundColourId, tabBackground);
    reverbGainSlider->setColour(juce::Slider::thumbColourId, thumbColour);
    reverbGainSlider->setColour(juce::Slider::trackColourId, juce::Colour(0x00dbdbdb));
    reverbGainSlider->setColour(juce::Slider::textBoxBackgroundColourId, tabBackground);
    reverbGainSlider->setColour(juce::Slider::textBoxOutlineColourId, tabBackground);
    reverbGainSlider->addListener(this);
    label(reverbGainLabel, newLabel, "Reverb Gain", 11.0f, right);
    label(reverbGainValueLabel, newLabel, labelText, 12.0f, left);
    slider(roomSizeSlider, "", 10.0, 15000.0, 10.0);
    label(roomSizeValueLabel, newLabel, labelText, 12.0f, left);
    label(roomSizeLabel, "RoomSizeLabel", "Room size", 12.0f, right);

    // These two calls replace the literal ranges given above, so that the ends of the sliders
    // agree with the limits to which SetModalDensity and SetDecayTime clamp.
    modalDensitySlider->setRange(P::MinReverbModalDensity, P::MaxReverbModalDensity, 0.01);
    decayTimeSlider->setRange(P::MinDecayTime, P::MaxDecayTime, 0.01);

    // Runs resized(), which dereferences the children without a null check, so it has to follow
    // the creation of the last one.
    setSize(920, 400);

    // Puts 2.0 at the middle of the slider's travel and so gives small values more room; on the
    // plain 0.1 to 10 scale of the low and medium sliders the middle would be 5.05. The skew is
    // worked out from the current range, so it has to come after the setRange calls.
    decayTimeSlider->setSkewFactorFromMidPoint(2.0);
    decayTimeLowSlider->setSkewFactorFromMidPoint(2.0);
    decayTimeMedSlider->setSkewFactorFromMidPoint(2.0);
    // Half of the travel now covers 20 to 4000 Hz, which is only about a fifth of the range.
    freqLowSlider->setSkewFactorFromMidPoint(4000.0);
    freqHighSlider->setSkewFactorFromMidPoint(4000.0);
    // Close to no skew at all: the plain middle of 20 to 20000 is 10010.
    airFreqSlider->setSkewFactorFromMidPoint(10000.0);

    // Sliders that move post their reports for the message loop, by which
    // time the panel listens; the air toggle reports now, to nobody.
    SetTimeStructureParameters(TimeStructureParameters(), true);
}

TarnoVerbTimeStructureTabComponent::~TarnoVerbTimeStructureTabComponent()
{
    // The list follows the order of creation. Deleting here, in the destructor's body, means that
    // the children go while the tab's Component base, their parent, is still whole.
    deleteInOrder(optionsGroup, frequenciesGroup, decayTimesGroup, impulseResponse, globalLabel, lowLabel, medLabel,
                  highLabel, freqLowLabel, freqHighLabel, decayTimeSlider, decayTimeLowSlider, decayTimeMedSlider,
                  decayTimeHighSlider, freqLowSlider, freqHighSlider, resetButton, airButton, infiniteButton,
                  airFreqLabel, decayTimeValueLabel, decayTimeLowValueLabel, decayTimeMedValueLabel,
                  decayTimeHighValueLabel, timeStructureGroup, earlyMinSlider, earlyMaxSlider, earlyDistrSlider,
                  earlyShapeSlider, earlyWidthSlider, clusterMinSlider, clusterMaxSlider, clusterDistrSlider,
                  reverbStartSlider, modalDensitySlider, earlyMinLabel, earlyMaxLabel, earlyDistrLabel,
                  earlyShapeLabel, earlyWidthLabel, clusterMinLabel, clusterMaxLabel, clusterDistrLabel,
                  reverbStartLabel, modalDensityLabel, earlyMinValueLabel, earlyMaxValueLabel, earlyDistrValueLabel,
                  earlyShapeValueLabel, earlyWidthValueLabel, clusterMinValueLabel, clusterMaxValueLabel,
                  clusterDistrValueLabel, reverbStartValueLabel, modalDensityValueLabel, freqLowValueLabel,
                  freqHighValueLabel, airAbsorptionLabel, infiniteLabel, airFreqSlider, airFreqValueLabel,
                  reverbGainSlider, reverbGainLabel, reverbGainValueLabel, roomSizeSlider, roomSizeValueLabel,
                  roomSizeLabel);
}

// Each value setter ignores a NaN, which would poison the slider and its label.

void TarnoVerbTimeStructureTabComponent::SetReverbGain(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The limits equal the slider's range, so a request for 45 leaves the slider at 30 and the
    // label at 30.00 dB.
    value = raiseThenLower(value, -30.0f, 30.0f);
    reverbGainSlider->setValue(value, asyncIf(notify));
    reverbGainValueLabel->setText(formatValue(value, 2, " dB"), juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetDecayTime(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The label and the echogram get the clamped value whether or not notify is set; notify only
    // decides if the slider reports its change.
    value = raiseThenLower(value, P::MinDecayTime, P::MaxDecayTime);
    decayTimeSlider->setValue(value, asyncIf(notify));
    decayTimeValueLabel->setText(formatValue(value, 2, " s"), juce::dontSendNotification);
    impulseResponse->SetDecayTime(value);
}

void TarnoVerbTimeStructureTabComponent::SetDecayTimeLow(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // This factor and the medium and high ones go to the echogram as decays relative to the decay
    // time, which is why their labels carry no unit.
    value = raiseThenLower(value, P::MinDecayTimeLow, P::MaxDecayTimeLow);
    decayTimeLowSlider->setValue(value, asyncIf(notify));
    decayTimeLowValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
    impulseResponse->SetRelativeDecayLow(value);
}

void TarnoVerbTimeStructureTabComponent::SetDecayTimeMed(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, P::MinDecayTimeMed, P::MaxDecayTimeMed);
    decayTimeMedSlider->setValue(value, asyncIf(notify));
    decayTimeMedValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
    impulseResponse->SetRelativeDecayMedium(value);
}

void TarnoVerbTimeStructureTabComponent::SetDecayTimeHigh(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, P::MinDecayTimeHigh, P::MaxDecayTimeHigh);
    decayTimeHighSlider->setValue(value, asyncIf(notify));
    decayTimeHighValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
    impulseResponse->SetRelativeDecayHigh(value);
}

void TarnoVerbTimeStructureTabComponent::SetFreqLow(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // Only the slider and its label change, since the echogram is not told of the frequencies. A
    // request for 5 becomes 20 and is shown as 20.0 Hz.
    value = raiseThenLower(value, 20.0f, 20000.0f);
    freqLowSlider->setValue(value, asyncIf(notify));
    freqLowValueLabel->setText(formatValue(value, 1, " Hz"), juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetFreqHigh(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, 20.0f, 20000.0f);
    freqHighSlider->setValue(value, asyncIf(notify));
    freqHighValueLabel->setText(formatValue(value, 1, " Hz"), juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetEarlyMin(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The early end now on its slider is the ceiling: with the end at 40, a request for 50 gives
    // 40. The end does not give way, so a caller who wants a later start has to raise the end
    // first.
    value = raiseThenLower(value, P::MinEarlyStart, valueOf(*earlyMaxSlider));
    earlyMinSlider->setValue(value, asyncIf(notify));
    earlyMinValueLabel->setText(formatValue(value, 2, " ms"), juce::dontSendNotification);
    impulseResponse->SetEarlyStart(value);
    // Comes after SetEarlyStart, because the cluster offsets have to be taken from the new bound.
    followEarlyWithCluster();
}

void TarnoVerbTimeStructureTabComponent::SetEarlyMax(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The floor is the early start, and the ceiling is the smaller of the cluster end and the
    // fixed maximum. With an early start of 20 and a cluster end of 80, a request for 10 gives 20
    // and one for 100 gives 80, provided that MaxEarlyEnd is at least 80.
    value = raiseThenLower(value, valueOf(*earlyMinSlider), std::min(valueOf(*clusterMaxSlider), P::MaxEarlyEnd));
    earlyMaxSlider->setValue(value, asyncIf(notify));
    earlyMaxValueLabel->setText(formatValue(value, 2, " ms"), juce::dontSendNotification);
    impulseResponse->SetEarlyEnd(value);
    followEarlyWithCluster();
}

// The echogram keeps its cluster as offsets from the early bounds, while the
// room keeps the cluster's own start and end: after an early bound moves, the
// offsets are taken again so the cluster is drawn where the room puts it.
void TarnoVerbTimeStructureTabComponent::followEarlyWithCluster()
{
    // Sends the values that the cluster sliders already hold and writes no slider, so nothing is
    // reported and the getters return the same cluster as before.
    impulseResponse->SetClusterStart(valueOf(*clusterMinSlider));
    impulseResponse->SetClusterEnd(valueOf(*clusterMaxSlider));
}

void TarnoVerbTimeStructureTabComponent::SetEarlyDistr(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // SetClusterDistr uses the same pair of limits, so changing them affects both distributions.
    value = raiseThenLower(value, P::MinDistribution, P::MaxDistribution);
    earlyDistrSlider->setValue(value, asyncIf(notify));
    earlyDistrValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
    impulseResponse->SetEarlyDistribution(value);
}

void TarnoVerbTimeStructureTabComponent::SetEarlyShape(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, P::MinEarlyShape, P::MaxEarlyShape);
    earlyShapeSlider->setValue(value, asyncIf(notify));
    earlyShapeValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
    impulseResponse->SetEarlyShape(value);
}

void TarnoVerbTimeStructureTabComponent::SetEarlyWidth(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The width is not drawn: it shows in its slider and label only, and the echogram needs no
    // update.
    value = raiseThenLower(value, P::MinEarlyWidth, P::MaxEarlyWidth);
    earlyWidthSlider->setValue(value, asyncIf(notify));
    earlyWidthValueLabel->setText(formatValue(value, 2, " deg"), juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetClusterMin(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The floor is the early start and not the early end, so the cluster may begin while the early
    // part is still running. With an early part from 20 to 40 and a cluster end of 80, a request
    // for 30 stays 30, one for 10 becomes 20 and one for 90 becomes 80.
    value = raiseThenLower(value, valueOf(*earlyMinSlider), valueOf(*clusterMaxSlider));
    clusterMinSlider->setValue(value, asyncIf(notify));
    clusterMinValueLabel->setText(formatValue(value, 2, " ms"), juce::dontSendNotification);
    impulseResponse->SetClusterStart(value);
}

void TarnoVerbTimeStructureTabComponent::SetClusterMax(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, valueOf(*earlyMaxSlider), P::MaxClusterEnd);
    // The cluster start is a second floor, applied after the ceiling so that it has the last word.
    // With an early end of 40 and a cluster start of 60, a request for 50 gets past the early end
    // but is lifted to 60 here, so the end is not put before the start.
    value = std::max(value, valueOf(*clusterMinSlider));
    clusterMaxSlider->setValue(value, asyncIf(notify));
    clusterMaxValueLabel->setText(formatValue(value, 2, " ms"), juce::dontSendNotification);
    impulseResponse->SetClusterEnd(value);
}

void TarnoVerbTimeStructureTabComponent::SetClusterDistr(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, P::MinDistribution, P::MaxDistribution);
    clusterDistrSlider->setValue(value, asyncIf(notify));
    clusterDistrValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
    impulseResponse->SetClusterDistribution(value);
}

void TarnoVerbTimeStructureTabComponent::SetReverbStart(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // The floor is the cluster start and not its end, so the reverb may start inside the cluster.
    // With a cluster from 30 to 80, a request for 50 stays 50 and one for 25 becomes 30, provided
    // that MaxReverbStart allows it.
    value = raiseThenLower(value, valueOf(*clusterMinSlider), P::MaxReverbStart);
    reverbStartSlider->setValue(value, asyncIf(notify));
    reverbStartValueLabel->setText(formatValue(value, 2, " ms"), juce::dontSendNotification);
    impulseResponse->SetReverbStart(value);
}

void TarnoVerbTimeStructureTabComponent::SetModalDensity(float value, bool notify)
{
    if (std::isnan(value))
        return;
    // Not drawn in the echogram, but not without effect on other values: SetRoomSize reads this
    // slider as its wish, so a density set here shapes the next recommendation.
    value = raiseThenLower(value, P::MinReverbModalDensity, P::MaxReverbModalDensity);
    modalDensitySlider->setValue(value, asyncIf(notify));
    modalDensityValueLabel->setText(formatValue(value, 2, ""), juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetAirFreq(float value, bool notify)
{
    if (std::isnan(value))
        return;
    value = raiseThenLower(value, 20.0f, 20000.0f);
    airFreqSlider->setValue(value, asyncIf(notify));
    airFreqValueLabel->setText(formatValue(value, 1, " Hz"), juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetAir(bool on, bool notify)
{
    // A juce button sends its click inside setToggleState and cannot post it for later. With
    // notify on, buttonClicked and the listeners therefore run before this call returns. Setting
    // the state that the button already has sends nothing.
    airButton->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetInfinite(bool on, bool notify)
{
    infiniteButton->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void TarnoVerbTimeStructureTabComponent::SetRoomSize(float volume, bool notify)
{
    if (std::isnan(volume))
        return;
    // The decay time is an input only: it is taken from the slider and not written back, so a new
    // one has to be set before this call if the recommendation is to use it.
    const float decayTime = valueOf(*decayTimeSlider);
    volume = raiseThenLower(volume, P::MinRoomVolume, P::MaxRoomVolume);
    // The recommendation reads the modal density as the wish; the others are
    // outputs only but start from what the sliders hold.
    float earlyStart = valueOf(*earlyMinSlider), earlyEnd = valueOf(*earlyMaxSlider);
    float earlyDistr = valueOf(*earlyDistrSlider);
    float clusterStart = valueOf(*clusterMinSlider), clusterEnd = valueOf(*clusterMaxSlider);
    float clusterDistr = valueOf(*clusterDistrSlider);
    float reverbStart = valueOf(*reverbStartSlider), modalDensity = valueOf(*modalDensitySlider);
    // The results land in the eight local variables; no control changes until the setters below
    // run.
    Vorn::RecommendedDelaysDistribution(numInternals, volume, decayTime, earlyStart, earlyEnd, earlyDistr,
                                        clusterStart, clusterEnd, clusterDistr, reverbStart, modalDensity,
                                        P::MinReverbModalDensity, P::MaxReverbModalDensity);
    // The recommendation is consistent in itself, but the setters below clamp
    // against what the sliders still hold: going from a small room to a large
    // one, the old early and cluster ends would cap the new starts. Open both
    // ends first so that every value lands where it was recommended.
    SetClusterMax(P::MaxClusterEnd, false);
    // Comes after the cluster end because SetEarlyMax is capped by it: with a small room's cluster
    // end of 50 still in place, the early end could not open beyond 50.
    SetEarlyMax(P::MaxEarlyEnd, false);
    // The start goes before the end, since SetEarlyMax lifts its value to the early start. Going
    // from a large room to a small one, with an old start of 30 and new bounds of 5 and 20,
    // setting the end first would leave it at 30.
    SetEarlyMin(earlyStart, false);
    SetEarlyMax(earlyEnd, false);
    // Needs the new early start as its floor, and has to precede the cluster end, which is lifted
    // to the cluster start.
    SetClusterMin(clusterStart, false);
    // Waits for the final early end, which is its floor. Measured against the opened one, a
    // shorter cluster end would be lifted to MaxEarlyEnd.
    SetClusterMax(clusterEnd, false);
    // Its floor is the cluster start, so that has to be in place by now.
    SetReverbStart(reverbStart, false);
    // The distributions and the modal density have fixed limits, so their place in the sequence
    // does not matter.
    SetEarlyDistr(earlyDistr, false);
    SetClusterDistr(clusterDistr, false);
    SetModalDensity(modalDensity, false);
    // The cast drops the fraction: 2000.7 is shown as 2000 m^3.
    roomSizeValueLabel->setText(juce::String(static_cast<int>(volume)) + " m^3", juce::dontSendNotification);
    // The one step that heeds notify; the eight values above are set silently. When this slider
    // moves, its posted change reaches sliderValueChanged, which runs this method again without
    // notification and then announces those eight.
    roomSizeSlider->setValue(volume, asyncIf(notify));
}

float TarnoVerbTimeStructureTabComponent::GetRoomSize() const
{
    // The size lives in this slider alone: it is not one of the time-structure values, so
    // GetTimeStructureParameters does not return it.
    return valueOf(*roomSizeSlider);
}

void TarnoVerbTimeStructureTabComponent::SetTimeStructureParameters(TimeStructureParameters p, bool notify)
{
    // The structure holds no room size, so the slider is put at 2000 m^3. It has to come first,
    // because SetRoomSize rewrites eight of the values set below; called last, it would replace
    // them with its recommendation.
    SetRoomSize(2000.0f, false);
    // A NaN field is skipped by its setter, and the control keeps what it holds at that moment.
    // For the delays, the distributions and the modal density that is the recommendation just
    // made.
    SetReverbGain(p.reverbGain, notify);
    SetDecayTime(p.decayTime, notify);
    SetDecayTimeLow(p.decayTimeLow, notify);
    SetDecayTimeMed(p.decayTimeMed, notify);
    SetDecayTimeHigh(p.decayTimeHigh, notify);
    SetFreqLow(p.freqLow, notify);
    SetFreqHigh(p.freqHigh, notify);
    SetEarlyMin(p.earlyMin, notify);
    SetEarlyMax(p.earlyMax, notify);
    // The cluster start is clamped to the early start and is itself the floor of the reverb start,
    // so it stands between the two.
    SetClusterMin(p.clusterMin, notify);
    SetClusterMax(p.clusterMax, notify);
    SetReverbStart(p.reverbStart, notify);
    SetEarlyDistr(p.earlyDistr, notify);
    SetEarlyShape(p.earlyShape, notify);
    SetEarlyWidth(p.earlyWidth, notify);
    SetClusterDistr(p.clusterDistr, notify);
    SetModalDensity(p.modalDensity, notify);
    SetAirFreq(p.airFreq, notify);
    // The toggles come last because they report during the call: by then the sliders have their
    // new values, and a listener that reads them back does not see a half-finished set.
    SetAir(p.air != 0, notify);
    SetInfinite(p.infinite != 0, notify);
}

void TarnoVerbTimeStructureTabComponent::ResetToDefaults()
{
    // With notification on, the controls that move make the reports, so nothing is announced here.
    // The room size returns to 2000 m^3 as well.
    SetTimeStructureParameters(TimeStructureParameters(), true);
}

void TarnoVerbTimeStructureTabComponent::GetTimeStructureParameters(TimeStructureParameters& p) const
{
    // Read from the controls and not from a stored structure, so a value just set is returned even
    // while its report still waits in the message loop.
    p.reverbGain = valueOf(*reverbGainSlider);
    p.decayTime = valueOf(*decayTimeSlider);
    p.decayTimeLow = valueOf(*decayTimeLowSlider);
    p.decayTimeMed = valueOf(*decayTimeMedSlider);
    p.decayTimeHigh = valueOf(*decayTimeHighSlider);
    p.freqLow = valueOf(*freqLowSlider);
    p.freqHigh = valueOf(*freqHighSlider);
    p.earlyMin = valueOf(*earlyMinSlider);
    p.earlyMax = valueOf(*earlyMaxSlider);
    p.earlyDistr = valueOf(*earlyDistrSlider);
    p.earlyShape = valueOf(*earlyShapeSlider);
    p.earlyWidth = valueOf(*earlyWidthSlider);
    p.clusterMin = valueOf(*clusterMinSlider);
    p.clusterMax = valueOf(*clusterMaxSlider);
    p.clusterDistr = valueOf(*clusterDistrSlider);
    p.reverbStart = valueOf(*reverbStartSlider);
    p.modalDensity = valueOf(*modalDensitySlider);
    p.air = airButton->getToggleState() ? 1 : 0;
    p.infinite = infiniteButton->getToggleState() ? 1 : 0;
    p.airFreq = valueOf(*airFreqSlider);
}

void TarnoVerbTimeStructureTabComponent::GetTimeStructureParameters(TimeStructureParameters& p,
                                                                    TimeStructureParametersIndex index) const
{
    // The cast makes a negative index large, so one comparison rejects both ends and the caller's
    // structure stays as it was.
    if (static_cast<unsigned int>(index) >= TimeStructureNumParameters)
        return;
    TimeStructureParameters all;
    // Reads the full set to return one field, which keeps the mapping from controls to fields in a
    // single place.
    GetTimeStructureParameters(all);
    CopyTimeStructureField(all, p, index);
}

void TarnoVerbTimeStructureTabComponent::announce(TimeStructureParametersIndex index)
{
    // The message names what changed but not its value. A listener reads that back from the tab,
    // so the control has to hold its final value before this call.
    listeners.call([this, index](TarnoVerbTimeStructureListener& l) { l.TimeStructureChanged(this, index); });
}

void TarnoVerbTimeStructureTabComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider == nullptr)
        return;
    // Reached by a drag and also, through the message loop, by a setter called with notify on. The
    // second case runs the setter again with a value it has already clamped.
    const float value = valueOf(*slider);
    if (slider == roomSizeSlider.get()) {
        // The room size has no index of its own, so its change is reported as the eight values
        // that SetRoomSize rewrites. They are all set before the first report, and a listener that
        // reads several of them at once gets a matching set.
        SetRoomSize(value, false);
        for (auto index : {TimeStructureEarlyMin, TimeStructureEarlyMax, TimeStructureEarlyDistr,
                           TimeStructureClusterMin, TimeStructureClusterMax, TimeStructureClusterDistr,
                           TimeStructureReverbStart, TimeStructureModalDensity})
            announce(index);
        return;
    }
    using Setter = void (TarnoVerbTimeStructureTabComponent::*)(float, bool);
    struct Entry {
        juce::Slider* slider;
        Setter setter;
        TimeStructureParametersIndex index;
    };
    // One row for each of the eighteen values that have a slider; air and infinite are toggles and
    // go through buttonClicked. A new slider needs a row here: without one it would still move on
    // screen, but its value would be neither clamped nor reported.
    const Entry entries[] = {
        {decayTimeSlider.get(), &TarnoVerbTimeStructureTabComponent::SetDecayTime, TimeStructureDecayTime},
        {decayTimeLowSlider.get(), &TarnoVerbTimeStructureTabComponent::SetDecayTimeLow, TimeStructureDecayTimeLow},
        {decayTimeMedSlider.get(), &TarnoVerbTimeStructureTabComponent::SetDecayTimeMed, TimeStructureDecayTimeMed},
        {decayTimeHighSlider.get(), &TarnoVerbTimeStructureTabComponent::SetDecayTimeHigh, TimeStructureDecayTimeHigh},
        {freqLowSlider.get(), &TarnoVerbTimeStructureTabComponent::SetFreqLow, TimeStructureFreqLow},
        {freqHighSlider.get(), &TarnoVerbTimeStructureTabComponent::SetFreqHigh, TimeStructureFreqHigh},
        {earlyMinSlider.get(), &TarnoVerbTimeStructureTabComponent::SetEarlyMin, TimeStructureEarlyMin},
        {earlyMaxSlider.get(), &TarnoVerbTimeStructureTabComponent::SetEarlyMax, TimeStructureEarlyMax},
        {earlyDistrSlider.get(), &TarnoVerbTimeStructureTabComponent::SetEarlyDistr, TimeStructureEarlyDistr},
        {earlyShapeSlider.get(), &TarnoVerbTimeStructureTabComponent::SetEarlyShape, TimeStructureEarlyShape},
        {earlyWidthSlider.get(), &TarnoVerbTimeStructureTabComponent::SetEarlyWidth, TimeStructureEarlyWidth},
        {clusterMinSlider.get(), &TarnoVerbTimeStructureTabComponent::SetClusterMin, TimeStructureClusterMin},
        {clusterMaxSlider.get(), &TarnoVerbTimeStructureTabComponent::SetClusterMax, TimeStructureClusterMax},
        {clusterDistrSlider.get(), &TarnoVerbTimeStructureTabComponent::SetClusterDistr, TimeStructureClusterDistr},
        {reverbStartSlider.get(), &TarnoVerbTimeStructureTabComponent::SetReverbStart, TimeStructureReverbStart},
        {modalDensitySlider.get(), &TarnoVerbTimeStructureTabComponent::SetModalDensity, TimeStructureModalDensity},
        {airFreqSlider.get(), &TarnoVerbTimeStructureTabComponent::SetAirFreq, TimeStructureAirFreq},
        {reverbGainSlider.get(), &TarnoVerbTimeStructureTabComponent::SetReverbGain, TimeStructureReverbGain},
    };
    for (auto const& e : entries) {
        if (e.slider == slider) {
            // Re-applies the clamp and couplings, which may move the slider back.
            (this->*e.setter)(value, false);
            // Follows the setter so that listeners read the corrected value. If the early end is
            // dragged to 110 while the cluster end is 80, the setter puts the slider back to 80 at
            // most, and that is what they find. One report is enough, because a setter in this
            // table moves no slider but its own.
            announce(e.index);
            return;
        }
    }
}

void TarnoVerbTimeStructureTabComponent::buttonClicked(juce::Button* button)
{
    if (button == nullptr)
        return;
    // The reset button announces nothing itself; the controls that it moves do. A toggle has
    // already flipped when its click arrives, so its state can be read at once. SetAir and
    // SetInfinite with notify on come through here too.
    if (button == resetButton.get())
        ResetToDefaults();
    else if (button == airButton.get())
        announce(TimeStructureAir);
    else if (button == infiniteButton.get())
        announce(TimeStructureInfinite);
}

void TarnoVerbTimeStructureTabComponent::paint(juce::Graphics& g)
{
    g.fillAll(tabBackground);
}

void TarnoVerbTimeStructureTabComponent::resized()
{
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    // Some places are fractions of the tab's size and others are plain pixels. They line up at the
    // constructor's 920 by 400: py(0.56) is 224, the same height as the fixed label of the low
    // decay time. Moving one of a pair means moving the other.
    auto px = [W](float p) { return juce::roundToInt(p * W); };
    auto py = [H](float p) { return juce::roundToInt(p * H); };

    optionsGroup->setBounds(616, 168, 272, 224);
    frequenciesGroup->setBounds(16, 302, 264, 88);
    decayTimesGroup->setBounds(16, 168, 264, 128);
    impulseResponse->setBounds(8, 8, 904, 144);
    // The x is negative, -16 at a width of 920, so the label begins outside the tab. Its text is
    // aligned to the right edge, at -16 + 82 = 66, just before the slider at 72.
    globalLabel->setBounds(px(-0.0174f), py(0.5f), 82, 10);
    lowLabel->setBounds(px(-0.0174f), py(0.56f), 82, 10);
    medLabel->setBounds(px(-0.0174f), py(0.62f), 82, 10);
    highLabel->setBounds(px(-0.0174f), py(0.68f), 82, 10);
    freqLowLabel->setBounds(px(-0.0174f), py(0.825f), 82, 10);
    freqHighLabel->setBounds(px(-0.0174f), py(0.885f), 82, 10);
    decayTimeSlider->setBounds(px(0.0783f), py(0.5f), 120, 10);
    decayTimeLowSlider->setBounds(px(0.0783f), py(0.56f), 120, 10);
    decayTimeMedSlider->setBounds(px(0.0783f), py(0.62f), 120, 10);
    decayTimeHighSlider->setBounds(px(0.0783f), py(0.68f), 120, 10);
    freqLowSlider->setBounds(px(0.0783f), py(0.825f), 120, 10);
    freqHighSlider->setBounds(px(0.0783f), py(0.885f), 120, 10);
    resetButton->setBounds(px(0.687f), py(0.8f), 91, 20);
    airButton->setBounds(px(0.687f), py(0.5575f), 20, 20);
    infiniteButton->setBounds(px(0.687f), py(0.7125f), 20, 20);
    airFreqLabel->setBounds(px(0.6783f), py(0.64f), 80, 10);
    decayTimeValueLabel->setBounds(200, 200, 60, 10);
    decayTimeLowValueLabel->setBounds(200, 224, 60, 10);
    decayTimeMedValueLabel->setBounds(200, 248, 60, 10);
    decayTimeHighValueLabel->setBounds(200, 272, 60, 10);
    timeStructureGroup->setBounds(304, 168, 296, 224);

    // The three arrays are tied by position: entry k of each belongs to row k. An entry inserted
    // in one has to go at the same place in the others, and the loop limits have to grow with
    // them.
    juce::Slider* rowSliders[] = {earlyMinSlider.get(),   earlyMaxSlider.get(),   earlyDistrSlider.get(),
                                  earlyShapeSlider.get(), earlyWidthSlider.get(), clusterMinSlider.get(),
                                  clusterMaxSlider.get(), clusterDistrSlider.get(), reverbStartSlider.get(),
                                  modalDensitySlider.get()};
    juce::Label* rowNames[] = {earlyMinLabel.get(),   earlyMaxLabel.get(),   earlyDistrLabel.get(),
                               earlyShapeLabel.get(), earlyWidthLabel.get(), clusterMinLabel.get(),
                               clusterMaxLabel.get(), clusterDistrLabel.get(), reverbStartLabel.get(),
                               modalDensityLabel.get()};
    juce::Label* rowValues[] = {earlyMinValueLabel.get(),   earlyMaxValueLabel.get(),   earlyDistrValueLabel.get(),
                                earlyShapeValueLabel.get(), earlyWidthValueLabel.get(), clusterMinValueLabel.get(),
                                clusterMaxValueLabel.get(), clusterDistrValueLabel.get(), reverbStartValueLabel.get(),
                                modalDensityValueLabel.get()};
    // Rows are 16 pixels apart. Row 0 is at 208 and row 9 at 208 + 144 = 352, so the last one ends
    // at 362, above the group's lower edge at 168 + 224 = 392.
    for (int k = 0; k < 10; ++k)
        rowSliders[k]->setBounds(403, 208 + 16 * k, 120, 10);
    for (int k = 0; k < 10; ++k)
        rowNames[k]->setBounds(315, 208 + 16 * k, 82, 10);
    for (int k = 0; k < 10; ++k)
        rowValues[k]->setBounds(523, 208 + 16 * k, 56, 10);

    freqLowValueLabel->setBounds(200, 330, 60, 10);
    freqHighValueLabel->setBounds(200, 354, 60, 10);
    airAbsorptionLabel->setBounds(656, 223, 82, 20);
    infiniteLabel->setBounds(656, 285, 82, 20);
    // At a width of 920 the slider starts at 696 and ends at 816, where its value label begins.
    airFreqSlider->setBounds(px(0.7565f), py(0.64f), 120, 10);
    airFreqValueLabel->setBounds(816, 256, 60, 10);
    reverbGainSlider->setBounds(px(0.7565f), py(0.5f), 120, 10);
    reverbGainLabel->setBounds(px(0.6609f), py(0.5f), 82, 10);
    reverbGainValueLabel->setBounds(816, 200, 56, 10);
    // One step of 16 above row 0 and in the same columns, so the room size reads as the first row
    // of the group.
    roomSizeSlider->setBounds(403, 192, 120, 10);
    roomSizeValueLabel->setBounds(523, 192, 56, 10);
    roomSizeLabel->setBounds(315, 192, 82, 10);
}
