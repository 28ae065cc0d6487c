// The packed real FFT against long-double evaluation of the stated conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "accelerate/FFTOps.h"

namespace {

// Compares the forward transform with a directly summed DFT, then runs the inverse on the result
// to check the round trip.
TEST(RealFFT, ForwardIsTwiceTheDFTWithNyquistInBinZero)
{
    for (uint32_t log2n : {4u, 9u, 12u, 16u}) {
        const uint32_t N = 1u << log2n;
        // Seeding with the size exponent gives each size its own signal, the same on every run.
        std::mt19937 rng(log2n);
        std::uniform_real_distribution<float> d(-1, 1);
        std::vector<float> x(N);
        for (float& v : x) v = d(rng);
        std::vector<float> re(N / 2), im(N / 2);
        DSPSplitComplex z{re.data(), im.data()};
        // Even samples go to the real parts and odd ones to the imaginary parts, the layout the
        // packed transform expects.
        vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, N / 2);
        FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
        ASSERT_NE(setup, nullptr);
        vDSP_fft_zrip(setup, &z, 1, log2n, kFFTDirection_Forward);
        // A direct sum costs N steps per bin, so large sizes check only some bins: N = 512 gives a
        // step of 8 and the bins 0, 1, 9, 17 and so on.
        const uint32_t step = N > 64 ? N / 61 : 1;
        for (uint32_t k = 0; k <= N / 2; k += (k == 0 ? 1 : step)) {
            long double sr = 0, si = 0;
            for (uint32_t n = 0; n < N; ++n) {
                const long double a = -2.0L * 3.14159265358979323846L * k * (long double)n / N;
                sr += x[n] * std::cos(a);
                si += x[n] * std::sin(a);
            }
            // Rounding error grows with the size, so the tolerance does too: 0.0004 at N = 16 and
            // 0.0256 at N = 65536.
            const double tol = 1e-4 * std::sqrt(double(N));
            if (k == 0) {
                EXPECT_NEAR(re[0], double(2 * sr), tol);
            } else if (k == N / 2) {
                // The Nyquist bin of a real signal has no imaginary part, and neither has bin 0,
                // so the two real values share the first slot.
                EXPECT_NEAR(im[0], double(2 * sr), tol);
            } else {
                EXPECT_NEAR(re[k], double(2 * sr), tol) << N << " bin " << k;
                EXPECT_NEAR(im[k], double(2 * si), tol) << N << " bin " << k;
            }
        }
        // Nyquist bin: the last k of the loop may have skipped it.
        long double ny = 0;
        // At this bin the cosine is just 1, -1, 1, -1 and the sine is zero, so alternating signs
        // replace the trigonometry.
        for (uint32_t n = 0; n < N; ++n) ny += (n % 2 ? -1.0L : 1.0L) * x[n];
        EXPECT_NEAR(im[0], double(2 * ny), 1e-4 * std::sqrt(double(N)));

        // Inverse: y = B0 + (-1)^n B_{N/2} + 2 sum Re(B_k e^{...}) = 2N x.
        vDSP_fft_zrip(setup, &z, 1, log2n, kFFTDirection_Inverse);
        std::vector<float> y(N);
        vDSP_ztoc(&z, 1, reinterpret_cast<DSPComplex*>(y.data()), 2, N / 2);
        // The forward factor of 2 and the inverse's N multiply: at N = 16 a sample of 0.5 comes
        // back as 16.
        for (uint32_t n = 0; n < N; ++n) ASSERT_NEAR(y[n], 2.0 * N * x[n], 2e-5 * N) << N << " sample " << n;
        vDSP_destroy_fftsetup(setup);
    }
}

// Starts from random bins rather than a forward result, so an error that cancels over a round trip
// would still show.
TEST(RealFFT, InverseFollowsTheStatedFormula)
{
    const uint32_t log2n = 5, N = 32;
    std::vector<float> re(N / 2), im(N / 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    for (uint32_t k = 0; k < N / 2; ++k) re[k] = d(rng), im[k] = d(rng);
    // The transform works in place, so the expected values need copies of the bins taken
    // beforehand.
    const std::vector<float> B_re = re, B_im = im;  // B[0] = re[0], B[N/2] = im[0]
    DSPSplitComplex z{re.data(), im.data()};
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    vDSP_fft_zrip(setup, &z, 1, log2n, kFFTDirection_Inverse);
    for (uint32_t n = 0; n < N; ++n) {
        // Bins 0 and N/2 count once. Each bin between them counts twice, for itself and its
        // conjugate mirror.
        long double y = B_re[0] + (n % 2 ? -1.0L : 1.0L) * B_im[0];
        for (uint32_t k = 1; k < N / 2; ++k) {
            const long double a = 2.0L * 3.14159265358979323846L * k * (long double)n / N;
            y += 2.0L * (B_re[k] * std::cos(a) - B_im[k] * std::sin(a));
        }
        // The output is still split, even samples in re and odd ones in im: n = 5 is read from
        // im[2].
        const float got = n % 2 ? im[n / 2] : re[n / 2];
        EXPECT_NEAR(got, double(y), 1e-4) << n;
    }
    vDSP_destroy_fftsetup(setup);
}

TEST(RealFFT, RejectsWhatItCannotServe)
{
    // A size exponent too small, one too large and an unsupported radix must each yield null
    // instead of a set-up.
    EXPECT_EQ(vDSP_create_fftsetup(0, kFFTRadix2), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(30, kFFTRadix2), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(10, 3), nullptr);
    FFTSetup setup = vDSP_create_fftsetup(4, kFFTRadix2);
    std::vector<float> re(8, 1.0f), im(8, 1.0f);
    DSPSplitComplex z{re.data(), im.data()};
    // The set-up and arrays fit 16 samples. A transform of 32 would need 16 elements in each
    // array, twice what is there.
    vDSP_fft_zrip(setup, &z, 1, 5, kFFTDirection_Forward);  // wrong size: left alone
    EXPECT_EQ(re, std::vector<float>(8, 1.0f));
    vDSP_destroy_fftsetup(setup);
    // Destroying null must be harmless; reaching the end of the test is the check.
    vDSP_destroy_fftsetup(nullptr);
}

}  // namespace

