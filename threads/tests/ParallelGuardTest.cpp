// The guard's choice between parallel and serial blocks, on made-up block
// times (given in microseconds, fed in nanoseconds): no threads, no clock.
#include "libtarnothreads/ParallelGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using libtarnothreads::ParallelGuard;

namespace {

// Block times by block number: what a parallel block takes (and its work)
// and what a serial one takes.
struct Machine {
    std::function<std::uint32_t(unsigned int)> parallel;
    std::function<std::uint32_t(unsigned int)> serial;
    // The parallel block's jobs' work over the serial block's time, in
    // sixteenths (none: 2); more when the workers contend.
    std::function<unsigned int(unsigned int)> work16 = nullptr;
};

// Every k-th block takes `slow`, the others `base`, with a little jitter.
std::function<std::uint32_t(unsigned int)> every(unsigned int k, std::uint32_t base, std::uint32_t slow)
{
    return [=](unsigned int b) { return k != 0 && b % k == k - 1 ? slow : base + (b * 7919u) % (base / 8 + 1); };
}

// Every k-th block takes from `lo` to `hi` (spread over that range: a tail,
// not a single value), the others `base`, with a little jitter.
std::function<std::uint32_t(unsigned int)> spread(unsigned int k, std::uint32_t base, std::uint32_t lo,
                                                   std::uint32_t hi)
{
    return [=](unsigned int b) {
        return b % k == k - 1 ? lo + (b / k * 7919u) % (hi - lo + 1) : base + (b * 7919u) % (base / 8 + 1);
    };
}

struct Blocks {
    unsigned int parallelBlocks = 0;
    // Parallel blocks slower than the slowest serial one that was not preempted.
    unsigned int slowParallelBlocks = 0;
    std::vector<unsigned int> stretches;  // lengths of the runs of serial blocks
    std::vector<std::uint32_t> times;     // every block's, as run
};

std::uint32_t p99(std::vector<std::uint32_t> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
}

// Renders `blocks` blocks from block `first`, as the renderer does.
Blocks render(ParallelGuard& guard, Machine const& m, unsigned int blocks, unsigned int first = 0,
           std::uint32_t slowAbove = 115)
{
    Blocks r;
    unsigned int stretch = 0;
    for (unsigned int b = first; b < first + blocks; ++b) {
        if (guard.Parallel()) {
            if (stretch > 0)
                r.stretches.push_back(stretch);
            stretch = 0;
            std::uint32_t const t = m.parallel(b);
            ++r.parallelBlocks;
            r.slowParallelBlocks += t > slowAbove ? 1 : 0;
            r.times.push_back(t);
            // The jobs' work: about twice a serial block, as measured.
            guard.ParallelBlock(1000 * t, 1000 * m.serial(b) * (m.work16 ? m.work16(b) : 32) / 16);
        } else {
            ++stretch;
            r.times.push_back(m.serial(b));
            guard.SerialBlock(1000 * m.serial(b));
        }
    }
    if (stretch > 0)
        r.stretches.push_back(stretch);
    return r;
}

ParallelGuard::Settings const kSettings;

} // namespace

