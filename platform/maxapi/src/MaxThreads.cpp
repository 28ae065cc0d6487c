// Threads as the host has them: the main-thread queue (defer), clocks on the
// scheduler thread, critical regions, and the offline Engine that drives the
// scheduler and audio threads block by block. Also binbufs and file look-up.
#include "HostInternal.h"

#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace maxhost;

// ------------------------------------------------------------ thread roles ---
namespace {

std::atomic<bool> initialised{false};
std::thread::id mainThreadId;
thread_local bool isSchedulerThread = false;
thread_local bool isAudioThread = false;

std::atomic<double> sampleRate{44100.0};
std::atomic<long> vectorSize{64};
std::atomic<long> dspState{0};
std::atomic<double> schedulerTimeMs{0.0};

}  // namespace

void maxhost::Init()
{
    bool expected = false;
    if (initialised.compare_exchange_strong(expected, true)) {
        mainThreadId = std::this_thread::get_id();
    }
    common_symbols_init();
    // The global region is made here rather than by the first thread to
    // enter it, which may be the audio thread (the bus's hand-over).
    critical_enter(nullptr);
    critical_exit(nullptr);
}

void maxhost::MarkSchedulerThread() { isSchedulerThread = true; }
void maxhost::MarkAudioThread() { isAudioThread = true; }

extern "C" short systhread_ismainthread(void)
{
    return initialised.load() && std::this_thread::get_id() == mainThreadId;
}

extern "C" short systhread_istimerthread(void) { return isSchedulerThread; }
extern "C" short systhread_isaudiothread(void) { return isAudioThread; }
bool maxhost::IsAudioThread() { return isAudioThread; }

double maxhost::CurrentSampleRate() { return sampleRate.load(); }
long maxhost::CurrentVectorSize() { return vectorSize.load(); }
void maxhost::SetDspState(long state) { dspState.store(state); }

void maxhost::SetAudioSettings(double samplerate, long vs)
{
    if (samplerate > 0) sampleRate.store(samplerate);
    if (vs > 0) vectorSize.store(vs);
}

extern "C" double sys_getsr(void) { return sampleRate.load(); }
extern "C" long sys_getblksize(void) { return vectorSize.load(); }
extern "C" long sys_getdspstate(void) { return dspState.load(); }

// ------------------------------------------------------------------- defer ---
namespace {

struct Deferred {
    t_object* x;
    method fn;
    t_symbol* s;
    std::vector<t_atom> atoms;  // copied: the caller's atoms may be gone
};

struct MainQueue {
    std::mutex mutex;
    std::deque<Deferred> items;
};

MainQueue& TheMainQueue()
{
    static MainQueue* queue = new MainQueue;
    return *queue;
}

void RunDeferred(Deferred& d)
{
    reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(d.fn))(
        d.x, d.s, static_cast<short>(d.atoms.size()), d.atoms.empty() ? nullptr : d.atoms.data());
}

void* Queue(void* x, method fn, t_symbol* s, short argc, t_atom* argv, bool front, bool runHere)
{
    if (!fn || argc < 0 || (argc > 0 && !argv)) return nullptr;
    Deferred d{static_cast<t_object*>(x), fn, s, std::vector<t_atom>(argv, argv + argc)};
    if (runHere && systhread_ismainthread()) {
        RunDeferred(d);
        return nullptr;
    }
    MainQueue& q = TheMainQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    if (front) {
        q.items.push_front(std::move(d));
    } else {
        q.items.push_back(std::move(d));
    }
    return nullptr;
}

}  // namespace

extern "C" void* defer(void* x, method fn, t_symbol* s, short argc, t_atom* argv)
{
    return Queue(x, fn, s, argc, argv, true, true);
}

extern "C" void* defer_low(void* x, method fn, t_symbol* s, short argc, t_atom* argv)
{
    return Queue(x, fn, s, argc, argv, false, false);
}

extern "C" void* defer_medium(void* x, method fn, t_symbol* s, short argc, t_atom* argv)
{
    return Queue(x, fn, s, argc, argv, false, true);
}

void maxhost::DeferForget(void* x)
{
    if (!x) return;
    MainQueue& q = TheMainQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.items.erase(std::remove_if(q.items.begin(), q.items.end(), [x](const Deferred& d) { return d.x == x; }),
                  q.items.end());
}

long maxhost::DrainMainQueue()
{
    if (!systhread_ismainthread()) return 0;
    long ran = 0;
    // Work deferred while draining runs in the same pass, up to a bound, so a
    // worker that re-defers itself cannot hang the host.
    for (long limit = 100000; limit > 0; --limit) {
        Deferred d;
        {
            MainQueue& q = TheMainQueue();
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.items.empty()) break;
            d = std::move(q.items.front());
            q.items.pop_front();
        }
        RunDeferred(d);
        ++ran;
    }
    return ran;
}

namespace {

struct Pumps {
    std::mutex mutex;
    std::vector<std::pair<void (*)(void*), void*>> all;
};

Pumps& ThePumps()
{
    static Pumps* pumps = new Pumps;
    return *pumps;
}

}  // namespace

extern "C" void vorn_mainthread_pump_add(void (*fn)(void*), void* arg)
{
    if (!fn) return;
    Pumps& p = ThePumps();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (auto const& e : p.all)
        if (e.first == fn && e.second == arg) return;
    p.all.emplace_back(fn, arg);
}

