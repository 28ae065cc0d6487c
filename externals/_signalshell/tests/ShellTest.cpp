// What every signal object shares, checked through vorn.eq~ (one processor
// output per input) and, for unequal counts, vorn.early~: standard messages,
// mute/bypass/disabled, creation refusals and frozen counts.
#include "SignalObjectTest.h"

#include <algorithm>

namespace signaltest {
namespace {

class ShellTest : public SignalObjectTest {};

// The list is compared whole and in order, so it also shows that mute and bypass post nothing of
// their own when they change.
TEST_F(ShellTest, StandardMessagesPostTheShellTexts)
{
    t_object* x = New("vorn.eq~");
    ASSERT_NE(x, nullptr);
    // Anything posted while the object was made is dropped here, so the list below holds only the
    // answers to the messages.
    maxhost::ClearConsole();
    Send(x, "version");
    Send(x, "dump");
    Send(x, "postdspstatus");
    Send(x, "mute 1");
    Send(x, "postdspstatus");
    // Mute goes off before bypass goes on, so the last status line can only come from bypass.
    Send(x, "mute 0");
    Send(x, "bypass 1");
    Send(x, "postdspstatus");
    auto lines = Lines(x);
    EXPECT_EQ(lines, (std::vector<std::string>{"Version 4.2.6 (Build Nov 15 2010)", "no dump outlet",
                                               "dsp processing is enabled", "dsp processing is muted",
                                               "dsp processing is bypassed"}));
}

// Runs one object through a table of switch settings and compares both outlets with a scaled copy
// of the input. The rows fix the precedence: disabled silences the outlets whatever bypass says,
// mute wins over bypass, and bypass passes the input at its own level.
TEST_F(ShellTest, MuteBypassAndDisabledChooseWhatTheOutletsCarry)
{
    // A Gain stage is flat over frequency, so the processed output is the input times one constant
    // and needs no reference filter.
    t_object* x = New("vorn.eq~ @numchannels 2 @gain 6 6 @type Gain Gain");
    Player* p = NewPlayer({Noise(64, 1), Noise(64, 2)});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(44100, 64));
    auto* s = Shell(x);
    struct Case {
        char const* mute;
        char const* bypass;
        bool disabled;
        float expectedGain;  // 0 silence, 1 the input, else the processed level
    };
    // 6 dB as a linear factor: 10^(6/20) is about 1.995.
    const float processed = std::pow(10.f, 6.f / 20.f);
    const Case cases[] = {
        {"mute 0", "bypass 0", false, processed}, {"mute 1", "bypass 0", false, 0.f},
        {"mute 1", "bypass 1", false, 0.f},       {"mute 0", "bypass 1", false, 1.f},
        {"mute 0", "bypass 1", true, 0.f},        {"mute 0", "bypass 0", true, 0.f},
    };
    // The rows share one object, so each sets mute, bypass and disabled afresh and takes nothing
    // over from the row before.
    for (Case const& c : cases) {
        Send(x, c.mute);
        Send(x, c.bypass);
        engine.SetDisabled(x, c.disabled);
        // Let the gain stage's cross-fade settle, then look at one vector.
        for (int i = 0; i < 20; ++i) {
            // The signals are only 64 samples long. Rewinding before each vector plays the same
            // samples again, so the vector left in the outlets after the last pass lines up with
            // the input from its first sample.
            p->position = 0;
            engine.RunOneVectorHere();
        }
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> out(s->outs[ch], s->outs[ch] + 64);
            std::vector<float> expected = (*p->signals)[static_cast<size_t>(ch)];
            for (float& v : expected) v *= c.expectedGain;
            EXPECT_LT(MaxAbsDifference(out, expected), 1e-5f) << c.mute << " " << c.bypass << " " << c.disabled;
        }
    }
}

TEST_F(ShellTest, BypassWithMoreOutputsThanInputsZeroesTheRest)
{
    t_object* x = New("vorn.early~ @numchannels 4");
    Player* p = NewPlayer({Noise(64, 3)});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(44100, 64));
    Send(x, "bypass 1");
    engine.RunOneVectorHere();
    auto* s = Shell(x);
    // Compared with exact equality: bypass copies the first input and applies no gain.
    EXPECT_EQ(std::vector<float>(s->outs[0], s->outs[0] + 64), (*p->signals)[0]);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(*std::max_element(s->outs[k], s->outs[k] + 64), 0.f);
}

