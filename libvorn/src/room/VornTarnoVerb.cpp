/*
 * Renders sources into loudspeaker or binaural outputs with a direct part, early reflections, a
 * denser cluster and a late reverberation. Each block shelves the inputs, sums them into one room
 * signal, and feeds that through the early, cluster and late stages in series; the direct sound,
 * the early pair and the diffuse channels then go through three panners that add into the outputs.
 * Configure must succeed before Process does anything, because it creates the panners and sizes
 * the work buffers. Setters keep the requested values in members and derive ramps, filter settings
 * and delays from them, so a later change to one value can recompute the others that depend on it.
 */
#include "room/VornTarnoVerb.h"

#include "TarnoDspException.h"
#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "filters/VornKernelForm.h"
#include "filters/VornMixKernels.h"
#include "geometry/VornDefaultLayouts.h"
#include "pan/VornPan.h"
#include "room/VornCluster.h"
#include "room/VornDefaultParameters.h"
#include "room/VornEarly.h"
#include "room/VornReverb.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace Vorn {

namespace {

using P = VornDefaultParameters;

// Channel count of the arrays and buffers between construction and Configure, which resizes them
// to the real numbers of sources and speakers.
constexpr unsigned int ConstructionCount = 6;

float dBToLinear(float dB)
{
    // The root of a power ratio is the amplitude factor: -20 dB gives sqrt(0.01) = 0.1, and 0 dB
    // gives 1.
    return std::sqrt(std::pow(10.0f, dB * 0.1f));
}

// The value for this block, then the ramp moved on by the block's length:
// gains change once per block.
inline float readAndAdvance(tarnodsp::Ramp& ramp, unsigned int numFrames)
{
    // The value is read before the ramp moves. With 480 samples left at 0.001 each, starting from
    // 0, blocks of 256 use 0, then 0.256, then 0.48.
    float const value = ramp.currentValue;
    if (ramp.remainingSamples > 0) {
        // Limited to what is left, so a ramp ending inside a block does not run past its target.
        std::int32_t const k = std::min<std::int32_t>(ramp.remainingSamples, static_cast<std::int32_t>(numFrames));
        ramp.currentValue += static_cast<float>(k) * ramp.increment;
        ramp.remainingSamples -= k;
    }
    return value;
}

// dst = src * gain as the work buffers' gains have always made it: a gain
// of 1 copies (in place, leaves the samples), a gain of 0 in place clears.
void scaleInto(float* dst, float const* src, unsigned int n, float gain)
{
    // Exact comparisons on purpose: a gain merely close to 1 or 0 must still be multiplied.
    if (gain == 1.0f) {
        if (dst != src)
            vDSP_vcopy(src, 1, dst, 1, n);
    } else if (gain == 0.0f && dst == src) {
        vDSP_vclr(dst, 1, n);
    } else {
        MixKernels::Scale(dst, src, gain, n);
    }
}

// The early fold in one pass: e0 and e1 get the taps x[j] weighed in place
// (x * w[j]) and folded onto the pair, j into j mod 2, in tap order: e =
// t0 * g, then e = t * g + e, the arithmetic of Scale and AddScaled one after
// the other. Starts at frame k; returns where it stopped.
template <int Width>
__attribute__((always_inline)) inline unsigned int foldPair(float* e0, float* e1, float* const* x, float const* w,
                                                            unsigned int count, float g, unsigned int k,
                                                            unsigned int n)
{
    typedef float V __attribute__((vector_size(4 * Width)));
    // Written out rather than through a helper returning V: a function of
    // its own would pass the eight-lane vector without AVX.
    for (; k + Width <= n; k += Width) {
        // With four taps, y[0] collects taps 0 and 2 and y[1] collects taps 1 and 3. The weight is
        // multiplied first and the pair gain second, the same order as the separate weighing and
        // folding in processBlock.
        V y[2] = {};
        for (unsigned int j = 0; j < count; ++j) {
            V t;
            // A copy instead of a pointer cast, since the channels plus k need not be aligned for
            // a vector.
            std::memcpy(&t, x[j] + k, sizeof t);
            V const v = (t * w[j]) * g;
            if (j < 2)
                y[j] = v;
            else
                y[j % 2] = v + y[j % 2];
        }
        std::memcpy(e0 + k, &y[0], sizeof y[0]);
        std::memcpy(e1 + k, &y[1], sizeof y[1]);
    }
    return k;
}

#if VORN_AVX2_KERNELS
// The forced inlining of foldPair lets its eight-lane body be built with AVX2 here, while the rest
// of the code keeps the baseline instruction set. Call it only when KernelForm reports Avx2.
__attribute__((target("avx2"))) unsigned int foldPairEight(float* e0, float* e1, float* const* x, float const* w,
                                                          unsigned int count, float g, unsigned int n)
{
    return foldPair<8>(e0, e1, x, w, count, g, 0, n);
}
#endif

void foldEarlyPair(float* e0, float* e1, float* const* x, float const* w, unsigned int count, float g, unsigned int n)
{
    unsigned int k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = foldPairEight(e0, e1, x, w, count, g, n);
#endif
    // Continues where the wider kernel stopped, or starts at 0 without it. For n = 103 the
    // eight-lane loop covers 96 frames, this one 4 more, and the scalar loop the last 3.
    k = foldPair<4>(e0, e1, x, w, count, g, k, n);
    for (; k < n; ++k) {
        // Left unset because taps 0 and 1 assign both entries, so count must be at least 2.
        float y[2];
        for (unsigned int j = 0; j < count; ++j) {
            float const t = (x[j][k] * w[j]) * g;
            y[j % 2] = j < 2 ? t : t + y[j % 2];
        }
        e0[k] = y[0];
        e1[k] = y[1];
    }
}

HLShelfParameters defaultShelf()
{
    return HLShelfParameters(P::HLShelfDefaultGain, P::HLShelfDefaultGainLow, P::HLShelfDefaultGainMed,
                             P::HLShelfDefaultGainHigh, P::HLShelfDefaultFreqLow, P::HLShelfDefaultFreqHigh);
}

template <typename T>
void deleteAndReset(T*& p)
{
    // Deleting null does nothing and the pointer is null afterwards, so release and deletePanners
    // can run repeatedly or on a half-built object.
    delete p;
    p = nullptr;
}

// The late stage's settings are also kept here for the getters: store the
// value, then hand it to the stage.
template <typename T, typename Target>
void storeAndForward(T& stored, T value, Target& target, void (Target::*set)(T))
{
    stored = value;
    (target.*set)(value);
}

// A time-structure value: store it, then rebuild, in order, the stages whose
// delays depend on it.
template <typename Self, typename... Updates>
void storeThenUpdate(Self& self, float& stored, float value, Updates... updates)
{
    // The store has to come first, because the update methods read the member. The fold over the
    // comma operator calls them from left to right.
    stored = value;
    ((self.*updates)(), ...);
}

unsigned int checkedInternals(unsigned int n)
{
    // Runs in the constructor's initialiser list, so a bad count throws before any stage has been
    // allocated.
    if (n < TarnoVerb::MinInternals || n > TarnoVerb::MaxInternals)
        TARNODSP_THROW("TarnoVerb: the number of internal channels must be 2 to 16");
    return n;
}

}  // namespace

