#include "filters/VornDelay.h"
#include "filters/VornMultiDelay.h"
#include "filters/VornTapOut.h"

#include "AllocationCounter.h"
#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using Vorn::Delay;
using namespace filtertest;

namespace {

using Mode = Delay::InterpolationMode;

Mode const AllModes[] = {Delay::Nearest,  Delay::Linear, Delay::Lagrange3, Delay::Allpass,  Delay::NearestXfade,
                         Delay::Hermite3, Delay::Watte3, Delay::BSpline3,  Delay::Parabolic};

bool IsFourPoint(Mode m)
{
    return m == Delay::Lagrange3 || m == Delay::Hermite3 || m == Delay::Watte3 || m == Delay::BSpline3 ||
           m == Delay::Parabolic;
}

std::vector<float> RunDelay(Delay& line, std::vector<float> const& in, std::size_t block)
{
    return InBlocks(in, block, [&](float* o, float* i, unsigned long n) { line.Process(o, i, static_cast<int>(n)); });
}

// What the line must give at an integer delay D for input x at time k.
float ExpectedAtInteger(Mode mode, std::vector<float> const& x, long k, long D)
{
    auto at = [&](long idx) { return idx >= 0 && idx < static_cast<long>(x.size()) ? x[idx] : 0.0f; };
    float const xm1 = at(k - D - 1), x0 = at(k - D), x1 = at(k - D + 1);
    if (mode == Delay::BSpline3)
        return (x1 + xm1) * 0.16666667f + x0 * 0.6666667f;
    if (mode == Delay::Parabolic)
        return 0.25f * (xm1 + x1) + 0.5f * x0;
    return x0;
}

}  // namespace

// Integer delays reproduce the input exactly in every mode (the two smoothing
// kernels give their symmetric, zero-phase smoothing of the delayed sample),
// across many wraps of a small ring and with blocks that do not divide it.
TEST(DelayLine, IntegerDelaysAreSampleExactInEveryMode)
{
    std::vector<float> const input = Noise(6000);
    for (Mode mode : AllModes) {
        for (long D : {0L, 1L, 2L, 7L, 100L, 441L}) {
            if (IsFourPoint(mode) && D == 0)
                continue;  // four-point reads stay one sample back (see below)
            for (std::size_t block : {64u, 100u}) {
                Delay line(12.0f, mode);
                line.Configure(44100.0f, 128, true);
                ASSERT_EQ(line.GetRingSize(), 1024);
                line.SetDelayInSamples(static_cast<float>(D), true);
                std::vector<float> const out = RunDelay(line, input, block);
                for (long k = 0; k < static_cast<long>(out.size()); ++k) {
                    float const expected = ExpectedAtInteger(mode, input, k, D);
                    if (mode == Delay::BSpline3 || mode == Delay::Parabolic)
                        ASSERT_NEAR(out[k], expected, 1e-6f) << Delay::GetInterpolationModeName(mode) << " D=" << D;
                    else
                        ASSERT_EQ(out[k], expected) << Delay::GetInterpolationModeName(mode) << " D=" << D
                                                    << " k=" << k;
                }
            }
        }
    }
}

TEST(DelayLine, ZeroDelayLinearPassesTheBlockThrough)
{
    Delay line(300.0f, Delay::Linear);
    std::vector<float> const in = Noise(512);
    std::vector<float> out(512);
    line.Process(out.data(), const_cast<float*>(in.data()), 512);
    EXPECT_EQ(out, in);
}

// Fractional delays: each interpolation approximates a band-limited delay of a
// low sine well (independent reference: the analytic delayed sine).
TEST(DelayLine, FractionalDelaysFollowTheAnalyticDelayedSine)
{
    double const fs = 44100.0, f = 200.0, D = 10.25;
    std::vector<float> const in = Sine(4096, f, fs);
    for (Mode mode : AllModes) {
        if (mode == Delay::Nearest || mode == Delay::NearestXfade)
            continue;
        Delay line(300.0f, mode);
        line.SetDelayInSamples(static_cast<float>(D), true);
        std::vector<float> const out = RunDelay(line, in, 256);
        double worst = 0.0;
        for (std::size_t k = 2048; k < out.size(); ++k) {
            double const expected = std::sin(2.0 * M_PI * f * (k - D) / fs);
            worst = std::max(worst, std::fabs(out[k] - expected));
        }
        EXPECT_LT(worst, 1e-3) << Delay::GetInterpolationModeName(mode);
    }
}

// The three read forms agree: fixed delay, per-sample delays and a ramp that
// has finished.
TEST(DelayLine, ReadFormsAgreeOnAConstantFractionalDelay)
{
    for (Mode mode : {Delay::Linear, Delay::Lagrange3, Delay::Allpass, Delay::Hermite3, Delay::Watte3,
                      Delay::BSpline3, Delay::Parabolic}) {
        Delay line(50.0f, mode);
        std::vector<float> const in = Noise(4000);
        std::vector<float> fixed(64), perSample(64), ramped(64), delays(64, 3.3f);
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        tarnodsp::Ramp ramp;
        ramp.Start(3.3f, 0.0f);
        for (std::size_t start = 0; start + 64 <= in.size(); start += 64) {
            line.tapIn(const_cast<float*>(in.data()) + start, 64, 0);
            line.tapOut(fixed.data(), 64, 3.3f, mode, s1);
            line.tapOut(perSample.data(), delays.data(), 64, mode, s2);
            line.tapOut(ramped.data(), 64u, ramp, mode, s3);
            line.advanceWritePosition(64);
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(fixed[k], perSample[k]) << Delay::GetInterpolationModeName(mode);
                ASSERT_EQ(fixed[k], ramped[k]);
            }
        }
    }
}

