/*
 * Edits one sound source: every control keeps its own state, and listeners get the source index
 * plus a parameter index and read the values back through the getters. Setters clamp a value,
 * store it in the control and write its label; slider and combo box callbacks follow
 * asynchronously, toggle callbacks at once, and end in notify. SetDistance also rewrites Source
 * Presence by the drop law, using the reference and last audible distances kept between calls.
 * While a reset runs, ownValues and ownDropModeId remember what the page itself set, so the later
 * callbacks can raise ownReport around their report.
 */
#include "SourceComponent.h"

#include "VornPageHelpers.h"

#include "room/VornScene.h"

#include <cmath>
#include <cstring>
#include <limits>

using Defaults = Vorn::VornDefaultParameters;

using VornGui::wrap360;

namespace {

constexpr juce::uint32 pageColour = 0xffdbdbdb;
constexpr float radToDeg = 57.295776f;
constexpr float degToRad = 0.017453292f;
// Three presence units make one dB: level = v / 3 - 40, so 0 gives -40 dB, 60 gives -20 dB and 120
// gives 0 dB. SetDistance inverts this with (es + 40) * 3, and the two must stay in step.
constexpr float oneThird = 0.33333334f;

// One slider with its caption and value label. The index is also the slot in sliders, captions and
// valueLabels. Minimum, maximum and step limit the slider alone; the setters clamp against their
// own bounds, so label and slider can differ where the two ranges do. A null tooltip means none,
// and bounds are in page coordinates.
struct SliderRow {
    SourceComponentParametersIndex index;
    const char* caption;
    const char* tooltip;
    double min, max, step;
    juce::Rectangle<int> captionBounds, sliderBounds, valueBounds;
};

// Creation order is the order of this table.
const SliderRow sliderRows[] = {
    {SourcePresenceIndex, "Source Presence", nullptr, 0, 120, 0.0001, {32, 23, 82, 10}, {120, 23, 120, 10}, {240, 23, 56, 10}},
    {SourceWarmthIndex, "Source Warmth", nullptr, 0, 60, 1, {32, 39, 82, 10}, {120, 39, 90, 10}, {240, 39, 56, 10}},
    {SourceBrillanceIndex, "Source Brillance", nullptr, 0, 60, 1, {32, 55, 82, 10}, {120, 55, 90, 10}, {240, 55, 56, 10}},
    {RoomPresenceIndex, "Room Presence", nullptr, 0, 120, 1, {32, 71, 82, 10}, {120, 71, 120, 10}, {240, 71, 56, 10}},
    {RunningReverberanceIndex, "Running Reverberance", nullptr, 0, 50, 1, {16, 87, 100, 10}, {120, 87, 70, 10}, {240, 87, 56, 10}},
    {EnvelopmentIndex, "Envelopment", nullptr, 0, 50, 1, {40, 103, 74, 10}, {120, 103, 70, 10}, {240, 103, 56, 10}},
    {AzimuthIndex, "Azimuth", nullptr, -180, 180, 0.1, {48, 148, 66, 10}, {120, 148, 120, 10}, {240, 148, 56, 10}},
    {DistanceIndex, "Distance", nullptr, 0.1, 100, 0.001, {48, 164, 66, 10}, {120, 164, 120, 10}, {240, 164, 56, 10}},
    {ElevationIndex, "Elevation", nullptr, -90, 90, 0.1, {56, 180, 58, 10}, {120, 180, 120, 10}, {240, 180, 56, 10}},
    {YawIndex, "Yaw", nullptr, -180, 180, 0.1, {56, 196, 58, 10}, {120, 196, 120, 10}, {240, 196, 56, 10}},
    {PitchIndex, "Pitch", nullptr, -90, 90, 0.1, {40, 212, 74, 10}, {120, 212, 120, 10}, {240, 212, 56, 10}},
    {ApertureIndex, "Aperture", nullptr, 10, 180, 0.1, {64, 228, 50, 10}, {120, 228, 120, 10}, {240, 228, 56, 10}},
    {EarlyWidthIndex, "Early width", nullptr, 10, 180, 0.1, {33, 244, 82, 10}, {121, 244, 120, 10}, {241, 244, 56, 10}},
    {DropIndex, "Drop", "distance attenuation", -10, 30, 0.1, {24, 285, 32, 10}, {56, 285, 88, 10}, {144, 285, 56, 10}},
    {RadiusIndex, "Radius", "minimum radius around listener", 0.2, 5, 0.01, {16, 301, 40, 10}, {56, 300, 88, 10}, {144, 301, 56, 10}},
    {PanRevIndex, "pan_rev", "transfer some cluster reflexions to early", 0, 1, 0.01, {16, 315, 40, 10}, {56, 315, 88, 10}, {144, 315, 56, 10}},
    {InputGainIndex, "Gain In", nullptr, -30, 10, 0.1, {80, 365, 40, 8}, {120, 365, 120, 8}, {240, 365, 56, 8}},
    {OutputGainIndex, "Gain Out", nullptr, -30, 10, 0.1, {72, 373, 48, 8}, {120, 373, 120, 8}, {240, 373, 56, 8}},
};

// One toggle with its caption. Toggle captions live in the same captions array as slider captions,
// so an index may appear in one of the two tables but not in both; otherwise the later label would
// replace the earlier one.
struct ToggleRow {
    SourceComponentParametersIndex index;
    const char* caption;
    const char* tooltip;
    juce::Rectangle<int> captionBounds, toggleBounds;
};

// Doppler after Air Absorption: the rows overlap and Doppler lies on top.
const ToggleRow toggleRows[] = {
    {AirAbsorptionIndex, "Air Absorption", "toggle air absorption filtering", {224, 295, 74, 20}, {208, 295, 20, 20}},
    {DopplerIndex, "Doppler", "toggle Doppler effect", {224, 311, 74, 20}, {208, 311, 20, 20}},
    {MuteIndex, "Mute", nullptr, {40, 335, 32, 20}, {24, 335, 20, 20}},
    {SoloIndex, "Solo", nullptr, {40, 359, 32, 20}, {24, 359, 20, 20}},
};

const char* const factorCaptions[6] = {"Source Presence", "Source Warmth", "Source Brillance",
                                       "Room Presence", "Running Reverberance", "Envelopment"};
// Same order as factorCaptions and as parameter indices 0 to 5; DisplayAcousticalCriteria swaps
// the two sets by position.
const char* const criteriaCaptions[6] = {"Es", "Desl", "Desh", "Rev", "Edt", "Rd1"};

// Bound first: std::max(lo, NaN) is lo, so NaN falls to the lower bound
// (a NaN reaching a slider would never settle on a step).
float clampValue(float v, float lo, float hi)
{
    return std::min(std::max(lo, v), hi);
}

// An asynchronous slider or combo box change updates the control now and calls its listener later
// from the message loop. Code after the setter therefore runs before sliderValueChanged or
// comboBoxChanged, which is why the ownership marks can be written after the value.
juce::NotificationType sliderNotification(bool notify)
{
    return notify ? juce::sendNotificationAsync : juce::dontSendNotification;
}

// The cast cuts towards zero: 59.9 shows 59 and -0.5 shows 0.
juce::String integerPart(float v)
{
    return juce::String(static_cast<int>(v));
}

juce::String decimals(float v, int places, const char* unit = "")
{
    return juce::String(v, places) + unit;
}

std::unique_ptr<juce::Label> makeLabel(const juce::String& text, juce::Justification justification)
{
    return VornGui::makeTextLabel(text, 12.0f, justification);
}

}  // namespace

