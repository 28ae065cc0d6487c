// Live runs of both hosts against a JACK server of the test's own (dummy
// backend, private name), heard through the tests' own recorder client.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "VornLiveClient.h"

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A process of the test, its standard output and error in files of the
// test's folder, its standard input a pipe (or nothing).
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& dir, const std::string& tag, bool withStdin,
          const std::vector<std::string>& env = {})
        : out_(dir + "/" + tag + ".out"), err_(dir + "/" + tag + ".err")
    {
        int fds[2] = {-1, -1};
        if (withStdin && pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies takes its processes with it, and a server
            // ended this way still leaves the machine's server table.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (withStdin) {
                dup2(fds[0], 0);
                close(fds[0]);
                close(fds[1]);
            } else {
                const int null = open("/dev/null", O_RDONLY);
                dup2(null, 0);
            }
            const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (withStdin) {
            close(fds[0]);
            stdin_ = fds[1];
        }
    }
    ~Child()
    {
        CloseStdin();
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void Type(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseStdin()
    {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // Resident memory in kB (0 once it ended).
    long RssKb() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        }
        return 0;
    }
    int StdinFd() const { return stdin_; }
    pid_t Pid() const { return pid_; }
    // The exit status, or -1 when it did not end within the time (then it is killed).
    int Wait(double seconds)
    {
        const double end = Now() + seconds;
        for (;;) {
            int status = 0;
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                done_ = true;
                return -1;
            }
            usleep(2000);
        }
    }
    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool done_ = false;
};

// A JACK server with the dummy backend under a name no other test uses.
class JackServer {
public:
    bool Start(const std::string& dir, std::string& why, const char* rate = "48000", const char* period = "256")
    {
        static int count = 0;
        name_ = "vorn-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // Servers killed earlier (by this machine's other runs too) would
        // otherwise fill the table that lets a server start.
        Child({VORN_LIVE_RECORDER, "--reclaim"}, dir, "reclaim", false).Wait(5);
        process_ = std::make_unique<Child>(std::vector<std::string>{"jackd", "--no-realtime", "-n", name_, "-d", "dummy",
                                                                    "-r", rate, "-p", period},
                                           dir, "jackd", false);
        const double end = Now() + 8;
        while (Now() < end) {
            Child probe({VORN_LIVE_RECORDER, "--probe"}, dir, "probe", false);
            if (probe.Wait(5) == 0) return true;
            usleep(50000);
        }
        why = "jackd did not start: " + process_->Err();
        return false;
    }
    std::string Log() const { return process_ ? process_->Out() + process_->Err() : std::string("(server stopped)"); }
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }
    // Signals the server without waiting for it to end.
    void Kill(int signal)
    {
        if (process_) process_->Signal(signal);
    }
    void Stop(int signal = SIGTERM)
    {
        if (!process_) return;
        process_->Signal(signal);
        process_->Wait(5);
        process_.reset();
        // What the server leaves behind when a client outlives it.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string file = entry.path().filename().string();
            if (file.find("_" + name_ + "_") != std::string::npos) std::filesystem::remove(entry.path(), ignored);
        }
    }
    ~JackServer() { Stop(); }

private:
    std::string name_;
    std::unique_ptr<Child> process_;
};

struct Sound {
    long channels = 0, frames = 0;
    double rate = 0;
    std::vector<float> samples;
    float At(long c, long i) const { return samples[static_cast<size_t>(i * channels + c)]; }
};

Sound ReadSound(const std::string& path)
{
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return s;
    s.channels = info.channels;
    s.frames = info.frames;
    s.rate = info.samplerate;
    s.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

// A mono 32-bit float WAV file.
bool WriteMono(const std::string& path, int rate, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    return true;
}

// Whether a WAV file's header tells the length of its samples, as it does
// once the file is closed (libsndfile reads one left open too; other readers
// do not).
bool HeaderIsWhole(const std::string& path)
{
    const std::string bytes = ReadAll(path);
    const size_t data = bytes.find("data");
    if (bytes.compare(0, 4, "RIFF") != 0 || data == std::string::npos || data + 8 > bytes.size()) return false;
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[data + 4 + static_cast<size_t>(i)]);
    return size > 0 && data + 8 + size == bytes.size();
}

double LevelDb(const Sound& s, long c, long from, long to)
{
    double sum = 0;
    for (long i = from; i < to; ++i) sum += double(s.At(c, i)) * s.At(c, i);
    return 10 * std::log10(sum / std::max(to - from, 1L) + 1e-30);
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The level of 10 ms windows, their median: a cycle lost to an xrun on a busy
// machine does not move it.
double MedianLevelDb(const Sound& s, long c, long from, long to)
{
    std::vector<double> levels;
    for (long i = from; i + 480 <= to; i += 480) levels.push_back(LevelDb(s, c, i, i + 480));
    return Median(levels);
}

// From the upward zero crossings, interpolated between samples, in 100 ms
// windows; their median.
double Frequency(const Sound& s, long c, long from, long to)
{
    std::vector<double> found;
    for (long w = from; w + 4800 <= to; w += 4800) {
        double first = -1, last = -1;
        long crossings = 0;
        for (long i = w + 1; i < w + 4800; ++i) {
            const float a = s.At(c, i - 1), b = s.At(c, i);
            if (a < 0 && b >= 0) {
                const double t = (i - 1) + a / (a - b);
                if (first < 0) first = t;
                last = t;
                ++crossings;
            }
        }
        if (crossings > 1) found.push_back((crossings - 1) * s.rate / (last - first));
    }
    return Median(found);
}

// Frames where channel b becomes louder than channel a or back, in 1 ms
// windows; windows where both are quiet (a lost cycle) change nothing.
std::vector<long> Swaps(const Sound& s, long a, long b, long window)
{
    std::vector<long> swaps;
    int side = 0;
    for (long i = 0; i + window <= s.frames; i += window) {
        const double la = LevelDb(s, a, i, i + window), lb = LevelDb(s, b, i, i + window);
        if (la < -60 && lb < -60) continue;
        const int now = lb > la ? 1 : -1;
        if (side != 0 && now != side) swaps.push_back(i);
        side = now;
    }
    return swaps;
}

std::map<std::string, double> Facts(const std::string& text)
{
    std::map<std::string, double> facts;
    std::istringstream in(text);
    std::string key;
    double value;
    while (in >> key >> value) facts[key] = value;
    return facts;
}

class Live : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.Dir();
        std::string why;
        if (!server_.Start(dir_, why)) {
            if (std::getenv("VORN_REQUIRE_JACK")) FAIL() << why;
            GTEST_SKIP() << "live test skipped: no JACK server could be started here (" << why << ")";
        }
    }
    void TearDown() override
    {
        server_.Stop();
    }
    std::string WritePatch(const std::string& text)
    {
        std::ofstream(dir_ + "/patch.txt") << text;
        return "patch.txt";
    }
    std::unique_ptr<Child> Vornhost(const std::vector<std::string>& options, const std::string& patch, bool withStdin = true,
                                    const std::vector<std::string>& env = {})
    {
        std::vector<std::string> args{VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(patch);
        return std::make_unique<Child>(args, dir_, "vornhost", withStdin, env);
    }
    // Records the ports for that long once they exist; fills the facts.
    Sound Record(const std::vector<std::string>& from, double seconds, std::map<std::string, double>& facts,
                 const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{VORN_LIVE_RECORDER, "--seconds", std::to_string(seconds), "--out", "heard.wav"};
        for (const std::string& p : from) args.insert(args.end(), {"--from", p});
        args.insert(args.end(), extra.begin(), extra.end());
        Child recorder(args, dir_, "recorder", false);
        EXPECT_EQ(recorder.Wait(seconds + 15), 0) << recorder.Err() << "the server says:\n" << server_.Log();
        facts = Facts(recorder.Out());
        return ReadSound(dir_ + "/heard.wav");
    }

    const vorntest::ScratchFolder scratch_;
    std::string dir_;
    JackServer server_;
};

