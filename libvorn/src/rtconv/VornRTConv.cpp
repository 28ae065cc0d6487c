/*
 * Convolves one input with up to numFir impulse responses, one output per response, by FFT over
 * partitions that double in size, with the transforms spread over successive audio vectors. A
 * setter stores its value and rebuilds: the responses are sized, normalised, checked and cut into
 * partitions, and each partition size becomes a task with its own buffers. Process then feeds the
 * input ring, lets the due tasks work within a cost budget, and sums each partition's finished
 * buffer into the outputs. A rebuild throws when it refuses the state; the convolver then counts
 * as uninitialised and Process mutes. Setters and Process share all of this without a lock, so
 * their calls must not overlap.
 */
#include "rtconv/VornRTConv.h"
#include "accelerate/FloatingPointMode.h"

#include "TarnoDspException.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace rtconv {

const _CostsOfProcessingTasks RTConv::DefaultCosts = {80, 100, 90, 90, 60, 100, 100};

bool operator==(_CostsOfProcessingTasks const& a, _CostsOfProcessingTasks const& b)
{
    return a.bitReversalCost == b.bitReversalCost && a.butterflyCost == b.butterflyCost &&
           a.realShuffleCost == b.realShuffleCost && a.oddPreparationCost == b.oddPreparationCost &&
           a.oddEvenCombinationCost == b.oddEvenCombinationCost &&
           a.multiplyAccumulateCost == b.multiplyAccumulateCost && a.inverseShuffleCost == b.inverseShuffleCost;
}

namespace {

// One accepted spelling of a mode. Several entries may share a value, so short names and
// enumerator names both work; the values are cast to the enums and must match them.
struct NameEntry {
    const char* name;
    int32_t value;
};

const NameEntry kGlobalNormalizationNames[] = {
    {"each", 0}, {"NormalizeEachFir", 0}, {"all", 1}, {"NormalizeAllFir", 1},
    {"none", 2}, {"DontNormalizeAnyFir", 2}, {"local", 3}, {"UseLocalNormalization", 3}};
const NameEntry kLocalNormalizationNames[] = {{"NormalizeFir", 0}, {"DontNormalizeFir", 1}};
const NameEntry kGlobalRoundNames[] = {{"truncate", 0}, {"TruncateAllFir", 0}, {"zeropad", 1}, {"zero-pad", 1},
                                       {"ZeroPadAllFir", 1}, {"local", 2}, {"UseLocalRoundMode", 2}};
const NameEntry kLocalRoundNames[] = {{"truncate", 0}, {"TruncateFir", 0}, {"zeropad", 1}, {"zero-pad", 1},
                                      {"ZeroPadFir", 1}};

// Linear search with an exact, case-sensitive match. A null or unmatched name gives the fallback:
// the getters pass their default mode, while the Is...Name tests pass -1, which no table holds.
template <size_t n>
int32_t FindName(const NameEntry (&table)[n], const char* name, int32_t fallback)
{
    if (!name) return fallback;
    for (const NameEntry& e : table)
        if (std::strcmp(e.name, name) == 0) return e.value;
    return fallback;
}

}  // namespace

// A null entry in firs marks an empty slot, while firStorage keeps a buffer for every slot. No
// task exists until a rebuild has a block size, a vector size and at least one response.
RTConv::RTConv(unsigned numFirIn, unsigned irBlockSizeIn)
    : irBlockSize(irBlockSizeIn), numFir(numFirIn), costs(DefaultCosts)
{
    numOutputs = numFir;
    numPartitions.assign(numFir, 0);
    processedFirs.resize(numFir);
    firs.assign(numFir, nullptr);
    processedLengths.assign(numFir, 0);
    slotSpectra.assign(numFir, nullptr);
    localRoundModes.assign(numFir, DefaultFirLocalRoundMode);
    localNormalizationModes.assign(numFir, DefaultFirLocalNormalizationMode);
    for (unsigned f = 0; f < numFir; ++f) firStorage.emplace_back(new tarnodsp::AudioBuffer(1, 512));
}

RTConv::~RTConv()
{
    deleteDataButKeepFir();
    deleteLookupTables();
}

// ---- impulse responses and modes ---------------------------------------------

void RTConv::rebuild()
{
    // While deferred, setters only store their values, so several can change and cost a single
    // rebuild.
    if (deferRebuild) return;
    deleteDataButKeepFir();
    initializeData();
}

// Releasing the deferral always rebuilds, changed or not, so a refusal of anything set in the
// meantime is thrown from here rather than from the setter concerned.
void RTConv::SetDeferRebuild(bool defer)
{
    deferRebuild = defer;
    if (!defer) rebuild();
}

// Takes effect at the next rebuild, which chooses the ring and its size. The ring stays the
// caller's property and must hold 2 x capacity samples, the second half repeating the first, so
// that frames can be read across the wrap. A null ring returns to the internal one.
void RTConv::AttachHistory(float* mirroredRing, unsigned capacity)
{
    historyData = mirroredRing;
    historyCapacity = mirroredRing ? capacity : 0;
}

// Maps this convolver's own position, which starts at a fixed phase so that all tasks fall due
// together, onto the place where the shared ring is being written. Call it after the rebuild,
// which resets the offset to 0. With a ring of 65536, a ring position of 100 and a writePosition
// of 65408, the offset is 228.
void RTConv::AlignHistory(unsigned ringWritePosition)
{
    if (!historyData || !initialized) return;
    ringOffset = (ringWritePosition - writePosition) & (ringSize - 1);
}

// The first call marks every task due, and the largest one's first result comes into use one
// partition later. With a largest partition of 1024 and vectors of 64 that is call 1024 / 64 + 1 =
// 17. It is 0 when nothing is loaded.
unsigned RTConv::GetWarmUpVectors() const
{
    if (!initialized || numTasks == 0 || vectorSize == 0) return 0;
    return tasks[numTasks - 1]->partitionSize / vectorSize + 1;
}

