/*
 * Renders sources in a room: each input block passes the source's delay and splits into a direct
 * and a room signal, and the room signal feeds early taps, a pair folded from them, and a cluster.
 * Panners place the direct sound, the pair and, unless a shared bus takes it, the filtered
 * cluster. The private render runs these steps for several voices side by side so that filters can
 * share passes; the public Process calls all lead to it. Shelf state sits either in the shelves
 * or, while lanesLive is set, in the voice's lanes, so changes to the shelves first call
 * leaveLanes or discard the lanes.
 */
#include "vorn/VornSourceVoice.h"

#include "filters/VornMixKernels.h"

#include "accelerate/VectorOps.h"
#include "filters/VornHLShelf.h"
#include "filters/VornSettledState.h"
#include "pan/VornAmplitudePanning.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningIACCModel.h"
#include "pan/VornBinauralPanningITDModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "room/VornCluster.h"
#include "room/VornDefaultParameters.h"
#include "room/VornEarly.h"
#include "room/VornSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif
#include <map>
#include <string>
#include <typeinfo>

namespace Vorn {

namespace {

// The map is created on first use and filled by initSourceModeMap, so it does not depend on the
// order in which static objects are built.
std::map<std::string, SourceVoice::SourceMode>& sourceModeMap()
{
    static std::map<std::string, SourceVoice::SourceMode> m;
    return m;
}

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

using MixKernels::AddScaled;
using MixKernels::Scale;

// AudioBuffer::ApplyGain on the first n frames: 1 leaves them, 0 clears them.
void applyGain(tarnodsp::AudioBuffer& b, float g, unsigned long n, unsigned int channels = ~0u)
{
    if (g == 1.0f)
        return;
    // The default limit of ~0u lets every channel of the buffer through, while 0 touches none.
    // renderMix passes 0 when the binaural diffuse panner has already taken and scaled its input.
    for (unsigned int c = 0; c < b.GetNumChannels() && c < channels; ++c) {
        // Clearing also removes an infinity or NaN, which multiplying by zero would keep as NaN.
        if (g == 0.0f)
            vDSP_vclr(b.GetChannel(c), 1, n);
        else
            Scale(b.GetChannel(c), b.GetChannel(c), g, n);
    }
}

// Steady voices keep their shelves' state in lanes of their own, never put
// back into the shelves: a settled lane is let go here, as a shelf lets go
// of its own.
inline void releaseSettled(HLShelfLanes& k, unsigned int j)
{
    ReleaseSettledSection(k.state[0][j], k.state[1][j], k.state[2][j], k.state[3][j]);
}

// Shelf channels of several voices gathered into sets of eight lanes, run,
// and their state handed back to the voices' own sets.
class LaneBatch {
public:
    // Eight sets of eight lanes hold up to 64 shelf channels per run.
    static constexpr unsigned int MaxSets = 8;
    // A flat lane (flat) runs at once, without the recursion.
    void add(HLShelfLanes& from, unsigned int lane, float* in, float* out, bool flat, unsigned long n)
    {
        // A flat lane is finished on return, while the others have no output until run. Callers
        // must therefore call run before reading any output of this batch.
        if (flat) {
            HLShelf::PassLane(from, lane, out, in, n);
            return;
        }
        // The running count gives set and lane: with 13 channels waiting, the next one goes into
        // set 1, lane 5.
        HLShelfLanes& to = sets[count / 8];
        unsigned int const j = count % 8;
        to.b0[j] = from.b0[lane];
        to.b1[j] = from.b1[lane];
        to.b2[j] = from.b2[lane];
        to.a1[j] = from.a1[lane];
        to.a2[j] = from.a2[lane];
        to.gain[j] = from.gain[lane];
        for (int v = 0; v < 4; ++v)
            to.state[v][j] = from.state[v][lane];
        // Only pointers are kept, so the voice's lanes and both signal buffers must stay where
        // they are until run has handed the state back.
        origin[count] = &from;
        originLane[count] = lane;
        ins[count] = in;
        outs[count] = out;
        // Nothing is checked against the capacity here. The caller asks fullAfter first and runs
        // the batch if the new lanes would not fit.
        ++count;
    }
    bool full() const { return count == 8 * MaxSets; }
    // Asks ahead for a whole group: with 62 lanes waiting, 4 more make 66, which is over 64, so
    // the batch must run first.
    bool fullAfter(unsigned int more) const { return count + more > 8 * MaxSets; }
    // Spare lanes of the last set run silent on a real input into sink.
    void run(float* sink, unsigned long n)
    {
        if (count == 0)
            return;
        // Rounds up to whole sets: 13 channels need 2 sets, and lanes 13 to 15 are the spare ones.
        unsigned int const numSets = (count + 7) / 8;
        for (unsigned int c = count; c < 8 * numSets; ++c) {
            HLShelfLanes& to = sets[c / 8];
            unsigned int const j = c % 8;
            // The sets are reused from run to run, so a spare lane may still hold an earlier
            // voice's coefficients and state. Zeroing both keeps it silent.
            to.b0[j] = to.b1[j] = to.b2[j] = to.a1[j] = to.a2[j] = to.gain[j] = 0.0f;
            for (int v = 0; v < 4; ++v)
                to.state[v][j] = 0.0f;
            ins[c] = ins[0];
            outs[c] = sink;
        }
        HLShelfLanes* setPointers[MaxSets];
        for (unsigned int k = 0; k < numSets; ++k)
            setPointers[k] = &sets[k];
        HLShelf::ProcessLanes(setPointers, numSets, outs, ins, n);
        // Only the state goes back, as the coefficients were copied in and do not change during a
        // run. Spare lanes have no origin, hence the limit at count rather than at the end of the
        // last set.
        for (unsigned int c = 0; c < count; ++c) {
            for (int v = 0; v < 4; ++v)
                origin[c]->state[v][originLane[c]] = sets[c / 8].state[v][c % 8];
            releaseSettled(*origin[c], originLane[c]);
        }
        // Makes the batch empty again. One batch serves the direct and room shelves, then the
        // early shelves, then the binaural cluster shelves.
        count = 0;
    }

private:
    HLShelfLanes sets[MaxSets];
    HLShelfLanes* origin[8 * MaxSets];
    unsigned int originLane[8 * MaxSets];
    float* ins[8 * MaxSets];
    float* outs[8 * MaxSets];
    unsigned int count = 0;
};

} // namespace

char const* SourceVoice::GetSourceModeName(SourceMode mode) { return mode == Stereo ? "stereo" : "mono"; }

void SourceVoice::initSourceModeMap()
{
    auto& m = sourceModeMap();
    // A filled map is left alone, so calling this before each lookup costs only the test.
    if (!m.empty())
        return;
    m["mono"] = Mono;
    m["Mono"] = Mono;
    m["stereo"] = Stereo;
    m["Stereo"] = Stereo;
}

SourceVoice::SourceMode SourceVoice::GetSourceMode(char const* name)
{
    initSourceModeMap();
    // A null name and an unknown one both give Mono. The lookup is exact, so "STEREO" is unknown
    // and gives Mono too.
    if (name == nullptr)
        return Mono;
    auto it = sourceModeMap().find(name);
    return it == sourceModeMap().end() ? Mono : it->second;
}

// The tap normalisation is one over the square root of the number of taps, for example 0.25 for
// 16, which keeps the power of a sum of equally strong, uncorrelated taps independent of their
// number. f is the number of input channels and sizes the source, the direct and the room shelves.
SourceVoice::SourceVoice(unsigned int numPan_, unsigned int numInternals_, Pan::Type panType_, SourceMode mode_)
    : tapNormalisation(1.0f / std::sqrt(static_cast<float>(numInternals_))),
      panType(panType_),
      numPan(numPan_),
      numInternals(numInternals_),
      mode(mode_),
      f(mode_ == Stereo ? 2u : 1u),
      headRadius(VornDefaultParameters::DefaultHeadRadius),
      torsoRadius(VornDefaultParameters::DefaultTorsoRadius),
      neckHeight(VornDefaultParameters::DefaultNeckHeight)
{
    earlyGains.assign(numInternals, 1.0f);
    earlyTapGains.assign(numInternals, tapNormalisation);
    earlyTapTargets = earlyTapGains;
    // One pointer per shelf channel, in the order in which enterLanes fills them: f direct, f
    // room, 2 early, then the cluster's. A mono voice with 8 internals has 12.
    laneShelves.assign(2 * f + 2 + numInternals, nullptr);
    // Set 0 holds the direct, room and early shelves, at most 2 * 2 + 2 = 6 lanes. The cluster's
    // lanes follow, eight to a set.
    lanes.resize(1 + numInternals / 8);
    source.reset(new Source(f));
    early.reset(new Early(numInternals, f, 44100.0f));
    early->ReserveDelay(VornDefaultParameters::MaxEarlyEnd);
    directFilter.reset(new MultiFadedHLShelf(f));
    roomFilter.reset(new MultiFadedHLShelf(f));
    earlyFilter.reset(new MultiFadedHLShelf(2));
    clusterFilter.reset(new MultiFadedHLShelf(numInternals));
    cluster.reset(new Cluster(numInternals, 44100.0f));

    SetPanType(panType_, numPan_);
    // Forced, because a length equal to the current one would return before the buffers are
    // allocated.
    changeBufferSize(512, true);
    SetMaxBlockSize(512);
    Clear();
    SetEarlyWidth(30.0f);

    inputRamp.Start(1.0f, tarnodsp::Ramp::DefaultRampDuration);
    outputRamp.Start(1.0f, tarnodsp::Ramp::DefaultRampDuration);
    source->EnableFilters(false);
    updateEarlyGains();
    // updateEarlyGains may have started a glide from the flat starting gains. A new voice takes
    // its gains at once instead.
    earlyTapGains = earlyTapTargets;
    earlyGainRampLeft = 0;
}

SourceVoice::~SourceVoice() = default;

void SourceVoice::updateEarlyGains()
{
    earlyShape = clampf(earlyShape, 0.0f, 1.0f);
    GetRecommendedEarlyGains(earlyGains, numInternals, earlyShape, early->GetLength(), true);
    bool changed = false;
    for (unsigned int i = 0; i < numInternals && i < earlyGains.size(); ++i) {
        // The targets already include the tap normalisation, so the mixing code uses them as they
        // are.
        float const g = earlyGains[i] * tapNormalisation;
        // Compared with the targets, not with the gains now playing: setting the same shape again
        // during a glide neither restarts nor lengthens it.
        changed = changed || g != earlyTapTargets[i];
        earlyTapTargets[i] = g;
    }
    if (changed)
        earlyGainRampLeft = std::max(1ul, static_cast<unsigned long>(
                                              tarnodsp::Ramp::DefaultRampDuration * 0.001f * samplerate));
}

void SourceVoice::rampEarlyGains(unsigned long n)
{
    // The pair was made with the block's first gains: add, sample by sample,
    // the taps' share of the way to the gains the block ends on.
    unsigned long const m = std::min(n, earlyGainRampLeft);
    // The part of the remaining way that this block covers. With 200 samples left and a block of
    // 64 it is 0.32. The next block has 136 left and covers 64 / 136, about 0.47 of the remaining
    // 0.68, which is 0.32 of the whole again, so the glide is a straight line across blocks. The
    // caller makes sure that samples are left and that n is not zero, otherwise this would divide
    // by zero.
    float const part = static_cast<float>(m) / static_cast<float>(earlyGainRampLeft);
    float step[tarnodsp::AudioBuffer::MaxChannels];
    for (unsigned int i = 0; i < numInternals; ++i) {
        // The last block takes the target itself, so no rounding error is left behind and later
        // comparisons with the target are exact.
        float const end = m == earlyGainRampLeft ? earlyTapTargets[i]
                                                 : earlyTapGains[i] + part * (earlyTapTargets[i] - earlyTapGains[i]);
        step[i] = end - earlyTapGains[i];
        // The stored gain moves to the block's end now. The pair must therefore have been made
        // already, with the gain it held before.
        earlyTapGains[i] = end;
    }
    earlyGainRampLeft -= m;
    for (unsigned int c = 0; c < 2; ++c) {
        // The scratch holds two channels of buffersize samples, one for each side of the pair.
        float* const d = earlyGainRampScratch.data() + c * buffersize;
        vDSP_vclr(d, 1, n);
        // Even taps belong to side 0 and odd taps to side 1, the same split as in pairEarlyTaps.
        for (unsigned int i = c; i < numInternals; i += 2)
            AddScaled(d, work->taps[i], step[i], n);
        float* const e = work->earlyPair.GetChannel(c);
        // The share rises by 1 / m per sample and stays at 1 after sample m. With m = 64 the first
        // sample gets 1/64 of the step, the 64th and all later ones the whole step.
        for (unsigned long k = 0; k < n; ++k)
            e[k] += d[k] * (static_cast<float>(std::min(k + 1, m)) / static_cast<float>(m));
    }
}

void SourceVoice::configurePanner(Pan& p) const
{
    p.SetSamplerate(samplerate);
    p.SetMaxBlockSize(buffersize);
    p.Clear();
}

void SourceVoice::SetPanType(Pan::Type type, unsigned int n)
{
    // On the constructor's call the type and count already match their members, so it is
    // havePanType and the tests for missing panners that let the first build through. A stereo
    // voice has no direct panner, and its absence does not count as missing.
    if (havePanType && type == panType && n == numPan && earlyPanner && diffusePanner &&
        (mode == Stereo || directPanner))
        return;
    panType = type;
    numPan = n;
    havePanType = true;
    // A stereo voice adds its direct signal to the early pair in renderMix. Its early panner
    // therefore carries the direct sound and, for binaural, is built as a direct one.
    Pan::SubType const earlySub = (mode == Stereo && type == Pan::binaural) ? Pan::direct : Pan::early;
    // Mono voices alone pan the direct signal separately, with a single input.
    std::unique_ptr<Pan> d(mode == Mono ? Pan::factory(1, n, type, Pan::direct) : nullptr);
    std::unique_ptr<Pan> e(Pan::factory(2, n, type, earlySub));
    std::unique_ptr<Pan> c(Pan::factory(numInternals, n, type, Pan::diffuse));
    directPanner = std::move(d);
    earlyPanner = std::move(e);
    diffusePanner = std::move(c);
    // Views of the owned panners, null when the law is not amplitude panning or the panner is
    // absent. They must be refreshed with every exchange of a panner, as they would otherwise
    // point at a deleted one.
    directGainPanner = dynamic_cast<AmplitudePanning*>(directPanner.get());
    earlyGainPanner = dynamic_cast<AmplitudePanning*>(earlyPanner.get());
    // Both caches are checked against the panners' revision numbers. A new panner could show the
    // same number as the old one, so the caches are dropped explicitly.
    marksValid = false;
    steadyMix.valid = false;
    for (Pan* p : {directPanner.get(), earlyPanner.get(), diffusePanner.get()})
        if (p)
            configurePanner(*p);
    own.panOut.Resize(numPan, buffersize);
    panAudible.assign(numPan, 1);
    // The new panners have no position yet, so the stored one is given to them.
    SetPosition(position);
}

void SourceVoice::SetPosition(CartesianVector const& p)
{
    position = p;
    if (directPanner)
        directPanner->SetSourcePosition(0, p, false);
    // The early panner gets no position of its own but a pair turned to either side, which depends
    // on the position and so is found again here.
    SetEarlyWidth(earlyWidth);
    if (diffusePanner)
        diffusePanner->SetSourcePosition(0, p, false);
}

void SourceVoice::SetEarlyWidth(float w)
{
    earlyWidth = w;
    if (!earlyPanner)
        return;
    // Half the width in radians, with w in degrees: 30 gives a turn of 15 degrees each way. A
    // source at (1, 0, 0) then yields about (0.966, 0.259, 0) and (0.966, -0.259, 0). The turn is
    // about the vertical axis, so z is kept.
    float const a = w * static_cast<float>(M_PI) / 360.0f;
    float const c = std::cos(a), s = std::sin(a);
    CartesianVector p0(c * position.x - s * position.y, s * position.x + c * position.y, position.z);
    CartesianVector p1(c * position.x + s * position.y, -s * position.x + c * position.y, position.z);
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) {
        // A source near the float range: the rotated pair is found in double
        // and kept within range instead of reaching the panner as inf.
        auto rotate = [&](double sine) {
            // The products of two floats cannot overflow in double. Turning can make a coordinate
            // up to the square root of 2 times larger, so the result is clamped before it becomes
            // a float again.
            double const x = double(c) * position.x - sine * position.y;
            double const y = sine * position.x + double(c) * position.y;
            double const m = std::numeric_limits<float>::max();
            return CartesianVector(float(std::clamp(x, -m, m)), float(std::clamp(y, -m, m)), position.z);
        };
        p0 = rotate(s);
        p1 = rotate(-s);
    }
    earlyPanner->SetSourcePosition(0, p0, false);
    earlyPanner->SetSourcePosition(1, p1, false);
}

