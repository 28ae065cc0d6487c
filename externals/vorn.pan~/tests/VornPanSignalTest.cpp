// vorn.pan~ through the host: creation and its fallbacks, the frozen
// structure, the sound against the library panner run directly, messages
// and their refusals, HRTF loads, per-type attributes, the hand-over under
// threads and an allocation-free perform.
#include "TestKit.h"

#include "geometry/VornDefaultLayouts.h"
#include "pan/VornBinauralPanning.h"
#include "pan/VornBinauralPanningNearFieldModel.h"
#include "pan/VornDbapPanning.h"
#include "pan/VornHOAPanning.h"
#include "pan/VornPan.h"
#include "AllocationCounter.h"
#include "ScratchFolder.h"

#include <atomic>
#include <thread>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

using namespace testkit;

using maxhost::Level;
// Shared by the engine, through Wire and Start, and by the Configure calls of the library panners.
// The comparisons go sample by sample, so both sides must run at the same rate and vector size:
// vector k covers frames k * 64 to k * 64 + 63 in the recorder as well as in the regenerated
// input.
constexpr double kRate = 44100;
constexpr long kVector = 64;

// The helpers here rest on one idea: testkit::Signal gives the noise source's samples again from
// channel and frame number, so a test can rebuild what the box received and feed it to a library
// panner of its own. This holds while the box and that panner advance by the same number of
// vectors from the same start.
class PanSignalTest : public testkit::ObjectTest {
protected:
    // After a fresh start: a noise source of `sourceChannels` with the first
    // `wired` wired to the box, every outlet to a recorder of `frames`.
    t_object* Panner(std::string const& box, long sourceChannels, long wired, long frames, t_object** sink,
                     std::string const& settings = "")
    {
        // Tests call this helper from loops over many boxes, so the teardown has to come between
        // two cases and not just at the end of the test. Object pointers from an earlier call are
        // not to be used afterwards.
        TearDown();
        t_object* x = New(box);
        // On this path *sink is left unset, so a caller must check the returned box before it
        // reads the recorder.
        if (!x) return nullptr;
        // Sent before the objects are wired and started, so the settings hold from the first
        // recorded frame. The bypass and mute test compares from frame 0 and depends on it.
        if (!settings.empty()) Send(x, settings);
        t_object* source = New("testkit.noise~ " + std::to_string(sourceChannels));
        // The outlet count is read from the box that was created, not taken from the box text, so
        // the recorder has one channel for each outlet that really exists.
        const long nout = maxhost::NumOutlets(x);
        *sink = New("testkit.recorder~ " + std::to_string(nout) + " " + std::to_string(frames));
        // The source may have more channels than are wired: with 3 channels and 2 wired, the third
        // inlet stays unconnected while the first two carry Signal(0, ...) and Signal(1, ...).
        Wire(source, wired, x, *sink, nout, kRate, kVector);
        return x;
    }

    // A library binaural panner of the subtype as a two-outlet box starts it:
    // the "measurement" ITD, its one source at the box's default place.
    static std::unique_ptr<Vorn::Pan> BinauralReference(char const* subtype)
    {
        // One source and two ears, which matches a box with one inlet and two outlets. The panner
        // is returned unconfigured: the caller sets further options and then calls Configure
        // before the first Process.
        std::unique_ptr<Vorn::Pan> ref(Vorn::Pan::factory(1, 2, "binaural", subtype));
        auto* b = dynamic_cast<Vorn::BinauralPanning*>(ref.get());
        // A null result is caught by the callers, whose own dynamic_cast of it gives null again
        // and fails their assertion.
        if (b == nullptr) return nullptr;
        b->SetITDType("measurement");
        std::vector<float> place(3);
        // For a single source the regular spacing is the point straight ahead, (0, 1, 0), the same
        // place that the creation test reads back from a box with one inlet.
        Vorn::Speakers::GetRegularlySpaced(place.data(), 1);
        ref->SetSourcePosition(0, Vorn::CartesianVector(place[0], place[1], place[2]), false);
        return ref;
    }

    // Vector k of the box (recorded in sink) and of ref on the same signal:
    // the largest difference of the two ears so far, and their energy.
    void CompareBinauralVector(t_object* sink, Vorn::Pan& ref, long k, double& maxDiff, double& energy)
    {
        // Call this once per vector with k rising from 0 without gaps. Both panners keep state
        // from vector to vector, so a skipped or repeated k would put the reference out of step
        // with the box for the rest of the run.
        std::vector<float> in(kVector), left(kVector), right(kVector);
        float* ins[1] = {in.data()};
        float* outs[2] = {left.data(), right.data()};
        short active[1] = {1};
        // The box has to run first, since the recorder holds the frames of vector k only after
        // this call.
        engine.RunOneVectorHere();
        // The input is rebuilt from the absolute frame number: for k = 40 these are frames 2560 to
        // 2623 of channel 0.
        for (long i = 0; i < kVector; ++i) in[i] = testkit::Signal(0, k * kVector + i);
        ref.Process(outs, ins, kVector, active);
        for (long i = 0; i < kVector; ++i)
            for (int ear = 0; ear < 2; ++ear) {
                const float got = testkit::Recorded(sink, ear, k * kVector + i);
                // Both results accumulate over calls, so the caller sets them to zero once before
                // its loop. The energy is needed beside the difference: two silent outputs would
                // also agree perfectly.
                maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(got - outs[ear][i])));
                energy += got * got;
            }
    }
};

