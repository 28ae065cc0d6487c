#pragma once
// Common interface of every decoder: a processing block that turns the
// renderer's internal channels (loudspeaker feeds, ambisonic components,
// matrix-surround or UHJ channels, a binaural pair) into output channels, and
// that can be told where the loudspeakers are. Also the decoder vocabulary:
// types, subtypes, their accepted names and the configuration test.
//
// Life cycle as every block: Create/factory (may allocate), Configure,
// SetLoudspeakerPositions (may allocate: not on the audio thread), Process
// (real-time safe), Clear.
#include "TarnoDspSignalProcessing.h"
#include "geometry/VornCartesianVector.h"

#include <map>
#include <string>
#include <vector>

namespace Vorn {

class Decoder : public tarnodsp::SignalProcessing {
public:
    enum Type : unsigned int {
        Null = 0,
        Transaural = 1,
        Bformat = 2,
        HOA2D = 3,
        HOA3D = 4,
        Surround = 5,
        Bformat2UHJ = 6,
        UHJ2Bformat = 7,
    };

    enum SubType : unsigned int {
        SubTypeNull = 0,
        ShufflerSymmetric = 1,
        ShufflerAsymmetric = 2,
        RecursiveAsymmetric = 3,
        RecursiveSymmetric = 4,
        FeedforwardAsymmetric = 5,
        FeedforwardSymmetric = 6,
        LeastSquares = 7,
        RecursiveSymmetricBiquads = 8,
    };

    ~Decoder() override = default;

    // positions holds one position per output channel (metres). May allocate.
    virtual void SetLoudspeakerPositions(CartesianVector const* positions) = 0;
    // True for the decoders that are silent until they are given a layout.
    virtual bool NeedsLoudspeakerPositions() const { return false; }

    // Names; values outside the tables give "null".
    static char const* GetTypeName(Type type);
    static char const* GetSubTypeName(SubType subtype);
    // Exact, case-sensitive look-ups; unknown names give 0.
    static Type GetType(char const* name);
    static SubType GetSubType(char const* name);
    static bool IsValidDecoderType(char const* name);

    // The 8 type names (9 subtype names) in value order.
    static void GetListOfAvailableDecoderType(std::vector<std::string>& names);
    static void GetListOfAvailableDecoderSubType(std::vector<std::string>& names);
    // The same names joined by separator (never after the last one).
    static std::string GetListOfAvailableDecoderType(char const* separator);
    static std::string GetListOfAvailableDecoderSubType(char const* separator);

    // Fills the two name tables once; any number of calls, from any thread.
    static void initDecoderTypeMap();

    // Whether a decoder type can work with these channel counts.
    static bool SupportsConfiguration(Type type, unsigned int numInputs, unsigned int numOutputs);
    // Unknown names stand for type 0 and answer true.
    static bool SupportsConfiguration(char const* typeName, unsigned int numInputs, unsigned int numOutputs);

    // What the factory's decoder of a type takes, for messages ("2 x order + 1
    // inputs (3, 5, 7, ...)"); an unknown name gives the list of type names.
    static std::string DescribeChannelCounts(char const* typeName);

    // Never fails: what cannot be served becomes a pass-through NullDecoder.
    // The caller owns the result. May allocate and read files (transaural sets).
    static Decoder* factory(unsigned int numInputs, unsigned int numOutputs, Type type, SubType subtype);
    static Decoder* factory(unsigned int numInputs, unsigned int numOutputs, char const* typeName,
                            char const* subtypeName);

    static std::map<std::string, Type> const& decoderTypeMap();
    static std::map<std::string, SubType> const& decoderSubTypeMap();

protected:
    Decoder() = default;
    void initDecoder(unsigned int numInputs, unsigned int numOutputs);
};

// Single-precision whole-number test shared by the configuration test and the
// ambisonic Create functions: x is whole when it equals its truncation.
bool IsWholeOrder(float x);

}  // namespace Vorn
