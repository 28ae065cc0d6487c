// vorn.hrtf.infos through the host: what one load and one position send,
// in which order, against the set and the ITD models run directly; the
// refused files and sets; the source message's partial formats.
#include "TestKit.h"

#include "ScratchFolder.h"
#include "hrtf/VornHRTF.h"
#include "pan/VornBinauralPanning.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace testkit;

using maxhost::Level;

// One message as it left an outlet. The atoms are copied because the sender's array is gone once
// the outlet call returns.
struct Output {
    long outlet;
    std::vector<t_atom> atoms;
};

std::string Data(char const* name) { return std::string(VORN_TEST_DATA) + "/" + name; }

// Records what the object sends on its five outlets in one common list, so that tests can check
// the order across outlets as well as the values.
class HrtfInfosTest : public testkit::ObjectTest {
protected:
    // The taps go on after the object is built. Whatever a box argument such as @hrtffile kemar
    // sends during construction is therefore not in outputs.
    t_object* Make(std::string const& box)
    {
        t_object* x = New(box);
        // A failed creation is handed back as null for the test to assert on, before any outlet is
        // tapped.
        if (!x) return x;
        for (long o = 0; o < 5; ++o)
            maxhost::TapOutlet(x, o, [this, o](t_symbol*, long ac, const t_atom* av) {
                // The lambda holds o by value, as the loop variable is gone when it runs, and this
                // by pointer, so the fixture must outlive the messages.
                outputs.push_back(Output{o, std::vector<t_atom>(av, av + ac)});
            });
        return x;
    }
    std::vector<float> FloatsOf(Output const& o)
    {
        std::vector<float> v;
        for (t_atom const& a : o.atoms) v.push_back(static_cast<float>(atom_getfloat(&a)));
        return v;
    }
    // Reduces the record to the outlet numbers, which is enough to compare the sending order in
    // one assertion.
    std::vector<long> Outlets()
    {
        std::vector<long> v;
        for (Output const& o : outputs) v.push_back(o.outlet);
        return v;
    }
    // Grows over all messages of a test; a test that counts or indexes the outputs of one message
    // clears it first.
    std::vector<Output> outputs;
};

TEST_F(HrtfInfosTest, NothingIsSentWithoutASet)
{
    t_object* x = Make("vorn.hrtf.infos");
    ASSERT_NE(x, nullptr);
    Send(x, "hrtfinfo");
    // The position is accepted and stored although nothing can be computed from it yet.
    Send(x, "source 1 xyz 0 1 0");
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(Floats(x, "sourceposition"), (std::vector<float>{0.f, 1.f, 0.f}));
    EXPECT_EQ(Sym(x, "format"), "filtergraph~");
    EXPECT_FLOAT_EQ(Floats(x, "headradius")[0], 0.0875f);
}

