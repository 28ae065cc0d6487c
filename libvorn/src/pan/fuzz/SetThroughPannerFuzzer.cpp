// HRTF, transaural and near-field sets of any content, loaded the way the
// objects load them and then used for a block: a load either succeeds or is
// refused with the library's exception, and a set that loads never makes an
// output NaN or infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "SdifErrMess.h"
#include "TarnoDspException.h"
#include "decoders/VornDecoder.h"
#include "decoders/VornTransauralDecoder.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningNearFieldModel.h"

namespace {

constexpr unsigned int kFrames = 256;

// The pointers aim into this block's own vectors, so a copied Block would still point at the
// original's samples. Blocks are built in place and passed by reference.
struct Block {
    explicit Block(unsigned int channels) : data(channels, std::vector<float>(kFrames, 0.f))
    {
        // Taken only once data has its full size: resizing a channel later could move its samples
        // and leave the pointer dangling.
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// The generator restarts from the same seed on every call, so a failing input fails again the same
// way. Its state runs on from channel to channel, so the channels differ.
void fillNoise(Block& b)
{
    std::uint32_t state = 22695477u;
    for (auto& c : b.data)
        for (float& v : c) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and map to [-1, 1): 0 gives -1, 8388608 gives 0,
            // and 16777215 gives just under 1.
            v = static_cast<float>(state >> 8) / 8388608.f - 1.f;
        }
}

// Aborts instead of throwing, so guarded cannot swallow the failure and the fuzzer records the
// input as a crash.
void expectFinite(Block const& b)
{
    for (auto const& c : b.data)
        for (float v : c)
            if (!std::isfinite(v))
                std::abort();
}

// Two blocks with the source moved between them, so the set is searched twice.
void runPanner(Vorn::Pan& panner)
{
    panner.Configure(44100.f, kFrames, true);
    // Sized by the panner's own counts, not by those asked of the factory, so Process has a buffer
    // for each channel it reports.
    Block in(panner.GetNumInputs()), out(panner.GetNumOutputs());
    fillNoise(in);
    panner.SetSourcePosition(0, Vorn::CartesianVector(0.7f, 0.7f, 0.1f), true);
    panner.Process(out.pointers.data(), in.pointers.data(), kFrames);
    expectFinite(out);
    panner.SetSourcePosition(0, Vorn::CartesianVector(-0.2f, -1.f, -0.4f), false);
    panner.Process(out.pointers.data(), in.pointers.data(), kFrames);
    expectFinite(out);
}

void runDecoder(Vorn::Decoder& decoder)
{
    decoder.Configure(44100.f, kFrames, true);
    // One position per output, mirrored about the y axis and about 30 degrees off it (atan(0.5 /
    // 0.87)).
    Vorn::CartesianVector const layout[2] = {Vorn::CartesianVector(-0.5f, 0.87f, 0.f),
                                             Vorn::CartesianVector(0.5f, 0.87f, 0.f)};
    decoder.SetLoudspeakerPositions(layout);
    Block in(2), out(2);
    fillNoise(in);
    for (int k = 0; k < 2; ++k) {
        decoder.Process(out.pointers.data(), in.pointers.data(), kFrames);
        expectFinite(out);
    }
}

// Only the library's own exception counts as a refusal. Any other, std::bad_alloc for one, escapes
// and ends the run as a finding.
template <typename Use>
void guarded(Use use)
{
    try {
        use();
    } catch (tarnodsp::TarnoDspException const&) {
    }
}

}  // namespace

// Each load gets a fresh object, so nothing left by a refused set reaches the next one.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    // A static initialiser, so the call is made once per process and not for each input.
    static bool const quiet = (SdifDisableErrorOutput(), true);
    (void)quiet;
    // The process id keeps fuzzers running in parallel from overwriting each other's files.
    std::string const stem = "/tmp/vorn_pan_set_fuzz_" + std::to_string(getpid());
    std::string const hrtf = stem + ".hrtf", coll = stem + ".coll", near = stem + ".near",
                      pairs = stem + ".bin2trans";
    // The same bytes go under every extension, so one input exercises all the loaders.
    for (std::string const& name : {hrtf, coll, near, pairs}) {
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    for (std::string const& name : {hrtf, coll}) {
        guarded([&] {
            std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(1, 2, "binaural", "direct"));
            auto* b = dynamic_cast<Vorn::BinauralPanning*>(p.get());
            // A null cast or a false return ends the case quietly, as an exception does.
            if (b && b->LoadFromFile(name.c_str()))
                runPanner(*p);
        });
    }
    guarded([&] {
        std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(1, 2, "binaural", "nearfield"));
        auto* nf = dynamic_cast<Vorn::BinauralPanningNearfield*>(p.get());
        if (nf && nf->LoadCompensationFilters(near.c_str()))
            runPanner(*p);
    });
    for (char const* subtype : {"shufflersymmetric", "shufflerasymmetric"}) {
        for (std::string const& name : {pairs, coll}) {
            guarded([&] {
                std::unique_ptr<Vorn::Decoder> d(Vorn::Decoder::factory(2, 2, "transaural", subtype));
                auto* t = dynamic_cast<Vorn::TransauralDecoder*>(d.get());
                if (t && t->LoadFromFile(name.c_str()))
                    runDecoder(*d);
            });
        }
    }
    for (std::string const& name : {hrtf, coll, near, pairs})
        std::remove(name.c_str());
    return 0;
}
