// tarnoverb~.control loaded from its module: the panel built for the box's
// counts, messages and attributes reaching the panel (read back through its
// getters) and coming out again in tarnoverb~'s form, the refusals that
// change nothing, the hand-over to the main thread, the window, and the
// object driving a tarnoverb~.
#include "ControlObjectFixture.h"
#include "TestKit.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using V = std::vector<float>;

// Indices of the twenty time-structure values as the panel reports them.
enum { Gain, Tr0, Trl, Trm, Trh, Fl, Fh, EarlyStart, EarlyEnd, EarlyDistr, EarlyShape, EarlyWidth, ClusterStart,
       // The order is the contract: each name is its value's position in the array `panelstate`
       // fills for what 0, from Gain at 0 through ClusterEnd at 13 to AirFreq at 19. A name
       // inserted or moved here without the same change in the panel's report would shift every
       // later lookup.
       ClusterEnd, ClusterDistr, ReverbStart, ModalDensity, Air, Infinite, AirFreq };

// Each check compares up to three views of one value: the panel itself (`Panel` and its helpers),
// the record (the attributes read through testkit) and the messages leaving the left outlet
// (`out`). A value can be right in one and stale in another, so the tests usually read more than
// one.
class TarnoVerbControlTest : public controlpaneltest::ControlObjectTest {
protected:
    // Creates the object and records every message of its left outlet.
    t_object* New(std::string const& text)
    {
        // A message is kept as its selector, one space, then its atoms as text, so "reverb" with
        // tr0 and 3 becomes "reverb tr0 3". Tests match on the start of that string or on all of
        // it.
        return CreateTapped(text, [this](t_symbol* s, long ac, const t_atom* av) {
            out.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
        });
    }

    // What the object sends for this message alone.
    void Send(t_object* x, std::string const& text) override
    {
        // Cleared before sending, so reports from the object's creation or from an earlier message
        // can't be counted as an answer to this one.
        out.clear();
        ControlObjectTest::Send(x, text);
    }

    // The panel's getters: 0 time structure, 1 shelves, 2 one source, 3 speakers.
    static V Panel(t_object* x, long what, long index = 0)
    {
        // Room for 64 positions of three floats, far more than these tests need. The vector is
        // then cut to the count the object returns: 8 speakers leave 24 values, and a refused
        // request leaves an empty vector, which tests use to show that an index doesn't exist.
        V values(3 * 64, 0.f);
        // The method is called untyped, so the count comes back as a pointer and has to be cast,
        // and the arguments must already have the types `tarnoverb_control_panelstate` declares;
        // hence the explicit long for the capacity.
        const long n = reinterpret_cast<long>(
            object_method(x, gensym("panelstate"), what, index, values.data(), static_cast<long>(values.size())));
        values.resize(static_cast<size_t>(n));
        return values;
    }

    // One time-structure value by its enum index. If the panel doesn't report exactly twenty
    // values the result is NAN, which fails any EXPECT_NEAR it reaches instead of reading past the
    // end.
    static float PanelValue(t_object* x, int index)
    {
        V v = Panel(x, 0);
        return v.size() == 20 ? v[static_cast<size_t>(index)] : NAN;
    }

    // One shelf set out of the 24 values that lie end to end, six per set: which 2 (early) takes
    // values 12 to 17. An unexpected total gives an empty set, which then fails the size check in
    // `ExpectNear`.
    static V Shelf(t_object* x, int which)
    {
        V v = Panel(x, 1);
        if (v.size() != 24)
            return {};
        return V(v.begin() + 6 * which, v.begin() + 6 * which + 6);
    }

    // Compares element by element, naming the position that differs. `what` labels the failure,
    // since the line reported is the one in this helper and not the caller's.
    static void ExpectNear(V const& got, V const& want, float tolerance, std::string const& what)
    {
        // Must come before the loop, which indexes `got` by the length of `want`. The ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], tolerance) << what << " value " << i;
    }

    // Messages in the order they left. Every object made with `New` in a test appends to this same
    // list.
    std::vector<std::string> out;
};

