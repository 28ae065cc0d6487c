#include "filters/VornSignalMatrix.h"

#include "accelerate/VectorOps.h"
#include "filters/VornKernelForm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Vorn {

namespace {
// Sample counts from times, truncated, never below one sample (a period of
// 0 samples would never end) and never beyond 32-bit range.
int periodLength(float samples)
{
    if (!(samples >= 1.0f))
        return 1;
    if (samples >= 2147483520.0f)
        return 2147483520;
    return static_cast<int>(samples);
}

// Inputs one steady mix can gather on the stack; wider matrices take the
// general path.
constexpr unsigned int kSteadyInputs = 64;
// Four floats in one register; the generic vector type keeps the kernel
// the same under every compiler we build with, and needs no alignment.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes loadLanes(float const* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// One output of a mix whose gains hold still over the piece: every sample is
// read and written once while the inputs accumulate in registers, in input
// order with the arithmetic of the per-input passes (x * g + y), so the sums
// are the same to the bit. With writing, xs[0] starts the sum as x * g.
#if VORN_AVX2_KERNELS

// The tiles of accumulateSteady eight samples a vector: the same operations
// on every sample in the same order. Returns the samples done. Each gain is
// broadcast where it is used and the sums are stored straight from their
// registers (a gains array and stores through memcpy went through the stack).
// Src(m) is where input m's samples begin.
template <typename Src>
__attribute__((target("avx2"), always_inline)) inline unsigned long
steadyTilesEight(float* y, Src const& src, float const* gs, unsigned int count, bool writing, unsigned long n)
{
    unsigned long k = 0;
    unsigned int const first = writing ? 1u : 0u;
    constexpr unsigned long kTile = 64, kVectors = kTile / 8;
    for (; k + kTile <= n; k += kTile) {
        __m256 a[kVectors];
        if (writing) {
            float const* x = src(0u) + k;
            __m256 const g = _mm256_broadcast_ss(gs);
            for (unsigned long v = 0; v < kVectors; ++v)
                a[v] = _mm256_mul_ps(_mm256_loadu_ps(x + 8 * v), g);
        } else {
            for (unsigned long v = 0; v < kVectors; ++v)
                a[v] = _mm256_loadu_ps(y + k + 8 * v);
        }
        for (unsigned int m = first; m < count; ++m) {
            float const* x = src(m) + k;
            __m256 const g = _mm256_broadcast_ss(gs + m);
            for (unsigned long v = 0; v < kVectors; ++v)
                a[v] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 8 * v), g), a[v]);
        }
        for (unsigned long v = 0; v < kVectors; ++v)
            _mm256_storeu_ps(y + k + 8 * v, a[v]);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long accumulateSteadyEight(float* y, float const* const* xs,
                                                                     float const* gs, unsigned int count,
                                                                     bool writing, unsigned long n)
{
    return steadyTilesEight(y, [xs](unsigned int m) { return xs[m]; }, gs, count, writing, n);
}

// A row's inputs by their indices, from offset on: no table of pointers to
// build first.
__attribute__((target("avx2"))) unsigned long accumulateRowEight(float* y, float* const* inputs,
                                                                  unsigned int const* indices, unsigned long offset,
                                                                  float const* gs, unsigned int count, bool writing,
                                                                  unsigned long n)
{
    return steadyTilesEight(
        y, [inputs, indices, offset](unsigned int m) { return inputs[indices[m]] + offset; }, gs, count, writing, n);
}
#endif

