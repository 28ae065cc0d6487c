#pragma once
// Multichannel block of float samples: either owns one storage block (channel i
// at data + i * numFrames) or wraps channel pointers owned by the caller, such as
// the outputs and inputs of a Process call. At most 64 channels.
//
// Allocation happens only in the owning constructor, the copy constructor,
// Resize and a size-changing assignment: size owned buffers in SetMaxBlockSize.
// Wrapping buffers allocate nothing, so Process may build them on the stack.
// Every other operation is real-time safe.
//
// Channel arguments are 0-based and must be below numChannels.
#include <cstdint>
#include <ostream>

namespace tarnodsp {

class AudioBuffer {
public:
    static constexpr unsigned int MaxChannels = 64;

    // Owning buffer; samples are not cleared. More than 64 channels throws
    // TarnoDspException (the channel table has 64 entries).
    explicit AudioBuffer(unsigned int numChannels = 0, unsigned int numFrames = 0);
    // Wrapping buffer: channel i is channelPointers[i] + frameOffset. Nothing is
    // allocated or copied. More than 64 channels throws TarnoDspException.
    AudioBuffer(float** channelPointers, unsigned int numChannels, unsigned int numFrames,
                unsigned int frameOffset = 0);
    // An owning source gives an owning copy of its whole block in storage order
    // (a Permute of the source is not carried over); a wrapping source gives a
    // wrapper of the same pointers.
    AudioBuffer(AudioBuffer const& other);
    // Takes the source's size when it differs (reallocating), then copies every
    // channel; a wrapping buffer of the same size receives the samples in the
    // memory it wraps.
    AudioBuffer& operator=(AudioBuffer const& other);
    virtual ~AudioBuffer();

    // New owned storage (not cleared) unless the buffer already owns storage of
    // this size; the samples are lost. More than 64 channels throws
    // TarnoDspException and leaves the buffer as it was.
    void Resize(unsigned int numChannels, unsigned int numFrames);

    void Clear();
    void Fill(float value);
    void FillChannel(unsigned int channel, float value);
    void Impulse();
    void Impulse(unsigned int channel);
    // White noise in [-1, 1) from rand(), which is neither seeded nor reset here.
    void FillWithNoise();
    void FillChannelWithNoise(unsigned int channel);
    // Gain 1: untouched; gain 0: cleared; otherwise multiplied.
    void ApplyGain(float gain);
    void ApplyGain(unsigned int channel, float gain);
    // Gain ramp from startGain on the first sample to (nearly) endGain on the last.
    void ApplyRamp(float startGain, float endGain);
    void ApplyRamp(unsigned int channel, float startGain, float endGain);
    // Channel i becomes the channel that was order[i]; only pointers move. An
    // order with an entry not below numChannels is refused (nothing changes) and
    // false is returned.
    bool Permute(unsigned int const* order);
    // False as soon as one sample has a magnitude above 1.
    bool CheckSaturation() const;
    bool CheckSaturation(unsigned int channel) const;
    float GetPeakValue() const;
    float GetPeakValue(unsigned int channel) const;

    // Copies (or adds) the overlapping samples: the smaller of what is left after
    // each frame offset; offsets beyond the end copy nothing.
    void CopyFrom(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                  unsigned int sourceChannel, unsigned int sourceFrameOffset, float gain = 1.0f);
    void AddFrom(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                 unsigned int sourceChannel, unsigned int sourceFrameOffset, float gain = 1.0f);
    void CopyFromWithRamp(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                          unsigned int sourceChannel, unsigned int sourceFrameOffset, float startGain,
                          float endGain);
    void AddFromWithRamp(unsigned int channel, unsigned int frameOffset, AudioBuffer const& source,
                         unsigned int sourceChannel, unsigned int sourceFrameOffset, float startGain,
                         float endGain);
    // Channel by channel over the channels both buffers have.
    void CopyFrom(AudioBuffer const& source, float gain = 1.0f);
    void AddFrom(AudioBuffer const& source, float gain = 1.0f);
    // Source channels beyond this buffer's count are added onto channel i mod n.
    // Nothing happens when either buffer has no channels.
    void MergeFrom(AudioBuffer const& source, float gain = 1.0f);

    unsigned int GetNumChannels() const { return numChannels; }
    unsigned int GetNumFrames() const { return numFrames; }
    float* GetChannel(unsigned int channel) const { return channels[channel]; }

    std::uint32_t numChannels;
    std::uint32_t numFrames;
    bool ownsData;
    float* channels[MaxChannels];
    float* data;

private:
    void allocate();
    void pointChannelsAtData();
};

// Sum of squares of one channel (0 without frames).
float GetChannelEnergy(AudioBuffer const& buffer, unsigned int channel);
// sqrt(energy / numFrames); 0 for a channel without frames.
float GetChannelRMS(AudioBuffer const& buffer, unsigned int channel);
float GetChannelPeakValue(AudioBuffer const& buffer, unsigned int channel);
// Source channel i mod a into destination channel i mod b for i below max(a, b):
// copied for i below min(a, b), added after. Nothing when either has no channels.
void Merge(AudioBuffer& destination, AudioBuffer const& source, float gain = 1.0f);
// Same frame count and every difference within the tolerance; the first sample
// that differs is reported on the standard output. Not for the audio thread.
bool IsEqual(AudioBuffer const& a, unsigned int channelA, AudioBuffer const& b, unsigned int channelB,
             float tolerance);
bool IsEqual(AudioBuffer const& a, AudioBuffer const& b, float tolerance);
// One line per sample: "buffer[i][j] = value".
std::ostream& operator<<(std::ostream& stream, AudioBuffer const& buffer);

}  // namespace tarnodsp
