// Nearest-point queries on the 710-point built-in set, and the load times of the
// built-in set, of a full-sphere coll file and of the built-in transaural set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "hrtf/VornHRTF.h"
#include "hrtf/VornTransauralDataLoader.h"

namespace {

// Times nearest-point lookups on a loaded set, and the loading of sets by constructing them afresh
// in each iteration. The lookup benchmark loads its set and draws its queries beforehand, so
// neither is timed. In the load benchmarks the object's destruction falls inside the loop and is
// part of the figure.
void BM_NearestPointBuiltIn(benchmark::State& state)
{
    Vorn::Hrtf set("kemar");
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-3.f, 3.f);
    std::vector<Vorn::CartesianVector> queries(1024);
    for (auto& q : queries)
        q = Vorn::CartesianVector(coordinate(random), coordinate(random), coordinate(random));
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, 1024 becoming 0, and works only because the query count is a
        // power of two.
        Vorn::HrtfPoint const& p = set.GetNearestHrtfPoint(queries[i++ & 1023]);
        benchmark::DoNotOptimize(p.index);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NearestPointBuiltIn);

void BM_LoadBuiltInHrtf(benchmark::State& state)
{
    for (auto _ : state) {
        Vorn::Hrtf set("kemar");
        benchmark::DoNotOptimize(set.GetNumPoints());
    }
}
BENCHMARK(BM_LoadBuiltInHrtf)->Unit(benchmark::kMicrosecond);

void BM_LoadBuiltInTransaural(benchmark::State& state)
{
    for (auto _ : state) {
        Vorn::SymmetricTransauralDataLoader set("");
        benchmark::DoNotOptimize(set.GetNumPoints());
    }
}
BENCHMARK(BM_LoadBuiltInTransaural)->Unit(benchmark::kMicrosecond);

void BM_LoadCollHrtf(benchmark::State& state)
{
    // A full-sphere coll file of 710 rows of 26 values, written once.
    vorntest::ScratchFolder const folder;
    std::string const path = folder.Path("vorn_hrtf_bench-bench-44100.coll");
    {
        std::ofstream out(path);
        for (int k = 1; k <= 710; ++k) {
            out << k << ",";
            // Values stay within -0.9 to 0.9 and are the same on each run; row 1 begins "1,
            // 0.0898501".
            for (int i = 0; i < 26; ++i)
                out << " " << std::sin(0.1 * k + i) * 0.9;
            out << ";\n";
        }
    }
    for (auto _ : state) {
        Vorn::Hrtf set(path.c_str());
        benchmark::DoNotOptimize(set.GetNumPoints());
    }
}
BENCHMARK(BM_LoadCollHrtf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
