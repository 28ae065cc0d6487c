/*
 * Renders blocks of mono or stereo sources into loudspeaker feeds with direct sound, early
 * reflections, cluster and reverberation. A block has its non-finite input samples replaced, then
 * groups of source voices add into a pan bus, a diffuse bus and one bus per room. The room buses
 * pass through optional shared clusters and the reverb voices back onto the pan bus, which the
 * decoder, the delay lines and the equaliser turn into the output. Parameter changes arrive
 * through the scene observer callbacks or the setters, and the room setters store a value and then
 * derive the delays again. Buses and voices depend on the panning law and block size, so a change
 * of layout passes through changeConfiguration and ends in a forced Configure.
 */
#include "vorn/VornVornalizer.h"

#include "TarnoDspException.h"
#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "decoders/VornTransauralDecoder.h"
#include "filters/VornMixKernels.h"
#include "filters/VornMultiDelay.h"
#include "geometry/VornDefaultLayouts.h"
#include "room/VornCluster.h"
#include "room/VornDefaultParameters.h"
#include "room/VornEarly.h"
#include "room/VornReverb.h"
#include "room/VornSource.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

namespace Vorn {

namespace {

// The lower bound is tested first, so a value below lo gives lo whatever hi is. With bounds 1 and
// 25, 0.5 becomes 1 and 30 becomes 25.
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// A function-local static is built on the first call, so the map exists before its first use no
// matter in which order other static objects are initialised.
std::map<std::string, Vornalizer::VornSourceMode>& modeMap()
{
    static std::map<std::string, Vornalizer::VornSourceMode> m;
    return m;
}

} // namespace

// ------------------------------------------------------------ names

char const* Vornalizer::GetVornSourceModeName(VornSourceMode mode)
{
    // The three strings returned here are also keys of the mode map, so a name read from here
    // converts back to the same mode. A value outside the enumeration reads as "mono".
    switch (mode) {
    case AllSourcesAreStereo: return "stereo";
    case MixedMode: return "mixed";
    default: return "mono";
    }
}

void Vornalizer::initVornSourceModeMap()
{
    // The map is filled once; a non-empty map marks it as done and later calls return at once.
    auto& m = modeMap();
    if (!m.empty())
        return;
    m["mono"] = m["Mono"] = m["AllSourcesAreMono"] = AllSourcesAreMono;
    m["stereo"] = m["Stereo"] = m["AllSourcesAreStereo"] = AllSourcesAreStereo;
    m["mixed"] = m["MixedMode"] = MixedMode;
}

// Fills the map on demand, then looks the name up by exact, case-sensitive match. A null or
// unknown name, such as "STEREO", falls back to mono instead of reporting an error.
Vornalizer::VornSourceMode Vornalizer::GetVornSourceMode(char const* name)
{
    initVornSourceModeMap();
    if (name == nullptr)
        return AllSourcesAreMono;
    auto it = modeMap().find(name);
    return it == modeMap().end() ? AllSourcesAreMono : it->second;
}

// ------------------------------------------------------------ configuration

bool Vornalizer::SupportsConfiguration(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                                       unsigned int numReverbs, Pan::Type panType, unsigned int numPan,
                                       Decoder::Type decoderType, unsigned int numCascades, VornSourceMode sourceMode,
                                       SourceVoice::SourceMode const* modes)
{
    // The upper limits come first, so the checks and the loop over the modes below work on small
    // counts.
    if (numSources > 64 || numSpeakers > 64 || numInternals > 64 || numReverbs > 64 || numPan > 64 || numCascades > 8)
        return false;
    if (numSources < 1 || numSpeakers < 1 || numReverbs < 1 || numPan < 1 || numCascades < 1 || numInternals < 2)
        return false;
    if (sourceMode != AllSourcesAreMono && sourceMode != AllSourcesAreStereo && sourceMode != MixedMode)
        return false;
    // A stereo source takes two input channels, so 32 sources fill the limit of 64. The internal
    // channels must split evenly between the two sides.
    if (sourceMode == AllSourcesAreStereo && (numSources > 32 || numInternals % 2 != 0))
        return false;
    if (sourceMode == MixedMode) {
        if (numInternals % 2 != 0 || modes == nullptr)
            return false;
        // In mixed mode the limit applies to input channels, not sources: 40 stereo and 20 mono
        // sources are 60 sources but 100 channels, and are refused.
        unsigned int channels = 0;
        for (unsigned int i = 0; i < numSources; ++i) {
            if (modes[i] != SourceVoice::Mono && modes[i] != SourceVoice::Stereo)
                return false;
            channels += modes[i] == SourceVoice::Stereo ? 2 : 1;
        }
        if (channels > 64)
            return false;
    }
    if (!Pan::SupportsConfiguration(panType, numPan))
        return false;
    if (!Decoder::SupportsConfiguration(decoderType, numPan, numSpeakers))
        return false;
    // The transaural decoder takes a binaural pair as its input, so no other panning law may feed
    // it.
    if (decoderType == Decoder::Transaural && panType != Pan::binaural)
        return false;
    // The ambisonic laws produce an encoded signal whose channel count is independent of the
    // loudspeakers, and the decoder check above has already matched the two. The other laws need
    // one pan channel per output.
    if (panType == Pan::bformat || panType == Pan::hoa2d || panType == Pan::hoa3d)
        return true;
    return numPan == numSpeakers;
}

// Builds the parts in dependency order: input modes, validation, voices and buses, source groups,
// output stage, and then a forced changeConfiguration that creates the decoder and sizes the rest.
// The member initialisers run before the validation, which is why panBus gets zero channels for a
// pan count above 64 instead of allocating for it.
Vornalizer::Vornalizer(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals_,
                       unsigned int numReverbs_, Pan::Type panType_, unsigned int numPan_,
                       Decoder::Type decoderType_, unsigned int numCascades_, VornSourceMode sourceMode_,
                       SourceVoice::SourceMode const* modes)
    : scene(numSources, numReverbs_),
      panType(panType_),
      decoderType(decoderType_),
      panBus(numPan_ <= 64 ? numPan_ : 0, 512),
      loudspeakerPositions(numSpeakers),
      roomIR(numReverbs_),
      delgen(numInternals_, 20.0f, 40.0f, 0.5f),
      outputDelays(numSpeakers, 0.0f),
      equalizer(numSpeakers, numCascades_),
      numCascades(numCascades_),
      numPan(numPan_),
      numReverbs(numReverbs_),
      numInternals(numInternals_),
      sourceMode(sourceMode_)
{
    sourceModes.resize(numSources);
    firstInput.resize(numSources);
    for (unsigned int i = 0; i < numSources; ++i) {
        // Resolves one mode per source and gives the source its first input channel as a running
        // sum. Modes mono, stereo, mono give first inputs 0, 1 and 3 and four input channels in
        // total. Mixed mode without a mode list leaves the sources mono.
        SourceVoice::SourceMode m = SourceVoice::Mono;
        if (sourceMode == AllSourcesAreStereo)
            m = SourceVoice::Stereo;
        else if (sourceMode == MixedMode && modes)
            m = modes[i];
        sourceModes[i] = m;
        firstInput[i] = numInputChannels;
        numInputChannels += m == SourceVoice::Stereo ? 2 : 1;
    }
    // Checks the resolved modes rather than the caller's pointer. A throw here leaves nothing to
    // undo by hand: the observer is not registered yet and the members built so far are destroyed
    // by the language.
    if (!SupportsConfiguration(numSources, numSpeakers, numInternals, numReverbs, panType, numPan, decoderType,
                               numCascades, sourceMode, sourceModes.data()))
        throw tarnodsp::TarnoDspException("unsupported configuration", "VornVornalizer", __LINE__);

    numInputs = numSources;
    numOutputs = numSpeakers;

    std::vector<CartesianVector> initial;
    Speakers::GetDefaultForChannels(initial, numSources);
    for (unsigned int i = 0; i < numSources; ++i) {
        // A view over the caller's signal: its channel pointers are set per block.
        float* none[2] = {nullptr, nullptr};
        inputViews.emplace_back(new tarnodsp::AudioBuffer(none, sourceModes[i] == SourceVoice::Stereo ? 2 : 1, 0));
        sourceVoices.emplace_back(new SourceVoice(numPan, numInternals, panType, sourceModes[i]));
        // The position goes to the voice and to the scene separately, because this object does not
        // observe the scene until the end of the constructor and would miss the callback.
        sourceVoices.back()->SetPosition(initial[i]);
        scene.SetSourcePosition(i, initial[i]);
    }
    for (unsigned int r = 0; r < numReverbs; ++r)
        roomBuses.emplace_back(new tarnodsp::AudioBuffer(numInternals, buffersize));
    for (unsigned int r = 0; r < numReverbs; ++r)
        reverbVoices.emplace_back(new ReverbVoice(numPan, numInternals, panType));
    // Groups of as even a size as the count allows; which source belongs to
    // which group depends on nothing else, the worker count least of all.
    unsigned int const numGroups = std::max(1u, std::min(numSources, MaxSourceGroups));
    for (unsigned int g = 0; g < numGroups; ++g) {
        auto group = std::make_unique<SourceGroup>();
        // Integer division spreads the remainder and makes one group's end the next one's start.
        // Ten sources in four groups give the ranges 0 to 2, 2 to 5, 5 to 7 and 7 to 10, the end
        // excluded. The ranges count places in sourceOrder, not source indices.
        group->first = numSources * g / numGroups;
        group->end = numSources * (g + 1) / numGroups;
        // The group's buses are created empty here; resizeBuses gives them their channels and
        // length.
        for (unsigned int r = 0; r < numReverbs; ++r)
            group->rooms.emplace_back(new tarnodsp::AudioBuffer);
        group->roomUsed.assign(numReverbs, 0);
        sourceGroups.push_back(std::move(group));
    }
    sourceOrder.resize(numSources);
    for (unsigned int i = 0; i < numSources; ++i)
        sourceOrder[i] = i;
    orderedRooms.assign(numSources, 0);
    // One entry more than there are rooms, because the counting sort in orderSources counts room r
    // in entry r + 1.
    roomStarts.assign(numReverbs + 1, 0);

    timeAlignment.reset(new MultiDelay(numSpeakers, Delay::DefaultDelayLineLength));
    timeAlignment->SetDelays(outputDelays.data());

    eqSettings.assign(numSpeakers, std::vector<EqualizerFilterParameters>(numCascades));
    equalizer.SetNumChannels(numSpeakers);
    equalizer.SetNumCascades(numCascades);
    equalizer.SetParameters(eqSettings);

    // The forced call takes every branch although the values equal the members, and so creates the
    // decoder that the following calls use without a null check.
    changeConfiguration(panType, numPan, decoderType, numSpeakers, numCascades, true);
    // Registered last, so that a scene callback finds voices, decoder and buses in place.
    scene.addObserver(this);
}

// Unregisters before the members are destroyed, so the scene holds no pointer to a half-destroyed
// observer.
Vornalizer::~Vornalizer() { scene.removeObserver(this); }

// Decides whether one pair of clusters per room replaces the clusters of the single voices, and
// rebuilds the buffers for it. It needs the request, a shared diffuse panner and mono sources
// throughout. New clusters carry no delays from the room settings yet; roomIRParametersChanged
// supplies them.
void Vornalizer::setUpRoomClusters()
{
    roomClusters = roomClustersWanted && sharedDiffusePanner && sourceMode == AllSourcesAreMono;
    roomSendClusters.clear();
    roomDiffuseClusters.clear();
    roomDiffuseBuses.clear();
    roomDiffuseOuts.clear();
    // Emptied before the early return below, so switching the mode off also drops the groups'
    // diffuse room buses.
    for (auto& g : sourceGroups)
        g->roomDiffuses.clear();
    // The voices must be told in both cases: they either run their own cluster or leave that step
    // to the room's.
    for (auto& v : sourceVoices)
        v->UseRoomCluster(roomClusters);
    if (!roomClusters)
        return;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        roomSendClusters.emplace_back(new Cluster(numInternals, samplerate));
        roomDiffuseClusters.emplace_back(new Cluster(numInternals, samplerate));
        roomDiffuseBuses.emplace_back(new tarnodsp::AudioBuffer(numInternals, buffersize));
        roomDiffuseOuts.emplace_back(new tarnodsp::AudioBuffer(numInternals, buffersize));
        for (auto& g : sourceGroups)
            g->roomDiffuses.emplace_back(new tarnodsp::AudioBuffer(numInternals, buffersize));
    }
}

