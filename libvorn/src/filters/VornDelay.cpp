#include "filters/VornDelay.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "filters/VornAvx2Transpose.h"
#include "filters/VornKernelForm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vorn {

namespace {

constexpr float OneSixth = 0.16666667f;
constexpr float TwoThirds = 0.6666667f;

std::map<std::string, Delay::InterpolationMode> const& interpolationMap()
{
    static std::map<std::string, Delay::InterpolationMode> const table = {
        {"nearest", Delay::Nearest},     {"linear", Delay::Linear},     {"lagrange3", Delay::Lagrange3},
        {"hermite3", Delay::Hermite3},   {"watte3", Delay::Watte3},     {"bspline3", Delay::BSpline3},
        {"parabolic", Delay::Parabolic}, {"allpass", Delay::Allpass},   {"nearestXfade", Delay::NearestXfade},
    };
    return table;
}

bool isFourPoint(Delay::InterpolationMode mode)
{
    return mode == Delay::Lagrange3 || mode == Delay::Hermite3 || mode == Delay::Watte3 ||
           mode == Delay::BSpline3 || mode == Delay::Parabolic;
}

bool isNearest(Delay::InterpolationMode mode)
{
    return Delay::ReadsNearest(mode);
}

// Delays far outside the ring (or not numbers) are brought back into it, so
// that converting them to an integer stays defined.
float wrapDelay(float d, int size)
{
    if (std::fabs(d) < 1.0e9f)
        return d;
    if (!std::isfinite(d))  // fmod of an infinity is NaN, no ring position
        return 0.0f;
    return std::fmod(d, static_cast<float>(size));
}

// Read position for the sample at ring index `base` (write position + k)
// delayed by d samples: x0 at index i and the fraction f towards the newer
// neighbour. The delay is split into whole and fractional parts before it is
// subtracted, so the fraction keeps full precision however long the ring.
inline int floorToInt(float d)
{
    int const i = static_cast<int>(d);
    return static_cast<float>(i) > d ? i - 1 : i;
}

inline void splitDelay(int base, float d, int& i, float& f)
{
    int const samples = floorToInt(d);
    float const fraction = d - static_cast<float>(samples);
    if (fraction > 0.0f) {
        i = base - samples - 1;
        f = 1.0f - fraction;
    } else {
        i = base - samples;
        f = 0.0f;
    }
}

// x points at ring sample x0; x[-1] is one older, x[1] and x[2] newer.
template <int M>
inline float interpolate(float const* x, float f, float& state)
{
    float const xm1 = x[-1], x0 = x[0], x1 = x[1], x2 = x[2];
    (void)xm1;
    (void)x2;
    if constexpr (M == Delay::Linear) {
        return x0 + f * (x1 - x0);
    } else if constexpr (M == Delay::Lagrange3) {
        float const c3 = ((x2 - xm1) + 3.0f * (x0 - x1)) * OneSixth;
        float const c2 = (x1 + xm1 - 2.0f * x0) * 0.5f;
        float const c1 = (6.0f * x1 - 2.0f * xm1 - 3.0f * x0 - x2) * OneSixth;
        return ((c3 * f + c2) * f + c1) * f + x0;
    } else if constexpr (M == Delay::Allpass) {
        float const d = 1.0f - f;
        float const eta = (1.0f - d) / (d + 1.0f);
        float const y = eta * (x1 - state) + x0;
        state = y;
        return y;
    } else if constexpr (M == Delay::Hermite3) {
        float const c3 = 1.5f * (x0 - x1) + 0.5f * (x2 - xm1);
        float const c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        float const c1 = 0.5f * (x1 - xm1);
        return ((c3 * f + c2) * f + c1) * f + x0;
    } else if constexpr (M == Delay::Watte3) {
        float const c2 = 0.5f * ((x2 + xm1) - x0 - x1);
        float const c1 = 1.5f * x1 - 0.5f * (x2 + xm1 + x0);
        return (c2 * f + c1) * f + x0;
    } else if constexpr (M == Delay::BSpline3) {
        float const c0 = (x1 + xm1) * OneSixth + x0 * TwoThirds;
        float const c1 = 0.5f * (x1 - xm1);
        float const c2 = 0.5f * (x1 + xm1) - x0;
        float const c3 = (x2 - xm1) * OneSixth + 0.5f * (x0 - x1);
        return ((c3 * f + c2) * f + c1) * f + c0;
    } else if constexpr (M == Delay::Parabolic) {
        float const c0 = 0.25f * (xm1 + x1) + 0.5f * x0;
        float const c1 = 0.5f * (x1 - xm1);
        float const c2 = 0.25f * ((x2 - x0) - (x1 - xm1));
        return (c2 * f + c1) * f + c0;
    } else {
        return x0;
    }
}

// One contiguous stretch of m outputs at a fixed fraction.
template <int M>
void readStretch(float const* x, float* out, int m, float f, float& state)
{
    float s = state;
    for (int k = 0; k < m; ++k)
        out[k] = interpolate<M>(x + k, f, s);
    state = s;
}

// Per-sample positions: base + k delayed by delayAt(k) samples.
template <int M, class DelayAt>
void readPositions(float const* r, int mask, int base, float* out, unsigned int n, float& state, DelayAt delayAt)
{
    float s = state;
    for (unsigned int k = 0; k < n; ++k) {
        int i = 0;
        float f = 0.0f;
        splitDelay(base + static_cast<int>(k), delayAt(k), i, f);
        out[k] = interpolate<M>(r + (i & mask), f, s);
    }
    state = s;
}

#if defined(__SSE2__)
// Settled allpass reads of up to eight lines, one per lane: line j reads its
// ring from position[j] with coefficient eta[j] and carries state[j].
struct AllpassLanes {
    float const* ring[8];
    int position[8], mask[8], size[8];
    alignas(32) float eta[8];
    alignas(32) float state[8];
};

// Lane j reads a ring at a fixed delay (samples) with the allpass
// interpolation, from the allpass memory state: the set-up of tapOut.
void setAllpassLane(AllpassLanes& a, int j, float const* ring, int writePosition, int ringSize, int ringMask,
                    float delay, float state)
{
    int i = 0;
    float f = 0.0f;
    splitDelay(writePosition, wrapDelay(delay, ringSize), i, f);
    float const e = 1.0f - f;
    a.eta[j] = (1.0f - e) / (e + 1.0f);
    a.state[j] = state;
    a.ring[j] = ring;
    a.mask[j] = ringMask;
    a.size[j] = ringSize;
    a.position[j] = i & ringMask;
}

// A lane's ring and state, its read set up apart (eight lanes at a time
// where it can be).
inline void stageAllpassLane(AllpassLanes& a, int j, float const* ring, int ringMask, int ringSize, float state)
{
    a.ring[j] = ring;
    a.mask[j] = ringMask;
    a.size[j] = ringSize;
    a.state[j] = state;
}

void readFourAllpass(AllpassLanes& a, float* const* out, int n)
{
    float const* const* r = a.ring;
    __m128 const e = _mm_load_ps(a.eta);
    __m128 s = _mm_load_ps(a.state);
    // y = eta * (x[k + 1] - s) + x[k], s = y; x[k + 1] may be the guard past the end.
    auto step = [&](__m128 now, __m128 next) {
        s = _mm_add_ps(_mm_mul_ps(e, _mm_sub_ps(next, s)), now);
        return s;
    };
    int k = 0;
    while (k < n) {
        int p[4];
        bool whole = k + 4 <= n;
        for (int j = 0; j < 4; ++j) {
            p[j] = (a.position[j] + k) & a.mask[j];
            whole = whole && p[j] + 4 <= a.size[j];
        }
        if (whole) {
            __m128 a0 = _mm_loadu_ps(r[0] + p[0]), a1 = _mm_loadu_ps(r[1] + p[1]);
            __m128 a2 = _mm_loadu_ps(r[2] + p[2]), a3 = _mm_loadu_ps(r[3] + p[3]);
            __m128 b0 = _mm_loadu_ps(r[0] + p[0] + 1), b1 = _mm_loadu_ps(r[1] + p[1] + 1);
            __m128 b2 = _mm_loadu_ps(r[2] + p[2] + 1), b3 = _mm_loadu_ps(r[3] + p[3] + 1);
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
            a0 = step(a0, b0);
            a1 = step(a1, b1);
            a2 = step(a2, b2);
            a3 = step(a3, b3);
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _mm_storeu_ps(out[0] + k, a0);
            _mm_storeu_ps(out[1] + k, a1);
            _mm_storeu_ps(out[2] + k, a2);
            _mm_storeu_ps(out[3] + k, a3);
            k += 4;
            continue;
        }
        alignas(16) float y[4];
        _mm_store_ps(y, step(_mm_setr_ps(r[0][p[0]], r[1][p[1]], r[2][p[2]], r[3][p[3]]),
                             _mm_setr_ps(r[0][p[0] + 1], r[1][p[1] + 1], r[2][p[2] + 1], r[3][p[3] + 1])));
        for (int j = 0; j < 4; ++j)
            out[j][k] = y[j];
        ++k;
    }
    _mm_store_ps(a.state, s);
}
#endif

#if VORN_AVX2_KERNELS
// One tile of eight samples of eight lines, read from at[j] + i; s holds
// the allpass memories. After the transpose, column k + 1 of the samples is
// the newer neighbour of column k, so only the ninth sample of each line is
// loaded apart.
__attribute__((target("avx2"))) inline void allpassTile(float const* const* at, int i, __m256 e, __m256& s,
                                                        float* const* out, int k)
{
    __m256 x[8];
    for (int j = 0; j < 8; ++j)
        x[j] = _mm256_loadu_ps(at[j] + i);
    __m256 const last = _mm256_setr_ps(at[0][i + 8], at[1][i + 8], at[2][i + 8], at[3][i + 8], at[4][i + 8],
                                       at[5][i + 8], at[6][i + 8], at[7][i + 8]);
    avx2::Transpose8(x);
    for (int j = 0; j < 8; ++j) {
        __m256 const next = j < 7 ? x[j + 1] : last;
        s = _mm256_add_ps(_mm256_mul_ps(e, _mm256_sub_ps(next, s)), x[j]);
        x[j] = s;
    }
    avx2::Transpose8(x);
    for (int j = 0; j < 8; ++j)
        _mm256_storeu_ps(out[j] + k, x[j]);
}

// A stretch of a block: tiles of it read every lane's cells in one piece.
constexpr int StretchFrames = 64;

// Where each of eight lanes reads the m + 1 cells of a stretch from k on: in
// its ring, or, for a run crossing the ring's end, a copy of its cells in
// stage (the guard past the end holds the ring's first cell), so that the
// tiles need not stop at the end.
inline void startRuns(AllpassLanes const& a, int k, int m, float const** at, float (*stage)[StretchFrames + 1])
{
    for (int j = 0; j < 8; ++j) {
        int const p = (a.position[j] + k) & a.mask[j];
        float const* const r = a.ring[j];
        if (p + m <= a.size[j]) {
            at[j] = r + p;
            continue;
        }
        int const before = a.size[j] - p;
        if (m < a.size[j]) {
            std::copy(r + p, r + a.size[j], stage[j]);
            std::copy(r, r + (m + 1 - before), stage[j] + before);
        } else {
            // A ring shorter than the stretch: round it more than once.
            for (int c = 0; c <= m; ++c)
                stage[j][c] = r[(p + c) & a.mask[j]];
        }
        at[j] = stage[j];
    }
}

// One sample of eight lines, read from at[j] + i (the last few of a block).
__attribute__((target("avx2"))) inline void allpassSample(float const* const* at, int i, __m256 e, __m256& s,
                                                          float* const* out, int k)
{
    __m256 const x0 = _mm256_setr_ps(at[0][i], at[1][i], at[2][i], at[3][i], at[4][i], at[5][i], at[6][i], at[7][i]);
    __m256 const x1 = _mm256_setr_ps(at[0][i + 1], at[1][i + 1], at[2][i + 1], at[3][i + 1], at[4][i + 1],
                                     at[5][i + 1], at[6][i + 1], at[7][i + 1]);
    s = _mm256_add_ps(_mm256_mul_ps(e, _mm256_sub_ps(x1, s)), x0);
    alignas(32) float y[8];
    _mm256_store_ps(y, s);
    for (int j = 0; j < 8; ++j)
        out[j][k] = y[j];
}

// The 8-lane form of readFourAllpass, the same operations in the same order.
__attribute__((target("avx2"))) void readEightAllpass(AllpassLanes& a, float* const* out, int n)
{
    __m256 const e = _mm256_load_ps(a.eta);
    __m256 s = _mm256_load_ps(a.state);
    float stage[8][StretchFrames + 1];
    for (int k = 0; k < n;) {
        int const m = std::min(n - k, StretchFrames);
        float const* at[8];
        startRuns(a, k, m, at, stage);
        int i = 0;
        for (; i + 8 <= m; i += 8)
            allpassTile(at, i, e, s, out, k + i);
        for (; i < m; ++i)
            allpassSample(at, i, e, s, out, k + i);
        k += m;
    }
    _mm256_store_ps(a.state, s);
}

// readEightAllpass on two groups of eight lines at once: their recursions
// are independent, and run in one loop they overlap in the processor instead
// of each waiting on its own chain. Per line the same operations in the
// same order.
__attribute__((target("avx2"))) void readTwoEightAllpass(AllpassLanes& a, AllpassLanes& b, float* const* outA,
                                                         float* const* outB, int n)
{
    __m256 const ea = _mm256_load_ps(a.eta), eb = _mm256_load_ps(b.eta);
    __m256 sa = _mm256_load_ps(a.state), sb = _mm256_load_ps(b.state);
    float stage[16][StretchFrames + 1];
    for (int k = 0; k < n;) {
        int const m = std::min(n - k, StretchFrames);
        float const* atA[8];
        float const* atB[8];
        startRuns(a, k, m, atA, stage);
        startRuns(b, k, m, atB, stage + 8);
        int i = 0;
        for (; i + 8 <= m; i += 8) {
            allpassTile(atA, i, ea, sa, outA, k + i);
            allpassTile(atB, i, eb, sb, outB, k + i);
        }
        for (; i < m; ++i) {
            allpassSample(atA, i, ea, sa, outA, k + i);
            allpassSample(atB, i, eb, sb, outB, k + i);
        }
        k += m;
    }
    _mm256_store_ps(a.state, sa);
    _mm256_store_ps(b.state, sb);
}
#endif

#if VORN_AVX2_KERNELS
// setAllpassLane's arithmetic on eight lanes at once, each lane's the same
// operations (truncation, the floor's correction, the fraction, eta), so the
// same bits; ring, mask, size and state are already set. False, setting
// nothing, when a delay needs wrapping (or is not a number): the lanes are
// then set one by one.
__attribute__((target("avx2"))) bool setAllpassDelays(AllpassLanes& a, float const* delays, int const* writePositions)
{
    __m256 const d = _mm256_loadu_ps(delays);
    __m256 const magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d);
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(1.0e9f), _CMP_LT_OQ)) != 0xff)
        return false;
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    __m256i const truncated = _mm256_cvttps_epi32(d);
    // floorToInt: one less where the truncation lies above the delay.
    __m256 const above = _mm256_cmp_ps(_mm256_cvtepi32_ps(truncated), d, _CMP_GT_OQ);
    __m256i const samples = _mm256_add_epi32(truncated, _mm256_castps_si256(above));
    __m256 const fraction = _mm256_sub_ps(d, _mm256_cvtepi32_ps(samples));
    __m256 const between = _mm256_cmp_ps(fraction, zero, _CMP_GT_OQ);
    __m256i const base = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(writePositions));
    __m256i const i = _mm256_add_epi32(_mm256_sub_epi32(base, samples), _mm256_castps_si256(between));
    __m256 const f = _mm256_and_ps(between, _mm256_sub_ps(one, fraction));
    __m256 const e = _mm256_sub_ps(one, f);
    _mm256_store_ps(a.eta, _mm256_div_ps(_mm256_sub_ps(one, e), _mm256_add_ps(e, one)));
    __m256i const mask = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a.mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.position), _mm256_and_si256(i, mask));
    return true;
}
#endif