// Covers both ways of getting counts, typed in the box and by default, and the rule that they are
// fixed once the panel exists.
TEST_F(TarnoVerbControlTest, BoxCountsBuildThePanelAndLaterCountsAreRefused)
{
    t_object* x = New("tarnoverb~.control @numsources 4 @numspeakers 8 @showaperture 1 @tr0 3.5 "
                      "@room 1 2 3 4 500 6000");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumOutlets(x), 2);
    EXPECT_EQ(Panel(x, 3).size(), 24u);  // eight speakers
    // `panelstate` counts sources from 0 while messages count from 1: index 3 is the fourth and
    // last source, and index 4 lies past the end and writes nothing.
    EXPECT_EQ(Panel(x, 2, 3).size(), 3u);
    EXPECT_TRUE(Panel(x, 2, 4).empty());
    // The box typed 1 for this attribute, yet it is expected to read 0.
    EXPECT_EQ(testkit::LongAttr(x, "showaperture"), 0);
    // The box's values reached the panel, and the panel's report the record.
    EXPECT_NEAR(PanelValue(x, Tr0), 3.5f, 0.01f);
    // Compared with the panel's own value and not with 3.5, and far more tightly: the panel may
    // hold a typed value only approximately, but the record must store exactly what the panel
    // reports.
    EXPECT_NEAR(testkit::Floats(x, "tr0")[0], PanelValue(x, Tr0), 1e-6f);
    ExpectNear(Shelf(x, 1), {1, 2, 3, 4, 500, 6000}, 1e-3f, "room on the panel");
    ExpectNear(testkit::Floats(x, "room"), {1, 2, 3, 4, 500, 6000}, 1e-3f, "room attribute");

    // Repeating the current count is accepted without an error; only a different number is
    // refused.
    Send(x, "numsources 4");
    EXPECT_TRUE(Errors(x).empty());
    // Each entry pairs a message with the console text it must produce. After all three, the
    // attributes and the speaker list are read again to show that nothing was resized.
    const Refusal counts[] = {
        {"numsources 5", "could not dynamically change number of sources"},
        {"numspeakers 2", "could not dynamically change number of speakers"},
        {"numinternals 4", "could not dynamically change number of internal channels"},
    };
    for (Refusal const& r : counts)
        ExpectRefused(x, r);
    EXPECT_EQ(testkit::LongAttr(x, "numsources"), 4);
    EXPECT_EQ(testkit::LongAttr(x, "numspeakers"), 8);
    EXPECT_EQ(Panel(x, 3).size(), 24u);

    // Without counts: the registered defaults.
    maxhost::ClearConsole();
    t_object* y = New("tarnoverb~.control");
    ASSERT_NE(y, nullptr);
    // The console was cleared just before, so any line found here comes from creating the second
    // object, and each one becomes its own failure with its text.
    for (auto const& e : maxhost::ConsoleEntries())
        ADD_FAILURE() << maxhost::FormatConsoleLine(e);
    EXPECT_EQ(testkit::LongAttr(y, "numsources"), 6);
    EXPECT_EQ(testkit::LongAttr(y, "numspeakers"), 6);
    EXPECT_EQ(testkit::LongAttr(y, "numinternals"), 8);
    EXPECT_EQ(testkit::Sym(y, "windowtitle"), "TarnoVerb Control");
    ExpectNear(testkit::Floats(y, "cluster"), {0, 0, 0, 0, 250, 4000}, 1e-6f, "cluster default");
}