// A word for a count is refused at the attribute; the object is made with its
// default count and runs.
TEST_F(ShellTest, WordsForCountsKeepTheDefaultCounts)
{
    struct Case {
        const char* box;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"vorn.eq~ @numchannels eight", {"bad value for attribute numchannels"}},
        {"vorn.eq~ @numcascades two", {"bad value for attribute numcascades"}},
        {"vorn.shuffle~ @numchannels eight", {"bad value for attribute numchannels"}},
        {"vorn.hlshelf~ @numchannels eight", {"bad value for attribute numchannels"}},
        {"vorn.delay~ @numchannels eight", {"bad value for attribute numchannels"}},
        {"vorn.early~ @numchannels x @numinputs y",
         {"bad value for attribute numchannels", "bad value for attribute numinputs"}},
        {"vorn.decoder~ @numinputs x @numoutputs y",
         {"bad value for attribute numinputs", "bad value for attribute numoutputs"}},
    };
    for (const Case& c : cases) {
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        // Objects that apply their box twice say it twice.
        std::vector<std::string> errors = Errors(x);
        // With one expected error, a box applied twice gives {A, A}, which this makes {A}. Equal
        // lines that are not neighbours stay and are handled next.
        errors.erase(std::unique(errors.begin(), errors.end()), errors.end());
        // With two expected errors the doubled list is {A, B, A, B}, which unique leaves alone. It
        // has 4 = 2 * 2 entries and its second half matches, so it is cut to {A, B}. The first
        // half is still checked by the comparison below, so a wrong line there is not hidden.
        if (errors.size() == 2 * c.errors.size() &&
            std::equal(c.errors.begin(), c.errors.end(), errors.begin() + c.errors.size()))
            errors.resize(c.errors.size());
        EXPECT_EQ(errors, c.errors) << c.box;
        EXPECT_GE(maxhost::NumInlets(x), 1) << c.box;
        Player* p = NewPlayer({Noise(64, 1)});
        // One connected inlet is enough here: the point is that the engine starts and runs a
        // vector with the default counts.
        Connect(Obj(p), 0, x, 0);
        ASSERT_TRUE(Start(44100, 64)) << c.box;
        engine.RunOneVectorHere();
        Reset();
    }
}

TEST_F(ShellTest, CountsAreFrozenAfterCreationAndAnUnchangedValueIsTakenSilently)
{
    t_object* x = New("vorn.eq~ @numchannels 3");
    ASSERT_NE(x, nullptr);
    t_object* box = maxhost::BoxOf(x);
    // Read after creation, so the differences below count only what the messages in this test
    // cause.
    const long before = maxhost::BoxNotificationCount(box);
    Send(x, "numchannels 3");
    Send(x, "numchannels 5");
    EXPECT_EQ(LongAttr(x, "numchannels"), 3);
    EXPECT_EQ(maxhost::NumInlets(x), 3);
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"could not dynamically change number of channels"}));
    // The two are one for the unchanged 3 and one for the refused 5, although only the 5 leaves an
    // error.
    EXPECT_EQ(maxhost::BoxNotificationCount(box), before + 2);  // eq~ notifies refusals too
    Send(x, "numchannels");  // no value: nothing at all
    EXPECT_EQ(maxhost::BoxNotificationCount(box), before + 2);
}

TEST_F(ShellTest, PattrStateRoundTripsThroughTheSetters)
{
    t_object* x = New("vorn.hlshelf~ @G0 -6 @fh 3000");
    long ac = 0;
    t_atom* av = nullptr;
    // The object fills in the count and the atoms, and the caller owns the array afterwards and
    // has to free it.
    object_method(x, gensym("getvalueof"), &ac, &av);
    ASSERT_GT(ac, 0);
    // Bang moves G0 away from -6, so finding -6 again later proves that setvalueof brought it
    // back.
    Send(x, "bang");
    EXPECT_FLOAT_EQ(Floats(x, "G0")[0], 0.f);
    object_method(x, gensym("setvalueof"), ac, av);
    // Freed only after setvalueof has returned, since that call reads the atoms.
    sysmem_freeptr(av);
    EXPECT_FLOAT_EQ(Floats(x, "G0")[0], -6.f);
    EXPECT_FLOAT_EQ(Floats(x, "fh")[0], 3000.f);
    // The state carries the frozen count too, unchanged: nothing to refuse.
    EXPECT_TRUE(Errors(x).empty());
}

