/*
 * Chooses and builds panners from a type and a subtype. The factory taking names translates them
 * through two lookup tables and hands the enum values to the other factory, which calls the Create
 * of the matching class and falls back to a NullPanning. The support queries answer from the
 * output count alone without building anything, and the factories do not consult them. A new type
 * therefore has to be entered in the name table, the lookup map, the count rules, their
 * descriptions and the factory switch.
 */
#include "pan/VornPan.h"

#include "geometry/VornDefaultLayouts.h"

#include "pan/VornAmbisonicPanning.h"
#include "pan/VornAngularPanning.h"
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningIACCModel.h"
#include "pan/VornBinauralPanningITDModel.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornBinauralPanningSnowmanModel.h"
#include "pan/VornBinauralPanningSphericalHarmonicsModel.h"
#include "pan/VornBinauralPanningSphericalHeadModel.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornNullPanning.h"
#include "pan/VornRecursivePanning.h"
#include "pan/VornReverbPanning.h"
#include "pan/VornStereoABPanning.h"
#include "pan/VornStereoPanning.h"
#include "pan/VornVDbapPanning.h"
#include "pan/VornVbap2DPanning.h"
#include "pan/VornVbapPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

// Indexed by the numeric value of Type, so the order must follow the enum. Aliases are absent:
// "hoa" looks up hoa3d, whose name comes back as "hoa3d".
char const* const kTypeNames[] = {"binaural", "xy",     "ms",    "ab",     "surround",
                                  "panr",     "angular", "vbap2d", "vbap",  "dbap",
                                  "dbap3d",   "bformat", "hoa2d",  "hoa3d", "vdbap"};
// Bounds both the name lookup and the listing, so it must equal the length of the table.
constexpr int kNumTypes = 15;

bool isWholeOrder(float b)
{
    // Negative values are raised to 0 before the cast, then fail the comparison with the unclamped
    // input: -0.5 becomes 0 and differs. 1.5 truncates to 1 and differs, while 2 matches.
    float const c = b > 0.f ? b : 0.f;
    unsigned int const k = static_cast<unsigned int>(c);
    return b == static_cast<float>(k);
}

// The binaural models, by subtype; an unknown subtype value is direct.
Pan* makeBinaural(unsigned int numInputs, unsigned int numOutputs, Pan::SubType subType)
{
    // The direct subtype has no case of its own and arrives at the default.
    switch (subType) {
    case Pan::early:
        return BinauralPanningITD::Create(numInputs, numOutputs);
    case Pan::diffuse:
        return BinauralPanningIACC::Create(numInputs, numOutputs);
    case Pan::nearfield:
        return BinauralPanningNearfield::Create(numInputs, numOutputs);
    case Pan::sphericalharmonics:
        return BinauralPanningSphericalHarmonics::Create(numInputs, numOutputs);
    case Pan::sphericalheadmodel:
        return BinauralPanningSphericalHeadModel::Create(numInputs, numOutputs);
    case Pan::snowmanmodel:
        return BinauralPanningSnowmanModel::Create(numInputs, numOutputs);
    default:
        return BinauralPanningDirect::Create(numInputs, numOutputs);
    }
}

}  // namespace

std::map<std::string, Pan::Type>& Pan::panTypeMap()
{
    // Several spellings may share a type. "null" is deliberately no key: GetType still returns
    // null for it as for any unknown name, and IsValidPanType rejects it.
    static std::map<std::string, Type> map = {
        {"binaural", binaural}, {"xy", xy},          {"ms", ms},           {"ab", ab},
        {"surround", surround}, {"panr", panr},      {"angular", angular}, {"vbap2d", vbap2d},
        {"vbap", vbap},         {"vbap3d", vbap},    {"dbap", dbap},       {"dbap2d", dbap},
        {"dbap3d", dbap3d},     {"bformat", bformat}, {"hoa2d", hoa2d},    {"hoa2D", hoa2d},
        {"hoa3d", hoa3d},       {"hoa3D", hoa3d},    {"hoa", hoa3d},       {"ambisonic", hoa3d},
        {"vdbap", vdbap}};
    return map;
}

std::map<std::string, Pan::SubType>& Pan::panSubTypeMap()
{
    static std::map<std::string, SubType> map = {
        {"direct", direct},
        {"early", early},
        {"diffuse", diffuse},
        {"nearfield", nearfield},
        {"sphericalharmonics", sphericalharmonics},
        {"sh", sphericalharmonics},
        {"sphericalheadmodel", sphericalheadmodel},
        {"snowmanmodel", snowmanmodel},
        {"snowman", snowmanmodel}};
    return map;
}

