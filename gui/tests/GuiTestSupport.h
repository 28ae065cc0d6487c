#pragma once
// Shared by the GUI tests: the toolkit is initialised once per test program
// (no display needed for snapshots), plus helpers for pumping the message
// loop and reading pixels.
#include "BiquadCascadeComponent.h"
#include "VornJuce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace guitest {

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

// Delivers pending asynchronous announcements (sliders, lists, async updates).
inline void pumpMessages(int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

inline juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

inline bool isTealish(juce::Colour c)
{
    return static_cast<int>(c.getGreen()) - static_cast<int>(c.getRed()) > 25 &&
           static_cast<int>(c.getBlue()) - static_cast<int>(c.getRed()) > 25;
}

// First row from the top of column x whose pixel passes the test; -1 if none.
template <typename Test>
int firstRowWhere(const juce::Image& img, int x, Test test, int fromRow = 0)
{
    for (int y = fromRow; y < img.getHeight(); ++y)
        if (test(img.getPixelAt(x, y)))
            return y;
    return -1;
}

// Texts of the showing labels under root that their boxes cannot hold at
// full width (the toolkit squeezes them, then cuts them to "...").
inline std::vector<juce::String> squeezedLabels(juce::Component& root)
{
    std::vector<juce::String> squeezed;
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        if (!c.isVisible())
            return;
        if (auto* label = dynamic_cast<juce::Label*>(&c)) {
            auto const area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
            auto const font = label->getLookAndFeel().getLabelFont(*label);
            if (label->getText().isNotEmpty() && font.getStringWidthFloat(label->getText()) > area.getWidth() + 0.5f)
                squeezed.push_back(label->getText() + " (" + juce::String(font.getStringWidthFloat(label->getText()), 1) + " px in " + juce::String(area.getWidth()) + ")");
        }
        for (auto* child : c.getChildren())
            walk(*child);
    };
    walk(root);
    return squeezed;
}

// The lines of text a label draws, laid out as the look-and-feel draws them.
inline std::vector<juce::String> drawnLines(juce::Label& label)
{
    auto const font = label.getLookAndFeel().getLabelFont(label);
    auto const area = label.getLookAndFeel().getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()).toFloat();
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                         label.getJustificationType(),
                         juce::jmax(1, static_cast<int>(area.getHeight() / font.getHeight())),
                         label.getMinimumHorizontalScale());
    std::vector<juce::String> lines;
    float baseline = 0.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        auto const& g = glyphs.getGlyph(i);
        if (lines.empty() || std::abs(g.getBaselineY() - baseline) > 0.5f) {
            lines.emplace_back();
            baseline = g.getBaselineY();
        }
        lines.back() += juce::String::charToString(g.getCharacter());
    }
    for (auto& line : lines)
        line = line.trim();
    return lines;
}

// Types text into a slider's own box and presses Return.
inline void typeIntoTextBox(juce::Slider& slider, const juce::String& text)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child)) {
            box->setText(text, juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << "the slider has no text box";
}

// Stage 0 a +9 dB peak at 300 Hz, stage 1 a -12 dB high shelf at 5 kHz, both
// with Q 1: the cascade the pictures show.
inline void setPeakAndHighShelf(BiquadCascadeComponent& cascade)
{
    BiquadComponentParameter p;
    p.freq = 300;
    p.Q = 1;
    p.dBGain = 9;
    p.filterType = Vorn::BiquadPeakingEQ;
    cascade.SetParameters(0, p, true);
    p.freq = 5000;
    p.filterType = Vorn::BiquadHighShelf;
    p.dBGain = -12;
    cascade.SetParameters(1, p, true);
}

}  // namespace guitest
