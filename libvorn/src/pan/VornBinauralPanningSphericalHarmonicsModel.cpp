/*
 * Rendering happens in two stages that meet in each voice's pair of FIR filters. LoadSet checks a
 * harmonic set, sizes the transform and work space for it and installs it;
 * setSourceRelativePosition then turns a direction into two impulse responses and hands them to
 * the filters. Process and ProcessAdding only run those filters, scale the result and mix it. The
 * hasResponse flags join the stages: a source stays silent until a position has been applied with
 * a set in place. The block setters keep the work buffers at one frame or more, because the render
 * loops advance by their length.
 */
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"

#include "TarnoDspException.h"
#include "accelerate/VectorOps.h"
#include "pan/VornNullPanning.h"

#include <algorithm>

namespace Vorn {

Pan* BinauralPanningSphericalHarmonics::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // Any output count but two gets a NullPanning, so the rest of the class can rely on outputs[0]
    // and outputs[1] being the two ears.
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningSphericalHarmonics(numInputs, 2);
}

// No transform or basis exists yet, so positions applied before LoadSet accepts a set are ignored.
// The voices are built in the body by SetNumInputs, which reads firOrder, samplerate and
// buffersize and therefore needs them initialised first.
BinauralPanningSphericalHarmonics::BinauralPanningSphericalHarmonics(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), data(new SphericalHarmonicManager("")), numBins(0), firOrder(511),
      leftBasis(nullptr), rightBasis(nullptr), maxOrder(0), normalization(SchmidtSeminormalized3D),
      mixingBuffer(outputs, std::max(buffersize, 1u)), scratch(std::max(buffersize, 1u), 0.0f)
{
    mixingBuffer.Clear();
    SetNumInputs(inputs);
    SetFilterCrossFadeTime(DefaultCrossFadeTime);
}

BinauralPanningSphericalHarmonics::~BinauralPanningSphericalHarmonics() = default;

void BinauralPanningSphericalHarmonics::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    // New sources start without a response and stay silent; sources that remain keep their flag,
    // matching the filters they keep in voices.
    hasResponse.resize(n, false);
    // Sized here so that Process can fill in the pointers without allocating.
    inputPieces.assign(n, nullptr);
    std::size_t const old = voices.size();
    voices.resize(n);
    // Only the added voices are set up. Configuring the old ones again would disturb filters that
    // may be sounding.
    for (std::size_t i = old; i < n; ++i) {
        for (FadedFIRTimeDomainFilter* f : {&voices[i].left, &voices[i].right}) {
            f->SetOrder(firOrder);
            f->SetCrossFadeTime(DefaultCrossFadeTime);
            f->Configure(samplerate, buffersize, true);
        }
    }
}

bool BinauralPanningSphericalHarmonics::LoadFromFile(char const* name)
{
    // A file that cannot be read throws from here, before anything changes.
    std::unique_ptr<SphericalHarmonicData> candidate(new SphericalHarmonicManager(name == nullptr ? "" : name));
    // The local candidate comes back holding the set that lost, either the replaced one or the
    // refused one, and frees it on return.
    return LoadSet(candidate);
}

bool BinauralPanningSphericalHarmonics::LoadSet(std::unique_ptr<SphericalHarmonicData>& candidate)
{
    if (candidate == nullptr)
        return false;
    // info, left and right point into the set, not into the unique_ptr, so they stay valid after
    // the swap below moves ownership to data.
    SphericalHarmonicBasisXmlInfo const* info = candidate->GetSphericalHarmonicInfo();
    if (info->hrtfType != Binaural || info->filterType != SH_COEFF)
        return false;
    if (info->normalization == Unnormalized)
        throw tarnodsp::TarnoDspException("Cannot process Unnormalized spherical harmonics (instable)",
                                          "pan/VornBinauralPanningSphericalHarmonics", 141);
    if (info->numChannels != 2 || info->numFrequencyBins <= 1)
        return false;
    unsigned int const bins = info->numFrequencyBins;
    // One row per harmonic: degree l has 2l + 1 of them, and summed from 0 to maxOrder this is
    // (maxOrder + 1) squared. A maxOrder of 2 gives 1 + 3 + 5 = 9 rows.
    unsigned int const rows = (info->maxOrder + 1) * (info->maxOrder + 1);
    SphericalHarmonicBasis* left = candidate->GetSphericalBasisLeft();
    SphericalHarmonicBasis* right = candidate->GetSphericalBasisRight();
    // A set whose bases do not have the shape its record states would be read past.
    if (left->GetNumRows() != rows || right->GetNumRows() != rows || left->GetNumColumns() != bins ||
        right->GetNumColumns() != bins)
        return false;
    // Everything that may throw comes before the first change: the FFT refuses a bin
    // count that is not a power of two.
    std::unique_ptr<tarnodsp::FFT<float>> transform(
        new tarnodsp::FFT<float>(bins, 0.5f, static_cast<float>(bins), 1.0f, 1.0f / static_cast<float>(bins)));
    // The new work space is built in locals and swapped in later, so running out of memory here
    // leaves the current set and its buffers working together.
    std::vector<std::complex<float>> newHarmonics(rows);
    std::vector<std::complex<float>> newSpectrum(bins);
    std::vector<float> newResponse(bins, 0.0f);
    // The old set moves into candidate and stays alive there, so the old basis pointers still
    // refer to live data until they are replaced below.
    std::swap(data, candidate);
    fft = std::move(transform);
    harmonics.swap(newHarmonics);
    spectrum.swap(newSpectrum);
    response.swap(newResponse);
    numBins = bins;
    normalization = info->normalization;
    maxOrder = info->maxOrder;
    // A filter of order N has N + 1 taps, so 512 bins give order 511 and response supplies exactly
    // the taps needed. SetNumInputs uses the same value for voices added later.
    firOrder = bins - 1;
    leftBasis = left;
    rightBasis = right;
    for (Voice& v : voices) {
        v.left.SetOrder(firOrder);
        v.right.SetOrder(firOrder);
    }
    // The filters still hold responses from the old set, so the sources must be computed again.
    // hasResponse is left alone, which keeps sources that already sound from dropping to silence
    // meanwhile.
    forceUpdate(false);
    return true;
}