SourceComponent::SourceComponent(unsigned int sourceIndex_, unsigned int numReverbs_)
    : sourceIndex(sourceIndex_), numReverbs(numReverbs_)
{
    // NaN equals nothing, itself included, so a slot holding it can't match a slider value and no
    // change counts as the page's own.
    ownValues.fill(std::numeric_limits<float>::quiet_NaN());
    factorsGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Perceptual Factors");
    radiationGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Radiation");
    optionsGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Options");
    for (auto* g : {factorsGroup.get(), radiationGroup.get(), optionsGroup.get()}) {
        g->setTextLabelPosition(juce::Justification::centredLeft);
        addAndMakeVisible(g);
    }

    // Slots of toggles and combo boxes stay null in sliders, which sliderValue and
    // sliderValueChanged have to take into account.
    for (auto const& row : sliderRows) {
        auto const i = static_cast<size_t>(row.index);
        bool const bar = row.index == InputGainIndex || row.index == OutputGainIndex;
        auto slider = VornGui::makePageSlider(row.min, row.max, row.step, bar);
        if (row.index == InputGainIndex)
            slider->setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
        slider->addListener(this);
        addAndMakeVisible(slider.get());
        sliders[i] = std::move(slider);

        captions[i] = makeLabel(row.caption, juce::Justification::centredRight);
        if (row.tooltip != nullptr)
            captions[i]->setTooltip(row.tooltip);
        addAndMakeVisible(captions[i].get());
        valueLabels[i] = makeLabel("label text", juce::Justification::centredLeft);
        addAndMakeVisible(valueLabels[i].get());
    }

    for (auto const& row : toggleRows) {
        auto const i = static_cast<size_t>(row.index);
        toggles[i] = std::make_unique<juce::ToggleButton>(juce::String());
        toggles[i]->addListener(this);
        addAndMakeVisible(toggles[i].get());
        captions[i] = makeLabel(row.caption, juce::Justification::centredLeft);
        if (row.tooltip != nullptr)
            captions[i]->setTooltip(row.tooltip);
        addAndMakeVisible(captions[i].get());
    }

    dropModeBox = std::make_unique<juce::ComboBox>();
    reverbBox = std::make_unique<juce::ComboBox>();
    dropModeBox->setTooltip("attenuation law");
    reverbBox->setTooltip("send source to reverb");
    for (auto* box : {dropModeBox.get(), reverbBox.get()}) {
        box->setEditableText(false);
        box->setJustificationType(juce::Justification::centredLeft);
        box->setTextWhenNothingSelected(juce::String());
        box->setTextWhenNoChoicesAvailable("(no choices)");
        box->addListener(this);
        addAndMakeVisible(box);
    }
    // Item ids are the drop model's enum value plus one, because JUCE reserves id 0 for "nothing
    // selected". The conversions in both directions rely on this offset.
    dropModeBox->addItem("linear", 1);
    dropModeBox->addItem("logarithmic", 2);

    resetButton = std::make_unique<juce::TextButton>("reset source");
    resetButton->addListener(this);
    addAndMakeVisible(resetButton.get());

    axisEditor = std::make_unique<HLShelfComponent>("axis");
    omniEditor = std::make_unique<HLShelfComponent>("omni");
    addAndMakeVisible(axisEditor.get());
    addAndMakeVisible(omniEditor.get());

    // One metre beyond the largest distance SetDistance works with, until the first audible
    // presence puts a real distance here.
    lastAudibleDistance = Defaults::maxSourceDistance + 1.0f;
    setLookAndFeel(&lookAndFeel);
    // setSize calls resized straight away, so each control, group and editor placed there must
    // already exist at this point.
    setSize(760, 400);
    setBufferedToImage(true);
    displayCriteria = false;
    // Puts 5 m at the middle of the slider's travel although the range runs from 0.1 to 100 m,
    // giving the near distances half of the track.
    sliders[DistanceIndex]->setSkewFactorFromMidPoint(5.0);

    SetNumReverbs(numReverbs);
    omniEditor->addListener(this);
    axisEditor->addListener(this);

    dropMode = Vorn::Ruzo::DefaultDropMode;
    ShowInputOutputGains(false);
    // Nobody can have registered with this page yet, so reports sent during this call reach no
    // one. The slider callbacks it queues arrive after construction, and the one for presence
    // records the first last audible level and distance.
    ResetToDefaults();
}

