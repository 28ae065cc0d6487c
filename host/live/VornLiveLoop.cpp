#include "VornLiveLoop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vornlive {

namespace {

std::atomic<int> stopSignal{0};
// On a terminal: the status line is on screen where the next tick redraws it
// (the cursor's row; when the user types on that terminal, the row above).
std::atomic<bool> statusOnScreen{false};
sigset_t unblocked;  // the mask WaitForInput waits with

std::atomic<long> stopCount{0};

void OnStop(int signal)
{
    stopSignal.store(signal);
    stopCount.fetch_add(1);
}

constexpr size_t kMaxLine = 65536;
// Read at most this much a call, so that a flood of typed lines still leaves
// the main loop its other work.
constexpr size_t kMaxReadAtOnce = 65536;

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};

const sigset_t& StopSet()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int signal : kStops) sigaddset(&s, signal);
        return s;
    }();
    return set;
}

// Standard input and error on a terminal: the user types on the cursor's row,
// which the status line must not draw over.
bool TypingTerminal()
{
    static const bool typing = isatty(0) && isatty(2);
    return typing;
}

}  // namespace

void BlockStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    // A closed terminal (SIGHUP) ends the run as Ctrl-C does, so that the
    // output files are closed whole.
    for (int s : kStops) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    pthread_sigmask(SIG_BLOCK, &StopSet(), &unblocked);
    for (int s : kStops) sigdelset(&unblocked, s);
}

int StopSignal() { return stopSignal.load(); }

namespace {
constexpr int kOfflineStops[3] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t offlineStop = 0;
// A run held inside an object (a message reading a pipe nobody writes) never
// polls the flag: a second stop signal ends the process there and then.
extern "C" void OnOfflineStop(int sig)
{
    if (offlineStop) {
        static const char line[] = "a second stop signal: ending at once (the outputs may not be closed whole)\n";
        ssize_t const written = write(STDERR_FILENO, line, sizeof line - 1);
        (void)written;
        _exit(128 + sig);
    }
    offlineStop = 1;
}
}  // namespace

OfflineStopSignals::OfflineStopSignals()
{
    offlineStop = 0;
    struct sigaction action {};
    action.sa_handler = OnOfflineStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(kOfflineStops[i], &action, &previous_[i]);
        if (previous_[i].sa_handler == SIG_IGN) sigaction(kOfflineStops[i], &previous_[i], nullptr);
    }
}

OfflineStopSignals::~OfflineStopSignals()
{
    for (int i = 0; i < 3; ++i) sigaction(kOfflineStops[i], &previous_[i], nullptr);
}

bool OfflineStopSignals::Raised() { return offlineStop != 0; }

ServerWatch::ServerWatch(const char* tag, double graceSeconds)
    : watchdog_([this, tag, graceSeconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          const auto patience = std::chrono::duration<double>(2.0 + std::max(0.0, graceSeconds));
          if (answered_.wait_for(lock, patience, [this] { return done_; })) return;
          ClearStatusLine();  // on a row of its own
          std::fprintf(stderr, "%s: the JACK server does not answer: a stop signal (Ctrl-C) now ends the process at once\n", tag);
          const long stops = stopCount.load();
          while (!done_) {
              lock.unlock();
              // Taken here while blocked, or by the handler on a thread made
              // before the signals were blocked.
              const timespec tick{0, 50000000};
              if (sigtimedwait(&StopSet(), nullptr, &tick) > 0 || stopCount.load() != stops) _exit(1);
              lock.lock();
          }
      })
{
}

ServerWatch::~ServerWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    answered_.notify_one();
    watchdog_.join();
}

MainThreadWatch::MainThreadWatch(const char* tag)
    : watchdog_([this, tag] {
          constexpr double kHeld = 2.0;
          std::unique_lock<std::mutex> lock(mutex_);
          while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
              const double since = since_.load();
              if (since < 0 || Now() - since < kHeld) continue;
              held_.store(true);
              const char* what = what_.load();
              void (*firstStop)() = firstStop_.load();
              ClearStatusLine();  // on a row of its own
              std::fprintf(stderr, "%s: %s: %s\n", tag, what,
                           firstStop ? "a stop signal (Ctrl-C) drops the typed lines left, a second ends the process at once"
                                     : "a stop signal (Ctrl-C) now ends the process at once");
              long stops = stopCount.load();
              while (!done_ && since_.load() == since) {
                  lock.unlock();
                  // The signals are blocked in every thread: taken here only
                  // while the main thread cannot take them.
                  const timespec tick{0, 50000000};
                  if (sigtimedwait(&StopSet(), nullptr, &tick) > 0 || stopCount.load() != stops) {
                      if (!firstStop) _exit(1);
                      firstStop();
                      firstStop = nullptr;
                      stops = stopCount.load();
                  }
                  lock.lock();
              }
              if (done_) break;
              // Not when it went on to another step (the end of the run).
              if (what_.load() != what) continue;
              ClearStatusLine();
              std::fprintf(stderr, "%s: the main thread goes on\n", tag);
          }
      })
{
}

