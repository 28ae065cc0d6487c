/*
 * Connects a program to a running JACK server as an audio client and calls its process function
 * once per period with the port buffers. Open records the server's rate and period, AddInputs and
 * AddOutputs register ports, Activate starts the callbacks and ConnectToSystem then wires the
 * ports to the hardware; Close undoes this and also runs from the destructor. JACK enters through
 * the static thunks, which get the object back from their void pointer. They share atomics with
 * the other methods: load figures, flags for a lost server or changed format, and the pair
 * closing_ and inCallback_ that lets Close wait for a running callback.
 */
#include "VornLiveClient.h"

#include <jack/jack.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vornlive {

namespace {

int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);  // answered in user space (vDSO)
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// libjack prints its own complaints (a missing server, for one) on stderr;
// the hosts say what went wrong in one line of their own instead.
void QuietJack(const char*) {}

}  // namespace

LiveClient::~LiveClient() { Close(); }

// Returns true at once when a client is already open, without looking at clientName. On failure
// client_ stays null, which the other methods test before they use it.
bool LiveClient::Open(const std::string& clientName, std::string& reason)
{
    if (client_) return true;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client_) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        reason = std::string("no JACK server to connect to") + (server ? std::string(" (server \"") + server + "\")" : "") +
                 ": start one (jackd -d alsa, or PipeWire's JACK) first";
        if ((status & JackServerFailed) == 0 && (status & JackNameNotUnique)) reason = "the client name " + clientName + " is taken";
        return false;
    }
    // Rate and period are stored before the callbacks are registered, because BufferSizeThunk and
    // SampleRateThunk compare against them to tell a real change from a report of the current
    // value.
    sampleRate_ = jack_get_sample_rate(client_);
    period_ = jack_get_buffer_size(client_);
    jack_on_info_shutdown(client_, ShutdownThunk, this);
    jack_set_xrun_callback(client_, XrunThunk, this);
    jack_set_freewheel_callback(client_, FreewheelThunk, this);
    jack_set_buffer_size_callback(client_, BufferSizeThunk, this);
    jack_set_sample_rate_callback(client_, SampleRateThunk, this);
    return true;
}

std::string LiveClient::Name() const { return client_ ? jack_get_client_name(client_) : std::string(); }

// Ports are numbered from 1: base "in" with count 2 gives "in_1" and "in_2". On a failure the
// ports already made stay registered and listed; only one with a shortened name is taken back.
bool LiveClient::AddPorts(const std::string& base, long count, bool input, std::string& reason)
{
    if (!client_ || active_) {
        reason = "ports are added before the client starts";
        return false;
    }
    for (long c = 1; c <= count; ++c) {
        const std::string name = base + "_" + std::to_string(c);
        jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0);
        // The server cuts a long name short, dropping the "_<n>" that tells
        // the ports apart.
        const std::string full = std::string(jack_get_client_name(client_)) + ":" + name;
        if (port && full != jack_port_name(port)) {
            reason = "the port name " + full + " is longer than JACK's " + std::to_string(std::strlen(jack_port_name(port))) +
                     " characters";
            jack_port_unregister(client_, port);
            return false;
        }
        if (!port) {
            reason = "could not make the port " + name;
            return false;
        }
        (input ? inputs_ : outputs_).push_back(port);
    }
    return true;
}

bool LiveClient::AddInputs(const std::string& base, long count, std::string& reason)
{
    return AddPorts(base, count, true, reason);
}

bool LiveClient::AddOutputs(const std::string& base, long count, std::string& reason)
{
    return AddPorts(base, count, false, reason);
}

// Everything the callbacks read is set before jack_activate, since JACK may run them on its own
// thread before that call returns.
bool LiveClient::Activate(ProcessFunction process, void* user, void (*threadInit)(void*), std::string& reason)
{
    if (!client_) return false;
    process_ = process;
    user_ = user;
    threadInit_ = threadInit;
    closing_.store(false);
    // Sized here so that ProcessThunk only fills in pointers and never allocates. The sizes keep
    // matching because AddPorts refuses new ports once active_ is set.
    inBuffers_.assign(inputs_.size(), nullptr);
    outBuffers_.assign(outputs_.size(), nullptr);
    jack_set_thread_init_callback(client_, ThreadInitThunk, this);
    jack_set_process_callback(client_, ProcessThunk, this);
    if (jack_activate(client_) != 0) {
        reason = "the JACK server would not start the client";
        return false;
    }
    active_ = true;
    return true;
}

