// auhost: loads an Audio Unit plug-in module by name, lists its parameters, sets
// parameters and renders a sound file through it block by block.
#include <dirent.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AuhostInput.h"
#include "audiounit/AudioUnitClient.h"
#include "../../common/HostPaths.h"
#include "../../common/StandardStreams.h"
#include "VornLiveLoop.h"

#ifndef VORN_AUDIOUNITS_DIR
// Both folder settings must stay string literals, because PrintUsage joins them to its text at
// compile time. A build may define its own values before this point; LoadModule sees them only
// through DefaultSearchFolders, and only when no -p was given.
#define VORN_AUDIOUNITS_DIR "audiounits"
#endif
#ifndef VORN_INSTALLED_AUDIOUNITS_DIR
#define VORN_INSTALLED_AUDIOUNITS_DIR "../lib/vorn/audiounits"
#endif

namespace {

// Exit status 2 means the command itself was wrong (options, a bad ID=VALUE, an unknown output
// type); 1 means a well-formed command failed while running. The functions below return one of
// these or 0, and main hands the value on unchanged.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Upper bound for the frames of one render call. It limits --block in ParseArguments and the JACK
// server's period in RunLive, so both kinds of run ask the unit for at most this slice size.
constexpr UInt32 kMaxBlock = 65536;

// The stream is a parameter because the text is an answer on standard output after -h but part of
// an error on standard error when no plug-in is named. An option added to ParseArguments has to be
// added here by hand.
void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: auhost [options] <plug-in>\n"
                 "  -p, --path DIR        look for <plug-in>.so in DIR (repeatable; default " VORN_AUDIOUNITS_DIR ",\n"
                 "                        then " VORN_INSTALLED_AUDIOUNITS_DIR " beside this program)\n"
                 "  -l, --list            list the plug-in's parameters\n"
                 "  -s, --set ID=VALUE    set a parameter (ID: number or name; VALUE: number or value string)\n"
                 "  -i, --input FILE      sound file to render through the plug-in\n"
                 "  -o, --output FILE     file to write (.wav, .aif, .aiff, .caf, .flac; 32-bit float where possible)\n"
                 "  -b, --block N         frames per render call, 1 to 65536 (default 512)\n"
                 "  -t, --tail SECONDS    silence rendered after the input, 0 to 600 (default 0)\n"
                 "  -r, --rate HZ         sample rate when no input is given (default 44100)\n"
                 "  -c, --channels N      channel count when no input is given (default 2)\n"
                 "  -q, --quiet           no notification lines; their count at the end\n"
                 "      --live            run in real time as a JACK client, capture ports through the plug-in\n"
                 "                        to playback ports, until SIGINT/SIGTERM/SIGHUP or the end of standard input,\n"
                 "                        where ID=VALUE lines set parameters\n"
                 "      --jack-name NAME  the client's name (default auhost)\n"
                 "      --connect         connect to the system's capture and playback ports\n"
                 "  -h, --help            this text\n"
                 "  --                    end of the options\n");
}

// Lets ParseArguments notice that an option's value was forgotten. The match is on the whole word,
// so a value that merely begins with a dash, such as -3 or -take.wav, still passes as a value. The
// table has to be kept in step with the branches of ParseArguments: an option absent here would be
// swallowed as the value of the option before it.
bool IsOption(const std::string& word)
{
    static const char* const options[] = {"-h", "--help",  "-l", "--list",  "-q", "--quiet",  "--live", "--connect",
                                          "--jack-name", "-p", "--path", "-s", "--set",   "-i", "--input", "-o",
                                          "--output",  "-b", "--block", "-t", "--tail", "-r", "--rate", "-c",
                                          "--channels"};
    return std::find(std::begin(options), std::end(options), word) != std::end(options);
}

// Plug-in names are plain identifiers: nothing in a name may turn it into a path.
bool IsValidPluginName(const std::string& name)
{
    // The accepted name is later built into a file name (name + ".so") and a symbol name (name +
    // "Entry"), which is why the character set is that of a C identifier. The ranges are written
    // out instead of using isalnum, whose answer depends on the locale.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The one plug-in within two edits of a name that is not there (a typo,
// another letter case); empty when there is none or more than one.
std::string LikelyPlugin(const std::string& name, const std::vector<std::string>& there)
{
    // Edit distance (insert, delete, replace, each costing 1) without regard to case, computed
    // with a single row. After round i, row[j] is the cost of turning the first i letters of a
    // into the first j letters of b. "gate" against "Gate" gives 0; two swapped letters, "Gian"
    // against "Gain", cost two replacements and give 2.
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            // The row is overwritten in place, so the old value at j - 1 must be saved before it
            // is lost: diagonal carries it from one column to the next, and above holds the old
            // value at j until it becomes the next diagonal.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t above = row[j];
                const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(b[j - 1]));
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[b.size()];
    };
    std::string best;
    // Starting at 3 with a strict comparison below means that only distances 0, 1 and 2 can become
    // the best.
    std::size_t bestDistance = 3;
    bool tie = false;
    for (const std::string& candidate : there) {
        const std::size_t d = distance(name, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
            // A closer candidate cancels an earlier tie, since that tie was between names now
            // beaten. A tie at the starting distance of 3 does no harm: best is still empty then.
            // The list must hold each name once, as AvailablePlugins ensures; the same name twice
            // would tie with itself and suppress the suggestion.
            tie = false;
        } else if (d == bestDistance) {
            tie = true;
        }
    }
    return tie ? std::string() : best;
}

