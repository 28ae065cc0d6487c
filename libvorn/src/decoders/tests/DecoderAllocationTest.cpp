// Once configured, no decoder allocates in Process, whatever the block length
// (blocks longer than the configured size are processed in pieces).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "DecoderTestUtils.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornTransauralDecoder.h"
#include "decoders/VornTransauralDecoderFeedforward.h"
#include "geometry/VornDefaultLayouts.h"

using decodertest::Channels;
using decodertest::fixture;
using Vorn::Decoder;

namespace {
// Builds a list of decoders that are ready to run, drives each through blocks of mixed length and
// checks the number of allocations counted around those calls. Configuring, placing loudspeakers
// and loading filter sets must finish before the counting scope opens, or their own allocations
// would be counted. A second check feeds one signal to two equally prepared feedforward decoders
// in different block splits and requires matching output.
struct Made {
    std::unique_ptr<Decoder> decoder;
    std::string label;
};

std::vector<Made> everyDecoder()
{
    std::vector<Made> all;
    auto add = [&](unsigned in, unsigned out, Decoder::Type type, Decoder::SubType sub, std::string label) {
        all.push_back({std::unique_ptr<Decoder>(Decoder::factory(in, out, type, sub)), label});
        // This refers to the decoder on the heap, not to the vector slot, so it stays valid when a
        // later push_back moves the slots.
        Decoder& d = *all.back().decoder;
        d.Configure(48000.0f, 128, true);
        std::vector<Vorn::CartesianVector> layout;
        Vorn::Speakers::GetDefaultForChannels(layout, out);
        d.SetLoudspeakerPositions(layout.data());
    };
    add(3, 5, Decoder::Null, Decoder::SubTypeNull, "null");
    add(4, 8, Decoder::Bformat, Decoder::SubTypeNull, "bformat");
    add(5, 6, Decoder::Bformat, Decoder::SubTypeNull, "bformat 2nd order");
    // Both input counts mean order 3: 2 * 3 + 1 = 7 channels in 2D and (3 + 1)^2 = 16 in 3D. The
    // casts below need counts that the factory accepts, because a NullDecoder returned instead
    // would not be an HOADecoder.
    for (unsigned type = 0; type <= 4; ++type) {
        add(7, 8, Decoder::HOA2D, Decoder::SubTypeNull, "hoa2d type " + std::to_string(type));
        static_cast<Vorn::HOADecoder&>(*all.back().decoder).SetDecoderType(static_cast<Vorn::HOADecoder::HOADecoderType>(type));
        add(16, 24, Decoder::HOA3D, Decoder::SubTypeNull, "hoa3d type " + std::to_string(type));
        static_cast<Vorn::HOADecoder&>(*all.back().decoder).SetDecoderType(static_cast<Vorn::HOADecoder::HOADecoderType>(type));
    }
    unsigned const surround[6][2] = {{2, 3}, {2, 4}, {3, 2}, {3, 4}, {4, 2}, {4, 3}};
    for (auto const& c : surround)
        add(c[0], c[1], Decoder::Surround, Decoder::SubTypeNull, "surround " + std::to_string(c[0]) + std::to_string(c[1]));
    // The factory answers counts it does not serve with a NullDecoder, 3 to 4 for instance, and
    // such a pair would leave the UHJ code untested here.
    unsigned const encoder[5][2] = {{3, 2}, {3, 3}, {4, 2}, {4, 3}, {4, 4}};
    for (auto const& c : encoder)
        add(c[0], c[1], Decoder::Bformat2UHJ, Decoder::SubTypeNull, "uhj encoder");
    unsigned const decoder[4][2] = {{2, 3}, {3, 3}, {4, 3}, {4, 4}};
    for (auto const& c : decoder)
        add(c[0], c[1], Decoder::UHJ2Bformat, Decoder::SubTypeNull, "uhj decoder");
    struct Transaural {
        Decoder::SubType subtype;
        char const* set;
    };
    Transaural const sets[] = {{Decoder::ShufflerSymmetric, ""},
                               {Decoder::ShufflerSymmetric, "shuffler_symmetric_fir.bin2trans"},
                               {Decoder::ShufflerAsymmetric, "shuffler_asymmetric_fir.bin2trans"},
                               {Decoder::RecursiveSymmetric, "recursive_symmetric_fir.bin2trans"},
                               {Decoder::RecursiveAsymmetric, "recursive_asymmetric_fir.bin2trans"},
                               {Decoder::FeedforwardSymmetric, "feedforward_symmetric_fir.bin2trans"},
                               {Decoder::FeedforwardAsymmetric, "feedforward_asymmetric_fir.bin2trans"},
                               {Decoder::LeastSquares, "leastsquares_fir.bin2trans"},
                               {Decoder::RecursiveSymmetricBiquads, "binaural_pair.hrtf"}};
    for (auto const& t : sets) {
        add(2, 2, Decoder::Transaural, t.subtype, std::string("transaural ") + t.set);
        if (*t.set) {
            auto& transaural = static_cast<Vorn::TransauralDecoder&>(*all.back().decoder);
            EXPECT_TRUE(transaural.LoadFromFile(fixture(t.set).c_str()));
            if (t.subtype == Decoder::LeastSquares) {
                // The same set again, with block convolution in the frequency domain.
                add(2, 2, Decoder::Transaural, t.subtype, "transaural least squares, FFT convolution");
                // The second add has pushed a new entry, so back() is read again; the reference
                // taken above still means the first least-squares decoder.
                auto& fft = static_cast<Vorn::TransauralDecoder&>(*all.back().decoder);
                EXPECT_TRUE(fft.LoadFromFile(fixture(t.set).c_str()));
                fft.SetFIRFiltersImplementationMethod("fftconvolution");
            }
        }
    }
    return all;
}
}  // namespace

