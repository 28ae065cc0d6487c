#pragma once
// The main thread of a live run: stop signals, lines typed on standard input,
// the status line. Shared by both hosts.
#include "VornLiveClient.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornlive {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread
// made after it (call before the client opens), so that only WaitForInput
// takes them.
void BlockStopSignals();

// While one lives, Ctrl-C (SIGINT), SIGTERM and SIGHUP only raise a flag that
// an offline run polls between its blocks, so that it stops there and closes
// its outputs on what was run, their headers telling the frames they hold.
// An ignored signal stays ignored (nohup, a background job). A second signal
// ends the process at once (status 128 + the signal), for a run held inside
// an object that never gets back to polling.
class OfflineStopSignals {
public:
    OfflineStopSignals();
    ~OfflineStopSignals();
    OfflineStopSignals(const OfflineStopSignals&) = delete;
    OfflineStopSignals& operator=(const OfflineStopSignals&) = delete;
    static bool Raised();

private:
    struct sigaction previous_[3];
};

// Lines from a file descriptor (standard input), read without blocking.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    int Fd() const { return ended_ ? -1 : fd_; }
    bool Ended() const { return ended_; }
    // Reads what is there (up to 64 KiB a call); complete lines are appended
    // to lines. Over-long lines are dropped with a note.
    void Read(std::vector<std::string>& lines, std::vector<std::string>& notes);

private:
    int fd_;
    bool ended_ = false;
    bool dropping_ = false;
    std::string partial_;
};

// Waits up to timeoutMs for input on fd (-1: none) or a stop signal; true
// when one arrived (now or before).
bool WaitForInput(int fd, int timeoutMs);
// Which signal stopped the run (0: none yet).
int StopSignal();

// While it lives, calls into the JACK server are watched: one that has not
// returned after 2 s (the server hangs) is said on stderr, and a stop signal
// then ends the process at once with status 1. tag is the host's name
// ("vornhost"). A client that starts or stops waits for the server's cycles:
// with periods of a second (8192 frames at 8000 Hz) the watch gives it
// CyclesGrace(client) on top.
class ServerWatch {
public:
    explicit ServerWatch(const char* tag, double graceSeconds = 0);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
    std::thread watchdog_;  // last: started once the rest is there
};

// While it lives, a main thread that stays away from its wait for 2 s
// (held by a window whose display does not answer, a file that does not
// open) is said on stderr, and a stop signal then ends the process at once
// with status 1, as with a hung server; the audio thread plays on meanwhile.
class MainThreadWatch {
public:
    explicit MainThreadWatch(const char* tag);
    ~MainThreadWatch();
    MainThreadWatch(const MainThreadWatch&) = delete;
    MainThreadWatch& operator=(const MainThreadWatch&) = delete;
    // Main thread: work that should be short starts (what is said when it is
    // not; firstStop, if any, is what the first stop signal does then, the
    // second ending the process), or it is back waiting.
    void Busy(const char* what, void (*firstStop)() = nullptr);
    void Idle() { since_.store(-1); }
    // Whether it was held at some time.
    bool WasHeld() const { return held_.load(); }

private:
    std::atomic<const char*> what_{""};
    std::atomic<void (*)()> firstStop_{nullptr};
    std::atomic<double> since_{-1};
    std::atomic<bool> held_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watchdog_;  // last: started once the rest is there
};

// The time of the few cycles a client's start or stop can wait for.
double CyclesGrace(const LiveClient& client);

// Closes the client under a ServerWatch.
void CloseClient(LiveClient& client, const char* tag);

// Prints the DSP load about once a second on stderr (redrawn in place on a
// terminal, on the row above the one typed on when standard input is a
// terminal too; one line a second otherwise), and the summary at the end. tag
// is the host's name ("vornhost").
class StatusLine {
public:
    StatusLine(const char* tag, bool quiet) : tag_(tag), quiet_(quiet) {}
    void Tick(LiveClient& client);
    void Finish(LiveClient& client);

private:
    const char* tag_;
    bool quiet_;
    double last_ = -1;
    bool shown_ = false;
};

// Clears a status line drawn on the terminal, so that a console line printed
// next starts at the left; the next tick draws it again. Any thread.
void ClearStatusLine();

// Seconds of the monotonic clock.
double Now();

}  // namespace vornlive
