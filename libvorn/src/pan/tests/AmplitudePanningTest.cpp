// The amplitude-panning engine: ramp schedule, mixing, counts, and that no
// panner allocates in Process.
#include "AllocationCounter.h"
#include "PanTestHelpers.h"
#include "filters/VornMixKernels.h"
#include "pan/VornAmplitudePanning.h"
#include "pan/VornNullPanning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A law whose gain for output j is component j of the position: the tests
// choose every gain directly.
class DirectLaw : public Vorn::AmplitudePanning {
public:
    DirectLaw(unsigned int in, unsigned int out) : AmplitudePanning(in, out) {}
    void convert(Vorn::CartesianVector const& p, float* gains, unsigned int) override
    {
        float const v[3] = {p.x, p.y, p.z};
        for (unsigned int j = 0; j < numOutputs; ++j)
            gains[j] = v[j % 3];
    }
};

using pantest::Buffers;

}  // namespace

TEST(AmplitudePanning, SilentUntilAPositionIsSetThenFadesInOverOnePeriod)
{
    DirectLaw law(1, 2);
    ASSERT_EQ(law.GetRampLength(), 1323);
    Buffers in(1, 1323, 1.f), out(2, 1323, 7.f);

    law.Process(out.get(), in.get(), 1323);
    for (auto const& channel : out.data)
        for (float v : channel)
            ASSERT_EQ(v, 0.f);

    law.SetSourcePosition(0, {1.f, 0.5f, 0.f}, false);
    law.Process(out.get(), in.get(), 1323);  // the change becomes the target only now
    for (float v : out.data[0])
        ASSERT_EQ(v, 0.f);

    law.Process(out.get(), in.get(), 1323);
    EXPECT_FLOAT_EQ(out.data[0][0], 0.f);
    EXPECT_NEAR(out.data[0][661], 661.f / 1322.f, 1e-5);
    EXPECT_FLOAT_EQ(out.data[0][1322], 1.f);
    EXPECT_FLOAT_EQ(out.data[1][1322], 0.5f);

    law.Process(out.get(), in.get(), 1323);
    for (float v : out.data[0])
        ASSERT_FLOAT_EQ(v, 1.f);
}

// A new interpolation time in the middle of a ramp continues it from the
// gain reached, at the new speed: shorter or longer, no jump.
TEST(AmplitudePanning, InterpolationTimeChangedMidRampContinuesFromTheGainReached)
{
    struct Case {
        float fromMs, toMs;
        int blocksBefore;  // 64-sample blocks into the ramp
    };
    Case const cases[] = {{30.f, 1.f, 12}, {200.f, 1.f, 70}, {30.f, 200.f, 12}, {200.f, 30.f, 100}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromMs) + " ms to " + std::to_string(c.toMs) + " ms");
        DirectLaw law(1, 1);
        law.SetInterpolationTime(c.fromMs);
        Buffers in(1, 64, 1.f), out(1, 64);
        law.Process(out.get(), in.get(), 64);
        law.SetSourcePosition(0, {1.f, 0.f, 0.f}, false);
        // Until the ramp towards 1 has started.
        float last = 0.f;
        for (int b = 0; b < 4000 && !(last > 0.f); ++b) {
            law.Process(out.get(), in.get(), 64);
            last = out.data[0][63];
        }
        ASSERT_GT(last, 0.f);
        for (int b = 0; b < c.blocksBefore; ++b) {
            law.Process(out.get(), in.get(), 64);
            last = out.data[0][63];
        }
        ASSERT_LT(last, 0.9f);
        law.SetInterpolationTime(c.toMs);
        // Two steps of the faster ramp: its own, and the rounding of the position.
        float const step = 2.f / (0.001f * 44100.f * std::min(c.fromMs, c.toMs)) + 1e-4f;
        for (int b = 0; b < 200; ++b) {
            law.Process(out.get(), in.get(), 64);
            for (float v : out.data[0]) {
                ASSERT_LE(std::fabs(v - last), step) << "block " << b;
                last = v;
            }
        }
        EXPECT_FLOAT_EQ(last, 1.f);
    }
}

