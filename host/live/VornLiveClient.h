#pragma once
// The JACK client of both hosts' live runs: ports, connections, the process
// callback (the host's audio thread), server loss, xruns and DSP load. One
// client per process; every call here is for the main thread unless it says
// otherwise.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <jack/types.h>

namespace vornlive {

// The audio thread's work: ins and outs hold one buffer per registered port,
// in registration order, each of frames samples. Real-time: no allocation,
// lock, system call or console output.
using ProcessFunction = void (*)(void* user, const float* const* ins, float* const* outs, uint32_t frames);

class LiveClient {
public:
    LiveClient() = default;
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Connects to the running server (never starts one); false with a reason.
    bool Open(const std::string& clientName, std::string& reason);
    double SampleRate() const { return sampleRate_; }
    uint32_t Period() const { return period_; }
    // The name the server gave the client (it may add a suffix).
    std::string Name() const;

    // Ports "<base>_1" ... "<base>_<count>"; before Activate. May allocate.
    bool AddInputs(const std::string& base, long count, std::string& reason);
    bool AddOutputs(const std::string& base, long count, std::string& reason);
    size_t NumInputs() const { return inputs_.size(); }
    size_t NumOutputs() const { return outputs_.size(); }

    // Starts the callback. The first call on the audio thread is
    // threadInit (may be null), made before any process call.
    bool Activate(ProcessFunction process, void* user, void (*threadInit)(void*), std::string& reason);
    // Our inputs from the physical capture ports and our outputs to the
    // physical playback ports, in order; lines for what stays unconnected.
    void ConnectToSystem(std::vector<std::string>& notes);
    // Stops the callback (returns once it no longer runs) and closes.
    void Close();

    // Whether the server runs real-time, and whether our callback thread got
    // a real-time policy (known after the first callback).
    bool ServerIsRealTime() const;
    bool CallbackIsRealTime() const { return callbackRealTime_.load(); }
    bool CallbackStarted() const { return callbackStarted_.load(); }

    // Set by the server's threads; read by the main thread.
    bool ServerLost() const { return serverLost_.load(); }
    std::string LossReason() const;
    // The server changed its rate or period after Activate: the callback
    // outputs silence from then on and the run should end.
    bool FormatChanged() const { return formatChanged_.load(); }
    // What changed, for a message: "its period from 256 to 512 frames".
    std::string FormatChange() const;
    long Xruns() const { return xruns_.load(); }
    // Whether the server ran the clients in freewheel mode (as fast as they
    // go) at any time since the start.
    bool Freewheeled() const { return freewheeled_.load(); }
    // Whether it does now (read in the callback).
    bool Freewheeling() const { return freewheeling_.load(std::memory_order_relaxed); }

    // Load since the last call: mean and worst callback time in percent of
    // the period. Worst callback time of the whole run in microseconds.
    void TakeLoad(double& meanPercent, double& worstPercent);
    double WorstCallbackMicroseconds() const { return worstRunNs_.load() / 1000.0; }
    double PeriodMicroseconds() const { return 1e6 * period_ / sampleRate_; }

private:
    static int ProcessThunk(uint32_t frames, void* arg);
    static void ThreadInitThunk(void* arg);
    static void ShutdownThunk(jack_status_t code, const char* reason, void* arg);
    static int XrunThunk(void* arg);
    static void FreewheelThunk(int starting, void* arg);
    static int BufferSizeThunk(uint32_t frames, void* arg);
    static int SampleRateThunk(uint32_t rate, void* arg);
    bool AddPorts(const std::string& base, long count, bool input, std::string& reason);

    _jack_client* client_ = nullptr;
    double sampleRate_ = 0;
    uint32_t period_ = 0;
    bool active_ = false;
    std::vector<_jack_port*> inputs_, outputs_;
    std::vector<const float*> inBuffers_;
    std::vector<float*> outBuffers_;
    ProcessFunction process_ = nullptr;
    void* user_ = nullptr;
    void (*threadInit_)(void*) = nullptr;

    std::atomic<bool> serverLost_{false};
    std::atomic<bool> formatChanged_{false};
    std::atomic<uint32_t> newPeriod_{0}, newRate_{0};  // the first change of each
    // Close raises closing_ and waits while inCallback_ is up: libjack cancels
    // a callback thread still running when the client closes, asynchronously,
    // and an unwind through the objects' perform code ends the process.
    std::atomic<bool> closing_{false};
    std::atomic<bool> inCallback_{false};
    std::atomic<bool> callbackStarted_{false};
    std::atomic<bool> callbackRealTime_{false};
    std::atomic<long> xruns_{0};
    std::atomic<bool> freewheeled_{false};
    std::atomic<bool> freewheeling_{false};
    char lossReason_[256] = {};
    std::atomic<bool> lossReasonSet_{false};
    // Callback times, written by the audio thread only.
    std::atomic<int64_t> sumNs_{0};
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> worstNs_{0};
    std::atomic<int64_t> worstRunNs_{0};
    int64_t takenSum_ = 0, takenCount_ = 0;
};

}  // namespace vornlive
