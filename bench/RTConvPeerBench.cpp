// The convolver against zita-convolver (the peer, linked only here) in one
// run: CPU and wall time of 30 s of audio at 48 kHz for 8 channels with a
// 65,536-tap response each and for 1 channel with 480,000 taps, 64-frame
// vectors and 64-sample first partitions in both; and the real FFT against
// FFTW's r2c / c2r, ours and FFTW's interleaved over several rounds.
// "grid": CPU time per second of audio over a table of channel layouts,
// response lengths and vector sizes.
#include "rtconv/VornMultiRTConvTS.h"
#include "rtconv/VornRTConv.h"

#include <sys/resource.h>

#include <fftw3.h>
#include <zita-convolver.h>

#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    uint32_t s = seed * 2654435761u + 1u;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / static_cast<float>(1u << 23) - 1.f;
    }
    return v;
}

double Seconds(clockid_t id)
{
    timespec t;
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Timing {
    double cpu, wall;
};

template <typename Fn>
Timing Time(Fn fn)
{
    const double c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
    fn();
    return {Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0, Seconds(CLOCK_MONOTONIC) - w0};
}

// The peer's threads stop asynchronously and still touch its state for a
// moment after it reports them stopped: freeing it at once corrupted the heap
// now and then (seen under valgrind), so give them time. A thread that starts
// after the stop request misses it and waits for good: StartPeer lets them
// start first.
void StartPeer(Convproc& z)
{
    z.start_process(0, SCHED_OTHER);
    usleep(50000);
}

void StopPeer(Convproc& z)
{
    z.stop_process();
    while (!z.check_stop()) usleep(1000);
    usleep(50000);
    z.cleanup();
}

constexpr unsigned V = 64;
constexpr unsigned Rate = 48000;
constexpr size_t Vectors = 30u * Rate / V;

Timing Ours(unsigned channels, unsigned taps)
{
    std::vector<std::unique_ptr<rtconv::RTConv>> convs;
    for (unsigned c = 0; c < channels; ++c) {
        convs.emplace_back(new rtconv::RTConv(1, V));
        const auto h = Noise(taps, 10 + c);
        convs.back()->SetFIR(h.data(), taps, 0);
        convs.back()->Configure(static_cast<float>(Rate), V, true);
    }
    const auto x = Noise(V * 64, 3);
    std::vector<float> out(V);
    float* o = out.data();
    double sink = 0;
    Timing t = Time([&] {
        for (size_t v = 0; v < Vectors; ++v)
            for (auto& c : convs) {
                float* i = const_cast<float*>(x.data() + (v % 64) * V);
                c->Process(&o, &i, V);
                sink += out[0];
            }
    });
    if (sink == 12345.678) std::printf(" ");
    return t;
}

Timing Peer(unsigned channels, unsigned taps)
{
    Convproc z;
    z.configure(channels, channels, taps, V, V, Convproc::MAXPART, 1.f / static_cast<float>(channels));
    for (unsigned c = 0; c < channels; ++c) {
        auto h = Noise(taps, 10 + c);
        z.impdata_create(c, c, 1, h.data(), 0, static_cast<int32_t>(taps));
    }
    StartPeer(z);
    const auto x = Noise(V * 64, 3);
    double sink = 0;
    Timing t = Time([&] {
        for (size_t v = 0; v < Vectors; ++v) {
            for (unsigned c = 0; c < channels; ++c) std::copy_n(x.data() + (v % 64) * V, V, z.inpdata(c));
            z.process(true);
            for (unsigned c = 0; c < channels; ++c) sink += z.outdata(c)[0];
        }
    });
    StopPeer(z);
    if (sink == 12345.678) std::printf(" ");
    return t;
}

// Exposes the convolver's transforms, with an unlimited budget.
struct FFTProbe : rtconv::RTConv {
    explicit FFTProbe(unsigned n) : RTConv(1, 64)
    {
        for (unsigned s = 2; s <= n; s *= 2) initializeFFTLookupAndBitrev(s);
        budgetLimit = 1 << 30;
    }
    // The transforms the partition tasks run, with an unlimited budget.
    void Forward(float* in, rtconv::_complex_t* out, rtconv::_complex_t* work, unsigned n)
    {
        budgetSpent = 0;
        task.state = 5;
        task.workBuffer = work;
        rtconv_rfft(in, out, n, &task);
    }
    void Inverse(rtconv::_complex_t* in, float* out, unsigned n)
    {
        budgetSpent = 0;
        task.state = 5;
        rtconv_rifft(in, out, n, &task);
    }
    rtconv::_rtconv_task_t task;
};

void FFTs(unsigned from, unsigned to)
{
    std::printf("\nreal FFT, forward + inverse, ns per pair (best of 15 rounds, interleaved)\n");
    std::printf("%8s %12s %12s %8s\n", "points", "ours", "FFTW", "ratio");
    for (unsigned n = from; n <= to; n *= 2) {
        FFTProbe probe(n);
        // Both sides' arrays in one arena, each 17 cache lines further into
        // a page than the one before: large allocations of their own would
        // all start at the same offset in a page, and then the loads of one
        // array alias the stores of another (first-level sets, store
        // forwarding), by chance of the allocator rather than the transform.
        const size_t slot = n + 1024;               // floats: n + 2 needed, and the offset
        float* arena = fftwf_alloc_real(6 * slot);  // six arrays
        auto place = [&](int k) { return arena + k * slot + k * 17 * 16 % 1024; };
        auto* z = reinterpret_cast<rtconv::_complex_t*>(place(0));
        auto* work = reinterpret_cast<rtconv::_complex_t*>(place(1));
        float* back = place(2);
        float* x = place(3);
        const auto noise = Noise(n, 5);
        std::copy(noise.begin(), noise.end(), x);
        float* ft = place(4);
        auto* ff = reinterpret_cast<fftwf_complex*>(place(5));
        fftwf_plan fw = fftwf_plan_dft_r2c_1d(static_cast<int>(n), ft, ff, FFTW_MEASURE);
        fftwf_plan bw = fftwf_plan_dft_c2r_1d(static_cast<int>(n), ff, ft, FFTW_MEASURE);
        const unsigned reps = std::max(20u, (1u << 23) / n);
        double bestOurs = 1e9, bestPeer = 1e9;
        for (int round = 0; round < 15; ++round) {
            Timing a = Time([&] {
                for (unsigned r = 0; r < reps; ++r) {
                    probe.Forward(x, z, work, n);
                    probe.Inverse(z, back, n);
                }
            });
            Timing b = Time([&] {
                for (unsigned r = 0; r < reps; ++r) {
                    std::copy_n(x, n, ft);
                    fftwf_execute(fw);
                    fftwf_execute(bw);
                }
            });
            bestOurs = std::min(bestOurs, a.cpu / reps * 1e9);
            bestPeer = std::min(bestPeer, b.cpu / reps * 1e9);
        }
        std::printf("%8u %12.0f %12.0f %8.2f\n", n, bestOurs, bestPeer, bestOurs / bestPeer);
        fftwf_destroy_plan(fw);
        fftwf_destroy_plan(bw);
        fftwf_free(arena);
    }
}

// Eight 5 s responses loaded one by one into an 8 x 8 matrix while audio
// runs: each load transforms only its own response.
void MatrixLoad()
{
    rtconv::MultiRTConvThreadSafe conv(8, 8, 64);
    conv.Configure(static_cast<float>(Rate), V, true);
    std::vector<std::vector<float>> outs(64, std::vector<float>(V));
    std::vector<float*> o;
    for (auto& v : outs) o.push_back(v.data());
    const auto x = Noise(V, 3);
    std::vector<float*> in(8, const_cast<float*>(x.data()));
    double loads = 0;
    for (unsigned f = 0; f < 8; ++f) {
        const auto h = Noise(5 * Rate, 40 + f);
        loads += Time([&] { conv.SetFIR(h.data(), static_cast<unsigned>(h.size()), f); }).wall;
        for (int v = 0; v < 4; ++v) conv.Process(o.data(), in.data(), V);
    }
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    std::printf("\n8 loads of 5 s responses into 8 x 8: %.2f s, peak resident %.0f MB\n", loads,
                static_cast<double>(u.ru_maxrss) / 1024.0);
}

}  // namespace

