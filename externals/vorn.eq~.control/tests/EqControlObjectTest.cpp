// vorn.eq~.control loaded from its module: the panel's reports leave the left
// outlet in the form vorn.eq~ takes, patch input reaches the panel on the
// main thread, bad input is refused with the object's own texts.
#include "ControlObjectFixture.h"
#include "TestKit.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Gives the tests two views of an object: the messages leaving its left outlet, gathered by Tap,
// and the stage values the host reads from its attributes. Comparing both shows whether what was
// sent is also what was stored.
class EqControlTest : public controlpaneltest::ControlObjectTest {
protected:
    t_object* New(std::string const& text) { return Create(text); }

    // Every message of the left outlet from now on, as text.
    std::vector<std::string>& Tap(t_object* x)
    {
        // Each call starts a fresh record, so a test can tap again before every step and see only
        // what that step sent. The reference returned is to the same vector each time.
        out.clear();
        types.clear();
        // The hook on the outlet stays in place, so an object is hooked only once. A second hook
        // would record each of its messages twice.
        if (std::find(tapped.begin(), tapped.end(), x) != tapped.end())
            return out;
        tapped.push_back(x);
        maxhost::TapOutlet(x, 0, [this](t_symbol* s, long ac, const t_atom* av) {
            out.push_back(std::string(s->s_name) + " " + maxhost::AtomsToText(ac, av));
            for (long i = 0; i < ac; ++i)
                types.push_back(av[i].a_type);
        });
        return out;
    }

    static std::vector<float> Floats(t_object* x, char const* name)
    {
        // Room for twice the 512 stages an object can hold. The resize then cuts the vector to the
        // number of values the attribute returned, so a wrong length shows up in the comparison.
        std::vector<float> v(1024);
        v.resize(static_cast<size_t>(object_attr_getfloat_array(x, gensym(name), 1024, v.data())));
        return v;
    }

    static std::vector<std::string> Symbols(t_object* x, char const* name)
    {
        // A zero count and a null pointer ask the host to allocate the atoms, which is why they
        // are freed here after the names have been copied into strings.
        long ac = 0;
        t_atom* av = nullptr;
        std::vector<std::string> v;
        if (object_attr_getvalueof(x, gensym(name), &ac, &av) == MAX_ERR_NONE) {
            for (long i = 0; i < ac; ++i)
                v.push_back(atom_getsym(av + i)->s_name);
            sysmem_freeptr(av);
        }
        return v;
    }

    std::vector<t_object*> tapped;
    std::vector<std::string> out;
    // Atom types of all recorded messages in one flat row. Each message of this object has five
    // atoms, so message n, counted from zero, starts at 5 * n.
    std::vector<short> types;
};

TEST_F(EqControlTest, NewObjectHoldsOneDefaultStageAndBangSendsItInEqualizerForm)
{
    t_object* x = New("vorn.eq~.control");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumOutlets(x), 2);
    EXPECT_EQ(Floats(x, "freq"), std::vector<float>{1000.0f});
    EXPECT_EQ(Floats(x, "Q"), std::vector<float>{1.0f});
    EXPECT_EQ(Floats(x, "gain"), std::vector<float>{0.0f});
    EXPECT_EQ(Symbols(x, "type"), std::vector<std::string>{"Null"});
    EXPECT_EQ(object_attr_getsym(x, gensym("windowtitle")), gensym("VornEQ"));

    Tap(x);
    Send(x, "bang");
    // The numbers are 1 for both indices although the panel counts from zero, and the order of the
    // four lines is part of what is tested.
    const std::vector<std::string> expected = {"channel 1 cascade 1 freq 1000", "channel 1 cascade 1 Q 1",
                                               "channel 1 cascade 1 gain 0", "channel 1 cascade 1 type Null"};
    EXPECT_EQ(out, expected);
    // channel and stage numbers are longs, number values floats.
    const std::vector<short> firstMessage(types.begin(), types.begin() + 5);
    EXPECT_EQ(firstMessage, (std::vector<short>{A_LONG, A_SYM, A_LONG, A_SYM, A_FLOAT}));
    // Four messages of five atoms make 20 entries, so 19 is the value of the type message, which
    // must be a word and not a float.
    EXPECT_EQ(types[19], A_SYM);
}