// Calls body(std::integral_constant<int, mode>) for the interpolating modes.
template <class Body>
void withMode(Delay::InterpolationMode mode, Body body)
{
    switch (mode) {
    case Delay::Linear: body(std::integral_constant<int, Delay::Linear>()); break;
    case Delay::Lagrange3: body(std::integral_constant<int, Delay::Lagrange3>()); break;
    case Delay::Allpass: body(std::integral_constant<int, Delay::Allpass>()); break;
    case Delay::Hermite3: body(std::integral_constant<int, Delay::Hermite3>()); break;
    case Delay::Watte3: body(std::integral_constant<int, Delay::Watte3>()); break;
    case Delay::BSpline3: body(std::integral_constant<int, Delay::BSpline3>()); break;
    case Delay::Parabolic: body(std::integral_constant<int, Delay::Parabolic>()); break;
    default: break;
    }
}

}  // namespace

void initInterpolationMap()
{
    (void)interpolationMap();
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool PlainRingMemory = true;  // each ring its own allocation, so overruns are caught
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool PlainRingMemory = true;
#else
constexpr bool PlainRingMemory = false;
#endif
#else
constexpr bool PlainRingMemory = false;
#endif

// Blocks of Chunk bytes on 2 MB boundaries, handed out in 64-byte steps.
// Small requests (the empty line's guards) and very large rings use the
// ordinary heap.
class RingArena {
public:
    static constexpr std::size_t Page = std::size_t(2) << 20;
    static constexpr std::size_t Chunk = std::size_t(16) << 20;
    static constexpr std::size_t Smallest = 4096;

    static RingArena& get()
    {
        static RingArena* const arena = new RingArena;  // never destroyed: lines may outlive statics
        return *arena;
    }

    void* allocate(std::size_t bytes, std::size_t smallest = Smallest)
    {
        std::size_t const size = (bytes + 63) & ~std::size_t(63);
        if (PlainRingMemory || size < smallest || size > Chunk / 4)
            return ::operator new(bytes);
        std::lock_guard<std::mutex> lock(mutex);
        auto spare = freed.find(size);
        if (spare != freed.end() && !spare->second.empty()) {
            char* p = spare->second.back();
            spare->second.pop_back();
            return p;
        }
        if (next == nullptr || next + size > end) {
            // What is left of the old block stays unused.
            char* block = mapBlock();
            if (block == nullptr)
                return ::operator new(bytes);
            next = block;
            end = block + Chunk;
        }
        char* p = next;
        next += size;
        return p;
    }

    void free(void* cells, std::size_t bytes, std::size_t smallest = Smallest)
    {
        std::size_t const size = (bytes + 63) & ~std::size_t(63);
        if (cells == nullptr)
            return;
        if (!PlainRingMemory && size >= smallest && size <= Chunk / 4) {
            std::lock_guard<std::mutex> lock(mutex);
            if (owns(static_cast<char*>(cells))) {
                freed[size].push_back(static_cast<char*>(cells));
                return;
            }
        }
        ::operator delete(cells);
    }

private:
    bool owns(char* p) const
    {
        for (char* b : blocks)
            if (p >= b && p < b + Chunk)
                return true;
        return false;
    }

    char* mapBlock()
    {
#if defined(__linux__)
        // Over-map by a page and trim, so the block starts on a 2 MB boundary.
        std::size_t const span = Chunk + Page;
        void* const raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        auto const start = reinterpret_cast<std::uintptr_t>(raw);
        std::uintptr_t const aligned = (start + Page - 1) & ~(static_cast<std::uintptr_t>(Page) - 1);
        if (aligned > start)
            munmap(raw, aligned - start);
        std::size_t const tail = (start + span) - (aligned + Chunk);
        if (tail > 0)
            munmap(reinterpret_cast<void*>(aligned + Chunk), tail);
        char* const block = reinterpret_cast<char*>(aligned);
#if defined(MADV_HUGEPAGE)
        madvise(block, Chunk, MADV_HUGEPAGE);  // only a hint: 4 KB pages work too
#endif
        blocks.push_back(block);
        return block;
#else
        return nullptr;
#endif
    }

    std::mutex mutex;
    std::vector<char*> blocks;
    std::unordered_map<std::size_t, std::vector<char*>> freed;
    char* next = nullptr;
    char* end = nullptr;
};

}  // namespace