// Creation is expected to give an object even for a configuration the law can't take. The type
// attribute then tells which panner is in use and the console tells why, so the cases check both.
TEST_F(PanSignalTest, CreationDefaultsAndFallbacks)
{
    t_object* x = New("vorn.pan~");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Sym(x, "type"), "panr");
    EXPECT_EQ(maxhost::NumInlets(x), 1);
    EXPECT_EQ(maxhost::NumOutlets(x), 4);
    Vorn::CartesianVector const* table = Vorn::Speakers::getDefaultForChannels(4);
    std::vector<float> layout = Floats(x, "speakerspositions");
    ASSERT_EQ(layout.size(), 12u);
    // Positions are stored as x, y, z triples, so 3 * j + 1 picks the y of loudspeaker j: index 7
    // for j = 2.
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(layout[3 * j + 1], table[j].y) << j;

    // The warning says what the law needs.
    struct Case {
        char const* box;
        char const* type;
        char const* warning;  // empty: none
    };
    // The list of laws comes from the library itself, so the expected warning follows it when a
    // law is added or removed.
    const std::string laws = Vorn::Pan::GetListOfAvailablePanType(" ");
    // Kept in a named string because the table below stores just its c_str() pointer, which must
    // stay valid until the loop has finished.
    const std::string unknown = "Unsupported configuration: unknown panning type \"nosuchlaw\" (" + laws +
                                "). Using null panning";
    // Counts next to the valid ones are chosen on purpose. hoa3d with 1 output would fit (order +
    // 1)^2 for order 0, yet it is refused, since the accepted series starts at 4. An unknown
    // subtype is milder than an unknown law: the panner stays binaural and falls back to direct.
    const Case cases[] = {
        {"vorn.pan~ @type null", "null", "Unsupported configuration. Using null panning"},
        {"vorn.pan~ @type ab @numoutputs 4", "null",
         "Unsupported configuration: ab needs 2 outputs, not 4. Using null panning"},
        {"vorn.pan~ @type xy @numoutputs 5", "null",
         "Unsupported configuration: xy needs 2 outputs, not 5. Using null panning"},
        {"vorn.pan~ @type hoa2d @numoutputs 4", "null",
         "Unsupported configuration: hoa2d needs 2 x order + 1 outputs (3, 5, 7, ...), not 4. Using null panning"},
        {"vorn.pan~ @type hoa3d @numoutputs 5", "null",
         "Unsupported configuration: hoa3d needs (order + 1)^2 outputs (4, 9, 16, ...), not 5. Using null panning"},
        {"vorn.pan~ @type hoa3d @numoutputs 1", "null",
         "Unsupported configuration: hoa3d needs (order + 1)^2 outputs (4, 9, 16, ...), not 1. Using null panning"},
        {"vorn.pan~ @type nosuchlaw", "null", unknown.c_str()},
        {"vorn.pan~ @type vbap2d @numoutputs 5", "vbap2d", ""},
        {"vorn.pan~ @type binaural @numoutputs 2 @subtype snowmen", "binaural", "unknown subtype snowmen: direct is used"},
    };
    for (Case const& c : cases) {
        t_object* o = New(c.box);
        ASSERT_NE(o, nullptr) << c.box;
        EXPECT_EQ(Sym(o, "type"), c.type) << c.box;
        // An empty expected text means that the console must hold no warning at all, which is
        // stricter than not finding a particular one.
        if (*c.warning)
            EXPECT_TRUE(Posted(o, Level::warn, c.warning)) << c.box << "\n" << ::testing::PrintToString(Console(o, Level::warn));
        else
            EXPECT_TRUE(Console(o, Level::warn).empty()) << c.box;
        // A fallback counts as a warning, not an error, so the error level stays empty for the
        // null panners too.
        EXPECT_TRUE(Console(o, Level::error).empty()) << c.box;
    }

    // 9 loudspeakers: no table, a ring from straight ahead towards the right.
    t_object* nine = New("vorn.pan~ @numoutputs 9 @sourcespositions 5 5 5");
    // Nine loudspeakers stand 360 / 9 = 40 degrees apart. Index 3 is the x of the second one, so
    // it should read sin 40 degrees, about 0.643; a ring running to the left would give the
    // negative value.
    std::vector<float> ring = Floats(nine, "speakerspositions");
    ASSERT_EQ(ring.size(), 27u);
    EXPECT_NEAR(ring[0], 0.f, 1e-6f);
    EXPECT_NEAR(ring[1], 1.f, 1e-6f);
    EXPECT_NEAR(ring[3], std::sin(40.f * 3.14159265f / 180.f), 1e-5f);  // to the right: x > 0
    std::vector<float> sources = Floats(nine, "sourcespositions");
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_NEAR(sources[1], 1.f, 1e-6f);  // the box value gave way to the ring

    // The requested 500 is clamped to the upper limit of 200. The loudspeaker list reads empty
    // because a binaural box has no layout to report.
    t_object* b = New("vorn.pan~ @type binaural @numoutputs 2 @interpolationtime 500");
    EXPECT_TRUE(Floats(b, "speakerspositions").empty());
    EXPECT_FLOAT_EQ(Floats(b, "interpolationtime")[0], 200.f);
}

// A number is no law name: it used to become the empty name, a null panner
// whose warning named no law, and a subtype that read "".
TEST_F(PanSignalTest, NumbersForTheLawAreRefusedAndTheDefaultStays)
{
    // The type and subtype are both checked in each case, to show that refusing one attribute
    // leaves the other at its default as well.
    struct Case {
        char const* box;
        char const* attribute;
        char const* type;
        char const* subtype;
    };
    const Case cases[] = {
        {"vorn.pan~ @type 7", "type", "panr", "direct"},
        {"vorn.pan~ @type 2.5 @numoutputs 5", "type", "panr", "direct"},
        {"vorn.pan~ @type binaural @numoutputs 2 @subtype 7", "subtype", "binaural", "direct"},
    };
    for (Case const& c : cases) {
        t_object* o = New(c.box);
        ASSERT_NE(o, nullptr) << c.box;
        EXPECT_EQ(Sym(o, "type"), c.type) << c.box;
        EXPECT_EQ(Sym(o, "subtype"), c.subtype) << c.box;
        // The whole list is compared, so a second error following the first would fail the test
        // too.
        EXPECT_EQ(Console(o, Level::error), std::vector<std::string>{std::string("bad value for attribute ") + c.attribute})
            << c.box;
        // A fallback to another law or subtype would post a warning. Its absence shows that the
        // number was dropped before a panner was chosen.
        EXPECT_TRUE(Console(o, Level::warn).empty()) << c.box << "\n" << ::testing::PrintToString(Console(o, Level::warn));
    }
}

TEST_F(PanSignalTest, CountsAndTypesAreFrozenAfterCreation)
{
    t_object* x = New("vorn.pan~ @numinputs 2 @type panr");
    struct Case {
        char const* message;
        char const* error;  // empty: accepted without a message
    };
    // Setting a count to the value it already has is accepted silently; only a real change is
    // refused. The type and subtype messages here ask for values other than the current ones.
    const Case cases[] = {
        {"numinputs 2", ""},
        {"numinputs 3", "could not dynamically change number of inputs"},
        {"numoutputs 8", "could not dynamically change number of outputs"},
        {"type vbap", "could not dynamically change pan type"},
        {"subtype early", "could not dynamically change pan subtype"},
    };
    for (Case const& c : cases) {
        // Cleared for each message, so that the single error counted below belongs to this message
        // and not to an earlier refusal.
        maxhost::ClearConsole();
        Send(x, c.message);
        std::vector<std::string> errors = Console(x, Level::error);
        if (*c.error) {
            // This has to be a fatal assertion, because errors[0] is read right after it and an
            // empty list would make that read invalid.
            ASSERT_EQ(errors.size(), 1u) << c.message;
            EXPECT_EQ(errors[0], c.error);
        } else {
            EXPECT_TRUE(errors.empty()) << c.message;
        }
    }
    // Read after the whole series of refusals: a message that posted its error but still changed
    // the attribute would show here.
    EXPECT_EQ(object_attr_getlong(x, gensym("numinputs")), 2);
    EXPECT_EQ(object_attr_getlong(x, gensym("numoutputs")), 4);
    EXPECT_EQ(Sym(x, "type"), "panr");
}

