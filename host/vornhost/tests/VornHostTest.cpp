// vornhost end to end: the test external loaded as a module from a patch,
// attributes from box text, messages, presets and pattr, console and outlet
// printing, the perform routine on a sound file, errors with line numbers.
#include "maxapi/MaxHost.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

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
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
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

// 2.007 s and 2.011 s are vector boundaries at 8000 Hz and 8 frames, but come
// out a hair after them in milliseconds; 2.0135 s is between two boundaries.
TEST(VornHost, TimedLinesOnAVectorBoundaryLandOnIt)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    WriteInput(dir + "/in.wav", 16400);
    std::string patch = kPatchHead;
    patch.replace(patch.find("vectorsize 64"), 13, "vectorsize 8");
    patch.replace(patch.find("duration 0.2"), 12, "duration 2.05");
    Result r = RunHost(dir, patch +
                                "at 2.007 g gain 2\n"
                                "at 2.011 g gain 3\n"
                                "at 2.0135 g gain 4\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/out.wav", out, reason)) << reason;
    ASSERT_EQ(out.frames, 16400);
    for (long i = 16000; i < out.frames; ++i) {
        const float gain = i < 16056 ? 0.5f : (i < 16088 ? 2.f : (i < 16112 ? 3.f : 4.f));
        ASSERT_FLOAT_EQ(out.samples[static_cast<size_t>(i * 2)], gain * InputSample(0, i)) << i;
    }
    // On the last vector's boundary: delivered there, not said to be dropped.
    patch.replace(patch.find("duration 2.05"), 13, "duration 2.012");
    r = RunHost(dir, patch + "at 2.011 g gain 3\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("not delivered"), std::string::npos) << r.out;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/out.wav", out, reason)) << reason;
    ASSERT_EQ(out.frames, 16096);
    for (long i = 16080; i < out.frames; ++i) {
        ASSERT_FLOAT_EQ(out.samples[static_cast<size_t>(i * 2)], (i < 16088 ? 0.5f : 3.f) * InputSample(0, i)) << i;
    }
}

// The last vector of 0.2 s at 8000 Hz starts at 0.192 s: a line timed after
// it has no boundary left and is said to be dropped.
TEST(VornHost, TimedLinesAfterTheLastVectorAreNoted)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    WriteInput(dir + "/in.wav", 1600);
    Result r = RunHost(dir, std::string(kPatchHead) +
                                "at 0.192 g bang\n"
                                "at 0.1921 g bang\n"
                                "store 1e300 a\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("print g.2: gain 0.5"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("line 12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vornhost: line 13: not delivered, 0.1921 s is after the last vector of the run (at 0.192 s)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("vornhost: line 14: not delivered, 1e+300 s is after"), std::string::npos) << r.out;
}

// A repeated connect line names the cord already made: the patch keeps one
// cord, so the signal is not doubled.
TEST(VornHost, ARepeatedCordStaysOneCord)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    WriteInput(dir + "/in.wav", 1600);
    Result r = RunHost(dir, std::string(kPatchHead) +
                                "connect in 0 g 0\n"
                                "connect g 1 out 1\n"
                                "connect g 1 out 0\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vornhost: line 12: the same cord is on line 7 already; it stays one cord\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vornhost: line 13: the same cord is on line 10 already; it stays one cord\n"), std::string::npos) << r.out;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/out.wav", out, reason)) << reason;
    ASSERT_EQ(out.frames, 1600);
    for (long i = 0; i < out.frames; ++i) {
        ASSERT_FLOAT_EQ(out.samples[static_cast<size_t>(i * 2)], 0.5f * (InputSample(0, i) + InputSample(1, i))) << i;
        ASSERT_FLOAT_EQ(out.samples[static_cast<size_t>(i * 2 + 1)], 0.5f * InputSample(1, i)) << i;
    }
}

TEST(VornHost, PresetAndPattrRoundTripsRestoreAttributes)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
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