void* RingMemory::Allocate(std::size_t bytes)
{
    return RingArena::get().allocate(bytes);
}

void RingMemory::Free(void* cells, std::size_t bytes)
{
    RingArena::get().free(cells, bytes);
}

void* RingMemory::AllocateObject(std::size_t bytes)
{
    return RingArena::get().allocate(bytes, 1);
}

void RingMemory::FreeObject(void* object, std::size_t bytes)
{
    RingArena::get().free(object, bytes, 1);
}

void* RingMemory::Reserve(std::size_t bytes)
{
#if defined(__linux__)
    if (!PlainRingMemory) {
        void* const p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
#endif
    return ::operator new(bytes, std::nothrow);
}

void RingMemory::Release(void* cells, std::size_t bytes)
{
    if (cells == nullptr)
        return;
#if defined(__linux__)
    if (!PlainRingMemory) {
        munmap(cells, bytes);
        return;
    }
#endif
    (void)bytes;
    ::operator delete(cells);
}

RingCells::RingCells(RingCells const& other) : compact(other.cells, other.cells + other.count)
{
    cells = compact.data();
    count = compact.size();
    TakeReserve(other.spareCells);
}

RingCells& RingCells::operator=(RingCells const& other)
{
    if (this == &other)
        return *this;
    compact.assign(other.cells, other.cells + other.count);
    cells = compact.data();
    count = compact.size();
    RingMemory::Release(spare, spareCells * sizeof(float));
    spare = nullptr;
    spareCells = 0;
    TakeReserve(other.spareCells);
    return *this;
}

RingCells::~RingCells()
{
    RingMemory::Release(spare, spareCells * sizeof(float));
}

void RingCells::Grow(std::size_t n, bool keep)
{
    if (n <= count)
        return;
    if (spare != nullptr && cells != spare && n <= spareCells) {
        if (keep)
            std::copy(cells, cells + count, spare);
        cells = spare;
        count = spareCells;
        return;
    }
    if (keep && cells != compact.data())
        compact.assign(cells, cells + count);
    compact.resize(n);
    cells = compact.data();
    count = compact.size();
}

void RingCells::Swap(RingCells& other) noexcept
{
    std::swap(cells, other.cells);
    std::swap(count, other.count);
    compact.swap(other.compact);
    std::swap(spare, other.spare);
    std::swap(spareCells, other.spareCells);
}

void RingCells::TakeReserve(std::size_t n)
{
    if (spare != nullptr || n <= count)
        return;
    spare = static_cast<float*>(RingMemory::Reserve(n * sizeof(float)));
    spareCells = spare != nullptr ? n : 0;
}

Delay::Delay(float maxDelayMs, InterpolationMode mode)
    : interpolationMode(mode), allpassState(0.0f), writePosition(0), ringMask(0), ringSize(0), storage(),
      allocatedRingSize(0), maxDelay(maxDelayMs), interpolationTime(DefaultInterpolationTime)
{
    storage.Grow(StorageCells(0));
    numInputs = 1;
    numOutputs = 1;
    SetMaxDelay(maxDelayMs);
    if (maxDelay < 0.0f)
        SetMaxDelay(0.0f);
    // Room to grow to eight times a 300 ms line without allocating.
    int const cells = static_cast<int>(tarnodsp::SignalProcessing::DefaultSampleRate * 0.3f);
    int p = 1;
    while (p < cells)
        p *= 2;
    storage.TakeReserve(static_cast<std::size_t>(8) * p);
    delayRamp.Start(0.0f, 0.0f);
}

int Delay::ringCellsNeeded() const
{
    float const product = maxDelay * samplerate * 0.001f;
    // A block, the delay, and two cells: a read just short of the maximum
    // reaches one sample older than its whole part, which must not be a cell
    // the block has just written.
    long long needed = static_cast<long long>(buffersize) + 2;
    if (product > 0.0f)
        needed += product < static_cast<float>(MaxRingSize) ? static_cast<long long>(product) : MaxRingSize;
    int size = 1;
    while (size < needed && size < MaxRingSize)
        size *= 2;
    return size;
}

void Delay::sizeRing()
{
    int const size = ringCellsNeeded();
    ringSize = size;
    ringMask = size - 1;
    if (size > allocatedRingSize) {
        storage.Grow(StorageCells(size));
        allocatedRingSize = size;
    }
    writePosition &= ringMask;
    Clear();
}

void Delay::SetMaxDelay(float ms)
{
    if (std::isnan(ms))
        return;
    maxDelay = ms + 5.0f;
    sizeRing();
}

std::unique_ptr<Delay> Delay::SizedFor(float ms) const
{
    std::unique_ptr<Delay> sized(new Delay(0.0f, interpolationMode));
    sized->samplerate = samplerate;
    sized->buffersize = buffersize;
    sized->maxDelay = maxDelay;
    if (!std::isnan(ms))
        sized->maxDelay = ms + 5.0f;
    sized->sizeRing();
    return sized;
}

void Delay::TakeRing(Delay& sized, float ms)
{
    if (std::isnan(ms))
        return;
    if (sized.samplerate != samplerate || sized.buffersize != buffersize || sized.maxDelay != ms + 5.0f) {
        SetMaxDelay(ms);
        return;
    }
    // The sized ring is all silence, as Clear would leave this one's.
    storage.Swap(sized.storage);
    std::swap(allocatedRingSize, sized.allocatedRingSize);
    std::swap(ringSize, sized.ringSize);
    std::swap(ringMask, sized.ringMask);
    std::swap(maxDelay, sized.maxDelay);
    writePosition &= ringMask;
    allpassState = 0.0f;
}

void Delay::GrowKeepingSamples(Delay& sized, float ms)
{
    if (!std::isfinite(ms) || !(ms + 5.0f > maxDelay))
        return;
    if (sized.samplerate != samplerate || sized.buffersize != buffersize || sized.maxDelay != ms + 5.0f) {
        GrowKeepingSamples(ms);
        return;
    }
    maxDelay = ms + 5.0f;
    int const old = ringSize;
    int const size = sized.ringSize;
    if (size <= old)
        return;
    // As the growth in place: the cells before the write position stay, the
    // oldest (from it on) move to the top, silence between.
    float const* r = ring();
    float* grown = sized.ring();
    int const w = writePosition;
    std::copy(r, r + w, grown);
    std::copy(r + w, r + old, grown + w + (size - old));
    grown[-1] = grown[size - 1];
    grown[size] = grown[0];
    grown[size + 1] = grown[1 & (size - 1)];
    storage.Swap(sized.storage);
    std::swap(allocatedRingSize, sized.allocatedRingSize);
    ringSize = size;
    ringMask = size - 1;
}

void Delay::GrowKeepingSamples(float ms)
{
    if (!std::isfinite(ms) || !(ms + 5.0f > maxDelay))
        return;
    maxDelay = ms + 5.0f;
    int const old = ringSize;
    int const size = ringCellsNeeded();
    if (size <= old)
        return;
    if (size > allocatedRingSize) {
        storage.Grow(StorageCells(size), true);
        allocatedRingSize = size;
    }
    // The cells from the write position on hold the oldest samples: they
    // move to the top of the larger ring, and the cells opened between them
    // and the write position hold what the smaller ring never did: silence.
    float* r = ring();
    int const w = writePosition;
    std::copy_backward(r + w, r + old, r + size);
    std::fill(r + w, r + w + (size - old), 0.0f);
    ringSize = size;
    ringMask = size - 1;
    r[-1] = r[ringMask];
    r[size] = r[0];
    r[size + 1] = r[1 & ringMask];
}

void Delay::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    sizeRing();
}

