// Crosstalk cancellers. The sets in data/ (tests/make_decoder_fixtures.py) are
// made for a known synthetic loudspeaker-to-ear path; each decoder followed by
// that path must leave the far ear at least 20 dB below the near one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "DecoderTestUtils.h"
#include "TarnoDspException.h"
#include "decoders/VornNullDecoder.h"
#include "decoders/VornTransauralDecoderFeedforward.h"
#include "decoders/VornTransauralDecoderLeastSquares.h"
#include "decoders/VornTransauralDecoderRecursive.h"
#include "decoders/VornTransauralDecoderShuffler.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornFIRFilter.h"
#include "accelerate/FloatingPointMode.h"

using decodertest::Channels;
using decodertest::fixture;
using Vorn::CartesianVector;
using Vorn::Decoder;
using Vorn::TransauralDecoder;

namespace {

// Ownership of the factory's raw pointer passes to the caller. If the factory hands back some
// other kind of decoder, the cast gives null, that object is deleted here and the result is an
// empty pointer. Most callers dereference the result without a check, so a wrong subtype would
// crash them rather than fail an assertion.
std::unique_ptr<TransauralDecoder> make(Decoder::SubType subtype)
{
    Decoder* d = Decoder::factory(2, 2, Decoder::Transaural, subtype);
    auto* t = dynamic_cast<TransauralDecoder*>(d);
    if (t == nullptr)
        delete d;
    return std::unique_ptr<TransauralDecoder>(t);
}

// Unit vectors 45 degrees to either side of straight ahead: negative x is left, positive y is in
// front.
CartesianVector const leftSpeaker(-0.7071068f, 0.7071068f, 0.0f);
CartesianVector const rightSpeaker(0.7071068f, 0.7071068f, 0.0f);

// One loudspeaker-to-ear path: a gain and a whole-sample delay.
struct Path {
    float gain;
    unsigned delay;
};
struct Acoustics {
    // The order matters because the constants below fill it by position: rl is the right
    // loudspeaker to the left ear, lr the left loudspeaker to the right ear.
    Path ll, rl, lr, rr;  // loudspeaker, then ear
};
// The crosstalk is half the direct sound, 20 * log10(0.5) = -6 dB, and arrives 40 samples after
// it.
Acoustics const symmetricPath{{1.0f, 0}, {0.5f, 40}, {0.5f, 40}, {1.0f, 0}};
// The direct gains differ between the sides, yet both far ears start 6 dB down: 0.5 / 1.0 for the
// left input and 0.4 / 0.8 for the right.
Acoustics const asymmetricPath{{1.0f, 0}, {0.4f, 44}, {0.5f, 40}, {0.8f, 0}};

// Adds to what the ear already holds, so the caller zeroes the ear once and then calls this for
// each loudspeaker. Both vectors must have the same length.
void addPath(std::vector<float>& ear, std::vector<float> const& speaker, Path p)
{
    // Starting at the delay keeps t - p.delay from wrapping below zero. A delay longer than the
    // buffer adds nothing.
    for (std::size_t t = p.delay; t < ear.size(); ++t)
        ear[t] += p.gain * speaker[t - p.delay];
}

// Worst ratio (dB) of far-ear to near-ear level from 200 Hz to 4 kHz, for an
// impulse into each input in turn.
double worstCrosstalk(TransauralDecoder& d, Acoustics const& a, unsigned block, float amplitude,
                      unsigned warmUp = 0)
{
    // Lower than the -600 dB floor that the 1e-30 below sets, so the first valid ratio replaces
    // it.
    double worst = -1000.0;
    unsigned const n = 8192;
    for (unsigned side = 0; side < 2; ++side) {
        // Without this the tail of the left impulse would leak into the pass for the right one.
        d.Clear();
        // Silence is run through after the clear for a decoder whose feedback fades in: measured
        // at once, its loop would still be too weak to cancel.
        if (warmUp > 0) {
            Channels silence(2, warmUp), sink(2, warmUp);
            decodertest::RunBlocks(d, sink, silence, warmUp, block);
        }
        Channels in(2, n), out(2, n);
        // An impulse has a flat spectrum, so the spectrum at each ear is directly the response of
        // decoder and path together, scaled by the amplitude.
        in[side][0] = amplitude;
        decodertest::RunBlocks(d, out, in, n, block);
        std::vector<float> earL(n, 0.0f), earR(n, 0.0f);
        // Each ear hears both loudspeakers. Cancellation happens in this sum: the decoder's second
        // output has to arrive as the inverse of the first one's crosstalk.
        addPath(earL, out[0], a.ll);
        addPath(earL, out[1], a.rl);
        addPath(earR, out[0], a.lr);
        addPath(earR, out[1], a.rr);
        std::vector<float> const& nearEar = side == 0 ? earL : earR;
        std::vector<float> const& farEar = side == 0 ? earR : earL;
        for (double f : decodertest::Frequencies(200.0, 4000.0, 40)) {
            double const direct = std::abs(decodertest::Spectrum(nearEar, f));
            double const cross = std::abs(decodertest::Spectrum(farEar, f));
            // This check also catches a silent decoder. With both ears at zero, cross / direct is
            // NaN, std::max(worst, NaN) keeps worst, and the returned -1000 would pass the
            // caller's -20 dB limit.
            EXPECT_GT(direct, 0.3 * amplitude) << f << " Hz";
            // The 1e-30 keeps log10 away from zero when the far ear cancels completely; the ratio
            // then reads -600 dB.
            worst = std::max(worst, 20.0 * std::log10(cross / direct + 1e-30));
        }
    }
    return worst;
}

}  // namespace

