// The convolver's own radix-2 real FFT. Every resumable transform can stop
// after any unit of work and resume in a later vector exactly where it
// stopped, performing the same arithmetic in the same order, so an
// interrupted run is bit-identical to an uninterrupted one.
#include "rtconv/VornRTConv.h"

#include "TarnoDspException.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace rtconv {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RTCONV_AVX2 1
#else
#define RTCONV_AVX2 0
#endif
// Bodies inlined into each form of the kernels below.
#define RTCONV_KERNEL __attribute__((always_inline)) inline

namespace {
#if RTCONV_AVX2
// Asked once when the library loads, so that no call on the audio thread
// waits for a first-use guard.
const bool kAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif
}  // namespace

bool IsPowerOfTwo(unsigned a)
{
    const int32_t s = static_cast<int32_t>(a);
    return s > 0 && (a & (a - 1)) == 0;
}

unsigned ilog2(unsigned a)
{
    if (a == 0) return ~0u;
#if defined(__GNUC__) || defined(__clang__)
    return 31u - static_cast<unsigned>(__builtin_clz(a));
#else
    unsigned r = 0;
    while (a >>= 1) ++r;
    return r;
#endif
}

bool IsProperFFTSize(unsigned a)
{
    return IsPowerOfTwo(a) && a >= 16 && a <= (1u << 20);
}

namespace {

inline void Butterfly(_complex_t* x, unsigned i, unsigned h, float c, float sn)
{
    const _complex_t a = x[i];
    const _complex_t b = x[i + h];
    const float pre = b.re * c + b.im * sn;
    const float pim = b.im * c - b.re * sn;
    x[i] = {a.re + pre, a.im + pim};
    x[i + h] = {a.re - pre, a.im - pim};
}

// One bin pair of the forward post-processing.
inline void ShuffleAfterPair(_complex_t* x, unsigned k, unsigned M, float c, float s)
{
    const _complex_t p = x[k];
    const _complex_t q = x[M - k];
    const _complex_t ev = {(q.re + p.re) * 0.5f, (p.im - q.im) * 0.5f};
    const _complex_t od = {(q.im + p.im) * 0.5f, (q.re - p.re) * 0.5f};
    const _complex_t t = {od.re * c + od.im * s, od.im * c - od.re * s};
    x[k] = {ev.re + t.re, ev.im + t.im};
    x[M - k] = {ev.re - t.re, t.im - ev.im};
}

inline void ShuffleAfterDC(_complex_t* x)
{
    const float a = x[0].re;
    const float b = x[0].im;
    x[0] = {a + b, a - b};
}

}  // namespace

void cfft_bitreversal_over_inplc_rtconv(_complex_t* x, unsigned* bitReversal, int stride, unsigned M)
{
    for (unsigned i = 0; i < M; ++i) {
        const unsigned j = bitReversal[i * static_cast<unsigned>(stride)];
        if (i < j) std::swap(x[i], x[j]);
    }
}