// The order matters: the clusters must exist before Configure passes them the block size, and the
// delays come last because roomIRParametersChanged writes them into the clusters just made.
void Vornalizer::EnableRoomClusters(bool on)
{
    roomClustersWanted = on;
    setUpRoomClusters();
    Configure(samplerate, buffersize, true);
    for (unsigned int r = 0; r < numReverbs; ++r)
        roomIRParametersChanged(r);
}

// Moves the renderer to another panning law, decoder, loudspeaker count or number of equaliser
// cascades, rebuilding the parts that depend on what changed. The members keep the old values
// until the comparisons are done and are then updated together, before the positions are passed on
// and everything is configured again.
void Vornalizer::changeConfiguration(Pan::Type newPanType, unsigned int newNumPan, Decoder::Type newDecoderType,
                                     unsigned int numSpeakers, unsigned int newNumCascades, bool force)
{
    // Without a decoder the panning law drives the loudspeakers: its own layout.
    if (newDecoderType == Decoder::Null && newNumPan == numSpeakers)
        Pan::GetDefaultLayout(newPanType, numSpeakers, loudspeakerPositions);
    else
        Speakers::GetDefaultForChannels(loudspeakerPositions, numSpeakers);
    if (newPanType != panType || newNumPan != numPan || force) {
        for (auto& v : sourceVoices)
            v->SetPanType(newPanType, newNumPan);
        for (auto& v : reverbVoices)
            v->SetPanType(newPanType, newNumPan);
        // One panner can serve the summed diffuse sound of many sources only if its gains do not
        // depend on a position. Otherwise it is dropped, the diffuse bus gets no channels and the
        // room clusters stay off.
        std::unique_ptr<Pan> p(Pan::factory(numInternals, newNumPan, newPanType, Pan::diffuse));
        if (p && !p->IsPositionIndependent())
            p.reset();
        sharedDiffusePanner = std::move(p);
        setUpRoomClusters();
    }
    bool speakersChanged = false;
    if (newDecoderType != decoderType || numSpeakers != numOutputs || newNumPan != numPan || !decoder || force) {
        // Compared here while numOutputs still holds the old count. The enclosing condition is
        // true whenever the two counts differ, so the flag cannot miss a change.
        speakersChanged = numSpeakers != numOutputs;
        std::unique_ptr<Decoder> d(Decoder::factory(newNumPan, numSpeakers, newDecoderType, Decoder::ShufflerSymmetric));
        decoder = std::move(d);
    }
    if (newNumCascades != numCascades || force || speakersChanged) {
        // The delay lines are built anew, but the stored delays and equaliser settings are
        // resized, not replaced: remaining loudspeakers and cascades keep their values and new
        // ones start from the defaults.
        timeAlignment.reset(new MultiDelay(numSpeakers, Delay::DefaultDelayLineLength));
        outputDelays.resize(numSpeakers, 0.0f);
        timeAlignment->SetDelays(outputDelays.data());
        eqSettings.resize(numSpeakers);
        for (auto& s : eqSettings)
            s.resize(newNumCascades);
        equalizer.SetNumChannels(numSpeakers);
        equalizer.SetNumCascades(newNumCascades);
        equalizer.SetParameters(eqSettings);
    }
    panType = newPanType;
    numPan = newNumPan;
    decoderType = newDecoderType;
    numOutputs = numSpeakers;
    numCascades = newNumCascades;
    // Passes the member's own storage, which SetPannersLoudspeakerPositions recognises and does
    // not copy onto itself. The new panners and the new decoder both need the layout.
    SetLoudspeakerPositions(loudspeakerPositions.data());
    // Forced, since sample rate and block size are unchanged while the parts that must receive
    // them are new.
    Configure(samplerate, buffersize, true);
}

// ------------------------------------------------------------ life cycle

void Vornalizer::Configure(float sr, unsigned int n, bool force)
{
    tarnodsp::SignalProcessing::Configure(sr, n, force);
    SettleGains();
}

void Vornalizer::SettleGains()
{
    for (auto& v : sourceVoices)
        v->SettleGains();
    for (auto& v : reverbVoices)
        v->SettleGains();
}

