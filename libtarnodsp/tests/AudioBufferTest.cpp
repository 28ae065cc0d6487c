/*
 * Exercises a float buffer with one pointer per channel, in two forms: one owns a single block of
 * samples, the other wraps channel pointers supplied by the caller. The tests follow what happens
 * to that pointer table and to ownership through construction, resizing, copying, permuting and
 * assignment. The later ones move samples between buffers with offsets, gains and ramps, then
 * measure, fold, compare and print them. Expected values are small enough to work out by hand, and
 * many cases sit on a limit such as 64 channels, no frames or no channels.
 */
#include "TarnoDspAudioBuffer.h"
#include "TarnoDspException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using tarnodsp::AudioBuffer;

// Gives each sample a value that names its place, such as 103 for channel 1, frame 3, so a swapped
// channel or shifted frame shows up. The values stay distinct while there are at most 100 frames.
void fillRamp(AudioBuffer& b)
{
    for (unsigned int c = 0; c < b.numChannels; ++c)
        for (unsigned int f = 0; f < b.numFrames; ++f)
            b.channels[c][f] = static_cast<float>(100 * c + f);
}

TEST(AudioBuffer, OwningLayoutAndClearedChannelTable)
{
    AudioBuffer b(3, 5);
    EXPECT_TRUE(b.ownsData);
    ASSERT_NE(b.data, nullptr);
    // Channels lie back to back in the one block, a frame count apart, so channel 2 starts at data
    // + 10.
    for (unsigned int c = 0; c < 3; ++c)
        EXPECT_EQ(b.channels[c], b.data + 5 * c);
    for (unsigned int c = 3; c < AudioBuffer::MaxChannels; ++c)
        EXPECT_EQ(b.channels[c], nullptr);
}

TEST(AudioBuffer, MoreThan64ChannelsIsRefusedAndNothingOverruns)
{
    // All 65 pointers refer to real storage, so the channel count alone is the reason for refusal.
    std::vector<float> storage(65 * 4);
    std::vector<float*> pointers(65);
    for (unsigned int c = 0; c < 65; ++c)
        pointers[c] = storage.data() + 4 * c;
    // The exception's message also goes to stderr, which is captured here so that its text can be
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_THROW(AudioBuffer(65, 4), tarnodsp::TarnoDspException);
    EXPECT_THROW(AudioBuffer(pointers.data(), 65, 4, 0), tarnodsp::TarnoDspException);
    AudioBuffer b(2, 4);
    fillRamp(b);
    float* const before = b.data;
    // A refused Resize must keep the old block and its samples, so the limit has to be tested
    // before anything is released.
    EXPECT_THROW(b.Resize(100, 4), tarnodsp::TarnoDspException);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("at most 64"), std::string::npos);
    EXPECT_EQ(b.numChannels, 2u);  // left as it was
    EXPECT_EQ(b.data, before);
    EXPECT_EQ(b.channels[1][3], 103.0f);
    // 64 is the last accepted count, and the final channel starts at sample 4 * 63 = 252.
    AudioBuffer full(pointers.data(), 64, 4, 0);
    EXPECT_EQ(full.channels[63], storage.data() + 4 * 63);
}

TEST(AudioBuffer, WrappingUsesTheCallersMemoryWithAnOffset)
{
    std::vector<float> a(8, 1.0f), b(8, 2.0f);
    float* pointers[2] = {a.data(), b.data()};
    // Six frames from offset 2 cover elements 2 to 7 of each vector, so Fill leaves element 1
    // alone and reaches element 7.
    AudioBuffer w(pointers, 2, 6, 2);
    EXPECT_FALSE(w.ownsData);
    EXPECT_EQ(w.data, nullptr);
    w.Fill(5.0f);
    EXPECT_EQ(a[1], 1.0f);
    EXPECT_EQ(a[2], 5.0f);
    EXPECT_EQ(b[7], 5.0f);
    AudioBuffer copy(w);  // a wrapper of the same pointers
    EXPECT_FALSE(copy.ownsData);
    EXPECT_EQ(copy.channels[1], b.data() + 2);
    w.Resize(2, 6);  // to its own size: now owns storage, freed by the destructor
    EXPECT_TRUE(w.ownsData);
    EXPECT_NE(w.data, nullptr);
    EXPECT_NE(w.channels[0], a.data() + 2);
}