namespace {

// The transforms' complex data is held split while they run: the real parts
// of the M values, then their imaginary parts, so that a butterfly stage is
// four plain arrays walked side by side.

// One twiddle run j0 .. j1 - 1 of a group of span h: lo and hi are the
// group's two halves (restrict parameters, so that the loop vectorises).
RTCONV_KERNEL void SplitRun(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                     const float* __restrict c, const float* __restrict s, unsigned j0, unsigned j1, float sign)
{
    for (unsigned j = j0; j < j1; ++j) {
        const float w = c[j], sn = sign * s[j];
        const float vr = br[j], vi = bi[j];
        const float pr = vr * w + vi * sn, pi = vi * w - vr * sn;
        const float ur = ar[j], ui = ai[j];
        ar[j] = ur + pr;
        ai[j] = ui + pi;
        br[j] = ur - pr;
        bi[j] = ui - pi;
    }
}

// Butterflies b0 .. b1 - 1 (group by group, twiddle by twiddle) of the stage
// of span h; sign -1 turns the other way round the circle (exact, so both
// directions share the arithmetic).
RTCONV_KERNEL void SplitStageBody(float* re, float* im, unsigned h, unsigned b0, unsigned b1, const float* tc, const float* ts,
                float sign)
{
    if (h == 1) {
        // The twiddle is 1: no products.
        for (unsigned b = b0; b < b1; ++b) {
            const unsigned i = 2 * b;
            const float pr = re[i + 1], pi = im[i + 1];
            const float ur = re[i], ui = im[i];
            re[i] = ur + pr;
            im[i] = ui + pi;
            re[i + 1] = ur - pr;
            im[i + 1] = ui - pi;
        }
        return;
    }
    unsigned b = b0;
    while (b < b1) {
        const unsigned group = b >> ilog2(h), j0 = b & (h - 1);  // h a power of two: no division
        const unsigned j1 = std::min(h, j0 + (b1 - b));
        float* ar = re + group * 2 * h;
        float* ai = im + group * 2 * h;
        SplitRun(ar, ai, ar + h, ai + h, tc + h, ts + h, j0, j1, sign);
        b += j1 - j0;
    }
}

// A quadruple run of two stages: spans h (pairs 0-1 and 2-3) then 2h (pairs
// 0-2 and 1-3), in registers, with the arithmetic of the two stages.
RTCONV_KERNEL void SplitQuadRun(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                         float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
                         const float* __restrict c1, const float* __restrict s1, const float* __restrict c2,
                         const float* __restrict s2, const float* __restrict c3, const float* __restrict s3,
                         unsigned j0, unsigned j1, float sign)
{
    for (unsigned j = j0; j < j1; ++j) {
        const float w = c1[j], sn = sign * s1[j];
        const float x0r = r0[j], x0i = i0[j], x1r = r1[j], x1i = i1[j];
        const float x2r = r2[j], x2i = i2[j], x3r = r3[j], x3i = i3[j];
        const float p1r = x1r * w + x1i * sn, p1i = x1i * w - x1r * sn;
        const float ar = x0r + p1r, ai = x0i + p1i, br = x0r - p1r, bi = x0i - p1i;
        const float p3r = x3r * w + x3i * sn, p3i = x3i * w - x3r * sn;
        const float cr = x2r + p3r, ci = x2i + p3i, dr = x2r - p3r, di = x2i - p3i;
        const float w2 = c2[j], sn2 = sign * s2[j];
        const float q2r = cr * w2 + ci * sn2, q2i = ci * w2 - cr * sn2;
        r0[j] = ar + q2r;
        i0[j] = ai + q2i;
        r2[j] = ar - q2r;
        i2[j] = ai - q2i;
        const float w3 = c3[j], sn3 = sign * s3[j];
        const float q3r = dr * w3 + di * sn3, q3i = di * w3 - dr * sn3;
        r1[j] = br + q3r;
        i1[j] = bi + q3i;
        r3[j] = br - q3r;
        i3[j] = bi - q3i;
    }
}

// Quadruples q0 .. q1 - 1 (group by group, twiddle by twiddle) of the stages
// of span h and 2h, in one pass over the data.
RTCONV_KERNEL void SplitStagePairBody(float* re, float* im, unsigned h, unsigned q0, unsigned q1, const float* tc, const float* ts,
                    float sign)
{
    if (h == 1) {
        // Spans 1 and 2: twiddles 1 (span 1), 1 and the quarter turn (span 2).
        const float w3 = tc[3], sn3 = sign * ts[3];
        for (unsigned i = 4 * q0; i < 4 * q1; i += 4) {
            const float x0r = re[i], x0i = im[i], x1r = re[i + 1], x1i = im[i + 1];
            const float x2r = re[i + 2], x2i = im[i + 2], x3r = re[i + 3], x3i = im[i + 3];
            const float ar = x0r + x1r, ai = x0i + x1i, br = x0r - x1r, bi = x0i - x1i;
            const float cr = x2r + x3r, ci = x2i + x3i, dr = x2r - x3r, di = x2i - x3i;
            re[i] = ar + cr;
            im[i] = ai + ci;
            re[i + 2] = ar - cr;
            im[i + 2] = ai - ci;
            const float qr = dr * w3 + di * sn3, qi = di * w3 - dr * sn3;
            re[i + 1] = br + qr;
            im[i + 1] = bi + qi;
            re[i + 3] = br - qr;
            im[i + 3] = bi - qi;
        }
        return;
    }
    unsigned q = q0;
#if defined(__SSE2__)
    if (h == 4) {
        // Runs of four, too short for the loop below to vectorise: one
        // register per quarter of the group.
        const __m128 sg = _mm_set1_ps(sign);
        const __m128 w = _mm_loadu_ps(tc + 4), sn = _mm_mul_ps(sg, _mm_loadu_ps(ts + 4));
        const __m128 w2 = _mm_loadu_ps(tc + 8), sn2 = _mm_mul_ps(sg, _mm_loadu_ps(ts + 8));
        const __m128 w3 = _mm_loadu_ps(tc + 12), sn3 = _mm_mul_ps(sg, _mm_loadu_ps(ts + 12));
        for (; q % 4 == 0 && q + 4 <= q1; q += 4) {
            float* r = re + 4 * q;
            float* m = im + 4 * q;
            const __m128 x0r = _mm_loadu_ps(r), x0i = _mm_loadu_ps(m), x1r = _mm_loadu_ps(r + 4),
                         x1i = _mm_loadu_ps(m + 4);
            const __m128 x2r = _mm_loadu_ps(r + 8), x2i = _mm_loadu_ps(m + 8), x3r = _mm_loadu_ps(r + 12),
                         x3i = _mm_loadu_ps(m + 12);
            const __m128 p1r = _mm_add_ps(_mm_mul_ps(x1r, w), _mm_mul_ps(x1i, sn));
            const __m128 p1i = _mm_sub_ps(_mm_mul_ps(x1i, w), _mm_mul_ps(x1r, sn));
            const __m128 ar = _mm_add_ps(x0r, p1r), ai = _mm_add_ps(x0i, p1i);
            const __m128 br = _mm_sub_ps(x0r, p1r), bi = _mm_sub_ps(x0i, p1i);
            const __m128 p3r = _mm_add_ps(_mm_mul_ps(x3r, w), _mm_mul_ps(x3i, sn));
            const __m128 p3i = _mm_sub_ps(_mm_mul_ps(x3i, w), _mm_mul_ps(x3r, sn));
            const __m128 cr = _mm_add_ps(x2r, p3r), ci = _mm_add_ps(x2i, p3i);
            const __m128 dr = _mm_sub_ps(x2r, p3r), di = _mm_sub_ps(x2i, p3i);
            const __m128 q2r = _mm_add_ps(_mm_mul_ps(cr, w2), _mm_mul_ps(ci, sn2));
            const __m128 q2i = _mm_sub_ps(_mm_mul_ps(ci, w2), _mm_mul_ps(cr, sn2));
            _mm_storeu_ps(r, _mm_add_ps(ar, q2r));
            _mm_storeu_ps(m, _mm_add_ps(ai, q2i));
            _mm_storeu_ps(r + 8, _mm_sub_ps(ar, q2r));
            _mm_storeu_ps(m + 8, _mm_sub_ps(ai, q2i));
            const __m128 q3r = _mm_add_ps(_mm_mul_ps(dr, w3), _mm_mul_ps(di, sn3));
            const __m128 q3i = _mm_sub_ps(_mm_mul_ps(di, w3), _mm_mul_ps(dr, sn3));
            _mm_storeu_ps(r + 4, _mm_add_ps(br, q3r));
            _mm_storeu_ps(m + 4, _mm_add_ps(bi, q3i));
            _mm_storeu_ps(r + 12, _mm_sub_ps(br, q3r));
            _mm_storeu_ps(m + 12, _mm_sub_ps(bi, q3i));
        }
    }
#endif
    while (q < q1) {
        const unsigned group = q >> ilog2(h), j0 = q & (h - 1);
        const unsigned j1 = std::min(h, j0 + (q1 - q));
        float* r = re + group * 4 * h;
        float* m = im + group * 4 * h;
        SplitQuadRun(r, m, r + h, m + h, r + 2 * h, m + 2 * h, r + 3 * h, m + 3 * h, tc + h, ts + h, tc + 2 * h,
                     ts + 2 * h, tc + 3 * h, ts + 3 * h, j0, j1, sign);
        q += j1 - j0;
    }
}

// Each kernel in two forms, eight-lane where the processor has it; both do
// the same operations in the same order (no fused multiply-add), so they
// give the same samples.
#if RTCONV_AVX2
__attribute__((target("avx2"))) void SplitStageAvx2(float* re, float* im, unsigned h, unsigned b0, unsigned b1,
                                                    const float* tc, const float* ts, float sign)
{
    SplitStageBody(re, im, h, b0, b1, tc, ts, sign);
}
__attribute__((target("avx2"))) void SplitStagePairAvx2(float* re, float* im, unsigned h, unsigned q0, unsigned q1,
                                                        const float* tc, const float* ts, float sign)
{
    SplitStagePairBody(re, im, h, q0, q1, tc, ts, sign);
}
#endif

void SplitStage(float* re, float* im, unsigned h, unsigned b0, unsigned b1, const float* tc, const float* ts,
                float sign)
{
#if RTCONV_AVX2
    if (kAvx2) return SplitStageAvx2(re, im, h, b0, b1, tc, ts, sign);
#endif
    SplitStageBody(re, im, h, b0, b1, tc, ts, sign);
}

void SplitStagePair(float* re, float* im, unsigned h, unsigned q0, unsigned q1, const float* tc, const float* ts,
                    float sign)
{
#if RTCONV_AVX2
    if (kAvx2) return SplitStagePairAvx2(re, im, h, q0, q1, tc, ts, sign);
#endif
    SplitStagePairBody(re, im, h, q0, q1, tc, ts, sign);
}

// Spans 4 .. M/2 of a transform run whole, in one call: the small ones
// would otherwise spend a good part of their time in the calls per stage.
RTCONV_KERNEL void StagesFrom4Body(float* re, float* im, unsigned M, const float* tc, const float* ts, float sign)
{
    unsigned h = 4;
    for (; 2 * h < M; h *= 4) SplitStagePairBody(re, im, h, 0, M / 4, tc, ts, sign);
    if (h < M) SplitStageBody(re, im, h, 0, M / 2, tc, ts, sign);
}

#if RTCONV_AVX2
__attribute__((target("avx2"))) void StagesFrom4Avx2(float* re, float* im, unsigned M, const float* tc,
                                                     const float* ts, float sign)
{
    StagesFrom4Body(re, im, M, tc, ts, sign);
}
#endif

void StagesFrom4(float* re, float* im, unsigned M, const float* tc, const float* ts, float sign)
{
#if RTCONV_AVX2
    if (kAvx2) return StagesFrom4Avx2(re, im, M, tc, ts, sign);
#endif
    StagesFrom4Body(re, im, M, tc, ts, sign);
}

void SplitStages(float* re, float* im, unsigned M, const float* tc, const float* ts, float sign)
{
    unsigned h = 1;
    for (; 2 * h < M; h *= 4) SplitStagePair(re, im, h, 0, M / 4, tc, ts, sign);
    if (h < M) SplitStage(re, im, h, 0, M / 2, tc, ts, sign);
}


// The cost of one butterfly of span h: the first two spans have trivial
// twiddles.
int32_t SpanUnit(int32_t butterflyCost, unsigned h)
{
    return h == 1 ? butterflyCost / 2 : h == 2 ? 3 * butterflyCost / 4 : butterflyCost;
}

// The first two stages (spans 1 and 2) of the quadruple x0 .. x3, stored as
// quadruple q: the arithmetic of SplitStagePairBody for h = 1. Fused with the
// bit-reversing copy, the copy writes four values side by side instead of
// scattering each one.
inline void FirstQuad(float* re, float* im, unsigned q, const float* xr, const float* xi, float w3, float sn3)
{
    const float ar = xr[0] + xr[1], ai = xi[0] + xi[1], br = xr[0] - xr[1], bi = xi[0] - xi[1];
    const float cr = xr[2] + xr[3], ci = xi[2] + xi[3], dr = xr[2] - xr[3], di = xi[2] - xi[3];
    float* r = re + 4 * q;
    float* m = im + 4 * q;
    r[0] = ar + cr;
    m[0] = ai + ci;
    r[2] = ar - cr;
    m[2] = ai - ci;
    const float qr = dr * w3 + di * sn3, qi = di * w3 - dr * sn3;
    r[1] = br + qr;
    m[1] = bi + qi;
    r[3] = br - qr;
    m[3] = bi - qi;
}

#if defined(__SSE2__)
// Four quadruples at once, lane l going to quadruple q[l]; the same
// operations lane by lane as FirstQuad.
inline void FirstQuads4(float* re, float* im, const unsigned* q, const __m128* xr, const __m128* xi, float w3s,
                        float sn3s)
{
    const __m128 w3 = _mm_set1_ps(w3s), sn3 = _mm_set1_ps(sn3s);
    const __m128 ar = _mm_add_ps(xr[0], xr[1]), ai = _mm_add_ps(xi[0], xi[1]);
    const __m128 br = _mm_sub_ps(xr[0], xr[1]), bi = _mm_sub_ps(xi[0], xi[1]);
    const __m128 cr = _mm_add_ps(xr[2], xr[3]), ci = _mm_add_ps(xi[2], xi[3]);
    const __m128 dr = _mm_sub_ps(xr[2], xr[3]), di = _mm_sub_ps(xi[2], xi[3]);
    const __m128 qr = _mm_add_ps(_mm_mul_ps(dr, w3), _mm_mul_ps(di, sn3));
    const __m128 qi = _mm_sub_ps(_mm_mul_ps(di, w3), _mm_mul_ps(dr, sn3));
    __m128 r0 = _mm_add_ps(ar, cr), r1 = _mm_add_ps(br, qr), r2 = _mm_sub_ps(ar, cr), r3 = _mm_sub_ps(br, qr);
    __m128 m0 = _mm_add_ps(ai, ci), m1 = _mm_add_ps(bi, qi), m2 = _mm_sub_ps(ai, ci), m3 = _mm_sub_ps(bi, qi);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
    _mm_storeu_ps(re + 4 * q[0], r0);
    _mm_storeu_ps(re + 4 * q[1], r1);
    _mm_storeu_ps(re + 4 * q[2], r2);
    _mm_storeu_ps(re + 4 * q[3], r3);
    _mm_storeu_ps(im + 4 * q[0], m0);
    _mm_storeu_ps(im + 4 * q[1], m1);
    _mm_storeu_ps(im + 4 * q[2], m2);
    _mm_storeu_ps(im + 4 * q[3], m3);
}

inline __m128 Reversed(__m128 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }

// Four complex values from interleaved data: real parts and imaginary parts.
inline void LoadSplit4(const float* s, __m128& r, __m128& i)
{
    const __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4);
    r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    i = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
#endif

// Forward: quadruples of the M-point transform from the M complex values of
// in (interleaved), p0 .. p1 - 1 in source order. Quadruple q = rev(p)
// takes the values p, p + M/2, p + M/4 and p + 3M/4; rev is the
// bit-reversal table read at stride revStride.
void FirstQuadsForward(const float* in, float* re, float* im, unsigned M, unsigned p0, unsigned p1,
                       const unsigned* rev, unsigned revStride, float w3, float sn3)
{
    const unsigned off[4] = {0, M / 2, M / 4, 3 * M / 4};
    unsigned p = p0;
#if defined(__SSE2__)
    for (; p + 4 <= p1; p += 4) {
        __m128 xr[4], xi[4];
        for (int k = 0; k < 4; ++k) LoadSplit4(in + 2 * (p + off[k]), xr[k], xi[k]);
        const unsigned q[4] = {rev[revStride * p], rev[revStride * (p + 1)], rev[revStride * (p + 2)],
                               rev[revStride * (p + 3)]};
        FirstQuads4(re, im, q, xr, xi, w3, sn3);
    }
#endif
    for (; p < p1; ++p) {
        float xr[4], xi[4];
        for (int k = 0; k < 4; ++k) {
            xr[k] = in[2 * (p + off[k])];
            xi[k] = in[2 * (p + off[k]) + 1];
        }
        FirstQuad(re, im, rev[revStride * p], xr, xi, w3, sn3);
    }
}

// Odd bins: the Q values (in[2i] - in[2i + 2Q]) times the twiddle of 2i,
// taken four a quadruple as in FirstQuadsForward.
void FirstQuadsOdd(const float* in, float* re, float* im, unsigned Q, unsigned p0, unsigned p1, const unsigned* rev,
                   unsigned revStride, const float* cosine, const float* sine, float w3, float sn3)
{
    const unsigned off[4] = {0, Q / 2, Q / 4, 3 * Q / 4};
    const unsigned half = 2 * Q;
    unsigned p = p0;
#if defined(__SSE2__)
    for (; p + 4 <= p1; p += 4) {
        __m128 xr[4], xi[4];
        for (int k = 0; k < 4; ++k) {
            const unsigned i = p + off[k];
            __m128 ar, ai, br, bi, c, s, cx, sx;
            LoadSplit4(in + 2 * i, ar, ai);
            LoadSplit4(in + 2 * i + half, br, bi);
            LoadSplit4(cosine + 2 * i, c, cx);
            LoadSplit4(sine + 2 * i, s, sx);
            const __m128 dre = _mm_sub_ps(ar, br), dim = _mm_sub_ps(ai, bi);
            xr[k] = _mm_add_ps(_mm_mul_ps(dre, c), _mm_mul_ps(dim, s));
            xi[k] = _mm_sub_ps(_mm_mul_ps(dim, c), _mm_mul_ps(dre, s));
        }
        const unsigned q[4] = {rev[revStride * p], rev[revStride * (p + 1)], rev[revStride * (p + 2)],
                               rev[revStride * (p + 3)]};
        FirstQuads4(re, im, q, xr, xi, w3, sn3);
    }
#endif
    for (; p < p1; ++p) {
        float xr[4], xi[4];
        for (int k = 0; k < 4; ++k) {
            const unsigned i = p + off[k];
            const float dre = in[2 * i] - in[2 * i + half];
            const float dim = in[2 * i + 1] - in[2 * i + 1 + half];
            const float c = cosine[2 * i], s = sine[2 * i];
            xr[k] = dre * c + dim * s;
            xi[k] = dim * c - dre * s;
        }
        FirstQuad(re, im, rev[revStride * p], xr, xi, w3, sn3);
    }
}


// Inverse pre-processing: the value at (unreversed) index v of the M-point
// complex transform, from the bin pair k, M - k it belongs to.
inline void InverseValue(const _complex_t* in, unsigned M, unsigned v, const float* cosine, const float* sine,
                         float& r, float& m)
{
    if (v == 0) {
        r = in[0].re + in[0].im;
        m = in[0].re - in[0].im;
        return;
    }
    if (v == M / 2) {
        r = 2.f * in[M / 2].re;
        m = -2.f * in[M / 2].im;
        return;
    }
    const unsigned k = v < M / 2 ? v : M - v;
    const _complex_t p = in[k];
    const _complex_t q = in[M - k];
    const float sr = p.re + q.re, di = p.im - q.im, dr = p.re - q.re, si = p.im + q.im;
    const float c = cosine[k], s = sine[k];
    const float t1 = c * dr - s * si;
    const float t2 = c * si + s * dr;
    if (v < M / 2) {
        r = sr - t2;
        m = t1 + di;
    } else {
        r = sr + t2;
        m = t1 - di;
    }
}

#if defined(__SSE2__)

// Both values of the bin pairs k, M - k for four k: lane l at k0 + l (up)
// or k0 - l (down). A is the value at index k, B the one at M - k; lane by
// lane the operations of InverseValue.
inline void InversePairs4(const float* f, unsigned M, unsigned k0, bool up, const float* cosine, const float* sine,
                          __m128& ar, __m128& ai, __m128& br, __m128& bi)
{
    __m128 pr, pi, qr, qi, c, s;
    if (up) {
        LoadSplit4(f + 2 * k0, pr, pi);
        LoadSplit4(f + 2 * (M - k0 - 3), qr, qi);
        qr = Reversed(qr);
        qi = Reversed(qi);
        c = _mm_loadu_ps(cosine + k0);
        s = _mm_loadu_ps(sine + k0);
    } else {
        LoadSplit4(f + 2 * (k0 - 3), pr, pi);
        pr = Reversed(pr);
        pi = Reversed(pi);
        LoadSplit4(f + 2 * (M - k0), qr, qi);
        c = Reversed(_mm_loadu_ps(cosine + k0 - 3));
        s = Reversed(_mm_loadu_ps(sine + k0 - 3));
    }
    const __m128 sr = _mm_add_ps(pr, qr), di = _mm_sub_ps(pi, qi), dr = _mm_sub_ps(pr, qr), si = _mm_add_ps(pi, qi);
    const __m128 t1 = _mm_sub_ps(_mm_mul_ps(c, dr), _mm_mul_ps(s, si));
    const __m128 t2 = _mm_add_ps(_mm_mul_ps(c, si), _mm_mul_ps(s, dr));
    ar = _mm_sub_ps(sr, t2);
    ai = _mm_add_ps(t1, di);
    br = _mm_add_ps(sr, t2);
    bi = _mm_sub_ps(t1, di);
}
#endif


#if defined(__SSE2__)
// Odd-even combination of rtconv_rffto for the four bins i .. i + 3 and
// their mirrors, lane by lane the operations of the scalar loop there.
inline void CombineOddEven4(const float* re, const float* im, const float* a, const float* b, float* out, unsigned i,
                            unsigned Q, const float* cosine, const float* sine)
{
    const unsigned m0 = Q - 4 - i;  // the lowest mirror index (lane 3)
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 gr = _mm_loadu_ps(re + i), gi = _mm_loadu_ps(im + i);
    const __m128 rr = Reversed(_mm_loadu_ps(re + m0)), ri = Reversed(_mm_loadu_ps(im + m0));
    const __m128 evr = _mm_mul_ps(_mm_add_ps(rr, gr), half), evi = _mm_mul_ps(_mm_sub_ps(gi, ri), half);
    const __m128 odr = _mm_mul_ps(_mm_add_ps(ri, gi), half), odi = _mm_mul_ps(_mm_sub_ps(rr, gr), half);
    __m128 c, cx, s, sx;
    LoadSplit4(cosine + 2 * i, cx, c);  // the odd entries 2i + 1
    LoadSplit4(sine + 2 * i, sx, s);
    const __m128 tr = _mm_add_ps(_mm_mul_ps(odr, c), _mm_mul_ps(odi, s));
    const __m128 ti = _mm_sub_ps(_mm_mul_ps(odi, c), _mm_mul_ps(odr, s));
    const __m128 o01 = _mm_unpacklo_ps(_mm_add_ps(evr, tr), _mm_add_ps(evi, ti));
    const __m128 o23 = _mm_unpackhi_ps(_mm_add_ps(evr, tr), _mm_add_ps(evi, ti));
    const __m128 e01 = _mm_add_ps(_mm_loadu_ps(a + 2 * i), _mm_loadu_ps(b + 2 * i));
    const __m128 e23 = _mm_add_ps(_mm_loadu_ps(a + 2 * i + 4), _mm_loadu_ps(b + 2 * i + 4));
    float* lo = out + 4 * i;  // complex 2i .. 2i + 7
    _mm_storeu_ps(lo, _mm_movelh_ps(e01, o01));
    _mm_storeu_ps(lo + 4, _mm_movehl_ps(o01, e01));
    _mm_storeu_ps(lo + 8, _mm_movelh_ps(e23, o23));
    _mm_storeu_ps(lo + 12, _mm_movehl_ps(o23, e23));
    // Mirrors, lane 3 at the lowest address.
    const __m128 mr = Reversed(_mm_sub_ps(evr, tr)), mi = Reversed(_mm_sub_ps(ti, evi));
    const __m128 p32 = _mm_unpacklo_ps(mr, mi), p10 = _mm_unpackhi_ps(mr, mi);
    const __m128 f32 = _mm_add_ps(_mm_loadu_ps(a + 2 * m0), _mm_loadu_ps(b + 2 * m0));
    const __m128 f10 = _mm_add_ps(_mm_loadu_ps(a + 2 * m0 + 4), _mm_loadu_ps(b + 2 * m0 + 4));
    float* hi = out + 2 * (2 * Q - 2 * i - 8);
    _mm_storeu_ps(hi, _mm_movelh_ps(f32, p32));
    _mm_storeu_ps(hi + 4, _mm_movehl_ps(p32, f32));
    _mm_storeu_ps(hi + 8, _mm_movelh_ps(f10, p10));
    _mm_storeu_ps(hi + 12, _mm_movehl_ps(p10, f10));
}
#endif

// Inverse: the pre-processing fused with the first two stages. Quadruple
// p takes the values at p, p + M/2, p + M/4 and p + 3M/4, and quadruple
// M/4 - p the other values of the same four bin pairs, so the two go
// together: step 0 is quadruple 0, step c < M/8 quadruples c and M/4 - c,
// step M/8 quadruple M/8.
unsigned InverseSteps(unsigned M) { return M == 4 ? 1 : M / 8 + 1; }
unsigned InverseQuadsBefore(unsigned M, unsigned c) { return c == 0 ? 0 : c <= M / 8 ? 2 * c - 1 : M / 4; }

void FirstQuadsInverse(const _complex_t* in, float* re, float* im, unsigned M, unsigned c0, unsigned c1,
                       const unsigned* rev, unsigned revStride, const float* cosine, const float* sine, float w3,
                       float sn3)
{
    const unsigned P = M / 4;
    const unsigned off[4] = {0, M / 2, M / 4, 3 * M / 4};
    auto quad = [&](unsigned p) {
        float xr[4], xi[4];
        for (int k = 0; k < 4; ++k) InverseValue(in, M, p + off[k], cosine, sine, xr[k], xi[k]);
        FirstQuad(re, im, rev[revStride * p], xr, xi, w3, sn3);
    };
    unsigned c = c0;
    if (c == 0 && c < c1) {
        quad(0);
        ++c;
    }
#if defined(__SSE2__)
    const float* f = reinterpret_cast<const float*>(in);
    // Lanes up to step P/2, whose quadruple both x and y then write with the
    // same values.
    for (; c + 4 <= c1 && c + 3 <= P / 2; c += 4) {
        // Lane l: quadruple c + l in x, quadruple P - c - l in y.
        __m128 xr[4], xi[4], yr[4], yi[4];
        InversePairs4(f, M, c, true, cosine, sine, xr[0], xi[0], yr[3], yi[3]);
        InversePairs4(f, M, M / 2 - c, false, cosine, sine, yr[2], yi[2], xr[1], xi[1]);
        InversePairs4(f, M, M / 4 + c, true, cosine, sine, xr[2], xi[2], yr[1], yi[1]);
        InversePairs4(f, M, M / 4 - c, false, cosine, sine, yr[0], yi[0], xr[3], xi[3]);
        const unsigned qx[4] = {rev[revStride * c], rev[revStride * (c + 1)], rev[revStride * (c + 2)],
                                rev[revStride * (c + 3)]};
        const unsigned qy[4] = {rev[revStride * (P - c)], rev[revStride * (P - c - 1)], rev[revStride * (P - c - 2)],
                                rev[revStride * (P - c - 3)]};
        FirstQuads4(re, im, qx, xr, xi, w3, sn3);
        FirstQuads4(re, im, qy, yr, yi, w3, sn3);
    }
#endif
    for (; c < c1; ++c) {
        quad(c);
        if (P - c != c) quad(P - c);
    }
}

// Forward post-processing, bins k0 .. k1 - 1, from the split complex FFT of
// the M values to the packed spectrum.
inline void SplitShuffleAfter(const float* __restrict re, const float* __restrict im, _complex_t* __restrict out,
                              unsigned k0, unsigned k1, unsigned M, const float* __restrict cosine,
                              const float* __restrict sine)
{
    unsigned k = k0;
#if defined(__SSE2__)
    // Four bins and their mirrors at a time, lane by lane the loop below.
    float* o = reinterpret_cast<float*>(out);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; k + 4 <= k1; k += 4) {
        const unsigned m0 = M - k - 3;
        const __m128 pr = _mm_loadu_ps(re + k), pi = _mm_loadu_ps(im + k);
        const __m128 qr = Reversed(_mm_loadu_ps(re + m0)), qi = Reversed(_mm_loadu_ps(im + m0));
        const __m128 evr = _mm_mul_ps(_mm_add_ps(qr, pr), half), evi = _mm_mul_ps(_mm_sub_ps(pi, qi), half);
        const __m128 odr = _mm_mul_ps(_mm_add_ps(qi, pi), half), odi = _mm_mul_ps(_mm_sub_ps(qr, pr), half);
        const __m128 c = _mm_loadu_ps(cosine + k), s = _mm_loadu_ps(sine + k);
        const __m128 tr = _mm_add_ps(_mm_mul_ps(odr, c), _mm_mul_ps(odi, s));
        const __m128 ti = _mm_sub_ps(_mm_mul_ps(odi, c), _mm_mul_ps(odr, s));
        const __m128 lr = _mm_add_ps(evr, tr), li = _mm_add_ps(evi, ti);
        _mm_storeu_ps(o + 2 * k, _mm_unpacklo_ps(lr, li));
        _mm_storeu_ps(o + 2 * k + 4, _mm_unpackhi_ps(lr, li));
        const __m128 mr = Reversed(_mm_sub_ps(evr, tr)), mi = Reversed(_mm_sub_ps(ti, evi));
        _mm_storeu_ps(o + 2 * m0, _mm_unpacklo_ps(mr, mi));
        _mm_storeu_ps(o + 2 * m0 + 4, _mm_unpackhi_ps(mr, mi));
    }
#endif
    for (; k < k1; ++k) {
        const _complex_t p = {re[k], im[k]};
        const _complex_t q = {re[M - k], im[M - k]};
        const _complex_t ev = {(q.re + p.re) * 0.5f, (p.im - q.im) * 0.5f};
        const _complex_t od = {(q.im + p.im) * 0.5f, (q.re - p.re) * 0.5f};
        const float c = cosine[k], s = sine[k];
        const _complex_t t = {od.re * c + od.im * s, od.im * c - od.re * s};
        out[k] = {ev.re + t.re, ev.im + t.im};
        out[M - k] = {ev.re - t.re, t.im - ev.im};
    }
}

}  // namespace

