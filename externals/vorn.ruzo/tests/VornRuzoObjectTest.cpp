// vorn.ruzo loaded from its module by class name: its outlets, its messages
// and attributes, what it sends for each change, the texts of its refusals,
// and its messages taken by the renderer object.
#include "TestKit.h"

#include "../../vorn.vorn~/tests/VornVornTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace testkit;

// Fixture for one box at a time. Made creates the box and taps its outlets. A test then calls
// Clear, sends a message, and compares Out(k) or All() with the exact texts that left. Made points
// logs at the newest box, so after a second Made call the three helpers speak of that box and no
// longer of the first. A box built with Created instead leaves the logs alone.
class Ruzo : public ObjectTest {
protected:
    // Every message of every outlet from now on ("selector atoms"); outlet k in Out(k).
    t_object* Made(std::string const& text)
    {
        // On failure this returns before logs is touched, so logs still describe the box before.
        // Callers therefore assert the pointer first.
        t_object* x = Created(text);
        if (!x)
            return nullptr;
        // Tapping starts after creation, so whatever the box sent while it was being built is not
        // in the logs. Outlets are pushed in index order, which is what lets Out(k) use k as the
        // outlet number.
        logs.clear();
        for (long k = 0; k < maxhost::NumOutlets(x); ++k)
            logs.push_back(&Tap(x, k));
        return x;
    }

    // Empties the logs in place, so the pointers collected by Made stay valid. The console goes
    // too, because Errors and Lines are compared with exact lists, and a line left from an earlier
    // message would spoil the next comparison.
    void Clear()
    {
        for (auto* log : logs)
            log->clear();
        maxhost::ClearConsole();
    }

    // Joins the logs outlet by outlet, so the order in which different outlets sent is lost. That
    // is enough to show that nothing left, or that a single message did.
    std::vector<std::string> All() const
    {
        std::vector<std::string> all;
        for (auto* log : logs)
            all.insert(all.end(), log->begin(), log->end());
        return all;
    }

    // Uses at() so that an outlet the box does not have throws, instead of reading past the end.
    std::vector<std::string>& Out(size_t k) { return *logs.at(k); }

    // Not owned: these are the addresses of the logs that Tap returned by reference, one for each
    // outlet of the box last made.
    std::vector<std::vector<std::string>*> logs;
};

// ---------------------------------------------------------------- creation

TEST_F(Ruzo, ABoxWithoutAttributesHasOneOfEachAndTwoOutlets)
{
    t_object* x = Made("vorn.ruzo");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumInlets(x), 1);
    EXPECT_EQ(maxhost::NumOutlets(x), 2);
    EXPECT_EQ(LongAttr(x, "numsources"), 1);
    EXPECT_EQ(LongAttr(x, "numreverbs"), 1);
    EXPECT_EQ(LongAttr(x, "numspeakers"), 8);
    EXPECT_EQ(LongAttr(x, "numcascades"), 1);
    EXPECT_EQ(Assist(x, ASSIST_INLET, 0), "inlet");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 0), "parameters");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 1), "dumpout");
    // The defaults reached the panel and came back as the stored values.
    EXPECT_EQ(Floats(x, "pres"), std::vector<float>{90});
    EXPECT_EQ(Floats(x, "delays").size(), 8u);
    EXPECT_EQ(Texts(x, "dropmode"), std::vector<std::string>{"log2"});
    EXPECT_EQ(Texts(x, "outputfilterstype"), std::vector<std::string>(8, "Null"));
    EXPECT_EQ(Sym(x, "windowtitle"), "Ruzo");
    // object_attr_getnames allocates the array of names and the caller has to free it. The exact
    // total makes this test fail when an attribute is added or removed, so it has to be updated
    // along with the attribute table.
    long count = 0;
    t_symbol** names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &count, &names), MAX_ERR_NONE);
    sysmem_freeptr(names);
    EXPECT_EQ(count, 120);
    // The default text names every element, whatever the counts.
    const std::string pres = Property(x, "pres", "default");
    // 63 spaces separate 64 values, although this box has a single source: the default text does
    // not shrink with numsources.
    EXPECT_EQ(std::count(pres.begin(), pres.end(), ' '), 63) << pres;
    EXPECT_EQ(pres.rfind("90 90 ", 0), 0u) << pres;
}

TEST_F(Ruzo, MultipleOutletsMakeEightAssistedOutlets)
{
    t_object* x = Made("vorn.ruzo @multipleoutlets 1");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(maxhost::NumOutlets(x), 8);
    // Nine texts for eight outlets: the last row asks for index 8, one past the last outlet, and
    // expects the dumpout text again.
    const char* texts[] = {"sources parameters",
                           "rooms parameters",
                           "sources positions",
                           "speakers positions",
                           "output channels equalization",
                           "output channels delays",
                           "listener position",
                           "dumpout",
                           "dumpout"};
    for (long k = 0; k < 9; ++k)
        EXPECT_EQ(Assist(x, ASSIST_OUTLET, k), texts[k]) << k;
}

TEST_F(Ruzo, BoxValuesOutliveTheResetAndBangSendsTheWholeState)
{
    // The counts are chosen so that the totals below can be told apart: 4 sources, 1 room, 2
    // channels and 1 cascade.
    t_object* x = Made("vorn.ruzo @numsources 4 @speakerseq 1 @numspeakers 2 @format xyz");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(LongAttr(x, "speakerseq"), 1);
    EXPECT_EQ(Floats(x, "pres").size(), 4u);
    EXPECT_EQ(Sym(x, "format"), "xyz");
    Clear();
    Send(x, "bang");
    // A copy, so that the iterators and counts below do not depend on the live log.
    const std::vector<std::string> sent = Out(0);
    auto count = [&](const char* part) {
        return std::count_if(sent.begin(), sent.end(),
                             [&](std::string const& m) { return m.find(part) != std::string::npos; });
    };
    // Every source whole (22 messages from presence to output gain), every
    // room, channel and sent option, the positions and the loudspeakers.
    const auto first = std::find(sent.begin(), sent.end(), "source 1 pres 90");
    // Guards first[21] on the next line: at least 22 messages must follow from "source 1 pres 90"
    // on, that one included. It also fails cleanly when that message is missing, since the
    // distance is then 0.
    ASSERT_GT(std::distance(first, sent.end()), 21);
    EXPECT_EQ(first[21], "source 1 sourceoutputgain 0");
    EXPECT_EQ(count(" sourceoutputgain 0"), 4);
    EXPECT_EQ(count("room 1 "), 20);
    // One for each of the two channels.
    EXPECT_EQ(count(" delay 0"), 2);
    // Two channels with one cascade, and four messages for a stage (freq, Q, gain and type), give
    // 2 x 1 x 4 = 8.
    EXPECT_EQ(count(" cascade 1 "), 8);
    EXPECT_EQ(count("speakerseq 1"), 1);
    EXPECT_EQ(count("speakerstimealignment 0"), 1);
    EXPECT_GE(count("source 4 xyz "), 1);
    EXPECT_EQ(count("speakers xyz "), 1);
    // The solo state is left out of what "bang" sends: no message may contain the word, whichever
    // source it concerns.
    for (std::string const& m : sent)
        EXPECT_EQ(m.find("solo"), std::string::npos) << m;
}

// ---------------------------------------------------------------- messages

