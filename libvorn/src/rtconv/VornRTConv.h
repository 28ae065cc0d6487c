#pragma once
// rtconv::RTConv: one input convolved with up to M impulse responses at once,
// one output per response, by non-uniformly partitioned overlap-save
// convolution. The response is cut into blocks B, B, 2B, 2B, 4B, 4B, ...;
// each pair of equal blocks is one partition task with its own FFT size, and
// the FFT work of the large partitions is cut into resumable steps spread over
// many audio blocks under a per-block cost budget. Latency: 2 * (B - N)
// samples, B the response block size and N the vector size.
//
// Life cycle:
//   construction        no sizes yet; nothing is processed before SetMaxBlockSize.
//   setters, sizes      every response, mode and size setter rebuilds the
//                       partition data at once (the spectra of responses that
//                       did not change are kept): allocates, may throw
//                       TarnoDspException. Never call from the audio thread while
//                       Process may run (MultiRTConvThreadSafe does the hand-over).
//   Process             one vector of exactly N samples; allocates nothing.
//   Clear               does nothing (history is reset only by a rebuild).
#include "TarnoDspAudioBuffer.h"
#include "TarnoDspSignalProcessing.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rtconv {

struct _complex_t {
    float re;
    float im;
};

// One table triple for real transforms of size n.
struct fft_lookup_t {
    float* cosine = nullptr;       // cos(2 pi i / n)
    float* sine = nullptr;         // sin(2 pi i / n)
    unsigned* bitReversal = nullptr;  // i with its log2(n) lowest bits reversed
    // The twiddles of each butterfly stage side by side: entry h + j is
    // cosine / sine [j n / (2h)] of span h (the same values at every n).
    float* stageCosine = nullptr;     // n / 2 entries
    float* stageSine = nullptr;
    // bitReversal[8 p] and bitReversal[16 p], side by side: the fused first
    // passes read only these, and the whole table would crowd the cache.
    unsigned* quadReversal = nullptr;     // n / 8 entries
    unsigned* oddQuadReversal = nullptr;  // n / 16 entries
};

// Unit costs of the incremental steps (arbitrary units, all positive).
struct _CostsOfProcessingTasks {
    int32_t bitReversalCost;
    int32_t butterflyCost;
    int32_t realShuffleCost;
    int32_t oddPreparationCost;
    int32_t oddEvenCombinationCost;
    int32_t multiplyAccumulateCost;
    int32_t inverseShuffleCost;
};
bool operator==(_CostsOfProcessingTasks const& a, _CostsOfProcessingTasks const& b);
inline bool operator!=(_CostsOfProcessingTasks const& a, _CostsOfProcessingTasks const& b) { return !(a == b); }

enum FirGlobalNormalizationMode : int32_t {
    NormalizeEachFir = 0,
    NormalizeAllFir = 1,
    DontNormalizeAnyFir = 2,
    UseLocalNormalization = 3
};
enum FirLocalNormalizationMode : int32_t { NormalizeFir = 0, DontNormalizeFir = 1 };
enum FirGlobalRoundMode : int32_t { TruncateAllFir = 0, ZeroPadAllFir = 1, UseLocalRoundMode = 2 };
enum FirLocalRoundMode : int32_t { TruncateFir = 0, ZeroPadFir = 1 };

// One partition task (index k, block size B_k = B * 2^k).
struct _rtconv_task_t {
    int32_t state = 0;     // 0 idle, 1 start, 2 forward, 3 multiply, 4 inverse, 5 running
    int32_t subState = 0;  // step within the transform in progress
    int32_t firCursor = 0;
    unsigned numFirs = 0;
    std::vector<unsigned> firIndices;
    unsigned partitionIndex = 0;
    unsigned readPosition = 0;
    unsigned partitionSize = 0;
    unsigned partitionMask = 0;
    unsigned doublePartitionMask = 0;
    float scale = 0.f;
    _complex_t* spectrumOlder = nullptr;
    _complex_t* spectrumPrevious = nullptr;
    _complex_t** lowerOlder = nullptr;     // task k - 1's slot, followed through its exchanges
    _complex_t** lowerPrevious = nullptr;
    _complex_t* spectrumCurrent = nullptr;
    _complex_t* workBuffer = nullptr;
    // 0: the spectrum of the frame before the first one is still to be made
    // from the history; 1: the first frame is transformed in full (the lower
    // task has no spectra of the history); 2: steady state.
    int32_t primeStage = 0;
    std::vector<float*> outputsReady;      // M entries, null for slots not served
    std::vector<float*> outputsPending;
    int32_t stageSpan = 1;
    int32_t groupCursor = 0;
    int32_t elementCursor = 0;

