// The control-rate objects: vorn.fact2crit and vorn.delgen against the room
// model run directly, vorn.rel2abs / vorn.abs2rel against closed forms,
// vorn.converter and vorn.distance.
#include "TestKit.h"

#include "room/VornDelgen.h"
#include "room/VornRuzo.h"
#include "VornRelativePositionObject.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using namespace testkit;

using maxhost::Level;

// Sends text messages to the control objects, records what leaves their outlets, and compares the
// numbers with a reference: the room model classes called directly, or values worked out by hand.
// Each object is made from its box text, an outlet is tapped, and later messages append to that
// same recording, so the expected sizes also tell which messages send nothing. Refused input is
// checked from two sides, an error on the console and unchanged outputs or attributes. Stored
// states are read with getvalueof and put back both as a plain value and as a preset.
class ConversionTest : public testkit::ObjectTest {
protected:
    // Some error of x starts with the text.
    bool ErrorStartsWith(const void* x, const std::string& text) const
    {
        for (const std::string& e : Console(x, Level::error)) {
            // A reverse search limited to position 0 can match only at the very start. Messages
            // that go on after the expected text still count.
            if (e.rfind(text, 0) == 0) return true;
        }
        return false;
    }
    static void ExpectValues(const std::string& message, const std::vector<float>& expected, double tolerance)
    {
        const auto values = Floats(message);
        // The sizes must agree before the loop, since it indexes both lists by the length of the
        // first. Words in the message are not counted as values, but a source number is, so
        // callers cut off heads such as "source 1 xyz".
        ASSERT_EQ(values.size(), expected.size()) << message;
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expected[i], tolerance) << message << " #" << i;
    }
};

// ---- vorn.fact2crit ------------------------------------------------------------

std::vector<float> Values(Vorn::PerceptualFactors const& f)
{
    // The order is that of the nine numbers in a "fact" message. It must stay so, because the
    // results are compared by position.
    return {f.sourcePresence, f.sourceWarmth, f.sourceBrillance, f.roomPresence, f.runningReverberance,
            f.envelopment,    f.roomReverberance, f.heaviness,   f.liveness};
}

std::vector<float> Values(Vorn::AcousticalCriteria const& c)
{
    // The same for a "crit" message. Index 6 is the decay time, the element read back from the
    // stored attribute further down.
    return {c.sourcePresence, c.sourceWarmth, c.sourceBrillance, c.roomPresence, c.earlyDecayTime,
            c.apparentSourceWidth, c.decayTime, c.heaviness, c.liveness};
}

// The factors a new object reports on its first "bang". The tests also send these numbers as text
// to bring an object back to its starting state.
const Vorn::PerceptualFactors kDefaultFactors(90, 30, 30, 48, 34, 24, 65, 25, 35);
const Vorn::AcousticalCriteria kDefaultCriteria(-10, 0, 0, -24, 1.097f, -12.1f, 1.995f, 1, 0.5f);

// The operator after the creation of an object without arguments.
void CreatedOperator(Vorn::Ruzo& r)
{
    // The factors are set last, so the criteria read back afterwards are those converted from the
    // factors, not necessarily kDefaultCriteria digit for digit. The test therefore compares with
    // what the operator returns.
    r.SetAcousticalCriteria(kDefaultCriteria);
    r.SetPerceptualFactors(kDefaultFactors);
}

TEST_F(ConversionTest, Fact2CritConvertsBothWaysLikeTheOperator)
{
    t_object* x = New("vorn.fact2crit");
    ASSERT_TRUE(x);
    // The recording is taken by reference and grows with each message, which is why the indices
    // below keep counting: 0 and 1 for "bang", 2 and 3 for the criteria, 4 and 5 for the factors.
    auto& out = Tap(x, 0);
    Vorn::Ruzo r;
    CreatedOperator(r);
    Vorn::PerceptualFactors f;
    Vorn::AcousticalCriteria c;
    r.GetPerceptualFactors(f);
    r.GetAcousticalCriteria(c);
    Send(x, "bang");
    ASSERT_EQ(out.size(), 2u);
    // The factors come out first and the criteria second, whichever of the two sets was given.
    EXPECT_EQ(out[0].rfind("fact ", 0), 0u);
    EXPECT_EQ(out[1].rfind("crit ", 0), 0u);
    ExpectValues(out[0], Values(kDefaultFactors), 1e-4);
    ExpectValues(out[1], Values(c), 1e-4);

    // Criteria in: they are repeated, the factors are the operator's reverse conversion.
    Send(x, "crit -8 1 2 -20 1.5 -10 2.5 1.2 0.6");
    const Vorn::AcousticalCriteria given(-8, 1, 2, -20, 1.5f, -10, 2.5f, 1.2f, 0.6f);
    // The reference operator is carried along and gets the same inputs in the same order as the
    // object, so both hold the same state at each comparison.
    r.SetAcousticalCriteria(given);
    r.GetPerceptualFactors(f);
    ASSERT_EQ(out.size(), 4u);
    // The converted set gets the wider tolerance, 1e-3; the repeated one only has to survive being
    // written as text and read back, 1e-5.
    ExpectValues(out[2], Values(f), 1e-3);
    ExpectValues(out[3], Values(given), 1e-5);

    // Factors in.
    Send(x, "fact 80 40 20 50 30 20 60 30 40");
    const Vorn::PerceptualFactors factors(80, 40, 20, 50, 30, 20, 60, 30, 40);
    r.SetPerceptualFactors(factors);
    r.GetAcousticalCriteria(c);
    ASSERT_EQ(out.size(), 6u);
    ExpectValues(out[4], Values(factors), 1e-5);
    ExpectValues(out[5], Values(c), 1e-4);
    float stored[9];
    // Factors were sent, but the "crit" attribute must have followed. The object keeps both sets
    // in step, not only its outputs.
    ASSERT_EQ(object_attr_getfloat_array(x, gensym("crit"), 9, stored), 9);
    EXPECT_NEAR(stored[6], c.decayTime, 1e-5);
}

