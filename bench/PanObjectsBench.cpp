// One 64-frame vector through vorn.pan~ (HOA and binaural), vorn.decoder~
// and vorn.ambisonictransform~, fed by a source of as many channels, against
// the library processor run directly: what the object and its hand-over add.
#include "maxapi/MaxHost.h"

#include "decoders/VornHOATransform.h"
#include "geometry/VornDefaultLayouts.h"
#include "pan/VornPan.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the same signal work twice, inside a Max object driven by the offline engine and in the
// library processor called directly, so that the two can be compared. RunObject puts a generator
// object at the head of the chain, wires it to the object under test and runs one vector per
// iteration; RunProcessor feeds the same sample pattern from plain buffers. The source-only run
// shows how much of an eight-channel object figure belongs to the generator. Classes and the
// search path must be set up before any box is made, which RunObject sees to.
constexpr float kRate = 48000.f;
constexpr long kVector = 64;

// The t_pxobject must stay the first member, because Max treats a pointer to the object as a
// pointer to its header. The outs pointers are borrowed signal vectors, filled in by source_dsp.
struct source_t {
    t_pxobject ob;
    long channels;
    t_sample* outs[64];
};
t_class* source_class = nullptr;

// w[0] holds the routine itself, w[1] and w[2] the two arguments given to dsp_add, so the next
// entry of the chain starts at w + 3. Samples run from 0 to 0.16: channel 2, frame 20 gives 22 %
// 17 = 5, hence 0.05.
t_int* source_perform(t_int* w)
{
    auto* x = reinterpret_cast<source_t*>(w[1]);
    for (long c = 0; c < x->channels; ++c)
        for (long i = 0; i < static_cast<long>(w[2]); ++i) x->outs[c][i] = 0.01f * static_cast<float>((i + c) % 17);
    return w + 3;
}
void source_dsp(source_t* x, t_signal** sp, short*)
{
    // The object has no signal inlets, so sp[0] is already the first outlet's vector.
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    dsp_add(source_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}
void* source_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<source_t*>(object_alloc(source_class));
    // Without an argument there is one channel. The benchmarks here ask for 4, 5, 8 or 16, within
    // the 64 slots of outs.
    x->channels = argc > 0 ? static_cast<long>(atom_getlong(argv)) : 1;
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

void Setup()
{
    // Every object benchmark calls Setup, and the library may call a benchmark function several
    // times, so the class is registered on the first call only.
    static bool done = false;
    if (done) return;
    done = true;
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_BENCH_EXTERNALS});
    source_class = class_new("bench.source~", (method)source_new, nullptr, sizeof(source_t), nullptr, A_GIMME, 0);
    class_addmethod(source_class, (method)source_dsp, "dsp", A_CANT, 0);
    class_dspinit(source_class);
    class_register(gensym("box"), source_class);
}

t_object* Make(std::string const& box)
{
    std::string reason;
    t_object* x = maxhost::NewObjectFromText(box, reason);
    if (!x) std::fprintf(stderr, "%s: %s\n", box.c_str(), reason.c_str());
    return x;
}

// The object fed by a source of `inputs` channels; the source alone is the baseline.
void RunObject(benchmark::State& state, std::string const& box, long inputs)
{
    Setup();
    t_object* source = Make("bench.source~ " + std::to_string(inputs));
    // An empty box text leaves the source alone in the chain, which gives the baseline.
    t_object* x = box.empty() ? nullptr : Make(box);
    maxhost::Engine engine;
    std::string reason;
    std::vector<t_object*> chain{source};
    if (x) {
        chain.push_back(x);
        for (long c = 0; c < inputs; ++c) engine.ConnectSignal(source, c, x, c, reason);
    }
    engine.Start(chain, kRate, kVector, reason);
    for (auto _ : state) engine.RunOneVectorHere();
    engine.Stop();
    // Counts sample frames, 64 per iteration, as RunProcessor does, so the rates compare directly.
    state.SetItemsProcessed(state.iterations() * kVector);
    // Freed only after Stop, because the chain's entries hold pointers to these objects.
    if (x) maxhost::FreeObject(x);
    maxhost::FreeObject(source);
}

