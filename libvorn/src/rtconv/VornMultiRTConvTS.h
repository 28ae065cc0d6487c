#pragma once
// rtconv::MultiRTConvThreadSafe: the matrix of convolvers with a hand-over
// between the message threads and the audio thread.
//
// Message threads (serialised among themselves by a mutex the audio thread
// never takes): a setter stores the requested state and prepares, off the
// audio thread, the engine that plays it. Spectra of responses that did not
// change are shared with the engine in use, so a load transforms only the
// response it changes. When the engine refuses the state (a block size that is
// not a power of two, a response too short for truncation, ...) the setter
// returns false, GetLastError() says why, and the previous state stays.
//
// The input history lives here, not in an engine: every engine reads the same
// rings, so a rebuilt engine convolves the whole past, not only the input
// since the change.
//
// Audio thread: Process takes the prepared engine at the start of a block and
// runs it beside the one in use until each of its partitions has produced a
// full frame (the engine's warm-up). Then outputs whose response is unchanged
// go over to it as they are (the two are the same convolution), and the
// others cross-fade over CrossfadeTimeMs. Retired engines go back to the
// message side through a small lock-free list and are deleted there.
#include "rtconv/VornMultiRTConv.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rtconv {

class MultiRTConvThreadSafe : public tarnodsp::SignalProcessing {
public:
    static constexpr unsigned MaxFir = 64;
    static constexpr float CrossfadeTimeMs = 30.f;
    static const _CostsOfProcessingTasks DefaultTaskCosts;  // 40, 40, 40, 90, 90, 105, 110

    // The requested state of the engine.
    struct RTConvTSParams {
        unsigned irBlockSize = 0;
        std::string globalNormalizationMode;
        std::vector<uint32_t> localNormalization;  // 1 = normalise
        std::string globalRoundMode;
        std::vector<std::string> localRoundModes;
        _CostsOfProcessingTasks costs = DefaultTaskCosts;
        std::vector<std::vector<float>> firs;  // samples last requested per slot
        std::vector<uint32_t> hasFir;          // 1 while the slot's response is in use
    };

    // Throws TarnoDspException when numInputs x numFir is 0 or above 64.
    MultiRTConvThreadSafe(unsigned numInputs, unsigned numFir, unsigned irBlockSize);
    ~MultiRTConvThreadSafe() override;
    MultiRTConvThreadSafe(MultiRTConvThreadSafe const&) = delete;
    MultiRTConvThreadSafe& operator=(MultiRTConvThreadSafe const&) = delete;

    // ---- message threads: each builds a new engine (allocates, never blocks the audio thread)
    bool SetIRBlockSize(unsigned blockSize);
    bool SetFirGlobalNormalizationMode(const char* name);
    bool SetFirLocalNormalizationMode(unsigned f, bool on);
    bool SetFirGlobalRoundMode(const char* name);
    bool SetFirLocalRoundMode(unsigned f, const char* name);
    bool SetCosts(_CostsOfProcessingTasks costs);
    bool SetFIR(const float* samples, unsigned numSamples, unsigned f);
    // Sample k of the response is samples[channel + k * numChannels].
    bool SetFIRFromInterleavedBuffer(const float* samples, unsigned numFrames, unsigned f, unsigned numChannels,
                                     unsigned channel);
    bool DeleteFir(unsigned f);
    // Keeps the history: the convolvers' Clear does nothing either.
    void Clear() override;
    // While set, a setter rebuilds even when its value is already in force.
    void ForceParametersUpdate(bool force);

    // Main thread, host's signal set-up: rate and vector size.
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;

    // Any message thread: the state of the last engine built.
    RTConv::_RTConvInfos GetInfos() const;
    unsigned GetIrBlockSize() const;
    unsigned GetLatencyInSamples() const;
    float GetLatencyInMilliseconds() const;
    std::string GetLastError() const;
    RTConvTSParams GetParameters() const;
    // Any message thread: deletes the engines the audio thread has let go of.
    // True while another engine than the one in use is still alive (waiting,
    // warming up or fading), or while a rebuild holds the message side, so
    // that a later call will have more to release. Never blocks.
    bool ReleaseRetired();

    // Audio thread; allocates nothing, takes no lock, never throws.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    unsigned GetNumFir() const { return numFir; }

    // Smallest history ring per input, in samples (a power of two).
    static constexpr unsigned MinHistoryLength = 1u << 16;

protected:
    // One mirrored ring of 2 x capacity samples per input, and where each
    // input's next vector goes. Written by the audio thread only.
    struct History {
        History(unsigned numInputs, unsigned capacity);
        void Write(unsigned input, const float* x, unsigned n, float limit);
        // The most recent samples of `from`, so that this ring continues it.
        void ContinueFrom(const History& from);
        unsigned capacity;
        std::vector<std::vector<float>> rings;
        std::vector<unsigned> positions;
        bool filled = false;  // holds the past (set when it starts being written)
    };
    struct Engine {
        std::unique_ptr<MultiRTConv> conv;
        std::shared_ptr<History> history;
        std::vector<const FirSpectra*> spectra;  // by slot: what each output convolves with
        std::vector<uint8_t> unchanged;          // by slot, against the engine in use (audio thread)
        std::vector<float> scratch;              // outputs while warming up and fading in
        std::vector<float*> scratchPointers;
        unsigned vectorSize = 0;
        unsigned irBlockSize = 0;
        unsigned warmUpVectors = 0;
        unsigned fadeLength = 1;
        std::atomic<int>* alive = nullptr;  // counts the engines built and not yet deleted
        Engine() = default;
        Engine(Engine const&) = delete;
        Engine& operator=(Engine const&) = delete;
        ~Engine()
        {
            if (alive) alive->fetch_sub(1, std::memory_order_relaxed);
        }
    };
    static constexpr int NumRetiredSlots = 4;

    void initializeParameters(RTConvTSParams& record);
    // Builds an engine from the record; false with lastError on refusal.
    std::unique_ptr<Engine> buildEngine(const RTConvTSParams& record);
    // Builds from `candidate` and publishes; on success it becomes the applied record.
    bool commit(RTConvTSParams const& candidate);
    void collectRetired();
    // Audio thread: hand an engine back to the message side (kept locally
    // while the shared slots are full).
    void retire(Engine* e);
    void flushRetired();
    void takeIncoming(unsigned long numFrames);

    unsigned numFir;
    unsigned configuredVectorSize = 0;

    mutable std::mutex messageMutex;  // message threads only
    RTConvTSParams applied;
    bool force = false;
    std::string lastError;
    std::string vectorSizeError;  // outcome of the last SetMaxBlockSize that rebuilt
    RTConv::_RTConvInfos infos;
    unsigned irBlockSizeInUse = 0;
    unsigned latencySamples = 0;
    float latencyMs = 0.f;
    std::shared_ptr<History> latestHistory;
    std::vector<FirSpectraPtr> latestSpectra;

    std::atomic<int> liveEngines{0};
    std::atomic<Engine*> incoming{nullptr};
    std::atomic<Engine*> retired[NumRetiredSlots];

    // Audio thread only.
    Engine* current = nullptr;
    Engine* warming = nullptr;  // prepared engine running beside `current`
    // By input: a skipped input's convolvers do not advance, so each input
    // warms up and fades over vectors of its own.
    unsigned warmedVectors[MultiRTConv::MaxChannels] = {};
    unsigned fadePosition[MultiRTConv::MaxChannels] = {};
    unsigned idleVectors = 0;  // vectors in a row with every input skipped
    Engine* toRetire[NumRetiredSlots] = {};
};

}  // namespace rtconv