// A pattr state is values only, in attribute-name order: restored into an
// object of another class it set whatever attributes fell at those places
// (vorn.times~'s channel count became vorn.plus~'s offset). A slot no
// getvalueof filled says so, rather than "nothing to restore", and each
// kind of slot points to the line that takes it.
TEST(VornHost, APattrSlotRestoresOnlyIntoItsOwnClass)
{
    const vorntest::ScratchFolder scratch;
    Result r = RunHost(scratch.Dir(),
                       "duration 0.05\n"
                       "obj t vorn.times~ @gain 2\n"
                       "obj u vorn.times~\n"
                       "obj p vorn.plus~ @offset 3\n"
                       "getvalueof 0 t slot\n"
                       "setvalueof 0.01 p slot\n"
                       "setvalueof 0.01 u slot\n"
                       "store 0.01 preset\n"
                       "setvalueof 0.015 u preset\n"
                       "setvalueof 0.015 u empty\n"
                       "recall 0.015 slot\n"
                       "at 0.02 p postattributes offset\n"
                       "at 0.02 u postattributes gain\n",
                       "-p '" VORN_BUILT_EXTERNALS "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("vornhost: line 6: slot slot holds the state of t, a vorn.times~, not of a vorn.plus~; p is "
                       "unchanged\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("vornhost: line 9: no getvalueof has filled slot preset (it names a stored preset: recall "
                       "it); u is unchanged\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("vornhost: line 10: no getvalueof has filled slot empty; u is unchanged\n"), std::string::npos)
        << all;
    EXPECT_NE(all.find("vornhost: line 11: no preset slot (it names a getvalueof slot: setvalueof takes it)\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("vorn.plus~: offset : 3.000000 \n"), std::string::npos) << all;
    EXPECT_NE(all.find("vorn.times~: gain : 2.000000 \n"), std::string::npos) << all;
}

TEST(VornHost, ProblemsAreReportedWithTheirLineNumbers)
{
    struct Case { const char* patch; int status; const char* text; };
    const Case cases[] = {
        {"duration 0.01\nobj a nosuch~\n", 1, "vornhost: line 2: no such object: nosuch~\n"},
        {"duration 0.01\nobj a vorntest.gain\n", 1, "vornhost: line 2: no such object: vorntest.gain (did you mean vorntest.gain~?)"},
        {"duration 0.01\nobj a vorntest.gain~\nconnect a 9 a 0\n", 1, "vornhost: line 3: no outlet 9 on a"},
        // Past the range of a long: not clamped and then reported as an outlet never written.
        {"duration 0.01\nobj a vorntest.gain~\nconnect a 99999999999999999999 a 0\n", 1,
         "vornhost: line 3: connect needs: from outlet to inlet"},
        {"obj a vorntest.gain~\nprint a -99999999999999999999\n", 1, "vornhost: line 2: print needs a name and an outlet"},
        {"sine s 1\noutput o o.wav 2\nconnect s 0 o 2\n", 1, "vornhost: line 3: no inlet 2 on o (its inlets are 0 to 1)\n"},
        // A mono file taken for stereo: the count it has is said, as for inlets.
        {"sine s 1\noutput o o.wav 2\nconnect s 1 o 1\n", 1, "vornhost: line 3: no outlet 1 on s (its outlets are 0 to 0)\n"},
        {"output o o.wav 1\nprint o 0\n", 1, "vornhost: line 2: no outlet 0 on o (it has no outlets)\n"},
        {"sine s 1\noutput o o.wav 2\nconnect s 0 o -1\n", 1, "vornhost: line 3: no inlet -1 on o (its inlets are 0 to 1)\n"},
        {"obj g vorntest.gain~ @numchannels 2\nconnect g 2 g 5\n", 1,
         "vornhost: line 2: no inlet 5 on g (its inlets are 0 to 1)\n"},
        {"samplerate fast\n", 1, "vornhost: line 1: invalid samplerate fast (1 to 768000 Hz)"},
        {"vectorsize 10000\n", 1, "vornhost: line 1: invalid vector size 10000 (a whole number of frames, 1 to 8192)"},
        {"duration 0\n", 1, "vornhost: line 1: invalid duration 0 (more than 0, up to 86400 s)"},
        // Not a frame at the run's rate: refused, not an empty output said to be "silent".
        {"samplerate 8000\nduration 0.00005\nsine s 1\noutput o o.wav 1\nconnect s 0 o 0\n", 1,
         "vornhost: a duration of 5e-05 s is less than one sample at 8000 Hz (1 / 8000 s)\n"},
        {"frobnicate 1\n", 1, "vornhost: line 1: unknown command frobnicate"},
        // Likely the wrong file: said, not a silent run of nothing.
        {"# samplerate 48000\n\n", 0,
         "vornhost: patch.txt has no obj, input, capture, sine, noise, impulse or output line: the run plays and writes nothing\n"},
        // Lines ended by a carriage return alone, as old Mac editors write them, are lines.
        {"sine s 1\routput o o.wav 1\r\rconnect s 0 o 0\rfrobnicate\r", 1, "vornhost: line 4: unknown command frobnicate\n"},
        {"path externals.typo\n", 1, "vornhost: line 1: no such folder externals.typo"},
        {"filepath sounds.typo\ninput i in.wav\n", 1, "vornhost: line 1: no such folder sounds.typo\n"},
        // A WAV file under another type's name is not what was asked for.
        {"output o o.flac 1\n", 1, "vornhost: line 1: outputs are WAV files: o.flac would be a WAV file named .flac (name it .wav)"},
        {"output o sub.d/O.AIFF 1\n", 1, "would be a WAV file named .aiff"},
        {"output o o.wav.txt 1\n", 0, ""},
        {"sine s 1\nprint s 0\n", 0, "vornhost: line 2: outlet 0 of s is a signal outlet; print shows only messages"},
        // Like a cord or an at line, a print line may come before its object.
        {"print g 2\nobj g vorntest.gain~ @numchannels 2 @gain 0.5\nat 0 g bang\n", 0, "print g.2: gain 0.5\n"},
        {"print g 3\nobj g vorntest.gain~ @numchannels 1\n", 1, "vornhost: line 1: no outlet 3 on g"},
        {"print h 0\nobj g vorntest.gain~\n", 1, "vornhost: line 1: no object named h"},
        {"snapshot 0 o pic.JPG\n", 1, "vornhost: line 1: snapshots are PNG pictures: pic.JPG would be a PNG picture named .jpg (name it .png)"},
        {"input i missing.wav\n", 1, "vornhost: line 1: could not open sound file"},
        // A file name with spaces needs its quotes, both of them.
        {"input i my take.wav\n", 1, "vornhost: line 1: input needs a name and a sound file (a name with spaces goes in double quotes)\n"},
        {"buffer b \"my take.wav\n", 1, "vornhost: line 1: buffer needs a name and a sound file (a double quote is not closed)\n"},
        {"output o my out.wav 1\n", 1, "1 to 256 channels (a name with spaces goes in double quotes)\n"},
        {"output o x.wav\n", 1, "vornhost: line 1: output needs a name, a sound file and 1 to 256 channels\n"},
        {"obj a vorntest.gain~\nobj a vorntest.gain~\n", 1, "vornhost: line 2: the name a is already used"},
        // A refused name leaves no object behind (the sanitizer build counts leaks).
        {"sine a 1\nsine a 2\n", 1, "vornhost: line 2: the name a is already used"},
        {"output o o.wav 1\ninput o o.wav\n", 1, "vornhost: line 2: the name o is already used"},
        {"noise n\noutput n o.wav 1\n", 1, "vornhost: line 2: the name n is already used"},
        // Amplitudes past the float range would write inf; seeds must become integers.
        {"noise n -1e300\n", 1, "vornhost: line 1: invalid amplitude -1e300"},
        {"sine s 440 1e39\n", 1, "vornhost: line 1: invalid amplitude 1e39"},
        {"impulse i 0.001 4e38\n", 1, "vornhost: line 1: invalid amplitude 4e38"},
        {"noise n 0.5 -5\n", 1, "vornhost: line 1: invalid seed -5"},
        {"noise n 0.5 1e30\n", 1, "vornhost: line 1: invalid seed 1e30"},
        {"noise n 0.5 1.5\n", 1, "vornhost: line 1: invalid seed 1.5 (a whole number, 0 or more)"},
        {"noise n 3e38 7\n", 0, ""},
        {"impulse i -0.5\n", 1, "vornhost: line 1: invalid period -0.5 (seconds, more than 0; 0 or none: once)\n"},
        {"at 0 b bang\n", 1, "vornhost: line 1: no object named b"},
        // A time written as a word is named, so the line does not read as one with a word left out.
        {"at 0,5 b bang\n", 1, "vornhost: line 1: at needs a time in seconds and a target (0,5 is not a number of seconds, 0 or more)\n"},
        {"at b bang\n", 1, "vornhost: line 1: at needs a time in seconds and a target (b is not a number of seconds, 0 or more)\n"},
        {"store 1s 1\n", 1, "vornhost: line 1: store needs a time and a slot (1s is not a number of seconds, 0 or more)\n"},
        {"setvalueof -2 a s\n", 1, "vornhost: line 1: setvalueof needs a time, an object and a slot (-2 is not a number"},
        {"recall 1\n", 1, "vornhost: line 1: recall needs a time and a slot\n"},
        {"obj a vorntest.gain~\nat 0 a\n", 1, "vornhost: line 2: at needs a message after the target"},
        {"obj a vorntest.gain~\nat 0 a inlet 1\n", 1, "vornhost: line 2: at needs a message after the target"},
        {"obj a vorntest.gain~ @numchannels\n", 0, ""},
        // A blank after the @ names no attribute; "no attribute " alone said nothing.
        {"obj a vorntest.gain~ @ gain 2\n", 0, "vorntest.gain~: an @ without an attribute name after it (write @name values)\n"},
        {"obj a ../escape\n", 1, "vornhost: line 1: invalid class name \"../escape\""},
        {"duration 0.01\nobj a vorntest.gain~\nat 0 a frobnicate 2\n", 0, "vornhost: line 3: message \"frobnicate 2\" to a failed"},
        {"duration 0.01\nobj a vorntest.gain~\nat 0 a type sideways\n", 0, "vorntest.gain~: invalid type : sideways "},
    };
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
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
    // The patch starts after a byte-order mark, as some editors write one.
    Result r = RunHost(dir, "\xEF\xBB\xBF" "duration 0.01\nsine s 10\noutput o o.wav 1\nconnect s 0 o 0\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/o.wav"));
}

// Files beside the patch are found whatever the working folder and however
// the patch is named.
TEST(VornHost, FilesBesideARelativelyNamedPatchAreFound)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    ::mkdir((dir + "/p").c_str(), 0755);
    ::mkdir((dir + "/elsewhere").c_str(), 0755);
    std::ofstream(dir + "/p/set.hrtf") << "data";
    std::ofstream(dir + "/p/patch.txt") << "duration 0.01\nobj g vorntest.gain~\nat 0 g locate set.hrtf\n";
    for (const char* how : {"../p/patch.txt", "./../p//patch.txt"}) {
        const std::string command = "cd '" + dir + "/elsewhere' && '" VORNHOST_EXE "' -p '" VORN_TEST_EXTERNALS "' " +
                                    how + " > out.txt 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << how;
        const std::string out = ReadAll(dir + "/elsewhere/out.txt");
        char real[PATH_MAX];
        ASSERT_NE(::realpath((dir + "/p").c_str(), real), nullptr);
        EXPECT_NE(out.find("vorntest.gain~: found " + std::string(real) + "/set.hrtf\n"), std::string::npos) << how << "\n" << out;
    }
}

TEST(VornHost, FileNamesWithSpacesAreGivenInDoubleQuotes)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    ::mkdir((dir + "/my sounds").c_str(), 0755);
    WriteInput(dir + "/my sounds/in put.wav", 800);
    Result r = RunHost(dir, "samplerate 8000\nduration 0.05\ninput in \"my sounds/in put.wav\"\n"
                            "buffer b \"my sounds/in put.wav\"\nfilepath \"my sounds\"\n"
                            "output out \"my sounds/out file.wav\" 2\nconnect in 0 out 0\nconnect in 1 out 1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open((dir + "/my sounds/out file.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);
    EXPECT_EQ(frames[2 * 10], InputSample(0, 10));
    EXPECT_EQ(frames[2 * 10 + 1], InputSample(1, 10));
    // An unclosed quote is an ordinary word: the line is refused as malformed.
    r = RunHost(dir, "duration 0.01\ninput in \"my sounds/in put.wav\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("line 2: input needs a name and a sound file"), std::string::npos) << r.out;
}

// A patch that cannot be read stops with a message and status 1, without
// reading an endless file whole.
TEST(VornHost, UnreadablePatchesAreRefused)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    std::ofstream(dir + "/long.txt") << "duration 0.01\nsine s " << std::string(70000, '1') << "\n";
    std::ofstream(dir + "/binary.txt") << "duration 0.01\nsine s 1" << '\0' << "\n";
    ::mkdir((dir + "/folder").c_str(), 0755);
    WriteInput(dir + "/take.wav", 100);
    struct Case { std::string patch; std::string text; };
    const Case cases[] = {
        {"/dev/zero", "vornhost: line 1: not text (a zero byte)"},
        {dir + "/folder", "vornhost: cannot read patch " + dir + "/folder: it is a folder"},
        {dir + "/long.txt", "vornhost: line 2: longer than 65536 characters"},
        {dir + "/binary.txt", "vornhost: line 2: not text (a zero byte)"},
        {dir + "/take.wav", "vornhost: " + dir + "/take.wav is a sound file, not a patch (a patch plays it with a line such as: input in take.wav)\n"},
        {dir + "/missing.txt", "vornhost: cannot open patch " + dir + "/missing.txt: No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string command = "timeout 60 '" VORNHOST_EXE "' -p '" VORN_TEST_EXTERNALS "' '" + c.patch +
                                    "' > '" + dir + "/out.txt' 2>&1";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.patch;
        EXPECT_NE(ReadAll(dir + "/out.txt").find(c.text), std::string::npos) << c.patch << "\n" << ReadAll(dir + "/out.txt");
    }
}

// An output never replaces the patch, a file the patch reads, or another output.
TEST(VornHost, OutputsMayNotOverwriteWhatThePatchReads)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    WriteInput(dir + "/in.wav", 100);
    const std::string head = "duration 0.01\nsine s 1\n";
    struct Case { const char* lines; const char* text; };
    const Case cases[] = {
        {"output o patch.txt 1\n", "vornhost: line 4: the output would overwrite the patch file"},
        {"output o ./in.wav 1\ninput i in.wav\n", "vornhost: line 4: the output would overwrite "},
        {"buffer b in.wav\noutput o in.wav 1\n", "read on line 4"},
        {"output o x.wav 1\noutput p ./x.wav 1\n", "vornhost: line 5: the output "},
    };
    for (const Case& c : cases) {
        Result r = RunHost(dir, "duration 0.01\n" + head + c.lines);
        EXPECT_EQ(r.status, 1) << c.lines;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.lines << "\n" << r.out;
        EXPECT_EQ(ReadAll(dir + "/patch.txt"), "duration 0.01\n" + head + c.lines);
        maxhost::SoundFile in;
        std::string reason;
        ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/in.wav", in, reason)) << c.lines;
        EXPECT_EQ(in.frames, 100);
    }
}

// An output that cannot be written stops the run before any output file is
// opened, so the files an earlier run wrote stay whole; a write that fails
// midway says so once and how much the file holds.
TEST(VornHost, OutputsThatCannotBeWrittenSayWhyAndSpareTheOthers)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string head = "duration 0.5\nsine s 440 0.5\noutput a a.wav 1\nconnect s 0 a 0\n";
    ASSERT_EQ(RunHost(dir, head).status, 0);
    std::filesystem::create_directory(dir + "/folder");
    struct Case { const char* line; const char* text; };
    const Case cases[] = {
        {"output b nowhere/b.wav 1\n", "vornhost: line 5: cannot write nowhere/b.wav: there is no folder "},
        {"output b folder 1\n", "vornhost: line 5: cannot write folder: Is a directory\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunHost(dir, head + c.line + "output c c.wav 1\n");
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.line << r.out;
        maxhost::SoundFile a;
        std::string reason;
        ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/a.wav", a, reason)) << reason;
        EXPECT_EQ(a.frames, 22050) << c.line;
        EXPECT_FALSE(std::filesystem::exists(dir + "/c.wav")) << c.line;
    }

    // A file size limit stands for a full disk.
    std::ofstream(dir + "/patch.txt") << head;
    const std::string command = "cd '" + dir + "' && trap '' XFSZ && ulimit -f 20 && '" VORNHOST_EXE "' -p '" VORN_TEST_EXTERNALS
                                "' patch.txt > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string out = ReadAll(dir + "/out.txt");
    EXPECT_NE(out.find("vornhost: writing " + dir + "/a.wav failed: System error : File too large.\nvornhost: " + dir +
                       "/a.wav holds only the "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("vornhost: \n"), std::string::npos) << out;
}

// A short FLAC whose header claims 2^36 - 1 frames is read for what it holds.
TEST(VornHost, SoundFileHeadersClaimingHoursAreNotTrusted)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 2 -b 16 '" + dir + "/short.flac' synth 0.01 sine 440 gain -6").c_str()), 0);
    std::string bytes = ReadAll(dir + "/short.flac");
    ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
    bytes[21] = static_cast<char>(bytes[21] | 0x0f);  // the total-samples field of STREAMINFO
    for (int i = 22; i < 26; ++i) bytes[i] = static_cast<char>(0xff);
    std::ofstream(dir + "/claims.flac", std::ios::binary) << bytes;
    Result r = RunHost(dir, "samplerate 8000\nduration 0.02\ninput i claims.flac\nbuffer b claims.flac\n"
                            "output o o.wav 2\nconnect i 0 o 0\nconnect i 1 o 1\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/o.wav", out, reason)) << reason;
    ASSERT_EQ(out.frames, 160);
    float peak = 0;
    for (long i = 0; i < 80 * 2; ++i) peak = std::max(peak, std::fabs(out.samples[static_cast<size_t>(i)]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);  // the 80 frames the file holds, then silence
    for (long i = 80 * 2; i < 160 * 2; ++i) ASSERT_EQ(out.samples[static_cast<size_t>(i)], 0.f) << i;
}

// A FLAC whose decoder fails midway: a buffer took the first part without a word (the
// reader's next call cleared the error), an input says so at the point of failure.
TEST(VornHost, ASoundFileThatFailsMidwayIsNotTakenForItsFirstPart)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    ASSERT_EQ(std::system(("sox -n -r 48000 -b 16 '" + dir + "/good.flac' synth 2 sine 440 gain -6").c_str()), 0);
    std::string bytes = ReadAll(dir + "/good.flac");
    ASSERT_GT(bytes.size(), 20000u);
    std::fill(bytes.begin() + long(bytes.size() / 2), bytes.begin() + long(bytes.size() / 2) + 2000, '\0');
    std::ofstream(dir + "/bad.flac", std::ios::binary) << bytes;
    const std::pair<std::string, std::string> cases[] = {
        {"buffer b bad.flac\n", "vornhost: line 1: could not read " + dir + "/bad.flac after "},
        {"input i bad.flac\noutput o o.wav 1\nconnect i 0 o 0\n", "vornhost: reading " + dir + "/bad.flac failed: "},
    };
    for (const auto& [lines, said] : cases) {
        const Result r = RunHost(dir, lines + "samplerate 48000\nduration 2.1\n");
        EXPECT_EQ(r.status, 1) << lines << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(said), std::string::npos) << lines << r.out << r.err;
    }
    // A buffer is read whole at load, whatever the run's length; an input only as far as it plays.
    EXPECT_EQ(RunHost(dir, "buffer b bad.flac\nduration 0.1\n").status, 1);
    EXPECT_EQ(RunHost(dir, "buffer b good.flac\nduration 0.1\n").status, 0);
}