// A recall sends every attribute back, the frozen counts included: each is
// taken without a word, and the host reports the restore only when it was.
TEST_F(ShellTest, PresetAndPattrRecallsAreAcceptedSilently)
{
    const char* const boxes[] = {"vorn.eq~ @numchannels 2 @numcascades 3", "vorn.shuffle~ @numchannels 4",
                                 "vorn.reverb~ @numchannels 8", "vorn.early~ @numchannels 4 @numinputs 2",
                                 "vorn.source~ @numinputs 2", "vorn.hlshelf~ @numchannels 3",
                                 "vorn.cluster~ @numchannels 8", "vorn.send~ @name recallbus @numinputs 2",
                                 "vorn.receive~ @name recallbus @numoutputs 2"};
    for (const char* box : boxes) {
        t_object* x = New(box);
        ASSERT_NE(x, nullptr) << box;
        long ac = 0;
        t_atom* av = nullptr;
        object_method(x, gensym("getvalueof"), &ac, &av);
        ASSERT_GT(ac, 0) << box;
        // Cleared between reading the state and sending it back, so the single line expected below
        // must come from the restore itself.
        maxhost::ClearConsole();
        object_method(x, gensym("setvalueof"), ac, av);
        sysmem_freeptr(av);
        EXPECT_TRUE(Errors(x).empty()) << box << ": " << (Errors(x).empty() ? "" : Errors(x)[0]);
        const auto lines = Lines(x);
        // An assertion and not an expectation, because lines[0] is read next and must exist.
        ASSERT_EQ(lines.size(), 1u) << box;
        EXPECT_NE(lines[0].find("restored from the pattrstorage"), std::string::npos) << box;

        // The preset is taken after the pattr recall, so it stores the state just restored. The
        // binbuf belongs to the test and is freed once it has been recalled.
        t_binbuf* preset = maxhost::StorePreset({x});
        maxhost::ClearConsole();
        maxhost::RecallPreset(preset);
        object_free(preset);
        // Only errors are ruled out for a preset; unlike the pattr recall, the lines it may post
        // are not counted.
        EXPECT_TRUE(Errors(x).empty()) << box << " (preset)";
        Reset();
    }
}

// Beyond 512 stages a recall gives back every stage.
TEST_F(ShellTest, EqRecallRestoresAllSevenHundredSixtyEightStages)
{
    t_object* x = New("vorn.eq~ @numchannels 64 @numcascades 12");
    // Messages count channels and cascades from 1, while the attribute lists are flat, with 12
    // stages for each channel. Channel 64 cascade 12 is index 63 * 12 + 11 = 767, the very last
    // stage, and channel 60 cascade 1 is index 59 * 12 = 708. Both lie beyond 512.
    Send(x, "channel 64 cascade 12 Q 7");
    Send(x, "channel 60 cascade 1 gain -12");
    long ac = 0;
    t_atom* av = nullptr;
    object_method(x, gensym("getvalueof"), &ac, &av);
    // Reset comes after the state is read, so the two values can return only through setvalueof.
    Send(x, "reset");
    maxhost::ClearConsole();
    object_method(x, gensym("setvalueof"), ac, av);
    sysmem_freeptr(av);
    EXPECT_TRUE(Errors(x).empty());
    const auto q = Floats(x, "Q");
    const auto gain = Floats(x, "gain");
    ASSERT_EQ(q.size(), 768u);
    EXPECT_FLOAT_EQ(q[767], 7.f);
    EXPECT_FLOAT_EQ(gain[59 * 12], -12.f);
}

TEST_F(ShellTest, PerformAllocatesNothing)
{
    t_object* x = New("vorn.eq~ @numchannels 4 @numcascades 3");
    Player* p = NewPlayer({Noise(256, 1), Noise(256, 2), Noise(256, 3), Noise(256, 4)});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(48000, 64));
    // One vector runs before the counting starts, so work done only on the first run is not
    // charged to the later ones.
    engine.RunOneVectorHere();
    // The settings change while the engine is started, so the counted vectors have to take up new
    // filter types and a reset. The messages themselves come before the scope and may allocate.
    Send(x, "channel 2 cascade 3 type PeakingEQ");
    Send(x, "channel 2 cascade 3 gain 6");
    Send(x, "reset");
    Send(x, "channel 1 cascade 1 type LowPass");
    vorntest::AllocationScope scope;
    for (int i = 0; i < 4; ++i) engine.RunOneVectorHere();
    EXPECT_EQ(scope.Count(), 0u);
}

