/*
 * Turns two input channels into two ears by filtering their sum and their difference separately
 * and then recombining them. Process and ProcessAdding fill the two scratch buffers, and render
 * filters these in place and writes or adds the ears. PrepareTogether does the filtering ahead for
 * many panners and leaves pointers to the results, which the next matching ProcessAdding only has
 * to add. The vector helpers keep the arithmetic order of the scalar loops and hand the last
 * frames back to them.
 */
#include "pan/VornBinauralPanningIACCModel.h"

#include "accelerate/VectorOps.h"
#include "filters/VornKernelForm.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Vorn {

namespace {

// True when [p, p + n) and [q, q + n) are the same range or do not meet:
// then eight frames a step give what the frame-by-frame loop gives.
bool sameOrApart(float const* p, float const* q, unsigned long n)
{
    // The differences are unsigned, so the one that would be negative wraps to a huge value and
    // passes; the other decides. With n = 8 the ranges span 32 bytes: starts 16 bytes apart fail,
    // 32 bytes apart pass.
    auto const a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(q);
    std::uintptr_t const bytes = n * sizeof(float);
    return a == b || (a - b >= bytes && b - a >= bytes);
}

#if VORN_AVX2_KERNELS
// The frames of add eight at a time: the same additions. Returns how many
// frames it did.
__attribute__((target("avx2"))) unsigned long addEight(float* left, float* right, float const* s, float const* d,
                                                      unsigned long n)
{
    unsigned long i = 0;
    // Stops at the last full group of eight: n = 20 does 16 frames, returns 16, and the caller's
    // loop does the other 4.
    for (; i + 8 <= n; i += 8) {
        __m256 const a = _mm256_loadu_ps(s + i), b = _mm256_loadu_ps(d + i);
        _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), _mm256_add_ps(a, b)));
        _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), _mm256_sub_ps(a, b)));
    }
    return i;
}

// The sum and difference of two scaled inputs, eight frames at a time.
__attribute__((target("avx2"))) unsigned long sumAndDifferenceEight(float* s, float* d, float const* a,
                                                                   float const* b, float g, float k, unsigned long n)
{
    __m256 const gain = _mm256_set1_ps(g), scale = _mm256_set1_ps(k);
    unsigned long i = 0;
    for (; i + 8 <= n; i += 8) {
        // Both inputs are loaded before either result is stored, so s or d may be the same buffer
        // as a or b.
        __m256 const l = _mm256_mul_ps(_mm256_loadu_ps(a + i), gain);
        __m256 const r = _mm256_mul_ps(_mm256_loadu_ps(b + i), gain);
        _mm256_storeu_ps(s + i, _mm256_mul_ps(_mm256_add_ps(l, r), scale));
        _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_sub_ps(l, r), scale));
    }
    return i;
}
#endif

// s = (a g + b g) k and d = (a g - b g) k, frame by frame.
void sumAndDifference(float* s, float* d, float const* a, float const* b, float g, float k, unsigned long n)
{
    unsigned long i = 0;
#if VORN_AVX2_KERNELS
    // Partly overlapping buffers would let a store change frames not yet read, which the scalar
    // loop handles in its own order. s and d must also differ, since both results are written.
    if (KernelForm::Current() == KernelForm::Avx2 && sameOrApart(s, d, n) && sameOrApart(s, a, n) &&
        sameOrApart(s, b, n) && sameOrApart(d, a, n) && sameOrApart(d, b, n) && s != d)
        i = sumAndDifferenceEight(s, d, a, b, g, k, n);
#endif
    for (; i < n; ++i) {
        float const l = a[i] * g, r = b[i] * g;
        s[i] = (l + r) * k;
        d[i] = (l - r) * k;
    }
}

}  // namespace

float const BinauralPanningIACC::ISCC_4_4_KEMAR_diffuse_44[16] = {
    0.501261f, -1.933375f, 0.947239f, -1.926606f, 0.940695f, -1.949527f, 0.950952f, -1.961725f, 0.962924f,
    0.0f,      0.0f,       0.0f,      0.0f,       0.0f,      0.0f,       0.0f};
float const BinauralPanningIACC::IDCC_4_4_KEMAR_diffuse_44[16] = {
    0.496764f, -1.917755f, 0.931358f, -1.924767f, 0.9381f, -1.980399f, 0.981319f, -1.960149f, 0.961326f,
    0.0f,      0.0f,       0.0f,      0.0f,       0.0f,    0.0f,       0.0f};

Pan* BinauralPanningIACC::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // A single input has no second channel to form a difference with, so it gets the NullPanning
    // too.
    if (numOutputs != 2 || numInputs <= 1)
        return new NullPanning(numOutputs);
    return new BinauralPanningIACC(numInputs, 2);
}

