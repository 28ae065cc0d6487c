// The example scene patch, run by the vornhost program as a user runs it.
#include "maxapi/MaxHost.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(VornVornHost, ExampleSceneRendersFourLoudspeakers)
{
    const std::string patch = testkit::ReadText(VORN_EXAMPLE_PATCH);
    ASSERT_FALSE(patch.empty());
    // The patch runs in a separate program, so the test sees its exit status, log text and the
    // sound file it writes, and reads them in that order: a failed run stops here with the log.
    testkit::HostRun host("vorn-scene");
    ASSERT_EQ(host.Run(VORNHOST_EXE, patch, "vorn-scene.txt"), 0) << host.Log();
    EXPECT_NE(host.Log().find("vorn.vorn~: sources processed: 2 / 2  (mono)"), std::string::npos) << host.Log();

    maxhost::SoundFile sound;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("vorn-scene.wav"), sound, reason)) << reason;
    EXPECT_EQ(sound.channels, 4);
    EXPECT_EQ(sound.frames, 4 * 48000);
    for (long c = 0; c < sound.channels; ++c) {
        double energy = 0;
        for (long k = 0; k < sound.frames; ++k) {
            // Samples are interleaved: with four channels, frame 2 of channel 3 is sample 2 * 4 +
            // 3 = 11.
            const float v = sound.samples[static_cast<size_t>(k * sound.channels + c)];
            // Fatal, because one NaN or infinity would spoil the energy sum and thus the
            // comparison after the loop.
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * v;
        }
        EXPECT_GT(energy, 1e-3) << "loudspeaker " << c + 1;  // the circling source passes every loudspeaker
    }
}

}  // namespace
