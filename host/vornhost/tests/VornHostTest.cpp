// vornhost end to end: the test external loaded as a module from a patch,
// attributes from box text, messages, presets and pattr, console and outlet
// printing, the perform routine on a sound file, errors with line numbers.
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string Folder(const std::string& name)
{
    std::string dir = ::testing::TempDir() + "/vornhost_" + name;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Result RunHost(const std::string& dir, const std::string& patchText, const std::string& options = "")
{
    const std::string patch = dir + "/patch.txt";
    std::ofstream(patch) << patchText;
    const std::string command = "cd '" + dir + "' && '" VORNHOST_EXE "' -p '" VORN_TEST_EXTERNALS "' " + options +
                                " patch.txt > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(dir + "/out.txt"), ReadAll(dir + "/err.txt")};
}

float InputSample(long channel, long frame)
{
    return 0.25f * static_cast<float>(frame % 100) / 100.f * (channel ? -1.f : 1.f);
}

void WriteInput(const std::string& path, long frames)
{
    maxhost::SoundFile file;
    file.samplerate = 8000;
    file.channels = 2;
    file.frames = frames;
    for (long i = 0; i < frames; ++i) {
        file.samples.push_back(InputSample(0, i));
        file.samples.push_back(InputSample(1, i));
    }
    std::string reason;
    ASSERT_TRUE(maxhost::WriteSoundFile(path, file, reason)) << reason;
}

const char* kPatchHead =
    "samplerate 8000\n"
    "vectorsize 64\n"
    "duration 0.2\n"
    "input in in.wav\n"
    "obj g vorntest.gain~ @numchannels 2 @gain 0.5\n"
    "output out out.wav 2\n"
    "connect in 0 g 0\n"
    "connect in 1 g 1\n"
    "connect g 0 out 0\n"
    "connect g 1 out 1\n"
    "print g 2\n";

TEST(VornHost, RunsTheExternalOnASoundFileWithTimedMessages)
{
    const std::string dir = Folder("run");
    WriteInput(dir + "/in.wav", 1600);
    Result r = RunHost(dir, std::string(kPatchHead) +
                                "at 0.01 g info\n"
                                "at 0.05 g gain 2   # from block 7 on (448 >= 400 samples)\n"
                                "at 0.1 g bang\n"
                                "at 0.15 g type invert\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vorntest.gain~: 2 channels, gain 0.500000, type plain\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("print g.2: gain 2\n"), std::string::npos) << r.out;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/out.wav", out, reason)) << reason;
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.frames, 1600);
    // 0.15 s = 1200 samples -> boundary 1216.
    for (long i = 0; i < out.frames; ++i) {
        const float gain = i < 448 ? 0.5f : (i < 1216 ? 2.f : -2.f);
        for (long c = 0; c < 2; ++c) {
            ASSERT_FLOAT_EQ(out.samples[static_cast<size_t>(i * 2 + c)], gain * InputSample(c, i)) << i << " " << c;
        }
    }
}

