// Decoder costs: ns per sample (one frame of every channel) for blocks of 512,
// and the time to recompute an order-4 pseudo-inverse decoder for 32 loudspeakers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decoders/VornDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornTransauralDecoder.h"

namespace {

// Times decoders on blocks of 512 frames. Each audio benchmark builds a decoder through the
// factory, configures it, applies the layout, filters or type it needs, then hands it to run,
// which feeds it fixed sine buffers and reports the cost. That setup stays outside the timed loop,
// so only Process counts there. The recompute benchmark bypasses run and times
// SetLoudspeakerPositions itself.
constexpr unsigned Block = 512;

// Near-uniform points on the sphere (golden-angle spiral).
std::vector<Vorn::CartesianVector> spiral(unsigned n)
{
    std::vector<Vorn::CartesianVector> v;
    double const golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
    for (unsigned i = 0; i < n; ++i) {
        // The half-step offset keeps z off the poles: for n = 24 it goes from 0.958 down to -0.958
        // in steps of 1/12, so r never falls to zero.
        double const z = 1.0 - 2.0 * (i + 0.5) / n;
        double const r = std::sqrt(1.0 - z * z);
        v.emplace_back(static_cast<float>(r * std::cos(golden * i)), static_cast<float>(r * std::sin(golden * i)),
                       static_cast<float>(z));
    }
    return v;
}

struct Buffers {
    std::vector<std::vector<float>> in, out;
    // These point into the sample vectors above, so in and out must not be resized after
    // construction, and a copied Buffers would still point at the original's samples.
    std::vector<float*> inPtr, outPtr;
    Buffers(unsigned nIn, unsigned nOut) : in(nIn, std::vector<float>(Block)), out(nOut, std::vector<float>(Block))
    {
        for (unsigned c = 0; c < nIn; ++c) {
            // Each input gets its own frequency: channel 0 repeats about every 628 frames, channel
            // 15 about every 39.
            for (unsigned t = 0; t < Block; ++t)
                in[c][t] = 0.1f * std::sin(0.01f * (c + 1) * t);
            inPtr.push_back(in[c].data());
        }
        for (auto& o : out)
            outPtr.push_back(o.data());
    }
};

void run(benchmark::State& state, Vorn::Decoder& d)
{
    Buffers b(d.GetNumInputs(), d.GetNumOutputs());
    for (auto _ : state) {
        d.Process(b.outPtr.data(), b.inPtr.data(), Block);
        benchmark::DoNotOptimize(b.out[0][0]);
    }
    // Seconds per sample, printed with an SI prefix (n = ns).
    state.counters["per_sample"] =
        benchmark::Counter(Block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void HOA3DOrder3To24(benchmark::State& state)
{
    // Order 3 in 3D has (3 + 1)^2 = 16 components, hence 16 inputs.
    std::unique_ptr<Vorn::Decoder> d(Vorn::Decoder::factory(16, 24, Vorn::Decoder::HOA3D, Vorn::Decoder::SubTypeNull));
    d->Configure(48000.0f, Block, true);
    auto layout = spiral(24);
    d->SetLoudspeakerPositions(layout.data());
    // The downcast is unchecked and relies on the factory returning an HOADecoder for HOA3D. The
    // enum value arrives as the integer passed to Arg.
    static_cast<Vorn::HOADecoder&>(*d).SetDecoderType(static_cast<Vorn::HOADecoder::HOADecoderType>(state.range(0)));
    run(state, *d);
}
BENCHMARK(HOA3DOrder3To24)->Arg(Vorn::HOADecoder::Basic)->Arg(Vorn::HOADecoder::MaxRe)->Arg(Vorn::HOADecoder::BasicMaxRe);

void UHJEncode(benchmark::State& state)
{
    std::unique_ptr<Vorn::Decoder> d(Vorn::Decoder::factory(4, 4, Vorn::Decoder::Bformat2UHJ, Vorn::Decoder::SubTypeNull));
    d->Configure(48000.0f, Block, true);
    run(state, *d);
}
BENCHMARK(UHJEncode);

void UHJDecode(benchmark::State& state)
{
    std::unique_ptr<Vorn::Decoder> d(Vorn::Decoder::factory(4, 4, Vorn::Decoder::UHJ2Bformat, Vorn::Decoder::SubTypeNull));
    d->Configure(48000.0f, Block, true);
    run(state, *d);
}
BENCHMARK(UHJDecode);

std::string fixture(char const* name)
{
    return std::string(VORN_DECODER_FIXTURES) + "/" + name;
}

void Transaural(benchmark::State& state)
{
    struct Case {
        Vorn::Decoder::SubType subtype;
        char const* set;
    };
    Case const cases[] = {{Vorn::Decoder::ShufflerSymmetric, ""},
                          {Vorn::Decoder::ShufflerSymmetric, "shuffler_symmetric_fir.bin2trans"},
                          {Vorn::Decoder::ShufflerAsymmetric, "shuffler_asymmetric_fir.bin2trans"},
                          {Vorn::Decoder::RecursiveSymmetric, "recursive_symmetric_fir.bin2trans"},
                          {Vorn::Decoder::RecursiveAsymmetric, "recursive_asymmetric_fir.bin2trans"},
                          {Vorn::Decoder::FeedforwardSymmetric, "feedforward_symmetric_fir.bin2trans"},
                          {Vorn::Decoder::FeedforwardAsymmetric, "feedforward_asymmetric_fir.bin2trans"},
                          {Vorn::Decoder::LeastSquares, "leastsquares_fir.bin2trans"},
                          {Vorn::Decoder::RecursiveSymmetricBiquads, ""}};
    // range(0) is an index into the table with no bounds check, so the registered range 0 to 8
    // must match its nine rows.
    Case const& c = cases[state.range(0)];
    std::unique_ptr<Vorn::Decoder> base(Vorn::Decoder::factory(2, 2, Vorn::Decoder::Transaural, c.subtype));
    auto& d = static_cast<Vorn::TransauralDecoder&>(*base);
    d.Configure(44100.0f, Block, true);
    Vorn::CartesianVector const pair[2] = {{-0.7071f, 0.7071f, 0.0f}, {0.7071f, 0.7071f, 0.0f}};
    d.SetLoudspeakerPositions(pair);
    // The string made by fixture lives until the end of this full expression, so its c_str() is
    // valid during the call; stored in a pointer first, it would dangle.
    if (*c.set || c.subtype == Vorn::Decoder::RecursiveSymmetricBiquads)
        d.LoadFromFile(*c.set ? fixture(c.set).c_str() : "");
    bool const fft = state.range(1) != 0;
    if (fft)
        d.SetFIRFiltersImplementationMethod("fftconvolution");
    state.SetLabel(std::string(Vorn::Decoder::GetSubTypeName(c.subtype)) +
                   (*c.set ? (fft ? " FIR 512 fft" : " FIR 512") : " biquads"));
    run(state, d);
}
// Nine rows without FFT, then FFT runs of row 7 (LeastSquares) and row 1 (the ShufflerSymmetric
// FIR set). Reordering the table changes what these two measure.
BENCHMARK(Transaural)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0}})->Args({7, 1})->Args({1, 1});

void RecomputeOrder4For32(benchmark::State& state)
{
    std::unique_ptr<Vorn::Decoder> d(Vorn::Decoder::factory(25, 32, Vorn::Decoder::HOA3D, Vorn::Decoder::SubTypeNull));
    auto layout = spiral(32);
    for (auto _ : state) {
        // x starts near 0.248, where floats lie about 1.5e-8 apart, so the step is not rounded
        // away. The shift accumulates, moving the point by roughly 0.1 after 100,000 iterations.
        layout[0].x += 1e-6f;  // a new layout each time
        d->SetLoudspeakerPositions(layout.data());
    }
}
BENCHMARK(RecomputeOrder4For32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