TEST(AudioBuffer, PermuteMovesPointersAndCopiesKeepStorageOrder)
{
    AudioBuffer b(2, 4);
    fillRamp(b);
    // Slot 0 takes the old channel 1. Only the pointer table changes, and the samples stay where
    // they are in the block.
    unsigned int order[2] = {1, 0};
    EXPECT_TRUE(b.Permute(order));
    EXPECT_EQ(b.channels[0][0], 100.0f);
    // The copy gets its channels in the order of the block, not of the permuted table, so its
    // channel 0 starts with 0 again.
    AudioBuffer copy(b);
    EXPECT_EQ(copy.channels[0][0], 0.0f);
    // Index 2 is out of range for two channels, and the refusal must leave the earlier permutation
    // in place.
    unsigned int bad[2] = {0, 2};
    EXPECT_FALSE(b.Permute(bad));
    EXPECT_EQ(b.channels[0][0], 100.0f);
}

TEST(AudioBuffer, AssignmentReshapesOrWritesIntoWrappedMemory)
{
    AudioBuffer source(2, 3);
    fillRamp(source);
    AudioBuffer target(1, 1);
    target = source;
    EXPECT_TRUE(target.ownsData);
    EXPECT_EQ(target.numChannels, 2u);
    EXPECT_EQ(target.channels[1][2], 102.0f);

    std::vector<float> a(3, 0.0f), b(3, 0.0f);
    float* pointers[2] = {a.data(), b.data()};
    AudioBuffer wrapper(pointers, 2, 3, 0);
    // The shapes match, so assignment writes through the wrapped pointers into a and b, and the
    // wrapper still owns nothing.
    wrapper = source;
    EXPECT_EQ(b[2], 102.0f);
    EXPECT_EQ(wrapper.data, nullptr);  // nothing to free
}

TEST(AudioBuffer, TransfersClipToTheOverlap)
{
    AudioBuffer src(1, 10), dst(1, 4);
    src.Fill(1.0f);
    struct Case {
        unsigned int offset;
        unsigned int expectedCopied;
    };
    // The count is what remains of the four destination frames: offset 3 leaves one, offset 4
    // none. Offset 9 guards the unsigned subtraction 4 - 9, which would wrap to a huge length.
    for (Case c : {Case{3, 1}, Case{4, 0}, Case{9, 0}, Case{0, 4}}) {
        dst.Clear();
        dst.CopyFrom(0, c.offset, src, 0, 0, 1.0f);
        unsigned int copied = 0;
        for (unsigned int f = 0; f < 4; ++f)
            copied += dst.channels[0][f] == 1.0f;
        EXPECT_EQ(copied, c.expectedCopied) << c.offset;
    }
    dst.Clear();
    dst.CopyFrom(0, 0, src, 0, 12, 1.0f);  // source offset past its end
    EXPECT_EQ(dst.GetPeakValue(), 0.0f);
    dst.Fill(1.0f);
    // Frames 2 and 3 become 1 + 0.5, while frame 1, ahead of the offset, keeps its value.
    dst.AddFrom(0, 2, src, 0, 0, 0.5f);
    EXPECT_EQ(dst.channels[0][1], 1.0f);
    EXPECT_EQ(dst.channels[0][2], 1.5f);
}

