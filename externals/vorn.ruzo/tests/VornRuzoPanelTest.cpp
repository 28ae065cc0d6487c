// vorn.ruzo with its object code registered in this process, so the tests
// can edit the panel as a user does (page setters with notification, a drag
// in the scene view) and see what leaves the outlets and what is stored.
#include "../MaxVornRuzoComponentListener.h"
#include "../VornRuzo.h"
#include "VornRuzoComponent.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fixture for tests that drive a live panel object. New builds the object from box text and taps
// its outlets, Settle discards what creation or an earlier step caused, and Sent, Errors and
// Notifications then show the effect of one edit. Panel edits are queued, so a test calls
// PumpPanel before looking at the result; calls made directly on the component listener take
// effect at once and need no pump.
class RuzoPanel : public ::testing::Test {
protected:
    // Runs once before the first test. The class has to be registered by then, because New looks
    // it up by the name at the start of the box text.
    static void SetUpTestSuite()
    {
        maxhost::Init();
        vorn_ruzo_setup();
    }

    void TearDown() override
    {
        // The taps capture this fixture, so the objects are freed here while it still exists.
        // Draining the queue and clearing the console come after that, so that leftovers from
        // freeing do not reach the next test.
        for (t_object* o : objects)
            maxhost::FreeObject(o);
        maxhost::DrainMainQueue();
        maxhost::ClearConsole();
    }

    // Returns null after a recorded failure if the object can't be made, so callers assert on the
    // result before using it. The object is owned by the fixture and must not be freed by the
    // test.
    vorn_ruzo_t* New(std::string const& text)
    {
        std::string reason;
        t_object* o = maxhost::NewObjectFromText(text, reason);
        EXPECT_NE(o, nullptr) << reason;
        if (!o)
            return nullptr;
        objects.push_back(o);
        auto* x = reinterpret_cast<vorn_ruzo_t*>(o);
        // Each tap keeps its own copy of k, so a message is stored with the outlet it left from.
        // The text is the selector, followed by a space and the atoms if there are any.
        for (long k = 0; k < maxhost::NumOutlets(o); ++k)
            maxhost::TapOutlet(o, k, [this, k](t_symbol* s, long ac, const t_atom* av) {
                out.push_back({k, std::string(s->s_name) + (ac ? " " + maxhost::AtomsToText(ac, av) : ""), ac});
            });
        return x;
    }

    // Delivers the panel's queued reports, then forgets what left earlier.
    void Settle()
    {
        // The pump has to come first: cleared the other way round, pending reports would land in
        // the list and count as results of the next edit.
        vornruzo::PumpPanel();
        out.clear();
        maxhost::ClearConsole();
    }

    // Texts in the order they left; a negative outlet means all outlets, as with the default.
    std::vector<std::string> Sent(long outlet = -1) const
    {
        std::vector<std::string> texts;
        for (auto const& m : out)
            if (outlet < 0 || m.outlet == outlet)
                texts.push_back(m.text);
        return texts;
    }

    static std::vector<std::string> Errors(vorn_ruzo_t* x)
    {
        std::vector<std::string> lines;
        for (auto const& e : maxhost::ConsoleEntriesFor(x))
            if (e.level == maxhost::Level::error)
                lines.push_back(e.text);
        return lines;
    }

    // A running total for the box, so tests take the value before an edit and compare.
    static long Notifications(vorn_ruzo_t* x) { return maxhost::BoxNotificationCount(x->v.box); }

    struct Message {
        long outlet;
        std::string text;
        long atoms;
    };
    // Shared by all objects of a test: with two objects alive, a message does not tell which one
    // sent it.
    std::vector<Message> out;
    std::vector<t_object*> objects;
};

