// The example scene patch, run by the vornhost program as a user runs it.
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(VornVornHost, ExampleSceneRendersFourLoudspeakers)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vorn-scene-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(VORN_EXAMPLE_PATCH, folder / "vorn-scene.txt", fs::copy_options::overwrite_existing);

    const std::string log = (folder / "console.txt").string();
    const std::string command = std::string("\"") + VORNHOST_EXE + "\" -p \"" + VORN_TEST_EXTERNALS + "\" -q \"" +
                                (folder / "vorn-scene.txt").string() + "\" > \"" + log + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(log);
    std::stringstream console;
    console << in.rdbuf();
    EXPECT_NE(console.str().find("vorn.vorn~: sources processed: 2 / 2  (mono)"), std::string::npos) << console.str();

    maxhost::SoundFile sound;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile((folder / "vorn-scene.wav").string(), sound, reason)) << reason;
    EXPECT_EQ(sound.channels, 4);
    EXPECT_EQ(sound.frames, 4 * 48000);
    for (long c = 0; c < sound.channels; ++c) {
        double energy = 0;
        for (long k = 0; k < sound.frames; ++k) {
            const float v = sound.samples[static_cast<size_t>(k * sound.channels + c)];
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * v;
        }
        EXPECT_GT(energy, 1e-3) << "loudspeaker " << c + 1;  // the circling source passes every loudspeaker
    }
    fs::remove_all(folder);
}

}  // namespace
