// vornhost loads the panning, decoding and HRTF objects by class name and
// runs the example patch that chains them: a clean exit, the console and
// printed outlets as expected, and sound on every loudspeaker.
#include "maxapi/MaxHost.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

TEST(PanObjectsInVornhost, ExamplePatchRunsTheChain)
{
    const std::string patch = testkit::ReadText(VORN_EXAMPLE_PATCH);
    ASSERT_FALSE(patch.empty());
    testkit::HostRun host("panobjects_vornhost");
    ASSERT_EQ(host.Run(VORNHOST_EXE, patch), 0) << host.Log();
    const std::string& out = host.out;
    for (char const* line : {"vorn.hrtf.infos: Loaded hrtf from kemar\n", "print gains.0: list 1 1 0 0 0 0 0 0",
                             "print ears.3: int ", "vorn.decoder~: HOA : order : 2 \n",
                             "vorn.decoder~: HOA : decoding type : maxre\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;

    maxhost::SoundFile sound;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("panning-demo.wav"), sound, reason)) << reason;
    ASSERT_EQ(sound.channels, 8);
    for (long c = 0; c < 8; ++c) {
        double energy = 0;
        for (long i = 0; i < sound.frames; ++i) energy += std::pow(sound.samples[static_cast<size_t>(i * 8 + c)], 2);
        EXPECT_GT(energy / sound.frames, 1e-5) << "loudspeaker " << c + 1;
    }
}

// The standard messages on every kind of object: listings, reference pages
// and a preset round trip run without a failure and restore the values.
TEST(PanObjectsInVornhost, StandardMessagesOnEveryKind)
{
    testkit::HostRun host("panobjects_standard");
    ASSERT_EQ(host.Run(VORNHOST_EXE, "duration 0.05\n"
                                     "obj a vorn.pan~ @type binaural @subtype nearfield @numoutputs 2\n"
                                     "obj b vorn.pan~ @type dbap @numinputs 2\n"
                                     "obj c vorn.pan @type hoa2d @numoutputs 5\n"
                                     "obj d vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2\n"
                                     "obj e vorn.ambisonictransform~ @order 1\n"
                                     "obj f vorn.hrtf.infos @hrtffile kemar\n"
                                     "store 0 one\n"
                                     "at 0.01 b spread 40 60\n"
                                     "at 0.01 e yaw 33\n"
                                     "recall 0.02 one\n"
                                     "at 0.03 b postattributes spread\n"
                                     "at 0.03 e postattributes yaw\n"
                                     "at 0.04 a generatexml\n"
                                     "at 0.04 d generatexml\n"
                                     "at 0.04 f generatexml\n"
                                     "at 0.04 c version\n"
                                     "at 0.04 e postdspstatus\n"),
              0)
        << host.Log();
    const std::string& out = host.out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    for (char const* line : {"vorn.pan~: spread : 0.000000 0.000000 \n", "vorn.ambisonictransform~: yaw : 0.000000 \n",
                             "vorn.ambisonictransform~: dsp processing is enabled\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (char const* page : {"vorn.pan~.ref.xml", "vorn.decoder~.ref.xml", "vorn.hrtf.infos.ref.xml"})
        EXPECT_EQ(std::system(("xmllint --noout '" + host.Path(page) + "'").c_str()), 0) << page;
}

// Position and angle attributes have setters of their own and no range, so
// the host leaves words and values past the float range to them: both are
// refused and the value stays (a word used to be read as 0, 1e39 as inf).
TEST(PanObjectsInVornhost, PositionSettersRefuseWordsAndOverflow)
{
    struct Case {
        char const* box;
        char const* attribute;
        char const* good;  // set first, must survive
        char const* shown;
        char const* word;  // a list with a word where a number belongs
    };
    const Case cases[] = {
        {"vorn.pan~ @type binaural @numoutputs 2", "listenerposition", "1 2 3", "1.000000 2.000000 3.000000", "4 foo 6"},
        {"vorn.pan~ @type dbap @numoutputs 2", "sourcespositions", "1 2 3", "1.000000 2.000000 3.000000", "4 foo 6"},
        {"vorn.pan~ @type dbap @numoutputs 1", "speakerspositions", "1 2 3", "1.000000 2.000000 3.000000", "4 foo 6"},
        {"vorn.pan @type dbap @numoutputs 2", "sourcespositions", "1 2 3", "1.000000 2.000000 3.000000", "4 foo 6"},
        {"vorn.decoder~ @type hoa2d @numinputs 3 @numoutputs 1", "speakerspositions", "1 2 3",
         "1.000000 2.000000 3.000000", "4 foo 6"},
        {"vorn.ambisonictransform~ @order 1", "yaw", "30", "30.000000", "foo"},
        {"vorn.hrtf.infos", "sourceposition", "1 2 3", "1.000000 2.000000 3.000000", "4 foo 6"},
    };
    for (const Case& c : cases) {
        const std::string a = c.attribute;
        testkit::HostRun host("panobjects_badnumbers");
        ASSERT_EQ(host.Run(VORNHOST_EXE, std::string("duration 0.01\nobj x ") + c.box + "\nat 0 x " + a + " " +
                                             c.good + "\nat 0 x " + a + " " + c.word + "\nat 0 x " + a +
                                             " 1e39 0 0\nat 0 x postattributes " + a + "\n"),
                  0)
            << host.Log();
        const std::string& out = host.out;
        const std::size_t first = out.find("bad value for attribute " + a);
        EXPECT_NE(first, std::string::npos) << c.box << "\n" << out;
        EXPECT_NE(out.find("bad value for attribute " + a, first + 1), std::string::npos) << c.box << "\n" << out;
        EXPECT_NE(out.find(a + " : " + c.shown + " \n"), std::string::npos) << c.box << "\n" << out;
    }
}

// A decoder that needs a layout and has none is silent, as it says: it used
// to decode through the points it was built with, all at the origin. Once
// given a layout it sounds.
TEST(PanObjectsInVornhost, ADecoderWithoutALayoutIsSilentUntilItGetsOne)
{
    testkit::HostRun host("panobjects_nolayout");
    ASSERT_EQ(host.Run(VORNHOST_EXE, "samplerate 48000\nvectorsize 64\nduration 0.2\nnoise n 0.3 3\n"
                                     "obj d vorn.decoder~ @type hoa2d @numinputs 5 @numoutputs 4\n"
                                     "output out dec.wav 4\nconnect n 0 d 0\nconnect d 0 out 0\n"
                                     "connect d 1 out 1\nconnect d 2 out 2\nconnect d 3 out 3\n"
                                     "at 0.1 d speakerspositions 1 0 0 0 1 0 -1 0 0 0 -1 0\n"),
              0)
        << host.Log();
    EXPECT_NE(host.out.find("has no loudspeaker layout and is silent"), std::string::npos) << host.out;
    maxhost::SoundFile sound;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("dec.wav"), sound, reason)) << reason;
    ASSERT_EQ(sound.channels, 4);
    double before = 0, after = 0;
    for (long i = 0; i < sound.frames; ++i)
        for (long c = 0; c < 4; ++c)
            (i < sound.frames / 2 ? before : after) += std::pow(sound.samples[static_cast<size_t>(i * 4 + c)], 2);
    EXPECT_EQ(before, 0.0);
    EXPECT_GT(after, 1.0);
}

