#pragma once
// Pictures compared with committed reference PNGs. A pixel matches when it is
// within the channel tolerance of the reference pixel at the same place or at
// one of its eight neighbours, which absorbs anti-aliased edges moved by less
// than a pixel; a picture matches when at most `allowed` pixels do not. With
// VORN_REGENERATE_REFERENCE_IMAGES=1 the reference is written instead (see
// scripts/regenerate-reference-images).
#include <cstdint>
#include <string>
#include <vector>

namespace refimage {

struct Picture {
    long width = 0, height = 0;
    std::vector<uint32_t> argb;  // row major, unpremultiplied
};

bool ReadPng(const std::string& path, Picture& p);
bool WritePng(const std::string& path, const Picture& p);

struct Comparison {
    bool sameSize = false;
    long mismatched = 0;  // pixels with no neighbour within tolerance
    int firstX = -1, firstY = -1;
};
Comparison Compare(const Picture& got, const Picture& reference, int tolerance);

// The picture against <folder>/<name>.png: an empty string when it matches
// (or was regenerated), else what differs.
std::string Check(const Picture& got, const std::string& folder, const std::string& name, int tolerance = 24,
                  long allowed = 8);

}  // namespace refimage
