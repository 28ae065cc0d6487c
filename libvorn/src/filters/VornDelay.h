#pragma once
// Interpolating delay line: delays one channel by a time (ms or samples) that
// may change at any moment; a change glides linearly over the interpolation
// time (30 ms by default), so a moving source gives a Doppler-like pitch
// change instead of a click. Nine fractional-delay interpolations.
//
// The line is a power-of-two ring written once per block and read by any
// number of reads (tapOut), so it also serves as the shared storage of
// several read heads (TapOut). Driving it yourself, once per block:
//   tapIn(input, n, 0); any number of tapOut(...); advanceWritePosition(n);
//
// Sizing operations (SetMaxDelay, SetSamplerate, SetMaxBlockSize, a SetDelay
// beyond the maximum, Configure) may allocate and always clear the line: not
// for the audio thread. Process, tapIn, tapOut and advanceWritePosition are
// real-time safe.
//
// The four-point interpolations (lagrange3, hermite3, watte3, bspline3,
// parabolic) read one sample newer than the read position and so never read
// closer than one sample: shorter delays are read at one sample.
#include "TarnoDspRamp.h"
#include "TarnoDspSignalProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Vorn {

// Cells of delay rings. A renderer's voices hold many rings, each touched in
// a few places per block; on 4 KB pages nearly every touch also misses the
// address translation cache. Rings are therefore carved out of large blocks
// that the system may back with 2 MB pages; freed cells are kept for rings
// of the same size. Allocate and Free take a lock: not for the audio thread.
// Reserve maps address space that costs memory only once written.
namespace RingMemory {
void* Allocate(std::size_t bytes);
void Free(void* cells, std::size_t bytes);
void* Reserve(std::size_t bytes);
void Release(void* cells, std::size_t bytes);
// Small objects read with their rings (the lines themselves), packed together.
void* AllocateObject(std::size_t bytes);
void FreeObject(void* object, std::size_t bytes);
}  // namespace RingMemory