TEST(VornHost, PresetAndPattrRoundTripsRestoreAttributes)
{
    const std::string dir = Folder("presets");
    WriteInput(dir + "/in.wav", 1600);
    Result r = RunHost(dir, std::string(kPatchHead) +
                                "store 0 one\n"
                                "at 0.01 g gain 3\n"
                                "at 0.01 g weights 0.5 0.25 0 1\n"
                                "recall 0.02 one\n"
                                "at 0.03 g postattributes gain\n"
                                "at 0.04 g gain 1.5\n"
                                "getvalueof 0.05 g slot\n"
                                "at 0.06 g gain 0.25\n"
                                "setvalueof 0.07 g slot\n"
                                "at 0.08 g postattributes\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // After the recall the gain is 0.5 again; pattr brings back 1.5.
    EXPECT_NE(r.out.find("vorntest.gain~: gain : 0.500000 \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vorntest.gain~: 6 attributes (9 atoms) restored from the pattrstorage"), std::string::npos);
    EXPECT_NE(r.out.find("vorntest.gain~: found 6 attributes\n"), std::string::npos);
    EXPECT_NE(r.out.find("vorntest.gain~: gain : 1.500000 \n"), std::string::npos);
    EXPECT_NE(r.out.find("vorntest.gain~: weights : 1.000000 1.000000 1.000000 1.000000 \n"), std::string::npos);
    // The frozen count refuses the restore of its own value and keeps it.
    EXPECT_NE(r.out.find("vorntest.gain~: could not dynamically change number of channels"), std::string::npos);
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/out.wav", out, reason));
    const long frameAt = 600;  // 75 ms: after the pattr restore at 70 ms (boundary 576)
    EXPECT_FLOAT_EQ(out.samples[frameAt * 2], 1.5f * InputSample(0, frameAt));
}

TEST(VornHost, ProblemsAreReportedWithTheirLineNumbers)
{
    struct Case { const char* patch; int status; const char* text; };
    const Case cases[] = {
        {"duration 0.01\nobj a nosuch~\n", 1, "vornhost: line 2: no such object: nosuch~"},
        {"duration 0.01\nobj a vorntest.gain~\nconnect a 9 a 0\n", 1, "vornhost: line 3: no outlet 9 on a"},
        {"samplerate fast\n", 1, "vornhost: line 1: invalid samplerate fast"},
        {"frobnicate 1\n", 1, "vornhost: line 1: unknown command frobnicate"},
        {"input i missing.wav\n", 1, "vornhost: line 1: could not open sound file"},
        {"obj a vorntest.gain~\nobj a vorntest.gain~\n", 1, "vornhost: line 2: the name a is already used"},
        {"at 0 b bang\n", 1, "vornhost: line 1: no object named b"},
        {"obj a vorntest.gain~ @numchannels\n", 0, ""},
        {"obj a ../escape\n", 1, "vornhost: line 1: invalid class name \"../escape\""},
        {"duration 0.01\nobj a vorntest.gain~\nat 0 a frobnicate 2\n", 0, "vornhost: line 3: message \"frobnicate 2\" to a failed"},
        {"duration 0.01\nobj a vorntest.gain~\nat 0 a type sideways\n", 0, "vorntest.gain~: invalid type : sideways "},
    };
    const std::string dir = Folder("errors");
    for (const Case& c : cases) {
        Result r = RunHost(dir, std::string("duration 0.01\n") + c.patch);
        // The first line shifts every number by one.
        std::string expected = c.text;
        const size_t at = expected.find("line ");
        if (at != std::string::npos) {
            const int n = std::atoi(expected.c_str() + at + 5);
            expected.replace(at, 5 + std::to_string(n).size(), "line " + std::to_string(n + 1));
        }
        EXPECT_EQ(r.status, c.status) << c.patch << r.out;
        EXPECT_NE(r.out.find(expected), std::string::npos) << c.patch << "\n" << r.out;
    }
}

TEST(VornHost, ProgressLineForLongRuns)
{
    const std::string dir = Folder("progress");
    Result r = RunHost(dir, "samplerate 1000\nvectorsize 100\nduration 4\nsine s 10\noutput o o.wav 1\nconnect s 0 o 0\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("100% (4.0 of 4.0 s)"), std::string::npos) << r.err;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/o.wav", out, reason));
    ASSERT_EQ(out.frames, 4000);
    EXPECT_NEAR(out.samples[25], 1.0f, 1e-6f);  // sin(2 pi 10 * 25 / 1000)
    Result quiet = RunHost(dir, "duration 4\n", "-q -r 100");
    EXPECT_EQ(quiet.err.find('%'), std::string::npos);
}

