/*
 * Posts the settings of an HOA decoder to the Max window, one labelled line per field, with
 * enumeration values turned into names first.
 */
#include "maxintegration/TarnoMaxHOADecoderPrinters.h"

#include "geometry/VornSphericalHarmonics.h"

namespace {

// Keeps a null pointer away from "%s", for which printf-style formatting has no defined result.
char const* Text(char const* s) { return s ? s : ""; }

}  // namespace

void post_hoa_infos(object* x, Vorn::HOADecoder::HOADecoderInfos const& infos, char const* label)
{
    using Vorn::HOADecoder;
    char const* l = Text(label);
    object_post(x, "%s : order : %u ", l, infos.order);
    object_post(x, "%s : subtype : %s ", l, Text(HOADecoder::GetHOADecoderSubTypeName(infos.subtype)));
    object_post(x, "%s : decoding method : %s", l, Text(HOADecoder::GetHOADecoderMethodName(infos.method)));
    object_post(x, "%s : decoding type : %s", l, Text(HOADecoder::GetHOADecoderTypeName(infos.type)));
    object_post(x, "%s : decoding convention : %s", l, Text(HOADecoder::GetHOADecoderConventionName(infos.convention)));
    object_post(x, "%s : decoder matrix conditionning : %.2f dB", l, static_cast<double>(infos.conditioning));
    // The returned string lives until the call ends, so c_str() stays valid for the print.
    object_post(x, "%s : sorting convention : %s", l, Vorn::GetSphericalHarmonicsSortingName(infos.sorting).c_str());
}
