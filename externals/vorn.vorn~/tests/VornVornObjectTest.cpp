// vorn.vorn~ without audio running: creation and its refusals, the attribute
// tables, the setter and the messages (what they store, what reaches the
// renderer, what they refuse), file loading and "info".
#include "VornVornTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace vorntest;

namespace {

// Filters by class name and not by object, because a refused creation returns null and leaves no
// object to ask about. The order of posting is kept, which the callers rely on when they look at
// the last lines.
std::vector<std::string> VornConsole()
{
    std::vector<std::string> lines;
    for (auto const& e : maxhost::ConsoleEntries())
        if (e.className == "vorn.vorn~") lines.push_back(e.text);
    return lines;
}

class VornVornCreation : public VornVornTest {};

TEST_F(VornVornCreation, RefusedBoxesSayWhyAndMakeNoObject)
{
    struct Case {
        const char* box;
        const char* why;
    };
    // The boxes fail for different reasons: counts out of range, an unknown law, or parts that do
    // not fit together. In 2-D ambisonics an order N needs 2N + 1 channels, so 4 pan channels
    // match no order, whereas the 5 used further down is order 2.
    const Case cases[] = {
        {"vorn.vorn~ @numspeakers 100", "unsupported configuration"},
        {"vorn.vorn~ @stereo 1 @numsources 40", "unsupported configuration"},
        {"vorn.vorn~ @stereo 1 @numinternals 7", "unsupported configuration"},
        {"vorn.vorn~ @panning null", "Panning configuration not supported (null)"},
        {"vorn.vorn~ @panning nosuchlaw", "Panning configuration not supported (nosuchlaw)"},
        {"vorn.vorn~ @panning hoa2d @numpan 4", "Panning configuration not supported (hoa2d)"},
        {"vorn.vorn~ @decoding transaural @numspeakers 8", "Panning/decoding configuration not supported"},
    };
    for (Case const& c : cases) {
        // Cleared per case, so that a line left by the previous box cannot satisfy the checks on
        // this one.
        maxhost::ClearConsole();
        std::string reason;
        EXPECT_EQ(New(c.box, &reason), nullptr) << c.box;
        const auto lines = VornConsole();
        // Fatal, because size() - 2 is unsigned and would wrap to a huge index if fewer than two
        // lines were posted.
        ASSERT_GE(lines.size(), 2u) << c.box;
        // The specific reason is the last line but one and the general refusal closes the output.
        // Lines before these two are allowed.
        EXPECT_EQ(lines[lines.size() - 2], c.why) << c.box;
        EXPECT_EQ(lines.back(), "couldnt create object") << c.box;
    }
}

TEST_F(VornVornCreation, CountsAndTypesShapeTheObject)
{
    // The last two members list attributes that must exist or must be missing, since some are
    // created for certain panning or decoding types alone.
    struct Case {
        const char* box;
        long inlets, outlets;
        float numpan;
        size_t speakerValues;
        std::vector<const char*> present, absent;
    };
    // Stereo doubles the inlets: 3 sources give 6. Loudspeaker positions hold three coordinates
    // each, so 8 loudspeakers read as 24 values and 9 as 27, while the binaural boxes have none.
    // Without a decoder numpan follows the loudspeakers: the box that asks for 3 reads back 8.
    // With the hoa2d decoder the 5 asked for is kept.
    const Case cases[] = {
        {"vorn.vorn~", 1, 8, 8, 24, {}, {"transauralfile", "hrtffile", "hoaencoding", "hoadecoding"}},
        {"vorn.vorn~ @stereo 1 @numsources 3", 6, 8, 8, 24, {}, {}},
        {"vorn.vorn~ @panning vbap @numpan 3 @numspeakers 8", 1, 8, 8, 24, {}, {}},
        {"vorn.vorn~ @panning binaural @numspeakers 2", 1, 2, 2, 0, {"hrtffile", "listenerposition", "itdtype"}, {}},
        {"vorn.vorn~ @panning binaural @numspeakers 2 @decoding transaural", 1, 2, 2, 0, {"transauralfile"}, {}},
        {"vorn.vorn~ @panning vbap @decoding hoa3d @numspeakers 9", 1, 9, 9, 27,
         {"hoadecoding", "hoadecodermethod", "hoadecodertype", "hoacrossover"}, {"hoaencoding"}},
        {"vorn.vorn~ @panning hoa2d @numpan 5 @decoding hoa2d @numspeakers 8", 1, 8, 5, 24,
         {"hoaencoding", "hoadecoding"}, {}},
    };
    for (Case const& c : cases) {
        std::string reason;
        t_object* x = New(c.box, &reason);
        // Fatal, since the checks below use the object. The reason given by the failed creation is
        // printed with the box.
        ASSERT_NE(x, nullptr) << c.box << ": " << reason;
        EXPECT_EQ(maxhost::NumInlets(x), c.inlets) << c.box;
        EXPECT_EQ(maxhost::NumOutlets(x), c.outlets) << c.box;
        EXPECT_EQ(Floats(x, "numpan"), std::vector<float>{c.numpan}) << c.box;
        EXPECT_EQ(Floats(x, "speakerspositions").size(), c.speakerValues) << c.box;
        // A missing attribute is seen as a null attribute object, so presence can be tested
        // without reading a value.
        for (const char* a : c.present) EXPECT_NE(object_attr_get(x, gensym(a)), nullptr) << c.box << " " << a;
        for (const char* a : c.absent) EXPECT_EQ(object_attr_get(x, gensym(a)), nullptr) << c.box << " " << a;
        Free(x);
    }
}

TEST_F(VornVornCreation, TransauralFileStartsAsNone)
{
    t_object* x = New("vorn.vorn~ @panning binaural @numspeakers 2 @decoding transaural");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Texts(x, "transauralfile"), std::vector<std::string>{"none"});
}

// A number is no panning law, decoder or name: the default stays, and the
// box is told so instead of getting another object than it asked for.
TEST_F(VornVornCreation, NumbersForNamesKeepTheDefaultAndSaySo)
{
    // The three attributes share one path here: the same box text with the number 3, the same
    // error wording and a default of their own.
    for (const char* attr : {"panning", "decoding", "name"}) {
        maxhost::ClearConsole();
        t_object* x = New((std::string("vorn.vorn~ @") + attr + " 3").c_str());
        ASSERT_NE(x, nullptr) << attr;
        const auto lines = VornConsole();
        // Exactly one such line is required, but other lines may stand beside it, so the test does
        // not depend on what else creation posts.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("bad value for attribute ") + attr), 1) << attr;
        EXPECT_EQ(Texts(x, attr), std::vector<std::string>{std::string(attr) == "panning"    ? "angular"
                                                          : std::string(attr) == "decoding" ? "null"
                                                                                            : "none"})
            << attr;
        Free(x);
    }
}

