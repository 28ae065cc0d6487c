#pragma once
// Whether the GUI can reach a screen, and where the GUI's lines for the user go.
// Each module that links the GUI library has its own copy of both.

namespace juce {
class Component;
}

namespace VornGui {

// True when DISPLAY names an X server that accepts a connection and has a 16,
// 24 or 32-bit visual; asked once, then remembered; false too once the toolkit
// has tried the server and cannot draw on it. Message thread.
bool DisplayAvailable();
// True when the server answered but has no visual the windows can use.
bool DisplayWithoutColour();
// The toolkit opened the server and found no visual it draws into (it wants
// shared memory for a 32-bit one, so a 30-bit server may be refused).
bool ToolkitRefusedDisplay();
// Forces the answer (tests of the off-screen path under a display); -1 asks again.
void OverrideDisplayAvailable(int available);

// The X library's own error handler ends the process on any refused request
// (a server without a window manager refuses some window hints); a toolkit
// hosted in a plug-in does not replace it, so the host's windows layer does.
void KeepRunningOnXErrors();

// Xlib ends the process when its connection to the server breaks (the server
// ended, a remote display dropped); a host then keeps running instead, its
// windows drawn off-screen, and onGone is called once. Message thread, once
// the toolkit has opened its display; cheap to call again.
void WatchForTheDisplayGoing(void (*onGone)());
bool DisplayGone();

// Gives a screen window its name as UTF-8 bytes. The toolkit converts the name
// through the process's locale, which in a host's C locale drops some
// characters (dashes among them). Message thread, once the window has a peer.
void NameScreenWindow(juce::Component& window);

// A line for the user (the host console in the objects, stderr otherwise).
using MessageSink = void (*)(const char* text);
void SetMessageSink(MessageSink sink);
void PostUserMessage(const char* text);

}  // namespace VornGui
