#pragma once
// rtconv::MultiRTConvThreadSafe: the matrix of convolvers with a hand-over
// between the message threads and the audio thread.
//
// Message threads (any number, serialised among themselves by a mutex the
// audio thread never takes): every setter updates the requested state and
// builds a complete new engine from it right there, off the audio thread, so
// partitions and spectra are never allocated or computed inside Process. The
// finished engine is published through one atomic pointer. When the engine
// refuses the new state (a block size that is not a power of two, a response
// too short for truncation, ...) the setter returns false, GetLastError()
// says why, and the previous state stays in force.
//
// Audio thread: Process picks up the newest engine at the start of a block and
// cross-fades from the old engine's output to the new one over
// CrossfadeTimeMs, so a response change never clicks. Retired engines go back
// to the message side through a small lock-free list and are deleted there.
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
    // Restarts the convolution history (a fresh engine, without cross-fade
    // when the vector size changed).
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

    // Audio thread; allocates nothing, takes no lock, never throws.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    unsigned GetNumFir() const { return numFir; }

protected:
    struct Engine {
        std::unique_ptr<MultiRTConv> conv;
        std::vector<float> scratch;  // old engine's outputs during a cross-fade
        std::vector<float*> scratchPointers;
        unsigned vectorSize = 0;
        unsigned fadeLength = 1;
    };
    static constexpr int NumRetiredSlots = 4;

    void initializeParameters(RTConvTSParams& record);
    // Builds an engine from the record; false with lastError on refusal.
    std::unique_ptr<Engine> buildEngine(const RTConvTSParams& record);
    // Builds from `candidate` and publishes; on success it becomes the applied record.
    bool commit(RTConvTSParams const& candidate);
    void collectRetired();
    bool retire(Engine* e);
    int freeRetiredSlots() const;

    unsigned numFir;
    unsigned configuredVectorSize = 0;

    mutable std::mutex messageMutex;  // message threads only
    RTConvTSParams applied;
    bool force = false;
    std::string lastError;
    RTConv::_RTConvInfos infos;
    unsigned irBlockSizeInUse = 0;
    unsigned latencySamples = 0;
    float latencyMs = 0.f;

    std::atomic<Engine*> incoming{nullptr};
    std::atomic<Engine*> retired[NumRetiredSlots];

    // Audio thread only.
    Engine* current = nullptr;
    Engine* fadingOut = nullptr;
    unsigned fadePosition = 0;
};

}  // namespace rtconv