// The library panner brought to the state the object gives it at creation.
std::unique_ptr<Vorn::Pan> Reference(unsigned int nin, unsigned int nout, char const* type)
{
    std::unique_ptr<Vorn::Pan> p(Vorn::Pan::factory(nin, nout, type, "direct"));
    // The three casts pick the extra setup by the panner's real class. A law that matches none of
    // them, or a panner for which the cast gives null, simply goes on to the layout and the source
    // positions. The values have to equal the box's creation defaults, or the sound comparison
    // would differ from its first vector.
    if (auto* b = dynamic_cast<Vorn::BinauralPanning*>(p.get())) {
        b->SetListenerPosition(Vorn::CartesianVector(0, 0, 0));
        b->SetFilterCrossFadeTime(5.f);
        b->SetITDType("measurement");
        b->SetListenerHeadRadius(0.0875f);
    }
    if (auto* h = dynamic_cast<Vorn::HOAPanning*>(p.get())) {
        h->SetEncodingConvention("SN3D");
        h->SetSphericalHarmonicsSorting("IncreasingDegrees");
    }
    if (auto* d = dynamic_cast<Vorn::DbapPanning*>(p.get())) {
        d->SetSpreadMode("omni");
        d->MuteSourceOutsideSpeakersHull(false);
        // The directional spread takes three values per source, the omni spread one; with all of
        // them zero no source is spread.
        float zeros[3] = {0, 0, 0};
        for (unsigned int i = 0; i < nin; ++i) d->SetOmniSpreadFactor(i, 0.f);
        for (unsigned int i = 0; i < nin; ++i) d->SetDirectionalSpreadFactor(i, zeros);
    }
    std::vector<Vorn::CartesianVector> layout;
    // Null when there is no default table for this number of outputs, as for 9. The layout then
    // comes from the regular ring, the same choice that the creation test expects of the box.
    Vorn::CartesianVector const* table = Vorn::Speakers::getDefaultForChannels(nout);
    std::vector<float> ring(3 * nout);
    Vorn::Speakers::GetRegularlySpaced(ring.data(), nout);
    for (unsigned int j = 0; j < nout; ++j)
        layout.push_back(table ? table[j] : Vorn::CartesianVector(ring[3 * j], ring[3 * j + 1], ring[3 * j + 2]));
    p->SetLoudspeakerPositions(layout.data());
    std::vector<float> sources(3 * nin);
    Vorn::Speakers::GetRegularlySpaced(sources.data(), nin);
    for (unsigned int i = 0; i < nin; ++i)
        p->SetSourcePosition(i, Vorn::CartesianVector(sources[3 * i], sources[3 * i + 1], sources[3 * i + 2]), false);
    // Comes last, after the options, the layout and the source positions are in place, so that
    // processing starts from that state as it does in the box.
    p->Configure(static_cast<float>(kRate), kVector, true);
    return p;
}

// The box and the library panner get the same changes at the same vector boundary and must stay
// equal throughout, including during the ramps that a change sets off. A comparison of settled
// levels alone would miss a ramp that starts late.
TEST_F(PanSignalTest, SoundMatchesTheLibraryPannerThroughMovesMutesAndMissingInlets)
{
    struct Case {
        char const* type;
        unsigned int nout;
    };
    // The counts have to suit the laws, otherwise the box would fall back to the null panner:
    // hoa2d needs 2 x 2 + 1 = 5 and hoa3d (2 + 1)^2 = 9 for order 2.
    const Case cases[] = {{"panr", 4}, {"vbap2d", 5}, {"dbap", 4}, {"hoa2d", 5}, {"hoa3d", 9}, {"binaural", 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        const unsigned int nin = 3;
        char box[128];
        std::snprintf(box, sizeof box, "vorn.pan~ @numinputs %u @numoutputs %u @type %s", nin, c.nout, c.type);
        // Four phases of 40 vectors: the start position, source 1 moved, source 2 muted, source 2
        // sounding again. The recorder is sized for exactly these 160 x 64 = 10240 frames.
        const long blocks = 160;
        t_object* sink = nullptr;
        // Input 3 is left unconnected.
        t_object* x = Panner(box, 3, 2, blocks * kVector, &sink);
        ASSERT_NE(x, nullptr);
        // Guards against a comparison with the wrong law: after a fallback this would read "null".
        ASSERT_EQ(Sym(x, "type"), c.type);
        ASSERT_EQ(maxhost::NumOutlets(x), static_cast<long>(c.nout));

        std::unique_ptr<Vorn::Pan> ref = Reference(nin, c.nout, c.type);
        // One flag per input tells the library panner whether to take it as sounding. The
        // unconnected inlet is 0 from the start, and a mute is given the same way, by clearing the
        // flag while the input buffer still carries noise.
        short active[3] = {1, 1, 0};
        std::vector<std::vector<float>> in(nin, std::vector<float>(kVector)), out(c.nout, std::vector<float>(kVector));
        std::vector<float*> ins, outs;
        // The loop variable must be a reference: a copy would leave the pointer dangling. The
        // inner vectors keep their size from here on, so the pointers stay valid for the whole
        // run.
        for (auto& v : in) ins.push_back(v.data());
        for (auto& v : out) outs.push_back(v.data());
        double maxDiff = 0, energy = 0;
        for (long b = 0; b < blocks; ++b) {
            // Each change is applied to both sides before the vector is run, so their ramps start
            // on the same frame, here 40 x 64 = 2560. Messages count sources from 1 and the
            // library from 0, so "source 1" is index 0.
            if (b == 40) {
                Send(x, "source 1 xyz 1 1 0.5");
                ref->SetSourcePosition(0, Vorn::CartesianVector(1, 1, 0.5f), false);
            }
            if (b == 80) {
                Send(x, "source 2 mute 1");
                active[1] = 0;
            }
            if (b == 120) {
                Send(x, "source 2 mute 0");
                active[1] = 1;
            }
            engine.RunOneVectorHere();
            // The third channel is filled with zeros to stand for the unconnected inlet, although
            // the noise source does have a third channel.
            for (unsigned int i = 0; i < nin; ++i)
                for (long k = 0; k < kVector; ++k) in[i][k] = i < 2 ? testkit::Signal(i, b * kVector + k) : 0.f;
            ref->Process(outs.data(), ins.data(), kVector, active);
            for (unsigned int j = 0; j < c.nout; ++j)
                for (long k = 0; k < kVector; ++k) {
                    const float got = testkit::Recorded(sink, j, b * kVector + k);
                    maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(got - out[j][k])));
                    energy += got * got;
                }
        }
        EXPECT_LT(maxDiff, 1e-6);
        // Rules out a pass in which the box and the reference are both silent.
        EXPECT_GT(energy, 1.0);
        EXPECT_TRUE(Console(x, Level::error).empty());
    }
}

