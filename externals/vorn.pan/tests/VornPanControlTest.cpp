// vorn.pan through the host: the gain lists against the library panner,
// which changes send which lists, and the creation refusals.
#include "TestKit.h"

#include "geometry/VornDefaultLayouts.h"
#include "pan/VornAmplitudePanning.h"
#include "pan/VornPan.h"

#include <memory>

namespace {

using namespace testkit;

using maxhost::Level;

// One message from the outlet, split up: the 1-based source number as sent, and the gains after
// it.
struct List {
    long source;
    std::vector<float> gains;
};

class PanControlTest : public testkit::ObjectTest {
protected:
    // Creates a box and records what its outlet sends. The tap is attached after New returns, so
    // lists sent during creation are not recorded. A refused box gives null, and no tap is
    // attached.
    t_object* Make(std::string const& box)
    {
        t_object* x = New(box);
        if (x) {
            maxhost::TapOutlet(x, 0, [this](t_symbol*, long ac, const t_atom* av) {
                // An empty message is recorded as source -1, which no real source number can
                // equal, so it would fail a comparison instead of being lost.
                List l{ac > 0 ? static_cast<long>(atom_getlong(av)) : -1, {}};
                for (long i = 1; i < ac; ++i) l.gains.push_back(static_cast<float>(atom_getfloat(av + i)));
                lists.push_back(l);
            });
        }
        return x;
    }
    // Grows with every list from every tapped object, so a test clears it just before the message
    // it wants to look at.
    std::vector<List> lists;
};

TEST_F(PanControlTest, CreationRefusesWhatGivesNoAmplitudePanner)
{
    struct Case {
        char const* box;
        bool created;
        bool nullWarning;
    };
    // Every refusal here ends in the same "not an amplitude panner" error, which means that the
    // factory did return a panner. Only the vbap case gets there through the null panner, hence
    // its extra warning.
    const Case cases[] = {
        {"vorn.pan", true, false},
        {"vorn.pan @type ab @numoutputs 2", false, false},
        {"vorn.pan @type vbap @numoutputs 2", false, true},
        {"vorn.pan @type binaural @numoutputs 2", false, false},
        {"vorn.pan @type panr @subtype diffuse", false, false},
        {"vorn.pan @type hoa2d @numoutputs 5", true, false},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        EXPECT_EQ(x != nullptr, c.created) << c.box;
        bool warned = false, refused = false;
        // Reads the whole console, not one object's entries, because a refused box leaves no
        // object to ask for. That is also why the console is cleared for each case.
        for (auto const& e : maxhost::ConsoleEntries()) {
            warned |= e.text == "Unsupported configuration: vbap needs at least 3 outputs, not 2. Using null panning";
            refused |= e.text == "couldnt create object (not an amplitude panner)(vorn_pan_initialize)";
        }
        EXPECT_EQ(warned, c.nullWarning) << c.box;
        if (x) {
            EXPECT_TRUE(Console(x, Level::warn).empty()) << c.box;  // the per-type defaults warn of nothing
        }
        EXPECT_EQ(refused, !c.created) << c.box;
    }
}

// A number given for the law is refused; the default law stays.
TEST_F(PanControlTest, NumbersForTheLawAreRefusedAndTheDefaultStays)
{
    struct Case {
        char const* box;
        char const* attribute;
    };
    const Case cases[] = {{"vorn.pan @type 7", "type"}, {"vorn.pan @subtype 2.5", "subtype"}};
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        EXPECT_EQ(Sym(x, "type"), "panr") << c.box;
        EXPECT_EQ(Sym(x, "subtype"), "direct") << c.box;
        // Compares the full list of errors, so the bad value must be reported exactly once
        // although creation goes through the box's attributes twice.
        EXPECT_EQ(Console(x, Level::error), std::vector<std::string>{std::string("bad value for attribute ") + c.attribute})
            << c.box;
    }
}

TEST_F(PanControlTest, GainListsMatchTheLibraryLaw)
{
    struct Case {
        char const* type;
        unsigned int nout;
    };
    const Case cases[] = {{"panr", 4}, {"vbap2d", 5}, {"dbap", 4}, {"hoa2d", 5}, {"angular", 6}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        const unsigned int nin = 2;
        t_object* x = Make("vorn.pan @numinputs 2 @numoutputs " + std::to_string(c.nout) + " @type " + c.type);
        ASSERT_NE(x, nullptr);
        // The reference is built by the same factory with the same counts and type. It is then
        // driven by hand through the changes the box receives as messages.
        std::unique_ptr<Vorn::Pan> made(Vorn::Pan::factory(nin, c.nout, c.type, "direct"));
        auto* ref = dynamic_cast<Vorn::AmplitudePanning*>(made.get());
        ASSERT_NE(ref, nullptr);
        Vorn::CartesianVector const* table = Vorn::Speakers::getDefaultForChannels(c.nout);
        ref->SetLoudspeakerPositions(table);

        lists.clear();
        Send(x, "source 2 xyz 0.5 1 0");
        // The message counts sources from 1 and the library from 0, so source 2 is index 1 here.
        ref->SetSourcePosition(1, Vorn::CartesianVector(0.5f, 1.f, 0.f), false);
        std::vector<float> expected(nin * c.nout);
        ref->GetGains(expected.data());
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].source, 2);
        ASSERT_EQ(lists[0].gains.size(), c.nout);
        // The reference fills both rows, and source 2 starts after the first nout gains: with 4
        // loudspeakers, expected[4] to expected[7]. Row 1 is not compared yet, because the
        // reference has not been given a position for source 1.
        for (unsigned int j = 0; j < c.nout; ++j) EXPECT_FLOAT_EQ(lists[0].gains[j], expected[c.nout + j]) << j;

        // A layout change answers with every source, source order.
        lists.clear();
        Send(x, "loudspeaker 1 xyz -0.2 1 0");
        std::vector<Vorn::CartesianVector> layout(table, table + c.nout);
        layout[0] = Vorn::CartesianVector(-0.2f, 1.f, 0.f);
        ref->SetLoudspeakerPositions(layout.data());
        // Source 1 has not moved since creation, when the object placed its sources with this same
        // function. The reference needs that position now that both rows are compared.
        std::vector<float> ring(3 * nin);
        Vorn::Speakers::GetRegularlySpaced(ring.data(), nin);
        ref->SetSourcePosition(0, Vorn::CartesianVector(ring[0], ring[1], ring[2]), false);
        ref->SetSourcePosition(1, Vorn::CartesianVector(0.5f, 1.f, 0.f), false);
        ref->GetGains(expected.data());
        ASSERT_EQ(lists.size(), 2u);
        for (unsigned int i = 0; i < nin; ++i) {
            EXPECT_EQ(lists[i].source, static_cast<long>(i + 1));
            for (unsigned int j = 0; j < c.nout; ++j) EXPECT_FLOAT_EQ(lists[i].gains[j], expected[i * c.nout + j]);
        }
    }
}

