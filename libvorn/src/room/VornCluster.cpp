/*
 * Mixes a set of audio channels with an energy-preserving matrix and sends each mixed channel
 * through its own delay line. A Shuffle does the mix and the channel reordering, in registers for
 * 2, 4, 8 and 16 channels and through its own work memory for other sizes. A Cluster runs its
 * Shuffle first and its MultiDelay second, and where it can it has the mix written straight into
 * the delay lines' cells so that no copy is needed. ProcessBeside and ProcessTogether are variants
 * of Cluster::Process that hand the lines to a reverb, or run the lines of several clusters in one
 * call. The block size must be set before work pointers are used, because each resize moves them.
 */
#include "room/VornCluster.h"

#include "room/VornReverb.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "filters/VornKernelForm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vorn {

// Entry c names the mixed channel that output c receives. Each table must hold every index from 0
// to n - 1 exactly once: hadamardInRegisters inverts it to fill its destination pointers, and a
// repeated index would leave one of them unset. Sizes without a table rotate by one, so n = 3
// gives 1, 2, 0.
std::vector<unsigned int> GetPermutationForChannels(unsigned int n)
{
    switch (n) {
    case 4: return {1, 2, 3, 0};
    case 6: return {1, 2, 3, 5, 4, 0};
    case 8: return {6, 1, 2, 3, 5, 4, 7, 0};
    case 12: return {11, 10, 0, 4, 3, 7, 9, 8, 6, 2, 1, 5};
    case 16: return {11, 15, 12, 10, 0, 4, 13, 3, 7, 9, 14, 8, 6, 2, 1, 5};
    default: {
        std::vector<unsigned int> p(n);
        for (unsigned int i = 0; i < n; ++i)
            p[i] = (i + 1) % n;
        return p;
    }
    }
}

namespace {
// A power of two has a single bit set, which n - 1 clears: 8 & 7 is 0, while 12 & 11 is 8. Zero
// would pass that test too, hence the first check.
bool isPowerOfTwo(unsigned int n)
{
    return n != 0 && (n & (n - 1)) == 0;
}
}  // namespace

// ---------------------------------------------------------------------------

Shuffle::Shuffle(unsigned int n)
    : numChannels(std::max(1u, n)),
      permutation(GetPermutationForChannels(std::max(1u, n))),
      mode(Reflection),
      usePermutation(true)
{
    numInputs = numOutputs = numChannels;
    if (numChannels == 12) {
        mode = ThreeHadamard4;
        transform = std::make_unique<tarnodsp::FastHadamardTransform>(4, tarnodsp::FastHadamardTransform::Natural,
                                                                      false);
    } else if (isPowerOfTwo(numChannels)) {
        mode = Hadamard;
        if (numChannels > 1)
            transform = std::make_unique<tarnodsp::FastHadamardTransform>(
                numChannels, tarnodsp::FastHadamardTransform::Natural, false);
    }
    channels.resize(numChannels, nullptr);
    identity.resize(numChannels);
    for (unsigned int c = 0; c < numChannels; ++c)
        identity[c] = c;
    SetMaxBlockSize(512);
}

Shuffle::~Shuffle() = default;

// Assigning may move the work memory, so the channel pointers are rebuilt each time. The size is
// at least 1, without which the chunk loop in Process would never advance. The product is taken in
// size_t so that it can't wrap in 32 bits.
void Shuffle::SetMaxBlockSize(unsigned int n)
{
    buffersize = std::max(1u, n);
    work.assign(static_cast<std::size_t>(numChannels) * buffersize, 0.0f);
    scratch.assign(buffersize, 0.0f);
    for (unsigned int c = 0; c < numChannels; ++c)
        channels[c] = work.data() + static_cast<std::size_t>(c) * buffersize;
}