void Delay::SetSamplerate(float sr)
{
    float d = targetMs;
    if (!(d >= 0.0f))
        d = 0.0f;
    if (d > maxDelay)
        d = maxDelay;
    targetMs = d;
    samplerate = sr;
    sizeRing();
    delayRamp.SetSamplerate(sr);
    // The ring starts empty: the delay is where the signal starts, no glide.
    delayRamp.Start(d * sr * 0.001f, 0.0f);
}

void Delay::Clear()
{
    std::fill(storage.data(), storage.data() + StorageCells(allocatedRingSize), 0.0f);
    allpassState = 0.0f;
}

void Delay::SetDelay(float ms, bool immediate)
{
    if (!std::isfinite(ms))
        return;
    if (ms > maxDelay)
        SetMaxDelay(ms);
    delayRamp.Start(ms * samplerate * 0.001f, immediate ? 0.0f : interpolationTime);
    targetMs = GetDelay();
}

void Delay::SetDelayInSamples(float samples, bool immediate)
{
    if (!std::isfinite(samples))
        return;
    float const ms = samples * 1000.0f / samplerate;
    if (ms > maxDelay)
        SetMaxDelay(ms);
    delayRamp.Start(samples, immediate ? 0.0f : interpolationTime);
    targetMs = GetDelay();
}

