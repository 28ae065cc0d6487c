#pragma once
// One source of the renderer: propagation path, direct/room split, early
// reflections, cluster, four shelving filters and three panners, added into
// the pan bus and (the cluster send) into the bus of the source's room.
//
// Setters are for the audio thread between blocks (the thread-safe renderer
// applies them there); Process* never allocate while the block length stays.

#include "TarnoDspAudioBuffer.h"
#include "TarnoDspRamp.h"
#include "geometry/VornCartesianVector.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornPan.h"
#include "room/VornRuzo.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vorn {

class Source;
class Early;
class Cluster;
class MultiFadedHLShelf;
class AmplitudePanning;
class HLShelf;
struct HLShelfLanes;
struct HrtfHeaderInfos;

class SourceVoice {
public:
    // A fixed underlying type: callers may pass any integer, which the
    // configuration check then refuses.
    enum SourceMode : int { Mono = 0, Stereo = 1 };
    static char const* GetSourceModeName(SourceMode mode);
    static SourceMode GetSourceMode(char const* name);
    static void initSourceModeMap();

    // May allocate.
    SourceVoice(unsigned int numPan, unsigned int numInternals, Pan::Type panType, SourceMode mode);
    ~SourceVoice();
    SourceVoice(SourceVoice const&) = delete;
    SourceVoice& operator=(SourceVoice const&) = delete;

    // input: 1 (mono) or 2 (stereo) channels. Adds into both buses.
    // diffuseBus (numInternals channels), when given, takes the cluster's
    // diffuse part unpanned, scaled by the output gain, for the caller to pan
    // once for every source; only for laws whose diffuse panner is position
    // independent (Pan::IsPositionIndependent). Without it the voice pans it.
    //
    // With the room's cluster in use (UseRoomCluster), the voice runs no
    // cluster of its own: roomBus takes its early taps scaled by the send and
    // roomDiffuse (numInternals channels) its filtered early taps scaled by
    // the output gain, and the renderer runs one cluster per room on each
    // sum. Its cluster filter then runs on the early taps, before the
    // cluster instead of after it (both are linear and the same on every
    // channel, so the order is only heard while the filter glides).
    void ProcessAdding(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, tarnodsp::AudioBuffer& input,
                       tarnodsp::AudioBuffer* diffuseBus = nullptr, tarnodsp::AudioBuffer* roomDiffuse = nullptr);
    // As ProcessAdding but replaces the buses' contents (the pan bus's
    // inaudible channels are cleared).
    void Process(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, tarnodsp::AudioBuffer& input,
                 tarnodsp::AudioBuffer* diffuseBus = nullptr, tarnodsp::AudioBuffer* roomDiffuse = nullptr);
    // The filtered direct sound goes unpanned into direct (one channel per input channel).
    void ProcessAddingWithDirectSoundRerouting(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus,
                                               tarnodsp::AudioBuffer& direct, tarnodsp::AudioBuffer& input,
                                               tarnodsp::AudioBuffer* diffuseBus = nullptr,
                                               tarnodsp::AudioBuffer* roomDiffuse = nullptr);
    // ProcessAdding on count voices, voice k with roomBuses[k] and inputs[k],
    // adding into the buses in voice order: the same result. The voices run
    // stage by stage, so that the one- and two-channel filters of several
    // voices share vector passes.
    static constexpr unsigned int MaxTogether = 16;  // voices per pass; more run in turn

    // What a voice computes within a block and forgets after it.
    struct Work {
        tarnodsp::AudioBuffer inputCopy, sourceOut, directBuf, roomBuf, earlyTaps, earlyPair, clusterTaps,
            filteredCluster, panOut, laneSink;
        // Where the block's early taps are (earlyTaps or the early line),
        // read only; set by renderEarlyPair.
        float* taps[tarnodsp::AudioBuffer::MaxChannels] = {};
        // May allocate. f input channels (stereo voices need 2).
        void Resize(unsigned int f, unsigned int numInternals, unsigned int numPan, unsigned int n);
        void Clear();
    };
    // Work buffers for the voices of one pass, shared by every pass of one
    // thread: the voices' own then stay untouched and the pass's stay in
    // the cache from one pass to the next.
    struct Scratch {
        Work work[MaxTogether];
        // The binaural panners' ears of voice k between prepareBinauralPanners
        // and the mix: direct left and right, diffuse sum and difference,
        // then the early ones.
        tarnodsp::AudioBuffer binauralEars[MaxTogether];
        // May allocate: at configuration, for the longest block.
        void Resize(unsigned int numInternals, unsigned int numPan, unsigned int n);
    };
    // scratch, when given, holds at least the block's frames.
    static void ProcessAddingTogether(SourceVoice* const* voices, unsigned int count, tarnodsp::AudioBuffer& panBus,
                                      tarnodsp::AudioBuffer* const* roomBuses, tarnodsp::AudioBuffer* const* inputs,
                                      tarnodsp::AudioBuffer* diffuseBus = nullptr,
                                      tarnodsp::AudioBuffer* const* roomDiffuses = nullptr,
                                      Scratch* scratch = nullptr);
    // A mono voice whose diffuse part a position-independent panner pans for
    // every source may leave its cluster to the room (see ProcessAdding).
    // Clears the voice.
    void UseRoomCluster(bool on);
    bool UsesRoomCluster() const { return roomCluster; }
    // One flag per pan-bus channel: 1 where the last block added (or wrote)
    // something, 0 where it left the channel alone.
    unsigned char const* GetAudiblePanOutputs() const { return panAudible.data(); }

