/*
 * Checks an FIR filter's time-domain and FFT methods against a direct convolution summed in long
 * double. Most tests draw deterministic noise for taps and input, push the input through Process
 * in blocks and bound the largest deviation from the reference. The reference starts from zero
 * history, so a filter must be new or cleared before such a comparison. The remaining tests cover
 * work space sizes, setters that throw, changes of taps or method between blocks, and the
 * hand-over and cross-fade of filter pairs.
 */
#include "filters/VornFIRFilter.h"

#include "TarnoDspException.h"
#include "FilterTestUtils.h"

#include <gtest/gtest.h>

using namespace filtertest;
using Vorn::FIRFilter;
using tarnodsp::Filter;

namespace {

// An order counts delays, so there is one more tap than the order: order 0 is a single gain. The
// scale of 0.2 keeps the taps within [-0.2, 0.2).
std::vector<float> RandomTaps(unsigned int order, std::uint32_t seed)
{
    std::vector<float> taps = Noise(order + 1, seed);
    for (float& t : taps)
        t *= 0.2f;
    return taps;
}

// Reference convolution in long double.
std::vector<float> Convolve(std::vector<float> const& x, std::vector<float> const& h)
{
    std::vector<float> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        long double sum = 0.0L;
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            sum += static_cast<long double>(h[k]) * x[n - k];
        y[n] = static_cast<float>(sum);
    }
    return y;
}

// The filter keeps its state between calls, so a second run on the same object starts with the
// history of the first.
std::vector<float> Filtered(FIRFilter& f, std::vector<float> const& in, std::size_t block)
{
    return InBlocks(in, block, [&](float* o, float* i, unsigned long n) { f.Process(o, i, n); });
}

}  // namespace

// Both methods give the plain convolution, for blocks of 32 to 1024 samples
// and orders up to 1023, powers of two included.
TEST(FIRFilter, FFTAndTimeDomainAgreeForEveryBlockAndOrder)
{
    for (unsigned int order : {0u, 1u, 31u, 64u, 511u, 512u, 1023u}) {
        std::vector<float> taps = RandomTaps(order, order + 7u);
        for (unsigned int block : {32u, 64u, 128u, 256u, 512u, 1024u}) {
            FIRFilter direct(order, Filter::TimeDomain), fft(order, Filter::FFTConvolution);
            for (FIRFilter* f : {&direct, &fft}) {
                f->Configure(44100.0f, block, true);
                f->SetCoefficients(taps.data());
            }
            // The length is odd and the blocks are even, so the last block is always a short one:
            // order 0 with block 32 gives 113 samples, three full blocks and 17 more. It also
            // exceeds order + 1, so every tap takes part.
            std::vector<float> const in = Noise(3 * block + 2 * order + 17, block);
            std::vector<float> const a = Filtered(direct, in, block);
            std::vector<float> const b = Filtered(fft, in, block);
            std::vector<float> const reference = Convolve(in, taps);
            EXPECT_LT(MaxAbsDiff(a, reference), 2e-5f) << "order " << order << " block " << block;
            // The FFT path gets a looser bound than the direct sum because the transforms add
            // rounding of their own.
            EXPECT_LT(MaxAbsDiff(b, reference), 1e-4f) << "order " << order << " block " << block;
        }
    }
}

