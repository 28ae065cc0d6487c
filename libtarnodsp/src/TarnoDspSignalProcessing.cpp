/*
 * Supplies the defaults and fallbacks that processors inherit. Configure ties the virtual setters
 * together: it applies the rate, the block size and then Clear when a setting differs or force is
 * set, so repeating the same settings keeps a processor's memory.
 */
#include "TarnoDspSignalProcessing.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"

namespace tarnodsp {

short const allActiveInputs[AllActiveInputsSize] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

SignalProcessing::SignalProcessing()
    : numInputs(1), numOutputs(1), samplerate(DefaultSampleRate), buffersize(DefaultBlockSize)
{
}

SignalProcessing::~SignalProcessing() = default;

void SignalProcessing::Bypass(float** outputs, float** inputs, unsigned long numFrames)
{
    unsigned int const common = numInputs < numOutputs ? numInputs : numOutputs;
    for (unsigned int i = 0; i < common; ++i)
        vDSP_vcopy(inputs[i], 1, outputs[i], 1, numFrames);
    // Outputs without a matching input are silenced rather than left with old samples: with 1
    // input and 2 outputs, the first is copied and the second cleared.
    for (unsigned int i = common; i < numOutputs; ++i)
        vDSP_vclr(outputs[i], 1, numFrames);
}

void SignalProcessing::Mute(float** outputs, unsigned long numFrames)
{
    for (unsigned int i = 0; i < numOutputs; ++i)
        vDSP_vclr(outputs[i], 1, numFrames);
}

void SignalProcessing::Configure(float newSamplerate, unsigned int maxBlockSize, bool force)
{
    // A NaN rate compares unordered and so counts as unchanged.
    bool const rateChanged = newSamplerate < samplerate || newSamplerate > samplerate;
    if (rateChanged || maxBlockSize != buffersize || force) {
        SetSamplerate(newSamplerate);
        SetMaxBlockSize(maxBlockSize);
        // Clear comes last so that it also resets whatever the two setters have rebuilt.
        Clear();
    }
    accelerate::EnableFlushToZero();
}

}  // namespace tarnodsp
