#include "room/VornCluster.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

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
    SetMaxBlockSize(512);
}

Shuffle::~Shuffle() = default;

void Shuffle::SetMaxBlockSize(unsigned int n)
{
    buffersize = std::max(1u, n);
    work.assign(static_cast<std::size_t>(numChannels) * buffersize, 0.0f);
    scratch.assign(buffersize, 0.0f);
    for (unsigned int c = 0; c < numChannels; ++c)
        channels[c] = work.data() + static_cast<std::size_t>(c) * buffersize;
}

void Shuffle::mix(unsigned int frames)
{
    auto const count = static_cast<vDSP_Length>(frames);
    switch (mode) {
    case Hadamard:
        if (transform) {
            transform->Process(channels.data(), numChannels, frames);
            float const g = 1.0f / std::sqrt(static_cast<float>(numChannels));
            for (unsigned int c = 0; c < numChannels; ++c)
                vDSP_vsmul(channels[c], 1, &g, channels[c], 1, count);
        }
        break;
    case ThreeHadamard4: {
        float const g = 0.5f;
        for (unsigned int group = 0; group < 3; ++group) {
            transform->Process(channels.data() + 4 * group, 4, frames);
            for (unsigned int c = 4 * group; c < 4 * group + 4; ++c)
                vDSP_vsmul(channels[c], 1, &g, channels[c], 1, count);
        }
        break;
    }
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

void Shuffle::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    accelerate::EnableFlushToZero();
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

void Cluster::SetDelay(unsigned int index, float ms)
{
    if (index >= numOutputs || std::isnan(ms))
        return;
    delays->SetDelay(index, std::clamp(ms, 0.0f, MaxDelay));
}

void Cluster::SetDelays(float const* ms)
{
    for (unsigned int i = 0; i < numOutputs; ++i)
        SetDelay(i, ms[i]);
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
            vDSP_vcopy(inputs[c] + offset, 1, workChannels[c], 1, m);
            outputChannels[c] = outputs[c] + offset;
        }
        shuffle.Process(workChannels.data(), workChannels.data(), m);
        delays->Process(outputChannels.data(), workChannels.data(), m, tarnodsp::allActiveInputs);
        offset += m;
    }
}

void Cluster::SetSamplerate(float sr)
{
    samplerate = sr;
    delays->SetSamplerate(sr);
    shuffle.SetSamplerate(sr);
}

void Cluster::SetMaxBlockSize(unsigned int n)
{
    buffersize = std::max(1u, n);
    delays->SetMaxBlockSize(buffersize);
    shuffle.SetMaxBlockSize(buffersize);
    work.assign(static_cast<std::size_t>(numOutputs) * buffersize, 0.0f);
    for (unsigned int c = 0; c < numOutputs; ++c)
        workChannels[c] = work.data() + static_cast<std::size_t>(c) * buffersize;
}

void Cluster::Clear()
{
    delays->Clear();
    std::fill(work.begin(), work.end(), 0.0f);
}

}  // namespace Vorn