// Blocks shorter than the configured maximum, of any length, and blocks
// longer than it: neither method drops input, and nothing is rebuilt.
TEST(FIRFilter, AnyBlockLengthIsFilteredWithoutRebuilding)
{
    unsigned int const order = 255;
    std::vector<float> taps = RandomTaps(order, 3u);
    FIRFilter fft(order, Filter::FFTConvolution), direct(order, Filter::TimeDomain);
    for (FIRFilter* f : {&fft, &direct}) {
        f->Configure(48000.0f, 512, true);
        f->SetCoefficients(taps.data());
    }
    unsigned int const size = fft.GetFFTSize();
    std::vector<float> const in = Noise(6000, 5u);
    std::vector<float> a(in.size()), b(in.size());
    // The entries 2048 and 999 exceed the configured 512. The 0 leaves the position where it was,
    // and the loop still ends because the other lengths advance it. One round covers 4508 samples,
    // so the second round stops inside its 2048 entry, cut to the 842 samples left.
    std::size_t const lengths[] = {100, 512, 1, 37, 2048, 300, 511, 0, 999};
    std::size_t at = 0;
    for (std::size_t i = 0; at < in.size(); ++i) {
        std::size_t const n = std::min(lengths[i % 9], in.size() - at);
        fft.Process(a.data() + at, const_cast<float*>(in.data()) + at, n);
        direct.Process(b.data() + at, const_cast<float*>(in.data()) + at, n);
        at += n;
    }
    EXPECT_EQ(fft.GetFFTSize(), size);
    EXPECT_EQ(fft.GetBuffersize(), 512u);
    std::vector<float> const reference = Convolve(in, taps);
    EXPECT_LT(MaxAbsDiff(a, reference), 1e-4f);
    EXPECT_LT(MaxAbsDiff(b, reference), 2e-5f);
}

TEST(FIRFilter, ImpulsesHaveNoLatency)
{
    for (auto method : {Filter::TimeDomain, Filter::FFTConvolution}) {
        FIRFilter unit(0, method);
        float one = 1.0f;
        // Configure is not called on this filter, so the constructor's defaults must already be
        // enough to process.
        unit.SetCoefficients(&one);
        std::vector<float> const in = Noise(1024);
        EXPECT_LT(MaxAbsDiff(Filtered(unit, in, 64), in), 1e-6f);

        for (std::size_t block : {16u, 64u}) {
            FIRFilter f(2, method);
            f.Configure(44100.0f, 64, true);
            float taps[3] = {0.5f, 0.25f, 0.125f};
            f.SetCoefficients(taps);
            // With the impulse on the last sample, only the first tap falls in the same block. For
            // block 16 the output is 0.5 at 15, then 0.25 at 16 and 0.125 at 17, which have to be
            // carried into the next call.
            std::vector<float> const out = Filtered(f, Impulse(256, block - 1), block);  // last sample of a block
            EXPECT_NEAR(out[block - 1], 0.5f, 1e-6f);
            EXPECT_NEAR(out[block], 0.25f, 1e-6f);
            EXPECT_NEAR(out[block + 1], 0.125f, 1e-6f);
            EXPECT_NEAR(out[block + 2], 0.0f, 1e-6f);
            EXPECT_NEAR(out[block - 2], 0.0f, 1e-6f);
        }
    }
}

TEST(FIRFilter, WorkSpaceSizes)
{
    struct Case {
        unsigned int order, block, fftSize, ring;
    };
    // A block's full convolution spans order + block samples, and the FFT size is a power of two
    // that holds it: 512 + 512 fits 1024 exactly, while 513 + 512 = 1025 needs 2048. In each row
    // the ring is the FFT size plus one block, as in 1024 + 64 = 1088.
    Case const cases[] = {{511, 64, 1024, 1088}, {511, 512, 1024, 1536}, {512, 512, 1024, 1536},
                          {513, 512, 2048, 2560}};
    for (auto const& c : cases) {
        FIRFilter f(c.order, Filter::FFTConvolution);
        f.Configure(44100.0f, c.block, true);
        EXPECT_EQ(f.GetFFTSize(), c.fftSize) << c.order << " " << c.block;
        EXPECT_EQ(f.GetRingLength(), c.ring);
    }
}

