#include "rtconv/VornMultiRTConvTS.h"
#include "accelerate/FloatingPointMode.h"

#include "TarnoDspException.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rtconv {

const _CostsOfProcessingTasks MultiRTConvThreadSafe::DefaultTaskCosts = {40, 40, 40, 90, 90, 105, 110};

MultiRTConvThreadSafe::History::History(unsigned numInputs, unsigned cap)
    : capacity(cap), rings(numInputs, std::vector<float>(2 * static_cast<size_t>(cap), 0.f)), positions(numInputs, 0)
{
}

void MultiRTConvThreadSafe::History::Write(unsigned input, const float* x, unsigned n, float limit)
{
    float* r = rings[input].data();
    const unsigned mask = capacity - 1;
    unsigned p = positions[input];
    for (unsigned i = 0; i < n; ++i) {
        const unsigned q = (p + i) & mask;
        // A NaN or infinity would stay in every frame that holds it and spread
        // over whole blocks of output through the transforms: take it as silence.
        // A huge finite one would overflow them into the same NaN: limit it.
        const float v = std::isfinite(x[i]) ? std::clamp(x[i], -limit, limit) : 0.f;
        r[q] = v;
        r[q + capacity] = v;
    }
    positions[input] = (p + n) & mask;
}

void MultiRTConvThreadSafe::History::ContinueFrom(const History& from)
{
    const unsigned n = std::min(capacity, from.capacity);
    for (size_t i = 0; i < rings.size(); ++i) {
        // The last n samples of `from` end just before its write position;
        // here they end at the end of the ring, and the next vector goes to 0.
        const float* src = from.rings[i].data() + ((from.positions[i] + from.capacity - n) & (from.capacity - 1));
        float* dst = rings[i].data();
        std::memcpy(dst + capacity - n, src, sizeof(float) * n);
        std::memcpy(dst + 2 * static_cast<size_t>(capacity) - n, src, sizeof(float) * n);
        positions[i] = 0;
    }
    filled = true;
}

MultiRTConvThreadSafe::MultiRTConvThreadSafe(unsigned n, unsigned m, unsigned irBlockSize) : numFir(m)
{
    for (auto& slot : retired) slot.store(nullptr);
    if (m > MaxFir) TARNODSP_THROW("at most 64 impulse responses");
    numInputs = n;
    numOutputs = n * m;
    initializeParameters(applied);
    applied.irBlockSize = irBlockSize;
    std::unique_ptr<Engine> e = buildEngine(applied);
    if (!e) throw tarnodsp::TarnoDspException(lastError, __FILE__, __LINE__);
    e->history->filled = true;
    current = e.release();
}

MultiRTConvThreadSafe::~MultiRTConvThreadSafe()
{
    delete current;
    delete warming;
    for (Engine* e : toRetire) delete e;
    delete incoming.exchange(nullptr);
    for (auto& slot : retired) delete slot.exchange(nullptr);
}

void MultiRTConvThreadSafe::initializeParameters(RTConvTSParams& record)
{
    record.irBlockSize = 0;
    record.globalNormalizationMode.clear();
    record.globalRoundMode.clear();
    record.costs = DefaultTaskCosts;
    record.localNormalization.assign(MaxFir, 0);
    record.localRoundModes.assign(MaxFir, std::string());
    record.firs.assign(MaxFir, std::vector<float>());
    record.hasFir.assign(MaxFir, 0);
}

namespace {
unsigned NextPowerOfTwo(uint64_t v)
{
    uint64_t p = 1;
    while (p < v) p *= 2;
    return static_cast<unsigned>(std::min<uint64_t>(p, RTConv::MaxProcessedLength));
}
}  // namespace

