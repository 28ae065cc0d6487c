// Position messages of random atoms through every coordinate parser: a parse
// either gives finite points or fails leaving the point as it was, and each
// point written back as atoms is finite.
//   byte 0: parser and point count, then records: a tag byte and its value
//   (symbol: one byte into the format names; long: 4 bytes; float: 8 bytes).
#include "maxapi/MaxHost.h"
#include "maxintegration/TarnoMaxCoordinateMessages.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The value byte is reduced modulo the 23 entries, so 24 picks "xy". Adding or reordering words
// changes which messages existing inputs decode to.
char const* const kWords[] = {"xyz",  "xy",      "x++",  "y++",  "z++",  "ade",    "aed",    "ae",
                              "ad",   "az",      "azim", "azim++", "elev", "elev++", "dist", "dist++",
                              "vorn3", "wfs",    "x",    "y",    "z",    "foo",    ""};

bool Finite(tarnomax::Point3 const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
// Compares bytes rather than values, so even a zero that changed sign counts as a change.
bool Same(tarnomax::Point3 const& a, tarnomax::Point3 const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Aborting is how a broken rule reaches the fuzzer. The write-back loop also runs after a failed
// parse, when the point is still the finite start.
void Check(bool ok, tarnomax::Point3 const& before, tarnomax::Point3 const& after)
{
    if (ok ? !Finite(after) : !Same(before, after)) std::abort();
    for (unsigned int f = 0; f < CoordinatesFormat_count; ++f) {
        // Room for three atoms, so no format's stride may exceed 3.
        t_atom out[3];
        const auto format = static_cast<CoordinatesFormat>(f);
        const int n = static_cast<int>(GetCoordinatesFormatStride(format));
        // A format that refuses the conversion is skipped; only atoms reported as written are
        // read.
        if (!coordinates2atoms(after, format, n, out)) continue;
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(atom_getfloat(&out[i]))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    // The fuzzer calls this function many times in one process, so the host is set up on the first
    // call only.
    static bool const ready = (maxhost::Init(), true);
    (void)ready;
    if (size < 1 || size > 4096) return 0;
    // The low three bits pick the parser and the high five give 1 to 32 points: 0x1A means parser
    // 2 with 4 points.
    const unsigned int parser = data[0] & 7, count = (data[0] >> 3) + 1;
    std::vector<t_atom> atoms;
    for (std::size_t i = 1; i < size;) {
        const uint8_t tag = data[i++] % 3;
        if (tag == 0 && i < size) {
            atoms.push_back(maxhost::Sym(kWords[data[i++] % (sizeof kWords / sizeof *kWords)]));
        } else if (tag == 1 && i + 4 <= size) {
            int32_t v;
            std::memcpy(&v, data + i, 4);
            i += 4;
            atoms.push_back(maxhost::Long(v));
        } else if (tag == 2 && i + 8 <= size) {
            double v;
            // Any bit pattern gets through, NaN and infinities included, which is what puts the
            // finite checks to work.
            std::memcpy(&v, data + i, 8);
            i += 8;
            atoms.push_back(maxhost::Float(v));
        } else {
            // A record cut short by the end of the data ends the list; the atoms before it are
            // still parsed.
            break;
        }
    }
    const unsigned long argc = atoms.size();
    t_atom* argv = atoms.data();
    // A start away from the origin, so relative formats have a direction.
    const tarnomax::Point3 start{0.5f, 1.f, -0.25f};
    std::vector<tarnomax::Point3> points(count, start);
    tarnomax::Point3 p = start;
    unsigned int index = 0, numPoints = 0;
    switch (parser) {
    case 0:
        Check(get_listener_coordinates_from_atoms(nullptr, argc, argv, p), start, p);
        break;
    case 1:
        Check(get_speaker_coordinates_from_atoms(nullptr, count, argc, argv, p, index), start, p);
        break;
    case 2:
        Check(get_source_coordinates_from_atoms(nullptr, count, argc, argv, index, p), start, p);
        break;
    case 3: {
        const bool ok = get_speakers_coordinates_from_atoms(nullptr, count, argc, argv, points.data());
        for (tarnomax::Point3 const& q : points)
            if (ok && !Finite(q)) std::abort();
        break;
    }
    case 4: {
        const bool ok = get_points_coordinates_from_atoms(nullptr, count, argc, argv, points.data(), numPoints);
        // Checked before the loop, which would otherwise index past the end of points.
        if (ok && numPoints > count) std::abort();
        for (unsigned int k = 0; ok && k < numPoints; ++k)
            if (!Finite(points[k])) std::abort();
        break;
    }
    default:
        // Parsers 5 to 7 land here. The leading symbol selects the format and is not passed on as
        // a coordinate; an empty list is turned away before argv is read.
        if (argc > 0 && atom_gettype(argv) == A_SYM) {
            CoordinatesFormat format = CoordinatesFormat_xyz;
            if (GetCoordinatesFormat(atom_getsym(argv), format))
                Check(atoms2coordinates(p, format, static_cast<int>(argc - 1), argv + 1), start, p);
        }
        break;
    }
    maxhost::ClearConsole();
    return 0;
}
