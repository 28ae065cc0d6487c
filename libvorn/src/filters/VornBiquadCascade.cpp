#include "filters/VornBiquadCascade.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "accelerate/FloatingPointMode.h"
#include "filters/VornAvx2Transpose.h"
#include "filters/VornKernelForm.h"
#include "filters/VornSettledState.h"

#include <algorithm>
#include <cstring>

#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Vorn {

namespace {
// Settled stages are let go (and the stages after one, which may have a
// large gain at low frequencies, would carry its cycle on). The next stage's
// input memory is this one's output memory: it goes too, so that the two
// stay equal.
inline void releaseSettled(float* st, unsigned int stages)
{
    // While the input plays (its last sample is the first memory) nothing
    // cycles: one comparison is all it costs then.
    if (stages == 0 || !IsSettled(st[0]))
        return;
    for (unsigned int k = 0; k < stages; ++k) {
        float* s = st + 4 * k;
        if (!(IsSettled(s[0]) && IsSettled(s[1]) && IsSettled(s[2]) && IsSettled(s[3])))
            continue;
        s[0] = s[1] = s[2] = s[3] = 0.0f;
        if (k + 1 < stages && IsSettled(s[4]) && IsSettled(s[5]))
            s[4] = s[5] = 0.0f;
    }
}
}  // namespace

BiquadCascade::BiquadCascade(unsigned int stages) : numStages(stages), gain(1.0f)
{
    order = 2 * stages;
    values.assign(8 * stages, 0.0f);
}

#if VORN_AVX2_KERNELS
namespace {

// Up to eight stages of one cascade, one stage per lane, pipelined: at step m
// lane k runs sample m - k, its input the output lane k - 1 made one step
// before. Each lane makes the scalar loop's operations in its order, so the
// output is the same to the bit; what changes is that the stages' recursions
// overlap instead of following each other sample by sample.
__attribute__((target("avx2"))) void runPipelined(float* state, float const* taps, unsigned int stages, float g,
                                                  float* out, float const* in, unsigned long n)
{
    alignas(32) float lanes[6][8] = {};  // t0..t3, then unused
    alignas(32) float st[4][8] = {};
    for (unsigned int k = 0; k < stages; ++k)
        for (int v = 0; v < 4; ++v) {
            lanes[v][k] = taps[4 * k + v];
            st[v][k] = state[4 * k + v];
        }
    __m256 const t0 = _mm256_load_ps(lanes[0]), t1 = _mm256_load_ps(lanes[1]);
    __m256 const t2 = _mm256_load_ps(lanes[2]), t3 = _mm256_load_ps(lanes[3]);
    __m256 x1 = _mm256_load_ps(st[0]), x2 = _mm256_load_ps(st[1]);
    __m256 y1 = _mm256_load_ps(st[2]), y2 = _mm256_load_ps(st[3]);
    __m256i const up = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    __m256i const laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    long const last = static_cast<long>(stages) - 1;
    long const steps = static_cast<long>(n) + last;
    __m256 x = _mm256_setzero_ps();
    alignas(32) float y[8];
    for (long m = 0; m < steps; ++m) {
        float const first = m < static_cast<long>(n) ? in[m] * g : 0.0f;
        x = _mm256_blend_ps(x, _mm256_set1_ps(first), 1);
        __m256 const r = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t1, x2), _mm256_mul_ps(t0, x1)),
                                        _mm256_mul_ps(t2, y1)),
                          _mm256_mul_ps(t3, y2)),
            x);
        if (m >= last && m < static_cast<long>(n)) {
            // Every stage on a sample of the block.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = r;
        } else {
            // Filling or draining: only lanes k with 0 <= m - k < n run.
            __m256i const lo = _mm256_set1_epi32(static_cast<int>(m - static_cast<long>(n)));
            __m256i const hi = _mm256_set1_epi32(static_cast<int>(m + 1));
            __m256 const on = _mm256_castsi256_ps(
                _mm256_and_si256(_mm256_cmpgt_epi32(laneIndex, lo), _mm256_cmpgt_epi32(hi, laneIndex)));
            x2 = _mm256_blendv_ps(x2, x1, on);
            x1 = _mm256_blendv_ps(x1, x, on);
            y2 = _mm256_blendv_ps(y2, y1, on);
            y1 = _mm256_blendv_ps(y1, r, on);
        }
        if (m >= last) {
            _mm256_store_ps(y, r);
            out[m - last] = y[last];
        }
        x = _mm256_permutevar8x32_ps(r, up);
    }
    _mm256_store_ps(st[0], x1);
    _mm256_store_ps(st[1], x2);
    _mm256_store_ps(st[2], y1);
    _mm256_store_ps(st[3], y2);
    for (unsigned int k = 0; k < stages; ++k)
        for (int v = 0; v < 4; ++v)
            state[4 * k + v] = st[v][k];
}

}  // namespace
#endif