TEST_F(Ruzo, AMessageReachesThePanelAndComesBackStoredAndNotified)
{
    t_object* x = Made("vorn.ruzo @numsources 2");
    ASSERT_NE(x, nullptr);
    Clear();
    // Box notifications are counted from creation on, so the value is compared before and after,
    // not with a fixed number.
    const long before = maxhost::BoxNotificationCount(maxhost::BoxOf(x));
    Send(x, "source 2 pres 60");
    EXPECT_EQ(All(), std::vector<std::string>{"source 2 pres 60"});
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{90, 60}));
    EXPECT_GT(maxhost::BoxNotificationCount(maxhost::BoxOf(x)), before);

    // "set" changes the panel silently: nothing leaves, the stored value
    // stays, and the panel's value shows at the next full report.
    Clear();
    Send(x, "set source 2 pres 70");
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{90, 60}));
    Send(x, "bang");
    EXPECT_NE(std::find(Out(0).begin(), Out(0).end(), "source 2 pres 70"), Out(0).end());
    EXPECT_TRUE(Errors(x).empty());
}

TEST_F(Ruzo, SourceMessagesAreReadAsTheRendererReadsThem)
{
    t_object* x = Made("vorn.ruzo @numsources 2 @numreverbs 4 @format xyz");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        std::vector<std::string> sent;
    };
    // The cases run in order on one box and each starts from the state the last one left. Yaw
    // wraps into [-180, 180): 190 becomes 190 - 360 = -170, and 180 becomes -180. The room number
    // is held to 1..4 by @numreverbs 4, so 9 gives 4 and 0 gives 1. A nonzero mute such as 0.5
    // reads as 1. "omni Gh -6" replaces the fourth of the six shelf values and the whole shelf is
    // sent.
    const Case cases[] = {
        {"source 1 yaw 190", {"source 1 yaw -170"}},
        {"source 1 yaw 180", {"source 1 yaw -180"}},
        {"source 1 yaw -190", {"source 1 yaw 170"}},
        {"source 1 reverb 9", {"source 1 reverb 4"}},
        {"source 1 reverb 0", {"source 1 reverb 1"}},
        {"source 2 mute 0.5", {"source 2 mute 1"}},
        {"source 2 mute off", {"source 2 mute 0"}},
        {"source 1 early width 40", {"source 1 early width 40"}},
        {"source 1 warm 20", {"source 1 warmth 20"}},
        {"source 1 dropmode linear", {"source 1 dropmode linear"}},
        {"source 2 omni Gh -6", {"source 2 omni 0 1.7 0 -6 177 5657"}},
        {"source 1 omni nothing", {}},  // no shelf form: the same values again, no change
        {"source 2 radius 3", {"source 2 radius 3"}},
        {"set source 2 mute 1", {"source 2 mute 1"}},  // mute reports whatever the flag
        {"set source 1 pres 10", {}},
    };
    for (Case const& c : cases) {
        Clear();
        Send(x, c.message);
        // Every change leaves once, the selectors' included.
        EXPECT_EQ(Out(0), c.sent) << c.message;
        // Values out of range are corrected without a console line, so a wrapped yaw or a clamped
        // room number must not show up as an error.
        EXPECT_TRUE(Errors(x).empty()) << c.message;
    }
    // Source 1 went to room 4 and then back to 1 in the cases above. Source 2 was never moved from
    // room 1.
    EXPECT_EQ(Texts(x, "reverbid"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(Floats(x, "radius")[1], 3.f);

    // In the "wfs" format yaw reads [0, 360): -10 is 350; a change of
    // orientation mode moves the yaw but sends nothing.
    Send(x, "format wfs");
    // Order matters here too. The row with yaw 360 expects 0, so the upper end of the range is
    // excluded. The two orientation mode rows send nothing, and the yaw 20 after them shows that
    // yaw messages still pass.
    const Case wfs[] = {{"source 1 yaw -10", {"source 1 yaw 350"}},
                        {"source 1 yaw 340", {"source 1 yaw 340"}},
                        {"source 1 yaw 360", {"source 1 yaw 0"}},
                        {"source 1 orientationmode translation", {}},
                        {"source 1 orientationmode yawconstraint", {}},
                        {"source 1 yaw 20", {"source 1 yaw 20"}}};
    for (Case const& c : wfs) {
        Clear();
        Send(x, c.message);
        EXPECT_EQ(Out(0), c.sent) << c.message;
        EXPECT_TRUE(Errors(x).empty()) << c.message;
    }
    Send(x, "format xyz");
    // Six shelf values are stored for a source, so index 6 + 3 is the fourth value of source 2:
    // the -6 set by "omni Gh -6" earlier. It has survived the changes of format.
    EXPECT_EQ(Floats(x, "omni")[6 + 3], -6.f);

    // Positions: reported, or silently under "set"; "x" keeps the other
    // coordinates. The page keeps them on its controls' steps.
    Clear();
    Send(x, "source 2 xyz 1 2 3");
    // The message is looked up by its prefix instead of comparing the whole log, since a move can
    // also change the presence and send that as well.
    const auto moved = std::find_if(Out(0).begin(), Out(0).end(),
                                    [](std::string const& m) { return m.rfind("source 2 xyz ", 0) == 0; });
    ASSERT_NE(moved, Out(0).end());
    // The parsed numbers include the source index: four values, with 2 first and then x, y and z.
    // So reported[1] is x and reported[3] is z. A tolerance is needed because the position is kept
    // on the steps of the controls.
    const std::vector<float> reported = testkit::Floats(*moved);
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_NEAR(reported[1], 1.f, 0.01f);
    EXPECT_NEAR(reported[3], 3.f, 0.01f);
    Clear();
    Send(x, "set source 2 xyz 4 5 0");
    EXPECT_TRUE(All().empty());
    // Three coordinates for a source, so source 2 starts at index 3. The silent move does reach
    // this attribute, unlike the silent presence change in the earlier test, where the stored
    // value stayed.
    EXPECT_NEAR(Floats(x, "sourcespositions")[3], 4.f, 0.01f);
    Send(x, "source 2 x 6");
    const std::vector<float> after = Floats(x, "sourcespositions");
    // x is now 6 while y is still the 5 set silently before, so a message with a single coordinate
    // starts from the silent position and not from the last one sent.
    EXPECT_NEAR(after[3], 6.f, 0.01f);
    EXPECT_NEAR(after[4], 5.f, 0.01f);
}

TEST_F(Ruzo, RoomAndChannelMessagesComeBackInTheirOwnForm)
{
    t_object* x = Made("vorn.ruzo @numreverbs 2 @numspeakers 2 @numcascades 8");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        std::vector<std::string> sent;
    };
    const std::string stage1 = "channel 1 cascade 1 ";
    // Short selectors come back in full ("rev" as "reverberance", "live" as "liveness"). The
    // second row repeats the value the first one stored and must send nothing, so the order of
    // these rows matters. "live 20 99" shows that a surplus value is dropped. A filter type change
    // sends the whole stage with the type last, and an unknown type is stored as Null.
    const Case cases[] = {
        {"room 1 rev 50", {"room 1 reverberance 50"}},
        {"room 1 reverberance 50", {}},
        {"room 2 reverb modaldensity 2", {"room 2 reverb modaldensity 2"}},
        {"room 2 live 20 99", {"room 2 liveness 20"}},
        {"room 1 active 0", {"room 1 active 0"}},
        {"room 1 early start 30", {"room 1 early start 30"}},
        {"channel 2 delay 10", {"channel 2 delay 10"}},
        {"channel 1 cascade 1 type PeakingEQ",
         {stage1 + "freq 1000", stage1 + "Q 1", stage1 + "gain 0", stage1 + "type PeakingEQ"}},
        {"channel 1 cascade 1 type Foo", {stage1 + "freq 1000", stage1 + "Q 1", stage1 + "gain 0", stage1 + "type Null"}},
    };
    for (Case const& c : cases) {
        Clear();
        Send(x, c.message);
        EXPECT_EQ(Out(0), c.sent) << c.message;
        EXPECT_TRUE(Errors(x).empty()) << c.message;
    }
    EXPECT_EQ(Floats(x, "reverberance")[0], 50.f);
    EXPECT_EQ(Floats(x, "modaldensity")[1], 2.f);
    // Channel 1 keeps its 0 and only channel 2 has the 10, so the message did not spill over to
    // its neighbour.
    EXPECT_EQ(Floats(x, "delays"), (std::vector<float>{0, 10}));
}

