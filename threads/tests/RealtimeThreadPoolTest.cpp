#include "libtarnothreads/RealtimeThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

} // namespace

TEST(RealtimeThreadPool, SharesJobsAndRunsTheRemainderOnTheCaller)
{
    struct Case {
        unsigned workers;
        int jobs;
        std::vector<std::vector<int>> expected;  // per worker (with work), caller last
    };
    std::vector<Case> const cases = {
        {2, 6, {{1, 0}, {3, 2}, {4, 5}}},
        {3, 10, {{1, 0}, {3, 2}, {5, 4}, {6, 7, 8, 9}}},
        {2, 2, {{0, 1}}},
        {7, 5, {{0, 1, 2, 3, 4}}},
        {0, 3, {{0, 1, 2}}},
        {2, 0, {{}}},
    };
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
        auto got = byThread(trace, c.workers);
        // Worker order in the trace follows first run; sort worker lists by first job.
        std::sort(got.begin(), got.end() - 1, [](auto const& a, auto const& b) { return a.back() < b.back(); });
        EXPECT_EQ(got, c.expected);
        pool.RunJobs();  // nothing queued: wakes and waits for every worker
        EXPECT_EQ(trace.runs.size(), static_cast<size_t>(c.jobs));
    }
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
