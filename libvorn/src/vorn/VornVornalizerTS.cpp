/*
 * Puts a lock-free hand-over between the control threads and the renderer: setters write a
 * parameter block under paramLock and publish a copy, and the next block picks up the newest copy
 * and sends on what changed. Costly objects (panners with a loaded HRTF set, decoders,
 * triangulated layouts) are built on the message side, wait in a pending slot, are swapped in by
 * the audio thread and come back through a retired slot to be deleted. Each render call runs in a
 * fixed order: update the parameters, settle the gains if asked, then render. Queries and the
 * update exclude each other through queryLock, which the audio thread only tries and never waits
 * for. Where both are needed, queryLock is taken before loadLock.
 */
#include "vorn/VornVornalizerTS.h"

#include "decoders/VornTransauralDecoder.h"
#include "filters/VornAmbisonicShelving.h"
#include "geometry/VornDefaultLayouts.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "room/VornDefaultParameters.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace Vorn {

namespace {

// A change is a value less or greater than the old one: NaN never changes.
inline bool differs(float a, float b) { return a < b || a > b; }
// One changed component is enough. A NaN component counts as unchanged, but the other two can
// still carry the whole vector through, the NaN included.
inline bool differs(CartesianVector const& a, CartesianVector const& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y) || differs(a.z, b.z);
}
// Compares all six fields, so a change of one gain or one crossover frequency resends the whole
// shelf.
inline bool differs(HLShelfParameters const& a, HLShelfParameters const& b)
{
    return differs(a.gain, b.gain) || differs(a.gainLow, b.gainLow) || differs(a.gainMed, b.gainMed) ||
           differs(a.gainHigh, b.gainHigh) || differs(a.freqLow, b.freqLow) || differs(a.freqHigh, b.freqHigh);
}
// For enums, flags and counters, where plain inequality will do because NaN does not arise.
template <typename T>
inline bool differsInt(T a, T b) { return a != b; }

// Bounded copy of a name into a fixed field; always terminated.
void copyName(char (&dst)[VornalizerThreadSafe::DropModeLength], char const* src)
{
    // A null name becomes the empty string, and a name too long for the field is cut to
    // DropModeLength - 1 characters.
    std::snprintf(dst, sizeof dst, "%s", src ? src : "");
}

// Holds a critical section for a scope, so that the early returns and exceptions in the loads
// release it too. It keeps a reference: the section must outlive the guard.
class Locked {
public:
    explicit Locked(libtarnothreads::CriticalSection const& l) : l_(l) { l_.Enter(); }
    ~Locked() { l_.Exit(); }

private:
    libtarnothreads::CriticalSection const& l_;
};

} // namespace