void accumulateSteady(float* y, float const* const* xs, float const* gains, unsigned int count, bool writing,
                      unsigned long n)
{
    unsigned long k = 0;
    unsigned int const first = writing ? 1u : 0u;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = accumulateSteadyEight(y, xs, gains, count, writing, n);
#endif
    if (k == n)
        return;
    Lanes gs[kSteadyInputs];
    for (unsigned int m = 0; m < count; ++m)
        gs[m] = Lanes{gains[m], gains[m], gains[m], gains[m]};
    // Thirty-two samples a pass: eight independent sums hide the add latency
    // and share each input's pointer and gain loads.
    constexpr unsigned long kTile = 32, kVectors = kTile / 4;
    for (; k + kTile <= n; k += kTile) {
        Lanes a[kVectors];
        if (writing) {
            float const* x = xs[0] + k;
            for (unsigned long v = 0; v < kVectors; ++v)
                a[v] = loadLanes(x + 4 * v) * gs[0];
        } else {
            for (unsigned long v = 0; v < kVectors; ++v)
                a[v] = loadLanes(y + k + 4 * v);
        }
        for (unsigned int m = first; m < count; ++m) {
            float const* x = xs[m] + k;
            Lanes const g = gs[m];
            for (unsigned long v = 0; v < kVectors; ++v)
                a[v] = loadLanes(x + 4 * v) * g + a[v];
        }
        for (unsigned long v = 0; v < kVectors; ++v)
            storeLanes(y + k + 4 * v, a[v]);
    }
    for (; k + 4 <= n; k += 4) {
        Lanes a = writing ? loadLanes(xs[0] + k) * gs[0] : loadLanes(y + k);
        for (unsigned int m = first; m < count; ++m)
            a = loadLanes(xs[m] + k) * gs[m] + a;
        storeLanes(y + k, a);
    }
    for (; k < n; ++k) {
        float acc = writing ? xs[0][k] * gs[0][0] : y[k];
        for (unsigned int m = first; m < count; ++m)
            acc = xs[m][k] * gs[m][0] + acc;
        y[k] = acc;
    }
}
}  // namespace

namespace {
// Stamps are never reused, not even by a matrix built where another was.
unsigned long long newTargetStamp()
{
    static std::atomic<unsigned long long> count{0};
    return count.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

SignalMatrix::SignalMatrix(unsigned int nIn, unsigned int nOut)
    : startGains(static_cast<std::size_t>(nIn) * nOut, 0.0f), targetGains(startGains.size(), 0.0f),
      pendingGains(startGains.size(), 0.0f), rampPosition(0), rampLength(0), targetStamp(newTargetStamp())
{
    numInputs = nIn;
    numOutputs = nOut;
    rampLength = periodLength(0.03f * samplerate);
    rowInputs.assign(startGains.size(), 0u);
    rowGains.assign(startGains.size(), 0.0f);
    rowSizes.assign(nOut, 0u);
}

void SignalMatrix::findRows()
{
    for (unsigned int o = 0; o < numOutputs; ++o) {
        unsigned int used = 0;
        for (unsigned int i = 0; i < numInputs; ++i) {
            float const g = targetGains[static_cast<std::size_t>(i) * numOutputs + o];
            if (g == 0.0f)
                continue;
            rowInputs[static_cast<std::size_t>(o) * numInputs + used] = i;
            rowGains[static_cast<std::size_t>(o) * numInputs + used] = g;
            ++used;
        }
        rowSizes[o] = used;
    }
}

void SignalMatrix::SetGain(unsigned int input, unsigned int output, float gain)
{
    pendingGains[static_cast<std::size_t>(input) * numOutputs + output] = gain;
    pendingAreTargets = false;
}

void SignalMatrix::SetGains(float gain)
{
    std::fill(pendingGains.begin(), pendingGains.end(), gain);
    pendingAreTargets = false;
}

void SignalMatrix::SetGains(float* gains)
{
    std::copy(gains, gains + pendingGains.size(), pendingGains.begin());
    pendingAreTargets = false;
}

void SignalMatrix::SetGains(tarnodsp::Matrix<float> const& gains)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int o = 0; o < numOutputs; ++o)
            pendingGains[static_cast<std::size_t>(i) * numOutputs + o] = gains[i][o];
    pendingAreTargets = false;
}

void SignalMatrix::SetRowGains(unsigned int input, float* gains)
{
    if (input >= numInputs)
        return;
    std::copy(gains, gains + numOutputs, pendingGains.begin() + static_cast<std::size_t>(input) * numOutputs);
    pendingAreTargets = false;
}

