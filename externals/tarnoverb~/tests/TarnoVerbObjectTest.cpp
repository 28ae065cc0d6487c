// tarnoverb~ loaded from its module by class name: creation and its refusals,
// attributes and their defaults, messages, refusals that change nothing,
// mute and bypass, the sound against the processor run directly, a perform
// routine that allocates nothing, and the object inside vornhost.
#include "maxapi/MaxHost.h"

#include "AllocationCounter.h"
#include "TestKit.h"
#include "room/VornTarnoVerb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace tarnoverbtest {

using namespace testkit;

// Fixture for the object tests. A test makes the object from box text, connects a player and a
// recorder to it with Wire, starts the engine on the inherited object list, runs it, stops it, and
// only then reads the recorded samples. Wiring has to come before Start.
class TarnoVerbObject : public testkit::ObjectTest {
protected:
    t_object* New(std::string const& text) { return Created(text); }

    // Uses the fixture's own engine; the overload below takes the engine as an argument for a test
    // that needs a separate one per case.
    void Wire(Player* p, t_object* x, Recorder* r) { Wire(engine, p, x, r); }
    // A failing ASSERT needs a void function and returns from Wire only, not from the test that
    // called it.
    void Wire(maxhost::Engine& e, Player* p, t_object* x, Recorder* r)
    {
        std::string reason;
        // Player channel c goes to inlet c, so the player may have no more channels than the
        // object has sources; the recorder is tied to the outlets in the same way.
        for (long c = 0; c < p->channels; ++c) ASSERT_TRUE(e.ConnectSignal(Obj(p), c, x, c, reason)) << reason;
        for (long c = 0; c < r->channels; ++c) ASSERT_TRUE(e.ConnectSignal(x, c, Obj(r), c, reason)) << reason;
    }
};

TEST_F(TarnoVerbObject, CreationTakesItsCountsFromTheBox)
{
    t_object* x = New("tarnoverb~ @numsources 2 @numspeakers 2 @numinternals 8");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumInlets(x), 2);
    EXPECT_EQ(maxhost::NumOutlets(x), 2);
    EXPECT_TRUE(maxhost::IsSignalOutlet(x, 1));
    // Clipped to 16 before the setter sees it.
    t_object* y = New("tarnoverb~ @numsources 3 @numspeakers 5 @numinternals 20");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(object_attr_getlong(y, gensym("numinternals")), 16);
    // One delay per internal channel, counted after clipping, and three coordinates per position:
    // 3 sources give 9 values, 5 loudspeakers give 15.
    EXPECT_EQ(Floats(y, "delays").size(), 16u);
    EXPECT_EQ(Floats(y, "sourcespositions").size(), 9u);
    EXPECT_EQ(Floats(y, "speakerspositions").size(), 15u);
}

// A refused box must yield no object at all, and the console must say why. The first loop looks
// for the general refusal, the second for the line that names the counts left out.
TEST_F(TarnoVerbObject, UnsupportedCountsAreRefused)
{
    const char* boxes[] = {
        "tarnoverb~ @numsources 2 @numspeakers 1 @numinternals 8",
        "tarnoverb~ @numsources 2 @numspeakers 2",  // no numinternals: 0, whatever its default says
        "tarnoverb~",
    };
    for (const char* box : boxes) {
        // Without this, an error left by the previous box would satisfy the search below.
        maxhost::ClearConsole();
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(box, reason);
        EXPECT_EQ(x, nullptr) << box;
        // Reached only when the check above has failed; it keeps an unexpected object from
        // outliving its case.
        if (x) maxhost::FreeObject(x);
        auto e = Errors();
        // Searched for rather than expected first, because a box that lacks a count reports the
        // missing names before this line.
        EXPECT_NE(std::find(e.begin(), e.end(), "Configuration not supported"), e.end()) << box;
    }
    // The counts not given are named.
    const std::pair<const char*, const char*> missing[] = {
        {"tarnoverb~ @numsources 2 @numspeakers 2", "missing @numinternals: the box must give every count"},
        {"tarnoverb~ @numspeakers 2", "missing @numsources, @numinternals: the box must give every count"},
        {"tarnoverb~", "missing @numsources, @numspeakers, @numinternals: the box must give every count"},
    };
    // The names come in the fixed order sources, speakers, internals. With only @numspeakers 2
    // given, the line lists @numsources and @numinternals.
    for (auto const& m : missing) {
        maxhost::ClearConsole();
        std::string reason;
        EXPECT_EQ(maxhost::NewObjectFromText(m.first, reason), nullptr);
        auto e = Errors();
        // Stops here when nothing was reported, since e[0] on an empty list would be undefined.
        ASSERT_FALSE(e.empty()) << m.first;
        EXPECT_EQ(e[0], m.second) << m.first;
    }
}