// 3-D VBAP on the default horizontal layout is silent: said once, and not
// for a layout with elevation.
TEST_F(VornVornCreation, VbapOnAFlatLayoutSaysSoOnce)
{
    const std::string warning =
        "3-D VBAP needs a layout with elevation (loudspeakers above or below the horizon): this layout has no "
        "loudspeaker triplet, so every source is silent";
    // Counts the warning over the whole console since the last clear, whichever object posted it.
    // The expected numbers below are therefore running totals: an unchanged total means that the
    // latest step stayed silent.
    auto count = [&]() {
        long n = 0;
        for (std::string const& line : VornConsole()) n += line == warning;
        return n;
    };
    maxhost::ClearConsole();
    t_object* flat = New("vorn.vorn~ @numsources 1 @numspeakers 8 @panning vbap");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(count(), 1);
    // The values come in threes of azimuth, distance and elevation, here with elevation 0
    // throughout. The layout is still flat, so the total stays at 1: the warning is not repeated
    // when a flat layout replaces a flat one.
    Send(flat, "loudspeakers ade 0 1 0 45 1 0 90 1 0 135 1 0 180 1 0 -135 1 0 -90 1 0 -45 1 0");
    EXPECT_EQ(count(), 1);
    maxhost::ClearConsole();
    t_object* dome = New("vorn.vorn~ @numsources 1 @numspeakers 4 @panning vbap");
    ASSERT_NE(dome, nullptr);
    // Elevations alternate between 30 and -30 degrees, which puts loudspeakers on both sides of
    // the horizon and lets triplets be formed.
    Send(dome, "loudspeakers ade 0 1 30 90 1 -30 180 1 30 -90 1 -30");
    EXPECT_EQ(count(), 1);  // the square default, said once; the new layout is fine
    maxhost::ClearConsole();
    Send(dome, "loudspeakers ade 0 1 30 90 1 -30 180 1 30 -90 1 -30");
    EXPECT_EQ(count(), 0);
    // The attribute, in the box or later, is judged like the message.
    maxhost::ClearConsole();
    // Here the layout is part of the box, as x, y, z with z at 0.5 or -0.5. The count of 0 shows
    // that the default square is not judged before the box values are in place.
    t_object* boxed = New("vorn.vorn~ @numsources 1 @numspeakers 4 @panning vbap @speakerspositions 1 0 0.5 0 1 -0.5 -1 0 0.5 0 -1 -0.5");
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(count(), 0) << "a box layout with elevation said to be silent";
    // Going from a layout with elevation to a flat one warns again, unlike the flat to flat step
    // above.
    Send(boxed, "speakerspositions 1 0 0 0 1 0 -1 0 0 0 -1 0");
    EXPECT_EQ(count(), 1);
    t_object* boxedFlat = New("vorn.vorn~ @numsources 1 @numspeakers 4 @panning vbap @speakerspositions 1 0 0 0 1 0 -1 0 0 0 -1 0");
    ASSERT_NE(boxedFlat, nullptr);
    // The console was not cleared since the previous check, so this is one warning from each of
    // the two objects.
    EXPECT_EQ(count(), 2);
    Free(boxed);
    Free(boxedFlat);
}

TEST_F(VornVornCreation, AssistNamesSourcesAndSpeakers)
{
    t_object* stereo = New("vorn.vorn~ @stereo 1 @numsources 3 @numspeakers 4");
    t_object* mono = New("vorn.vorn~ @numsources 2 @numspeakers 4");
    ASSERT_TRUE(stereo && mono);
    // Calls the assist method as the patcher does when the mouse rests on an inlet or outlet. The
    // text buffer starts empty, so an index without a description reads as an empty string even if
    // the method writes nothing.
    auto assist = [](t_object* x, long kind, long index) {
        char text[256] = "";
        object_method(x, gensym("assist"), static_cast<void*>(nullptr), kind, index, text);
        return std::string(text);
    };
    EXPECT_EQ(assist(stereo, ASSIST_INLET, 0), "source (left)");
    EXPECT_EQ(assist(stereo, ASSIST_INLET, 1), "source (right)");
    EXPECT_EQ(assist(stereo, ASSIST_INLET, 2), "");
    // Indices count from 0 and the names from 1, so index 1 is "source 2" and, with two mono
    // sources, index 2 is already past the end.
    EXPECT_EQ(assist(mono, ASSIST_INLET, 1), "source 2");
    EXPECT_EQ(assist(mono, ASSIST_INLET, 2), "");
    EXPECT_EQ(assist(mono, ASSIST_OUTLET, 3), "speaker 4");
    EXPECT_EQ(assist(mono, ASSIST_OUTLET, 4), "");
}

TEST_F(VornVornCreation, DefaultsComeFromTheTablesAndPlacesFromTheLayouts)
{
    t_object* x = New("vorn.vorn~ @numsources 4 @numreverbs 2 @numspeakers 4");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Floats(x, "pres"), std::vector<float>(4, 90.f));
    EXPECT_EQ(Floats(x, "reverberance"), std::vector<float>(2, 65.f));
    EXPECT_EQ(Texts(x, "dropmode"), std::vector<std::string>(4, "log2"));
    EXPECT_EQ(Floats(x, "reverbid"), std::vector<float>(4, 1.f));
    // Four sources are spread a quarter turn apart at distance 1, clockwise from the front: front
    // (0, 1), right (1, 0), back (0, -1), left (-1, 0), with z at 0. The x axis points right and
    // the y axis to the front.
    const std::vector<float> ring = {0, 1, 0, 1, 0, 0, 0, -1, 0, -1, 0, 0};
    const auto positions = Floats(x, "sourcespositions");
    ASSERT_EQ(positions.size(), ring.size());
    // An absolute tolerance is needed because several expected values are 0, where a comparison
    // relative to the value would leave no room for rounding.
    for (size_t k = 0; k < ring.size(); ++k) EXPECT_NEAR(positions[k], ring[k], 1e-6) << k;

    std::vector<Vorn::CartesianVector> layout;
    // The renderer's own layout is the reference, so the test holds the attribute and the renderer
    // together without fixing the coordinates themselves.
    Record(x)->renderer->GetLoudspeakersPositions(layout);
    const auto speakers = Floats(x, "speakerspositions");
    ASSERT_EQ(speakers.size(), 12u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(speakers[3 * k], layout[k].x);
        EXPECT_FLOAT_EQ(speakers[3 * k + 1], layout[k].y);
    }

    // The "default" property covers the whole capacity.
    long ac = 0;
    t_atom* av = nullptr;
    // With a count of 0 and a null pointer the call allocates the atoms itself, and the caller has
    // to release them, as done below.
    ASSERT_EQ(object_attr_getvalueof(object_attr_get(x, gensym("early_start")), gensym("default"), &ac, &av),
              MAX_ERR_NONE);
    // The object has two reverbs, yet the property returns 64 values: its length follows the
    // capacity and not the size of this object.
    EXPECT_EQ(ac, 64);
    EXPECT_FLOAT_EQ(static_cast<float>(atom_getfloat(av)), 22.22f);
    sysmem_freeptr(av);

    Send(x, "version");
    EXPECT_TRUE(HasLine(x, "Version 4.2.6 (Build Nov 15 2010)"));
}

TEST_F(VornVornCreation, BoxValuesOfOtherAttributesOutliveTheReset)
{
    // Creation fills in the defaults too, so these values survive only if the box is applied after
    // them. They cover a value per source, a single value and positions, which are stored in
    // different shapes.
    t_object* x = New("vorn.vorn~ @numsources 2 @pres 100 50 @mute 1 @sourcespositions 1 2 0 3 4 0");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{100, 50}));
    EXPECT_EQ(Floats(x, "mute"), std::vector<float>{1});
    EXPECT_EQ(Floats(x, "sourcespositions"), (std::vector<float>{1, 2, 0, 3, 4, 0}));
    // The attribute and the renderer hold separate copies of a value. Reading the renderer's
    // parameters as well shows that the box values were forwarded and not merely stored.
    auto const& p = Applied(x);
    EXPECT_EQ(p.sourcePresence[1], 50.f);
    // Positions are flat triples in the attribute and vectors in the renderer: the second triple,
    // 3 4 0, becomes element 1 with x = 3.
    EXPECT_EQ(p.sourcePosition[1].x, 3.f);
}

