#pragma once
// A POSIX mutex. Never take one on the audio thread except with TryEnter.

#include <pthread.h>

namespace libtarnothreads {

class CriticalSection {
public:
    explicit CriticalSection(bool recursive = false);
    ~CriticalSection();
    CriticalSection(CriticalSection const&) = delete;
    CriticalSection& operator=(CriticalSection const&) = delete;

    void Enter() const;
    // True when the lock was taken.
    bool TryEnter() const;
    void Exit() const;

private:
    mutable pthread_mutex_t mutex_;
};

// Scoped Enter/Exit.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection const& cs) : cs_(cs) { cs_.Enter(); }
    ~ScopedLock() { cs_.Exit(); }
    ScopedLock(ScopedLock const&) = delete;
    ScopedLock& operator=(ScopedLock const&) = delete;

private:
    CriticalSection const& cs_;
};

} // namespace libtarnothreads
