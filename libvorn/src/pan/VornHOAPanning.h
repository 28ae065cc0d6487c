#pragma once
// Higher-order ambisonic encoding as gains: a source's row is its real
// ambisonic encoding vector for its direction (distance ignored), one gain
// per channel. The order follows from the channel count: (N + 1)^2 in 3-D,
// 2N + 1 in 2-D. Normalisation and channel order can be chosen by value or
// by name; each change re-encodes every source.
#include "geometry/VornAmbisonicEncoding.h"
#include "geometry/VornSphericalHarmonics.h"
#include "pan/VornAmplitudePanning.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vorn {

class HOAPanning : public AmplitudePanning {
public:
    enum HOAEncodingConvention : std::int32_t { SN3D = 0, N3D = 1, SN2D = 4, N2D = 5 };

    struct HOAPannerInfos {
        unsigned int order;
        HOAEncodingConvention encodingConvention;
        SphericalHarmonicsSorting sorting;
    };

    HOAPanning(unsigned int numInputs, unsigned int numOutputs);

    static char const* GetHOAPannerConventionName(HOAEncodingConvention convention);
    static char const* GetSphericalHarmonicsSortingName(SphericalHarmonicsSorting sorting);
    // Names not in the tables give SN3D and IncreasingDegrees.
    static HOAEncodingConvention GetHOAPannerConvention(char const* name);
    static bool IsHOAPannerConventionName(char const* name);
    static SphericalHarmonicsSorting GetSphericalHarmonicsSorting(char const* name);
    static void initEncodingConventionMap();
    static void initSphericalHarmonicsSortingMap();

    // A convention the dimension does not use is replaced by its SN default.
    virtual void SetEncodingConvention(HOAEncodingConvention convention) = 0;
    void SetEncodingConvention(char const* name);
    void SetSphericalHarmonicsSorting(SphericalHarmonicsSorting sorting);
    void SetSphericalHarmonicsSorting(char const* name);
    HOAEncodingConvention GetEncodingConvention() const { return encodingConvention; }
    SphericalHarmonicsSorting GetSphericalHarmonicsSorting() const { return sorting; }
    void GetPannerInfos(HOAPannerInfos& infos) const;
    unsigned int GetOrder() const { return order; }

protected:
    // Writes as many encoding values as fit in the row; the rest stay 0.
    void writeRow(std::vector<double> const& values, float* gains) const;

    std::uint32_t order = 0;
    HOAEncodingConvention encodingConvention = SN3D;
    // One source's encoding, sized with the order so a moving source
    // allocates nothing.
    std::vector<double> encoding;
    SphericalHarmonicsSorting sorting = IncreasingDegrees;
};

class HOA3DPanning : public HOAPanning {
public:
    // (N + 1)^2 outputs with N >= 1, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    HOA3DPanning(unsigned int numInputs, unsigned int numOutputs);

    using HOAPanning::SetEncodingConvention;
    void SetEncodingConvention(HOAEncodingConvention convention) override;  // SN3D or N3D
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
};

class HOA2DPanning : public HOAPanning {
public:
    // 2N + 1 outputs with N >= 0, else a NullPanning.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    HOA2DPanning(unsigned int numInputs, unsigned int numOutputs);

    using HOAPanning::SetEncodingConvention;
    void SetEncodingConvention(HOAEncodingConvention convention) override;  // SN2D or N2D
    void convert(CartesianVector const& position, float* gains, unsigned int source) override;
};

}  // namespace Vorn
