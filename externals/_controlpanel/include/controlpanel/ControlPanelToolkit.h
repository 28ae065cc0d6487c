#pragma once
// Toolkit plumbing for the GUI externals. Each external carries its own copy
// of the toolkit, started once when the module is loaded (on the host's main
// thread, which becomes the toolkit's message thread) and never shut down.
#include <cstdint>

namespace controlpanel {

// Starts the toolkit once per module; later calls do nothing.
void InitialiseToolkitOnce();

// Delivers every toolkit message queued so far (the panels' asynchronous
// slider and list reports) on the calling thread, which must be the main
// thread. Messages queued while delivering are delivered too, up to a bound,
// so a run of reports cannot keep the host's main thread forever.
void DispatchToolkitMessages();

}  // namespace controlpanel

namespace juce {
class Component;
}

namespace controlpanel {

// Inspection hooks the control objects register as A_CANT methods, so a host
// (or a test) can look at a panel without a display and without sharing this
// module's toolkit: "windowstate" answers 0 (no window), 1 (hidden) or 2
// (shown); "snapshot" paints the panel into caller memory as ARGB words, row
// by row (false when it does not fit); "keypress" hands a key with toolkit
// modifier flags to the panel and pumps the messages it caused; "mouse"
// (kind 0 down, 1 drag, 2 up, window coordinates, modifiers) goes to the
// window layer's synthesised mouse input, then pumps.
long WindowState(bool exists, bool visible);
bool Snapshot(juce::Component* panel, uint32_t* pixels, long capacity, long* width, long* height);
void PressKey(juce::Component* panel, long keyCode, long modifiers);

}  // namespace controlpanel