// Both cascades are built with two stages to match the tables, which hold one gain and 2 * 4 stage
// values. The scratch size, at least 512 frames, is also the longest block the processing methods
// accept.
BinauralPanningIACC::BinauralPanningIACC(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), sumFilter(2), differenceFilter(2)
{
    sumScratch.assign(std::max(512u, buffersize), 0.0f);
    differenceScratch.assign(std::max(512u, buffersize), 0.0f);
    loadTables();
}

void BinauralPanningIACC::loadTables()
{
    sumFilter.SetCoefficients(const_cast<float*>(ISCC_4_4_KEMAR_diffuse_44), false);
    differenceFilter.SetCoefficients(const_cast<float*>(IDCC_4_4_KEMAR_diffuse_44), false);
}

void BinauralPanningIACC::SetSamplerate(float sr)
{
    // Both filters get the new rate before the tables are loaded again, so that the load takes
    // place at that rate.
    samplerate = sr;
    sumFilter.SetSamplerate(sr);
    differenceFilter.SetSamplerate(sr);
    loadTables();
}

void BinauralPanningIACC::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // The scratch buffers only grow; a smaller block size leaves them as they are.
    if (sumScratch.size() < n)
        sumScratch.assign(n, 0.0f);
    if (differenceScratch.size() < n)
        differenceScratch.assign(n, 0.0f);
    sumFilter.SetMaxBlockSize(n);
    differenceFilter.SetMaxBlockSize(n);
}

void BinauralPanningIACC::Clear()
{
    // Otherwise the next ProcessAdding could add a block that was filtered before the clear.
    preparedInputs = nullptr;
    sumFilter.Clear();
    differenceFilter.Clear();
}

void BinauralPanningIACC::SetFilterCrossFadeTime(float ms)
{
    sumFilter.SetCrossFadeTime(ms);
    differenceFilter.SetCrossFadeTime(ms);
}

// Expects the scaled sum and difference in the scratch buffers and overwrites them with their
// filtered versions. If the filters changed nothing, inputs 1 and 0.5 with a scale of 1 would give
// s = 1.5 and d = 0.5, hence left 2 and right 1: each ear would get back its own input, doubled.
void BinauralPanningIACC::render(float** outputs, unsigned long n, bool adding)
{
    float* s = sumScratch.data();
    float* d = differenceScratch.data();
    // Both filters steady: their cascades side by side.
    BiquadCascade* steady[2] = {sumFilter.BeginSteadyBlock(), differenceFilter.BeginSteadyBlock()};
    // A null cascade means that a fade is running. Then both filters take the ProcessBlock path,
    // even if only one of them is fading.
    if (steady[0] != nullptr && steady[1] != nullptr && steady[0]->GetNumStages() == steady[1]->GetNumStages()) {
        float* io[2] = {s, d};
        BiquadCascade::ProcessSideBySide(steady, io, io, 2, n);
    } else {
        sumFilter.ProcessBlock(s, s, n, false);
        differenceFilter.ProcessBlock(d, d, n, false);
    }
    if (adding) {
        add(outputs, s, d, n);
    } else {
        for (unsigned long i = 0; i < n; ++i) {
            float const l = s[i] + d[i];
            float const r = s[i] - d[i];
            outputs[0][i] = l;
            outputs[1][i] = r;
        }
    }
}

// Frame order matters when an output is also a source. If left is s, with s = d = 1, left becomes
// 1 + 2 = 3 and right then gains 3 - 1 = 2; the vector form, having loaded s earlier, would add 0.
void BinauralPanningIACC::add(float** outputs, float const* s, float const* d, unsigned long n)
{
    unsigned long i = 0;
#if VORN_AVX2_KERNELS
    float* const left = outputs[0];
    float* const right = outputs[1];
    // Outputs that are an input, or each other, keep the frame-by-frame order.
    if (KernelForm::Current() == KernelForm::Avx2 && left != right && sameOrApart(left, right, n) &&
        sameOrApart(left, s, n) && left != s && sameOrApart(left, d, n) && left != d && sameOrApart(right, s, n) &&
        right != s && sameOrApart(right, d, n) && right != d)
        i = addEight(left, right, s, d, n);
#endif
    for (; i < n; ++i) {
        outputs[0][i] += s[i] + d[i];
        outputs[1][i] += s[i] - d[i];
    }
}