// A number where a name belongs was read as the empty name: settings fell
// back to their defaults ("decodertype 3" made the decoder basic) and file
// names went blank. Refused now, the setting stays.
TEST(PanObjectsInVornhost, NameAttributesRefuseNumbers)
{
    struct Case {
        char const* box;  // sets the attribute to a value other than its default
        char const* attribute;
        char const* shown;
    };
    const Case cases[] = {
        {"vorn.decoder~ @type hoa2d @numinputs 3 @numoutputs 4 @decodertype maxre", "decodertype", "maxre"},
        {"vorn.decoder~ @type hoa2d @numinputs 3 @numoutputs 4 @decodermethod projection", "decodermethod",
         "projection"},
        {"vorn.decoder~ @type hoa2d @numinputs 3 @numoutputs 4 @hoasorting AlternateDegrees", "hoasorting",
         "AlternateDegrees"},
        {"vorn.decoder~ @type transaural @numinputs 2 @numoutputs 2 @transauralfile kemar", "transauralfile", "kemar"},
        {"vorn.pan~ @type binaural @numoutputs 2 @itdtype woodworth", "itdtype", "woodworth"},
        {"vorn.pan~ @type binaural @numoutputs 2 @hrtffile kemar", "hrtffile", "kemar"},
        {"vorn.pan~ @type hoa2d @numoutputs 5 @encoding N2D", "encoding", "N2D"},
        {"vorn.pan~ @type dbap @spreadmode directional", "spreadmode", "directional"},
        {"vorn.pan @type hoa3d @numoutputs 9 @hoasorting AlternateDegrees", "hoasorting", "AlternateDegrees"},
        {"vorn.hrtf.infos @format hrtffile", "format", "hrtffile"},
        {"vorn.hrtf.infos @itdtype miller", "itdtype", "miller"},
    };
    for (const Case& c : cases) {
        const std::string a = c.attribute;
        testkit::HostRun host("panobjects_badnames");
        ASSERT_EQ(host.Run(VORNHOST_EXE, std::string("duration 0.01\nobj x ") + c.box + "\nat 0 x " + a +
                                             " 3\nat 0 x postattributes " + a + "\n"),
                  0)
            << host.Log();
        const std::string& out = host.out;
        EXPECT_NE(out.find("bad value for attribute " + a), std::string::npos) << c.box << "\n" << out;
        EXPECT_NE(out.find(a + " : " + c.shown + " \n"), std::string::npos) << c.box << "\n" << out;
    }
}

