// The 8-lane (AVX2) forms of the multi-channel kernels against the 4-lane
// (SSE) forms: every output and every end state must match to the bit, for
// any channel count, block length, ring position and glide.
#include "filters/VornBiquadCascade.h"
#include "filters/VornDelay.h"
#include "filters/VornHLShelf.h"
#include "filters/VornKernelForm.h"
#include "filters/VornMixKernels.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Vorn::Delay;
using Vorn::HLShelf;
namespace KernelForm = Vorn::KernelForm;

// Frame counts below one eight-frame step (1, 7), a whole number of steps (64 = 8 * 8), and whole
// steps with three frames over (67).
unsigned long const BlockLengths[] = {1, 7, 64, 67};
// The mixing kernels take 32 frames a pass, then 8, then one by one: lengths
// that end in each of these.
unsigned long const MixBlockLengths[] = {1, 7, 40, 64, 67, 95};
// Several blocks in a row, because a form may give the right samples and still save a wrong state,
// which shows only when the next block starts from it.
int const Blocks = 4;

// A shelf whose section memory the test can set and read.
struct ShelfProbe : HLShelf {
    using HLShelf::state;
};

// Bytes are compared instead of values: == would take 0.0f and -0.0f for equal and two identical
// NaNs for different. The sizes are checked first, so memcmp cannot run past the shorter vector.
bool SameBits(std::vector<float> const& a, std::vector<float> const& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> RandomSignal(std::mt19937& rng, std::size_t n, float amplitude = 1.0f)
{
    // The generator is passed by reference and moves on with each call, so the data of a case
    // depends on how much was drawn before it: a case added in the middle shifts all later ones.
    // The span of 2 * amplitude must itself be a finite float, which holds for the 1e30 used
    // further down but would not for FLT_MAX.
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

// A stable cascade's coefficients: its gain, then b1 b2 a1 a2 of each stage,
// poles of radius 0.3 to 0.97.
std::vector<float> RandomCascade(std::mt19937& rng, unsigned int stages, float gain)
{
    std::uniform_real_distribution<float> radius(0.3f, 0.97f), angle(0.1f, 3.0f), zero(-1.5f, 1.5f);
    // Stage k begins at index 1 + 4k, so stage 1 takes c[5] to c[8], and a shorter cascade can use
    // the front part of a longer set.
    std::vector<float> c(4 * stages + 1);
    c[0] = gain;
    for (unsigned int k = 0; k < stages; ++k) {
        float const r = radius(rng), a = angle(rng);
        c[1 + 4 * k] = zero(rng);
        c[2 + 4 * k] = 0.5f * zero(rng);
        // A pole pair at radius r and angles a and -a gives a1 = -2 r cos(a) and a2 = r * r; r =
        // 0.9 and a = 1 give about -0.973 and 0.81. With r at most 0.97 each stage decays. The
        // zeros above have no say in stability and are drawn freely.
        c[3 + 4 * k] = -2.0f * r * std::cos(a);
        c[4 + 4 * k] = r * r;
    }
    return c;
}

// The chosen form and the permission for the upper registers are shared by the whole process.
// Tests set them at will and TearDown puts them back, even when an ASSERT left the body early;
// without that a later test would run in whatever form was forced last.
class KernelForms : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the body from running, so the tests may treat a refused Avx2 as a
        // failure.
        if (!KernelForm::Avx2Available())
            GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override
    {
        KernelForm::Force(KernelForm::Automatic);
        KernelForm::AllowUpperRegisters(true);
    }
};

// Channel j is processed in place when j % 3 == 1 (allowed: its own input).
bool InPlace(unsigned int j) { return j % 3 == 1; }

struct ShelfResult {
    std::vector<float> out, state;
};

// Shelves come by value and the input is copied, so a run in one form leaves nothing behind for
// the next: both start from the same memory and the same samples, although in-place channels
// overwrite theirs.
ShelfResult RunShelves(KernelForm::Form form, std::vector<ShelfProbe> shelves,
                       std::vector<std::vector<float>> const& input, unsigned long n)
{
    // Force tells whether the form could be taken. Were a refusal ignored, both runs could use the
    // same form and the comparison would pass without testing anything.
    EXPECT_TRUE(KernelForm::Force(form));
    unsigned int const count = static_cast<unsigned int>(shelves.size());
    std::vector<std::vector<float>> in = input, out(count, std::vector<float>(n * Blocks));
    std::vector<HLShelf*> s;
    for (auto& shelf : shelves)
        s.push_back(&shelf);
    ShelfResult r;
    for (int b = 0; b < Blocks; ++b) {
        std::vector<float*> ins, outs;
        for (unsigned int j = 0; j < count; ++j) {
            ins.push_back(in[j].data() + b * n);
            // Channels 1, 4, 7 and so on write over their own input, so one group of lanes holds
            // both kinds. A kernel that stored a block of results before reading the matching
            // input would go wrong here.
            outs.push_back(InPlace(j) ? ins.back() : out[j].data() + b * n);
        }
        HLShelf::ProcessChannels(s.data(), outs.data(), ins.data(), count, n);
    }
    for (unsigned int j = 0; j < count; ++j) {
        auto const& o = InPlace(j) ? in[j] : out[j];
        r.out.insert(r.out.end(), o.begin(), o.end());
        r.state.insert(r.state.end(), shelves[j].state.begin(), shelves[j].state.end());
    }
    return r;
}

// Two shelves in cascade on each channel, in place, block after block, in
// either form: to the bit the outputs and both shelves' states of the
// four-lane ProcessChannels run twice, with counts that take the eight-lane
// cascade, its remainder, or neither.
TEST_F(KernelForms, CascadedShelvesGiveWhatTheyGiveOneAfterTheOther)
{
    std::mt19937 rng(2027);
    std::uniform_real_distribution<float> gain(-15.0f, 15.0f), low(40.0f, 900.0f), high(900.0f, 18000.0f);
    for (unsigned int count : {3u, 8u, 11u, 16u})
        for (unsigned long n : BlockLengths) {
            SCOPED_TRACE(testing::Message() << count << " channels, blocks of " << n);
            std::vector<ShelfProbe> first(count), second(count);
            for (auto* set : {&first, &second})
                for (auto& s : *set) {
                    s.SetSamplerate(48000.0f);
                    s.SetAll(gain(rng) * 0.5f, gain(rng), gain(rng), gain(rng), low(rng), high(rng));
                    // Starting from noise instead of zeros makes the memory count from the first
                    // sample, even in blocks of one frame.
                    s.state = RandomSignal(rng, 4);
                }
            std::vector<std::vector<float>> input;
            for (unsigned int j = 0; j < count; ++j)
                input.push_back(RandomSignal(rng, n * Blocks));
            auto run = [&](KernelForm::Form form, bool cascaded) {
                EXPECT_TRUE(KernelForm::Force(form));
                std::vector<ShelfProbe> a = first, b = second;
                std::vector<HLShelf*> pa, pb;
                for (unsigned int j = 0; j < count; ++j) {
                    pa.push_back(&a[j]);
                    pb.push_back(&b[j]);
                }
                std::vector<std::vector<float>> io = input;
                for (int k = 0; k < Blocks; ++k) {
                    std::vector<float*> p;
                    for (auto& c : io)
                        p.push_back(c.data() + k * n);
                    if (cascaded) {
                        HLShelf::ProcessCascades(pa.data(), pb.data(), p.data(), count, n);
                    } else {
                        HLShelf::ProcessChannels(pa.data(), p.data(), p.data(), count, n);
                        HLShelf::ProcessChannels(pb.data(), p.data(), p.data(), count, n);
                    }
                }
                // One vector takes all the evidence: the channels' samples, the memories of the
                // first shelves, then those of the second, so a single bitwise comparison covers
                // everything.
                std::vector<float> all;
                for (auto& c : io)
                    all.insert(all.end(), c.begin(), c.end());
                for (auto* set : {&a, &b})
                    for (auto& s : *set)
                        all.insert(all.end(), s.state.begin(), s.state.end());
                return all;
            };
            // The four-lane form run stage by stage is the reference for both cascaded runs. With
            // 11 channels a group of eight is followed by three left over; with 3 there is no such
            // group.
            std::vector<float> const apart = run(KernelForm::Sse, false);
            EXPECT_TRUE(SameBits(run(KernelForm::Avx2, true), apart));
            EXPECT_TRUE(SameBits(run(KernelForm::Sse, true), apart));
        }
}

TEST_F(KernelForms, ShelvesMatchTheFourLaneFormToTheBit)
{
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> gain(-15.0f, 15.0f), low(40.0f, 900.0f), high(900.0f, 18000.0f);
    for (unsigned int count = 1; count <= 16; ++count)
        for (unsigned long n : BlockLengths) {
            // Counts from 1 to 16 make zero, one or two groups of eight, with every possible
            // remainder.
            std::vector<ShelfProbe> shelves(count);
            std::vector<std::vector<float>> in;
            for (auto& s : shelves) {
                s.SetSamplerate(48000.0f);
                s.SetAll(gain(rng) * 0.5f, gain(rng), gain(rng), gain(rng), low(rng), high(rng));
                s.state = RandomSignal(rng, 4);
                in.push_back(RandomSignal(rng, n * Blocks));
            }
            ShelfResult const sse = RunShelves(KernelForm::Sse, shelves, in, n);
            ShelfResult const avx = RunShelves(KernelForm::Avx2, shelves, in, n);
            ASSERT_TRUE(SameBits(sse.out, avx.out)) << count << " channels, blocks of " << n;
            ASSERT_TRUE(SameBits(sse.state, avx.state)) << count << " channels, blocks of " << n;
        }
}

// How the lines of one case move: all settled, all gliding to a stop within
// the first blocks, or a few gliding on while the others are settled.
enum class Glide { None, Short, Some };

// Builds lines that already have something to get wrong: a ring full of noise, a nonzero all-pass
// memory, a write position near the ring's end and, where asked for, a glide under way. The order
// of the steps matters: the ring size is read after the settings, the ring is filled before
// anything is read from it, and the glide starts last, so that the warm-up does not use any of it
// up.
std::vector<Delay> MakeLines(std::mt19937& rng, unsigned int count, unsigned long n, Glide glide)
{
    std::uniform_real_distribution<float> shortDelay(0.0f, 12.0f), longDelay(12.0f, 400.0f);
    std::vector<Delay> lines;
    for (unsigned int j = 0; j < count; ++j) {
        lines.emplace_back(4.0f, Delay::Allpass);
        // This reference lasts for one pass only, since the next emplace_back may move the lines.
        Delay& d = lines.back();
        d.SetSamplerate(48000.0f);
        d.SetMaxBlockSize(static_cast<unsigned int>(n));
        int const size = d.GetRingSize();
        std::vector<float> fill = RandomSignal(rng, static_cast<std::size_t>(size));
        // The whole ring gets noise, so a read from a wrong position returns a different value,
        // not a zero that could pass unseen.
        d.tapIn(fill.data(), size, 0);
        // Even lines get delays of up to 12 samples, which in blocks of 64 or 67 reach samples
        // written in the same block. Odd ones range from 12 to 400 and can lie wholly behind it.
        float delay = j % 2 == 0 ? shortDelay(rng) : longDelay(rng);
        if (j == 3)
            delay = 5.0f;  // a whole number of samples: a zero coefficient
        d.SetDelayInSamples(delay, true);
        std::vector<float> warm = RandomSignal(rng, 5);
        d.Process(warm.data(), warm.data(), 5);  // leaves a nonzero allpass memory
        // Write (and, for short delays, read) positions just before the wrap.
        int const to = size - 3 - static_cast<int>(j);
        // Adding size before the modulo keeps the step from going negative: in a ring of 1000 with
        // the position at 998 and a target of 995, (995 - 998 + 1000) % 1000 = 997 steps lead
        // round to 995. Line j stops 3 + j samples before the end, so the lanes of one group wrap
        // at different frames.
        d.advanceWritePosition(static_cast<unsigned int>((to - d.GetWritePosition() + size) % size));
        bool const glides = glide == Glide::Short || (glide == Glide::Some && j % 5 == 2);
        if (glides) {
            // The glide time is set before the new target, 3.7 samples further on. A false second
            // argument lets the delay move there gradually, where the true above set it at once.
            d.SetInterpolationTime(glide == Glide::Short ? 1.0f : 30.0f);
            d.SetDelayInSamples(delay + 3.7f, false);
        }
    }
    return lines;
}

struct LinesResult {
    std::vector<float> out, after;
    std::vector<int> positions;  // write position and glide samples left, per line
    std::vector<float> ramps;
};

LinesResult RunLines(KernelForm::Form form, std::vector<Delay> lines, std::vector<std::vector<float>> const& input,
                     unsigned long n)
{
    EXPECT_TRUE(KernelForm::Force(form));
    unsigned int const count = static_cast<unsigned int>(lines.size());
    std::vector<std::vector<float>> in = input, out(count, std::vector<float>(n * Blocks));
    std::vector<Delay*> l;
    for (auto& line : lines)
        l.push_back(&line);
    for (int b = 0; b < Blocks; ++b) {
        std::vector<float*> ins, outs;
        for (unsigned int j = 0; j < count; ++j) {
            ins.push_back(in[j].data() + b * n);
            outs.push_back(InPlace(j) ? ins.back() : out[j].data() + b * n);
        }
        Delay::ProcessLines(l.data(), outs.data(), ins.data(), count, static_cast<int>(n));
    }
    LinesResult r;
    // The silence is fed in pieces of at most n, the block size the line was prepared for: nine of
    // 7 and one of 4 for n = 7, one of 64 and one of 3 for n = 64.
    std::vector<float> silence(67, 0.0f), tail(67);
    for (unsigned int j = 0; j < count; ++j) {
        auto const& o = InPlace(j) ? in[j] : out[j];
        r.out.insert(r.out.end(), o.begin(), o.end());
        // Position and glide are recorded before the silent run below, which moves both on.
        r.positions.push_back(lines[j].GetWritePosition());
        r.ramps.push_back(lines[j].GetDelayRamp().currentValue);
        r.positions.push_back(lines[j].GetDelayRamp().remainingSamples);
        // Further samples read alone show the ring and the allpass memory.
        for (unsigned long at = 0; at < tail.size(); at += n)
            lines[j].Process(tail.data() + at, silence.data() + at,
                             static_cast<int>(std::min<unsigned long>(n, tail.size() - at)));
        r.after.insert(r.after.end(), tail.begin(), tail.end());
    }
    return r;
}

TEST_F(KernelForms, DelayLinesMatchTheFourLaneFormToTheBit)
{
    std::mt19937 rng(48000);
    for (Glide glide : {Glide::None, Glide::Short, Glide::Some})
        for (unsigned int count = 1; count <= 16; ++count)
            for (unsigned long n : BlockLengths) {
                std::vector<Delay> const lines = MakeLines(rng, count, n, glide);
                std::vector<std::vector<float>> in;
                for (unsigned int j = 0; j < count; ++j)
                    in.push_back(RandomSignal(rng, n * Blocks));
                LinesResult const sse = RunLines(KernelForm::Sse, lines, in, n);
                LinesResult const avx = RunLines(KernelForm::Avx2, lines, in, n);
                SCOPED_TRACE(::testing::Message() << count << " lines, blocks of " << n << ", glide "
                                                  << static_cast<int>(glide));
                ASSERT_TRUE(SameBits(sse.out, avx.out));
                ASSERT_TRUE(SameBits(sse.after, avx.after));
                // The glide's present value is compared to the bit as well: a single rounding step
                // there could lead to different samples in later blocks.
                ASSERT_TRUE(SameBits(sse.ramps, avx.ramps));
                ASSERT_EQ(sse.positions, avx.positions);
            }
}

// Pairs of lines fed the same input, the second read from the first's ring
// (Delay::ReadHeads), as the two ears of a binaural voice: each head must
// give what its own line gives alone, block by block and in the response
// after, whatever the number of heads (whole, partial and no groups of
// sixteen, eight and four), glide, ring position and form.
TEST_F(KernelForms, HeadsOnASharedRingGiveWhatTheirOwnLinesGive)
{
    std::mt19937 rng(1234);
    for (Glide glide : {Glide::None, Glide::Short, Glide::Some})
        for (unsigned int pairs : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 13u, 16u})
            for (unsigned long n : BlockLengths) {
                std::vector<Delay> const rings = MakeLines(rng, pairs, n, glide);
                std::vector<Delay> lines;  // ring j's own head, then its twin
                for (unsigned int j = 0; j < pairs; ++j) {
                    lines.push_back(rings[j]);
                    lines.push_back(rings[j]);
                    Delay& twin = lines.back();
                    float const other = rings[j].GetDelayInSamples() + 0.37f * static_cast<float>(j % 4);
                    // Twins of pairs 0, 3, 6 get the short glide time, those of pairs 1, 4, 7 the
                    // long one, and those of 2, 5, 8 are set at once, whatever the first lines do.
                    twin.SetInterpolationTime(j % 3 == 0 ? 1.0f : 30.0f);
                    twin.SetDelayInSamples(other, j % 3 == 2);
                }
                std::vector<std::vector<float>> in;
                for (unsigned int j = 0; j < pairs; ++j)
                    in.push_back(RandomSignal(rng, n * Blocks));
                unsigned int const count = 2 * pairs;
                // Each line alone, then the twins through the first's ring.
                auto run = [&](KernelForm::Form form, bool shared) {
                    EXPECT_TRUE(KernelForm::Force(form));
                    std::vector<Delay> l = lines;
                    std::vector<Delay*> heads, of;
                    for (unsigned int j = 0; j < count; ++j) {
                        heads.push_back(&l[j]);
                        of.push_back(&l[j & ~1u]);
                    }
                    // Line j has its blocks in a row from j * Blocks * n and its tail from j * 67,
                    // so both modes fill the same places and can be compared directly.
                    std::vector<float> out(count * n * Blocks);
                    std::vector<float> silence(67, 0.0f), tail(count * 67);
                    // One block in either mode. Sharing splits Process into three steps: write the
                    // input, read every head, then move the position. The write comes first since
                    // a short delay reads samples of this very block; the move comes last since
                    // reading and writing count from the same position. Only the even lines write
                    // and move, as the twins' own rings are not used in this mode.
                    auto block = [&](float* const* input, float* const* outs, int m) {
                        if (!shared) {
                            for (unsigned int j = 0; j < count; ++j)
                                l[j].Process(outs[j], input[j / 2], m);
                            return;
                        }
                        for (unsigned int j = 0; j < count; j += 2)
                            l[j].tapIn(input[j / 2], m, 0);
                        Delay::ReadHeads(of.data(), heads.data(), outs, count, m);
                        for (unsigned int j = 0; j < count; j += 2)
                            l[j].advanceWritePosition(static_cast<unsigned int>(m));
                    };
                    for (int b = 0; b < Blocks; ++b) {
                        std::vector<float*> ins, outs;
                        for (unsigned int j = 0; j < pairs; ++j)
                            ins.push_back(const_cast<float*>(in[j].data()) + b * n);
                        for (unsigned int j = 0; j < count; ++j)
                            outs.push_back(out.data() + (j * Blocks + b) * n);
                        block(ins.data(), outs.data(), static_cast<int>(n));
                    }
                    // Further samples show the rings and the allpass memories.
                    for (unsigned long at = 0; at < 67; at += n) {
                        int const m = static_cast<int>(std::min<unsigned long>(n, 67 - at));
                        std::vector<float*> ins(pairs, silence.data()), outs;
                        for (unsigned int j = 0; j < count; ++j)
                            outs.push_back(tail.data() + j * 67 + at);
                        block(ins.data(), outs.data(), m);
                    }
                    out.insert(out.end(), tail.begin(), tail.end());
                    for (unsigned int j = 0; j < count; ++j)
                        out.push_back(l[j].GetDelayRamp().currentValue);
                    return out;
                };
                SCOPED_TRACE(::testing::Message() << pairs << " pairs, blocks of " << n << ", glide "
                                                  << static_cast<int>(glide));
                // Lines run alone in the four-lane form are the reference; the shared ring then
                // has to match it in both forms.
                std::vector<float> const alone = run(KernelForm::Sse, false);
                ASSERT_TRUE(SameBits(alone, run(KernelForm::Sse, true)));
                ASSERT_TRUE(SameBits(alone, run(KernelForm::Avx2, true)));
            }
}