long maxhost::PumpMainThread()
{
    if (!systhread_ismainthread()) return 0;
    const long ran = DrainMainQueue();
    std::vector<std::pair<void (*)(void*), void*>> pumps;
    {
        Pumps& p = ThePumps();
        std::lock_guard<std::mutex> lock(p.mutex);
        pumps = p.all;
    }
    for (auto const& e : pumps) e.first(e.second);
    // What the windows' messages deferred runs in the same turn.
    return ran + DrainMainQueue();
}

namespace {
std::mutex pumpMutex;
std::function<void()>& ThePump()
{
    static auto* pump = new std::function<void()>;
    return *pump;
}
}  // namespace

void maxhost::SetMainThreadPump(std::function<void()> pump)
{
    std::lock_guard<std::mutex> lock(pumpMutex);
    ThePump() = std::move(pump);
}

void maxhost::ServiceMainThread()
{
    if (!systhread_ismainthread()) return;
    FlushAudioPosts();
    // The deferred work and the modules' window message loops.
    PumpMainThread();
    std::function<void()> pump;
    {
        std::lock_guard<std::mutex> lock(pumpMutex);
        pump = ThePump();
    }
    if (pump) pump();
}

// ------------------------------------------------------------------ clocks ---
struct t_clock {
    t_object ob;
    void* owner;
    method fn;
    double due;  // ms of scheduler time; < 0 when unset
    long order;  // ties fire in the order they were set
};

namespace {

// The set clocks are also kept sorted by due time, so that firing one does not
// scan every clock (thousands of metering objects made each vector quadratic).
struct ClockFiresBefore {
    bool operator()(const t_clock* a, const t_clock* b) const
    {
        if (a->due != b->due) return a->due < b->due;
        if (a->order != b->order) return a->order < b->order;
        return a < b;
    }
};

struct Clocks {
    std::mutex mutex;
    // by owner, so that freeing an object or a clock does not scan every clock
    std::map<void*, std::vector<t_clock*>> byOwner;
    std::set<t_clock*, ClockFiresBefore> set;
    long nextOrder = 0;

    // Callers hold the mutex.
    void Unset(t_clock* c)
    {
        if (c->due >= 0) set.erase(c);
        c->due = -1;
    }
};

Clocks& TheClocks()
{
    static Clocks* clocks = new Clocks;
    return *clocks;
}

t_class* ClockClass()
{
    static t_class* c = [] {
        t_class* k = InternalClass("clock");
        InternalFreeHooks()[k] = [](t_object* o) {
            Clocks& clocks = TheClocks();
            std::lock_guard<std::mutex> lock(clocks.mutex);
            t_clock* c = reinterpret_cast<t_clock*>(o);
            clocks.Unset(c);
            auto owned = clocks.byOwner.find(c->owner);
            if (owned != clocks.byOwner.end()) {
                auto& list = owned->second;
                list.erase(std::remove(list.begin(), list.end(), c), list.end());
                if (list.empty()) clocks.byOwner.erase(owned);
            }
            delete reinterpret_cast<t_clock*>(o);
        };
        return k;
    }();
    return c;
}

// Due time of the clock whose routine runs on this thread, -1 outside one.
thread_local double firingDue = -1;

// Fires every clock due at or before now, earliest first.
void FireClocks(double now)
{
    for (long limit = 100000; limit > 0; --limit) {
        void* owner = nullptr;
        method fn = nullptr;
        double due = 0;
        {
            Clocks& clocks = TheClocks();
            std::lock_guard<std::mutex> lock(clocks.mutex);
            if (clocks.set.empty() || (*clocks.set.begin())->due > now) return;
            t_clock* next = *clocks.set.begin();
            due = next->due;
            clocks.Unset(next);
            owner = next->owner;
            fn = next->fn;
        }
        firingDue = due;
        reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(fn))(owner);
        firingDue = -1;
    }
}

// Whether any clock is due at or before now.
bool ClockDue(double now)
{
    Clocks& clocks = TheClocks();
    std::lock_guard<std::mutex> lock(clocks.mutex);
    return !clocks.set.empty() && (*clocks.set.begin())->due <= now;
}

}  // namespace

extern "C" t_clock* clock_new(void* owner, method fn)
{
    if (!fn) return nullptr;
    auto* c = new t_clock;
    MarkInternalAlive(c->ob, ClockClass());
    c->owner = owner;
    c->fn = fn;
    c->due = -1;
    c->order = 0;
    Clocks& clocks = TheClocks();
    std::lock_guard<std::mutex> lock(clocks.mutex);
    clocks.byOwner[owner].push_back(c);
    return c;
}

extern "C" void clock_fdelay(t_clock* c, double ms)
{
    if (!IsAlive(c)) return;
    Clocks& clocks = TheClocks();
    std::lock_guard<std::mutex> lock(clocks.mutex);
    clocks.Unset(c);
    const double now = schedulerTimeMs.load();
    c->due = now + (ms > 0 ? ms : 0.0);  // a NaN delay fires at once, and keeps the set ordered
    // Set from a clock's routine, which runs at the boundary after its due
    // time: counted from that due time, so a clock re-arming itself keeps its
    // period instead of losing up to a vector each time. One already a whole
    // delay late counts from now (no burst of catch-up firings).
    if (ms > 0 && firingDue >= 0 && firingDue + ms > now) c->due = firingDue + ms;
    c->order = clocks.nextOrder++;
    clocks.set.insert(c);
}

