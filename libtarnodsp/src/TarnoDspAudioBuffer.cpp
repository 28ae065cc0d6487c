/*
 * Holds multichannel float audio as one pointer per channel and offers gain, ramp, copy, mix,
 * measurement and comparison operations on it. The samples live either in one block the buffer
 * allocated, with the channels laid end to end, or in memory supplied by the caller that the
 * buffer only points at. Sample operations go through the channel pointers, so they work the same
 * way for both kinds of storage and after the channels have been reordered. Copies between buffers
 * first clip their length to what both sides can hold, then hand raw pointers to the small helpers
 * at the top, mostly thin layers over vDSP calls.
 */
#include "TarnoDspAudioBuffer.h"

#include "TarnoDspException.h"
#include "accelerate/VectorOps.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

namespace tarnodsp {

namespace {

// Constructors and Resize call this before changing any state, so a rejected count leaves an
// existing buffer as it was.
void checkChannelCount(unsigned int numChannels)
{
    if (numChannels > AudioBuffer::MaxChannels)
        throw TarnoDspException("AudioBuffer: " + std::to_string(numChannels) +
                                    " channels requested, at most 64 are supported",
                                __FILE__, __LINE__);
}

// Frames that can be transferred from the two offsets without running past either side. With 10
// frames at offset 4 and a source of 8 frames at offset 5, 6 and 3 remain, so the result is 3. The
// comparisons come before the subtractions because an unsigned difference would wrap to a huge
// count when an offset lies past the end.
unsigned int overlap(unsigned int frames, unsigned int offset, unsigned int sourceFrames, unsigned int sourceOffset)
{
    unsigned int const left = frames > offset ? frames - offset : 0;
    unsigned int const sourceLeft = sourceFrames > sourceOffset ? sourceFrames - sourceOffset : 0;
    return left < sourceLeft ? left : sourceLeft;
}

void applyGain(float* x, unsigned int n, float gain)
{
    if (gain == 1.0f)
        return;
    // Clearing also turns NaN and infinity into silence, which a multiplication by zero would not
    // do.
    if (gain == 0.0f)
        vDSP_vclr(x, 1, n);
    else
        vDSP_vsmul(x, 1, &gain, x, 1, n);
}

// g(0) = start, g(i) = g(i - 1) + step, accumulated in single precision.
float rampStep(float startGain, float endGain, unsigned int count)
{
    // Dividing by count - 1 puts endGain on the last sample, apart from rounding: 0 to 1 over 5
    // samples steps by 0.25. A single sample gets startGain, and the test avoids a division by
    // zero.
    return count > 1 ? (endGain - startGain) / static_cast<float>(count - 1) : 0.0f;
}

// dst = (or +=) src times the gain ramp from startGain to endGain.
template <bool Adding>
void rampInto(float* dst, float const* src, unsigned int count, float startGain, float endGain)
{
    // dst and src may be the same pointer, as in ApplyRamp, because each sample is read and
    // written at the same index.
    float const step = rampStep(startGain, endGain, count);
    float g = startGain;
    for (unsigned int i = 0; i < count; ++i) {
        if (Adding)
            dst[i] += g * src[i];
        else
            dst[i] = g * src[i];
        g += step;
    }
}

void copyWithGain(float* dst, float const* src, unsigned int n, float gain)
{
    if (gain == 1.0f)
        vDSP_vcopy(src, 1, dst, 1, n);
    else
        vDSP_vsmul(src, 1, &gain, dst, 1, n);
}

void addWithGain(float* dst, float const* src, unsigned int n, float gain)
{
    // Multiplies src by gain and adds dst, with dst serving as both addend and output.
    vDSP_vsma(src, 1, &gain, dst, 1, dst, 1, n);
}

float peak(float const* x, unsigned int n)
{
    // An empty range yields 0, so callers need no check of their own.
    float value = 0.0f;
    if (n > 0)
        vDSP_maxmgv(x, 1, &value, n);
    return value;
}

bool withinUnit(float const* x, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i)
        if (std::fabs(x[i]) > 1.0f)
            return false;
    return true;
}

// Maps rand() linearly: 0 gives -1, 1073741824 gives 0, and 2147483647 rounds to 1. The sequence
// is the shared rand() one, so results repeat only if the program seeds it the same way and draws
// in the same order.
void noise(float* x, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i)
        x[i] = static_cast<float>(static_cast<double>(std::rand()) * (1.0 / 1073741824.0) - 1.0);
}

}  // namespace