namespace {

TEST(RealFFT, UnpackedFormsAgreeWithThePackedTransform)
{
    const uint32_t log2n = 10, N = 1024;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> x(N);
    for (float& v : x) v = d(rng);
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    ASSERT_EQ(accelerate::RealFFTSize(setup), N);
    // The unpacked form has one bin more than the packed one, because bin N/2 gets a place of its
    // own.
    std::vector<float> pr(N / 2), pi(N / 2), re(N / 2 + 1), im(N / 2 + 1);
    DSPSplitComplex packed{pr.data(), pi.data()};
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &packed, 1, N / 2);
    vDSP_fft_zrip(setup, &packed, 1, log2n, kFFTDirection_Forward);
    accelerate::RealFFTForward(setup, x.data(), re.data(), im.data());
    EXPECT_FLOAT_EQ(re[0], pr[0]);
    // The Nyquist value moves from the packed im[0] to re[N/2], which leaves both end bins with an
    // imaginary part of exactly zero.
    EXPECT_FLOAT_EQ(re[N / 2], pi[0]);
    EXPECT_EQ(im[0], 0.0f);
    EXPECT_EQ(im[N / 2], 0.0f);
    for (uint32_t k = 1; k < N / 2; ++k) {
        ASSERT_FLOAT_EQ(re[k], pr[k]);
        ASSERT_FLOAT_EQ(im[k], pi[k]);
    }
    std::vector<float> y(N);
    accelerate::RealFFTInverse(setup, re.data(), im.data(), y.data());
    for (uint32_t n = 0; n < N; ++n) ASSERT_NEAR(y[n], 2.0f * N * x[n], 2e-5f * N);
    vDSP_destroy_fftsetup(setup);
}

// The samples are transformed where they lie when aligned as the set-up's own
// buffers, else through those: every alignment must give the same bits.
TEST(RealFFT, UnpackedFormsGiveTheSameBitsAtEveryAlignment)
{
    for (uint32_t log2n : {4u, 10u, 17u}) {
        const uint32_t N = 1u << log2n, K = N / 2 + 1;
        FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
        ASSERT_NE(setup, nullptr);
        std::mt19937 rng(log2n);
        std::uniform_real_distribution<float> d(-1, 1);
        std::vector<float> x(N);
        for (float& v : x) v = d(rng);
        std::vector<float> refRe, refIm, refY;
        // Offsets in floats from a 64-byte boundary, for the signal and the bins alike.
        for (unsigned offset : {0u, 1u, 2u, 3u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "N " << N << " offset " << offset);
            // The signal and both bin arrays need about 2N floats; the rest covers the gaps, the
            // largest offset and the walk to the boundary.
            std::vector<float> arena(3 * (N + 32));
            float* base = arena.data();
            while (reinterpret_cast<uintptr_t>(base) % 64 != 0) ++base;
            float* xs = base + offset;
            // N + 16 floats is a whole number of 64-byte steps, so re keeps the offset chosen for
            // xs.
            float* re = xs + N + 16;
            float* im = re + K + 16;
            std::copy(x.begin(), x.end(), xs);
            accelerate::RealFFTForward(setup, xs, re, im);
            ASSERT_TRUE(std::equal(x.begin(), x.end(), xs)) << "the input was changed";
            std::vector<float> outRe(re, re + K), outIm(im, im + K);
            // Cleared so that the inverse, which writes to the same place, cannot pass by leaving
            // old samples there.
            std::fill(xs, xs + N, 0.0f);
            accelerate::RealFFTInverse(setup, re, im, xs);
            std::vector<float> y(xs, xs + N);
            // Offset 0 must stay first in the list, since its results are the reference for the
            // others.
            if (offset == 0) {
                refRe = outRe;
                refIm = outIm;
                refY = y;
                continue;
            }
            // Comparing bytes is stricter than comparing floats: even 0 and -0 would count as
            // different.
            EXPECT_EQ(std::memcmp(outRe.data(), refRe.data(), K * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(outIm.data(), refIm.data(), K * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(y.data(), refY.data(), N * sizeof(float)), 0);
        }
        vDSP_destroy_fftsetup(setup);
    }
}

}  // namespace