TEST_F(RuzoPanel, PageEditsLeaveAsMessagesAndAreStored)
{
    vorn_ruzo_t* x = New("vorn.ruzo @numsources 2 @numreverbs 2 @numspeakers 2 @numcascades 2");
    ASSERT_NE(x, nullptr);
    VornRuzoComponent& panel = *x->component;
    // One edit and the exact list of messages expected from it, in order; an empty list means that
    // nothing may leave.
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::vector<std::string> sent;
    };
    // Pages and channels count from 0 in the calls and from 1 in the messages, so GetSourcePage(1)
    // gives "source 2". One stage gain edit sends all four values of that stage. The cases share
    // one panel and their order matters: the delay case leaves 5 on channel 2, which the alignment
    // case at the end turns back into 0.
    const Case cases[] = {
        {"presence", [&] { panel.GetSourcePage(1).SetSourcePresence(60, true); }, {"source 2 pres 60"}},
        {"silent presence", [&] { panel.GetSourcePage(1).SetSourcePresence(70, false); }, {}},
        {"air", [&] { panel.GetSourcePage(0).SetAirAbsorption(false, true); }, {"source 1 air 0"}},
        {"drop mode", [&] { panel.GetSourcePage(0).SetDropMode(Vorn::Ruzo::Linear, false); },
         {"source 1 dropmode linear"}},
        {"liveness", [&] { panel.GetRoomPage(1).SetLiveness(20, true); }, {"room 2 liveness 20"}},
        {"active", [&] { panel.GetRoomPage(0).SetActive(false, true); }, {"room 1 active 0"}},
        {"delay", [&] { panel.GetOutputPage().SetDelay(1, 5, true); }, {"channel 2 delay 5"}},
        {"stage gain", [&] { panel.GetOutputPage().SetdBGain(1, 1, 6, true); },
         {"channel 2 cascade 2 freq 1000", "channel 2 cascade 2 Q 1", "channel 2 cascade 2 gain 6",
          "channel 2 cascade 2 type Null"}},
        {"speakers eq", [&] { panel.GetOptionsPage().EnableSpeakersEqualizer(true, true); }, {"speakerseq 1"}},
        {"bypass", [&] { panel.GetOptionsPage().BypassVorn(true, true); }, {"bypass 1"}},
        // Display options and alignment are stored only.
        {"show gains", [&] { panel.GetOptionsPage().ShowInputOutputGains(true, true); }, {}},
        {"criteria", [&] { panel.GetOptionsPage().DisplayAcousticalCriteria(true, true); }, {}},
        // The option itself is not sent; the delays it derives from the positions are.
        {"automatic alignment", [&] { panel.GetOptionsPage().EnableAutomaticSpeakersTimeAlignment(true, true); },
         {"channel 2 delay 0"}},
    };
    for (Case const& c : cases) {
        Settle();
        // Read after Settle, so notifications from creation or from the previous case are not
        // counted for this one.
        const long before = Notifications(x);
        c.edit();
        vornruzo::PumpPanel();
        EXPECT_EQ(Sent(), c.sent) << c.what;
        // For edits that send nothing, the notification count is left unchecked.
        if (!c.sent.empty()) {
            EXPECT_GT(Notifications(x), before) << c.what;
        }
        EXPECT_TRUE(Errors(x).empty()) << c.what;
    }
    EXPECT_EQ(x->pres[1], 60.f);  // the silent edit is not stored
    EXPECT_EQ(x->sourceairabsorption[0], 0);
    EXPECT_EQ(x->dropmode[0], gensym("linear"));
    EXPECT_EQ(x->liveness[1], 20.f);
    EXPECT_EQ(x->roomactive[0], 0);
    // The 5 from the delay case was stored and then replaced by the alignment.
    EXPECT_EQ(x->delays[1], 0.f);
    // Stage values lie channel by channel: channel index times numcascades plus stage index, here
    // 1 * 2 + 1 = 3.
    EXPECT_EQ(x->outputfiltersgain[1 * 2 + 1], 6.f);
    EXPECT_EQ(x->speakerseq, 1);
    EXPECT_EQ(x->bypass, 1);
    EXPECT_EQ(x->showgains, 1);
    EXPECT_EQ(x->showcriteria, 1);
    EXPECT_EQ(x->automaticspeakerstimealignment, 1);
}

