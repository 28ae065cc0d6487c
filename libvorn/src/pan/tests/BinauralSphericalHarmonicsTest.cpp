// The spherical-harmonics model on the sets of hrtf/tests/make_sh_fixtures.py: ear
// responses checked against an evaluation of the set in the test (closed-form
// harmonics, long-double inverse DFT), mixing, real-time safety and refused loads.
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"

#include "AllocationCounter.h"
#include "BinauralTestUtils.h"
#include "SphericalHarmonicBrokenFiles.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using binauraltest::Complex;
using binauraltest::Pi;
using Vorn::BinauralPanningSphericalHarmonics;
using Vorn::CartesianVector;

// Renders impulses through the spherical-harmonics panner and compares them with responses the
// test computes itself from the same set. The reference path runs from harmonic, which evaluates
// one basis function, to setResponse, which sums them into a spectrum and transforms it back to
// time. The other tests compare the panner with itself: mixed sources against single ones, and its
// response before and after refused loads. The impulse checks need Configure, a loaded set and a
// source position, in that order.
std::string fixture(char const* name) { return std::string(VORN_HRTF_FIXTURES) + "/" + name; }

// Scale of each ear's output relative to the response stored in the set; the reference has to be
// multiplied by it before comparing.
float const kGain = 0.70710677f;

// User azimuth (0 ahead, positive to the right) and elevation in degrees.
CartesianVector direction(long double azimuth, long double elevation, float distance = 2.0f)
{
    // Azimuth turns from +y towards +x, so 90 degrees at elevation 0 and distance 2 gives (2, 0,
    // 0) up to rounding, a source at the right ear's side.
    long double const a = azimuth * Pi / 180.0L, e = elevation * Pi / 180.0L;
    return CartesianVector(static_cast<float>(distance * std::sin(a) * std::cos(e)),
                           static_cast<float>(distance * std::cos(a) * std::cos(e)),
                           static_cast<float>(distance * std::sin(e)));
}

// Complex Schmidt semi-normalised harmonics up to degree 2, written out (x = cos of
// the colatitude, s its sine, phi the azimuth from +x); Y(l, -m) = (-1)^m conj Y(l, m).
Complex harmonic(unsigned l, int m, CartesianVector const& v)
{
    // The vector must not be zero, since its length divides z below. Only the direction matters;
    // the distance cancels out.
    long double const r = std::sqrt(static_cast<long double>(v.x) * v.x + static_cast<long double>(v.y) * v.y +
                                    static_cast<long double>(v.z) * v.z);
    long double const x = v.z / r, s = std::sqrt(1.0L - x * x);
    long double const phi = std::atan2(static_cast<long double>(v.y), static_cast<long double>(v.x));
    long double const root3 = std::sqrt(3.0L);
    unsigned const mu = static_cast<unsigned>(std::abs(m));
    // Stays 0 for degrees above 2, so the reference holds only for sets of order 2 or lower.
    long double w = 0;
    if (l == 0)
        w = 1;
    else if (l == 1)
        w = mu == 0 ? x : s;
    else if (l == 2)
        w = mu == 0 ? (3 * x * x - 1) / 2 : (mu == 1 ? root3 * x * s : root3 / 2 * s * s);
    Complex const y = std::polar(w, static_cast<long double>(mu) * phi);
    // The value was built for |m|; negative orders follow by symmetry. For l = 1, m = -1 the
    // result is -s * exp(-i phi).
    return m >= 0 ? y : (mu % 2 ? -1.0L : 1.0L) * std::conj(y);
}

