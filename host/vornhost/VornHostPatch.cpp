#include "VornHostPatch.h"
#include "VornHostSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "VornHostStreams.h"
#include "VornLiveLoop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

namespace vornhost {

void HostError(const std::string& text)
{
    error("vornhost: %s", text.c_str());
}

void HostPost(const std::string& text)
{
    post("vornhost: %s", text.c_str());
}

namespace {

// What a wrong outlet number should have been: a mono file read as stereo shows here.
std::string NoOutlet(t_object* x, long outlet, const std::string& name)
{
    const long outlets = maxhost::NumOutlets(x);
    return "no outlet " + std::to_string(outlet) + " on " + name +
           (outlets > 0 ? " (its outlets are 0 to " + std::to_string(outlets - 1) + ")" : " (it has no outlets)");
}

// ---- host sources and sinks, written against the same API as externals ----

enum class SourceKind { input, sine, noise, impulse, capture };

struct source_t {
    t_pxobject ob;
    SourceKind kind;
    double frequency;
    double amplitude;
    double phase;
    uint64_t noiseState;
    double periodSeconds;  // impulse period (0: once)
    double period;         // the same in samples, at the run's rate (at least 1)
    double samplerate;     // of the run
    long position;         // frames produced so far
    long channels;
    InputStream* stream;
    const float* const* ports;  // capture: this vector's port buffers (live)
};

struct output_t {
    t_pxobject ob;
    long channels;
    OutputStream* stream;  // null when nothing is written
    PeakMeter* meter;
    long unmetered;        // frames the meter still takes (< 0: no end): the run's length, as in the file
    float* const* ports;   // this vector's port buffers (live)
};

t_class* source_class = nullptr;
t_class* output_class = nullptr;

t_int* source_perform(t_int* w)
{
    auto* x = reinterpret_cast<source_t*>(w[1]);
    auto** outs = reinterpret_cast<t_sample**>(w[2]);
    const long n = static_cast<long>(w[3]);
    const double sr = x->samplerate;
    switch (x->kind) {
    case SourceKind::sine:
        for (long i = 0; i < n; ++i) {
            outs[0][i] = static_cast<float>(x->amplitude * std::sin(2.0 * M_PI * x->phase));
            x->phase += x->frequency / sr;
            x->phase -= std::floor(x->phase);
        }
        break;
    case SourceKind::noise:
        for (long i = 0; i < n; ++i) {
            x->noiseState = x->noiseState * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(x->noiseState >> 11) / 9007199254740992.0;  // [0, 1)
            outs[0][i] = static_cast<float>(x->amplitude * (2.0 * u - 1.0));
        }
        break;
    case SourceKind::impulse:
        for (long i = 0; i < n; ++i) {
            const long t = x->position + i;
            // The sample nearest to each multiple of the period, so that a period of a fractional
            // number of samples does not drift.
            const bool hit = x->period > 0 ? std::llround(std::llround(t / x->period) * x->period) == t : t == 0;
            outs[0][i] = hit ? static_cast<float>(x->amplitude) : 0.f;
        }
        break;
    case SourceKind::input:
        x->stream->Read(outs, n);
        break;
    case SourceKind::capture:
        for (long c = 0; c < x->channels; ++c) {
            if (x->ports) {
                std::copy(x->ports[c], x->ports[c] + n, outs[c]);
            } else {
                std::fill(outs[c], outs[c] + n, 0.f);
            }
        }
        break;
    }
    x->position += n;
    return w + 4;
}

// Signal vectors of every outlet, kept for the perform routine.
std::map<source_t*, std::vector<t_sample*>> sourceVectors;
std::map<output_t*, std::vector<t_sample*>> outputVectors;

void source_dsp(source_t* x, t_signal** sp, short*)
{
    std::vector<t_sample*>& v = sourceVectors[x];
    v.clear();
    for (long c = 0; c < x->channels; ++c) v.push_back(sp[c]->s_vec);
    x->samplerate = sp[0]->s_sr;
    x->period = x->periodSeconds > 0 ? std::max(x->periodSeconds * x->samplerate, 1.0) : 0.0;
    dsp_add(source_perform, 3, x, v.data(), sp[0]->s_n);
}

t_int* output_perform(t_int* w)
{
    auto* x = reinterpret_cast<output_t*>(w[1]);
    auto** ins = reinterpret_cast<t_sample**>(w[2]);
    const long n = static_cast<long>(w[3]);
    if (x->ports) {
        for (long c = 0; c < x->channels; ++c) std::copy(ins[c], ins[c] + n, x->ports[c]);
    }
    if (x->stream) x->stream->Write(ins, n);
    long metered = n;
    if (x->unmetered >= 0) {
        metered = std::min(n, x->unmetered);
        x->unmetered -= metered;
    }
    x->meter->Measure(ins, metered);
    return w + 4;
}

void output_dsp(output_t* x, t_signal** sp, short*)
{
    std::vector<t_sample*>& v = outputVectors[x];
    v.clear();
    for (long c = 0; c < x->channels; ++c) v.push_back(sp[c]->s_vec);
    dsp_add(output_perform, 3, x, v.data(), sp[0]->s_n);
}

void RegisterHostClasses()
{
    if (source_class) return;
    source_class = class_new("vornhost.source~", nullptr, nullptr, sizeof(source_t), nullptr, 0, 0);
    class_addmethod(source_class, (method)source_dsp, "dsp", A_CANT, 0);
    class_dspinit(source_class);
    output_class = class_new("vornhost.output~", nullptr, nullptr, sizeof(output_t), nullptr, 0, 0);
    class_addmethod(output_class, (method)output_dsp, "dsp", A_CANT, 0);
    class_dspinit(output_class);
}

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Where the word starting at i ends: at a blank, or for a word that opens
// with a double quote (a file name with spaces) past the closing quote.
size_t WordEnd(const std::string& raw, size_t i)
{
    if (i < raw.size() && raw[i] == '"') {
        size_t const close = raw.find('"', i + 1);
        if (close != std::string::npos) return close + 1;
    }
    while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t') ++i;
    return i;
}

// Blank-separated words; a double-quoted one is one word, without its quotes.
std::vector<std::string> Words(const std::string& raw)
{
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r')) ++i;
        if (i >= raw.size()) return words;
        size_t const end = WordEnd(raw, i);
        bool const quoted = raw[i] == '"' && end - i >= 2 && raw[end - 1] == '"';
        words.push_back(quoted ? raw.substr(i + 1, end - i - 2) : raw.substr(i, end - i));
        i = end;
    }
}

// What may have made a file line's words too many: an unclosed quote, or a
// name with spaces that is not in quotes.
std::string FileWordsHint(const std::string& raw, size_t words, size_t expected)
{
    if (std::count(raw.begin(), raw.end(), '"') % 2 != 0) return " (a double quote is not closed)";
    if (words > expected) return " (a name with spaces goes in double quotes)";
    return "";
}

// The raw text after the first n words.
std::string AfterWords(const std::string& raw, size_t n)
{
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
        i = WordEnd(raw, i);
    }
    return Trim(raw.substr(std::min(i, raw.size())));
}

bool ParseNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

// Said when a timed line has its words but the first is no time ("0,5", "1s", "-1"),
// so that it does not read as a word left out.
std::string NotATime(const std::vector<std::string>& words, size_t needed)
{
    double seconds = 0;
    if (words.size() < needed || (ParseNumber(words[0], seconds) && seconds >= 0)) return "";
    return " (" + words[0] + " is not a number of seconds, 0 or more)";
}

constexpr size_t kMaxLineBytes = 65536;

// The extension of a file name (lower case) when it is one of others, else
// empty: a file written as one type under another type's name.
template <size_t n>
std::string OtherType(const std::string& file, const char* const (&others)[n])
{
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string type = file.substr(dot + 1);
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other : others)
        if (type == other) return type;
    return {};
}

