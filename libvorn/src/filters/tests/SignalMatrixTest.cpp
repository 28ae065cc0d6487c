#include "filters/VornKernelForm.h"
#include "filters/VornSignalMatrix.h"

#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Vorn::SignalMatrix;

namespace {

// Closed form of a 1 x 1 matrix's gain after SetGain(0, 0, 1) on a new
// matrix: 0 for the first period, a linear rise over the second, then 1.
float ExpectedRise(int n, int length)
{
    if (n < length)
        return 0.0f;
    if (n < 2 * length)
        return static_cast<float>(n - length) / static_cast<float>(length);
    return 1.0f;
}

std::vector<float> RunConstant(SignalMatrix& m, std::size_t total, std::size_t block)
{
    std::vector<float> ones(block, 1.0f), out(total);
    for (std::size_t start = 0; start < total; start += block) {
        float* o[] = {out.data() + start};
        float* i[] = {ones.data()};
        m.Process(o, i, std::min(block, total - start));
    }
    return out;
}

}  // namespace

TEST(SignalMatrix, GainsMoveOnePeriodAfterTheNextBoundary)
{
    for (std::size_t block : {4096u, 512u, 100u}) {
        SignalMatrix m(1, 1);
        EXPECT_EQ(m.GetRampLength(), 1323);
        m.SetGain(0, 0, 1.0f);
        std::vector<float> const out = RunConstant(m, 4096, block);
        for (int n = 0; n < 4096; ++n)
            ASSERT_NEAR(out[n], ExpectedRise(n, 1323), 1e-3f) << "block " << block << " n " << n;
        // Within a piece the gain runs from its first sample's value to the
        // value of the sample after the piece.
        if (block == 512) {
            EXPECT_NEAR(out[1536], ExpectedRise(1536, 1323), 1e-5f);
            EXPECT_NEAR(out[2047], ExpectedRise(2048, 1323), 1e-5f);
        }
    }
}

TEST(SignalMatrix, ProcessAddingHonoursFlagsAndProcessReadsEveryInput)
{
    SignalMatrix m(2, 1);
    m.SetGains(1.0f);
    std::vector<float> a(64, 1.0f), b(64, 2.0f), scratch(2646);
    float* ins[] = {a.data(), b.data()};
    // Two periods bring both gains to 1.
    std::vector<float> big0(2646, 0.0f), big1(2646, 0.0f);
    float* bigIns[] = {big0.data(), big1.data()};
    float* so[] = {scratch.data()};
    m.Process(so, bigIns, 2646);

    std::vector<float> out(64, 10.0f);
    float* outs[] = {out.data()};
    short const onlyFirst[] = {1, 0};
    m.ProcessAdding(outs, ins, 64, onlyFirst);
    EXPECT_EQ(out, std::vector<float>(64, 11.0f));
    m.Process(outs, ins, 64, onlyFirst);
    EXPECT_EQ(out, std::vector<float>(64, 3.0f));
}

TEST(SignalMatrix, GetGainsReturnsTheTargetsNotThePendingGains)
{
    SignalMatrix m(2, 3);
    m.SetGains(0.5f);
    tarnodsp::Matrix<float> g;
    m.GetGains(g);
    ASSERT_EQ(g.GetNumRows(), 2u);
    ASSERT_EQ(g.GetNumColumns(), 3u);
    EXPECT_EQ(g[1][2], 0.0f);
    std::vector<std::vector<float>> in(2, std::vector<float>(1323, 0.0f)), out(3, std::vector<float>(1323));
    float* ins[] = {in[0].data(), in[1].data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data()};
    m.Process(outs, ins, 1323);
    m.GetGains(g);
    EXPECT_EQ(g[1][2], 0.5f);
    EXPECT_EQ(g[0][0], 0.5f);
}

