// vorn.viewer through the host: loading, attributes and messages reaching the
// scene view (its model and its pixels), edits in the view leaving the
// outlets, refusals, the window, and the hand-over to the main thread.
#include "ViewerTestSupport.h"
#include "ScratchFolder.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using viewertest::Probe;
using viewertest::Snapshot;

// One message as a tapped outlet delivered it. The atoms are kept as text so that a test can
// compare a whole message with one string.
struct Sent {
    long outlet;
    std::string text;  // selector then atoms
    // Taken inside the tap itself, so it describes the thread the outlet fired on and not the
    // thread that later reads the record.
    bool onMainThread;
};

// Fixture for the tests below. Make creates a viewer and taps its outlets, Send plays one message
// into it, and Out, LastConsole, Floats and Probe read back what it caused. A tap may fire on
// another thread than the test's, so each access to the record of sent messages goes through the
// mutex.
class Viewer : public ::testing::Test {
protected:
    // Runs once, ahead of the first test. The host must be up and know where the externals lie
    // before Make can create an object from its text.
    static void SetUpTestSuite()
    {
        maxhost::Init();
        maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    }

    // Creates an object from its box text and hands it to the fixture, which frees it. A failure
    // is reported with the host's reason but does not end the test, so callers check the result
    // for null before using it. The taps are set after creation, so what is sent while the object
    // is being built is not recorded.
    t_object* Make(const std::string& text)
    {
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(text, reason);
        EXPECT_NE(x, nullptr) << reason;
        if (!x) return nullptr;
        objects.push_back(x);
        // Outlets 0 to 6 are recorded. The viewer has eight, so Out(7) would be empty whatever the
        // viewer sends there.
        for (long o = 0; o < 7; ++o) {
            maxhost::TapOutlet(x, o, [this, o](t_symbol* s, long ac, const t_atom* av) {
                std::lock_guard<std::mutex> lock(mutex);
                // The blank is added only when atoms follow, so a bare selector compares without a
                // trailing space.
                sent.push_back({o, std::string(s->s_name) + (ac ? " " + maxhost::AtomsToText(ac, av) : ""),
                                systhread_ismainthread() != 0});
            });
        }
        return x;
    }

    // GoogleTest calls this even when an ASSERT ended the test early. The objects go while the
    // fixture's mutex and record still exist, which their taps refer to.
    void TearDown() override
    {
        for (t_object* x : objects) maxhost::FreeObject(x);
    }

    void ClearSent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }

    // Console and record are emptied before the message, not after it, so what Out and LastConsole
    // return next belongs to this message alone. Two calls in a row therefore lose the output of
    // the first. The main queue is not pumped here: a test that needs deferred work done pumps it
    // itself.
    void Send(t_object* x, const std::string& text)
    {
        maxhost::ClearConsole();
        ClearSent();
        maxhost::SendMessageText(x, 0, text);
    }

    // Gives a copy of one outlet's messages in order of arrival, made under the lock, so the
    // caller can keep and index it while taps go on recording.
    std::vector<std::string> Out(long outlet)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> texts;
        for (const Sent& s : sent)
            if (s.outlet == outlet) texts.push_back(s.text);
        return texts;
    }

    // Returns an empty string when the object has printed nothing, which is how tests state that a
    // message was accepted in silence.
    std::string LastConsole(t_object* x)
    {
        auto entries = maxhost::ConsoleEntriesFor(x);
        return entries.empty() ? std::string() : entries.back().text;
    }

    // The count is the room offered, not the size expected: the vector is cut to the number of
    // values the attribute delivered. Asking for 64 yaws of a viewer with 12 sources returns 12
    // values, so the size can be tested too.
    static std::vector<float> Floats(t_object* x, const char* attr, long count)
    {
        std::vector<float> v(static_cast<size_t>(count));
        v.resize(static_cast<size_t>(object_attr_getfloat_array(x, gensym(attr), count, v.data())));
        return v;
    }

    // Sends one mouse step without modifier keys; Drag uses kind 0 for the press, 1 for the move
    // and 2 for the release. The hook's pointer result is read as a number, where 1 means the view
    // took the step.
    static long Mouse(t_object* x, long kind, double px, double py)
    {
        return reinterpret_cast<long>(object_method(x, gensym("viewermouse"), kind, px, py, 0L));
    }

    // Press at `from` (view coordinates), drag by (dx, dy) and release there;
    // the view must take every step.
    static void Drag(t_object* x, std::vector<float> const& from, double dx, double dy)
    {
        // An ASSERT only leaves the function it stands in, so callers wrap Drag in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The start point needs at least two values,
        // which callers make sure of by checking the size of the probe.
        ASSERT_EQ(Mouse(x, 0, from[0], from[1]), 1);
        ASSERT_EQ(Mouse(x, 1, from[0] + dx, from[1] + dy), 1);
        ASSERT_EQ(Mouse(x, 2, from[0] + dx, from[1] + dy), 1);
    }

    std::vector<t_object*> objects;
    // Guards the record below, which taps on any thread append to.
    std::mutex mutex;
    std::vector<Sent> sent;
};