float Delay::GetDelay() const
{
    return 1000.0f * delayRamp.targetValue / samplerate;
}

void Delay::SetInterpolationMode(InterpolationMode mode)
{
    // Switching to the allpass read on a running line: its recursion needs the
    // output it would have given last. From a state of 0 a steady signal rings
    // at half the rate, for a second or more when the fraction is near 0
    // (10 ms at 44.1 kHz is 441.00003 samples: a pole at -0.99994).
    if (mode == Allpass && interpolationMode != Allpass && ringSize > 0) {
        int i = 0;
        float f = 0.0f;
        splitDelay(writePosition - 1, wrapDelay(delayRamp.currentValue, ringSize), i, f);
        float const* r = ring();
        float const x0 = r[i & ringMask], x1 = r[(i + 1) & ringMask];
        allpassState = x0 + f * (x1 - x0);
    }
    interpolationMode = mode;
}

void Delay::SetInterpolationMode(char const* name)
{
    initInterpolationMap();
    auto const& table = interpolationMap();
    auto const found = name ? table.find(name) : table.end();
    SetInterpolationMode(found == table.end() ? Linear : found->second);
}

bool Delay::IsInterpolationModeName(char const* name)
{
    initInterpolationMap();
    return name != nullptr && interpolationMap().count(name) > 0;
}

char const* Delay::GetInterpolationModeName(InterpolationMode mode)
{
    switch (mode) {
    case Nearest: return "nearest";
    case Linear: return "linear";
    case Lagrange3: return "lagrange3";
    case NearestXfade: return "nearestXfade";
    case Hermite3: return "hermite3";
    case Watte3: return "watte3";
    case BSpline3: return "bspline3";
    case Parabolic: return "parabolic";
    default: return "allpass";
    }
}

Delay::InterpolationMode Delay::GetInterpolationMode(char const* name)
{
    initInterpolationMap();
    auto const& table = interpolationMap();
    auto const found = name ? table.find(name) : table.end();
    return found == table.end() ? Allpass : found->second;
}

void Delay::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    if (!tarnodsp::IsInputActive(activeInputs, 0))
        return;
    Process(outputs[0], inputs[0], static_cast<int>(n));
}

void Delay::Process(float* output, float* input, int n)
{
    accelerate::EnableFlushToZero();
    if (n <= 0)
        return;
    tapIn(input, n, 0);
    tapOut(output, static_cast<unsigned int>(n), delayRamp, interpolationMode, allpassState);
    advanceWritePosition(static_cast<unsigned int>(n));
}

void Delay::ProcessLines(Delay* const* lines, float* const* outputs, float* const* inputs, unsigned int count,
                         int n)
{
    unsigned int c = 0;
#if defined(__SSE2__)
    accelerate::EnableFlushToZero();
    if (n > 0) {
#if VORN_AVX2_KERNELS
        if (KernelForm::Current() == KernelForm::Avx2) {
            for (; c + 16 <= count; c += 16)
                processTwoGroups(lines + c, outputs + c, inputs + c, n);
            for (; c + 8 <= count; c += 8)
                processGroup(lines + c, outputs + c, inputs + c, 8, n);
        }
#endif
        for (; c + 4 <= count; c += 4)
            processGroup(lines + c, outputs + c, inputs + c, 4, n);
    }
#endif
    for (; c < count; ++c)
        lines[c]->processInput(outputs[c], inputs[c], n);
}

void Delay::processInput(float* output, float* input, int n)
{
    if (input != nullptr) {
        Process(output, input, n);
        return;
    }
    accelerate::EnableFlushToZero();
    if (n <= 0)
        return;
    tapOut(output, static_cast<unsigned int>(n), delayRamp, interpolationMode, allpassState);
    advanceWritePosition(static_cast<unsigned int>(n));
}

#if defined(__SSE2__)
template <class Lanes>
void Delay::settleIntoLane(Lanes& lanes, int j, float* input, int n)
{
    if (input != nullptr)
        tapIn(input, n, 0);
    delayRamp.currentValue = delayRamp.targetValue;
    setAllpassLane(lanes, j, ring(), writePosition, ringSize, ringMask, delayRamp.currentValue, allpassState);
}
#endif

