/*
 * Edits one room through sliders and toggles, with an echogram drawn from many of the same values.
 * The controls hold the state: a record is filled from them and applied through the setters. A
 * setter limits its value, moves the slider, rewrites the label and, where the echogram depends on
 * the value, updates it. A change made with notify, like one made by the user, comes back through
 * sliderValueChanged or buttonClicked, which tell the listeners the room and the parameter. The
 * time bounds limit one another by their current values, so the order in which they are set
 * matters.
 */
#include "RoomComponent.h"

#include "VornPageHelpers.h"

#include "room/VornDefaultParameters.h"
#include "room/VornRoomIRParameters.h"

#include <cmath>

using Defaults = Vorn::VornDefaultParameters;

namespace {

constexpr juce::uint32 pageColour = 0xffdbdbdb;
// Limits used by the setters, in dB here and in Hz below. The slider rows repeat the same numbers,
// so a change has to be made in both places.
constexpr float minGain = -30.0f, maxGain = 10.0f;
constexpr float minFreq = 20.0f, maxFreq = 20000.0f;

// One row serves several uses: its range and name build the controls in the constructor, its
// rectangles place them in resized, and its index is the common array position of slider, caption
// and value label.
struct SliderRow {
    RoomComponentParametersIndex index;
    const char* name;
    double min, max, step, skewMid;  // skewMid 0: linear
    juce::Rectangle<int> captionBounds, sliderBounds, valueBounds;
};

// The left column: captions end at x = 98, sliders start at 104 and values at 224, which is where
// a slider of width 120 ends. A slider of width 80 ends at 184 and leaves its value label in the
// same column.
juce::Rectangle<int> leftName(int y) { return {16, y, 82, 10}; }
juce::Rectangle<int> leftSlider(int y, int w = 120) { return {104, y, w, 10}; }
juce::Rectangle<int> leftValue(int y) { return {224, y, 56, 10}; }

// A parameter without a row gets no slider, and value and setSlider dereference the pointer
// unchecked, so a new numeric parameter needs a row here.
const SliderRow sliderRows[] = {
    {FactReverberanceIndex, "Reverberance", 0, 100, 1, 0, leftName(135), leftSlider(135), leftValue(135)},
    {FactHeavinessIndex, "Heaviness", 0, 50, 1, 0, leftName(151), leftSlider(151, 80), leftValue(151)},
    {FactLivenessIndex, "Liveness", 0, 50, 1, 0, leftName(167), leftSlider(167, 80), leftValue(167)},
    {EarlyStartIndex, "Early min", 1, 120, 0.01, 0, leftName(247), leftSlider(247), leftValue(247)},
    {EarlyEndIndex, "Early max", 1, 120, 0.01, 0, leftName(263), leftSlider(263), leftValue(263)},
    {EarlyDistrIndex, "Early distr", 0.1, 0.9, 0.01, 0, leftName(279), leftSlider(279), leftValue(279)},
    {EarlyShapeIndex, "Early shape", 0, 1, 0.01, 0, leftName(295), leftSlider(295), leftValue(295)},
    {ClusterStartIndex, "Cluster min", 1, 300, 0.01, 0, leftName(312), leftSlider(312), leftValue(312)},
    {ClusterEndIndex, "Cluster max", 1, 300, 0.01, 0, leftName(328), leftSlider(328), leftValue(328)},
    {ClusterDistrIndex, "Cluster distr", 0.1, 0.9, 0.01, 0, leftName(344), leftSlider(344), leftValue(344)},
    {ReverbStartIndex, "Reverb start", 1, 500, 0.01, 0, leftName(360), leftSlider(360), leftValue(360)},
    {ModalDensityIndex, "Modal density", 0.2, 4, 0.01, 0, leftName(376), leftSlider(376), leftValue(376)},
    {AirRolloffFrequencyIndex, "Air rolloff frequency", 20, 20000, 1, Defaults::DefaultAirRolloffFrequency,
     {336, 208, 96, 10}, {376, 224, 120, 10}, {496, 224, 56, 10}},
    {ReverbFreqLowIndex, "Low", 20, 20000, 1, 4000, {312, 264, 56, 10}, {376, 264, 120, 10}, {496, 264, 56, 10}},
    {ReverbFreqHighIndex, "High", 20, 20000, 1, 4000, {312, 280, 56, 10}, {376, 280, 120, 10}, {496, 280, 56, 10}},
    {RoomInputGainIndex, "Gain In", -30, 10, 0.1, 0, {336, 320, 40, 10}, {376, 320, 120, 10}, {496, 320, 56, 10}},
    {RoomOutputGainIndex, "Gain Out", -30, 10, 0.1, 0, {328, 336, 48, 10}, {376, 336, 120, 10}, {496, 336, 56, 10}},
};

// A toggle shows its own state and has no value label, so two rectangles are enough.
struct ToggleRow {
    RoomComponentParametersIndex index;
    const char* name;
    juce::Rectangle<int> toggleBounds, captionBounds;
};

const ToggleRow toggleRows[] = {
    {ReverbActiveIndex, "Active", {328, 128, 20, 20}, {347, 136, 42, 10}},
    {ReverbInfiniteIndex, "Infinite", {328, 152, 20, 20}, {347, 160, 88, 10}},
    {ReverbAirAbsorptionIndex, "Air Absorption", {328, 176, 20, 20}, {347, 184, 88, 10}},
};

// The time-structure values the room size drives, in their report order.
const RoomComponentParametersIndex roomSizeIndices[] = {EarlyStartIndex,    EarlyEndIndex,   EarlyDistrIndex,
                                                        ClusterStartIndex,  ClusterEndIndex, ClusterDistrIndex,
                                                        ReverbStartIndex,   ModalDensityIndex};

// Bound first: std::max(lo, NaN) is lo, so NaN falls to the lower bound
// (a NaN reaching a slider would never settle on a step).
float clampValue(float v, float lo, float hi)
{
    return std::min(std::max(lo, v), hi);
}

// The first argument of the label is its component name, left blank; text is what appears. The
// labels are for display and cannot be edited.
std::unique_ptr<juce::Label> makeLabel(const juce::String& text, juce::Justification justification)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(juce::Font(12.0f, juce::Font::plain));
    label->setJustificationType(justification);
    label->setEditable(false, false, false);
    return label;
}