    // Storage behind the pointers above.
    std::vector<_complex_t> spectrumStorage[4];
    std::vector<std::vector<float>> outputStorage;
};

// The spectra of one processed response for one block size: immutable once
// built, so convolvers (and rebuilds) that hold the same response share them.
struct FirSpectra {
    unsigned blockSize = 0;
    unsigned numPartitions = 0;
    std::vector<float> samples;                  // the processed response
    std::vector<std::vector<_complex_t>> A, B;   // per partition, B_k bins each
};
using FirSpectraPtr = std::shared_ptr<const FirSpectra>;

// Helpers of the transforms.
bool IsPowerOfTwo(unsigned a);
unsigned ilog2(unsigned a);
bool IsProperFFTSize(unsigned a);
void rtconv_rfft_inplc_notask(_complex_t* x, fft_lookup_t* lookup, unsigned N_r);
void cfft_inplc_over_coef_rtconv_notask(_complex_t* x, float* cosine, float* sine, int stride, int M);
void cfft_bitreversal_over_inplc_rtconv(_complex_t* x, unsigned* bitReversal, int stride, unsigned M);
void rfft_shuffle_after_fft_inplc_rtconv_notask(_complex_t* x, float* cosine, float* sine, int M);

class RTConv : public tarnodsp::SignalProcessing {
public:
    static const _CostsOfProcessingTasks DefaultCosts;
    static constexpr FirGlobalNormalizationMode DefaultFirGlobalNormalizationMode = DontNormalizeAnyFir;
    static constexpr FirLocalNormalizationMode DefaultFirLocalNormalizationMode = DontNormalizeFir;
    static constexpr FirGlobalRoundMode DefaultFirGlobalRoundMode = UseLocalRoundMode;
    static constexpr FirLocalRoundMode DefaultFirLocalRoundMode = ZeroPadFir;
    // Smallest block size the transforms handle (a 4-point real FFT); smaller
    // requests are raised to it.
    static constexpr unsigned MinIrBlockSize = 2;
    // Longest processed response: the lookup serves real FFTs up to 2^19.
    static constexpr unsigned MaxProcessedLength = 1u << 20;

    struct _RTConvInfos {
        unsigned numFir = 0;
        unsigned numFirLoaded = 0;
        unsigned vectorSize = 0;
        unsigned irBlockSize = 0;
        unsigned latencyInSamples = 0;
        float latencyInMilliseconds = 0.f;
        // An empty record (no convolver initialised yet) reads "each" and "truncate".
        FirGlobalNormalizationMode globalNormalizationMode = NormalizeEachFir;
        FirGlobalRoundMode globalRoundMode = TruncateAllFir;
        std::vector<FirLocalNormalizationMode> localNormalizationModes;
        std::vector<FirLocalRoundMode> localRoundModes;
        unsigned maxFirLength = 0;
        std::vector<unsigned> numSamplesTruncated;
        std::vector<unsigned> numSamplesZeroPadded;
        std::vector<unsigned> firLengths;
    };

    RTConv(unsigned numFir, unsigned irBlockSize);
    ~RTConv() override;
    RTConv(RTConv const&) = delete;
    RTConv& operator=(RTConv const&) = delete;