// Four-point reads look one sample newer than the read position: with a delay
// under one sample that cell is not written yet at the end of a block. Such
// delays are read at one sample, so the output never depends on what the ring
// held one lap earlier.
TEST(DelayLine, FourPointModesNeverReadUnwrittenCells)
{
    for (Mode mode : {Delay::Lagrange3, Delay::Hermite3, Delay::Watte3, Delay::BSpline3, Delay::Parabolic}) {
        for (bool glide : {false, true}) {
            Delay a(10.0f, mode), b(10.0f, mode);
            int const ring = a.GetRingSize();
            std::vector<float> inA = Noise(6 * ring, 1u), inB = inA;
            std::vector<float> const other = Noise(ring, 99u);
            std::copy(other.begin(), other.end(), inB.begin());  // differs only one lap back and more
            for (Delay* line : {&a, &b})
                line->SetDelayInSamples(glide ? 0.2f : 0.5f, true);
            std::vector<float> outA(inA.size()), outB(inB.size());
            for (std::size_t start = 0; start < inA.size(); start += 64) {
                if (glide && start == static_cast<std::size_t>(2 * ring)) {
                    a.SetDelayInSamples(3.0f, false);
                    b.SetDelayInSamples(3.0f, false);
                }
                a.Process(outA.data() + start, inA.data() + start, 64);
                b.Process(outB.data() + start, inB.data() + start, 64);
            }
            for (std::size_t k = 2 * ring; k < outA.size(); ++k)
                ASSERT_EQ(outA[k], outB[k]) << Delay::GetInterpolationModeName(mode) << " k=" << k;
            // And what is read is the one-sample delay.
            if (mode != Delay::BSpline3 && mode != Delay::Parabolic && !glide) {
                for (std::size_t k = 2 * ring; k < outA.size(); ++k)
                    ASSERT_EQ(outA[k], inA[k - 1]);
            }
        }
    }
}

// The cells past the ring's ends mirror its first and last cells for the
// reads that cross the end. Writes starting at every cell (one frame, then
// whole blocks, or blocks that divide nothing) must keep them so: a small
// ring that wraps every few blocks reads what a ring that never wraps reads.
TEST(DelayLine, GuardsFollowWritesStartingAnywhere)
{
    for (Mode mode : {Delay::Linear, Delay::Lagrange3, Delay::Allpass, Delay::Hermite3, Delay::Watte3,
                      Delay::BSpline3, Delay::Parabolic}) {
        for (std::size_t block : {64u, 7u}) {
            Delay small(10.0f, mode), large(1000.0f, mode);
            for (Delay* line : {&small, &large})
                line->SetDelayInSamples(37.3f, true);
            std::vector<float> in = Noise(10 * static_cast<std::size_t>(small.GetRingSize()), 5u);
            std::vector<float> outSmall(in.size()), outLarge(in.size());
            ASSERT_GT(static_cast<std::size_t>(large.GetRingSize()), in.size());
            for (std::size_t start = 0; start < in.size();) {
                int const n = static_cast<int>(std::min(start == 0 ? 1 : block, in.size() - start));
                small.Process(outSmall.data() + start, in.data() + start, n);
                large.Process(outLarge.data() + start, in.data() + start, n);
                start += static_cast<std::size_t>(n);
            }
            for (std::size_t k = 0; k < in.size(); ++k)
                ASSERT_EQ(outSmall[k], outLarge[k])
                    << Delay::GetInterpolationModeName(mode) << ", blocks of " << block << ", k=" << k;
        }
    }
}

TEST(DelayLine, RingSizingAndMaximum)
{
    Delay line(300.0f, Delay::Linear);
    line.SetMaxDelay(1000.0f);
    EXPECT_EQ(line.GetRingSize(), 65536);
    EXPECT_FLOAT_EQ(line.GetMaxDelay(), 1005.0f);
    Delay negative(-20.0f, Delay::Linear);
    EXPECT_FLOAT_EQ(negative.GetMaxDelay(), 5.0f);
}

// A delay right at the stored maximum, on rings whose block plus delay fill
// them to the last cell: the four-point reads' older neighbour must still be
// a held sample, not one the block has just written (every block's first
// output was off by up to 0.19 on unit noise).
TEST(DelayLine, DelaysAtTheStoredMaximumReadOnlyHeldSamples)
{
    struct Case { float ms; unsigned int block; };
    // 512 + 1 + 511 and 128 + 1 + 895 cells: exactly 1024.
    Case const cases[] = {{6.6f, 512}, {6.59f, 512}, {15.3f, 128}};
    std::vector<float> const input = Noise(20 * 512, 9u);
    for (Case const& c : cases) {
        for (Mode mode : AllModes) {
            SCOPED_TRACE(testing::Message() << c.ms << " ms, block " << c.block << ", mode " << mode);
            Delay line(c.ms, mode), roomy(1000.0f, mode);
            line.Configure(44100.0f, c.block, true);
            roomy.Configure(44100.0f, c.block, true);
            line.SetDelay(line.GetMaxDelay(), true);
            roomy.SetDelay(line.GetMaxDelay(), true);
            ASSERT_FLOAT_EQ(line.GetMaxDelay(), c.ms + 5.0f);  // not grown
            ASSERT_EQ(RunDelay(line, input, c.block), RunDelay(roomy, input, c.block));
        }
    }
}

