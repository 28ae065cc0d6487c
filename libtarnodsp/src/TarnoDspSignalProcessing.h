#pragma once
// Base of every audio processing block.
//
// Life cycle, the same for every block:
//   construction  fixes the channel counts; the block works at 44100 Hz and
//                 blocks of 512 frames without further set-up.
//   Configure     applies the host's rate and block size (may allocate: never
//                 call it from the audio thread while Process may run).
//   Process       one block, outputs first; allocates nothing, never throws.
//   Clear         resets signal memory only, never parameters.
#include <cstdint>

namespace tarnodsp {

// Number of entries of allActiveInputs.
constexpr unsigned int AllActiveInputsSize = 64;

// 64 shorts, all 1: the default activeInputs argument of every block operation.
// A block with more than 64 inputs must be given an explicit array, or read the
// flags through IsInputActive, which never reads past this table.
extern short const allActiveInputs[AllActiveInputsSize];

// True when input `input` is to be processed. The default table (and a null
// pointer) mean "every input active" for any number of inputs, so a block with
// more than 64 inputs called with the default never reads past the table.
inline bool IsInputActive(short const* activeInputs, unsigned int input)
{
    if (activeInputs == nullptr || activeInputs == allActiveInputs)
        return true;
    return activeInputs[input] != 0;
}

class SignalProcessing {
public:
    static constexpr float DefaultSampleRate = 44100.0f;
    static constexpr unsigned int DefaultBlockSize = 512;

    SignalProcessing();
    virtual ~SignalProcessing();

    // Writes numOutputs channels of numFrames samples, reading only the inputs
    // whose activeInputs entry is non-zero. Real-time safe in every derived block.
    virtual void Process(float** outputs, float** inputs, unsigned long numFrames,
                         short const* activeInputs = allActiveInputs) = 0;

    // Copies input i to output i for i below min(numInputs, numOutputs) and
    // zero-fills the remaining outputs. Real-time safe.
    virtual void Bypass(float** outputs, float** inputs, unsigned long numFrames);

    // Zero-fills every output channel; reads no input. Real-time safe.
    virtual void Mute(float** outputs, unsigned long numFrames);

    // When the rate or the block size differs from the stored one, or force is
    // set: SetSamplerate, SetMaxBlockSize, Clear, in this order. Always switches
    // the calling thread to flush-to-zero and denormals-are-zero.
    // May allocate: not for the audio thread.
    virtual void Configure(float samplerate, unsigned int maxBlockSize, bool force = false);

    // Must store the rate in `samplerate` (Configure compares with it).
    virtual void SetSamplerate(float samplerate) = 0;
    // Must store the size in `buffersize` and size the work buffers.
    virtual void SetMaxBlockSize(unsigned int maxBlockSize) = 0;
    // Resets signal memory (delay lines, filter states), never parameters.
    virtual void Clear() = 0;

    unsigned int GetNumInputs() const { return numInputs; }
    unsigned int GetNumOutputs() const { return numOutputs; }
    unsigned int GetBuffersize() const { return buffersize; }
    float GetSamplerate() const { return samplerate; }

protected:
    std::uint32_t numInputs;
    std::uint32_t numOutputs;
    float samplerate;
    std::uint32_t buffersize;
};

}  // namespace tarnodsp
