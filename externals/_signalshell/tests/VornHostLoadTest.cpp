// Every signal object loads by class name in vornhost and runs in a patch.
#include "TestKit.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// The ten vorn boxes stand in one series from the noise source to the output, so a box that fails
// to load breaks the path for those behind it. The three messages at 0.1 s fall halfway through
// the 0.2 s run and so reach boxes that are already processing.
TEST(VornHostLoad, EveryObjectLoadsAndRunsInAPatch)
{
    testkit::HostRun host("signalobjects");
    EXPECT_EQ(host.Run(VORNHOST_EXE,
                       "duration 0.2\n"
                       "noise src 0.3 5\n"
                       "obj eq vorn.eq~ @type Gain @gain -6\n"
                       "obj shuffle vorn.shuffle~ @numchannels 2\n"
                       "obj reverb vorn.reverb~ @numchannels 2\n"
                       "obj early vorn.early~ @numchannels 2\n"
                       "obj source vorn.source~\n"
                       "obj doppler vorn.doppler~ @delay 5\n"
                       "obj delay vorn.delay~ @numchannels 1 @delays 3\n"
                       "obj shelf vorn.hlshelf~ @Gh -6\n"
                       "obj cluster vorn.cluster~ @numchannels 3\n"
                       "obj air vorn.air~ @distance 20\n"
                       "output out all.wav 2\n"
                       "connect src 0 eq 0\nconnect eq 0 source 0\nconnect source 0 doppler 0\n"
                       "connect doppler 0 delay 0\nconnect delay 0 shelf 0\nconnect shelf 0 air 0\n"
                       "connect air 0 early 0\nconnect early 0 shuffle 0\nconnect early 1 shuffle 1\n"
                       "connect shuffle 0 cluster 0\nconnect shuffle 1 cluster 1\nconnect cluster 0 reverb 0\n"
                       "connect cluster 2 reverb 1\nconnect reverb 0 out 0\nconnect air 0 out 1\n"
                       "at 0.1 shelf gains -3 0 0 -6\nat 0.1 doppler delay 8\nat 0.1 eq version\n",
                       "all.txt"),
              0)
        << host.Log();
    const std::string text = host.Log();
    // The exit code says nothing about what a box posted, so the version line is looked for as the
    // answer to the last timed message.
    EXPECT_NE(text.find("vorn.eq~: Version 4.2.6 (Build Nov 15 2010)"), std::string::npos) << text;
    EXPECT_EQ(text.find("couldnt"), std::string::npos) << text;
    EXPECT_EQ(text.find("no such"), std::string::npos) << text;
    // The file has to be looked at while host is in scope, because its destructor removes the
    // folder.
    std::ifstream wav(host.Path("all.wav"));
    EXPECT_TRUE(wav.good());
}

// Objects made before the patch's samplerate line are made at the run's rate:
// vorn.early~ made at 44.1 kHz and run at 96 kHz glided into its taps and
// put the first echoes at about 60 % of their delays.
TEST(VornHostLoad, TheRunsRateHoldsFromTheFirstObjectWhereverItsLineStands)
{
    testkit::HostRun host("rateline");
    const std::string body =
        "duration 0.1\nimpulse i 0.05\nobj e vorn.early~ @numchannels 1\noutput out %s.wav 1\n"
        "connect i 0 e 0\nconnect e 0 out 0\n";
    // Both runs write into the same folder, so each needs its own output name; with a shared one
    // the second run would overwrite the sound file of the first.
    auto patch = [&](const char* name) {
        std::string text = body;
        text.replace(text.find("%s"), 2, name);
        return text;
    };
    ASSERT_EQ(host.Run(VORNHOST_EXE, "samplerate 96000\n" + patch("first"), "first.txt"), 0) << host.Log();
    ASSERT_EQ(host.Run(VORNHOST_EXE, patch("last") + "samplerate 96000\n", "last.txt"), 0) << host.Log();
    maxhost::SoundFile first, last;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("first.wav"), first, reason)) << reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("last.wav"), last, reason)) << reason;
    // 0.1 s at 96000 Hz gives 9600 frames, where a run left at 44100 Hz would give 4410. The
    // impulse interval of 0.05 s is then 4800 frames, the offset used in the loop below.
    ASSERT_EQ(first.frames, 9600);
    EXPECT_EQ(first.samples, last.samples);
    // The click at 0 is echoed exactly as the one at 50 ms.
    for (size_t k = 0; k < 4800; ++k) ASSERT_EQ(last.samples[k], last.samples[k + 4800]) << k;
    // Two silent files would pass both comparisons above, so one sample has to rise clearly above
    // zero.
    EXPECT_GT(*std::max_element(last.samples.begin(), last.samples.end()), 0.5f);
}

}  // namespace
