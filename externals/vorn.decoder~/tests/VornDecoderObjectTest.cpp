// vorn.decoder~ through the host: creation and the pass-through fallback,
// the frozen structure, the sound against the library decoder run directly,
// layout messages, the ambisonic options, transaural loads, information
// messages, the hand-over under threads and an allocation-free perform.
#include "TestKit.h"

#include "AllocationCounter.h"
#include "ScratchFolder.h"
#include "decoders/VornDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornTransauralDecoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace testkit;

using maxhost::Level;
constexpr double kRate = 44100;
// Frames in one audio vector. Vector b covers frames b * kVector to b * kVector + 63, and the
// tests use that sum to line up recorded output with generated input.
constexpr long kVector = 64;

// An own fixture name gives this file its own test suite; the helpers and the object list come
// from the shared base.
class DecoderTest : public testkit::ObjectTest {};

// "x y z" of n loudspeakers on the horizontal ring, user azimuth i * 360 / n.
std::string Ring(unsigned int n, std::vector<Vorn::CartesianVector>* layout = nullptr)
{
    // Each position is written with a leading space, so the result can follow an attribute or
    // message name directly, as in "speakers" + Ring(8).
    std::string text;
    for (unsigned int j = 0; j < n; ++j) {
        const double a = 2 * 3.14159265358979 * j / n;
        // Sine goes to x and cosine to y, so azimuth 0 is (0, 1) and the angle grows towards
        // positive x: with n = 8, j = 2 gives 90 degrees and (1, 0).
        const float x = static_cast<float>(std::sin(a)), y = static_cast<float>(std::cos(a));
        char one[64];
        std::snprintf(one, sizeof one, " %.6f %.6f 0", x, y);
        text += one;
        // The floats go through std::to_string, which prints six decimals like the %.6f above. A
        // reference decoder fed from layout thus gets the same rounded coordinates as the text
        // holds; the unrounded x and y could differ in the last digits and spoil a tight
        // comparison.
        if (layout) layout->push_back(Vorn::CartesianVector(std::stof(std::to_string(x)), std::stof(std::to_string(y)), 0));
    }
    return text;
}

// Each box is created and judged by three signs: the type it reports, whether it warns, and which
// type-specific attributes exist on it. A configuration that cannot be built still yields an
// object, of type null.
TEST_F(DecoderTest, CreationAndThePassThroughFallback)
{
    struct Case {
        char const* box;
        char const* type;
        bool warns;
        bool hoaAttributes;
        bool transauralAttribute;
    };
    // The rows are addressed by position further down (warnings 1 and 5, object 4, the last
    // object), so a row inserted or moved means adjusting those indices.
    const Case cases[] = {
        {"vorn.decoder~", "null", false, false, false},
        {"vorn.decoder~ @type hoa2d @numinputs 2 @numoutputs 4", "null", true, false, false},
        {"vorn.decoder~ @type bypass @numinputs 2 @numoutputs 2", "null", true, false, false},
        {"vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 8", "hoa2d", false, true, false},
        {"vorn.decoder~ @type hoa @numinputs 9 @numoutputs 8", "hoa", false, true, false},
        {"vorn.decoder~ @type hoa5d @numinputs 9 @numoutputs 8", "null", true, false, false},
        {"vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2", "transaural", false, false, true},
        {"vorn.decoder~ @type trans @numinputs 2 @numoutputs 2", "trans", false, false, false},
    };
    // The console is cleared for each box, so the warnings are saved here by row for the exact
    // text checks after the loop.
    std::vector<std::vector<std::string>> warnings;
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        EXPECT_EQ(Sym(x, "type"), c.type) << c.box;
        warnings.push_back(Console(x, Level::warn));
        bool warned = false;
        // Only the start of the text is compared, since the rest depends on the type and the
        // channel counts.
        for (std::string const& text : Console(x, Level::warn))
            warned |= text.rfind("Unsupported configuration", 0) == 0;
        EXPECT_EQ(warned, c.warns) << c.box;
        // The attribute itself must be absent on other types, not merely empty: the lookup has to
        // return null for them.
        EXPECT_EQ(object_attr_get(x, gensym("decoding")) != nullptr, c.hoaAttributes) << c.box;
        EXPECT_EQ(object_attr_get(x, gensym("transauralfile")) != nullptr, c.transauralAttribute) << c.box;
        EXPECT_TRUE(Console(x, Level::error).empty()) << c.box;
    }
    // The warning names what the type takes.
    auto saw = [&](std::size_t box, std::string const& text) {
        return std::find(warnings[box].begin(), warnings[box].end(), text) != warnings[box].end();
    };
    EXPECT_TRUE(saw(1, "Unsupported configuration: hoa2d needs 2 x order + 1 inputs (3, 5, 7, ...), not 2 inputs "
                       "and 4 outputs. Using null decoder (pass through)"));
    EXPECT_TRUE(saw(5, "Unsupported configuration: unknown decoder type \"hoa5d\" (" +
                           Vorn::Decoder::GetListOfAvailableDecoderType(" ") + "). Using null decoder (pass through)"));
    // The fixture keeps objects in order of creation, so index 4 is the fifth row, type hoa with 9
    // inputs. No option was given there, so the values read below are the defaults.
    t_object* hoa = objects[4];
    EXPECT_EQ(Sym(hoa, "decoding"), "SN3D");
    EXPECT_EQ(Sym(hoa, "decodermethod"), "pseudoinverse");
    EXPECT_EQ(Sym(hoa, "decodertype"), "basic");
    EXPECT_FLOAT_EQ(Floats(hoa, "hoacrossover")[0], 700.f);

    // "trans" builds a transaural decoder, but the object's own tests name the type.
    t_object* trans = objects.back();
    maxhost::ClearConsole();
    Send(trans, "load kemar");
    EXPECT_TRUE(Posted(trans, Level::error, "message only supported by transaural"));
    Send(trans, "info");
    EXPECT_TRUE(Posted(trans, Level::post, "no info available for this type of decoding"));
}

