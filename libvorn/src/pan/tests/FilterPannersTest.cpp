// The panners built on delay lines and the signal matrix: reverb panning
// (with its mixing matrix) and AB stereo.
#include "PanTestHelpers.h"
#include "filters/VornSignalMatrix.h"
#include "pan/VornNullPanning.h"
#include "pan/VornReverbPanning.h"
#include "pan/VornStereoABPanning.h"
#include "room/VornReverbMixingMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using Vorn::CartesianVector;

namespace {

using pantest::Buffers;

}  // namespace

// Small shapes pin exact entries here, while the next test checks only the overall scale over many
// shapes.
TEST(ReverbMixingMatrix, WorkedExamples)
{
    struct Case {
        unsigned int inputs, outputs;
        std::vector<float> expected;  // row by row
    };
    // h is 1/sqrt(2). In the 4x2 case each column sums to -2h, whose square is 2, so the two
    // columns together give 4, a quarter of 4 squared.
    float const h = 0.70710678f;
    Case const cases[] = {
        {4, 4, {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, 0.5f}},
        {2, 2, {-0.35355339f, -0.35355339f, -0.35355339f, -0.35355339f}},
        {4, 2, {-h, -h, -h, -h, h, -h, -h, h}},
    };
    for (Case const& c : cases) {
        tarnodsp::Matrix<float> const m = Vorn::ComputeReverbMixingMatrix(c.inputs, c.outputs);
        // Both sizes must match before the loops run: they index m by the expected counts and
        // would read past a smaller matrix.
        ASSERT_EQ(m.GetNumRows(), c.inputs);
        ASSERT_EQ(m.GetNumColumns(), c.outputs);
        // The expected values are flat with one row per input, so entry (2, 1) of the 4x2 case
        // sits at 2 * 2 + 1 = 5.
        for (unsigned int i = 0; i < c.inputs; ++i)
            for (unsigned int j = 0; j < c.outputs; ++j)
                EXPECT_NEAR(m[i][j], c.expected[i * c.outputs + j], 1e-6) << c.inputs << "x" << c.outputs;
    }
}

TEST(ReverbMixingMatrix, ScaledForEveryShape)
{
    // The counts mix powers of two with others, and some shapes have more outputs than inputs.
    for (unsigned int n : {1u, 3u, 8u, 12u, 16u, 64u, 70u})
        for (unsigned int m : {1u, 2u, 5u, 8u, 12u, 16u, 22u}) {
            tarnodsp::Matrix<float> const g = Vorn::ComputeReverbMixingMatrix(n, m);
            double s = 0;
            for (unsigned int j = 0; j < m; ++j) {
                double column = 0;
                for (unsigned int i = 0; i < n; ++i) {
                    ASSERT_TRUE(std::isfinite(g[i][j]));
                    column += g[i][j];
                }
                s += column * column;
            }
            // A column sum is what one output gets when every input carries 1, so s is the total
            // output power for identical inputs. It must be n squared over 4 whatever m is, for
            // example 16 for 8 inputs. The tolerance grows with n squared too, which keeps the
            // relative error limit the same for 1 and 70 inputs.
            EXPECT_NEAR(s, 0.25 * n * n, 1e-3 * n * n) << n << "x" << m;
        }
    tarnodsp::Matrix<float> const empty = Vorn::ComputeReverbMixingMatrix(0, 4);
    EXPECT_EQ(empty.GetNumRows(), 0u);
}