void cfft_inplc_over_coef_rtconv_notask(_complex_t* x, float* cosine, float* sine, int stride, int M)
{
    const unsigned m = static_cast<unsigned>(M);
    for (unsigned h = 1; h < m; h *= 2) {
        const unsigned t = m / (2 * h);
        for (unsigned j = 0; j < h; ++j) {
            const unsigned idx = j * t * static_cast<unsigned>(stride);
            const float c = cosine[idx];
            const float sn = sine[idx];
            for (unsigned i = j; i < m; i += 2 * h) Butterfly(x, i, h, c, sn);
        }
    }
}

void rfft_shuffle_after_fft_inplc_rtconv_notask(_complex_t* x, float* cosine, float* sine, int M)
{
    const unsigned m = static_cast<unsigned>(M);
    ShuffleAfterDC(x);
    for (unsigned k = 1; k < m / 2; ++k) ShuffleAfterPair(x, k, m, cosine[k], sine[k]);
    if (m >= 2) x[m / 2].im = -x[m / 2].im;
}

void rtconv_rfft_inplc_notask(_complex_t* x, fft_lookup_t* lookup, unsigned N_r)
{
    fft_lookup_t& T = lookup[ilog2(N_r)];
    const unsigned M = N_r / 2;
    if (M < 2) {
        rfft_shuffle_after_fft_inplc_rtconv_notask(x, T.cosine, T.sine, static_cast<int>(M));
        return;
    }
    std::vector<float> split(2 * static_cast<size_t>(M));
    float* re = split.data();
    float* im = re + M;
    for (unsigned i = 0; i < M; ++i) {
        const unsigned j = T.bitReversal[2 * i];
        re[j] = x[i].re;
        im[j] = x[i].im;
    }
    SplitStages(re, im, M, T.stageCosine, T.stageSine, 1.f);
    x[0] = {re[0] + im[0], re[0] - im[0]};
    SplitShuffleAfter(re, im, x, 1, M / 2, M, T.cosine, T.sine);
    x[M / 2] = {re[M / 2], -im[M / 2]};
}