void Delay::processGroup(Delay* const* line, float* const* outputs, float* const* inputs, int lanes, int n)
{
#if defined(__SSE2__)
    bool settled = true;
    for (int j = 0; j < lanes; ++j)
        settled = settled && line[j]->interpolationMode == Allpass && line[j]->delayRamp.remainingSamples <= 0;
    if (!settled) {
        // Eight lines of which some glide: each half of four may still be settled.
        if (lanes == 8) {
            processGroup(line, outputs, inputs, 4, n);
            processGroup(line + 4, outputs + 4, inputs + 4, 4, n);
        } else {
            for (int j = 0; j < lanes; ++j)
                line[j]->processInput(outputs[j], inputs[j], n);
        }
        return;
    }
    // The steps of Process and of the fixed-delay allpass read, per line.
    AllpassLanes a = {};
    for (int j = 0; j < lanes; ++j)
        line[j]->settleIntoLane(a, j, inputs[j], n);
#if VORN_AVX2_KERNELS
    if (lanes == 8)
        readEightAllpass(a, outputs, n);
    else
#endif
        readFourAllpass(a, outputs, n);
    for (int j = 0; j < lanes; ++j) {
        line[j]->allpassState = a.state[j];
        line[j]->advanceWritePosition(static_cast<unsigned int>(n));
    }
#else
    for (int j = 0; j < lanes; ++j)
        line[j]->processInput(outputs[j], inputs[j], n);
#endif
}

void Delay::processTwoGroups(Delay* const* line, float* const* outputs, float* const* inputs, int n)
{
#if VORN_AVX2_KERNELS
    bool settled = true;
    for (int j = 0; j < 16; ++j)
        settled = settled && line[j]->interpolationMode == Allpass && line[j]->delayRamp.remainingSamples <= 0;
    if (!settled) {
        processGroup(line, outputs, inputs, 8, n);
        processGroup(line + 8, outputs + 8, inputs + 8, 8, n);
        return;
    }
    // The steps of processGroup, for two groups read in one loop; the
    // lanes' reads set up eight at a time.
    AllpassLanes lanes[2];
    float delays[16];
    int writePositions[16];
    for (int g = 0; g < 2; ++g)
        for (int l = 0; l < 8; ++l) {
            int const j = 8 * g + l;
            Delay& d = *line[j];
            if (inputs[j] != nullptr)
                d.tapIn(inputs[j], n, 0);
            d.delayRamp.currentValue = d.delayRamp.targetValue;
            stageAllpassLane(lanes[g], l, d.ring(), d.ringMask, d.ringSize, d.allpassState);
            delays[j] = d.delayRamp.currentValue;
            writePositions[j] = d.writePosition;
        }
    for (int g = 0; g < 2; ++g)
        if (!setAllpassDelays(lanes[g], delays + 8 * g, writePositions + 8 * g))
            for (int l = 0; l < 8; ++l)
                setAllpassLane(lanes[g], l, lanes[g].ring[l], writePositions[8 * g + l], lanes[g].size[l],
                               lanes[g].mask[l], delays[8 * g + l], lanes[g].state[l]);
    readTwoEightAllpass(lanes[0], lanes[1], outputs, outputs + 8, n);
    // The state back, and advanceWritePosition from the position and mask
    // already at hand.
    for (int g = 0; g < 2; ++g)
        for (int l = 0; l < 8; ++l) {
            Delay& d = *line[8 * g + l];
            d.allpassState = lanes[g].state[l];
            d.writePosition = static_cast<int>((static_cast<unsigned int>(writePositions[8 * g + l]) +
                                                static_cast<unsigned int>(n)) &
                                               static_cast<unsigned int>(lanes[g].mask[l]));
        }
#else
    processGroup(line, outputs, inputs, 4, n);
    processGroup(line + 4, outputs + 4, inputs + 4, 4, n);
    processGroup(line + 8, outputs + 8, inputs + 8, 4, n);
    processGroup(line + 12, outputs + 12, inputs + 12, 4, n);
#endif
}

void Delay::ProcessLinesBesideTaps(Delay* const* lines, float* const* outputs, float* const* inputs,
                                   unsigned int count, Delay* const* tapLines, float* const* tapOutputs,
                                   float const* delays, float* const* states, unsigned int tapCount, int n)
{
#if VORN_AVX2_KERNELS
    bool together = count == 8 && tapCount == 8 && n > 0 && KernelForm::Current() == KernelForm::Avx2;
    for (unsigned int j = 0; j < count && together; ++j)
        together = lines[j]->interpolationMode == Allpass && lines[j]->delayRamp.remainingSamples <= 0;
    if (together) {
        accelerate::EnableFlushToZero();
        // processGroup's steps for the lines, TapOutAllpassLines' for the taps.
        AllpassLanes a = {}, b = {};
        for (int j = 0; j < 8; ++j)
            lines[j]->settleIntoLane(a, j, inputs[j], n);
        for (int j = 0; j < 8; ++j) {
            Delay& d = *tapLines[j];
            setAllpassLane(b, j, d.ring(), d.writePosition, d.ringSize, d.ringMask, delays[j], *states[j]);
        }
        readTwoEightAllpass(a, b, outputs, tapOutputs, n);
        for (int j = 0; j < 8; ++j) {
            lines[j]->allpassState = a.state[j];
            lines[j]->advanceWritePosition(static_cast<unsigned int>(n));
            *states[j] = b.state[j];
        }
        return;
    }
#endif
    ProcessLines(lines, outputs, inputs, count, n);
    TapOutAllpassLines(tapLines, tapOutputs, delays, states, tapCount, n);
}