// The ear's response that the set defines for direction v: sum of harmonics times
// the ear's rows, then the inverse DFT (1/N).
std::vector<long double> setResponse(Vorn::SphericalHarmonicData const& set, CartesianVector const& v, unsigned ear)
{
    unsigned const n = set.GetNumFrequencyBins();
    std::vector<Complex> spectrum(n, Complex(0, 0));
    for (unsigned l = 0; l <= set.GetMaxOrder(); ++l)
        for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m)
            for (unsigned k = 0; k < n; ++k) {
                // The ear index is 1 for left and 2 for right, as the caller compares them. The
                // float coefficient is widened so that the sum runs in long double.
                std::complex<float> const c = set.GetData(l, m, k, ear);
                spectrum[k] += harmonic(l, m, v) * Complex(c.real(), c.imag());
            }
    std::vector<long double> out(n, 0.0L);
    for (unsigned t = 0; t < n; ++t) {
        Complex sum(0, 0);
        // A direct sum over all bins, slow but independent of any FFT the panner may use, so that
        // a shared mistake cannot hide.
        for (unsigned k = 0; k < n; ++k)
            sum += spectrum[k] * std::polar(1.0L, 2 * Pi * k * t / n);
        // A real impulse response has a conjugate-symmetric spectrum, so the imaginary part of the
        // sum is only rounding and is dropped.
        out[t] = sum.real() / n;
    }
    return out;
}

// Impulse response of source 0 after the coefficient fade: one block of silence, then
// an impulse at the start of the second block.
void impulseResponse(BinauralPanningSphericalHarmonics& pan, std::vector<float>& left, std::vector<float>& right)
{
    // Two blocks of 256: the first lets the coefficients settle on the current position and the
    // second holds the impulse at its first sample.
    std::vector<float> input(512, 0.0f);
    input[256] = 1.0f;
    std::vector<float> l, r;
    binauraltest::Render(pan, input, 256, l, r);
    // Drops the silent block, so index 0 of each result is the moment of the impulse and 256
    // samples of response remain.
    left.assign(l.begin() + 256, l.end());
    right.assign(r.begin() + 256, r.end());
}

// Energy in decibels, so a lone unit impulse gives 0 dB. Silence gives minus infinity, so callers
// need a signal with some energy.
double energyDb(std::vector<float> const& x)
{
    double e = 0;
    for (float v : x)
        e += static_cast<double>(v) * v;
    return 10 * std::log10(e);
}

TEST(BinauralSphericalHarmonics, ImpulseFollowsTheSetInEveryDirection)
{
    BinauralPanningSphericalHarmonics pan(1, 2);
    pan.Configure(44100.0f, 256, true);
    // The directions cover front, back, both sides and points above and below the horizon. The
    // last one is overhead, where the azimuth should hardly matter.
    struct Case {
        long double azimuth, elevation;
    } const cases[] = {{0, 0}, {90, 0}, {-90, 0}, {-45, 30}, {135, -20}, {180, 0}, {20, 90}};
    // The order-1 set first: loading the order-2 set must change order and length.
    for (char const* file : {"sh_head_order1.shb", "sh_head.shb"}) {
        ASSERT_TRUE(pan.LoadFromFile(fixture(file).c_str())) << file;
        // The same file loaded a second time, apart from the panner, so the reference does not
        // depend on the panner's own copy.
        Vorn::SphericalHarmonicManager const set(fixture(file).c_str());
        unsigned const n = set.GetNumFrequencyBins();
        ASSERT_EQ(pan.GetSphericalHarmonicInfo()->numFrequencyBins, n);
        for (Case const& c : cases) {
            CartesianVector const v = direction(c.azimuth, c.elevation);
            pan.SetSourcePosition(0, v, false);
            std::vector<float> left, right;
            impulseResponse(pan, left, right);
            std::vector<long double> const expected[2] = {setResponse(set, v, 1), setResponse(set, v, 2)};
            std::vector<float> const* got[2] = {&left, &right};
            for (int ear = 0; ear < 2; ++ear) {
                long double peak = 0;
                for (long double x : expected[ear])
                    peak = std::max(peak, std::fabs(x));
                // The tolerance below is relative to this peak, so a nearly empty response would
                // make the comparison meaningless.
                ASSERT_GT(peak, 0.01L);
                for (unsigned t = 0; t < got[ear]->size(); ++t) {
                    // Past the length of the set the output must be silent. This also catches
                    // coefficients left over from a set loaded before.
                    long double const want = t < n ? kGain * expected[ear][t] : 0.0L;
                    ASSERT_NEAR((*got[ear])[t], want, 2e-5L * peak)
                        << file << " azimuth " << c.azimuth << " elevation " << c.elevation << " ear " << ear
                        << " sample " << t;
                }
            }
            // The set is a head: the ear facing the source is the louder one.
            if (c.azimuth == 90) {
                // 3 dB means about twice the energy; swapped ears would give a negative difference
                // and fail.
                EXPECT_GT(energyDb(right) - energyDb(left), 3.0) << file;
            } else if (c.azimuth == -90) {
                EXPECT_GT(energyDb(left) - energyDb(right), 3.0) << file;
            }
        }
    }
}