TarnoVerb::TarnoVerb(unsigned int numInternals_)
    : numInternals(checkedInternals(numInternals_)),
      directShelfParameters(defaultShelf()),
      roomShelfParameters(defaultShelf()),
      earlyStart(P::DefaultEarlyStart),
      earlyEnd(P::DefaultEarlyEnd),
      earlyDistribution(P::DefaultEarlyDistr),
      earlyWidth(P::DefaultEarlyWidth),
      earlyShape(P::DefaultEarlyShape),
      earlyShelfParameters(defaultShelf()),
      clusterStart(P::DefaultClusterStart),
      clusterEnd(P::DefaultClusterEnd),
      clusterDistribution(P::DefaultClusterDistr),
      clusterShelfParameters(defaultShelf()),
      decayTime(P::DefaultDecayTime),
      reverbStart(P::DefaultReverbStart),
      modalDensity(P::DefaultReverbModalDensity),
      reverbGaindB(P::DefaultReverbGain),
      relativeDecayLow(P::DefaultRelativeDecayLow),
      relativeDecayMedium(P::DefaultRelativeDecayMedium),
      relativeDecayHigh(P::DefaultRelativeDecayHigh),
      crossoverLow(P::DefaultReverbCrossoverFrequencyLow),
      crossoverHigh(P::DefaultReverbCrossoverFrequencyHigh),
      airAbsorption(P::DefaultReverbAirAbsorption),
      elevation(0.0f),
      early(nullptr),
      cluster(nullptr),
      reverb(nullptr),
      directPanner(nullptr),
      earlyPanner(nullptr),
      latePanner(nullptr),
      directShelf(ConstructionCount),
      roomShelf(1),
      earlyShelf(2),
      clusterShelf(numInternals),
      directBuffer(nullptr),
      roomBuffer(nullptr),
      earlyPairBuffer(nullptr),
      diffuseBuffer(nullptr),
      earlyOutputBuffer(nullptr),
      clusterOutputBuffer(nullptr),
      lateOutputBuffer(nullptr),
      earlyDelayGenerator(numInternals, Delgen::DefaultMinimum, Delgen::DefaultMaximum, Delgen::DefaultDistribution),
      clusterDelayGenerator(numInternals, Delgen::DefaultMinimum, Delgen::DefaultMaximum, Delgen::DefaultDistribution),
      initialized(false),
      sourceDirectGains(ConstructionCount),
      sourceRoomGains(ConstructionCount),
      sourcePositions(ConstructionCount),
      speakerPositions(ConstructionCount),
      earlyGains(numInternals, 1.0f),
      earlyGainsHeard(numInternals, 1.0f),
      earlyGainsHeading(numInternals, 1.0f),
      earlyGainSteps(numInternals, 0.0f),
      earlyGainSamplesLeft(numInternals, 0u)
{
    numInputs = ConstructionCount;
    numOutputs = ConstructionCount;
    // A constructor that throws does not get its destructor called, and the stages are raw
    // pointers. They were set to null above, so release can free whichever ones already exist.
    try {
        early = new Early(numInternals, 1, DefaultSampleRate);
        // The early times never pass MaxEarlyEnd: a line sized for it at once
        // is never grown, and so never cleared, by a change while audio runs.
        early->ReserveDelay(VornDefaultParameters::MaxEarlyEnd);
        cluster = new Cluster(numInternals, DefaultSampleRate);
        // Time-structure glides then give the same output at every block size.
        early->SetExactGlideEnds(true);
        cluster->SetExactGlideEnds(true);
        reverb = Reverb::Create(numInternals, samplerate);
        // Thrown inside the try block, so the early and cluster stages created just before are
        // freed as well.
        if (reverb == nullptr)
            TARNODSP_THROW("TarnoVerb: could not create the late reverberation");
        directBuffer = new tarnodsp::AudioBuffer(ConstructionCount, DefaultBlockSize);
        roomBuffer = new tarnodsp::AudioBuffer(1, DefaultBlockSize);
        earlyPairBuffer = new tarnodsp::AudioBuffer(2, DefaultBlockSize);
        diffuseBuffer = new tarnodsp::AudioBuffer(numInternals, DefaultBlockSize);
        earlyOutputBuffer = new tarnodsp::AudioBuffer(numInternals, DefaultBlockSize);
        clusterOutputBuffer = new tarnodsp::AudioBuffer(numInternals, DefaultBlockSize);
        lateOutputBuffer = new tarnodsp::AudioBuffer(numInternals, DefaultBlockSize);
    } catch (...) {
        release();
        throw;
    }
    reverb->UseAirAbsorption(true);
}