// Fixes the order of the full report as well as its content, because `out` is compared with the
// list position by position.
TEST_F(TarnoVerbControlTest, BangSendsTheWholeStateInTheReverberatorsForm)
{
    // The counts set the length of the report: 2 source lines, 4 shelf sets, 20 time-structure
    // values and 1 line for all speakers make 27 messages. A third source would add a line; a
    // fifth speaker would only lengthen the last one.
    t_object* x = New("tarnoverb~.control @numsources 2 @numspeakers 4 @format xyz");
    ASSERT_NE(x, nullptr);
    Send(x, "bang");
    const char* const heads[] = {
        "source 1 xyz",       "source 2 xyz",      "direct",         "room",           "early",
        "cluster",            "reverb gain",       "reverb tr0",     "reverb trl",     "reverb trm",
        "reverb trh",         "reverb fl",         "reverb fh",      "early start",    "early end",
        "early distr",        "early shape",       "early width",    "cluster start",  "cluster end",
        "cluster distr",      "reverb start",      "reverb modaldensity", "reverb air 1", "reverb infinite 0",
        "reverb airfreq",     "speakers xyz"};
    // An ASSERT, because the loop and the fixed positions below index into `out`.
    ASSERT_EQ(out.size(), std::size(heads));
    // `rfind` with start position 0 can match only at the beginning, so this is a prefix test; the
    // numbers after the prefix are left open except for the two flags, whose value is part of the
    // head.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].rfind(heads[i], 0), 0u) << out[i];
    // Four speakers at three coordinates each give 12 numbers. Position 2 is the direct shelf and
    // position 7 is "reverb tr0", after 2 sources, 4 shelves and the gain.
    EXPECT_EQ(testkit::Floats(out.back()).size(), 12u);
    EXPECT_EQ(testkit::Floats(out[2]), (V{0, 0, 0, 0, 250, 4000}));
    EXPECT_NEAR(testkit::Floats(out[7])[0], 1.995f, 0.01f);
}

TEST_F(TarnoVerbControlTest, TimeStructureMessagesReachThePanelAndComeBack)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        int index;
        float value;
        const char* sent;  // the report's selector and key
    };
    // All cases run on the same object, so each starts from what the earlier ones left: infinite
    // is switched on by one case and off by the last, and the early width of 40 is still there for
    // the check after the loop.
    const Case cases[] = {
        {"reverb tr0 3", Tr0, 3.f, "reverb tr0"},
        {"reverb gain -6", Gain, -6.f, "reverb gain"},
        {"reverb start 150", ReverbStart, 150.f, "reverb start"},
        {"reverb airfreq 5000", AirFreq, 5000.f, "reverb airfreq"},
        {"reverb modaldensity 2", ModalDensity, 2.f, "reverb modaldensity"},
        {"reverb air 0", Air, 0.f, "reverb air"},
        {"reverb infinite 1", Infinite, 1.f, "reverb infinite"},
        {"early width 40", EarlyWidth, 40.f, "early width"},
        {"early end 50", EarlyEnd, 50.f, "early end"},
        {"cluster distr 0.3", ClusterDistr, 0.3f, "cluster distr"},
        {"cluster end 200", ClusterEnd, 200.f, "cluster end"},
        {"trh 0.8", Trh, 0.8f, "reverb trh"},         // the attribute, as a message
        {"fl 400", Fl, 400.f, "reverb fl"},
        {"infinite 0", Infinite, 0.f, "reverb infinite"},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        EXPECT_TRUE(Errors(x).empty()) << c.message;
        EXPECT_NEAR(PanelValue(x, c.index), c.value, 0.01f) << c.message;
        // One message in, one report out: a second entry would mean that the value was echoed
        // twice or that another value moved with it.
        ASSERT_EQ(out.size(), 1u) << c.message;
        EXPECT_EQ(out[0].rfind(c.sent, 0), 0u) << out[0];
        // The number sent must agree with the panel's value to 1e-6, though the panel itself may
        // differ from the requested number by up to 0.01.
        EXPECT_NEAR(testkit::Floats(out[0])[0], PanelValue(x, c.index), 1e-6f) << out[0];
    }
    // The flags come back as integers, and the record follows the panel.
    Send(x, "reverb air 1");
    // Compared as whole text, so a flag sent as a float would fail here even though its value is
    // right.
    EXPECT_EQ(out, std::vector<std::string>{"reverb air 1"});
    EXPECT_EQ(testkit::LongAttr(x, "roomairabsorption"), 1);
    EXPECT_NEAR(testkit::Floats(x, "early_width")[0], 40.f, 0.01f);

    // A room size recomputes the timings from a volume.
    const float before = PanelValue(x, EarlyStart);
    // Written with a fraction on purpose: the bad-input test expects the integer form, "roomsize
    // 12", to be refused.
    Send(x, "roomsize 12.5");
    EXPECT_NE(PanelValue(x, EarlyStart), before);
    EXPECT_FALSE(out.empty());
}

