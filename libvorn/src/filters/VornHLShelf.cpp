/*
 * Runs second-order shelving sections, one per channel: design() turns three band gains and two
 * corners into one biquad, and the global gain is applied to the output afterwards. The wide forms
 * copy coefficients and memory into lanes, run a block there and copy the memory back, keeping the
 * scalar order of operations so that a channel gives the same samples in whatever group it runs.
 * The faded classes load new settings into an idle shelf and fade over to it. Their update() must
 * run before asking which shelf plays alone; those that do are gathered for the lanes, fading ones
 * run by themselves.
 */
#include "filters/VornHLShelf.h"
#include "filters/VornSettledState.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "filters/VornAvx2Transpose.h"
#include "filters/VornKernelForm.h"
#include "filters/VornMixKernels.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cstring>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Vorn {

using Defaults = VornDefaultParameters;

namespace {
// A section fed silence cycles at about -740 dB unless let go.
inline void releaseSettled(float* s)
{
    // The four values are x1, x2, y1, y2: the last two inputs, newest first, then the last two
    // outputs before the gain.
    ReleaseSettledSection(s[0], s[1], s[2], s[3]);
}
}  // namespace

// Copies this shelf into column j of the set. The shelf itself stays as it was, so storeLane has
// to follow once the lanes have run, or the next block starts from old memory.
inline void HLShelf::loadLane(HLShelfLanes& k, unsigned int j) const
{
    k.b0[j] = b0;
    k.b1[j] = b1;
    k.b2[j] = b2;
    k.a1[j] = a1;
    k.a2[j] = a2;
    // Travels as a lane of its own because b0, b1 and b2 do not contain the global gain.
    k.gain[j] = sectionGain();
    for (int v = 0; v < 4; ++v)
        k.state[v][j] = state[v];
}

// Only the memory comes back; the coefficients in the lanes are copies and are dropped. The check
// for a settled section is made here, once per block, and not inside the sample loops.
inline void HLShelf::storeLane(HLShelfLanes const& k, unsigned int j)
{
    for (int v = 0; v < 4; ++v)
        state[v] = k.state[v][j];
    releaseSettled(state.data());
}

#if VORN_AVX2_KERNELS
namespace {

// Coefficients and state of eight sections, one per lane.
using EightSections = HLShelfLanes;

// One register per coefficient, lane j belonging to section j. c0 to c2 weigh the inputs, d1 and
// d2 the earlier outputs.
struct SectionCoefficients {
    __m256 c0, c1, c2, d1, d2, gain;
};

// The loads are the aligned kind, so the arrays of the set must lie on 32-byte boundaries.
__attribute__((target("avx2"))) inline SectionCoefficients loadCoefficients(EightSections const& k)
{
    return {_mm256_load_ps(k.b0), _mm256_load_ps(k.b1), _mm256_load_ps(k.b2),
            _mm256_load_ps(k.a1), _mm256_load_ps(k.a2), _mm256_load_ps(k.gain)};
}

// One sample of eight sections (the step of ProcessChannels); returns the
// output, gain applied.
// The section's recursion, in the one order every form keeps.
__attribute__((target("avx2"))) inline __m256 sectionOutput(SectionCoefficients const& c, __m256 x, __m256 x1,
                                                            __m256 x2, __m256 y1, __m256 y2)
{
    // Float sums depend on their grouping: ((c1*x1 + c2*x2) + c0*x) - d2*y2 - d1*y1. Regrouping,
    // or fusing a multiply with an add, would round differently from processSection and break the
    // match between the forms.
    return _mm256_sub_ps(
        _mm256_sub_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c.c1, x1), _mm256_mul_ps(c.c2, x2)), _mm256_mul_ps(c.c0, x)),
            _mm256_mul_ps(c.d2, y2)),
        _mm256_mul_ps(c.d1, y1));
}

__attribute__((target("avx2"))) inline __m256 sectionStep(SectionCoefficients const& c, __m256 x, __m256& x1,
                                                          __m256& x2, __m256& y1, __m256& y2)
{
    __m256 const y = sectionOutput(c, x, x1, x2, y1, y2);
    // The older value moves first; the other way round x2 would receive the new input and the
    // previous one would be lost.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    // The gain touches only the returned value. y1 keeps the output before the gain, so a change
    // of gain does not disturb the recursion.
    return _mm256_mul_ps(y, c.gain);
}

// sectionStep with the inputs in memory: x at row, x1 and x2 the two rows
// before it. The same operations on the same values.
__attribute__((target("avx2"))) inline __m256 sectionStepRows(SectionCoefficients const& c, float const* row,
                                                              __m256& y1, __m256& y2)
{
    // A row is eight floats, so row - 8 is the previous sample of the eight channels and row - 16
    // the one before. The row must therefore be the third of its tile or later.
    __m256 const y =
        sectionOutput(c, _mm256_load_ps(row), _mm256_load_ps(row - 8), _mm256_load_ps(row - 16), y1, y2);
    y2 = y1;
    y1 = y;
    return _mm256_mul_ps(y, c.gain);
}

// Adding, a lane's output y becomes y * scale + output, as AddScaled makes it.
template <bool Adding>
__attribute__((target("avx2"))) inline void storeLanes(float* out, __m256 y, __m256 scale)
{
    // Reads the output back for each lane stored, so lanes that share one output pile up in it
    // instead of replacing each other.
    if (Adding)
        y = _mm256_add_ps(_mm256_mul_ps(y, scale), _mm256_loadu_ps(out));
    // Channel buffers may have any alignment, unlike the tiles.
    _mm256_storeu_ps(out, y);
}

// Eight channels' samples i..i+7 into rows (row j: sample i+j of every channel).
__attribute__((target("avx2"))) inline void tileIn(float (*rows)[8], float* const* from, unsigned long i)
{
    // Before the transpose register j holds eight samples of channel j; after it, register j holds
    // sample i + j of the eight channels, which is what one step of the recursion takes.
    __m256 r[8];
    for (int j = 0; j < 8; ++j)
        r[j] = _mm256_loadu_ps(from[j] + i);
    avx2::Transpose8(r);
    for (int j = 0; j < 8; ++j)
        _mm256_store_ps(rows[j], r[j]);
}

// An input tile's last two rows become its first two: the next pass's x2, x1.
__attribute__((target("avx2"))) inline void keepLastInputs(float (*tile)[8])
{
    // With two history rows in front, rows 8 and 9 are samples i + 6 and i + 7. The older one goes
    // to row 0, so that it is again x2 for the first step of the next pass.
    _mm256_store_ps(tile[0], _mm256_load_ps(tile[8]));
    _mm256_store_ps(tile[1], _mm256_load_ps(tile[9]));
}

