/*
 * Hands each block to Bypass unprocessed; Create checks no counts, which lets the other decoders
 * fall back on it.
 */
#include "decoders/VornNullDecoder.h"

namespace Vorn {

NullDecoder::NullDecoder(unsigned int nIn, unsigned int nOut)
{
    initDecoder(nIn, nOut);
}

Decoder* NullDecoder::Create(unsigned int nIn, unsigned int nOut)
{
    return new NullDecoder(nIn, nOut);
}

void NullDecoder::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    Bypass(outputs, inputs, n);
}

}  // namespace Vorn
