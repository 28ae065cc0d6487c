// The library's complex FFT against single-precision FFTW (in place, plans made
// before timing), and the plug-ins' packed real FFT against FFTW's r2c/c2r, each
// a forward + inverse pair per iteration, 64 to 65536 points. The two sides of
// each pair run alternately, several rounds over every size, so that a change
// of machine load falls on both; the table at the end gives each size's median
// time over the rounds and the ratio (ours / FFTW).
//   tarnodsp_fft_bench [--rounds=N] [benchmark options]
#include "math/TarnoDspFFT.h"

#include "accelerate/FFTOps.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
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

void ComplexOurs(benchmark::State& state, unsigned int n)
{
    tarnodsp::FFT<float> fft(n, 0.5f, static_cast<float>(n), 1.0f, 1.0f / static_cast<float>(n));
    std::vector<std::complex<float>> x = signal(n);
    for (auto _ : state) {
        fft.process(x.data(), tarnodsp::FFT<float>::Forward);
        fft.process(x.data(), tarnodsp::FFT<float>::Inverse);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

void ComplexFFTW(benchmark::State& state, unsigned int n)
{
    int const size = static_cast<int>(n);
    fftwf_complex* x = fftwf_alloc_complex(n);
    fftwf_plan forward = fftwf_plan_dft_1d(size, x, x, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_1d(size, x, x, FFTW_BACKWARD, FFTW_MEASURE);
    std::vector<std::complex<float>> const input = signal(n);
    std::memcpy(x, input.data(), n * sizeof(fftwf_complex));
    float const scale = 1.0f / static_cast<float>(n);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(backward);
        // FFTW leaves the inverse unscaled; ours divides by N, so do the same.
        float* v = reinterpret_cast<float*>(x);
        for (unsigned int k = 0; k < 2 * n; ++k)
            v[k] *= scale;
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(x);
}

void RealOurs(benchmark::State& state, unsigned int n)
{
    unsigned int log2n = 0;
    while ((1u << log2n) < n)
        ++log2n;
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    std::vector<std::complex<float>> const input = signal(n / 2);
    std::vector<float> re(n / 2), im(n / 2);
    for (unsigned int k = 0; k < n / 2; ++k) {
        re[k] = input[k].real();
        im[k] = input[k].imag();
    }
    DSPSplitComplex split{re.data(), im.data()};
    float const scale = 1.0f / (2.0f * static_cast<float>(n));
    for (auto _ : state) {
        vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
        vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Inverse);
        vDSP_vsmul(re.data(), 1, &scale, re.data(), 1, n / 2);
        vDSP_vsmul(im.data(), 1, &scale, im.data(), 1, n / 2);
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }
    vDSP_destroy_fftsetup(setup);
}

void RealFFTW(benchmark::State& state, unsigned int n)
{
    int const size = static_cast<int>(n);
    float* time = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(size, time, spectrum, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_c2r_1d(size, spectrum, time, FFTW_MEASURE);
    std::vector<std::complex<float>> const input = signal(n / 2);
    std::memcpy(time, input.data(), n * sizeof(float));
    float const scale = 1.0f / static_cast<float>(n);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(backward);
        for (unsigned int k = 0; k < n; ++k)
            time[k] *= scale;
        benchmark::DoNotOptimize(time);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(spectrum);
    fftwf_free(time);
}

// Keeps each run's time per pair, by transform, side and size.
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
            // Names are "<transform>/<side>/<size>/round:<r>".
            std::string const& name = run.run_name.function_name;
            std::size_t const a = name.find('/'), b = name.find('/', a + 1), c = name.find('/', b + 1);
            if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
                continue;
            long const size = std::stol(name.substr(b + 1, c - b - 1));
            times[{name.substr(0, a), size}][name.substr(a + 1, b - a - 1)].push_back(run.GetAdjustedRealTime());
        }
    }

    void PrintRatios() const
    {
        std::printf("\nforward + inverse, median ns per pair over the rounds (ours / FFTW single precision)\n");
        std::printf("%-8s %8s %14s %14s %8s\n", "FFT", "size", "ours", "fftwf", "ratio");
        for (auto const& [key, sides] : times) {
            auto const ours = sides.find("ours"), peer = sides.find("fftw");
            if (ours == sides.end() || peer == sides.end())
                continue;
            double const a = median(ours->second), b = median(peer->second);
            std::printf("%-8s %8ld %14.1f %14.1f %8.2f\n", key.first.c_str(), key.second, a, b, a / b);
        }
    }

private:
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::pair<std::string, long>, std::map<std::string, std::vector<double>>> times;
};

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (int r = 0; r < rounds; ++r) {
        for (unsigned int n = 64; n <= 65536; n *= 2) {
            std::string const tail = "/" + std::to_string(n) + "/round:" + std::to_string(r);
            benchmark::RegisterBenchmark(("complex/ours" + tail).c_str(), ComplexOurs, n);
            benchmark::RegisterBenchmark(("complex/fftw" + tail).c_str(), ComplexFFTW, n);
            benchmark::RegisterBenchmark(("real/ours" + tail).c_str(), RealOurs, n);
            benchmark::RegisterBenchmark(("real/fftw" + tail).c_str(), RealFFTW, n);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