// Holds queryLock for a query, but first gives way to the audio thread. An update that found the
// lock taken raises updateWaiting; without the wait here, queries in quick succession could keep
// the lock busy at every block and put the parameters off again and again.
class VornalizerThreadSafe::QueryLocked {
public:
    explicit QueryLocked(VornalizerThreadSafe const& ts) : ts_(ts)
    {
        // A block at most this long is waited for; beyond it the audio has
        // stopped (or crawls), and the query goes ahead.
        auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // updateParameters lowers the flag once it has the lock, which ends this loop. When no
        // update was postponed the loop is not entered and the query costs just the lock.
        while (ts_.updateWaiting.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > until) {
                // Lowered here after the timeout, so that with the audio stopped one query waits
                // the 200 ms and those after it do not.
                ts_.updateWaiting.store(false, std::memory_order_release);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ts_.queryLock.Enter();
    }
    ~QueryLocked() { ts_.queryLock.Exit(); }

private:
    VornalizerThreadSafe const& ts_;
};

// Carries panners both ways: on the way in it owns the newly loaded ones, and after the install it
// owns those the voices gave up. The destructor deletes whichever it holds at the time, so it must
// run on the message side.
struct VornalizerThreadSafe::HrtfPackage {
    std::vector<Pan*> panners;  // one per source voice
    float samplerate = 0.0f;    // what the panners were configured for
    unsigned int blockSize = 0;
    ~HrtfPackage()
    {
        for (Pan* p : panners)
            delete p;
    }
};

// The decoder's counterpart of HrtfPackage: after the exchange it owns the decoder that was
// replaced. The rate and block length tell the install whether the decoder still fits the
// renderer.
struct VornalizerThreadSafe::DecoderPackage {
    Decoder* decoder = nullptr;
    float samplerate = 0.0f;
    unsigned int blockSize = 0;
    ~DecoderPackage() { delete decoder; }
};

// A panner that has already worked out a layout. The version is the speakersVersion of the
// parameter block it was made from, and takeLayout refuses it for a snapshot with another one.
struct VornalizerThreadSafe::LayoutPackage {
    uint32_t version = 0;
    std::unique_ptr<Pan> lender;
};

// Fills a block with the defaults for all MaxCount entries, whatever the renderer's own counts, so
// that entries beyond them hold defined values too.
void VornalizerThreadSafe::initializeParameters(VornalizerTSParams& p)
{
    using D = VornDefaultParameters;
    // Must come first. It zeroes the version counters, which have no assignment below, so both
    // blocks start at version 0; the cast to void* keeps compilers from warning about members that
    // are not trivial.
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    for (unsigned int i = 0; i < MaxCount; ++i) {
        p.sourcePresence[i] = D::DefaultFactSourcePresence;
        p.sourceWarmth[i] = D::DefaultFactSourceWarmth;
        p.sourceBrillance[i] = D::DefaultFactSourceBrillance;
        p.roomPresence[i] = D::DefaultFactRoomPresence;
        p.runningReverberance[i] = D::DefaultFactRunningReverberance;
        p.envelopment[i] = D::DefaultFactEnvelopment;
        p.yaw[i] = D::DefaultYaw;
        p.pitch[i] = D::DefaultPitch;
        p.aperture[i] = D::DefaultApertureRadians;
        p.sourceEnabled[i] = 1;
        p.sourceAir[i] = 1;
        p.sourceDoppler[i] = D::DefaultDoppler ? 1 : 0;
        p.drop[i] = D::DefaultDrop;
        copyName(p.dropMode[i], Ruzo::GetDropModeName(Ruzo::DefaultDropMode));
        p.radius[i] = D::DefaultRadius;
        p.panRev[i] = D::DefaultPanRev;
        p.sourceInputGain[i] = D::DefaultSourceInputGaindB;
        p.sourceOutputGain[i] = D::DefaultSourceOutputGaindB;
        p.earlyWidth[i] = D::DefaultEarlyWidth;
        p.omni[i] = Scene::DefaultOmniParameters;
        p.axis[i] = Scene::DefaultAxisParameters;
        // Every source starts in room 0, which matches the zeros stored in appliedRoom by the
        // constructor.
        p.sourceRoom[i] = 0;
        p.sourcePosition[i] = CartesianVector(0.0f, 0.0f, 0.0f);
        p.speakerPosition[i] = CartesianVector(0.0f, 0.0f, 0.0f);
        p.roomReverberance[i] = D::DefaultFactRoomReverberance;
        p.heaviness[i] = D::DefaultFactHeaviness;
        p.liveness[i] = D::DefaultFactLiveness;
        p.earlyStart[i] = D::DefaultEarlyStart;
        p.earlyEnd[i] = D::DefaultEarlyEnd;
        p.earlyDistr[i] = D::DefaultEarlyDistr;
        p.earlyShape[i] = D::DefaultEarlyShape;
        p.clusterStart[i] = D::DefaultClusterStart;
        p.clusterEnd[i] = D::DefaultClusterEnd;
        p.clusterDistr[i] = D::DefaultClusterDistr;
        p.reverbStart[i] = D::DefaultReverbStart;
        p.modalDensity[i] = D::DefaultReverbModalDensity;
        p.roomEnabled[i] = 1;
        p.roomAir[i] = 1;
        p.roomAirRolloff[i] = D::DefaultAirRolloffFrequency;
        p.freqLow[i] = D::DefaultReverbCrossoverFrequencyLow;
        p.freqHigh[i] = D::DefaultReverbCrossoverFrequencyHigh;
        p.roomInfinite[i] = 0;
        p.roomInputGain[i] = D::DefaultReverbInputGaindB;
        p.roomOutputGain[i] = D::DefaultReverbOutputGaindB;
        p.outputDelay[i] = 0.0f;
        for (unsigned int k = 0; k < MaxStages; ++k) {
            p.filterFreq[i][k] = EqualizerChannel::DefaultFreq;
            p.filterQ[i][k] = EqualizerChannel::DefaultQ;
            p.filterGain[i][k] = EqualizerChannel::DefaultdBGain;
            p.filterType[i][k] = EqualizerChannel::DefaultFilterType;
        }
    }
    p.listenerPosition = CartesianVector(0.0f, 0.0f, 0.0f);
    p.listenerYaw = 0.0f;
    // The renderer is built with its equaliser on; the forced push at the end of the constructor
    // brings it to this value.
    p.equalizerOn = false;
    p.timeAlignmentOn = false;
    p.headRadius = D::DefaultHeadRadius;
    p.torsoRadius = D::DefaultTorsoRadius;
    p.neckHeight = D::DefaultNeckHeight;
    p.itdType = static_cast<BinauralPanning::ITDType>(0);
    p.encodingConvention = static_cast<HOAPanning::HOAEncodingConvention>(0);
    p.decodingConvention = static_cast<HOADecoder::HOADecodingConvention>(0);
    p.decoderType = static_cast<HOADecoder::HOADecoderType>(0);
    p.decoderMethod = static_cast<HOADecoder::HOADecoderMethod>(0);
    p.decoderCrossover = AmbisonicShelving::DefaultCrossover;
}

// Builds the renderer, gives both parameter blocks the same start values and pushes them all once.
// No other thread may know the object yet: the renderer is read here without queryLock.
VornalizerThreadSafe::VornalizerThreadSafe(unsigned int numSources, unsigned int numSpeakers,
                                           unsigned int numInternals, unsigned int numReverbs, Pan::Type panType,
                                           unsigned int numPan, Decoder::Type decoderType, unsigned int numCascades,
                                           Vornalizer::VornSourceMode sourceMode,
                                           SourceVoice::SourceMode const* sourceModes, int numWorkers)
{
    renderer.reset(new VornalizerThreaded(numSources, numSpeakers, numInternals, numReverbs, panType, numPan,
                                          decoderType, numCascades, sourceMode, sourceModes, numWorkers));
    numInputs = numSources;
    numOutputs = numSpeakers;
    // Borrowed from the renderer, which owns the scene; it is valid as long as the renderer is.
    scene = &renderer->GetScene();
    for (auto& r : appliedRoom)
        r.store(0);
    initializeParameters(applied);
    initializeParameters(pending);
    std::vector<CartesianVector> speakers;
    // The loudspeakers start where the renderer put them, not at the zeros of the defaults. Both
    // blocks get them, so that a later SetLoudspeakerPositions with the same layout counts as no
    // change.
    renderer->GetLoudspeakersPositions(speakers);
    for (unsigned int s = 0; s < speakers.size() && s < MaxCount; ++s)
        applied.speakerPosition[s] = pending.speakerPosition[s] = speakers[s];
    std::vector<CartesianVector> layout;
    // The sources start on the default loudspeaker layout for as many channels; the loop below
    // reads one entry of it per source.
    Speakers::GetDefaultForChannels(layout, numSources);
    for (unsigned int i = 0; i < numSources && i < MaxCount; ++i)
        applied.sourcePosition[i] = pending.sourcePosition[i] = layout[i];
    {
        Locked l(paramLock);
        // The update below reads a slot, not pending, so the start values have to be published
        // first.
        publishLocked();
    }
    // Push every value once: the scene and the renderer start from the block.
    force.store(true);
    // Both blocks are equal at this point, so an ordinary update would find no difference and send
    // nothing; the force flag makes every comparison count as a change.
    updateParameters();
    force.store(false);
}

namespace {
// The two low bits hold the slot index and this bit lies above them: slot 1 freshly published is
// stored as 1 | 4 = 5, and 5 & 3 gives 1 back.
constexpr unsigned int kFresh = 4u;  // set in middleSlot when it holds a newer copy than the reader's
}

// The writer's half of a triple buffer; paramLock must be held, since backSlot and pending have no
// other protection. Writer, middle and reader each own one slot, so neither side waits for the
// other. Example: with backSlot 0 and slot 2 in the middle, the copy goes into slot 0, the middle
// becomes 4 and backSlot becomes 2.
void VornalizerThreadSafe::publishLocked()
{
    // The whole block is copied, not just the field that changed: the back slot may hold a state
    // several publications old.
    slots[backSlot] = pending;
    // The release half makes the copy visible before its index. If the reader has not fetched the
    // previous copy, that copy comes back here and is overwritten next time. Nothing is lost, as
    // each copy contains all earlier changes.
    unsigned int const previous = middleSlot.exchange(backSlot | kFresh, std::memory_order_acq_rel);
    backSlot = previous & 3u;
}

// No block, setter or query may still be running: the slots are emptied without a lock. Packages
// own only objects that are not installed in the renderer, so nothing is deleted twice, and
// deleting an empty slot's null does nothing.
VornalizerThreadSafe::~VornalizerThreadSafe()
{
    renderer.reset();
    delete pendingHrtf.exchange(nullptr);
    delete retiredHrtf.exchange(nullptr);
    delete pendingDecoder.exchange(nullptr);
    delete retiredDecoder.exchange(nullptr);
    delete pendingLayout.exchange(nullptr);
    delete retiredLayout.exchange(nullptr);
}

// ------------------------------------------------------------ audio thread

bool VornalizerThreadSafe::updateParameters()
{
    // A query or load holds the renderer: try again next block.
    if (!queryLock.TryEnter()) {
        // Counts the updates put off, for information only, hence the relaxed order.
        postponed.fetch_add(1, std::memory_order_relaxed);
        updateWaiting.store(true, std::memory_order_release);
        // The block then renders with the values in effect. Nothing is dropped: the fresh bit
        // stays set in middleSlot and pending loads stay in their slots until an update gets the
        // lock.
        return false;
    }
    updateWaiting.store(false, std::memory_order_release);
    // Tested before the exchange, because swapping without the bit would bring back the older slot
    // given up last time. Example: with front slot 1 and middle 6, the exchange makes slot 2 the
    // front and leaves a plain 1 in the middle, without the fresh bit.
    if (middleSlot.load(std::memory_order_acquire) & kFresh) {
        frontSlot = middleSlot.exchange(frontSlot, std::memory_order_acq_rel) & 3u;
        frontApplied = false;
    }
    // The reader's own slot until the next exchange: the writer works on backSlot, so this
    // reference can be read without a lock.
    VornalizerTSParams const& snapshot = slots[frontSlot];
    // Versions are compared for inequality, not counted: five layout changes between two blocks
    // give one pass with the newest layout. The counters travel inside the block, so a change
    // published in a copy that was skipped still shows here.
    bool const speakers = snapshot.speakersVersion != seenSpeakers;
    bool const delays = snapshot.delaysVersion != seenDelays;
    bool const filters = snapshot.filtersVersion != seenFilters;
    seenSpeakers = snapshot.speakersVersion;
    seenDelays = snapshot.delaysVersion;
    seenFilters = snapshot.filtersVersion;

    bool const forced = force.load(std::memory_order_acquire);
    // Exchanged so that one request clears once. The clear comes before the new parameters are
    // applied.
    if (clearRequested.exchange(false, std::memory_order_acq_rel))
        renderer->Clear();
    // Only what differs from the values in effect is applied: the same
    // snapshot again would change nothing.
    if (forced || !frontApplied) {
        applyParameters(snapshot, forced, speakers, delays, filters);
        frontApplied = true;
    }
    // After the parameters and on every update that got the lock, even without a new snapshot: a
    // package may arrive when no parameter has moved.
    installLoads();
    queryLock.Exit();
    return true;
}

// Compares the snapshot with applied, the audio thread's record of what it has sent, calls the
// renderer or scene for each difference and updates the record. Sources go before rooms, because
// the room pass needs to know which rooms were joined. forced sends everything; speakers, delays
// and filters gate the three groups that carry a version of their own.
void VornalizerThreadSafe::applyParameters(VornalizerTSParams const& s, bool forced, bool speakers, bool delays,
                                           bool filters)
{
    VornalizerTSParams& a = applied;
    Vornalizer& r = *renderer;
    Scene& sc = *scene;

// The record is updated together with the call, so a value is sent once. A NaN does not count as
// different: it is not sent and the record keeps the last good value, except in a forced pass.
#define APPLY_F(field, call)                          \
    if (forced || differs(s.field, a.field)) {        \
        call;                                         \
        a.field = s.field;                            \
    }
#define APPLY_I(field, call)                          \
    if (forced || differsInt(s.field, a.field)) {     \
        call;                                         \
        a.field = s.field;                            \
    }

    // True when both ends of a window change and the new start lies beyond the end in use.
    // Example: from 20..40 to 50..80, the start 50 exceeds 40, so the end must move first. From
    // 50..80 to 20..40 it is false, and start before end is the right order.
    auto raisesWindow = [forced](float start, float appliedStart, float end, float appliedEnd, float endInUse) {
        return (forced || differs(start, appliedStart)) && (forced || differs(end, appliedEnd)) && start > endInUse;
    };

    APPLY_F(listenerPosition, sc.SetListenerPosition(s.listenerPosition));
    APPLY_F(listenerYaw, sc.SetListenerYaw(s.listenerYaw));

    // A room that a source has just joined: its factors, crossovers and time
    // structure were stored while it had no source to take them (or the
    // newcomer kept its old room's), so they go again.
    bool joined[MaxCount] = {};

    // The loops run to the renderer's counts. Values stored for higher indices stay in the block
    // and are not sent.
    unsigned int const ns = r.GetNumSources();
    for (unsigned int i = 0; i < ns; ++i) {
        // A presence sent again counts when the distance law has moved the
        // one in effect since: judged before this block's own move.
        bool resent = false;
        if (s.presenceVersion[i] != a.presenceVersion[i]) {
            PerceptualFactors f;
            sc.GetPerceptualFactors(i, f);
            // Example: presence 10 is applied, the distance law then moves it to 7, and the user
            // sends 10 again. Against applied nothing changed, but the version did and the scene
            // says 7, so 10 is sent. Had the scene still said 10, nothing would be.
            resent = differs(f.sourcePresence, s.sourcePresence[i]);
            a.presenceVersion[i] = s.presenceVersion[i];
        }
        // The names are fixed arrays, compared as text up to the terminator; bytes after it do not
        // count as a change.
        if (forced || std::strncmp(s.dropMode[i], a.dropMode[i], DropModeLength) != 0) {
            sc.SetSourceDropMode(i, s.dropMode[i]);
            std::memcpy(a.dropMode[i], s.dropMode[i], DropModeLength);
        }
        APPLY_F(drop[i], sc.SetSourceDrop(i, s.drop[i]));
        APPLY_F(radius[i], sc.SetSourceRadius(i, s.radius[i]));
        APPLY_F(sourcePosition[i], sc.SetSourcePosition(i, s.sourcePosition[i]));
        // Sent after the drop, radius and position, so that a presence set together with a move
        // has the last word over what the distance law makes of that move.
        if (forced || resent || differs(s.sourcePresence[i], a.sourcePresence[i])) {
            sc.SetSourcePresenceFact(i, s.sourcePresence[i]);
            a.sourcePresence[i] = s.sourcePresence[i];
        }
        APPLY_I(sourceEnabled[i], r.EnableSource(i, s.sourceEnabled[i] == 1));
        APPLY_I(sourceDoppler[i], r.SourceEnableDoppler(i, s.sourceDoppler[i] == 1));
        APPLY_I(sourceAir[i], r.SourceEnableAirAbsorption(i, s.sourceAir[i] == 1));
        APPLY_F(earlyWidth[i], r.SetEarlyWidth(i, s.earlyWidth[i]));
        APPLY_F(sourceInputGain[i], r.SetSourceInputGain(i, s.sourceInputGain[i]));
        APPLY_F(sourceOutputGain[i], r.SetSourceOutputGain(i, s.sourceOutputGain[i]));
        // A room the renderer does not have is passed over without touching the record: the source
        // stays in its room, and appliedRoom keeps naming that one.
        if ((forced || s.sourceRoom[i] != a.sourceRoom[i]) && s.sourceRoom[i] < r.GetNumReverbs()) {
            // A real change only. A forced pass need not mark the room, since it resends the
            // room's values anyway.
            if (s.sourceRoom[i] != a.sourceRoom[i])
                joined[s.sourceRoom[i]] = true;
            sc.SetSourceRoomId(i, s.sourceRoom[i]);
            a.sourceRoom[i] = s.sourceRoom[i];
            // Published for SetPerceptualFactors, which runs on another thread and must not read
            // applied.
            appliedRoom[i].store(s.sourceRoom[i], std::memory_order_release);
        }
        APPLY_F(sourceWarmth[i], sc.SetSourceWarmthFact(i, s.sourceWarmth[i]));
        APPLY_F(sourceBrillance[i], sc.SetSourceBrillanceFact(i, s.sourceBrillance[i]));
        APPLY_F(roomPresence[i], sc.SetSourceRoomPresenceFact(i, s.roomPresence[i]));
        APPLY_F(runningReverberance[i], sc.SetSourceRunningReverberanceFact(i, s.runningReverberance[i]));
        APPLY_F(envelopment[i], sc.SetSourceEnvelopmentFact(i, s.envelopment[i]));
        APPLY_F(aperture[i], sc.SetSourceAperture(i, s.aperture[i]));
        APPLY_F(yaw[i], sc.SetSourceYaw(i, s.yaw[i]));
        APPLY_F(pitch[i], sc.SetSourcePitch(i, s.pitch[i]));
        APPLY_F(panRev[i], sc.SetSourcePanRev(i, s.panRev[i]));
        APPLY_F(omni[i], sc.SetSourceOmniFilterParameters(i, s.omni[i]));
        APPLY_F(axis[i], sc.SetSourceAxisFilterParameters(i, s.axis[i]));
    }

    // Must follow the source loop: joined is complete only when every source has been looked at.
    unsigned int const nr = r.GetNumReverbs();
    for (unsigned int k = 0; k < nr; ++k) {
        APPLY_I(roomEnabled[k], r.EnableReverb(k, s.roomEnabled[k] == 1));
        // A start and an end that move up together past the end in use (a
        // preset, the box): the end goes first, or the start would be
        // clamped to the end it leaves.
        if (raisesWindow(s.earlyStart[k], a.earlyStart[k], s.earlyEnd[k], a.earlyEnd[k],
                         r.GetRoomIRParameters(k).earlyEnd)) {
            // Also records the value, so the same line after the start finds no difference. In a
            // forced pass the end is sent twice, with the same value.
            APPLY_F(earlyEnd[k], r.SetEarlyMax(k, s.earlyEnd[k]));
        }
        // Start before end is the usual order; it suits a window that moves down, where lowering
        // the end first could bring it under the old start.
        APPLY_F(earlyStart[k], r.SetEarlyMin(k, s.earlyStart[k]));
        APPLY_F(earlyEnd[k], r.SetEarlyMax(k, s.earlyEnd[k]));
        APPLY_F(earlyDistr[k], r.SetEarlyDistr(k, s.earlyDistr[k]));
        APPLY_F(earlyShape[k], r.SetEarlyShape(k, s.earlyShape[k]));
        // The cluster window follows the same rule, judged by the cluster end in use.
        if (raisesWindow(s.clusterStart[k], a.clusterStart[k], s.clusterEnd[k], a.clusterEnd[k],
                         r.GetRoomIRParameters(k).clusterEnd)) {
            APPLY_F(clusterEnd[k], r.SetClusterMax(k, s.clusterEnd[k]));
        }
        APPLY_F(clusterStart[k], r.SetClusterMin(k, s.clusterStart[k]));
        APPLY_F(clusterEnd[k], r.SetClusterMax(k, s.clusterEnd[k]));
        APPLY_F(clusterDistr[k], r.SetClusterDistr(k, s.clusterDistr[k]));
        APPLY_F(reverbStart[k], r.SetReverbMin(k, s.reverbStart[k]));
        APPLY_F(modalDensity[k], r.SetReverbModalDensity(k, s.modalDensity[k]));
        APPLY_I(roomInfinite[k], r.SetReverbInfinite(k, s.roomInfinite[k] == 1));
        APPLY_I(roomAir[k], r.SetReverbAirAbsorption(k, s.roomAir[k] == 1));
        APPLY_F(roomAirRolloff[k], r.SetReverbAirAbsorptionRollOff(k, s.roomAirRolloff[k]));
        APPLY_F(roomInputGain[k], r.SetReverbInputGain(k, s.roomInputGain[k]));
        APPLY_F(roomOutputGain[k], r.SetReverbOutputGain(k, s.roomOutputGain[k]));
// As APPLY_F, but a newly joined room is also a reason to send. These five values go through the
// scene, which passes them on by way of a room's sources.
#define APPLY_ROOM_F(field, call)                                  \
    if (forced || joined[k] || differs(s.field, a.field)) {        \
        call;                                                      \
        a.field = s.field;                                         \
    }
        APPLY_ROOM_F(roomReverberance[k], sc.SetRoomReverberanceFact(k, s.roomReverberance[k]));
        APPLY_ROOM_F(heaviness[k], sc.SetHeavinessFact(k, s.heaviness[k]));
        APPLY_ROOM_F(liveness[k], sc.SetLivenessFact(k, s.liveness[k]));
        APPLY_ROOM_F(freqLow[k], sc.SetFreqLow(k, s.freqLow[k]));
        APPLY_ROOM_F(freqHigh[k], sc.SetFreqHigh(k, s.freqHigh[k]));
#undef APPLY_ROOM_F
    }

    APPLY_I(encodingConvention, r.SetEncodingConvention(s.encodingConvention));
    // An ambisonic decoder redesigns itself for these and for a layout:
    // that allocates, so it is rebuilt on the message thread instead
    // (redesignDecoder) and arrives through installLoads.
    bool const redesigns = r.DecoderRedesignsForLayout();
    // With a redesigning decoder the call is skipped but the value is still recorded as applied,
    // since the decoder built by redesignDecoder already carries it. The same holds for the three
    // lines below.
    APPLY_I(decodingConvention, if (!redesigns) r.SetDecodingConvention(s.decodingConvention));
    APPLY_I(decoderMethod, if (!redesigns) r.SetDecoderMethod(s.decoderMethod));
    APPLY_I(decoderType, if (!redesigns) r.SetDecoderType(s.decoderType));
    APPLY_F(decoderCrossover, if (!redesigns) r.SetDecoderCrossover(s.decoderCrossover));
    APPLY_F(headRadius, r.SetListenerHeadRadius(s.headRadius));
    APPLY_F(torsoRadius, r.SetListenerTorsoRadius(s.torsoRadius));
    APPLY_F(neckHeight, r.SetListenerNeckHeight(s.neckHeight));
    APPLY_I(itdType, r.SetITDType(s.itdType));
    APPLY_I(equalizerOn, r.EnableSpeakersEqualizer(s.equalizerOn));
    APPLY_I(timeAlignmentOn, r.EnableSpeakersTimeAlignment(s.timeAlignmentOn));

    if (speakers || forced) {
        // Null when no package fits this version; the positions then go out without a prepared
        // panner.
        LayoutPackage* const layout = takeLayout(s.speakersVersion);
        Pan const* const prepared = layout != nullptr ? layout->lender.get() : nullptr;
        // A decoder that redesigns itself gets the layout through its replacement, so here just
        // the voices' panners move. Other decoders take the positions in place.
        if (redesigns)
            r.SetPannersLoudspeakerPositions(s.speakerPosition, prepared);
        else
            r.SetLoudspeakerPositions(s.speakerPosition, prepared);
        // The slot is free: takeLayout returned a package only after finding it empty, and no
        // other thread fills it. The package goes back here to be deleted on the message side.
        if (layout != nullptr)
            retiredLayout.store(layout, std::memory_order_release);
    }
    if (delays || forced)
        r.SetOutputDelays(s.outputDelay);
    // The version spares an ordinary update this sweep: 64 loudspeakers with 8 stages would be 512
    // stages and 2048 comparisons. Once inside, only the settings that differ are sent.
    if (filters || forced) {
        unsigned int const nsp = r.GetNumDecoderChannels(), nc = r.GetNumCascades();
        for (unsigned int sp = 0; sp < nsp; ++sp)
            for (unsigned int k = 0; k < nc; ++k) {
                APPLY_I(filterType[sp][k], r.SetOutputFilterType(sp, k, s.filterType[sp][k]));
                APPLY_F(filterFreq[sp][k], r.SetOutputFilterFreq(sp, k, s.filterFreq[sp][k]));
                APPLY_F(filterQ[sp][k], r.SetOutputFilterQ(sp, k, s.filterQ[sp][k]));
                APPLY_F(filterGain[sp][k], r.SetOutputFilterdBGain(sp, k, s.filterGain[sp][k]));
            }
    }
#undef APPLY_F
#undef APPLY_I
}

// Takes over finished packages, at most one of each kind per update. A package travels pending,
// installed, retired; while the retired slot is full, the next one waits in pending and playback
// goes on with the objects in use.
void VornalizerThreadSafe::installLoads()
{
    // A slot is reused only once the message side has reclaimed what the
    // previous install replaced: nothing is freed on this thread.
    if (retiredHrtf.load(std::memory_order_acquire) == nullptr) {
        // The exchange gives this thread sole ownership. A load that finishes now puts its package
        // into the emptied slot and does not touch this one.
        if (HrtfPackage* p = pendingHrtf.exchange(nullptr, std::memory_order_acq_rel)) {
            // The block length may have changed since the load: follow it
            // (allocates only in that rare case, like any change of length).
            bool const resize = p->blockSize != renderer->GetConfiguredBlockSize();
            bool const rate = p->samplerate != renderer->GetSamplerate();
            // One panner per source voice, in the voices' order, as LoadHrtfFile made them.
            for (unsigned int i = 0; i < p->panners.size(); ++i) {
                if (resize)
                    p->panners[i]->SetMaxBlockSize(renderer->GetConfiguredBlockSize());
                if (rate)
                    p->panners[i]->SetSamplerate(renderer->GetSamplerate());
                SourceVoice& voice = renderer->GetSourceVoice(i);
                // A set of the form in use goes into the panner that plays,
                // whose sources cross-fade to it; a fresh panner would start
                // from silence and click. The loaded panner retires with the
                // set it was given in exchange.
                auto* playing = dynamic_cast<BinauralPanningDirect*>(voice.GetDirectSoundPanner());
                // Null for a panner of another kind; the pair then falls through to the plain
                // exchange.
                auto* loaded = dynamic_cast<BinauralPanningDirect*>(p->panners[i]);
                if (playing != nullptr && loaded != nullptr && playing->TakeSetOf(*loaded))
                    continue;
                // The voice's former panner takes the new one's place in the package, so the
                // vector stays complete and its destructor frees the old panners.
                p->panners[i] = voice.ExchangeDirectSoundPanner(p->panners[i]);
            }
            retiredHrtf.store(p, std::memory_order_release);
        }
    }
    // Independent of the HRTF slot: a set that waits to be reclaimed does not hold up a decoder.
    if (retiredDecoder.load(std::memory_order_acquire) == nullptr) {
        if (DecoderPackage* p = pendingDecoder.exchange(nullptr, std::memory_order_acq_rel)) {
            if (p->blockSize != renderer->GetConfiguredBlockSize())
                p->decoder->SetMaxBlockSize(renderer->GetConfiguredBlockSize());
            if (p->samplerate != renderer->GetSamplerate())
                p->decoder->SetSamplerate(renderer->GetSamplerate());
            // A redesigned decoder glides from the gains in use, as one
            // recomputed in place would, instead of starting from silence.
            auto* redesigned = dynamic_cast<HOADecoder*>(p->decoder);
            // Must be looked up before the exchange, while the old decoder is still installed.
            auto* playing = dynamic_cast<HOADecoder*>(&renderer->GetDecoder());
            if (redesigned != nullptr && playing != nullptr)
                redesigned->ContinueFrom(*playing);
            // From here on the package holds the decoder that played until now.
            p->decoder = renderer->ExchangeDecoder(p->decoder);
            retiredDecoder.store(p, std::memory_order_release);
        }
    }
}

// Deletes what the installs replaced, on the message side. It also frees the retired slots,
// without which the audio thread would leave the next package of that kind waiting.
void VornalizerThreadSafe::reclaimLoads()
{
    delete retiredHrtf.exchange(nullptr, std::memory_order_acq_rel);
    delete retiredDecoder.exchange(nullptr, std::memory_order_acq_rel);
    delete retiredLayout.exchange(nullptr, std::memory_order_acq_rel);
}

// Returns the prepared layout for exactly this version, or null. The caller owns the result and
// must put it into retiredLayout.
VornalizerThreadSafe::LayoutPackage* VornalizerThreadSafe::takeLayout(uint32_t version)
{
    // As the loads: the slot it retires to must have been reclaimed. A
    // package for another layout version is handed back unused.
    if (retiredLayout.load(std::memory_order_acquire) != nullptr)
        return nullptr;
    LayoutPackage* p = pendingLayout.exchange(nullptr, std::memory_order_acq_rel);
    if (p == nullptr)
        return nullptr;
    // Happens when a newer layout is prepared between publication and pickup. Example: the
    // snapshot says 4 and the package 5; the package is retired, and snapshot 5 is then applied
    // without a prepared panner.
    if (p->version != version) {
        retiredLayout.store(p, std::memory_order_release);
        return nullptr;
    }
    return p;
}

// Works out the layout on the calling thread for the two laws handled here. paramLock must be
// held, and the call must come after the version is raised and before the publication, so that the
// package is in its slot when the audio thread sees the new version. Other setters wait meanwhile;
// the audio thread does not, as it takes no paramLock.
void VornalizerThreadSafe::prepareLayoutLocked()
{
    Pan::Type const law = renderer->GetPanType();
    if (law != Pan::vbap && law != Pan::vdbap)
        return;
    // Without this, a layout used earlier would still fill the retired slot and takeLayout would
    // refuse the new one.
    delete retiredLayout.exchange(nullptr, std::memory_order_acq_rel);
    std::unique_ptr<LayoutPackage> package(new LayoutPackage);
    package->lender.reset(Pan::factory(1, renderer->GetNumPanChannels(), law, Pan::direct));
    // The layout is then published without a package; the unfinished one is freed on return.
    if (!package->lender || package->lender->GetNumOutputs() != renderer->GetNumPanChannels())
        return;
    package->lender->SetLoudspeakerPositions(pending.speakerPosition);
    package->version = pending.speakersVersion;
    // What comes back is a package the audio thread had not fetched; it belongs to an older layout
    // and can go.
    delete pendingLayout.exchange(package.release(), std::memory_order_acq_rel);
}

// The serial block. The update comes first so that the block sounds with the newest values; when a
// query holds the lock, rendering goes on with the old ones.
void VornalizerThreadSafe::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    updateParameters();
    settleOnce();
    renderer->Process(outputs, inputs, n, activeInputs);
}

