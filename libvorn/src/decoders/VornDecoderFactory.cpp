/*
 * Chooses the concrete decoder class for a type, a subtype and a pair of channel counts, and
 * returns what that class's Create function gives. The factory taking names turns them into
 * enumeration values and calls the one taking values, which passes transaural and surround
 * requests to two local helpers. Transaural classes are picked by subtype, surround classes by the
 * channel counts. A request that matches no class ends in a NullDecoder.
 */
#include "decoders/VornAmbisonicDecoder.h"
#include "decoders/VornDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornLtRtDecoders.h"
#include "decoders/VornNullDecoder.h"
#include "decoders/VornTransauralDecoderFeedforward.h"
#include "decoders/VornTransauralDecoderLeastSquares.h"
#include "decoders/VornTransauralDecoderRecursive.h"
#include "decoders/VornTransauralDecoderShuffler.h"
#include "decoders/VornUHJDecoder.h"

namespace Vorn {

namespace {

// The subtype alone picks the class; the channel counts go on to Create as the caller gave them.
Decoder* transaural(unsigned int nIn, unsigned int nOut, Decoder::SubType subtype)
{
    switch (subtype) {
    // An unknown subtype name also arrives as SubTypeNull, so it selects the symmetric shuffler.
    case Decoder::SubTypeNull:
    case Decoder::ShufflerSymmetric:
        return TransauralDecoderShufflerSymmetric::Create(nIn, nOut);
    case Decoder::ShufflerAsymmetric:
        return TransauralDecoderShufflerAsymmetric::Create(nIn, nOut);
    case Decoder::RecursiveAsymmetric:
        return TransauralDecoderRecursiveAsymmetric::Create(nIn, nOut);
    case Decoder::RecursiveSymmetric:
        return TransauralDecoderRecursiveSymmetric::Create(nIn, nOut);
    case Decoder::FeedforwardAsymmetric:
        return TransauralDecoderFeedforwardAsymmetric::Create(nIn, nOut);
    case Decoder::FeedforwardSymmetric:
        return TransauralDecoderFeedforwardSymmetric::Create(nIn, nOut);
    case Decoder::LeastSquares:
        return TransauralDecoderLeastSquares::Create(nIn, nOut);
    case Decoder::RecursiveSymmetricBiquads:
        return TransauralDecoderRecursiveSymmetricBiquads::Create(nIn, nOut);
    }
    // Reached by a subtype value outside the enumeration, such as one cast from an integer.
    return NullDecoder::Create(nIn, nOut);
}

// The pair of counts identifies the conversion: 2 to 4 is LtRt to LCRS, while equal counts such as
// 3 to 3 match nothing and give the NullDecoder.
Decoder* surround(unsigned int nIn, unsigned int nOut)
{
    if (nIn == 2 && nOut == 3)
        return LtRt2LRSDecoder::Create(nIn, nOut);
    if (nIn == 2 && nOut == 4)
        return LtRt2LCRSDecoder::Create(nIn, nOut);
    if (nIn == 3 && nOut == 2)
        return LRS2LtRtDecoder::Create(nIn, nOut);
    if (nIn == 3 && nOut == 4)
        return LRS2LCRSDecoder::Create(nIn, nOut);
    if (nIn == 4 && nOut == 2)
        return LCRS2LtRtDecoder::Create(nIn, nOut);
    if (nIn == 4 && nOut == 3)
        return LCRS2LRSDecoder::Create(nIn, nOut);
    return NullDecoder::Create(nIn, nOut);
}

}  // namespace

Decoder* Decoder::factory(unsigned int nIn, unsigned int nOut, Type type, SubType subtype)
{
    switch (type) {
    case Null:
        return NullDecoder::Create(nIn, nOut);
    case Transaural:
        return transaural(nIn, nOut, subtype);
    case Bformat:
        return AmbisonicDecoder::Create(nIn, nOut);
    case HOA2D:
        return HOA2DDecoder::Create(nIn, nOut);
    case HOA3D:
        return HOA3DDecoder::Create(nIn, nOut);
    case Surround:
        return surround(nIn, nOut);
    case Bformat2UHJ:
        return Bformat2UHJDecoder::Create(nIn, nOut);
    case UHJ2Bformat:
        return UHJ2BformatDecoder::Create(nIn, nOut);
    }
    return NullDecoder::Create(nIn, nOut);
}

Decoder* Decoder::factory(unsigned int nIn, unsigned int nOut, char const* typeName, char const* subtypeName)
{
    // An unknown type name becomes type 0, hence a NullDecoder whatever the subtype.
    return factory(nIn, nOut, GetType(typeName), GetSubType(subtypeName));
}

}  // namespace Vorn
