#include "libtarnothreads/RealtimeThreadPool.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

using namespace libtarnothreads;

namespace {

// Records which thread ran it and in which order that thread ran its jobs.
struct Trace {
    std::mutex m;
    std::vector<std::pair<pthread_t, int>> runs;  // (thread, job id) in run order
    std::atomic<int> destroyed{0};
};

class TraceJob : public ThreadPoolJob {
public:
    TraceJob(Trace& t, int id) : trace_(t), id_(id) {}
    ~TraceJob() override { trace_.destroyed.fetch_add(1); }
    bool RunJob() override
    {
        std::lock_guard<std::mutex> l(trace_.m);
        trace_.runs.push_back({pthread_self(), id_});
        return true;
    }

private:
    Trace& trace_;
    int id_;
};

// A traced job that then takes a while.
class SlowJob : public TraceJob {
public:
    SlowJob(Trace& t, int id, int ms) : TraceJob(t, id), ms_(ms) {}
    bool RunJob() override
    {
        TraceJob::RunJob();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        return true;
    }

private:
    int ms_;
};

// The job ids each thread ran, in its order; the caller's list comes last.
std::vector<std::vector<int>> byThread(Trace& t, unsigned workers)
{
    std::vector<pthread_t> order;
    std::vector<std::vector<int>> result;
    pthread_t const self = pthread_self();
    std::vector<int> mine;
    for (auto const& r : t.runs) {
        if (pthread_equal(r.first, self)) {
            mine.push_back(r.second);
            continue;
        }
        size_t k = 0;
        while (k < order.size() && !pthread_equal(order[k], r.first)) ++k;
        if (k == order.size()) {
            order.push_back(r.first);
            result.emplace_back();
        }
        result[k].push_back(r.second);
    }
    (void)workers;
    result.push_back(mine);
    return result;
}

// Runs the calling thread on one processor while it lives. Pinned workers
// take processors 1 to N, so the caller's processor decides whether it
// shares one with a worker.
class CallerOn {
public:
    explicit CallerOn(int cpu)
    {
        pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ok_ = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
    ~CallerOn() { pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_); }
    bool Ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

// A job that does nothing, queued as often as needed.
struct IdleJobs {
    struct Job : ThreadPoolJob {
        bool RunJob() override { return true; }
    } job;
};

} // namespace

// Each worker gets jobs [w * share, (w + 1) * share) and runs them from the
// last, then helps with the others; the caller runs the remainder in order,
// then takes from the front of each share what no thread has started. Which
// jobs a slow worker leaves to others varies; that each runs once, and
// where, does not.
TEST(RealtimeThreadPool, SharesJobsAndRunsTheRemainderOnTheCaller)
{
    struct Case {
        unsigned workers;
        int jobs;
        int share;
    };
    std::vector<Case> const cases = {{2, 6, 2}, {3, 10, 2}, {2, 2, 0}, {7, 5, 0}, {0, 3, 0}, {2, 0, 0}, {3, 40, 10}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.jobs << " jobs");
        Trace trace;
        RealtimeThreadPool pool(c.workers);
        ASSERT_EQ(pool.GetNumWorkers(), c.workers);
        for (int j = 0; j < c.jobs; ++j)
            pool.AddJob(new TraceJob(trace, j));
        pool.RunJobs();
        EXPECT_EQ(trace.destroyed.load(), c.jobs);
        EXPECT_EQ(pool.GetNumQueuedJobs(), 0u);
        auto const got = byThread(trace, c.workers);
        std::vector<int> all;
        for (auto const& t : got)
            all.insert(all.end(), t.begin(), t.end());
        std::sort(all.begin(), all.end());
        std::vector<int> once(c.jobs);
        for (int j = 0; j < c.jobs; ++j)
            once[j] = j;
        EXPECT_EQ(all, once) << "every job runs exactly once";

        int const remainder = int(c.workers) * c.share;
        std::vector<int> const& caller = got.back();
        ASSERT_GE(caller.size(), size_t(c.jobs - remainder));
        for (int j = remainder; j < c.jobs; ++j)
            EXPECT_EQ(caller[j - remainder], j) << "the remainder first, in order";
        std::vector<int> const taken(caller.begin() + (c.jobs - remainder), caller.end());
        EXPECT_EQ(taken.size(), pool.GetNumTakenJobs());
        for (size_t k = 0; k + 1 < got.size(); ++k) {
            std::vector<int> const& worker = got[k];
            ASSERT_FALSE(worker.empty());
            // Its own share from the back (what others left of it), then
            // others' from their fronts. A worker so late that others took
            // its whole share starts with another's front.
            int const w = worker[0] / c.share;
            bool const own = worker.size() < 2 || worker[1] / c.share != w || worker[1] < worker[0];
            size_t i = 0;
            for (; own && i < worker.size() && worker[i] / c.share == w; ++i)
                if (i > 0) {
                    EXPECT_LT(worker[i], worker[i - 1]) << "its own share from its last job";
                }
            for (; i < worker.size(); ++i) {
                if (own) {
                    EXPECT_NE(worker[i] / c.share, w) << "its own share first";
                }
                EXPECT_LT(worker[i], remainder) << "never the caller's remainder";
                if (i > 0 && worker[i] / c.share == worker[i - 1] / c.share) {
                    EXPECT_GT(worker[i], worker[i - 1]) << "others' shares from the front (others take from there too)";
                }
            }
        }
        for (size_t i = 1; i < taken.size(); ++i) {
            if (taken[i] / std::max(1, c.share) == taken[i - 1] / std::max(1, c.share)) {
                EXPECT_GT(taken[i], taken[i - 1]) << "taken from the front of a share (others take from there too)";
            }
        }
        pool.RunJobs();  // nothing queued
        EXPECT_EQ(trace.runs.size(), static_cast<size_t>(c.jobs));
    }
}