TEST_F(ConversionTest, Fact2CritRefusesMalformedSetsAndKeepsABoxValue)
{
    t_object* x = New("vorn.fact2crit");
    auto& out = Tap(x, 0);
    // Eight numbers where nine are needed.
    Send(x, "fact 1 2 3 4 5 6 7 8");
    EXPECT_TRUE(Posted(x, Level::error, "invalid fact parameters"));
    Send(x, "crit 1 2 3 4 five 6 7 8 9");
    EXPECT_TRUE(Posted(x, Level::error, "invalid crit parameters"));
    // Past the float range: inf, refused like a malformed set.
    Send(x, "fact 1e39 30 30 48 34 24 65 25 35");
    Send(x, "crit -10 0 0 -24 1.097 -12.1 -1e39 1 0.5");
    // One error for each of the four messages, and no output at all.
    EXPECT_EQ(Console(x, Level::error).size(), 4u);
    EXPECT_TRUE(out.empty());
    float stored[9];
    ASSERT_EQ(object_attr_getfloat_array(x, gensym("fact"), 9, stored), 9);
    // The first factor is still the default 90, so neither the short set nor the infinite one was
    // stored in part.
    EXPECT_FLOAT_EQ(stored[0], 90.f);

    // Criteria given in the box replace the defaults before the first "bang" and come out as they
    // were written.
    t_object* boxed = New("vorn.fact2crit @crit -12 0 0 -30 1 -14 1.5 1 0.5");
    auto& boxedOut = Tap(boxed, 0);
    Send(boxed, "bang");
    ASSERT_EQ(boxedOut.size(), 2u);
    ExpectValues(boxedOut[1], {-12, 0, 0, -30, 1, -14, 1.5f, 1, 0.5f}, 1e-5);
}

// A recall gives back both sets as they were sent, whichever was given.
TEST_F(ConversionTest, Fact2CritRecallGivesBackBothSets)
{
    // The values go well beyond the defaults, such as factors of 1000 and -1000, where converting
    // one set into the other and back need not return the same numbers.
    const char* const settings[] = {"crit -10 0 0 -24 1.5 -12.1 3 1 0.5", "crit -30 5 5 -40 0.2 -2 0.3 2 0.1",
                                    "fact 1000 -1000 30 48 34 24 65 25 35", "fact 80 40 20 50 30 20 60 30 40"};
    for (const char* setting : settings) {
        t_object* x = New("vorn.fact2crit");
        auto& out = Tap(x, 0);
        Send(x, setting);
        ASSERT_EQ(out.size(), 2u) << setting;
        // A copy is needed because the recording goes on growing during the recalls.
        const std::vector<std::string> stored(out.begin(), out.end());
        long ac = 0;
        t_atom* av = nullptr;
        // With a zero count and a null pointer the method allocates the atoms itself, and the
        // caller frees them with sysmem_freeptr. The 18 atoms are nine factors and nine criteria.
        object_method(x, gensym("getvalueof"), &ac, &av);
        ASSERT_EQ(ac, 18) << setting;
        for (const char* restore : {"setvalueof", "recallpreset"}) {
            // Other factors are set before each recall, so a recall that did nothing would leave
            // the wrong state and fail.
            Send(x, "fact 90 30 30 48 34 24 65 25 35");
            // The two ways back are called differently: setvalueof takes the count and the atoms
            // as plain arguments, while recallpreset is a typed message and goes through
            // object_method_typed.
            if (std::string(restore) == "setvalueof")
                object_method(x, gensym(restore), ac, av);
            else
                object_method_typed(x, gensym(restore), ac, av, nullptr);
            Send(x, "bang");
            ASSERT_GE(out.size(), 2u);
            // The last two messages are compared as text, so there is no tolerance: each printed
            // digit must return.
            EXPECT_EQ(std::vector<std::string>(out.end() - 2, out.end()), stored) << setting << ", " << restore;
        }
        sysmem_freeptr(av);
        Reset();
    }
}

// ---- vorn.delgen -----------------------------------------------------------------

std::vector<float> Delays(Vorn::Delgen const& g)
{
    // Copies the generator's current delays, so the result does not change when the generator is
    // set again.
    return std::vector<float>(g.GetDelays(), g.GetDelays() + g.GetNumDelays());
}

TEST_F(ConversionTest, DelgenSendsTheGeneratorsSet)
{
    struct Case {
        const char* box;
        unsigned int n;
        float minimum, maximum;
    };
    // In the last row 100 delays are asked for and 64 are expected, the upper limit of the count.
    const Case cases[] = {{"vorn.delgen", 8, 20, 40}, {"vorn.delgen @numdelays 12 @min 10 @max 50", 12, 10, 50},
                          {"vorn.delgen @numdelays 100", 64, 20, 40}};
    for (const Case& c : cases) {
        t_object* x = New(c.box);
        ASSERT_TRUE(x) << c.box;
        auto& out = Tap(x, 0);
        Send(x, "bang");
        Send(x, "bang");
        Vorn::Delgen g(8, 20, 40, 0.5f);
        // The generator is brought to the box's settings step by step: count, minimum, maximum,
        // then distribution. The distribution comes last because setting the count puts it back to
        // 0.5.
        g.SetNumDelays(c.n);
        g.SetMinimum(c.minimum);
        g.SetMaximum(c.maximum);
        g.SetDistribution(0.5f);
        ASSERT_EQ(out.size(), 2u) << c.box;
        // A second "bang" must repeat the set unchanged; sending it does not alter the generator.
        EXPECT_EQ(out[0], out[1]);
        EXPECT_EQ(out[0].rfind("delays ", 0), 0u);
        ExpectValues(out[0], Delays(g), 1e-3);
    }
}

