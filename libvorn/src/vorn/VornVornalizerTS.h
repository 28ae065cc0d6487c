#pragma once
// The renderer as the renderer object holds it. Setters (any message
// thread) store into the pending parameter block and publish a copy of it
// through a triple buffer; at the start of each rendered block the audio
// thread takes the latest published copy without any lock or wait and
// applies what differs from the values it applied last. A value stored
// before a block starts is applied in that block, whatever other setters do. HRTF and transaural files load on the caller's thread into
// new objects, which the audio thread installs at its next block; queries
// read the renderer under a lock the audio thread only tries, and after an
// update they postponed a query waits for the next block before it takes
// the lock again: queries postpone at most one update in a row and never
// stall a block.

#include "vorn/VornVornalizerThreaded.h"

#include "libtarnothreads/CriticalSection.h"

#include <atomic>
#include <optional>

namespace Vorn {

struct HrtfHeaderInfos;

class VornalizerThreadSafe : public tarnodsp::SignalProcessing {
public:
    static constexpr unsigned int MaxCount = 64;
    static constexpr unsigned int MaxStages = 8;
    static constexpr unsigned int DropModeLength = 32;

    struct VornalizerTSParams {
        float sourcePresence[MaxCount], sourceWarmth[MaxCount], sourceBrillance[MaxCount], roomPresence[MaxCount],
            runningReverberance[MaxCount], envelopment[MaxCount];
        float yaw[MaxCount], pitch[MaxCount], aperture[MaxCount];
        int32_t sourceEnabled[MaxCount], sourceAir[MaxCount], sourceDoppler[MaxCount];
        float drop[MaxCount];
        char dropMode[MaxCount][DropModeLength];
        float radius[MaxCount], panRev[MaxCount], sourceInputGain[MaxCount], sourceOutputGain[MaxCount],
            earlyWidth[MaxCount];
        HLShelfParameters omni[MaxCount], axis[MaxCount];
        uint32_t sourceRoom[MaxCount];
        CartesianVector sourcePosition[MaxCount];
        CartesianVector speakerPosition[MaxCount];
        CartesianVector listenerPosition;
        float listenerYaw;
        float roomReverberance[MaxCount], heaviness[MaxCount], liveness[MaxCount];
        float earlyStart[MaxCount], earlyEnd[MaxCount], earlyDistr[MaxCount], earlyShape[MaxCount];
        float clusterStart[MaxCount], clusterEnd[MaxCount], clusterDistr[MaxCount];
        float reverbStart[MaxCount], modalDensity[MaxCount];
        int32_t roomEnabled[MaxCount], roomAir[MaxCount];
        float roomAirRolloff[MaxCount], freqLow[MaxCount], freqHigh[MaxCount];
        int32_t roomInfinite[MaxCount];
        float roomInputGain[MaxCount], roomOutputGain[MaxCount];
        bool equalizerOn, timeAlignmentOn;
        float outputDelay[MaxCount];
        float filterFreq[MaxCount][MaxStages], filterQ[MaxCount][MaxStages], filterGain[MaxCount][MaxStages];
        BiquadFilterType filterType[MaxCount][MaxStages];
        float headRadius, torsoRadius, neckHeight;
        BinauralPanning::ITDType itdType;
        // Raised by every change of the loudspeaker, delay and filter arrays:
        // a change is never lost when the audio thread looks while a setter writes.
        uint32_t speakersVersion, delaysVersion, filtersVersion;
        // Raised by every presence sent, so that the same value sent again is
        // seen after the distance law has moved the presence in effect.
        uint32_t presenceVersion[MaxCount];
        HOAPanning::HOAEncodingConvention encodingConvention;
        HOADecoder::HOADecodingConvention decodingConvention;
        HOADecoder::HOADecoderType decoderType;
        HOADecoder::HOADecoderMethod decoderMethod;
        float decoderCrossover;
    };