// The look-and-feel is a member and is destroyed before the Component base, so it must be detached
// first; JUCE requires that no component still uses a look-and-feel when it goes away.
SourceComponent::~SourceComponent()
{
    omniEditor->removeListener(this);
    axisEditor->removeListener(this);
    setLookAndFeel(nullptr);
}

// ---------------------------------------------------------------- listeners

void SourceComponent::notify(SourceComponentParametersIndex index)
{
    listeners.call([&](SourceComponentListener& l) { l.SourceComponentChanged(sourceIndex, index); });
}

void SourceComponent::notifyAll()
{
    listeners.call([&](SourceComponentListener& l) { l.SourceComponentChanged(sourceIndex); });
}

// ---------------------------------------------------------------- reading

float SourceComponent::sliderValue(SourceComponentParametersIndex i) const
{
    return static_cast<float>(sliders[static_cast<size_t>(i)]->getValue());
}

// Azimuth, elevation and distance fall through to the default case below, so those parts of p keep
// what the caller had in them. GetSourcePosition delivers them as a Cartesian vector.
void SourceComponent::GetSourceComponentParameters(SourceComponentParameters& p)
{
    for (int i = 0; i < NumIndices; ++i)
        GetSourceComponentParameters(p, static_cast<SourceComponentParametersIndex>(i));
}

void SourceComponent::GetSourceComponentParameters(SourceComponentParameters& p, SourceComponentParametersIndex index)
{
    switch (index) {
    case SourcePresenceIndex: p.sourcePresence = sliderValue(index); break;
    case SourceWarmthIndex: p.sourceWarmth = sliderValue(index); break;
    case SourceBrillanceIndex: p.sourceBrillance = sliderValue(index); break;
    case RoomPresenceIndex: p.roomPresence = sliderValue(index); break;
    case RunningReverberanceIndex: p.runningReverberance = sliderValue(index); break;
    case EnvelopmentIndex: p.envelopment = sliderValue(index); break;
    case YawIndex: p.yaw = sliderValue(index); break;
    case PitchIndex: p.pitch = sliderValue(index); break;
    case ApertureIndex: p.aperture = sliderValue(index); break;
    case EarlyWidthIndex: p.earlyWidth = sliderValue(index); break;
    case MuteIndex: p.mute = toggles[MuteIndex]->getToggleState(); break;
    case SoloIndex: p.solo = toggles[SoloIndex]->getToggleState(); break;
    case AirAbsorptionIndex: p.airAbsorption = toggles[AirAbsorptionIndex]->getToggleState(); break;
    case DopplerIndex: p.doppler = toggles[DopplerIndex]->getToggleState(); break;
    case OmniParametersIndex: omniEditor->responseCurve->GetParameters(p.omniParameters); break;
    case AxisParametersIndex: axisEditor->responseCurve->GetParameters(p.axisParameters); break;
    // Ids start at 1, so "Reverb 1" gives 0; an empty selection has id 0 and gives -1.
    case ReverbIndex: p.reverb = reverbBox->getSelectedId() - 1; break;
    case DropModeIndex: p.dropMode = dropModeBox->getSelectedId() - 1; break;
    case DropIndex: p.drop = sliderValue(index); break;
    case RadiusIndex: p.radius = sliderValue(index); break;
    case PanRevIndex: p.panRev = sliderValue(index); break;
    case InputGainIndex: p.inputGain = sliderValue(index); break;
    case OutputGainIndex: p.outputGain = sliderValue(index); break;
    default: break;  // position parts and unknown indices
    }
}