// A delay ramp read in linear mode from a linear input gives the read position
// itself: sample k of the glide is read at k * 882 / 1323 samples.
TEST(DelayLine, GlideFollowsTheRampSampleBySample)
{
    Delay line(300.0f, Delay::Linear);
    std::vector<float> in(8192);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.001f * static_cast<float>(i);
    std::vector<float> out(in.size());
    line.Process(out.data(), in.data(), 512);  // position 512 before the change
    line.SetDelay(20.0f, false);
    EXPECT_FLOAT_EQ(line.GetDelay(), 20.0f);
    EXPECT_EQ(line.GetDelayRamp().totalSamples, 1323u);
    for (std::size_t start = 512; start < in.size(); start += 512)
        line.Process(out.data() + start, in.data() + start, 512);
    for (std::size_t k = 0; k < 1323; k += 7) {
        double const position = 512.0 + k - k * 882.0 / 1323.0;
        EXPECT_NEAR(out[512 + k], 0.001 * position, 2e-4) << k;
    }
    for (std::size_t n = 512 + 1400; n < in.size(); ++n)
        ASSERT_NEAR(out[n], 0.001f * (n - 882.0f), 2e-4f);
}

// A glide is continuous: the output never steps further than the input's own
// slope allows at the rate the read position moves, in any mode, across blocks.
TEST(DelayLine, GlidesAreContinuousInEveryMode)
{
    double const fs = 44100.0, f = 150.0;
    std::vector<float> const in = Sine(20480, f, fs);
    float const inputSlope = static_cast<float>(2.0 * M_PI * f / fs);
    for (Mode mode : AllModes) {
        Delay line(300.0f, mode);
        line.SetDelay(5.0f, true);
        std::vector<float> out(in.size());
        for (std::size_t start = 0; start < in.size(); start += 128) {
            if (start == 4096)
                line.SetDelay(15.0f, false);  // read position slows to 2/3
            if (start == 8192)
                line.SetDelay(5.0f, false);   // and runs ahead at 4/3
            line.Process(out.data() + start, const_cast<float*>(in.data()) + start, 128);
        }
        // The output's slope is the input's times the read speed (at most 4/3),
        // plus a little for the interpolation's own ripple.
        // Nearest-sample reads skip a sample now and then while gliding.
        bool const skips = mode == Delay::Nearest;
        float const bound = skips ? inputSlope * 2.1f : inputSlope * (4.0f / 3.0f) * 1.1f;
        EXPECT_LT(MaxFirstDifference(out, 1024), bound) << Delay::GetInterpolationModeName(mode);
    }
}

// Switching a running line to the allpass read must not start it from a
// stale state: near a whole number of samples its pole sits next to -1 and
// the mismatch would ring at half the rate for a second.
TEST(DelayLine, SwitchingToAllpassWhileRunningIsContinuous)
{
    double const fs = 44100.0, f = 100.0;
    std::vector<float> const in = Sine(44032, f, fs, 0.5);  // whole blocks of 64
    float const inputSlope = static_cast<float>(0.5 * 2.0 * M_PI * f / fs);
    struct Case {
        Mode from;
        float ms;
    };
    Case const cases[] = {{Delay::Linear, 10.0f}, {Delay::Lagrange3, 10.0f}, {Delay::Nearest, 20.0f},
                          {Delay::Linear, 10.25f}, {Delay::Hermite3, 7.01f}};
    for (Case const& c : cases) {
        Delay line(300.0f, c.from);
        line.SetDelay(c.ms, true);
        std::vector<float> out(in.size());
        for (std::size_t start = 0; start < in.size(); start += 64) {
            if (start == 22016)
                line.SetInterpolationMode(Delay::Allpass);
            line.Process(out.data() + start, const_cast<float*>(in.data()) + start, 64);
        }
        EXPECT_LT(MaxFirstDifference(out, 1024), inputSlope * 1.05f)
            << Delay::GetInterpolationModeName(c.from) << " at " << c.ms << " ms";
    }
}

TEST(DelayLine, NearestXfadeFadesFromTheOldTapToTheNewOne)
{
    Delay line(300.0f, Delay::NearestXfade);
    std::vector<float> const in = Noise(8192);
    std::vector<float> out(in.size());
    line.SetDelayInSamples(100.0f, true);
    line.Process(out.data(), const_cast<float*>(in.data()), 2048);
    line.SetDelayInSamples(300.0f, false);
    for (int start = 2048; start < 8192; start += 512)
        line.Process(out.data() + start, const_cast<float*>(in.data()) + start, 512);
    EXPECT_EQ(out[2048], in[2048 - 100]);
    EXPECT_EQ(out[2048 + 1323], in[2048 + 1323 - 300]);
    // Half way through, an equal mix.
    EXPECT_NEAR(out[2048 + 661], 0.5f * (in[2048 + 661 - 100] + in[2048 + 661 - 300]), 2e-3f);
}

TEST(DelayLine, GrowingBeyondTheMaximumSilencesTheLine)
{
    Delay line(10.0f, Delay::Linear);
    std::vector<float> in(512, 1.0f), out(512);
    line.SetDelay(5.0f, true);
    line.Process(out.data(), in.data(), 512);
    line.SetDelay(400.0f, true);
    EXPECT_FLOAT_EQ(line.GetMaxDelay(), 405.0f);
    std::vector<float> zeros(512, 0.0f);
    line.Process(out.data(), zeros.data(), 512);
    EXPECT_EQ(out, zeros);
}