void VornalizerThreadSafe::ProcessMultiThread(float** outputs, float** inputs, unsigned long n,
                                              short const* activeInputs)
{
    updateParameters();
    settleOnce();
    renderer->ProcessMultiThread(outputs, inputs, n, activeInputs);
}

void VornalizerThreadSafe::ProcessWithDirectSoundRerouting(float** outputs, tarnodsp::AudioBuffer& directSound,
                                                           float** inputs, unsigned long n,
                                                           short const* activeInputs)
{
    updateParameters();
    settleOnce();
    renderer->ProcessWithDirectSoundRerouting(outputs, directSound, inputs, n, activeInputs);
}

// Makes the first block after Configure start at its targets instead of gliding towards them. It
// runs after the update, so the targets are those the setters left.
void VornalizerThreadSafe::settleOnce()
{
    // The plain load comes first because it is cheap and the flag is down in nearly every block;
    // the exchange then makes sure that one request settles once.
    if (settleAtNextBlock.load(std::memory_order_relaxed) && settleAtNextBlock.exchange(false, std::memory_order_acq_rel))
        renderer->SettleGains();
}

// Fills numFrames of silence into every output without touching the renderer or the parameters, so
// changes keep waiting for the next rendered block.
void VornalizerThreadSafe::Mute(float** outputs, unsigned long n)
{
    for (unsigned int s = 0; s < numOutputs; ++s)
        std::memset(outputs[s], 0, n * sizeof(float));
}