Result RunCommand(const std::string& dir, const std::string& arguments);

TEST(VornHost, HelpGoesToStandardOutput)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    Result r = RunHost(dir, "", "--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: vornhost", 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // A usage error says what was wrong before the usage.
    r = RunHost(dir, "", "other.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("vornhost: one patch file at a time, not other.txt and patch.txt\nusage: vornhost", 0), 0u) << r.err;
    r = RunCommand(dir, "patch.txt --describe vorntest.gain~");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("vornhost: --describe takes no patch file, not patch.txt\nusage: vornhost", 0), 0u) << r.err;
    // "--" ends the options, so a patch whose name starts with "-" can be run; other
    // slips are named before the usage.
    std::ofstream(dir + "/-odd.txt") << "duration 0.01\n";
    r = RunCommand(dir, "-q -- -odd.txt");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::pair<const char*, const char*> slips[] = {
        {"-", "vornhost: a patch is read from a file, not from standard input (-)\nusage: vornhost"},
        {"''", "vornhost: the patch file name is empty\nusage: vornhost"},
        {"--duration=2 patch.txt", "vornhost: unknown option --duration=2 (write --duration 2)\nusage: vornhost"},
        {"-p -q patch.txt", "vornhost: -p needs a folder\nusage: vornhost"},
        {"--live --jack-name --connect patch.txt", "vornhost: --jack-name needs a name of 1 to 60 characters\n"},
        {"patch.txt -- -odd.txt", "vornhost: one patch file at a time, not patch.txt and -odd.txt\nusage: vornhost"},
    };
    for (const auto& [arguments, text] : slips) {
        r = RunCommand(dir, arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_EQ(r.err.rfind(text, 0), 0u) << arguments << "\n" << r.err;
    }
    for (const char* options : {"-d 2 --describe", "-r 48000 --describe", "--live --describe", "--describe -d 2",
                                "--describe --live"}) {
        r = RunCommand(dir, std::string(options) + " vorntest.gain~");
        EXPECT_EQ(r.status, 2) << options;
        EXPECT_EQ(r.err, "vornhost: --describe makes no run: -r, -v, -d and --live go with a patch file\n") << options;
    }
    // No class starts with "-": options after --describe are options, not a class to look for.
    r = RunCommand(dir, "--describe -q -p '" VORN_TEST_EXTERNALS "' vorntest.gain~ @numchannels 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("vorntest.gain~: test gain for the host\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  1 (signal): output2\n"), std::string::npos) << r.out;
    // A mistyped externals folder is named, not left to show as every class missing.
    r = RunHost(dir, "", "-p externals.typo");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vornhost: -p externals.typo: no such folder\n");
    // -p replaces the default folder: one without any externals is said to be so.
    std::filesystem::create_directory(dir + "/empty");
    std::ofstream(dir + "/patch.txt") << "obj p vorn.pan~\n";
    r = RunCommand(dir, "-p empty patch.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vornhost: line 1: no such object: vorn.pan~ (there are no externals in empty)\n");
    r = RunCommand(dir, "-p empty --describe vorn.pan~");
    EXPECT_EQ(r.err, "vornhost: no such object: vorn.pan~ (there are no externals in empty)\n");
}

// Options whose number is not one, "nan" among them, are usage errors: they
// must not reach the run (a rate of nan, a run of some other length).
TEST(VornHost, OptionNumbersThatAreNotNumbersAreUsageErrors)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string patch = "duration 0.1\nsine s 10\noutput o o.wav 1\nconnect s 0 o 0\n";
    for (const char* options : {"-d nan", "-d -nan", "-r nan", "-v nan", "-d inf", "-r 1e999", "-d 1x"}) {
        SCOPED_TRACE(options);
        const Result r = RunHost(dir, patch, options);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("vornhost: ", 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/o.wav"));
    }
    // A number out of range is named with the range it should be in.
    const std::pair<const char*, const char*> ranges[] = {
        {"-r 0", "vornhost: invalid sample rate 0 (1 to 768000 Hz)\n"},
        {"-v 64.5", "vornhost: invalid vector size 64.5 (a whole number of frames, 1 to 8192)\n"},
        {"-d -1", "vornhost: invalid duration -1 (more than 0, up to 86400 s)\n"},
    };
    for (const auto& [options, text] : ranges) {
        const Result r = RunHost(dir, patch, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, text);
    }
}

TEST(VornHost, ProgressLineForLongRuns)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    Result r = RunHost(dir, "samplerate 1000\nvectorsize 100\nduration 4\nsine s 10\noutput o o.wav 1\nconnect s 0 o 0\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("100% (4.0 of 4.0 s)"), std::string::npos) << r.err;
    // A last vector past the end: the line counts the run's seconds, not the vector's.
    const Result past = RunHost(dir, "samplerate 10\nvectorsize 64\nduration 100\noutput o p.wav 1\n");
    ASSERT_EQ(past.status, 0) << past.out << past.err;
    EXPECT_NE(past.err.find("100% (100.0 of 100.0 s)"), std::string::npos) << past.err;
    maxhost::SoundFile out;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/o.wav", out, reason));
    ASSERT_EQ(out.frames, 4000);
    EXPECT_NEAR(out.samples[25], 1.0f, 1e-6f);  // sin(2 pi 10 * 25 / 1000)
    Result quiet = RunHost(dir, "duration 4\n", "-q -r 100");
    EXPECT_EQ(quiet.err.find('%'), std::string::npos);
}

// vornhost on dir/patch.txt, its standard output and error into one pipe
// whose reading end is left in output; -1 when it cannot start.
pid_t StartHostOnPatch(const std::string& dir, const char* externals, int& output)
{
    int ends[2];
    if (pipe(ends) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        close(ends[0]);
        close(ends[1]);
        if (chdir(dir.c_str()) == 0) execl(VORNHOST_EXE, VORNHOST_EXE, "-p", externals, "patch.txt", (char*)nullptr);
        _exit(127);
    }
    close(ends[1]);
    output = ends[0];
    if (pid < 0) close(output);
    return pid;
}

// Ctrl-C (or a kill) in the middle of a long offline run: the outputs are
// closed on the frames run so far, their headers saying so, and the status
// tells the run did not do all it was asked. Killed outright, the file's
// header still claimed no frames at all.
TEST(VornHost, AnInterruptedRunClosesItsOutputsOnWhatWasRun)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const vorntest::ScratchFolder scratch;
        const std::string dir = scratch.Dir();
        std::ofstream(dir + "/patch.txt") << "samplerate 100\nvectorsize 1\nduration 86400\nsine s 1\n"
                                             "output o o.wav 1\nconnect s 0 o 0\n";
        int output = -1;
        const pid_t pid = StartHostOnPatch(dir, VORN_TEST_EXTERNALS, output);
        ASSERT_GE(pid, 0);
        // The first progress line (standard error; console lines are on standard
        // output, into the same pipe) says the run has started.
        std::string text;
        char buffer[256];
        ssize_t n;
        bool signalled = false;
        while ((n = read(output, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            if (!signalled && text.find('%') != std::string::npos) {
                kill(pid, sig);
                signalled = true;
            }
        }
        close(output);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(text.find("vornhost: interrupted after "), std::string::npos) << text;
        maxhost::SoundFile out;
        std::string reason;
        ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/o.wav", out, reason)) << reason;
        EXPECT_GT(out.frames, 0);
        EXPECT_LT(out.frames, 8640000);
        // The header accounts for every frame in the file.
        EXPECT_LT(static_cast<long>(std::filesystem::file_size(dir + "/o.wav")) - 4 * out.frames, 200);
        if (out.frames > 25) {
            EXPECT_NEAR(out.samples[25], 1.0f, 1e-6f);  // sin(2 pi * 25 / 100)
        }
    }
}

// A run held inside an object (here a set read from a pipe nobody writes)
// never reaches the flag the first signal raises: the second one ends it.
TEST(VornHost, ASecondStopSignalEndsARunHeldInAnObject)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds a signal's handler until the blocked open returns";
#endif
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    ASSERT_EQ(mkfifo((dir + "/set.hrtf").c_str(), 0644), 0);
    std::ofstream(dir + "/patch.txt") << "duration 10\nsine s 440 0.5\nobj pan vorn.pan~ @type binaural @numoutputs 2\n"
                                         "output o o.wav 2\nconnect s 0 pan 0\nconnect pan 0 o 0\nconnect pan 1 o 1\n"
                                         "at 0 pan load set.hrtf\n";
    int output = -1;
    const pid_t pid = StartHostOnPatch(dir, VORN_BUILT_EXTERNALS, output);
    ASSERT_GE(pid, 0);
    usleep(500000);
    kill(pid, SIGINT);
    usleep(300000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still held
    kill(pid, SIGINT);
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the second signal did not end the run";
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(output);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_NE(text.find("a second stop signal: ending at once"), std::string::npos) << text;
}

TEST(VornHost, ReferencePageParsesAndListsAttributesInOrder)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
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

Result RunCommand(const std::string& dir, const std::string& arguments)
{
    const std::string command = "cd '" + dir + "' && '" VORNHOST_EXE "' " + arguments + " > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(dir + "/out.txt"), ReadAll(dir + "/err.txt")};
}

TEST(VornHost, DescribeShowsAttributesMessagesAndAssistTexts)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    Result r = RunCommand(dir, "-p '" VORN_TEST_EXTERNALS "' --describe vorntest.gain~ @numchannels 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "vorntest.gain~: test gain for the host\n"
              "version 4.2.6 (Build Nov 15 2010)\n"
              "\n"
              "attributes:\n"
              "  bypass (long, 0 .. 1, default 0): bypass dsp\n"
              "      bypasses signal processing. behavior depends on the number of inlets/outlets\n"
              "  gain (float32, 0 .. 4, lin, default 1): linear gain\n"
              "      gain applied to every channel\n"
              "  mute (long, 0 .. 1, default 0): mute dsp\n"
              "      enables/disables signal processing. ensures zero signals out when muted\n"
              "  numchannels (long, 1 .. 8, default 1): number of channels\n"
              "  type (symbol, default plain): processing type\n"
              "      one of: plain invert\n"
              "  weights (float32, default 1 1 1 1): channel weights\n"
              "\n"
              "messages:\n"
              "  version: no arguments\n"
              "  postattributes: [attribute]\n"
              "  dump: [attribute]\n"
              "  postdspstatus: no arguments\n"
              "  reset: [attribute]\n"
              "  bang: no arguments\n"
              "  info: no arguments\n"
              "  locate: symbol\n"
              "\n"
              "inlets:\n"
              "  0: input1\n"
              "  1: input2\n"
              "\n"
              "outlets:\n"
              "  0 (signal): output1\n"
              "  1 (signal): output2\n"
              "  2\n"
              "  3\n");
    r = RunCommand(dir, "-p '" VORN_TEST_EXTERNALS "' --describe");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vorntest.gain~  test gain for the host\n");
    // A typo is answered with the class it likely meant, else with where the list is.
    r = RunCommand(dir, "-p '" VORN_TEST_EXTERNALS "' --describe vorntest.gian~");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: no such object: vorntest.gian~ (did you mean vorntest.gain~?)\n");
    r = RunCommand(dir, "-p '" VORN_TEST_EXTERNALS "' --describe VORNTEST.GAIN~");
    EXPECT_EQ(r.err, "vornhost: no such object: VORNTEST.GAIN~ (did you mean vorntest.gain~?)\n");
    r = RunCommand(dir, "-p '" VORN_TEST_EXTERNALS "' --describe vorn.gate~");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: no such object: vorn.gate~ (vornhost --describe lists the classes)\n");
    // A misspelt attribute is said, not dropped: the page is of an object at
    // its defaults, not the one asked for.
    r = RunCommand(dir, "-p '" VORN_TEST_EXTERNALS "' --describe vorntest.gain~ @numchanels 3");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n(vorntest.gain~ @numchanels 3 was made with warnings: no attribute numchanels)\n"),
              std::string::npos)
        << r.out;
}