// The grid of cases: an n x n matrix (every input to every output through a
// response of its own, outputs summed), the host's vector as the first
// partition on both sides where the peer allows it (its first partition is
// at least 64 samples, and 16 vectors at most). CPU time of the whole process
// per second of audio, so the peer's own threads count too. Below 64 frames
// ours also runs with the peer's first partition ("ours@part": same latency).
struct GridCase {
    unsigned n, taps, block;
};

// Audio long enough that every partition size runs several times, and the
// cheap cases take some milliseconds of CPU time.
double GridSeconds(GridCase c) { return c.taps >= 48000 || c.n == 8 ? 4.0 : 8.0; }

size_t CountThreads()
{
    size_t count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count;
}

// firstPart: our first partition (the host's vector, or the peer's when larger).
double GridOurs(GridCase c, unsigned firstPart)
{
    std::vector<std::unique_ptr<rtconv::RTConv>> convs;
    for (unsigned i = 0; i < c.n; ++i) {
        convs.emplace_back(new rtconv::RTConv(c.n, firstPart));
        for (unsigned o = 0; o < c.n; ++o) {
            const auto h = Noise(c.taps, 10 + i * c.n + o);
            convs.back()->SetFIR(h.data(), c.taps, o);
        }
        convs.back()->Configure(static_cast<float>(Rate), c.block, true);
    }
    const auto x = Noise(c.block * 64, 3);
    std::vector<std::vector<float>> parts(c.n, std::vector<float>(c.block)), sums(c.n, std::vector<float>(c.block));
    std::vector<float*> p;
    for (auto& v : parts) p.push_back(v.data());
    const size_t vectors = static_cast<size_t>(GridSeconds(c) * Rate / c.block);
    double sink = 0;
    const Timing t = Time([&] {
        for (size_t v = 0; v < vectors; ++v) {
            for (auto& s : sums) std::fill(s.begin(), s.end(), 0.f);
            for (unsigned i = 0; i < c.n; ++i) {
                float* in = const_cast<float*>(x.data() + ((v + i) % 64) * c.block);
                convs[i]->Process(p.data(), &in, c.block);
                for (unsigned o = 0; o < c.n; ++o)
                    for (unsigned k = 0; k < c.block; ++k) sums[o][k] += parts[o][k];
            }
            sink += sums[0][0];
        }
    });
    if (sink == 12345.678) std::printf(" ");
    return t.cpu / GridSeconds(c);
}

