#pragma once
// Wide-band 90-degree phase-difference network: one input, two outputs of unit
// magnitude whose phases differ by about 90 degrees (output 2 leads) from 20 Hz
// to 10 kHz at 44100 Hz. Two parallel chains of six first-order allpasses.
#include "TarnoDspSignalProcessing.h"

namespace tarnodsp {

class HilbertTransform : public SignalProcessing {
public:
    static constexpr unsigned int NumSections = 12;

    // Coefficients for 44100 Hz and cleared states: usable before Configure.
    HilbertTransform();
    ~HilbertTransform() override;

    // Filters input 1 into outputs 1 and 2; an inactive input zero-fills both
    // outputs and keeps the states. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = allActiveInputs) override;
    // Stores the rate and recomputes the coefficients; the states stay.
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    // Zeroes the 12 allpass states.
    void Clear() override;

    float GetTap(unsigned int section) const { return taps[section]; }
    float GetState(unsigned int section) const { return states[section]; }

protected:
    void updateTaps();

    float taps[NumSections];
    float states[NumSections];
};

}  // namespace tarnodsp
