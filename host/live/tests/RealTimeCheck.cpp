// Preloaded into a live host by the tests: counts allocations, locks,
// waits, sleeps and writes made inside the JACK process callback once it
// runs steadily, and writes the counts to $VORN_RTCHECK_OUT at exit. Try-locks
// are counted apart: they never wait.
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// The wrappers below allocate through these names of the C library. Looking up the next malloc
// with dlsym instead could recurse, since dlsym may itself allocate and land back in the wrapper.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Callbacks before the counts start ($VORN_RTCHECK_WARMUP, default 150):
// set-up and the first blocks may allocate. Read once, at load.
const long warmUp = getenv("VORN_RTCHECK_WARMUP") ? atol(getenv("VORN_RTCHECK_WARMUP")) : 150;

// Per thread, so allocations, locks and writes made by other threads while the callback runs are
// not counted against it.
__thread int inCallback = 0;
std::atomic<long> callbacks{0};
// An "allocation" here is any call into the allocator, frees included, and "waits" also takes in
// signals, posts, sleeps and raw system calls.
std::atomic<long> allocations{0}, locks{0}, tryLocks{0}, waits{0}, writes{0};

JackProcessCallback realProcess = nullptr;
void* realArg = nullptr;

// The thread flag is tested first, so a call made before warmUp has been initialised at load stops
// there. Process counts a callback before running it: with a warm-up of 150, callback 150 gives
// 150 > 150, false, and callback 151 is the first one counted.
inline bool Counting() { return inCallback && callbacks.load(std::memory_order_relaxed) > warmUp; }

// Stands in for the host's callback on JACK's thread. The flag is raised just around the real
// call, so JACK's own work before and after it stays out of the counts.
int Process(jack_nframes_t n, void* arg)
{
    (void)arg;
    callbacks.fetch_add(1, std::memory_order_relaxed);
    inCallback = 1;
    const int rc = realProcess(n, realArg);
    inCallback = 0;
    return rc;
}

// The next definition of a symbol, looked up once (no guarded statics here:
// their guard could take the very lock being counted).
template <typename F>
F Next(F& slot, const char* name)
{
    // The slot is filled on the first call and reused afterwards. RTLD_NEXT searches the libraries
    // loaded after this one; a plain lookup by name could find the wrapper itself and recurse
    // without end.
    if (!slot) slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    return slot;
}

// Runs when the library is unloaded, normally at process exit. Without an output path, or when the
// file cannot be opened, the counts are dropped silently. The file is rewritten on each run, one
// "name value" pair per line.
__attribute__((destructor)) void Report()
{
    const char* path = getenv("VORN_RTCHECK_OUT");
    if (!path) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "callbacks %ld\nallocations %ld\nlocks %ld\ntrylocks %ld\nwaits %ld\nwrites %ld\n", callbacks.load(),
            allocations.load(), locks.load(), tryLocks.load(), waits.load(), writes.load());
    fclose(f);
}

}  // namespace

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback process, void* arg)
{
    using Slot1 = int (*)(jack_client_t*, JackProcessCallback, void*);
    static Slot1 slot_1 = nullptr;
    auto real = Next(slot_1, "jack_set_process_callback");
    // Both globals are set before JACK learns of Process, because the callback may start as soon
    // as it can be reached. There is one pair for the whole process, so the latest registration is
    // the one that Process calls.
    realProcess = process;
    realArg = arg;
    return real(client, Process, nullptr);
}