std::unique_ptr<MultiRTConvThreadSafe::Engine> MultiRTConvThreadSafe::buildEngine(const RTConvTSParams& p)
{
    std::unique_ptr<Engine> e(new Engine);
    try {
        // The history must hold the longest processed response (at most the
        // length plus two blocks, rounded up to a power of two).
        const uint64_t B = std::max({p.irBlockSize, configuredVectorSize, RTConv::MinIrBlockSize});
        uint64_t longest = 0;
        for (unsigned f = 0; f < numFir; ++f)
            if (p.hasFir[f]) longest = std::max<uint64_t>(longest, p.firs[f].size() + 2 * B);
        const unsigned capacity =
            std::max({NextPowerOfTwo(longest), NextPowerOfTwo(4 * B), MinHistoryLength});
        if (latestHistory && latestHistory->capacity >= capacity)
            e->history = latestHistory;
        else
            e->history = std::make_shared<History>(numInputs, capacity);

        e->conv.reset(new MultiRTConv(numInputs, numFir, p.irBlockSize));
        MultiRTConv& c = *e->conv;
        c.SetDeferRebuild(true);
        for (unsigned i = 0; i < numInputs; ++i) c.AttachHistory(i, e->history->rings[i].data(), e->history->capacity);
        c.OfferSpectra(latestSpectra);
        c.SetCosts(p.costs);
        c.SetSamplerate(samplerate);
        for (unsigned f = 0; f < numFir; ++f) {
            c.SetFirLocalRoundMode(f, p.localRoundModes[f].c_str());
            c.SetFirLocalNormalizationMode(f, p.localNormalization[f] == 1);
        }
        c.SetFirGlobalNormalizationMode(p.globalNormalizationMode.c_str());
        c.SetFirGlobalRoundMode(p.globalRoundMode.c_str());
        for (unsigned f = 0; f < numFir; ++f)
            if (p.hasFir[f]) c.SetFIR(p.firs[f].data(), static_cast<unsigned>(p.firs[f].size()), f);
        c.SetIRBlockSize(p.irBlockSize);
        if (configuredVectorSize > 0) c.SetMaxBlockSize(configuredVectorSize);
        c.SetDeferRebuild(false);

        const unsigned V = std::max(configuredVectorSize, 1u);
        e->vectorSize = configuredVectorSize;
        e->irBlockSize = c.GetIrBlockSize();
        e->warmUpVectors = c.GetWarmUpVectors();
        for (unsigned f = 0; f < numFir; ++f) e->spectra.push_back(c.GetSpectra()[f].get());
        e->unchanged.assign(numFir, 0);
        e->scratch.assign(static_cast<size_t>(numOutputs) * V, 0.f);
        e->scratchPointers.resize(numOutputs);
        for (unsigned o = 0; o < numOutputs; ++o) e->scratchPointers[o] = e->scratch.data() + static_cast<size_t>(o) * V;
        const float fade = std::ceil(CrossfadeTimeMs * 0.001f * samplerate);
        e->fadeLength = fade >= 1.f ? static_cast<unsigned>(fade) : 1u;
    } catch (tarnodsp::TarnoDspException const& ex) {
        lastError = ex.GetMessage();
        return nullptr;
    } catch (std::exception const& ex) {
        lastError = ex.what();
        return nullptr;
    }
    e->alive = &liveEngines;
    liveEngines.fetch_add(1, std::memory_order_relaxed);
    latestHistory = e->history;
    latestSpectra = e->conv->GetSpectra();
    infos = e->conv->GetInfos();
    irBlockSizeInUse = e->conv->GetIrBlockSize();
    latencySamples = e->conv->GetLatencyInSamples();
    latencyMs = e->conv->GetLatencyInMilliseconds();
    return e;
}

void MultiRTConvThreadSafe::retire(Engine* e)
{
    if (!e) return;
    for (Engine*& slot : toRetire)
        if (!slot) {
            slot = e;
            break;
        }
    flushRetired();
}

void MultiRTConvThreadSafe::flushRetired()
{
    for (Engine*& local : toRetire) {
        if (!local) continue;
        for (auto& slot : retired) {
            Engine* expected = nullptr;
            if (slot.compare_exchange_strong(expected, local, std::memory_order_acq_rel)) {
                local = nullptr;
                break;
            }
        }
    }
}

