// vornhost loads every utility object by class name and runs the example patch.
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int RunHost(const std::string& dir, const std::string& patch, std::string& out)
{
    const std::string command = "cd '" + dir + "' && '" VORNHOST_EXE "' -q -p '" VORN_TEST_EXTERNALS "' '" + patch +
                                "' > out.txt 2>&1";
    const int raw = std::system(command.c_str());
    out = ReadAll(dir + "/out.txt");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Folder(const std::string& name)
{
    const std::string dir = ::testing::TempDir() + "/utility_" + name;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

TEST(UtilityVornhost, EveryClassLoadsByName)
{
    const std::string dir = Folder("classes");
    std::ofstream(dir + "/patch.txt") << "duration 0.01\n"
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
                                         "obj k vorn.distance\n";
    std::string out;
    ASSERT_EQ(RunHost(dir, "patch.txt", out), 0) << out;
    EXPECT_NE(out.find("vorn.receive~: Attached to vorn.send~ x"), std::string::npos) << out;
}

TEST(UtilityVornhost, ExamplePatchRunsThroughTheBus)
{
    const std::string dir = Folder("example");
    std::ofstream(dir + "/patch.txt") << ReadAll(VORN_EXAMPLE_PATCH);
    std::string out;
    ASSERT_EQ(RunHost(dir, "patch.txt", out), 0) << out;
    EXPECT_NE(out.find("print meter.0: rms "), std::string::npos) << out;
    EXPECT_NE(out.find("print dist.2: float 90"), std::string::npos) << out;  // (2, 0, 0) against (0, 1, 0)
    maxhost::SoundFile sound;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/utility-demo.wav", sound, reason)) << reason;
    // One vector late through the bus, then 0.25 x 10^-0.3 x 2.
    float peak = 0.f;
    for (long k = 64; k < sound.frames; ++k) peak = std::max(peak, std::fabs(sound.samples[static_cast<size_t>(k)]));
    EXPECT_NEAR(peak, 0.5 * std::pow(10.0, -0.3), 1e-3);
    for (long k = 0; k < 64; ++k) EXPECT_EQ(sound.samples[static_cast<size_t>(k)], 0.f);
}

}  // namespace