// Mixes the work channels in place, before any permutation. Frames must not exceed buffersize, the
// length of each work channel and of scratch.
void Shuffle::mix(unsigned int frames)
{
    auto const count = static_cast<vDSP_Length>(frames);
    switch (mode) {
    case Hadamard:
        if (transform) {
            transform->Process(channels.data(), numChannels, frames);
            // The butterflies only add and subtract, which multiplies the energy by N. Scaling by
            // 1/sqrt(N), 0.25 for 16 channels, brings it back.
            float const g = 1.0f / std::sqrt(static_cast<float>(numChannels));
            for (unsigned int c = 0; c < numChannels; ++c)
                vDSP_vsmul(channels[c], 1, &g, channels[c], 1, count);
        }
        break;
    case ThreeHadamard4: {
        // This is 1/sqrt(4). The three groups of four don't mix with each other here; the
        // 12-channel permutation spreads them, as outputs 0 to 3 take channels 11, 10, 0 and 4,
        // from all three groups.
        float const g = 0.5f;
        for (unsigned int group = 0; group < 3; ++group) {
            transform->Process(channels.data() + 4 * group, 4, frames);
            for (unsigned int c = 4 * group; c < 4 * group + 4; ++c)
                vDSP_vsmul(channels[c], 1, &g, channels[c], 1, count);
        }
        break;
    }
    // Subtracts 2/N times the sum of all channels from each one, which keeps the energy for any N.
    // With six channels, a 1 on one channel becomes 2/3 there and -1/3 on the other five: 4/9 +
    // 5/9 = 1. The sum has to be complete before any channel is changed.
    case Reflection: {
        float* s = scratch.data();
        vDSP_vclr(s, 1, count);
        for (unsigned int c = 0; c < numChannels; ++c)
            vDSP_vadd(s, 1, channels[c], 1, s, 1, count);
        float const g = -2.0f / static_cast<float>(numChannels);
        vDSP_vsmul(s, 1, &g, s, 1, count);
        for (unsigned int c = 0; c < numChannels; ++c)
            vDSP_vadd(channels[c], 1, s, 1, channels[c], 1, count);
        break;
    }
    }
}

namespace {

typedef float Lanes __attribute__((vector_size(16)));

// The butterflies of an N-point transform on N registers, stage by stage.
template <unsigned int N, class V>
__attribute__((always_inline)) inline void butterflies(V* v)
{
#pragma GCC unroll 8
    // Runs from the widest span to the narrowest. For N = 4, a b c d first becomes a+c, b+d, a-c,
    // b-d, then a+b+c+d, a-b+c-d, a+b-c-d, a-b-c+d, which is the natural Hadamard order.
    for (unsigned int span = N; span >= 2; span /= 2) {
        unsigned int const half = span / 2;
#pragma GCC unroll 16
        for (unsigned int base = 0; base < N; base += span)
#pragma GCC unroll 16
            for (unsigned int j = 0; j < half; ++j) {
                // Both values are taken before either slot is written, since the second result
                // still needs the old first value.
                V const u = v[base + j];
                V const w = v[base + half + j];
                v[base + j] = u + w;
                v[base + half + j] = u - w;
            }
    }
}

// One pass of the transform over frames k.. in vectors of V (float for
// single frames): the same operations on every frame, whatever the width.
// Returns the frames done.
template <class V, unsigned int N>
__attribute__((always_inline)) inline unsigned long hadamardLanes(float* const* to, float* const* inputs, float g,
                                                                  unsigned long k, unsigned long n)
{
    constexpr unsigned long Width = sizeof(V) / sizeof(float);
    V gain;
    // Filling the gain through memcpy works for a vector and for a plain float alike, so one
    // template serves all widths.
    for (unsigned long j = 0; j < Width; ++j)
        std::memcpy(reinterpret_cast<char*>(&gain) + j * sizeof(float), &g, sizeof(float));
    // Stops before a vector would run past n and leaves the rest to a narrower pass. All N
    // channels are loaded before any is stored, so an output may be the same buffer as an input.
    for (; k + Width <= n; k += Width) {
        V v[N];
#pragma GCC unroll 16
        for (unsigned int c = 0; c < N; ++c)
            std::memcpy(&v[c], inputs[c] + k, sizeof(V));
        butterflies<N>(v);
#pragma GCC unroll 16
        for (unsigned int c = 0; c < N; ++c) {
            V const y = v[c] * gain;
            std::memcpy(to[c] + k, &y, sizeof(V));
        }
    }
    return k;
}

#if VORN_AVX2_KERNELS
typedef float WideLanes __attribute__((vector_size(32)));

// The always_inline pass is compiled into this function with AVX2 enabled, so it must only be
// called once the processor is known to support it.
template <unsigned int N>
__attribute__((target("avx2"))) unsigned long hadamardEight(float* const* to, float* const* inputs, float g,
                                                            unsigned long n)
{
    return hadamardLanes<WideLanes, N>(to, inputs, g, 0, n);
}
#endif

// The butterflies of the transform, the scaling and the permutation in one
// pass: each group of frames of every channel stays in registers, where
// the stage-by-stage form made six passes over memory. Same operations in
// the same order, so the same result.
template <unsigned int N>
void hadamardInRegisters(float* const* outputs, float* const* inputs, unsigned int const* order, float g,
                         unsigned long n)
{
    // Where each transform output goes, so the registers are read in order.
    float* to[N];
    // Inverts the order: with 1, 2, 3, 0, transform output 1 goes to outputs[0] and transform
    // output 0 to outputs[3]. This matches the copy at the end of Shuffle::Process.
    for (unsigned int c = 0; c < N; ++c)
        to[order[c]] = outputs[c];
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = hadamardEight<N>(to, inputs, g, n);
#endif
    // Each pass resumes where the last one stopped. With n = 23 and AVX2, the wide pass does
    // frames 0 to 15, this one 16 to 19, and the single-frame pass 20 to 22.
    k = hadamardLanes<Lanes, N>(to, inputs, g, k, n);
    hadamardLanes<float, N>(to, inputs, g, k, n);
}

}  // namespace

