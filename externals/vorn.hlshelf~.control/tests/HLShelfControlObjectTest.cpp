// vorn.hlshelf~.control loaded from its module: the six shelf values in and
// out, the clamps of every input path, the refusals, the window and the
// connection to vorn.hlshelf~.
#include "ControlObjectFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fixture for driving the control object by text messages. Objects made with New report their left
// outlet into out, and Send empties out first, so a test can tell what one message produced.
// Objects made in the same test share the one out.
class HLShelfControlTest : public controlpaneltest::ControlObjectTest {
protected:
    // Creates the object and taps its left outlet.
    t_object* New(std::string const& text)
    {
        // The tap checks the format of every message as well as storing it: the selector must be
        // "params", with six atoms that are all floats, so an integer atom fails the test. A
        // malformed message is still stored, which keeps the counts in out true.
        return CreateTapped(text, [this](t_symbol* s, long ac, const t_atom* av) {
            std::vector<float> v;
            bool floats = std::string(s->s_name) == "params" && ac == 6;
            for (long i = 0; i < ac; ++i) {
                floats = floats && av[i].a_type == A_FLOAT;
                v.push_back(static_cast<float>(atom_getfloat(av + i)));
            }
            EXPECT_TRUE(floats) << s->s_name << " " << maxhost::AtomsToText(ac, av);
            out.push_back(v);
        });
    }

    // What the object sends for this message alone.
    void Send(t_object* x, std::string const& text) override
    {
        // Without this, output from creation or from an earlier message would be counted as the
        // answer to this one.
        out.clear();
        ControlObjectTest::Send(x, text);
    }

    static std::vector<float> Values(t_object* x)
    {
        // Reads the attributes in the order of the params message, so index 0 is G0, 4 is fl and 5
        // is fh both here and in the entries of out.
        std::vector<float> v;
        for (const char* name : {"G0", "Gl", "Gm", "Gh", "fl", "fh"})
            v.push_back(static_cast<float>(object_attr_getfloat(x, gensym(name))));
        return v;
    }

    // One entry for each message from the left outlet, oldest first.
    std::vector<std::vector<float>> out;
};

using V = std::vector<float>;

TEST_F(HLShelfControlTest, NewObjectStartsAtTheShelfDefaultsAndBangAlwaysSends)
{
    t_object* x = New("vorn.hlshelf~.control");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumOutlets(x), 2);
    EXPECT_EQ(Values(x), (V{0, 0, 0, 0, 250, 4000}));
    // The second bang finds nothing changed and must still send exactly one set.
    for (int i = 0; i < 2; ++i) {
        Send(x, "bang");
        EXPECT_EQ(out, (std::vector<V>{{0, 0, 0, 0, 250, 4000}}));
    }
    // Attributes typed in the box are clamped too: -45 for Gl becomes -30, while -3 and 9000 are
    // in range and stay.
    t_object* y = New("vorn.hlshelf~.control @G0 -3 @fh 9000 @Gl -45");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(Values(y), (V{-3, -30, 0, 0, 250, 9000}));
}

TEST_F(HLShelfControlTest, EveryInputPathClampsAndSendsTheWholeSet)
{
    t_object* x = New("vorn.hlshelf~.control");
    ASSERT_NE(x, nullptr);
    // A linear gain of 2 as a power ratio in dB, about 3.0103.
    const float g2 = static_cast<float>(10.0 * std::log10(2.0));
    struct Case {
        const char* message;
        V after;
    };
    // The rows build on each other: each expects the values left by the rows before it plus its
    // own change, so they can't be reordered or removed singly. The linear messages convert first
    // and clamp afterwards: "g0 100" is 20 dB and stops at 10, "gl 0.0001" is -40 dB and stops at
    // -30.
    const Case cases[] = {
        {"gains 3 -40 0 0", {3, -30, 0, 0, 250, 4000}},
        {"freqs 10 30000", {3, -30, 0, 0, 20, 20000}},
        {"freqs 5000 100", {3, -30, 0, 0, 5000, 100}},  // not reordered
        {"g0 2", {g2, -30, 0, 0, 5000, 100}},
        {"g0 100", {10, -30, 0, 0, 5000, 100}},
        {"gl 0.0001", {10, -30, 0, 0, 5000, 100}},
        {"gm 10", {10, -30, 10, 0, 5000, 100}},
        {"gh 0.1", {10, -30, 10, -10, 5000, 100}},
        {"float 2", {g2, -30, 10, -10, 5000, 100}},
        {"params 1 2 3 4 100 5000", {1, 2, 3, 4, 100, 5000}},
        {"list -70 40 3 4 10 5000", {-60, 30, 3, 4, 20, 5000}},
        {"Gm -12", {-60, 30, -12, 4, 20, 5000}},
        {"gain 5", {5, 30, -12, 4, 20, 5000}},
        {"fl 100000", {5, 30, -12, 4, 20000, 5000}},
    };
    for (Case const& c : cases) {
        Send(x, c.message);
        std::vector<float> v = Values(x);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(v[i], c.after[i], 1e-4f) << c.message << " value " << i;
        // One message gives one complete set, even when it changes six values, or none as with "gl
        // 0.0001" on a Gl already at -30. The assertion also guards the out[0] below.
        ASSERT_EQ(out.size(), 1u) << c.message;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(out[0][i], c.after[i], 1e-4f) << c.message << " sent " << i;
    }
    // "gain" is a second name for G0, so it reads back what "gain 5" stored.
    EXPECT_EQ(object_attr_getfloat(x, gensym("gain")), 5.0);
}