// The chain's windows compare against other sliders; a NaN would slip
// through them.
float noNaN(float v, float lo)
{
    return std::isnan(v) ? lo : v;
}

// The unit brings its own leading space: 1.234 with the unit of the decay time reads 1.23 s.
juce::String twoDecimals(float v, const char* unit = "")
{
    return juce::String(v, 2) + unit;
}

// Computes 10 to the power (scale * x - 10) / 10. With scale 0.2, a factor of 0 gives 0.1, 50
// gives 1 and 100 gives 10. With scale 0.4 the result is already 1 at 25 and 10 at 50.
float factorToDecay(float x, float scale)
{
    return std::pow(10.0f, (scale * x - 10.0f) * 0.1f);
}

}  // namespace

// roomIndex is handed back in the reports, so one listener can tell several rooms apart.
// numInternals goes to the echogram and to the room size calculation.
RoomComponent::RoomComponent(unsigned int roomIndex_, unsigned int numInternals_)
    : roomIndex(roomIndex_), numInternals(numInternals_)
{
    responseGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Room Response");
    addAndMakeVisible(responseGroup.get());
    echogram = std::make_unique<ImpulseResponseComponent>(numInternals);
    addAndMakeVisible(echogram.get());
    factorsGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Perceptual Factors");
    addAndMakeVisible(factorsGroup.get());
    optionsGroup = std::make_unique<juce::GroupComponent>(juce::String(), "Options");
    addAndMakeVisible(optionsGroup.get());

    // Returns ownership to the caller, because addAndMakeVisible keeps a plain pointer and does
    // not delete the slider.
    auto makeSlider = [this](double min, double max, double step, bool bar) {
        auto slider = VornGui::makePageSlider(min, max, step, bar);
        slider->addListener(this);
        addAndMakeVisible(slider.get());
        return slider;
    };

    for (auto const& row : sliderRows) {
        // The enum value is the array position, so the order of the rows in the table does not
        // matter.
        auto const i = static_cast<size_t>(row.index);
        bool const bar = row.index == RoomInputGainIndex || row.index == RoomOutputGainIndex;
        sliders[i] = makeSlider(row.min, row.max, row.step, bar);
        nameLabels[i] = makeLabel(row.name, juce::Justification::centredRight);
        addAndMakeVisible(nameLabels[i].get());
        valueLabels[i] = makeLabel(juce::String(), juce::Justification::centredLeft);
        addAndMakeVisible(valueLabels[i].get());
    }
    for (auto const& row : toggleRows) {
        auto const i = static_cast<size_t>(row.index);
        // The button itself has no text; its caption is a separate label with bounds of its own.
        toggles[i] = std::make_unique<juce::ToggleButton>(juce::String());
        toggles[i]->addListener(this);
        addAndMakeVisible(toggles[i].get());
        nameLabels[i] = makeLabel(row.name, juce::Justification::centredLeft);
        addAndMakeVisible(nameLabels[i].get());
    }
    nameLabels[ReverbActiveIndex]->setTooltip("enable reverb (no effect on early and cluster)");

    resetButton = std::make_unique<juce::TextButton>("reset room");
    resetButton->setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    resetButton->addListener(this);
    addAndMakeVisible(resetButton.get());

    crossoverLabel = makeLabel("Crossover frequencies", juce::Justification::centredLeft);
    addAndMakeVisible(crossoverLabel.get());

    // Kept outside sliderRows: moving it sets the whole time structure, and it is reported as the
    // values it drives.
    roomSizeSlider = makeSlider(Defaults::MinRoomVolume, Defaults::MaxRoomVolume, 10, false);
    roomSizeValue = makeLabel(juce::String(), juce::Justification::centredLeft);
    addAndMakeVisible(roomSizeValue.get());
    roomSizeName = makeLabel("Room size", juce::Justification::centredRight);
    addAndMakeVisible(roomSizeName.get());

    setLookAndFeel(&lookAndFeel);
    // setSize leads to resized, which places the children through their pointers, so this has to
    // follow their creation.
    setSize(760, 400);
    // JUCE keeps the drawn page as an image and reuses it until a part is repainted.
    setBufferedToImage(true);
    criteriaShown = false;
    // Puts the given value at the middle of the slider's travel, which needs the range to be set
    // already. For the two crossover sliders below, 20 to 4000 Hz takes the first half and 4000 to
    // 20000 Hz the second; a linear slider would have 10010 Hz in the middle.
    sliders[AirRolloffFrequencyIndex]->setSkewFactorFromMidPoint(Defaults::DefaultAirRolloffFrequency);
    sliders[ReverbFreqLowIndex]->setSkewFactorFromMidPoint(4000.0);
    sliders[ReverbFreqHighIndex]->setSkewFactorFromMidPoint(4000.0);
    roomSizeSlider->setSkewFactorFromMidPoint(4000.0);

    ShowInputOutputGains(false);
    // Also fills the value labels and the echogram. No listener can be registered yet, so the
    // immediate reports of the toggles reach nobody, while those of the sliders are asynchronous
    // and arrive after construction, at whoever listens by then.
    ResetToDefaults(true);
}