// Outputs write WAV files.
std::string OtherSoundType(const std::string& file)
{
    static const char* const kOthers[] = {"aif", "aiff", "aifc", "au", "snd", "caf", "flac", "ogg", "oga",
                                          "opus", "mp3", "m4a", "aac", "w64", "sd2", "paf", "svx", "voc"};
    return OtherType(file, kOthers);
}

// Snapshots write PNG pictures.
std::string OtherPictureType(const std::string& file)
{
    static const char* const kOthers[] = {"jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "svg", "pdf", "ppm"};
    return OtherType(file, kOthers);
}
constexpr size_t kMaxPatchBytes = size_t(16) << 20;

// The folder of a patch as an absolute path: the objects' file look-up takes
// only absolute names, and the working folder must not matter.
std::string AbsoluteFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
        return folder;
    }
    if (folder[0] == '/') return folder;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return folder;
    return std::string(cwd) + "/" + folder;
}

bool ParseLong(const std::string& text, long& value)
{
    // Out of range is refused: the clamped value would be reported as if written.
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && errno != ERANGE;
}

}  // namespace

struct Patch::Impl {
    struct Node {
        std::string name;
        t_object* object = nullptr;
        int line = 0;
        bool host = false;
    };
    struct Timed {
        double seconds;
        int line;
        std::string target;
        long inlet;
        std::string verb;        // "message", "store", "recall", "getvalueof", "setvalueof", "snapshot"
        std::string text;        // message text or slot
    };
    struct Output {
        output_t* object;
        std::string path;
        std::string name;
        std::unique_ptr<OutputStream> stream;
        PeakMeter meter;
        int line;
        std::string written;  // the file name as the patch gives it
    };
    struct Input {
        source_t* object;
        std::unique_ptr<InputStream> stream;
        int line;
        std::string written;  // the file name as the patch gives it
    };

    std::string folder;  // of the patch file, for relative file names
    std::vector<Node> nodes;
    std::map<std::string, size_t> byName;
    std::vector<Input> inputs;
    std::deque<Output> outputs;  // the objects keep pointers to their meters
    std::vector<std::pair<std::string, source_t*>> captures;
    std::vector<Timed> timed;
    std::vector<std::tuple<int, std::string, long, std::string, long>> cords;
    std::vector<std::tuple<int, std::string, long>> laterPrints;  // print lines before their object

    bool Print(int line, const std::string& name, long outlet)
    {
        t_object* x = Find(name);
        if (!x) return Fail(line, "no object named " + name);
        const std::string number = std::to_string(outlet);
        if (outlet < 0 || outlet >= maxhost::NumOutlets(x)) return Fail(line, NoOutlet(x, outlet, name));
        if (maxhost::IsSignalOutlet(x, outlet)) {
            // Said, or the line would look broken: signals are not messages.
            HostPost("line " + std::to_string(line) + ": outlet " + number + " of " + name +
                     " is a signal outlet; print shows only messages (an output line records signals)");
        }
        const std::string label = name + "." + number;
        maxhost::TapOutlet(x, outlet, [this, label](t_symbol* s, long ac, const t_atom* av) {
            std::lock_guard<std::mutex> lock(printMutex);
            std::string text = maxhost::AtomsToText(ac, av);
            vornlive::ClearStatusLine();
            std::printf("print %s: %s%s%s\n", label.c_str(), s->s_name, text.empty() ? "" : " ", text.c_str());
            std::fflush(stdout);
        });
        return true;
    }
    std::map<std::string, t_binbuf*> presets;
    // A pattr state is its values alone, in attribute-name order: it means
    // something only to an object of the class it was taken from.
    struct PattrSlot {
        std::vector<t_atom> atoms;
        std::string className;
        std::string from;  // the object's name in the patch
    };
    std::map<std::string, PattrSlot> pattrSlots;
    std::vector<t_buffer*> buffers;
    std::vector<std::pair<int, std::string>> bufferLines;  // each buffer's line and file as written
    std::mutex printMutex;

