#pragma once
// What the object tests share: signal objects registered in the test process
// (a player of given signals, generators, a recorder, a stand-in renderer
// that publishes on the bus and a bus receiver), console and attribute
// look-ups, and a fixture that makes objects from box text, wires them to
// the engine and frees them at the end of each case. Test binaries only.
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

using Signals = std::vector<std::vector<float>>;

// "testkit.player~ <channels>": outlet c plays (*signals)[c], then zeros.
struct Player {
    t_pxobject ob;
    Signals* signals;
    long position;
    long channels;
    t_sample* outs[64];
};

// "testkit.recorder~ <channels> [frames] [fill]": keeps what reaches its
// inlets in (*recorded)[c], up to the size of each channel; `frames` counts
// the frames seen since the chain started. With a frame count it owns its
// recording (filled with `fill`); a test may point `recorded` elsewhere.
struct Recorder {
    t_pxobject ob;
    long channels;
    long frames;
    Signals* recorded;
    Signals* owned;
    t_sample* ins[64];
};

// "testkit.receive~ <name> <channels> <frames>": attaches to the bus of that
// name, records each published vector and counts the notifications.
struct Receiver {
    t_object ob;
    t_symbol* name;
    long channels;
    long frames;
    long position;
    Signals* recorded;
    long performs;
    long frees;
    long attached;
    long vectorSize;
};

// The generators (all restart at frame 0 when the chain starts):
// "testkit.source~ <channels> [gain]": channel c plays gain * Ramp(c, k).
// "testkit.noise~ <channels>": channel c plays Signal(c, k).
// "testkit.impulse~ <channels> <first> <spacing> [period]": channel c carries
//   a 1 at frame first + c * spacing, again every period frames if given.
// "testkit.renderer~ <name> <numsources> <channels per source> [silent]": a
//   stand-in for the renderer's side of the bus, registered under the name
//   with a "numsources" attribute; publishes numsources x channels of Ramp
//   every vector (none when silent).
float Ramp(long channel, long frame);
// Deterministic noise in [-0.5, 0.5), the same for a channel and frame
// whoever asks, so a test can feed a library processor the object's input.
float Signal(long channel, long frame);

// Host set-up on the externals folder and the test classes, once a process.
void RegisterTestClasses();
void SetUpHost();

// Reference signals.
std::vector<float> Noise(long frames, unsigned seed, float amplitude = 0.5f);
std::vector<float> Impulse(long frames, long at = 0);
float MaxAbsDifference(std::vector<float> const& a, std::vector<float> const& b, long from = 0);
float Rms(std::vector<float> const& a, long from = 0, long to = -1);
double Energy(std::vector<float> const& x, long from, long to);

float Recorded(t_object* recorder, long channel, long frame);
float Recorded(Recorder const* r, long channel, long frame);
std::vector<float> Channel(Recorder const* r, long c);
std::vector<float> Channel(Receiver const* r, long c);

// Console texts of one object (every object with null).
std::vector<std::string> Console(const void* x, maxhost::Level level);
bool Posted(const void* x, maxhost::Level level, std::string const& text);
std::vector<std::string> Lines(const void* x);
bool HasLine(const void* x, std::string const& text);
std::vector<std::string> Errors(const void* x = nullptr);
bool HasError(const void* x, std::string const& text);

// A message and the error lines it must leave, all of them.
struct Reply {
    std::string message;
    std::vector<std::string> errors;
};
// Each message, sent on a clear console, leaves exactly its error lines.
void ExpectErrors(t_object* x, std::vector<Reply> const& replies);

// A message, the line it must post at its level ("" for none required) and
// the symbol the attribute holds afterwards.
struct Answer {
    std::string message;
    maxhost::Level level;
    std::string text;
    std::string value;
};
// Each message, sent on a clear console: its line, then the attribute.
void ExpectAnswers(t_object* x, char const* attr, std::vector<Answer> const& answers);

// Attribute values.
std::vector<float> Floats(t_object* x, char const* attr);
long LongAttr(t_object* x, char const* attr);
std::string Sym(t_object* x, char const* attr);
std::vector<std::string> Syms(t_object* x, char const* attr);
// Each atom as the console would write it.
std::vector<std::string> Texts(t_object* x, char const* attr);
// A property of an attribute as text ("<no attribute>" when it is missing).
std::string Property(t_object* x, char const* attr, char const* prop);
// The numbers of a message such as "levels -3 -6".
std::vector<float> Floats(std::string const& message);
// The object's "assist" text ("" when it writes none).
std::string Assist(t_object* x, long kind, long index);