// The dimensions must be set before allocate(), which reads them, and the channel pointers come
// last because they are derived from the block. The samples start uninitialized; call Clear or a
// fill method before reading them.
AudioBuffer::AudioBuffer(unsigned int numChannels_, unsigned int numFrames_)
    : numChannels(0), numFrames(0), ownsData(true), channels{}, data(nullptr)
{
    checkChannelCount(numChannels_);
    numChannels = numChannels_;
    numFrames = numFrames_;
    allocate();
    pointChannelsAtData();
}

// Wraps the caller's memory without copying it, so that memory must outlive this object. numFrames
// counts from frameOffset, so each channel needs at least frameOffset + numFrames_ floats.
AudioBuffer::AudioBuffer(float** channelPointers, unsigned int numChannels_, unsigned int numFrames_,
                         unsigned int frameOffset)
    : numChannels(0), numFrames(0), ownsData(false), channels{}, data(nullptr)
{
    checkChannelCount(numChannels_);
    numChannels = numChannels_;
    numFrames = numFrames_;
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i] = channelPointers[i] + frameOffset;
}

// An owning buffer is copied deeply, while a copy of a wrapper points at the same outside samples,
// so writes through one show up in the other.
AudioBuffer::AudioBuffer(AudioBuffer const& other)
    : numChannels(other.numChannels), numFrames(other.numFrames), ownsData(other.ownsData), channels{},
      data(nullptr)
{
    if (other.ownsData && other.data != nullptr) {
        allocate();
        std::size_t const total = static_cast<std::size_t>(numChannels) * numFrames;
        vDSP_vcopy(other.data, 1, data, 1, total);
        pointChannelsAtData();
    } else if (other.ownsData) {
        // Owning but without a block of its own (assigned to while wrapping, or
        // empty): copy through its channel pointers into storage of our own.
        allocate();
        pointChannelsAtData();
        for (unsigned int i = 0; data != nullptr && i < numChannels; ++i)
            vDSP_vcopy(other.channels[i], 1, channels[i], 1, numFrames);
    } else {
        for (unsigned int i = 0; i < numChannels; ++i)
            channels[i] = other.channels[i];
    }
}

AudioBuffer& AudioBuffer::operator=(AudioBuffer const& other)
{
    // Without this early return, assigning a wrapper to itself would flip it to owning.
    if (this == &other)
        return *this;
    // When the shapes match, the existing channel pointers are kept. A wrapper therefore receives
    // the samples in the wrapped memory and ends up marked as owning with data still null, which
    // is why the destructor and copy constructor test data as well.
    ownsData = true;
    if (numChannels != other.numChannels || numFrames != other.numFrames) {
        // Deleting null is a no-op, so a wrapper can pass through here too. Resetting data before
        // allocate() prevents a second delete in the destructor if new throws.
        delete[] data;
        data = nullptr;
        numChannels = other.numChannels;
        numFrames = other.numFrames;
        allocate();
        pointChannelsAtData();
    }
    // With no frames there is no storage, and the channel pointers may be null.
    if (numFrames == 0)
        return *this;
    for (unsigned int i = 0; i < numChannels; ++i)
        vDSP_vcopy(other.channels[i], 1, channels[i], 1, numFrames);
    return *this;
}

AudioBuffer::~AudioBuffer()
{
    if (ownsData && data != nullptr)
        delete[] data;
}

// Does not free an earlier block; the caller must have released it. The count is widened before
// multiplying because, for example, 64 channels of 100 million frames exceed 32 bits. An empty
// shape leaves data null.
void AudioBuffer::allocate()
{
    std::size_t const total = static_cast<std::size_t>(numChannels) * numFrames;
    data = total > 0 ? new float[total] : nullptr;
}