TEST_F(ConversionTest, DelgenMessagesAndTheirRefusals)
{
    t_object* x = New("vorn.delgen");
    auto& out = Tap(x, 0);
    // The minimum 0 is raised to 1 and the distribution 2 is lowered to 0.9. The maximum stays at
    // 0.5 although it is now below the minimum, and the generator has to cope with that pair just
    // as the object does.
    Send(x, "minmax 0 0.5 2");
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("min"))), 1.f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("max"))), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("distr"))), 0.9f);
    Vorn::Delgen g(8, 20, 40, 0.5f);
    g.SetNumDelays(8);
    g.SetMinimum(20);
    g.SetMaximum(40);
    g.SetDistribution(0.5f);
    // The reference gets the values after clamping, 1, 0.5 and 0.9, not those in the message.
    g.SetMinMax(1, 0.5f, 0.9f);
    ASSERT_EQ(out.size(), 1u);
    ExpectValues(out[0], Delays(g), 1e-3);

    Send(x, "minsum 10 200");
    EXPECT_TRUE(Posted(x, Level::error, "Unknown minsum arguments"));
    Send(x, "minmax 10 wide 0.5");
    EXPECT_TRUE(Posted(x, Level::error, "Unknown minmax arguments"));
    // A missing third number and a word among the numbers are both refused whole, so the recording
    // still holds the single set from before.
    EXPECT_EQ(out.size(), 1u);

    // The negative sum is raised to 0 and the distribution 0.05 to 0.1, the lower end of the range
    // whose upper end is 0.9.
    Send(x, "minsum 5 -3 0.05");
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("sum"))), 0.f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("distr"))), 0.1f);
    g.SetMinSum(5, 0, 0.1f);
    ASSERT_EQ(out.size(), 2u);
    ExpectValues(out[1], Delays(g), 1e-3);

    // The count returns the generator (not the attribute) to distribution 0.5.
    Send(x, "distr 0.3");
    Send(x, "numdelays 8");
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("distr"))), 0.3f);
    // These two calls must keep this order. Setting the count last leaves the generator at 0.5
    // while the attribute still reads 0.3; the other way round the set would be built with 0.3.
    g.SetDistribution(0.3f);
    g.SetNumDelays(8);
    ASSERT_EQ(out.size(), 4u);
    ExpectValues(out[3], Delays(g), 1e-3);
}

TEST_F(ConversionTest, DelgenKeepsItsSetFiniteAtTheFloatRange)
{
    t_object* x = New("vorn.delgen");
    auto& out = Tap(x, 0);
    // Past the float range: refused, nothing sent, the ends kept.
    Send(x, "max 1e39");
    EXPECT_TRUE(Posted(x, Level::error, "bad value for attribute max"));
    Send(x, "minmax 1 1e39 0.5");
    EXPECT_TRUE(Posted(x, Level::error, "Unknown minmax arguments"));
    Send(x, "minsum 1 -1e39 0.5");
    EXPECT_TRUE(Posted(x, Level::error, "Unknown minsum arguments"));
    EXPECT_TRUE(out.empty());
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("max"))), 40.f);
    // In range, but the maximum it asks for is past it.
    Send(x, "minsum 1 3e38 0.1");
    Send(x, "sum 3e38");
    ASSERT_EQ(out.size(), 2u);
    for (const std::string& m : out) {
        const auto values = Floats(m);
        ASSERT_EQ(values.size(), 8u) << m;
        for (float v : values) EXPECT_TRUE(std::isfinite(v)) << m;
    }
}

// A stored state, recalled after other settings, gives back the same set.
TEST_F(ConversionTest, DelgenRecallGivesBackTheStoredSet)
{
    struct Case {
        const char* box;
        const char* setting;  // the state stored
        const char* other;    // the state it is recalled over
    };
    // The stored states come from the defaults, from "minmax" and from "minsum", and the last row
    // is recalled over a different number of delays. A recall thus has to restore the way the set
    // was built as well as its length.
    const Case cases[] = {
        {"vorn.delgen", "bang", "minmax 5 10 0.3"},
        {"vorn.delgen @numdelays 6", "minmax 5 12 0.3", "minmax 30 90 0.7"},
        {"vorn.delgen @numdelays 5", "minsum 10 100 0.4", "minmax 2 3 0.5"},
        {"vorn.delgen @numdelays 20", "minmax 50 60 0.8", "numdelays 3"},
    };
    for (const Case& c : cases) {
        t_object* x = New(c.box);
        ASSERT_TRUE(x) << c.box;
        auto& out = Tap(x, 0);
        Send(x, c.setting);
        Send(x, "bang");
        ASSERT_FALSE(out.empty());
        const std::string stored = out.back();
        long ac = 0;
        t_atom* av = nullptr;
        object_method(x, gensym("getvalueof"), &ac, &av);
        ASSERT_EQ(ac, 5) << c.box;
        for (const char* restore : {"setvalueof", "recallpreset"}) {
            Send(x, c.other);
            // Guards the comparison below: if the other setting gave the same text, a recall that
            // did nothing would pass.
            ASSERT_NE(out.back(), stored) << c.setting;
            // Clears what came before, so that the errors counted next belong to the recall.
            maxhost::ClearConsole();
            if (std::string(restore) == "setvalueof")
                object_method(x, gensym(restore), ac, av);
            else
                object_method_typed(x, gensym(restore), ac, av, nullptr);
            EXPECT_TRUE(Errors(x).empty()) << c.setting;
            // The last message differed from the stored one just before, so equality here shows
            // that the recall itself sends the set. The "bang" that follows shows that the
            // generator's state returned too.
            EXPECT_EQ(out.back(), stored) << c.box << ", " << c.setting << ", " << restore;
            Send(x, "bang");
            EXPECT_EQ(out.back(), stored) << c.box << ", " << c.setting << ", " << restore;
        }
        sysmem_freeptr(av);
        Reset();
    }
}