// Eight lines beside eight all-pass taps on other lines (the cluster beside
// the late reverb's reads): what ProcessLines and then TapOutAllpassLines
// give, in either form, for whole groups and for the counts that fall back,
// settled or gliding lines, and blocks that cross the rings' ends.
TEST_F(KernelForms, LinesBesideTapsGiveWhatTheyGiveOneAfterTheOther)
{
    std::mt19937 rng(4321);
    std::uniform_real_distribution<float> fraction(0.05f, 0.95f);
    // The first case fills a group of eight on both sides. In each of the other two one side falls
    // short, by one tap or by four lines.
    struct Counts {
        unsigned int lines, taps;
    };
    for (Glide glide : {Glide::None, Glide::Some})
        for (Counts const c : {Counts{8, 8}, Counts{8, 7}, Counts{4, 8}})
            for (unsigned long n : BlockLengths) {
                std::vector<Delay> const lines = MakeLines(rng, c.lines, n, glide);
                // The tapped rings are separate objects from the lines, so neither side's result
                // depends on the other, which is what allows handling them together.
                std::vector<Delay> const rings = MakeLines(rng, c.taps, n, Glide::None);
                std::vector<float> delays, states;
                for (unsigned int j = 0; j < c.taps; ++j) {
                    // Each tap lies more than a block back, so its n reads end before the write
                    // position: with n = 64, tap 2 is 64 + 3 + 20 = 87 samples back plus a
                    // fraction.
                    delays.push_back(static_cast<float>(n) + 3.0f + 10.0f * static_cast<float>(j) + fraction(rng));
                    states.push_back(fraction(rng) - 0.5f);
                }
                std::vector<std::vector<float>> in;
                for (unsigned int j = 0; j < c.lines; ++j)
                    in.push_back(RandomSignal(rng, n * Blocks));
                auto run = [&](KernelForm::Form form, bool beside) {
                    EXPECT_TRUE(KernelForm::Force(form));
                    std::vector<Delay> l = lines, r = rings;
                    std::vector<float> s = states;
                    std::vector<Delay*> lp, rp;
                    std::vector<float*> sp;
                    for (auto& d : l)
                        lp.push_back(&d);
                    for (auto& d : r)
                        rp.push_back(&d);
                    for (auto& v : s)
                        sp.push_back(&v);
                    std::vector<float> out((c.lines + c.taps) * n * Blocks);
                    for (int b = 0; b < Blocks; ++b) {
                        std::vector<float*> ins, outs, taps;
                        for (unsigned int j = 0; j < c.lines; ++j) {
                            ins.push_back(in[j].data() + b * n);
                            outs.push_back(out.data() + (j * Blocks + b) * n);
                        }
                        for (unsigned int j = 0; j < c.taps; ++j)
                            taps.push_back(out.data() + ((c.lines + j) * Blocks + b) * n);
                        int const m = static_cast<int>(n);
                        if (beside) {
                            Delay::ProcessLinesBesideTaps(lp.data(), outs.data(), ins.data(), c.lines, rp.data(),
                                                          taps.data(), delays.data(), sp.data(), c.taps, m);
                        } else {
                            Delay::ProcessLines(lp.data(), outs.data(), ins.data(), c.lines, m);
                            Delay::TapOutAllpassLines(rp.data(), taps.data(), delays.data(), sp.data(), c.taps, m);
                        }
                        // Nothing is written into the tapped rings. Moving the position alone
                        // makes the next block read the following n samples of the noise, across
                        // the ring's end when it gets there.
                        for (auto& d : r)
                            d.advanceWritePosition(static_cast<unsigned int>(n));
                    }
                    // The kernels update the all-pass memories through the pointers in sp, so the
                    // values in s are results too.
                    out.insert(out.end(), s.begin(), s.end());
                    for (auto& d : l) {
                        // As a float the position is exact up to 2^24. It and the glide are taken
                        // before the silent run moves them.
                        out.push_back(static_cast<float>(d.GetWritePosition()));
                        out.push_back(d.GetDelayRamp().currentValue);
                        std::vector<float> silence(67, 0.0f), tail(67);
                        d.Process(tail.data(), silence.data(), 67);
                        out.insert(out.end(), tail.begin(), tail.end());
                    }
                    return out;
                };
                SCOPED_TRACE(::testing::Message() << c.lines << " lines, " << c.taps << " taps, blocks of " << n
                                                  << ", glide " << static_cast<int>(glide));
                std::vector<float> const apart = run(KernelForm::Sse, false);
                ASSERT_TRUE(SameBits(apart, run(KernelForm::Sse, true)));
                ASSERT_TRUE(SameBits(apart, run(KernelForm::Avx2, true)));
            }
}