    // Audio thread; exactly N samples of inputs[0] into outputs[0 .. M-1].
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    // N := n, B := max(B, n); rebuilds.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // Each of these rebuilds (allocates; may throw TarnoDspException).
    void SetIRBlockSize(unsigned b);
    void SetFIR(const float* samples, unsigned numSamples, unsigned f);
    void SetFIR(const tarnodsp::AudioBuffer& buffer, unsigned f);
    void DeleteFir(unsigned f);
    void SetFirGlobalNormalizationMode(FirGlobalNormalizationMode mode);
    void SetFirGlobalNormalizationMode(const char* name);
    void SetFirLocalNormalizationMode(unsigned f, FirLocalNormalizationMode mode);
    void SetFirLocalNormalizationMode(unsigned f, bool normalise);
    void SetFirLocalNormalizationMode(unsigned f, const char* name);
    void SetFirGlobalRoundMode(FirGlobalRoundMode mode);
    void SetFirGlobalRoundMode(const char* name);
    void SetFirLocalRoundMode(unsigned f, FirLocalRoundMode mode);
    void SetFirLocalRoundMode(unsigned f, const char* name);
    // Copies the unit costs; the budget follows at the next rebuild.
    void SetCosts(const _CostsOfProcessingTasks& costs);

    static const char* GetFirGlobalNormalizationModeName(int mode);
    static const char* GetFirGlobalRoundModeName(int mode);
    static const char* GetFirLocalRoundModeName(int mode);
    static bool GetFirLocalNormalizationMode(FirLocalNormalizationMode mode);
    static FirGlobalNormalizationMode GetFirGlobalNormalizationMode(const char* name);
    static FirLocalNormalizationMode GetFirLocalNormalizationMode(const char* name);
    static FirGlobalRoundMode GetFirGlobalRoundMode(const char* name);
    static FirLocalRoundMode GetFirLocalRoundMode(const char* name);
    // True when the name is in the table (the parsers above fall back to the
    // default for any other name).
    static bool IsFirGlobalNormalizationModeName(const char* name);
    static bool IsFirGlobalRoundModeName(const char* name);
    static bool IsFirLocalRoundModeName(const char* name);

    bool IsInitialized() const { return initialized; }
    unsigned GetIrBlockSize() const { return irBlockSize; }
    unsigned GetVectorSize() const { return vectorSize; }
    // Largest input magnitude the transforms take without overflowing, for
    // the responses of the last rebuild; larger samples are limited to it.
    float GetInputLimit() const { return inputLimit; }
    unsigned GetNumFirLoaded() const;
    unsigned GetLatencyInSamples() const;
    float GetLatencyInMilliseconds() const;
    unsigned GetNumSamplesTruncated(unsigned f) const;
    unsigned GetNumSamplesZeroPadded(unsigned f) const;
    unsigned GetNumPartitions(unsigned f) const { return numPartitions[f]; }
    unsigned GetProcessedLength(unsigned f) const { return processedLengths[f]; }
    int64_t GetBudgetPerBlock() const { return budgetPerBlock; }
    _RTConvInfos GetInfos() const;

    // Input history kept outside the convolver (a mirrored ring of 2 x capacity
    // samples, capacity a power of two), so that a rebuilt convolver goes on
    // from the same past. The caller writes each vector into the ring before
    // Process. Takes effect at the next rebuild; capacity must be at least the
    // longest processed length. Not for the audio thread.
    void AttachHistory(float* mirroredRing, unsigned capacity);
    // Audio thread: the vector of the next Process is written at this ring
    // position. Call once, before the first Process after a rebuild.
    void AlignHistory(unsigned ringWritePosition);
    // Process calls after a rebuild until every partition's output is the
    // convolution of the whole history.
    unsigned GetWarmUpVectors() const;
    // Spectra of each slot; a rebuild reuses an offered entry whose processed
    // response is unchanged instead of transforming it again.
    const std::vector<FirSpectraPtr>& GetSpectra() const { return slotSpectra; }
    void OfferSpectra(const std::vector<FirSpectraPtr>& spectra);
    // While set, setters only store; clearing it rebuilds once (may throw).
    void SetDeferRebuild(bool defer);

protected:
    bool processTask(_rtconv_task_t* task);

    bool initializeFir(unsigned f);
    void normalizeFir();
    void checkFirMagnitudes();
    bool initializeData();
    void deleteDataButKeepFir();
    void deleteAllFir();
    void rebuild();
    int64_t computeBudget() const;
    int64_t computePrimeExtra() const;
    int64_t fftUnits(int64_t points) const;
    unsigned ringSizeFor(unsigned maxLen) const;
    int64_t exactAverageWork() const;