TEST_F(RuzoPanel, SoloIsStoredAndLeavesOnlyAsTheMuteOfEverySource)
{
    vorn_ruzo_t* x = New("vorn.ruzo @numsources 3");
    ASSERT_NE(x, nullptr);
    Settle();
    x->component->GetSourcePage(1).SetSolo(true, true);
    vornruzo::PumpPanel();
    // Only mute values leave, the soloed source's possibly twice.
    const std::vector<std::string> sent = Sent();
    // An assertion rather than an expectation, because the range of three elements below would run
    // past the end of a shorter list.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
              (std::vector<std::string>{"source 1 mute 1", "source 2 mute 0", "source 3 mute 1"}));
    // Also covers messages after the third, and so shows that no solo message leaves.
    for (std::string const& m : sent)
        EXPECT_NE(m.find(" mute "), std::string::npos) << m;
    // The solo flag is kept apart from the mutes: soloing the second source sets its own flag
    // only, while the mutes become 1, 0, 1.
    EXPECT_EQ(x->sourcesolo[1], 1);
    EXPECT_EQ(x->sourcesolo[0], 0);
    EXPECT_EQ((std::vector<int>{x->sourcemute[0], x->sourcemute[1], x->sourcemute[2]}), (std::vector<int>{1, 0, 1}));
}

TEST_F(RuzoPanel, SceneViewEditsLeaveByThePositionAndListenerOutlets)
{
    // With multipleoutlets on, source positions are read from outlet 2 and listener messages from
    // outlet 6.
    vorn_ruzo_t* x = New("vorn.ruzo @numsources 2 @numspeakers 2 @multipleoutlets 1 @format xyz");
    ASSERT_NE(x, nullptr);
    Settle();
    SpatialisationPlaneComponent& plane = *x->component->GetPlane();
    Vorn::CartesianVector p(1.f, 2.f, 0.f);
    plane.SetSourcePosition(1, p, true, false);
    vornruzo::PumpPanel();
    // The view keeps positions on its pixel grid.
    const std::vector<std::string> moved = Sent(2);
    ASSERT_EQ(moved.size(), 1u);
    // Only the start of the text is compared, since the grid may change later digits; the stored
    // values are checked with a tolerance instead.
    EXPECT_EQ(moved[0].rfind("source 2 xyz 1.00", 0), 0u) << moved[0];
    // Positions are stored as x, y, z triples, so source index 1 starts at element 3.
    EXPECT_NEAR(x->v.sourcespositions[3], 1.f, 0.01f);
    EXPECT_NEAR(x->v.sourcespositions[4], 2.f, 0.01f);

    Settle();
    // Called on the listener directly, so both messages must be there without a pump, in the order
    // of the calls.
    x->componentlistener->VornRuzoListenerYawChanged(30.f);
    Vorn::CartesianVector l(0.f, 1.f, 0.f);
    x->componentlistener->VornRuzoListenerPositionChanged(l);
    EXPECT_EQ(Sent(6), (std::vector<std::string>{"listener yaw 30", "listener xyz 0 1 0"}));
    EXPECT_EQ(x->v.listeneryaw, 30.f);
    EXPECT_EQ(x->v.listenerposition[1], 1.f);
}

TEST_F(RuzoPanel, AOneValueFormatSendsThatCoordinateAndStoresThePosition)
{
    vorn_ruzo_t* x = New("vorn.ruzo @numspeakers 2 @format y");
    ASSERT_NE(x, nullptr);
    Settle();
    Vorn::CartesianVector p(3.f, 2.f, 0.f);
    x->component->GetPlane()->SetSourcePosition(0, p, true, false);
    vornruzo::PumpPanel();
    x->componentlistener->VornRuzoListenerPositionChanged(p);
    x->componentlistener->VornRuzoSpeakersPositionsChanged();
    t_atom y;
    atom_setfloat(&y, 2.0);
    // Matches are counted instead of comparing the whole list, so further messages do not fail the
    // test.
    int source = 0, listener = 0, speakers = 0;
    // The prefix "source 1 y " is 11 characters long, so the search for another space starts at
    // the number; finding none means that a single value follows.
    for (std::string const& m : Sent()) {
        // Every atom is written: one number after the format per point.
        if (m.rfind("source 1 y ", 0) == 0 && m.find(' ', 11) == std::string::npos)
            ++source;
        // The expected number goes through the same atom formatting as the message, so the test
        // does not depend on how 2.0 is printed.
        if (m == "listener y " + maxhost::AtomsToText(1, &y))
            ++listener;
        // Three spaces mean the format and two numbers, one for each of the two loudspeakers.
        if (m.rfind("speakers y ", 0) == 0 && std::count(m.begin(), m.end(), ' ') == 3)
            ++speakers;
    }
    EXPECT_GE(source, 1);
    EXPECT_EQ(listener, 1);
    EXPECT_EQ(speakers, 1);
    // The x value never leaves in this format but is stored all the same.
    EXPECT_NEAR(x->v.sourcespositions[0], 3.f, 0.01f);
    EXPECT_EQ(x->v.listenerposition[0], 3.f);
}

