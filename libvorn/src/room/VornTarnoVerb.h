#pragma once
// Stand-alone room reverberator: one input per sound source, one output per
// loudspeaker (two ears when exactly two outputs are configured).
//
// Every source is heard as a direct sound; all sources together feed one
// shared room made of three stages in series: early reflections, a cluster of
// denser reflections and a late reverberation (feedback delay network). The
// direct sounds, the early reflections and the diffuse part (cluster plus
// late reverberation) go through three separate panners. Four three-band
// shelf sets colour the direct sound, the room input, the early reflections
// and the cluster.
//
// Life cycle:
//   TarnoVerb(numInternals)      unconfigured; allocates.
//   Configure(sr, n, ns, nspk)   fixes the counts once; later calls only change
//                                rate and block size and clear. Allocates.
//   setters                      control thread; not synchronised with Process
//                                (the owner hands changes over). Gains ramp
//                                over DefaultRampTime, shelves cross-fade.
//   Process                      audio thread; allocates nothing.
//   Clear                        signal memory of the room stages, panners and
//                                shelves only.
//
// Gains start at 0: until the gain setters have run the processor is silent.
#include "TarnoDspAudioBuffer.h"
#include "TarnoDspRamp.h"
#include "TarnoDspSignalProcessing.h"
#include "filters/VornHLShelf.h"
#include "geometry/VornCartesianVector.h"
#include "room/VornDelgen.h"
#include "room/VornRuzo.h"

#include <vector>

namespace Vorn {

class Early;
class Cluster;
class Reverb;
class Pan;

class TarnoVerb : public tarnodsp::SignalProcessing {
public:
    // Ramp time of the direct, early, cluster and reverb gains (ms).
    static constexpr float DefaultRampTime = 100.0f;
    // Ramp time of the per-source distance gains (ms).
    static constexpr float SourceRampTime = 30.0f;
    static constexpr unsigned int MaxSources = 64;
    static constexpr unsigned int MaxSpeakers = 64;
    static constexpr unsigned int MinInternals = 2;
    static constexpr unsigned int MaxInternals = 16;

    // numInternals outside 2..16 throws tarnodsp::TarnoDspException. Allocates.
    explicit TarnoVerb(unsigned int numInternals);
    ~TarnoVerb() override;
    TarnoVerb(TarnoVerb const&) = delete;
    TarnoVerb& operator=(TarnoVerb const&) = delete;

    // 1..64 sources, 2..64 loudspeakers (2 = binaural), 2..16 internal channels.
    static bool SupportsConfiguration(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals);

    // First successful call: counts, panners, default layouts. Later calls:
    // rate, block size and Clear only. Allocates: never from the audio thread.
    void Configure(float samplerate, unsigned int maxBlockSize, unsigned int numSources, unsigned int numSpeakers);
    using tarnodsp::SignalProcessing::Configure;
    bool IsInitialized() const { return initialized; }

    // One input per source, one output per loudspeaker. activeInputs is not
    // read: every source is processed. Blocks longer than the maximum block
    // size run in pieces. Real-time safe; does nothing until initialised.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    // ---- gains (dB, amplitude), ramped over DefaultRampTime -----------------
    void SetDirectGain(float dB);
    void SetEarlyGain(float dB);
    void SetClusterGain(float dB);
    void SetReverbGain(float dB);
    // Acts inside the room shelf (cross-faded), not through a ramp.
    void SetRoomGain(float dB);

    // ---- shelf fields; global gains of direct/early/cluster stay out of the filter
    void SetDirectGainLow(float dB);
    void SetDirectGainMedium(float dB);
    void SetDirectGainHigh(float dB);
    void SetDirectCrossoverFrequencyLow(float hz);
    void SetDirectCrossoverFrequencyHigh(float hz);
    void SetEarlyGainLow(float dB);
    void SetEarlyGainMedium(float dB);
    void SetEarlyGainHigh(float dB);
    void SetEarlyCrossoverFrequencyLow(float hz);
    void SetEarlyCrossoverFrequencyHigh(float hz);
    void SetClusterGainLow(float dB);
    void SetClusterGainMedium(float dB);
    void SetClusterGainHigh(float dB);
    void SetClusterCrossoverFrequencyLow(float hz);
    void SetClusterCrossoverFrequencyHigh(float hz);
    void SetRoomGainLow(float dB);
    void SetRoomGainMedium(float dB);
    void SetRoomGainHigh(float dB);
    void SetRoomCrossoverFrequencyLow(float hz);
    void SetRoomCrossoverFrequencyHigh(float hz);