// Stored before it is handed on, because setUpRoomClusters constructs later clusters with this
// value. The decoder and the delay lines must already exist.
void Vornalizer::SetSamplerate(float sr)
{
    samplerate = sr;
    for (auto& v : sourceVoices)
        v->SetSamplerate(sr);
    for (auto& v : reverbVoices)
        v->SetSamplerate(sr);
    decoder->SetSamplerate(sr);
    if (sharedDiffusePanner)
        sharedDiffusePanner->SetSamplerate(sr);
    for (auto& c : roomSendClusters)
        c->SetSamplerate(sr);
    for (auto& c : roomDiffuseClusters)
        c->SetSamplerate(sr);
    timeAlignment->SetSamplerate(sr);
    equalizer.SetSamplerate(sr);
}

// Sets the longest block the parts are prepared for. configuredBlockSize keeps that limit, while
// buffersize follows the current block and may drop below it in changeBufferSize.
void Vornalizer::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    configuredBlockSize = n;
    for (auto& v : sourceVoices)
        v->SetMaxBlockSize(n);
    for (auto& v : reverbVoices)
        v->SetMaxBlockSize(n);
    resizeBuses(n);
    if (sharedDiffusePanner)
        sharedDiffusePanner->SetMaxBlockSize(n);
    for (auto& c : roomSendClusters)
        c->SetMaxBlockSize(n);
    for (auto& c : roomDiffuseClusters)
        c->SetMaxBlockSize(n);
    decoder->SetMaxBlockSize(n);
    timeAlignment->SetMaxBlockSize(n);
    equalizer.SetMaxBlockSize(n);
}

// Adapts to the length of the coming block. Configured for 512, a block of 256 resizes just the
// buses, a return to 512 does the same, and a block of 1024 goes through SetMaxBlockSize and
// becomes the new limit.
void Vornalizer::changeBufferSize(unsigned int n, bool force)
{
    if (n == buffersize && !force)
        return;
    if (n > configuredBlockSize || force) {
        // Longer than every part was made for: all of them, decoder, delays
        // and equaliser included, are reconfigured (allocates, clears the lines).
        SetMaxBlockSize(n);
        return;
    }
    // Shorter blocks fit every part as configured; only the buses follow, so
    // delay lines and tails carry on across the change.
    buffersize = n;
    resizeBuses(n);
}

namespace {
// True when no sample is a NaN or an infinity (all exponent bits set); on
// the bits, so that neither fast-math nor the vectoriser changes it.
bool isFinite(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u & 0x7f800000u) != 0x7f800000u;
}
} // namespace

// Returns the caller's array when nothing needs repair, otherwise safeInputs, whose entries point
// to the caller's channel or to a repaired copy. The caller's samples are not modified.
float** Vornalizer::finiteInputs(float** inputs, unsigned long n, short const* activeInputs)
{
    // Usually every input is finite: one scan over them all, and the input
    // by input pass only where some sample is not.
    bool const allActive = activeInputs == nullptr || activeInputs == tarnodsp::allActiveInputs;
    if (MixKernels::AllFinite(inputs, allActive ? nullptr : activeInputs, numInputChannels, n))
        return inputs;
    bool repaired = false;
    for (unsigned int k = 0; k < numInputChannels; ++k)
        repaired |= finiteChannel(k, inputs, n, activeInputs);
    return repaired ? safeInputs.data() : inputs;
}

// Points entry k of safeInputs at samples that can be rendered and tells whether a copy was made.
// An inactive channel is passed through without reading its samples. Channel k has its own repair
// buffer, so calls for different channels do not share written samples.
bool Vornalizer::finiteChannel(unsigned int k, float** inputs, unsigned long n, short const* activeInputs)
{
    // Stored only when it changes: the parallel block's groups share these
    // lines (in room order a group's inputs are spread over the array), and
    // a store would take the line from the others each block.
    float* p = inputs[k];
    bool const repair = tarnodsp::IsInputActive(activeInputs, k) && !MixKernels::AllFinite(inputs[k], n);
    if (repair) {
        p = inputRepairs.GetChannel(k);
        // Bad samples become zero one by one; the finite ones around them are kept, so a single
        // NaN does not mute the block.
        for (unsigned long i = 0; i < n; ++i)
            p[i] = isFinite(inputs[k][i]) ? inputs[k][i] : 0.0f;
    }
    if (safeInputs[k] != p)
        safeInputs[k] = p;
    return repair;
}

// The counterpart of finiteInputs for one group. It refreshes just the entries of the group's own
// sources, so the returned array may be read at those channels and not at others. sourceOrder must
// be settled first, because the group is a range of places in it.
float** Vornalizer::finiteGroupInputs(unsigned int g, float** inputs, unsigned long n, short const* activeInputs)
{
    SourceGroup const& group = *sourceGroups[g];
    for (unsigned int place = group.first; place < group.end; ++place) {
        unsigned int const i = sourceOrder[place];
        unsigned int const first = firstInput[i];
        unsigned int const end = std::min(first + (sourceModes[i] == SourceVoice::Stereo ? 2u : 1u), numInputChannels);
        for (unsigned int k = first; k < end; ++k)
            finiteChannel(k, inputs, n, activeInputs);
    }
    return safeInputs.data();
}

// Gives the block's buses and those of the groups n frames. The group buses are also cleared here,
// which starts the rule the mixing relies on: they are zero before a group renders, since voices
// add into them and AddAndClear zeroes what it has read.
void Vornalizer::resizeBuses(unsigned int n)
{
    safeInputs.resize(numInputChannels);
    inputRepairs.Resize(numInputChannels, n);
    // Without a shared panner the diffuse bus has zero channels, which also makes the loops and
    // channel counts taken from it skip the diffuse part.
    unsigned int const diffuseChannels = sharedDiffusePanner ? numInternals : 0;
    panBus.Resize(numPan, n);
    diffuseBus.Resize(diffuseChannels, n);
    reverbSum.Resize(numInternals, n);
    for (auto& b : roomBuses)
        b->Resize(numInternals, n);
    for (auto& b : roomDiffuseBuses)
        b->Resize(numInternals, n);
    for (auto& b : roomDiffuseOuts)
        b->Resize(numInternals, n);
    for (auto& g : sourceGroups)
        g->scratch.Resize(numInternals, numPan, n);
    // The serial block's first group adds into the block's buses; the
    // parallel block's owns its buses too, as the others do.
    for (unsigned int g = 0; g < sourceGroups.size(); ++g) {
        SourceGroup& group = *sourceGroups[g];
        group.pan.Resize(numPan, n);
        group.pan.Clear();
        group.diffuse.Resize(diffuseChannels, n);
        group.diffuse.Clear();
        for (auto& b : group.rooms) {
            b->Resize(numInternals, n);
            b->Clear();
        }
        for (auto& b : group.roomDiffuses) {
            b->Resize(numInternals, n);
            b->Clear();
        }
        // The marks say which buses hold something to add. They are reset together with the buses
        // so that the two agree.
        group.panUsed.assign(numPan, 0);
        std::fill(group.roomUsed.begin(), group.roomUsed.end(), static_cast<unsigned char>(0));
        group.diffuseUsed = false;
    }
}

// Silences tails, delay lines and buses and leaves parameters alone. reverbSum needs no clearing,
// because the lead reverb overwrites it before others add to it.
void Vornalizer::Clear()
{
    for (auto& v : sourceVoices)
        v->Clear();
    for (unsigned int r = 0; r < numReverbs; ++r) {
        reverbVoices[r]->Clear();
        roomBuses[r]->Clear();
    }
    panBus.Clear();
    diffuseBus.Clear();
    for (unsigned int g = 0; g < sourceGroups.size(); ++g) {
        SourceGroup& group = *sourceGroups[g];
        group.pan.Clear();
        group.diffuse.Clear();
        for (auto& b : group.rooms)
            b->Clear();
        for (auto& b : group.roomDiffuses)
            b->Clear();
    }
    // The four room cluster vectors are filled and emptied together in setUpRoomClusters, so one
    // size serves them all; it is zero when the mode is off.
    for (unsigned int r = 0; r < roomSendClusters.size(); ++r) {
        roomSendClusters[r]->Clear();
        roomDiffuseClusters[r]->Clear();
        roomDiffuseBuses[r]->Clear();
        roomDiffuseOuts[r]->Clear();
    }
    if (sharedDiffusePanner)
        sharedDiffusePanner->Clear();
    decoder->Clear();
    timeAlignment->Clear();
    equalizer.Clear();
}

