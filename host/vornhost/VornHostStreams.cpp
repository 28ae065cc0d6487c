/*
 * Moves sound between files and the audio thread through rings, so that one side does file work
 * and the other copies samples. An input is opened, prepared, then topped up by Fill while Read
 * takes vectors out and pads with silence. An output runs the other way: Write puts vectors in,
 * Drain moves them to the file, and the closing call drains once more before it lets go of the
 * handle. The two threads meet in the rings' frame counters and a few atomics, while the meter
 * works on planar blocks by itself.
 */
#include "VornHostStreams.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace vornhost {

namespace {
constexpr long kChunkFrames = 4096;
}

// Both sizes are raised to at least 1, so the modulo by capacity_ in the copies never divides by
// zero. Resetting data and counters together is only valid while neither thread uses the ring.
void FrameRing::Allocate(long frames, long channels)
{
    channels_ = std::max(channels, 1L);
    capacity_ = std::max(frames, 1L);
    data_.assign(static_cast<size_t>(capacity_ * channels_), 0.f);
    written_.store(0);
    read_.store(0);
}

// The counters run on without wrapping, so a difference of 0 means empty and a difference of
// capacity_ means full. With capacity 4, 6 written and 3 read, 3 frames wait and 1 is free. The
// acquire load pairs with the reader's release store, so a slot counts as free only after its
// frame has been copied out.
long FrameRing::Free() const { return capacity_ - (written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire)); }

long FrameRing::Available() const { return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed); }

long FrameRing::WritePlanar(const float* const* planes, long n)
{
    const long w = written_.load(std::memory_order_relaxed);
    n = std::min(n, Free());
    for (long i = 0; i < n; ++i) {
        // Only the slot index wraps: with capacity 4, frame 6 lands in slot 2.
        float* frame = &data_[static_cast<size_t>(((w + i) % capacity_) * channels_)];
        for (long c = 0; c < channels_; ++c) frame[c] = planes[c][i];
    }
    // Published after the copy; an earlier store would let the reader see slots that are not
    // filled yet.
    written_.store(w + n, std::memory_order_release);
    return n;
}

long FrameRing::WriteInterleaved(const float* frames, long n)
{
    const long w = written_.load(std::memory_order_relaxed);
    n = std::min(n, Free());
    for (long i = 0; i < n; ++i) {
        std::copy(frames + i * channels_, frames + (i + 1) * channels_,
                  &data_[static_cast<size_t>(((w + i) % capacity_) * channels_)]);
    }
    written_.store(w + n, std::memory_order_release);
    return n;
}

long FrameRing::ReadPlanar(float* const* planes, long n)
{
    const long r = read_.load(std::memory_order_relaxed);
    n = std::min(n, Available());
    for (long i = 0; i < n; ++i) {
        const float* frame = &data_[static_cast<size_t>(((r + i) % capacity_) * channels_)];
        for (long c = 0; c < channels_; ++c) planes[c][i] = frame[c];
    }
    // Gives the slots back only once they are copied, since the writer may overwrite them from
    // here on.
    read_.store(r + n, std::memory_order_release);
    return n;
}

long FrameRing::ReadInterleaved(float* frames, long n)
{
    const long r = read_.load(std::memory_order_relaxed);
    n = std::min(n, Available());
    for (long i = 0; i < n; ++i) {
        const float* frame = &data_[static_cast<size_t>(((r + i) % capacity_) * channels_)];
        std::copy(frame, frame + channels_, frames + i * channels_);
    }
    read_.store(r + n, std::memory_order_release);
    return n;
}

bool InputStream::Open(const std::string& path, std::string& reason)
{
    Close();
    info_ = SF_INFO{};
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) {
        reason = "could not open sound file " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // Checked before Prepare sizes buffers by the channel count and Fill divides by it.
    if (info_.channels < 1 || info_.channels > 1024 || info_.samplerate < 1) {
        reason = "unsupported sound file " + path + " (" + std::to_string(info_.channels) + " channels at " +
                 std::to_string(info_.samplerate) + " Hz)";
        Close();
        return false;
    }
    path_ = path;
    return true;
}

void InputStream::Prepare(long frames)
{
    ring_.Allocate(frames, info_.channels);
    chunk_.assign(static_cast<size_t>(std::min(frames, kChunkFrames) * info_.channels), 0.f);
    ended_.store(false);
    underruns_.store(0);
}