TEST_F(EqControlTest, BangWalksChannelsThenStages)
{
    t_object* x = New("vorn.eq~.control @numchannels 2 @numcascades 2");
    ASSERT_NE(x, nullptr);
    Tap(x);
    Send(x, "bang");
    ASSERT_EQ(out.size(), 16u);
    const char* heads[] = {"channel 1 cascade 1 ", "channel 1 cascade 2 ", "channel 2 cascade 1 ", "channel 2 cascade 2 "};
    const char* keys[] = {"freq", "Q", "gain", "type"};
    // Four messages belong to each stage, so i / 4 picks the stage and i % 4 the key: message 9
    // must begin with "channel 2 cascade 1 Q". rfind with position 0 returns 0 only if the text
    // starts that way.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(out[i].rfind(std::string(heads[i / 4]) + keys[i % 4], 0), 0u) << out[i];
}

TEST_F(EqControlTest, ChannelMessagesComeBackAsThePanelShowsThem)
{
    t_object* x = New("vorn.eq~.control @numchannels 2 @numcascades 3");
    ASSERT_NE(x, nullptr);
    struct Case {
        const char* message;
        std::vector<std::string> answer;
    };
    // The rows run in order on one object and build on each other: the second is silent only
    // because the first has already set 500. An empty answer means that no message may leave at
    // all. The gain of 40 comes back as 30, the top of its range, and the name Gain comes back as
    // SimpleGain.
    const Case cases[] = {
        {"channel 2 cascade 3 freq 500", {"channel 2 cascade 3 freq 500"}},
        {"channel 2 cascade 3 freq 500", {}},  // unchanged: nothing
        {"channel 1 cascade 1 freq 30", {"channel 1 cascade 1 freq 50"}},  // stage editor's lowest
        {"channel 1 cascade 2 Q 2.5", {"channel 1 cascade 2 Q 2.5"}},
        {"channel 1 cascade 2 gain 40", {"channel 1 cascade 2 gain 30"}},
        {"channel 1 cascade 1 type Gain", {"channel 1 cascade 1 type SimpleGain"}},
        {"channel 1 cascade 1 type nosuchtype", {"channel 1 cascade 1 type Null"}},
        {"channel 1 cascade 1 type VornDoubleShelving", {}},
        {"channel 2 cascade 1 type PeakingEQ", {"channel 2 cascade 1 type PeakingEQ"}},
    };
    for (Case const& c : cases) {
        Tap(x);
        Send(x, c.message);
        EXPECT_EQ(out, c.answer) << c.message;
    }
    // Stage 2 is Null already: only the warning tells of the typo.
    for (const char* bad : {"Peak", "2"}) {
        // The console is emptied for each name, so the comparison also proves that the warning
        // comes exactly once. The 2 arrives as a number and takes another branch of the warning
        // than the word does.
        maxhost::ClearConsole();
        Send(x, std::string("channel 1 cascade 2 type ") + bad);
        EXPECT_EQ(testkit::Console(x, maxhost::Level::warn),
                  std::vector<std::string>{std::string("unknown filter type ") + bad + ": the Null type is used"});
    }
    // With 3 cascades the second channel starts at entry 3. The 50 of channel 1 cascade 1 is entry
    // 0, and the 500 of channel 2 cascade 3 is entry 1 * 3 + 2 = 5.
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{50, 1000, 1000, 1000, 1000, 500}));
    EXPECT_EQ(Floats(x, "Q"), (std::vector<float>{1, 2.5f, 1, 1, 1, 1}));
    EXPECT_EQ(Floats(x, "gain"), (std::vector<float>{0, 30, 0, 0, 0, 0}));
    EXPECT_EQ(Symbols(x, "type"), (std::vector<std::string>{"Null", "Null", "Null", "PeakingEQ", "Null", "Null"}));
}

