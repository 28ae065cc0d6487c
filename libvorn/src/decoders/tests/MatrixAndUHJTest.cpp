// Matrix-surround and UHJ converters. Phases are measured from impulse
// responses; references are closed forms with an ideal 90-degree "j".
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <complex>
#include <memory>
#include <typeinfo>

#include "DecoderTestUtils.h"
#include "TarnoDspHilbert.h"
#include "decoders/VornLtRtDecoders.h"
#include "decoders/VornNullDecoder.h"
#include "decoders/VornUHJDecoder.h"
#include "pan/VornPan.h"
#include "filters/VornHLShelf.h"
#include "filters/VornLowPass.h"

using decodertest::Channels;
using decodertest::Spectrum;
using Complex = std::complex<double>;

namespace {
// Feeds impulses and sines through the matrix-surround and UHJ converters and compares the results
// with mixing equations. Where a converter shifts phase, a separately run phase network supplies
// the reference: either its two outputs are compared sample by sample, or spectra are divided by
// it so that its own phase cancels. Later tests chain stages, encoder into decoder and panner into
// encoder, to check that direction survives. Throughout, channel 1 points right and channel 2 to
// the front, while the equations use X for front and Y for left, hence the sign changes.
float const k = 0.70710677f;
// This is sqrt(2/3), and k is sqrt(1/2). Together with 0.57735, which is sqrt(1/3), q keeps the
// power: 2/3 + 1/3 = 1.
float const q = 0.8164966f;

// Output 0 (reference) and 1 (lead) of a fresh phase network for x.
std::pair<std::vector<float>, std::vector<float>> phaseNetwork(std::vector<float> x)
{
    // A new network for each call, so its filters start from rest, as those of a freshly
    // configured decoder must for the samples to line up.
    tarnodsp::HilbertTransform h;
    std::vector<float> a(x.size()), b(x.size());
    float* outs[2] = {a.data(), b.data()};
    float* ins[1] = {x.data()};
    h.Process(outs, ins, x.size());
    return {a, b};
}

std::vector<float> impulse(unsigned n, float amplitude = 1.0f)
{
    std::vector<float> x(n, 0.0f);
    x[0] = amplitude;
    return x;
}
}  // namespace

TEST(MatrixSurround, CreateServesOnlyItsPair)
{
    std::unique_ptr<Vorn::Decoder> a(Vorn::LtRt2LRSDecoder::Create(2, 2)), b(Vorn::LRS2LCRSDecoder::Create(3, 4));
    // An unserved pair gives a NullDecoder, not a null pointer, so the result can be dereferenced
    // here.
    EXPECT_EQ(typeid(*a), typeid(Vorn::NullDecoder));
    EXPECT_EQ(typeid(*b), typeid(Vorn::LRS2LCRSDecoder));
}

TEST(MatrixSurround, StaticMixes)
{
    struct Case {
        std::unique_ptr<Vorn::Decoder> decoder;
        std::vector<float> input;
        // Only the first sample is compared. That is why the surround output is 0 for inputs 1 and
        // -1: their difference is not zero, but it arrives later through the delay.
        std::vector<float> output;  // first sample
    };
    Case cases[] = {
        {std::unique_ptr<Vorn::Decoder>(Vorn::LCRS2LRSDecoder::Create(4, 3)), {0, 1, 0, 0}, {k, k, 0}},
        {std::unique_ptr<Vorn::Decoder>(Vorn::LCRS2LRSDecoder::Create(4, 3)), {0, 0, 0, 0.5f}, {0, 0, 0.5f}},
        {std::unique_ptr<Vorn::Decoder>(Vorn::LRS2LCRSDecoder::Create(3, 4)), {1, 0, 0}, {q, 0.57735f, 0, 0}},
        {std::unique_ptr<Vorn::Decoder>(Vorn::LtRt2LCRSDecoder::Create(2, 4)), {1, 1}, {k, 1, k, 0}},
        {std::unique_ptr<Vorn::Decoder>(Vorn::LtRt2LCRSDecoder::Create(2, 4)), {1, -1}, {k, 0, -k, 0}},
        {std::unique_ptr<Vorn::Decoder>(Vorn::LtRt2LRSDecoder::Create(2, 3)), {1, -1}, {q, -q, 0}},
    };
    for (Case& c : cases) {
        unsigned const nIn = c.decoder->GetNumInputs(), nOut = c.decoder->GetNumOutputs();
        c.decoder->Configure(44100.0f, 64, true);
        Channels in(nIn, 64), out(nOut, 64);
        for (unsigned i = 0; i < nIn; ++i)
            in[i][0] = c.input[i];
        c.decoder->Process(out.ptr(), in.ptr(), 64);
        for (unsigned o = 0; o < nOut; ++o)
            EXPECT_NEAR(out[o][0], c.output[o], 1e-5f) << typeid(*c.decoder).name() << " output " << o;
    }
}