// The maps are built once, thread-safely, on first use.
void Pan::initPanTypeMap()
{
    // The returned references are dropped; the calls serve only to build the tables.
    panTypeMap();
    panSubTypeMap();
}

char const* Pan::GetTypeName(Type type)
{
    // Compared as a signed integer, so negative values are caught as well as those past the table.
    int const value = static_cast<int>(type);
    if (value < 0 || value >= kNumTypes)
        return "null";
    return kTypeNames[value];
}

Pan::Type Pan::GetType(char const* name)
{
    initPanTypeMap();
    // Guards the lookup, which would build a std::string from a null pointer.
    if (name == nullptr)
        return null;
    auto const found = panTypeMap().find(name);
    return found == panTypeMap().end() ? null : found->second;
}

bool Pan::IsValidPanType(char const* name)
{
    initPanTypeMap();
    return name != nullptr && panTypeMap().count(name) != 0;
}

bool Pan::IsValidPanSubType(char const* name)
{
    initPanTypeMap();
    return name != nullptr && panSubTypeMap().count(name) != 0;
}

bool Pan::SupportsConfiguration(Type type, unsigned int numOutputs)
{
    unsigned int const n = numOutputs;
    switch (type) {
    case binaural:
    case xy:
    case ms:
    case ab:
        return n == 2;
    case surround:
    case bformat:
        return n == 3 || n == 4;
    case panr:
        return (n >= 4 && n <= 8) || n == 12;
    case angular:
        return n != 0;
    case vbap2d:
        return n > 1;
    case vbap:
    case dbap:
    case dbap3d:
    case vdbap:
        return n > 2;
    case hoa2d:
        return isWholeOrder((static_cast<float>(n) - 1.f) * 0.5f);
    case hoa3d:
        // 9 outputs give order 2 and pass; 10 give 2.16 and fail; 0 give -1 and fail.
        return isWholeOrder(std::sqrt(static_cast<float>(n)) - 1.f);
    default:
        return false;
    }
}

bool Pan::SupportsConfiguration(char const* name, unsigned int numOutputs)
{
    if (!IsValidPanType(name))
        return false;
    return SupportsConfiguration(GetType(name), numOutputs);
}

std::string Pan::DescribeOutputCounts(Type type)
{
    // WhyUnsupported joins these texts to the verdict of SupportsConfiguration, so a changed count
    // rule needs a matching change here.
    switch (type) {
    case binaural:
    case xy:
    case ms:
    case ab:
        return "2 outputs";
    case surround:
    case bformat:
        return "3 or 4 outputs";
    case panr:
        return "4 to 8 or 12 outputs";
    case angular:
        return "at least 1 output";
    case vbap2d:
        return "at least 2 outputs";
    case vbap:
    case dbap:
    case dbap3d:
    case vdbap:
        return "at least 3 outputs";
    case hoa2d:
        return "2 x order + 1 outputs (3, 5, 7, ...)";
    case hoa3d:
        return "(order + 1)^2 outputs (4, 9, 16, ...)";
    default:
        return "one of the types " + GetListOfAvailablePanType(" ");
    }
}

std::string Pan::WhyUnsupported(char const* type, char const* subType, unsigned int numOutputs)
{
    // An empty result means no objection. A null type becomes an empty name, because std::string
    // cannot be built from a null pointer.
    std::string const name = type != nullptr ? type : "";
    // Tested before the table lookup, which does not know this name and would report it as
    // unknown.
    if (name == "null")
        return "";
    if (!IsValidPanType(type))
        return "unknown panning type \"" + name + "\" (" + GetListOfAvailablePanType(" ") + ")";
    // The diffuse variant of a loudspeaker law takes any count.
    bool const diffuse = subType != nullptr && std::string(subType) == "diffuse";
    // Counts 0, 2 and 3 already fail the whole-order test, so the extra condition changes the
    // answer only for 1.
    Type const t = GetType(type);
    // One output passes the 3-D count test (order 0), but the 3-D encoder starts at order 1.
    bool const hoa3dOrderZero = t == hoa3d && numOutputs < 4;
    // Mirrors the factory, where diffuse goes to the reverb panner unless the type is binaural. An
    // unknown subtype raises no objection, since the factory treats it as direct.
    if ((diffuse && t != binaural) || (SupportsConfiguration(t, numOutputs) && !hoa3dOrderZero))
        return "";
    // Keeps the caller's spelling: "hoa" with 5 outputs gives "hoa needs (order + 1)^2 outputs (4,
    // 9, 16, ...), not 5".
    return name + " needs " + DescribeOutputCounts(t) + ", not " + std::to_string(numOutputs);
}