TEST(Transaural, EveryVariantCancelsTheCrosstalkOfItsSet)
{
    struct Case {
        Decoder::SubType subtype;
        char const* set;
        Acoustics const* path;
        unsigned block;
        float amplitude;
        unsigned warmUp;
    };
    // The recursive rows use blocks of 32 because their feedback comes round one whole block late,
    // as PassThroughNetworks below shows, and that must stay within the crosstalk delay of 40 or
    // 44 samples.
    Case const cases[] = {
        {Decoder::ShufflerSymmetric, "shuffler_symmetric_fir.bin2trans", &symmetricPath, 256, 1.0f, 0},
        {Decoder::ShufflerAsymmetric, "shuffler_asymmetric_fir.bin2trans", &symmetricPath, 256, 1.0f, 0},
        {Decoder::RecursiveSymmetric, "recursive_symmetric_fir.bin2trans", &symmetricPath, 32, 1.0f, 0},
        {Decoder::RecursiveAsymmetric, "recursive_asymmetric_fir.bin2trans", &asymmetricPath, 32, 1.0f, 0},
        {Decoder::FeedforwardSymmetric, "feedforward_symmetric_fir.bin2trans", &symmetricPath, 256, 1.0f, 0},
        {Decoder::FeedforwardAsymmetric, "feedforward_asymmetric_fir.bin2trans", &asymmetricPath, 256, 1.0f, 0},
        {Decoder::LeastSquares, "leastsquares_fir.bin2trans", &asymmetricPath, 256, 1.0f, 0},
    };
    CartesianVector const speakers[2] = {leftSpeaker, rightSpeaker};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.set);
        auto d = make(c.subtype);
        ASSERT_NE(d, nullptr);
        // The block length given here must match the one worstCrosstalk feeds, above all for the
        // recursive variants, whose loop delay depends on it.
        d->Configure(44100.0f, c.block, true);
        d->SetLoudspeakerPositions(speakers);
        ASSERT_TRUE(d->LoadFromFile(fixture(c.set).c_str()));
        // Shows that the FIR set is the one in use; the symmetric shuffler, for one, starts out
        // with biquad cascades.
        EXPECT_EQ(dynamic_cast<Vorn::FIRFilter const*>(d->GetFilter(0)) != nullptr, true);
        EXPECT_LT(worstCrosstalk(*d, *c.path, c.block, c.amplitude, c.warmUp), -20.0);
        // Without cancellation the far ear would be only 6 dB (or less) down.
        // Block convolution in the frequency domain cancels as well.
        d->SetFIRFiltersImplementationMethod("fftconvolution");
        // The filter is fetched again and its method checked, since otherwise the second
        // measurement could simply repeat the first one.
        auto const* fir = dynamic_cast<Vorn::FIRFilter const*>(d->GetFilter(0));
        ASSERT_NE(fir, nullptr);
        EXPECT_EQ(fir->GetImplementationMethod(), tarnodsp::Filter::FFTConvolution);
        EXPECT_LT(worstCrosstalk(*d, *c.path, c.block, c.amplitude, c.warmUp), -20.0);
    }
    // The per-sample recursive canceller works from a binaural set: Hi = 1,
    // Hc = 0.5 with 20 samples between the ears. It doubles the ear signals and
    // guards its loop at full scale, so the impulse is small.
    auto d = make(Decoder::RecursiveSymmetricBiquads);
    d->Configure(44100.0f, 128, true);
    d->SetLoudspeakerPositions(speakers);
    ASSERT_TRUE(d->LoadFromFile(fixture("binaural_pair.hrtf").c_str()));
    // The same numbers as the binaural set, since this decoder undoes the ear pair it was loaded
    // with.
    Acoustics const binauralPath{{1.0f, 0}, {0.5f, 20}, {0.5f, 20}, {1.0f, 0}};
    // The warm-up of 4096 samples is 32 blocks of 128. The fade test below finds the feedback gain
    // at 1 after 1920 samples, so the loop is at full strength before the impulse.
    EXPECT_LT(worstCrosstalk(*d, binauralPath, 128, 0.1f, 4096), -20.0);
}