TEST_F(Viewer, CreatesWithLayoutsAndAnnouncesTheWholeState)
{
    t_object* x = Make("vorn.viewer @numsources 3 @numspeakers 9");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumOutlets(x), 8);

    // Sources start at 0, 120 and 240 degrees clockwise from the front.
    for (long i = 0; i < 3; ++i) {
        // The angle runs clockwise from the front, so x is the sine and y the cosine. For i = 1 it
        // is 120 degrees and the source is expected at about (0.866, -0.5), to the right and
        // behind.
        const double a = static_cast<double>(i) * 2.0 * M_PI / 3.0;
        auto p = Probe(x, 0, i);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_NEAR(p[0], std::sin(a), 1e-5) << i;
        EXPECT_NEAR(p[1], std::cos(a), 1e-5) << i;
        EXPECT_NEAR(p[2], 0.0, 1e-6) << i;
    }
    // Nine loudspeakers have no library layout: a ring, 40 degrees apart.
    auto s1 = Probe(x, 3, 1);
    ASSERT_EQ(s1.size(), 3u);
    EXPECT_NEAR(s1[0], std::sin(40.0 * M_PI / 180.0), 1e-5);
    EXPECT_NEAR(s1[1], std::cos(40.0 * M_PI / 180.0), 1e-5);
    // 384 is only the room offered: nine loudspeakers of three coordinates fill 27 values. Index 3
    // is therefore the x of the second loudspeaker, the one probed above.
    auto stored = Floats(x, "speakerspositions", 384);
    ASSERT_EQ(stored.size(), 27u);
    EXPECT_FLOAT_EQ(stored[3], s1[0]);
    EXPECT_EQ(object_attr_getsym(x, gensym("name")), gensym("1"));

    // Sending "bang" again re-emits the listener, every radius, aperture and
    // position and all loudspeakers.
    Send(x, "bang");
    EXPECT_EQ(Out(5).size(), 2u);  // listener position and yaw
    EXPECT_EQ(Out(4).size(), 3u);
    EXPECT_EQ(Out(2).size(), 3u);
    ASSERT_EQ(Out(0).size(), 3u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The same form is used for outlet and console text throughout these tests.
    EXPECT_EQ(Out(0)[0].rfind("source 1 ade ", 0), 0u) << Out(0)[0];
    ASSERT_EQ(Out(1).size(), 1u);
    EXPECT_EQ(Out(1)[0].rfind("speakers ade ", 0), 0u);

    // In the assist call 2 asks about an outlet and 1 about an inlet, followed by its index from
    // 0, so this is the seventh outlet and the later call the first inlet.
    char text[256] = "";
    object_method(x, gensym("assist"), static_cast<void*>(nullptr), 2L, 6UL, text);
    EXPECT_STREQ(text, "image sources");
    object_method(x, gensym("assist"), static_cast<void*>(nullptr), 1L, 0UL, text);
    EXPECT_STREQ(text, "sources or speakers");
}

// Messages count sources and loudspeakers from 1, probes and attribute lists from 0, so "source 2"
// is read back at index 1. A leading "set" stores the value in the same way but keeps the outlet
// quiet.
TEST_F(Viewer, SourceMessagesEchoUnlessSet)
{
    t_object* x = Make("vorn.viewer @numsources 8 @numspeakers 4");
    ASSERT_NE(x, nullptr);
    Send(x, "source 2 yaw 30");
    ASSERT_EQ(Out(3).size(), 1u);
    EXPECT_EQ(Out(3)[0], "source 2 yaw 30");
    EXPECT_NEAR(Probe(x, 1, 1)[0], 30.0f, 1e-3);

    Send(x, "set source 2 yaw 45");
    EXPECT_TRUE(Out(3).empty());
    EXPECT_NEAR(Probe(x, 1, 1)[0], 45.0f, 1e-3);
    EXPECT_FLOAT_EQ(Floats(x, "yaw", 64)[1], 45.0f);

    Send(x, "source 1 xyz 1 2 0");
    auto p = Probe(x, 0, 0);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 2.0f);
    // The message gave xyz, yet the echo comes as ade: the format attribute chooses the
    // coordinates of the report, not the message that caused it.
    ASSERT_EQ(Out(0).size(), 1u);
    EXPECT_EQ(Out(0)[0].rfind("source 1 ade ", 0), 0u);

    object_attr_setsym(x, gensym("format"), gensym("xyz"));
    Send(x, "source 1 x 3");  // keeps y and z
    ASSERT_EQ(Out(0).size(), 1u);
    EXPECT_EQ(Out(0)[0], "source 1 xyz 3 2 0");

    Send(x, "speaker 2 xyz 1 0 0");
    // Moving one loudspeaker reports the whole layout in a single "speakers" message, unlike a
    // source, which is reported alone.
    ASSERT_EQ(Out(1).size(), 1u);
    EXPECT_EQ(Out(1)[0].rfind("speakers xyz ", 0), 0u);
    EXPECT_FLOAT_EQ(Probe(x, 3, 1)[0], 1.0f);
    Send(x, "speaker 1 x 2");  // from the origin, not the stored point
    auto s0 = Probe(x, 3, 0);
    EXPECT_FLOAT_EQ(s0[0], 2.0f);
    EXPECT_FLOAT_EQ(s0[1], 0.0f);

    Send(x, "listener xyz 1 2 0");
    ASSERT_EQ(Out(5).size(), 1u);
    EXPECT_EQ(Out(5)[0], "listener xyz 1 2 0");
    Send(x, "set listener xyz 0 1 0");
    EXPECT_TRUE(Out(5).empty());
    EXPECT_EQ(Floats(x, "listenerposition", 3), (std::vector<float>{0.f, 1.f, 0.f}));
}

TEST_F(Viewer, ValuesAreWrappedAndClampedAsTheViewKeepsThem)
{
    t_object* x = Make("vorn.viewer @numsources 2");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* format;
        const char* message;
        long what;  // probe component: 0 yaw, 1 aperture, 2 radius
        float expected;
    };
    // The format decides the range of yaw. In wfs -90 becomes 270 and 720 becomes 0; in ade 270
    // becomes 270 - 360 = -90, and 180 is held as -180, so the lower end is the one kept. Radius
    // is held within 0.2 to 100 and aperture within 10 to 180, whatever is asked.
    const Case cases[] = {
        {"wfs", "source 1 yaw -90", 0, 270.f}, {"wfs", "source 1 yaw 720", 0, 0.f},
        {"ade", "source 1 yaw 270", 0, -90.f}, {"ade", "source 1 yaw 180", 0, -180.f},
        {"ade", "source 1 radius 0", 2, 0.2f}, {"ade", "source 1 radius 1000", 2, 100.f},
        {"ade", "source 1 aperture 5", 1, 10.f}, {"ade", "source 1 aperture 200", 1, 180.f},
    };
    // Indexed by the number in each case, so the order here must stay yaw, aperture, radius.
    const char* attrs[] = {"yaw", "aperture", "radius"};
    for (const Case& c : cases) {
        // Set before the message, because the range that the yaw is wrapped into follows the
        // format in force when it arrives.
        object_attr_setsym(x, gensym("format"), gensym(c.format));
        Send(x, c.message);
        EXPECT_NEAR(Floats(x, attrs[c.what], 64)[0], c.expected, 1e-4) << c.format << " " << c.message;
    }
    // An infinite angle is refused instead of looping for ever.
    object_attr_setsym(x, gensym("format"), gensym("ade"));
    Send(x, "source 1 yaw 10");
    // Built as atoms so that the infinite value reaches the handler as a float, without going
    // through the text parser.
    t_atom av[3] = {maxhost::Long(1), maxhost::Sym("yaw"), maxhost::Float(INFINITY)};
    maxhost::SendMessage(x, 0, gensym("source"), 3, av);
    EXPECT_FLOAT_EQ(Floats(x, "yaw", 64)[0], 10.f);
}