// ---- tables ----------------------------------------------------------------------

float* RTConv::fftab_get_cosine(unsigned n)
{
    float* table = new float[n];
    for (unsigned i = 0; i < n; ++i)
        table[i] = std::cos((static_cast<float>(i) * 6.2831855f) / static_cast<float>(n));
    cosineTables.push_back(table);
    return table;
}

float* RTConv::fftab_get_sine(unsigned n)
{
    float* table = new float[n];
    for (unsigned i = 0; i < n; ++i)
        table[i] = std::sin((static_cast<float>(i) * 6.2831855f) / static_cast<float>(n));
    sineTables.push_back(table);
    return table;
}

unsigned* RTConv::cfft_make_bitreversed_table_rtconv(unsigned n)
{
    unsigned* table = new unsigned[n];
    const unsigned bits = ilog2(n);
    for (unsigned i = 0; i < n; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & (1u << b)) r |= 1u << (bits - 1 - b);
        table[i] = n <= 2 ? i : r;
    }
    bitReversalTables.push_back(table);
    return table;
}

namespace {

// The tables of one size, immutable once built and shared by every
// convolver of the process: a matrix of convolvers, and each engine the
// thread-safe layer prepares, would otherwise compute the same ones again.
struct SharedTables {
    std::vector<float> cosine, sine, stageCosine, stageSine;
    std::vector<unsigned> bitReversal, quadReversal, oddQuadReversal;
};

std::shared_ptr<const SharedTables> TablesFor(unsigned n)
{
    static std::mutex mutex;
    static std::weak_ptr<const SharedTables> cache[32];
    std::lock_guard<std::mutex> lock(mutex);
    std::weak_ptr<const SharedTables>& slot = cache[ilog2(n)];
    if (std::shared_ptr<const SharedTables> t = slot.lock()) return t;
    std::shared_ptr<SharedTables> t = std::make_shared<SharedTables>();
    t->cosine.resize(n);
    t->sine.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        t->cosine[i] = std::cos((static_cast<float>(i) * 6.2831855f) / static_cast<float>(n));
        t->sine[i] = std::sin((static_cast<float>(i) * 6.2831855f) / static_cast<float>(n));
    }
    t->bitReversal.resize(n);
    const unsigned bits = ilog2(n);
    for (unsigned i = 0; i < n; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & (1u << b)) r |= 1u << (bits - 1 - b);
        t->bitReversal[i] = n <= 2 ? i : r;
    }
    for (unsigned p = 0; 8 * p < n; ++p) t->quadReversal.push_back(t->bitReversal[8 * p]);
    for (unsigned p = 0; 16 * p < n; ++p) t->oddQuadReversal.push_back(t->bitReversal[16 * p]);
    // j n / (2h) times 2 pi / n, in single precision, is j times 2 pi / (2h)
    // exactly (powers of two), so these equal the entries of the n-table.
    const unsigned half = std::max(n / 2, 1u);
    t->stageCosine.assign(half, 1.f);
    t->stageSine.assign(half, 0.f);
    for (unsigned h = 1; h < half; h *= 2)
        for (unsigned j = 0; j < h; ++j) {
            const float arg = (static_cast<float>(j) * 6.2831855f) / static_cast<float>(2 * h);
            t->stageCosine[h + j] = std::cos(arg);
            t->stageSine[h + j] = std::sin(arg);
        }
    slot = t;
    return t;
}

}  // namespace