// The 8-lane form of the section of ProcessChannels: the same operations in
// the same order per lane, so every output matches the 4-lane form exactly.
template <bool Adding = false>
__attribute__((target("avx2"))) void runEightSections(EightSections& k, float* const* outputs,
                                                      float* const* inputs, unsigned long n, float scale = 1.0f)
{
    __m256 const s = _mm256_set1_ps(scale);
    SectionCoefficients const c = loadCoefficients(k);
    __m256 x1 = _mm256_load_ps(k.state[0]), x2 = _mm256_load_ps(k.state[1]);
    __m256 y1 = _mm256_load_ps(k.state[2]), y2 = _mm256_load_ps(k.state[3]);
    unsigned long i = 0;
    // Eight samples of eight channels: transposed in, eight steps, transposed
    // out, through tiles in memory so that the transposes' registers and the
    // recursion's are not live together (they spilled, the recursion's state
    // among them). Rows 0 and 1 of the input tile hold the last two inputs
    // (x2, x1), rows 2..9 this pass's: each step reads its inputs where they
    // lie.
    if (i + 8 <= n) {
        // Two rows of history plus eight of new input.
        alignas(32) float in[10][8];
        alignas(32) float outTile[8][8];
        // Older input first: the step on row 2 then finds x1 in row 1 and x2 in row 0.
        _mm256_store_ps(in[0], x2);
        _mm256_store_ps(in[1], x1);
        for (; i + 8 <= n; i += 8) {
            // The eight inputs of the pass are read for all lanes before an output is stored, so a
            // channel may run in place.
            tileIn(in + 2, inputs, i);
            for (int j = 0; j < 8; ++j)
                _mm256_store_ps(outTile[j], sectionStepRows(c, in[j + 2], y1, y2));
            keepLastInputs(in);
            __m256 r[8];
            for (int j = 0; j < 8; ++j)
                r[j] = _mm256_load_ps(outTile[j]);
            avx2::Transpose8(r);
            // Lanes are stored in the order 0 to 7, which fixes the order of the additions, and so
            // the rounding, when several lanes add into one output.
            for (int j = 0; j < 8; ++j)
                storeLanes<Adding>(outputs[j] + i, r[j], s);
        }
        // During the passes the input history lived only in the tile. The registers are stale by
        // now and have to be refreshed before the remaining samples and the write-back use them.
        x2 = _mm256_load_ps(in[0]);
        x1 = _mm256_load_ps(in[1]);
    }
    // At most seven samples when passes came before: n = 21 gives two passes for samples 0 to 15
    // and five single steps here.
    for (; i < n; ++i) {
        __m256 const x = _mm256_setr_ps(inputs[0][i], inputs[1][i], inputs[2][i], inputs[3][i], inputs[4][i],
                                        inputs[5][i], inputs[6][i], inputs[7][i]);
        alignas(32) float v[8];
        _mm256_store_ps(v, sectionStep(c, x, x1, x2, y1, y2));
        for (int j = 0; j < 8; ++j)
            outputs[j][i] = Adding ? v[j] * scale + outputs[j][i] : v[j];
    }
    // The memory goes back as the recursion left it. Letting go of a settled section is left to
    // storeLane, so a set kept in lanes over several blocks does not go through that check in
    // between.
    _mm256_store_ps(k.state[0], x1);
    _mm256_store_ps(k.state[1], x2);
    _mm256_store_ps(k.state[2], y1);
    _mm256_store_ps(k.state[3], y2);
}

// Two sets of eight sections, their steps taken in turn: each set's
// recursion waits on its own last output, so two independent ones keep the
// arithmetic units busy where one leaves them idle. Per lane the operations
// of runEightSections, in its order: the same outputs.
template <bool Adding = false>
__attribute__((target("avx2"))) void runSixteenSections(EightSections& ka, EightSections& kb, float* const* outputs,
                                                        float* const* inputs, unsigned long n, float scaleA = 1.0f,
                                                        float scaleB = 1.0f)
{
    __m256 const sa = _mm256_set1_ps(scaleA), sb = _mm256_set1_ps(scaleB);
    SectionCoefficients const ca = loadCoefficients(ka);
    SectionCoefficients const cb = loadCoefficients(kb);
    __m256 ax1 = _mm256_load_ps(ka.state[0]), ax2 = _mm256_load_ps(ka.state[1]);
    __m256 ay1 = _mm256_load_ps(ka.state[2]), ay2 = _mm256_load_ps(ka.state[3]);
    __m256 bx1 = _mm256_load_ps(kb.state[0]), bx2 = _mm256_load_ps(kb.state[1]);
    __m256 by1 = _mm256_load_ps(kb.state[2]), by2 = _mm256_load_ps(kb.state[3]);
    // Set b owns the pointers 8 to 15 of both arrays.
    float* const* outB = outputs + 8;
    float* const* inB = inputs + 8;
    unsigned long i = 0;
    if (i + 8 <= n) {
        // Through tiles in memory, as in runEightSections.
        alignas(32) float in[2][10][8];
        alignas(32) float outTile[2][8][8];
        _mm256_store_ps(in[0][0], ax2);
        _mm256_store_ps(in[0][1], ax1);
        _mm256_store_ps(in[1][0], bx2);
        _mm256_store_ps(in[1][1], bx1);
        for (; i + 8 <= n; i += 8) {
            tileIn(in[0] + 2, inputs, i);
            tileIn(in[1] + 2, inB, i);
            // Neither step reads what the other writes, so their order within a turn does not
            // affect the result.
            for (int j = 0; j < 8; ++j) {
                _mm256_store_ps(outTile[0][j], sectionStepRows(ca, in[0][j + 2], ay1, ay2));
                _mm256_store_ps(outTile[1][j], sectionStepRows(cb, in[1][j + 2], by1, by2));
            }
            // Set a's lanes before set b's: where both add into one output,
            // a's share comes first.
            for (int set = 0; set < 2; ++set) {
                keepLastInputs(in[set]);
                float* const* out = set == 0 ? outputs : outB;
                __m256 r[8];
                for (int j = 0; j < 8; ++j)
                    r[j] = _mm256_load_ps(outTile[set][j]);
                avx2::Transpose8(r);
                for (int j = 0; j < 8; ++j)
                    storeLanes<Adding>(out[j] + i, r[j], set == 0 ? sa : sb);
            }
        }
        ax2 = _mm256_load_ps(in[0][0]);
        ax1 = _mm256_load_ps(in[0][1]);
        bx2 = _mm256_load_ps(in[1][0]);
        bx1 = _mm256_load_ps(in[1][1]);
    }
    // Both memories must be back in the sets before the remaining samples run, because
    // runEightSections loads them from there and stores the newer ones itself.
    _mm256_store_ps(ka.state[0], ax1);
    _mm256_store_ps(ka.state[1], ax2);
    _mm256_store_ps(ka.state[2], ay1);
    _mm256_store_ps(ka.state[3], ay2);
    _mm256_store_ps(kb.state[0], bx1);
    _mm256_store_ps(kb.state[1], bx2);
    _mm256_store_ps(kb.state[2], by1);
    _mm256_store_ps(kb.state[3], by2);
    // The last samples of a block that is not a multiple of eight.
    if (i < n) {
        // With n = 100 the passes end at i = 96 and rest is 4. As rest is below eight, the two
        // calls below go straight to their single-sample loops.
        unsigned long const rest = n - i;
        float* oa[8];
        float* ia[8];
        float* ob[8];
        float* ib[8];
        for (int j = 0; j < 8; ++j) {
            oa[j] = outputs[j] + i;
            ia[j] = inputs[j] + i;
            ob[j] = outB[j] + i;
            ib[j] = inB[j] + i;
        }
        // Set a first here too, so that in a shared output its share comes before that of set b,
        // as in the passes above.
        runEightSections<Adding>(ka, oa, ia, rest, scaleA);
        runEightSections<Adding>(kb, ob, ib, rest, scaleB);
    }
}