// ---------------------------------------------------------------- setters

void SourceComponent::setSlider(SourceComponentParametersIndex i, float v, bool notify)
{
    sliders[static_cast<size_t>(i)]->setValue(v, sliderNotification(notify));
    ownValues[static_cast<size_t>(i)] = resetting ? sliderValue(i) : std::numeric_limits<float>::quiet_NaN();
}

void SourceComponent::setLabel(SourceComponentParametersIndex i, const juce::String& text)
{
    valueLabels[static_cast<size_t>(i)]->setText(text, juce::dontSendNotification);
}

// places < 0 shows the whole part only (truncated, not rounded).
void SourceComponent::showClamped(SourceComponentParametersIndex i, float v, bool notify, float lo, float hi,
                                  int places, const char* unit)
{
    v = clampValue(v, lo, hi);
    setSlider(i, v, notify);
    setLabel(i, places < 0 ? integerPart(v) : decimals(v, places, unit));
}

void SourceComponent::SetSourcePresence(float v, bool notify)
{
    v = clampValue(v, Defaults::MinFactSourcePresence, Defaults::MaxFactSourcePresence);
    setSlider(SourcePresenceIndex, v, notify);
    // With criteria shown, the level is derived from the factor at once: 90 reads -10.00 dB. With
    // factors shown, 90.7 reads 90.
    setLabel(SourcePresenceIndex, displayCriteria ? decimals(v * oneThird - 40.0f, 2, " dB") : integerPart(v));
}

void SourceComponent::SetSourceWarmth(float v, bool notify)
{
    showClamped(SourceWarmthIndex, v, notify, Defaults::MinFactSourceWarmth, Defaults::MaxFactSourceWarmth, -1);
}

void SourceComponent::SetSourceBrillance(float v, bool notify)
{
    showClamped(SourceBrillanceIndex, v, notify, Defaults::MinFactSourceBrillance, Defaults::MaxFactSourceBrillance, -1);
}

void SourceComponent::SetRoomPresence(float v, bool notify)
{
    showClamped(RoomPresenceIndex, v, notify, Defaults::MinFactRoomPresence, Defaults::MaxFactRoomPresence, -1);
}

void SourceComponent::SetRunningReverberance(float v, bool notify)
{
    // Zero places goes through decimals, so this factor isn't cut to its whole part as the factors
    // passing -1 are.
    showClamped(RunningReverberanceIndex, v, notify, Defaults::MinFactRunningReverberance, Defaults::MaxFactRunningReverberance, 0);
}

void SourceComponent::SetEnvelopment(float v, bool notify)
{
    showClamped(EnvelopmentIndex, v, notify, Defaults::MinFactEnvelopment, Defaults::MaxFactEnvelopment, -1);
}

void SourceComponent::SetAzimuth(float v, bool notify)
{
    showClamped(AzimuthIndex, v, notify, -180.0f, 180.0f, 1, " deg");
}

void SourceComponent::SetElevation(float v, bool notify)
{
    showClamped(ElevationIndex, v, notify, -90.0f, 90.0f, 1, " deg");
}

void SourceComponent::SetYaw(float v, bool notify)
{
    showClamped(YawIndex, v, notify, Defaults::MinYawDegrees, Defaults::MaxYawDegrees, 1, " deg");
}

void SourceComponent::SetPitch(float v, bool notify)
{
    // The slider itself stops at +-90; the label keeps what was asked.
    showClamped(PitchIndex, v, notify, Defaults::MinPitchDegrees, Defaults::MaxPitchDegrees, 1, " deg");
}

void SourceComponent::SetAperture(float v, bool notify)
{
    showClamped(ApertureIndex, v, notify, Defaults::MinApertureDegrees, Defaults::MaxApertureDegrees, 1, " deg");
}

void SourceComponent::SetEarlyWidth(float v, bool notify)
{
    showClamped(EarlyWidthIndex, v, notify, Defaults::MinEarlyWidth, Defaults::MaxEarlyWidth, 1, " deg");
}