// Inputs of opposite sign put the signal into the surround output. 15 ms are about 661 samples at
// 44.1 kHz, so the output must be silent up to 650 and clearly present from 1200 on; the stretch
// between is left unchecked.
TEST(MatrixSurround, PassiveSurroundComesFifteenMillisecondsLater)
{
    for (unsigned outputs : {3u, 4u}) {
        std::unique_ptr<Vorn::Decoder> d(outputs == 3 ? Vorn::LtRt2LRSDecoder::Create(2, 3)
                                                      : Vorn::LtRt2LCRSDecoder::Create(2, 4));
        d->Configure(44100.0f, 256, true);
        unsigned const n = 2048;
        Channels in(2, n), out(outputs, n);
        for (unsigned t = 0; t < n; ++t) {
            float const s = static_cast<float>(std::sin(2.0 * decodertest::Pi * 1000.0 * t / 44100.0));
            in[0][t] = 0.5f * s;
            in[1][t] = -0.5f * s;
        }
        decodertest::RunBlocks(*d, out, in, n, 256);
        // Surround is the last output in both formats.
        auto const& s = out[outputs - 1];
        double early = 0.0, late = 0.0;
        for (unsigned t = 0; t < 650; ++t)
            early = std::max(early, static_cast<double>(std::fabs(s[t])));
        for (unsigned t = 1200; t < n; ++t)
            late = std::max(late, static_cast<double>(std::fabs(s[t])));
        EXPECT_LT(early, 1e-6);
        EXPECT_GT(late, 0.1);
    }
}

TEST(MatrixSurround, EncoderSignsAndInPlaceUse)
{
    for (unsigned format : {3u, 4u}) {
        std::unique_ptr<Vorn::Decoder> d(format == 3 ? Vorn::LRS2LtRtDecoder::Create(3, 2)
                                                     : Vorn::LCRS2LtRtDecoder::Create(4, 2));
        unsigned const sIndex = format - 1;
        struct Case {
            unsigned channel;
            // A sign of 0 demands a silent Rt, which is what an input on the left alone should
            // give.
            int rtSign;  // Rt = sign * Lt
        };
        std::vector<Case> cases = {{sIndex, -1}, {0, 0}};
        // Only the four-channel format has a centre at index 1; with three channels that index is
        // the right input.
        if (format == 4)
            cases.push_back({1, 1});
        for (Case const& c : cases) {
            // The decoder is reused from case to case, so this call must leave no signal behind. A
            // remainder of the surround case would break the silent Rt of the next one.
            d->Configure(44100.0f, 128, true);
            Channels in(format, 1024), out(2, 1024);
            for (unsigned t = 0; t < 1024; ++t)
                in[c.channel][t] = static_cast<float>(std::sin(0.05 * t) + (t == 0 ? 1.0 : 0.0));
            // Blocks longer than the configured size run in pieces.
            d->Process(out.ptr(), in.ptr(), 1024);
            // Two silent outputs would satisfy the sign check, so the energy proves that something
            // came through.
            double energy = 0.0;
            for (unsigned t = 0; t < 1024; ++t) {
                ASSERT_NEAR(out[1][t], c.rtSign * out[0][t], 1e-6f) << format << " channel " << c.channel << " " << t;
                energy += out[0][t] * out[0][t];
            }
            EXPECT_GT(energy, 1.0);
            // In place: outputs written over the first two inputs.
            d->Clear();
            // Works on a copy because the run overwrites its first two channels while the others
            // remain plain inputs.
            Channels shared(in);
            d->Process(shared.ptr(), shared.ptr(), 1024);
            for (unsigned t = 0; t < 1024; t += 7)
                ASSERT_NEAR(shared[0][t], out[0][t], 1e-6f);
        }
    }
}

