// The convolver's incremental real FFT: against a long-double DFT, the
// resumable forms against the one-shot form, bit for bit.
#include "rtconv/VornRTConv.h"

#include "RTConvTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using rtconv::_complex_t;

// Opens the transforms and the budget to the tests.
class FFTProbe : public rtconv::RTConv {
public:
    FFTProbe() : RTConv(1, 64) {}
    void Tables(unsigned n) { ASSERT_TRUE(initializeFFTLookupAndBitrev(n)); }
    rtconv::fft_lookup_t* Lookup() { return lookup; }

    // Runs `step` until it finishes, granting `units` units per call; the
    // first call starts the transform (state 5), later ones resume it.
    // `charged` sums what the calls charged to the budget.
    template <typename Step>
    int RunSliced(rtconv::_rtconv_task_t& task, int32_t units, Step step)
    {
        task.state = 5;
        int calls = 0;
        charged = 0;
        for (;;) {
            budgetLimit = 1 << 30;
            budgetSpent = budgetLimit - units;  // allowance: units of cost 1 ... or 1 unit of any cost
            ++calls;
            const bool done = step();
            charged += budgetSpent - (budgetLimit - units);
            if (done) return calls;
            task.state = 2;
            if (calls > 1 << 22) return -1;
        }
    }
    // The forward transform runs in the task's work buffer.
    bool Rfft(float* in, _complex_t* out, unsigned n, rtconv::_rtconv_task_t* t)
    {
        if (work.size() < n / 2) work.resize(n / 2);
        t->workBuffer = work.data();
        return rtconv_rfft(in, out, n, t);
    }
    std::vector<_complex_t> work;
    bool Rffto(float* in, _complex_t* out, _complex_t* work, _complex_t* a, _complex_t* b, unsigned n,
               rtconv::_rtconv_task_t* t)
    {
        return rtconv_rffto(in, out, work, a, b, n, t);
    }
    bool Rifft(_complex_t* in, float* out, unsigned n, rtconv::_rtconv_task_t* t) { return rtconv_rifft(in, out, n, t); }
    void NoBudget() { budgetLimit = budgetSpent = 0; }
    int64_t charged = 0;
};

std::vector<_complex_t> PackedReference(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<_complex_t> out(n / 2);
    std::vector<std::complex<long double>> w(n);
    for (size_t m = 0; m < n; ++m) w[m] = std::polar<long double>(1.0L, -2.0L * 3.14159265358979323846264338L * m / n);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<long double> acc = 0;
        for (size_t i = 0; i < n; ++i) acc += static_cast<long double>(x[i]) * w[(k * i) % n];
        if (k == 0) out[0].re = static_cast<float>(acc.real());
        else if (k == n / 2) out[0].im = static_cast<float>(acc.real());
        else out[k] = {static_cast<float>(acc.real()), static_cast<float>(acc.imag())};
    }
    return out;
}

std::vector<_complex_t> OneShot(FFTProbe& p, const std::vector<float>& x)
{
    std::vector<_complex_t> z(x.size() / 2);
    for (size_t i = 0; i < z.size(); ++i) z[i] = {x[2 * i], x[2 * i + 1]};
    rtconv::rtconv_rfft_inplc_notask(z.data(), p.Lookup(), static_cast<unsigned>(x.size()));
    return z;
}

TEST(RTConvFFT, SmallClosedForms)
{
    FFTProbe p;
    p.Tables(8);
    const auto impulse = OneShot(p, {1, 0, 0, 0, 0, 0, 0, 0});
    const float expectImpulse[4][2] = {{1, 1}, {1, 0}, {1, 0}, {1, 0}};
    const auto nyquist = OneShot(p, {1, -1, 1, -1, 1, -1, 1, -1});
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(impulse[k].re, expectImpulse[k][0], 1e-6f);
        EXPECT_NEAR(impulse[k].im, expectImpulse[k][1], 1e-6f);
        EXPECT_NEAR(nyquist[k].re, 0.f, 1e-6f);
        EXPECT_NEAR(nyquist[k].im, k == 0 ? 8.f : 0.f, 1e-6f);
    }
}

class RTConvFFTSizes : public ::testing::TestWithParam<unsigned> {};