    // Whole records: the global gain of direct/early/cluster starts its ramp;
    // the room record goes to the room shelf whole.
    void SetDirectParameters(HLShelfParameters const& p);
    void SetEarlyParameters(HLShelfParameters const& p);
    void SetClusterParameters(HLShelfParameters const& p);
    void SetRoomParameters(HLShelfParameters const& p);

    // ---- time structure (ms from the direct sound) ----------------------------
    // Stored raw; clamped only when the stage delays are derived.
    void SetEarlyStart(float ms);
    void SetEarlyEnd(float ms);
    void SetEarlyDistribution(float d);
    void SetEarlyShape(float shape);
    void SetEarlyWidth(float degrees);
    void SetClusterStart(float ms);
    void SetClusterEnd(float ms);
    void SetClusterDistribution(float d);
    void SetReverbStart(float ms);
    void SetReverbModalDensity(float density);

    // ---- late reverberation ------------------------------------------------------
    void SetDecayTime(float seconds);
    void SetRelativeDecayLow(float factor);
    void SetRelativeDecayMedium(float factor);
    void SetRelativeDecayHigh(float factor);
    void SetReverbCrossoverFrequencyLow(float hz);
    void SetReverbCrossoverFrequencyHigh(float hz);
    void SetInfinite(bool on);
    void UseAirAbsorption(bool on);
    void SetAirAbsorptionRolloffFrequency(float hz);
    // Gain as SetReverbGain, then decay time, relative decays and crossovers.
    void SetReverbParameters(ReverbDspParameters const& p);

    // ---- positions (metres; x right, y front, z up) ------------------------------
    // index must be below the number of sources; out-of-range indices are ignored.
    void SetSourcePosition(unsigned int index, CartesianVector const& position);
    // Same elevation for every source; azimuths and distances are kept.
    void SetElevation(float degrees);
    // One position per loudspeaker; sources are not re-panned here.
    void SetSpeakersPositions(CartesianVector const* positions);

    // ---- early gains for a real-time hand-over --------------------------------
    // Recomputing the early tap weights allocates. An owner that applies
    // changes on the audio thread computes them on its own thread with
    // ComputeEarlyGains, switches UseExternalEarlyGains on and passes them
    // with SetEarlyGains; the early updates then keep the given weights.
    void UseExternalEarlyGains(bool on) { externalEarlyGains = on; }
    // numInternals weights. Real-time safe.
    void SetEarlyGains(float const* gains);
    // The weights the early update gives for these values; nothing stored is
    // read or changed but the channel count, so it may run beside Process.
    // Allocates: not for the audio thread.
    void ComputeEarlyGains(float earlyStart, float earlyEnd, float earlyDistribution, float earlyShape,
                           std::vector<float>& gains) const;

