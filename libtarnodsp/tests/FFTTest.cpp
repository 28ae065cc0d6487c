/*
 * Tests the bit-reversal table and the in-place radix-2 FFT built for a fixed power-of-two size.
 * Accuracy is judged against a direct DFT in long double, and small cases with exact answers cover
 * scaling and direction. Each transform takes four factors, a per-stage and a final one for
 * forward, then the same pair for inverse, and the tests choose them to get a plain DFT, a 1/N
 * inverse or no scaling. The last test compares the scalar and vector kernels bit for bit, using a
 * switch shared by all FFT<float> objects.
 */
#include "math/TarnoDspFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnodsp::BitReversal;
using Fft = tarnodsp::FFT<float>;
using cf = std::complex<float>;
using cld = std::complex<long double>;

// GetBitReverseTable writes into the caller's memory, so the vector is given its full size first.
std::vector<unsigned int> tableOf(unsigned int size)
{
    BitReversal b(size);
    std::vector<unsigned int> out(size);
    b.GetBitReverseTable(out.data());
    return out;
}

TEST(BitReversal, Tables)
{
    EXPECT_EQ(tableOf(1), (std::vector<unsigned int>{0}));
    EXPECT_EQ(tableOf(2), (std::vector<unsigned int>{0, 1}));
    // Entry i is i with its three bits reversed: 1 = 001 becomes 100 = 4, and 3 = 011 becomes 110
    // = 6.
    EXPECT_EQ(tableOf(8), (std::vector<unsigned int>{0, 4, 2, 6, 1, 5, 3, 7}));
    EXPECT_EQ(tableOf(16), (std::vector<unsigned int>{0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}));
    BitReversal b(2);
    // Changing the size must rebuild the table, since the reversal depends on the number of bits.
    b.SetSize(4);
    EXPECT_EQ(b.GetTable(), (std::vector<unsigned int>{0, 2, 1, 3}));
}

// Direct DFT in long double at a chosen set of bins; the sign picks the direction.
std::vector<cld> referenceDft(std::vector<cf> const& x, std::vector<unsigned int> const& bins, int sign,
                              long double scale)
{
    std::size_t const n = x.size();
    long double const pi = 3.141592653589793238462643383279502884L;
    std::vector<cld> roots(n);
    for (std::size_t k = 0; k < n; ++k) {
        long double const a = 2.0L * pi * static_cast<long double>(k) / static_cast<long double>(n);
        // Sign -1 gives the forward kernel and +1 the inverse. The roots are computed once and
        // looked up for each term.
        roots[k] = cld(std::cos(a), sign * std::sin(a));
    }
    std::vector<cld> out;
    for (unsigned int bin : bins) {
        cld sum(0, 0);
        std::size_t index = 0;
        for (std::size_t j = 0; j < n; ++j) {
            sum += cld(x[j].real(), x[j].imag()) * roots[index];
            // Keeps index equal to j * bin modulo n without a large product. As bin is below n,
            // one subtraction is enough: for n = 8 and bin 3 the indices run 0, 3, 6, 1, 4.
            index += bin;
            if (index >= n)
                index -= n;
        }
        out.push_back(sum * scale);
    }
    return out;
}