TEST(Transaural, CreateNeedsTwoInputsAndTwoOutputs)
{
    // std::function gives the creators one common signature, whatever decoder type each returns.
    std::function<Decoder*(unsigned, unsigned)> const creators[] = {
        Vorn::TransauralDecoderShufflerSymmetric::Create,  Vorn::TransauralDecoderShufflerAsymmetric::Create,
        Vorn::TransauralDecoderRecursiveSymmetric::Create, Vorn::TransauralDecoderRecursiveAsymmetric::Create,
        Vorn::TransauralDecoderFeedforwardSymmetric::Create, Vorn::TransauralDecoderFeedforwardAsymmetric::Create,
        Vorn::TransauralDecoderLeastSquares::Create, Vorn::TransauralDecoderRecursiveSymmetricBiquads::Create};
    for (auto const& create : creators) {
        // Unsupported channel counts give a usable NullDecoder with the requested number of
        // outputs, not a null pointer. Both results are owned here.
        std::unique_ptr<Decoder> bad(create(2, 3)), good(create(2, 2));
        // typeid on the dereferenced pointer compares the exact dynamic type.
        EXPECT_EQ(typeid(*bad), typeid(Vorn::NullDecoder));
        EXPECT_EQ(bad->GetNumOutputs(), 3u);
        EXPECT_NE(dynamic_cast<TransauralDecoder*>(good.get()), nullptr);
    }
}

TEST(Transaural, SetsInUseAfterConstructionAndSilenceWithoutOne)
{
    // The symmetric shuffler is the one variant here that has a set right after construction, and
    // it decodes without Configure or LoadFromFile.
    auto shuffler = make(Decoder::ShufflerSymmetric);
    ASSERT_NE(shuffler->GetHrtfHeaderInfos(), nullptr);
    EXPECT_EQ(shuffler->GetHrtfHeaderInfos()->numCoefficients, 25u);
    for (unsigned i = 0; i < 2; ++i) {
        auto const* cascade = dynamic_cast<Vorn::BiquadCascade const*>(shuffler->GetFilter(i));
        ASSERT_NE(cascade, nullptr);
        EXPECT_EQ(cascade->GetNumStages(), 6u);
    }
    EXPECT_TRUE(shuffler->IsTransauralDecoderShufflerSymmetric());
    Channels in(2, 256), out(2, 256);
    in[0][0] = 1.0f;
    shuffler->Process(out.ptr(), in.ptr(), 256);
    double energy = 0.0;
    for (float x : out[0])
        energy += x * x;
    EXPECT_GT(energy, 0.01);

    // These variants start without a set and must write silence. The input still holds the impulse
    // from above, so the zeros do not come from a silent input.
    for (auto subtype : {Decoder::RecursiveSymmetric, Decoder::RecursiveAsymmetric, Decoder::FeedforwardSymmetric,
                         Decoder::FeedforwardAsymmetric, Decoder::LeastSquares, Decoder::ShufflerAsymmetric,
                         Decoder::RecursiveSymmetricBiquads}) {
        auto d = make(subtype);
        EXPECT_EQ(d->GetHrtfHeaderInfos(), nullptr);
        // Prefilled with 3 so that a Process that returned without writing its outputs would be
        // noticed.
        for (auto& o : out.data)
            std::fill(o.begin(), o.end(), 3.0f);
        d->Process(out.ptr(), in.ptr(), 256);
        for (auto& o : out.data)
            for (float x : o)
                ASSERT_EQ(x, 0.0f);
        // Nonzero start values show that the call really writes the origin when no loudspeaker
        // positions have been set.
        CartesianVector l(1, 2, 3), r(4, 5, 6);
        d->GetSpeakersPositions(l, r);
        EXPECT_EQ(l.x, 0.0f);
        EXPECT_EQ(r.z, 0.0f);
    }
}