// A NaN or inf reaching an inlet is heard as silence: each object's output
// equals that of the same input with zeros there, so no filter, delay line or
// feedback loop keeps a non-finite value (and no later output is NaN).
TEST_F(ShellTest, NonFiniteInputSamplesAreTakenAsSilence)
{
    struct Case {
        char const* box;
        long inlets, outlets;
    };
    const Case cases[] = {
        {"vorn.eq~ @numchannels 2 @type lowshelf lowshelf @gain 6 6", 2, 2},
        {"vorn.shuffle~ @numchannels 4", 4, 4},
        {"vorn.reverb~ @numchannels 8", 8, 8},
        {"vorn.early~ @numchannels 4", 1, 4},
        {"vorn.source~ @distance 10 @delay 10", 1, 2},
        {"vorn.doppler~ @delay 10", 1, 1},
        {"vorn.delay~ @numchannels 2 @delays 1 2", 2, 2},
        {"vorn.hlshelf~ @numchannels 2 @Gl 6", 2, 2},
        {"vorn.cluster~ @numchannels 4", 4, 4},
        {"vorn.air~ @distance 50", 1, 1},
        {"vorn.air~ @distance 50 @bypass 1", 1, 1},
    };
    // 48 vectors of 64 samples make 3072 frames.
    const long blocks = 48, frames = 64 * blocks;
    const float bad[] = {NAN, INFINITY, -INFINITY};
    for (Case const& c : cases) {
        Signals dirty, clean;
        for (long i = 0; i < c.inlets; ++i) {
            dirty.push_back(Noise(frames, 7 + static_cast<unsigned>(i)));
            clean.push_back(dirty.back());
            for (long k = 0; k < 3; ++k) {
                // Inlet 0 gets the NaN at 100, the positive inf at 800 and the negative inf at
                // 1500. Each further inlet is shifted by 3, so inlet 1 has them at 103, 803 and
                // 1503. With eight inlets the last one falls at 1521, which leaves about 1550
                // frames in which a value kept in a feedback loop would show.
                const size_t at = static_cast<size_t>(100 + 700 * k + 3 * i);
                dirty.back()[at] = bad[k];
                clean.back()[at] = 0.f;
            }
        }
        Signals outputs[2];
        for (int run = 0; run < 2; ++run) {
            // Each run needs a new object with empty delay lines and filters, or the exact
            // comparison of the two would fail on leftovers from the first.
            Reset();
            t_object* x = New(c.box);
            ASSERT_NE(x, nullptr) << c.box;
            Recorder* r = Play(x, run == 0 ? dirty : clean, c.outlets, frames, 44100, 64, blocks);
            ASSERT_NE(r, nullptr) << c.box;
            // Copied out, since the next run starts with another Reset and both results are needed
            // afterwards.
            outputs[run] = *r->recorded;
        }
        double tail = 0;
        for (long ch = 0; ch < c.outlets; ++ch) {
            auto const& got = outputs[0][static_cast<size_t>(ch)];
            auto const& want = outputs[1][static_cast<size_t>(ch)];
            long nonFinite = 0, differing = 0;
            for (size_t k = 0; k < got.size(); ++k) {
                nonFinite += !std::isfinite(got[k]);
                // The comparison is exact. A NaN is unequal even to itself, so it counts as a
                // difference as well.
                differing += got[k] != want[k];
            }
            EXPECT_EQ(nonFinite, 0) << c.box << " outlet " << ch;
            EXPECT_EQ(differing, 0) << c.box << " outlet " << ch;
            // Takes the loudest sample of the last 256 frames of the clean run over all outlets.
            // Two silent outputs would agree too, so the level check after the loop makes sure
            // that something sounded.
            for (size_t k = got.size() - 256; k < got.size(); ++k) tail = std::max(tail, std::fabs(double(want[k])));
        }
        EXPECT_GT(tail, 1e-3) << c.box << " is silent: the case shows nothing";
    }
}

}  // namespace
}  // namespace signaltest