    void SetParameters(SourceDspParameters const& p);
    void SetPosition(CartesianVector const& p);
    // May allocate (rebuilds the panners).
    void SetPanType(Pan::Type type, unsigned int numPan);
    // A panner already on this layout (null for none) lends its derived
    // layout to the panners of the same law; the first that cannot take it
    // becomes the lender for the next.
    void SetLoudspeakerPositions(CartesianVector const* positions, Pan const** lender = nullptr);

    void SetInputGain(float dB);
    void SetOutputGain(float dB);
    void SetReverbSendGain(float dB);
    // The send of the next SetParameters glides over the gain ramp (a room
    // change) instead of applying from the next block (a source's own).
    void GlideNextSend() { glideNextSend = true; }
    void SetPanRev(float x);
    void SetEarlyWidth(float degrees);
    void SetEarlyShape(float shape);

    void Enable(bool on);
    bool IsEnabled() const { return enabled; }
    void Clear();
    // May allocate when n changes.
    void changeBufferSize(unsigned int n, bool force);
    void SetSamplerate(float sr);
    void SetMaxBlockSize(unsigned int n);
    void Configure(float sr, unsigned int n);
    // Gains and shelves jump to their targets: at the start of audio a voice
    // sounds at once as set, ramps and fades being for changes.
    void SettleGains();

    void SetListenerHeadRadius(float m);
    void SetListenerTorsoRadius(float m);
    void SetListenerNeckHeight(float m);
    void SetITDType(BinauralPanning::ITDType type);
    void SetITDType(char const* name);
    // Loads into the panner that carries the direct sound. Message thread
    // only while no block runs; the thread-safe renderer uses
    // ExchangeDirectSoundPanner instead.
    bool LoadHrtfFile(char const* file);
    HrtfHeaderInfos const* GetHrtfHeaderInfos() const;
    void SetEncodingConvention(HOAPanning::HOAEncodingConvention convention);
    void SetEncodingConvention(char const* name);

    // The panner that carries the direct sound (direct panner of a mono
    // voice, early panner of a stereo one).
    Pan* GetDirectSoundPanner() const;
    // Installs a ready panner (rate and block size already set) as the one
    // carrying the direct sound, gives it this voice's position and listener
    // settings, and hands the previous one back. Real-time safe as long as
    // the panner's setters are.
    Pan* ExchangeDirectSoundPanner(Pan* panner);
    unsigned int GetNumDirectSoundPannerInputs() const { return mode == Stereo ? 2u : 1u; }

