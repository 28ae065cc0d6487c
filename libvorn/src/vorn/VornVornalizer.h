#pragma once
// The multi-source, multi-room renderer: source voices and reverb voices
// pan into one pan bus, sources send into their room's bus, the decoder maps
// the pan bus to the loudspeakers, then optional per-loudspeaker delays and
// equaliser cascades.
//
// Not synchronised: every operation runs on the audio thread, setters
// between blocks (VornalizerThreadSafe hands parameters over). Construction,
// Configure and the file loads may allocate; Process does not while the
// block length stays the same.

#include "TarnoDspAudioBuffer.h"
#include "TarnoDspSignalProcessing.h"
#include "decoders/VornDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "filters/VornEqualizer.h"
#include "filters/VornHLShelf.h"
#include "geometry/VornCartesianVector.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornPan.h"
#include "room/VornDelgen.h"
#include "room/VornRoomIRParameters.h"
#include "room/VornScene.h"
#include "vorn/VornReverbVoice.h"
#include "vorn/VornSourceVoice.h"

#include <memory>
#include <string>
#include <vector>

namespace Vorn {

class MultiDelay;
class Cluster;
struct HrtfHeaderInfos;

class Vornalizer : public tarnodsp::SignalProcessing, public SceneObserver {
public:
    enum VornSourceMode : int { AllSourcesAreMono = 0, AllSourcesAreStereo = 1, MixedMode = 2 };

    struct GeneralInfo {
        unsigned int numSources = 0;
        unsigned int numSpeakers = 0;
        unsigned int numPanChannels = 0;
        unsigned int numInternalChannels = 0;
        unsigned int numReverbs = 0;
        unsigned int numCascades = 0;
        unsigned int numReverbsProcessed = 0;
        unsigned int numSourcesProcessed = 0;
        unsigned int numCascadesProcessed = 0;
        unsigned int numThreads = 1;
        std::string sourceModeName;
        std::string panTypeName;
        std::string decoderTypeName;
    };
    struct SourceInfo {
        HLShelfParameters directFilter, roomFilter, earlyFilter, clusterFilter;
        float reverbGain = 0.0f;
    };
    struct RoomInfo {
        std::vector<float> earlyDelays;
        std::vector<float> reverbDelays;
        float decayTime = 0.0f;
        float heaviness = 0.0f;
        float liveness = 0.0f;
    };

    // Throws tarnodsp::TarnoDspException("unsupported configuration") when
    // SupportsConfiguration refuses the arguments.
    Vornalizer(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals, unsigned int numReverbs,
               Pan::Type panType, unsigned int numPan, Decoder::Type decoderType, unsigned int numCascades,
               VornSourceMode sourceMode, SourceVoice::SourceMode const* sourceModes);
    ~Vornalizer() override;
    Vornalizer(Vornalizer const&) = delete;
    Vornalizer& operator=(Vornalizer const&) = delete;

    static bool SupportsConfiguration(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                                      unsigned int numReverbs, Pan::Type panType, unsigned int numPan,
                                      Decoder::Type decoderType, unsigned int numCascades, VornSourceMode sourceMode,
                                      SourceVoice::SourceMode const* sourceModes);
    static char const* GetVornSourceModeName(VornSourceMode mode);
    static VornSourceMode GetVornSourceMode(char const* name);
    static void initVornSourceModeMap();
    static char const* GetPanTypeName(Pan::Type type) { return Pan::GetTypeName(type); }
    static char const* GetDecoderTypeName(Decoder::Type type) { return Decoder::GetTypeName(type); }

    // outputs: one per loudspeaker; inputs: one per input channel.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // direct: one channel per input channel of the renderer (a stereo source
    // writes its two channels in input order); the direct sound is not panned.
    void ProcessWithDirectSoundRerouting(float** outputs, tarnodsp::AudioBuffer& direct, float** inputs,
                                         unsigned long numFrames, short const* activeInputs);
    // The start of audio: after the base's set-up, every voice's gains and
    // shelves jump to their targets, so that the first block sounds as set.
    void Configure(float samplerate, unsigned int maxBlockSize, bool force = false) override;
    // Every voice's gains and shelves jump to their targets. Real-time safe.
    void SettleGains();
    void SetSamplerate(float samplerate) override;
    // Every sub-processor gets the size. May allocate.
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;
    virtual void GetGeneralInfo(GeneralInfo& info) const;
    // A block longer than configured reconfigures every sub-processor
    // (allocates); a shorter one only resizes the buses.
    virtual void changeBufferSize(unsigned int blockSize, bool force);