constexpr double kSineDb = -9.0309;  // a sine of amplitude 0.5

TEST_F(Live, SineThroughThePannerOnTheRightPortsAndPanChangesOnTime)
{
    // The host's clock rides along: a ramp whose value is the frame / 192000.
    std::vector<float> ramp(240000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i / 192000.0);
    ASSERT_TRUE(WriteMono(dir_ + "/ramp.wav", 48000, ramp));
    const std::string patch = WritePatch(
        "samplerate 48000\nvectorsize 64\nduration 4\n"
        "sine s 1000 0.5\n"
        "obj pan vorn.pan~ @type vbap2d @numoutputs 2 @interpolationtime 0\n"
        "input ramp ramp.wav\n"
        "output out out.wav 2\noutput clock clock.wav 1\n"
        "connect s 0 pan 0\nconnect pan 0 out 0\nconnect pan 1 out 1\nconnect ramp 0 clock 0\n"
        "at 0 pan source 1 aed -30 0 1\n"
        "at 1 pan source 1 aed 30 0 1\n"
        "at 2.5 pan source 1 aed 30 0 1\n");
    // The recorder types a line when it hears the host's clock reach 1.75 s.
    // A busy machine may delay the threads that deliver it: a run with xruns
    // is heard again, and the last one allowed more time.
    for (int attempt = 1;; ++attempt) {
        auto host = Vornhost({}, patch);
        std::map<std::string, double> facts;
        const Sound heard = Record({"vornhost:out_1", "vornhost:out_2", "vornhost:clock_1"}, 3.0, facts,
                                   {"--type-fd", std::to_string(host->StdinFd()), "--type", "pan source 1 aed -30 0 1",
                                    "--type-when", "2", std::to_string(84000 / 192000.0)});
        ASSERT_EQ(host->Wait(10), 0) << host->Out() << host->Err();
        const bool busy = facts["xruns"] > 0;
        if (busy && attempt < 4) continue;
        EXPECT_NE(host->Out().find("vornhost: the JACK server's period is 256 frames: used as the vector size instead of 64\n"),
                  std::string::npos) << host->Out();
        EXPECT_EQ(host->Out().find("Hz: used instead"), std::string::npos) << host->Out();
        EXPECT_NE(host->Err().find("vornhost: DSP "), std::string::npos) << host->Err();
        EXPECT_NE(host->Err().find(" xruns, worst callback "), std::string::npos) << host->Err();
        ASSERT_EQ(heard.channels, 3);
        const long period = static_cast<long>(facts["period"]);
        ASSERT_EQ(period, 256);
        auto hostFrame = [&](long i) { return std::lround(heard.At(2, i) * 192000.0); };

        // Left, right at 1 s, left when typed, right again at 2.5 s.
        const std::vector<long> swaps = Swaps(heard, 0, 1, 48);
        ASSERT_EQ(swaps.size(), 3u) << "typed at frame " << facts["typed_frame"];
        // A timed change lands on the first vector at or after its time, on
        // the host's own clock.
        for (const auto& [swap, due] : {std::pair<long, long>{swaps[0], 48000}, {swaps[2], 120000}}) {
            EXPECT_GE(hostFrame(swap), due - 48) << swap;
            EXPECT_LE(hostFrame(swap), due + period) << swap;
        }
        // A typed change takes effect by the vector after the one it was
        // typed in: within a period of its typing.
        ASSERT_GE(facts["typed_frame"], 0);
        const long late = hostFrame(swaps[1]) - 84000;
        EXPECT_GE(late, -48);
        EXPECT_LE(late, busy ? 4800 : 2 * period + 48) << (busy ? "with xruns" : "");

        // Level and frequency where the source sits still, silence opposite.
        const long a = swaps[0] + 2400, b = swaps[1] - 2400;  // right
        const long c = swaps[1] + 2400, d = swaps[2] - 2400;  // left
        ASSERT_LT(a, b);
        ASSERT_LT(c, d);
        EXPECT_NEAR(MedianLevelDb(heard, 1, a, b), kSineDb, 0.05);
        EXPECT_LT(MedianLevelDb(heard, 0, a, b), -120);
        EXPECT_NEAR(MedianLevelDb(heard, 0, c, d), kSineDb, 0.05);
        EXPECT_LT(MedianLevelDb(heard, 1, c, d), -120);
        // An xrun drops or repeats a period, which the crossing count takes
        // for a change of pitch: with xruns in every attempt, only the levels.
        if (!busy) {
            EXPECT_NEAR(Frequency(heard, 1, a, b), 1000.0, 0.05);
            EXPECT_NEAR(Frequency(heard, 0, c, d), 1000.0, 0.05);
        }
        break;
    }
}

TEST_F(Live, CapturePortsCarryWhatIsPlayedIntoThemAndRecordWritesTheOutput)
{
    const std::string patch = WritePatch("duration 2\ncapture mic 2\noutput out rec.wav 2\n"
                                         "connect mic 0 out 1\nconnect mic 1 out 0\n");
    auto host = Vornhost({"-q", "--record"}, patch, false);
    std::map<std::string, double> facts;
    const Sound heard = Record({"vornhost:out_1", "vornhost:out_2"}, 1.0, facts,
                               {"--to", "vornhost:mic_1", "--sine", "440", "--amplitude", "0.25"});
    ASSERT_EQ(host->Wait(10), 0) << host->Out() << host->Err();
    ASSERT_EQ(heard.channels, 2);
    const double sineDb = 20 * std::log10(0.25 / std::sqrt(2.0));
    // The first period may precede the connection.
    EXPECT_NEAR(MedianLevelDb(heard, 1, 2400, heard.frames), sineDb, 0.05);
    EXPECT_NEAR(Frequency(heard, 1, 2400, heard.frames), 440.0, 0.05);
    EXPECT_LT(LevelDb(heard, 0, 0, heard.frames), -120);
    // The recorded file: the run's length, the same sound while the recorder played.
    const Sound file = ReadSound(dir_ + "/rec.wav");
    ASSERT_EQ(file.channels, 2);
    EXPECT_EQ(file.frames, 96000);
    EXPECT_NEAR(MedianLevelDb(file, 1, 12000, 43200), sineDb, 0.05);
    EXPECT_NEAR(Frequency(file, 1, 12000, 43200), 440.0, 0.05);
    EXPECT_LT(LevelDb(file, 0, 0, 96000), -120);
    EXPECT_NE(host->Out().find("vornhost: peak of rec.wav: -12.04 dBFS (0.25) on channel 2"), std::string::npos)
        << host->Out();
}

