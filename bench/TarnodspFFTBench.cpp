// The library's radix-2 FFT against single-precision FFTW, forward + inverse of
// one complex block per iteration, sizes 64 to 65536. After the runs a table
// gives each size's time ratio (ours / FFTW).
#include "math/TarnoDspFFT.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <fftw3.h>

#include <complex>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::complex<float>> signal(unsigned int n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<std::complex<float>> x(n);
    for (auto& v : x)
        v = std::complex<float>(u(rng), u(rng));
    return x;
}

void BM_TarnoDspFFT(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    tarnodsp::FFT<float> fft(n, 0.5f, static_cast<float>(n), 1.0f, 1.0f / static_cast<float>(n));
    std::vector<std::complex<float>> x = signal(n);
    for (auto _ : state) {
        fft.process(x.data(), tarnodsp::FFT<float>::Forward);
        fft.process(x.data(), tarnodsp::FFT<float>::Inverse);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_FFTW(benchmark::State& state)
{
    int const n = static_cast<int>(state.range(0));
    fftwf_complex* x = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_plan forward = fftwf_plan_dft_1d(n, x, x, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_1d(n, x, x, FFTW_BACKWARD, FFTW_MEASURE);
    std::vector<std::complex<float>> const input = signal(static_cast<unsigned int>(n));
    for (int k = 0; k < n; ++k) {
        x[k][0] = input[k].real();
        x[k][1] = input[k].imag();
    }
    float const scale = 1.0f / static_cast<float>(n);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(backward);
        // FFTW leaves the inverse unscaled; ours divides by N, so do the same.
        for (int k = 0; k < n; ++k) {
            x[k][0] *= scale;
            x[k][1] *= scale;
        }
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(x);
}

BENCHMARK(BM_TarnoDspFFT)->RangeMultiplier(2)->Range(64, 65536);
BENCHMARK(BM_FFTW)->RangeMultiplier(2)->Range(64, 65536);

// Console output as usual, and the per-size times kept for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a saved run reads cleanly.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string const& name = run.run_name.function_name;
            long const size = std::stol(run.run_name.args);
            (name == "BM_FFTW" ? peer : ours)[size] = run.GetAdjustedRealTime();
        }
    }

    void PrintRatios() const
    {
        std::printf("\nforward + inverse, ns per pair (tarnodsp / FFTW single precision)\n");
        std::printf("%8s %14s %14s %8s\n", "size", "tarnodsp", "fftwf", "ratio");
        for (auto const& [size, time] : ours) {
            auto const other = peer.find(size);
            if (other == peer.end())
                continue;
            std::printf("%8ld %14.1f %14.1f %8.2f\n", size, time, other->second, time / other->second);
        }
    }

private:
    std::map<long, double> ours;
    std::map<long, double> peer;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
