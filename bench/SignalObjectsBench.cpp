// Cost of one 64-frame vector of vorn.eq~ (8 channels, 4 peaking stages
// each) inside the host, with and without a stage change handed over at
// every vector, against Vorn::Equalizer::Process called directly.
#include "filters/VornEqualizer.h"
#include "maxapi/MaxHost.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The same equalizer settings are timed along two routes: as an object driven by a host engine,
// and as a plain class called directly. The object is created and set up by text messages before
// the engine starts, then run one vector per iteration on the benchmark's own thread. All cases
// count samples over all channels, 512 per vector, so their rates compare directly.
constexpr unsigned Channels = 8;
constexpr unsigned Cascades = 4;
constexpr long Frames = 64;

// The caller owns the returned object and has to stop the engine before freeing it, as both
// benchmarks do.
t_object* NewEq(maxhost::Engine& engine)
{
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_BENCH_EXTERNALS});
    std::string reason;
    // The 8 and 4 in the text repeat Channels and Cascades and must change with them.
    t_object* x = maxhost::NewObjectFromText("vorn.eq~ @numchannels 8 @numcascades 4", reason);
    // Messages number channels and stages from 1, while the direct calls further down start at 0.
    // Both give the stages 200, 400, 600 and 800 Hz.
    for (unsigned c = 1; c <= Channels; ++c)
        for (unsigned k = 1; k <= Cascades; ++k) {
            const std::string head = "channel " + std::to_string(c) + " cascade " + std::to_string(k);
            maxhost::SendMessageText(x, 0, head + " type PeakingEQ");
            maxhost::SendMessageText(x, 0, head + " gain 6");
            maxhost::SendMessageText(x, 0, head + " freq " + std::to_string(200 * k));
        }
    engine.Start({x}, 48000, Frames, reason);
    return x;
}

void BM_EqObjectVector(benchmark::State& state)
{
    maxhost::Engine engine;
    t_object* x = NewEq(engine);
    for (auto _ : state) engine.RunOneVectorHere();
    engine.Stop();
    maxhost::FreeObject(x);
    state.SetItemsProcessed(state.iterations() * Frames * Channels);
}
BENCHMARK(BM_EqObjectVector);

void BM_EqObjectVectorWithStageChange(benchmark::State& state)
{
    maxhost::Engine engine;
    t_object* x = NewEq(engine);
    // The arguments after the word "channel", which is passed separately as the message name. Only
    // the last one, the gain, is replaced in the loop.
    t_atom change[5] = {maxhost::Long(3), maxhost::Sym("cascade"), maxhost::Long(2), maxhost::Sym("gain"),
                        maxhost::Float(0)};
    long i = 0;
    for (auto _ : state) {
        // Sending the message is left out of the time; the vector that runs after it is timed.
        state.PauseTiming();
        // Cycles through 0 to 11, so each message carries a different gain from the one before.
        change[4] = maxhost::Float(static_cast<double>(i++ % 12));
        maxhost::SendMessage(x, 0, gensym("channel"), 5, change);
        state.ResumeTiming();
        engine.RunOneVectorHere();
    }
    engine.Stop();
    maxhost::FreeObject(x);
    state.SetItemsProcessed(state.iterations() * Frames * Channels);
}
BENCHMARK(BM_EqObjectVectorWithStageChange);

void BM_EqualizerDirect(benchmark::State& state)
{
    Vorn::Equalizer eq(Channels, Cascades);
    eq.Configure(48000, Frames, true);
    for (unsigned c = 0; c < Channels; ++c)
        for (unsigned k = 0; k < Cascades; ++k) {
            eq.SetFilterType(c, k, Vorn::BiquadPeakingEQ);
            eq.SetdBGain(c, k, 6);
            eq.SetFreq(c, k, 200.f * static_cast<float>(k + 1));
        }
    // Input and output are separate buffers of equal shape, so the filter doesn't run in place.
    std::vector<std::vector<float>> in(Channels, std::vector<float>(Frames, 0.f)), out = in;
    std::vector<float*> ins, outs;
    for (unsigned c = 0; c < Channels; ++c) {
        ins.push_back(in[c].data());
        outs.push_back(out[c].data());
    }
    for (auto _ : state) {
        eq.Process(outs.data(), ins.data(), Frames);
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * Frames * Channels);
}
BENCHMARK(BM_EqualizerDirect);

}  // namespace

BENCHMARK_MAIN();