// What a terminal shows of the bytes written to it: printed characters,
// carriage return, line feed, cursor up, erase to the end of the row, save
// and restore of the cursor (the status line's whole vocabulary).
std::vector<std::string> Screen(const std::string& bytes)
{
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0, savedRow = 0, savedColumn = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\033' && i + 1 < bytes.size()) {
            const char next = bytes[++i];
            if (next == '7') {
                savedRow = row, savedColumn = column;
            } else if (next == '8') {
                row = savedRow, column = savedColumn;
            } else if (next == '[') {
                while (i + 1 < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[i + 1]))) ++i;
                const char command = i + 1 < bytes.size() ? bytes[++i] : 0;
                if (command == 'A' && row > 0) --row;
                if (command == 'K' && rows[row].size() > column) rows[row].resize(column);
            }
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
        } else if (static_cast<unsigned char>(c) >= ' ') {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    return rows;
}

// On the terminal the user types on, the status line is redrawn each second
// without drawing over the line being typed.
TEST_F(Live, TheStatusLineLeavesWhatIsBeingTypedInView)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out o.wav 1\nconnect s 0 out 0\n");
    int terminal = -1;
    winsize size{30, 120, 0, 0};
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(126);
        execl(VORNHOST_EXE, VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", patch.c_str(), nullptr);
        _exit(127);
    }
    std::string shown;
    auto readUntil = [&](const std::string& text, size_t count) {
        const double end = Now() + 10;
        auto seen = [&] {
            size_t n = 0;
            for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
            return n >= count;
        };
        while (!seen() && Now() < end) {
            pollfd p{terminal, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(terminal, chunk, sizeof chunk);
            if (got <= 0) break;
            shown.append(chunk, static_cast<size_t>(got));
        }
        return seen();
    };
    EXPECT_TRUE(readUntil("vornhost: DSP", 1)) << shown;
    ASSERT_EQ(write(terminal, "pan sou", 7), 7);  // typed, not yet entered
    EXPECT_TRUE(readUntil("vornhost: DSP", 3)) << shown;
    const std::vector<std::string> rows = Screen(shown);
    const auto typed = std::find(rows.begin(), rows.end(), "pan sou");
    ASSERT_NE(typed, rows.end()) << shown;
    ASSERT_NE(typed, rows.begin());
    EXPECT_EQ(typed[-1].rfind("vornhost: DSP", 0), 0u) << typed[-1];
    ASSERT_EQ(write(terminal, "\003", 1), 1);  // Ctrl-C
    readUntil("worst callback", 1);
    int status = -1;
    for (double end = Now() + 5; waitpid(pid, &status, WNOHANG) == 0 && Now() < end;) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
}

