/*
 * Mixes blocks of float samples eight frames at a time with AVX2: scaling, adding, summing many
 * sources, splitting taps into two sums plus sends, and testing for NaNs and infinities. The
 * inline functions of the header choose these kernels when the current kernel form is AVX2. The
 * mixing kernels that return a count do only whole groups of eight, and the caller must carry on
 * from that frame. The kernels that return a bool differ: the run accumulator does the whole job
 * or none of it, and the finite tests cover the full length themselves. Products and sums are
 * rounded separately and sources are taken in index order, so results match the narrower loops.
 */
#include "filters/VornMixKernels.h"

#include <cstdint>
#include <cstring>

#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Vorn {
namespace MixKernels {

#if VORN_AVX2_KERNELS
namespace {
// Thirty-two bytes hold eight floats, and the operators work lane by lane. Values go in and out
// through memcpy because reading a float pointer as this type would assume 32-byte alignment,
// which the callers' buffers need not have.
typedef float WideLanes __attribute__((vector_size(32)));
}

// Returns the largest multiple of 8 not above n: for n = 20 it scales 16 frames and Scale finishes
// the last four. Below 8 it returns 0 and touches nothing.
__attribute__((target("avx2"))) unsigned long scaleEight(float* dst, float const* src, float g, unsigned long n)
{
    WideLanes const gain = {g, g, g, g, g, g, g, g};
    unsigned long k = 0;
    // Written as k + 8 <= n because n - 8 would wrap round to a huge unsigned value for n below 8.
    for (; k + 8 <= n; k += 8) {
        WideLanes x;
        std::memcpy(&x, src + k, sizeof x);
        // The whole group is loaded before it is stored, so dst may be exactly src. A dst a few
        // frames ahead of src would overwrite input not yet read.
        x = x * gain;
        std::memcpy(dst + k, &x, sizeof x);
    }
    return k;
}

// Both vectors are copied to locals before either buffer is written. Being always_inline with an
// AVX2 target, it can be called only from functions compiled for AVX2 too.
__attribute__((target("avx2"), always_inline)) inline void addAndClearVector(float* dst, float* src)
{
    WideLanes const zero = {};
    WideLanes x, y;
    std::memcpy(&x, src, sizeof x);
    std::memcpy(&y, dst, sizeof y);
    y = y + x;
    std::memcpy(dst, &y, sizeof y);
    std::memcpy(src, &zero, sizeof zero);
}

__attribute__((target("avx2"))) unsigned long addAndClearEight(float* dst, float* src, unsigned long n)
{
    // Four vectors a pass, then one: the same adds in fewer loop steps.
    unsigned long k = 0;
    // For n = 44 this loop does one pass of 32, the next does one of 8, and 40 is returned.
    for (; k + 32 <= n; k += 32) {
        addAndClearVector(dst + k, src + k);
        addAndClearVector(dst + k + 8, src + k + 8);
        addAndClearVector(dst + k + 16, src + k + 16);
        addAndClearVector(dst + k + 24, src + k + 24);
    }
    for (; k + 8 <= n; k += 8)
        addAndClearVector(dst + k, src + k);
    // Frames from k on are neither added nor cleared yet. The caller must do both for them, or old
    // samples would stay in src and be added again.
    return k;
}

// Serves both ScaledSum and AddScaled, the latter passing dst as y. That works because both inputs
// of a group are loaded before its result is stored.
__attribute__((target("avx2"))) unsigned long scaledSumEight(float* dst, float const* x, float g, float const* y,
                                                             unsigned long n)
{
    WideLanes const gain = {g, g, g, g, g, g, g, g};
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes a, b;
        std::memcpy(&a, x + k, sizeof a);
        std::memcpy(&b, y + k, sizeof b);
        // Two roundings, one for the product and one for the sum, as in the scalar tail. A fused
        // multiply-add would round once and could change the last bit.
        a = a * gain + b;
        std::memcpy(dst + k, &a, sizeof a);
    }
    return k;
}

// Leaves the last n mod 8 frames to the scalar loop in Add.
__attribute__((target("avx2"))) unsigned long addEight(float* dst, float const* src, unsigned long n)
{
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes x, y;
        std::memcpy(&x, src + k, sizeof x);
        std::memcpy(&y, dst + k, sizeof y);
        y = y + x;
        std::memcpy(dst + k, &y, sizeof y);
    }
    return k;
}

