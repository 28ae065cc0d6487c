// The viewer's window on a real X server (a private one that the test run
// starts, named by VORN_TEST_X_DISPLAY; skipped without it): its size and
// title, its pixels against the off-screen drawing, a drag and a right-click
// sent through the server, and its unmapping on "wclose".
#include "ViewerTestSupport.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>
// After the test framework: the X headers define None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using viewertest::Probe;
using viewertest::Snapshot;

// Output of a command (the arguments are ours, never from input).
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Pumps the host's main thread until done() or the time runs out.
bool PumpUntil(const std::function<bool()>& done, double seconds = 5)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        maxhost::PumpMainThread();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ScreenWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* display = std::getenv("VORN_TEST_X_DISPLAY");
        if (!display || !*display) return;
        // Before the module loads: its toolkit looks for the display once.
        setenv("DISPLAY", display, 1);
        maxhost::Init();
        maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
        x11 = XOpenDisplay(display);
    }

    void SetUp() override
    {
        if (!x11) GTEST_SKIP() << "no X server given (VORN_TEST_X_DISPLAY)";
    }

    void TearDown() override
    {
        if (!x11) return;
        for (t_object* x : objects) maxhost::FreeObject(x);
        maxhost::PumpMainThread();
        XSync(x11, False);
    }

    t_object* Make(const std::string& text)
    {
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(text, reason);
        EXPECT_NE(x, nullptr) << reason;
        if (!x) return nullptr;
        objects.push_back(x);
        maxhost::TapOutlet(x, 0, [this](t_symbol* s, long ac, const t_atom* av) {
            sent.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
        });
        if (maxhost::NumOutlets(x) > 2)
            maxhost::TapOutlet(x, 2, [this](t_symbol* s, long ac, const t_atom* av) {
                secondary.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
            });
        return x;
    }

    // The mapped top-level window of that title, or 0.
    static Window Find(const std::string& title)
    {
        std::string const out = Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
        return out.empty() ? 0 : static_cast<Window>(std::strtoul(out.c_str(), nullptr, 10));
    }

    static long MappedTopLevels()
    {
        Window root = DefaultRootWindow(x11), parent = 0, *children = nullptr;
        unsigned int n = 0;
        XSync(x11, False);
        XQueryTree(x11, root, &root, &parent, &children, &n);
        long mapped = 0;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x11, children[i], &a) && a.map_state == IsViewable) ++mapped;
        }
        if (children) XFree(children);
        return mapped;
    }

    // Top-level windows on the server, mapped or not.
    static long TopLevels()
    {
        Window root = DefaultRootWindow(x11), parent = 0, *children = nullptr;
        unsigned int n = 0;
        XSync(x11, False);
        XQueryTree(x11, root, &root, &parent, &children, &n);
        if (children) XFree(children);
        return static_cast<long>(n);
    }

    // True once the window shows the viewer's off-screen drawing, that is once
    // the toolkit has painted it: at its first paint the toolkit sets the
    // window to its own idea of the place, undoing a move made before.
    static bool ShowsItsDrawing(t_object* viewer, Window w)
    {
        long sw = 0, sh = 0;
        auto const drawn = Snapshot(viewer, sw, sh);
        XWindowAttributes a;
        if (sw <= 0 || !XGetWindowAttributes(x11, w, &a) || a.width != sw || a.height != sh - 22) return false;
        XImage* shown = XGetImage(x11, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!shown) return false;
        long differing = 0;
        for (int yy = 0; yy < a.height; ++yy)
            for (int xx = 0; xx < a.width; ++xx) {
                uint32_t const s = static_cast<uint32_t>(XGetPixel(shown, xx, yy)) & 0xffffffu;
                uint32_t const d = drawn[static_cast<size_t>((yy + 22) * sw + xx)] & 0xffffffu;
                for (int shift : {0, 8, 16})
                    if (std::abs(static_cast<int>((s >> shift) & 255) - static_cast<int>((d >> shift) & 255)) > 8) {
                        ++differing;
                        break;
                    }
            }
        XDestroyImage(shown);
        return differing < a.width * a.height / 200;
    }

    static Display* x11;
    std::vector<t_object*> objects;
    std::vector<std::string> sent;
    std::vector<std::string> secondary;  // outlet 2 (the viewer's apertures)
};