// Goes straight to the renderer, not through the parameter block.
void VornalizerThreadSafe::Configure(float sr, unsigned int n, bool forceConfigure)
{
    renderer->Configure(sr, n, forceConfigure);
    // What the setters stored meanwhile waits for the first rendered block,
    // which then starts at it.
    settleAtNextBlock.store(true, std::memory_order_release);
    // The loads run on another thread and build their objects for these values, hence their own
    // copies under loadLock.
    Locked l(loadLock);
    loadSamplerate = sr;
    loadBlockSize = n;
}

// A package already waiting was built for the old rate; installLoads notices the difference and
// corrects it on installation.
void VornalizerThreadSafe::SetSamplerate(float sr)
{
    samplerate = sr;
    renderer->SetSamplerate(sr);
    Locked l(loadLock);
    loadSamplerate = sr;
}

// As with the rate, a waiting package follows the new length when it is installed, by the block
// size the renderer then reports.
void VornalizerThreadSafe::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    renderer->SetMaxBlockSize(n);
    Locked l(loadLock);
    loadBlockSize = n;
}

// ------------------------------------------------------------ setters

// Indices come from messages: one beyond the block's 64 entries (8 stages)
// is ignored rather than written past the block.
#define STORE(field, value)          \
    do {                             \
        Locked l_(paramLock);        \
        pending.field = (value);     \
        publishLocked();             \
    } while (0)

