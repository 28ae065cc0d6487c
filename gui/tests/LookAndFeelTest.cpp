// The panels' look and feel: palette and the geometry of its drawing.
#include "GuiTestSupport.h"
#include "Vorn4LookAndFeel.h"

namespace {
juce::Image blank(int w, int h)
{
    juce::Image img(juce::Image::ARGB, w, h, true);
    return img;
}
bool untouched(const juce::Image& img)
{
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}
}  // namespace

TEST(LookAndFeel, PaletteAndTickBoxGeometry)
{
    Vorn4LookAndFeel lf;
    EXPECT_EQ(lf.findColour(juce::TextButton::buttonColourId), juce::Colour(0xFF909090));
    EXPECT_EQ(lf.findColour(juce::ComboBox::backgroundColourId), juce::Colour(0xFFDBDBDB));
    EXPECT_EQ(lf.findColour(juce::ComboBox::outlineColourId), juce::Colour(0xFF000000));

    // A square not larger than its outline draws nothing.
    auto img = blank(20, 20);
    {
        juce::Graphics g(img);
        lf.drawGlassSquare(g, 2, 2, 0.5f, juce::Colours::grey, 0.5f);
    }
    EXPECT_TRUE(untouched(img));

    // A toggle 30 pixels high has a 20-pixel box from x = 4 (0.7 of it drawn).
    juce::ToggleButton b("t");
    b.setLookAndFeel(&lf);
    b.setSize(120, 30);
    auto shot = b.createComponentSnapshot(b.getLocalBounds());
    EXPECT_GT(shot.getPixelAt(4 + 5, 15).getAlpha(), 0);
    EXPECT_EQ(shot.getPixelAt(2, 15).getAlpha(), 0);
    b.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, BarSliderAtItsMinimumDrawsOnlyItsBackground)
{
    Vorn4LookAndFeel lf;
    juce::Slider s(juce::Slider::LinearBar, juce::Slider::NoTextBox);
    s.setLookAndFeel(&lf);
    s.setColour(juce::Slider::backgroundColourId, juce::Colour(0xFF102030));
    s.setSize(100, 20);
    auto img = blank(100, 20);
    {
        juce::Graphics g(img);
        lf.drawLinearSlider(g, 0, 0, 100, 20, 0.0f, 0.0f, 100.0f, juce::Slider::LinearBar, s);
    }
    // Top-left quarter: the background only (the track lies in the lower half).
    EXPECT_EQ(img.getPixelAt(10, 3), juce::Colour(0xFF102030));
    auto const label = std::unique_ptr<juce::Label>(lf.createSliderTextBox(s));
    EXPECT_EQ(label->getName(), "n");
    EXPECT_EQ(label->findColour(juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    s.setLookAndFeel(nullptr);

    int w = 0, h = 0;
    lf.getTooltipSize("", w, h);
    EXPECT_GE(w, 14);
    EXPECT_GE(h, 10);
}

TEST(LookAndFeel, GroupOutlineLeavesAGapForItsText)
{
    Vorn4LookAndFeel lf;
    juce::GroupComponent group("g", "title");
    group.setLookAndFeel(&lf);
    group.setColour(juce::GroupComponent::outlineColourId, juce::Colours::black);
    group.setColour(juce::GroupComponent::textColourId, juce::Colours::transparentBlack);
    group.setSize(200, 100);
    auto shot = group.createComponentSnapshot(group.getLocalBounds());
    juce::Font const f(15.0f, juce::Font::plain);
    int const y0 = static_cast<int>(f.getAscent() - 3.0f);
    // The line runs along the top right of the text and not over it.
    EXPECT_GT(shot.getPixelAt(150, y0).getAlpha(), 100);
    EXPECT_LT(shot.getPixelAt(20, y0).getAlpha(), 50);
    group.setText("");
    shot = group.createComponentSnapshot(group.getLocalBounds());
    EXPECT_GT(shot.getPixelAt(20, y0).getAlpha(), 100);
    group.setLookAndFeel(nullptr);
}
