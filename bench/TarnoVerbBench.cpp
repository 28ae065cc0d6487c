// Cost of the stand-alone reverberator per frame of signal ("s_per_sample",
// all channels together) at 48 kHz: 1 source binaural, 2 sources to 6
// loudspeakers, 8 sources to 8 loudspeakers with 16 internal channels; blocks
// of 64 and 512 frames. "Changing" applies a full set of parameter changes
// before every block, as the object's hand-over does on the audio thread.
// "File" runs the processor over a 60 s stereo signal (2 sources to 2
// loudspeakers, blocks of 64) beside Debian's sox "reverb" on the same
// samples, both timed in CPU seconds (sox's as its child-process time,
// including its start-up and file input/output); the ratio is printed last.
#include "room/VornTarnoVerb.h"

#include "ScratchFolder.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr float Rate = 48000.0f;

std::vector<float> Noise(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * 0.25f;
    }
    return v;
}

void Run(benchmark::State& state, bool changing)
{
    auto const block = static_cast<unsigned int>(state.range(0));
    auto const sources = static_cast<unsigned int>(state.range(1));
    auto const speakers = static_cast<unsigned int>(state.range(2));
    auto const internals = static_cast<unsigned int>(state.range(3));
    Vorn::TarnoVerb verb(internals);
    verb.Configure(Rate, block, sources, speakers);
    verb.SetDirectGain(0);
    verb.SetEarlyGain(0);
    verb.SetClusterGain(0);
    verb.SetReverbGain(0);
    verb.SetEarlyStart(22.22f);
    std::vector<float> gains;
    verb.ComputeEarlyGains(22.22f, 39.71f, 0.5f, 0.5f, gains);
    verb.UseExternalEarlyGains(true);
    verb.SetEarlyGains(gains.data());
    std::vector<std::vector<float>> in, out(speakers, std::vector<float>(block));
    for (unsigned int s = 0; s < sources; ++s) in.push_back(Noise(block, s + 1));
    std::vector<float*> ip, op;
    for (auto& c : in) ip.push_back(c.data());
    for (auto& c : out) op.push_back(c.data());
    float t = 1.0f;
    for (auto _ : state) {
        if (changing) {
            t = t > 3.0f ? 1.0f : t + 0.01f;
            verb.SetDecayTime(t);
            verb.SetEarlyStart(20.0f + t);
            verb.SetClusterEnd(100.0f + t);
            verb.SetDirectParameters({-t, 0, 0, -t, 200, 5000});
            verb.SetSourcePosition(0, {t, 1, 0});
        }
        verb.Process(op.data(), ip.data(), block);
        benchmark::DoNotOptimize(op[0][0]);
        benchmark::ClobberMemory();
    }
    state.counters["s_per_sample"] = benchmark::Counter(
        static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TarnoVerb(benchmark::State& state) { Run(state, false); }
void BM_TarnoVerbChanging(benchmark::State& state) { Run(state, true); }

void Configurations(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"block", "sources", "speakers", "internals"});
    for (long block : {64, 512}) {
        b->Args({block, 1, 2, 8});
        b->Args({block, 2, 6, 8});
        b->Args({block, 8, 8, 16});
    }
}

BENCHMARK(BM_TarnoVerb)->Apply(Configurations);
BENCHMARK(BM_TarnoVerbChanging)->Args({64, 2, 6, 8})->ArgNames({"block", "sources", "speakers", "internals"});

constexpr std::size_t FileFrames = 60 * 48000;

// The 60 s of stereo noise, interleaved as a raw float file for sox, in a
// private folder removed at exit.
struct StereoFile {
    vorntest::ScratchFolder const scratch;
    std::string dir;
    std::vector<float> left = Noise(FileFrames, 11), right = Noise(FileFrames, 12);
    StereoFile()
    {
        std::FILE* f = std::fopen(scratch.Path("in.f32").c_str(), "wb");
        if (f == nullptr)
            return;
        std::vector<float> frames(2 * FileFrames);
        for (std::size_t i = 0; i < FileFrames; ++i) {
            frames[2 * i] = left[i];
            frames[2 * i + 1] = right[i];
        }
        bool const written = std::fwrite(frames.data(), sizeof(float), frames.size(), f) == frames.size();
        if (std::fclose(f) == 0 && written)
            dir = scratch.Dir();
    }
};

StereoFile& File()
{
    static StereoFile file;
    return file;
}

double verbSeconds = 0, soxSeconds = 0;

void BM_TarnoVerbFile(benchmark::State& state)
{
    unsigned int const block = 64;
    StereoFile& file = File();
    Vorn::TarnoVerb verb(8);
    verb.Configure(Rate, block, 2, 2);
    std::vector<float> out0(block), out1(block);
    float* op[2] = {out0.data(), out1.data()};
    for (auto _ : state) {
        verb.Clear();
        for (std::size_t i = 0; i + block <= FileFrames; i += block) {
            float* ip[2] = {file.left.data() + i, file.right.data() + i};
            verb.Process(op, ip, block);
            benchmark::DoNotOptimize(out0[0]);
        }
        benchmark::ClobberMemory();
    }
    state.counters["s_per_file"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_SoxReverbFile(benchmark::State& state)
{
    StereoFile& file = File();
    if (file.dir.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string const raw = " -t f32 -r 48000 -c 2 ";
    std::string const command = "sox -q" + raw + file.dir + "/in.f32" + raw + file.dir + "/out.f32 reverb";
    for (auto _ : state) {
        double const before = ChildCpuSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox is not available");
            return;
        }
        state.SetIterationTime(ChildCpuSeconds() - before);
    }
}

BENCHMARK(BM_TarnoVerbFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SoxReverbFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Prints the file cases' CPU seconds and their ratio after the runs.
class FileReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string const& name = run.run_name.function_name;
            // Seconds per iteration: the processor's CPU time; sox's manual time.
            if (name == "BM_TarnoVerbFile")
                verbSeconds = run.GetAdjustedCPUTime() / 1e3;
            else if (name == "BM_SoxReverbFile")
                soxSeconds = run.GetAdjustedRealTime() / 1e3;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FileReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (verbSeconds > 0 && soxSeconds > 0)
        std::printf("\n60 s stereo: reverberator %.3f CPU-s, sox reverb %.3f CPU-s, ratio %.2f\n", verbSeconds,
                    soxSeconds, verbSeconds / soxSeconds);
    benchmark::Shutdown();
    return 0;
}