RoomComponent::~RoomComponent()
{
    // lookAndFeel is a member and is destroyed before the Component base, so the component has to
    // let go of it first.
    setLookAndFeel(nullptr);
}

void RoomComponent::notify(RoomComponentParametersIndex index)
{
    // Listeners receive indices and fetch the value with GetRoomComponentParameters, so the
    // controls must be up to date before this is called.
    listeners.call([&](RoomComponentListener& l) { l.RoomComponentChanged(roomIndex, index); });
}

// The slider is the store of the parameter, so the result has the slider's range and step applied.
// The index of a toggle must not be passed, as it has no slider.
float RoomComponent::value(RoomComponentParametersIndex i) const
{
    return static_cast<float>(sliders[static_cast<size_t>(i)]->getValue());
}

void RoomComponent::setSlider(RoomComponentParametersIndex i, float v, bool notify)
{
    // The asynchronous report reaches sliderValueChanged after the current calls have returned,
    // and several changes to one slider before then are merged into one. JUCE sends nothing if the
    // value stays the same.
    sliders[static_cast<size_t>(i)]->setValue(v, notify ? juce::sendNotificationAsync : juce::dontSendNotification);
}

void RoomComponent::setLabel(RoomComponentParametersIndex i, const juce::String& text)
{
    valueLabels[static_cast<size_t>(i)]->setText(text, juce::dontSendNotification);
}

// The label is formatted from v and not from the slider, so callers limit v before they pass it.
void RoomComponent::showValue(RoomComponentParametersIndex i, float v, bool notify, int places, const char* unit)
{
    setSlider(i, v, notify);
    setLabel(i, juce::String(v, places) + unit);
}

// ---------------------------------------------------------------- factors