// The stage editors list no double-shelving type: asked for it, the panel
// would keep showing and sending the old type without a word.
TEST_F(EqControlTest, DoubleShelvingIsRefusedWithAWarningAndTheStageKeepsItsType)
{
    t_object* x = New("vorn.eq~.control @numcascades 2");
    ASSERT_NE(x, nullptr);
    // A type other than Null is set first, so that keeping the type can be told from falling back
    // to Null.
    Send(x, "channel 1 cascade 1 type PeakingEQ");
    struct Case {
        const char* message;
        std::vector<std::string> answer;
    };
    // The two rows take the two ways a type can arrive, the channel message and the whole list. In
    // the list the first stage is refused and the second must still become LowPass.
    const Case cases[] = {
        {"channel 1 cascade 1 type VornDoubleShelving", {}},
        {"type VornDoubleShelving LowPass", {"channel 1 cascade 2 type LowPass"}},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Tap(x);
        Send(x, c.message);
        EXPECT_EQ(out, c.answer) << c.message;
        EXPECT_EQ(testkit::Console(x, maxhost::Level::warn),
                  std::vector<std::string>{"filter type VornDoubleShelving is not offered by the panel: the stage keeps its type"})
            << c.message;
        EXPECT_EQ(Symbols(x, "type")[0], "PeakingEQ") << c.message;
    }
    // The stage still reports the type it shows.
    Tap(x);
    // Two stages give 8 messages. The type is the fourth of each stage, so entry 3 belongs to the
    // first one.
    Send(x, "bang");
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[3], "channel 1 cascade 1 type PeakingEQ");
}

TEST_F(EqControlTest, MalformedChannelMessagesAreRefusedAndChangeNothing)
{
    t_object* x = New("vorn.eq~.control @numcascades 2");
    ASSERT_NE(x, nullptr);
    // The object has one channel and two cascades, so the first three rows lie just outside the
    // index ranges. The others break the form: a wrong word, one atom too many, an unknown key, a
    // word in place of a number, or too few atoms. The text after the colon repeats the atoms
    // received, each followed by a space.
    const Refusal cases[] = {
        {"channel 2 cascade 1 freq 500", "invalid channel index 2"},
        {"channel 0 cascade 1 freq 500", "invalid channel index 0"},
        {"channel 1 cascade 3 freq 500", "invalid cascade index 3"},
        {"channel 1 stage 1 freq 500", "unknown channel message : 1 stage 1 freq 500 "},
        {"channel 1 cascade 1 freq 500 7", "unknown channel message : 1 cascade 1 freq 500 7 "},
        {"channel 1 cascade 1 width 500", "unknown channel message : 1 cascade 1 width 500 "},
        {"channel 1 cascade 1 freq low", "unknown channel message : 1 cascade 1 freq low "},  // not 0
        {"channel 1 cascade 2 Q wide", "unknown channel message : 1 cascade 2 Q wide "},
        {"channel 1 cascade 2 gain loud", "unknown channel message : 1 cascade 2 gain loud "},
        {"channel 1", "unknown channel message : 1 "},
        {"channel", "unknown channel message : "},
    };
    for (Refusal const& c : cases) {
        Tap(x);
        ExpectRefused(x, c);
        // The error alone is not enough: a refused message must not reach the outlet either.
        EXPECT_TRUE(out.empty()) << c.message;
    }
    // Read after all the rows, so a single refused message that had still moved a stage would show
    // here.
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{1000, 1000}));
    EXPECT_EQ(Floats(x, "Q"), (std::vector<float>{1, 1}));
}