// A set loaded while the sound runs is taken by the panner that plays, as
// the library panner's own load does: the sources cross-fade from the filters
// they had instead of restarting from silence (a click).
TEST_F(PanSignalTest, LoadsWhileRunningContinueTheSoundLikeTheLibraryPanners)
{
    std::string const fixtures = VORN_HRTF_FIXTURES;
    struct Case {
        char const* subtype;
        std::string message;  // sent at block 40
        bool compensation;
        std::string file;
        std::string first = "";  // a set both play from the start, or none
    } const cases[] = {
        {"direct", "load kemar", false, "kemar"},
        {"direct", "load " + fixtures + "/fir.hrtf", false, fixtures + "/fir.hrtf"},
        {"nearfield", "load kemar", false, "kemar"},
        {"nearfield", "loadnf " + fixtures + "/compensation.near", true, fixtures + "/compensation.near"},
        {"sh", "load " + fixtures + "/sh_head.shb", false, fixtures + "/sh_head.shb", fixtures + "/sh_head.shb"},
        {"sh", "load " + fixtures + "/sh_head_order1.shb", false, fixtures + "/sh_head_order1.shb",
         fixtures + "/sh_head.shb"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message + " into " + c.subtype);
        const long blocks = 100;
        t_object* sink = nullptr;
        t_object* x = Panner(std::string("vorn.pan~ @type binaural @numoutputs 2 @subtype ") + c.subtype, 1, 1,
                             blocks * kVector, &sink);
        ASSERT_NE(x, nullptr);
        std::unique_ptr<Vorn::Pan> ref = BinauralReference(c.subtype);
        auto* b = dynamic_cast<Vorn::BinauralPanning*>(ref.get());
        ASSERT_NE(b, nullptr);
        // The same 5 that Reference gives a binaural panner. It's set before Configure and must
        // match the box's default, since the cross-fade after the load is part of what is
        // compared.
        b->SetFilterCrossFadeTime(5.f);
        b->Configure(kRate, kVector, true);
        // Loaded into both before the first vector, so they start from equal filters.
        if (!c.first.empty()) {
            Send(x, "load " + c.first);
            ASSERT_TRUE(b->LoadFromFile(c.first.c_str()));
        }
        double maxDiff = 0, energy = 0;
        for (long k = 0; k < blocks; ++k) {
            // The source leaves its start position well before the load. The 30 vectors in between
            // are 1920 frames, about 43.5 ms, while the 5 ms cross-fade takes about 221 frames, so
            // that fade has ended when the new set arrives.
            if (k == 10) {
                Send(x, "source 1 xyz 0.6 0.35 0.12");
                ref->SetSourcePosition(0, Vorn::CartesianVector(0.6f, 0.35f, 0.12f), false);
            }
            if (k == 40) {
                // Cleared just before the load, so that the error check concerns this message
                // alone.
                maxhost::ClearConsole();
                Send(x, c.message);
                EXPECT_TRUE(Console(x, Level::error).empty()) << ::testing::PrintToString(Console(x, Level::error));
                // Compensation filters have their own loading call, which belongs to the
                // near-field class, so the panner must be cast to it first.
                if (c.compensation)
                    ASSERT_TRUE(dynamic_cast<Vorn::BinauralPanningNearfield*>(ref.get())
                                    ->LoadCompensationFilters(c.file.c_str()));
                else
                    ASSERT_TRUE(b->LoadFromFile(c.file.c_str()));
            }
            CompareBinauralVector(sink, *ref, k, maxDiff, energy);
        }
        EXPECT_LT(maxDiff, 1e-5);
        EXPECT_GT(energy, 1.0);
    }
}

// The cross-fade and delay glide times and the FIR implementation set before a load
// hold for the set loaded after them, also when the set runs another filter form
// (biquad <-> FIR, pass-through -> compensation): the load and a move after it sound
// as in the library panner given the three again.
TEST_F(PanSignalTest, FadeAndGlideTimesHoldForSetsLoadedAfterThem)
{
    std::string const fixtures = VORN_HRTF_FIXTURES;
    std::string const fir = fixtures + "/fir.hrtf";
    std::string const near = fixtures + "/compensation.near";
    // Unlike the previous test, the times are changed from their defaults between the first set
    // and the load, which is the order in which a load could lose them.
    struct Case {
        char const* subtype;
        std::string first;  // a set in place before the times are set, or empty
        std::string load;   // sent at block 20; the source moves at block 60
        bool compensation;
    } const cases[] = {
        {"direct", "", fir, false},
        {"direct", fir, "kemar", false},
        {"nearfield", "", near, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.subtype) + " loading " + c.load);
        const long blocks = 100;
        t_object* sink = nullptr;
        t_object* x = Panner(std::string("vorn.pan~ @type binaural @numoutputs 2 @subtype ") + c.subtype, 1, 1,
                             blocks * kVector, &sink);
        ASSERT_NE(x, nullptr);
        std::unique_ptr<Vorn::Pan> ref = BinauralReference(c.subtype);
        auto* b = dynamic_cast<Vorn::BinauralPanning*>(ref.get());
        ASSERT_NE(b, nullptr);
        b->Configure(kRate, kVector, true);
        if (!c.first.empty()) {
            Send(x, "load " + c.first);
            ASSERT_TRUE(b->LoadFromFile(c.first.c_str()));
        }
        // Sent before the load at block 20 and not repeated to the box afterwards. The reference
        // does get them again after its own load, so the two sound alike only if the box carries
        // the settings over by itself.
        Send(x, "crossfadetime 40");
        Send(x, "interpolationtime 200");
        Send(x, "implementation fftconvolution");  // its fades start from silence
        maxhost::ClearConsole();
        // The refused value comes after the accepted one, so a refusal that reset the
        // implementation would show in the sound after the load, besides the error text.
        Send(x, "implementation fft");  // refused: the loads keep fftconvolution
        EXPECT_TRUE(Posted(x, Level::error, "unknown FIR implementation fft: use timedomain or fftconvolution"));
        b->SetFIRFiltersImplementationMethod("fftconvolution");
        b->SetFilterCrossFadeTime(40.f);
        b->SetInterpolationTime(200.f);
        double maxDiff = 0, energy = 0;
        for (long k = 0; k < blocks; ++k) {
            // A fade of 40 ms is 1764 frames, about 27.6 vectors, so the one begun at block 20 is
            // over near block 48, before the source moves at block 60. A glide of 200 ms is 8820
            // frames, about 138 vectors, so a glide begun by that move is still under way when the
            // run ends at block 100.
            if (k == 20) {
                maxhost::ClearConsole();
                Send(x, (c.compensation ? "loadnf " : "load ") + c.load);
                EXPECT_TRUE(Console(x, Level::error).empty()) << ::testing::PrintToString(Console(x, Level::error));
                if (c.compensation)
                    ASSERT_TRUE(dynamic_cast<Vorn::BinauralPanningNearfield*>(ref.get())
                                    ->LoadCompensationFilters(c.load.c_str()));
                else
                    ASSERT_TRUE(b->LoadFromFile(c.load.c_str()));
                b->SetFilterCrossFadeTime(40.f);
                b->SetInterpolationTime(200.f);
                // Given again only where the set just loaded is the FIR one; the other two rows
                // load a different kind of set.
                if (c.load == fir) b->SetFIRFiltersImplementationMethod("fftconvolution");
            }
            if (k == 60) {
                Send(x, "source 1 xyz -0.3 1.2 0.4");
                ref->SetSourcePosition(0, Vorn::CartesianVector(-0.3f, 1.2f, 0.4f), false);
            }
            CompareBinauralVector(sink, *ref, k, maxDiff, energy);
        }
        EXPECT_LT(maxDiff, 1e-5);
        EXPECT_GT(energy, 1.0);
    }
}