// Written out instead of using STORE, since the value and its version must appear in the same
// copy. The version rises even when the value is the same, which is how a repeated presence is
// recognised.
void VornalizerThreadSafe::SetSourcePresenceFact(unsigned int i, float v)
{
    if (i >= MaxCount)
        return;
    Locked l(paramLock);
    pending.sourcePresence[i] = v;
    ++pending.presenceVersion[i];
    publishLocked();
}
// The plain setters all work this way: store one field and publish the block. Calls between two
// blocks add up in pending, so the audio thread finds them all in the last copy.
void VornalizerThreadSafe::SetSourceWarmthFact(unsigned int i, float v) { if (i >= MaxCount) return; STORE(sourceWarmth[i], v); }
void VornalizerThreadSafe::SetSourceBrillanceFact(unsigned int i, float v) { if (i >= MaxCount) return; STORE(sourceBrillance[i], v); }
void VornalizerThreadSafe::SetSourceRoomPresenceFact(unsigned int i, float v) { if (i >= MaxCount) return; STORE(roomPresence[i], v); }
void VornalizerThreadSafe::SetSourceRunningReverberanceFact(unsigned int i, float v) { if (i >= MaxCount) return; STORE(runningReverberance[i], v); }
void VornalizerThreadSafe::SetSourceEnvelopmentFact(unsigned int i, float v) { if (i >= MaxCount) return; STORE(envelopment[i], v); }