// Periods that end where they began are not compared again until a row
// changes: a move after a long hold, and another after that, still arrive.
TEST(AmplitudePanning, AMoveAfterHeldPeriodsStillArrives)
{
    DirectLaw law(1, 2);
    int const period = law.GetRampLength();
    Buffers in(1, 64, 1.f), out(2, 64, 0.f);
    auto run = [&](int frames) {
        for (int done = 0; done < frames; done += 64)
            law.Process(out.get(), in.get(), 64);
    };
    struct Step {
        float x, y;
    };
    for (Step const s : {Step{1.f, 0.5f}, Step{0.25f, 1.f}, Step{0.f, 0.75f}}) {
        SCOPED_TRACE(s.x);
        law.SetSourcePosition(0, {s.x, s.y, 0.f}, false);
        run(6 * period);  // the ramp, then held periods
        EXPECT_FLOAT_EQ(out.data[0][63], s.x);
        EXPECT_FLOAT_EQ(out.data[1][63], s.y);
    }
}

// An impulse at the first sample after DSP start is heard at the law's gain,
// whatever the interpolation time; a later change still ramps.
TEST(AmplitudePanning, FirstBlockStartsAtTheTargetGains)
{
    struct Case {
        char const* type;
        unsigned int outputs;
    };
    Case const cases[] = {{"xy", 2}, {"panr", 4}, {"vbap2d", 5}, {"dbap", 4}, {"hoa2d", 5}, {"surround", 4}};
    for (float ms : {0.f, 30.f, 200.f}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.type) + " " + std::to_string(ms));
            std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(1, c.outputs, c.type, "direct"));
            auto* law = dynamic_cast<Vorn::AmplitudePanning*>(p.get());
            ASSERT_NE(law, nullptr);
            law->Configure(48000.f, 64, true);
            law->SetInterpolationTime(ms);
            law->SetSourcePosition(0, pantest::AtUserAngle(20.0), false);
            std::vector<float> gains(c.outputs);
            law->GetGains(gains.data());
            ASSERT_GT(pantest::SumOfSquares(gains), 0.1);
            Buffers in(1, 64, 0.f), out(c.outputs, 64, 0.f);
            in.data[0][0] = 1.f;
            law->Process(out.get(), in.get(), 64);
            for (unsigned int j = 0; j < c.outputs; ++j)
                EXPECT_FLOAT_EQ(out.data[j][0], gains[j]) << "output " << j;

            // After a stop and a restart (Configure clears), the moved source
            // is where it now is from the first sample.
            law->SetSourcePosition(0, pantest::AtUserAngle(-70.0), false);
            law->GetGains(gains.data());
            law->Configure(48000.f, 64, true);
            law->Process(out.get(), in.get(), 64);
            for (unsigned int j = 0; j < c.outputs; ++j)
                EXPECT_FLOAT_EQ(out.data[j][0], gains[j]) << "restart, output " << j;
        }
    }
    // While running, a change is a ramp: the first sample keeps the old gain.
    DirectLaw law(1, 1);
    Buffers in(1, 64, 1.f), out(1, 64, 0.f);
    law.SetSourcePosition(0, {0.5f, 0.f, 0.f}, false);
    law.Process(out.get(), in.get(), 64);
    EXPECT_EQ(out.data[0][0], 0.5f);
    law.SetSourcePosition(0, {1.f, 0.f, 0.f}, false);
    law.Process(out.get(), in.get(), 64);
    EXPECT_EQ(out.data[0][0], 0.5f);
}