void SourceComponent::SetDrop(float v, bool notify)
{
    showClamped(DropIndex, v, notify, Defaults::MinDrop, Defaults::MaxDrop, 1, " dB");
}

void SourceComponent::SetRadius(float v, bool notify)
{
    showClamped(RadiusIndex, v, notify, Defaults::MinRadius, 5.0f, 1, " m");
}

void SourceComponent::SetPanRev(float v, bool notify)
{
    showClamped(PanRevIndex, v, notify, Defaults::MinPanRev, Defaults::MaxPanRev, 2);
}

void SourceComponent::SetSourceInputGain(float v, bool notify)
{
    showClamped(InputGainIndex, v, notify, -30.0f, 10.0f, 1, " dB");
}

void SourceComponent::SetSourceOutputGain(float v, bool notify)
{
    showClamped(OutputGainIndex, v, notify, -30.0f, 10.0f, 1, " dB");
}

// Moves the source and carries its presence along. The drop law is applied to the step from the
// previous distance, not from a fixed origin, so a presence set by hand is kept as the new
// starting level. Drop, radius and law are read at the time of the move; changing them leaves the
// presence alone until the next call.
void SourceComponent::SetDistance(float distance, bool notify)
{
    if (std::isnan(distance))
        distance = 0.0f;  // the radius then stands in, as for the origin
    // The attenuation works with d, held between the minimum radius and the maximum distance. A
    // source inside the radius gets no louder, and d stays above zero for the division and the
    // logarithm below.
    float const radius = sliderValue(RadiusIndex);
    float d = std::fabs(distance);
    if (d < radius)
        d = radius;
    if (d > Defaults::maxSourceDistance)
        d = Defaults::maxSourceDistance;
    float const drop = sliderValue(DropIndex);
    float const p = sliderValue(SourcePresenceIndex);
    bool const linear = dropMode == Vorn::Ruzo::Linear;
    auto log2 = [](float x) { return std::log10(x) / std::log10(2.0f); };

    bool applyPresence = true;
    float es = 0.0f;
    // Audible case. The linear law loses a tenth of drop per metre, the logarithmic law drop per
    // doubling. With drop 6 and presence 90 (-10 dB), going from 2 to 4 m gives -11.2 dB and
    // presence 86.4 in the linear law, but -16 dB and presence 72 in the logarithmic one.
    if (p >= 1.0f) {
        float const es0 = p * oneThird - 40.0f;
        es = linear ? es0 - 0.1f * drop * (d - referenceDistance) : es0 - drop * log2(d / referenceDistance);
    } else if (d > referenceDistance) {
        // Already silent and moving away: only remember how far.
        referenceDistance = d;
        applyPresence = false;
    } else {
        // Silent and not moving away: the level is worked out from the last audible point, since a
        // presence of 0 no longer tells how far below -40 dB the source is. Take drop 6,
        // logarithmic, presence 3 (-39 dB) at 4 m. At 8 m it is -45 dB, so presence 0; at 16 m
        // just the distance is kept; back at 8 m it is again -45 dB, and at 4 m the -39 dB and
        // presence 3 return.
        es = linear ? lastAudibleEsLinear - 0.1f * drop * (d - lastAudibleDistance)
                    : lastAudibleEsLog - drop * log2(d / lastAudibleDistance);
    }

    if (applyPresence) {
        referenceDistance = d;
        float const presence = (es + 40.0f) * 3.0f;
        // Only a level that is still audible may replace the last audible point; storing a silent
        // one would lose the way back.
        if (presence > 1.0f) {
            lastAudibleDistance = d;
            (linear ? lastAudibleEsLinear : lastAudibleEsLog) = es;
            // Sent with notification whatever notify says, because the presence really changed
            // even if the caller wants no report of the distance.
            SetSourcePresence(presence, true);
        } else {
            SetSourcePresence(0.0f, true);
        }
        // setSlider has just wiped the mark unless a reset is running, so it is set again here:
        // the queued presence report then counts as the page's own rather than as a user edit.
        ownValues[SourcePresenceIndex] = sliderValue(SourcePresenceIndex);
    }

    // Slider and label take the distance as passed, not d. With a radius of 1 m, a source at 0.5 m
    // reads 0.50 m while its attenuation is that of 1 m.
    setSlider(DistanceIndex, distance, notify);
    setLabel(DistanceIndex, decimals(distance, 2, " m"));
}