TarnoVerb::~TarnoVerb()
{
    release();
}

// Shared by the destructor and the constructor's failure path.
void TarnoVerb::release()
{
    deleteAndReset(early);
    deleteAndReset(cluster);
    deleteAndReset(reverb);
    deletePanners();
    deleteAndReset(directBuffer);
    deleteAndReset(roomBuffer);
    deleteAndReset(earlyPairBuffer);
    deleteAndReset(diffuseBuffer);
    deleteAndReset(earlyOutputBuffer);
    deleteAndReset(clusterOutputBuffer);
    deleteAndReset(lateOutputBuffer);
}

void TarnoVerb::deletePanners()
{
    deleteAndReset(directPanner);
    deleteAndReset(earlyPanner);
    deleteAndReset(latePanner);
}

bool TarnoVerb::SupportsConfiguration(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals)
{
    if (numSources < 1 || numSources > MaxSources)
        return false;
    if (numSpeakers < 1 || numSpeakers > MaxSpeakers)
        return false;
    if (numInternals < MinInternals || numInternals > MaxInternals)
        return false;
    // The choice of law has to match the one in Configure: two speakers mean binaural, other
    // counts vbap2d. Callers must stay within the limits above, since Process copies channel
    // pointers into arrays of MaxSources and MaxSpeakers entries.
    Pan::Type const law = numSpeakers == 2 ? Pan::binaural : Pan::vbap2d;
    return Pan::SupportsConfiguration(law, numSpeakers);
}

void TarnoVerb::Configure(float samplerate_, unsigned int maxBlockSize, unsigned int numSources,
                          unsigned int numSpeakers)
{
    // After a first success a further call changes the rate and block size and clears the signal
    // memory. The source and speaker counts passed then are not used.
    if (initialized) {
        SetSamplerate(samplerate_);
        SetMaxBlockSize(maxBlockSize);
        Clear();
        return;
    }
    // The counts and the arrays come before the positions are set, because SetSourcePosition
    // ignores an index beyond either of them.
    numInputs = numSources;
    numOutputs = numSpeakers;
    sourcePositions.resize(numSources);
    speakerPositions.resize(numSpeakers);
    sourceDirectGains.resize(numSources);
    sourceRoomGains.resize(numSources);
    earlyGains.resize(numInternals, 1.0f);

    deletePanners();
    bool const binaural = numSpeakers == 2;
    Pan::Type const law = binaural ? Pan::binaural : Pan::vbap2d;
    directPanner = Pan::factory(numSources, numSpeakers, law, Pan::direct);
    earlyPanner = Pan::factory(2, numSpeakers, law, Pan::early);
    latePanner = Pan::factory(numInternals, numSpeakers, law, Pan::diffuse);
    // All three panners or none: other methods test directPanner alone and then use the other two.
    // After a failure Process returns without writing the outputs.
    if (directPanner == nullptr || earlyPanner == nullptr || latePanner == nullptr) {
        deletePanners();
        initialized = false;
        return;
    }

    // Default positions go in after the panners exist, so that SetSourcePosition can pass them on
    // as well as start the distance gains.
    std::vector<CartesianVector> layout;
    Speakers::GetDefaultForChannels(layout, numSources);
    for (unsigned int i = 0; i < numSources; ++i)
        SetSourcePosition(i, layout[i]);
    // The binaural law gets no loudspeaker layout here.
    if (!binaural) {
        Speakers::GetDefaultForChannels(layout, numSpeakers);
        SetSpeakersPositions(layout.data());
    }

    directShelf.SetNumChannels(numSources);
    roomShelf.SetNumChannels(1);
    earlyShelf.SetNumChannels(2);
    clusterShelf.SetNumChannels(numInternals);

    // Wanted, heard and heading weights start out equal with no samples left, so the first block
    // does not glide in from the constructor's 1.0.
    GetRecommendedEarlyGains(earlyGains, numInternals, earlyShape, early->GetLength(), true);
    earlyGainsHeard = earlyGains;
    earlyGainsHeading = earlyGains;
    std::fill(earlyGainSamplesLeft.begin(), earlyGainSamplesLeft.end(), 0u);

    initialized = true;
    // Rate, then block size, then Clear, the same sequence as the path for repeated calls. The
    // block size step needs the source count set above for the direct buffer.
    SetSamplerate(samplerate_);
    SetMaxBlockSize(maxBlockSize);
    Clear();
}

void TarnoVerb::SetSamplerate(float samplerate_)
{
    samplerate = samplerate_;
    for (tarnodsp::Ramp& r : sourceDirectGains)
        r.SetSamplerate(samplerate_);
    for (tarnodsp::Ramp& r : sourceRoomGains)
        r.SetSamplerate(samplerate_);
    directGain.SetSamplerate(samplerate_);
    earlyGain.SetSamplerate(samplerate_);
    clusterGain.SetSamplerate(samplerate_);
    reverbGain.SetSamplerate(samplerate_);
    early->SetSamplerate(samplerate_);
    cluster->SetSamplerate(samplerate_);
    reverb->SetSamplerate(samplerate_);
    directShelf.SetSamplerate(samplerate_);
    roomShelf.SetSamplerate(samplerate_);
    earlyShelf.SetSamplerate(samplerate_);
    clusterShelf.SetSamplerate(samplerate_);
    // One test covers the three panners, which Configure creates or drops together.
    if (directPanner != nullptr) {
        directPanner->SetSamplerate(samplerate_);
        earlyPanner->SetSamplerate(samplerate_);
        latePanner->SetSamplerate(samplerate_);
    }
}