// Must come before the rebuild that is to use them. The offers are candidates: initializeData
// compares block size and samples before it keeps one, so a stale offer costs a transform but does
// not change the sound.
void RTConv::OfferSpectra(const std::vector<FirSpectraPtr>& spectra)
{
    for (unsigned f = 0; f < numFir && f < spectra.size(); ++f) slotSpectra[f] = spectra[f];
}

// Copies the samples, so the caller's array may go away afterwards. Zero samples do not unload the
// slot: such a response is too short for any partition and the rebuild throws; DeleteFir is the
// way to empty a slot.
void RTConv::SetFIR(const float* samples, unsigned numSamples, unsigned f)
{
    tarnodsp::AudioBuffer& stored = *firStorage[f];
    stored.Resize(1, numSamples);
    if (numSamples) std::memcpy(stored.GetChannel(0), samples, sizeof(float) * numSamples);
    firs[f] = &stored;
    rebuild();
}

// All channels are copied, but initializeFir reads channel 0 alone.
void RTConv::SetFIR(const tarnodsp::AudioBuffer& buffer, unsigned f)
{
    tarnodsp::AudioBuffer& stored = *firStorage[f];
    stored.Resize(buffer.GetNumChannels(), buffer.GetNumFrames());
    stored.CopyFrom(buffer, 1.0f);
    firs[f] = &stored;
    rebuild();
}

// Forgets the pointer and leaves the storage for the next SetFIR. An empty slot returns early and
// saves a rebuild.
void RTConv::DeleteFir(unsigned f)
{
    if (!firs[f]) return;
    firs[f] = nullptr;
    rebuild();
}

// Every loaded slot triggers a rebuild of its own unless rebuilds are deferred.
void RTConv::deleteAllFir()
{
    for (unsigned f = 0; f < numFir; ++f) DeleteFir(f);
}

void RTConv::SetFirGlobalNormalizationMode(FirGlobalNormalizationMode mode)
{
    globalNormalizationMode = mode;
    rebuild();
}

void RTConv::SetFirGlobalNormalizationMode(const char* name)
{
    SetFirGlobalNormalizationMode(GetFirGlobalNormalizationMode(name));
}

void RTConv::SetFirLocalNormalizationMode(unsigned f, FirLocalNormalizationMode mode)
{
    localNormalizationModes[f] = mode;
    rebuild();
}

void RTConv::SetFirLocalNormalizationMode(unsigned f, bool normalise)
{
    SetFirLocalNormalizationMode(f, normalise ? NormalizeFir : DontNormalizeFir);
}

void RTConv::SetFirLocalNormalizationMode(unsigned f, const char* name)
{
    SetFirLocalNormalizationMode(f, GetFirLocalNormalizationMode(name));
}

void RTConv::SetFirGlobalRoundMode(FirGlobalRoundMode mode)
{
    globalRoundMode = mode;
    rebuild();
}

void RTConv::SetFirGlobalRoundMode(const char* name)
{
    SetFirGlobalRoundMode(GetFirGlobalRoundMode(name));
}

void RTConv::SetFirLocalRoundMode(unsigned f, FirLocalRoundMode mode)
{
    localRoundModes[f] = mode;
    rebuild();
}

void RTConv::SetFirLocalRoundMode(unsigned f, const char* name)
{
    SetFirLocalRoundMode(f, GetFirLocalRoundMode(name));
}

FirGlobalNormalizationMode RTConv::GetFirGlobalNormalizationMode(const char* name)
{
    return static_cast<FirGlobalNormalizationMode>(
        FindName(kGlobalNormalizationNames, name, DefaultFirGlobalNormalizationMode));
}

FirLocalNormalizationMode RTConv::GetFirLocalNormalizationMode(const char* name)
{
    return static_cast<FirLocalNormalizationMode>(
        FindName(kLocalNormalizationNames, name, DefaultFirLocalNormalizationMode));
}

FirGlobalRoundMode RTConv::GetFirGlobalRoundMode(const char* name)
{
    return static_cast<FirGlobalRoundMode>(FindName(kGlobalRoundNames, name, DefaultFirGlobalRoundMode));
}

FirLocalRoundMode RTConv::GetFirLocalRoundMode(const char* name)
{
    return static_cast<FirLocalRoundMode>(FindName(kLocalRoundNames, name, DefaultFirLocalRoundMode));
}

bool RTConv::IsFirGlobalNormalizationModeName(const char* name)
{
    return FindName(kGlobalNormalizationNames, name, -1) >= 0;
}

bool RTConv::IsFirGlobalRoundModeName(const char* name)
{
    return FindName(kGlobalRoundNames, name, -1) >= 0;
}

bool RTConv::IsFirLocalRoundModeName(const char* name)
{
    return FindName(kLocalRoundNames, name, -1) >= 0;
}

const char* RTConv::GetFirGlobalNormalizationModeName(int mode)
{
    switch (mode) {
    case 0: return "each";
    case 1: return "all";
    case 2: return "none";
    case 3: return "local";
    default: return "unknown";
    }
}

const char* RTConv::GetFirGlobalRoundModeName(int mode)
{
    switch (mode) {
    case 0: return "truncate";
    case 1: return "zeropad";
    case 2: return "local";
    default: return "unknwon";
    }
}

const char* RTConv::GetFirLocalRoundModeName(int mode)
{
    switch (mode) {
    case 0: return "truncate";
    case 1: return "zeropad";
    default: return "unknwon";
    }
}

// The name table gives NormalizeFir the value 0, so a plain cast of the mode to bool would come
// out reversed.
bool RTConv::GetFirLocalNormalizationMode(FirLocalNormalizationMode mode)
{
    return mode == NormalizeFir;
}

// ---- sizes and costs -----------------------------------------------------------

void RTConv::SetSamplerate(float sr)
{
    samplerate = sr;
}

// The partition block can never be smaller than the vector, so it is raised here, and it is not
// lowered again: with a block of 64, a vector size of 256 makes it 256, and a later vector size of
// 64 leaves it at 256.
void RTConv::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    vectorSize = n;
    if (n > irBlockSize) irBlockSize = n;
    rebuild();
}