TEST(SignalMatrix, SetterForms)
{
    SignalMatrix m(2, 2);
    tarnodsp::Matrix<float> source(2, 2, 0.0f);
    source[0][1] = 3.0f;
    source[1][0] = 4.0f;
    m.SetGains(source);
    float row[] = {7.0f, 8.0f};
    m.SetRowGains(2, row);  // out of range: nothing
    float column[] = {5.0f, 6.0f};
    m.SetColumnGains(0, column);
    std::vector<float> z(2646, 0.0f), o0(2646), o1(2646);
    float* ins[] = {z.data(), z.data()};
    float* outs[] = {o0.data(), o1.data()};
    m.Process(outs, ins, 1323);
    tarnodsp::Matrix<float> g;
    m.GetGains(g);
    EXPECT_EQ(g[0][0], 5.0f);
    EXPECT_EQ(g[0][1], 3.0f);
    EXPECT_EQ(g[1][0], 6.0f);
    EXPECT_EQ(g[1][1], 0.0f);
}

TEST(SignalMatrix, RampTimeAndRateRescaling)
{
    SignalMatrix m(1, 1);
    m.SetRampTime(10.0f);
    EXPECT_EQ(m.GetRampLength(), 441);
    m.SetRampTime(30.0f);
    std::vector<float> in(100, 0.0f), out(100);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    m.Process(outs, ins, 100);
    m.SetSamplerate(88200.0f);
    EXPECT_EQ(m.GetRampLength(), 2646);
    EXPECT_EQ(m.GetRampPosition(), 200);
}

// Shortening the period below the position reached ends the period at the
// next call instead of producing a negative piece; a ramp time under one
// sample still gives one-sample periods, and processing always finishes.
TEST(SignalMatrix, ShortenedAndZeroRampPeriodsStaySafe)
{
    SignalMatrix m(1, 1);
    std::vector<float> ones(1000, 1.0f), out(1000);
    float* ins[] = {ones.data()};
    float* outs[] = {out.data()};
    m.Process(outs, ins, 1000);
    m.SetGain(0, 0, 1.0f);
    m.SetRampTime(10.0f);  // 441 < 1000 already reached
    EXPECT_EQ(m.GetRampPosition(), 1000);
    m.Process(outs, ins, 441);
    // The old period closed at once: the gain rises over the new 441 samples.
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[440], 1.0f, 1e-6f);
    m.Process(outs, ins, 10);
    EXPECT_EQ(out[9], 1.0f);

    m.SetRampTime(0.0f);
    EXPECT_EQ(m.GetRampLength(), 1);
    m.SetRampTime(-3.0f);
    EXPECT_EQ(m.GetRampLength(), 1);
    m.SetGain(0, 0, 0.25f);
    m.Process(outs, ins, 1000);
    EXPECT_EQ(out[999], 0.25f);
}

TEST(SignalMatrix, NoActiveInputZeroFills)
{
    SignalMatrix m(2, 2);
    std::vector<float> in(32, 1.0f), o0(32, 3.0f), o1(32, 3.0f);
    float* ins[] = {in.data(), in.data()};
    float* outs[] = {o0.data(), o1.data()};
    short const none[] = {0, 0};
    m.ProcessAdding(outs, ins, 32, none);
    EXPECT_EQ(o0, std::vector<float>(32, 3.0f));
    m.Process(outs, ins, 32, none);  // Process reads every input anyway
    EXPECT_EQ(o0, std::vector<float>(32, 0.0f));
}

