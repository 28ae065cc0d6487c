/*
 * Keeps four stored values of one filter stage in step with three knobs and a type list, and tells
 * listeners about changes. A numeric setter only moves its knob; sliderValueChanged later copies
 * the knob's value into the stored field and notifies. The type travels through the list's text,
 * which typeMap translates back into a filter type. A reset takes the other way round: it writes
 * the stored values itself, moves the controls silently and sends one notification for the whole
 * stage.
 */
#include "BiquadComponent.h"

#include "VornPageHelpers.h"

#include "filters/VornEqualizer.h"

namespace {

// One entry of the type list. The text is both what the user sees and the key under which typeMap
// finds the type.
struct TypeItem {
    int id;
    const char* text;
    Vorn::BiquadFilterType type;
};

// The ids start at 1 because juce::ComboBox reserves 0 for no selection, which ResetToDefaults
// uses. A type absent from this table can be stored by SetFilterType but not shown in the list.
const TypeItem typeItems[] = {
    {1, "None", Vorn::BiquadNull},           {2, "LowPass", Vorn::BiquadLowPass},
    {3, "HighPass", Vorn::BiquadHighPass},   {4, "BandPass", Vorn::BiquadBandPass},
    {5, "BandPassPeak", Vorn::BiquadBandPassPeak}, {6, "Notch", Vorn::BiquadNotch},
    {7, "AllPass", Vorn::BiquadAllPass},     {8, "PeakingEQ", Vorn::BiquadPeakingEQ},
    {9, "LowShelf", Vorn::BiquadLowShelf},   {10, "HighShelf", Vorn::BiquadHighShelf},
    {11, "Gain", Vorn::BiquadSimpleGain},
};

// Builds one rotary knob with its number box below. The slider clamps to lo..hi and snaps to step,
// so the frequency knob turns a requested 10 Hz into 50 Hz.
std::unique_ptr<juce::Slider> makeKnob(const juce::String& name, double lo, double hi, double step,
                                       const juce::String& tooltip)
{
    auto s = std::make_unique<juce::Slider>(name);
    s->setSliderStyle(juce::Slider::RotaryVerticalDrag);
    s->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 70, 20);
    s->setRange(lo, hi, step);
    s->setTooltip(tooltip);
    s->setColour(juce::Slider::thumbColourId, juce::Colour(0xff545454));
    s->setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff545454));
    s->setColour(juce::Slider::trackColourId, juce::Colour(0x7fffffff));
    s->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xffdbdbdb));
    s->setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xffdbdbdb));
    VornGui::readTypedNumbersOnly(*s);
    return s;
}

std::unique_ptr<juce::Label> makeLabel(const juce::String& text, const juce::String& tooltip)
{
    auto l = std::make_unique<juce::Label>(text, text);
    l->setFont(juce::Font(13.0f, juce::Font::plain));
    l->setJustificationType(juce::Justification::centred);
    l->setEditable(false, false, false);
    l->setTooltip(tooltip);
    return l;
}

}  // namespace