template <class T>
struct RingAllocator {
    using value_type = T;
    RingAllocator() = default;
    template <class U>
    RingAllocator(RingAllocator<U> const&)
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(RingMemory::Allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { RingMemory::Free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(RingAllocator<U> const&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(RingAllocator<U> const&) const
    {
        return false;
    }
};

// A ring's cells, in the blocks above, with a reserve taken once the line
// is first sized: a later growth that fits moves into it without
// allocating. Grow keeps the cells only when asked (a line that grows
// clears itself unless it grows keeping its samples).
class RingCells {
public:
    RingCells() = default;
    RingCells(RingCells const& other);
    RingCells& operator=(RingCells const& other);
    ~RingCells();
    float* data() { return cells; }
    float const* data() const { return cells; }
    std::size_t size() const { return count; }
    // Room for at least n cells; allocates unless the reserve holds them.
    void Grow(std::size_t n, bool keep = false);
    void TakeReserve(std::size_t n);
    // Exchanges the cells and reserves of the two; never allocates.
    void Swap(RingCells& other) noexcept;

private:
    // Where the cells are first: a line's block reads it with its other
    // fields, within one cache line (Delay::operator new).
    float* cells = nullptr;
    std::size_t count = 0;
    std::vector<float, RingAllocator<float>> compact;
    float* spare = nullptr;
    std::size_t spareCells = 0;
};

class Delay : public tarnodsp::SignalProcessing {
public:
    enum InterpolationMode {
        Nearest = 0,
        Linear = 1,
        Lagrange3 = 2,
        Allpass = 3,
        NearestXfade = 5,
        Hermite3 = 6,
        Watte3 = 7,
        BSpline3 = 8,
        Parabolic = 9,
    };

    static constexpr float DefaultInterpolationTime = 30.0f;  // ms
    static constexpr float DefaultDelayLineLength = 300.0f;   // ms
    static constexpr int DefaultInterpolationMode = 1;        // linear
    // Largest ring, in cells (about 12.7 minutes at 44.1 kHz); longer maxima
    // are limited to it instead of exhausting memory.
    static constexpr int MaxRingSize = 1 << 25;

    // A line for maxDelay ms (plus a 5 ms margin), current delay 0. May allocate.
    explicit Delay(float maxDelay = DefaultDelayLineLength,
                   InterpolationMode mode = static_cast<InterpolationMode>(DefaultInterpolationMode));
    ~Delay() override = default;
    // Lines made with new sit together, so that a block's walk over many
    // voices' lines stays within a few large pages. They start HotOffset
    // bytes into a cache line, so that what a block reads (the ramp to where
    // the ring is, just past the base) is one line, not two.
    static constexpr std::size_t HotOffset = 40;
    static void* operator new(std::size_t bytes)
    {
        return static_cast<char*>(RingMemory::AllocateObject(bytes + HotOffset)) + HotOffset;
    }
    static void operator delete(void* line, std::size_t bytes)
    {
        RingMemory::FreeObject(static_cast<char*>(line) - HotOffset, bytes + HotOffset);
    }

    // An inactive input leaves the output untouched and the line where it was.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Writes n inputs, then reads n delayed samples; output may be input.
    // n must not exceed the maximum block size. Real-time safe.
    void Process(float* output, float* input, int n);

    // Clears the line and lands on the delay at once (no glide into an
    // empty line).
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    // Silences the ring and the allpass state; delay and position stay.
    void Clear() override;

    // Sizes the ring for ms (plus 5 ms) and clears the line.
    void SetMaxDelay(float ms);
    // SetMaxDelay(ms) in two steps, so that a long ring is allocated and
    // cleared away from the line that plays: SizedFor makes a line of this
    // one's rate and block size with the ring SetMaxDelay(ms) would give it
    // (may allocate); TakeRing then exchanges the rings, leaving this line as
    // SetMaxDelay(ms) would and the other with the former ring. TakeRing
    // allocates nothing unless the rate or block size changed in between.
    std::unique_ptr<Delay> SizedFor(float ms) const;
    void TakeRing(Delay& sized, float ms);
    // Grows the ring for ms (plus 5 ms) keeping the samples it holds, so a
    // line can start small and follow its delays without a gap; reads
    // further back than the smaller ring reached give silence. Never shrinks
    // or clears; ignores values it need not grow for and non-finite ones.
    // Allocates only past the reserve.
    void GrowKeepingSamples(float ms);
    // GrowKeepingSamples(ms) with the ring `sized` (SizedFor(ms) of this line)
    // in place of one grown here: only the samples held are copied.
    void GrowKeepingSamples(Delay& sized, float ms);
    // The stored maximum: the last maximum set plus 5 ms.
    float GetMaxDelay() const { return maxDelay; }
    // With it on, a glide reads exactly its target from the sample it ends on;
    // off (the default), the summed steps are read until the next block.
    void SetExactGlideEnds(bool on) { exactGlideEnds = on; }
    // Glides to ms over the interpolation time, or jumps when immediate. A
    // delay beyond the maximum first grows (and clears) the line. Non-finite
    // values are ignored.
    void SetDelay(float ms, bool immediate = false);
    void SetDelayInSamples(float samples, bool immediate = false);
    // The target, in ms (not the value reached so far).
    float GetDelay() const;
    float GetDelayInSamples() const { return delayRamp.targetValue; }

    void SetInterpolationMode(InterpolationMode mode);
    // Unknown names select linear.
    void SetInterpolationMode(char const* name);
    // True for the names of the table (matched exactly).
    static bool IsInterpolationModeName(char const* name);
    InterpolationMode GetInterpolationMode() const { return interpolationMode; }
    // Ramp time of later delay changes; a running glide keeps its length.
    void SetInterpolationTime(float ms) { interpolationTime = ms; }
    float GetInterpolationTime() const { return interpolationTime; }

    // "allpass" for 3, 4 and values above 9.
    static char const* GetInterpolationModeName(InterpolationMode mode);
    // Unknown names give allpass.
    static InterpolationMode GetInterpolationMode(char const* name);

    // Copies n samples into the ring from (write position + offset); the
    // write position does not move.
    void tapIn(float* input, int n, int offset);
    // n samples at a fixed delay (samples).
    void tapOut(float* output, int n, float delaySamples, InterpolationMode mode, float& state);
    // n samples while stepping the caller's delay ramp (samples) per sample.
    void tapOut(float* output, unsigned int n, tarnodsp::Ramp& delayRamp, InterpolationMode mode, float& state);
    // Where tapOut with this ramp would copy n samples unchanged out of the
    // ring (a settled nearest read of a finite delay within 1e9 samples that
    // does not wrap): settles the ramp as
    // tapOut does and returns where they are, to be read before the line is
    // next written. Otherwise changes nothing and returns null. Real-time safe.
    // Inline: the early pass peeks every tap of its line, one after another.
    float* PeekSettledNearest(unsigned int n, tarnodsp::Ramp& ramp, InterpolationMode mode)
    {
        // A delay far outside the ring (or not a number) is left to tapOut,
        // whose copy of the same cells is the same: the usual case then needs
        // no wrap.
        float const d = ramp.targetValue;
        if (ramp.remainingSamples > 0 || !ReadsNearest(mode) || n == 0 || !(std::fabs(d) < 1.0e9f))
            return nullptr;
        int const i = nearestIndex(writePosition, d) & ringMask;
        if (static_cast<long long>(i) + n > ringSize)
            return nullptr;
        ramp.currentValue = ramp.targetValue;
        return ring() + i;
    }
    // PeekSettledNearest's view for a settled target of NearestCells(d)
    // cells: the same view, or null where it would be.
    float* PeekCells(int cells, unsigned int n)
    {
        int const i = (writePosition - cells) & ringMask;
        if (static_cast<long long>(i) + n > ringSize)
            return nullptr;
        return ring() + i;
    }
    // What tapOut copies for such a settled target where PeekCells finds no
    // view (the n cells wrap): the same samples, in at most two pieces.
    void CopyCells(int cells, unsigned int n, float* output) const
    {
        float const* const r = ring();
        int i = (writePosition - cells) & ringMask;
        for (auto left = static_cast<int>(n); left > 0;) {
            int const m = std::min(left, ringSize - i);
            std::copy(r + i, r + i + m, output);
            output += m;
            left -= m;
            i = 0;
        }
    }
    static int NearestCells(float d) { return -nearestIndex(0, d); }
    // Nearest, its cross-fade and unknown modes read whole cells; the others
    // lie in two runs of the enum (linear to allpass, hermite3 to parabolic).
    static bool ReadsNearest(InterpolationMode mode)
    {
        return !(mode >= Linear && mode <= Allpass) && !(mode >= Hermite3 && mode <= Parabolic);
    }
    // Output sample k at delay delays[k] samples.
    void tapOut(float* output, float* delays, int n, InterpolationMode mode, float& state);
    void advanceWritePosition(unsigned int n);
    // Cache hints for the next n samples: the cells tapIn will write, and
    // those a read at delaySamples (or at the line's own delay) will read.
    void PrefetchWrite(unsigned int n) const;
    void PrefetchRead(float delaySamples, unsigned int n) const;
    void Prefetch(unsigned int n) const
    {
        PrefetchWrite(n);
        PrefetchRead(delayRamp.currentValue, n);
    }
    // Prefetch on each of several lines, in one call.
    static void PrefetchLines(Delay const* const* lines, unsigned int count, unsigned int n);
    // Process on several lines, each with its own input and output. Lines
    // that read a settled allpass tap run eight at a time where the
    // processor has AVX2 and four at a time otherwise, with the arithmetic
    // of Process (VornKernelForm.h); the others run one by one. An output
    // may be its own input, not another line's. Real-time safe.
    // A null input marks a line whose cells for the block were already
    // written (BlockCells): it is only read and advanced.
    static void ProcessLines(Delay* const* lines, float* const* outputs, float* const* inputs, unsigned int count,
                             int n);
    // ProcessLines(lines, outputs, inputs, count, n), then
    // TapOutAllpassLines(tapLines, tapOutputs, delays, states, tapCount, n)
    // on other lines: where both are eight settled all-pass reads and the
    // processor has AVX2, the two groups run side by side (their recursions
    // overlap), with the same arithmetic per line. Real-time safe.
    static void ProcessLinesBesideTaps(Delay* const* lines, float* const* outputs, float* const* inputs,
                                       unsigned int count, Delay* const* tapLines, float* const* tapOutputs,
                                       float const* delays, float* const* states, unsigned int tapCount, int n);
    // Where tapIn(input, n, offset) would copy the block when it lies in one
    // piece clear of the cells the guards copy (the usual block), else null.
    // Writing the block there is that copy, and spares an input buffer.
    float* BlockCells(int n, int offset = 0)
    {
        int const start = (writePosition + offset) & ringMask;
        return n > 0 && start > 1 && n <= ringMask - start ? ring() + start : nullptr;
    }

    // For each j, tapOut(outputs[j], n, delays[j], Allpass, states[j]) on
    // lines[j] (different lines): eight or four reads side by side, with the
    // arithmetic of tapOut. Real-time safe.
    static void TapOutAllpassLines(Delay* const* lines, float* const* outputs, float const* delays, float* const* states,
                                   unsigned int count, int n);

    // Read heads on shared rings: for each j, what heads[j]->Process(outputs[j],
    // input, n) would give, read from the cells of rings[j], a line fed the
    // same input at the same positions, of the same size, written for this
    // block (tapIn) and not yet advanced. The heads' delays, interpolation and
    // all-pass states move; their own rings are neither read nor written, nor
    // their write positions moved. Settled all-pass heads are read side by
    // side with the arithmetic of Process. Outputs must be distinct and no
    // ring's input. Real-time safe.
    static void ReadHeads(Delay* const* rings, Delay* const* heads, float* const* outputs, unsigned int count, int n);

    // Where the next tapIn writes (a cache hint's address; moves with the line).
    float const* GetWriteCells() const { return ring() + writePosition; }
    // The ring's first cell and one past its last (hints for reads that wrap).
    float const* GetRingBegin() const { return ring(); }
    float const* GetRingEnd() const { return ring() + ringSize; }
    int GetRingSize() const { return ringSize; }
    int GetWritePosition() const { return writePosition; }
    tarnodsp::Ramp const& GetDelayRamp() const { return delayRamp; }

private:
    // ProcessLines on lanes (4 or 8) consecutive lines.
    static void processGroup(Delay* const* lines, float* const* outputs, float* const* inputs, int lanes, int n);
    // processGroup's first step for one line: its block in (unless null), its
    // delay settled, and lane j of the group's all-pass reads set from it.
    template <class Lanes>
    void settleIntoLane(Lanes& lanes, int j, float* input, int n);
    // Sixteen consecutive lines as two groups of eight read together.
    static void processTwoGroups(Delay* const* lines, float* const* outputs, float* const* inputs, int n);
    // Process, or with a null input only the read and the advance.
    void processInput(float* output, float* input, int n);
    void sizeRing();
    // The ring size (a power of two) for maxDelay, samplerate and buffersize.
    int ringCellsNeeded() const;
    // Nearest integer, ties to even (the processor's default rounding).
    static int nearestIndex(int base, float d)
    {
#if defined(__SSE2__)
        return base - _mm_cvtss_si32(_mm_set_ss(d));
#else
        return base - static_cast<int>(std::nearbyint(d));
#endif
    }
    // The cells before the ring: the guard at -1 and three spare. Not a
    // whole line: a ring starting a line fills whole lines with a block,
    // but the larger storage moves every ring's cells across the cache's
    // sets, and the loudspeaker scenes then miss more than they save.
    static constexpr int Lead = 4;
    // Lead, the ring, then its two guards and two spare cells.
    static constexpr std::size_t StorageCells(int ring) { return static_cast<std::size_t>(ring) + Lead + 4; }
    float* ring() { return storage.data() + Lead; }
    float const* ring() const { return storage.data() + Lead; }

    // What a block reads (the ramp, state, position and where the ring is)
    // comes first, within two cache lines of a line made with new: a
    // renderer visits a thousand lines per block, each out of the cache.
    tarnodsp::Ramp delayRamp;
    InterpolationMode interpolationMode;
    float allpassState;
    int writePosition;
    int ringMask;
    int ringSize;
    RingCells storage;
    int allocatedRingSize;
    float maxDelay;
    float interpolationTime;
    bool exactGlideEnds = false;
    // The delay's target in ms as last set, which every rate change converts
    // from: the ramp's sample count taken back to ms and on again would move
    // the delay by a rounding at each DSP start.
    float targetMs = 0.0f;
};

// Fills the name map; idempotent and thread-safe.
void initInterpolationMap();

}  // namespace Vorn