// A line grown into its reserve (no allocation), then past it, and a copy of
// it: each is silent right after the growth and then delays exactly.
TEST(DelayLine, GrownAndCopiedLinesDelayExactly)
{
    struct Step {
        float ms;
        bool inReserve;
    };
    Step const steps[] = {{400.0f, true}, {1400.0f, true}, {3000.0f, false}};
    Delay line(10.0f, Delay::Nearest);
    std::vector<float> const warm = Noise(512);
    std::vector<float> out(512);
    line.Process(out.data(), const_cast<float*>(warm.data()), 512);
    for (Step const& step : steps) {
        std::size_t allocations = 0;
        {
            vorntest::AllocationScope scope;
            line.SetDelay(step.ms, true);
            allocations = scope.Count();
        }
        if (step.inReserve) {
            EXPECT_EQ(allocations, 0u) << step.ms;
        }
        long const D = std::lround(step.ms * 44.1f);
        std::vector<float> const in = Noise(static_cast<std::size_t>(D) + 2048);
        std::vector<float> const got = RunDelay(line, in, 512);
        Delay copy = line;
        std::vector<float> const tail = Noise(1024);
        std::vector<float> const fromLine = RunDelay(line, tail, 256), fromCopy = RunDelay(copy, tail, 256);
        EXPECT_EQ(fromLine, fromCopy) << step.ms;
        for (long k = 0; k < static_cast<long>(in.size()); ++k) {
            float const expected = k >= D ? in[k - D] : 0.0f;
            ASSERT_EQ(got[k], expected) << step.ms << " ms, sample " << k;
        }
    }
}

// A small line grown keeping its samples gives, bit for bit, what a line
// sized large from the start gives, wherever the write position stood and
// however often the small ring had wrapped; a delay reaching further back
// than the small ring held reads silence there, not stale cells.
TEST(DelayLine, GrownKeepingSamplesDelaysAsALargeLine)
{
    struct Case {
        std::size_t warm;  // samples before the growth (where the write position stands)
        std::size_t block;
        float grownMs;
        bool inReserve;
    };
    // The small line holds 512 cells: never wrapped, wrapped with the
    // position mid-ring, just past a wrap, just before one; then grown
    // into the reserve and past it.
    Case const cases[] = {{300, 100, 40.0f, true},  {1700, 100, 40.0f, true}, {1024, 64, 40.0f, true},
                          {1530, 51, 40.0f, true},  {1700, 100, 1400.0f, true}, {1700, 100, 3000.0f, false},
                          {2047, 23, 8.0f, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "warm " << c.warm << ", block " << c.block << ", " << c.grownMs << " ms");
        for (Mode mode : {Delay::Nearest, Delay::Allpass, Delay::Lagrange3}) {
            Delay small(3.0f, mode), large(c.grownMs, mode);
            small.Configure(44100.0f, 128, true);
            large.Configure(44100.0f, 128, true);
            ASSERT_EQ(small.GetRingSize(), 512);
            std::vector<float> const warm = Noise(c.warm, 7u);
            small.SetDelay(2.0f, true);
            large.SetDelay(2.0f, true);
            ASSERT_EQ(RunDelay(small, warm, c.block), RunDelay(large, warm, c.block));
            std::size_t allocations = 0;
            {
                vorntest::AllocationScope scope;
                small.GrowKeepingSamples(c.grownMs);
                allocations = scope.Count();
            }
            if (c.inReserve) {
                EXPECT_EQ(allocations, 0u);
            }
            EXPECT_FLOAT_EQ(small.GetMaxDelay(), c.grownMs + 5.0f);
            // A glide to 10 ms (slower than a sample a sample), then an
            // immediate jump to 11 ms, within what the small ring held.
            std::vector<float> const in = Noise(4000, 9u);
            float const target = std::min(10.0f, c.grownMs);
            small.SetDelay(target, false);
            large.SetDelay(target, false);
            ASSERT_EQ(RunDelay(small, in, c.block), RunDelay(large, in, c.block));
            small.SetDelay(std::min(11.0f, c.grownMs), true);
            large.SetDelay(std::min(11.0f, c.grownMs), true);
            ASSERT_EQ(RunDelay(small, in, c.block), RunDelay(large, in, c.block));
        }
    }
    // Reaching further back than the small ring held: silence there, the
    // samples it held after.
    Delay line(3.0f, Delay::Nearest);
    line.Configure(44100.0f, 128, true);
    std::vector<float> const warm = Noise(1700, 3u);
    RunDelay(line, warm, 100);
    // 38 ms: a ring of 2048 whose oldest cells lie where the small ring
    // was, so a stale cell left there would be read.
    line.GrowKeepingSamples(38.0f);
    ASSERT_EQ(line.GetRingSize(), 2048);
    long const D = 1890;
    line.SetDelayInSamples(static_cast<float>(D), true);
    std::vector<float> const got = RunDelay(line, std::vector<float>(2000, 0.0f), 100);
    long const held = 512;  // the small ring's cells
    for (long k = 0; k < static_cast<long>(got.size()); ++k) {
        long const back = static_cast<long>(warm.size()) + k - D;  // index into warm
        float const expected = back >= static_cast<long>(warm.size()) - held && back < static_cast<long>(warm.size())
                                   ? warm[static_cast<std::size_t>(back)]
                                   : 0.0f;
        ASSERT_EQ(got[k], expected) << "sample " << k;
    }
    // Values it need not grow for change nothing.
    Delay same(3.0f, Delay::Nearest);
    same.Configure(44100.0f, 128, true);
    for (float ms : {1.0f, -4.0f, std::nanf(""), INFINITY})
        same.GrowKeepingSamples(ms);
    EXPECT_EQ(same.GetRingSize(), 512);
    EXPECT_FLOAT_EQ(same.GetMaxDelay(), 8.0f);
}