void BinauralPanningIACC::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    bool const first = tarnodsp::IsInputActive(activeInputs, 0);
    // The numInputs test comes first so that neither the flag nor the buffer of a missing second
    // input is read.
    bool const second = numInputs > 1 && tarnodsp::IsInputActive(activeInputs, 1);
    if ((!first && !second) || n > sumScratch.size()) {
        // A block longer than the scratch gives silence, as two inactive inputs do, and the
        // filters do not advance.
        std::fill(outputs[0], outputs[0] + n, 0.0f);
        std::fill(outputs[1], outputs[1] + n, 0.0f);
        return;
    }
    float const k = BinauralSqrt2;
    float* s = sumScratch.data();
    float* d = differenceScratch.data();
    for (unsigned long i = 0; i < n; ++i) {
        // An inactive input counts as zero, but the active one still reaches both filters. The
        // inputs are read in full before render writes, so outputs may share their buffers.
        float const l = first ? inputs[0][i] : 0.0f;
        float const r = second ? inputs[1][i] : 0.0f;
        s[i] = (l + r) * k;
        d[i] = (l - r) * k;
    }
    render(outputs, n, false);
}

void BinauralPanningIACC::PrepareTogether(BinauralPanningIACC* const* panners, float** const* inputs,
                                          float const* scales, unsigned int count, unsigned long n,
                                          float* const* filtered)
{
    constexpr unsigned int MaxCascades = BiquadCascade::MaxSideBySide;
    BiquadCascade* cascades[MaxCascades];
    float* io[MaxCascades];
    unsigned int waiting = 0;
    // Filters the waiting buffers in place, so their final content exists only after this call. A
    // panner must appear once per call: filling its scratch again would overwrite a block still
    // waiting here.
    auto flush = [&] {
        BiquadCascade::ProcessSideBySide(cascades, io, io, waiting, n);
        waiting = 0;
    };
    for (unsigned int j = 0; j < count; ++j) {
        BinauralPanningIACC& p = *panners[j];
        // Dropped before the checks, so a panner skipped below does all the work in its own
        // ProcessAdding.
        p.preparedInputs = nullptr;
        if (p.numInputs < 2 || n > p.sumScratch.size())
            continue;
        // The sum and difference of the inputs as scaled, as ProcessAdding
        // makes them from the scaled inputs.
        float const k = std::sqrt(static_cast<float>(p.numInputs) * 0.5f) * BinauralSqrt2;
        // The scale is applied to each input before the sum, and k after it. Folding both into one
        // factor could round differently and break the match with ProcessAdding.
        float const g = scales[j];
        float* s = filtered ? filtered[2 * j] : p.sumScratch.data();
        float* d = filtered ? filtered[2 * j + 1] : p.differenceScratch.data();
        sumAndDifference(s, d, inputs[j][0], inputs[j][1], g, k, n);
        BiquadCascade* steady[2] = {p.sumFilter.BeginSteadyBlock(), p.differenceFilter.BeginSteadyBlock()};
        // The shared run takes only steady two-stage cascades; a panner with a fade running is
        // filtered at once by itself.
        if (steady[0] == nullptr || steady[1] == nullptr || steady[0]->GetNumStages() != 2 ||
            steady[1]->GetNumStages() != 2) {
            p.sumFilter.ProcessBlock(s, s, n, false);
            p.differenceFilter.ProcessBlock(d, d, n, false);
        } else {
            // Room is checked for two, so a panner's sum and difference always run in the same
            // group.
            if (waiting + 2 > MaxCascades)
                flush();
            cascades[waiting] = steady[0];
            io[waiting++] = s;
            cascades[waiting] = steady[1];
            io[waiting++] = d;
        }
        p.preparedInputs = inputs[j];
        p.preparedFrames = n;
        p.preparedSum = s;
        p.preparedDifference = d;
    }
    // Runs the last, possibly partial, group; without it those panners would add unfiltered
    // samples.
    flush();
}

void BinauralPanningIACC::ProcessAdding(float** outputs, float** inputs, unsigned long n, short const*)
{
    if (preparedInputs != nullptr) {
        // The match is on the array pointer and the length, not on the samples, so the inputs must
        // not change in between. The mark is cleared whether or not it matches, so a prepared
        // block is used at most once.
        bool const mine = preparedInputs == inputs && preparedFrames == n;
        preparedInputs = nullptr;
        if (mine) {
            add(outputs, preparedSum, preparedDifference, n);
            return;
        }
    }
    // Returning leaves the outputs as they were, keeping what others have already added to them.
    if (numInputs < 2 || n > sumScratch.size())
        return;
    // The level grows with the number of inputs although two are read: 2 inputs give a factor of
    // 1, as in Process, and 8 give sqrt(4) = 2.
    float const k = std::sqrt(static_cast<float>(numInputs) * 0.5f) * BinauralSqrt2;
    float* s = sumScratch.data();
    float* d = differenceScratch.data();
    for (unsigned long i = 0; i < n; ++i) {
        s[i] = (inputs[0][i] + inputs[1][i]) * k;
        d[i] = (inputs[0][i] - inputs[1][i]) * k;
    }
    render(outputs, n, true);
}

}  // namespace Vorn