TEST(FFT, MatchesADirectDftForEverySizeUpTo65536InBothDirections)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    float const eps = std::numeric_limits<float>::epsilon();
    for (unsigned int log2n = 0; log2n <= 16; ++log2n) {
        unsigned int const n = 1u << log2n;
        // The forward factors multiply to 1, for example 0.5^3 * 8 for n = 8, so the result is an
        // unscaled DFT. The inverse is scaled by 1/n at the end.
        Fft fft(n, 0.5f, static_cast<float>(n), 1.0f, 1.0f / static_cast<float>(n));
        std::vector<cf> x(n);
        long double energy = 0;
        for (auto& v : x) {
            v = cf(uniform(rng), uniform(rng));
            // Sums the squared magnitudes; the square root of this total is the signal norm used
            // in the tolerance.
            energy += std::norm(cld(v.real(), v.imag()));
        }
        // Every bin up to 1024 points; beyond, the edges and a spread of bins.
        std::vector<unsigned int> bins;
        if (n <= 1024) {
            for (unsigned int k = 0; k < n; ++k)
                bins.push_back(k);
        } else {
            // n is at least 2048 here, so these bins are distinct and in range. They cover both
            // ends and the middle, where indexing mistakes tend to show.
            for (unsigned int k : {0u, 1u, 2u, n / 2 - 1, n / 2, n / 2 + 1, n - 1})
                bins.push_back(k);
            for (unsigned int k = 0; k < 25; ++k)
                bins.push_back(static_cast<unsigned int>(rng() % n));
        }
        for (int direction = 0; direction < 2; ++direction) {
            bool const inverse = direction == 1;
            // process overwrites its input, so each direction starts from a fresh copy of x.
            std::vector<cf> y(x);
            fft.process(y.data(), inverse ? Fft::Inverse : Fft::Forward);
            // The same scale goes into the reference and the tolerance, so the inverse is held to
            // a limit n times smaller.
            long double const scale = inverse ? 1.0L / n : 1.0L;
            auto const ref = referenceDft(x, bins, inverse ? +1 : -1, scale);
            // Rounding of a radix-2 transform grows with log2 N times the signal's norm.
            double const tolerance =
                2.0 * eps * (log2n + 1) * std::sqrt(static_cast<double>(energy)) * static_cast<double>(scale);
            for (std::size_t b = 0; b < bins.size(); ++b) {
                // The output is indexed by bin number, the reference by position in the bin list.
                cld const got(y[bins[b]].real(), y[bins[b]].imag());
                ASSERT_LE(static_cast<double>(std::abs(got - ref[b])), tolerance)
                    << "N=" << n << (inverse ? " inverse" : " forward") << " bin " << bins[b];
            }
        }
    }
}

TEST(FFT, RejectsSizesThatAreNotSupportedPowersOfTwo)
{
    // 1048576 is 2^20 and 0x80000000 is 2^31: both are powers of two, but they exceed the largest
    // supported size, 2^19 = 524288, which is accepted below.
    for (unsigned int size : {0u, 3u, 6u, 1000u, 1048576u, 0x80000000u}) {
        testing::internal::CaptureStderr();
        try {
            Fft fft(size, 0.5f, 1.0f, 1.0f, 1.0f);
            // The capture has to end on this path too, because GoogleTest allows only one stderr
            // capture at a time and the next size starts another.
            testing::internal::GetCapturedStderr();
            ADD_FAILURE() << "size " << size << " accepted";
        } catch (tarnodsp::TarnoDspException const& e) {
            std::string const err = testing::internal::GetCapturedStderr();
            EXPECT_STREQ(e.what(), "FFT: size not power of 2");
            EXPECT_NE(e.GetFile().find("TarnoDspFFT.h"), std::string::npos);
            EXPECT_NE(err.find("FFT: size not power of 2"), std::string::npos);
        }
    }
    Fft largest(524288, 0.5f, 524288.0f, 1.0f, 1.0f / 524288.0f);
    EXPECT_EQ(largest.GetSize(), 524288u);
    EXPECT_EQ(largest.GetLog2Size(), 19u);
}

TEST(FFT, SizeOneAndTwoApplyTheFinalFactor)
{
    // One point has no stages, so just the final factors act: 2 - 4i times 3 is 6 - 12i, and times
    // 0.25 is 1.5 - 3i.
    Fft one(1, 0.5f, 3.0f, 1.0f, 0.25f);
    std::vector<cf> p = {cf(2.0f, -4.0f)};
    one.process(p.data(), Fft::Forward);
    EXPECT_EQ(p[0], cf(6.0f, -12.0f));
    one.process(p.data(), Fft::Inverse);
    EXPECT_EQ(p[0], cf(1.5f, -3.0f));

    // Two points have one stage, so the impulse gives 1 * 0.5 * 2 = 1 in both bins.
    Fft two(2, 0.5f, 2.0f, 1.0f, 0.5f);
    std::vector<cf> d = {cf(1, 0), cf(0, 0)};
    two.process(d.data(), Fft::Forward);
    EXPECT_EQ(d[0], cf(1, 0));
    EXPECT_EQ(d[1], cf(1, 0));
}