TEST_F(Viewer, BadMessagesAreReportedAndChangeNothing)
{
    t_object* x = Make("vorn.viewer @numsources 8 @numspeakers 4");
    ASSERT_NE(x, nullptr);
    const std::vector<float> sourcesBefore = Floats(x, "sourcespositions", 192);
    const std::vector<float> speakersBefore = Floats(x, "speakerspositions", 384);
    // Source 2 is watched because the cases with a word for aperture, radius or yaw address it: a
    // word read as 0 and then stored would show in these three values.
    const std::vector<float> orientationBefore = Probe(x, 1, 1);
    // The large index is 2^32 + 1. Cut to 32 bits it would become 1, a valid source, and the
    // message would hide that source instead of being refused; the console line must therefore
    // show the number in full.
    const struct {
        const char* message;
        const char* console;  // start of the last console line
    } cases[] = {
        {"source 9 yaw 30", "invalid source index 9"},
        {"source 0 yaw 30", "invalid source index 0"},
        {"source 1 0.5 0.5 0", "unknown source message"},
        {"source 1 aperture 20 30", "unknown source message"},
        {"source 2 aperture wide", "unknown source message"},  // a word is no value, not 0
        {"source 2 radius far", "unknown source message"},
        {"source 2 yaw left", "unknown source message"},
        {"set loudspeakers 1 2", "unknown set message"},
        {"set", "unknown set message"},
        {"hidesource 2.5", "invalid hidesource message"},
        {"hidesource 0", "invalid source index 0"},
        {"hidesource 4294967297", "invalid source index 4294967297"},  // not cut to an int
        {"showspeaker 5", "invalid speaker index 5"},
        {"rotate 1 2", "invalid rotate message"},
        {"areas 1 clear", "invalid areas index 1"},
        {"listener", "unknown listener message"},
        {"listener yaw", "unknown listener message"},
        {"speaker 7 name front", "invalid speaker index 7"},
        {"speakers 1 2 3", ""},  // too few values: the parser's own text
        {"aperture 20", "aperture needs 8 values, one per source, not 1"},
        {"yaw 10 20 30", "yaw needs 8 values, one per source, not 3"},
        {"radius 2", "radius needs 8 values, one per source, not 1"},
        {"sourcecolor red", "sourcecolor needs 8 values, one per source, not 1"},
    };
    for (const auto& c : cases) {
        Send(x, c.message);
        const std::string line = LastConsole(x);
        // This check matters for the case with an empty expected text: the prefix test below
        // accepts any line there, so only this one proves that something was printed.
        EXPECT_FALSE(line.empty()) << c.message;
        EXPECT_EQ(line.rfind(c.console, 0), 0u) << c.message << " -> " << line;
        EXPECT_TRUE(Out(0).empty() && Out(1).empty() && Out(2).empty() && Out(3).empty() && Out(4).empty())
            << c.message;
    }
    // Anything a refused message had wrongly deferred would be applied by this pump, so the
    // comparisons with the earlier state must come after it.
    maxhost::PumpMainThread();
    EXPECT_EQ(Probe(x, 1, 1), orientationBefore);  // yaw, aperture and radius of source 2
    EXPECT_EQ(Floats(x, "sourcespositions", 192), sourcesBefore);
    EXPECT_EQ(Floats(x, "speakerspositions", 384), speakersBefore);
    EXPECT_FLOAT_EQ(Probe(x, 5, 1)[0], 1.0f);  // source 2 still shown

    Send(x, "rotate 1 90 0 0 5");  // passes the handler, refused by the worker
    auto bugs = maxhost::ConsoleEntriesFor(x);
    ASSERT_FALSE(bugs.empty());
    // Four values, an index and three angles, are the form that works. The fifth gets past the
    // handler, so the refusal comes from the deferred step, at bug level and with the atom count
    // in its text.
    EXPECT_EQ(bugs.back().level, maxhost::Level::bug);
    EXPECT_EQ(bugs.back().text, "vorn_viewer_rotatesource_deferred ac=5");
}

// The numeric attributes without a range have setters of their own: a word
// among their values is refused there, not read as 0.
TEST_F(Viewer, AWordInANumericAttributeIsRefusedAndChangesNothing)
{
    // The attributes given here start away from 0, so a word stored as 0 would show up as a
    // change.
    t_object* x = Make("vorn.viewer @numsources 2 @numspeakers 2 @listenerposition 0 2 0 @listeneryaw 30 "
                       "@listenerpitch 10 @listenerroll 5 @backgroundimageangle 45 @backgroundimagexoffset 3");
    ASSERT_NE(x, nullptr);
    // Lets work deferred during creation finish, so that it cannot land between the reading before
    // a case and the one after it.
    maxhost::PumpMainThread();
    // The word stands first, in the middle or last depending on the case, so a setter that looked
    // at the first value alone, or stored values until it met the word, would be caught.
    const struct {
        const char* attribute;
        long count;
        const char* values;
    } cases[] = {
        {"listenerposition", 3, "near 1 1"},  {"listeneryaw", 1, "left"},
        {"listenerpitch", 1, "up"},           {"listenerroll", 1, "x"},
        {"shoeboxcorners", 6, "1 1 1 box 1 1"}, {"aperturecolor", 4, "1 red 1 1"},
        {"backgroundimageangle", 1, "a"},     {"backgroundimagexoffset", 1, "a"},
        {"backgroundimageyoffset", 1, "a"},   {"sourcespositions", 6, "1 2 3 a 5 6"},
        {"speakerspositions", 6, "1 2 3 4 5 b"},
    };
    for (const auto& c : cases) {
        // Read anew for each case, so a failure points to the message that made the change.
        const std::vector<float> before = Floats(x, c.attribute, c.count);
        Send(x, std::string(c.attribute) + " " + c.values);
        maxhost::PumpMainThread();
        EXPECT_EQ(LastConsole(x), std::string("bad value for attribute ") + c.attribute);
        EXPECT_EQ(Floats(x, c.attribute, c.count), before) << c.attribute;
    }
    Send(x, "listeneryaw 40");  // numbers still pass
    maxhost::PumpMainThread();
    EXPECT_EQ(Floats(x, "listeneryaw", 1), std::vector<float>{40.0f});
}

