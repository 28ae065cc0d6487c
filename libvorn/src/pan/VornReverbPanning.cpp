/*
 * Forwards each block to a SignalMatrix whose gains come from ComputeReverbMixingMatrix for the
 * current counts. The constructor builds the matrix, so the other methods use it without a null
 * test, and a change of either count replaces it.
 */
#include "pan/VornReverbPanning.h"

#include "filters/VornSignalMatrix.h"
#include "room/VornReverbMixingMatrix.h"

namespace Vorn {

Pan* ReverbPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    return new ReverbPanning(numInputs, numOutputs);
}

ReverbPanning::ReverbPanning(unsigned int numInputs_, unsigned int numOutputs_)
{
    numInputs = numInputs_;
    numOutputs = numOutputs_;
    update();
}

ReverbPanning::~ReverbPanning() = default;

// Destroys the old matrix, so Process must not be running and pointers from GetMixing become
// invalid. The stored rate and block size are handed to the new matrix, but a time given to
// SetInterpolationTime is not.
void ReverbPanning::update()
{
    mixing = std::make_unique<SignalMatrix>(numInputs, numOutputs);
    mixing->SetSamplerate(samplerate);
    mixing->SetMaxBlockSize(buffersize);
    mixing->SetGains(ComputeReverbMixingMatrix(numInputs, numOutputs));
    allInputs.assign(numInputs, 1);
}

void ReverbPanning::Process(float** outputs, float** inputs, unsigned long numFrames, short const*)
{
    mixing->Process(outputs, inputs, numFrames, allInputs.data());
}

void ReverbPanning::ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                                  short const*)
{
    mixing->ProcessAdding(outputs, inputs, numFrames, allInputs.data());
}

void ReverbPanning::SetSamplerate(float samplerate_)
{
    // Kept as well as forwarded, because update() configures the next matrix from it.
    samplerate = samplerate_;
    mixing->SetSamplerate(samplerate_);
}

void ReverbPanning::SetMaxBlockSize(unsigned int maxBlockSize)
{
    buffersize = maxBlockSize;
    mixing->SetMaxBlockSize(maxBlockSize);
}

void ReverbPanning::Clear() { mixing->Clear(); }

void ReverbPanning::SetNumInputs(unsigned int n)
{
    numInputs = n;
    update();
}

void ReverbPanning::SetNumOutputs(unsigned int n)
{
    numOutputs = n;
    update();
}

void ReverbPanning::SetInterpolationTime(float milliseconds) { mixing->SetRampTime(milliseconds); }

}  // namespace Vorn