// The inspection hooks of the panel objects; each input drains the main queue.
// 0 no window, 1 hidden, 2 shown.
long WindowState(t_object* x);
// The panel painted by the module's own toolkit: ARGB words, row major.
bool Snapshot(t_object* x, std::vector<uint32_t>& pixels, long& w, long& h);
// A press and release at one window point; true when the window took the press.
bool Click(t_object* x, double px, double py);
void PressKey(t_object* x, long code, long modifiers);

// The whole text of a file ("" when it cannot be read).
std::string ReadText(std::string const& path);

// One run of the command-line host on a patch, in a temporary folder of its
// own that goes with the run: the patch file is written there, the host runs
// with the folder as its working directory (relative file names in the patch
// land there too) and what it printed is kept.
class HostRun {
public:
    // The folder is <test temp dir>/<name>-XXXXXX.
    explicit HostRun(std::string const& name);
    ~HostRun();
    HostRun(HostRun const&) = delete;
    HostRun& operator=(HostRun const&) = delete;

    // Writes `patch` as `file` and runs `program -q -p <externals> <file>`:
    // the exit status, -1 when the host did not exit or the patch could not
    // be written (the reason is in err).
    int Run(char const* program, std::string const& patch, std::string const& file = "patch.txt");
    // A file in the folder.
    std::string Path(std::string const& file) const;
    // Both streams, standard output first.
    std::string Log() const { return out + err; }

    std::string out;
    std::string err;

private:
    std::string folder;
};

class ObjectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    // Frees every object and starts again with a new engine (no connections);
    // a case may call it to begin again.
    void TearDown() override;
    void Reset();

    // Null, with the host's reason in *reason, when the box is refused.
    t_object* New(std::string const& text, std::string* reason = nullptr);
    // A box that must be accepted.
    t_object* Created(std::string const& text);
    // Creation that is expected to fail: the console lines it left.
    std::vector<std::string> Refused(std::string const& text);
    void Free(t_object* x);
    void Send(t_object* x, std::string const& text, long inlet = 0);
    // The console lines the message leaves on a clear console.
    std::vector<std::string> LinesAfter(t_object* x, std::string const& message);

    Player* NewPlayer(Signals const& signals);
    Recorder* NewRecorder(long channels, long frames, float fill = 0.f);
    // A recorder of 65536 frames whose unwritten frames read -99.
    Recorder* NewSink(long channels);
    t_object* NewSource(long channels, float gain = 1.f);

    void ConnectPlayer(Player* p, t_object* to, long inlets = -1);
    void ConnectRecorder(t_object* from, Recorder* r, long outlets = -1);
    // source -> x -> sink over the given channel counts, then started.
    void Wire(t_object* source, long sourceChannels, t_object* x, t_object* sink, long sinkChannels, double sr,
              long vs);
    void Connect(t_object* from, long outlet, t_object* to, long inlet);
    // Outlet c to inlet c for the first `channels`.
    void Connect(t_object* from, t_object* to, long channels);
    bool Start(double samplerate, long vectorSize);
    // Starts the given chain only, in that order.
    void Start(std::vector<t_object*> const& chain, double samplerate = 44100, long vectorSize = 64);
    // Starts the chain, runs `blocks` vectors here and stops.
    void Run(std::vector<t_object*> const& chain, long blocks, double samplerate = 44100, long vectorSize = 64);

    // Player of `input` -> x -> recorder of `outputs` x `frames`, started and
    // run for `blocks` vectors; null when the chain does not start.
    Recorder* Play(t_object* x, Signals const& input, long outputs, long frames, double samplerate, long vectorSize,
                   long blocks);

    // Every message leaving the outlet, as "selector atoms".
    std::vector<std::string>& Tap(t_object* x, long outlet);

    static t_object* Obj(Player* p) { return &p->ob.z_ob; }
    static t_object* Obj(Recorder* r) { return &r->ob.z_ob; }

    maxhost::Engine engine;
    std::vector<t_object*> objects;
    std::list<Signals> ownedSignals;
    std::vector<std::unique_ptr<std::vector<std::string>>> taps;
};

// A right-click and a Ctrl-click at (px, py) through a box's "mouse" hook with
// no display: each must be refused once on the console.
inline void ExpectEachMenuClickRefusedOnce(t_object* x, double px, double py)
{
    const long right = 32, ctrlLeft = 2 | 16;  // toolkit modifier flags
    for (long mods : {right, ctrlLeft}) {
        maxhost::ClearConsole();
        ASSERT_TRUE(object_method(x, gensym("mouse"), 0L, px, py, mods) != nullptr) << "modifiers " << mods;
        object_method(x, gensym("mouse"), 2L, px, py, mods);
        maxhost::PumpMainThread();
        long refusals = 0;
        for (auto const& e : maxhost::ConsoleEntries()) refusals += e.text == "no display: the options menu cannot open";
        EXPECT_EQ(refusals, 1) << "modifiers " << mods;
    }
}

}  // namespace testkit