// A perceptual factor drives one decay of the echogram; with the criteria
// shown its label reads that decay instead of the factor.
void RoomComponent::setFactor(RoomComponentParametersIndex i, float v, bool notify, const FactorRow& row)
{
    // Limited before the decay is computed, so a factor out of range cannot produce a decay out of
    // range.
    v = clampValue(v, row.min, row.max);
    setSlider(i, v, notify);
    // row.decay selects the member that keeps this factor's decay, and row.show the echogram
    // setter that draws it. The decay is stored also while the factors are displayed, so
    // DisplayAcousticalCriteria can switch the labels without computing it again.
    float& decay = this->*row.decay;
    decay = factorToDecay(v, row.scale);
    ((*echogram).*row.show)(decay);
    // A reverberance of 50 reads 1.00 s while the criteria are shown, and as the plain factor
    // otherwise.
    setLabel(i, criteriaShown ? twoDecimals(decay, row.unit) : juce::String(v));
}

void RoomComponent::SetReverberance(float v, bool notify)
{
    // Built once and shared by the rooms: the member pointers name a field and a method without an
    // object, and setFactor applies them to its own. Scale 0.2 turns the slider's 0 to 100 into
    // 0.1 to 10 s.
    static const FactorRow row{Defaults::MinFactRoomReverberance, Defaults::MaxFactRoomReverberance, 0.2f,
                               &RoomComponent::decayTime, &ImpulseResponseComponent::SetDecayTime, " s"};
    setFactor(FactReverberanceIndex, v, notify, row);
}

void RoomComponent::SetHeaviness(float v, bool notify)
{
    // The slider ends at 50, where scale 0.4 gives 10 to the power (20 - 10) / 10 = 10; the decay
    // therefore runs from 0.1 to 10.
    static const FactorRow row{Defaults::MinFactHeaviness, Defaults::MaxFactHeaviness, 0.4f,
                               &RoomComponent::relativeDecayLow, &ImpulseResponseComponent::SetRelativeDecayLow, ""};
    setFactor(FactHeavinessIndex, v, notify, row);
}

void RoomComponent::SetLiveness(float v, bool notify)
{
    // With scale 0.2 the slider's upper end of 50 gives 1, so this decay runs from 0.1 to 1.
    static const FactorRow row{Defaults::MinFactLiveness, Defaults::MaxFactLiveness, 0.2f,
                               &RoomComponent::relativeDecayHigh, &ImpulseResponseComponent::SetRelativeDecayHigh, ""};
    setFactor(FactLivenessIndex, v, notify, row);
}

// ---------------------------------------------------------------- time structure

void RoomComponent::SetEarlyMin(float v, bool notify)
{
    v = noNaN(v, Defaults::MinEarlyStart);
    // The window runs from MinEarlyStart to the current early end, and the end has the last word:
    // with the end at 40 ms, a request for 60 gives 40. To move both bounds up, set the end first.
    v = std::min(value(EarlyEndIndex), std::max(v, Defaults::MinEarlyStart));
    showValue(EarlyStartIndex, v, notify, 2, " ms");
    echogram->SetEarlyStart(v);
    followEarlyWithCluster();
}

void RoomComponent::SetEarlyMax(float v, bool notify)
{
    v = noNaN(v, Defaults::MinEarlyEnd);
    // No earlier than the early start and no later than the smaller of the cluster end and
    // MaxEarlyEnd; the upper limit is applied last. With a start of 20 and an upper limit of 90, a
    // request for 10 gives 20 and one for 150 gives 90.
    v = std::min(std::max(value(EarlyStartIndex), v), std::min(value(ClusterEndIndex), Defaults::MaxEarlyEnd));
    showValue(EarlyEndIndex, v, notify, 2, " ms");
    echogram->SetEarlyEnd(v);
    followEarlyWithCluster();
}

// The echogram keeps its cluster as offsets from the early bounds, while the
// room keeps the cluster's own start and end: after an early bound moves, the
// offsets are taken again so the cluster is drawn where the room puts it.
void RoomComponent::followEarlyWithCluster()
{
    // Both values are read from sliders that the early setters do not move, so just the drawing
    // changes and nothing is reported.
    echogram->SetClusterStart(value(ClusterStartIndex));
    echogram->SetClusterEnd(value(ClusterEndIndex));
}

void RoomComponent::SetEarlyDistr(float v, bool notify)
{
    v = clampValue(v, Defaults::MinDistribution, Defaults::MaxDistribution);
    showValue(EarlyDistrIndex, v, notify, 2);
    echogram->SetEarlyDistribution(v);
}

