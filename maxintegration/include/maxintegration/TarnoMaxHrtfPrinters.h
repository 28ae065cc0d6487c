#pragma once
// The header of an HRTF, transaural or spherical-harmonic set on the console,
// one line per field, each starting with the caller's label. Needs the HRTF
// library (built into maxintegration only when vorn_hrtf is present).
// Message threads only: these allocate and post.
#include "maxapi/MaxApi.h"

namespace Vorn {
struct HrtfHeaderInfos;
struct SphericalHarmonicBasisXmlInfo;
}  // namespace Vorn

// Thirteen lines: owner, subject, copyright, hrtf type, filter type, the two
// flags, the measurement and interpolation sets, coefficients, channels,
// sampling rate, points. Nothing for a null record. The texts read from the
// set's file are printed as data, never as formats.
void post_hrtf_xml_infos(object* x, Vorn::HrtfHeaderInfos* infos, char const* label);

// Eleven lines: owner, subject, copyright, hrtf type, filter type,
// normalization, maxOrder, numFrequencyBins, channels, sampling rate, points.
// Nothing for a null record. The three texts are read at most to the end of
// their fixed fields, terminated or not.
void post_sh_xml_infos(object* x, Vorn::SphericalHarmonicBasisXmlInfo* info, char const* label);
