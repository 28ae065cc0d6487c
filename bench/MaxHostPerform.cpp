// Host overhead per vector: a pass-through signal object inside the offline
// engine, once for the whole block cycle (scheduler phase, main-thread drain,
// audio hand-over) and once for the bare signal chain; and the cost of building
// the chain of a large patch, of many clocks and of freeing many registered
// objects (all should grow about linearly).
#include "maxapi/MaxHost.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct pass_t {
    t_pxobject ob;
    t_sample* in;
    t_sample* out;
};

t_class* pass_class = nullptr;

t_int* pass_perform(t_int* w)
{
    auto* x = reinterpret_cast<pass_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    std::memcpy(x->out, x->in, sizeof(t_sample) * static_cast<size_t>(n));
    return w + 3;
}

void pass_dsp(pass_t* x, t_signal** sp, short*)
{
    x->in = sp[0]->s_vec;
    x->out = sp[1]->s_vec;
    dsp_add(pass_perform, 2, x, sp[0]->s_n);
}

void* pass_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<pass_t*>(object_alloc(pass_class));
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    return x;
}

void Register()
{
    if (pass_class) return;
    maxhost::Init();
    pass_class = class_new("bench.pass~", (method)pass_new, nullptr, sizeof(pass_t), nullptr, A_GIMME, 0);
    class_addmethod(pass_class, (method)pass_dsp, "dsp", A_CANT, 0);
    class_dspinit(pass_class);
    class_register(gensym("box"), pass_class);
}

void BM_EngineBlock(benchmark::State& state)
{
    Register();
    std::string reason;
    t_object* a = maxhost::NewObjectFromText("bench.pass~", reason);
    t_object* b = maxhost::NewObjectFromText("bench.pass~", reason);
    maxhost::Engine engine;
    engine.ConnectSignal(a, 0, b, 0, reason);
    engine.Start({a, b}, 48000, state.range(0), reason);
    for (auto _ : state) engine.Run(1);
    engine.Stop();
    state.SetItemsProcessed(state.iterations());
    maxhost::FreeObject(a);
    maxhost::FreeObject(b);
}
BENCHMARK(BM_EngineBlock)->Arg(64)->Arg(512)->UseRealTime();

void BM_ChainOnly(benchmark::State& state)
{
    Register();
    std::string reason;
    t_object* a = maxhost::NewObjectFromText("bench.pass~", reason);
    maxhost::Engine engine;
    engine.Start({a}, 48000, state.range(0), reason);
    engine.Stop();  // the chain stays built
    for (auto _ : state) engine.RunOneVectorHere();
    state.SetItemsProcessed(state.iterations());
    maxhost::FreeObject(a);
}
BENCHMARK(BM_ChainOnly)->Arg(64)->Arg(512);

void BM_BuildChain(benchmark::State& state)
{
    Register();
    std::string reason;
    const long n = static_cast<long>(state.range(0));
    std::vector<t_object*> objects;
    maxhost::Engine engine;
    for (long k = 0; k < n; ++k) {
        objects.push_back(maxhost::NewObjectFromText("bench.pass~", reason));
        if (k > 0) engine.ConnectSignal(objects[k - 1], 0, objects[k], 0, reason);
    }
    for (auto _ : state) {
        engine.Start(objects, 48000, 64, reason);
        engine.Stop();
    }
    state.SetItemsProcessed(state.iterations() * n);
    for (t_object* x : objects) maxhost::FreeObject(x);
}
BENCHMARK(BM_BuildChain)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Many metering objects each re-arm a clock every vector.
void RearmEachVector(t_clock** c) { clock_fdelay(*c, 1); }

void BM_ManyClocks(benchmark::State& state)
{
    Register();
    std::vector<t_clock*> clocks(static_cast<size_t>(state.range(0)));
    for (t_clock*& c : clocks) c = clock_new(&c, (method)RearmEachVector);
    std::string reason;
    maxhost::Engine engine;
    engine.Start({}, 48000, 64, reason);
    for (t_clock* c : clocks) clock_fdelay(c, 0);
    for (auto _ : state) engine.Run(1);
    engine.Stop();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (t_clock* c : clocks) object_free(c);
}
BENCHMARK(BM_ManyClocks)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Freeing a patch of many named senders, each with a listening receiver and a
// clock: each free looks only at its own registrations and clocks.
void BM_FreeRegisteredObjects(benchmark::State& state)
{
    Register();
    std::string reason;
    const long n = static_cast<long>(state.range(0));
    t_symbol* ns = gensym("bench");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<t_object*> objects;
        std::vector<t_clock*> clocks;
        for (long k = 0; k < n; ++k) {
            t_object* sender = maxhost::NewObjectFromText("bench.pass~", reason);
            t_object* receiver = maxhost::NewObjectFromText("bench.pass~", reason);
            t_symbol* name = gensym(("b" + std::to_string(k)).c_str());
            object_register(ns, name, sender);
            object_attach(ns, name, receiver);
            clocks.push_back(clock_new(receiver, (method)RearmEachVector));
            objects.push_back(sender);
            objects.push_back(receiver);
        }
        state.ResumeTiming();
        for (t_clock* c : clocks) object_free(c);
        for (t_object* x : objects) maxhost::FreeObject(x);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FreeRegisteredObjects)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