// A number past the float range would be stored as inf, and rotating by it
// turns a source's position into NaN on the outlet.
TEST_F(Viewer, NumbersPastTheFloatRangeAreRefusedAndChangeNothing)
{
    t_object* x = Make("vorn.viewer @numsources 2 @numspeakers 2 @listenerposition 0 2 0 @listeneryaw 30 "
                       "@listenerpitch 10 @listenerroll 5");
    ASSERT_NE(x, nullptr);
    maxhost::PumpMainThread();
    // The largest float is about 3.4e38, so 1e39 and 1e300 are ordinary finite doubles that turn
    // infinite only when narrowed. A test for infinity made on the double would let them through.
    const struct {
        const char* attribute;
        long count;
        const char* values;
    } attributes[] = {
        {"listenerposition", 3, "1e39 1 1"},   {"listeneryaw", 1, "1e39"},
        {"listenerpitch", 1, "-1e39"},         {"listenerroll", 1, "1e300"},
        {"shoeboxcorners", 6, "1 1 1 1e39 1 1"}, {"backgroundimageangle", 1, "1e39"},
        {"backgroundimagexoffset", 1, "-1e39"}, {"backgroundimageyoffset", 1, "1e39"},
        {"sourcespositions", 6, "1 2 3 1e39 5 6"}, {"speakerspositions", 6, "1 2 3 4 5 -1e39"},
    };
    for (const auto& c : attributes) {
        const std::vector<float> before = Floats(x, c.attribute, c.count);
        Send(x, std::string(c.attribute) + " " + c.values);
        maxhost::PumpMainThread();
        EXPECT_EQ(LastConsole(x), std::string("bad value for attribute ") + c.attribute);
        EXPECT_EQ(Floats(x, c.attribute, c.count), before) << c.attribute;
    }

    const std::vector<float> sources = Floats(x, "sourcespositions", 6);
    const std::vector<float> yaws = Floats(x, "yaw", 2);
    auto angles = [x] {
        return std::vector<float>{Floats(x, "listeneryaw", 1)[0], Floats(x, "listenerpitch", 1)[0],
                                  Floats(x, "listenerroll", 1)[0]};
    };
    const std::vector<float> listener = angles();
    // The messages are held against one state read before the loop, so a change made by any of
    // them fails its own case and those after it. In "rotate" the index 0 addresses every source,
    // so the list form and the single form are both covered.
    const struct {
        const char* message;
        const char* console;
    } messages[] = {
        {"rotate 1 1e39 0 0", "invalid rotate message"},
        {"rotate 0 0 -1e39 0", "invalid rotate message"},
        {"rotate 2 0 0 1e300", "invalid rotate message"},
        {"listener yaw 1e39", "unknown listener message"},
        {"listener roll -1e39", "unknown listener message"},
        {"listener rpy 0 1e39 0", "unknown listener message"},
        {"source 1 yaw 1e39", "unknown source message"},  // was dropped without a word
    };
    for (const auto& c : messages) {
        Send(x, c.message);
        maxhost::PumpMainThread();
        EXPECT_EQ(LastConsole(x).rfind(c.console, 0), 0u) << c.message << " -> " << LastConsole(x);
        // A rotation reports the positions it has changed, so an empty outlet shows that the
        // refusal came before any source was turned.
        EXPECT_TRUE(Out(0).empty()) << c.message;
        EXPECT_EQ(Floats(x, "sourcespositions", 6), sources) << c.message;
        EXPECT_EQ(Floats(x, "yaw", 2), yaws) << c.message;
        EXPECT_EQ(angles(), listener) << c.message;
    }
}

