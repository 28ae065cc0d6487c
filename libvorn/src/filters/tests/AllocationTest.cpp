// Once configured, no Process of this subsystem allocates: not while gains,
// delays or filters glide, not on a fade start, not for blocks shorter or
// longer than the configured maximum.
#include "filters/VornAmbisonicShelving.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornDelay.h"
#include "filters/VornEqualizer.h"
#include "filters/VornFIRFilter.h"
#include "filters/VornHLShelf.h"
#include "filters/VornIIRFilter.h"
#include "filters/VornLowPass.h"
#include "filters/VornMultiDelay.h"
#include "filters/VornSignalMatrix.h"
#include "filters/VornTapOut.h"

#include "AllocationCounter.h"
#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr unsigned int Block = 256;
constexpr unsigned int Channels = 4;

// Eight channels of 1024 samples each. The four-channel shelving split writes two outputs per
// input and so needs all eight, and the longest block, 3 * 256 + 5 = 773 samples, fits the length.
// The pointer lists point into this object's own vectors, so a copy of it would still point at the
// original's samples.
struct Buffers {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    Buffers() : in(2 * Channels, filtertest::Noise(4 * Block)), out(2 * Channels, std::vector<float>(4 * Block))
    {
        for (auto& v : in)
            inPtr.push_back(v.data());
        for (auto& v : out)
            outPtr.push_back(v.data());
    }
};

// Runs `block` for a few block lengths (shorter, equal, longer than the
// configured maximum where the block allows it) and counts allocations.
std::size_t CountAllocations(std::function<void(unsigned long)> const& block, bool longerBlocks = true)
{
    // The list of lengths is complete before the scope opens, so its own allocations are not
    // counted. Three rounds run 1839 samples in all, or 4158 with the longer block, which lets
    // glides begun before the count go on across several calls.
    std::vector<unsigned long> lengths = {Block, 100, 1, Block};
    if (longerBlocks)
        lengths.push_back(3 * Block + 5);
    vorntest::AllocationScope scope;
    for (int round = 0; round < 3; ++round)
        for (unsigned long n : lengths)
            block(n);
    return scope.Count();
}

}  // namespace