// A ring sized apart and taken (the two steps the delay object uses off and
// under its guard) leaves the line as SetMaxDelay does: longer and shorter,
// mid-glide, through the allpass read's state, and after the rate changed
// in between (where the line is sized again instead).
TEST(DelayLine, ATakenRingSoundsAsSetMaxDelay)
{
    using Mode = Delay::InterpolationMode;
    struct Case {
        float ms;
        float rateBetween;  // 0: none
    } const cases[] = {{2000.0f, 0.0f}, {40.0f, 0.0f}, {3.0f, 0.0f}, {700.0f, 48000.0f}};
    for (Case const& c : cases)
        for (Mode mode : {Delay::Linear, Delay::Allpass}) {
            SCOPED_TRACE(testing::Message() << c.ms << " ms, mode " << mode << ", rate " << c.rateBetween);
            Delay set(300.0f, mode), taken(300.0f, mode);
            for (Delay* d : {&set, &taken}) {
                d->Configure(44100.0f, 64, true);
                d->SetDelay(1.3f, true);
            }
            std::vector<float> const in = Noise(3000, 5u);
            ASSERT_EQ(RunDelay(set, in, 64), RunDelay(taken, in, 64));
            for (Delay* d : {&set, &taken}) d->SetDelay(2.7f, false);  // glides on through the change
            ASSERT_EQ(RunDelay(set, in, 64), RunDelay(taken, in, 64));
            std::unique_ptr<Delay> sized = taken.SizedFor(c.ms);
            if (c.rateBetween > 0)
                for (Delay* d : {&set, &taken}) d->SetSamplerate(c.rateBetween);
            set.SetMaxDelay(c.ms);
            taken.TakeRing(*sized, c.ms);
            EXPECT_EQ(taken.GetRingSize(), set.GetRingSize());
            EXPECT_EQ(taken.GetMaxDelay(), set.GetMaxDelay());
            EXPECT_EQ(RunDelay(set, in, 64), RunDelay(taken, in, 64));
        }
}

// Growing into a ring sized apart keeps the samples exactly as growing in
// place: write positions before and after the wrap, and a later rate change.
TEST(DelayLine, GrowingIntoASizedRingKeepsTheSamplesAsInPlace)
{
    struct Case {
        long warm;
        float ms;
    } const cases[] = {{300, 40.0f}, {1700, 40.0f}, {1700, 2000.0f}, {2047, 3.0f}};
    for (Case const& c : cases)
        for (Delay::InterpolationMode mode : {Delay::Nearest, Delay::Allpass}) {
            SCOPED_TRACE(testing::Message() << "warm " << c.warm << ", " << c.ms << " ms, mode " << mode);
            Delay inPlace(3.0f, mode), into(3.0f, mode);
            for (Delay* d : {&inPlace, &into}) {
                d->Configure(44100.0f, 128, true);
                d->SetDelay(2.0f, true);
            }
            std::vector<float> const warm = Noise(c.warm, 11u);
            ASSERT_EQ(RunDelay(inPlace, warm, 100), RunDelay(into, warm, 100));
            std::unique_ptr<Delay> sized = into.SizedFor(c.ms);
            inPlace.GrowKeepingSamples(c.ms);
            into.GrowKeepingSamples(*sized, c.ms);
            EXPECT_EQ(into.GetRingSize(), inPlace.GetRingSize());
            EXPECT_EQ(into.GetMaxDelay(), inPlace.GetMaxDelay());
            for (Delay* d : {&inPlace, &into}) d->SetDelay(std::min(c.ms, 30.0f), false);
            std::vector<float> const in = Noise(3000, 13u);
            EXPECT_EQ(RunDelay(inPlace, in, 100), RunDelay(into, in, 100));
        }
}

TEST(DelayLine, NamesAndFallbacks)
{
    Delay line(100.0f, Delay::Nearest);
    line.SetInterpolationMode("cubic");
    EXPECT_EQ(line.GetInterpolationMode(), Delay::Linear);
    line.SetInterpolationMode("hermite3");
    EXPECT_EQ(line.GetInterpolationMode(), Delay::Hermite3);
    line.SetInterpolationMode("Linear");
    EXPECT_EQ(line.GetInterpolationMode(), Delay::Linear);
    EXPECT_EQ(Delay::GetInterpolationMode("cubic"), Delay::Allpass);
    EXPECT_EQ(Delay::GetInterpolationMode("nearestXfade"), Delay::NearestXfade);
    EXPECT_STREQ(Delay::GetInterpolationModeName(static_cast<Mode>(4)), "allpass");
    EXPECT_STREQ(Delay::GetInterpolationModeName(static_cast<Mode>(12)), "allpass");
    EXPECT_STREQ(Delay::GetInterpolationModeName(Delay::Parabolic), "parabolic");
}

TEST(DelayLine, DisconnectedInputLeavesOutputAndLineAlone)
{
    Delay line(100.0f, Delay::Linear);
    std::vector<float> in = Noise(64), out(64, 7.0f);
    float* outs[] = {out.data()};
    float* ins[] = {in.data()};
    short const inactive[] = {0};
    line.Process(outs, ins, 64, inactive);
    EXPECT_EQ(out, std::vector<float>(64, 7.0f));
    EXPECT_EQ(line.GetWritePosition(), 0);
    line.Process(outs, ins, 64);
    EXPECT_EQ(line.GetWritePosition(), 64);
}

TEST(DelayLine, NonFiniteDelaysAreIgnored)
{
    Delay line(100.0f, Delay::Linear);
    line.SetDelay(10.0f, true);
    line.SetDelay(std::nanf(""), false);
    line.SetDelay(INFINITY, false);
    EXPECT_FLOAT_EQ(line.GetDelay(), 10.0f);
    EXPECT_FLOAT_EQ(line.GetMaxDelay(), 105.0f);
}

