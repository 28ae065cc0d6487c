/*
 * Paints toggle buttons, linear sliders and group frames with JUCE paths and gradients, and sizes
 * and places tooltips. A toggle button passes its state to the tick box, which shades a base
 * colour by hover and press and gives it to the glass square. A bar-style slider shades its thumb
 * colour the same way and gives it to the shiny shape. The class adds no fields of its own: the
 * constructor fills the inherited colour table, and drawing otherwise works from its arguments and
 * the component's colours.
 */
#include "Vorn4LookAndFeel.h"

// Pressed is tested before hover, so a button that is both gets the stronger 0.2 contrast.
// contrasting() lays black over a light colour and white over a dark one, so the change shows on
// either. The saturation factor has no effect on a pure grey, whose saturation is zero.
juce::Colour createBaseColour(const juce::Colour& buttonColour, bool hasKeyboardFocus, bool isMouseOverButton,
                              bool isButtonDown)
{
    juce::Colour const c = buttonColour.withMultipliedSaturation(hasKeyboardFocus ? 1.3f : 0.9f);
    if (isButtonDown)
        return c.contrasting(0.2f);
    if (isMouseOverButton)
        return c.contrasting(0.1f);
    return c;
}

Vorn4LookAndFeel::Vorn4LookAndFeel()
{
    // These are defaults: a colour set on a component itself wins over the one here when
    // findColour() looks it up.
    setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xFFBDBDBD));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF909090));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFFBDBDBD));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xFF545454));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFFDBDBDB));
    setColour(juce::ComboBox::buttonColourId, juce::Colour(0xFFAAAAAA));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xFF545454));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFF000000));
}

void Vorn4LookAndFeel::drawGlassSquare(juce::Graphics& g, float x, float y, float size, const juce::Colour& colour,
                                       float outline)
{
    // A square no larger than its outline has no interior to show, and zero or negative sizes end
    // here too.
    if (size <= outline)
        return;
    juce::Path p;
    p.addRectangle(x, y, size, size);

    // White underneath makes the top and middle stops opaque even for a translucent colour; only
    // the bottom stop keeps the colour's own alpha. For an opaque 0xDB grey the top is about 0xF4
    // and the middle is 0xDB again, so the lower 60% is flat.
    juce::Colour const top = juce::Colours::white.overlaidWith(colour.withMultipliedAlpha(0.3f));
    juce::Colour const mid = juce::Colours::white.overlaidWith(colour);
    juce::ColourGradient fill(top, 0.0f, y, colour, 0.0f, y + size, false);
    fill.addColour(0.4, mid);
    g.setGradientFill(fill);
    g.fillPath(p);

    // The highlight has faded out at 30% of the height, before its rectangle ends at 45%, so no
    // lower edge shows.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0.0f, y + 0.06f * size,
                                           juce::Colours::transparentWhite, 0.0f, y + 0.3f * size, false));
    g.fillRect(x + 0.2f * size, y + 0.05f * size, 0.6f * size, 0.4f * size);

    // A radial shade centred on the square, reaching its end colour at the middle of each side;
    // the corners lie further out and keep that colour. An outline of 1.1 on an opaque colour
    // gives alpha 0.11 at 80% of the radius and 0.55 at the rim. The limits keep thick outlines
    // within the 0 to 1 that withAlpha() accepts.
    juce::ColourGradient shade(juce::Colours::transparentBlack, x + size / 2.0f, y + size / 2.0f,
                               juce::Colours::black.withAlpha(juce::jlimit(0.0f, 1.0f, 0.5f * outline * colour.getFloatAlpha())),
                               x, y + size / 2.0f, true);
    shade.addColour(0.7, juce::Colours::transparentBlack);
    shade.addColour(0.8, juce::Colours::black.withAlpha(juce::jlimit(0.0f, 1.0f, 0.1f * outline)));
    g.setGradientFill(shade);
    g.fillPath(p);

    g.setColour(juce::Colours::black.withAlpha(0.5f * colour.getFloatAlpha()));
    g.drawRect(x, y, size, size, outline);
}