// Stores nine factors under one lock and publishes once, so no block sees half of them. Six belong
// to the source, three to a room.
void VornalizerThreadSafe::SetPerceptualFactors(unsigned int i, PerceptualFactors const& f)
{
    if (i >= MaxCount)
        return;
    // The room the audio thread last applied, not the one in pending. Example: if a move from room
    // 0 to 2 has been stored but not yet applied, the three room factors go to room 0.
    unsigned int const room = appliedRoom[i].load(std::memory_order_acquire);
    Locked l(paramLock);
    pending.sourcePresence[i] = f.sourcePresence;
    ++pending.presenceVersion[i];
    pending.sourceWarmth[i] = f.sourceWarmth;
    pending.sourceBrillance[i] = f.sourceBrillance;
    pending.roomPresence[i] = f.roomPresence;
    pending.runningReverberance[i] = f.runningReverberance;
    pending.envelopment[i] = f.envelopment;
    pending.roomReverberance[room] = f.roomReverberance;
    pending.heaviness[room] = f.heaviness;
    pending.liveness[room] = f.liveness;
    publishLocked();
}

void VornalizerThreadSafe::SetSourceYaw(unsigned int i, float v) { if (i >= MaxCount) return; STORE(yaw[i], v); }
void VornalizerThreadSafe::SetSourcePitch(unsigned int i, float v) { if (i >= MaxCount) return; STORE(pitch[i], v); }
void VornalizerThreadSafe::SetSourceAperture(unsigned int i, float v) { if (i >= MaxCount) return; STORE(aperture[i], v); }
// Flags are stored as 1 or 0 and compared with 1 when applied.
void VornalizerThreadSafe::EnableSource(unsigned int i, bool on) { if (i >= MaxCount) return; STORE(sourceEnabled[i], on ? 1 : 0); }
void VornalizerThreadSafe::SourceEnableAirAbsorption(unsigned int i, bool on) { if (i >= MaxCount) return; STORE(sourceAir[i], on ? 1 : 0); }
void VornalizerThreadSafe::SourceEnableDoppler(unsigned int i, bool on) { if (i >= MaxCount) return; STORE(sourceDoppler[i], on ? 1 : 0); }
void VornalizerThreadSafe::SetSourceDrop(unsigned int i, float v) { if (i >= MaxCount) return; STORE(drop[i], v); }
// An array cannot be assigned, so the name is copied in here: null is stored as empty, a long name
// is cut.
void VornalizerThreadSafe::SetSourceDropMode(unsigned int i, char const* name)
{
    if (i >= MaxCount)
        return;
    Locked l(paramLock);
    copyName(pending.dropMode[i], name);
    publishLocked();
}
void VornalizerThreadSafe::SetSourceRadius(unsigned int i, float v) { if (i >= MaxCount) return; STORE(radius[i], v); }
void VornalizerThreadSafe::SetSourcePanRev(unsigned int i, float v) { if (i >= MaxCount) return; STORE(panRev[i], v); }
void VornalizerThreadSafe::SetSourceInputGain(unsigned int i, float v) { if (i >= MaxCount) return; STORE(sourceInputGain[i], v); }
void VornalizerThreadSafe::SetSourceOutputGain(unsigned int i, float v) { if (i >= MaxCount) return; STORE(sourceOutputGain[i], v); }
void VornalizerThreadSafe::SetEarlyWidth(unsigned int i, float v) { if (i >= MaxCount) return; STORE(earlyWidth[i], v); }
void VornalizerThreadSafe::SetSourceOmniFilterParameters(unsigned int i, HLShelfParameters const& p) { if (i >= MaxCount) return; STORE(omni[i], p); }
void VornalizerThreadSafe::SetSourceAxisFilterParameters(unsigned int i, HLShelfParameters const& p) { if (i >= MaxCount) return; STORE(axis[i], p); }
// The source index is checked here, the room when it is applied. Room 10 in a renderer with 4
// rooms is stored and published, but the source stays where it is.
void VornalizerThreadSafe::SetSourceRoomId(unsigned int i, unsigned int room) { if (i >= MaxCount) return; STORE(sourceRoom[i], room); }
void VornalizerThreadSafe::SetSourcePosition(unsigned int i, CartesianVector const& p) { if (i >= MaxCount) return; STORE(sourcePosition[i], p); }
void VornalizerThreadSafe::SetListenerPosition(CartesianVector const& p) { STORE(listenerPosition, p); }
void VornalizerThreadSafe::SetListenerYaw(float degrees) { STORE(listenerYaw, degrees); }
void VornalizerThreadSafe::SetRoomReverberanceFact(unsigned int r, float v) { if (r >= MaxCount) return; STORE(roomReverberance[r], v); }
void VornalizerThreadSafe::SetHeavinessFact(unsigned int r, float v) { if (r >= MaxCount) return; STORE(heaviness[r], v); }
void VornalizerThreadSafe::SetLivenessFact(unsigned int r, float v) { if (r >= MaxCount) return; STORE(liveness[r], v); }
void VornalizerThreadSafe::SetEarlyMin(unsigned int r, float v) { if (r >= MaxCount) return; STORE(earlyStart[r], v); }
void VornalizerThreadSafe::SetEarlyMax(unsigned int r, float v) { if (r >= MaxCount) return; STORE(earlyEnd[r], v); }
void VornalizerThreadSafe::SetEarlyDistr(unsigned int r, float v) { if (r >= MaxCount) return; STORE(earlyDistr[r], v); }
void VornalizerThreadSafe::SetEarlyShape(unsigned int r, float v) { if (r >= MaxCount) return; STORE(earlyShape[r], v); }
void VornalizerThreadSafe::SetClusterMin(unsigned int r, float v) { if (r >= MaxCount) return; STORE(clusterStart[r], v); }
void VornalizerThreadSafe::SetClusterMax(unsigned int r, float v) { if (r >= MaxCount) return; STORE(clusterEnd[r], v); }
void VornalizerThreadSafe::SetClusterDistr(unsigned int r, float v) { if (r >= MaxCount) return; STORE(clusterDistr[r], v); }
void VornalizerThreadSafe::SetReverbMin(unsigned int r, float v) { if (r >= MaxCount) return; STORE(reverbStart[r], v); }
void VornalizerThreadSafe::SetReverbModalDensity(unsigned int r, float v) { if (r >= MaxCount) return; STORE(modalDensity[r], v); }
void VornalizerThreadSafe::EnableReverb(unsigned int r, bool on) { if (r >= MaxCount) return; STORE(roomEnabled[r], on ? 1 : 0); }
void VornalizerThreadSafe::SetReverbAirAbsorption(unsigned int r, bool on) { if (r >= MaxCount) return; STORE(roomAir[r], on ? 1 : 0); }
void VornalizerThreadSafe::SetReverbInfinite(unsigned int r, bool on) { if (r >= MaxCount) return; STORE(roomInfinite[r], on ? 1 : 0); }
void VornalizerThreadSafe::SetReverbAirAbsorptionRollOff(unsigned int r, float v) { if (r >= MaxCount) return; STORE(roomAirRolloff[r], v); }
void VornalizerThreadSafe::SetFreqLow(unsigned int r, float v) { if (r >= MaxCount) return; STORE(freqLow[r], v); }
void VornalizerThreadSafe::SetFreqHigh(unsigned int r, float v) { if (r >= MaxCount) return; STORE(freqHigh[r], v); }
void VornalizerThreadSafe::SetReverbInputGain(unsigned int r, float v) { if (r >= MaxCount) return; STORE(roomInputGain[r], v); }
void VornalizerThreadSafe::SetReverbOutputGain(unsigned int r, float v) { if (r >= MaxCount) return; STORE(roomOutputGain[r], v); }
void VornalizerThreadSafe::EnableSpeakersEqualizer(bool on) { STORE(equalizerOn, on); }
void VornalizerThreadSafe::EnableSpeakersTimeAlignment(bool on) { STORE(timeAlignmentOn, on); }

// Expects one position per output. Compares with pending, the newest request, not with what is
// playing, so repeating a layout costs neither a triangulation nor a new decoder. The force flag
// counts every position as changed.
void VornalizerThreadSafe::SetLoudspeakerPositions(CartesianVector const* positions)
{
    bool const forced = force.load(std::memory_order_acquire);
    bool changed = false;
    {
        // The lock ends with this block, before redesignDecoder, which takes paramLock itself.
        Locked l(paramLock);
        for (unsigned int s = 0; s < numOutputs; ++s)
            if (forced || differs(positions[s], pending.speakerPosition[s])) {
                pending.speakerPosition[s] = positions[s];
                changed = true;
            }
        if (changed) {
            // Raised before the layout is prepared, because the package copies this number.
            ++pending.speakersVersion;
            prepareLayoutLocked();
            publishLocked();
        }
    }
    if (changed)
        redesignDecoder();
}

