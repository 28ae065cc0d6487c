#pragma once
// A fixed set of worker threads that run a batch of jobs together with the
// calling (audio) thread. A batch may come in two phases: the jobs of the
// second start once every job of the first has run, each thread going on
// to its own without handing anything back to the caller in between. Each
// worker gets an equal share of (each phase of) the batch and
// runs it from its last job to its first, then helps with the other shares;
// the caller runs the remainder, then takes, from the front of each share,
// every job no thread has started yet, and waits only for the jobs running
// elsewhere: a worker the system is slow to wake never holds a block up.
// A second-phase job may be queued behind a gate, which the first-phase
// jobs it needs pass: once they all have, its thread starts it at once,
// without waiting for the rest of the first phase. The gates live in the
// pool, so no thread looks at a job it has not taken.
// A share's last job, the one its worker starts with, is left to it unless
// the worker is late: so each job of a batch of fixed layout runs on the
// same worker block after block and its data stays in that worker's cache.
// A time-sharing caller the system runs on a pinned worker's processor
// would wait for that worker whenever it woke it: that worker then sits the
// burst out, with no share; the others and the caller share the batch.
// Waking a sleeping thread costs its waker a system call (several
// microseconds on a virtual machine), so the caller wakes two workers and
// each woken worker wakes two more. Workers poll briefly after a batch, for
// as long as the caller says when another batch of the same block follows,
// then sleep on a semaphore. They are pinned to processors only when they
// got real-time scheduling; otherwise the system may move them away from
// busy ones. Time-sharing workers ask the system for short time slices, so
// that a woken worker takes its processor from a busy program at once. A
// batch allocates nothing while the queue stays within its reserved size.

#include "libtarnothreads/Thread.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace libtarnothreads {

class ThreadPoolJob {
public:
    explicit ThreadPoolJob(std::string name = std::string()) : name_(std::move(name)) {}
    ThreadPoolJob(ThreadPoolJob const& other) : name_(other.name_), shouldExit_(other.JobShouldExit()) {}
    ThreadPoolJob& operator=(ThreadPoolJob const& other)
    {
        name_ = other.name_;
        shouldExit_.store(other.JobShouldExit(), std::memory_order_relaxed);
        return *this;
    }
    virtual ~ThreadPoolJob() = default;
    // One finite piece of work; the pool ignores the result.
    virtual bool RunJob() = 0;
    // Called ahead of RunJob by the thread that will run it, while that
    // thread waits for the batch's first phase: may ask for the job's data
    // (cache hints), must change nothing.
    virtual void PrepareToRun() {}

    void SetJobName(std::string const& name) { name_ = name; }
    std::string GetJobName() const { return name_; }
    // Raised by another thread while the job runs and polls it.
    void SignalJobShouldExit() { shouldExit_.store(true, std::memory_order_release); }
    bool JobShouldExit() const { return shouldExit_.load(std::memory_order_acquire); }

private:
    std::string name_;
    std::atomic<bool> shouldExit_{false};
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
    // False at the given time (GetMicroseconds) without a post.
    bool WaitUntil(std::uint64_t microseconds);

private:
    sem_t sem_;
};

class RealtimeThread : public Thread {
public:
    RealtimeThread(RealtimeThreadPool* pool, unsigned int index);
    ~RealtimeThread() override;

    void Run() override;
    unsigned int GetIndex() const { return index_; }
    RealtimeThreadPool* GetPool() const { return pool_; }

    BinarySemaphore& Go() { return go_; }
    // Posted once, when the worker has entered its loop.
    BinarySemaphore& Done() { return done_; }

protected:
    // A stop of the worker (Thread::StopAllThreads) wakes it from go.
    void WakeToExit() override { go_.Post(); }

private:
    friend class RealtimeThreadPool;
    // Runs what is left of this worker's share, last job first, then what
    // no thread has started of the others' shares, from their fronts.
    void runShare();
    // Whether second-phase slot k holds a job whose gate is open in the
    // batch this worker looks at.
    bool secondReady(std::size_t k) const;
    // Wakes this worker's two children in the wake-up tree if they sleep.
    void wakeChildren();
    // The caller's burst runs on this worker's processor.
    bool shadowed() const;
    // Whether the system preempted this worker within the last 100 ms.
    bool preemptedLately();
    // Under time-sharing, asks the system for the pool's short time slice
    // (see Options); a change of policy may set it back to the system's.
    void requestShortSlice();

