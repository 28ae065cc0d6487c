#include "libtarnothreads/ParallelGuard.h"

#include <algorithm>

namespace libtarnothreads {

namespace {
// Parallel blocks after the calibration before their work is taken as the
// reference the serial figures are scaled by.
constexpr unsigned int kSettledSamples = 16;
// Serial blocks that measure their 99th percentile well enough to go by
// alone (a stretch's worth).
constexpr unsigned int kTailSample = 256;
// The histogram is halved when it holds this many blocks.
constexpr unsigned int kHistoryBlocks = 8192;

std::uint32_t clamp32(std::uint64_t x) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(x, 0xffffffffu)); }
} // namespace

void ParallelGuard::Median::add(std::uint32_t x)
{
    if (samples++ == 0) {
        value = x;
        return;
    }
    unsigned int const divisor = std::min(samples, 32u);
    std::uint32_t const step = std::max<std::uint32_t>(1, value / divisor);
    if (x > value)
        value = x - value < step ? x : value + step;
    else if (x < value)
        value = value - x < step ? x : value - step;
}

unsigned int ParallelGuard::bin(std::uint32_t x)
{
    if (x < 1024)
        return 0;
    unsigned int const octave = 31u - static_cast<unsigned int>(__builtin_clz(x));
    unsigned int const step = (x >> (octave - 5)) & (kBinsPerOctave - 1);
    return std::min(kBinsPerOctave * (octave - 10) + step, kBins - 1);
}

std::uint32_t ParallelGuard::binLower(unsigned int b)
{
    if (b == 0)
        return 0;
    unsigned int const octave = 10 + b / kBinsPerOctave;
    return clamp32(std::uint64_t(kBinsPerOctave + b % kBinsPerOctave) << (octave - 5));
}

std::uint32_t ParallelGuard::measureTail() const
{
    if (serialCount_ == 0)
        return 0;
    // Where a hundredth of the blocks lie above, placed within its bin as
    // if the bin's blocks were spread evenly over it.
    unsigned int const beyond = serialCount_ / 100;
    unsigned int above = 0;
    for (unsigned int b = kBins; b-- > 0;) {
        unsigned int const n = serialTimes_[b];
        if (above + n > beyond) {
            std::uint64_t const lower = binLower(b);
            std::uint64_t const width = (b == 0 ? 1024 : binLower(b + 1)) - lower;
            return clamp32(lower + width - width * (2 * (beyond - above) + 1) / (2 * n));
        }
        above += n;
    }
    return 0;
}

ParallelGuard::ParallelGuard() : ParallelGuard(Settings()) {}

ParallelGuard::ParallelGuard(Settings const& settings) : settings_(settings)
{
    settings_.window = std::clamp(settings_.window, 1u, kMaxWindow);
    settings_.minBackoff = std::max(settings_.minBackoff, 1u);
    settings_.maxBackoff = std::max(settings_.maxBackoff, settings_.minBackoff);
    settings_.maxBackoffGainsNothing = std::max(settings_.maxBackoffGainsNothing, settings_.maxBackoff);
    settings_.remeasureFirst = std::max(settings_.remeasureFirst, 1u);
    settings_.remeasureEvery = std::max(settings_.remeasureEvery, 1u);
    Reset();
}

void ParallelGuard::Reset()
{
    serial_ = Median();
    work_ = Median();
    remeasureEvery_ = settings_.remeasureFirst;
    workAtSerial_ = 0;
    serialTimes_.fill(0);
    serialCount_ = 0;
    remeasuring_ = false;
    tail_ = 0;
    serialMeasured_ = 0;
    backoff_ = settings_.minBackoff;
    judged_ = 0;
    clearWindow();
    mode_ = Mode::Probe;
    count_ = 0;
    warm_ = settings_.probeWarmup;
    probeJudged_ = 0;
    probeSlower_ = 0;
    steadyJudged_ = steadySlower_ = 0;
    calibrated_ = false;
    if (settings_.calibration > 0) {
        serialStretch(settings_.calibration);
        cold_ = std::min(settings_.calibrationCold, settings_.calibration - 1);
    }
}