// ------------------------------------------------------------ blocks

unsigned int Vornalizer::findSummedReverbs() const
{
    unsigned int lead = numReverbs;
    unsigned int count = 0;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (!IsReverbProcessed(r))
            continue;
        if (lead == numReverbs)
            lead = r;
        else if (!reverbVoices[r]->PansLike(*reverbVoices[lead]))
            return numReverbs;
        ++count;
    }
    // A single reverb gains nothing from the extra sum, so it takes the direct path.
    return count >= 2 ? lead : numReverbs;
}

// Adds reverb r to the common sum. The lead copies instead of adding, which discards the previous
// block's sum, so it has to come before the others; it is the lowest processed index and the
// caller's loop ascends.
void Vornalizer::addReverberation(unsigned int r, unsigned long n)
{
    tarnodsp::AudioBuffer const& x = reverbVoices[r]->GetReverberation();
    for (unsigned int c = 0; c < numInternals; ++c) {
        if (r == summedLead)
            std::copy(x.GetChannel(c), x.GetChannel(c) + n, reverbSum.GetChannel(c));
        else
            vDSP_vadd(reverbSum.GetChannel(c), 1, x.GetChannel(c), 1, reverbSum.GetChannel(c), 1, n);
    }
}

// Panning is linear, so reverbs that pan alike can be added first and panned once with the lead's
// panner. If one differs, each pans by itself into the pan bus. The room buses must be complete,
// clusters included, before this runs.
void Vornalizer::renderReverbs(unsigned long n)
{
    summedLead = findSummedReverbs();
    bool const summed = summedLead < numReverbs;
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (!IsReverbProcessed(r))
            continue;
        if (summed) {
            reverbVoices[r]->RenderReverberation(*roomBuses[r]);
            addReverberation(r, n);
        } else {
            reverbVoices[r]->ProcessAdding(panBus, *roomBuses[r]);
        }
    }
    if (summed)
        reverbVoices[summedLead]->PanAdding(panBus, reverbSum.channels, n);
}

// Pans the diffuse sound of the sources and rooms in a single pass, which works because the shared
// panner does not depend on a position. It has to follow addRoomDiffuse, which still adds to its
// input.
void Vornalizer::panSharedDiffuse(unsigned long n)
{
    if (sharedDiffusePanner)
        sharedDiffusePanner->ProcessAdding(panBus.channels, diffuseBus.channels, n);
}

// Runs the clusters of room r: the send cluster in place on the room bus that later feeds the
// reverb, the other from the room's diffuse bus into a separate output. Both buffers belong to the
// room, so the shared diffuse bus is not touched until addRoomDiffuse.
void Vornalizer::runRoomClusters(unsigned int r, unsigned long n)
{
    if (!roomClusters)
        return;
    tarnodsp::AudioBuffer& room = *roomBuses[r];
    roomSendClusters[r]->Process(room.channels, room.channels, n);
    roomDiffuseClusters[r]->Process(roomDiffuseOuts[r]->channels, roomDiffuseBuses[r]->channels, n);
}

// The outputs are added in room order after the clusters have run. Without room clusters the
// vector is empty and nothing happens.
void Vornalizer::addRoomDiffuse(unsigned long n)
{
    for (unsigned int r = 0; r < roomDiffuseOuts.size(); ++r)
        for (unsigned int c = 0; c < numInternals; ++c)
            MixKernels::Add(diffuseBus.GetChannel(c), roomDiffuseOuts[r]->GetChannel(c), n);
}

// Sorts the sources by room when room clusters are on, so that a group's neighbouring places tend
// to share a room and its buses. The result is kept between blocks and the sort runs again only
// when the mode or a source's room has changed.
void Vornalizer::orderSources()
{
    unsigned int const numSources = static_cast<unsigned int>(sourceOrder.size());
    bool const byRoom = roomClusters && numReverbs > 1;
    // Binaural and stereo sources keep the index order: their diffuse chain
    // would carry a reordered sum's rounding to the output.
    bool changed = byRoom != orderedByRoom;
    orderedByRoom = byRoom;
    if (byRoom)
        for (unsigned int i = 0; i < numSources; ++i) {
            // Limited to the last room, since the value indexes roomStarts below.
            unsigned int const r = std::min(scene.GetSourceRoomId(i), numReverbs - 1);
            changed = changed || r != orderedRooms[i];
            orderedRooms[i] = r;
        }
    if (!changed)
        return;
    if (!byRoom) {
        for (unsigned int i = 0; i < numSources; ++i)
            sourceOrder[i] = i;
        return;
    }
    // A stable counting sort by room.
    std::fill(roomStarts.begin(), roomStarts.end(), 0u);
    // Traced for rooms 1, 0, 1, 0: the counts give roomStarts 0, 2, 2 and the running sum 0, 2, 4.
    // Placing the sources in index order then yields 1, 3, 0, 2, room 0 first and the index order
    // kept within a room.
    for (unsigned int i = 0; i < numSources; ++i)
        ++roomStarts[orderedRooms[i] + 1];
    for (unsigned int r = 1; r <= numReverbs; ++r)
        roomStarts[r] += roomStarts[r - 1];
    for (unsigned int i = 0; i < numSources; ++i)
        sourceOrder[roomStarts[orderedRooms[i]]++] = i;
}

// Decides whether source i contributes to this block. Both block methods use it, so a source is
// skipped by the same rule in each.
bool Vornalizer::sourceRenders(unsigned int i, short const* activeInputs) const
{
    // A stereo source needs both its inputs.
    unsigned int const k = firstInput[i];
    return sourceVoices[i]->IsEnabled() && tarnodsp::IsInputActive(activeInputs, k) &&
           (sourceModes[i] != SourceVoice::Stereo || tarnodsp::IsInputActive(activeInputs, k + 1));
}

// Renders the sources of group g into the buses of own, which may belong to another group. With
// firstIntoBlock, group 0 adds straight into the block's buses, which must have been cleared.
// Voices are collected in batches of up to MaxTogether and handed over together. The use of own's
// buses is recorded in marks if given, otherwise in own.
void Vornalizer::renderSourceGroup(unsigned int g, SourceGroup& own, float** inputs, unsigned long n,
                                   short const* activeInputs, bool firstIntoBlock, GroupMarks* marks)
{
    SourceGroup const& group = *sourceGroups[g];
    bool const first = g == 0 && firstIntoBlock;
    tarnodsp::AudioBuffer& pan = first ? panBus : own.pan;
    tarnodsp::AudioBuffer* const shared = sharedDiffuseBus();
    // Stays null when there is no shared diffuse bus; otherwise it points to the block's bus for
    // the first group and to the group's own bus for the others.
    tarnodsp::AudioBuffer* const diffuse = shared && !first ? &own.diffuse : shared;
    constexpr unsigned int chunk = SourceVoice::MaxTogether;
    SourceVoice* voices[chunk];
    tarnodsp::AudioBuffer* rooms[chunk];
    tarnodsp::AudioBuffer* roomDiffuses[chunk];
    tarnodsp::AudioBuffer* views[chunk];
    unsigned int roomIds[chunk];
    unsigned int count = 0;
    // Renders the collected batch and empties it. It works on the arrays and the count by
    // reference, so it can serve both a full batch and the remainder.
    auto flush = [&] {
        SourceVoice::ProcessAddingTogether(voices, count, pan, rooms, views, diffuse,
                                           roomClusters ? roomDiffuses : nullptr, &own.scratch);
        // The first group wrote into the block's buses, so there is no later addition that would
        // need marks.
        if (!first)
            for (unsigned int j = 0; j < count; ++j) {
                // Locals: a byte store may alias anything, so the loop would
                // otherwise reload the vector and the count per byte.
                unsigned char const* audible = voices[j]->GetAudiblePanOutputs();
                unsigned char* const used = marks ? marks->pan : own.panUsed.data();
                unsigned int const channels = numPan;
                for (unsigned int c = 0; c < channels; ++c)
                    used[c] |= audible[c];
                (marks ? marks->room : own.roomUsed.data())[roomIds[j]] = 1;
                bool& diffuseUsed = marks ? marks->diffuse : own.diffuseUsed;
                // With room clusters the diffuse sound is in the room diffuse buses, which the
                // room mark already covers.
                diffuseUsed = diffuseUsed || (diffuse != nullptr && !roomClusters);
            }
        count = 0;
    };
    for (unsigned int place = group.first; place < group.end; ++place) {
        unsigned int const i = sourceOrder[place];
        if (!sourceRenders(i, activeInputs))
            continue;
        SourceVoice& v = *sourceVoices[i];
        unsigned int const k = firstInput[i];
        bool const stereo = sourceModes[i] == SourceVoice::Stereo;
        // Only this group's thread touches its sources' views.
        tarnodsp::AudioBuffer& view = *inputViews[i];
        // Stored only when they change: the views of neighbouring sources,
        // rendered by other groups, may share lines.
        if (view.channels[0] != inputs[k])
            view.channels[0] = inputs[k];
        if (stereo && view.channels[1] != inputs[k + 1])
            view.channels[1] = inputs[k + 1];
        if (view.numFrames != n)
            view.numFrames = static_cast<unsigned int>(n);
        // Sources of one room receive the same bus pointer, so their sends add up in it.
        unsigned int const r = scene.GetSourceRoomId(i);
        voices[count] = &v;
        rooms[count] = first ? roomBuses[r].get() : own.rooms[r].get();
        if (roomClusters)
            roomDiffuses[count] = first ? roomDiffuseBuses[r].get() : own.roomDiffuses[r].get();
        views[count] = &view;
        roomIds[count] = r;
        // If MaxTogether were 4, ten rendering sources would go out as 4, 4 and, after the loop,
        // 2. Skipped sources take no place in a batch.
        if (++count == chunk)
            flush();
    }
    if (count > 0)
        flush();
}