void SignalMatrix::SetColumnGains(unsigned int output, float* gains)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        pendingGains[static_cast<std::size_t>(i) * numOutputs + output] = gains[i];
    pendingAreTargets = false;
}

void SignalMatrix::GetGains(tarnodsp::Matrix<float>& gains) const
{
    if (gains.GetNumRows() != numInputs || gains.GetNumColumns() != numOutputs)
        gains.Resize(numInputs, numOutputs);
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int o = 0; o < numOutputs; ++o)
            gains[i][o] = targetGains[static_cast<std::size_t>(i) * numOutputs + o];
}

void SignalMatrix::SetRampTime(float ms)
{
    rampLength = periodLength(0.001f * samplerate * ms);
}

void SignalMatrix::SetSamplerate(float newRate)
{
    float const oldRate = samplerate;
    float const position = 0.001f * newRate * (static_cast<float>(rampPosition) * 1000.0f / oldRate);
    rampPosition = position >= 0.0f && position < 2147483520.0f ? static_cast<int>(position) : 0;
    rampLength = periodLength((static_cast<float>(rampLength) * 1000.0f / oldRate) * newRate * 0.001f);
    samplerate = newRate;
}

void SignalMatrix::advancePeriodIfComplete()
{
    if (rampPosition < rampLength)
        return;
    // Held gains with nothing pending: the new period is the old one again.
    if (steadyGains && pendingAreTargets) {
        rampPosition = 0;
        return;
    }
    startGains.swap(targetGains);
    std::copy(pendingGains.begin(), pendingGains.end(), targetGains.begin());
    // Pending gains equal to the old targets leave the targets as they were.
    if (!pendingAreTargets)
        targetStamp = newTargetStamp();
    pendingAreTargets = true;
    steadyGains = std::equal(startGains.begin(), startGains.end(), targetGains.begin());
    if (steadyGains)
        findRows();
    rampPosition = 0;
}

bool SignalMatrix::ContinueFrom(SignalMatrix const& playing)
{
    if (playing.numInputs != numInputs || playing.numOutputs != numOutputs)
        return false;
    std::copy(playing.startGains.begin(), playing.startGains.end(), startGains.begin());
    std::copy(playing.targetGains.begin(), playing.targetGains.end(), targetGains.begin());
    std::copy(playing.rowInputs.begin(), playing.rowInputs.end(), rowInputs.begin());
    std::copy(playing.rowGains.begin(), playing.rowGains.end(), rowGains.begin());
    std::copy(playing.rowSizes.begin(), playing.rowSizes.end(), rowSizes.begin());
    steadyGains = playing.steadyGains;
    rampPosition = playing.rampPosition;
    targetStamp = newTargetStamp();
    pendingAreTargets = false;
    return true;
}

bool SignalMatrix::HoldsGains() const
{
    return steadyGains && (pendingAreTargets || std::memcmp(pendingGains.data(), targetGains.data(),
                                                            targetGains.size() * sizeof(float)) == 0);
}

bool SignalMatrix::HoldsSameGainsAs(SignalMatrix const& other) const
{
    if (!(numInputs == other.numInputs && numOutputs == other.numOutputs && HoldsGains() && other.HoldsGains()))
        return false;
    // Renderers ask every block of the same held matrices: the answer stands
    // until either's targets change.
    if (comparedStamp != targetStamp || comparedOtherStamp != other.targetStamp) {
        comparedAlike =
            std::memcmp(targetGains.data(), other.targetGains.data(), targetGains.size() * sizeof(float)) == 0;
        comparedStamp = targetStamp;
        comparedOtherStamp = other.targetStamp;
    }
    return comparedAlike;
}