Display* ScreenWindow::x11 = nullptr;

TEST_F(ScreenWindow, OpensShowsTheViewTakesADragAndAMenuAndUnmapsOnClose)
{
    t_object* x = Make("vorn.viewer @numsources 1 @format xyz @windowsize 300 @windowtitle XViewer");
    ASSERT_NE(x, nullptr);
    maxhost::SendMessageText(x, 0, "open");
    Window w = 0;
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("XViewer")) != 0; })) << "no window titled XViewer";

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x11, w, &a));
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 300);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(x11, w, DefaultRootWindow(x11), 0, 0, &rx, &ry, &child);
    EXPECT_EQ(rx, 50);
    EXPECT_EQ(ry, 50);

    // What the window shows is the off-screen drawing below its title bar.
    PumpUntil([] { return false; }, 0.3);
    long sw = 0, sh = 0;
    auto const drawn = Snapshot(x, sw, sh);
    ASSERT_EQ(sw, 300);
    ASSERT_EQ(sh, 300 + 22);
    XImage* shown = XGetImage(x11, w, 0, 0, 300, 300, AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    long differing = 0;
    for (int yy = 0; yy < 300; ++yy)
        for (int xx = 0; xx < 300; ++xx) {
            uint32_t const s = static_cast<uint32_t>(XGetPixel(shown, xx, yy)) & 0xffffffu;
            uint32_t const d = drawn[static_cast<size_t>((yy + 22) * 300 + xx)] & 0xffffffu;
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>((s >> shift) & 255) - static_cast<int>((d >> shift) & 255)));
            differing += worst > 8;
        }
    XDestroyImage(shown);
    EXPECT_LT(differing, 300 * 300 / 200) << "pixels unlike the off-screen drawing";

    // A drag through the server moves source 1, and its outlet says where.
    auto const from = Probe(x, 4, 0);
    ASSERT_EQ(from.size(), 3u);
    sent.clear();
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "xdotool mousemove --window %lu %d %d mousedown 1 mousemove --window %lu %d %d "
                  "mousemove --window %lu %d %d mouseup 1",
                  w, static_cast<int>(from[0]), static_cast<int>(from[1]), w, static_cast<int>(from[0]) + 20,
                  static_cast<int>(from[1]) + 5, w, static_cast<int>(from[0]) + 40, static_cast<int>(from[1]) + 10);
    Shell(cmd);
    ASSERT_TRUE(PumpUntil([&] { return !sent.empty() && Probe(x, 4, 0)[0] > from[0] + 30; }))
        << "the drag did not reach the view";
    auto const moved = Probe(x, 0, 0);
    EXPECT_GT(moved[0], 0.1f);
    char expected[128];
    std::snprintf(expected, sizeof expected, "source 1 xyz ");
    EXPECT_EQ(sent.back().rfind(expected, 0), 0u) << sent.back();

    // Ctrl and the wheel over the selected source widen its aperture (outlet 2).
    secondary.clear();
    std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu %d %d keydown ctrl click 4 keyup ctrl", w,
                  static_cast<int>(Probe(x, 4, 0)[0]), static_cast<int>(Probe(x, 4, 0)[1]));
    Shell(cmd);
    EXPECT_TRUE(PumpUntil([&] { return !secondary.empty(); })) << "the wheel did not reach the view";

    // A right-click opens the options menu, a window of its own; Escape closes it.
    long const before = MappedTopLevels();
    std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu 150 150 click 3", w);
    Shell(cmd);
    ASSERT_TRUE(PumpUntil([&] { return MappedTopLevels() > before; })) << "no menu window";
    Shell("xdotool key Escape");
    EXPECT_TRUE(PumpUntil([&] { return MappedTopLevels() == before; })) << "Escape left the menu open";

    // A new title and a new size while shown: the window follows both.
    maxhost::SendMessageText(x, 0, "windowtitle XRenamed");
    EXPECT_TRUE(PumpUntil([&] { return Find("XRenamed") != 0; })) << "the title did not change";
    maxhost::SendMessageText(x, 0, "windowsize 240");
    EXPECT_TRUE(PumpUntil([&] {
        Window r = Find("XRenamed");
        return r && XGetWindowAttributes(x11, r, &a) && a.width == 240 && a.height == 240;
    })) << "the window was not rebuilt at the new size";

    // "wclose" unmaps it; "open" maps it again, and Ctrl-W in it unmaps it.
    maxhost::SendMessageText(x, 0, "wclose");
    EXPECT_TRUE(PumpUntil([&] { return Find("XRenamed") == 0; })) << "still mapped after wclose";
    maxhost::SendMessageText(x, 0, "open");
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("XRenamed")) != 0; })) << "not mapped again by open";
    std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu 5 5 click 1 key --window %lu ctrl+w", w, w);
    Shell(cmd);
    EXPECT_TRUE(PumpUntil([&] { return Find("XRenamed") == 0; })) << "still mapped after Ctrl-W";
}

