/*
 * Checks reading, writing and resizing of the samples in a host buffer through the tarnomax
 * functions. Each test starts from a new 500-frame stereo buffer whose two channels mirror each
 * other in sign, so a mixed-up channel shows at once. Reads and Resize act inside the call, while
 * SetSamples queues its work, which runs when the test drains the main queue. What a call refuses
 * is judged by its console text, so the console is cleared before the part under test.
 */
#include "TestObject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SampleBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Also initialises the host, so it has to come before the buffer is made.
        itest::RegisterClasses();
        // Work left in the queue by an earlier test would spoil the exact count that a later drain
        // is compared with.
        maxhost::DrainMainQueue();
        b = maxhost::NewBuffer("sb.stereo", 500, 2, 44100);
        ASSERT_NE(b, nullptr);
        // Samples are interleaved: frame k of channel c is at k * 2 + c, so frame 499 of channel 1
        // is item 999 and holds -499.
        for (long k = 0; k < 500; ++k) {
            b->b_samples[k * 2] = static_cast<float>(k);
            b->b_samples[k * 2 + 1] = -static_cast<float>(k);
        }
        itest::Clear();
    }
    void TearDown() override
    {
        // Writes still queued run while the buffer exists, and do not leak into the next test.
        maxhost::DrainMainQueue();
        // Null when the creation failed or the test has freed the buffer itself.
        if (b) object_free(b);
    }
    t_buffer* b = nullptr;
};

TEST_F(SampleBuffer, ReadsWithinFramesAndChannels)
{
    EXPECT_EQ(tarnomax::GetNumChannels(gensym("sb.stereo")), 2);
    std::vector<float> out(501);
    EXPECT_TRUE(tarnomax::GetSamples(gensym("sb.stereo"), out.data(), 500, 1));
    EXPECT_FLOAT_EQ(out[499], -499.f);
    EXPECT_FALSE(tarnomax::GetSamples(&b->b_obj, out.data(), 501, 0));
    // Channel indexes count from 0 but the message counts from 1: index 2 is reported as channel
    // 3.
    EXPECT_FALSE(tarnomax::GetSamples(&b->b_obj, out.data(), 10, 2));
    EXPECT_EQ(itest::Texts(nullptr), (std::vector<std::string>{"invalid number of samples 501 for buffer~ sb.stereo",
                                                               "invalid channel index 3 in buffer~ sb.stereo"}));
    // The use count must be back at zero after refused reads as well as after good ones.
    EXPECT_EQ(b->b_inuse.load(), 0);
    // A name bound to something else is not a buffer.
    t_object* other = itest::New("vorntest.ab");
    gensym("sb.notbuffer")->s_thing = other;
    itest::Clear();
    EXPECT_EQ(tarnomax::GetNumChannels(gensym("sb.notbuffer")), 0);
    EXPECT_FALSE(tarnomax::GetSamples(gensym("sb.notbuffer"), out.data(), 1, 0));
    EXPECT_TRUE(itest::Texts(nullptr).empty());
    // The symbol outlives the object, so it is unbound before the object is freed.
    gensym("sb.notbuffer")->s_thing = nullptr;
    maxhost::FreeObject(other);
    EXPECT_EQ(tarnomax::GetNumChannels(nullptr), 0);
    maxhost::SetBufferValid(b, false);
    EXPECT_EQ(tarnomax::GetNumChannels(gensym("sb.stereo")), 0);
    EXPECT_FALSE(tarnomax::GetSamples(&b->b_obj, out.data(), 1, 0));
    // A single text is expected: asking an invalid buffer for its channel count gives 0 silently,
    // and the read is what posts.
    EXPECT_EQ(itest::Texts(nullptr), (std::vector<std::string>{"couldnt not acess buffer~ sb.stereo"}));
    EXPECT_EQ(b->b_inuse.load(), 0);
}

TEST_F(SampleBuffer, DeferredWriteResizesThenWritesAndMarksDirty)
{
    std::vector<float> source(1000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.001f * static_cast<float>(i);
    tarnomax::SetSamples(&b->b_obj, source.data(), 1000, 0);
    // The caller's data may change or go away before the write runs.
    std::fill(source.begin(), source.end(), 99.f);
    source.clear();
    source.shrink_to_fit();
    EXPECT_EQ(b->b_frames, 500);
    const long modified = b->b_modtime;
    // Resize and write travel as one queued call.
    EXPECT_EQ(maxhost::DrainMainQueue(), 1);
    EXPECT_EQ(b->b_frames, 1000);
    // Frame 999 of channel 0 has the value 0.001 * 999, from before the source was overwritten.
    EXPECT_FLOAT_EQ(b->b_samples[999 * 2], 0.999f);
    EXPECT_FLOAT_EQ(b->b_samples[499 * 2 + 1], -499.f);  // the other channel kept
    EXPECT_EQ(b->b_modtime, modified + 1);
    EXPECT_EQ(b->b_inuse.load(), 0);
}

TEST_F(SampleBuffer, DeferredWriteRechecksTheBufferWhenItRuns)
{
    const float one[2] = {1.f, 2.f};
    tarnomax::SetSamples(gensym("sb.stereo"), one, 2, 5);  // channel 6 of 2
    // Both writes meet an invalid buffer when they run, although the first was queued while it was
    // valid. Its bad channel goes unreported because access is checked first.
    maxhost::SetBufferValid(b, false);
    tarnomax::SetSamples(gensym("sb.stereo"), one, 2, 0);
    maxhost::DrainMainQueue();
    EXPECT_EQ(itest::Texts(nullptr), (std::vector<std::string>{"couldnt not acess buffer~ sb.stereo",
                                                               "couldnt not acess buffer~ sb.stereo"}));
    maxhost::SetBufferValid(b, true);
    itest::Clear();
    tarnomax::SetSamples(gensym("sb.stereo"), one, 2, 5);
    tarnomax::SetSamples(gensym("sb.stereo"), one, 2, 0);
    object_free(b);  // gone before the writes run
    // Keeps TearDown from freeing the buffer twice.
    b = nullptr;
    maxhost::DrainMainQueue();
    EXPECT_EQ(itest::Texts(nullptr), (std::vector<std::string>{"SetSamples_deferred : invalid buffer~",
                                                               "SetSamples_deferred : invalid buffer~"}));
    // A new buffer under the name receives later writes.
    b = maxhost::NewBuffer("sb.stereo", 2, 1, 44100);
    tarnomax::SetSamples(gensym("sb.stereo"), one, 2, 0);
    maxhost::DrainMainQueue();
    // The new buffer is mono, so item 1 is frame 1.
    EXPECT_FLOAT_EQ(b->b_samples[1], 2.f);
    EXPECT_FALSE(tarnomax::Resize(nullptr, 10));
    EXPECT_TRUE(tarnomax::Resize(&b->b_obj, 10));
    EXPECT_EQ(b->b_frames, 10);
}

}  // namespace