// Counts the channels that addGroupsIntoBusChannels numbers through: pan, diffuse, rooms and, with
// room clusters, the rooms' diffuse channels. Both methods must keep the same layout. Eight pan,
// diffuse and internal channels with two rooms and clusters give 8 + 8 + 32 = 48.
unsigned int Vornalizer::numBusChannels() const
{
    return numPan + diffuseBus.GetNumChannels() + numInternals * numReverbs * (roomClusters ? 2 : 1);
}

// Adds the sums of a range of groups into a range of bus channels. Disjoint channel ranges touch
// disjoint samples of both the buses and the groups, so the work can be divided by channel, and
// groups are added in ascending order within a channel. The marks are read but not reset.
void Vornalizer::addGroupsIntoBusChannels(unsigned int first, unsigned int end, unsigned int firstGroup,
                                          unsigned int endGroup, unsigned long n, bool clearBus)
{
    unsigned int const diffuseChannels = diffuseBus.GetNumChannels();
    for (unsigned int k = first; k < end; ++k) {
        // Bus channel k is a loudspeaker feed, a diffuse channel or channel
        // c of room r.
        enum { Pan, Diffuse, Room, RoomDiffuse } kind = Pan;
        unsigned int c = k;
        unsigned int r = 0;
        // With eight pan, diffuse and internal channels and two rooms, channel 36 leaves 20 after
        // the pan and diffuse parts. That is room 2, channel 4, and since there are two rooms it
        // means the diffuse bus of room 0, channel 4.
        if (c >= numPan) {
            c -= numPan;
            kind = Diffuse;
            if (c >= diffuseChannels) {
                c -= diffuseChannels;
                kind = Room;
                r = c / numInternals;
                c %= numInternals;
                if (r >= numReverbs && roomClusters) {
                    r -= numReverbs;
                    kind = RoomDiffuse;
                }
                if (r >= numReverbs)
                    return;
            }
        }
        float* const bus = kind == Pan       ? panBus.GetChannel(c)
                           : kind == Diffuse ? diffuseBus.GetChannel(c)
                           : kind == Room    ? roomBuses[r]->GetChannel(c)
                                             : roomDiffuseBuses[r]->GetChannel(c);
        // Clearing in the same pass lets the caller omit clearBuses for these channels. It must
        // precede the additions.
        if (clearBus)
            std::fill_n(bus, n, 0.0f);
        for (unsigned int g = firstGroup; g < endGroup; ++g) {
            SourceGroup& group = *sourceGroups[g];
            // Reading and zeroing in one step leaves the group's bus ready for its next render.
            // Channels without a mark are skipped.
            if (kind == Pan && group.panUsed[c])
                MixKernels::AddAndClear(bus, group.pan.GetChannel(c), n);
            else if (kind == Diffuse && group.diffuseUsed)
                MixKernels::AddAndClear(bus, group.diffuse.GetChannel(c), n);
            else if (kind == Room && group.roomUsed[r])
                MixKernels::AddAndClear(bus, group.rooms[r]->GetChannel(c), n);
            else if (kind == RoomDiffuse && group.roomUsed[r])
                MixKernels::AddAndClear(bus, group.roomDiffuses[r]->GetChannel(c), n);
        }
    }
}

// Adds one group's sums into the block's buses and zeroes them, for the case where a single thread
// goes through the groups.
void Vornalizer::addGroupIntoBuses(SourceGroup& group, unsigned long n)
{
    // Whole buffers in one pass where both hold their channels back to back.
    auto addAll = [n](tarnodsp::AudioBuffer& bus, tarnodsp::AudioBuffer& sum, unsigned int channels) {
        // The single pass treats the buffer as one run of channels * n samples, which holds only
        // if its length is exactly n frames. Eight channels of 256 frames become one call over
        // 2048 samples; otherwise the channels go one by one.
        if (bus.data != nullptr && sum.data != nullptr && bus.channels[0] == bus.data &&
            sum.channels[0] == sum.data && bus.numFrames == n && sum.numFrames == n) {
            MixKernels::AddAndClear(bus.data, sum.data, channels * n);
            return;
        }
        for (unsigned int c = 0; c < channels; ++c)
            MixKernels::AddAndClear(bus.GetChannel(c), sum.GetChannel(c), n);
    };
    for (unsigned int c = 0; c < numPan; ++c)
        if (group.panUsed[c])
            MixKernels::AddAndClear(panBus.GetChannel(c), group.pan.GetChannel(c), n);
    if (group.diffuseUsed)
        addAll(diffuseBus, group.diffuse, diffuseBus.GetNumChannels());
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (!group.roomUsed[r])
            continue;
        addAll(*roomBuses[r], *group.rooms[r], numInternals);
        if (roomClusters)
            addAll(*roomDiffuseBuses[r], *group.roomDiffuses[r], numInternals);
    }
}

// Copies marks gathered elsewhere into the group and writes just the entries that differ. Entries
// that are no longer set are overwritten too, so no separate reset is needed.
void Vornalizer::storeGroupMarks(SourceGroup& group, GroupMarks const& marks)
{
    // The jobs that add the group's sums read these lines: unchanged, they
    // stay in those processors' caches from block to block.
    for (unsigned int c = 0; c < group.panUsed.size(); ++c)
        if (group.panUsed[c] != marks.pan[c])
            group.panUsed[c] = marks.pan[c];
    for (unsigned int r = 0; r < group.roomUsed.size(); ++r)
        if (group.roomUsed[r] != marks.room[r])
            group.roomUsed[r] = marks.room[r];
    if (group.diffuseUsed != marks.diffuse)
        group.diffuseUsed = marks.diffuse;
}

// Needed before the same buses take another group, because rendering sets marks but does not
// remove them.
void Vornalizer::clearGroupMarks(SourceGroup& group)
{
    std::fill(group.panUsed.begin(), group.panUsed.end(), static_cast<unsigned char>(0));
    std::fill(group.roomUsed.begin(), group.roomUsed.end(), static_cast<unsigned char>(0));
    group.diffuseUsed = false;
}

// Renders the groups one after the other on the calling thread. Group 0 goes directly into the
// block's buses, which is the same as adding its sum first.
void Vornalizer::renderSourceGroups(float** inputs, unsigned long n, short const* activeInputs)
{
    renderSourceGroup(0, *sourceGroups[0], inputs, n, activeInputs);
    if (sourceGroups.size() < 2)
        return;
    // One after the other, each group's sum is added as soon as it is made:
    // the additions of the parallel block in the same order, while the sums
    // are still in the cache. The second group's buses serve every group.
    SourceGroup& scratch = *sourceGroups[1];
    for (unsigned int g = 1; g < sourceGroups.size(); ++g) {
        // The group number selects the sources while the buses come from scratch. Adding zeroes
        // the used buses and clearGroupMarks removes the marks, so the next group starts from an
        // empty scratch.
        renderSourceGroup(g, scratch, inputs, n, activeInputs);
        addGroupIntoBuses(scratch, n);
        clearGroupMarks(scratch);
    }
}