// A number given for the decoder is refused; the default stays.
TEST_F(DecoderTest, NumbersForTheDecoderAreRefusedAndTheDefaultStays)
{
    struct Case {
        char const* box;
        char const* attribute;
        char const* type;
    };
    const Case cases[] = {
        {"vorn.decoder~ @type 7", "type", "null"},
        {"vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2 @subtype 3", "subtype", "transaural"},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        EXPECT_EQ(Sym(x, "type"), c.type) << c.box;
        EXPECT_NE(Sym(x, "subtype"), "") << c.box;
        // Comparing with a one-element list checks the count as well as the text: a second error
        // for the same box would fail here.
        EXPECT_EQ(Console(x, Level::error), std::vector<std::string>{std::string("bad value for attribute ") + c.attribute})
            << c.box;
    }
}

// Sends structural changes to a finished object and expects each real change to be refused with
// its own error.
TEST_F(DecoderTest, CountsAndTypesAreFrozenAfterCreation)
{
    t_object* x = New("vorn.decoder~ @numinputs 2 @numoutputs 2");
    struct Case {
        char const* message;
        char const* error;
    };
    // The first row repeats the count already in force, which must pass without an error. Unlike
    // the rows above it, the last one is a message name with no expected text, and it is let
    // through below.
    const Case cases[] = {
        {"numoutputs 2", ""},
        {"numoutputs 4", "could not dynamically change number of outputs"},
        {"numinputs 3", "could not dynamically change number of inputs"},
        {"type hoa2d", "could not dynamically change decoder type"},
        {"subtype leastsquares", "could not dynamically change decoder subtype"},
        {"frobnicate 1", ""},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        if (*c.error) {
            EXPECT_TRUE(Posted(x, Level::error, c.error)) << c.message;
        } else {
            // An error is tolerated for frobnicate alone; that row only shows that the object
            // survives a message it does not know.
            EXPECT_TRUE(Console(x, Level::error).empty() || std::string(c.message) == "frobnicate 1") << c.message;
        }
    }
    // Three coordinates for each of 2 outputs make 6 values. Had "numoutputs 4" taken effect,
    // there would be 12.
    EXPECT_EQ(Floats(x, "speakerspositions").size(), 6u);
}

