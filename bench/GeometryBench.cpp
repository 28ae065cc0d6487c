// Hull and triangulation of loudspeaker-sized and larger point sets, and the
// spherical-harmonic basis and encoding vectors a higher-order panner needs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "geometry/VornAmbisonicEncoding.h"
#include "geometry/VornConvexHull.h"
#include "geometry/VornDelaunay.h"
#include "geometry/VornSphericalHarmonics.h"

namespace {

// Times hull and triangulation on random planar points, and two order-7 spherical-harmonic
// functions on random directions. The inputs come from fixed seeds and are made before the timed
// loops, so runs of one build work on the same data. The hull and triangulation objects are kept
// across iterations and given the same points again, while the harmonic functions return a new
// result for each direction.
std::vector<Vorn::CartesianVector> Points(std::size_t n) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<Vorn::CartesianVector> p(n);
    for (auto& v : p) v = Vorn::CartesianVector(u(rng), u(rng), 0.0f);
    return p;
}

// Three independent normal draws have no preferred direction, so the vectors spread evenly over
// the sphere. They are not scaled to unit length.
std::vector<Vorn::CartesianVector> Directions(std::size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    std::vector<Vorn::CartesianVector> d(n);
    for (auto& v : d) v = Vorn::CartesianVector(g(rng), g(rng), g(rng));
    return d;
}

void BM_ConvexHull(benchmark::State& state) {
    auto const points = Points(static_cast<std::size_t>(state.range(0)));
    Vorn::ConvexHull2D hull;
    for (auto _ : state) {
        hull.SetPoints(points);
        // No result is read back here, so the clobber makes the compiler treat the hull's writes
        // as observable.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConvexHull)->Arg(64)->Arg(1024);

void BM_Delaunay(benchmark::State& state) {
    auto const points = Points(static_cast<std::size_t>(state.range(0)));
    Vorn::DelaunayTriangulation2D triangulation;
    for (auto _ : state) {
        triangulation.SetPoints(points);
        benchmark::DoNotOptimize(triangulation.GetNumTriangles());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Delaunay)->Arg(64)->Arg(1024);

void BM_SphericalHarmonicsBasisOrder7(benchmark::State& state) {
    auto const directions = Directions(1000);
    for (auto _ : state) {
        for (auto const& d : directions) {
            // Order 7 gives (7 + 1)^2 = 64 functions per direction.
            auto basis = Vorn::SphericalHarmonicsBasis(7, d, Vorn::FullyNormalized3D, Vorn::IncreasingDegrees);
            benchmark::DoNotOptimize(basis.data());
        }
    }
    // The 1000 must equal the size passed to Directions. It also means that milliseconds per
    // iteration read as microseconds per direction.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SphericalHarmonicsBasisOrder7)->Unit(benchmark::kMillisecond);

void BM_AmbisonicEncodingVectorOrder7(benchmark::State& state) {
    auto const directions = Directions(1000);
    for (auto _ : state) {
        for (auto const& d : directions) {
            auto gains = Vorn::AmbisonicEncodingVector(7, d, Vorn::SchmidtSeminormalized3D, Vorn::AlternateDegrees);
            benchmark::DoNotOptimize(gains.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AmbisonicEncodingVectorOrder7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
