/*
 * Turns loudspeaker positions into columns of a gain matrix and mixes the ambisonic inputs through
 * it. The constructor fixes the channel counts and sizes the buffers, SetLoudspeakerPositions
 * fills the matrix, and Process then runs it block by block on a copy of the inputs. The block
 * size ties these together: it sets both the length of each scratch channel and the largest piece
 * that Process handles at once.
 */
#include "decoders/VornAmbisonicDecoder.h"

#include "accelerate/VectorOps.h"
#include "decoders/VornNullDecoder.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

AmbisonicDecoder::AmbisonicDecoder(unsigned int nIn, unsigned int nOut)
    : matrix(nIn, nOut), scratchChannels(nIn, nullptr), outputChannels(nOut, nullptr), directionGains(nIn, 0.0f)
{
    // Has to come before SetMaxBlockSize, which sizes the scratch buffer from numInputs.
    initDecoder(nIn, nOut);
    SetMaxBlockSize(buffersize);
}

Decoder* AmbisonicDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    if (nIn >= 3 && nIn <= 5)
        return new AmbisonicDecoder(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

// Only the direction matters, not the distance. A position at the origin has none, so the
// elevation is set to 0 instead of dividing by zero, and atan2(0, 0) gives azimuth 0: the gains
// are those of a loudspeaker on the positive x axis.
void AmbisonicDecoder::convert(CartesianVector const& p, float* gains) const
{
    float const azimuth = std::atan2(p.y, p.x);
    float const r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    float const elevation = r > 0.0f ? std::asin(p.z / r) : 0.0f;
    float const ce = std::cos(elevation);
    switch (numInputs) {
    case 3:
    case 4:
        gains[0] = WGain;
        gains[1] = ce * std::cos(azimuth);
        gains[2] = std::sin(azimuth) * ce;
        if (numInputs == 4)
            gains[3] = std::sin(elevation);
        break;
    case 5:
        gains[0] = WGain;
        gains[1] = ce * std::cos(azimuth);
        gains[2] = std::sin(azimuth) * ce;
        gains[3] = UVGain * std::cos(2.0f * azimuth) * ce * ce;
        gains[4] = UVGain * std::sin(2.0f * azimuth) * ce * ce;
        break;
    default:
        break;
    }
}

void AmbisonicDecoder::SetLoudspeakerPositions(CartesianVector const* positions)
{
    // A new layout is applied on the audio thread: the gains go through a
    // buffer made with the decoder.
    std::fill(directionGains.begin(), directionGains.end(), 0.0f);
    for (unsigned int j = 0; j < numOutputs; ++j) {
        convert(positions[j], directionGains.data());
        matrix.SetColumnGains(j, directionGains.data());
    }
}

void AmbisonicDecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    // The gain matrix writes its outputs while it still reads its inputs, so
    // it mixes from a copy: hosts may hand the same buffers for both.
    unsigned long offset = 0;
    // Blocks longer than buffersize are split so that the copy fits the scratch. With a buffersize
    // of 512, n = 1200 runs as 512, 512 and 176.
    while (offset < n) {
        unsigned long const count = std::min<unsigned long>(n - offset, buffersize);
        for (unsigned int i = 0; i < numInputs; ++i)
            vDSP_vcopy(inputs[i] + offset, 1, scratchChannels[i], 1, count);
        for (unsigned int o = 0; o < numOutputs; ++o)
            outputChannels[o] = outputs[o] + offset;
        matrix.Process(outputChannels.data(), scratchChannels.data(), count, tarnodsp::allActiveInputs);
        offset += count;
    }
}

void AmbisonicDecoder::SetSamplerate(float sr)
{
    samplerate = sr;
    matrix.SetSamplerate(sr);
}

void AmbisonicDecoder::SetMaxBlockSize(unsigned int n)
{
    // A size of 0 becomes 1; otherwise count in Process would be 0 and its loop would never end.
    buffersize = n > 0 ? n : 1;
    matrix.SetMaxBlockSize(buffersize);
    scratch.assign(static_cast<std::size_t>(numInputs) * buffersize, 0.0f);
    // Resizing may have moved the storage, so the channel pointers are set again: channel i starts
    // at i * buffersize.
    for (unsigned int i = 0; i < numInputs; ++i)
        scratchChannels[i] = scratch.data() + static_cast<std::size_t>(i) * buffersize;
}

void AmbisonicDecoder::Clear()
{
    // The scratch needs no clearing, because Process overwrites the part it uses before mixing
    // from it.
    matrix.Clear();
}

}  // namespace Vorn