void TarnoVerb::SetMaxBlockSize(unsigned int maxBlockSize)
{
    // At least 1, because Process cuts its input into pieces of buffersize frames and would never
    // finish with pieces of 0.
    maxBlockSize = std::max(1u, maxBlockSize);
    buffersize = maxBlockSize;
    early->SetMaxBlockSize(maxBlockSize);
    cluster->SetMaxBlockSize(maxBlockSize);
    reverb->SetMaxBlockSize(maxBlockSize);
    if (directPanner != nullptr) {
        directPanner->SetMaxBlockSize(maxBlockSize);
        earlyPanner->SetMaxBlockSize(maxBlockSize);
        latePanner->SetMaxBlockSize(maxBlockSize);
    }
    // The shelf sets would size themselves on the first block; sizing them
    // here keeps that allocation off the audio thread.
    directShelf.SetMaxBlockSize(maxBlockSize);
    roomShelf.SetMaxBlockSize(maxBlockSize);
    earlyShelf.SetMaxBlockSize(maxBlockSize);
    clusterShelf.SetMaxBlockSize(maxBlockSize);
    // The early, cluster, late and diffuse buffers hold one channel per internal channel, the
    // direct buffer one per source, the room buffer one and the early buffer two. The resizing
    // belongs to setup, not to the audio thread.
    earlyOutputBuffer->Resize(numInternals, maxBlockSize);
    clusterOutputBuffer->Resize(numInternals, maxBlockSize);
    lateOutputBuffer->Resize(numInternals, maxBlockSize);
    diffuseBuffer->Resize(numInternals, maxBlockSize);
    directBuffer->Resize(numInputs, maxBlockSize);
    roomBuffer->Resize(1, maxBlockSize);
    earlyPairBuffer->Resize(2, maxBlockSize);
}

void TarnoVerb::Clear()
{
    // Empties the stages, panners and shelves. Gain ramps and the glides of the early weights are
    // left as they are.
    early->Clear();
    cluster->Clear();
    reverb->Clear();
    if (directPanner != nullptr) {
        directPanner->Clear();
        earlyPanner->Clear();
        latePanner->Clear();
    }
    directShelf.Clear();
    roomShelf.Clear();
    earlyShelf.Clear();
    clusterShelf.Clear();
}

void TarnoVerb::Process(float** outputs, float** inputs, unsigned long numFrames, short const*)
{
    // The outputs are not touched in this case, so a caller that needs silence before Configure
    // has to clear them itself. The activity flags are ignored: inputs are taken as active.
    if (!initialized || numFrames == 0)
        return;
    // Held for the whole block: the filters inside need not each set it.
    accelerate::FlushToZeroScope const flushToZero;
    // Longer blocks than configured are outside the contract; run them in
    // pieces rather than overrun the work buffers.
    unsigned long done = 0;
    float* out[MaxSpeakers];
    float* in[MaxSources];
    while (done < numFrames) {
        // 1000 frames with a configured size of 512 run as 512 and then 488, with the channel
        // pointers moved on by the frames already done.
        unsigned int const n = static_cast<unsigned int>(std::min<unsigned long>(numFrames - done, buffersize));
        for (unsigned int c = 0; c < numOutputs; ++c)
            out[c] = outputs[c] + done;
        for (unsigned int c = 0; c < numInputs; ++c)
            in[c] = inputs[c] + done;
        processBlock(out, in, n);
        done += n;
    }
}