// Covers the forms a shelf message can take: all six values, the four gains, the two frequencies,
// or one value by its key. What a form doesn't name must keep its value.
TEST_F(TarnoVerbControlTest, ShelfMessagesReplaceTheirSetOrOneValue)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        int which;  // 0 direct, 1 room, 2 early, 3 cluster
        V after;
    };
    // The order of the two early cases matters: "G0 -3" changes the first value, then "freqs 300
    // 5000" changes the last two and must leave that -3 standing, giving -3 0 0 0 300 5000.
    const Case cases[] = {
        {"cluster 1 2 3 4 500 6000", 3, {1, 2, 3, 4, 500, 6000}},
        {"room gains -3 1 2 3", 1, {-3, 1, 2, 3, 250, 4000}},
        {"direct Gl -6", 0, {0, -6, 0, 0, 250, 4000}},
        {"early G0 -3", 2, {-3, 0, 0, 0, 250, 4000}},  // a key that is no timing: a shelf value
        {"early freqs 300 5000", 2, {-3, 0, 0, 0, 300, 5000}},
    };
    // In the order of `which`, so one index selects the set on the panel, the attribute and the
    // selector expected in the report.
    const char* names[] = {"direct", "room", "early", "cluster"};
    for (Case const& c : cases) {
        Send(x, c.message);
        ExpectNear(Shelf(x, c.which), c.after, 1e-3f, c.message);
        ExpectNear(testkit::Floats(x, names[c.which]), c.after, 1e-3f, c.message);
        ASSERT_EQ(out.size(), 1u) << c.message;
        EXPECT_EQ(out[0].rfind(names[c.which], 0), 0u) << out[0];
        ExpectNear(testkit::Floats(out[0]), c.after, 1e-3f, out[0]);
    }
}

TEST_F(TarnoVerbControlTest, BadInputIsRefusedAndChangesNothing)
{
    t_object* x = New("tarnoverb~.control @numsources 2 @numspeakers 8");
    ASSERT_NE(x, nullptr);
    // Snapshots taken before any bad message and compared for exact equality at the end, so even a
    // small or partial write by a refused message shows up.
    const V times = Panel(x, 0);
    const V shelves = Panel(x, 1);
    const V speakers = Panel(x, 3);
    // The expected texts end in a space because the refused arguments are printed one by one, each
    // followed by one. Note that "reverb air 1.5" is refused under the attribute's name,
    // roomairabsorption, and that "source" without an index is reported as index 0.
    const Refusal cases[] = {
        {"roomsize 12", "unknown roomsize parameters : 12 "},
        {"roomsize", "unknown roomsize parameters : "},
        {"reverb air", "unknown reverb parameters : air "},
        {"reverb foo 1", "unknown reverb parameters : foo 1 "},
        {"reverb 1 tr0", "unknown reverb parameters : 1 tr0 "},
        {"reverb air 1.5", "invalid roomairabsorption parameters : 1.500000 "},
        {"early foo 3", "unknown early parameters : foo 3 "},
        {"cluster 1 2 3", "unknown cluster parameters : 1 2 3 "},
        {"direct", "unknown direct parameters : "},
        {"room low 3", "unknown room parameters : low 3 "},
        {"tr0 1 2", "invalid tr0 parameters : 1 2 "},
        {"gain loud", "bad value for attribute gain"},
        {"source 3 color red", "invalid source index 3"},
        {"source", "invalid source index 0"},
        {"speaker 9 name nine", "invalid speaker index 9"},
        {"windowtitle 3", "invalid windowtitle parameters : 3 "},
    };
    for (Refusal const& r : cases) {
        ExpectRefused(x, r);
        EXPECT_TRUE(out.empty()) << r.message;
    }
    // "color" without its value is read as a position, which fails there.
    maxhost::ClearConsole();
    Send(x, "source 1 color");
    ASSERT_FALSE(Errors(x).empty());
    // Only the last error line is compared, which leaves room for the failed position reading to
    // print a line of its own first.
    EXPECT_EQ(Errors(x).back(), "unknown source message : 1 color ");
    // A yaw past the float range was dropped without a word.
    const std::vector<float> yaws = testkit::Floats(x, "yaw");
    maxhost::ClearConsole();
    // 1e39 is above the largest float, about 3.4e38, so it turns into infinity on conversion; that
    // is why the expected text shows "inf".
    Send(x, "source 1 yaw 1e39");
    maxhost::PumpMainThread();
    ASSERT_FALSE(Errors(x).empty());
    EXPECT_EQ(Errors(x).back(), "unknown source message : 1 yaw inf ");
    EXPECT_EQ(testkit::Floats(x, "yaw"), yaws);
    EXPECT_EQ(Panel(x, 0), times);
    EXPECT_EQ(Panel(x, 1), shelves);
    EXPECT_EQ(Panel(x, 3), speakers);
}