// A request below the vector size is raised to it, which also keeps the subtraction in
// GetLatencyInSamples from going negative.
void RTConv::SetIRBlockSize(unsigned b)
{
    irBlockSize = std::max(b, vectorSize);
    rebuild();
}

// Does not rebuild. The budget per vector is worked out in initializeData, so set the costs before
// the rebuild that should use them.
void RTConv::SetCosts(const _CostsOfProcessingTasks& c)
{
    costs = c;
}

void RTConv::Clear()
{
}

// ---- queries -------------------------------------------------------------------

unsigned RTConv::GetNumFirLoaded() const
{
    unsigned n = 0;
    for (unsigned f = 0; f < numFir; ++f)
        if (firs[f] && processedLengths[f] != 0) ++n;
    return n;
}

// A block of input must fill up and then has one more block's time to be computed, less the
// vectors that arrive and leave within the same call. A block of 256 with vectors of 64 gives 2 x
// 192 = 384 samples; equal sizes give 0.
unsigned RTConv::GetLatencyInSamples() const
{
    return 2u * (irBlockSize - buffersize);
}

float RTConv::GetLatencyInMilliseconds() const
{
    return static_cast<float>(GetLatencyInSamples()) * 1000.f / samplerate;
}

namespace {
bool EffectiveZeroPad(FirGlobalRoundMode global, FirLocalRoundMode local)
{
    return global == ZeroPadAllFir || (global == UseLocalRoundMode && local == ZeroPadFir);
}
bool EffectiveTruncate(FirGlobalRoundMode global, FirLocalRoundMode local)
{
    return global == TruncateAllFir || (global == UseLocalRoundMode && local == TruncateFir);
}
}  // namespace

// The last two blocks of the processed length are never convolved, so the audible part is
// processedLengths - 2B. With 1000 samples and B = 64 the processed length is 1024, 896 samples
// play and 1000 + 128 - 1024 = 104 are lost.
unsigned RTConv::GetNumSamplesTruncated(unsigned f) const
{
    if (!firs[f] || EffectiveZeroPad(globalRoundMode, localRoundModes[f])) return 0;
    return firs[f]->GetNumFrames() + 2 * irBlockSize - processedLengths[f];
}

// Counterpart of the above: the same 1000 samples padded are processed at 2048, of which 1920
// play, so 2048 - 128 - 1000 = 920 zeros were added.
unsigned RTConv::GetNumSamplesZeroPadded(unsigned f) const
{
    if (!firs[f] || EffectiveTruncate(globalRoundMode, localRoundModes[f])) return 0;
    return processedLengths[f] - 2 * irBlockSize - firs[f]->GetNumFrames();
}

RTConv::_RTConvInfos RTConv::GetInfos() const
{
    _RTConvInfos infos;
    infos.numFir = numFir;
    infos.numFirLoaded = GetNumFirLoaded();
    infos.vectorSize = vectorSize;
    infos.irBlockSize = irBlockSize;
    infos.latencyInSamples = GetLatencyInSamples();
    infos.latencyInMilliseconds = GetLatencyInMilliseconds();
    infos.globalNormalizationMode = globalNormalizationMode;
    infos.globalRoundMode = globalRoundMode;
    infos.localNormalizationModes = localNormalizationModes;
    infos.localRoundModes = localRoundModes;
    infos.maxFirLength = maxFirLength;
    for (unsigned f = 0; f < numFir; ++f) {
        infos.numSamplesTruncated.push_back(GetNumSamplesTruncated(f));
        infos.numSamplesZeroPadded.push_back(GetNumSamplesZeroPadded(f));
        infos.firLengths.push_back(firs[f] ? firs[f]->GetNumFrames() : 0u);
    }
    return infos;
}

// ---- rebuild -------------------------------------------------------------------

void RTConv::deleteDataButKeepFir()
{
    // These two lines come before the early return because a rebuild without a vector size, or one
    // that threw, leaves sized responses behind while initialized is still false.
    for (auto& p : processedFirs) std::vector<float>().swap(p);
    std::fill(processedLengths.begin(), processedLengths.end(), 0u);
    if (!initialized) return;
    tasks.clear();
    numTasks = 0;
    // slotSpectra stay: the next rebuild reuses the entries that still fit.
    for (unsigned f = 0; f < numFir; ++f) {
        numPartitions[f] = 0;
        if (processedLengths[f] != 0) processedLengths[f] = 0;
    }
    initialized = false;
}

// Copies response f into a power-of-two length that the partitions can tile. The partitions cover
// 2(B + 2B + 4B + ...) = length - 2B samples, hence the 2B added to the response length before
// rounding.
bool RTConv::initializeFir(unsigned f)
{
    if (!firs[f]) {
        processedLengths[f] = 0;
        return true;
    }
    const unsigned B = irBlockSize;
    const unsigned L = firs[f]->GetNumFrames();
    // 64-bit, so that neither this sum nor the doubling below can wrap for a very long response.
    const uint64_t S = static_cast<uint64_t>(L) + 2ull * B;
    bool zeroPad;
    if (globalRoundMode == TruncateAllFir) {
        zeroPad = false;
    } else if (globalRoundMode == ZeroPadAllFir) {
        zeroPad = true;
    } else if (globalRoundMode == UseLocalRoundMode) {
        if (localRoundModes[f] == TruncateFir)
            zeroPad = false;
        else if (localRoundModes[f] == ZeroPadFir)
            zeroPad = true;
        else
            TARNODSP_THROW("unexpected round mode");
    } else {
        TARNODSP_THROW("unexpected round mode");
    }
    uint64_t len = 1;
    while (len * 2 <= S) len *= 2;  // 2^floor(log2 S)
    // An exact power of two needs no padding. Otherwise len is the truncated length and padding
    // takes the next one up: for S = 1128, 1024 or 2048.
    if (len != S && zeroPad) len *= 2;
    // The lookup has table slots for real FFTs up to maxLen / 2 = 2^19.
    if (len > MaxProcessedLength) TARNODSP_THROW("impulse response is too long for the convolver");

    std::vector<float>& processed = processedFirs[f];
    processed.assign(static_cast<size_t>(len), 0.f);
    const unsigned used = static_cast<unsigned>(std::min<uint64_t>(len, L));
    if (used) std::memcpy(processed.data(), firs[f]->GetChannel(0), sizeof(float) * used);
    processedLengths[f] = static_cast<unsigned>(len);
    // Below 4B there is not even one partition pair. With B = 64 truncation therefore needs at
    // least 128 samples (127 + 128 = 255 rounds down to 128), while zero-padding accepts any
    // response of one sample or more.
    if (len < 4ull * B) TARNODSP_THROW("size of t_floats vector should be at least twice the size of a block");
    return true;
}