TEST_F(HLShelfControlTest, BadInputIsRefusedAndChangesNothing)
{
    // Gl starts away from its default, so a refusal that fell back to the defaults would show up
    // as well.
    t_object* x = New("vorn.hlshelf~.control @Gl 6");
    ASSERT_NE(x, nullptr);
    // The quoted atoms each end in a blank, hence the trailing space in the expected texts. "gh"
    // without a number gets the same refusal as a gain of zero.
    const Refusal cases[] = {
        {"params 1 2", "invalid params : 1 2 "},
        {"params", "invalid params : "},
        {"list 1 2 3 4 5", "invalid params : 1 2 3 4 5 "},
        {"gains 1 2 3", "invalid gains message : 1 2 3 "},
        {"gains 1 low 3 4", "invalid gains message : 1 low 3 4 "},
        {"freqs 100", "invalid freqs message : 100 "},
        {"freqs one two", "invalid freqs message : one two "},
        {"g0 0", "g0 must be > 0"},
        {"g0 -1", "g0 must be > 0"},
        {"gl 0", "gl must be > 0"},
        {"gm -2", "gm must be > 0"},
        {"gh", "gh must be > 0"},
        {"windowtitle 3", "invalid windowtitle parameters"},
    };
    for (Refusal const& c : cases) {
        ExpectRefused(x, c);
        EXPECT_TRUE(out.empty()) << c.message;
        EXPECT_EQ(Values(x), (V{0, 6, 0, 0, 250, 4000})) << c.message;
    }
    // The refused "windowtitle 3" must leave the title at its default.
    EXPECT_EQ(object_attr_getsym(x, gensym("windowtitle")), gensym("HLShelf"));
}

TEST_F(HLShelfControlTest, ResetKeepsTheWindowTitle)
{
    t_object* x = New("vorn.hlshelf~.control @windowtitle mine @name low @G0 4 @fl 600");
    ASSERT_NE(x, nullptr);
    Send(x, "reset");
    EXPECT_EQ(Values(x), (V{0, 0, 0, 0, 250, 4000}));
    // The name does go back to its default, unlike the window title checked next.
    EXPECT_EQ(object_attr_getsym(x, gensym("name")), gensym("HLShelf"));
    EXPECT_EQ(object_attr_getsym(x, gensym("windowtitle")), gensym("mine"));
    // Only the last set is compared, so reset may send more than once as long as it ends on the
    // defaults.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), (V{0, 0, 0, 0, 250, 4000}));
}

// The editor's title is the "name" attribute from the start, so a restore or a
// reset that brings the same name back leaves the picture as it was.
TEST_F(HLShelfControlTest, TheEditorShowsTheNameItHolds)
{
    for (const char* box : {"vorn.hlshelf~.control", "vorn.hlshelf~.control @name low"}) {
        SCOPED_TRACE(box);
        t_object* x = New(box);
        ASSERT_NE(x, nullptr);
        std::vector<uint32_t> fresh, renamed;
        long w = 0, h = 0;
        ASSERT_TRUE(Snapshot(x, fresh, w, h));
        std::string const name = object_attr_getsym(x, gensym("name"))->s_name;
        // Sets the name to the value just read back, so the two pictures may differ only if the
        // first was drawn with some other title.
        Send(x, "name " + name);
        ASSERT_TRUE(Snapshot(x, renamed, w, h));
        EXPECT_TRUE(fresh == renamed) << "title drawn before \"" << name << "\" was set again";
    }
}