// A box's layout is the one used; a layout that cannot sound is said once.
TEST_F(PanSignalTest, BoxLayoutsApplyAndASilentLayoutIsReportedOnce)
{
    const std::string warning =
        "3-D VBAP needs a layout with elevation (loudspeakers above or below the horizon): this layout has no "
        "loudspeaker triplet, so every source is silent";
    // The console isn't cleared in this test, so the count covers the object's whole life: it
    // stays at 1 for a repeated flat layout and rises to 2 for a new report. The comparison gives
    // 1 for an exact match and 0 otherwise.
    auto count = [&](t_object* o) {
        long n = 0;
        for (std::string const& text : Console(o, Level::warn)) n += text == warning;
        return n;
    };
    t_object* flat = New("vorn.pan~ @type vbap @numoutputs 8");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(count(flat), 1);
    // Another flat layout right after the flat default one: still silent, but already reported, so
    // no second warning.
    Send(flat, "loudspeakers ade 0 1 0 45 1 0 90 1 0 135 1 0 180 1 0 -135 1 0 -90 1 0 -45 1 0");
    EXPECT_EQ(count(flat), 1);
    // Alternating elevations of 30 and -30 degrees give the law triplets to work with. This good
    // layout is what makes the next flat one worth reporting again.
    Send(flat, "loudspeakers ade 0 1 30 45 1 -30 90 1 30 135 1 -30 180 1 30 -135 1 -30 -90 1 30 -45 1 -30");
    Send(flat, "loudspeakers ade 0 1 0 45 1 0 90 1 0 135 1 0 180 1 0 -135 1 0 -90 1 0 -45 1 0");
    EXPECT_EQ(count(flat), 2);  // a new silent layout after a good one

    const std::vector<float> tetra = {0, 1, 1, 1, 0, -1, 0, -1, 1, -1, 0, -1};
    const long blocks = 100;
    t_object* sink = nullptr;
    t_object* x = Panner("vorn.pan~ @type vbap @numoutputs 4 @speakerspositions 0 1 1 1 0 -1 0 -1 1 -1 0 -1", 1, 1,
                         blocks * kVector, &sink);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Floats(x, "speakerspositions"), tetra);
    EXPECT_EQ(count(x), 0);
    // (0, 2, 2) lies in the direction of loudspeaker 1 at (0, 1, 1) but twice as far. The full
    // input level is still expected there, so distance doesn't lower the gain under this law.
    Send(x, "source 1 xyz 0 2 2");  // towards loudspeaker 1
    for (long b = 0; b < blocks; ++b) engine.RunOneVectorHere();
    // Just the last frame, 6399, is checked: by then the ramp from the default position to the new
    // one has ended, and the other three outlets must be exactly zero.
    const long last = blocks * kVector - 1;
    EXPECT_NEAR(testkit::Recorded(sink, 0, last), testkit::Signal(0, last), 1e-6);
    for (long j = 1; j < 4; ++j) EXPECT_EQ(testkit::Recorded(sink, j, last), 0.f) << j;
}

// The hybrid law on a flat ring: its vector-base part has no triplet, so
// distant sources go silent; said once, and not for a layout with elevation.
TEST_F(PanSignalTest, HybridLawOnAFlatLayoutIsReported)
{
    // Matches the start of the warning and leaves its remainder unchecked: rfind with position 0
    // can only find the text at the very beginning.
    auto count = [&](t_object* o) {
        long n = 0;
        for (std::string const& text : Console(o, Level::warn)) n += text.rfind("vdbap needs a layout with elevation", 0) == 0;
        return n;
    };
    t_object* flat = New("vorn.pan~ @type vdbap @numoutputs 8");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(count(flat), 1);
    // The same four-loudspeaker layout as in the previous test, which has loudspeakers above and
    // below the horizon, so no report is due.
    t_object* tetra = New("vorn.pan~ @type vdbap @numoutputs 4 @speakerspositions 0 1 1 1 0 -1 0 -1 1 -1 0 -1");
    ASSERT_NE(tetra, nullptr);
    EXPECT_EQ(count(tetra), 0);
}

TEST_F(PanSignalTest, BypassWinsOverMuteAndANullPannerIsSilent)
{
    struct Case {
        char const* box;
        char const* settings;
        bool copies;  // else silence
    };
    // The third row sets both attributes in the box itself and sends no message, so the priority
    // of bypass is tested at creation as well. In the last row ab can't use 4 outputs, which gives
    // the null panner.
    const Case cases[] = {
        {"vorn.pan~ @numinputs 2 @numoutputs 4", "bypass 1", true},
        {"vorn.pan~ @numinputs 2 @numoutputs 4", "mute 1", false},
        {"vorn.pan~ @numinputs 2 @numoutputs 4 @mute 1 @bypass 1", "", true},
        {"vorn.pan~ @numinputs 2 @numoutputs 4 @type ab", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.box);
        t_object* sink = nullptr;
        t_object* x = Panner(c.box, 2, 2, 256, &sink, c.settings);
        ASSERT_NE(x, nullptr);
        // The null panner keeps the 4 outlets that were asked for instead of shrinking to what the
        // law could use.
        ASSERT_EQ(maxhost::NumOutlets(x), 4);
        for (int b = 0; b < 4; ++b) engine.RunOneVectorHere();
        for (long k = 0; k < 256; ++k) {
            for (long j = 0; j < 4; ++j) {
                // Bypass copies inlet j to outlet j. There are 2 inlets and 4 outlets, so the last
                // two stay silent even when bypassed.
                const float expected = c.copies && j < 2 ? testkit::Signal(j, k) : 0.f;
                // Checked from frame 0, so neither a fade into the bypass nor a tail before the
                // silence is accepted.
                ASSERT_FLOAT_EQ(testkit::Recorded(sink, j, k), expected) << j << " " << k;
            }
        }
    }
}