// Builds a complete ambisonic decoder from the newest stored settings and leaves it for
// installLoads. Does nothing for decoders that take a layout in place. Callers must have stored
// their change first, as it is read from pending here.
void VornalizerThreadSafe::redesignDecoder()
{
    if (!renderer->DecoderRedesignsForLayout())
        return;
    std::vector<CartesianVector> positions(numOutputs);
    HOADecoder::HOADecodingConvention convention;
    HOADecoder::HOADecoderType type;
    HOADecoder::HOADecoderMethod method;
    float crossover;
    {
        // The settings are copied out and paramLock released before the long work, so setters are
        // not held up and the two locks are not nested here.
        Locked l(paramLock);
        std::copy(pending.speakerPosition, pending.speakerPosition + numOutputs, positions.begin());
        convention = pending.decodingConvention;
        type = pending.decoderType;
        method = pending.decoderMethod;
        crossover = pending.decoderCrossover;
    }
    Locked l(loadLock);
    reclaimLoads();
    std::unique_ptr<DecoderPackage> package(new DecoderPackage);
    try {
        package->decoder = Decoder::factory(renderer->GetNumPanChannels(), renderer->GetNumDecoderChannels(),
                                            renderer->GetDecoderType(), Decoder::ShufflerSymmetric);
    } catch (std::exception const&) {
        // pendingDecoder is untouched, so a redesign already waiting is also still installed.
        return;  // the running decoder stays
    }
    auto* h = dynamic_cast<HOADecoder*>(package->decoder);
    if (h == nullptr)
        return;
    // Every step that may recompute the matrix, and so allocate, happens here on an object nobody
    // else can see yet.
    h->SetSamplerate(loadSamplerate);
    h->SetMaxBlockSize(loadBlockSize);
    h->SetDecodingConvention(convention);
    h->SetDecoderType(type);
    h->SetDecoderMethod(method);
    h->SetCrossover(crossover);
    h->SetLoudspeakerPositions(positions.data());
    h->Clear();
    package->samplerate = loadSamplerate;
    package->blockSize = loadBlockSize;
    // An earlier redesign that was never fetched is deleted. Nothing is lost with it, since each
    // one is built from all the settings, not from the last change.
    delete pendingDecoder.exchange(package.release(), std::memory_order_acq_rel);
}

// A list shorter than the number of outputs is ignored as a whole; entries beyond that number are
// not read.
void VornalizerThreadSafe::SetLoudspeakerPositions(std::vector<CartesianVector> const& positions)
{
    if (positions.size() < numOutputs)
        return;
    SetLoudspeakerPositions(positions.data());
}

// Raises the version and publishes only on a real change, so sending the same delay again triggers
// no work in the audio thread.
void VornalizerThreadSafe::SetOutputDelay(unsigned int s, float ms)
{
    if (s >= MaxCount)
        return;
    bool const forced = force.load(std::memory_order_acquire);
    Locked l(paramLock);
    if (forced || differs(ms, pending.outputDelay[s])) {
        pending.outputDelay[s] = ms;
        ++pending.delaysVersion;
        publishLocked();
    }
}

// Expects one value per output. All changes go out under one version and one publication, so the
// delays move together in the same block.
void VornalizerThreadSafe::SetOutputDelays(float const* ms)
{
    bool const forced = force.load(std::memory_order_acquire);
    Locked l(paramLock);
    bool changed = false;
    for (unsigned int s = 0; s < numOutputs; ++s)
        if (forced || differs(ms[s], pending.outputDelay[s])) {
            pending.outputDelay[s] = ms[s];
            changed = true;
        }
    if (changed) {
        ++pending.delaysVersion;
        publishLocked();
    }
}

// As STORE, with the version that opens the filter sweep. It rises even for an equal value; the
// sweep then finds no difference and sends nothing.
#define STORE_FILTER(field, value) \
    do {                           \
        Locked l_(paramLock);      \
        pending.field = (value);   \
        ++pending.filtersVersion;  \
        publishLocked();           \
    } while (0)

void VornalizerThreadSafe::SetOutputFilterFreq(unsigned int s, unsigned int k, float hz)
{
    if (s >= MaxCount || k >= MaxStages)
        return;
    STORE_FILTER(filterFreq[s][k], hz);
}
void VornalizerThreadSafe::SetOutputFilterQ(unsigned int s, unsigned int k, float q)
{
    if (s >= MaxCount || k >= MaxStages)
        return;
    STORE_FILTER(filterQ[s][k], q);
}
void VornalizerThreadSafe::SetOutputFilterdBGain(unsigned int s, unsigned int k, float dB)
{
    if (s >= MaxCount || k >= MaxStages)
        return;
    STORE_FILTER(filterGain[s][k], dB);
}
void VornalizerThreadSafe::SetOutputFilterType(unsigned int s, unsigned int k, BiquadFilterType t)
{
    if (s >= MaxCount || k >= MaxStages)
        return;
    STORE_FILTER(filterType[s][k], t);
}
// Returns the type the name was read as, also when an index is out of range and nothing was
// stored.
BiquadFilterType VornalizerThreadSafe::SetOutputFilterType(unsigned int s, unsigned int k, char const* name)
{
    BiquadFilterType const t = BiquadFrequencyResponse::GetFilterType(name);
    SetOutputFilterType(s, k, t);
    return t;
}

void VornalizerThreadSafe::SetITDType(BinauralPanning::ITDType t) { STORE(itdType, t); }
BinauralPanning::ITDType VornalizerThreadSafe::SetITDType(char const* name)
{
    auto const t = BinauralPanning::GetITDType(name);
    SetITDType(t);
    return t;
}
void VornalizerThreadSafe::SetEncodingConvention(HOAPanning::HOAEncodingConvention c) { STORE(encodingConvention, c); }
HOAPanning::HOAEncodingConvention VornalizerThreadSafe::SetEncodingConvention(char const* name)
{
    auto const c = HOAPanning::GetHOAPannerConvention(name);
    SetEncodingConvention(c);
    return c;
}
// For a 2-D decoder only SN2D and N2D are accepted, for a 3-D one only SN3D and N3D; other
// decoders take any value. Example: N3D sent to a 2-D decoder is dropped before it is stored, so
// later redesigns keep the last fitting convention.
void VornalizerThreadSafe::SetDecodingConvention(HOADecoder::HOADecodingConvention c)
{
    // A decoder keeps its convention for one of the other dimension; the
    // redesigned decoder starts from its own default, so such a value must
    // not reach it.
    Decoder::Type const t = renderer->GetDecoderType();
    bool const is2D = c == HOADecoder::SN2D || c == HOADecoder::N2D;
    bool const is3D = c == HOADecoder::SN3D || c == HOADecoder::N3D;
    if ((t == Decoder::HOA2D && !is2D) || (t == Decoder::HOA3D && !is3D))
        return;
    STORE(decodingConvention, c);
    redesignDecoder();
}
// Returns the convention the name stands for, even when the decoder's dimension made the setter
// drop it.
HOADecoder::HOADecodingConvention VornalizerThreadSafe::SetDecodingConvention(char const* name)
{
    auto const c = HOADecoder::GetHOADecoderConvention(name);
    SetDecodingConvention(c);
    return c;
}
// Relies on MaxReInPhase being the last of the enumeration: a new type added after it would be
// refused here.
void VornalizerThreadSafe::SetDecoderType(HOADecoder::HOADecoderType t)
{
    // A decoder ignores a type beyond the last (see SetDecodingConvention).
    if (t > HOADecoder::MaxReInPhase)
        return;
    // Stored first, because redesignDecoder reads the type back from pending.
    STORE(decoderType, t);
    redesignDecoder();
}
HOADecoder::HOADecoderType VornalizerThreadSafe::SetDecoderType(char const* name)
{
    auto const t = HOADecoder::GetHOADecoderType(name);
    SetDecoderType(t);
    return t;
}
void VornalizerThreadSafe::SetDecoderMethod(HOADecoder::HOADecoderMethod m)
{
    STORE(decoderMethod, m);
    redesignDecoder();
}
HOADecoder::HOADecoderMethod VornalizerThreadSafe::SetDecoderMethod(char const* name)
{
    auto const m = HOADecoder::GetHOADecoderMethod(name);
    SetDecoderMethod(m);
    return m;
}
void VornalizerThreadSafe::SetListenerHeadRadius(float m) { STORE(headRadius, m); }
void VornalizerThreadSafe::SetListenerTorsoRadius(float m) { STORE(torsoRadius, m); }
void VornalizerThreadSafe::SetListenerNeckHeight(float m) { STORE(neckHeight, m); }
// Each call builds a new decoder when the ambisonic one is in use, even for the same frequency,
// since no comparison is made here.
void VornalizerThreadSafe::SetDecoderCrossover(float hz)
{
    STORE(decoderCrossover, hz);
    redesignDecoder();
}