// Returns false with nothing written when there is no register form, for example for one channel,
// 12 channels or 32, and the caller then takes the path through the work memory. It uses no work
// memory itself, so n may exceed buffersize.
bool Shuffle::processInRegisters(float** outputs, float** inputs, unsigned long n)
{
    if (mode != Hadamard || !transform)
        return false;
    unsigned int const* order = usePermutation ? permutation.data() : identity.data();
    float const g = 1.0f / std::sqrt(static_cast<float>(numChannels));
    switch (numChannels) {
    case 2: hadamardInRegisters<2>(outputs, inputs, order, g, n); return true;
    case 4: hadamardInRegisters<4>(outputs, inputs, order, g, n); return true;
    case 8: hadamardInRegisters<8>(outputs, inputs, order, g, n); return true;
    case 16: hadamardInRegisters<16>(outputs, inputs, order, g, n); return true;
    default: return false;
    }
}

void Shuffle::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    accelerate::EnableFlushToZero();
    if (processInRegisters(outputs, inputs, n))
        return;
    // Every input of a chunk is copied before any output is written, so processing in place works
    // here too. The permutation is applied only on the way out, which leaves mix free of it.
    for (unsigned long offset = 0; offset < n;) {
        unsigned int const m = static_cast<unsigned int>(std::min<unsigned long>(n - offset, buffersize));
        for (unsigned int c = 0; c < numChannels; ++c)
            vDSP_vcopy(inputs[c] + offset, 1, channels[c], 1, m);
        mix(m);
        for (unsigned int c = 0; c < numChannels; ++c)
            vDSP_vcopy(channels[usePermutation ? permutation[c] : c], 1, outputs[c] + offset, 1, m);
        offset += m;
    }
}

// ---------------------------------------------------------------------------

Cluster* Cluster::Create(unsigned int numChannels, float sr)
{
    if (numChannels < MinChannels || numChannels > MaxChannels || !(sr > 0.0f))
        return nullptr;
    return new Cluster(numChannels, sr);
}

void Cluster::DeleteCluster(Cluster* cluster)
{
    delete cluster;
}

Cluster::Cluster(unsigned int n, float sr)
    : delays(std::make_unique<MultiDelay>(std::max(1u, n), 300.0f)), shuffle(std::max(1u, n))
{
    unsigned int const N = std::max(1u, n);
    numInputs = numOutputs = N;
    samplerate = sr;
    workChannels.resize(N, nullptr);
    outputChannels.resize(N, nullptr);
    inputChannels.resize(N, nullptr);
    cellChannels.resize(N, nullptr);
    writtenInputs.resize(N, nullptr);
    delays->Configure(sr, buffersize, true);
    delays->SetInterpolationMode(Delay::Allpass);
    delays->SetInterpolationTime(DefaultDelayInterpolationTime);
    shuffle.Configure(sr, buffersize, true);
    work.assign(static_cast<std::size_t>(N) * buffersize, 0.0f);
    for (unsigned int c = 0; c < N; ++c)
        workChannels[c] = work.data() + static_cast<std::size_t>(c) * buffersize;
    // A new cluster starts at its delays instead of gliding up from 0.
    for (unsigned int i = 0; i < N; ++i)
        delays->GetLine(i).SetDelay(N > 1 ? 20.0f + 60.0f * static_cast<float>(i) / static_cast<float>(N - 1) : 20.0f,
                                    true);
}

