#pragma once
// Editor panel of one three-band shelving filter: a titled frame with the
// interactive response curve, six vertical sliders (global, low, mid, high
// gain; low and high corner) with name and value labels, and a reset button.
// Sliders and curve stay in step both ways; the six values live in the curve,
// and outside listeners register on it through this editor.
// Message thread only.
#include "HLShelfFrequencyResponseComponent.h"
#include "Vorn4LookAndFeel.h"

#include <array>
#include <memory>

class HLShelfComponent : public juce::Component,
                         public HLShelfFrequencyResponseComponentListener,
                         public juce::Slider::Listener,
                         public juce::Button::Listener {
public:
    explicit HLShelfComponent(const juce::String& title);
    ~HLShelfComponent() override;

    void SetParameters(const Vorn::HLShelfParameters& p, bool notify, bool force);
    void ResetToDefaults();
    void SetTitle(const juce::String& title);
    void SetSamplerate(float rate) { responseCurve->SetSamplerate(rate); }
    void addListener(HLShelfFrequencyResponseComponentListener* l) { responseCurve->addListener(l); }
    void removeListener(HLShelfFrequencyResponseComponentListener* l) { responseCurve->removeListener(l); }

    void hlshelfStateChanged(HLShelfFrequencyResponseComponent*) override;
    void HLShelfWClose() override {}
    void sliderValueChanged(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    bool keyPressed(const juce::KeyPress&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent&) override {}
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override {}
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    // Slider order: G0, Gl, Gm, Gh, fl, fh.
    juce::Slider& GetSlider(int i) { return *sliders[static_cast<size_t>(i)]; }
    juce::Label& GetValueLabel(int i) { return *valueLabels[static_cast<size_t>(i)]; }
    juce::TextButton& GetResetButton() { return *resetButton; }
    juce::GroupComponent& GetTitleFrame() { return *titleFrame; }

private:
    void showValues(const Vorn::HLShelfParameters& sliderValues, const Vorn::HLShelfParameters& labelValues);

    Vorn4LookAndFeel lookAndFeel;
    std::unique_ptr<juce::GroupComponent> titleFrame, freqFrame, gainFrame;

public:
    std::unique_ptr<HLShelfFrequencyResponseComponent> responseCurve;

private:
    std::array<std::unique_ptr<juce::Slider>, 6> sliders;
    std::array<std::unique_ptr<juce::Label>, 6> nameLabels;
    std::array<std::unique_ptr<juce::Label>, 6> valueLabels;
    std::unique_ptr<juce::TextButton> resetButton;
};

// The caller owns the result; title and component name are "vorn.hlshelf~".
HLShelfComponent* createHLShelfComponent();