// The object's sound is the library decoder's, brought to the same state.
TEST_F(DecoderTest, SoundMatchesTheLibraryDecoder)
{
    struct Case {
        char const* type;
        char const* subtype;
        unsigned int nin, nout;
        std::string extra;
    };
    // The ring is kept twice, as text for the box and as vectors for the reference, so both sides
    // start from one layout.
    std::vector<Vorn::CartesianVector> ring8;
    const std::string ring8Text = Ring(8, &ring8);
    std::vector<Vorn::CartesianVector> pair = {Vorn::CartesianVector(-0.5f, 0.866025f, 0.f),
                                               Vorn::CartesianVector(0.5f, 0.866025f, 0.f)};
    // With 2 x order + 1 inputs, the 5 of the hoa2d row mean order 2. The null row has one output
    // more than inputs, so the comparison also covers an output without a matching input.
    const Case cases[] = {
        {"hoa2d", "null", 5, 8, "@speakerspositions" + ring8Text + " @decodertype maxre"},
        {"hoa3d", "null", 4, 8, "@speakerspositions" + ring8Text},
        {"transaural", "shufflersymmetric", 2, 2, "@speakerspositions -0.5 0.866025 0 0.5 0.866025 0 @transauralfile kemar"},
        {"null", "null", 2, 3, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        // The test framework runs TearDown once, after the whole test, so the loop calls it by
        // hand between cases. It therefore also runs before the first object exists, and once more
        // at the end.
        TearDown();
        // The buffer takes only the short, fixed part of the box text. The ring alone needs at
        // least 20 characters per speaker, 160 for eight, which snprintf would cut off, so extra
        // is appended as a string.
        char box[160];
        std::snprintf(box, sizeof box, "vorn.decoder~ @type %s @subtype %s @numinputs %u @numoutputs %u ", c.type,
                      c.subtype, c.nin, c.nout);
        t_object* x = New(box + c.extra);
        ASSERT_NE(x, nullptr);
        for (auto const& e : Console(x, Level::error)) ADD_FAILURE() << e;
        t_object* source = New("testkit.noise~ " + std::to_string(c.nin));
        // 40 vectors of 64 frames are 2560 frames per channel, which is also the recorder's
        // length.
        const long blocks = 40;
        t_object* sink = New("testkit.recorder~ " + std::to_string(c.nout) + " " + std::to_string(blocks * kVector));
        Wire(source, c.nin, x, sink, c.nout, kRate, kVector);

        std::unique_ptr<Vorn::Decoder> ref(Vorn::Decoder::factory(c.nin, c.nout, c.type, c.subtype));
        // The casts select the setup by decoder class. For the null type neither setup is expected
        // to apply, and the reference runs as the factory made it.
        if (auto* h = dynamic_cast<Vorn::HOADecoder*>(ref.get())) {
            // These are the defaults the object starts with, as the creation test reads them for
            // the convention, method, type and crossover; they are set explicitly so that the
            // reference does not rely on its own.
            h->SetDecodingConvention("SN3D");
            h->SetDecoderMethod("pseudoinverse");
            h->SetDecoderType("basic");
            h->SetSphericalHarmonicsSorting("IncreasingDegrees");
            h->SetCrossover(700.f);
            h->SetLoudspeakerPositions(ring8.data());
            // The maxre option comes on top of the defaults, and only for the row whose box text
            // asks for it.
            if (c.extra.find("maxre") != std::string::npos) h->SetDecoderType("maxre");
        }
        if (auto* t = dynamic_cast<Vorn::TransauralDecoder*>(ref.get())) {
            // Must succeed before any comparison: without the filters the reference would not be
            // in the state of the object.
            ASSERT_TRUE(t->LoadFromFile("kemar"));
            t->SetLoudspeakerPositions(pair.data());
        }
        ref->Configure(static_cast<float>(kRate), kVector, true);
        std::vector<std::vector<float>> in(c.nin, std::vector<float>(kVector)), out(c.nout, std::vector<float>(kVector));
        std::vector<float*> ins, outs;
        for (auto& v : in) ins.push_back(v.data());
        for (auto& v : out) outs.push_back(v.data());
        std::vector<short> active(c.nin, 1);
        double maxDiff = 0, energy = 0;
        for (long b = 0; b < blocks; ++b) {
            // The object's vector is produced on this thread, then the reference processes the
            // same frames. Both must go through the blocks once and in order, because filters
            // carry state from one block to the next. Signal depends on channel and absolute
            // frame, so block 2, k = 5 is frame 133 on both sides.
            engine.RunOneVectorHere();
            for (unsigned int i = 0; i < c.nin; ++i)
                for (long k = 0; k < kVector; ++k) in[i][k] = testkit::Signal(i, b * kVector + k);
            ref->Process(outs.data(), ins.data(), kVector, active.data());
            for (unsigned int j = 0; j < c.nout; ++j)
                for (long k = 0; k < kVector; ++k) {
                    const float got = testkit::Recorded(sink, j, b * kVector + k);
                    maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(got - out[j][k])));
                    energy += got * got;
                }
        }
        EXPECT_LT(maxDiff, 1e-6);
        // Two silent decoders would agree perfectly, so the output must also carry some energy.
        EXPECT_GT(energy, 1.0);
    }
}