TEST_F(Viewer, AttributesReachTheViewAndItsPixels)
{
    t_object* x = Make("vorn.viewer @numsources 4 @numspeakers 4 @windowsize 200");
    ASSERT_NE(x, nullptr);
    long w = 0, h = 0;
    const std::vector<uint32_t> shown = Snapshot(x, w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);

    t_object* box = maxhost::BoxOf(x);
    // Counts of box notifications mean something only as a difference, so the count is read before
    // each step that should, or should not, raise it.
    const long notified = maxhost::BoxNotificationCount(box);
    object_attr_setlong(x, gensym("showsources"), 0);
    EXPECT_FLOAT_EQ(Probe(x, 5, 0)[0], 0.0f);
    EXPECT_NE(Snapshot(x, w, h), shown);  // the sources are gone from the picture
    object_attr_setlong(x, gensym("showsources"), 1);
    // Pictures are compared pixel by pixel, which relies on the view drawing the same state
    // identically each time.
    EXPECT_EQ(Snapshot(x, w, h), shown);
    EXPECT_GT(maxhost::BoxNotificationCount(box), notified);

    Send(x, "hidesource 2");
    // Hiding one source acts on the view alone: the attribute for all sources still reads 1
    // although source 2 is gone from the picture.
    EXPECT_FLOAT_EQ(Probe(x, 5, 1)[0], 0.0f);
    EXPECT_EQ(object_attr_getlong(x, gensym("showsources")), 1);  // the record keeps its flag
    Send(x, "showsource");
    EXPECT_FLOAT_EQ(Probe(x, 5, 1)[0], 1.0f);

    // "showlegend" takes only an integer atom; "gridlines" without a value
    // still notifies the box.
    long before = maxhost::BoxNotificationCount(box);
    Send(x, "showlegend 0.");
    EXPECT_EQ(object_attr_getlong(x, gensym("showlegend")), 1);
    EXPECT_EQ(maxhost::BoxNotificationCount(box), before);
    Send(x, "showsources 0.");  // the float is read as a long here
    EXPECT_EQ(object_attr_getlong(x, gensym("showsources")), 0);
    before = maxhost::BoxNotificationCount(box);
    Send(x, "gridlines");
    EXPECT_GT(maxhost::BoxNotificationCount(box), before);
    EXPECT_EQ(object_attr_getlong(x, gensym("gridlines")), 3);

    Send(x, "backgroundimageangle 90");
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("backgroundimageangle")), 90.f);
    Send(x, "backgroundimage no_such_picture.png");
    EXPECT_EQ(LastConsole(x), "couldnt locate file no_such_picture.png");
    // The attribute takes the given name even though no such file was found; only the console
    // tells of the failure.
    EXPECT_EQ(object_attr_getsym(x, gensym("backgroundimage")), gensym("no_such_picture.png"));

    // Rotating every source by a quarter turn of yaw.
    auto p0 = Probe(x, 0, 0);
    Send(x, "rotate 0 90 0 0");
    auto p1 = Probe(x, 0, 0);
    // A turn about the vertical axis keeps the distance from the origin, so equal lengths alone
    // would also fit a source that never moved. The next check rules that out: a point at (0, 1)
    // turned by 90 degrees has moved by 1 in x and 1 in y, a sum of 2.
    EXPECT_NEAR(std::hypot(p1[0], p1[1]), std::hypot(p0[0], p0[1]), 1e-4);
    EXPECT_GT(std::fabs(p1[0] - p0[0]) + std::fabs(p1[1] - p0[1]), 1.0f);
    EXPECT_EQ(Out(0).size(), 4u);  // each new position reported

    // The number of areas has to be raised first, since an index above it is refused. The nine
    // numbers of the next message are three points of three coordinates, and the third count in
    // the probe is the number of areas, 2.
    Send(x, "numareas 2");
    Send(x, "areas 1 xyz 0 0 0 1 0 0 0 1 0");
    EXPECT_EQ(LastConsole(x), "");
    EXPECT_FLOAT_EQ(Probe(x, 6, 0)[2], 2.0f);

    // An area's colour takes four numbers; a word among them is no colour.
    Send(x, "showareas 1");
    Send(x, "areas 1 color 1 0 0 1");
    // Taken after a valid colour has been drawn, so a refused colour that was stored even in part
    // would alter the later picture.
    const std::vector<uint32_t> red = Snapshot(x, w, h);
    Send(x, "areas 1 color 0 red 0 1");
    EXPECT_EQ(LastConsole(x), "unknown coordinate type");
    EXPECT_EQ(Snapshot(x, w, h), red);
}