// The window's name as the server holds it: the toolkit converts it through
// the host's C locale, which dropped the dashes ("XNamed  é  Ω").
TEST_F(ScreenWindow, ItsNameReachesTheServerAsTyped)
{
    auto const property = [](Window w, const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char* bytes = nullptr;
        std::string value;
        if (XGetWindowProperty(x11, w, XInternAtom(x11, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                               &n, &left, &bytes) == Success && bytes) {
            value.assign(reinterpret_cast<const char*>(bytes), n);
            XFree(bytes);
        }
        return value;
    };
    for (const char* cls : {"vorn.viewer", "vorn.eq~.control"}) {
        SCOPED_TRACE(cls);
        t_object* x = Make(std::string(cls) + " @windowtitle \"XNamed \u2013 \u00e9 \u2014 \u03a9\"");
        ASSERT_NE(x, nullptr);
        maxhost::SendMessageText(x, 0, "open");
        Window w = 0;
        ASSERT_TRUE(PumpUntil([&] { return (w = Find("XNamed.*")) != 0; })) << "no window";
        for (const char* name : {"WM_NAME", "_NET_WM_NAME"})
            EXPECT_EQ(property(w, name), "XNamed \u2013 \u00e9 \u2014 \u03a9") << name;
        maxhost::SendMessageText(x, 0, "windowtitle \"XRenamed \u2013 2\"");
        ASSERT_TRUE(PumpUntil([&] { return (w = Find("XRenamed.*")) != 0; })) << "not renamed";
        EXPECT_EQ(property(w, "WM_NAME"), "XRenamed \u2013 2");
        maxhost::SendMessageText(x, 0, "wclose");
        PumpUntil([&] { return Find("XRenamed.*") == 0; });
    }
}

// Freeing an object while its window shows takes the window off the screen at
// once, and leaves no window of it on the server.
TEST_F(ScreenWindow, FreeingAnObjectWhoseWindowShowsTakesItsWindowAway)
{
    for (const char* text : {"vorn.viewer @numsources 2 @windowtitle XFreed", "vorn.hlshelf~.control @windowtitle XFreed"}) {
        t_object* x = Make(text);
        ASSERT_NE(x, nullptr);
        maxhost::SendMessageText(x, 0, "open");
        ASSERT_TRUE(PumpUntil([&] { return Find("XFreed") != 0; })) << text << ": no window";
        PumpUntil([] { return false; }, 0.3);  // the window's own events handled: nothing left to flush it
        long const shown = TopLevels();
        objects.pop_back();
        maxhost::FreeObject(x);
        EXPECT_TRUE(PumpUntil([&] { return Find("XFreed") == 0; }, 1)) << text << ": still on the screen after free";
        EXPECT_EQ(TopLevels(), shown - 1) << text;
    }
}

// A window manager (or any client) may size a window it does not own: the
// panel inside keeps the size its object gave it. The view followed the
// screen window (1 x 1 shown, a 3000-pixel view no snapshot could hold).
TEST_F(ScreenWindow, AWindowSizedByAnotherClientKeepsItsPanelsSize)
{
    t_object* viewer = Make("vorn.viewer @numsources 1 @windowsize 300 @windowtitle XSizedView");
    t_object* shelf = Make("vorn.hlshelf~.control @windowtitle XSizedShelf");
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(shelf, nullptr);
    maxhost::SendMessageText(viewer, 0, "open");
    maxhost::SendMessageText(shelf, 0, "open");
    Window wv = 0, ws = 0;
    ASSERT_TRUE(PumpUntil([&] { return (wv = Find("XSizedView")) != 0 && (ws = Find("XSizedShelf")) != 0; }));
    PumpUntil([] { return false; }, 0.2);
    std::vector<uint32_t> pixels(1700 * 1700);
    for (unsigned side : {1u, 3000u}) {
        SCOPED_TRACE(side);
        XResizeWindow(x11, wv, side, side);
        XResizeWindow(x11, ws, side, side);
        XSync(x11, False);
        PumpUntil([] { return false; }, 0.5);  // the configure events handled
        long w = 0, h = 0;
        auto const drawn = Snapshot(viewer, w, h);
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 300 + 22);
        w = h = 0;
        EXPECT_NE(object_method(shelf, gensym("snapshot"), pixels.data(), static_cast<long>(pixels.size()), &w, &h),
                  nullptr);
        EXPECT_EQ(w, 230);
        EXPECT_EQ(h, 386 + 22);
    }
}