// Bypass copies inputs to outputs, mute gives zeros, and with both set the output must stay zero.
TEST_F(DecoderTest, MuteWinsOverBypass)
{
    struct Case {
        char const* settings;
        bool copies;
    };
    // The last two rows look alike, but the loop also sends "bypass 1" for n = 2, so the third
    // case has mute first and bypass after it.
    const Case cases[] = {{"bypass 1", true}, {"mute 1", false}, {"mute 1", false}};
    for (int n = 0; n < 3; ++n) {
        Case const& c = cases[n];
        TearDown();
        t_object* x = New("vorn.decoder~ @type hoa2d @numinputs 3 @numoutputs 4");
        Send(x, c.settings);
        if (n == 2) Send(x, "bypass 1");
        t_object* source = New("testkit.noise~ 3");
        t_object* sink = New("testkit.recorder~ 4 128");
        Wire(source, 3, x, sink, 4, kRate, kVector);
        engine.RunOneVectorHere();
        engine.RunOneVectorHere();
        // The 128 frames are the two vectors just run. With bypass, outputs 0 to 2 repeat their
        // inputs; output 3 has no input, as there are only 3, and must be zero.
        for (long k = 0; k < 128; ++k)
            for (long j = 0; j < 4; ++j)
                ASSERT_FLOAT_EQ(testkit::Recorded(sink, j, k), c.copies && j < 3 ? testkit::Signal(j, k) : 0.f)
                    << n << " " << j << " " << k;
    }
}

// An ambisonic decoder with no layout is silent: said once, at DSP start.
TEST_F(DecoderTest, ADecoderWithoutALayoutSaysSoOnce)
{
    struct Case {
        char const* box;
        long nin, nout;
        long warnings;
    };
    // The first and third rows differ in having a layout, and only the one without it warns. The
    // transaural row has no layout either, yet must stay quiet.
    const Case cases[] = {
        {"vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 8", 5, 8, 1},
        {"vorn.decoder~ @type bformat @numinputs 4 @numoutputs 4", 4, 4, 1},
        {"vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 4 @speakerspositions 1 0 0 0 1 0 -1 0 0 0 -1 0", 5, 4,
         0},
        {"vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2", 2, 2, 0},
    };
    for (Case const& c : cases) {
        TearDown();
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        t_object* source = New("testkit.noise~ " + std::to_string(c.nin));
        t_object* sink = New("testkit.recorder~ " + std::to_string(c.nout) + " 64");
        Wire(source, c.nin, x, sink, c.nout, kRate, kVector);
        engine.RunOneVectorHere();
        // Stopping and starting again repeats the DSP start. The console is not cleared in
        // between, so a warning given at both starts would count as 2.
        engine.Stop();
        ASSERT_TRUE(Start(kRate, kVector));  // a second DSP start
        // Counts the matching lines rather than looking for one, since a repeated warning is just
        // what must be caught.
        long n = 0;
        for (std::string const& text : Console(x, Level::warn))
            n += text.find("decoder has no loudspeaker layout and is silent") != std::string::npos;
        EXPECT_EQ(n, c.warnings) << c.box;
    }
}