// What reaches the loudspeakers in the first 10 ms after an impulse (once
// the source gains have settled): the direct sound alone, before the first
// reflection.
TEST_F(TarnoVerbObject, DirectSoundForEveryPositionAndDecay)
{
    const long frames = 64 * 100;
    // Builds a fresh object, plays one impulse through it and returns the energy that all four
    // outputs carry in the window after the impulse. Whether every sample was finite comes back
    // through the reference parameter.
    auto run = [&](std::string const& box, std::string const& position, bool& finite) {
        t_object* x = New(box);
        Send(x, "source 1 xyz " + position);
        // Frame 2560 is about 58 ms at 44100 Hz, which leaves the source gains time to settle
        // before the impulse.
        const long at = 64 * 40;
        auto* p = NewPlayer({Impulse(frames, at)});
        auto* r = NewRecorder(4, frames);
        Wire(p, x, r);
        std::string reason;
        // EXPECT and not ASSERT: the lambda returns a double, and a failing ASSERT would try to
        // return without a value.
        EXPECT_TRUE(engine.Start(objects, 44100, 64, reason)) << reason;
        engine.Run(frames / 64);
        engine.Stop();
        double direct = 0;
        finite = true;
        // Finiteness is checked over the whole recording, energy only over 441 frames, which is 10
        // ms at 44100 Hz: frames 2560 to 3000.
        for (int c = 0; c < 4; ++c)
            for (long i = 0; i < frames; ++i) {
                finite = finite && std::isfinite((*r->recorded)[c][i]);
                if (i >= at && i < at + 441) direct += double((*r->recorded)[c][i]) * (*r->recorded)[c][i];
            }
        Reset();
        return direct;
    };
    const std::string box = "tarnoverb~ @numsources 1 @numspeakers 4 @numinternals 8";
    struct Case {
        const char* extra;
        const char* position;
        const char* reference;  // the same distance ahead
    };
    // The y axis points ahead. A source 2 overhead must be as loud as one 2 ahead, and a source at
    // the origin as loud as one 0.3 ahead. The rows with extra attributes shorten the decay, while
    // their reference keeps the default decay, so the direct sound must not depend on it.
    const Case cases[] = {
        {"", "0 0 0", "0 0.3 0"},
        {"", "0 0 2", "0 2 0"},
        {"", "0 0 -3", "0 3 0"},
        {" @tr0 0.1 @trh 0.1", "1 1 0", "1 1 0"},
        {" @tr0 0.1 @trl 0.1", "0 0 0", "0 0.3 0"},
    };
    for (Case const& c : cases) {
        bool finite = false, referenceFinite = false;
        const double e = run(box + c.extra, c.position, finite);
        const double ref = run(box, c.reference, referenceFinite);
        EXPECT_TRUE(finite) << c.extra << " at " << c.position;
        // Keeps the division below away from zero and makes sure the reference was heard at all.
        ASSERT_GT(ref, 1e-6) << c.reference;
        // The energy ratio in decibels: 0.1 dB allows about 2.3 percent. If e were zero the
        // logarithm would be minus infinity and the check would fail, so silence cannot pass.
        EXPECT_NEAR(10 * std::log10(e / ref), 0.0, 0.1) << c.extra << " at " << c.position;
    }
}