Cluster::~Cluster() = default;

// NaN is dropped up front because clamp would let it through. Other values are limited to 0 to
// MaxDelay, and an index out of range changes nothing.
void Cluster::SetDelay(unsigned int index, float ms)
{
    if (index >= numOutputs || std::isnan(ms))
        return;
    float const d = std::clamp(ms, 0.0f, MaxDelay);
    // Past the line's end the line grows keeping its samples (resizing it
    // would silence it), within the reserve every line holds.
    delays->GetLine(index).GrowKeepingSamples(d);
    delays->SetDelay(index, d);
}

// Builds larger lines apart, leaving the cluster's own untouched, for TakeRings to put in place
// later. An empty entry means that the line is long enough or that its delay is NaN. The array
// must hold numOutputs values.
std::vector<std::unique_ptr<Delay>> Cluster::SizedFor(float const* ms) const
{
    std::vector<std::unique_ptr<Delay>> rings(delays->GetNumDelays());
    for (unsigned int i = 0; i < numOutputs && i < rings.size(); ++i) {
        if (std::isnan(ms[i]))
            continue;
        float const d = std::clamp(ms[i], 0.0f, MaxDelay);
        // Asks for 5 ms of room beyond the delay: with a line maximum of 300, a delay of 295 needs
        // no new ring, while 296 does.
        if (d + 5.0f > delays->GetMaxDelay(i))
            rings[i] = delays->GetLine(i).SizedFor(d);
    }
    return rings;
}

// Expects the same delays that SizedFor was given: NaN entries got no ring there, so none reaches
// the clamp here. The delay times themselves are not set, which is left to SetDelay or SetDelays.
// The vector still owns its Delay objects afterwards, so they are freed when the caller lets go of
// them.
void Cluster::TakeRings(std::vector<std::unique_ptr<Delay>>& rings, float const* ms)
{
    for (unsigned int i = 0; i < numOutputs && i < rings.size(); ++i)
        if (rings[i])
            delays->GetLine(i).GrowKeepingSamples(*rings[i], std::clamp(ms[i], 0.0f, MaxDelay));
}

void Cluster::SetDelays(float const* ms)
{
    for (unsigned int i = 0; i < numOutputs; ++i)
        SetDelay(i, ms[i]);
}

void Cluster::SetExactGlideEnds(bool on)
{
    for (unsigned int i = 0; i < delays->GetNumDelays(); ++i)
        delays->GetLine(i).SetExactGlideEnds(on);
}

void Cluster::GetDelays(float* ms) const
{
    delays->GetDelays(ms);
}

void Cluster::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    accelerate::EnableFlushToZero();
    for (unsigned long offset = 0; offset < n;) {
        unsigned int const m = static_cast<unsigned int>(std::min<unsigned long>(n - offset, buffersize));
        for (unsigned int c = 0; c < numOutputs; ++c) {
            inputChannels[c] = inputs[c] + offset;
            outputChannels[c] = outputs[c] + offset;
        }
        // The mix goes straight into the lines' cells when every line takes
        // the chunk in one piece (as in ProcessTogether): the lines then only
        // read, and the copy out of the work memory is spared.
        bool inCells = true;
        // One line that can't offer its cells sends the whole chunk through the work memory, since
        // the mix is written for all channels at once.
        for (unsigned int c = 0; c < numOutputs; ++c) {
            cellChannels[c] = delays->GetLine(c).BlockCells(static_cast<int>(m));
            inCells = inCells && cellChannels[c] != nullptr;
        }
        if (inCells) {
            shuffle.Process(cellChannels.data(), inputChannels.data(), m);
            // The entries of writtenInputs are null from the constructor on, which tells the lines
            // that their input already sits in their cells. The mix has to be complete before this
            // call.
            delays->ProcessApart(outputChannels.data(), writtenInputs.data(), m);
        } else {
            // The shuffle reads the inputs and writes the work memory, which
            // the lines then read: the inputs are left as they were. The work
            // memory is the cluster's own: no output is a line's input.
            shuffle.Process(workChannels.data(), inputChannels.data(), m);
            delays->ProcessApart(outputChannels.data(), workChannels.data(), m);
        }
        offset += m;
    }
}