// A stored state with one value that is no finite number changes nothing:
// neither the set sent nor the attributes.
TEST_F(ConversionTest, DelgenRefusesAStateWithABadValueAndKeepsItsSet)
{
    struct Case {
        long position;  // distr, max, min, numdelays, sum
        const char* attribute;
        bool word;
        float number;
    };
    // "number" is used only in rows where "word" is false. A position selects one atom of the
    // five, and the error has to name the matching attribute.
    const Case cases[] = {
        {0, "distr", true, 0},
        {1, "max", false, std::numeric_limits<float>::quiet_NaN()},
        {2, "min", false, std::numeric_limits<float>::infinity()},
        {1, "max", true, 0},
        {4, "sum", false, -std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        for (const char* restore : {"setvalueof", "recallpreset"}) {
            t_object* x = New("vorn.delgen @numdelays 4");
            ASSERT_TRUE(x);
            auto& out = Tap(x, 0);
            Send(x, "minmax 10 50 0.3");
            ASSERT_FALSE(out.empty());
            const std::string before = out.back();
            long ac = 0;
            t_atom* av = nullptr;
            object_method(x, gensym("getvalueof"), &ac, &av);
            ASSERT_EQ(ac, 5);
            // One atom of an otherwise valid state is overwritten in place, so the refusal can
            // come only from that value.
            if (c.word)
                atom_setsym(&av[c.position], gensym("foo"));
            else
                atom_setfloat(&av[c.position], c.number);
            const size_t sent = out.size();
            maxhost::ClearConsole();
            if (std::string(restore) == "setvalueof")
                object_method(x, gensym(restore), ac, av);
            else
                object_method_typed(x, gensym(restore), ac, av, nullptr);
            const std::string what = std::string(c.attribute) + ", " + restore;
            EXPECT_TRUE(Posted(x, Level::error, std::string("bad value for attribute ") + c.attribute)) << what;
            // No set is sent during the refused recall, and the "bang" after it must repeat the
            // earlier one.
            EXPECT_EQ(out.size(), sent) << what;
            Send(x, "bang");
            EXPECT_EQ(out.back(), before) << what;
            EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("min"))), 10.f) << what;
            EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("max"))), 50.f) << what;
            EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("distr"))), 0.3f) << what;
            sysmem_freeptr(av);
            Reset();
        }
    }
}

// ---- vorn.rel2abs / vorn.abs2rel -------------------------------------------------------

TEST_F(ConversionTest, Rel2AbsTurnsAndMovesByTheListener)
{
    struct Case {
        const char* listener;
        const char* source;
        std::vector<float> absolute;
    };
    // The expected values fix the axes: x is right, y is ahead, z is up. Yaw 90 turns ahead to the
    // right. Pitch turns about y, so it lifts x and leaves y alone; roll turns about x and lifts
    // y. The last row only moves: (1, 1, 1) + (1, 2, 3) = (2, 3, 4).
    const Case cases[] = {
        {"listener yaw 90", "source 1 xyz 0 1 0", {1, 0, 0}},
        {"listener pitch 90", "source 1 xyz 1 0 0", {0, 0, 1}},
        {"listener pitch 90", "source 1 xyz 0 1 0", {0, 1, 0}},
        {"listener roll 90", "source 1 xyz 0 1 0", {0, 0, 1}},
        {"listener xyz 1 2 3", "source 1 xyz 1 1 1", {2, 3, 4}},
    };
    for (const Case& c : cases) {
        t_object* x = New("vorn.rel2abs @numsources 1 @format xyz");
        ASSERT_TRUE(x);
        Send(x, c.listener);
        // The outlet is tapped after the listener message, so the recording holds just the answer
        // to the source message.
        auto& out = Tap(x, 0);
        Send(x, c.source);
        ASSERT_EQ(out.size(), 1u) << c.listener;
        EXPECT_EQ(out[0].rfind("source 1 xyz ", 0), 0u) << out[0];
        // "source 1 xyz " is 13 characters long. Cutting it off keeps the source number out of the
        // values.
        ExpectValues(out[0].substr(13), c.absolute, 1e-6);
    }
    // In "ade": the first case is azimuth 90, distance 1, elevation 0.
    t_object* x = New("vorn.rel2abs @numsources 1 @listeneryaw 90");
    auto& out = Tap(x, 0);
    Send(x, "source 1 xyz 0 1 0");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("source 1 ade ", 0), 0u);
    ExpectValues(out[0].substr(13), {90, 1, 0}, 1e-4);
}