// Toggles notify synchronously because JUCE buttons have no asynchronous click message.
// buttonClicked runs inside this call, and only if the state changes.
void SourceComponent::SetMute(bool on, bool notify)
{
    toggles[MuteIndex]->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void SourceComponent::SetSolo(bool on, bool notify)
{
    // Solo and mute exclude each other in this direction. Mute is cleared silently; when the solo
    // change notifies, buttonClicked reports both indices, so listeners still learn of it.
    if (on)
        toggles[MuteIndex]->setToggleState(false, juce::dontSendNotification);
    toggles[SoloIndex]->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void SourceComponent::SetAirAbsorption(bool on, bool notify)
{
    toggles[AirAbsorptionIndex]->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void SourceComponent::SetDoppler(bool on, bool notify)
{
    toggles[DopplerIndex]->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void SourceComponent::SetOmniParameters(const Vorn::HLShelfParameters& p, bool notify)
{
    omniEditor->SetParameters(p, notify, false);
}

void SourceComponent::SetAxisParameters(const Vorn::HLShelfParameters& p, bool notify)
{
    axisEditor->SetParameters(p, notify, false);
}

void SourceComponent::SetDropMode(Vorn::Ruzo::DropModel mode, bool notify)
{
    // Set here rather than left to comboBoxChanged, which comes later or, without notify, not at
    // all; a SetDistance following directly already uses the new law.
    dropMode = mode;
    // Zero matches neither item id, so a mark left by a reset can't claim this change.
    ownDropModeId = 0;
    dropModeBox->setSelectedId(static_cast<int>(mode) + 1, sliderNotification(notify));
    // Reports at once whatever the argument says. If notify is set and the selection changes, a
    // second report follows through comboBoxChanged. The parameter hides the method of the same
    // name, hence this->.
    this->notify(DropModeIndex);
}

void SourceComponent::SetDropMode(const char* name, bool notify)
{
    // The library reads an unknown name as linear; the page has always
    // taken anything but "linear" as logarithmic, its default law.
    bool const linear = name != nullptr && std::strcmp(name, "linear") == 0;
    SetDropMode(linear ? Vorn::Ruzo::Linear : Vorn::Ruzo::Logarithmic, notify);
}

void SourceComponent::SetSourceReverb(unsigned int room, bool notify)
{
    int const id = static_cast<int>(room) + 1;
    // An id without item would clear the selection; leave it as it is.
    if (room < numReverbs && reverbBox->indexOfItemId(id) >= 0)
        reverbBox->setSelectedId(id, sliderNotification(notify));
    // Sent even when the room was refused; listeners then read back the selection that stayed.
    // Room 2, for instance, needs item id 3 and more than two reverbs.
    this->notify(ReverbIndex);
}

void SourceComponent::SetNumReverbs(unsigned int n)
{
    numReverbs = n;
    // The callback is queued, so by the time it runs the list is filled again and listeners read
    // the first reverb, not the cleared box. With n == 0 the box stays empty and the reverb reads
    // as -1.
    reverbBox->clear(juce::sendNotificationAsync);
    reverbBox->setEditableText(false);
    if (n == 0)
        return;
    for (unsigned int i = 1; i <= n; ++i)
        reverbBox->addItem("Reverb " + juce::String(i), static_cast<int>(i));
    reverbBox->setSelectedId(1, juce::dontSendNotification);
}

void SourceComponent::ShowInputOutputGains(bool show)
{
    for (auto i : {InputGainIndex, OutputGainIndex}) {
        sliders[i]->setVisible(show);
        valueLabels[i]->setVisible(show);
    }
    captions[InputGainIndex]->setVisible(show);
    captions[OutputGainIndex]->setVisible(show);
}

void SourceComponent::DisplayAcousticalCriteria(bool on)
{
    displayCriteria = on;
    // Relies on parameter indices 0 to 5 being the six factors in caption order.
    for (int i = 0; i < 6; ++i)
        captions[static_cast<size_t>(i)]->setText(on ? criteriaCaptions[i] : factorCaptions[i],
                                                  juce::dontSendNotification);
    factorsGroup->setText(on ? "Acoustical Criteria" : "Perceptual Factors");
    // Passing the stored criteria back in changes no value but rewrites the six labels for the
    // mode just chosen.
    SetAcousticalCriteria(criteria);
}

// The values are stored even while factors are shown, so that switching the display later has them
// ready. In that mode the labels are refreshed from the sliders instead.
void SourceComponent::SetAcousticalCriteria(const Vorn::AcousticalCriteria& c)
{
    criteria.sourcePresence = c.sourcePresence;
    criteria.sourceWarmth = c.sourceWarmth;
    criteria.sourceBrillance = c.sourceBrillance;
    criteria.roomPresence = c.roomPresence;
    criteria.earlyDecayTime = c.earlyDecayTime;
    criteria.apparentSourceWidth = c.apparentSourceWidth;
    if (displayCriteria) {
        setLabel(SourcePresenceIndex, decimals(criteria.sourcePresence, 2, " dB"));
        setLabel(SourceWarmthIndex, decimals(criteria.sourceWarmth, 2, " dB"));
        setLabel(SourceBrillanceIndex, decimals(criteria.sourceBrillance, 2, " dB"));
        setLabel(RoomPresenceIndex, decimals(criteria.roomPresence, 2, " dB"));
        setLabel(RunningReverberanceIndex, decimals(criteria.earlyDecayTime, 2, " s"));
        setLabel(EnvelopmentIndex, decimals(criteria.apparentSourceWidth, 2, " dB"));
    } else {
        for (int i = 0; i < 6; ++i) {
            auto const index = static_cast<SourceComponentParametersIndex>(i);
            setLabel(index, integerPart(sliderValue(index)));
        }
    }
}

void SourceComponent::SetSourcePosition(Vorn::CartesianVector& position)
{
    // atan2 counts anticlockwise from x, while azimuth counts clockwise from y. For x = 0, y = 1,
    // theta is 90 and the azimuth 270 - 90 - 180 = 0; for x = 1, y = 0, theta is 0 and the azimuth
    // 90.
    float const theta = std::atan2(position.y, position.x) * radToDeg;
    SetAzimuth(wrap360(270.0f - theta) - 180.0f, false);
    float const norm = std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    // No distance report is sent, but SetDistance still announces the presence that follows from
    // the move.
    SetDistance(norm, false);
    // A source at the origin has no direction, so it gets elevation 0 instead of 0 / 0. The clamp
    // catches a quotient that rounding pushed just past 1, for which asin would give NaN.
    float const elevation = norm > 0.0f ? std::asin(clampValue(position.z / norm, -1.0f, 1.0f)) * radToDeg : 0.0f;
    SetElevation(elevation, false);
}

void SourceComponent::GetSourcePosition(Vorn::CartesianVector& position) const
{
    float const az = sliderValue(AzimuthIndex);
    float const el = sliderValue(ElevationIndex) * degToRad;
    float const d = sliderValue(DistanceIndex);
    // The formula of SetSourcePosition is its own inverse: azimuth 90 gives phi 0, so the source
    // lies on x, and azimuth 0 gives phi 90, on y. Values come from the sliders with their ranges
    // and steps, so a source set at the origin reads back 0.1 m away.
    float const phi = (wrap360(270.0f - az) - 180.0f) * degToRad;
    position.x = d * std::cos(el) * std::cos(phi);
    position.y = d * std::cos(el) * std::sin(phi);
    position.z = d * std::sin(el);
}

// Restores the source's sound settings but leaves azimuth, elevation, distance and the chosen
// reverb as they are.
void SourceComponent::ResetToDefaults()
{
    // Listeners are called during the reset and may start another one; the flag is lowered only by
    // the call that raised it, so an inner reset can't end the marking early.
    bool const outer = !resetting;
    resetting = true;
    omniEditor->SetParameters(Vorn::Scene::DefaultOmniParameters, true, false);
    axisEditor->SetParameters(Vorn::Scene::DefaultAxisParameters, true, false);

    SetSourcePresence(Defaults::DefaultFactSourcePresence, true);
    SetSourceWarmth(Defaults::DefaultFactSourceWarmth, true);
    SetSourceBrillance(Defaults::DefaultFactSourceBrillance, true);
    SetRoomPresence(Defaults::DefaultFactRoomPresence, true);
    SetRunningReverberance(Defaults::DefaultFactRunningReverberance, true);
    SetEnvelopment(Defaults::DefaultFactEnvelopment, true);
    SetYaw(Defaults::DefaultYaw, true);
    SetPitch(Defaults::DefaultPitch, true);
    SetAperture(Defaults::DefaultApertureRadians * radToDeg, true);
    SetEarlyWidth(Defaults::DefaultEarlyWidth, true);
    SetDrop(Defaults::DefaultDrop, true);

    dropMode = Vorn::Ruzo::DefaultDropMode;
    // Done without SetDropMode, which would wipe the mark. The callback is queued, so marking the
    // id on the next line is early enough.
    dropModeBox->setSelectedId(static_cast<int>(dropMode) + 1, juce::sendNotificationAsync);
    ownDropModeId = static_cast<int>(dropMode) + 1;
    notify(DropModeIndex);

    SetRadius(Defaults::DefaultRadius, true);
    SetPanRev(Defaults::DefaultPanRev, true);
    SetSourceInputGain(Defaults::DefaultSourceInputGaindB, true);
    SetSourceOutputGain(Defaults::DefaultSourceOutputGaindB, true);

    // Solo and mute are cleared without a report of their own; the reset button covers them with
    // its notifyAll afterwards.
    toggles[SoloIndex]->setToggleState(false, juce::dontSendNotification);
    toggles[MuteIndex]->setToggleState(false, juce::dontSendNotification);
    toggles[AirAbsorptionIndex]->setToggleState(true, juce::sendNotificationSync);
    toggles[DopplerIndex]->setToggleState(Defaults::DefaultDoppler, juce::sendNotificationSync);
    if (outer)
        resetting = false;
}

// ---------------------------------------------------------------- component

void SourceComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(pageColour));
}

void SourceComponent::resized()
{
    factorsGroup->setBounds(8, 1, 296, 127);
    radiationGroup->setBounds(8, 127, 296, 137);
    optionsGroup->setBounds(8, 263, 296, 131);
    axisEditor->setBounds(302, 5, 224, 389);
    omniEditor->setBounds(527, 5, 224, 389);
    VornGui::placeSliderRows(sliderRows, captions, sliders, valueLabels);
    VornGui::placeToggleRows(toggleRows, captions, toggles);
    dropModeBox->setBounds(208, 279, 88, 15);
    reverbBox->setBounds(88, 335, 104, 20);
    resetButton->setBounds(208, 335, 88, 20);
}

// ---------------------------------------------------------------- user edits

void SourceComponent::sliderValueChanged(juce::Slider* slider)
{
    int found = -1;
    // The null test matters because slots without a slider hold null and would otherwise match a
    // null argument.
    for (int i = 0; i < NumIndices; ++i)
        if (sliders[static_cast<size_t>(i)].get() == slider && slider != nullptr)
            found = i;
    if (found < 0)
        return;
    auto const index = static_cast<SourceComponentParametersIndex>(found);
    float const v = static_cast<float>(slider->getValue());
    // Read and wiped before anything else, so one mark serves one report at most and the next edit
    // of the same slider counts as the user's.
    bool const own = v == ownValues[static_cast<size_t>(found)];
    ownValues[static_cast<size_t>(found)] = std::numeric_limits<float>::quiet_NaN();
    switch (index) {
    case SourcePresenceIndex:
        if (v > 1.0f) {
            // The presence heard now is the one to come back to after the
            // source has been moved out of hearing and back.
            lastAudibleDistance = std::max(sliderValue(DistanceIndex), sliderValue(RadiusIndex));
            lastAudibleEsLinear = lastAudibleEsLog = v * oneThird - 40.0f;
        }
        break;
    case SourceWarmthIndex:
    case SourceBrillanceIndex:
    case RoomPresenceIndex:
    case RunningReverberanceIndex:
    case EnvelopmentIndex:
        break;  // the panel answers with the setter or the criteria
    case AzimuthIndex:
    case ElevationIndex:
    case YawIndex:
    case PitchIndex:
    case ApertureIndex:
    case EarlyWidthIndex: setLabel(index, decimals(v, 1, " deg")); break;
    // Applies the drop law to a move made on the slider. The value is already in place and no
    // notification is asked for, so this doesn't call back into this method.
    case DistanceIndex: SetDistance(v, false); break;
    case DropIndex: setLabel(index, decimals(v, 1, " dB")); break;
    case RadiusIndex: setLabel(index, decimals(v, 1, " m")); break;
    case PanRevIndex: setLabel(index, decimals(v, 2)); break;
    case InputGainIndex:
    case OutputGainIndex: setLabel(index, decimals(v, 1, " dB")); break;
    default: return;
    }
    // Raised just while the listeners run, so they can tell the page's own changes from user
    // edits.
    ownReport = own;
    notify(index);
    ownReport = false;
}

void SourceComponent::buttonClicked(juce::Button* button)
{
    if (button == nullptr)
        return;
    if (button == resetButton.get()) {
        ResetToDefaults();
        // Tells listeners to read the whole page again, including what the reset changed silently.
        notifyAll();
        return;
    }
    if (button == toggles[SoloIndex].get()) {
        if (button->getToggleState())
            toggles[MuteIndex]->setToggleState(false, juce::dontSendNotification);
        notify(SoloIndex);
        // Mute is reported with each solo click, also when solo is switched off and mute didn't
        // change.
        notify(MuteIndex);
        return;
    }
    for (auto i : {AirAbsorptionIndex, DopplerIndex, MuteIndex})
        if (button == toggles[i].get()) {
            notify(i);
            return;
        }
}

void SourceComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == nullptr)
        return;
    if (box == reverbBox.get()) {
        notify(ReverbIndex);
    } else if (box == dropModeBox.get()) {
        // The law is updated before the report, so a listener that sets a distance in response
        // gets the new one. Id 1 is linear; anything else counts as logarithmic.
        dropMode = dropModeBox->getSelectedId() == 1 ? Vorn::Ruzo::Linear : Vorn::Ruzo::Logarithmic;
        ownReport = dropModeBox->getSelectedId() == ownDropModeId;
        ownDropModeId = 0;
        notify(DropModeIndex);
        ownReport = false;
    }
}

// Both editors report here; the curve's address tells which of the two parameter sets changed.
void SourceComponent::hlshelfStateChanged(HLShelfFrequencyResponseComponent* curve)
{
    if (curve == omniEditor->responseCurve.get())
        notify(OmniParametersIndex);
    else if (curve == axisEditor->responseCurve.get())
        notify(AxisParametersIndex);
}