// Passes of V vectors of frames from k on, the sums held in registers;
// source m at source(m).
template <unsigned int V, class Source>
__attribute__((target("avx2"), always_inline)) inline unsigned long
accumulateScaledPassesOf(float* dst, Source source, float const* gains, unsigned int count, unsigned long k,
                         unsigned long n)
{
    // Each pass covers 8 * V frames, so V = 8 handles 64 frames in one go. Taking k in and handing
    // it back lets a caller start at any frame and continue after the last full pass.
    for (; k + 8 * V <= n; k += 8 * V) {
        // The sums start from what dst already holds, so this accumulates rather than replaces.
        // With V = 8, the sums, the gain and a product still fit in the sixteen vector registers
        // of x86-64.
        __m256 y[V];
        for (unsigned int j = 0; j < V; ++j)
            y[j] = _mm256_loadu_ps(dst + k + 8 * j);
        // Source order fixes the rounding, so it must stay. Since dst is stored only after the
        // sources are read, a source equal to dst would go wrong: with dst = 1 and two such
        // sources at gain 1 this gives 3, while AddScaled in turn gives 4.
        for (unsigned int m = 0; m < count; ++m) {
            float const* const x = source(m) + k;
            __m256 const g = _mm256_set1_ps(gains[m]);
            for (unsigned int j = 0; j < V; ++j)
                y[j] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 8 * j), g), y[j]);
        }
        for (unsigned int j = 0; j < V; ++j)
            _mm256_storeu_ps(dst + k + 8 * j, y[j]);
    }
    return k;
}

// Looks sources up directly in srcs, where the run version goes through an index table.
template <unsigned int V>
__attribute__((target("avx2"), always_inline)) inline unsigned long
accumulateScaledPasses(float* dst, float const* const* srcs, float const* gains, unsigned int count, unsigned long k,
                       unsigned long n)
{
    return accumulateScaledPassesOf<V>(dst, [srcs](unsigned int m) { return srcs[m]; }, gains, count, k, n);
}

// False means nothing has been written, so the caller can safely start from the first output. True
// means every run is finished and no tail remains.
__attribute__((target("avx2"))) bool accumulateScaledRunsEight(float* const* dsts, unsigned char const* outputs,
                                                               unsigned char const* counts, unsigned int numOutputs,
                                                               float const* const* srcs, unsigned char const* inputs,
                                                               float const* gains, unsigned long n)
{
    // The usual block: each output's pass of eight sums held in registers,
    // its sources found through the inputs' indices. Other lengths are the
    // caller's, output by output.
    if (n != 64)
        return false;
    for (unsigned int t = 0; t < numOutputs; ++t) {
        unsigned int const c = counts[t];
        accumulateScaledPassesOf<8>(dsts[outputs[t]], [srcs, inputs](unsigned int m) { return srcs[inputs[m]]; },
                                    gains, c, 0, 64);
        // The indices and gains are packed back to back and move on together. With counts 2 and 3,
        // the first output uses entries 0 and 1, the second entries 2 to 4.
        inputs += c;
        gains += c;
    }
    return true;
}

__attribute__((target("avx2"))) unsigned long accumulateScaledEight(float* dst, float const* const* srcs,
                                                                    float const* gains, unsigned int count,
                                                                    unsigned long n)
{
    // A usual block in one pass of eight sums held in registers, without a
    // loop. Otherwise thirty-two frames per pass, then eight: each source's
    // pointer and gain are loaded once for four vectors. Per element the same
    // operations in the same order.
    if (n == 64)
        return accumulateScaledPasses<8>(dst, srcs, gains, count, 0, 64);
    // For n = 100 three passes reach frame 96. Another eight would not fit, so 96 is returned and
    // the caller does the last four frames.
    unsigned long k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256 y0 = _mm256_loadu_ps(dst + k), y1 = _mm256_loadu_ps(dst + k + 8);
        __m256 y2 = _mm256_loadu_ps(dst + k + 16), y3 = _mm256_loadu_ps(dst + k + 24);
        for (unsigned int m = 0; m < count; ++m) {
            float const* const x = srcs[m] + k;
            __m256 const g = _mm256_set1_ps(gains[m]);
            y0 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x), g), y0);
            y1 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 8), g), y1);
            y2 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 16), g), y2);
            y3 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 24), g), y3);
        }
        _mm256_storeu_ps(dst + k, y0);
        _mm256_storeu_ps(dst + k + 8, y1);
        _mm256_storeu_ps(dst + k + 16, y2);
        _mm256_storeu_ps(dst + k + 24, y3);
    }
    // Fewer than 32 frames are left here, so this runs at most three times.
    for (; k + 8 <= n; k += 8) {
        __m256 y = _mm256_loadu_ps(dst + k);
        for (unsigned int m = 0; m < count; ++m)
            y = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(srcs[m] + k), _mm256_set1_ps(gains[m])), y);
        _mm256_storeu_ps(dst + k, y);
    }
    return k;
}