void MainThreadWatch::Busy(const char* what, void (*firstStop)())
{
    what_.store(what);
    firstStop_.store(firstStop);
    since_.store(Now());
}

MainThreadWatch::~MainThreadWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    watchdog_.join();
}

double CyclesGrace(const LiveClient& client)
{
    // Deactivating takes two cycles; one more for a late one.
    return client.SampleRate() > 0 ? 3.0 * client.PeriodMicroseconds() / 1e6 : 0.0;
}

void CloseClient(LiveClient& client, const char* tag)
{
    const ServerWatch watch(tag, CyclesGrace(client));
    client.Close();
}

bool WaitForInput(int fd, int timeoutMs)
{
    if (stopSignal.load()) return true;
    pollfd p{fd, POLLIN, 0};
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    // The stop signals get through only while waiting here, and only when
    // the wait is interrupted: input that is always ready (a flood of typed
    // lines) never lets it be, so a stop still pending counts too.
    ppoll(&p, fd >= 0 ? 1 : 0, &timeout, &unblocked);
    if (stopSignal.load()) return true;
    const timespec now{0, 0};
    const int pending = sigtimedwait(&StopSet(), nullptr, &now);
    if (pending > 0) stopSignal.store(pending);
    return stopSignal.load() != 0;
}

void LineReader::Read(std::vector<std::string>& lines, std::vector<std::string>& notes)
{
    if (ended_) return;
    pollfd p{fd_, POLLIN, 0};
    for (size_t taken = 0; taken < kMaxReadAtOnce && poll(&p, 1, 0) > 0;) {
        if (p.revents & POLLNVAL) {  // no standard input at all
            ended_ = true;
            return;
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
        char chunk[4096];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (!partial_.empty() && !dropping_) lines.push_back(partial_);
            partial_.clear();
            ended_ = true;
            return;
        }
        taken += static_cast<size_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                // The typed line moved the cursor down, away from the status.
                if (TypingTerminal()) statusOnScreen.store(false);
                if (!dropping_) lines.push_back(partial_);
                partial_.clear();
                dropping_ = false;
            } else if (!dropping_) {
                partial_ += c;
                if (partial_.size() > kMaxLine) {
                    notes.push_back("a typed line longer than 65536 characters is ignored");
                    partial_.clear();
                    dropping_ = true;
                }
            }
        }
    }
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void StatusLine::Tick(LiveClient& client)
{
    const double now = Now();
    if (last_ < 0) {
        last_ = now;
        double mean = 0, worst = 0;
        client.TakeLoad(mean, worst);  // the load counts from here
        return;
    }
    if (now - last_ < 1.0) return;
    last_ = now;
    double mean = 0, worst = 0;
    client.TakeLoad(mean, worst);
    if (quiet_) return;
    if (isatty(2) && TypingTerminal()) {
        // Redrawn on the row above the one typed on (saving and restoring the
        // cursor), so that what is being typed stays in view.
        const char* format = statusOnScreen.exchange(true) ? "\0337\033[A\r%s: DSP %5.1f %% (peak %5.1f %%), %ld xruns\033[K\0338"
                                                           : "\r%s: DSP %5.1f %% (peak %5.1f %%), %ld xruns\033[K\n";
        std::fprintf(stderr, format, tag_, mean, worst, client.Xruns());
        shown_ = true;
    } else if (isatty(2)) {
        std::fprintf(stderr, "\r%s: DSP %5.1f %% (peak %5.1f %%), %ld xruns\033[K", tag_, mean, worst, client.Xruns());
        statusOnScreen.store(true);
        shown_ = true;
    } else {
        std::fprintf(stderr, "%s: DSP %5.1f %% (peak %5.1f %%), %ld xruns\n", tag_, mean, worst, client.Xruns());
    }
    std::fflush(stderr);
}

void ClearStatusLine()
{
    // Above the row typed on, the last status stays; the next one is drawn
    // below what is printed now.
    if (TypingTerminal()) {
        statusOnScreen.store(false);
        return;
    }
    if (statusOnScreen.exchange(false)) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void StatusLine::Finish(LiveClient& client)
{
    if (quiet_) return;
    if (TypingTerminal()) {
        statusOnScreen.store(false);
        if (StopSignal() != 0) std::fprintf(stderr, "\n");  // past the "^C" on the row typed on
    } else if (shown_ && statusOnScreen.exchange(false)) {
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "%s: %ld xruns, worst callback %.3f ms (%.1f %% of the %.3f ms period)\n", tag_,
                 client.Xruns(), client.WorstCallbackMicroseconds() / 1000.0,
                 100.0 * client.WorstCallbackMicroseconds() / client.PeriodMicroseconds(),
                 client.PeriodMicroseconds() / 1000.0);
}

}  // namespace vornlive
