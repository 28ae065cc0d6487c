/*
 * Mixes inputs into outputs with one gain per pair, ramped in fixed periods. A law's row enters
 * newGains in SetSourcePosition, moves to targetGains at one period end and to currentGains at the
 * next. The three processing calls share processChunks, which cuts a block wherever a period ends.
 * The audible marks and live lists are derived from the gain rows, so code that changes a row must
 * call refreshAudible afterwards.
 */
#include "pan/VornAmplitudePanning.h"

#include "filters/VornMixKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vorn {

namespace {

// Longest period we accept, in samples (keeps float -> int conversion defined).
constexpr float kMaxRampLength = 1073741824.f;

// g * x and y + g * x are x * g and x * g + y to the bit.
inline void writeConstant(float* y, float const* x, float g, int n)
{
    MixKernels::Scale(y, x, g, static_cast<unsigned long>(n));
}

inline void addConstant(float* y, float const* x, float g, int n)
{
    MixKernels::AddScaled(y, x, g, static_cast<unsigned long>(n));
}

// Each gain is computed from k rather than summed from sample to sample, so rounding does not
// build up. The two buffers must not overlap.
inline void writeRamp(float* __restrict y, float const* __restrict x, float g0, float step, int n)
{
    for (int k = 0; k < n; ++k)
        y[k] = (g0 + static_cast<float>(k) * step) * x[k];
}

inline void addRamp(float* __restrict y, float const* __restrict x, float g0, float step, int n)
{
    for (int k = 0; k < n; ++k)
        y[k] += (g0 + static_cast<float>(k) * step) * x[k];
}

}  // namespace

AmplitudePanning::AmplitudePanning(unsigned int numInputs_, unsigned int numOutputs_)
{
    numInputs = numInputs_;
    numOutputs = numOutputs_;
    sourcePositions.assign(numInputs_, CartesianVector());
    std::size_t const size = static_cast<std::size_t>(numInputs_) * numOutputs_;
    currentGains.assign(size, 0.f);
    targetGains.assign(size, 0.f);
    newGains.assign(size, 0.f);
    audible.assign(numOutputs_, 0);
    liveOutputs.assign(size, 0);
    liveCount.assign(numInputs_, 0);
    // 30 ms is 1440 samples at 48000 Hz. At least one sample is kept, because the next line
    // divides by the length.
    rampLength = std::max(1, static_cast<int>(0.03f * samplerate));
    inverseRampLength = 1.f / static_cast<float>(rampLength);
}

// Keeps the gains that both sizes share and sets the others to 0. numInputs and numOutputs must
// still hold the old sizes here, since they give the old row stride: going from 2 to 3 outputs,
// input 1's first gain moves from index 2 to index 3. The live lists come out empty, so the caller
// must update its count and then call refreshAudible.
void AmplitudePanning::resizeGains(unsigned int inputs, unsigned int outputs)
{
    auto relayout = [&](std::vector<float>& gains) {
        std::vector<float> resized(static_cast<std::size_t>(inputs) * outputs, 0.f);
        unsigned int const rows = std::min(inputs, numInputs);
        unsigned int const columns = std::min(outputs, numOutputs);
        for (unsigned int i = 0; i < rows; ++i)
            for (unsigned int j = 0; j < columns; ++j)
                resized[static_cast<std::size_t>(i) * outputs + j] =
                    gains[static_cast<std::size_t>(i) * numOutputs + j];
        gains.swap(resized);
    };
    relayout(currentGains);
    relayout(targetGains);
    relayout(newGains);
    liveOutputs.assign(static_cast<std::size_t>(inputs) * outputs, 0);
    liveCount.assign(inputs, 0);
}

void AmplitudePanning::SetNumInputs(unsigned int n)
{
    resizeGains(n, numOutputs);
    numInputs = n;
    // An added source starts at the default position with zero gains; its row is not computed
    // until a position is set.
    sourcePositions.resize(n, CartesianVector());
    refreshAudible();
}

void AmplitudePanning::SetNumOutputs(unsigned int n)
{
    resizeGains(numInputs, n);
    numOutputs = n;
    refreshAudible();
}

void AmplitudePanning::SetInterpolationTime(float milliseconds)
{
    // The negated test below also catches a NaN, which ends up as a period of one sample.
    float const samples = (0.001f * samplerate) * milliseconds;
    int const oldLength = rampLength;
    // A period shorter than one sample would stall the processing.
    if (!(samples >= 1.f))
        rampLength = 1;
    else if (samples >= kMaxRampLength)
        rampLength = static_cast<int>(kMaxRampLength);
    else
        rampLength = static_cast<int>(samples);
    // For example, position 720 of 1440 becomes 240 of 480. The product is taken in long long
    // because it can exceed the int range.
    inverseRampLength = 1.f / static_cast<float>(rampLength);
    // The running period keeps the fraction it has done, so that the gains
    // go on from where they are instead of jumping along the ramp.
    if (oldLength > 0 && rampLength != oldLength)
        rampPosition = static_cast<int>(static_cast<long long>(rampPosition) * rampLength / oldLength);
    // Staying below the length leaves at least one sample to run before the period ends.
    if (rampPosition >= rampLength)
        rampPosition = rampLength - 1;
}