// Also gives the peer's latency and the number of threads it ran.
double GridPeer(GridCase c, unsigned& latency, size_t& threads)
{
    const unsigned minpart = std::max(64u, c.block);
    latency = minpart;
    Convproc z;
    if (z.configure(c.n, c.n, c.taps, c.block, minpart, Convproc::MAXPART, 1.f) != 0) return -1;
    for (unsigned i = 0; i < c.n; ++i)
        for (unsigned o = 0; o < c.n; ++o) {
            auto h = Noise(c.taps, 10 + i * c.n + o);
            z.impdata_create(i, o, 1, h.data(), 0, static_cast<int32_t>(c.taps));
        }
    const size_t before = CountThreads();
    StartPeer(z);
    threads = CountThreads() - before + 1;
    const auto x = Noise(c.block * 64, 3);
    const size_t vectors = static_cast<size_t>(GridSeconds(c) * Rate / c.block);
    double sink = 0;
    const Timing t = Time([&] {
        for (size_t v = 0; v < vectors; ++v) {
            for (unsigned i = 0; i < c.n; ++i) std::copy_n(x.data() + ((v + i) % 64) * c.block, c.block, z.inpdata(i));
            z.process(true);
            sink += z.outdata(0)[0];
        }
    });
    StopPeer(z);
    if (sink == 12345.678) std::printf(" ");
    return t.cpu / GridSeconds(c);
}