// Does the work of Process and prepares the reverb's block, in one joint call when it can. That
// needs a non-empty block of at most buffersize, since it isn't split here, and cells from every
// line. Otherwise the cluster runs first and the reverb after it, so the reverb is prepared once
// on either path.
void Cluster::ProcessBeside(float** outputs, float** inputs, unsigned long n, Reverb& reverb)
{
    accelerate::EnableFlushToZero();
    bool inCells = n > 0 && n <= buffersize;
    for (unsigned int c = 0; c < numOutputs && inCells; ++c) {
        cellChannels[c] = delays->GetLine(c).BlockCells(static_cast<int>(n));
        inCells = cellChannels[c] != nullptr;
    }
    if (!inCells) {
        Process(outputs, inputs, n);
        reverb.PrepareBlock(n);
        return;
    }
    shuffle.Process(cellChannels.data(), inputs, static_cast<unsigned int>(n));
    reverb.PrepareBlockBeside(n, delays->Lines(), outputs, writtenInputs.data(), numOutputs);
}

// Collects the lines of several clusters and runs up to 16 of them per call. The lines run only at
// a flush, after the mixes of their whole group, so no cluster may take its input from the output
// of another in the same call.
void Cluster::ProcessTogether(Cluster* const* clusters, float** const* outputs, float** const* inputs,
                              unsigned int count, unsigned long n)
{
    constexpr unsigned int kLines = 16;
    Delay* lines[kLines];
    float* out[kLines];
    float* in[kLines];
    unsigned int grouped = 0;
    auto flush = [&] {
        Delay::ProcessLines(lines, out, in, grouped, static_cast<int>(n));
        grouped = 0;
    };
    accelerate::EnableFlushToZero();
    for (unsigned int c = 0; c < count; ++c) {
        Cluster& cluster = *clusters[c];
        unsigned int const N = cluster.numOutputs;
        // Such a cluster is run alone at once, while lines already collected keep waiting for
        // their flush.
        if (n > cluster.buffersize || N > kLines) {
            cluster.Process(outputs[c], inputs[c], n);
            continue;
        }
        // Keeps the lines of one cluster in the same group: after 12 collected lines, a cluster of
        // 8 first flushes the 12 and then starts a new group.
        if (grouped + N > kLines)
            flush();
        // The mix goes straight into the lines' cells when every line takes
        // the block in one piece: the lines then only read. Otherwise into
        // the outputs, and the lines run in place there: no work buffers of
        // the cluster's own to bring in. The shuffle reads every channel of
        // a group of frames before it writes, so the outputs may be the
        // inputs.
        float* cells[kLines];
        bool inCells = true;
        for (unsigned int j = 0; j < N; ++j) {
            cells[j] = cluster.delays->GetLine(j).BlockCells(static_cast<int>(n));
            inCells = inCells && cells[j] != nullptr;
        }
        cluster.shuffle.Process(inCells ? cells : outputs[c], inputs[c], static_cast<unsigned int>(n));
        for (unsigned int j = 0; j < N; ++j) {
            lines[grouped] = &cluster.delays->GetLine(j);
            out[grouped] = outputs[c][j];
            // A null input marks a line whose cells already hold the mix; otherwise the line reads
            // the mix from its own output buffer and overwrites it.
            in[grouped] = inCells ? nullptr : outputs[c][j];
            ++grouped;
        }
    }
    // Runs the last group, which is often not full.
    if (grouped > 0)
        flush();
}

void Cluster::SetSamplerate(float sr)
{
    samplerate = sr;
    delays->SetSamplerate(sr);
    shuffle.SetSamplerate(sr);
}

// The delays, the shuffle and the work memory must share one size, as Process cuts its chunks by
// buffersize alone. The work pointers are renewed because assign may move the memory.
void Cluster::SetMaxBlockSize(unsigned int n)
{
    buffersize = std::max(1u, n);
    delays->SetMaxBlockSize(buffersize);
    shuffle.SetMaxBlockSize(buffersize);
    work.assign(static_cast<std::size_t>(numOutputs) * buffersize, 0.0f);
    for (unsigned int c = 0; c < numOutputs; ++c)
        workChannels[c] = work.data() + static_cast<std::size_t>(c) * buffersize;
}

// The shuffle needs no clearing, since it refills its buffers before reading them and carries
// nothing from one block to the next.
void Cluster::Clear()
{
    delays->Clear();
    std::fill(work.begin(), work.end(), 0.0f);
}

}  // namespace Vorn