// One steady-mix case on blocks of the given length, with ramp periods of
// 1 ms (44 samples) or of period samples.
static void steadyMixCase(std::size_t block, int period = 0)
{
    unsigned int const nIn = 5, nOut = 7;
    SignalMatrix m(nIn, nOut);
    if (period > 0)
        m.SetSamplerate(1000.0f * static_cast<float>(period));
    m.SetRampTime(1.0f);
    std::vector<float> gains(nIn * nOut);
    std::vector<std::vector<float>> in(nIn), out(nOut, std::vector<float>(block));
    float* ins[nIn];
    float* outs[nOut];
    for (unsigned int i = 0; i < nIn; ++i) {
        in[i] = filtertest::Noise(block, 3 + i);
        ins[i] = in[i].data();
    }
    for (unsigned int o = 0; o < nOut; ++o)
        outs[o] = out[o].data();
    // A second setting, once the first has held: what the steady mix found
    // for the first must not outlive it.
    for (unsigned int setting = 0; setting < 2; ++setting) {
        SCOPED_TRACE(::testing::Message() << "setting " << setting);
        for (unsigned int i = 0; i < nIn; ++i)
            for (unsigned int o = 0; o < nOut; ++o)
                gains[i * nOut + o] = (i + o + setting) % 3 == 0
                                          ? 0.0f
                                          : 0.37f * static_cast<float>(i + 1) - 0.21f * static_cast<float>(o + setting);
        m.SetGains(gains.data());
        for (int b = 0; b < 10; ++b)  // two ramp periods: the gains have settled
            m.Process(outs, ins, block);

        short const some[nIn] = {0, 1, 1, 0, 1};
        short const all[nIn] = {1, 1, 1, 1, 1};
        for (short const* active : {static_cast<short const*>(nullptr), some, all}) {
            bool const adding = active != nullptr;
            SCOPED_TRACE(!adding ? "writing" : active == some ? "adding some inputs" : "adding every input");
            std::vector<std::vector<float>> expected(nOut, std::vector<float>(block));
            for (unsigned int o = 0; o < nOut; ++o)
                for (std::size_t k = 0; k < block; ++k)
                    expected[o][k] = out[o][k] = 0.25f * static_cast<float>(k) - static_cast<float>(o);
            for (unsigned int o = 0; o < nOut; ++o) {
                bool first = !adding;
                for (unsigned int i = 0; i < nIn; ++i) {
                    if (adding && !active[i])
                        continue;
                    float const g = gains[i * nOut + o];
                    if (first) {
                        for (std::size_t k = 0; k < block; ++k)
                            expected[o][k] = in[i][k] * g;
                        first = false;
                    } else if (g != 0.0f) {
                        for (std::size_t k = 0; k < block; ++k)
                            expected[o][k] = in[i][k] * g + expected[o][k];
                    }
                }
            }
            if (adding)
                m.ProcessAdding(outs, ins, block, active);
            else
                m.Process(outs, ins, block);
            for (unsigned int o = 0; o < nOut; ++o)
                ASSERT_EQ(out[o], expected[o]) << "output " << o;
        }
    }
}

// Once no gain moves, the mix runs output by output; it must keep the sums
// of the per-input passes (x * g added to the output, input after input, the
// first input of Process writing x * g), to the bit, on blocks of any length
// and in either vector form.
TEST(SignalMatrix, SteadyMixKeepsTheSumsOfThePerInputPasses)
{
    for (Vorn::KernelForm::Form form : {Vorn::KernelForm::Sse, Vorn::KernelForm::Automatic})
        for (std::size_t block : {45u, 64u, 67u, 130u}) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ", blocks of " << block);
            ASSERT_TRUE(Vorn::KernelForm::Force(form));
            steadyMixCase(block);
        }
    // Whole tiles of 64 samples, from the block's start and from a period's
    // end within it.
    for (Vorn::KernelForm::Form form : {Vorn::KernelForm::Sse, Vorn::KernelForm::Automatic})
        for (std::size_t block : {64u, 128u, 192u}) {
            SCOPED_TRACE(::testing::Message() << "form " << form << ", blocks of " << block << " in 64-sample periods");
            ASSERT_TRUE(Vorn::KernelForm::Force(form));
            steadyMixCase(block, 64);
        }
}

// An input that is also an output (in place), gains steady: the mix must
// still be the per-input passes in their order, each reading the shared
// buffer as the additions before it left it.
TEST(SignalMatrix, SteadyMixInPlaceKeepsThePerInputOrder)
{
    unsigned int const nIn = 3, nOut = 3;
    std::size_t const block = 64;
    float const gains[nIn * nOut] = {0.5f, -0.25f, 0.75f, 0.3f, 0.6f, -0.9f, 0.2f, 0.45f, -0.35f};
    for (unsigned int shared = 0; shared < nOut; ++shared) {
        SCOPED_TRACE(::testing::Message() << "input 1 is output " << shared);
        SignalMatrix m(nIn, nOut);
        m.SetRampTime(1.0f);
        m.SetGains(const_cast<float*>(gains));
        std::vector<std::vector<float>> in(nIn), out(nOut, std::vector<float>(block));
        for (unsigned int i = 0; i < nIn; ++i)
            in[i] = filtertest::Noise(block, 11 + i);
        float* ins[nIn] = {in[0].data(), out[shared].data(), in[2].data()};
        float* outs[nOut] = {out[0].data(), out[1].data(), out[2].data()};
        for (int b = 0; b < 10; ++b)  // two ramp periods: the gains have settled
            m.Process(outs, ins, block);

        for (unsigned int o = 0; o < nOut; ++o) {
            std::vector<float> const start = filtertest::Noise(block, 21 + o);
            std::copy(start.begin(), start.end(), out[o].begin());  // the buffers stay where outs points
        }
        std::vector<std::vector<float>> expected = out;
        for (unsigned int i = 0; i < nIn; ++i)
            for (unsigned int o = 0; o < nOut; ++o) {
                // Read as it stands: the shared input changes within its own pass.
                std::vector<float> const& x = i == 1 ? expected[shared] : in[i];
                for (std::size_t k = 0; k < block; ++k)
                    expected[o][k] = x[k] * gains[i * nOut + o] + expected[o][k];
            }
        m.ProcessAdding(outs, ins, block);
        for (unsigned int o = 0; o < nOut; ++o)
            EXPECT_EQ(out[o], expected[o]) << "output " << o;
    }
}

