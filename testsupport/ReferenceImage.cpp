/*
 * Loads and stores 32-bit pictures as PNG through libpng's simplified API and judges a picture
 * against a stored one. Check either writes the picture out or reads the reference and runs
 * Compare twice with the roles swapped, since one pass only finds pixels of its first argument
 * that lack a counterpart in the second.
 */
#include "ReferenceImage.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace refimage {

namespace {

// Compares the four bytes one by one, alpha included. A difference equal to the tolerance still
// passes: at 24, 100 matches 124 but not 125.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255u) - static_cast<int>((b >> shift) & 255u);
        if (std::abs(d) > tolerance) return false;
    }
    return true;
}

}  // namespace

bool ReadPng(const std::string& path, Picture& p)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Reads the header only, which gives the size for the buffer; the pixels come with the finish
    // call, converted to the format set in between.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;  // ARGB words on a little-endian machine
    p.width = image.width;
    p.height = image.height;
    p.argb.assign(static_cast<size_t>(p.width * p.height), 0u);
    // A row stride of 0 means tightly packed rows, as the y * w + x indexing in Compare expects.
    // On failure p already has its new size, so its pixels mean nothing.
    if (!png_image_finish_read(&image, nullptr, p.argb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Picture& p)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_BGRA;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, p.argb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

Comparison Compare(const Picture& got, const Picture& reference, int tolerance)
{
    Comparison c;
    c.sameSize = got.width == reference.width && got.height == reference.height &&
                 got.argb.size() == static_cast<size_t>(got.width * got.height) &&
                 reference.argb.size() == got.argb.size();
    // The loops below index both pictures with one width and height. Here mismatched is still 0,
    // so callers must test sameSize first.
    if (!c.sameSize) return c;
    const long w = got.width, h = got.height;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const uint32_t g = got.argb[static_cast<size_t>(y * w + x)];
            bool found = false;
            for (long dy = -1; dy <= 1 && !found; ++dy)
                for (long dx = -1; dx <= 1 && !found; ++dx) {
                    const long rx = x + dx, ry = y + dy;
                    // Neighbours outside the picture are skipped, so a corner pixel has at most
                    // four candidates.
                    if (rx < 0 || ry < 0 || rx >= w || ry >= h) continue;
                    found = Near(g, reference.argb[static_cast<size_t>(ry * w + rx)], tolerance);
                }
            if (!found) {
                if (c.mismatched == 0) {
                    c.firstX = static_cast<int>(x);
                    c.firstY = static_cast<int>(y);
                }
                ++c.mismatched;
            }
        }
    return c;
}

std::string Check(const Picture& got, const std::string& folder, const std::string& name, int tolerance,
                  long allowed)
{
    const std::string path = folder + "/" + name + ".png";
    const char* regenerate = std::getenv("VORN_REGENERATE_REFERENCE_IMAGES");
    if (regenerate && std::string(regenerate) == "1")
        return WritePng(path, got) ? std::string() : "cannot write " + path;
    Picture reference;
    if (!ReadPng(path, reference)) return "no reference picture " + path;
    // Both ways: a pixel the picture lost fails as much as a pixel it gained.
    const Comparison forward = Compare(got, reference, tolerance);
    if (!forward.sameSize)
        return name + ": " + std::to_string(got.width) + " x " + std::to_string(got.height) + " against " +
               std::to_string(reference.width) + " x " + std::to_string(reference.height);
    const Comparison backward = Compare(reference, got, tolerance);
    const long worst = std::max(forward.mismatched, backward.mismatched);
    if (worst <= allowed) return {};
    // The larger count decides, not the sum: 3 forward and 12 backward with 8 allowed fails with
    // 12, and the position comes from the backward pass. A tie shows the forward one.
    const Comparison& shown = forward.mismatched >= backward.mismatched ? forward : backward;
    return name + ": " + std::to_string(worst) + " pixels unlike the reference, the first at (" +
           std::to_string(shown.firstX) + ", " + std::to_string(shown.firstY) + ")";
}

}  // namespace refimage
