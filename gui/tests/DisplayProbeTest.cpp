// The display probe against an X server of the test's own, which no other
// client reaches: a server whose last client leaves resets itself.
#include "PrivateXServer.h"
#include "VornDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>  // after the test header: its macros clash with it
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

Display* OpenSoon(const char* name)
{
    for (int i = 0; i < 100; ++i) {
        if (Display* d = XOpenDisplay(name)) return d;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// The probe closed its connection at once: with no other client the server
// reset itself, and a connection made meanwhile (another module's probe, the
// toolkit's own) was refused, so a panel now and then had no window and said
// "no display". An atom survives only while the server does not reset.
TEST(DisplayProbe, AUsableServerIsNotLeftToResetItself)
{
    vorntest::PrivateXServer server("24", "640x480");
    if (server.name.empty()) GTEST_SKIP() << "no X server";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", server.name.c_str(), 1);
        if (!VornGui::DisplayAvailable()) _exit(2);
        Display* a = OpenSoon(server.name.c_str());
        if (!a) _exit(3);
        XInternAtom(a, "VORN_PROBE_MARK", False);
        XSync(a, False);
        XCloseDisplay(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Display* b = OpenSoon(server.name.c_str());
        if (!b) _exit(3);
        const bool kept = XInternAtom(b, "VORN_PROBE_MARK", True) != None;
        XCloseDisplay(b);
        _exit(kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no display seen, 3: no connection, 1: the server reset";
}

}  // namespace