TEST_F(TarnoVerbControlTest, SceneMessagesMoveThePanelsViewAndComeBack)
{
    t_object* x = New("tarnoverb~.control @numsources 2 @numspeakers 4 @format xyz");
    ASSERT_NE(x, nullptr);
    Send(x, "source 2 xyz 1 2 0");
    // Message index 2 is `panelstate` index 1.
    ExpectNear(Panel(x, 2, 1), {1, 2, 0}, 1e-4f, "source 2");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "source 2 xyz 1 2 0");
    // Positions of all sources in a row, three floats each: the second source starts at offset 3
    // and runs to the end because the object has two.
    const V head = testkit::Floats(x, "sourcespositions");
    ExpectNear(V(head.begin() + 3, head.end()), {1, 2, 0}, 1e-4f, "head");

    Send(x, "speakers xyz 1 0 0 0 1 0 -1 0 0 0 -1 0");
    ExpectNear(Panel(x, 3), {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0}, 1e-4f, "speakers");
    ASSERT_FALSE(out.empty());
    // Only the last report is fixed here, so moving several speakers may also send others before
    // it.
    EXPECT_EQ(out.back(), "speakers xyz 1 0 0 0 1 0 -1 0 0 0 -1 0");

    Send(x, "speaker 2 xyz 0 3 0");
    const V moved = Panel(x, 3);
    // Speaker 2 occupies floats 3 to 5 of the list.
    ExpectNear(V(moved.begin() + 3, moved.begin() + 6), {0, 3, 0}, 1e-4f, "speaker 2");

    Send(x, "source 1 yaw 30");
    EXPECT_NEAR(testkit::Floats(x, "yaw")[0], 30.f, 1e-4f);
    Send(x, "source 1 name voice");
    EXPECT_EQ(testkit::Syms(x, "name")[0], "voice");

    // A display option of the scene view is stored in the record; nothing leaves.
    Send(x, "sourceseditable 0");
    EXPECT_EQ(testkit::LongAttr(x, "sourceseditable"), 0);
    EXPECT_TRUE(out.empty());

    // A format the writer cannot write whole still sends its stride of atoms.
    Send(x, "format y");
    // The position 4 5 6 is set in full, but with format y the report carries just the middle
    // coordinate.
    Send(x, "source 2 xyz 4 5 6");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "source 2 y 5");
}

TEST_F(TarnoVerbControlTest, ResetReturnsThePanelToItsDefaults)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    // Taken before any change, so it holds the defaults that the reset has to bring back, without
    // this test repeating their numbers.
    const V times = Panel(x, 0);
    Send(x, "reverb tr0 5");
    Send(x, "direct 1 2 3 4 500 6000");
    Send(x, "reset");
    ExpectNear(Panel(x, 0), times, 1e-5f, "time structure");
    ExpectNear(Shelf(x, 0), {0, 0, 0, 0, 250, 4000}, 1e-4f, "direct");
    ExpectNear(testkit::Floats(x, "direct"), {0, 0, 0, 0, 250, 4000}, 1e-4f, "direct attribute");
    EXPECT_NEAR(testkit::Floats(x, "tr0")[0], times[Tr0], 1e-5f);
}