TEST_F(Ruzo, MalformedMessagesSayWhyAndChangeNothing)
{
    t_object* x = Made("vorn.ruzo @numsources 2 @numspeakers 2 @numcascades 8");
    ASSERT_NE(x, nullptr);
    // The error lists are compared whole and in order. Some refusals give two lines, the cause
    // first and then the message as it was read. Numbers are echoed as parsed, so 1.5 comes back
    // as 1.500000 and the text ends with a space. The indices are one past the counts in the box
    // text: source 3 of 2, channel 3 of 2, cascade 9 of 8, and room 2 where there is a single
    // room.
    const std::vector<Reply> replies = {
        {"source 0 pres 10", {"invalid source index 0"}},
        {"source 3 pres 10", {"invalid source index 3"}},
        {"source 1.5 pres 10", {"unknown source message : 1.500000 pres 10 "}},
        {"source 1", {"unknown source message : 1 "}},
        {"source 1 early 40", {"unknown coordinate type", "unknown source message : 1 early 40 "}},
        {"source 1 early shape 40", {"unknown source message : 1 early shape 40 "}},
        {"source 1 pres 10 20", {"unknown coordinate type", "unknown source message : 1 pres 10 20 "}},
        {"source 1 pres high", {"unknown coordinate type", "unknown source message : 1 pres high "}},
        {"room 2 live 20", {"invalid room index 2"}},
        {"room 1 size", {"unknown room message : 1 size "}},
        {"room 1 cluster begin 10", {"unknown room message : 1 cluster begin 10 "}},
        {"room 1 colour 10", {"unknown room message : 1 colour 10 "}},
        {"channel 3 delay 10", {"invalid channel index 3"}},
        {"channel 1 cascade 9 freq 100", {"invalid cascade index 9"}},
        {"channel 1 delay 10 20", {"unknown channel message : 1 delay 10 20 "}},
        {"channel 1 cascade 1 slope 2", {"unknown channel message : 1 cascade 1 slope 2 "}},
        {"speakers ade 0 0 2", {"not enough loudspeakers positions. expected 2 loudspeakers positions"}},
        {"speaker 3 name front", {"invalid speaker index 3"}},
        {"set loudspeakers ade 0 0 2", {"unknown set message : loudspeakers ade 0 0 2 "}},
        {"set", {"unknown set message : "}},
        {"pres 10", {"invalid pres parameters"}},
        {"speakerseq 1.", {"invalid speakerseq parameters"}},
        {"bypass on", {"bad value for attribute bypass"}},
        {"numsources 5", {"could not dynamically change number of sources"}},
        {"numcascades 2", {"could not dynamically change number of cascades"}},
        {"multipleoutlets 1", {"could not dynamically change number of outlets"}},
    };
    const char* watched[] = {"pres", "sourcespositions", "speakerspositions", "delays", "outputfiltersfreq",
                             "liveness", "speakerseq", "bypass", "numsources"};
    // Taken as text before the first bad message and compared after the last one, so a value
    // changed by any of the rows and left that way is found, though not which row did it.
    std::vector<std::vector<std::string>> before;
    for (const char* a : watched)
        before.push_back(Texts(x, a));
    for (Reply const& r : replies) {
        Clear();
        Send(x, r.message);
        EXPECT_EQ(Errors(x), r.errors) << r.message;
        EXPECT_TRUE(All().empty()) << r.message;
    }
    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ(Texts(x, watched[k]), before[k]) << watched[k];
    // An equal count is taken silently.
    Clear();
    // The refusals above concern a different count. Asking for the 2 sources the box already has
    // must not be reported as an attempt to change them.
    Send(x, "numsources 2");
    EXPECT_TRUE(Errors(x).empty());
}

// The positions are read back as one flat list, x, y and z for each loudspeaker in turn.
TEST_F(Ruzo, LoudspeakerMessagesMoveTheViewAndComeBackAsOneMessage)
{
    t_object* x = Made("vorn.ruzo @numspeakers 2 @format xyz");
    ASSERT_NE(x, nullptr);
    Clear();
    Send(x, "speakers xyz 1 0 0 0 1 0");
    EXPECT_EQ(Floats(x, "speakerspositions"), (std::vector<float>{1, 0, 0, 0, 1, 0}));
    // Searched for instead of compared with the whole log: placing the loudspeakers may send other
    // messages beside this one.
    EXPECT_NE(std::find(Out(0).begin(), Out(0).end(), "speakers xyz 1 0 0 0 1 0"), Out(0).end());
    // One loudspeaker starts from the origin, not from where it was.
    Send(x, "speaker 2 x 3");
    EXPECT_EQ(Floats(x, "speakerspositions"), (std::vector<float>{1, 0, 0, 3, 0, 0}));
    Clear();
    Send(x, "set speakers xyz 2 0 0 0 2 0");
    EXPECT_EQ(Floats(x, "speakerspositions"), (std::vector<float>{2, 0, 0, 0, 2, 0}));
    // rfind with position 0 tests for a prefix. Under "set" the position attribute above has
    // changed, but no message beginning with "speakers" may leave. Other messages are not ruled
    // out here.
    for (std::string const& m : Out(0))
        EXPECT_EQ(m.rfind("speakers", 0), std::string::npos) << m;

    // With no loudspeakers there is nothing to place. The three coordinates are taken without an
    // error and without output, where a box with two loudspeakers refuses a list that is too
    // short.
    t_object* none = Made("vorn.ruzo @numspeakers 0");
    ASSERT_NE(none, nullptr);
    Clear();
    Send(none, "speakers xyz 1 2 3");
    EXPECT_TRUE(Errors(none).empty());
    EXPECT_TRUE(All().empty());
}

// ---------------------------------------------------------------- attributes

