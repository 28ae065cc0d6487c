/*
 * Passes toolkit start-up and message delivery on to the tarnomax window layer, and lets a caller
 * query, paint or send a key to a panel directly.
 */
#include "controlpanel/ControlPanelToolkit.h"

#include "VornJuce.h"
#include "maxintegration/TarnoMaxWindows.h"

namespace controlpanel {

void InitialiseToolkitOnce()
{
    tarnomax::InitialiseWindowing();
}

void DispatchToolkitMessages()
{
    tarnomax::PumpToolkitMessages();
}

}  // namespace controlpanel

namespace controlpanel {

long WindowState(bool exists, bool visible)
{
    // Visibility counts only when a window exists, so (false, true) still answers 0.
    return exists ? (visible ? 2 : 1) : 0;
}

bool Snapshot(juce::Component* panel, uint32_t* pixels, long capacity, long* width, long* height)
{
    if (panel == nullptr || width == nullptr || height == nullptr)
        return false;
    const long w = panel->getWidth(), h = panel->getHeight();
    *width = w;
    *height = h;
    // The size is already stored, so a call with null pixels answers false yet tells the caller
    // how much to allocate: a 300 by 200 panel needs a capacity of 60000 words.
    if (pixels == nullptr || w * h > capacity)
        return false;
    juce::Image img = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            pixels[y * w + x] = img.getPixelAt(static_cast<int>(x), static_cast<int>(y)).getARGB();
    return true;
}

void PressKey(juce::Component* panel, long keyCode, long modifiers)
{
    if (panel == nullptr)
        return;
    panel->keyPressed(juce::KeyPress(static_cast<int>(keyCode), juce::ModifierKeys(static_cast<int>(modifiers)), 0));
    DispatchToolkitMessages();
}

}  // namespace controlpanel
