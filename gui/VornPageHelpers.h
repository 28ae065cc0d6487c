#pragma once
// Small helpers the editor pages share.
#include "VornJuce.h"

#include <cmath>
#include <cstddef>
#include <memory>

namespace VornGui {

// Whole turns removed with a remainder, so any finite input terminates (far
// from the range a step of a turn no longer changes a float); the result lies
// in [lo, lo + turn).
inline float wrapInto(float a, float lo, float turn)
{
    float r = std::fmod(a - lo, turn);
    if (r < 0.0f)
        r += turn;
    if (r >= turn)  // rounding of a tiny negative remainder
        r = 0.0f;
    return r + lo;
}

// The focus walk of a panel with pages: a click on what takes no keyboard
// focus (a slider, a page's background) leaves the focus on the panel. The
// toolkit's walk gave it to the page's first button, which shows no focus
// frame, so that Return then flipped "Active" or "Air Absorption" unseen
// (and an arrow key changed an equaliser stage's type).
// Tab and Shift-Tab still step through the buttons.
class PanelFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    juce::Component* getDefaultComponent(juce::Component*) override { return nullptr; }
};

// [0, 360) by whole turns.
inline float wrap360(float a) { return wrapInto(a, 0.0f, 360.0f); }

// A read-only caption or value label: plain font, black text, no background.
inline std::unique_ptr<juce::Label> makeTextLabel(const juce::String& text, float height,
                                                  juce::Justification justification)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(juce::Font(height, juce::Font::plain));
    label->setJustificationType(justification);
    label->setEditable(false, false, false);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    return label;
}

// A page slider without its own text box; the gain rows use the bar style.
inline std::unique_ptr<juce::Slider> makePageSlider(double min, double max, double step, bool bar)
{
    auto slider = std::make_unique<juce::Slider>();
    slider->setSliderStyle(bar ? juce::Slider::LinearBar : juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 60, 20);
    slider->setRange(min, max, step);
    slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xff545454));
    slider->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xffdbdbdb));
    slider->setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xffdbdbdb));
    if (bar) {
        slider->setColour(juce::Slider::backgroundColourId, juce::Colour(0xffdbdbdb));
        slider->setColour(juce::Slider::trackColourId, juce::Colour(0x00dbdbdb));
    }
    return slider;
}

// Text typed into a slider's box is taken only when it reads as a number (a
// unit may follow it); anything else keeps the value the box had. The toolkit
// reads text without digits as 0, which moved the value to its range's end.
inline void readTypedNumbersOnly(juce::Slider& slider)
{
    juce::Slider* const s = &slider;
    slider.valueFromTextFunction = [s](const juce::String& typed) -> double {
        juce::String t = typed.trim();
        while (t.startsWithChar('+'))
            t = t.substring(1).trimStart();
        int i = 0;
        int const n = t.length();
        auto digits = [&] {
            int const from = i;
            while (i < n && juce::CharacterFunctions::isDigit(t[i]))
                ++i;
            return i - from;
        };
        if (i < n && t[i] == '-')
            ++i;
        int mantissa = digits();
        if (i < n && t[i] == '.') {
            ++i;
            mantissa += digits();
        }
        if (mantissa == 0)
            return s->getValue();
        if (i < n && (t[i] == 'e' || t[i] == 'E')) {
            int const mark = i++;
            if (i < n && (t[i] == '-' || t[i] == '+'))
                ++i;
            if (digits() == 0)
                i = mark;
        }
        juce::String const unit = t.substring(i).trim();
        if (unit.isNotEmpty() && !unit.equalsIgnoreCase(s->getTextValueSuffix().trim()))
            return s->getValue();
        double const v = t.substring(0, i).getDoubleValue();
        return juce::jlimit(s->getMinimum(), s->getMaximum(), v);
    };
}

// Lays out the rows of a page's table: each row names its parameter index and
// the bounds of its caption, its control and (for sliders) its value label.
template <typename Row, std::size_t N, typename Captions, typename Sliders, typename Values>
void placeSliderRows(const Row (&rows)[N], Captions& captions, Sliders& sliders, Values& values)
{
    for (auto const& row : rows) {
        auto const i = static_cast<std::size_t>(row.index);
        captions[i]->setBounds(row.captionBounds);
        sliders[i]->setBounds(row.sliderBounds);
        values[i]->setBounds(row.valueBounds);
    }
}

template <typename Row, std::size_t N, typename Captions, typename Toggles>
void placeToggleRows(const Row (&rows)[N], Captions& captions, Toggles& toggles)
{
    for (auto const& row : rows) {
        auto const i = static_cast<std::size_t>(row.index);
        captions[i]->setBounds(row.captionBounds);
        toggles[i]->setBounds(row.toggleBounds);
    }
}

}  // namespace VornGui
