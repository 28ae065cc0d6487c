#include "libtarnothreads/RealtimeThreadPool.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace libtarnothreads {

namespace {
// A store that leaves the line alone when the value is already there (a
// batch of the same layout as the last).
template <typename T, typename V>
inline void storeIfChanged(std::atomic<T>& a, V v)
{
    if (a.load(std::memory_order_relaxed) != static_cast<T>(v))
        a.store(static_cast<T>(v), std::memory_order_release);
}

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

bool BinarySemaphore::WaitUntil(std::uint64_t microseconds)
{
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(microseconds / 1000000u);
    deadline.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000L;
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
}

RealtimeThread::~RealtimeThread()
{
    // Stop here, while the semaphores and the share the body uses still exist.
    SignalThreadShouldExit();
    go_.Post();
    if (!StopThread(500))
        StopThread(0);
}

void RealtimeThread::runShare()
{
    RealtimeThreadPool& pool = *pool_;
    std::size_t const n = std::min(shareSize_.load(std::memory_order_acquire), capacity_);
    std::size_t const n2 = std::min(secondShareSize_.load(std::memory_order_acquire), capacity_);
    arrived_.store(seenBatch_, std::memory_order_release);
    for (std::size_t k = n; k-- > 0;) {
        if (ThreadPoolJob* job = share_[k].exchange(nullptr, std::memory_order_acq_rel)) {
            job->RunJob();
            pool.firstPhaseJobDone();
            pool.finished();
        }
    }
    // A worker woken late, or preempted, leaves jobs that whoever is free
    // takes; the next worker's first, so that helpers spread out. Not
    // before a second-phase job of this worker's that may start now.
    if (n2 == 0 || !secondReady(n2 - 1))
        pool.takeUnstarted(false, this);
    if (n2 == 0)
        return;
    // A real-time worker takes the job it starts the second phase with
    // while it waits, and has its data asked for meanwhile. The system does
    // not preempt it, so no other thread needs to take that job over.
    ThreadPoolJob* ahead = nullptr;
    unsigned int aheadGate = RealtimeThreadPool::NoGate;
    if (pool.realtime_.load(std::memory_order_relaxed) && !pool.firstPhaseDone(seenBatch_)) {
        ahead = second_[n2 - 1].exchange(nullptr, std::memory_order_acq_rel);
        if (ahead) {
            aheadGate = secondGate_[n2 - 1].load(std::memory_order_relaxed);
            ahead->PrepareToRun();
        }
    }
    // Straight on to the second phase once the first has run everywhere,
    // or once the job it starts with has its inputs: no hand-over through
    // the caller.
    if (ahead)
        pool.awaitInputs(seenBatch_, aheadGate, this);
    else
        pool.awaitFirstPhase(seenBatch_, this, n2 - 1);
    arrivedSecond_.store(seenBatch_, std::memory_order_release);
    if (ahead) {
        pool.runSecondPhaseJob(ahead, aheadGate, this);
        pool.finished();
    }
    // Each further job of its own once it may start, and the others' only
    // once the first phase has run: waiting, it holds none of them.
    for (std::size_t k = n2; k-- > 0;) {
        if (k + 1 < n2)
            pool.awaitFirstPhase(seenBatch_, this, k);
        if (ThreadPoolJob* job = second_[k].exchange(nullptr, std::memory_order_acq_rel)) {
            pool.runSecondPhaseJob(job, secondGate_[k].load(std::memory_order_relaxed), this);
            pool.finished();
        }
    }
    pool.awaitFirstPhase(seenBatch_, this);
    pool.takeUnstarted(true, this);
}

void RealtimeThreadPool::firstPhaseJobDone()
{
    if (firstUnfinished_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    secondStart_.store(GetMicroseconds(), std::memory_order_relaxed);
    firstPhaseDone_.store(phaseBatch_.load(std::memory_order_relaxed), std::memory_order_release);
}

bool RealtimeThread::secondReady(std::size_t k) const
{
    // The job only looked for, not taken (nor read): a time-sharing worker
    // preempted while it held a job would hold the batch up. The slot is
    // filled after the batch is raised; its gate, written before it, may be
    // a later batch's: then it is not open for this one, or the job taken
    // waits for its own batch (runSecondPhaseJob).
    return second_[k].load(std::memory_order_acquire) != nullptr &&
           pool_->gateOpen(secondGate_[k].load(std::memory_order_relaxed), seenBatch_);
}

void RealtimeThreadPool::awaitFirstPhase(std::uint64_t b, RealtimeThread* self, std::size_t slot)
{
    auto const ready = [self, slot] { return self != nullptr && slot != NoSlot && self->secondReady(slot); };
    for (unsigned int k = 1; !firstPhaseDone(b) && !ready(); ++k) {
        cpuRelax();
        if ((k & 63) == 0)
            takeUnstarted(false, self);
        if (k > 4096 && yieldsWhileWaiting())
            sched_yield();
    }
}

void RealtimeThreadPool::runSecondPhaseJob(ThreadPoolJob* job, unsigned int gate, RealtimeThread* self)
{
    // The second phase's slots are filled after the batch is raised, so
    // whoever took this job sees its batch here; that batch cannot end
    // before the job has run. A thread still looking through the last
    // batch's shares may have taken it: it waits like everyone else.
    awaitInputs(batch_.load(std::memory_order_acquire), gate, self);
    job->RunJob();
}

void RealtimeThreadPool::awaitInputs(std::uint64_t b, unsigned int gate, RealtimeThread* self)
{
    for (unsigned int k = 1; !firstPhaseDone(b) && !gateOpen(gate, b); ++k) {
        cpuRelax();
        if ((k & 63) == 0)
            takeUnstarted(false, self);
        if (k > 4096 && yieldsWhileWaiting())
            sched_yield();
    }
}

bool RealtimeThreadPool::yieldsWhileWaiting() const
{
    // Unpinned, the job waited for may run on this processor. Pinned at a
    // real-time priority, another pool's worker pinned here (a second
    // renderer, another program) runs only when this one yields: two such
    // pools waiting on each other's processors would never finish.
    return !pinned_ || realtime_.load(std::memory_order_relaxed);
}

std::size_t RealtimeThreadPool::takeUnstarted(bool second, RealtimeThread* self)
{
    // A worker looks from the next worker on (its own share last: empty
    // unless it came to this batch from the last one's second phase); the
    // caller from the workers it woke last.
    std::size_t const nw = workers_.size();
    std::size_t taken = 0;
    for (std::size_t d = 0; d < nw; ++d) {
        std::size_t const i = self ? (self->index_ + 1 + d) % nw : nw - 1 - d;
        RealtimeThread& w = *workers_[i];
        std::size_t const m = std::min(
            (second ? w.secondShareSize_ : w.shareSize_).load(std::memory_order_acquire), w.capacity_);
        for (std::size_t k = 0; k < m; ++k)
            taken += tryTake(w, k, m, second, self) ? 1 : 0;
    }
    return taken;
}

bool RealtimeThreadPool::tryTake(RealtimeThread& w, std::size_t k, std::size_t n, bool second, RealtimeThread* self)
{
    std::atomic<ThreadPoolJob*>* const slots = second ? w.second_.get() : w.share_.get();
    // Read first: an exchange on an empty slot would still take its line.
    if (slots[k].load(std::memory_order_relaxed) == nullptr)
        return false;
    if (k + 1 == n && &w != self) {
        // The job its worker starts with: taken only if that worker is late.
        // The batch first: its start time is stored before it is raised.
        std::atomic<std::uint64_t> const& arrived = second ? w.arrivedSecond_ : w.arrived_;
        if (arrived.load(std::memory_order_acquire) == batch_.load(std::memory_order_acquire))
            return false;
        // Before the first phase has run, a worker waiting for it (or for
        // its job's inputs) is not late.
        if (second && !w.shadowed() && !firstPhaseDone(batch_.load(std::memory_order_acquire)))
            return false;
        // A worker that stays out of the burst is as good as late.
        std::uint64_t const start = (second ? secondStart_ : batchStart_).load(std::memory_order_relaxed);
        if (!w.shadowed() && GetMicroseconds() < start + lateMicroseconds_)
            return false;
    }
    ThreadPoolJob* const job = slots[k].exchange(nullptr, std::memory_order_acq_rel);
    if (job == nullptr)
        return false;
    if (second) {
        // Its gate was written before it, and stays until it has run.
        runSecondPhaseJob(job, w.secondGate_[k].load(std::memory_order_relaxed), self);
    } else {
        job->RunJob();
        firstPhaseJobDone();
    }
    finished();
    return true;
}

void RealtimeThread::wakeChildren()
{
    std::size_t const nw = pool_->workers_.size();
    for (std::size_t c = 2 * std::size_t(index_) + 2; c < nw && c <= 2 * std::size_t(index_) + 3; ++c)
        pool_->wakeWorker(c);
}

void RealtimeThread::requestShortSlice()
{
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    // The kernel's scheduling attributes (the C library has no wrapper).
    struct {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime;
        std::uint64_t deadline;
        std::uint64_t period;
        std::uint32_t utilMin;
        std::uint32_t utilMax;
    } attr{};
    std::uint64_t const slice = std::uint64_t(pool_->sliceMicroseconds_) * 1000u;
    if (slice == 0 || syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned int>(sizeof attr), 0u) != 0)
        return;
    if ((attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) || attr.runtime == slice)
        return;
    attr.size = sizeof attr;
    attr.flags = 0;
    attr.runtime = slice;
    attr.deadline = 0;
    attr.period = 0;
    // A system without custom slices refuses or ignores it: nothing changes.
    syscall(SYS_sched_setattr, 0, &attr, 0u);
#endif
}

void RealtimeThread::Run()
{
    RealtimeThreadPool& pool = *pool_;
    done_.Post();
    // Poll at least until then (an anticipated burst).
    std::uint64_t pollUntil = 0;
    for (;;) {
        std::uint64_t batch = pool.batch_.load(std::memory_order_acquire);
        while (batch == seenBatch_ && !ThreadShouldExit()) {
            bool const realtime = pool.realtime_.load(std::memory_order_relaxed);
            // A time-sharing worker the system preempts lately runs on a busy
            // machine: polling would spend its share and get it preempted in
            // the middle of a job, so it only polls briefly.
            bool const calm = realtime || !preemptedLately();
            unsigned int const poll = pool.pollMicroseconds_.load(std::memory_order_relaxed);
            std::uint64_t const until =
                std::max(pollUntil, GetMicroseconds() + (calm ? poll : std::min(poll, pool.spinMicroseconds_)));
            pollUntil = 0;
            for (unsigned int k = 1; batch == seenBatch_ && !ThreadShouldExit(); ++k) {
                cpuRelax();
                if ((k & 63) == 0 && (GetMicroseconds() > until || shadowed()))
                    break;
                batch = pool.batch_.load(std::memory_order_acquire);
            }
            if (batch != seenBatch_ || ThreadShouldExit())
                break;
            std::uint64_t const due = pool.nextBurst_.load(std::memory_order_relaxed);
            std::uint64_t const lead = realtime ? pool.anticipationMicroseconds_ : 0;
            // The next burst comes sooner than waking would take: poll on.
            std::uint64_t const soon = realtime ? lead : calm ? pool.shortGapMicroseconds_ : 0;
            std::uint64_t const now = GetMicroseconds();
            if (due != 0 && due <= now + soon && now < due + soon && !shadowed()) {
                pollUntil = due + soon;
                continue;
            }
            // Asleep from here on unless a batch came meanwhile; whoever
            // lowers the flag owes (waker) or takes (worker) one post.
            sleeping_.store(true, std::memory_order_seq_cst);
            if (pool.batch_.load(std::memory_order_seq_cst) != seenBatch_ || ThreadShouldExit()) {
                if (!sleeping_.exchange(false, std::memory_order_seq_cst))
                    go_.Wait();
            } else if (lead > 0 && due > GetMicroseconds() + lead && !shadowed()) {
                // Up ahead of the next burst by itself, unless posted first.
                if (!go_.WaitUntil(due - lead)) {
                    if (sleeping_.exchange(false, std::memory_order_seq_cst))
                        pollUntil = due + lead;
                    else
                        go_.Wait();
                }
            } else {
                go_.Wait();
            }
            if (ThreadShouldExit())
                return;
            // Woken for a batch, or ahead of one: pass it down the tree.
            if (pollUntil == 0)
                wakeChildren();
            batch = pool.batch_.load(std::memory_order_acquire);
        }
        if (ThreadShouldExit())
            return;
        seenBatch_ = batch;
        wakeChildren();
        // Once after a change of policy, before the jobs that should run
        // with it: by the worker itself, not by the thread that changed it.
        if (unsigned int const seen = pool.scheduling_.load(std::memory_order_acquire); seen != schedulingSeen_) {
            schedulingSeen_ = seen;
            requestShortSlice();
        }
        // On a time-sharing caller's processor this worker would only hold
        // the caller up: free threads run its share.
        if (!shadowed())
            runShare();
    }
}

bool RealtimeThread::preemptedLately()
{
    rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return false;
    std::uint64_t const now = GetMicroseconds();
    if (static_cast<std::uint64_t>(usage.ru_nivcsw) != involuntarySwitches_) {
        involuntarySwitches_ = static_cast<std::uint64_t>(usage.ru_nivcsw);
        lastPreempted_ = now;
    }
    return lastPreempted_ != 0 && now - lastPreempted_ < 100000u;
}

bool RealtimeThread::shadowed() const
{
    return pool_->shadowed_.load(std::memory_order_relaxed) == static_cast<int>(index_);
}

RealtimeThreadPool::RealtimeThreadPool(unsigned int workers) : RealtimeThreadPool(workers, Options()) {}

RealtimeThreadPool::RealtimeThreadPool(unsigned int workers, Options const& options)
    : requested_(workers),
      spinMicroseconds_(options.spinMicroseconds),
      batchGapMicroseconds_(std::max(options.batchGapMicroseconds, options.spinMicroseconds)),
      anticipationMicroseconds_(options.anticipationMicroseconds),
      shortGapMicroseconds_(options.shortGapMicroseconds),
      lateMicroseconds_(options.lateMicroseconds),
      sliceMicroseconds_(options.timeSharingSliceMicroseconds),
      pollMicroseconds_(options.spinMicroseconds)
{
    gates_.reset(new Gate[NumGates]);
    queue_.reserve(options.reservedJobs);
    workers_.reserve(workers);
    start(workers, options);
}

void RealtimeThreadPool::start(unsigned int workers, Options const& options)
{
    std::size_t const capacity = std::max<std::size_t>(1, options.reservedJobs);
    for (unsigned int i = 0; i < workers; ++i) {
        auto* worker = new RealtimeThread(this, static_cast<unsigned int>(workers_.size()));
        worker->share_.reset(new std::atomic<ThreadPoolJob*>[capacity]);
        worker->second_.reset(new std::atomic<ThreadPoolJob*>[capacity]);
        worker->secondGate_.reset(new std::atomic<unsigned int>[capacity]);
        for (std::size_t k = 0; k < capacity; ++k) {
            worker->share_[k].store(nullptr, std::memory_order_relaxed);
            worker->second_[k].store(nullptr, std::memory_order_relaxed);
            worker->secondGate_[k].store(NoGate, std::memory_order_relaxed);
        }
        worker->capacity_ = capacity;
        worker->SetStackSize(options.stackSize);
        // Unpinned: pinned without real-time scheduling, a worker would wait
        // for its one processor whenever another program runs there.
        worker->StartThread();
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
    scheduling_.fetch_add(1, std::memory_order_release);
    if (ok) {
        // With real-time scheduling a worker owns its processor when it
        // runs: one each, apart from processor 0, keeps their caches apart.
        // They stay there when they later take a time-sharing caller's
        // policy: moved between processors, a worker's voices' state would
        // follow it from cache to cache (measured worse under load).
        for (RealtimeThread* w : workers_)
            pinned_ = w->SetAffinity(static_cast<int>(w->GetIndex() + 1)) || pinned_;
    } else if (!workers_.empty()) {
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
    // Each worker wakes (or stops polling), sees the flag and returns. All
    // have ended before any is deleted: one still looking through the
    // others' shares of the last batch, or waking its children, reads them.
    for (RealtimeThread* w : workers_)
        if (!w->StopThread(500))
            w->StopThread(0);
    for (RealtimeThread* w : workers_)
        delete w;
    for (RealtimeThread* w : stragglers_)
        delete w;
}

void RealtimeThreadPool::AddJob(ThreadPoolJob* job, Ownership ownership)
{
    AddJob(job, ownership, NoGate);
}

void RealtimeThreadPool::AddJob(ThreadPoolJob* job, Ownership ownership, unsigned int gate)
{
    // An empty share slot means a taken job: a null one would never count
    // as run, and the batch would wait for it for ever.
    if (job == nullptr)
        return;
    queue_.push_back(Entry{job, ownership == Ownership::Owned, gate < NumGates ? gate : NoGate});
}

void RealtimeThreadPool::SetGate(unsigned int g, unsigned int passes)
{
    // For the next batch: a thread still in this one never sees it open.
    if (g < NumGates)
        gates_[g].value.store(((batch_.load(std::memory_order_relaxed) + 1) << 32) | passes,
                              std::memory_order_relaxed);
}

void RealtimeThreadPool::AddJobs(std::vector<ThreadPoolJob*> const& jobs)
{
    for (ThreadPoolJob* j : jobs)
        AddJob(j);
}

void RealtimeThreadPool::StartSecondPhase()
{
    secondPhase_ = queue_.size();
}

std::size_t RealtimeThreadPool::wakeWorker(std::size_t w)
{
    RealtimeThread& worker = *workers_[w];
    if (worker.shadowed()) {
        // Left asleep on the caller's processor; its children are woken instead.
        std::size_t woken = 0;
        for (std::size_t c = 2 * w + 2; c < workers_.size() && c <= 2 * w + 3; ++c)
            woken += wakeWorker(c);
        return woken;
    }
    if (!worker.sleeping_.load(std::memory_order_seq_cst) || !worker.sleeping_.exchange(false, std::memory_order_seq_cst))
        return 0;
    worker.Go().Post();
    return 1;
}

int RealtimeThreadPool::workerOnThisProcessor() const
{
    // Workers are pinned to processors 1 to N (see start).
    int const cpu = sched_getcpu();
    return cpu >= 1 && static_cast<std::size_t>(cpu) <= workers_.size() ? cpu - 1 : -1;
}

void RealtimeThreadPool::noteScheduling()
{
    bool all = !workers_.empty();
    for (RealtimeThread* w : workers_)
        all = w->HasFixedPriority() && all;
    realtime_ = all;
    scheduling_.fetch_add(1, std::memory_order_release);
}

void RealtimeThreadPool::burstStarts()
{
    if (inBurst_)
        return;
    inBurst_ = true;
    woken_ = 0;
    // The system may run the caller on a worker's processor (one left idle
    // while the workers slept). A time-sharing worker woken there would
    // make the caller wait for it, and the system moves the caller away
    // only slowly: that worker stays out of the burst. A real-time caller
    // is moved at once when a worker preempts it.
    shadowed_.store(pinned_ && !realtime_ ? workerOnThisProcessor() : -1, std::memory_order_relaxed);
    std::uint64_t const now = GetMicroseconds();
    std::uint64_t const interval = now - lastBurst_;
    // Steady: within a quarter of the interval before, and below 100 ms.
    bool const steady = lastBurst_ != 0 && interval < 100000u && lastInterval_ != 0 &&
                        4 * (interval > lastInterval_ ? interval - lastInterval_ : lastInterval_ - interval) <= interval;
    // Only real-time workers poll long ahead: others would spend their
    // share of the processors polling and be preempted in the middle of a
    // job (they poll through short gaps only, see Run).
    nextBurst_.store(steady ? now + interval : 0, std::memory_order_relaxed);
    lastInterval_ = lastBurst_ != 0 ? interval : 0;
    lastBurst_ = now;
}

void RealtimeThreadPool::Wake()
{
    if (workers_.empty())
        return;
    burstStarts();
    pollMicroseconds_.store(gapPoll(), std::memory_order_relaxed);
    // The roots of the wake-up tree; each woken worker wakes two more.
    for (std::size_t w = 0; w < workers_.size() && w < 2; ++w)
        woken_ += wakeWorker(w);
}

void RealtimeThreadPool::RunJobs(After after)
{
    std::size_t const total = queue_.size();
    std::size_t const firstJobs = std::min(secondPhase_, total);
    secondPhase_ = ~std::size_t(0);
    bool const phased = firstJobs < total;
    std::size_t const nw = workers_.size();
    if (nw > 0)
        burstStarts();
    // A worker that sits the burst out gets no share: the others and this
    // thread share the batch, instead of taking its jobs once they are done
    // with theirs.
    int const shadow = nw > 0 ? shadowed_.load(std::memory_order_relaxed) : -1;
    std::size_t const active = nw - (shadow >= 0 && static_cast<std::size_t>(shadow) < nw ? 1 : 0);
    std::size_t share = firstJobs / (active + 1);
    std::size_t share2 = (total - firstJobs) / (active + 1);
    if (nw > 0) {
        share = std::min(share, workers_[0]->capacity_);
        share2 = std::min(share2, workers_[0]->capacity_);
    }
    std::size_t next = 0;
    std::size_t next2 = firstJobs;
    taken_ = 0;
    std::uint64_t const id = batch_.load(std::memory_order_relaxed) + 1;
    if (nw > 0) {
        inBurst_ = after == After::NextBatch;
        // Counted before any job is visible: a worker still looking at the
        // last batch may take one of these at once.
        unfinished_.store((share + share2) * active, std::memory_order_release);
        phaseBatch_.store(id, std::memory_order_relaxed);
        firstUnfinished_.store(firstJobs + 1, std::memory_order_release);
        for (RealtimeThread* w : workers_) {
            bool const out = static_cast<int>(w->index_) == shadow;
            for (std::size_t k = 0; k < share && !out; ++k)
                w->share_[k].store(queue_[next++].job, std::memory_order_release);
            // Stored only when they change: the worker reads them first
            // thing, and a line it holds needs no fetch from here.
            storeIfChanged(w->shareSize_, out ? 0 : share);
            storeIfChanged(w->secondShareSize_, out ? 0 : share2);
        }
        pollMicroseconds_.store(after == After::NextBatch ? gapPoll() : spinMicroseconds_, std::memory_order_relaxed);
        batchStart_.store(GetMicroseconds(), std::memory_order_relaxed);
        batch_.fetch_add(1, std::memory_order_seq_cst);
        // After the batch is raised: whoever takes one of these sees which
        // batch's first phase it waits for (see runSecondPhaseJob).
        for (RealtimeThread* w : workers_)
            for (std::size_t k = 0; k < share2 && static_cast<int>(w->index_) != shadow; ++k) {
                storeIfChanged(w->secondGate_[k], queue_[next2].gate);
                w->second_[k].store(queue_[next2++].job, std::memory_order_release);
            }
        for (std::size_t w = 0; w < nw && w < 2; ++w)
            woken_ += wakeWorker(w);
    }
    for (; next < firstJobs; ++next) {
        queue_[next].job->RunJob();
        if (nw > 0)
            firstPhaseJobDone();
    }
    // On the processor of a worker that runs jobs of this batch this thread
    // would keep it from finishing: it gives the processor up at once
    // there. Pinned workers run elsewhere (the one on this processor stays
    // out of the burst), and yielding would only hand the processor to
    // another program for a whole time slice. Unpinned, a worker may share
    // it: yield after a while.
    unsigned int patience = ~0u;
    if (nw > 0) {
        // The second phase's shares are out.
        firstPhaseJobDone();
        if (!pinned_)
            patience = 4096;
        else if (int const w = workerOnThisProcessor(); w >= 0 && w != shadowed_.load(std::memory_order_relaxed))
            patience = 0;
    }
    // Each job of this thread's second-phase remainder once the first
    // phase has run, or once that job has its inputs.
    auto const awaitJob = [&](unsigned int gate) {
        if (nw == 0 || !phased)
            return;
        for (unsigned int k = 0; !firstPhaseDone(id) && !gateOpen(gate, id); ++k) {
            if ((k & 255) == 0)
                taken_ += takeUnstarted(false, nullptr);
            cpuRelax();
            if (k > patience)
                sched_yield();
        }
    };
    for (; next2 < total; ++next2) {
        awaitJob(queue_[next2].gate);
        queue_[next2].job->RunJob();
    }
    if (nw > 0 && phased && !firstPhaseDone(id)) {
        // Nothing of this thread's in the second phase: help with the first.
        taken_ += takeUnstarted(false, nullptr);
        for (unsigned int k = 1; !firstPhaseDone(id); ++k) {
            cpuRelax();
            if ((k & 255) == 0)
                taken_ += takeUnstarted(false, nullptr);
            if (k > patience)
                sched_yield();
        }
    }
    if (nw > 0) {
        // What no thread has started yet runs here, from the front of each
        // share (a worker runs its own share from the back), the shares of
        // the workers woken last first. Then only jobs that run on a worker
        // are left, or first jobs of workers not late yet. None once every
        // job handed out has run: the shares' lines then stay where they are.
        if (unfinished_.load(std::memory_order_acquire) != 0)
            taken_ += takeUnstarted(phased, nullptr);
        for (unsigned int k = 1; unfinished_.load(std::memory_order_acquire) != 0; ++k) {
            cpuRelax();
            if ((k & 255) == 0)
                taken_ += takeUnstarted(phased, nullptr);
            if (k > patience)
                sched_yield();
        }
    }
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
    noteScheduling();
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
    scheduling_.fetch_add(1, std::memory_order_release);
    return ok;
}

void RealtimeThreadPool::SetThreadsSchedulingPolicy(Thread::SchedulingPolicy policy, bool force)
{
    if (policy == policy_ && !force)
        return;
    policy_ = policy;
    for (RealtimeThread* w : workers_)
        w->SetSchedulingPolicy(policy);
    noteScheduling();
}

void RealtimeThreadPool::SetThreadsPriority(unsigned int percent, bool force)
{
    if (percent == priority_ && !force)
        return;
    priority_ = percent;
    for (RealtimeThread* w : workers_)
        w->SetPriority(percent);
    // The system may set the time slice back with the priority.
    scheduling_.fetch_add(1, std::memory_order_release);
}

} // namespace libtarnothreads