// A worker busy in a long job does not hold the rest of its share: the
// caller runs what it has not started. One worker with the share {0, 1, 2},
// 0 and 1 slow: the worker takes 2 then 1, the caller, done with its
// remainder, 0, side by side instead of one after the other (a worker asleep
// when the caller starts 0 wakes meanwhile for 1).
TEST(RealtimeThreadPool, CallerTakesTheJobsABusyWorkerHasNotStarted)
{
    Trace trace;
    RealtimeThreadPool pool(1);
    ASSERT_EQ(pool.GetNumWorkers(), 1u);
    for (int j = 0; j < 6; ++j) {
        if (j < 2)
            pool.AddJob(new SlowJob(trace, j, 200));
        else
            pool.AddJob(new TraceJob(trace, j));
    }
    pool.RunJobs();
    ASSERT_EQ(trace.runs.size(), 6u);
    pthread_t ran[2] = {};
    for (auto const& r : trace.runs)
        if (r.second < 2)
            ran[r.second] = r.first;
    EXPECT_FALSE(pthread_equal(ran[0], ran[1])) << "the two slow jobs of one share ran one after the other";
    EXPECT_GE(pool.GetNumTakenJobs(), 1u);
}

// A worker done with its share takes what a busy one has not started while
// the caller is busy too: worker 0 runs slow job 1 (its last), the caller
// slow job 4 (its remainder's first), so worker 1 takes job 0.
TEST(RealtimeThreadPool, AFreeWorkerTakesTheJobsABusyOneHasNotStarted)
{
    Trace trace;
    RealtimeThreadPool pool(2);
    ASSERT_EQ(pool.GetNumWorkers(), 2u);
    for (int j = 0; j < 6; ++j) {
        if (j == 1 || j == 4)
            pool.AddJob(new SlowJob(trace, j, 300));
        else
            pool.AddJob(new TraceJob(trace, j));
    }
    pool.RunJobs();
    ASSERT_EQ(trace.runs.size(), 6u);
    pthread_t ran[6] = {};
    for (auto const& r : trace.runs)
        ran[r.second] = r.first;
    EXPECT_TRUE(pthread_equal(ran[0], ran[2])) << "job 0 waited for a busy thread";
    EXPECT_EQ(pool.GetNumTakenJobs(), 0u);
}

// Batch after batch of the same layout, each worker runs the job it starts
// with itself, however fast the others are done (asleep at first, then
// polling): a job's data stays in one worker's cache. Only a late worker's
// first job is taken, and "late" is far off here.
TEST(RealtimeThreadPool, EachWorkerKeepsTheJobItStartsWith)
{
    constexpr unsigned kWorkers = 3;
    RealtimeThreadPool::Options options;
    options.lateMicroseconds = 10000000;
    CallerOn caller(0);
    RealtimeThreadPool pool(kWorkers, options);
    ASSERT_EQ(pool.GetNumWorkers(), kWorkers);
    Trace trace;
    std::vector<TraceJob> jobs;
    jobs.reserve(kWorkers + 1);
    for (unsigned j = 0; j <= kWorkers; ++j)
        jobs.emplace_back(trace, int(j));
    constexpr int kBatches = 300;
    for (int batch = 0; batch < kBatches; ++batch) {
        if (batch % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let them sleep
        for (auto& j : jobs)
            pool.AddJob(&j, RealtimeThreadPool::Ownership::Borrowed);
        pool.RunJobs();
        EXPECT_EQ(pool.GetNumTakenJobs(), 0u) << "batch " << batch;
    }
    ASSERT_EQ(trace.runs.size(), size_t(kBatches) * (kWorkers + 1));
    std::vector<pthread_t> first(kWorkers + 1);
    std::vector<bool> seen(kWorkers + 1, false);
    int moved = 0;
    for (auto const& r : trace.runs) {
        if (!seen[r.second]) {
            seen[r.second] = true;
            first[r.second] = r.first;
        } else if (!pthread_equal(first[r.second], r.first)) {
            ++moved;
        }
    }
    EXPECT_EQ(moved, 0) << "jobs ran on another thread than in the first batch";
}

// Batches after a pause, when every worker sleeps: the wake-up passed from
// worker to worker reaches them all, so each runs its own job (the caller
// could take the jobs of any that slept through a batch).
TEST(RealtimeThreadPool, EveryWorkerWakesForABatch)
{
    constexpr unsigned kWorkers = 7;
    class Pause : public TraceJob {
    public:
        using TraceJob::TraceJob;
        bool RunJob() override
        {
            TraceJob::RunJob();
            // Longer than the slowest wake-up of a loaded machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return true;
        }
    };
    RealtimeThreadPool::Options options;
    options.anticipationMicroseconds = 0;  // woken on demand only
    CallerOn caller(0);
    RealtimeThreadPool pool(kWorkers, options);
    ASSERT_EQ(pool.GetNumWorkers(), kWorkers);
    // A worker another program keeps from its processor (tests run side by
    // side, with pools of their own on the same processors) misses a batch
    // it was woken for: that batch is run again. One the wake-up never
    // reaches misses every time.
    for (int batch = 0; batch < 5; ++batch) {
        std::size_t threads = 0;
        for (int attempt = 0; attempt < 4 && threads != kWorkers + 1; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Trace trace;
            for (unsigned j = 0; j <= kWorkers; ++j)
                pool.AddJob(new Pause(trace, int(j)));
            pool.RunJobs();
            ASSERT_EQ(trace.runs.size(), kWorkers + 1);
            EXPECT_LE(pool.GetNumWokenWorkers(), 2u) << "the caller wakes the two first workers only";
            threads = byThread(trace, kWorkers).size();
        }
        // The caller's own job and one thread per other job: no worker slept.
        EXPECT_EQ(threads, kWorkers + 1) << "batch " << batch;
    }
}

namespace {
// The calling thread's policy and time slice (ns), as the kernel reports them.
struct Slice {
    std::uint32_t policy = 0;
    std::uint64_t runtime = 0;
};
struct SchedAttr {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
    std::uint32_t utilMin, utilMax;
};
Slice currentSlice()
{
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned int>(sizeof attr), 0u) != 0)
        return {};
    return {attr.policy, attr.runtime};
}
// Whether the system lets a time-sharing thread choose its slice.
bool customSlices()
{
    bool ok = false;
    std::thread([&] {
        SchedAttr attr{};
        if (syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned int>(sizeof attr), 0u) != 0)
            return;
        attr.size = sizeof attr;
        attr.flags = 0;
        attr.runtime = 250000;
        ok = syscall(SYS_sched_setattr, 0, &attr, 0u) == 0 && currentSlice().runtime == 250000;
    }).join();
    return ok;
}
} // namespace