bool RTConv::initializeFFTLookupAndBitrev(unsigned n)
{
    if (!IsPowerOfTwo(n)) return false;
    fft_lookup_t& T = lookup[ilog2(n)];
    if (T.cosine) return true;
    std::shared_ptr<const SharedTables> t = TablesFor(n);
    // The transforms only read the tables.
    T.cosine = const_cast<float*>(t->cosine.data());
    T.sine = const_cast<float*>(t->sine.data());
    T.bitReversal = const_cast<unsigned*>(t->bitReversal.data());
    T.stageCosine = const_cast<float*>(t->stageCosine.data());
    T.stageSine = const_cast<float*>(t->stageSine.data());
    T.quadReversal = const_cast<unsigned*>(t->quadReversal.data());
    T.oddQuadReversal = const_cast<unsigned*>(t->oddQuadReversal.data());
    sharedTables.push_back(std::move(t));
    return true;
}

void RTConv::deleteLookupTables()
{
    for (float* t : cosineTables) delete[] t;
    for (float* t : sineTables) delete[] t;
    for (unsigned* t : bitReversalTables) delete[] t;
    cosineTables.clear();
    sineTables.clear();
    bitReversalTables.clear();
    sharedTables.clear();
    for (fft_lookup_t& T : lookup) T = fft_lookup_t{};
}

// ---- budget ----------------------------------------------------------------------

int32_t RTConv::allowance(int32_t unitCost) const
{
    // The budget is counted in 64 bits: many long responses at a large vector
    // size need more units per vector than 32 bits hold.
    const int64_t remaining = budgetLimit - budgetSpent;
    if (remaining <= 0 || unitCost <= 0) return remaining > 0 ? std::numeric_limits<int32_t>::max() : 0;
    const float allowed = std::ceil(static_cast<float>(remaining) / static_cast<float>(unitCost));
    if (!(allowed < 2147483648.f)) return std::numeric_limits<int32_t>::max();
    return allowed > 0.f ? static_cast<int32_t>(allowed) : 0;
}

void RTConv::charge(int32_t units, int32_t unitCost)
{
    budgetSpent += static_cast<int64_t>(units) * std::max<int32_t>(unitCost, 0);
}

// ---- resumable transforms ----------------------------------------------------------