void BiquadCascade::Process(float* out, float* in, unsigned long n)
{
    accelerate::EnableFlushToZero();
    unsigned int const stages = numStages;
    float const g = gain;
    float* const st = memories();
    float const* const c = coefficients();
#if VORN_AVX2_KERNELS
    if (stages >= 2 && KernelForm::Current() == KernelForm::Avx2) {
        // Eight stages at a time; the gain goes with the first eight.
        for (unsigned int first = 0; first < stages; first += 8) {
            unsigned int const count = std::min(8u, stages - first);
            runPipelined(st + 4 * first, c + 4 * first, count, first == 0 ? g : 1.0f, out, first == 0 ? in : out, n);
        }
        releaseSettled(st, stages);
        return;
    }
#endif
    for (unsigned long i = 0; i < n; ++i) {
        float x = in[i] * g;
        for (unsigned int k = 0; k < stages; ++k) {
            float* s = st + 4 * k;
            float const* t = c + 4 * k;
            float const y = t[1] * s[1] + t[0] * s[0] + t[2] * s[2] + t[3] * s[3] + x;
            s[3] = s[2];
            s[2] = y;
            s[1] = s[0];
            s[0] = x;
            x = y;
        }
        out[i] = x;
    }
    releaseSettled(st, stages);
}