void Vorn4LookAndFeel::drawTickBox(juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                   bool ticked, bool isEnabled, bool isMouseOver, bool isButtonDown)
{
    // The square takes 70% of the width, stays at the left and is centred vertically: a 20 by 20
    // area gives a 14-pixel square starting 3 pixels down.
    float const size = 0.7f * w;
    juce::Colour const base = createBaseColour(juce::Colour(0xFFDBDBDB).withMultipliedAlpha(isEnabled ? 1.0f : 0.5f),
                                               true, isMouseOver, isButtonDown);
    float const thickness = isEnabled ? ((isButtonDown || isMouseOver) ? 1.1f : 0.5f) : 0.3f;
    drawGlassSquare(g, x, y + (h - size) / 2.0f, size, base, thickness);
    if (ticked) {
        juce::Path tick;
        tick.startNewSubPath(1.5f, 3.0f);
        tick.lineTo(3.0f, 6.0f);
        tick.lineTo(6.0f, 0.0f);
        g.setColour(isEnabled ? juce::Colours::black : juce::Colours::grey);
        // The tick is plotted on a 9-unit grid, then scaled and moved, in that order, so the
        // offset is not scaled. At 20 by 20 it runs from about x + 3.3 to x + 13.3 and starts at
        // the area's top, above the square. The transform applies to the points, so the stroke
        // stays 2.5 thick at any size.
        auto const t = juce::AffineTransform::scale(w / 9.0f, h / 9.0f).translated(x, y);
        g.strokePath(tick, juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt), t);
    }
}

void Vorn4LookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& b, bool isMouseOver, bool isButtonDown)
{
    int const bh = b.getHeight(), bw = b.getWidth();
    int t = bh - 4;
    int tx = bh + 1;
    // The box stops growing at a button height of 24, where both formulas agree: t = 20 and tx =
    // 25. A height of 30 keeps these values.
    if (t > 20) {
        t = 20;
        tx = 25;
    }
    drawTickBox(g, b, 4.0f, (bh - t) / 2.0f, static_cast<float>(t), static_cast<float>(t), b.getToggleState(),
                b.isEnabled(), isMouseOver, isButtonDown);
    g.setColour(b.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(std::min(0.6f * bh, 15.0f), juce::Font::plain));
    // Must follow setColour(), which would replace the opacity set here.
    if (!b.isEnabled())
        g.setOpacity(0.5f);
    g.drawFittedText(b.getButtonText(), tx, 4, bw - tx - 2, bh - 8, juce::Justification::centredLeft, 10, 0.7f);
}