void MultiRTConvThreadSafe::collectRetired()
{
    for (auto& slot : retired) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool MultiRTConvThreadSafe::ReleaseRetired()
{
    // Never waits for a rebuild in progress (the caller may be the scheduler
    // thread): that rebuild collects too, and a later call will find the rest.
    std::unique_lock<std::mutex> lock(messageMutex, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    collectRetired();
    return liveEngines.load(std::memory_order_relaxed) > 1;
}

bool MultiRTConvThreadSafe::commit(RTConvTSParams const& candidate)
{
    collectRetired();
    if (!vectorSizeError.empty()) {
        // Nothing runs at this vector size: check the state as before any
        // set-up and keep it for the next vector size that can serve it.
        const unsigned size = configuredVectorSize;
        configuredVectorSize = 0;
        const bool usable = buildEngine(candidate) != nullptr;
        configuredVectorSize = size;
        infos = RTConv::_RTConvInfos();
        irBlockSizeInUse = 0;
        latencySamples = 0;
        latencyMs = 0.f;
        if (!usable) return false;
        applied = candidate;
        lastError.clear();
        return true;
    }
    // An engine the audio thread has not taken yet was never heard: it goes
    // before the new one is built, so that the two are never in memory at once.
    Engine* waiting = incoming.exchange(nullptr, std::memory_order_acq_rel);
    const bool replaced = waiting != nullptr;
    delete waiting;
    std::unique_ptr<Engine> e = buildEngine(candidate);
    if (!e) {
        // Refused: the state in force stays, the engine that was waiting too.
        const std::string reason = lastError;
        if (replaced) {
            std::unique_ptr<Engine> again = buildEngine(applied);
            if (again) incoming.store(again.release(), std::memory_order_release);
        }
        lastError = reason;
        return false;
    }
    applied = candidate;
    lastError.clear();
    incoming.store(e.release(), std::memory_order_release);
    return true;
}

bool MultiRTConvThreadSafe::SetIRBlockSize(unsigned blockSize)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    if (!force && applied.irBlockSize == blockSize) return true;
    RTConvTSParams p = applied;
    p.irBlockSize = blockSize;
    return commit(p);
}

bool MultiRTConvThreadSafe::SetFirGlobalNormalizationMode(const char* name)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    const std::string value = name ? name : "";
    if (!force && applied.globalNormalizationMode == value) return true;
    RTConvTSParams p = applied;
    p.globalNormalizationMode = value;
    return commit(p);
}

bool MultiRTConvThreadSafe::SetFirLocalNormalizationMode(unsigned f, bool on)
{
    if (f >= numFir) return false;
    std::lock_guard<std::mutex> lock(messageMutex);
    const uint32_t value = on ? 1 : 0;
    if (!force && applied.localNormalization[f] == value) return true;
    RTConvTSParams p = applied;
    p.localNormalization[f] = value;
    return commit(p);
}

bool MultiRTConvThreadSafe::SetFirGlobalRoundMode(const char* name)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    const std::string value = name ? name : "";
    if (!force && applied.globalRoundMode == value) return true;
    RTConvTSParams p = applied;
    p.globalRoundMode = value;
    return commit(p);
}

bool MultiRTConvThreadSafe::SetFirLocalRoundMode(unsigned f, const char* name)
{
    if (f >= numFir) return false;
    std::lock_guard<std::mutex> lock(messageMutex);
    const std::string value = name ? name : "";
    if (!force && applied.localRoundModes[f] == value) return true;
    RTConvTSParams p = applied;
    p.localRoundModes[f] = value;
    return commit(p);
}

bool MultiRTConvThreadSafe::SetCosts(_CostsOfProcessingTasks costs)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    if (!force && applied.costs == costs) return true;
    RTConvTSParams p = applied;
    p.costs = costs;
    return commit(p);
}

bool MultiRTConvThreadSafe::SetFIR(const float* samples, unsigned numSamples, unsigned f)
{
    return SetFIRFromInterleavedBuffer(samples, numSamples, f, 1, 0);
}

