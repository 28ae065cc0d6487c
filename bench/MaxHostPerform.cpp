// Host overhead per vector: a pass-through signal object inside the offline
// engine, once for the whole block cycle (scheduler phase, main-thread drain,
// audio hand-over) and once for the bare signal chain.
#include "maxapi/MaxHost.h"

#include <benchmark/benchmark.h>

#include <cstring>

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

}  // namespace

BENCHMARK_MAIN();