void SourceVoice::SetEarlyShape(float s)
{
    earlyShape = s;
    updateEarlyGains();
}

void SourceVoice::SetParameters(SourceDspParameters const& p)
{
    source->SetDelay(p.delay);
    source->SetDistance(p.distance);
    // The shelves must hold the current state before their parameters change. enterLanes later
    // loads the lanes anew, once the shelves play alone again.
    leaveLanes();
    directFilter->SetParameters(p.directFilter);
    roomFilter->SetParameters(p.roomFilter);
    earlyFilter->SetParameters(p.earlyFilter);
    clusterFilter->SetParameters(p.clusterFilter);
    // An amplitude gain from decibels: 0 dB gives 1, -20 dB gives 0.1.
    float const send = std::pow(10.0f, 0.05f * p.reverbGain);
    // A glide is made only when it was asked for and the target differs. If it was asked for and
    // the target is the same, neither branch runs and a glide in progress goes on unchanged.
    if (glideNextSend && send != reverbSendTarget) {
        reverbSendTarget = send;
        sendRampLeft =
            std::max(1ul, static_cast<unsigned long>(tarnodsp::Ramp::DefaultRampDuration * 0.001f * samplerate));
    } else if (!glideNextSend) {
        // Without a request the send jumps, which also ends a glide that is still running.
        reverbSendGain = reverbSendTarget = send;
        sendRampLeft = 0;
    }
    // The request counts for one call only.
    glideNextSend = false;
    panRev = clampf(p.panRev, VornDefaultParameters::MinPanRev, VornDefaultParameters::MaxPanRev);
}

void SourceVoice::SetInputGain(float dB)
{
    dB = clampf(dB, VornDefaultParameters::MinSourceInputGaindB, VornDefaultParameters::MaxSourceInputGaindB);
    inputGain = std::pow(10.0f, dB / 10.0f);
    inputRamp.Start(inputGain, tarnodsp::Ramp::DefaultRampDuration);
}

void SourceVoice::SetOutputGain(float dB)
{
    dB = clampf(dB, VornDefaultParameters::MinSourceOutputGaindB, VornDefaultParameters::MaxSourceOutputGaindB);
    outputGain = std::pow(10.0f, dB / 10.0f);
    outputRamp.Start(outputGain, tarnodsp::Ramp::DefaultRampDuration);
}

void SourceVoice::SetReverbSendGain(float dB)
{
    // Sets the current gain and the target together and drops what is left of a glide, so that
    // rampSend does not pull the send back to an older target.
    reverbSendGain = reverbSendTarget = std::pow(10.0f, dB / 20.0f);
    sendRampLeft = 0;
}

void SourceVoice::rampSend(tarnodsp::AudioBuffer& roomBus, unsigned long n)
{
    // The block was sent at its first gain: add the taps' share of the way
    // to the gain it ends on, sample by sample.
    unsigned long const m = std::min(n, sendRampLeft);
    // The same straight line as in rampEarlyGains, with the exact target on the last block.
    float const end = m == sendRampLeft ? reverbSendTarget
                                        : reverbSendGain + static_cast<float>(m) / static_cast<float>(sendRampLeft) *
                                                               (reverbSendTarget - reverbSendGain);
    // The sends were made at the send gain times the tap normalisation, so the step is scaled by
    // it too.
    float const step = (end - reverbSendGain) * tapNormalisation;
    reverbSendGain = end;
    sendRampLeft -= m;
    // Must be the same signal that was sent: voices of a room cluster send their early taps, the
    // others the output of their own cluster.
    float* const* const from = roomCluster ? work->taps : work->clusterTaps.channels;
    for (unsigned int c = 0; c < numInternals && c < roomBus.GetNumChannels(); ++c) {
        float* const d = roomBus.GetChannel(c);
        float const* const x = from[c];
        for (unsigned long k = 0; k < n; ++k)
            d[k] += x[k] * (step * (static_cast<float>(std::min(k + 1, m)) / static_cast<float>(m)));
    }
}
void SourceVoice::SetPanRev(float x) { panRev = clampf(x, 0.0f, 1.0f); }

void SourceVoice::Enable(bool on)
{
    if (on != enabled)
        Clear();
    enabled = on;
}

void SourceVoice::resizeBuffers(unsigned int n)
{
    own.Resize(f, numInternals, numPan, n);
    // The scratch only ever grows, so shorter blocks keep the longer memory.
    if (rampScratch.size() < n)
        rampScratch.resize(n);
    earlyGainRampScratch.assign(2 * static_cast<std::size_t>(n), 0.0f);
}

void SourceVoice::Work::Resize(unsigned int f, unsigned int numInternals, unsigned int numPan, unsigned int n)
{
    // Two channels even for a mono voice, whose source may write a second, omni signal next to the
    // face signal in channel 0.
    sourceOut.Resize(2, n);
    inputCopy.Resize(f, n);
    directBuf.Resize(f, n);
    roomBuf.Resize(f, n);
    earlyTaps.Resize(numInternals, n);
    clusterTaps.Resize(numInternals, n);
    filteredCluster.Resize(numInternals, n);
    earlyPair.Resize(2, n);
    panOut.Resize(numPan, n);
    laneSink.Resize(1, n);
}

void SourceVoice::Work::Clear()
{
    for (tarnodsp::AudioBuffer* b : {&inputCopy, &sourceOut, &directBuf, &roomBuf, &earlyTaps, &earlyPair, &clusterTaps,
                                     &filteredCluster, &panOut, &laneSink})
        b->Clear();
}

