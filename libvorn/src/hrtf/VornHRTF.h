#pragma once
// HRTF data sets: the set model shared by binaural, near-field and symmetric
// transaural sets (points, header, nearest-point search), its enumerations with
// their name tables, the full-sphere measurement grid, the HRTF set loaded from a
// file or built in, and the near-field compensation set.
//
// Every set is built completely by its constructor, which loads the data and
// throws tarnodsp::TarnoDspException on any failure; afterwards it is only read.
// Loading allocates and reads files: never on the audio thread. The read-only
// accessors (GetNearestHrtfPoint included) neither allocate nor lock.
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {

// Kind of data in a set ("DataType" of a set file).
enum HrtfType {
    Binaural = 0,
    NearfieldCompensationFilter = 1,
    BinauralToTransauralShufflerSymmetric = 2,
    BinauralToTransauralShufflerAsymmetric = 3,
    BinauralToTransauralRecursiveSymmetric = 4,
    BinauralToTransauralRecursiveAsymmetric = 5,
    BinauralToTransauralFeedForwardSymmetric = 6,
    BinauralToTransauralFeedForwardAsymmetric = 7,
    BinauralToTransauralLeastSquares = 8
};

// Form of the filters ("FiltersType").
enum HrtfFilterType { BiquadCells = 0, FIR = 1, FFT = 2, MultiChannel = 3, ARMA = 4, SH_COEFF = 5 };

// Both flags are stored as read from the file, so any integer may occur: the
// fixed underlying type keeps every such value defined.
enum FlagItdExtracted : int { ItdNotExtracted = 0, ItdExtracted = 1 };
enum FlagDataIterpolated : int { DataNotInterpolated = 0, DataInterpolated = 1 };

// Name of a type; the empty text for a value outside the table.
char const* GetHrtfTypeName(HrtfType type);
// First name of a filter type; the empty text for a value outside the table.
char const* GetHrtfFilterTypeName(HrtfFilterType type);
char const* GetFlagItdExtracted(FlagItdExtracted flag);
char const* GetFlagDataInterpolated(FlagDataIterpolated flag);

// Exact, case-sensitive parsers; an unknown name writes one diagnostic line to the
// error stream and gives 0 (Binaural, BiquadCells). Not thread-safe on first use.
HrtfType GetHrtfType(char const* name);
HrtfFilterType GetHrtfFilterType(char const* name);

struct HrtfHeaderInfos {
    std::string owner;
    std::string subject;
    std::string copyright;
    HrtfType hrtfType = Binaural;
    HrtfFilterType filterType = BiquadCells;
    FlagItdExtracted flagItdExtracted = ItdNotExtracted;
    FlagDataIterpolated flagInterp = DataNotInterpolated;
    std::string originalMeasurementSet;
    std::string interpolationSet;
    std::uint32_t numCoefficients = 0;  // values per channel of every filter
    std::uint32_t numChannels = 0;      // filters per point
    std::uint32_t samplingRate = 0;     // Hz
    std::uint32_t numPoints = 0;
    std::string date;
};

// One measured direction. Binaural sets: channel 0 is the left ear, 1 the right.
struct HrtfPoint {
    CartesianVector position = CartesianVector(0.f, 1.f, 0.f);  // metres, x right, y front, z up
    float itd = 0.f;               // ms, left-ear delay minus right-ear delay
    std::uint32_t filterLength = 0;
    std::uint32_t numChannels = 0;
    std::vector<float> coefficients;  // channel c at [c * filterLength, (c + 1) * filterLength)
    std::uint32_t index = 0;
};

// Abstract base of the HRTF, near-field and symmetric transaural sets.
class HrtfData {
public:
    HrtfData() = default;
    virtual ~HrtfData() = default;
    HrtfData(HrtfData const&) = delete;
    HrtfData& operator=(HrtfData const&) = delete;

    virtual void LoadFromFile(char const* fileName) = 0;

    // Reads an HRTF SDIF set file (header table and one frame per point) into this set.
    // Throws tarnodsp::TarnoDspException on any failure, and refuses, before allocating,
    // files that declare no points, no channels, a filter length of 0, or more data
    // than they can hold.
    void LoadFromHRTF(char const* fileName);

    unsigned GetNumCoefficients() const { return headerInfos.numCoefficients; }
    unsigned GetNumChannels() const { return headerInfos.numChannels; }
    unsigned GetSamplingRate() const { return headerInfos.samplingRate; }
    unsigned GetNumPoints() const { return headerInfos.numPoints; }
    FlagItdExtracted GetFlagItdExtracted() const { return headerInfos.flagItdExtracted; }
    FlagDataIterpolated GetFlagInterp() const { return headerInfos.flagInterp; }
    HrtfHeaderInfos const& GetHrtfHeaderInfos() const { return headerInfos; }

    // Point i; i must be below the number of points (checked in debug builds only).
    HrtfPoint& GetHrtfPoint(unsigned i);
    // The point nearest to position in space (squared distance, lowest index wins ties).
    // Linear scan, no allocation. The loaders refuse files without points; the one empty
    // set (a near-field set made from an empty name) answers with a default point that
    // has no filters (filterLength and numChannels 0).
    HrtfPoint& GetNearestHrtfPoint(CartesianVector const& position);

protected:
    // Throws, naming the first point, when a point's filters are not finite or a
    // biquad cell is unstable: such a set is never loaded.
    void CheckFilters() const;

    std::vector<HrtfPoint> points;
    HrtfHeaderInfos headerInfos;
};

// A measurement grid: rings of constant elevation, each with equally spaced azimuths.
class HrtfInfo {
public:
    HrtfInfo();
    virtual ~HrtfInfo() = default;

    // Number of points: last ring offset plus the last ring's count.
    unsigned GetNumPoints() const;

    int firstElevation;
    int lastElevation;
    int elevationStep;
    unsigned numElevations;
    int firstAzimuth;
    int lastAzimuth;
    int valuesPerRow;  // 1 delay value plus one ear's filter coefficients
    std::vector<unsigned> pointsPerRing;
    std::vector<unsigned> ringOffsets;
};

// The 710-direction grid from 40 degrees below to straight above, 26 values per row.
class HrtfInfoBinauralBiquadFullSphere : public HrtfInfo {
public:
    HrtfInfoBinauralBiquadFullSphere();
};

// Binaural HRTF set: from a coll file (".coll"), an HRTF SDIF set file (".hrtf"), or
// the built-in KEMAR set for every other name.
class Hrtf : public HrtfData {
public:
    // Throws tarnodsp::TarnoDspException when the file cannot be loaded.
    explicit Hrtf(char const* fileName);
    ~Hrtf() override = default;

    void LoadFromFile(char const* fileName) override;
    // The built-in set: KEMAR, 44100 Hz, biquad cells for two ears at 710 directions.
    void LoadDefault();
    // A coll text file laid out on grid (one row per grid point).
    void LoadFromColl(char const* fileName, HrtfInfo const* grid);
};

// Near-field compensation filters: an HRTF set whose points lie at several distances.
class NearfieldCompensationFilters : public HrtfData {
public:
    // An empty name gives an empty set; a name without ".near" throws.
    explicit NearfieldCompensationFilters(char const* fileName);
    ~NearfieldCompensationFilters() override = default;

    void LoadFromFile(char const* fileName) override;
    void LoadFromNear(char const* fileName);

    // Largest distance from the origin among the points; 0 for an empty set.
    float GetMaxDistance() const;
};

}  // namespace Vorn
