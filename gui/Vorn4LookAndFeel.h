#pragma once
// The grey look of the editor panels: a palette set at construction, square
// glass tick boxes, toggle buttons without a focus frame, a shiny bar for
// bar-style sliders, small plain fonts for tooltips and slider text boxes.
// No shared instance: each editor owns one and installs it on itself.
// Message thread only.
#include "VornJuce.h"

class Vorn4LookAndFeel : public juce::LookAndFeel_V2 {
public:
    Vorn4LookAndFeel();
    ~Vorn4LookAndFeel() override {}

    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    // The caller (the slider) owns the label.
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::ImageEffectFilter* getSliderEffect(juce::Slider&) override { return nullptr; }
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void getTooltipSize(const juce::String& tipText, int& width, int& height);
    void drawGroupComponentOutline(juce::Graphics&, int width, int height, const juce::String& text,
                                   const juce::Justification& position, juce::GroupComponent&) override;

    void drawGlassSquare(juce::Graphics&, float x, float y, float size, const juce::Colour& colour,
                         float outlineThickness);
    void drawMyShinyButtonShape(juce::Graphics&, float x, float y, float w, float h, float maxCornerSize,
                                const juce::Colour& baseColour, float strokeWidth, bool flatOnLeft,
                                bool flatOnRight, bool flatOnTop, bool flatOnBottom);
};

juce::Colour createBaseColour(const juce::Colour& buttonColour, bool hasKeyboardFocus, bool isMouseOverButton,
                              bool isButtonDown);