// Time-sharing workers run with a short slice, from the first batch after
// a change of policy on (a change sets the slice back to the system's).
TEST(RealtimeThreadPool, TimeSharingWorkersRunWithAShortSlice)
{
    if (!customSlices())
        GTEST_SKIP() << "the system has no time slices of a thread's choosing";
    if (currentSlice().policy != SCHED_OTHER)
        GTEST_SKIP() << "the test runs under a real-time policy";
    class SliceJob : public ThreadPoolJob {
    public:
        SliceJob(std::vector<Slice>& seen, std::mutex& m, pthread_t caller) : seen_(seen), m_(m), caller_(caller) {}
        bool RunJob() override
        {
            // Long enough that each thread runs a job of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (pthread_equal(pthread_self(), caller_))
                return true;
            std::lock_guard<std::mutex> l(m_);
            seen_.push_back(currentSlice());
            return true;
        }

    private:
        std::vector<Slice>& seen_;
        std::mutex& m_;
        pthread_t caller_;
    };
    RealtimeThreadPool::Options options;
    options.timeSharingSliceMicroseconds = 150;
    RealtimeThreadPool pool(2, options);
    ASSERT_EQ(pool.GetNumWorkers(), 2u);
    struct Step {
        char const* what;
        std::function<void()> change;
    };
    Step const steps[] = {
        // From the real-time policy the workers start with, where granted.
        {"a time-sharing caller's policy matched", [&] { pool.MatchPolicyForAllThreads(); }},
        {"real-time and back",
         [&] {
             pool.SetThreadsSchedulingPolicy(Thread::FirstInFirstOut, true);
             pool.SetThreadsSchedulingPolicy(Thread::TimeSharing, true);
         }},
    };
    auto const batch = [&] {
        std::vector<Slice> seen;
        std::mutex m;
        for (int j = 0; j < 3; ++j)
            pool.AddJob(new SliceJob(seen, m, pthread_self()));
        pool.RunJobs();
        return seen;
    };
    // The workers' first batch, under the policy they start with.
    batch();
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // On a loaded machine the caller may run every job before a worker
        // wakes; such a batch shows nothing, so it is run again.
        std::vector<Slice> seen = batch();
        for (int again = 0; again < 4 && seen.empty(); ++again)
            seen = batch();
        ASSERT_FALSE(seen.empty()) << "no job ran on a worker";
        for (Slice const& s : seen) {
            EXPECT_EQ(s.policy, unsigned(SCHED_OTHER));
            EXPECT_EQ(s.runtime, 150000u);
        }
    }
}