TEST_F(VornVornCreation, TypeDependentBoxAttributesApplyOnceTheyExist)
{
    maxhost::ClearConsole();
    // The hrtffile attribute exists for binaural panning, so it cannot be set until the panning
    // type is known. The unknown attribute at the end is reported but does not stop the creation.
    t_object* x = New("vorn.vorn~ @panning binaural @numspeakers 2 @hrtffile kemar @nosuch 1");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Texts(x, "hrtffile"), std::vector<std::string>{"kemar"});
    // The comparison is of the whole list, so it also fixes the order: the file loads once and
    // before the complaint about the unknown attribute.
    EXPECT_EQ(Lines(x), (std::vector<std::string>{"Loaded hrtf from kemar", "no attribute nosuch"}));
}

TEST_F(VornVornCreation, StandardMessagesLeaveTheClassInformationOut)
{
    t_object* x = New("vorn.vorn~ @numsources 2");
    ASSERT_NE(x, nullptr);
    maxhost::ClearConsole();
    Send(x, "postattributes");
    const auto lines = Lines(x);
    ASSERT_FALSE(lines.empty());
    // rfind with start position 0 can match at the beginning alone, which makes it a prefix test.
    // The number of attributes that follows "found " is left open.
    EXPECT_EQ(lines[0].rfind("found ", 0), 0u);
    for (auto const& l : lines) {
        EXPECT_EQ(l.find("externalversion"), std::string::npos) << l;
        EXPECT_EQ(l.find("classdescription"), std::string::npos) << l;
    }
    EXPECT_EQ(LinesAfter(x, "postdspstatus"), std::vector<std::string>{"dsp processing is enabled"});
}

TEST_F(VornVornCreation, OneLiveObjectPerName)
{
    t_object* first = New("vorn.vorn~ @name scene");
    ASSERT_NE(first, nullptr);
    maxhost::ClearConsole();
    // The first object is still alive and owns the name. This refusal posts a single line of the
    // class, without the general closing line that follows a refused configuration.
    EXPECT_EQ(New("vorn.vorn~ @name scene"), nullptr);
    EXPECT_EQ(VornConsole(), std::vector<std::string>{"vorn.vorn~ already exists with that name scene"});
    Free(first);
    // Freeing the first object must release its name, otherwise a deleted box could not be created
    // again in the same session.
    EXPECT_NE(New("vorn.vorn~ @name scene"), nullptr);
}

// ------------------------------------------------------------------ setter

class VornVornSetter : public VornVornTest {
protected:
    // Two sources, rooms and loudspeakers with three cascades let the tests tell first from
    // second, and channel from cascade: filter lists have 2 * 3 = 6 values. A fatal failure here
    // keeps the test body from running with a null object, and the clear removes the lines of the
    // creation.
    void SetUp() override
    {
        x = New("vorn.vorn~ @numsources 2 @numreverbs 2 @numspeakers 2 @numcascades 3");
        ASSERT_NE(x, nullptr);
        maxhost::ClearConsole();
    }
    t_object* x = nullptr;
};

TEST_F(VornVornSetter, StructuralAttributesAreFixedOnceCreated)
{
    struct Case {
        const char* message;
        const char* refusal;  // null: accepted without effect
        const char* attr;
        std::string value;
    };
    // Repeating the current value is accepted without a word, which matters because a preset sends
    // these attributes back. A different value is refused. Nothing changes in either case, so one
    // object serves the whole table.
    const Case cases[] = {
        {"numsources 2", nullptr, "numsources", "2"},
        {"numsources 3", "could not dynamically change number of sources", "numsources", "2"},
        {"numspeakers 4", "could not dynamically change number of speakers", "numspeakers", "2"},
        {"numcascades 1", "could not dynamically change number of cascades", "numcascades", "3"},
        {"numreverbs 1", "could not dynamically change number of reverbs", "numreverbs", "2"},
        {"panning angular", nullptr, "panning", "angular"},
        {"panning vbap", "could not dynamically change pan type", "panning", "angular"},
        {"decoding null", nullptr, "decoding", "null"},
        {"decoding hoa2d", "could not dynamically change decoder type", "decoding", "null"},
        {"name other", "could not dynamically change name", "name", "none"},
        {"stereo 1", "could not dynamically change stereo/mono", "stereo", "0"},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        // Taken before the message, to show afterwards that a refused change does not tell the box
        // that an attribute was modified.
        const long notifications = maxhost::BoxNotificationCount(maxhost::BoxOf(x));
        Send(x, c.message);
        if (c.refusal) {
            EXPECT_EQ(Lines(x), std::vector<std::string>{c.refusal}) << c.message;
            EXPECT_EQ(maxhost::BoxNotificationCount(maxhost::BoxOf(x)), notifications) << c.message;
        } else {
            EXPECT_TRUE(Lines(x).empty()) << c.message;
        }
        // Numbers are read as text here, so that counts and names fit in one column of the table.
        EXPECT_EQ(Texts(x, c.attr), std::vector<std::string>{c.value}) << c.message;
    }
}