TEST_F(HrtfInfosTest, LoadSendsHeaderThenPointItdAndBothEarsAsTheSetHoldsThem)
{
    t_object* x = Make("vorn.hrtf.infos @sourceposition 1 1 0");
    // The capital spelling is deliberate: the post below shows that the name resolves to the
    // built-in "kemar".
    Send(x, "load KEMAR");
    // Eight header lists, then point id, itd, left ear, right ear.
    std::vector<long> expectedOutlets(8, 4);
    for (long o : {3, 2, 0, 1}) expectedOutlets.push_back(o);
    // An ASSERT and not an EXPECT, because the lines below index outputs up to 11.
    ASSERT_EQ(Outlets(), expectedOutlets);
    EXPECT_TRUE(Posted(x, Level::post, "Loaded hrtf from kemar"));
    EXPECT_EQ(std::string(atom_getsym(&outputs[0].atoms[0])->s_name), "numchannels");
    EXPECT_EQ(atom_getlong(&outputs[0].atoms[1]), 2);

    // A second copy of the set, opened directly, supplies the expected values independently of the
    // object.
    Vorn::Hrtf set("kemar");
    // Counts one ear, gain included, so k below is the number of biquads per ear.
    const unsigned int n = set.GetHrtfHeaderInfos().numCoefficients;
    const unsigned int k = (n - 1) / 4;
    Vorn::HrtfPoint const& p = set.GetNearestHrtfPoint(Vorn::CartesianVector(1, 1, 0));
    EXPECT_EQ(atom_getlong(&outputs[8].atoms[0]), static_cast<long>(p.index));
    // The default model is the measured one, so the difference of the two delays must equal the
    // point's own value.
    EXPECT_FLOAT_EQ(static_cast<float>(atom_getfloat(&outputs[9].atoms[0])), p.itd);
    for (int ear = 0; ear < 2; ++ear) {
        // Entries 10 and 11 are the left and right lists, after eight header lists, the point id
        // and the delay.
        std::vector<float> list = FloatsOf(outputs[10 + ear]);
        ASSERT_EQ(list.size(), 5u * k);
        // Both ears lie in one array, the right one starting n values in.
        float const* c = p.coefficients.data() + ear * n;
        // The gain c[0] multiplies an unwritten b0 of 1, then b1 and b2. The feedback values that
        // follow must arrive unscaled.
        EXPECT_FLOAT_EQ(list[0], c[0]);
        EXPECT_FLOAT_EQ(list[1], c[0] * c[1]);
        EXPECT_FLOAT_EQ(list[2], c[0] * c[2]);
        EXPECT_FLOAT_EQ(list[3], c[3]);
        // Later biquads carry no gain: for b = 1, list[5] is 1 and list[6] to list[9] equal c[5]
        // to c[8].
        for (unsigned int b = 1; b < k; ++b) {
            EXPECT_EQ(list[5 * b], 1.f);
            for (int i = 1; i < 5; ++i) EXPECT_FLOAT_EQ(list[5 * b + i], c[4 * b + i]);
        }
    }

    // The set's own layout; a format change sends nothing by itself.
    outputs.clear();
    Send(x, "format hrtffile");
    EXPECT_TRUE(outputs.empty());
    // Repeating the same position is enough to send again; there are four messages this time, as
    // the header goes out only on a load or on request.
    Send(x, "source 1 xyz 1 1 0");
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(FloatsOf(outputs[2]), std::vector<float>(p.coefficients.begin(), p.coefficients.begin() + n));
    EXPECT_EQ(FloatsOf(outputs[3]), std::vector<float>(p.coefficients.begin() + n, p.coefficients.begin() + 2 * n));
    EXPECT_EQ(object_attr_getlong(x, gensym("numcascades")), static_cast<long>(k));

    outputs.clear();
    Send(x, "format nosuch");
    Send(x, "source 1 xyz 1 1 0");
    // Only the point id and the delay arrive, since they leave before the format is looked at.
    EXPECT_EQ(Outlets(), (std::vector<long>{3, 2}));
    EXPECT_TRUE(Posted(x, Level::error, "unknown output format"));
}

