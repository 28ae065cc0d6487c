#pragma once
// The propagation path of one source: air absorption, a Doppler variable
// delay and two shelving filters (face: the direct sound; omni: the feed of
// the room effect). Also the building blocks it is made of, and the shelf
// without output gain that the late reverberation uses in its loop.
//
// Life cycle as every processing block: Configure (may allocate), Process
// (real-time safe, never allocates: blocks longer than the configured size
// are run in pieces), Clear (signal memory only).
#include "TarnoDspRamp.h"
#include "TarnoDspSignalProcessing.h"
#include "filters/VornDelay.h"
#include "filters/VornHLShelf.h"
#include "room/VornDefaultParameters.h"

#include <vector>

namespace Vorn {

// The shelf's section without its global gain (the loop filters of the late
// reverberation must not change the level through it).
class UnitaryHLShelf : public HLShelf {
public:
    UnitaryHLShelf() = default;
    ~UnitaryHLShelf() override = default;

    using HLShelf::Process;
    // The biquad alone; out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n) override;
    void SetCoefficients(float* parameters) override { HLShelf::SetCoefficients(parameters); }
    void SetGain(float g) override { HLShelf::SetGain(g); }
    void SetParameters(HLShelfParameters const& p) override { HLShelf::SetParameters(p); }
    void SetAll(float globalGain, float lowGain, float midGain, float highGain, float lowFrequency,
                float highFrequency) override
    {
        HLShelf::SetAll(globalGain, lowGain, midGain, highGain, lowFrequency, highFrequency);
    }
    void SetCoefficients(HLShelf const& other) override { HLShelf::SetCoefficients(other); }
    // Stores the global gain (not applied by Process); the section is not touched.
    virtual void SetGaindB(float dB);

    // The same as shelves[k]->Process(io[k], io[k], n) for every k, with the
    // independent recursions interleaved so that they overlap in the
    // processor. Real-time safe.
    static void ProcessInterleaved(UnitaryHLShelf* const* shelves, float* const* io, unsigned int count,
                                   unsigned long n);

protected:
    float sectionGain() const override { return 1.0f; }
};

// Frequency-dependent loss of sound travelling through air: a shelf whose
// high band falls by 0.002 (rolloff / 1 kHz)^2 dB per metre.
class AirAbsorption : public tarnodsp::SignalProcessing {
public:
    static float const maxDistance;  // m
    static HLShelfParameters const DefaultHLShelfParams;
    static constexpr float DefaultDistance = 0.0f;

    AirAbsorption();
    ~AirAbsorption() override = default;

    // Channel 0 when active; an inactive input leaves the output untouched.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n) { shelf.Process(out, in, n); }
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override { shelf.Clear(); }
    HLShelf& GetShelf() { return shelf; }

    // |metres|, attenuation limited to that of maxDistance.
    void SetDistance(float metres);
    // Limited to [0, rate / sqrt(10)]; the low corner follows at hz / sqrt(1000).
    void SetRolloffFrequency(float hz);
    void ResetToDefaults();

    float GetDistance() const { return distance; }
    HLShelfParameters const& GetParameters() const { return parameters; }

private:
    void updateGains();

    HLShelf shelf;
    HLShelfParameters parameters;
    float distance;
    // The rolloff asked for, before the rate's limit: a later, higher rate
    // limits it again instead of the value a lower rate left.
    float requestedRolloff;
};

// A parameter glide: a linear ramp over the time constant, smoothed again by
// a one-pole low-pass whose step falls to a tenth in the same time.
class Smoother : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultTimeConstant = 150.0f;  // ms

    Smoother();
    ~Smoother() override = default;

    // Output 0 from the smoother's own target when input 0 is active.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // n successive smoothed values. Real-time safe; n beyond the block size
    // is produced in pieces.
    void Process(float* out, unsigned long n);
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    // The one-pole state onto the ramp's position, so that output resumes
    // there instead of gliding up from 0.
    void Clear() override { state = ramp.GetCurrentValue(); }