void TarnoVerb::processBlock(float** outputs, float** inputs, unsigned int n)
{
    unsigned int const numSources = numInputs;
    // Keeps the summed power independent of the number of internal channels: 16 channels give a
    // factor of 0.25. The direct sound also gets the root of the source count, so 4 sources and 16
    // internals give 2 * 0.25 = 0.5.
    float const g = std::sqrt(1.0f / static_cast<float>(numInternals));
    float const s = std::sqrt(static_cast<float>(numSources));

    // The work buffers' channels, the first n frames of each used.
    float** const direct = directBuffer->channels;
    float** const room = roomBuffer->channels;
    float** const earlyPair = earlyPairBuffer->channels;
    float** const diffuse = diffuseBuffer->channels;
    float** const earlyOut = earlyOutputBuffer->channels;
    float** const clusterOut = clusterOutputBuffer->channels;
    float** const lateOut = lateOutputBuffer->channels;

    // Read exactly once per block. Reading a ramp a second time would advance it twice and shorten
    // the glide.
    float const directG = readAndAdvance(directGain, n);
    float const earlyG = readAndAdvance(earlyGain, n);
    float const clusterG = readAndAdvance(clusterGain, n);
    float const reverbG = readAndAdvance(reverbGain, n);

    // The room send is taken after the direct shelf, before any direct gain;
    // the room shelf runs beside the direct one.
    float roomGains[MaxSources];
    for (unsigned int i = 0; i < numSources; ++i)
        roomGains[i] = readAndAdvance(sourceRoomGains[i], n);
    // Fills direct with the shelved but unscaled sources and room[0] with their weighted sum after
    // the room shelf. The inputs are not read again after this call.
    directShelf.ProcessThenSum(direct, inputs, roomGains, roomShelf, room[0], n);

    // The settled taps are read where they lie in the early line (views,
    // valid until its next Process): the cluster and the fold only read them.
    float* earlyViews[MaxInternals];
    early->ProcessViews(earlyOut, earlyViews, room, n, nullptr);
    // The cluster's lines and the reverb's reads side by side: the reads
    // take earlier blocks' samples only.
    cluster->ProcessBeside(clusterOut, earlyViews, n, *reverb);
    // Must follow ProcessBeside in the same block, as that call has already done this stage's
    // reads. The late part is fed by the cluster's output before the cluster gain, so
    // SetClusterGain does not change its level.
    reverb->Process(lateOut, clusterOut, n, tarnodsp::allActiveInputs);

    // The panners add to what is there, so the outputs start from silence. This comes after the
    // last use of the inputs.
    for (unsigned int c = 0; c < numOutputs; ++c)
        vDSP_vclr(outputs[c], 1, n);

    for (unsigned int i = 0; i < numSources; ++i) {
        float const d = readAndAdvance(sourceDirectGains[i], n);
        // In place, which is possible because the room send has already been taken from these
        // channels. A source at distance 2 has d = 0.25, and with 4 sources and 16 internals the
        // factor is 0.25 * 2 * 0.25 = 0.125 times the direct gain.
        scaleInto(direct[i], direct[i], n, d * s * g * directG);
    }
    directPanner->ProcessAdding(outputs, direct, n, tarnodsp::allActiveInputs);

    // The internal channels' early gains, then folded onto the pair: channel
    // j goes to j mod 2.
    float const pairGain = earlyG * g;
    // The call also starts glides for weights that changed since the last block, so it has to run
    // before either branch uses the heard weights.
    if (steadyEarlyGains()) {
        // Steady nonzero weights: one pass for the weights and the fold.
        foldEarlyPair(earlyPair[0], earlyPair[1], earlyViews, earlyGainsHeard.data(), numInternals, pairGain, n);
    } else {
        for (unsigned int j = 0; j < numInternals; ++j) {
            // The weights are applied in place: not in the line.
            if (earlyViews[j] != earlyOut[j])
                std::copy(earlyViews[j], earlyViews[j] + n, earlyOut[j]);
            weighEarly(j, earlyOut[j], n);
            // The first two channels overwrite the pair and later ones add to it, so the pair
            // needs no clearing. Going through the channels in rising order is what makes this
            // work.
            if (j < 2)
                scaleInto(earlyPair[j], earlyOut[j], n, pairGain);
            else
                MixKernels::AddScaled(earlyPair[j % 2], earlyOut[j], pairGain, n);
        }
    }
    // The late part does not go through the cluster shelf.
    for (unsigned int j = 0; j < numInternals; ++j)
        scaleInto(diffuse[j], clusterOut[j], n, clusterG * g);
    // The early and cluster shelves side by side: each recursion waits on
    // its own last output, so one pass over both costs about one of them.
    MultiFadedHLShelf* const shelves[2] = {&earlyShelf, &clusterShelf};
    float** const shelved[2] = {earlyPair, diffuse};
    // The diffuse channels hold just the cluster at this point.
    MultiFadedHLShelf::ProcessTogether(shelves, shelved, shelved, 2, n);
    earlyPanner->ProcessAdding(outputs, earlyPair, n, tarnodsp::allActiveInputs);

    // Added after the shelf and before the panner, so the late part shares the cluster's panner
    // but not its filter.
    for (unsigned int j = 0; j < numInternals; ++j)
        MixKernels::AddScaled(diffuse[j], lateOut[j], reverbG * g, n);
    latePanner->ProcessAdding(outputs, diffuse, n, tarnodsp::allActiveInputs);
}

void TarnoVerb::startEarlyGlide(unsigned int j)
{
    // Three weights per channel: the wanted one, the one the running glide heads for, and the one
    // heard now. A change in the middle of a glide starts again from the heard value, so the level
    // does not jump.
    if (earlyGains[j] != earlyGainsHeading[j]) {
        // A new weight (time structure or shape): glide there from the one heard.
        earlyGainsHeading[j] = earlyGains[j];
        // At least one sample, which also keeps the division below defined. Going from 0.5 to 1.0
        // over 1000 samples gives a step of 0.0005.
        earlyGainSamplesLeft[j] = std::max(1u, static_cast<unsigned int>(samplerate * EarlyGainGlideTime * 0.001f));
        earlyGainSteps[j] = (earlyGainsHeading[j] - earlyGainsHeard[j]) / static_cast<float>(earlyGainSamplesLeft[j]);
    }
}

bool TarnoVerb::steadyEarlyGains()
{
    bool steady = true;
    for (unsigned int j = 0; j < numInternals; ++j) {
        // Called for each channel even once steady is false, since it starts the glides and must
        // not be skipped by leaving the loop early.
        startEarlyGlide(j);
        // A weight of 0 clears its tap in place (+0, where x * 0 may be -0).
        steady = steady && earlyGainSamplesLeft[j] == 0 && earlyGainsHeard[j] != 0.0f;
    }
    return steady;
}

void TarnoVerb::weighEarly(unsigned int j, float* x, unsigned int n)
{
    // References, so the progress made here carries over to the next block.
    float& heard = earlyGainsHeard[j];
    unsigned int& left = earlyGainSamplesLeft[j];
    // Has no effect when steadyEarlyGains has already run in this block, because the heading then
    // equals the wanted weight.
    startEarlyGlide(j);
    if (left == 0) {
        scaleInto(x, x, n, heard);
        return;
    }
    for (unsigned int i = 0; i < n; ++i) {
        x[i] *= heard;
        if (left > 0) {
            heard += earlyGainSteps[j];
            // The last step lands on the exact target, which removes the rounding gathered by the
            // additions. The rest of the block then uses that constant weight.
            if (--left == 0)
                heard = earlyGainsHeading[j];
        }
    }
}

// ---- gains -------------------------------------------------------------------

void TarnoVerb::SetDirectGain(float dB)
{
    // The gain is stored in dB in the shelf record but applied as a linear ramp in processBlock.
    // The shelf itself gets 0 dB, see applyShelf.
    directShelfParameters.gain = dB;
    directGain.Start(dBToLinear(dB), DefaultRampTime);
}

void TarnoVerb::SetEarlyGain(float dB)
{
    earlyShelfParameters.gain = dB;
    earlyGain.Start(dBToLinear(dB), DefaultRampTime);
}

void TarnoVerb::SetClusterGain(float dB)
{
    clusterShelfParameters.gain = dB;
    clusterGain.Start(dBToLinear(dB), DefaultRampTime);
}

void TarnoVerb::SetReverbGain(float dB)
{
    reverbGaindB = dB;
    reverbGain.Start(dBToLinear(dB), DefaultRampTime);
}

