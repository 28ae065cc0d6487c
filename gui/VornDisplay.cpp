#include "VornDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace VornGui {

namespace {

int overridden = -1;
MessageSink sink = nullptr;

// The X library is loaded as the toolkit loads it, so nothing links it.
bool AskServer()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using Open = void* (*)(const char*);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    bool ok = false;
    if (open != nullptr && close != nullptr) {
        if (void* d = open(name)) {
            close(d);
            ok = true;
        }
    }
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
    return available;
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