// One tap of pairAndSendEight over V vectors of frames from k: its share
// into the sum u (the first two taps start the sums), then its send, then
// (Diffuse) its diffuse share.
template <unsigned int V, bool Diffuse>
__attribute__((target("avx2"), always_inline)) inline void pairAndSendTap(float const* x, float* y, float gain,
                                                                          __m256 s, float* z, float diffuseGain,
                                                                          bool first, __m256* u)
{
    __m256 const g = _mm256_set1_ps(gain);
    __m256 v[V];
    // The tap is kept in v so that its sum, send and diffuse share all use the same loaded values.
    // The first tap replaces u instead of being added to zero, which keeps a negative zero as
    // Scale would.
    for (unsigned int j = 0; j < V; ++j) {
        v[j] = _mm256_loadu_ps(x + 8 * j);
        u[j] = first ? _mm256_mul_ps(v[j], g) : _mm256_add_ps(_mm256_mul_ps(v[j], g), u[j]);
    }
    for (unsigned int j = 0; j < V; ++j)
        _mm256_storeu_ps(y + 8 * j, _mm256_add_ps(_mm256_mul_ps(v[j], s), _mm256_loadu_ps(y + 8 * j)));
    // Diffuse is a compile-time constant, so without it z may be null and is not touched.
    if (Diffuse) {
        __m256 const d = _mm256_set1_ps(diffuseGain);
        for (unsigned int j = 0; j < V; ++j)
            _mm256_storeu_ps(z + 8 * j, _mm256_add_ps(_mm256_mul_ps(v[j], d), _mm256_loadu_ps(z + 8 * j)));
    }
}

template <unsigned int V, bool Diffuse>
__attribute__((target("avx2"), always_inline)) inline unsigned long
pairAndSendPasses(float* e0, float* e1, float* const* taps, float const* gains, unsigned int numTaps,
                  float* const* sends, __m256 s, float* const* diffuse, float const* diffuseGains, unsigned long k,
                  unsigned long n)
{
    // e0 and e1 are overwritten, while sends and diffuse outputs are added to.
    for (; k + 8 * V <= n; k += 8 * V) {
        __m256 a[V] = {}, b[V] = {};
        unsigned int i = 0;
        // Even taps go to a and odd ones to b. With five taps, a gets 0, 2 and 4, and b gets 1 and
        // 3; i == 0 marks the pair that starts the sums.
        for (; i + 2 <= numTaps; i += 2) {
            pairAndSendTap<V, Diffuse>(taps[i] + k, sends[i] + k, gains[i], s, Diffuse ? diffuse[i] + k : nullptr,
                                       Diffuse ? diffuseGains[i] : 0.0f, i == 0, a);
            pairAndSendTap<V, Diffuse>(taps[i + 1] + k, sends[i + 1] + k, gains[i + 1], s,
                                       Diffuse ? diffuse[i + 1] + k : nullptr, Diffuse ? diffuseGains[i + 1] : 0.0f,
                                       i == 0, b);
        }
        // A leftover tap has an even index and so belongs to a. With at least two taps a has
        // already been started, hence the false.
        if (i < numTaps)
            pairAndSendTap<V, Diffuse>(taps[i] + k, sends[i] + k, gains[i], s, Diffuse ? diffuse[i] + k : nullptr,
                                       Diffuse ? diffuseGains[i] : 0.0f, false, a);
        for (unsigned int j = 0; j < V; ++j) {
            _mm256_storeu_ps(e0 + k + 8 * j, a[j]);
            _mm256_storeu_ps(e1 + k + 8 * j, b[j]);
        }
    }
    return k;
}

template <bool Diffuse>
__attribute__((target("avx2"), always_inline)) inline unsigned long
pairAndSendAll(float* e0, float* e1, float* const* taps, float const* gains, unsigned int numTaps, float* const* sends,
               float send, float* const* diffuse, float const* diffuseGains, unsigned long n)
{
    // Thirty-two frames per pass over the taps, then eight: each tap's
    // pointers and gain are loaded once for four vectors, and both sums stay
    // in registers (taps are taken two at a time; an array indexed by i % 2
    // went through memory, each add waiting on the last store). Per element
    // the same operations in the same order; each send is written after its
    // tap is read.
    __m256 const s = _mm256_set1_ps(send);
    // For n = 50 the wide passes end at 32 and the narrow ones at 48, leaving two frames to
    // PairAndSend.
    unsigned long const k =
        pairAndSendPasses<4, Diffuse>(e0, e1, taps, gains, numTaps, sends, s, diffuse, diffuseGains, 0, n);
    return pairAndSendPasses<1, Diffuse>(e0, e1, taps, gains, numTaps, sends, s, diffuse, diffuseGains, k, n);
}