TEST(VornHost, ReferencePageParsesAndListsAttributesInOrder)
{
    const std::string dir = Folder("xml");
    Result r = RunHost(dir, "duration 0.01\nobj g vorntest.gain~ @numchannels 2\nat 0 g generatexml\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string xml = dir + "/vorntest.gain~.ref.xml";
    ASSERT_EQ(std::system(("xmllint --noout '" + xml + "'").c_str()), 0);
    const std::string names = dir + "/names.txt";
    ASSERT_EQ(std::system(("xmllint --xpath '//attribute/name/text()' '" + xml + "' > '" + names + "'").c_str()), 0);
    EXPECT_EQ(ReadAll(names), "bypass\ngain\nmute\nnumchannels\ntype\nweights\n");
    const std::string text = ReadAll(xml);
    EXPECT_NE(text.find("<version>4.2.6 (Build Nov 15 2010)</version>"), std::string::npos);
    EXPECT_NE(text.find("<default>1.00</default>"), std::string::npos);
    EXPECT_NE(text.find("<enum>plain invert </enum>"), std::string::npos);
    EXPECT_NE(text.find("<method>\n<name>version</name>\n</method>"), std::string::npos);
    EXPECT_EQ(text.find("<name>getvalueof</name>"), std::string::npos);
}

TEST(VornHost, ModuleExportsOnlyItsEntryPoint)
{
    void* handle = ::dlopen(VORN_TEST_EXTERNALS "/vorntest.gain~.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(handle, "ext_main"), nullptr);
    for (const char* hidden : {"vorntest_gain_new", "tarnomax_common_symbols_init", "_tarnomax_common_symbols",
                               "_ZN8tarnomax12postdspstatusEPNS_15_TarnoMspObjectE"}) {
        EXPECT_EQ(::dlsym(handle, hidden), nullptr) << hidden;
    }
    ::dlclose(handle);
}

// A FLAC file whose header claims 2^31 - 1 frames of 8 channels, holding 100.
void WriteLyingFlac(const std::string& path)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 8;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames(100 * 8, 0.25f);
    sf_writef_float(sf, frames.data(), 100);
    sf_close(sf);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    char head[26];
    f.read(head, sizeof head);
    ASSERT_EQ(std::string(head, 4), "fLaC");
    // STREAMINFO: the low nibble of byte 21 and bytes 22..25 hold the total.
    head[21] = static_cast<char>(head[21] & 0xf0);
    const unsigned char total[4] = {0x7f, 0xff, 0xff, 0xff};
    f.seekp(21);
    f.put(head[21]);
    f.write(reinterpret_cast<const char*>(total), 4);
}

TEST(VornHost, SoundFilesAreReadForWhatTheyHoldNotWhatTheirHeaderClaims)
{
    const std::string dir = Folder("lying");
    WriteLyingFlac(dir + "/liar.flac");
    SF_INFO info{};
    SNDFILE* check = sf_open((dir + "/liar.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(check, nullptr);
    sf_close(check);
    ASSERT_EQ(info.frames, 2147483647);  // the claim reaches the reader
    Result r = RunHost(dir, "samplerate 8000\nduration 0.05\ninput in liar.flac\nbuffer b liar.flac\n"
                            "output out o.wav 8\nconnect in 0 out 0\nconnect in 7 out 7\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/o.wav", out, reason)) << reason;
    ASSERT_EQ(out.frames, 400);
    for (long i = 0; i < out.frames; ++i) {
        ASSERT_FLOAT_EQ(out.samples[static_cast<size_t>(i * 8 + 7)], i < 100 ? 0.25f : 0.f) << i;
    }
}

TEST(VornHost, EachOutputsPeakIsReportedAndFullScaleIsFlagged)
{
    const std::string dir = Folder("peaks");
    Result r = RunHost(dir, "samplerate 8000\nduration 0.1\nsine a 100 0.5\nsine b 100 1.5\n"
                            "output quiet q.wav 2\noutput loud l.wav 2\noutput none n.wav 1\n"
                            "connect a 0 quiet 0\nconnect a 0 loud 0\nconnect b 0 loud 1\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vornhost: peak of ./q.wav: -6.02 dBFS (0.5) on channel 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vornhost: peak of ./l.wav: +3.52 dBFS (1.5) on channel 2, beyond full scale\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vornhost: peak of ./n.wav: silent\n"), std::string::npos) << r.out;
}

}  // namespace
