/*
 * Builds the three-band shelving editor and keeps its sliders, labels and curve in step. The curve
 * holds the six values: a slider move goes through sliderValueChanged to a setter of the curve,
 * whose hlshelfStateChanged report then makes showValues refresh the sliders and labels.
 * showValues sets the sliders without notification, which ends the loop. One index from 0 to 5
 * ties together the row table, field(), the slider and label arrays and the switch in
 * sliderValueChanged, so these must change together.
 */
#include "HLShelfComponent.h"

#include <cmath>

namespace {

// Range, step, caption and horizontal position of one slider; frequency selects the Hz text and a
// skewed scale instead of the dB text and a linear one.
struct SliderRow {
    const char* name;
    double lo, hi, interval;
    const char* label;
    int sx, nx;  // slider and label x
    bool frequency;
};

const SliderRow sliderRows[6] = {
    {"G0", -60.0, 10.0, 0.05, "global", 15, 12, false}, {"Gl", -30.0, 30.0, 0.05, "low", 44, 44, false},
    {"Gm", -30.0, 30.0, 0.05, "med", 76, 76, false},    {"Gh", -30.0, 30.0, 0.05, "high", 108, 108, false},
    {"fl", 20.0, 20000.0, 1.0, "low", 148, 148, true},  {"fh", 20.0, 20000.0, 1.0, "high", 180, 180, true},
};

float field(const Vorn::HLShelfParameters& p, int i)
{
    switch (i) {
        case 0: return p.gain;
        case 1: return p.gainLow;
        case 2: return p.gainMed;
        case 3: return p.gainHigh;
        case 4: return p.freqLow;
        default: return p.freqHigh;
    }
}

juce::String gainText(float v) { return juce::String(v, 1) + " dB"; }
juce::String freqText(float v)
{
    // A value beyond the integer range (or NaN) is written as it is.
    if (!(std::abs(v) < 1.0e15f))
        return juce::String(v) + " Hz";
    // Rounded down to whole hertz, so 4000.7 reads 4000 Hz; the bound above keeps the cast within
    // the integer's range.
    return juce::String(static_cast<long long>(std::floor(v))) + " Hz";
}

// A value wider than its label even squeezed as far as the toolkit usually
// goes would be cut mid-digits ("200" over "00 Hz" for 20000 Hz): that one may
// squeeze further, so that the line breaks at the unit.
void showValueText(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    auto const font = label.getLookAndFeel().getLabelFont(label);
    float const room = static_cast<float>(label.getWidth() - label.getBorderSize().getLeftAndRight());
    // The measured part includes the space. With 20 pixels of room, a default factor of 0.7 and a
    // number 35 wide, 35 * 0.7 = 24.5 does not fit, so the scale becomes 0.98 * 20 / 35 = 0.56; a
    // number 25 wide needs 17.5 and keeps the default. Without any room the default stays too.
    float const number = font.getStringWidthFloat(text.upToFirstOccurrenceOf(" ", true, false));
    float scale = 0.0f;  // the toolkit's own
    if (room > 0.0f && number * juce::Font::getDefaultMinimumHorizontalScaleFactor() >= room)
        scale = juce::jmax(0.3f, 0.98f * room / number);
    label.setMinimumHorizontalScale(scale);
}

std::unique_ptr<juce::Label> makeLabel(const juce::String& text)
{
    auto l = std::make_unique<juce::Label>(text, text);
    l->setFont(juce::Font(11.0f, juce::Font::plain));
    l->setJustificationType(juce::Justification::centred);
    l->setEditable(false, false, false);
    return l;
}

}  // namespace