// A NaN or inf reaching a panner with filters (the binaural ones), a
// transaural decoder or the room reverberator is heard as silence: it used
// to stay in their filter or feedback state, and every later sample was NaN.
TEST(PanObjectsInVornhost, NonFiniteInputSamplesAreTakenAsSilence)
{
    struct Case {
        char const* box;
        long inlets, outlets;
        char const* message = "";  // sent at 0
    };
    const Case cases[] = {
        {"vorn.pan~ @type binaural @numoutputs 2", 1, 2},
        {"vorn.pan~ @type binaural @subtype early @numinputs 2 @numoutputs 2", 2, 2},
        {"vorn.pan~ @type binaural @subtype diffuse @numinputs 2 @numoutputs 2", 2, 2},
        {"vorn.pan~ @type binaural @subtype nearfield @numoutputs 2", 1, 2},
        {"vorn.pan~ @type binaural @subtype snowman @numoutputs 2", 1, 2},
        {"vorn.pan~ @type binaural @subtype sphericalheadmodel @numoutputs 2", 1, 2},
        {"vorn.decoder~ @type transaural @subtype shufflersymmetric @numinputs 2 @numoutputs 2", 2, 2},
        {"vorn.decoder~ @type transaural @subtype recursivesymmetricbiquads @numinputs 2 @numoutputs 2", 2, 2,
         "load kemar"},
        {"tarnoverb~ @numsources 2 @numspeakers 2 @numinternals 8", 2, 2},
    };
    const long frames = 22050;
    maxhost::SoundFile dirty, clean;
    dirty.samplerate = clean.samplerate = 44100;
    dirty.channels = clean.channels = 2;
    dirty.frames = clean.frames = frames;
    dirty.samples = testkit::Noise(2 * frames, 5);
    clean.samples = dirty.samples;
    const float bad[] = {NAN, INFINITY, -INFINITY};
    for (long k = 0; k < 30; ++k) {
        // Past tarnoverb~'s fade-in, on both channels.
        const size_t at = static_cast<size_t>(2 * (8000 + 37 * k) + k % 2);
        dirty.samples[at] = bad[k % 3];
        clean.samples[at] = 0.f;
    }
    for (const Case& c : cases) {
        testkit::HostRun host("panobjects_nonfinite");
        std::string reason;
        ASSERT_TRUE(maxhost::WriteSoundFile(host.Path("dirty.wav"), dirty, reason)) << reason;
        ASSERT_TRUE(maxhost::WriteSoundFile(host.Path("clean.wav"), clean, reason)) << reason;
        maxhost::SoundFile heard[2];
        for (int run = 0; run < 2; ++run) {
            std::string patch = std::string("duration 0.5\ninput in ") + (run ? "clean" : "dirty") +
                                ".wav\nobj x " + c.box + "\noutput out out.wav " + std::to_string(c.outlets) + "\n";
            if (*c.message) patch += std::string("at 0 x ") + c.message + "\n";
            for (long i = 0; i < c.inlets; ++i)
                patch += "connect in " + std::to_string(i) + " x " + std::to_string(i) + "\n";
            for (long j = 0; j < c.outlets; ++j)
                patch += "connect x " + std::to_string(j) + " out " + std::to_string(j) + "\n";
            EXPECT_EQ(host.Run(VORNHOST_EXE, patch), 0) << c.box << "\n" << host.Log();
            ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("out.wav"), heard[run], reason)) << c.box << ": " << reason;
        }
        ASSERT_EQ(heard[0].samples.size(), heard[1].samples.size()) << c.box;
        long nonFinite = 0, differing = 0;
        double tail = 0;
        for (size_t k = 0; k < heard[0].samples.size(); ++k) {
            nonFinite += !std::isfinite(heard[0].samples[k]);
            differing += heard[0].samples[k] != heard[1].samples[k];
            if (k + 2000 > heard[1].samples.size()) tail = std::max(tail, std::fabs(double(heard[1].samples[k])));
        }
        EXPECT_EQ(nonFinite, 0) << c.box;
        EXPECT_EQ(differing, 0) << c.box;
        EXPECT_GT(tail, 1e-3) << c.box << " is silent: the case shows nothing";
    }
}

}  // namespace
