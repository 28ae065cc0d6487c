#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"

#include "TarnoDspException.h"
#include "accelerate/VectorOps.h"
#include "pan/VornNullPanning.h"

#include <algorithm>

namespace Vorn {

Pan* BinauralPanningSphericalHarmonics::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningSphericalHarmonics(numInputs, 2);
}

BinauralPanningSphericalHarmonics::BinauralPanningSphericalHarmonics(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), data(new SphericalHarmonicManager("")), numBins(0), firOrder(511),
      leftBasis(nullptr), rightBasis(nullptr), maxOrder(0), normalization(SchmidtSeminormalized3D),
      mixingBuffer(outputs, buffersize), scratch(buffersize, 0.0f)
{
    mixingBuffer.Clear();
    SetNumInputs(inputs);
    SetFilterCrossFadeTime(DefaultCrossFadeTime);
}

BinauralPanningSphericalHarmonics::~BinauralPanningSphericalHarmonics() = default;

void BinauralPanningSphericalHarmonics::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    hasResponse.resize(n, false);
    std::size_t const old = voices.size();
    voices.resize(n);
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
    std::unique_ptr<SphericalHarmonicManager> candidate(new SphericalHarmonicManager(name == nullptr ? "" : name));
    SphericalHarmonicBasisXmlInfo const* info = candidate->GetSphericalHarmonicInfo();
    if (info->hrtfType != Binaural || info->filterType != SH_COEFF)
        return false;
    if (info->normalization == Unnormalized)
        throw tarnodsp::TarnoDspException("Cannot process Unnormalized spherical harmonics (instable)",
                                          "pan/VornBinauralPanningSphericalHarmonics", 141);
    if (info->numChannels != 2 || info->numFrequencyBins <= 1)
        return false;
    unsigned int const bins = info->numFrequencyBins;
    // Throws for a bin count that is not a power of two, before anything changes.
    std::unique_ptr<tarnodsp::FFT<float>> transform(
        new tarnodsp::FFT<float>(bins, 0.5f, static_cast<float>(bins), 1.0f, 1.0f / static_cast<float>(bins)));
    data = std::move(candidate);
    fft = std::move(transform);
    numBins = bins;
    normalization = info->normalization;
    maxOrder = info->maxOrder;
    firOrder = bins - 1;
    leftBasis = data->GetSphericalBasisLeft();
    rightBasis = data->GetSphericalBasisRight();
    for (Voice& v : voices) {
        v.left.SetOrder(firOrder);
        v.right.SetOrder(firOrder);
    }
    forceUpdate(false);
    return true;
}

SphericalHarmonicBasisXmlInfo const* BinauralPanningSphericalHarmonics::GetSphericalHarmonicInfo() const
{
    return data->GetSphericalHarmonicInfo();
}

void BinauralPanningSphericalHarmonics::setSourceRelativePosition(unsigned int index,
                                                                  CartesianVector const& relative, bool immediate)
{
    if (!fft || leftBasis == nullptr || rightBasis == nullptr || index >= voices.size())
        return;
    std::vector<std::complex<double>> const basis =
        SphericalHarmonicsBasis(maxOrder, relative, normalization, IncreasingDegrees);
    std::vector<std::complex<float>> y(basis.begin(), basis.end());
    std::vector<float> response(numBins, 0.0f);
    for (int ear = 0; ear < 2; ++ear) {
        std::vector<std::complex<float>> spectrum;  // Multiply accumulates into it
        tarnodsp::Multiply(y, ear == 0 ? *leftBasis : *rightBasis, spectrum);
        spectrum.resize(numBins, std::complex<float>(0.0f, 0.0f));
        fft->process(spectrum.data(), tarnodsp::FFT<float>::Inverse);
        for (unsigned int k = 0; k < numBins; ++k)
            response[k] = spectrum[k].real();
        (ear == 0 ? voices[index].left : voices[index].right).SetCoefficients(response.data(), immediate);
    }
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
    samplerate = sr;
    for (Voice& v : voices) {
        v.left.SetSamplerate(sr);
        v.right.SetSamplerate(sr);
    }
}

void BinauralPanningSphericalHarmonics::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    mixingBuffer.Resize(numOutputs, n);
    mixingBuffer.Clear();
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

void BinauralPanningSphericalHarmonics::Process(float** outputs, float** inputs, unsigned long n,
                                                short const* activeInputs)
{
    if (numInputs == 1 && !voices.empty()) {
        if (!tarnodsp::IsInputActive(activeInputs, 0) || !hasResponse[0] || n > scratch.size()) {
            std::fill(outputs[0], outputs[0] + n, 0.0f);
            std::fill(outputs[1], outputs[1] + n, 0.0f);
            return;
        }
        float const g = BinauralSqrt2Div2;
        voices[0].right.ProcessBlock(scratch.data(), inputs[0], n, false);
        voices[0].left.ProcessBlock(outputs[0], inputs[0], n, false);
        vDSP_vsmul(outputs[0], 1, &g, outputs[0], 1, n);
        vDSP_vsmul(scratch.data(), 1, &g, outputs[1], 1, n);
        return;
    }
    // The mixing buffer is sized to the block size: a longer block is silenced.
    if (n > mixingBuffer.GetNumFrames() || mixingBuffer.GetNumChannels() < 2) {
        for (unsigned int c = 0; c < numOutputs; ++c)
            std::fill(outputs[c], outputs[c] + n, 0.0f);
        return;
    }
    float* mix[2] = {mixingBuffer.GetChannel(0), mixingBuffer.GetChannel(1)};
    std::fill(mix[0], mix[0] + n, 0.0f);
    std::fill(mix[1], mix[1] + n, 0.0f);
    ProcessAdding(mix, inputs, n, activeInputs);
    std::copy(mix[0], mix[0] + n, outputs[0]);
    std::copy(mix[1], mix[1] + n, outputs[1]);
}

void BinauralPanningSphericalHarmonics::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                                      short const* activeInputs)
{
    if (n > scratch.size())
        return;
    float const g = BinauralSqrt2Div2;
    unsigned int const count = std::min<unsigned int>(numInputs, static_cast<unsigned int>(voices.size()));
    for (unsigned int i = 0; i < count; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i) || !hasResponse[i])
            continue;
        voices[i].left.ProcessBlock(scratch.data(), inputs[i], n, false);
        vDSP_vsma(scratch.data(), 1, &g, outputs[0], 1, outputs[0], 1, n);
        voices[i].right.ProcessBlock(scratch.data(), inputs[i], n, false);
        vDSP_vsma(scratch.data(), 1, &g, outputs[1], 1, outputs[1], 1, n);
    }
}

}  // namespace Vorn