TEST_F(HLShelfControlTest, DrivesAConnectedShelfFilter)
{
    t_object* ctrl = New("vorn.hlshelf~.control");
    t_object* shelf = Driven(ctrl, "vorn.hlshelf~");
    ASSERT_TRUE(ctrl && shelf);
    Send(ctrl, "params -6 3 -2 5 300 6000");
    // The values all lie inside the ranges and are whole numbers, exact as floats, so they can be
    // compared without a tolerance.
    for (auto const& [name, value] : std::vector<std::pair<const char*, double>>{
             {"G0", -6}, {"Gl", 3}, {"Gm", -2}, {"Gh", 5}, {"fl", 300}, {"fh", 6000}})
        EXPECT_EQ(object_attr_getfloat(shelf, gensym(name)), value) << name;
    EXPECT_TRUE(Errors(shelf).empty());
}

TEST_F(HLShelfControlTest, MessagesFromTheSchedulerAreAnsweredOnTheMainThread)
{
    t_object* ctrl = New("vorn.hlshelf~.control");
    t_object* shelf = Driven(ctrl, "vorn.hlshelf~");
    ASSERT_TRUE(ctrl && shelf);
    bool mainThread = true;
    // A second tap beside the one from New, which goes on filling out. The flag stays false once a
    // message arrives off the main thread; it would also stay true if nothing were sent, so the
    // count of three is checked too.
    maxhost::TapOutlet(ctrl, 0, [&](t_symbol*, long, const t_atom*) { mainThread = mainThread && systhread_ismainthread(); });
    out.clear();
    maxhost::Engine engine;
    std::string reason;
    ASSERT_TRUE(engine.Start({shelf}, 44100, 64, reason)) << reason;
    engine.Schedule(1.0, [ctrl] { maxhost::SendMessageText(ctrl, 0, "gains -1 -2 -3 -4"); });
    engine.Schedule(2.0, [ctrl] { maxhost::SendMessageText(ctrl, 0, "fh 8000"); });
    engine.Schedule(3.0, [ctrl] { maxhost::SendMessageText(ctrl, 0, "gl 2"); });
    engine.Run(8);
    engine.Stop();
    EXPECT_TRUE(mainThread);
    EXPECT_EQ(out.size(), 3u);
    std::vector<float> v = Values(ctrl);
    // "gl 2" came after the gains message and replaces its -2 with 10 * log10(2) dB.
    EXPECT_NEAR(v[1], 3.0103f, 1e-3f);
    EXPECT_EQ(v[5], 8000.0f);
    // Gh was set only by the gains message, so this shows that the set sent for it reached the
    // filter.
    EXPECT_EQ(object_attr_getfloat(shelf, gensym("Gh")), -4.0);
}

// A press and drag on the low corner line of the curve (250 Hz, a third of
// the way along its 192-pixel log axis) moves the corner, and the outlet says so.
TEST_F(HLShelfControlTest, DraggingACurveHandleEditsTheShelf)
{
    t_object* x = New("vorn.hlshelf~.control");
    ASSERT_NE(x, nullptr);
    Send(x, "open");
    // Mouse positions count from the top of the window, so y is the 22-row title bar, the curve's
    // top edge at 16 and 10 rows into it. In x, log10(250 / 20) is about 1.097 of the axis's 3
    // decades, which gives 16 + 70.2 = 86.2.
    const double cx = 16 + 192.0 * std::log10(250.0 / 20.0) / 3.0, cy = 22 + 16 + 10;
    out.clear();
    ASSERT_TRUE(object_method(x, gensym("mouse"), 0L, cx, cy, 0L) != nullptr);
    object_method(x, gensym("mouse"), 1L, cx + 30, cy, 0L);
    object_method(x, gensym("mouse"), 2L, cx + 30, cy, 0L);
    // Runs whatever the mouse events left on the main queue before the values are read.
    maxhost::DrainMainQueue();
    const float moved = Values(x)[4];
    // 30 pixels are 0.469 decades, so the corner should land near 736 Hz. One pixel there is about
    // 27 Hz, so the tolerance is finer than a single pixel.
    EXPECT_NEAR(moved, 250.0 * std::pow(10.0, 30.0 * 3.0 / 192.0), 10.0);  // 30 pixels further along
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back()[4], moved);
}