TEST_F(EqControlTest, ArrayAttributesSetEveryStageChannelFirst)
{
    t_object* x = New("vorn.eq~.control @numchannels 2 @numcascades 2");
    ASSERT_NE(x, nullptr);
    Tap(x);
    // 30 passes the attribute's own range (from 20) and the panel raises it to 50;
    // the fifth value is beyond size and ignored.
    Send(x, "freq 100 200 300 30 900");
    // All the stages of channel 1 come before those of channel 2, for the incoming list as well as
    // for the answers.
    EXPECT_EQ(out, (std::vector<std::string>{"channel 1 cascade 1 freq 100", "channel 1 cascade 2 freq 200",
                                             "channel 2 cascade 1 freq 300", "channel 2 cascade 2 freq 50"}));
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{100, 200, 300, 50}));
    Tap(x);
    Send(x, "type LowPass Gain Null HighShelf");
    EXPECT_EQ(Symbols(x, "type"), (std::vector<std::string>{"LowPass", "SimpleGain", "Null", "HighShelf"}));
    EXPECT_EQ(out[0], "channel 1 cascade 1 type LowPass");
    EXPECT_EQ(out.back(), "channel 2 cascade 2 type HighShelf");

    // The object has four stages, so each of the four lists is too short. The counts differ from
    // the present 2 and 2, and the title is a number instead of a word.
    const Refusal cases[] = {{"freq 100 200 300", "invalid freq parameters"},
                          {"gain 1 2", "invalid gain parameters"},
                          {"Q 1", "invalid Q parameters"},
                          {"type LowPass", "invalid type parameters"},
                          {"numchannels 4", "could not dynamically change number of channels"},
                          {"numcascades 1", "could not dynamically change number of cascades"},
                          {"windowtitle 3", "invalid windowtitle parameters"}};
    for (Refusal const& c : cases) {
        Tap(x);
        ExpectRefused(x, c);
        EXPECT_TRUE(out.empty()) << c.message;
    }
    maxhost::ClearConsole();
    // The count is the one the object already has, which is accepted without an error, unlike the
    // 4 in the table above.
    Send(x, "numchannels 2");
    Send(x, "windowtitle mine");
    EXPECT_TRUE(Errors(x).empty());
    EXPECT_EQ(object_attr_getsym(x, gensym("windowtitle")), gensym("mine"));
    // The refused lists and the repeated count must have left the earlier frequencies alone,
    // including the 50 the panel had put in place of 30.
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{100, 200, 300, 50}));
    EXPECT_EQ(object_attr_getlong(x, gensym("numchannels")), 2);
}

TEST_F(EqControlTest, ResetSendsBackWhatDiffersFromTheDefaults)
{
    t_object* x = New("vorn.eq~.control @numcascades 2");
    ASSERT_NE(x, nullptr);
    // Gain and type of the second stage are moved off their defaults. Frequency and Q are left
    // alone, which gives the reset something it has no reason to send.
    Send(x, "channel 1 cascade 2 gain 6");
    Send(x, "channel 1 cascade 2 type PeakingEQ");
    Tap(x);
    Send(x, "reset");
    EXPECT_EQ(Floats(x, "gain"), (std::vector<float>{0, 0}));
    EXPECT_EQ(Symbols(x, "type"), (std::vector<std::string>{"Null", "Null"}));
    // Each changed value is sent (the stage editors may also repeat an
    // unchanged type once after a reset of their own).
    for (const char* changed : {"channel 1 cascade 2 gain 0", "channel 1 cascade 2 type Null"})
        EXPECT_NE(std::find(out.begin(), out.end(), changed), out.end()) << changed;
    // No frequency was changed, so none may be sent. The whole record is searched, because the
    // number of messages after a reset is not fixed.
    for (std::string const& m : out)
        EXPECT_EQ(m.find("freq"), std::string::npos) << m;
}

TEST_F(EqControlTest, CountsBeyondTheStageArraysAreRefused)
{
    std::string reason;
    // Each count is at its own maximum and passes the clip of its attribute. Only their product,
    // 768, is beyond the 512 entries, so this reaches the check in the constructor.
    EXPECT_EQ(maxhost::NewObjectFromText("vorn.eq~.control @numchannels 64 @numcascades 12", reason), nullptr);
    bool reported = false;
    // Other entries may stand in the console, so the text is looked for in all of them and not
    // just in the last.
    for (auto const& e : maxhost::ConsoleEntries())
        reported = reported || e.text.find("must not exceed 512") != std::string::npos;
    EXPECT_TRUE(reported);
    // 64 x 8 is exactly 512: the limit itself is still allowed, and the attribute then returns all
    // the entries.
    t_object* x = New("vorn.eq~.control @numchannels 64 @numcascades 8");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Floats(x, "freq").size(), 512u);
}

