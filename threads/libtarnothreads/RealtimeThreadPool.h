#pragma once
// A fixed set of worker threads that run a batch of jobs together with the
// calling (audio) thread. Workers sleep on a semaphore between batches; a
// batch costs one post and one wait per worker and allocates nothing as long
// as the queue stays within its reserved size.

#include "libtarnothreads/Thread.h"

#include <semaphore.h>

#include <string>
#include <vector>

namespace libtarnothreads {

class ThreadPoolJob {
public:
    explicit ThreadPoolJob(std::string name = std::string()) : name_(std::move(name)) {}
    virtual ~ThreadPoolJob() = default;
    // One finite piece of work; the pool ignores the result.
    virtual bool RunJob() = 0;

    void SetJobName(std::string const& name) { name_ = name; }
    std::string GetJobName() const { return name_; }
    void SignalJobShouldExit() { shouldExit_ = true; }
    bool JobShouldExit() const { return shouldExit_; }

private:
    std::string name_;
    bool shouldExit_ = false;
};

class RealtimeThreadPool;

// Binary semaphore on a POSIX semaphore (post is safe on the audio thread).
class BinarySemaphore {
public:
    BinarySemaphore() { sem_init(&sem_, 0, 0); }
    ~BinarySemaphore() { sem_destroy(&sem_); }
    BinarySemaphore(BinarySemaphore const&) = delete;
    BinarySemaphore& operator=(BinarySemaphore const&) = delete;
    void Post() { sem_post(&sem_); }
    void Wait();
    // False after ms milliseconds without a post.
    bool Wait(unsigned int ms);

private:
    sem_t sem_;
};

class RealtimeThread : public Thread {
public:
    RealtimeThread(RealtimeThreadPool* pool, unsigned int index);
    ~RealtimeThread() override;

    void Run() override;
    void AddJob(ThreadPoolJob* job) { jobs_.push_back(job); }
    bool HasJobs() const { return !jobs_.empty(); }
    unsigned int GetIndex() const { return index_; }
    RealtimeThreadPool* GetPool() const { return pool_; }

    BinarySemaphore& Go() { return go_; }
    BinarySemaphore& Done() { return done_; }

private:
    std::vector<ThreadPoolJob*> jobs_;
    unsigned int index_;
    RealtimeThreadPool* pool_;
    BinarySemaphore go_;
    BinarySemaphore done_;
};

class RealtimeThreadPool {
public:
    struct Options {
        // How long construction waits for one worker to reach its loop.
        unsigned int startTimeoutMs = 2000;
        // Stack size of each worker (0: system default).
        std::size_t stackSize = 0;
        // Jobs the queue holds without allocating.
        std::size_t reservedJobs = 256;
    };

    // Starts the workers; returns once each has reached its loop or has been
    // given up (see GetNumFailedWorkers). May allocate: not on the audio thread.
    explicit RealtimeThreadPool(unsigned int workers);
    RealtimeThreadPool(unsigned int workers, Options const& options);
    ~RealtimeThreadPool();
    RealtimeThreadPool(RealtimeThreadPool const&) = delete;
    RealtimeThreadPool& operator=(RealtimeThreadPool const&) = delete;

    enum class Ownership { Owned, Borrowed };
    // Owned jobs are deleted after the next RunJobs; borrowed ones are left
    // to the caller, who may queue them again in every batch.
    void AddJob(ThreadPoolJob* job, Ownership ownership = Ownership::Owned);
    void AddJobs(std::vector<ThreadPoolJob*> const& jobs);
    // Runs every queued job on the workers and the calling thread; returns
    // when all have run. Audio-thread safe.
    void RunJobs();
    std::size_t GetNumQueuedJobs() const { return queue_.size(); }

    bool MatchPolicyForAllThreads();
    void GetMainThreadPolicy();
    bool TryToObtainRealTimePolicy();
    void SetThreadsSchedulingPolicy(Thread::SchedulingPolicy policy, bool force);
    void SetThreadsPriority(unsigned int percent, bool force);

    // Workers that run (those that failed to start are not counted).
    unsigned int GetNumWorkers() const { return static_cast<unsigned int>(workers_.size()); }
    unsigned int GetNumRequestedWorkers() const { return requested_; }
    unsigned int GetNumFailedWorkers() const { return requested_ - GetNumWorkers(); }
    // Whether the workers got real-time (fixed-priority) scheduling.
    bool HasRealtimeScheduling() const { return realtime_; }
    unsigned int GetPriority() const { return priority_; }
    Thread::SchedulingPolicy GetSchedulingPolicy() const { return policy_; }

private:
    void start(unsigned int workers, Options const& options);

    struct Entry {
        ThreadPoolJob* job;
        bool owned;
    };

    unsigned int requested_;
    unsigned int priority_ = 100;
    std::vector<RealtimeThread*> workers_;
    // Workers that never reported ready in time; joined at destruction.
    std::vector<RealtimeThread*> stragglers_;
    std::vector<Entry> queue_;
    Thread::SchedulingPolicy policy_ = Thread::FirstInFirstOut;
    Thread::ExtendedPolicy extended_;
    Thread::PrecedencePolicy precedence_;
    Thread::TimeConstraintPolicy timeConstraint_;
    bool realtime_ = false;
};

} // namespace libtarnothreads