// With no block size known (0) and a power-of-two order the work space must
// still hold all order + 1 taps; the spectrum used to be written one element
// past its buffer there (ASan sees it).
TEST(FIRFilter, PowerOfTwoOrdersFitTheirTaps)
{
    for (unsigned int order : {1u, 2u, 64u, 512u, 1024u}) {
        FIRFilter f(order, Filter::TimeDomain);
        // The block size is set before the switch of method, so the FFT work space is built with a
        // block size of 0.
        f.SetMaxBlockSize(0);
        f.SetImplementationMethod("fftconvolution");
        // For order 512, order + block is only 512 here, one short of the 513 taps, so that sum
        // alone cannot decide the size.
        EXPECT_GE(f.GetFFTSize(), order + 1);
        std::vector<float> taps = RandomTaps(order, order);
        f.SetCoefficients(taps.data());
        std::vector<float> const in = Noise(order + 300);
        EXPECT_LT(MaxAbsDiff(Filtered(f, in, 1), Convolve(in, taps)), 1e-4f) << order;
    }
}

// Rebuilds happen only in the setters; a size the transform cannot take is
// reported there and leaves the filter as it was.
TEST(FIRFilter, OversizedWorkSpacesThrowFromSettersOnly)
{
    EXPECT_THROW(FIRFilter(600000, Filter::FFTConvolution), tarnodsp::TarnoDspException);
    FIRFilter f(127, Filter::FFTConvolution);
    std::vector<float> taps = RandomTaps(127, 1u);
    f.SetCoefficients(taps.data());
    EXPECT_THROW(f.SetMaxBlockSize(1u << 20), tarnodsp::TarnoDspException);
    // No block size was configured, so 512 is the default, and the refused call must leave it in
    // place.
    EXPECT_EQ(f.GetBuffersize(), 512u);
    std::vector<float> const in = Noise(2048);
    EXPECT_LT(MaxAbsDiff(Filtered(f, in, 512), Convolve(in, taps)), 1e-4f);

    // A refused order keeps the old order and taps.
    EXPECT_THROW(f.SetOrder(600000), tarnodsp::TarnoDspException);
    EXPECT_EQ(f.GetOrder(), 127u);
    EXPECT_EQ(f.GetNumCoefficients(), 128u);
    // The earlier run left input history in the filter. Clear drops it but must keep the taps, or
    // the comparison with the reference would fail.
    f.Clear();
    EXPECT_LT(MaxAbsDiff(Filtered(f, in, 512), Convolve(in, taps)), 1e-4f);

    // A refused switch to the FFT method keeps filtering in the time domain.
    FIRFilter g(600000, Filter::TimeDomain);
    std::vector<float> longTaps(600001, 0.0f);
    longTaps[0] = 0.5f;
    longTaps[3] = 0.25f;
    g.SetCoefficients(longTaps.data());
    EXPECT_THROW(g.SetImplementationMethod(Filter::FFTConvolution), tarnodsp::TarnoDspException);
    EXPECT_EQ(g.GetImplementationMethod(), Filter::TimeDomain);
    // The output starts at 7 so that a sample Process failed to write would show up.
    std::vector<float> impulse(8, 0.0f), out(8, 7.0f);
    impulse[0] = 1.0f;
    g.Process(out.data(), impulse.data(), 8);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0, 0, 0.25f, 0, 0, 0, 0}));
}