TEST_F(Ruzo, ArrayAttributesDriveThePanelElementByElement)
{
    t_object* x = Made("vorn.ruzo @numsources 2 @numreverbs 3 @numspeakers 1 @numcascades 2");
    ASSERT_NE(x, nullptr);
    Clear();
    Send(x, "pres 50 60 70");  // the surplus is ignored
    EXPECT_EQ(Out(0), (std::vector<std::string>{"source 1 pres 50", "source 2 pres 60"}));
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{50, 60}));
    // Held to the three rooms of this box: 0 becomes 1 and 5 becomes 3.
    Send(x, "reverbid 0 5");
    EXPECT_EQ(Texts(x, "reverbid"), (std::vector<std::string>{"1", "3"}));
    // One channel with two cascades gives two elements. The unknown name falls back to Null
    // without touching the valid one before it.
    Send(x, "outputfilterstype PeakingEQ Foo");
    EXPECT_EQ(Texts(x, "outputfilterstype"), (std::vector<std::string>{"PeakingEQ", "Null"}));
    // Shelves kept in the ranges of the shelf messages; a non-number refuses
    // the whole list.
    Send(x, "axis 3e38 -3e38 40 0 1 1e30 0 0 0 0 177 5657");
    EXPECT_EQ(Floats(x, "axis"), (std::vector<float>{10, -30, 30, 0, 20, 20000, 0, 0, 0, 0, 177, 5657}));
    // The bad atom sits in the second shelf, but the first must not be applied either: its first
    // value is still the 10 stored above, not the 0 given here.
    Send(x, "axis 0 0 0 0 177 5657 0 0 zero 0 177 5657");
    EXPECT_EQ(Floats(x, "axis")[0], 10.f);
    Clear();
    Send(x, "showgains 1.");  // any atom; stored, not sent
    Send(x, "mute 1");
    EXPECT_EQ(Out(0), std::vector<std::string>{"mute 1"});
    EXPECT_EQ(LongAttr(x, "showgains"), 1);
    EXPECT_EQ(LongAttr(x, "mute"), 1);
    // An attribute set with no value does nothing at all.
    Clear();
    const long before = maxhost::BoxNotificationCount(maxhost::BoxOf(x));
    Send(x, "pres");
    EXPECT_TRUE(Lines(x).empty());
    EXPECT_EQ(maxhost::BoxNotificationCount(maxhost::BoxOf(x)), before);
}

TEST_F(Ruzo, TheLoudspeakerCountChangesTheLivePanel)
{
    t_object* x = Made("vorn.ruzo @numspeakers 4");
    ASSERT_NE(x, nullptr);
    Clear();
    // Unlike numsources and numcascades, this count may change on a live box. 6 loudspeakers give
    // 6 x 3 = 18 coordinates and 6 delays, and the new channels are announced with their values.
    Send(x, "numspeakers 6");
    EXPECT_EQ(LongAttr(x, "numspeakers"), 6);
    EXPECT_EQ(Floats(x, "speakerspositions").size(), 18u);
    EXPECT_EQ(Floats(x, "delays").size(), 6u);
    EXPECT_NE(std::find(Out(0).begin(), Out(0).end(), "channel 6 delay 0"), Out(0).end());
    Clear();
    // Shows that the panel grew along with the attribute: an index beyond the old count is now
    // accepted, and the change leaves once.
    Send(x, "channel 6 delay 20");
    EXPECT_EQ(Out(0), std::vector<std::string>{"channel 6 delay 20"});
}

TEST_F(Ruzo, MistypedDropModesWarnAndReadBackTheLawInUse)
{
    t_object* x = Made("vorn.ruzo");
    ASSERT_NE(x, nullptr);
    using maxhost::Level;
    // Each row holds a message, the console level and line, and the value read back afterwards.
    // The rows with log2 between the unknown names put the other law back, so that the next fall
    // to linear is a real change and not a leftover. "Log2" shows that the names are
    // case-sensitive. The last row starts from log2 and must keep it, because a refused message
    // stores nothing.
    ExpectAnswers(x, "dropmode",
                  {{"source 1 dropmode linear", Level::warn, "", "linear"},
                   {"source 1 dropmode bogus", Level::warn, "unknown dropmode bogus: the linear law is used", "linear"},
                   {"source 1 dropmode log2", Level::warn, "", "log2"},
                   {"dropmode Log2", Level::warn, "unknown dropmode Log2: the linear law is used", "linear"},
                   {"source 1 dropmode log2", Level::warn, "", "log2"},
                   // A number is no name: refused, as the renderer refuses it.
                   {"dropmode 7", Level::error, "invalid dropmode parameters", "log2"}});
}

TEST_F(Ruzo, MistypedFilterTypesWarnAndReadBackTheNullType)
{
    t_object* x = Made("vorn.ruzo @numspeakers 1 @numcascades 1");
    ASSERT_NE(x, nullptr);
    using maxhost::Level;
    // A valid type is set before each run of bad ones, so that Null has to come from the message
    // under test. Here a number is taken as an unknown name and gives Null with a warning, where
    // "dropmode 7" is refused. "lowshelf" is unknown because of its case.
    ExpectAnswers(x, "outputfilterstype",
                  {{"channel 1 cascade 1 type PeakingEQ", Level::warn, "", "PeakingEQ"},
                   {"channel 1 cascade 1 type Peak", Level::warn, "unknown filter type Peak: the Null type is used",
                    "Null"},
                   {"channel 1 cascade 1 type LowPass", Level::warn, "", "LowPass"},
                   {"channel 1 cascade 1 type 8", Level::warn, "unknown filter type 8: the Null type is used", "Null"},
                   {"outputfilterstype lowshelf", Level::warn, "unknown filter type lowshelf: the Null type is used",
                    "Null"},
                   {"outputfilterstype HighShelf", Level::warn, "", "HighShelf"}});
    // The known names and "Null" itself pass without a word.
    Clear();
    Send(x, "channel 1 cascade 1 type Null");
    Send(x, "channel 1 cascade 1 type Gain");
    EXPECT_TRUE(Lines(x).empty());
}

// The values are set away from their defaults for source 1 alone. After "reset" the presence and
// the drop are still the ones typed while the warmth is back at 30. "resetall" then restores the
// presence, drop, drop mode and radius too. The lists are compared whole at the end, so source 2
// must be at its defaults as well.
TEST_F(Ruzo, ResetAllRestoresWhatResetLeaves)
{
    t_object* x = Made("vorn.ruzo @numsources 2");
    ASSERT_NE(x, nullptr);
    Send(x, "source 1 pres 40");
    Send(x, "source 1 drop 12");
    Send(x, "source 1 dropmode linear");
    Send(x, "source 1 radius 5");
    Send(x, "source 1 warmth 10");
    Send(x, "reset");
    EXPECT_EQ(Floats(x, "pres")[0], 40.f);
    EXPECT_EQ(Floats(x, "drop")[0], 12.f);
    EXPECT_EQ(Floats(x, "warmth")[0], 30.f);
    Send(x, "resetall");
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{90, 90}));
    EXPECT_EQ(Floats(x, "drop"), (std::vector<float>{6, 6}));
    EXPECT_EQ(Texts(x, "dropmode"), (std::vector<std::string>{"log2", "log2"}));
    EXPECT_EQ(Floats(x, "radius"), (std::vector<float>{1, 1}));
}