// The shelf editor's window: a real drag on the curve's low corner line
// moves the corner, as the synthesised drag does.
TEST_F(ScreenWindow, TheShelfEditorsCurveTakesARealDrag)
{
    t_object* x = Make("vorn.hlshelf~.control @windowtitle XShelf");
    ASSERT_NE(x, nullptr);
    maxhost::SendMessageText(x, 0, "open");
    Window w = 0;
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("XShelf")) != 0; })) << "no window titled XShelf";
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x11, w, &a));
    EXPECT_EQ(a.width, 230);
    EXPECT_EQ(a.height, 386);
    PumpUntil([] { return false; }, 0.2);
    sent.clear();
    const int cx = 16 + static_cast<int>(192.0 * std::log10(250.0 / 20.0) / 3.0), cy = 16 + 10;
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "xdotool mousemove --window %lu %d %d mousedown 1 mousemove --window %lu %d %d "
                  "mousemove --window %lu %d %d mouseup 1",
                  w, cx, cy, w, cx + 15, cy, w, cx + 30, cy);
    Shell(cmd);
    EXPECT_TRUE(PumpUntil([&] { return !sent.empty(); })) << "the drag on the curve sent nothing";
}

// The embedded viewer has no patcher to draw into: with a display its box
// gets a small window of its own, titled by the object's name, that follows
// the box's size, takes the mouse and stays while the object lives.
TEST_F(ScreenWindow, TheEmbeddedViewersBoxHasAWindowOfItsOwn)
{
    t_object* x = Make("vorn.viewer.embedded @numsources 1");
    ASSERT_NE(x, nullptr);
    Window w = 0;
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("vorn.viewer.embedded")) != 0; })) << "no window for the box";
    maxhost::SendMessageText(x, 0, "viewername XBox");
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("XBox")) != 0; })) << "the window is not titled by the name";
    object_method(x, gensym("setboxrect"), 0.0, 0.0, 202.0, 202.0);
    XWindowAttributes a;
    ASSERT_TRUE(PumpUntil([&] {
        w = Find("XBox");
        return w && XGetWindowAttributes(x11, w, &a) && a.width == 202 && a.height == 202;
    })) << "the window did not follow the box";

    auto const from = Probe(x, 4, 0);
    ASSERT_EQ(from.size(), 3u);
    sent.clear();
    char cmd[256];
    // The view sits one pixel inside the box.
    std::snprintf(cmd, sizeof cmd,
                  "xdotool mousemove --window %lu %d %d mousedown 1 mousemove --window %lu %d %d mouseup 1", w,
                  static_cast<int>(from[0]) + 1, static_cast<int>(from[1]) + 1, w, static_cast<int>(from[0]) + 31,
                  static_cast<int>(from[1]) + 1);
    Shell(cmd);
    EXPECT_TRUE(PumpUntil([&] { return !sent.empty(); })) << "the drag did not reach the view";

    // It stands for the box, and the object has no "open": Ctrl-W leaves it.
    std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu 5 5 click 1 key --window %lu ctrl+w", w, w);
    Shell(cmd);
    PumpUntil([] { return false; }, 0.5);
    EXPECT_NE(Find("XBox"), 0u) << "Ctrl-W took the box's window away for good";
}

