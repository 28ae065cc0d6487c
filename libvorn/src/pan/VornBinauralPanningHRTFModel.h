#pragma once
// Direct HRTF binaural panner ("binaural" / "direct"): every source is
// filtered by the left and right filters of the measured point nearest to its
// listener-relative direction and delayed per ear by the chosen ITD model.
// Starts with the built-in KEMAR set (biquad cells, 44.1 kHz); LoadFromFile
// takes an SDIF ".hrtf" or a ".coll" set (biquad cells or FIR).
//
// Position changes cross-fade the filters (5 ms) and glide the delays (30 ms).
// Loading reads files and allocates: control thread, never during Process.
#include "pan/VornBinauralPanning.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"

#include <memory>
#include <vector>

namespace Vorn {

class BinauralPanningDirect : public BinauralPanning {
public:
    struct Voice {
        Voice();
        HrtfFiltering left;
        HrtfFiltering right;
    };

    // Two outputs give the model; any other count a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    BinauralPanningDirect(unsigned int numInputs, unsigned int numOutputs);
    ~BinauralPanningDirect() override;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    void SetNumInputs(unsigned int n) override;
    void SetInterpolationTime(float ms) override;
    // False (nothing changes) for a set that is not binaural, two-channel,
    // biquad cells or FIR, or has no points; read errors throw
    // tarnodsp::TarnoDspException and also leave the current set.
    bool LoadFromFile(char const* name) override;
    // LoadFromFile's taking of a set already read: on success candidate
    // holds the set it replaces (to be freed by the caller), else the
    // refused one. Sources cross-fade from the filters playing.
    bool LoadSet(std::unique_ptr<Hrtf>& candidate);
    // Takes the set of other, a panner of the same sources that loaded it,
    // giving it this panner's set in exchange: false (nothing changes) unless
    // both run the same filter form and length, so that nothing is
    // allocated or freed here (real-time safe but for a delay past the ITD
    // lines' reserve).
    bool TakeSetOf(BinauralPanningDirect& other);
    void SetFilterCrossFadeTime(float ms) override;
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method) override;
    using BinauralPanning::SetFIRFiltersImplementationMethod;
    // Stored only: used by the analytic ITD models at the next position update.
    void SetListenerHeadRadius(float radius) override { headRadius = radius; }
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const override;

    // Renders the ears of count one-source panners (biquad units) together,
    // panner k's from inputs[k]: their ITD lines side by side, their
    // cascades in the lanes of shared registers. The next ProcessAdding of
    // each such panner, on that same input and length, then only adds its
    // ears: together the same result to the bit as ProcessAdding alone.
    // Panners that cannot (more sources, FIR sets) are left to their
    // ProcessAdding. ears, when given, holds two buffers of n frames per
    // panner (ears[2 k], ears[2 k + 1]) that keep panner k's ears until then,
    // instead of the panner's own. Real-time safe.
    static void PrepareTogether(BinauralPanningDirect* const* panners, float* const* inputs, unsigned int count,
                                unsigned long n, float* const* ears = nullptr);

    // The ears PrepareTogether left for input and n frames, which the next
    // ProcessAdding (all inputs active) would add times BinauralSqrt2Div2;
    // false when there are none. DropPreparedEars() then stands for that
    // ProcessAdding, for a caller that adds them itself.
    bool PreparedEars(float const* input, unsigned long n, float const*& left, float const*& right) const
    {
        if (preparedInput == nullptr || preparedInput != input || preparedFrames != n)
            return false;
        left = preparedEars[0];
        right = preparedEars[1];
        return true;
    }
    void DropPreparedEars() { preparedInput = nullptr; }

    HRTFFilterType GetHrtfFilterType() const { return filterType; }
    Voice const& GetVoice(unsigned int i) const { return voices[i]; }
    Hrtf& GetHrtf() { return *hrtf; }

protected:
    void setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                   bool immediate) override;
    void setHrtfFilterType(HRTFFilterType type);
    void updateFiltersCoefficients() { forceUpdate(false); }

    std::unique_ptr<Hrtf> hrtf;
    unsigned int coefficientsPerFilter;
    HRTFFilterType filterType;
    std::vector<Voice> voices;
    std::vector<float> leftScratch;
    std::vector<float> rightScratch;
    // Block buffers for the ears that wait to be added (four steady ones
    // whose cascades run side by side, and fading ones between them).
    static constexpr unsigned int LaneSlots = 8;
    std::vector<float> laneScratch;

private:
    // ProcessAdding for biquad units: ears in voice order, a few voices'
    // cascades side by side, each ear added as soon as its group is done, so
    // the sums are those of the ears one by one.
    void addEarsInLanes(float** outputs, float** inputs, unsigned long n, short const* activeInputs);
    // One voice's ears into leftScratch and rightScratch, as its units give them.
    void renderVoice(Voice& v, float* in, unsigned long n);
    bool canPrepare(unsigned long n) const;

    // The input whose ears PrepareTogether left in the first two lane slots;
    // every setter that changes what canPrepare checks drops it.
    float const* preparedInput = nullptr;
    unsigned long preparedFrames = 0;
    float* preparedEars[2] = {};
};

// The set's filter form as a unit processing type; false for forms the
// units cannot run.
bool ToHRTFFilterType(HrtfFilterType setType, HRTFFilterType& unitType);

}  // namespace Vorn