TEST(Transaural, LoadingRefusesWrongSetsAndKeepsTheOneInUse)
{
    auto recursive = make(Decoder::RecursiveSymmetric);
    EXPECT_FALSE(recursive->LoadFromFile(""));  // the built-in set is a shuffler set
    EXPECT_EQ(recursive->GetHrtfHeaderInfos(), nullptr);

    auto leastSquares = make(Decoder::LeastSquares);
    // A try block instead of EXPECT_THROW, because the message is checked too. ADD_FAILURE records
    // a call that returns normally and lets the test go on.
    try {
        leastSquares->LoadFromFile("");
        ADD_FAILURE() << "no exception";
    } catch (tarnodsp::TarnoDspException const& e) {
        EXPECT_EQ(e.GetMessage(), "invalid file extension ");
    }
    // Refusal takes two forms: a readable set that does not fit the decoder returns false, while a
    // missing file throws. Callers have to handle both, and after either the decoder still has no
    // set.
    EXPECT_FALSE(leastSquares->LoadFromFile(fixture("leastsquares_5filters.bin2trans").c_str()));
    EXPECT_THROW(leastSquares->LoadFromFile(fixture("missing.bin2trans").c_str()), tarnodsp::TarnoDspException);
    EXPECT_EQ(leastSquares->GetHrtfHeaderInfos(), nullptr);

    auto feedforward = make(Decoder::FeedforwardAsymmetric);
    EXPECT_FALSE(feedforward->LoadFromFile(fixture("feedforward_asymmetric_4filters.bin2trans").c_str()));
    EXPECT_FALSE(feedforward->LoadFromFile(fixture("recursive_asymmetric_fir.bin2trans").c_str()));
    // A marker of length 1: without a set the getter must leave the caller's vector alone, and
    // once one is loaded it resizes it to the 512 coefficients.
    std::vector<float> untouched{7.0f};
    auto& ff = static_cast<Vorn::TransauralDecoderFeedforward&>(*feedforward);
    ff.GetHLLCoefficients(untouched);
    EXPECT_EQ(untouched.size(), 1u);
    ASSERT_TRUE(feedforward->LoadFromFile(fixture("feedforward_asymmetric_fir.bin2trans").c_str()));
    ff.GetHLLCoefficients(untouched);
    EXPECT_EQ(untouched.size(), 512u);

    // FIR set, then a biquad set of the wrong layout, then the built-in biquad set.
    auto shuffler = make(Decoder::ShufflerSymmetric);
    ASSERT_TRUE(shuffler->LoadFromFile(fixture("shuffler_symmetric_fir.bin2trans").c_str()));
    auto const* fir = dynamic_cast<Vorn::FIRFilter const*>(shuffler->GetFilter(0));
    ASSERT_NE(fir, nullptr);
    // The order of an FIR filter is its number of coefficients less one, so 511 means 512 taps.
    EXPECT_EQ(fir->GetOrder(), 511u);
    // The refusal must come before anything is replaced: header and filters both have to remain
    // those of the FIR set.
    EXPECT_FALSE(shuffler->LoadFromFile(fixture("shuffler_symmetric_26.bin2trans").c_str()));
    EXPECT_EQ(shuffler->GetHrtfHeaderInfos()->filterType, Vorn::FIR);
    EXPECT_NE(dynamic_cast<Vorn::FIRFilter const*>(shuffler->GetFilter(1)), nullptr);
    ASSERT_TRUE(shuffler->LoadFromFile(""));
    // Fetched anew rather than reusing the earlier pointer, since the load has changed the kind of
    // filter.
    auto const* cascade = dynamic_cast<Vorn::BiquadCascade const*>(shuffler->GetFilter(0));
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->GetNumStages(), 6u);
    // Six second-order stages: 6 * 2 = 12.
    EXPECT_EQ(shuffler->GetFilterOrder(), 12u);

    auto biquads = make(Decoder::RecursiveSymmetricBiquads);
    EXPECT_FALSE(biquads->LoadFromFile(fixture("binaural_fir.hrtf").c_str()));
    EXPECT_EQ(biquads->GetHrtfHeaderInfos(), nullptr);
    EXPECT_TRUE(biquads->LoadFromFile(""));  // the built-in binaural set
}

