/*
 * Runs a bank of separate delay lines, one per channel, and fans settings out to them. Process
 * picks between a joint pass over the whole table and a line-by-line pass in index order,
 * depending on activity and buffer aliasing. The setters loop over the same table, so a change
 * reaches the lines one after another.
 */
#include "filters/VornMultiDelay.h"

#include "accelerate/VectorOps.h"

#include <algorithm>

namespace Vorn {

MultiDelay::MultiDelay(unsigned int numDelays, float maxDelay)
{
    numInputs = numDelays;
    numOutputs = numDelays;
    // The table holds owning raw pointers because Delay::ProcessLines takes a contiguous array of
    // Delay*; the destructor frees them.
    lines.reserve(numDelays);
    for (unsigned int i = 0; i < numDelays; ++i)
        lines.push_back(new Delay(maxDelay, Delay::Linear));
}

MultiDelay::~MultiDelay()
{
    for (Delay* line : lines)
        delete line;
}

void MultiDelay::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // All lines active and none writing another's input: they may run side by side.
    unsigned int const count = static_cast<unsigned int>(lines.size());
    // One inactive channel or one shared buffer ends the search. A channel working in place
    // (outputs[i] == inputs[i]) still qualifies, hence the j == i exemption.
    bool together = true;
    for (unsigned int i = 0; i < count && together; ++i) {
        together = tarnodsp::IsInputActive(activeInputs, i);
        for (unsigned int j = 0; j < count && together; ++j)
            together = j == i || outputs[i] != inputs[j];
    }
    if (together) {
        Delay::ProcessLines(lines.data(), outputs, inputs, count, static_cast<int>(n));
        return;
    }
    for (unsigned int i = 0; i < lines.size(); ++i) {
        if (tarnodsp::IsInputActive(activeInputs, i))
            lines[i]->Process(outputs[i], inputs[i], static_cast<int>(n));
        else
            vDSP_vclr(outputs[i], 1, n);
    }
}

void MultiDelay::SetSamplerate(float sr)
{
    samplerate = sr;
    for (Delay* line : lines)
        line->SetSamplerate(sr);
}

void MultiDelay::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (Delay* line : lines)
        line->SetMaxBlockSize(n);
}

void MultiDelay::Clear()
{
    for (Delay* line : lines)
        line->Clear();
}

void MultiDelay::SetMaxDelay(float ms)
{
    for (Delay* line : lines)
        line->SetMaxDelay(ms);
}

void MultiDelay::SetMaxDelay(unsigned int index, float ms)
{
    // The index is not checked: it must be below GetNumDelays().
    lines[index]->SetMaxDelay(ms);
}

float MultiDelay::GetMaxDelay() const
{
    // Starting from 0 gives a bank without lines a defined result; maxima of 10, 50 and 20 ms give
    // 50.
    float largest = 0.0f;
    for (Delay const* line : lines)
        largest = std::max(largest, line->GetMaxDelay());
    return largest;
}

void MultiDelay::SetDelay(unsigned int index, float ms)
{
    lines[index]->SetDelay(ms, false);
}

void MultiDelay::SetDelays(float* ms)
{
    for (unsigned int i = 0; i < lines.size(); ++i)
        lines[i]->SetDelay(ms[i], false);
}

void MultiDelay::GetDelays(float* ms) const
{
    for (unsigned int i = 0; i < lines.size(); ++i)
        ms[i] = lines[i]->GetDelay();
}

void MultiDelay::SetInterpolationMode(Delay::InterpolationMode mode)
{
    for (Delay* line : lines)
        line->SetInterpolationMode(mode);
}

void MultiDelay::SetInterpolationMode(char const* name)
{
    for (Delay* line : lines)
        line->SetInterpolationMode(name);
}

void MultiDelay::SetInterpolationTime(float ms)
{
    for (Delay* line : lines)
        line->SetInterpolationTime(ms);
}

}  // namespace Vorn
