// Cost per sample and channel ("s_per_sample_ch") of the filters and delays,
// for blocks of 64 and 512 frames.
#include "filters/VornBiquadCascade.h"
#include "filters/VornDelay.h"
#include "filters/VornFIRFilter.h"
#include "filters/VornHLShelf.h"
#include "filters/VornSignalMatrix.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times filters, delays and a gain matrix on repeatable noise. Each benchmark configures or fills
// its object first, then loops on Process over one fixed input block, and Report turns the samples
// handled per iteration into seconds per sample. The noise generator restarts from the same seed
// at each call, so all channels and runs see the same samples, and a shorter block is the start of
// a longer one.
std::vector<float> Noise(std::size_t n)
{
    std::vector<float> v(n);
    std::uint32_t s = 1u;
    for (auto& x : v) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The top 24 bits
        // fit a float exactly and map to [-1, 1): the first state, 1015568748, shifts to 3967065
        // and gives about -0.527.
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// samplesPerIteration has to count frames times channels, or the figures of single and
// multichannel benchmarks can't be compared. The invariant rate multiplies it by the iteration
// count, and the inversion turns samples per second into seconds per sample.
void Report(benchmark::State& state, double samplesPerIteration)
{
    state.counters["s_per_sample_ch"] = benchmark::Counter(
        samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BiquadCascade6(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    Vorn::BiquadCascade cascade(6);
    cascade.Configure(48000.0f, n);
    // One leading value plus four per stage: 1 + 4 * 6 = 25. Stage k fills indices 1 + 4k to 4 +
    // 4k, so the last stage ends at 24.
    std::vector<float> taps(25);
    taps[0] = 0.9f;
    for (int k = 0; k < 6; ++k) {
        taps[1 + 4 * k] = -1.8f;
        taps[2 + 4 * k] = 0.81f;
        taps[3 + 4 * k] = -1.7f;
        taps[4 + 4 * k] = 0.72f;
    }
    cascade.SetCoefficients(taps.data());
    std::vector<float> in = Noise(n), out(n);
    for (auto _ : state) {
        cascade.Process(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, n);
}
BENCHMARK(BiquadCascade6)->Arg(64)->Arg(512);

// Cascades side by side (the binaural panners' ears), 64-frame blocks.
// Args: cascades, stages.
void BiquadCascadesSideBySide(benchmark::State& state)
{
    unsigned int const count = static_cast<unsigned int>(state.range(0));
    unsigned int const stages = static_cast<unsigned int>(state.range(1));
    unsigned int const n = 64;
    // The vector gets its final size here because the loop below stores the address of each
    // element; growing it later would leave those pointers dangling.
    std::vector<Vorn::BiquadCascade> cascades(count, Vorn::BiquadCascade(stages));
    std::vector<float> taps(4 * stages + 1);
    taps[0] = 0.9f;
    for (unsigned int k = 0; k < stages; ++k) {
        taps[1 + 4 * k] = -1.8f;
        taps[2 + 4 * k] = 0.81f;
        taps[3 + 4 * k] = -1.7f;
        taps[4 + 4 * k] = 0.72f;
    }
    std::vector<std::vector<float>> in(count, Noise(n)), out(count, std::vector<float>(n));
    std::vector<Vorn::BiquadCascade*> c;
    std::vector<float*> o;
    std::vector<float const*> i;
    for (unsigned int l = 0; l < count; ++l) {
        cascades[l].SetCoefficients(taps.data());
        c.push_back(&cascades[l]);
        o.push_back(out[l].data());
        i.push_back(in[l].data());
    }
    for (auto _ : state) {
        Vorn::BiquadCascade::ProcessSideBySide(c.data(), o.data(), i.data(), count, n);
        benchmark::DoNotOptimize(out[0].data());
    }
    // For 16 cascades an iteration counts 64 * 16 = 1024 samples, so the figure is per cascade and
    // shows directly what running more of them together gains.
    Report(state, double(n) * count);
}
BENCHMARK(BiquadCascadesSideBySide)->Args({2, 6})->Args({4, 6})->Args({8, 6})->Args({16, 6})->Args({32, 6})->Args({16, 2})->Args({32, 2});

void DoubleShelving(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    Vorn::HLShelf shelf;
    shelf.Configure(48000.0f, n);
    shelf.SetAll(-3.0f, 6.0f, 0.0f, -6.0f, 250.0f, 4000.0f);
    std::vector<float> in = Noise(n), out(n);
    for (auto _ : state) {
        shelf.Process(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, n);
}
BENCHMARK(DoubleShelving)->Arg(64)->Arg(512);

// range(0): block, range(1): interpolation mode, range(2): 1 while gliding.
void DelayInterpolation(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    auto const mode = static_cast<Vorn::Delay::InterpolationMode>(state.range(1));
    bool const gliding = state.range(2) != 0;
    Vorn::Delay line(100.0f, mode);
    line.Configure(48000.0f, n);
    line.SetDelay(5.3f, true);
    // Both delays, 5.3 and 95, stay below the 100 given to the constructor. The gliding case
    // starts from the first and heads for the second.
    if (gliding) {
        line.SetInterpolationTime(1.0e6f);  // keeps gliding for the whole run
        line.SetDelay(95.0f, false);
    }
    std::vector<float> in = Noise(n), out(n);
    for (auto _ : state) {
        line.Process(out.data(), in.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(Vorn::Delay::GetInterpolationModeName(mode)) + (gliding ? " ramped" : " fixed"));
    Report(state, n);
}
// Nine modes, fixed and gliding, at two block sizes make 36 runs; mode 4 is left out. The order
// inside Args must match the range indices the benchmark reads.
void DelayArguments(benchmark::internal::Benchmark* b)
{
    for (int mode : {0, 1, 2, 3, 5, 6, 7, 8, 9})
        for (int gliding : {0, 1})
            for (int n : {64, 512})
                b->Args({n, mode, gliding});
}
BENCHMARK(DelayInterpolation)->Apply(DelayArguments);

// range(0): block, range(1): 0 time domain, 1 FFT convolution.
void FIR512Taps(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    auto const method = state.range(1) ? tarnodsp::Filter::FFTConvolution : tarnodsp::Filter::TimeDomain;
    // The first argument is the order, one less than the number of taps: 511 goes with the 512
    // coefficients set below.
    Vorn::FIRFilter fir(511, method);
    fir.Configure(48000.0f, n);
    std::vector<float> taps = Noise(512);
    fir.SetCoefficients(taps.data());
    std::vector<float> in = Noise(n), out(n);
    for (auto _ : state) {
        fir.Process(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(tarnodsp::Filter::GetFIRImplementationName(method));
    Report(state, n);
}
BENCHMARK(FIR512Taps)->Args({64, 0})->Args({512, 0})->Args({64, 1})->Args({512, 1});

// Per sample and output channel of a 64 x 64 mix with every gain non-zero;
// range(1) = 1 keeps the gains ramping.
void SignalMatrix64(benchmark::State& state)
{
    unsigned int const n = static_cast<unsigned int>(state.range(0));
    bool const ramping = state.range(1) != 0;
    unsigned int const channels = 64;
    Vorn::SignalMatrix matrix(channels, channels);
    matrix.Configure(48000.0f, n);
    std::vector<float> gains = Noise(channels * channels);
    matrix.SetGains(gains.data());
    std::vector<std::vector<float>> in(channels, Noise(n)), out(channels, std::vector<float>(n));
    std::vector<float*> ins, outs;
    for (unsigned int c = 0; c < channels; ++c) {
        ins.push_back(in[c].data());
        outs.push_back(out[c].data());
    }
    // Two periods so that start and target gains are the set ones.
    for (int i = 0; i < 4000; i += n)
        matrix.Process(outs.data(), ins.data(), n);
    float flip = 1.0f;
    for (auto _ : state) {
        // The scalar replaces the noise gains with -0.5 and 0.5 in turn, so each block begins with
        // a new target. SetGains runs inside the timed loop, so the ramping figure includes its
        // cost.
        if (ramping) {
            flip = -flip;
            matrix.SetGains(flip * 0.5f);
        }
        matrix.Process(outs.data(), ins.data(), n);
        benchmark::DoNotOptimize(outs[0]);
    }
    state.SetLabel(ramping ? "ramping" : "steady");
    // Counts output samples, not matrix cells, so one reported sample stands for a sum over 64
    // inputs.
    Report(state, static_cast<double>(n) * channels);
}
BENCHMARK(SignalMatrix64)->Args({64, 0})->Args({512, 0})->Args({64, 1})->Args({512, 1});

}  // namespace

BENCHMARK_MAIN();