TEST(FIRFilter, NewTapsClearedTapsAndMethodSwitches)
{
    std::vector<float> first = RandomTaps(31, 1u), second = RandomTaps(31, 2u);
    FIRFilter f(31, Filter::FFTConvolution);
    f.Configure(44100.0f, 64, true);
    f.SetCoefficients(first.data());
    std::vector<float> in = Noise(256), out(64);
    f.Process(out.data(), in.data(), 64);
    f.SetCoefficients(second.data());
    f.Process(out.data(), in.data() + 64, 64);
    // New taps act on the new block; the tail of the old block still rings.
    std::vector<float> head(in.begin(), in.begin() + 128);
    std::vector<float> const a = Convolve(std::vector<float>(head.begin(), head.begin() + 64), first);
    std::vector<float> secondOnly(128, 0.0f);
    std::copy(head.begin() + 64, head.end(), secondOnly.begin() + 64);
    std::vector<float> tail(128, 0.0f);
    std::copy(head.begin(), head.begin() + 64, tail.begin());
    // Each input sample is weighted by the taps in force when it arrived, so the expected output
    // is a sum of two convolutions. With order 31 the old block reaches only the first 31 samples
    // of the new one (k = 0 to 30).
    std::vector<float> const oldTail = Convolve(tail, first), newPart = Convolve(secondOnly, second);
    for (int k = 0; k < 64; ++k)
        ASSERT_NEAR(out[k], oldTail[64 + k] + newPart[64 + k], 1e-4f);

    f.ClearTaps();
    f.Process(out.data(), in.data() + 128, 64);
    // The first block after ClearTaps may still carry the old tail. That tail is shorter than 64
    // samples, so this second block, which overwrites the first in out, must be silent.
    f.Process(out.data(), in.data() + 192, 64);
    EXPECT_LT(MaxAbsDiff(out, std::vector<float>(64, 0.0f)), 1e-6f);

    // A switch of method starts from silence: no delay-line samples come out
    // as output, nor output samples as inputs.
    FIRFilter g(31, Filter::TimeDomain), fresh(31, Filter::FFTConvolution);
    g.Configure(44100.0f, 64, true);
    fresh.Configure(44100.0f, 64, true);
    g.SetCoefficients(first.data());
    fresh.SetCoefficients(first.data());
    g.Process(out.data(), in.data(), 64);
    g.SetImplementationMethod(Filter::FFTConvolution);
    std::vector<float> x(64), y(64);
    g.Process(x.data(), in.data() + 64, 64);
    // This filter never saw the first block, so agreement shows that the switched one kept nothing
    // of it.
    fresh.Process(y.data(), in.data() + 64, 64);
    EXPECT_LT(MaxAbsDiff(x, y), 1e-6f);
    EXPECT_EQ(Filter::GetFIRImplementationName(g.GetImplementationMethod()), "fftconvolution");
}

TEST(FIRFilter, StateHandOverAndFadedPairs)
{
    std::vector<float> taps = RandomTaps(15, 4u);
    Vorn::FIRTimeDomainFilter a(15), b(15);
    a.SetCoefficients(taps.data());
    b.SetCoefficients(taps.data());
    std::vector<float> in = Noise(128), x(64), y(64);
    a.Process(x.data(), in.data(), 64);
    // Without the state of a, the first 15 outputs of b would lack the earlier samples. With it
    // both run the same arithmetic on the same values, hence the exact comparison below.
    b.SetState(a);
    a.Process(x.data(), in.data() + 64, 64);
    b.Process(y.data(), in.data() + 64, 64);
    EXPECT_EQ(x, y);
    EXPECT_TRUE(a.IsStable());
    EXPECT_EQ(a.GetNumCoefficients(), 16u);

    Vorn::FadedFIRFilter faded(7);
    EXPECT_EQ(faded.GetNumCoefficients(), 8u);
    std::vector<float> longer(8, 0.1f);
    faded.SetCoefficients(longer.data(), false);
    std::vector<float> ones(64, 1.0f), out(64);
    faded.ProcessBlock(out.data(), ones.data(), 64, false);
    // One block of 64 is shorter than the fade, so the fade is still running when the coefficients
    // are read back.
    EXPECT_TRUE(faded.IsFading());
    std::vector<float> back(8);
    faded.GetCoefficients(back);
    EXPECT_EQ(back, longer);  // the filter being faded in

    Vorn::FadedFIRTimeDomainFilter td(3);
    float four[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    td.SetCoefficients(four, false);
    std::vector<float> const noise = Noise(1024);
    std::vector<float> result(1024);
    // The fade ends inside the fourth block: three blocks cover 192 samples, and 29 more make 221.
    for (int s = 0; s < 1024; s += 64)
        td.ProcessBlock(result.data() + s, const_cast<float*>(noise.data()) + s, 64, false);
    // Faded from all-zero taps to the identity over 221 samples.
    EXPECT_EQ(result[0], 0.0f);
    // Past the fade only the identity filter is heard, so the input must come back exactly,
    // without a tolerance.
    for (int k = 221; k < 1024; ++k)
        ASSERT_EQ(result[k], noise[k]);
}
