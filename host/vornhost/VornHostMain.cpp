// vornhost: loads externals, builds a patch from a text file, runs its audio
// offline and writes the outputs as sound files, printing the console.
#include "VornHostDescribe.h"
#include "VornHostPatch.h"
#include "../common/HostPaths.h"
#include "../common/StandardStreams.h"
#include "VornLiveLoop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#ifndef VORN_DEFAULT_EXTERNALS_DIR
// Both folders can be set by the build; these values apply when it does not define them. They are
// used for the search when no -p is given and are shown in the usage text.
#define VORN_DEFAULT_EXTERNALS_DIR "externals"
#endif
#ifndef VORN_INSTALLED_EXTERNALS_DIR
#define VORN_INSTALLED_EXTERNALS_DIR "../lib/vorn/externals"
#endif

namespace {

// Goes to stderr after a mistake and to stdout when asked for with --help, so that the help can be
// piped.
void Usage(std::FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: vornhost [options] <patch file>\n"
                 "       vornhost [-p <folder>]... --describe [<class> [@attribute values]...]\n"
                 "  -p, --path <folder>        folder of externals (repeatable; default %s,\n"
                 "                             then %s beside this program)\n"
                 "  -r, --samplerate <Hz>      sample rate (overrides the patch)\n"
                 "  -v, --vectorsize <frames>  vector size (overrides the patch)\n"
                 "  -d, --duration <seconds>   length of the run (overrides the patch)\n"
                 "  -q, --quiet                no progress or status line\n"
                 "      --describe [<class>]   a class's attributes, messages, inlets and outlets;\n"
                 "                             without a class, every class with one line each\n"
                 "      --live                 run in real time as a JACK client (until the duration,\n"
                 "                             SIGINT/SIGTERM/SIGHUP or the end of standard input, where\n"
                 "                             lines such as \"pan gain -6\" are messages)\n"
                 "      --jack-name <name>     the client's name (default vornhost)\n"
                 "      --connect              connect to the system's capture and playback ports\n"
                 "      --record               a live run also writes the output files\n"
                 "  -h, --help                 this text\n"
                 "  --                         end of the options (before a patch named -x.txt)\n",
                 VORN_DEFAULT_EXTERNALS_DIR, VORN_INSTALLED_EXTERNALS_DIR);
}

// Tells whether a word is exactly one of the options, so that "-p --live" is reported as a missing
// folder and does not take "--live" as its name. A new option has to be added here as well as in
// main's chain of tests.
bool IsOption(const std::string& word)
{
    static const char* const options[] = {"-p", "--path", "-r", "--samplerate", "-v", "--vectorsize", "-d", "--duration",
                                          "-q", "--quiet", "--describe", "--live", "--connect", "--record", "--jack-name",
                                          "-h", "--help", "--"};
    return std::find(std::begin(options), std::end(options), word) != std::end(options);
}

// Accepts a finite number that fills the whole word: "48000" passes, while "48k", an empty word
// and "1e999", which overflows to infinity, do not. The value is written even on failure, so
// callers have to check the result first.
bool Number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    // "nan" passes every range check by comparing false.
    return *text && end && *end == '\0' && std::isfinite(value);
}

}  // namespace