    ~Impl()
    {
        for (auto& p : presets) object_free(p.second);
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            if (it->host) {
                sourceVectors.erase(reinterpret_cast<source_t*>(it->object));
                outputVectors.erase(reinterpret_cast<output_t*>(it->object));
                z_dsp_free(reinterpret_cast<t_pxobject*>(it->object));
                object_free(it->object);
            } else {
                maxhost::FreeObject(it->object);
            }
        }
        for (t_buffer* b : buffers) object_free(b);
    }

    std::string Resolve(const std::string& file) const
    {
        if (file.empty() || file[0] == '/' || folder.empty()) return file;
        return folder + "/" + file;
    }

    bool Fail(int line, const std::string& text)
    {
        HostError("line " + std::to_string(line) + ": " + text);
        return false;
    }

    bool AddNode(int line, const std::string& name, t_object* object, bool host)
    {
        if (byName.count(name)) return Fail(line, "the name " + name + " is already used");
        byName[name] = nodes.size();
        nodes.push_back(Node{name, object, line, host});
        return true;
    }

    t_object* Find(const std::string& name)
    {
        auto found = byName.find(name);
        return found == byName.end() ? nullptr : nodes[found->second].object;
    }

    source_t* NewSource(SourceKind kind, long channels)
    {
        auto* x = static_cast<source_t*>(object_alloc(source_class));
        z_dsp_setup(&x->ob, 0);
        x->kind = kind;
        x->channels = channels;
        x->amplitude = 1;
        for (long c = 0; c < channels; ++c) outlet_new(x, "signal");
        return x;
    }

    bool Line(int line, const std::string& raw, Settings& settings, const Settings& overrides, unsigned overridden)
    {
        std::vector<std::string> words = Words(raw);
        const std::string verb = words.empty() ? std::string() : words.front();
        if (!words.empty()) words.erase(words.begin());
        // A folder is the rest of the line, or one word in double quotes.
        const std::string rest = words.size() == 1 ? words[0] : AfterWords(raw, 1);
        double number = 0;
        long integer = 0;
        if (settings.confined) {
            if (verb == "path") return Fail(line, "no externals folder may be added here");
            if (verb == "snapshot") return Fail(line, "no pictures are written here");
            if (verb == "filepath" || verb == "input" || verb == "output" || verb == "buffer") {
                const std::string file = verb == "filepath" ? rest : words.size() > 1 ? words[1] : std::string();
                if (!file.empty() && (file[0] == '/' || file.find("..") != std::string::npos)) {
                    return Fail(line, "the file " + file + " is outside the patch folder");
                }
            }
        }
        // Checked before the object is made, so a refused line leaves nothing behind.
        if ((verb == "obj" || verb == "sine" || verb == "noise" || verb == "impulse" || verb == "input" ||
             verb == "output") &&
            !words.empty() && byName.count(words[0])) {
            return Fail(line, "the name " + words[0] + " is already used");
        }
        if (verb == "samplerate" || verb == "vectorsize" || verb == "duration") {
            if (words.size() != 1) return Fail(line, verb + " takes one number");
            if (verb == "vectorsize") {
                if (!ParseLong(words[0], integer) || integer < 1 || integer > 8192) return Fail(line, "invalid vector size " + words[0] + " (a whole number of frames, 1 to 8192)");
                settings.vectorSizeSet = true;  // the value: the scan in Load (the last line's)
            } else if (!ParseNumber(words[0], number) || number <= 0 ||
                       (verb == "samplerate" && (number < 1 || number > 768000)) || (verb == "duration" && number > 24 * 3600)) {
                return Fail(line, "invalid " + verb + " " + words[0] +
                                      (verb == "samplerate" ? " (1 to 768000 Hz)" : " (more than 0, up to 86400 s)"));
            } else if (verb == "samplerate") {
                settings.samplerateSet = true;  // the value: the scan in Load (the last line's)
            } else {
                settings.duration = (overridden & kDuration) ? overrides.duration : number;
                settings.durationSet = true;
            }
            maxhost::SetAudioSettings(settings.samplerate, settings.vectorSize);
            return true;
        }
        if (verb == "path") {
            if (rest.empty()) return Fail(line, "path needs a folder");
            struct stat folder;
            if (::stat(Resolve(rest).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
                return Fail(line, "no such folder " + rest);
            }
            settings.externalsPath.push_back(Resolve(rest));
            maxhost::SetExternalsSearchPath(settings.externalsPath);
            return true;
        }
        if (verb == "filepath") {
            if (rest.empty()) return Fail(line, "filepath needs a folder");
            // As with path: a typo would show only later, as a file not found.
            struct stat folder;
            if (::stat(Resolve(rest).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
                return Fail(line, "no such folder " + rest);
            }
            fileFolders.push_back(Resolve(rest));
            maxhost::SetFileSearchPath(fileFolders);
            return true;
        }
        if (verb == "obj") {
            if (words.size() < 2) return Fail(line, "obj needs a name and box text");
            std::string reason;
            t_object* x = maxhost::NewObjectFromText(AfterWords(raw, 2), reason);
            if (!x) return Fail(line, reason);
            return AddNode(line, words[0], x, false);
        }
        if (verb == "sine" || verb == "noise" || verb == "impulse") {
            if (words.empty()) return Fail(line, verb + " needs a name");
            std::vector<double> args;
            for (size_t i = 1; i < words.size(); ++i) {
                if (!ParseNumber(words[i], number)) return Fail(line, "invalid number " + words[i]);
                args.push_back(number);
            }
            SourceKind kind = verb == "sine" ? SourceKind::sine : verb == "noise" ? SourceKind::noise : SourceKind::impulse;
            if (kind == SourceKind::sine && args.empty()) return Fail(line, "sine needs a frequency");
            if (args.size() > 2) return Fail(line, "too many arguments for " + verb);
            // Samples are floats: a larger amplitude would write inf.
            const size_t amplitudeAt = kind == SourceKind::noise ? 1 : 2;
            if (args.size() >= amplitudeAt && std::fabs(args[amplitudeAt - 1]) > FLT_MAX)
                return Fail(line, "invalid amplitude " + words[amplitudeAt]);
            // A seed outside 0 .. 2^64 has no integer to become; 1.5 would quietly be seed 1.
            if (kind == SourceKind::noise && args.size() > 1 &&
                !(args[1] >= 0 && args[1] < 18446744073709551616.0 && args[1] == std::floor(args[1])))
                return Fail(line, "invalid seed " + words[2] + " (a whole number, 0 or more)");
            // Taken as 0 it would click once, not at the period meant.
            if (kind == SourceKind::impulse && !args.empty() && args[0] < 0)
                return Fail(line, "invalid period " + words[1] + " (seconds, more than 0; 0 or none: once)");
            source_t* x = NewSource(kind, 1);
            if (kind == SourceKind::sine) {
                x->frequency = args[0];
                if (args.size() > 1) x->amplitude = args[1];
            } else if (kind == SourceKind::noise) {
                if (args.size() > 0) x->amplitude = args[0];
                x->noiseState = args.size() > 1 ? static_cast<uint64_t>(args[1]) : 1;
            } else {
                if (args.size() > 0) x->periodSeconds = std::max(args[0], 0.0);
                if (args.size() > 1) x->amplitude = args[1];
            }
            return AddNode(line, words[0], &x->ob.z_ob, true);
        }
        if (verb == "input") {
            if (words.size() != 2) return Fail(line, "input needs a name and a sound file" + FileWordsHint(raw, words.size(), 2));
            auto file = std::make_unique<InputStream>();
            std::string reason;
            if (!file->Open(Resolve(words[1]), reason)) return Fail(line, reason);
            readFiles.emplace_back(line, Resolve(words[1]));
            source_t* x = NewSource(SourceKind::input, file->Channels());
            x->stream = file.get();
            inputs.push_back(Input{x, std::move(file), line, words[1]});
            return AddNode(line, words[0], &x->ob.z_ob, true);
        }
        if (verb == "capture") {
            if (words.size() != 2 || !ParseLong(words[1], integer) || integer < 1 || integer > 256) {
                return Fail(line, "capture needs a name and 1 to 256 channels");
            }
            if (byName.count(words[0])) return Fail(line, "the name " + words[0] + " is already used");
            source_t* x = NewSource(SourceKind::capture, integer);
            captures.emplace_back(words[0], x);
            return AddNode(line, words[0], &x->ob.z_ob, true);
        }
        if (verb == "output") {
            if (words.size() != 3 || !ParseLong(words[2], integer) || integer < 1 || integer > 256) {
                return Fail(line, "output needs a name, a sound file and 1 to 256 channels" +
                                      FileWordsHint(raw, words.size(), 3));
            }
            if (const std::string type = OtherSoundType(words[1]); !type.empty()) {
                return Fail(line, "outputs are WAV files: " + words[1] + " would be a WAV file named ." + type +
                                      " (name it .wav)");
            }
            auto* x = static_cast<output_t*>(object_alloc(output_class));
            z_dsp_setup(&x->ob, integer);
            x->channels = integer;
            x->unmetered = -1;
            outputs.push_back(Output{x, Resolve(words[1]), words[0], nullptr, {}, line, words[1]});
            x->meter = &outputs.back().meter;
            return AddNode(line, words[0], &x->ob.z_ob, true);
        }
        if (verb == "buffer") {
            if (words.size() != 2) return Fail(line, "buffer needs a name and a sound file" + FileWordsHint(raw, words.size(), 2));
            std::string reason;
            t_buffer* b = maxhost::NewBufferFromFile(words[0].c_str(), Resolve(words[1]), reason);
            if (!b) return Fail(line, reason);
            buffers.push_back(b);
            bufferLines.emplace_back(line, words[1]);
            readFiles.emplace_back(line, Resolve(words[1]));
            return true;
        }
        if (verb == "connect") {
            long from = 0, to = 0;
            if (words.size() != 4 || !ParseLong(words[1], from) || !ParseLong(words[3], to)) {
                return Fail(line, "connect needs: from outlet to inlet");
            }
            cords.emplace_back(line, words[0], from, words[2], to);
            return true;
        }
        if (verb == "print") {
            if (words.size() != 2 || !ParseLong(words[1], integer)) return Fail(line, "print needs a name and an outlet");
            // Like a cord, a print line may come before its object.
            if (!Find(words[0])) {
                laterPrints.emplace_back(line, words[0], integer);
                return true;
            }
            return Print(line, words[0], integer);
        }
        if (verb == "at") {
            if (words.size() < 2 || !ParseNumber(words[0], number) || number < 0)
                return Fail(line, "at needs a time in seconds and a target" + NotATime(words, 2));
            Timed t{number, line, words[1], 0, "message", ""};
            size_t first = 2;
            if (words.size() >= 4 && words[2] == "inlet") {
                if (!ParseLong(words[3], t.inlet) || t.inlet < 0) return Fail(line, "invalid inlet " + words[3]);
                first = 4;
            }
            t.text = AfterWords(raw, first + 1);  // as written, quotes included
            // Without a message the line would send an empty one, refused only once the run is under way.
            if (t.text.empty()) return Fail(line, "at needs a message after the target");
            timed.push_back(t);
            return true;
        }
        if (verb == "store" || verb == "recall") {
            if (words.size() != 2 || !ParseNumber(words[0], number) || number < 0)
                return Fail(line, verb + " needs a time and a slot" + NotATime(words, 2));
            timed.push_back(Timed{number, line, "", 0, verb, words[1]});
            return true;
        }
        if (verb == "snapshot") {
            if (words.size() != 3 || !ParseNumber(words[0], number) || number < 0)
                return Fail(line, "snapshot needs a time, an object and a PNG file" + NotATime(words, 3));
            if (const std::string type = OtherPictureType(words[2]); !type.empty()) {
                return Fail(line, "snapshots are PNG pictures: " + words[2] + " would be a PNG picture named ." + type +
                                      " (name it .png)");
            }
            timed.push_back(Timed{number, line, words[1], 0, verb, Resolve(words[2])});
            return true;
        }
        if (verb == "getvalueof" || verb == "setvalueof") {
            if (words.size() != 3 || !ParseNumber(words[0], number) || number < 0)
                return Fail(line, verb + " needs a time, an object and a slot" + NotATime(words, 3));
            timed.push_back(Timed{number, line, words[1], 0, verb, words[2]});
            return true;
        }
        return Fail(line, "unknown command " + verb);
    }

    // An output may not replace what the patch reads, nor another output.
    bool CheckOutputs()
    {
        // Each file is looked at once and compared through maps: comparing
        // every pair made a patch of thousands of outputs load in minutes.
        using FileId = std::pair<dev_t, ino_t>;
        auto idOf = [](const std::string& path, FileId& id) {
            struct stat st{};
            if (::stat(path.c_str(), &st) != 0) return false;
            id = {st.st_dev, st.st_ino};
            return true;
        };
        auto normal = [](const std::string& path) { return std::filesystem::path(path).lexically_normal(); };
        FileId patchId{};
        const bool patchExists = idOf(patchPath, patchId);
        std::map<FileId, size_t> firstRead;
        for (size_t r = 0; r < readFiles.size(); ++r) {
            FileId id{};
            if (idOf(readFiles[r].second, id)) firstRead.emplace(id, r);
        }
        // The first earlier file of `ids` or `names` that is the same as path; npos when none.
        auto earliest = [&](const std::map<FileId, size_t>& ids, const std::map<std::filesystem::path, size_t>& names,
                            bool exists, const FileId& id, const std::string& path) {
            size_t first = std::string::npos;
            if (auto byName = names.find(normal(path)); byName != names.end()) first = byName->second;
            if (exists) {
                if (auto byId = ids.find(id); byId != ids.end()) first = std::min(first, byId->second);
            }
            return first;
        };
        std::map<FileId, size_t> outputIds;
        std::map<std::filesystem::path, size_t> outputNames;
        const std::map<std::filesystem::path, size_t> noNames;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const Output& out = outputs[i];
            FileId id{};
            const bool exists = idOf(out.path, id);
            if (exists && patchExists && id == patchId) return Fail(out.line, "the output would overwrite the patch file " + patchPath);
            if (const size_t r = earliest(firstRead, noNames, exists, id, out.path); r != std::string::npos) {
                return Fail(out.line, "the output would overwrite " + readFiles[r].second + ", read on line " + std::to_string(readFiles[r].first));
            }
            if (const size_t j = earliest(outputIds, outputNames, exists, id, out.path); j != std::string::npos) {
                return Fail(out.line, "the output " + out.path + " is written on line " + std::to_string(outputs[j].line) + " already");
            }
            if (exists) outputIds.emplace(id, i);
            outputNames.emplace(normal(out.path), i);
        }
        // A picture is written while the run goes on: over the patch, a sound
        // it reads or an output being streamed, it would destroy them.
        for (const Timed& t : timed) {
            if (t.verb != "snapshot") continue;
            FileId id{};
            const bool exists = idOf(t.text, id);
            if (exists && patchExists && id == patchId) return Fail(t.line, "the snapshot would overwrite the patch file " + patchPath);
            if (const size_t r = earliest(firstRead, noNames, exists, id, t.text); r != std::string::npos) {
                return Fail(t.line, "the snapshot would overwrite " + readFiles[r].second + ", read on line " + std::to_string(readFiles[r].first));
            }
            if (const size_t j = earliest(outputIds, outputNames, exists, id, t.text); j != std::string::npos) {
                return Fail(t.line, "the snapshot would overwrite the output " + outputs[j].path + " of line " + std::to_string(outputs[j].line));
            }
        }
        return true;
    }

    std::vector<std::string> fileFolders;
    std::vector<std::pair<int, std::string>> readFiles;  // input and buffer files, by line
    std::string patchPath;
};

