#include "Quembrol.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "accelerate/VectorOps.h"
#include "phasevocoder/RandomTools.h"

using phasevocoder::DecibelsToAmplitude;
using phasevocoder::ParameterSpec;
using phasevocoder::RandomBipolar;

namespace {

constexpr AudioUnitParameterOptions kLog = kAudioUnitParameterFlag_DisplayLogarithmic;
constexpr AudioUnitParameterUnit kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr AudioUnitParameterUnit kDB = kAudioUnitParameterUnit_Decibels;
constexpr AudioUnitParameterUnit kMs = kAudioUnitParameterUnit_Milliseconds;
constexpr AudioUnitParameterUnit kPct = kAudioUnitParameterUnit_Percent;

const char* const kSampleStatusStrings[5] = {"Off (reset)", "Mute", "Ready for sample start", "Ready for sample end",
                                             "Sample loaded"};
const char* const kSampleStartStrings[2] = {"Use 'Trigger Threshold'", "Use 'Sample Start Delay'"};
const char* const kSampleStopStrings[2] = {"Use 'Trigger Threshold' param", "Use only 'Max Length' param"};
const char* const kSubsampleModeStrings[3] = {"Off", "Use Grain Dur (ign. grain end)", "Use 'Grain End' param"};
const char* const kGrainStartVarModeStrings[6] = {"Off", "Random", "Loop forward", "Loop backward", "Ping-pong",
                                                  "Random walk"};

}  // namespace

const ParameterSpec Quembrol::kParameters[kNumberOfParameters] = {
    {"Sampling status", kIndexed, 0, 4, 2, 0, kSampleStatusStrings, 5, 0},
    {"Sample start mode", kIndexed, 0, 1, 1, 0, kSampleStartStrings, 2, 0},
    {"Trigger threshold", kDB, -60, 0, -12, 0, nullptr, 0, 0},
    {"Trigger start preroll", kMs, -1000, 1000, 0, 0, nullptr, 0, 0},
    {"Sample start delay", kAudioUnitParameterUnit_Seconds, 0, 10, 0, 0, nullptr, 0, 0},
    {"Sample stop mode", kIndexed, 0, 1, 1, 0, kSampleStopStrings, 2, 0},
    {"Trigger stop preroll", kMs, -1000, 1000, 0, 0, nullptr, 0, 0},
    {"Dur below thresh", kMs, 0, 500, 80, 0, nullptr, 0, 0},
    {"Max. sample length", kAudioUnitParameterUnit_Seconds, 0, 10, 2, 0, nullptr, 0, 0},
    {"Granulation mode", kIndexed, 0, 2, 1, 0, kSubsampleModeStrings, 3, 0},
    {"Grain duration", kMs, 1, 1000, 60, 0, nullptr, 0, 0},
    {"Grain start", kPct, 0, 100, 0, 0, nullptr, 0, 0},
    {"Grain start var mode", kIndexed, 0, 5, 5, kLog, kGrainStartVarModeStrings, 6, 0},
    {"Grain start var", kPct, 0, 100, 68, kLog, nullptr, 0, 0},
    {"Grain start var rate", kAudioUnitParameterUnit_Generic, 0, 5, 0.4f, 0, nullptr, 0, 0},
    {"Grain end", kPct, 0, 100, 100, kLog, nullptr, 0, 0},
    {"Grain end var", kPct, 0, 100, 0, kLog, nullptr, 0, 0},
    {"Grain spacing", kPct, 1, 1000, 20, kLog, nullptr, 0, 0},
    {"Grain spacing var", kPct, 0, 100, 3, kLog, nullptr, 0, 0},
    {"Grain amplitude", kDB, -60, 0, 0, 0, nullptr, 0, 0},
    {"Grain amplitude var", kDB, 0, 60, 0, 0, nullptr, 0, 0},
    {"Grain fade", kPct, 0, 100, 100, 0, nullptr, 0, 0},
    {"Dry mix", kDB, -60, 0, -60, 0, nullptr, 0, 0},
    {"Grain transposition", kAudioUnitParameterUnit_Cents, -2400, 2400, 0, 0, nullptr, 0, 0},
    {"Grain transposition var", kAudioUnitParameterUnit_Cents, 0, 2400, 0, 0, nullptr, 0, 0},
    {"Gain", kDB, -60, 10, 0, 0, nullptr, 0, 0},
};