// Source rendering and panning add into these buses, so without this step the previous block would
// be heard again.
void Vornalizer::clearBuses()
{
    panBus.Clear();
    diffuseBus.Clear();
    for (auto& b : roomBuses)
        b->Clear();
    for (auto& b : roomDiffuseBuses)
        b->Clear();
}

// Turns the finished pan bus into loudspeaker signals. Alignment and equalisation work in place on
// the decoder's output, and so must follow it.
void Vornalizer::renderOutputs(tarnodsp::AudioBuffer& out, unsigned long n)
{
    decoder->Process(out.channels, panBus.channels, n);
    if (timeAlignmentEnabled)
        timeAlignment->Process(out.channels, out.channels, n);
    if (equalizerEnabled)
        equalizer.Process(out.channels, out.channels, n);
}

// Renders one block on the calling thread. The steps depend on each other: lengths are set before
// inputs are repaired, sources before room clusters, and the cluster output before the diffuse
// panning and the reverbs. The decoder comes last, when nothing more is added to the pan bus.
void Vornalizer::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // The kernels of the block then skip their own mode checks.
    accelerate::FlushToZeroScope const flushToZero;
    tarnodsp::AudioBuffer out(outputs, numOutputs, static_cast<unsigned int>(n));
    // Comes before finiteInputs, which writes up to n samples into inputRepairs, and before the
    // buses are cleared at their new length.
    changeBufferSize(static_cast<unsigned int>(n), false);
    inputs = finiteInputs(inputs, n, activeInputs);
    clearBuses();
    // Has to run before rendering, since the groups find their sources through sourceOrder.
    orderSources();
    renderSourceGroups(inputs, n, activeInputs);
    // The next room's cluster lines are asked for while this room's run.
    for (unsigned int r = 0; r < numReverbs; ++r) {
        if (roomClusters && r + 1 < numReverbs) {
            roomSendClusters[r + 1]->Prefetch(static_cast<unsigned int>(n));
            roomDiffuseClusters[r + 1]->Prefetch(static_cast<unsigned int>(n));
        }
        runRoomClusters(r, n);
    }
    addRoomDiffuse(n);
    panSharedDiffuse(n);
    renderReverbs(n);
    renderOutputs(out, n);
}

// Like Process, but the direct sound of input channel k goes to channel k of direct, while the
// rest of the source's sound takes the usual buses. Sources are rendered singly in index order,
// without groups, directly into the block's buses.
void Vornalizer::ProcessWithDirectSoundRerouting(float** outputs, tarnodsp::AudioBuffer& direct, float** inputs,
                                                 unsigned long n, short const* activeInputs)
{
    accelerate::FlushToZeroScope const flushToZero;
    // Cleared up front, so channels of sources that do not render are silent rather than holding
    // old samples.
    direct.Clear();
    tarnodsp::AudioBuffer out(outputs, numOutputs, static_cast<unsigned int>(n));
    changeBufferSize(static_cast<unsigned int>(n), false);
    inputs = finiteInputs(inputs, n, activeInputs);
    clearBuses();
    // Every source mode reroutes: each input channel has its direct channel.
    for (unsigned int i = 0; i < sourceVoices.size(); ++i) {
        if (!sourceRenders(i, activeInputs))
            continue;
        SourceVoice& v = *sourceVoices[i];
        unsigned int const k = firstInput[i];
        bool const stereo = sourceModes[i] == SourceVoice::Stereo;
        // A source takes part only if its last input channel has a counterpart in direct; a stereo
        // source at inputs 3 and 4 needs at least five channels. Otherwise the source is left out
        // altogether, its room sound included.
        if (k + (stereo ? 1u : 0u) >= direct.GetNumChannels())
            continue;
        tarnodsp::AudioBuffer in(inputs + k, stereo ? 2 : 1, static_cast<unsigned int>(n));
        tarnodsp::AudioBuffer d(direct.channels + k, stereo ? 2 : 1, static_cast<unsigned int>(n));
        unsigned int const r = scene.GetSourceRoomId(i);
        v.ProcessAddingWithDirectSoundRerouting(panBus, *roomBuses[r], d, in, sharedDiffuseBus(),
                                                roomClusters ? roomDiffuseBuses[r].get() : nullptr);
    }
    for (unsigned int r = 0; r < numReverbs; ++r)
        runRoomClusters(r, n);
    addRoomDiffuse(n);
    panSharedDiffuse(n);
    renderReverbs(n);
    renderOutputs(out, n);
}

// ------------------------------------------------------------ scene callbacks

void Vornalizer::sourceParametersChanged(Scene& s, unsigned int i, SourceDspParameters const& p)
{
    // Ignores notifications from a scene other than the one owned here and indices beyond the
    // voices.
    if (&s == &scene && i < sourceVoices.size())
        sourceVoices[i]->SetParameters(p);
}

void Vornalizer::sourcePositionChanged(Scene& s, unsigned int i, CartesianVector const& position)
{
    if (&s == &scene && i < sourceVoices.size())
        sourceVoices[i]->SetPosition(position);
}

void Vornalizer::reverbParametersChanged(Scene& s, unsigned int r, ReverbDspParameters const& p)
{
    if (r >= numReverbs)
        return;
    // The room's reverberance enters ApplyConstraints, so a change of reverb parameters can move
    // the delays as well.
    roomIRParametersChanged(r);
    if (&s == &scene) {
        reverbVoices[r]->SetParameters(p);
        // The room's sources get their new sends next.
        for (unsigned int i = 0; i < sourceVoices.size(); ++i)
            if (scene.GetSourceRoomId(i) == r)
                sourceVoices[i]->GlideNextSend();
    }
}

// Derives the delays of room r from its stored settings and passes them to the voices of the room,
// the room clusters and the reverb. While updates are disabled it returns at once, and
// EnableUdpates catches up later.
void Vornalizer::roomIRParametersChanged(unsigned int r)
{
    if (!updatesEnabled)
        return;
    // The delays follow the constrained structure, but the stored one stays
    // as it was set: writing the constraints back made every excursion stick
    // (an early start past the end left the end moved, a late cluster start
    // left the modal density lowered) so that setting the old value again,
    // a preset recall or "reset" no longer gave the old room.
    RoomIRParameters ir = roomIR[r];
    ir.ApplyConstraints(scene.GetRoomReverberance(r), numInternals);
    // The generator is shared between the rooms and between early and cluster delays. The early
    // values are handed out before it is asked again for the cluster, so that the second request
    // cannot disturb them.
    float const* earlyDelays = delgen.SetMinMax(ir.earlyStart, ir.earlyEnd, ir.earlyDistribution);
    for (unsigned int i = 0; i < sourceVoices.size(); ++i) {
        if (scene.GetSourceRoomId(i) != r)
            continue;
        sourceVoices[i]->GetEarly().SetDelays(earlyDelays);
        sourceVoices[i]->SetEarlyShape(ir.earlyShape);
    }
    // The cluster delays are differences, since they add to the early ones. With early delays from
    // 20 to 40 ms and a cluster from 40 to 100 ms, the cluster's own delays range from 20 to 60
    // ms.
    float const* clusterDelays = delgen.SetMinMax(ir.clusterStart - ir.earlyStart, ir.clusterEnd - ir.earlyEnd,
                                                  ir.clusterDistribution);
    for (unsigned int i = 0; i < sourceVoices.size(); ++i)
        if (scene.GetSourceRoomId(i) == r)
            sourceVoices[i]->GetCluster().SetDelays(clusterDelays);
    if (roomClusters) {
        roomSendClusters[r]->SetDelays(clusterDelays);
        roomDiffuseClusters[r]->SetDelays(clusterDelays);
    }
    // The reverb start is likewise relative to the cluster start: 100 ms against 40 ms gives a
    // minimum of 60. The density is scaled to the requested sum of the delays, so 0.8 asks for
    // 800.
    reverbVoices[r]->GetReverb().SetDelaysMinSum(ir.reverbStart - ir.clusterStart, 1000.0f * ir.modalDensity,
                                                 numInternals > 8 ? 0.3f : VornDefaultParameters::DefaultReverbDistr);
}

// ------------------------------------------------------------ parameter operations