void SourceVoice::Scratch::Resize(unsigned int numInternals, unsigned int numPan, unsigned int n)
{
    for (Work& w : work) {
        // Sized for two input channels, so that mono and stereo voices can both use an entry,
        // whichever voices a pass brings.
        w.Resize(2, numInternals, numPan, n);
        w.Clear();
    }
    for (tarnodsp::AudioBuffer& b : binauralEars)
        b.Resize(4 + BinauralPanningITD::EarsTogether, n);
}

void SourceVoice::changeBufferSize(unsigned int n, bool force)
{
    // Resizes the voice's own buffers alone, when a block comes with another length.
    // SetMaxBlockSize also tells the filters and panners.
    if (n == buffersize && !force)
        return;
    buffersize = n;
    resizeBuffers(n);
}

void SourceVoice::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    resizeBuffers(n);
    leaveLanes();
    source->SetMaxBlockSize(n);
    early->SetMaxBlockSize(n);
    cluster->SetMaxBlockSize(n);
    directFilter->SetMaxBlockSize(n);
    roomFilter->SetMaxBlockSize(n);
    earlyFilter->SetMaxBlockSize(n);
    clusterFilter->SetMaxBlockSize(n);
    for (Pan* p : {directPanner.get(), earlyPanner.get(), diffusePanner.get()})
        if (p)
            p->SetMaxBlockSize(n);
}

void SourceVoice::SetSamplerate(float sr)
{
    samplerate = sr;
    // The lanes hold coefficients made for the old rate. Storing them first lets the shelves keep
    // their state and recompute.
    leaveLanes();
    source->SetSamplerate(sr);
    early->SetSamplerate(sr);
    cluster->SetSamplerate(sr);
    directFilter->SetSamplerate(sr);
    roomFilter->SetSamplerate(sr);
    earlyFilter->SetSamplerate(sr);
    clusterFilter->SetSamplerate(sr);
    for (Pan* p : {directPanner.get(), earlyPanner.get(), diffusePanner.get()})
        if (p)
            p->SetSamplerate(sr);
    inputRamp.SetSamplerate(sr);
    outputRamp.SetSamplerate(sr);
    // The early section's length in samples changed: so did its gains' envelope.
    updateEarlyGains();
}

void SourceVoice::Clear()
{
    source->Clear();
    early->Clear();
    cluster->Clear();
    for (Pan* p : {directPanner.get(), earlyPanner.get(), diffusePanner.get()})
        if (p)
            p->Clear();
    directFilter->Clear();
    roomFilter->Clear();
    earlyFilter->Clear();
    clusterFilter->Clear();
    // The lanes' state is dropped rather than stored: the shelves have just been cleared, and
    // storing would bring the old signal back.
    lanesLive = false;
    own.Clear();
}

void SourceVoice::SettleGains()
{
    inputRamp.SetValue(inputRamp.GetTargetValue(), true);
    outputRamp.SetValue(outputRamp.GetTargetValue(), true);
    // Jumps to the end of both glides, for the early gains and for the send, so that nothing fades
    // in when audio starts.
    earlyTapGains = earlyTapTargets;
    earlyGainRampLeft = 0;
    reverbSendGain = reverbSendTarget;
    sendRampLeft = 0;
    // The shelves are settled themselves, so they must own their state again first.
    leaveLanes();
    for (MultiFadedHLShelf* s : {directFilter.get(), roomFilter.get(), earlyFilter.get(), clusterFilter.get()})
        s->Settle();
}

bool SourceVoice::enterLanes()
{
    // The lanes are loaded once and then stay in use from block to block until something calls
    // leaveLanes or Clear.
    if (lanesLive)
        return true;
    // The cluster's lanes are run in whole sets, so the number of internals must be a multiple of
    // 8: 8 or 16 qualify, while 12 always takes the ordinary filters.
    if (numInternals % 8 != 0 || !HLShelf::LanesAvailable())
        return false;
    unsigned int k = 0;
    for (MultiFadedHLShelf* m : {directFilter.get(), roomFilter.get(), earlyFilter.get(), clusterFilter.get()})
        for (unsigned int i = 0; i < m->GetNumChannels(); ++i) {
            FadedHLShelf& channel = m->GetChannel(i);
            // Pending parameters are taken up first, because they may start a fade, and a fading
            // channel cannot be run from a single lane.
            channel.update();
            HLShelf* const alone = channel.PlayingAlone();
            // One channel that is not playing alone keeps the whole voice on its filters. No lane
            // has been loaded by then and lanesLive is still false, so the state stays in the
            // shelves.
            if (alone == nullptr)
                return false;
            laneShelves[k++] = alone;
        }
    unsigned int const small = 2 * f + 2;
    // Set 0 for a mono voice: lane 0 direct, lane 1 room, lanes 2 and 3 early. For a stereo voice:
    // 0 and 1, 2 and 3, 4 and 5.
    for (unsigned int j = 0; j < small; ++j)
        laneShelves[j]->LoadLane(lanes[0], j);
    for (unsigned int i = 0; i < numInternals; ++i)
        laneShelves[small + i]->LoadLane(lanes[1 + i / 8], i % 8);
    // Flat shelves skip the recursion, whose rounding is all it adds: some
    // -135 dB of the output for the room, early and cluster shelves. The
    // direct shelf keeps it (the direct sound's share of that rounding comes
    // to -122 dB), and so do binaural laws (about -108 dB there).
    bool const skipFlat = panType != Pan::binaural;
    // One bit per lane of set 0. The loop starts at f, so the direct lanes never get theirs. A
    // mono voice whose room and early shelves are all flat has bits 1 to 3 set, the value 14.
    flatSmallLanes = 0;
    for (unsigned int j = f; j < small; ++j)
        if (skipFlat && HLShelf::LanePassesThrough(lanes[0], j))
            flatSmallLanes |= 1u << j;
    // A single flag for all cluster sets: one set that is not flat keeps the recursion for all of
    // them.
    clusterLanesFlat = skipFlat;
    for (unsigned int s = 1; s < lanes.size(); ++s)
        clusterLanesFlat = clusterLanesFlat && HLShelf::LanesPassThrough(lanes[s]);
    lanesLive = true;
    return true;
}

void SourceVoice::leaveLanes()
{
    // Without live lanes the shelves already hold the newest state, and storing would overwrite it
    // with an old one.
    if (!lanesLive)
        return;
    unsigned int const small = 2 * f + 2;
    for (unsigned int j = 0; j < small; ++j)
        laneShelves[j]->StoreLane(lanes[0], j);
    for (unsigned int i = 0; i < numInternals; ++i)
        laneShelves[small + i]->StoreLane(lanes[1 + i / 8], i % 8);
    lanesLive = false;
}

void SourceVoice::Configure(float sr, unsigned int n)
{
    // The clear comes last, so that no signal from before the new length and rate remains in the
    // delays and filters.
    SetMaxBlockSize(n);
    SetSamplerate(sr);
    Clear();
}

void SourceVoice::ProcessAdding(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus,
                                tarnodsp::AudioBuffer& input, tarnodsp::AudioBuffer* diffuseBus,
                                tarnodsp::AudioBuffer* roomDiffuse)
{
    renderOne(panBus, roomBus, nullptr, diffuseBus, roomDiffuse, input, Target::Add);
}

void SourceVoice::Process(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, tarnodsp::AudioBuffer& input,
                          tarnodsp::AudioBuffer* diffuseBus, tarnodsp::AudioBuffer* roomDiffuse)
{
    renderOne(panBus, roomBus, nullptr, diffuseBus, roomDiffuse, input, Target::Replace);
}

void SourceVoice::ProcessAddingWithDirectSoundRerouting(tarnodsp::AudioBuffer& panBus,
                                                        tarnodsp::AudioBuffer& roomBus,
                                                        tarnodsp::AudioBuffer& direct, tarnodsp::AudioBuffer& input,
                                                        tarnodsp::AudioBuffer* diffuseBus,
                                                        tarnodsp::AudioBuffer* roomDiffuse)
{
    renderOne(panBus, roomBus, &direct, diffuseBus, roomDiffuse, input, Target::Reroute);
}

void SourceVoice::ProcessAddingTogether(SourceVoice* const* voices, unsigned int count, tarnodsp::AudioBuffer& panBus,
                                        tarnodsp::AudioBuffer* const* roomBuses,
                                        tarnodsp::AudioBuffer* const* inputs, tarnodsp::AudioBuffer* diffuseBus,
                                        tarnodsp::AudioBuffer* const* roomDiffuses, Scratch* scratch)
{
    // Splits any number of voices into passes of at most MaxTogether, the size of the arrays in
    // render. If that were 4, ten voices would run as 4, 4 and 2. Every pass starts again at the
    // scratch's first entry, so nothing that a voice needs in its next block may be kept there.
    for (unsigned int first = 0; first < count; first += MaxTogether)
        render(voices + first, std::min(MaxTogether, count - first), panBus, roomBuses + first, nullptr, diffuseBus,
               roomDiffuses ? roomDiffuses + first : nullptr, inputs + first, Target::Add, scratch);
}

void SourceVoice::UseRoomCluster(bool on)
{
    // Only mono voices can use the room's cluster. For a stereo voice the request leaves its own
    // cluster in place.
    roomCluster = on && mode == Mono;
    ownClusterLive = false;
    // The cluster now gets another input or none, so what it and the delays hold belongs to the
    // old routing and is dropped.
    Clear();
}

void SourceVoice::renderOne(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus,
                            tarnodsp::AudioBuffer* direct, tarnodsp::AudioBuffer* diffuseBus,
                            tarnodsp::AudioBuffer* roomDiffuse, tarnodsp::AudioBuffer& input, Target target)
{
    // A single voice is a pass of one: each argument becomes an array with one entry, and the
    // voice works in its own buffers as no scratch is given.
    SourceVoice* self = this;
    tarnodsp::AudioBuffer* room = &roomBus;
    tarnodsp::AudioBuffer* in = &input;
    render(&self, 1, panBus, &room, &direct, diffuseBus, &roomDiffuse, &in, target);
}

