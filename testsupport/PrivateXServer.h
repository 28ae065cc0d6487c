#pragma once
// An X server of a test's own, on an abstract socket and without a lock file,
// so that nothing is written outside the run's folder and no other client
// reaches it. Its number is far from the usual ones: without a lock file the
// lowest free number could be that of a server listening on a path only (the
// tests' shared one), and the other tests' clients would reach this one, and
// lose it with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vorntest {

class PrivateXServer {
public:
    explicit PrivateXServer(const char* depth = "24", const char* size = "1280x1024")
    {
        const std::string screen = std::string(size) + "x" + depth;
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int attempt = 0; attempt < 8 && name.empty(); ++attempt) {
            const std::string display = ":" + std::to_string(1000 + (getpid() * 7 + attempt * 7919) % 50000);
            int fds[2];
            if (pipe(fds) != 0) return;
            pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
                dup2(fds[1], 3);
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-nolock", "-nolisten", "tcp",
                      "-nolisten", "unix", "-screen", "0", screen.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(fds[1]);
            char number[16] = {};
            const ssize_t n = pid > 0 ? read(fds[0], number, sizeof number - 1) : 0;
            close(fds[0]);
            if (n > 0) {
                name = ":" + std::string(number, std::strcspn(number, "\n"));
            } else if (pid > 0) {  // the number was taken: the server ended
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
    }
    ~PrivateXServer() { Stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    void Stop()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::string name;  // empty: none

private:
    pid_t pid = -1;
};

}  // namespace vorntest