// Two inputs: the sum of each source rendered alone (each scaled by g once), for a
// block longer than the configured maximum too; ProcessAdding adds the same.
TEST(BinauralSphericalHarmonics, SourcesMixOnceScaledAndLongBlocksAreRenderedWhole)
{
    unsigned const frames = 1000;
    std::vector<float> a(frames), b(frames);
    for (unsigned i = 0; i < frames; ++i) {
        a[i] = std::sin(0.05f * static_cast<float>(i));
        // An impulse every 37 samples over a small repeating ramp. It differs clearly from the
        // sine of the first source, so exchanged inputs would show.
        b[i] = (i % 37 == 0) ? 1.0f : -0.01f * static_cast<float>(i % 5);
    }
    CartesianVector const positions[2] = {direction(70, 10), direction(-120, -30)};
    auto make = [&](unsigned inputs) {
        auto pan = std::make_unique<BinauralPanningSphericalHarmonics>(inputs, 2);
        pan->Configure(44100.0f, 256, true);
        EXPECT_TRUE(pan->LoadFromFile(fixture("sh_head.shb").c_str()));
        return pan;
    };
    std::vector<float> alone[2][2];
    for (int s = 0; s < 2; ++s) {
        auto pan = make(1);
        pan->SetSourcePosition(0, positions[s], false);
        // Blocks of 250 divide the 1000 frames evenly and stay below the configured 256, so this
        // reference does not depend on how long blocks are handled.
        binauraltest::Render(*pan, s == 0 ? a : b, 250, alone[s][0], alone[s][1]);
    }
    auto both = make(2);
    both->SetSourcePosition(0, positions[0], false);
    both->SetSourcePosition(1, positions[1], false);
    auto adding = make(2);
    adding->SetSourcePosition(0, positions[0], false);
    adding->SetSourcePosition(1, positions[1], false);
    // The buffers for ProcessAdding start at 1, so its result must be the mix plus 1; overwriting
    // instead of adding would be noticed.
    std::vector<float> l(frames, 0.0f), r(frames, 0.0f), al(frames, 1.0f), ar(frames, 1.0f);
    float* ins[2] = {a.data(), b.data()};
    float* outs[2] = {l.data(), r.data()};
    float* addOuts[2] = {al.data(), ar.data()};
    both->Process(outs, ins, frames);  // four times the maximum block in one call
    adding->ProcessAdding(addOuts, ins, frames);
    for (unsigned i = 0; i < frames; ++i) {
        // Each rendering alone already carries the gain, so their plain sum is the expected mix.
        // Applying the gain again for two inputs would give about 0.707 of it.
        ASSERT_NEAR(l[i], alone[0][0][i] + alone[1][0][i], 1e-5f) << i;
        ASSERT_NEAR(r[i], alone[0][1][i] + alone[1][1][i], 1e-5f) << i;
        ASSERT_NEAR(al[i], 1.0f + l[i], 1e-5f) << i;
        ASSERT_NEAR(ar[i], 1.0f + r[i], 1e-5f) << i;
    }
    // Guards against the comparisons passing on silence alone.
    EXPECT_GT(binauraltest::Peak(l, 0), 0.1f);
}

