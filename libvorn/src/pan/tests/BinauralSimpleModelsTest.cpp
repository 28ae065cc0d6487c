// The ITD-only (early), diffuse-field (IACC) and spherical-harmonics models.
#include "filters/VornKernelForm.h"
#include "pan/VornBinauralPanningIACCModel.h"
#include "pan/VornBinauralPanningITDModel.h"
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"
#include "pan/VornNullPanning.h"

#include "AllocationCounter.h"
#include "BinauralTestUtils.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace binauraltest;
using Vorn::BinauralPanningIACC;
using Vorn::BinauralPanningITD;
using Vorn::BinauralPanningSphericalHarmonics;

namespace {

// Tests three panners that need no HRTF set here. The early model is checked through the delays
// and gains it derives from the lateral source position, then through its rendered output. The
// diffuse model takes two signals and is checked through its sum and difference paths, its scaling
// with the input count and the bit equality of its SSE and AVX2 forms. The spherical-harmonics
// model is only checked for staying silent until a set is loaded. Create answers channel counts a
// model does not support with a NullPanning, which this helper recognises; a null pointer does not
// count as one.
bool isNull(Vorn::Pan* p)
{
    return dynamic_cast<Vorn::NullPanning*>(p) != nullptr;
}

}  // namespace

TEST(BinauralEarly, DelaysAndGainsFollowTheLateralLaw)
{
    // The expected g is -0.35 times x, with x divided by the distance once the source is more than
    // 1 m away. So (0.5, 0, 0) gives -0.175, (-3, 0, 0) gives 0.35, and (1, 0, 1), at 1.414 m,
    // gives -0.35 * 0.7071. Sources straight ahead, behind or at the centre give 0.
    struct Case {
        Vorn::CartesianVector position;
        float g;
    } const cases[] = {{{1, 0, 0}, -0.35f},   {{0.5f, 0, 0}, -0.175f}, {{-3, 0, 0}, 0.35f},
                       {{0, 1, 0}, 0.0f},     {{0, -2, 0}, 0.0f},      {{0, 0, 0}, 0.0f},
                       {{0.6f, 0.8f, 0}, -0.21f}, {{1, 0, 1}, -0.35f * 0.70710678f}};
    for (auto const& c : cases) {
        BinauralPanningITD pan(1, 2);
        pan.Configure(44100.0f, 256, true);
        pan.SetSourcePosition(0, c.position, false);
        auto const& v = pan.GetVoice(0);
        // For a source at the right g is negative, so the left ear is later (1.35 against 0.65)
        // and quieter (0.357 against 1.057).
        EXPECT_NEAR(v.leftDelay.GetDelay(), 1.0f - c.g, 1e-5);
        EXPECT_NEAR(v.rightDelay.GetDelay(), 1.0f + c.g, 1e-5);
        // Nothing has been rendered yet, so the target of the gain ramp is compared rather than
        // its current value.
        EXPECT_NEAR(v.leftGain.GetTargetValue(), 0.70710677f + c.g, 1e-5);
        EXPECT_NEAR(v.rightGain.GetTargetValue(), 0.70710677f - c.g, 1e-5);
    }
}

TEST(BinauralEarly, RendersDelayedScaledEarsAndIgnoresTheHeadSettings)
{
    auto render = [](bool changeHead) {
        BinauralPanningITD pan(1, 2);
        pan.Configure(44100.0f, 128, true);
        // The head settings are changed before the position is set, so a model that used them
        // would already compute different delays for this source.
        if (changeHead) {
            pan.SetITDType(Vorn::BinauralPanning::BasicModel);
            pan.SetListenerHeadRadius(0.3f);
        }
        pan.SetSourcePosition(0, {1, 0, 0}, false);
        std::vector<float> left, right;
        Render(pan, std::vector<float>(4096, 1.0f), 128, left, right);
        return std::make_pair(left, right);
    };
    auto const plain = render(false);
    // A constant input hides the delay once it has passed, leaving the gains 0.707107 - 0.35 and
    // 0.707107 + 0.35.
    EXPECT_NEAR(plain.first.back(), 0.357107f, 1e-4);
    EXPECT_NEAR(plain.second.back(), 1.057107f, 1e-4);
    // Exact equality of both ears: even a small influence of the head settings on delay or gain
    // would show in the fade-in.
    EXPECT_EQ(render(true), plain);

    // A fresh panner without positions and an inactive input are silent.
    BinauralPanningITD fresh(1, 2);
    fresh.Configure(44100.0f, 128, true);
    std::vector<float> left, right;
    Render(fresh, std::vector<float>(512, 1.0f), 128, left, right);
    EXPECT_EQ(Peak(left, 0) + Peak(right, 0), 0.0f);
}