void TarnoVerb::SetRoomGain(float dB)
{
    // The room has no ramp of its own; its gain goes through the shelf together with the band
    // gains.
    roomShelfParameters.gain = dB;
    applyShelf(roomShelf, roomShelfParameters, true);
}

void TarnoVerb::applyShelf(MultiFadedHLShelf& shelf, HLShelfParameters const& p, bool withGlobalGain)
{
    // withGlobalGain is false for the direct, early and cluster shelves, whose gain is already
    // applied by a ramp; passing it here too would apply it twice.
    shelf.SetAll(withGlobalGain ? p.gain : 0.0f, p.gainLow, p.gainMed, p.gainHigh, p.freqLow, p.freqHigh);
}

// Each generated setter changes one field of the record and sends the whole record to the shelf.
// The last argument is true for the room shelf alone, matching SetRoomGain.
#define VORN_TARNOVERB_SHELF_FIELD(Setter, record, field, shelf, global) \
    void TarnoVerb::Setter(float v)                                        \
    {                                                                      \
        record.field = v;                                                  \
        applyShelf(shelf, record, global);                                 \
    }

VORN_TARNOVERB_SHELF_FIELD(SetDirectGainLow, directShelfParameters, gainLow, directShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetDirectGainMedium, directShelfParameters, gainMed, directShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetDirectGainHigh, directShelfParameters, gainHigh, directShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetDirectCrossoverFrequencyLow, directShelfParameters, freqLow, directShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetDirectCrossoverFrequencyHigh, directShelfParameters, freqHigh, directShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetEarlyGainLow, earlyShelfParameters, gainLow, earlyShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetEarlyGainMedium, earlyShelfParameters, gainMed, earlyShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetEarlyGainHigh, earlyShelfParameters, gainHigh, earlyShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetEarlyCrossoverFrequencyLow, earlyShelfParameters, freqLow, earlyShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetEarlyCrossoverFrequencyHigh, earlyShelfParameters, freqHigh, earlyShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetClusterGainLow, clusterShelfParameters, gainLow, clusterShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetClusterGainMedium, clusterShelfParameters, gainMed, clusterShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetClusterGainHigh, clusterShelfParameters, gainHigh, clusterShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetClusterCrossoverFrequencyLow, clusterShelfParameters, freqLow, clusterShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetClusterCrossoverFrequencyHigh, clusterShelfParameters, freqHigh, clusterShelf, false)
VORN_TARNOVERB_SHELF_FIELD(SetRoomGainLow, roomShelfParameters, gainLow, roomShelf, true)
VORN_TARNOVERB_SHELF_FIELD(SetRoomGainMedium, roomShelfParameters, gainMed, roomShelf, true)
VORN_TARNOVERB_SHELF_FIELD(SetRoomGainHigh, roomShelfParameters, gainHigh, roomShelf, true)
VORN_TARNOVERB_SHELF_FIELD(SetRoomCrossoverFrequencyLow, roomShelfParameters, freqLow, roomShelf, true)
VORN_TARNOVERB_SHELF_FIELD(SetRoomCrossoverFrequencyHigh, roomShelfParameters, freqHigh, roomShelf, true)

#undef VORN_TARNOVERB_SHELF_FIELD

void TarnoVerb::SetDirectParameters(HLShelfParameters const& p)
{
    directShelfParameters = p;
    // The gain goes to the ramp and the bands to the shelf, the same split as in the single
    // setters.
    directGain.Start(dBToLinear(p.gain), DefaultRampTime);
    applyShelf(directShelf, p, false);
}

void TarnoVerb::SetEarlyParameters(HLShelfParameters const& p)
{
    earlyShelfParameters = p;
    earlyGain.Start(dBToLinear(p.gain), DefaultRampTime);
    applyShelf(earlyShelf, p, false);
}

void TarnoVerb::SetClusterParameters(HLShelfParameters const& p)
{
    clusterShelfParameters = p;
    clusterGain.Start(dBToLinear(p.gain), DefaultRampTime);
    applyShelf(clusterShelf, p, false);
}

void TarnoVerb::SetRoomParameters(HLShelfParameters const& p)
{
    // Unlike its three siblings this starts no ramp, because the room gain is part of the shelf
    // settings.
    roomShelfParameters = p;
    applyShelf(roomShelf, p, true);
}

// ---- time structure -------------------------------------------------------------
// The stages run in series, so each stage's delays are differences between
// absolute times; every difference uses the raw stored values.

TarnoVerb::EarlyBounds TarnoVerb::earlyBounds(float earlyStart, float earlyEnd, float earlyDistribution)
{
    // Limits are applied here and not when values are stored, so the end may be set before the
    // start and the final bounds come out the same.
    float const start = std::clamp(earlyStart, P::MinEarlyStart, P::MaxEarlyStart);
    // An end before the start is raised to it: within the limits, start 40 and end 30 give 40 and
    // 40.
    float const end = std::min(std::max(earlyEnd, start), P::MaxEarlyEnd);
    float const d = std::clamp(earlyDistribution, P::MinDistribution, P::MaxDistribution);
    // Ordered once more because the cap on the end can leave it below the start.
    return {std::min(start, end), std::max(start, end), d};
}

void TarnoVerb::updateEarly()
{
    EarlyBounds const b = earlyBounds(earlyStart, earlyEnd, earlyDistribution);
    // The delays come first, because the weights are computed from the length that the early stage
    // reports for them.
    early->SetDelays(earlyDelayGenerator.SetMinMax(b.minimum, b.maximum, b.distribution));
    updateEarlyGains();
}

void TarnoVerb::updateEarlyGains()
{
    // With external weights on, time and shape changes leave the table to whoever calls
    // SetEarlyGains.
    if (!externalEarlyGains)
        GetRecommendedEarlyGains(earlyGains, numInternals, earlyShape, early->GetLength(), true);
}