// Scales the sized copies in place and leaves the stored responses alone, so a change of mode
// starts from the original samples again. For two responses of energy 9 and 16, "each" divides by
// 3 and 4; "all" divides both by 5 and so keeps their relative level.
void RTConv::normalizeFir()
{
    if (globalNormalizationMode == DontNormalizeAnyFir) return;
    // Energies in double: a response of large samples (up to the float
    // maximum) overflows a single-precision sum of squares.
    std::vector<double> norms(numFir, 0.0);
    double total = 0.0;
    for (unsigned f = 0; f < numFir; ++f) {
        double e = 0.0;
        for (float s : processedFirs[f]) e += static_cast<double>(s) * s;
        norms[f] = std::sqrt(e);
        total += e;
    }
    for (unsigned f = 0; f < numFir; ++f) {
        double d;
        if (globalNormalizationMode == NormalizeEachFir) {
            d = norms[f];
        } else if (globalNormalizationMode == NormalizeAllFir) {
            d = std::sqrt(total);
        } else if (globalNormalizationMode == UseLocalNormalization) {
            if (localNormalizationModes[f] == NormalizeFir)
                d = norms[f];
            else if (localNormalizationModes[f] == DontNormalizeFir)
                continue;
            else
                TARNODSP_THROW("unexpected normalization mode");
        } else {
            TARNODSP_THROW("unexpected normalization mode");
        }
        // A silent response stays as it is rather than turning into NaN.
        if (!(d > 0.0) || !std::isfinite(d)) continue;
        const double g = 1.0 / d;
        for (float& s : processedFirs[f]) s = static_cast<float>(s * g);
    }
}

// The largest partition Bk needs its frame of 2Bk samples, the Bk before it for priming, and Bk
// more that arrive while the task is still reading. That makes 4Bk, which equals maxLen. A shared
// ring may be longer, but must be a power of two because positions wrap by mask.
unsigned RTConv::ringSizeFor(unsigned maxLen) const
{
    if (!historyData) return maxLen;
    if (historyCapacity < maxLen || !IsPowerOfTwo(historyCapacity))
        TARNODSP_THROW("input history shorter than the longest impulse response");
    return historyCapacity;
}

// Cost of a complex transform, one pass per power of two. The first two passes are priced at 1/2
// and 3/4 of a full butterfly: 8 points at cost 100 give 4 x 50 + 4 x 75 + 4 x 100 = 900.
int64_t RTConv::fftUnits(int64_t points) const
{
    const int64_t bc = costs.butterflyCost;
    int64_t total = 0;
    for (int64_t h = 1; h < points; h *= 2) total += (points / 2) * (h == 1 ? bc / 2 : h == 2 ? 3 * bc / 4 : bc);
    return total;
}

int64_t RTConv::computePrimeExtra() const
{
    // Every task's first frame also transforms the frame before it, and the
    // larger ones transform in full instead of from the lower task's spectra.
    const int64_t N = vectorSize;
    int64_t extra = 0;
    for (unsigned k = 0; k < numTasks; ++k) {
        const int64_t Bk = static_cast<int64_t>(irBlockSize) << k;
        const int64_t full = Bk * costs.bitReversalCost + fftUnits(Bk) + (Bk / 2) * costs.realShuffleCost;
        const int64_t odd = (Bk / 2) * costs.oddPreparationCost + fftUnits(Bk / 2) + (Bk / 4) * costs.oddEvenCombinationCost;
        const int64_t work = full + (k > 0 ? full - odd : 0);
        // A task has Bk / N vectors for its work, so each vector carries that share, rounded up:
        // work 1000 with N = 64 and Bk = 256 adds 250.
        extra += (work * N + Bk - 1) / Bk;
    }
    return extra;
}

// Must run after normalizeFir, since the scaled samples are the ones convolved. It also sets
// inputLimit, the clamp that Process applies to the input.
void RTConv::checkFirMagnitudes()
{
    // No bin of a response's spectra exceeds the sum of its magnitudes; kept
    // well below the float maximum, a full-scale input cannot overflow the
    // products either (its frames' bins stay below 2^20).
    double largest = 1.0;
    for (unsigned f = 0; f < numFir; ++f) {
        double sum = 0.0;
        for (float v : processedFirs[f]) sum += std::fabs(static_cast<double>(v));
        // Written as a negation so that a NaN sum is refused too.
        if (!(sum < 1e30)) TARNODSP_THROW("impulse response too large to convolve");
        largest = std::max(largest, sum);
    }
    // Input bins stay below 2^20 times the largest sample, the inverse
    // transforms' sums below twice that times the response's sum: this keeps
    // both under the float maximum, and full scale is always let through.
    inputLimit = static_cast<float>(3e37 / (1048576.0 * largest));
}