TEST(MatrixSurround, SurroundLeadsTheFrontByNinetyDegrees)
{
    unsigned const n = 16384;
    // Returns the Lt impulse response for one input channel. A new decoder each time keeps the two
    // responses independent.
    auto response = [&](unsigned channel) {
        std::unique_ptr<Vorn::Decoder> d(Vorn::LRS2LtRtDecoder::Create(3, 2));
        d->Configure(44100.0f, 512, true);
        Channels in(3, n), out(2, n);
        in[channel][0] = 1.0f;
        decodertest::RunBlocks(*d, out, in, n, 512);
        return out[0];
    };
    std::vector<float> const front = response(0), surround = response(2);
    // The surround's shelf and low-pass, measured alone, are divided out.
    Vorn::HLShelf shelf;
    // These settings have to match the ones the encoder uses on its surround path, or the division
    // below leaves a residue in level and phase.
    shelf.SetAll(0.0f, -18.0f, 0.0f, 5.0f, 35.0f, 2000.0f);
    Vorn::LowPass lowPass(1.0f, Vorn::LowPass::DefaultDamping);
    lowPass.SetCutOffFrequency(7000.0f);
    lowPass.SetDamping(1.4142135f);
    // The impulse is scaled by k, so the surround's mixing gain is divided out together with the
    // filters and the remaining magnitude should be 1.
    std::vector<float> shaping = impulse(n, k);
    shelf.Process(shaping.data(), shaping.data(), n);
    lowPass.Process(shaping.data(), shaping.data(), n);
    for (double f : decodertest::Frequencies(150.0, 10000.0, 25)) {
        // Front and surround pass the same phase network, so its frequency-dependent phase cancels
        // in the ratio and only the lead between the two remains.
        Complex const lead = Spectrum(surround, f) / (Spectrum(front, f) * Spectrum(shaping, f));
        EXPECT_NEAR(decodertest::PhaseDegrees(lead), 90.0, 2.0) << f << " Hz";
        EXPECT_NEAR(std::abs(lead), 1.0, 0.01) << f << " Hz";
    }
}

// ---------------------------------------------------------------------------
// UHJ

TEST(UHJ, CreateServesTheListedCounts)
{
    // The counts are judged as a pair: the encoder takes 3 or 4 inputs and can give 4 outputs, but
    // not 4 from 3.
    std::unique_ptr<Vorn::Decoder> a(Vorn::Bformat2UHJDecoder::Create(3, 4)), b(Vorn::UHJ2BformatDecoder::Create(2, 4)),
        c(Vorn::Bformat2UHJDecoder::Create(4, 4)), e(Vorn::UHJ2BformatDecoder::Create(3, 3));
    EXPECT_EQ(typeid(*a), typeid(Vorn::NullDecoder));
    EXPECT_EQ(typeid(*b), typeid(Vorn::NullDecoder));
    EXPECT_EQ(typeid(*c), typeid(Vorn::Bformat2UHJDecoder));
    EXPECT_EQ(typeid(*e), typeid(Vorn::UHJ2BformatDecoder));
}

