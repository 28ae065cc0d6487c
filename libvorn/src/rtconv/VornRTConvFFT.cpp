// The convolver's own radix-2 real FFT. Every resumable transform can stop
// after any unit of work and resume in a later vector exactly where it
// stopped, performing the same arithmetic in the same order, so an
// interrupted run is bit-identical to an uninterrupted one.
#include "rtconv/VornRTConv.h"

#include "TarnoDspException.h"

#include <algorithm>
#include <cmath>

namespace rtconv {

bool IsPowerOfTwo(unsigned a)
{
    const int32_t s = static_cast<int32_t>(a);
    return s > 0 && (a & (a - 1)) == 0;
}

unsigned ilog2(unsigned a)
{
    if (a == 0) return ~0u;
    unsigned r = 0;
    while (a >>= 1) ++r;
    return r;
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

// Butterflies b0 .. b1 - 1 (in stage order: group by group, twiddle by
// twiddle) of the stage of span h; twiddles read side by side from the stage
// table. sign -1: the inverse direction (exact, so both directions share the
// arithmetic). The small spans run as one flat loop, the others group by group.
__attribute__((target_clones("avx2", "default")))
void StageButterflies(_complex_t* x, unsigned h, unsigned b0, unsigned b1, const float* tc, const float* ts, float sign)
{
    if (h == 1) {
        const float cr = tc[1], si = sign * ts[1];
        for (unsigned b = b0; b < b1; ++b) Butterfly(x, 2 * b, 1, cr, si);
        return;
    }
    if (h == 2) {
        const float c0 = tc[2], s0 = sign * ts[2], c1 = tc[3], s1 = sign * ts[3];
        unsigned b = b0;
        if ((b & 1) && b < b1) {
            Butterfly(x, (b >> 1) * 4 + 1, 2, c1, s1);
            ++b;
        }
        for (; b + 1 < b1; b += 2) {
            Butterfly(x, (b >> 1) * 4, 2, c0, s0);
            Butterfly(x, (b >> 1) * 4 + 1, 2, c1, s1);
        }
        if (b < b1) Butterfly(x, (b >> 1) * 4, 2, c0, s0);
        return;
    }
    const float* c = tc + h;
    const float* sn = ts + h;
    unsigned b = b0;
    while (b < b1) {
        const unsigned group = b / h, j0 = b % h;
        const unsigned j1 = std::min(h, j0 + (b1 - b));
        _complex_t* lo = x + group * 2 * h;
        _complex_t* hi = lo + h;
        for (unsigned j = j0; j < j1; ++j) {
            const float cr = c[j];
            const float si = sign * sn[j];
            const _complex_t u = lo[j];
            const _complex_t v = hi[j];
            const float pre = v.re * cr + v.im * si;
            const float pim = v.im * cr - v.re * si;
            lo[j] = {u.re + pre, u.im + pim};
            hi[j] = {u.re - pre, u.im - pim};
        }
        b += j1 - j0;
    }
}

void StagesWithTables(_complex_t* x, const float* tc, const float* ts, float sign, unsigned M)
{
    for (unsigned h = 1; h < M; h *= 2) StageButterflies(x, h, 0, M / 2, tc, ts, sign);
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
    cfft_bitreversal_over_inplc_rtconv(x, T.bitReversal, 2, M);
    if (N_r >= 4) StagesWithTables(x, T.stageCosine, T.stageSine, 1.f, M);
    rfft_shuffle_after_fft_inplc_rtconv_notask(x, T.cosine, T.sine, static_cast<int>(M));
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

bool RTConv::initializeFFTLookupAndBitrev(unsigned n)
{
    if (!IsPowerOfTwo(n)) return false;
    fft_lookup_t& T = lookup[ilog2(n)];
    if (T.cosine) return true;
    T.cosine = fftab_get_cosine(n);
    T.sine = fftab_get_sine(n);
    T.bitReversal = cfft_make_bitreversed_table_rtconv(n);
    // j n / (2h) times 2 pi / n, in single precision, is j times 2 pi / (2h)
    // exactly (powers of two), so these equal the entries of the n-table.
    const unsigned half = std::max(n / 2, 1u);
    float* sc = new float[half];
    float* ss = new float[half];
    sc[0] = 1.f;
    ss[0] = 0.f;
    for (unsigned h = 1; h < half; h *= 2)
        for (unsigned j = 0; j < h; ++j) {
            const float arg = (static_cast<float>(j) * 6.2831855f) / static_cast<float>(2 * h);
            sc[h + j] = std::cos(arg);
            ss[h + j] = std::sin(arg);
        }
    cosineTables.push_back(sc);
    sineTables.push_back(ss);
    T.stageCosine = sc;
    T.stageSine = ss;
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
    for (fft_lookup_t& T : lookup) T = fft_lookup_t{};
}

// ---- budget ----------------------------------------------------------------------

int32_t RTConv::allowance(int32_t unitCost) const
{
    const int32_t remaining = budgetLimit - budgetSpent;
    if (remaining <= 0 || unitCost <= 0) return remaining > 0 ? std::numeric_limits<int32_t>::max() : 0;
    const float allowed = std::ceil(static_cast<float>(remaining) / static_cast<float>(unitCost));
    return allowed > 0.f ? static_cast<int32_t>(allowed) : 0;
}

void RTConv::charge(int32_t units, int32_t unitCost)
{
    budgetSpent += units * std::max<int32_t>(unitCost, 0);
}

// ---- resumable transforms ----------------------------------------------------------

namespace {

// The radix-2 stages in place, resumable: butterflies run while the budget
// allows and the task keeps where they stopped (elementCursor counts the
// stage's butterflies in the order above).
template <typename Allowance, typename Charge>
bool ResumableStages(_complex_t* x, const float* tc, const float* ts, float sign, unsigned M, _rtconv_task_t* task,
                     int32_t butterflyCost, Allowance allowance, Charge charge)
{
    for (;;) {
        const unsigned h = static_cast<unsigned>(task->stageSpan);
        if (h >= M) return true;
        const int32_t bc = butterflyCost;
        const int32_t u = h == 1 ? bc / 2 : h == 2 ? 3 * bc / 4 : bc;
        const unsigned b0 = static_cast<unsigned>(task->elementCursor);
        const unsigned b1 = static_cast<unsigned>(std::min<int64_t>(M / 2, int64_t(b0) + allowance(u)));
        StageButterflies(x, h, b0, b1, tc, ts, sign);
        charge(static_cast<int32_t>(b1 - b0), u);
        if (b1 < M / 2) {
            task->elementCursor = static_cast<int32_t>(b1);
            task->groupCursor = 0;
            return false;
        }
        task->stageSpan = static_cast<int32_t>(2 * h);
        task->elementCursor = 0;
        task->groupCursor = 0;
    }
}

}  // namespace

bool RTConv::cfft_inplc_over_coef_rtconv(_complex_t* x, float* cosine, float* sine, int stride, unsigned M,
                                         _rtconv_task_t* task)
{
    (void)cosine;
    (void)sine;
    (void)stride;
    fft_lookup_t& T = *lookupFor(M * static_cast<unsigned>(stride));
    return ResumableStages(
        x, T.stageCosine, T.stageSine, 1.f, M, task, costs.butterflyCost, [this](int32_t u) { return allowance(u); },
        [this](int32_t units, int32_t u) { charge(units, u); });
}

bool RTConv::cifft_inplc_over_coef_rtconv(_complex_t* x, float* cosine, float* sine, int stride, unsigned M,
                                          _rtconv_task_t* task)
{
    (void)cosine;
    (void)sine;
    fft_lookup_t& T = *lookupFor(M * static_cast<unsigned>(stride));
    return ResumableStages(
        x, T.stageCosine, T.stageSine, -1.f, M, task, costs.butterflyCost, [this](int32_t u) { return allowance(u); },
        [this](int32_t units, int32_t u) { charge(units, u); });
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

bool RTConv::rffto_shuffle_after_fft_outplc_rtconv(_complex_t* work, _complex_t* out, _complex_t* lowerA,
                                                   _complex_t* lowerB, float* cosine, float* sine, unsigned Q,
                                                   _rtconv_task_t* task)
{
    const int32_t u = costs.oddEvenCombinationCost;
    const int32_t allowed = allowance(u);
    unsigned i = static_cast<unsigned>(task->elementCursor);
    int32_t units = 0;
    for (; i < Q / 2 && units < allowed; ++i, ++units) {
        const unsigned i2 = Q - 1 - i;
        out[2 * i] = {lowerA[i].re + lowerB[i].re, lowerA[i].im + lowerB[i].im};
        out[2 * Q - 2 * i - 2] = {lowerA[i2].re + lowerB[i2].re, lowerA[i2].im + lowerB[i2].im};
        const _complex_t g = work[i];
        const _complex_t r = work[i2];
        const _complex_t ev = {(r.re + g.re) * 0.5f, (g.im - r.im) * 0.5f};
        const _complex_t od = {(r.im + g.im) * 0.5f, (r.re - g.re) * 0.5f};
        const float c = cosine[2 * i + 1];
        const float s = sine[2 * i + 1];
        const _complex_t t = {od.re * c + od.im * s, od.im * c - od.re * s};
        out[2 * i + 1] = {ev.re + t.re, ev.im + t.im};
        out[2 * Q - 2 * i - 1] = {ev.re - t.re, t.im - ev.im};
    }
    charge(units, u);
    task->elementCursor = static_cast<int32_t>(i);
    return i >= Q / 2;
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
    fft_lookup_t& T = *lookupFor(N_r);
    const unsigned M = N_r / 2;
    if (task->state == 5) {
        task->subState = 0;
        task->elementCursor = 0;
    }
    switch (task->subState) {
    case 0: {
        const int32_t u = costs.bitReversalCost;
        const int32_t allowed = allowance(u);
        unsigned i = static_cast<unsigned>(task->elementCursor);
        int32_t units = 0;
        for (; i < M && units < allowed; ++i, ++units) out[T.bitReversal[2 * i]] = {in[2 * i], in[2 * i + 1]};
        charge(units, u);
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
        if (!cfft_inplc_over_coef_rtconv(out, T.cosine, T.sine, 2, M, task)) {
            task->subState = 1;
            return false;
        }
        task->elementCursor = 0;
        // fall through
    case 2:
        if (!rfft_shuffle_after_fft_inplc_rtconv(out, T.cosine, T.sine, M, task)) {
            task->subState = 2;
            return false;
        }
        return true;
    default:
        TARNODSP_THROW("unexpected state2");
    }
}

bool RTConv::rtconv_rffto(float* in, _complex_t* out, _complex_t* work, _complex_t* lowerA, _complex_t* lowerB,
                          unsigned N_r, _rtconv_task_t* task)
{
    fft_lookup_t& T = *lookupFor(N_r);
    const unsigned Q = N_r / 4;
    if (task->state == 5) {
        task->subState = 0;
        task->elementCursor = 0;
    }
    switch (task->subState) {
    case 0:
        if (!rffto_shuffle_before_fft_outplc_bitreversal_rtconv(in, work, T.bitReversal, T.cosine, T.sine, 4, Q,
                                                                task)) {
            task->subState = 0;
            return false;
        }
        task->stageSpan = 1;
        task->elementCursor = 0;
        task->groupCursor = 0;
        // fall through
    case 1:
        if (!cfft_inplc_over_coef_rtconv(work, T.cosine, T.sine, 4, Q, task)) {
            task->subState = 1;
            return false;
        }
        task->elementCursor = 0;
        // fall through
    case 2:
        if (!rffto_shuffle_after_fft_outplc_rtconv(work, out, lowerA, lowerB, T.cosine, T.sine, Q, task)) {
            task->subState = 2;
            return false;
        }
        return true;
    default:
        TARNODSP_THROW("unexpected state2");
    }
}

bool RTConv::rtconv_rifft(_complex_t* in, float* out, unsigned N_r, _rtconv_task_t* task)
{
    fft_lookup_t& T = *lookupFor(N_r);
    const unsigned M = N_r / 2;
    _complex_t* z = reinterpret_cast<_complex_t*>(out);
    if (task->state == 5) {
        task->subState = 0;
        task->elementCursor = 0;
    }
    switch (task->subState) {
    case 0:
        if (!rfft_shuffle_before_ifft_outplc_bitreversal_rtconv(in, z, T.bitReversal, T.cosine, T.sine, 2, M, task)) {
            task->subState = 0;
            return false;
        }
        task->stageSpan = 1;
        task->elementCursor = 0;
        task->groupCursor = 0;
        // fall through
    case 1:
        if (!cifft_inplc_over_coef_rtconv(z, T.cosine, T.sine, 2, M, task)) {
            task->subState = 1;
            return false;
        }
        return true;
    default:
        TARNODSP_THROW("unexpected state2");
    }
}

}  // namespace rtconv