// Rooms whose matrices hold the same gains are mixed by one of them: the
// others' clocks must run on as if they had mixed, so that gains set later
// move at the same sample in every one of them.
TEST(SignalMatrix, HeldMixByAnotherKeepsTheSumsAndTheClock)
{
    struct Case {
        unsigned int nIn, nOut;
        std::size_t block;
    };
    // 70 inputs: more than the steady kernel takes.
    for (Case const c : {Case{8, 24, 64}, Case{5, 7, 45}, Case{3, 2, 7}, Case{70, 3, 64}}) {
        SCOPED_TRACE(::testing::Message() << c.nIn << " x " << c.nOut << ", blocks of " << c.block);
        SignalMatrix mixer(c.nIn, c.nOut), held(c.nIn, c.nOut);
        std::vector<float> gains(c.nIn * c.nOut);
        for (std::size_t k = 0; k < gains.size(); ++k)
            gains[k] = k % 4 == 1 ? 0.0f : 0.31f * static_cast<float>(k % 7) - 0.8f;
        std::vector<std::vector<float>> in(c.nIn), outMixer(c.nOut, std::vector<float>(c.block)),
            outHeld(c.nOut, std::vector<float>(c.block));
        std::vector<float*> ins(c.nIn), outsMixer(c.nOut), outsHeld(c.nOut);
        for (unsigned int i = 0; i < c.nIn; ++i) {
            in[i] = filtertest::Noise(c.block, 5 + i);
            ins[i] = in[i].data();
        }
        for (unsigned int o = 0; o < c.nOut; ++o) {
            outsMixer[o] = outMixer[o].data();
            outsHeld[o] = outHeld[o].data();
        }
        for (SignalMatrix* m : {&mixer, &held}) {
            m->SetRampTime(1.0f);
            m->SetGains(gains.data());
            EXPECT_FALSE(m->HoldsGains());  // the gains are on their way
        }
        for (int b = 0; b < 1 + 2 * 44 / static_cast<int>(c.block) + 1; ++b) {
            mixer.Process(outsMixer.data(), ins.data(), c.block);
            held.Process(outsHeld.data(), ins.data(), c.block);
        }
        ASSERT_TRUE(held.HoldsSameGainsAs(mixer));
        // Held blocks: one adds its mix, the other adds the same mix held and
        // only runs its clock (one block of 0 frames among them).
        for (int b = 0; b < 20; ++b) {
            std::size_t const n = b == 3 ? 0 : c.block;
            mixer.ProcessAdding(outsMixer.data(), ins.data(), n);
            held.AddHeld(outsHeld.data(), ins.data(), n);
            held.AdvanceHeld(n);
            for (unsigned int o = 0; o < c.nOut; ++o)
                ASSERT_EQ(outHeld[o], outMixer[o]) << "block " << b << ", output " << o;
            ASSERT_EQ(held.GetRampPosition(), mixer.GetRampPosition());
        }
        // New gains glide from the same sample in both.
        for (std::size_t k = 0; k < gains.size(); ++k)
            gains[k] = 0.5f - gains[k];
        mixer.SetGains(gains.data());
        held.SetGains(gains.data());
        EXPECT_FALSE(held.HoldsGains());
        EXPECT_FALSE(held.HoldsSameGainsAs(mixer));
        for (int b = 0; b < 3 * 44 / static_cast<int>(c.block) + 2; ++b) {
            mixer.Process(outsMixer.data(), ins.data(), c.block);
            held.Process(outsHeld.data(), ins.data(), c.block);
            for (unsigned int o = 0; o < c.nOut; ++o)
                ASSERT_EQ(outHeld[o], outMixer[o]) << "block " << b << " after the change, output " << o;
        }
    }
}