TEST_F(PanSignalTest, BadMessagesAreReportedAndChangeNothing)
{
    t_object* vbap = New("vorn.pan~ @numinputs 2 @numoutputs 4 @type vbap2d");
    // Both position lists are saved before the bad messages and compared after the whole series,
    // so a message that reports an error but still applies part of its values is caught.
    const std::vector<float> before = Floats(vbap, "sourcespositions");
    const std::vector<float> layoutBefore = Floats(vbap, "speakerspositions");
    struct Case {
        char const* message;
        Level level;
        char const* text;
    };
    // Source and loudspeaker numbers start at 1, so 0 is as invalid as 3 with two sources. The
    // echoed text ends in a space, and a float is echoed with six decimals: 1.5 comes back as
    // 1.500000. "info" has to stay last, because the console it leaves is read again after the
    // loop.
    const Case cases[] = {
        {"source 0 xyz 1 1 1", Level::error, "invalid source index 0"},
        {"source 3 xyz 1 1 1", Level::error, "invalid source index 3"},
        {"source 1.5 xyz 1 1 1", Level::error, "unknown source message : 1.500000 xyz 1 1 1 "},
        {"source 1 1 1 1", Level::error, "unknown source message : 1 1 1 1 "},
        {"source 1 spread 20", Level::error, "message only supported by dbap"},
        {"source 1 spreadxyz 1 2", Level::error, "invalid spreadxyz message"},
        {"source 1 mute", Level::error, "invalid mute message : 1 mute "},
        {"source 1 nowhere 1 2 3", Level::error, "unknown source message : 1 nowhere 1 2 3 "},
        {"loudspeakers xyz 1 0 0", Level::error, "not enough loudspeakers positions. expected 4 loudspeakers positions"},
        {"loudspeaker xyz 1 0 0", Level::error, "invalid speaker message : xyz 1 0 0 "},
        {"loudspeaker 5 xyz 1 0 0", Level::error, "invalid speaker index 5"},
        {"listener yaw 30", Level::error, "message only supported for binaural panning : yaw 30 "},
        {"corners 1 2 3 4", Level::error, "message only supported by panr : 1 2 3 4 "},
        {"implementation timedomain", Level::error, "message only supported by binaural"},
        {"load kemar", Level::error, "message only supported by binaural"},
        {"info", Level::post, "no info available for this type of panning"},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(vbap, c.message);
        EXPECT_TRUE(Posted(vbap, c.level, c.text)) << c.message << " -> "
                                                 << (maxhost::ConsoleEntries().empty() ? "(nothing)"
                                                                                       : maxhost::ConsoleEntries()[0].text);
    }
    // Still the answer to "info": the console was last cleared before that message, so moving the
    // row or adding one after it would break this check.
    EXPECT_TRUE(Posted(vbap, Level::post, "dsp processing is enabled"));
    EXPECT_EQ(Floats(vbap, "sourcespositions"), before);
    EXPECT_EQ(Floats(vbap, "speakerspositions"), layoutBefore);

    // Partial formats start from the stored position: an azimuth alone turns
    // the source to the right and keeps its distance.
    Send(vbap, "source 2 azim 90");
    std::vector<float> moved = Floats(vbap, "sourcespositions");
    EXPECT_NEAR(moved[3], 1.f, 1e-5f);
    EXPECT_NEAR(moved[4], 0.f, 1e-5f);

    t_object* panr = New("vorn.pan~ @type panr");
    maxhost::ClearConsole();
    // Too many values give a warning and the first four are used, whereas too few are an error.
    Send(panr, "corners 1 2 3 4 5");
    EXPECT_TRUE(Posted(panr, Level::warn, "Too many corners arguments. only 4 corners values will be read"));
    Send(panr, "corners 1 2 3");
    EXPECT_TRUE(Posted(panr, Level::error, "invalid corners parameters : 1 2 3 "));
}

TEST_F(PanSignalTest, BinauralAttributesAndLoads)
{
    // An unknown ITD type given in the box is replaced by the measured one, with a warning as the
    // sole message at that level.
    t_object* x = New("vorn.pan~ @type binaural @numoutputs 2 @itdtype nosuchmodel");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Sym(x, "hrtffile"), "none");
    EXPECT_EQ(Sym(x, "itdtype"), "measurement");
    EXPECT_EQ(Console(x, Level::warn), std::vector<std::string>{"unknown itdtype nosuchmodel: the measured ITD is used"});
    maxhost::ClearConsole();
    // A binaural panner has no use for a layout, so the message is passed over without a word at
    // any console level.
    Send(x, "loudspeakers xyz 1 0 0 0 1 0");
    EXPECT_TRUE(maxhost::ConsoleEntriesFor(x).empty());
    Send(x, "listener yaw");
    EXPECT_TRUE(Posted(x, Level::error, "invalid listener yaw message : yaw "));
    // 1e39 lies beyond the largest float, about 3.4e38, so it arrives as infinity. It's refused
    // like a missing value, and the echo shows "inf".
    Send(x, "listener yaw 1e39");
    EXPECT_TRUE(Posted(x, Level::error, "invalid listener yaw message : yaw inf "));

    // Declared before the loads and alive until the test ends, since the files written below must
    // still exist when the box opens them.
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string text = dir + "/pan_signal_not_a_set.txt";
    // The stream is a temporary, so it's closed and its text written out at the end of the
    // statement, before a load reads the file. The same goes for the broken set below.
    std::ofstream(text) << "nothing\n";
    const std::string broken = dir + "/pan_signal_broken.hrtf";
    std::ofstream(broken) << "not an sdif file\n";
    // The rows build on each other and their order matters: the last column is the attribute after
    // the message, and the refused loads expect the name left by the successful one above. The
    // name keeps the spelling that was typed, KEMAR, while the post uses the lower-case one.
    // "load" without a name removes the set, so the attribute returns to "none".
    ExpectAnswers(x, "hrtffile", {
        {"load kemar", Level::post, "Loaded hrtf from kemar", "kemar"},
        {"load KEMAR", Level::post, "Loaded hrtf from kemar", "KEMAR"},
        // A refused name leaves the set in use, and the attribute reads it.
        {"load no_such_set.hrtf", Level::error, "couldnt locate file no_such_set.hrtf", "KEMAR"},
        {"load " + text, Level::error, "Can only load from coll or hrtf files", "KEMAR"},
        {"load", Level::post, "", "none"},
        {"loadnf kemar", Level::error, "message only supported by binaural nearfield", "none"},
    });
    // A file the reader throws on: its text is reported, the set in use kept.
    Send(x, "load kemar");
    maxhost::ClearConsole();
    Send(x, "load " + broken);
    // Only the number of errors is fixed, not the wording, which comes from the reader. The
    // attribute check that follows shows that the previous set survived.
    EXPECT_EQ(Console(x, Level::error).size(), 1u);
    EXPECT_EQ(Sym(x, "hrtffile"), "kemar");
    // A set with an unstable cell: refused naming the point, the set in use kept.
    const std::string unstable = std::string(VORN_HRTF_FIXTURES) + "/unstable.hrtf";
    maxhost::ClearConsole();
    // The expected text names the point, the channel and the cell, so a user can find the unstable
    // filter in the file.
    Send(x, "load " + unstable);
    EXPECT_TRUE(Posted(x, Level::error,
                       "couldnt load " + unstable +
                           ": refused: point 2 (azimuth 90, elevation 0): channel 2, cell 3 is unstable (a pole on or "
                           "outside the unit circle); the set in use is kept"))
        << ::testing::PrintToString(Console(x, Level::error));
    EXPECT_EQ(Sym(x, "hrtffile"), "kemar");

    maxhost::ClearConsole();
    Send(x, "info");
    EXPECT_TRUE(Posted(x, Level::post, "Hrtf : points : 710"));

    // A spherical-harmonic set is no set for the direct and near-field panners: refused
    // with the set in use kept, where the set reader would put the built-in set in its
    // place under the file's name.
    const std::string fir = std::string(VORN_HRTF_FIXTURES) + "/fir.hrtf";
    const std::string shb = std::string(VORN_HRTF_FIXTURES) + "/sh_head.shb";
    for (char const* subtype : {"direct", "nearfield"}) {
        SCOPED_TRACE(subtype);
        t_object* p = New(std::string("vorn.pan~ @type binaural @numoutputs 2 @subtype ") + subtype);
        // A set other than the built-in one is loaded first. Otherwise a fall back to the built-in
        // set couldn't be told from keeping the set in use.
        Send(p, "load " + fir);
        maxhost::ClearConsole();
        Send(p, "load " + shb);
        EXPECT_TRUE(Posted(p, Level::error, "Can only load from coll or hrtf files"))
            << ::testing::PrintToString(Console(p, Level::post));
        EXPECT_EQ(Sym(p, "hrtffile"), fir);
        maxhost::ClearConsole();
        Send(p, "info");
        // The name alone could be right while the filters had been swapped, so the filter type is
        // asked for as well.
        EXPECT_TRUE(Posted(p, Level::post, "Hrtf : filter type : FIR"));
    }

    // The head radius is clamped from below: 0.05 becomes 0.2.
    t_object* nf = New("vorn.pan~ @type binaural @subtype nearfield @numoutputs 2 @radius 0.05");
    EXPECT_FLOAT_EQ(Floats(nf, "radius")[0], 0.2f);
    maxhost::ClearConsole();
    Send(nf, "loadnf kemar");
    EXPECT_TRUE(Posted(nf, Level::error, "Can only load near files"));
    // "info" with nothing loaded: the error, never a header of zeros.
    t_object* sh = New("vorn.pan~ @type binaural @subtype sh @numoutputs 2");
    // The near-field box counts as empty here because its one load was refused above. Besides the
    // error, no posted line may contain a value starting with zero, which is how a header of an
    // empty set would look.
    for (t_object* o : {nf, sh}) {
        maxhost::ClearConsole();
        Send(o, "info");
        EXPECT_TRUE(Posted(o, Level::error, "couldnt get hrtf info"));
        for (std::string const& line : Console(o, Level::post))
            EXPECT_EQ(line.find(": 0"), std::string::npos) << line;
    }
    // The reflection is limited to 1, so 1.5 is cut back to it.
    t_object* snow = New("vorn.pan~ @type binaural @subtype snowman @numoutputs 2 @torsoreflection 1.5");
    EXPECT_FLOAT_EQ(Floats(snow, "torsoreflection")[0], 1.f);
    // An attribute that doesn't belong to the subtype is absent from the object, so the lookup
    // gives null instead of a default value.
    EXPECT_EQ(object_attr_get(New("vorn.pan~ @type binaural @subtype snowmanmodel @numoutputs 2"),
                              gensym("torsoradius")),
              nullptr);
}

