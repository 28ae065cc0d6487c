// Cost of the stand-alone reverberator per frame of signal ("s_per_sample",
// all channels together) at 48 kHz: 1 source binaural, 2 sources to 6
// loudspeakers, 8 sources to 8 loudspeakers with 16 internal channels; blocks
// of 64 and 512 frames. "Changing" applies a full set of parameter changes
// before every block, as the object's hand-over does on the audio thread.
#include "room/VornTarnoVerb.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

}  // namespace

BENCHMARK_MAIN();