TEST_F(RuzoPanel, ReportsWithoutAMessageStillNotifyTheBox)
{
    vorn_ruzo_t* x = New("vorn.ruzo @numcascades 2");
    ASSERT_NE(x, nullptr);
    MaxVornRuzoComponentListener& listener = *x->componentlistener;
    struct Case {
        const char* what;
        std::function<void()> report;
        std::vector<std::string> errors;
    };
    // The casts build index values that the listener has to reject with an error. The reset
    // request is the exception: it is accepted without an error and still sends nothing.
    const Case cases[] = {
        {"position part", [&] { listener.VornRuzoSourceChanged(0, AzimuthIndex); },
         {"VornRuzoSourceChanged : unknown parameter"}},
        {"beyond the source values", [&] { listener.VornRuzoSourceChanged(0, SourceComponentParametersIndex(26)); },
         {"VornRuzoSourceChanged : unknown parameter"}},
        {"beyond the room values", [&] { listener.VornRuzoRoomChanged(0, RoomComponentParametersIndex(20)); },
         {"VornRuzoRoomChanged : unknown parameter"}},
        {"stage report of a delay",
         [&] { listener.VornRuzoOutputChannelChanged(0, OutputDelayIndex, 1); },
         {"VornRuzoOutputChannelChanged : unknown parameter"}},
        {"channel report of no kind",
         [&] { listener.VornRuzoOutputChannelChanged(0, OutputComponentParametersIndex(2)); },
         {"VornRuzoOutputChannelChanged : unknown parameter"}},
        {"reset request", [&] { listener.VornRuzoOptionsChanged(ResetAllIndex); }, {}},
        {"beyond the options", [&] { listener.VornRuzoOptionsChanged(RuzoOptionsComponentParametersIndex(11)); },
         {"VornRuzoOptionsChanged : unknown parameter"}},
    };
    for (Case const& c : cases) {
        Settle();
        const long before = Notifications(x);
        c.report();
        EXPECT_TRUE(Sent().empty()) << c.what;
        EXPECT_EQ(Errors(x), c.errors) << c.what;
        // Exactly one notification is due, whether the report was known or rejected.
        EXPECT_EQ(Notifications(x), before + 1) << c.what;
    }
}

TEST_F(RuzoPanel, LoudspeakerReportsFitTheirFixedMessage)
{
    vorn_ruzo_t* none = New("vorn.ruzo @numspeakers 0");
    vorn_ruzo_t* full = New("vorn.ruzo @numspeakers 128 @format aed");
    ASSERT_NE(none, nullptr);
    ASSERT_NE(full, nullptr);
    Settle();
    const long before = Notifications(none);
    // Without loudspeakers there is neither a message nor a notification, unlike the rejected
    // reports above. The shared list has to stay empty here for the size check below to hold.
    none->componentlistener->VornRuzoSpeakersPositionsChanged();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Notifications(none), before);

    full->componentlistener->VornRuzoSpeakersPositionsChanged();
    ASSERT_EQ(out.size(), 1u);
    // One atom for the format plus 128 loudspeakers with three values each: 1 + 128 * 3 = 385. The
    // selector is not counted.
    EXPECT_EQ(out[0].atoms, 385);
    EXPECT_EQ(out[0].text.rfind("speakers aed ", 0), 0u);
}

TEST_F(RuzoPanel, LargestStageCountIsStoredAndSentWhole)
{
    vorn_ruzo_t* x = New("vorn.ruzo @numspeakers 128 @numcascades 8");
    ASSERT_NE(x, nullptr);
    Settle();
    x->component->GetOutputPage().SetdBGain(127, 7, -6, true);
    vornruzo::PumpPanel();
    // A stage is sent as freq, Q, gain and type, so the gain is the third message.
    EXPECT_EQ(Sent()[2], "channel 128 cascade 8 gain -6");
    // 127 * 8 + 7 = 1023, the last of the 128 * 8 = 1024 stored values.
    EXPECT_EQ(x->outputfiltersgain[127 * 8 + 7], -6.f);
    EXPECT_EQ(x->outputfilterscount, 1024);
}

}  // namespace
