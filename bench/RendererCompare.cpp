// Renders fixed scenes (held, then gliding parameters, then held again) and
// writes every output sample, or compares two such files window by window:
// whether they are identical, else the error's level under the reference.
// For changes to the renderer's arithmetic: render with the build before and
// the build after, then compare.
//   renderer_compare render <file>
//   renderer_compare render-own-clusters <file>   (every source its own cluster)
//   renderer_compare compare <reference file> <file>
#include "RendererLayouts.h"
#include "geometry/VornDefaultLayouts.h"
#include "vorn/VornVornalizerTS.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Vorn;

namespace {

// Each scene in the table is run through the renderer on the same seeded noise, and its output
// channels are appended end to end to one headerless file of floats. The comparison walks the same
// table again to find each scene's samples, so both files must come from builds with equal scenes,
// length and block size. The mode picked on the command line reaches the rendering through one
// global flag, which has to be set before the first scene starts.
constexpr float kRate = 48000.0f;
constexpr unsigned int kBlock = 64;
// Has to be a whole number of blocks, here 144000 / 64 = 2250, because the last block would
// otherwise write beyond its channel's part of the output.
constexpr unsigned int kFrames = 3 * 48000;
// Also a multiple of kBlock (750 blocks): render tests a block's start for equality, so a value
// between two starts would never send the changes.
constexpr unsigned int kGlideAt = 48000;  // changes sent here, held from 1.5 s

struct SceneSpec {
    char const* name;
    unsigned int sources, speakers, rooms;
    Pan::Type pan;
    unsigned int numPan;
    Decoder::Type decoder;
    // The sources only turn about the listener (their distances, and so
    // their gains and filters, hold); otherwise everything changes.
    bool onlyTurn;
};

// The order and the speaker counts fix the file layout, so files written before a change to this
// table can't be compared with files written after it.
SceneSpec const kScenes[] = {
    {"vbap 64 x 24 x 4", 64, 24, 4, Pan::vbap2d, 24, Decoder::Null, false},
    {"binaural 16 x 1", 16, 2, 1, Pan::binaural, 2, Decoder::Null, false},
    {"hoa3d 16 x 2", 16, 24, 2, Pan::hoa3d, 16, Decoder::HOA3D, false},
    {"vbap turning", 64, 24, 4, Pan::vbap2d, 24, Decoder::Null, true},
    {"binaural 64 x 1", 64, 2, 1, Pan::binaural, 2, Decoder::Null, false},
    {"binaural turning", 64, 2, 1, Pan::binaural, 2, Decoder::Null, true},
};

bool ownClusters = false;

// Spreads n points evenly over a horizontal circle. The turn is a fraction of the spacing, not an
// angle: with 16 sources 22.5 degrees apart, 0.37 moves each by about 8.3 degrees.
CartesianVector around(unsigned int i, unsigned int n, float radius, float turn)
{
    float const a = 2.0f * float(M_PI) * (float(i) + turn) / float(n);
    return CartesianVector(radius * std::cos(a), radius * std::sin(a), 0.0f);
}

// All outputs, channel after channel.
std::vector<float> render(SceneSpec const& c)
{
    VornalizerThreadSafe ts(c.sources, c.speakers, 8, c.rooms, c.pan, c.numPan, c.decoder, 1,
                            Vornalizer::AllSourcesAreMono, nullptr, 0);
    if (ownClusters)
        ts.GetRenderer().EnableRoomClusters(false);
    if (c.pan == Pan::hoa3d)
        ts.SetLoudspeakerPositions(vornbench::threeRingsOfEight());
    for (unsigned int i = 0; i < c.sources; ++i) {
        ts.SetSourcePosition(i, around(i, c.sources, 3.0f, 0.0f));
        ts.SetSourceRoomId(i, i % c.rooms);
        ts.SourceEnableDoppler(i, true);
    }
    ts.Configure(kRate, kBlock, true);
    std::vector<std::vector<float>> in(c.sources, std::vector<float>(kBlock));
    std::vector<float> out(size_t(c.speakers) * kFrames);
    std::vector<float*> ip(c.sources), op(c.speakers);
    // Starts again at 1 for each scene, so a scene's input depends neither on the build nor on the
    // scenes before it.
    uint32_t seed = 1;
    for (unsigned int start = 0; start < kFrames; start += kBlock) {
        if (start == kGlideAt) {
            // The flag sits in the loop condition, so exactly one of the two source loops runs.
            // This one keeps the radius at 3, as at the start.
            for (unsigned int i = 0; i < c.sources && c.onlyTurn; ++i)
                ts.SetSourcePosition(i, around(i, c.sources, 3.0f, 0.37f));
            for (unsigned int i = 0; i < c.sources && !c.onlyTurn; ++i) {
                ts.SetSourcePosition(i, around(i, c.sources, 3.0f + float(i % 3), 0.37f));
                ts.SetSourceWarmthFact(i, 20.0f + float(i % 5) * 10.0f);
                ts.SetSourceRoomPresenceFact(i, 30.0f + float(i % 4) * 10.0f);
                ts.SetSourceOutputGain(i, -float(i % 4));
            }
            for (unsigned int r = 0; r < c.rooms && !c.onlyTurn; ++r)
                ts.SetReverbOutputGain(r, -2.0f);
        }
        for (auto& ch : in)
            for (auto& v : ch) {
                seed = seed * 1664525u + 1013904223u;
                // The upper 24 bits, 0 to 16777215, are centred on zero and scaled to -0.1 up to
                // just below 0.1. 24 bits fit a float exactly, so the conversion adds no rounding.
                v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) * 0.1f;
            }
        for (unsigned int i = 0; i < c.sources; ++i)
            ip[i] = in[i].data();
        // Points each output at its channel's place in the result, so Process writes there
        // directly and nothing is copied afterwards.
        for (unsigned int s = 0; s < c.speakers; ++s)
            op[s] = out.data() + size_t(s) * kFrames + start;
        ts.Process(op.data(), ip.data(), kBlock);
    }
    return out;
}