// Hosts may hand the input buffer in as an output, while the source moves
// (the ears' delays glide apart): the result is the same.
TEST(BinauralEarly, OutputThatIsTheInputGivesTheSameResult)
{
    auto render = [](bool inPlace, bool leftInPlace) {
        BinauralPanningITD pan(1, 2);
        pan.Configure(44100.0f, 64, true);
        pan.SetSourcePosition(0, {0.6f, 0.8f, 0}, true);
        std::vector<float> const x = Sine(2048, 0.05L);
        std::vector<float> out;
        for (std::size_t start = 0, k = 0; start < x.size(); start += 64, ++k) {
            // Moves the source in blocks 2, 7, 12 and so on. These block numbers are even and odd
            // in turn, so the source jumps between -0.8 on the left and 1.0 on the right.
            if (k % 5 == 2)
                pan.SetSourcePosition(0, {k % 2 ? 1.0f : -0.8f, 0.3f, 0}, false);
            // The input is copied afresh for each block because an in-place run overwrites it.
            std::vector<float> a(x.begin() + start, x.begin() + start + 64), b(64), c(64);
            float* ins[1] = {a.data()};
            float* outs[2] = {b.data(), c.data()};
            // Only one ear shares the input buffer. A model that wrote this ear before reading the
            // input for the other one would give a different result.
            if (inPlace)
                outs[leftInPlace ? 0 : 1] = a.data();
            pan.Process(outs, ins, 64);
            // Collected through outs rather than b and c, so that the shared buffer is read when
            // it holds the ear.
            out.insert(out.end(), outs[0], outs[0] + 64);
            out.insert(out.end(), outs[1], outs[1] + 64);
        }
        return out;
    };
    std::vector<float> const apart = render(false, false);
    EXPECT_EQ(render(true, true), apart);
    EXPECT_EQ(render(true, false), apart);
}

TEST(BinauralDiffuse, SumAndDifferencePaths)
{
    auto run = [](std::vector<float> const& a, std::vector<float> const& b, short flagA, short flagB,
                  std::vector<float>& l, std::vector<float>& r) {
        BinauralPanningIACC pan(2, 2);
        pan.Configure(44100.0f, 512, true);
        l.assign(a.size(), 0.0f);
        r.assign(a.size(), 0.0f);
        // Process takes pointers to non-const samples, so the run works on copies and the caller's
        // signals stay as they were.
        std::vector<float> x = a, y = b;
        float* ins[2] = {x.data(), y.data()};
        float* outs[2] = {l.data(), r.data()};
        short const flags[2] = {flagA, flagB};
        pan.Process(outs, ins, a.size(), flags);
    };
    std::vector<float> const s = Sine(512, 0.05L);
    std::vector<float> minus(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        minus[i] = -s[i];
    std::vector<float> l, r;
    // With equal inputs the difference is zero and both ears get the same sum, bit for bit.
    run(s, s, 1, 1, l, r);  // fully correlated: no difference path
    EXPECT_EQ(l, r);
    // Equal ears could also be silent ears, so a real level is asked for as well.
    EXPECT_GT(Peak(l, 100), 0.1f);
    run(s, minus, 1, 1, l, r);  // opposite: no sum path
    for (std::size_t i = 0; i < l.size(); ++i)
        ASSERT_FLOAT_EQ(l[i], -r[i]);

    // Only input 1 active equals input 0 silent and input 1 active.
    std::vector<float> l2, r2;
    // Input 0 holds a full signal here but its flag is 0, so it must count as silence and not be
    // mixed in.
    run(s, s, 0, 1, l, r);
    run(std::vector<float>(512, 0.0f), s, 1, 1, l2, r2);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);

    std::unique_ptr<Vorn::Pan> one(BinauralPanningIACC::Create(1, 2));
    std::unique_ptr<Vorn::Pan> three(BinauralPanningIACC::Create(2, 3));
    EXPECT_TRUE(isNull(one.get()));
    EXPECT_TRUE(isNull(three.get()));
}