extern "C" void clock_delay(t_clock* c, long ms)
{
    clock_fdelay(c, static_cast<double>(ms));
}

extern "C" void clock_unset(t_clock* c)
{
    if (!IsAlive(c)) return;
    Clocks& clocks = TheClocks();
    std::lock_guard<std::mutex> lock(clocks.mutex);
    clocks.Unset(c);
}

void maxhost::ClocksForget(void* owner)
{
    Clocks& clocks = TheClocks();
    std::lock_guard<std::mutex> lock(clocks.mutex);
    auto owned = clocks.byOwner.find(owner);
    if (owned == clocks.byOwner.end()) return;
    for (t_clock* c : owned->second) clocks.Unset(c);
}

namespace {

// A (re)started engine counts time from zero again; clocks still pending keep
// what remained of their delay.
void RestartSchedulerTime()
{
    Clocks& clocks = TheClocks();
    std::lock_guard<std::mutex> lock(clocks.mutex);
    const double elapsed = schedulerTimeMs.load();
    clocks.set.clear();
    for (const auto& owned : clocks.byOwner) {
        for (t_clock* c : owned.second) {
            if (c->due < 0) continue;
            c->due = std::max(c->due - elapsed, 0.0);
            clocks.set.insert(c);
        }
    }
    schedulerTimeMs.store(0.0);
}

}  // namespace

extern "C" double gettime_forobject(t_object*) { return schedulerTimeMs.load(); }
extern "C" void clock_getftime(double* time)
{
    if (time) *time = schedulerTimeMs.load();
}

// -------------------------------------------------------- critical regions ---
struct t_critical_rec {
    std::recursive_mutex mutex;
};

namespace {
t_critical_rec& GlobalRegion()
{
    static t_critical_rec* region = new t_critical_rec;
    return *region;
}
}  // namespace

extern "C" void critical_new(t_critical* x)
{
    if (x) *x = new t_critical_rec;
}

extern "C" void critical_free(t_critical x)
{
    delete x;
}

extern "C" void critical_enter(t_critical x)
{
    (x ? *x : GlobalRegion()).mutex.lock();
}

extern "C" void critical_exit(t_critical x)
{
    (x ? *x : GlobalRegion()).mutex.unlock();
}