TEST_F(PanSignalTest, AmbisonicAndDbapAttributes)
{
    t_object* hoa = New("vorn.pan~ @type hoa3d @numoutputs 9");
    EXPECT_EQ(Sym(hoa, "encoding"), "SN3D");
    EXPECT_EQ(Sym(hoa, "hoasorting"), "IncreasingDegrees");
    EXPECT_TRUE(Console(hoa, Level::warn).empty());
    // Moves the attribute away from SN3D first. The next message then shows that an unknown name
    // falls back to the default and doesn't just keep the current value.
    Send(hoa, "encoding N3D");
    EXPECT_EQ(Sym(hoa, "encoding"), "N3D");
    // Names are matched with their case, so the lower-case form counts as unknown and brings the
    // warning.
    Send(hoa, "encoding sn3d");
    EXPECT_EQ(Sym(hoa, "encoding"), "SN3D");
    EXPECT_TRUE(Posted(hoa, Level::warn, "invalid hoa encoding sn3d"));
    EXPECT_EQ(object_attr_get(New("vorn.pan~ @type hoa @numoutputs 9"), gensym("encoding")), nullptr);

    t_object* dbap = New("vorn.pan~ @type dbap @numinputs 3 @numoutputs 4");
    EXPECT_EQ(Floats(dbap, "spread"), std::vector<float>(3, 0.f));
    EXPECT_EQ(Floats(dbap, "spreadxyz"), std::vector<float>(9, 0.f));
    // Values are clamped to the range 0 to 100: -5 becomes 0 and 300 becomes 100. The same limits
    // hold for the per-source messages below, where 10 -4 500 is stored as 10, 0, 100.
    Send(dbap, "spread -5 300");  // short list: source 3 keeps its value
    EXPECT_EQ(Floats(dbap, "spread"), (std::vector<float>{0.f, 100.f, 0.f}));
    Send(dbap, "source 3 spread 250");
    EXPECT_FLOAT_EQ(Floats(dbap, "spread")[2], 100.f);
    Send(dbap, "source 1 spreadxyz 10 -4 500");
    std::vector<float> xyz = Floats(dbap, "spreadxyz");
    EXPECT_EQ(std::vector<float>(xyz.begin(), xyz.begin() + 3), (std::vector<float>{10.f, 0.f, 100.f}));
    // An unknown mode falls back to "directional", which isn't the "omni" that Reference takes as
    // the creation state.
    Send(dbap, "spreadmode xyz");
    EXPECT_EQ(Sym(dbap, "spreadmode"), "directional");
    EXPECT_TRUE(Posted(dbap, Level::warn, "invalid spreadmode xyz"));
}

TEST_F(PanSignalTest, PerformAllocatesNothing)
{
    const char* boxes[] = {"vorn.pan~ @numinputs 2 @numoutputs 4", "vorn.pan~ @numinputs 2 @numoutputs 2 @type binaural",
                           "vorn.pan~ @numinputs 2 @numoutputs 9 @type hoa3d",
                           "vorn.pan~ @numinputs 2 @numoutputs 2 @type binaural @subtype nearfield"};
    for (const char* box : boxes) {
        SCOPED_TRACE(box);
        t_object* sink = nullptr;
        t_object* x = Panner(box, 2, 2, 1024, &sink);
        ASSERT_NE(x, nullptr);
        // One vector runs before the count begins, so that what the first perform may set up isn't
        // charged to the steady state.
        engine.RunOneVectorHere();
        // Sent before the counting scope opens, because handling a message may allocate. The move
        // it starts is then processed in the counted vectors, so the ramp code is covered as well
        // as the resting case.
        Send(x, "source 1 xyz 0.5 1 0");
        // Counts from its construction, so nothing but the engine calls may stand between here and
        // the check.
        vorntest::AllocationScope scope;
        for (int b = 0; b < 8; ++b) engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u);
    }
}