// A window the user moved keeps its place when a new size rebuilds it; it
// came back at (50, 50). A shelf window sized by hand first, as a user with
// several panels does.
TEST_F(ScreenWindow, AMovedWindowKeepsItsPlaceAcrossANewSize)
{
    t_object* shelf = Make("vorn.hlshelf~.control @windowtitle XPlacedShelf");
    t_object* x = Make("vorn.viewer @numsources 1 @windowsize 300 @windowtitle XPlaced");
    ASSERT_NE(shelf, nullptr);
    ASSERT_NE(x, nullptr);
    maxhost::SendMessageText(shelf, 0, "open");
    maxhost::SendMessageText(x, 0, "open");
    Window w = 0, ws = 0;
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("XPlaced")) != 0 && (ws = Find("XPlacedShelf")) != 0; }));
    XResizeWindow(x11, ws, 300, 300);
    XSync(x11, False);

    auto const place = [&](Window win, int& rx, int& ry) {
        Window child;
        return XTranslateCoordinates(x11, win, DefaultRootWindow(x11), 0, 0, &rx, &ry, &child);
    };
    struct Step { int left, top, size; };
    for (Step const step : {Step{400, 300, 240}, Step{610, 120, 320}, Step{20, 560, 200}}) {
        SCOPED_TRACE(step.size);
        ASSERT_TRUE(PumpUntil([&] { return ShowsItsDrawing(x, w); })) << "the window was never painted";
        XMoveWindow(x11, w, step.left, step.top);
        XSync(x11, False);
        PumpUntil([] { return false; }, 0.2);  // the move's events handled
        int rx = 0, ry = 0;
        ASSERT_TRUE(place(w, rx, ry));
        ASSERT_EQ(rx, step.left) << "the move did not hold";
        ASSERT_EQ(ry, step.top) << "the move did not hold";
        maxhost::SendMessageText(x, 0, "windowsize " + std::to_string(step.size));
        XWindowAttributes a;
        ASSERT_TRUE(PumpUntil([&] {
            w = Find("XPlaced");
            return w && XGetWindowAttributes(x11, w, &a) && a.width == step.size;
        })) << "the window was not rebuilt at the new size";
        ASSERT_TRUE(place(w, rx, ry));
        EXPECT_EQ(rx, step.left);
        EXPECT_EQ(ry, step.top);
    }

    // Resized while hidden, it opens again where it was.
    ASSERT_TRUE(PumpUntil([&] { return ShowsItsDrawing(x, w); })) << "the window was never painted";
    maxhost::SendMessageText(x, 0, "wclose");
    ASSERT_TRUE(PumpUntil([&] { return Find("XPlaced") == 0; }));
    maxhost::SendMessageText(x, 0, "windowsize 260");
    PumpUntil([] { return false; }, 0.2);
    maxhost::SendMessageText(x, 0, "open");
    XWindowAttributes a;
    ASSERT_TRUE(PumpUntil([&] {
        w = Find("XPlaced");
        return w && XGetWindowAttributes(x11, w, &a) && a.width == 260;
    })) << "not opened again at the new size";
    int rx = 0, ry = 0;
    ASSERT_TRUE(place(w, rx, ry));
    EXPECT_EQ(rx, 20);
    EXPECT_EQ(ry, 560);
}