TEST_F(KernelForms, NeitherFormAllocates)
{
    // Sixteen channels and 67 frames use full groups of eight as well as odd frames left over, so
    // the main path and the remainder are both watched.
    unsigned int const count = 16;
    unsigned long const n = 67;
    std::mt19937 rng(7);
    std::vector<ShelfProbe> shelves(count);
    std::vector<HLShelf*> s;
    for (auto& shelf : shelves)
        s.push_back(&shelf);
    std::vector<Delay> lines = MakeLines(rng, count, n, Glide::Some);
    std::vector<Delay*> l;
    for (auto& line : lines)
        l.push_back(&line);
    std::vector<std::vector<float>> in(count, RandomSignal(rng, n)), out(count, std::vector<float>(n));
    std::vector<float*> ins, outs;
    for (unsigned int j = 0; j < count; ++j) {
        ins.push_back(in[j].data());
        outs.push_back(out[j].data());
    }
    for (KernelForm::Form form : {KernelForm::Sse, KernelForm::Avx2}) {
        ASSERT_TRUE(KernelForm::Force(form));
        // Counting starts here, after the buffers, the pointer lists and the change of form, so
        // just the six kernel calls fall under it. A heap call may wait on a lock, which
        // processing in real time cannot afford.
        vorntest::AllocationScope scope;
        for (int b = 0; b < 3; ++b) {
            HLShelf::ProcessChannels(s.data(), outs.data(), ins.data(), count, n);
            Delay::ProcessLines(l.data(), outs.data(), ins.data(), count, static_cast<int>(n));
        }
        EXPECT_EQ(scope.Count(), 0u) << "form " << form;
    }
}

}  // namespace