// Tests diffuse once per call, so the inner loops carry no such branch. When it is given,
// diffuseGains must hold numTaps values.
__attribute__((target("avx2"))) unsigned long pairAndSendEight(float* e0, float* e1, float* const* taps,
                                                               float const* gains, unsigned int numTaps,
                                                               float* const* sends, float send, float* const* diffuse,
                                                               float const* diffuseGains, unsigned long n)
{
    if (diffuse != nullptr)
        return pairAndSendAll<true>(e0, e1, taps, gains, numTaps, sends, send, diffuse, diffuseGains, n);
    return pairAndSendAll<false>(e0, e1, taps, gains, numTaps, sends, send, nullptr, nullptr, n);
}

// Covers all n frames, tail included, and is true for n = 0.
__attribute__((target("avx2"))) bool allFiniteEight(float const* x, unsigned long n)
{
    // The largest exponent field seen: it is all ones only where some sample
    // is a NaN or an infinity. Four vectors a pass, then one, then the rest.
    __m256i const exponent = _mm256_set1_epi32(0x7f800000);
    __m256i top = _mm256_setzero_si256();
    unsigned long k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i const a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k)), exponent);
        __m256i const b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k + 8)), exponent);
        __m256i const c = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k + 16)), exponent);
        __m256i const d = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k + 24)), exponent);
        // The mask is the largest value a masked sample can take, so once it reaches a lane of
        // top, no later maximum can remove it.
        top = _mm256_max_epu32(top, _mm256_max_epu32(_mm256_max_epu32(a, b), _mm256_max_epu32(c, d)));
    }
    for (; k + 8 <= n; k += 8)
        top = _mm256_max_epu32(
            top, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k)), exponent));
    // Adding one to the exponent field carries into bit 31 only if the field is all ones. 1.0
    // gives 0x3f800000 + 0x00800000 = 0x40000000, infinity gives 0x80000000, and OR keeps that
    // bit.
    uint32_t rest = 0;
    for (; k < n; ++k) {
        uint32_t u;
        std::memcpy(&u, x + k, sizeof u);
        rest |= (u & 0x7f800000u) + 0x00800000u;
    }
    __m256i const bad = _mm256_cmpeq_epi32(top, exponent);
    // testz is 1 only when no lane of bad is set, that is, when no lane of top equals the mask.
    return _mm256_testz_si256(bad, bad) && (rest & 0x80000000u) == 0;
}

__attribute__((target("avx2"))) bool allChannelsFiniteEight(float const* const* xs, short const* active,
                                                            unsigned int count, unsigned long n)
{
    // The single-pass path below reads whole vectors only, so other lengths go channel by channel
    // through allFiniteEight, which handles a tail and lets this loop stop at the first bad
    // channel.
    if (n % 8 != 0) {
        for (unsigned int m = 0; m < count; ++m)
            if ((active == nullptr || active[m] != 0) && !allFiniteEight(xs[m], n))
                return false;
        return true;
    }
    // One largest exponent field over every channel, looked at once at the end.
    __m256i const exponent = _mm256_set1_epi32(0x7f800000);
    __m256i top = _mm256_setzero_si256();
    for (unsigned int m = 0; m < count; ++m) {
        // An inactive channel's samples are not read, so their contents cannot affect the result.
        if (active != nullptr && active[m] == 0)
            continue;
        float const* const x = xs[m];
        unsigned long k = 0;
        for (; k + 32 <= n; k += 32) {
            __m256i const a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k)), exponent);
            __m256i const b =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k + 8)), exponent);
            __m256i const c =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k + 16)), exponent);
            __m256i const d =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k + 24)), exponent);
            top = _mm256_max_epu32(top, _mm256_max_epu32(_mm256_max_epu32(a, b), _mm256_max_epu32(c, d)));
        }
        // Testing k < n is enough because n is a multiple of 8: for n = 40 this reads frames 32 to
        // 39 and stops exactly at the end.
        for (; k < n; k += 8)
            top = _mm256_max_epu32(
                top, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + k)), exponent));
    }
    // One verdict for all channels read; with none active, top is still zero and the result is
    // true.
    __m256i const bad = _mm256_cmpeq_epi32(top, exponent);
    return _mm256_testz_si256(bad, bad);
}

#endif

}  // namespace MixKernels
}  // namespace Vorn
