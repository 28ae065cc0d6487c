// The first group of spectral plug-ins: real-time factor (seconds of audio rendered per
// second of CPU) of each, stereo, host blocks of 512 at 44.1 kHz, at FFT sizes 512, 2048
// and 65536; and the heap one channel's kernel holds at 65536.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <vector>

#include "Bordakin.h"
#include "Dervalon.h"
#include "Kelmbrit.h"
#include "Lumaquet.h"
#include "Marvolen.h"
#include "Nuvastor.h"
#include "Orvenail.h"
#include "PluginHarness.h"
#include "Ruvelomb.h"
#include "Tollibar.h"
#include "Vandrico.h"
#include "Zubrelin.h"

namespace {

constexpr double kRate = 44100.0;
constexpr UInt32 kBlock = 512;
constexpr std::size_t kBlocks = 128;

using pluginharness::Noise;

float SizeIndex(int64_t fftSize)
{
    int index = 0;
    while ((int64_t(512) << index) < fftSize) ++index;
    return float(index);
}

// Default settings, with the effects that only wait for input made to work (a comb
// filterbank and flanger, feedback where there is one).
template <class Effect>
void Engage(PluginHarness<Effect>&)
{
}
template <>
void Engage(PluginHarness<Ruvelomb>& h)
{
    h.Set(Ruvelomb::kCombLevel, 50);
    h.Set(Ruvelomb::kFlangerAmount, 50);
}
template <>
void Engage(PluginHarness<Marvolen>& h)
{
    h.Set(Marvolen::kFeedback, 50);
    h.Set(Marvolen::kNumInstantFeedback, 3);
    h.Set(Marvolen::kInstantFeedback, 50);
}
template <>
void Engage(PluginHarness<Dervalon>& h)
{
    h.Set(Dervalon::kUseIntervalTwo, 1);
    h.Set(Dervalon::kUseIntervalThree, 1);
    h.Set(Dervalon::kNumPartials, 4);
    h.Set(Dervalon::kFeedback, 50);
}
template <>
void Engage(PluginHarness<Bordakin>& h)
{
    h.Set(Bordakin::kGateType, 2);
    h.Set(Bordakin::kNumPartials, 20);
}

template <class Effect>
void RealtimeFactor(benchmark::State& state)
{
    PluginHarness<Effect> h(kRate, 2, kBlock);
    h.Set(Effect::kFFTSize, SizeIndex(state.range(0)));
    Engage(h);
    std::vector<float> left = Noise(kBlock * kBlocks, 1), right = Noise(kBlock * kBlocks, 2);
    float* data[2] = {left.data(), right.data()};
    for (std::size_t i = 0; i < 4; ++i) h.ProcessChannels(data, i * kBlock, kBlock);  // allocates the frames
    std::size_t block = 0;
    for (auto _ : state) {
        h.ProcessChannels(data, (block++ % kBlocks) * kBlock, kBlock);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Heap held by one channel after a second of audio at 65536 points.
template <class Effect>
void HeapPerChannel(benchmark::State& state)
{
    for (auto _ : state) {
        const struct mallinfo2 before = mallinfo2();
        PluginHarness<Effect> h(kRate, 1, kBlock);
        h.Set(Effect::kFFTSize, 7);
        Engage(h);
        std::vector<float> x = Noise(std::size_t(kRate), 3);
        h.Run(x, kBlock);
        const struct mallinfo2 after = mallinfo2();
        // The input vector itself is not the kernel's.
        const double bytes = double((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd)) -
                             double(x.size() * sizeof(float));
        state.counters["heap_MB_per_channel"] = bytes / (1024.0 * 1024.0);
    }
}

#define VORN_SPECTRAL_BENCH(Plugin)                                                 \
    void BM_##Plugin(benchmark::State& s) { RealtimeFactor<Plugin>(s); }            \
    BENCHMARK(BM_##Plugin)->Arg(512)->Arg(2048)->Arg(65536);                        \
    void BM_Heap_##Plugin(benchmark::State& s) { HeapPerChannel<Plugin>(s); }       \
    BENCHMARK(BM_Heap_##Plugin)->Iterations(1)->Unit(benchmark::kMillisecond);

VORN_SPECTRAL_BENCH(Marvolen)
VORN_SPECTRAL_BENCH(Ruvelomb)
VORN_SPECTRAL_BENCH(Tollibar)
VORN_SPECTRAL_BENCH(Vandrico)
VORN_SPECTRAL_BENCH(Zubrelin)
VORN_SPECTRAL_BENCH(Bordakin)
VORN_SPECTRAL_BENCH(Lumaquet)
VORN_SPECTRAL_BENCH(Dervalon)
VORN_SPECTRAL_BENCH(Orvenail)
VORN_SPECTRAL_BENCH(Kelmbrit)
VORN_SPECTRAL_BENCH(Nuvastor)

}  // namespace

BENCHMARK_MAIN();