// Runs on every processor: the selection itself.
TEST(KernelForm, SelectionFollowsTheProcessor)
{
    // This test has no fixture to restore the form, so it ends with Automatic itself. Force
    // returns false for a form the processor lacks and for a value outside the enumeration, such
    // as 7.
    EXPECT_TRUE(KernelForm::Force(KernelForm::Sse));
    EXPECT_EQ(KernelForm::Current(), KernelForm::Sse);
    EXPECT_EQ(KernelForm::Force(KernelForm::Avx2), KernelForm::Avx2Available());
    EXPECT_FALSE(KernelForm::Force(static_cast<KernelForm::Form>(7)));
    EXPECT_TRUE(KernelForm::Force(KernelForm::Automatic));
    EXPECT_EQ(KernelForm::Current(), KernelForm::Avx2Available() ? KernelForm::Avx2 : KernelForm::Sse);
}

// The pipelined cascade (one stage per lane) against the scalar one: the
// same outputs and end state for every stage count, in place or not, over
// blocks of several lengths.
TEST_F(KernelForms, PipelinedBiquadCascadeMatchesTheScalarOne)
{
    std::mt19937 rng(11);
    for (unsigned int stages : {1u, 2u, 3u, 6u, 8u, 11u, 17u}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << stages << " stages" << (inPlace ? ", in place" : ""));
            // The stage counts lie below, at and above eight, the number of lanes: 11 leaves three
            // stages over, and 17 leaves one after two full sets.
            std::vector<float> c = RandomCascade(rng, stages, 0.7f);
            std::vector<float> const input = RandomSignal(rng, 1 + 7 + 64 + 333);
            auto run = [&](KernelForm::Form form) {
                EXPECT_TRUE(KernelForm::Force(form));
                Vorn::BiquadCascade b(stages);
                b.SetCoefficients(c.data());
                std::vector<float> in = input, out(input.size());
                // Blocks of 1 and 7 frames are shorter than a chain of eight stages, so a pipeline
                // with one stage per lane is never full in them. The state passes from block to
                // block over 405 frames in all.
                unsigned long at = 0;
                for (unsigned long n : {1ul, 7ul, 64ul, 333ul}) {
                    float* o = inPlace ? in.data() + at : out.data() + at;
                    b.Process(o, in.data() + at, n);
                    at += n;
                }
                std::vector<float> result = inPlace ? in : out;
                // The end state shows in the response to silence after it.
                std::vector<float> zeros(64, 0.0f), tail(64);
                b.Process(tail.data(), zeros.data(), 64);
                result.insert(result.end(), tail.begin(), tail.end());
                return result;
            };
            std::vector<float> const scalar = run(KernelForm::Sse), pipelined = run(KernelForm::Avx2);
            EXPECT_TRUE(SameBits(scalar, pipelined));
        }
    }
}

