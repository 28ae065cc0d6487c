/*
 * Runs one convolver per input over a shared set of impulse responses and presents them as a
 * single processor. Settings travel through forEach, which updates convolver 0 and then offers its
 * spectra to each later one just before that one's turn. Audio takes a separate path: Process
 * hands each active input its own slice of the output array. MultiRTConvThreadSafe builds such an
 * object off the audio path, attaches the histories, applies the settings, and calls AlignHistory
 * before the first Process.
 */
#include "rtconv/VornMultiRTConv.h"

#include "TarnoDspException.h"

#include <algorithm>

namespace rtconv {

MultiRTConv::MultiRTConv(unsigned n, unsigned m, unsigned irBlockSize) : numFir(m)
{
    // Widening before the multiplication matters: 65536 x 65536 wraps to 0 in 32 bits and would
    // pass the upper limit.
    if (n == 0 || m == 0 || static_cast<unsigned long long>(n) * m > MaxChannels)
        TARNODSP_THROW("number of inputs times number of impulse responses must be between 1 and 64");
    numInputs = n;
    numOutputs = n * m;
    // n is at least 1 here, so forEach can rely on convolvers[0].
    for (unsigned i = 0; i < n; ++i) convolvers.emplace_back(new RTConv(m, irBlockSize));
}

MultiRTConv::~MultiRTConv() = default;

void MultiRTConv::Process(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    for (unsigned i = 0; i < numInputs; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i)) continue;
        // With numFir = 3, input 2 writes outputs 6 to 8. The convolver sees its single input as
        // index 0, so passing activeInputs on would test input 0's flag instead of input i's.
        convolvers[i]->Process(outputs + i * numFir, inputs + i, numFrames, tarnodsp::allActiveInputs);
    }
}

void MultiRTConv::SetSamplerate(float sr)
{
    samplerate = sr;
    forEach([&](RTConv& c) { c.SetSamplerate(sr); });
}

void MultiRTConv::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    forEach([&](RTConv& c) { c.SetMaxBlockSize(n); });
}

void MultiRTConv::Clear()
{
    forEach([](RTConv& c) { c.Clear(); });
}

// An exception from one convolver ends the loop before the later ones are updated; buildEngine
// then drops the whole object.
void MultiRTConv::SetFIR(const float* samples, unsigned numSamples, unsigned f)
{
    forEach([&](RTConv& c) { c.SetFIR(samples, numSamples, f); });
}
void MultiRTConv::SetFIR(const tarnodsp::AudioBuffer& buffer, unsigned f)
{
    forEach([&](RTConv& c) { c.SetFIR(buffer, f); });
}
void MultiRTConv::DeleteFir(unsigned f)
{
    forEach([&](RTConv& c) { c.DeleteFir(f); });
}
void MultiRTConv::SetFirLocalRoundMode(unsigned f, const char* name)
{
    forEach([&](RTConv& c) { c.SetFirLocalRoundMode(f, name); });
}
void MultiRTConv::SetFirLocalRoundMode(unsigned f, FirLocalRoundMode mode)
{
    forEach([&](RTConv& c) { c.SetFirLocalRoundMode(f, mode); });
}
void MultiRTConv::SetFirGlobalRoundMode(const char* name)
{
    forEach([&](RTConv& c) { c.SetFirGlobalRoundMode(name); });
}
void MultiRTConv::SetFirGlobalRoundMode(FirGlobalRoundMode mode)
{
    forEach([&](RTConv& c) { c.SetFirGlobalRoundMode(mode); });
}
void MultiRTConv::SetFirLocalNormalizationMode(unsigned f, bool on)
{
    forEach([&](RTConv& c) { c.SetFirLocalNormalizationMode(f, on); });
}
void MultiRTConv::SetFirLocalNormalizationMode(unsigned f, const char* name)
{
    forEach([&](RTConv& c) { c.SetFirLocalNormalizationMode(f, name); });
}
void MultiRTConv::SetFirLocalNormalizationMode(unsigned f, FirLocalNormalizationMode mode)
{
    forEach([&](RTConv& c) { c.SetFirLocalNormalizationMode(f, mode); });
}
void MultiRTConv::SetFirGlobalNormalizationMode(const char* name)
{
    forEach([&](RTConv& c) { c.SetFirGlobalNormalizationMode(name); });
}
void MultiRTConv::SetFirGlobalNormalizationMode(FirGlobalNormalizationMode mode)
{
    forEach([&](RTConv& c) { c.SetFirGlobalNormalizationMode(mode); });
}
void MultiRTConv::SetIRBlockSize(unsigned blockSize)
{
    forEach([&](RTConv& c) { c.SetIRBlockSize(blockSize); });
}
void MultiRTConv::SetCosts(const _CostsOfProcessingTasks& costs)
{
    forEach([&](RTConv& c) { c.SetCosts(costs); });
}

// input must be below the number of inputs. The wrapper's ring holds 2 x capacity floats, each
// sample written at q and again at q + capacity.
void MultiRTConv::AttachHistory(unsigned input, float* mirroredRing, unsigned capacity)
{
    convolvers[input]->AttachHistory(mirroredRing, capacity);
}

// Needs one position per input.
void MultiRTConv::AlignHistory(const unsigned* ringWritePositions)
{
    for (size_t i = 0; i < convolvers.size(); ++i) convolvers[i]->AlignHistory(ringWritePositions[i]);
}

unsigned MultiRTConv::GetWarmUpVectors() const
{
    // The slowest convolver decides: warm-ups of 3 and 5 vectors give 5.
    unsigned w = 0;
    for (auto const& c : convolvers) w = std::max(w, c->GetWarmUpVectors());
    return w;
}

void MultiRTConv::OfferSpectra(const std::vector<FirSpectraPtr>& spectra)
{
    // A plain loop, because forEach would also offer convolver 0's own spectra to the others.
    for (auto& c : convolvers) c->OfferSpectra(spectra);
}

void MultiRTConv::SetDeferRebuild(bool defer)
{
    forEach([&](RTConv& c) { c.SetDeferRebuild(defer); });
}

// The returned pointer stays owned by convolvers; callers must handle null.
const RTConv* MultiRTConv::firstInitialized() const
{
    for (auto const& c : convolvers)
        if (c->IsInitialized()) return c.get();
    return nullptr;
}

unsigned MultiRTConv::GetIrBlockSize() const
{
    const RTConv* c = firstInitialized();
    return c ? c->GetIrBlockSize() : 0;
}

unsigned MultiRTConv::GetLatencyInSamples() const
{
    const RTConv* c = firstInitialized();
    return c ? c->GetLatencyInSamples() : 0;
}

float MultiRTConv::GetLatencyInMilliseconds() const
{
    const RTConv* c = firstInitialized();
    return c ? c->GetLatencyInMilliseconds() : 0.f;
}

RTConv::_RTConvInfos MultiRTConv::GetInfos() const
{
    const RTConv* c = firstInitialized();
    if (!c) {
        RTConv::_RTConvInfos empty;
        return empty;
    }
    return c->GetInfos();
}

}  // namespace rtconv
