// Cost of the stand-alone reverberator per frame of signal ("s_per_sample",
// all channels together) at 48 kHz: 1 source binaural, 2 sources to 6
// loudspeakers, 8 sources to 8 loudspeakers with 16 internal channels; blocks
// of 64 and 512 frames. "Changing" applies a full set of parameter changes
// before every block, as the object's hand-over does on the audio thread.
// The file cases run the processor over 60 s signals (blocks of 64) beside
// Debian's sox "reverb" on the same samples, both timed in CPU seconds (sox's
// as its child-process time); the table of medians is printed last.
#include "room/VornTarnoVerb.h"

#include "ScratchFolder.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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

// The file cases: 60 s of noise, mono (1 source to 1 loudspeaker) or stereo
// (2 to 2), at 44.1, 48 and 96 kHz, with a short and a long setting on both
// sides (ours: decay 0.3 s or 8 s; sox: reverberance and room scale 10 % or
// 100 %). Each case runs ours, sox's reverb and a plain sox copy (its start-up
// and file input/output alone) in turn, over several rounds.
constexpr double FileSeconds = 60;

struct FileCase {
    int channels;
    long rate;
    bool longSetting;
};

constexpr FileCase FileCases[] = {
    {1, 44100, false}, {1, 44100, true}, {1, 48000, false}, {1, 48000, true}, {1, 96000, false}, {1, 96000, true},
    {2, 44100, false}, {2, 44100, true}, {2, 48000, false}, {2, 48000, true}, {2, 96000, false}, {2, 96000, true},
};

// The noise, interleaved as a raw float file for sox, in a private folder
// removed at exit.
struct NoiseFile {
    vorntest::ScratchFolder const scratch;
    std::string path;
    std::vector<std::vector<float>> channels;
    std::size_t frames;
    NoiseFile(int numChannels, long rate) : frames(static_cast<std::size_t>(FileSeconds * static_cast<double>(rate)))
    {
        for (int c = 0; c < numChannels; ++c)
            channels.push_back(Noise(frames, 11 + static_cast<std::uint32_t>(c)));
        std::string const name = scratch.Path("in.f32");
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (f == nullptr)
            return;
        std::vector<float> interleaved(frames * channels.size());
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels.size(); ++c)
                interleaved[i * channels.size() + c] = channels[c][i];
        bool const written =
            std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f) == interleaved.size();
        if (std::fclose(f) == 0 && written)
            path = name;
    }
};

// One file held at a time: the 96 kHz stereo one is 46 MB.
NoiseFile& File(int channels, long rate)
{
    static std::unique_ptr<NoiseFile> file;
    if (!file || file->channels.size() != static_cast<std::size_t>(channels) ||
        file->frames != static_cast<std::size_t>(FileSeconds * static_cast<double>(rate)))
        file = std::make_unique<NoiseFile>(channels, rate);
    return *file;
}