// Cascades side by side in eight-lane registers against each cascade run
// alone by the scalar loop: the same outputs and end states to the bit, for
// lane counts that fill one or two registers partly or wholly (and more,
// run in turn), stage counts from one up, blocks that do and do not fill
// the eight-frame tiles, one lane in place; with the sixteen registers of
// AVX2 and, where the processor has them, the thirty-two of AVX-512.
TEST_F(KernelForms, CascadesSideBySideInEightLanesMatchTheScalarOnes)
{
    std::mt19937 rng(29);
    // A cascade that grew keeps the memory of its first stages and starts
    // the new ones from silence, so a stage's input memory is no longer the
    // output memory of the stage before it.
    for (bool upper : {false, true})
    for (bool grown : {false, true})
        for (unsigned int stages : {1u, 2u, 6u, 9u})
            for (unsigned int count : {2u, 3u, 4u, 5u, 8u, 9u, 13u, 16u, 19u}) {
                // Without the further sixteen registers the upper half of the cases is passed over
                // and the rest still runs. The permission set below holds until it is changed
                // again or TearDown restores it.
                if (upper && !KernelForm::UpperRegistersAvailable())
                    continue;
                KernelForm::AllowUpperRegisters(upper);
                SCOPED_TRACE(testing::Message() << count << " cascades of " << stages << " stages"
                                                << (grown ? ", grown by one" : "")
                                                << (upper ? ", 32 registers" : ", 16 registers"));
                std::vector<Vorn::BiquadCascade> cascades;
                for (unsigned int l = 0; l < count; ++l) {
                    // Each lane has its own poles, zeros and gain, 0.5 in lane 0, 0.55 in lane 1
                    // and so on, so mixed-up lanes show as different bits.
                    std::vector<float> c = RandomCascade(rng, stages, 0.5f + 0.05f * static_cast<float>(l));
                    cascades.emplace_back(grown ? stages - 1 : stages);
                    if (grown) {
                        // The full set serves the shorter cascade too, which takes the gain and
                        // the stages it has from the front. The nine samples leave memory in those
                        // stages, and the set is given again after the growth to cover the added
                        // stage. With stages at 1 the cascade grows from no stage at all.
                        cascades.back().SetCoefficients(c.data());
                        std::vector<float> before = RandomSignal(rng, 9), ignored(9);
                        cascades.back().Process(ignored.data(), before.data(), 9);
                        cascades.back().SetNumStages(stages);
                    }
                    cascades.back().SetCoefficients(c.data());
                }
                std::vector<std::vector<float>> input;
                for (unsigned int l = 0; l < count; ++l)
                    input.push_back(RandomSignal(rng, 1 + 7 + 64 + 67));
                std::vector<Vorn::BiquadCascade> together = cascades, alone = cascades;
                std::vector<std::vector<float>> outTogether(count, std::vector<float>(input[0].size()));
                std::vector<std::vector<float>> outAlone = outTogether;
                // Lane 3 works in place, or the last lane when there are fewer: lane 1 of 2, lane
                // 2 of 3.
                unsigned int const inPlace = std::min(3u, count - 1);
                outTogether[inPlace] = input[inPlace];  // one lane in place
                unsigned long at = 0;
                for (unsigned long n : {1ul, 7ul, 64ul, 67ul}) {
                    // The form is switched twice in each round, so that the lone cascades keep to
                    // the scalar loop while the group runs in eight lanes.
                    ASSERT_TRUE(KernelForm::Force(KernelForm::Sse));
                    for (unsigned int l = 0; l < count; ++l)
                        alone[l].Process(outAlone[l].data() + at, input[l].data() + at, n);
                    ASSERT_TRUE(KernelForm::Force(KernelForm::Avx2));
                    std::vector<Vorn::BiquadCascade*> c;
                    std::vector<float*> o;
                    std::vector<float const*> in;
                    for (unsigned int l = 0; l < count; ++l) {
                        c.push_back(&together[l]);
                        o.push_back(outTogether[l].data() + at);
                        // The in-place lane reads from its output buffer, which was filled with
                        // its input beforehand; the other lanes keep source and result apart
                        // within the same call.
                        in.push_back(l == inPlace ? o.back() : input[l].data() + at);
                    }
                    Vorn::BiquadCascade::ProcessSideBySide(c.data(), o.data(), in.data(), count, n);
                    at += n;
                }
                // The tail runs in the scalar loop for both sets, so a difference in it can come
                // only from the saved states.
                ASSERT_TRUE(KernelForm::Force(KernelForm::Sse));
                for (unsigned int l = 0; l < count; ++l) {
                    // The end state shows in the response to silence after it.
                    std::vector<float> zeros(16, 0.0f), a(16), b(16);
                    together[l].Process(a.data(), zeros.data(), 16);
                    alone[l].Process(b.data(), zeros.data(), 16);
                    outTogether[l].insert(outTogether[l].end(), a.begin(), a.end());
                    outAlone[l].insert(outAlone[l].end(), b.begin(), b.end());
                    EXPECT_TRUE(SameBits(outTogether[l], outAlone[l])) << "lane " << l;
                }
            }
}