void Vorn4LookAndFeel::drawMyShinyButtonShape(juce::Graphics& g, float x, float y, float w, float h, float maxCorner,
                                              const juce::Colour& base, float stroke, bool flatL, bool flatR,
                                              bool flatT, bool flatB)
{
    // This also covers a bar slider at its left end, where the width is 0 and nothing is drawn.
    if (w <= 1.1f * stroke || h <= 1.1f * stroke)
        return;
    // Half the shorter side is the largest radius at which neighbouring arcs do not overlap; a
    // maxCorner of 0 gives square corners.
    float const cs = std::min({maxCorner, w / 2.0f, h / 2.0f});
    float const pi = juce::MathConstants<float>::pi;
    juce::Path outline;
    // The outline runs clockwise from the top left, and a corner is square when either side
    // meeting there is flat. Arc angles count clockwise from twelve o'clock, so this corner goes
    // from 1.5 pi to 2 pi. Each later arc is joined to the previous point by a straight line,
    // which forms the sides.
    if (flatL || flatT)
        outline.startNewSubPath(x, y);
    else {
        outline.startNewSubPath(x, y + cs);
        outline.addArc(x, y, 2 * cs, 2 * cs, 1.5f * pi, 2.0f * pi);
    }
    if (flatR || flatT)
        outline.lineTo(x + w, y);
    else
        outline.addArc(x + w - 2 * cs, y, 2 * cs, 2 * cs, 0.0f, 0.5f * pi);
    if (flatR || flatB)
        outline.lineTo(x + w, y + h);
    else
        outline.addArc(x + w - 2 * cs, y + h - 2 * cs, 2 * cs, 2 * cs, 0.5f * pi, pi);
    if (flatB || flatL)
        outline.lineTo(x, y + h);
    else
        outline.addArc(x, y + h - 2 * cs, 2 * cs, 2 * cs, pi, 1.5f * pi);
    outline.closeSubPath();

    juce::ColourGradient fill(base, 0.0f, y, base.overlaidWith(juce::Colour(0x070000FF)), 0.0f, y + h, false);
    // Stops at 0.5 and 0.51 almost touch, which turns the blend into the sharp step across the
    // middle that looks like a reflection.
    fill.addColour(0.5, base.overlaidWith(juce::Colour(0x33FFFFFF)));
    fill.addColour(0.51, base.overlaidWith(juce::Colour(0x110000FF)));
    g.setGradientFill(fill);
    g.fillPath(outline);
    g.setColour(juce::Colour(0x80000000));
    g.strokePath(outline, juce::PathStrokeType(stroke, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void Vorn4LookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float pos, float minPos,
                                        float maxPos, juce::Slider::SliderStyle style, juce::Slider& s)
{
    g.fillAll(s.findColour(juce::Slider::backgroundColourId));
    if (style == juce::Slider::LinearBar) {
        bool const mouseOver = (s.isMouseOverOrDragging()) && s.isEnabled();
        // Hover counts as down here, so a bar under the mouse takes the 0.2 contrast straight
        // away.
        bool const down = mouseOver || s.isMouseButtonDown();
        juce::Colour const base = createBaseColour(
            s.findColour(juce::Slider::thumbColourId).withMultipliedSaturation(s.isEnabled() ? 1.0f : 0.5f), false,
            mouseOver, down);
        // pos is a pixel coordinate, not a slider value, so the bar's width is its distance from
        // x.
        drawMyShinyButtonShape(g, static_cast<float>(x), static_cast<float>(y), pos - static_cast<float>(x),
                               static_cast<float>(height), 0.0f, base, s.isEnabled() ? 0.9f : 0.3f, true, true, true,
                               true);
        // Here the background goes over the bar, so an opaque track colour would hide part of it;
        // makePageSlider gives bars a fully transparent one, leaving a dark tint. In the other
        // branch it goes first, so that the thumb lies on top.
        drawLinearSliderBackground(g, x, y, width, height, pos, minPos, maxPos, style, s);
    } else {
        drawLinearSliderBackground(g, x, y, width, height, pos, minPos, maxPos, style, s);
        drawLinearSliderThumb(g, x, y, width, height, pos, minPos, maxPos, style, s);
    }
}

void Vorn4LookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float,
                                                  float, float, juce::Slider::SliderStyle style, juce::Slider& s)
{
    float const r = static_cast<float>(getSliderThumbRadius(s)) - 2.0f;
    juce::Colour const track = s.findColour(juce::Slider::trackColourId);
    juce::Colour const c1 = track.overlaidWith(juce::Colours::black.withAlpha(s.isEnabled() ? 0.25f : 0.13f));
    juce::Colour const c2 = track.overlaidWith(juce::Colour(0x14000000));
    float const fx = static_cast<float>(x), fy = static_cast<float>(y);
    float const fw = static_cast<float>(width), fh = static_cast<float>(height);
    juce::Path p;
    if (style == juce::Slider::LinearBar) {
        // The strip starts at the middle line and extends r down, or r to the right when the
        // slider is not wider than high. With height 20 and r = 7 it covers 10 to 17.
        if (height < width) {
            g.setGradientFill(juce::ColourGradient(c1, 0.0f, fy + fh / 2, c2, 0.0f, fy + fh / 2 + r, false));
            p.addRectangle(fx, fy + fh / 2, fw, r);
            g.fillPath(p);
            g.setColour(juce::Colours::black.withAlpha(0.5f));
            g.drawRect(x, y, width, height, 1);
        } else {
            g.setGradientFill(juce::ColourGradient(c1, fx + fw / 2, 0.0f, c2, fx + fw / 2 + r, 0.0f, false));
            p.addRectangle(fx + fw / 2, fy, r, fh);
            g.fillPath(p);
        }
        g.setColour(s.findColour(juce::Slider::thumbColourId));
        g.strokePath(p, juce::PathStrokeType(0.5f));
        return;
    }
    if (s.isHorizontal()) {
        // Unlike the bar's strip, this groove is centred: height 20 and r = 7 give 6.5 to 13.5. It
        // is lengthened by r / 2 at both ends, so it continues past the end positions of the
        // thumb.
        float const iy = fy + fh / 2 - r / 2;
        g.setGradientFill(juce::ColourGradient(c1, 0.0f, iy, c2, 0.0f, iy + r, false));
        p.addRoundedRectangle(fx - r / 2, iy, fw + r, r, 5.0f);
    } else {
        float const ix = fx + fw / 2 - r / 2;
        g.setGradientFill(juce::ColourGradient(c1, ix, 0.0f, c2, ix + r, 0.0f, false));
        p.addRoundedRectangle(ix, fy - r / 2, r, fh + r, 5.0f);
    }
    g.fillPath(p);
    g.setColour(juce::Colour(0x4C000000));
    g.strokePath(p, juce::PathStrokeType(0.5f));
}

juce::Label* Vorn4LookAndFeel::createSliderTextBox(juce::Slider& s)
{
    auto* l = new juce::Label("n", juce::String());
    bool const bar = s.getSliderStyle() == juce::Slider::LinearBar;
    l->setFont(juce::Font(12.0f, juce::Font::plain));
    l->setJustificationType(juce::Justification::centred);
    l->setColour(juce::Label::textColourId, s.findColour(juce::Slider::textBoxTextColourId));
    // A bar's text lies over the bar, so its label must let the bar show through.
    l->setColour(juce::Label::backgroundColourId,
                 bar ? juce::Colours::transparentBlack : s.findColour(juce::Slider::textBoxBackgroundColourId));
    l->setColour(juce::Label::outlineColourId, s.findColour(juce::Slider::textBoxOutlineColourId));
    // The label hands its TextEditor colours to the editor it opens for typing. On a bar that
    // editor is 70% opaque; elsewhere withAlpha() makes it fully opaque, whatever alpha the
    // slider's colour had.
    l->setColour(juce::TextEditor::textColourId, s.findColour(juce::Slider::textBoxTextColourId));
    l->setColour(juce::TextEditor::backgroundColourId,
                 s.findColour(juce::Slider::textBoxBackgroundColourId).withAlpha(bar ? 0.7f : 1.0f));
    l->setColour(juce::TextEditor::outlineColourId, s.findColour(juce::Slider::textBoxOutlineColourId));
    return l;
}

void Vorn4LookAndFeel::getTooltipSize(const juce::String& tipText, int& width, int& height)
{
    juce::AttributedString text;
    text.setJustification(juce::Justification::left);
    text.append(tipText, juce::Font(12.0f, juce::Font::plain));
    juce::TextLayout layout;
    // Text wraps at 300 pixels with lines of similar length. The margins are added after the
    // fraction is cut off: a layout 120.6 wide gives 134.
    layout.createLayoutWithBalancedLineLengths(text, 300.0f);
    width = static_cast<int>(layout.getWidth()) + 14;
    height = static_cast<int>(layout.getHeight()) + 10;
}

juce::Rectangle<int> Vorn4LookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                        juce::Rectangle<int> parentArea)
{
    int w = 0, h = 0;
    getTooltipSize(tipText, w, h);
    // The tip opens towards the middle of the parent area. With an area 1000 wide from 0 and a tip
    // 100 wide, x = 800 puts it at 688 to 788, and x = 200 starts it at 224. Constraining then
    // moves it inside the area, or shrinks it if it is larger.
    return juce::Rectangle<int>(screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin(parentArea);
}

void Vorn4LookAndFeel::drawGroupComponentOutline(juce::Graphics& g, int width, int height, const juce::String& text,
                                                 const juce::Justification& position, juce::GroupComponent& group)
{
    juce::Font const f(15.0f, juce::Font::plain);
    float const inset = 3.0f;
    float const y0 = f.getAscent() - 3.0f;
    // Clamping to zero keeps a very small group from giving negative sides and radii.
    float const w = std::max(0.0f, static_cast<float>(width) - 2.0f * inset);
    float const h = std::max(0.0f, static_cast<float>(height) - y0 - inset);
    float const cs = std::min({5.0f, w / 2.0f, h / 2.0f});
    float const cs2 = 2.0f * cs;
    float tw = text.isEmpty() ? 0.0f : f.getStringWidthFloat(text) + 8.0f;
    // The title gap leaves room for both corners and 4 pixels beside each. A group 200 wide has w
    // = 194, and with cs = 5 the gap is at most 176. A gap of 60 then starts at 9 for left, 67 for
    // centred and 125 for right.
    tw = juce::jlimit(0.0f, std::max(0.0f, w - cs2 - 8.0f), tw);
    float tx = cs + 4.0f;
    if (position.testFlags(juce::Justification::horizontallyCentred))
        tx = cs + (w - cs2 - tw) * 0.5f;
    else if (position.testFlags(juce::Justification::right))
        tx = w - cs - tw - 4.0f;

    float const x = inset, pi = juce::MathConstants<float>::pi;
    juce::Path p;
    // The frame runs clockwise from the right end of the title gap to its left end and is left
    // open, since closing it would draw a line through the title.
    p.startNewSubPath(x + tx + tw, y0);
    p.lineTo(x + w - cs, y0);
    p.addArc(x + w - cs2, y0, cs2, cs2, 0.0f, pi * 0.5f);
    p.lineTo(x + w, y0 + h - cs);
    p.addArc(x + w - cs2, y0 + h - cs2, cs2, cs2, pi * 0.5f, pi);
    p.lineTo(x + cs, y0 + h);
    p.addArc(x, y0 + h - cs2, cs2, cs2, pi, pi * 1.5f);
    p.lineTo(x, y0 + cs);
    p.addArc(x, y0, cs2, cs2, pi * 1.5f, pi * 2.0f);
    p.lineTo(x + tx, y0);

    float const alpha = group.isEnabled() ? 1.0f : 0.5f;
    g.setColour(group.findColour(juce::GroupComponent::outlineColourId).withMultipliedAlpha(alpha));
    g.strokePath(p, juce::PathStrokeType(2.0f));
    g.setColour(group.findColour(juce::GroupComponent::textColourId).withMultipliedAlpha(alpha));
    g.setFont(f);
    // The text box has the gap's width, so a title too long for it ends in an ellipsis instead of
    // running over the frame.
    g.drawText(text, juce::roundToInt(x + tx), 0, juce::roundToInt(tw), 15, juce::Justification::centred, true);
}