void RoomComponent::SetEarlyShape(float v, bool notify)
{
    v = clampValue(v, Defaults::MinEarlyShape, Defaults::MaxEarlyShape);
    showValue(EarlyShapeIndex, v, notify, 2);
    echogram->SetEarlyShape(v);
}

void RoomComponent::SetClusterMin(float v, bool notify)
{
    v = noNaN(v, Defaults::MinClusterStart);
    // The lower limit is the early start, not the early end, so the cluster may begin while the
    // early part is still running. With an early start of 20 and a cluster end of 90, 15 becomes
    // 20 and 100 becomes 90.
    v = std::min(std::max(value(EarlyStartIndex), v), value(ClusterEndIndex));
    showValue(ClusterStartIndex, v, notify, 2, " ms");
    echogram->SetClusterStart(v);
}

void RoomComponent::SetClusterMax(float v, bool notify)
{
    v = noNaN(v, Defaults::MinClusterEnd);
    // Read from the inside out: raised to the early end, cut at MaxClusterEnd, then raised to the
    // cluster start. The last step keeps the end from falling before the start, whatever the other
    // limits give.
    v = std::max(value(ClusterStartIndex), std::min(std::max(value(EarlyEndIndex), v), Defaults::MaxClusterEnd));
    showValue(ClusterEndIndex, v, notify, 2, " ms");
    echogram->SetClusterEnd(v);
}

void RoomComponent::SetClusterDistr(float v, bool notify)
{
    v = clampValue(v, Defaults::MinDistribution, Defaults::MaxDistribution);
    showValue(ClusterDistrIndex, v, notify, 2);
    echogram->SetClusterDistribution(v);
}

void RoomComponent::SetReverbStart(float v, bool notify)
{
    v = noNaN(v, Defaults::MinReverbStart);
    // The lower limit is the cluster start and not its end, so the reverb may overlap the cluster.
    v = std::min(std::max(value(ClusterStartIndex), v), Defaults::MaxReverbStart);
    showValue(ReverbStartIndex, v, notify, 2, " ms");
    echogram->SetReverbStart(v);
}

void RoomComponent::SetModalDensity(float v, bool notify)
{
    // The echogram is not told: the modal density changes its slider and label alone.
    v = clampValue(v, Defaults::MinReverbModalDensity, Defaults::MaxReverbModalDensity);
    showValue(ModalDensityIndex, v, notify, 2);
}

// ---------------------------------------------------------------- options

void RoomComponent::SetAirAbsorptionRolloffFrequency(float v, bool notify)
{
    // A request for 50000 Hz is held at 20000, and the echogram receives the limited value.
    v = clampValue(v, minFreq, maxFreq);
    showValue(AirRolloffFrequencyIndex, v, notify, 2, " Hz");
    echogram->SetAirRollOffFrequency(v);
}

void RoomComponent::SetReverbFreqLow(float v, bool notify)
{
    v = clampValue(v, minFreq, maxFreq);
    showValue(ReverbFreqLowIndex, v, notify, 2, " Hz");
    echogram->SetReverbFreqLow(v);
}

void RoomComponent::SetReverbFreqHigh(float v, bool notify)
{
    v = clampValue(v, minFreq, maxFreq);
    showValue(ReverbFreqHighIndex, v, notify, 2, " Hz");
    echogram->SetReverbFreqHigh(v);
}

void RoomComponent::SetRoomInputGain(float v, bool notify)
{
    // Neither gain is passed to the echogram. One decimal matches the slider's step of 0.1 dB.
    v = clampValue(v, minGain, maxGain);
    showValue(RoomInputGainIndex, v, notify, 1, " dB");
}

void RoomComponent::SetRoomOutputGain(float v, bool notify)
{
    v = clampValue(v, minGain, maxGain);
    showValue(RoomOutputGainIndex, v, notify, 1, " dB");
}