// With standard error on a terminal and standard input elsewhere (a pipe of
// typed lines), the status line is redrawn in place on the cursor's row: a
// line printed after it starts a row of its own.
TEST_F(Live, ALineAfterTheStatusLineStartsARowOfItsOwn)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out o.wav 1\nconnect s 0 out 0\n");
    struct Case {
        const char* tag;
        std::vector<std::string> args;
        bool hangs;  // the server hangs and the host is stopped; else the server goes
        const char* says;
    };
    const std::vector<std::string> vornhost{VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", patch};
    const std::vector<std::string> auhost{AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "-c", "1", "Ulmirad"};
    const Case cases[] = {
        {"vornhost", vornhost, false, "the JACK server went away"},
        {"auhost", auhost, false, "the JACK server went away"},
        {"vornhost", vornhost, true, "the JACK server does not answer"},
        {"auhost", auhost, true, "the JACK server does not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.hangs ? ", hung server" : ", server gone"));
        std::string why;
        if (&c != cases) ASSERT_TRUE(server_.Start(dir_, why)) << why;  // the last case's server is done with
        int typed[2] = {-1, -1};  // held open: its end would end the run
        ASSERT_EQ(pipe(typed), 0);
        int terminal = -1;
        winsize size{30, 160, 0, 0};
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(typed[0], 0);
            close(typed[0]);
            close(typed[1]);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::string shown;
        auto readUntil = [&](const std::string& text, size_t count) {
            auto seen = [&] {
                size_t n = 0;
                for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
                return n >= count;
            };
            for (const double end = Now() + 10; !seen() && Now() < end;) {
                pollfd p{terminal, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                char chunk[4096];
                const ssize_t got = read(terminal, chunk, sizeof chunk);
                if (got <= 0) break;
                shown.append(chunk, static_cast<size_t>(got));
            }
            return seen();
        };
        const std::string tag = c.tag;
        EXPECT_TRUE(readUntil(tag + ": DSP", 2)) << shown;
        if (c.hangs) {
            server_.Kill(SIGSTOP);
            kill(pid, SIGINT);  // the host lets go of the client, and waits
            EXPECT_TRUE(readUntil(c.says, 1)) << shown;
            kill(pid, SIGINT);
        } else {
            server_.Stop();
            EXPECT_TRUE(readUntil("worst callback", 1)) << shown;
        }
        int status = -1;
        for (double end = Now() + 5; waitpid(pid, &status, WNOHANG) == 0 && Now() < end;) usleep(10000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(terminal);
        close(typed[0]);
        close(typed[1]);
        if (c.hangs) server_.Stop(SIGKILL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
        const std::vector<std::string> rows = Screen(shown);
        const auto line = std::find_if(rows.begin(), rows.end(),
                                       [&](const std::string& row) { return row.find(c.says) != std::string::npos; });
        ASSERT_NE(line, rows.end()) << shown;
        EXPECT_EQ(line->rfind(tag + ": " + c.says, 0), 0u) << *line;
        if (!c.hangs) {  // a hung server's host ends at once, without its summary
            ASSERT_NE(line + 1, rows.end()) << shown;
            EXPECT_EQ(line[1].rfind(tag + ": ", 0), 0u) << "no empty row after it: " << shown;
        }
    }
}

// The rate an input file is checked against is the server's, not the patch's.
TEST_F(Live, AnInputAtAnotherRateThanTheServersIsNoted)
{
    ASSERT_TRUE(WriteMono(dir_ + "/in.wav", 44100, std::vector<float>(4410, 0.5f)));
    const std::string patch =
        WritePatch("samplerate 44100\nduration 0.2\ninput in in.wav\noutput out o.wav 1\nconnect in 0 out 0\n");
    auto host = Vornhost({"-q"}, patch, false);
    ASSERT_EQ(host->Wait(10), 0) << host->Out() << host->Err();
    EXPECT_NE(host->Out().find("vornhost: the JACK server runs at 48000 Hz: used instead of 44100 Hz\n"
                               "vornhost: line 3: in.wav is at 44100 Hz, the run at 48000 Hz: played sample for sample, so at "
                               "1.09 times its speed and pitch (resample it, or run at 44100 Hz)\n"),
              std::string::npos)
        << host->Out();
    // Without --record the peak line names the ports: there is no o.wav.
    EXPECT_NE(host->Out().find("vornhost: peak of the out ports (not recorded): -6.02 dBFS (0.5) on channel 1\n"),
              std::string::npos)
        << host->Out();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/o.wav"));
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal) end a run cleanly at once;
// a server that goes away ends it with a message and status 1.
TEST_F(Live, StopsWithinASecondOnSignalsAndExitsOneWhenTheServerGoes)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    struct Case {
        const char* what;
        int signal;  // to the host; 0: the server is stopped
        int status;
        double within;
        const char* says;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, 0, 1.0, ""},
        {"SIGTERM", SIGTERM, 0, 1.0, ""},
        {"SIGHUP", SIGHUP, 0, 1.0, ""},
        {"server stopped", 0, 1, 2.0, "vornhost: the JACK server went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = Vornhost({"--record"}, patch);  // standard input stays open: no end of input
        std::map<std::string, double> facts;
        Record({"vornhost:out_1"}, 0.3, facts);  // returns once the host is running
        const double start = Now();
        if (c.signal) {
            host->Signal(c.signal);
        } else {
            server_.Kill(SIGTERM);
        }
        EXPECT_EQ(host->Wait(5), c.status) << host->Out() << host->Err();
        EXPECT_LT(Now() - start, c.within);
        EXPECT_NE(host->Out().find(c.says), std::string::npos) << host->Out();
        // The output file was closed properly, whatever ended the run.
        const Sound file = ReadSound(dir_ + "/rec.wav");
        EXPECT_EQ(file.channels, 1);
        EXPECT_GT(file.frames, 14400);
        EXPECT_NEAR(MedianLevelDb(file, 0, 0, file.frames), kSineDb, 0.05);
    }
}

// Opening and closing the client wait for the server: one that hangs would
// hold the host for ever. It says so, and the next stop signal ends it.
TEST_F(Live, AHungServerLetsAStopSignalEndTheHost)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    const char* says = "vornhost: the JACK server does not answer: a stop signal (Ctrl-C) now ends the process at once\n";
    enum When { running, beforeStart, makingPorts };
    for (const When when : {running, beforeStart, makingPorts}) {
        SCOPED_TRACE(when == running       ? "hung while the host runs"
                     : when == beforeStart ? "hung before the host starts"
                                           : "hung as the host makes its ports");
        std::filesystem::remove(dir_ + "/vornhost.err");  // the last case's, read before the host writes its own
        std::unique_ptr<Child> host;
        if (when == running) {
            host = Vornhost({"-q"}, patch);
            std::map<std::string, double> facts;
            Record({"vornhost:out_1"}, 0.2, facts);  // returns once it runs
            server_.Kill(SIGSTOP);
            host->Signal(SIGINT);  // the run ends, the client is closed
        } else if (when == beforeStart) {
            server_.Kill(SIGSTOP);
            host = Vornhost({"-q"}, patch);
        } else {
#ifdef VORN_LIVE_SERVERSTOPPER
            host = Vornhost({"-q"}, patch, true,
                            {std::string("LD_PRELOAD=") + VORN_LIVE_SERVERSTOPPER,
                             "VORN_STOP_SERVER_PID=" + std::to_string(server_.Pid())});
#else
            continue;  // the stopper is preloaded, which the sanitizers do not allow
#endif
        }
        const double end = Now() + 10;
        while (host->Err().find(says) == std::string::npos && Now() < end) usleep(20000);
        host->Signal(SIGINT);
        const int status = host->Wait(5);
        server_.Kill(SIGCONT);
        EXPECT_EQ(status, 1) << host->Out() << host->Err();
        EXPECT_NE(host->Err().find(says), std::string::npos) << host->Err();
    }
}

// The main thread draws the windows and runs the deferred work: held there
// (a display that does not answer; here a snapshot written into a pipe no one
// reads yet), it cannot take the stop signals. Nor can it when, the run over,
// it waits for the scheduler thread, held by a message stuck in an object (an
// HRTF file that is a pipe) or delivering the many slow lines typed before the
// end of input. Each is said, and a stop signal then ends the host (the
// scheduler's case: drops the lines left, a second ends it); the recording
// is closed whole when the run is over; let go, the host goes on as before.
TEST_F(Live, AHeldMainThreadLetsAStopSignalEndTheHost)
{
    const std::string shot = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n"
                                        "obj view vorn.viewer @numsources 1 @numspeakers 4\n"
                                        "snapshot 0.2 view shot.png\n");
    std::ofstream(dir_ + "/load.txt") << "sine s 440 0.5\nobj pan vorn.pan~ @type binaural @numoutputs 2\n"
                                         "output out rec.wav 2\nconnect s 0 pan 0\nconnect pan 0 out 0\n"
                                         "connect pan 1 out 1\n";
    // Each line works the 64 loudspeakers' layout out again.
    std::ofstream(dir_ + "/slow.txt") << "obj scene vorn.vorn~ @numsources 1 @numspeakers 64 @panning vbap\n"
                                         "sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 scene 0\n"
                                         "connect scene 0 out 0\n";
    const std::string mainHeld = "vornhost: the main thread has been held for 2 s";
    const std::string schedulerHeld = "vornhost: the scheduler thread has been delivering the typed lines left for 2 s";
    enum When { stoppedWhileHeld, letGo, heldByAMessageAtTheEnd, linesLeftAtTheEnd };
    for (const When when : {stoppedWhileHeld, letGo, heldByAMessageAtTheEnd, linesLeftAtTheEnd}) {
        SCOPED_TRACE(when == stoppedWhileHeld         ? "stopped while held"
                     : when == letGo                  ? "held, then let go"
                     : when == heldByAMessageAtTheEnd ? "held by a message as the run ends"
                                                      : "typed lines left at the end of input");
        const bool atTheEnd = when == heldByAMessageAtTheEnd || when == linesLeftAtTheEnd;
        const std::string pipe = dir_ + (when == heldByAMessageAtTheEnd ? "/set.hrtf" : "/shot.png");
        std::filesystem::remove(pipe);
        std::filesystem::remove(dir_ + "/rec.wav");
        std::filesystem::remove(dir_ + "/vornhost.err");  // the last row's, read before the host writes its own
        ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
        auto host = Vornhost({"-q", "--record"},
                             when == heldByAMessageAtTheEnd ? "load.txt" : when == linesLeftAtTheEnd ? "slow.txt" : shot,
                             true, {"DISPLAY"});
        if (when == heldByAMessageAtTheEnd) {
            std::map<std::string, double> facts;
            Record({"vornhost:out_1"}, 0.3, facts);  // returns once it runs
            host->Type("pan load " + pipe);
            usleep(300000);
            host->Signal(SIGINT);
        } else if (when == linesLeftAtTheEnd) {
            std::string lines;
            for (int i = 0; i < 4000; ++i) lines += "scene loudspeaker 1 aed 10 0 4\n";
            for (size_t put = 0; put < lines.size();) {
                const ssize_t n = write(host->StdinFd(), lines.data() + put, lines.size() - put);
                ASSERT_GT(n, 0);
                put += static_cast<size_t>(n);
            }
            host->CloseStdin();
        }
        const std::string says = atTheEnd ? schedulerHeld : mainHeld;
        const double end = Now() + 10;
        while (host->Err().find(says) == std::string::npos && Now() < end) usleep(20000);
        ASSERT_NE(host->Err().find(says), std::string::npos) << host->Out() << host->Err();
        if (when != letGo) {
            host->Signal(SIGINT);
            if (when == heldByAMessageAtTheEnd) {
                usleep(200000);  // the lines left are dropped, which does not let the message go
                host->Signal(SIGINT);
            }
            EXPECT_EQ(host->Wait(5), when == linesLeftAtTheEnd ? 0 : 1) << host->Out() << host->Err();
            if (when == heldByAMessageAtTheEnd) {
                EXPECT_GT(ReadSound(dir_ + "/rec.wav").frames, 14400);
                EXPECT_TRUE(HeaderIsWhole(dir_ + "/rec.wav"));
            }
            continue;
        }
        usleep(1000000);  // a second more than the files' rings hold
        const int fifo = open(pipe.c_str(), O_RDONLY);
        ASSERT_GE(fifo, 0);
        std::string png;
        char chunk[4096];
        for (ssize_t got; (got = read(fifo, chunk, sizeof chunk)) > 0;) png.append(chunk, static_cast<size_t>(got));
        close(fifo);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        const double back = Now() + 5;
        while (host->Err().find("vornhost: the main thread goes on") == std::string::npos && Now() < back) usleep(20000);
        host->CloseStdin();
        EXPECT_EQ(host->Wait(5), 1) << host->Out() << host->Err();
        EXPECT_NE(host->Err().find("vornhost: the main thread goes on"), std::string::npos) << host->Err();
        EXPECT_NE(host->Out().find("frames lost: the main thread, which moves them, was held (see above)"),
                  std::string::npos)
            << host->Out();
        const Sound file = ReadSound(dir_ + "/rec.wav");
        EXPECT_EQ(file.channels, 1);
        EXPECT_GT(file.frames, 48000);
        EXPECT_TRUE(HeaderIsWhole(dir_ + "/rec.wav"));
    }
}

// A second client asking for a name in use gets another from the server:
// both hosts say which, since their ports are found under it.
TEST_F(Live, AHostWhoseNameIsTakenSaysTheNameItGot)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    auto first = Vornhost({"-q"}, patch);
    std::map<std::string, double> facts;
    Record({"vornhost:out_1"}, 0.2, facts);  // returns once it runs
    struct Case {
        std::vector<std::string> args;
        const char* tag;
        const char* says;
    };
    const Case cases[] = {
        {{VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", "-q", patch}, "second",
         "vornhost: the JACK client name vornhost is taken: this one is vornhost-01\n"},
        {{AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "-q", "--jack-name", "vornhost", "Ulmirad", "-c", "1"},
         "auhost", "auhost: the JACK client name vornhost is taken: this one is vornhost-02\n"},
    };
    std::vector<std::unique_ptr<Child>> running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        running.push_back(std::make_unique<Child>(c.args, dir_, c.tag, true));
        Child& host = *running.back();
        const double end = Now() + 10;
        while (host.Out().find(c.says) == std::string::npos && Now() < end) usleep(20000);
        EXPECT_NE(host.Out().find(c.says), std::string::npos) << host.Out() << host.Err();
    }
    // The last made holds the others' input open (the recorder types through
    // such an inherited descriptor): it ends first.
    for (auto host = running.rbegin(); host != running.rend(); ++host) {
        (*host)->CloseStdin();
        EXPECT_EQ((*host)->Wait(5), 0) << (*host)->Out() << (*host)->Err();
    }
    // The first kept its name and says nothing of it.
    first->Signal(SIGINT);
    EXPECT_EQ(first->Wait(5), 0);
    EXPECT_EQ(first->Out().find("is taken"), std::string::npos) << first->Out();
}