TEST_F(ConversionTest, RoundTripThroughBothObjectsAndTheRelativeYaws)
{
    // Both objects get the same listener, turned on all three axes and moved, so the second must
    // undo exactly what the first did.
    const char* frame = " @listenerposition 1 2 0.5 @listeneryaw 30 @listenerpitch 20 @listenerroll 10 @format xyz";
    t_object* r2a = New(std::string("vorn.rel2abs @numsources 2") + frame);
    t_object* a2r = New(std::string("vorn.abs2rel @numsources 2") + frame);
    std::string reason;
    ASSERT_TRUE(maxhost::Connect(r2a, 0, a2r, 0, reason)) << reason;
    auto& back = Tap(a2r, 0);
    auto& yaws = Tap(a2r, 1);
    // The yaw leaves by the outlet that is not connected, so the single message in "back" comes
    // from the position.
    Send(r2a, "source 2 yaw 25");
    Send(r2a, "source 2 xyz 0.3 -1.5 2");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].rfind("source 2 xyz ", 0), 0u);
    ExpectValues(back[0].substr(13), {0.3f, -1.5f, 2}, 1e-5);
    // The relative yaw of abs2rel undoes rel2abs's when fed back as the yaw.
    float absolute[6];
    ASSERT_EQ(object_attr_getfloat_array(r2a, gensym("sourcespositions"), 6, absolute), 6);
    // Source 2 starts at index 3 of the flat list of positions. a1 is its azimuth seen from the
    // listener at (1, 2), a2 its azimuth seen from the origin.
    const float a1 = vornutility::UserAzimuth(absolute[3] - 1, absolute[4] - 2);
    const float a2 = vornutility::UserAzimuth(absolute[3], absolute[4]);
    float relative[2];
    ASSERT_EQ(object_attr_getfloat_array(r2a, gensym("relativeyaw"), 2, relative), 2);
    // Adding 180, wrapping to [0, 360) and subtracting 180 puts the sum into [-180, 180).
    EXPECT_NEAR(relative[1], vornutility::Wrap360(25 + a1 - a2 + 180) - 180, 1e-4);
    Send(a2r, "source 2 yaw " + std::to_string(relative[1]));
    ASSERT_FALSE(yaws.empty());
    // The yaw has travelled as text with six decimals, hence the wider tolerance of 1e-3.
    ExpectValues(yaws.back().substr(std::string("source 2 yaw").size()), {25}, 1e-3);
}

TEST_F(ConversionTest, RelativeYawAroundAMovedListener)
{
    t_object* r2a = New("vorn.rel2abs @numsources 1 @listenerposition 0 1 0");
    t_object* a2r = New("vorn.abs2rel @numsources 1 @listenerposition 0 1 0");
    auto& y1 = Tap(r2a, 1);
    auto& y2 = Tap(a2r, 1);
    Send(r2a, "source 1 yaw 10");
    Send(r2a, "source 1 xyz 1 0 0");  // absolute (1, 1, 0): a1 = 90, a2 = 45
    Send(a2r, "source 1 yaw 10");
    Send(a2r, "source 1 xyz 1 1 0");
    // The yaw message and the position message each send a relative yaw, because the second
    // changes both azimuths.
    ASSERT_EQ(y1.size(), 2u);
    ASSERT_EQ(y2.size(), 2u);
    // From relative to absolute the yaw is 10 + 90 - 45 = 55. In the other direction the azimuths
    // change sign: 10 - 90 + 45 = -35.
    ExpectValues(y1[1].substr(12), {55}, 1e-4);
    ExpectValues(y2[1].substr(12), {-35}, 1e-4);
    // Wrapped into [-180, 180) away from the origin, never looping on huge values.
    Send(r2a, "source 1 yaw 400");
    // 400 + 90 - 45 = 445, and one turn less is 85.
    ExpectValues(y1.back().substr(12), {85}, 1e-3);
    Send(r2a, "source 1 yaw 1e30");
    EXPECT_EQ(y1.size(), 4u);
    // At the origin the yaw passes unwrapped, and only the yaw outlet sends.
    t_object* plain = New("vorn.rel2abs @numsources 1");
    auto& positions = Tap(plain, 0);
    auto& yaw = Tap(plain, 1);
    Send(plain, "source 1 yaw 400");
    ASSERT_EQ(yaw.size(), 1u);
    EXPECT_EQ(yaw[0], "source 1 yaw 400");
    EXPECT_TRUE(positions.empty());
}

TEST_F(ConversionTest, RelAbsMessagesAttributesAndRefusals)
{
    t_object* none = New("vorn.rel2abs");
    // Without @numsources there are no sources, so even index 1 is out of range.
    Send(none, "source 1 xyz 0 1 0");
    EXPECT_TRUE(Posted(none, Level::error, "invalid source index 1"));

    t_object* x = New("vorn.abs2rel @numsources 2 @sourcespositions 0 1 0 0 2 0 @listeneryaw 90");
    ASSERT_TRUE(x);
    float relative[6];
    ASSERT_EQ(object_attr_getfloat_array(x, gensym("relativesourcespositions"), 6, relative), 6);
    EXPECT_NEAR(relative[0], -1, 1e-6);  // ahead of the room is left of a listener turned right
    EXPECT_NEAR(relative[4], 0, 1e-6);
    auto& out = Tap(x, 0);
    // The three angles come in the order roll, pitch, yaw, as the attributes read back show.
    Send(x, "listener rpy 10 20 30");
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("listenerroll"))), 10.f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("listenerpitch"))), 20.f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("listeneryaw"))), 30.f);
    EXPECT_EQ(out.size(), 2u);  // every source converted and sent
    // A new format affects later messages and does not send the positions again.
    Send(x, "format aed");
    EXPECT_EQ(out.size(), 2u);

    const size_t before = out.size();
    // This outlet is tapped just before the refusals, so one yaw sent by any of them would show.
    auto& yaws = Tap(x, 1);
    struct Refusal {
        const char* message;
        const char* error;
    };
    // The list covers missing, surplus and non-numeric arguments, unknown words, an index beyond
    // the two sources and infinite values. None of them may send anything or move the listener.
    const Refusal refusals[] = {
        {"listener yaw", "invalid listener yaw message"},
        {"listener roll 1 2", "invalid listener roll message"},
        {"listener pitch up", "invalid listener pitch message"},
        {"listener rpy 1 2", "invalid listener rpy message"},
        {"listener bogus 1 2 3", "unknown listener message"},
        {"source 3 xyz 1 1 1", "invalid source index 3"},
        {"source 1 bogus 1 2 3", "unknown source message"},
        {"yaw 1", "invalid yaw parameters"},
        // Past the float range (inf): the angles would make every position NaN.
        {"listener yaw 1e39", "invalid listener yaw message"},
        {"listener rpy 0 -1e39 0", "invalid listener rpy message"},
        {"source 1 yaw 1e39", "unknown source message"},
        {"source 1 yaw left", "unknown source message"},  // read as 0
        {"listeneryaw 1e39", "bad value for attribute listeneryaw"},
        {"listenerposition 0 1e39 0", "bad value for attribute listenerposition"},
        {"sourcespositions 1e39 0 0 0 0 0", "bad value for attribute sourcespositions"},
    };
    for (const Refusal& r : refusals) {
        Send(x, r.message);
        EXPECT_TRUE(ErrorStartsWith(x, r.error)) << r.message;
    }
    EXPECT_EQ(out.size(), before);
    EXPECT_TRUE(yaws.empty());
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("listeneryaw"))), 30.f);
    Send(x, "numsources 3");
    EXPECT_TRUE(Posted(x, Level::error, "could not dynamically change number of sources"));
    EXPECT_EQ(object_attr_getlong(x, gensym("numsources")), 2);
    // Fewer values than the sources need: only those given are taken.
    Send(x, "sourcespositions 5 5");
    float absolute[6];
    ASSERT_EQ(object_attr_getfloat_array(x, gensym("sourcespositions"), 6, absolute), 6);
    // The first source becomes (5, 5, 0) and the second stays at (0, 2, 0).
    EXPECT_FLOAT_EQ(absolute[0], 5.f);
    EXPECT_FLOAT_EQ(absolute[2], 0.f);
    EXPECT_FLOAT_EQ(absolute[4], 2.f);
}

