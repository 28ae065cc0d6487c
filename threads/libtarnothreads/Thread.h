#pragma once
// Thread base class with a virtual body, a process-wide registry of running
// threads and the scheduling helpers of the real-time pool.
//
// Stopping is cooperative: StopThread raises "should exit", wakes Wait and
// joins the thread once its body has returned. A thread is never cancelled,
// so no lock can be left held by a killed body. A derived class whose Run()
// uses its own members must call StopThread in its own destructor, before
// those members go away.
//
// Linux stands in for the Mach policies as follows: the extended policy is
// time sharing (SCHED_OTHER) against a fixed-priority policy, the precedence
// policy is the POSIX priority, the time-constraint policy is SCHED_RR (its
// period, computation and constraint are in nanoseconds), the affinity tag
// pins the thread to one processor (tag modulo processor count).

#include "libtarnothreads/CriticalSection.h"
#include "libtarnothreads/WaitableEvent.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace libtarnothreads {

class Thread {
public:
    enum SchedulingPolicy { FirstInFirstOut = 0, RoundRobin = 1, TimeSharing = 2 };

    struct ExtendedPolicy {
        bool timeshare = true;
        // The fixed-priority POSIX policy used when timeshare is false.
        SchedulingPolicy fixedPolicy = FirstInFirstOut;
    };
    struct PrecedencePolicy {
        int32_t importance = 0;
    };
    struct TimeConstraintPolicy {
        uint32_t period = 0;  // 0: no constraint
        uint32_t computation = 0;
        uint32_t constraint = 0;
        bool preemptible = true;
    };

    Thread();
    virtual ~Thread();
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;

    // The thread's body; it polls ThreadShouldExit() and returns to end.
    virtual void Run() = 0;

    // Start operations leave a running thread alone. After a failed
    // creation IsThreadRunning() is false.
    void StartThread();
    void StartThread(unsigned int priority);
    void StartThreadWithAffinity(int tag);

    // Raises should exit, wakes Wait() and waits up to ms (0: no limit) for
    // the body to return, then joins it. Returns false when the body is
    // still running after the limit (it stays registered and running; a
    // later StopThread or the destructor joins it). Called from the body
    // itself it only raises should exit and returns false.
    bool StopThread(unsigned int ms);
    // Polls every 5 ms; ms 0 waits without limit. False at once from the
    // body itself.
    bool WaitForThreadToExit(unsigned int ms) const;
    bool IsThreadRunning() const { return running_.load(std::memory_order_acquire); }
    void SignalThreadShouldExit() { shouldExit_.store(true, std::memory_order_release); }
    bool ThreadShouldExit() const { return shouldExit_.load(std::memory_order_acquire); }
    pthread_t GetThreadId() const { return threadId_.load(std::memory_order_acquire); }

    void Notify() const { notifyEvent_.Signal(); }
    // 4294967295 waits without limit.
    bool Wait(unsigned int ms) const;

    // Stack size for the next start (0: system default). A size the system
    // cannot provide makes the start fail.
    void SetStackSize(std::size_t bytes) { stackSize_ = bytes; }

    // Return true when the system accepted the request.
    bool SetPriority(unsigned int percent);
    bool SetSchedulingPolicy(SchedulingPolicy policy);
    unsigned int GetPriority() const { return priority_; }
    SchedulingPolicy GetSchedulingPolicy() const { return policy_; }

    bool SetExtendedPolicy(ExtendedPolicy const& policy);
    bool SetPrecedencePolicy(PrecedencePolicy const& policy);
    bool SetTimeConstraintPolicy(TimeConstraintPolicy const& policy);
    bool SetAffinity(int tag);
    // Whether the thread runs under a fixed-priority (real-time) policy.
    bool HasFixedPriority() const;
    bool SetPolicies(ExtendedPolicy const&, PrecedencePolicy const&, TimeConstraintPolicy const&);
    bool TryToObtainRealTimePolicy();

    // These read the policies of the calling thread.
    bool GetExtendedPolicy(ExtendedPolicy& policy) const;
    bool GetPrecedencePolicy(PrecedencePolicy& policy) const;
    bool GetTimeConstraintPolicy(TimeConstraintPolicy& policy) const;
    bool GetAffinity(int& tag) const;

    // The fixed real-time request: 0.2 ms of every 1.2 ms, 2.4 ms constraint.
    static TimeConstraintPolicy RealTimeRequest();

    static Thread* GetCurrentThread();
    static pthread_t GetCurrentThreadID() { return pthread_self(); }
    static unsigned int GetNumRunningThreads();
    static void StopAllThreads(unsigned int ms);
    static bool MatchPolicy(Thread* thread);
    static bool SetCurrentThreadPriority(unsigned int percent);
    static void YieldSlot();
    static void NanoSleep(unsigned int ns);
    static void SleepMilliseconds(unsigned int ms);
    static void threadEntryPoint(Thread* thread);

protected:
    // Called by StopThread once should exit is raised: a body that sleeps
    // on something other than Wait() wakes there.
    virtual void WakeToExit() {}

private:
    bool startLocked(int affinityTag);
    void joinFinishedLocked();

    pthread_t handle_{};
    bool joinable_ = false;  // handle_ holds a thread not joined yet
    std::atomic<bool> running_{false};
    CriticalSection lock_{true};
    WaitableEvent startEvent_{true};
    WaitableEvent notifyEvent_{true};
    // Signalled by the body as it ends, so a stop wakes at once instead of polling.
    WaitableEvent exitedEvent_{false};
    SchedulingPolicy policy_ = TimeSharing;
    unsigned int priority_ = 5;
    std::atomic<pthread_t> threadId_{};
    std::atomic<bool> shouldExit_{false};
    // Threads started on this object so far: tells a stop whose wait
    // outlasted its thread from a later one.
    std::atomic<unsigned int> starts_{0};
    std::size_t stackSize_ = 0;
};

// POSIX start routine of every Thread.
extern "C" void* threadEntryProc(void* thread);
void* threadEntryPoint(void* thread);

// Sets the priority of thread (null: the calling thread) to
// (max - min) * percent / 100 of its policy's range, kept inside the range.
bool SetThreadPriority(pthread_t const* thread, unsigned int percent);

unsigned int GetNumberOfCPU();
// Monotonic microseconds.
uint64_t GetMicroseconds();

// True once the system refused a real-time scheduling request in this
// process (an unprivileged user); the threads then run at normal priority.
bool RealtimeSchedulingRefused();

} // namespace libtarnothreads