TEST_F(EqControlTest, EditsDriveAConnectedEqualizer)
{
    t_object* ctrl = New("vorn.eq~.control @numchannels 2 @numcascades 2");
    t_object* eq = Driven(ctrl, "vorn.eq~ @numchannels 2 @numcascades 2");
    ASSERT_TRUE(ctrl && eq);
    Send(ctrl, "channel 2 cascade 1 type PeakingEQ");
    Send(ctrl, "channel 2 cascade 1 freq 2500");
    Send(ctrl, "channel 2 cascade 1 gain -6");
    Send(ctrl, "channel 1 cascade 2 Q 4");
    // The edits were made on the control object, but the values are read from the equaliser it
    // drives. Channel 2 cascade 1 is entry 1 * 2 + 0 = 2, and the Q for channel 1 cascade 2 lands
    // in entry 1, so both objects must use the same layout.
    EXPECT_EQ(Floats(eq, "freq"), (std::vector<float>{1000, 1000, 2500, 1000}));
    EXPECT_EQ(Floats(eq, "gain"), (std::vector<float>{0, 0, -6, 0}));
    EXPECT_EQ(Floats(eq, "Q"), (std::vector<float>{1, 4, 1, 1}));
    EXPECT_EQ(Symbols(eq, "type"), (std::vector<std::string>{"Null", "Null", "PeakingEQ", "Null"}));
    EXPECT_TRUE(Errors(eq).empty());
}

TEST_F(EqControlTest, ChannelMessageFromTheSchedulerReachesThePanelOnTheMainThread)
{
    t_object* ctrl = New("vorn.eq~.control");
    t_object* eq = Driven(ctrl, "vorn.eq~");
    ASSERT_TRUE(ctrl && eq);
    std::string reason;
    bool mainThread = true;
    long answers = 0;
    maxhost::TapOutlet(ctrl, 0, [&](t_symbol*, long, const t_atom*) {
        ++answers;
        // Once false, the flag stays false, so one answer from another thread is enough to fail
        // the test.
        mainThread = mainThread && systhread_ismainthread();
    });
    maxhost::Engine engine;
    ASSERT_TRUE(engine.Start({eq}, 44100, 64, reason)) << reason;
    // Both messages are sent from scheduled callbacks and not from the test's own thread, which
    // makes the object hand them over to the main thread.
    engine.Schedule(1.0, [ctrl] { maxhost::SendMessageText(ctrl, 0, "channel 1 cascade 1 freq 700"); });
    engine.Schedule(2.0, [ctrl] { maxhost::SendMessageText(ctrl, 0, "bang"); });
    engine.Run(8);
    engine.Stop();
    // One answer for the changed frequency and four for the bang, since the object has a single
    // stage.
    EXPECT_EQ(answers, 5);
    EXPECT_TRUE(mainThread);
    EXPECT_EQ(Floats(eq, "freq"), std::vector<float>{700});
}