BiquadComponent::BiquadComponent(unsigned int index_, unsigned int channel_) : index(index_), channel(channel_)
{
    freqKnob = makeKnob("frequency", 50.0, 20000.0, 0.1, "cutoff or center frequency");
    freqLabel = makeLabel("Frequency", "cutoff or center frequency");
    gainKnob = makeKnob("gain", -30.0, 30.0, 0.1, "gain / slope");
    gainLabel = makeLabel("Gain", "gain / slope");
    qKnob = makeKnob("Q", 0.5, 25.0, 0.01, "resonance factor");
    qLabel = makeLabel("Q", "resonance factor");
    typeList = std::make_unique<juce::ComboBox>("filter type");
    typeList->setEditableText(false);
    typeList->setJustificationType(juce::Justification::centredLeft);
    typeList->setTextWhenNothingSelected("Filter Type");
    typeList->setTextWhenNoChoicesAvailable(juce::String());
    for (auto const& item : typeItems)
        typeList->addItem(item.text, item.id);
    resetButton = std::make_unique<juce::TextButton>("reset this filter");
    resetButton->setColour(juce::TextButton::textColourOffId, juce::Colours::black);

    for (juce::Component* c : std::initializer_list<juce::Component*>{freqKnob.get(), freqLabel.get(), gainKnob.get(),
                                                                      gainLabel.get(), qKnob.get(), qLabel.get(),
                                                                      typeList.get(), resetButton.get()})
        addAndMakeVisible(c);

    freqKnob->addListener(this);
    gainKnob->addListener(this);
    qKnob->addListener(this);
    typeList->addListener(this);
    resetButton->addListener(this);
    // SetFilterType and comboBoxChanged both search typeMap, so it has to be filled before either
    // can run.
    initBiquadFilterTypeMap();
    setSize(300, 100);
    setLookAndFeel(&lookAndFeel);
    freqKnob->setTextValueSuffix(" Hz");
    gainKnob->setTextValueSuffix(" dB");
    // The skew is computed from the current range, so it must follow setRange in makeKnob. Half a
    // turn now gives 4000 Hz, where a linear knob would give 10025 Hz, leaving more travel for low
    // frequencies.
    freqKnob->setSkewFactorFromMidPoint(4000.0);
    qKnob->setSkewFactorFromMidPoint(5.0);
    // Nobody can have registered as a listener yet, so this notification reaches no one; an owner
    // that needs the defaults resets again or reads them.
    ResetToDefaults(true);
}

BiquadComponent::~BiquadComponent()
{
    // Drop the reference before the lookAndFeel member is destroyed, as JUCE requires.
    setLookAndFeel(nullptr);
}

void BiquadComponent::initBiquadFilterTypeMap()
{
    for (auto const& item : typeItems)
        typeMap[item.text] = item.type;
}

void BiquadComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xffdbdbdb));
}

// Three columns 88 pixels apart at x = 8, 96 and 184, each with a label above its knob; the knobs
// end at y = 98, within the height of 100 set in the constructor.
void BiquadComponent::resized()
{
    freqKnob->setBounds(8, 48, 80, 50);
    freqLabel->setBounds(8, 32, 80, 14);
    gainKnob->setBounds(96, 48, 80, 50);
    gainLabel->setBounds(96, 32, 80, 14);
    qKnob->setBounds(184, 48, 80, 50);
    qLabel->setBounds(184, 32, 80, 13);
    typeList->setBounds(8, 8, 144, 18);
    resetButton->setBounds(192, 8, 96, 18);
}

// An asynchronous notification arrives from the message loop after the setter has returned.
// Several changes to one knob before then merge into a single callback.
static juce::NotificationType announcement(bool notify)
{
    return notify ? juce::sendNotificationAsync : juce::dontSendNotification;
}

// GetParameters called right after this still returns the old frequency, as the field is written
// in sliderValueChanged. With notify false that callback does not come, and the field stays as it
// was.
void BiquadComponent::SetFreq(float hz, bool notify) { freqKnob->setValue(hz, announcement(notify)); }
void BiquadComponent::SetQ(float q, bool notify) { qKnob->setValue(q, announcement(notify)); }
void BiquadComponent::SetdBGain(float dB, bool notify) { gainKnob->setValue(dB, announcement(notify)); }

// Unlike the numeric setters, this stores the value at once, whatever notify says. The list text
// is then found by searching typeMap backwards, from type to name; without a match the list keeps
// its text and nothing is announced.
void BiquadComponent::SetFilterType(Vorn::BiquadFilterType t, bool notify)
{
    type = t;
    for (auto const& entry : typeMap)
        if (entry.second == t) {
            typeList->setText(entry.first, announcement(notify));
            return;
        }
}