TEST_F(HLShelfControlTest, WindowEditsAndCloseKey)
{
    // Two gains start off their defaults so that the reset button has something to undo.
    t_object* x = New("vorn.hlshelf~.control @G0 -5 @Gm 7");
    ASSERT_NE(x, nullptr);
    // The states seen here are 0 before the first opening, 2 while open and 1 once closed again.
    EXPECT_EQ(WindowState(x), 0);
    Send(x, "dblclick");
    EXPECT_EQ(WindowState(x), 2);
    // The editor's "reset" button: (8, 352) in the editor, below a 22-row title bar.
    const double bx = 8 + 20, by = 22 + 352 + 8;
    out.clear();
    EXPECT_TRUE(Click(x, bx, by));
    EXPECT_EQ(Values(x), (V{0, 0, 0, 0, 250, 4000}));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), (V{0, 0, 0, 0, 250, 4000}));

    PressKey(x, 'W', 1);  // shift: nothing
    EXPECT_EQ(WindowState(x), 2);
    PressKey(x, 'W', 2);
    EXPECT_EQ(WindowState(x), 1);
    Send(x, "open");
    EXPECT_EQ(WindowState(x), 2);
    Send(x, "wclose");
    EXPECT_EQ(WindowState(x), 1);
}

TEST_F(HLShelfControlTest, EditorPixelsFollowTheValues)
{
    t_object* x = New("vorn.hlshelf~.control");
    ASSERT_NE(x, nullptr);
    std::vector<uint32_t> before, after;
    long w = 0, h = 0;
    ASSERT_TRUE(Snapshot(x, before, w, h));
    // The snapshot is the editor alone, without the 22-row title bar that the mouse positions have
    // to add.
    EXPECT_EQ(w, 230);
    EXPECT_EQ(h, 386);
    Send(x, "gains 0 12 -12 12");
    ASSERT_TRUE(Snapshot(x, after, w, h));
    // The response curve occupies (16, 16) to (208, 166).
    long changed = 0;
    // Pixels are stored row by row, w to a row.
    for (long y = 16; y < 166; ++y)
        for (long px = 16; px < 208; ++px)
            changed += before[static_cast<size_t>(y * w + px)] != after[static_cast<size_t>(y * w + px)];
    EXPECT_GT(changed, 100);
}

// The curve was drawn at 44.1 kHz whatever rate the host runs the filter at.
TEST_F(HLShelfControlTest, TheCurveIsPlottedAtTheHostsRate)
{
    // The limits h and w keep the loops inside the picture. After a failed snapshot they are 0 and
    // the result is empty, which is why at44 is checked before it is compared.
    auto curve = [this](t_object* x) {
        std::vector<uint32_t> pixels, area;
        long w = 0, h = 0;
        EXPECT_TRUE(Snapshot(x, pixels, w, h));
        for (long y = 16; y < 166 && y < h; ++y)
            for (long px = 16; px < 208 && px < w; ++px)
                area.push_back(pixels[static_cast<size_t>(y * w + px)]);
        return area;
    };
    // A corner at 12 kHz with 24 dB between the bands around it lies much nearer to half the
    // sample rate at 44.1 kHz than at 96 kHz, so the rate shows in the curve.
    auto shelf = [this](t_object* x) {
        Send(x, "freqs 250 12000");
        Send(x, "gains 0 0 -12 12");
        return x;
    };
    maxhost::SetAudioSettings(44100, 64);
    t_object* a = shelf(New("vorn.hlshelf~.control"));
    t_object* b = shelf(New("vorn.hlshelf~.control"));
    maxhost::SetAudioSettings(96000, 64);
    t_object* c = shelf(New("vorn.hlshelf~.control"));
    // The host already runs at 96 kHz here, yet a and b were made before the change and have not
    // been opened, so they still match each other and differ from c.
    const auto at44 = curve(a);
    ASSERT_FALSE(at44.empty());
    EXPECT_EQ(curve(b), at44);
    const auto at96 = curve(c);
    long changed = 0;
    for (size_t i = 0; i < at44.size() && i < at96.size(); ++i)
        changed += at44[i] != at96[i];
    EXPECT_GT(changed, 50);
    // An editor made before the rate changed takes it when it opens.
    Send(a, "open");
    Send(a, "wclose");
    EXPECT_EQ(curve(a), at96);
    // The audio settings belong to the host and outlive this test, so the usual rate is put back.
    maxhost::SetAudioSettings(44100, 64);
}

}  // namespace