// Call after Activate, as JACK connects only the ports of an active client. Ports are paired by
// position: with 4 outputs and 2 system playback ports, the first two are connected and one note
// reports 2 left over. Problems only add notes.
void LiveClient::ConnectToSystem(std::vector<std::string>& notes)
{
    if (!client_) return;
    auto connect = [&](const std::vector<jack_port_t*>& ours, unsigned long flags, bool ourIsInput) {
        // The flags are seen from JACK's side: a capture port of the hardware is an output, so our
        // inputs look for JackPortIsOutput. The result is null when nothing matches.
        const char** system = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
        size_t k = 0;
        for (; k < ours.size(); ++k) {
            if (!system || !system[k]) break;
            const char* mine = jack_port_name(ours[k]);
            // jack_connect takes the source first, hence the swapped arguments. EEXIST means the
            // two are already connected, which is as good as success.
            const int rc = ourIsInput ? jack_connect(client_, system[k], mine) : jack_connect(client_, mine, system[k]);
            if (rc != 0 && rc != EEXIST) notes.push_back(std::string("could not connect ") + mine + " and " + system[k]);
        }
        if (k < ours.size()) {
            notes.push_back(std::to_string(ours.size() - k) + (ourIsInput ? " capture" : " output") +
                            " port(s) left unconnected: the system has only " + std::to_string(k));
        }
        if (system) jack_free(system);
    };
    connect(inputs_, JackPortIsOutput, true);
    connect(outputs_, JackPortIsInput, false);
}

void LiveClient::Close()
{
    if (!client_) return;
    // The callback in progress finishes before the client goes. One stuck in
    // an object is waited for 1 s at most, within the hung-server watch.
    closing_.store(true);
    for (int waited = 0; inCallback_.load() && !serverLost_.load() && waited < 1000; ++waited) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    // After the server went away only the client's own resources are freed.
    if (active_ && !serverLost_.load()) jack_deactivate(client_);
    jack_client_close(client_);
    active_ = false;
    // A null client_ makes a second Close, such as the destructor's after an explicit one, do
    // nothing.
    client_ = nullptr;
}

// Zero in newRate_ or newPeriod_ means no change seen. Going from 48000 to 44100 and from 256 to
// 512 gives "its sample rate from 48000 to 44100 Hz and its period from 256 to 512 frames".
std::string LiveClient::FormatChange() const
{
    std::string text;
    if (const uint32_t rate = newRate_.load()) {
        text = "its sample rate from " + std::to_string(static_cast<long>(sampleRate_)) + " to " + std::to_string(rate) + " Hz";
    }
    if (const uint32_t period = newPeriod_.load()) {
        text += (text.empty() ? "its period from " : " and its period from ") + std::to_string(period_) + " to " +
                std::to_string(period) + " frames";
    }
    return text.empty() ? "its rate or period" : text;
}

bool LiveClient::ServerIsRealTime() const { return client_ && jack_is_realtime(client_); }

std::string LiveClient::LossReason() const
{
    return lossReasonSet_.load() ? std::string(lossReason_) : std::string();
}

// Mean and worst callback time since the previous call, as a share of one period. The totals only
// grow, so the last values taken are subtracted; the worst is reset by the exchange. At 48000 Hz
// and 256 frames a period lasts about 5333333 ns, so 10 callbacks totalling 8000000 ns average
// 800000 ns, or 15 percent.
void LiveClient::TakeLoad(double& meanPercent, double& worstPercent)
{
    const int64_t sum = sumNs_.load(std::memory_order_relaxed);
    const int64_t count = count_.load(std::memory_order_relaxed);
    const int64_t worst = worstNs_.exchange(0, std::memory_order_relaxed);
    const double periodNs = 1e9 * period_ / std::max(sampleRate_, 1.0);
    const int64_t n = count - takenCount_;
    meanPercent = n > 0 ? 100.0 * static_cast<double>(sum - takenSum_) / static_cast<double>(n) / periodNs : 0.0;
    worstPercent = 100.0 * static_cast<double>(worst) / periodNs;
    takenSum_ = sum;
    takenCount_ = count;
}