// Restores the default layout and drops any order set by Permute. With 2 channels of 4 frames,
// channel 0 starts at data and channel 1 at data + 4.
void AudioBuffer::pointChannelsAtData()
{
    // Clears the whole table, so slots beyond the current channel count hold no pointers into a
    // freed block.
    for (unsigned int i = 0; i < MaxChannels; ++i)
        channels[i] = nullptr;
    if (data == nullptr)
        return;
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i] = data + static_cast<std::size_t>(i) * numFrames;
}

// Reallocation discards the old samples, leaves the new ones uninitialized and invalidates channel
// pointers taken earlier. A wrapper leaves the outside memory untouched and moves to its own
// storage.
void AudioBuffer::Resize(unsigned int numChannels_, unsigned int numFrames_)
{
    checkChannelCount(numChannels_);
    // Testing ownsData makes a wrapper get its own block even when the shape is unchanged. On this
    // early return, samples and channel order stay as they are.
    if (numChannels_ == numChannels && numFrames_ == numFrames && ownsData)
        return;
    numChannels = numChannels_;
    numFrames = numFrames_;
    delete[] data;
    data = nullptr;
    allocate();
    pointChannelsAtData();
    ownsData = true;
}

void AudioBuffer::Clear()
{
    // Works channel by channel because a wrapper has no single block to clear.
    for (unsigned int i = 0; i < numChannels; ++i)
        vDSP_vclr(channels[i], 1, numFrames);
}

void AudioBuffer::Fill(float value)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        vDSP_vfill(&value, channels[i], 1, numFrames);
}

void AudioBuffer::FillChannel(unsigned int channel, float value)
{
    // The assert disappears in builds with NDEBUG, so callers must pass a valid index themselves;
    // the same holds for the other per-channel methods that assert.
    assert(channel < numChannels);
    vDSP_vfill(&value, channels[channel], 1, numFrames);
}

void AudioBuffer::Impulse()
{
    for (unsigned int i = 0; i < numChannels; ++i)
        Impulse(i);
}

void AudioBuffer::Impulse(unsigned int channel)
{
    assert(channel < numChannels);
    // An empty buffer has no first sample to set.
    if (numFrames == 0)
        return;
    vDSP_vclr(channels[channel], 1, numFrames);
    channels[channel][0] = 1.0f;
}

void AudioBuffer::FillWithNoise()
{
    for (unsigned int i = 0; i < numChannels; ++i)
        noise(channels[i], numFrames);
}

void AudioBuffer::FillChannelWithNoise(unsigned int channel)
{
    assert(channel < numChannels);
    noise(channels[channel], numFrames);
}

void AudioBuffer::ApplyGain(float gain)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        applyGain(channels[i], numFrames, gain);
}

void AudioBuffer::ApplyGain(unsigned int channel, float gain)
{
    assert(channel < numChannels);
    applyGain(channels[channel], numFrames, gain);
}

void AudioBuffer::ApplyRamp(float startGain, float endGain)
{
    // The ramp restarts for each channel, so they all receive the same gain curve.
    for (unsigned int i = 0; i < numChannels; ++i)
        ApplyRamp(i, startGain, endGain);
}

void AudioBuffer::ApplyRamp(unsigned int channel, float startGain, float endGain)
{
    assert(channel < numChannels);
    // A constant gain takes the cheaper path, which does nothing at 1 and clears at 0.
    if (startGain == endGain) {
        applyGain(channels[channel], numFrames, startGain);
        return;
    }
    rampInto<false>(channels[channel], channels[channel], numFrames, startGain, endGain);
}

// Reorders only the pointers; no samples move. Channel i afterwards shows what channel order[i]
// held, so {2, 0, 1} puts old channel 2 first. order needs numChannels entries. Only their range
// is checked, so {0, 0} is accepted and makes both channels share the same samples.
bool AudioBuffer::Permute(unsigned int const* order)
{
    // All entries are checked before anything changes, so returning false leaves the order intact.
    for (unsigned int i = 0; i < numChannels; ++i)
        if (order[i] >= numChannels)
            return false;
    // The old pointers are saved first, since assigning in place would overwrite ones that later
    // entries still need.
    float* previous[MaxChannels];
    for (unsigned int i = 0; i < numChannels; ++i)
        previous[i] = channels[i];
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i] = previous[order[i]];
    return true;
}