TEST(ParallelGuard, StaysParallelWhileWorkersKeepUpAndBacksOffWhenTheTailIsWorseThanSerial)
{
    struct Case {
        char const* what;
        Machine machine;
        bool backsOff;
    };
    // Serial blocks 100 us; the parallel ones 35 us unless stated.
    Case const cases[] = {
        {"workers keep up", {every(0, 35, 0), every(0, 100, 0)}, false},
        {"a rare late block (1 in 1000)", {every(1000, 35, 3000), every(0, 100, 0)}, false},
        {"parallel blocks nearly as slow as serial ones, their tail no longer",
         {every(0, 88, 0), every(0, 100, 0)}, false},
        {"serial blocks preempted more often (1 in 25 against 1 in 60), but only a little longer",
         {every(60, 35, 200), every(25, 100, 220)}, false},
        // Past 2.5 times the serial median a block is slow whatever the
        // serial tail was when measured: on a loaded machine that changes
        // from one stretch to the next.
        {"serial blocks preempted more often (1 in 25 against 1 in 60), for longer than 2.5 medians",
         {every(60, 35, 2500), every(25, 100, 3000)}, true},
        {"a preempted worker holds 1 block in 20", {every(20, 35, 3000), every(0, 100, 0)}, true},
        {"1 in 50, a little slower than serial's slowest", {every(50, 35, 140), every(0, 100, 0)}, true},
        {"parallel blocks slower than serial ones", {every(0, 150, 0), every(0, 100, 0)}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ParallelGuard guard;
        // The first blocks learn what a serial block costs.
        Blocks const start = render(guard, c.machine, kSettings.calibration);
        EXPECT_EQ(start.parallelBlocks, 0u);
        EXPECT_TRUE(guard.Parallel());
        Blocks const r = render(guard, c.machine, 100000, kSettings.calibration);
        if (c.backsOff) {
            EXPECT_GT(guard.GetNumBackoffs(), 0u);
            // Mostly serial, and the parallel blocks that were slow (to tell
            // it was still bad) well under 1 % of all.
            EXPECT_LT(r.parallelBlocks, 100000u / 10);
            EXPECT_LT(r.slowParallelBlocks, 100000u / 400) << r.parallelBlocks << " parallel blocks";
        } else {
            // Parallel but for the short stretches that measure the serial
            // blocks again, at growing intervals.
            EXPECT_EQ(guard.GetNumBackoffs(), 0u);
            EXPECT_EQ(r.stretches.size(), guard.GetNumRemeasures());
            for (unsigned int s : r.stretches)
                EXPECT_EQ(s, kSettings.minBackoff);
            EXPECT_GT(r.parallelBlocks, 100000u * 97 / 100);
        }
    }
}

TEST(ParallelGuard, BackOffGrowsOnEachFailedProbeUpToItsBoundAndRecoversWhenBlocksImprove)
{
    struct Case {
        char const* what;
        Machine bad;
        std::vector<unsigned int> stretches;
        unsigned int probe;  // blocks a failed probe runs at most
    };
    Case const cases[] = {
        // Faster than serial but too often late: each probe gives up at its
        // fifth slow block, and the stretch doubles.
        {"1 block in 10 held up", {every(10, 35, 3000), every(0, 100, 0)}, {256, 512, 1024, 2048, 4096, 4096, 4096}, 55},
        // Slower than serial even at the median, below the serial tail but
        // for 1 in 40: parallel gains nothing, so each probe gives up once
        // most of its blocks say so (or its first few), and the stretch
        // grows four times, up to a bound of its own.
        {"parallel blocks slower than serial ones",
         {spread(40, 130, 1000, 3000), spread(50, 100, 150, 250)}, {1024, 4096, 16384, 16384}, 12},
    };
    Machine const good{every(0, 35, 0), every(0, 100, 0)};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ParallelGuard guard;
        render(guard, c.bad, kSettings.calibration);
        Blocks const r = render(guard, c.bad, 60000, kSettings.calibration);
        ASSERT_GE(r.stretches.size(), c.stretches.size());
        for (std::size_t k = 0; k < c.stretches.size(); ++k)
            EXPECT_EQ(r.stretches[k], c.stretches[k]) << "stretch " << k;
        EXPECT_LT(r.parallelBlocks, c.probe * (r.stretches.size() + 1));

        // Better again: parallel within the longest stretch and a probe, then
        // parallel for good, and the stretch back to its shortest.
        render(guard, good, kSettings.maxBackoffGainsNothing + kSettings.window, 60000);
        std::uint64_t const backoffs = guard.GetNumBackoffs();
        Blocks const after = render(guard, good, 20000, 80000);
        EXPECT_EQ(guard.GetNumBackoffs(), backoffs);
        for (unsigned int s : after.stretches)
            EXPECT_EQ(s, kSettings.minBackoff);
        EXPECT_GT(after.parallelBlocks, 20000u * 9 / 10);
        EXPECT_EQ(guard.GetBackoff(), kSettings.minBackoff);
    }
}