// A file that is there but holds no picture (text, a folder) was taken
// without a word, and the view lost the picture it showed.
TEST_F(Viewer, ABackgroundFileWithoutAPictureIsRefusedAndThePictureStays)
{
    vorntest::ScratchFolder scratch;
    static const unsigned char redSquare[] = {  // 64 x 64 opaque red PNG
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x08, 0x02, 0x00, 0x00, 0x00, 0x25, 0x0b, 0xe6,
        0x89, 0x00, 0x00, 0x00, 0x4b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xcf, 0x41, 0x09, 0x00,
        0x00, 0x08, 0x00, 0xb1, 0xeb, 0x5f, 0x5a, 0x23, 0xf8, 0x16, 0x06, 0x2b, 0xb0, 0xa6, 0x5e, 0x4b,
        0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
        0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
        0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xe0, 0xb2,
        0xa9, 0xdc, 0xf0, 0xe2, 0x60, 0xe8, 0xb9, 0xf7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
        0xae, 0x42, 0x60, 0x82,
    };
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the viewer opens them. Binary mode keeps the picture's bytes as they
    // are.
    std::ofstream(scratch.Path("red.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(redSquare), sizeof redSquare);
    std::ofstream(scratch.Path("notes.png")) << "not a picture\n";

    t_object* x = Make("vorn.viewer @numsources 1 @windowsize 200");
    ASSERT_NE(x, nullptr);
    // Counts the pixels that are clearly red, with red in bits 16 to 23, green in 8 to 15 and blue
    // in the lowest eight. The margins leave room for pixels changed a little by scaling or
    // blending.
    auto redPixels = [x] {
        long w = 0, h = 0;
        long red = 0;
        for (uint32_t p : Snapshot(x, w, h))
            red += ((p >> 16) & 255) > 200 && ((p >> 8) & 255) < 60 && (p & 255) < 60;
        return red;
    };
    Send(x, "backgroundimage " + scratch.Path("red.png"));
    EXPECT_EQ(LastConsole(x), "");
    long const shown = redPixels();
    // Without this floor the comparisons below could pass with 0 equal to 0, having never shown
    // the picture. The file holds 64 x 64 = 4096 red pixels, so 1000 is well within reach.
    ASSERT_GT(shown, 1000);

    t_object* box = maxhost::BoxOf(x);
    for (std::string const bad : {scratch.Path("notes.png"), scratch.Dir()}) {
        long const notified = maxhost::BoxNotificationCount(box);
        Send(x, "backgroundimage " + bad);
        EXPECT_EQ(LastConsole(x), "couldnt read image file " + bad);
        EXPECT_EQ(redPixels(), shown) << bad;
        // A refused file must not notify the box either, since nothing in the picture has changed.
        EXPECT_EQ(maxhost::BoxNotificationCount(box), notified) << bad;
    }
}

// Names the view does not know select its default: a typo changed the
// picture without a word.
TEST_F(Viewer, UnknownChoiceNamesWarnWhichOneTheViewDraws)
{
    t_object* x = Make("vorn.viewer @numsources 2");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        const char* warning;  // empty: none
    };
    // Names are matched with their case, so "Square" is as unknown as "hex". The colour messages
    // carry two names because there are two sources, and only the unknown one is reported.
    const Case cases[] = {
        {"gridmode hex", "unknown grid mode hex: circular is used"},
        {"gridmode Square", "unknown grid mode Square: circular is used"},
        {"gridmode square", ""},
        {"viewpoint side", "unknown view point side: top is used"},
        {"viewpoint front", ""},
        {"backgroundimagequality ultra", "unknown resampling quality ultra: medium is used"},
        {"backgroundimagequality high", ""},
        {"sourcecolor purple blue", "unknown source color purple: green is used"},
        {"sourcecolor red yellow", ""},
    };
    for (Case const& c : cases) {
        Send(x, c.message);
        // All lines are gathered, not just the last, so a second warning fails the case, and a
        // known name must print nothing at all.
        std::vector<std::string> warnings;
        for (auto const& e : maxhost::ConsoleEntriesFor(x))
            warnings.push_back(e.text);
        EXPECT_EQ(warnings, *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
            << c.message;
    }
}

TEST_F(Viewer, MouseEditsLeaveTheOutlets)
{
    t_object* x = Make("vorn.viewer @numsources 2 @format xyz");
    ASSERT_NE(x, nullptr);
    auto screen = Probe(x, 4, 0);
    ASSERT_EQ(screen.size(), 3u);
    Send(x, "bang");
    Send(x, "bang");  // settle, then clear
    // Needed after the last "bang" because Send clears before it sends: the state just announced
    // would otherwise be taken for the result of the drag.
    ClearSent();
    ASSERT_NO_FATAL_FAILURE(Drag(x, screen, 40, 20));
    auto out = Out(0);
    ASSERT_FALSE(out.empty());
    // A drag may report several positions on its way, so the last one is looked at. The view's own
    // position and the attribute must then agree, which shows that the edit reached both.
    EXPECT_EQ(out.back().rfind("source 1 xyz ", 0), 0u) << out.back();
    auto moved = Probe(x, 0, 0);
    auto stored = Floats(x, "sourcespositions", 192);
    EXPECT_FLOAT_EQ(stored[0], moved[0]);
    EXPECT_FLOAT_EQ(stored[1], moved[1]);
    EXPECT_GT(moved[0], 0.1f);  // dragged to the right
}

// Toolkit modifier flags as the "viewermouse" hook takes them.
constexpr long kCtrl = 2, kLeft = 16, kRight = 32;

// Counts the refusal lines in the whole console, not only those of one object. A comparison adds 0
// or 1.
long MenuRefusals()
{
    long n = 0;
    for (auto const& e : maxhost::ConsoleEntries()) n += e.text == "no display: the options menu cannot open";
    return n;
}

// A right-click or Ctrl-click on the view, in its window or alone, asks for
// the options menu: with no display it is refused with one line each time,
// and the view still takes a drag afterwards.
TEST_F(Viewer, MenuGesturesWithoutADisplayAreRefusedWithALine)
{
    // Only the refusal is tested here, and with a display there is none. A variable that is set
    // but empty counts as no display.
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) GTEST_SKIP() << "a display is given";
    t_object* x = Make("vorn.viewer @numsources 1 @format xyz");
    ASSERT_NE(x, nullptr);
    // The view alone must come first, because the window is not closed again once it has been
    // opened.
    for (bool windowed : {false, true}) {
        if (windowed) Send(x, "open");
        for (long mods : {kRight, kCtrl | kLeft}) {
            maxhost::ClearConsole();
            object_method(x, gensym("viewermouse"), 0L, 200.0, 200.0, mods);
            object_method(x, gensym("viewermouse"), 2L, 200.0, 200.0, mods);
            maxhost::PumpMainThread();
            // A press and its release make one gesture, so exactly one line is expected: none
            // would mean a silent refusal, two that both steps asked for the menu. The line is
            // counted after the pump so that deferred work is included.
            EXPECT_EQ(MenuRefusals(), 1) << "mods " << mods << (windowed ? " in the window" : " alone");
        }
    }
    // Asked for only now, because the window is open and the drag goes to the view inside it.
    auto screen = Probe(x, 4, 0);
    ASSERT_EQ(screen.size(), 3u);
    ClearSent();
    ASSERT_NO_FATAL_FAILURE(Drag(x, screen, 40, 20));
    EXPECT_FALSE(Out(0).empty());
}

TEST_F(Viewer, AOneCoordinateFormatReportsThatCoordinate)
{
    t_object* x = Make("vorn.viewer @numsources 2 @format y");
    ASSERT_NE(x, nullptr);
    auto screen = Probe(x, 4, 0);
    ASSERT_EQ(screen.size(), 3u);
    Send(x, "bang");
    ClearSent();
    ASSERT_NO_FATAL_FAILURE(Drag(x, screen, 40, 20));
    auto out = Out(0);
    ASSERT_FALSE(out.empty());
    auto moved = Probe(x, 0, 0);
    // The expected text is made by the same conversion the tap uses, so the number is written with
    // the same digits and the strings can be compared exactly.
    t_atom y;
    atom_setfloat(&y, moved[1]);
    EXPECT_EQ(out.back(), "source 1 y " + maxhost::AtomsToText(1, &y));
}

TEST_F(Viewer, WindowOpensClosesAndFollowsItsSize)
{
    t_object* x = Make("vorn.viewer @numsources 1 @windowsize 2000 @windowtitle Scene");
    ASSERT_NE(x, nullptr);
    // The size asked for, 2000, is held at 1600, and the window opens with that held value.
    EXPECT_EQ(object_attr_getlong(x, gensym("windowsize")), 1600);
    EXPECT_TRUE(Probe(x, 7, 0).empty());  // no window before "open"
    Send(x, "open");
    auto wnd = Probe(x, 7, 0);
    ASSERT_EQ(wnd.size(), 3u);
    EXPECT_EQ(wnd[0], 1.0f);
    EXPECT_EQ(wnd[1], 1600.0f);
    long w = 0, h = 0;
    Snapshot(x, w, h);
    // With the window open the snapshot includes its title bar. The largest picture is then 1600 x
    // 1622 = 2,595,200 pixels, which still fits the 1700 x 1700 = 2,890,000 that Snapshot
    // provides.
    EXPECT_EQ(h, 1600 + 22);  // title bar above the view
    object_attr_setlong(x, gensym("windowsize"), 300);
    wnd = Probe(x, 7, 0);
    EXPECT_EQ(wnd[0], 1.0f);
    EXPECT_EQ(wnd[1], 300.0f);
    Send(x, "wclose");
    // A closed window still answers the probe, with 0 as its first value, whereas a viewer that
    // was never opened gives no values at all.
    EXPECT_EQ(Probe(x, 7, 0)[0], 0.0f);
    Send(x, "windowtitle 5");
    EXPECT_EQ(LastConsole(x).rfind("unknown windowtitle message", 0), 0u);
    EXPECT_EQ(object_attr_getsym(x, gensym("windowtitle")), gensym("Scene"));
}

TEST_F(Viewer, RegistersUnderItsFirstName)
{
    t_object* x = Make("vorn.viewer @viewername stage");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_findregistered(gensym("vornnamespace"), gensym("stage")), x);
    object_attr_setsym(x, gensym("viewername"), gensym("other"));
    // The first name stays the registered one: a later change of the attribute neither moves the
    // entry nor adds a second.
    EXPECT_EQ(object_findregistered(gensym("vornnamespace"), gensym("stage")), x);
    EXPECT_EQ(object_findregistered(gensym("vornnamespace"), gensym("other")), nullptr);
    t_object* y = Make("vorn.viewer");
    ASSERT_NE(y, nullptr);
    // A viewer created without a name is not entered under "none", so unnamed viewers cannot be
    // found by that word.
    EXPECT_EQ(object_findregistered(gensym("vornnamespace"), gensym("none")), nullptr);

    Send(y, "numsources 12");
    EXPECT_FLOAT_EQ(Probe(y, 6, 0)[0], 12.0f);
    EXPECT_EQ(Floats(y, "yaw", 64).size(), 12u);
}