    void SetTimeConstant(float ms);
    // Glide towards v.
    void SetValue(float v);
    // Be at v at once: the ramp and the one-pole state.
    void Jump(float v);
    float GetTarget() const { return ramp.GetTargetValue(); }
    // Off by default (the renderer's glides stay as they are): the one-pole
    // state is then kept in double, so a long delay reaches its target; in
    // float it stops where a step falls under half a unit of the last place
    // (40 samples short of 290 ms at 192 kHz).
    void SetPreciseGlide(bool on) { precise = on; }

private:
    void updateCoefficient();

    float timeConstant;
    float coefficient;
    double preciseCoefficient = 0.0;
    double state;  // holds a float unless precise
    bool precise = false;
    tarnodsp::Ramp ramp;
    std::vector<float> work;
};

// Variable delay of a moving source: every delay change glides (Smoother),
// so the pitch follows the speed instead of clicking.
class Doppler : public tarnodsp::SignalProcessing {
public:
    Doppler();
    ~Doppler() override = default;

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n);
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // Limited to [0, DopplerMaxDelay] ms. Allocates nothing. Glides, except
    // while the line is empty (configured or cleared and not yet processed):
    // the signal then starts at the delay.
    void SetDelay(float ms);
    float GetDelay() const { return delay; }
    void SetInterpolationMode(Delay::InterpolationMode mode);
    void SetPreciseGlide(bool on) { smoother.SetPreciseGlide(on); }

private:
    float delay;
    Delay line;
    Smoother smoother;
    std::vector<float> delays;
    Delay::InterpolationMode interpolationMode;
    float allpassState;
    bool started = false;
};

// One source's path; output 0 the face (direct) signal, output 1 the omni
// (room) signal. Mono sources get air absorption and Doppler; stereo sources
// only the two shelves.
class Source : public tarnodsp::SignalProcessing {
public:
    explicit Source(unsigned int numInputs);
    ~Source() override = default;

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Process on count sources with every input active; their air-absorption
    // shelves run side by side (HLShelf::ProcessChannels): the same result.
    // Without copyOmni, sources whose omni signal is their face signal
    // (OmniIsFace) leave output 1 alone: the caller reads output 0 for both.
    static void ProcessTogether(Source* const* sources, float** const* outputs, float** const* inputs,
                                unsigned int count, unsigned long n, bool copyOmni = true);
    // A mono source without its filters: output 1 is a copy of output 0.
    bool OmniIsFace() const { return numInputs == 1 && !filtersOn; }
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // A stage switched back on starts empty: its memory is what it held when
    // switched off, maybe minutes ago, and would be played again.
    void EnableAirAbsorption(bool on)
    {
        if (on && !airOn)
            air.Clear();
        airOn = on;
    }
    void EnableDoppler(bool on)
    {
        if (on && !dopplerOn)
            doppler.Clear();
        dopplerOn = on;
    }
    void EnableFilters(bool on)
    {
        if (on && !filtersOn) {
            omni.Clear();
            face.Clear();
        }
        filtersOn = on;
    }
    void SetOmniParameters(HLShelfParameters const& p) { omni.SetParameters(p); }
    void SetFaceParameters(HLShelfParameters const& p) { face.SetParameters(p); }
    void SetDelay(float ms) { doppler.SetDelay(ms); }
    void SetDistance(float metres) { air.SetDistance(metres); }
    void SetRolloffFrequency(float hz) { air.SetRolloffFrequency(hz); }

    AirAbsorption& GetAirAbsorption() { return air; }
    Doppler& GetDoppler() { return doppler; }

    // Cache hints for what a block reads first: the switches and the air shelf.
    void PrefetchState() const
    {
        char const* const first = reinterpret_cast<char const*>(this);
        char const* const last = reinterpret_cast<char const*>(&air + 1);
        for (char const* p = first; p < last; p += 64)
            __builtin_prefetch(p);
    }

private:
    // Process after the air absorption, which has run when airDone.
    void processAfterAir(float** outputs, float** inputs, unsigned long n, short const* activeInputs, bool airDone,
                         bool copyOmni = true);

    // The switches first, in the line of the base's counts: every block
    // reads them there before the air shelf.
    bool airOn;
    bool dopplerOn;
    bool filtersOn;
    AirAbsorption air;
    Doppler doppler;
    HLShelf omni;
    HLShelf face;
};

}  // namespace Vorn