TEST(Transaural, LoudspeakerAssignmentSymmetryAndHead)
{
    struct Case {
        CartesianVector a, b;
        bool symmetric05, symmetric10;
    };
    // Measured from the mirror image of the first loudspeaker, the second is off by 0.04, 0.08 and
    // 0.2. RecursiveSymmetric accepts only the first, LeastSquares the first two, so the two
    // classes use different tolerances.
    Case const cases[] = {{{-1, 1, 0}, {1.04f, 1, 0}, true, true},
                          {{-1, 1, 0}, {1.08f, 1, 0}, false, true},
                          {{-1, 1, 0}, {1, 1.2f, 0}, false, false}};
    auto tight = make(Decoder::RecursiveSymmetric);
    auto loose = make(Decoder::LeastSquares);
    for (Case const& c : cases) {
        CartesianVector const p[2] = {c.a, c.b};
        tight->SetLoudspeakerPositions(p);
        loose->SetLoudspeakerPositions(p);
        EXPECT_EQ(tight->IsSpeakersSetupSymmetric(), c.symmetric05) << c.b.x;
        EXPECT_EQ(loose->IsSpeakersSetupSymmetric(), c.symmetric10) << c.b.x;
    }
    // Left and right are decided by x and not by the order in the array, so a swapped pair is
    // sorted.
    CartesianVector const reversed[2] = {{1, 1, 0}, {-1, 1, 0}};
    tight->SetLoudspeakerPositions(reversed);
    EXPECT_EQ(tight->GetLeftSpeakerPosition().x, -1.0f);
    // On equal x the second entry becomes the left loudspeaker, which y = 2 identifies.
    CartesianVector const equal[2] = {{0, 1, 0}, {0, 2, 0}};
    tight->SetLoudspeakerPositions(equal);
    EXPECT_EQ(tight->GetLeftSpeakerPosition().y, 2.0f);

    // The shuffler reports the right loudspeaker at the origin.
    auto shuffler = make(Decoder::ShufflerSymmetric);
    CartesianVector const pair[2] = {leftSpeaker, rightSpeaker};
    shuffler->SetLoudspeakerPositions(pair);
    // r starts away from the origin so that its zeros must have been written by the call.
    CartesianVector l, r(1, 1, 1);
    shuffler->GetSpeakersPositions(l, r);
    EXPECT_LT(l.x, 0.0f);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);

    struct Head {
        float radius, stored;
    };
    // The radius is limited to 0.01 to 0.25: 0.5 is stored as 0.25, 0 as 0.01, and 0.1 is kept.
    // The ears sit on the x axis at minus and plus the stored value.
    for (Head h : {Head{0.5f, 0.25f}, Head{0.0f, 0.01f}, Head{0.1f, 0.1f}}) {
        loose->SetListenerHeadRadius(h.radius);
        EXPECT_FLOAT_EQ(loose->GetListenerHeadRadius(), h.stored);
        EXPECT_FLOAT_EQ(loose->GetLeftEarPosition().x, -h.stored);
        EXPECT_FLOAT_EQ(loose->GetRightEarPosition().x, h.stored);
    }
}

TEST(Transaural, PassThroughSetsAndInactiveInputs)
{
    auto shuffler = make(Decoder::ShufflerSymmetric);
    ASSERT_TRUE(shuffler->LoadFromFile(fixture("shuffler_symmetric_identity.bin2trans").c_str()));
    struct Case {
        float l, r, out0, out1;
    };
    // With both filters passing, sum and difference recombine to (L + R) + (L - R) = 2L on the
    // left and 2R on the right; the decoder's output carries a further factor of root 2, about
    // 2.83 in all.
    float const twoRoot2 = 2.0f * 1.41421354f;
    for (Case c : {Case{1, 0, twoRoot2, 0}, Case{0, 1, 0, twoRoot2}}) {
        Channels in(2, 16), out(2, 16);
        in[0][0] = c.l;
        in[1][0] = c.r;
        shuffler->Clear();
        shuffler->Process(out.ptr(), in.ptr(), 16);
        EXPECT_NEAR(out[0][0], c.out0, 1e-6f);
        EXPECT_NEAR(out[1][0], c.out1, 1e-6f);
        // One inactive input is enough to silence both outputs. The impulse sits on each input in
        // turn, so in one of the two cases it is the active input that is dropped.
        short const oneInactive[2] = {1, 0};
        shuffler->Process(out.ptr(), in.ptr(), 16, oneInactive);
        for (auto& o : out.data)
            for (float x : o)
                ASSERT_EQ(x, 0.0f);
    }
}