#if VORN_AVX2_KERNELS
namespace {

// One frame of every lane: y = t1 s1 + t0 s0 + t2 s2 + t3 s3 + x, stage after stage.
template <int G>
__attribute__((target("avx2"), always_inline)) inline void eightStep(__m256 (&x)[G], __m256 const (&g)[G],
                                                                     __m256 const (*t)[4][G], __m256 (*st)[4][G],
                                                                     unsigned int stages)
{
    for (int r = 0; r < G; ++r)
        x[r] = _mm256_mul_ps(x[r], g[r]);
    for (unsigned int k = 0; k < stages; ++k)
        for (int r = 0; r < G; ++r) {
            __m256* s = &st[k][0][0];
            __m256 const* c = &t[k][0][0];
            __m256 y = _mm256_add_ps(_mm256_mul_ps(c[1 * G + r], s[1 * G + r]), _mm256_mul_ps(c[0 * G + r], s[0 * G + r]));
            y = _mm256_add_ps(y, _mm256_mul_ps(c[2 * G + r], s[2 * G + r]));
            y = _mm256_add_ps(y, _mm256_mul_ps(c[3 * G + r], s[3 * G + r]));
            y = _mm256_add_ps(y, x[r]);
            s[3 * G + r] = s[2 * G + r];
            s[2 * G + r] = y;
            s[1 * G + r] = s[0 * G + r];
            s[0 * G + r] = x[r];
            x[r] = y;
        }
}

// Eight frames from frame i of up to 8 G lanes, transposed: rows[r][f] is
// frame f of register r's lanes (lanes past count read as zero).
template <int G>
__attribute__((target("avx2"), always_inline)) inline void loadTile(__m256 (&rows)[G][8], float const* const* inputs,
                                                                   unsigned int count, unsigned long i)
{
    for (int r = 0; r < G; ++r) {
        for (unsigned int l = 0; l < 8; ++l)
            rows[r][l] = 8 * r + l < count ? _mm256_loadu_ps(inputs[8 * r + l] + i) : _mm256_setzero_ps();
        avx2::Transpose8(rows[r]);
    }
}

// loadTile's inverse, for the lanes below count.
template <int G>
__attribute__((target("avx2"), always_inline)) inline void storeTile(__m256 (&rows)[G][8], float* const* outputs,
                                                                    unsigned int count, unsigned long i)
{
    for (int r = 0; r < G; ++r) {
        avx2::Transpose8(rows[r]);
        for (unsigned int l = 0; l < 8 && 8 * r + l < count; ++l)
            _mm256_storeu_ps(outputs[8 * r + l] + i, rows[r][l]);
    }
}

// One frame of the lanes, through v (8 G floats).
template <int G>
__attribute__((target("avx2"), always_inline)) inline void loadFrame(__m256 (&x)[G], float* v,
                                                                    float const* const* inputs, unsigned int count,
                                                                    unsigned long i)
{
    for (unsigned int l = 0; l < 8 * G; ++l)
        v[l] = l < count ? inputs[l][i] : 0.0f;
    for (int r = 0; r < G; ++r)
        x[r] = _mm256_load_ps(v + 8 * r);
}

template <int G>
__attribute__((target("avx2"), always_inline)) inline void storeFrame(__m256 const (&x)[G], float* v,
                                                                     float* const* outputs, unsigned int count,
                                                                     unsigned long i)
{
    for (int r = 0; r < G; ++r)
        _mm256_store_ps(v + 8 * r, x[r]);
    for (unsigned int l = 0; l < count; ++l)
        outputs[l][i] = v[l];
}

// G registers of eight cascades each, side by side: lane l of register g is
// cascade 8 g + l. The scalar loop's operations in its order, so the same
// results to the bit. Coefficients, state and gains come laid out per stage
// and value as lanes (t[(4 k + j) * 8 G + lane]); the state goes back there.
template <int G>
__attribute__((target("avx2"))) void sideBySideEight(float* state, float const* taps, float const* gains,
                                                     unsigned int stages, float* const* outputs,
                                                     float const* const* inputs, unsigned int count, unsigned long n)
{
    constexpr unsigned int L = 8 * G;
    constexpr unsigned int MaxStages = 32;
    __m256 t[MaxStages][4][G], st[MaxStages][4][G], g[G];
    for (int r = 0; r < G; ++r)
        g[r] = _mm256_loadu_ps(gains + 8 * r);
    for (unsigned int k = 0; k < stages; ++k)
        for (unsigned int j = 0; j < 4; ++j)
            for (int r = 0; r < G; ++r) {
                t[k][j][r] = _mm256_loadu_ps(taps + (4 * k + j) * L + 8 * r);
                st[k][j][r] = _mm256_loadu_ps(state + (4 * k + j) * L + 8 * r);
            }
    unsigned long i = 0;
    // Eight frames of the lanes at a time, transposed in and out.
    for (; i + 8 <= n; i += 8) {
        __m256 rows[G][8];
        loadTile<G>(rows, inputs, count, i);
        for (unsigned int f = 0; f < 8; ++f) {
            __m256 x[G];
            for (int r = 0; r < G; ++r)
                x[r] = rows[r][f];
            eightStep<G>(x, g, t, st, stages);
            for (int r = 0; r < G; ++r)
                rows[r][f] = x[r];
        }
        storeTile<G>(rows, outputs, count, i);
    }
    for (; i < n; ++i) {
        alignas(32) float v[8 * G];
        __m256 x[G];
        loadFrame<G>(x, v, inputs, count, i);
        eightStep<G>(x, g, t, st, stages);
        storeFrame<G>(x, v, outputs, count, i);
    }
    for (unsigned int k = 0; k < stages; ++k)
        for (unsigned int j = 0; j < 4; ++j)
            for (int r = 0; r < G; ++r)
                _mm256_storeu_ps(state + (4 * k + j) * L + 8 * r, st[k][j][r]);
}

// One frame of stagesInRegisters.
template <int G, int S>
__attribute__((target("avx2"), always_inline)) inline void chainStep(__m256 (&x)[G], __m256 const (&g)[G],
                                                                     __m256 (&in1)[G], __m256 (&in2)[G],
                                                                     __m256 (&y1)[S][G], __m256 (&y2)[S][G],
                                                                     float const* taps, unsigned int stride)
{
    for (int r = 0; r < G; ++r) {
        __m256 v = _mm256_mul_ps(x[r], g[r]);
        __m256 m1 = in1[r], m2 = in2[r];
        in2[r] = in1[r];
        in1[r] = v;
        for (int k = 0; k < S; ++k) {
            float const* t = taps + 4 * k * stride + 8 * r;
            __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(t + stride), m2),
                                     _mm256_mul_ps(_mm256_loadu_ps(t), m1));
            y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_loadu_ps(t + 2 * stride), y1[k][r]));
            y = _mm256_add_ps(y, _mm256_mul_ps(_mm256_loadu_ps(t + 3 * stride), y2[k][r]));
            y = _mm256_add_ps(y, v);
            m1 = y1[k][r];
            m2 = y2[k][r];
            y2[k][r] = y1[k][r];
            y1[k][r] = y;
            v = y;
        }
        x[r] = v;
    }
}