// A message from the scheduler thread never touches the view there: it waits
// for the main thread, which applies it and sends the echo.
TEST_F(Viewer, SchedulerMessagesWaitForTheMainThread)
{
    t_object* x = Make("vorn.viewer @numsources 8");
    ASSERT_NE(x, nullptr);
    ClearSent();
    // Empties the queue of work left from creation, so that the count drained below comes from the
    // three messages of the thread.
    maxhost::DrainMainQueue();
    std::thread scheduler([x] {
        maxhost::SendMessageText(x, 0, "source 2 yaw 30");
        maxhost::SendMessageText(x, 0, "showsources 0");
        maxhost::SendMessageText(x, 0, "listener xyz 0 2 0");
    });
    // Once joined, the thread has sent everything, yet the three checks that follow must still see
    // the old state: reading the view does not drain the queue.
    scheduler.join();
    EXPECT_TRUE(Out(3).empty());
    EXPECT_NEAR(Probe(x, 1, 1)[0], 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(Probe(x, 5, 0)[0], 1.0f);
    // At least three, since one message may queue more than one piece of work.
    EXPECT_GE(maxhost::DrainMainQueue(), 3);
    EXPECT_NEAR(Probe(x, 1, 1)[0], 30.0f, 1e-4);
    EXPECT_FLOAT_EQ(Probe(x, 5, 0)[0], 0.0f);
    std::lock_guard<std::mutex> lock(mutex);
    // Without this the loop below would pass over an empty record and prove nothing.
    ASSERT_FALSE(sent.empty());
    for (const Sent& s : sent) EXPECT_TRUE(s.onMainThread) << s.text;
}

// The same through the host's own threads: timed messages arrive on the
// scheduler thread while the main thread drains between blocks.
TEST_F(Viewer, TimedMessagesReachTheViewThroughTheMainThread)
{
    t_object* x = Make("vorn.viewer @numsources 4 @format xyz");
    ASSERT_NE(x, nullptr);
    maxhost::DrainMainQueue();
    ClearSent();
    maxhost::Engine engine;
    std::string reason;
    ASSERT_TRUE(engine.Start({}, 44100, 64, reason)) << reason;
    engine.Schedule(1.0, [x] { maxhost::SendMessageText(x, 0, "source 3 xyz 0 3 0"); });
    engine.Schedule(2.0, [x] { maxhost::SendMessageText(x, 0, "listener yaw 45"); });
    engine.Schedule(3.0, [x] { maxhost::SendMessageText(x, 0, "windowtitle Later"); });
    engine.Run(8);
    // The engine is stopped before the state is read, so that its threads no longer change it
    // during the checks.
    engine.Stop();
    auto p = Probe(x, 0, 2);
    EXPECT_FLOAT_EQ(p[1], 3.0f);
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("listeneryaw")), 45.f);
    std::lock_guard<std::mutex> lock(mutex);
    // The source and the listener message each send an echo, which makes two; the window title is
    // not counted on to send anything.
    ASSERT_GE(sent.size(), 2u);
    for (const Sent& s : sent) EXPECT_TRUE(s.onMainThread) << s.text;
}

