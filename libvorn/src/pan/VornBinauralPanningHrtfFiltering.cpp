/*
 * Runs one ear's filtering, sending each call to the biquad, FIR or copy path that filterType
 * selects. Both filters exist from construction, but setters reach just the selected one, while
 * the sample rate, block size, stage count and order are remembered here. A change of type
 * therefore sizes and configures the newly selected path before it plays. Biquad blocks can pass
 * through the delay line into scratch and then through the cascade; FIR and copy blocks bypass the
 * line. The coefficient count must be set before the coefficients, because it decides how many
 * floats are read.
 */
#include "pan/VornBinauralPanningHrtfFiltering.h"

#include <algorithm>

namespace Vorn {

HrtfFiltering::HrtfFiltering(HRTFFilterType type, bool processITD)
    : filterType(type), numStages(DefaultNumStages), firOrder(DefaultFIROrder),
      delay(InitialItdLineLength, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      biquads(DefaultNumStages), fir(DefaultFIROrder), needToProcessITD(processITD)
{
    numInputs = 1;
    numOutputs = 1;
    prepareActivePath();
    if (filterType == HRTFFilterBiquadCascade)
        biquads.SetCrossFadeTime(DefaultCrossFadeTime);
    else if (filterType == HRTFFilterFIR)
        fir.SetCrossFadeTime(DefaultCrossFadeTime);
    Configure(samplerate, buffersize, true);
}

// Resizes the selected filter only when it differs from the remembered stage count or order.
// Selecting the biquad path also puts the delay line back to its default mode and glide time, so a
// time given to SetInterpolationTime earlier has to be given again after a switch.
void HrtfFiltering::prepareActivePath()
{
    if (filterType == HRTFFilterBiquadCascade) {
        if (biquads.GetNumStages() != numStages)
            biquads.SetNumStages(numStages);
        delay.SetInterpolationMode(DefaultInterpolationModeForDelayLines);
        delay.SetInterpolationTime(DefaultInterpolationTimeForDelayLines);
    } else if (filterType == HRTFFilterFIR) {
        if (fir.GetOrder() != firOrder)
            fir.SetOrder(firOrder);
    }
}

void HrtfFiltering::SetFilterType(HRTFFilterType type)
{
    // Without this return, setting the type already in use would reset the glide time and
    // reconfigure a playing filter.
    if (type == filterType)
        return;
    filterType = type;
    prepareActivePath();
    Configure(samplerate, buffersize, true);
}

void HrtfFiltering::SetNumCoefficients(unsigned int n)
{
    // A count of 0 would wrap to a huge stage count or order.
    if (n == 0)
        return;
    if (filterType == HRTFFilterBiquadCascade) {
        // One gain and four values per stage: 25 floats give (25 - 1) / 4 = 6 stages. The division
        // drops a remainder, so 27 also gives 6.
        numStages = (n - 1) / 4;
        if (biquads.GetNumStages() != numStages)
            biquads.SetNumStages(numStages);
    } else if (filterType == HRTFFilterFIR) {
        // The order is one less than the taps, so 512 floats give order 511. After a resize the
        // filter is handed the block size again.
        firOrder = n - 1;
        if (fir.GetOrder() != firOrder) {
            fir.SetOrder(firOrder);
            fir.SetMaxBlockSize(buffersize);
        }
    }
}

unsigned int HrtfFiltering::GetNumCoefficients() const
{
    if (filterType == HRTFFilterBiquadCascade)
        return 4 * numStages + 1;
    if (filterType == HRTFFilterFIR)
        return firOrder + 1;
    return 0;
}

void HrtfFiltering::SetCoefficients(float const* coefficients, bool hold)
{
    if (coefficients == nullptr)
        return;
    // The faded filters copy from a mutable pointer but never write through it.
    float* values = const_cast<float*>(coefficients);
    if (filterType == HRTFFilterBiquadCascade)
        biquads.SetCoefficients(values, hold);
    else if (filterType == HRTFFilterFIR)
        fir.SetCoefficients(values, hold);
}

bool HrtfFiltering::SetCoefficients(float const* coefficients, unsigned int available, bool hold)
{
    // A copy unit reads no floats, so it accepts even a null pointer. A six-stage cascade needs 4
    // * 6 + 1 = 25, and 24 are refused.
    if (filterType != HRTFFilterBiquadCascade && filterType != HRTFFilterFIR)
        return true;
    if (coefficients == nullptr || available < GetNumCoefficients())
        return false;
    SetCoefficients(coefficients, hold);
    return true;
}

void HrtfFiltering::GetCoefficients(std::vector<float>& coefficients) const
{
    if (filterType == HRTFFilterBiquadCascade) {
        coefficients.assign(biquads.GetNumCoefficients(), 0.0f);
        biquads.GetCoefficients(coefficients);
    } else if (filterType == HRTFFilterFIR) {
        coefficients.assign(fir.GetNumCoefficients(), 0.0f);
        fir.GetCoefficients(coefficients);
    } else {
        coefficients.clear();
    }
}

void HrtfFiltering::SetDelay(float ms, bool immediate)
{
    if (filterType != HRTFFilterBiquadCascade)
        return;
    // The line grows first so that the new delay already fits when it is set.
    delay.GrowKeepingSamples(ms);
    delay.SetDelay(ms, immediate);
}

void HrtfFiltering::GrowItdLine(float ms)
{
    if (filterType == HRTFFilterBiquadCascade)
        delay.GrowKeepingSamples(ms);
}

void HrtfFiltering::SetInterpolationTime(float ms)
{
    if (filterType == HRTFFilterBiquadCascade)
        delay.SetInterpolationTime(ms);
}

void HrtfFiltering::SetCrossFadeTime(float ms)
{
    if (filterType == HRTFFilterBiquadCascade)
        biquads.SetCrossFadeTime(ms);
    else if (filterType == HRTFFilterFIR)
        fir.SetCrossFadeTime(ms);
}

void HrtfFiltering::SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method)
{
    if (filterType == HRTFFilterFIR)
        fir.SetImplementationMethod(method);
}

float* HrtfFiltering::DelayedInput(float* in, unsigned long n)
{
    if (!needToProcessITD)
        return in;
    // The block must fit in scratch, which SetMaxBlockSize sizes. The returned samples last until
    // the next call, which overwrites them.
    delay.Process(scratch.data(), in, static_cast<int>(n));
    return scratch.data();
}

void HrtfFiltering::Process(float* out, float* in, unsigned long n)
{
    switch (filterType) {
    case HRTFFilterBiquadCascade:
        biquads.ProcessBlock(out, DelayedInput(in, n), n, false);
        break;
    case HRTFFilterFIR:
        fir.ProcessBlock(out, in, n, false);
        break;
    case HRTFFilterCopy:
        // std::copy must not start writing inside its own source range, so an in-place block is
        // left as it is.
        if (out != in)
            std::copy(in, in + n, out);
        break;
    default:
        std::fill(out, out + n, 0.0f);
        break;
    }
}

void HrtfFiltering::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // An inactive input gives silence without running the unit, so the delay line and filter state
    // stand still meanwhile.
    if (tarnodsp::IsInputActive(activeInputs, 0))
        Process(outputs[0], inputs[0], n);
    else
        std::fill(outputs[0], outputs[0] + n, 0.0f);
}

void HrtfFiltering::SetSamplerate(float sr)
{
    // Kept for every type, because SetFilterType passes it to Configure when another path is
    // selected.
    samplerate = sr;
    if (filterType == HRTFFilterBiquadCascade) {
        delay.SetSamplerate(sr);
        biquads.SetSamplerate(sr);
    } else if (filterType == HRTFFilterFIR) {
        fir.SetSamplerate(sr);
    }
}

void HrtfFiltering::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // At least one float is held, so scratch has storage even for a block size of 0.
    scratch.assign(std::max(n, 1u), 0.0f);
    if (filterType == HRTFFilterBiquadCascade) {
        delay.SetMaxBlockSize(n);
        biquads.SetMaxBlockSize(n);
    } else if (filterType == HRTFFilterFIR) {
        fir.SetMaxBlockSize(n);
    }
}

void HrtfFiltering::Clear()
{
    if (filterType == HRTFFilterBiquadCascade) {
        delay.Clear();
        biquads.Clear();
    } else if (filterType == HRTFFilterFIR) {
        fir.Clear();
    }
}

}  // namespace Vorn