int renderAll(char const* path)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    for (SceneSpec const& c : kScenes) {
        std::vector<float> const out = render(c);
        std::fwrite(out.data(), sizeof(float), out.size(), f);
    }
    std::fclose(f);
    return 0;
}

// Gives an empty vector for a file that can't be opened, which compareAll catches through its size
// test. The last, shorter chunk is kept too, since only the values actually read are appended.
std::vector<float> readAll(char const* path)
{
    std::vector<float> v;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return v;
    float buf[4096];
    size_t got;
    while ((got = std::fread(buf, sizeof(float), 4096, f)) > 0)
        v.insert(v.end(), buf, buf + got);
    std::fclose(f);
    return v;
}

int compareAll(char const* refPath, char const* path)
{
    std::vector<float> const a = readAll(refPath), b = readAll(path);
    if (a.empty() || a.size() != b.size()) {
        std::fprintf(stderr, "the files differ in length or cannot be read\n");
        return 1;
    }
    struct Window {
        char const* name;
        unsigned int from, to;
    };
    // Frame numbers within a scene, at 48 kHz: 4800 is 0.1 s. The stretches between the windows,
    // such as 1.5 to 2.5 s, are not reported.
    Window const windows[] = {{"start 0-0.1 s", 0, 4800},
                              {"held 0.5-1 s", 24000, 48000},
                              {"gliding 1-1.5 s", 48000, 72000},
                              {"held 2.5-3 s", 120000, 144000}};
    size_t offset = 0;
    for (SceneSpec const& c : kScenes) {
        for (Window const& w : windows) {
            // Energies are summed in double over all the scene's channels, so one line covers them
            // together.
            double e = 0.0, err = 0.0, peak = 0.0;
            for (unsigned int s = 0; s < c.speakers; ++s)
                for (unsigned int k = w.from; k < w.to; ++k) {
                    size_t const at = offset + size_t(s) * kFrames + k;
                    double const d = double(b[at]) - double(a[at]);
                    e += double(a[at]) * a[at];
                    err += d * d;
                    peak = std::max(peak, std::fabs(d));
                }
            // Exactly zero only if no sample differs in value, since even the smallest float
            // difference has a nonzero square in double.
            if (err == 0.0)
                std::printf("%-18s %-16s identical\n", c.name, w.name);
            else
                std::printf("%-18s %-16s error %7.1f dB under the reference, peak difference %.3g\n", c.name,
                            w.name, 10.0 * std::log10(err / e), peak);
        }
        offset += size_t(c.speakers) * kFrames;
    }
    // Differences in sound don't change the exit status; 1 is kept for files that are unreadable
    // or unequal in length.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "render")
        return renderAll(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "render-own-clusters") {
        ownClusters = true;
        return renderAll(argv[2]);
    }
    if (argc == 4 && std::string(argv[1]) == "compare")
        return compareAll(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s render <file> | render-own-clusters <file> | compare <reference> <file>\n",
                 argv[0]);
    return 2;
}