// Sends messages to long-lived objects and compares only which source numbers come out and in what
// order, not the gains.
TEST_F(PanControlTest, WhichChangesSendWhichLists)
{
    t_object* panr = Make("vorn.pan @numinputs 2 @numoutputs 4");
    struct Case {
        t_object* x;
        char const* message;
        // Expected source numbers in sending order; empty means that the message must send nothing
        // at all.
        std::vector<long> sources;
    };
    t_object* dbap = Make("vorn.pan @type dbap @numinputs 3 @numoutputs 4 @spreadmode directional");
    ASSERT_NE(dbap, nullptr);
    // The per-type attributes of the box apply once they exist.
    EXPECT_EQ(Sym(dbap, "spreadmode"), "directional");
    EXPECT_TRUE(Console(dbap, Level::error).empty()) << ::testing::PrintToString(Console(dbap, Level::error));
    t_object* hoa = Make("vorn.pan @type hoa2d @numoutputs 5 @encoding N2D @nosuch 1");
    ASSERT_NE(hoa, nullptr);
    EXPECT_EQ(Sym(hoa, "encoding"), "N2D");
    // An error for encoding would make the count 2, so this also shows that the HOA attribute was
    // accepted in the second pass.
    EXPECT_EQ(Console(hoa, Level::error).size(), 1u);  // only the unknown one
    // The order matters, since the objects keep their state from case to case: the spread check
    // after the loop depends on the first two dbap rows. Source 3 on the two-source box is out of
    // range and must stay silent.
    const Case cases[] = {
        {panr, "sourcespositions 0 1 0 1 0 0", {1, 2}},
        {panr, "source 2 azim 30", {2}},
        {panr, "speakers ade 45 1 0 135 1 0 -135 1 0 -45 1 0", {1, 2}},
        {panr, "corners -40 40 140 -140", {}},
        {panr, "interpolationtime 10", {}},
        {panr, "info", {}},
        {panr, "source 3 azim 30", {}},
        {panr, "source 1 mute 1", {}},
        {dbap, "spread 10 20 30", {1, 2, 3}},
        {dbap, "source 2 spread 40", {2}},
        {dbap, "source 3 spreadxyz 1 2 3", {3}},
        {dbap, "spreadmode directional", {1, 2, 3}},
        {dbap, "muteoutside 1", {1, 2, 3}},
    };
    for (Case const& c : cases) {
        lists.clear();
        Send(c.x, c.message);
        std::vector<long> sources;
        for (List const& l : lists) sources.push_back(l.source);
        EXPECT_EQ(sources, c.sources) << c.message;
    }
    // The list set 10, 20 and 30, then the message for source 2 replaced only the middle value
    // with 40.
    EXPECT_EQ(Floats(dbap, "spread"), (std::vector<float>{10.f, 40.f, 30.f}));
}

// Corners that are not finite numbers are refused and leave the law as it
// was; an infinite one used to be taken silently as a corner at 0 degrees.
TEST_F(PanControlTest, CornersThatAreNotFiniteAreRefused)
{
    t_object* panr = Make("vorn.pan @numoutputs 4");
    ASSERT_NE(panr, nullptr);
    lists.clear();
    Send(panr, "source 1 azim 20");
    ASSERT_EQ(lists.size(), 1u);
    // A copy, because the loop clears the recorded lists before each new reading.
    std::vector<float> const before = lists[0].gains;
    // 1e39 is above the largest finite float, about 3.4e38, so it turns infinite when narrowed.
    // One message has it in the first place and the other, negated, in the third, so checking only
    // the first corner would not pass.
    for (char const* message : {"corners 1e39 45 135 -135", "corners -45 45 -1e39 -135"}) {
        maxhost::ClearConsole();
        Send(panr, message);
        EXPECT_EQ(Console(panr, Level::error).size(), 1u) << message;
        lists.clear();
        // Corners send no list of their own, so the same source message is repeated to read the
        // gains. Equal gains show that the refused corners changed nothing.
        Send(panr, "source 1 azim 20");
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].gains, before) << message;
    }
}

}  // namespace
