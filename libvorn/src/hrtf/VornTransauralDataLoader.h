#pragma once
// Transaural (crosstalk-cancelling) filter sets. A symmetric set is an HRTF set
// whose points are keyed by the left loudspeaker's position and carry the two
// filters of the pair (sum and difference filter of the shuffler) as channels 0
// and 1; it loads from a coll file, a ".bin2trans" SDIF file or the built-in KEMAR
// text. An asymmetric set keys each point by a pair of loudspeaker positions and
// loads from ".bin2trans" files only. Loading allocates and reads files: never on
// the audio thread; lookups neither allocate nor lock.
#include <istream>
#include <vector>

#include "geometry/VornCartesianVector.h"
#include "hrtf/VornHRTF.h"

namespace Vorn {

struct TransauralPoint {
    CartesianVector leftSpeakerPosition = CartesianVector(0.f, 1.f, 0.f);
    CartesianVector rightSpeakerPosition = CartesianVector(0.f, 1.f, 0.f);
    std::vector<float> coefficients;  // channel after channel, filterLength values each
    float itd = 0.f;
    unsigned filterLength = 0;
    unsigned numChannels = 0;
    unsigned index = 0;
};

class TransauralData {
public:
    TransauralData() = default;
    virtual ~TransauralData() = default;
    TransauralData(TransauralData const&) = delete;
    TransauralData& operator=(TransauralData const&) = delete;

    virtual void LoadFromFile(char const* fileName) = 0;

    unsigned GetNumCoefficients() const { return headerInfos.numCoefficients; }
    unsigned GetNumChannels() const { return headerInfos.numChannels; }
    unsigned GetSamplingRate() const { return headerInfos.samplingRate; }
    unsigned GetNumPoints() const { return headerInfos.numPoints; }
    FlagItdExtracted GetFlagItdExtracted() const { return headerInfos.flagItdExtracted; }
    FlagDataIterpolated GetFlagInterp() const { return headerInfos.flagInterp; }
    HrtfHeaderInfos const& GetHrtfHeaderInfos() const { return headerInfos; }

    // Point i; i must be below the number of points (checked in debug builds only).
    TransauralPoint& GetTransauralPoint(unsigned i);
    // The point whose (left, right) positions are nearest to the pair (sum of squared
    // distances; lowest index wins ties). Loaded sets always hold a point; an empty set
    // answers with a default point without filters.
    TransauralPoint& GetNearestTransauralPoint(CartesianVector const& left, CartesianVector const& right);

protected:
    std::vector<TransauralPoint> points;
    HrtfHeaderInfos headerInfos;
};

class AsymmetricTransauralDataLoader : public TransauralData {
public:
    // Throws tarnodsp::TarnoDspException unless the name holds ".bin2trans" and loads.
    explicit AsymmetricTransauralDataLoader(char const* fileName);
    ~AsymmetricTransauralDataLoader() override = default;

    void LoadFromFile(char const* fileName) override;
    void LoadFromB2T(char const* fileName);
};

class SymmetricTransauralDataLoader : public HrtfData {
public:
    // ".coll" names load a coll file, ".bin2trans" names an SDIF set, the empty
    // name and "kemar" (any case) the built-in KEMAR set; any other name throws, as does a
    // failed load.
    explicit SymmetricTransauralDataLoader(char const* fileName);
    ~SymmetricTransauralDataLoader() override = default;

    void LoadFromFile(char const* fileName) override;
    void LoadFromB2T(char const* fileName);
    void LoadFromColl(char const* fileName);
    // A symmetric coll text, into a set whose header already gives the coefficient
    // and point counts.
    void LoadFromColl(std::istream& stream);
    void LoadDefault();
};

}  // namespace Vorn