namespace {

// Points of the blocks in which large transforms run their small stage pairs.
constexpr unsigned kStraightBlock = 1024;

// The radix-2 stages in place on split data, resumable: the stages go two at
// a time (span h, then 2h, on each quadruple in registers), with a single
// last stage when their number is odd. The work is counted in butterflies
// and charged as the stages' butterflies; elementCursor counts the
// quadruples (or, in a single stage, the butterflies) done.
template <typename Allowance, typename Charge>
bool ResumableStages(float* re, float* im, const float* tc, const float* ts, float sign, unsigned M,
                     _rtconv_task_t* task, int32_t butterflyCost, Allowance allowance, Charge charge)
{
    auto unit = [butterflyCost](unsigned h) { return SpanUnit(butterflyCost, h); };
    // Large transforms run the stage pairs whose groups fit in a block of
    // kBlock points block by block, while the block is in the first-level
    // cache; groupCursor is the block. The butterflies are the same, so is
    // every result.
    constexpr unsigned kBlock = kStraightBlock;
    unsigned hBlocked = 4;
    while (4 * hBlocked <= kBlock) hBlocked *= 4;
    while (M > kBlock && task->stageSpan >= 4 && static_cast<unsigned>(task->stageSpan) < hBlocked) {
        const unsigned h = static_cast<unsigned>(task->stageSpan);
        const unsigned g = static_cast<unsigned>(task->groupCursor);
        const unsigned q0 = static_cast<unsigned>(task->elementCursor);
        const int32_t uq = 2 * unit(h) + 2 * unit(2 * h);
        const unsigned q1 = static_cast<unsigned>(std::min<int64_t>(kBlock / 4, int64_t(q0) + allowance(uq)));
        SplitStagePair(re + g * kBlock, im + g * kBlock, h, q0, q1, tc, ts, sign);
        charge(static_cast<int32_t>(2 * (q1 - q0)), unit(h));
        charge(static_cast<int32_t>(2 * (q1 - q0)), unit(2 * h));
        if (q1 < kBlock / 4) {
            task->elementCursor = static_cast<int32_t>(q1);
            return false;
        }
        task->elementCursor = 0;
        if (4 * h < hBlocked) {
            task->stageSpan = static_cast<int32_t>(4 * h);
        } else if (g + 1 < M / kBlock) {
            // The transforms that run blocked start with span 4 (after the
            // fused first two stages).
            task->stageSpan = 4;
            task->groupCursor = static_cast<int32_t>(g + 1);
        } else {
            task->stageSpan = static_cast<int32_t>(hBlocked);
            task->groupCursor = 0;
        }
    }
    for (;;) {
        const unsigned h = static_cast<unsigned>(task->stageSpan);
        if (h >= M) return true;
        const unsigned q0 = static_cast<unsigned>(task->elementCursor);
        if (2 * h < M) {
            const int32_t uq = 2 * unit(h) + 2 * unit(2 * h);
            const unsigned q1 = static_cast<unsigned>(std::min<int64_t>(M / 4, int64_t(q0) + allowance(uq)));
            SplitStagePair(re, im, h, q0, q1, tc, ts, sign);
            charge(static_cast<int32_t>(2 * (q1 - q0)), unit(h));
            charge(static_cast<int32_t>(2 * (q1 - q0)), unit(2 * h));
            if (q1 < M / 4) {
                task->elementCursor = static_cast<int32_t>(q1);
                task->groupCursor = 0;
                return false;
            }
            task->stageSpan = static_cast<int32_t>(4 * h);
        } else {
            const int32_t u = unit(h);
            const unsigned b1 = static_cast<unsigned>(std::min<int64_t>(M / 2, int64_t(q0) + allowance(u)));
            SplitStage(re, im, h, q0, b1, tc, ts, sign);
            charge(static_cast<int32_t>(b1 - q0), u);
            if (b1 < M / 2) {
                task->elementCursor = static_cast<int32_t>(b1);
                task->groupCursor = 0;
                return false;
            }
            task->stageSpan = static_cast<int32_t>(2 * h);
        }
        task->elementCursor = 0;
        task->groupCursor = 0;
    }
}

// The straight path: a transform that the remaining budget covers in full,
// so that its slices would all run in this call, runs without the per-slice
// budget checks and is charged at the end the units its slices would have
// charged. The arithmetic and its order are those of the sliced form.
struct Unlimited {
    int32_t operator()(int32_t) const { return std::numeric_limits<int32_t>::max(); }
};
struct NoCharge {
    void operator()(int32_t, int32_t) const {}
};

// The stages of a transform run whole from span 4: in one call where they
// fit the first-level cache, else block by block as the sliced form runs them.
void StraightStages(float* re, float* im, const float* tc, const float* ts, float sign, unsigned M,
                    _rtconv_task_t* task, int32_t butterflyCost)
{
    task->stageSpan = 4;
    task->elementCursor = 0;
    task->groupCursor = 0;
    if (M <= kStraightBlock) {
        StagesFrom4(re, im, M, tc, ts, sign);
        task->stageSpan = static_cast<int32_t>(std::max(M, 4u));
        return;
    }
    ResumableStages(re, im, tc, ts, sign, M, task, butterflyCost, Unlimited{}, NoCharge{});
}

// Only with positive unit costs: the totals below are then exactly the sum
// of the slices' charges.
bool StraightCosts(const _CostsOfProcessingTasks& c)
{
    return c.bitReversalCost > 0 && c.butterflyCost >= 2 && c.realShuffleCost > 0 && c.oddPreparationCost > 0 &&
           c.oddEvenCombinationCost > 0 && c.inverseShuffleCost > 0;
}

// Spans 4 .. M/2 (the first two run fused with the copy).
int64_t StageUnits(int32_t butterflyCost, unsigned M)
{
    return static_cast<int64_t>(ilog2(M) - 2) * (M / 2) * butterflyCost;
}

// The first two spans' units per quadruple.
int64_t FirstSpansUnits(int32_t butterflyCost)
{
    return 2 * static_cast<int64_t>(SpanUnit(butterflyCost, 1)) + 2 * SpanUnit(butterflyCost, 2);
}

// Odd-even combination of rtconv_rffto, bins i .. end - 1.
void CombineOddEven(const float* re, const float* im, const _complex_t* lowerA, const _complex_t* lowerB,
                    _complex_t* out, unsigned i, unsigned end, unsigned Q, const float* cosine, const float* sine)
{
#if defined(__SSE2__)
    for (; i + 4 <= end; i += 4)
        CombineOddEven4(re, im, reinterpret_cast<const float*>(lowerA), reinterpret_cast<const float*>(lowerB),
                        reinterpret_cast<float*>(out), i, Q, cosine, sine);
#endif
    for (; i < end; ++i) {
        const unsigned i2 = Q - 1 - i;
        out[2 * i] = {lowerA[i].re + lowerB[i].re, lowerA[i].im + lowerB[i].im};
        out[2 * Q - 2 * i - 2] = {lowerA[i2].re + lowerB[i2].re, lowerA[i2].im + lowerB[i2].im};
        const _complex_t g = {re[i], im[i]};
        const _complex_t r = {re[i2], im[i2]};
        const _complex_t ev = {(r.re + g.re) * 0.5f, (g.im - r.im) * 0.5f};
        const _complex_t od = {(r.im + g.im) * 0.5f, (r.re - g.re) * 0.5f};
        const float c = cosine[2 * i + 1];
        const float s = sine[2 * i + 1];
        const _complex_t t = {od.re * c + od.im * s, od.im * c - od.re * s};
        out[2 * i + 1] = {ev.re + t.re, ev.im + t.im};
        out[2 * Q - 2 * i - 1] = {ev.re - t.re, t.im - ev.im};
    }
}

}  // namespace

// Both stage runners take x as split data: M real parts, then M imaginary ones.
bool RTConv::cfft_inplc_over_coef_rtconv(_complex_t* x, float* cosine, float* sine, int stride, unsigned M,
                                         _rtconv_task_t* task)
{
    (void)cosine;
    (void)sine;
    fft_lookup_t& T = *lookupFor(M * static_cast<unsigned>(stride));
    float* re = reinterpret_cast<float*>(x);
    return ResumableStages(
        re, re + M, T.stageCosine, T.stageSine, 1.f, M, task, costs.butterflyCost,
        [this](int32_t u) { return allowance(u); }, [this](int32_t units, int32_t u) { charge(units, u); });
}

bool RTConv::cifft_inplc_over_coef_rtconv(_complex_t* x, float* cosine, float* sine, int stride, unsigned M,
                                          _rtconv_task_t* task)
{
    (void)cosine;
    (void)sine;
    fft_lookup_t& T = *lookupFor(M * static_cast<unsigned>(stride));
    float* re = reinterpret_cast<float*>(x);
    return ResumableStages(
        re, re + M, T.stageCosine, T.stageSine, -1.f, M, task, costs.butterflyCost,
        [this](int32_t u) { return allowance(u); }, [this](int32_t units, int32_t u) { charge(units, u); });
}

bool RTConv::rfft_shuffle_after_fft_inplc_rtconv(_complex_t* x, float* cosine, float* sine, unsigned M,
                                                 _rtconv_task_t* task)
{
    const int32_t u = costs.realShuffleCost;
    const int32_t allowed = allowance(u);
    unsigned k = static_cast<unsigned>(task->elementCursor);
    const unsigned end = static_cast<unsigned>(std::min<int64_t>(int64_t(k) + allowed, M / 2));
    int32_t units = 0;
    if (k == 0) {
        ShuffleAfterDC(x);
        ++units;
        k = 1;
    }
    for (; k < end; ++k) {
        ShuffleAfterPair(x, k, M, cosine[k], sine[k]);
        ++units;
    }
    charge(units, u);
    task->elementCursor = static_cast<int32_t>(k);
    if (k >= M / 2) {
        x[M / 2].im = -x[M / 2].im;
        return true;
    }
    return false;
}