// A window taken away while a button is held on it (its object's "wclose",
// Ctrl-W, a new size, the object freed) never hears the release. Shown again,
// it took a bare pointer move as the drag going on: a viewer's source or the
// shelf's corner followed the pointer with no button down, and the next press
// was lost.
TEST_F(ScreenWindow, AWindowTakenAwayDuringADragEndsTheDrag)
{
    enum class Away { Wclose, CtrlW, NewSize, Freed };
    struct Case { bool viewer; Away away; };
    const Case cases[] = {{true, Away::Wclose}, {true, Away::CtrlW}, {true, Away::NewSize}, {true, Away::Freed},
                          {false, Away::CtrlW}};
    char cmd[320];
    for (size_t row = 0; row < std::size(cases); ++row) {
        Case const& c = cases[row];
        SCOPED_TRACE(row);
        bool const viewer = c.viewer;
        std::string const text = viewer ? "vorn.viewer @numsources 1 @windowsize 300 @windowtitle XHeld"
                                        : "vorn.hlshelf~.control @windowtitle XHeld";
        t_object* x = Make(text);
        ASSERT_NE(x, nullptr);
        if (viewer) maxhost::SendMessageText(x, 0, "source 1 xyz 0.5 0 0");
        maxhost::SendMessageText(x, 0, "open");
        Window w = 0;
        ASSERT_TRUE(PumpUntil([&] { return (w = Find("XHeld")) != 0; }));
        PumpUntil([] { return false; }, 0.3);
        // The shelf's low corner line (250 Hz) or source 1.
        auto const grip = [&] {
            if (!viewer) return std::pair<int, int>(16 + static_cast<int>(192.0 * std::log10(250.0 / 20.0) / 3.0), 40);
            auto const p = Probe(x, 4, 0);
            return std::pair<int, int>(static_cast<int>(p[0]), static_cast<int>(p[1]));
        };
        auto [gx, gy] = grip();
        sent.clear();
        std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu %d %d mousedown 1 mousemove --window %lu %d %d",
                      w, gx, gy, w, gx + 12, gy + 6);
        Shell(cmd);
        ASSERT_TRUE(PumpUntil([&] { return !sent.empty(); })) << "the drag did not start";

        switch (c.away) {
        case Away::Wclose: maxhost::SendMessageText(x, 0, "wclose"); break;
        case Away::CtrlW:
            std::snprintf(cmd, sizeof cmd, "xdotool key --window %lu ctrl+w", w);
            Shell(cmd);
            break;
        case Away::NewSize: maxhost::SendMessageText(x, 0, "windowsize 260"); break;
        case Away::Freed:
            objects.pop_back();
            maxhost::FreeObject(x);
            break;
        }
        ASSERT_TRUE(PumpUntil([&] { Window const now = Find("XHeld"); return now == 0 || now != w; }))
            << "the window did not go";
        PumpUntil([] { return false; }, 0.2);
        Shell("xdotool mousemove 1270 1010 mouseup 1");
        PumpUntil([] { return false; }, 0.2);
        if (c.away == Away::Freed) {
            x = Make(text);
            ASSERT_NE(x, nullptr);
            maxhost::SendMessageText(x, 0, "source 1 xyz 0.5 0 0");
        }
        if (c.away != Away::NewSize) maxhost::SendMessageText(x, 0, "open");
        ASSERT_TRUE(PumpUntil([&] { return (w = Find("XHeld")) != 0; })) << "not shown again";
        PumpUntil([] { return false; }, 0.3);

        sent.clear();
        std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu 40 200 sleep 0.05 mousemove --window %lu 60 220",
                      w, w);
        Shell(cmd);
        PumpUntil([] { return false; }, 0.4);
        EXPECT_TRUE(sent.empty()) << "a bare pointer move dragged: " << sent.front();

        // The next press starts a drag of its own.
        if (!viewer) maxhost::SendMessageText(x, 0, "params 0 0 0 0 250 4000");
        std::tie(gx, gy) = grip();
        sent.clear();
        std::snprintf(cmd, sizeof cmd,
                      "xdotool mousemove --window %lu %d %d mousedown 1 mousemove --window %lu %d %d mouseup 1", w, gx,
                      gy, w, gx + 12, gy);
        Shell(cmd);
        EXPECT_TRUE(PumpUntil([&] { return !sent.empty(); })) << "the next press was lost";

        objects.pop_back();
        maxhost::FreeObject(x);
        PumpUntil([&] { return Find("XHeld") == 0; });
    }
}

