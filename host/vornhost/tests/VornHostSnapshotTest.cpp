// The snapshot line: what a viewer's window, an embedded viewer's box and a
// control panel show, saved as PNG files by vornhost, and the lines it refuses.
#include "PrivateXServer.h"
#include "TestKit.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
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

struct DrawnPicture {
    const char* file;
    long width, height;
};

// Each snapshot of the run at its size, and a picture rather than a blank.
void ExpectDrawnAt(const testkit::HostRun& run, std::initializer_list<DrawnPicture> pictures)
{
    for (auto const& c : pictures) {
        SCOPED_TRACE(c.file);
        Picture p;
        ASSERT_TRUE(Read(run.Path(c.file), p));
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_GT(Colours(p), 20);
    }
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

    ExpectDrawnAt(run, {{"viewer.png", 200, 200 + 22}, {"box.png", 256, 128}, {"panel.png", 930, 440},
                        {"shelf.png", 230, 386 + 22}});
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

using vorntest::PrivateXServer;

// Mapped windows on the server, looked at until one shows or the time runs out.
bool AWindowShows(const std::string& display, double seconds)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    // A window may go between the listing and the question.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool shown = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!shown && std::chrono::steady_clock::now() < end) {
        Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
        unsigned int n = 0;
        XQueryTree(x, root, &root, &parent, &children, &n);
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.width > 100) shown = true;
        }
        if (children) XFree(children);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSetErrorHandler(previous);
    XCloseDisplay(x);  // before the server goes: the library would end this process
    return shown;
}

// The X library ends a process whose server connection breaks: an offline run
// lost its outputs (their headers unfinished) when the display went away under
// an open window. The run goes on, its windows drawn off-screen.
TEST(VornhostSnapshot, ARunWhoseDisplayGoesAwayFinishesWithItsOutputsAndWindows)
{
    PrivateXServer server;
    if (server.name.empty()) GTEST_SKIP() << "no X server to end";
    testkit::HostRun run("display-gone");
    const std::string patch =
        "samplerate 8000\n"
        "vectorsize 4\n"
        "duration 80\n"
        "obj v vorn.viewer @windowtitle Scene\n"
        "obj r vorn.ruzo\n"
        "at 0 v open\n"
        "at 0 r open\n"
        "sine tone 440 0.5\n"
        "output o out.wav 1\n"
        "connect tone 0 o 0\n"
        "snapshot 79.9 v viewer.png\n"
        "snapshot 79.9 r panel.png\n";
    const char* before = std::getenv("DISPLAY");
    const std::string saved = before ? before : "";
    setenv("DISPLAY", server.name.c_str(), 1);
    int status = -1;
    std::thread host([&] { status = run.Run(VORNHOST_EXE, patch); });
    const bool shown = AWindowShows(server.name, 30);
    server.Stop();
    host.join();
    if (before) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
    ASSERT_TRUE(shown) << run.Log();

    EXPECT_EQ(status, 0) << run.Log();
    const std::string said = "the display went away: windows are drawn off-screen only";
    const std::string log = run.Log();
    const size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << log;  // once for both modules
    EXPECT_EQ(log.find("no display"), std::string::npos) << log;

    SF_INFO info{};
    SNDFILE* f = sf_open(run.Path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 640000);
    sf_close(f);

    // Drawn at their own sizes after the loss (the server's last configure event sized them to nothing).
    ExpectDrawnAt(run, {{"viewer.png", 400, 400 + 22}, {"panel.png", 1180, 440 + 22}});
}

// The toolkit draws into 16, 24 or 32-bit visuals only: on an 8-bit server it
// opened no window and said so only in its own words, while the run's first
// "open" stayed silent. Such a server counts as no display.
TEST(VornhostSnapshot, AServerWithoutAColourVisualCountsAsNoDisplay)
{
    PrivateXServer server("8");
    if (server.name.empty()) GTEST_SKIP() << "no X server";
    testkit::HostRun run("eight-bits");
    const char* before = std::getenv("DISPLAY");
    const std::string saved = before ? before : "";
    setenv("DISPLAY", server.name.c_str(), 1);
    const int status = run.Run(VORNHOST_EXE,
                               "obj v vorn.viewer @numsources 1\n"
                               "obj e vorn.eq~.control\n"
                               "at 0 v open\n"
                               "at 0 e open\n"
                               "at 0.1 v source 1 xyz 1 0 0\n"
                               "snapshot 0.5 v viewer.png\n"
                               "snapshot 0.5 e panel.png\n");
    if (before) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
    EXPECT_EQ(status, 0) << run.Log();
    const std::string said =
        "no display: the X server has no 16, 24 or 32-bit visual the windows can use: windows are drawn off-screen only";
    const std::string log = run.Log();
    const size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << log;  // once for both modules
    ExpectDrawnAt(run, {{"viewer.png", 400, 400 + 22}, {"panel.png", 330, 385 + 22}});
}

}  // namespace