    void reverbParametersChanged(Scene& scene, unsigned int room, ReverbDspParameters const& p) override;
    void sourceParametersChanged(Scene& scene, unsigned int source, SourceDspParameters const& p) override;
    void sourcePositionChanged(Scene& scene, unsigned int source, CartesianVector const& position) override;

    // Whether the rooms run the clusters of their sources: every source
    // mono and one position-independent panner for every diffuse part. The
    // sources of a room share its cluster delays, so the cluster of their
    // summed early taps is the sum of their clusters: each room runs one
    // cluster on its sources' sends (into the room bus) and one on their
    // filtered taps (into the shared diffuse bus). Set at construction.
    bool UsesRoomClusters() const { return roomClusters; }
    // Off: every source runs its own cluster, as with binaural or stereo
    // sources (for comparisons). May allocate and clears the renderer: not
    // while a block runs.
    void EnableRoomClusters(bool on);

    // The block size every part is configured for (at least the current block).
    unsigned int GetConfiguredBlockSize() const { return configuredBlockSize; }
    Scene& GetScene() { return scene; }
    Scene const& GetScene() const { return scene; }

    // Per source.
    void SetSourceInputGain(unsigned int i, float dB) { sourceVoices[i]->SetInputGain(dB); }
    void SetSourceOutputGain(unsigned int i, float dB) { sourceVoices[i]->SetOutputGain(dB); }
    void SetSourceReverbSendGain(unsigned int i, float dB) { sourceVoices[i]->SetReverbSendGain(dB); }
    void SetEarlyWidth(unsigned int i, float degrees) { sourceVoices[i]->SetEarlyWidth(degrees); }
    void EnableSource(unsigned int i, bool on) { sourceVoices[i]->Enable(on); }
    void SetSourceOmniParameters(unsigned int i, HLShelfParameters const& p);
    void SetSourceFaceParameters(unsigned int i, HLShelfParameters const& p);
    void SourceEnableFilters(unsigned int i, bool on);
    void SetSourceDopplerDelay(unsigned int i, float ms);
    void SetSourceAirRollOffFrequency(unsigned int i, float hz);
    void SourceEnableAirAbsorption(unsigned int i, bool on);
    void SourceEnableDoppler(unsigned int i, bool on);

    // Per room.
    void SetReverbInputGain(unsigned int r, float dB) { reverbVoices[r]->SetInputGain(dB); }
    void SetReverbOutputGain(unsigned int r, float dB) { reverbVoices[r]->SetOutputGain(dB); }
    void SetReverbAirAbsorptionRollOff(unsigned int r, float hz) { reverbVoices[r]->SetAirAbsorptionRolloffFrequency(hz); }
    void SetReverbAirAbsorption(unsigned int r, bool on) { reverbVoices[r]->UseAirAbsorption(on); }
    void EnableReverb(unsigned int r, bool on) { reverbVoices[r]->Enable(on); }
    void SetReverbInfinite(unsigned int r, bool on);
    void SetEarlyMin(unsigned int r, float ms);
    void SetEarlyMax(unsigned int r, float ms);
    void SetEarlyDistr(unsigned int r, float x);
    void SetEarlyShape(unsigned int r, float x);
    void SetClusterMin(unsigned int r, float ms);
    void SetClusterMax(unsigned int r, float ms);
    void SetClusterDistr(unsigned int r, float x);
    void SetReverbMin(unsigned int r, float ms);
    void SetReverbModalDensity(unsigned int r, float x);
    void SetRoomIRParameters(unsigned int r, RoomIRParameters const& p);
    RoomIRParameters const& GetRoomIRParameters(unsigned int r) const { return roomIR[r]; }
    void EnableUdpates(bool on);

    // Every source voice.
    void SetEncodingConvention(HOAPanning::HOAEncodingConvention c);
    void SetEncodingConvention(char const* name);
    void SetITDType(BinauralPanning::ITDType t);
    void SetITDType(char const* name);
    void SetListenerHeadRadius(float m);
    void SetListenerTorsoRadius(float m);
    void SetListenerNeckHeight(float m);