// Stores a preset, resets the panel, recalls the preset and expects the stored state again.
TEST_F(TarnoVerbControlTest, APresetBringsBackThePanelsValues)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    Send(x, "reverb tr0 4");
    Send(x, "early width 90");
    Send(x, "cluster 1 2 3 4 500 6000");
    // A structure shorter than the defaults the reset brings: the values that
    // bound one another still come back.
    for (char const* m : {"early start 5", "early end 10", "cluster start 12", "cluster end 30", "reverb start 40"})
        Send(x, m);
    // Read from the panel after all messages, so the comparison uses what the panel really holds,
    // including any limit it applied to the requested timings.
    const V times = Panel(x, 0);
    const V shelves = Panel(x, 1);
    t_binbuf* preset = maxhost::StorePreset({x});
    ASSERT_NE(preset, nullptr);
    Send(x, "reset");
    // Makes sure that the reset changed something; otherwise the recall could do nothing and the
    // test would still pass.
    ASSERT_NE(Panel(x, 1), shelves);
    maxhost::ClearConsole();
    EXPECT_GT(maxhost::RecallPreset(preset), 0);
    object_free(preset);
    // Work handed over to the main thread during the recall has to finish before errors and values
    // are read.
    maxhost::DrainMainQueue();
    EXPECT_TRUE(Errors(x).empty()) << (Errors(x).empty() ? "" : Errors(x)[0]);
    // Here the order of restoring could show: a cluster start is held at the early start, so a
    // short cluster start restored while the longer default early start still applies would end up
    // too high unless it is corrected afterwards.
    ExpectNear(Panel(x, 0), times, 1e-4f, "time structure");
    ExpectNear(Panel(x, 1), shelves, 1e-4f, "shelves");
}

TEST_F(TarnoVerbControlTest, MessagesFromAnotherThreadWaitForTheMainThread)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    const float before = PanelValue(x, Tr0);
    out.clear();
    // Sends directly and not through `Send`, which clears `out`: the thread captures nothing but
    // the object, so the test's own list stays with the main thread.
    std::thread scheduler([x] {
        maxhost::SendMessageText(x, 0, "reverb tr0 4");
        maxhost::SendMessageText(x, 0, "early 1 2 3 4 500 6000");
        maxhost::SendMessageText(x, 0, "source 1 xyz 0 2 0");
    });
    scheduler.join();
    // The thread has ended, yet the panel still holds its old value and nothing was sent: the
    // handlers only queued their work. Draining the queue then runs all three messages, with one
    // report each.
    EXPECT_EQ(PanelValue(x, Tr0), before);
    EXPECT_TRUE(out.empty());
    maxhost::DrainMainQueue();
    EXPECT_NEAR(PanelValue(x, Tr0), 4.f, 0.01f);
    ExpectNear(Shelf(x, 2), {1, 2, 3, 4, 500, 6000}, 1e-3f, "early");
    ExpectNear(Panel(x, 2, 0), {0, 2, 0}, 1e-4f, "source 1");
    EXPECT_EQ(out.size(), 3u);
}

TEST_F(TarnoVerbControlTest, TheWindowOpensOnceAndHidesOnCloseAndOnTheCloseKey)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    // The states as this test meets them: 0 before the first open, 2 while showing, 1 when closed.
    // Closing never leads back to 0, since the window is hidden and kept.
    EXPECT_EQ(WindowState(x), 0);
    Send(x, "open");
    EXPECT_EQ(WindowState(x), 2);
    Send(x, "open");
    EXPECT_EQ(WindowState(x), 2);
    Send(x, "wclose");
    EXPECT_EQ(WindowState(x), 1);
    Send(x, "open");
    PressKey(x, 'w', 8);  // command-W in the panel
    EXPECT_EQ(WindowState(x), 1);
    // A click on the infinite switch of the time-structure tab (tab bar at
    // the top, the window's title bar above the panel).
    Send(x, "open");
    // `Click` doesn't go through `Send`, so the list has to be emptied by hand for the exact
    // comparison below.
    out.clear();
    // Window coordinates: across, a 5 margin, 632 to the switch and 10 into it; down, 22 for the
    // title bar, 36 for the tab bar and its gap, 285 to the switch and 10 into it.
    EXPECT_TRUE(Click(x, 5 + 632 + 10, 22 + 36 + 285 + 10));
    EXPECT_EQ(out, std::vector<std::string>{"reverb infinite 1"});
    EXPECT_EQ(testkit::LongAttr(x, "infinite"), 1);

    // While the panel shows, a scene change still reaches it.
    Send(x, "open");
    Send(x, "source 1 xyz 0 3 0");
    ExpectNear(Panel(x, 2, 0), {0, 3, 0}, 1e-4f, "source while shown");
}