TEST(AmplitudePanning, BlockAcrossAPeriodEndIsSplitIntoChunks)
{
    DirectLaw law(1, 1);
    Buffers in(1, 1323, 1.f), out(1, 1323, 0.f);
    law.Process(out.get(), in.get(), 1);  // running, so the position is a change
    law.SetSourcePosition(0, {1.f, 0.f, 0.f}, false);
    law.Process(out.get(), in.get(), 1322);
    law.Process(out.get(), in.get(), 1200);
    ASSERT_EQ(law.GetRampPosition(), 1200);

    law.Process(out.get(), in.get(), 512);  // 123 ramp samples, period end, 389 held
    float const start = 1200.f / 1323.f;
    EXPECT_NEAR(out.data[0][0], start, 1e-6);
    EXPECT_NEAR(out.data[0][122], 1.f, 1e-6);
    EXPECT_NEAR(out.data[0][61], start + 61.f * (1.f - start) / 122.f, 1e-6);
    for (int k = 123; k < 512; ++k)
        ASSERT_EQ(out.data[0][k], 1.f);
    EXPECT_EQ(law.GetRampPosition(), 389);
}

TEST(AmplitudePanning, OneSampleChunkTakesTheGainOfItsStart)
{
    DirectLaw law(1, 1);
    Buffers in(1, 1323, 1.f), out(1, 1323, 0.f);
    law.Process(out.get(), in.get(), 1);
    law.SetSourcePosition(0, {1.f, 0.f, 0.f}, false);
    law.Process(out.get(), in.get(), 1322);
    law.Process(out.get(), in.get(), 1322);
    law.Process(out.get(), in.get(), 1);
    EXPECT_NEAR(out.data[0][0], 1322.f / 1323.f, 1e-6);
    EXPECT_EQ(law.GetRampPosition(), 0);
}

namespace {

// What a caller that mixes steady gains itself adds: each output the sum of
// the two inputs that reach it, times their gains and scale.
void mixSteady(DirectLaw& law, Buffers& in, Buffers& out, unsigned int outputs, float scale, unsigned int n)
{
    for (unsigned int j = 0; j < outputs; ++j) {
        float const* xs[2];
        float gs[2];
        unsigned int m = 0;
        for (unsigned int i = 0; i < 2; ++i) {
            unsigned int live = 0;
            unsigned int const* outs = law.GetLiveOutputs(i, live);
            if (std::find(outs, outs + live, j) != outs + live && law.GetGain(i, j) != 0.f) {
                xs[m] = in.data[i].data();
                gs[m++] = law.GetGain(i, j) * scale;
            }
        }
        Vorn::MixKernels::AccumulateScaled(out.data[j].data(), xs, gs, m, n);
    }
}

}  // namespace

TEST(AmplitudePanning, SteadyGainsMixedByTheCallerAddWhatProcessAddingScaledAdds)
{
    // Two inputs into five outputs, blocks that cross period ends, changes
    // that ramp: while BeginSteady holds, one pass per output in input order
    // (as the renderer's voices mix) must add the same samples, to the bit,
    // and leave the panner where ProcessAddingScaled would.
    constexpr unsigned int n = 100, outputs = 5;
    constexpr float scale = 0.7f;
    DirectLaw ref(2, outputs), steady(2, outputs);
    Buffers in(2, n), outRef(outputs, n, 0.25f), outSteady(outputs, n, 0.25f);
    for (unsigned int k = 0; k < n; ++k) {
        in.data[0][k] = std::sin(0.1f * float(k));
        in.data[1][k] = 0.5f * std::cos(0.37f * float(k));
    }
    unsigned int steadyBlocks = 0;
    for (int b = 0; b < 80; ++b) {
        for (DirectLaw* law : {&ref, &steady}) {
            if (b == 0) {
                law->SetSourcePosition(0, {0.5f, 0.f, 0.25f}, false);
                law->SetSourcePosition(1, {0.f, 0.8f, -0.3f}, false);
            } else if (b == 20) {
                law->SetSourcePosition(0, {0.2f, 0.6f, 0.f}, false);
            } else if (b == 45) {
                law->SetSourcePosition(1, {0.9f, 0.f, 0.f}, false);
            }
        }
        ref.ProcessAddingScaled(outRef.get(), in.get(), n, scale);
        if (steady.BeginSteady(n)) {
            ++steadyBlocks;
            mixSteady(steady, in, outSteady, outputs, scale, n);
            steady.EndSteady(n);
        } else {
            steady.ProcessAddingScaled(outSteady.get(), in.get(), n, scale);
        }
        for (unsigned int j = 0; j < outputs; ++j)
            ASSERT_EQ(std::memcmp(outRef.data[j].data(), outSteady.data[j].data(), n * sizeof(float)), 0)
                << "block " << b << ", output " << j;
        ASSERT_EQ(steady.GetRampPosition(), ref.GetRampPosition()) << "block " << b;
    }
    // Both ways were taken: held blocks the caller's, ramps the panner's.
    EXPECT_GT(steadyBlocks, 40u);
    EXPECT_LT(steadyBlocks, 75u);
}

