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

// Single transforms, forward or inverse, unscaled on both sides (FFTW's
// convention; ours with unit factors). Every array of both sides comes from
// fftwf_malloc, so both have the same alignment. Each iteration starts from the
// same input: in place, the input is copied into the work array on both sides;
// out of place, FFTW reads the input where it lies, while ours, which
// transforms in place only, copies it to the output first (what a caller
// must do).
struct Single {
    bool inverse, outOfPlace;
};

void ComplexOneOurs(benchmark::State& state, unsigned int n, Single c)
{
    tarnodsp::FFT<float> fft(n, 1.0f, 1.0f, 1.0f, 1.0f);
    auto* src = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n));
    auto* buf = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n));
    std::vector<std::complex<float>> const input = signal(n);
    std::copy(input.begin(), input.end(), src);
    auto const direction = c.inverse ? tarnodsp::FFT<float>::Inverse : tarnodsp::FFT<float>::Forward;
    for (auto _ : state) {
        std::memcpy(buf, src, n * sizeof(fftwf_complex));
        fft.process(buf, direction);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_free(buf);
    fftwf_free(src);
}

void ComplexOneFFTW(benchmark::State& state, unsigned int n, Single c)
{
    fftwf_complex* src = fftwf_alloc_complex(n);
    fftwf_complex* buf = fftwf_alloc_complex(n);
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), c.outOfPlace ? src : buf, buf,
                                        c.inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
    std::vector<std::complex<float>> const input = signal(n);
    std::memcpy(src, input.data(), n * sizeof(fftwf_complex));
    for (auto _ : state) {
        if (!c.outOfPlace)
            std::memcpy(buf, src, n * sizeof(fftwf_complex));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
    fftwf_free(src);
}

// Ours in place: the packed split transform; out of place: the plain-bins
// calls (signal to K = N/2 + 1 bins and back; the inverse keeps its bins).
void RealOneOurs(benchmark::State& state, unsigned int n, Single c)
{
    unsigned int log2n = 0;
    while ((1u << log2n) < n)
        ++log2n;
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    unsigned int const k = n / 2 + 1;
    float* x = fftwf_alloc_real(n);
    float* re = fftwf_alloc_real(k);
    float* im = fftwf_alloc_real(k);
    float* srcRe = fftwf_alloc_real(k);
    float* srcIm = fftwf_alloc_real(k);
    std::vector<std::complex<float>> const input = signal(n / 2 + 1);
    for (unsigned int j = 0; j < k; ++j) {
        srcRe[j] = input[j].real();
        srcIm[j] = input[j].imag();
    }
    std::memcpy(x, input.data(), n * sizeof(float));
    DSPSplitComplex split{re, im};
    for (auto _ : state) {
        if (c.outOfPlace) {
            if (c.inverse)
                accelerate::RealFFTInverse(setup, srcRe, srcIm, x);
            else
                accelerate::RealFFTForward(setup, x, re, im);
        } else {
            std::memcpy(re, srcRe, n / 2 * sizeof(float));
            std::memcpy(im, srcIm, n / 2 * sizeof(float));
            vDSP_fft_zrip(setup, &split, 1, log2n, c.inverse ? kFFTDirection_Inverse : kFFTDirection_Forward);
        }
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(re);
        benchmark::ClobberMemory();
    }
    for (float* a : {x, re, im, srcRe, srcIm})
        fftwf_free(a);
    vDSP_destroy_fftsetup(setup);
}

// In place: r2c / c2r in one padded array (N + 2 floats). Out of place: r2c
// from the signal; c2r from a copy of the bins, as it overwrites its input.
void RealOneFFTW(benchmark::State& state, unsigned int n, Single c)
{
    int const size = static_cast<int>(n);
    float* x = fftwf_alloc_real(n);
    float* src = fftwf_alloc_real(n + 2);
    float* buf = fftwf_alloc_real(n + 2);
    auto* bins = reinterpret_cast<fftwf_complex*>(buf);
    fftwf_plan plan;
    if (c.inverse)
        plan = fftwf_plan_dft_c2r_1d(size, bins, c.outOfPlace ? x : buf, FFTW_MEASURE);
    else
        plan = fftwf_plan_dft_r2c_1d(size, c.outOfPlace ? x : buf, bins, FFTW_MEASURE);
    std::vector<std::complex<float>> const input = signal(n / 2 + 1);
    std::memcpy(src, input.data(), (n + 2) * sizeof(float));
    std::memcpy(x, input.data(), n * sizeof(float));
    // The inverse's bins 0 and N/2 are real, as they are for ours.
    src[1] = src[n + 1] = 0.0f;
    for (auto _ : state) {
        if (!(c.outOfPlace && !c.inverse))
            std::memcpy(buf, src, (c.inverse ? n + 2 : n) * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    for (float* a : {x, src, buf})
        fftwf_free(a);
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
            times[{name.substr(0, a), size}][name.substr(a + 1, b - a - 1)].push_back(run.GetAdjustedCPUTime());
        }
    }

    void PrintRatios() const
    {
        std::printf("\nmedian CPU ns per iteration over the rounds (ours / FFTW single precision); complex and real:\n"
                    "forward + inverse, scaled back; -fwd / -inv: one transform, unscaled, in or out of place\n");
        std::printf("%-16s %8s %14s %14s %8s\n", "FFT", "size", "ours", "fftwf", "ratio");
        for (auto const& [key, sides] : times) {
            auto const ours = sides.find("ours"), peer = sides.find("fftw");
            if (ours == sides.end() || peer == sides.end())
                continue;
            double const a = median(ours->second), b = median(peer->second);
            std::printf("%-16s %8ld %14.1f %14.1f %8.2f\n", key.first.c_str(), key.second, a, b, a / b);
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
    // The pairs (forward + inverse, scaled back), then single transforms:
    // "<complex|real>-<fwd|inv>-<in|out>", in or out of place.
    Single const singles[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (int r = 0; r < rounds; ++r) {
        for (unsigned int n = 16; n <= 131072; n *= 2) {
            std::string const tail = "/" + std::to_string(n) + "/round:" + std::to_string(r);
            benchmark::RegisterBenchmark(("complex/ours" + tail).c_str(), ComplexOurs, n);
            benchmark::RegisterBenchmark(("complex/fftw" + tail).c_str(), ComplexFFTW, n);
            benchmark::RegisterBenchmark(("real/ours" + tail).c_str(), RealOurs, n);
            benchmark::RegisterBenchmark(("real/fftw" + tail).c_str(), RealFFTW, n);
            for (Single const c : singles) {
                std::string const kind =
                    std::string(c.inverse ? "-inv" : "-fwd") + (c.outOfPlace ? "-out" : "-in");
                benchmark::RegisterBenchmark(("complex" + kind + "/ours" + tail).c_str(), ComplexOneOurs, n, c);
                benchmark::RegisterBenchmark(("complex" + kind + "/fftw" + tail).c_str(), ComplexOneFFTW, n, c);
                benchmark::RegisterBenchmark(("real" + kind + "/ours" + tail).c_str(), RealOneOurs, n, c);
                benchmark::RegisterBenchmark(("real" + kind + "/fftw" + tail).c_str(), RealOneFFTW, n, c);
            }
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
