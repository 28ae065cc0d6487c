/*
 * Clears a remembered number of output buffers and ignores all sources; that number is kept apart
 * from the reported output count.
 */
#include "pan/VornNullPanning.h"

#include <cstring>

namespace Vorn {

NullPanning::NullPanning(unsigned int outputsToSilence_) : outputsToSilence(outputsToSilence_) {}

void NullPanning::Process(float** outputs, float**, unsigned long numFrames, short const*)
{
    if (outputs == nullptr || numFrames == 0)
        return;
    for (unsigned int j = 0; j < outputsToSilence; ++j) {
        // Single channels may be null and are skipped.
        if (outputs[j] != nullptr)
            std::memset(outputs[j], 0, numFrames * sizeof(float));
    }
}

void NullPanning::ProcessAdding(float**, float**, unsigned long, short const*) {}

void NullPanning::SetSamplerate(float samplerate_) { samplerate = samplerate_; }

void NullPanning::SetMaxBlockSize(unsigned int maxBlockSize) { buffersize = maxBlockSize; }

void NullPanning::SetNumInputs(unsigned int) { numInputs = 0; }

void NullPanning::SetNumOutputs(unsigned int n)
{
    numOutputs = 0;
    // Process loops over this count, so silencing continues although numOutputs is 0.
    outputsToSilence = n;
}

}  // namespace Vorn