extern "C" t_max_err critical_tryenter(t_critical x)
{
    return (x ? *x : GlobalRegion()).mutex.try_lock() ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

// ----------------------------------------------------------------- binbufs ---
struct t_binbuf {
    t_object ob;
    std::vector<std::vector<t_atom>> messages;
    std::vector<t_atom> flat;
};

namespace {

t_class* BinbufClass()
{
    static t_class* c = [] {
        t_class* k = InternalClass("binbuf");
        InternalFreeHooks()[k] = [](t_object* o) { delete reinterpret_cast<t_binbuf*>(o); };
        return k;
    }();
    return c;
}

t_binbuf* AsBinbuf(void* b)
{
    return IsAlive(b) && static_cast<t_object*>(b)->o_class == BinbufClass() ? static_cast<t_binbuf*>(b)
                                                                               : nullptr;
}

}  // namespace

extern "C" t_binbuf* binbuf_new(void)
{
    auto* b = new t_binbuf;
    MarkInternalAlive(b->ob, BinbufClass());
    return b;
}

extern "C" void binbuf_insert(void* p, t_symbol* s, short argc, t_atom* argv)
{
    t_binbuf* b = AsBinbuf(p);
    if (!b || argc < 0 || (argc > 0 && !argv)) return;
    b->messages.emplace_back();
    if (s) b->messages.back().push_back(Sym(s->s_name));
    b->messages.back().insert(b->messages.back().end(), argv, argv + argc);
}

extern "C" void binbuf_append(void* p, t_symbol* s, short argc, t_atom* argv)
{
    t_binbuf* b = AsBinbuf(p);
    if (!b || argc < 0 || (argc > 0 && !argv)) return;
    if (b->messages.empty()) b->messages.emplace_back();
    if (s) b->messages.back().push_back(Sym(s->s_name));
    b->messages.back().insert(b->messages.back().end(), argv, argv + argc);
}

extern "C" t_max_err binbuf_getatoms(void* p, long* ac, t_atom** av)
{
    t_binbuf* b = AsBinbuf(p);
    if (!b || !ac || !av) return MAX_ERR_INVALID_PTR;
    b->flat.clear();
    for (auto& m : b->messages) {
        b->flat.insert(b->flat.end(), m.begin(), m.end());
        t_atom semi;
        semi.a_type = A_SEMI;
        semi.a_w.w_long = 0;
        b->flat.push_back(semi);
    }
    *ac = static_cast<long>(b->flat.size());
    *av = b->flat.empty() ? nullptr : b->flat.data();
    return MAX_ERR_NONE;
}

t_binbuf* maxhost::StorePreset(const std::vector<t_object*>& objects)
{
    t_binbuf* b = binbuf_new();
    t_symbol* collector = common_symbols_gettable()->s_preset;
    t_object* previous = collector->s_thing;
    collector->s_thing = &b->ob;
    t_symbol* presetSym = gensym("preset");
    for (t_object* x : objects) {
        if (object_getmethod(x, presetSym)) object_method_typed(x, presetSym, 0, nullptr, nullptr);
    }
    collector->s_thing = previous;
    return b;
}

long maxhost::RecallPreset(t_binbuf* p)
{
    t_binbuf* b = AsBinbuf(p);
    if (!b) return 0;
    long sent = 0;
    for (auto& m : b->messages) {
        // object, class name, selector, arguments
        if (m.size() < 3 || m[0].a_type != A_OBJ || m[2].a_type != A_SYM) continue;
        t_object* x = m[0].a_w.w_obj;
        if (!IsAlive(x) || object_classname(x) != atom_getsym(&m[1])) continue;
        object_method_typed(x, m[2].a_w.w_sym, static_cast<long>(m.size() - 3), m.data() + 3, nullptr);
        ++sent;
    }
    return sent;
}

// ------------------------------------------------------------------- files ---
namespace {

struct SearchPath {
    std::mutex mutex;
    std::vector<std::string> folders;
};

SearchPath& TheSearchPath()
{
    static SearchPath* path = new SearchPath;
    return *path;
}

}  // namespace

void maxhost::SetFileSearchPath(const std::vector<std::string>& folders)
{
    SearchPath& p = TheSearchPath();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.folders = folders;
}

extern "C" short locatefile_extended(char* name, short* outvol, t_fourcc* outtype, const t_fourcc*,
                                     short)
{
    if (!name || !outvol) return 1;
    if (name[0] == '\0') return 1;
    SearchPath& p = TheSearchPath();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (size_t i = 0; i < p.folders.size() && i < 32000; ++i) {
        std::string full = p.folders[i] + "/" + name;
        struct stat st;
        if (::stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            *outvol = static_cast<short>(i + 1);
            if (outtype) *outtype = 0;
            return 0;
        }
    }
    return 1;
}

extern "C" short path_topathname(short path, const char* file, char* name)
{
    if (!name) return 1;
    name[0] = '\0';
    SearchPath& p = TheSearchPath();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (path < 1 || static_cast<size_t>(path) > p.folders.size()) return 1;
    std::string full = p.folders[path - 1];
    if (file && *file) full += "/" + std::string(file);
    if (full.size() >= MAX_PATH_CHARS) return 1;  // would not fit: refuse rather than cut
    std::memcpy(name, full.c_str(), full.size() + 1);
    return 0;
}

// ----------------------------------------------------------------- signals ---
namespace {
thread_local std::vector<t_int>* dspProgram = nullptr;
}

void maxhost::SetDspProgram(std::vector<t_int>* program) { dspProgram = program; }

extern "C" void dsp_add(t_perfroutine f, int n, ...)
{
    if (!dspProgram || !f || n < 0) return;
    dspProgram->push_back(reinterpret_cast<t_int>(f));
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) dspProgram->push_back(va_arg(args, t_int));
    va_end(args);
}

extern "C" void dsp_addv(t_perfroutine f, int n, void** vector)
{
    if (!dspProgram || !f || n < 0 || (n > 0 && !vector)) return;
    dspProgram->push_back(reinterpret_cast<t_int>(f));
    for (int i = 0; i < n; ++i) dspProgram->push_back(reinterpret_cast<t_int>(vector[i]));
}

extern "C" void z_dsp_setup(t_pxobject* x, long nsignals)
{
    t_hostdata* h = HostData(x);
    if (!h) return;
    h->isSignal = true;
    x->z_in = std::max<long>(nsignals, 0);
    x->z_disabled = 0;
}

extern "C" void z_dsp_free(t_pxobject* x)
{
    if (t_hostdata* h = HostData(x)) {
        h->isSignal = false;
        EnginesForget(x, false);
    }
}

// ------------------------------------------------------------------ engine ---
namespace {

t_int* SumCopy(t_int* w)  // (out, in, n)
{
    auto* out = reinterpret_cast<t_sample*>(w[1]);
    auto* in = reinterpret_cast<const t_sample*>(w[2]);
    const long n = static_cast<long>(w[3]);
    std::memcpy(out, in, sizeof(t_sample) * static_cast<size_t>(n));
    return w + 4;
}

t_int* SumAdd(t_int* w)  // (out, in, n)
{
    auto* out = reinterpret_cast<t_sample*>(w[1]);
    auto* in = reinterpret_cast<const t_sample*>(w[2]);
    const long n = static_cast<long>(w[3]);
    for (long i = 0; i < n; ++i) out[i] += in[i];
    return w + 4;
}

// Fences of the in-run hand-over (see Worker). The race detector does not
// model them, which is the point; GCC says so in a warning we do not need.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline void AcquireFence() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
inline void ReleaseFence() { __atomic_thread_fence(__ATOMIC_RELEASE); }
inline void FullFence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Hand-over between the main thread and one worker (scheduler or audio).
//
// Within a run, each step is handed on through a relaxed command word framed
// by fences: correctly ordered, so a run is reproducible, yet the race
// detector does not take fences as synchronisation, so an object that shares
// state between its message threads and its perform routine without its own
// synchronisation is reported. At the start and end of a run the hand-over
// synchronises for real (SyncIn, SyncOut), so what the host and its callers do
// before and after a run is ordered for the detector too. No mutex is taken
// on the way, so nothing else orders the threads behind the host's back.
//
// A side that waits spins a few microseconds and then sleeps on the command
// word itself (a futex), so an idle thread costs no processor time; the other
// side wakes it only when it said it sleeps (flags and fences, again not
// synchronisation for the detector).
class Worker {
public:
    enum Command : int { kIdle = 0, kRun, kSyncIn, kSyncOut, kQuit };