TEST_F(DecoderTest, LayoutMessagesAndAmbisonicOptions)
{
    // Two option values that are not taken as given: sn3d in lower case on a 2-D decoder, and a
    // crossover of 10, which is read back below as 20.
    t_object* x = New("vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 8 @decoding sn3d @hoacrossover 10");
    // A 2-D decoder takes a 3-D convention as its own 2-D one: the attribute
    // shows the convention in force.
    EXPECT_EQ(Sym(x, "decoding"), "SN2D");
    EXPECT_TRUE(Posted(x, Level::warn, "invalid hoa decoding sn3d"));
    t_object* three = New("vorn.decoder~ @type hoa3d @numinputs 4 @numoutputs 8 @decoding sn3d");
    EXPECT_EQ(Sym(three, "decoding"), "SN3D");
    EXPECT_TRUE(Posted(three, Level::warn, "invalid hoa decoding sn3d"));
    EXPECT_FLOAT_EQ(Floats(x, "hoacrossover")[0], 20.f);
    Send(x, "speakers" + Ring(8));
    // The reference point for the checks that follow: refused messages must leave exactly these
    // values, and relative moves are measured from them.
    const std::vector<float> before = Floats(x, "speakerspositions");

    maxhost::ClearConsole();
    // Speaker numbers in messages start at 1, so 9 is the first one beyond the 8 outputs.
    Send(x, "loudspeaker 9 xyz 1 0 0");
    EXPECT_TRUE(Posted(x, Level::error, "invalid speaker index 9"));
    // One position for eight loudspeakers is too few, and the layout must come out unchanged, not
    // partly overwritten.
    Send(x, "loudspeakers xyz 1 0 0");
    EXPECT_EQ(Floats(x, "speakerspositions"), before);
    // One offset per loudspeaker, along x alone: x must grow by 1 while y keeps its value.
    Send(x, "loudspeakers x++ 1 1 1 1 1 1 1 1");
    std::vector<float> moved = Floats(x, "speakerspositions");
    for (int j = 0; j < 8; ++j) {
        EXPECT_NEAR(moved[3 * j], before[3 * j] + 1.f, 1e-5f);
        EXPECT_FLOAT_EQ(moved[3 * j + 1], before[3 * j + 1]);
    }
    Send(x, "loudspeaker 1 x++ 0.5");
    moved = Floats(x, "speakerspositions");
    // The previous message left this loudspeaker 1 further along x, yet the expected position is
    // (0.5, 0, 0). A relative move addressed to a single loudspeaker is thus counted from the
    // origin and not from where it stood.
    EXPECT_EQ(std::vector<float>(moved.begin(), moved.begin() + 3), (std::vector<float>{0.5f, 0.f, 0.f}));
    // Puts the regular ring back, so the matrix printed below does not come from the shifted
    // layout.
    Send(x, "speakers" + Ring(8));

    maxhost::ClearConsole();
    // The odd spelling draws a warning but is still understood, and the attribute then reads the
    // lower-case name.
    Send(x, "decodertype MaxRe");
    EXPECT_EQ(Sym(x, "decodertype"), "maxre");
    EXPECT_TRUE(Posted(x, Level::warn, "invalid hoa decoder type: MaxRe"));
    Send(x, "decodermethod projection");
    EXPECT_EQ(Sym(x, "decodermethod"), "projection");

    maxhost::ClearConsole();
    Send(x, "postmatrix");
    std::vector<std::string> posts = Console(x, Level::post);
    ASSERT_FALSE(posts.empty());
    unsigned int rows = 0, columns = 0;
    ASSERT_EQ(std::sscanf(posts[0].c_str(), "decoding matrix ( %u x %u ) = ", &rows, &columns), 2);
    // The product is 5 inputs times 8 outputs, whichever of the two the matrix has as rows. The
    // next check then expects the header line plus one line per row.
    EXPECT_EQ(rows * columns, 40u);
    EXPECT_EQ(posts.size(), 1u + rows);
    Send(x, "info");
    // Order 2 follows from 5 = 2 x 2 + 1 inputs.
    EXPECT_TRUE(Posted(x, Level::post, "HOA : order : 2 "));

    // A bformat decoder is neither hoa nor transaural, so the messages of both must be turned
    // down. The level differs by message: a warning for postmatrix, an error for load, a plain
    // post for implementation.
    t_object* bformat = New("vorn.decoder~ @type bformat @numinputs 4 @numoutputs 4");
    maxhost::ClearConsole();
    Send(bformat, "postmatrix");
    EXPECT_TRUE(Posted(bformat, Level::warn, "message only supported by hoa decoder"));
    Send(bformat, "load kemar");
    EXPECT_TRUE(Posted(bformat, Level::error, "message only supported by transaural"));
    Send(bformat, "implementation fftconvolution");
    EXPECT_TRUE(Posted(bformat, Level::post, "message only supported by transaural"));
}