SphericalHarmonicBasisXmlInfo const* BinauralPanningSphericalHarmonics::GetSphericalHarmonicInfo() const
{
    // The answer describes the set now in use; after a successful load, a pointer obtained earlier
    // refers to the replaced set.
    return data->GetSphericalHarmonicInfo();
}

// Rebuilds both ear responses of one source. harmonics, spectrum and response are shared by all
// sources, so two calls must not overlap.
void BinauralPanningSphericalHarmonics::setSourceRelativePosition(unsigned int index,
                                                                  CartesianVector const& relative, bool immediate)
{
    if (!fft || leftBasis == nullptr || rightBasis == nullptr || index >= voices.size())
        return;
    // Harmonic by harmonic into the work space: the basis functions would return a
    // new vector, and a renderer may apply positions on the audio thread.
    for (unsigned int l = 0; l <= maxOrder; ++l)
        for (int m = -static_cast<int>(l); m <= static_cast<int>(l); ++m) {
            std::complex<double> const y = SphericalHarmonics(l, m, relative, normalization);
            // The index order must match the row order of the basis matrices, since Multiply pairs
            // harmonics with rows by position.
            harmonics[SphericalHarmonicsIndex(l, m, IncreasingDegrees)] =
                std::complex<float>(static_cast<float>(y.real()), static_cast<float>(y.imag()));
        }
    // Both ears use the same harmonics but share one spectrum and one response buffer, so the left
    // ear is finished and handed over before the right one starts.
    for (int ear = 0; ear < 2; ++ear) {
        std::fill(spectrum.begin(), spectrum.end(), std::complex<float>(0.0f, 0.0f));  // Multiply adds into it
        tarnodsp::Multiply(harmonics, ear == 0 ? *leftBasis : *rightBasis, spectrum);
        // The transform works in place, turning the bins into time samples; the real parts become
        // the filter taps.
        fft->process(spectrum.data(), tarnodsp::FFT<float>::Inverse);
        for (unsigned int k = 0; k < numBins; ++k)
            response[k] = spectrum[k].real();
        (ear == 0 ? voices[index].left : voices[index].right).SetCoefficients(response.data(), immediate);
    }
    // Set only after both filters have coefficients, so rendering never takes up a source with one
    // ear ready.
    hasResponse[index] = true;
}

void BinauralPanningSphericalHarmonics::SetFilterCrossFadeTime(float ms)
{
    for (Voice& v : voices) {
        v.left.SetCrossFadeTime(ms);
        v.right.SetCrossFadeTime(ms);
    }
}

void BinauralPanningSphericalHarmonics::SetSamplerate(float sr)
{
    // Stored as well as passed on, because SetNumInputs configures later voices from it.
    samplerate = sr;
    for (Voice& v : voices) {
        v.left.SetSamplerate(sr);
        v.right.SetSamplerate(sr);
    }
}

void BinauralPanningSphericalHarmonics::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // At least one frame, so that every piece of a block advances.
    mixingBuffer.Resize(numOutputs, std::max(n, 1u));
    mixingBuffer.Clear();
    // Kept as long as the mixing buffer, so a piece cut by Process fits ProcessAdding's scratch in
    // one pass.
    scratch.assign(std::max(n, 1u), 0.0f);
    for (Voice& v : voices) {
        v.left.SetMaxBlockSize(n);
        v.right.SetMaxBlockSize(n);
    }
}