// A time-sharing caller that runs on a worker's processor would wait for
// that worker whenever it woke it: that worker stays asleep and the batch is
// shared among the others and the caller, while the workers it would have
// woken still wake and run theirs.
TEST(RealtimeThreadPool, AWorkerOnTheCallersProcessorSitsTheBurstOut)
{
    constexpr unsigned kWorkers = 5;
    RealtimeThreadPool::Options options;
    options.anticipationMicroseconds = 0;
    options.lateMicroseconds = 10000000;  // no worker counts as late
    RealtimeThreadPool pool(kWorkers, options);
    ASSERT_EQ(pool.GetNumWorkers(), kWorkers);
    if (!pool.HasRealtimeScheduling())
        GTEST_SKIP() << "workers are pinned only with real-time scheduling";
    pool.SetThreadsSchedulingPolicy(Thread::TimeSharing, true);  // pinned still
    CallerOn caller(1);  // worker 0's, a root of the wake-up tree
    ASSERT_TRUE(caller.Ok());
    for (int batch = 0; batch < 5; ++batch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Trace trace;
        // One long job for each thread but worker 0: it gets no share, so
        // the others and the caller run one each instead of the caller
        // running them all (a share of none each) or taking worker 0's.
        for (unsigned j = 0; j < kWorkers; ++j)
            pool.AddJob(new SlowJob(trace, int(j), 20));
        pool.RunJobs();
        ASSERT_EQ(trace.runs.size(), size_t(kWorkers));
        auto const got = byThread(trace, kWorkers);
        ASSERT_EQ(got.size(), size_t(kWorkers)) << "batch " << batch << ": worker 0 ran a job, or a thread none";
        for (size_t t = 0; t < got.size(); ++t)
            EXPECT_EQ(got[t].size(), 1u) << "batch " << batch << ": each other thread runs one job";
    }
}

// Bursts at a steady pace: workers wake by themselves ahead of each, so the
// caller rarely has to wake any. The caller runs at real-time priority, as
// an audio thread does; even so its own timer is sometimes a few ms late on
// a virtual machine, and the pool rightly stops anticipating a pace that
// broke. Only bursts that came on time, after two intervals on time, are
// judged.
TEST(RealtimeThreadPool, WorkersWakeAheadOfSteadyBursts)
{
    RealtimeThreadPool::Options options;
    options.anticipationMicroseconds = 4000;  // generous: timers are late on a busy machine and under sanitizers
    RealtimeThreadPool pool(3, options);
    ASSERT_EQ(pool.GetNumWorkers(), 3u);
    int policy = SCHED_OTHER;
    sched_param saved{};
    pthread_getschedparam(pthread_self(), &policy, &saved);
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    if (!pool.HasRealtimeScheduling() || pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) != 0)
        GTEST_SKIP() << "without real-time scheduling workers only wake on demand";
    Trace trace;
    std::vector<TraceJob> jobs;
    jobs.reserve(4);
    for (int j = 0; j < 4; ++j)
        jobs.emplace_back(trace, j);
    constexpr int kBursts = 60;
    constexpr auto kPace = std::chrono::milliseconds(10);
    constexpr auto kSlack = std::chrono::milliseconds(1);
    int judged = 0;
    int quiet = 0;
    int onTime = 0;  // intervals on time in a row, up to this burst
    auto next = std::chrono::steady_clock::now();
    auto last = next;
    for (int burst = 0; burst < kBursts; ++burst) {
        next += kPace;
        std::this_thread::sleep_until(next);
        auto const now = std::chrono::steady_clock::now();
        auto const interval = now - last;
        last = now;
        onTime = burst > 0 && interval > kPace - kSlack && interval < kPace + kSlack ? onTime + 1 : 0;
        pool.Wake();
        for (auto& j : jobs)
            pool.AddJob(&j, RealtimeThreadPool::Ownership::Borrowed);
        pool.RunJobs(RealtimeThreadPool::After::NextBatch);
        for (auto& j : jobs)
            pool.AddJob(&j, RealtimeThreadPool::Ownership::Borrowed);
        pool.RunJobs();
        if (burst >= 5 && onTime >= 3) {
            ++judged;
            quiet += pool.GetNumWokenWorkers() == 0 ? 1 : 0;
        }
    }
    pthread_setschedparam(pthread_self(), policy, &saved);
    EXPECT_EQ(trace.runs.size(), size_t(8 * kBursts));
    if (judged < 10)
        GTEST_SKIP() << "only " << judged << " bursts came on time: the machine's timers are too late to judge";
    EXPECT_GE(quiet, judged / 2) << "the workers slept through most of " << judged << " bursts' starts";
}

TEST(RealtimeThreadPool, BorrowedJobsAreRunAgainAndNotDeleted)
{
    Trace trace;
    RealtimeThreadPool pool(3);
    std::vector<TraceJob> jobs;
    jobs.reserve(8);
    for (int j = 0; j < 8; ++j)
        jobs.emplace_back(trace, j);
    for (int round = 0; round < 3; ++round) {
        for (auto& j : jobs)
            pool.AddJob(&j, RealtimeThreadPool::Ownership::Borrowed);
        pool.RunJobs();
    }
    EXPECT_EQ(trace.runs.size(), 24u);
    EXPECT_EQ(trace.destroyed.load(), 0);
}