void SignalMatrix::AddHeld(float** outputs, float** inputs, unsigned long numFrames)
{
    if (numFrames == 0 || mixSteady(outputs, inputs, 0, numFrames, tarnodsp::allActiveInputs, numInputs))
        return;
    for (unsigned int i = 0; i < numInputs; ++i) {
        for (unsigned int o = 0; o < numOutputs; ++o) {
            float const b = targetGains[static_cast<std::size_t>(i) * numOutputs + o];
            if (b != 0.0f)
                vDSP_vsma(inputs[i], 1, &b, outputs[o], 1, outputs[o], 1, numFrames);
        }
    }
}

void SignalMatrix::AdvanceHeld(unsigned long numFrames)
{
    // The clock of mix(), piece by piece.
    if (numFrames == 0)
        return;
    advancePeriodIfComplete();
    while (numFrames > 0) {
        unsigned long const count = std::min(static_cast<unsigned long>(rampLength - rampPosition), numFrames);
        rampPosition += static_cast<int>(count);
        advancePeriodIfComplete();
        numFrames -= count;
    }
}

void SignalMatrix::ProcessAdding(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    mix(outputs, inputs, numFrames, activeInputs, false);
}

void SignalMatrix::Process(float** outputs, float** inputs, unsigned long numFrames, short const*)
{
    mix(outputs, inputs, numFrames, tarnodsp::allActiveInputs, true);
}

void SignalMatrix::mix(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs,
                       bool clearing)
{
    if (numFrames == 0)
        return;
    unsigned int first = numInputs;
    if (clearing) {
        for (unsigned int i = 0; i < numInputs; ++i) {
            if (tarnodsp::IsInputActive(activeInputs, i)) {
                first = i;
                break;
            }
        }
        if (first == numInputs) {
            for (unsigned int o = 0; o < numOutputs; ++o)
                vDSP_vclr(outputs[o], 1, numFrames);
            return;
        }
    }
    // A period shortened below the position reached counts as complete.
    advancePeriodIfComplete();
    // Held gains: the period ends within the block change nothing, and the
    // block is one steady pass instead of a pass per piece.
    if (steadyGains && pendingAreTargets && rampLength > 0 &&
        mixSteady(outputs, inputs, 0, numFrames, activeInputs, clearing ? first : numInputs)) {
        rampPosition = static_cast<int>((static_cast<unsigned long>(rampPosition) + numFrames) %
                                        static_cast<unsigned long>(rampLength));
        return;
    }

    unsigned long offset = 0;
    unsigned long remaining = numFrames;
    while (remaining > 0) {
        unsigned long const count =
            std::min(static_cast<unsigned long>(rampLength - rampPosition), remaining);
        float const inverseLength = 1.0f / static_cast<float>(rampLength);
        float const p0 = static_cast<float>(rampPosition);
        float const p1 = static_cast<float>(rampPosition + static_cast<long>(count));
        if (mixSteady(outputs, inputs, offset, count, activeInputs, clearing ? first : numInputs)) {
            rampPosition += static_cast<int>(count);
            advancePeriodIfComplete();
            remaining -= count;
            offset += count;
            continue;
        }
        for (unsigned int i = 0; i < numInputs; ++i) {
            if (!tarnodsp::IsInputActive(activeInputs, i))
                continue;
            bool const writing = clearing && i == first;
            float const* in = inputs[i] + offset;
            for (unsigned int o = 0; o < numOutputs; ++o) {
                std::size_t const index = static_cast<std::size_t>(i) * numOutputs + o;
                float const a = startGains[index];
                float const b = targetGains[index];
                float* out = outputs[o] + offset;
                if (a == b) {
                    if (writing) {
                        vDSP_vsmul(in, 1, &b, out, 1, count);
                    } else if (b != 0.0f) {
                        vDSP_vsma(in, 1, &b, out, 1, out, 1, count);
                    }
                    continue;
                }
                float const g0 = p0 * inverseLength * (b - a) + a;
                float const g1 = p1 * inverseLength * (b - a) + a;
                float const step = count > 1 ? (g1 - g0) / static_cast<float>(count - 1) : 0.0f;
                // g0 + k * step rather than a running sum: no rounding
                // drift over long periods, and the loop vectorises.
                int const pieceLength = static_cast<int>(count);  // within one period
                if (writing) {
                    for (int k = 0; k < pieceLength; ++k)
                        out[k] = (g0 + static_cast<float>(k) * step) * in[k];
                } else {
                    for (int k = 0; k < pieceLength; ++k)
                        out[k] += (g0 + static_cast<float>(k) * step) * in[k];
                }
            }
        }
        rampPosition += static_cast<int>(count);
        advancePeriodIfComplete();
        remaining -= count;
        offset += count;
    }
}