// Does nothing once the end is reached. Free is asked again on each turn, so room the audio thread
// makes meanwhile is filled too. With 10000 frames free and a 4096-frame chunk, the reads ask for
// 4096, 4096 and 1808.
bool InputStream::Fill(std::string& reason)
{
    if (!file_ || ended_.load(std::memory_order_relaxed)) return true;
    const long chunkFrames = static_cast<long>(chunk_.size()) / info_.channels;
    for (long room = ring_.Free(); room > 0; room = ring_.Free()) {
        const sf_count_t got = sf_readf_float(file_, chunk_.data(), std::min(room, chunkFrames));
        if (got > 0) ring_.WriteInterleaved(chunk_.data(), static_cast<long>(got));
        // A short read means the end of the data or an error. Either way the frames it gave are
        // already in the ring before ended_ is set, and the stream is not read again.
        if (got < std::min(room, chunkFrames)) {
            const int error = sf_error(file_);
            ended_.store(true, std::memory_order_release);
            if (error != SF_ERR_NO_ERROR) {
                reason = "reading " + path_ + " failed: " + sf_error_number(error);
                return false;
            }
            break;
        }
    }
    return true;
}

void InputStream::Read(float* const* planes, long n)
{
    // The end flag is read before the frames: what was written before it was
    // set is then all there.
    const bool ended = ended_.load(std::memory_order_acquire);
    const long got = ring_.ReadPlanar(planes, n);
    if (got < n) {
        // Counts calls that came up short, not frames: 40 of 64 frames adds one underrun and 24
        // frames of silence.
        if (!ended) underruns_.fetch_add(1, std::memory_order_relaxed);
        for (long c = 0; c < info_.channels; ++c) std::fill(planes[c] + got, planes[c] + n, 0.f);
    }
}

void InputStream::Close()
{
    if (file_) sf_close(file_);
    file_ = nullptr;
}

bool OutputStream::Open(const std::string& path, double samplerate, long channels, long ringFrames, long limitFrames,
                        std::string& reason)
{
    Close();
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(samplerate));
    info.channels = static_cast<int>(channels);
    // RF64 that becomes a plain WAV file when it stays under 4 GB, which a
    // WAV header cannot count past.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) {
        reason = "could not write sound file " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    path_ = path;
    channels_ = channels;
    ring_.Allocate(ringFrames, channels);
    chunk_.assign(static_cast<size_t>(std::min(ringFrames, kChunkFrames) * channels), 0.f);
    lost_.store(0);
    remaining_ = limitFrames;
    failed_ = false;
    written_ = 0;
    return true;
}

void OutputStream::Write(const float* const* planes, long n)
{
    // A limit of 100 with vectors of 64 passes 64, then 36, then none. Frames the ring later
    // refuses still use up the limit, so it measures run time rather than file length.
    if (remaining_ >= 0) {
        n = std::min(n, remaining_);
        remaining_ -= n;
    }
    if (n <= 0) return;
    const long put = ring_.WritePlanar(planes, n);
    if (put < n) lost_.fetch_add(n - put, std::memory_order_relaxed);
}

// Reports a write error once. Later calls empty the ring, discard the frames and return true,
// which leaves the final verdict to Close.
bool OutputStream::Drain(std::string& reason)
{
    if (!file_) return true;
    const long chunkFrames = static_cast<long>(chunk_.size()) / channels_;
    for (long got = ring_.ReadInterleaved(chunk_.data(), chunkFrames); got > 0;
         got = ring_.ReadInterleaved(chunk_.data(), chunkFrames)) {
        if (failed_) continue;  // keep the ring moving; the file is lost already
        const sf_count_t put = sf_writef_float(file_, chunk_.data(), got);
        written_ += static_cast<long>(std::max<sf_count_t>(0, put));
        if (put != got) {
            failed_ = true;
            reason = "writing " + path_ + " failed: " + sf_strerror(file_);
            return false;
        }
    }
    return true;
}

bool OutputStream::Close(std::string& reason)
{
    if (!file_) return true;
    bool ok = Drain(reason);
    // Reached when an earlier Drain already reported the error, so the reason gives how much was
    // saved.
    if (ok && failed_) {
        reason = path_ + " holds only the " + std::to_string(written_) + " frames written before that";
        ok = false;
    }
    // The handle is closed even after a failure, and the first reason is kept over a closing
    // error.
    if (sf_close(file_) != 0 && ok) {
        reason = "closing " + path_ + " failed";
        ok = false;
    }
    file_ = nullptr;
    return ok;
}

void OutputStream::Close()
{
    std::string ignored;
    Close(ignored);
}

// The channel count comes from peak, so Reset must have sized it to match planes. Peaks carry over
// from block to block.
void PeakMeter::Measure(const float* const* planes, long n)
{
    for (size_t c = 0; c < peak.size(); ++c) {
        float p = peak[c];
        for (long i = 0; i < n; ++i) {
            const float v = std::fabs(planes[c][i]);
            // Written as a negation because every comparison with NaN is false; a plain v >
            // FLT_MAX would miss it.
            if (!(v <= FLT_MAX)) {
                ++nonFinite;  // inf and NaN
            } else if (v > p) {
                p = v;
            }
        }
        peak[c] = p;
    }
}

float PeakMeter::Max() const
{
    float m = 0.f;
    for (float p : peak) m = std::max(m, p);
    return m;
}

}  // namespace vornhost