// runEightSections of ka on io, then of kb on ka's outputs, taken step by
// step: kb's step on a sample follows ka's on it, so that the two
// recursions overlap in the processor instead of running one after the
// other, and ka's outputs stay in a tile. Per lane the operations of
// runEightSections, in its order: the same outputs.
__attribute__((target("avx2"))) void runEightCascades(EightSections& ka, EightSections& kb, float* const* io,
                                                      unsigned long n)
{
    SectionCoefficients const ca = loadCoefficients(ka);
    SectionCoefficients const cb = loadCoefficients(kb);
    __m256 ay1 = _mm256_load_ps(ka.state[2]), ay2 = _mm256_load_ps(ka.state[3]);
    __m256 by1 = _mm256_load_ps(kb.state[2]), by2 = _mm256_load_ps(kb.state[3]);
    unsigned long i = 0;
    if (i + 8 <= n) {
        // As in runEightSections: rows 0 and 1 of each input tile hold that
        // section's last two inputs; kb's inputs are ka's outputs.
        alignas(32) float inA[10][8];
        alignas(32) float inB[10][8];
        alignas(32) float outTile[8][8];
        // state[1] is x2 and belongs in row 0, state[0] is x1 and belongs in row 1. Each copy is
        // one row, eight floats.
        std::memcpy(inA[0], ka.state[1], sizeof inA[0]);
        std::memcpy(inA[1], ka.state[0], sizeof inA[1]);
        std::memcpy(inB[0], kb.state[1], sizeof inB[0]);
        std::memcpy(inB[1], kb.state[0], sizeof inB[1]);
        for (; i + 8 <= n; i += 8) {
            tileIn(inA + 2, io, i);
            for (int j = 0; j < 8; ++j) {
                // Row j + 2 of inB is filled just before kb's step reads it, and rows j + 1 and j
                // already hold the two outputs of ka before it. The value includes ka's gain, as
                // it would when read back from io.
                _mm256_store_ps(inB[j + 2], sectionStepRows(ca, inA[j + 2], ay1, ay2));
                _mm256_store_ps(outTile[j], sectionStepRows(cb, inB[j + 2], by1, by2));
            }
            keepLastInputs(inA);
            keepLastInputs(inB);
            __m256 r[8];
            for (int j = 0; j < 8; ++j)
                r[j] = _mm256_load_ps(outTile[j]);
            avx2::Transpose8(r);
            for (int j = 0; j < 8; ++j)
                _mm256_storeu_ps(io[j] + i, r[j]);
        }
        // Done only when passes ran. For a block under eight samples the tiles do not exist and
        // the input history in the sets is still the right one.
        std::memcpy(ka.state[1], inA[0], sizeof inA[0]);
        std::memcpy(ka.state[0], inA[1], sizeof inA[1]);
        std::memcpy(kb.state[1], inB[0], sizeof inB[0]);
        std::memcpy(kb.state[0], inB[1], sizeof inB[1]);
    }
    // The output history is written back before the remaining samples, which continue from the
    // sets.
    _mm256_store_ps(ka.state[2], ay1);
    _mm256_store_ps(ka.state[3], ay2);
    _mm256_store_ps(kb.state[2], by1);
    _mm256_store_ps(kb.state[3], by2);
    // The last samples of a block that is not a multiple of eight.
    if (i < n) {
        float* rest[8];
        for (int j = 0; j < 8; ++j)
            rest[j] = io[j] + i;
        // ka goes over the whole remainder in place first, then kb reads ka's results from the
        // same buffers: the same chain, one section after the other.
        runEightSections(ka, rest, rest, n - i);
        runEightSections(kb, rest, rest, n - i);
    }
}

}  // namespace
#endif

// Sends each io[c] through first[c] and then second[c], in place. With the AVX2 form eight
// channels go through both sections in one pass; the others take two passes of ProcessChannels. Of
// 11 channels 8 run in the cascade and 3 in the two passes. A shelf must not stand twice in the
// lists, since each lane works on its own copy of the memory and the last one stored would win.
void HLShelf::ProcessCascades(HLShelf* const* first, HLShelf* const* second, float* const* io, unsigned int count,
                              unsigned long n)
{
    unsigned int c = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2) {
        // Set once ahead of the groups, because the lane kernels do not set the mode themselves as
        // processSection does.
        accelerate::EnableFlushToZero();
        for (; c + 8 <= count; c += 8) {
            EightSections ka, kb;
            for (unsigned int j = 0; j < 8; ++j) {
                first[c + j]->loadLane(ka, j);
                second[c + j]->loadLane(kb, j);
            }
            runEightCascades(ka, kb, io + c, n);
            for (unsigned int j = 0; j < 8; ++j) {
                first[c + j]->storeLane(ka, j);
                second[c + j]->storeLane(kb, j);
            }
        }
    }
#endif
    if (c == count)
        return;
    // The whole first pass must be finished before the second, which reads the first one's results
    // from io.
    ProcessChannels(first + c, io + c, io + c, count - c, n);
    ProcessChannels(second + c, io + c, io + c, count - c, n);
}

// The initial values make an identity section; the defaults then replace them through SetAll.
HLShelf::HLShelf()
    : globalGain(0.0f), lowGain(0.0f), midGain(0.0f), highGain(0.0f), lowFrequency(0.0f), highFrequency(0.0f),
      globalLinearGain(1.0f), b0(1.0f), b1(0.0f), b2(0.0f), a1(0.0f), a2(0.0f)
{
    // SetAll writes taps by index and the recursions read four values of state, so both need their
    // size before anything else happens.
    taps.assign(6, 0.0f);
    state.assign(4, 0.0f);
    order = 2;
    SetAll(Defaults::HLShelfDefaultGain, Defaults::HLShelfDefaultGainLow, Defaults::HLShelfDefaultGainMed,
           Defaults::HLShelfDefaultGainHigh, Defaults::HLShelfDefaultFreqLow, Defaults::HLShelfDefaultFreqHigh);
}

// Builds the biquad as the product of two first-order shelves made by the bilinear transform. The
// low one has gain low - mid at 0 Hz and 0 dB at the top; the high one has mid - high below its
// corner and 0 dB at the top; gT adds the high gain everywhere. With low 6, mid 0 and high -3 dB:
// 6 + 3 - 3 = 6 dB at 0 Hz, 0 + 3 - 3 = 0 dB between the corners, -3 dB at the top.
void HLShelf::design()
{
    float const fs = samplerate;
    // The comparisons are negated so that NaN takes the branch as well. If highFrequency is NaN,
    // the swap moves it to lowFrequency, and the next test turns it into 0.
    if (!(highFrequency >= lowFrequency))
        std::swap(lowFrequency, highFrequency);
    if (!(lowFrequency >= 0.0f))
        lowFrequency = 0.0f;
    // tan(pi * f / fs) grows without bound as f nears half the sample rate, so both corners are
    // held to a fixed share of the rate.
    float const maxCorner = fs * HLShelfMaxCornerRatio;
    if (!(highFrequency <= maxCorner))
        highFrequency = maxCorner;
    if (!(lowFrequency <= maxCorner))
        lowFrequency = maxCorner;

    // w * f is pi * f / fs, the angle whose tangent places an analogue corner at f after the
    // bilinear transform. For 1000 Hz at 48000 Hz that is about 0.0654.
    float const w = 3.1415927f / fs;
    // 0.05 is 1/20: decibels to an amplitude factor, 6 dB to about 1.995.
    float const gL = std::pow(10.0f, (lowGain - midGain) * 0.05f);
    // Dividing by the root of gL puts the pole at t / sqrt(gL) and the zero at t * sqrt(gL), with
    // t the tangent. They lie evenly about the corner, where the shelf has half its gain in dB. A
    // corner of 0 gives v = hv = 0, and pole and zero cancel.
    float const v = std::tan(w * lowFrequency) / std::sqrt(gL);
    float const hv = gL * v;
    float const pL = (v - 1.0f) / (1.0f + v);
    float const zL = (hv - 1.0f) / (1.0f + hv);
    float const kL = (1.0f + hv) / (1.0f + v);

    // Mid minus high, not the reverse: this shelf lifts what lies below its corner relative to
    // what lies above.
    float const gH = std::pow(10.0f, 0.05f * (midGain - highGain));
    float const B = std::tan(w * highFrequency) / std::sqrt(gH);
    float const AB = gH * B;
    float const pH = (B - 1.0f) / (1.0f + B);
    float const zH = (AB - 1.0f) / (1.0f + AB);
    float const kH = (1.0f + AB) / (1.0f + B);

    float const gT = std::pow(10.0f, 0.05f * highGain);
    // The two first-order sections multiplied out: the sum and the product of the zeros give b1
    // and b2, scaled by the common factor, and those of the poles give a1 and a2. With the three
    // band gains at 0 dB zeros and poles come from equal numbers, so b0 is exactly 1, b1 equals a1
    // and b2 equals a2. LanePassesThrough relies on this.
    b0 = kL * kH * gT;
    b1 = (zH + zL) * b0;
    b2 = b0 * (zH * zL);
    a1 = pH + pL;
    a2 = pH * pL;
    // Kept outside the biquad so that SetGain and SetGlobalGaindB can change it without a new
    // design.
    globalLinearGain = std::pow(10.0f, 0.05f * globalGain);
}

void HLShelf::Process(float* out, float* in, unsigned long n) { processSection(out, in, n, globalLinearGain); }