TEST_F(KernelForms, EarlyPairAndSendMatchTheFourLaneForm)
{
    std::mt19937 rng(7);
    std::vector<float> const line = RandomSignal(rng, 4096);
    for (unsigned int numTaps : {2u, 3u, 8u, 9u})
        for (unsigned long n : MixBlockLengths) {
            SCOPED_TRACE(testing::Message() << numTaps << " taps, " << n << " frames");
            // Send rows are n + 1 floats apart and diffuse rows n + 2. With n = 7, send row 2
            // covers floats 17 to 23, and the floats 16 and 24 beside it belong to no row.
            std::vector<float> gains = RandomSignal(rng, numTaps), sendStart = RandomSignal(rng, numTaps * (n + 1));
            std::vector<float> const diffuseGains = RandomSignal(rng, numTaps),
                                     diffuseStart = RandomSignal(rng, numTaps * (n + 2));
            float const send = 0.3f;
            // Taps read anywhere in one line (any alignment), sends one float past a row start.
            std::vector<float const*> taps;
            // The last tap starts at 37 * 8 + 3 * 3 = 305 and reads at most 95 frames, well within
            // the 4096.
            for (unsigned int i = 0; i < numTaps; ++i)
                taps.push_back(line.data() + 37 * i + 3 * (i % 5));
            // The diffuse shares two floats past a row start, into rows of their own.
            auto run = [&](KernelForm::Form form, bool withDiffuse, std::vector<float>& pair,
                           std::vector<float>& sends, std::vector<float>& diffuse) {
                EXPECT_TRUE(KernelForm::Force(form));
                pair.assign(2 * n, 0.0f);
                // The rows begin as noise and come back whole, so a write into the gaps by just
                // one of the forms is found as well.
                sends = sendStart;
                diffuse = diffuseStart;
                std::vector<float*> t, o, d;
                for (unsigned int i = 0; i < numTaps; ++i) {
                    t.push_back(const_cast<float*>(taps[i]));
                    o.push_back(sends.data() + i * (n + 1) + 1);
                    d.push_back(diffuse.data() + i * (n + 2) + 2);
                }
                Vorn::MixKernels::PairAndSend(pair.data(), pair.data() + n, t.data(), gains.data(), numTaps, o.data(),
                                              send, n, withDiffuse ? d.data() : nullptr,
                                              withDiffuse ? diffuseGains.data() : nullptr);
            };
            for (bool withDiffuse : {false, true}) {
                SCOPED_TRACE(withDiffuse ? "with the diffuse shares" : "without");
                std::vector<float> pair4, sends4, diffuse4, pair8, sends8, diffuse8;
                run(KernelForm::Sse, withDiffuse, pair4, sends4, diffuse4);
                run(KernelForm::Avx2, withDiffuse, pair8, sends8, diffuse8);
                EXPECT_TRUE(SameBits(pair8, pair4));
                EXPECT_TRUE(SameBits(sends8, sends4));
                EXPECT_TRUE(SameBits(diffuse8, diffuse4));
                // Without the diffuse shares, for which null pointers are passed, the rows must be
                // as they were. With them, each frame is the old value plus tap times gain;
                // checking one form is enough, since the two have just been compared.
                if (!withDiffuse) {
                    EXPECT_TRUE(SameBits(diffuse8, diffuseStart));
                    continue;
                }
                // And each share is the tap's AddScaled.
                for (unsigned int i = 0; i < numTaps; ++i)
                    for (unsigned long k = 0; k < n; ++k)
                        ASSERT_EQ(diffuse8[i * (n + 2) + 2 + k],
                                  taps[i][k] * diffuseGains[i] + diffuseStart[i * (n + 2) + 2 + k])
                            << "tap " << i << ", frame " << k;
            }
        }
}