Quembrol::Quembrol(AudioComponentInstance instance) : VornEffect(instance, kParameters, kNumberOfParameters, false) {}

AUKernelBase* Quembrol::NewKernel() { return new QuembrolKernel(this); }

void Quembrol::ReportParameter(AudioUnitParameterID id, float value)
{
    AUEffectBase::SetParameter(id, value);
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_ParameterValueChange;
    event.mArgument.mParameter.mAudioUnit = GetComponentInstance();
    event.mArgument.mParameter.mParameterID = id;
    event.mArgument.mParameter.mScope = kAudioUnitScope_Global;
    event.mArgument.mParameter.mElement = 0;
    AUEventListenerNotify(nullptr, nullptr, &event);
}

Quembrol::QuembrolKernel::QuembrolKernel(Quembrol* audioUnit) : VornKernel(audioUnit)
{
    const double rate = GetSampleRate();
    R_ = rate >= 1.0 ? int(rate) : 44100;
    // Ten seconds of capture, plus one second for the largest start preroll and one for
    // the end to be detected, so a ten-second sample is whole and never overwritten.
    recordRingLength_ = 12 * R_;
    sampleBufferLength_ = recordRingLength_;
    outputRingLength_ = 2 * recordRingLength_;
    W_ = R_ * 10 / 1000;
    if (W_ < 1) W_ = 1;
    recordRing_.reset(new float[recordRingLength_]());
    sampleBuffer_.reset(new float[std::size_t(4) * sampleBufferLength_]());
    grainBuffer_.reset(new float[sampleBufferLength_]());
    outputRing_.reset(new float[outputRingLength_]());
    rampBuffer_.reset(new float[sampleBufferLength_]());
    ClearState();
}

Quembrol::QuembrolKernel::~QuembrolKernel()
{
    if (Owner().Shared().paramSetter == this) Owner().Shared().paramSetter = nullptr;
}

void Quembrol::QuembrolKernel::ClearBuffers()
{
    std::memset(recordRing_.get(), 0, sizeof(float) * recordRingLength_);
    std::memset(sampleBuffer_.get(), 0, sizeof(float) * sampleBufferLength_);
    std::memset(grainBuffer_.get(), 0, sizeof(float) * sampleBufferLength_);
    std::memset(outputRing_.get(), 0, sizeof(float) * outputRingLength_);
}

void Quembrol::QuembrolKernel::ClearState()
{
    writePos_ = scanPos_ = outputReadPos_ = nextGrainOffset_ = peakPos_ = sampleLength_ = 0;
    belowThresholdCount_ = enteredStatus_ = grainPos_ = maxSampleSamples_ = 0;
    sampleLoaded_ = false;
    sampleStart_ = sampleEnd_ = -1;
    lastStatus_ = 99;
    lastGrainStart_ = -99.0f;
    lastMaxSampleLength_ = 0.0f;
    pingPongDirection_ = 1;
    startCarry_ = 0.0;
    maxGrainStart_ = 0;
    SharedState& shared = Owner().Shared();
    shared.samplesSearched = shared.randWalkInSamples = 0;
    shared.randWalkRate = 0.0f;
    shared.paramSetter = nullptr;
    shared.captureStart = shared.captureEnd = shared.lastLoud = -1;
    shared.endPending = false;
    shared.searchedUntil = 0;
    clock_ = writeTime_ = 0;
}

void Quembrol::QuembrolKernel::Reset()
{
    ClearBuffers();
    ClearState();
    std::srand(unsigned(std::time(nullptr)));
}

