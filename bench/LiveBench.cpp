// The hosts' run loops, measured as a user runs them (a plain program, not a
// Google Benchmark: each figure is one whole run of vornhost).
//
// Offline: peak memory of a 10-minute 24-channel render (goal: under 30 MB)
// and CPU seconds against wall seconds of a serial patch (goal: at most 1.1).
// Live: vorn.vorn~ with 8, 32 and 64 sources, 24 loudspeakers and 4 rooms,
// serial and parallel, under a dummy-backend JACK server of its own at
// 48 kHz with 64-frame periods: mean and worst DSP load and xruns.
//
//   bench_live [--live-seconds S] [--offline-minutes M] [--no-live] [--no-offline]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JackServerTable.h"
#include "ScratchFolder.h"

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Usage {
    int status = -1;
    double wall = 0, cpu = 0, maxRssMb = 0;
};

// Runs a command with its output in files; the child's resource use.
Usage Run(const std::vector<std::string>& args, const std::string& out, const std::string& err)
{
    Usage u;
    std::fflush(stdout);  // or the child writes our buffer once more
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) || !freopen("/dev/null", "r", stdin)) {
            _exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    u.wall = Now() - start;
    u.cpu = r.ru_utime.tv_sec + r.ru_utime.tv_usec * 1e-6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec * 1e-6;
    u.maxRssMb = r.ru_maxrss / 1024.0;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scene of n sources (noise), 24 loudspeakers and 4 rooms.
std::string Scene(int sources, bool parallel, const std::string& extra)
{
    std::string p = "samplerate 48000\nvectorsize 64\n" + extra;
    p += "obj scene vorn.vorn~ @numsources " + std::to_string(sources) +
         " @numspeakers 24 @numreverbs 4 @numinternals 8" + (parallel ? " @parallel 1" : "") + "\n";
    p += "output out scene.wav 24\n";
    for (int s = 0; s < sources; ++s) {
        p += "noise n" + std::to_string(s) + " 0.05 " + std::to_string(s + 1) + "\n";
        p += "connect n" + std::to_string(s) + " 0 scene " + std::to_string(s) + "\n";
        p += "at 0 scene source " + std::to_string(s + 1) + " aed " + std::to_string(s * 360 / sources - 180) +
             " 0 2\n";
    }
    for (int c = 0; c < 24; ++c) p += "connect scene " + std::to_string(c) + " out " + std::to_string(c) + "\n";
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    double liveSeconds = 60, offlineMinutes = 10;
    bool live = true, offline = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--live-seconds" && i + 1 < argc) liveSeconds = std::atof(argv[++i]);
        else if (a == "--offline-minutes" && i + 1 < argc) offlineMinutes = std::atof(argv[++i]);
        else if (a == "--no-live") live = false;
        else if (a == "--no-offline") offline = false;
        else {
            std::fprintf(stderr, "usage: bench_live [--live-seconds S] [--offline-minutes M] [--no-live] [--no-offline]\n");
            return 2;
        }
    }
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    const std::string patch = dir + "/patch.txt";
    const std::string host = VORN_BENCH_VORNHOST;
    const std::vector<std::string> base{host, "-q", "-p", VORN_BENCH_EXTERNALS};

    if (offline) {
        // 24 channels of a panned noise: the host's own cost dominates.
        std::ofstream(patch) << "samplerate 48000\nvectorsize 64\nduration " << offlineMinutes * 60 << "\n"
                             << "noise n 0.1 1\nobj pan vorn.pan~ @type vbap2d @numoutputs 24\n"
                             << "output out long.wav 24\nconnect n 0 pan 0\n";
        {
            std::ofstream add(patch, std::ios::app);
            for (int c = 0; c < 24; ++c) add << "connect pan " << c << " out " << c << "\n";
            add << "at 0 pan source 1 aed 20 0 1\n";
        }
        std::vector<std::string> args = base;
        args.push_back(patch);
        const Usage u = Run(args, dir + "/out.txt", dir + "/err.txt");
        std::printf("offline, %.0f min of 24 channels at 48 kHz: status %d, peak memory %.1f MB (goal < 30), "
                    "%.1f s wall, %.1f CPU s, CPU/wall %.2f\n",
                    offlineMinutes, u.status, u.maxRssMb, u.wall, u.cpu, u.cpu / u.wall);
        std::remove((dir + "/long.wav").c_str());
        // A serial scene for the CPU/wall figure (goal <= 1.1).
        std::ofstream(patch) << Scene(8, false, "duration 60\n");
        const Usage s = Run(args, dir + "/out.txt", dir + "/err.txt");
        std::printf("offline, vorn.vorn~ 8 sources, 24 loudspeakers, 4 rooms, 60 s, serial: status %d, "
                    "%.1f s wall, %.1f CPU s, CPU/wall %.2f (goal <= 1.1), peak memory %.1f MB\n",
                    s.status, s.wall, s.cpu, s.cpu / s.wall, s.maxRssMb);
        std::remove((dir + "/scene.wav").c_str());
    }

    if (live) {
        const std::string server = "vorn-bench-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        ReclaimDeadJackServers("bench_live");
        std::fflush(stdout);
        const pid_t jackd = fork();
        if (jackd == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies ends its server cleanly
            if (!freopen((dir + "/jackd.log").c_str(), "w", stdout) || !freopen((dir + "/jackd.log").c_str(), "a", stderr)) _exit(126);
            execlp("jackd", "jackd", "--no-realtime", "-n", server.c_str(), "-d", "dummy", "-r", "48000", "-p", "64",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        sleep(2);
        for (int sources : {8, 32, 64}) {
            for (bool parallel : {false, true}) {
                std::ofstream(patch) << Scene(sources, parallel, "duration " + std::to_string(liveSeconds) + "\n");
                std::vector<std::string> args{host, "-p", VORN_BENCH_EXTERNALS, "--live", patch};
                const Usage u = Run(args, dir + "/out.txt", dir + "/err.txt");
                // The status lines: "DSP  x % (peak  y %), n xruns", once a second.
                const std::string err = ReadAll(dir + "/err.txt");
                double sum = 0, worst = 0;
                int count = 0;
                for (size_t at = err.find("DSP "); at != std::string::npos; at = err.find("DSP ", at + 1)) {
                    double mean = 0, peak = 0;
                    if (std::sscanf(err.c_str() + at, "DSP %lf %% (peak %lf", &mean, &peak) == 2) {
                        sum += mean;
                        worst = std::max(worst, peak);
                        ++count;
                    }
                }
                long xruns = -1;
                const size_t summary = err.rfind("vornhost: ");
                if (summary != std::string::npos) std::sscanf(err.c_str() + summary, "vornhost: %ld xruns", &xruns);
                std::printf("live, %2d sources, 24 loudspeakers, 4 rooms, %s, %.0f s at 48 kHz / 64 frames: status %d, "
                            "mean DSP %.1f %%, worst %.1f %%, %ld xruns\n",
                            sources, parallel ? "parallel" : "serial  ", liveSeconds, u.status,
                            count ? sum / count : 0.0, worst, xruns);
                std::fflush(stdout);
            }
        }
        kill(jackd, SIGTERM);
        waitpid(jackd, nullptr, 0);
    }
    return 0;
}