TEST(ParallelGuard, TheSerialFiguresFollowAHeavierSceneAfterOneStretch)
{
    // A scene three times as heavy after the calibration: parallel blocks
    // longer than the serial ones measured. One stretch measures the serial
    // blocks again; then parallel for good.
    ParallelGuard guard;
    Machine const light{every(0, 35, 0), every(0, 100, 0)};
    // Past the stretch that measures the serial blocks again after the
    // calibration.
    render(guard, light, kSettings.calibration + 2000);
    Machine const heavier{every(0, 105, 0), every(0, 300, 0)};
    std::uint64_t const remeasures = guard.GetNumRemeasures();
    Blocks const r = render(guard, heavier, 20000, 3000);
    EXPECT_LE(guard.GetNumBackoffs(), 1u);
    unsigned int const measuring = kSettings.minBackoff * unsigned(guard.GetNumRemeasures() - remeasures);
    EXPECT_GE(r.parallelBlocks, 20000u - kSettings.minBackoff - measuring - 20);
    EXPECT_TRUE(guard.Parallel());
    EXPECT_NEAR(1e-3 * guard.GetSerialEstimate(), 318.0, 30.0);
}

TEST(ParallelGuard, TheGuardedBlocksTailIsNoWorseThanTheSerialBlocksAndParallelWhereItsTailIsBetter)
{
    // Parallel blocks 35 us with some late ones; serial blocks 100 to 112 us
    // with some preempted ones. What counts is the 99th percentile of the
    // blocks as run against that of serial blocks alone.
    struct Case {
        char const* what;
        Machine machine;
        bool parallel;  // whether its tail is better than serial
    };
    auto const coldStart = [](unsigned int b) { return b < 32 ? 400u : every(0, 100, 0)(b); };
    Case const cases[] = {
        // The calibration's first blocks touch the renderer's state for the
        // first time: a tail that high let parallel blocks through that
        // were slower than nearly all serial ones.
        {"a cold start, then 1 block in 30 a little slower than serial's slowest",
         {every(30, 35, 150), coldStart}, false},
        // Late parallel blocks between the serial 98th and 99th percentiles.
        {"serial blocks preempted 1 in 70, parallel ones held up 1 in 80 for less",
         {every(80, 35, 180), every(70, 100, 200)}, true},
        // Workers that start contending double the jobs' work: no reason to
        // excuse longer blocks.
        {"the jobs' work doubling, then 1 block in 30 a little slower than serial's slowest",
         {[](unsigned int b) { return b < 2000 ? 35u : every(30, 35, 150)(b); }, every(0, 100, 0),
          [](unsigned int b) { return b < 2000 ? 32u : 64u; }},
         false},
        {"workers keep up", {every(0, 35, 0), coldStart}, true},
        // Serial blocks three times as long while calibrating (a host
        // starting up): parallel blocks slower than serial ones now looked
        // fast against that estimate for good.
        {"calibrated during a burst, then parallel blocks slower than serial ones with a tail",
         {spread(50, 115, 150, 250), [](unsigned int b) { return b < 288 ? 300u : every(0, 100, 0)(b); }}, false},
        // Load that comes once parallel is steady: slower than serial blocks
        // at the median, below their tail.
        {"parallel blocks slower than serial ones from block 5000 on, below the serial tail",
         {[](unsigned int b) { return b < 5000 ? 35u : every(0, 125, 0)(b); }, spread(40, 100, 150, 250)}, false},
        // A time-sharing caller back to back on a loaded machine: parallel
        // gains nothing, and each probe that waits for its slow blocks
        // adds them to the tail, probe after probe.
        {"parallel blocks slower than serial ones and 1 in 40 held up; serial ones with a spread tail",
         {spread(40, 135, 1000, 3000), spread(50, 100, 150, 250)}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ParallelGuard guard;
        render(guard, c.machine, kSettings.calibration);
        unsigned int const n = 100000;
        Blocks const r = render(guard, c.machine, n, kSettings.calibration);
        std::vector<std::uint32_t> serial(n);
        for (unsigned int b = 0; b < n; ++b)
            serial[b] = c.machine.serial(kSettings.calibration + b);
        EXPECT_LE(p99(r.times), p99(serial)) << r.parallelBlocks << " parallel blocks";
        if (c.parallel)
            EXPECT_GT(r.parallelBlocks, n * 97 / 100);
        else
            EXPECT_LT(r.parallelBlocks, n / 10);
    }
}
