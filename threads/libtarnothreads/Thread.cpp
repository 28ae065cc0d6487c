/*
 * Wraps POSIX threads, mutexes and condition variables in locks, events that reset themselves and
 * a Thread that can be restarted, stopped and rescheduled. A start creates the system thread, sets
 * its priority and only then signals startEvent_, for which the new thread waits before it enters
 * Run. On its way out the thread leaves the global registry, lowers running_ and signals
 * exitedEvent_; the next stop or start joins it. lock_ guards the handle and its joinable state,
 * while the atomics running_ and starts_ let a stopping thread wait without holding that lock. The
 * policy setters act on the thread the object owns, but the policy getters read the calling
 * thread, and MatchPolicy relies on that difference.
 */
#include "libtarnothreads/Thread.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace libtarnothreads {

// ---------------------------------------------------------------- locks

CriticalSection::CriticalSection(bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Without the recursive type, a thread that entered twice would block on itself.
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }
void CriticalSection::Enter() const { pthread_mutex_lock(&mutex_); }
bool CriticalSection::TryEnter() const { return pthread_mutex_trylock(&mutex_) == 0; }
void CriticalSection::Exit() const { pthread_mutex_unlock(&mutex_); }

// ---------------------------------------------------------------- events

struct WaitableEvent::Record {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool flag = false;
};

WaitableEvent::WaitableEvent(bool trueOnTimeout)
    : record_(new Record), trueOnTimeout_(trueOnTimeout)
{
    pthread_mutex_init(&record_->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs are relative; a monotonic clock keeps them immune to clock changes.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&record_->cond, &attr);
    pthread_condattr_destroy(&attr);
}

WaitableEvent::~WaitableEvent()
{
    pthread_cond_destroy(&record_->cond);
    pthread_mutex_destroy(&record_->mutex);
}

void WaitableEvent::Signal() const
{
    pthread_mutex_lock(&record_->mutex);
    record_->flag = true;
    // Wakes every waiter, but the first to get the mutex clears the flag in Wait, so the others go
    // back to sleep: one signal releases one waiter.
    pthread_cond_broadcast(&record_->cond);
    pthread_mutex_unlock(&record_->mutex);
}

void WaitableEvent::Reset() const
{
    pthread_mutex_lock(&record_->mutex);
    record_->flag = false;
    pthread_mutex_unlock(&record_->mutex);
}

// A negative ms waits without limit and 0 only tests the flag. Whatever the outcome the flag is
// down afterwards, so a successful wait consumes the signal.
bool WaitableEvent::Wait(int ms) const
{
    pthread_mutex_lock(&record_->mutex);
    if (!record_->flag) {
        if (ms < 0) {
            while (!record_->flag)
                pthread_cond_wait(&record_->cond, &record_->mutex);
        } else {
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += ms / 1000;
            deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
            // timedwait rejects a nanosecond field of a full second or more. With ms = 1500 at
            // 10.7 s, the sums are 11 s and 1 200 000 000 ns, carried over to 12 s and 200 000 000
            // ns.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            // The deadline is absolute, so a wake-up without the flag waits only for the remaining
            // time instead of starting the full period again.
            while (!record_->flag) {
                if (pthread_cond_timedwait(&record_->cond, &record_->mutex, &deadline) == ETIMEDOUT)
                    break;
            }
        }
    }
    // Read under the mutex after the time-out too, so a signal that arrives just at the deadline
    // still counts.
    bool const result = trueOnTimeout_ ? true : record_->flag;
    record_->flag = false;
    pthread_mutex_unlock(&record_->mutex);
    return result;
}

// ---------------------------------------------------------------- registry