    // The share of the current batch: a slot is emptied by whoever takes its
    // job, the worker from the back or the caller from the front; the
    // second phase's jobs in slots of their own.
    std::unique_ptr<std::atomic<ThreadPoolJob*>[]> share_;
    std::unique_ptr<std::atomic<ThreadPoolJob*>[]> second_;
    // The gate of the job in each second-phase slot, written before it;
    // read by whoever took that job, and by this worker waiting for it.
    std::unique_ptr<std::atomic<unsigned int>[]> secondGate_;
    std::size_t capacity_ = 0;
    alignas(64) std::atomic<std::size_t> shareSize_{0};
    std::atomic<std::size_t> secondShareSize_{0};
    // The batch this worker last looked at, and whether it sleeps on go_
    // (then the next batch posts it).
    std::uint64_t seenBatch_ = 0;
    // Its involuntary context switches so far, and when it last had one.
    std::uint64_t involuntarySwitches_ = 0;
    std::uint64_t lastPreempted_ = 0;
    // The pool's scheduling changes this worker has seen.
    unsigned int schedulingSeen_ = 0;
    alignas(64) std::atomic<bool> sleeping_{false};
    // The last batch this worker has begun to run, and the last whose
    // second phase it has begun.
    alignas(64) std::atomic<std::uint64_t> arrived_{0};
    std::atomic<std::uint64_t> arrivedSecond_{0};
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
        // Jobs the queue holds without allocating (a batch holds at most this many).
        std::size_t reservedJobs = 256;
        // How long a worker polls for the next batch before it sleeps.
        unsigned int spinMicroseconds = 50;
        // The same, for workers under real-time scheduling, when the caller
        // said another batch follows (RunJobs with After::NextBatch) or woke
        // the workers ahead (Wake).
        unsigned int batchGapMicroseconds = 1000;
        // When the caller's bursts of work (an audio block's batches) come
        // at a steady pace, sleeping workers wake by themselves this long
        // before the next one is due and poll for it: waking them on demand
        // costs the caller a system call each and them tens of microseconds.
        // Only workers with real-time scheduling do so. 0: only on demand.
        unsigned int anticipationMicroseconds = 150;
        // Time-sharing workers poll instead of sleeping when the next burst
        // is due within this long (a caller that renders block after
        // block); polling longer would spend their share of the processor.
        unsigned int shortGapMicroseconds = 300;
        // How long after a batch starts a worker that has not begun counts
        // as late: then others take even the job it would start with.
        unsigned int lateMicroseconds = 15;
        // The time slice time-sharing workers ask the system for (0: its
        // own, a few milliseconds). A woken thread with a shorter slice than
        // the running one preempts it; with the same, it may wait for the
        // rest of that slice. A worker's jobs last tens of microseconds.
        unsigned int timeSharingSliceMicroseconds = 100;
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
    // to the caller, who may queue them again in every batch. A null job is
    // not queued.
    void AddJob(ThreadPoolJob* job, Ownership ownership = Ownership::Owned);
    // Gates: a second-phase job queued behind gate g starts as soon as g has
    // been passed as often as SetGate said for this batch, or once the whole
    // first phase has run. Set before RunJobs by the calling thread, passed
    // by first-phase jobs once their output for it is written (the job
    // behind it then sees that output).
    static constexpr unsigned int NumGates = 32;
    static constexpr unsigned int NoGate = ~0u;
    void SetGate(unsigned int g, unsigned int passes);
    void PassGate(unsigned int g)
    {
        if (g < NumGates)
            gates_[g].value.fetch_sub(1, std::memory_order_release);
    }
    void AddJob(ThreadPoolJob* job, Ownership ownership, unsigned int gate);
    void AddJobs(std::vector<ThreadPoolJob*> const& jobs);
    // The jobs queued from here on form the batch's second phase: none of
    // them starts before every job queued before has run. Once per batch.
    void StartSecondPhase();
    // What follows a batch: the end of the caller's burst of work (workers
    // poll briefly, then sleep), or another batch soon (they keep polling).
    enum class After { Sleep, NextBatch };
    // Runs every queued job once, on the workers and the calling thread;
    // returns when all have run. Audio-thread safe.
    void RunJobs(After after = After::Sleep);
    // Wakes the sleeping workers ahead of a batch (at the start of an audio
    // block, before the caller prepares it), so that they poll when it
    // comes. Audio-thread safe.
    void Wake();
    // Jobs of the last batch the calling thread took from workers' shares.
    std::size_t GetNumTakenJobs() const { return taken_; }
    // Workers the calling thread had to wake (a system call each) since the
    // start of its last burst of batches.
    std::size_t GetNumWokenWorkers() const { return woken_; }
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
    // Whether the workers run under real-time (fixed-priority) scheduling.
    bool HasRealtimeScheduling() const { return realtime_.load(std::memory_order_relaxed); }
    unsigned int GetPriority() const { return priority_; }
    Thread::SchedulingPolicy GetSchedulingPolicy() const { return policy_; }

private:
    friend class RealtimeThread;
    void start(unsigned int workers, Options const& options);
    // A job of the batch has run.
    void finished() { unfinished_.fetch_sub(1, std::memory_order_acq_rel); }
    // A job of the first phase has run (also counted by finished() when it
    // was a worker's); the last one opens the second phase.
    void firstPhaseJobDone();
    // Whether the first phase of batch b (or of a later one) has run.
    bool firstPhaseDone(std::uint64_t b) const { return firstPhaseDone_.load(std::memory_order_acquire) >= b; }
    // Runs a job of the second phase its thread has taken: first waits for
    // the first phase of the batch it belongs to, or for the job's inputs,
    // running unstarted jobs of that phase meanwhile.
    void runSecondPhaseJob(ThreadPoolJob* job, unsigned int gate, RealtimeThread* self);
    // Takes and runs unstarted first-phase jobs until that phase has run,
    // or until the job in self's second-phase slot (if any) may start.
    static constexpr std::size_t NoSlot = ~std::size_t(0);
    void awaitFirstPhase(std::uint64_t b, RealtimeThread* self, std::size_t slot = NoSlot);
    void awaitInputs(std::uint64_t b, unsigned int gate, RealtimeThread* self);
    // Whether a worker waiting for inputs gives its processor up after a while.
    bool yieldsWhileWaiting() const;
    // Whether gate g is open in batch b (never for NoGate): its passes
    // counted down to zero, tagged with the batch they were set for.
    bool gateOpen(unsigned int g, std::uint64_t b) const
    {
        return g < NumGates && gates_[g].value.load(std::memory_order_acquire) == (b << 32);
    }
    // Takes what no thread has started of each worker's first (or second)
    // phase, from the fronts of their shares; returns the number taken.
    std::size_t takeUnstarted(bool second, RealtimeThread* self);
    // Lowers worker w's sleeping flag and posts it, if it sleeps; returns
    // the number of posts.
    std::size_t wakeWorker(std::size_t w);
    // The caller starts a burst of batches: learns the pace of bursts.
    void burstStarts();
    // How long workers poll for a batch that comes soon. Without real-time
    // scheduling only briefly: a time-sharing worker that polls long spends
    // its share of the processor and is then preempted in the middle of a
    // job, while one that sleeps is run at once when woken.
    unsigned int gapPoll() const
    {
        return realtime_ ? batchGapMicroseconds_ : std::max(spinMicroseconds_, shortGapMicroseconds_);
    }
    // Records whether every worker now runs under real-time scheduling,
    // and has the workers ask for their time slice again.
    void noteScheduling();
    // The worker pinned to the calling thread's processor, or -1.
    int workerOnThisProcessor() const;
    // Takes and runs the unstarted job in slot k of worker w's share, if
    // it may: a phase's last job only once its worker is late or stays
    // out of the burst. Slots [first, end) hold the phase's jobs.
    bool tryTake(RealtimeThread& w, std::size_t k, std::size_t end, bool second, RealtimeThread* self);