// A word that names a file: a sound given without its -i, likely.
bool IsFile(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a sound file counts as a file, while a folder or a
    // device does not. The answer only chooses the wording of an error message.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts text only if strtod consumes it to the end: "12abc" and an empty string are refused. On
// failure out keeps its old value, so a caller's default is not disturbed by text that does not
// parse. Range checks are left to the caller.
bool ParseDouble(const char* text, double& out)
{
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // strtod also reads "inf" and "nan", which isfinite turns away. errno was cleared beforehand
    // because strtod sets it on a range error but does not reset it on success.
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseUnsigned(const char* text, unsigned long lo, unsigned long hi, unsigned long& out)
{
    // A sign is refused up front because strtoul accepts one and wraps negatives: "-1" would come
    // back as the largest unsigned long without an error.
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten, not eight, and "0x10" stops at the x and is refused by
    // the end check. The bounds lo and hi are both inclusive.
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || !end || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Text for the unit column of ListParameters. A unit not in the table is shown as "other", so a
// plug-in that reports one can still be listed.
const char* UnitName(AudioUnitParameterUnit unit)
{
    switch (unit) {
    case kAudioUnitParameterUnit_Generic: return "generic";
    case kAudioUnitParameterUnit_Indexed: return "indexed";
    case kAudioUnitParameterUnit_Boolean: return "boolean";
    case kAudioUnitParameterUnit_Percent: return "percent";
    case kAudioUnitParameterUnit_Seconds: return "seconds";
    case kAudioUnitParameterUnit_SampleFrames: return "sample frames";
    case kAudioUnitParameterUnit_Phase: return "phase";
    case kAudioUnitParameterUnit_Rate: return "rate";
    case kAudioUnitParameterUnit_Hertz: return "hertz";
    case kAudioUnitParameterUnit_Cents: return "cents";
    case kAudioUnitParameterUnit_RelativeSemiTones: return "semitones";
    case kAudioUnitParameterUnit_Decibels: return "decibels";
    case kAudioUnitParameterUnit_LinearGain: return "linear gain";
    case kAudioUnitParameterUnit_Degrees: return "degrees";
    case kAudioUnitParameterUnit_Milliseconds: return "milliseconds";
    case kAudioUnitParameterUnit_Ratio: return "ratio";
    default: return "other";
    }
}

// Events arrive on the render thread (here the main thread, between no two calls):
// they are queued without allocation and printed after each block.
struct EventQueue {
    // The array is fixed so that OnEvent never allocates. When 1024 entries are waiting, further
    // events are only counted in dropped, and FlushEvents resets both counts after each block.
    static constexpr int kCapacity = 1024;
    struct Entry {
        AudioUnitParameterID id;
        float value;
    } entries[kCapacity];
    int count = 0;
    long dropped = 0;
    // Set by the caller before the unit is opened, since a callback may read it from then on. The
    // queue does not own the unit.
    AudioUnitClient* unit = nullptr;  // to read the value the event announces
};

// Callback given to AudioUnitClient::Open, with the EventQueue as refCon. Of an event only the
// parameter's ID is used; the value is read back from the unit at once, so the entry shows the
// value at the time of the event and not at the time of printing. Events of other types are
// ignored.
void OnEvent(void* refCon, const AudioUnitEvent* event)
{
    auto* queue = static_cast<EventQueue*>(refCon);
    if (!queue || !event || event->mEventType != kAudioUnitEvent_ParameterValueChange) return;
    if (queue->count == EventQueue::kCapacity) {
        ++queue->dropped;
        return;
    }
    const AudioUnitParameterID id = event->mArgument.mParameter.mParameterID;
    AudioUnitParameterValue value = 0;
    if (queue->unit) queue->unit->GetParameter(id, value);
    queue->entries[queue->count++] = {id, value};
}

// The command line after parsing; the initial values are the defaults shown in the usage text.
// When there is an input file, main replaces rate and channels with the file's own before the unit
// is set up.
struct Options {
    std::vector<std::string> paths;
    std::vector<std::string> sets;
    std::string plugin, input, output;
    bool list = false;
    bool quiet = false;
    unsigned long block = 512;
    double tail = 0.0;
    double rate = 44100.0;
    unsigned long channels = 2;
    // These tell a typed value from a default: "--rate 44100" and no --rate leave the same number
    // in rate, but only the first deserves a note when the rate is not going to be used.
    bool rateGiven = false, channelsGiven = false, blockGiven = false, tailGiven = false;
    bool live = false;
    bool connect = false;
    std::string jackName = "auhost";
};

// Fills o from the words in order, then checks the combination as a whole. Returns 0 to go on, or
// an exit status after its message has been printed; -h ends the process directly with status 0.
// The checks after the loop are ordered so that the first message to appear is the one that helps
// most, so reordering them changes what the user is told.
int ParseArguments(int argc, char** argv, Options& o)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // Fetches the word after the current option. It captures i by reference and advances it,
        // so the loop does not meet the value again as a word of its own. A null result means the
        // message is already out and the caller should just return kExitUsage.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "auhost: %s needs a value\n", what);
                return nullptr;
            }
            // "-o -i in.wav" would write a file named -i and then blame "in.wav".
            if (IsOption(argv[i + 1])) {
                std::fprintf(stderr, "auhost: %s needs a value before %s\n", what, argv[i + 1]);
                return nullptr;
            }
            return argv[++i];
        };
        // After "--" a word is taken as the plug-in's name even if it begins with a dash;
        // IsValidPluginName still has the last say on it. Before "--", a lone "-" counts as an
        // option and ends in the unknown-option branch.
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (o.plugin.empty()) {
                o.plugin = a;
            } else {
                std::fprintf(stderr, "auhost: more than one plug-in given (\"%s\" and \"%s\")%s\n", o.plugin.c_str(),
                             a.c_str(), IsFile(a) ? "; a sound file goes after -i, the file to write after -o" : "");
                return kExitUsage;
            }
        } else if (a == "-h" || a == "--help") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (a == "-l" || a == "--list") {
            o.list = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--live") {
            o.live = true;
        } else if (a == "--connect") {
            o.connect = true;
        } else if (a == "--jack-name") {
            const char* v = value("--jack-name");
            if (!v) return kExitUsage;
            // Both limits are checked here because an empty name is a value that the lambda lets
            // through: it refuses only a missing word or another option.
            if (!*v || std::strlen(v) > 60) {
                std::fprintf(stderr, "auhost: --jack-name needs a name of 1 to 60 characters\n");
                return kExitUsage;
            }
            o.jackName = v;
        } else if (a == "-p" || a == "--path") {
            const char* v = value("--path");
            if (!v) return kExitUsage;
            o.paths.push_back(v);
        } else if (a == "-s" || a == "--set") {
            const char* v = value("--set");
            if (!v) return kExitUsage;
            o.sets.push_back(v);
        } else if (a == "-i" || a == "--input" || a == "-o" || a == "--output") {
            const bool input = a == "-i" || a == "--input";
            const char* v = value(input ? "--input" : "--output");
            if (!v) return kExitUsage;
            std::string& file = input ? o.input : o.output;
            // One render reads one file and writes one; a second name would silently win.
            if (!file.empty() && file != v) {
                std::fprintf(stderr, "auhost: one %s at a time, not \"%s\" and \"%s\"\n", input ? "--input" : "--output",
                             file.c_str(), v);
                return kExitUsage;
            }
            file = v;
        } else if (a == "-b" || a == "--block") {
            const char* v = value("--block");
            if (!v) return kExitUsage;
            if (!ParseUnsigned(v, 1, kMaxBlock, o.block)) {
                std::fprintf(stderr, "auhost: block size must be a whole number from 1 to %u, not \"%s\"\n", kMaxBlock, v);
                return kExitUsage;
            }
            o.blockGiven = true;
        } else if (a == "-t" || a == "--tail") {
            const char* v = value("--tail");
            if (!v) return kExitUsage;
            // ParseDouble stores the number before the range is looked at, so o.tail may hold a
            // refused value for a moment; that has no effect because the branch returns at once.
            // The rate and its limits work the same way.
            if (!ParseDouble(v, o.tail) || o.tail < 0.0 || o.tail > 600.0) {
                std::fprintf(stderr, "auhost: tail must be a number of seconds from 0 to 600, not \"%s\"\n", v);
                return kExitUsage;
            }
            o.tailGiven = true;
        } else if (a == "-r" || a == "--rate") {
            const char* v = value("--rate");
            if (!v) return kExitUsage;
            if (!ParseDouble(v, o.rate) || o.rate < 1000.0 || o.rate > 768000.0) {
                std::fprintf(stderr, "auhost: rate must be a number from 1000 to 768000, not \"%s\"\n", v);
                return kExitUsage;
            }
            o.rateGiven = true;
        } else if (a == "-c" || a == "--channels") {
            const char* v = value("--channels");
            if (!v) return kExitUsage;
            // The upper limit is the number of buffers an audio buffer list can carry, because
            // each channel travels to the unit in a plane of its own.
            if (!ParseUnsigned(v, 1, kAudioBufferListMaxBuffers, o.channels)) {
                std::fprintf(stderr, "auhost: channels must be a whole number from 1 to %d, not \"%s\"\n",
                             kAudioBufferListMaxBuffers, v);
                return kExitUsage;
            }
            o.channelsGiven = true;
        } else {
            const std::size_t equals = a.find('=');
            // For "--block=256" the name is "--block" and the hint reads "write --block 256".
            // Without an equals sign, equals is npos and name is the whole word, but known is then
            // false and the plain message is printed.
            const std::string name = a.substr(0, equals);
            static const char* const withValues[] = {"--path",  "--set",  "--input", "--output",   "--block",
                                                     "--tail",  "--rate", "--channels", "--jack-name"};
            const bool known = equals != std::string::npos &&
                               std::find_if(std::begin(withValues), std::end(withValues),
                                            [&](const char* w) { return name == w; }) != std::end(withValues);
            if (known) {
                // The value goes in a word of its own.
                std::fprintf(stderr, "auhost: unknown option \"%s\" (write %s %s)\n", a.c_str(), name.c_str(),
                             a.substr(equals + 1).c_str());
            } else {
                std::fprintf(stderr, "auhost: unknown option \"%s\" (see --help)\n", a.c_str());
            }
            return kExitUsage;
        }
    }
    if (o.plugin.empty()) {
        std::fprintf(stderr, "auhost: no plug-in given\n");
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (!IsValidPluginName(o.plugin)) {
        // A module's file named in full: its folder goes to -p, its name alone here.
        std::string stem = o.plugin, folder;
        // Builds a corrected command from a path. "units/Gate.so" gives the folder "-p units " and
        // the stem "Gate", so the message suggests "-p units Gate". For a file directly under the
        // root the slash is at 0, where substr would give an empty folder, hence the explicit "/".
        const std::size_t slash = stem.rfind('/');
        if (slash != std::string::npos) {
            folder = "-p " + (slash == 0 ? std::string("/") : stem.substr(0, slash)) + " ";
            stem = stem.substr(slash + 1);
        }
        // The suffix is removed only when something remains in front of it; a word that is just
        // ".so" stays as it is and then fails the name check below.
        if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".so") == 0) stem.resize(stem.size() - 3);
        if (IsValidPluginName(stem)) {
            std::fprintf(stderr, "auhost: \"%s\" is not a plug-in name (letters, digits and _ only: %s%s)\n",
                         o.plugin.c_str(), folder.c_str(), stem.c_str());
        } else {
            std::fprintf(stderr, "auhost: \"%s\" is not a plug-in name (letters, digits and _ only)%s\n", o.plugin.c_str(),
                         IsFile(o.plugin) ? "; a sound file goes after -i" : "");
        }
        return kExitUsage;
    }
    if (o.live && !o.output.empty()) {
        // Else "needs both --input and --output" would send the user to --input, which --live refuses.
        std::fprintf(stderr, "auhost: --live writes no file: its sound goes to the playback ports (--output is for a render "
                             "of --input)\n");
        return kExitUsage;
    }
    // Before the check of the pair, which would send a live user to --output.
    if (o.live && !o.input.empty()) {
        std::fprintf(stderr, "auhost: --live takes its sound from the capture ports, not --input\n");
        return kExitUsage;
    }
    // True when exactly one of the two is given. From here on input and output are either both set
    // or both empty, which is why later tests look at input alone.
    if (o.input.empty() != o.output.empty()) {
        std::fprintf(stderr, "auhost: rendering needs both --input and --output\n");
        return kExitUsage;
    }
    if (o.live && (o.rateGiven || o.blockGiven || o.tailGiven)) {
        std::string given;
        // The first element spells out std::pair so that the element type of the braced list can
        // be deduced; the other two are converted to it. Given --rate and --tail, the text becomes
        // "--rate and --tail", and the space in it selects the plural verb below.
        for (const auto& [flag, name] : {std::pair{o.rateGiven, "--rate"}, {o.blockGiven, "--block"}, {o.tailGiven, "--tail"}})
            if (flag) given += (given.empty() ? "" : " and ") + std::string(name);
        std::fprintf(stderr, "auhost: note: %s %s only to a render; --live runs at the JACK server's rate and period\n",
                     given.c_str(), given.find(' ') == std::string::npos ? "applies" : "apply");
    }
    if (o.list && !o.live && o.input.empty() && (o.blockGiven || o.tailGiven)) {
        // As for --live: dropped without a word, they would hide a mistaken command.
        const std::string given = o.blockGiven && o.tailGiven ? "--block and --tail apply" : o.blockGiven ? "--block applies" : "--tail applies";
        std::fprintf(stderr, "auhost: note: %s only to a render; --list renders nothing\n", given.c_str());
    }
    if (!o.live && (o.connect || o.jackName != "auhost")) {
        std::fprintf(stderr, "auhost: --jack-name and --connect are for --live runs\n");
        return kExitUsage;
    }
    // Reached with no input only when there is no output either, so this catches a command that
    // names a plug-in and asks for nothing.
    if (!o.list && o.input.empty() && !o.live) {
        std::fprintf(stderr, "auhost: nothing to do: give --list, or --input and --output\n");
        return kExitUsage;
    }
    // The default folders are a substitute, not an addition: a single -p means that only the
    // folders given are searched.
    if (o.paths.empty()) o.paths = vornhosts::DefaultSearchFolders(VORN_AUDIOUNITS_DIR, VORN_INSTALLED_AUDIOUNITS_DIR);
    return 0;
}