// Every external of the tree has its page, a well-formed one, naming only
// messages a patch can send.
TEST(VornHost, ReferencePagesOfEveryExternalAreBuilt)
{
#ifndef VORN_REFERENCE_PAGES_BUILT
    GTEST_SKIP() << "this tree builds no reference pages";
#endif
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    Result list = RunCommand(dir, "-p '" VORN_BUILT_EXTERNALS "' --describe");
    ASSERT_EQ(list.status, 0);
    std::istringstream lines(list.out);
    int pages = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        const std::string page = std::string(VORN_REFERENCE_DIR) + "/" + name + ".ref.xml";
        ASSERT_EQ(std::system(("xmllint --noout '" + page + "'").c_str()), 0) << page;
        const std::string text = ReadAll(page);
        EXPECT_NE(text.find("<name>" + name + "</name>"), std::string::npos) << page;
        for (const char* hidden : {"snapshot", "mouse", "keypress", "paint", "notify", "jsave", "viewerprobe", "dsp"}) {
            EXPECT_EQ(text.find(std::string("<name>") + hidden), std::string::npos) << page << " " << hidden;
        }
        ++pages;
    }
    EXPECT_GE(pages, 30);
    // A class whose default count of sources or loudspeakers is 0 still has its
    // per-source and per-loudspeaker attributes on its page.
    struct Listed {
        const char* page;
        const char* attribute;
    };
    for (const Listed& l : {Listed{"vorn.rel2abs", "relativesourcespositions"}, Listed{"vorn.rel2abs", "yaw"},
                            Listed{"vorn.abs2rel", "sourcespositions"}, Listed{"vorn.viewer", "sourcespositions"},
                            Listed{"vorn.viewer", "speakerspositions"}, Listed{"vorn.viewer", "aperture"},
                            Listed{"vorn.viewer.embedded", "name"}, Listed{"vorn.viewer.embedded", "speakerspositions"}}) {
        const std::string text = ReadAll(std::string(VORN_REFERENCE_DIR) + "/" + l.page + ".ref.xml");
        EXPECT_NE(text.find(std::string("<attribute>\n<name>") + l.attribute + "</name>"), std::string::npos)
            << l.page << " " << l.attribute;
    }
}

