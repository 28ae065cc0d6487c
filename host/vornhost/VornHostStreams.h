#pragma once
// Sound files streamed through a run block by block: the audio thread reads
// inputs from and writes outputs to lock-free rings, the main thread moves
// the frames between the rings and the files, so memory does not grow with
// the length of a run and the audio thread never touches a file.
#include <sndfile.h>

#include <atomic>
#include <string>
#include <vector>

namespace vornhost {

// Interleaved frames; one producer thread, one consumer thread.
class FrameRing {
public:
    // May allocate: never while a run is on.
    void Allocate(long frames, long channels);
    long Channels() const { return channels_; }
    long Capacity() const { return capacity_; }
    // Producer side.
    long Free() const;
    // Real-time: writes up to n frames of planar channels; returns how many.
    long WritePlanar(const float* const* planes, long n);
    long WriteInterleaved(const float* frames, long n);
    // Consumer side.
    long Available() const;
    // Real-time: reads up to n frames into planar channels; returns how many.
    long ReadPlanar(float* const* planes, long n);
    long ReadInterleaved(float* frames, long n);

private:
    std::vector<float> data_;
    long channels_ = 0;
    long capacity_ = 0;
    std::atomic<long> written_{0};  // frames ever written
    std::atomic<long> read_{0};     // frames ever read
};

// An input sound file, read ahead on the main thread.
class InputStream {
public:
    ~InputStream() { Close(); }
    // Opens the file; false with a reason. The header's frame count is not
    // trusted: the stream ends where the data ends.
    bool Open(const std::string& path, std::string& reason);
    double SampleRate() const { return info_.samplerate; }
    long Channels() const { return info_.channels; }
    // Sizes the ring (frames ahead); before the run.
    void Prepare(long frames);
    // Main thread: tops the ring up; false with a reason on a read error.
    bool Fill(std::string& reason);
    // Audio thread: the frames of the next vector (silence where the file
    // ended, or where the reader fell behind: counted as underruns).
    void Read(float* const* planes, long n);
    long Underruns() const { return underruns_.load(); }
    void Close();

private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    std::string path_;
    FrameRing ring_;
    std::vector<float> chunk_;
    std::atomic<bool> ended_{false};
    std::atomic<long> underruns_{0};
};

// An output sound file (32-bit float WAV), written on the main thread.
class OutputStream {
public:
    ~OutputStream() { Close(); }
    // limitFrames < 0: no limit; frames past the limit are not written.
    bool Open(const std::string& path, double samplerate, long channels, long ringFrames, long limitFrames,
              std::string& reason);
    bool IsOpen() const { return file_ != nullptr; }
    // Audio thread: hands the vector on; frames that do not fit are lost
    // and counted (only a live run can fall that far behind).
    void Write(const float* const* planes, long n);
    // Main thread: writes what the ring holds; false with a reason on error.
    bool Drain(std::string& reason);
    long Lost() const { return lost_.load(); }
    // Drains and closes; false with a reason when the file is not complete.
    bool Close(std::string& reason);
    void Close();
    const std::string& Path() const { return path_; }

private:
    SNDFILE* file_ = nullptr;
    std::string path_;
    long channels_ = 0;
    FrameRing ring_;
    std::vector<float> chunk_;
    std::atomic<long> lost_{0};
    long remaining_ = -1;  // audio thread only
    bool failed_ = false;
    long written_ = 0;  // frames in the file
};

// Peak of every channel and the count of non-finite samples of a signal,
// kept on the audio thread and read after the run.
struct PeakMeter {
    std::vector<float> peak;  // per channel
    long nonFinite = 0;
    void Reset(long channels) { peak.assign(static_cast<size_t>(channels), 0.f), nonFinite = 0; }
    void Measure(const float* const* planes, long n);
    float Max() const;
};

}  // namespace vornhost