// A right-click or Ctrl-click on the scene tab's view asks for the options
// menu: with no display it is refused with one line each time, never a crash.
TEST_F(TarnoVerbControlTest, MenuGesturesOnTheSceneTabWithoutADisplayAreRefusedWithALine)
{
    // A DISPLAY variable that is set but empty counts as no display, so the test still runs then.
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) GTEST_SKIP() << "a display is given";
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    Send(x, "open");
    // The third tab's button (the tab bar is 30 high, 6 below the title bar),
    // then the middle of its scene view.
    ASSERT_TRUE(Click(x, 5 + 196, 22 + 6 + 15));
    const double px = 5 + 32 + 175, py = 22 + 36 + 24 + 175;
    testkit::ExpectEachMenuClickRefusedOnce(x, px, py);
}

TEST_F(TarnoVerbControlTest, RegistrationCarriesTheAttributeTable)
{
    t_object* x = New("tarnoverb~.control @numsources 1 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    struct Prop {
        const char* attr;
        const char* prop;
        const char* text;
    };
    // Properties are compared as text, so a default has to match in its printed form too: "1.995"
    // and not a longer rendering of the same float.
    const Prop props[] = {
        {"numsources", "minvalue", "1"},         {"numsources", "default", "6"},
        {"numsources", "category", ""},          {"numinternals", "dontreset", "1"},
        {"numinternals", "order", ""},           {"direct", "default", "0 0 0 0 250 4000"},
        {"direct", "order", "3"},                {"tr0", "default", "1.995"},
        {"tr0", "maxvalue", ""},                 {"gain", "maxvalue", "30"},
        {"gain", "order", "20"},                 {"cluster_start", "order", "12"},
        {"early_end", "default", "39.71"},       {"roomairabsorption", "style", "onoff"},
        {"windowtitle", "default", "TarnoVerb Control"}, {"windowtitle", "category", "options"},
        {"windowtitle", "order", "25"},          {"format", "category", "viewer"},
        {"radius", "dontreset", "1"},            {"classdescription", "label", "Control interface for tarnoverb~"},
    };
    for (Prop const& p : props)
        EXPECT_EQ(testkit::Property(x, p.attr, p.prop), p.text) << p.attr << " " << p.prop;
    // The right outlet is the dump outlet.
    std::vector<std::string> dumped;
    // `New` taps only the left outlet, so the dump outlet at index 1 gets its own list.
    maxhost::TapOutlet(x, 1, [&dumped](t_symbol* s, long ac, const t_atom* av) {
        dumped.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
    });
    Send(x, "dump numinternals");
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_NE(dumped[0].find("numinternals 8"), std::string::npos) << dumped[0];
    // "cluster_start" clips only from above: a negative value passes to the
    // panel, which holds it at the early start.
    maxhost::ClearConsole();
    Send(x, "cluster_start -5");
    EXPECT_TRUE(Errors(x).empty()) << (Errors(x).empty() ? "" : Errors(x)[0]);
    EXPECT_NEAR(PanelValue(x, ClusterStart), PanelValue(x, EarlyStart), 0.01f);
}