TEST(AmplitudePanning, SteadyBlocksCrossPeriodEndsThatRepeatTheRows)
{
    // Held gains over blocks that cross period ends (one, several, or
    // exactly at the block's end), then a change that ramps: the caller's
    // mix must add what ProcessAddingScaled adds and leave the ramp where it
    // would, and blocks across repeating ends must be the caller's.
    struct Case {
        float milliseconds;
        int period;
        unsigned int n, blocks;
    };
    Case const cases[] = {{30.f, 1323, 100, 160}, {0.16f, 7, 64, 40}, {0.f, 1, 64, 12}, {1.452f, 64, 96, 16}};
    constexpr unsigned int outputs = 3;
    constexpr float scale = 0.6f;
    for (Case const& c : cases) {
        DirectLaw ref(2, outputs), steady(2, outputs);
        for (DirectLaw* law : {&ref, &steady}) {
            law->SetInterpolationTime(c.milliseconds);
            law->SetSourcePosition(0, {0.5f, 0.f, 0.25f}, false);
            law->SetSourcePosition(1, {0.f, 0.8f, -0.3f}, false);
        }
        ASSERT_EQ(steady.GetRampLength(), c.period);
        Buffers in(2, c.n), outRef(outputs, c.n, 0.25f), outSteady(outputs, c.n, 0.25f);
        for (unsigned int k = 0; k < c.n; ++k) {
            in.data[0][k] = std::sin(0.1f * float(k));
            in.data[1][k] = 0.5f * std::cos(0.37f * float(k));
        }
        unsigned int crossedSteady = 0;
        for (unsigned int b = 0; b < c.blocks; ++b) {
            if (b == c.blocks / 2)
                for (DirectLaw* law : {&ref, &steady})
                    law->SetSourcePosition(0, {0.2f, 0.6f, 0.f}, false);
            ref.ProcessAddingScaled(outRef.get(), in.get(), c.n, scale);
            bool const crosses = b > 0 && steady.GetRampPosition() + int(c.n) > c.period;
            if (steady.BeginSteady(c.n)) {
                crossedSteady += crosses ? 1u : 0u;
                mixSteady(steady, in, outSteady, outputs, scale, c.n);
                steady.EndSteady(c.n);
            } else {
                steady.ProcessAddingScaled(outSteady.get(), in.get(), c.n, scale);
            }
            for (unsigned int j = 0; j < outputs; ++j)
                ASSERT_EQ(std::memcmp(outRef.data[j].data(), outSteady.data[j].data(), c.n * sizeof(float)), 0)
                    << "period " << c.period << ", block " << b << ", output " << j;
            ASSERT_EQ(steady.GetRampPosition(), ref.GetRampPosition()) << "period " << c.period << ", block " << b;
        }
        EXPECT_GT(crossedSteady, 0u) << "period " << c.period;
    }
}

