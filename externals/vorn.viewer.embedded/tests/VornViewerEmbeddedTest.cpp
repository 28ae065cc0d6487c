// vorn.viewer.embedded through the host: the view drawn inside the box,
// box mouse events editing it, every change queued for the main thread, and
// the counts kept in the box's saved dictionary.
#include "ReferenceImage.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes objects from box text and records what they send as pairs of outlet and message text. The
// mutex guards the record, because one test sends messages from a second thread.
class Embedded : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        maxhost::Init();
        maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    }

    t_object* Make(const std::string& text)
    {
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(text, reason);
        EXPECT_NE(x, nullptr) << reason;
        if (!x) return nullptr;
        objects.push_back(x);
        // Outlets 0 to 6 are recorded. The first test expects eight outlets, so the last one,
        // index 7, is not tapped. A message is kept as its selector followed by its atoms, for
        // example "source 2 yaw 30".
        for (long o = 0; o < 7; ++o)
            maxhost::TapOutlet(x, o, [this, o](t_symbol* s, long ac, const t_atom* av) {
                std::lock_guard<std::mutex> lock(mutex);
                sent.push_back({o, std::string(s->s_name) + (ac ? " " + maxhost::AtomsToText(ac, av) : "")});
            });
        return x;
    }
    void TearDown() override
    {
        // Runs while the fixture's members still exist, which matters because the outlet callbacks
        // hold a pointer to the fixture.
        for (t_object* x : objects) maxhost::FreeObject(x);
    }
    std::vector<std::string> Out(long outlet)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> texts;
        for (auto& s : sent)
            if (s.first == outlet) texts.push_back(s.second);
        return texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }
    // Reads three floats of the view's state, or returns an empty vector when the object refuses.
    // In these tests, what selects position (0), orientation (1), screen position (4), visibility
    // (5) or the two counts (6); index is zero-based.
    static std::vector<float> Probe(t_object* x, long what, long index)
    {
        std::vector<float> v(3, 0.f);
        if (!object_method(x, gensym("viewerprobe"), what, index, v.data())) return {};
        return v;
    }
    static std::vector<uint32_t> Paint(t_object* x, long& drawn)
    {
        // Room for 90,000 pixels, then cut to the size the object reports. The boxes painted here
        // fit, the largest being 202 x 250 = 50,500. The 402 x 402 box of the mouse test, with
        // 161,604 pixels, would need a larger buffer.
        std::vector<uint32_t> pixels(300 * 300);
        long w = 0, h = 0;
        drawn = reinterpret_cast<long>(
            object_method(x, gensym("paint"), static_cast<long>(pixels.size()), pixels.data(), &w, &h));
        pixels.resize(static_cast<size_t>(w * h));
        return pixels;
    }

    std::vector<t_object*> objects;
    std::mutex mutex;
    std::vector<std::pair<long, std::string>> sent;
};

TEST_F(Embedded, LoadsWithoutWindowMessagesAndSavesItsCounts)
{
    t_object* x = Make("vorn.viewer.embedded @numsources 3 @numspeakers 5");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumOutlets(x), 8);
    EXPECT_EQ(object_getmethod(x, gensym("open")), nullptr);
    EXPECT_EQ(object_attr_get(x, gensym("windowsize")), nullptr);
    EXPECT_NE(maxhost::SendMessageText(x, 0, "wclose"), MAX_ERR_NONE);
    long ac0 = 0;
    t_atom* av0 = nullptr;
    object_attr_getvalueof(object_attr_get(x, gensym("orientationmode")), gensym("order"), &ac0, &av0);
    ASSERT_EQ(ac0, 1);
    EXPECT_EQ(atom_getlong(av0), 31);
    // The call above allocated these atoms, since it was given a null pointer, so they are freed
    // here.
    sysmem_freeptr(av0);
    auto counts = Probe(x, 6, 0);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0], 3.f);
    EXPECT_EQ(counts[1], 5.f);

    t_dictionary* d = dictionary_new();
    object_method(x, gensym("jsave"), d);
    long ac = 0;
    t_atom* av = nullptr;
    // The atoms read here still belong to the dictionary, so only object_free(d) releases them.
    ASSERT_EQ(dictionary_getatoms(d, gensym("numsources"), &ac, &av), MAX_ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 3);
    ASSERT_EQ(dictionary_getatoms(d, gensym("numspeakers"), &ac, &av), MAX_ERR_NONE);
    EXPECT_EQ(atom_getlong(av), 5);
    object_free(d);
}