// Only tr0 and early are given in the box, so they must hold the box values while the other
// attributes read here show their defaults.
TEST_F(TarnoVerbObject, AttributesStartAtTheirDefaultsAndBoxValuesWin)
{
    t_object* x = New("tarnoverb~ @numsources 1 @numspeakers 4 @numinternals 8 @tr0 3 @early 1 2 3 4 500 6000");
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("tr0")), 3.0f);
    EXPECT_EQ(Floats(x, "early"), (std::vector<float>{1, 2, 3, 4, 500, 6000}));
    // Reset defaults, not the processor's construction values (250, 4000).
    for (const char* shelf : {"direct", "room", "cluster"})
        EXPECT_EQ(Floats(x, shelf), (std::vector<float>{0, 0, 0, 0, 177, 5657})) << shelf;
    EXPECT_EQ(object_attr_getlong(x, gensym("air")), 0);
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("reverb_start")), 95.37f);
    EXPECT_FLOAT_EQ(object_attr_getfloat(x, gensym("early_width")), 30.0f);
    // Stored positions start at the processor's default layout (one source:
    // in front), not at the origin, so a new layout keeps every source where
    // the processor has it.
    const auto source = Floats(x, "sourcespositions");
    ASSERT_EQ(source.size(), 3u);
    EXPECT_NEAR(source[0], 0.0f, 1e-6f);
    EXPECT_NEAR(source[1], 1.0f, 1e-6f);
    EXPECT_EQ(Floats(x, "speakerspositions").size(), 12u);
    // The first of four loudspeakers has x = -0.7071, which on a circle of radius 1 is 45 degrees
    // to the left of the front.
    EXPECT_NEAR(Floats(x, "speakerspositions")[0], -std::sqrt(0.5f), 1e-6f);

    struct Prop { const char* attr; const char* prop; const char* text; };
    const Prop props[] = {
        {"numsources", "default", "6"},       {"numsources", "dontreset", "1"},   {"numsources", "order", "1"},
        {"gain", "maxvalue", "30"},           {"gain", "units", "dB"},            {"gain", "order", "15"},
        {"tr0", "default", "1.995"},          {"tr0", "label", "global decay time"},
        {"modaldensity", "order", ""},        {"reverb_start", "order", ""},      {"early_width", "maxvalue", ""},
        {"trh", "maxvalue", "1"},             {"direct", "default", "0 0 0 0 177 5657"},
        {"classdescription", "label", "Room reverberator"},
        {"externalversion", "label", "4.2.6 (Build Nov 15 2010)"},
    };
    // Properties are compared as text, so a list default such as that of direct is one string with
    // spaces between its values.
    for (const Prop& p : props) EXPECT_EQ(Property(x, p.attr, p.prop), p.text) << p.attr << " " << p.prop;
}