    Source& GetSource() { return *source; }
    Early& GetEarly() { return *early; }
    Cluster& GetCluster() { return *cluster; }
    SourceMode GetMode() const { return mode; }
    CartesianVector const& GetPosition() const { return position; }
    float GetEarlyShape() const { return earlyShape; }
    float GetReverbSendGain() const { return reverbSendGain; }

private:
    enum class Target { Add, Replace, Reroute };
    // count voices (at most MaxTogether), each with its room bus, input and
    // (Reroute) direct buffer.
    static void render(SourceVoice* const* voices, unsigned int count, tarnodsp::AudioBuffer& panBus,
                       tarnodsp::AudioBuffer* const* roomBuses, tarnodsp::AudioBuffer* const* directs,
                       tarnodsp::AudioBuffer* diffuseBus, tarnodsp::AudioBuffer* const* roomDiffuses,
                       tarnodsp::AudioBuffer* const* inputs, Target target, Scratch* scratch = nullptr);
    void renderOne(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, tarnodsp::AudioBuffer* direct,
                   tarnodsp::AudioBuffer* diffuseBus, tarnodsp::AudioBuffer* roomDiffuse, tarnodsp::AudioBuffer& input,
                   Target target);
    // Whether this block runs the voice's own cluster: always without the
    // room's, with it only for the pan-rev share.
    bool runsOwnCluster() const { return !roomCluster || panRev > 0.0f; }
    // The stages of render: the input gain (into in, the source's input),
    // then, after the source and shelves, the early taps and pair, and after
    // the early filter, cluster and cluster filter, the rest.
    void renderInput(tarnodsp::AudioBuffer& input, float* in[2]);
    // With roomBus, the early taps' send goes into it in the same pass, and
    // with roomDiffuse (flat cluster lanes only) their cluster-filtered share.
    void renderEarlyPair(unsigned long n, tarnodsp::AudioBuffer* roomBus, tarnodsp::AudioBuffer* roomDiffuse = nullptr);
    void pairEarlyTaps(unsigned long n, tarnodsp::AudioBuffer* roomBus, tarnodsp::AudioBuffer* roomDiffuse);
    void panIntoOut(bool directPanned, bool withDiffuse, unsigned long n);
    // panIntoOut's marks of the outputs its panners reach.
    void markPanOutputs(bool directPanned, bool withDiffuse);
    // A mono binaural voice whose three panners' ears were prepared and
    // whose early gains are settled: each ear's shares go straight into the
    // bus in one pass, with per frame the sums of panIntoOut and of adding
    // panOut times gain; false (nothing done) otherwise.
    bool mixBinauralEars(tarnodsp::AudioBuffer& panBus, bool withDiffuse, float gain, unsigned long n);
    // Pans the direct signal (when directPanned) and the early pair straight
    // into the bus, the output gain folded into the panning gains, when both
    // panners are gain panners; false (nothing done) otherwise.
    bool panIntoBus(tarnodsp::AudioBuffer& panBus, bool directPanned, float gain, unsigned long n);
    // panIntoBus while neither gain panner's gains move: every loudspeaker's
    // shares added in one pass over it, in the panners' order. At most
    // MaxSteadyShares inputs of both panners together (a mono voice has 3).
    void mixSteadyIntoBus(tarnodsp::AudioBuffer& panBus, bool directPanned, float gain, unsigned long n);
    static constexpr unsigned int MaxSteadyShares = 4;
    // Fills steadyMix from the gain panners.
    void gatherSteadyShares(bool directPanned, float gain);
    // roomAdded: the caller adds the cluster's send into roomBus (Add and
    // Reroute only; addClusterSends).
    void renderMix(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, tarnodsp::AudioBuffer* diffuseBus,
                   unsigned long n, Target target, bool roomAdded = false);
    // The cluster sends of the count voices into their room buses, each
    // bus's channel in one pass over the voices in order: renderMix's sums.
    static void addClusterSends(SourceVoice* const* voices, unsigned int count,
                                tarnodsp::AudioBuffer* const* roomBuses, unsigned long n);
    // diffuseAdded: the cluster filter already added the filtered taps into roomDiffuse.
    void renderMixToRoom(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus,
                         tarnodsp::AudioBuffer& roomDiffuse, unsigned long n, Target target,
                         bool diffuseAdded = false);
    // How many cluster-filter channels the voices' panning reads: all, or
    // two with binaural laws.
    static unsigned int binauralDiffuseChannels(SourceVoice* const* voices, unsigned int count,
                                                tarnodsp::AudioBuffer const* diffuseBus);
    // Binaural laws: the voices' direct and early panners' ears run together.
    // How many channels of the filtered cluster renderMix's readers take
    // (after prepareBinauralPanners, in a block of n frames).
    unsigned int filteredChannelsRead(tarnodsp::AudioBuffer const* diffuseBus, unsigned long n) const;
    // ears, when given, holds each voice's buffers for the ears (Scratch).
    static void prepareBinauralPanners(SourceVoice* const* voices, unsigned int count, bool directPanned,
                                       bool diffusePanned, unsigned long n, tarnodsp::AudioBuffer* ears = nullptr);
    void resizeBuffers(unsigned int n);
    void updateEarlyGains();
    // Asks for the cells the next block's early taps read and its early line
    // writes: from where this block's views ended when every tap was read
    // in place (a hint only: after a change it may miss), else through the
    // taps.
    void prefetchEarly(unsigned long n) const;
    // While every channel of the four shelves plays one filter, their
    // coefficients and state are kept in lanes: block after block they run
    // from there, without visiting each filter. Anything that changes a
    // shelf first hands the state back (leaveLanes).
    bool enterLanes();
    void leaveLanes();

    std::vector<HLShelf*> laneShelves;  // direct, room, early pair, cluster channels
    // Set 0: direct (lanes 0..f-1), room (f..2f-1), early pair (2f, 2f+1);
    // then numInternals / 8 sets of cluster channels.
    std::vector<HLShelfLanes> lanes;
    bool lanesLive = false;
    // Which shelves are flat and skip their recursion, known when the lanes
    // are loaded: a bit per lane of set 0, and whether every cluster
    // channel's is (the cluster filter has no band gains).
    unsigned int flatSmallLanes = 0;
    bool clusterLanesFlat = false;
    bool smallLaneFlat(unsigned int j) const { return (flatSmallLanes >> j) & 1u; }
    void configurePanner(Pan& p) const;