namespace {

// A picture asked for and not written fails the run, as an output does.
std::atomic<bool> snapshotFailed{false};

void SnapshotOnMainThread(t_object* x, t_symbol*, short argc, t_atom* argv)
{
    if (argc != 2) return;
    const std::string path = atom_getsym(argv)->s_name;
    std::string reason;
    if (!SaveSnapshot(x, path, reason)) {
        HostError("line " + std::to_string(atom_getlong(argv + 1)) + ": snapshot: " + reason);
        snapshotFailed = true;
    }
}

}  // namespace

Patch::Patch() : impl_(std::make_unique<Impl>()) {}
Patch::~Patch() = default;

bool Patch::Load(const std::string& path, Settings& settings, const Settings& overrides, unsigned overridden)
{
    maxhost::Init();
    RegisterHostClasses();
    Impl& m = *impl_;
    // The patch is read whole before anything is built: a folder, a device
    // that never ends or a binary file is refused with a message.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        HostError("cannot open patch " + path + ": " + std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        HostError("cannot read patch " + path + ": it is a folder");
        return false;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        HostError("cannot open patch " + path + ": " + std::strerror(errno));
        return false;
    }
    std::vector<std::string> lines;
    std::string problem;
    size_t total = 0;
    {
        std::string raw;
        bool open = false;
        for (int c; (c = std::getc(in)) != EOF;) {
            if (++total > kMaxPatchBytes) {
                problem = "the patch is larger than " + std::to_string(kMaxPatchBytes >> 20) + " MB";
                break;
            }
            open = true;
            if (c == '\r') {
                // A carriage return before anything but another line end ends a line
                // itself (files from old Mac editors), or the whole patch would be read
                // as one line; before LF (or CR LF) it is trimmed with the line.
                const int next = std::getc(in);
                if (next != EOF) std::ungetc(next, in);
                if (next != '\n' && next != '\r' && next != EOF) c = '\n';
            }
            if (c == '\n') {
                lines.push_back(std::move(raw));
                raw.clear();
                open = false;
            } else if (c == '\0') {
                problem = "line " + std::to_string(lines.size() + 1) + ": not text (a zero byte)";
                break;
            } else if (raw.size() >= kMaxLineBytes) {
                problem = "line " + std::to_string(lines.size() + 1) + ": longer than " +
                          std::to_string(kMaxLineBytes) + " characters";
                break;
            } else {
                raw.push_back(static_cast<char>(c));
            }
        }
        if (problem.empty() && std::ferror(in)) problem = std::string("cannot read patch ") + path + ": " + std::strerror(errno);
        if (open) lines.push_back(std::move(raw));
    }
    std::fclose(in);
    if (!problem.empty()) {
        // A sound file given for the patch is a likely first try: say what it is.
        SF_INFO info{};
        if (problem.find(": not text") != std::string::npos) {
            if (SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info)) {
                sf_close(sound);
                problem = path + " is a sound file, not a patch (a patch plays it with a line such as: input in " +
                          std::filesystem::path(path).filename().string() + ")";
            }
        }
        HostError(problem);
        return false;
    }
    // Some editors start a UTF-8 file with a byte-order mark; unseen, it would
    // make the first command an unknown one.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    m.patchPath = path;
    m.folder = AbsoluteFolderOf(path);
    m.fileFolders = {m.folder};
    maxhost::SetFileSearchPath(m.fileFolders);
    if (overridden & kSamplerate) settings.samplerate = overrides.samplerate;
    if (overridden & kVectorSize) settings.vectorSize = overrides.vectorSize;
    settings.samplerateSet = (overridden & kSamplerate) != 0;
    settings.vectorSizeSet = (overridden & kVectorSize) != 0;
    settings.durationSet = (overridden & kDuration) != 0;
    if (overridden & kDuration) settings.duration = overrides.duration;
    // The run's rate and vector size hold from the first object on, wherever
    // their lines stand: an object set up at creation for another rate starts
    // the run wrong (vorn.early~ misplaced its first echoes). The lines are
    // checked in their turn below.
    for (const std::string& raw : lines) {
        const std::vector<std::string> words = Words(Trim(raw.substr(0, raw.find('#'))));
        double number = 0;
        long integer = 0;
        if (words.size() != 2) continue;
        if (words[0] == "samplerate" && !(overridden & kSamplerate) && ParseNumber(words[1], number) && number >= 1 &&
            number <= 768000) {
            settings.samplerate = number;
        } else if (words[0] == "vectorsize" && !(overridden & kVectorSize) && ParseLong(words[1], integer) &&
                   integer >= 1 && integer <= 8192) {
            settings.vectorSize = integer;
        }
    }
    maxhost::SetAudioSettings(settings.samplerate, settings.vectorSize);
    maxhost::SetExternalsSearchPath(settings.externalsPath);
    int line = 0;
    for (const std::string& raw : lines) {
        ++line;
        const size_t hash = raw.find('#');
        std::string text = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (text.empty()) continue;
        if (!m.Line(line, text, settings, overrides, overridden)) return false;
    }
    // An empty file, or one of comments only, is more likely the wrong file than a
    // run meant to do nothing: without this line it ended silently with status 0.
    if (m.nodes.empty()) {
        HostPost(path + " has no obj, input, capture, sine, noise, impulse or output line: the run plays and writes nothing");
    }
    if (!m.CheckOutputs()) return false;
    for (auto& [printLine, name, outlet] : m.laterPrints) {
        if (!m.Print(printLine, name, outlet)) return false;
    }
    // A patcher holds one cord between an outlet and an inlet: a repeated line
    // would otherwise double the signal or send each message twice.
    std::map<std::tuple<t_object*, long, t_object*, long>, int> cordLines;
    std::vector<std::tuple<int, std::string, long, std::string, long>> kept;
    for (auto& cord : m.cords) {
        const int cordLine = std::get<0>(cord);
        t_object* from = m.Find(std::get<1>(cord));
        t_object* to = m.Find(std::get<3>(cord));
        if (!from) return m.Fail(cordLine, "no object named " + std::get<1>(cord));
        if (!to) return m.Fail(cordLine, "no object named " + std::get<3>(cord));
        const long outlet = std::get<2>(cord);
        const long inlet = std::get<4>(cord);
        if (outlet < 0 || outlet >= maxhost::NumOutlets(from)) return m.Fail(cordLine, NoOutlet(from, outlet, std::get<1>(cord)));
        const auto [earlier, isNew] = cordLines.emplace(std::make_tuple(from, outlet, to, inlet), cordLine);
        if (!isNew) {
            HostPost("line " + std::to_string(cordLine) + ": the same cord is on line " + std::to_string(earlier->second) +
                     " already; it stays one cord");
            continue;
        }
        kept.push_back(cord);
        if (!maxhost::IsSignalOutlet(from, outlet)) {
            const long inlets = maxhost::NumInlets(to);
            if (inlet < 0 || inlet >= inlets) {
                return m.Fail(cordLine, "no inlet " + std::to_string(inlet) + " on " + std::get<3>(cord) +
                                            (inlets > 0 ? " (its inlets are 0 to " + std::to_string(inlets - 1) + ")"
                                                        : ""));
            }
            std::string reason;
            if (!maxhost::Connect(from, outlet, to, inlet, reason)) return m.Fail(cordLine, reason);
        }
    }
    m.cords = std::move(kept);
    for (auto& t : m.timed) {
        if (!t.target.empty() && !m.Find(t.target)) return m.Fail(t.line, "no object named " + t.target);
        if (t.verb == "message" && t.inlet >= maxhost::NumInlets(m.Find(t.target))) {
            return m.Fail(t.line, "no inlet " + std::to_string(t.inlet) + " on " + t.target);
        }
    }
    return true;
}

