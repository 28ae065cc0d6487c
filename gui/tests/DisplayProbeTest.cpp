// The display probe against an X server of the test's own, which no other
// client reaches: a server whose last client leaves resets itself.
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

// On an abstract socket, without a lock file: nothing written outside.
struct OwnXServer {
    OwnXServer()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int attempt = 0; attempt < 8 && name.empty(); ++attempt) {
            const std::string display = ":" + std::to_string(1000 + (getpid() * 11 + attempt * 7919) % 50000);
            int fds[2];
            if (pipe(fds) != 0) return;
            pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                dup2(fds[1], 3);
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-nolock", "-nolisten", "tcp",
                      "-nolisten", "unix", "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
                _exit(127);
            }
            close(fds[1]);
            char number[16] = {};
            const ssize_t n = pid > 0 ? read(fds[0], number, sizeof number - 1) : 0;
            close(fds[0]);
            if (n > 0) {
                name = ":" + std::string(number, std::strcspn(number, "\n"));
            } else if (pid > 0) {
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
    }
    ~OwnXServer()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::string name;
    pid_t pid = -1;
};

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
    OwnXServer server;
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