bool RTConv::cfft_bitreversal_over_outplc_rtconv(_complex_t* in, _complex_t* out, unsigned* bitReversal, int stride,
                                                 unsigned M, _rtconv_task_t* task)
{
    const int32_t u = costs.bitReversalCost;
    const int32_t allowed = allowance(u);
    unsigned i = static_cast<unsigned>(task->elementCursor);
    int32_t units = 0;
    for (; i < M && units < allowed; ++i, ++units) out[bitReversal[i * static_cast<unsigned>(stride)]] = in[i];
    charge(units, u);
    task->elementCursor = static_cast<int32_t>(i);
    return i >= M;
}

bool RTConv::rffto_shuffle_before_fft_outplc_bitreversal_rtconv(float* in, _complex_t* out, unsigned* bitReversal,
                                                                float* cosine, float* sine, int stride, unsigned Q,
                                                                _rtconv_task_t* task)
{
    const int32_t u = costs.oddPreparationCost;
    const int32_t allowed = allowance(u);
    const unsigned half = 2 * Q;  // N_r / 2
    unsigned i = static_cast<unsigned>(task->elementCursor);
    int32_t units = 0;
    for (; i < Q && units < allowed; ++i, ++units) {
        const float dre = in[2 * i] - in[2 * i + half];
        const float dim = in[2 * i + 1] - in[2 * i + 1 + half];
        const float c = cosine[2 * i];
        const float s = sine[2 * i];
        out[bitReversal[static_cast<unsigned>(stride) * i]] = {dre * c + dim * s, dim * c - dre * s};
    }
    charge(units, u);
    task->elementCursor = static_cast<int32_t>(i);
    return i >= Q;
}

bool RTConv::rfft_shuffle_before_ifft_outplc_bitreversal_rtconv(_complex_t* in, _complex_t* out,
                                                                unsigned* bitReversal, float* cosine, float* sine,
                                                                int stride, unsigned M, _rtconv_task_t* task)
{
    const int32_t u = costs.inverseShuffleCost;
    const int32_t allowed = allowance(u);
    const unsigned s = static_cast<unsigned>(stride);
    unsigned k = static_cast<unsigned>(task->elementCursor);
    const unsigned end = static_cast<unsigned>(std::min<int64_t>(int64_t(k) + allowed, M / 2));
    int32_t units = 0;
    if (k == 0) {
        out[bitReversal[0]] = {in[0].re + in[0].im, in[0].re - in[0].im};
        ++units;
        k = 1;
    }
    for (; k < end; ++k) {
        const _complex_t p = in[k];
        const _complex_t q = in[M - k];
        const float sr = p.re + q.re, di = p.im - q.im, dr = p.re - q.re, si = p.im + q.im;
        const float t1 = cosine[k] * dr - sine[k] * si;
        const float t2 = cosine[k] * si + sine[k] * dr;
        out[bitReversal[s * k]] = {sr - t2, t1 + di};
        out[bitReversal[s * (M - k)]] = {sr + t2, t1 - di};
        ++units;
    }
    charge(units, u);
    task->elementCursor = static_cast<int32_t>(k);
    if (k >= M / 2) {
        out[bitReversal[s * (M / 2)]] = {2.f * in[M / 2].re, -2.f * in[M / 2].im};
        return true;
    }
    return false;
}

bool RTConv::rtconv_rfft(float* in, _complex_t* out, unsigned N_r, _rtconv_task_t* task)
{
    // The complex FFT runs split in the task's work buffer (M values).
    fft_lookup_t& T = *lookupFor(N_r);
    const unsigned M = N_r / 2;
    float* re = reinterpret_cast<float*>(task->workBuffer);
    float* im = re + M;
    if (task->state == 5) {
        task->subState = 0;
        task->elementCursor = 0;
        if (M >= 4 && StraightCosts(costs)) {
            const int64_t total = static_cast<int64_t>(M) * costs.bitReversalCost +
                                  (M / 4) * FirstSpansUnits(costs.butterflyCost) +
                                  StageUnits(costs.butterflyCost, M) + (M / 2) * static_cast<int64_t>(costs.realShuffleCost);
            if (budgetLimit - budgetSpent >= total) {
                FirstQuadsForward(in, re, im, M, 0, M / 4, T.quadReversal, 1, T.stageCosine[3], T.stageSine[3]);
                StraightStages(re, im, T.stageCosine, T.stageSine, 1.f, M, task, costs.butterflyCost);
                out[0] = {re[0] + im[0], re[0] - im[0]};
                SplitShuffleAfter(re, im, out, 1, M / 2, M, T.cosine, T.sine);
                out[M / 2] = {re[M / 2], -im[M / 2]};
                task->elementCursor = static_cast<int32_t>(M / 2);
                budgetSpent += total;
                return true;
            }
        }
    }
    switch (task->subState) {
    case 0: {
        if (M >= 4) {
            // The bit-reversing copy fused with the first two stages, a
            // quadruple per unit, charged as the copy and the butterflies.
            const int32_t u1 = SpanUnit(costs.butterflyCost, 1), u2 = SpanUnit(costs.butterflyCost, 2);
            const int32_t uq = 4 * costs.bitReversalCost + 2 * u1 + 2 * u2;
            const unsigned p0 = static_cast<unsigned>(task->elementCursor);
            const unsigned p1 = static_cast<unsigned>(std::min<int64_t>(M / 4, int64_t(p0) + allowance(uq)));
            FirstQuadsForward(in, re, im, M, p0, p1, T.quadReversal, 1, T.stageCosine[3], T.stageSine[3]);
            const int32_t n = static_cast<int32_t>(p1 - p0);
            charge(4 * n, costs.bitReversalCost);
            charge(2 * n, u1);
            charge(2 * n, u2);
            if (p1 < M / 4) {
                task->elementCursor = static_cast<int32_t>(p1);
                task->subState = 0;
                return false;
            }
            task->stageSpan = 4;
            task->elementCursor = 0;
            task->groupCursor = 0;
            goto stages;
        }
        const int32_t u = costs.bitReversalCost;
        const int32_t allowed = allowance(u);
        unsigned i = static_cast<unsigned>(task->elementCursor);
        const unsigned end = static_cast<unsigned>(std::min<int64_t>(M, int64_t(i) + allowed));
        // Written in order, read bit-reversed (the permutation is its own inverse).
        for (; i < end; ++i) {
            const unsigned j = T.bitReversal[2 * i];
            re[i] = in[2 * j];
            im[i] = in[2 * j + 1];
        }
        charge(static_cast<int32_t>(end - task->elementCursor), u);
        if (i < M) {
            task->elementCursor = static_cast<int32_t>(i);
            task->subState = 0;
            return false;
        }
        task->stageSpan = 1;
        task->elementCursor = 0;
        task->groupCursor = 0;
    }
        // fall through
    case 1:
    stages:
        if (!cfft_inplc_over_coef_rtconv(task->workBuffer, T.cosine, T.sine, 2, M, task)) {
            task->subState = 1;
            return false;
        }
        task->elementCursor = 0;
        // fall through
    case 2: {
        const int32_t u = costs.realShuffleCost;
        const int32_t allowed = allowance(u);
        unsigned k = static_cast<unsigned>(task->elementCursor);
        const unsigned end = static_cast<unsigned>(std::min<int64_t>(int64_t(k) + allowed, M / 2));
        int32_t units = 0;
        if (k == 0) {
            out[0] = {re[0] + im[0], re[0] - im[0]};
            ++units;
            k = 1;
        }
        if (end > k) {
            SplitShuffleAfter(re, im, out, k, end, M, T.cosine, T.sine);
            units += static_cast<int32_t>(end - k);
            k = end;
        }
        charge(units, u);
        task->elementCursor = static_cast<int32_t>(k);
        if (k < M / 2) {
            task->subState = 2;
            return false;
        }
        out[M / 2] = {re[M / 2], -im[M / 2]};
        return true;
    }
    default:
        TARNODSP_THROW("unexpected state2");
    }
}

