#pragma once
// The broken spherical-harmonic set files that make_sh_fixtures.py writes, each with
// the load error it must give (the file name follows the message). Shared by the
// reader's tests and the binaural model's.
#include <vector>

struct SphericalHarmonicBrokenFile {
    char const* file;
    char const* message;
};

inline std::vector<SphericalHarmonicBrokenFile> SphericalHarmonicBrokenFiles()
{
    return {
        {"not_sdif.shb", "invalid file "},
        {"sh_no_order.shb", "invalid header "},
        {"sh_fir_type.shb", "not a spherical-harmonic set "},
        {"sh_order_too_big.shb", "invalid spherical-harmonic order in file "},
        {"sh_negative_order.shb", "invalid spherical-harmonic order in file "},
        {"sh_bad_normalization.shb", "unknown spherical-harmonic normalization in file "},
        {"sh_bad_sorting.shb", "unknown spherical-harmonic sorting in file "},
        {"sh_three_channels.shb", "invalid number of channels in file "},
        {"sh_bins_not_pow2.shb", "invalid number of frequency bins in file "},
        {"sh_one_bin.shb", "invalid number of frequency bins in file "},
        {"sh_huge.shb", "declared sizes exceed the file "},
        {"sh_ear_three.shb", "invalid ear in spherical-harmonic frame ? "},
        {"sh_missing_right.shb", "missing ear filters ? "},
        {"sh_wrong_shape.shb", "invalid XSHC matrix in file "},
        {"sh_int_matrix.shb", "invalid XSHC matrix in file "},
        {"sh_nan.shb", "non-finite coefficient in file "},
        {"sh_truncated.shb", "error reading file "},
        {"sh_no_frames.shb", "error reading file "},
    };
}