// The same arithmetic as sideBySideEight for a stage count known when
// compiled, with the memories in registers: a stage's input memory is the
// output memory of the stage before it, as every run leaves the state, so
// only the first stage's input memory and each stage's output memory are
// carried. G registers of eight lanes; the layout's stride is given.
template <int G, int S>
__attribute__((target("avx2"), always_inline)) inline void stagesInRegisters(
    float* state, float const* taps, float const* gains, unsigned int stride, float* const* outputs,
    float const* const* inputs, unsigned int count, unsigned long n)
{
    __m256 in1[G], in2[G], y1[S][G], y2[S][G], g[G];
    for (int r = 0; r < G; ++r) {
        g[r] = _mm256_loadu_ps(gains + 8 * r);
        in1[r] = _mm256_loadu_ps(state + 8 * r);
        in2[r] = _mm256_loadu_ps(state + stride + 8 * r);
        for (int k = 0; k < S; ++k) {
            y1[k][r] = _mm256_loadu_ps(state + (4 * k + 2) * stride + 8 * r);
            y2[k][r] = _mm256_loadu_ps(state + (4 * k + 3) * stride + 8 * r);
        }
    }
    unsigned long i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 rows[G][8];
        loadTile<G>(rows, inputs, count, i);
#pragma GCC unroll 8
        for (unsigned int f = 0; f < 8; ++f) {
            __m256 x[G];
            for (int r = 0; r < G; ++r)
                x[r] = rows[r][f];
            chainStep<G, S>(x, g, in1, in2, y1, y2, taps, stride);
            for (int r = 0; r < G; ++r)
                rows[r][f] = x[r];
        }
        storeTile<G>(rows, outputs, count, i);
    }
    for (; i < n; ++i) {
        alignas(32) float v[8 * G];
        __m256 x[G];
        loadFrame<G>(x, v, inputs, count, i);
        chainStep<G, S>(x, g, in1, in2, y1, y2, taps, stride);
        storeFrame<G>(x, v, outputs, count, i);
    }
    for (int r = 0; r < G; ++r) {
        _mm256_storeu_ps(state + 8 * r, in1[r]);
        _mm256_storeu_ps(state + stride + 8 * r, in2[r]);
        for (int k = 0; k < S; ++k) {
            if (k + 1 < S) {
                _mm256_storeu_ps(state + (4 * k + 4) * stride + 8 * r, y1[k][r]);
                _mm256_storeu_ps(state + (4 * k + 5) * stride + 8 * r, y2[k][r]);
            }
            _mm256_storeu_ps(state + (4 * k + 2) * stride + 8 * r, y1[k][r]);
            _mm256_storeu_ps(state + (4 * k + 3) * stride + 8 * r, y2[k][r]);
        }
    }
}