void Vornalizer::SetSourceOmniParameters(unsigned int i, HLShelfParameters const& p) { sourceVoices[i]->GetSource().SetOmniParameters(p); }
void Vornalizer::SetSourceFaceParameters(unsigned int i, HLShelfParameters const& p) { sourceVoices[i]->GetSource().SetFaceParameters(p); }
void Vornalizer::SourceEnableFilters(unsigned int i, bool on) { sourceVoices[i]->GetSource().EnableFilters(on); }
void Vornalizer::SetSourceDopplerDelay(unsigned int i, float ms) { sourceVoices[i]->GetSource().SetDelay(ms); }
void Vornalizer::SetSourceAirRollOffFrequency(unsigned int i, float hz) { sourceVoices[i]->GetSource().SetRolloffFrequency(hz); }
void Vornalizer::SourceEnableAirAbsorption(unsigned int i, bool on) { sourceVoices[i]->GetSource().EnableAirAbsorption(on); }
void Vornalizer::SourceEnableDoppler(unsigned int i, bool on) { sourceVoices[i]->GetSource().EnableDoppler(on); }

void Vornalizer::SetReverbInfinite(unsigned int r, bool on)
{
    // The delays are derived again after the switch, so they are set on the reverb in its new
    // state.
    reverbVoices[r]->GetReverb().SetInfinite(on);
    roomIRParametersChanged(r);
}

void Vornalizer::SetEarlyMin(unsigned int r, float ms)
{
    // Held between the fixed minimum and the current end, so start and end cannot cross. With the
    // end at 40 ms, a request for 55 is stored as 40; to move both upwards, set the end first.
    roomIR[r].earlyStart = clampf(ms, VornDefaultParameters::MinEarlyStart, roomIR[r].earlyEnd);
    roomIRParametersChanged(r);
}

void Vornalizer::SetEarlyMax(unsigned int r, float ms)
{
    // The mirror image of SetEarlyMin: the current start is the lower limit, so to move both
    // downwards, set the start first.
    roomIR[r].earlyEnd = clampf(ms, roomIR[r].earlyStart, VornDefaultParameters::MaxEarlyEnd);
    roomIRParametersChanged(r);
}

void Vornalizer::SetEarlyDistr(unsigned int r, float x)
{
    roomIR[r].earlyDistribution = x;
    roomIRParametersChanged(r);
}

void Vornalizer::SetEarlyShape(unsigned int r, float x)
{
    roomIR[r].earlyShape = x;
    roomIRParametersChanged(r);
}

void Vornalizer::SetClusterMin(unsigned int r, float ms)
{
    // Limited by the stored cluster end, as the early start is by the early end. The relation to
    // the early delays is not checked here.
    roomIR[r].clusterStart = clampf(ms, VornDefaultParameters::MinClusterStart, roomIR[r].clusterEnd);
    roomIRParametersChanged(r);
}

void Vornalizer::SetClusterMax(unsigned int r, float ms)
{
    roomIR[r].clusterEnd = clampf(ms, roomIR[r].clusterStart, VornDefaultParameters::MaxClusterEnd);
    roomIRParametersChanged(r);
}

void Vornalizer::SetClusterDistr(unsigned int r, float x)
{
    roomIR[r].clusterDistribution = x;
    roomIRParametersChanged(r);
}

void Vornalizer::SetReverbMin(unsigned int r, float ms)
{
    // The lower limit is the cluster start, not its end, so the stored reverb start may lie inside
    // the cluster. It keeps the difference taken in roomIRParametersChanged from going negative
    // for the stored values.
    roomIR[r].reverbStart = clampf(ms, roomIR[r].clusterStart, VornDefaultParameters::MaxReverbStart);
    roomIRParametersChanged(r);
}

void Vornalizer::SetReverbModalDensity(unsigned int r, float x)
{
    roomIR[r].modalDensity =
        clampf(x, VornDefaultParameters::MinReverbModalDensity, VornDefaultParameters::MaxReverbModalDensity);
    roomIRParametersChanged(r);
}

void Vornalizer::SetRoomIRParameters(unsigned int r, RoomIRParameters const& p)
{
    // Stored as given, without the limits of the single setters; the constraints are applied later
    // to a copy.
    roomIR[r] = p;
    roomIRParametersChanged(r);
}

// Lets a caller change many room settings and pay for the delays once. While off, the setters
// still store their values; switching on derives the delays of the rooms from whatever is stored
// by then.
void Vornalizer::EnableUdpates(bool on)
{
    updatesEnabled = on;
    if (on)
        for (unsigned int r = 0; r < numReverbs; ++r)
            roomIRParametersChanged(r);
}

void Vornalizer::SetEncodingConvention(HOAPanning::HOAEncodingConvention c)
{
    for (auto& v : sourceVoices)
        v->SetEncodingConvention(c);
}
void Vornalizer::SetEncodingConvention(char const* name) { SetEncodingConvention(HOAPanning::GetHOAPannerConvention(name)); }
void Vornalizer::SetITDType(BinauralPanning::ITDType t)
{
    for (auto& v : sourceVoices)
        v->SetITDType(t);
}
void Vornalizer::SetITDType(char const* name) { SetITDType(BinauralPanning::GetITDType(name)); }
void Vornalizer::SetListenerHeadRadius(float m)
{
    for (auto& v : sourceVoices)
        v->SetListenerHeadRadius(m);
}
void Vornalizer::SetListenerTorsoRadius(float m)
{
    for (auto& v : sourceVoices)
        v->SetListenerTorsoRadius(m);
}
void Vornalizer::SetListenerNeckHeight(float m)
{
    for (auto& v : sourceVoices)
        v->SetListenerNeckHeight(m);
}

// Works only with the binaural law. The voices load the file one by one, and the first failure
// ends the loop with false, without trying the remaining voices.
bool Vornalizer::LoadHrtfFile(char const* file)
{
    if (panType != Pan::binaural)
        return false;
    for (auto& v : sourceVoices)
        if (!v->LoadHrtfFile(file))
            return false;
    return true;
}

HrtfHeaderInfos const* Vornalizer::GetHrtfHeaderInfos() const
{
    if (panType != Pan::binaural || sourceVoices.empty())
        return nullptr;
    // LoadHrtfFile gives the voices the same file, so the first voice answers for them.
    return sourceVoices[0]->GetHrtfHeaderInfos();
}

bool Vornalizer::LoadTransauralFile(char const* file)
{
    if (decoderType != Decoder::Transaural)
        return false;
    // The type test above is not enough: ExchangeDecoder can install a decoder of another class
    // without changing decoderType. The cast then gives null and the load is refused.
    auto* t = dynamic_cast<TransauralDecoder*>(decoder.get());
    return t != nullptr && t->LoadFromFile(file);
}

HrtfHeaderInfos const* Vornalizer::GetTransauralInfo() const
{
    auto* t = dynamic_cast<TransauralDecoder const*>(decoder.get());
    return (decoderType == Decoder::Transaural && t) ? t->GetHrtfHeaderInfos() : nullptr;
}

// Takes ownership of d and hands the previous decoder to the caller, who then has to delete it.
// decoderType stays as it was, and the new decoder receives no configuration or loudspeaker
// positions here. It must not be null, as rendering uses it without a check.
Decoder* Vornalizer::ExchangeDecoder(Decoder* d)
{
    Decoder* old = decoder.release();
    decoder.reset(d);
    // Released before the reset, which would otherwise delete the decoder about to be returned.
    return old;
}

namespace {
// Gives the decoder as an ambisonic one, or null if the configured type or the actual object is
// something else. The setters below then do nothing, and GetHOADecoderInfos leaves its argument
// unchanged.
HOADecoder* hoa(Decoder::Type type, Decoder* d)
{
    if (type != Decoder::HOA2D && type != Decoder::HOA3D)
        return nullptr;
    return dynamic_cast<HOADecoder*>(d);
}
} // namespace

