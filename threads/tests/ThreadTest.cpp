#include "libtarnothreads/Thread.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace libtarnothreads;

namespace {

// Body that waits on Notify until told to exit, optionally holding a lock.
class WaitingThread : public Thread {
public:
    explicit WaitingThread(CriticalSection* held = nullptr) : held_(held) {}
    ~WaitingThread() override { StopThread(1000); }
    void Run() override
    {
        self = GetCurrentThread();
        if (held_) held_->Enter();
        entered.store(true);
        while (!ThreadShouldExit())
            Wait(4294967295u);
        if (held_) held_->Exit();
    }
    std::atomic<bool> entered{false};
    Thread* self = nullptr;

private:
    CriticalSection* held_;
};

// Body that ignores should exit until released.
class StubbornThread : public Thread {
public:
    ~StubbornThread() override
    {
        release.store(true);
        StopThread(0);
    }
    void Run() override
    {
        while (!release.load())
            SleepMilliseconds(1);
    }
    std::atomic<bool> release{false};
};

void waitUntil(std::atomic<bool> const& flag)
{
    while (!flag.load())
        Thread::SleepMilliseconds(1);
}

} // namespace

TEST(WaitableEvent, EachWaitConsumesOneSignal)
{
    WaitableEvent event(false);
    event.Signal();
    EXPECT_TRUE(event.Wait(-1));
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.Wait(-1);
        woke.store(true);
    });
    Thread::SleepMilliseconds(20);
    EXPECT_FALSE(woke.load());  // the first wait took the signal
    event.Signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(WaitableEvent, TimeoutResultFollowsConstructionFlag)
{
    for (bool trueOnTimeout : {true, false}) {
        WaitableEvent event(trueOnTimeout);
        event.Signal();
        event.Reset();
        uint64_t const t0 = GetMicroseconds();
        EXPECT_EQ(event.Wait(10), trueOnTimeout);
        EXPECT_GE(GetMicroseconds() - t0, 9000u);
    }
}

TEST(Thread, StartStopRegistersAndUnregisters)
{
    unsigned const before = Thread::GetNumRunningThreads();
    WaitingThread t;
    t.StartThread();
    waitUntil(t.entered);
    EXPECT_TRUE(t.IsThreadRunning());
    EXPECT_EQ(Thread::GetNumRunningThreads(), before + 1);
    EXPECT_EQ(t.self, &t);
    EXPECT_EQ(Thread::GetCurrentThread(), nullptr);  // the test's thread is not ours
    EXPECT_TRUE(t.StopThread(1000));
    EXPECT_FALSE(t.IsThreadRunning());
    EXPECT_EQ(Thread::GetNumRunningThreads(), before);
    EXPECT_TRUE(t.StopThread(1000));  // not running: returns at once
    // A stopped thread starts again.
    t.entered.store(false);
    t.StartThread();
    waitUntil(t.entered);
    EXPECT_TRUE(t.StopThread(0));
}

TEST(Thread, StopIsCooperativeAndReleasesLocks)
{
    CriticalSection lock(false);
    {
        WaitingThread t(&lock);
        t.StartThread();
        waitUntil(t.entered);
        EXPECT_FALSE(lock.TryEnter());
        EXPECT_TRUE(t.StopThread(1000));
    }
    // The body left its lock itself; a cancelled body would have kept it.
    ASSERT_TRUE(lock.TryEnter());
    lock.Exit();
}

TEST(Thread, StopTimesOutOnABodyThatDoesNotListenWithoutKillingIt)
{
    StubbornThread t;
    t.StartThread();
    uint64_t const t0 = GetMicroseconds();
    EXPECT_FALSE(t.StopThread(20));
    EXPECT_LT(GetMicroseconds() - t0, 1000000u);
    EXPECT_TRUE(t.IsThreadRunning());
    EXPECT_FALSE(t.WaitForThreadToExit(3));  // no poll for less than 5 ms
    t.release.store(true);
    EXPECT_TRUE(t.WaitForThreadToExit(0));
    EXPECT_TRUE(t.StopThread(100));
}

