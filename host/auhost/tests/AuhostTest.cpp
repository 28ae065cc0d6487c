// auhost as a user runs it: listing, rendering through every time-domain plug-in, and
// bad arguments and files.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"

namespace {

struct Result {
    int status;
    std::string output;
};

Result RunAuhost(const std::string& arguments)
{
    const std::string command = std::string(AUHOST_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Result r{-1, ""};
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return r;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AuhostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.Dir();
        input_ = dir_ + "/in.wav";
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(input_.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        frames_ = 44100;
        samples_.resize(std::size_t(frames_) * 2);
        for (int n = 0; n < frames_; ++n) {
            const float s = 0.4f * std::sin(2.0f * float(M_PI) * 440.0f * n / 44100.0f) * (n % 11025 < 4000 ? 1.0f : 0.05f);
            samples_[2 * n] = s;
            samples_[2 * n + 1] = -0.5f * s;
        }
        sf_writef_float(f, samples_.data(), frames_);
        sf_close(f);
    }

    std::vector<float> Read(const std::string& path, SF_INFO& info)
    {
        info = SF_INFO{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        std::vector<float> data;
        if (!f) return data;
        data.resize(std::size_t(info.frames) * info.channels);
        sf_readf_float(f, data.data(), info.frames);
        sf_close(f);
        return data;
    }

    const vorntest::ScratchFolder scratch_;
    std::string dir_, input_;
    int frames_ = 0;
    std::vector<float> samples_;
};

TEST(Auhost, ListsEachPluginsParametersAsTabled)
{
    for (const char* plugin : {"Quembrol", "Nembrosa", "Rabelin", "Ulmirad"}) {
        const Result r = RunAuhost(std::string("--list ") + plugin);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, ReadFile(std::string(AUHOST_FIXTURES) + "/" + plugin + ".list.txt")) << plugin;
    }
}

TEST_F(AuhostFiles, RendersThroughEveryTimeDomainPlugin)
{
    struct Case {
        const char* plugin;
        const char* settings;
        bool expectSound;
    } cases[] = {
        {"Nembrosa", "--set Bandwidth=0.1", true},  // a range edge that float storage rounds
        {"Rabelin", "--set 'Filter resonance=50'", true},
        {"Ulmirad", "--set 'Freeze probability=30'", true},
        {"Quembrol", "--set 'Max. sample length=0.1' --set 'Dry mix=-6'", true},
    };
    for (const Case& c : cases) {
        const std::string out = dir_ + "/" + c.plugin + ".wav";
        const Result r =
            RunAuhost(std::string(c.plugin) + " " + c.settings + " --block 300 --input '" + input_ + "' --output '" + out + "'");
        ASSERT_EQ(r.status, 0) << c.plugin << ": " << r.output;
        SF_INFO info;
        const std::vector<float> y = Read(out, info);
        EXPECT_EQ(info.frames, frames_) << c.plugin;
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        double energy = 0;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << c.plugin;
            energy += double(v) * v;
        }
        EXPECT_EQ(energy > 1e-3, c.expectSound) << c.plugin;
    }
}

TEST_F(AuhostFiles, PrintsTheNotificationsAPluginSends)
{
    const std::string out = dir_ + "/q.wav";
    const Result r = RunAuhost("Quembrol --set 'Max. sample length=0.1' -i '" + input_ + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("parameter 0 \"Sampling status\" = 3 (Ready for sample end)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("parameter 0 \"Sampling status\" = 4 (Sample loaded)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("parameter 11 \"Grain start\""), std::string::npos);
}

// -q keeps the per-block lines back and counts them in the last line.
TEST_F(AuhostFiles, QuietCountsTheNotificationsItHolds)
{
    const std::string out = dir_ + "/q.wav";
    const std::string arguments = "Quembrol --set 'Max. sample length=0.1' -i '" + input_ + "' -o '" + out + "'";
    const Result loud = RunAuhost(arguments);
    const Result quiet = RunAuhost("-q " + arguments);
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    long lines = 0;
    for (std::size_t at = loud.output.find("notification at frame"); at != std::string::npos;
         at = loud.output.find("notification at frame", at + 1))
        ++lines;
    ASSERT_GT(lines, 2);
    EXPECT_EQ(quiet.output, "rendered 44100 frames of 2 channels through Quembrol into " + out + "; " +
                                std::to_string(lines) + " notifications not shown\n");
}

// Integer files take full scale at most: the excess is clipped and reported once.
TEST_F(AuhostFiles, IntegerOutputsClipWithOneWarningGivingThePeak)
{
    const std::string out = dir_ + "/loud.flac";
    const Result r = RunAuhost("Rabelin -i '" + input_ + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t warning = r.output.find("auhost: warning: ");
    ASSERT_NE(warning, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("auhost: warning: ", warning + 1), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("samples beyond full scale clipped in " + out + " (peak "), std::string::npos) << r.output;
    // The same render as float shows the peak the warning gives.
    const Result f = RunAuhost("Rabelin -i '" + input_ + "' -o '" + dir_ + "/loud.wav'");
    ASSERT_EQ(f.status, 0);
    SF_INFO info;
    float peak = 0;
    for (float v : Read(dir_ + "/loud.wav", info)) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 1.5f);
    char text[64];
    std::snprintf(text, sizeof text, "(peak %.3g, %+.1f dB)", double(peak), 20.0 * std::log10(double(peak)));
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    const std::vector<float> y = Read(out, info);
    ASSERT_EQ(info.frames, frames_);
    float most = 0;
    for (float v : y) most = std::max(most, std::fabs(v));
    EXPECT_LE(most, 1.0f);
    EXPECT_GE(most, 0.999f);
}

// A .flac output is read back on the scale its input was read with: 16- and 24-bit
// samples at unity come back bit for bit, full scale included; float samples round to
// the nearest 24-bit step and +1.0 or more lands on the top one.
TEST_F(AuhostFiles, FlacOutputsKeepIntegerInputsBitForBit)
{
    const std::vector<int> steps = {-8388608, -8388607, -4194305, -4194304, -1, 0, 1,
                                    4194303,  4194304,  4194305,  8388606,  8388607};
    struct Case {
        const char* name;
        int subtype;
        int shift;  // the input's steps are the 24-bit ones shifted down this far
    } cases[] = {{"i24.wav", SF_FORMAT_PCM_24, 0}, {"i16.wav", SF_FORMAT_PCM_16, 8}, {"i24.aif", SF_FORMAT_PCM_24, 0}};
    for (const Case& c : cases) {
        const std::string in = dir_ + "/" + c.name, out = in + ".flac";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = (std::string(c.name).find(".aif") != std::string::npos ? SF_FORMAT_AIFF : SF_FORMAT_WAV) | c.subtype;
        SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << c.name;
        std::vector<int> x;  // whole numbers in the top bits, as sf_writef_int takes them
        const long long unit = 256LL << c.shift;  // the lowest step is -2^31: computed wider
        for (int rep = 0; rep < 50; ++rep)
            for (int v : steps) {
                x.push_back(static_cast<int>((v >> c.shift) * unit));
                x.push_back(static_cast<int>(-(((v + 1) >> c.shift) * unit)));
            }
        sf_writef_int(f, x.data(), sf_count_t(x.size() / 2));
        sf_close(f);
        const Result r = RunAuhost("Ulmirad -s 0=0 -i '" + in + "' -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
        f = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        std::vector<int> y(x.size());
        ASSERT_EQ(sf_readf_int(f, y.data(), sf_count_t(y.size() / 2)), sf_count_t(y.size() / 2));
        sf_close(f);
        for (std::size_t n = 0; n < x.size(); ++n) ASSERT_EQ(y[n] / 256, x[n] / 256) << c.name << " at " << n;
    }

    // Float samples: the nearest step, and the ends of the scale.
    const std::string in = dir_ + "/f.wav", out = dir_ + "/f.flac";
    const std::vector<std::pair<float, int>> table = {
        {0.3f / 8388608, 0},       {0.7f / 8388608, 1},        {-0.7f / 8388608, -1}, {100.4f / 8388608, 100},
        {0.5f, 4194304},           {0.75f, 6291456},           {1.0f, 8388607},       {-1.0f, -8388608},
        {1.5f, 8388607},           {-1.5f, -8388608},          {8388607.4f / 8388608, 8388607}};
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> x;
    for (int rep = 0; rep < 100; ++rep)
        for (const auto& row : table) x.push_back(row.first);
    sf_writef_float(f, x.data(), sf_count_t(x.size()));
    sf_close(f);
    const Result r = RunAuhost("Ulmirad -s 0=0 -i '" + in + "' -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("auhost: warning: 200 samples beyond full scale clipped in " + out + " (peak 1.5, +3.5 dB)"),
              std::string::npos) << r.output;
    f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int> y(x.size());
    ASSERT_EQ(sf_readf_int(f, y.data(), sf_count_t(y.size())), sf_count_t(y.size()));
    sf_close(f);
    for (std::size_t n = 0; n < y.size(); ++n)
        ASSERT_EQ(y[n] / 256, table[n % table.size()].second) << "at " << n << " for " << x[n] * 8388608.0;
}

// A finite input the plug-in's gain takes beyond the float range: no format holds
// an infinity; the samples are written as 0 with one warning.
TEST_F(AuhostFiles, SamplesThatAreNotNumbersAreWrittenAsZeroInEveryFormat)
{
    const std::string in = dir_ + "/huge.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> x(1000);
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = n % 2 ? 1e38f : 0.05f;
    sf_writef_float(f, x.data(), sf_count_t(x.size()));
    sf_close(f);
    for (const char* name : {"h.wav", "h.aif", "h.caf", "h.flac"}) {
        const std::string out = dir_ + "/" + name;
        const Result r = RunAuhost("Ulmirad -s 0=0 -s Gain=20 -i '" + in + "' -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("auhost: warning: 500 samples that were not numbers written as 0 in " + out),
                  std::string::npos) << r.output;
        const std::vector<float> y = Read(out, info);
        ASSERT_EQ(y.size(), x.size()) << name;
        for (std::size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], n % 2 ? 0.0f : 0.5f, 1e-6f) << name << " at " << n;
    }
}

// A write that fails says why and leaves no partial file.
TEST_F(AuhostFiles, AFailedWriteSaysWhyAndRemovesItsFile)
{
    for (const char* name : {"big.wav", "big.flac"}) {
        const std::string out = dir_ + "/" + name;
        const std::string command = "bash -c \"trap '' XFSZ; ulimit -f 64; " + std::string(AUHOST_PATH) +
                                    " Nembrosa -t 10 -i '" + input_ + "' -o '" + out + "'\" 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[512];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), 1) << text;
        EXPECT_NE(text.find("auhost: writing " + out + " failed: System error : File too large"), std::string::npos) << text;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << name;
    }
}

// A sound shorter than a frame plug-in's delay renders to silence: said,
// with the way to hear it, and only then.
TEST_F(AuhostFiles, AnOutputSilentForAHeardInputSaysWhy)
{
    const std::string shortInput = dir_ + "/short.wav", zeros = dir_ + "/zeros.wav";
    for (const std::string& path : {shortInput, zeros}) {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> x(2400, 0.0f);
        if (path == shortInput)
            for (std::size_t n = 0; n < x.size(); ++n) x[n] = 0.5f * std::sin(2.0f * float(M_PI) * 300.0f * n / 8000.0f);
        sf_writef_float(f, x.data(), sf_count_t(x.size()));
        sf_close(f);
    }
    const std::string out = dir_ + "/o.wav";
    struct Case { std::string arguments; bool silent, noted; };
    const Case cases[] = {
        {"-i '" + shortInput + "'", true, true},
        {"-t 1 -i '" + shortInput + "'", false, false},
        {"-i '" + zeros + "'", true, false},
    };
    for (const Case& c : cases) {
        const Result r = RunAuhost("Dovrenta " + c.arguments + " -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << c.arguments << r.output;
        SF_INFO info;
        double energy = 0;
        for (float v : Read(out, info)) energy += double(v) * v;
        EXPECT_EQ(energy == 0, c.silent) << c.arguments;
        EXPECT_EQ(r.output.find("auhost: note: " + out + " is silent although the input is not; FFT-frame plug-ins delay "
                                "their output by 1.5 to 3 FFT sizes, and --tail renders silence after the input to "
                                "hear it (--tail 1: one second)\n") != std::string::npos,
                  c.noted)
            << c.arguments << r.output;
        EXPECT_NE(r.output.find(" frames of 1 channel through Dovrenta into " + out + "\n"), std::string::npos) << r.output;
    }
}

// An input whose decoder fails midway ended the render early and was reported as
// "rendered N frames", exit 0.
TEST_F(AuhostFiles, AnInputThatFailsMidwayFailsTheRender)
{
    const std::string flac = dir_ + "/s.flac", bad = dir_ + "/bad.flac", out = dir_ + "/o.wav";
    ASSERT_EQ(RunAuhost("Ulmirad -s 0=0 -i '" + input_ + "' -o '" + flac + "'").status, 0);
    std::string bytes = ReadFile(flac);
    ASSERT_GT(bytes.size(), 20000u);
    std::fill(bytes.begin() + long(bytes.size() / 2), bytes.begin() + long(bytes.size() / 2) + 2000, '\0');
    std::ofstream(bad, std::ios::binary) << bytes;
    const Result r = RunAuhost("Ulmirad -s 0=0 -i '" + bad + "' -o '" + out + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("auhost: reading " + bad + " failed after "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("rendered"), std::string::npos) << r.output;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// --tail is rounded to a frame: 0.7 s at 44100 Hz is 30869.999... in binary and
// rendered a frame short.
TEST_F(AuhostFiles, TheTailIsTheSecondsAskedToTheNearestFrame)
{
    const std::pair<const char*, int> cases[] = {{"0.7", 30870}, {"2.01", 88641}, {"0.35", 15435}, {"1e-5", 0}, {"2e-5", 1}};
    for (const auto& c : cases) {
        const std::string out = dir_ + "/t.wav";
        const Result r = RunAuhost(std::string("Ulmirad -s 0=0 -t ") + c.first + " -i '" + input_ + "' -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        SF_INFO info;
        const std::vector<float> y = Read(out, info);
        EXPECT_EQ(info.frames, frames_ + c.second) << c.first;
        EXPECT_TRUE(std::equal(samples_.begin(), samples_.end(), y.begin())) << c.first;
        EXPECT_TRUE(std::all_of(y.begin() + long(samples_.size()), y.end(), [](float v) { return v == 0.0f; })) << c.first;
    }
}

// A .flac stream's header may give no length (0, as an encoder reading a pipe leaves
// it): such an input was refused as too long for .wav ("cannot hold 9223372036854775807
// frames"). And an empty render to .flac left a file of 0 bytes that nothing opens.
TEST_F(AuhostFiles, FlacFilesWithoutALengthAreReadAndWritten)
{
    const std::string flac = dir_ + "/s.flac", unknown = dir_ + "/unknown.flac";
    ASSERT_EQ(RunAuhost("Ulmirad -s 0=0 -i '" + input_ + "' -o '" + flac + "'").status, 0);
    std::string bytes = ReadFile(flac);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // The 36-bit sample count ends the first 18 bytes of the stream info, after its 4-byte header.
    bytes[8 + 13] = char(bytes[8 + 13] & 0xF0);
    for (int i = 14; i < 18; ++i) bytes[8 + i] = 0;
    std::ofstream(unknown, std::ios::binary) << bytes;
    SF_INFO info;
    const std::vector<float> known = Read(flac, info);
    ASSERT_EQ(info.frames, frames_);
    for (const char* name : {"u.wav", "u.aif", "u.caf"}) {
        const std::string out = dir_ + "/" + name;
        const Result r = RunAuhost("Ulmirad -s 0=0 -i '" + unknown + "' -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Read(out, info), known) << name;
    }

    const std::string empty = dir_ + "/empty.wav", emptyFlac = dir_ + "/empty.flac", back = dir_ + "/back.wav";
    info = SF_INFO{};
    info.samplerate = 32000;
    info.channels = 3;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(empty.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    Result r = RunAuhost("Ulmirad -s 0=0 -i '" + empty + "' -o '" + emptyFlac + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    info = SF_INFO{};
    f = sf_open(emptyFlac.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 3);
    EXPECT_EQ(info.samplerate, 32000);
    float frame[3];
    EXPECT_EQ(sf_readf_float(f, frame, 1), 0);
    sf_close(f);
    r = RunAuhost("Ulmirad -s 0=0 -i '" + emptyFlac + "' -o '" + back + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Read(back, info).empty());
    EXPECT_EQ(info.channels, 3);
}

// A .wav or .aif file's sizes are 32-bit: a longer render wrapped its header (a 4.4 GB
// file read back as 0.8 s) and was reported as done.
TEST_F(AuhostFiles, ARenderLongerThanItsFileTypeHoldsIsRefusedBeforeAnythingIsWritten)
{
    const std::string path = dir_ + "/wide.wav";
    SF_INFO info{};
    info.samplerate = 384000;
    info.channels = 64;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const std::vector<float> zeros(16 * 64, 0.0f);
    sf_writef_float(f, zeros.data(), 16);
    sf_close(f);
    // 16 frames and 44 s of tail at 384 kHz: 64 x 4 bytes x 16896016 frames, past 4 GB.
    for (const char* name : {"long.wav", "long.aif"}) {
        const std::string out = dir_ + "/" + name;
        const Result r = RunAuhost("Ulmirad -q -t 44 -b 65536 -i '" + path + "' -o '" + out + "'");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("auhost: " + out + " cannot hold 16896016 frames of 64 channels"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("rendered"), std::string::npos) << r.output;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << name;
    }
}

// Ctrl-C (or a kill) in the middle of a long render: the output is closed on
// the frames rendered, its header saying so, and the status says the render
// did not end. Killed outright, the file's header claimed no frames at all.
TEST_F(AuhostFiles, AnInterruptedRenderClosesItsOutputOnWhatWasRendered)
{
    const std::string out = dir_ + "/o.wav";
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
            dup2(pipeEnds[1], 1);
            dup2(pipeEnds[1], 2);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            execl(AUHOST_PATH, AUHOST_PATH, "Quembrol", "-t", "600", "-i", input_.c_str(), "-o", out.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(pipeEnds[1]);
        // Quembrol's first notification comes with its first block.
        std::string text;
        char buffer[256];
        ssize_t n;
        bool signalled = false;
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(n));
            if (!signalled && text.find("notification at frame") != std::string::npos) {
                kill(pid, sig);
                signalled = true;
            }
        }
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(text.find("auhost: interrupted after "), std::string::npos) << text;
        EXPECT_EQ(text.find("rendered "), std::string::npos) << text;
        SF_INFO info;
        const std::vector<float> data = Read(out, info);
        EXPECT_GT(info.frames, 0);
        EXPECT_LT(info.frames, 601LL * 44100);
        EXPECT_EQ(data.size(), std::size_t(info.frames) * 2);
    }
}

TEST_F(AuhostFiles, FreezingOffPassesTheFileUnchangedForAnyBlockSize)
{
    for (const char* block : {"1", "64", "4096", "65536"}) {
        const std::string out = dir_ + "/u.wav";
        const Result r = RunAuhost(std::string("Ulmirad -s 0=0 -b ") + block + " -i '" + input_ + "' -o '" + out + "' --tail 0.5");
        ASSERT_EQ(r.status, 0) << r.output;
        SF_INFO info;
        const std::vector<float> y = Read(out, info);
        ASSERT_EQ(info.frames, frames_ + 22050) << block;
        for (std::size_t i = 0; i < samples_.size(); ++i) ASSERT_EQ(y[i], samples_[i]) << block << " at " << i;
        for (std::size_t i = samples_.size(); i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f);
    }
}

TEST_F(AuhostFiles, AValueStringThatReadsAsANumberSelectsItsIndex)
{
    // "FFT Size" lists "512" ... "65536" for the indices 0 ... 7: either names the size.
    auto render = [&](const std::string& size) {
        const std::string out = dir_ + "/k.wav";
        const Result r = RunAuhost("Kortavel -s 'Shuffle factor=0' -s 'Randomize phases=0' -s 'FFT Size=" + size +
                                   "' -i '" + input_ + "' -o '" + out + "'");
        EXPECT_EQ(r.status, 0) << size << "\n" << r.output;
        SF_INFO info;
        return Read(out, info);
    };
    const std::vector<float> byIndex = render("0"), byString = render("512"), other = render("2");
    ASSERT_EQ(byIndex.size(), samples_.size());
    EXPECT_EQ(byString, byIndex);
    EXPECT_NE(other, byIndex) << "another size has another latency";
    EXPECT_EQ(render("65536"), render("7"));
    const Result r = RunAuhost("Kortavel -s 'FFT Size=1000' -l");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("1000 is outside the range 0 .. 7"), std::string::npos) << r.output;
}

// "Number of Filters = 4", as one writes it, sets the parameter: it was refused as
// no parameter "Number of Filters ", or as a value " 4" for an indexed one.
TEST_F(AuhostFiles, BlanksAroundTheEqualsSignBelongToNeitherSide)
{
    auto render = [&](const std::string& sets) {
        const std::string out = dir_ + "/n.wav";
        const Result r = RunAuhost("Nembrosa " + sets + " -i '" + input_ + "' -o '" + out + "'");
        EXPECT_EQ(r.status, 0) << sets << "\n" << r.output;
        SF_INFO info;
        return Read(out, info);
    };
    const std::vector<float> four = render("-s 'Number of Filters=4' -s Gain=-6");
    ASSERT_EQ(four.size(), samples_.size());
    EXPECT_NE(render("-s 'Number of Filters=16' -s Gain=-6"), four);
    EXPECT_EQ(render("-s 'Number of Filters = 4' -s ' Gain= -6 '"), four);
    EXPECT_EQ(render("-s 'Number of Filters =4' -s '4 =-6'"), four);
    const Result r = RunAuhost("Nembrosa -s ' =4' -l");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("auhost: --set takes ID=VALUE, not \" =4\""), std::string::npos) << r.output;
}

TEST_F(AuhostFiles, BadArgumentsAndFilesGetAClearMessage)
{
    const std::string in = "'" + input_ + "'", out = "'" + dir_ + "/o.wav'";
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "no plug-in given"},
        {"--list ../Quembrol", 2, "is not a plug-in name"},
        {"--list Nope", 1, "plug-in \"Nope\" not found"},
        {"--list Nope", 1, "; the plug-ins there are: Ablinor "},
        {"--list Nembrosa --path /nonexistent", 1, "not found in /nonexistent (no such folder)\n"},
        // Another letter case, a typo or a module's file name gets the name to use.
        {"--list nembrosa", 1, "audiounits (did you mean Nembrosa?); the plug-ins there are: "},
        {"--list Rabelni", 1, "(did you mean Rabelin?)"},
        {"--list Nembrosa.so", 2, "\"Nembrosa.so\" is not a plug-in name (letters, digits and _ only: Nembrosa)"},
        {"--list lib/vorn/audiounits/Nembrosa.so", 2, "(letters, digits and _ only: -p lib/vorn/audiounits Nembrosa)"},
        {"--list", 2, "no plug-in given"},
        {"Nembrosa", 2, "nothing to do"},
        {"Nembrosa --block 0 -i " + in + " -o " + out, 2, "block size must be"},
        {"Nembrosa --block 12x -i " + in + " -o " + out, 2, "block size must be"},
        {"Nembrosa --tail -1 -i " + in + " -o " + out, 2, "tail must be"},
        {"Nembrosa --set Gain=99 -i " + in + " -o " + out, 2, "outside the range -30 .. 30 of \"Gain\""},
        {"Rabelin --set Gain=30.000001 -l", 2, "30.000001 is outside the range -30 .. 30 of \"Gain\""},
        {"Nembrosa --set Nope=1 -l", 2, "has no parameter \"Nope\""},
        {"Nembrosa --set 77=1 -l", 2, "has no parameter \"77\""},
        {"Rabelin --set Scale=Chromatic -l", 2, "\"Chromatic\" is not a value for \"Scale\""},
        // A mistyped name or value is answered with what would be right.
        {"Nembrosa --set gain=1 -l", 2, "no parameter \"gain\" (did you mean \"Gain\"? auhost --list Nembrosa shows them)"},
        {"Nembrosa --set 'Number of filter=1' -l", 2, "(did you mean \"Number of Filters\"?"},
        {"Rabelin --set f=1 -l", 2, "no parameter \"f\" (auhost --list Rabelin shows them)"},
        {"Nembrosa --set Gain=loud -l", 2, "\"loud\" is not a value for \"Gain\" (a number from -30 to 30)"},
        {"Rabelin --set Scale=Chromatic -l", 2, "(a whole number from 0 to 9, or one of \"None\", \"Octaves\", "},
        // A step parameter given a fraction: the plug-in would drop it without a word.
        {"Nembrosa --set 'Number of Filters=1.9' -l", 2,
         "\"1.9\" is not a value for \"Number of Filters\" (a whole number from 1 to 32)"},
        {"Dervalon --set 'Use Interval 2=0.3' -l", 2, "(a whole number from 0 to 1)"},
        {"Rabelin --set Gain -l", 2, "--set takes ID=VALUE"},
        {"Nembrosa -i " + in, 2, "needs both --input and --output"},
        {"Nembrosa -i /nonexistent.wav -o " + out, 1, "cannot read /nonexistent.wav"},
        {"Nembrosa -i " + in + " -o '" + dir_ + "/o.xyz'", 2, "unknown output file type"},
        {"Nembrosa -i " + in + " -o " + in, 2, "would overwrite the input"},
        {"Nembrosa -i " + in + " -o /nonexistent/dir/o.wav", 1, "cannot write"},
        {"Nembrosa -i " + in + " -o /nonexistent/dir/o.wav", 1,
         "auhost: cannot write /nonexistent/dir/o.wav: there is no folder /nonexistent/dir\n"},
        // A render keeps the input's format, whatever -r and -c ask.
        {"Nembrosa -r 96000 -i " + in + " -o " + out, 0,
         "auhost: note: --rate and --channels apply only without an input: " + dir_ + "/o.wav has the input's 44100 Hz and 2 channels\n"},
        {"Nembrosa -c 1 -i " + in + " -o " + out, 0, "has the input's 44100 Hz and 2 channels"},
        {"Nembrosa --frobnicate", 2, "unknown option"},
        {"Nembrosa --block=64 -i " + in + " -o " + out, 2, "unknown option \"--block=64\" (write --block 64)\n"},
        // "--" ends the options; a second file name is refused, not silently the one used.
        {"-i " + in + " -o " + out + " -- Nembrosa", 0, "rendered "},
        {"Nembrosa -- -l", 2, "more than one plug-in given (\"Nembrosa\" and \"-l\")"},
        {"Nembrosa -i " + in + " -o " + out + " -o '" + dir_ + "/p.wav'", 2,
         "auhost: one --output at a time, not \"" + dir_ + "/o.wav\" and \"" + dir_ + "/p.wav\"\n"},
        {"Nembrosa -i " + in + " -i /nonexistent.wav -o " + out, 2, "auhost: one --input at a time"},
        // An option where a value belongs is the value missing, not a file or folder named "-i".
        {"Nembrosa -o -i " + in, 2, "auhost: --output needs a value before -i\n"},
        {"-p -l Nembrosa", 2, "auhost: --path needs a value before -l\n"},
        {"Nembrosa --live --jack-name --connect", 2, "auhost: --jack-name needs a value before --connect\n"},
        // Not "needs both --input and --output", which would lead to --live refusing --input.
        {"Nembrosa --live -o " + out, 2, "auhost: --live writes no file: its sound goes to the playback ports"},
        {"Nembrosa --live -i " + in, 2, "auhost: --live takes its sound from the capture ports, not --input\n"},
        // Options a listing does not use are said to be unused, as for --live.
        {"Nembrosa -t 1 -l", 0, "auhost: note: --tail applies only to a render; --list renders nothing\n"},
        {"Nembrosa -l -b 64 -t 2", 0, "auhost: note: --block and --tail apply only to a render; --list renders nothing\n"},
        {"Nembrosa Rabelin -l", 2, "more than one plug-in"},
        // A sound file without its -i is answered with where it goes.
        {"Nembrosa " + in, 2, "; a sound file goes after -i, the file to write after -o\n"},
        {in, 2, "is not a plug-in name (letters, digits and _ only); a sound file goes after -i\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunAuhost(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
    // A file that is not sound.
    std::ofstream(dir_ + "/text.wav") << "not a sound file";
    const Result r = RunAuhost("Nembrosa -i '" + dir_ + "/text.wav' -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot read"), std::string::npos);
    // Rates beyond those a plug-in takes are the file's fault, said as such.
    for (int rate : {999, 1536001, 2000000}) {
        const std::string path = dir_ + "/r" + std::to_string(rate) + ".wav";
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << rate;
        const float zeros[16] = {};
        sf_writef_float(f, zeros, 16);
        sf_close(f);
        const Result s = RunAuhost("Nembrosa -i '" + path + "' -o " + out);
        EXPECT_EQ(s.status, 1) << s.output;
        EXPECT_NE(s.output.find(path + " has 1 channel at " + std::to_string(rate) +
                                " Hz: the plug-ins take 1 to 64 channels at 1000 to 1536000 Hz"),
                  std::string::npos) << s.output;
    }
}

// Hand-made WAV headers that contradict the file: the library's "Internal error", or a
// render of less than the file (or of nothing) without a word, left the user guessing.
TEST_F(AuhostFiles, AHeaderThatContradictsItsFileIsSaidSo)
{
    auto u32 = [](std::string& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xff);
    };
    auto u16 = [](std::string& b, uint32_t v) {
        b += char(v & 0xff);
        b += char((v >> 8) & 0xff);
    };
    // Mono 16-bit: `rate` in the header, one data chunk per entry of `lengths` (each
    // saying that length), every chunk followed by 44100 frames of samples.
    auto wav = [&](uint32_t rate, std::vector<uint32_t> lengths) {
        std::string body = "WAVEfmt ";
        u32(body, 16);
        u16(body, 1);
        u16(body, 1);
        u32(body, rate);
        u32(body, rate * 2);
        u16(body, 2);
        u16(body, 16);
        for (uint32_t length : lengths) {
            body += "data";
            u32(body, length);
            for (int n = 0; n < 44100; ++n) u16(body, uint32_t(int16_t(8000 * std::sin(0.06 * n))) & 0xffff);
        }
        std::string file = "RIFF";
        u32(file, uint32_t(body.size()));
        return file + body;
    };
    const std::string whole = wav(44100, {88200});
    const struct Case {
        std::string name, bytes;
        int status;
        std::string message;
    } cases[] = {
        {"rate0.wav", wav(0, {88200}), 1, "cannot read " + dir_ + "/rate0.wav: its header gives a sample rate of 0 Hz\n"},
        {"twice.wav", wav(44100, {88200, 88200}), 1, ": its header gives a length that does not fit the file\n"},
        {"unclosed.wav", wav(44100, {0}), 0,
         "unclosed.wav holds 88244 bytes, but its header gives 0 frames of sound: none of it is rendered"},
        {"cut.wav", whole.substr(0, whole.size() - 1001), 0,
         "cut.wav is cut short: its header gives 88200 bytes of sound, the file holds 87199; the 43599 frames there "
         "are rendered\n"},
        // Said as it is, or as a stream that could not know its length: nothing to note.
        {"whole.wav", whole, 0, "rendered 44100 frames of 1 channel"},
        {"stream.wav", wav(44100, {0xFFFFFFFFu}), 0, "rendered 44100 frames of 1 channel"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        const Result r = RunAuhost("Ulmirad -s 0=0 -i '" + path + "' -o '" + dir_ + "/o.wav'");
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find("Internal error"), std::string::npos) << c.name << "\n" << r.output;
        if (c.message.rfind("rendered", 0) == 0) {
            EXPECT_EQ(r.output.find("note"), std::string::npos) << c.name << "\n" << r.output;
        }
    }
    // An empty file of its own kind is not called unclosed.
    ASSERT_EQ(RunAuhost("Ulmirad -i '" + dir_ + "/unclosed.wav' -o '" + dir_ + "/empty.wav'").status, 0);
    const Result r = RunAuhost("Ulmirad -i '" + dir_ + "/empty.wav' -o '" + dir_ + "/p.wav'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "rendered 0 frames of 1 channel through Ulmirad into " + dir_ + "/p.wav\n");
}

}  // namespace