namespace {

using Impl = Patch::Impl;

// The work of a timed line, on the scheduler thread.
std::function<void()> TimedWork(Impl* impl, const Impl::Timed& timed)
{
    return [impl, timed] {
        const Impl::Timed& e = timed;
        // Line 0: a store or recall typed during a live run.
        const std::string where = e.line > 0 ? "line " + std::to_string(e.line) + ": "
                                             : "typed line \"" + e.verb + " " + e.text + "\": ";
        t_object* x = e.target.empty() ? nullptr : impl->Find(e.target);
        if (e.verb == "message") {
            if (maxhost::SendMessageText(x, e.inlet, e.text) != MAX_ERR_NONE) {
                HostError(where + "message \"" + e.text + "\" to " + e.target + " failed");
            }
        } else if (e.verb == "snapshot") {
            // Windows are drawn on the main thread, after the work already deferred.
            t_atom av[2];
            atom_setsym(av, gensym(e.text.c_str()));
            atom_setlong(av + 1, e.line);
            defer_low(x, (method)SnapshotOnMainThread, nullptr, 2, av);
        } else if (e.verb == "store") {
            std::vector<t_object*> all;
            for (auto& n : impl->nodes) if (!n.host) all.push_back(n.object);
            auto& slot = impl->presets[e.text];
            if (slot) object_free(slot);
            slot = maxhost::StorePreset(all);
        } else if (e.verb == "recall") {
            auto found = impl->presets.find(e.text);
            if (found == impl->presets.end()) {
                HostError(where + "no preset " + e.text +
                          (impl->pattrSlots.count(e.text) ? " (it names a getvalueof slot: setvalueof takes it)" : ""));
            } else {
                maxhost::RecallPreset(found->second);
            }
        } else if (e.verb == "getvalueof") {
            long ac = 0;
            t_atom* av = nullptr;
            if (!object_getmethod(x, gensym("getvalueof"))) {
                HostError(where + e.target + " has no getvalueof");
                return;
            }
            object_method(x, gensym("getvalueof"), &ac, &av);
            Impl::PattrSlot& slot = impl->pattrSlots[e.text];
            slot.atoms.assign(av, av + std::max<long>(ac, 0));
            slot.className = object_classname(x)->s_name;
            slot.from = e.target;
            sysmem_freeptr(av);
        } else if (e.verb == "setvalueof") {
            auto found = impl->pattrSlots.find(e.text);
            if (found == impl->pattrSlots.end()) {
                // A store line's preset is not a pattr state: recall takes it.
                HostError(where + "no getvalueof has filled slot " + e.text +
                          (impl->presets.count(e.text) ? " (it names a stored preset: recall it)" : "") + "; " +
                          e.target + " is unchanged");
                return;
            }
            if (!object_getmethod(x, gensym("setvalueof"))) {
                HostError(where + e.target + " has no setvalueof");
                return;
            }
            const std::string className = object_classname(x)->s_name;
            if (found->second.className != className) {
                HostError(where + "slot " + e.text + " holds the state of " + found->second.from + ", a " +
                          found->second.className + ", not of a " + className + "; " + e.target + " is unchanged");
                return;
            }
            std::vector<t_atom> atoms = found->second.atoms;
            object_method(x, gensym("setvalueof"), static_cast<long>(atoms.size()), atoms.empty() ? nullptr : atoms.data());
        }
    };
}

bool ConnectSignals(Impl& m, maxhost::Engine& engine)
{
    for (auto& cord : m.cords) {
        t_object* from = m.Find(std::get<1>(cord));
        t_object* to = m.Find(std::get<3>(cord));
        if (!maxhost::IsSignalOutlet(from, std::get<2>(cord))) continue;
        const long inlet = std::get<4>(cord);
        const long inlets = maxhost::NumInlets(to);
        if (inlet < 0 || inlet >= inlets) {
            return m.Fail(std::get<0>(cord), "no inlet " + std::to_string(inlet) + " on " + std::get<3>(cord) +
                                                 (inlets > 0 ? " (its inlets are 0 to " + std::to_string(inlets - 1) + ")" : ""));
        }
        std::string reason;
        if (!engine.ConnectSignal(from, std::get<2>(cord), to, inlet, reason)) {
            // The inlet exists: it is a message inlet.
            return m.Fail(std::get<0>(cord), "inlet " + std::to_string(inlet) + " of " + std::get<3>(cord) +
                                                 " is not a signal inlet");
        }
    }
    return true;
}

std::vector<t_object*> Objects(Impl& m)
{
    std::vector<t_object*> objects;
    for (auto& n : m.nodes) objects.push_back(n.object);
    return objects;
}

// Files are used sample for sample whatever their rate: said for each input or
// buffer whose rate is not the run's (known only now: a later line, the command
// line or the JACK server sets it).
void NoteFileRate(int line, const std::string& written, double fileRate, double samplerate, const char* how)
{
    if (fileRate == samplerate) return;
    // Three digits, or as many as it takes not to read "1 times" for rates 1 Hz apart.
    const double ratio = samplerate / fileRate;
    char times[32];
    if (ratio >= 1000) {
        std::snprintf(times, sizeof times, "%.0f", ratio);
    } else {
        for (int digits = 3; digits <= 9; ++digits) {
            std::snprintf(times, sizeof times, "%.*g", digits, ratio);
            if (std::strtod(times, nullptr) != 1.0) break;
        }
    }
    char text[240];
    std::snprintf(text, sizeof text,
                  " is at %ld Hz, the run at %g Hz: %s, so at %s times its speed and pitch (resample it, or run at %ld Hz)",
                  static_cast<long>(fileRate), samplerate, how, times, static_cast<long>(fileRate));
    HostPost("line " + std::to_string(line) + ": " + written + text);
}

void NoteInputRates(Impl& m, double samplerate)
{
    for (const auto& in : m.inputs)
        NoteFileRate(in.line, in.written, in.stream->SampleRate(), samplerate, "played sample for sample");
    // An impulse response read at another rate is another room (rtconv-demo's at -r 8000).
    for (size_t i = 0; i < m.buffers.size(); ++i)
        NoteFileRate(m.bufferLines[i].first, m.bufferLines[i].second, m.buffers[i]->b_sr, samplerate,
                     "a buffer holds its samples as read");
}

// A timed line is delivered at a vector boundary; one after the last
// boundary of an offline run would be dropped without a word.
// A time on a vector boundary can come out a hair past it in milliseconds
// (8.06 s is 8060.000000000001 ms; vector 6045 at 48000 Hz and 64 frames
// starts at 8060 ms): such a time is taken as the boundary itself, as the
// scheduler computes it, or the line would land a vector late.
double TimedLineMs(double seconds, double samplerate, long vs)
{
    const double vectors = seconds * samplerate / static_cast<double>(vs);
    const double nearest = std::round(vectors);
    if (std::fabs(vectors - nearest) <= 1e-9 * std::max(1.0, nearest)) {
        return nearest * static_cast<double>(vs) * 1000.0 / samplerate;
    }
    return seconds * 1000.0;
}

void NoteLinesPastTheEnd(Impl& m, double lastVectorMs, double samplerate, long vs)
{
    for (const Impl::Timed& t : m.timed) {
        if (TimedLineMs(t.seconds, samplerate, vs) <= lastVectorMs) continue;
        char text[160];
        std::snprintf(text, sizeof text, ": not delivered, %g s is after the last vector of the run (at %g s)", t.seconds,
                      lastVectorMs / 1000.0);
        HostPost("line " + std::to_string(t.line) + text);
    }
}

void ScheduleTimed(Impl& m, maxhost::Engine& engine)
{
    for (const Impl::Timed& t : m.timed) {
        engine.Schedule(TimedLineMs(t.seconds, engine.SampleRate(), engine.VectorSize()), TimedWork(&m, t));
    }
}

// Opening a sound file for writing empties it: every output is tried first
// without truncating it, so that a run refused for one file leaves the other
// files of an earlier run as they were. False after a message.
bool CanWriteOutputs(const Impl& m)
{
    std::vector<std::string> made;
    for (const auto& out : m.outputs) {
        struct stat st {};
        const bool existed = ::stat(out.path.c_str(), &st) == 0;
        const int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
        if (fd < 0) {
            const int err = errno;
            for (const auto& path : made) ::unlink(path.c_str());
            std::string why = std::strerror(err);
            const std::filesystem::path folder = std::filesystem::path(out.path).parent_path();
            if (err == ENOENT) why = "there is no folder " + folder.string();
            HostError("line " + std::to_string(out.line) + ": cannot write " + out.written + ": " + why);
            return false;
        }
        ::close(fd);
        if (!existed) made.push_back(out.path);
    }
    return true;
}

// Opens the output files (write) and resets the meters; false after a message.
bool OpenOutputs(Impl& m, double samplerate, long ringFrames, long limitFrames, bool write)
{
    if (write && !CanWriteOutputs(m)) return false;
    for (auto& out : m.outputs) {
        out.meter.Reset(out.object->channels);
        out.object->unmetered = limitFrames;
        out.object->stream = nullptr;
        out.object->ports = nullptr;
        if (!write) continue;
        out.stream = std::make_unique<OutputStream>();
        std::string reason;
        if (!out.stream->Open(out.path, samplerate, out.object->channels, ringFrames, limitFrames, reason)) {
            HostError(reason);
            return false;
        }
        out.object->stream = out.stream.get();
    }
    return true;
}

// Moves frames between the rings and the files (main thread); false once a
// file fails, after its message.
bool MoveFrames(Impl& m, bool& failed)
{
    std::string reason;
    for (auto& out : m.outputs) {
        if (out.stream && !out.stream->Drain(reason)) {
            HostError(reason);
            failed = true;
        }
    }
    for (auto& in : m.inputs) {
        if (!in.stream->Fill(reason)) {
            HostError(reason);
            failed = true;
        }
    }
    return !failed;
}

// A file with frames missing, or a run that played an input's silence in
// place of its samples, is a failed run. In freewheel mode the server runs
// the clients faster than real time, which the rings are not made for.
bool CloseOutputs(Impl& m, bool freewheeled = false, bool mainHeld = false)
{
    bool ok = true;
    const std::string why = freewheeled ? "the JACK server ran in freewheel mode, faster than the disk"
                            : mainHeld  ? "the main thread, which moves them, was held (see above)"
                                        : "the disk did not keep up";
    for (auto& out : m.outputs) {
        if (!out.stream) continue;
        std::string reason;
        if (out.stream->Lost() > 0) {
            HostError(out.path + ": " + std::to_string(out.stream->Lost()) + " frames lost: " + why);
            ok = false;
        }
        if (!out.stream->Close(reason)) {
            HostError(reason);
            ok = false;
        }
    }
    for (auto& in : m.inputs) {
        if (in.stream->Underruns() > 0) {
            HostError(std::to_string(in.stream->Underruns()) + " vectors of an input were played as silence: " + why);
            ok = false;
        }
    }
    return ok;
}

// One line per output: its peak, and whether it went beyond full scale.
// False when an output received samples that are not numbers: the run has
// failed, whatever else it wrote. A live run that records nothing names the
// ports, not a file that is not there.
bool PostPeaks(Impl& m, bool written = true)
{
    bool finite = true;
    for (auto& out : m.outputs) {
        const std::vector<float>& peaks = out.meter.peak;
        const size_t loudest = static_cast<size_t>(std::max_element(peaks.begin(), peaks.end()) - peaks.begin());
        const float peak = peaks.empty() ? 0.f : peaks[loudest];
        char text[160];
        if (peak <= 0.f) {
            std::snprintf(text, sizeof text, "silent");
        } else {
            std::snprintf(text, sizeof text, "%+.2f dBFS (%.3g) on channel %zu%s", 20.0 * std::log10(peak), peak,
                          loudest + 1, peak > 1.f ? ", beyond full scale" : "");
        }
        std::string line = written ? "peak of " + out.written + ": " + text
                                   : "peak of the " + out.name + " ports (not recorded): " + text;
        if (out.meter.nonFinite > 0) {
            line += "; " + std::to_string(out.meter.nonFinite) + " samples are not finite";
            HostError(line);
            finite = false;
        } else {
            HostPost(line);
        }
    }
    return finite;
}

bool RunOffline(Impl& m, const Settings& settings)
{
    maxhost::Engine engine;
    if (!ConnectSignals(m, engine)) return false;
    NoteInputRates(m, settings.samplerate);
    const long vs = settings.vectorSize;
    const long blocks = std::max<long>(1, static_cast<long>(std::ceil(settings.duration * settings.samplerate / vs)));
    const long frames = static_cast<long>(std::llround(settings.duration * settings.samplerate));
    if (frames < 1) {
        // Else empty outputs reported as "silent", as if sound had been run.
        char text[160];
        std::snprintf(text, sizeof text, "a duration of %g s is less than one sample at %g Hz (1 / %g s)", settings.duration,
                      settings.samplerate, settings.samplerate);
        HostError(text);
        return false;
    }
    NoteLinesPastTheEnd(m, static_cast<double>(blocks - 1) * static_cast<double>(vs) * 1000.0 / settings.samplerate,
                        settings.samplerate, vs);
    // A few vectors ahead is all a run that waits for its files needs.
    const long ringFrames = std::max<long>(2 * vs, 8192);
    if (!OpenOutputs(m, settings.samplerate, ringFrames, frames, !settings.confined)) return false;
    bool failed = false;
    for (auto& in : m.inputs) in.stream->Prepare(ringFrames);
    if (!MoveFrames(m, failed)) return false;
    std::string reason;
    if (!engine.Start(Objects(m), settings.samplerate, vs, reason)) {
        HostError(reason);
        return false;
    }
    ScheduleTimed(m, engine);
    const bool showProgress = !settings.quiet && settings.duration > 3.0;
    long lastPercent = -1;
    const vornlive::OfflineStopSignals stopSignals;
    // About a tenth of a second of sound between looks at the stop flag.
    const long stretch = std::max<long>(1, static_cast<long>(settings.samplerate / 10.0 / vs));
    long done = 0;
    while (done < blocks && !vornlive::OfflineStopSignals::Raised()) {
        const long n = std::min(stretch, blocks - done);
        engine.Run(n, [&](long) {
            ++done;
            MoveFrames(m, failed);
            if (!showProgress) return;
            const long percent = done * 100 / blocks;
            if (percent != lastPercent && (percent % 5 == 0 || done == blocks)) {
                lastPercent = percent;
                // The last vector may reach past the run's end; the file stops at it.
                std::fprintf(stderr, "\rvornhost: %3ld%% (%.1f of %.1f s)", percent,
                             std::min(settings.duration, static_cast<double>(done) * vs / settings.samplerate),
                             settings.duration);
                if (done == blocks) std::fprintf(stderr, "\n");
            }
        });
    }
    engine.Stop();
    if (done < blocks) {
        if (showProgress) std::fprintf(stderr, "\n");
        const double ran = std::min(settings.duration, static_cast<double>(done) * vs / settings.samplerate);
        char text[160];
        std::snprintf(text, sizeof text, "interrupted after %.3f of %g s; the outputs hold the run so far", ran,
                      settings.duration);
        HostError(text);
        failed = true;
    }
    const bool closed = CloseOutputs(m);
    const bool finite = PostPeaks(m);
    return closed && !failed && finite && !snapshotFailed;
}

// ---- live runs ----------------------------------------------------------------

struct LiveRun {
    maxhost::Engine* engine = nullptr;
    const vornlive::LiveClient* client = nullptr;
    std::vector<std::pair<source_t*, size_t>> captures;  // first port of each
    std::vector<std::pair<output_t*, size_t>> outputs;