TEST(Transaural, PassThroughNetworks)
{
    CartesianVector const pair[2] = {leftSpeaker, rightSpeaker};
    // Asymmetric shuffler: all five filters pass, so the outputs are 2L and 2R;
    // with f0 silent both outputs are silent.
    for (char const* set : {"shuffler_asymmetric_identity.bin2trans", "shuffler_asymmetric_muted.bin2trans"}) {
        auto d = make(Decoder::ShufflerAsymmetric);
        d->Configure(44100.0f, 64, true);
        d->SetLoudspeakerPositions(pair);
        ASSERT_TRUE(d->LoadFromFile(fixture(set).c_str()));
        // The expected gain follows from the file name: 2 for the identity set, 0 for the muted
        // one.
        float const gain = std::string(set).find("muted") == std::string::npos ? 2.0f : 0.0f;
        Channels in(2, 64), out(2, 64);
        for (unsigned t = 0; t < 64; ++t) {
            // The two inputs differ in shape and level, so swapped or leaking channels would show.
            in[0][t] = std::sin(0.2f * t);
            in[1][t] = 0.5f * std::cos(0.3f * t);
        }
        d->Process(out.ptr(), in.ptr(), 64);
        for (unsigned t = 0; t < 64; ++t) {
            ASSERT_NEAR(out[0][t], gain * in[0][t], 1e-6f);
            ASSERT_NEAR(out[1][t], gain * in[1][t], 1e-6f);
        }
    }
    // Recursive symmetric with pass-through ITF and determinant, blocks of N:
    // an impulse on L comes back negated on the right N samples later, and
    // positive on the left after 2N.
    unsigned const N = 16;
    auto d = make(Decoder::RecursiveSymmetric);
    // The block length is also the loop delay, so N here sets the times expected below.
    d->Configure(44100.0f, N, true);
    ASSERT_TRUE(d->LoadFromFile(fixture("recursive_symmetric_identity.bin2trans").c_str()));
    Channels in(2, 4 * N), out(2, 4 * N);
    in[0][0] = 1.0f;
    decodertest::RunBlocks(*d, out, in, 4 * N, N);
    for (unsigned t = 0; t < 4 * N; ++t) {
        // For N = 16 the left output has 1 at samples 0 and 32 and the right has -1 at 16 and 48.
        // Nothing decays, because the loop gain is exactly 1: such a set is still accepted, and
        // only a gain above 1 is refused.
        float const left = (t % (2 * N) == 0) ? 1.0f : 0.0f;
        float const right = (t % (2 * N) == N) ? -1.0f : 0.0f;
        ASSERT_EQ(out[0][t], left) << t;
        ASSERT_EQ(out[1][t], right) << t;
    }
}

// A recursive set whose crosstalk loop gains more than 1 somewhere would grow
// to infinities on the outputs: it is refused naming the point, and the set
// in use goes on as before.
TEST(Transaural, RecursiveSetsWhoseLoopWouldGrowAreRefused)
{
    struct Case {
        Decoder::SubType type;
        char const* good;
        char const* growing;
        char const* reason;
    };
    // A loop gain of +7.0 dB multiplies the signal by about 2.24 on each trip, and +1.6 dB by
    // about 1.2; both grow without limit.
    Case const cases[] = {
        {Decoder::RecursiveSymmetric, "recursive_symmetric_fir.bin2trans", "recursive_symmetric_growing.bin2trans",
         "refused: point 1: its crosstalk loop has a gain of +7.0 dB"},
        {Decoder::RecursiveAsymmetric, "recursive_asymmetric_fir.bin2trans", "recursive_asymmetric_growing.bin2trans",
         "refused: point 2: its crosstalk loop has a gain of +1.6 dB"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.growing);
        auto d = make(c.type);
        // The reference sees only the good set, so it shows what the decoder would have played had
        // the refused load not been tried.
        auto reference = make(c.type);
        for (auto* x : {d.get(), reference.get()}) {
            x->Configure(44100.0f, 32, true);
            ASSERT_TRUE(x->LoadFromFile(fixture(c.good).c_str()));
        }
        // Stays empty if nothing is thrown, and the prefix check below then fails.
        std::string reason;
        try {
            d->LoadFromFile(fixture(c.growing).c_str());
        } catch (tarnodsp::TarnoDspException const& e) {
            reason = e.what();
        }
        // rfind with position 0 looks only at the start of the string, so this means "begins
        // with"; text after the gain is left open.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        Channels in(2, 32), out(2, 32), expected(2, 32);
        for (int b = 0; b < 40; ++b) {
            for (unsigned t = 0; t < 32; ++t) {
                // 32 * b + t carries the phase on across blocks, so the sine has no jumps.
                in[0][t] = std::sin(0.1f * (32 * b + t));
                // A single impulse at the very start leaves a tail in the loop, which the
                // remaining blocks compare. Equality is exact because both decoders must do the
                // same arithmetic.
                in[1][t] = b == 0 && t == 0 ? 1.0f : 0.0f;
            }
            d->Process(out.ptr(), in.ptr(), 32);
            reference->Process(expected.ptr(), in.ptr(), 32);
            for (unsigned t = 0; t < 32; ++t) {
                ASSERT_EQ(out[0][t], expected[0][t]) << b << " " << t;
                ASSERT_EQ(out[1][t], expected[1][t]) << b << " " << t;
            }
        }
    }
}

