#pragma once
// Spherical-harmonic HRTF sets: per ear, one complex coefficient per harmonic and
// frequency bin. The system has no reader for such files yet, so every
// SphericalHarmonicManager is empty (0 channels, 0 bins); its user checks the record.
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
    explicit SphericalHarmonicManager(char const* fileName);
    ~SphericalHarmonicManager() override = default;

    // Recognises ".shb" names but reads nothing: there is no reader for the format.
    void LoadFromFile(char const* fileName) override;
    void LoadFromSphericalHarmonicFile(char const* fileName);
};

}  // namespace Vorn
