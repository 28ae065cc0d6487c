#include "rtconv/VornMultiRTConvTS.h"

#include "TarnoDspException.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rtconv {

const _CostsOfProcessingTasks MultiRTConvThreadSafe::DefaultTaskCosts = {40, 40, 40, 90, 90, 105, 110};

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
    current = e.release();
}

MultiRTConvThreadSafe::~MultiRTConvThreadSafe()
{
    delete current;
    delete fadingOut;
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

std::unique_ptr<MultiRTConvThreadSafe::Engine> MultiRTConvThreadSafe::buildEngine(const RTConvTSParams& p)
{
    std::unique_ptr<Engine> e(new Engine);
    try {
        e->conv.reset(new MultiRTConv(numInputs, numFir, p.irBlockSize));
        MultiRTConv& c = *e->conv;
        // Every setter before the vector size is known only stores; the one
        // real rebuild happens in SetMaxBlockSize at the end.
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
        e->vectorSize = configuredVectorSize;
        e->scratch.assign(static_cast<size_t>(numOutputs) * std::max(configuredVectorSize, 1u), 0.f);
        e->scratchPointers.resize(numOutputs);
        for (unsigned o = 0; o < numOutputs; ++o)
            e->scratchPointers[o] = e->scratch.data() + static_cast<size_t>(o) * std::max(configuredVectorSize, 1u);
        const float fade = std::ceil(CrossfadeTimeMs * 0.001f * samplerate);
        e->fadeLength = fade >= 1.f ? static_cast<unsigned>(fade) : 1u;
    } catch (tarnodsp::TarnoDspException const& ex) {
        lastError = ex.GetMessage();
        return nullptr;
    } catch (std::exception const& ex) {
        lastError = ex.what();
        return nullptr;
    }
    infos = e->conv->GetInfos();
    irBlockSizeInUse = e->conv->GetIrBlockSize();
    latencySamples = e->conv->GetLatencyInSamples();
    latencyMs = e->conv->GetLatencyInMilliseconds();
    return e;
}

int MultiRTConvThreadSafe::freeRetiredSlots() const
{
    int n = 0;
    for (auto const& slot : retired)
        if (slot.load(std::memory_order_acquire) == nullptr) ++n;
    return n;
}

bool MultiRTConvThreadSafe::retire(Engine* e)
{
    if (!e) return true;
    for (auto& slot : retired) {
        Engine* expected = nullptr;
        if (slot.compare_exchange_strong(expected, e, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void MultiRTConvThreadSafe::collectRetired()
{
    for (auto& slot : retired) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool MultiRTConvThreadSafe::commit(RTConvTSParams const& candidate)
{
    std::unique_ptr<Engine> e = buildEngine(candidate);
    if (!e) return false;
    applied = candidate;
    lastError.clear();
    collectRetired();
    // An engine the audio thread has not taken yet was never seen by it.
    delete incoming.exchange(e.release(), std::memory_order_acq_rel);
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
    for (unsigned k = 0; k < numFrames; ++k) copy[k] = samples[channel + static_cast<size_t>(k) * numChannels];
    std::lock_guard<std::mutex> lock(messageMutex);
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
    return commit(p);
}

void MultiRTConvThreadSafe::Clear()
{
    std::lock_guard<std::mutex> lock(messageMutex);
    // An engine not yet taken by the audio thread has a fresh history already.
    if (incoming.load(std::memory_order_acquire) != nullptr) return;
    commit(applied);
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
    // the rate; both follow with the next engine (Configure builds one).
    latencyMs = samplerate > 0.f ? static_cast<float>(latencySamples) * 1000.f / samplerate : 0.f;
}

void MultiRTConvThreadSafe::SetMaxBlockSize(unsigned int n)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    buffersize = n;
    configuredVectorSize = n;
    if (!commit(applied)) {
        // The requested block size cannot serve this vector size: fall back to
        // the vector size itself rather than going silent.
        RTConvTSParams p = applied;
        p.irBlockSize = 0;
        commit(p);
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

void MultiRTConvThreadSafe::Process(float** outputs, float** inputs, unsigned long numFrames,
                                    short const* activeInputs)
{
    // A new engine is taken only between cross-fades and while two retired
    // slots are free (one for the engine replaced now, one for the fade's end).
    if (!fadingOut && incoming.load(std::memory_order_relaxed) != nullptr && freeRetiredSlots() >= 2) {
        Engine* e = incoming.exchange(nullptr, std::memory_order_acq_rel);
        if (e) {
            if (!current || current->vectorSize != e->vectorSize || current->vectorSize != numFrames) {
                retire(current);
                current = e;
            } else {
                fadingOut = current;
                current = e;
                fadePosition = 0;
            }
        }
    }
    if (!current || current->vectorSize != numFrames) {
        Mute(outputs, numFrames);
        return;
    }
    try {
        current->conv->Process(outputs, inputs, numFrames, activeInputs);
        if (fadingOut) fadingOut->conv->Process(fadingOut->scratchPointers.data(), inputs, numFrames, activeInputs);
    } catch (...) {
        // Only a corrupted task record throws; the host must never see it.
        Mute(outputs, numFrames);
        return;
    }
    if (!fadingOut) return;

    const unsigned length = current->fadeLength;
    const float step = 1.f / static_cast<float>(length);
    for (unsigned i = 0; i < numInputs; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i)) continue;
        for (unsigned f = 0; f < numFir; ++f) {
            const unsigned o = i * numFir + f;
            float* out = outputs[o];
            const float* old = fadingOut->scratchPointers[o];
            for (unsigned long s = 0; s < numFrames; ++s) {
                const unsigned pos = fadePosition + static_cast<unsigned>(s) + 1;
                const float g = pos >= length ? 1.f : static_cast<float>(pos) * step;
                out[s] = g * out[s] + (1.f - g) * old[s];
            }
        }
    }
    fadePosition += static_cast<unsigned>(numFrames);
    if (fadePosition >= length) {
        if (retire(fadingOut)) fadingOut = nullptr;
    }
}

}  // namespace rtconv