// The scalar recursion that the lane forms have to match sample for sample. The caller chooses the
// output gain g, and the kept outputs do not include it.
void HLShelf::processSection(float* out, float* in, unsigned long n, float g)
{
    accelerate::EnableFlushToZero();
    float x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    float const c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    for (unsigned long i = 0; i < n; ++i) {
        // Read before out[i] is written, so out may be in.
        float const x = in[i];
        float const y = ((c1 * x1 + c2 * x2) + c0 * x) - d2 * y2 - d1 * y1;
        out[i] = y * g;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
    // Once per block, after the loop: within a block the decay runs on undisturbed.
    releaseSettled(state.data());
}

// To be asked before ProcessLanes, ProcessLanesAdding and the PassLanes family, which do not look
// at the kernel form themselves. Without the AVX2 kernels those leave the outputs untouched.
bool HLShelf::LanesAvailable()
{
#if VORN_AVX2_KERNELS
    return KernelForm::Current() == KernelForm::Avx2;
#else
    return false;
#endif
}

// Starts the use of a shelf in a lane set that the caller owns. Until StoreLane brings the memory
// back, the set holds the current memory and the shelf an older one.
void HLShelf::LoadLane(HLShelfLanes& k, unsigned int j) const
{
    loadLane(k, j);
}

void HLShelf::StoreLane(HLShelfLanes const& k, unsigned int j)
{
    storeLane(k, j);
}

// Set s uses the pointers 8 * s to 8 * s + 7 of both arrays. Three sets run as one pair on
// pointers 0 to 15 and one single on 16 to 23. The memories stay in the sets, ready for the next
// block.
void HLShelf::ProcessLanes(HLShelfLanes* const* sets, unsigned int numSets, float* const* outputs, float* const* inputs,
                           unsigned long n)
{
#if VORN_AVX2_KERNELS
    accelerate::EnableFlushToZero();
    unsigned int s = 0;
    for (; s + 2 <= numSets; s += 2)
        runSixteenSections(*sets[s], *sets[s + 1], outputs + 8 * s, inputs + 8 * s, n);
    if (s < numSets)
        runEightSections(*sets[s], outputs + 8 * s, inputs + 8 * s, n);
#else
    (void)sets;
    (void)numSets;
    (void)outputs;
    (void)inputs;
    (void)n;
#endif
}

// As ProcessLanes, but each lane's output is multiplied by its set's scale and added to what the
// output already holds, so the outputs must contain valid samples on entry. The sets go in order,
// which fixes the rounding where several of them share an output.
void HLShelf::ProcessLanesAdding(HLShelfLanes* const* sets, float const* scales, unsigned int numSets,
                                 float* const* outputs, float* const* inputs, unsigned long n)
{
#if VORN_AVX2_KERNELS
    accelerate::EnableFlushToZero();
    unsigned int s = 0;
    for (; s + 2 <= numSets; s += 2)
        runSixteenSections<true>(*sets[s], *sets[s + 1], outputs + 8 * s, inputs + 8 * s, n, scales[s],
                                 scales[s + 1]);
    if (s < numSets)
        runEightSections<true>(*sets[s], outputs + 8 * s, inputs + 8 * s, n, scales[s]);
#else
    (void)sets;
    (void)scales;
    (void)numSets;
    (void)outputs;
    (void)inputs;
    (void)n;
#endif
}

namespace {

// A flat lane's state after a block whose last inputs were before, last: the
// recursion's in exact arithmetic (its outputs equal its inputs).
inline void leavePassedState(HLShelfLanes& k, unsigned int j, float before, float last)
{
    // x1 and y1 take the newest sample, x2 and y2 the one before: in a flat section the output
    // before the gain is the input.
    k.state[0][j] = k.state[2][j] = last;
    k.state[1][j] = k.state[3][j] = before;
}

}  // namespace

// Equal numerator and denominator cancel, so the comparison is exact on purpose; band gains that
// are equal but not 0 dB fail on b0. Only coefficients are compared. The recursion also needs its
// kept outputs to equal its kept inputs before it really passes the signal through, which is what
// TakeInputsAsOutputs arranges.
bool HLShelf::LanePassesThrough(HLShelfLanes const& k, unsigned int j)
{
    return k.b0[j] == 1.0f && k.b1[j] == k.a1[j] && k.b2[j] == k.a2[j];
}

// A single lane that is not flat is enough to send the whole set through the recursion; PassLane
// can still serve the flat ones one by one.
bool HLShelf::LanesPassThrough(HLShelfLanes const& k)
{
    for (unsigned int j = 0; j < 8; ++j)
        if (!LanePassesThrough(k, j))
            return false;
    return true;
}

#if VORN_AVX2_KERNELS
namespace {

// One flat lane: y = x * gain, or adding, y * scale + output.
template <bool Adding>
__attribute__((target("avx2"), always_inline)) inline void passLane(float* out, float const* in, float gain,
                                                                    float scale, unsigned long n)
{
    // The scale is used only when adding. Gain and scale stay two separate multiplications, as in
    // the recursion's path, so that the rounding is the same.
    __m256 const g = _mm256_set1_ps(gain), s = _mm256_set1_ps(scale);
    unsigned long i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 const y0 = _mm256_mul_ps(_mm256_loadu_ps(in + i), g);
        __m256 const y1 = _mm256_mul_ps(_mm256_loadu_ps(in + i + 8), g);
        storeLanes<Adding>(out + i, y0, s);
        storeLanes<Adding>(out + i + 8, y1, s);
    }
    for (; i + 8 <= n; i += 8)
        storeLanes<Adding>(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), g), s);
    for (; i < n; ++i) {
        float const y = in[i] * gain;
        out[i] = Adding ? y * scale + out[i] : y;
    }
}

// Flat lane j, the state left as the exact recursion leaves it.
template <bool Adding>
__attribute__((target("avx2"), always_inline)) inline void passStateful(HLShelfLanes& k, unsigned int j, float* out,
                                                                        float const* in, float scale,
                                                                        unsigned long n)
{
    // The last two inputs, read before an output in place overwrites them.
    float const last = in[n - 1];
    // A block of one sample has no second-last input, so the x1 from before the block moves up:
    // with x1 = 0.3 and an input of 0.5, x1 becomes 0.5 and x2 0.3.
    float const before = n >= 2 ? in[n - 2] : k.state[0][j];
    passLane<Adding>(out, in, k.gain[j], scale, n);
    leavePassedState(k, j, before, last);
}

// n must be at least 1, since the last input is read at n - 1; PassLanes and PassLane check this.
template <bool Adding>
__attribute__((target("avx2"))) void passSet(HLShelfLanes& k, float* const* outputs, float* const* inputs,
                                             float scale, unsigned long n)
{
    for (unsigned int j = 0; j < 8; ++j)
        passStateful<Adding>(k, j, outputs[j], inputs[j], scale, n);
}

// A plain function with the AVX2 target around the forced-inline helper, which cannot be inlined
// into PassLane because that one is not built for AVX2.
__attribute__((target("avx2"))) void passOne(HLShelfLanes& k, unsigned int j, float* out, float const* in,
                                             unsigned long n)
{
    passStateful<false>(k, j, out, in, 1.0f, n);
}

}  // namespace
#endif

// Null scales mean the outputs are written, otherwise they are added to. The coefficients are not
// checked here: calling this for a set that LanesPassThrough rejects would drop its filtering and
// leave only the gain.
void HLShelf::PassLanes(HLShelfLanes* const* sets, float const* scales, unsigned int numSets, float* const* outputs,
                        float* const* inputs, unsigned long n)
{
#if VORN_AVX2_KERNELS
    if (n == 0)
        return;
    for (unsigned int s = 0; s < numSets; ++s) {
        if (scales != nullptr)
            passSet<true>(*sets[s], outputs + 8 * s, inputs + 8 * s, scales[s], n);
        else
            passSet<false>(*sets[s], outputs + 8 * s, inputs + 8 * s, 1.0f, n);
    }
#else
    (void)sets;
    (void)scales;
    (void)numSets;
    (void)outputs;
    (void)inputs;
    (void)n;
#endif
}