    // ---- read back ------------------------------------------------------------------
    unsigned int GetNumInternals() const { return numInternals; }
    HLShelfParameters const& GetDirectParameters() const { return directShelfParameters; }
    HLShelfParameters const& GetRoomParameters() const { return roomShelfParameters; }
    HLShelfParameters const& GetEarlyParameters() const { return earlyShelfParameters; }
    HLShelfParameters const& GetClusterParameters() const { return clusterShelfParameters; }
    float GetEarlyStart() const { return earlyStart; }
    float GetEarlyEnd() const { return earlyEnd; }
    float GetClusterStart() const { return clusterStart; }
    float GetClusterEnd() const { return clusterEnd; }
    float GetReverbStart() const { return reverbStart; }
    float GetDecayTime() const { return decayTime; }
    float GetEarlyWidth() const { return earlyWidth; }
    bool GetAirAbsorption() const { return airAbsorption; }
    CartesianVector const& GetSourcePosition(unsigned int index) const { return sourcePositions[index]; }
    std::vector<float> const& GetEarlyGains() const { return earlyGains; }
    // Target values of the gain ramps (linear).
    float GetDirectGainTarget() const { return directGain.targetValue; }
    float GetSourceDirectGainTarget(unsigned int i) const { return sourceDirectGains[i].targetValue; }
    float GetSourceRoomGainTarget(unsigned int i) const { return sourceRoomGains[i].targetValue; }
    // Delays of the stages (ms), numInternals values each.
    void GetEarlyDelays(float* ms) const;
    void GetClusterDelays(float* ms) const;
    void GetReverbDelays(float* ms) const;

private:
    CartesianVector pannedPosition(CartesianVector const& p) const;
    void processBlock(float** outputs, float** inputs, unsigned int numFrames);
    struct EarlyBounds {
        float minimum, maximum, distribution;
    };
    static EarlyBounds earlyBounds(float start, float end, float distribution);
    void updateEarly();
    void updateEarlyGains();
    // Multiplies n samples of internal channel j by its early weight. Real-time safe.
    void weighEarly(unsigned int j, float* x, unsigned int n);
    // A changed weight of channel j starts its glide.
    void startEarlyGlide(unsigned int j);
    // Every weight's glide started; whether all are still and none is 0.
    bool steadyEarlyGains();
    void updateCluster();
    void updateLate();
    void applyShelf(MultiFadedHLShelf& shelf, HLShelfParameters const& p, bool withGlobalGain);
    void deletePanners();
    void release();

    unsigned int numInternals;
    HLShelfParameters directShelfParameters;
    HLShelfParameters roomShelfParameters;
    float earlyStart;
    float earlyEnd;
    float earlyDistribution;
    float earlyWidth;
    float earlyShape;
    HLShelfParameters earlyShelfParameters;
    float clusterStart;
    float clusterEnd;
    float clusterDistribution;
    HLShelfParameters clusterShelfParameters;
    float decayTime;
    float reverbStart;
    float modalDensity;
    float reverbGaindB;
    float relativeDecayLow;
    float relativeDecayMedium;
    float relativeDecayHigh;
    float crossoverLow;
    float crossoverHigh;
    bool airAbsorption;
    float elevation;

    Early* early;
    Cluster* cluster;
    Reverb* reverb;
    Pan* directPanner;
    Pan* earlyPanner;
    Pan* latePanner;

    MultiFadedHLShelf directShelf;
    MultiFadedHLShelf roomShelf;
    MultiFadedHLShelf earlyShelf;
    MultiFadedHLShelf clusterShelf;

    tarnodsp::Ramp directGain;
    tarnodsp::Ramp earlyGain;
    tarnodsp::Ramp clusterGain;
    tarnodsp::Ramp reverbGain;

    tarnodsp::AudioBuffer* directBuffer;
    tarnodsp::AudioBuffer* roomBuffer;
    tarnodsp::AudioBuffer* earlyPairBuffer;
    tarnodsp::AudioBuffer* diffuseBuffer;
    tarnodsp::AudioBuffer* earlyOutputBuffer;
    tarnodsp::AudioBuffer* clusterOutputBuffer;
    tarnodsp::AudioBuffer* lateOutputBuffer;

    Delgen earlyDelayGenerator;
    Delgen clusterDelayGenerator;

    bool initialized;

    std::vector<tarnodsp::Ramp> sourceDirectGains;
    std::vector<tarnodsp::Ramp> sourceRoomGains;
    std::vector<CartesianVector> sourcePositions;
    std::vector<CartesianVector> speakerPositions;
    std::vector<float> earlyGains;
    bool externalEarlyGains = false;
    // The weights heard glide to earlyGains over EarlyGainGlideTime, with the
    // early taps' own glide, instead of stepping at a block boundary.
    static constexpr float EarlyGainGlideTime = 30.0f;
    std::vector<float> earlyGainsHeard;
    std::vector<float> earlyGainsHeading;
    std::vector<float> earlyGainSteps;
    std::vector<unsigned int> earlyGainSamplesLeft;
};

}  // namespace Vorn