// Steady-state work per vector, counted task by task. Task 0 transforms its frames in full; the
// larger ones pay for the odd half, as they take the rest from the task below. Products and
// inverse transforms are paid once per response that reaches that partition size.
int64_t RTConv::exactAverageWork() const
{
    const int64_t bc = costs.butterflyCost;
    auto fftCost = [&](int64_t points) {
        int64_t total = 0;
        for (int64_t h = 1; h < points; h *= 2)
            total += (points / 2) * (h == 1 ? bc / 2 : h == 2 ? 3 * bc / 4 : bc);
        return total;
    };
    const int64_t N = vectorSize;
    int64_t sum = 0;
    for (unsigned k = 0; k < numTasks; ++k) {
        const int64_t Bk = static_cast<int64_t>(irBlockSize) << k;
        int64_t work;
        if (k == 0)
            work = Bk * costs.bitReversalCost + fftCost(Bk) + (Bk / 2) * costs.realShuffleCost;
        else
            work = (Bk / 2) * costs.oddPreparationCost + fftCost(Bk / 2) + (Bk / 4) * costs.oddEvenCombinationCost;
        int64_t served = 0;
        for (unsigned f = 0; f < numFir; ++f)
            if (numPartitions[f] > k) ++served;
        work += served * (Bk * costs.multiplyAccumulateCost + (Bk / 2) * costs.inverseShuffleCost + fftCost(Bk));
        sum += (work * N + Bk - 1) / Bk;
    }
    return sum;
}

int64_t RTConv::computeBudget() const
{
    const int64_t c1 = costs.bitReversalCost, c2 = costs.butterflyCost, c3 = costs.realShuffleCost,
                  c4 = costs.oddPreparationCost, c5 = costs.oddEvenCombinationCost,
                  c6 = costs.multiplyAccumulateCost, c7 = costs.inverseShuffleCost;
    const int64_t N = vectorSize;
    const int64_t lb = ilog2(irBlockSize);
    const int64_t P = numTasks;
    const int64_t Q = P - 1;
    // Exact for N >= 16; smaller vector sizes round each term up, so the
    // budget never falls below the average work and tasks keep their deadlines.
    auto div = [](int64_t num, int64_t d) { return (num + d - 1) / d; };
    // Work per frame times N / Bk, summed over the tasks. Task 0's bit reversal, B x c1, becomes
    // c1 x N; each of the Q larger tasks prepares Bk / 2 points, giving c4 x N / 2. The butterfly
    // term is the sum of the pass counts, which grow by one with each doubling. If a task's
    // transform or its prices change, this formula must change with exactAverageWork.
    int64_t budget = c1 * N + div(c3 * N, 2) + div(c4 * Q * N, 2) + div(c5 * Q * N, 4) +
                     div(c2 * (2 * P * Q + 8 * lb - 6 + (4 * lb - 7) * Q) * N, 16);
    for (unsigned f = 0; f < numFir; ++f) {
        const int64_t n = numPartitions[f];
        // One response's share: n partitions, each with Bk products, a shuffle and a full inverse
        // transform.
        budget += c6 * n * N + div(c7 * n * N, 2) + div(c2 * (4 * lb + 2 * n - 5) * n * N, 8);
    }
    // The closed form assumes at least two butterfly stages per transform;
    // the exact average of the unit counts covers the smallest block sizes.
    budget = std::max<int64_t>(budget, exactAverageWork());
    // Never 0, so that tasks still advance when all costs are zero.
    return std::max<int64_t>(budget, 1);
}