    static void ThreadInit(void*) { maxhost::Engine::MarkLiveAudioThread(); }

    static void Process(void* user, const float* const* ins, float* const* outs, uint32_t)
    {
        auto* run = static_cast<LiveRun*>(user);
        for (auto& c : run->captures) c.first->ports = ins + c.second;
        for (auto& o : run->outputs) o.first->ports = outs + o.second;
        // In freewheel the server runs the cycles flat out: timed lines
        // would land thousands of frames late behind the scheduler's polls.
        run->engine->ProcessLive(run->client && run->client->Freewheeling());
    }
};

// Typed lines handed to the scheduler and not yet delivered. Past the limit
// standard input is left unread, so that a writer faster than the scheduler
// waits instead of filling memory.
std::atomic<long> typedWaiting{0};
constexpr long kTypedBacklog = 4096;
// Set by a stop signal: the lines still waiting are dropped, since delivering
// thousands of them would hold the stop for as long as they take.
std::atomic<bool> typedDropped{false};

// A typed line: "<name> [inlet <n>] <message>", delivered before the next vector.
void DeliverTyped(Impl& m, maxhost::Engine& engine, const std::string& raw)
{
    const size_t hash = raw.find('#');
    const std::string text = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
    if (text.empty()) return;
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 2) {
        HostError("typed line \"" + text + "\": give an object's name and a message");
        return;
    }
    t_object* x = m.Find(words[0]);
    if (!x && words[0] == "at") {
        // Typed lines are delivered at once: the patch file's "at <time>"
        // is not for them.
        HostError("typed line \"" + text + "\": a typed line is delivered at once and takes no \"at <time>\": type " +
                  "<name> [inlet <n>] <message>");
        return;
    }
    if (!x && (words[0] == "store" || words[0] == "recall")) {
        // Presets are the host's, not an object's: stored and recalled before
        // the next vector, as their timed lines are.
        if (words.size() != 2) {
            HostError("typed line \"" + text + "\": " + words[0] + " takes a slot: type " + words[0] + " <slot>");
            return;
        }
        typedWaiting.fetch_add(1);
        engine.Schedule(0, [work = TimedWork(&m, Impl::Timed{0, 0, "", 0, words[0], words[1]})] {
            typedWaiting.fetch_sub(1);
            if (typedDropped.load()) return;
            work();
        });
        return;
    }
    static const std::set<std::string> patchOnly = {"obj", "connect", "print", "getvalueof", "setvalueof", "snapshot",
                                                     "input", "output", "capture", "buffer", "sine", "noise", "impulse",
                                                     "samplerate", "vectorsize", "duration", "path", "filepath"};
    if (!x && patchOnly.count(words[0])) {
        HostError("typed line \"" + text + "\": " + words[0] + " is a patch file line; a typed line is <name> [inlet <n>] " +
                  "<message>, store <slot> or recall <slot>");
        return;
    }
    if (!x) {
        HostError("typed line \"" + text + "\": no object named " + words[0]);
        return;
    }
    long inlet = 0;
    size_t first = 1;
    if (words.size() >= 3 && words[1] == "inlet") {
        if (!ParseLong(words[2], inlet) || inlet < 0 || inlet >= maxhost::NumInlets(x)) {
            HostError("typed line \"" + text + "\": no inlet " + words[2] + " on " + words[0]);
            return;
        }
        first = 3;
        if (words.size() < 4) {
            HostError("typed line \"" + text + "\": no message");
            return;
        }
    }
    const std::string message = AfterWords(text, first);
    const std::string target = words[0];
    typedWaiting.fetch_add(1);
    engine.Schedule(0, [x, inlet, message, target, text] {
        typedWaiting.fetch_sub(1);
        if (typedDropped.load()) return;
        if (maxhost::SendMessageText(x, inlet, message) != MAX_ERR_NONE) {
            HostError("typed line \"" + text + "\": message \"" + message + "\" to " + target + " failed");
        }
    });
}