TEST_F(VornVornSetter, ArrayAttributesAreStoredAndForwarded)
{
    using Params = Vorn::VornalizerThreadSafe::VornalizerTSParams;
    struct Case {
        const char* message;
        const char* attr;
        std::vector<float> stored;
        // Looks at the parameters that reached the renderer, whose units and layout can differ
        // from the stored attribute.
        std::function<void(Params const&)> check;
    };
    // Stored values stay in the user's units after clamping, and the renderer gets converted ones.
    // Yaw 90 is stored as 90 and arrives as 1.5707964 radians. Aperture 5 is raised to 10 first
    // and then converted. Per-source filters take six values for each source, so the 400 that ends
    // the omni list is the high frequency of source 2.
    const Case cases[] = {
        {"yaw 90 -30", "yaw", {90, -30}, [](Params const& p) { EXPECT_FLOAT_EQ(p.yaw[0], 1.5707964f); }},
        {"pres 150 10", "pres", {120, 10}, [](Params const& p) { EXPECT_EQ(p.sourcePresence[0], 120.f); }},
        {"aperture 5 5", "aperture", {10, 10}, [](Params const& p) { EXPECT_FLOAT_EQ(p.aperture[1], 10 * 0.017453292f); }},
        {"sourceoutputgain 20 -3", "sourceoutputgain", {10, -3}, [](Params const& p) { EXPECT_EQ(p.sourceOutputGain[0], 10.f); }},
        {"sourcemute 1 0", "sourcemute", {1, 0},
         [](Params const& p) {
             // The sense is inverted on the way: the attribute says muted, the renderer says
             // enabled, so 1 0 arrives as 0 1.
             EXPECT_EQ(p.sourceEnabled[0], 0);
             EXPECT_EQ(p.sourceEnabled[1], 1);
         }},
        {"doppler 1 0", "doppler", {1, 0}, [](Params const& p) { EXPECT_EQ(p.sourceDoppler[0], 1); }},
        {"omni 1 2 3 4 100 200 5 6 7 8 300 400", "omni", {1, 2, 3, 4, 100, 200, 5, 6, 7, 8, 300, 400},
         [](Params const& p) { EXPECT_EQ(p.omni[1].freqHigh, 400.f); }},
        // Kept in the ranges of the source message (dB gains, Hz corners).
        {"axis 3e38 -3e38 40 0 1 1e30 0 0 0 0 177 5657", "axis", {10, -30, 30, 0, 20, 20000, 0, 0, 0, 0, 177, 5657},
         [](Params const& p) { EXPECT_EQ(p.axis[0].gain, 10.f); }},
        {"early_distr 0.95 0.2", "early_distr", {0.9f, 0.2f}, [](Params const& p) { EXPECT_FLOAT_EQ(p.earlyDistr[0], 0.9f); }},
        {"roomoutputgain 20 1", "roomoutputgain", {10, 1}, [](Params const& p) { EXPECT_EQ(p.roomOutputGain[0], 10.f); }},
        {"roomactive 0 1", "roomactive", {0, 1}, [](Params const& p) { EXPECT_EQ(p.roomEnabled[0], 0); }},
        {"reverbfreqlow 5 300", "reverbfreqlow", {20, 300}, [](Params const& p) { EXPECT_EQ(p.freqLow[0], 20.f); }},
        {"delays -1 30", "delays", {0, 30}, [](Params const&) {}},
        {"outputfiltersfreq 100 200 300 400 500 600", "outputfiltersfreq", {100, 200, 300, 400, 500, 600},
         [](Params const& p) {
             // The flat list runs through the cascades of one channel before the next: with three
             // cascades, position 2 is channel 1 cascade 3 (300) and position 3 is channel 2
             // cascade 1 (400).
             EXPECT_EQ(p.filterFreq[0][2], 300.f);
             EXPECT_EQ(p.filterFreq[1][0], 400.f);
         }},
        {"outputfiltersQ 0.1 1 1 1 1 30", "outputfiltersQ", {0.5f, 1, 1, 1, 1, 25},
         [](Params const& p) { EXPECT_EQ(p.filterQ[1][2], 25.f); }},
        {"speakerseq 1", "speakerseq", {1}, [](Params const& p) { EXPECT_TRUE(p.equalizerOn); }},
        {"sourcespositions 1 2 3 4 5 6", "sourcespositions", {1, 2, 3, 4, 5, 6},
         [](Params const& p) { EXPECT_EQ(p.sourcePosition[1].z, 6.f); }},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        // Clamping is silent: a value out of range is corrected without a console line, unlike a
        // list of the wrong length or type.
        EXPECT_TRUE(Lines(x).empty()) << c.message << ": " << (Lines(x).empty() ? "" : Lines(x)[0]);
        const auto stored = Floats(x, c.attr);
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(stored.size(), c.stored.size()) << c.message;
        for (size_t k = 0; k < stored.size(); ++k) EXPECT_FLOAT_EQ(stored[k], c.stored[k]) << c.message << " " << k;
        c.check(Applied(x));
    }
    // Output delays are read from the renderer itself, which is why their row in the table has an
    // empty check. The list -1 30 gave 30 to the second channel.
    EXPECT_EQ(Record(x)->renderer->GetRenderer().GetOutputDelays()[1], 30.f);
    Send(x, "dropmode linear log2");
    // The law is held as a C string, so its characters are compared; a plain equality check would
    // compare addresses.
    EXPECT_STREQ(Applied(x).dropMode[0], "linear");
    maxhost::ClearConsole();
    // The six names fill channel 1 first, so Foo is its third cascade. The attribute keeps the
    // text as typed, while the renderer gets the Null type that the warning announces.
    Send(x, "outputfilterstype LowPass Null Foo Notch Null Null");
    EXPECT_EQ(Texts(x, "outputfilterstype")[2], "Foo");
    EXPECT_EQ(Console(x, maxhost::Level::warn), std::vector<std::string>{"unknown filter type Foo: the Null type is used"});
    EXPECT_EQ(Applied(x).filterType[0][0], Vorn::BiquadFilterType(1));
    EXPECT_EQ(Applied(x).filterType[0][2], Vorn::BiquadFilterType(11));
}

TEST_F(VornVornSetter, ShortOrMistypedListsChangeNothing)
{
    struct Case {
        const char* message;
        const char* attr;
        std::string error;
    };
    // Two sources and two channels set the lengths: yaw needs 2 values, omni and axis 12, the
    // filter lists 6. The other rows have a wrong kind of value, such as a word or a fraction
    // where a whole number is due. 1e39 is a valid double but exceeds the largest float, about
    // 3.4e38, so it is refused and not clamped.
    const Case cases[] = {
        {"yaw 10", "yaw", "invalid yaw parameters"},
        {"omni 1 2 3 4 5 6", "omni", "invalid omni parameters"},
        {"axis 0 0 0 0 177 5657 0 0 zero 0 177 5657", "axis", "invalid axis parameters"},
        {"liveness 3", "liveness", "invalid liveness parameters"},
        {"outputfiltersfreq 100 200 300 400 500", "outputfiltersfreq",
         "unknown outputfiltersfreq message : 100 200 300 400 500 "},
        {"delays 3.5", "delays", "unknown delays message : 3.500000 "},
        {"speakerseq 1.5", "speakerseq", "invalid speakerseq parameters"},
        {"dropmode linear 3", "dropmode", "invalid dropmode parameters"},
        {"sourcespositions 1 2 3", "sourcespositions", "invalid sourcespositions parameters"},
        {"sourcespositions 1 2 3 1e39 0 0", "sourcespositions", "bad value for attribute sourcespositions"},
        {"speakerspositions 1 0 0 zero 1 0", "speakerspositions", "bad value for attribute speakerspositions"},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        // The complete attribute is compared before and after, so a list that is good up to a late
        // bad element must not be stored in part.
        const auto before = Texts(x, c.attr);
        Send(x, c.message);
        EXPECT_EQ(Lines(x), std::vector<std::string>{c.error}) << c.message;
        EXPECT_EQ(Texts(x, c.attr), before) << c.message;
    }
}

TEST_F(VornVornSetter, ReverbIdOutsideTheRoomsLeavesThatSourceWhereItWas)
{
    Send(x, "reverbid 2 2");
    // Elements are judged one by one here: 3 is refused and source 1 keeps room 2, but source 2
    // still moves to room 1. This differs from the lists above, where one bad element rejects the
    // whole.
    EXPECT_EQ(LinesAfter(x, "reverbid 3 1"), std::vector<std::string>{"invalid reverb index 3"});
    EXPECT_EQ(Floats(x, "reverbid"), (std::vector<float>{2, 1}));
    auto const& p = Applied(x);
    // Rooms count from 1 in messages and attributes and from 0 in the renderer: room 2 is index 1.
    EXPECT_EQ(p.sourceRoom[0], 1u);
    EXPECT_EQ(p.sourceRoom[1], 0u);
}

TEST_F(VornVornSetter, ResetRestoresDefaultsButNotRoomAssignments)
{
    // Room assignments are set away from their default of 1, otherwise the check after the reset
    // could not tell kept from restored.
    Send(x, "reverbid 2 2");
    Send(x, "pres 10 10");
    Send(x, "yaw 30 30");
    Send(x, "reset");
    EXPECT_EQ(Floats(x, "pres"), std::vector<float>(2, 90.f));
    EXPECT_EQ(Floats(x, "yaw"), std::vector<float>(2, 0.f));
    EXPECT_EQ(Floats(x, "reverbid"), std::vector<float>(2, 2.f));
    EXPECT_EQ(Texts(x, "outputfilterstype"), std::vector<std::string>(6, "Null"));
}

