#include "hrtf/VornSphericalHarmonicData.h"

#include <cstring>

#include "hrtf/VornSdifUtils.h"

namespace Vorn {

SphericalHarmonicData::SphericalHarmonicData()
{
    std::memset(&sphericalHarmonicInfo, 0, sizeof sphericalHarmonicInfo);
}

std::complex<float> SphericalHarmonicData::GetData(unsigned l, int m, unsigned bin, unsigned ear) const
{
    SphericalHarmonicBasis const* basis = nullptr;
    if (ear == 1)
        basis = &sphericalBasisLeft;
    else if (ear == 2)
        basis = &sphericalBasisRight;
    else
        return std::complex<float>(0.f, 0.f);
    long const row = static_cast<long>(l) * static_cast<long>(l) + static_cast<long>(l) + m;
    return (*basis)[static_cast<unsigned>(row)][bin];
}

SphericalHarmonicManager::SphericalHarmonicManager(char const* fileName)
{
    sphericalHarmonicInfo.hrtfType = Binaural;
    sphericalHarmonicInfo.filterType = SH_COEFF;
    sphericalHarmonicInfo.normalization = SchmidtSeminormalized3D;
    LoadFromFile(fileName);
}

void SphericalHarmonicManager::LoadFromFile(char const* fileName)
{
    if (CheckFileExtension(fileName ? fileName : "", ".shb"))
        LoadFromSphericalHarmonicFile(fileName);
}

void SphericalHarmonicManager::LoadFromSphericalHarmonicFile(char const*)
{
    // No reader for spherical-harmonic set files: the set stays empty.
}

}  // namespace Vorn