void AmplitudePanning::SetSamplerate(float samplerate_)
{
    // Refuses zero, negative and NaN rates, since durations are divided by the rate.
    if (!(samplerate_ > 0.f))
        return;
    // Both durations must be read before the rate is overwritten: 1440 samples at 48000 Hz are 30
    // ms, which become 2880 samples at 96000 Hz.
    float const periodMs = static_cast<float>(rampLength) * 1000.f / samplerate;
    float const positionMs = static_cast<float>(rampPosition) * 1000.f / samplerate;
    samplerate = samplerate_;
    SetInterpolationTime(periodMs);
    float const position = positionMs * samplerate * 0.001f;
    // Replaces the position that SetInterpolationTime has just rescaled by one worked out from the
    // elapsed time. The limit keeps the conversion to int defined.
    rampPosition = position >= 0.f ? static_cast<int>(std::min(position, kMaxRampLength)) : 0;
    if (rampPosition >= rampLength)
        rampPosition = rampLength - 1;
}

void AmplitudePanning::SetMaxBlockSize(unsigned int maxBlockSize) { buffersize = maxBlockSize; }

void AmplitudePanning::SetSourcePosition(unsigned int source, CartesianVector const& position,
                                         bool)
{
    if (source >= numInputs)
        return;
    sourcePositions[source] = position;
    float* row = newGainsRow(source);
    // The law writes straight into newGains. The ramp under way reads the other two arrays, so it
    // is not disturbed.
    convert(position, row, source);
    // A law's arithmetic can overflow for coordinates near the float range
    // (3e38); one NaN or inf gain would stay in the ramps and the mix.
    for (unsigned int k = 0; k < numOutputs; ++k)
        if (!std::isfinite(row[k]))
            row[k] = 0.f;
    refreshAudible();
}

void AmplitudePanning::SetSourcePositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    for (unsigned int i = 0; i < numInputs; ++i)
        SetSourcePosition(i, positions[i], false);
}

void AmplitudePanning::GetGains(float* gains) const
{
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!newGains.empty())
        std::memcpy(gains, newGains.data(), newGains.size() * sizeof(float));
}

// Every change of a row comes through here.
void AmplitudePanning::refreshAudible()
{
    periodRepeats = false;
    ++audibleRevision;
    audible.assign(numOutputs, 0);
    // Limited by both the array and the counts, so the indexes stay inside the arrays.
    std::size_t const n = std::min(targetGains.size(), static_cast<std::size_t>(numInputs) * numOutputs);
    for (std::size_t k = 0; k < n; ++k)
        if (currentGains[k] != 0.f || targetGains[k] != 0.f || newGains[k] != 0.f)
            audible[k % numOutputs] = 1;
    // The live lists follow the running ramp alone. A gain waiting in newGains marks its output
    // audible above, but is not mixed until endPeriod moves it into targetGains. With no live
    // output at all, the gains count as holding.
    bool holds = true;
    for (unsigned int i = 0; i < liveCount.size(); ++i) {
        unsigned int count = 0;
        std::size_t const row = static_cast<std::size_t>(i) * numOutputs;
        for (unsigned int j = 0; j < numOutputs && row + j < n; ++j)
            if (currentGains[row + j] != 0.f || targetGains[row + j] != 0.f) {
                // Entries are packed from the start of the input's own row, in rising output
                // order; there are at most numOutputs of them, so they cannot run into the next
                // row.
                liveOutputs[row + count++] = j;
                holds = holds && currentGains[row + j] == targetGains[row + j];
            }
        liveCount[i] = count;
    }
    liveGainsHold = holds;
}

void AmplitudePanning::MarkAudibleOutputs(unsigned char* marks) const
{
    if (audible.size() != numOutputs) {
        Pan::MarkAudibleOutputs(marks);
        return;
    }
    // Marks are combined with what the array already holds, so one array can gather several
    // panners.
    for (unsigned int j = 0; j < numOutputs; ++j)
        marks[j] |= audible[j];
}

