#pragma once
// Quembrol: a granular sampler. Each channel records its input, captures a sample on a
// level trigger or after a delay, ends it on a quiet stretch or at a maximum length,
// and granulates it while the dry input passes at its own level. "Sampling status"
// drives the cycle; the kernels move it on themselves and notify the host, and report
// the moving grain start through "Grain start".
#include <memory>

#include "phasevocoder/PluginShell.h"

class Quembrol : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kSampleStatus,
        kSampleStartMode,
        kTriggerThresholdLevel,
        kTriggerStartPreroll,
        kSampleTiming,
        kSampleStopMode,
        kTriggerStopPreroll,
        kTriggerBelowThreshDur,
        kMaxSampleLength,
        kSubsampleMode,
        kSubsampleDuration,
        kGrainStart,
        kGrainStartVarMode,
        kGrainStartVar,
        kGrainStartVarRate,
        kGrainEnd,
        kGrainEndVar,
        kGrainSpacing,
        kGrainSpacingVar,
        kGrainAmplitude,
        kGrainAmplitudeVar,
        kGrainFade,
        kDryGain,
        kVoice1Interval,
        kVoice1IntervalVar,
        kGain,
        kNumberOfParameters
    };
    enum Status { kOff = 0, kMute = 1, kReadyForStart = 2, kReadyForEnd = 3, kSampleLoaded = 4 };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    class QuembrolKernel;

    // State the kernels of one instance share (the writer role, the capture count and
    // the random walk). One per instance: instances never see each other's.
    struct SharedState {
        QuembrolKernel* paramSetter = nullptr;
        int samplesSearched = 0;
        int randWalkInSamples = 0;
        float randWalkRate = 0.0f;
        // Where the capture in progress starts and ends, in frames since the kernels were
        // made or reset (-1 none), so that every channel cuts the same stretch of time.
        long long captureStart = -1, captureEnd = -1;
        // The end of the latest window above the threshold in any channel while waiting for
        // the end: one channel's quiet ends the capture only once every channel has been quiet.
        long long lastLoud = -1;
        // The last channel found the quiet end (captureEnd) in the previous call: the writer
        // ends the capture at the start of the next, so that every channel loads in one call.
        bool endPending = false;
        // What the last channel needs to judge a window of the call: lastLoud as the call
        // began and the runs of loud windows the channels before it found in the call (past
        // kMaxLoudRuns it falls back on lastLoud, which may miss a gap but never ends early).
        // callSerial counts the writer's calls; runsSerial is the call the runs belong to.
        static constexpr int kMaxLoudRuns = 256;
        long long loudAtCallStart = -1;
        unsigned long long callSerial = 0, runsSerial = ~0ull;
        int runs = 0;
        bool runsOverflow = false;
        long long runStart[kMaxLoudRuns] = {}, runEnd[kMaxLoudRuns] = {};
        long long searchedUntil = 0;  // the writer's clock after its last count of samplesSearched
    };

    explicit Quembrol(AudioComponentInstance instance);
    // Kernels go first: they leave the shared state as they go.
    ~Quembrol() override { Cleanup(); }
    AUKernelBase* NewKernel() override;
    SharedState& Shared() { return shared_; }
    // Sets a parameter from the render thread and tells the host.
    void ReportParameter(AudioUnitParameterID id, float value);

    class QuembrolKernel : public phasevocoder::VornKernel {
    public:
        explicit QuembrolKernel(Quembrol* audioUnit);
        ~QuembrolKernel() override;
        void Reset() override;
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;

        // Read-outs for tests.
        bool SampleLoaded() const { return sampleLoaded_; }
        int SampleLength() const { return sampleLength_; }
        int SampleStart() const { return sampleStart_; }
        int SampleEnd() const { return sampleEnd_; }
        int GrainPos() const { return grainPos_; }
        int MaxGrainStart() const { return maxGrainStart_; }
        int RecordRingLength() const { return recordRingLength_; }
        int WritePos() const { return writePos_; }
        const float* SampleData() const { return sampleBuffer_.get(); }

    private:
        Quembrol& Owner() const { return *static_cast<Quembrol*>(mAudioUnit); }
        void ClearState();
        void ClearBuffers();
        int Wrap(long long index) const;
        int Samples(float ms) const;  // R * ms / 1000, truncated
        int Advance(double move);     // whole samples of a start movement, the fraction carried
        long long TimeOf(int index) const;  // the clock at a ring index near the write position
        int IndexOf(long long time, bool recorded) const;
        int Unscanned() const;
        bool WindowComplete() const;
        float ScanWindow();
        void CopySample();
        void MoveStatus(int status);
        void Granulate(const Float32* source, Float32* destination, int frames);
        void Reflect(int& direction);

        int R_;                 // sample rate at construction, whole Hz
        int recordRingLength_;  // the longest capture plus the largest preroll and room to detect the end
        int sampleBufferLength_;
        int outputRingLength_;
        int W_;                 // scan window
        std::unique_ptr<float[]> recordRing_, sampleBuffer_, grainBuffer_, outputRing_, rampBuffer_;

        int writePos_ = 0, scanPos_ = 0, peakPos_ = 0;
        int sampleStart_ = -1, sampleEnd_ = -1;
        int belowThresholdCount_ = 0, startDelayCountdown_ = 0;
        int maxSampleSamples_ = 0;
        float lastMaxSampleLength_ = 0.0f;
        int lastStatus_ = 99, enteredStatus_ = 0;
        int sampleLength_ = 0;
        bool sampleLoaded_ = false;
        int maxGrainStart_ = 0;
        int outputReadPos_ = 0, nextGrainOffset_ = 0, grainPos_ = 0, pingPongDirection_ = 1;
        double startCarry_ = 0.0;  // the fraction of a sample the start has still to move
        long long clock_ = 0;      // frames rendered since made or reset
        long long writeTime_ = 0;  // the clock at writePos_
        float lastGrainStart_ = -99.0f;

        // Parameters of the current call.
        struct Settings {
            int startMode, stopMode, granulationMode, startVarMode;
            float threshold, startPreroll, stopPreroll, belowDuration, grainDuration, grainStart, grainStartVar,
                rate, grainEnd, grainEndVar, spacing, spacingVar, amplitude, amplitudeVar, fade, dryDb, interval,
                intervalVar, gainDb;
        } p_{};
        int status_ = 0;
    };

private:
    SharedState shared_;
};