void BiquadComponent::SetParameter(BiquadComponentParameter const& p, BiquadComponentParameterIndex which, bool notify)
{
    switch (which) {
        case FreqIndex: SetFreq(p.freq, notify); break;
        case QIndex: SetQ(p.Q, notify); break;
        case dBGainIndex: SetdBGain(p.dBGain, notify); break;
        case FilterTypeIndex: SetFilterType(p.filterType, notify); break;
        default: break;
    }
}

// Listeners hear of each changed control separately, not once for the whole stage.
void BiquadComponent::SetParameters(BiquadComponentParameter const& p, bool notify)
{
    SetFreq(p.freq, notify);
    SetQ(p.Q, notify);
    SetdBGain(p.dBGain, notify);
    SetFilterType(p.filterType, notify);
}

// Returns the stored values, not the knob positions, which can be ahead of them while a
// notification is pending.
void BiquadComponent::GetParameters(float& hz, float& q, float& dB, Vorn::BiquadFilterType& t) const
{
    hz = frequency;
    q = Q;
    dB = gain;
    t = type;
}

void BiquadComponent::GetParameters(BiquadComponentParameter& p) const
{
    GetParameters(p.freq, p.Q, p.dBGain, p.filterType);
}

void BiquadComponent::GetParameter(BiquadComponentParameterIndex which, BiquadComponentParameter& p) const
{
    switch (which) {
        case FreqIndex: p.freq = frequency; break;
        case QIndex: p.Q = Q; break;
        case dBGainIndex: p.dBGain = gain; break;
        case FilterTypeIndex: p.filterType = type; break;
        default: break;
    }
}

void BiquadComponent::ResetToDefaults(bool notify)
{
    type = Vorn::EqualizerChannel::DefaultFilterType;
    frequency = Vorn::EqualizerChannel::DefaultFreq;
    Q = Vorn::EqualizerChannel::DefaultQ;
    gain = Vorn::EqualizerChannel::DefaultdBGain;
    // Silent updates, since the fields above are already set; otherwise each control would add its
    // own notification to the single one below.
    freqKnob->setValue(frequency, juce::dontSendNotification);
    gainKnob->setValue(gain, juce::dontSendNotification);
    qKnob->setValue(Q, juce::dontSendNotification);
    // Id 0 clears the selection, so the list shows its placeholder text instead of an item.
    typeList->setSelectedId(0, juce::dontSendNotification);
    // The parameter notify hides the method of the same name, hence this->.
    if (notify)
        this->notify([this](BiquadComponentListener& l) { l.BiquadComponentChanged(index); });
}

void BiquadComponent::sliderValueChanged(juce::Slider* s)
{
    // Read at delivery time, so if a reset came between the change and this callback, the reset
    // value is what gets stored.
    float const v = static_cast<float>(s->getValue());
    BiquadComponentParameterIndex which;
    if (s == freqKnob.get()) {
        frequency = v;
        which = FreqIndex;
    } else if (s == gainKnob.get()) {
        gain = v;
        which = dBGainIndex;
    } else if (s == qKnob.get()) {
        Q = v;
        which = QIndex;
    } else {
        // An unknown slider must leave here, because which has no value yet.
        return;
    }
    notify([this, which](BiquadComponentListener& l) { l.BiquadComponentChanged(index, which); });
}

void BiquadComponent::comboBoxChanged(juce::ComboBox* c)
{
    if (c != typeList.get())
        return;
    // A cleared selection has no entry in typeMap; the stored type then stays and listeners hear
    // nothing.
    auto it = typeMap.find(typeList->getText());
    if (it == typeMap.end())
        return;
    type = it->second;
    notify([this](BiquadComponentListener& l) { l.BiquadComponentChanged(index, FilterTypeIndex); });
}

void BiquadComponent::buttonClicked(juce::Button* b)
{
    if (b == resetButton.get())
        ResetToDefaults(true);
}