bool SignalMatrix::mixSteady(float** outputs, float** inputs, unsigned long offset, unsigned long count,
                             short const* activeInputs, unsigned int writer)
{
    if (numInputs > kSteadyInputs || !steadyGains)
        return false;
    // The outputs' span: an input outside it is none of them.
    float* lowest = nullptr;
    float* highest = nullptr;
    for (unsigned int o = 0; o < numOutputs; ++o) {
        lowest = o == 0 || std::less<float*>()(outputs[o], lowest) ? outputs[o] : lowest;
        highest = o == 0 || std::less<float*>()(highest, outputs[o]) ? outputs[o] : highest;
    }
    unsigned int active[kSteadyInputs];
    unsigned int numActive = 0;
    for (unsigned int i = 0; i < numInputs; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i))
            continue;
        // Mixing in place reads outputs already written: the per-input
        // passes define that order, so leave it to them.
        bool const outside =
            numOutputs == 0 || std::less<float*>()(inputs[i], lowest) || std::less<float*>()(highest, inputs[i]);
        for (unsigned int o = 0; o < numOutputs && !outside; ++o)
            if (outputs[o] == inputs[i])
                return false;
        active[numActive++] = i;
    }
    float const* xs[kSteadyInputs];
    float gains[kSteadyInputs];
    // The rows in locals: each kernel call would otherwise reload them.
    unsigned int const* const sizes = rowSizes.data();
    unsigned int const* const rowIn = rowInputs.data();
    float const* const rowGain = rowGains.data();
    bool const allActive = numActive == numInputs;
    bool const hasWriter = writer < numInputs;
#if VORN_AVX2_KERNELS
    bool const rowsInTiles = KernelForm::Current() == KernelForm::Avx2 && count % 64 == 0;
#endif
    for (unsigned int o = 0; o < numOutputs; ++o) {
        unsigned int used = 0;
        bool writing = false;
        // Every input active: the inputs of nonzero gain found with the
        // period, where the writer (which sets the output even with a
        // silent gain) is among them or there is none.
        std::size_t const row = static_cast<std::size_t>(o) * numInputs;
        unsigned int const size = sizes[o];
        if (allActive && (!hasWriter || (size > 0 && rowIn[row] == writer))) {
            if (size == 0)
                continue;
#if VORN_AVX2_KERNELS
            if (rowsInTiles) {
                accumulateRowEight(outputs[o] + offset, inputs, rowIn + row, offset, rowGain + row, size, hasWriter,
                                   count);
                continue;
            }
#endif
            for (unsigned int m = 0; m < size; ++m)
                xs[m] = inputs[rowIn[row + m]] + offset;
            accumulateSteady(outputs[o] + offset, xs, rowGain + row, size, hasWriter, count);
            continue;
        }
        for (unsigned int a = 0; a < numActive; ++a) {
            unsigned int const i = active[a];
            float const g = targetGains[static_cast<std::size_t>(i) * numOutputs + o];
            bool const writes = i == writer;
            // A silent gain adds nothing, but the writing input still sets the output.
            if (g == 0.0f && !writes)
                continue;
            writing = writing || writes;
            xs[used] = inputs[i] + offset;
            gains[used] = g;
            ++used;
        }
        if (used > 0)
            accumulateSteady(outputs[o] + offset, xs, gains, used, writing, count);
    }
    return true;
}

}  // namespace Vorn
