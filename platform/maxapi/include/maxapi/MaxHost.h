#pragma once
// The host side of the API: what vornhost and the tests use to load
// externals, make objects from box text, connect them, read the console and
// run audio offline. Externals never include this header.
#include "maxapi/MaxApi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace maxhost {

// Makes the calling thread the host's main thread and fills the host tables.
// Idempotent; every other call here assumes it has run.
VORN_MAXAPI_EXPORT void Init();

// Sample rate and vector size that sys_getsr and sys_getblksize report
// outside a run (default 44100 Hz, 64).
VORN_MAXAPI_EXPORT void SetAudioSettings(double samplerate, long vectorSize);

// ---- console -----------------------------------------------------------------
enum class Level { post, warn, error, bug };

struct ConsoleEntry {
    t_object* object;       // null for post() and error()
    std::string className;  // empty when there is no object
    Level level;
    std::string text;
};

VORN_MAXAPI_EXPORT std::vector<ConsoleEntry> ConsoleEntries();
VORN_MAXAPI_EXPORT std::vector<ConsoleEntry> ConsoleEntriesFor(const void* x);
VORN_MAXAPI_EXPORT void ClearConsole();
// One line as the Max window shows it: "class: text" (or the text alone).
VORN_MAXAPI_EXPORT std::string FormatConsoleLine(const ConsoleEntry& entry);
// Called for every new entry, on the thread that posted it (null to stop).
VORN_MAXAPI_EXPORT void SetConsoleListener(std::function<void(const ConsoleEntry&)> listener);

// ---- atoms -------------------------------------------------------------------
VORN_MAXAPI_EXPORT t_atom Long(t_atom_long v);
VORN_MAXAPI_EXPORT t_atom Float(double v);
VORN_MAXAPI_EXPORT t_atom Sym(const char* s);
// Atoms as text, blank-separated, floats with up to 6 significant digits.
VORN_MAXAPI_EXPORT std::string AtomsToText(long ac, const t_atom* av);

// Box text as Max reads it: the class name, then atoms; integers are longs,
// other numbers floats, everything else (double-quoted text included) symbols.
struct BoxText {
    std::string className;
    std::vector<t_atom> atoms;
};
// False with a reason for empty text or an unterminated quote.
VORN_MAXAPI_EXPORT bool ParseBoxText(const std::string& text, BoxText& box, std::string& reason);
// Atoms of a message text ("freq 440", "list 1 2 3").
VORN_MAXAPI_EXPORT bool ParseAtoms(const std::string& text, std::vector<t_atom>& atoms,
                                   std::string& reason);

// ---- externals and objects ---------------------------------------------------
// Folders searched for "<class name>.so", in order.
VORN_MAXAPI_EXPORT void SetExternalsSearchPath(const std::vector<std::string>& folders);
// The registered class of that name, loading its module when needed; null
// with a reason when no module provides it.
VORN_MAXAPI_EXPORT t_class* FindOrLoadClass(const std::string& className, std::string& reason);
// Creates an object from parsed box text inside a host box; null with a
// reason when the class is unknown or its new routine refuses.
VORN_MAXAPI_EXPORT t_object* NewObject(const BoxText& box, std::string& reason);
VORN_MAXAPI_EXPORT t_object* NewObjectFromText(const std::string& text, std::string& reason);
VORN_MAXAPI_EXPORT void FreeObject(t_object* x);
// The class's attribute records in declaration order (no instance needed).
VORN_MAXAPI_EXPORT std::vector<t_object*> ClassAttributes(t_class* c);
// The box of an object and the number of notifications it has received.
VORN_MAXAPI_EXPORT t_object* BoxOf(t_object* x);
VORN_MAXAPI_EXPORT long BoxNotificationCount(t_object* box);

VORN_MAXAPI_EXPORT long NumInlets(t_object* x);
VORN_MAXAPI_EXPORT long NumOutlets(t_object* x);
VORN_MAXAPI_EXPORT bool IsSignalOutlet(t_object* x, long outlet);
VORN_MAXAPI_EXPORT void* Outlet(t_object* x, long outlet);

// Delivers a message to an inlet as a patch cord does. Returns MAX_ERR_NONE,
// or MAX_ERR_GENERIC after posting "doesn't understand" or "bad arguments".
VORN_MAXAPI_EXPORT t_max_err SendMessage(t_object* x, long inlet, t_symbol* s, long ac,
                                         const t_atom* av);
VORN_MAXAPI_EXPORT t_max_err SendMessageText(t_object* x, long inlet, const std::string& text);

// Control connections; signal connections are made by the Engine.
VORN_MAXAPI_EXPORT bool Connect(t_object* from, long outlet, t_object* to, long inlet,
                                std::string& reason);
// Called for every message leaving the outlet, on the sending thread.
using OutletTap = std::function<void(t_symbol* s, long ac, const t_atom* av)>;
VORN_MAXAPI_EXPORT void TapOutlet(t_object* x, long outlet, OutletTap tap);