    template <typename F>
    void Start(F body)
    {
        thread_ = std::thread([this, body] {
            body();
            for (;;) {
                const int command = Await(workerSleeps_, [](int c) { return c != kIdle; });
                AcquireFence();
                if (command == kQuit) return;
                if (command == kRun) {
                    job_(parameter_.load(std::memory_order_relaxed));
                } else if (command == kSyncIn) {
                    (void)syncIn_.load(std::memory_order_acquire);
                } else if (command == kSyncOut) {
                    syncOut_.fetch_add(1, std::memory_order_release);
                }
                ReleaseFence();
                Hand(kIdle, mainSleeps_);
            }
        });
    }
    // The work of kRun; set before Start.
    void SetJob(std::function<void(double)> job) { job_ = std::move(job); }
    void Post(Command command, double parameter = 0)
    {
        Wait();
        if (command == kSyncIn) syncIn_.fetch_add(1, std::memory_order_release);
        parameter_.store(parameter, std::memory_order_relaxed);
        ReleaseFence();
        Hand(command, workerSleeps_);
    }
    void Wait()
    {
        (void)Await(mainSleeps_, [](int c) { return c == kIdle; });
        AcquireFence();
    }
    void Synchronise() { (void)syncOut_.load(std::memory_order_acquire); }
    void Quit()
    {
        if (!thread_.joinable()) return;
        Post(kQuit);
        thread_.join();
        command_.store(kIdle, std::memory_order_relaxed);
    }
    ~Worker() { Quit(); }

private:
    // Stores the command and wakes the other side if it sleeps on it.
    void Hand(int command, std::atomic<int>& otherSleeps)
    {
        command_.store(command, std::memory_order_relaxed);
        FullFence();
        if (otherSleeps.load(std::memory_order_relaxed)) {
            ::syscall(SYS_futex, reinterpret_cast<int*>(&command_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }

    template <typename Ready>
    int Await(std::atomic<int>& sleeps, Ready ready)
    {
        for (int spin = 0; spin < 200; ++spin) {
            const int c = command_.load(std::memory_order_relaxed);
            if (ready(c)) return c;
            CpuRelax();
        }
        for (;;) {
            sleeps.store(1, std::memory_order_relaxed);
            FullFence();
            const int c = command_.load(std::memory_order_relaxed);
            if (ready(c)) {
                sleeps.store(0, std::memory_order_relaxed);
                return c;
            }
            // Returns at once if the word changed since it was read.
            ::syscall(SYS_futex, reinterpret_cast<int*>(&command_), FUTEX_WAIT_PRIVATE, c, nullptr, nullptr, 0);
            sleeps.store(0, std::memory_order_relaxed);
        }
    }

    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");

    std::thread thread_;
    std::function<void(double)> job_;
    std::atomic<int> command_{kIdle};
    std::atomic<int> workerSleeps_{0};
    std::atomic<int> mainSleeps_{0};
    std::atomic<double> parameter_{0};
    std::atomic<long> syncIn_{0};
    std::atomic<long> syncOut_{0};
};

}  // namespace

struct Engine::Impl {
    struct SignalCord {
        t_object* from;
        long outlet;
        t_object* to;
        long inlet;
    };
    struct Timed {
        double time;
        long order;
        std::function<void()> work;
        bool operator<(const Timed& o) const { return time > o.time || (time == o.time && order > o.order); }
    };

    // The stretch of the program an object's "dsp" (and the sums feeding its
    // inlets) added, and the vectors of its signal outlets.
    struct ChainEntry {
        t_object* object;
        size_t begin, end;
        std::vector<size_t> outletBuffers;
    };

    std::vector<SignalCord> cords;
    std::vector<ChainEntry> chain;
    std::vector<std::vector<t_sample>> buffers;  // signal vectors, zero vector first
    std::vector<std::vector<t_signal>> signals;
    std::vector<std::vector<t_signal*>> signalPointers;
    std::vector<std::vector<short>> counts;
    std::vector<t_int> program;
    double samplerate = 44100;
    long vs = 64;
    std::atomic<long> blocksDone{0};
    bool running = false;

    std::mutex timedMutex;
    bool timedWorkRunning = false;  // popped and not yet done (timedMutex)
    bool schedulerLeftBehind = false;  // audio thread only: see ProcessLive
    std::priority_queue<Timed> timed;
    long nextOrder = 0;

    Worker scheduler;
    Worker audio;

    // Live runs: the scheduler thread follows the audio thread's vectors.
    bool live = false;
    std::thread liveScheduler;
    std::mutex liveMutex;
    std::condition_variable liveWake;
    bool liveQuit = false;
    bool liveKick = false;

    double TimeOfVector(long k) const { return static_cast<double>(k) * static_cast<double>(vs) * 1000.0 / samplerate; }

    void LiveSchedulerLoop()
    {
        MarkSchedulerThread();
        // Vectors are not announced (that would be a system call on the audio
        // thread): the thread looks twice a period, and at once when work is
        // scheduled.
        const double periodMs = TimeOfVector(1);
        const auto interval = std::chrono::microseconds(
            static_cast<long>(std::min(5000.0, std::max(250.0, periodMs * 500.0))));
        std::unique_lock<std::mutex> lock(liveMutex);
        while (!liveQuit) {
            liveKick = false;
            lock.unlock();
            SchedulerPhase(TimeOfVector(blocksDone.load(std::memory_order_acquire)));
            lock.lock();
            liveWake.wait_for(lock, interval, [this] { return liveQuit || liveKick; });
        }
    }

    // Takes an object out of the built chain (and its cords, when it is being
    // freed); what it fed reads silence from then on. Main thread, audio idle.
    void Forget(t_object* x, bool withCords)
    {
        if (withCords) {
            cords.erase(std::remove_if(cords.begin(), cords.end(),
                                       [x](const SignalCord& c) { return c.from == x || c.to == x; }),
                        cords.end());
        }
        for (size_t k = 0; k < chain.size();) {
            if (chain[k].object != x) {
                ++k;
                continue;
            }
            const size_t begin = chain[k].begin, length = chain[k].end - chain[k].begin;
            program.erase(program.begin() + static_cast<std::ptrdiff_t>(begin),
                          program.begin() + static_cast<std::ptrdiff_t>(begin + length));
            for (ChainEntry& later : chain) {
                if (later.begin >= begin + length) {
                    later.begin -= length;
                    later.end -= length;
                }
            }
            for (size_t b : chain[k].outletBuffers) std::fill(buffers[b].begin(), buffers[b].end(), 0.0f);
            chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }

    void RunProgram()
    {
        t_int* w = program.data();
        while (*w) w = reinterpret_cast<t_perfroutine>(*w)(w);
    }

    void SchedulerPhase(double now)
    {
        schedulerTimeMs.store(now);
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(timedMutex);
                if (timed.empty() || timed.top().time > now) break;
                work = timed.top().work;
                timed.pop();
                timedWorkRunning = true;
            }
            work();
            {
                std::lock_guard<std::mutex> lock(timedMutex);
                timedWorkRunning = false;
            }
            FireClocks(now);
        }
        FireClocks(now);
    }

    // Whether timed work due at now is queued or still running.
    bool TimedWorkPending(double now)
    {
        std::lock_guard<std::mutex> lock(timedMutex);
        return timedWorkRunning || (!timed.empty() && timed.top().time <= now);
    }

    // Whether the scheduler has anything to deliver at now: when not, its
    // step is left out, which saves two thread wake-ups per vector.
    bool SchedulerDue(double now)
    {
        {
            std::lock_guard<std::mutex> lock(timedMutex);
            if (!timed.empty() && timed.top().time <= now) return true;
        }
        return ClockDue(now);
    }
};

namespace {

// Every engine alive, so that freeing an object reaches their chains.
struct Engines {
    std::mutex mutex;
    std::vector<Engine::Impl*> all;
};

Engines& TheEngines()
{
    static Engines* engines = new Engines;
    return *engines;
}

}  // namespace

void maxhost::EnginesForget(void* x, bool withCords)
{
    Engines& engines = TheEngines();
    std::lock_guard<std::mutex> lock(engines.mutex);
    for (Engine::Impl* m : engines.all) m->Forget(static_cast<t_object*>(x), withCords);
}

Engine::Engine() : impl_(std::make_unique<Impl>())
{
    Engines& engines = TheEngines();
    std::lock_guard<std::mutex> lock(engines.mutex);
    engines.all.push_back(impl_.get());
}

Engine::~Engine()
{
    Stop();
    Engines& engines = TheEngines();
    std::lock_guard<std::mutex> lock(engines.mutex);
    engines.all.erase(std::remove(engines.all.begin(), engines.all.end(), impl_.get()), engines.all.end());
}

bool Engine::ConnectSignal(t_object* from, long outlet, t_object* to, long inlet, std::string& reason)
{
    if (!IsSignalOutlet(from, outlet)) {
        reason = "outlet " + std::to_string(outlet) + " is not a signal outlet";
        return false;
    }
    t_hostdata* h = HostData(to);
    if (!h || !h->isSignal || inlet < 0 || inlet >= reinterpret_cast<t_pxobject*>(to)->z_in) {
        reason = "inlet " + std::to_string(inlet) + " is not a signal inlet";
        return false;
    }
    impl_->cords.push_back(Impl::SignalCord{from, outlet, to, inlet});
    return true;
}

namespace {
bool BuildChain(Engine::Impl& m, const std::vector<t_object*>& objects, double samplerate, long vs, std::string& reason);
}

bool Engine::Start(const std::vector<t_object*>& objects, double samplerate, long vs, std::string& reason)
{
    Impl& m = *impl_;
    if (m.running) Stop();
    if (!BuildChain(m, objects, samplerate, vs, reason)) return false;
    m.scheduler.SetJob([&m](double now) { m.SchedulerPhase(now); });
    m.audio.SetJob([&m](double) { m.RunProgram(); });
    m.scheduler.Start([] { MarkSchedulerThread(); });
    m.audio.Start([] { MarkAudioThread(); });
    m.running = true;
    return true;
}

bool Engine::StartLive(const std::vector<t_object*>& objects, double samplerate, long vs, std::string& reason)
{
    Impl& m = *impl_;
    if (m.running) Stop();
    if (!BuildChain(m, objects, samplerate, vs, reason)) return false;
    SetQueueAudioPosts(true);
    m.live = true;
    m.liveQuit = false;
    m.liveScheduler = std::thread([&m] { m.LiveSchedulerLoop(); });
    m.running = true;
    return true;
}

void Engine::MarkLiveAudioThread() { MarkAudioThread(); }

void Engine::ProcessLive(bool deliverDueWorkFirst)
{
    Impl& m = *impl_;
    if (deliverDueWorkFirst) {
        // Not real time (a server running flat out): the vector waits for
        // the timed work due at it, as offline, instead of running ahead of
        // the scheduler's wall-clock polling. A scheduler held longer than
        // a second (inside an object) is left behind until it catches up,
        // as in real time.
        const double now = m.TimeOfVector(m.blocksDone.load());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        bool pending = m.TimedWorkPending(now);
        while (pending && !m.schedulerLeftBehind && std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(m.liveMutex);
                m.liveKick = true;
            }
            m.liveWake.notify_one();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            pending = m.TimedWorkPending(now);
        }
        m.schedulerLeftBehind = pending;
    }
    m.RunProgram();
    impl_->blocksDone.fetch_add(1, std::memory_order_release);
}

double Engine::LiveTimeMs() const { return impl_->TimeOfVector(impl_->blocksDone.load()); }

namespace {
bool BuildChain(Engine::Impl& m, const std::vector<t_object*>& objects, double samplerate, long vs, std::string& reason)
{
    if (samplerate <= 0 || vs <= 0 || vs > 65536) {
        reason = "invalid sample rate or vector size";
        return false;
    }
    SetAudioSettings(samplerate, vs);
    m.samplerate = samplerate;
    m.vs = vs;

    // Signal objects in signal order (sources before what they feed).
    std::vector<t_object*> nodes;
    for (t_object* x : objects) {
        t_hostdata* h = HostData(x);
        if (h && h->isSignal && object_getmethod(x, common_symbols_gettable()->s_dsp)) nodes.push_back(x);
    }
    // Cords indexed once (in their order, which fixes the chain order and the
    // summing order): scanning every cord per object made large patches load in
    // quadratic time.
    std::unordered_map<t_object*, size_t> nodeIndex;
    for (size_t k = 0; k < nodes.size(); ++k) nodeIndex.emplace(nodes[k], k);
    std::vector<long> indegree(nodes.size(), 0);
    std::vector<std::vector<size_t>> feeds(nodes.size());
    std::map<std::pair<t_object*, long>, std::vector<size_t>> into;
    for (size_t c = 0; c < m.cords.size(); ++c) {
        const Engine::Impl::SignalCord& cord = m.cords[c];
        into[{cord.to, cord.inlet}].push_back(c);
        auto from = nodeIndex.find(cord.from);
        auto to = nodeIndex.find(cord.to);
        if (from == nodeIndex.end() || to == nodeIndex.end()) continue;
        ++indegree[to->second];
        feeds[from->second].push_back(to->second);
    }
    std::vector<t_object*> order;
    std::deque<size_t> ready;
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (indegree[k] == 0) ready.push_back(k);
    }
    while (!ready.empty()) {
        const size_t k = ready.front();
        ready.pop_front();
        order.push_back(nodes[k]);
        for (size_t to : feeds[k]) {
            if (--indegree[to] == 0) ready.push_back(to);
        }
    }
    if (order.size() != nodes.size()) {
        reason = "signal connections form a loop";
        return false;
    }