void TarnoVerb::SetEarlyGains(float const* gains)
{
    // Reads numInternals values. No glide is started here; the next block notices the difference
    // and glides to the new weights.
    std::copy(gains, gains + numInternals, earlyGains.begin());
}

void TarnoVerb::ComputeEarlyGains(float start, float end, float distribution, float shape,
                                  std::vector<float>& gains) const
{
    // Works out the weights for a given time structure without changing any state: a local
    // generator stands in for the member one, and the length is rebuilt from the delays instead of
    // asked from the stage.
    EarlyBounds const b = earlyBounds(start, end, distribution);
    Delgen generator(numInternals, Delgen::DefaultMinimum, Delgen::DefaultMaximum, Delgen::DefaultDistribution);
    float const* delays = generator.SetMinMax(b.minimum, b.maximum, b.distribution);
    // The early stage's length: its largest (at least 0) less its smallest
    // tap, each held within the stage's own limits.
    float smallest = Early::MaxDelay;
    // Starting at the opposite limits makes the first tap replace both values. Taps from 20 to 40
    // ms give a length of 20.
    float largest = 0.0f;
    for (unsigned int i = 0; i < numInternals; ++i) {
        float const d = std::clamp(delays[i], 0.0f, Early::MaxDelay);
        smallest = std::min(smallest, d);
        largest = std::max(largest, d);
    }
    GetRecommendedEarlyGains(gains, numInternals, shape, std::fabs(largest - smallest), true);
}

void TarnoVerb::updateCluster()
{
    // The cluster is fed by the early stage, so its delays are what is left after the early ones:
    // cluster start 40 and early start 20 give 20 ms. The floor of 1 ms holds even when the
    // cluster is set to start before the early part.
    float const lo = std::clamp(clusterStart - earlyStart, 1.0f, P::MaxClusterStart);
    // The upper bound is measured from the early end and raised to the lower bound if it falls
    // below it.
    float const hi = std::min(std::max(clusterEnd - earlyEnd, lo), P::MaxClusterEnd);
    float const d = std::clamp(clusterDistribution, P::MinDistribution, P::MaxDistribution);
    cluster->SetDelays(clusterDelayGenerator.SetMinMax(std::min(lo, hi), std::max(lo, hi), d));
}

void TarnoVerb::updateLate()
{
    // Nine or more internal channels use a fixed distribution of 0.3 in place of the default.
    float const d = numInternals < 9 ? P::DefaultReverbDistr : 0.3f;
    // Measured from the cluster start, since the late stage takes the cluster's output. A reverb
    // start before the cluster start gives 0.
    float const minimum = std::clamp(reverbStart - clusterStart, 0.0f, P::MaxReverbStart);
    float const m = std::clamp(modalDensity, P::MinReverbModalDensity, P::MaxReverbModalDensity);
    // The density, multiplied by 1000, is the sum asked of the delays: 1.5 becomes 1500.
    reverb->SetDelaysMinSum(minimum, m * 1000.0f, d);
}

void TarnoVerb::SetEarlyStart(float ms)
{
    // The cluster is rebuilt too, as its lower bound is measured from the early start.
    storeThenUpdate(*this, earlyStart, ms, &TarnoVerb::updateEarly, &TarnoVerb::updateCluster);
}

void TarnoVerb::SetEarlyEnd(float ms)
{
    storeThenUpdate(*this, earlyEnd, ms, &TarnoVerb::updateEarly, &TarnoVerb::updateCluster);
}

void TarnoVerb::SetEarlyDistribution(float d)
{
    storeThenUpdate(*this, earlyDistribution, d, &TarnoVerb::updateEarly, &TarnoVerb::updateCluster);
}

void TarnoVerb::SetEarlyShape(float shape)
{
    earlyShape = shape;
    // The shape changes the weights and not the delays, so the early lines are left alone.
    updateEarlyGains();
}

void TarnoVerb::SetEarlyWidth(float degrees)
{
    earlyWidth = degrees;
    // The width takes effect where the early pair is placed, so the sources are placed again at
    // their stored positions. This also restarts their distance ramps with the same targets.
    for (unsigned int i = 0; i < numInputs && i < sourcePositions.size(); ++i)
        SetSourcePosition(i, sourcePositions[i]);
}

void TarnoVerb::SetClusterStart(float ms)
{
    // The cluster start enters both the cluster's own bounds and the late stage's minimum, so both
    // are rebuilt.
    storeThenUpdate(*this, clusterStart, ms, &TarnoVerb::updateCluster, &TarnoVerb::updateLate);
}

void TarnoVerb::SetClusterEnd(float ms)
{
    storeThenUpdate(*this, clusterEnd, ms, &TarnoVerb::updateCluster, &TarnoVerb::updateLate);
}

void TarnoVerb::SetClusterDistribution(float d)
{
    storeThenUpdate(*this, clusterDistribution, d, &TarnoVerb::updateCluster, &TarnoVerb::updateLate);
}

void TarnoVerb::SetReverbStart(float ms)
{
    reverbStart = ms;
    // Nothing else depends on the reverb start, so the earlier stages keep their delays.
    updateLate();
}

void TarnoVerb::SetReverbModalDensity(float density)
{
    modalDensity = density;
    updateLate();
}

// ---- late reverberation -----------------------------------------------------------

void TarnoVerb::SetDecayTime(float seconds)
{
    storeAndForward(decayTime, seconds, *reverb, &Reverb::SetDecayTime);
}

void TarnoVerb::SetRelativeDecayLow(float factor)
{
    storeAndForward(relativeDecayLow, factor, *reverb, &Reverb::SetRelativeDecayLow);
}

void TarnoVerb::SetRelativeDecayMedium(float factor)
{
    storeAndForward(relativeDecayMedium, factor, *reverb, &Reverb::SetRelativeDecayMedium);
}

