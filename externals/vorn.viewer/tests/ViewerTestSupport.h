#pragma once
// Reading a viewer's state back in its tests, with or without a screen.
#include "maxapi/MaxHost.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace viewertest {

// The drawn picture, w by h pixels.
inline std::vector<uint32_t> Snapshot(t_object* x, long& w, long& h)
{
    std::vector<uint32_t> pixels(1700 * 1700);
    w = h = 0;
    object_method(x, gensym("viewersnapshot"), static_cast<long>(pixels.size()), pixels.data(), &w, &h);
    pixels.resize(static_cast<size_t>(w * h));
    return pixels;
}

// Three values of one item the view holds (what: 0 source position, 1 source
// yaw/aperture/radius, 3 speaker, 4 source on screen, 5 source shown, 6 counts,
// 7 window), or none where there is no such item.
inline std::vector<float> Probe(t_object* x, long what, long index)
{
    std::vector<float> v(3, NAN);
    if (!object_method(x, gensym("viewerprobe"), what, index, v.data())) return {};
    return v;
}

}  // namespace viewertest