TEST(UHJ, EncoderTermsShareTheReferencePhase)
{
    unsigned const n = 1024;
    // Returns the outputs for a unit impulse on one input, which amounts to one column of the
    // encoding matrix as impulse responses.
    auto encode = [&](unsigned channel, unsigned inputs, unsigned outputs) {
        Vorn::Bformat2UHJDecoder d(inputs, outputs);
        d.Configure(44100.0f, 256, true);
        Channels in(inputs, n), out(outputs, n);
        in[channel] = impulse(n);
        decodertest::RunBlocks(d, out, in, n, 256);
        return Channels(out);
    };
    // The network is driven by the same impulse from rest, so encoder outputs can be compared with
    // it sample by sample, without spectra.
    auto const [ref, lead] = phaseNetwork(impulse(n));
    // W only: L and R have the same level, L - R = -0.3420201 W90.
    Channels const w = encode(0, 3, 3);
    for (unsigned t = 0; t < n; ++t)
        ASSERT_NEAR(w.data[0][t] - w.data[1][t], -0.3420201f * lead[t], 1e-6f);
    // Our X (to the right, the equations' -Y) only: R = -L = 0.3277258 X0 and
    // T = 0.7071 X0; it is no longer taken unfiltered.
    Channels const y = encode(1, 3, 3);
    for (unsigned t = 0; t < n; ++t) {
        // The equations have D = 0.6554516 Y and L = (S + D) / 2. Half of that is 0.3277258, and
        // the minus sign comes from this channel being -Y.
        ASSERT_NEAR(y.data[0][t], -0.3277258f * ref[t], 1e-6f) << t;
        ASSERT_NEAR(y.data[1][t], 0.3277258f * ref[t], 1e-6f) << t;
        ASSERT_NEAR(y.data[2][t], 0.7071f * ref[t], 1e-6f) << t;
    }
    // Z into Q, four channels, in the same reference phase.
    Channels const z = encode(3, 4, 4);
    for (unsigned t = 0; t < n; ++t)
        ASSERT_NEAR(z.data[3][t], 0.9772f * ref[t], 1e-6f) << t;
}

TEST(UHJ, EncoderMatchesThePublishedEquationsAcrossTheBand)
{
    unsigned const n = 16384;
    Complex const j(0.0, 1.0);
    struct Case {
        unsigned channel;
        // Left and right are half of S + D and half of S - D. For W, S is 0.9396926 and D is
        // -0.3420201 j, so they differ only in the sign of the j term.
        Complex left, right, t;  // per unit input, relative to the reference phase
    };
    // Our channel 2 (Y, front) is the equations' X; our channel 1 (X, right)
    // their -Y.
    Case const cases[] = {
        {0, 0.5 * (0.9396926 - 0.3420201 * j), 0.5 * (0.9396926 + 0.3420201 * j), -0.1432 * j},
        {2, 0.5 * (0.185574 + 0.5098604 * j), 0.5 * (0.185574 - 0.5098604 * j), 0.6512 * j},
        {1, -0.5 * 0.6554516, 0.5 * 0.6554516, 0.7071},
    };
    // The network's reference output is not in phase with the raw impulse, so coefficients are
    // meaningful only relative to it.
    auto const reference = phaseNetwork(impulse(n)).first;
    for (Case const& c : cases) {
        Vorn::Bformat2UHJDecoder d(3, 3);
        d.Configure(44100.0f, 512, true);
        Channels in(3, n), out(3, n);
        in[c.channel] = impulse(n);
        decodertest::RunBlocks(d, out, in, n, 512);
        for (double f : decodertest::Frequencies(100.0, 10000.0, 15)) {
            // Dividing by this leaves the bare complex coefficient. The distances below then catch
            // errors in level and in phase alike, with 0.02 allowed for a real network that only
            // approximates 90 degrees.
            Complex const r = Spectrum(reference, f);
            EXPECT_LT(std::abs(Spectrum(out[0], f) / r - c.left), 0.02) << c.channel << " L " << f;
            EXPECT_LT(std::abs(Spectrum(out[1], f) / r - c.right), 0.02) << c.channel << " R " << f;
            EXPECT_LT(std::abs(Spectrum(out[2], f) / r - c.t), 0.02) << c.channel << " T " << f;
        }
    }
}

TEST(UHJ, InactiveInputsSilenceEveryOutput)
{
    Vorn::Bformat2UHJDecoder e(3, 3);
    Vorn::UHJ2BformatDecoder d(2, 3);
    Channels in(3, 64), out(3, 64);
    for (auto& c : in.data)
        std::fill(c.begin(), c.end(), 0.5f);
    // One zero flag among the inputs is enough to silence the outputs, since each of them would
    // otherwise be decoded from an incomplete set. The NullDecoder differs: it copies whatever the
    // flags say.
    short const noY[3] = {1, 1, 0};
    e.Process(out.ptr(), in.ptr(), 64, noY);
    for (auto& o : out.data)
        for (float x : o)
            ASSERT_EQ(x, 0.0f);
    short const noR[2] = {1, 0};
    // The two-input decoder reads just the first two of the three input channels.
    d.Process(out.ptr(), in.ptr(), 64, noR);
    for (auto& o : out.data)
        for (float x : o)
            ASSERT_EQ(x, 0.0f);
}