// Reads the options, then either describes classes or loads and runs one patch. The status is 2
// for a mistaken command line and 1 for a patch that fails to load or run; with --describe it is
// what the describing function returns.
int main(int argc, char** argv)
{
    vornhosts::KeepStandardStreamsOpen();
    maxhost::Init();
    maxhost::SetConsoleListener([](const maxhost::ConsoleEntry& entry) {
        // The status line is cleared first so that a console line does not run into it, and the
        // flush makes each line appear at once even when the output is a pipe.
        vornlive::ClearStatusLine();
        std::printf("%s\n", maxhost::FormatConsoleLine(entry).c_str());
        std::fflush(stdout);
    });
    vornhost::Settings settings, overrides;
    // One bit for each value given on the command line. A patch may set the same values itself, so
    // Load gets the bits along with overrides to know which of them were really asked for.
    unsigned overridden = 0;
    std::string patch;
    bool describe = false;
    std::string describeText;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reached when options stand between --describe and the class, as in "--describe -p folder
        // vorn.pan~ @type binaural". The first word that is not an option starts the box text and
        // everything after it belongs to that text, so no option is recognised from there on.
        if (describe && describeText.empty() && !optionsEnded && !arg.empty() && arg[0] != '-') {
            for (; i < argc; ++i) describeText += (describeText.empty() ? "" : " ") + std::string(argv[i]);
            break;
        }
        // Takes everything that is not an option. A lone "-" comes here too, to get a message of
        // its own instead of "unknown option".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            // After "--" a name such as "-x.txt" is a patch, as is "-".
            if (arg.empty()) {
                std::fprintf(stderr, "vornhost: the patch file name is empty\n");
                Usage();
                return 2;
            }
            if (arg == "-" && !optionsEnded) {
                std::fprintf(stderr, "vornhost: a patch is read from a file, not from standard input (-)\n");
                Usage();
                return 2;
            }
            if (!patch.empty()) {
                std::fprintf(stderr, "vornhost: one patch file at a time, not %s and %s\n", patch.c_str(), arg.c_str());
                Usage();
                return 2;
            }
            patch = arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Reads the word after the option and steps over it. From then on argv[i] is the value and
        // no longer the option, which the range messages below rely on. A missing or malformed
        // number ends the program here with status 2.
        auto value = [&](double& v) {
            if (i + 1 >= argc || !Number(argv[i + 1], v)) {
                std::fprintf(stderr, "vornhost: %s needs a number\n", arg.c_str());
                std::exit(2);
            }
            ++i;
        };
        double v = 0;
        if (arg == "-p" || arg == "--path") {
            if (i + 1 >= argc || IsOption(argv[i + 1])) {
                std::fprintf(stderr, "vornhost: %s needs a folder\n", arg.c_str());
                Usage();
                return 2;
            }
            struct stat folder;
            if (::stat(argv[i + 1], &folder) != 0 || !S_ISDIR(folder.st_mode)) {
                // A typo here would show only as every class missing.
                std::fprintf(stderr, "vornhost: %s %s: no such folder\n", arg.c_str(), argv[i + 1]);
                return 2;
            }
            // Folders are kept in the order in which they were given.
            overrides.externalsPath.push_back(argv[++i]);
        } else if (arg == "-r" || arg == "--samplerate") {
            value(v);
            if (v < 1 || v > 768000) {
                std::fprintf(stderr, "vornhost: invalid sample rate %s (1 to 768000 Hz)\n", argv[i]);
                return 2;
            }
            overrides.samplerate = v;
            overridden |= vornhost::Patch::kSamplerate;
        } else if (arg == "-v" || arg == "--vectorsize") {
            value(v);
            // The range is tested before the cast, so the conversion to long cannot overflow. The
            // last test refuses fractions: 64.5 becomes 64, which differs.
            if (v < 1 || v > 8192 || v != static_cast<long>(v)) {
                std::fprintf(stderr, "vornhost: invalid vector size %s (a whole number of frames, 1 to 8192)\n", argv[i]);
                return 2;
            }
            overrides.vectorSize = static_cast<long>(v);
            overridden |= vornhost::Patch::kVectorSize;
        } else if (arg == "-d" || arg == "--duration") {
            value(v);
            if (v <= 0 || v > 24 * 3600) {
                std::fprintf(stderr, "vornhost: invalid duration %s (more than 0, up to 86400 s)\n", argv[i]);
                return 2;
            }
            overrides.duration = v;
            overridden |= vornhost::Patch::kDuration;
        } else if (arg == "-q" || arg == "--quiet") {
            settings.quiet = true;
        } else if (arg == "--describe") {
            describe = true;
            // The rest of the line is the box text, as in a patch's obj line; no class
            // starts with "-", so options may still come before it.
            if (i + 1 < argc && argv[i + 1][0] == '-') continue;
            // Takes all the remaining words, joined by single spaces, and leaves i at argc, which
            // also ends the outer loop.
            for (++i; i < argc; ++i) describeText += (describeText.empty() ? "" : " ") + std::string(argv[i]);
        } else if (arg == "--live") {
            settings.live = true;
        } else if (arg == "--connect") {
            settings.connect = true;
        } else if (arg == "--record") {
            settings.record = true;
        } else if (arg == "--jack-name") {
            // A word that is itself an option is refused, so a forgotten name does not swallow the
            // option behind it.
            if (i + 1 >= argc || !*argv[i + 1] || std::strlen(argv[i + 1]) > 60 || IsOption(argv[i + 1])) {
                std::fprintf(stderr, "vornhost: --jack-name needs a name of 1 to 60 characters\n");
                return 2;
            }
            settings.jackName = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else {
            const std::size_t equals = arg.find('=');
            // Without an '=' the position is npos and substr returns the whole word. For
            // "--samplerate=48000" the name is "--samplerate", and the message suggests
            // "--samplerate 48000"; options that take no value get the plain message.
            const std::string name = arg.substr(0, equals);
            if (equals != std::string::npos && (name == "--path" || name == "--samplerate" || name == "--vectorsize" ||
                                                 name == "--duration" || name == "--jack-name")) {
                // The value goes in a word of its own.
                std::fprintf(stderr, "vornhost: unknown option %s (write %s %s)\n", arg.c_str(), name.c_str(),
                             arg.substr(equals + 1).c_str());
            } else {
                std::fprintf(stderr, "vornhost: unknown option %s\n", arg.c_str());
            }
            Usage();
            return 2;
        }
    }
    if (patch.empty() && !describe) {
        Usage();
        return 2;
    }
    // A given name is recognised by differing from "vornhost", so this text has to match the
    // default in Settings; otherwise every run without --live would be refused here.
    if (!settings.live && (settings.connect || settings.record || settings.jackName != "vornhost")) {
        std::fprintf(stderr, "vornhost: --jack-name, --connect and --record are for --live runs\n");
        return 2;
    }
    settings.externalsPath = overrides.externalsPath;
    // Folders given with -p replace the default ones and are not added to them.
    if (settings.externalsPath.empty()) {
        settings.externalsPath = vornhosts::DefaultSearchFolders(VORN_DEFAULT_EXTERNALS_DIR, VORN_INSTALLED_EXTERNALS_DIR);
    }
    if (describe) {
        if (!patch.empty()) {
            std::fprintf(stderr, "vornhost: --describe takes no patch file, not %s\n", patch.c_str());
            Usage();
            return 2;
        }
        if (overridden || settings.live) {
            // A page is the same at every rate and length; silently dropping them would hide a mistaken command.
            std::fprintf(stderr, "vornhost: --describe makes no run: -r, -v, -d and --live go with a patch file\n");
            return 2;
        }
        const int status = describeText.empty() ? vornhost::DescribeAll(settings.externalsPath)
                                                : vornhost::DescribeClass(describeText, settings.externalsPath);
        // DescribeClass has already removed the listener, but DescribeAll leaves it in place.
        maxhost::SetConsoleListener(nullptr);
        return status;
    }
    int status = 0;
    {
        // The inner block destroys the patch while the listener is still set, so anything its
        // objects say on being freed is still printed. Run is reached only after a successful
        // Load.
        vornhost::Patch p;
        if (!p.Load(patch, settings, overrides, overridden)) {
            status = 1;
        } else if (!p.Run(settings)) {
            status = 1;
        }
    }
    maxhost::SetConsoleListener(nullptr);
    return status;
}
