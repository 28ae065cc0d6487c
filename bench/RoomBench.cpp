// Cost of the room model's processors in seconds per sample of signal
// ("s_per_sample", printed with an SI prefix such as "18n" for 18 ns; per
// frame, all channels of the processor together), at
// 48 kHz for blocks of 64 and 512 frames. The "File" cases run a 10 s signal
// through the 8- and 16-line reverberation in blocks of 512, and BM_SoxReverb
// times Debian's sox binary ("reverb" effect) on the same 10 s as a reference
// (process start-up and file input/output included). The file cases are
// timed on the wall clock, since the sox time is spent in a child process.
#include "ScratchFolder.h"
#include "room/VornCluster.h"
#include "room/VornEarly.h"
#include "room/VornReverb.h"
#include "room/VornSource.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr float Rate = 48000.0f;
constexpr std::size_t FileFrames = 10 * 48000;

std::vector<float> Noise(std::size_t n)
{
    std::vector<float> v(n);
    std::uint32_t s = 1u;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = (static_cast<float>(s >> 8) / 8388608.0f - 1.0f) * 0.25f;
    }
    return v;
}

void Report(benchmark::State& state, double framesPerIteration)
{
    state.counters["s_per_sample"] = benchmark::Counter(
        framesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs one block per iteration through a processor with `channels` inputs and outputs.
void RunBlocks(benchmark::State& state, tarnodsp::SignalProcessing& p, unsigned int inputs, unsigned int outputs)
{
    auto const block = static_cast<unsigned int>(state.range(0));
    p.Configure(Rate, block, true);
    std::vector<std::vector<float>> in(inputs, Noise(block)), out(outputs, std::vector<float>(block));
    std::vector<float*> ip, op;
    for (auto& c : in)
        ip.push_back(c.data());
    for (auto& c : out)
        op.push_back(c.data());
    for (auto _ : state) {
        p.Process(op.data(), ip.data(), block);
        benchmark::DoNotOptimize(op[0][0]);
        benchmark::ClobberMemory();
    }
    Report(state, block);
}

void BM_SourcePath(benchmark::State& state)
{
    Vorn::Source source(1);
    source.EnableFilters(true);
    source.SetDistance(20.0f);
    source.SetDelay(30.0f);
    source.SetFaceParameters(Vorn::HLShelfParameters(-3, 2, 0, -4, 250, 4000));
    source.SetOmniParameters(Vorn::HLShelfParameters(0, 1.7f, 0, -3.8f, 177, 5657));
    RunBlocks(state, source, 1, 2);
}

void BM_Early8(benchmark::State& state)
{
    Vorn::Early early(8, 1, Rate);
    RunBlocks(state, early, 1, 8);
}

void BM_Cluster8(benchmark::State& state)
{
    Vorn::Cluster cluster(8, Rate);
    RunBlocks(state, cluster, 8, 8);
}

// The voices' clusters as the renderer runs them, two at a time, 64-frame
// blocks. Arg: clusters. Two keep every ring's block in the cache, so the
// time is the arithmetic's; 64 (a 64-source scene's) bring their rings'
// cells from memory each block.
void BM_ClusterPairs(benchmark::State& state)
{
    auto const count = static_cast<unsigned int>(state.range(0));
    constexpr unsigned int block = 64;
    std::vector<std::unique_ptr<Vorn::Cluster>> clusters;
    std::vector<Vorn::Cluster*> cp;
    for (unsigned int k = 0; k < count; ++k) {
        clusters.emplace_back(new Vorn::Cluster(8, Rate));
        clusters.back()->Configure(Rate, block, true);
        cp.push_back(clusters.back().get());
    }
    std::vector<std::vector<float>> in(8 * count, Noise(block)), out(8 * count, std::vector<float>(block));
    std::vector<float*> ip, op;
    for (auto& c : in)
        ip.push_back(c.data());
    for (auto& c : out)
        op.push_back(c.data());
    std::vector<float**> ins, outs;
    for (unsigned int k = 0; k < count; ++k) {
        ins.push_back(ip.data() + 8 * k);
        outs.push_back(op.data() + 8 * k);
    }
    for (auto _ : state) {
        for (unsigned int k = 0; k < count; k += 2)
            Vorn::Cluster::ProcessTogether(cp.data() + k, outs.data() + k, ins.data() + k, std::min(2u, count - k),
                                           block);
        benchmark::DoNotOptimize(op[0][0]);
        benchmark::ClobberMemory();
    }
    Report(state, double(block) * count);
}

void BM_Reverb(benchmark::State& state)
{
    auto const lines = static_cast<unsigned int>(state.range(1));
    Vorn::Reverb reverb(lines, Rate);
    RunBlocks(state, reverb, lines, lines);
}

void BM_ReverbFile(benchmark::State& state)
{
    auto const lines = static_cast<unsigned int>(state.range(0));
    unsigned int const block = 512;
    Vorn::Reverb reverb(lines, Rate);
    reverb.Configure(Rate, block, true);
    std::vector<float> signal = Noise(FileFrames);
    std::vector<std::vector<float>> in(lines, std::vector<float>(block, 0.0f)), out = in;
    std::vector<float*> ip, op;
    for (unsigned int c = 0; c < lines; ++c) {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < FileFrames; i += block) {
            std::copy(signal.begin() + static_cast<long>(i), signal.begin() + static_cast<long>(i + block), in[0].begin());
            reverb.Process(op.data(), ip.data(), block);
        }
        benchmark::DoNotOptimize(op[0][0]);
    }
    Report(state, FileFrames);
}

// A private scratch folder with the 10 s test signal, made once by sox itself
// and removed at exit.
std::string const& SoxFolder()
{
    static vorntest::ScratchFolder const scratch;
    static std::string folder = [] {
        std::string const dir = scratch.Dir();
        std::string const command = "sox -q -n -r 48000 -c 1 -b 16 " + dir + "/in.wav synth 10 whitenoise vol 0.25";
        if (std::system(command.c_str()) != 0)
            return std::string();
        return dir;
    }();
    return folder;
}

void BM_SoxReverb(benchmark::State& state)
{
    std::string const& dir = SoxFolder();
    if (dir.empty()) {
        state.SkipWithError("sox is not available");
        return;
    }
    std::string const command = "sox -q " + dir + "/in.wav " + dir + "/out.wav reverb 50 50 100";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
    }
    Report(state, FileFrames);
}

}  // namespace

BENCHMARK(BM_SourcePath)->Arg(64)->Arg(512);
BENCHMARK(BM_Early8)->Arg(64)->Arg(512);
BENCHMARK(BM_Cluster8)->Arg(64)->Arg(512);
BENCHMARK(BM_ClusterPairs)->Arg(2)->Arg(64);
BENCHMARK(BM_Reverb)->Args({64, 8})->Args({512, 8})->Args({64, 16})->Args({512, 16});
BENCHMARK(BM_ReverbFile)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxReverb)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