int LiveClient::ProcessThunk(uint32_t frames, void* arg)
{
    auto* self = static_cast<LiveClient*>(arg);
    const int64_t start = NowNs();
    // Set before closing_ is read, while Close sets closing_ before it reads inCallback_. With
    // sequentially consistent atomics at least one side sees the other, so process_ can't start
    // unnoticed by Close. Keep this order and the default memory order.
    self->inCallback_.store(true);
    if (self->closing_.load()) {
        self->inCallback_.store(false);
        for (jack_port_t* port : self->outputs_) std::memset(jack_port_get_buffer(port, frames), 0, sizeof(float) * frames);
        return 0;
    }
    for (size_t k = 0; k < self->inputs_.size(); ++k) {
        self->inBuffers_[k] = static_cast<const float*>(jack_port_get_buffer(self->inputs_[k], frames));
    }
    for (size_t k = 0; k < self->outputs_.size(); ++k) {
        self->outBuffers_[k] = static_cast<float*>(jack_port_get_buffer(self->outputs_[k], frames));
    }
    // process_ is only ever called with the period found at Open. Otherwise the outputs are
    // zeroed, since JACK would play whatever the buffers hold, and the run isn't counted in the
    // load.
    if (frames != self->period_ || self->formatChanged_.load(std::memory_order_relaxed)) {
        for (float* out : self->outBuffers_) std::memset(out, 0, sizeof(float) * frames);
        self->inCallback_.store(false);
        return 0;
    }
    self->process_(self->user_, self->inBuffers_.data(), self->outBuffers_.data(), frames);
    self->inCallback_.store(false);
    const int64_t took = NowNs() - start;
    // A separate load and store is enough for the totals, as this callback is their only writer
    // here.
    self->sumNs_.store(self->sumNs_.load(std::memory_order_relaxed) + took, std::memory_order_relaxed);
    self->count_.store(self->count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (took > self->worstNs_.load(std::memory_order_relaxed)) self->worstNs_.store(took, std::memory_order_relaxed);
    // Unlike worstNs_, this one isn't reset by TakeLoad, so it covers the whole run.
    if (took > self->worstRunNs_.load(std::memory_order_relaxed)) self->worstRunNs_.store(took, std::memory_order_relaxed);
    return 0;
}

void LiveClient::ThreadInitThunk(void* arg)
{
    auto* self = static_cast<LiveClient*>(arg);
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
        self->callbackRealTime_.store(policy == SCHED_FIFO || policy == SCHED_RR);
    }
    if (self->threadInit_) self->threadInit_(self->user_);
    // Stored last, so whoever sees it set also sees the final callbackRealTime_ and the effects of
    // threadInit_.
    self->callbackStarted_.store(true);
}

// The text is written before lossReasonSet_, so LossReason never reads it half done, and
// serverLost_ comes last, so the reason is ready for whoever notices the loss. A later call keeps
// the first reason.
void LiveClient::ShutdownThunk(jack_status_t, const char* reason, void* arg)
{
    auto* self = static_cast<LiveClient*>(arg);
    if (!self->lossReasonSet_.load()) {
        std::snprintf(self->lossReason_, sizeof(self->lossReason_), "%s", reason ? reason : "");
        self->lossReasonSet_.store(true);
    }
    self->serverLost_.store(true);
}

int LiveClient::XrunThunk(void* arg)
{
    static_cast<LiveClient*>(arg)->xruns_.fetch_add(1);
    return 0;
}

// freewheeling_ follows the current state, while freewheeled_ stays set once it has happened.
void LiveClient::FreewheelThunk(int starting, void* arg)
{
    auto* self = static_cast<LiveClient*>(arg);
    if (starting) self->freewheeled_.store(true);
    self->freewheeling_.store(starting != 0);
}

// The exchange succeeds only while newPeriod_ is 0, so the first change is kept: from 256 to 512
// and then 1024 leaves 512. period_ keeps its old value, and formatChanged_ silences ProcessThunk
// even if the size later returns to 256.
int LiveClient::BufferSizeThunk(uint32_t frames, void* arg)
{
    auto* self = static_cast<LiveClient*>(arg);
    if (frames != self->period_) {
        uint32_t none = 0;
        self->newPeriod_.compare_exchange_strong(none, frames);
        self->formatChanged_.store(true);
    }
    return 0;
}

// Works like BufferSizeThunk, with sampleRate_ cut to a whole number for the comparison.
int LiveClient::SampleRateThunk(uint32_t rate, void* arg)
{
    auto* self = static_cast<LiveClient*>(arg);
    if (self->sampleRate_ > 0 && rate != static_cast<uint32_t>(self->sampleRate_)) {
        uint32_t none = 0;
        self->newRate_.compare_exchange_strong(none, rate);
        self->formatChanged_.store(true);
    }
    return 0;
}

}  // namespace vornlive