// Handles one flat lane and leaves the other seven, memory included, as they are.
void HLShelf::PassLane(HLShelfLanes& k, unsigned int j, float* output, float const* input, unsigned long n)
{
#if VORN_AVX2_KERNELS
    if (n > 0)
        passOne(k, j, output, input, n);
#else
    (void)k;
    (void)j;
    (void)output;
    (void)input;
    (void)n;
#endif
}

// Only moves the memories on, for a caller that makes the outputs of a flat set itself. It reads
// the last two inputs, so it must run before an output in place has overwritten them.
void HLShelf::PassLanesState(HLShelfLanes& k, float const* const* inputs, unsigned long n)
{
    if (n == 0)
        return;
    for (unsigned int j = 0; j < 8; ++j)
        leavePassedState(k, j, n >= 2 ? inputs[j][n - 2] : k.state[0][j], inputs[j][n - 1]);
}

#if VORN_AVX2_KERNELS
__attribute__((target("avx2"))) void HLShelf::processPadded(HLShelf* const* shelves, float* const* outputs,
                                                          float* const* inputs, unsigned int count, unsigned long n)
{
    // Five to fifteen channels in eight or sixteen lanes; a spare lane has
    // zero coefficients, reads a real channel's input and writes a sink, a
    // stretch of frames at a time.
    constexpr unsigned long kStretch = 64;
    // Nine channels or more need the second set; up to eight fit in the first.
    unsigned int const lanes = count > 8 ? 16 : 8;
    // The zeros matter: lanes that are not loaded below keep zero coefficients, memory and gain,
    // and so give silence whatever they read.
    EightSections k[2] = {};
    for (unsigned int j = 0; j < count; ++j)
        shelves[j]->loadLane(k[j / 8], j % 8);
    // Shared by the spare lanes, as nothing reads it. Its 64 samples are the reason for going
    // through the block in stretches.
    alignas(32) float sink[kStretch];
    float* out[16];
    float* in[16];
    for (unsigned long at = 0; at < n; at += kStretch) {
        // A block of 150 goes as 64, 64 and 22. 64 is a multiple of eight, so only the last
        // stretch can fall back to single samples.
        unsigned long const m = std::min(kStretch, n - at);
        for (unsigned int j = 0; j < lanes; ++j) {
            out[j] = j < count ? outputs[j] + at : sink;
            // Spare lanes follow input 0 because it is sure to be long enough for the stretch.
            in[j] = (j < count ? inputs[j] : inputs[0]) + at;
        }
        if (lanes == 16)
            runSixteenSections(k[0], k[1], out, in, m);
        else
            runEightSections(k[0], out, in, m);
    }
    // The memories stayed in the sets from one stretch to the next and return to the real shelves
    // only now.
    for (unsigned int j = 0; j < count; ++j)
        shelves[j]->storeLane(k[j / 8], j % 8);
}
#endif

#if defined(__SSE2__)
// Up to four shelves' sections in the lanes of SSE registers, lane j the
// recursion of shelf j's Process; spare lanes run a silent section.
struct HLShelf::FourLanes {
    // Coefficients, gain and memory as registers, one lane per shelf. step() changes only the four
    // memories.
    __m128 c0, c1, c2, d1, d2, g, x1, x2, y1, y2;

    FourLanes(HLShelf* const* shelves, unsigned int lanes)
    {
        // Cleared first, so that lanes beyond the given count run with zero coefficients and give
        // zero.
        alignas(16) float k0[4] = {}, k1[4] = {}, k2[4] = {}, m1[4] = {}, m2[4] = {}, gain[4] = {};
        alignas(16) float st[4][4] = {};
        for (unsigned int j = 0; j < lanes; ++j) {
            HLShelf const& s = *shelves[j];
            k0[j] = s.b0;
            k1[j] = s.b1;
            k2[j] = s.b2;
            m1[j] = s.a1;
            m2[j] = s.a2;
            gain[j] = s.sectionGain();
            for (int v = 0; v < 4; ++v)
                st[v][j] = s.state[v];
        }
        c0 = _mm_load_ps(k0);
        c1 = _mm_load_ps(k1);
        c2 = _mm_load_ps(k2);
        d1 = _mm_load_ps(m1);
        d2 = _mm_load_ps(m2);
        g = _mm_load_ps(gain);
        x1 = _mm_load_ps(st[0]);
        x2 = _mm_load_ps(st[1]);
        y1 = _mm_load_ps(st[2]);
        y2 = _mm_load_ps(st[3]);
    }

    // One sample of each lane, times its gain.
    __m128 step(__m128 x)
    {
        // The grouping of processSection, needed for the same rounding.
        __m128 const y = _mm_sub_ps(
            _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c1, x1), _mm_mul_ps(c2, x2)), _mm_mul_ps(c0, x)),
                       _mm_mul_ps(d2, y2)),
            _mm_mul_ps(d1, y1));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return _mm_mul_ps(y, g);
    }

    // Must be called once after the last step, as the shelves do not see the memory before. Spare
    // lanes are left out: shelves has no entry for them.
    void store(HLShelf* const* shelves, unsigned int lanes) const
    {
        alignas(16) float st[4][4];
        _mm_store_ps(st[0], x1);
        _mm_store_ps(st[1], x2);
        _mm_store_ps(st[2], y1);
        _mm_store_ps(st[3], y2);
        for (unsigned int j = 0; j < lanes; ++j) {
            for (int v = 0; v < 4; ++v)
                shelves[j]->state[v] = st[v][j];
            releaseSettled(shelves[j]->state.data());
        }
    }
};
#endif

// Splits the channels into ever narrower groups. With the AVX2 form 27 channels run as 16 and a
// padded 11, 20 as 16 and 4, and 17 as 16 and a single Process; without it 7 run as 4 and 3.
// Channels in a group advance together, so a channel may work in place, but its output must not be
// another channel's input.
void HLShelf::ProcessChannels(HLShelf* const* shelves, float* const* outputs, float* const* inputs,
                              unsigned int count, unsigned long n)
{
    unsigned int c = 0;
#if defined(__SSE2__)
    accelerate::EnableFlushToZero();
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2) {
        auto load = [&](EightSections& k, unsigned int first) {
            for (unsigned int j = 0; j < 8; ++j) {
                HLShelf const& s = *shelves[first + j];
                k.b0[j] = s.b0;
                k.b1[j] = s.b1;
                k.b2[j] = s.b2;
                k.a1[j] = s.a1;
                k.a2[j] = s.a2;
                k.gain[j] = s.sectionGain();
                for (int v = 0; v < 4; ++v)
                    k.state[v][j] = s.state[v];
            }
        };
        auto store = [&](EightSections const& k, unsigned int first) {
            for (unsigned int j = 0; j < 8; ++j)
                shelves[first + j]->storeLane(k, j);
        };
        for (; c + 16 <= count; c += 16) {
            EightSections ka, kb;
            load(ka, c);
            load(kb, c + 8);
            runSixteenSections(ka, kb, outputs + c, inputs + c, n);
            store(ka, c);
            store(kb, c + 8);
        }
        // Nine to fifteen channels left: one pass of sixteen lanes, not a
        // pass of eight and then a pass of the rest, each waiting on its
        // recursion. The spare lanes run a silent section into a sink.
        if (count - c > 8) {
            processPadded(shelves + c, outputs + c, inputs + c, count - c, n);
            c = count;
        }
        // At most eight channels are left here, so this runs no more than once.
        for (; c + 8 <= count; c += 8) {
            EightSections k;
            load(k, c);
            runEightSections(k, outputs + c, inputs + c, n);
            store(k, c);
        }
        // Five to seven channels still fill most of eight lanes. Four or fewer go on to the SSE
        // registers below.
        if (count - c > 4) {
            processPadded(shelves + c, outputs + c, inputs + c, count - c, n);
            c = count;
        }
    }