void Delay::ReadHeads(Delay* const* rings, Delay* const* heads, float* const* outputs, unsigned int count, int n)
{
    if (n <= 0)
        return;
    accelerate::EnableFlushToZero();
    unsigned int c = 0;
#if defined(__SSE2__)
    bool wide = false;
#if VORN_AVX2_KERNELS
    wide = KernelForm::Current() == KernelForm::Avx2;
#endif
    // Settled all-pass heads sixteen, eight or four side by side, as
    // ProcessLines reads its lines; the others, and the last few, one by one.
    unsigned int settled[16];
    unsigned int m = 0;
    auto read = [&](unsigned int const* which, unsigned int lanes) {
        AllpassLanes a[2];
        float* outs[16];
        float delays[16];
        int writePositions[16];
        for (unsigned int g = 0; 8 * g < lanes; ++g)
            for (unsigned int l = 0; l < 8 && 8 * g + l < lanes; ++l) {
                unsigned int const j = 8 * g + l;
                Delay& h = *heads[which[j]];
                Delay const& r = *rings[which[j]];
                h.delayRamp.currentValue = h.delayRamp.targetValue;
                stageAllpassLane(a[g], static_cast<int>(l), r.ring(), r.ringMask, r.ringSize, h.allpassState);
                delays[j] = h.delayRamp.currentValue;
                writePositions[j] = r.writePosition;
                outs[j] = outputs[which[j]];
            }
        // Eight lanes' reads set up at a time where the processor has AVX2.
        for (unsigned int g = 0; 8 * g < lanes; ++g) {
#if VORN_AVX2_KERNELS
            if (lanes >= 8 && setAllpassDelays(a[g], delays + 8 * g, writePositions + 8 * g))
                continue;
#endif
            for (unsigned int j = 8 * g; j < lanes && j < 8 * g + 8; ++j)
                setAllpassLane(a[g], static_cast<int>(j % 8), a[g].ring[j % 8], writePositions[j], a[g].size[j % 8],
                               a[g].mask[j % 8], delays[j], a[g].state[j % 8]);
        }
#if VORN_AVX2_KERNELS
        if (lanes == 16)
            readTwoEightAllpass(a[0], a[1], outs, outs + 8, n);
        else if (lanes == 8)
            readEightAllpass(a[0], outs, n);
        else
#endif
            readFourAllpass(a[0], outs, n);
        for (unsigned int g = 0; 8 * g < lanes; ++g)
            for (unsigned int l = 0; l < 8 && 8 * g + l < lanes; ++l)
                heads[which[8 * g + l]]->allpassState = a[g].state[l];
    };
    auto flush = [&] {
        unsigned int at = 0;
        if (wide) {
            for (; m - at >= 16; at += 16)
                read(settled + at, 16);
            for (; m - at >= 8; at += 8)
                read(settled + at, 8);
        }
        for (; m - at >= 4; at += 4)
            read(settled + at, 4);
        for (; at < m; ++at) {
            unsigned int const j = settled[at];
            rings[j]->tapOut(outputs[j], static_cast<unsigned int>(n), heads[j]->delayRamp, Allpass,
                             heads[j]->allpassState);
        }
        m = 0;
    };
    for (; c < count; ++c) {
        Delay& h = *heads[c];
        if (h.interpolationMode == Allpass && h.delayRamp.remainingSamples <= 0) {
            settled[m++] = c;
            if (m == 16)
                flush();
            continue;
        }
        rings[c]->tapOut(outputs[c], static_cast<unsigned int>(n), h.delayRamp, h.interpolationMode, h.allpassState);
    }
    flush();
#else
    for (; c < count; ++c)
        rings[c]->tapOut(outputs[c], static_cast<unsigned int>(n), heads[c]->delayRamp, heads[c]->interpolationMode,
                         heads[c]->allpassState);
#endif
}

void Delay::TapOutAllpassLines(Delay* const* lines, float* const* outputs, float const* delays, float* const* states,
                               unsigned int count, int n)
{
    unsigned int c = 0;
#if defined(__SSE2__)
    if (n > 0) {
        accelerate::EnableFlushToZero();
        bool wide = false;
#if VORN_AVX2_KERNELS
        wide = KernelForm::Current() == KernelForm::Avx2;
#endif
        for (unsigned int lanes = 4; c + 4 <= count; c += lanes) {
            lanes = wide && count - c >= 8 ? 8u : 4u;
            // The steps of the fixed-delay tapOut, per line.
            AllpassLanes a = {};
            for (unsigned int j = 0; j < lanes; ++j) {
                Delay& d = *lines[c + j];
                setAllpassLane(a, static_cast<int>(j), d.ring(), d.writePosition, d.ringSize, d.ringMask,
                               delays[c + j], *states[c + j]);
            }
#if VORN_AVX2_KERNELS
            if (lanes == 8)
                readEightAllpass(a, outputs + c, n);
            else
#endif
                readFourAllpass(a, outputs + c, n);
            for (unsigned int j = 0; j < lanes; ++j)
                *states[c + j] = a.state[j];
        }
    }
#endif
    for (; c < count; ++c)
        lines[c]->tapOut(outputs[c], n, delays[c], Allpass, *states[c]);
}

void Delay::tapIn(float* input, int n, int offset)
{
    if (n <= 0)
        return;
    float* r = ring();
    int const start = (writePosition + offset) & ringMask;
    // The usual block lies within the ring, clear of the cells the guards copy.
    if (start > 1 && n <= ringMask - start) {
        std::copy(input, input + n, r + start);
        return;
    }
    int index = start;
    for (int left = n; left > 0;) {
        int const m = std::min(left, ringSize - index);
        vDSP_vcopy(input, 1, r + index, 1, static_cast<vDSP_Length>(m));
        input += m;
        left -= m;
        index = (index + m) & ringMask;
    }
    // The guards follow the cells they copy as those are written: reads need
    // them, and refreshing them before each read would fetch both ends of
    // the ring, lines long out of the cache.
    auto written = [&](int cell) { return n >= ringSize || ((cell - start) & ringMask) < n; };
    if (written(ringMask))
        r[-1] = r[ringMask];
    if (written(0))
        r[ringSize] = r[0];
    if (written(1 & ringMask))
        r[ringSize + 1] = r[1 & ringMask];
}

// Hints the lines that len cells from ring index start on touch (wrapping):
// one a line's worth of cells and one at the last cell, the usual 64-cell block's
// written out. A macro, not a helper: a function whose only effect is hints
// counts as having none, and GCC drops its calls.
#define VORN_PREFETCH_CELLS(r, mask, start, len, rw, loc)                               \
    do {                                                                                \
        constexpr int CellsPerLine = 16;                                                \
        int const first = (start) & (mask);                                             \
        if (first + (len) <= (mask) + 1) {                                              \
            /* No wrap: offsets from the first cell. */                                 \
            float const* const at = (r) + first;                                        \
            int k = 0;                                                                  \
            if ((len) >= 4 * CellsPerLine) {                                            \
                __builtin_prefetch(at, rw, loc);                                        \
                __builtin_prefetch(at + CellsPerLine, rw, loc);                         \
                __builtin_prefetch(at + 2 * CellsPerLine, rw, loc);                     \
                __builtin_prefetch(at + 3 * CellsPerLine, rw, loc);                     \
                k = 4 * CellsPerLine;                                                   \
            }                                                                           \
            for (; k < (len); k += CellsPerLine)                                        \
                __builtin_prefetch(at + k, rw, loc);                                    \
            __builtin_prefetch(at + (len)-1, rw, loc);                                  \
            break;                                                                      \
        }                                                                               \
        for (int k = 0; k < (len); k += CellsPerLine)                                   \
            __builtin_prefetch((r) + (((start) + k) & (mask)), rw, loc);                \
        __builtin_prefetch((r) + (((start) + (len)-1) & (mask)), rw, loc);             \
    } while (false)

// A block's write cells, hinted for writing and kept close.
#define VORN_PREFETCH_WRITE(r, mask, w, len) VORN_PREFETCH_CELLS(r, mask, w, len, 1, 3)

// A read reaches from one cell older than the delay to two newer. A long
// line's read cells come from the last level and are read once: passing
// hints, so that they do not push hotter lines out.
#define VORN_PREFETCH_READ(r, mask, size, w, delay, len)                                \
    do {                                                                                \
        if ((delay) >= 0.0f && (delay) < static_cast<float>(size)) {                    \
            int const start = (w) - static_cast<int>(delay) - 2;                        \
            VORN_PREFETCH_CELLS(r, mask, start, (len) + 4, 0, 0);                       \
        }                                                                               \
    } while (false)

