// Real-time factor (seconds of audio per second of CPU) of each time-domain plug-in and
// of the spectral frame's identity path, stereo, host blocks of 512 at 44.1 kHz; the
// frame against a plain FFTW short-time transform of the same FFT size and hop.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

#include "Nembrosa.h"
#include "PluginHarness.h"
#include "Quembrol.h"
#include "Rabelin.h"
#include "Ulmirad.h"
#include "phasevocoder/StftFrame.h"

namespace {

// Times stereo rendering in blocks of 512 frames and reports how many seconds of audio each second
// of CPU time yields. Time-domain plug-ins go through one template that builds, sets up and warms
// a harness before the timed loop. The spectral frame and the plain FFTW transform are timed by
// two matching loops over the same noise, so their factors can be compared at equal FFT size. All
// loops step through 64 blocks of noise and wrap round.
constexpr double kRate = 44100.0;
constexpr UInt32 kBlock = 512;

using pluginharness::Noise;

void SetRate(benchmark::State& state, std::size_t framesPerIteration)
{
    // The library multiplies the value by the iteration count and divides by the elapsed time. A
    // block is 512 / 44100 = 11.6 ms of audio, so an iteration taking 11.6 us reports a factor of
    // 1000.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(framesPerIteration) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

template <class Effect>
void PluginRealtimeFactor(benchmark::State& state, void (*setup)(PluginHarness<Effect>&))
{
    PluginHarness<Effect> h(kRate, 2, kBlock);
    // Settings are applied before the warm-up so that the timed blocks run in the state they lead
    // to; a null setup keeps the defaults.
    if (setup) setup(h);
    std::vector<float> l = Noise(kBlock * 64, 1), r = Noise(kBlock * 64, 2);
    float* data[2] = {l.data(), r.data()};
    // Warm up: lets a sampler capture its sample first.
    for (int i = 0; i < 200; ++i) h.ProcessChannels(data, (i % 64) * kBlock, kBlock);
    std::size_t block = 0;
    for (auto _ : state) {
        // The offset runs from 0 to 63 * 512 = 32256, so the last block ends exactly at the 32768
        // samples of the buffers.
        h.ProcessChannels(data, (block++ % 64) * kBlock, kBlock);
        benchmark::ClobberMemory();
    }
    SetRate(state, kBlock);
}

void BM_Nembrosa(benchmark::State& s) { PluginRealtimeFactor<Nembrosa>(s, nullptr); }
void BM_Nembrosa32(benchmark::State& s)
{
    PluginRealtimeFactor<Nembrosa>(s, [](PluginHarness<Nembrosa>& h) {
        h.Set(Nembrosa::kNoF, 32);
        h.Set(Nembrosa::kBrightness, 1);
    });
}
void BM_Rabelin(benchmark::State& s) { PluginRealtimeFactor<Rabelin>(s, nullptr); }
void BM_Rabelin70(benchmark::State& s)
{
    PluginRealtimeFactor<Rabelin>(s, [](PluginHarness<Rabelin>& h) {
        h.Set(Rabelin::kNumOctaves, 10);
        h.Set(Rabelin::kFundamental, 20);
    });
}
void BM_Ulmirad(benchmark::State& s) { PluginRealtimeFactor<Ulmirad>(s, nullptr); }
void BM_Quembrol(benchmark::State& s)
{
    PluginRealtimeFactor<Quembrol>(s, [](PluginHarness<Quembrol>& h) { h.Set(Quembrol::kMaxSampleLength, 1.0f); });
}
BENCHMARK(BM_Nembrosa);
BENCHMARK(BM_Nembrosa32);
BENCHMARK(BM_Rabelin);
BENCHMARK(BM_Rabelin70);
BENCHMARK(BM_Ulmirad);
BENCHMARK(BM_Quembrol);

// Handing back the first spectrum untouched adds no spectral work, so the timing shows the cost of
// the frame itself.
const DSPSplitComplex& Identity(DSPSplitComplex& A, DSPSplitComplex&) { return A; }

void BM_FrameIdentity(benchmark::State& state)
{
    const uint32_t N = uint32_t(state.range(0));
    phasevocoder::SpectralFrame left, right;
    left.Prepare(N);
    right.Prepare(N);
    std::vector<float> l = Noise(kBlock * 64, 1), r = Noise(kBlock * 64, 2), out(kBlock);
    std::size_t block = 0;
    for (auto _ : state) {
        const std::size_t at = (block++ % 64) * kBlock;
        // Prepare is called again for every block with the same N, so the cost of that repeated
        // call is part of the result; the first preparation was done before the loop.
        left.Prepare(N);
        left.Process(l.data() + at, out.data(), kBlock, 0.0f, Identity);
        right.Prepare(N);
        right.Process(r.data() + at, out.data(), kBlock, 0.0f, Identity);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, kBlock);
}
BENCHMARK(BM_FrameIdentity)->Arg(512)->Arg(2048)->Arg(65536);

// Reference: N-point real FFT and inverse per hop of N/2, windowed overlap-add, FFTW only.
struct PlainStft {
    // fill is the position inside the current hop and stays below D between samples. It indexes
    // both hop, which collects input, and ring, which plays out the last finished hop, so a sample
    // comes back N samples after it went in.
    uint32_t N, D, fill = 0;
    std::vector<float> window, input, acc, hop;
    float* time;
    fftwf_complex* spectrum;
    fftwf_plan forward, inverse;
    std::vector<float> ring;
    explicit PlainStft(uint32_t n) : N(n), D(n / 2), window(n), input(n), acc(n), hop(n / 2), ring(n / 2)
    {
        // The window is applied before and after the transforms, giving sin^2 / N. The 1 / N
        // cancels the gain of FFTW's unnormalised forward and inverse pair, and at a hop of N/2
        // the overlapping sin^2 and cos^2 add up to 1.
        for (uint32_t i = 0; i < N; ++i) window[i] = float(std::sin(M_PI * i / N) / std::sqrt(double(N)));
        time = fftwf_alloc_real(N);
        spectrum = fftwf_alloc_complex(N / 2 + 1);
        // The plans are tied to these two arrays, which therefore have to outlive them.
        // FFTW_ESTIMATE picks a plan without running trial transforms.
        forward = fftwf_plan_dft_r2c_1d(int(N), time, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(int(N), spectrum, time, FFTW_ESTIMATE);
    }
    ~PlainStft()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(time);
        fftwf_free(spectrum);
    }
    void Process(const float* in, float* out, uint32_t frames)
    {
        for (uint32_t n = 0; n < frames; ++n) {
            // The input sample is stored before the output is written, so in and out may be the
            // same buffer.
            hop[fill] = in[n];
            out[n] = ring[fill];
            if (++fill < D) continue;
            fill = 0;
            // The older half of the frame drops out and the new hop takes the place of the newer
            // half, so each input sample is transformed twice.
            std::copy(input.begin() + D, input.end(), input.begin());
            std::copy(hop.begin(), hop.end(), input.begin() + D);
            for (uint32_t i = 0; i < N; ++i) time[i] = input[i] * window[i];
            fftwf_execute(forward);
            // The complex-to-real transform may overwrite the spectrum, which does no harm because
            // the forward one refills it at each hop.
            fftwf_execute(inverse);
            for (uint32_t i = 0; i < N; ++i) acc[i] += time[i] * window[i];
            // The first half of acc has now received both frames that overlap there and is final.
            // The second half still waits for the next frame, so it moves down and the space
            // behind it is cleared for adding.
            std::copy(acc.begin(), acc.begin() + D, ring.begin());
            std::copy(acc.begin() + D, acc.end(), acc.begin());
            std::fill(acc.begin() + D, acc.end(), 0.0f);
        }
    }
};

// How much work an iteration does depends on N: at 512 a block completes two hops per channel,
// while at 65536 a hop of 32768 samples is completed once in 64 blocks. The factor is an average
// over many iterations.
void BM_FftwReference(benchmark::State& state)
{
    const uint32_t N = uint32_t(state.range(0));
    PlainStft left(N), right(N);
    std::vector<float> l = Noise(kBlock * 64, 1), r = Noise(kBlock * 64, 2), out(kBlock);
    std::size_t block = 0;
    for (auto _ : state) {
        const std::size_t at = (block++ % 64) * kBlock;
        left.Process(l.data() + at, out.data(), kBlock);
        right.Process(r.data() + at, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, kBlock);
}
BENCHMARK(BM_FftwReference)->Arg(512)->Arg(2048)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