TEST_F(DecoderTest, TransauralLoadsAndSymmetryWarnings)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string text = dir + "/decoder_not_a_set.txt";
    std::ofstream(text) << "nothing\n";
    const std::string broken = dir + "/decoder_broken.collection";  // ".coll" inside a longer extension
    std::ofstream(broken) << "1, not numbers;\n";
    t_object* x = New("vorn.decoder~ @type transaural @subtype shufflersymmetric @numinputs 2 @numoutputs 2");
    // The rows share one object and build on each other: the second loads kemar, and the later
    // ones check that a refused file leaves it in place. Their order therefore matters.
    ExpectAnswers(x, "transauralfile", {
        {"load", Level::post, "", "none"},
        {"load kemar", Level::post, "Loaded hrtf from kemar", "kemar"},
        // A refused name leaves the set in use, and the attribute reads it.
        {"readtrans no_such.bin2trans", Level::error, "couldnt locate file no_such.bin2trans", "kemar"},
        {"loadtrans " + text, Level::error, "Can only load from coll or bin2trans files", "kemar"},
    });
    // .hrtf files the symmetric shuffler cannot use, whatever they hold: each is
    // refused with the reason, never replaced by the built-in set.
    const std::string empty = dir + "/decoder_empty.hrtf", noise = dir + "/decoder_noise.hrtf";
    std::ofstream(empty).close();
    {
        // The inner scope closes the stream, so the bytes are on disk before the object opens the
        // file. They come from a formula, which makes the content the same in each run.
        std::ofstream out(noise, std::ios::binary);
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
    }
    for (std::string const& file : {empty, noise, std::string(VORN_HRTF_FIXTURES) + "/two_points.hrtf"}) {
        maxhost::ClearConsole();
        Send(x, "load " + file);
        std::vector<std::string> const errors = Console(x, Level::error);
        ASSERT_EQ(errors.size(), 1u) << file;
        // Only the beginning of the error is fixed, up to the reason; any text after it is free.
        EXPECT_EQ(errors[0].rfind("couldnt load " + file + ": invalid file extension", 0), 0u) << errors[0];
        EXPECT_FALSE(Posted(x, Level::post, "Loaded hrtf from " + file)) << file;
        EXPECT_EQ(Sym(x, "transauralfile"), "kemar") << file;
    }
    // A transaural set with an unstable cell is refused naming its point.
    const std::string unstable = dir + "/decoder_unstable.coll";
    {
        std::ofstream out(unstable);
        for (int k = 1; k <= 34; ++k) {
            out << k << ",";
            for (int i = 0; i < 26; ++i) out << " " << (k == 5 && i == 5 ? 1.5 : 0.001 * k + 0.0001 * i);
            out << ";\n";
        }
    }
    maxhost::ClearConsole();
    Send(x, "load " + unstable);
    EXPECT_TRUE(Posted(x, Level::error,
                       "couldnt load " + unstable +
                           ": refused: point 3 (azimuth -30, elevation 0): channel 1, cell 1 is unstable (a pole on or "
                           "outside the unit circle); the set in use is kept"))
        << ::testing::PrintToString(Console(x, Level::error));
    EXPECT_EQ(Sym(x, "transauralfile"), "kemar");
    // Past the extension test: the reader's verdict, the filters kept.
    maxhost::ClearConsole();
    Send(x, "read " + broken);
    EXPECT_EQ(Console(x, Level::error).size(), 1u);
    maxhost::ClearConsole();
    Send(x, "info");
    EXPECT_TRUE(Posted(x, Level::post, "Transaural : channels : 2") || Posted(x, Level::post, "Transaural : channels : 4"));
    // The line with the left speaker ends in coordinates that are not checked, so the posts are
    // searched by their beginning.
    bool left = false;
    for (auto const& t : Console(x, Level::post)) left |= t.rfind("Left speaker position : ", 0) == 0;
    EXPECT_TRUE(left);

    maxhost::ClearConsole();
    // The mirror image of (-0.5, 0.866) would be (0.5, 0.866). The second loudspeaker is at (0.9,
    // 0.2) instead, so the pair is not symmetric.
    Send(x, "speakers xyz -0.5 0.866 0 0.9 0.2 0");
    EXPECT_TRUE(Posted(x, Level::warn, "this decoder can only handle symmetric speaker configuration"));
    EXPECT_TRUE(Posted(x, Level::warn, "only the first speaker position will be use"));
    // The same pair on a decoder created without the symmetric subtype must raise no warning: the
    // limit belongs to the subtype, not to transaural decoding in general.
    t_object* plain = New("vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2");
    maxhost::ClearConsole();
    Send(plain, "speakers xyz -0.5 0.866 0 0.9 0.2 0");
    EXPECT_TRUE(Console(plain, Level::warn).empty());
}