void Vornalizer::SetDecodingConvention(HOADecoder::HOADecodingConvention c)
{
    if (HOADecoder* h = hoa(decoderType, decoder.get()))
        h->SetDecodingConvention(c);
}
void Vornalizer::SetDecodingConvention(char const* name) { SetDecodingConvention(HOADecoder::GetHOADecoderConvention(name)); }
void Vornalizer::SetDecoderType(HOADecoder::HOADecoderType t)
{
    if (HOADecoder* h = hoa(decoderType, decoder.get()))
        h->SetDecoderType(t);
}
void Vornalizer::SetDecoderType(char const* name) { SetDecoderType(HOADecoder::GetHOADecoderType(name)); }
void Vornalizer::SetDecoderMethod(HOADecoder::HOADecoderMethod m)
{
    if (HOADecoder* h = hoa(decoderType, decoder.get()))
        h->SetDecoderMethod(m);
}
void Vornalizer::SetDecoderMethod(char const* name) { SetDecoderMethod(HOADecoder::GetHOADecoderMethod(name)); }
void Vornalizer::SetDecoderCrossover(float hz)
{
    if (HOADecoder* h = hoa(decoderType, decoder.get()))
        h->SetCrossover(hz);
}
void Vornalizer::GetHOADecoderInfos(HOADecoder::HOADecoderInfos& infos) const
{
    if (HOADecoder* h = hoa(decoderType, decoder.get()))
        h->GetDecoderInfos(infos);
}

// The panners come first because that call stores the positions; the decoder then reads them from
// the member. The pointer must give at least numOutputs positions.
void Vornalizer::SetLoudspeakerPositions(CartesianVector const* positions, Pan const* prepared)
{
    SetPannersLoudspeakerPositions(positions, prepared);
    decoder->SetLoudspeakerPositions(loudspeakerPositions.data());
}

void Vornalizer::SetPannersLoudspeakerPositions(CartesianVector const* positions, Pan const* prepared)
{
    // changeConfiguration passes the member itself, already filled, so the copy is skipped.
    if (positions != loudspeakerPositions.data())
        for (unsigned int s = 0; s < numOutputs; ++s)
            loudspeakerPositions[s] = positions[s];
    // Every panner of a law gets the same layout: one derives it (a 3-D
    // triangulation), unless it comes prepared, and the others copy it.
    Pan const* lender = prepared;
    for (auto& v : sourceVoices)
        v->SetLoudspeakerPositions(loudspeakerPositions.data(), &lender);
    for (auto& v : reverbVoices)
        v->SetLoudspeakerPositions(loudspeakerPositions.data(), &lender);
}

void Vornalizer::SetLoudspeakerPositions(std::vector<CartesianVector> const& positions)
{
    // A list that is too short is ignored as a whole, leaving the old layout in place. Surplus
    // positions are not read.
    if (positions.size() < numOutputs)
        return;
    SetLoudspeakerPositions(positions.data());
}

void Vornalizer::GetLoudspeakersPositions(std::vector<CartesianVector>& positions) const
{
    positions.resize(numOutputs);
    for (unsigned int s = 0; s < numOutputs; ++s)
        positions[s] = loudspeakerPositions[s];
}

void Vornalizer::SetOutputDelay(unsigned int s, float ms)
{
    // The stored copy lets the delay survive changeConfiguration, which builds new delay lines and
    // sets them from outputDelays. s must be below the number of outputs.
    outputDelays[s] = ms;
    timeAlignment->SetDelay(s, ms);
}

void Vornalizer::SetOutputDelays(float const* ms)
{
    for (unsigned int s = 0; s < numOutputs; ++s)
        outputDelays[s] = ms[s];
    timeAlignment->SetDelays(outputDelays.data());
}

void Vornalizer::SetOutputFilterType(unsigned int s, unsigned int k, BiquadFilterType t)
{
    // Written to the stored settings as well as the equaliser, since changeConfiguration sets all
    // parameters again from eqSettings. s and k must lie within the current outputs and cascades.
    eqSettings[s][k].type = t;
    equalizer.SetFilterType(s, k, t);
}
void Vornalizer::SetOutputFilterType(unsigned int s, unsigned int k, char const* name)
{
    SetOutputFilterType(s, k, BiquadFrequencyResponse::GetFilterType(name));
}
void Vornalizer::SetOutputFilterFreq(unsigned int s, unsigned int k, float hz)
{
    eqSettings[s][k].frequency = hz;
    equalizer.SetFreq(s, k, hz);
}
void Vornalizer::SetOutputFilterQ(unsigned int s, unsigned int k, float q)
{
    // Limited before it is stored, so the stored and the active value agree: 0.5 becomes 1 in
    // both.
    q = clampf(q, 1.0f, 25.0f);
    eqSettings[s][k].Q = q;
    equalizer.SetQ(s, k, q);
}
void Vornalizer::SetOutputFilterdBGain(unsigned int s, unsigned int k, float dB)
{
    // As with Q, the limit applies to both copies; a request for 40 dB is kept as 30.
    dB = clampf(dB, -30.0f, 30.0f);
    eqSettings[s][k].dBGain = dB;
    equalizer.SetdBGain(s, k, dB);
}

// ------------------------------------------------------------ queries

unsigned int Vornalizer::GetNumSourcesProcessed() const
{
    unsigned int n = 0;
    for (auto const& v : sourceVoices)
        n += v->IsEnabled() ? 1 : 0;
    return n;
}

// A reverb runs only if its voice is enabled and the scene has sources for its room. renderReverbs
// and findSummedReverbs share this test, so the lead is a reverb that does get rendered.
bool Vornalizer::IsReverbProcessed(unsigned int r) const
{
    return reverbVoices[r]->IsEnabled() && scene.ReverbHasSourcesToProcess(r);
}

unsigned int Vornalizer::GetNumReverbsProcessed() const
{
    unsigned int n = 0;
    for (unsigned int r = 0; r < numReverbs; ++r)
        n += IsReverbProcessed(r) ? 1 : 0;
    return n;
}

void Vornalizer::GetGeneralInfo(GeneralInfo& info) const
{
    info.numSources = GetNumSources();
    info.numSpeakers = numOutputs;
    info.numPanChannels = numPan;
    info.numInternalChannels = numInternals;
    info.numReverbs = numReverbs;
    info.numCascades = numCascades;
    info.numReverbsProcessed = GetNumReverbsProcessed();
    info.numSourcesProcessed = GetNumSourcesProcessed();
    info.numCascadesProcessed = GetNumCascadesProcessed();
    // Block processing here runs entirely on the calling thread.
    info.numThreads = 1;
    info.sourceModeName = GetVornSourceModeName(sourceMode);
    info.panTypeName = Pan::GetTypeName(panType);
    info.decoderTypeName = Decoder::GetTypeName(decoderType);
}

// Reports the parameters the scene derives for the source, not the state of the voice.
void Vornalizer::GetSourceInfo(unsigned int i, SourceInfo& info)
{
    SourceDspParameters p;
    scene.GetSourceDspParameters(i, p);
    info.directFilter = p.directFilter;
    info.roomFilter = p.roomFilter;
    info.earlyFilter = p.earlyFilter;
    info.clusterFilter = p.clusterFilter;
    info.reverbGain = p.reverbGain;
}

void Vornalizer::GetRoomInfo(unsigned int r, RoomInfo& info) const
{
    // The criteria travel with the sources; the first source of the room
    // speaks for it, a room without sources reports the defaults.
    AcousticalCriteria criteria;
    for (unsigned int i = 0; i < sourceVoices.size(); ++i)
        if (scene.GetSourceRoomId(i) == r) {
            scene.GetAcousticalCriteria(i, criteria);
            break;
        }
    info.decayTime = criteria.decayTime;
    info.heaviness = criteria.heaviness;
    info.liveness = criteria.liveness;
    GetEarlyDelays(r, info.earlyDelays);
    GetReverbDelays(r, info.reverbDelays);
}

// Reads the delays from the first source of the room, as roomIRParametersChanged gives the room's
// sources the same ones. In a room without sources, a vector passed in empty comes back as zeros,
// while existing elements keep their values.
void Vornalizer::GetEarlyDelays(unsigned int r, std::vector<float>& delays) const
{
    delays.resize(numInternals, 0.0f);
    for (unsigned int i = 0; i < sourceVoices.size(); ++i)
        if (scene.GetSourceRoomId(i) == r) {
            sourceVoices[i]->GetEarly().GetDelays(delays.data());
            return;
        }
}

void Vornalizer::GetReverbDelays(unsigned int r, std::vector<float>& delays) const
{
    // The voice writes through a bare pointer, so the vector must have its full length beforehand.
    delays.resize(numInternals, 0.0f);
    reverbVoices[r]->GetReverb().GetDelays(delays.data());
}

} // namespace Vorn
