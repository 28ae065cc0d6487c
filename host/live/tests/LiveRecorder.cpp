// The live tests' own JACK client: records the ports it is told to, plays a
// sine into others, writes what it heard as a float WAV file, and prints the
// period, the frames and the xruns it saw.
//
//   vorn_live_recorder --probe
//   vorn_live_recorder --reclaim
//   vorn_live_recorder --seconds S --out FILE [--from PORT]... [--to PORT]...
//                      [--sine HZ] [--amplitude A] [--wait SECONDS]
//                      [--type-fd FD --type TEXT (--type-at-frame N | --type-when C VALUE)]
//
// --type writes TEXT and a newline to FD (the standard input of the client
// under test) from the callback, once the recording reaches frame N or
// recorded channel C reaches VALUE: a typed line at a known point of the
// sound, whatever the machine's load does to the wall clock.
//
// --reclaim frees the entries dead servers left in the machine's server
// table (see JackServerTable.h).
#include <jack/jack.h>
#include <sndfile.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JackServerTable.h"

namespace {

struct Recorder {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ins, outs;
    std::vector<float> recording;  // interleaved
    long frames = 0;               // to record
    std::atomic<long> recorded{0};
    std::atomic<bool> recording_on{false};
    double sine = 0, amplitude = 0.5, phase = 0, rate = 48000;
    std::atomic<bool> lost{false};
    std::atomic<long> xruns{0};
    int typeFd = -1;
    std::string typeText;
    long typeAtFrame = -1;
    long typeChannel = -1;
    float typeValue = 0;
    std::atomic<long> typedFrame{-1};
};

int Xrun(void* arg)
{
    auto* r = static_cast<Recorder*>(arg);
    if (r->recording_on.load()) r->xruns.fetch_add(1);
    return 0;
}

int Process(jack_nframes_t n, void* arg)
{
    auto* r = static_cast<Recorder*>(arg);
    for (jack_port_t* p : r->outs) {
        auto* out = static_cast<float*>(jack_port_get_buffer(p, n));
        double phase = r->phase;
        for (jack_nframes_t i = 0; i < n; ++i) {
            out[i] = static_cast<float>(r->amplitude * std::sin(2 * M_PI * phase));
            phase += r->sine / r->rate;
        }
    }
    r->phase = std::fmod(r->phase + r->sine * n / r->rate, 1.0);
    if (!r->recording_on.load()) return 0;
    const long done = r->recorded.load();
    const long take = std::min<long>(n, r->frames - done);
    const size_t channels = r->ins.size();
    for (size_t c = 0; c < channels; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(r->ins[c], n));
        for (long i = 0; i < take; ++i) r->recording[static_cast<size_t>(done + i) * channels + c] = in[i];
    }
    if (r->typeFd >= 0 && r->typedFrame.load() < 0) {
        for (long i = 0; i < take; ++i) {
            const bool due = r->typeAtFrame >= 0
                                 ? done + i >= r->typeAtFrame
                                 : r->recording[static_cast<size_t>(done + i) * channels + static_cast<size_t>(r->typeChannel)] >= r->typeValue;
            if (due) {
                r->typedFrame.store(done + i);
                if (write(r->typeFd, r->typeText.data(), r->typeText.size())) {}
                break;
            }
        }
    }
    r->recorded.store(done + take);
    return 0;
}

void Shutdown(void* arg) { static_cast<Recorder*>(arg)->lost.store(true); }

double MonotonicUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> from, to;
    double seconds = 1, wait = 10;
    std::string out;
    bool probe = false;
    Recorder r;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--probe") probe = true;
        else if (a == "--reclaim") {
            ReclaimDeadJackServers("recorder");
            return 0;
        }
        else if (a == "--seconds") seconds = std::atof(next());
        else if (a == "--out") out = next();
        else if (a == "--from") from.push_back(next());
        else if (a == "--to") to.push_back(next());
        else if (a == "--sine") r.sine = std::atof(next());
        else if (a == "--amplitude") r.amplitude = std::atof(next());
        else if (a == "--wait") wait = std::atof(next());
        else if (a == "--type-fd") r.typeFd = std::atoi(next());
        else if (a == "--type") r.typeText = std::string(next()) + "\n";
        else if (a == "--type-at-frame") r.typeAtFrame = std::atol(next());
        else if (a == "--type-when") {
            r.typeChannel = std::atol(next());
            r.typeValue = static_cast<float>(std::atof(next()));
        }
        else {
            std::fprintf(stderr, "recorder: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    jack_status_t status{};
    // A server busy with clients coming and going may refuse one for a moment.
    for (int tries = probe ? 1 : 20; tries > 0 && !r.client; --tries) {
        r.client = jack_client_open(probe ? "vorn_probe" : "vorn_recorder", JackNoStartServer, &status);
        if (!r.client && tries > 1) usleep(100000);
    }
    if (!r.client) {
        std::fprintf(stderr, "recorder: no server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    if (probe) {
        jack_client_close(r.client);
        return 0;
    }
    r.rate = jack_get_sample_rate(r.client);
    for (size_t k = 0; k < from.size(); ++k) {
        r.ins.push_back(jack_port_register(r.client, ("in_" + std::to_string(k + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0));
    }
    for (size_t k = 0; k < to.size(); ++k) {
        r.outs.push_back(jack_port_register(r.client, ("out_" + std::to_string(k + 1)).c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    r.frames = static_cast<long>(seconds * r.rate);
    r.recording.assign(static_cast<size_t>(r.frames) * std::max<size_t>(from.size(), 1), 0.f);
    jack_on_shutdown(r.client, Shutdown, &r);
    jack_set_process_callback(r.client, Process, &r);
    jack_set_xrun_callback(r.client, Xrun, &r);
    if (jack_activate(r.client) != 0) return 1;
    // The ports of the client under test appear when it has started.
    const double deadline = MonotonicUs() + wait * 1e6;
    auto connectAll = [&]() {
        for (size_t k = 0; k < from.size(); ++k) {
            if (!jack_port_by_name(r.client, from[k].c_str())) return false;
        }
        for (size_t k = 0; k < to.size(); ++k) {
            if (!jack_port_by_name(r.client, to[k].c_str())) return false;
        }
        // A busy server may refuse a request: ask until each cord is there.
        bool all = true;
        for (size_t k = 0; k < from.size(); ++k) {
            if (!jack_port_connected_to(r.ins[k], from[k].c_str())) {
                jack_connect(r.client, from[k].c_str(), jack_port_name(r.ins[k]));
                all = all && jack_port_connected_to(r.ins[k], from[k].c_str());
            }
        }
        for (size_t k = 0; k < to.size(); ++k) {
            if (!jack_port_connected_to(r.outs[k], to[k].c_str())) {
                jack_connect(r.client, jack_port_name(r.outs[k]), to[k].c_str());
                all = all && jack_port_connected_to(r.outs[k], to[k].c_str());
            }
        }
        return all;
    };
    while (!connectAll()) {
        if (MonotonicUs() > deadline || r.lost.load()) {
            std::fprintf(stderr, "recorder: the ports did not appear\n");
            return 1;
        }
        usleep(2000);
    }
    r.recording_on.store(true);
    while (r.recorded.load() < r.frames && !r.lost.load()) usleep(5000);
    const long got = r.recorded.load();
    const jack_nframes_t period = jack_get_buffer_size(r.client);
    jack_deactivate(r.client);
    jack_client_close(r.client);
    if (!out.empty() && !from.empty()) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(r.rate);
        info.channels = static_cast<int>(from.size());
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* sf = sf_open(out.c_str(), SFM_WRITE, &info);
        if (!sf) return 1;
        sf_writef_float(sf, r.recording.data(), got);
        sf_close(sf);
    }
    std::printf("rate %.0f\nperiod %u\nframes %ld\nxruns %ld\ntyped_frame %ld\n", r.rate, period, got, r.xruns.load(),
                r.typedFrame.load());
    return got == r.frames ? 0 : 1;
}