TEST(AudioBuffer, GainsAndRamps)
{
    AudioBuffer src(1, 5), dst(1, 5);
    src.Fill(1.0f);
    // The end gain is reached on the last frame, so five frames have four steps of 0.25.
    dst.CopyFromWithRamp(0, 0, src, 0, 0, 0.0f, 1.0f);
    float const expected[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(dst.channels[0][i], expected[i]);
    // The falling ramp complements the rising one, for example 0.25 + 0.75 at frame 1, so the sum
    // is 1 throughout.
    dst.AddFromWithRamp(0, 0, src, 0, 0, 1.0f, 0.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(dst.channels[0][i], 1.0f);
    dst.ApplyRamp(0.0f, 2.0f);
    EXPECT_EQ(dst.channels[0][0], 0.0f);
    EXPECT_FLOAT_EQ(dst.channels[0][4], 2.0f);

    AudioBuffer nan(1, 2);
    nan.channels[0][0] = std::numeric_limits<float>::quiet_NaN();
    nan.channels[0][1] = 3.0f;
    nan.ApplyGain(1.0f);
    EXPECT_TRUE(std::isnan(nan.channels[0][0]));
    // A zero gain has to store zeros instead of multiplying, because NaN times 0 is still NaN.
    nan.ApplyGain(0, 0.0f);
    EXPECT_EQ(nan.channels[0][0], 0.0f);
    nan.channels[0][1] = 3.0f;
    nan.ApplyGain(2.0f);
    EXPECT_EQ(nan.channels[0][1], 6.0f);
}

TEST(AudioBuffer, MeasurementsAndImpulses)
{
    AudioBuffer b(2, 3);
    b.Fill(1.0f);
    EXPECT_TRUE(b.CheckSaturation());
    // This is the next float beyond -1. Exactly full scale still passes, one step more does not,
    // and the negative sign shows that the magnitude is tested.
    b.channels[1][2] = -1.0000001f;
    EXPECT_FALSE(b.CheckSaturation());
    EXPECT_TRUE(b.CheckSaturation(0));
    EXPECT_FLOAT_EQ(b.GetPeakValue(), 1.0000001f);
    b.Impulse();
    EXPECT_EQ(b.channels[1][0], 1.0f);
    EXPECT_EQ(b.channels[1][2], 0.0f);
    // The impulse leaves the samples 1, 0, 0: their squares add up to 1, and the mean over three
    // frames is 1/3.
    EXPECT_EQ(tarnodsp::GetChannelEnergy(b, 0), 1.0f);
    EXPECT_FLOAT_EQ(tarnodsp::GetChannelRMS(b, 0), std::sqrt(1.0f / 3.0f));
    EXPECT_EQ(tarnodsp::GetChannelPeakValue(b, 1), 1.0f);
    // With channels but no frames, Impulse has no first sample to write and the RMS has no frame
    // count to divide by.
    AudioBuffer empty(2, 0);
    empty.Impulse();
    EXPECT_TRUE(empty.CheckSaturation());
    EXPECT_EQ(empty.GetPeakValue(), 0.0f);
    EXPECT_EQ(tarnodsp::GetChannelRMS(empty, 0), 0.0f);
    AudioBuffer none(0, 0);
    EXPECT_TRUE(none.CheckSaturation());
}

TEST(AudioBuffer, MergeFoldsChannelsAndNoChannelsIsANoOp)
{
    AudioBuffer four(4, 2), two(2, 2);
    fillRamp(four);
    // Source channels wrap around the destination count: 0 and 2 go to output 0, 1 and 3 to output
    // 1. Frame 1 of output 0 is therefore 1 + 201.
    tarnodsp::Merge(two, four, 1.0f);
    EXPECT_EQ(two.channels[0][1], 1.0f + 201.0f);
    EXPECT_EQ(two.channels[1][0], 100.0f + 300.0f);

    AudioBuffer one(1, 2), three(3, 2);
    one.Fill(7.0f);
    three.Fill(1.0f);
    // The single source channel replaces channel 0, giving 7 and not 8, and the other two keep
    // their 1.
    three.MergeFrom(one, 1.0f);
    EXPECT_EQ(three.channels[0][0], 7.0f);
    EXPECT_EQ(three.channels[1][0], 1.0f);
    EXPECT_EQ(three.channels[2][1], 1.0f);

    AudioBuffer none(0, 2);
    tarnodsp::Merge(none, four, 1.0f);  // would divide by zero channels
    tarnodsp::Merge(three, none, 1.0f);
    none.MergeFrom(four, 1.0f);
    three.CopyFrom(one, 2.0f);  // source with fewer channels: only the common one
    EXPECT_EQ(three.channels[0][0], 14.0f);
    EXPECT_EQ(three.channels[1][0], 1.0f);
}

TEST(AudioBuffer, IsEqualReportsTheFirstDifference)
{
    AudioBuffer a(1, 2), b(1, 2), c(2, 2);
    a.channels[0][0] = 0.0f;
    a.channels[0][1] = 1.0f;
    b.channels[0][0] = 0.0f;
    // In float, 1.1 - 1 comes out slightly above 0.1f, so sample 1 just exceeds the tolerance
    // while sample 0 matches.
    b.channels[0][1] = 1.1f;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tarnodsp::IsEqual(a, 0, b, 0, 0.1f));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("sample 1 differ (difference=", 0), 0u) << out;
    testing::internal::CaptureStdout();
    // Differing channel counts give false without printing a sample, and a tolerance of 0 still
    // accepts identical data.
    EXPECT_FALSE(tarnodsp::IsEqual(a, c, 0.1f));
    EXPECT_TRUE(tarnodsp::IsEqual(a, a, 0.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AudioBuffer, PrintsOneLinePerSample)
{
    AudioBuffer b(1, 2);
    b.channels[0][0] = 0.5f;
    b.channels[0][1] = -1.0f;
    std::ostringstream s;
    s << b;
    EXPECT_EQ(s.str(), "buffer[0][0] = 0.5\nbuffer[0][1] = -1\n");
}

}  // namespace