// Infinite delays handed to the read primitives (a source at an infinite
// distance) read as NaN delays do, through every form of tapOut.
TEST(DelayLine, InfiniteReadDelaysReadLikeNaN)
{
    std::vector<float> const in = Noise(64);
    auto read = [&](Mode mode, int form, float delay) {
        Delay line(50.0f, mode);
        line.Configure(44100.0f, 64, true);
        std::vector<float> out(64, 0.0f);
        float state = 0.0f;
        for (int block = 0; block < 3; ++block) {
            line.tapIn(const_cast<float*>(in.data()), 64, 0);
            if (form == 0) {
                line.tapOut(out.data(), 64, delay, mode, state);
            } else if (form == 1) {
                tarnodsp::Ramp ramp;
                ramp.Start(delay, 10.0f);  // still gliding through the block
                line.tapOut(out.data(), 64u, ramp, mode, state);
            } else {
                std::vector<float> delays(64, delay);
                line.tapOut(out.data(), delays.data(), 64, mode, state);
            }
            line.advanceWritePosition(64);
        }
        return out;
    };
    for (Mode mode : AllModes)
        for (int form = 0; form < 3; ++form)
            for (float delay : {INFINITY, -INFINITY}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", form " << form << ", delay " << delay);
                std::vector<float> const got = read(mode, form, delay);
                for (float v : got)
                    ASSERT_TRUE(std::isfinite(v));
                // Four-point reads hold NaN at one sample but not +inf.
                if (!IsFourPoint(mode))
                    EXPECT_EQ(got, read(mode, form, std::nanf("")));
            }
}

// Rate changes keep the delay in milliseconds.
TEST(DelayLine, SampleRateChangeKeepsTheDelayInMilliseconds)
{
    Delay line(100.0f, Delay::Linear);
    line.SetDelay(10.0f, true);
    line.Configure(48000.0f, 256);
    EXPECT_FLOAT_EQ(line.GetDelay(), 10.0f);
    EXPECT_FLOAT_EQ(line.GetDelayInSamples(), 480.0f);
}

// Every DSP start configures again: a delay taken back from samples to ms and
// on each time crept by a rounding a start (31 ms at 44.1 kHz: 1367.1002,
// .1003, .1005, ...), which an allpass read near a whole sample makes heard.
TEST(DelayLine, ConfiguringAgainLeavesTheDelayWhereTheFirstConfigurationPutIt)
{
    struct Path {
        float ms;
        std::vector<float> rates;  // configured in turn after the first
    };
    const std::vector<Path> paths = {
        {31.0f, {44100.0f, 44100.0f, 44100.0f, 44100.0f}},
        {11.0f, {44100.0f, 44100.0f}},
        {23.0f, {96000.0f, 44100.0f}},
        {31.0f, {96000.0f, 22050.0f, 48000.0f, 44100.0f}},
    };
    for (Path const& p : paths) {
        Delay line(300.0f, Delay::Allpass);
        Vorn::TapOut head(&line);
        line.SetDelay(p.ms, true);
        head.SetDelay(p.ms, true);
        line.Configure(44100.0f, 64);
        head.SetSamplerate(44100.0f);
        const float lineFirst = line.GetDelayInSamples(), headFirst = head.GetDelayRamp().targetValue;
        for (float rate : p.rates) {
            line.Configure(rate, 64, true);
            head.SetSamplerate(rate);
        }
        EXPECT_EQ(line.GetDelayInSamples(), lineFirst) << p.ms << " ms, " << p.rates.size() << " starts";
        EXPECT_EQ(head.GetDelayRamp().targetValue, headFirst) << p.ms << " ms, " << p.rates.size() << " starts";
    }
}

// ---------------------------------------------------------------------------

TEST(TapOut, TwoHeadsReadOneLine)
{
    Delay line(300.0f, Delay::Linear);
    Vorn::TapOut near(&line), far(&line);
    near.SetDelay(10.0f, true);
    far.SetDelay(20.0f, true);
    std::vector<float> const in = Noise(4096);
    std::vector<float> a(in.size()), b(in.size());
    for (int start = 0; start < 4096; start += 256) {
        line.tapIn(const_cast<float*>(in.data()) + start, 256, 0);
        near.Process(a.data() + start, 256);
        far.Process(b.data() + start, 256);
        line.advanceWritePosition(256);
    }
    for (int k = 900; k < 4096; ++k) {
        ASSERT_EQ(a[k], in[k - 441]);
        ASSERT_EQ(b[k], in[k - 882]);
    }
}

// A rate change starts the line afresh, and its heads with it: each reads at
// its delay in the new rate's samples from the first frame, no glide from
// the old rate's count.
TEST(TapOut, ARateChangePutsTheHeadAtItsDelay)
{
    Delay line(300.0f, Delay::Linear);
    Vorn::TapOut head(&line);
    head.SetDelay(10.0f, true);
    line.SetSamplerate(48000.0f);
    head.SetSamplerate(48000.0f);
    std::vector<float> in(2048, 0.0f), out(in.size());
    in[0] = 1.0f;
    for (int start = 0; start < 2048; start += 64) {
        line.tapIn(in.data() + start, 64, 0);
        head.Process(out.data() + start, 64);
        line.advanceWritePosition(64);
    }
    for (int k = 0; k < 2048; ++k)
        ASSERT_EQ(out[k], k == 480 ? 1.0f : 0.0f) << k;
}

TEST(TapOut, AllpassHeadsKeepTheirOwnState)
{
    Delay shared(300.0f, Delay::Linear), lineA(300.0f, Delay::Allpass), lineB(300.0f, Delay::Allpass);
    Vorn::TapOut headA(&shared), headB(&shared);
    headA.SetInterpolationMode(Delay::Allpass);
    headB.SetInterpolationMode("allpass");
    headA.SetDelay(1.01f, true);
    headB.SetDelay(2.37f, true);
    lineA.SetDelay(1.01f, true);
    lineB.SetDelay(2.37f, true);
    std::vector<float> in = Noise(2048);
    std::vector<float> a(256), b(256), refA(256), refB(256);
    for (int start = 0; start < 2048; start += 256) {
        shared.tapIn(in.data() + start, 256, 0);
        headA.Process(a.data(), 256);
        headB.Process(b.data(), 256);
        shared.advanceWritePosition(256);
        lineA.Process(refA.data(), in.data() + start, 256);
        lineB.Process(refB.data(), in.data() + start, 256);
        ASSERT_EQ(a, refA);
        ASSERT_EQ(b, refB);
    }
}