TEST_F(EqControlTest, WindowOpensClosesWithItsKeyAndTakesMouseEdits)
{
    t_object* x = New("vorn.eq~.control @numcascades 2");
    ASSERT_NE(x, nullptr);
    // The states as this test uses them: 0 before the window was first opened, 2 while it is open
    // and 1 after it was closed. Opening again by double click must lead back to 2.
    EXPECT_EQ(WindowState(x), 0);
    Send(x, "open");
    EXPECT_EQ(WindowState(x), 2);
    Send(x, "wclose");
    EXPECT_EQ(WindowState(x), 1);
    Send(x, "dblclick");
    EXPECT_EQ(WindowState(x), 2);

    struct Key {
        long modifiers;
        long stateAfter;
    };
    // W alone and with shift do nothing; with control (2) or command (8) it closes.
    for (Key k : {Key{0, 2}, Key{1, 2}, Key{2, 1}, Key{8, 1}}) {
        // Opened anew in each round, because a row with control or command ends with the window
        // closed.
        Send(x, "open");
        PressKey(x, 'W', k.modifiers);
        EXPECT_EQ(WindowState(x), k.stateAfter) << k.modifiers;
    }

    // "reset this channel" of the shown channel editor: window title bar 22,
    // the panel's tab bar 26, the button at (8, 197) in the editor.
    Send(x, "open");
    Send(x, "channel 1 cascade 2 freq 300");
    Tap(x);
    // The button's corner is at x 8, and its y is 22 + 26 + 197 = 245. The added 40 and 9 move the
    // click inside the button, to (48, 254).
    const double bx = 8 + 40, by = 22 + 26 + 197 + 9;
    EXPECT_TRUE(Click(x, bx, by));
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{1000, 1000}));
    ASSERT_EQ(out.size(), 8u);  // both stages, four values each
    // The first four messages belong to stage 1, so entry 4 is the frequency of stage 2, back at
    // 1000 from the 300 set before the click.
    EXPECT_EQ(out[4], "channel 1 cascade 2 freq 1000");

    // Dragging the frequency knob of stage 1 upwards: the stage editor sits
    // below the editor's own tab bar at (0, 221 + 26), its knob at (8, 48).
    Tap(x);
    // Adding up the offsets gives y 368 and x 48, the last 25 and 40 being the way from the knob's
    // corner into the knob.
    const double kx = 8 + 40, ky = 22 + 26 + 221 + 26 + 48 + 25;
    // The first number is the phase of the mouse: 0 presses, 1 drags and 2 releases. The press
    // must return something other than null before the drag is worth sending.
    EXPECT_NE(object_method(x, gensym("mouse"), 0L, kx, ky, 0L), nullptr);
    // Smaller y is further up, so the six steps of 10 move the pointer 60 upwards. The release
    // follows at the point the last step reached.
    for (int step = 1; step <= 6; ++step)
        object_method(x, gensym("mouse"), 1L, kx, ky - 10.0 * step, 0L);
    object_method(x, gensym("mouse"), 2L, kx, ky - 60.0, 0L);
    // Work still waiting for the main thread has to run before the record and the attribute are
    // read.
    maxhost::DrainMainQueue();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().rfind("channel 1 cascade 1 freq ", 0), 0u) << out.back();
    const float dragged = Floats(x, "freq")[0];
    EXPECT_GT(dragged, 1000.0f);
    // The expected text is made from the stored value by the same function that recorded the
    // message. This compares the last message with the array entry and does not depend on how far
    // the knob moves per pixel.
    EXPECT_EQ(out.back(), "channel 1 cascade 1 freq " + maxhost::AtomsToText(1, std::vector<t_atom>{maxhost::Float(dragged)}.data()));
}

TEST_F(EqControlTest, PanelPixelsFollowIncomingValues)
{
    t_object* x = New("vorn.eq~.control");
    ASSERT_NE(x, nullptr);
    long w = 0, h = 0;
    std::vector<uint32_t> before, after;
    ASSERT_TRUE(Snapshot(x, before, w, h));
    ASSERT_EQ(w, 330);
    ASSERT_EQ(h, 385);
    // The strip right of the tabbed panel shows the panel's own grey.
    EXPECT_EQ(before[static_cast<size_t>(100 * w + 329)], 0xffdbdbdbu);

    Send(x, "channel 1 cascade 1 type PeakingEQ");
    Send(x, "channel 1 cascade 1 gain 24");
    ASSERT_TRUE(Snapshot(x, after, w, h));
    // The response plot (top of the channel editor, below the tab bar) moved.
    long changed = 0;
    // The area is 328 wide and 192 high and starts at row 26, just below the tab bar. Only a count
    // of changed pixels is asked for, so small differences in drawing do not matter as long as the
    // curve has clearly moved.
    for (long y = 26; y < 26 + 192; ++y)
        for (long px = 0; px < 328; ++px)
            changed += before[static_cast<size_t>(y * w + px)] != after[static_cast<size_t>(y * w + px)];
    EXPECT_GT(changed, 200);
}

