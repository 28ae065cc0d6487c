#pragma once
// Spherical-harmonic HRTF sets: per ear, one complex coefficient per harmonic and
// frequency bin. SphericalHarmonicManager reads them from ".shb" files; any other
// name gives an empty set (0 channels, 0 bins), which its user refuses.
//
// A ".shb" file is an SDIF file laid out like the other set files:
//   - a "1TYP" chunk declaring the frame type "SHTF" and the matrix type "XSHC";
//   - a "1NVT" table whose "TableName" is "HrtfInfos", with the fifteen keys of an
//     HRTF set file (so any HRTF header reader can show it) and three more:
//       "DataType"      "Binaural"
//       "FiltersType"   "SH_COEFF" (anything else is refused)
//       "NumChannels"   2 (left, right)
//       "FiltersLength" N, the number of frequency bins: a power of two, 2 .. 2^19;
//                       also the length of the impulse responses rebuilt from it
//       "SamplingRate"  Hz
//       "NumPoints"     number of directions the set was computed from (may be 0)
//       "MaxOrder"      highest degree L, 0 .. MaxOrder
//       "Normalization" a name of SphericalHarmonicsNormalization
//                       ("SchmidtSeminormalized3D", ...)
//       "Sorting"       "IncreasingDegrees" or "AlternateDegrees": the row order
//                       within a degree in the file; rows are held as l*l + l + m
//   - one frame "SHTF" per ear, stream ID 1 (left) or 2 (right), holding one
//     matrix "XSHC" of (L + 1)^2 rows (harmonics of complex, Condon-Shortley phased
//     harmonics in the file's sorting) and 2N columns (bin k: real part in column
//     2k, imaginary part in 2k + 1, counting from 0), Float4 or Float8. Bin k is the
//     unscaled DFT sum_n c[n] e^(-2 pi i k n / N) of the harmonic's filter, so an
//     ear's response for a direction is the inverse DFT of sum over harmonics of
//     Y(direction) times its row. Other matrices in the frame and frames of other
//     kinds are skipped; when an ear occurs twice the last one read counts.
#include <complex>

#include "geometry/VornSphericalHarmonics.h"
#include "hrtf/VornHRTF.h"
#include "math/TarnoDspComplexMatrix.h"

namespace Vorn {

struct SphericalHarmonicBasisXmlInfo {
    char owner[64];
    char subject[64];
    char copyright[64];
    HrtfType hrtfType;
    HrtfFilterType filterType;
    SphericalHarmonicsNormalization normalization;
    unsigned maxOrder;
    unsigned numFrequencyBins;
    unsigned numChannels;
    unsigned samplingRate;
    unsigned numPoints;
};

// Rows: harmonic l * l + l + m (m from -l to l); columns: frequency bins.
using SphericalHarmonicBasis = tarnodsp::MatrixComplex;

class SphericalHarmonicData {
public:
    SphericalHarmonicData();
    virtual ~SphericalHarmonicData() = default;
    SphericalHarmonicData(SphericalHarmonicData const&) = delete;
    SphericalHarmonicData& operator=(SphericalHarmonicData const&) = delete;

    virtual void LoadFromFile(char const* fileName) = 0;

    SphericalHarmonicsNormalization GetNormalization() const { return sphericalHarmonicInfo.normalization; }
    unsigned GetMaxOrder() const { return sphericalHarmonicInfo.maxOrder; }
    unsigned GetNumFrequencyBins() const { return sphericalHarmonicInfo.numFrequencyBins; }
    unsigned GetNumChannels() const { return sphericalHarmonicInfo.numChannels; }
    unsigned GetSamplingRate() const { return sphericalHarmonicInfo.samplingRate; }
    unsigned GetNumPoints() const { return sphericalHarmonicInfo.numPoints; }
    SphericalHarmonicBasisXmlInfo const* GetSphericalHarmonicInfo() const { return &sphericalHarmonicInfo; }
    SphericalHarmonicBasis* GetSphericalBasisLeft() { return &sphericalBasisLeft; }
    SphericalHarmonicBasis* GetSphericalBasisRight() { return &sphericalBasisRight; }

    // Coefficient of degree l, order m, bin `bin` for ear 1 (left) or 2 (right); 0 for
    // any other ear. Indices are the caller's to keep in range.
    std::complex<float> GetData(unsigned l, int m, unsigned bin, unsigned ear) const;

protected:
    SphericalHarmonicBasis sphericalBasisLeft;
    SphericalHarmonicBasis sphericalBasisRight;
    SphericalHarmonicBasisXmlInfo sphericalHarmonicInfo;
};

class SphericalHarmonicManager : public SphericalHarmonicData {
public:
    // Highest degree a file may declare.
    static constexpr unsigned MaxOrder = 32;

    // Reads the set when the name holds ".shb"; throws tarnodsp::TarnoDspException
    // when such a file cannot be read. Reads a file and allocates: not for the
    // audio thread.
    explicit SphericalHarmonicManager(char const* fileName);
    ~SphericalHarmonicManager() override = default;

    // ".shb" names are read with LoadFromSphericalHarmonicFile; any other name
    // changes nothing.
    void LoadFromFile(char const* fileName) override;
    // Reads the file (layout above) or throws tarnodsp::TarnoDspException with a
    // message naming the file; on failure the set keeps what it held.
    void LoadFromSphericalHarmonicFile(char const* fileName);
};

}  // namespace Vorn