    // Builds the multithreaded renderer (numWorkers < 0: processors - 1)
    // and applies every default once. Throws what the renderer throws.
    VornalizerThreadSafe(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                         unsigned int numReverbs, Pan::Type panType, unsigned int numPan, Decoder::Type decoderType,
                         unsigned int numCascades, Vornalizer::VornSourceMode sourceMode,
                         SourceVoice::SourceMode const* sourceModes, int numWorkers = -1);
    ~VornalizerThreadSafe() override;

    static bool SupportsConfiguration(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                                      unsigned int numReverbs, Pan::Type panType, unsigned int numPan,
                                      Decoder::Type decoderType, unsigned int numCascades,
                                      Vornalizer::VornSourceMode sourceMode, SourceVoice::SourceMode const* modes)
    {
        return Vornalizer::SupportsConfiguration(numSources, numSpeakers, numInternals, numReverbs, panType, numPan,
                                                 decoderType, numCascades, sourceMode, modes);
    }

    // ---- audio thread
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    virtual void ProcessMultiThread(float** outputs, float** inputs, unsigned long n, short const* activeInputs);
    void ProcessWithDirectSoundRerouting(float** outputs, tarnodsp::AudioBuffer& directSound, float** inputs,
                                         unsigned long n, short const* activeInputs);
    void Bypass(float** outputs, float** inputs, unsigned long n) override { renderer->Bypass(outputs, inputs, n); }
    void Mute(float** outputs, unsigned long n) override;
    // While no block of this object runs.
    void Configure(float sampleRate, unsigned int maxBlockSize, bool force = false) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    // Recorded; the next rendered block clears the renderer.
    void Clear() override { clearRequested.store(true, std::memory_order_release); }
    void ForceParametersUpdate(bool on) { force.store(on, std::memory_order_release); }