    // File loads: message thread only while no block runs (the thread-safe
    // renderer loads into new objects instead).
    bool LoadHrtfFile(char const* file);
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const;
    bool LoadTransauralFile(char const* file);
    HrtfHeaderInfos const* GetTransauralInfo() const;

    void SetDecodingConvention(HOADecoder::HOADecodingConvention c);
    void SetDecodingConvention(char const* name);
    void SetDecoderType(HOADecoder::HOADecoderType t);
    void SetDecoderType(char const* name);
    void SetDecoderMethod(HOADecoder::HOADecoderMethod m);
    void SetDecoderMethod(char const* name);
    void SetDecoderCrossover(float hz);
    void GetHOADecoderInfos(HOADecoder::HOADecoderInfos& infos) const;

    // prepared: a panner of the law already given the layout (a 3-D
    // triangulation made on another thread), which the voices' panners copy.
    void SetLoudspeakerPositions(CartesianVector const* positions, Pan const* prepared = nullptr);
    void SetLoudspeakerPositions(std::vector<CartesianVector> const& positions);
    // The voices' panners only: a decoder that redesigns itself for a layout
    // is replaced whole by the thread-safe renderer (ExchangeDecoder).
    void SetPannersLoudspeakerPositions(CartesianVector const* positions, Pan const* prepared = nullptr);
    // Whether the decoder recomputes its matrix (allocating) for a new
    // layout or decoding setting.
    bool DecoderRedesignsForLayout() const { return decoderType == Decoder::HOA2D || decoderType == Decoder::HOA3D; }
    void GetLoudspeakersPositions(std::vector<CartesianVector>& positions) const;
    void EnableSpeakersTimeAlignment(bool on) { timeAlignmentEnabled = on; }
    void EnableSpeakersEqualizer(bool on) { equalizerEnabled = on; }
    bool IsSpeakersTimeAlignmentEnabled() const { return timeAlignmentEnabled; }
    bool IsSpeakersEqualizerEnabled() const { return equalizerEnabled; }
    void SetOutputDelay(unsigned int speaker, float ms);
    void SetOutputDelays(float const* ms);
    std::vector<float> const& GetOutputDelays() const { return outputDelays; }
    void SetOutputFilterType(unsigned int s, unsigned int k, BiquadFilterType t);
    void SetOutputFilterType(unsigned int s, unsigned int k, char const* name);
    void SetOutputFilterFreq(unsigned int s, unsigned int k, float hz);
    void SetOutputFilterQ(unsigned int s, unsigned int k, float q);
    void SetOutputFilterdBGain(unsigned int s, unsigned int k, float dB);
    EqualizerFilterParameters const& GetOutputFilter(unsigned int s, unsigned int k) const { return eqSettings[s][k]; }

    unsigned int GetNumSources() const { return static_cast<unsigned int>(sourceVoices.size()); }
    unsigned int GetNumReverbs() const { return numReverbs; }
    unsigned int GetNumPanChannels() const { return numPan; }
    unsigned int GetNumInternalChannels() const { return numInternals; }
    unsigned int GetNumCascades() const { return numCascades; }
    unsigned int GetNumDecoderChannels() const { return numOutputs; }
    unsigned int GetNumInputChannels() const { return numInputChannels; }
    Pan::Type GetPanType() const { return panType; }
    Decoder::Type GetDecoderType() const { return decoderType; }
    VornSourceMode GetVornSourceMode() const { return sourceMode; }
    SourceVoice::SourceMode GetSourceMode(unsigned int i) const { return sourceModes[i]; }

    unsigned int GetNumSourcesProcessed() const;
    unsigned int GetNumReverbsProcessed() const;
    unsigned int GetNumCascadesProcessed() const { return equalizerEnabled ? numCascades : 0; }
    bool IsReverbEnable(unsigned int r) const { return reverbVoices[r]->IsEnabled(); }
    bool IsReverbProcessed(unsigned int r) const;