// Held gains agree only when every one is the same to the bit.
TEST(SignalMatrix, HeldGainsAgreeOnlyToTheBit)
{
    struct Case {
        char const* what;
        float other;  // the other matrix's gain from input 1 to output 0
        unsigned int otherInputs;
        bool agree;
    };
    float const g = 0.3f;
    for (Case const c : {Case{"the same", g, 2, true}, Case{"one step apart", std::nextafter(g, 1.0f), 2, false},
                         Case{"another input count", g, 3, false}}) {
        SCOPED_TRACE(c.what);
        SignalMatrix a(2, 2), b(c.otherInputs, 2);
        a.SetRampTime(1.0f);
        b.SetRampTime(1.0f);
        a.SetGain(1, 0, g);
        b.SetGain(1, 0, c.other);
        std::vector<float> in(100, 1.0f), o0(100), o1(100);
        float* ins[] = {in.data(), in.data(), in.data()};
        float* outs[] = {o0.data(), o1.data()};
        a.Process(outs, ins, 100);
        b.Process(outs, ins, 100);
        ASSERT_TRUE(a.HoldsGains());
        EXPECT_EQ(a.HoldsSameGainsAs(b), c.agree);
        EXPECT_EQ(b.HoldsSameGainsAs(a), c.agree);
    }
    // +0 and -0 mix alike but are told apart: nothing is assumed of either.
    SignalMatrix a(1, 1), b(1, 1);
    b.SetGain(0, 0, -0.0f);
    std::vector<float> in(100, 1.0f), out(100);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    for (SignalMatrix* m : {&a, &b}) {
        m->SetRampTime(1.0f);
        m->Process(outs, ins, 100);
        ASSERT_TRUE(m->HoldsGains());
    }
    EXPECT_FALSE(a.HoldsSameGainsAs(b));
}

// Asked again and again, as a renderer asks every block, the answer follows
// each later change of either matrix's gains; a setter that only repeats
// the held gains changes nothing.
TEST(SignalMatrix, AgreementAskedAgainFollowsLaterGains)
{
    SignalMatrix a(2, 3), b(2, 3);
    std::vector<float> in(100, 1.0f), o0(100), o1(100), o2(100);
    float* ins[] = {in.data(), in.data()};
    float* outs[] = {o0.data(), o1.data(), o2.data()};
    for (SignalMatrix* m : {&a, &b}) {
        m->SetRampTime(1.0f);
        m->SetGain(1, 2, 0.5f);
        m->Process(outs, ins, 100);
    }
    struct Step {
        char const* what;
        SignalMatrix* m;
        float gain;  // from input 1 to output 2
        bool agree;
    };
    bool agreed = true;
    float gainA = 0.5f, gainB = 0.5f;
    for (Step const s : {Step{"b apart", &b, 0.25f, false}, Step{"b back", &b, 0.5f, true},
                         Step{"a repeated", &a, 0.5f, true}, Step{"a apart", &a, -0.5f, false},
                         Step{"b to a", &b, -0.5f, true}, Step{"b by its row", &b, 0.0f, false}}) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(a.HoldsSameGainsAs(b), agreed);
        float& held = s.m == &a ? gainA : gainB;
        float const was = held;
        held = s.gain;
        if (s.gain == 0.0f) {
            float row[] = {0.0f, 0.0f, 0.0f};
            s.m->SetRowGains(1, row);
        } else {
            s.m->SetGain(1, 2, s.gain);
        }
        // On its way, nothing agrees; a repeat is held at once.
        EXPECT_EQ(a.HoldsSameGainsAs(b), s.gain == was && agreed);
        s.m->Process(outs, ins, 100);
        ASSERT_TRUE(s.m->HoldsGains());
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a.HoldsSameGainsAs(b), s.agree);
            EXPECT_EQ(b.HoldsSameGainsAs(a), s.agree);
        }
        agreed = s.agree;
    }
}