int Quembrol::QuembrolKernel::Wrap(long long index) const
{
    long long r = index % recordRingLength_;
    if (r < 0) r += recordRingLength_;
    return int(r);
}

int Quembrol::QuembrolKernel::Samples(float ms) const { return int(double(R_) * double(ms) / 1000.0); }

// Whole samples of a movement of the grain start, the fraction carried to the next call:
// a slow rate or short blocks still move the start at the rate set instead of not at all.
int Quembrol::QuembrolKernel::Advance(double move)
{
    const double total = move + startCarry_;
    const double whole = std::trunc(total);
    startCarry_ = total - whole;
    return int(whole);
}

long long Quembrol::QuembrolKernel::TimeOf(int index) const
{
    long long back = (writePos_ - index + recordRingLength_) % recordRingLength_;
    if (back > recordRingLength_ / 2) back -= recordRingLength_;  // ahead of the write position
    return writeTime_ - back;
}

int Quembrol::QuembrolKernel::IndexOf(long long time, bool recorded) const
{
    // With `recorded`, a time this ring has not recorded yet is taken at its write position.
    const long long back = writeTime_ - time;
    return recorded && back <= 0 ? writePos_ : Wrap((long long)writePos_ - back);
}

// Written and not yet scanned, counted from the scan position. Counting (rather than
// comparing positions) keeps write == scan as "nothing new" when the window wraps the
// ring's end, where the comparison took it for complete and the scan ran on for good.
int Quembrol::QuembrolKernel::Unscanned() const
{
    return (writePos_ - scanPos_ + recordRingLength_) % recordRingLength_;
}

// The window is complete once the writer has reached its last position.
bool Quembrol::QuembrolKernel::WindowComplete() const { return Unscanned() >= W_; }

float Quembrol::QuembrolKernel::ScanWindow()
{
    float peak = 0.0f;
    const float* ring = recordRing_.get();
    for (int i = 0; i < W_; ++i) {
        scanPos_ = (scanPos_ + 1) % recordRingLength_;
        if (ring[scanPos_] > peak) {
            peak = ring[scanPos_];
            peakPos_ = scanPos_;
        }
    }
    return peak;
}

void Quembrol::QuembrolKernel::CopySample()
{
    if (sampleStart_ < 0) sampleStart_ = Wrap(sampleEnd_ - (long long)maxSampleSamples_);
    const int start = Wrap(sampleStart_), end = Wrap(sampleEnd_);
    const float* ring = recordRing_.get();
    float* sample = sampleBuffer_.get();
    int length = 0;
    if (end >= start) {
        length = end - start;
        std::memcpy(sample, ring + start, sizeof(float) * length);
    } else {
        const int first = recordRingLength_ - start;
        std::memcpy(sample, ring + start, sizeof(float) * first);
        std::memcpy(sample + first, ring, sizeof(float) * end);
        length = first + end;
    }
    sampleLength_ = length;
    maxGrainStart_ = sampleLength_ - Samples(p_.grainDuration);
}

void Quembrol::QuembrolKernel::MoveStatus(int status)
{
    status_ = status;
    Owner().ReportParameter(kSampleStatus, float(status));
}