// All messages go to one object in turn, so a later check sees what earlier rows left behind; the
// delays set in the table are still expected after the reset at the end.
TEST_F(TarnoVerbObject, MessagesSetTheirAttributes)
{
    t_object* x = New("tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8");
    // An empty want marks a message that changes only part of a longer list; those two results are
    // checked after the loop.
    struct Case { const char* message; const char* attr; std::vector<float> want; };
    // List values are clipped one by one, each to its own limits: in the room row -100 becomes -60
    // but -40 becomes -30, and 10 and 30000 become 20 and 20000. In the direct row the word foo is
    // replaced by 250, not by the attribute's default of 177. A negative delay becomes 0.
    const Case cases[] = {
        {"reverb start 80", "reverb_start", {80}},
        {"reverb tr0 2.5", "tr0", {2.5f}},
        {"reverb air 1", "air", {1}},
        {"reverb gain 50", "gain", {30}},  // clipped
        {"early start 30", "early_start", {30}},
        {"early shape 0.25", "early_shape", {0.25f}},
        {"cluster distr 0.3", "cluster_distr", {0.3f}},
        // Keyed values keep to the ranges of their attributes, as integers do
        // at a fractional limit.
        {"early start 0", "early_start", {1}},
        {"early width 400", "early_width", {180}},
        {"early shape -3", "early_shape", {0}},
        {"early distr 2", "early_distr", {0.9f}},
        {"cluster end 1000", "cluster_end", {300}},
        {"cluster start -10", "cluster_start", {1}},
        {"tr0 0", "tr0", {0.1f}},
        {"early_distr 1", "early_distr", {0.9f}},
        {"direct 0 0 0 0 foo 4000", "direct", {0, 0, 0, 0, 250, 4000}},
        {"room -100 40 -40 0 10 30000", "room", {-60, 30, -30, 0, 20, 20000}},
        {"delays 1 2 3 4 5 6 7 -8", "delays", {1, 2, 3, 4, 5, 6, 7, 0}},
        {"source 2 xyz 1 2 3", "sourcespositions", {}},
        {"speaker 2 xyz 4 5 6", "speakerspositions", {}},
    };
    for (const Case& c : cases) {
        Send(x, c.message);
        if (!c.want.empty()) {
            EXPECT_EQ(Floats(x, c.attr), c.want) << c.message;
        }
    }
    auto sources = Floats(x, "sourcespositions");
    // Messages count sources from 1, with three values each, so source 2 starts at offset 3. The
    // loudspeaker check below also needs an end, as loudspeakers 3 and 4 follow.
    EXPECT_EQ(std::vector<float>(sources.begin() + 3, sources.end()), (std::vector<float>{1, 2, 3}));
    auto speakers = Floats(x, "speakerspositions");
    EXPECT_EQ(std::vector<float>(speakers.begin() + 3, speakers.begin() + 6), (std::vector<float>{4, 5, 6}));
    // A short list changes only the values it gives.
    Send(x, "sourcespositions 9 8");
    // Only x and y of source 1 were given; its z and the whole of source 2 stay as they were.
    EXPECT_EQ(Floats(x, "sourcespositions"), (std::vector<float>{9, 8, 0, 1, 2, 3}));
    // "loudspeaker" starts from the origin, not from the previous position.
    Send(x, "loudspeaker 2 xy 7 8");
    speakers = Floats(x, "speakerspositions");
    // The z value tells the two messages apart: the earlier one left 6 there, and starting from
    // the origin gives 0.
    EXPECT_EQ(std::vector<float>(speakers.begin() + 3, speakers.begin() + 6), (std::vector<float>{7, 8, 0}));
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(Errors(x).empty()) << Errors(x).front();

    // "reset" brings back every default but keeps the counts.
    Send(x, "reset");
    // The "tr0 0" row had left 0.1 here, so 1.995 can only come from the reset.
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("tr0"))), 1.995f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("reverb_start"))), 95.37f);
    EXPECT_EQ(Floats(x, "room"), (std::vector<float>{0, 0, 0, 0, 177, 5657}));
    EXPECT_EQ(object_attr_getlong(x, gensym("numsources")), 2);
    EXPECT_EQ(Floats(x, "delays"), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 0}));  // no default
    EXPECT_TRUE(Errors(x).empty()) << Errors(x).front();
}