// The equaliser designs its stages at the host's rate; the panel drew them
// at 44.1 kHz whatever that rate was, so a 20 kHz peak at 96 kHz had the
// wrong shape.
TEST_F(EqControlTest, ResponsesArePlottedAtTheHostsRate)
{
    // Cuts the plot area out of a snapshot, so that two panels can be compared by their curves
    // alone. The limits w and h keep the reading inside the picture if it is smaller than
    // expected.
    auto plot = [this](t_object* x) {
        std::vector<uint32_t> pixels, area;
        long w = 0, h = 0;
        EXPECT_TRUE(Snapshot(x, pixels, w, h));
        for (long y = 26; y < 26 + 192 && y < h; ++y)
            for (long px = 0; px < 328 && px < w; ++px)
                area.push_back(pixels[static_cast<size_t>(y * w + px)]);
        return area;
    };
    auto peak = [this](t_object* x) {
        Send(x, "channel 1 cascade 1 type PeakingEQ");
        Send(x, "channel 1 cascade 1 freq 20000");
        Send(x, "channel 1 cascade 1 gain 24");
        return x;
    };
    // The panel takes the host's rate when it is made, so the rate is set before each object is
    // created. a and b are made at 44100 and c at 96000, with the same filter in all three.
    maxhost::SetAudioSettings(44100, 64);
    t_object* a = peak(New("vorn.eq~.control"));
    t_object* b = peak(New("vorn.eq~.control"));
    maxhost::SetAudioSettings(96000, 64);
    t_object* c = peak(New("vorn.eq~.control"));
    const auto at44 = plot(a);
    ASSERT_FALSE(at44.empty());
    // Two panels with equal settings must give the same pixels. Without this, the difference found
    // against c could come from the drawing itself instead of the rate.
    EXPECT_EQ(plot(b), at44);
    const auto at96 = plot(c);
    long changed = 0;
    // The loop stops at the shorter of the two areas, so a failed snapshot leads to a failed count
    // and not to a read past the end.
    for (size_t i = 0; i < at44.size() && i < at96.size(); ++i)
        changed += at44[i] != at96[i];
    EXPECT_GT(changed, 100);
    // A panel made before the rate changed takes it when it opens.
    Send(a, "open");
    Send(a, "wclose");
    // a was drawn for 44100 at first. After opening at 96000 it must match c pixel for pixel, even
    // though the window has been closed again.
    EXPECT_EQ(plot(a), at96);
    // The audio settings belong to the host and not to one object, so the rate is put back for the
    // tests that follow.
    maxhost::SetAudioSettings(44100, 64);
}

}  // namespace

#ifdef VORNHOST_EXE
// Both control objects load by class name in the command-line host and drive
// their processors from timed messages.
TEST(ControlObjectsInVornhost, PatchRunsAndPrintsThePanelsMessages)
{
    testkit::HostRun host("eqcontrol-vornhost");
    // The script makes one chain of noise, equaliser and shelf filter into a file, with each
    // control object connected to its processor. The two timed messages fall at 0.01 and 0.02,
    // well within the duration of 0.1, so their answers are printed before the run ends.
    EXPECT_EQ(host.Run(VORNHOST_EXE, "duration 0.1\n"
                                     "noise src 0.25 3\n"
                                     "obj eqpanel vorn.eq~.control @numcascades 2\n"
                                     "obj eq vorn.eq~ @numcascades 2\n"
                                     "obj shelfpanel vorn.hlshelf~.control\n"
                                     "obj shelf vorn.hlshelf~\n"
                                     "output out out.wav 1\n"
                                     "connect src 0 eq 0\nconnect eq 0 shelf 0\nconnect shelf 0 out 0\n"
                                     "connect eqpanel 0 eq 0\nconnect shelfpanel 0 shelf 0\n"
                                     "print eqpanel 0\nprint shelfpanel 0\n"
                                     "at 0.01 eqpanel channel 1 cascade 2 freq 30\n"
                                     "at 0.02 shelfpanel gains -3 6 0 -12\n"),
              0)
        << host.Log();
    const std::string log = host.Log();
    // The script sent 30 and the log must show 50, so the printed line is the panel's answer and
    // not an echo of the input.
    EXPECT_NE(log.find("eqpanel.0: channel 1 cascade 2 freq 50"), std::string::npos) << log;
    // The gains message carries four values, but the answer has six: the shelf panel sends its
    // full set, including the two values the script did not touch.
    EXPECT_NE(log.find("shelfpanel.0: params -3 6 0 -12 250 4000"), std::string::npos) << log;
    // The whole log is searched, so an error from any object in the script fails the test, not
    // just one from the panels.
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}
#endif