#endif
    // Two or three channels left over still share one register: the spare
    // lanes run a silent section on a real channel's input and are dropped.
    for (unsigned int lanes = 0; c + 2 <= count; c += lanes) {
        // The loop's own increment uses this value, so c moves on by the channels really taken.
        lanes = std::min(4u, count - c);
        float const* in[4];
        float* out[4];
        for (unsigned int j = 0; j < 4; ++j) {
            in[j] = inputs[c + (j < lanes ? j : 0)];
            // Null marks a spare lane: the four-sample passes send it to the sink, and the
            // single-sample loop stops before it.
            out[j] = j < lanes ? outputs[c + j] : nullptr;
        }
        // Lane j is channel c + j; each lane runs the recursion of Process.
        FourLanes sections(shelves + c, lanes);
        auto step = [&](__m128 x) { return sections.step(x); };
        alignas(16) float sink[4];
        unsigned long k = 0;
        // k is captured by reference, so the address follows the loop counter without being passed
        // in.
        auto at = [&](unsigned int j) { return out[j] ? out[j] + k : sink; };
        // Four samples of four channels: transposed in, four steps, transposed out.
        for (; k + 4 <= n; k += 4) {
            // The four inputs are loaded before the first store, which keeps processing in place
            // correct.
            __m128 r0 = _mm_loadu_ps(in[0] + k), r1 = _mm_loadu_ps(in[1] + k);
            __m128 r2 = _mm_loadu_ps(in[2] + k), r3 = _mm_loadu_ps(in[3] + k);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            r0 = step(r0);
            r1 = step(r1);
            r2 = step(r2);
            r3 = step(r3);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(at(0), r0);
            _mm_storeu_ps(at(1), r1);
            _mm_storeu_ps(at(2), r2);
            _mm_storeu_ps(at(3), r3);
        }
        // The last one to three samples, taken across the channels one at a time.
        for (; k < n; ++k) {
            alignas(16) float v[4];
            _mm_store_ps(v, step(_mm_setr_ps(in[0][k], in[1][k], in[2][k], in[3][k])));
            for (unsigned int j = 0; j < lanes; ++j)
                out[j][k] = v[j];
        }
        sections.store(shelves + c, lanes);
    }
#endif
    // The single channel left after the groups, or, without SSE2, every channel.
    for (; c < count; ++c)
        shelves[c]->Process(outputs[c], inputs[c], n);
}

// Runs each shelf into its own output and, in the same pass, feeds the gain-weighted sum of those
// outputs through sumShelf into sumOut. The results are meant to equal the separate steps at the
// end of the function, so the orders of addition have to agree.
void HLShelf::ProcessThenSum(HLShelf* const* shelves, float* const* outputs, float* const* inputs,
                            unsigned int count, float const* gains, HLShelf& sumShelf, float* sumOut, unsigned long n)
{
    accelerate::EnableFlushToZero();
    HLShelf& t = sumShelf;
    float const e0 = t.b0, e1 = t.b1, e2 = t.b2, f1 = t.a1, f2 = t.a2, h = t.globalLinearGain;
    float u1 = t.state[0], u2 = t.state[1], v1 = t.state[2], v2 = t.state[3];
    // The sum's step on sample i: the recursion of Process.
    auto sumStep = [&](float r, unsigned long i) {
        float const v = ((e1 * u1 + e2 * u2) + e0 * r) - f2 * v2 - f1 * v1;
        sumOut[i] = v * h;
        u2 = u1;
        u1 = r;
        v2 = v1;
        v1 = v;
    };
    // The two joined paths must call this before they return, or the steps taken are lost. The
    // separate steps at the end do not need it, since sumShelf.Process works on the stored memory
    // itself.
    auto keepSumState = [&] {
        t.state[0] = u1;
        t.state[1] = u2;
        t.state[2] = v1;
        t.state[3] = v2;
        releaseSettled(t.state.data());
    };
    if (count == 1) {
        // Process of the one channel, the sum's step beside it.
        HLShelf& s = *shelves[0];
        float const c0 = s.b0, c1 = s.b1, c2 = s.b2, d1 = s.a1, d2 = s.a2, g = s.globalLinearGain;
        float const w = gains[0];
        float x1 = s.state[0], x2 = s.state[1], y1 = s.state[2], y2 = s.state[3];
        float const* in = inputs[0];
        float* out = outputs[0];
        unsigned long i = 0;
        // Two samples a turn, so that the memories change places by name
        // rather than by moves: the loop is short of issue slots, not of
        // latency.
        for (; i + 2 <= n; i += 2) {
            float const xa = in[i], xb = in[i + 1];
            float const ya = ((c1 * x1 + c2 * x2) + c0 * xa) - d2 * y2 - d1 * y1;
            // The second sample without moving memory first: xa and ya stand where x1 and y1
            // stood, and x1 and y1 where x2 and y2 stood.
            float const yb = ((c1 * xa + c2 * x1) + c0 * xb) - d2 * y1 - d1 * ya;
            float const oa = ya * g, ob = yb * g;
            out[i] = oa;
            out[i + 1] = ob;
            // Adding 0.0f mirrors a sum that starts from zero: a product of -0 becomes +0, as it
            // does in the four-lane path.
            float const ra = oa * w + 0.0f, rb = ob * w + 0.0f;
            float const va = ((e1 * u1 + e2 * u2) + e0 * ra) - f2 * v2 - f1 * v1;
            float const vb = ((e1 * ra + e2 * u1) + e0 * rb) - f2 * v1 - f1 * va;
            sumOut[i] = va * h;
            sumOut[i + 1] = vb * h;
            // The moves of two samples made at once: the second sample becomes the newest memory,
            // the first the one before.
            x2 = xa;
            x1 = xb;
            y2 = ya;
            y1 = yb;
            u2 = ra;
            u1 = rb;
            v2 = va;
            v1 = vb;
        }
        // Runs once when n is odd.
        for (; i < n; ++i) {
            float const x = in[i];
            float const y = ((c1 * x1 + c2 * x2) + c0 * x) - d2 * y2 - d1 * y1;
            float const o = y * g;
            out[i] = o;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            sumStep(o * w + 0.0f, i);
        }
        s.state[0] = x1;
        s.state[1] = x2;
        s.state[2] = y1;
        s.state[3] = y2;
        releaseSettled(s.state.data());
        keepSumState();
        return;
    }
#if defined(__SSE2__)
    if (count <= 4) {
        // The four-lane pass of ProcessChannels; after each four samples the
        // sum of their outputs, then four steps of the sum's section.
        float const* in[4];
        float* out[4];
        for (unsigned int j = 0; j < 4; ++j) {
            // Spare lanes read channel 0 and add nothing to the sum, which goes over the real
            // channels only.
            in[j] = inputs[j < count ? j : 0];
            out[j] = j < count ? outputs[j] : nullptr;
        }
        FourLanes sections(shelves, count);
        auto step = [&](__m128 x) { return sections.step(x); };
        unsigned long k = 0;
        for (; k + 4 <= n; k += 4) {
            __m128 r[4] = {_mm_loadu_ps(in[0] + k), _mm_loadu_ps(in[1] + k), _mm_loadu_ps(in[2] + k),
                           _mm_loadu_ps(in[3] + k)};
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            r[0] = step(r[0]);
            r[1] = step(r[1]);
            r[2] = step(r[2]);
            r[3] = step(r[3]);
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            __m128 sum = _mm_setzero_ps();
            for (unsigned int j = 0; j < count; ++j) {
                _mm_storeu_ps(out[j] + k, r[j]);
                // Channels are added in index order starting from zero, here and in the
                // single-sample loop, so a sample's sum does not depend on which loop made it.
                sum = _mm_add_ps(_mm_mul_ps(r[j], _mm_set1_ps(gains[j])), sum);
            }
            alignas(16) float rs[4];
            _mm_store_ps(rs, sum);
            // The sum is one recursion in which each output needs the one before, so it cannot use
            // the lanes and takes its four samples in turn.
            for (unsigned int i = 0; i < 4; ++i)
                sumStep(rs[i], k + i);
        }
        for (; k < n; ++k) {
            alignas(16) float v[4];
            _mm_store_ps(v, step(_mm_setr_ps(in[0][k], in[1][k], in[2][k], in[3][k])));
            float r = 0.0f;
            for (unsigned int j = 0; j < count; ++j) {
                out[j][k] = v[j];
                r = v[j] * gains[j] + r;
            }
            sumStep(r, k);
        }
        sections.store(shelves, count);
        keepSumState();
        return;
    }
#endif
    ProcessChannels(shelves, outputs, inputs, count, n);
    // Cleared so that nothing of the old content enters the sum.
    vDSP_vclr(sumOut, 1, n);
    MixKernels::AccumulateScaled(sumOut, outputs, gains, count, n);
    // In place, which processSection allows as it reads each sample before writing it.
    sumShelf.Process(sumOut, sumOut, n);
}