// The result is true when no overload is found and false once a sample's magnitude exceeds 1.0;
// exactly 1.0 or -1.0 still passes.
bool AudioBuffer::CheckSaturation() const
{
    for (unsigned int i = 0; i < numChannels; ++i)
        if (!withinUnit(channels[i], numFrames))
            return false;
    return true;
}

bool AudioBuffer::CheckSaturation(unsigned int channel) const
{
    assert(channel < numChannels);
    return withinUnit(channels[channel], numFrames);
}

float AudioBuffer::GetPeakValue() const
{
    float value = 0.0f;
    for (unsigned int i = 0; i < numChannels; ++i) {
        float const p = peak(channels[i], numFrames);
        if (p > value)
            value = p;
    }
    return value;
}

float AudioBuffer::GetPeakValue(unsigned int channel) const
{
    assert(channel < numChannels);
    return peak(channels[channel], numFrames);
}

// Replaces only the overlapping frames; the rest of the destination channel keeps its contents,
// and an offset past either end copies nothing.
void AudioBuffer::CopyFrom(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                           unsigned int sourceChannel, unsigned int sourceFrameOffset, float gain)
{
    assert(channel < numChannels && sourceChannel < source.numChannels);
    unsigned int const count = overlap(numFrames, frameOffset, source.numFrames, sourceFrameOffset);
    if (count == 0)
        return;
    copyWithGain(channels[channel] + frameOffset, source.channels[sourceChannel] + sourceFrameOffset, count, gain);
}

void AudioBuffer::AddFrom(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                          unsigned int sourceChannel, unsigned int sourceFrameOffset, float gain)
{
    assert(channel < numChannels && sourceChannel < source.numChannels);
    unsigned int const count = overlap(numFrames, frameOffset, source.numFrames, sourceFrameOffset);
    if (count == 0)
        return;
    addWithGain(channels[channel] + frameOffset, source.channels[sourceChannel] + sourceFrameOffset, count, gain);
}

void AudioBuffer::CopyFromWithRamp(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                                   unsigned int sourceChannel, unsigned int sourceFrameOffset, float startGain,
                                   float endGain)
{
    if (startGain == endGain) {
        CopyFrom(channel, frameOffset, source, sourceChannel, sourceFrameOffset, startGain);
        return;
    }
    // The ramp is spread over the clipped count, so endGain falls on the last frame actually
    // written, even when one of the buffers cuts the copy short.
    unsigned int const count = overlap(numFrames, frameOffset, source.numFrames, sourceFrameOffset);
    rampInto<false>(channels[channel] + frameOffset, source.channels[sourceChannel] + sourceFrameOffset, count,
                    startGain, endGain);
}

void AudioBuffer::AddFromWithRamp(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                                  unsigned int sourceChannel, unsigned int sourceFrameOffset, float startGain,
                                  float endGain)
{
    if (startGain == endGain) {
        AddFrom(channel, frameOffset, source, sourceChannel, sourceFrameOffset, startGain);
        return;
    }
    unsigned int const count = overlap(numFrames, frameOffset, source.numFrames, sourceFrameOffset);
    rampInto<true>(channels[channel] + frameOffset, source.channels[sourceChannel] + sourceFrameOffset, count,
                   startGain, endGain);
}

void AudioBuffer::CopyFrom(AudioBuffer const& source, float gain)
{
    // Channels without a counterpart in the other buffer are skipped, so surplus destination
    // channels keep their samples.
    unsigned int const n = numChannels < source.numChannels ? numChannels : source.numChannels;
    for (unsigned int i = 0; i < n; ++i)
        CopyFrom(i, 0, source, i, 0, gain);
}

void AudioBuffer::AddFrom(AudioBuffer const& source, float gain)
{
    unsigned int const n = numChannels < source.numChannels ? numChannels : source.numChannels;
    for (unsigned int i = 0; i < n; ++i)
        AddFrom(i, 0, source, i, 0, gain);
}

