// The snapshot line: what a viewer's window, an embedded viewer's box and a
// control panel show, saved as PNG files by vornhost, and the lines it refuses.
#include "TestKit.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    long width = 0, height = 0;
    std::vector<uint32_t> argb;  // row major
    uint32_t At(long x, long y) const { return argb[static_cast<size_t>(y * width + x)]; }
};

bool Read(const std::string& path, Picture& p)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    p.width = image.width;
    p.height = image.height;
    p.argb.assign(static_cast<size_t>(p.width * p.height), 0u);
    return png_image_finish_read(&image, nullptr, p.argb.data(), 0, nullptr) != 0;
}

long Colours(const Picture& p)
{
    std::vector<uint32_t> seen(p.argb);
    std::sort(seen.begin(), seen.end());
    return std::unique(seen.begin(), seen.end()) - seen.begin();
}

TEST(VornhostSnapshot, SavesWindowsBoxesAndPanelsAndRefusesWhatCannotBeSaved)
{
    testkit::HostRun run("snapshot");
    const std::string patch =
        "duration 0.2\n"
        "obj v vorn.viewer @numsources 2 @windowsize 200 @windowtitle Scene\n"
        "obj w vorn.viewer @numsources 1\n"
        "obj e vorn.viewer.embedded @numsources 1\n"
        "obj r tarnoverb~.control @numsources 1 @numspeakers 2\n"
        "obj q vorn.hlshelf~.control\n"
        "sine tone 440\n"
        "at 0 v open\n"
        "at 0.05 v open\n"
        "at 0.05 w open\n"
        "at 0.05 q open\n"
        "snapshot 0.1 v viewer.png\n"
        "snapshot 0.1 e box.png\n"
        "snapshot 0.1 r panel.png\n"
        "snapshot 0.1 q shelf.png\n"
        "snapshot 0.1 tone tone.png\n"       // line 16: draws nothing
        "snapshot 0.1 v nofolder/v.png\n";   // line 17: cannot be written
    // The run goes on and writes the other pictures; the two it could not fail it.
    ASSERT_EQ(run.Run(VORNHOST_EXE, patch), 1) << run.Log();

    struct Case {
        const char* file;
        long width, height;
    } const cases[] = {{"viewer.png", 200, 200 + 22}, {"box.png", 256, 128}, {"panel.png", 930, 440},
                       {"shelf.png", 230, 386 + 22}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        Picture p;
        ASSERT_TRUE(Read(run.Path(c.file), p));
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_GT(Colours(p), 20);  // a drawing, not a blank
    }
    Picture viewer;
    ASSERT_TRUE(Read(run.Path("viewer.png"), viewer));
    EXPECT_EQ(viewer.At(3, 3) & 0xffffffu, 0xd6d6d6u);  // the window's title bar above the view
    Picture shelf;
    ASSERT_TRUE(Read(run.Path("shelf.png"), shelf));
    EXPECT_EQ(shelf.At(3, 3) & 0xffffffu, 0xd6d6d6u);  // an open panel's too

    EXPECT_NE(run.Log().find("vornhost: line 16: snapshot: draws nothing (only the viewers and the panels have a picture to save)\n"),
              std::string::npos)
        << run.Log();
    EXPECT_NE(run.Log().find("vornhost: line 17: snapshot: cannot write"), std::string::npos) << run.Log();
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        // Four openings by three objects in two modules: one line for the whole run.
        const std::string said = "no display: windows are drawn off-screen only";
        const std::string log = run.Log();
        size_t n = 0;
        for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
        EXPECT_EQ(n, 1u) << log;
    }

    testkit::HostRun bad("snapshot-bad");
    for (const char* line : {"snapshot v a.png", "snapshot -1 v a.png", "snapshot 0 v", "snapshot x v a.png"}) {
        EXPECT_EQ(bad.Run(VORNHOST_EXE, std::string("obj v vorn.viewer\n") + line + "\n"), 1) << line;
        EXPECT_NE(bad.Log().find("line 2: snapshot needs a time, an object and a PNG file"), std::string::npos)
            << line << ": " << bad.Log();
    }
}

// A picture written during the run over a file the run reads or writes would
// destroy it (a streamed output came back with NaN frames): refused up front.
TEST(VornhostSnapshot, NeverReplacesThePatchItsSoundsOrItsOutputs)
{
    testkit::HostRun run("snapshot-over");
    ASSERT_EQ(run.Run(VORNHOST_EXE, "duration 0.01\nsine s 100\noutput a in.wav 1\noutput b ir.wav 1\n"
                                    "connect s 0 a 0\nconnect s 0 b 0\n",
                      "make.txt"),
              0)
        << run.Log();
    const std::string head =
        "duration 0.1\nobj v vorn.viewer\ninput in in.wav\nbuffer ir ir.wav\noutput o out.wav 1\n";
    struct Case {
        const char* line;
        const char* said;
    } const cases[] = {
        {"snapshot 0 v patch.txt", "line 6: the snapshot would overwrite the patch file"},
        {"snapshot 0 v in.wav", "in.wav, read on line 3"},
        {"snapshot 0 v ./ir.wav", "ir.wav, read on line 4"},
        {"snapshot 0.05 v out.wav", "line 6: the snapshot would overwrite the output"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string patch = head + c.line + "\n";
        EXPECT_EQ(run.Run(VORNHOST_EXE, patch), 1) << run.Log();
        EXPECT_NE(run.Log().find(c.said), std::string::npos) << run.Log();
        Picture p;
        for (const char* file : {"patch.txt", "in.wav", "ir.wav", "out.wav"}) EXPECT_FALSE(Read(run.Path(file), p)) << file;
        EXPECT_EQ(testkit::ReadText(run.Path("patch.txt")), patch);
    }
    EXPECT_EQ(run.Run(VORNHOST_EXE, head + "snapshot 0.05 v shot.png\n"), 0) << run.Log();
    Picture shot;
    EXPECT_TRUE(Read(run.Path("shot.png"), shot));
}

}  // namespace