// Every message of every external says what it takes: none is left at the
// message table's "any atoms", and the forms name the keys the objects read.
TEST(VornHost, DescribeGivesTheArgumentsOfEveryMessage)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    Result list = RunCommand(dir, "-p '" VORN_BUILT_EXTERNALS "' --describe");
    ASSERT_EQ(list.status, 0);
    std::map<std::string, std::string> pages;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        const std::string counts = name == "tarnoverb~" ? " @numsources 1 @numspeakers 2 @numinternals 8" : "";
        Result r = RunCommand(dir, "-p '" VORN_BUILT_EXTERNALS "' --describe " + name + counts);
        ASSERT_EQ(r.status, 0) << name;
        const size_t from = r.out.find("\nmessages:\n"), to = r.out.find("\ninlets:\n");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << name;
        const std::string messages = r.out.substr(from, to - from);
        EXPECT_EQ(messages.find("any atoms"), std::string::npos) << name << messages;
        pages[name] = messages;
    }
    struct Form {
        const char* name;
        const char* fragment;
    };
    for (const Form& f : {Form{"vorn.ruzo", "  channel: <channel> delay <ms> | "},
                          Form{"vorn.ruzo", " pres warmth bril "}, Form{"vorn.ruzo", "  open: [output | options | "},
                          Form{"vorn.ruzo", "  speaker: <number> name <symbol> | "},
                          Form{"vorn.viewer", "  source: <index> yaw|aperture|radius <value> | "},
                          Form{"tarnoverb~.control", "  early: start|end|distr|width|shape <value> | "},
                          Form{"tarnoverb~.control", "  roomsize: <cubic metres, a float>"},
                          Form{"vorn.hlshelf~.control", "  g0: <linear power factor, above 0>"},
                          Form{"vorn.rel2abs", "  listener: yaw|pitch|roll <degrees> | rpy "},
                          Form{"vorn.abs2rel", "  source: <index> yaw <degrees> | "}}) {
        // A build of part of the tree (the thread sanitizer's) lacks the panels.
        if (pages.count(f.name) == 0)
            continue;
        EXPECT_NE(pages[f.name].find(f.fragment), std::string::npos) << f.name << pages[f.name];
    }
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
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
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