    // ---- setters (any thread): store into the pending block
    void SetSourcePresenceFact(unsigned int i, float v);
    void SetSourceWarmthFact(unsigned int i, float v);
    void SetSourceBrillanceFact(unsigned int i, float v);
    void SetSourceRoomPresenceFact(unsigned int i, float v);
    void SetSourceRunningReverberanceFact(unsigned int i, float v);
    void SetSourceEnvelopmentFact(unsigned int i, float v);
    void SetPerceptualFactors(unsigned int i, PerceptualFactors const& f);
    void SetSourceYaw(unsigned int i, float radians);
    void SetSourcePitch(unsigned int i, float radians);
    void SetSourceAperture(unsigned int i, float radians);
    void EnableSource(unsigned int i, bool on);
    void SourceEnableAirAbsorption(unsigned int i, bool on);
    void SourceEnableDoppler(unsigned int i, bool on);
    void SetSourceDrop(unsigned int i, float v);
    void SetSourceDropMode(unsigned int i, char const* name);
    void SetSourceRadius(unsigned int i, float v);
    void SetSourcePanRev(unsigned int i, float v);
    void SetSourceInputGain(unsigned int i, float dB);
    void SetSourceOutputGain(unsigned int i, float dB);
    void SetEarlyWidth(unsigned int i, float degrees);
    void SetSourceOmniFilterParameters(unsigned int i, HLShelfParameters const& p);
    void SetSourceAxisFilterParameters(unsigned int i, HLShelfParameters const& p);
    void SetSourceRoomId(unsigned int i, unsigned int room);
    void SetSourcePosition(unsigned int i, CartesianVector const& p);
    void SetListenerPosition(CartesianVector const& p);
    void SetListenerYaw(float degrees);
    void SetRoomReverberanceFact(unsigned int r, float v);
    void SetHeavinessFact(unsigned int r, float v);
    void SetLivenessFact(unsigned int r, float v);
    void SetEarlyMin(unsigned int r, float ms);
    void SetEarlyMax(unsigned int r, float ms);
    void SetEarlyDistr(unsigned int r, float v);
    void SetEarlyShape(unsigned int r, float v);
    void SetClusterMin(unsigned int r, float ms);
    void SetClusterMax(unsigned int r, float ms);
    void SetClusterDistr(unsigned int r, float v);
    void SetReverbMin(unsigned int r, float ms);
    void SetReverbModalDensity(unsigned int r, float v);
    void EnableReverb(unsigned int r, bool on);
    void SetReverbAirAbsorption(unsigned int r, bool on);
    void SetReverbInfinite(unsigned int r, bool on);
    void SetReverbAirAbsorptionRollOff(unsigned int r, float hz);
    void SetFreqLow(unsigned int r, float hz);
    void SetFreqHigh(unsigned int r, float hz);
    void SetReverbInputGain(unsigned int r, float dB);
    void SetReverbOutputGain(unsigned int r, float dB);
    void EnableSpeakersEqualizer(bool on);
    void EnableSpeakersTimeAlignment(bool on);
    void SetLoudspeakerPositions(CartesianVector const* positions);
    void SetLoudspeakerPositions(std::vector<CartesianVector> const& positions);
    void SetOutputDelay(unsigned int s, float ms);
    void SetOutputDelays(float const* ms);
    void SetOutputFilterFreq(unsigned int s, unsigned int k, float hz);
    void SetOutputFilterQ(unsigned int s, unsigned int k, float q);
    void SetOutputFilterdBGain(unsigned int s, unsigned int k, float dB);
    void SetOutputFilterType(unsigned int s, unsigned int k, BiquadFilterType t);
    BiquadFilterType SetOutputFilterType(unsigned int s, unsigned int k, char const* name);
    void SetITDType(BinauralPanning::ITDType t);
    BinauralPanning::ITDType SetITDType(char const* name);
    void SetEncodingConvention(HOAPanning::HOAEncodingConvention c);
    HOAPanning::HOAEncodingConvention SetEncodingConvention(char const* name);
    void SetDecodingConvention(HOADecoder::HOADecodingConvention c);
    HOADecoder::HOADecodingConvention SetDecodingConvention(char const* name);
    void SetDecoderType(HOADecoder::HOADecoderType t);
    HOADecoder::HOADecoderType SetDecoderType(char const* name);
    void SetDecoderMethod(HOADecoder::HOADecoderMethod m);
    HOADecoder::HOADecoderMethod SetDecoderMethod(char const* name);
    void SetListenerHeadRadius(float m);
    void SetListenerTorsoRadius(float m);
    void SetListenerNeckHeight(float m);
    void SetDecoderCrossover(float hz);

    // ---- file loads (message thread): load into new objects first; only a
    // load that succeeded for every voice is handed to the audio thread.
    // May allocate; exceptions of the loaders pass through.
    bool LoadHrtfFile(char const* path);
    bool LoadTransauralFile(char const* path);

    // ---- queries (message thread)
    void GetGeneralInfo(Vornalizer::GeneralInfo& info) const;
    void GetSourceInfo(unsigned int i, Vornalizer::SourceInfo& info);
    void GetRoomInfo(unsigned int r, Vornalizer::RoomInfo& info) const;
    void GetHOADecoderInfos(HOADecoder::HOADecoderInfos& infos) const;
    // Copies of the header of the set in use (or about to be installed).
    std::optional<HrtfHeaderInfos> GetHrtfHeaderInfos() const;
    std::optional<HrtfHeaderInfos> GetTransauralInfo() const;
    void GetLoudspeakersPositions(std::vector<CartesianVector>& positions) const;
    unsigned int GetNumSourcesProcessed() const;
    unsigned int GetNumReverbsProcessed() const;
    unsigned int GetNumCascadesProcessed() const;
    bool IsReverbProcessed(unsigned int r) const;
    bool IsReverbEnable(unsigned int r) const;
    unsigned int GetNumSources() const { return renderer->GetNumSources(); }
    unsigned int GetNumReverbs() const { return renderer->GetNumReverbs(); }
    unsigned int GetNumCascades() const { return renderer->GetNumCascades(); }
    unsigned int GetNumInternalChannels() const { return renderer->GetNumInternalChannels(); }
    unsigned int GetNumDecoderChannels() const { return renderer->GetNumDecoderChannels(); }
    unsigned int GetNumPanChannels() const { return renderer->GetNumPanChannels(); }
    Vornalizer::VornSourceMode GetVornSourceMode() const { return renderer->GetVornSourceMode(); }
    SourceVoice::SourceMode GetSourceMode(unsigned int i) const { return renderer->GetSourceMode(i); }
    Decoder::Type GetDecoderType() const { return renderer->GetDecoderType(); }
    Pan::Type GetPanType() const { return renderer->GetPanType(); }

