#pragma once
// Base of every panner: N mono sources written or added into M outputs
// (loudspeakers, ears, ambisonic channels) according to one position per
// source; plus the registry of panning laws (types, name tables, factory).
//
// Life cycle: factory() or a class's Create() -> Configure() -> layout and
// source positions (any time, control thread) -> Process()/ProcessAdding()
// once per block (audio thread, never allocates).
#include "TarnoDspSignalProcessing.h"
#include "geometry/VornCartesianVector.h"

#include <map>
#include <string>
#include <vector>

namespace Vorn {

class Pan : public tarnodsp::SignalProcessing {
public:
    // Panning laws; the value is what the factory and the name tables use.
    enum Type {
        binaural = 0,
        xy = 1,
        ms = 2,
        ab = 3,
        surround = 4,
        panr = 5,
        angular = 6,
        vbap2d = 7,
        vbap = 8,
        dbap = 9,
        dbap3d = 10,
        bformat = 11,
        hoa2d = 12,
        hoa3d = 13,
        vdbap = 14,
        null = 15  // a name the type map does not hold
    };

    // Variants: they matter for the binaural type, and "diffuse" for all.
    enum SubType {
        direct = 0,
        early = 1,
        diffuse = 2,
        nearfield = 3,
        sphericalharmonics = 4,
        sphericalheadmodel = 5,
        snowmanmodel = 6
    };

    Pan() = default;
    ~Pan() override = default;

    // Replaces the outputs. activeInputs: one short per input, 0 skips it.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override = 0;
    // Adds into the outputs.
    virtual void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                               short const* activeInputs = tarnodsp::allActiveInputs) = 0;

    // Control-thread setters (not synchronised with Process).
    virtual void SetSourcePosition(unsigned int source, CartesianVector const& position,
                                   bool immediate) = 0;
    virtual void SetSourcePositions(CartesianVector const* positions) = 0;  // one per input
    virtual void SetLoudspeakerPositions(CartesianVector const* positions) = 0;  // one per output
    // As SetLoudspeakerPositions with the layout another panner already has,
    // taking what it derived from the layout instead of deriving it again.
    // False (and nothing changed) when this law cannot take it from that one.
    virtual bool CopyLoudspeakerLayout(Pan const&) { return false; }
    virtual void SetNumInputs(unsigned int n) = 0;   // may allocate
    virtual void SetNumOutputs(unsigned int n) = 0;  // may allocate
    virtual void SetInterpolationTime(float milliseconds) = 0;

    // Sets audible[j] to 1 for each output the next Process or ProcessAdding
    // may make non-silent, leaving the other entries as they are. Laws that
    // know their gains mark fewer than all, so a caller can skip the rest.
    virtual void MarkAudibleOutputs(unsigned char* audible) const;
    // True when the output does not depend on the source positions: one
    // such panner can then pan the sum of many sources.
    virtual bool IsPositionIndependent() const { return false; }
    // Why the current layout leaves sources silent, or null when it does
    // not. Control thread (may triangulate).
    virtual char const* GetLayoutProblem() { return nullptr; }

    // Registry of laws.
    static char const* GetTypeName(Type type);
    static void initPanTypeMap();
    static Type GetType(char const* name);
    static bool IsValidPanType(char const* name);
    // A subtype outside the map counts as direct.
    static bool IsValidPanSubType(char const* name);
    static bool SupportsConfiguration(Type type, unsigned int numOutputs);
    static bool SupportsConfiguration(char const* name, unsigned int numOutputs);
    // What a law takes, for messages: "2 outputs", "2 x order + 1 outputs
    // (3, 5, 7, ...)"; an unknown law gives the list of law names.
    static std::string DescribeOutputCounts(Type type);
    // Why the factory would give a NullPanning for these, or "" when it would not.
    static std::string WhyUnsupported(char const* type, char const* subType, unsigned int numOutputs);
    // The layout a law starts with for n outputs: the channel count's default
    // layout, but L C R S for the 4-output surround law. May allocate.
    static void GetDefaultLayout(Type type, unsigned int n, std::vector<CartesianVector>& layout);
    // The 15 law names in value order, then "null".
    static void GetListOfAvailablePanType(std::vector<std::string>& names);
    static std::string GetListOfAvailablePanType(char const* separator);

    // Never returns null: an unknown type, an output count the law refuses or
    // a failure while building gives a NullPanning. The caller owns the result.
    static Pan* factory(unsigned int numInputs, unsigned int numOutputs, Type type,
                        SubType subType);
    static Pan* factory(unsigned int numInputs, unsigned int numOutputs, char const* type,
                        char const* subType);

protected:
    // Recomputes every source from its stored position, after a change of
    // layout or of a law setting.
    void forceUpdate(bool immediate);

    static std::map<std::string, Type>& panTypeMap();
    static std::map<std::string, SubType>& panSubTypeMap();

    std::vector<CartesianVector> sourcePositions;
};

// Sets a panner's layout, taken from *lender when that panner's law can lend
// it; without a lender the panner becomes the lender of the next ones.
inline void SetPannerLoudspeakerPositions(Pan& p, CartesianVector const* positions, Pan const** lender)
{
    if (lender != nullptr && *lender != nullptr && p.CopyLoudspeakerLayout(**lender))
        return;
    p.SetLoudspeakerPositions(positions);
    if (lender != nullptr && *lender == nullptr)
        *lender = &p;
}

}  // namespace Vorn