// Each block is built and configured outside the counted calls, where allocating is allowed. A
// setter placed inside a counted lambda is held to the same rule as the processing. All blocks
// write to the same output buffers, whose contents are not examined.
TEST(FiltersAllocation, NoProcessAllocatesOnceConfigured)
{
    Buffers b;
    float** ins = b.inPtr.data();
    float** outs = b.outPtr.data();

    Vorn::Delay delay(100.0f, Vorn::Delay::Hermite3);
    delay.Configure(48000.0f, Block);
    delay.SetDelay(20.0f, false);
    EXPECT_EQ(CountAllocations([&](unsigned long n) { delay.Process(outs, ins, n); }, false), 0u) << "Delay";

    Vorn::TapOut head(&delay);
    head.SetSamplerate(48000.0f);
    // The glide goes from 0 to 7.5 ms, 360 samples at 48 kHz. It lasts 30 ms or 1440 samples, less
    // than the 1839 counted, so both moving and settled reads are covered.
    head.SetDelay(7.5f, false);
    EXPECT_EQ(CountAllocations([&](unsigned long n) {
                  delay.tapIn(ins[0], static_cast<int>(n), 0);
                  head.Process(outs[0], static_cast<unsigned int>(n));
                  delay.advanceWritePosition(static_cast<unsigned int>(n));
              }, false),
              0u)
        << "TapOut";

    Vorn::MultiDelay multi(Channels, 50.0f);
    multi.Configure(48000.0f, Block);
    multi.SetDelay(1, 12.0f);
    EXPECT_EQ(CountAllocations([&](unsigned long n) { multi.Process(outs, ins, n); }, false), 0u) << "MultiDelay";

    Vorn::SignalMatrix matrix(Channels, Channels);
    matrix.Configure(48000.0f, Block);
    // New gains wait for the end of the current period and then take one more period to arrive. A
    // period is 1440 samples at 48 kHz, so the 4158 samples of Process alone already pass through
    // waiting, moving and arrived gains.
    matrix.SetGains(0.5f);
    EXPECT_EQ(CountAllocations([&](unsigned long n) {
                  matrix.Process(outs, ins, n);
                  matrix.ProcessAdding(outs, ins, n);
              }),
              0u)
        << "SignalMatrix";

    Vorn::BiquadCascade cascade(6);
    cascade.Configure(48000.0f, Block);
    EXPECT_EQ(CountAllocations([&](unsigned long n) { cascade.Process(outs, ins, n); }), 0u) << "BiquadCascade";

    Vorn::FadedBiquadCascade faded(6);
    faded.Configure(48000.0f, Block);
    // One overall gain and four values for each of six stages make 25. With everything but the
    // gain at 0 the cascade is a plain factor of 0.5.
    std::vector<float> taps(25, 0.0f);
    taps[0] = 0.5f;
    EXPECT_EQ(CountAllocations([&](unsigned long n) {
                  faded.SetCoefficients(taps.data(), false);
                  faded.ProcessBlock(outs[0], ins[0], n, true);
              }),
              0u)
        << "FadedBiquadCascade";

    Vorn::MultiFadedHLShelf shelves(Channels);
    shelves.Configure(48000.0f, Block);
    Vorn::HLShelfParameters p(0, 6, 0, -6, 300, 5000);
    EXPECT_EQ(CountAllocations([&](unsigned long n) {
                  shelves.SetParameters(p);
                  shelves.Process(outs, ins, n);
              }),
              0u)
        << "MultiFadedHLShelf";

    Vorn::MultiHLShelf plainShelves(Channels);
    plainShelves.Configure(48000.0f, Block);
    EXPECT_EQ(CountAllocations([&](unsigned long n) { plainShelves.Process(outs, ins, n); }), 0u) << "MultiHLShelf";

    Vorn::Equalizer eq(Channels, 6);
    eq.Configure(48000.0f, Block);
    eq.SetParameters(2, 3, Vorn::EqualizerFilterParameters(1000.0f, 1.0f, 6.0f, Vorn::BiquadPeakingEQ));
    EXPECT_EQ(CountAllocations([&](unsigned long n) { eq.Process(outs, ins, n); }), 0u) << "Equalizer";

    for (auto method : {tarnodsp::Filter::TimeDomain, tarnodsp::Filter::FFTConvolution}) {
        Vorn::FIRFilter fir(511, method);
        fir.Configure(48000.0f, Block);
        // An order of 511 takes 512 values. They are set again before every block, which puts the
        // coefficient change itself under the count for both methods.
        std::vector<float> firTaps = filtertest::Noise(512);
        EXPECT_EQ(CountAllocations([&](unsigned long n) {
                      fir.SetCoefficients(firTaps.data());
                      fir.Process(outs, ins, n);
                  }),
                  0u)
            << "FIRFilter " << method;
        Vorn::FadedFIRFilter fadedFir(511);
        fadedFir.SetImplementationMethod(method);
        fadedFir.Configure(48000.0f, Block);
        EXPECT_EQ(CountAllocations([&](unsigned long n) {
                      fadedFir.SetCoefficients(firTaps.data(), false);
                      fadedFir.ProcessBlock(outs[0], ins[0], n, false);
                  }),
                  0u)
            << "FadedFIRFilter " << method;
    }

    Vorn::FadedIIRFilter iir(4);
    iir.Configure(48000.0f, Block);
    std::vector<float> iirSet(10, 0.1f);
    EXPECT_EQ(CountAllocations([&](unsigned long n) {
                  iir.SetCoefficients(iirSet.data(), false);
                  iir.ProcessBlock(outs[0], ins[0], n, false);
              }),
              0u)
        << "FadedIIRFilter";

    Vorn::MultiFadedLowPass lowPasses(Channels);
    lowPasses.Configure(48000.0f, Block);
    Vorn::MultiLowPass plainLowPasses(Channels);
    plainLowPasses.Configure(48000.0f, Block);
    EXPECT_EQ(CountAllocations([&](unsigned long n) {
                  // The cutoff follows the block length: 2256, 2100, 2001, 2256, then 2773 Hz.
                  // Each call after the first therefore asks for another cutoff than the call
                  // before it.
                  lowPasses.SetCutOffFrequency(2000.0f + n);
                  lowPasses.Process(outs, ins, n);
                  plainLowPasses.Process(outs, ins, n);
              }),
              0u)
        << "LowPass";

    // Four inputs give eight outputs, a low and a high band for each.
    Vorn::MultiAmbisonicShelving split(Channels);
    split.Configure(48000.0f, Block);
    EXPECT_EQ(CountAllocations([&](unsigned long n) { split.Process(outs, ins, n); }), 0u) << "AmbisonicShelving";
}
