// Cost of one vector through the named bus (a sender and its receivers) and
// through vorn.times~, against a bare engine vector with nothing in it.
#include "maxapi/MaxHost.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times how long the engine takes to run one 64-sample vector at 48 kHz through a small chain of
// objects. Each benchmark prepares the host, builds its objects from box text, starts the engine
// on them, runs one vector per iteration on the calling thread, and stops the engine before
// freeing the objects. A box that can't be built prints its reason to stderr and yields null.
t_object* Make(const std::string& box)
{
    std::string reason;
    t_object* x = maxhost::NewObjectFromText(box, reason);
    if (!x) std::fprintf(stderr, "%s\n", reason.c_str());
    return x;
}

void Setup()
{
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_BENCH_EXTERNALS});
}

// range(0) channels, range(1) receivers.
void BM_Bus(benchmark::State& state)
{
    Setup();
    const long channels = state.range(0);
    const long receivers = state.range(1);
    // Each argument pair gets its own bus name, such as bench16_4, so the configurations don't
    // share a bus.
    const std::string name = "bench" + std::to_string(channels) + "_" + std::to_string(receivers);
    std::vector<t_object*> chain{Make("vorn.send~ @numinputs " + std::to_string(channels) + " @name " + name)};
    for (long r = 0; r < receivers; ++r) {
        chain.push_back(Make("vorn.receive~ @numoutputs " + std::to_string(channels) + " @name " + name + " @gain -3"));
    }
    maxhost::Engine engine;
    std::string reason;
    engine.Start(chain, 48000, 64, reason);
    for (auto _ : state) engine.RunOneVectorHere();
    engine.Stop();
    // An item is one sample at one receiver: Args({16, 4}) counts 64 * 16 * 4 = 4096 per vector.
    state.SetItemsProcessed(state.iterations() * 64 * channels * receivers);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) maxhost::FreeObject(*it);
}
BENCHMARK(BM_Bus)->Args({1, 1})->Args({16, 1})->Args({64, 1})->Args({16, 4});

void BM_Times(benchmark::State& state)
{
    Setup();
    t_object* x = Make("vorn.times~ @numchannels " + std::to_string(state.range(0)) + " @gain 0.5");
    maxhost::Engine engine;
    std::string reason;
    engine.Start({x}, 48000, 64, reason);
    for (auto _ : state) engine.RunOneVectorHere();
    engine.Stop();
    state.SetItemsProcessed(state.iterations() * 64 * state.range(0));
    maxhost::FreeObject(x);
}
BENCHMARK(BM_Times)->Arg(16)->Arg(63);

}  // namespace

BENCHMARK_MAIN();