// The scene view's angles set from the patch or restored reach the renderer
// once each, as the other source values do (the glue stores them in the
// record before the panel reports them).
TEST_F(Ruzo, AnglesSetAsAttributesOrRestoredLeaveOnce)
{
    struct Case {
        const char* message;
        // The box is kept from row to row, so a row sends only what differs from the row before.
        // In "yaw 10 200" source 1 already stands at 10 and stays silent. "aperture 40 80" sends
        // source 1 alone, since source 2 already holds 80. An aperture of 5 is raised to 10.
        std::vector<std::string> sent;
    } const cases[] = {
        {"yaw 10 -20", {"source 1 yaw 10", "source 2 yaw -20"}},
        {"yaw 10 200", {"source 2 yaw -180"}},  // clipped to 180, which the view reads as -180
        {"aperture 40 80", {"source 1 aperture 40"}},
        {"aperture 40 5", {"source 2 aperture 10"}},
        {"pitch 0 30", {"source 2 pitch 30"}},
    };
    t_object* x = Made("vorn.ruzo @numsources 2");
    ASSERT_NE(x, nullptr);
    for (auto const& c : cases) {
        Clear();
        Send(x, c.message);
        EXPECT_EQ(Out(0), c.sent) << c.message;
    }
    // A restore into an operator at the defaults sends the angles it changes.
    long ac = 0;
    t_atom* av = nullptr;
    // getvalueof allocates the state and hands it over. The same atoms feed both restores below,
    // so they are freed after the loop.
    ASSERT_EQ(reinterpret_cast<long>(object_method(x, gensym("getvalueof"), &ac, &av)), MAX_ERR_NONE);
    // The state can come back by two entry points, and both must give the same result. setvalueof
    // takes the count and the atoms as plain arguments, while recallpreset is sent as a typed
    // message with an atom list.
    for (const char* restore : {"setvalueof", "recallpreset"}) {
        // A new box for each restore: it must start at the defaults, or the second pass would find
        // the angles in place and send nothing. Made also moves the logs to it.
        t_object* y = Made("vorn.ruzo @numsources 2");
        ASSERT_NE(y, nullptr);
        Clear();
        if (std::string(restore) == "setvalueof")
            object_method(y, gensym(restore), ac, av);
        else
            object_method_typed(y, gensym(restore), ac, av, nullptr);
        // Part of the work of a restore can be waiting on the main queue, so the queue is run
        // before the outlets and attributes are read.
        maxhost::DrainMainQueue();
        // The state also holds values that are not angles, so the log is filtered. The order is
        // part of the check: apertures before yaws, sources in turn. The pitch is not collected.
        std::vector<std::string> angles;
        for (auto const& m : Out(0))
            if (m.find(" yaw ") != std::string::npos || m.find(" aperture ") != std::string::npos)
                angles.push_back(m);
        EXPECT_EQ(angles, (std::vector<std::string>{"source 1 aperture 40", "source 2 aperture 10",
                                                     "source 1 yaw 10", "source 2 yaw -180"}))
            << restore;
        EXPECT_EQ(Floats(y, "yaw"), (std::vector<float>{10, -180})) << restore;
    }
    sysmem_freeptr(av);
    // A "wfs" operator holds and sends yaw in [0, 360): the view's angle past
    // 180 reaches the page as the same direction, not clamped to 180.
    t_object* w = Made("vorn.ruzo @numsources 2 @format wfs");
    ASSERT_NE(w, nullptr);
    Clear();
    Send(w, "yaw -90 -45");
    Send(w, "pres 90 90");  // unchanged; its worker lets the page's reports in
    // -90 becomes 270 and -45 becomes 315. The unchanged presences add nothing to the list.
    EXPECT_EQ(Out(0), (std::vector<std::string>{"source 1 yaw 270", "source 2 yaw 315"}));
    EXPECT_EQ(Floats(w, "yaw"), (std::vector<float>{270, 315}));
    // Restored, the stored angles past 180 are not clipped to 180.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(reinterpret_cast<long>(object_method(w, gensym("getvalueof"), &ac, &av)), MAX_ERR_NONE);
    for (const char* restore : {"setvalueof", "recallpreset"}) {
        t_object* v = Made("vorn.ruzo @numsources 2 @format wfs");
        ASSERT_NE(v, nullptr);
        if (std::string(restore) == "setvalueof")
            object_method(v, gensym(restore), ac, av);
        else
            object_method_typed(v, gensym(restore), ac, av, nullptr);
        maxhost::DrainMainQueue();
        EXPECT_EQ(Floats(v, "yaw"), (std::vector<float>{270, 315})) << restore;
    }
    sysmem_freeptr(av);
}

// A stage value past a knob's range is held, shown and sent as the knob takes
// it, also when it is given again or set silently and sent later by "bang".
TEST_F(Ruzo, OutputStageValuesPastTheKnobsAreKeptAsTheKnobsShowThem)
{
    struct Case {
        const char* message;
        const char* attribute;
        size_t element;  // channel-major
        float held;
        const char* sent;
    } const cases[] = {
        {"channel 1 cascade 1 freq 10", "outputfiltersfreq", 0, 50, "channel 1 cascade 1 freq 50"},
        {"channel 1 cascade 2 Q 30", "outputfiltersQ", 1, 25, "channel 1 cascade 2 Q 25"},
        {"channel 2 cascade 1 gain -50", "outputfiltersgain", 2, -30, "channel 2 cascade 1 gain -30"},
        {"channel 2 cascade 2 freq 1234.56", "outputfiltersfreq", 3, 1234.6f, "channel 2 cascade 2 freq 1234.6"},
    };
    for (const char* how : {"", "set "}) {
        t_object* x = Made("vorn.ruzo @numspeakers 2 @numcascades 2");
        ASSERT_NE(x, nullptr);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(how) + c.message);
            // The second pass gives the raw value again when the knob already holds the corrected
            // one. Raw 10 differs from the held 50, but this must not let a 10 out.
            for (int twice = 0; twice < 2; ++twice) {
                Clear();
                Send(x, std::string(how) + c.message);
                // Whatever leaves for this value is the knob's value.
                std::string const key(c.sent, std::string(c.sent).rfind(' '));
                // The key is the expected message without its number, for example "channel 1
                // cascade 1 freq". Nothing has to leave at this point, but whatever does leave for
                // this stage value must carry the corrected number. The "bang" below is what makes
                // its presence compulsory.
                for (auto const& m : Out(0))
                    if (m.rfind(key + " ", 0) == 0)
                        EXPECT_EQ(m, c.sent);
            }
            Clear();
            Send(x, "bang");
            auto const& out = Out(0);
            EXPECT_NE(std::find(out.begin(), out.end(), c.sent), out.end());
            if (*how == 0)  // "set" leaves the attribute as it was
                EXPECT_NEAR(Floats(x, c.attribute).at(c.element), c.held, 1e-3f);
        }
    }
}