// "grid [rounds] [n=..] [taps=..] [block=..]": each case's sides alternate
// over the rounds; the medians are printed.
int Grid(int argc, char** argv)
{
    int rounds = 3;
    unsigned onlyN = 0, onlyTaps = 0, onlyBlock = 0;
    for (int a = 2; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("n=", 0) == 0) onlyN = static_cast<unsigned>(std::stoul(arg.substr(2)));
        else if (arg.rfind("taps=", 0) == 0) onlyTaps = static_cast<unsigned>(std::stoul(arg.substr(5)));
        else if (arg.rfind("block=", 0) == 0) onlyBlock = static_cast<unsigned>(std::stoul(arg.substr(6)));
        else rounds = std::max(1, std::atoi(arg.c_str()));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("CPU s per s of audio at 48 kHz, median of %d rounds; ours: the caller's thread only\n", rounds);
    std::printf("%5s %7s %6s %10s %10s %7s %13s %8s %10s %7s\n", "n x n", "taps", "block", "ours", "peer", "ratio",
                "peer 1st part", "threads", "ours@part", "ratio");
    for (unsigned n : {1u, 2u, 8u})
        for (unsigned taps : {64u, 256u, 1024u, 8192u, 48000u, 480000u})
            for (unsigned block : {16u, 32u, 64u, 256u, 1024u}) {
                if ((onlyN && n != onlyN) || (onlyTaps && taps != onlyTaps) || (onlyBlock && block != onlyBlock))
                    continue;
                std::vector<double> ours, peer, oursPeerPart;
                unsigned latency = 0;
                size_t threads = 0;
                for (int r = 0; r < rounds; ++r) {
                    peer.push_back(GridPeer({n, taps, block}, latency, threads));
                    ours.push_back(GridOurs({n, taps, block}, block));
                    if (latency > block) oursPeerPart.push_back(GridOurs({n, taps, block}, latency));
                }
                const double o = median(ours), p = median(peer);
                std::printf("%2ux%-2u %7u %6u %10.5f %10.5f %7.2f %13u %8zu", n, n, taps, block, o, p, o / p, latency,
                            threads);
                if (!oursPeerPart.empty()) {
                    const double q = median(oursPeerPart);
                    std::printf(" %10.5f %7.2f", q, q / p);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "grid") return Grid(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "load") {
        MatrixLoad();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "ours") {  // for profiling
        const Timing t = Ours(8, 65536);
        std::printf("8 x 65536 taps, ours: %.2f CPU s\n", t.cpu);
        return 0;
    }
    const bool fftOnly = argc > 1 && std::string(argv[1]) == "fft";
    // "fft <points>": that size alone (for profiling).
    const unsigned only = fftOnly && argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 0;
    if (only != 0 && (only < 64 || only > 65536 || (only & (only - 1)) != 0)) {
        std::fprintf(stderr, "points: a power of two from 64 to 65536\n");
        return 1;
    }
    if (!fftOnly) {
        std::printf("30 s at 48 kHz, 64-frame vectors, best of 3  CPU s    wall s\n");
        const unsigned cases[2][2] = {{8, 65536}, {1, 480000}};
        // Best of three rounds, the two interleaved, against the load of a shared machine.
        for (auto const& c : cases) {
            Timing peer{1e9, 1e9}, ours{1e9, 1e9};
            for (int round = 0; round < 3; ++round) {
                const Timing p = Peer(c[0], c[1]), o = Ours(c[0], c[1]);
                peer = {std::min(peer.cpu, p.cpu), std::min(peer.wall, p.wall)};
                ours = {std::min(ours.cpu, o.cpu), std::min(ours.wall, o.wall)};
            }
            std::printf("%u x %6u taps  zita-convolver     %7.2f  %7.2f\n", c[0], c[1], peer.cpu, peer.wall);
            std::printf("%u x %6u taps  ours               %7.2f  %7.2f  (%.2f x the peer's CPU time)\n", c[0], c[1],
                        ours.cpu, ours.wall, ours.cpu / peer.cpu);
        }
    }
    FFTs(only ? only : 64, only ? only : 65536);
    return 0;
}