std::uint32_t ParallelGuard::scaled(std::uint32_t serial) const
{
    // Scaled by how the parallel blocks' work has fallen since the serial
    // blocks were measured (a lighter scene); never raised by it.
    if (mode_ == Mode::Serial || workAtSerial_ == 0 || work_.samples == 0 || work_.value >= workAtSerial_)
        return serial;
    return clamp32(std::uint64_t(serial) * work_.value / workAtSerial_);
}

std::uint32_t ParallelGuard::GetSerialEstimate() const { return scaled(serial_.value); }

std::uint32_t ParallelGuard::GetSerialTail() const
{
    // While serial, what the stretch has measured so far.
    return scaled(mode_ == Mode::Serial ? measureTail() : tail_);
}

std::uint32_t ParallelGuard::GetSlowThreshold() const
{
    std::uint32_t const tail = GetSerialTail();
    std::uint64_t const estimate = GetSerialEstimate();
    // Few serial blocks measured: their tail is a guess; only clearly slow
    // blocks count.
    if (serialMeasured_ < kTailSample)
        return std::max(tail, clamp32(estimate * settings_.slowFactor16 / 16));
    return std::min(tail, clamp32(estimate * settings_.slowCap16 / 16));
}

void ParallelGuard::clearWindow()
{
    slowBits_.fill(0);
    position_ = 0;
    slow_ = 0;
}

void ParallelGuard::record(bool slow)
{
    std::uint64_t& word = slowBits_[position_ / 64];
    std::uint64_t const bit = std::uint64_t(1) << (position_ % 64);
    if (word & bit)
        --slow_;
    if (slow) {
        word |= bit;
        ++slow_;
    } else {
        word &= ~bit;
    }
    position_ = position_ + 1 == settings_.window ? 0 : position_ + 1;
}

void ParallelGuard::serialStretch(unsigned int blocks)
{
    mode_ = Mode::Serial;
    count_ = blocks;
    cold_ = std::min(settings_.stretchCold, blocks - 1);
    workAtSerial_ = work_.value;
    sinceMeasured_ = 0;
}

void ParallelGuard::backOff()
{
    calibrated_ = true;
    ++backoffs_;
    serialStretch(backoff_);
}