TEST_F(Ruzo, ThePattrStateCarriesTheSceneToAnotherOperator)
{
    t_object* a = Made("vorn.ruzo @numsources 2 @numreverbs 3");
    // Built with Created so that the logs stay on operator a. Only the attributes and errors of b
    // are read.
    t_object* b = Created("vorn.ruzo @numsources 2 @numreverbs 3");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Send(a, "source 2 pres 40");
    Send(a, "source 2 reverb 3");
    Send(a, "room 3 live 10");
    // Room 1 shorter than b's defaults: the values that bound one another come back.
    for (char const* m : {"room 1 early start 5", "room 1 early end 10", "room 1 cluster start 12",
                          "room 1 cluster end 30", "room 1 reverb start 40"})
        Send(a, m);
    // 4 m away the distance law has brought source 1 from 90 down to 54.
    Send(a, "source 1 aed 0 0 4");
    ASSERT_NEAR(Floats(a, "pres")[0], 54.f, 1e-3f);
    long ac = 0;
    t_atom* av = nullptr;
    ASSERT_EQ(reinterpret_cast<long>(object_method(a, gensym("getvalueof"), &ac, &av)), MAX_ERR_NONE);
    ASSERT_GT(ac, 0);
    // Placing b's source 1, still 1 m away, must not run the law on the
    // presence restored with it: the stored presences come back.
    for (const char* restore : {"setvalueof", "recallpreset"}) {
        // Puts source 1 back at 1 m before each restore. After the first pass it stands at 4 m, so
        // without this the second restore would not move it and could not trigger the distance
        // law.
        Send(b, "source 1 aed 0 0 1");
        if (std::string(restore) == "setvalueof")
            object_method(b, gensym(restore), ac, av);
        else
            object_method_typed(b, gensym(restore), ac, av, nullptr);
        maxhost::DrainMainQueue();
        EXPECT_NEAR(Floats(b, "pres")[0], 54.f, 1e-3f) << restore;
        EXPECT_EQ(Floats(b, "pres")[1], 40.f) << restore;
        // Azimuth 0 at 4 m lies on the y axis, so the distance shows up in the second coordinate.
        EXPECT_NEAR(Floats(b, "sourcespositions")[1], 4.f, 1e-2f) << restore;
        std::vector<float> times;
        // The loop variable a hides the operator a inside this loop. Index 0 is room 1, whose
        // times are compared in increasing order.
        for (char const* a : {"early_start", "early_end", "cluster_start", "cluster_end", "reverb_start"})
            times.push_back(Floats(b, a)[0]);
        EXPECT_EQ(times, (std::vector<float>{5, 10, 12, 30, 40})) << restore;
    }
    sysmem_freeptr(av);
    EXPECT_EQ(Texts(b, "reverbid"), (std::vector<std::string>{"1", "3"}));  // 1-based both ways
    EXPECT_EQ(Floats(b, "liveness")[2], 10.f);
    EXPECT_TRUE(Errors(b).empty());
}

// With the automatic alignment on, placing the loudspeakers sets their delays;
// delays typed afterwards are part of the state and come back over it.
TEST_F(Ruzo, ARestoreBringsBackDelaysTypedOverTheAutomaticAlignment)
{
    const char* box = "vorn.ruzo @numspeakers 3 @automaticspeakerstimealignment 1";
    t_object* a = Made(box);
    ASSERT_NE(a, nullptr);
    // The loudspeakers stand at 1, 3 and 1 m. With the alignment on, this message sets the delays,
    // so it has to come before the typed ones or it would overwrite them.
    Send(a, "speakers xyz 1 0 0 0 3 0 -1 0 0");
    Send(a, "channel 1 delay 2.5");
    Send(a, "channel 3 delay 9");
    // The delay of channel 2 is not typed, so the list mixes two typed values with one from the
    // alignment. The assertions check that typing one delay did not make the alignment run over
    // the other.
    std::vector<float> const typed = Floats(a, "delays");
    ASSERT_EQ(typed[0], 2.5f);
    ASSERT_EQ(typed[2], 9.f);
    long ac = 0;
    t_atom* av = nullptr;
    ASSERT_EQ(reinterpret_cast<long>(object_method(a, gensym("getvalueof"), &ac, &av)), MAX_ERR_NONE);
    for (const char* restore : {"setvalueof", "recallpreset"}) {
        // The new box has the alignment on as well, so restoring the positions can compute delays
        // again. The list matches only if the stored delays are applied after that.
        t_object* b = Made(box);
        ASSERT_NE(b, nullptr);
        if (std::string(restore) == "setvalueof")
            object_method(b, gensym(restore), ac, av);
        else
            object_method_typed(b, gensym(restore), ac, av, nullptr);
        maxhost::DrainMainQueue();
        EXPECT_EQ(Floats(b, "delays"), typed) << restore;
        EXPECT_EQ(Floats(b, "speakerspositions"), Floats(a, "speakerspositions")) << restore;
    }
    sysmem_freeptr(av);
}

// Releasing a solo gives the sources back the mutes saved when it went on: a
// restore over a solo must set the stored mutes after the stored solos.
TEST_F(Ruzo, ARestoreOverASoloBringsBackTheStoredMutes)
{
    struct Case {
        const char* stored;             // set before the state is taken
        std::vector<const char*> over;  // set before it is restored
        std::vector<float> mute, solo;
    } const cases[] = {
        {"sourcemute 0 0 0", {"sourcemute 1 0 1", "sourcesolo 0 1 0"}, {0, 0, 0}, {0, 0, 0}},
        {"sourcemute 1 0 0", {"sourcemute 0 1 1", "sourcesolo 1 0 0"}, {1, 0, 0}, {0, 0, 0}},
        {"sourcesolo 0 1 0", {"sourcesolo 0 0 0", "sourcemute 0 0 1"}, {1, 0, 1}, {0, 1, 0}},
    };
    for (auto const& c : cases) {
        for (const char* restore : {"setvalueof", "recallpreset"}) {
            SCOPED_TRACE(std::string(c.stored) + " / " + c.over[0] + ", " + restore);
            t_object* x = Made("vorn.ruzo @numsources 3");
            ASSERT_NE(x, nullptr);
            Send(x, c.stored);
            maxhost::DrainMainQueue();
            // Checks the starting point, above all for the third row, where the mutes come from
            // the solo and not from a mute message.
            ASSERT_EQ(Floats(x, "sourcemute"), c.mute);
            long ac = 0;
            t_atom* av = nullptr;
            ASSERT_EQ(reinterpret_cast<long>(object_method(x, gensym("getvalueof"), &ac, &av)), MAX_ERR_NONE);
            for (const char* m : c.over) {
                Send(x, m);
                // Run after each message, so that the mutes are settled before the solo goes on
                // and saves them.
                maxhost::DrainMainQueue();
            }
            // From here on the log holds just what the restore sends, which the loop at the end
            // relies on.
            Clear();
            if (std::string(restore) == "setvalueof")
                object_method(x, gensym(restore), ac, av);
            else
                object_method_typed(x, gensym(restore), ac, av, nullptr);
            // Freed before the queue is run, so whatever the restore leaves for later must not
            // read these atoms any more.
            sysmem_freeptr(av);
            maxhost::DrainMainQueue();
            EXPECT_EQ(Floats(x, "sourcemute"), c.mute);
            EXPECT_EQ(Floats(x, "sourcesolo"), c.solo);
            // The renderer is left with the stored mutes too.
            for (size_t i = 0; i < c.mute.size(); ++i) {
                std::string const key = "source " + std::to_string(i + 1) + " mute ";
                std::string last;
                // Keeps the last mute message for the source, since a restore may send an
                // intermediate value first and the last one is what the renderer ends up with.
                // When none was sent there is nothing to compare.
                for (auto const& m : Out(0))
                    if (m.rfind(key, 0) == 0)
                        last = m;
                if (!last.empty())
                    EXPECT_EQ(last, key + (c.mute[i] != 0 ? "1" : "0"));
            }
        }
    }
}