// Sums of two buffers, the result into a third or in place.
TEST_F(KernelForms, ElementwiseSumsMatchTheFourLaneForm)
{
    // A length of 95 goes through all three steps of the mixing kernels: two passes of 32, three
    // of 8 and seven single frames. The other lengths leave out at least one of them.
    std::mt19937 rng(13);
    enum Kind { Add, ScaledSumApart, ScaledSumInPlace, AddAndClear };
    for (Kind kind : {Add, ScaledSumApart, ScaledSumInPlace, AddAndClear})
        for (unsigned long n : MixBlockLengths) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << n << " frames");
            // The operands start 3 and 1 floats into their buffers, so they differ in alignment. y
            // has one float more than needed at the end, where a write too far by one form would
            // show.
            std::vector<float> const x = RandomSignal(rng, n + 3), y = RandomSignal(rng, n + 2);
            auto run = [&](KernelForm::Form form) {
                EXPECT_TRUE(KernelForm::Force(form));
                std::vector<float> a = y, out(n + 1, 0.5f);
                if (kind == Add)
                    Vorn::MixKernels::Add(a.data() + 1, x.data() + 3, n);
                else if (kind == ScaledSumApart)
                    Vorn::MixKernels::ScaledSum(out.data() + 1, x.data() + 3, -0.7f, a.data() + 1, n);
                else if (kind == ScaledSumInPlace)
                    Vorn::MixKernels::ScaledSum(a.data() + 1, x.data() + 3, -0.7f, a.data() + 1, n);
                else {
                    // The source must be cleared exactly over its n frames.
                    out = x;
                    Vorn::MixKernels::AddAndClear(a.data() + 1, out.data() + 3, n);
                }
                // Both buffers are returned, so the cleared source of AddAndClear is compared
                // along with the sum, and so are the floats around the n frames.
                a.insert(a.end(), out.begin(), out.end());
                return a;
            };
            std::vector<float> const four = run(KernelForm::Sse);
            EXPECT_TRUE(SameBits(run(KernelForm::Avx2), four));
        }
}

TEST_F(KernelForms, AccumulatedSharesMatchTheFourLaneForm)
{
    std::mt19937 rng(11);
    std::vector<float> const line = RandomSignal(rng, 4096);
    for (unsigned int count : {1u, 3u, 4u})
        for (unsigned long n : MixBlockLengths) {
            SCOPED_TRACE(testing::Message() << count << " shares, " << n << " frames");
            // The output starts as noise, since the shares are added to what it already holds.
            // Float 0 lies in front of the range and is compared too.
            std::vector<float> const gains = RandomSignal(rng, count), start = RandomSignal(rng, n + 1);
            // Shares read anywhere in one line, the output one float past an aligned start.
            std::vector<float const*> srcs;
            for (unsigned int m = 0; m < count; ++m)
                srcs.push_back(line.data() + 41 * m + 5 * (m % 3));
            auto run = [&](KernelForm::Form form) {
                EXPECT_TRUE(KernelForm::Force(form));
                std::vector<float> out = start;
                Vorn::MixKernels::AccumulateScaled(out.data() + 1, srcs.data(), gains.data(), count, n);
                return out;
            };
            std::vector<float> const four = run(KernelForm::Sse);
            EXPECT_TRUE(SameBits(run(KernelForm::Avx2), four));
        }
}

TEST_F(KernelForms, RunsOfSharesAddIntoTheirOutputsAsAccumulateScaledDoes)
{
    // Runs of one to four shares into outputs in any order, sources taken
    // by index (one twice), in either form: each output to the bit what
    // the four-lane AccumulateScaled of its run gives, the others untouched.
    std::mt19937 rng(13);
    std::vector<float> const line = RandomSignal(rng, 4096);
    float const* const srcs[4] = {line.data() + 3, line.data() + 301, line.data() + 1024, line.data() + 2047};
    unsigned char const outputs[3] = {4, 0, 2};
    // The runs take inputs and gains in sequence: two for output 4 (sources 1 and 3), one for
    // output 0 (source 0), four for output 2 (sources 2, 0, 3, 1). The counts must add up to 7,
    // the length of inputs and gains.
    unsigned char const counts[3] = {2, 1, 4};
    unsigned char const inputs[7] = {1, 3, 0, 2, 0, 3, 1};
    std::vector<float> const gains = RandomSignal(rng, 7);
    for (unsigned long n : MixBlockLengths) {
        SCOPED_TRACE(testing::Message() << n << " frames");
        std::vector<std::vector<float>> start;
        for (unsigned int c = 0; c < 5; ++c)
            start.push_back(RandomSignal(rng, n + 1));
        EXPECT_TRUE(KernelForm::Force(KernelForm::Sse));
        std::vector<std::vector<float>> expected = start;
        // m is the index of the run's first share. The step adds the present run's count before t
        // moves on, so m goes 0, 2, 3. Outputs 1 and 3 have no run and stay as they started.
        for (unsigned int t = 0, m = 0; t < 3; m += counts[t++]) {
            float const* xs[4];
            for (unsigned int i = 0; i < counts[t]; ++i)
                xs[i] = srcs[inputs[m + i]];
            Vorn::MixKernels::AccumulateScaled(expected[outputs[t]].data() + 1, xs, gains.data() + m, counts[t], n);
        }
        for (KernelForm::Form form : {KernelForm::Sse, KernelForm::Avx2}) {
            EXPECT_TRUE(KernelForm::Force(form));
            std::vector<std::vector<float>> out = start;
            float* dsts[5];
            for (unsigned int c = 0; c < 5; ++c)
                dsts[c] = out[c].data() + 1;
            Vorn::MixKernels::AccumulateScaledRuns(dsts, outputs, counts, 3, srcs, inputs, gains.data(), n);
            for (unsigned int c = 0; c < 5; ++c)
                EXPECT_TRUE(SameBits(out[c], expected[c])) << "form " << form << ", output " << c;
        }
    }
}