HLShelfComponent::HLShelfComponent(const juce::String& title) : juce::Component(title)
{
    titleFrame = std::make_unique<juce::GroupComponent>("title", title);
    titleFrame->setColour(juce::GroupComponent::textColourId, juce::Colours::black);
    freqFrame = std::make_unique<juce::GroupComponent>("freqs", "freqs");
    freqFrame->setTextLabelPosition(juce::Justification::horizontallyCentred);
    freqFrame->setColour(juce::GroupComponent::outlineColourId, juce::Colour(0x30000000));
    freqFrame->setColour(juce::GroupComponent::textColourId, juce::Colour(0xFF545454));
    gainFrame = std::make_unique<juce::GroupComponent>("gains", "gains");
    gainFrame->setTextLabelPosition(juce::Justification::horizontallyCentred);
    gainFrame->setColour(juce::GroupComponent::outlineColourId, juce::Colour(0x2A000000));
    gainFrame->setColour(juce::GroupComponent::textColourId, juce::Colour(0xFF545454));
    addAndMakeVisible(titleFrame.get());
    addAndMakeVisible(freqFrame.get());
    addAndMakeVisible(gainFrame.get());

    responseCurve = std::make_unique<HLShelfFrequencyResponseComponent>(title);
    addAndMakeVisible(responseCurve.get());

    for (int i = 0; i < 6; ++i) {
        auto const& s = sliderRows[i];
        auto slider = std::make_unique<juce::Slider>(s.name);
        slider->setSliderStyle(juce::Slider::LinearVertical);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        slider->setRange(s.lo, s.hi, s.interval);
        slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xFF545454));
        slider->setColour(juce::Slider::trackColourId, juce::Colour(0x7FFFFFFF));
        // Puts 4000 Hz at the middle of the travel, where a linear scale would have 10010 Hz. The
        // skew is computed from the current range, so setRange must come first.
        if (s.frequency)
            slider->setSkewFactorFromMidPoint(4000.0);
        addAndMakeVisible(slider.get());
        sliders[static_cast<size_t>(i)] = std::move(slider);
        nameLabels[static_cast<size_t>(i)] = makeLabel(s.label);
        addAndMakeVisible(nameLabels[static_cast<size_t>(i)].get());
        valueLabels[static_cast<size_t>(i)] = makeLabel(juce::String());
        addAndMakeVisible(valueLabels[static_cast<size_t>(i)].get());
    }
    resetButton = std::make_unique<juce::TextButton>("reset");
    addAndMakeVisible(resetButton.get());

    // setSize calls resized() at once, and that dereferences the child components, so all of them
    // must exist by now.
    setSize(230, 386);
    setLookAndFeel(&lookAndFeel);
    SetTitle(title);
    for (auto& s : sliders)
        s->addListener(this);
    resetButton->addListener(this);
    responseCurve->addListener(this);
    setBroughtToFrontOnMouseClick(true);
    setWantsKeyboardFocus(true);

    // Until the first notification of the curve, show its (default) values.
    Vorn::HLShelfParameters p;
    // The curve announced its defaults inside its own constructor, before this panel was
    // registered, so they are fetched by hand.
    responseCurve->GetParameters(p);
    showValues(p, p);
}

HLShelfComponent::~HLShelfComponent()
{
    responseCurve->removeListener(this);
    for (auto& s : sliders)
        s->removeListener(this);
    setLookAndFeel(nullptr);
}

HLShelfComponent* createHLShelfComponent()
{
    return new HLShelfComponent("vorn.hlshelf~");
}

void HLShelfComponent::SetTitle(const juce::String& title)
{
    titleFrame->setText(title);
}

// Sliders limit and snap a value to their range and step, while labels print the value they are
// given: a low gain of 40 leaves the slider at 30 and the label at 40.0 dB.
void HLShelfComponent::showValues(const Vorn::HLShelfParameters& sliderValues, const Vorn::HLShelfParameters& labelValues)
{
    for (int i = 0; i < 6; ++i) {
        sliders[static_cast<size_t>(i)]->setValue(field(sliderValues, i), juce::dontSendNotification);
        float const v = field(labelValues, i);
        showValueText(*valueLabels[static_cast<size_t>(i)], sliderRows[i].frequency ? freqText(v) : gainText(v));
    }
}

