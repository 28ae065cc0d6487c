// HRTF SDIF set files of any content: a load either succeeds or throws the
// library's exception; it never crashes, hangs or lets another exception out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ScratchFolder.h"
#include "SdifErrMess.h"
#include "TarnoDspException.h"
#include "hrtf/VornHRTF.h"
#include "hrtf/VornSphericalHarmonicData.h"
#include "hrtf/VornTransauralDataLoader.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    // The library's own reports would only slow the search down.
    static bool const quiet = (SdifDisableErrorOutput(), true);
    (void)quiet;
    // A private folder, removed when the fuzzer exits.
    static vorntest::ScratchFolder const folder;
    static std::string const path = folder.Path("set.hrtf");
    static std::string const pairs = folder.Path("set.bin2trans");
    static std::string const harmonics = folder.Path("set.shb");
    for (std::string const& name : {path, pairs, harmonics}) {
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    try {
        Vorn::Hrtf set(path.c_str());
        if (set.GetNumPoints() > 0)
            (void)set.GetNearestHrtfPoint(Vorn::CartesianVector(0.f, 1.f, 0.f));
    } catch (tarnodsp::TarnoDspException const&) {
    }
    try {
        Vorn::AsymmetricTransauralDataLoader set(pairs.c_str());
        (void)set.GetNearestTransauralPoint(Vorn::CartesianVector(), Vorn::CartesianVector());
    } catch (tarnodsp::TarnoDspException const&) {
    }
    try {
        Vorn::SphericalHarmonicManager set(harmonics.c_str());
        if (set.GetNumChannels() == 2 && set.GetNumFrequencyBins() > 0)
            (void)set.GetData(set.GetMaxOrder(), -static_cast<int>(set.GetMaxOrder()),
                              set.GetNumFrequencyBins() - 1, 2);
    } catch (tarnodsp::TarnoDspException const&) {
    }
    return 0;
}
