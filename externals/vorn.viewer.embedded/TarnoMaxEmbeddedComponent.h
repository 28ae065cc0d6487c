#pragma once
// Hosting a JUCE component inside an object's own patcher box, without a
// desktop window: the component is painted into an offscreen image whose
// pixels are published as the box's drawing surface, the box's paint call
// draws that surface, and the box's mouse calls become JUCE mouse events.
//
// This host has no patcher views or box graphics of its own, so the box
// side is reduced to what the layer needs: the box rectangle (set by the
// host or a test through SetEmbeddedBoxRect) and a paint call that draws
// into the caller's pixel buffer. Main thread only, like the host's box
// calls; repaints are queued with defer_low.
#include "VornJuce.h"
#include "maxapi/MaxApi.h"
#include "maxintegration/TarnoMaxWindows.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnomax {

struct EmbeddedBoxState {
    double rect[4];                     // box rectangle: x, y, width, height
    long resizeWithWindow;              // never switched on by the viewers
    juce::Image* offscreenImage;        // ARGB, the component's size; owned
    std::vector<uint32_t>* surface;     // published pixels (ARGB rows); owned
    int surfaceWidth, surfaceHeight;
    t_critical surfaceLock;             // only ever taken with try-enter
    long mouseDownX, mouseDownY;
    juce::Time* mouseDownTime;          // owned
    juce::Component* component;         // not owned
    long repaintsDone;                  // deferred repaints run so far
    // With a display: the box in a small window of its own, the box's size.
    juce::Component* screenHolder;      // owned; null without a display
    WindowRoot screenWindow;
    t_object* owner;
    t_symbol* screenTitle;
};

// Host modifier bits (command 0x01, shift 0x02, control 0x04, option 0x08,
// left 0x10, right 0x20, middle 0x40, pop-up 0x80) as JUCE flags.
int EmbeddedModifiers(long hostModifiers);

// Sets up the fields for the component (null: "no component found", false).
bool tarnomax_initialize_embedded_object(t_object* owner, EmbeddedBoxState* box, juce::Component* component);
// With a display, the box's window is titled by the object's name.
void SetEmbeddedWindowTitle(EmbeddedBoxState* box, t_symbol* title);
// Releases image, surface and lock; the component stays the owner's.
void tarnomax_free_embedded_object(EmbeddedBoxState* box);

// The box's rectangle, then the bounds rule: the component square, its side
// the smaller inner size, one pixel inside the box's edge.
void SetEmbeddedBoxRect(EmbeddedBoxState* box, double x, double y, double width, double height);
void tarnomax_embedded_rebounds_container(EmbeddedBoxState* box);

// Renders the component into the image and publishes it when the surface
// lock is free (else the old surface stays and this frame is skipped).
void tarnomax_embedded_update_offscreen(EmbeddedBoxState* box);

// Paint for one view: the bounds rule, then the surface drawn at (1, 1)
// into pixels (width * height words, the box's size, row major). False
// when the box has no surface yet or the lock is busy.
bool tarnomax_embedded_paint(EmbeddedBoxState* box, uint32_t* pixels, int width, int height);

// Queues one repaint (defer_low): update, then the box is redrawn.
void tarnomax_embedded_repaint(t_object* owner, EmbeddedBoxState* box);

// Mouse calls at box coordinates. kind: 0 enter, 1 move, 2 down, 3 drag,
// 4 up, 5 double click, 6 wheel (dy the vertical increment), 7 exit.
// Nothing without a component; each event queues one repaint.
void tarnomax_embedded_mouse(t_object* owner, EmbeddedBoxState* box, int kind, double x, double y,
                             long hostModifiers, float dy = 0.0f);

}  // namespace tarnomax