TEST(Transaural, InPlaceUseGivesTheSameOutputs)
{
    CartesianVector const pair[2] = {leftSpeaker, rightSpeaker};
    struct Case {
        Decoder::SubType subtype;
        char const* set;  // empty: the set made at construction
    };
    Case const cases[] = {{Decoder::ShufflerSymmetric, ""},
                          {Decoder::ShufflerSymmetric, "shuffler_symmetric_fir.bin2trans"},
                          {Decoder::LeastSquares, "leastsquares_fir.bin2trans"},
                          {Decoder::ShufflerAsymmetric, "shuffler_asymmetric_fir.bin2trans"},
                          {Decoder::RecursiveAsymmetric, "recursive_asymmetric_fir.bin2trans"},
                          {Decoder::FeedforwardSymmetric, "feedforward_symmetric_fir.bin2trans"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.set);
        // Two decoders, since each keeps filter history: a second run on the same one would start
        // from the tail of the first.
        auto a = make(c.subtype), b = make(c.subtype);
        for (auto* d : {a.get(), b.get()}) {
            d->Configure(44100.0f, 128, true);
            d->SetLoudspeakerPositions(pair);
            if (*c.set) {
                ASSERT_TRUE(d->LoadFromFile(fixture(c.set).c_str()));
            }
        }
        unsigned const n = 1024;
        Channels in(2, n), out(2, n);
        for (unsigned t = 0; t < n; ++t) {
            in[0][t] = 0.5f * std::sin(0.03f * t);
            in[1][t] = 0.3f * std::sin(0.11f * t + 1.0f);
        }
        // Copied before decoding, because the in-place run overwrites its own input.
        Channels shared(in);
        decodertest::RunBlocks(*a, out, in, n, 128);
        // Input and output are the same buffers. A decoder that finished one output before it had
        // read that channel for the other would use decoded samples as input and differ from the
        // separate run.
        decodertest::RunBlocks(*b, shared, shared, n, 128);
        for (unsigned ch = 0; ch < 2; ++ch)
            for (unsigned t = 0; t < n; ++t)
                ASSERT_NEAR(shared[ch][t], out[ch][t], 1e-6f) << ch << " " << t;
    }
}

TEST(Transaural, BiquadRecursiveFadesItsFeedbackInAndGlidesItsDelay)
{
    auto d = make(Decoder::RecursiveSymmetricBiquads);
    auto* biquads = static_cast<Vorn::TransauralDecoderRecursiveSymmetricBiquads*>(d.get());
    d->Configure(44100.0f, 64, true);
    CartesianVector const pair[2] = {leftSpeaker, rightSpeaker};
    d->SetLoudspeakerPositions(pair);
    ASSERT_TRUE(d->LoadFromFile(fixture("binaural_pair.hrtf").c_str()));
    // Loading a set starts the feedback at zero gain.
    EXPECT_EQ(biquads->GetFeedbackGain(), 0.0f);
    // The tap delay is in milliseconds: 20 samples at 44.1 samples per millisecond is about
    // 0.4535.
    EXPECT_NEAR(biquads->GetTapDelay(), 20.0f / 44.1f, 1e-4f);
    Channels in(2, 64), out(2, 64);
    // Silence is enough to move the fade on. After 10 blocks, 640 samples, the gain is partway;
    // after 20 more, 1920 samples in all, it has reached 1.
    for (int block = 0; block < 10; ++block)
        d->Process(out.ptr(), in.ptr(), 64);
    EXPECT_GT(biquads->GetFeedbackGain(), 0.3f);
    EXPECT_LT(biquads->GetFeedbackGain(), 0.7f);
    for (int block = 0; block < 20; ++block)
        d->Process(out.ptr(), in.ptr(), 64);
    EXPECT_NEAR(biquads->GetFeedbackGain(), 1.0f, 1e-3f);
    // Setting the same positions again must not restart the fade.
    d->SetLoudspeakerPositions(pair);
    EXPECT_NEAR(biquads->GetFeedbackGain(), 1.0f, 1e-3f);
    // A steady 2.0 on both inputs makes the sum 4: the guard silences it, and
    // the difference is 0.
    Channels loud(2, 64);
    for (auto& c : loud.data)
        std::fill(c.begin(), c.end(), 2.0f);
    d->Process(out.ptr(), loud.ptr(), 64);
    for (unsigned t = 0; t < 64; ++t) {
        EXPECT_EQ(out[0][t], 0.0f) << t;
        EXPECT_EQ(out[1][t], 0.0f) << t;
    }
}