namespace {

// The threads now between their entry and their exit in threadEntryPoint. Each adds and removes
// itself, so an object that has not been started is not listed.
struct Registry {
    CriticalSection lock{true};
    std::vector<Thread*> threads;
};

// Built on first use, so a thread started during static initialization finds it ready.
Registry& registry()
{
    static Registry r;
    return r;
}

// Set once the system has refused fixed-priority scheduling for lack of permission; nothing lowers
// it again, so it tells of the whole process, not of one thread.
std::atomic<bool> gRealtimeRefused{false};

int posixPolicy(Thread::SchedulingPolicy p)
{
    switch (p) {
    case Thread::RoundRobin: return SCHED_RR;
    case Thread::TimeSharing: return SCHED_OTHER;
    default: return SCHED_FIFO;
    }
}

bool isFixedPriority(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

// Scales a percentage to the policy's priority range, then clamps it into that range. With Linux's
// 1 to 99 for SCHED_FIFO the range is 98: 50 % gives 49, 100 % gives 98, and 0 % gives 0, raised
// to 1. For SCHED_OTHER both limits are 0, so every percentage gives 0.
int priorityFor(int policy, unsigned int percent)
{
    int const lo = sched_get_priority_min(policy);
    int const hi = sched_get_priority_max(policy);
    unsigned const range = static_cast<unsigned>(hi - lo);
    // Above 100 % the product would wrap round to a low priority.
    if (percent > 100u)
        percent = 100u;
    int p = static_cast<int>(range * percent / 100u);
    if (p < lo) p = lo;
    if (p > hi) p = hi;
    return p;
}

bool setSched(pthread_t t, int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    int const rc = pthread_setschedparam(t, policy, &param);
    // Only a permission error on a fixed-priority request counts as a refusal; other failures show
    // in the result alone.
    if (rc == EPERM && isFixedPriority(policy))
        gRealtimeRefused.store(true, std::memory_order_relaxed);
    return rc == 0;
}

} // namespace

bool RealtimeSchedulingRefused() { return gRealtimeRefused.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- free functions

extern "C" void* threadEntryProc(void* thread)
{
    Thread::threadEntryPoint(static_cast<Thread*>(thread));
    return nullptr;
}

void* threadEntryPoint(void* thread) { return threadEntryProc(thread); }

// Keeps the policy the thread has and changes only the priority within it, so under time sharing
// the percentage has no effect. A null pointer means the calling thread.
bool SetThreadPriority(pthread_t const* thread, unsigned int percent)
{
    pthread_t const t = thread ? *thread : pthread_self();
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(t, &policy, &param) != 0)
        return false;
    return setSched(t, policy, priorityFor(policy, percent));
}

// At least 1, even when the system cannot tell: the affinity code divides by this number.
unsigned int GetNumberOfCPU()
{
    long const n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned int>(n) : 1u;
}

// Read from the monotonic clock, so differences and deadlines survive a change of the system time.
uint64_t GetMicroseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// ---------------------------------------------------------------- Thread

Thread::Thread() = default;

Thread::~Thread()
{
    // A limit of 0 in the second call means no time limit, not an immediate return.
    if (!StopThread(100)) {
        // A body that ignores should exit for longer than the limit: wait
        // for it rather than free what it runs on.
        StopThread(0);
    }
}

// Releases a thread whose body has ended by itself. The caller holds lock_. A running thread is
// left alone, since joining it would block with the lock held.
void Thread::joinFinishedLocked()
{
    if (joinable_ && !running_.load(std::memory_order_acquire)) {
        pthread_join(handle_, nullptr);
        joinable_ = false;
    }
}

// Called with lock_ held. A thread that already runs counts as success, and its exit request is
// withdrawn. A tag above 0 pins the thread to a processor, wrapping round: tag 5 on four
// processors means processor 1. Tag 0 leaves it unpinned.
bool Thread::startLocked(int affinityTag)
{
    shouldExit_.store(false, std::memory_order_release);
    if (running_.load(std::memory_order_acquire))
        return true;
    // handle_ is about to be overwritten; a finished thread not joined by now could never be
    // joined, and its resources would leak.
    joinFinishedLocked();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize_ != 0 && pthread_attr_setstacksize(&attr, stackSize_) != 0) {
        pthread_attr_destroy(&attr);
        startEvent_.Signal();
        return false;
    }
    if (affinityTag > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(affinityTag) % GetNumberOfCPU(), &set);
        pthread_attr_setaffinity_np(&attr, sizeof(set), &set);
    }
    // A signal left from the previous run would otherwise end a later stop's wait early.
    exitedEvent_.Reset();
    // Raised before the thread exists, because the thread itself lowers it at its end; raising it
    // afterwards could overwrite that.
    running_.store(true, std::memory_order_release);
    int rc = pthread_create(&handle_, &attr, threadEntryProc, this);
    if (rc != 0 && affinityTag > 0) {
        // A processor set the system will not grant: start unpinned.
        pthread_attr_destroy(&attr);
        // The attributes are built afresh to drop the processor set, so the stack size has to be
        // given again.
        pthread_attr_init(&attr);
        if (stackSize_ != 0)
            pthread_attr_setstacksize(&attr, stackSize_);
        rc = pthread_create(&handle_, &attr, threadEntryProc, this);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        running_.store(false, std::memory_order_release);
        startEvent_.Signal();
        return false;
    }
    joinable_ = true;
    // Numbers the runs of this object: a stop that waits outside the lock compares it to see
    // whether the run it meant has been replaced by a new one.
    starts_.fetch_add(1, std::memory_order_release);
    // The body is still held at startEvent_, so it begins with this priority. A refusal does not
    // make the start fail.
    SetThreadPriority(&handle_, priority_);
    startEvent_.Signal();
    return true;
}

