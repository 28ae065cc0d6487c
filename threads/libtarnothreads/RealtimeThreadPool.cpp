#include "libtarnothreads/RealtimeThreadPool.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace libtarnothreads {

namespace {
// Some tens of microseconds of polling: batches of one audio block follow
// each other closer than that, and a sleeping thread takes tens of
// microseconds to wake.
constexpr int kSpinTries = 2000;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

void BinarySemaphore::Wait()
{
    for (int k = 0; k < kSpinTries; ++k) {
        if (sem_trywait(&sem_) == 0)
            return;
        cpuRelax();
    }
    while (sem_wait(&sem_) != 0 && errno == EINTR) {}
}

bool BinarySemaphore::Wait(unsigned int ms)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

RealtimeThread::RealtimeThread(RealtimeThreadPool* pool, unsigned int index)
    : index_(index), pool_(pool)
{
    jobs_.reserve(256);
}

RealtimeThread::~RealtimeThread()
{
    // Stop here, while the semaphores and the list the body uses still exist.
    SignalThreadShouldExit();
    go_.Post();
    if (!StopThread(500))
        StopThread(0);
}

void RealtimeThread::Run()
{
    for (;;) {
        done_.Post();
        if (ThreadShouldExit())
            return;
        go_.Wait();
        for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
            (*it)->RunJob();
        jobs_.clear();
    }
}

RealtimeThreadPool::RealtimeThreadPool(unsigned int workers) : RealtimeThreadPool(workers, Options()) {}

RealtimeThreadPool::RealtimeThreadPool(unsigned int workers, Options const& options) : requested_(workers)
{
    queue_.reserve(options.reservedJobs);
    workers_.reserve(workers);
    start(workers, options);
}

void RealtimeThreadPool::start(unsigned int workers, Options const& options)
{
    for (unsigned int i = 0; i < workers; ++i) {
        auto* worker = new RealtimeThread(this, static_cast<unsigned int>(workers_.size()));
        worker->SetStackSize(options.stackSize);
        worker->StartThreadWithAffinity(static_cast<int>(i + 1));
        if (!worker->IsThreadRunning()) {
            std::fprintf(stderr, "libtarnothreads: worker %u could not be started\n", i);
            delete worker;
            continue;
        }
        if (!worker->Done().Wait(options.startTimeoutMs)) {
            std::fprintf(stderr, "libtarnothreads: worker %u did not start within %u ms; left out of the pool\n", i,
                         options.startTimeoutMs);
            worker->SignalThreadShouldExit();
            worker->Go().Post();
            stragglers_.push_back(worker);
            continue;
        }
        workers_.push_back(worker);
    }
    if (workers_.size() != workers)
        std::fprintf(stderr, "libtarnothreads: the pool runs with %u of %u workers\n",
                     static_cast<unsigned>(workers_.size()), workers);

    bool ok = !workers_.empty();
    for (RealtimeThread* w : workers_)
        w->SetPriority(100);
    for (RealtimeThread* w : workers_)
        ok = w->SetSchedulingPolicy(Thread::FirstInFirstOut) && ok;
    realtime_ = ok;
    if (!ok && !workers_.empty()) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "libtarnothreads: real-time scheduling refused; workers run at normal priority\n");
    }
}

RealtimeThreadPool::~RealtimeThreadPool()
{
    for (RealtimeThread* w : workers_) {
        w->SignalThreadShouldExit();
        w->Go().Post();
    }
    // Each worker wakes on go, runs its empty list, posts done, sees the flag
    // and returns; the worker's destructor joins it.
    for (RealtimeThread* w : workers_)
        delete w;
    for (RealtimeThread* w : stragglers_)
        delete w;
}

void RealtimeThreadPool::AddJob(ThreadPoolJob* job, Ownership ownership)
{
    queue_.push_back(Entry{job, ownership == Ownership::Owned});
}

void RealtimeThreadPool::AddJobs(std::vector<ThreadPoolJob*> const& jobs)
{
    for (ThreadPoolJob* j : jobs)
        AddJob(j);
}

void RealtimeThreadPool::RunJobs()
{
    std::size_t const total = queue_.size();
    std::size_t const nw = workers_.size();
    std::size_t const share = total / (nw + 1);
    std::size_t next = 0;
    for (RealtimeThread* w : workers_) {
        for (std::size_t k = 0; k < share; ++k)
            w->AddJob(queue_[next++].job);
        w->Go().Post();
    }
    for (; next < total; ++next)
        queue_[next].job->RunJob();
    for (RealtimeThread* w : workers_)
        w->Done().Wait();
    for (Entry const& e : queue_)
        if (e.owned)
            delete e.job;
    queue_.clear();
}

bool RealtimeThreadPool::MatchPolicyForAllThreads()
{
    GetMainThreadPolicy();
    bool result = false;
    for (RealtimeThread* w : workers_)
        result = w->SetPolicies(extended_, precedence_, timeConstraint_);
    return result;
}

void RealtimeThreadPool::GetMainThreadPolicy()
{
    // The Get operations read the calling thread, whatever object they are
    // called on; a worker serves as that object.
    if (workers_.empty())
        return;
    workers_[0]->GetExtendedPolicy(extended_);
    workers_[0]->GetPrecedencePolicy(precedence_);
    workers_[0]->GetTimeConstraintPolicy(timeConstraint_);
}

bool RealtimeThreadPool::TryToObtainRealTimePolicy()
{
    bool ok = !workers_.empty();
    for (RealtimeThread* w : workers_)
        ok = w->TryToObtainRealTimePolicy() && ok;
    return ok;
}

void RealtimeThreadPool::SetThreadsSchedulingPolicy(Thread::SchedulingPolicy policy, bool force)
{
    if (policy == policy_ && !force)
        return;
    policy_ = policy;
    for (RealtimeThread* w : workers_)
        w->SetSchedulingPolicy(policy);
}

void RealtimeThreadPool::SetThreadsPriority(unsigned int percent, bool force)
{
    if (percent == priority_ && !force)
        return;
    priority_ = percent;
    for (RealtimeThread* w : workers_)
        w->SetPriority(percent);
}

} // namespace libtarnothreads