TEST(AmplitudePanning, InactiveInputs)
{
    DirectLaw law(2, 2);
    law.SetSourcePosition(0, {1.f, 1.f, 0.f}, false);
    Buffers in(2, 256, 1.f), out(2, 256, 3.f);
    short const none[2] = {0, 0};

    law.Process(out.get(), in.get(), 256, none);
    EXPECT_EQ(out.data[0][100], 0.f);
    EXPECT_EQ(law.GetRampPosition(), 0);  // writing silence does not advance the ramp

    out = Buffers(2, 256, 3.f);
    law.ProcessAdding(out.get(), in.get(), 256, none);
    EXPECT_EQ(out.data[1][255], 3.f);
    EXPECT_EQ(law.GetRampPosition(), 256);
}

TEST(AmplitudePanning, ProcessWritesTheFirstInputAndAddsTheOthers)
{
    DirectLaw law(2, 3);
    law.SetSourcePosition(0, {1.f, 0.f, 0.f}, false);
    law.SetSourcePosition(1, {0.5f, 0.f, 0.f}, false);
    Buffers in(2, 1323, 0.f), out(2 + 1, 1323, 9.f);
    std::fill(in.data[0].begin(), in.data[0].end(), 1.f);
    std::fill(in.data[1].begin(), in.data[1].end(), 2.f);
    for (int block = 0; block < 3; ++block)
        law.Process(out.get(), in.get(), 1323);
    EXPECT_FLOAT_EQ(out.data[0][10], 1.f * 1.f + 0.5f * 2.f);
    // Output 1 and 2 are fed by nobody: the stale 9s are gone.
    EXPECT_EQ(out.data[1][10], 0.f);
    EXPECT_EQ(out.data[2][1322], 0.f);

    // ProcessAdding keeps what is there.
    Buffers added(3, 1323, 1.f);
    law.ProcessAdding(added.get(), in.get(), 1323);
    EXPECT_FLOAT_EQ(added.data[0][0], 3.f);
    EXPECT_FLOAT_EQ(added.data[1][0], 1.f);
}

TEST(AmplitudePanning, GetGainsShowsTheNewestRowAtOnce)
{
    DirectLaw law(2, 2);
    law.SetSourcePosition(1, {0.25f, 0.75f, 0.f}, false);
    float gains[4] = {9, 9, 9, 9};
    law.GetGains(gains);
    EXPECT_EQ(gains[0], 0.f);
    EXPECT_EQ(gains[2], 0.25f);
    EXPECT_EQ(gains[3], 0.75f);
}

TEST(AmplitudePanning, InterpolationTimeAndSampleRate)
{
    DirectLaw law(1, 1);
    law.Configure(48000.f, 512, false);
    EXPECT_EQ(law.GetRampLength(), 1440);
    law.SetInterpolationTime(10.f);
    EXPECT_EQ(law.GetRampLength(), 480);
    law.SetSamplerate(96000.f);
    EXPECT_EQ(law.GetRampLength(), 960);
    law.SetSamplerate(0.f);  // refused: the period keeps its length
    EXPECT_EQ(law.GetRampLength(), 960);
}

// A period shorter than one sample must not stall the audio thread.
TEST(AmplitudePanning, PeriodIsNeverShorterThanOneSample)
{
    float const times[] = {0.f, 0.001f, -5.f, NAN};
    for (float ms : times) {
        DirectLaw law(1, 1);
        law.SetInterpolationTime(ms);
        EXPECT_EQ(law.GetRampLength(), 1) << ms;
        law.SetSourcePosition(0, {0.5f, 0.f, 0.f}, false);
        Buffers in(1, 64, 1.f), out(1, 64, 0.f);
        law.Process(out.get(), in.get(), 64);
        EXPECT_EQ(law.GetRampPosition(), 0);
        EXPECT_FLOAT_EQ(out.data[0][63], 0.5f) << ms;
    }
    DirectLaw slow(1, 1);
    slow.SetInterpolationTime(1e30f);
    EXPECT_GT(slow.GetRampLength(), 1000000);
    // A very low rate that would round the period to 0 samples.
    DirectLaw lowRate(1, 1);
    lowRate.SetSamplerate(10.f);
    lowRate.SetInterpolationTime(30.f);
    EXPECT_EQ(lowRate.GetRampLength(), 1);
}