// Body that asks for its own stop, then stays inside Run until released.
class SelfStoppingThread : public Thread {
public:
    ~SelfStoppingThread() override
    {
        release.store(true);
        StopThread(0);
    }
    void Run() override
    {
        int const now = ++inside;
        if (now > most.load())
            most.store(now);
        stopResult.store(StopThread(0) ? 1 : 0);
        shouldExitSeen.store(ThreadShouldExit());
        stopped.store(true);
        while (!release.load())
            SleepMilliseconds(1);
        --inside;
    }
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> stopResult{-1};
    std::atomic<bool> shouldExitSeen{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> release{false};
};

TEST(Thread, StopFromItsOwnBodyOnlyAsksItToEnd)
{
    {
        SelfStoppingThread t;
        t.StartThread();
        waitUntil(t.stopped);
        EXPECT_EQ(t.stopResult.load(), 0);
        EXPECT_TRUE(t.shouldExitSeen.load());
        // Its body still runs: the object is running, and a start leaves it alone.
        EXPECT_TRUE(t.IsThreadRunning());
        t.StartThread();
        Thread::SleepMilliseconds(20);
        EXPECT_EQ(t.most.load(), 1);
        t.release.store(true);
        EXPECT_TRUE(t.StopThread(10000));
        EXPECT_FALSE(t.IsThreadRunning());
    }
}

// Body that sets its own priority on its way out (it takes the object's lock).
class PriorityOnExitThread : public Thread {
public:
    ~PriorityOnExitThread() override { StopThread(0); }
    void Run() override
    {
        entered.store(true);
        while (!ThreadShouldExit())
            Wait(4294967295u);
        SetPriority(5);
    }
    std::atomic<bool> entered{false};
};

// A stop waits for such a body without holding the lock it needs: with a
// limit it timed out, without one it never returned.
TEST(Thread, StopWaitsForABodyThatTakesItsOwnLockOnItsWayOut)
{
    EXPECT_EQ(threadtest::ExitCodeInChild([] {
        int bad = 0;
        for (unsigned int ms : {0u, 20000u}) {
            PriorityOnExitThread t;
            t.StartThread();
            waitUntil(t.entered);
            bad += t.StopThread(ms) && !t.IsThreadRunning() ? 0 : 1;
        }
        return bad;
    }), 0);
}

// A body waiting for its own end gets false at once instead of waiting for ever.
TEST(Thread, WaitForExitFromItsOwnBodyReturnsAtOnce)
{
    struct SelfWaitingThread : Thread {
        ~SelfWaitingThread() override { StopThread(0); }
        void Run() override { result.store(WaitForThreadToExit(0) ? 1 : 0); }
        std::atomic<int> result{-1};
    };
    EXPECT_EQ(threadtest::ExitCodeInChild([] {
        SelfWaitingThread t;
        t.StartThread();
        bool const ended = t.WaitForThreadToExit(0);
        return ended && t.result.load() == 0 ? 0 : 1;
    }), 0);
}

TEST(Thread, FailedCreationLeavesThreadNotRunning)
{
    WaitingThread t;
    t.SetStackSize(std::size_t(1) << 46);
    t.StartThread();
    EXPECT_FALSE(t.IsThreadRunning());
    EXPECT_TRUE(t.StopThread(10));
}

TEST(Thread, PolicyMappingAndPriority)
{
    WaitingThread t;
    t.StartThread();
    waitUntil(t.entered);
    t.SetSchedulingPolicy(static_cast<Thread::SchedulingPolicy>(7));
    EXPECT_EQ(t.GetSchedulingPolicy(), Thread::FirstInFirstOut);
    // Back to time sharing always works; its range is 0..0, so 100 % gives 0.
    EXPECT_TRUE(t.SetSchedulingPolicy(Thread::TimeSharing));
    EXPECT_TRUE(t.SetPriority(100));
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(t.GetThreadId(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(param.sched_priority, 0);
    t.StopThread(1000);
    EXPECT_FALSE(t.SetPriority(50));  // not running
}

// Percentages above 100 give what 100 gives (max - min), however large.
TEST(Thread, PriorityAboveAHundredPercentIsAHundred)
{
    WaitingThread t;
    t.StartThread();
    waitUntil(t.entered);
    if (!t.SetSchedulingPolicy(Thread::FirstInFirstOut))
        GTEST_SKIP() << "the system refuses real-time scheduling here";
    int const top = sched_get_priority_max(SCHED_FIFO) - sched_get_priority_min(SCHED_FIFO);
    // 43826197 x 98 wraps round to 10 in 32 bits.
    for (unsigned int percent : {100u, 101u, 1000u, 43826197u, 4294967295u}) {
        SCOPED_TRACE(percent);
        EXPECT_TRUE(t.SetPriority(percent));
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(t.GetThreadId(), &policy, &param), 0);
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(param.sched_priority, top);
    }
    t.SetSchedulingPolicy(Thread::TimeSharing);
}

TEST(Thread, RealTimeRequestIsTheFixedPeriodInNanoseconds)
{
    Thread::TimeConstraintPolicy const tc = Thread::RealTimeRequest();
    EXPECT_EQ(tc.period, 1200000u);
    EXPECT_EQ(tc.computation, 200000u);
    EXPECT_EQ(tc.constraint, 2400000u);
    EXPECT_TRUE(tc.preemptible);
}

TEST(Thread, SleepAndClock)
{
    uint64_t const t0 = GetMicroseconds();
    Thread::SleepMilliseconds(12);
    EXPECT_GE(GetMicroseconds() - t0, 12000u);
    EXPECT_GE(GetNumberOfCPU(), 1u);
}

TEST(Thread, StopAllThreadsStopsEveryRegisteredThread)
{
    Thread::StopAllThreads(100);  // empty or foreign registry: returns
    WaitingThread a, b;
    a.StartThread();
    b.StartThread();
    waitUntil(a.entered);
    waitUntil(b.entered);
    Thread::StopAllThreads(1000);
    EXPECT_FALSE(a.IsThreadRunning());
    EXPECT_FALSE(b.IsThreadRunning());
}
