#pragma once
// A flag with a condition variable. Each successful Wait consumes the signal.

#include <memory>

namespace libtarnothreads {

class WaitableEvent {
public:
    // With trueOnTimeout set, Wait reports true after a time-out as well;
    // callers that must know whether the event came build it with false.
    explicit WaitableEvent(bool trueOnTimeout = true);
    ~WaitableEvent();
    WaitableEvent(WaitableEvent const&) = delete;
    WaitableEvent& operator=(WaitableEvent const&) = delete;

    void Signal() const;
    void Reset() const;
    // ms < 0 waits without limit. The flag is cleared before returning.
    bool Wait(int ms = -1) const;

private:
    struct Record;
    std::unique_ptr<Record> record_;
    bool trueOnTimeout_;
};

} // namespace libtarnothreads