void BinauralPanningSphericalHarmonics::Clear()
{
    for (Voice& v : voices) {
        v.left.Clear();
        v.right.Clear();
    }
}

// Blocks longer than the configured maximum are rendered in pieces of the work
// buffers' length rather than silenced or resized here.
void BinauralPanningSphericalHarmonics::Process(float** outputs, float** inputs, unsigned long n,
                                                short const* activeInputs)
{
    // A single source needs no mixing, so it is filtered straight to the outputs. An idle source
    // still writes zeros, because Process replaces what the outputs held.
    if (numInputs == 1 && !voices.empty()) {
        if (!tarnodsp::IsInputActive(activeInputs, 0) || !hasResponse[0]) {
            std::fill(outputs[0], outputs[0] + n, 0.0f);
            std::fill(outputs[1], outputs[1] + n, 0.0f);
            return;
        }
        float const g = BinauralSqrt2Div2;
        unsigned long const piece = scratch.size();
        for (unsigned long done = 0; done < n;) {
            // The last piece may be shorter: with a 256-frame scratch, 600 frames run as 256, 256
            // and 88.
            unsigned long const count = std::min(piece, n - done);
            float* in = inputs[0] + done;
            // The right ear first: outputs may be the input's own buffer.
            voices[0].right.ProcessBlock(scratch.data(), in, count, false);
            voices[0].left.ProcessBlock(outputs[0] + done, in, count, false);
            vDSP_vsmul(outputs[0] + done, 1, &g, outputs[0] + done, 1, count);
            // The right ear waits in scratch until the left filter has read this piece, so
            // outputs[1] may also be the input's buffer.
            vDSP_vsmul(scratch.data(), 1, &g, outputs[1] + done, 1, count);
            done += count;
        }
        return;
    }
    unsigned int const channels = std::min(numOutputs, mixingBuffer.GetNumChannels());
    unsigned long const piece = mixingBuffer.GetNumFrames();
    // Without two mixing channels, a piece length or enough input pointers the mix cannot run, so
    // the outputs are silenced rather than left with old samples.
    if (channels < 2 || piece == 0 || inputPieces.size() < numInputs) {
        for (unsigned int c = 0; c < numOutputs; ++c)
            std::fill(outputs[c], outputs[c] + n, 0.0f);
        return;
    }
    float* mix[2] = {mixingBuffer.GetChannel(0), mixingBuffer.GetChannel(1)};
    for (unsigned long done = 0; done < n;) {
        unsigned long const count = std::min(piece, n - done);
        for (unsigned int i = 0; i < numInputs; ++i)
            inputPieces[i] = inputs[i] + done;
        // ProcessAdding sums into mix, so the previous piece must be wiped first.
        std::fill(mix[0], mix[0] + count, 0.0f);
        std::fill(mix[1], mix[1] + count, 0.0f);
        ProcessAdding(mix, inputPieces.data(), count, activeInputs);
        // Outputs are written only after every active source has read this piece, so they may
        // share the inputs' buffers.
        std::copy(mix[0], mix[0] + count, outputs[0] + done);
        std::copy(mix[1], mix[1] + count, outputs[1] + done);
        done += count;
    }
    for (unsigned int c = 2; c < numOutputs; ++c)
        std::fill(outputs[c], outputs[c] + n, 0.0f);
}

void BinauralPanningSphericalHarmonics::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                                      short const* activeInputs)
{
    // Adds to what the outputs already hold. The left sum is written before the right filter reads
    // the input, so here an output must not be an input's buffer.
    float const g = BinauralSqrt2Div2;
    unsigned long const piece = scratch.size();
    // A zero length would keep done from advancing and the loop below would never end.
    if (piece == 0)
        return;
    unsigned int const count = std::min<unsigned int>(numInputs, static_cast<unsigned int>(voices.size()));
    for (unsigned int i = 0; i < count; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i) || !hasResponse[i])
            continue;
        for (unsigned long done = 0; done < n;) {
            unsigned long const length = std::min(piece, n - done);
            voices[i].left.ProcessBlock(scratch.data(), inputs[i] + done, length, false);
            // Adds g times scratch to the output. It has to come before the right ear is rendered,
            // which overwrites scratch.
            vDSP_vsma(scratch.data(), 1, &g, outputs[0] + done, 1, outputs[0] + done, 1, length);
            voices[i].right.ProcessBlock(scratch.data(), inputs[i] + done, length, false);
            vDSP_vsma(scratch.data(), 1, &g, outputs[1] + done, 1, outputs[1] + done, 1, length);
            done += length;
        }
    }
}

}  // namespace Vorn