// True when each stage's input memory in the lanes is the output memory of
// the stage before it, bit for bit.
bool chainedMemories(float const* state, unsigned int lanes, unsigned int stages)
{
    for (unsigned int k = 1; k < stages; ++k)
        if (std::memcmp(state + 4 * k * lanes, state + (4 * k - 2) * lanes, 2 * lanes * sizeof(float)) != 0)
            return false;
    return true;
}

// stagesInRegisters compiled for the sixteen registers of AVX2, and for
// the thirty-two that AVX-512 gives 8-lane code: with them the memories
// stay in registers, where with sixteen they spilled and the loads of the
// spills and taps, not the arithmetic, set the pace. The same instructions
// on 8-lane registers otherwise (no fused multiply-add: the file is built
// without contraction), so the same bits.
template <int G, int S>
__attribute__((target("avx2"))) void stagesInSixteen(float* state, float const* taps, float const* gains,
                                                     unsigned int stride, float* const* outputs,
                                                     float const* const* inputs, unsigned int count, unsigned long n)
{
    stagesInRegisters<G, S>(state, taps, gains, stride, outputs, inputs, count, n);
}

template <int G, int S>
__attribute__((target("avx2,avx512f,avx512vl"))) void stagesInThirtyTwo(float* state, float const* taps,
                                                                       float const* gains, unsigned int stride,
                                                                       float* const* outputs,
                                                                       float const* const* inputs,
                                                                       unsigned int count, unsigned long n)
{
    stagesInRegisters<G, S>(state, taps, gains, stride, outputs, inputs, count, n);
}

template <int G, int S>
__attribute__((target("avx2"))) void stagesInRegistersAnyWidth(float* state, float const* taps, float const* gains,
                                                               unsigned int stride, float* const* outputs,
                                                               float const* const* inputs, unsigned int count,
                                                               unsigned long n)
{
    if (KernelForm::UseUpperRegisters())
        stagesInThirtyTwo<G, S>(state, taps, gains, stride, outputs, inputs, count, n);
    else
        stagesInSixteen<G, S>(state, taps, gains, stride, outputs, inputs, count, n);
}

// stagesInRegisters for the stage counts it has, over lanes of 8 or 16;
// false where it has none.
template <int S>
__attribute__((target("avx2"))) void runInRegisters(float* state, float const* taps, float const* gains,
                                                    unsigned int lanes, float* const* outputs,
                                                    float const* const* inputs, unsigned int count, unsigned long n)
{
    // Two registers for short cascades, whose memories fit twice; one
    // register a pass for longer ones.
    if (S <= 2 && lanes == 16) {
        stagesInRegistersAnyWidth<2, S>(state, taps, gains, lanes, outputs, inputs, count, n);
        return;
    }
    for (unsigned int first = 0; first < count; first += 8)
        stagesInRegistersAnyWidth<1, S>(state + first, taps + first, gains + first, lanes, outputs + first,
                                        inputs + first, std::min(8u, count - first), n);
}

__attribute__((target("avx2"))) bool sideBySideInRegisters(float* state, float const* taps, float const* gains,
                                                           unsigned int stages, unsigned int lanes,
                                                           float* const* outputs, float const* const* inputs,
                                                           unsigned int count, unsigned long n)
{
    if (stages == 0 || stages > 8 || !chainedMemories(state, lanes, stages))
        return false;
    switch (stages) {
    case 1: runInRegisters<1>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    case 2: runInRegisters<2>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    case 3: runInRegisters<3>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    case 4: runInRegisters<4>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    case 5: runInRegisters<5>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    case 6: runInRegisters<6>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    case 7: runInRegisters<7>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    default: runInRegisters<8>(state, taps, gains, lanes, outputs, inputs, count, n); break;
    }
    return true;
}