    // For tests and the bench: the renderer itself (audio thread only).
    VornalizerThreaded& GetRenderer() { return *renderer; }
    VornalizerTSParams const& GetAppliedParameters() const { return applied; }
    // Blocks whose update was postponed because a query or a load held the renderer.
    unsigned long GetNumPostponedUpdates() const { return postponed.load(std::memory_order_relaxed); }

private:
    struct HrtfPackage;
    struct DecoderPackage;
    struct LayoutPackage;

    static void initializeParameters(VornalizerTSParams& p);
    bool updateParameters();
    void applyParameters(VornalizerTSParams const& s, bool forced, bool speakers, bool delays, bool filters);
    void installLoads();
    void reclaimLoads();
    // Builds, on the calling (message) thread, an ambisonic decoder for the
    // pending layout and decoding settings and hands it to the next block.
    void redesignDecoder();
    // A 3-D layout's triangulation for the next blocks, made on the calling
    // (message) thread under paramLock: the block copies it instead of
    // triangulating (64 loudspeakers: tens of milliseconds, where a block has 1.3).
    void prepareLayoutLocked();
    LayoutPackage* takeLayout(uint32_t version);

    void publishLocked();
    // The first rendered block after Configure starts at the gains it applied.
    void settleOnce();
    // Takes queryLock for a query, first letting a postponed update run.
    class QueryLocked;

    VornalizerTSParams applied;
    // The setters' block (under paramLock) and the three slots it is
    // published through: one the setters fill, one waiting, one the audio
    // thread reads.
    VornalizerTSParams pending;
    VornalizerTSParams slots[3];
    unsigned int backSlot = 1;    // under paramLock
    unsigned int frontSlot = 0;   // audio thread
    // Audio thread: slots[frontSlot] is in effect, so that applying it again
    // (a comparison of every value) would change nothing.
    bool frontApplied = false;
    std::atomic<unsigned int> middleSlot{2};
    uint32_t seenSpeakers = 0, seenDelays = 0, seenFilters = 0;  // audio thread
    std::unique_ptr<VornalizerThreaded> renderer;
    Scene* scene = nullptr;
    std::atomic<bool> force{false};
    std::atomic<bool> clearRequested{false};
    std::atomic<bool> settleAtNextBlock{false};
    // Room of each source as last applied to the scene (SetPerceptualFactors).
    std::atomic<uint32_t> appliedRoom[MaxCount];
    libtarnothreads::CriticalSection paramLock{false};
    libtarnothreads::CriticalSection queryLock{false};
    libtarnothreads::CriticalSection loadLock{false};
    std::atomic<HrtfPackage*> pendingHrtf{nullptr};
    std::atomic<HrtfPackage*> retiredHrtf{nullptr};
    std::atomic<DecoderPackage*> pendingDecoder{nullptr};
    std::atomic<DecoderPackage*> retiredDecoder{nullptr};
    std::atomic<LayoutPackage*> pendingLayout{nullptr};
    std::atomic<LayoutPackage*> retiredLayout{nullptr};
    std::atomic<unsigned long> postponed{0};
    // Raised by a block whose update a query postponed, lowered by the next
    // update that runs.
    mutable std::atomic<bool> updateWaiting{false};
    float loadSamplerate = 44100.0f;
    unsigned int loadBlockSize = 512;
};

} // namespace Vorn