bool RTConv::rtconv_rffto(float* in, _complex_t* out, _complex_t* work, _complex_t* lowerA, _complex_t* lowerB,
                          unsigned N_r, _rtconv_task_t* task)
{
    // The quarter-size complex FFT of the odd bins runs split in work.
    fft_lookup_t& T = *lookupFor(N_r);
    const unsigned Q = N_r / 4;
    float* re = reinterpret_cast<float*>(work);
    float* im = re + Q;
    if (task->state == 5) {
        task->subState = 0;
        task->elementCursor = 0;
        if (Q >= 4 && StraightCosts(costs)) {
            const int64_t total = static_cast<int64_t>(Q) * costs.oddPreparationCost +
                                  (Q / 4) * FirstSpansUnits(costs.butterflyCost) +
                                  StageUnits(costs.butterflyCost, Q) +
                                  (Q / 2) * static_cast<int64_t>(costs.oddEvenCombinationCost);
            if (budgetLimit - budgetSpent >= total) {
                FirstQuadsOdd(in, re, im, Q, 0, Q / 4, T.oddQuadReversal, 1, T.cosine, T.sine, T.stageCosine[3],
                              T.stageSine[3]);
                StraightStages(re, im, T.stageCosine, T.stageSine, 1.f, Q, task, costs.butterflyCost);
                CombineOddEven(re, im, lowerA, lowerB, out, 0, Q / 2, Q, T.cosine, T.sine);
                task->elementCursor = static_cast<int32_t>(Q / 2);
                budgetSpent += total;
                return true;
            }
        }
    }
    switch (task->subState) {
    case 0: {
        if (Q >= 4) {
            // The preparation fused with the first two stages, as in rtconv_rfft.
            const int32_t u1 = SpanUnit(costs.butterflyCost, 1), u2 = SpanUnit(costs.butterflyCost, 2);
            const int32_t uq = 4 * costs.oddPreparationCost + 2 * u1 + 2 * u2;
            const unsigned p0 = static_cast<unsigned>(task->elementCursor);
            const unsigned p1 = static_cast<unsigned>(std::min<int64_t>(Q / 4, int64_t(p0) + allowance(uq)));
            FirstQuadsOdd(in, re, im, Q, p0, p1, T.oddQuadReversal, 1, T.cosine, T.sine, T.stageCosine[3],
                          T.stageSine[3]);
            const int32_t n = static_cast<int32_t>(p1 - p0);
            charge(4 * n, costs.oddPreparationCost);
            charge(2 * n, u1);
            charge(2 * n, u2);
            if (p1 < Q / 4) {
                task->elementCursor = static_cast<int32_t>(p1);
                task->subState = 0;
                return false;
            }
            task->stageSpan = 4;
            task->elementCursor = 0;
            task->groupCursor = 0;
            goto stages;
        }
        const int32_t u = costs.oddPreparationCost;
        const int32_t allowed = allowance(u);
        const unsigned half = 2 * Q;  // N_r / 2
        unsigned i = static_cast<unsigned>(task->elementCursor);
        const unsigned end = static_cast<unsigned>(std::min<int64_t>(Q, int64_t(i) + allowed));
        // Read in order, written bit-reversed: the frame is the larger array.
        for (; i < end; ++i) {
            const float dre = in[2 * i] - in[2 * i + half];
            const float dim = in[2 * i + 1] - in[2 * i + 1 + half];
            const float c = T.cosine[2 * i];
            const float s = T.sine[2 * i];
            const unsigned j = T.bitReversal[4 * i];
            re[j] = dre * c + dim * s;
            im[j] = dim * c - dre * s;
        }
        charge(static_cast<int32_t>(end - task->elementCursor), u);
        if (i < Q) {
            task->elementCursor = static_cast<int32_t>(i);
            task->subState = 0;
            return false;
        }
        task->stageSpan = 1;
        task->elementCursor = 0;
        task->groupCursor = 0;
    }
        // fall through
    case 1:
    stages:
        if (!cfft_inplc_over_coef_rtconv(work, T.cosine, T.sine, 4, Q, task)) {
            task->subState = 1;
            return false;
        }
        task->elementCursor = 0;
        // fall through
    case 2: {
        const int32_t u = costs.oddEvenCombinationCost;
        const int32_t allowed = allowance(u);
        unsigned i = static_cast<unsigned>(task->elementCursor);
        const unsigned end = static_cast<unsigned>(std::min<int64_t>(Q / 2, int64_t(i) + allowed));
        CombineOddEven(re, im, lowerA, lowerB, out, i, end, Q, T.cosine, T.sine);
        i = std::max(i, end);
        charge(static_cast<int32_t>(end - task->elementCursor), u);
        task->elementCursor = static_cast<int32_t>(i);
        if (i < Q / 2) {
            task->subState = 2;
            return false;
        }
        return true;
    }
    default:
        TARNODSP_THROW("unexpected state2");
    }
}

bool RTConv::rtconv_rifft(_complex_t* in, float* out, unsigned N_r, _rtconv_task_t* task)
{
    // The pre-processing writes the M values split into out and the stages
    // run there: the result stays split, sample 2n in out[n] and sample
    // 2n + 1 in out[M + n] (see SplitSample).
    fft_lookup_t& T = *lookupFor(N_r);
    const unsigned M = N_r / 2;
    float* re = out;
    float* im = out + M;
    if (task->state == 5) {
        task->subState = 0;
        task->elementCursor = 0;
        if (M >= 4 && StraightCosts(costs)) {
            // A step of the fused pass takes two quadruples' allowance: the
            // sliced form finishes in one call only with that much to spare.
            const int64_t uq = 2 * static_cast<int64_t>(costs.inverseShuffleCost) + FirstSpansUnits(costs.butterflyCost);
            const int64_t total = (M / 4) * uq + StageUnits(costs.butterflyCost, M);
            if (budgetLimit - budgetSpent >= total + 2 * uq) {
                FirstQuadsInverse(in, re, im, M, 0, InverseSteps(M), T.quadReversal, 1, T.cosine, T.sine,
                                  T.stageCosine[3], -T.stageSine[3]);
                StraightStages(re, im, T.stageCosine, T.stageSine, -1.f, M, task, costs.butterflyCost);
                budgetSpent += total;
                return true;
            }
        }
    }
    switch (task->subState) {
    case 0: {
        if (M >= 4) {
            // Fused with the first two stages, a quadruple per unit, charged
            // as the pre-processing and the butterflies; the first quadruple
            // (DC and Nyquist) runs even without allowance.
            const int32_t u1 = SpanUnit(costs.butterflyCost, 1), u2 = SpanUnit(costs.butterflyCost, 2);
            const int32_t uq = 2 * costs.inverseShuffleCost + 2 * u1 + 2 * u2;
            const unsigned steps = InverseSteps(M);
            const unsigned c0 = static_cast<unsigned>(task->elementCursor);
            unsigned c1 = static_cast<unsigned>(std::min<int64_t>(steps, int64_t(c0) + allowance(2 * uq)));
            if (c0 == 0) c1 = std::max(c1, 1u);
            FirstQuadsInverse(in, re, im, M, c0, c1, T.quadReversal, 1, T.cosine, T.sine, T.stageCosine[3],
                              -T.stageSine[3]);
            const int32_t n = static_cast<int32_t>(InverseQuadsBefore(M, c1) - InverseQuadsBefore(M, c0));
            charge(2 * n, costs.inverseShuffleCost);
            charge(2 * n, u1);
            charge(2 * n, u2);
            if (c1 < steps) {
                task->elementCursor = static_cast<int32_t>(c1);
                task->subState = 0;
                return false;
            }
            task->stageSpan = 4;
            task->elementCursor = 0;
            task->groupCursor = 0;
            goto stages;
        }
        const int32_t u = costs.inverseShuffleCost;
        const int32_t allowed = allowance(u);
        const unsigned* br = T.bitReversal;
        unsigned k = static_cast<unsigned>(task->elementCursor);
        const unsigned end = static_cast<unsigned>(std::min<int64_t>(int64_t(k) + allowed, M / 2));
        int32_t units = 0;
        if (k == 0) {
            re[br[0]] = in[0].re + in[0].im;
            im[br[0]] = in[0].re - in[0].im;
            ++units;
            k = 1;
        }
        for (; k < end; ++k) {
            const _complex_t p = in[k];
            const _complex_t q = in[M - k];
            const float sr = p.re + q.re, di = p.im - q.im, dr = p.re - q.re, si = p.im + q.im;
            const float c = T.cosine[k], s = T.sine[k];
            const float t1 = c * dr - s * si;
            const float t2 = c * si + s * dr;
            const unsigned a = br[2 * k], b = br[2 * (M - k)];
            re[a] = sr - t2;
            im[a] = t1 + di;
            re[b] = sr + t2;
            im[b] = t1 - di;
            ++units;
        }
        charge(units, u);
        task->elementCursor = static_cast<int32_t>(k);
        if (k < M / 2) {
            task->subState = 0;
            return false;
        }
        const unsigned a = br[M];
        re[a] = 2.f * in[M / 2].re;
        im[a] = -2.f * in[M / 2].im;
        task->stageSpan = 1;
        task->elementCursor = 0;
        task->groupCursor = 0;
    }
        // fall through
    case 1:
    stages:
        if (!cifft_inplc_over_coef_rtconv(reinterpret_cast<_complex_t*>(out), T.cosine, T.sine, 2, M, task)) {
            task->subState = 1;
            return false;
        }
        return true;
    default:
        TARNODSP_THROW("unexpected state2");
    }
}

}  // namespace rtconv