    // One vector per signal outlet; inlets read their single source directly
    // or a sum vector; unconnected inlets read the zero vector.
    m.buffers.clear();
    m.buffers.emplace_back(static_cast<size_t>(vs), 0.0f);
    std::map<std::pair<t_object*, long>, size_t> outletBuffer;
    for (t_object* x : order) {
        for (long o = 0; o < NumOutlets(x); ++o) {
            if (!IsSignalOutlet(x, o)) continue;
            outletBuffer[{x, o}] = m.buffers.size();
            m.buffers.emplace_back(static_cast<size_t>(vs), 0.0f);
        }
    }
    m.program.clear();
    m.chain.assign(order.size(), {});
    m.signals.assign(order.size(), {});
    m.signalPointers.assign(order.size(), {});
    m.counts.assign(order.size(), {});
    std::vector<std::vector<size_t>> sumBuffers(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        t_object* x = order[k];
        const long ins = reinterpret_cast<t_pxobject*>(x)->z_in;
        for (long i = 0; i < ins; ++i) {
            long sources = 0;
            auto cordsIn = into.find({x, i});
            if (cordsIn != into.end()) {
                for (size_t c : cordsIn->second) sources += outletBuffer.count({m.cords[c].from, m.cords[c].outlet});
            }
            if (sources > 1) {
                sumBuffers[k].push_back(m.buffers.size());
                m.buffers.emplace_back(static_cast<size_t>(vs), 0.0f);
            }
        }
    }
    // Buffers are final now: take pointers.
    for (size_t k = 0; k < order.size(); ++k) {
        t_object* x = order[k];
        const long ins = reinterpret_cast<t_pxobject*>(x)->z_in;
        size_t nextSum = 0;
        std::vector<t_signal>& sig = m.signals[k];
        Engine::Impl::ChainEntry& entry = m.chain[k];
        entry.object = x;
        entry.begin = m.program.size();
        for (long i = 0; i < ins; ++i) {
            std::vector<size_t> sources;
            auto cordsIn = into.find({x, i});
            if (cordsIn != into.end()) {
                for (size_t c : cordsIn->second) {
                    auto found = outletBuffer.find({m.cords[c].from, m.cords[c].outlet});
                    if (found != outletBuffer.end()) sources.push_back(found->second);
                }
            }
            t_sample* vec = m.buffers[0].data();
            if (sources.size() == 1) {
                vec = m.buffers[sources[0]].data();
            } else if (sources.size() > 1) {
                vec = m.buffers[sumBuffers[k][nextSum++]].data();
                for (size_t j = 0; j < sources.size(); ++j) {
                    m.program.push_back(reinterpret_cast<t_int>(j == 0 ? SumCopy : SumAdd));
                    m.program.push_back(reinterpret_cast<t_int>(vec));
                    m.program.push_back(reinterpret_cast<t_int>(m.buffers[sources[j]].data()));
                    m.program.push_back(static_cast<t_int>(vs));
                }
            }
            sig.push_back(t_signal{vs, vec, static_cast<float>(samplerate)});
            m.counts[k].push_back(static_cast<short>(sources.size()));
        }
        for (long o = 0; o < NumOutlets(x); ++o) {
            if (!IsSignalOutlet(x, o)) continue;
            entry.outletBuffers.push_back(outletBuffer[{x, o}]);
            sig.push_back(t_signal{vs, m.buffers[outletBuffer[{x, o}]].data(), static_cast<float>(samplerate)});
        }
        for (t_signal& s : sig) m.signalPointers[k].push_back(&s);
        if (m.counts[k].empty()) m.counts[k].push_back(0);
        if (m.signalPointers[k].empty()) m.signalPointers[k].push_back(nullptr);
        SetDspProgram(&m.program);
        object_method(x, common_symbols_gettable()->s_dsp, m.signalPointers[k].data(), m.counts[k].data());
        SetDspProgram(nullptr);
        entry.end = m.program.size();
    }
    m.program.push_back(0);