TEST(ReverbPanning, EveryInputIsMixedWhateverTheFlags)
{
    Vorn::ReverbPanning reverb(2, 2);
    reverb.SetSourcePosition(0, {5, 5, 5}, true);  // ignored
    reverb.SetLoudspeakerPositions(nullptr);
    Buffers in(2, 1323, 0.f), out(2, 1323, 0.f);
    std::fill(in.data[1].begin(), in.data[1].end(), 1.f);
    // The silent input is flagged active and the one carrying ones inactive. Output equal to row 1
    // of the matrix therefore shows that the flags have no effect.
    short const flags[2] = {1, 0};
    // One block of 1323 samples is as long as the 30 ms gain ramp at 44.1 kHz, so the gains have
    // settled by the last block.
    for (int block = 0; block < 3; ++block)
        reverb.Process(out.get(), in.get(), 1323, flags);
    tarnodsp::Matrix<float> const m = Vorn::ComputeReverbMixingMatrix(2, 2);
    EXPECT_NEAR(out.data[0][1000], m[1][0], 1e-6);
    EXPECT_NEAR(out.data[1][1000], m[1][1], 1e-6);

    Buffers added(2, 1323, 1.f);
    // No ramp is left at this point, so even sample 10 has the full gain on top of the 1 already
    // in the buffer.
    reverb.ProcessAdding(added.get(), in.get(), 1323, flags);
    EXPECT_NEAR(added.data[0][10], 1.f + m[1][0], 1e-6);
}

TEST(ReverbPanning, CountChangesRebuildTheMixing)
{
    Vorn::ReverbPanning reverb(8, 4);
    reverb.SetInterpolationTime(100.f);
    // 100 ms at 44100 Hz make 4410 samples.
    EXPECT_EQ(reverb.GetMixing()->GetRampLength(), 4410);
    // An interpolation time set earlier does not survive a change of count and has to be set
    // again.
    reverb.SetNumOutputs(8);
    EXPECT_EQ(reverb.GetMixing()->GetNumOutputs(), 8u);
    EXPECT_EQ(reverb.GetMixing()->GetRampLength(), 1323);  // a new matrix: 30 ms again
    reverb.SetNumInputs(4);
    EXPECT_EQ(reverb.GetMixing()->GetNumInputs(), 4u);
    EXPECT_EQ(reverb.GetNumInputs(), 4u);
}

// More inputs than the shared 64-entry all-active table.
TEST(ReverbPanning, SeventyInputs)
{
    unsigned int const n = 70;
    Vorn::ReverbPanning reverb(n, 2);
    Buffers in(n, 256, 0.5f), out(2, 256, 0.f);
    // Process overwrites and ProcessAdding then adds the same mix, so each pass ends at twice the
    // mix instead of piling up over the passes. The 24 calls cover 6144 samples, well past the
    // ramp.
    for (int block = 0; block < 12; ++block) {
        reverb.Process(out.get(), in.get(), 256);
        reverb.ProcessAdding(out.get(), in.get(), 256);
    }
    tarnodsp::Matrix<float> const m = Vorn::ComputeReverbMixingMatrix(n, 2);
    double expected = 0;
    for (unsigned int i = 0; i < n; ++i)
        expected += 2 * 0.5 * m[i][0];
    EXPECT_NEAR(out.data[0][255], expected, 1e-3);
}

TEST(StereoAB, CreateAndSilenceBeforePositions)
{
    // One output cannot carry a stereo pair, so Create hands back a null panner rather than a null
    // pointer.
    std::unique_ptr<Vorn::Pan> mono(Vorn::StereoABPanning::Create(1, 1));
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(mono.get()), nullptr);
    Vorn::StereoABPanning ab(1, 2);
    // The outputs start at 3, so reading 0 proves that Process overwrote them.
    Buffers in(1, 512, 1.f), out(2, 512, 3.f);
    ab.Process(out.get(), in.get(), 512);
    EXPECT_EQ(out.data[0][400], 0.f);
    EXPECT_EQ(out.data[1][400], 0.f);
}