namespace {

// Feeds line i and its twin the same noise over blocks of the given lengths,
// reads the heads together and each twin's head alone: the same bits.
using Lines = std::vector<std::unique_ptr<Delay>>;
using Heads = std::vector<std::unique_ptr<Vorn::TapOut>>;
void ExpectHeadsTogetherAsAlone(Lines& lines, Lines& twins, Heads& heads, Heads& alone, std::size_t inputFrames,
                                std::initializer_list<unsigned int> blocks)
{
    std::size_t const count = heads.size();
    std::vector<float> const in = Noise(inputFrames);
    std::vector<std::vector<float>> got(count, std::vector<float>(67)), want(count, std::vector<float>(67));
    std::vector<Vorn::TapOut*> h;
    std::vector<float*> outs;
    for (std::size_t i = 0; i < count; ++i) {
        h.push_back(heads[i].get());
        outs.push_back(got[i].data());
    }
    std::size_t at = 0;
    for (unsigned int n : blocks) {
        for (std::size_t i = 0; i < count; ++i) {
            lines[i]->tapIn(const_cast<float*>(in.data()) + at + i, static_cast<int>(n), 0);
            twins[i]->tapIn(const_cast<float*>(in.data()) + at + i, static_cast<int>(n), 0);
            alone[i]->Process(want[i].data(), n);
        }
        Vorn::TapOut::ProcessTogether(h.data(), outs.data(), static_cast<unsigned int>(count), n);
        for (std::size_t i = 0; i < count; ++i) {
            lines[i]->advanceWritePosition(n);
            twins[i]->advanceWritePosition(n);
            ASSERT_EQ(0, std::memcmp(got[i].data(), want[i].data(), n * sizeof(float)))
                << "head " << i << ", block of " << n;
        }
        at += n;
    }
}

}  // namespace

// Heads of different lines read together must give, to the bit, what each
// gives alone: settled allpass heads run side by side, the others (gliding,
// other modes) alone, across ring wrap-arounds and odd block lengths.
TEST(TapOut, HeadsReadTogetherGiveWhatLoneHeadsGive)
{
    unsigned int const count = 13;
    float const maxMs = 3.0f;  // a short ring wraps every few blocks
    std::vector<std::unique_ptr<Delay>> lines, twins;
    std::vector<std::unique_ptr<Vorn::TapOut>> heads, alone;
    for (unsigned int i = 0; i < count; ++i) {
        lines.push_back(std::make_unique<Delay>(maxMs, Delay::Allpass));
        twins.push_back(std::make_unique<Delay>(maxMs, Delay::Allpass));
        heads.push_back(std::make_unique<Vorn::TapOut>(lines[i].get()));
        alone.push_back(std::make_unique<Vorn::TapOut>(twins[i].get()));
        for (Vorn::TapOut* h : {heads[i].get(), alone[i].get()}) {
            h->SetInterpolationMode(i % 5 == 4 ? Delay::Linear : Delay::Allpass);
            h->SetDelay(0.2f + 0.19f * static_cast<float>(i), true);
            if (i % 4 == 1)
                h->SetDelay(1.0f + 0.07f * static_cast<float>(i), false);  // glides on through the test
        }
    }
    ExpectHeadsTogetherAsAlone(lines, twins, heads, alone, 4096, {67u, 1u, 64u, 7u, 67u, 33u, 64u, 67u, 5u, 67u});
}

// A ring shorter than the block (a low rate, small blocks) is read round
// more than once a block: eight heads read together still give what each
// gives alone.
TEST(TapOut, HeadsReadTogetherRoundRingsShorterThanTheBlock)
{
    unsigned int const count = 8;
    std::vector<std::unique_ptr<Delay>> lines, twins;
    std::vector<std::unique_ptr<Vorn::TapOut>> heads, alone;
    for (unsigned int i = 0; i < count; ++i) {
        for (auto* set : {&lines, &twins}) {
            set->push_back(std::make_unique<Delay>(0.0f, Delay::Allpass));
            set->back()->SetSamplerate(1000.0f);
            set->back()->SetMaxBlockSize(16);
        }
        heads.push_back(std::make_unique<Vorn::TapOut>(lines[i].get()));
        alone.push_back(std::make_unique<Vorn::TapOut>(twins[i].get()));
        for (Vorn::TapOut* h : {heads[i].get(), alone[i].get()}) {
            h->SetSamplerate(1000.0f);
            h->SetInterpolationMode(Delay::Allpass);
            h->SetDelay(1.3f + 2.1f * static_cast<float>(i), true);
        }
    }
    ASSERT_LT(lines[0]->GetRingSize(), 64);
    ExpectHeadsTogetherAsAlone(lines, twins, heads, alone, 1024, {67u, 64u, 7u, 67u, 40u});
}

TEST(TapOut, GrowingTheLineSilencesItForEveryHead)
{
    Delay line(300.0f, Delay::Linear);
    Vorn::TapOut head(&line), other(&line);
    std::vector<float> in(512, 1.0f), out(512);
    line.tapIn(in.data(), 512, 0);
    line.advanceWritePosition(512);
    head.SetDelay(400.0f, true);
    EXPECT_FLOAT_EQ(line.GetMaxDelay(), 405.0f);
    other.SetDelay(1.0f, true);
    other.Process(out.data(), 512);
    EXPECT_EQ(out, std::vector<float>(512, 0.0f));
    EXPECT_EQ(head.GetInterpolationMode(), Delay::Nearest);
    head.SetInterpolationMode("nope");
    EXPECT_EQ(head.GetInterpolationMode(), Delay::Linear);
}