TEST_F(HrtfInfosTest, ItdFollowsTheModel)
{
    t_object* x = Make("vorn.hrtf.infos @hrtffile kemar");
    Vorn::Hrtf set("kemar");
    const Vorn::CartesianVector pos(1.f, 0.3f, 0.2f);
    // A source off the median plane, so that the models give delays that differ from each other
    // and from zero.
    Send(x, "source 1 xyz 1 0.3 0.2");
    Vorn::HrtfPoint const& p = set.GetNearestHrtfPoint(pos);
    EXPECT_FLOAT_EQ(Floats(x, "itd")[0], p.itd);
    // Changed while the measured model is active to show that it has no effect there; the models
    // below then run with 0.12 and not the default.
    Send(x, "headradius 0.12");
    EXPECT_FLOAT_EQ(Floats(x, "itd")[0], p.itd);  // measured: the head does not matter
    for (char const* model : {"woodworth", "miller", "basic"}) {
        Send(x, std::string("itdtype ") + model);
        float a = 0, b = 0;
        Vorn::BinauralPanning::ComputeMonauralDelays(Vorn::BinauralPanning::GetITDType(model), pos, p, 0.12f, a, b);
        EXPECT_FLOAT_EQ(Floats(x, "itd")[0], a - b) << model;
        // Guards the comparison above: a model name that fell back to the measured delay on both
        // sides would otherwise pass unnoticed.
        EXPECT_NE(a - b, p.itd) << model;
    }
    // An unknown model is the measured one, and said so.
    maxhost::ClearConsole();
    // A misspelt woodworth. The warning must be the only one, and the delay must return to the
    // measured value after the models have changed it.
    Send(x, "itdtype woodworht");
    EXPECT_EQ(Console(x, Level::warn), std::vector<std::string>{"unknown itdtype woodworht: the measured ITD is used"});
    EXPECT_FLOAT_EQ(Floats(x, "itd")[0], p.itd);
    // A radius past the float range was stored as inf and gave an ITD of 0.
    const float itd = Floats(x, "itd")[0];
    maxhost::ClearConsole();
    // The largest finite float is about 3.4e38, so 1e39 fits a double but not the float field. The
    // refusal has to leave both radius and delay alone.
    Send(x, "headradius 1e39");
    EXPECT_EQ(Console(x, Level::error), std::vector<std::string>{"bad value for attribute headradius"});
    EXPECT_FLOAT_EQ(Floats(x, "headradius")[0], 0.12f);
    EXPECT_FLOAT_EQ(Floats(x, "itd")[0], itd);
}

TEST_F(HrtfInfosTest, RefusedFilesAndSetsKeepOrDisableAsTheyShould)
{
    const vorntest::ScratchFolder scratch;
    // Exists and can be found, so it gets past the lookup and is stopped by the check of its
    // extension.
    const std::string text = scratch.Path("hrtf_infos_plain.txt");
    std::ofstream(text) << "nothing\n";
    // Has an accepted extension but unreadable content, so the failure comes from the constructor
    // of the set.
    const std::string broken = scratch.Path("hrtf_infos_broken.hrtf");
    std::ofstream(broken) << "not sdif\n";
    t_object* x = Make("vorn.hrtf.infos @hrtffile kemar");
    struct Case {
        std::string message;
        std::string error;  // empty: no error expected
        // The attribute's value after the message: a file that fails to load keeps its name here,
        // a set of the wrong shape turns it into "none".
        std::string hrtffile;
        long points;        // of the set in use afterwards; 0: outputs disabled
    };
    // The cases share one object and depend on their order. The first three fail while the 710
    // points of kemar stay in use. Each refused set switches the outputs off, so kemar is loaded
    // again before the next one to prove that it was that set which did it.
    const Case cases[] = {
        {"load no_such.hrtf", "couldnt locate file no_such.hrtf", "no_such.hrtf", 710},
        {"load " + text, "Can only load from coll or hrtf files", text, 710},
        {"load " + broken, "*", broken, 710},
        {"load " + Data("biquads6.hrtf"), "", Data("biquads6.hrtf"), 2},
        {"load " + Data("three_channels.hrtf"), "Error loading file " + Data("three_channels.hrtf"), "none", 0},
        {"load kemar", "", "kemar", 710},
        {"load " + Data("transaural_type.hrtf"), "Error loading file " + Data("transaural_type.hrtf"), "none", 0},
        {"load kemar", "", "kemar", 710},
        {"load " + Data("coefficients26.hrtf"), "Error loading file " + Data("coefficients26.hrtf"), "none", 0},
        {"load kemar", "", "kemar", 710},
        {"load " + Data("biquads25.hrtf"), "Error loading file " + Data("biquads25.hrtf"), "none", 0},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        const std::vector<std::string> errors = Console(x, Level::error);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << c.message;
        } else if (c.error == "*") {
            // The wording comes from the reader of the set, so only the number of errors is fixed.
            EXPECT_EQ(errors.size(), 1u) << c.message;
        } else {
            EXPECT_TRUE(Posted(x, Level::error, c.error)) << c.message;
        }
        EXPECT_EQ(Sym(x, "hrtffile"), c.hrtffile) << c.message;
        // Drops what the load itself sent, so that the count below covers just the two messages
        // that follow.
        outputs.clear();
        Send(x, "hrtfinfo");
        Send(x, "source 1 xyz 0 1 0");
        // Eight header lists plus point id, delay and two ears make 12; a disabled object answers
        // neither message.
        EXPECT_EQ(outputs.size(), c.points ? 12u : 0u) << c.message;
        if (c.points) {
            // The second header list is numpoints, which tells the sets apart: 710 for kemar, 2
            // for the small file.
            EXPECT_EQ(atom_getlong(&outputs[1].atoms[1]), c.points) << c.message;
        }
    }
    // The SDIF set's header reaches the attributes.
    Send(x, "load " + Data("biquads6.hrtf"));
    EXPECT_EQ(Sym(x, "owner"), "Vorn tests");
    // Follows from 25 coefficients per ear: (25 - 1) / 4 = 6.
    EXPECT_EQ(object_attr_getlong(x, gensym("numcascades")), 6);
    // One coefficient per ear: no biquads, empty lists, nothing folded.
    outputs.clear();
    Send(x, "load " + Data("gain_only.hrtf"));
    // (1 - 1) / 4 is 0, so a set of this size is accepted and not refused as too small.
    EXPECT_EQ(object_attr_getlong(x, gensym("numcascades")), 0);
    ASSERT_GE(outputs.size(), 4u);
    // The ear lists are the last two messages of a load. They must be sent even though they are
    // empty.
    EXPECT_TRUE(outputs[outputs.size() - 2].atoms.empty());
    EXPECT_TRUE(outputs.back().atoms.empty());
}

