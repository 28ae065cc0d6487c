#pragma once
// The two ways a message thread hands a change to a processor that the audio
// thread may be running.
//
// PendingSet<T>: the whole parameter record, latest value wins. Message
// threads publish a complete copy; the perform routine takes the newest one at
// the start of its next vector and applies what changed. Neither side ever
// waits: a triple buffer, the audio thread only exchanges an index. For
// setters that are real-time safe (no allocation), which is most of them.
//
// ProcessorGuard: exclusive use of the processor for changes that allocate
// or replace memory the processor reads (line growth, Configure, Clear). The
// editing thread waits until the audio thread is out of its vector (at most
// one vector); a vector that begins during the edit is output as silence
// instead of waiting, so the audio thread never blocks.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace signalshell {

template <class T>
class PendingSet {
public:
    explicit PendingSet(T const& initial)
    {
        for (T& slot : slots) slot = initial;
    }

    // Message threads: makes value the newest record.
    void Publish(T const& value)
    {
        std::lock_guard<std::mutex> lock(writers);
        slots[back] = value;
        const unsigned previous = middle.exchange(back | Fresh, std::memory_order_acq_rel);
        back = previous & IndexMask;
    }

    // Audio thread: the newest record when one was published since the last
    // call, else null. The record stays valid until the next call.
    T const* Acquire()
    {
        if ((middle.load(std::memory_order_relaxed) & Fresh) == 0) return nullptr;
        const unsigned previous = middle.exchange(front, std::memory_order_acq_rel);
        front = previous & IndexMask;
        return &slots[front];
    }

private:
    static constexpr unsigned Fresh = 4;
    static constexpr unsigned IndexMask = 3;

    T slots[3];
    std::mutex writers;             // main and scheduler threads may both publish
    unsigned back = 0;              // writers only
    std::atomic<unsigned> middle{1};
    unsigned front = 2;             // audio thread only
};

// A PendingSet with the record the audio thread last applied, the hand-over
// every object with a parameter record keeps.
template <class T>
struct PendingSettings {
    explicit PendingSettings(T const& initial) : pending(initial), applied(initial) {}

    // Audio thread: apply(record) with the newest record when it differs
    // (byte for byte) from the applied one, which it then becomes.
    template <class Apply>
    void ApplyIfChanged(Apply&& apply)
    {
        T const* p = pending.Acquire();
        if (!p || std::memcmp(p, &applied, sizeof *p) == 0) return;
        apply(*p);
        applied = *p;
    }

    PendingSet<T> pending;
    T applied;  // audio thread only, once the processor runs
};

class ProcessorGuard {
public:
    // Audio thread, at the start of a vector: false while an edit runs (the
    // vector is then silenced instead of processed).
    bool EnterProcess()
    {
        inProcess.store(true, std::memory_order_seq_cst);
        if (editing.load(std::memory_order_seq_cst)) {
            inProcess.store(false, std::memory_order_release);
            return false;
        }
        return true;
    }
    void LeaveProcess() { inProcess.store(false, std::memory_order_release); }

    // Message or main thread. Never call from a perform routine.
    void BeginEdit()
    {
        writers.lock();
        editing.store(true, std::memory_order_seq_cst);
        while (inProcess.load(std::memory_order_seq_cst)) std::this_thread::yield();
    }
    void EndEdit()
    {
        editing.store(false, std::memory_order_release);
        writers.unlock();
    }

private:
    std::mutex writers;
    std::atomic<bool> editing{false};
    std::atomic<bool> inProcess{false};
};

}  // namespace signalshell