// In a panel with pages, a click on a slider or on a page's background leaves
// the keyboard focus on the panel. The toolkit gave it to the page's first
// button or list, which draws no focus frame: Return then flipped the reverb
// panel's "Air Absorption" or the operator's room "Active", an arrow key
// changed an equaliser stage's type. Tab still gets to the first button.
TEST_F(ScreenWindow, AKeyAfterAClickOnAPageChangesNoControl)
{
    struct Case { const char* cls; int tabX, tabY, clickX, clickY; const char* key; const char* tabbedReturn; };
    const Case cases[] = {
        {"tarnoverb~.control", 0, 0, 160, 241, "Return", "reverb air 0"},  // the global decay slider
        {"tarnoverb~.control", 0, 0, 880, 250, "Return", "reverb air 0"},  // the options group's background
        {"vorn.ruzo", 62, 14, 189, 164, "Return", "room 1 active 0"},      // the room page's reverberance slider
        {"vorn.eq~.control", 0, 0, 300, 330, "Down", nullptr},             // the stage's background
    };
    char cmd[320];
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.clickX));
        t_object* x = Make(std::string(c.cls) + " @windowtitle XPaged");
        ASSERT_NE(x, nullptr);
        maxhost::SendMessageText(x, 0, "open");
        Window w = 0;
        ASSERT_TRUE(PumpUntil([&] { return (w = Find("XPaged")) != 0; }));
        PumpUntil([] { return false; }, 0.4);
        if (c.tabX) {
            std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu %d %d click 1", w, c.tabX, c.tabY);
            Shell(cmd);
            PumpUntil([] { return false; }, 0.3);
        }
        std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu %d %d click 1", w, c.clickX, c.clickY);
        Shell(cmd);
        PumpUntil([] { return false; }, 0.3);
        sent.clear();
        std::snprintf(cmd, sizeof cmd, "xdotool key --window %lu %s", w, c.key);
        Shell(cmd);
        PumpUntil([] { return false; }, 0.3);
        EXPECT_TRUE(sent.empty()) << c.key << " changed: " << sent.front();

        if (c.tabbedReturn) {
            std::snprintf(cmd, sizeof cmd, "xdotool key --window %lu Tab key --window %lu Return", w, w);
            Shell(cmd);
            EXPECT_TRUE(PumpUntil([&] { return !sent.empty(); })) << "Tab did not reach the first button";
            if (!sent.empty()) EXPECT_EQ(sent.back(), c.tabbedReturn);
        }

        objects.pop_back();
        maxhost::FreeObject(x);
        PumpUntil([&] { return Find("XPaged") == 0; });
    }
}

