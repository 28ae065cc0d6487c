// Binaural rendering cost. The "per_sample" counters are seconds per output
// frame of the whole panner (all sources mixed into both ears).
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHeadModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Measures two costs of the binaural panners: rendering blocks of 256 frames with many fixed
// sources, and moving one source without rendering. The panner models share a template that
// configures the model, spreads the sources on a ring and times Process. The FIR case drives
// filter units directly and does the mixing to two ears itself, so both convolution methods can be
// timed on the same taps. Rendering results are given as time per output frame, position updates
// as updates per second.
constexpr unsigned int Block = 256;

// Owns the noise inputs and the two ear buffers, along with the raw pointer arrays that Process
// takes. The pointers stay valid because no buffer is resized after construction; a copy would
// still point into the original.
struct Signals {
    explicit Signals(unsigned int sources) : in(sources, std::vector<float>(Block)), left(Block), right(Block)
    {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (auto& channel : in) {
            for (float& v : channel)
                v = u(random);
            pointers.push_back(channel.data());
        }
        outs[0] = left.data();
        outs[1] = right.data();
    }
    std::vector<std::vector<float>> in;
    std::vector<float*> pointers;
    std::vector<float> left, right;
    float* outs[2];
};

void placeSources(Vorn::Pan& pan, unsigned int sources)
{
    for (unsigned int i = 0; i < sources; ++i) {
        // Sources are spaced evenly round a full turn at radius 1.5, with a height that swings
        // three times per turn. With 32 sources, number 8 has a = pi/2 and sits at about (0, 1.5,
        // -0.2).
        float const a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sources);
        pan.SetSourcePosition(i, {1.5f * std::cos(a), 1.5f * std::sin(a), 0.2f * std::sin(3.0f * a)}, false);
    }
}

template <class Model>
void renderModel(benchmark::State& state, unsigned int sources)
{
    Model pan(sources, 2);
    pan.Configure(44100.0f, Block, true);
    placeSources(pan, sources);
    Signals s(sources);
    for (auto _ : state) {
        pan.Process(s.outs, s.pointers.data(), Block);
        benchmark::DoNotOptimize(s.left.data());
    }
    // The rate alone would be frames per second, and the invert flag turns it into seconds per
    // frame. An iteration of 25.6 us for 256 frames reports 100 ns.
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(Block),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void BM_Direct32Biquad(benchmark::State& state)
{
    renderModel<Vorn::BinauralPanningDirect>(state, 32);
}
BENCHMARK(BM_Direct32Biquad);

// 32 sources through FIR units of 512 taps (two per source), as the direct
// model runs an FIR set, time-domain (0) or FFT (1) convolution.
void BM_Direct32Fir512(benchmark::State& state)
{
    unsigned int const sources = 32;
    // The benchmark argument is cast straight to the enumeration, so the 0 and 1 registered below
    // have to match the values of its enumerators.
    auto const method = static_cast<tarnodsp::Filter::FIRImplementation>(state.range(0));
    std::vector<Vorn::HrtfFiltering> units;
    std::vector<float> taps(512);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    for (float& t : taps)
        t = u(random);
    // Source i uses unit 2 * i for the left ear and 2 * i + 1 for the right, 64 units in all.
    for (unsigned int i = 0; i < 2 * sources; ++i) {
        units.emplace_back(Vorn::HRTFFilterFIR, true);
        // SetCoefficients receives a bare pointer without a length, so the count given here has to
        // match the size of taps.
        units.back().SetNumCoefficients(512);
        units.back().SetFIRFiltersImplementationMethod(method);
        units.back().Configure(44100.0f, Block, true);
        units.back().SetCoefficients(taps.data(), false);
    }
    Signals s(sources);
    std::vector<float> scratch(Block);
    for (auto _ : state) {
        // The ear buffers are summed into below, so they must be cleared for each block or the
        // sums would keep growing. Clearing and mixing are part of the measured time.
        std::fill(s.left.begin(), s.left.end(), 0.0f);
        std::fill(s.right.begin(), s.right.end(), 0.0f);
        for (unsigned int i = 0; i < sources; ++i) {
            // Each unit writes to scratch first because its output has to be added to the other
            // sources, scaled by 1/sqrt(2). In the time domain the 64 units of 512 taps come to
            // 32768 multiply-adds per output frame.
            units[2 * i].Process(scratch.data(), s.pointers[i], Block);
            for (unsigned int k = 0; k < Block; ++k)
                s.left[k] += 0.70710677f * scratch[k];
            units[2 * i + 1].Process(scratch.data(), s.pointers[i], Block);
            for (unsigned int k = 0; k < Block; ++k)
                s.right[k] += 0.70710677f * scratch[k];
        }
        benchmark::DoNotOptimize(s.left.data());
    }
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(Block),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_Direct32Fir512)->Arg(0)->Arg(1);

void BM_Nearfield16(benchmark::State& state)
{
    renderModel<Vorn::BinauralPanningNearfield>(state, 16);
}
BENCHMARK(BM_Nearfield16);

void BM_Snowman16(benchmark::State& state)
{
    renderModel<Vorn::BinauralPanningSnowmanModel>(state, 16);
}
BENCHMARK(BM_Snowman16);

void BM_SphericalHead16(benchmark::State& state)
{
    renderModel<Vorn::BinauralPanningSphericalHeadModel>(state, 16);
}
BENCHMARK(BM_SphericalHead16);

// One position update of the direct model: nearest of the 710 built-in points,
// the ITD and the coefficient hand-over to both ears.
void BM_DirectPositionUpdate(benchmark::State& state)
{
    Vorn::BinauralPanningDirect pan(1, 2);
    pan.Configure(44100.0f, Block, true);
    float a = 0.0f;
    for (auto _ : state) {
        // The source moves by 0.01 rad before each update, about 628 updates per turn, so that
        // successive calls carry different positions. The height follows 0.7 * a, which makes the
        // path differ from one turn to the next.
        a += 0.01f;
        pan.SetSourcePosition(0, {std::cos(a), std::sin(a), 0.3f * std::sin(0.7f * a)}, false);
    }
    // Each iteration is one update, so a value of 1 turns the rate into updates per second. It is
    // not inverted, so here a larger number is better.
    state.counters["updates_per_second"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DirectPositionUpdate);

void BM_NearfieldPositionUpdate(benchmark::State& state)
{
    Vorn::BinauralPanningNearfield pan(1, 2);
    pan.Configure(44100.0f, Block, true);
    float a = 0.0f;
    for (auto _ : state) {
        a += 0.01f;
        // The source circles at a fixed height, so its distance stays at sqrt(0.64 + 0.01), about
        // 0.81, and only the direction changes between updates.
        pan.SetSourcePosition(0, {0.8f * std::cos(a), 0.8f * std::sin(a), 0.1f}, false);
    }
    state.counters["updates_per_second"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NearfieldPositionUpdate);

}  // namespace

BENCHMARK_MAIN();