// ---- vorn.converter ------------------------------------------------------------------

TEST_F(ConversionTest, ConverterRewritesPositionsInTheOutputFormat)
{
    struct Case {
        const char* box;
        const char* message;
        long outlet;
        const char* head;
        std::vector<float> values;
    };
    // In the first row azimuth 30 at distance 2 gives x = 2 sin 30 = 1 and y = 2 cos 30 = 1.732. A
    // source without a number is taken as number 1, a lone azimuth gets distance 1, loudspeakers
    // without a format word are read as azimuth, distance, elevation, and a missing z is 0.
    // "loudspeaker" and "loudspeakers" are answered as "speaker" and "speakers".
    const Case cases[] = {
        {"vorn.converter @format xyz", "source 3 aed 30 0 2", 0, "source 3 xyz", {1, 1.7320508f, 0}},
        {"vorn.converter", "source ade 90 1 0", 0, "source 1 ade", {90, 1, 0}},
        {"vorn.converter @format xyz", "source 2 az -90", 0, "source 2 xyz", {-1, 0, 0}},
        {"vorn.converter", "speakers xyz 1 0 0 0 1 0", 1, "speakers ade", {90, 1, 0, 0, 1, 0}},
        {"vorn.converter @format xy", "speakers 90 1 0 0 2 0", 1, "speakers xy", {1, 0, 0, 2}},
        {"vorn.converter @format xyz", "loudspeaker 4 ade 0 3 0", 1, "speaker 4 xyz", {0, 3, 0}},
        {"vorn.converter @format xyz", "loudspeakers xy 1 1", 1, "speakers xyz", {1, 1, 0}},
    };
    for (const Case& c : cases) {
        t_object* x = New(c.box);
        ASSERT_TRUE(x) << c.box;
        auto& source = Tap(x, 0);
        auto& speakers = Tap(x, 1);
        Send(x, c.message);
        auto& out = c.outlet == 0 ? source : speakers;
        ASSERT_EQ(out.size(), 1u) << c.message;
        // Sources leave by outlet 0 and loudspeakers by outlet 1; the other outlet must stay
        // silent.
        EXPECT_TRUE((c.outlet == 0 ? speakers : source).empty()) << c.message;
        EXPECT_EQ(out[0].rfind(c.head, 0), 0u) << out[0];
        ExpectValues(out[0].substr(std::string(c.head).size()), c.values, 1e-5);
    }
}

TEST_F(ConversionTest, ConverterDropsWhatItCannotConvert)
{
    t_object* x = New("vorn.converter");
    auto& source = Tap(x, 0);
    auto& speakers = Tap(x, 1);
    struct Case {
        const char* message;
        const char* error;
    };
    // Formats that give one coordinate or a step, such as "azim" and "dist++", are refused here,
    // although vorn.distance accepts "azim". The last row has two numbers where a loudspeaker
    // needs three; with a null error only the silence is checked.
    const Case cases[] = {
        {"source 1 azim 30", "cannot use this coordinates format"},
        {"speaker 2 dist++ 1", "cannot use this coordinates format"},
        {"speakers x 1 2", "cannot use this coordinates format"},
        {"source 1 bogus 1 2 3", "unknown coordinate type"},
        {"source 99 xyz 1 2 3", "unknown source message"},
        {"speakers xyz 1 0", nullptr},
    };
    for (const Case& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        if (c.error) {
            EXPECT_TRUE(Posted(x, Level::error, c.error)) << c.message;
        }
    }
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(speakers.empty());
    // With nothing converted so far, a change of format has nothing to send.
    Send(x, "format xyz");
    EXPECT_TRUE(source.empty() && speakers.empty());
    // More loudspeakers than one message holds: the first 128 are sent.
    std::string many = "speakers xyz";
    for (int i = 0; i < 200; ++i) many += " 1 0 0";
    Send(x, many);
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(Floats(speakers[0]).size(), 3u * 128u);
}