void SourceVoice::render(SourceVoice* const* voices, unsigned int count, tarnodsp::AudioBuffer& panBus,
                         tarnodsp::AudioBuffer* const* roomBuses, tarnodsp::AudioBuffer* const* directs,
                         tarnodsp::AudioBuffer* diffuseBus, tarnodsp::AudioBuffer* const* roomDiffuses,
                         tarnodsp::AudioBuffer* const* inputs, Target target, Scratch* scratch)
{
    // Each voice runs the same steps in the same order as alone; only the
    // voices' steps interleave. The buses are added to last, voice by voice.
    if (count == 0)
        return;
    // The first input gives the length for the whole pass, so all inputs must have the same number
    // of frames.
    unsigned long const n = inputs[0]->GetNumFrames();
    if (scratch != nullptr)
        for (unsigned int k = 0; k < count; ++k)
            voices[k]->work = &scratch->work[k];
    // Only the first count entries are written and read: no clearing (a
    // string store each, a call).
    float* inPairs[MaxTogether][2];
    float** in[MaxTogether];
    float** sourceOuts[MaxTogether];
    Source* sources[MaxTogether];
    for (unsigned int k = 0; k < count; ++k) {
        SourceVoice& v = *voices[k];
        v.renderInput(*inputs[k], inPairs[k]);
        in[k] = inPairs[k];
        sourceOuts[k] = v.work->sourceOut.channels;
        sources[k] = v.source.get();
        sources[k]->PrefetchState();
        // The small shelves' lanes, first read when the shelves are
        // gathered after the sources' pass.
        if (v.lanesLive)
            for (unsigned int b = 0; b < sizeof(HLShelfLanes); b += 64)
                __builtin_prefetch(reinterpret_cast<char const*>(v.lanes.data()) + b);
    }
    // The room shelves read the face signal where the omni one would be its copy.
    Source::ProcessTogether(sources, sourceOuts, in, count, n, false);

    // Direct and room shelves: they read the source's output and write
    // buffers of their own, so every voice's pair runs in one pass.
    // Voices whose shelves are steady run them from their lanes, gathered
    // across voices; the others through their filters. Per channel the
    // arithmetic is the same.
    bool live[MaxTogether];
    // Asked once per block, and the answer holds for the small and the cluster shelves alike. A
    // voice never runs part of its shelves from lanes and part from its filters within one block.
    for (unsigned int k = 0; k < count; ++k)
        live[k] = voices[k]->enterLanes();
    float* const sink = voices[0]->work->laneSink.GetChannel(0);
    LaneBatch batch;
    MultiFadedHLShelf* shelves[2 * MaxTogether];
    float** shelfOut[2 * MaxTogether];
    float** shelfIn[2 * MaxTogether];
    float* roomIn[MaxTogether][2];
    unsigned int numShelves = 0;
    for (unsigned int k = 0; k < count; ++k) {
        SourceVoice& v = *voices[k];
        // When rerouting, the filtered direct signal goes into the caller's buffer. directBuf is
        // then not written, and the mix leaves the direct sound out of the pan bus.
        tarnodsp::AudioBuffer& directOut = (target == Target::Reroute) ? *directs[k] : v.work->directBuf;
        // A stereo voice feeds its room shelves from channels 0 and 1. A mono voice has one room
        // channel: the omni signal in channel 1, or channel 0 when the source reports that both
        // are the same and so did not write the second.
        roomIn[k][0] = v.f == 2 || v.source->OmniIsFace() ? v.work->sourceOut.GetChannel(0)
                                                           : v.work->sourceOut.GetChannel(1);
        roomIn[k][1] = v.work->sourceOut.GetChannel(1);
        if (live[k]) {
            // A mono voice needs 2 lanes here and a stereo voice 4. Running early only splits the
            // work and does not change a voice's result.
            if (batch.full() || batch.fullAfter(2 * v.f))
                batch.run(sink, n);
            for (unsigned int c = 0; c < v.f; ++c)
                batch.add(v.lanes[0], c, v.work->sourceOut.GetChannel(c), directOut.GetChannel(c), v.smallLaneFlat(c),
                          n);
            for (unsigned int c = 0; c < v.f; ++c)
                batch.add(v.lanes[0], v.f + c, roomIn[k][c], v.work->roomBuf.GetChannel(c), v.smallLaneFlat(v.f + c),
                          n);
            continue;
        }
        // Voices with a fade in progress are collected separately and go through their filters
        // after the loop.
        shelves[numShelves] = v.directFilter.get();
        shelfOut[numShelves] = directOut.channels;
        shelfIn[numShelves++] = v.work->sourceOut.channels;
        shelves[numShelves] = v.roomFilter.get();
        shelfOut[numShelves] = v.work->roomBuf.channels;
        shelfIn[numShelves++] = roomIn[k];
    }
    MultiFadedHLShelf::ProcessTogether(shelves, shelfOut, shelfIn, numShelves, n);
    // The lanes still waiting must finish here, because the early pass below reads roomBuf.
    batch.run(sink, n);

    // When every voice's filter is steady and its filtered taps go only
    // into its room's diffuse sum, the filters add into the sums at once,
    // in voice order as renderMixToRoom would; flat ones (the cluster
    // filter has no band gains) in the early pass, which reads the taps.
    bool intoRooms = target != Target::Replace && roomDiffuses != nullptr;
    // Each voice must be steady, use the room's cluster and have no pan-rev share. With such a
    // share its filtered taps are also needed as the input of its own cluster, so they must exist
    // in a buffer.
    for (unsigned int k = 0; k < count && intoRooms; ++k)
        intoRooms = live[k] && voices[k]->roomCluster && !(voices[k]->panRev > 0.0f);

    MultiFadedHLShelf* earlyFilters[MaxTogether];
    float** earlyPairs[MaxTogether];
    unsigned int numEarly = 0;
    // The lines each voice reads and writes next were touched a ring's turn
    // ago: asked for one voice ahead, they arrive while the voice before runs.
    voices[0]->prefetchEarly(n);
    for (unsigned int k = 0; k < count; ++k) {
        SourceVoice& v = *voices[k];
        if (k + 1 < count)
            voices[k + 1]->prefetchEarly(n);
        // The first bus argument has the taps sent to the room in the same pass as the pair. The
        // second also adds the flat cluster filter's output to the room's diffuse sum, and such a
        // voice is skipped in the cluster loop below.
        v.renderEarlyPair(n, v.roomCluster && target != Target::Replace ? roomBuses[k] : nullptr,
                          intoRooms && v.clusterLanesFlat ? roomDiffuses[k] : nullptr);
        if (live[k]) {
            if (batch.fullAfter(2))
                batch.run(sink, n);
            // The early shelves come after the 2 * f direct and room lanes in set 0 and run in
            // place on the pair.
            for (unsigned int c = 0; c < 2; ++c)
                batch.add(v.lanes[0], 2 * v.f + c, v.work->earlyPair.GetChannel(c), v.work->earlyPair.GetChannel(c),
                          v.smallLaneFlat(2 * v.f + c), n);
            continue;
        }
        earlyFilters[numEarly] = v.earlyFilter.get();
        earlyPairs[numEarly++] = v.work->earlyPair.channels;
    }
    MultiFadedHLShelf::ProcessTogether(earlyFilters, earlyPairs, earlyPairs, numEarly, n);
    batch.run(sink, n);

    MultiFadedHLShelf* clusterFilters[MaxTogether];
    float** clusterIn[MaxTogether];
    float** clusterOut[MaxTogether];
    Cluster* clusters[MaxTogether];
    // Two voices' clusters at a time: the own clusters of voices without the
    // room's first (early taps in), and after the cluster filters those that
    // take the pan-rev share (filtered early taps in). Only the objects are
    // hinted, not the lines' cells: timed against those hints, the block ran
    // some 4 % faster without them.
    auto runClusters = [&](bool ofRoomVoices) {
        // Collects only voices of the requested kind that run a cluster of their own. With three
        // of them, the first two run together and the third alone.
        unsigned int m = 0;
        for (unsigned int k = 0; k < count; ++k) {
            SourceVoice& v = *voices[k];
            if (v.roomCluster != ofRoomVoices || !v.runsOwnCluster())
                continue;
            clusters[m] = v.cluster.get();
            clusterIn[m] = ofRoomVoices ? v.work->filteredCluster.channels : v.work->taps;
            clusterOut[m] = v.work->clusterTaps.channels;
            ++m;
        }
        for (unsigned int k = 0; k < m; ++k)
            clusters[k]->PrefetchDelays();
        for (unsigned int k = 0; k < m; k += 2)
            Cluster::ProcessTogether(clusters + k, clusterOut + k, clusterIn + k, std::min(2u, m - k), n);
    };
    // Must run before the cluster filters, which read clusterTaps for voices without a room
    // cluster.
    runClusters(false);
    unsigned int numCluster = 0;
    // Steady cluster filters: whole sets of the voices' own lanes, a few
    // voices per pass.
    constexpr unsigned int maxSets = 8;
    HLShelfLanes* sets[maxSets];
    float scales[maxSets];
    float* setIn[8 * maxSets];
    float* setOut[8 * maxSets];
    unsigned int numSets = 0;
    bool setsFlat = false;
    auto runSets = [&] {
        // Three ways for a run of sets: flat ones skip the recursion, others add straight into the
        // rooms' sums with their scales, and the rest write filteredCluster. The flag holds for
        // all collected sets, which is why the loop below never mixes flat and other sets.
        if (setsFlat)
            HLShelf::PassLanes(sets, intoRooms ? scales : nullptr, numSets, setOut, setIn, n);
        else if (intoRooms)
            HLShelf::ProcessLanesAdding(sets, scales, numSets, setOut, setIn, n);
        else
            HLShelf::ProcessLanes(sets, numSets, setOut, setIn, n);
        if (!setsFlat)
            for (unsigned int k = 0; k < numSets; ++k)
                for (unsigned int j = 0; j < 8; ++j)
                    releaseSettled(*sets[k], j);
        numSets = 0;
    };
    unsigned int const diffuseChannels = binauralDiffuseChannels(voices, count, diffuseBus);
    for (unsigned int k = 0; k < count; ++k) {
        SourceVoice& v = *voices[k];
        float** const cin = v.roomCluster ? v.work->taps : v.work->clusterTaps.channels;
        // Already done by renderEarlyPair, which added the taps with the filter's gain to the
        // diffuse sum.
        if (live[k] && intoRooms && v.clusterLanesFlat)
            continue;
        if (live[k] && diffuseChannels == 2) {
            // Only the two channels read: those of four voices share a
            // set of lanes instead of each voice running eight. Binaural
            // voices keep the recursion, flat or not.
            if (batch.fullAfter(2))
                batch.run(sink, n);
            // The first two channels sit in lanes 0 and 1 of the first cluster set.
            for (unsigned int c = 0; c < 2; ++c)
                batch.add(v.lanes[1], c, cin[c], v.work->filteredCluster.GetChannel(c), false, n);
            continue;
        }
        if (live[k]) {
            unsigned int const own = v.numInternals / 8;
            bool const flat = v.clusterLanesFlat;
            // Runs the collected sets when this voice's would not fit or are of the other kind.
            // With 16 internals a voice brings 2 sets, so four voices fill one run.
            if (numSets + own > maxSets || (numSets > 0 && flat != setsFlat))
                runSets();
            setsFlat = flat;
            float* const* const out = intoRooms ? roomDiffuses[k]->channels : v.work->filteredCluster.channels;
            for (unsigned int s = 0; s < own; ++s) {
                sets[numSets] = &v.lanes[1 + s];
                // The same product as the diffuse share in renderMixToRoom, which leaves that
                // share out when the filters add it here. With an output gain of 0.5, 16 taps and
                // no pan-rev it is 0.5 * 0.25 = 0.125. Only the adding forms read it.
                scales[numSets] = v.blockOutputGain * v.tapNormalisation * (1.0f - v.panRev);
                for (unsigned int j = 0; j < 8; ++j) {
                    setIn[8 * numSets + j] = cin[8 * s + j];
                    setOut[8 * numSets + j] = out[8 * s + j];
                }
                ++numSets;
            }
            continue;
        }
        clusterFilters[numCluster] = v.clusterFilter.get();
        clusterIn[numCluster] = cin;
        clusterOut[numCluster++] = v.work->filteredCluster.channels;
    }
    // The loop runs sets only when it needs room, so the last ones are still waiting here.
    if (numSets > 0)
        runSets();
    batch.run(sink, n);
    MultiFadedHLShelf::ProcessTogether(clusterFilters, clusterOut, clusterIn, numCluster, n, diffuseChannels);
    // Voices of a room cluster feed their own cluster from filteredCluster, so this has to wait
    // for all the filter passes above.
    runClusters(true);
    if (voices[0]->panType == Pan::binaural)
        prepareBinauralPanners(voices, count, target != Target::Reroute, diffuseBus == nullptr, n,
                               scratch != nullptr ? scratch->binauralEars : nullptr);

    // Binaural voices' cluster sends go into the room buses after the mixes,
    // in the same order per bus, a bus channel at a time.
    bool const sendsTogether = voices[0]->panType == Pan::binaural && target != Target::Replace;
    // A voice's gain panners are first touched in its mix: each asked for
    // while the voice before mixes.
    auto hintPanners = [](SourceVoice const& v) {
        if (v.directGainPanner != nullptr)
            __builtin_prefetch(v.directGainPanner);
        if (v.earlyGainPanner != nullptr)
            __builtin_prefetch(v.earlyGainPanner);
        // And the first entries of its kept shares.
        __builtin_prefetch(&v.steadyMix);
        __builtin_prefetch(v.steadyMix.counts);
        __builtin_prefetch(v.steadyMix.inputs);
        __builtin_prefetch(v.steadyMix.gains);
    };
    hintPanners(*voices[0]);
    for (unsigned int k = 0; k < count; ++k) {
        SourceVoice& v = *voices[k];
        if (k + 1 < count)
            hintPanners(*voices[k + 1]);
        // A voice of a room cluster needs an entry in roomDiffuses, which is dereferenced here
        // without a test.
        if (v.roomCluster)
            v.renderMixToRoom(panBus, *roomBuses[k], *roomDiffuses[k], n, target, intoRooms);
        else
            v.renderMix(panBus, *roomBuses[k], diffuseBus, n, target, sendsTogether);
    }
    // The mixes left these sends out when sendsTogether was set, so they must be added here, and
    // exactly once.
    if (sendsTogether)
        addClusterSends(voices, count, roomBuses, n);
    // Comes after all sends, because rampSend adds the difference to them and then moves the
    // stored gain on to the block's end.
    for (unsigned int k = 0; k < count; ++k)
        if (voices[k]->sendRampLeft > 0 && n > 0)
            voices[k]->rampSend(*roomBuses[k], n);
    // Returns each voice to its own buffers, so that no pointer to the scratch outlives the pass.
    for (unsigned int k = 0; k < count; ++k)
        voices[k]->work = &voices[k]->own;
}

