#pragma once
// Runs a test's body in a child process, so that a hang fails the test
// instead of holding the whole run.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace threadtest {

// The body's exit code, or -1 when it has not ended within 60 s (or crashed).
inline int ExitCodeInChild(int (*body)())
{
    pid_t const pid = fork();
    if (pid == 0)
        std::_Exit(body());
    if (pid < 0)
        return -1;
    int status = -1;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace threadtest