TEST(DecoderAllocation, ProcessNeverAllocates)
{
    std::vector<Made> all = everyDecoder();
    // Sized for the widest decoder, 16 in and 24 out, and for more frames than the longest block
    // of 300. Narrower decoders use just the leading channel pointers.
    Channels in(16, 512), out(24, 512);
    for (auto& c : in.data)
        for (std::size_t t = 0; t < c.size(); ++t)
            c[t] = 0.1f * static_cast<float>((t * 7919) % 13) / 13.0f;
    for (Made& m : all) {
        // Opened anew for each decoder, after its setup, so that a failure is charged to the
        // decoder named in the message.
        vorntest::AllocationScope scope;
        // The decoders were configured for 128 frames. The list has a full block, shorter ones, a
        // full one again after the odd lengths, and 300, which is two full sizes plus 44.
        for (unsigned long n : {128ul, 64ul, 1ul, 128ul, 300ul})
            m.decoder->Process(out.ptr(), in.ptr(), n);
        EXPECT_EQ(scope.Count(), 0u) << m.label;
    }
}

// Decoder a takes the 256 frames as 128 + 128, b as 64 + 128 + 64, so b's middle block straddles
// the boundary between a's blocks. History carried wrongly from block to block would make the
// outputs differ.
TEST(DecoderAllocation, FeedforwardBlocksOfAnyLengthUpToTheMaximumAreProcessedInFull)
{
    auto make = [] {
        auto* d = static_cast<Vorn::TransauralDecoder*>(
            Decoder::factory(2, 2, Decoder::Transaural, Decoder::FeedforwardAsymmetric));
        d->Configure(44100.0f, 128, true);
        EXPECT_TRUE(d->LoadFromFile(fixture("feedforward_asymmetric_fir.bin2trans").c_str()));
        return std::unique_ptr<Vorn::TransauralDecoder>(d);
    };
    auto a = make(), b = make();
    unsigned const n = 64 + 128 + 64;
    Channels in(2, n), outA(2, n), outB(2, n);
    for (unsigned t = 0; t < n; ++t) {
        in[0][t] = std::sin(0.1f * t);
        in[1][t] = std::cos(0.07f * t);
    }
    decodertest::RunBlocks(*a, outA, in, n, 128);
    // RunBlocks builds vectors of pointers for each block, which would be counted, so b's views
    // are prepared before the scope opens. Offsets 0, 64 and 192 are the running sums of the block
    // lengths.
    std::vector<float*> const o[3] = {outB.at(0), outB.at(64), outB.at(192)};
    std::vector<float*> const i[3] = {in.at(0), in.at(64), in.at(192)};
    unsigned const blocks[3] = {64, 128, 64};
    vorntest::AllocationScope scope;
    for (unsigned k = 0; k < 3; ++k)
        b->Process(const_cast<float**>(o[k].data()), const_cast<float**>(i[k].data()), blocks[k]);
    EXPECT_EQ(scope.Count(), 0u);
    for (unsigned ch = 0; ch < 2; ++ch)
        for (unsigned t = 0; t < n; ++t)
            ASSERT_NEAR(outA[ch][t], outB[ch][t], 1e-6f) << ch << " " << t;
}