bool MultiRTConvThreadSafe::SetFIRFromInterleavedBuffer(const float* samples, unsigned numFrames, unsigned f,
                                                        unsigned numChannels, unsigned channel)
{
    if (f >= numFir || numChannels == 0 || channel >= numChannels || (!samples && numFrames)) return false;
    std::vector<float> copy(numFrames);
    bool finite = true;
    for (unsigned k = 0; k < numFrames; ++k) {
        copy[k] = samples[channel + static_cast<size_t>(k) * numChannels];
        finite = finite && std::isfinite(copy[k]);
    }
    std::lock_guard<std::mutex> lock(messageMutex);
    if (!finite) {
        lastError = "impulse response holds samples that are not finite";
        return false;
    }
    RTConvTSParams p = applied;
    p.firs[f].swap(copy);
    p.hasFir[f] = 1;
    return commit(p);
}

bool MultiRTConvThreadSafe::DeleteFir(unsigned f)
{
    if (f >= numFir) return false;
    std::lock_guard<std::mutex> lock(messageMutex);
    if (!force && !applied.hasFir[f]) return true;
    RTConvTSParams p = applied;
    p.hasFir[f] = 0;
    std::vector<float>().swap(p.firs[f]);  // a cleared slot keeps no copy of its samples
    return commit(p);
}

void MultiRTConvThreadSafe::Clear()
{
}

void MultiRTConvThreadSafe::ForceParametersUpdate(bool f)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    force = f;
}

void MultiRTConvThreadSafe::SetSamplerate(float sr)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    samplerate = sr;
    // Only the reported latency in ms and the cross-fade length depend on
    // the rate; the fade follows with the next engine.
    latencyMs = samplerate > 0.f ? static_cast<float>(latencySamples) * 1000.f / samplerate : 0.f;
    infos.latencyInMilliseconds = latencyMs;
}

void MultiRTConvThreadSafe::SetMaxBlockSize(unsigned int n)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    if (!force && n == configuredVectorSize) {
        // Nothing is rebuilt: the outcome is that of the last set-up at this
        // size, not of whatever message was refused since.
        lastError = vectorSizeError;
        return;
    }
    buffersize = n;
    configuredVectorSize = n;
    vectorSizeError.clear();
    if (!commit(applied)) {
        // The requested block size cannot serve this vector size: fall back to
        // the vector size itself rather than going silent.
        RTConvTSParams p = applied;
        p.irBlockSize = 0;
        if (!commit(p)) {
            // Nothing convolves at this vector size: the queries must not
            // describe the engine of the previous one.
            infos = RTConv::_RTConvInfos();
            irBlockSizeInUse = 0;
            latencySamples = 0;
            latencyMs = 0.f;
            vectorSizeError = lastError;
        }
    }
}

RTConv::_RTConvInfos MultiRTConvThreadSafe::GetInfos() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    return infos;
}

unsigned MultiRTConvThreadSafe::GetIrBlockSize() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    return irBlockSizeInUse;
}

unsigned MultiRTConvThreadSafe::GetLatencyInSamples() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    return latencySamples;
}

float MultiRTConvThreadSafe::GetLatencyInMilliseconds() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    return latencyMs;
}

std::string MultiRTConvThreadSafe::GetLastError() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    return lastError;
}

MultiRTConvThreadSafe::RTConvTSParams MultiRTConvThreadSafe::GetParameters() const
{
    std::lock_guard<std::mutex> lock(messageMutex);
    return applied;
}