void TarnoVerb::SetRelativeDecayHigh(float factor)
{
    storeAndForward(relativeDecayHigh, factor, *reverb, &Reverb::SetRelativeDecayHigh);
}

void TarnoVerb::SetReverbCrossoverFrequencyLow(float hz)
{
    storeAndForward(crossoverLow, hz, *reverb, &Reverb::SetCrossoverFrequencyLow);
}

void TarnoVerb::SetReverbCrossoverFrequencyHigh(float hz)
{
    storeAndForward(crossoverHigh, hz, *reverb, &Reverb::SetCrossoverFrequencyHigh);
}

void TarnoVerb::SetInfinite(bool on)
{
    // Passed straight to the stage with no copy kept here, unlike the decay settings above.
    reverb->SetInfinite(on);
}

void TarnoVerb::UseAirAbsorption(bool on)
{
    storeAndForward(airAbsorption, on, *reverb, &Reverb::UseAirAbsorption);
}

void TarnoVerb::SetAirAbsorptionRolloffFrequency(float hz)
{
    reverb->SetAirAbsorptionRolloffFrequency(hz);
}

void TarnoVerb::SetReverbParameters(ReverbDspParameters const& p)
{
    // Goes through the single setters, so the stored copies follow and the gain is ramped. The
    // infinite mode and the air absorption are not touched.
    SetReverbGain(p.gain);
    SetDecayTime(p.decayTime);
    SetRelativeDecayLow(p.relativeDecayLow);
    SetRelativeDecayMedium(p.relativeDecayMedium);
    SetRelativeDecayHigh(p.relativeDecayHigh);
    SetReverbCrossoverFrequencyLow(p.crossoverFrequencyLow);
    SetReverbCrossoverFrequencyHigh(p.crossoverFrequencyHigh);
}

// ---- positions -------------------------------------------------------------------------

CartesianVector TarnoVerb::pannedPosition(CartesianVector const& p) const
{
    // The loudspeaker laws pan in the horizontal plane: a source at the
    // origin or straight above or below has no direction there and would be
    // silent. It is heard ahead, as a source at the nearest distance.
    if (numOutputs == 2 || std::hypot(p.x, p.y) > 1e-6f)
        return p;
    return CartesianVector(0.0f, P::minSourceDistance, p.z);
}

void TarnoVerb::SetSourcePosition(unsigned int index, CartesianVector const& p)
{
    if (index >= numInputs || index >= sourcePositions.size())
        return;
    // The position is stored as given, while the panners get the adjusted one. SetEarlyWidth and
    // SetElevation start again from this stored value.
    sourcePositions[index] = p;
    CartesianVector const d = pannedPosition(p);
    if (directPanner != nullptr)
        directPanner->SetSourcePosition(index, d, false);
    if (earlyPanner != nullptr) {
        // The early pair sits half the width either side of the source.
        float const h = earlyWidth * 0.008726646f;
        // A width of 0 puts both early channels exactly on the source, without rounding from the
        // rotation.
        if (h == 0.0f) {
            earlyPanner->SetSourcePosition(0, d, false);
            earlyPanner->SetSourcePosition(1, d, false);
        } else {
            // Rotates the source by plus and minus the half width around the vertical axis. A
            // source at (0, 1, 0) with a width of 60 degrees gives (-0.5, 0.866, 0) and (0.5,
            // 0.866, 0). There is one such pair for the whole object, so it follows the source
            // placed last.
            float const c = std::cos(h);
            float const sn = std::sin(h);
            earlyPanner->SetSourcePosition(0, CartesianVector(d.x * c - d.y * sn, d.x * sn + d.y * c, d.z), false);
            earlyPanner->SetSourcePosition(1, CartesianVector(d.x * c + d.y * sn, -d.x * sn + d.y * c, d.z), false);
        }
    }
    // Uses the original position, not the panned one. The lower limit keeps the divisions defined
    // and caps the gains near the listener.
    float const dist = std::clamp(p.radius(), P::minSourceDistance, P::maxSourceDistance);
    // The direct sound falls with the square of the distance and the room send with the distance
    // itself: at 4, within the limits, the factors are 0.0625 and 0.25. Nearer sources therefore
    // sound less reverberant.
    sourceDirectGains[index].Start(1.0f / (dist * dist), SourceRampTime);
    sourceRoomGains[index].Start(1.0f / dist, SourceRampTime);
}

void TarnoVerb::SetElevation(float degrees)
{
    elevation = degrees;
    for (unsigned int i = 0; i < numInputs && i < sourcePositions.size(); ++i) {
        SphericalVector s;
        // The conversion to spherical form lets the elevation be replaced on its own. Every source
        // gets the same elevation, and the result is stored, so the heights set earlier are lost.
        s = sourcePositions[i];
        s.elevation = degrees * 0.017453292f;
        CartesianVector c;
        c = s;
        SetSourcePosition(i, c);
    }
}

void TarnoVerb::SetSpeakersPositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    // Reads as many positions as there are configured speakers, so the array must have at least
    // that many.
    std::copy(positions, positions + speakerPositions.size(), speakerPositions.begin());
    if (directPanner != nullptr)
        directPanner->SetLoudspeakerPositions(speakerPositions.data());
    if (earlyPanner != nullptr)
        earlyPanner->SetLoudspeakerPositions(speakerPositions.data());
}

// ---- read back ---------------------------------------------------------------------------

void TarnoVerb::GetEarlyDelays(float* ms) const
{
    // Asks the stage itself, so the result is the delays in use rather than the start, end and
    // distribution stored here.
    early->GetDelays(ms);
}

void TarnoVerb::GetClusterDelays(float* ms) const
{
    cluster->GetDelays(ms);
}

void TarnoVerb::GetReverbDelays(float* ms) const
{
    reverb->GetDelays(ms);
}

}  // namespace Vorn