// Uses a real tarnoverb~ as the receiver: a report in a form it doesn't accept would show as a
// console line under its name. Both objects get the same counts, so source and speaker messages
// fit.
TEST_F(TarnoVerbControlTest, TheReverberatorTakesEveryMessageTheControlSends)
{
    t_object* control = New("tarnoverb~.control @numsources 2 @numspeakers 4 @format xyz");
    ASSERT_NE(control, nullptr);
    t_object* verb = Driven(control, "tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8");
    ASSERT_NE(verb, nullptr);
    maxhost::ClearConsole();
    const char* messages[] = {"bang",
                              "reverb tr0 3",
                              "reverb air 0",
                              "reverb infinite 1",
                              "reverb airfreq 5000",
                              "early start 30",
                              "cluster end 200",
                              "room -3 1 2 3 300 3000",
                              "early 1 2 3 4 500 6000",
                              "source 1 xyz 1 2 0",
                              "speakers xyz 1 0 0 0 1 0 -1 0 0 0 -1 0",
                              "reset"};
    for (const char* m : messages)
        Send(control, m);
    // The streamed text, which reads entry 0, is evaluated only when the check fails, and then the
    // list has at least one entry.
    EXPECT_TRUE(maxhost::ConsoleEntriesFor(verb).empty()) << maxhost::FormatConsoleLine(maxhost::ConsoleEntriesFor(verb)[0]);
    // The reset brought the defaults; what it leaves alone kept its last value.
    EXPECT_NEAR(testkit::Floats(verb, "tr0")[0], PanelValue(control, Tr0), 1e-5f);
    // The same flag is called "air" on the reverberator and roomairabsorption on the control. It
    // was switched off in the list above, so 1 here means that the reset was passed on.
    EXPECT_EQ(testkit::LongAttr(verb, "air"), 1);
    ExpectNear(testkit::Floats(verb, "room"), {0, 0, 0, 0, 250, 4000}, 1e-4f, "room");
    // Source and speaker positions survive the reset, so the values sent before it are still
    // expected.
    const V sources = testkit::Floats(verb, "sourcespositions");
    ExpectNear(V(sources.begin(), sources.begin() + 3), {1, 2, 0}, 1e-4f, "source 1");
    ExpectNear(testkit::Floats(verb, "speakerspositions"), {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0}, 1e-4f, "speakers");

    // Sent after the reset, so these values can't be leftovers from the list above.
    Send(control, "reverb tr0 4");
    Send(control, "early width 90");
    Send(control, "cluster distr 0.3");
    Send(control, "direct -2 0 0 0 250 4000");
    EXPECT_NEAR(testkit::Floats(verb, "tr0")[0], 4.f, 0.01f);
    EXPECT_NEAR(testkit::Floats(verb, "early_width")[0], 90.f, 0.01f);
    EXPECT_NEAR(testkit::Floats(verb, "cluster_distr")[0], 0.3f, 0.01f);
    ExpectNear(testkit::Floats(verb, "direct"), {-2, 0, 0, 0, 250, 4000}, 1e-4f, "direct");
    EXPECT_TRUE(maxhost::ConsoleEntriesFor(verb).empty());
}

#ifdef VORNHOST_EXE
// The control loads by class name in the command-line host, where timed
// messages arrive on the scheduler thread, and drives a tarnoverb~.
TEST(TarnoVerbControlInVornhost, TimedMessagesReachTheReverberator)
{
    testkit::HostRun host("tarnoverbcontrol-vornhost");
    // The script's timed messages lie at 0.01 to 0.03, inside the duration of 0.1, so they are due
    // before the run ends. The control's left outlet is both connected to the reverberator and
    // printed, which gives the log its "panel.0:" lines.
    EXPECT_EQ(host.Run(VORNHOST_EXE, "duration 0.1\n"
                                     "impulse src 0.05 0.5\n"
                                     "obj panel tarnoverb~.control @numsources 1 @numspeakers 2 @numinternals 8\n"
                                     "obj verb tarnoverb~ @numsources 1 @numspeakers 2 @numinternals 8\n"
                                     "output out out.wav 2\n"
                                     "connect src 0 verb 0\nconnect verb 0 out 0\nconnect verb 1 out 1\n"
                                     "connect panel 0 verb 0\n"
                                     "print panel 0\n"
                                     "at 0.01 panel reverb tr0 3\n"
                                     "at 0.02 panel early width 90\n"
                                     "at 0.03 panel room -3 1 2 3 300 3000\n"),
              0)
        << host.Log();
    const std::string log = host.Log();
    EXPECT_NE(log.find("panel.0: reverb tr0 3"), std::string::npos) << log;
    EXPECT_NE(log.find("panel.0: early width 90"), std::string::npos) << log;
    EXPECT_NE(log.find("panel.0: room -3 1 2 3 300 3000"), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
    // Refused messages are worded "unknown ... parameters", so this word in the log would mean
    // that the control or the reverberator turned one down.
    EXPECT_EQ(log.find("unknown"), std::string::npos) << log;
}
#endif

}  // namespace