size_t ErrorCount()
{
    size_t n = 0;
    for (const auto& e : maxhost::ConsoleEntries()) n += e.level == maxhost::Level::error;
    return n;
}

constexpr const char* kMainHeld =
    "the main thread has been held for 2 s (a window whose display does not answer? a file that does not open?)";

bool RunLive(Impl& m, const Settings& settings)
{
    vornlive::BlockStopSignals();
    vornlive::LiveClient client;
    std::string reason;
    bool opened = false;
    {
        const vornlive::ServerWatch watch("vornhost");
        opened = client.Open(settings.jackName, reason);
    }
    if (!opened) {
        HostError(reason);
        return false;
    }
    // The server renames a client whose name another one has: its ports are
    // found under the new name.
    if (client.Name() != settings.jackName) {
        HostPost("the JACK client name " + settings.jackName + " is taken: this one is " + client.Name());
    }
    const double sr = client.SampleRate();
    const long vs = static_cast<long>(client.Period());
    if (settings.samplerateSet && sr != settings.samplerate) {
        HostPost("the JACK server runs at " + std::to_string(std::lround(sr)) + " Hz: used instead of " +
                 std::to_string(std::lround(settings.samplerate)) + " Hz");
    }
    if (settings.vectorSizeSet && vs != settings.vectorSize) {
        HostPost("the JACK server's period is " + std::to_string(vs) + " frames: used as the vector size instead of " +
                 std::to_string(settings.vectorSize));
    }
    if (vs < 1 || vs > 8192) {
        HostError("the JACK server's period of " + std::to_string(vs) + " frames is beyond this host's 1 to 8192");
        return false;
    }
    maxhost::SetAudioSettings(sr, vs);
    NoteInputRates(m, sr);
    LiveRun run;
    {
        // Each port is a request to the server, which may hang there too.
        const vornlive::ServerWatch watch("vornhost");
        size_t port = 0;
        for (auto& c : m.captures) {
            if (!client.AddInputs(c.first, c.second->channels, reason)) return (HostError(reason), false);
            run.captures.emplace_back(c.second, port);
            port += static_cast<size_t>(c.second->channels);
        }
        port = 0;
        for (auto& out : m.outputs) {
            if (!client.AddOutputs(out.name, out.object->channels, reason)) return (HostError(reason), false);
            run.outputs.emplace_back(out.object, port);
            port += static_cast<size_t>(out.object->channels);
        }
    }
    maxhost::Engine engine;
    run.engine = &engine;
    run.client = &client;
    if (!ConnectSignals(m, engine)) return false;
    const size_t errorsBefore = ErrorCount();
    if (!engine.StartLive(Objects(m), sr, vs, reason)) {
        HostError(reason);
        return false;
    }
    maxhost::ServiceMainThread();
    if (ErrorCount() != errorsBefore) {
        HostError("the patch cannot run with the JACK server's " + std::to_string(vs) + " frames at " +
                  std::to_string(std::lround(sr)) + " Hz (see above)");
        return false;
    }
    const long durationFrames = settings.durationSet ? static_cast<long>(std::llround(settings.duration * sr)) : -1;
    // Seconds of slack for the main thread, which moves the frames.
    const long ringFrames = std::max<long>(4 * vs, static_cast<long>(2 * sr));
    if (!OpenOutputs(m, sr, ringFrames, durationFrames, settings.record)) return false;
    bool failed = false;
    for (auto& in : m.inputs) in.stream->Prepare(ringFrames);
    if (!MoveFrames(m, failed)) return false;
    ScheduleTimed(m, engine);
    {
        const vornlive::ServerWatch watch("vornhost", vornlive::CyclesGrace(client));
        if (!client.Activate(&LiveRun::Process, &run, &LiveRun::ThreadInit, reason)) {
            HostError(reason);
            return false;
        }
        if (settings.connect) {
            std::vector<std::string> notes;
            client.ConnectToSystem(notes);
            for (auto& n : notes) HostPost(n);
        }
    }
    if (!client.ServerIsRealTime()) HostPost("the JACK server runs without real-time priority, and so does the audio thread");
    bool priorityNoted = !client.ServerIsRealTime();

    vornlive::LineReader typed(0);
    vornlive::StatusLine status("vornhost", settings.quiet);
    bool ok = true;
    // Windows and deferred work run on this thread, and one that hangs there
    // would leave the stop signals untaken.
    vornlive::MainThreadWatch held("vornhost");
    for (;;) {
        const bool backlogged = typedWaiting.load() > kTypedBacklog;
        held.Idle();
        if (vornlive::WaitForInput(backlogged ? -1 : typed.Fd(), 20)) {
            typedDropped.store(true);
            break;
        }
        held.Busy(kMainHeld);
        std::vector<std::string> lines, notes;
        if (!backlogged) typed.Read(lines, notes);
        for (auto& n : notes) HostError(n);
        for (auto& line : lines) DeliverTyped(m, engine, line);
        if (client.ServerLost()) {
            const std::string why = client.LossReason();
            HostError("the JACK server went away" + (why.empty() ? std::string() : " (" + why + ")"));
            ok = false;
            break;
        }
        if (client.FormatChanged()) {
            HostError("the JACK server changed " + client.FormatChange() + ": the run stops");
            ok = false;
            break;
        }
        if (!priorityNoted && client.CallbackStarted()) {
            priorityNoted = true;
            if (!client.CallbackIsRealTime()) HostPost("no real-time priority for the audio thread (it needs the privilege): it runs at normal priority");
        }
        MoveFrames(m, failed);
        maxhost::ServiceMainThread();
        // Every line is printed as it is posted; kept, they would grow with
        // the length of the run.
        maxhost::ClearConsole();
        status.Tick(client);
        if (durationFrames >= 0 && engine.BlocksDone() * vs >= durationFrames) break;
        if (durationFrames < 0 && typed.Ended()) break;
    }
    held.Idle();  // the close has a watch of its own
    vornlive::CloseClient(client, "vornhost");  // the callback no longer runs once this returns
    held.Busy(kMainHeld);
    status.Finish(client);
    // The files are whole now: closed before the scheduler is joined, which a
    // message stuck in an object (a file that does not open) can hold.
    const bool closed = CloseOutputs(m, client.Freewheeled(), held.WasHeld());
    // After the end of input the lines typed before it are all delivered,
    // which can take a while; a stop signal then drops them.
    held.Busy("the scheduler thread has been delivering the typed lines left for 2 s (or is held by an object)",
              [] { typedDropped.store(true); });
    engine.Stop();
    held.Busy(kMainHeld);
    maxhost::ServiceMainThread();
    const bool finite = PostPeaks(m, settings.record);
    return ok && closed && !failed && finite && !snapshotFailed;
}

}  // namespace

bool Patch::Run(const Settings& settings)
{
    return settings.live ? RunLive(*impl_, settings) : RunOffline(*impl_, settings);
}

}  // namespace vornhost