    SetDspState(1);
    m.blocksDone = 0;
    RestartSchedulerTime();
    return true;
}
}  // namespace

void Engine::Run(long numBlocks, const std::function<void(long)>& progress)
{
    Impl& m = *impl_;
    if (!m.running) return;
    m.scheduler.Post(Worker::kSyncIn);
    m.audio.Post(Worker::kSyncIn);
    for (long k = 0; k < numBlocks; ++k) {
        const double now = static_cast<double>(m.blocksDone.load()) * static_cast<double>(m.vs) * 1000.0 / m.samplerate;
        if (m.SchedulerDue(now)) {
            m.scheduler.Post(Worker::kRun, now);
            m.scheduler.Wait();
        } else {
            schedulerTimeMs.store(now);
        }
        ServiceMainThread();
        m.audio.Post(Worker::kRun);
        m.audio.Wait();
        ++m.blocksDone;
        if (progress) progress(m.blocksDone.load());
    }
    m.scheduler.Post(Worker::kSyncOut);
    m.audio.Post(Worker::kSyncOut);
    m.scheduler.Wait();
    m.audio.Wait();
    m.scheduler.Synchronise();
    m.audio.Synchronise();
    ServiceMainThread();
}

void Engine::Stop()
{
    Impl& m = *impl_;
    if (!m.running) return;
    if (m.live) {
        {
            std::lock_guard<std::mutex> lock(m.liveMutex);
            m.liveQuit = true;
        }
        m.liveWake.notify_all();
        if (m.liveScheduler.joinable()) m.liveScheduler.join();
        m.live = false;
        SetQueueAudioPosts(false);
        FlushAudioPosts();
    }
    m.audio.Quit();
    m.scheduler.Quit();
    m.running = false;
    SetDspState(0);
}

void Engine::Schedule(double timeMs, std::function<void()> work)
{
    Impl& m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.timedMutex);
        m.timed.push(Impl::Timed{timeMs, m.nextOrder++, std::move(work)});
    }
    if (m.live) {
        {
            std::lock_guard<std::mutex> lock(m.liveMutex);
            m.liveKick = true;
        }
        m.liveWake.notify_one();
    }
}

void Engine::RunOneVectorHere()
{
    if (!impl_->program.empty()) impl_->RunProgram();
}

void Engine::SetDisabled(t_object* x, bool disabled)
{
    t_hostdata* h = HostData(x);
    if (!h || !h->isSignal) return;
    __atomic_store_n(&reinterpret_cast<t_pxobject*>(x)->z_disabled, disabled ? 1L : 0L, __ATOMIC_RELAXED);
}

long Engine::BlocksDone() const { return impl_->blocksDone.load(); }
double Engine::SampleRate() const { return impl_->samplerate; }
long Engine::VectorSize() const { return impl_->vs; }
