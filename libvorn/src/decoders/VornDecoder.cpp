/*
 * Translates between decoder type names and enumerators, and tells which channel counts a type
 * accepts. Names come in through two maps that accept several spellings, and go out through two
 * arrays that hold one spelling per value. Lookups do not fail: an unknown name becomes the null
 * type, so callers who must tell the difference ask IsValidDecoderType first. The text-based
 * queries build on these lookups and on the enumerator versions.
 */
#include "decoders/VornDecoder.h"

#include <cmath>

namespace Vorn {

namespace {

// Indexed by the numeric value of Type, so the order here must follow the enumerators. A new type
// also needs an entry in decoderTypeMap to be found by name.
char const* const typeNames[] = {"null", "transaural", "bformat", "hoa2d",
                                 "hoa3d", "surround", "bformat2uhj", "uhj2bformat"};
// Indexed by SubType in the same way; its order is tied to that enumeration.
char const* const subTypeNames[] = {"null",
                                    "shufflersymmetric",
                                    "shufflerasymmetric",
                                    "recursiveasymmetric",
                                    "recursivesymmetric",
                                    "feedforwardasymmetric",
                                    "feedforwardsymmetric",
                                    "leastsquares",
                                    "recursivesymmetricbiquads"};
constexpr unsigned int numTypes = sizeof(typeNames) / sizeof(typeNames[0]);
constexpr unsigned int numSubTypes = sizeof(subTypeNames) / sizeof(subTypeNames[0]);

// Puts the separator between names but not after the last one. A null separator counts as empty,
// because building a std::string from a null pointer is undefined.
std::string join(char const* const* names, unsigned int count, char const* separator)
{
    std::string text;
    std::string const sep = separator ? separator : "";
    for (unsigned int i = 0; i < count; ++i) {
        text += names[i];
        if (i + 1 < count)
            text += sep;
    }
    return text;
}

}  // namespace

// Compares x with its truncated value: 2.0 passes, while 1.5 becomes 1 and fails. Negative values
// and NaN are mapped to 0 before the conversion, which would be undefined for negatives of -1 and
// below, and then fail the comparison. x must stay below 2^32; both callers in this code keep well
// under that.
bool IsWholeOrder(float x)
{
    unsigned int const truncated = x > 0.0f ? static_cast<unsigned int>(x) : 0u;
    return x == static_cast<float>(truncated);
}

// To be called before anything that depends on the counts, as the AmbisonicDecoder constructor
// does before it sizes its buffers.
void Decoder::initDecoder(unsigned int nIn, unsigned int nOut)
{
    numInputs = nIn;
    numOutputs = nOut;
}

std::map<std::string, Decoder::Type> const& Decoder::decoderTypeMap()
{
    // Built once on first use (thread-safe static initialisation), read only after.
    static std::map<std::string, Type> const map = {
        {"null", Null},         {"passthrough", Null},   {"bypass", Null},       {"transaural", Transaural},
        {"trans", Transaural},  {"bformat", Bformat},    {"hoa2d", HOA2D},       {"hoa2D", HOA2D},
        {"hoa3d", HOA3D},       {"hoa3D", HOA3D},        {"hoa", HOA3D},         {"ambisonic", HOA3D},
        {"surround", Surround}, {"bformat2uhj", Bformat2UHJ}, {"uhj2bformat", UHJ2Bformat},
    };
    return map;
}

// Keys are case-sensitive, so the lower-case and the mixed-case spelling each have an entry. The
// empty string is a known name here, whereas the type map has no such entry.
std::map<std::string, Decoder::SubType> const& Decoder::decoderSubTypeMap()
{
    static std::map<std::string, SubType> const map = {
        {"null", SubTypeNull},
        {"", SubTypeNull},
        {"shufflersymmetric", ShufflerSymmetric},
        {"shufflerSymmetric", ShufflerSymmetric},
        {"shufflerasymmetric", ShufflerAsymmetric},
        {"shufflerAsymmetric", ShufflerAsymmetric},
        {"recursiveasymmetric", RecursiveAsymmetric},
        {"recursiveAsymmetric", RecursiveAsymmetric},
        {"recursivesymmetric", RecursiveSymmetric},
        {"recursiveSymmetric", RecursiveSymmetric},
        {"feedforwardasymmetric", FeedforwardAsymmetric},
        {"feedforwardAsymmetric", FeedforwardAsymmetric},
        {"feedforwardsymmetric", FeedforwardSymmetric},
        {"feedforwardSymmetric", FeedforwardSymmetric},
        {"leastsquares", LeastSquares},
        {"leastSquares", LeastSquares},
        {"recursivesymmetricbiquads", RecursiveSymmetricBiquads},
        {"recursiveSymmetricBiquads", RecursiveSymmetricBiquads},
    };
    return map;
}

// The returned maps are ignored: the calls just force both to be built now, so that a later lookup
// does not pay for the allocation.
void Decoder::initDecoderTypeMap()
{
    decoderTypeMap();
    decoderSubTypeMap();
}

char const* Decoder::GetTypeName(Type type)
{
    // Values outside the table give "null" instead of reading past the array. Value 0 takes the
    // same path, with the same result as its own entry.
    return (type >= 1 && type < numTypes) ? typeNames[type] : "null";
}

char const* Decoder::GetSubTypeName(SubType subtype)
{
    return (subtype >= 1 && subtype < numSubTypes) ? subTypeNames[subtype] : "null";
}

Decoder::Type Decoder::GetType(char const* name)
{
    // Checked first because find would build a std::string from the pointer, which must not be
    // null.
    if (name == nullptr)
        return Null;
    auto const& map = decoderTypeMap();
    auto const it = map.find(name);
    return it == map.end() ? Null : it->second;
}

Decoder::SubType Decoder::GetSubType(char const* name)
{
    if (name == nullptr)
        return SubTypeNull;
    auto const& map = decoderSubTypeMap();
    auto const it = map.find(name);
    return it == map.end() ? SubTypeNull : it->second;
}

// Needed because GetType returns Null both for "null" and for a name it does not know. Aliases
// such as "hoa" count as valid too.
bool Decoder::IsValidDecoderType(char const* name)
{
    return name != nullptr && decoderTypeMap().count(name) != 0;
}

// Replaces the contents of the vector. The list has one name per type, without the aliases that
// the map also accepts.
void Decoder::GetListOfAvailableDecoderType(std::vector<std::string>& names)
{
    names.clear();
    for (unsigned int i = 0; i < numTypes; ++i)
        names.emplace_back(GetTypeName(static_cast<Type>(i)));
}

void Decoder::GetListOfAvailableDecoderSubType(std::vector<std::string>& names)
{
    names.clear();
    for (unsigned int i = 0; i < numSubTypes; ++i)
        names.emplace_back(GetSubTypeName(static_cast<SubType>(i)));
}

std::string Decoder::GetListOfAvailableDecoderType(char const* separator)
{
    return join(typeNames, numTypes, separator);
}

std::string Decoder::GetListOfAvailableDecoderSubType(char const* separator)
{
    return join(subTypeNames, numSubTypes, separator);
}

bool Decoder::SupportsConfiguration(Type type, unsigned int nIn, unsigned int nOut)
{
    switch (type) {
    case Null:
        return true;
    case Transaural:
        return nIn == 2 && nOut == 2;
    case Bformat:
    case Bformat2UHJ:
        return nIn == 3 || nIn == 4;
    case HOA2D:
        // The order is (inputs - 1) / 2 and has to be whole: 5 inputs give 2, while 4 give 1.5 and
        // are refused. With 3 inputs the minimum of 4 outputs is the tighter limit; from 5 inputs
        // on it is the input count.
        return nOut >= 4 && IsWholeOrder((static_cast<float>(nIn) - 1.0f) * 0.5f) && nOut >= nIn;
    case HOA3D:
        // The order is sqrt(inputs) - 1: 9 inputs give 2, while 8 give about 1.83 and are refused.
        return nOut >= 4 && IsWholeOrder(std::sqrt(static_cast<float>(nIn)) - 1.0f);
    case Surround:
        return nIn >= 2 && nIn <= 4 && nOut >= 2 && nOut <= 4;
    case UHJ2Bformat:
        return ((nIn == 2 || nIn == 3) && nOut == 3) || (nIn == 4 && (nOut == 3 || nOut == 4));
    }
    // Reached when the value matches none of the cases, for instance an integer cast to Type.
    return false;
}

bool Decoder::SupportsConfiguration(char const* typeName, unsigned int nIn, unsigned int nOut)
{
    // An unknown or null name is accepted with whatever counts, in line with GetType, which turns
    // it into Null, a type without limits.
    if (!IsValidDecoderType(typeName))
        return true;
    return SupportsConfiguration(GetType(typeName), nIn, nOut);
}

std::string Decoder::DescribeChannelCounts(char const* typeName)
{
    // Tested before the switch, since GetType would turn an unknown name into Null and the answer
    // would wrongly read as if the type existed.
    if (!IsValidDecoderType(typeName))
        return "one of the types " + GetListOfAvailableDecoderType(" ");
    switch (GetType(typeName)) {
    case Null:
        return "any inputs and outputs";
    case Transaural:
        return "2 inputs and 2 outputs";
    case Bformat:
        return "3, 4 or 5 inputs";
    case HOA2D:
        return "2 x order + 1 inputs (3, 5, 7, ...)";
    case HOA3D:
        return "(order + 1)^2 inputs (4, 9, 16, ...)";
    case Surround:
        return "2 inputs to 3 or 4 outputs, 3 to 2 or 4, or 4 to 2 or 3";
    case Bformat2UHJ:
        return "3 inputs to 2 or 3 outputs, or 4 inputs to 2, 3 or 4";
    case UHJ2Bformat:
        return "2 or 3 inputs to 3 outputs, or 4 inputs to 3 or 4";
    }
    return "";
}

}  // namespace Vorn