void* malloc(size_t n)
{
    if (Counting()) allocations.fetch_add(1);
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b)
{
    if (Counting()) allocations.fetch_add(1);
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n)
{
    if (Counting()) allocations.fetch_add(1);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    // Freeing null does nothing in the C library, so it is not counted.
    if (p && Counting()) allocations.fetch_add(1);
    __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    if (Counting()) allocations.fetch_add(1);
    // This function reports failure through its return value, and on failure *out is left as it
    // was.
    void* p = __libc_memalign(alignment, n);
    if (!p) return 12;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t n)
{
    if (Counting()) allocations.fetch_add(1);
    return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n)
{
    if (Counting()) allocations.fetch_add(1);
    return __libc_memalign(alignment, n);
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
    using Slot2 = int (*)(pthread_mutex_t*);
    static Slot2 slot_2 = nullptr;
    auto real = Next(slot_2, "pthread_mutex_lock");
    if (Counting()) locks.fetch_add(1);
    return real(m);
}
// Counts the attempt, whether or not the lock was obtained.
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    using Slot3 = int (*)(pthread_mutex_t*);
    static Slot3 slot_3 = nullptr;
    auto real = Next(slot_3, "pthread_mutex_trylock");
    if (Counting()) tryLocks.fetch_add(1);
    return real(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    using Slot4 = int (*)(pthread_cond_t*, pthread_mutex_t*);
    static Slot4 slot_4 = nullptr;
    auto real = Next(slot_4, "pthread_cond_wait");
    if (Counting()) waits.fetch_add(1);
    return real(c, m);
}
int pthread_cond_signal(pthread_cond_t* c)
{
    using Slot5 = int (*)(pthread_cond_t*);
    static Slot5 slot_5 = nullptr;
    auto real = Next(slot_5, "pthread_cond_signal");
    // A signal does not block, but it can enter the kernel to wake a thread, so it is counted with
    // the waits. The broadcast and semaphore post below are treated alike.
    if (Counting()) waits.fetch_add(1);
    return real(c);
}
int pthread_cond_broadcast(pthread_cond_t* c)
{
    using Slot6 = int (*)(pthread_cond_t*);
    static Slot6 slot_6 = nullptr;
    auto real = Next(slot_6, "pthread_cond_broadcast");
    if (Counting()) waits.fetch_add(1);
    return real(c);
}
int sem_post(sem_t* s)
{
    using Slot7 = int (*)(sem_t*);
    static Slot7 slot_7 = nullptr;
    auto real = Next(slot_7, "sem_post");
    if (Counting()) waits.fetch_add(1);
    return real(s);
}
int sem_wait(sem_t* s)
{
    using Slot8 = int (*)(sem_t*);
    static Slot8 slot_8 = nullptr;
    auto real = Next(slot_8, "sem_wait");
    if (Counting()) waits.fetch_add(1);
    return real(s);
}
int nanosleep(const struct timespec* a, struct timespec* b)
{
    using Slot9 = int (*)(const struct timespec*, struct timespec*);
    static Slot9 slot_9 = nullptr;
    auto real = Next(slot_9, "nanosleep");
    if (Counting()) waits.fetch_add(1);
    return real(a, b);
}
int usleep(useconds_t us)
{
    using Slot10 = int (*)(useconds_t);
    static Slot10 slot_10 = nullptr;
    auto real = Next(slot_10, "usleep");
    if (Counting()) waits.fetch_add(1);
    return real(us);
}
long syscall(long number, ...)
{
    using Slot11 = long (*)(long, ...);
    static Slot11 slot_11 = nullptr;
    auto real = Next(slot_11, "syscall");
    if (Counting()) waits.fetch_add(1);
    va_list args;
    va_start(args, number);
    // The number of arguments depends on the call and is not known here, so six, the most a Linux
    // system call takes, are read and passed on.
    long a[6];
    for (long& v : a) v = va_arg(args, long);
    va_end(args);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
ssize_t write(int fd, const void* data, size_t n)
{
    using Slot12 = ssize_t (*)(int, const void*, size_t);
    static Slot12 slot_12 = nullptr;
    auto real = Next(slot_12, "write");
    if (Counting()) writes.fetch_add(1);
    return real(fd, data, n);
}
size_t fwrite(const void* data, size_t size, size_t n, FILE* f)
{
    using Slot13 = size_t (*)(const void*, size_t, size_t, FILE*);
    static Slot13 slot_13 = nullptr;
    auto real = Next(slot_13, "fwrite");
    if (Counting()) writes.fetch_add(1);
    return real(data, size, n, f);
}
int vfprintf(FILE* f, const char* format, va_list args)
{
    using Slot14 = int (*)(FILE*, const char*, va_list);
    static Slot14 slot_14 = nullptr;
    auto real = Next(slot_14, "vfprintf");
    if (Counting()) writes.fetch_add(1);
    return real(f, format, args);
}
int printf(const char* format, ...)
{
    if (Counting()) writes.fetch_add(1);
    va_list args;
    va_start(args, format);
    // Goes to vprintf, which has no wrapper here, so one printf adds one write.
    const int rc = vprintf(format, args);
    va_end(args);
    return rc;
}
int fprintf(FILE* f, const char* format, ...)
{
    if (Counting()) writes.fetch_add(1);
    va_list args;
    va_start(args, format);
    using Slot15 = int (*)(FILE*, const char*, va_list);
    static Slot15 slot_15 = nullptr;
    // Calls the next vfprintf directly. Going through the wrapper above would count the same write
    // a second time.
    auto real = Next(slot_15, "vfprintf");
    const int rc = real(f, format, args);
    va_end(args);
    return rc;
}

}  // extern "C"