void Quembrol::QuembrolKernel::Process(const Float32* source, Float32* destination, UInt32 frameCount, UInt32, bool&)
{
    const int frames = int(frameCount);
    SharedState& shared = Owner().Shared();
    const int s = int(Param(kSampleStatus));
    p_.startMode = int(Param(kSampleStartMode));
    // Levels in dB are compared with and applied to amplitudes: amplitude decibels.
    p_.threshold = DecibelsToAmplitude(Param(kTriggerThresholdLevel));
    p_.startPreroll = Param(kTriggerStartPreroll);
    const float startDelay = Param(kSampleTiming);
    p_.stopMode = int(Param(kSampleStopMode));
    p_.stopPreroll = Param(kTriggerStopPreroll);
    p_.belowDuration = Param(kTriggerBelowThreshDur);
    const float maxLength = Param(kMaxSampleLength);
    p_.granulationMode = int(Param(kSubsampleMode));
    p_.grainDuration = Param(kSubsampleDuration);
    p_.grainStart = Param(kGrainStart);
    p_.startVarMode = int(Param(kGrainStartVarMode));
    p_.grainStartVar = Param(kGrainStartVar);
    p_.rate = Param(kGrainStartVarRate);
    p_.grainEnd = Param(kGrainEnd);
    p_.grainEndVar = Param(kGrainEndVar);
    p_.spacing = Param(kGrainSpacing);
    p_.spacingVar = Param(kGrainSpacingVar);
    p_.amplitude = Param(kGrainAmplitude);
    p_.amplitudeVar = Param(kGrainAmplitudeVar);
    p_.fade = Param(kGrainFade);
    p_.dryDb = Param(kDryGain);
    p_.interval = Param(kVoice1Interval);
    p_.intervalVar = Param(kVoice1IntervalVar);
    p_.gainDb = Param(kGain);

    // 1. status change and writer role
    const bool changed = s != lastStatus_;
    const int previous = lastStatus_;
    if (!shared.paramSetter) shared.paramSetter = this;
    const bool writer = shared.paramSetter == this;
    if (writer) ++shared.callSerial;

    // 2, 3. derived values
    if (maxLength != lastMaxSampleLength_) {
        lastMaxSampleLength_ = maxLength;
        maxSampleSamples_ = int(double(R_) * double(maxLength));
    }
    if (p_.grainStart != lastGrainStart_) {
        lastGrainStart_ = p_.grainStart;
        if (sampleLoaded_) {
            maxGrainStart_ = sampleLength_ - Samples(p_.grainDuration);
            grainPos_ = int(float(maxGrainStart_) * p_.grainStart / 100.0f);
            startCarry_ = 0.0;
            if (grainPos_ < 0) grainPos_ = 0;
        }
    }

    // 4. off: discard everything
    if (changed) {
        // Straight from a loaded sample to waiting for the end (another channel started the
        // capture in this call, or the status was chosen by hand): a new capture, not the
        // old one's start and end again. The old sample sounds on until the new one loads.
        if (s == kReadyForEnd && lastStatus_ == kSampleLoaded) {
            if (shared.captureEnd >= 0) shared.captureStart = shared.captureEnd = shared.lastLoud = -1;
            shared.endPending = false;
            sampleStart_ = sampleEnd_ = -1;
            belowThresholdCount_ = 0;
            scanPos_ = writePos_;
        }
        lastStatus_ = s;
        if (s == kOff) {
            sampleLoaded_ = false;
            ClearBuffers();
            shared.samplesSearched = shared.randWalkInSamples = 0;
            shared.randWalkRate = 0.0f;
            shared.captureStart = shared.captureEnd = shared.lastLoud = -1;
            shared.endPending = false;
            sampleStart_ = sampleEnd_ = -1;
            pingPongDirection_ = 1;
            startCarry_ = 0.0;
            scanPos_ = writePos_;
        }
    }
    status_ = s;

    // 5. recording; also in the call in which another channel ended the capture, so that
    // this channel's ring holds the stretch up to the end that channel found
    if (s == kReadyForStart || s == kReadyForEnd || (changed && s == kSampleLoaded && previous == kReadyForEnd)) {
        int done = 0;
        while (done < frames) {
            int run = recordRingLength_ - writePos_;
            if (run > frames - done) run = frames - done;
            float* into = recordRing_.get() + writePos_;
            std::memcpy(into, source + done, sizeof(float) * run);
            // A non-finite input sample would be replayed by every grain that crosses it.
            for (int i = 0; i < run; ++i)
                if (!std::isfinite(into[i])) into[i] = 0.0f;
            writePos_ = (writePos_ + run) % recordRingLength_;
            done += run;
        }
        writeTime_ = clock_ + frames;
    }

    // 6. waiting for the start
    if (status_ == kReadyForStart) {
        if (writer) shared.samplesSearched = 0;
        if (changed) {
            shared.captureStart = shared.captureEnd = shared.lastLoud = -1;
            shared.endPending = false;
            sampleStart_ = sampleEnd_ = -1;
            belowThresholdCount_ = 0;
            scanPos_ = writePos_;
            enteredStatus_ = kReadyForStart;
            startDelayCountdown_ = int(double(R_) * double(startDelay));
        }
        if (p_.startMode == 0) {
            while (WindowComplete()) {
                if (ScanWindow() > p_.threshold) {
                    sampleStart_ = Wrap((long long)peakPos_ - Samples(p_.startPreroll));
                    shared.captureStart = TimeOf(sampleStart_);
                    MoveStatus(kReadyForEnd);
                    enteredStatus_ = kReadyForEnd;
                    break;
                }
            }
        } else if (startDelayCountdown_ > 0) {
            startDelayCountdown_ -= frames;
        } else {
            sampleStart_ = writePos_;
            shared.captureStart = writeTime_;
            MoveStatus(kReadyForEnd);
            enteredStatus_ = kReadyForEnd;
        }
    }

    // 7. waiting for the end
    if (status_ == kReadyForEnd) {
        if (enteredStatus_ != kReadyForEnd) {
            enteredStatus_ = kReadyForEnd;
            // Another channel started the capture: the same moment in this channel's ring.
            if (sampleStart_ < 0 && shared.captureStart >= 0) sampleStart_ = IndexOf(shared.captureStart, false);
            if (sampleStart_ < 0)
                sampleStart_ = p_.startMode == 0 ? Wrap((long long)writePos_ - Samples(p_.startPreroll)) : writePos_;
        }
        bool endFound = false;
        if (writer && shared.endPending) {
            shared.endPending = false;
            sampleEnd_ = IndexOf(shared.captureEnd, true);
            endFound = true;
        }
        // The count as the writer saw it at the start of this call: channels after it in
        // the call must not reach the maximum length one call before it does.
        const int searched = shared.searchedUntil > clock_ ? shared.samplesSearched - int(shared.searchedUntil - clock_)
                                                           : shared.samplesSearched;
        if (p_.stopMode == 0) {
            // Every window is scanned once it and the stop preroll after it are recorded,
            // as many as a call brings: the end is found when it is heard whatever the
            // host's block size, and an end a preroll after the quiet lies in what has been
            // recorded. The maximum length counts every call's frames, so short blocks do not
            // stretch it past the record ring.
            const int lead = std::max(0, Samples(p_.stopPreroll));
            // A quiet stretch ends the capture only where every channel has been scanned: the
            // channels after this one in the call are not yet, so only the last channel
            // decides, and with several channels it leaves the loading to the next call.
            const UInt32 kernels = Owner().GetNumberOfKernels();
            const bool last = kernels <= 1 || Owner().GetKernel(kernels - 1) == this;
            if (shared.runsSerial != shared.callSerial) {
                shared.runsSerial = shared.callSerial;
                shared.loudAtCallStart = shared.lastLoud;
                shared.runs = 0;
                shared.runsOverflow = false;
            }
            int openRun = -1;  // this channel's run of loud windows in this call
            bool scanned = false;
            while (!endFound && !shared.endPending && Unscanned() >= W_ + lead) {
                const float peak = ScanWindow();
                scanned = true;
                if (maxSampleSamples_ < searched) {
                    sampleEnd_ = Wrap((long long)sampleStart_ + maxSampleSamples_);
                    endFound = true;
                } else if (peak < p_.threshold) {
                    belowThresholdCount_ += W_;
                    openRun = -1;
                    const long long at = TimeOf(scanPos_);
                    long long loud = shared.lastLoud;
                    if (kernels > 1 && !shared.runsOverflow) {
                        // The latest loud window up to this one in any channel; the quiet
                        // before the capture's start does not count.
                        loud = std::max(shared.loudAtCallStart, shared.captureStart);
                        for (int r = 0; r < shared.runs; ++r)
                            if (shared.runStart[r] <= at) loud = std::max(loud, std::min(at, shared.runEnd[r]));
                    }
                    const long long quiet = loud < 0 ? belowThresholdCount_ : at - loud;
                    if (last && belowThresholdCount_ > Samples(p_.belowDuration) && quiet > Samples(p_.belowDuration)) {
                        const int end = Wrap((long long)scanPos_ + Samples(p_.stopPreroll));
                        if (kernels <= 1) {
                            sampleEnd_ = end;
                            endFound = true;
                        } else {
                            shared.captureEnd = TimeOf(end);
                            shared.endPending = true;
                        }
                    }
                } else {
                    belowThresholdCount_ = 0;
                    const long long at = TimeOf(scanPos_);
                    shared.lastLoud = std::max(shared.lastLoud, at);
                    if (!last) {
                        if (openRun >= 0) {
                            shared.runEnd[openRun] = at;
                        } else if (shared.runs < SharedState::kMaxLoudRuns) {
                            openRun = shared.runs++;
                            shared.runStart[openRun] = shared.runEnd[openRun] = at;
                        } else {
                            shared.runsOverflow = true;
                        }
                    }
                }
            }
            if (!scanned && !endFound && !shared.endPending && maxSampleSamples_ < searched) {
                sampleEnd_ = Wrap((long long)sampleStart_ + maxSampleSamples_);
                endFound = true;
            }
        } else if (!endFound && maxSampleSamples_ < searched) {
            sampleEnd_ = Wrap((long long)sampleStart_ + maxSampleSamples_);
            endFound = true;
        }
        if (endFound) {
            shared.captureEnd = TimeOf(sampleEnd_);
            CopySample();
            sampleLoaded_ = true;
            MoveStatus(kSampleLoaded);
        }
        if (writer) {
            shared.samplesSearched += frames;
            shared.searchedUntil = clock_ + frames;
        }
    }

    // 8. loaded (also when chosen by hand)
    if (status_ == kSampleLoaded && (!sampleLoaded_ || sampleEnd_ < 0)) {
        // Chosen by hand before any start was taken: load the last maximum length recorded.
        if (sampleStart_ < 0) sampleStart_ = Wrap((long long)writePos_ - maxSampleSamples_);
        if (sampleEnd_ < 0 && shared.captureEnd >= 0) {
            // Another channel found the end: the same moment, or as far as this ring got.
            sampleEnd_ = IndexOf(shared.captureEnd, true);
        } else if (sampleEnd_ < 0) {
            if (p_.startMode == 0 && scanPos_ > 0)
                sampleEnd_ = Wrap((long long)scanPos_ + Samples(p_.stopPreroll));
            else
                sampleEnd_ = Wrap((long long)sampleStart_ + maxSampleSamples_);
        }
        CopySample();
        sampleLoaded_ = true;
    }

    // 11. output
    if (sampleLoaded_ && status_ >= kReadyForStart) {
        Granulate(source, destination, frames);
    } else if (p_.dryDb == -60.0f) {
        vDSP_vclr(destination, 1, frameCount);
    } else {
        const float dry = DecibelsToAmplitude(p_.dryDb);
        vDSP_vsmul(source, 1, &dry, destination, 1, frameCount);
    }

    // 12.
    enteredStatus_ = status_;
    clock_ += frames;
}