// Every row is a refusal, so the attribute must read the same before and after it. That lets the
// rows share one object without affecting each other.
TEST_F(TarnoVerbObject, BadValuesAreReportedAndChangeNothing)
{
    t_object* x = New("tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8");
    // Refused counts and delays still notify the box once; the other
    // refusals do not notify at all.
    struct Case { const char* message; const char* error; const char* attr; long notifications; };
    // The error text repeats the arguments with a space after each, and floats are printed with
    // six decimals, so 1.5 appears as 1.500000. A bare "source" is treated as index 0, which is
    // refused because indices start at 1. The value 1e39 lies beyond the largest float, about
    // 3.4e38, and would become infinity.
    const Case cases[] = {
        {"direct 1 2 3 4 5", "invalid direct parameters : 1 2 3 4 5 ", "direct", 0},
        {"room 1 2", "invalid room parameters : 1 2 ", "room", 0},
        {"early foo 3", "invalid early parameters : foo 3 ", "early_start", 0},
        {"early 1 2 3", "invalid early parameters : 1 2 3 ", "early", 0},
        {"cluster width 3", "invalid cluster parameters : width 3 ", "cluster", 0},
        {"source 0 xyz 1 2 3", "invalid source index 0", "sourcespositions", 0},
        {"source 3 xyz 1 2 3", "invalid source index 3", "sourcespositions", 0},
        {"source", "invalid source index 0", "sourcespositions", 0},
        {"reverb density 3", "unknwon reverb parameters : density 3 ", "modaldensity", 0},
        {"reverb tr0", "unknwon reverb parameters : tr0 ", "tr0", 0},
        {"numsources 3", "could not dynamically change number of sources", "numsources", 1},
        {"numinternals 4", "could not dynamically change number of internal channels", "numinternals", 1},
        {"delays 1 2", "Wrong number of delays", "delays", 1},
        // inf and a word (read as 0 ms) were stored without a word on the console.
        {"delays 1 2 3 4 5 6 7 1e39", "bad value for attribute delays", "delays", 1},
        {"delays 1 2 3 foo 5 6 7 8", "bad value for attribute delays", "delays", 1},
        {"loudspeakers xyz 1 2 3", "not enough loudspeakers positions. expected 4 loudspeakers positions",
         "speakerspositions", 0},
        // Without a loudspeaker number the position went nowhere, silently.
        {"speaker azim 30", "invalid speaker message : azim 30 ", "speakerspositions", 0},
        {"loudspeaker 1.5 0 2", "invalid speaker message : 1.500000 0 2 ", "speakerspositions", 0},
        // Past the float range: a point at infinity turned every output NaN.
        {"sourcespositions 1 2 1e39", "bad value for attribute sourcespositions", "sourcespositions", 0},
        {"speakerspositions -1e39 0 0", "bad value for attribute speakerspositions", "speakerspositions", 0},
        // A word among the coordinates was skipped without a word on the console.
        {"sourcespositions 1 foo 3", "bad value for attribute sourcespositions", "sourcespositions", 0},
        {"speakerspositions 0 0 0 1 0 nan", "bad value for attribute speakerspositions", "speakerspositions", 0},
    };
    t_object* box = maxhost::BoxOf(x);
    ASSERT_NE(box, nullptr);
    for (const Case& c : cases) {
        // Both readings are taken before the message, since values and notifications are judged by
        // how they change, not by their absolute state.
        const auto before = Floats(x, c.attr);
        const long notifications = maxhost::BoxNotificationCount(box);
        maxhost::ClearConsole();
        Send(x, c.message);
        // The list may well be empty when this fails, hence the test before front() in the failure
        // text.
        EXPECT_TRUE(HasError(x, c.error)) << c.message << ": " << (Errors(x).empty() ? "" : Errors(x).front());
        // A NaN that got stored would also fail here, because NaN is not equal to itself.
        EXPECT_EQ(Floats(x, c.attr), before) << c.message;
        EXPECT_EQ(maxhost::BoxNotificationCount(box) - notifications, c.notifications) << c.message;
    }
}

// Indices start at 0 and the names at 1. An index past the last inlet or outlet must leave the
// caller's buffer alone: with 2 sources, inlet 2 does not exist.
TEST_F(TarnoVerbObject, AssistNamesSourcesAndSpeakers)
{
    t_object* x = New("tarnoverb~ @numsources 2 @numspeakers 3 @numinternals 8");
    struct Case { long kind, index; const char* text; };
    const Case cases[] = {{ASSIST_INLET, 0, "source 1"}, {ASSIST_INLET, 1, "source 2"}, {ASSIST_INLET, 2, "untouched"},
                          {ASSIST_OUTLET, 2, "speaker 3"}, {ASSIST_OUTLET, 3, "untouched"}};
    for (const Case& c : cases) {
        // Filled anew for each case, so text written by the previous one cannot hide a missing
        // write.
        char text[256] = "untouched";
        object_method(x, gensym("assist"), static_cast<void*>(nullptr), c.kind, c.index, static_cast<char*>(text));
        EXPECT_STREQ(text, c.text);
    }
}