void SourceVoice::addClusterSends(SourceVoice* const* voices, unsigned int count,
                                  tarnodsp::AudioBuffer* const* roomBuses, unsigned long n)
{
    bool done[MaxTogether] = {};
    for (unsigned int first = 0; first < count; ++first) {
        // A voice already served with an earlier voice's bus is passed over. With buses A, B, A
        // the first round takes voices 0 and 2 and the second voice 1. Voices of a room cluster
        // sent their taps elsewhere.
        if (done[first] || voices[first]->roomCluster)
            continue;
        // Every later voice of this bus, in voice order.
        unsigned int bus[MaxTogether];
        unsigned int m = 0;
        for (unsigned int k = first; k < count; ++k)
            if (!done[k] && !voices[k]->roomCluster && roomBuses[k] == roomBuses[first]) {
                bus[m++] = k;
                done[k] = true;
            }
        tarnodsp::AudioBuffer& roomBus = *roomBuses[first];
        for (unsigned int c = 0; c < roomBus.GetNumChannels(); ++c) {
            float const* taps[MaxTogether];
            float sends[MaxTogether];
            unsigned int numSends = 0;
            for (unsigned int j = 0; j < m; ++j) {
                SourceVoice const& v = *voices[bus[j]];
                // A bus may have more channels than a voice has internals. Such a voice adds
                // nothing to the extra ones.
                if (c >= v.numInternals)
                    continue;
                taps[numSends] = v.work->clusterTaps.GetChannel(c);
                sends[numSends++] = v.reverbSendGain * v.tapNormalisation;
            }
            // Adds all sends of this channel in one pass over the bus, in voice order.
            if (numSends > 0)
                MixKernels::AccumulateScaled(roomBus.GetChannel(c), taps, sends, numSends, n);
        }
    }
}

void SourceVoice::renderInput(tarnodsp::AudioBuffer& input, float* in[2])
{
    unsigned long const n = input.GetNumFrames();
    // A block of another length reallocates the voice's buffers here, before anything is written
    // into them.
    changeBufferSize(static_cast<unsigned int>(n), false);
    // A room change whose send came out the same leaves no glide for a later one.
    glideNextSend = false;

    // Both gains are taken before the ramps move and hold for the whole block. The output gain is
    // kept in a member because several later steps read it and must agree.
    float const gIn = inputRamp.GetCurrentValue();
    blockOutputGain = outputRamp.GetCurrentValue();
    // A ramp that has ended only settles on its target when advanced: no
    // need to write its values.
    for (tarnodsp::Ramp* r : {&inputRamp, &outputRamp}) {
        // Only the ramp's position matters, as the values written to the shared scratch are not
        // read.
        if (r->IsRunning())
            r->Process(rampScratch.data(), static_cast<int>(n));
        else if (n > 0)
            r->currentValue = r->targetValue;
    }

    // At unity gain the source reads the caller's input directly, so that must stay unchanged
    // until the sources have run. A mono voice has no second channel and passes null.
    in[0] = input.GetChannel(0);
    in[1] = f == 2 ? input.GetChannel(1) : nullptr;
    if (gIn != 1.0f) {
        for (unsigned int c = 0; c < f; ++c)
            vDSP_vsmul(input.GetChannel(c), 1, &gIn, work->inputCopy.GetChannel(c), 1, n);
        in[0] = work->inputCopy.GetChannel(0);
        if (f == 2)
            in[1] = work->inputCopy.GetChannel(1);
    }
}

void SourceVoice::renderEarlyPair(unsigned long n, tarnodsp::AudioBuffer* roomBus, tarnodsp::AudioBuffer* roomDiffuse)
{
    pairEarlyTaps(n, roomBus, roomDiffuse);
    // Comes after the pair, which was made with the gains at the block's start. The difference up
    // to the end gains is added on top, before the early shelves run.
    if (earlyGainRampLeft > 0 && n > 0)
        rampEarlyGains(n);
}

void SourceVoice::pairEarlyTaps(unsigned long n, tarnodsp::AudioBuffer* roomBus, tarnodsp::AudioBuffer* roomDiffuse)
{
    // A tap read unchanged out of the line is not copied: taps[i] is where it is.
    numAhead = 0;
    if (f == 1) {
        // The tracked addresses are one per tap plus the write position, so the number of taps
        // must be strictly below MaxAhead.
        bool const track = numInternals < MaxAhead && early->GetNumDelays() == numInternals;
        // Fills taps with pointers, some straight into the delay line and others to the copies in
        // earlyTaps. With tracking it also records where the taps will read in the next block.
        early->ProcessViews(work->earlyTaps.channels, work->taps, work->roomBuf.channels, n,
                            track ? ahead : nullptr);
        float const* const next = early->GetWriteCells();
        // Without a write position numAhead stays 0, and prefetchEarly lets the early section hint
        // its own cells.
        if (track && next != nullptr) {
            ahead[numInternals] = next;
            numAhead = numInternals + 1;
            early->GetRingCells(aheadRing, aheadRingEnd);
        }
    } else {
        early->Process(work->earlyTaps.channels, work->roomBuf.channels, n);
        // The two-channel form writes all its taps into buffers. Pointing taps at them lets the
        // code after this treat both kinds of voice alike.
        for (unsigned int i = 0; i < numInternals; ++i)
            work->taps[i] = work->earlyTaps.GetChannel(i);
    }

    // Early pair: taps alternate between the two virtual sources.
    float* e0 = work->earlyPair.GetChannel(0);
    float* e1 = work->earlyPair.GetChannel(1);
    if (roomBus != nullptr) {
        // With the taps' send into the room bus, in the same pass.
        float const* const gains = earlyTapGains.data();
        if (roomDiffuse == nullptr) {
            // One pass builds both sides of the pair with the early gains and adds each tap to its
            // room channel at the send gain.
            MixKernels::PairAndSend(e0, e1, work->taps, gains, numInternals, roomBus->channels,
                                    reverbSendGain * tapNormalisation, n);
            return;
        }
        // The flat cluster filter's share too, its gain and the diffuse
        // scale in one (render's scale).
        float const scale = blockOutputGain * tapNormalisation * (1.0f - panRev);
        float diffuseGains[tarnodsp::AudioBuffer::MaxChannels];
        HLShelfLanes const* const clusterLanes = lanes.data() + 1;
        // Each channel's gain is its flat filter's gain times the common scale. Channel 10, for
        // example, takes lane 2 of cluster set 1.
        for (unsigned int s = 0; s < numInternals / 8; ++s)
            for (unsigned int j = 0; j < 8; ++j)
                diffuseGains[8 * s + j] = clusterLanes[s].gain[j] * scale;
        MixKernels::PairAndSend(e0, e1, work->taps, gains, numInternals, roomBus->channels,
                                reverbSendGain * tapNormalisation, n, roomDiffuse->channels, diffuseGains);
        // The cluster filter itself is not run for this voice in this block, so its sets are
        // brought up to date from the taps here.
        for (unsigned int s = 0; s + 1 < lanes.size(); ++s)
            HLShelf::PassLanesState(lanes[1 + s], work->taps + 8 * s, n);
        return;
    }
    // Each sum's later taps in one pass over it: the adds of AddScaled, tap
    // after tap.
    Scale(e0, work->taps[0], earlyTapGains[0], n);
    Scale(e1, work->taps[1], earlyTapGains[1], n);
    float const* later[2][tarnodsp::AudioBuffer::MaxChannels / 2];
    float laterGains[2][tarnodsp::AudioBuffer::MaxChannels / 2];
    unsigned int numLater[2] = {};
    for (unsigned int i = 2; i < numInternals; ++i) {
        // The parity of the index picks the side: tap 5 joins the list of side 1, the same split
        // as in rampEarlyGains.
        later[i % 2][numLater[i % 2]] = work->taps[i];
        laterGains[i % 2][numLater[i % 2]++] = earlyTapGains[i];
    }
    MixKernels::AccumulateScaled(e0, later[0], laterGains[0], numLater[0], n);
    MixKernels::AccumulateScaled(e1, later[1], laterGains[1], numLater[1], n);
}