    CartesianVector position{0.0f, 1.0f, 0.0f};
    std::unique_ptr<Source> source;
    std::unique_ptr<MultiFadedHLShelf> directFilter;
    std::unique_ptr<MultiFadedHLShelf> roomFilter;
    std::unique_ptr<Early> early;
    std::unique_ptr<MultiFadedHLShelf> earlyFilter;
    std::unique_ptr<Cluster> cluster;
    std::unique_ptr<MultiFadedHLShelf> clusterFilter;
    std::unique_ptr<Pan> directPanner;
    std::unique_ptr<Pan> earlyPanner;
    std::unique_ptr<Pan> diffusePanner;
    // The direct and early panners as gain panners, where they are.
    AmplitudePanning* directGainPanner = nullptr;
    AmplitudePanning* earlyGainPanner = nullptr;
    // What panAudible was made from when the gain panners marked it:
    // whether the direct panner took part, and both panners' revisions.
    bool marksValid = false;
    bool marksWithDirect = false;
    unsigned int directMarksRevision = 0;
    unsigned int earlyMarksRevision = 0;
    float earlyShape = 0.5f;
    float earlyWidth = 30.0f;
    std::vector<float> earlyGains;
    // earlyGains times tapNormalisation: the taps' gains into the early pair.
    std::vector<float> earlyTapGains;
    // A shape change glides the tap gains to earlyTapTargets over
    // earlyGainRampLeft more samples: set at once, they stepped the pair.
    std::vector<float> earlyTapTargets;
    std::vector<float> earlyGainRampScratch;
    unsigned long earlyGainRampLeft = 0;
    void rampEarlyGains(unsigned long n);
    // Where the next block's early taps begin (null for a tap that was
    // copied), then where the early line is written next (numAhead entries;
    // none when the early pass gives no views).
    static constexpr unsigned int MaxAhead = 17;
    float const* ahead[MaxAhead] = {};
    unsigned int numAhead = 0;
    // The early line's ring, first cell and one past the last, with ahead.
    float const* aheadRing = nullptr;
    float const* aheadRingEnd = nullptr;
    float reverbSendGain = 1.0f;
    // A new room send from the scene glides there over the gain ramp: set
    // at once, its step came out of every reverb line a line's length later.
    float reverbSendTarget = 1.0f;
    unsigned long sendRampLeft = 0;
    bool glideNextSend = false;
    void rampSend(tarnodsp::AudioBuffer& roomBus, unsigned long n);
    float panRev = 0.0f;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    tarnodsp::Ramp inputRamp;
    tarnodsp::Ramp outputRamp;
    // The output ramp's value at the start of the block being rendered.
    float blockOutputGain = 1.0f;
    float tapNormalisation;
    Pan::Type panType;
    unsigned int numPan;
    unsigned int numInternals;
    float samplerate = 44100.0f;
    unsigned int buffersize = 512;
    bool enabled = true;
    SourceMode mode;
    unsigned int f;  // input channels
    bool havePanType = false;
    bool roomCluster = false;
    // The own cluster ran last block for the pan-rev share (room cluster in use).
    bool ownClusterLive = false;

    // Listener settings kept so a panner installed later gets them too.
    float headRadius;
    float torsoRadius;
    float neckHeight;
    BinauralPanning::ITDType itdType = static_cast<BinauralPanning::ITDType>(0);

    // The voice's own work buffers (own, last: a pass with scratch does not
    // read them, and between the hot fields they split them apart), or while
    // a pass renders it, those of the pass's scratch.
    Work* work = &own;
    std::vector<float> rampScratch;
    std::vector<unsigned char> panAudible;

    // The steady mix's shares, loudspeaker by loudspeaker in the order
    // mixSteadyIntoBus adds them, as gathered from the gain panners: kept
    // while neither panner's gains change (their audible revisions), nor
    // the gain (to the bit) nor which inputs take part.
    struct SteadyMix {
        bool valid = false;
        bool withDirect = false;
        unsigned int directRevision = 0;
        unsigned int earlyRevision = 0;
        std::uint32_t gainBits = 0;
        unsigned int numOutputs = 0;
        // Output t is outputs[t], with counts[t] shares; share m adds input
        // inputs[m] (direct inputs first, then the early pair's) times
        // gains[m] (the panner's gain times the voice's).
        unsigned char outputs[tarnodsp::AudioBuffer::MaxChannels];
        unsigned char counts[tarnodsp::AudioBuffer::MaxChannels];
        unsigned char inputs[MaxSteadyShares * tarnodsp::AudioBuffer::MaxChannels];
        float gains[MaxSteadyShares * tarnodsp::AudioBuffer::MaxChannels];
    };
    SteadyMix steadyMix;
    Work own;
};

} // namespace Vorn