// The processor run as the object runs it: built and configured at 44100 Hz
// and 64 frames, configured again by "dsp", then the changes of the first
// block applied in the hand-over's order.
struct DirectRun {
    DirectRun(unsigned sources, unsigned speakers, unsigned internals) : verb(internals)
    {
        verb.Configure(44100, 64, sources, speakers);
        verb.Configure(44100, 64, sources, speakers);
        std::vector<float> gains;
        // The gains are worked out from the same start, end, distribution and shape that are set
        // one by one further down. If one of these numbers changes, both places must change, or
        // the gains no longer belong to the settings.
        verb.ComputeEarlyGains(22.22f, 39.71f, 0.5f, 0.5f, gains);
        verb.UseExternalEarlyGains(true);
        verb.SetEarlyGains(gains.data());
        verb.SetEarlyStart(22.22f);
        verb.SetEarlyEnd(39.71f);
        verb.SetEarlyDistribution(0.5f);
        verb.SetClusterStart(42.47f);
        verb.SetClusterEnd(105.64f);
        verb.SetClusterDistribution(0.5f);
        verb.SetReverbStart(95.37f);
        verb.SetEarlyWidth(30.0f);
        verb.SetEarlyShape(0.5f);
    }
    Vorn::TarnoVerb verb;
};

// Plays the same noise through the object and through a processor set up by hand, then compares
// sample by sample. A changed attribute default has to be repeated in the settings below.
TEST_F(TarnoVerbObject, SoundMatchesTheProcessorRunDirectly)
{
    const long frames = 64 * 200;
    t_object* x = New("tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8 @tr0 0.8 @gain -3");
    Send(x, "source 1 xyz 1 2 0");
    auto* p = NewPlayer({Noise(frames, 1), Noise(frames, 2)});
    auto* r = NewRecorder(4, frames);
    Wire(p, x, r);
    std::string reason;
    ASSERT_TRUE(engine.Start(objects, 44100, 64, reason)) << reason;
    engine.Run(frames / 64);
    engine.Stop();

    DirectRun d(2, 4, 8);
    Vorn::ReverbDspParameters late;
    // These two repeat @gain -3 and @tr0 0.8 from the box; the settings after them stand for
    // attributes the box leaves at their defaults.
    late.gain = -3;
    late.decayTime = 0.8f;
    d.verb.SetReverbParameters(late);
    d.verb.SetReverbModalDensity(0.86f);
    d.verb.UseAirAbsorption(false);
    d.verb.SetAirAbsorptionRolloffFrequency(10000);
    d.verb.SetInfinite(false);
    const Vorn::HLShelfParameters shelf(0, 0, 0, 0, 177, 5657);
    d.verb.SetDirectParameters(shelf);
    d.verb.SetRoomParameters(shelf);
    d.verb.SetEarlyParameters(shelf);
    d.verb.SetClusterParameters(shelf);
    // The processor counts sources from 0, so this is "source 1" of the message. Source 2 is set
    // on neither side and relies on both starting from the same layout.
    d.verb.SetSourcePosition(0, {1, 2, 0});
    // Calls Noise with the same arguments as the player's, which must give the same samples for
    // the comparison to hold.
    std::vector<std::vector<float>> in = {Noise(frames, 1), Noise(frames, 2)}, out(4, std::vector<float>(frames));
    // Steps by the engine's vector size of 64, so that both processors see the same blocks;
    // outputs come before inputs in the call.
    for (long k = 0; k < frames; k += 64) {
        float* ip[2] = {in[0].data() + k, in[1].data() + k};
        float* op[4] = {out[0].data() + k, out[1].data() + k, out[2].data() + k, out[3].data() + k};
        d.verb.Process(op, ip, 64);
    }
    double energy = 0;
    for (int c = 0; c < 4; ++c) {
        for (long i = 0; i < frames; ++i) {
            ASSERT_NEAR((*r->recorded)[c][i], out[c][i], 1e-6f) << c << " " << i;
            energy += double(out[c][i]) * out[c][i];
        }
    }
    // Two silent outputs would also agree, so the sound has to carry real energy.
    EXPECT_GT(energy, 1.0);
}