TEST(FFT, ImpulseToneAndRoundTrip)
{
    unsigned int const n = 256;
    Fft fft(n, 0.5f, static_cast<float>(n), 1.0f, 1.0f / n);
    std::vector<cf> impulse(n, cf(0, 0));
    impulse[0] = cf(1, 0);
    fft.process(impulse.data(), Fft::Forward);
    // Exact equality is possible because the scale factors are powers of two and the other inputs
    // are zero.
    for (auto const& v : impulse)
        EXPECT_EQ(v, cf(1, 0));
    fft.process(impulse.data(), Fft::Inverse);
    EXPECT_NEAR(impulse[0].real(), 1.0f, 1e-6f);
    for (unsigned int k = 1; k < n; ++k)
        EXPECT_NEAR(std::abs(impulse[k]), 0.0f, 1e-6f);

    std::vector<cf> tone(n);
    // One positive turn over n samples must land in bin 1 with value 256; a forward transform with
    // the wrong sign would put it in bin 255.
    for (unsigned int k = 0; k < n; ++k)
        tone[k] = std::polar(1.0f, static_cast<float>(2.0 * M_PI * k / n));
    fft.process(tone.data(), Fft::Forward);
    EXPECT_NEAR(tone[1].real(), static_cast<float>(n), 1e-3f);
    for (unsigned int k = 0; k < n; ++k) {
        if (k != 1) {
            EXPECT_NEAR(std::abs(tone[k]), 0.0f, 1e-3f) << k;
        }
    }

    // With all factors at 1, forward followed by inverse multiplies the signal by n, so y is
    // compared with 256 * x.
    Fft unscaled(n, 1.0f, 1.0f, 1.0f, 1.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<cf> x(n);
    for (auto& v : x)
        v = cf(u(rng), u(rng));
    std::vector<cf> y(x);
    unscaled.process(y.data(), Fft::Forward);
    unscaled.process(y.data(), Fft::Inverse);
    for (unsigned int k = 0; k < n; ++k)
        EXPECT_NEAR(std::abs(y[k] - x[k] * static_cast<float>(n)), 0.0f, 1e-3f);
}

// The 8-lane butterflies and tile permutation against the scalar ones, to the
// bit, for every size and both directions (the direct-DFT test above runs the
// form this processor picks).
TEST(FFT, VectorAndScalarFormsGiveIdenticalResults)
{
    if (!Fft::Avx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (unsigned int log2n = 0; log2n <= 17; ++log2n) {
        unsigned int const n = 1u << log2n;
        Fft fft(n, 0.5f, static_cast<float>(n), 1.0f, 1.0f / static_cast<float>(n));
        std::vector<cf> x(n);
        for (auto& v : x)
            v = cf(u(rng), u(rng));
        for (auto direction : {Fft::Forward, Fft::Inverse}) {
            std::vector<cf> scalar(x), vector(x);
            // The choice is static and outlives this object. Each pass sets it back to Automatic
            // before the comparison can leave the test, so later tests do not inherit the scalar
            // form.
            Fft::ForceKernels(Fft::Kernels::Scalar);
            fft.process(scalar.data(), direction);
            Fft::ForceKernels(Fft::Kernels::Automatic);
            fft.process(vector.data(), direction);
            // Comparing bytes is stricter than comparing floats, as it also tells -0 from 0.
            ASSERT_EQ(0, std::memcmp(scalar.data(), vector.data(), n * sizeof(cf)))
                << "N=" << n << (direction == Fft::Inverse ? " inverse" : " forward");
        }
    }
}

}  // namespace