void Delay::PrefetchWrite(unsigned int n) const
{
    float const* const r = ring();
    VORN_PREFETCH_WRITE(r, ringMask, writePosition, static_cast<int>(n));
}

void Delay::PrefetchRead(float delaySamples, unsigned int n) const
{
    float const* const r = ring();
    VORN_PREFETCH_READ(r, ringMask, ringSize, writePosition, delaySamples, static_cast<int>(n));
}

void Delay::PrefetchLines(Delay const* const* lines, unsigned int count, unsigned int n)
{
    // Prefetch's hints, with each line's fields read once; the usual
    // block's length written out, so its hints need no loop.
#define VORN_PREFETCH_LINES(len)                                                        \
    for (unsigned int j = 0; j < count; ++j) {                                          \
        Delay const& d = *lines[j];                                                     \
        float const* const r = d.ring();                                                \
        int const mask = d.ringMask;                                                    \
        int const w = d.writePosition;                                                  \
        VORN_PREFETCH_WRITE(r, mask, w, (len));                                         \
        VORN_PREFETCH_READ(r, mask, d.ringSize, w, d.delayRamp.currentValue, (len));    \
    }
    if (n == 64) {
        VORN_PREFETCH_LINES(64)
    } else {
        int const len = static_cast<int>(n);
        VORN_PREFETCH_LINES(len)
    }
#undef VORN_PREFETCH_LINES
}

#undef VORN_PREFETCH_READ
#undef VORN_PREFETCH_WRITE
#undef VORN_PREFETCH_CELLS

void Delay::advanceWritePosition(unsigned int n)
{
    writePosition = static_cast<int>((static_cast<unsigned int>(writePosition) + n) & static_cast<unsigned int>(ringMask));
}

void Delay::tapOut(float* output, int n, float delaySamples, InterpolationMode mode, float& state)
{
    if (n <= 0)
        return;
    if (isFourPoint(mode) && !(delaySamples >= 1.0f))
        delaySamples = 1.0f;
    delaySamples = wrapDelay(delaySamples, ringSize);
    bool const nearest = isNearest(mode);
    int i = 0;
    float f = 0.0f;
    if (nearest)
        i = nearestIndex(writePosition, delaySamples);
    else
        splitDelay(writePosition, delaySamples, i, f);
    i &= ringMask;
    float const* r = ring();
    float s = state;
    while (n > 0) {
        int const m = std::min(n, ringSize - i);
        float const* x = r + i;
        if (nearest) {
            vDSP_vcopy(x, 1, output, 1, static_cast<vDSP_Length>(m));
        } else if (mode == Linear) {
            vDSP_vintb(x, 1, x + 1, 1, &f, output, 1, static_cast<vDSP_Length>(m));
        } else if (mode == Allpass) {
            // The coefficient is the same for the whole call.
            float const d = 1.0f - f;
            float const eta = (1.0f - d) / (d + 1.0f);
            for (int k = 0; k < m; ++k) {
                float const y = eta * (x[k + 1] - s) + x[k];
                s = y;
                output[k] = y;
            }
        } else {
            withMode(mode, [&](auto M) { readStretch<decltype(M)::value>(x, output, m, f, s); });
        }
        output += m;
        n -= m;
        i = (i + m) & ringMask;
    }
    state = s;
}

void Delay::tapOut(float* output, unsigned int n, tarnodsp::Ramp& ramp, InterpolationMode mode, float& state)
{
    if (ramp.remainingSamples <= 0) {
        // A finished glide settles on its target, as the ramp's own Process
        // does: the per-sample steps leave it a rounding away, which would
        // shift a nearest-sample read by one sample now and then.
        ramp.currentValue = ramp.targetValue;
        tapOut(output, static_cast<int>(n), ramp.currentValue, mode, state);
        return;
    }
    float const* r = ring();
    int const mask = ringMask;

    if (mode == NearestXfade) {
        int const A = nearestIndex(writePosition, wrapDelay(ramp.startValue, ringSize));
        int const B = nearestIndex(writePosition, wrapDelay(ramp.targetValue, ringSize));
        float const total = static_cast<float>(ramp.totalSamples);
        for (unsigned int k = 0; k < n; ++k) {
            float const w = ramp.remainingSamples > 0 && total > 0.0f
                                ? 1.0f - static_cast<float>(ramp.remainingSamples) / total
                                : 1.0f;
            int const ik = static_cast<int>(k);
            output[k] = (1.0f - w) * r[(A + ik) & mask] + w * r[(B + ik) & mask];
            if (ramp.remainingSamples > 0) {
                ramp.currentValue += ramp.increment;
                --ramp.remainingSamples;
            }
        }
        return;
    }

    // The ramp is stepped once per sample, after its value has been read;
    // locals keep the stepping out of memory the output might alias.
    float current = ramp.currentValue;
    std::int32_t remaining = ramp.remainingSamples;
    float const increment = ramp.increment;
    float const target = ramp.targetValue;
    bool const exactEnd = exactGlideEnds;
    bool const fourPoint = isFourPoint(mode);
    auto stepped = [&](unsigned int) {
        float D = current;
        // Exact ends: the last step lands on the target. The summed steps
        // drift from it (samples off after a long glide), and settling at the
        // next block makes the read depend on where the block ends.
        if (remaining > 0) {
            current += increment;
            if (--remaining == 0 && exactEnd)
                current = target;
        }
        if (fourPoint && !(D >= 1.0f))
            D = 1.0f;
        return wrapDelay(D, ringSize);
    };
    if (isNearest(mode)) {
        for (unsigned int k = 0; k < n; ++k)
            output[k] = r[nearestIndex(writePosition + static_cast<int>(k), stepped(k)) & mask];
    } else {
        withMode(mode, [&](auto M) {
            readPositions<decltype(M)::value>(r, mask, writePosition, output, n, state, stepped);
        });
    }
    ramp.currentValue = current;
    ramp.remainingSamples = remaining;
}

void Delay::tapOut(float* output, float* delays, int n, InterpolationMode mode, float& state)
{
    if (n <= 0)
        return;
    float const* r = ring();
    int const mask = ringMask;
    bool const fourPoint = isFourPoint(mode);
    auto delayAt = [&](unsigned int k) {
        float D = delays[k];
        if (fourPoint && !(D >= 1.0f))
            D = 1.0f;
        return wrapDelay(D, ringSize);
    };
    if (isNearest(mode)) {
        // This form floors the position for every mode.
        for (int k = 0; k < n; ++k) {
            int i = 0;
            float f = 0.0f;
            splitDelay(writePosition + k, delayAt(static_cast<unsigned int>(k)), i, f);
            output[k] = r[i & mask];
        }
        return;
    }
    withMode(mode, [&](auto M) {
        readPositions<decltype(M)::value>(r, mask, writePosition, output, static_cast<unsigned int>(n), state,
                                          delayAt);
    });
}

}  // namespace Vorn