// Raising the counts after construction grows every gain array with them.
TEST(AmplitudePanning, CountsResizeEveryArray)
{
    DirectLaw law(1, 2);
    law.SetSourcePosition(0, {0.1f, 0.2f, 0.f}, false);
    law.SetNumInputs(4);
    law.SetSourcePosition(3, {0.3f, 0.4f, 0.f}, false);
    std::vector<float> gains(8, -1.f);
    law.GetGains(gains.data());
    EXPECT_FLOAT_EQ(gains[0], 0.1f);
    EXPECT_FLOAT_EQ(gains[1], 0.2f);
    EXPECT_EQ(gains[2], 0.f);
    EXPECT_FLOAT_EQ(gains[7], 0.4f);

    law.SetNumOutputs(3);
    law.SetSourcePosition(2, {1.f, 2.f, 3.f}, false);
    std::vector<float> wide(12, -1.f);
    law.GetGains(wide.data());
    EXPECT_FLOAT_EQ(wide[0], 0.1f);   // kept
    EXPECT_FLOAT_EQ(wide[1], 0.2f);
    EXPECT_EQ(wide[2], 0.f);          // new column
    EXPECT_FLOAT_EQ(wide[8], 3.f);

    Buffers in(4, 3000, 1.f), out(3, 3000, 0.f);
    law.Process(out.get(), in.get(), 3000);
    law.Process(out.get(), in.get(), 3000);
    EXPECT_NEAR(out.data[2][2999], 3.f, 1e-5);  // input 2 on output 2; others feed 0
}

// Every law, configured and positioned, processes without allocating.
TEST(AmplitudePanning, NoPannerAllocatesInProcess)
{
    struct Case {
        char const* type;
        char const* subType;
        unsigned int outputs;
    };
    Case const cases[] = {
        {"xy", "direct", 2},       {"ms", "direct", 2},      {"ab", "direct", 2},
        {"surround", "direct", 4}, {"panr", "direct", 8},    {"angular", "direct", 6},
        {"vbap2d", "direct", 8},   {"vbap", "direct", 8},    {"dbap", "direct", 6},
        {"dbap3d", "direct", 6},   {"bformat", "direct", 4}, {"hoa2d", "direct", 7},
        {"hoa3d", "direct", 16},   {"vdbap", "direct", 8},   {"vbap", "diffuse", 8},
        {"nonesuch", "direct", 4},
    };
    unsigned int const inputs = 3, frames = 256;
    for (Case const& c : cases) {
        std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(inputs, c.outputs, c.type, c.subType));
        p->Configure(48000.f, frames, true);
        for (unsigned int i = 0; i < inputs; ++i)
            p->SetSourcePosition(i, {0.3f * i, 1.f, 0.2f}, false);
        Buffers in(inputs, frames, 0.5f), out(c.outputs, frames, 0.f);
        short const active[3] = {1, 0, 1};
        vorntest::AllocationScope scope;
        for (int block = 0; block < 20; ++block) {
            p->Process(out.get(), in.get(), frames);
            p->ProcessAdding(out.get(), in.get(), frames, active);
        }
        EXPECT_EQ(scope.Count(), 0u) << c.type << " " << c.subType;
        if (std::strcmp(c.type, "bformat") == 0 || std::strncmp(c.type, "hoa", 3) == 0) {
            // The ambisonic laws re-encode a moving source in place.
            vorntest::AllocationScope moving;
            for (int block = 0; block < 20; ++block) {
                p->SetSourcePosition(block % inputs, {0.1f * block - 1.f, 1.f, 0.05f * block}, false);
                p->Process(out.get(), in.get(), frames);
            }
            EXPECT_EQ(moving.Count(), 0u) << c.type << " moving";
        }
    }
}

