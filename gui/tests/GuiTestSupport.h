#pragma once
// Shared by the GUI tests: the toolkit is initialised once per test program
// (no display needed for snapshots), plus helpers for pumping the message
// loop and reading pixels.
#include "VornJuce.h"

#include <gtest/gtest.h>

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

}  // namespace guitest