// Fed silence after a burst, the per-sample canceller ends in exact zeros.
// With cells whose poles sit near z = 1 its loop used to keep circulating
// near 4e-29 for good. Being let go must not change what it does next: a
// second burst decodes as it does from a cleared loop.
TEST(Transaural, BiquadRecursiveFedSilenceEndsInZeros)
{
    CartesianVector const speakers[2] = {leftSpeaker, rightSpeaker};
    // The silence lasts ten seconds at 44100 Hz, which gives poles close to z = 1 time to decay.
    unsigned const burst = 256, quiet = 10 * 44100, after = 8192;
    Channels in(2, burst + quiet), noise(2, after);
    unsigned state = 7u;
    for (unsigned t = 0; t < burst; ++t)
        for (unsigned ch = 0; ch < 2; ++ch) {
            // A fixed seed gives the same noise on each run; the unsigned product wraps modulo
            // 2^32 by definition.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly. Divided by 2^23 they span 0 up to 2, less 1
            // gives -1 up to 1, and the scale keeps the samples within 0.1, well under the
            // full-scale guard.
            float const v = 0.1f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
            in[ch][t] = v;
            noise[ch][t] = v;
        }
    auto decoder = [&]() {
        auto d = make(Decoder::RecursiveSymmetricBiquads);
        d->Configure(44100.0f, 128, true);
        d->SetLoudspeakerPositions(speakers);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // decoder.
        EXPECT_TRUE(d->LoadFromFile(fixture("binaural_slow_poles.hrtf").c_str()));
        return d;
    };
    // The mode outlives the test, so its earlier state is remembered and put back at the end. The
    // loop below uses EXPECT only: an ASSERT would leave early and skip that.
    bool const flushing = accelerate::IsFlushToZeroEnabled();
    accelerate::EnableFlushToZero();  // as the renderer runs it
    // Single-sample blocks check that the loop is let go whatever the block length.
    for (unsigned block : {128u, 1u}) {
        SCOPED_TRACE(block);
        auto played = decoder();
        Channels out(2, burst + quiet);
        decodertest::RunBlocks(*played, out, in, burst + quiet, block);
        for (unsigned ch = 0; ch < 2; ++ch) {
            float peak = 0.0f, heard = 0.0f;
            // Only the last second is searched for the peak, and it must be exactly zero. The
            // level during the burst is checked as well, so that a decoder silent throughout
            // cannot pass.
            for (unsigned t = burst + quiet - 44100; t < burst + quiet; ++t)
                peak = std::max(peak, std::fabs(out[ch][t]));
            for (unsigned t = 0; t < burst; ++t)
                heard = std::max(heard, std::fabs(out[ch][t]));
            EXPECT_EQ(peak, 0.0f) << ch;
            EXPECT_GT(heard, 0.01f) << ch;
        }
        auto cleared = decoder();
        // The comparison decoder first runs silence for the same number of samples, so its
        // feedback fade is as far along as the played one's. Without that the second burst would
        // differ for reasons unrelated to the loop's contents.
        Channels silence(2, burst + quiet), sink(2, burst + quiet);
        decodertest::RunBlocks(*cleared, sink, silence, burst + quiet, block);
        cleared->Clear();
        Channels again(2, after), reference(2, after);
        decodertest::RunBlocks(*played, again, noise, after, block);
        decodertest::RunBlocks(*cleared, reference, noise, after, block);
        // Compared bit for bit: a residue left in the played decoder's loop or filters could show
        // up here.
        EXPECT_EQ(again.data, reference.data);
    }
    if (!flushing)
        accelerate::DisableFlushToZero();
}
