#pragma once
// Binaural panner for early reflections ("binaural" / "early"): each source
// gets only an interaural delay and level difference from a fixed lateral
// law (no HRTF filters): a short all-pass interpolated delay line and a ramped
// gain per ear. The base's ITD model and head radius are not used here.
#include "TarnoDspRamp.h"
#include "filters/VornDelay.h"
#include "pan/VornBinauralPanning.h"

#include <vector>

namespace Vorn {

class BinauralPanningITD : public BinauralPanning {
public:
    static constexpr float DefaultInterpolationTime = 30.0f;  // ms
    static constexpr Delay::InterpolationMode DefaultInterpolationModeForDelayLines = Delay::Allpass;
    // The lines' length (ms): the lateral law's delays stay within 1 +- 0.35
    // ms, and a short ring keeps the lines of many voices in the cache.
    static constexpr float MaxDelay = 1.5f;

    // Both ears' lines would be fed the same input alike, so the left line's
    // ring serves both: rightDelay holds the right ear's delay and all-pass
    // state, and its own ring is left unused.
    struct Voice {
        Voice();
        Delay leftDelay;
        Delay rightDelay;
        tarnodsp::Ramp leftGain;
        tarnodsp::Ramp rightGain;
    };

    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningITD(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningITD() override = default;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    // Empties the delay lines; the gains keep their values.
    void Clear() override;

    void SetNumInputs(unsigned int n) override;
    void SetInterpolationTime(float ms) override;
    void SetInterpolationMode(Delay::InterpolationMode mode);
    bool LoadFromFile(char const*) override { return false; }
    void SetFilterCrossFadeTime(float) override {}
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation) override {}
    using BinauralPanning::SetFIRFiltersImplementationMethod;
    void SetListenerHeadRadius(float radius) override { headRadius = radius; }
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const override { return nullptr; }

    Voice const& GetVoice(unsigned int i) const { return voices[i]; }

    // Runs the delay lines of count panners together, panner k's sources
    // from inputs[k] (as many channels as it has inputs), side by side. The
    // next ProcessAdding of each panner on that same input array and length
    // then only applies the gains and adds: together the same result to the
    // bit as ProcessAdding alone, with every input active. Real-time safe.
    // ears, when given, holds EarsTogether buffers of n frames per panner
    // (from ears[EarsTogether k] on) that keep the delayed ears (left and
    // right of each source) of a panner k of at most two sources until then,
    // instead of the panner's own.
    static constexpr unsigned int EarsTogether = 4;
    static void PrepareTogether(BinauralPanningITD* const* panners, float** const* inputs, unsigned int count,
                                unsigned long n, float* const* ears = nullptr);

    // With the ears PrepareTogether left for inputs and n frames, sources
    // sources and every gain settled (all inputs active): what the next
    // ProcessAdding would add into each output e, ears[e][i] times
    // gains[e][i] for i < sources, in that order; the gains are settled and
    // the prepared ears dropped as that ProcessAdding would. Otherwise
    // false, and nothing changes.
    static constexpr unsigned int MaxSettledSources = EarsTogether / 2;
    bool TakeSettledEars(float** inputs, unsigned long n, unsigned int sources,
                         float const* ears[2][MaxSettledSources], float gains[2][MaxSettledSources]);

protected:
    void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                   bool immediate) override;

private:
    // The voice's delayed ears: the input into the shared ring, then each
    // ear's gain (right first when rightFirst) into outputs.
    void renderVoice(Voice& v, float** outputs, float* input, unsigned long n, bool adding, bool rightFirst);
    // output (+)= delayed times the gain's next n values.
    void applyGain(tarnodsp::Ramp& gain, float* output, float const* delayed, unsigned long n, bool adding);
    // The prepared ears added when every active source's gains are settled
    // and its ears were kept in preparedEars; false (nothing done) otherwise.
    bool addSettledEars(float** outputs, unsigned int sources, unsigned long n, short const* activeInputs);
    static bool readsTogether(float** outputs, float** inputs, unsigned int sources, short const* activeInputs);

    std::vector<Voice> voices;
    std::vector<float> gainScratch;
    std::vector<float> delayScratch;
    // The delayed ears PrepareTogether leaves (left, right of each source).
    std::vector<float> lineScratch;
    float** preparedInputs = nullptr;
    unsigned long preparedFrames = 0;
    // Where the delayed ears PrepareTogether left are.
    float* preparedEars[EarsTogether] = {};
    float interpolationTime;
};

}  // namespace Vorn