// Values v of the cascades' arrays (rows[l][v], v < values; a null row is
// silence) into lanes (to[v * lanes + l]), for lanes of 8 or 16: eight by
// eight through transposes instead of one value at a time.
__attribute__((target("avx2"))) void toLanes(float* to, unsigned int lanes, float const* const* rows,
                                             unsigned int count, unsigned int values)
{
    for (unsigned int r = 0; 8 * r < lanes; ++r)
        for (unsigned int v = 0; v < values; v += 8) {
            unsigned int const m = std::min(8u, values - v);
            __m256 x[8];
            if (m == 8 && 8 * r + 8 <= count) {
                // A whole tile: the rows stay in registers.
#pragma GCC unroll 8
                for (unsigned int l = 0; l < 8; ++l)
                    x[l] = _mm256_loadu_ps(rows[8 * r + l] + v);
                avx2::Transpose8(x);
#pragma GCC unroll 8
                for (unsigned int j = 0; j < 8; ++j)
                    _mm256_storeu_ps(to + (v + j) * lanes + 8 * r, x[j]);
                continue;
            }
            for (unsigned int l = 0; l < 8; ++l) {
                unsigned int const c = 8 * r + l;
                if (c >= count) {
                    x[l] = _mm256_setzero_ps();
                } else if (m == 8) {
                    x[l] = _mm256_loadu_ps(rows[c] + v);
                } else {
                    alignas(32) float part[8] = {};
                    std::copy(rows[c] + v, rows[c] + v + m, part);
                    x[l] = _mm256_load_ps(part);
                }
            }
            avx2::Transpose8(x);
            for (unsigned int j = 0; j < m; ++j)
                _mm256_storeu_ps(to + (v + j) * lanes + 8 * r, x[j]);
        }
}

// The way back: lanes (from[v * lanes + l]) into the rows of the count cascades.
__attribute__((target("avx2"))) void fromLanes(float* const* rows, float const* from, unsigned int lanes,
                                               unsigned int count, unsigned int values)
{
    for (unsigned int r = 0; 8 * r < count; ++r)
        for (unsigned int v = 0; v < values; v += 8) {
            unsigned int const m = std::min(8u, values - v);
            __m256 x[8];
            if (m == 8 && 8 * r + 8 <= count) {
#pragma GCC unroll 8
                for (unsigned int j = 0; j < 8; ++j)
                    x[j] = _mm256_loadu_ps(from + (v + j) * lanes + 8 * r);
                avx2::Transpose8(x);
#pragma GCC unroll 8
                for (unsigned int l = 0; l < 8; ++l)
                    _mm256_storeu_ps(rows[8 * r + l] + v, x[l]);
                continue;
            }
            for (unsigned int j = 0; j < 8; ++j)
                x[j] = j < m ? _mm256_loadu_ps(from + (v + j) * lanes + 8 * r) : _mm256_setzero_ps();
            avx2::Transpose8(x);
            for (unsigned int l = 0; l < 8 && 8 * r + l < count; ++l) {
                if (m == 8) {
                    _mm256_storeu_ps(rows[8 * r + l] + v, x[l]);
                } else {
                    alignas(32) float part[8];
                    _mm256_store_ps(part, x[l]);
                    std::copy(part, part + m, rows[8 * r + l] + v);
                }
            }
        }
}

}  // namespace
#endif

#if defined(__SSE2__)
void BiquadCascade::ProcessSideBySide(BiquadCascade* const* cascades, float* const* outputs,
                                      float const* const* inputs, unsigned int count, unsigned long n)
{
    accelerate::EnableFlushToZero();
    constexpr unsigned int MaxStages = 32;
    unsigned int const stages = count > 0 ? cascades[0]->numStages : 0;
    if (count > MaxSideBySide) {
        for (unsigned int first = 0; first < count; first += MaxSideBySide)
            ProcessSideBySide(cascades + first, outputs + first, inputs + first,
                              std::min(MaxSideBySide, count - first), n);
        return;
    }
    if (count < 2 || stages > MaxStages) {
        for (unsigned int l = 0; l < count; ++l)
            cascades[l]->Process(outputs[l], const_cast<float*>(inputs[l]), n);
        return;
    }
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2) {
        // Two to eight cascades in one register, nine to sixteen in two;
        // unused lanes run silence through zero coefficients. Even two or
        // four gain: the memories stay in registers, where the four-lane
        // form below keeps them on the stack.
        unsigned int const lanes = count > 8 ? 16 : 8;
        alignas(32) float t[MaxStages * 4 * 16], st[MaxStages * 4 * 16], g[16] = {};
        float const* tapRows[16];
        float* stateRows[16];
        for (unsigned int l = 0; l < count; ++l) {
            BiquadCascade& c = *cascades[l];
            g[l] = c.gain;
            tapRows[l] = c.values.data();
            stateRows[l] = c.values.data() + 4 * stages;
        }
        toLanes(t, lanes, tapRows, count, 4 * stages);
        toLanes(st, lanes, stateRows, count, 4 * stages);
        if (sideBySideInRegisters(st, t, g, stages, lanes, outputs, inputs, count, n))
            ;
        else if (lanes == 16)
            sideBySideEight<2>(st, t, g, stages, outputs, inputs, count, n);
        else
            sideBySideEight<1>(st, t, g, stages, outputs, inputs, count, n);
        fromLanes(stateRows, st, lanes, count, 4 * stages);
        for (unsigned int l = 0; l < count; ++l)
            releaseSettled(stateRows[l], stages);
        return;
    }
