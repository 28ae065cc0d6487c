#include "maxintegration/TarnoMaxHrtfPrinters.h"

#include "hrtf/VornHRTF.h"
#include "hrtf/VornSphericalHarmonicData.h"
#include "geometry/VornSphericalHarmonics.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace {

char const* Text(char const* s) { return s ? s : ""; }

// The record's text fields are filled from files and need not be terminated.
template <std::size_t N>
std::string FieldText(char const (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// The two flags hold whatever integer the set's file gave, which may lie outside
// their enumerations' range: read them as their stored integer, not as enum values.
template <typename Flag>
Flag StoredFlag(Flag const& field)
{
    std::underlying_type_t<Flag> value;
    static_assert(sizeof value == sizeof field, "flag stored as its underlying integer");
    std::memcpy(&value, &field, sizeof value);
    return static_cast<Flag>(value);
}

}  // namespace

void post_hrtf_xml_infos(object* x, Vorn::HrtfHeaderInfos* infos, char const* label)
{
    if (!infos) return;
    char const* l = Text(label);
    object_post(x, "%s : owner : %s ", l, infos->owner.c_str());
    object_post(x, "%s : subject : %s", l, infos->subject.c_str());
    object_post(x, "%s : copyright : %s", l, infos->copyright.c_str());
    object_post(x, "%s : hrtf type : %s", l, Text(Vorn::GetHrtfTypeName(infos->hrtfType)));
    object_post(x, "%s : filter type : %s", l, Text(Vorn::GetHrtfFilterTypeName(infos->filterType)));
    object_post(x, "%s : flagItdExtracted : %s", l, Text(Vorn::GetFlagItdExtracted(StoredFlag(infos->flagItdExtracted))));
    object_post(x, "%s : flagInterp : %s", l, Text(Vorn::GetFlagDataInterpolated(StoredFlag(infos->flagInterp))));
    object_post(x, "%s : original measurement set : %s ", l, infos->originalMeasurementSet.c_str());
    object_post(x, "%s : interpolation set : %s ", l, infos->interpolationSet.c_str());
    // Unsigned fields: "%u" prints what "%d" would for every count a set can hold,
    // without turning a corrupt header's huge value negative.
    object_post(x, "%s : coefficients : %u", l, static_cast<unsigned>(infos->numCoefficients));
    object_post(x, "%s : channels : %u", l, static_cast<unsigned>(infos->numChannels));
    object_post(x, "%s : sampling rate : %u", l, static_cast<unsigned>(infos->samplingRate));
    object_post(x, "%s : points : %u", l, static_cast<unsigned>(infos->numPoints));
}

void post_sh_xml_infos(object* x, Vorn::SphericalHarmonicBasisXmlInfo* info, char const* label)
{
    if (!info) return;
    char const* l = Text(label);
    object_post(x, "%s : owner : %s ", l, FieldText(info->owner).c_str());
    object_post(x, "%s : subject : %s", l, FieldText(info->subject).c_str());
    object_post(x, "%s : copyright : %s", l, FieldText(info->copyright).c_str());
    object_post(x, "%s : hrtf type : %s", l, Text(Vorn::GetHrtfTypeName(info->hrtfType)));
    object_post(x, "%s : filter type : %s", l, Text(Vorn::GetHrtfFilterTypeName(info->filterType)));
    object_post(x, "%s : normalization : %s", l, Vorn::GetSphericalHarmonicsNormalizatioName(info->normalization).c_str());
    object_post(x, "%s : maxOrder : %u", l, info->maxOrder);
    object_post(x, "%s : numFrequencyBins : %u", l, info->numFrequencyBins);
    object_post(x, "%s : channels : %u", l, info->numChannels);
    object_post(x, "%s : sampling rate : %u", l, info->samplingRate);
    object_post(x, "%s : points : %u", l, info->numPoints);
}
