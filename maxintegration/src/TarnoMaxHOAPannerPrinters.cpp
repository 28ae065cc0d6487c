/*
 * Posts the order, encoding convention and sorting convention of an HOA panner to the Max window,
 * each line led by the label, with a null label or convention name printed as empty text.
 */
#include "maxintegration/TarnoMaxHOAPannerPrinters.h"

#include "geometry/VornSphericalHarmonics.h"

namespace {

char const* Text(char const* s) { return s ? s : ""; }

}  // namespace

void post_hoa_infos(object* x, Vorn::HOAPanning::HOAPannerInfos const& infos, char const* label)
{
    char const* l = Text(label);
    object_post(x, "%s : order : %u ", l, infos.order);
    object_post(x, "%s : encoding convention : %s", l,
                Text(Vorn::HOAPanning::GetHOAPannerConventionName(infos.encodingConvention)));
    object_post(x, "%s : sorting convention : %s", l, Vorn::GetSphericalHarmonicsSortingName(infos.sorting).c_str());
}
