#include "VornDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>
#include <thread>

namespace VornGui {

namespace {

int overridden = -1;
MessageSink sink = nullptr;
bool withoutColour = false;

// The toolkit draws only into 16, 24 or 32-bit visuals; on a server with none
// (an 8-bit one) it opens no window and says so in its own words only.
bool HasColourVisual(void* x11, Display* display)
{
    using ScreenOf = int (*)(Display*);
    using GetVisualInfo = XVisualInfo* (*)(Display*, long, XVisualInfo*, int*);
    using Free = int (*)(void*);
    auto screen = reinterpret_cast<ScreenOf>(dlsym(x11, "XDefaultScreen"));
    auto visuals = reinterpret_cast<GetVisualInfo>(dlsym(x11, "XGetVisualInfo"));
    auto release = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    if (screen == nullptr || visuals == nullptr || release == nullptr)
        return true;  // cannot tell: let the toolkit try
    bool found = false;
    for (int depth : {16, 24, 32}) {
        XVisualInfo wanted{};
        wanted.screen = screen(display);
        wanted.depth = depth;
        int count = 0;
        if (XVisualInfo* list = visuals(display, VisualScreenMask | VisualDepthMask, &wanted, &count)) {
            found = found || count > 0;
            release(list);
        }
    }
    return found;
}

// The probe's connection to a usable server, held for the process's life
// (volatile: never read, its store would otherwise be dropped, and the leak
// checker would take the connection for a leak).
Display* volatile probeConnection = nullptr;

// The X library is loaded as the toolkit loads it, so nothing links it.
bool AskServer()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using Open = Display* (*)(const char*);
    using Close = int (*)(Display*);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    if (open == nullptr || close == nullptr)
        return false;
    // A server whose last client leaves resets itself (unless started with
    // -noreset) and refuses the connections made meanwhile: a probe closed at
    // once left the next module's probe, or the toolkit's own connection,
    // without a display now and then. So a failed open is tried again after a
    // pause, and the probe of a usable server stays open.
    Display* d = nullptr;
    for (int attempt = 0; attempt < 3 && d == nullptr; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        d = open(name);
    }
    if (d == nullptr)
        return false;
    bool const ok = HasColourVisual(x11, d);
    withoutColour = !ok;
    if (ok)
        probeConnection = d;
    else
        close(d);
    // The library stays loaded: unloading X11 is unsafe once opened.
    return ok;
}

}  // namespace

void KeepRunningOnXErrors()
{
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
        set([](void*, void*) { return 0; });
}

bool DisplayAvailable()
{
    if (overridden >= 0)
        return overridden != 0;
    if (DisplayGone())
        return false;
    static const bool available = AskServer();
    return available && !ToolkitRefusedDisplay();
}

bool DisplayWithoutColour()
{
    return overridden < 0 && !DisplayAvailable() && (withoutColour || ToolkitRefusedDisplay());
}

void OverrideDisplayAvailable(int available)
{
    overridden = available;
}

void SetMessageSink(MessageSink s)
{
    sink = s;
}

void PostUserMessage(const char* text)
{
    if (sink != nullptr)
        sink(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

}  // namespace VornGui