TEST_F(HrtfInfosTest, HeaderNumbersBeyondTheAttributesRangeAreNotNegative)
{
    // The file says 4294967295 Hz; the signed attribute holds at most 2^31 - 1.
    t_object* x = Make("vorn.hrtf.infos");
    Send(x, "load " + Data("rate_beyond_long.hrtf"));
    EXPECT_EQ(object_attr_getlong(x, gensym("samplerate")), 2147483647);
    ASSERT_GE(outputs.size(), 5u);
    // Fifth of the eight header lists, after the two counts of the set and the two of the filters.
    EXPECT_EQ(std::string(atom_getsym(&outputs[4].atoms[0])->s_name), "samplerate");
    EXPECT_EQ(atom_getlong(&outputs[4].atoms[1]), 2147483647);
}

TEST_F(HrtfInfosTest, SourceMessageIndexAndPartialFormats)
{
    t_object* x = Make("vorn.hrtf.infos");
    maxhost::ClearConsole();
    // The index is tested before the coordinates, so the position in this message is not taken
    // over.
    Send(x, "source 2 xyz 0 1 0");
    EXPECT_TRUE(Posted(x, Level::error, "source index must be 1"));
    // Puts the source at distance 2, a value that the next message can visibly keep or lose.
    Send(x, "source 1 xyz 0 2 0");
    Send(x, "source 1 azim 30");
    std::vector<float> p = Floats(x, "sourceposition");
    EXPECT_NEAR(std::hypot(p[0], p[1]), 2.f, 1e-5f);  // distance kept
    // With the distance of 2 kept, x is 2 * sin(30°) = 1 and y is 2 * cos(30°), about 1.73.
    EXPECT_NEAR(p[0], 1.f, 1e-5f);                    // 30 degrees to the right
    Send(x, "source 1 az 30");
    p = Floats(x, "sourceposition");
    // The same angle sent as "az" gives distance 1 instead of keeping the 2, so the two spellings
    // are not interchangeable.
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1.f, 1e-5f);
}

}  // namespace