TEST_F(VornVornSetter, ParallelChangesOnlyWithAudioOff)
{
    // Audio is off throughout, so the switch must work in both directions. Going back to 0 shows
    // that the first change is not final.
    Send(x, "parallel 1");
    EXPECT_EQ(Floats(x, "parallel"), std::vector<float>{1});
    Send(x, "parallel 0");
    EXPECT_EQ(Floats(x, "parallel"), std::vector<float>{0});
}

// ---------------------------------------------------------------- messages

class VornVornMessages : public VornVornSetter {};

TEST_F(VornVornMessages, SourceMessagesClampStoreAndForward)
{
    struct Case {
        const char* message;
        const char* attr;
        size_t element;
        float stored;
    };
    // The element is the position in the flat attribute: omni holds six values per source, so G0
    // of source 2 is 1 * 6 + 0 = 6. Words of a message can differ from the attribute they write,
    // as warm and warmth, or mute and sourcemute. Out of range values go to the nearest limit, as
    // yaw 270 to 180.
    const Case cases[] = {
        {"source 1 pres 200", "pres", 0, 120},     {"source 2 pres -5", "pres", 1, 0},
        {"source 1 warm 40", "warmth", 0, 40},     {"source 2 yaw 270", "yaw", 1, 180},
        {"source 1 mute 1", "sourcemute", 0, 1},   {"source 2 air 0", "sourceairabsorption", 1, 0},
        {"source 1 reverb 2", "reverbid", 0, 2},   {"source 1 early width 200", "early_width", 0, 180},
        {"source 2 radius 500", "radius", 1, 100}, {"source 1 x 0.25", "sourcespositions", 0, 0.25f},
        {"source 2 omni G0 -6", "omni", 6, -6},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        EXPECT_TRUE(Lines(x).empty()) << c.message;
        // at() throws if the attribute is shorter than expected, where plain indexing would read
        // past its end.
        EXPECT_FLOAT_EQ(Floats(x, c.attr).at(c.element), c.stored) << c.message;
    }
    auto const& p = Applied(x);
    EXPECT_FLOAT_EQ(p.yaw[1], 180 * 0.017453292f);
    EXPECT_EQ(p.sourceEnabled[0], 0);
    EXPECT_EQ(p.sourceRoom[0], 1u);
    EXPECT_EQ(p.omni[1].gain, -6.f);
    EXPECT_EQ(p.omni[1].gainLow, 1.7f);  // the other five values stay

    // The ++ form adds to the current value. The table left x at 0.25, so two steps of 0.5 give
    // 1.25; reordering or removing that row changes this result.
    Send(x, "source 1 x++ 0.5");
    Send(x, "source 1 x++ 0.5");
    EXPECT_FLOAT_EQ(Floats(x, "sourcespositions")[0], 1.25f);
    EXPECT_FLOAT_EQ(Applied(x).sourcePosition[0].x, 1.25f);
}

// A mistyped law selects the linear one, says so, and the attribute reads it.
TEST_F(VornVornMessages, MistypedDropModesWarnAndReadBackTheLawInUse)
{
    using maxhost::Level;
    // The rows build on each other: log2 is set again between two bad names, so that reading
    // linear afterwards proves a change and not a leftover. Names are case sensitive, hence Log2
    // is unknown. In the last row the bad name belongs to source 2, so the first element still
    // reads logarithmic.
    const std::vector<Answer> answers = {
        {"source 1 dropmode linear", Level::warn, "", "linear"},
        {"source 1 dropmode log2", Level::warn, "", "log2"},
        {"source 1 dropmode bogus", Level::warn, "unknown dropmode bogus: the linear law is used", "linear"},
        {"source 1 dropmode log2", Level::warn, "", "log2"},
        {"source 1 dropmode Log2", Level::warn, "unknown dropmode Log2: the linear law is used", "linear"},
        {"dropmode logarithmic bogus", Level::warn, "unknown dropmode bogus: the linear law is used", "logarithmic"},
    };
    ExpectAnswers(x, "dropmode", answers);
    // Source 2 took the fallback while source 1 took its valid name from the same list: an unknown
    // name does not reject the message.
    EXPECT_EQ(Texts(x, "dropmode"), (std::vector<std::string>{"logarithmic", "linear"}));
    EXPECT_STREQ(Applied(x).dropMode[1], "linear");
    maxhost::ClearConsole();
    // A valid list after the bad ones must be silent, which shows that the warning does not stick.
    Send(x, "dropmode log2 linear");
    EXPECT_TRUE(Lines(x).empty());
}

TEST_F(VornVornMessages, BadMessagesSayWhyAndChangeNothing)
{
    struct Case {
        const char* message;
        std::string last;  // the last console line
    };
    // Indices count from 1, so with two of a kind both 0 and 3 are out of range, and cascade 4
    // exceeds the three present. A message that cannot be understood is echoed with its arguments,
    // numbers with six decimals and a space after the last one, which the expected texts include.
    const Case cases[] = {
        {"source 0 pres 10", "invalid source index 0"},
        {"source 3 pres 10", "invalid source index 3"},
        {"source 1.5 pres 10", "unknown source message : 1.500000 pres 10 "},
        {"source 1", "unknown source message : 1 "},
        {"source 1 reverb 3", "invalid reverbid index 3"},
        {"source 1 early depth 20", "unknown source message : 1 early depth 20 "},
        {"source 1 pres", "unknown source message : 1 pres "},
        {"source 1 pres 10 20", "unknown source message : 1 pres 10 20 "},
        {"source 1 pres high", "unknown source message : 1 pres high "},
        {"source 1 omni loud", "unknown source message : 1 omni loud "},
        {"source 2 axis G0", "unknown source message : 2 axis G0 "},
        {"room 3 live 20", "invalid room index 3"},
        {"room 1 liveness", "unknown room message : 1 liveness "},
        {"room 1 cluster start 10 5", "unknown room message : 1 cluster start 10 5 "},
        {"room 1 early begin 10", "unknown room message : 1 early begin 10 "},
        {"room 1 color 10", "unknown room message : 1 color 10 "},
        {"channel 3 delay 10", "invalid channel index 3"},
        {"channel 1 cascade 4 Q 2", "invalid cascade index 4"},
        {"channel 1 cascade 1 Q", "unknown channel message : 1 cascade 1 Q "},
        {"channel 1 cascade 1 slope 2", "unknown channel message : 1 cascade 1 slope 2 "},
        {"speaker 3 az 90", "invalid speaker index 3"},
        {"speaker az 90", "invalid speaker message : az 90 "},
        {"speakers xyz 1 2 3", "not enough loudspeakers positions. expected 2 loudspeakers positions"},
        {"info source 0", "invalid source index 0"},
        {"info room 3", "invalid room index 3"},
        {"info source", "unknown info message : source "},
        {"info speed 1", "unknown info message : speed 1 "},
        {"listener yaw 30", "listener message only supported for binaural rendering : yaw 30 "},
    };
    // These attributes are read once before and once after the whole table. A stray change is
    // caught whichever row made it, but the failure names the attribute and not the message.
    const char* watched[] = {"pres", "reverbid", "early_width", "liveness", "cluster_start", "delays",
                             "outputfiltersQ", "speakerspositions", "sourcespositions", "omni", "axis"};
    std::vector<std::vector<std::string>> before;
    for (const char* a : watched) before.push_back(Texts(x, a));
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        const auto lines = Lines(x);
        ASSERT_FALSE(lines.empty()) << c.message;
        // Just the last line is compared, so a message may explain more before it.
        EXPECT_EQ(lines.back(), c.last) << c.message;
    }
    for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(Texts(x, watched[k]), before[k]) << watched[k];
}