    struct Entry {
        ThreadPoolJob* job;
        bool owned;
        unsigned int gate;
    };
    // A gate's batch (low 32 bits) above its passes still due.
    struct alignas(64) Gate {
        std::atomic<std::uint64_t> value{0};
    };
    std::unique_ptr<Gate[]> gates_;

    unsigned int requested_;
    unsigned int priority_ = 100;
    std::vector<RealtimeThread*> workers_;
    // Workers that never reported ready in time; joined at destruction.
    std::vector<RealtimeThread*> stragglers_;
    std::vector<Entry> queue_;
    // Where the second phase starts in the queue (its size: none).
    std::size_t secondPhase_ = ~std::size_t(0);
    Thread::SchedulingPolicy policy_ = Thread::FirstInFirstOut;
    Thread::ExtendedPolicy extended_;
    Thread::PrecedencePolicy precedence_;
    Thread::TimeConstraintPolicy timeConstraint_;
    bool pinned_ = false;
    unsigned int spinMicroseconds_ = 50;
    unsigned int batchGapMicroseconds_ = 1000;
    unsigned int anticipationMicroseconds_ = 150;
    unsigned int shortGapMicroseconds_ = 300;
    unsigned int lateMicroseconds_ = 15;
    unsigned int sliceMicroseconds_ = 100;
    // The caller's record of the last bursts.
    std::uint64_t lastBurst_ = 0;
    std::uint64_t lastInterval_ = 0;
    bool inBurst_ = false;
    std::size_t taken_ = 0;
    std::size_t woken_ = 0;
    // What the workers read while they poll, written by the caller once a
    // batch or burst, on lines of their own: the caller's counters above
    // and the finished jobs' count below change far more often.
    // Raised once per batch; workers poll it before they sleep.
    alignas(64) std::atomic<std::uint64_t> batch_{0};
    // When the current batch was handed out (GetMicroseconds).
    std::atomic<std::uint64_t> batchStart_{0};
    // When the next burst is due (GetMicroseconds), 0 when the pace is not
    // steady.
    std::atomic<std::uint64_t> nextBurst_{0};
    // How long workers poll after the current batch (or after a Wake).
    std::atomic<unsigned int> pollMicroseconds_{50};
    // The worker pinned to the processor the caller's burst runs on, or -1.
    std::atomic<int> shadowed_{-1};
    // Whether the workers run under real-time scheduling (how they poll).
    std::atomic<bool> realtime_{false};
    // Raised when the workers' scheduling changes.
    std::atomic<unsigned int> scheduling_{0};
    // Jobs of the batch handed to workers that have not finished.
    alignas(64) std::atomic<std::size_t> unfinished_{0};
    // First-phase jobs not run yet, plus one the caller holds until the
    // second phase's shares are out; the batch they belong to; when the
    // second phase opened (GetMicroseconds).
    alignas(64) std::atomic<std::size_t> firstUnfinished_{0};
    std::atomic<std::uint64_t> phaseBatch_{0};
    std::atomic<std::uint64_t> secondStart_{0};
    // The last batch whose first phase has run. A line of its own: every
    // waiting thread polls it, and the counts' read-modify-writes would
    // each have to take it back from all of them.
    alignas(64) std::atomic<std::uint64_t> firstPhaseDone_{0};
};

} // namespace libtarnothreads