    void GetSourceInfo(unsigned int i, SourceInfo& info);
    void GetRoomInfo(unsigned int r, RoomInfo& info) const;
    void GetEarlyDelays(unsigned int r, std::vector<float>& delays) const;
    void GetReverbDelays(unsigned int r, std::vector<float>& delays) const;

    SourceVoice& GetSourceVoice(unsigned int i) { return *sourceVoices[i]; }
    ReverbVoice& GetReverbVoice(unsigned int r) { return *reverbVoices[r]; }
    Decoder& GetDecoder() { return *decoder; }
    // Installs a ready decoder and hands the previous one back (real-time safe).
    Decoder* ExchangeDecoder(Decoder* d);

protected:
    void changeConfiguration(Pan::Type panType, unsigned int numPan, Decoder::Type decoderType,
                             unsigned int numSpeakers, unsigned int numCascades, bool force);
    void roomIRParametersChanged(unsigned int r);
    void setUpRoomClusters();
    // Shared tail of every block: decoder, delays, equaliser.
    void renderOutputs(tarnodsp::AudioBuffer& outputs, unsigned long n);
    void clearBuses();
    // The bus the sources add their diffuse part to when one panner serves
    // them all (position-independent diffuse law); null otherwise.
    tarnodsp::AudioBuffer* sharedDiffuseBus() { return sharedDiffusePanner ? &diffuseBus : nullptr; }
    // Pans the shared diffuse bus into the pan bus (after the sources).
    void panSharedDiffuse(unsigned long n);

    // Room r's clusters on the sums of its sources (the room bus in place,
    // the diffuse sum into roomDiffuseOuts[r]).
    void runRoomClusters(unsigned int r, unsigned long n);
    // Adds every room's diffuse cluster into the shared diffuse bus, in room order.
    void addRoomDiffuse(unsigned long n);

    // Two or more rooms to render whose panners hold the same gains: their
    // reverberations are summed in room order and panned once, by the first
    // (returned); numReverbs otherwise, each room panning its own.
    unsigned int findSummedReverbs() const;
    // Room r's reverberation into the sum (the first one copied).
    void addReverberation(unsigned int r, unsigned long n);
    // Every room's reverberation into the pan bus, in room order.
    void renderReverbs(unsigned long n);
    tarnodsp::AudioBuffer reverbSum;
    unsigned int summedLead = 0;