// Counts raised after construction: every law sizes its own tables with the
// gain arrays, so positions, layouts and processing stay in bounds.
TEST(AmplitudePanning, EveryLawFollowsCountChanges)
{
    struct Case {
        char const* type;
        unsigned int outputs, grownOutputs;
    };
    Case const cases[] = {
        {"xy", 2, 3},      {"ms", 2, 3},       {"ab", 2, 2},      {"surround", 3, 4},
        {"panr", 4, 12},   {"angular", 3, 7},  {"vbap2d", 2, 6},  {"vbap", 4, 9},
        {"dbap", 3, 8},    {"dbap3d", 3, 8},   {"bformat", 3, 4}, {"hoa2d", 3, 7},
        {"hoa3d", 4, 16},  {"vdbap", 4, 10},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(1, c.outputs, c.type, "direct"));
        ASSERT_EQ(dynamic_cast<Vorn::NullPanning*>(p.get()), nullptr);
        p->SetSourcePosition(0, {0.2f, 1.f, 0.1f}, false);
        p->SetNumInputs(5);
        p->SetNumOutputs(c.grownOutputs);
        unsigned int const outputs = std::max(p->GetNumOutputs(), c.outputs);
        std::vector<Vorn::CartesianVector> layout;
        for (unsigned int k = 0; k < outputs; ++k)
            layout.emplace_back(std::cos(1.3f * k), std::sin(1.3f * k), k % 2 ? 0.5f : -0.3f);
        p->SetLoudspeakerPositions(layout.data());
        for (unsigned int i = 0; i < 5; ++i)
            p->SetSourcePosition(i, {0.3f * i - 0.5f, 0.8f, 0.2f}, false);
        Buffers in(5, 2048, 0.25f), out(outputs, 2048, 0.f);
        for (int block = 0; block < 3; ++block)
            p->Process(out.get(), in.get(), 2048);
        for (auto const& channel : out.data)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
    }
}

// Coordinates near the float range overflow inside a law; the row keeps only
// finite gains, so the mix stays finite (these two layouts gave NaN rows).
TEST(AmplitudePanning, GainsThatOverflowBecomeSilence)
{
    using Vorn::CartesianVector;
    struct Case {
        char const* type;
        std::vector<CartesianVector> layout;
        CartesianVector source;
    };
    Case const cases[] = {
        {"vbap2d",
         {{0.166979f, 0.345892f, -1e30f}, {-2.67286f, 1.72859f, -0.1204f}, {-1.72844f, -0.801827f, 0.0410433f}},
         {-1.f, 3e38f, -2.05384f}},
        {"vbap",
         {{1.f, 0.490746f, -0.434951f},
          {1.00611f, -1.23836f, -1.11132f},
          {2.05836f, -2.67791f, 3e38f},
          {2.33759f, 1.93065f, 0.0249334f},
          {1.50141f, 2.97193f, 0.57776f}},
         {0.3f, -2.9f, 1.8f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        auto const n = static_cast<unsigned int>(c.layout.size());
        std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(1, n, c.type, "direct"));
        auto* law = dynamic_cast<Vorn::AmplitudePanning*>(p.get());
        ASSERT_NE(law, nullptr);
        law->SetLoudspeakerPositions(c.layout.data());
        for (CartesianVector const& s : {c.source, CartesianVector(0.3f, 0.4f, 0.5f), c.source}) {
            law->SetSourcePosition(0, s, false);
            for (float g : pantest::RowFor(*law, s))
                ASSERT_TRUE(std::isfinite(g));
        }
        Buffers in(1, 512, 0.25f), out(n, 512, 0.f);
        law->Process(out.get(), in.get(), 512);
        for (auto const& channel : out.data)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
    }
}
