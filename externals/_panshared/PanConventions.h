#pragma once
// Names a panner takes by message and reads back canonical, shared by
// vorn.pan~ and vorn.pan. Message threads only; the caller holds whatever
// guards the panner.
#include "maxapi/MaxApi.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"

namespace panshared {

// "encoding" (else "hoasorting") set by name; the name in use returned.
inline t_symbol* SetHoaConvention(Vorn::HOAPanning& h, bool encoding, t_symbol* given)
{
    if (encoding) {
        h.SetEncodingConvention(given->s_name);
        return gensym(Vorn::HOAPanning::GetHOAPannerConventionName(h.GetEncodingConvention()));
    }
    h.SetSphericalHarmonicsSorting(given->s_name);
    return gensym(Vorn::HOAPanning::GetSphericalHarmonicsSortingName(h.GetSphericalHarmonicsSorting()));
}

inline t_symbol* SetSpreadMode(Vorn::DbapPanning& d, t_symbol* given)
{
    d.SetSpreadMode(given->s_name);
    return gensym(Vorn::DbapPanning::GetSpreadModeName(d.GetCurrentSpreadMode()));
}

// "invalid <what> <given>" for a name the panner did not take (after
// creation only: the defaults draw no warning).
inline void WarnIfRefused(t_object* x, bool created, t_symbol* given, t_symbol* inUse, char const* what)
{
    if (inUse != given && created) object_warn(x, "invalid %s %s", what, given->s_name);
}

}  // namespace panshared