// The same for the resets: a solo released by them must not bring back the
// mutes saved when it went on.
TEST_F(Ruzo, AResetOverASoloLeavesEverySourceUnmuted)
{
    for (const char* reset : {"reset", "resetall"}) {
        SCOPED_TRACE(reset);
        t_object* x = Made("vorn.ruzo @numsources 3");
        ASSERT_NE(x, nullptr);
        // The solo goes on while 1 0 1 is in force, so that is what it saves. The mutes are then
        // cleared with the solo still on. A reset that releases the solo last would bring 1 0 1
        // back, and the check for zeros would fail.
        for (const char* m : {"sourcemute 1 0 1", "sourcesolo 0 1 0", "sourcemute 0 0 0"}) {
            Send(x, m);
            maxhost::DrainMainQueue();
        }
        ASSERT_EQ(Floats(x, "sourcesolo"), (std::vector<float>{0, 1, 0}));
        Send(x, reset);
        maxhost::DrainMainQueue();
        EXPECT_EQ(Floats(x, "sourcemute"), (std::vector<float>{0, 0, 0}));
        EXPECT_EQ(Floats(x, "sourcesolo"), (std::vector<float>{0, 0, 0}));
    }
}

TEST_F(Ruzo, ARestoreOrAnArrayInEditAllModeGivesEverySourceItsOwnValue)
{
    t_object* x = Made("vorn.ruzo @numsources 3");
    ASSERT_NE(x, nullptr);
    // The state is taken with presences 90 40 90 and warmths 30 30 10, and the two values are then
    // put back to 90 and 30. The sources differ in the stored state, so a restore that spread an
    // edit would leave them equal and be noticed.
    Send(x, "source 2 pres 40");
    Send(x, "source 3 warmth 10");
    long ac = 0;
    t_atom* av = nullptr;
    ASSERT_EQ(reinterpret_cast<long>(object_method(x, gensym("getvalueof"), &ac, &av)), MAX_ERR_NONE);
    Send(x, "source 2 pres 90");
    Send(x, "source 3 warmth 30");
    PressKey(x, 'a', 2L /* control */);  // edit-all on: one edit goes to every source
    // Called with edit-all on. If each restored element went through as an ordinary edit, the last
    // source would overwrite the others and the presences would end as 90 90 90 instead of 90 40
    // 90.
    object_method(x, gensym("setvalueof"), ac, av);
    sysmem_freeptr(av);
    maxhost::DrainMainQueue();
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{90, 40, 90}));
    EXPECT_EQ(Floats(x, "warmth"), (std::vector<float>{30, 30, 10}));
    // So does an array attribute, which names every source's value.
    Send(x, "pres 10 20 30");
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{10, 20, 30}));
    // The mode itself stays on.
    Send(x, "source 1 warmth 20");
    EXPECT_EQ(Floats(x, "warmth"), (std::vector<float>{20, 20, 20}));
}

TEST_F(Ruzo, MultipleOutletsSortTheMessages)
{
    t_object* x = Made("vorn.ruzo @multipleoutlets 1 @numspeakers 1 @format xyz");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        size_t outlet;
        const char* first;
    };
    // Only the first message on the outlet is compared, because one change can send several: a new
    // gain sends its stage beginning with the frequency, so that is what comes first.
    const Case cases[] = {
        {"source 1 pres 50", 0, "source 1 pres 50"},  {"room 1 live 20", 1, "room 1 liveness 20"},
        {"source 1 xyz 2 0 0", 2, "source 1 xyz 2 0 0"}, {"speakers xyz 0 2 0", 3, "speakers xyz 0 2 0"},
        {"channel 1 cascade 1 gain 3", 4, "channel 1 cascade 1 freq 1000"},
        {"channel 1 delay 4", 5, "channel 1 delay 4"},  {"speakerseq 1", 0, "speakerseq 1"},
    };
    for (Case const& c : cases) {
        Clear();
        Send(x, c.message);
        ASSERT_FALSE(Out(c.outlet).empty()) << c.message;
        EXPECT_EQ(Out(c.outlet).front(), c.first) << c.message;
        // Runs over the seven outlets for messages and leaves out the last one, the dumpout.
        for (size_t k = 0; k < 7; ++k)
            if (k != c.outlet && !(k == 0 && c.outlet == 2)) {  // a move may also change presence
                EXPECT_TRUE(Out(k).empty()) << c.message << " outlet " << k;
            }
    }
}

// ---------------------------------------------------------------- window

TEST_F(Ruzo, OpenShowsTheWindowWhateverItsArgumentsAndCloseHidesIt)
{
    t_object* x = Made("vorn.ruzo @numsources 3");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(WindowState(x), 0);
    // The window must open in each case, also when the arguments are refused: "open room 0" and
    // "open foo" print their line and still end in state 2. A surplus number, as in "source 1 2",
    // is accepted.
    const std::vector<Reply> replies = {
        {"open source 3", {}},
        {"open room 0", {"invalid room index 0"}},
        {"open foo", {"unknown open message : foo "}},
        {"open source 1 2", {}},
        {"open options", {}},
    };
    for (Reply const& r : replies) {
        // Closed before each message, so that state 2 afterwards comes from this message and not
        // from the one before. Both the closing and the opening are finished by running the main
        // queue.
        Send(x, "wclose");
        maxhost::DrainMainQueue();
        Clear();
        Send(x, r.message);
        maxhost::DrainMainQueue();
        EXPECT_EQ(Errors(x), r.errors) << r.message;
        EXPECT_EQ(WindowState(x), 2) << r.message;
    }
    // A double click opens it too.
    Send(x, "wclose");
    maxhost::DrainMainQueue();
    object_method(x, gensym("dblclick"));
    maxhost::DrainMainQueue();
    EXPECT_EQ(WindowState(x), 2);
    // Control-W in the panel closes its window and sends nothing.
    Clear();
    PressKey(x, 'w', 2L /* control */);
    // A window closed from the keyboard reads 1, while the box started at 0 before it had been
    // opened.
    EXPECT_EQ(WindowState(x), 1);
    EXPECT_TRUE(All().empty());
}

// A right-click or Ctrl-click on the panel's scene view (right of the pages,
// below the title bar) asks for the options menu: with no display it is
// refused with one line each time, never a crash.
TEST_F(Ruzo, MenuGesturesOnTheSceneWithoutADisplayAreRefusedWithALine)
{
    // The refusal happens only without a display, so with one the test would meet a real menu. The
    // pointer is tested before the character, since getenv returns null for an unset variable.
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) GTEST_SKIP() << "a display is given";
    t_object* x = Made("vorn.ruzo");
    ASSERT_NE(x, nullptr);
    Send(x, "open");
    maxhost::DrainMainQueue();
    // The point (976, 246), within the panel of 1180 by 440: 200 pixels into the scene view both
    // ways.
    const double px = 776 + 200, py = 22 + 24 + 200;
    testkit::ExpectEachMenuClickRefusedOnce(x, px, py);
}

TEST_F(Ruzo, AClickOnTheOptionsPageLeavesAsTheOptionsMessage)
{
    t_object* x = Made("vorn.ruzo");
    ASSERT_NE(x, nullptr);
    Send(x, "open options");
    maxhost::DrainMainQueue();
    Clear();
    // The "Speakers equalization" toggle: the window's title bar is the top 22
    // rows, the tabs sit 8 pixels in, their bar is 24 high.
    const double tx = 8 + 64 + 10, ty = 22 + 24 + 184 + 10;
    ASSERT_TRUE(Click(x, tx, ty));
    EXPECT_EQ(Out(0), std::vector<std::string>{"speakerseq 1"});
    EXPECT_EQ(LongAttr(x, "speakerseq"), 1);
    Clear();
    // The same point again must switch the option back off, which shows that the click toggles the
    // value instead of just setting it.
    ASSERT_TRUE(Click(x, tx, ty));
    EXPECT_EQ(Out(0), std::vector<std::string>{"speakerseq 0"});
}