TEST_F(Viewer, SharedSettersKeepTheirQuirks)
{
    t_object* x = Make("vorn.viewer @numsources 2 @numspeakers 2");
    ASSERT_NE(x, nullptr);
    t_object* box = maxhost::BoxOf(x);
    // Three colour values change nothing but still tell the box.
    long before = maxhost::BoxNotificationCount(box);
    Send(x, "aperturecolor 0 0 0");
    std::vector<double> colour(4);
    // With a null pointer and a count of 0 the host allocates the atoms and the caller has to free
    // them. Both are therefore set back before the second query, or it would write into memory
    // already released.
    t_atom* av = nullptr;
    long ac = 0;
    object_attr_getvalueof(x, gensym("aperturecolor"), &ac, &av);
    ASSERT_EQ(ac, 4);
    // The fourth value is the alpha, still 0.6: the list of three was dropped as a whole, not
    // padded.
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 3), 0.6);
    sysmem_freeptr(av);
    EXPECT_GT(maxhost::BoxNotificationCount(box), before);
    Send(x, "aperturecolor 1 0 0 1");
    av = nullptr;
    ac = 0;
    object_attr_getvalueof(x, gensym("aperturecolor"), &ac, &av);
    ASSERT_EQ(ac, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 1), 0.0);
    sysmem_freeptr(av);

    // A missing picture sends no box notification.
    before = maxhost::BoxNotificationCount(box);
    Send(x, "backgroundimage missing.jpg");
    EXPECT_EQ(maxhost::BoxNotificationCount(box), before);
    Send(x, "backgroundimage \"\"");
    EXPECT_EQ(object_attr_getsym(x, gensym("backgroundimage")), gensym("none"));

    // Lists shorter than the source count are ignored.
    Send(x, "yaw 10");
    EXPECT_FLOAT_EQ(Floats(x, "yaw", 64)[0], 0.f);
    Send(x, "yaw 10 20");
    EXPECT_EQ(Floats(x, "yaw", 64), (std::vector<float>{10.f, 20.f}));
    EXPECT_EQ(Out(3).size(), 2u);  // the list form echoes

    // "rpy" carries roll, pitch and yaw in that order.
    Send(x, "listener rpy 1 2 3");
    ASSERT_EQ(Out(5).size(), 1u);
    EXPECT_EQ(Out(5)[0], "listener rpy 1 2 3");
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("listenerroll")), 1.f);
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("listeneryaw")), 3.f);

    // A position list longer than the sources holds fills only their values.
    std::string longList = "sourcespositions";
    for (int i = 0; i < 400; ++i) longList += " 0.5";
    Send(x, longList);
    const std::vector<float> positions = Floats(x, "sourcespositions", 192);
    // Two sources hold 2 x 3 = 6 values, so the other 394 of the list are left aside. The next
    // check reads the sixth, the z of source 2, from the view itself.
    EXPECT_EQ(positions, std::vector<float>(6, 0.5f));
    EXPECT_FLOAT_EQ(Probe(x, 0, 1)[2], 0.5f);

    // An unknown format falls back to "ade" with a warning.
    Send(x, "format polar");
    EXPECT_EQ(object_attr_getsym(x, gensym("format")), gensym("ade"));
    EXPECT_FALSE(maxhost::ConsoleEntriesFor(x).empty());
}

// The picture and the attributes tell the same story: a fresh viewer looks as one reset to its
// defaults and keeps its flags through a zoom (which reads the view's options back).
// Pixels of two pictures of one size that differ by more than antialiasing does (16 levels).
long PlainlyDifferentPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            // Made signed before the subtraction, because an unsigned difference below zero would
            // wrap to a huge number.
            const int u = static_cast<int>((a[i] >> shift) & 0xff), v = static_cast<int>((b[i] >> shift) & 0xff);
            if (std::abs(u - v) > 16) {
                ++n;
                break;
            }
        }
    return n;
}

TEST_F(Viewer, AFreshViewerLooksAsOneResetToItsDefaults)
{
    t_object* fresh = Make("vorn.viewer @numsources 2 @numspeakers 4 @windowsize 200");
    t_object* reset = Make("vorn.viewer @numsources 2 @numspeakers 4 @windowsize 200");
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reset, nullptr);
    Send(reset, "reset");
    long w = 0, h = 0;
    const std::vector<uint32_t> asReset = Snapshot(reset, w, h);
    EXPECT_EQ(PlainlyDifferentPixels(Snapshot(fresh, w, h), asReset), 0);
    EXPECT_EQ(object_attr_getlong(fresh, gensym("showangulardivisions")), 1);
    Send(fresh, "zoom 2");
    EXPECT_EQ(object_attr_getlong(fresh, gensym("showangulardivisions")), 1);
    // Turned off and then zoomed: if the zoom put the flag back on, the lines would return and the
    // count of differing pixels would fall.
    Send(fresh, "showangulardivisions 0");
    Send(fresh, "zoom 1");
    EXPECT_GT(PlainlyDifferentPixels(Snapshot(fresh, w, h), asReset), 100);  // the divisions' lines

    // The same check with the flag given at creation, so a value from the box text must survive a
    // zoom as one sent later does.
    t_object* box = Make("vorn.viewer @showangulardivisions 0 @windowsize 200");
    ASSERT_NE(box, nullptr);
    Send(box, "zoom 0.5");
    EXPECT_EQ(object_attr_getlong(box, gensym("showangulardivisions")), 0);
}

// The attribute's range reaches past the grid the view draws: it holds the spacing drawn.
TEST_F(Viewer, GridSpacingIsHeldAsTheGridIsDrawn)
{
    long w = 0, h = 0;
    struct Case {
        const char* given;
        float held;
        bool warned;  // a value past the view's limit changed without a word
    };
    // 15, 20 and 60 are all held at 10, with a warning. 0.01 is raised to 0.1 without one, because
    // the warning concerns only the widest grid.
    const Case cases[] = {{"5", 5.f, false},  {"10", 10.f, false}, {"15", 10.f, true},
                          {"20", 10.f, true}, {"60", 10.f, true},  {"0.01", 0.1f, false}};
    t_object* drawn = Make("vorn.viewer @gridlines 1 @zoom 0.2 @windowsize 200");
    t_object* asked = Make("vorn.viewer @gridlines 1 @zoom 0.2 @windowsize 200");
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(asked, nullptr);
    for (const Case& c : cases) {
        // This viewer gets the value that should be held and the other the value as given, so
        // equal pictures prove that the attribute tells the spacing really drawn.
        Send(drawn, "gridspacing " + std::to_string(c.held));
        // Sent second on purpose: Send empties the console, so in the other order the warning read
        // below would be gone.
        Send(asked, std::string("gridspacing ") + c.given);
        EXPECT_FLOAT_EQ(object_attr_getfloat(asked, gensym("gridspacing")), c.held) << c.given;
        EXPECT_EQ(Snapshot(asked, w, h), Snapshot(drawn, w, h)) << c.given;
        EXPECT_EQ(LastConsole(asked), c.warned ? "gridspacing limited to 10 (the widest grid the view draws)" : "")
            << c.given;
    }
}

}  // namespace