TEST_F(Embedded, PaintsTheViewInsideTheBoxAndRepaintsAfterChanges)
{
    t_object* x = Make("vorn.viewer.embedded @numsources 2 @numspeakers 4");
    ASSERT_NE(x, nullptr);
    long drawn = 0;
    const std::vector<uint32_t> unsized = Paint(x, drawn);  // a new box: 256 x 128
    ASSERT_EQ(drawn, 1);
    EXPECT_EQ(unsized.size(), 256u * 128u);
    // The index is row times box width plus column: row 64, column 63 is about the middle of the
    // square, which covers rows and columns 1 to 126. Column 200 in the same row lies to the right
    // of it.
    EXPECT_NE(unsized[64 * 256 + 63], 0u);   // inside the 126-pixel square
    EXPECT_EQ(unsized[64 * 256 + 200], 0u);  // beside it
    // The inner size is 200 x 248, so the square has a side of 200 and covers rows 1 to 200. The
    // check at row 230 therefore hits the free area.
    object_method(x, gensym("setboxrect"), 10.0, 20.0, 202.0, 250.0);
    const std::vector<uint32_t> first = Paint(x, drawn);
    ASSERT_EQ(drawn, 1);
    ASSERT_EQ(first.size(), 202u * 250u);
    EXPECT_EQ(first[0], 0u);  // the edge stays free
    EXPECT_NE(first[100 * 202 + 100], 0u);  // the view, opaque inside
    EXPECT_EQ(first[230 * 202 + 100], 0u);  // a square of 200: nothing below it

    // Empties the queue first, so repaints left over from creation or the resize are not counted
    // with the two messages below.
    maxhost::DrainMainQueue();
    const long before = reinterpret_cast<long>(object_method(x, gensym("repaintsdone")));
    maxhost::SendMessageText(x, 0, "showsources 0");
    maxhost::SendMessageText(x, 0, "gridmode square");
    EXPECT_GE(maxhost::DrainMainQueue(), 2);
    EXPECT_GE(reinterpret_cast<long>(object_method(x, gensym("repaintsdone"))), before + 2);
    const std::vector<uint32_t> second = Paint(x, drawn);
    EXPECT_NE(second, first);

    // Switches the box does not show are applied without a repaint.
    const long settled = reinterpret_cast<long>(object_method(x, gensym("repaintsdone")));
    maxhost::SendMessageText(x, 0, "backgroundimagequality high");
    maxhost::SendMessageText(x, 0, "listenerroll 10");
    maxhost::DrainMainQueue();
    EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("repaintsdone"))), settled);
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("listenerroll")), 10.f);
}

TEST_F(Embedded, BoxMouseEditsTheViewAndLeavesTheOutlets)
{
    t_object* x = Make("vorn.viewer.embedded @numsources 1");
    ASSERT_NE(x, nullptr);
    object_method(x, gensym("setboxrect"), 0.0, 0.0, 402.0, 402.0);
    maxhost::SendMessageText(x, 0, "format xyz");
    maxhost::DrainMainQueue();
    // Asks for the source's place on screen instead of assuming one, so the press below hits it
    // whatever the scale of the view.
    auto screen = Probe(x, 4, 0);
    ASSERT_EQ(screen.size(), 3u);
    // Drops what the setup sent, so outlet 0 afterwards holds only the results of the mouse calls.
    Clear();
    const long left = 0x10;
    void* none = nullptr;
    object_method(x, gensym("mousedown"), none, static_cast<double>(screen[0]), static_cast<double>(screen[1]), left);
    // Dragging 40 pixels to the right has to raise x, which is checked through the probe below.
    // The release passes no modifiers, as the button is no longer held.
    object_method(x, gensym("mousedrag"), none, screen[0] + 40.0, static_cast<double>(screen[1]), left);
    object_method(x, gensym("mouseup"), none, screen[0] + 40.0, static_cast<double>(screen[1]), 0L);
    auto out = Out(0);
    ASSERT_FALSE(out.empty());
    // rfind with position 0 tests whether the text starts with this prefix; the coordinates after
    // it are left open.
    EXPECT_EQ(out.back().rfind("source 1 xyz ", 0), 0u) << out.back();
    EXPECT_GT(Probe(x, 0, 0)[0], 0.1f);
    EXPECT_GE(maxhost::DrainMainQueue(), 3);  // one repaint per mouse event
}