void RoomComponent::SetActive(bool on, bool notify)
{
    // Unlike the sliders, the toggles report synchronously: with notify, buttonClicked has run and
    // the listeners have been told before this returns. Setting the state the button already has
    // reports nothing. The same holds for the two setters below.
    toggles[ReverbActiveIndex]->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void RoomComponent::SetAirAbsorption(bool on, bool notify)
{
    toggles[ReverbAirAbsorptionIndex]->setToggleState(on,
                                                      notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

void RoomComponent::SetInfinite(bool on, bool notify)
{
    toggles[ReverbInfiniteIndex]->setToggleState(on, notify ? juce::sendNotificationSync : juce::dontSendNotification);
}

// ---------------------------------------------------------------- room size, reset, display

void RoomComponent::SetRoomSize(float volume, bool notify)
{
    // The decay time is taken from the slider, so the scale must stay the same as in
    // SetReverberance. A reverberance of 50 gives 1 s.
    float const d = factorToDecay(value(FactReverberanceIndex), 0.2f);
    // This also replaces a NaN before the cast to int further down, where it would be undefined.
    volume = clampValue(volume, Defaults::MinRoomVolume, Defaults::MaxRoomVolume);
    float earlyStart, earlyEnd, earlyDistr, clusterStart, clusterEnd, clusterDistr, reverbStart;
    // The current density goes in, so a value inside the recommended window survives.
    float modalDensity = value(ModalDensityIndex);
    // Fills the locals declared above from the volume and the decay time; modalDensity is both
    // input and result.
    Vorn::RecommendedDelaysDistribution(numInternals, volume, d, earlyStart, earlyEnd, earlyDistr, clusterStart,
                                        clusterEnd, clusterDistr, reverbStart, modalDensity,
                                        Defaults::MinReverbModalDensity, Defaults::MaxReverbModalDensity);
    // The derived values are set silently, because sliderValueChanged reports them together once
    // the set is complete. Each setter still applies its window, so a bound can end up different
    // from the recommended one.
    SetEarlyMin(earlyStart, false);
    SetEarlyMax(earlyEnd, false);
    SetClusterMin(clusterStart, false);
    SetClusterMax(clusterEnd, false);
    SetReverbStart(reverbStart, false);
    SetEarlyDistr(earlyDistr, false);
    SetClusterDistr(clusterDistr, false);
    SetModalDensity(modalDensity, false);
    // The cast drops any fraction, so the label shows whole cubic metres.
    roomSizeValue->setText(juce::String(static_cast<int>(volume)) + " m^3", juce::dontSendNotification);
    // With notify, the change comes back through sliderValueChanged, which calls this method again
    // without notify and then reports the driven values. Silence on that second pass is what ends
    // the cycle.
    roomSizeSlider->setValue(volume, notify ? juce::sendNotificationAsync : juce::dontSendNotification);
}

void RoomComponent::ResetToDefaults(bool notify)
{
    // Has to come first: it overwrites the time structure, and the defaults set below would be
    // lost if it ran after them.
    SetRoomSize(2000.0f, false);
    SetReverberance(Defaults::DefaultFactRoomReverberance, notify);
    SetHeaviness(Defaults::DefaultFactHeaviness, notify);
    SetLiveness(Defaults::DefaultFactLiveness, notify);
    // The defaults pass through the same windows as any other value, so each bound is compared
    // with its neighbours as they stand at that moment.
    SetEarlyMin(Defaults::DefaultEarlyStart, notify);
    SetEarlyMax(Defaults::DefaultEarlyEnd, notify);
    SetClusterMin(Defaults::DefaultClusterStart, notify);
    SetClusterMax(Defaults::DefaultClusterEnd, notify);
    SetReverbStart(Defaults::DefaultReverbStart, notify);
    SetEarlyDistr(Defaults::DefaultEarlyDistr, notify);
    SetEarlyShape(Defaults::DefaultEarlyShape, notify);
    SetClusterDistr(Defaults::DefaultClusterDistr, notify);
    SetModalDensity(Defaults::DefaultReverbModalDensity, notify);
    SetActive(true, notify);
    SetAirAbsorption(Defaults::DefaultReverbAirAbsorption, notify);
    SetInfinite(Defaults::DefaultReverbInfinite, notify);
    SetAirAbsorptionRolloffFrequency(Defaults::DefaultAirRolloffFrequency, notify);
    SetRoomInputGain(Defaults::DefaultReverbInputGaindB, notify);
    SetRoomOutputGain(Defaults::DefaultReverbOutputGaindB, notify);
    SetReverbFreqLow(Defaults::SceneDefaultFreqLow, notify);
    SetReverbFreqHigh(Defaults::SceneDefaultFreqHigh, notify);
}

void RoomComponent::DisplayAcousticalCriteria(bool show)
{
    // Kept as a flag because later calls of setFactor consult it to choose what their label reads.
    criteriaShown = show;
    nameLabels[FactReverberanceIndex]->setText(show ? "Rt" : "Reverberance", juce::dontSendNotification);
    nameLabels[FactHeavinessIndex]->setText(show ? "Drtl" : "Heaviness", juce::dontSendNotification);
    nameLabels[FactLivenessIndex]->setText(show ? "Drth" : "Liveness", juce::dontSendNotification);
    if (show) {
        // Switching the display changes texts only; the decays come from the members that
        // setFactor keeps, no slider moves and nothing is reported.
        setLabel(FactReverberanceIndex, twoDecimals(decayTime, " s"));
        setLabel(FactHeavinessIndex, twoDecimals(relativeDecayLow));
        setLabel(FactLivenessIndex, twoDecimals(relativeDecayHigh));
    } else {
        // The factors themselves are still in the sliders, so the labels can be restored from
        // there.
        for (auto i : {FactReverberanceIndex, FactHeavinessIndex, FactLivenessIndex})
            setLabel(i, juce::String(value(i)));
    }
    factorsGroup->setText(show ? "Acoustical Criteria" : "Perceptual Factors");
}

void RoomComponent::ShowInputOutputGains(bool show)
{
    // Hiding affects the display alone: the gains keep their values, can still be set and still
    // appear in the record.
    for (auto i : {RoomInputGainIndex, RoomOutputGainIndex}) {
        sliders[i]->setVisible(show);
        valueLabels[i]->setVisible(show);
    }
    nameLabels[RoomInputGainIndex]->setVisible(show);
    nameLabels[RoomOutputGainIndex]->setVisible(show);
}

// ---------------------------------------------------------------- record

void RoomComponent::GetRoomComponentParameters(RoomComponentParameters& record) const
{
    // Runs over the indices from 0 up to NumIndices; one without a case in the switch leaves the
    // record as it was.
    for (int i = 0; i < NumIndices; ++i)
        GetRoomComponentParameters(record, static_cast<RoomComponentParametersIndex>(i));
}

void RoomComponent::GetRoomComponentParameters(RoomComponentParameters& r, RoomComponentParametersIndex index) const
{
    // Writes the one field that belongs to index and leaves the rest of r alone, so a caller can
    // refresh a single value in a record it keeps.
    switch (index) {
    case FactReverberanceIndex: r.factReverberance = value(index); break;
    case FactHeavinessIndex: r.factHeaviness = value(index); break;
    case FactLivenessIndex: r.factLiveness = value(index); break;
    case EarlyStartIndex: r.earlyStart = value(index); break;
    case EarlyEndIndex: r.earlyEnd = value(index); break;
    case EarlyDistrIndex: r.earlyDistr = value(index); break;
    case EarlyShapeIndex: r.earlyShape = value(index); break;
    case ClusterStartIndex: r.clusterStart = value(index); break;
    case ClusterEndIndex: r.clusterEnd = value(index); break;
    case ClusterDistrIndex: r.clusterDistr = value(index); break;
    case ReverbStartIndex: r.reverbStart = value(index); break;
    case ModalDensityIndex: r.modalDensity = value(index); break;
    case ReverbActiveIndex: r.reverbActive = toggles[ReverbActiveIndex]->getToggleState(); break;
    case ReverbAirAbsorptionIndex: r.reverbAirAbsorption = toggles[ReverbAirAbsorptionIndex]->getToggleState(); break;
    case ReverbInfiniteIndex: r.reverbInfinite = toggles[ReverbInfiniteIndex]->getToggleState(); break;
    case AirRolloffFrequencyIndex: r.airRolloffFrequency = value(index); break;
    case ReverbFreqLowIndex: r.reverbFreqLow = value(index); break;
    case ReverbFreqHighIndex: r.reverbFreqHigh = value(index); break;
    case RoomInputGainIndex: r.inputGain = value(index); break;
    case RoomOutputGainIndex: r.outputGain = value(index); break;
    default: break;
    }
}

void RoomComponent::SetRoomComponentParameter(RoomComponentParameters const& r, RoomComponentParametersIndex index,
                                              bool notify)
{
    // Goes through the setters, so the value is limited by the current neighbours, and the result
    // depends on the order when several bounds are applied one by one. With the early bounds at 20
    // and 40, loading a start of 60 before an end of 80 gives 40 and 80; the end first gives 60
    // and 80.
    switch (index) {
    case FactReverberanceIndex: SetReverberance(r.factReverberance, notify); break;
    case FactHeavinessIndex: SetHeaviness(r.factHeaviness, notify); break;
    case FactLivenessIndex: SetLiveness(r.factLiveness, notify); break;
    case EarlyStartIndex: SetEarlyMin(r.earlyStart, notify); break;
    case EarlyEndIndex: SetEarlyMax(r.earlyEnd, notify); break;
    case EarlyDistrIndex: SetEarlyDistr(r.earlyDistr, notify); break;
    case EarlyShapeIndex: SetEarlyShape(r.earlyShape, notify); break;
    case ClusterStartIndex: SetClusterMin(r.clusterStart, notify); break;
    case ClusterEndIndex: SetClusterMax(r.clusterEnd, notify); break;
    case ClusterDistrIndex: SetClusterDistr(r.clusterDistr, notify); break;
    case ReverbStartIndex: SetReverbStart(r.reverbStart, notify); break;
    case ModalDensityIndex: SetModalDensity(r.modalDensity, notify); break;
    case ReverbActiveIndex: SetActive(r.reverbActive, notify); break;
    case ReverbAirAbsorptionIndex: SetAirAbsorption(r.reverbAirAbsorption, notify); break;
    case ReverbInfiniteIndex: SetInfinite(r.reverbInfinite, notify); break;
    case AirRolloffFrequencyIndex: SetAirAbsorptionRolloffFrequency(r.airRolloffFrequency, notify); break;
    case ReverbFreqLowIndex: SetReverbFreqLow(r.reverbFreqLow, notify); break;
    case ReverbFreqHighIndex: SetReverbFreqHigh(r.reverbFreqHigh, notify); break;
    case RoomInputGainIndex: SetRoomInputGain(r.inputGain, notify); break;
    case RoomOutputGainIndex: SetRoomOutputGain(r.outputGain, notify); break;
    default: break;
    }
}

// ---------------------------------------------------------------- component

void RoomComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(pageColour));
}

void RoomComponent::resized()
{
    // The positions are fixed numbers for the 760 x 400 page and do not follow the actual size.
    echogram->setBounds(8, 8, 744, 96);
    factorsGroup->setBounds(8, 112, 296, 80);
    responseGroup->setBounds(8, 208, 296, 192);
    optionsGroup->setBounds(304, 112, 304, 288);
    // Uses the same tables that built the controls, so a row's bounds are changed in one place.
    VornGui::placeSliderRows(sliderRows, nameLabels, sliders, valueLabels);
    VornGui::placeToggleRows(toggleRows, nameLabels, toggles);
    // The room size row sits 16 above the first time structure row at y = 247, the same distance
    // as between most rows of the column.
    roomSizeName->setBounds(leftName(231));
    roomSizeSlider->setBounds(leftSlider(231));
    roomSizeValue->setBounds(leftValue(231));
    crossoverLabel->setBounds(336, 248, 136, 10);
    resetButton->setBounds(320, 368, 118, 20);
}

void RoomComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider == nullptr)
        return;
    float const v = static_cast<float>(slider->getValue());
    // Tested before the table, because the room size slider has no row there and the loop would
    // not find it.
    if (slider == roomSizeSlider.get()) {
        // The driven values are all in place before the first report goes out, so a listener that
        // reads the room back sees a complete set and not a mixture of old and new.
        SetRoomSize(v, false);
        for (auto i : roomSizeIndices)
            notify(i);
        return;
    }
    for (auto const& row : sliderRows) {
        if (sliders[static_cast<size_t>(row.index)].get() != slider)
            continue;
        // Through the setter again, so a value dragged out of its window
        // is moved back before anyone reads it.
        RoomComponentParameters r;
        // Fills the one field that the next call reads; the other fields of r are not used.
        // Setting it without notify keeps the correction from coming back here as another change.
        GetRoomComponentParameters(r, row.index);
        SetRoomComponentParameter(r, row.index, false);
        // Changes made by the user and asynchronous ones from a setter called with notify both end
        // here, so listeners hear of them in the same way.
        notify(row.index);
        return;
    }
}

void RoomComponent::buttonClicked(juce::Button* button)
{
    if (button == nullptr)
        return;
    if (button == resetButton.get()) {
        // The reports follow from the setters inside, so the reset button needs no index of its
        // own.
        ResetToDefaults(true);
        return;
    }
    // JUCE switches the toggle before it calls its listeners, so the new state can already be read
    // from the button and there is nothing to store here.
    for (auto i : {ReverbActiveIndex, ReverbAirAbsorptionIndex, ReverbInfiniteIndex})
        if (button == toggles[i].get()) {
            notify(i);
            return;
        }
}