// Folds surplus source channels back onto the destination. With 5 source channels and 2 here, 0
// and 1 are copied, then 2 and 4 are added to channel 0 and 3 to channel 1. The sum is not scaled
// down, so it can exceed 1.0 unless gain allows for it.
void AudioBuffer::MergeFrom(AudioBuffer const& source, float gain)
{
    unsigned int const n = numChannels;
    if (n == 0)
        return;
    // Ascending order matters: the copies must replace the old contents before later channels are
    // added on top.
    for (unsigned int i = 0; i < source.numChannels; ++i) {
        if (i < n)
            CopyFrom(i, 0, source, i, 0, gain);
        else
            AddFrom(i % n, 0, source, i, 0, gain);
    }
}

// Sum of squared samples, not divided by the length. The channel index is not checked here.
float GetChannelEnergy(AudioBuffer const& buffer, unsigned int channel)
{
    float const* x = buffer.channels[channel];
    float sum = 0.0f;
    for (unsigned int i = 0; i < buffer.numFrames; ++i)
        sum += x[i] * x[i];
    return sum;
}

float GetChannelRMS(AudioBuffer const& buffer, unsigned int channel)
{
    // Avoids dividing by zero frames. For samples 0.5 and -0.5 the energy is 0.5, and the square
    // root of 0.5 / 2 gives 0.5.
    if (buffer.numFrames == 0)
        return 0.0f;
    return std::sqrt(GetChannelEnergy(buffer, channel) / static_cast<float>(buffer.numFrames));
}

float GetChannelPeakValue(AudioBuffer const& buffer, unsigned int channel)
{
    return peak(buffer.channels[channel], buffer.numFrames);
}

void Merge(AudioBuffer& destination, AudioBuffer const& source, float gain)
{
    unsigned int const a = source.numChannels;
    unsigned int const b = destination.numChannels;
    // Both counts are used as divisors in the modulo below, so neither may be zero.
    if (a == 0 || b == 0)
        return;
    unsigned int const most = a > b ? a : b;
    unsigned int const least = a < b ? a : b;
    // Runs to the larger channel count, so the index on the smaller side wraps around. With 4
    // source and 2 destination channels, 0 and 1 are copied, then 2 is added to 0 and 3 to 1.
    for (unsigned int i = 0; i < most; ++i) {
        if (i < least)
            destination.CopyFrom(i % b, 0, source, i % a, 0, gain);
        else
            destination.AddFrom(i % b, 0, source, i % a, 0, gain);
    }
}

bool IsEqual(AudioBuffer const& a, unsigned int channelA, AudioBuffer const& b, unsigned int channelB,
             float tolerance)
{
    if (a.numFrames != b.numFrames)
        return false;
    float const* x = a.channels[channelA];
    float const* y = b.channels[channelB];
    for (unsigned int i = 0; i < a.numFrames; ++i) {
        float const d = std::fabs(x[i] - y[i]);
        // A difference equal to the tolerance still passes. Only the first mismatch is printed to
        // standard output, whereas differing lengths return false silently.
        if (d > tolerance) {
            std::cout << "sample " << i << " differ (difference=" << d << ")" << std::endl;
            return false;
        }
    }
    return true;
}

bool IsEqual(AudioBuffer const& a, AudioBuffer const& b, float tolerance)
{
    if (a.numChannels != b.numChannels)
        return false;
    for (unsigned int i = 0; i < a.numChannels; ++i)
        if (!IsEqual(a, i, b, i, tolerance))
            return false;
    return true;
}

// Writes one line per sample, channel after channel, and std::endl flushes each time, so large
// buffers print slowly.
std::ostream& operator<<(std::ostream& stream, AudioBuffer const& buffer)
{
    for (unsigned int i = 0; i < buffer.numChannels; ++i)
        for (unsigned int j = 0; j < buffer.numFrames; ++j)
            stream << "buffer[" << i << "][" << j << "] = " << buffer.channels[i][j] << std::endl;
    return stream;
}

}  // namespace tarnodsp