void SourceVoice::prefetchEarly(unsigned long n) const
{
    // The objects the early pass visits first, the shelf lanes the cluster
    // filters run from next, then the lines' cells.
    early->PrefetchState();
    __builtin_prefetch(earlyTapGains.data());
    cluster->PrefetchObject();
    for (HLShelfLanes const& l : lanes)
        for (unsigned int k = 0; k < sizeof l; k += 64)
            __builtin_prefetch(reinterpret_cast<char const*>(&l) + k);
    // Nothing was recorded in the last block, as for stereo voices, so the early section works out
    // the addresses itself.
    if (numAhead == 0) {
        early->Prefetch(static_cast<unsigned int>(n));
        return;
    }
    // Every line the n cells from each address on touch: one hint per
    // line's worth of cells, and one at the last cell (written out for the usual
    // 64-cell block). The taps' cells are read once in a while and come
    // from the last level: asked for as passing, they do not push the
    // voices' own lines out of the nearer caches.
    constexpr unsigned long CellsPerLine = 16;
    // Cells from an address on that run past the ring's end continue at
    // its start: once a turn for each tap, hinted there too.
    auto const ringCells = static_cast<unsigned long>(aheadRingEnd - aheadRing);
    // True when the block runs past the ring's end. In a ring of 1000 cells a tap at cell 980
    // would reach 1044 with a block of 64, so it wraps, and wrapped turns its cell 32 into cell
    // 12.
    auto wraps = [&](float const* a) { return static_cast<unsigned long>(a - aheadRing) + n > ringCells; };
    auto wrapped = [&](float const* a, unsigned long k) {
        unsigned long const i = static_cast<unsigned long>(a - aheadRing) + k;
        return aheadRing + (i < ringCells ? i : i - ringCells);
    };
    // Here the loop over cache lines is unrolled. The other branch asks for the same cells for any
    // length.
    if (n == 4 * CellsPerLine) {
        // Stops one short of numAhead, because the last entry is the write position and is handled
        // after the taps.
        for (unsigned int i = 0; i + 1 < numAhead; ++i) {
            float const* const a = ahead[i];
            // No address was recorded for this tap, so the early section hints it.
            if (a == nullptr) {
                early->PrefetchTap(i, static_cast<unsigned int>(n));
                continue;
            }
            if (wraps(a)) {
                for (unsigned long k = 0; k < n; k += CellsPerLine)
                    __builtin_prefetch(wrapped(a, k), 0, 0);
                __builtin_prefetch(wrapped(a, n - 1), 0, 0);
                continue;
            }
            __builtin_prefetch(a, 0, 0);
            __builtin_prefetch(a + CellsPerLine, 0, 0);
            __builtin_prefetch(a + 2 * CellsPerLine, 0, 0);
            __builtin_prefetch(a + 3 * CellsPerLine, 0, 0);
            // A block that does not start on a line boundary reaches into a fifth line, which this
            // last hint covers.
            __builtin_prefetch(a + 4 * CellsPerLine - 1, 0, 0);
        }
    } else {
        for (unsigned int i = 0; i + 1 < numAhead; ++i) {
            float const* const a = ahead[i];
            if (a == nullptr) {
                early->PrefetchTap(i, static_cast<unsigned int>(n));
                continue;
            }
            if (wraps(a)) {
                for (unsigned long k = 0; k < n; k += CellsPerLine)
                    __builtin_prefetch(wrapped(a, k), 0, 0);
                __builtin_prefetch(wrapped(a, n - 1), 0, 0);
                continue;
            }
            for (unsigned long k = 0; k < n; k += CellsPerLine)
                __builtin_prefetch(a + k, 0, 0);
            __builtin_prefetch(a + n - 1, 0, 0);
        }
    }
    // The cells that the next block writes, asked for with the intent to write.
    float const* const w = ahead[numAhead - 1];
    if (wraps(w)) {
        for (unsigned long k = 0; k < n; k += CellsPerLine)
            __builtin_prefetch(wrapped(w, k), 1);
        __builtin_prefetch(wrapped(w, n - 1), 1);
        return;
    }
    for (unsigned long k = 0; k < n; k += CellsPerLine)
        __builtin_prefetch(w + k, 1);
    __builtin_prefetch(w + n - 1, 1);
}

// Pans the direct signal (when directPanned), the early pair and, when
// withDiffuse, the filtered cluster into work->panOut. Channels no panner reaches
// are neither cleared nor read.
void SourceVoice::markPanOutputs(bool directPanned, bool withDiffuse)
{
    // panAudible is shared with panIntoBus, which trusts it as long as marksValid is set. The
    // marks made here may cover other panners, so the next call there must make its own.
    marksValid = false;
    // Each panner adds its marks to the others', so the array starts from zero.
    std::fill(panAudible.begin(), panAudible.end(), static_cast<unsigned char>(0));
    if (directPanned)
        directPanner->MarkAudibleOutputs(panAudible.data());
    earlyPanner->MarkAudibleOutputs(panAudible.data());
    if (withDiffuse)
        diffusePanner->MarkAudibleOutputs(panAudible.data());
}

void SourceVoice::panIntoOut(bool directPanned, bool withDiffuse, unsigned long n)
{
    markPanOutputs(directPanned, withDiffuse);
    // Outputs that no panner reaches keep whatever they held before. Callers must therefore test
    // panAudible before they read a channel of panOut.
    for (unsigned int c = 0; c < numPan; ++c)
        if (panAudible[c])
            vDSP_vclr(work->panOut.GetChannel(c), 1, n);
    if (directPanned)
        directPanner->ProcessAdding(work->panOut.channels, work->directBuf.channels, n);
    earlyPanner->ProcessAdding(work->panOut.channels, work->earlyPair.channels, n);
    if (withDiffuse)
        diffusePanner->ProcessAdding(work->panOut.channels, work->filteredCluster.channels, n);
}

bool SourceVoice::panIntoBus(tarnodsp::AudioBuffer& panBus, bool directPanned, float gain, unsigned long n)
{
    // Without gain panners nothing has been touched yet, and the caller falls back to panIntoOut
    // and a separate mix.
    if (earlyGainPanner == nullptr || (directPanned && directGainPanner == nullptr))
        return false;
    unsigned int const directRevision = directPanned ? directGainPanner->GetAudibleRevision() : 0;
    unsigned int const earlyRevision = earlyGainPanner->GetAudibleRevision();
    // The marks are made again only when the choice to pan the direct sound or one of the two
    // revisions has changed.
    if (!marksValid || marksWithDirect != directPanned || directRevision != directMarksRevision ||
        earlyRevision != earlyMarksRevision) {
        std::fill(panAudible.begin(), panAudible.end(), static_cast<unsigned char>(0));
        if (directPanned)
            directPanner->MarkAudibleOutputs(panAudible.data());
        earlyPanner->MarkAudibleOutputs(panAudible.data());
        marksValid = true;
        marksWithDirect = directPanned;
        directMarksRevision = directRevision;
        earlyMarksRevision = earlyRevision;
    }
    // A share is one panner input: with one direct and two early inputs there are 3.
    unsigned int const shares =
        (directPanned ? directGainPanner->GetNumInputs() : 0u) + earlyGainPanner->GetNumInputs();
    // The one-pass mix needs all shares to fit its arrays and every panner involved to be steady
    // for the whole block. Otherwise the panners add into the bus themselves, direct sound first,
    // with the output gain folded in.
    if (shares <= MaxSteadyShares && (!directPanned || directGainPanner->BeginSteady(n)) &&
        earlyGainPanner->BeginSteady(n)) {
        mixSteadyIntoBus(panBus, directPanned, gain, n);
        return true;
    }
    if (directPanned)
        directGainPanner->ProcessAddingScaled(panBus.channels, work->directBuf.channels, n, gain);
    earlyGainPanner->ProcessAddingScaled(panBus.channels, work->earlyPair.channels, n, gain);
    return true;
}

// Turns the panners' tables round, from each input's outputs to each output's inputs, so that the
// mix can pass over every loudspeaker's bus channel once. The results are flat lists: one count
// per output, and all inputs and gains one after another.
void SourceVoice::gatherSteadyShares(bool directPanned, float gain)
{
    // Each loudspeaker's shares in the order the panners would add them:
    // the direct sound's, then the early pair's, input by input.
    unsigned int count[tarnodsp::AudioBuffer::MaxChannels] = {};
    unsigned char inputs[tarnodsp::AudioBuffer::MaxChannels][MaxSteadyShares];
    float gs[tarnodsp::AudioBuffer::MaxChannels][MaxSteadyShares];
    unsigned int touched[tarnodsp::AudioBuffer::MaxChannels];
    unsigned int numTouched = 0;
    auto gather = [&](AmplitudePanning const& p, unsigned int i, unsigned int input) {
        unsigned int live = 0;
        unsigned int const* outputs = p.GetLiveOutputs(i, live);
        for (unsigned int v = 0; v < live; ++v) {
            unsigned int const j = outputs[v];
            float const t = p.GetGain(i, j);
            // A gain of zero adds nothing, so such an output is not listed unless another input
            // reaches it.
            if (t == 0.0f)
                continue;
            // The first share of an output puts it on the list, so outputs are stored in the order
            // in which they are met and each appears once.
            if (count[j] == 0)
                touched[numTouched++] = j;
            inputs[j][count[j]] = static_cast<unsigned char>(input);
            // The voice's output gain is folded into each share. That is why the cache in
            // mixSteadyIntoBus also depends on the gain.
            gs[j][count[j]++] = t * gain;
        }
    };
    unsigned int const numDirect = directPanned ? directGainPanner->GetNumInputs() : 0u;
    for (unsigned int i = 0; i < numDirect; ++i)
        gather(*directGainPanner, i, i);
    // Early inputs are numbered after the direct ones. With one direct input the early pair
    // becomes inputs 1 and 2, and mixSteadyIntoBus lists its signals in the same order.
    for (unsigned int i = 0; i < earlyGainPanner->GetNumInputs(); ++i)
        gather(*earlyGainPanner, i, numDirect + i);
    unsigned int m = 0;
    for (unsigned int t = 0; t < numTouched; ++t) {
        unsigned int const j = touched[t];
        steadyMix.outputs[t] = static_cast<unsigned char>(j);
        steadyMix.counts[t] = static_cast<unsigned char>(count[j]);
        // m runs on across outputs. If output 3 has inputs 0 and 1 and output 4 has input 2, then
        // counts is 2, 1 and inputs is 0, 1, 2.
        for (unsigned int c = 0; c < count[j]; ++c, ++m) {
            steadyMix.inputs[m] = inputs[j][c];
            steadyMix.gains[m] = gs[j][c];
        }
    }
    steadyMix.numOutputs = numTouched;
}

void SourceVoice::mixSteadyIntoBus(tarnodsp::AudioBuffer& panBus, bool directPanned, float gain, unsigned long n)
{
    // The panners' gains are gathered again only when they may have
    // changed (after BeginSteady, which may end a period).
    unsigned int const directRevision = directPanned ? directGainPanner->GetAudibleRevision() : 0u;
    unsigned int const earlyRevision = earlyGainPanner->GetAudibleRevision();
    std::uint32_t gainBits;
    // The gain is compared by its bits, so any change of value rebuilds the shares, however small.
    std::memcpy(&gainBits, &gain, sizeof gainBits);
    if (!steadyMix.valid || steadyMix.withDirect != directPanned || steadyMix.directRevision != directRevision ||
        steadyMix.earlyRevision != earlyRevision || steadyMix.gainBits != gainBits) {
        gatherSteadyShares(directPanned, gain);
        steadyMix.valid = true;
        steadyMix.withDirect = directPanned;
        steadyMix.directRevision = directRevision;
        steadyMix.earlyRevision = earlyRevision;
        steadyMix.gainBits = gainBits;
    }
    // The input numbers stored by gatherSteadyShares index this list, so both must keep the order
    // of direct first and then early.
    float const* in[MaxSteadyShares];
    unsigned int numIn = 0;
    if (directPanned)
        for (unsigned int i = 0; i < directGainPanner->GetNumInputs(); ++i)
            in[numIn++] = work->directBuf.GetChannel(i);
    for (unsigned int i = 0; i < earlyGainPanner->GetNumInputs(); ++i)
        in[numIn++] = work->earlyPair.GetChannel(i);
    MixKernels::AccumulateScaledRuns(panBus.channels, steadyMix.outputs, steadyMix.counts, steadyMix.numOutputs, in,
                                     steadyMix.inputs, steadyMix.gains, n);
    // Each BeginSteady is matched by one EndSteady of the same length, after the gains have been
    // used.
    if (directPanned)
        directGainPanner->EndSteady(n);
    earlyGainPanner->EndSteady(n);
}