// Owns the loaded library and releases it when the object goes out of scope. entry points into
// that library, so the Module has to outlive any AudioUnitClient opened with it; both callers
// declare the unit in an inner scope. It is handed around by reference, since a copy would close
// the same handle a second time.
struct Module {
    void* handle = nullptr;
    AudioComponentEntryProc entry = nullptr;
    std::string file;
    ~Module()
    {
        if (handle) dlclose(handle);
    }
};

// Names of the modules in the folders, for a user who mistyped one.
std::vector<std::string> AvailablePlugins(const std::vector<std::string>& folders)
{
    std::vector<std::string> names;
    for (const std::string& dir : folders) {
        DIR* d = opendir(dir.c_str());
        // A folder that cannot be opened contributes nothing and is not an error here; LoadModule
        // says in its own message which folders do not exist.
        if (!d) continue;
        while (const dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
            const std::string name = file.substr(0, file.size() - 3);
            // Names that --path could find but the command line would refuse are left out, so the
            // list never suggests an unusable name. A module present in two folders appears once,
            // which LikelyPlugin relies on to tell a real tie from a repetition.
            if (IsValidPluginName(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives entries in no particular order, so the names are sorted to make the message
    // steady from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Tries the folders in the order given and commits to the first that holds a regular file of the
// right name. If that file does not load or lacks its entry function, the search ends there
// instead of falling back to a later folder, so the user hears about the file that was picked. On
// failure a message has been printed and m may still hold a handle, which its destructor closes.
bool LoadModule(const Options& o, Module& m)
{
    for (const std::string& dir : o.paths) {
        const std::string file = dir + "/" + o.plugin + ".so";
        struct stat st{};
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // RTLD_NOW resolves the functions a module needs at load time, so a missing one is
        // reported here and not in the middle of a render. RTLD_LOCAL keeps the module's symbols
        // from being used to resolve those of libraries loaded later.
        m.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.handle) {
            std::fprintf(stderr, "auhost: cannot load %s: %s\n", file.c_str(), dlerror());
            return false;
        }
        // The entry function is found by convention from the plug-in's name: a module called Gate
        // must export GateEntry, unmangled.
        const std::string symbol = o.plugin + "Entry";
        m.entry = reinterpret_cast<AudioComponentEntryProc>(dlsym(m.handle, symbol.c_str()));
        if (!m.entry) {
            std::fprintf(stderr, "auhost: %s has no entry function %s\n", file.c_str(), symbol.c_str());
            return false;
        }
        m.file = file;
        return true;
    }
    // Not found in any folder: the rest builds one long line out of the folders searched, those
    // that do not exist, a near match if there is exactly one, and the names that are available.
    const std::vector<std::string> there = AvailablePlugins(o.paths);
    const std::string likely = LikelyPlugin(o.plugin, there);
    std::fprintf(stderr, "auhost: plug-in \"%s\" not found in", o.plugin.c_str());
    bool anyFolder = false;
    for (const std::string& dir : o.paths) {
        struct stat st {};
        const bool folder = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        anyFolder = anyFolder || folder;
        std::fprintf(stderr, " %s%s", dir.c_str(), folder ? "" : " (no such folder)");
    }
    if (!likely.empty()) std::fprintf(stderr, " (did you mean %s?)", likely.c_str());
    // When none of the folders exists, the line ends here: "no plug-ins there" would say nothing
    // more than the "no such folder" marks already do.
    if (!anyFolder) {
        std::fprintf(stderr, "\n");
    } else if (there.empty()) {
        std::fprintf(stderr, " (no plug-ins there)\n");
    } else {
        std::fprintf(stderr, "; the plug-ins there are:");
        for (const std::string& name : there) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
    }
    return false;
}

// %g prints six significant digits, which hides the rounding of a float: 0.1f is 0.100000001 as a
// double but appears as 0.1.
void PrintValue(FILE* out, float v) { std::fprintf(out, "%g", double(v)); }

// Writes one line for each parameter, followed by its value strings. The number in front of a
// value string is the value that selects it, and ApplySetting accepts either the number or the
// string, so the listing can be typed back into --set. Flags are printed only when they are
// present.
void ListParameters(const std::string& plugin, const std::vector<ParameterDescription>& params)
{
    std::printf("%s: %zu parameters\n", plugin.c_str(), params.size());
    for (const ParameterDescription& p : params) {
        std::printf("%u \"%s\" %s ", p.id, p.name.c_str(), UnitName(p.info.unit));
        PrintValue(stdout, p.info.minValue);
        std::printf(" .. ");
        PrintValue(stdout, p.info.maxValue);
        std::printf(" default ");
        PrintValue(stdout, p.info.defaultValue);
        if (p.info.flags & kAudioUnitParameterFlag_IsHighResolution) std::printf(" high-resolution");
        if (p.info.flags & kAudioUnitParameterFlag_DisplayLogarithmic) std::printf(" logarithmic");
        if (p.info.flags & kAudioUnitParameterFlag_HasClump) std::printf(" clump %u", p.info.clumpID);
        if (p.info.flags & kAudioUnitParameterFlag_HasNoEffect) std::printf(" no-effect");
        std::printf("\n");
        for (std::size_t i = 0; i < p.valueStrings.size(); ++i)
            std::printf("    %zu \"%s\"\n", i, p.valueStrings[i].c_str());
    }
}

// A key made of digits is looked up as an ID and nothing else: if no parameter has it the answer
// is null, even if one is named that way. A number too large for 32 bits fails to parse and is
// tried as a name. The result points into params, so it is valid only while that vector is left
// alone.
const ParameterDescription* FindParameter(const std::vector<ParameterDescription>& params, const std::string& key)
{
    unsigned long id = 0;
    if (ParseUnsigned(key.c_str(), 0, UINT32_MAX, id)) {
        for (const ParameterDescription& p : params)
            if (p.id == id) return &p;
        return nullptr;
    }
    for (const ParameterDescription& p : params)
        if (p.name == key) return &p;
    return nullptr;
}

// The name a mistyped parameter name most likely meant: the same letters in
// another case, or the start of a name ("Number of filter"); empty when none.
std::string LikelyParameter(const std::vector<ParameterDescription>& params, const std::string& key)
{
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string k = lower(key);
    // An empty key is the start of any name, so without this test a unit with a single parameter
    // would always be suggested.
    if (k.empty()) return {};
    // Equality apart from case is tried over the whole list first; otherwise a name that is
    // complete as typed could be given up as ambiguous because a longer name starts with the same
    // letters.
    for (const ParameterDescription& p : params)
        if (lower(p.name) == k) return p.name;
    std::string found;
    for (const ParameterDescription& p : params) {
        // rfind with position 0 can match only at the start, which makes it a prefix test that
        // does not scan the rest of the name.
        if (lower(p.name).rfind(k, 0) == 0) {
            if (!found.empty()) return {};  // more than one: no guess
            found = p.name;
        }
    }
    return found;
}

// What a value of the parameter may be, for a refused one.
// Indexed and on/off parameters take steps; a plug-in reads a fraction its own way (1.9 filters are 1, 0.3 is on).
bool TakesWholeNumbers(const ParameterDescription& p)
{
    return p.info.unit == kAudioUnitParameterUnit_Indexed || p.info.unit == kAudioUnitParameterUnit_Boolean;
}

std::string AcceptedValues(const ParameterDescription& p)
{
    char range[96];
    // Whole-number wording is used for the same parameters whose fractions ApplySetting refuses,
    // so the message and the check agree.
    std::snprintf(range, sizeof range, "a %s from %g to %g", TakesWholeNumbers(p) ? "whole number" : "number",
                  double(p.info.minValue), double(p.info.maxValue));
    std::string text = range;
    // Each round closes the quote left open by the one before, and the line after the loop closes
    // the last. For 0 to 2 with strings Low, Mid and High, the result is: a whole number from 0 to
    // 2, or one of "Low", "Mid", "High".
    for (std::size_t i = 0; i < p.valueStrings.size(); ++i)
        text += (i == 0 ? ", or one of \"" : "\", \"") + p.valueStrings[i];
    if (!p.valueStrings.empty()) text += "\"";
    return text;
}

// Declared ahead because ApplySettings comes first. The default for typed may appear only here,
// not again at the definition.
int ApplySetting(AudioUnitClient& unit, const Options& o, const std::vector<ParameterDescription>& params,
                 const std::string& s, bool typed = false);

// Applies the --set values in the order given, so the later of two for the same parameter wins. It
// stops at the first that fails; those before it have already reached the unit, which does not
// matter to the callers because they end the run on a non-zero status.
int ApplySettings(AudioUnitClient& unit, const Options& o, const std::vector<ParameterDescription>& params)
{
    for (const std::string& s : o.sets) {
        if (const int rc = ApplySetting(unit, o, params, s)) return rc;
    }
    return 0;
}

// One ID=VALUE setting, from --set or typed live; 0, or the exit status after its message.
int ApplySetting(AudioUnitClient& unit, const Options& o, const std::vector<ParameterDescription>& params,
                 const std::string& s, bool typed)
{
    {
        // "Number of Filters = 16": the blanks around "=" belong to neither side (no
        // parameter name or value string starts or ends with one).
        auto trimmed = [](const std::string& t) {
            const std::size_t a = t.find_first_not_of(" \t");
            return a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(" \t") - a + 1);
        };
        // The split is at the last equals sign, so a parameter's name may contain one: "A=B=3"
        // sets "A=B" to 3. The other side of the rule is that a value string containing "=" cannot
        // be given by its text, only by its number.
        const std::size_t eq = s.rfind('=');
        if (eq == std::string::npos || trimmed(s.substr(0, eq)).empty()) {
            std::fprintf(stderr, "auhost: %s takes ID=VALUE, not \"%s\"\n", typed ? "a typed line" : "--set", s.c_str());
            return kExitUsage;
        }
        const std::string key = trimmed(s.substr(0, eq)), text = trimmed(s.substr(eq + 1));
        const ParameterDescription* p = FindParameter(params, key);
        if (!p) {
            const std::string likely = LikelyParameter(params, key);
            std::fprintf(stderr, "auhost: %s has no parameter \"%s\" (%s%s%sauhost --list %s shows them)\n",
                         o.plugin.c_str(), key.c_str(), likely.empty() ? "" : "did you mean \"", likely.c_str(),
                         likely.empty() ? "" : "\"? ", o.plugin.c_str());
            return kExitUsage;
        }
        double value = 0.0;
        bool found = ParseDouble(text.c_str(), value);
        // A value string may itself read as a number ("FFT Size" lists "512" ... "65536"):
        // a number outside the range is then taken as the string the listing shows.
        const bool inRange = found && float(value) >= p->info.minValue && float(value) <= p->info.maxValue;
        // Skipped when the text is a number within the range. Suppose the range is 0 to 7 and the
        // strings start with "512", "1024": then "3" stays step 3, while "1024" is out of range,
        // matches the second string and becomes 1. A number that matches no string keeps its value
        // and found stays true, so it reaches the range message below and not the one for
        // unreadable text.
        for (std::size_t i = 0; !inRange && i < p->valueStrings.size(); ++i)
            if (p->valueStrings[i] == text) {
                value = double(i);
                found = true;
                break;
            }
        // Two cases share this message: text that is neither a number nor a value string, and a
        // fraction for a stepped parameter, such as 1.5 for an on/off switch.
        if (!found || (TakesWholeNumbers(*p) && value != std::floor(value))) {
            std::fprintf(stderr, "auhost: \"%s\" is not a value for \"%s\" (%s)\n", text.c_str(), p->name.c_str(),
                         AcceptedValues(*p).c_str());
            return kExitUsage;
        }
        // Compare as the plug-in stores it: "0.1" must meet a float minimum of 0.1f.
        const float stored = float(value);
        if (!(stored >= p->info.minValue && stored <= p->info.maxValue)) {
            // The value as typed: printed with %g, 30.000001 would read as the maximum 30.
            std::fprintf(stderr, "auhost: %s is outside the range %g .. %g of \"%s\"\n", text.c_str(),
                         double(p->info.minValue), double(p->info.maxValue), p->name.c_str());
            return kExitUsage;
        }
        if (unit.SetParameter(p->id, stored) != noErr) {
            std::fprintf(stderr, "auhost: could not set \"%s\"\n", p->name.c_str());
            return kExitFailure;
        }
    }
    return 0;
}

// Chooses the container and sample type from the ending, ignoring case, so "Mix.WAV" is a WAV
// file. Returns -1 and leaves format untouched for other endings or none. FLAC stores integers
// only, so it gets 24-bit samples, which is what sends Render down its clipping path.
int OutputFormat(const std::string& path, int& format)
{
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav") format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    else if (ext == "aif" || ext == "aiff") format = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    else if (ext == "caf") format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    else if (ext == "flac") format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    else return -1;
    return 0;
}

// Compares device and inode, not names, so two spellings of a path, a symbolic link and a hard
// link are all recognised as one file. An output that does not exist yet makes the second stat
// fail, and the answer is then false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa{}, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Returns how many notifications the block carried; prints them unless quiet.
long FlushEvents(EventQueue& q, const std::vector<ParameterDescription>& params, long long frame, bool quiet)
{
    // Dropped events are part of the total, so the count reported at the end of a quiet run
    // includes those the queue had no room for.
    const long count = q.count + q.dropped;
    if (quiet) {
        q.count = 0;
        q.dropped = 0;
        return count;
    }
    // frame is the first frame of the block just rendered; the queue records no position within
    // the block, so the events of one block are printed with the same number.
    for (int i = 0; i < q.count; ++i) {
        const AudioUnitParameterID id = q.entries[i].id;
        const AudioUnitParameterValue v = q.entries[i].value;
        const ParameterDescription* p = nullptr;
        for (const ParameterDescription& d : params)
            if (d.id == id) p = &d;
        std::printf("notification at frame %lld: parameter %u \"%s\" = %g", frame, id, p ? p->name.c_str() : "?",
                    double(v));
        // The sign is tested before the conversion, because turning a negative float into an
        // unsigned index is undefined. The value is cut to its whole part to pick the string: 2.0
        // shows the third one.
        if (p && v >= 0 && std::size_t(v) < p->valueStrings.size())
            std::printf(" (%s)", p->valueStrings[std::size_t(v)].c_str());
        std::printf("\n");
    }
    if (q.dropped) std::printf("notification: %ld more not shown\n", q.dropped);
    // Seen as they come, through a pipe too.
    if (count) std::fflush(stdout);
    q.count = 0;
    q.dropped = 0;
    return count;
}

// Of the types OutputFormat hands out, FLAC is the one with integer samples; the others hold
// floats and can carry values beyond full scale unchanged.
bool IsIntegerFormat(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
}

// A sample as a 24-bit integer (in the top bits of an int, as sf_writef_int takes it),
// on the scale the files are read with (n / 2^23), rounded to the nearest: a 16- or 24-bit
// input passed at unity comes back bit for bit. The library's own float writer scales by
// 2^23 - 1 and takes one step off every sample above half scale. +1.0 lands on the top step.
int Whole24(float v)
{
    // 0.5 becomes 4194304, and times 256 it is 1073741824, half of the int range. +1.0 gives
    // 8388608, one more than 24 bits hold, and is brought down to 8388607; -1.0 fits exactly and
    // ends at the lowest int. The clamp must come before the conversion, and v must be a number,
    // because converting NaN to int is undefined.
    const double n = std::nearbyint(double(v) * 8388608.0);
    return int(std::clamp(n, -8388608.0, 8388607.0)) * 256;
}

// The library's own text for a failed write; the system's when it has none.
std::string WriteErrorText(SNDFILE* out, int savedErrno)
{
    // savedErrno is a copy taken by the caller at the time of the failure, since calls made in
    // between may change errno itself. A 0 there means that the system reported nothing either,
    // which leaves the general sentence.
    if (sf_error(out) != SF_ERR_NO_ERROR) return sf_strerror(out);
    if (savedErrno != 0) return std::strerror(savedErrno);
    return "the file could not take all the samples";
}

// A partial output is removed, unless it is something else than a file we wrote.
void RemovePartialOutput(const std::string& path)
{
    struct stat st{};
    // The check for a regular file matters for an output such as a device or a pipe: those can be
    // written to, but must not be deleted when a render fails.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}

// Frames a .wav or .aif output can hold: their sizes are 32-bit (with room for the
// header chunks); past that the header wraps and readers see a short file. -1: no limit.
long long FrameLimit(int format, int channels)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF) return -1;
    // Four bytes per sample, because both types are written as 32-bit floats. For stereo this
    // gives 4294963199 / 8 = 536870399 frames, rounded down.
    return (0xFFFFFFFFLL - 4096) / (4LL * channels);
}

void SayTooLong(const Options& o, long long frames, int channels)
{
    std::fprintf(stderr,
                 "auhost: %s cannot hold %lld frames of %d channel%s: that type of file ends at 4 GB "
                 "(.caf has no such limit)\n",
                 o.output.c_str(), frames, channels, channels == 1 ? "" : "s");
}

// Rounded: 0.7 s at 44100 Hz is 30869.999... in binary and was cut to 30869 frames.
long long TailFrames(const Options& o, int samplerate) { return std::llround(o.tail * samplerate); }

// Runs the whole input and then the tail through a unit that is already initialised, and writes
// the result. in stays the caller's to close; the output file is opened and closed here. Returns 0
// or kExitFailure, and after a failure during the render the unfinished output is removed. A stop
// signal is different: it also returns kExitFailure but leaves the frames written so far in a
// readable file.
int Render(AudioUnitClient& unit, const Options& o, SNDFILE* in, const SF_INFO& inInfo,
           const std::vector<ParameterDescription>& params, EventQueue& events)
{
    int format = 0;
    // The result is not looked at because main has already refused an output name with an unknown
    // ending.
    OutputFormat(o.output, format);
    const long long frameLimit = FrameLimit(format, inInfo.channels);
    // Known lengths are refused before anything is rendered or written. A stream's
    // header may give no length (a .flac file's 0 is read as the largest count):
    // that one is checked as it is rendered.
    if (frameLimit >= 0 && inInfo.seekable && inInfo.frames >= 0 && inInfo.frames != SF_COUNT_MAX) {
        // The tail is part of the output, so it counts towards the limit: an input that fits by
        // itself may still be refused because of --tail.
        const long long total = (long long)inInfo.frames + TailFrames(o, inInfo.samplerate);
        if (total > frameLimit) {
            SayTooLong(o, total, inInfo.channels);
            return kExitFailure;
        }
    }
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    outInfo.format = format;
    // Asked before the file is opened, so a combination the format cannot hold is reported with
    // its channel count and rate, and an existing file of that name is left as it was.
    if (!sf_format_check(&outInfo)) {
        std::fprintf(stderr, "auhost: cannot write %d channels at %d Hz to %s\n", inInfo.channels, inInfo.samplerate,
                     o.output.c_str());
        return kExitFailure;
    }
    SNDFILE* out = sf_open(o.output.c_str(), SFM_WRITE, &outInfo);
    if (!out) {
        // Said as vornhost says it: the library's text names a file, not the missing folder.
        const std::size_t slash = o.output.rfind('/');
        // A name without a slash lies in the current folder, and one whose only slash comes first
        // lies in the root; in both cases cutting at the slash would give no usable folder name.
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : o.output.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            std::fprintf(stderr, "auhost: cannot write %s: there is no folder %s\n", o.output.c_str(), folder.c_str());
        } else {
            std::fprintf(stderr, "auhost: cannot write %s: %s\n", o.output.c_str(), sf_strerror(nullptr));
        }
        return kExitFailure;
    }
    // The library writes a .flac file's stream header with the first samples: without
    // this, an empty render left a file of 0 bytes that nothing opens.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) sf_command(out, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const UInt32 channels = UInt32(inInfo.channels);
    const UInt32 block = UInt32(o.block);
    // The buffers get their full size once, before the loop. They must not be resized later,
    // because pointers holds the address of each plane's samples. The files use interleaved
    // samples and the unit uses one plane per channel, so each block is converted on the way in
    // and again on the way out.
    std::vector<float> interleaved(std::size_t(block) * channels);
    std::vector<std::vector<float>> planes(channels, std::vector<float>(block));
    std::vector<float*> pointers(channels);
    for (UInt32 c = 0; c < channels; ++c) pointers[c] = planes[c].data();
    long long tailFrames = TailFrames(o, inInfo.samplerate);
    long long frame = 0;
    int result = 0;
    // Integer formats take full scale at most: clipped here, counted and reported once.
    // Samples that are not numbers are written as 0 in every format, with their own warning.
    const bool clip = IsIntegerFormat(format);
    std::vector<int> wholes(clip ? interleaved.size() : 0);
    double peak = 0.0;
    long long clipped = 0, nonFinite = 0;
    long notifications = 0;
    bool inputDone = false;
    bool inputHeard = false, outputHeard = false;
    const vornlive::OfflineStopSignals stopSignals;
    // The signal is looked at between blocks only, so a block that has been started is also
    // written, and the file then holds exactly the number of frames that the message reports.
    while (!vornlive::OfflineStopSignals::Raised()) {
        // got is the number of frames in this block. With blocks of 512, an input of 1000 frames
        // and a tail of 100, the rounds are 512, then 488 read plus 24 of silence, then 76 of
        // silence, then 0, which ends the loop after 1100 frames.
        sf_count_t got = 0;
        if (!inputDone) {
            got = sf_readf_float(in, interleaved.data(), block);
            if (got < sf_count_t(block)) {
                // Once a read has come back short the input is not read again; later rounds
                // consist of tail alone.
                inputDone = true;
                // A decoder that fails midway also returns short: not the end of the sound.
                if (sf_error(in) != SF_ERR_NO_ERROR) {
                    std::fprintf(stderr, "auhost: reading %s failed after %lld frames: %s\n", o.input.c_str(),
                                 frame + (long long)std::max<sf_count_t>(got, 0), sf_strerror(in));
                    result = kExitFailure;
                    break;
                }
            }
            // Has to look at the samples before the unit runs, because the same buffer later
            // receives the output. The scan stops at the first sample that is not zero and is
            // skipped in later blocks.
            for (std::size_t i = 0; !inputHeard && i < std::size_t(std::max<sf_count_t>(got, 0)) * channels; ++i)
                inputHeard = interleaved[i] != 0.0f;
        }
        if (got < sf_count_t(block) && tailFrames > 0) {
            // The silence starts directly after the last input frame in the same block, so there
            // is no gap or short block between the sound and its tail.
            const sf_count_t pad = std::min<sf_count_t>(sf_count_t(block) - got, tailFrames);
            std::fill(interleaved.begin() + got * channels, interleaved.begin() + (got + pad) * channels, 0.0f);
            got += pad;
            tailFrames -= pad;
        }
        if (got == 0) break;
        // Frame n of channel c sits at n * channels + c: in stereo, frame 3 of the second channel
        // is sample 7.
        for (sf_count_t n = 0; n < got; ++n)
            for (UInt32 c = 0; c < channels; ++c) planes[c][n] = interleaved[n * channels + c];
        // The planes are processed in place. got is at most the block size, which main passed to
        // SetMaxFramesPerSlice before initialising the unit.
        const OSStatus status = unit.Process(pointers.data(), channels, UInt32(got));
        if (status != noErr) {
            std::fprintf(stderr, "auhost: render failed at frame %lld (error %d)\n", frame, int(status));
            result = kExitFailure;
            break;
        }
        // Called before frame is advanced, so the notifications carry the position where their
        // block began. It must also run for each block in a quiet run, or the queue would fill up
        // and the rest would merely be counted as dropped.
        notifications += FlushEvents(events, params, frame, o.quiet);
        for (sf_count_t n = 0; n < got; ++n)
            for (UInt32 c = 0; c < channels; ++c) interleaved[n * channels + c] = planes[c][n];
        for (std::size_t i = 0; i < std::size_t(got) * channels; ++i) {
            float& v = interleaved[i];
            const double a = std::fabs(double(v));
            // NaN fails the first comparison and infinity the second, so only an ordinary sample
            // other than zero counts as sound.
            if (a > 0.0 && a <= FLT_MAX) outputHeard = true;
            // This test comes before the clipping, so an infinite sample is written as 0 and
            // counted as not a number, instead of becoming full scale and spoiling the reported
            // peak.
            if (!std::isfinite(v)) {
                ++nonFinite;
                v = 0.0f;
            } else if (clip && a > 1.0) {
                if (a > peak) peak = a;
                ++clipped;
                v = v > 0 ? 1.0f : -1.0f;
            }
        }
        // Covers inputs whose length was not known at the start. The check stands before the
        // write, so the file never grows past what its header can describe; the output is then
        // removed like that of any failed render.
        if (frameLimit >= 0 && frame + got > frameLimit) {
            SayTooLong(o, frame + got, int(channels));
            result = kExitFailure;
            break;
        }
        // Cleared so that a value left over from an earlier call is not reported as the cause of
        // this write's failure.
        errno = 0;
        if (clip)
            for (std::size_t i = 0; i < std::size_t(got) * channels; ++i) wholes[i] = Whole24(interleaved[i]);
        const sf_count_t put =
            clip ? sf_writef_int(out, wholes.data(), got) : sf_writef_float(out, interleaved.data(), got);
        // A short count is treated as a failure even if the library reports no error, which is the
        // case WriteErrorText's last sentence is for.
        if (put != got) {
            std::fprintf(stderr, "auhost: writing %s failed: %s\n", o.output.c_str(), WriteErrorText(out, errno).c_str());
            result = kExitFailure;
            break;
        }
        frame += got;
    }
    errno = 0;
    // Closing can fail too, since remaining data and the final header are written then. It is done
    // whatever the result so far, but its failure is reported only if no earlier message has
    // explained the problem.
    if (sf_close(out) != 0 && result == 0) {
        std::fprintf(stderr, "auhost: writing %s failed: %s\n", o.output.c_str(),
                     errno ? std::strerror(errno) : "the file could not be closed");
        result = kExitFailure;
    }
    // Comes after the close, when the library no longer holds the file, and before the
    // interruption test further down, which sets a failure status but has to keep the file.
    if (result != 0) {
        RemovePartialOutput(o.output);
        return result;
    }

    if (clipped > 0) {
        // peak is above 1 whenever something was clipped, so the logarithm is positive: a peak of
        // 2 is shown as +6.0 dB.
        std::fprintf(stderr, "auhost: warning: %lld samples beyond full scale clipped in %s (peak %.3g, %+.1f dB)\n",
                     clipped, o.output.c_str(), peak, 20.0 * std::log10(peak));
    }
    if (nonFinite > 0) {
        std::fprintf(stderr, "auhost: warning: %lld samples that were not numbers written as 0 in %s\n", nonFinite,
                     o.output.c_str());
    }
    const char* channelWord = channels == 1 ? "channel" : "channels";
    if (vornlive::OfflineStopSignals::Raised()) {
        std::fprintf(stderr, "auhost: interrupted after %lld frames; %s holds them\n", frame, o.output.c_str());
        result = kExitFailure;
    } else {
        // A sound shorter than a frame plug-in's delay comes out as silence.
        if (inputHeard && !outputHeard) {
            std::fprintf(stderr, "auhost: note: %s is silent although the input is not%s\n", o.output.c_str(),
                         o.tail > 0 ? ""
                                    : "; FFT-frame plug-ins delay their output by 1.5 to 3 FFT sizes, and --tail "
                                      "renders silence after the input to hear it (--tail 1: one second)");
        }
        if (o.quiet) {
            std::printf("rendered %lld frames of %u %s through %s into %s; %ld %s not shown\n", frame, channels,
                        channelWord, o.plugin.c_str(), o.output.c_str(), notifications,
                        notifications == 1 ? "notification" : "notifications");
        } else {
            std::printf("rendered %lld frames of %u %s through %s into %s\n", frame, channels, channelWord,
                        o.plugin.c_str(), o.output.c_str());
        }
    }
    return result;
}

// ---- live runs ------------------------------------------------------------------

// Notifications of a live run: queued by the audio thread (inside the render
// call), printed by the main thread.
struct LiveEvents {
    static constexpr size_t kCapacity = 1024;
    EventQueue::Entry entries[kCapacity];
    // Counters that only grow; the slot is the counter modulo the capacity, and head - tail is the
    // number of entries waiting. Only the callback advances head and only PrintLiveEvents advances
    // tail, so neither needs a lock. The capacity is a power of two, which keeps the slot order
    // intact even when the counters wrap around.
    std::atomic<size_t> head{0}, tail{0};
    std::atomic<long> dropped{0};
    AudioUnitClient* unit = nullptr;
};

// Live counterpart of OnEvent. It runs within the render call, so it neither locks, allocates nor
// prints. It may be entered by one thread at a time only, because head is read and later stored
// without a guard against a second writer.
void OnLiveEvent(void* refCon, const AudioUnitEvent* event)
{
    auto* q = static_cast<LiveEvents*>(refCon);
    if (!q || !event || event->mEventType != kAudioUnitEvent_ParameterValueChange) return;
    const size_t head = q->head.load(std::memory_order_relaxed);
    // With head at 1030 and tail at 6 the ring holds 1024 entries and the event is only counted;
    // with tail at 7 there is one free slot, 1030 % 1024 = 6. The acquire pairs with the release
    // in PrintLiveEvents, so a slot is reused only after its old entry has been copied out.
    if (head - q->tail.load(std::memory_order_acquire) >= LiveEvents::kCapacity) {
        q->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const AudioUnitParameterID id = event->mArgument.mParameter.mParameterID;
    AudioUnitParameterValue value = 0;
    if (q->unit) q->unit->GetParameter(id, value);
    q->entries[head % LiveEvents::kCapacity] = {id, value};
    // Stored last, with release: a reader that sees the new head also sees the finished entry.
    // Moving this above the assignment would let the main thread print a half-written slot.
    q->head.store(head + 1, std::memory_order_release);
}

// Returns how many notifications were taken; prints them unless quiet.
long PrintLiveEvents(LiveEvents& q, const std::vector<ParameterDescription>& params, bool quiet)
{
    // A local copy, so the ring's slots are free again before the slow printing starts. It is
    // limited to one batch of 1024, so a plug-in that sends without pause cannot keep the main
    // loop here; the rest waits for the next call.
    EventQueue batch;
    for (;;) {
        const size_t tail = q.tail.load(std::memory_order_relaxed);
        if (tail == q.head.load(std::memory_order_acquire) || batch.count == EventQueue::kCapacity) break;
        batch.entries[batch.count++] = q.entries[tail % LiveEvents::kCapacity];
        q.tail.store(tail + 1, std::memory_order_release);
    }
    // Reading and resetting happen in one step; with a load followed by a store, an event dropped
    // between the two would never be counted.
    batch.dropped = q.dropped.exchange(0);
    const long count = batch.count + batch.dropped;
    // Even a quiet run empties the ring first, since the entries are needed for the final count
    // and the slots for new events. Returning before the status line is touched also leaves it
    // alone when there is nothing to print.
    if (count == 0 || quiet) return count;
    vornlive::ClearStatusLine();
    for (int i = 0; i < batch.count; ++i) {
        const ParameterDescription* p = nullptr;
        for (const ParameterDescription& d : params)
            if (d.id == batch.entries[i].id) p = &d;
        const float v = batch.entries[i].value;
        std::printf("notification: parameter %u \"%s\" = %g", batch.entries[i].id, p ? p->name.c_str() : "?", double(v));
        if (p && v >= 0 && std::size_t(v) < p->valueStrings.size()) std::printf(" (%s)", p->valueStrings[std::size_t(v)].c_str());
        std::printf("\n");
    }
    if (batch.dropped) std::printf("notification: %ld more not shown\n", batch.dropped);
    std::fflush(stdout);
    return count;
}

// What the audio callback needs, reached through its user pointer. RunLive fills in the fields
// before the client is activated and leaves them alone afterwards; only failures is shared between
// threads while the run lasts.
struct LiveRender {
    AudioUnitClient* unit = nullptr;
    UInt32 channels = 0;
    std::vector<float*> planes;  // the output ports, rendered in place
    std::atomic<long> failures{0};

    // The audio callback. It has to finish within the period, so it works on memory prepared
    // beforehand and reports a failure by a counter, never by printing.
    static void Process(void* user, const float* const* ins, float* const* outs, uint32_t frames)
    {
        auto* r = static_cast<LiveRender*>(user);
        for (UInt32 c = 0; c < r->channels; ++c) {
            std::memcpy(outs[c], ins[c], sizeof(float) * frames);
            // The port buffers arrive as arguments and need not be the same in the next cycle, so
            // the pointers are noted anew each time. planes already has its size; this only
            // overwrites its elements.
            r->planes[c] = outs[c];
        }
        if (r->unit->Process(r->planes.data(), r->channels, frames) != noErr) {
            r->failures.fetch_add(1, std::memory_order_relaxed);
            // After a failed call the buffers may hold the untouched input or a partly processed
            // block, so silence is put out in their place.
            for (UInt32 c = 0; c < r->channels; ++c) std::memset(outs[c], 0, sizeof(float) * frames);
        }
    }
};

// Capture ports through the plug-in to playback ports until a stop signal,
// the end of standard input or the server's loss.
int RunLive(const Options& o, Module& module)
{
    vornlive::BlockStopSignals();
    vornlive::LiveClient client;
    std::string reason;
    // Declared outside the inner block, which exists to end the watch as soon as Open returns and
    // before a message is printed.
    bool opened = false;
    {
        const vornlive::ServerWatch watch("auhost");
        opened = client.Open(o.jackName, reason);
    }
    if (!opened) {
        std::fprintf(stderr, "auhost: %s\n", reason.c_str());
        return kExitFailure;
    }
    // The name that counts is the one the client ended up with; it is printed because other
    // programs need it to connect to the ports.
    if (client.Name() != o.jackName) {
        std::printf("auhost: the JACK client name %s is taken: this one is %s\n", o.jackName.c_str(), client.Name().c_str());
        std::fflush(stdout);
    }
    const UInt32 period = client.Period();
    // The period is checked before it is passed to the unit as its largest slice, and before
    // anything has been allocated that would need releasing.
    if (period < 1 || period > kMaxBlock) {
        std::fprintf(stderr, "auhost: the JACK server's period of %u frames is beyond 1 to %u\n", period, kMaxBlock);
        return kExitFailure;
    }
    // Has to outlive the unit, which holds this pointer as the callback's refCon: it is created
    // before the inner scope and deleted after it, when the unit has been closed and destroyed.
    auto* events = new LiveEvents;
    int result = 0;
    {
        AudioUnitClient unit;
        events->unit = &unit;
        OSStatus status = unit.Open(module.entry, OnLiveEvent, events);
        // Each step runs only if the one before succeeded, so status keeps the first error and a
        // single message covers the chain. The format and the slice size are set before
        // Initialize, which comes further down.
        if (status == noErr) status = unit.SetFormat(client.SampleRate(), UInt32(o.channels));
        if (status == noErr) status = unit.SetMaxFramesPerSlice(period);
        std::vector<ParameterDescription> params;
        if (status == noErr) status = unit.DescribeParameters(params);
        if (status != noErr) {
            std::fprintf(stderr, "auhost: %s would not open (error %d)\n", o.plugin.c_str(), int(status));
            result = kExitFailure;
        }
        if (result == 0 && o.list) ListParameters(o.plugin, params);
        // Settings go in before Initialize and before the audio starts, so the first cycle already
        // runs with them. A bad one ends the run here without a port having been made.
        if (result == 0) result = ApplySettings(unit, o, params);
        if (result == 0 && (status = unit.Initialize()) != noErr) {
            std::fprintf(stderr, "auhost: %s would not initialise (error %d)\n", o.plugin.c_str(), int(status));
            result = kExitFailure;
        }
        LiveRender render;
        render.unit = &unit;
        render.channels = UInt32(o.channels);
        // Sized here so that the audio callback has nothing to allocate.
        render.planes.assign(o.channels, nullptr);
        if (result == 0) {
            const vornlive::ServerWatch watch("auhost", vornlive::CyclesGrace(client));
            // The order matters: Activate lets the callback start, which needs both sets of ports
            // and a render that is completely filled in. The chain stops at the first failure, so
            // reason holds the text that belongs to it.
            if (!client.AddInputs("in", long(o.channels), reason) || !client.AddOutputs("out", long(o.channels), reason) ||
                !client.Activate(&LiveRender::Process, &render, nullptr, reason)) {
                std::fprintf(stderr, "auhost: %s\n", reason.c_str());
                result = kExitFailure;
            }
        }
        if (result == 0) {
            std::printf("%s: %lu channels at %.0f Hz, %u frames a period\n", o.plugin.c_str(), o.channels,
                        client.SampleRate(), period);
            if (o.connect) {
                std::vector<std::string> notes;
                const vornlive::ServerWatch watch("auhost", vornlive::CyclesGrace(client));
                client.ConnectToSystem(notes);
                for (const std::string& n : notes) std::printf("auhost: %s\n", n.c_str());
            }
            if (!client.ServerIsRealTime())
                std::printf("auhost: the JACK server runs without real-time priority, and so does the audio thread\n");
            std::fflush(stdout);
            vornlive::LineReader typed(0);
            vornlive::StatusLine statusLine("auhost", o.quiet);
            // Starts as true when the server has no real-time priority, because that case has just
            // been reported and a second note on the same subject would only repeat it.
            bool priorityNoted = !client.ServerIsRealTime();
            long notifications = 0;
            for (;;) {
                // The wait has a limit, so the checks below also run while nothing is typed.
                // Leaving by this break keeps result at 0: it counts as a normal end, unlike the
                // loss of the server or a change of its format.
                if (vornlive::WaitForInput(typed.Fd(), 20)) break;
                std::vector<std::string> lines, notes;
                typed.Read(lines, notes);
                // Lines start on a row of their own, not after the status line.
                if (!notes.empty()) vornlive::ClearStatusLine();
                for (const std::string& n : notes) std::fprintf(stderr, "auhost: %s\n", n.c_str());
                // The line is copied so that trailing blanks and the carriage return of a
                // Windows-style line ending can be cut off. Empty lines and lines that start with
                // "#" are skipped, so a file of settings with remarks can be piped in.
                for (std::string line : lines) {
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                    if (line.empty() || line[0] == '#') continue;
                    // A bad line is reported and changes nothing; the run goes on.
                    vornlive::ClearStatusLine();
                    // The returned status is deliberately unused, since a typed mistake must not
                    // end a performance. The call runs on the main thread while the audio callback
                    // may be rendering through the same unit.
                    ApplySetting(unit, o, params, line, true);
                }
                if (client.ServerLost()) {
                    const std::string why = client.LossReason();
                    vornlive::ClearStatusLine();
                    std::fprintf(stderr, "auhost: the JACK server went away%s%s%s\n", why.empty() ? "" : " (",
                                 why.c_str(), why.empty() ? "" : ")");
                    result = kExitFailure;
                    break;
                }
                // The unit was initialised for one sample rate and one largest slice, so it cannot
                // simply carry on under new ones.
                if (client.FormatChanged()) {
                    vornlive::ClearStatusLine();
                    std::fprintf(stderr, "auhost: the JACK server changed %s: the run stops\n", client.FormatChange().c_str());
                    result = kExitFailure;
                    break;
                }
                if (!priorityNoted && client.CallbackStarted()) {
                    priorityNoted = true;
                    if (!client.CallbackIsRealTime())
                        std::printf("auhost: no real-time priority for the audio thread (it needs the privilege): it runs at normal priority\n");
                }
                // Called in each round to make room in the ring, and after the typed lines, so
                // that notifications already queued by then are shown in the same round.
                notifications += PrintLiveEvents(*events, params, o.quiet);
                statusLine.Tick(client);
                // Tested last, so that the lines delivered together with the end of the input have
                // been applied before the run stops.
                if (typed.Ended()) break;
            }
            vornlive::CloseClient(client, "auhost");
            // Once the client is closed, the entries left in the ring are collected for the total.
            // One call suffices for a full ring, because the batch has the same capacity.
            notifications += PrintLiveEvents(*events, params, o.quiet);
            statusLine.Finish(client);
            if (o.quiet) {
                std::printf("auhost: %ld %s not shown\n", notifications,
                            notifications == 1 ? "notification" : "notifications");
                std::fflush(stdout);
            }
            // Read after the client has been closed, when the count is final. Failed calls do not
            // stop a run while it lasts, but they do make its exit status a failure.
            if (render.failures.load() > 0) {
                std::fprintf(stderr, "auhost: %ld render calls failed and were silenced\n", render.failures.load());
                result = kExitFailure;
            }
        }
        // Covers the ways out that skipped the block above, such as a refused port or setting. The
        // client must be closed before this scope ends: its callback uses unit and render, which
        // are destroyed here, whereas client itself lives until the function returns.
        vornlive::CloseClient(client, "auhost");
        unit.Close();
    }
    delete events;
    return result;
}

}  // namespace

// A live run branches off early. For a render, the input is opened first, as its rate and channel
// count decide how the unit is set up; for a bare --list, in stays null and the same path is
// followed without initialising or rendering.
int main(int argc, char** argv)
{
    // Comes before any file is opened. A new file takes the lowest free descriptor, so if the
    // program were started with standard output closed, a sound file could take its place and
    // receive the messages.
    vornhosts::KeepStandardStreamsOpen();
    Options o;
    if (int rc = ParseArguments(argc, argv, o)) return rc;
    if (o.live) {
        Module module;
        return LoadModule(o, module) ? RunLive(o, module) : kExitFailure;
    }

    SNDFILE* in = nullptr;
    SF_INFO inInfo{};
    if (!o.input.empty()) {
        int format = 0;
        // Checked before the plug-in is loaded, so a mistyped ending fails at once. Render depends
        // on this and does not check again.
        if (OutputFormat(o.output, format) != 0) {
            std::fprintf(stderr, "auhost: unknown output file type \"%s\" (use .wav, .aif, .aiff, .caf or .flac)\n",
                         o.output.c_str());
            return kExitUsage;
        }
        // Must come before Render opens the output, because opening for writing empties the file
        // and the input would be gone before its first block was read.
        if (SameFile(o.input, o.output)) {
            std::fprintf(stderr, "auhost: the output would overwrite the input %s\n", o.input.c_str());
            return kExitUsage;
        }
        std::string reason;
        in = auhost::OpenInput(o.input, inInfo, reason);
        if (!in) {
            std::fprintf(stderr, "auhost: %s\n", reason.c_str());
            return kExitFailure;
        }
        // The render keeps the input's format: a rate or count asked for is not made.
        if ((o.rateGiven && o.rate != inInfo.samplerate) || (o.channelsGiven && o.channels != unsigned(inInfo.channels))) {
            std::fprintf(stderr,
                         "auhost: note: --rate and --channels apply only without an input: %s has the input's %d Hz "
                         "and %d %s\n",
                         o.output.c_str(), inInfo.samplerate, inInfo.channels, inInfo.channels == 1 ? "channel" : "channels");
        }
        const std::string note = auhost::InputNote(o.input, in, inInfo);
        if (!note.empty()) std::fprintf(stderr, "auhost: note: %s\n", note.c_str());
        // From here on the options hold the file's values, so SetFormat below needs no separate
        // case for a run with an input.
        o.rate = inInfo.samplerate;
        o.channels = unsigned(inInfo.channels);
    }

    int result = 0;
    {
        Module module;
        if (!LoadModule(o, module)) {
            // This return bypasses the close at the end of main, so the input is released here.
            if (in) sf_close(in);
            return kExitFailure;
        }
        auto* events = new EventQueue;
        {
            AudioUnitClient unit;
            // The queue must know the unit before Open registers the callback, since OnEvent reads
            // values through this pointer.
            events->unit = &unit;
            OSStatus status = unit.Open(module.entry, OnEvent, events);
            if (status == noErr) status = unit.SetFormat(o.rate, UInt32(o.channels));
            // Promises the unit that no call will exceed the block size. Render keeps to it by
            // never passing more frames than its buffers hold.
            if (status == noErr) status = unit.SetMaxFramesPerSlice(UInt32(o.block));
            std::vector<ParameterDescription> params;
            if (status == noErr) status = unit.DescribeParameters(params);
            if (status != noErr) {
                std::fprintf(stderr, "auhost: %s would not open (error %d)\n", o.plugin.c_str(), int(status));
                result = kExitFailure;
            }
            // The listing comes before the settings, so it still appears when a --set is refused,
            // which is when the user needs the names and ranges.
            if (result == 0 && o.list) ListParameters(o.plugin, params);
            if (result == 0) result = ApplySettings(unit, o, params);
            // Without an input there is nothing to render, so a listing does not initialise the
            // unit; its --set values have still been checked and applied above.
            if (result == 0 && in) {
                status = unit.Initialize();
                if (status != noErr) {
                    std::fprintf(stderr, "auhost: %s would not initialise (error %d)\n", o.plugin.c_str(), int(status));
                    result = kExitFailure;
                } else {
                    result = Render(unit, o, in, inInfo, params, *events);
                }
            }
            // Runs on success and on failure alike, also when Open itself did not succeed. The
            // scopes then unwind in the order the pointers require: the unit first, then its event
            // queue, and the module's code last.
            unit.Close();
        }
        delete events;
    }
    if (in) sf_close(in);
    return result;
}