TEST_P(RTConvFFTSizes, MatchesDFTAndResumesBitExactly)
{
    const unsigned n = GetParam();
    FFTProbe p;
    p.Tables(n);
    const std::vector<float> x = rtconvtest::Noise(n, n);
    const auto ref = PackedReference(x);
    const auto once = OneShot(p, x);
    const float tol = 2e-6f * n;
    for (unsigned k = 0; k < n / 2; ++k) {
        ASSERT_NEAR(once[k].re, ref[k].re, tol) << k;
        ASSERT_NEAR(once[k].im, ref[k].im, tol) << k;
    }

    // Resumable forward transform, one unit per call and unlimited (in one
    // go, charged what its slices are charged: the scheduler's budget holds).
    int64_t slicedCharge = -1;
    for (int32_t units : {1, 1 << 29}) {
        rtconv::_rtconv_task_t task;
        std::vector<float> in = x;
        std::vector<_complex_t> out(n / 2);
        ASSERT_GT(p.RunSliced(task, units, [&] { return p.Rfft(in.data(), out.data(), n, &task); }), 0);
        if (units == 1) slicedCharge = p.charged;
        else EXPECT_EQ(p.charged, slicedCharge);
        for (unsigned k = 0; k < n / 2; ++k) {
            ASSERT_EQ(out[k].re, once[k].re) << k;
            ASSERT_EQ(out[k].im, once[k].im) << k;
        }
    }

    // Odd-bin transform from the spectra of the two halves.
    if (n >= 8) {
        p.Tables(n / 2);
        const std::vector<float> a(x.begin(), x.begin() + n / 2), b(x.begin() + n / 2, x.end());
        auto sa = OneShot(p, a), sb = OneShot(p, b);
        std::vector<_complex_t> sliced;
        for (int32_t units : {1, 1 << 29}) {
            rtconv::_rtconv_task_t task;
            std::vector<float> in = x;
            std::vector<_complex_t> out(n / 2), work(n / 2);
            ASSERT_GT(p.RunSliced(task, units, [&] {
                return p.Rffto(in.data(), out.data(), work.data(), sa.data(), sb.data(), n, &task);
            }), 0);
            if (units == 1) slicedCharge = p.charged;
            else EXPECT_EQ(p.charged, slicedCharge);
            for (unsigned k = 0; k < n / 2; ++k) {
                ASSERT_NEAR(out[k].re, once[k].re, tol) << k;
                ASSERT_NEAR(out[k].im, once[k].im, tol) << k;
            }
            if (sliced.empty()) {
                sliced = out;
            } else {
                for (unsigned k = 0; k < n / 2; ++k) {
                    ASSERT_EQ(out[k].re, sliced[k].re) << k;
                    ASSERT_EQ(out[k].im, sliced[k].im) << k;
                }
            }
        }
    }

    // Inverse of the forward transform gives n times the signal, sliced and
    // whole bit for bit the same.
    std::vector<float> slicedBack;
    for (int32_t units : {1, 1 << 29}) {
        rtconv::_rtconv_task_t task;
        std::vector<_complex_t> spectrum = once;
        std::vector<float> back(n);
        ASSERT_GT(p.RunSliced(task, units, [&] { return p.Rifft(spectrum.data(), back.data(), n, &task); }), 0);
        if (units == 1) slicedCharge = p.charged;
        else EXPECT_EQ(p.charged, slicedCharge);
        // Samples come split: even ones first, then the odd ones.
        for (unsigned i = 0; i < n; ++i) ASSERT_NEAR(back[(i & 1) * (n / 2) + i / 2], n * x[i], tol * 2) << i;
        if (slicedBack.empty()) slicedBack = back;
        else
            for (unsigned i = 0; i < n; ++i) ASSERT_EQ(back[i], slicedBack[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RTConvFFTSizes, ::testing::Values(4u, 8u, 16u, 64u, 512u, 4096u));

TEST(RTConvFFT, WithoutAllowanceOnlyTheDCBinsRun)
{
    FFTProbe p;
    p.Tables(16);
    std::vector<float> x = rtconvtest::Noise(16, 3);
    std::vector<_complex_t> out(8, _complex_t{0, 0});
    rtconv::_rtconv_task_t task;
    p.NoBudget();
    task.state = 5;
    EXPECT_FALSE(p.Rfft(x.data(), out.data(), 16, &task));
    EXPECT_EQ(task.subState, 0);
    EXPECT_EQ(task.elementCursor, 0);  // the bit-reversing copy did nothing

    // The inverse pre-processing still does its first quadruple (DC,
    // Nyquist and bin pair 2, 6), fused with the first two stages.
    std::vector<_complex_t> spectrum(8, _complex_t{1.f, 2.f});
    std::vector<float> back(16, 0.f);
    rtconv::_rtconv_task_t inv;
    inv.state = 5;
    p.NoBudget();
    EXPECT_FALSE(p.Rifft(spectrum.data(), back.data(), 16, &inv));
    EXPECT_EQ(inv.elementCursor, 1);
    // Position 0 is the sum of DC (re + im, re - im) = (3, -1), Nyquist
    // (2 re, -2 im) = (2, -4) and the pair's two values (2 -/+ 2 sqrt 2,
    // -2 sqrt 2); the transform holds its values split, the real parts before
    // the 8 imaginary ones.
    EXPECT_NEAR(back[0], 9.f, 1e-5f);
    EXPECT_NEAR(back[8], -5.f - 4.f * std::sqrt(2.f), 1e-5f);
}

}  // namespace
