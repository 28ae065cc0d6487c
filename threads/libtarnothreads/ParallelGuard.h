#pragma once
// Decides, block by block, whether a renderer whose parallel and serial
// blocks give the same output runs its next block on its pool or on the
// calling thread alone. A worker the system preempts in the middle of a job
// holds the whole parallel block up, and nobody can take a started job
// over: on a loaded machine the parallel blocks' tail may then be worse
// than the serial blocks'.
// A parallel block is slow when it takes longer than the serial blocks'
// 99th percentile, measured while serial: a stretch of serial blocks after a
// reset, then every stretch it backs off for (the first blocks of each left
// out: they find their state in other caches, or touch it for the first
// time). The guard counts the slow ones over a window of recent parallel
// blocks; when more than about one in 120 are (a hundredth would match the
// serial blocks' tail; the guard's own probes take part of it), it runs
// blocks serially for a stretch, then probes parallel again, judged the same. A failed probe
// doubles the stretch (up to a bound); each good window halves it again.
// A probe whose first blocks are mostly clearly slower than serial ones
// gives up at once, and the stretch grows four times instead: there
// parallel gains nothing, and every probe adds a few blocks to the tail
// (a probe that waited for its slow blocks, several more). So does a
// steady window whose blocks are mostly clearly slower.
// While workers keep up it stays parallel, but for short stretches that
// measure the serial blocks again, soon after a reset, then seldom: figures
// learned during a burst (a host starting up) would otherwise pass, for
// good, parallel blocks slower than the serial ones are now.
// The serial figures follow the parallel blocks' own work (their jobs'
// times added up) down, never up: work that rises may be the workers
// contending with each other or with other programs, which does not make a
// serial block slower. A heavier scene shows as slow blocks; the stretch
// they cause measures it again.
// No allocation, lock or system call: safe on the audio thread; not shared
// between threads.

#include <array>
#include <cstdint>

namespace libtarnothreads {

class ParallelGuard {
public:
    struct Settings {
        // Parallel blocks judged together (at most kMaxWindow).
        unsigned int window = 512;
        // Slow blocks a window may hold; one more and the guard backs off.
        unsigned int allowed = 4;
        // Slow blocks a probe's window may hold before it gives up. Fewer
        // give up on a tail that a burst of load spoilt for a moment; the
        // doubling stretch keeps what failed probes cost small.
        unsigned int probeAllowed = 4;
        // First blocks of a probe not judged: the workers wake from their
        // sleep and fetch the state the serial blocks left in another cache.
        unsigned int probeWarmup = 2;
        // A probe gives up once more than half of its first this many
        // judged blocks were clearly slower than a serial one (0: never).
        unsigned int probeVerdict = 32;
        // It gives up at once, too, when each of its first this many judged
        // blocks was.
        unsigned int probeQuick = 8;
        // Serial blocks after a reset, to learn what a serial block costs
        // and its tail (0.4 s at 64 frames and 48 kHz), and the first of
        // them not learned from: a new renderer touches its state for the
        // first time.
        unsigned int calibration = 288;
        unsigned int calibrationCold = 32;
        // First serial blocks of a stretch not learned from.
        unsigned int stretchCold = 2;
        // Serial blocks after the first bad window, and at most.
        unsigned int minBackoff = 256;
        unsigned int maxBackoff = 4096;
        // At most where parallel gains nothing (22 s): there each probe
        // only adds to the tail.
        unsigned int maxBackoffGainsNothing = 16384;
        // Slow is at least this many sixteenths of the serial estimate
        // until a stretch has measured the serial tail, and at most this
        // many whatever it measured: a burst of load during one stretch
        // must not excuse long parallel blocks for good.
        unsigned int slowFactor16 = 32;
        unsigned int slowCap16 = 40;
        // Steady parallel blocks before a stretch of minBackoff serial
        // blocks measures them again: this many after a reset (the
        // calibration may have run while the host started), then this many
        // each time (44 s at 64 frames and 48 kHz). Each probe after them
        // costs a few cold blocks.
        unsigned int remeasureFirst = 256;
        unsigned int remeasureEvery = 32768;
    };
    static constexpr unsigned int kMaxWindow = 1024;

    enum class Mode {
        Parallel,  // steady: a window of parallel blocks judged as it slides
        Serial,    // backed off (or calibrating): serial blocks until the stretch ends
        Probe,     // parallel again, judged strictly until a window has passed
    };

    ParallelGuard();
    explicit ParallelGuard(Settings const& settings);