    // The sources render in at most MaxSourceGroups fixed groups of
    // consecutive places in sourceOrder. A group adds its sources, in order,
    // into buses of its own (the serial block's first group into the block's
    // buses); the groups' sums are then added to the block's buses in group
    // order. The serial and the
    // parallel block make the same additions in the same order, so they agree
    // to the bit, and in the parallel block a worker's additions stay in its
    // own cache.
    static constexpr unsigned int MaxSourceGroups = 8;
    struct SourceGroup {
        unsigned int first = 0;
        unsigned int end = 0;
        // Group buses, zero between blocks outside the channels marked used.
        tarnodsp::AudioBuffer pan;
        tarnodsp::AudioBuffer diffuse;
        std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> rooms;
        // With room clusters: each room's filtered early taps, summed.
        std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomDiffuses;
        std::vector<unsigned char> panUsed;
        std::vector<unsigned char> roomUsed;
        bool diffuseUsed = false;
        // The work buffers of its voices' passes (groups rendered on one
        // thread may share one).
        SourceVoice::Scratch scratch;
    };
    // With room clusters the sources are ordered by room (then by index),
    // so that a group's sources share few rooms and its sums fill few room
    // buses; otherwise by index. Before each block's groups render.
    void orderSources();
    // Source i renders this block: enabled, its inputs active.
    bool sourceRenders(unsigned int i, short const* activeInputs) const;
    unsigned int GetNumSourceGroups() const { return static_cast<unsigned int>(sourceGroups.size()); }
    // A group's marks as its job makes them, before they are stored.
    static constexpr unsigned int MaxMarked = 64;
    struct GroupMarks {
        unsigned char pan[MaxMarked] = {};
        unsigned char room[MaxMarked] = {};
        bool diffuse = false;
    };
    // Renders group g's enabled sources whose inputs are active, into the
    // block's buses for the first group (unless firstIntoBlock is false)
    // and into own's buses for the others. With marks, the channels used
    // are marked there instead of in own (numPan and numReverbs at most
    // MaxMarked).
    void renderSourceGroup(unsigned int g, SourceGroup& own, float** inputs, unsigned long n,
                           short const* activeInputs, bool firstIntoBlock = true, GroupMarks* marks = nullptr);
    // Sets group's marks to these, writing only those that change.
    void storeGroupMarks(SourceGroup& group, GroupMarks const& marks);
    // Every group, each sum added as it is made (the serial block).
    void renderSourceGroups(float** inputs, unsigned long n, short const* activeInputs);
    // Bus channels in order: pan bus, shared diffuse bus, each room bus,
    // then (room clusters) each room's diffuse sum.
    unsigned int numBusChannels() const;
    // Adds the marked sums of groups [firstGroup, endGroup) into bus
    // channels [first, end), in group order, and clears them; the marks
    // stay. clearBus: the channels are zeroed first.
    void addGroupsIntoBusChannels(unsigned int first, unsigned int end, unsigned int firstGroup, unsigned int endGroup,
                                  unsigned long n, bool clearBus = false);
    // The same for one group and every bus channel, without the per-channel
    // dispatch (the serial block).
    void addGroupIntoBuses(SourceGroup& group, unsigned long n);
    // Forgets which channels a group used (after its sums are added).
    void clearGroupMarks(SourceGroup& group);
    void resizeBuses(unsigned int n);
    // The block's inputs with every active channel that holds a NaN or an
    // infinity replaced by a copy in which those samples are zero: one bad
    // sample from upstream is a click, never a voice silenced until cleared.
    float** finiteInputs(float** inputs, unsigned long n, short const* activeInputs);
    // The same for the input channels of group g's sources only, in the
    // pointers finiteInputs returns (groups own disjoint channels): the
    // parallel block checks each group's inputs in its job.
    float** finiteGroupInputs(unsigned int g, float** inputs, unsigned long n, short const* activeInputs);
    // Input k's pointer in safeInputs, repaired if need be; whether it was.
    bool finiteChannel(unsigned int k, float** inputs, unsigned long n, short const* activeInputs);

    Scene scene;
    std::vector<std::unique_ptr<SourceVoice>> sourceVoices;
    std::vector<std::unique_ptr<ReverbVoice>> reverbVoices;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomBuses;
    Pan::Type panType;
    Decoder::Type decoderType;
    std::unique_ptr<Decoder> decoder;
    tarnodsp::AudioBuffer panBus;
    std::unique_ptr<Pan> sharedDiffusePanner;
    tarnodsp::AudioBuffer diffuseBus;
    std::vector<CartesianVector> loudspeakerPositions;
    std::vector<RoomIRParameters> roomIR;
    Delgen delgen;
    std::unique_ptr<MultiDelay> timeAlignment;
    std::vector<float> outputDelays;
    Equalizer equalizer;
    std::vector<std::vector<EqualizerFilterParameters>> eqSettings;
    unsigned int numCascades;
    unsigned int numPan;
    unsigned int numReverbs;
    unsigned int numInternals;
    bool updatesEnabled = true;
    bool timeAlignmentEnabled = false;
    bool equalizerEnabled = true;
    VornSourceMode sourceMode;
    std::vector<SourceVoice::SourceMode> sourceModes;
    unsigned int numInputChannels = 0;
    std::vector<std::unique_ptr<SourceGroup>> sourceGroups;
    // The sources in group order, the rooms it was made for (none: by
    // index) and a count per room to order them.
    std::vector<unsigned int> sourceOrder;
    std::vector<unsigned int> orderedRooms;
    bool orderedByRoom = false;
    std::vector<unsigned int> roomStarts;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> inputViews;
    // First input channel of each source.
    std::vector<unsigned int> firstInput;
    bool roomClusters = false;
    bool roomClustersWanted = true;
    std::vector<std::unique_ptr<Cluster>> roomSendClusters, roomDiffuseClusters;
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> roomDiffuseBuses, roomDiffuseOuts;
    // finiteInputs' pointers and copies.
    std::vector<float*> safeInputs;
    tarnodsp::AudioBuffer inputRepairs;
    // The block size every sub-processor was last configured for.
    unsigned int configuredBlockSize = 512;
};

} // namespace Vorn