// Returns false while a size is missing, and true with initialized still false when no response is
// loaded; Process mutes in both cases. Every exception leaves initialized false as well, because
// it becomes true at the very end.
bool RTConv::initializeData()
{
    initialized = false;
    const unsigned B = irBlockSize;
    const unsigned N = vectorSize;
    if (B == 0) return false;
    if (!IsPowerOfTwo(B)) TARNODSP_THROW("Block size is not a power of 2!");
    if (N == 0) {
        // Waiting for the vector size; the responses are checked already, so a
        // caller learns of a bad one when it gives it, not at the first Configure.
        for (unsigned f = 0; f < numFir; ++f) initializeFir(f);
        normalizeFir();
        checkFirMagnitudes();
        return false;
    }
    // With B a power of two this makes N one as well, so each partition boundary falls on a vector
    // boundary. Process relies on that when it tests t % Bk.
    if (B % N != 0) TARNODSP_THROW("Block size should be a multiple of vector size");
    // The smallest block is enforced by raising the setting itself, so the latency reported
    // afterwards includes it.
    if (B < MinIrBlockSize) {
        irBlockSize = MinIrBlockSize;
        return initializeData();
    }

    unsigned maxLen = 0;
    for (unsigned f = 0; f < numFir; ++f) {
        initializeFir(f);
        maxLen = std::max(maxLen, processedLengths[f]);
    }
    maxFirLength = maxLen;
    if (maxLen == 0) return true;
    normalizeFir();
    checkFirMagnitudes();

    // Tables for the 2Bk-point transforms, from 2B for the smallest partition to maxLen / 2 for
    // the largest. They must exist before the response spectra are computed below.
    for (unsigned s = maxLen / 2; s > B; s /= 2) initializeFFTLookupAndBitrev(s);
    initializeFFTLookupAndBitrev(2 * B);

    // A length of 1024 with B = 64 gives log2(16) - 1 = 3 tasks, of 64, 128 and 256 samples.
    const unsigned P = ilog2(maxLen / B) - 1;
    numTasks = P;
    tasks.clear();
    for (unsigned k = 0; k < P; ++k) {
        std::unique_ptr<_rtconv_task_t> task(new _rtconv_task_t);
        const unsigned Bk = B << k;
        task->partitionIndex = k;
        task->partitionSize = Bk;
        task->partitionMask = Bk - 1;
        task->doublePartitionMask = 2 * Bk - 1;
        // 1 / (2Bk), the transform length, applied along with the spectral products.
        task->scale = 0.5f / static_cast<float>(Bk);
        // The first Process call adds Bk, which makes the first frame the last 2Bk samples before
        // the end of the ring, where writing will stand when the task starts.
        task->readPosition = ringSizeFor(maxLen) - 3 * Bk;
        task->outputsReady.assign(numFir, nullptr);
        task->outputsPending.assign(numFir, nullptr);
        // These point at the lower task's pointer members, not at its buffers, so they follow
        // every rotation in Process. Tasks are held by unique_ptr, so the addresses survive the
        // growth of the vector.
        if (k > 0) {
            task->lowerOlder = &tasks[k - 1]->spectrumOlder;
            task->lowerPrevious = &tasks[k - 1]->spectrumPrevious;
        }
        tasks.push_back(std::move(task));
    }

    for (unsigned f = 0; f < numFir; ++f) {
        const unsigned len = processedLengths[f];
        if (len == 0) {
            numPartitions[f] = 0;
            slotSpectra[f] = nullptr;
            continue;
        }
        const unsigned n = ilog2(len / B) - 1;
        numPartitions[f] = n;
        for (unsigned k = 0; k < n; ++k) tasks[k]->firIndices.push_back(f);
        const FirSpectraPtr& offered = slotSpectra[f];
        // The samples compared are the sized and normalised ones, so a change of round mode, gain
        // or length that alters them fails the match, and a match implies the same number of
        // partitions.
        if (offered && offered->blockSize == B && offered->samples == processedFirs[f]) {
            std::vector<float>().swap(processedFirs[f]);
            continue;
        }
        slotSpectra[f] = nullptr;
        std::shared_ptr<FirSpectra> spectra = std::make_shared<FirSpectra>();
        spectra->blockSize = B;
        spectra->numPartitions = n;
        spectra->A.resize(n);
        spectra->B.resize(n);
        const float* h = processedFirs[f].data();
        for (unsigned k = 0; k < n; ++k) {
            const unsigned Bk = B << k;
            // Each partition size covers two consecutive blocks, A then B. With B = 64, A starts
            // at 0, 128, 384 and B at 64, 256, 640 for k = 0, 1, 2, leaving no gap.
            const unsigned startA = ((2u << k) - 2) * B;
            const unsigned startB = (3u * (1u << k) - 2) * B;
            for (int which = 0; which < 2; ++which) {
                std::vector<_complex_t>& bins = which == 0 ? spectra->A[k] : spectra->B[k];
                // Bk complex bins are 2Bk floats: the block fills the first half and zeros the
                // second. Without these zeros the circular convolution would wrap into the samples
                // Process reads.
                bins.assign(Bk, _complex_t{0.f, 0.f});
                std::memcpy(bins.data(), h + (which == 0 ? startA : startB), sizeof(float) * Bk);
                rtconv_rfft_inplc_notask(bins.data(), lookup, 2 * Bk);
                for (const _complex_t& c : bins)
                    if (!std::isfinite(c.re) || !std::isfinite(c.im))
                        TARNODSP_THROW("impulse response too large to convolve");
            }
        }
        // The spectra keep their samples for the comparison in a later rebuild. Everything is
        // filled in before the slot gets the pointer, since other engines may share it from then
        // on.
        spectra->samples.swap(processedFirs[f]);
        slotSpectra[f] = std::move(spectra);
    }

    // A separate pass, because the number of output buffers depends on the complete firIndices
    // lists.
    for (unsigned k = 0; k < P; ++k) {
        _rtconv_task_t& task = *tasks[k];
        const unsigned Bk = task.partitionSize;
        task.numFirs = static_cast<unsigned>(task.firIndices.size());
        // Each buffer starts a different number of cache lines into a page
        // (kStagger floats apart): large allocations all start at the same
        // offset, and the transforms' loads from one buffer then alias their
        // stores to another.
        constexpr unsigned kStagger = 17 * 16;
        auto stagger = [](unsigned i) { return i * kStagger % 1024; };  // floats
        for (unsigned i = 0; i < 4; ++i)
            task.spectrumStorage[i].assign(Bk + stagger(i) / 2, _complex_t{0.f, 0.f});
        task.spectrumOlder = task.spectrumStorage[0].data();
        task.spectrumPrevious = task.spectrumStorage[1].data() + stagger(1) / 2;
        task.spectrumCurrent = task.spectrumStorage[2].data() + stagger(2) / 2;
        task.workBuffer = task.spectrumStorage[3].data() + stagger(3) / 2;
        // Two buffers per response, one being computed and one being played. The spare 1024 floats
        // hold any stagger, which is taken modulo 1024; the outputs use 64, 336 or 608.
        task.outputStorage.assign(2 * task.numFirs, std::vector<float>(2 * Bk + 1024, 0.f));
        for (unsigned m = 0; m < task.numFirs; ++m) {
            const unsigned f = task.firIndices[m];
            task.outputsPending[f] = task.outputStorage[2 * m].data() + stagger(4 + 2 * m % 3);
            task.outputsReady[f] = task.outputStorage[2 * m + 1].data() + stagger(4 + (2 * m + 1) % 3);
        }
    }

    const int64_t budget = computeBudget();
    // Spent starts at the limit, as no task is due in the first call; the end of that call opens
    // the budget for the second.
    budgetSpent = budgetLimit = budgetPerBlock = budget;
    primeExtra = computePrimeExtra();
    primeVectorsLeft = tasks[P - 1]->partitionSize / N + 1;

    ringSize = ringSizeFor(maxLen);
    if (historyData) {
        ring = historyData;
    } else {
        inputRing.resize(2 * static_cast<size_t>(maxLen), 0.f);
        ring = inputRing.data();
    }
    ringOffset = 0;
    ringMask = ringSize - 1;
    // Makes t in the first Process call equal ringSize, a multiple of every 2Bk, so all tasks
    // start there with their frames and buffer rotations in step.
    writePosition = ringSize - 2 * N;
    initialized = true;
    return true;
}

// ---- block processing ----------------------------------------------------------

