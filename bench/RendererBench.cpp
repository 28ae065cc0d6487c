// Renderer cost per block. Counters: "rtf" is the real-time factor (audio
// time over processing time, higher is better), "p99_us" the 99th percentile
// block time in microseconds, "budget_us" the block's audio duration.
// BM_SerialVsParallel renders the goal scene serially and in parallel block
// by block in turn (the machine's load falls on both alike), optionally with
// a load of its own: threads that keep every processor busy meanwhile.
// BM_SerialVsParallelPaced does the same at a host's pace, one block per
// block period. "serial_share" is the share of the parallel renderer's blocks
// its guard ran serially ("remeasures" the stretches it ran only to measure
// serial blocks again), "slow_share" that of its blocks slower than the
// serial block's median; the Unguarded forms always run parallel blocks.
// "over_serial", "over_probe" and "over_steady" are the shares of all blocks
// beyond the serial p99 that the guard ran serially, probing or steady
// ("over_probe_start" the probing ones among a probe's first 8 blocks);
// "over_excused" those of them, run parallel, below its slow threshold
// ("slow_us_median" its median over the run, "serial_tail_us" the serial
// tail it last measured).
#include "RendererLayouts.h"
#include "geometry/VornDefaultLayouts.h"
#include "vorn/VornVornalizerTS.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace Vorn;