TEST(UHJ, DecoderWorkedCases)
{
    unsigned const n = 1024;
    // L = R: D = 0, so W = 0.982 S0, front (our Y) = 0.419 S0, left (our -X) =
    // 0.385 S90 (two channels).
    Vorn::UHJ2BformatDecoder two(2, 3);
    EXPECT_EQ(two.GetNumOutputs(), 3u);
    two.Configure(44100.0f, 256, true);
    Channels in(2, n), out(3, n);
    // The sum signal is half of L + R, so two unit impulses give S = 1, not 2, and the factors
    // below appear unscaled.
    in[0] = impulse(n);
    in[1] = impulse(n);
    decodertest::RunBlocks(two, out, in, n, 256);
    auto const [ref, lead] = phaseNetwork(impulse(n));
    for (unsigned t = 0; t < n; ++t) {
        ASSERT_NEAR(out[0][t], 0.982f * ref[t], 1e-6f);
        ASSERT_NEAR(out[2][t], 0.419f * ref[t], 1e-6f);
        ASSERT_NEAR(out[1][t], -0.385f * lead[t], 1e-6f);
    }
    // Four channels: Z = 1.023 Q in the reference phase of W, X and Y.
    Vorn::UHJ2BformatDecoder four(4, 4);
    four.Configure(44100.0f, 256, true);
    Channels in4(4, n), out4(4, n);
    in4[3] = impulse(n);
    decodertest::RunBlocks(four, out4, in4, n, 256);
    // The encoder test has 0.9772 for the way into Q; times 1.023 that is about 0.9997, so height
    // comes back at its original level.
    for (unsigned t = 0; t < n; ++t)
        ASSERT_NEAR(out4[3][t], 1.023f * ref[t], 1e-6f);
}

namespace {
// Ideal encode then decode of a horizontal source at azimuth a (W = 0.707, X = cos a, Y = sin a).
std::array<Complex, 3> idealRoundTrip(double a, bool threeChannels)
{
    // Plain complex arithmetic stands in for the filters, with j as an exact 90-degree lead, so
    // the result holds for all frequencies.
    Complex const j(0.0, 1.0);
    double const W = 0.7071, X = std::cos(a), Y = std::sin(a);
    Complex const S = 0.9396926 * W + 0.185574 * X;
    Complex const D = j * (-0.3420201 * W + 0.5098604 * X) + 0.6554516 * Y;
    Complex const T = j * (-0.1432 * W + 0.6512 * X) - 0.7071 * Y;
    Complex const L = 0.5 * (S + D), R = 0.5 * (S - D);
    // These are half of the S and D above, since L and R already carry a factor of one half; T is
    // not halved. The decoding factors below are meant for these halved values.
    Complex const s = 0.5 * (L + R), d = 0.5 * (L - R);
    // Without T the decoder uses another set of factors. For a source in front (a = 0), s = 0.425
    // and d = 0.134 j, giving W = 0.395 and X = 0.289, so X / W = 0.73.
    if (!threeChannels)
        return {0.982 * s + 0.164 * j * d, 0.419 * s - 0.828 * j * d, 0.763 * d + 0.385 * j * s};
    // J holds the terms that W and X share; it enters them with opposite signs and different
    // weights.
    Complex const J = 0.828 * j * d + 0.768 * j * T;
    return {0.982 * s + 0.197 * J, 0.419 * s - J, 0.796 * d + 0.187 * j * s - 0.676 * T};
}
}  // namespace