// ---------------------------------------------------------------------------

TEST(MultiDelay, ChannelsDelaysAndDisconnectedChannels)
{
    Vorn::MultiDelay delays(4, 300.0f);
    EXPECT_EQ(delays.GetNumInputs(), 4u);
    EXPECT_EQ(delays.GetNumOutputs(), 4u);
    EXPECT_FLOAT_EQ(delays.GetMaxDelay(), 305.0f);
    EXPECT_EQ(delays.GetLine(0).GetInterpolationMode(), Delay::Linear);
    float ms[] = {1.0f, 2.0f, 3.0f, 4.0f};
    delays.SetDelays(ms);
    float back[4];
    delays.GetDelays(back);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(back[i], ms[i]);
    EXPECT_TRUE(delays.GetLine(2).GetDelayRamp().IsRunning());

    std::vector<std::vector<float>> in(4, Noise(64)), out(4, std::vector<float>(64, 5.0f));
    float* ins[4];
    float* outs[4];
    for (int i = 0; i < 4; ++i) {
        ins[i] = in[i].data();
        outs[i] = out[i].data();
    }
    short const active[] = {1, 0, 1, 1};
    delays.Process(outs, ins, 64, active);
    EXPECT_EQ(out[1], std::vector<float>(64, 0.0f));
    EXPECT_EQ(delays.GetLine(1).GetWritePosition(), 0);
    EXPECT_EQ(delays.GetLine(0).GetWritePosition(), 64);
}

// The lines of a multi-delay run side by side once their glides settle: each
// must still give, to the bit, what a lone line with its settings gives,
// across ring wrap-arounds, odd block lengths and a line left over.
TEST(MultiDelay, LinesRunTogetherGiveWhatLoneLinesGive)
{
    unsigned int const count = 6;
    float const maxMs = 3.0f;  // a short ring wraps every few blocks
    Vorn::MultiDelay together(count, maxMs);
    together.SetInterpolationMode(Delay::Allpass);
    std::vector<std::unique_ptr<Delay>> alone;
    for (unsigned int i = 0; i < count; ++i) {
        alone.push_back(std::make_unique<Delay>(maxMs, Delay::Allpass));
        float const ms = 0.3f + 0.41f * static_cast<float>(i);
        together.SetDelay(i, ms);
        alone[i]->SetDelay(ms, false);
    }
    std::vector<std::vector<float>> in(count), out(count), expected(count);
    for (unsigned int i = 0; i < count; ++i)
        in[i] = Noise(12000, 11 + i);
    std::size_t const block = 37;
    for (std::size_t start = 0; start < 12000; start += block) {
        std::size_t const n = std::min(block, 12000 - start);
        float* ins[count];
        float* outs[count];
        for (unsigned int i = 0; i < count; ++i) {
            out[i].resize(start + n);
            expected[i].resize(start + n);
            ins[i] = in[i].data() + start;
            outs[i] = out[i].data() + start;
            alone[i]->Process(expected[i].data() + start, ins[i], static_cast<int>(n));
        }
        together.Process(outs, ins, n);
        if (start == 37 * 150)  // a new delay mid-way: glide, then settle again
            for (unsigned int i = 0; i < count; ++i) {
                together.SetDelay(i, 2.5f - 0.3f * static_cast<float>(i));
                alone[i]->SetDelay(2.5f - 0.3f * static_cast<float>(i), false);
            }
    }
    for (unsigned int i = 0; i < count; ++i)
        ASSERT_EQ(out[i], expected[i]) << "line " << i;
}

// A settled nearest tap read in place must be what tapOut copies; where the
// read would wrap the ring, or the delay is far outside it, the peek declines
// and leaves the ramp alone.
TEST(DelayLine, SettledNearestPeekReadsWhatTapOutCopies)
{
    float const delays[] = {0.0f, 3.0f, 2.5f, 3.5f, 47.6f, 1.0e9f, -1.0e9f, 3.0e9f, std::nanf("")};
    for (float d : delays) {
        SCOPED_TRACE(testing::Message() << "delay " << d);
        Delay line(50.0f, Delay::Nearest);
        line.Configure(44100.0f, 64, true);
        std::vector<float> const in = Noise(4000);
        std::vector<float> copied(64);
        float state = 0.0f;
        tarnodsp::Ramp peekRamp, copyRamp;
        peekRamp.Start(d, 0.0f);
        copyRamp.Start(d, 0.0f);
        peekRamp.currentValue = copyRamp.currentValue = 0.25f;  // settled on the target by either read
        int peeked = 0, blocks = 0;
        for (std::size_t start = 0; start + 64 <= in.size(); start += 64, ++blocks) {
            line.tapIn(const_cast<float*>(in.data()) + start, 64, 0);
            float const before = peekRamp.currentValue;
            float const* view = line.PeekSettledNearest(64, peekRamp, Delay::Nearest);
            line.tapOut(copied.data(), 64u, copyRamp, Delay::Nearest, state);
            if (view) {
                ++peeked;
                ASSERT_EQ(std::memcmp(view, copied.data(), sizeof(float) * 64), 0) << "block " << blocks;
                ASSERT_TRUE(std::memcmp(&peekRamp.currentValue, &copyRamp.currentValue, sizeof(float)) == 0);
            } else {
                ASSERT_TRUE(std::memcmp(&peekRamp.currentValue, &before, sizeof(float)) == 0);
                peekRamp.currentValue = copyRamp.currentValue;
            }
            line.advanceWritePosition(64);
        }
        // In-range delays are read in place in all but the blocks that wrap.
        if (std::fabs(d) < 1.0e6f)
            EXPECT_GT(peeked, blocks / 4);
        else
            EXPECT_EQ(peeked, 0);
    }
}
