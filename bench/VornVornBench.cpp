// vorn.vorn~ per vector inside the host: 8 noise sources, one room, 8
// loudspeakers, with the plain, the worker-thread and the direct-sound bus
// routines. Compare with renderer_bench for the object's own overhead.
#include "maxapi/MaxHost.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// Feeds a noise source defined here into the object under test and times one engine vector per
// iteration. Run registers the source class on first use, builds both objects from box text,
// connects eight channels and starts the engine, so that noise_dsp stores the output vectors and
// queues noise_perform. The variants differ only in option text or source gain, and each time
// includes making the noise.
struct noise_t {
    t_pxobject ob;
    long channels;
    uint32_t state;
    float gain;
    t_sample* outs[64];
};

t_class* noise_class = nullptr;

// w[0] holds the routine itself, so the two arguments given to dsp_add start at w[1] and the next
// entry lies three slots on.
t_int* noise_perform(t_int* w)
{
    auto* x = reinterpret_cast<noise_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c)
        for (long i = 0; i < n; ++i) {
            // Unsigned wrap-around keeps the state modulo 2^32; it carries on from channel to
            // channel, so they don't repeat one another.
            x->state = x->state * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and give [-0.5, 0.5) before the gain: state 1
            // steps to 1015568748, shifts to 3967065 and yields about -0.264.
            x->outs[c][i] = x->gain * (static_cast<float>(x->state >> 8) / 16777216.0f - 0.5f);
        }
    return w + 3;
}

void noise_dsp(noise_t* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    dsp_add(noise_perform, 2, x, sp[0]->s_n);
}

void* noise_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<noise_t*>(object_alloc(noise_class));
    x->channels = argc > 0 ? static_cast<long>(atom_getlong(argv)) : 1;
    x->state = 1;
    // A gain of 0 silences the output, but the generator still runs at full length.
    x->gain = argc > 1 ? static_cast<float>(atom_getfloat(argv + 1)) : 1.0f;
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

void Register()
{
    if (noise_class) return;
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_BENCH_EXTERNALS});
    noise_class = class_new("bench.noise~", (method)noise_new, nullptr, sizeof(noise_t), nullptr, A_GIMME, 0);
    class_addmethod(noise_class, (method)noise_dsp, "dsp", A_CANT, 0);
    class_dspinit(noise_class);
    class_register(gensym("box"), noise_class);
}

void Run(benchmark::State& state, const char* options, const char* input = "bench.noise~ 8")
{
    Register();
    std::string reason;
    t_object* noise = maxhost::NewObjectFromText(input, reason);
    t_object* scene = maxhost::NewObjectFromText(
        std::string("vorn.vorn~ @numsources 8 @numspeakers 8 @numreverbs 1 @numinternals 8 ") + options, reason);
    if (!noise || !scene) {
        state.SkipWithError(reason.c_str());
        return;
    }
    maxhost::Engine engine;
    for (long c = 0; c < 8; ++c) engine.ConnectSignal(noise, c, scene, c, reason);
    const long vectorSize = state.range(0);
    engine.Start({noise, scene}, 48000, vectorSize, reason);
    engine.Stop();  // the chain stays built; vectors run on this thread
    for (auto _ : state) engine.RunOneVectorHere();
    // Real-time factor: audio time rendered per second of computing.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(vectorSize) / 48000.0,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    maxhost::FreeObject(scene);
    maxhost::FreeObject(noise);
}

void BM_VornVornPlain(benchmark::State& state) { Run(state, ""); }
void BM_VornVornParallel(benchmark::State& state) { Run(state, "@parallel 1"); }
void BM_VornVornDirectSoundBus(benchmark::State& state) { Run(state, "@directsoundrerouting 1 @name benchbus"); }
// The same scene fed silence.
void BM_VornVornSilence(benchmark::State& state) { Run(state, "", "bench.noise~ 8 0"); }

BENCHMARK(BM_VornVornPlain)->Arg(64)->Arg(512)->UseRealTime();
BENCHMARK(BM_VornVornParallel)->Arg(64)->Arg(512)->UseRealTime();
BENCHMARK(BM_VornVornDirectSoundBus)->Arg(64)->Arg(512)->UseRealTime();
BENCHMARK(BM_VornVornSilence)->Arg(64)->Arg(512)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