    // Whether the next block runs in parallel.
    bool Parallel() const { return mode_ != Mode::Serial; }
    // A parallel block took `elapsed`; its jobs and the caller's own part
    // of it took `work` together. Any unit, the same for every call
    // (nanoseconds in the renderer).
    void ParallelBlock(std::uint32_t elapsed, std::uint32_t work);
    // A serial block took `elapsed`.
    void SerialBlock(std::uint32_t elapsed);
    // No history: a new scene, a new block size. Calibrates first.
    void Reset();

    Mode GetMode() const { return mode_; }
    // Serial blocks of the next stretch (or of the current one).
    unsigned int GetBackoff() const { return backoff_; }
    // What a serial block costs now.
    std::uint32_t GetSerialEstimate() const;
    // Above this a block is slow.
    std::uint32_t GetSlowThreshold() const;
    // The serial blocks' 99th percentile as judged by (0 before any).
    std::uint32_t GetSerialTail() const;
    // Slow parallel blocks in the current window.
    unsigned int GetSlowInWindow() const { return slow_; }
    // Totals since construction.
    std::uint64_t GetNumSerialBlocks() const { return serialBlocks_; }
    std::uint64_t GetNumBackoffs() const { return backoffs_; }
    // Stretches run to measure the serial blocks again, not backing off.
    std::uint64_t GetNumRemeasures() const { return remeasures_; }

private:
    // A running median: each value moves it a step towards itself, large
    // at first, then 1/32: a block a preemption stretched moves it no more
    // than any other.
    struct Median {
        std::uint32_t value = 0;
        unsigned int samples = 0;
        void add(std::uint32_t x);
    };
    // The serial blocks' times on a logarithmic scale, 32 bins an octave
    // (2 % wide: a p99 compared to within a percent) from 1024 units up;
    // halved as it fills, so recent stretches weigh most.
    static constexpr unsigned int kBinsPerOctave = 32;
    static constexpr unsigned int kBins = 14 * kBinsPerOctave;
    static unsigned int bin(std::uint32_t x);
    static std::uint32_t binLower(unsigned int b);
    std::uint32_t measureTail() const;
    std::uint32_t scaled(std::uint32_t serial) const;
    // Records one parallel block's verdict in the window.
    void record(bool slow);
    void clearWindow();
    void serialStretch(unsigned int blocks);
    // A stretch of backoff_ serial blocks, counted as backing off.
    void backOff();

    Settings settings_;
    Mode mode_ = Mode::Parallel;
    Median serial_;
    Median work_;
    // Steady parallel blocks since the serial blocks were last measured,
    // and how many there may be before they are measured again.
    unsigned int sinceMeasured_ = 0;
    unsigned int remeasureEvery_ = 0;
    // The work estimate when the serial one was last learned.
    std::uint32_t workAtSerial_ = 0;
    unsigned int backoff_ = 0;
    // Serial blocks left in the stretch, or parallel blocks the probe has run.
    unsigned int count_ = 0;
    std::array<std::uint16_t, kBins> serialTimes_{};
    unsigned int serialCount_ = 0;
    // While a stretch measures again: the history before it, and the
    // serial median then.
    std::array<std::uint16_t, kBins> savedTimes_{};
    unsigned int savedCount_ = 0;
    std::uint32_t medianBefore_ = 0;
    bool remeasuring_ = false;
    // Their 99th percentile, as of the last stretch's end.
    std::uint32_t tail_ = 0;
    // Serial blocks of the stretch still to pass before it learns.
    unsigned int cold_ = 0;
    // Serial blocks measured since the last reset.
    unsigned int serialMeasured_ = 0;
    // Blocks since the stretch was last halved.
    unsigned int judged_ = 0;
    // Whether a window or a probe has been judged since the calibration.
    bool calibrated_ = false;
    // Parallel blocks still to pass before blocks are judged.
    unsigned int warm_ = 0;
    // The probe's judged blocks, and those of them clearly slower than serial.
    unsigned int probeJudged_ = 0;
    unsigned int probeSlower_ = 0;
    // The same in steady windows, counted window by window.
    unsigned int steadyJudged_ = 0;
    unsigned int steadySlower_ = 0;
    // One bit per block of the window, a ring.
    std::array<std::uint64_t, kMaxWindow / 64> slowBits_{};
    unsigned int position_ = 0;
    unsigned int slow_ = 0;
    std::uint64_t serialBlocks_ = 0;
    std::uint64_t backoffs_ = 0;
    std::uint64_t remeasures_ = 0;
};

} // namespace libtarnothreads