namespace {

// w[j] = (X[j] A[j] + X0[j] Bs[j]) s for bins j0 .. j1 - 1 (restrict
// parameters, so that the loop vectorises).
__attribute__((always_inline)) inline void MultiplyAccumulateBody(_complex_t* __restrict w, const _complex_t* __restrict X, const _complex_t* __restrict A,
                        const _complex_t* __restrict X0, const _complex_t* __restrict Bs, float s, unsigned j0,
                        unsigned j1)
{
    for (unsigned j = j0; j < j1; ++j) {
        const float re = X0[j].re * Bs[j].re - X0[j].im * Bs[j].im + X[j].re * A[j].re - X[j].im * A[j].im;
        const float im = X0[j].re * Bs[j].im + X0[j].im * Bs[j].re + X[j].re * A[j].im + X[j].im * A[j].re;
        w[j].re = re * s;
        w[j].im = im * s;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Tested once at static initialisation, so the audio thread merely reads a flag.
const bool kAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
// The always-inline body is compiled again here with AVX2 enabled. The target does not add fused
// multiply-add, so both paths round alike.
__attribute__((target("avx2"))) void MultiplyAccumulateAvx2(_complex_t* w, const _complex_t* X, const _complex_t* A,
                                                            const _complex_t* X0, const _complex_t* Bs, float s,
                                                            unsigned j0, unsigned j1)
{
    MultiplyAccumulateBody(w, X, A, X0, Bs, s, j0, j1);
}
#endif

// Eight-lane where the processor has it; the same operations either way.
void MultiplyAccumulate(_complex_t* w, const _complex_t* X, const _complex_t* A, const _complex_t* X0,
                        const _complex_t* Bs, float s, unsigned j0, unsigned j1)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kAvx2) return MultiplyAccumulateAvx2(w, X, A, X0, Bs, s, j0, j1);
#endif
    MultiplyAccumulateBody(w, X, A, X0, Bs, s, j0, j1);
}

}  // namespace

// Runs one task as far as the budget allows: forward transform, then for each response the
// products and the inverse transform. Returns false when interrupted, with state telling where to
// go on: 2 in a forward transform, 3 in the products, 4 in an inverse. A transform is entered with
// state 5 when it starts afresh and with 2 or 4 left standing when it is resumed.
bool RTConv::processTask(_rtconv_task_t* task)
{
    const unsigned k = task->partitionIndex;
    const unsigned Bk = task->partitionSize;
    _complex_t* lowerA = k > 0 ? *task->lowerOlder : nullptr;
    _complex_t* lowerB = k > 0 ? *task->lowerPrevious : nullptr;

    bool resumeInverse = false;
    switch (task->state) {
    case 1:
        task->state = 5;
        // fall through
    case 2: {
        if (task->primeStage == 0) {
            // The frame B_k before the first one, from the history: without it
            // the first products would miss the past input's share of block B.
            float* before = ring + ((task->readPosition - Bk + ringOffset) & ringMask);
            if (!rtconv_rfft(before, task->spectrumPrevious, 2 * Bk, task)) {
                task->state = 2;
                return false;
            }
            task->primeStage = 1;
            task->state = 5;
        }
        float* in = ring + ((task->readPosition + ringOffset) & ringMask);
        // The first frame is transformed in full because the lower task has no older frame yet.
        // Later ones use its two finished spectra, which must still be in place; Process keeps
        // them there.
        const bool done = k == 0 || task->primeStage == 1
                              ? rtconv_rfft(in, task->spectrumCurrent, 2 * Bk, task)
                              : rtconv_rffto(in, task->spectrumCurrent, task->workBuffer, lowerA, lowerB,
                                             2 * Bk, task);
        if (!done) {
            task->state = 2;
            return false;
        }
        task->primeStage = 2;
        task->state = 5;
        task->firCursor = 0;
        task->elementCursor = 0;
        break;
    }
    case 3:
        break;
    case 4:
        resumeInverse = true;
        break;
    default:
        TARNODSP_THROW("Unexpected task state");
    }

    for (unsigned m = static_cast<unsigned>(task->firCursor); m < task->numFirs; ++m) {
        const unsigned f = task->firIndices[m];
        // After an interrupted inverse the work buffer already holds this response's products,
        // possibly half transformed, so they must not be computed again.
        if (!resumeInverse) {
            const int32_t u = costs.multiplyAccumulateCost;
            const int32_t allowed = allowance(u);
            const unsigned begin = static_cast<unsigned>(task->elementCursor);
            // Summed in 64 bits so that a large allowance cannot overflow. With an allowance of
            // 100, Bk = 256 and the cursor at 200, the end is 256 and not 300.
            const unsigned end = static_cast<unsigned>(std::min<int64_t>(int64_t(begin) + allowed, Bk));
            const _complex_t* X = task->spectrumCurrent;
            const _complex_t* X0 = task->spectrumPrevious;
            const _complex_t* A = slotSpectra[f]->A[k].data();
            const _complex_t* Bs = slotSpectra[f]->B[k].data();
            _complex_t* w = task->workBuffer;
            const float s = task->scale;
            unsigned j = begin;
            int32_t units = 0;
            // Bin 0 is computed even when the allowance is 0, and charged like the others.
            if (j == 0) {
                // DC and Nyquist parts multiply as real numbers.
                w[0].re = (X0[0].re * Bs[0].re + X[0].re * A[0].re) * s;
                w[0].im = (X0[0].im * Bs[0].im + X[0].im * A[0].im) * s;
                j = 1;
                ++units;
            }
            if (end > j) {
                MultiplyAccumulate(w, X, A, X0, Bs, s, j, end);
                units += static_cast<int32_t>(end - j);
                j = end;
            }
            charge(units, u);
            if (j < Bk) {
                task->elementCursor = static_cast<int32_t>(j);
                // All responses share one work buffer, so the response index is saved with the
                // bin; the loop comes back to exactly this one before touching the next.
                task->firCursor = static_cast<int32_t>(m);
                task->state = 3;
                return false;
            }
            task->state = 5;
        }
        resumeInverse = false;
        if (!rtconv_rifft(task->workBuffer, task->outputsPending[f], 2 * Bk, task)) {
            task->state = 4;
            task->firCursor = static_cast<int32_t>(m);
            return false;
        }
        task->state = 5;
        task->elementCursor = 0;
    }
    task->state = 0;
    return true;
}