void Quembrol::QuembrolKernel::Reflect(int& direction)
{
    const int top = maxGrainStart_ > 0 ? maxGrainStart_ : 0;
    if (grainPos_ < 0) {
        grainPos_ = -grainPos_;
        direction = -direction;
    } else if (grainPos_ > top) {
        grainPos_ = 2 * top - grainPos_;
        direction = -direction;
    }
    if (grainPos_ < 0) grainPos_ = 0;
    if (grainPos_ > top) grainPos_ = top;
}

void Quembrol::QuembrolKernel::Granulate(const Float32* source, Float32* destination, int f)
{
    SharedState& shared = Owner().Shared();
    const bool writer = shared.paramSetter == this;
    const int top = maxGrainStart_ > 0 ? maxGrainStart_ : 0;
    const int mode = p_.startVarMode;
    const float rate = p_.rate;

    // 1. random walk of the start
    if (mode == 5) {
        if (shared.randWalkInSamples <= 0) {
            if (rate > 0.0f) {
                // A rate just above 0 holds the target longer than an int counts.
                const float hold = float(R_) / rate;
                shared.randWalkInSamples = hold < 2147483648.0f ? int(hold) : INT_MAX;
                float target = RandomBipolar() * p_.grainStartVar + p_.grainStart;
                if (target < 0.0f) target = -target;
                if (target > 100.0f) target = 200.0f - target;
                shared.randWalkRate = (target - p_.grainStart) / 100.0f * float(maxGrainStart_) * rate / float(R_);
            } else {
                shared.randWalkRate = 0.0f;  // a rate of 0 holds the position
            }
        }
        if (shared.randWalkInSamples != 0) {
            grainPos_ += Advance(double(shared.randWalkRate) * double(f));
            int direction = 1;
            Reflect(direction);
            if (direction < 0) {
                shared.randWalkRate = -shared.randWalkRate;
                startCarry_ = -startCarry_;
            }
        }
        if (writer) shared.randWalkInSamples -= f;
    }

    // 2. grains with onsets in this call
    int spacing = 0;
    float* grain = grainBuffer_.get();
    const float* sample = sampleBuffer_.get();
    while (nextGrainOffset_ < f) {
        int s = grainPos_;
        switch (mode) {
        case 1:
            if (p_.grainStartVar != 0.0f)
                s = int(float(maxGrainStart_) * (RandomBipolar() * p_.grainStartVar + p_.grainStart) / 100.0f);
            break;
        case 2:
            s = grainPos_ + int(float(nextGrainOffset_) * rate);
            if (s > maxGrainStart_) s -= maxGrainStart_;
            break;
        case 3:
            s = grainPos_ - int(float(nextGrainOffset_) * rate);
            if (s < 0) s += maxGrainStart_;
            break;
        case 4:
            grainPos_ += pingPongDirection_ * int(float(spacing) * rate);
            Reflect(pingPongDirection_);
            s = grainPos_;
            break;
        default:
            break;
        }
        if (s > top) s = top;
        if (s < 0) s = 0;

        int e = 0;
        if (p_.granulationMode == 1) {
            e = s + Samples(p_.grainDuration);
        } else {
            const float g = p_.grainEndVar == 0.0f ? p_.grainEnd : RandomBipolar() * p_.grainEndVar + p_.grainEnd;
            e = int(float(sampleLength_) * g / 100.0f);
        }
        if (e > sampleLength_) e = sampleLength_;
        if (e < s) e = s;
        const int L = e - s;

        if (p_.interval == 0.0f && p_.intervalVar == 0.0f) {
            std::memcpy(grain, sample + s, sizeof(float) * L);
        } else if (L > 0) {
            const float t = p_.intervalVar != 0.0f ? RandomBipolar() * p_.intervalVar + p_.interval : p_.interval;
            const float q = std::pow(1.0594630944f, t / 100.0f);
            const float zero = 0.0f;
            vDSP_vramp(&zero, &q, rampBuffer_.get(), 1, L);
            // Only positions inside the sample buffer are interpolated; a grain transposed
            // up far enough to run past it continues in silence.
            const int available = sampleBufferLength_ - s;
            int inside = L;
            while (inside > 0 && !(rampBuffer_[inside - 1] < float(available - 1))) --inside;
            if (inside > 0) vDSP_vlint(sample + s, rampBuffer_.get(), 1, grain, 1, inside, available);
            if (inside < L) vDSP_vclr(grain + inside, 1, L - inside);
        }

        if (p_.fade > 0.0f) {
            const int F = int(float(L) * p_.fade / 200.0f);
            for (int i = 0; i < F; ++i) {
                const float g = float(i) / float(F);
                grain[i] *= g;
                grain[L - 1 - i] *= g;
            }
        }

        float A = 1.0f;
        if (p_.amplitudeVar != 0.0f)
            A = DecibelsToAmplitude(RandomBipolar() * p_.amplitudeVar + p_.amplitude);
        else if (p_.amplitude != 0.0f)
            A = DecibelsToAmplitude(p_.amplitude);

        int position = (outputReadPos_ + nextGrainOffset_) % outputRingLength_;
        float* ring = outputRing_.get();
        for (int done = 0; done < L;) {
            int run = outputRingLength_ - position;
            if (run > L - done) run = L - done;
            if (A == 1.0f)
                vDSP_vadd(grain + done, 1, ring + position, 1, ring + position, 1, run);
            else
                vDSP_vsma(grain + done, 1, &A, ring + position, 1, ring + position, 1, run);
            done += run;
            position = (position + run) % outputRingLength_;
        }

        const float ratio = p_.spacingVar == 0.0f ? p_.spacing / 100.0f
                                                  : RandomBipolar() * p_.spacingVar / 100.0f + p_.spacing / 100.0f;
        int D = int(float(L) * ratio);
        if (D <= 0) D = 1;
        if (D > outputRingLength_) D = outputRingLength_ - 1;
        nextGrainOffset_ += D;
        spacing = D;
    }

    // 3. output and ring release
    const bool withDry = p_.dryDb != -60.0f;
    const float dry = DecibelsToAmplitude(p_.dryDb);
    const float G = DecibelsToAmplitude(p_.gainDb);
    float* ring = outputRing_.get();
    for (int i = 0; i < f; ++i) {
        const int cell = (outputReadPos_ + i) % outputRingLength_;
        const float wet = G * ring[cell];
        destination[i] = withDry ? dry * source[i] + wet : wet;
        ring[cell] = 0.0f;
    }
    outputReadPos_ = (outputReadPos_ + f) % outputRingLength_;
    nextGrainOffset_ -= f;
    if (nextGrainOffset_ < 0) nextGrainOffset_ = 0;

    // 4. start movement
    // A step larger than the whole range (short sample, high rate) wraps as often as it
    // needs to, so the position never runs off.
    if (mode == 2) {
        grainPos_ += Advance(double(f) * double(rate));
        if (grainPos_ > maxGrainStart_) grainPos_ = top > 0 ? (grainPos_ - maxGrainStart_) % top : 0;
    } else if (mode == 3) {
        grainPos_ -= Advance(double(f) * double(rate));
        if (grainPos_ < 0) grainPos_ = top > 0 ? ((grainPos_ + maxGrainStart_) % top + top) % top : 0;
    } else if (mode == 4) {
        grainPos_ += pingPongDirection_ * int(float(spacing) * rate);
        Reflect(pingPongDirection_);
    }
    if (grainPos_ < 0) grainPos_ = 0;

    // 5. start report
    if (mode >= 2) {
        // A sample no longer than one grain has no room to move: its start is 0 percent.
        float P = maxGrainStart_ > 0 ? float(grainPos_) * 100.0f / float(maxGrainStart_) : 0.0f;
        if (mode <= 3) {
            if (!(P > 0.0f && P < 100.0f)) P = 100.0f;
        } else {
            P = P < 0.0f ? 0.0f : (P > 100.0f ? 100.0f : P);
        }
        if (writer) Owner().ReportParameter(kGrainStart, P);
        lastGrainStart_ = P;
    } else {
        lastGrainStart_ = p_.grainStart;
    }
}

AUDIOCOMPONENT_ENTRY(Quembrol)