// Three sources and two loudspeakers make the counts differ: under bypass input 1 goes to output 1
// and input 2 to output 2, while the third input is dropped.
TEST_F(TarnoVerbObject, MuteWinsOverBypassAndBypassCopiesInputs)
{
    struct Case { const char* flags; bool silent; };
    const Case cases[] = {{"@mute 1 @bypass 1", true}, {"@mute 1", true}, {"@bypass 1", false}};
    for (const Case& c : cases) {
        const long frames = 64 * 8;
        t_object* x = New(std::string("tarnoverb~ @numsources 3 @numspeakers 2 @numinternals 8 ") + c.flags);
        auto* p = NewPlayer({Noise(frames, 1), Noise(frames, 2), Noise(frames, 3)});
        auto* r = NewRecorder(2, frames);
        // An engine per case: a new object may reuse a freed one's address.
        maxhost::Engine local;
        Wire(local, p, x, r);
        std::string reason;
        ASSERT_TRUE(local.Start(objects, 44100, 64, reason)) << reason;
        local.Run(frames / 64);
        local.Stop();
        // Compared exactly, without a tolerance: mute must give true zeros and bypass must copy
        // samples unaltered.
        for (int ch = 0; ch < 2; ++ch)
            for (long i = 0; i < frames; ++i)
                ASSERT_EQ((*r->recorded)[ch][i], c.silent ? 0.0f : (*p->signals)[ch][i]) << c.flags << " " << ch;
        // Called by hand to free this case's objects before the next ones are made. The test
        // framework calls it again after the test, so it must bear repeated calls.
        TearDown();
    }
}

// Each message is followed by one vector run under an allocation counter, so that the vector which
// takes up the change is the one measured.
TEST_F(TarnoVerbObject, PerformAllocatesNothingWhileApplyingChanges)
{
    t_object* x = New("tarnoverb~ @numsources 2 @numspeakers 6 @numinternals 12");
    auto* p = NewPlayer({Noise(64 * 64, 1), Noise(64 * 64, 2)});
    auto* r = NewRecorder(6, 64 * 64);
    Wire(p, x, r);
    std::string reason;
    ASSERT_TRUE(engine.Start(objects, 48000, 64, reason)) << reason;
    // Start has prepared the object for 48000 Hz and 64 frames; after Stop the vectors are run one
    // at a time by the loop below.
    engine.Stop();
    const char* messages[] = {"early start 40", "cluster_end 200", "reverb tr0 5", "reverb air 1", "room -3 1 2 3 300 3000",
                              "direct -6 0 0 0 200 5000", "source 1 aed 30 10 2", "speakers aed 0 0 1 60 0 1 120 0 1 180 0 1 -120 0 1 -60 0 1",
                              "modaldensity 2", "early_width 90", "clear", "reset"};
    for (const char* m : messages) {
        Send(x, m);
        // Opened after Send, so memory taken while the message is handled does not count; only the
        // vector run below does.
        vorntest::AllocationScope scope;
        engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u) << m;
    }
    EXPECT_TRUE(Errors(x).empty());
}

// Runs the host program on a short script and judges it from outside, by its exit code and the
// sound file it writes.
TEST_F(TarnoVerbObject, RunsInsideVornhost)
{
    HostRun host("tarnoverb_vornhost");
    EXPECT_EQ(host.Run(VORNHOST_EXE, "samplerate 44100\nvectorsize 64\nduration 0.5\n"
                                     "impulse i 0.1\n"
                                     "obj r tarnoverb~ @numsources 1 @numspeakers 2 @numinternals 8 @tr0 0.5\n"
                                     "output o out.wav 2\n"
                                     "connect i 0 r 0\nconnect r 0 o 0\nconnect r 1 o 1\n"
                                     "at 0 r postdspstatus\n"),
              0)
        << host.Log();
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("out.wav"), out, reason)) << reason;
    // Must hold before the loop below, which reads interleaved samples and takes frame i of the
    // first channel at index 2 * i.
    ASSERT_EQ(out.channels, 2);
    // The first impulse comes before the gain ramps open; the later ones are heard.
    double tail = 0;
    // Skipping the first quarter of half a second starts the sum at about 0.125 s.
    for (long i = out.frames / 4; i < out.frames; ++i) tail += std::fabs(out.samples[static_cast<size_t>(2 * i)]);
    EXPECT_GT(tail, 0.0);
}

}  // namespace tarnoverbtest
