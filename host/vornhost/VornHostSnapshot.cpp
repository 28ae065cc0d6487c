#include "VornHostSnapshot.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vornhost {

namespace {

// Room for the largest window an object opens (a 1600-pixel view and its title bar).
constexpr long kMaxSide = 1700;

bool Paint(t_object* x, std::vector<uint32_t>& pixels, long& w, long& h)
{
    pixels.assign(static_cast<size_t>(kMaxSide * kMaxSide), 0u);
    const long capacity = static_cast<long>(pixels.size());
    w = h = 0;
    // The viewer's window, the embedded viewer's box, a control panel's window:
    // the three drawing hooks take their arguments in two orders.
    for (const char* name : {"viewersnapshot", "paint"}) {
        if (object_getmethod(x, gensym(name))) {
            const bool ok = object_method(x, gensym(name), capacity, pixels.data(), &w, &h) != nullptr;
            return ok && w > 0 && h > 0;
        }
    }
    if (object_getmethod(x, gensym("snapshot"))) {
        const bool ok = object_method(x, gensym("snapshot"), pixels.data(), capacity, &w, &h) != nullptr;
        return ok && w > 0 && h > 0;
    }
    return false;
}

}  // namespace

bool SaveSnapshot(t_object* x, const std::string& path, std::string& reason)
{
    std::vector<uint32_t> pixels;
    long w = 0, h = 0;
    if (!x || !Paint(x, pixels, w, h)) {
        reason = "draws nothing (only the viewers and the panels have a picture to save)";
        return false;
    }
    // ARGB words in memory order are B, G, R, A bytes on this machine.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), static_cast<png_int_32>(w * 4), nullptr)) {
        reason = "cannot write " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace vornhost