// An input is played sample for sample: a rate other than the run's is said
// once, against the rate the run has in the end, whatever the lines' order.
TEST(VornHost, AnInputAtAnotherRateThanTheRunsIsNoted)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    WriteInput(dir + "/in.wav", 800);  // 8000 Hz
    const std::string rest = "duration 0.05\noutput out o.wav 1\nconnect in 0 out 0\n";
    const std::string note = "vornhost: line 1: in.wav is at 8000 Hz, the run at ";
    struct Case {
        std::string patch, options;
        std::string noted;  // the rest of the note, empty when none
    };
    const Case cases[] = {
        {"input in in.wav\nsamplerate 8000\n" + rest, "", ""},
        {"input in in.wav\n" + rest, "",
         "44100 Hz: played sample for sample, so at 5.51 times its speed and pitch (resample it, or run at 8000 Hz)\n"},
        {"input in in.wav\nsamplerate 8000\n" + rest, "-r 16000",
         "16000 Hz: played sample for sample, so at 2 times its speed and pitch (resample it, or run at 8000 Hz)\n"},
        // 1 Hz apart: not "at 1 times its speed".
        {"input in in.wav\n" + rest, "-r 8001",
         "8001 Hz: played sample for sample, so at 1.0001 times its speed and pitch (resample it, or run at 8000 Hz)\n"},
        {"input in in.wav\n" + rest, "-r 7999",
         "7999 Hz: played sample for sample, so at 0.9999 times its speed and pitch (resample it, or run at 8000 Hz)\n"},
        // A buffer~'s samples (an impulse response) are used as read, too.
        {"buffer b in.wav\nsamplerate 8000\nduration 0.05\n", "", ""},
        {"buffer b in.wav\nduration 0.05\n", "-r 48000",
         "48000 Hz: a buffer holds its samples as read, so at 6 times its speed and pitch (resample it, or run at 8000 Hz)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch + c.options);
        const Result r = RunHost(dir, c.patch, c.options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (c.noted.empty()) {
            EXPECT_EQ(r.out.find(note), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find(note + c.noted), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find(note), r.out.rfind(note)) << r.out;
    }
}

TEST(VornHost, EachOutputsPeakIsReportedAndFullScaleIsFlagged)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    Result r = RunHost(dir, "samplerate 8000\nduration 0.1\nsine a 100 0.5\nsine b 100 1.5\n"
                            "output quiet q.wav 2\noutput loud l.wav 2\noutput none n.wav 1\n"
                            "connect a 0 quiet 0\nconnect a 0 loud 0\nconnect b 0 loud 1\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vornhost: peak of q.wav: -6.02 dBFS (0.5) on channel 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vornhost: peak of l.wav: +3.52 dBFS (1.5) on channel 2, beyond full scale\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vornhost: peak of n.wav: silent\n"), std::string::npos) << r.out;

    // A run that ends inside its last vector: what follows the end is in
    // neither the file nor the report, loud or not a number.
    maxhost::SoundFile in;
    in.samplerate = 8000;
    in.channels = 1;
    in.frames = 200;
    in.samples.assign(100, 0.25f);
    in.samples.resize(150, 2.f);
    in.samples.resize(200, std::nanf(""));
    std::string reason;
    ASSERT_TRUE(maxhost::WriteSoundFile(dir + "/tail.wav", in, reason)) << reason;
    r = RunHost(dir, "samplerate 8000\nvectorsize 256\nduration 0.0125\ninput in tail.wav\noutput o t.wav 1\n"
                     "connect in 0 o 0\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("vornhost: peak of t.wav: -12.04 dBFS (0.25) on channel 1\n"), std::string::npos) << r.out;
    maxhost::SoundFile written;
    ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/t.wav", written, reason)) << reason;
    EXPECT_EQ(written.frames, 100);
}

// A click train whose period is not a whole number of samples keeps to its
// times: each click on the sample nearest a multiple of the period.
TEST(VornHost, ImpulsesFallOnTheSampleNearestEachPeriod)
{
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    struct Case { const char* line; double period; };
    const Case cases[] = {{"impulse i 0.001 0.5", 44.1}, {"impulse i 0.0005 0.5", 22.05}, {"impulse i 0.01 0.5", 441},
                          {"impulse i 0.000001 0.5", 1}, {"impulse i 0 0.5", 0}};
    for (const Case& c : cases) {
        Result r = RunHost(dir, std::string("samplerate 44100\nvectorsize 64\nduration 0.1\n") + c.line +
                                    "\noutput o o.wav 1\nconnect i 0 o 0\n");
        ASSERT_EQ(r.status, 0) << c.line << r.out << r.err;
        maxhost::SoundFile out;
        std::string reason;
        ASSERT_TRUE(maxhost::ReadSoundFile(dir + "/o.wav", out, reason)) << reason;
        std::vector<long> expected{0};
        for (long k = 1; c.period > 0 && std::llround(k * c.period) < out.frames; ++k) expected.push_back(std::llround(k * c.period));
        std::vector<long> clicks;
        for (long t = 0; t < out.frames; ++t) {
            if (out.samples[t] != 0.f) {
                clicks.push_back(t);
                EXPECT_EQ(out.samples[t], 0.5f) << c.line << " at " << t;
            }
        }
        EXPECT_EQ(clicks, expected) << c.line;
    }
}

}  // namespace