// A number is no format name: the warning names it, and "ade" is used.
TEST_F(ConversionTest, AFormatGivenAsANumberIsNamedInTheWarning)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {{"format 7", "7"}, {"format 2.5", "2.5"}, {"format -1", "-1"}};
    for (const char* box : {"vorn.converter @format xyz", "vorn.rel2abs @format xyz", "vorn.abs2rel @format xyz",
                            "vorn.viewer @format xyz"}) {
        for (const Case& c : cases) {
            t_object* x = New(box);
            ASSERT_TRUE(x) << box;
            maxhost::ClearConsole();
            Send(x, c.message);
            // The whole list of warnings is compared, so a second warning or a differently printed
            // number fails as well.
            EXPECT_EQ(Console(x, Level::warn), (std::vector<std::string>{std::string("unknown coordinate type: ") +
                                                                           c.shown +
                                                                           ". using default coordinate type (ade)"}))
                << box << ", " << c.message;
            // The attribute is read as atoms to check that it holds the symbol "ade". The box
            // began with "xyz", so the old format is replaced rather than kept.
            long ac = 0;
            t_atom* av = nullptr;
            object_attr_getvalueof(x, gensym("format"), &ac, &av);
            ASSERT_EQ(ac, 1) << box;
            EXPECT_EQ(atom_getsym(av), gensym("ade")) << box << ", " << c.message;
            sysmem_freeptr(av);
            Reset();
        }
    }
}

TEST_F(ConversionTest, ConverterWritesFarPositionsFinite)
{
    struct Case {
        const char* box;
        const char* message;
        std::vector<float> values;
    };
    // The squares of these coordinates overflow a float although the distances fit: 2e38 times the
    // root of 2 is about 2.83e38, and 3e19 squared would be 9e38.
    const Case cases[] = {
        {"vorn.converter", "source 1 xyz 0 2e38 2e38", {0, 2e38f * std::sqrt(2.f), 45}},
        {"vorn.converter @format ad", "source 1 xyz 3e19 0 0", {90, 3e19f}},
    };
    for (const Case& c : cases) {
        t_object* x = New(c.box);
        ASSERT_TRUE(x) << c.box;
        auto& source = Tap(x, 0);
        Send(x, c.message);
        ASSERT_EQ(source.size(), 1u) << c.message;
        // The format word starts at character 9, after "source 1 ". Searching for the next space
        // from there works for "ade" and "ad" alike.
        const std::vector<float> values = Floats(source[0].substr(source[0].find(' ', 9) + 1));
        ASSERT_EQ(values.size(), c.values.size()) << source[0];
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i] / (c.values[i] ? c.values[i] : 1.f), c.values[i] ? 1 : 0, 1e-4) << source[0];
    }
}

TEST_F(ConversionTest, BadValuesAreRefusedEverywhere)
{
    struct Case {
        const char* box;
        const char* message;
        const char* attribute;
        float kept;
    };
    // "kept" is each attribute's default, as the boxes set nothing. A refused word must not be
    // read as 0, which shows where the default is another number, such as 20 or 340.
    const Case cases[] = {
        {"vorn.send~", "gain loud", "gain", 0},
        {"vorn.receive~", "gain soft", "gain", 0},
        {"vorn.plus~", "offset some", "offset", 0},
        {"vorn.times~", "gain more", "gain", 1},
        {"vorn.rms~", "timeconstant slow", "timeconstant", 0.1f},
        {"vorn.delgen", "min short", "min", 20},
        {"vorn.distance", "soundspeed fast", "soundspeed", 340},
        {"vorn.rel2abs", "listeneryaw left", "listeneryaw", 0},
    };
    for (const Case& c : cases) {
        t_object* x = New(c.box);
        ASSERT_TRUE(x) << c.box;
        Send(x, c.message);
        EXPECT_TRUE(Posted(x, Level::error, std::string("bad value for attribute ") + c.attribute)) << c.box;
        EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym(c.attribute))), c.kept) << c.box;
    }
    t_object* send = New("vorn.send~ @name kept");
    // The reverse case: a number is refused where a symbol is needed.
    Send(send, "name 3");
    EXPECT_EQ(object_attr_getsym(send, gensym("name")), gensym("kept"));
}

// ---- vorn.distance -------------------------------------------------------------------

class DistanceTest : public ConversionTest {
protected:
    t_object* MakeDistance(const std::string& box)
    {
        // A failed creation is passed on as null before any outlet is tapped, so the caller's
        // ASSERT can report it.
        t_object* x = New(box);
        if (!x) return nullptr;
        for (long o = 0; o < 3; ++o) {
            // The three outlets write to one shared log, since separate recordings could not show
            // the order between them. An output without arguments is logged as 0. The callback
            // refers to the fixture's log, so the fixture has to outlive the taps.
            maxhost::TapOutlet(x, o, [this, o](t_symbol*, long ac, const t_atom* av) {
                log.emplace_back(o, ac ? static_cast<float>(atom_getfloat(av)) : 0.f);
            });
        }
        return x;
    }
    // (outlet, value) in the order sent.
    std::vector<std::pair<long, float>> log;
};

TEST_F(DistanceTest, AngleDelayAndDistanceRightToLeft)
{
    struct Case {
        const char* right;
        const char* left;
        float angle, delay, distance;
    };
    // The delay is the distance divided by 340 m/s, in milliseconds: 1.414 m gives 4.16 ms. The
    // origin has no direction and counts as lying on +x, so (0, 2, 0) against it is 90 degrees,
    // and it against (-3, 0, 0) is 180.
    const Case cases[] = {
        {"source xyz 1 0 0", "source xyz 0 1 0", 90, 1000 * std::sqrt(2.f) / 340, std::sqrt(2.f)},
        {"source xyz 1 2 3", "source xyz 1 2 3", 0, 0, 0},
        {"source xyz 0 1 0", "source xyz 0 -1 0", 180, 2000.f / 340, 2},
        {"source xyz 0 0 0", "source xyz 0 2 0", 90, 2000.f / 340, 2},
        {"source xyz -3 0 0", "source xyz 0 0 0", 180, 3000.f / 340, 3},
    };
    for (const Case& c : cases) {
        t_object* x = MakeDistance("vorn.distance");
        ASSERT_TRUE(x);
        log.clear();
        Send(x, c.right, 1);
        // The right inlet only stores its position; the left one stores and sends.
        EXPECT_TRUE(log.empty()) << c.right;
        Send(x, c.left, 0);
        ASSERT_EQ(log.size(), 3u) << c.left;
        // Angle, delay and distance leave from right to left, so whatever is connected to the left
        // outlet acts when the other two have arrived.
        EXPECT_EQ(log[0].first, 2);
        EXPECT_EQ(log[1].first, 1);
        EXPECT_EQ(log[2].first, 0);
        EXPECT_NEAR(log[0].second, c.angle, 1e-3) << c.left;
        EXPECT_NEAR(log[1].second, c.delay, 1e-4) << c.left;
        EXPECT_NEAR(log[2].second, c.distance, 1e-5) << c.left;
        // A new right position sends nothing; "bang" sends what it computed.
        Send(x, "source xyz 0 0 0", 0);
        Send(x, "source xyz 0 0 5", 1);
        // Three values were added by the left position and none by the right one.
        EXPECT_EQ(log.size(), 6u);
        Send(x, "bang");
        ASSERT_EQ(log.size(), 9u);
        EXPECT_NEAR(log[6].second, 0, 1e-4);  // atan2(0, 0) from the +x axis
        EXPECT_NEAR(log[8].second, 5, 1e-5);
    }
}