void Thread::StartThread()
{
    ScopedLock l(lock_);
    startLocked(0);
}

// On a running thread this only changes the priority; an exit request stays raised.
void Thread::StartThread(unsigned int priority)
{
    ScopedLock l(lock_);
    priority_ = priority;
    if (running_.load(std::memory_order_acquire))
        SetThreadPriority(&handle_, priority);
    else
        startLocked(0);
}

void Thread::StartThreadWithAffinity(int tag)
{
    ScopedLock l(lock_);
    startLocked(tag);
}

// Asks the body to end, waits up to ms milliseconds (0: without limit) and joins it. Returns true
// when nothing is left to join, or when another start has replaced the run meanwhile; false on a
// time-out or when called from the thread's own body. After a time-out the request stays raised
// and the thread stays joinable, so the stop can be repeated.
bool Thread::StopThread(unsigned int ms)
{
    unsigned int start = 0;
    {
        ScopedLock l(lock_);
        if (!joinable_)
            return true;
        // Raised before the two wake-ups, so that a body woken by either of them finds the
        // request.
        shouldExit_.store(true, std::memory_order_release);
        notifyEvent_.Signal();
        WakeToExit();
        // From its own body the thread cannot wait for itself: it ends when Run
        // returns, and stays running (and joinable) until then.
        if (running_.load(std::memory_order_acquire) && pthread_equal(handle_, pthread_self()))
            return false;
        start = starts_.load(std::memory_order_relaxed);
    }
    // The wait is outside the lock: a body that sets its own priority or
    // policy on its way out takes it.
    uint64_t const deadline = GetMicroseconds() + static_cast<uint64_t>(ms) * 1000u;
    while (IsThreadRunning() && starts_.load(std::memory_order_acquire) == start) {
        uint64_t const now = GetMicroseconds();
        if (ms != 0 && now >= deadline)
            return false;
        // In slices: another stop waiting too may consume the signal.
        uint64_t const left = ms != 0 ? (deadline - now + 999) / 1000 : 50;
        exitedEvent_.Wait(static_cast<int>(std::min<uint64_t>(left, 50)));
    }
    ScopedLock l(lock_);
    // The body has returned: join (at once), unless another stop or a
    // start has joined it meanwhile.
    if (joinable_ && starts_.load(std::memory_order_relaxed) == start) {
        // Joining under lock_ cannot deadlock: once running_ is down the thread only signals
        // exitedEvent_, which does not need this lock. The join also makes sure that signal is
        // over before the object may be destroyed.
        pthread_join(handle_, nullptr);
        joinable_ = false;
        running_.store(false, std::memory_order_release);
    }
    return true;
}

// Only watches: it neither asks the thread to exit nor joins it. It polls every 5 ms instead of
// using exitedEvent_, whose signal a concurrent StopThread would then miss. With ms = 20 it looks
// four times and once more at the end; below 5 it looks just once.
bool Thread::WaitForThreadToExit(unsigned int ms) const
{
    // Its own body would wait for itself.
    if (IsThreadRunning() && pthread_equal(GetThreadId(), pthread_self()))
        return false;
    if (ms == 0) {
        while (IsThreadRunning())
            SleepMilliseconds(5);
        return true;
    }
    for (unsigned int polls = ms / 5; polls > 0; --polls) {
        if (!IsThreadRunning())
            return true;
        SleepMilliseconds(5);
    }
    return !IsThreadRunning();
}

bool Thread::Wait(unsigned int ms) const
{
    // The largest unsigned value stands for no limit. StopThread signals the same event, so a body
    // waiting here wakes when it is asked to exit.
    return notifyEvent_.Wait(ms == 4294967295u ? -1 : static_cast<int>(ms));
}

bool Thread::SetPriority(unsigned int percent)
{
    ScopedLock l(lock_);
    // Stored even when the thread does not run and the result is false: the next start applies it.
    priority_ = percent;
    if (!running_.load(std::memory_order_acquire))
        return false;
    return SetThreadPriority(&handle_, percent);
}