// ---- main thread -----------------------------------------------------------------
// Runs everything deferred so far (main thread only); returns how many ran.
VORN_MAXAPI_EXPORT long DrainMainQueue();
// One turn of the main thread (main thread only): the deferred work, then every
// pump the modules added (their windows' message loops). Offline runs call it
// between vectors; a live loop calls it as often as it can.
VORN_MAXAPI_EXPORT long PumpMainThread();
// The main thread's regular work, offline between vectors and in the live
// loop: console lines queued by a live audio thread, the defer queue, then
// the pump (null: none), where a GUI toolkit's message loop can run.
VORN_MAXAPI_EXPORT void ServiceMainThread();
VORN_MAXAPI_EXPORT void SetMainThreadPump(std::function<void()> pump);

// ---- presets -------------------------------------------------------------------
// Sends "preset" to each object with a collector bound to "_preset", and
// returns the collected messages; RecallPreset sends each back to its object.
VORN_MAXAPI_EXPORT t_binbuf* StorePreset(const std::vector<t_object*>& objects);
VORN_MAXAPI_EXPORT long RecallPreset(t_binbuf* preset);

// ---- files and buffers -------------------------------------------------------
VORN_MAXAPI_EXPORT void SetFileSearchPath(const std::vector<std::string>& folders);
// A "buffer~" bound to the name; frames zeroed. Replaces nothing: null when
// the name is taken.
VORN_MAXAPI_EXPORT t_buffer* NewBuffer(const char* name, long frames, long channels,
                                       double samplerate);
// Most samples (frames x channels) a sound file read whole may hold: 1 GiB.
constexpr long kMaxHeldSamples = 1L << 28;
VORN_MAXAPI_EXPORT t_buffer* NewBufferFromFile(const char* name, const std::string& path,
                                               std::string& reason, long maxSamples = kMaxHeldSamples);
// Marks the buffer as being replaced (valid 0) or done.
VORN_MAXAPI_EXPORT void SetBufferValid(t_buffer* b, bool valid);

// Sound files (any format libsndfile reads; written as 32-bit float WAV).
struct SoundFile {
    double samplerate = 0;
    long channels = 0;
    long frames = 0;
    std::vector<float> samples;  // interleaved
};
// Reads the whole file, trusting what it holds rather than what its header
// claims; refused with a reason beyond maxSamples.
VORN_MAXAPI_EXPORT bool ReadSoundFile(const std::string& path, SoundFile& file, std::string& reason,
                                      long maxSamples = kMaxHeldSamples);
VORN_MAXAPI_EXPORT bool WriteSoundFile(const std::string& path, const SoundFile& file,
                                       std::string& reason);

// ---- offline audio -------------------------------------------------------------
// Signal graph, scheduler and audio threads. Per vector k: the scheduler
// thread delivers the timed work and clocks due at or before the vector's
// start, then the main thread drains the defer queue, then the audio thread
// runs the signal chain. The steps follow one another, so a run is
// reproducible sample for sample; they are handed on without any lock and
// in a way ThreadSanitizer does not count as synchronisation, so an object
// that shares state between its message handlers and its perform routine
// without synchronising it is reported. Run synchronises for real at its
// start and end: what callers do before and after a run is ordered.
class VORN_MAXAPI_EXPORT Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Signal connection from a signal outlet to a signal inlet.
    bool ConnectSignal(t_object* from, long outlet, t_object* to, long inlet, std::string& reason);

    // Builds the signal chain of these objects ("dsp" on each, in signal
    // order) and starts the scheduler and audio threads. Scheduler time
    // starts again at 0 ms; clocks still pending keep what remained of their
    // delay. Freeing an object takes it out of the chain and drops its cords.
    bool Start(const std::vector<t_object*>& objects, double samplerate, long vectorSize,
               std::string& reason);
    // Runs blocks; progress(blocksDone) is called on the main thread.
    void Run(long numBlocks, const std::function<void(long)>& progress = {});
    // Stops the threads; objects stay alive.
    void Stop();

    // Work for the scheduler thread at the first block boundary at or after
    // timeMs (scheduler logical time). Safe before or during Run.
    void Schedule(double timeMs, std::function<void()> work);

    // Runs one vector of the chain on the calling thread (tests: allocation
    // checks). Not while Run is active.
    void RunOneVectorHere();

    // Live runs, where the audio thread is the caller's (a JACK callback).
    // StartLive builds the chain as Start does and starts only the scheduler
    // thread: at each vector boundary the audio thread reaches, and at once
    // for work scheduled at or before the current time, it delivers what is
    // due. Console lines posted on the audio thread are queued for the main
    // thread (ServiceMainThread). Stop ends it.
    bool StartLive(const std::vector<t_object*>& objects, double samplerate, long vectorSize,
                   std::string& reason);
    // Marks the calling thread as the audio thread (once, before ProcessLive).
    static void MarkLiveAudioThread();
    // One vector of the chain; real-time: no allocation, lock or system call.
    // With deliverDueWorkFirst (a server running its clients flat out, not in
    // real time) it first waits, for up to a second, for the scheduler to
    // deliver the timed work due at this vector, so that it lands on time.
    void ProcessLive(bool deliverDueWorkFirst = false);
    // Scheduler time of the next vector, in ms.
    double LiveTimeMs() const;

    void SetDisabled(t_object* x, bool disabled);
    long BlocksDone() const;
    double SampleRate() const;
    long VectorSize() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace maxhost