// The panel's size as its snapshot hook reports it.
std::pair<long, long> PanelSize(t_object* x)
{
    long w = 0, h = 0;
    // Given no pixel buffer and a length of 0, the call is used just for the size it writes back.
    // If it wrote nothing, the zeros above would be returned and match none of the sizes expected
    // below.
    object_method(x, gensym("snapshot"), static_cast<uint32_t*>(nullptr), 0L, &w, &h);
    return {w, h};
}

TEST_F(Ruzo, ViewerOnlyShowsTheSceneViewAtTheWindowSize)
{
    t_object* x = Made("vorn.ruzo");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(PanelSize(x), (std::pair<long, long>{1180, 440}));
    // Sent in full mode, the size is stored without effect and then applies as soon as "vieweronly
    // 1" arrives, giving 300 by 300.
    Send(x, "windowsize 300");
    EXPECT_EQ(PanelSize(x), (std::pair<long, long>{1180, 440}));  // no visible effect in full mode
    Send(x, "vieweronly 1");
    EXPECT_EQ(PanelSize(x), (std::pair<long, long>{300, 300}));
    Send(x, "windowsize 500");
    EXPECT_EQ(PanelSize(x), (std::pair<long, long>{500, 500}));
    // Only the console is emptied, not the logs, so the check on All() at the end covers the whole
    // test.
    maxhost::ClearConsole();
    Send(x, "windowsize big");
    EXPECT_EQ(Errors(x), std::vector<std::string>{"bad value for attribute windowsize"});
    // The refused value leaves the 500 in force instead of falling back to a default size.
    EXPECT_EQ(PanelSize(x), (std::pair<long, long>{500, 500}));
    Send(x, "vieweronly 0");
    EXPECT_EQ(PanelSize(x), (std::pair<long, long>{1180, 440}));
    EXPECT_TRUE(All().empty());
}

TEST_F(Ruzo, FreeingWithTheWindowOnScreenLeavesNothingBehind)
{
    // Uses New, since the test frees the box itself in the middle. No outlet is tapped.
    t_object* x = New("vorn.ruzo");
    ASSERT_NE(x, nullptr);
    Send(x, "open");
    maxhost::DrainMainQueue();
    ASSERT_EQ(WindowState(x), 2);
    // The window still shows the panel: it must let go of it before the panel goes.
    Free(x);
    // Runs what is still queued after the box is gone: work that refers to the freed panel would
    // show here. The second box then checks that a window can still be opened.
    maxhost::DrainMainQueue();
    t_object* again = New("vorn.ruzo");
    ASSERT_NE(again, nullptr);
    Send(again, "open");
    maxhost::DrainMainQueue();
    EXPECT_EQ(WindowState(again), 2);
}

// ---------------------------------------------------------------- the renderer

using vorntest::Applied;

TEST_F(Ruzo, TheRendererTakesEveryMessageTheOperatorSends)
{
    // Both boxes get the same counts, so an index valid for the operator is valid for the renderer
    // too.
    t_object* op = Made("vorn.ruzo @numsources 2 @numreverbs 2 @numspeakers 4 @numcascades 2");
    t_object* renderer = Created("vorn.vorn~ @numsources 2 @numreverbs 2 @numspeakers 4 @numcascades 2");
    ASSERT_NE(op, nullptr);
    ASSERT_NE(renderer, nullptr);
    std::string reason;
    ASSERT_TRUE(maxhost::Connect(op, 0, renderer, 0, reason)) << reason;
    // Empties the console after connecting, since the check on the renderer's lines further down
    // expects none at all from here on.
    maxhost::ClearConsole();
    Send(op, "source 2 pres 60");
    Send(op, "source 1 reverb 2");
    Send(op, "room 2 live 20");
    Send(op, "channel 3 delay 7");
    Send(op, "channel 1 cascade 2 gain 6");
    Send(op, "speakerseq 1");
    Send(op, "source 1 xyz 1 2 0");
    auto const& p = Applied(renderer);
    // Messages count from 1 and these arrays from 0: source 2 is index 1, and room 2 is stored as
    // 1. The filter gain is indexed by channel and then cascade, so "channel 1 cascade 2" is
    // [0][1].
    EXPECT_EQ(p.sourcePresence[1], 60.f);
    EXPECT_EQ(p.sourceRoom[0], 1u);
    EXPECT_EQ(p.liveness[1], 20.f);
    // The delays are read from the renderer behind the object instead of from the applied
    // parameters, hence the cast to its struct.
    EXPECT_EQ(reinterpret_cast<vorn_vorn_t*>(renderer)->renderer->GetRenderer().GetOutputDelays()[2], 7.f);
    EXPECT_EQ(p.filterGain[0][1], 6.f);
    EXPECT_TRUE(p.equalizerOn);
    EXPECT_NEAR(p.sourcePosition[0].x, 1.f, 0.01f);
    EXPECT_NEAR(p.sourcePosition[0].y, 2.f, 0.01f);
    // The whole state, as "bang" sends it, is taken without a complaint.
    Send(op, "bang");
    EXPECT_EQ(Lines(renderer), std::vector<std::string>{});
    EXPECT_TRUE(Errors(op).empty());
}

#ifdef VORNHOST_EXE
// Compiled only when the build names the host program. It runs a whole patch in a separate process
// and judges it by its exit code and its log, so the fixture's taps are not used.
TEST(RuzoInVornhost, ThePatchRunsAndPrintsTheOperatorsMessages)
{
    testkit::HostRun host("ruzo-vornhost");
    // The patch connects the operator's first outlet to the renderer and also prints it. The three
    // messages fall at 0.01, 0.02 and 0.03, well within the duration of 0.1, so there is time left
    // for their output to appear.
    EXPECT_EQ(host.Run(VORNHOST_EXE, "duration 0.1\n"
                                     "noise src 0.1 3\n"
                                     "obj op vorn.ruzo @numspeakers 2\n"
                                     "obj vorn vorn.vorn~ @numspeakers 2\n"
                                     "output out out.wav 2\n"
                                     "connect src 0 vorn 0\nconnect vorn 0 out 0\nconnect vorn 1 out 1\n"
                                     "connect op 0 vorn 0\n"
                                     "print op 0\n"
                                     "at 0.01 op source 1 pres 60\n"
                                     "at 0.02 op room 1 rev 80\n"
                                     "at 0.03 op speakers xyz 1 0 0 0 1 0\n"),
              0)
        << host.Log();
    const std::string log = host.Log();
    EXPECT_NE(log.find("op.0: source 1 pres 60"), std::string::npos) << log;
    EXPECT_NE(log.find("op.0: room 1 reverberance 80"), std::string::npos) << log;
    // Delivered on the scheduler thread, the loudspeakers still reach the view on the main thread.
    EXPECT_NE(log.find("op.0: speakers ade"), std::string::npos) << log;
    // Searches the log of the whole run, so an error line from the renderer or from the host fails
    // the test as well.
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}
#endif

}  // namespace
