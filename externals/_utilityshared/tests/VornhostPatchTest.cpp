// vornhost loads every utility object by class name and runs the example patch.
#include "maxapi/MaxHost.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Builds one object per class and makes no connections, so the exit code and the log depend on
// loading alone. The sender and the receiver share the name x to have something to pair on.
TEST(UtilityVornhost, EveryClassLoadsByName)
{
    testkit::HostRun host("utility_classes");
    ASSERT_EQ(host.Run(VORNHOST_EXE, "duration 0.01\n"
                                     "obj a vorn.send~ @name x\n"
                                     "obj b vorn.receive~ @name x\n"
                                     "obj c vorn.plus~\n"
                                     "obj d vorn.times~\n"
                                     "obj e vorn.rms~\n"
                                     "obj f vorn.fact2crit\n"
                                     "obj g vorn.delgen\n"
                                     "obj h vorn.rel2abs\n"
                                     "obj i vorn.abs2rel\n"
                                     "obj j vorn.converter\n"
                                     "obj k vorn.distance\n"),
              0)
        << host.Log();
    const std::string out = host.Log();
    // The exit code says nothing about pairing, so the log is searched for the receiver's own
    // report that it found the sender.
    EXPECT_NE(out.find("vorn.receive~: Attached to vorn.send~ x"), std::string::npos) << out;
}

TEST(UtilityVornhost, ExamplePatchRunsThroughTheBus)
{
    const std::string patch = testkit::ReadText(VORN_EXAMPLE_PATCH);
    // An empty patch has to stop the test here, since running it would prove nothing about the
    // bus.
    ASSERT_FALSE(patch.empty());
    testkit::HostRun host("utility_example");
    ASSERT_EQ(host.Run(VORNHOST_EXE, patch), 0) << host.Log();
    const std::string out = host.Log();
    // Matches only the start of the line and leaves the measured value open; the gain is checked
    // on the sound file below.
    EXPECT_NE(out.find("print meter.0: rms "), std::string::npos) << out;
    EXPECT_NE(out.find("print dist.2: float 90"), std::string::npos) << out;  // (2, 0, 0) against (0, 1, 0)
    maxhost::SoundFile sound;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("utility-demo.wav"), sound, reason)) << reason;
    // One vector late through the bus, then 0.25 x 10^-0.3 x 2.
    float peak = 0.f;
    for (long k = 64; k < sound.frames; ++k) peak = std::max(peak, std::fabs(sound.samples[static_cast<size_t>(k)]));
    // The expected peak is about 0.2506, so anything from roughly 0.2496 to 0.2516 passes.
    EXPECT_NEAR(peak, 0.5 * std::pow(10.0, -0.3), 1e-3);
    // Exact zeros, without a tolerance: the delayed first vector must hold no signal.
    for (long k = 0; k < 64; ++k) EXPECT_EQ(sound.samples[static_cast<size_t>(k)], 0.f);
}

}  // namespace