// A menu or list opened from a window goes with it when the window is closed
// or rebuilt; it stayed on the screen alone, came back with the window, and
// the next press on the window only took it away.
TEST_F(ScreenWindow, AMenuOpenOnAWindowGoesWithTheWindow)
{
    struct Case { bool viewer; const char* away; };
    const Case cases[] = {{true, "wclose"}, {true, "windowsize 260"}, {false, "wclose"}};
    char cmd[320];
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.viewer ? "viewer " : "eq ") + c.away);
        long const none = MappedTopLevels();
        t_object* x = Make(c.viewer ? "vorn.viewer @numsources 1 @windowsize 300 @windowtitle XMenu"
                                    : "vorn.eq~.control @windowtitle XMenu");
        ASSERT_NE(x, nullptr);
        if (c.viewer) maxhost::SendMessageText(x, 0, "source 1 xyz 0.5 0 0");
        maxhost::SendMessageText(x, 0, "open");
        Window w = 0;
        ASSERT_TRUE(PumpUntil([&] { return (w = Find("XMenu")) != 0; }));
        PumpUntil([] { return false; }, 0.3);
        // The viewer's options menu, or the stage's filter type list.
        std::snprintf(cmd, sizeof cmd, c.viewer ? "xdotool mousemove --window %lu 100 100 click 3"
                                                : "xdotool mousemove --window %lu 80 290 click 1", w);
        Shell(cmd);
        ASSERT_TRUE(PumpUntil([&] { return MappedTopLevels() == none + 2; })) << "no menu";

        maxhost::SendMessageText(x, 0, c.away);
        bool const rebuilt = std::string(c.away) != "wclose";
        EXPECT_TRUE(PumpUntil([&] { return MappedTopLevels() == none + (rebuilt ? 1 : 0); }))
            << "the menu stayed: " << MappedTopLevels() - none << " windows";
        if (!rebuilt) {
            maxhost::SendMessageText(x, 0, "open");
            PumpUntil([&] { return Find("XMenu") != 0; });
        }
        PumpUntil([] { return false; }, 0.3);
        EXPECT_EQ(MappedTopLevels(), none + 1) << "the menu came back with the window";
        if (c.viewer) {
            w = Find("XMenu");
            auto const from = Probe(x, 4, 0);
            sent.clear();
            std::snprintf(cmd, sizeof cmd,
                          "xdotool mousemove --window %lu %d %d mousedown 1 mousemove --window %lu %d %d mouseup 1", w,
                          static_cast<int>(from[0]), static_cast<int>(from[1]), w, static_cast<int>(from[0]) + 15,
                          static_cast<int>(from[1]));
            Shell(cmd);
            EXPECT_TRUE(PumpUntil([&] { return !sent.empty(); })) << "the first press went to the menu";
        }
        objects.pop_back();
        maxhost::FreeObject(x);
        PumpUntil([&] { return Find("XMenu") == 0 && MappedTopLevels() == none; });
    }
}

// The operator's arrow keys leave the page alone while a drag is held on it:
// the page taken away went on taking the drag from the wrong place, and a
// slider pulled left jumped up (source presence 72 to 115).
TEST_F(ScreenWindow, AnArrowKeyDuringADragOnAPageKeepsThePage)
{
    t_object* x = Make("vorn.ruzo @windowtitle XArrow");
    ASSERT_NE(x, nullptr);
    maxhost::SendMessageText(x, 0, "open");
    Window w = 0;
    ASSERT_TRUE(PumpUntil([&] { return (w = Find("XArrow")) != 0; }));
    PumpUntil([] { return false; }, 0.4);
    char cmd[320];
    for (const char* key : {"Right", "Left"}) {
        SCOPED_TRACE(key);
        sent.clear();
        // The source page's presence slider, pulled left in steps.
        std::snprintf(cmd, sizeof cmd, "xdotool mousemove --window %lu 216 52 mousedown 1 mousemove --window %lu 200 52",
                      w, w);
        Shell(cmd);
        ASSERT_TRUE(PumpUntil([&] { return sent.size() >= 2; })) << "the drag did not start";
        std::snprintf(cmd, sizeof cmd, "xdotool key --window %lu %s", w, key);
        Shell(cmd);
        PumpUntil([] { return false; }, 0.3);
        std::snprintf(cmd, sizeof cmd,
                      "xdotool mousemove --window %lu 180 52 sleep 0.05 mousemove --window %lu 160 52 mouseup 1", w, w);
        Shell(cmd);
        PumpUntil([] { return false; }, 0.4);
        double last = 1e9;
        for (std::string const& m : sent) {
            ASSERT_EQ(m.rfind("source 1 pres ", 0), 0u) << m;
            double const v = std::stod(m.substr(14));
            EXPECT_LE(v, last) << "a move left raised the value: " << m;
            last = v;
        }
        // Back to where the slider was for the next key.
        maxhost::SendMessageText(x, 0, "source 1 pres 90");
        PumpUntil([] { return false; }, 0.2);
    }
}

}  // namespace