#endif
    if (count > 4) {
        for (unsigned int first = 0; first < count; first += 4)
            ProcessSideBySide(cascades + first, outputs + first, inputs + first, std::min(4u, count - first), n);
        return;
    }
    // Lane l of every register is cascade l; unused lanes run silence
    // through zero coefficients and are never stored.
    float* rows[4];
    alignas(16) float gains[4] = {0, 0, 0, 0};
    for (unsigned int l = 0; l < count; ++l) {
        rows[l] = cascades[l]->values.data();
        gains[l] = cascades[l]->gain;
    }
    auto lanes = [&](unsigned int at) {
        alignas(16) float v[4] = {0, 0, 0, 0};
        for (unsigned int l = 0; l < count; ++l)
            v[l] = rows[l][at];
        return _mm_load_ps(v);
    };
    __m128 t[MaxStages][4];
    __m128 st[MaxStages][4];
    for (unsigned int k = 0; k < stages; ++k)
        for (unsigned int j = 0; j < 4; ++j) {
            t[k][j] = lanes(4 * k + j);
            st[k][j] = lanes(4 * (stages + k) + j);
        }
    __m128 const g = _mm_load_ps(gains);
    // The scalar loop's operations in its order: y = t1 s1 + t0 s0 + t2 s2 + t3 s3 + x.
    auto step = [&](__m128 x) {
        x = _mm_mul_ps(x, g);
        for (unsigned int k = 0; k < stages; ++k) {
            __m128* s = st[k];
            __m128 const* c = t[k];
            __m128 y = _mm_add_ps(_mm_mul_ps(c[1], s[1]), _mm_mul_ps(c[0], s[0]));
            y = _mm_add_ps(y, _mm_mul_ps(c[2], s[2]));
            y = _mm_add_ps(y, _mm_mul_ps(c[3], s[3]));
            y = _mm_add_ps(y, x);
            s[3] = s[2];
            s[2] = y;
            s[1] = s[0];
            s[0] = x;
            x = y;
        }
        return x;
    };
    unsigned long i = 0;
    // Four frames of the lanes at a time, transposed in and out.
    for (; i + 4 <= n; i += 4) {
        __m128 r[4];
        for (unsigned int l = 0; l < 4; ++l)
            r[l] = l < count ? _mm_loadu_ps(inputs[l] + i) : _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (unsigned int f = 0; f < 4; ++f)
            r[f] = step(r[f]);
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (unsigned int l = 0; l < count; ++l)
            _mm_storeu_ps(outputs[l] + i, r[l]);
    }
    for (; i < n; ++i) {
        alignas(16) float x[4] = {0, 0, 0, 0}, y[4];
        for (unsigned int l = 0; l < count; ++l)
            x[l] = inputs[l][i];
        _mm_store_ps(y, step(_mm_load_ps(x)));
        for (unsigned int l = 0; l < count; ++l)
            outputs[l][i] = y[l];
    }
    for (unsigned int k = 0; k < stages; ++k)
        for (unsigned int j = 0; j < 4; ++j) {
            alignas(16) float v[4];
            _mm_store_ps(v, st[k][j]);
            for (unsigned int l = 0; l < count; ++l)
                rows[l][4 * (stages + k) + j] = v[l];
        }
    for (unsigned int l = 0; l < count; ++l)
        releaseSettled(rows[l] + 4 * stages, stages);
}
#else
void BiquadCascade::ProcessSideBySide(BiquadCascade* const* cascades, float* const* outputs,
                                      float const* const* inputs, unsigned int count, unsigned long n)
{
    for (unsigned int l = 0; l < count; ++l)
        cascades[l]->Process(outputs[l], const_cast<float*>(inputs[l]), n);
}
#endif