// A null job is not queued: in a worker's share it looked like a job
// already taken and the batch waited for it for ever; on the caller it was
// called. The batches run in a child process, so that a hang fails the test.
TEST(RealtimeThreadPool, NullJobsAreNotQueued)
{
    int const code = threadtest::ExitCodeInChild([]() -> int {
        RealtimeThreadPool pool(2);
        int bad = 0;
        // In a worker's share, in the caller's remainder, in the second phase.
        for (int at : {0, 5, 7}) {
            Trace trace;
            for (int j = 0; j < 9; ++j) {
                if (j == 6)
                    pool.StartSecondPhase();
                pool.AddJob(j == at ? nullptr : new TraceJob(trace, j));
            }
            bad += pool.GetNumQueuedJobs() == 8 ? 0 : 1;
            pool.RunJobs();
            bad += trace.runs.size() == 8 && trace.destroyed.load() == 8 ? 0 : 1;
        }
        pool.AddJobs({nullptr, nullptr});
        bad += pool.GetNumQueuedJobs() == 0 ? 0 : 1;
        pool.RunJobs();
        return bad == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the batches with null jobs hung (60 s), crashed or ran the wrong jobs";
}

// A job that polls its should-exit flag ends once another thread raises it
// while the batch runs (a race report under the thread sanitizer before).
TEST(RealtimeThreadPool, JobsSeeShouldExitRaisedByAnotherThread)
{
    struct PollingJob : ThreadPoolJob {
        std::atomic<int>* started;
        explicit PollingJob(std::atomic<int>* s) : started(s) {}
        bool RunJob() override
        {
            started->fetch_add(1);
            while (!JobShouldExit())
                std::this_thread::yield();
            return true;
        }
    };
    RealtimeThreadPool pool(2);
    std::atomic<int> started{0};
    std::vector<PollingJob*> jobs;
    for (int j = 0; j < 3; ++j) {
        jobs.push_back(new PollingJob(&started));
        pool.AddJob(jobs.back());
    }
    std::thread stopper([&] {
        while (started.load() < 3)
            std::this_thread::yield();
        for (PollingJob* j : jobs)
            j->SignalJobShouldExit();
    });
    pool.RunJobs();
    stopper.join();
    EXPECT_EQ(started.load(), 3);
}

TEST(RealtimeThreadPool, StartsAndStopsAThousandTimes)
{
    for (int i = 0; i < 1000; ++i) {
        RealtimeThreadPool pool(3);
        ASSERT_EQ(pool.GetNumWorkers(), 3u);
        if (i % 100 == 0) {
            Trace trace;
            for (int j = 0; j < 8; ++j)
                pool.AddJob(new TraceJob(trace, j));
            pool.RunJobs();
            ASSERT_EQ(trace.runs.size(), 8u);
        }
    }
}

// Stopping every thread reaches workers asleep on their semaphore; the
// pool then runs its batches on the caller and is destroyed as usual.
TEST(RealtimeThreadPool, StopAllThreadsStopsItsWorkers)
{
    unsigned const before = Thread::GetNumRunningThreads();
    RealtimeThreadPool pool(3);
    ASSERT_EQ(Thread::GetNumRunningThreads(), before + 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past their polling, asleep
    Thread::StopAllThreads(2000);
    EXPECT_EQ(Thread::GetNumRunningThreads(), 0u);
    for (bool phased : {false, true}) {
        Trace trace;
        for (int j = 0; j < 12; ++j) {
            if (phased && j == 6)
                pool.StartSecondPhase();
            pool.AddJob(new TraceJob(trace, j));
        }
        pool.RunJobs();
        EXPECT_EQ(trace.runs.size(), 12u);
        EXPECT_EQ(trace.destroyed.load(), 12);
    }
}

TEST(RealtimeThreadPool, WorkersThatCannotStartAreReportedAndLeftOut)
{
    RealtimeThreadPool::Options options;
    options.stackSize = std::size_t(1) << 46;  // no system grants this
    options.startTimeoutMs = 100;
    uint64_t const t0 = GetMicroseconds();
    RealtimeThreadPool pool(3, options);
    EXPECT_LT(GetMicroseconds() - t0, 2000000u);
    EXPECT_EQ(pool.GetNumWorkers(), 0u);
    EXPECT_EQ(pool.GetNumFailedWorkers(), 3u);
    Trace trace;
    for (int j = 0; j < 4; ++j)
        pool.AddJob(new TraceJob(trace, j));
    pool.RunJobs();  // every job on the caller, in order
    auto got = byThread(trace, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<int>{0, 1, 2, 3}));
}

TEST(RealtimeThreadPool, PriorityAndPolicySettersSkipUnchangedValues)
{
    RealtimeThreadPool pool(2);
    EXPECT_EQ(pool.GetPriority(), 100u);
    EXPECT_EQ(pool.GetSchedulingPolicy(), Thread::FirstInFirstOut);
    pool.SetThreadsPriority(100, false);
    pool.SetThreadsPriority(100, true);
    pool.SetThreadsSchedulingPolicy(Thread::TimeSharing, false);
    EXPECT_EQ(pool.GetSchedulingPolicy(), Thread::TimeSharing);
    // Workers take the caller's (time-sharing) policy; that always succeeds.
    EXPECT_TRUE(pool.MatchPolicyForAllThreads());
    RealtimeThreadPool empty(0);
    EXPECT_FALSE(empty.MatchPolicyForAllThreads());
}

// Many batches where workers write per-job results that the caller reads
// after RunJobs: ThreadSanitizer checks the semaphores order the accesses.
TEST(RealtimeThreadPool, ResultsOfEveryBatchAreVisibleToTheCaller)
{
    struct SumJob : ThreadPoolJob {
        std::vector<float> const* in = nullptr;
        float out = 0.f;
        bool RunJob() override
        {
            float s = 0.f;
            for (float v : *in) s += v;
            out = s;
            return true;
        }
    };
    RealtimeThreadPool pool(4);
    std::vector<std::vector<float>> inputs(10, std::vector<float>(64));
    std::vector<SumJob> jobs(10);
    for (int batch = 0; batch < 2000; ++batch) {
        for (size_t j = 0; j < jobs.size(); ++j) {
            for (auto& v : inputs[j]) v = float(batch + int(j));
            jobs[j].in = &inputs[j];
            pool.AddJob(&jobs[j], RealtimeThreadPool::Ownership::Borrowed);
        }
        pool.RunJobs();
        for (size_t j = 0; j < jobs.size(); ++j)
            ASSERT_EQ(jobs[j].out, 64.f * float(batch + int(j)));
    }
}

// A batch in two phases: no job of the second starts before every job of
// the first has run, whichever thread ran or took it (a slow first job
// holds the phase up; a pause lets the workers fall asleep between
// batches), every job runs once, and the second phase sees the first's
// plain writes (ThreadSanitizer checks the order).
TEST(RealtimeThreadPool, TheSecondPhaseStartsOnceEveryFirstPhaseJobHasRun)
{
    struct FirstJob : ThreadPoolJob {
        int* value = nullptr;
        int batch = 0;
        int slowMs = 0;
        std::atomic<int>* done = nullptr;
        std::atomic<int> runs{0};
        bool RunJob() override
        {
            runs.fetch_add(1, std::memory_order_relaxed);
            if (slowMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
            *value = batch;
            done->fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    };
    struct SecondJob : ThreadPoolJob {
        std::vector<int> const* values = nullptr;
        int batch = 0;
        std::atomic<int>* done = nullptr;
        int expectedDone = 0;
        bool early = false;
        int sum = 0;
        std::atomic<int> runs{0};
        bool RunJob() override
        {
            runs.fetch_add(1, std::memory_order_relaxed);
            early = done->load(std::memory_order_relaxed) != expectedDone;
            sum = 0;
            for (int v : *values)
                sum += v == batch ? 1 : 0;
            return true;
        }
    };
    struct Case {
        unsigned workers, first, second;
    };
    for (Case const c : {Case{1, 1, 1}, Case{3, 4, 6}, Case{3, 9, 2}, Case{5, 6, 12}, Case{2, 3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.first << " + " << c.second << " jobs");
        RealtimeThreadPool pool(c.workers);
        ASSERT_EQ(pool.GetNumWorkers(), c.workers);
        std::vector<int> values(c.first, -1);
        std::vector<FirstJob> first(c.first);
        std::vector<SecondJob> second(c.second);
        std::atomic<int> done{0};
        for (int batch = 0; batch < 120; ++batch) {
            done.store(0, std::memory_order_relaxed);
            for (unsigned j = 0; j < c.first; ++j) {
                first[j].value = &values[j];
                first[j].batch = batch;
                first[j].done = &done;
                // Now one job, now another holds the phase up.
                first[j].slowMs = batch % 10 == 3 && j == unsigned(batch / 10) % c.first ? 3 : 0;
                pool.AddJob(&first[j], RealtimeThreadPool::Ownership::Borrowed);
            }
            pool.StartSecondPhase();
            for (SecondJob& s : second) {
                s.values = &values;
                s.batch = batch;
                s.done = &done;
                s.expectedDone = int(c.first);
                pool.AddJob(&s, RealtimeThreadPool::Ownership::Borrowed);
            }
            pool.RunJobs(batch % 2 == 0 ? RealtimeThreadPool::After::NextBatch : RealtimeThreadPool::After::Sleep);
            for (unsigned j = 0; j < c.first; ++j)
                ASSERT_EQ(first[j].runs.exchange(0), 1) << "first-phase job " << j << ", batch " << batch;
            for (unsigned j = 0; j < c.second; ++j) {
                ASSERT_EQ(second[j].runs.exchange(0), 1) << "second-phase job " << j << ", batch " << batch;
                ASSERT_FALSE(second[j].early) << "second-phase job " << j << " began early, batch " << batch;
                ASSERT_EQ(second[j].sum, int(c.first)) << "second-phase job " << j << ", batch " << batch;
            }
            if (batch % 15 == 7)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// A second-phase job behind a gate starts once the first-phase jobs it
// needs have passed it, before the rest of the first phase: a first-phase
// job that nothing depends on now and then holds its phase up until such a
// job has run elsewhere. None starts before its inputs (their plain writes
// are seen: ThreadSanitizer checks the order), jobs without a gate still
// wait for the whole first phase, and every job runs once. The pool reads
// no job it has not taken: the jobs here are rewritten between batches.
TEST(RealtimeThreadPool, ASecondPhaseJobBehindAPassedGateStartsBeforeTheRestOfTheFirstPhase)
{
    struct Second : ThreadPoolJob {
        std::vector<int> const* values = nullptr;
        std::vector<unsigned> inputs;
        bool barrier = false;
        int batch = 0;
        std::atomic<unsigned> left{0};
        std::atomic<int>* done = nullptr;
        int firstJobs = 0;
        std::atomic<int>* earlyRuns = nullptr;
        bool before = false;
        std::atomic<int> runs{0};
        bool RunJob() override
        {
            runs.fetch_add(1, std::memory_order_relaxed);
            before = barrier ? done->load(std::memory_order_acquire) != firstJobs
                             : left.load(std::memory_order_acquire) != 0;
            for (unsigned j : inputs)
                before = before || (*values)[j] != batch;
            if (done->load(std::memory_order_acquire) != firstJobs)
                earlyRuns->fetch_add(1, std::memory_order_release);
            return true;
        }
    };
    struct First : ThreadPoolJob {
        RealtimeThreadPool* pool = nullptr;
        int* value = nullptr;
        int batch = 0;
        std::vector<unsigned> dependents;
        std::vector<Second>* second = nullptr;
        bool holds = false;
        bool sawEarly = false;
        std::atomic<int> const* earlyRuns = nullptr;
        std::atomic<int>* done = nullptr;
        std::atomic<int> runs{0};
        bool RunJob() override
        {
            runs.fetch_add(1, std::memory_order_relaxed);
            if (holds) {
                // Bounded: the only jobs that could start early may sit in
                // this thread's own share.
                auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                while (earlyRuns->load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                sawEarly = earlyRuns->load(std::memory_order_acquire) > 0;
            }
            *value = batch;
            for (unsigned k : dependents) {
                (*second)[k].left.fetch_sub(1, std::memory_order_release);
                pool->PassGate(k);
            }
            done->fetch_add(1, std::memory_order_release);
            return true;
        }
    };
    struct Case {
        unsigned workers, first, second;
    };
    for (Case const c : {Case{1, 2, 3}, Case{2, 3, 6}, Case{3, 4, 8}, Case{5, 6, 12}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.first << " + " << c.second << " jobs");
        RealtimeThreadPool pool(c.workers);
        ASSERT_EQ(pool.GetNumWorkers(), c.workers);
        std::vector<int> values(c.first, -1);
        std::vector<First> first(c.first);
        std::vector<Second> second(c.second);
        std::atomic<int> done{0};
        std::atomic<int> earlyRuns{0};
        // A pool that ignores its gates never starts a job early; one that
        // keeps them may be unable to in a given batch (see First), so the
        // holding batches are run again a few times before it fails.
        int heldEarly = 0;
        int batch = 0;
        for (int round = 0; round < 4 && heldEarly == 0; ++round) {
            for (int b = 0; b < 120; ++b, ++batch) {
                done.store(0, std::memory_order_relaxed);
                earlyRuns.store(0, std::memory_order_relaxed);
                // Now one job, now another holds the phase up.
                unsigned const holder = b % 10 == 4 ? unsigned(b / 10 + round) % c.first : c.first;
                for (unsigned j = 0; j < c.first; ++j) {
                    first[j].pool = &pool;
                    first[j].value = &values[j];
                    first[j].batch = batch;
                    first[j].dependents.clear();
                    first[j].second = &second;
                    first[j].holds = j == holder;
                    first[j].sawEarly = false;
                    first[j].earlyRuns = &earlyRuns;
                    first[j].done = &done;
                }
                for (unsigned k = 0; k < c.second; ++k) {
                    Second& s = second[k];
                    s.values = &values;
                    s.batch = batch;
                    s.done = &done;
                    s.firstJobs = int(c.first);
                    s.earlyRuns = &earlyRuns;
                    // Every fourth waits for the whole phase; the others
                    // for none, one or two first-phase jobs, never the
                    // holder.
                    s.barrier = k % 4 == 3;
                    s.inputs.clear();
                    for (unsigned j : {k % c.first, (k + 1 + unsigned(batch)) % c.first})
                        if (!s.barrier && j != holder &&
                            std::find(s.inputs.begin(), s.inputs.end(), j) == s.inputs.end())
                            s.inputs.push_back(j);
                    s.left.store(unsigned(s.inputs.size()), std::memory_order_relaxed);
                    for (unsigned j : s.inputs)
                        first[j].dependents.push_back(k);
                    if (!s.barrier)
                        pool.SetGate(k, unsigned(s.inputs.size()));
                }
                for (First& f : first)
                    pool.AddJob(&f, RealtimeThreadPool::Ownership::Borrowed);
                pool.StartSecondPhase();
                for (unsigned k = 0; k < c.second; ++k)
                    pool.AddJob(&second[k], RealtimeThreadPool::Ownership::Borrowed,
                                second[k].barrier ? RealtimeThreadPool::NoGate : k);
                pool.RunJobs(b % 2 == 0 ? RealtimeThreadPool::After::NextBatch : RealtimeThreadPool::After::Sleep);
                for (unsigned j = 0; j < c.first; ++j) {
                    ASSERT_EQ(first[j].runs.exchange(0), 1) << "first-phase job " << j << ", batch " << batch;
                    heldEarly += first[j].holds && first[j].sawEarly ? 1 : 0;
                }
                for (unsigned k = 0; k < c.second; ++k) {
                    ASSERT_EQ(second[k].runs.exchange(0), 1) << "second-phase job " << k << ", batch " << batch;
                    ASSERT_FALSE(second[k].before)
                        << "second-phase job " << k << " began before its inputs, batch " << batch;
                }
                if (b % 15 == 7)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        EXPECT_GT(heldEarly, 0) << "no job started early while a first-phase job held the phase up";
    }
}

// A real-time worker done with the first phase takes the job it starts the
// second with and prepares it while the first phase still runs elsewhere:
// on the thread that then runs it, before it runs, and only then.
TEST(RealtimeThreadPool, ARealTimeWorkerPreparesItsSecondPhaseJobWhileItWaits)
{
    struct Slow : ThreadPoolJob {
        bool RunJob() override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        }
    };
    struct Prepared : ThreadPoolJob {
        std::atomic<int> prepared{0}, wrong{0}, runs{0};
        pthread_t preparer{};
        bool pending = false;
        void PrepareToRun() override
        {
            preparer = pthread_self();
            pending = true;
            prepared.fetch_add(1, std::memory_order_relaxed);
        }
        bool RunJob() override
        {
            if (pending && !pthread_equal(preparer, pthread_self()))
                wrong.fetch_add(1, std::memory_order_relaxed);
            pending = false;
            runs.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    };
    constexpr unsigned kWorkers = 3;
    RealtimeThreadPool pool(kWorkers);
    ASSERT_EQ(pool.GetNumWorkers(), kWorkers);
    if (!pool.HasRealtimeScheduling())
        GTEST_SKIP() << "only real-time workers take their second job ahead";
    Slow slow;
    IdleJobs idle;
    // Another program's real-time threads on the same processors can keep
    // worker 2 from its slow job, which a free thread then takes, so that
    // nobody waits: such a run is tried again. A pool that never prepares
    // fails every run.
    int prepared = 0;
    for (int attempt = 0; attempt < 4 && prepared < 2 * 20 * 3 / 4; ++attempt) {
        std::vector<Prepared> second(kWorkers + 1);
        for (int batch = 0; batch < 20; ++batch) {
            // Workers 0 and 1 idle, worker 2 slow: 0 and 1 wait for it.
            for (unsigned w = 0; w < kWorkers; ++w)
                pool.AddJob(w + 1 == kWorkers ? static_cast<ThreadPoolJob*>(&slow) : &idle.job,
                            RealtimeThreadPool::Ownership::Borrowed);
            pool.AddJob(&idle.job, RealtimeThreadPool::Ownership::Borrowed);
            pool.StartSecondPhase();
            for (Prepared& p : second)
                pool.AddJob(&p, RealtimeThreadPool::Ownership::Borrowed);
            pool.RunJobs();
        }
        prepared = 0;
        for (Prepared& p : second) {
            ASSERT_EQ(p.runs.load(), 20);
            ASSERT_EQ(p.wrong.load(), 0) << "a job ran on another thread than the one that prepared it";
            prepared += p.prepared.load();
        }
    }
    // Workers 0 and 1 wait in every batch (the caller's job is never
    // prepared: it is not in a share).
    EXPECT_GE(prepared, 2 * 20 * 3 / 4);
}

// Pools whose real-time workers are pinned to the same processors (several
// programs, or renderers, on one machine): a worker waiting for its pool's
// first phase must let another pool's worker on its processor run, or each
// pool waits for a job the other's spinning worker keeps from its processor.
TEST(RealtimeThreadPool, PoolsPinnedToTheSameProcessorsAllFinish)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "twenty instrumented processes would measure the sanitizer, not the pool";
#endif
    {
        RealtimeThreadPool probe(1);
        if (!probe.HasRealtimeScheduling())
            GTEST_SKIP() << "workers are pinned only with real-time scheduling";
    }
    // The tests of this file that wait on their first phases, five copies
    // of each side by side, each in a process of its own as separate
    // programs run: twenty pools on the same few processors.
    char const* const tests[] = {"RealtimeThreadPool.ARealTimeWorkerPreparesItsSecondPhaseJobWhileItWaits",
                                 "RealtimeThreadPool.TheSecondPhaseStartsOnceEveryFirstPhaseJobHasRun",
                                 "RealtimeThreadPool.EveryWorkerWakesForABatch",
                                 "RealtimeThreadPool.AFreeWorkerTakesTheJobsABusyOneHasNotStarted"};
    std::vector<pid_t> children;
    for (int copy = 0; copy < 5; ++copy)
        for (char const* test : tests) {
            std::string const filter = std::string("--gtest_filter=") + test;
            pid_t const pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int const null = open("/dev/null", O_WRONLY);
                if (null >= 0) {
                    dup2(null, 1);
                    dup2(null, 2);
                }
                execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
                std::_Exit(127);
            }
            children.push_back(pid);
        }
    // Alone each takes well under a second.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t done = 0;
    while (done < children.size() && std::chrono::steady_clock::now() < until) {
        for (pid_t& pid : children) {
            int status = 0;
            // Only finishing counts: the timing checks of those tests are
            // not meant for twenty pools on a few processors.
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                ++done;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(done, children.size()) << "pools still run their batches after 60 s";
    for (pid_t pid : children)
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
}