TEST(BinauralDiffuse, AddingScalesWithTheInputCountAndAllocatesNothing)
{
    std::vector<float> const a = Sine(256, 0.07L), b = Sine(256, 0.11L);
    auto adding = [&](unsigned int inputs) {
        BinauralPanningIACC pan(inputs, 2);
        pan.Configure(44100.0f, 256, true);
        // The inputs after the first two carry a constant 0.5. If they were mixed in, the exact
        // scaling checked below would fail.
        std::vector<std::vector<float>> in(inputs, std::vector<float>(256, 0.5f));
        in[0] = a;
        in[1] = b;
        std::vector<float*> ins;
        for (auto& v : in)
            ins.push_back(v.data());
        std::vector<float> l(256, 0.0f), r(256, 0.0f);
        float* outs[2] = {l.data(), r.data()};
        vorntest::AllocationScope scope;
        pan.ProcessAdding(outs, ins.data(), 256);
        EXPECT_EQ(scope.Count(), 0u);
        return l;
    };
    // Going from 2 to 8 inputs multiplies the count by 4 and must double the output, its square
    // root.
    std::vector<float> const two = adding(2), eight = adding(8);
    for (std::size_t i = 0; i < two.size(); ++i)
        ASSERT_NEAR(eight[i], 2.0f * two[i], 1e-5f + 1e-5f * std::fabs(two[i]));
}