// taps keeps the six values as they were given, while design() may swap or limit the corners in
// the members. The design comes last because it works from the members.
void HLShelf::SetAll(float global, float low, float mid, float high, float lowCorner, float highCorner)
{
    taps[0] = global;
    taps[1] = low;
    taps[2] = mid;
    taps[3] = high;
    taps[4] = lowCorner;
    taps[5] = highCorner;
    globalGain = global;
    lowGain = low;
    midGain = mid;
    highGain = high;
    lowFrequency = lowCorner;
    highFrequency = highCorner;
    design();
}

// p holds six values in the order global, low, mid, high gain, low corner, high corner;
// FadedHLShelf::SetParameters builds its array the same way.
void HLShelf::SetCoefficients(float* p)
{
    SetAll(p[0], p[1], p[2], p[3], p[4], p[5]);
}

// Takes over the settings, not the memory, and designs them anew for this shelf's own sample rate.
void HLShelf::SetCoefficients(HLShelf const& other)
{
    SetAll(other.taps[0], other.taps[1], other.taps[2], other.taps[3], other.taps[4], other.taps[5]);
}

void HLShelf::SetParameters(HLShelfParameters const& p)
{
    globalGain = p.gain;
    lowGain = p.gainLow;
    midGain = p.gainMed;
    highGain = p.gainHigh;
    lowFrequency = p.freqLow;
    highFrequency = p.freqHigh;
    design();
}

// g counts as a power ratio: 4 gives about 6.02 dB and a linear factor of 2. A g of 0 gives minus
// infinity dB and a factor of 0, which is silence.
void HLShelf::SetGain(float g)
{
    globalGain = 10.0f * std::log10(g);
    globalLinearGain = std::pow(10.0f, 0.05f * globalGain);
}

// The two values must describe the same gain, linear being 10^(dB / 20); nothing here checks it.
// Passing both lets a caller with many channels compute the power once.
void HLShelf::SetGlobalGaindB(float dB, float linear)
{
    globalGain = dB;
    globalLinearGain = linear;
}

// The corners are those design() settled on, which can differ from the ones asked for.
HLShelfParameters HLShelf::GetParameters() const
{
    return HLShelfParameters(globalGain, lowGain, midGain, highGain, lowFrequency, highFrequency);
}

// The leading denominator coefficient is 1, and d1 and d2 are subtracted in the recursion. The
// global gain is not included.
void HLShelf::GetBiquad(float& c0, float& c1, float& c2, float& d1, float& d2) const
{
    c0 = b0;
    c1 = b1;
    c2 = b2;
    d1 = a1;
    d2 = a2;
}

// v must already hold at least six elements, as the copy does not make it grow.
void HLShelf::GetCoefficients(std::vector<float>& v) const
{
    std::copy(taps.begin(), taps.end(), v.begin());
}

void HLShelf::SetSamplerate(float fs)
{
    // An unchanged rate must not go further: the Clear below would cut the sound that is playing.
    if (fs == samplerate)
        return;
    samplerate = fs;
    SetAll(globalGain, lowGain, midGain, highGain, lowFrequency, highFrequency);
    // The kept samples belong to the old rate and the old coefficients.
    Clear();
}

void HLShelf::Clear()
{
    std::fill(state.begin(), state.end(), 0.0f);
}

// Makes the memory that of a section which has passed its signal unchanged, so that flat
// coefficients give exactly the input from the next sample on, without a leftover decay.
void HLShelf::TakeInputsAsOutputs()
{
    state[2] = state[0];
    state[3] = state[1];
}

// Silences the section at once, as with the feedback zero too the memory no longer reaches the
// output. The settings stay, and the next design brings the coefficients back.
void HLShelf::ClearTaps()
{
    b0 = b1 = b2 = a1 = a2 = 0.0f;
}

void HLShelf::SetState(tarnodsp::Filter const& other)
{
    // The cast is not checked: other has to be an HLShelf.
    HLShelf const& shelf = static_cast<HLShelf const&>(other);
    std::copy(shelf.state.begin(), shelf.state.begin() + 4, state.begin());
    if (!levelMatchedTakeOver)
        return;
    // The outputs kept are the other filter's. Taken as they are into a
    // section of another level they excite its poles, which sit next to 1
    // at low corners (both corners at 20 Hz: a fade to -30 dB burst out at
    // +37 dB); brought to this section's level first they follow on.
    float const ratio = b0 / shelf.b0;
    // A b0 of zero in the other shelf, as after ClearTaps, gives infinity or NaN; the outputs are
    // then kept as they are.
    if (std::isfinite(ratio) && ratio != 1.0f) {
        state[2] *= ratio;
        state[3] *= ratio;
    }
}

bool HLShelf::IsStable() const
{
    // The denominator, with its leading 1 written out.
    return DurbinStepDownRecursion({1.0f, a1, a2});
}

bool HLShelf::IsMinimumPhase() const
{
    // The same test on the numerator: minimum phase asks of the zeros what stability asks of the
    // poles.
    return DurbinStepDownRecursion({b0, b1, b2});
}

// ---------------------------------------------------------------------------

FadedHLShelf::FadedHLShelf()
{
    // FadedFilters::SetCoefficients copies as many values as this vector holds, so without its
    // size of six no setting would get through.
    pendingCoefficients.resize(6, 0.0f);
}

void FadedHLShelf::SetParameters(HLShelfParameters const& p)
{
    float values[6] = {p.gain, p.gainLow, p.gainMed, p.gainHigh, p.freqLow, p.freqHigh};
    // Not held, so the next update() outside a fade takes it. Calls made during a fade replace
    // each other, and only the last set is heard.
    SetCoefficients(values, false);
}

// ---------------------------------------------------------------------------

MultiHLShelf::MultiHLShelf(unsigned int numChannels) : channels(numChannels, HLShelf())
{
    SetNumChannels(numChannels);
}

void MultiHLShelf::SetNumChannels(unsigned int n)
{
    numInputs = n;
    numOutputs = n;
    // Shelves already there keep settings and memory; new ones start with the defaults.
    channels.resize(n, HLShelf());
}

void MultiHLShelf::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    for (unsigned int i = 0; i < channels.size(); ++i) {
        if (tarnodsp::IsInputActive(activeInputs, i))
            channels[i].Process(outputs[i], inputs[i], n);
        else
            vDSP_vclr(outputs[i], 1, n);
    }
}

void MultiHLShelf::SetSamplerate(float fs)
{
    samplerate = fs;
    for (auto& c : channels)
        c.SetSamplerate(fs);
}

void MultiHLShelf::Clear()
{
    for (auto& c : channels)
        c.Clear();
}

void MultiHLShelf::ClearTaps()
{
    for (auto& c : channels)
        c.ClearTaps();
}

void MultiHLShelf::SetParameters(HLShelfParameters const& p)
{
    for (auto& c : channels)
        c.SetParameters(p);
}

void MultiHLShelf::SetAll(float global, float low, float mid, float high, float lowCorner, float highCorner)
{
    for (auto& c : channels)
        c.SetAll(global, low, mid, high, lowCorner, highCorner);
}

void MultiHLShelf::SetGaindB(float dB)
{
    // Computed once here and handed to each channel.
    float const linear = std::pow(10.0f, 0.05f * dB);
    for (auto& c : channels)
        c.SetGlobalGaindB(dB, linear);
}

void MultiHLShelf::ResetToDefaults()
{
    SetAll(Defaults::HLShelfDefaultGain, Defaults::HLShelfDefaultGainLow, Defaults::HLShelfDefaultGainMed,
           Defaults::HLShelfDefaultGainHigh, Defaults::HLShelfDefaultFreqLow, Defaults::HLShelfDefaultFreqHigh);
}