void AmplitudePanning::endPeriod()
{
    rampPosition = 0;
    if (periodRepeats)
        return;
    // A period that ends where it began (every gain holding, none new)
    // changes nothing the marks and live outputs were made from: they stay,
    // and so does their revision (a new one makes each voice mark again).
    auto same = [](std::vector<float> const& a, std::vector<float> const& b) {
        // Compares bits, so 0 and -0 count as different; that costs no more than a copy and a
        // refresh.
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    if (same(currentGains, targetGains) && same(targetGains, newGains)) {
        periodRepeats = true;
        return;
    }
    // The order matters: the targets must be saved before the new rows replace them. Gains of 0, 1
    // and 0.5 (current, target, new) become 1, 0.5 and 0.5.
    std::copy(targetGains.begin(), targetGains.end(), currentGains.begin());
    std::copy(newGains.begin(), newGains.end(), targetGains.begin());
    refreshAudible();
}

// Makes the three rows alike, so the period that starts here has constant gains.
void AmplitudePanning::jumpToTargets()
{
    std::copy(newGains.begin(), newGains.end(), currentGains.begin());
    std::copy(newGains.begin(), newGains.end(), targetGains.begin());
    rampPosition = 0;
    startAtTargets = false;
    refreshAudible();
}

// firstPassInput overwrites the outputs and later inputs add to them, so it must be the first
// active input; -1 makes every input add.
void AmplitudePanning::processChunks(float** outputs, float** inputs, unsigned long numFrames,
                                     short const* activeInputs, int firstPassInput, float scale)
{
    if (startAtTargets)
        jumpToTargets();
    unsigned long offset = 0;
    unsigned long remaining = numFrames;
    while (remaining > 0) {
        // Without this a chunk could be 0 samples long and the loop would never finish.
        if (rampPosition >= rampLength)
            endPeriod();
        // With a length of 1440, position 1400 and a block of 512, the chunks are 40 and then 472
        // samples.
        int const chunk = static_cast<int>(
            std::min<unsigned long>(static_cast<unsigned long>(rampLength - rampPosition), remaining));
        float const startFraction = static_cast<float>(rampPosition) * inverseRampLength;
        float const endFraction = static_cast<float>(rampPosition + chunk) * inverseRampLength;

        for (unsigned int i = 0; i < numInputs; ++i) {
            if (!tarnodsp::IsInputActive(activeInputs, i))
                continue;
            bool const firstPass = static_cast<int>(i) == firstPassInput;
            float const* x = inputs[i] + offset;
            float const* current = currentGains.data() + static_cast<std::size_t>(i) * numOutputs;
            float const* target = targetGains.data() + static_cast<std::size_t>(i) * numOutputs;
            // Adding, an output both of whose gains are zero gets nothing:
            // only the live ones are visited.
            unsigned int const* live = liveOutputs.data() + static_cast<std::size_t>(i) * numOutputs;
            // The overwriting pass visits silent outputs too: writing with gain 0 is what clears
            // their old samples.
            unsigned int const visits = firstPass ? numOutputs : liveCount[i];
            for (unsigned int v = 0; v < visits; ++v) {
                unsigned int const j = firstPass ? v : live[v];
                float* y = outputs[j] + offset;
                float const o = current[j];
                float const t = target[j];
                if (t == o) {
                    if (firstPass)
                        writeConstant(y, x, t * scale, chunk);
                    else if (t != 0.f)
                        addConstant(y, x, t * scale, chunk);
                    continue;
                }
                float const g0 = (startFraction * (t - o) + o) * scale;
                float const g1 = (endFraction * (t - o) + o) * scale;
                // The last sample reaches g1: a whole period of 4 samples from 0 to 1 has gains 0,
                // 1/3, 2/3 and 1. A single sample has no interval to divide by and takes g0.
                float const step = chunk >= 2 ? (g1 - g0) / static_cast<float>(chunk - 1) : 0.f;
                if (firstPass)
                    writeRamp(y, x, g0, step, chunk);
                else
                    addRamp(y, x, g0, step, chunk);
            }
        }

        rampPosition += chunk;
        // Ending the period at once leaves the position below the length between blocks.
        if (rampPosition >= rampLength)
            endPeriod();
        offset += static_cast<unsigned long>(chunk);
        remaining -= static_cast<unsigned long>(chunk);
    }
}

void AmplitudePanning::ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                                     short const* activeInputs)
{
    if (numFrames == 0)
        return;
    processChunks(outputs, inputs, numFrames, activeInputs, -1);
}

void AmplitudePanning::ProcessAddingScaled(float** outputs, float** inputs, unsigned long numFrames, float scale)
{
    if (numFrames == 0)
        return;
    processChunks(outputs, inputs, numFrames, tarnodsp::allActiveInputs, -1, scale);
}

void AmplitudePanning::Process(float** outputs, float** inputs, unsigned long numFrames,
                               short const* activeInputs)
{
    if (numFrames == 0)
        return;
    // The first active input overwrites the outputs, which saves clearing them beforehand.
    int firstActive = -1;
    for (unsigned int i = 0; i < numInputs; ++i) {
        if (tarnodsp::IsInputActive(activeInputs, i)) {
            firstActive = static_cast<int>(i);
            break;
        }
    }
    // With nothing to overwrite the outputs they are zeroed here, and the ramp does not advance.
    if (firstActive < 0) {
        for (unsigned int j = 0; j < numOutputs; ++j)
            std::memset(outputs[j], 0, numFrames * sizeof(float));
        return;
    }
    processChunks(outputs, inputs, numFrames, activeInputs, firstActive);
}

}  // namespace Vorn
