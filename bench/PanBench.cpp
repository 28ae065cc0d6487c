// Loudspeaker panning: cost of mixing per sample, of recomputing a source's
// gains, and of triangulating a layout.
#include "pan/VornPan.h"
#include "pan/VornVbapPanning.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times three costs of loudspeaker panning: mixing blocks once gains have settled, moving a single
// source, and triangulating a layout. The helpers build loudspeaker positions, which a benchmark
// hands to its panner as a bare pointer, so a layout must hold as many positions as the panner has
// outputs. The three mix benchmarks share one body and differ in the law's name and output count.
// Random generators have fixed seeds, so repeated runs see the same positions and audio.
Vorn::CartesianVector direction(double azimuthDeg, double elevationDeg, double distance = 1.0)
{
    // Azimuth counts from +y towards +x, the reverse of the mathematical angle: azimuth 0 gives a
    // = 90 degrees and (0, 1, 0), azimuth 90 gives a = 0 and (1, 0, 0).
    double const a = (90.0 - azimuthDeg) * M_PI / 180.0, e = elevationDeg * M_PI / 180.0;
    return Vorn::CartesianVector(static_cast<float>(distance * std::cos(e) * std::cos(a)),
                                 static_cast<float>(distance * std::cos(e) * std::sin(a)),
                                 static_cast<float>(distance * std::sin(e)));
}

// Directions spread over the sphere (a Fibonacci lattice), nothing in one plane.
std::vector<Vorn::CartesianVector> sphereLayout(unsigned int n)
{
    std::vector<Vorn::CartesianVector> layout;
    // About 2.4 rad (137.5 degrees) between successive points.
    double const golden = M_PI * (3.0 - std::sqrt(5.0));
    for (unsigned int i = 0; i < n; ++i) {
        // The half-step keeps points off the poles: with n = 16, z runs from 0.9375 down to
        // -0.9375, so r is never zero.
        double const z = 1.0 - 2.0 * (i + 0.5) / n;
        double const r = std::sqrt(1.0 - z * z);
        layout.emplace_back(static_cast<float>(r * std::cos(golden * i)),
                            static_cast<float>(r * std::sin(golden * i)), static_cast<float>(z));
    }
    return layout;
}

// Rings of 10, 7 and 4 plus the zenith make 22, the count given to VbapPanning below; change both
// together.
std::vector<Vorn::CartesianVector> dome22()
{
    std::vector<Vorn::CartesianVector> d;
    for (int i = 0; i < 10; ++i)
        d.push_back(direction(i * 36.0, 0.0, 2.0));
    for (int i = 0; i < 7; ++i)
        d.push_back(direction(10.0 + i * 360.0 / 7.0, 35.0, 2.0));
    for (int i = 0; i < 4; ++i)
        d.push_back(direction(45.0 + i * 90.0, 65.0, 2.0));
    d.push_back(direction(0.0, 90.0, 2.0));
    return d;
}

// 64 sources mixed into the law's outputs, 512-sample blocks; reports the
// cost per sample of one block (all sources, all outputs).
void mixing(benchmark::State& state, char const* type, unsigned int outputs)
{
    unsigned int const sources = 64, frames = 512;
    std::unique_ptr<Vorn::Pan> pan(Vorn::Pan::factory(sources, outputs, type, "direct"));
    pan->Configure(48000.f, frames, true);
    std::vector<Vorn::CartesianVector> layout = sphereLayout(outputs);
    pan->SetLoudspeakerPositions(layout.data());
    // One generator draws positions first, then audio. Neither count depends on the outputs, so
    // the laws get identical sources and input.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-1.f, 1.f);
    for (unsigned int i = 0; i < sources; ++i)
        pan->SetSourcePosition(i, {coordinate(rng), coordinate(rng), coordinate(rng)}, false);

    std::vector<std::vector<float>> in(sources, std::vector<float>(frames)), out(outputs, std::vector<float>(frames));
    for (auto& channel : in)
        for (float& v : channel)
            v = coordinate(rng);
    // Process takes arrays of channel pointers; these stay valid because the channel vectors are
    // not resized afterwards.
    std::vector<float*> inPtr, outPtr;
    for (auto& c : in)
        inPtr.push_back(c.data());
    for (auto& c : out)
        outPtr.push_back(c.data());
    // Past two ramp periods the gains are constant: the steady state.
    for (int warm = 0; warm < 10; ++warm)
        pan->Process(outPtr.data(), inPtr.data(), frames);
    for (auto _ : state) {
        pan->Process(outPtr.data(), inPtr.data(), frames);
        benchmark::DoNotOptimize(outPtr[0][0]);
    }
    // The rate is samples per second and kInvert turns it over: 1000 iterations in 0.512 s are
    // 512000 samples, so 1 microsecond each.
    state.counters["s_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixVbap3D_64x32(benchmark::State& state) { mixing(state, "vbap", 32); }
void BM_MixDbap_64x32(benchmark::State& state) { mixing(state, "dbap3d", 32); }
void BM_MixHoa3_64x16(benchmark::State& state) { mixing(state, "hoa3d", 16); }

// Gain recomputation: one source moved per iteration on the 22-loudspeaker dome.
void BM_VbapPositionUpdate_Dome22(benchmark::State& state)
{
    Vorn::VbapPanning vbap(1, 22);
    std::vector<Vorn::CartesianVector> layout = dome22();
    vbap.SetLoudspeakerPositions(layout.data());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-1.f, 1.f);
    std::vector<Vorn::CartesianVector> positions(1024);
    // fabs keeps sources at or above the horizon, since the dome has no loudspeakers below it.
    for (auto& p : positions)
        p = Vorn::CartesianVector(coordinate(rng), coordinate(rng), std::fabs(coordinate(rng)));
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the index and works because 1024 is a power of two: after 1023 comes 0.
        vbap.SetSourcePosition(0, positions[k++ & 1023], false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Triangulation of a layout of n loudspeakers spread over the sphere.
void BM_VbapTriangulation(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    Vorn::VbapPanning vbap(1, n);
    std::vector<Vorn::CartesianVector> layout = sphereLayout(n);
    for (auto _ : state) {
        vbap.SetLoudspeakerPositions(layout.data());
        benchmark::DoNotOptimize(vbap.GetNumTriplets());
    }
    // A plain number, reported as it is and not divided by time.
    state.counters["triplets"] = vbap.GetNumTriplets();
}

}  // namespace

BENCHMARK(BM_MixVbap3D_64x32);
BENCHMARK(BM_MixDbap_64x32);
BENCHMARK(BM_MixHoa3_64x16);
BENCHMARK(BM_VbapPositionUpdate_Dome22);
BENCHMARK(BM_VbapTriangulation)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