// The FIR method chosen by "implementation" outlives later loads: each load
// builds new filters, which get the method again. An unknown name is refused
// and changes neither the method in use nor the one given to later loads.
TEST_F(DecoderTest, TheFirMethodSurvivesALoad)
{
    const std::string set = std::string(VORN_DECODER_FIXTURES) + "/leastsquares_fir.bin2trans";
    t_object* x = New("vorn.decoder~ @type transaural @subtype leastsquares @numinputs 2 @numoutputs 2 "
                      "@speakerspositions -0.7071068 0.7071068 0 0.7071068 0.7071068 0 @transauralfile " +
                      set);
    // The order is the point of the test: a valid method, then an unknown one, then a load. The
    // filters in use during the comparison are those built by that last load.
    Send(x, "implementation fftconvolution");
    maxhost::ClearConsole();
    Send(x, "implementation fft");
    EXPECT_TRUE(Posted(x, Level::error, "unknown FIR implementation fft: use timedomain or fftconvolution"));
    Send(x, "load " + set);
    ASSERT_TRUE(Posted(x, Level::post, "Loaded hrtf from " + set));
    t_object* source = New("testkit.noise~ 2");
    const long blocks = 24;
    t_object* sink = New("testkit.recorder~ 2 " + std::to_string(blocks * kVector));
    Wire(source, 2, x, sink, 2, kRate, kVector);

    std::unique_ptr<Vorn::Decoder> ref(Vorn::Decoder::factory(2, 2, "transaural", "leastsquares"));
    auto* t = dynamic_cast<Vorn::TransauralDecoder*>(ref.get());
    ASSERT_NE(t, nullptr);
    ref->Configure(static_cast<float>(kRate), kVector, true);
    ASSERT_TRUE(t->LoadFromFile(set.c_str()));
    const Vorn::CartesianVector pair[2] = {Vorn::CartesianVector(-0.7071068f, 0.7071068f, 0.f),
                                           Vorn::CartesianVector(0.7071068f, 0.7071068f, 0.f)};
    t->SetLoudspeakerPositions(pair);
    // The reference gets its method after its load, directly on the filters it will run, so it
    // does not depend on the behaviour under test.
    t->SetFIRFiltersImplementationMethod("fftconvolution");
    std::vector<std::vector<float>> in(2, std::vector<float>(kVector)), out(2, std::vector<float>(kVector));
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    const short active[2] = {1, 1};
    // Counts samples that are not exactly equal. A tolerance, as in the library comparison above,
    // could hide the other method.
    long differing = 0;
    for (long b = 0; b < blocks; ++b) {
        engine.RunOneVectorHere();
        for (unsigned int i = 0; i < 2; ++i)
            for (long k = 0; k < kVector; ++k) in[i][k] = testkit::Signal(i, b * kVector + k);
        ref->Process(outs, ins, kVector, active);
        // The two methods round differently: equal to the bit only with the same one.
        for (unsigned int j = 0; j < 2; ++j)
            for (long k = 0; k < kVector; ++k) differing += testkit::Recorded(sink, j, b * kVector + k) != out[j][k];
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(DecoderTest, PerformAllocatesNothingAndTakesChangesFromTheScheduler)
{
    t_object* x = New("vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 8 @speakerspositions" + Ring(8));
    t_object* source = New("testkit.noise~ 5");
    t_object* sink = New("testkit.recorder~ 8 8192");
    Wire(source, 5, x, sink, 8, kRate, kVector);
    // One vector runs before the counting starts, so that work done only on the first vector is
    // left out.
    engine.RunOneVectorHere();
    {
        vorntest::AllocationScope scope;
        for (int b = 0; b < 8; ++b) engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u);
    }
    const char* types[] = {"basic", "maxre", "inphase"};
    for (int k = 0; k < 30; ++k) {
        // The 30 changes are spaced 3 apart, the last at 87, within the run of 120 below. The
        // lambda copies k, which has moved on by the time it runs, but refers to types, so that
        // array must live until the engine stops.
        engine.Schedule(k * 3.0, [this, x, k, &types]() {
            Send(x, "decodertype " + std::string(types[k % 3]));
            // For k = 9 the three messages set basic, give loudspeaker 2 the values 90 1 0, and
            // choose projection.
            Send(x, "loudspeaker " + std::to_string(1 + k % 8) + " ade " + std::to_string(k * 10) + " 1 0");
            Send(x, k % 2 ? "decodermethod projection" : "decodermethod pseudoinverse");
        });
    }
    engine.Run(120);
    engine.Stop();
    double energy = 0;
    for (long j = 0; j < 8; ++j)
        for (long k = 0; k < 8192; ++k) {
            const float v = testkit::Recorded(sink, j, k);
            // A change arriving between vectors must not put a NaN or an infinity into the output.
            // Zeros would pass this, hence the energy check after the loop.
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
    EXPECT_GT(energy, 1.0);
    EXPECT_TRUE(Console(x, Level::error).empty());
}

// A message thread recomputing an HOA decoder (an SVD of 64 loudspeakers)
// held the processor guard all along, and every vector the audio side met
// meanwhile played silence: some 30 vectors per change here, dropouts in a
// live run. The matrix is now computed off the guard; only the hand-over
// holds it, which may cost the vector it meets, never more.
TEST_F(DecoderTest, AnAmbisonicRecomputationDoesNotSilenceTheAudio)
{
    std::string layout;
    for (int j = 0; j < 64; ++j) {
        // Spreads 64 loudspeakers over the sphere along a golden-angle spiral: z rises in equal
        // steps from -63/64 to 63/64, and r is chosen so that each point lies on the unit sphere.
        const double z = -1 + (2 * j + 1) / 64.0, a = 2.399963 * j, r = std::sqrt(1 - z * z);
        layout += " " + std::to_string(r * std::sin(a)) + " " + std::to_string(r * std::cos(a)) + " " + std::to_string(z);
    }
    t_object* x = New("vorn.decoder~ @type hoa3d @numinputs 64 @numoutputs 64 @speakerspositions" + layout);
    t_object* source = New("testkit.noise~ 64");
    const long frames = 65536;
    t_object* sink = New("testkit.recorder~ 64 " + std::to_string(frames));
    Wire(source, 64, x, sink, 64, kRate, kVector);
    // 48 vectors are 3072 frames, well past the silent start, which would otherwise be counted as
    // dropouts.
    const long warm = 48;  // the gains in place (the first 1323 frames are silent)
    for (long b = 0; b < warm; ++b) engine.RunOneVectorHere();
    const int changes = 6;
    std::atomic<bool> done{false};
    std::thread messages([&]() {
        // Starts with projection because pseudoinverse is the default, and then alternates, so
        // each of the six messages really changes the method.
        for (int k = 0; k < changes; ++k) Send(x, k % 2 ? "decodermethod pseudoinverse" : "decodermethod projection");
        done = true;
    });
    long vectors = warm;
    // Runs audio until the message thread is done or the recorder is full. The test on vectors + 1
    // makes sure the next vector still fits, so the loop ends at 1024 vectors at the latest.
    while (!done && (vectors + 1) * kVector <= frames) {
        engine.RunOneVectorHere();
        ++vectors;
    }
    // The thread uses x and local variables by reference, so it must end before they go. If the
    // recorder filled up first, the remaining changes finish here without audio.
    messages.join();
    long silent = 0;
    // A vector counts as silent only if all 64 channels are exactly zero in all 64 frames; the
    // inner loops stop at the first sample that is not. Vectors before warm are skipped.
    for (long v = warm; v < vectors; ++v) {
        bool zero = true;
        for (long j = 0; j < 64 && zero; ++j)
            for (long k = v * kVector; k < (v + 1) * kVector && zero; ++k) zero = testkit::Recorded(sink, j, k) == 0.f;
        silent += zero;
    }
    // A hand-over costs at most the vector it meets; the bound leaves room
    // for a message thread preempted while it holds the guard on a loaded
    // machine, far below the near-total silence of a guarded recomputation.
    EXPECT_LE(silent, changes + (vectors - warm) / 10) << "of " << vectors - warm << " vectors";
    EXPECT_TRUE(Console(x, Level::error).empty());
}

}  // namespace