TEST_F(DistanceTest, FarPositionsKeepAFiniteDistanceAndDelay)
{
    struct Case {
        const char* right;
        const char* left;
        double angle, distance;
    };
    // In the second row 3e19 and 4e19 are the sides of a 3-4-5 triangle. In the last the distance
    // would be 6e38, so it stops at the largest float.
    const Case cases[] = {
        {"source xyz 1e20 0 0", "source xyz 0 1e20 0", 90, 1.41421356e20},
        {"source xyz 0 0 3e19", "source xyz 0 4e19 0", 90, 5e19},
        {"source xyz 3e38 0 0", "source xyz -3e38 0 0", 180, FLT_MAX},  // beyond the float range
    };
    for (const Case& c : cases) {
        t_object* x = MakeDistance("vorn.distance");
        ASSERT_TRUE(x);
        Send(x, c.right, 1);
        log.clear();
        Send(x, c.left, 0);
        ASSERT_EQ(log.size(), 3u) << c.left;
        // The delay has its own limit: a distance at the float maximum, times 1000 / 340, would
        // overflow again.
        const double delay = std::min(c.distance * 1000 / 340, double(FLT_MAX));
        EXPECT_NEAR(log[0].second, c.angle, 1e-3) << c.left;
        EXPECT_NEAR(log[1].second, delay, 1e-6 * delay) << c.left;
        EXPECT_NEAR(log[2].second, c.distance, 1e-6 * c.distance) << c.left;
    }
}

TEST_F(DistanceTest, SoundSpeedPartialFormatsAndBadMessages)
{
    t_object* x = MakeDistance("vorn.distance @soundspeed 0.5");
    ASSERT_TRUE(x);
    // A speed below 1 is raised to 1, which also keeps the division for the delay away from 0.
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("soundspeed"))), 1.f);
    Send(x, "source xyz 0 2 0", 0);
    log.clear();
    // A new speed recomputes and sends all three values: 2000 / 343 = 5.83 ms for the 2 m from the
    // right position, still at the origin.
    Send(x, "soundspeed 343");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NEAR(log[1].second, 2000.f / 343, 1e-4);
    log.clear();
    // "azim" turns the stored position and keeps its distance of 2, while "az" sets a new position
    // at distance 1.
    Send(x, "source azim 30", 0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NEAR(log[2].second, 2, 1e-5);
    Send(x, "source az 30", 0);
    EXPECT_NEAR(log.back().second, 1, 1e-5);
    log.clear();
    Send(x, "source 70 xyz 1 1 1", 0);
    EXPECT_TRUE(Posted(x, Level::error, "invalid source index 70"));
    EXPECT_TRUE(Posted(x, Level::error, "unknown source message"));
    EXPECT_TRUE(log.empty());
    // The refused message left the stored position alone, so the distance is still that of the
    // last valid one.
    EXPECT_NEAR(object_attr_getfloat(x, gensym("distance")), 1, 1e-5);
    Send(x, "distance 5");  // read-only
    EXPECT_NEAR(object_attr_getfloat(x, gensym("distance")), 1, 1e-5);
}

TEST_F(DistanceTest, FarPositionsGiveFiniteValues)
{
    // The squares of positions past 1.8e19 m overflow a float; the values
    // stay finite, at most the largest float.
    struct Case {
        const char* right;
        const char* left;
        double distance, delay;
    };
    const float most = std::numeric_limits<float>::max();
    // In each row the two positions are opposite each other through the origin, hence 180 degrees
    // throughout. In the second the distance of 2e38 still fits, but the delay, about 5.9e38, does
    // not; in the third both reach the limit.
    const Case cases[] = {
        {"source xyz 3e20 0 0", "source xyz -3e20 0 0", 6e20, 6e23 / 340},
        {"source xyz 0 0 1e38", "source xyz 0 0 -1e38", 2e38, most},
        {"source xyz 3e38 3e38 0", "source xyz -3e38 -3e38 0", most, most},
    };
    for (const Case& c : cases) {
        t_object* x = MakeDistance("vorn.distance");
        ASSERT_TRUE(x);
        log.clear();
        Send(x, c.right, 1);
        Send(x, c.left, 0);
        ASSERT_EQ(log.size(), 3u) << c.left;
        EXPECT_NEAR(log[0].second, 180, 1e-3) << c.left;
        // Ratios are used because the expected values span many orders of magnitude.
        EXPECT_NEAR(log[1].second / c.delay, 1, 1e-6) << c.left;
        EXPECT_NEAR(log[2].second / c.distance, 1, 1e-6) << c.left;
    }
}

}  // namespace