void BM_TarnoVerbFile(benchmark::State& state, FileCase c)
{
    unsigned int const block = 64;
    auto const n = static_cast<unsigned int>(c.channels);
    NoiseFile& file = File(c.channels, c.rate);
    Vorn::TarnoVerb verb(8);
    verb.Configure(static_cast<float>(c.rate), block, n, n);
    verb.SetDecayTime(c.longSetting ? 8.0f : 0.3f);
    // A new processor's gains start at 0 and glide only once set: set, so
    // that the timed work makes the sound a user hears.
    verb.SetDirectGain(0.0f);
    verb.SetEarlyGain(0.0f);
    verb.SetClusterGain(0.0f);
    verb.SetReverbGain(0.0f);
    std::vector<std::vector<float>> out(n, std::vector<float>(block));
    std::vector<float*> op, ip(n);
    for (auto& v : out)
        op.push_back(v.data());
    for (auto _ : state) {
        verb.Clear();
        for (std::size_t i = 0; i + block <= file.frames; i += block) {
            for (unsigned int k = 0; k < n; ++k)
                ip[k] = file.channels[k].data() + i;
            verb.Process(op.data(), ip.data(), block);
            benchmark::DoNotOptimize(op[0][0]);
        }
        benchmark::ClobberMemory();
    }
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// sox on the case's file: with `effect` empty, a plain copy.
void BM_SoxFile(benchmark::State& state, FileCase c, std::string const& effect)
{
    NoiseFile& file = File(c.channels, c.rate);
    if (file.path.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string const raw = " -t f32 -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " ";
    std::string const out = file.scratch.Path("out.f32");
    std::string const command = "sox -q" + raw + file.path + raw + out + " " + effect;
    for (auto _ : state) {
        double const before = ChildCpuSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox is not available");
            return;
        }
        state.SetIterationTime(ChildCpuSeconds() - before);
    }
}

std::string CaseName(FileCase c)
{
    return std::string(c.channels == 1 ? "mono" : "stereo") + "/" + std::to_string(c.rate) + "/" +
           (c.longSetting ? "long" : "short");
}

// Keeps each file case's seconds per run (ours: CPU; sox: its child CPU time)
// and prints the medians and ratios after the runs.
class FileReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a saved run reads cleanly.
    FileReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // Names are "file/<side>/<case>/round:<r>".
            std::string const& name = run.run_name.function_name;
            if (name.rfind("file/", 0) != 0)
                continue;
            std::size_t const a = name.find('/', 5), b = name.rfind("/round:");
            if (a == std::string::npos || b == std::string::npos || b <= a)
                continue;
            std::string const side = name.substr(5, a - 5), key = name.substr(a + 1, b - a - 1);
            double const seconds =
                side == "ours" ? run.GetAdjustedCPUTime() / 1e3 : run.GetAdjustedRealTime() / 1e3;
            times[key][side].push_back(seconds);
        }
    }

    void PrintRatios() const
    {
        if (times.empty())
            return;
        std::printf("\n%.0f s files, CPU seconds, median over the rounds; net = sox reverb - sox copy\n", FileSeconds);
        std::printf("%-20s %8s %8s %8s %8s %10s %10s\n", "case", "ours", "sox", "copy", "net", "ours/sox", "ours/net");
        for (FileCase const& c : FileCases) {
            auto const found = times.find(CaseName(c));
            if (found == times.end())
                continue;
            auto const& sides = found->second;
            if (sides.count("ours") == 0 || sides.count("sox") == 0 || sides.count("copy") == 0)
                continue;
            double const ours = median(sides.at("ours")), sox = median(sides.at("sox")),
                         copy = median(sides.at("copy")), net = sox - copy;
            std::printf("%-20s %8.3f %8.3f %8.3f %8.3f %10.2f %10.2f\n", CaseName(c).c_str(), ours, sox, copy, net,
                        ours / sox, net > 0 ? ours / net : 0.0);
        }
    }

private:
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::map<std::string, std::vector<double>>> times;
};

}  // namespace

// [--rounds=N] (default 3) [--files=0] to leave out the file cases.
int main(int argc, char** argv)
{
    int rounds = 3;
    bool files = true;
    for (int i = 1; i < argc; ++i) {
        bool const isRounds = std::strncmp(argv[i], "--rounds=", 9) == 0;
        bool const isFiles = std::strncmp(argv[i], "--files=", 8) == 0;
        if (!isRounds && !isFiles)
            continue;
        if (isRounds)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            files = std::atoi(argv[i] + 8) != 0;
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The sides of a case run in turn, case after case, round after round.
    for (int r = 0; files && r < rounds; ++r) {
        for (FileCase const& c : FileCases) {
            std::string const tail = "/" + CaseName(c) + "/round:" + std::to_string(r);
            std::string const reverb = c.longSetting ? "reverb 100 50 100" : "reverb 10 50 10";
            benchmark::RegisterBenchmark(("file/ours" + tail).c_str(), BM_TarnoVerbFile, c)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(("file/sox" + tail).c_str(), BM_SoxFile, c, reverb)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
            benchmark::RegisterBenchmark(("file/copy" + tail).c_str(), BM_SoxFile, c, std::string())
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    }
    FileReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