    // Transforms (resumable ones return true when finished).
    float* fftab_get_cosine(unsigned n);
    float* fftab_get_sine(unsigned n);
    unsigned* cfft_make_bitreversed_table_rtconv(unsigned n);
    bool initializeFFTLookupAndBitrev(unsigned n);
    void deleteLookupTables();
    int32_t allowance(int32_t unitCost) const;
    void charge(int32_t units, int32_t unitCost);

    bool rtconv_rfft(float* in, _complex_t* out, unsigned N_r, _rtconv_task_t* task);
    bool rtconv_rffto(float* in, _complex_t* out, _complex_t* work, _complex_t* lowerA, _complex_t* lowerB,
                      unsigned N_r, _rtconv_task_t* task);
    bool rtconv_rifft(_complex_t* in, float* out, unsigned N_r, _rtconv_task_t* task);
    bool cfft_inplc_over_coef_rtconv(_complex_t* x, float* cosine, float* sine, int stride, unsigned M,
                                     _rtconv_task_t* task);
    bool cifft_inplc_over_coef_rtconv(_complex_t* x, float* cosine, float* sine, int stride, unsigned M,
                                      _rtconv_task_t* task);
    bool rfft_shuffle_after_fft_inplc_rtconv(_complex_t* x, float* cosine, float* sine, unsigned M,
                                             _rtconv_task_t* task);
    bool rfft_shuffle_before_ifft_outplc_bitreversal_rtconv(_complex_t* in, _complex_t* out, unsigned* bitReversal,
                                                            float* cosine, float* sine, int stride, unsigned M,
                                                            _rtconv_task_t* task);
    bool cfft_bitreversal_over_outplc_rtconv(_complex_t* in, _complex_t* out, unsigned* bitReversal, int stride,
                                             unsigned M, _rtconv_task_t* task);
    bool rffto_shuffle_before_fft_outplc_bitreversal_rtconv(float* in, _complex_t* out, unsigned* bitReversal,
                                                            float* cosine, float* sine, int stride, unsigned Q,
                                                            _rtconv_task_t* task);

    fft_lookup_t* lookupFor(unsigned N_r) { return &lookup[ilog2(N_r)]; }

    bool initialized = false;
    unsigned irBlockSize;
    unsigned vectorSize = 0;
    int64_t budgetSpent = 0;
    int64_t budgetLimit = 0;
    int64_t budgetPerBlock = 0;
    std::vector<std::unique_ptr<_rtconv_task_t>> tasks;
    unsigned numTasks = 0;
    unsigned numFir;
    std::vector<unsigned> numPartitions;
    std::vector<std::vector<float>> processedFirs;
    std::vector<tarnodsp::AudioBuffer*> firs;
    std::vector<unsigned> processedLengths;
    unsigned maxFirLength = 0;
    std::vector<FirSpectraPtr> slotSpectra;  // spectra A and B of every partition, by slot
    FirGlobalRoundMode globalRoundMode = DefaultFirGlobalRoundMode;
    std::vector<FirLocalRoundMode> localRoundModes;
    FirGlobalNormalizationMode globalNormalizationMode = DefaultFirGlobalNormalizationMode;
    std::vector<FirLocalNormalizationMode> localNormalizationModes;
    std::vector<float> inputRing;
    unsigned ringMask = 0;
    unsigned writePosition = 0;
    // Ring that the tasks read: inputRing (size maxLen) or the attached history.
    float* ring = nullptr;
    float inputLimit = 1e30f;
    unsigned ringSize = 0;
    unsigned ringOffset = 0;  // history position of engine position 0
    float* historyData = nullptr;
    unsigned historyCapacity = 0;
    bool deferRebuild = false;
    int64_t primeExtra = 0;     // budget per vector for the first frames' extra transforms
    unsigned primeVectorsLeft = 0;
    fft_lookup_t lookup[20];
    std::vector<unsigned*> bitReversalTables;
    std::vector<float*> cosineTables;
    std::vector<float*> sineTables;
    std::vector<std::shared_ptr<const void>> sharedTables;  // keeps the lookup's tables alive
    std::vector<std::unique_ptr<tarnodsp::AudioBuffer>> firStorage;
    _CostsOfProcessingTasks costs;
};

}  // namespace rtconv