TEST(UHJ, RoundTripKeepsTheDirectionalBalanceOfTheEquations)
{
    unsigned const n = 16384;
    for (bool three : {false, true}) {
        for (double degrees : {0.0, 60.0, 90.0, 150.0, 180.0, -90.0}) {
            double const a = degrees * decodertest::Pi / 180.0;
            Vorn::Bformat2UHJDecoder encoder(3, three ? 3 : 2);
            Vorn::UHJ2BformatDecoder decoder(three ? 3 : 2, 3);
            encoder.Configure(44100.0f, 512, true);
            decoder.Configure(44100.0f, 512, true);
            Channels b(3, n), uhj(three ? 3 : 2, n), back(3, n);
            // The equations' X = cos a (front), Y = sin a (left), in our axes.
            b[0][0] = 0.7071f;
            // Channel 1 points right and the equations' Y left, so the sine is negated here and
            // the decoded channel is negated back below.
            b[1][0] = static_cast<float>(-std::sin(a));
            b[2][0] = static_cast<float>(std::cos(a));
            decodertest::RunBlocks(encoder, uhj, b, n, 512);
            decodertest::RunBlocks(decoder, back, uhj, n, 512);
            auto const ideal = idealRoundTrip(a, three);
            for (double f : decodertest::Frequencies(200.0, 8000.0, 12)) {
                // Dividing by the decoded W removes the overall level and the phase of both
                // networks passed on the way, which leaves just the balance between the
                // directions.
                Complex const w = Spectrum(back[0], f);
                Complex const x = Spectrum(back[2], f) / w, y = -Spectrum(back[1], f) / w;
                EXPECT_LT(std::abs(x - ideal[1] / ideal[0]), 0.05) << three << " " << degrees << " X " << f;
                EXPECT_LT(std::abs(y - ideal[2] / ideal[0]), 0.05) << three << " " << degrees << " Y " << f;
            }
            // With two channels the ideal X / W is about 0.73 in front and -0.71 behind, both
            // real, so 0.5 leaves room while still fixing the sign.
            if (!three && (degrees == 0.0 || degrees == 180.0)) {
                // Front: X in phase with W; behind: in opposite phase.
                Complex const x = Spectrum(back[2], 1000.0) / Spectrum(back[0], 1000.0);
                EXPECT_GT(degrees == 0.0 ? x.real() : -x.real(), 0.5);
                EXPECT_LT(std::fabs(x.imag()), 0.05);
            }
        }
    }
}

// The B-format panner into the UHJ coder: a front source is centred, a side
// source 14.9 dB louder on its own side, as the equations give.
TEST(UHJ, PannedSourcesKeepTheirSideThroughTheEncoder)
{
    unsigned const n = 16384;
    struct Case {
        double azimuth;   // degrees, positive to the right
        // For a source on the right, W = 0.7071 and Y = -1, so S = 0.664 and D = -0.655 - 0.242 j.
        // Then |S + D| = 0.242 against |S - D| = 1.342, a ratio of 0.18 or -14.9 dB.
        double leftOverRight;  // dB
    };
    Case const cases[] = {{0.0, 0.0}, {90.0, -14.9}, {-90.0, 14.9}, {180.0, 0.0}};
    for (Case const& c : cases) {
        std::unique_ptr<Vorn::Pan> panner(Vorn::Pan::factory(1, 3, "bformat", "direct"));
        // Turns an azimuth counted clockwise from the front into an angle counted from the x axis.
        // Azimuth 0 becomes 90 degrees, the point (0, 1) in front; azimuth 90 becomes 0 degrees,
        // the point (1, 0) on the right.
        double const a = (90.0 - c.azimuth) * decodertest::Pi / 180.0;
        // Set before the run because the impulse sits in the very first frame, where the panning
        // gains must already hold.
        panner->SetSourcePosition(0, Vorn::CartesianVector(static_cast<float>(std::cos(a)),
                                                           static_cast<float>(std::sin(a)), 0.f), true);
        Channels mono(1, n), b(3, n), uhj(2, n);
        mono[0][0] = 1.f;
        panner->Configure(44100.0f, 512, true);
        decodertest::RunBlocks(*panner, b, mono, n, 512);
        Vorn::Bformat2UHJDecoder encoder(3, 2);
        encoder.Configure(44100.0f, 512, true);
        decodertest::RunBlocks(encoder, uhj, b, n, 512);
        // The level difference should not depend on frequency, so three widely spaced ones must
        // all give the same figure.
        for (double f : {300.0, 1000.0, 4000.0}) {
            double const dB = 20.0 * std::log10(std::abs(Spectrum(uhj[0], f)) / std::abs(Spectrum(uhj[1], f)));
            EXPECT_NEAR(dB, c.leftOverRight, 0.2) << c.azimuth << " at " << f;
        }
    }
}