TEST_F(VornVornMessages, RoomAndChannelMessagesAddressOneElement)
{
    struct Case {
        const char* message;
        const char* attr;
        size_t element;
        float stored;
    };
    // Filter values are addressed by (channel - 1) * 3 + (cascade - 1): channel 2 cascade 2 is
    // element 4, where a gain of 40 is limited to 30. Extra arguments are not treated alike: early
    // end takes its first number and ignores the 99, whereas cluster start with two numbers is
    // refused in the table above.
    const Case cases[] = {
        {"room 2 cluster start 10", "cluster_start", 1, 10},
        {"room 1 early start 500", "early_start", 0, 120},
        {"room 1 early end 30 99", "early_end", 0, 30},
        {"room 2 live 70", "liveness", 1, 50},
        {"room 1 reverb fl 5", "reverbfreqlow", 0, 20},
        {"room 1 active 0", "roomactive", 0, 0},
        {"room 2 airfreq 5000", "roomairrolloff", 1, 5000},
        {"channel 2 delay 150", "delays", 1, 100},
        {"channel 1 cascade 1 Q 0", "outputfiltersQ", 0, 0.5f},
        {"channel 2 cascade 2 gain 40", "outputfiltersgain", 4, 30},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        EXPECT_TRUE(Lines(x).empty()) << c.message;
        EXPECT_FLOAT_EQ(Floats(x, c.attr).at(c.element), c.stored) << c.message;
    }
    maxhost::ClearConsole();
    // Channel 2 cascade 3 is element 3 + 2 = 5 of the attribute and [1][2] in the renderer. As
    // with the list form, the unknown name stays readable and the Null type is used.
    Send(x, "channel 2 cascade 3 type Whatever");
    EXPECT_EQ(Texts(x, "outputfilterstype").at(5), "Whatever");
    EXPECT_EQ(Console(x, maxhost::Level::warn), std::vector<std::string>{"unknown filter type Whatever: the Null type is used"});
    auto const& p = Applied(x);
    EXPECT_EQ(p.clusterStart[1], 10.f);
    EXPECT_EQ(p.roomEnabled[0], 0);
    EXPECT_EQ(Record(x)->renderer->GetRenderer().GetOutputDelays()[1], 100.f);
    EXPECT_EQ(p.filterGain[1][1], 30.f);
    EXPECT_EQ(p.filterType[1][2], Vorn::BiquadFilterType(11));
}

TEST_F(VornVornMessages, LoudspeakerMessagesKeepWhatTheFormatDoesNotName)
{
    const auto before = Floats(x, "speakerspositions");
    // Only the azimuth is given, so distance and elevation have to be taken from the current
    // position.
    Send(x, "speaker 2 az 90");
    auto after = Floats(x, "speakerspositions");
    // Elements 3 and 4 are x and y of the second loudspeaker, so this is its horizontal distance
    // before the move. The first one must not move at all.
    const float d0 = std::hypot(before[3], before[4]);
    EXPECT_NEAR(after[3], d0, 1e-5);  // 90 degrees: to the right at the same distance
    EXPECT_NEAR(after[4], 0, 1e-5);
    EXPECT_EQ(after[0], before[0]);

    // Two loudspeakers need six values. The seventh causes the notice, but the first two triples
    // are used, whereas a list that is too short is refused as a whole.
    EXPECT_EQ(LinesAfter(x, "speakers xyz 1 0 0 -1 0 0 7"), std::vector<std::string>{"too many loudspeakers positions. only 2 positions will be read"});
    EXPECT_EQ(Floats(x, "speakerspositions"), (std::vector<float>{1, 0, 0, -1, 0, 0}));
    // Called for its effect and not its result: pending changes have to reach the renderer before
    // its layout is read.
    Applied(x);
    std::vector<Vorn::CartesianVector> layout;
    Record(x)->renderer->GetLoudspeakersPositions(layout);
    EXPECT_EQ(layout[1].x, -1.f);
}

TEST_F(VornVornMessages, InfoDescribesTheRenderer)
{
    Send(x, "info");
    auto lines = Lines(x);
    // Fatal, because the checks below index fixed lines of the report.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "sources processed: 2 / 2  (mono)");
    EXPECT_EQ(lines[1], "reverbs processed: 1 / 2");  // room 2 has no source
    // The equalizer is off at first, so none of the three cascades counts as processed; switching
    // it on below makes it 3 / 3.
    EXPECT_EQ(lines[5], "eq cascades processed : 0 / 3");
    EXPECT_EQ(lines[8], "dsp processing is enabled");

    maxhost::ClearConsole();
    Send(x, "mute 1");
    Send(x, "speakerseq 1");
    // The report describes what the renderer is doing, so the two changes have to be applied
    // before it is asked again.
    Applied(x);
    Send(x, "info");
    lines = Lines(x);
    // Muting the object counts as no source processed, and with no source to feed them the rooms
    // drop to 0 as well.
    EXPECT_EQ(lines[0], "sources processed: 0 / 2  (mono)");
    EXPECT_EQ(lines[1], "reverbs processed: 0 / 2");
    EXPECT_EQ(lines[5], "eq cascades processed : 3 / 3");
    EXPECT_EQ(lines.back(), "dsp processing is muted");

    maxhost::ClearConsole();
    Send(x, "info room 2");
    lines = Lines(x);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("tr ", 0), 0u);
    // No source plays in room 2: its early delays are zeros, one per internal channel.
    EXPECT_EQ(lines[3], "early delays : " + [] {
        // Builds the expected numbers as the report prints them, six decimals and a space after
        // each one including the last.
        std::string s;
        for (int k = 0; k < 8; ++k) s += "0.000000 ";
        return s;
    }());

    maxhost::ClearConsole();
    Send(x, "info source 1");
    lines = Lines(x);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("direct params : ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("reverb gain ", 0), 0u);
}

// One pan channel passes the HOA test with order 0, and the renderer then
// decodes through a pass-through: nothing fills the decoder's record.
TEST_F(VornVornCreation, InfoOfAnOrderZeroDecoderPostsNoStaleValues)
{
    struct Case {
        const char* box;
        std::vector<std::string> hoa;  // the lines that follow "dsp processing is enabled"
    };
    // One channel is order 0 in both forms: 2 * 0 + 1 in 2-D and (0 + 1) squared in 3-D. The
    // second box also asks for maxre, to show that the type is reported from the attribute and not
    // as a fixed default.
    const Case cases[] = {
        {"vorn.vorn~ @numspeakers 4 @panning hoa2d @numpan 1 @decoding hoa2d",
         {"HOA : order : 0 ", "HOA : subtype : 2D ", "HOA : decoding method : pseudoinverse",
          "HOA : decoding type : basic", "HOA : decoding convention : SN2D",
          "HOA : decoder matrix conditionning : 0.00 dB", "HOA : sorting convention : IncreasingDegrees"}},
        {"vorn.vorn~ @numspeakers 4 @panning hoa3d @numpan 1 @decoding hoa3d @hoadecodertype maxre",
         {"HOA : order : 0 ", "HOA : subtype : 3D ", "HOA : decoding method : pseudoinverse",
          "HOA : decoding type : maxre", "HOA : decoding convention : SN3D",
          "HOA : decoder matrix conditionning : 0.00 dB", "HOA : sorting convention : IncreasingDegrees"}},
    };
    for (Case const& c : cases) {
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        maxhost::ClearConsole();
        Send(x, "info");
        const auto lines = Lines(x);
        // Fatal, since stepping back from the end by more lines than exist would be undefined.
        ASSERT_GE(lines.size(), c.hoa.size()) << c.box;
        // Compares the tail of the report, so the general lines before the HOA block may vary
        // without breaking this test.
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.hoa.size()), lines.end()), c.hoa)
            << c.box;
        Reset();
    }
}