void SourceVoice::renderMix(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus,
                            tarnodsp::AudioBuffer* diffuseBus, unsigned long n, Target target, bool roomAdded)
{
    float const gOut = blockOutputGain;
    float* e0 = work->earlyPair.GetChannel(0);
    float* e1 = work->earlyPair.GetChannel(1);
    // Found before any scaling, because it asks whether the diffuse panner has already taken this
    // buffer. The limit then applies to both gains below.
    unsigned int const diffuseRead = filteredChannelsRead(diffuseBus, n);
    applyGain(work->filteredCluster, tapNormalisation, n, diffuseRead);

    // A stereo voice pans its two direct channels with the early pair. When rerouting they are
    // already in the caller's buffers and are left out here.
    if (mode == Stereo) {
        if (target != Target::Reroute) {
            AddScaled(e0, work->directBuf.GetChannel(0), 1.0f, n);
            AddScaled(e1, work->directBuf.GetChannel(1), 1.0f, n);
        }
    } else if (panRev > 0.0f) {
        // The first two filtered channels move into the early pair with the factor of the square
        // root of 2: a pan-rev of 0.5 gives about 0.707.
        float const k = panRev * static_cast<float>(M_SQRT2);
        AddScaled(e0, work->filteredCluster.GetChannel(0), k, n);
        AddScaled(e1, work->filteredCluster.GetChannel(1), k, n);
        // What is left for the diffuse path. At a pan-rev of 1 this clears the channels. It must
        // follow the two adds above, which read the unreduced signal.
        applyGain(work->filteredCluster, 1.0f - panRev, n, diffuseRead);
    }

    // Only the outputs some panner may reach are mixed into the bus: with
    // pairwise or triplet laws that is a few of many loudspeakers.
    bool const mixed = target == Target::Add && mixBinauralEars(panBus, diffuseBus == nullptr, gOut, n);
    if (!mixed)
        panIntoOut(mode != Stereo && target != Target::Reroute, diffuseBus == nullptr, n);

    float const send = reverbSendGain * tapNormalisation;
    if (target == Target::Replace) {
        for (unsigned int c = 0; c < numPan; ++c) {
            // panOut is valid only where a panner reached. The other bus channels must still be
            // replaced, so they are cleared.
            if (panAudible[c])
                vDSP_vsmul(work->panOut.GetChannel(c), 1, &gOut, panBus.GetChannel(c), 1, n);
            else
                vDSP_vclr(panBus.GetChannel(c), 1, n);
        }
        for (unsigned int c = 0; c < numInternals; ++c)
            vDSP_vsmul(work->clusterTaps.GetChannel(c), 1, &send, roomBus.GetChannel(c), 1, n);
        if (diffuseBus != nullptr)
            for (unsigned int c = 0; c < numInternals; ++c)
                vDSP_vsmul(work->filteredCluster.GetChannel(c), 1, &gOut, diffuseBus->GetChannel(c), 1, n);
    } else {
        for (unsigned int c = 0; c < numPan && !mixed; ++c)
            if (panAudible[c])
                AddScaled(panBus.GetChannel(c), work->panOut.GetChannel(c), gOut, n);
        // Left out when render adds the cluster sends of all voices together after the mixes.
        for (unsigned int c = 0; c < numInternals && !roomAdded; ++c)
            AddScaled(roomBus.GetChannel(c), work->clusterTaps.GetChannel(c), send, n);
        if (diffuseBus != nullptr)
            for (unsigned int c = 0; c < numInternals; ++c)
                AddScaled(diffuseBus->GetChannel(c), work->filteredCluster.GetChannel(c), gOut, n);
    }
}

void SourceVoice::renderMixToRoom(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus,
                                  tarnodsp::AudioBuffer& roomDiffuse, unsigned long n, Target target,
                                  bool diffuseAdded)
{
    float const gOut = blockOutputGain;
    float* e0 = work->earlyPair.GetChannel(0);
    float* e1 = work->earlyPair.GetChannel(1);
    if (panRev > 0.0f) {
        // The voice's own cluster of its filtered taps, for the share that
        // the early panner places.
        float const k = panRev * static_cast<float>(M_SQRT2) * tapNormalisation;
        // clusterTaps holds this voice's own cluster, fed with its filtered taps. That filter
        // output is not normalised yet, so the factor includes it: a pan-rev of 0.5 with 8 taps
        // gives 0.5 * 1.414 * 0.354, about 0.25.
        AddScaled(e0, work->clusterTaps.GetChannel(0), k, n);
        AddScaled(e1, work->clusterTaps.GetChannel(1), k, n);
        ownClusterLive = true;
    } else if (ownClusterLive) {
        // Left idle, it starts silent when pan-rev returns.
        cluster->Clear();
        ownClusterLive = false;
    }

    // A fold into the bus includes the output gain, so the separate mix below is skipped.
    // Replacing always goes through panOut, because folding can only add.
    bool const folded = target != Target::Replace && panIntoBus(panBus, target != Target::Reroute, gOut, n);
    if (!folded)
        panIntoOut(target != Target::Reroute, false, n);

    float const send = reverbSendGain * tapNormalisation;
    // The share for the room's diffuse sum: output gain 1, 8 taps and a pan-rev of 0.5 give about
    // 0.177. The room's sum is mixed without any further voice gain, so the output gain belongs in
    // here.
    float const diffuse = gOut * tapNormalisation * (1.0f - panRev);
    if (target == Target::Replace) {
        for (unsigned int c = 0; c < numPan; ++c) {
            if (panAudible[c])
                vDSP_vsmul(work->panOut.GetChannel(c), 1, &gOut, panBus.GetChannel(c), 1, n);
            else
                vDSP_vclr(panBus.GetChannel(c), 1, n);
        }
        for (unsigned int c = 0; c < numInternals; ++c) {
            vDSP_vsmul(work->taps[c], 1, &send, roomBus.GetChannel(c), 1, n);
            vDSP_vsmul(work->filteredCluster.GetChannel(c), 1, &diffuse, roomDiffuse.GetChannel(c), 1, n);
        }
    } else {
        for (unsigned int c = 0; c < numPan && !folded; ++c)
            if (panAudible[c])
                AddScaled(panBus.GetChannel(c), work->panOut.GetChannel(c), gOut, n);
        // Skipped when the cluster filters or the early pass have already added this share.
        // filteredCluster is not written in that case.
        for (unsigned int c = 0; c < numInternals && !diffuseAdded; ++c) {
            AddScaled(roomDiffuse.GetChannel(c), work->filteredCluster.GetChannel(c), diffuse, n);
        }
    }
}

namespace {
// The panner as exactly that model (not a model derived from it, whose
// processing may differ), else null.
template <class Model>
Model* exactly(Pan* p)
{
    // The null test comes first, as typeid of a dereferenced null pointer to a polymorphic type
    // throws.
    return p != nullptr && typeid(*p) == typeid(Model) ? static_cast<Model*>(p) : nullptr;
}
}  // namespace

namespace {

// One ear of a steady binaural voice into its bus from frame k on: panOut
// cleared, the direct ear times its gain added, the two early ears times
// theirs, the diffuse sum plus (Right: minus) the difference, then panOut
// times the output gain added into the bus. Per frame those operations in
// that order (x * g + y, no fused multiply-add), so the same bits.
template <bool Right, bool Diffuse>
void mixEarFrames(float* bus, float const* direct, float directGain, float const* const* early,
                  float const* earlyGains, float const* s, float const* d, float gain, unsigned long k, unsigned long n)
{
    for (; k < n; ++k) {
        // Adding zero is not idle: it stands for adding into a cleared buffer and turns a negative
        // zero into a positive one, as that would.
        float t = direct[k] * directGain + 0.0f;
        t = early[0][k] * earlyGains[0] + t;
        t = early[1][k] * earlyGains[1] + t;
        // Without the diffuse part, s and d are never read, and the caller passes null for them.
        if (Diffuse)
            t = t + (Right ? s[k] - d[k] : s[k] + d[k]);
        bus[k] = t * gain + bus[k];
    }
}

#if VORN_AVX2_KERNELS
// The same operations as in mixEarFrames, eight frames at a time, with multiply and add kept apart
// so that the rounding agrees. Returns the number of frames done: for 70 it is 64, and the caller
// finishes the other 6.
template <bool Right, bool Diffuse>
__attribute__((target("avx2"))) unsigned long mixEarEight(float* bus, float const* direct, float directGain,
                                                          float const* const* early, float const* earlyGains,
                                                          float const* s, float const* d, float gain, unsigned long n)
{
    __m256 const gd = _mm256_set1_ps(directGain), g0 = _mm256_set1_ps(earlyGains[0]);
    __m256 const g1 = _mm256_set1_ps(earlyGains[1]), g = _mm256_set1_ps(gain);
    float const* const e0 = early[0];
    float const* const e1 = early[1];
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(direct + k), gd), _mm256_setzero_ps());
        t = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(e0 + k), g0), t);
        t = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(e1 + k), g1), t);
        if (Diffuse) {
            __m256 const a = _mm256_loadu_ps(s + k), b = _mm256_loadu_ps(d + k);
            t = _mm256_add_ps(t, Right ? _mm256_sub_ps(a, b) : _mm256_add_ps(a, b));
        }
        _mm256_storeu_ps(bus + k, _mm256_add_ps(_mm256_mul_ps(t, g), _mm256_loadu_ps(bus + k)));
    }
    return k;
}
#endif

template <bool Right, bool Diffuse>
void mixEar(float* bus, float const* direct, float directGain, float const* const* early, float const* earlyGains,
            float const* s, float const* d, float gain, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    // Without the AVX2 form k stays 0 and the scalar loop does the whole block.
    if (KernelForm::Current() == KernelForm::Avx2)
        k = mixEarEight<Right, Diffuse>(bus, direct, directGain, early, earlyGains, s, d, gain, n);
#endif
    mixEarFrames<Right, Diffuse>(bus, direct, directGain, early, earlyGains, s, d, gain, k, n);
}

}  // namespace