namespace {

constexpr float kRate = 48000.0f;

enum Law { Vbap = 0, Hoa3 = 1, Binaural = 2 };

std::vector<CartesianVector> rings(unsigned int n)
{
    // n = 8: a cube; n = 24: three rings of eight.
    if (n == 8)
        return std::vector<CartesianVector>(Speakers::cube, Speakers::cube + 8);
    return vornbench::threeRingsOfEight();
}

struct Scene {
    std::unique_ptr<VornalizerThreadSafe> ts;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> ip, op;
};

std::unique_ptr<Scene> build(unsigned int sources, unsigned int speakers, unsigned int rooms, Law law,
                             unsigned int block, int workers)
{
    Pan::Type pan = Pan::vbap2d;
    Decoder::Type decoder = Decoder::Null;
    unsigned int numPan = speakers;
    if (law == Hoa3) {
        pan = Pan::hoa3d;
        decoder = Decoder::HOA3D;
        numPan = 16;
    } else if (law == Binaural) {
        pan = Pan::binaural;
        speakers = numPan = 2;
    }
    if (!Vornalizer::SupportsConfiguration(sources, speakers, 8, rooms, pan, numPan, decoder, 1,
                                           Vornalizer::AllSourcesAreMono, nullptr))
        return nullptr;
    auto s = std::make_unique<Scene>();
    s->ts.reset(new VornalizerThreadSafe(sources, speakers, 8, rooms, pan, numPan, decoder, 1,
                                         Vornalizer::AllSourcesAreMono, nullptr, workers));
    s->ts->Configure(kRate, block, true);
    if (law == Hoa3)
        s->ts->SetLoudspeakerPositions(rings(speakers));
    for (unsigned int i = 0; i < sources; ++i) {
        float const a = 2.0f * float(M_PI) * float(i) / float(sources);
        s->ts->SetSourcePosition(i, CartesianVector(3.0f * std::cos(a), 3.0f * std::sin(a), 0.0f));
        s->ts->SetSourceRoomId(i, i % rooms);
    }
    s->in.assign(sources, std::vector<float>(block));
    uint32_t seed = 1;
    for (auto& c : s->in)
        for (auto& v : c) {
            seed = seed * 1664525u + 1013904223u;
            v = float(int32_t(seed >> 8)) / float(1 << 23) * 0.1f;
        }
    s->out.assign(speakers, std::vector<float>(block));
    for (auto& c : s->in) s->ip.push_back(c.data());
    for (auto& c : s->out) s->op.push_back(c.data());
    return s;
}

void run(benchmark::State& state, Scene& s, unsigned int block, bool parallel)
{
    // The parallel block's own cost, whatever the guard would choose.
    if (parallel)
        s.ts->GetRenderer().SetBlockMode(VornalizerThreaded::BlockMode::Parallel);
    for (int warm = 0; warm < 50; ++warm)
        parallel ? s.ts->ProcessMultiThread(s.op.data(), s.ip.data(), block, tarnodsp::allActiveInputs)
                 : s.ts->Process(s.op.data(), s.ip.data(), block);
    std::vector<double> times;
    times.reserve(1 << 16);
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        if (parallel)
            s.ts->ProcessMultiThread(s.op.data(), s.ip.data(), block, tarnodsp::allActiveInputs);
        else
            s.ts->Process(s.op.data(), s.ip.data(), block);
        auto const t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::DoNotOptimize(s.out[0][0]);
    }
    std::sort(times.begin(), times.end());
    double mean = 0.0;
    for (double t : times) mean += t;
    mean /= double(std::max<size_t>(1, times.size()));
    double const budget = 1e6 * block / kRate;
    state.counters["rtf"] = budget / mean;
    state.counters["p99_us"] = times.empty() ? 0.0 : times[times.size() * 99 / 100];
    // The typical block, past the preemptions a shared machine adds to the mean.
    state.counters["median_us"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["budget_us"] = budget;
}

// Args: sources, speakers, rooms, law, vector size.
void BM_Serial(benchmark::State& state)
{
    auto const block = static_cast<unsigned int>(state.range(4));
    auto s = build(unsigned(state.range(0)), unsigned(state.range(1)), unsigned(state.range(2)), Law(state.range(3)),
                   block, 0);
    if (!s) {
        state.SkipWithError("configuration not supported");
        return;
    }
    run(state, *s, block, false);
}

// Args: workers; the goal scene (64 sources, 24 loudspeakers, 4 rooms, VBAP, 64 frames).
void BM_Parallel(benchmark::State& state)
{
    auto s = build(64, 24, 4, Vbap, 64, int(state.range(0)));
    run(state, *s, 64, true);
}

// Args: loudspeakers. The block right after a 3-D layout change sent from
// the message side (the setter, untimed, triangulates there), against the
// block's usual budget: 8 sources, VBAP on two rings.
void BM_LayoutChangeBlock(benchmark::State& state)
{
    auto const speakers = static_cast<unsigned int>(state.range(0));
    constexpr unsigned int block = 64;
    VornalizerThreadSafe ts(8, speakers, 8, 1, Pan::vbap, speakers, Decoder::Null, 1, Vornalizer::AllSourcesAreMono,
                            nullptr, 0);
    ts.Configure(kRate, block, true);
    std::vector<CartesianVector> layouts[2];
    for (unsigned int l = 0; l < 2; ++l)
        for (unsigned int k = 0; k < speakers; ++k) {
            float const a = 4.0f * float(M_PI) * float(k) / float(speakers) + 0.05f * float(l);
            layouts[l].emplace_back(std::cos(a), std::sin(a), k % 2 ? 0.8f : -0.1f);
        }
    std::vector<std::vector<float>> in(8, std::vector<float>(block, 0.01f)), out(speakers, std::vector<float>(block));
    std::vector<float*> ip, op;
    for (auto& c : in) ip.push_back(c.data());
    for (auto& c : out) op.push_back(c.data());
    std::vector<double> times;
    unsigned int l = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ts.SetLoudspeakerPositions(layouts[l ^= 1]);
        state.ResumeTiming();
        auto const t0 = std::chrono::steady_clock::now();
        ts.Process(op.data(), ip.data(), block);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(out[0][0]);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["budget_us"] = 1e6 * block / kRate;
}

// Busy threads that compete with the renderer for the processors, as other
// programs on a loaded machine would; each yields now and then, as builds and
// players do when they wait for memory or disk.
class LoadGenerator {
public:
    explicit LoadGenerator(unsigned int threads)
    {
        for (unsigned int t = 0; t < threads; ++t)
            workers.emplace_back([this, t] {
                volatile double x = 1.0 + t;
                while (!stop.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 200000; ++k)
                        x = x * 1.0000001 + 1e-9;
                    std::this_thread::yield();
                }
            });
    }
    ~LoadGenerator()
    {
        stop.store(true);
        for (auto& w : workers)
            w.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

// The calling thread at real-time priority, as a host's audio thread runs,
// while it lives (when the system allows it).
class RealtimeCaller {
public:
    explicit RealtimeCaller(bool on)
    {
        if (!on || pthread_getschedparam(pthread_self(), &policy, &saved) != 0)
            return;
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
        active = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }
    ~RealtimeCaller()
    {
        if (active)
            pthread_setschedparam(pthread_self(), policy, &saved);
    }
    bool Active() const { return active; }

private:
    int policy = SCHED_OTHER;
    sched_param saved{};
    bool active = false;
};

// Args: workers, load threads (0: none of the bench's own), calling thread
// at real-time priority (1) or not (0). Paced: each block starts on the next
// tick of the block period (1.33 ms), so the workers sleep between blocks,
// as they do in a host, instead of polling through back-to-back blocks.
void serialVsParallel(benchmark::State& state, bool paced, bool guarded = true)
{
    constexpr unsigned int block = 64;
    auto serial = build(64, 24, 4, Vbap, block, 0);
    auto parallel = build(64, 24, 4, Vbap, block, int(state.range(0)));
    if (!guarded)
        parallel->ts->GetRenderer().SetBlockMode(VornalizerThreaded::BlockMode::Parallel);
    LoadGenerator load(static_cast<unsigned int>(state.range(1)));
    RealtimeCaller caller(state.range(2) != 0);
    if (state.range(2) != 0 && !caller.Active()) {
        state.SkipWithError("real-time scheduling refused");
        return;
    }
    auto const period = std::chrono::nanoseconds(static_cast<long long>(1e9 * block / kRate));
    auto tick = std::chrono::steady_clock::now();
    auto const wait = [&] {
        if (!paced)
            return;
        tick += period;
        std::this_thread::sleep_until(tick);
    };
    // Past the parallel renderer's first serial blocks, which learn what a
    // serial block costs.
    for (int warm = 0; warm < 300; ++warm) {
        wait();
        serial->ts->Process(serial->op.data(), serial->ip.data(), block);
        wait();
        parallel->ts->ProcessMultiThread(parallel->op.data(), parallel->ip.data(), block, tarnodsp::allActiveInputs);
    }
    std::vector<double> ts, tp;
    // The guard's mode before each block: 0 serial, 1 probing, 2 steady.
    std::vector<unsigned char> modes;
    // And its slow threshold then.
    std::vector<double> thresholds;
    ts.reserve(1 << 16);
    tp.reserve(1 << 16);
    modes.reserve(1 << 16);
    thresholds.reserve(1 << 16);
    auto const& guard = parallel->ts->GetRenderer().GetGuard();
    auto const serialBlocks = guard.GetNumSerialBlocks();
    for (auto _ : state) {
        wait();
        auto const t0 = std::chrono::steady_clock::now();
        serial->ts->Process(serial->op.data(), serial->ip.data(), block);
        auto const t1 = std::chrono::steady_clock::now();
        wait();
        using Mode = libtarnothreads::ParallelGuard::Mode;
        unsigned char const mode = !guarded ? 2 : guard.GetMode() == Mode::Serial ? 0 : guard.GetMode() == Mode::Probe ? 1 : 2;
        std::uint32_t const thr = guard.GetSlowThreshold();
        auto const t2 = std::chrono::steady_clock::now();
        parallel->ts->ProcessMultiThread(parallel->op.data(), parallel->ip.data(), block, tarnodsp::allActiveInputs);
        auto const t3 = std::chrono::steady_clock::now();
        if (ts.size() < ts.capacity()) {
            ts.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            tp.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
            modes.push_back(mode);
            thresholds.push_back(1e-3 * thr);
        }
    }
    double const budget = 1e6 * block / kRate;
    double const ms = percentile(ts, 0.5), mp = percentile(tp, 0.5);
    state.counters["rtf_serial"] = budget / ms;
    state.counters["rtf_parallel"] = budget / mp;
    state.counters["speedup"] = ms / mp;
    state.counters["p99_serial_us"] = percentile(ts, 0.99);
    state.counters["p99_parallel_us"] = percentile(tp, 0.99);
    state.counters["budget_us"] = budget;
    state.counters["serial_share"] =
        double(guard.GetNumSerialBlocks() - serialBlocks) /
        double(std::max<size_t>(1, state.iterations()));
    state.counters["backoffs"] = double(guard.GetNumBackoffs());
    state.counters["remeasures"] = double(guard.GetNumRemeasures());
    state.counters["serial_estimate_us"] = 1e-3 * guard.GetSerialEstimate();
    state.counters["slow_us"] = 1e-3 * guard.GetSlowThreshold();
    state.counters["serial_tail_us"] = 1e-3 * guard.GetSerialTail();
    state.counters["slow_share"] =
        double(std::count_if(tp.begin(), tp.end(), [ms](double t) { return t > ms; })) /
        double(std::max<size_t>(1, tp.size()));
    // Where the guarded blocks beyond the serial p99 come from: the share of
    // all blocks that are beyond it and ran serially, probing or steady.
    double const p99s = percentile(ts, 0.99);
    double over[3] = {0, 0, 0};
    for (size_t i = 0; i < tp.size(); ++i)
        if (tp[i] > p99s)
            over[modes[i]] += 1.0 / double(tp.size());
    // Those of the probing ones among a probe's first 8 blocks.
    double overProbeStart = 0;
    for (size_t i = 0, run = 0; i < tp.size(); ++i) {
        run = modes[i] == 1 ? run + 1 : 0;
        if (modes[i] == 1 && run <= 8 && tp[i] > p99s)
            overProbeStart += 1.0 / double(tp.size());
    }
    state.counters["over_probe_start"] = overProbeStart;
    state.counters["over_serial"] = over[0];
    state.counters["over_probe"] = over[1];
    state.counters["over_steady"] = over[2];
    // Guarded blocks beyond the serial p99 that the guard did not count as
    // slow (its threshold above them), and its threshold's median.
    double excused = 0;
    std::vector<double> th;
    for (size_t i = 0; i < tp.size(); ++i)
        if (modes[i] != 0) {
            th.push_back(thresholds[i]);
            if (tp[i] > p99s && tp[i] <= thresholds[i])
                excused += 1.0 / double(tp.size());
        }
    state.counters["over_excused"] = excused;
    state.counters["slow_us_median"] = percentile(th, 0.5);
}

void BM_SerialVsParallel(benchmark::State& state) { serialVsParallel(state, false); }
void BM_SerialVsParallelPaced(benchmark::State& state) { serialVsParallel(state, true); }
void BM_SerialVsParallelUnguarded(benchmark::State& state) { serialVsParallel(state, false, false); }
void BM_SerialVsParallelPacedUnguarded(benchmark::State& state) { serialVsParallel(state, true, false); }

// The goal scene with the rooms' clusters and with one cluster per source,
// block by block in turn. Args: sources, rooms.
void BM_RoomClusters(benchmark::State& state)
{
    constexpr unsigned int block = 64;
    unsigned int const sources = unsigned(state.range(0)), rooms = unsigned(state.range(1));
    auto shared = build(sources, 24, rooms, Vbap, block, 0);
    auto own = build(sources, 24, rooms, Vbap, block, 0);
    own->ts->GetRenderer().EnableRoomClusters(false);
    for (int warm = 0; warm < 50; ++warm) {
        shared->ts->Process(shared->op.data(), shared->ip.data(), block);
        own->ts->Process(own->op.data(), own->ip.data(), block);
    }
    std::vector<double> ta, tb;
    ta.reserve(1 << 16);
    tb.reserve(1 << 16);
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        shared->ts->Process(shared->op.data(), shared->ip.data(), block);
        auto const t1 = std::chrono::steady_clock::now();
        own->ts->Process(own->op.data(), own->ip.data(), block);
        auto const t2 = std::chrono::steady_clock::now();
        if (ta.size() < ta.capacity()) {
            ta.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            tb.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    double const budget = 1e6 * block / kRate;
    double const ma = percentile(ta, 0.5), mb = percentile(tb, 0.5);
    state.counters["rtf_room_clusters"] = budget / ma;
    state.counters["rtf_source_clusters"] = budget / mb;
    state.counters["speedup"] = mb / ma;
}

// Binaural scenes timed long enough that the scene's set-up does not weigh
// in a profile. Args: sources, rooms.
void BM_Binaural(benchmark::State& state)
{
    constexpr unsigned int block = 64;
    auto s = build(unsigned(state.range(0)), 2, unsigned(state.range(1)), Binaural, block, 0);
    run(state, *s, block, false);
}

void serialArgs(benchmark::internal::Benchmark* b)
{
    for (int law : {Vbap, Hoa3, Binaural})
        for (int block : {64, 512})
            for (int rooms : {1, 4})
                for (int speakers : {8, 24}) {
                    if (law == Binaural && speakers == 24)
                        continue;  // headphones: two outputs whatever the layout
                    for (int sources : {1, 8, 32, 64})
                        b->Args({sources, speakers, rooms, law, block});
                }
    b->ArgNames({"src", "spk", "rooms", "law", "vec"});
    b->MinTime(0.05);
    b->UseRealTime();
}

} // namespace

BENCHMARK(BM_Serial)->Apply(serialArgs);
BENCHMARK(BM_Binaural)->Args({64, 1})->Args({64, 4})->Args({16, 1})->ArgNames({"src", "rooms"})->MinTime(3.0)->UseRealTime();
// The goal scene with a timed part long enough for a profile to see past the setup.
BENCHMARK(BM_Serial)
    ->Args({64, 24, 4, Vbap, 64})
    ->ArgNames({"src", "spk", "rooms", "law", "vec"})
    ->MinTime(8.0)
    ->UseRealTime();
BENCHMARK(BM_LayoutChangeBlock)->Arg(24)->Arg(64)->ArgName("speakers")->UseRealTime();
BENCHMARK(BM_Parallel)->DenseRange(0, 8)->ArgName("workers")->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RoomClusters)->Args({64, 4})->Args({64, 1})->Args({16, 4})->ArgNames({"src", "rooms"})->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SerialVsParallel)
    ->ArgsProduct({{2, 4, 8, 14}, {0, 15}, {0, 1}})
    ->ArgNames({"workers", "load", "rt"})
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_SerialVsParallelPaced)
    ->ArgsProduct({{8}, {0, 15}, {0, 1}})
    ->ArgNames({"workers", "load", "rt"})
    ->MinTime(3.0)
    ->UseRealTime();
BENCHMARK(BM_SerialVsParallelUnguarded)
    ->ArgsProduct({{8}, {0, 15}, {0, 1}})
    ->ArgNames({"workers", "load", "rt"})
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_SerialVsParallelPacedUnguarded)
    ->ArgsProduct({{8}, {0, 15}, {0, 1}})
    ->ArgNames({"workers", "load", "rt"})
    ->MinTime(3.0)
    ->UseRealTime();
BENCHMARK_MAIN();