void BiquadCascade::SetCoefficients(float* c)
{
    gain = c[0];
    float* const t = coefficients();
    for (unsigned int k = 0; k < numStages; ++k) {
        t[4 * k] = c[1 + 4 * k];
        t[4 * k + 1] = c[2 + 4 * k];
        t[4 * k + 2] = -c[3 + 4 * k];
        t[4 * k + 3] = -c[4 + 4 * k];
    }
}

void BiquadCascade::SetState(tarnodsp::Filter const&)
{
    Clear();
}

void BiquadCascade::SetNumStages(unsigned int n)
{
    // The memories follow the coefficients: they move with the boundary.
    unsigned int const old = numStages;
    auto const at = [&](unsigned int i) { return values.begin() + i; };
    if (n > old) {
        values.resize(8 * n, 0.0f);
        std::copy_backward(at(4 * old), at(8 * old), at(4 * n + 4 * old));
        std::fill(at(4 * old), at(4 * n), 0.0f);
    } else {
        std::copy(at(4 * old), at(4 * old + 4 * n), at(4 * n));
        values.resize(8 * n);
    }
    numStages = n;
    order = 2 * n;
}

void BiquadCascade::SetOrder(unsigned int newOrder)
{
    SetNumStages(newOrder / 2);
}

void BiquadCascade::ClearTaps()
{
    std::fill(coefficients(), coefficients() + 4 * numStages, 0.0f);
}

void BiquadCascade::Clear()
{
    std::fill(memories(), memories() + 4 * numStages, 0.0f);
}

bool BiquadCascade::IsStable() const
{
    for (unsigned int k = 0; k < numStages; ++k) {
        float const* const t = coefficients();
        std::vector<float> const p = {1.0f, -t[4 * k + 2], -t[4 * k + 3]};
        if (!DurbinStepDownRecursion(p))
            return false;
    }
    return true;
}

bool BiquadCascade::IsMinimumPhase() const
{
    for (unsigned int k = 0; k < numStages; ++k) {
        float const* const t = coefficients();
        std::vector<float> const p = {1.0f, t[4 * k], t[4 * k + 1]};
        if (!DurbinStepDownRecursion(p))
            return false;
    }
    return true;
}

void BiquadCascade::GetCoefficients(std::vector<float>& v) const
{
    v[0] = gain;
    std::copy(coefficients(), coefficients() + 4 * numStages, v.begin() + 1);
}

FadedBiquadCascade::FadedBiquadCascade(unsigned int stages) : numStages(stages)
{
    SetNumStages(stages);
}

void FadedBiquadCascade::SetNumStages(unsigned int n)
{
    numStages = n;
    firstFilter.SetNumStages(n);
    secondFilter.SetNumStages(n);
    pendingCoefficients.resize(4 * n + 1, 0.0f);
}

void InvertBiquadsCascades(float* c, unsigned int count)
{
    if (count == 0)
        return;
    std::vector<float> scratch(count, 0.0f);
    scratch[0] = c[0] != 0.0f ? 1.0f / c[0] : 0.0f;
    unsigned int const stages = (count - 1) / 4;
    for (unsigned int k = 0; k < stages; ++k) {
        scratch[1 + 4 * k] = c[3 + 4 * k];
        scratch[2 + 4 * k] = c[4 + 4 * k];
        scratch[3 + 4 * k] = c[1 + 4 * k];
        scratch[4 + 4 * k] = c[2 + 4 * k];
    }
    std::copy(scratch.begin(), scratch.end(), c);
}

}  // namespace Vorn
