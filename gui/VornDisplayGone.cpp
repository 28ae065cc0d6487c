// The toolkit's display is reached through its X headers, which only this file includes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "VornJuce.h"

#include "VornDisplay.h"

#include <cstring>
#include <dlfcn.h>

namespace VornGui {

namespace {

bool watching = false;
bool gone = false;
void (*whenGone)() = nullptr;

void OnConnectionLost(::Display* display, void*)
{
    if (gone) return;
    gone = true;
    // The dead connection reads as always ready: left in the loop, every pump would spin on it.
    juce::LinuxEventLoop::unregisterFdCallback(juce::X11Symbols::getInstance()->xConnectionNumber(display));
    // Events already queued would be handled against a server that no longer
    // answers: a configure event sized its window, and so its panel, to nothing.
    while (QLength(display) > 0) {
        XEvent event;
        juce::X11Symbols::getInstance()->xNextEvent(display, &event);
    }
    if (whenGone != nullptr) whenGone();
}

}  // namespace

void WatchForTheDisplayGoing(void (*onGone)())
{
    if (watching) return;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr) return;
    watching = true;
    whenGone = onGone;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr) return;
    using ExitHandler = void (*)(::Display*, void*);
    using SetExitHandler = void (*)(::Display*, ExitHandler, void*);
    using IOHandler = int (*)(::Display*);
    using SetIOHandler = IOHandler (*)(IOHandler);
    // Older X libraries have no exit handler: they still end the process.
    auto setExit = reinterpret_cast<SetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
    if (setExit == nullptr) return;
    setExit(display, OnConnectionLost, nullptr);
    // The library's own handler prints its lines and ends the process itself;
    // the host's console says it instead.
    if (auto setIO = reinterpret_cast<SetIOHandler>(dlsym(x11, "XSetIOErrorHandler")))
        setIO([](::Display*) { return 0; });
}

bool DisplayGone()
{
    return gone;
}

bool ToolkitRefusedDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && !system->isX11Available();
}

void NameScreenWindow(juce::Component& window)
{
    if (gone) return;
    juce::ComponentPeer* peer = window.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system != nullptr ? system->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr) return;
    const auto w = reinterpret_cast<::Window>(peer->getNativeHandle());
    if (w == 0) return;
    const char* text = window.getName().toRawUTF8();
    const auto bytes = reinterpret_cast<const unsigned char*>(text);
    const int length = static_cast<int>(std::strlen(text));
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const Atom utf8 = x->xInternAtom(display, "UTF8_STRING", False);
    for (const char* name : {"WM_NAME", "WM_ICON_NAME", "_NET_WM_NAME", "_NET_WM_ICON_NAME"})
        x->xChangeProperty(display, w, x->xInternAtom(display, name, False), utf8, 8, PropModeReplace, bytes, length);
    x->xFlush(display);
}

}  // namespace VornGui