bool Thread::SetSchedulingPolicy(SchedulingPolicy policy)
{
    ScopedLock l(lock_);
    // A value outside the three known policies is treated as first in, first out.
    if (policy != FirstInFirstOut && policy != RoundRobin && policy != TimeSharing)
        policy = FirstInFirstOut;
    policy_ = policy;
    if (!running_.load(std::memory_order_acquire))
        return false;
    int const p = posixPolicy(policy);
    // The stored percentage decides the priority inside the new policy's range.
    return setSched(handle_, p, priorityFor(p, priority_));
}

bool Thread::SetExtendedPolicy(ExtendedPolicy const& policy)
{
    ScopedLock l(lock_);
    if (!running_.load(std::memory_order_acquire))
        return false;
    // Looked at first, because fixedPolicy carries a value even when timeshare is set.
    if (policy.timeshare)
        return setSched(handle_, SCHED_OTHER, 0);
    int const p = posixPolicy(policy.fixedPolicy == TimeSharing ? FirstInFirstOut : policy.fixedPolicy);
    return setSched(handle_, p, priorityFor(p, priority_));
}

bool Thread::SetPrecedencePolicy(PrecedencePolicy const& policy)
{
    ScopedLock l(lock_);
    if (!running_.load(std::memory_order_acquire))
        return false;
    int current = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(handle_, &current, &param) != 0)
        return false;
    if (!isFixedPriority(current))
        return true;  // time sharing has a single priority
    // importance is a priority in the system's own units, not a percentage; it is clamped to the
    // current policy's range, so on Linux 120 becomes 99.
    int prio = policy.importance;
    if (prio < sched_get_priority_min(current)) prio = sched_get_priority_min(current);
    if (prio > sched_get_priority_max(current)) prio = sched_get_priority_max(current);
    return setSched(handle_, current, prio);
}

bool Thread::SetTimeConstraintPolicy(TimeConstraintPolicy const& policy)
{
    ScopedLock l(lock_);
    if (!running_.load(std::memory_order_acquire))
        return false;
    // A period of 0 means no constraint: nothing changes and the call succeeds.
    if (policy.period == 0)
        return true;
    int current = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(handle_, &current, &param) != 0)
        return false;
    // A thread that already has a fixed priority keeps its number when it moves to round robin;
    // one under time sharing gets its number from the stored percentage.
    int prio = isFixedPriority(current) ? param.sched_priority : priorityFor(SCHED_RR, priority_);
    if (prio < sched_get_priority_min(SCHED_RR)) prio = sched_get_priority_min(SCHED_RR);
    return setSched(handle_, SCHED_RR, prio);
}

bool Thread::SetAffinity(int tag)
{
    ScopedLock l(lock_);
    if (!running_.load(std::memory_order_acquire))
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Unlike at a start, tag 0 pins here too, to processor 0.
    CPU_SET(static_cast<unsigned>(tag) % GetNumberOfCPU(), &set);
    return pthread_setaffinity_np(handle_, sizeof(set), &set) == 0;
}

// Asks the system rather than trusting policy_, which keeps the requested policy even when the
// system refused it.
bool Thread::HasFixedPriority() const
{
    ScopedLock l(lock_);
    if (!running_.load(std::memory_order_acquire))
        return false;
    int current = SCHED_OTHER;
    sched_param param{};
    return pthread_getschedparam(handle_, &current, &param) == 0 && isFixedPriority(current);
}

// The order matters: the first call chooses the policy, the second sets a priority within it, and
// the third may move the thread to round robin while keeping that priority. The first failure
// skips the rest, and what was already set stays.
bool Thread::SetPolicies(ExtendedPolicy const& e, PrecedencePolicy const& p, TimeConstraintPolicy const& t)
{
    return SetExtendedPolicy(e) && SetPrecedencePolicy(p) && SetTimeConstraintPolicy(t);
}

Thread::TimeConstraintPolicy Thread::RealTimeRequest()
{
    // Nanosecond ticks: 1 000 000 per millisecond.
    double const ticksPerMs = 1000000.0;
    // Converting a double outside the range of uint32_t is undefined, so the value is clamped
    // first. The three requests below come to 1 200 000, 200 000 and 2 400 000 ticks.
    auto clampTicks = [](double v) {
        if (v < 0.0) v = 0.0;
        if (v > 4294967295.0) v = 4294967295.0;
        return static_cast<uint32_t>(v);
    };
    TimeConstraintPolicy tc;
    tc.period = clampTicks(ticksPerMs * 1.2000000000000002);
    tc.computation = clampTicks(ticksPerMs * 0.2);
    tc.constraint = clampTicks(ticksPerMs * 2.4000000000000004);
    tc.preemptible = true;
    return tc;
}

