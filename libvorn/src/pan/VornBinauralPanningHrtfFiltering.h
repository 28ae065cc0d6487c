#pragma once
// One ear of one source in the HRTF-based binaural models: either a delay
// line followed by a cross-faded biquad cascade (sets stored as biquad cells,
// whose interaural delay is applied here), a cross-faded FIR filter (sets
// stored as impulse responses, which carry their delay), or a plain copy.
// New coefficients cross-fade in (5 ms by default), delay changes glide
// (30 ms by default), so a moving source does not click.
//
// Setters run on the control thread between blocks and may allocate (those
// that resize); Process never allocates and never throws.
#include "TarnoDspFilter.h"
#include "TarnoDspSignalProcessing.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornDelay.h"
#include "filters/VornFIRFilter.h"

#include <vector>

namespace Vorn {

// Processing type of a unit (not the set's own HrtfFilterType).
enum HRTFFilterType {
    HRTFFilterFIR = 0,
    HRTFFilterBiquadCascade = 1,
    HRTFFilterCopy = 2,
};

class HrtfFiltering : public tarnodsp::SignalProcessing {
public:
    static constexpr HRTFFilterType DefaultHrtfFilterType = HRTFFilterBiquadCascade;
    static constexpr Delay::InterpolationMode DefaultInterpolationModeForDelayLines = Delay::Allpass;
    static constexpr float DefaultInterpolationTimeForDelayLines = 30.0f;  // ms
    static constexpr float DefaultCrossFadeTime = 5.0f;                    // ms
    static constexpr unsigned int DefaultNumStages = 6;
    static constexpr unsigned int DefaultFIROrder = 511;
    // The ITD line starts at a few kilobytes, room for a head's delays with
    // its reads seldom meeting the ring's end, and grows, keeping its
    // samples, when a delay needs more (a large head, a measured set): a
    // 300 ms ring would be written cold every block.
    static constexpr float InitialItdLineLength = 20.0f;  // ms

    // needToProcessITD: the biquad path passes the input through the delay line.
    HrtfFiltering(HRTFFilterType type, bool needToProcessITD);
    ~HrtfFiltering() override = default;

    // May allocate (brings the newly active path up to date).
    void SetFilterType(HRTFFilterType type);
    HRTFFilterType GetFilterType() const { return filterType; }

    // Coefficients of one ear's filter: biquad (n - 1) / 4 stages, FIR n taps.
    // n = 0 describes no filter and is ignored. May allocate.
    void SetNumCoefficients(unsigned int n);
    // Floats SetCoefficients reads: 4 S + 1 (biquad), order + 1 (FIR), 0 (copy).
    unsigned int GetNumCoefficients() const;
    unsigned int GetNumStages() const { return numStages; }
    unsigned int GetFIROrder() const { return firOrder; }

    // Copies GetNumCoefficients() floats as the pending set; with hold the set
    // waits for a later call without hold. Copy units ignore it.
    void SetCoefficients(float const* coefficients, bool hold);
    // The same, refused (false, nothing changes) when fewer than
    // GetNumCoefficients() floats are available.
    bool SetCoefficients(float const* coefficients, unsigned int available, bool hold);
    void GetCoefficients(std::vector<float>& coefficients) const;

    // Biquad units only: the delay (ms), glided over the interpolation time.
    // A delay beyond the line grows it without a gap; no allocation unless
    // past the line's reserve (seconds).
    void SetDelay(float ms, bool immediate);
    float GetDelay() const { return delay.GetDelay(); }
    // Grows the ITD line, keeping its samples, to hold ms, for a caller
    // whose other unit reads this line's ring (no allocation within the
    // line's reserve). Biquad units only.
    void GrowItdLine(float ms);
    virtual void SetInterpolationTime(float ms);
    virtual void SetCrossFadeTime(float ms);
    void SetNeedToProcessITD(bool value) { needToProcessITD = value; }
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method);

    // One block, replacing out; out may be in. n must not exceed the maximum
    // block size. Real-time safe.
    void Process(float* out, float* in, unsigned long n);
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    // Process() of a biquad unit in two steps, so that a panner can run the
    // cascades of several units side by side: the delayed input (in itself
    // without an ITD, else this unit's scratch), then the block's cascade.
    // BeginSteadyCascade() gives the cascade that plays alone through the
    // block, or null while a fade runs; then ProcessCascade() runs the faded
    // path. Either way the result is Process()'s. Biquad units only;
    // real-time safe.
    bool IsBiquadUnit() const { return filterType == HRTFFilterBiquadCascade; }
    float* DelayedInput(float* in, unsigned long n);
    // The ITD line and the scratch DelayedInput() writes, for a caller that
    // runs several units' lines together (null without an ITD).
    Delay* ItdLine() { return needToProcessITD ? &delay : nullptr; }
    float* ItdScratch() { return scratch.data(); }
    BiquadCascade* BeginSteadyCascade() { return biquads.BeginSteadyBlock(); }
    void ProcessCascade(float* out, float* delayed, unsigned long n) { biquads.ProcessBlock(out, delayed, n, false); }

    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;  // may allocate
    void Clear() override;

private:
    void prepareActivePath();

    HRTFFilterType filterType;
    unsigned int numStages;
    unsigned int firOrder;
    Delay delay;
    FadedBiquadCascade biquads;
    FadedFIRFilter fir;
    bool needToProcessITD;
    std::vector<float> scratch;
};

}  // namespace Vorn