// ---------------------------------------------------------------------------

MultiFadedHLShelf::MultiFadedHLShelf(unsigned int numChannels) : channels(numChannels, FadedHLShelf())
{
    numInputs = numChannels;
    numOutputs = numChannels;
    for (auto& c : channels) {
        c.SetSamplerate(samplerate);
        c.SetCrossFadeTime(FadedHLShelf::DefaultHLShelfCrossFadeTime);
    }
    // The defaults only become pending, so the first block would fade to them; Settle takes them
    // without a fade.
    ResetToDefaults();
    Clear();
}

void MultiFadedHLShelf::SetNumChannels(unsigned int n)
{
    if (n == channels.size())
        return;
    numInputs = n;
    numOutputs = n;
    FadedHLShelf added;
    // Set on the prototype, so that the copies made by resize take over like the channels already
    // present.
    added.SetLevelMatchedTakeOver(levelMatchedTakeOver);
    channels.resize(n, added);
}

void MultiFadedHLShelf::SetLevelMatchedTakeOver(bool on)
{
    // Kept here too, for channels that SetNumChannels adds later.
    levelMatchedTakeOver = on;
    for (FadedHLShelf& channel : channels)
        channel.SetLevelMatchedTakeOver(on);
}

void MultiFadedHLShelf::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    unsigned int const count = static_cast<unsigned int>(channels.size());
    // Channels that play one filter through the block run together, a few
    // at a time; fading ones take their own path. Channel order does not
    // matter unless one channel writes another's input.
    constexpr unsigned int kGroup = 16;
    HLShelf* group[kGroup];
    float* groupOut[kGroup];
    float* groupIn[kGroup];
    unsigned int grouped = 0;
    auto flush = [&] {
        HLShelf::ProcessChannels(group, groupOut, groupIn, grouped, n);
        grouped = 0;
    };
    // Grouping delays a channel until its group is flushed. If one channel's output buffer is
    // another's input, that would change what the other reads, so such a block runs channel by
    // channel in index order.
    bool crossed = false;
    for (unsigned int i = 0; i < count && !crossed; ++i)
        for (unsigned int j = 0; j < count; ++j)
            if (j != i && outputs[i] == inputs[j])
                crossed = true;
    for (unsigned int i = 0; i < count; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i)) {
            vDSP_vclr(outputs[i], 1, n);
            continue;
        }
        FadedHLShelf& channel = channels[i];
        // First, because a pending set may start a fade in this block, and the question after it
        // must already see that. ProcessBlock calls update() again, which then finds nothing to
        // do: the set is taken, held or waiting for the running fade.
        channel.update();
        HLShelf* const alone = crossed ? nullptr : channel.PlayingAlone();
        if (alone == nullptr) {
            channel.ProcessBlock(outputs[i], inputs[i], n, false);
            continue;
        }
        group[grouped] = alone;
        groupOut[grouped] = outputs[i];
        groupIn[grouped] = inputs[i];
        if (++grouped == kGroup)
            flush();
    }
    if (grouped > 0)
        flush();
}

// Groups channels across filters, so that many filters with few channels still fill the lanes:
// eight stereo filters make one pass of sixteen. There is no test for shared buffers, so no output
// may be the input of another channel or filter in the call.
void MultiFadedHLShelf::ProcessTogether(MultiFadedHLShelf* const* filters, float** const* outputs,
                                        float** const* inputs, unsigned int count, unsigned long n,
                                        unsigned int channelLimit)
{
    constexpr unsigned int kGroup = 16;
    HLShelf* group[kGroup];
    float* groupOut[kGroup];
    float* groupIn[kGroup];
    unsigned int grouped = 0;
    for (unsigned int f = 0; f < count; ++f) {
        MultiFadedHLShelf& filter = *filters[f];
        // Channels from the limit on are passed over: their outputs are not written and their
        // pending sets keep waiting.
        unsigned int const used = std::min(channelLimit, static_cast<unsigned int>(filter.channels.size()));
        for (unsigned int i = 0; i < used; ++i) {
            FadedHLShelf& channel = filter.channels[i];
            channel.update();
            HLShelf* const alone = channel.PlayingAlone();
            if (alone == nullptr) {
                channel.ProcessBlock(outputs[f][i], inputs[f][i], n, false);
                continue;
            }
            group[grouped] = alone;
            groupOut[grouped] = outputs[f][i];
            groupIn[grouped] = inputs[f][i];
            if (++grouped == kGroup) {
                HLShelf::ProcessChannels(group, groupOut, groupIn, grouped, n);
                grouped = 0;
            }
        }
    }
    if (grouped > 0)
        HLShelf::ProcessChannels(group, groupOut, groupIn, grouped, n);
}

void MultiFadedHLShelf::ProcessThenSum(float** outputs, float** inputs, float const* gains, MultiFadedHLShelf& sum,
                                       float* sumOut, unsigned long n)
{
    constexpr unsigned int kJoined = 4;
    unsigned int const count = static_cast<unsigned int>(channels.size());
    // The joined pass takes one to four channels and a sum of a single channel; other shapes use
    // the separate steps below.
    bool joined = count >= 1 && count <= kJoined && sum.channels.size() == 1;
    HLShelf* alone[kJoined];
    // A fade on any channel, or of the sum, takes the two steps.
    for (unsigned int i = 0; joined && i < count; ++i) {
        channels[i].update();
        alone[i] = channels[i].PlayingAlone();
        // Stops at the first fading channel. Having called update() on some channels already does
        // no harm, as Process calls it again with nothing left to take.
        joined = alone[i] != nullptr;
    }
    HLShelf* sumAlone = nullptr;
    if (joined) {
        // Only reached when all the channels play alone; otherwise sum.Process makes this call
        // itself.
        sum.channels[0].update();
        sumAlone = sum.channels[0].PlayingAlone();
    }
    if (sumAlone != nullptr) {
        HLShelf::ProcessThenSum(alone, outputs, inputs, count, gains, *sumAlone, sumOut, n);
        return;
    }
    // The separate steps: filter the channels, add them with their gains, then filter the sum in
    // place.
    Process(outputs, inputs, n);
    vDSP_vclr(sumOut, 1, n);
    MixKernels::AccumulateScaled(sumOut, outputs, gains, count, n);
    float* io[1] = {sumOut};
    sum.Process(io, io, n);
}

void MultiFadedHLShelf::SetCrossFadeTime(float ms)
{
    // Reaches later fades only; a running one keeps its length.
    for (auto& c : channels)
        c.SetCrossFadeTime(ms);
}

void MultiFadedHLShelf::SetSamplerate(float fs)
{
    samplerate = fs;
    for (auto& c : channels)
        c.SetSamplerate(fs);
}

void MultiFadedHLShelf::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (auto& c : channels)
        c.SetMaxBlockSize(n);
}

void MultiFadedHLShelf::Clear()
{
    // Clears the filter memories; running fades and pending sets go on.
    for (auto& c : channels)
        c.Clear();
}

void MultiFadedHLShelf::SetParameters(HLShelfParameters const& p)
{
    // Each channel stores the set as pending, so the sound changes in the next processed block, by
    // a fade.
    for (auto& c : channels)
        c.SetParameters(p);
}

void MultiFadedHLShelf::SetAll(float global, float low, float mid, float high, float lowCorner, float highCorner)
{
    SetParameters(HLShelfParameters(global, low, mid, high, lowCorner, highCorner));
}

void MultiFadedHLShelf::ResetToDefaults()
{
    SetAll(Defaults::HLShelfDefaultGain, Defaults::HLShelfDefaultGainLow, Defaults::HLShelfDefaultGainMed,
           Defaults::HLShelfDefaultGainHigh, Defaults::HLShelfDefaultFreqLow, Defaults::HLShelfDefaultFreqHigh);
}

void MultiFadedHLShelf::Settle()
{
    // Meant for after the setters and before the first block: the pending settings then play from
    // the first sample instead of being faded in.
    for (auto& c : channels)
        c.Settle();
}

}  // namespace Vorn