// A right-click or Ctrl-click in the box asks for the options menu: with no
// display it is refused with one line each time, never a crash.
TEST_F(Embedded, MenuGesturesWithoutADisplayAreRefusedWithALine)
{
    // An empty DISPLAY counts as no display, so the test still runs then.
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) GTEST_SKIP() << "a display is given";
    t_object* x = Make("vorn.viewer.embedded @numsources 1");
    ASSERT_NE(x, nullptr);
    object_method(x, gensym("setboxrect"), 0.0, 0.0, 202.0, 202.0);
    void* none = nullptr;
    const long right = 0x20, ctrlLeft = 0x04 | 0x10, popup = 0x80;
    for (long mods : {right, ctrlLeft, popup}) {
        // Cleared for each gesture, so the count below must be exactly one each time and does not
        // add up over the three.
        maxhost::ClearConsole();
        object_method(x, gensym("mousedown"), none, 100.0, 100.0, mods);
        object_method(x, gensym("mouseup"), none, 100.0, 100.0, 0L);
        maxhost::PumpMainThread();
        long refusals = 0;
        for (auto const& e : maxhost::ConsoleEntries())
            refusals += e.text == "no display: the options menu cannot open";
        EXPECT_EQ(refusals, 1) << "modifiers " << mods;
    }
}

// The box as the host draws it, against its reference picture: the view one
// pixel inside the box's edge, with its sources, loudspeakers and listener.
TEST_F(Embedded, TheBoxDrawsItsReferencePicture)
{
    t_object* x = Make("vorn.viewer.embedded @numsources 2 @numspeakers 4");
    ASSERT_NE(x, nullptr);
    object_method(x, gensym("setboxrect"), 0.0, 0.0, 202.0, 202.0);
    maxhost::SendMessageText(x, 0, "source 1 xyz 0.5 0.5 0");
    maxhost::SendMessageText(x, 0, "sourcecolor green red");
    // Repeats until a pass finds nothing, because a queued call can put further calls in the
    // queue. Only then is the picture final.
    while (maxhost::DrainMainQueue() > 0) {}
    long drawn = 0;
    refimage::Picture box;
    box.argb = Paint(x, drawn);
    box.width = box.height = 202;
    ASSERT_EQ(drawn, 1);
    ASSERT_EQ(box.argb.size(), 202u * 202u);
    EXPECT_EQ(refimage::Check(box, VORN_EMBEDDED_REFERENCE_DIR, "embedded_viewer"), "");
}

TEST_F(Embedded, ChangesFromTheSchedulerWaitForTheMainThread)
{
    t_object* x = Make("vorn.viewer.embedded @numsources 4");
    ASSERT_NE(x, nullptr);
    // Setup work is finished and its output dropped, so the checks below see only what the three
    // messages do.
    maxhost::DrainMainQueue();
    Clear();
    std::thread scheduler([x] {
        maxhost::SendMessageText(x, 0, "source 2 yaw 30");
        maxhost::SendMessageText(x, 0, "hidesource 1");
        maxhost::SendMessageText(x, 0, "source 7 yaw 30");
    });
    // Joining first makes sure that all three messages were sent. The unchanged values below then
    // show that the changes are waiting in the queue, not that the thread was late.
    scheduler.join();
    // Messages count sources from 1 and the probe from 0, so source 2 is index 1 and the source
    // hidden by "hidesource 1" is index 0.
    EXPECT_NEAR(Probe(x, 1, 1)[0], 0.f, 1e-4);
    EXPECT_EQ(Probe(x, 5, 0)[0], 1.f);
    EXPECT_TRUE(Out(3).empty());
    maxhost::DrainMainQueue();
    EXPECT_NEAR(Probe(x, 1, 1)[0], 30.f, 1e-4);
    EXPECT_EQ(Probe(x, 5, 0)[0], 0.f);
    // Just one message for three sent: the yaw change is reported, hiding a source gives nothing
    // on this outlet, and source 7 is refused because there are only four. The refusal appears as
    // the object's last console entry.
    ASSERT_EQ(Out(3).size(), 1u);
    EXPECT_EQ(Out(3)[0], "source 2 yaw 30");
    auto entries = maxhost::ConsoleEntriesFor(x);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().text, "invalid source index 7");
}

}  // namespace