void RunProcessor(benchmark::State& state, tarnodsp::SignalProcessing& p, unsigned int inputs, unsigned int outputs)
{
    std::vector<std::vector<float>> in(inputs, std::vector<float>(kVector)), out(outputs, std::vector<float>(kVector));
    std::vector<float*> ins, outs;
    for (unsigned int c = 0; c < inputs; ++c) {
        // The same formula as source_perform, but computed once before the timed loop instead of
        // in each vector.
        for (long i = 0; i < kVector; ++i) in[c][i] = 0.01f * static_cast<float>((i + c) % 17);
        ins.push_back(in[c].data());
    }
    for (auto& v : out) outs.push_back(v.data());
    std::vector<short> active(inputs, 1);
    for (auto _ : state) {
        p.Process(outs.data(), ins.data(), kVector, active.data());
        benchmark::DoNotOptimize(out[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kVector);
}

std::unique_ptr<Vorn::Pan> Panner(unsigned int nin, unsigned int nout, char const* type)
{
    // The factory's raw pointer passes straight into the unique_ptr, which then owns the panner.
    std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(nin, nout, type, "direct"));
    // Three floats, x, y and z, per position; loudspeakers and sources are spread by the same
    // function.
    std::vector<float> ring(3 * nout), sources(3 * nin);
    Vorn::Speakers::GetRegularlySpaced(ring.data(), nout);
    Vorn::Speakers::GetRegularlySpaced(sources.data(), nin);
    std::vector<Vorn::CartesianVector> layout;
    for (unsigned int j = 0; j < nout; ++j) layout.emplace_back(ring[3 * j], ring[3 * j + 1], ring[3 * j + 2]);
    p->SetLoudspeakerPositions(layout.data());
    for (unsigned int i = 0; i < nin; ++i)
        p->SetSourcePosition(i, Vorn::CartesianVector(sources[3 * i], sources[3 * i + 1], sources[3 * i + 2]), false);
    p->Configure(kRate, kVector, true);
    return p;
}

void BM_SourceOnly(benchmark::State& state) { RunObject(state, "", 8); }
void BM_PanObjectHoa3d(benchmark::State& state)
{
    RunObject(state, "vorn.pan~ @type hoa3d @numinputs 8 @numoutputs 16", 8);
}
void BM_PanLibraryHoa3d(benchmark::State& state)
{
    auto p = Panner(8, 16, "hoa3d");
    RunProcessor(state, *p, 8, 16);
}
void BM_PanObjectBinaural(benchmark::State& state)
{
    RunObject(state, "vorn.pan~ @type binaural @numinputs 4 @numoutputs 2", 4);
}
void BM_PanLibraryBinaural(benchmark::State& state)
{
    auto p = Panner(4, 2, "binaural");
    RunProcessor(state, *p, 4, 2);
}
void BM_TransformObject(benchmark::State& state)
{
    // Order 3 in three dimensions has (3 + 1) squared = 16 channels, hence 16 inputs here and 16
    // in and out in the library run.
    RunObject(state, "vorn.ambisonictransform~ @order 3 @type 3d @yaw 30", 16);
}
void BM_TransformLibrary(benchmark::State& state)
{
    Vorn::HOATransform t(Vorn::HOATransform::ThreeD, 3);
    // The same angle as the object's @yaw; being non-zero, it makes the rotation differ from the
    // identity.
    t.SetListenerYaw(30.f);
    t.Configure(kRate, kVector, true);
    RunProcessor(state, t, 16, 16);
}
void BM_DecoderObjectHoa2d(benchmark::State& state)
{
    // Order 2 in two dimensions has 2 * 2 + 1 = 5 channels. The 24 numbers are eight x y z triples
    // on a unit circle, from (0, 1, 0) in steps of 45 degrees towards +x.
    RunObject(state,
              "vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 8 @speakerspositions 0 1 0 0.7071 0.7071 0 1 0 0 "
              "0.7071 -0.7071 0 0 -1 0 -0.7071 -0.7071 0 -1 0 0 -0.7071 0.7071 0",
              5);
}

BENCHMARK(BM_SourceOnly);
BENCHMARK(BM_PanObjectHoa3d);
BENCHMARK(BM_PanLibraryHoa3d);
BENCHMARK(BM_PanObjectBinaural);
BENCHMARK(BM_PanLibraryBinaural);
BENCHMARK(BM_TransformObject);
BENCHMARK(BM_TransformLibrary);
BENCHMARK(BM_DecoderObjectHoa2d);

}  // namespace

BENCHMARK_MAIN();