TEST(BinauralDiffuse, EightLaneFormGivesTheFrameByFrameBits)
{
    if (!Vorn::KernelForm::Avx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    // Prepared and plain adding, and Process, over blocks that are not whole
    // steps of eight; outputs start from a level of their own.
    auto render = [](Vorn::KernelForm::Form form) {
        // The forced form is set for the whole process, and before the panners are built, so their
        // construction and setup run under it too.
        EXPECT_TRUE(Vorn::KernelForm::Force(form));
        std::vector<std::unique_ptr<BinauralPanningIACC>> pans;
        // The first two panners are prepared together and then added, the third is added without
        // preparation and the fourth uses Process.
        for (unsigned int inputs : {2u, 8u, 2u, 3u})
            pans.emplace_back(new BinauralPanningIACC(inputs, 2));
        for (auto& p : pans)
            p->Configure(48000.0f, 64, true);
        std::vector<float> out;
        unsigned int seed = 7;
        // Of the block lengths only 64 and 40 are multiples of eight; 17, 1 and 63 leave a
        // remainder. The three rounds carry filter state from odd blocks into whole ones.
        for (int round = 0; round < 3; ++round)
            for (unsigned long n : {64ul, 17ul, 1ul, 40ul, 63ul}) {
                std::vector<std::vector<std::vector<float>>> in(pans.size());
                std::vector<std::vector<float*>> ins(pans.size());
                for (std::size_t k = 0; k < pans.size(); ++k) {
                    in[k].assign(pans[k]->GetNumInputs(), std::vector<float>(n));
                    for (auto& c : in[k])
                        for (float& v : c) {
                            // The generator relies on unsigned wrap-around and starts from the
                            // same seed in each render, so both forms get identical input. The
                            // upper 23 bits divided by 4194304, less 1, give values from -1 up to
                            // just below 1.
                            seed = seed * 1664525u + 1013904223u;
                            v = static_cast<float>(static_cast<int>(seed >> 9)) / 4194304.0f - 1.0f;
                        }
                    for (auto& c : in[k])
                        ins[k].push_back(c.data());
                }
                // The first two through PrepareTogether, as the renderer runs them.
                BinauralPanningIACC* prepared[2] = {pans[0].get(), pans[1].get()};
                float** preparedIn[2] = {ins[0].data(), ins[1].data()};
                float const scales[2] = {0.35f, 0.6f};
                // Must come before ProcessAdding for the same block, with the same inputs and
                // length, since the adding call works on what was prepared.
                BinauralPanningIACC::PrepareTogether(prepared, preparedIn, scales, 2, n);
                for (std::size_t k = 0; k < pans.size(); ++k) {
                    std::vector<float> l(n, 0.125f), r(n, -0.25f);
                    float* outs[2] = {l.data(), r.data()};
                    if (k == 3)
                        pans[k]->Process(outs, ins[k].data(), n);
                    else
                        pans[k]->ProcessAdding(outs, ins[k].data(), n);
                    out.insert(out.end(), l.begin(), l.end());
                    out.insert(out.end(), r.begin(), r.end());
                }
            }
        return out;
    };
    std::vector<float> const frames = render(Vorn::KernelForm::Sse), eight = render(Vorn::KernelForm::Avx2);
    // Goes back to automatic choice before any assertion can leave the test, so that later tests
    // do not run with a forced form.
    Vorn::KernelForm::Force(Vorn::KernelForm::Automatic);
    ASSERT_EQ(frames.size(), eight.size());
    // Compares bits, so even 0 and -0 would count as different. The size check above keeps the
    // read within both buffers.
    EXPECT_EQ(0, std::memcmp(frames.data(), eight.data(), frames.size() * sizeof(float)));
    // The outputs start at 0.125 and -0.25, so a peak above 0.5 shows that the panners really
    // added something.
    EXPECT_GT(Peak(eight, 0), 0.5f);
}

// Without a ".shb" set (BinauralSphericalHarmonicsTest.cpp loads real ones).
TEST(BinauralSphericalHarmonics, WithoutASetTheOutputStaysSilent)
{
    BinauralPanningSphericalHarmonics pan(2, 2);
    pan.Configure(44100.0f, 128, true);
    // A name that does not end in ".shb" is refused with false, whereas a ".shb" file that cannot
    // be opened throws.
    EXPECT_FALSE(pan.LoadFromFile("set.hrtf"));
    EXPECT_FALSE(pan.LoadFromFile(""));
    testing::internal::CaptureStderr();
    EXPECT_THROW(pan.LoadFromFile("no_such_set.shb"), tarnodsp::TarnoDspException);
    testing::internal::GetCapturedStderr();
    auto const* info = pan.GetSphericalHarmonicInfo();
    EXPECT_EQ(info->numChannels, 0u);
    EXPECT_EQ(info->numFrequencyBins, 0u);
    EXPECT_EQ(info->maxOrder, 0u);
    pan.SetSourcePosition(0, {1, 0, 0}, false);
    pan.SetSourcePosition(1, {0, 1, 0}, false);
    // The outputs start at 5, so Process has to write the silence and not merely leave the buffers
    // alone.
    std::vector<float> a(128, 1.0f), b(128, 1.0f), l(128, 5.0f), r(128, 5.0f);
    float* ins[2] = {a.data(), b.data()};
    float* outs[2] = {l.data(), r.data()};
    pan.Process(outs, ins, 128);
    EXPECT_EQ(Peak(l, 0) + Peak(r, 0), 0.0f);

    std::unique_ptr<Vorn::Pan> four(BinauralPanningSphericalHarmonics::Create(2, 4));
    EXPECT_TRUE(isNull(four.get()));
}