// Always handles vectorSize samples; numFrames serves the muting alone, so the buffers must hold a
// full vector. With an attached ring the owner must have written this vector before the call, as
// the frames read below end with it.
void RTConv::Process(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    // The host's audio thread need not be the one Configure ran on.
    accelerate::EnableFlushToZero();
    // Returns before any position moves: a skipped input freezes its schedule and resumes where it
    // stopped.
    if (!initialized || !tarnodsp::IsInputActive(activeInputs, 0)) {
        Mute(outputs, numFrames);
        return;
    }
    const unsigned N = vectorSize;
    if (!historyData) {
        const unsigned maxLen = maxFirLength;
        const float* in = inputs[0];
        for (unsigned i = 0; i < N; ++i) {
            // Non-finite input is silence, as in the shared history.
            const float v = std::isfinite(in[i]) ? std::clamp(in[i], -inputLimit, inputLimit) : 0.f;
            // Written twice, maxLen apart, so a frame that crosses the end of the ring can be read
            // as one piece.
            ring[writePosition + i] = v;
            ring[writePosition + i + maxLen] = v;
        }
    }

    // Smallest partition first: it has the nearest deadline, and the next one reads its spectra.
    // An unfinished task therefore stops the loop instead of being skipped. Running before the
    // boundary step also lets a result finished now be played in this same call, which gives zero
    // latency when block and vector are equal.
    for (unsigned k = 0; k < numTasks; ++k) {
        _rtconv_task_t* task = tasks[k].get();
        if (task->state == 0) continue;
        if (!processTask(task)) break;
        // The quotient names the boundary at which the task fell due, whichever vector it finishes
        // in. After an even one the new frame moves to previous. The lower task's older and
        // previous then hold two adjacent, non-overlapping frames, which together make up the
        // frame of the task above.
        if (((writePosition + N) / task->partitionSize) % 2 == 0)
            std::swap(task->spectrumCurrent, task->spectrumPrevious);
    }

    // End of the next vector, in ring samples. A task marked due here runs from the next call on,
    // when its frame is complete.
    const unsigned t = writePosition + 2 * N;
    for (unsigned k = 0; k < numTasks; ++k) {
        _rtconv_task_t& task = *tasks[k];
        const unsigned Bk = task.partitionSize;
        if (t % Bk != 0) continue;
        // Every second boundary retires the oldest spectrum for reuse as current and shifts the
        // other two. The pair read by the task above thus stays put for 2Bk samples, that task's
        // whole period.
        if (t % (2 * Bk) == 0) {
            _complex_t* oldCurrent = task.spectrumCurrent;
            task.spectrumCurrent = task.spectrumOlder;
            task.spectrumOlder = task.spectrumPrevious;
            task.spectrumPrevious = oldCurrent;
        }
        for (unsigned m = 0; m < task.numFirs; ++m) {
            const unsigned f = task.firIndices[m];
            // The frame computed since the last boundary becomes audible now. This relies on the
            // budget having let the task finish: the state is reset below either way.
            std::swap(task.outputsReady[f], task.outputsPending[f]);
        }
        task.readPosition = (task.readPosition + Bk) & ringMask;
        task.stageSpan = 1;
        task.elementCursor = 0;
        task.groupCursor = 0;
        task.state = 1;
    }

    for (unsigned f = 0; f < numFir; ++f) {
        float* out = outputs[f];
        const unsigned n = numPartitions[f];
        if (n == 0) {
            std::memset(out, 0, sizeof(float) * N);
            continue;
        }
        // The inverse transforms leave their samples split: even ones in the
        // first half of the array, odd ones in the second.
        for (unsigned k = 0; k < n; ++k) {
            const unsigned Bk = tasks[k]->partitionSize;
            const float* src = tasks[k]->outputsReady[f];
            // The first Bk samples of each inverse transform are wrapped and useless, so reading
            // starts at Bk. Two vectors of 64 after a boundary with Bk = 256, first is 384: even
            // samples come from src + 192, odd ones from src + 448.
            const unsigned first = Bk + (t % Bk);
            if ((first | N) % 2 == 0) {
                // Pairs of samples: one from each half.
                const float* ev = src + first / 2;
                const float* od = src + Bk + first / 2;
                // The next vector's samples: a partition's output is read a
                // few lines at a time, too little for the hardware to fetch ahead.
                if (k > 0)
                    for (unsigned i = N / 2; i < N; i += 16) {
                        __builtin_prefetch(ev + i);
                        __builtin_prefetch(od + i);
                    }
                // Partition 0 overwrites the output and the larger ones add to it, so the buffer
                // needs no clearing, and k = 0 must come first.
                if (k == 0)
                    for (unsigned i = 0; i < N / 2; ++i) {
                        out[2 * i] = ev[i];
                        out[2 * i + 1] = od[i];
                    }
                else
                    for (unsigned i = 0; i < N / 2; ++i) {
                        out[2 * i] += ev[i];
                        out[2 * i + 1] += od[i];
                    }
            } else if (k == 0)
                for (unsigned i = 0; i < N; ++i) {
                    const unsigned s = first + i;
                    // Reached with vectors of a single sample, where pairs do not exist. With Bk =
                    // 64, sample 65 lies at 64 + 32 = 96.
                    out[i] = src[(s & 1) * Bk + (s >> 1)];
                }
            else
                for (unsigned i = 0; i < N; ++i) {
                    const unsigned s = first + i;
                    out[i] += src[(s & 1) * Bk + (s >> 1)];
                }
        }
    }

    // Opens the next vector's budget by lowering the amount spent, so an overshoot in one vector
    // is carried over and paid for in the next.
    budgetSpent -= budgetPerBlock;
    if (primeVectorsLeft) {
        budgetSpent -= primeExtra;
        --primeVectorsLeft;
    }
    // Idle vectors must not bank an unbounded surplus (and overflow the counter).
    const int64_t bank = budgetLimit + (primeVectorsLeft ? primeExtra : 0);
    // At most one vector's budget is kept in reserve, plus the priming share while priming lasts.
    if (budgetSpent < -bank) budgetSpent = -bank;
    writePosition = (writePosition + N) & ringMask;
}

}  // namespace rtconv