TEST_F(KernelForms, NonFiniteSamplesAreFoundAnywhereInEitherForm)
{
    // An IEEE float is not finite exactly when its eight exponent bits are all ones. The values
    // are kept as bits and copied in with memcpy, since passing a signalling NaN around as a float
    // may turn it into a quiet one.
    uint32_t const badBits[] = {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7f800000u, 0xff800000u};  // NaNs, +inf, -inf
    // Extremes that are finite: the largest magnitudes, the smallest denormal, -0.
    float const edges[] = {FLT_MAX, -FLT_MAX, std::numeric_limits<float>::denorm_min(), -0.0f};
    std::mt19937 rng(17);
    for (unsigned long n : {1ul, 7ul, 8ul, 31ul, 40ul, 64ul, 67ul, 95ul}) {
        // Finite samples of up to 1e30 catch a check that works by arithmetic: a square of about
        // 1e60 would overflow to infinity and report clean data as bad.
        std::vector<float> clean = RandomSignal(rng, n + 1, 1e30f);
        // Every fifth frame takes the next edge value: frame 0 FLT_MAX, 5 -FLT_MAX, 10 the
        // denormal, 15 -0, and frame 20 FLT_MAX again.
        for (unsigned long i = 0; i < n; i += 5)
            clean[1 + i] = edges[i / 5 % 4];
        // First, last, the first frame past the eight-frame steps, the middle.
        unsigned long const positions[] = {0, n - 1, n - n % 8 < n ? n - n % 8 : n - 1, n / 2};
        for (KernelForm::Form form : {KernelForm::Sse, KernelForm::Avx2}) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", " << n << " frames");
            ASSERT_TRUE(KernelForm::Force(form));
            EXPECT_TRUE(Vorn::MixKernels::AllFinite(clean.data() + 1, n));
            // For n = 67 the positions are 0, 66, 64 and 33. When n is a multiple of 8 there is no
            // remainder and the third falls back to n - 1. Short lengths repeat positions, which
            // does no harm.
            for (unsigned long p : positions)
                for (uint32_t bits : badBits) {
                    std::vector<float> x = clean;
                    std::memcpy(&x[1 + p], &bits, sizeof bits);
                    EXPECT_FALSE(Vorn::MixKernels::AllFinite(x.data() + 1, n))
                        << "bits " << std::hex << bits << std::dec << " at " << p;
                }
            // A bad sample just outside the range is not looked at.
            std::vector<float> x = clean;
            x[0] = std::numeric_limits<float>::quiet_NaN();
            // The vector grows before data() is called below, since push_back may move it. The
            // range checked is then floats 1 to n, between a NaN and an infinity.
            x.push_back(std::numeric_limits<float>::infinity());
            EXPECT_TRUE(Vorn::MixKernels::AllFinite(x.data() + 1, n));
        }
    }
}

TEST_F(KernelForms, NonFiniteSamplesAreFoundInAnyActiveChannelInEitherForm)
{
    std::mt19937 rng(19);
    unsigned int const channels = 5;
    for (unsigned long n : {1ul, 8ul, 40ul, 64ul, 67ul}) {
        std::vector<std::vector<float>> clean;
        for (unsigned int m = 0; m < channels; ++m)
            clean.push_back(RandomSignal(rng, n, 1e30f));
        for (KernelForm::Form form : {KernelForm::Sse, KernelForm::Avx2}) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", " << n << " frames");
            ASSERT_TRUE(KernelForm::Force(form));
            for (unsigned int bad = 0; bad < channels; ++bad)
                for (float value : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
                    std::vector<std::vector<float>> x = clean;
                    // The bad frame moves from channel to channel and stays within 0 to n - 1:
                    // with n = 8, channels 0 to 4 get frames 7, 0, 1, 2, 3.
                    x[bad][n - 1 - (bad * 7) % n] = value;
                    std::vector<float const*> xs;
                    for (auto const& c : x)
                        xs.push_back(c.data());
                    EXPECT_FALSE(Vorn::MixKernels::AllFinite(xs.data(), nullptr, channels, n)) << "channel " << bad;
                    // Off, the channel is not read at all (here it is not even there).
                    short active[channels] = {1, 1, 1, 1, 1};
                    active[bad] = 0;
                    // A null pointer in place of the channel makes a read of it crash instead of
                    // going unnoticed.
                    xs[bad] = nullptr;
                    EXPECT_TRUE(Vorn::MixKernels::AllFinite(xs.data(), active, channels, n)) << "channel " << bad;
                    // With the bad channel back on and its neighbour off, the check must still
                    // fail: an inactive channel is passed over and does not end the search. For
                    // channel 4 the neighbour is channel 0.
                    active[bad] = 1;
                    xs[bad] = x[bad].data();
                    active[(bad + 1) % channels] = 0;
                    EXPECT_FALSE(Vorn::MixKernels::AllFinite(xs.data(), active, channels, n)) << "channel " << bad;
                }
        }
    }
}