bool Thread::TryToObtainRealTimePolicy() { return SetTimeConstraintPolicy(RealTimeRequest()); }

// Describes the calling thread, not the one this object owns, as do the three getters below.
bool Thread::GetExtendedPolicy(ExtendedPolicy& policy) const
{
    int current = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &current, &param) != 0)
        return false;
    policy.timeshare = !isFixedPriority(current);
    policy.fixedPolicy = current == SCHED_RR ? RoundRobin : FirstInFirstOut;
    return true;
}

bool Thread::GetPrecedencePolicy(PrecedencePolicy& policy) const
{
    int current = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &current, &param) != 0)
        return false;
    policy.importance = param.sched_priority;
    return true;
}

bool Thread::GetTimeConstraintPolicy(TimeConstraintPolicy& policy) const
{
    int current = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &current, &param) != 0)
        return false;
    // Round robin is what a time-constraint request becomes here.
    policy = current == SCHED_RR ? RealTimeRequest() : TimeConstraintPolicy{};
    return true;
}

bool Thread::GetAffinity(int& tag) const
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0)
        return false;
    // A single pinned processor is the tag; otherwise no tag (0).
    tag = 0;
    if (CPU_COUNT(&set) == 1) {
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set)) { tag = i; break; }
    }
    return true;
}

// Null for a thread not started through this class, such as the main thread.
Thread* Thread::GetCurrentThread()
{
    Registry& r = registry();
    ScopedLock l(r.lock);
    pthread_t const self = pthread_self();
    for (auto it = r.threads.rbegin(); it != r.threads.rend(); ++it)
        if (pthread_equal((*it)->GetThreadId(), self))
            return *it;
    return nullptr;
}

unsigned int Thread::GetNumRunningThreads()
{
    Registry& r = registry();
    ScopedLock l(r.lock);
    return static_cast<unsigned int>(r.threads.size());
}

void Thread::StopAllThreads(unsigned int ms)
{
    Registry& r = registry();
    std::vector<Thread*> snapshot;
    {
        ScopedLock l(r.lock);
        // All are asked before any is waited for, so they wind down side by side while the loop
        // below waits for them one by one, up to ms each.
        for (Thread* t : r.threads)
            t->SignalThreadShouldExit();
        snapshot = r.threads;
    }
    // One pass over what ran at the call: a thread that ignores the request
    // is left running instead of being killed or looped on forever.
    for (Thread* t : snapshot)
        t->StopThread(ms);
}

// Gives the thread the calling thread's scheduling. For a caller under round robin at priority 40,
// the thread is set to round robin, then to 40, and the time constraint keeps both. The result
// says only whether the caller's settings could be read, not whether the thread took them.
bool Thread::MatchPolicy(Thread* thread)
{
    ExtendedPolicy e;
    PrecedencePolicy p;
    TimeConstraintPolicy t;
    if (!thread->GetExtendedPolicy(e) || !thread->GetPrecedencePolicy(p) || !thread->GetTimeConstraintPolicy(t))
        return false;
    thread->SetPolicies(e, p, t);
    return true;
}

bool Thread::SetCurrentThreadPriority(unsigned int percent) { return SetThreadPriority(nullptr, percent); }

void Thread::YieldSlot() { sched_yield(); }

void Thread::NanoSleep(unsigned int ns)
{
    timespec ts{0, static_cast<long>(ns % 1000000000u)};
    // A signal handler may cut the sleep short; nanosleep then writes the remaining time into ts,
    // and the loop sleeps just that.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void Thread::SleepMilliseconds(unsigned int ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void Thread::threadEntryPoint(Thread* thread)
{
    Registry& r = registry();
    {
        ScopedLock l(r.lock);
        r.threads.push_back(thread);
    }
    thread->threadId_.store(pthread_self(), std::memory_order_release);
    // Holds the body back until startLocked has stored the handle and set the priority.
    if (thread->startEvent_.Wait(10000))
        thread->Run();
    {
        ScopedLock l(r.lock);
        for (auto it = r.threads.begin(); it != r.threads.end(); ++it)
            if (*it == thread) { r.threads.erase(it); break; }
    }
    // The system may reuse an identifier after the join, so a stale one could match an unrelated
    // thread.
    thread->threadId_.store(pthread_t{}, std::memory_order_release);
    // Lowered before exitedEvent_ is signalled, so that a stop woken by the signal finds the
    // thread no longer running.
    thread->running_.store(false, std::memory_order_release);
    // The object stays alive until this thread is joined.
    thread->exitedEvent_.Signal();
}

} // namespace libtarnothreads