// Lines typed faster than they are delivered, each one refused: the run
// still stops on SIGINT (standard input always ready left the signal
// pending), memory stays put (the scheduler's backlog and the console's log
// grew with every line), and the recording is whole.
TEST_F(Live, AFloodOfTypedLinesLeavesTheRunItsStopAndItsMemory)
{
    const std::string patch = WritePatch("obj d vorn.distance\nsine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    auto host = Vornhost({"-q", "--record"}, patch);
    std::map<std::string, double> facts;
    Record({"vornhost:out_1"}, 0.2, facts);  // returns once it runs
    signal(SIGPIPE, SIG_IGN);
    std::string lines;
    while (lines.size() < 65536) lines += "d gian 3\n";
    const int fd = host->StdinFd();
    std::thread writer([&] {
        while (write(fd, lines.data(), lines.size()) > 0) {}  // until the host has gone
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = host->RssKb();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const long after = host->RssKb();
    host->Signal(SIGINT);
    const int status = host->Wait(5);
    writer.join();
    EXPECT_EQ(status, 0) << host->Err();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // their allocators keep what is freed
    EXPECT_LT(after - before, 16 * 1024) << before << " kB, then " << after << " kB";
#endif
    const Sound file = ReadSound(dir_ + "/rec.wav");
    EXPECT_GT(file.frames, 48000);
    EXPECT_NEAR(MedianLevelDb(file, 0, 0, file.frames), kSineDb, 0.05);
}

// Lines that each take a while (a 3-D VBAP layout of 64 loudspeakers worked
// out anew) pile up behind the scheduler: Ctrl-C drops them rather than
// waiting until every one has been delivered.
TEST_F(Live, AStopSignalDropsTheTypedLinesStillWaiting)
{
    const std::string patch = WritePatch("obj scene vorn.vorn~ @numsources 1 @numspeakers 64 @panning vbap\n"
                                         "sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 scene 0\nconnect scene 0 out 0\n");
    auto host = Vornhost({"-q"}, patch);
    signal(SIGPIPE, SIG_IGN);
    std::string lines;
    while (lines.size() < 65536) lines += "scene loudspeaker 1 aed 10 0 4\n";
    const int fd = host->StdinFd();
    std::thread writer([&] {
        while (write(fd, lines.data(), lines.size()) > 0) {}  // until the host has gone
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    host->Signal(SIGINT);
    const int status = host->Wait(5);
    writer.join();
    EXPECT_EQ(status, 0) << host->Err();
}

// A callback still busy when the client closes: libjack cancels the thread
// of a callback in progress, and the unwind through a perform routine that
// may not throw ends the process. Close waits for the callback instead.
struct BusyCallback {
    std::atomic<bool> inside{false};
    std::atomic<long> calls{0};
};
// Called through a pointer the compiler cannot see through, so the noexcept
// below keeps its terminate guard, as a perform routine's does.
double (*volatile clockOfPerform)() = Now;
void SpinInPerform(BusyCallback& b) noexcept
{
    b.inside.store(true);
    b.calls.fetch_add(1);
    const double end = clockOfPerform() + 0.1;
    while (clockOfPerform() < end) {}
}

TEST_F(Live, ClosingWhileACallbackRunsWaitsForIt)
{
    BusyCallback busy;
    vornlive::LiveClient client;
    std::string reason;
    ASSERT_TRUE(client.Open("busy", reason)) << reason;
    ASSERT_TRUE(client.AddOutputs("out", 1, reason)) << reason;
    auto process = [](void* user, const float* const*, float* const* outs, uint32_t frames) {
        SpinInPerform(*static_cast<BusyCallback*>(user));
        std::fill(outs[0], outs[0] + frames, 0.f);
    };
    ASSERT_TRUE(client.Activate(process, &busy, nullptr, reason)) << reason;
    for (int i = 0; i < 500 && !busy.inside.load(); ++i) usleep(10000);
    ASSERT_TRUE(busy.inside.load()) << "the callback never ran";
    client.Close();
    const long calls = busy.calls.load();
    usleep(200000);
    EXPECT_EQ(busy.calls.load(), calls) << "a callback after Close";
}

TEST_F(Live, NothingStartsWithoutAServerOrWithAPatchThatFails)
{
    struct Case {
        const char* patch;
        const char* server;
        const char* says;
    };
    const Case cases[] = {
        {"sine s 440\n", "vorn-test-nobody-here", "vornhost: no JACK server to connect to (server \"vorn-test-nobody-here\")"},
        {"obj a nosuch~\n", nullptr, "vornhost: line 1: no such object: nosuch~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        const std::string patch = WritePatch(c.patch);
        std::vector<std::string> args{VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", patch};
        std::vector<std::string> env;
        if (c.server) env.push_back(std::string("JACK_DEFAULT_SERVER=") + c.server);
        Child host(args, dir_, "vornhost", false, env);
        EXPECT_EQ(host.Wait(5), 1);
        EXPECT_NE(host.Out().find(c.says), std::string::npos) << host.Out() << host.Err();
    }
}

// The audio thread in steady state, over a scene whose sources move by timed
// and typed messages: no allocation, lock, wait, sleep or write. (The
// renderer's hand-over may try a lock, which never waits.)
TEST_F(Live, TheAudioThreadNeitherAllocatesNorLocksNorWrites)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(VORN_LIVE_RTCHECK)
    GTEST_SKIP() << "the check replaces the allocator, as the sanitizers do";
#else
    std::string patch = ReadAll(VORN_EXAMPLES_DIR "/live-scene.txt") + "duration 3\n";
    for (int k = 1; k < 30; ++k) {
        patch += "at " + std::to_string(k * 0.1) + " scene source 2 azim " + std::to_string(k * 12 - 180) + "\n";
    }
    patch += "at 1 scene room 1 live 40\nprint scene 0\n";
    WritePatch(patch);
    std::vector<std::string> args{VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", "patch.txt"};
    const std::string counts = dir_ + "/counts.txt";
    Child host(args, dir_, "vornhost", true,
               {std::string("LD_PRELOAD=") + VORN_LIVE_RTCHECK, "VORN_RTCHECK_OUT=" + counts});
    for (int k = 0; k < 25; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        host.Type("scene source 1 aed " + std::to_string(k * 14 - 170) + " 0 " + std::to_string(1 + k % 3));
        if (k % 5 == 0) host.Type("scene source 2 pres " + std::to_string(60 + k));
    }
    ASSERT_EQ(host.Wait(15), 0) << host.Out() << host.Err();
    std::map<std::string, double> facts = Facts(ReadAll(counts));
    EXPECT_GT(facts["callbacks"], 400);
    EXPECT_EQ(facts["allocations"], 0);
    EXPECT_EQ(facts["locks"], 0);
    EXPECT_EQ(facts["waits"], 0);
    EXPECT_EQ(facts["writes"], 0);
    EXPECT_EQ(host.Out().find("failed"), std::string::npos) << host.Out();
#endif
}

// From the very first callback: the first block must not allocate either,
// e.g. the bus's critical region, which the audio thread may be the first
// to enter.
TEST_F(Live, TheFirstCallbacksAllocateNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(VORN_LIVE_RTCHECK)
    GTEST_SKIP() << "the check replaces the allocator, as the sanitizers do";
#else
    WritePatch("duration 0.5\nnoise n 0.3\nobj snd vorn.send~ @name bus1 @numinputs 1\n"
               "obj rcv vorn.receive~ @name bus1 @numoutputs 1\noutput o rec.wav 1\n"
               "connect n 0 snd 0\nconnect rcv 0 o 0\nat 0 rcv attach\n");
    std::vector<std::string> args{VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", "-q", "patch.txt"};
    const std::string counts = dir_ + "/counts.txt";
    Child host(args, dir_, "vornhost", false,
               {std::string("LD_PRELOAD=") + VORN_LIVE_RTCHECK, "VORN_RTCHECK_OUT=" + counts, "VORN_RTCHECK_WARMUP=0"});
    ASSERT_EQ(host.Wait(15), 0) << host.Out() << host.Err();
    std::map<std::string, double> facts = Facts(ReadAll(counts));
    EXPECT_GT(facts["callbacks"], 50);
    EXPECT_EQ(facts["allocations"], 0);
    EXPECT_EQ(facts["writes"], 0);
    EXPECT_NE(host.Out().find("Attached to vorn.send~ bus1"), std::string::npos) << host.Out();
#endif
}

// Typed lines that cannot be delivered are each refused with a line that
// says why; the run goes on, and the end of standard input ends it with the
// recording whole.
TEST_F(Live, TypedLinesThatCannotBeDeliveredAreRefusedAndTheRunGoesOn)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    const std::pair<const char*, const char*> cases[] = {
        {"at 1 s 220", "typed line \"at 1 s 220\": a typed line is delivered at once and takes no \"at <time>\""},
        {"at s 220", "typed line \"at s 220\": a typed line is delivered at once and takes no \"at <time>\""},
        {"nobody 3", "typed line \"nobody 3\": no object named nobody"},
        {"s inlet 9 3", "typed line \"s inlet 9 3\": no inlet 9 on s"},
        {"recall 9", "typed line \"recall 9\": no preset 9"},
        {"store 1 2", "typed line \"store 1 2\": store takes a slot: type store <slot>"},
        {"snapshot s x.png", "typed line \"snapshot s x.png\": snapshot is a patch file line; a typed line is <name> "
                             "[inlet <n>] <message>, store <slot> or recall <slot>"},
    };
    auto host = Vornhost({"-q", "--record"}, patch);
    for (const auto& c : cases) host->Type(c.first);
    host->CloseStdin();
    ASSERT_EQ(host->Wait(10), 0) << host->Out() << host->Err();
    for (const auto& c : cases) EXPECT_NE(host->Out().find(c.second), std::string::npos) << c.first << "\n" << host->Out();
    EXPECT_EQ(ReadSound(dir_ + "/rec.wav").channels, 1);  // closed whole, however short
}

// Presets are the host's: typed store and recall act as their timed lines,
// in order with the messages typed around them.
TEST_F(Live, TypedStoreAndRecallActOnThePresets)
{
    const std::string patch = WritePatch(
        "sine s 440 0.5\nobj scene vorn.vorn~ @numsources 1 @numspeakers 2 @numreverbs 2\n"
        "output out rec.wav 2\nconnect s 0 scene 0\nconnect scene 0 out 0\nconnect scene 1 out 1\n");
    auto host = Vornhost({"-q"}, patch);
    for (const char* line : {"store a", "scene room 2 liveness 10", "scene source 1 reverb 2", "scene postattributes liveness",
                             "recall a", "scene postattributes liveness", "scene postattributes reverbid"}) {
        host->Type(line);
    }
    host->CloseStdin();
    ASSERT_EQ(host->Wait(10), 0) << host->Out() << host->Err();
    const std::string& out = host->Out();
    const size_t changed = out.find("vorn.vorn~: liveness : 35.000000 10.000000 \n");
    ASSERT_NE(changed, std::string::npos) << out;
    const size_t restored = out.find("restored from the pattrstorage", changed);
    ASSERT_NE(restored, std::string::npos) << out;
    EXPECT_NE(out.find("vorn.vorn~: liveness : 35.000000 35.000000 \n", restored), std::string::npos) << out;
    EXPECT_NE(out.find("vorn.vorn~: reverbid : 1 \n", restored), std::string::npos) << out;
    EXPECT_EQ(out.find("no object named"), std::string::npos) << out;
}

// JACK cuts a long port name short, losing the "_<n>" that users connect
// by: such a name is refused before the run, the longest one kept works.
TEST_F(Live, APortNameTooLongForJackIsRefusedBeforeTheRun)
{
    struct Case {
        size_t length;
        int status;
    };
    for (const Case c : {Case{300, 1}, Case{256 - std::string("vornhost:_1").size(), 0}}) {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'n');
        const std::string patch = WritePatch("sine s 440 0.5\noutput " + name + " rec.wav 1\nconnect s 0 " + name + " 0\n");
        auto host = Vornhost({"-q", "-d", "0.2"}, patch, false);
        EXPECT_EQ(host->Wait(10), c.status) << host->Out() << host->Err();
        EXPECT_EQ(host->Out().find("is longer than JACK's") != std::string::npos, c.status == 1) << host->Out();
    }
}

// Another client switching the server to freewheel mode runs the host far
// faster than its recording can be written: what is lost is said, and the
// run is a failed one.
TEST_F(Live, ARecordingThatLostFramesInFreewheelModeFailsTheRun)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    auto host = Vornhost({"--record", "-q"}, patch);
    std::map<std::string, double> facts;
    Record({"vornhost:out_1"}, 0.3, facts);  // returns once the host is running
    const int on = Child({"jack_freewheel", "y"}, dir_, "freewheel", false).Wait(5);
    if (on == 127) GTEST_SKIP() << "no jack_freewheel here";
    ASSERT_EQ(on, 0);
    usleep(500000);
    ASSERT_EQ(Child({"jack_freewheel", "n"}, dir_, "freewheel", false).Wait(5), 0);
    host->CloseStdin();  // the host leaves after freewheeling ends
    const int status = host->Wait(10);
    const bool lost = host->Out().find("frames lost") != std::string::npos;
    EXPECT_EQ(status, lost ? 1 : 0) << host->Out() << host->Err();
    if (lost) EXPECT_NE(host->Out().find("frames lost: the JACK server ran in freewheel mode"), std::string::npos) << host->Out();
    const Sound file = ReadSound(dir_ + "/rec.wav");
    EXPECT_EQ(file.channels, 1);
    EXPECT_NEAR(MedianLevelDb(file, 0, 0, file.frames), kSineDb, 0.05);
}

// Another client changes the server's period: the run cannot go on at the
// size it was built for, ends with exit 1 and says what changed; what was
// recorded before stays whole.
TEST_F(Live, APeriodChangedWhileRunningEndsTheRunSayingSo)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    const std::vector<std::string> hosts[] = {
        {VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", "-q", "--record", patch},
        {AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "-q", "--jack-name", "vornhost", "Ulmirad", "-c", "1"},
    };
    const char* periods[] = {"512", "256"};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(hosts[k][0]);
        Child host(hosts[k], dir_, "host", true);
        std::map<std::string, double> facts;
        Record({"vornhost:out_1"}, 0.3, facts);  // returns once the host is running
        const int changed = Child({"jack_bufsize", periods[k]}, dir_, "bufsize", false).Wait(5);
        if (changed == 127) GTEST_SKIP() << "no jack_bufsize here";
        ASSERT_EQ(changed, 0);
        ASSERT_EQ(host.Wait(5), 1) << host.Out() << host.Err();
        const std::string said = std::string("the JACK server changed its period from ") + periods[1 - k] + " to " +
                                 periods[k] + " frames: the run stops\n";
        EXPECT_NE((host.Out() + host.Err()).find(said), std::string::npos) << host.Out() << host.Err();
    }
    const Sound file = ReadSound(dir_ + "/rec.wav");
    ASSERT_GT(file.frames, 4800);
    EXPECT_NEAR(MedianLevelDb(file, 0, 0, file.frames), kSineDb, 0.05);
}

// Started with standard streams closed, a host must not take the files it
// opens next (the JACK client's sockets and database) for them: no typed
// lines read off the server's socket, no console written into it.
TEST_F(Live, AHostStartedWithItsStandardStreamsClosedRunsAsWithNothingThere)
{
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    struct Case {
        const char* what;
        std::string command;  // run by sh, the host as $0
        const char* exe;
    };
    const std::string vornhost = std::string("exec \"$0\" -p ") + VORN_TEST_EXTERNALS_DIR + " --live";
    const Case cases[] = {
        // No standard input: the run ends at once, as at the end of input.
        {"vornhost, stdin closed", vornhost + " --record patch.txt <&-", VORNHOST_EXE},
        {"vornhost, all closed, a duration", vornhost + " --record -d 1 patch.txt <&- >&- 2>&-", VORNHOST_EXE},
        {"vornhost, stderr closed, a duration", vornhost + " --record -d 1 patch.txt 2>&-", VORNHOST_EXE},
        {"auhost, stdin closed",
         std::string("exec \"$0\" -p ") + VORN_TEST_AUDIOUNITS_DIR + " --live Ulmirad -c 1 <&-", AUHOST_EXE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_ + "/rec.wav");
        Child host({"/bin/sh", "-c", c.command, c.exe}, dir_, "host", false);
        EXPECT_EQ(host.Wait(10), 0) << host.Out() << host.Err();
        EXPECT_EQ(host.Out().find("typed line"), std::string::npos) << host.Out();
        EXPECT_EQ(host.Err().find("typed line"), std::string::npos) << host.Err();
        EXPECT_EQ(host.Err().find("went away"), std::string::npos) << host.Err();
        if (c.exe == std::string(VORNHOST_EXE) && c.command.find("-d 1") != std::string::npos) {
            const Sound file = ReadSound(dir_ + "/rec.wav");
            EXPECT_EQ(file.frames, 48000);
            EXPECT_NEAR(MedianLevelDb(file, 0, 0, file.frames), kSineDb, 0.05);
        }
        // The server still serves clients.
        EXPECT_EQ(Child({VORN_LIVE_RECORDER, "--probe"}, dir_, "probe", false).Wait(5), 0) << server_.Log();
    }
}

// --list shows the ids to type while it runs; options for a render say they do not apply.
TEST_F(Live, AuhostListsItsParametersAndNotesTheRenderOptionsItIgnores)
{
    Child host({AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "Ulmirad", "-l", "-b", "64", "-t", "1"}, dir_, "auhost",
               true);
    host.CloseStdin();
    ASSERT_EQ(host.Wait(5), 0) << host.Out() << host.Err();
    EXPECT_EQ(host.Out().rfind("Ulmirad: 10 parameters\n0 \"Freeze probability\" percent 0 .. 100", 0), 0u) << host.Out();
    EXPECT_NE(host.Err().find("auhost: note: --block and --tail apply only to a render; --live runs at the JACK server's "
                              "rate and period\n"),
              std::string::npos)
        << host.Err();
}

// With a period of a second, starting and stopping wait that long for the
// server's cycles: that is no server that does not answer.
TEST_F(Live, APeriodOfASecondIsNoHungServer)
{
    server_.Stop();
    std::string why;
    ASSERT_TRUE(server_.Start(dir_, why, "8000", "8192")) << why;
    const std::string patch = WritePatch("sine s 440 0.5\noutput out rec.wav 1\nconnect s 0 out 0\n");
    const std::vector<std::string> hosts[] = {
        {VORNHOST_EXE, "-p", VORN_TEST_EXTERNALS_DIR, "--live", "-q", "--record", "-d", "1", patch},
        {AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "-q", "Ulmirad", "-c", "1"},
    };
    for (const auto& args : hosts) {
        SCOPED_TRACE(args[0]);
        Child host(args, dir_, "host", true);
        if (args[0] == AUHOST_EXE) {
            const double end = Now() + 10;
            while (host.Out().find("frames a period") == std::string::npos && Now() < end) usleep(20000);
            usleep(1500000);  // a cycle or so
            host.CloseStdin();
        }
        ASSERT_EQ(host.Wait(20), 0) << host.Out() << host.Err();
        EXPECT_EQ(host.Err().find("does not answer"), std::string::npos) << host.Err();
    }
    EXPECT_EQ(ReadSound(dir_ + "/rec.wav").frames, 8000);
}

// The plug-in reports its sampling state as it starts: -q keeps such lines
// back and gives their count at the end, as a render does.
TEST_F(Live, AuhostQuietHoldsBackTheNotificationsAndCountsThem)
{
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "not quiet");
        std::vector<std::string> args{AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "Quembrol"};
        if (quiet) args.push_back("-q");
        Child host(args, dir_, "auhost", true);
        std::map<std::string, double> facts;
        Record({"auhost:out_1"}, 0.3, facts);  // returns once it runs
        host.CloseStdin();
        ASSERT_EQ(host.Wait(5), 0) << host.Out() << host.Err();
        const std::string out = host.Out();
        const bool shown = out.find("notification: parameter 0 \"Sampling status\" = 3") != std::string::npos;
        EXPECT_EQ(shown, !quiet) << out;
        if (!quiet) {
            EXPECT_EQ(out.find(" not shown"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(out.find("notification:"), std::string::npos) << out;
        long n = 0;
        char word[32] = {};
        const size_t last = out.rfind("auhost: ");
        ASSERT_NE(last, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + last, "auhost: %ld %31s not shown\n", &n, word), 2) << out;
        EXPECT_GE(n, 1) << out;
        EXPECT_STREQ(word, n == 1 ? "notification" : "notifications") << out;
    }
}

TEST_F(Live, AuhostPassesASineThroughAPlugInWithAParameterTypedWhileItRuns)
{
    std::vector<std::string> args{AUHOST_EXE, "-p", VORN_TEST_AUDIOUNITS_DIR, "--live", "Ulmirad", "-c", "2",
                                  "--set", "Freeze probability=0"};
    for (int attempt = 1;; ++attempt) {
        Child host(args, dir_, "auhost", true);
        host.Type("Gain=loud");  // refused, and the run goes on
        host.Type("Gain");
        // The recorder types the change one second into what it hears.
        std::map<std::string, double> facts;
        const Sound heard = Record({"auhost:out_1", "auhost:out_2"}, 2.0, facts,
                                   {"--to", "auhost:in_1", "--to", "auhost:in_2", "--sine", "500", "--amplitude", "0.5",
                                    "--type-fd", std::to_string(host.StdinFd()), "--type", "Gain=-6",
                                    "--type-at-frame", "48000"});
        host.CloseStdin();  // the end of standard input ends the run
        const double closedAt = Now();
        ASSERT_EQ(host.Wait(5), 0) << host.Out() << host.Err();
        const bool busy = facts["xruns"] > 0;
        if (busy && attempt < 4) continue;
        EXPECT_LT(Now() - closedAt, 1.0);
        EXPECT_NE(host.Err().find("auhost: \"loud\" is not a value for \"Gain\""), std::string::npos) << host.Err();
        EXPECT_NE(host.Err().find("auhost: a typed line takes ID=VALUE, not \"Gain\"\n"), std::string::npos) << host.Err();
        EXPECT_NE(host.Err().find(" xruns, worst callback "), std::string::npos) << host.Err();
        ASSERT_EQ(heard.channels, 2);
        ASSERT_EQ(facts["typed_frame"], 48000);
        // Where the gain changed: the first 10 ms window 3 dB below the start
        // (and not silent: a cycle lost on a busy machine is not a change).
        const long window = 480;
        long changed = -1;
        const double before = MedianLevelDb(heard, 0, 4800, 24000);
        for (long i = 4800; i + window <= heard.frames; i += window) {
            const double level = LevelDb(heard, 0, i, i + window);
            if (level < before - 3 && level > before - 20) {
                changed = i;
                break;
            }
        }
        ASSERT_GT(changed, 0);
        EXPECT_GE(changed - 48000, -window) << "changed before it was typed";
        EXPECT_LE(changed - 48000, busy ? 4800 : 2 * 256 + window) << "later than a period after typing";
        for (long c = 0; c < 2; ++c) {
            EXPECT_NEAR(MedianLevelDb(heard, c, 4800, changed - 4800), kSineDb, 0.05);
            EXPECT_NEAR(MedianLevelDb(heard, c, changed + 4800, heard.frames), kSineDb - 6.0, 0.1);
            EXPECT_NEAR(Frequency(heard, c, 4800, heard.frames), 500.0, 0.05);
        }
        break;
    }
}

}  // namespace
