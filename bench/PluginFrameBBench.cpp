// The second group of spectral plug-ins: real-time factor (seconds of audio per second
// of CPU) of each, stereo, host blocks of 512 at 44.1 kHz, at FFT sizes 512, 2048 and
// 65536 where the plug-in offers them; heap per channel at 65536; and the pitch shifter
// beside the rubberband command (Debian's rubberband-cli) shifting the same file by the
// same interval, an octave up, both timed in CPU seconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "Ablinor.h"
#include "Dovrenta.h"
#include "Envarlo.h"
#include "Havrindo.h"
#include "Kortavel.h"
#include "PluginHarness.h"
#include "ScratchFolder.h"
#include "Tamblix.h"
#include "Yolderan.h"

// Measures speed and heap use of spectral plug-ins run through PluginHarness, then sets one of
// them against an external command on a common sound file. Two templates hold the speed and heap
// measurements, and macros stamp out and register a benchmark per plug-in, with a parameter id
// that says whether the FFT size can be set. The file comparison measures its own CPU time and
// hands it to the library, because the command's work happens in a child process. The test file is
// written on first use and shared by both sides.
extern char** environ;

namespace {

constexpr double kRate = 44100.0;
constexpr UInt32 kBlock = 512;

using pluginharness::Noise;

// Turns a size into the number of doublings from 512: 512 gives 0, 2048 gives 2, 65536 gives 7. A
// size in between rounds up, so 600 gives 1.
UInt32 IndexOf(int64_t fftSize)
{
    UInt32 index = 0;
    while ((int64_t(512) << index) < fftSize) ++index;
    return index;
}

// fftSizeId: the plug-in's "FFT Size" id, or kNoParameter for a fixed size.
template <class Effect>
void RealtimeFactor(benchmark::State& state, AudioUnitParameterID fftSizeId)
{
    PluginHarness<Effect> h(kRate, 2, kBlock);
    if (fftSizeId != phasevocoder::kNoParameter) h.Set(fftSizeId, float(IndexOf(state.range(0))));
    std::vector<float> l = Noise(kBlock * 64, 1), r = Noise(kBlock * 64, 2);
    float* data[2] = {l.data(), r.data()};
    for (int i = 0; i < 8; ++i) h.ProcessChannels(data, (i % 64) * kBlock, kBlock);  // sizes the kernels
    std::size_t block = 0;
    for (auto _ : state) {
        // Cycles through the 64 blocks of noise, so consecutive iterations work on different
        // stretches of the buffers.
        h.ProcessChannels(data, (block++ % 64) * kBlock, kBlock);
        benchmark::ClobberMemory();
    }
    // The library multiplies this by the iterations and divides by the time. A block is 512 /
    // 44100 = 11.6 ms of audio, so 0.1 ms of work gives a factor of about 116.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

#define VORN_RTF_SIZES(Plugin)                                                                          \
    void BM_##Plugin(benchmark::State& s) { RealtimeFactor<Plugin>(s, Plugin::kFFTSize); }              \
    BENCHMARK(BM_##Plugin)->Arg(512)->Arg(2048)->Arg(65536);
// With kNoParameter, RealtimeFactor never reads the argument; kFrameSize is passed only so that
// the size appears in the benchmark's name.
#define VORN_RTF_FIXED(Plugin)                                                                          \
    void BM_##Plugin(benchmark::State& s) { RealtimeFactor<Plugin>(s, phasevocoder::kNoParameter); }   \
    BENCHMARK(BM_##Plugin)->Arg(Plugin::kFrameSize);

VORN_RTF_SIZES(Kortavel)
VORN_RTF_FIXED(Ablinor)
VORN_RTF_SIZES(Dovrenta)
VORN_RTF_FIXED(Envarlo)
VORN_RTF_SIZES(Yolderan)
VORN_RTF_SIZES(Havrindo)
VORN_RTF_SIZES(Tamblix)

// Heap held by one channel's kernel after two seconds of audio at 65536 (the frame's
// own size for the fixed-size plug-ins), whether or not the system has committed it yet.
template <class Effect>
void MemoryPerChannel(benchmark::State& state, AudioUnitParameterID fftSizeId)
{
    for (auto _ : state) {
        // uordblks counts bytes in use inside malloc's arenas and hblkhd those in blocks mapped
        // separately. Large buffers usually land in the second, so the sum is needed.
        const struct mallinfo2 before = mallinfo2();
        {
            PluginHarness<Effect> h(kRate, 1, kBlock);
            // Index 7 is 512 << 7 = 65536.
            if (fftSizeId != phasevocoder::kNoParameter) h.Set(fftSizeId, 7);
            // 88200 samples, more than one frame of 65536.
            std::vector<float> x = Noise(std::size_t(2 * kRate), 3);
            h.Run(x, kBlock);
            // Taken while the harness is still alive; after the closing brace its memory would
            // already be released.
            const struct mallinfo2 after = mallinfo2();
            state.counters["heap_bytes"] = double((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd));
        }
    }
}

#define VORN_MEMORY(Plugin, id)                                                              \
    void BM_Memory_##Plugin(benchmark::State& s) { MemoryPerChannel<Plugin>(s, id); }        \
    BENCHMARK(BM_Memory_##Plugin)->Iterations(1);

VORN_MEMORY(Kortavel, Kortavel::kFFTSize)
VORN_MEMORY(Ablinor, phasevocoder::kNoParameter)
VORN_MEMORY(Dovrenta, Dovrenta::kFFTSize)
VORN_MEMORY(Envarlo, phasevocoder::kNoParameter)
VORN_MEMORY(Yolderan, Yolderan::kFFTSize)
VORN_MEMORY(Havrindo, Havrindo::kFFTSize)
VORN_MEMORY(Tamblix, Tamblix::kFFTSize)

// ---- the pitch shifter and the rubberband command on one file ----

constexpr double kFileSeconds = 10.0;

// Ten seconds of a stereo harmonic tone with a little noise, written once.
const std::string& TestFile()
{
    // Static, so the folder outlives the call and both file benchmarks can use it.
    static const vorntest::ScratchFolder folder;  // removed when the program ends
    static std::string path;
    // path is set only after the file has been written. If opening fails it stays empty, which
    // tells the caller so and lets the next call try again.
    if (!path.empty()) return path;
    const std::string file = folder.Path("in.wav");
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) return path;
    const std::size_t n = std::size_t(kFileSeconds * kRate);
    std::vector<float> noise = Noise(2 * n, 9), frames(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        // Six harmonics of 220 Hz with amplitudes 1/k. Their sum cannot exceed 2.45, so after the
        // factor 0.2 the tone stays below 0.5 and leaves room for the noise.
        for (int k = 1; k <= 6; ++k) s += std::sin(2 * M_PI * 220.0 * k * double(i) / kRate) / k;
        frames[2 * i] = float(0.2 * s) + 0.05f * noise[2 * i];
        frames[2 * i + 1] = float(0.2 * s) + 0.05f * noise[2 * i + 1];
    }
    // The count is in frames, not samples: n frames are 2n floats.
    sf_writef_float(f, frames.data(), sf_count_t(n));
    sf_close(f);
    path = file;
    return path;
}

// Takes one channel out of the interleaved frames; a file that cannot be opened gives an empty
// vector.
std::vector<float> ReadChannel(const std::string& path, int channel)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> out;
    if (!f) return out;
    std::vector<float> frames(std::size_t(info.frames) * info.channels);
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < info.frames; ++i) out.push_back(frames[std::size_t(i) * info.channels + channel]);
    return out;
}

// CPU time of the calling thread, so time spent waiting or preempted does not count.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// User plus system time of all children that have ended and been waited for. A running child adds
// nothing, so the second reading must follow waitpid, and one child's share is the difference of
// two readings.
double ChildSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_EnvarloOctaveOnFile(benchmark::State& state)
{
    const std::string& path = TestFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    const std::vector<float> left = ReadChannel(path, 0), right = ReadChannel(path, 1);
    double seconds = 0;
    for (auto _ : state) {
        // A new harness for each pass, so no state carries over; building it and copying the input
        // stay outside the timed span.
        PluginHarness<Envarlo> h(kRate, 2, kBlock);  // default: +1200 cents
        std::vector<float> l = left, r = right;
        float* data[2] = {l.data(), r.data()};
        const double start = ThreadSeconds();
        // Whole blocks only: 441000 samples make 861 blocks, and the last 168 samples are left
        // out.
        for (std::size_t at = 0; at + kBlock <= l.size(); at += kBlock) h.ProcessChannels(data, at, kBlock);
        const double used = ThreadSeconds() - start;
        state.SetIterationTime(used);
        seconds += used;
    }
    // Three passes of 0.5 s CPU each would give 30 / 1.5 = 20.
    state.counters["realtime_factor"] = kFileSeconds * double(state.iterations()) / seconds;
}
// UseManualTime makes the library use the values from SetIterationTime instead of its own clock.
BENCHMARK(BM_EnvarloOctaveOnFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RubberBandOctaveOnFile(benchmark::State& state)
{
    const std::string& path = TestFile();
    // Cuts the six characters of "in.wav" and keeps the folder, so the output is removed along
    // with it. The 6 must follow any change of the input's name.
    const std::string out = path.substr(0, path.size() - 6) + "rubberband.wav";
    double seconds = 0;
    for (auto _ : state) {
        // -p 12: twelve semitones up, the same interval as Envarlo's default.
        const char* argv[] = {"rubberband", "-q", "-p", "12", path.c_str(), out.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output and error to /dev/null; the benchmark's own streams
        // are untouched.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const double start = ChildSeconds();
        pid_t pid = 0;
        // Searches PATH and returns an error number, zero on success. The child gets this
        // process's environment.
        const int spawned = posix_spawnp(&pid, "rubberband", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The order matters: waitpid needs a pid from a successful spawn, and the exit status is
        // meaningful only after a normal exit.
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("rubberband (package rubberband-cli) did not run");
            return;
        }
        // Covers the child's whole life, including start-up and reading and writing the files.
        const double used = ChildSeconds() - start;
        state.SetIterationTime(used);
        seconds += used;
    }
    state.counters["realtime_factor"] = kFileSeconds * double(state.iterations()) / seconds;
}
BENCHMARK(BM_RubberBandOctaveOnFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