void Pan::GetDefaultLayout(Type type, unsigned int n, std::vector<CartesianVector>& layout)
{
    // Four surround channels have their own layout; in the other cases the count alone decides and
    // the type is ignored.
    if (type == surround && n == 4) {
        layout.assign(Speakers::lcrs, Speakers::lcrs + 4);
        return;
    }
    Speakers::GetDefaultForChannels(layout, n);
}

void Pan::GetListOfAvailablePanType(std::vector<std::string>& names)
{
    names.clear();
    for (int i = 0; i < kNumTypes; ++i)
        names.emplace_back(kTypeNames[i]);
    // Added by hand because it has no slot in the table; the list thus has 16 names.
    names.emplace_back("null");
}

std::string Pan::GetListOfAvailablePanType(char const* separator)
{
    std::vector<std::string> names;
    GetListOfAvailablePanType(names);
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        joined += names[i];
        // Writing i + 1 < size leaves no separator after the last name. A null separator runs the
        // names together.
        if (i + 1 < names.size() && separator != nullptr)
            joined += separator;
    }
    return joined;
}

void Pan::MarkAudibleOutputs(unsigned char* audible) const
{
    // The caller must provide room for numOutputs flags.
    for (unsigned int j = 0; j < numOutputs; ++j)
        audible[j] = 1;
}

Pan* Pan::factory(unsigned int numInputs, unsigned int numOutputs, Type type, SubType subType)
{
    // An exception from a Create, such as a failed allocation, ends in the NullPanning below. That
    // last allocation lies outside the try, so its own failure reaches the caller.
    try {
        // Tested before the type, so diffuse selects the reverb panner even for a type the switch
        // would not recognise. Other subtypes matter only to binaural.
        if (subType == diffuse) {
            if (type == binaural)
                return makeBinaural(numInputs, numOutputs, subType);
            return ReverbPanning::Create(numInputs, numOutputs);
        }
        switch (type) {
        case binaural:
            return makeBinaural(numInputs, numOutputs, subType);
        case xy:
            return StereoXYPanning::Create(numInputs, numOutputs);
        case ms:
            return StereoMSPanning::Create(numInputs, numOutputs);
        case ab:
            return StereoABPanning::Create(static_cast<int>(numInputs), numOutputs);
        case surround:
            return SurroundPanning::Create(numInputs, numOutputs);
        case panr:
            return RecursivePanning::Create(numInputs, numOutputs);
        case angular:
            return AngularPanning::Create(numInputs, numOutputs);
        case vbap2d:
            return Vbap2DPanning::Create(numInputs, numOutputs);
        case vbap:
            return VbapPanning::Create(numInputs, numOutputs);
        case dbap:
            return DbapPanning2D::Create(numInputs, numOutputs);
        case dbap3d:
            return DbapPanning3D::Create(numInputs, numOutputs);
        case bformat:
            return AmbisonicPanning::Create(numInputs, numOutputs);
        case hoa2d:
            return HOA2DPanning::Create(numInputs, numOutputs);
        case hoa3d:
            return HOA3DPanning::Create(numInputs, numOutputs);
        case vdbap:
            return VDbapPanning::Create(numInputs, numOutputs);
        default:
            break;
        }
    } catch (...) {
    }
    // Created with new like the other fallbacks, so the caller owns it. It receives the requested
    // count to know how many buffers to silence.
    return new NullPanning(numOutputs);
}

Pan* Pan::factory(unsigned int numInputs, unsigned int numOutputs, char const* type,
                  char const* subType)
{
    initPanTypeMap();
    Type const t = GetType(type);
    // Stays direct when the subtype is null or unknown. An unknown type is not corrected in this
    // way: it becomes null and leads to the NullPanning, unless the subtype is diffuse.
    SubType s = direct;
    if (subType != nullptr) {
        auto const found = panSubTypeMap().find(subType);
        if (found != panSubTypeMap().end())
            s = found->second;
    }
    return factory(numInputs, numOutputs, t, s);
}

void Pan::forceUpdate(bool immediate)
{
    // Limited by both counts, so a position list shorter than the inputs is not read past its end:
    // 8 inputs with 4 positions update 4 sources.
    unsigned int const n = std::min<std::size_t>(numInputs, sourcePositions.size());
    // Setting each stored position again runs the derived panner's own update. The argument refers
    // into sourcePositions, so an override must not resize that list while still using it.
    for (unsigned int i = 0; i < n; ++i)
        SetSourcePosition(i, sourcePositions[i], immediate);
}

}  // namespace Vorn