// ------------------------------------------------ binaural, transaural, HOA

class VornVornFiles : public VornVornTest {};

TEST_F(VornVornFiles, HrtfLoadingReportsEveryOutcome)
{
    // A second object without binaural panning, to show that load is answered with a refusal there
    // and not with silence.
    t_object* angular = New("vorn.vorn~");
    t_object* x = New("vorn.vorn~ @panning binaural @numspeakers 2 @numsources 2");
    ASSERT_TRUE(angular && x);
    maxhost::ClearConsole();

    Send(angular, "load kemar");
    EXPECT_EQ(Lines(angular), std::vector<std::string>{"message only supported for binaural rendering"});

    struct Case {
        std::string message;
        std::string line;
        std::string hrtffile;
    };
    const std::string fixture = VORN_HRTF_FIXTURE;
    // A file that exists and can be read but holds no HRTF data, which separates a wrong format
    // from a missing file.
    const std::string notHrtf = VORN_TEST_SOURCE_DIR "/CMakeLists.txt";
    // The attribute takes the name that was asked for even when loading fails, and load without a
    // name sets it to none silently. The built-in set is found whatever the case of its name:
    // KEMAR loads kemar, yet the attribute keeps the typed spelling.
    const Case cases[] = {
        {"load kemar", "Loaded hrtf from kemar", "kemar"},
        {"read KEMAR", "Loaded hrtf from kemar", "KEMAR"},
        {"load", "", "none"},
        {"load " + notHrtf, "Can only load from coll or hrtf files", notHrtf},
        {"load /no/such/file.hrtf", "couldnt locate file /no/such/file.hrtf", "/no/such/file.hrtf"},
        {"hrtffile " + fixture, "Loaded hrtf from " + fixture, fixture},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        const auto lines = Lines(x);
        if (c.line.empty())
            EXPECT_TRUE(lines.empty()) << c.message;
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.message;
        EXPECT_EQ(Texts(x, "hrtffile"), std::vector<std::string>{c.hrtffile}) << c.message;
    }

    // The last row loaded the fixture. Its data must have reached the renderer before the report
    // can describe it.
    Applied(x);
    maxhost::ClearConsole();
    Send(x, "info");
    const auto lines = Lines(x);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](std::string const& l) { return l.rfind("Binaural info", 0) == 0; }));
}

TEST_F(VornVornFiles, BinauralAttributesReachTheRenderer)
{
    t_object* x = New("vorn.vorn~ @panning binaural @numspeakers 2");
    ASSERT_NE(x, nullptr);
    maxhost::ClearConsole();
    // A known name is set first, so that the fallback to the measured ITD below is a visible
    // change.
    Send(x, "itdtype larchetjot");
    EXPECT_EQ(Applied(x).itdType, Vorn::BinauralPanning::ITDType(3));
    EXPECT_TRUE(Lines(x).empty());
    EXPECT_EQ(LinesAfter(x, "itdtype whatever"), std::vector<std::string>{"unknown itdtype whatever: the measured ITD is used"});
    EXPECT_EQ(Applied(x).itdType, Vorn::BinauralPanning::ITDFromMeasurement);
    maxhost::ClearConsole();
    // A number out of range is limited to 0 silently, but a word or a number too large for a float
    // is refused with a message and the stored value stays.
    Send(x, "headradius -1");
    EXPECT_EQ(Floats(x, "headradius"), std::vector<float>{0});
    Send(x, "headradius big");
    EXPECT_EQ(Lines(x), std::vector<std::string>{"bad value for attribute headradius"});
    EXPECT_EQ(Floats(x, "headradius"), std::vector<float>{0});
    EXPECT_EQ(LinesAfter(x, "headradius 1e39"), std::vector<std::string>{"bad value for attribute headradius"});
    EXPECT_EQ(Floats(x, "headradius"), std::vector<float>{0});
    // The bad element comes first in one message and second in the other, so the check does not
    // depend on its place. Neither the attribute nor the renderer may move.
    for (const char* bad : {"listenerposition 1e39 0 0", "listenerposition 0 far 0"}) {
        EXPECT_EQ(LinesAfter(x, bad), std::vector<std::string>{"bad value for attribute listenerposition"}) << bad;
        EXPECT_EQ(Floats(x, "listenerposition"), (std::vector<float>{0, 0, 0})) << bad;
        EXPECT_EQ(Applied(x).listenerPosition.x, 0.f) << bad;
    }

    Send(x, "listener yaw 30");
    EXPECT_EQ(Applied(x).listenerYaw, 30.f);
    // Two relative steps from the untouched origin: 0 + 0.5 + 0.5 = 1, in the attribute and in the
    // renderer.
    Send(x, "listener x++ 0.5");
    Send(x, "listener x++ 0.5");
    EXPECT_FLOAT_EQ(Floats(x, "listenerposition")[0], 1.f);
    EXPECT_FLOAT_EQ(Applied(x).listenerPosition.x, 1.f);
    EXPECT_EQ(LinesAfter(x, "listener yaw"), std::vector<std::string>{"invalid listener yaw message : yaw "});
    // 1e39 becomes infinity as a float, which is why the echo reads inf. The earlier yaw of 30
    // must remain in the renderer.
    EXPECT_EQ(LinesAfter(x, "listener yaw 1e39"), std::vector<std::string>{"invalid listener yaw message : yaw inf "});
    EXPECT_EQ(Applied(x).listenerYaw, 30.f);
}

TEST_F(VornVornFiles, TransauralFiltersLoadAndTheLayoutIsSentAgain)
{
    t_object* x = New("vorn.vorn~ @panning binaural @numspeakers 2 @decoding transaural");
    ASSERT_NE(x, nullptr);
    maxhost::ClearConsole();
    const std::string fixture = VORN_TRANSAURAL_FIXTURE;
    Send(x, "loadtrans " + fixture);
    // The whole console output is compared, so sending the layout again after the load must not
    // add a line of its own.
    EXPECT_EQ(Lines(x), std::vector<std::string>{"Loaded transaural filters from " + fixture});
    EXPECT_EQ(Texts(x, "transauralfile"), std::vector<std::string>{fixture});
    EXPECT_EQ(LinesAfter(x, "readtrans kemar"), std::vector<std::string>{"Loaded transaural filters from kemar"});

    // Data the decoder cannot use: reported, and the attribute falls back to none.
    const std::string other = VORN_TRANSAURAL_OTHER;
    // The kemar filters were loaded just before, so reading none afterwards shows a real fallback.
    // The hrtffile attribute behaves differently and keeps the name of a file that failed.
    EXPECT_EQ(LinesAfter(x, "transauralfile " + other), std::vector<std::string>{"Error loading file " + other});
    EXPECT_EQ(Texts(x, "transauralfile"), std::vector<std::string>{"none"});
}