TEST(StereoAB, DelaysAndGainsOfAPosition)
{
    struct Case {
        CartesianVector position;
        float leftGain, rightGain;
        int leftDelay, rightDelay;  // samples at 48 kHz
    };
    // The centre delay is 48 samples, 1 ms. A source at +x moves it by 12 samples each way, so the
    // right channel comes first at 36 and louder, the left at 60 and softer. The front gain
    // 0.76710 is 0.44936 * (1 + 0.70710678).
    Case const cases[] = {
        {{0, 0, 0}, 0.44936f, 0.44936f, 48, 48},
        {{0, 1, 0}, 0.76710f, 0.76710f, 48, 48},
        {{3, 0, 0}, 0.44936f * (1 - 0.70710678f), 0.44936f * (1 + 0.70710678f), 60, 36},
        {{0, 0, 2}, 0.44936f, 0.44936f, 48, 48},  // overhead: no direction
    };
    for (Case const& c : cases) {
        Vorn::StereoABPanning ab(1, 2);
        ab.Configure(48000.f, 128, true);
        ab.SetSourcePosition(0, c.position, true);
        Buffers in(1, 128, 0.f), out(2, 128, 0.f);
        // With a single impulse as input, the index of the output peak gives the delay and its
        // height the gain.
        in.data[0][0] = 1.f;
        ab.Process(out.get(), in.get(), 128);
        EXPECT_NEAR(out.data[0][c.leftDelay], c.leftGain, 1e-4);
        EXPECT_NEAR(out.data[1][c.rightDelay], c.rightGain, 1e-4);
        // The energy of the whole block must equal the squared gain of that one peak, so nothing
        // may be smeared over neighbouring samples.
        float energy = 0;
        for (int k = 0; k < 128; ++k)
            energy += out.data[0][k] * out.data[0][k];
        EXPECT_NEAR(energy, c.leftGain * c.leftGain, 1e-5);
    }
}

TEST(StereoAB, TransitionsInactiveInputsAndInPlace)
{
    Vorn::StereoABPanning ab(1, 2);
    ab.Configure(48000.f, 480, true);
    ab.SetSourcePosition(0, {0, 1, 0}, false);
    Buffers in(1, 480, 1.f), out(2, 480, 0.f);
    ab.Process(out.get(), in.get(), 480);  // 10 ms: still on the way
    EXPECT_LT(ab.GetVoice(0).leftGain.currentValue, 0.5f);
    // These blocks bring the total to 40 ms, by which time the gain has reached its target.
    for (int block = 0; block < 3; ++block)
        ab.Process(out.get(), in.get(), 480);
    EXPECT_NEAR(ab.GetVoice(0).leftGain.currentValue, 0.7671f, 1e-4);

    short const off[1] = {0};
    Buffers kept(2, 480, 2.f);
    // An inactive input adds nothing here, whereas Process below still clears the outputs.
    ab.ProcessAdding(kept.get(), in.get(), 480, off);
    EXPECT_EQ(kept.data[1][100], 2.f);
    ab.Process(kept.get(), in.get(), 480, off);
    EXPECT_EQ(kept.data[1][100], 0.f);

    // More inputs: gains kept, delay lines emptied.
    ab.SetNumInputs(3);
    EXPECT_NEAR(ab.GetVoice(0).leftGain.currentValue, 0.7671f, 1e-4);
    EXPECT_EQ(ab.GetNumInputs(), 3u);

    // The left output may be the input buffer itself.
    Vorn::StereoABPanning a(1, 2), b(1, 2);
    // Two panners are needed because each keeps its own delay lines. They get the same setup, so
    // only the buffer layout differs.
    for (Vorn::StereoABPanning* p : {&a, &b}) {
        p->Configure(48000.f, 256, true);
        p->SetSourcePosition(0, {2, 1, 0}, true);
    }
    std::vector<float> signal(256);
    for (int k = 0; k < 256; ++k)
        signal[k] = std::sin(0.05f * k);
    Buffers separateIn(1, 256), separateOut(2, 256);
    std::copy(signal.begin(), signal.end(), separateIn.data[0].begin());
    a.Process(separateOut.get(), separateIn.get(), 256);
    std::vector<float> shared = signal, right(256);
    float* inPlaceIn[1] = {shared.data()};
    // Writing the left output destroys the input, so the right channel comes out correct only if
    // it does not depend on reading the input afterwards.
    float* inPlaceOut[2] = {shared.data(), right.data()};
    b.Process(inPlaceOut, inPlaceIn, 256);
    for (int k = 0; k < 256; ++k) {
        ASSERT_FLOAT_EQ(shared[k], separateOut.data[0][k]);
        ASSERT_FLOAT_EQ(right[k], separateOut.data[1][k]);
    }
}
