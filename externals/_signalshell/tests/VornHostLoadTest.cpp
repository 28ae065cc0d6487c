// Every signal object loads by class name in vornhost and runs in a patch.
#include "TestKit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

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
    EXPECT_NE(text.find("vorn.eq~: Version 4.2.6 (Build Nov 15 2010)"), std::string::npos) << text;
    EXPECT_EQ(text.find("couldnt"), std::string::npos) << text;
    EXPECT_EQ(text.find("no such"), std::string::npos) << text;
    std::ifstream wav(host.Path("all.wav"));
    EXPECT_TRUE(wav.good());
}

}  // namespace