// With notify, the curve stores p and its report refreshes the panel; an unchanged record without
// force causes no report. Without notify no report comes back, so the values are shown here
// directly, limited to the slider ranges. Those limits apply to the display: the curve receives p
// itself.
void HLShelfComponent::SetParameters(const Vorn::HLShelfParameters& p, bool notify, bool force)
{
    if (notify) {
        responseCurve->SetParameters(p, true, force);
        return;
    }
    Vorn::HLShelfParameters c = p;
    c.gain = juce::jlimit(-60.0f, 10.0f, c.gain);
    c.gainLow = juce::jlimit(-30.0f, 30.0f, c.gainLow);
    c.gainMed = juce::jlimit(-30.0f, 30.0f, c.gainMed);
    c.gainHigh = juce::jlimit(-30.0f, 30.0f, c.gainHigh);
    c.freqLow = juce::jlimit(20.0f, 20000.0f, c.freqLow);
    c.freqHigh = juce::jlimit(20.0f, 20000.0f, c.freqHigh);
    showValues(c, c);
    responseCurve->SetParameters(p, false, force);
}

// Forced, so listeners are told even when the values already are the defaults; the reset button
// passes false and causes no report in that case.
void HLShelfComponent::ResetToDefaults()
{
    responseCurve->ResetToDefaults(true);
}

void HLShelfComponent::hlshelfStateChanged(HLShelfFrequencyResponseComponent* curve)
{
    if (curve == nullptr)
        return;
    Vorn::HLShelfParameters p;
    curve->GetParameters(p);
    showValues(p, p);
}

void HLShelfComponent::sliderValueChanged(juce::Slider* s)
{
    for (int i = 0; i < 6; ++i) {
        if (s != sliders[static_cast<size_t>(i)].get())
            continue;
        float const v = static_cast<float>(s->getValue());
        showValueText(*valueLabels[static_cast<size_t>(i)], sliderRows[i].frequency ? freqText(v) : gainText(v));
        switch (i) {
            case 0: responseCurve->SetGainGlobaldB(v); break;
            case 1: responseCurve->SetGainLowdB(v); break;
            case 2: responseCurve->SetGainMeddB(v); break;
            case 3: responseCurve->SetGainHighdB(v); break;
            case 4: responseCurve->SetFreqLow(v); break;
            default: responseCurve->SetFreqHigh(v); break;
        }
        return;
    }
}

void HLShelfComponent::buttonClicked(juce::Button* b)
{
    if (b == resetButton.get())
        responseCurve->ResetToDefaults(false);
}

bool HLShelfComponent::keyPressed(const juce::KeyPress& key)
{
    // notifyWClose reaches the listeners of the curve, this panel included, whose own handler is
    // empty. Returning false lets the key go on to the parent.
    if (key == juce::KeyPress('w', juce::ModifierKeys::ctrlModifier, 0) ||
        key == juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0))
        responseCurve->notifyWClose();
    return false;
}

void HLShelfComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFFDBDBDB));
}

void HLShelfComponent::resized()
{
    // The layout is fixed and does not follow the panel's size. Within a group the 30-pixel labels
    // stand 32 apart, so neighbours do not overlap.
    titleFrame->setBounds(0, 0, 224, 384);
    freqFrame->setBounds(144, 168, 72, 176);
    gainFrame->setBounds(8, 168, 136, 176);
    responseCurve->setBounds(16, 16, 192, 150);
    for (int i = 0; i < 6; ++i) {
        sliders[static_cast<size_t>(i)]->setBounds(sliderRows[i].sx, 204, 30, 110);
        nameLabels[static_cast<size_t>(i)]->setBounds(sliderRows[i].nx, 180, 30, 24);
        valueLabels[static_cast<size_t>(i)]->setBounds(sliderRows[i].nx, 316, 30, 24);
        // The permitted squeeze depends on the label's width, so it is worked out again once the
        // bounds are set.
        showValueText(*valueLabels[static_cast<size_t>(i)], valueLabels[static_cast<size_t>(i)]->getText());
    }
    resetButton->setBounds(8, 352, 56, 16);
}