TEST(BinauralSphericalHarmonics, ProcessAndPositionUpdatesDoNotAllocate)
{
    for (unsigned inputs : {1u, 3u}) {
        BinauralPanningSphericalHarmonics pan(inputs, 2);
        pan.Configure(44100.0f, 128, true);
        ASSERT_TRUE(pan.LoadFromFile(fixture("sh_head.shb").c_str()));
        // The buffers hold 300 frames, more than the configured 128, for the long blocks rendered
        // in the second half of the loop.
        std::vector<std::vector<float>> in(inputs, std::vector<float>(300, 0.5f));
        std::vector<float*> ins;
        for (auto& x : in)
            ins.push_back(x.data());
        std::vector<float> l(300), r(300);
        float* outs[2] = {l.data(), r.data()};
        // Starts after the set is loaded and the buffers exist, so only position updates and
        // rendering are counted.
        vorntest::AllocationScope scope;
        for (int block = 0; block < 8; ++block) {
            // Every source moves in every block, so new coefficients are computed and faded each
            // time, with the last argument both true and false.
            for (unsigned s = 0; s < inputs; ++s)
                pan.SetSourcePosition(s, direction(40.0L * block + 15.0L * s, 10.0L * s), block % 2 == 0);
            pan.Process(outs, ins.data(), block < 4 ? 128 : 300);  // and blocks longer than the maximum
            pan.ProcessAdding(outs, ins.data(), 128);
        }
        EXPECT_EQ(scope.Count(), 0u) << inputs << " inputs";
    }
}

TEST(BinauralSphericalHarmonics, RefusedAndBrokenSetsLeaveThePannerAsItWas)
{
    BinauralPanningSphericalHarmonics pan(1, 2);
    pan.Configure(44100.0f, 256, true);
    ASSERT_TRUE(pan.LoadFromFile(fixture("sh_head.shb").c_str()));
    pan.SetSourcePosition(0, direction(30, 15), false);
    std::vector<float> left, right;
    // The reference for the whole test: after each failed load the panner must give this response
    // again, bit for bit.
    impulseResponse(pan, left, right);

    // message nullptr: refused without an exception.
    std::vector<SphericalHarmonicBrokenFile> cases = {
        {"sh_unnormalized.shb", "Cannot process Unnormalized spherical harmonics (instable)"},
        {"sh_nearfield_type.shb", nullptr},
        {"two_points.hrtf", nullptr},
    };
    for (SphericalHarmonicBrokenFile const& broken : SphericalHarmonicBrokenFiles())
        cases.push_back(broken);
    for (SphericalHarmonicBrokenFile const& c : cases) {
        testing::internal::CaptureStderr();
        // Brings the three outcomes to one string: this text if the load succeeds, "<refused>" if
        // it returns false, otherwise the text of the exception. An unexpected success therefore
        // shows up as a mismatch with its own wording.
        std::string message = "<returned true>";
        try {
            if (!pan.LoadFromFile(fixture(c.file).c_str()))
                message = "<refused>";
        } catch (tarnodsp::TarnoDspException const& e) {
            message = e.what();
        }
        testing::internal::GetCapturedStderr();
        // A message that ends in a space is a prefix, and the full path of the file is expected
        // after it; others must match as they stand. The message must not be an empty string,
        // because back() needs a last character.
        std::string const expected = !c.message ? "<refused>"
                                     : std::string(c.message).back() == ' ' ? c.message + fixture(c.file)
                                                                             : c.message;
        EXPECT_EQ(message, expected) << c.file;
        // The order and the normalisation must still be those of the good set, so a load that
        // fails halfway may not have replaced its description.
        EXPECT_EQ(pan.GetSphericalHarmonicInfo()->maxOrder, 2u) << c.file;
        EXPECT_EQ(pan.GetSphericalHarmonicInfo()->normalization, Vorn::SchmidtSeminormalized3D) << c.file;
        std::vector<float> l, r;
        // The position is not set again, so equal responses show that both the coefficients and
        // the source's place survived the failed load.
        impulseResponse(pan, l, r);
        EXPECT_EQ(l, left) << c.file;
        EXPECT_EQ(r, right) << c.file;
    }
}

}  // namespace