bool SourceVoice::mixBinauralEars(tarnodsp::AudioBuffer& panBus, bool withDiffuse, float gain, unsigned long n)
{
    // Only a mono binaural voice with exactly two outputs qualifies. A stereo voice has no direct
    // panner to take ears from.
    if (panType != Pan::binaural || mode != Mono || numPan != 2 || panBus.GetNumChannels() < 2)
        return false;
    auto* const direct = exactly<BinauralPanningDirect>(directPanner.get());
    auto* const early = exactly<BinauralPanningITD>(earlyPanner.get());
    auto* const diffuse = withDiffuse ? exactly<BinauralPanningIACC>(diffusePanner.get()) : nullptr;
    float const* ears[2];
    // Each prepared result must belong to this very buffer and length, otherwise it could be left
    // from another block. Up to here nothing has been changed, so the caller can still take the
    // ordinary path.
    if (direct == nullptr || early == nullptr || (withDiffuse && diffuse == nullptr) ||
        !direct->PreparedEars(work->directBuf.GetChannel(0), n, ears[0], ears[1]) ||
        (diffuse != nullptr && !diffuse->IsPreparedFor(work->filteredCluster.channels, n)))
        return false;
    markPanOutputs(true, withDiffuse);
    if (!panAudible[0] || !panAudible[1])
        return false;
    float const* earlyEars[2][BinauralPanningITD::MaxSettledSources];
    float earlyGains[2][BinauralPanningITD::MaxSettledSources];
    // The last step that may decline. The direct ears are dropped only after it, so on a refusal
    // the direct panner still has them for panIntoOut.
    if (!early->TakeSettledEars(work->earlyPair.channels, n, 2, earlyEars, earlyGains))
        return false;
    direct->DropPreparedEars();
    float const g = BinauralSqrt2Div2;
    if (diffuse != nullptr) {
        diffuse->DropPrepared();
        float const* const s = diffuse->PreparedSum();
        float const* const d = diffuse->PreparedDifference();
        // The left ear gets the diffuse sum plus the difference and the right ear the sum minus
        // it, chosen by the first template argument.
        mixEar<false, true>(panBus.GetChannel(0), ears[0], g, earlyEars[0], earlyGains[0], s, d, gain, n);
        mixEar<true, true>(panBus.GetChannel(1), ears[1], g, earlyEars[1], earlyGains[1], s, d, gain, n);
    } else {
        mixEar<false, false>(panBus.GetChannel(0), ears[0], g, earlyEars[0], earlyGains[0], nullptr, nullptr, gain, n);
        mixEar<true, false>(panBus.GetChannel(1), ears[1], g, earlyEars[1], earlyGains[1], nullptr, nullptr, gain, n);
    }
    return true;
}

unsigned int SourceVoice::binauralDiffuseChannels(SourceVoice* const* voices, unsigned int count,
                                                  tarnodsp::AudioBuffer const* diffuseBus)
{
    // The filtered cluster feeds only the diffuse panner, which, in binaural
    // voices, reads the first two channels.
    if (voices[0]->panType != Pan::binaural || diffuseBus != nullptr)
        return ~0u;
    // One voice that uses a room cluster or another diffuse model lifts the limit for the whole
    // pass, since all voices share one number.
    for (unsigned int k = 0; k < count; ++k)
        if (voices[k]->roomCluster || exactly<BinauralPanningIACC>(voices[k]->diffusePanner.get()) == nullptr)
            return ~0u;
    return 2;
}

unsigned int SourceVoice::filteredChannelsRead(tarnodsp::AudioBuffer const* diffuseBus, unsigned long n) const
{
    // Without a shared diffuse bus, the binaural diffuse panner and the
    // pan-rev share read only the first two channels of the filtered cluster;
    // none once the panner has taken them (it scaled them itself) and no
    // pan-rev share is left to take.
    auto const* diffuse = diffuseBus == nullptr ? exactly<BinauralPanningIACC>(diffusePanner.get()) : nullptr;
    if (diffuse == nullptr)
        return ~0u;
    // With pan-rev left to take, a mono voice still needs the two channels scaled, whatever the
    // panner has prepared.
    bool const taken = (mode == Stereo || !(panRev > 0.0f)) && diffuse->IsPreparedFor(work->filteredCluster.channels, n);
    return taken ? 0 : 2;
}

void SourceVoice::prepareBinauralPanners(SourceVoice* const* voices, unsigned int count, bool directPanned,
                                         bool diffusePanned, unsigned long n, tarnodsp::AudioBuffer* given)
{
    // The panners' ears of every voice run side by side; each panner then
    // only adds its own (panIntoOut). An early pair that the mix changes
    // later (pan-rev, a stereo voice's direct pair) is left to its panner.
    // Given buffers, shared by every pass of one thread, stay in the cache
    // from one pass to the next, where each panner's own would not.
    BinauralPanningDirect* direct[MaxTogether];
    float* directIn[MaxTogether];
    float* directEars[2 * MaxTogether];
    BinauralPanningITD* early[MaxTogether];
    float** earlyIn[MaxTogether];
    float* earlyEars[BinauralPanningITD::EarsTogether * MaxTogether];
    BinauralPanningIACC* diffuse[MaxTogether];
    float** diffuseIn[MaxTogether];
    float* diffuseFiltered[2 * MaxTogether];
    float diffuseScale[MaxTogether];
    unsigned int numDirect = 0, numEarly = 0, numDiffuse = 0;
    for (unsigned int k = 0; k < count; ++k) {
        SourceVoice& v = *voices[k];
        // renderMix scales the filtered cluster by the tap normalisation
        // before the diffuse panner takes it.
        bool const ownDiffuse = diffusePanned && !v.roomCluster && (v.mode == Stereo || v.panRev <= 0.0f);
        float* const* ears = given != nullptr ? given[k].channels : nullptr;
        // Each list grows only by the voices that qualify, so its index is not the voice's index.
        // The ears still come from the voice's own entry in given.
        if (auto* p = ownDiffuse ? exactly<BinauralPanningIACC>(v.diffusePanner.get()) : nullptr) {
            diffuse[numDiffuse] = p;
            diffuseIn[numDiffuse] = v.work->filteredCluster.channels;
            diffuseFiltered[2 * numDiffuse] = ears ? ears[2] : nullptr;
            diffuseFiltered[2 * numDiffuse + 1] = ears ? ears[3] : nullptr;
            diffuseScale[numDiffuse++] = v.tapNormalisation;
        }
        // The remaining two lists are for mono voices only. A stereo voice's early pair still
        // lacks its direct signal here.
        if (v.mode != Mono)
            continue;
        if (auto* p = directPanned ? exactly<BinauralPanningDirect>(v.directPanner.get()) : nullptr) {
            direct[numDirect] = p;
            directEars[2 * numDirect] = ears ? ears[0] : nullptr;
            directEars[2 * numDirect + 1] = ears ? ears[1] : nullptr;
            directIn[numDirect++] = v.work->directBuf.GetChannel(0);
        }
        if (auto* p = v.panRev > 0.0f ? nullptr : exactly<BinauralPanningITD>(v.earlyPanner.get())) {
            early[numEarly] = p;
            // The early ears start at channel 4 of the given buffer, after the direct and diffuse
            // ones.
            for (unsigned int e = 0; e < BinauralPanningITD::EarsTogether; ++e)
                earlyEars[BinauralPanningITD::EarsTogether * numEarly + e] = ears ? ears[4 + e] : nullptr;
            earlyIn[numEarly++] = v.work->earlyPair.channels;
        }
    }
    // Without given buffers the lists of ears are passed as null as a whole, and each panner uses
    // its own.
    BinauralPanningDirect::PrepareTogether(direct, directIn, numDirect, n, given ? directEars : nullptr);
    BinauralPanningITD::PrepareTogether(early, earlyIn, numEarly, n, given ? earlyEars : nullptr);
    BinauralPanningIACC::PrepareTogether(diffuse, diffuseIn, diffuseScale, numDiffuse, n,
                                         given ? diffuseFiltered : nullptr);
}

void SourceVoice::SetLoudspeakerPositions(CartesianVector const* positions, Pan const** lender)
{
    for (Pan* p : {directPanner.get(), earlyPanner.get(), diffusePanner.get()})
        if (p)
            SetPannerLoudspeakerPositions(*p, positions, lender);
}

void SourceVoice::SetListenerHeadRadius(float m)
{
    // Stored even when the law is not binaural, so that a panner handed over later through
    // ExchangeDirectSoundPanner can get it.
    headRadius = m;
    if (panType != Pan::binaural)
        return;
    for (Pan* p : {directPanner.get(), earlyPanner.get()})
        if (auto* b = dynamic_cast<BinauralPanning*>(p))
            b->SetListenerHeadRadius(m);
}

void SourceVoice::SetListenerTorsoRadius(float m)
{
    torsoRadius = m;
    if (panType != Pan::binaural)
        return;
    for (Pan* p : {directPanner.get(), earlyPanner.get()})
        if (auto* s = dynamic_cast<BinauralPanningSnowmanModel*>(p))
            s->SetListenerTorsoRadius(m);
}

void SourceVoice::SetListenerNeckHeight(float m)
{
    neckHeight = m;
    if (panType != Pan::binaural)
        return;
    for (Pan* p : {directPanner.get(), earlyPanner.get()})
        if (auto* s = dynamic_cast<BinauralPanningSnowmanModel*>(p))
            s->SetListenerNeckHeight(m);
}

void SourceVoice::SetITDType(BinauralPanning::ITDType type)
{
    itdType = type;
    if (panType != Pan::binaural)
        return;
    for (Pan* p : {directPanner.get(), earlyPanner.get()})
        if (auto* b = dynamic_cast<BinauralPanning*>(p))
            b->SetITDType(type);
}

void SourceVoice::SetITDType(char const* name) { SetITDType(BinauralPanning::GetITDType(name)); }

// In a stereo voice the direct sound is mixed into the early pair, so the early panner is the one
// that places it.
Pan* SourceVoice::GetDirectSoundPanner() const { return mode == Mono ? directPanner.get() : earlyPanner.get(); }

bool SourceVoice::LoadHrtfFile(char const* file)
{
    if (panType != Pan::binaural)
        return false;
    auto* d = dynamic_cast<BinauralPanningDirect*>(GetDirectSoundPanner());
    // False when the law is not binaural, when the panner is of another kind, or when loading the
    // file fails.
    return d != nullptr && d->LoadFromFile(file);
}

HrtfHeaderInfos const* SourceVoice::GetHrtfHeaderInfos() const
{
    if (panType != Pan::binaural)
        return nullptr;
    auto* d = dynamic_cast<BinauralPanningDirect*>(GetDirectSoundPanner());
    return d ? d->GetHrtfHeaderInfos() : nullptr;
}

Pan* SourceVoice::ExchangeDirectSoundPanner(Pan* panner)
{
    // The voice takes ownership of the given panner and hands the old one to the caller, who must
    // delete it. The new panner receives neither sample rate nor block size here, so it must come
    // configured.
    std::unique_ptr<Pan>& slot = mode == Mono ? directPanner : earlyPanner;
    Pan* old = slot.release();
    slot.reset(panner);
    directGainPanner = dynamic_cast<AmplitudePanning*>(directPanner.get());
    earlyGainPanner = dynamic_cast<AmplitudePanning*>(earlyPanner.get());
    // The given panner may carry the same revision number as the old one, so the cached marks and
    // shares are dropped by hand.
    marksValid = false;
    steadyMix.valid = false;
    if (panType == Pan::binaural) {
        if (auto* b = dynamic_cast<BinauralPanning*>(panner)) {
            b->SetListenerHeadRadius(headRadius);
            b->SetITDType(itdType);
        }
    }
    // The new panner is given the voice's position. In a stereo voice this also sets the turned
    // pair, which the early panner needs.
    SetPosition(position);
    return old;
}

void SourceVoice::SetEncodingConvention(HOAPanning::HOAEncodingConvention convention)
{
    // Other laws have no encoding convention, so the call does nothing for them.
    if (panType != Pan::hoa2d && panType != Pan::hoa3d)
        return;
    if (auto* h = dynamic_cast<HOAPanning*>(directPanner.get()))
        h->SetEncodingConvention(convention);
}

void SourceVoice::SetEncodingConvention(char const* name)
{
    SetEncodingConvention(HOAPanning::GetHOAPannerConvention(name));
}

} // namespace Vorn