// Messages from the scheduler thread while the audio thread runs: the
// guard keeps every change between two blocks (ThreadSanitizer checks it).
TEST_F(PanSignalTest, ChangesFromTheSchedulerReachARunningPanner)
{
    const char* boxes[] = {"vorn.pan~ @numinputs 2 @numoutputs 4 @type dbap",
                           "vorn.pan~ @numinputs 2 @numoutputs 2 @type binaural"};
    for (const char* box : boxes) {
        SCOPED_TRACE(box);
        t_object* sink = nullptr;
        // Room for 128 vectors, a little more than the 120 that are run, so the recording doesn't
        // fill up before the end.
        t_object* x = Panner(box, 2, 2, 8192, &sink);
        ASSERT_NE(x, nullptr);
        const long nout = maxhost::NumOutlets(x);
        const bool binaural = std::string(box).find("binaural") != std::string::npos;
        for (int k = 0; k < 40; ++k) {
            // x, k and binaural are captured by value because the call runs later, when the loop
            // variable has gone on or no longer exists.
            engine.Schedule(k * 2.0, [this, x, k, binaural]() {
                // Source 1 goes round in steps of 9 degrees up to 351 and is not muted, so there
                // is sound to measure while source 2 is switched on and off.
                Send(x, "source 1 azim " + std::to_string(k * 9));
                Send(x, k % 2 ? "source 2 mute 1" : "source 2 mute 0");
                Send(x, "interpolationtime " + std::to_string(10 + k));
                if (binaural) {
                    Send(x, "listener yaw " + std::to_string(k));
                    // A single load in the middle of the series, so a set is exchanged with moves
                    // and head turns before and after it.
                    if (k == 20) Send(x, "load kemar");
                } else {
                    Send(x, "source 2 spread " + std::to_string(k));
                    // Loudspeaker 1 rises a little with each message, up to a height of 0.39, so
                    // the layout really changes each time.
                    Send(x, "loudspeaker 1 xyz 0 1 " + std::to_string(k * 0.01));
                }
            });
        }
        engine.Run(120);
        // The engine is stopped before this thread reads the recorder, which the audio side was
        // filling until then.
        engine.Stop();
        double energy = 0;
        for (long j = 0; j < nout; ++j)
            for (long k = 0; k < 120 * kVector; ++k) {
                const float v = testkit::Recorded(sink, j, k);
                // Checks each recorded sample, since a change taken halfway through a block could
                // surface as an infinite or undefined value in just a few of them.
                ASSERT_TRUE(std::isfinite(v));
                energy += v * v;
            }
        EXPECT_GT(energy, 1.0);
        EXPECT_TRUE(Console(x, Level::error).empty());
    }
}

// A new layout of many loudspeakers is triangulated off the hand-over guard
// (3-D VBAP, and the hybrid law's inner one): a perform running meanwhile on
// another thread keeps sounding, where it used to output silence for the
// whole triangulation (tens of milliseconds, a dropout at every change).
TEST_F(PanSignalTest, ALargeVbapLayoutChangeLeavesTheRunningAudioSounding)
{
    // 64 loudspeakers on two rings, the horizon and 45 degrees up; loudspeaker
    // 1 is at (1, 0, 0) in both layouts, and the source stays there.
    auto dome = [](double scale) {
        std::string text = "loudspeakers xyz";
        for (int ring = 0; ring < 2; ++ring)
            for (int i = 0; i < 32; ++i) {
                // The upper ring uses sqrt(0.5) both as its radius and as its height, so its
                // loudspeakers are at distance 1 like those on the horizon. The 32 positions of a
                // ring are 11.25 degrees apart.
                const double a = i * 2 * M_PI / 32, c = ring ? std::sqrt(0.5) : 1.0, z = ring ? std::sqrt(0.5) : 0.0;
                // The scale multiplies the three coordinates alike: distances change and
                // directions don't. With 1.5, loudspeaker 1 goes from (1, 0, 0) to (1.5, 0, 0),
                // still in the direction of the source.
                for (double v : {c * std::cos(a), c * std::sin(a), z}) text += " " + std::to_string(scale * v);
            }
        return text;
    };
    for (const char* type : {"vbap", "vdbap"}) {
        SCOPED_TRACE(type);
        TearDown();
        // Eight sources make each vector long enough for the recording to
        // outlast both triangulations.
        t_object* x = New(std::string("vorn.pan~ @numinputs 8 @numoutputs 64 @type ") + type);
        ASSERT_NE(x, nullptr);
        t_object* noise = New("testkit.noise~ 8");
        // Room for 4194304 frames, or 65536 vectors of 64. It must agree with the capacity below,
        // which the loop uses to stop before the recorder is full.
        Recorder* rec = NewRecorder(1, 1 << 22);
        Connect(noise, x, 8);
        // Just the first outlet is recorded. The sources are placed in the direction of
        // loudspeaker 1, so this is where they are expected to sound.
        Connect(x, 0, Obj(rec), 0);
        Start({noise, x, Obj(rec)}, kRate, kVector);
        Send(x, dome(1.0));
        for (int i = 1; i <= 8; ++i) Send(x, "source " + std::to_string(i) + " xyz 1 0 0");
        // 200 vectors are 12800 frames, about 290 ms, so the sources have reached their place
        // before silence is counted.
        for (int b = 0; b < 200; ++b) engine.RunOneVectorHere();  // the ramps settle
        const long capacity = 1 << 22;
        // Written by the message thread and read by the loop below, so it has to be atomic.
        std::atomic<bool> done{false};
        // The layout change runs on its own thread while this one goes on performing. It captures
        // local variables by reference, so it must be joined before they go out of scope.
        std::thread messages([&] {
            Send(x, dome(1.5));
            done = true;
        });
        long run = 0, silent = 0;
        // Ends with the layout change or with a full recording, whichever comes first.
        while (!done && rec->frames + kVector <= capacity) {
            engine.RunOneVectorHere();
            ++run;
            bool allZero = true;
            // Looks at the vector just recorded, the last 64 frames. One nonzero sample is enough
            // for it to count as sounding.
            for (long k = rec->frames - kVector; k < rec->frames; ++k) allZero = allZero && Recorded(rec, 0, k) == 0.f;
            silent += allZero;
        }
        // No fatal assertion may stand between the start of the thread and this join: it would
        // return with the thread still joinable, and its destructor would end the program.
        messages.join();
        engine.Stop();
        // If the change had finished before the first vector, nothing would have been measured and
        // the ratio below would mean nothing.
        ASSERT_GT(run, 0);
        // Fewer than a quarter of the vectors may be silent: with 400 run, 99 pass and 100 fail.
        // The margin allows for a short hand-over but not for silence during the whole
        // triangulation.
        EXPECT_LT(silent * 4, run) << silent << " of " << run << " vectors silent during the layout change";
        EXPECT_TRUE(Console(x, Level::error).empty());
    }
}

}  // namespace