void MultiRTConvThreadSafe::takeIncoming(unsigned long numFrames)
{
    flushRetired();
    if (incoming.load(std::memory_order_relaxed) == nullptr) return;
    // A fade that has begun runs to its end first: dropping it would jump
    // the output back to the engine it was leaving. One still warming up goes
    // on too: replaced, its warm-up would start over, and changes coming
    // faster than it would never be heard. (At another vector size neither can run.)
    if (warming && warming->vectorSize == numFrames) return;
    int room = 0;
    for (Engine* e : toRetire)
        if (!e) ++room;
    if (room < 2) return;  // one for the engine replaced now, one for the fade's end
    Engine* e = incoming.exchange(nullptr, std::memory_order_acq_rel);
    if (!e) return;
    if (!e->history->filled) e->history->ContinueFrom(*(warming ? warming : current)->history);
    e->conv->AlignHistory(e->history->positions.data());
    if (!current || current->vectorSize != e->vectorSize || e->vectorSize != numFrames) {
        // A new vector size: the engine in use cannot run beside it.
        retire(warming);
        warming = nullptr;
        retire(current);
        current = e;
        return;
    }
    retire(warming);  // never heard yet
    warming = e;
    std::fill(std::begin(warmedVectors), std::end(warmedVectors), 0u);
    std::fill(std::begin(fadePosition), std::end(fadePosition), 0u);
    idleVectors = 0;
    const bool sameBlocks = e->irBlockSize == current->irBlockSize;
    for (unsigned f = 0; f < numFir; ++f) e->unchanged[f] = sameBlocks && e->spectra[f] == current->spectra[f];
}

void MultiRTConvThreadSafe::Process(float** outputs, float** inputs, unsigned long numFrames,
                                    short const* activeInputs)
{
    // The cross-fade mixes outside the engines: set the mode before it.
    accelerate::EnableFlushToZero();
    takeIncoming(numFrames);
    if (!current || current->vectorSize != numFrames) {
        Mute(outputs, numFrames);
        return;
    }
    const unsigned n = static_cast<unsigned>(numFrames);
    const bool shared = warming && warming->history == current->history;
    const float limit = shared ? std::min(current->conv->GetInputLimit(), warming->conv->GetInputLimit())
                               : current->conv->GetInputLimit();
    for (unsigned i = 0; i < numInputs; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i)) continue;
        current->history->Write(i, inputs[i], n, limit);
        if (warming && !shared) warming->history->Write(i, inputs[i], n, warming->conv->GetInputLimit());
    }
    try {
        current->conv->Process(outputs, inputs, numFrames, activeInputs);
        if (warming) warming->conv->Process(warming->scratchPointers.data(), inputs, numFrames, activeInputs);
    } catch (...) {
        // Only a corrupted task record throws; the host must never see it.
        Mute(outputs, numFrames);
        return;
    }
    if (!warming) return;

    // Once an input's partitions of the new engine are the convolution of its
    // whole history, its unchanged outputs go over as they are and the others
    // cross-fade. The engines change over when every input in use has.
    const unsigned length = warming->fadeLength;
    const float step = 1.f / static_cast<float>(length);
    bool activeDone = true;
    bool anyDone = false;
    bool anyActive = false;
    for (unsigned i = 0; i < numInputs; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i)) {
            anyDone = anyDone || fadePosition[i] >= length;
            continue;
        }
        anyActive = true;
        if (warmedVectors[i] <= warming->warmUpVectors) {
            ++warmedVectors[i];
            activeDone = false;
            continue;
        }
        for (unsigned f = 0; f < numFir; ++f) {
            const unsigned o = i * numFir + f;
            float* out = outputs[o];
            const float* next = warming->scratchPointers[o];
            if (warming->unchanged[f]) {
                std::memcpy(out, next, sizeof(float) * n);
                continue;
            }
            for (unsigned s = 0; s < n; ++s) {
                const unsigned pos = fadePosition[i] + s + 1;
                const float g = pos >= length ? 1.f : static_cast<float>(pos) * step;
                out[s] = g * next[s] + (1.f - g) * out[s];
            }
        }
        fadePosition[i] += n;
        if (fadePosition[i] >= length)
            anyDone = true;
        else
            activeDone = false;
    }
    // An input skipped all along keeps none of its past in the new engine
    // (as after any rebuild); it must not hold back the others.
    // With nothing in use for longer than a change takes, the engine in use
    // goes (and its memory with it), as if every input were skipped all along.
    idleVectors = anyActive ? 0 : idleVectors + 1;
    const bool idle = idleVectors > warming->warmUpVectors + (length + n - 1) / n;
    if ((activeDone && anyDone) || idle) {
        retire(current);
        current = warming;
        warming = nullptr;
    }
}

}  // namespace rtconv