void ParallelGuard::ParallelBlock(std::uint32_t elapsed, std::uint32_t work)
{
    if (mode_ == Mode::Serial) {
        // Run in parallel although backed off (the caller's choice): the
        // stretch goes on.
        return;
    }
    // Judged against the estimate before this block's work moves it.
    bool const judged = warm_ == 0 && serialCount_ > 0;
    if (warm_ > 0)
        --warm_;
    record(judged && elapsed > GetSlowThreshold());
    // Whether the probe's first judged blocks show that parallel is worse
    // even at its median: most of them clearly slower than a serial block
    // (by an eighth: one about as fast proves nothing, and a burst of load
    // that slows a few blocks must not pass for it). Known as soon as more
    // than half of them are.
    bool gainsNothing = false;
    bool const slower = judged && elapsed > GetSerialEstimate() + GetSerialEstimate() / 8;
    if (judged && mode_ == Mode::Probe && probeJudged_ < settings_.probeVerdict) {
        ++probeJudged_;
        if (slower)
            ++probeSlower_;
        // Or as soon as every one of its first few was.
        gainsNothing = 2 * probeSlower_ > settings_.probeVerdict ||
                       (probeJudged_ == settings_.probeQuick && probeSlower_ == probeJudged_);
    }
    work_.add(work);
    // After the calibration, once the parallel blocks have settled.
    if (workAtSerial_ == 0 && work_.samples == kSettledSamples)
        workAtSerial_ = work_.value;
    if (mode_ == Mode::Probe) {
        if (slow_ > settings_.probeAllowed || gainsNothing) {
            // Still bad: back off twice as long (the first time, after the
            // calibration, as long as after a bad window). Four times, the
            // first time too, where parallel gains nothing: each probe costs
            // the tail a few blocks (workers woken under load, then serial
            // blocks whose state is in the workers' caches), and there only
            // speed is lost by probing seldom.
            if (gainsNothing)
                backoff_ = std::min(4 * backoff_, settings_.maxBackoffGainsNothing);
            else if (calibrated_)
                backoff_ = std::min(2 * backoff_, settings_.maxBackoff);
            backOff();
        } else if (++count_ >= settings_.window) {
            // A whole window no worse than a probe may be: steady again.
            mode_ = Mode::Parallel;
            calibrated_ = true;
            judged_ = 0;
        }
        return;
    }
    if (slow_ > settings_.allowed) {
        backOff();
        return;
    }
    // Steady too, most blocks of a window clearly slower than a serial one
    // (load that came after the probe) gain nothing, though their tail may
    // stay below the serial one's: backed off as a probe that found so.
    if (judged) {
        steadySlower_ += slower ? 1 : 0;
        if (++steadyJudged_ >= settings_.window) {
            bool const worse = 2 * steadySlower_ > steadyJudged_;
            steadyJudged_ = steadySlower_ = 0;
            if (worse) {
                backoff_ = std::min(4 * backoff_, settings_.maxBackoffGainsNothing);
                backOff();
                return;
            }
        }
    }
    // Each good window halves the stretch failed probes left.
    if (++judged_ >= settings_.window) {
        judged_ = 0;
        backoff_ = std::max(backoff_ / 2, settings_.minBackoff);
    }
    // The figures age: measured again, and the stretch's probe judges the
    // parallel blocks against them. The stretch's tail is kept apart until
    // it ends (see SerialBlock).
    if (++sinceMeasured_ >= remeasureEvery_) {
        remeasureEvery_ = settings_.remeasureEvery;
        ++remeasures_;
        savedTimes_ = serialTimes_;
        savedCount_ = serialCount_;
        medianBefore_ = serial_.value;
        remeasuring_ = true;
        serialTimes_.fill(0);
        serialCount_ = 0;
        serialStretch(settings_.minBackoff);
    }
}

void ParallelGuard::SerialBlock(std::uint32_t elapsed)
{
    ++serialBlocks_;
    if (mode_ != Mode::Serial)
        return;
    if (cold_ > 0) {
        --cold_;
        --count_;
        return;
    }
    serial_.add(elapsed);
    if (serialCount_ >= kHistoryBlocks) {
        serialCount_ = 0;
        for (auto& n : serialTimes_) {
            n = static_cast<std::uint16_t>(n / 2);
            serialCount_ += n;
        }
    }
    ++serialTimes_[bin(elapsed)];
    ++serialCount_;
    serialMeasured_ = std::min(serialMeasured_ + 1, kTailSample);
    if (count_ > 0)
        --count_;
    if (count_ > 0)
        return;
    if (remeasuring_) {
        // The same blocks as before: the tails measured before count too
        // (a few hundred blocks say little of a p99). Another median: they
        // were measured while the machine was otherwise (a burst), and
        // would hold the tail up for good.
        remeasuring_ = false;
        std::uint32_t const now = serial_.value;
        if (4 * std::uint64_t(now) >= 3 * std::uint64_t(medianBefore_) &&
            3 * std::uint64_t(now) <= 4 * std::uint64_t(medianBefore_)) {
            for (unsigned int b = 0; b < kBins; ++b)
                serialTimes_[b] = static_cast<std::uint16_t>(serialTimes_[b] + savedTimes_[b]);
            serialCount_ += savedCount_;
        }
    }
    tail_ = measureTail();
    mode_ = Mode::Probe;
    count_ = 0;
    warm_ = settings_.probeWarmup;
    probeJudged_ = 0;
    probeSlower_ = 0;
    steadyJudged_ = steadySlower_ = 0;
    clearWindow();
}

} // namespace libtarnothreads