#undef STORE
#undef STORE_FILTER

// ------------------------------------------------------------ loads

bool VornalizerThreadSafe::LoadHrtfFile(char const* path)
{
    if (renderer->GetPanType() != Pan::binaural)
        return false;
    // Held to the end: it keeps the rate and block length steady and lets one load at a time touch
    // the slots.
    Locked l(loadLock);
    // Frees the set replaced by the previous load, so that the one made here can be installed.
    reclaimLoads();
    std::unique_ptr<HrtfPackage> package(new HrtfPackage);
    unsigned int const ns = renderer->GetNumSources();
    for (unsigned int i = 0; i < ns; ++i) {
        // Must match the voice: a stereo source feeds two channels into its direct panner.
        unsigned int const inputs = renderer->GetSourceMode(i) == SourceVoice::Stereo ? 2u : 1u;
        Pan* p = Pan::factory(inputs, renderer->GetNumPanChannels(), Pan::binaural, Pan::direct);
        package->panners.push_back(p);
        // The package already owns the panner, so a failure at any voice frees this one and all
        // those before it. The set in use, or one still waiting, is not affected.
        auto* d = dynamic_cast<BinauralPanningDirect*>(p);
        // Nothing is installed unless every voice got the new set.
        if (d == nullptr || !d->LoadFromFile(path))
            return false;
        p->SetSamplerate(loadSamplerate);
        p->SetMaxBlockSize(loadBlockSize);
        p->Clear();
    }
    package->samplerate = loadSamplerate;
    package->blockSize = loadBlockSize;
    // A set loaded earlier but not yet fetched is replaced and deleted; the last successful load
    // wins.
    delete pendingHrtf.exchange(package.release(), std::memory_order_acq_rel);
    // The set is ready and queued; it is heard once a block has installed it.
    return true;
}

// As LoadHrtfFile, for the one decoder instead of a panner per voice. On failure the decoder in
// use stays.
bool VornalizerThreadSafe::LoadTransauralFile(char const* path)
{
    if (renderer->GetDecoderType() != Decoder::Transaural)
        return false;
    std::vector<CartesianVector> speakers;
    // Asked before loadLock is taken: the query takes queryLock, and the header queries below take
    // queryLock first and loadLock second. The opposite order here could deadlock with them.
    GetLoudspeakersPositions(speakers);
    Locked l(loadLock);
    reclaimLoads();
    std::unique_ptr<DecoderPackage> package(new DecoderPackage);
    package->decoder = Decoder::factory(renderer->GetNumPanChannels(), renderer->GetNumDecoderChannels(),
                                        Decoder::Transaural, Decoder::ShufflerSymmetric);
    auto* t = dynamic_cast<TransauralDecoder*>(package->decoder);
    if (t == nullptr || !t->LoadFromFile(path))
        return false;
    t->SetSamplerate(loadSamplerate);
    t->SetMaxBlockSize(loadBlockSize);
    // The new decoder starts without a layout of the room, so it is given the one in effect in the
    // renderer.
    t->SetLoudspeakerPositions(speakers.data());
    t->Clear();
    package->samplerate = loadSamplerate;
    package->blockSize = loadBlockSize;
    delete pendingDecoder.exchange(package.release(), std::memory_order_acq_rel);
    return true;
}

// ------------------------------------------------------------ queries

void VornalizerThreadSafe::GetGeneralInfo(Vornalizer::GeneralInfo& info) const
{
    // The lock keeps an update from changing the renderer while the figures are gathered; the same
    // goes for the queries below.
    QueryLocked l(*this);
    renderer->GetGeneralInfo(info);
}

void VornalizerThreadSafe::GetSourceInfo(unsigned int i, Vornalizer::SourceInfo& info)
{
    QueryLocked l(*this);
    renderer->GetSourceInfo(i, info);
}

void VornalizerThreadSafe::GetRoomInfo(unsigned int r, Vornalizer::RoomInfo& info) const
{
    QueryLocked l(*this);
    renderer->GetRoomInfo(r, info);
}

void VornalizerThreadSafe::GetHOADecoderInfos(HOADecoder::HOADecoderInfos& infos) const
{
    QueryLocked l(*this);
    renderer->GetHOADecoderInfos(infos);
}

// Tells about the newest loaded set, even before a block has installed it, then about the one in
// the renderer, else returns nothing. The infos are returned as a copy, since the object they come
// from may be replaced as soon as the locks are released.
std::optional<HrtfHeaderInfos> VornalizerThreadSafe::GetHrtfHeaderInfos() const
{
    QueryLocked lq(*this);
    // Both locks are needed: queryLock keeps the audio thread from installing the waiting package,
    // loadLock keeps another load from replacing and deleting it.
    Locked ll(loadLock);
    if (HrtfPackage* p = pendingHrtf.load(std::memory_order_acquire)) {
        // All panners of a package were loaded from the same file, so the first speaks for all.
        auto* d = p->panners.empty() ? nullptr : dynamic_cast<BinauralPanningDirect*>(p->panners[0]);
        if (d && d->GetHrtfHeaderInfos())
            return *d->GetHrtfHeaderInfos();
    }
    if (HrtfHeaderInfos const* h = renderer->GetHrtfHeaderInfos())
        return *h;
    return std::nullopt;
}

std::optional<HrtfHeaderInfos> VornalizerThreadSafe::GetTransauralInfo() const
{
    QueryLocked lq(*this);
    Locked ll(loadLock);
    if (DecoderPackage* p = pendingDecoder.load(std::memory_order_acquire)) {
        // The slot may also hold an ambisonic redesign. The cast then gives null and the renderer
        // is asked instead.
        auto* t = dynamic_cast<TransauralDecoder*>(p->decoder);
        if (t && t->GetHrtfHeaderInfos())
            return *t->GetHrtfHeaderInfos();
    }
    if (HrtfHeaderInfos const* h = renderer->GetTransauralInfo())
        return *h;
    return std::nullopt;
}

// Gives the positions in effect: a layout just set shows here only after a block has applied it.
void VornalizerThreadSafe::GetLoudspeakersPositions(std::vector<CartesianVector>& positions) const
{
    QueryLocked l(*this);
    renderer->GetLoudspeakersPositions(positions);
}

unsigned int VornalizerThreadSafe::GetNumSourcesProcessed() const
{
    QueryLocked l(*this);
    return renderer->GetNumSourcesProcessed();
}

unsigned int VornalizerThreadSafe::GetNumReverbsProcessed() const
{
    QueryLocked l(*this);
    return renderer->GetNumReverbsProcessed();
}

unsigned int VornalizerThreadSafe::GetNumCascadesProcessed() const
{
    QueryLocked l(*this);
    return renderer->GetNumCascadesProcessed();
}

bool VornalizerThreadSafe::IsReverbProcessed(unsigned int r) const
{
    QueryLocked l(*this);
    return renderer->IsReverbProcessed(r);
}

// The applied state, not the stored one: after EnableReverb it changes with the next successful
// update.
bool VornalizerThreadSafe::IsReverbEnable(unsigned int r) const
{
    QueryLocked l(*this);
    return renderer->IsReverbEnable(r);
}

} // namespace Vorn