TEST_F(VornVornFiles, HoaAttributesParseAndClip)
{
    t_object* x = New("vorn.vorn~ @panning vbap @decoding hoa3d @numspeakers 9");
    ASSERT_NE(x, nullptr);
    // 10 lies below the lower limit of the crossover, so 20 is stored and the same value reaches
    // the renderer.
    Send(x, "hoacrossover 10");
    EXPECT_EQ(Floats(x, "hoacrossover"), std::vector<float>{20});
    EXPECT_EQ(Applied(x).decoderCrossover, 20.f);
    Send(x, "hoadecodertype maxre");
    EXPECT_EQ(Applied(x).decoderType, Vorn::HOADecoder::HOADecoderType(2));
    EXPECT_EQ(Texts(x, "hoadecodermethod"), std::vector<std::string>{"pseudoinverse"});
    // An unknown name is kept, and the warning names what the renderer uses instead.
    struct Case {
        const char* message;
        std::vector<std::string> lines;
    };
    // Case does not matter for these names, unlike the drop modes: MaxRe and n3d are accepted
    // silently. Other spellings, such as max-re with a hyphen, are unknown.
    const Case cases[] = {
        {"hoadecodertype MaxRe", {}},
        {"hoadecodertype max-re", {"unknown hoadecodertype max-re: basic is used"}},
        {"hoadecodermethod inverse", {"unknown hoadecodermethod inverse: projection is used"}},
        {"hoadecoding n3d", {}},
        {"hoadecoding N3", {"unknown hoadecoding N3: SN3D is used"}},
    };
    for (Case const& c : cases) EXPECT_EQ(LinesAfter(x, c.message), c.lines) << c.message;
    EXPECT_EQ(Texts(x, "hoadecoding"), std::vector<std::string>{"N3"});
    // The encoding attribute needs HOA panning. The object above pans with vbap and does not have
    // it, hence a second object.
    t_object* enc = New("vorn.vorn~ @panning hoa2d @numpan 5 @decoding hoa2d @numspeakers 8");
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(LinesAfter(enc, "hoaencoding SN3D"), std::vector<std::string>{});
    EXPECT_EQ(LinesAfter(enc, "hoaencoding SN4D"), std::vector<std::string>{"unknown hoaencoding SN4D: SN3D is used"});
}

}  // namespace

namespace {

class VornVornPresets : public VornVornTest {};

TEST_F(VornVornPresets, RecallRestoresTheSceneValues)
{
    t_object* x = New("vorn.vorn~ @numsources 2 @numreverbs 2 @numspeakers 4");
    ASSERT_NE(x, nullptr);
    // The values are set through an attribute list as well as through messages for one element, so
    // the preset must catch changes made by both routes.
    Send(x, "pres 100 20");
    Send(x, "source 2 reverb 2");
    Send(x, "room 2 live 12");
    Send(x, "speaker 3 az 100");
    // Kept as read and not written out, because the coordinates are computed from the azimuth and
    // the existing distance.
    const auto speakers = Floats(x, "speakerspositions");
    // The preset belongs to the caller and is freed below, right after the recall.
    t_binbuf* preset = maxhost::StorePreset({x});
    // Each value stored above is changed again; one left alone would pass the checks even if the
    // recall did nothing.
    Send(x, "pres 1 1");
    Send(x, "source 2 reverb 1");
    Send(x, "room 2 live 40");
    Send(x, "speaker 3 az 0");
    // Cleared after the changes, so errors found at the end can come from the recall alone.
    maxhost::ClearConsole();
    maxhost::RecallPreset(preset);
    object_free(preset);
    EXPECT_EQ(Floats(x, "pres"), (std::vector<float>{100, 20}));
    EXPECT_EQ(Floats(x, "reverbid"), (std::vector<float>{1, 2}));
    EXPECT_EQ(Floats(x, "liveness")[1], 12.f);
    EXPECT_EQ(Floats(x, "speakerspositions"), speakers);
    auto const& p = Applied(x);
    // The recalled values must arrive in the renderer too, where room 2 is index 1.
    EXPECT_EQ(p.sourceRoom[1], 1u);
    EXPECT_EQ(p.liveness[1], 12.f);
    // The structure the preset carries is the object's own: no refusal.
    for (auto const& e : maxhost::ConsoleEntriesFor(x))
        if (e.level == maxhost::Level::error) ADD_FAILURE() << e.text;
}

// The distance law lowers the presence in effect below the `pres` attribute.
// A restore sends that attribute back unchanged: it must not undo the law,
// so the direct sound comes back as it was stored.
TEST_F(VornVornPresets, RecallKeepsThePresenceTheDistanceLawGave)
{
    struct Case {
        const char* between;  // sent after the store
        const char* restore;
    };
    // Three situations, each restored in both ways: no change since the store, the source moved
    // from 4 to 2, and moved to 1. Without a move the restore must leave the gain alone; after a
    // move it has to bring back the law's result for distance 4.
    const Case cases[] = {{nullptr, "recallpreset"}, {nullptr, "setvalueof"},
                          {"source 1 aed 0 0 2", "recallpreset"}, {"source 1 aed 0 0 2", "setvalueof"},
                          {"source 1 aed 0 0 1", "recallpreset"}, {"source 1 aed 0 0 1", "setvalueof"}};
    for (Case const& c : cases) {
        const std::string label = std::string(c.between ? c.between : "nothing") + ", " + c.restore;
        t_object* x = New("vorn.vorn~ @numspeakers 4");
        ASSERT_NE(x, nullptr);
        // Applies pending changes before it reads the gain of the direct sound, so it doubles as a
        // way to bring the renderer up to date.
        auto direct = [x] {
            Applied(x);
            Vorn::Vornalizer::SourceInfo info;
            Record(x)->renderer->GetSourceInfo(0, info);
            return info.directFilter.gain;
        };
        // The three numbers are azimuth, elevation and distance. At 4 the source is two doublings
        // from 1, so the law takes off 2 * 6 = 12 dB while the presence attribute still reads 90.
        Send(x, "source 1 aed 0 0 4");
        const float stored = direct();
        EXPECT_NEAR(stored, -22.73f, 0.01f) << label;  // 90 at 1 m, 6 dB per doubling
        t_binbuf* preset = maxhost::StorePreset({x});
        long ac = 0;
        t_atom* av = nullptr;
        // Both snapshots are taken in the same state, before the source moves. The null pointer
        // lets the method allocate the atoms, which are released after the restore.
        object_method(x, gensym("getvalueof"), &ac, &av);
        if (c.between) Send(x, c.between);
        // The result is dropped on purpose: the call makes the renderer work with the moved source
        // before the restore, so the two changes do not arrive as one.
        direct();
        if (std::string(c.restore) == "setvalueof")
            object_method(x, gensym("setvalueof"), ac, av);
        else
            maxhost::RecallPreset(preset);
        sysmem_freeptr(av);
        object_free(preset);
        EXPECT_NEAR(direct(), stored, 0.01f) << label;
        // The attribute must still hold the user's value. Writing the lowered presence into it
        // would apply the distance law twice at a later restore.
        EXPECT_EQ(Floats(x, "pres"), std::vector<float>{90}) << label;
        Reset();
    }
}

}  // namespace
