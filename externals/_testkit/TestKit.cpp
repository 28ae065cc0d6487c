/*
 * Drives signal objects inside the test process and inspects what they produce. Players and
 * generators write samples computed from a running frame position, the engine carries them through
 * the object under test, and recorders store what arrives; each DSP start sets these positions
 * back to 0. The classes must be registered through SetUpHost before a box is made. The fixture
 * owns the boxes and input signals and tears them down in a fixed order. Other helpers read the
 * console, attributes and panels, and HostRun starts a separate program on a patch in a temporary
 * folder.
 */
#include "TestKit.h"

#include "TarnoDspAudioBuffer.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <system_error>

namespace testkit {

namespace {

// These pointers are null until RegisterTestClasses fills them, and the creation routines pass
// them to object_alloc. This one also serves as the mark that registration has been done.
t_class* player_class = nullptr;
t_class* recorder_class = nullptr;
t_class* ramp_class = nullptr;
t_class* noise_class = nullptr;
t_class* impulse_class = nullptr;
t_class* renderer_class = nullptr;
t_class* receiver_class = nullptr;

long LongArg(long argc, t_atom* argv, long i, long fallback)
{
    return i < argc ? static_cast<long>(atom_getlong(argv + i)) : fallback;
}

long ChannelsArg(long argc, t_atom* argv) { return LongArg(argc, argv, 0, 1); }

// Every perform routine reads its vector size from the first signal, so a box
// with no signals would read past the list when DSP starts.
template <typename T>
void* RefusedChannels(T* x)
{
    // The message reads the count from the box, so it has to be posted before object_free. The
    // null result then tells the host that creation failed.
    object_error(reinterpret_cast<t_object*>(x), "channel count %ld out of range (1 to 64)", x->channels);
    object_free(x);
    return nullptr;
}

// The upper bound matches the 64 entries of Generator::outs; raising it means enlarging the arrays
// that hold one pointer per channel.
bool ChannelsOk(long channels) { return channels >= 1 && channels <= 64; }

// Storage is one vector per channel, and the caller owns the result. Both counts must be
// non-negative, since the casts would turn a negative one into a huge size; the callers clamp or
// check them first.
Signals* NewSignals(long channels, long frames, float fill)
{
    return new Signals(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), fill));
}

// ---- player -----------------------------------------------------------------

t_int* player_perform(t_int* w)
{
    // w[1] and w[2] are the two arguments given to dsp_add, in that order. Returning w + 3 steps
    // over the routine's own slot and these two to the next entry in the chain.
    auto* x = reinterpret_cast<Player*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        // A missing signal set, a channel beyond it or a frame past its end plays as 0. With 100
        // frames and vectors of 64, the second vector copies frames 64 to 99 and fills its last 28
        // samples with zeros.
        const bool has = x->signals && c < static_cast<long>(x->signals->size());
        for (long i = 0; i < n; ++i) {
            const long k = x->position + i;
            x->outs[c][i] = has && k < static_cast<long>((*x->signals)[static_cast<size_t>(c)].size())
                                ? (*x->signals)[static_cast<size_t>(c)][static_cast<size_t>(k)]
                                : 0.f;
        }
    }
    // The position moves only after all channels are written; inside the loop, each channel would
    // start one vector later than the one before.
    x->position += n;
    return w + 3;
}

// The box has no signal inlets, so sp holds just its outputs. Vectors can change between starts,
// which is why their addresses are fetched again here, and the reset makes a restart play from
// frame 0.
void player_dsp(Player* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    x->position = 0;
    dsp_add(player_perform, 2, x, sp[0]->s_n);
}

void* player_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Player*>(object_alloc(player_class));
    x->channels = ChannelsArg(argc, argv);
    // Stays null until NewPlayer sets it; a player made from text alone plays silence.
    x->signals = nullptr;
    if (!ChannelsOk(x->channels)) return RefusedChannels(x);
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

// ---- recorder ---------------------------------------------------------------

t_int* recorder_perform(t_int* w)
{
    auto* x = reinterpret_cast<Recorder*>(w[1]);
    const long n = static_cast<long>(w[2]);
    // The channel count is limited by the storage as well, because recorded is a pointer separate
    // from owned and may be null or hold fewer channels than the box has inlets.
    const long channels = x->recorded ? std::min<long>(x->channels, static_cast<long>(x->recorded->size())) : 0;
    for (long c = 0; c < channels; ++c) {
        std::vector<float>& r = (*x->recorded)[static_cast<size_t>(c)];
        // Samples beyond the storage are dropped while frames keeps counting. A recorder of 100
        // frames has frames at 128 after two vectors of 64, so frames must not be used as an index
        // limit.
        for (long i = 0; i < n && x->frames + i < static_cast<long>(r.size()); ++i)
            r[static_cast<size_t>(x->frames + i)] = x->ins[c][i];
    }
    x->frames += n;
    return w + 3;
}

// A restart writes from frame 0 again but does not refill the storage, so a shorter second run
// leaves the tail of the first one in place.
void recorder_dsp(Recorder* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->ins[c] = sp[c]->s_vec;
    x->frames = 0;
    dsp_add(recorder_perform, 2, x, sp[0]->s_n);
}

void* recorder_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Recorder*>(object_alloc(recorder_class));
    x->channels = ChannelsArg(argc, argv);
    x->frames = 0;
    if (!ChannelsOk(x->channels)) return RefusedChannels(x);
    const long frames = std::max(LongArg(argc, argv, 1, 0), 0L);
    const float fill = argc > 2 ? static_cast<float>(atom_getfloat(argv + 2)) : 0.f;
    // With only a channel count given, nothing is allocated and nothing is recorded until recorded
    // is pointed at some storage.
    x->owned = argc > 1 ? NewSignals(x->channels, frames, fill) : nullptr;
    x->recorded = x->owned;
    z_dsp_setup(&x->ob, x->channels);
    return x;
}

// The box leaves the DSP chain before its storage goes, as the perform routine writes there. Only
// owned is deleted; recorded may point to memory that belongs to someone else.
void recorder_free(Recorder* x)
{
    z_dsp_free(&x->ob);
    delete x->owned;
}

// ---- generators -------------------------------------------------------------

enum class Kind { ramp, noise, impulse };

struct Generator {
    // Has to be the first member, because the host treats a pointer to the box as a pointer to
    // this header. The same holds for Renderer.
    t_pxobject ob;
    Kind kind;
    long channels;
    long position;
    float gain;
    // first, spacing and period are counted in frames and used by the impulse kind alone, just as
    // gain is used by the ramp alone.
    long first;
    long spacing;
    long period;
    t_sample* outs[64];
};

// The value depends only on the settings, the channel and the frame, so the output is the same
// whatever the vector size.
float Generate(Generator const* x, long c, long k)
{
    switch (x->kind) {
    case Kind::ramp:
        return x->gain * Ramp(c, k);
    case Kind::noise:
        return Signal(c, k);
    case Kind::impulse: {
        // With first 10, spacing 5 and period 100, channel 1 clicks at frames 15, 115, 215 and so
        // on.
        long t = k - (x->first + c * x->spacing);
        // Negative t is left alone: with first 200 and period 100, frame 100 gives t = -100, whose
        // remainder is 0, and a click would sound before the first one is due.
        if (x->period > 0 && t > 0) t %= x->period;
        return t == 0 ? 1.f : 0.f;
    }
    }
    return 0.f;
}

t_int* generator_perform(t_int* w)
{
    auto* x = reinterpret_cast<Generator*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c)
        for (long i = 0; i < n; ++i) x->outs[c][i] = Generate(x, c, x->position + i);
    x->position += n;
    return w + 3;
}

void generator_dsp(Generator* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    x->position = 0;
    dsp_add(generator_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

// The defaults give a gain of 1 and a single click at frame 0 on every channel, since a period of
// 0 means no repeat. The creation routines overwrite them afterwards and must expect null when the
// channel count is refused.
Generator* NewGenerator(t_class* c, Kind kind, long argc, t_atom* argv)
{
    auto* x = static_cast<Generator*>(object_alloc(c));
    x->kind = kind;
    x->channels = ChannelsArg(argc, argv);
    x->position = 0;
    x->gain = 1.f;
    x->first = x->spacing = x->period = 0;
    if (!ChannelsOk(x->channels)) return static_cast<Generator*>(RefusedChannels(x));
    z_dsp_setup(&x->ob, 0);
    for (long k = 0; k < x->channels; ++k) outlet_new(x, "signal");
    return x;
}

void* ramp_new(t_symbol*, long argc, t_atom* argv)
{
    Generator* x = NewGenerator(ramp_class, Kind::ramp, argc, argv);
    if (x && argc > 1) x->gain = static_cast<float>(atom_getfloat(argv + 1));
    return x;
}

void* noise_new(t_symbol*, long argc, t_atom* argv) { return NewGenerator(noise_class, Kind::noise, argc, argv); }

void* impulse_new(t_symbol*, long argc, t_atom* argv)
{
    Generator* x = NewGenerator(impulse_class, Kind::impulse, argc, argv);
    if (!x) return nullptr;
    x->first = LongArg(argc, argv, 1, 0);
    x->spacing = LongArg(argc, argv, 2, 0);
    x->period = LongArg(argc, argv, 3, 0);
    return x;
}

// ---- the bus: a stand-in publisher and a receiver -----------------------------

struct Renderer {
    t_pxobject header;
    // Also reachable as an attribute, so it can change after creation; renderer_dsp reads it when
    // it sizes the buffer, and a change takes effect at the next DSP start.
    t_int32 numsources;
    long channelsPerSource;
    long silent;
    long position;
    // Holds the buffer's address; subscribers are handed the address of this cell, not the buffer
    // itself.
    void** cell;
    tarnodsp::AudioBuffer* buffer;
    void* handle;
};

t_int* renderer_perform(t_int* w)
{
    auto* x = reinterpret_cast<Renderer*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (unsigned int c = 0; c < x->buffer->GetNumChannels(); ++c)
        for (long i = 0; i < n; ++i) x->buffer->GetChannel(c)[i] = Ramp(c, x->position + i);
    x->position += n;
    // A silent renderer still fills its buffer and advances its position, but publishes nothing.
    // Otherwise the cell is set before the notification, because receivers read through it during
    // that call.
    if (x->silent) return w + 3;
    *x->cell = x->buffer;
    object_notify(x->handle, gensym("perform"), x->cell);
    return w + 3;
}

void renderer_dsp(Renderer* x, t_signal**, short*)
{
    delete x->buffer;
    // The buffer is made here because its size depends on the source count and block size in force
    // at this start. Two sources of 3 channels give 6 channels. With no signals to ask, the block
    // size comes from sys_getblksize, and the perform routine gets the same length.
    x->buffer = new tarnodsp::AudioBuffer(static_cast<unsigned int>(x->numsources * x->channelsPerSource),
                                          static_cast<unsigned int>(sys_getblksize()));
    dsp_add(renderer_perform, 2, x, static_cast<t_int>(sys_getblksize()));
}

void* renderer_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Renderer*>(object_alloc(renderer_class));
    x->numsources = static_cast<t_int32>(LongArg(argc, argv, 1, 1));
    x->channelsPerSource = LongArg(argc, argv, 2, 1);
    x->silent = LongArg(argc, argv, 3, 0);
    x->cell = new void*(nullptr);
    // Without arguments both this box and the receiver use the name "none", so a bare pair still
    // shares a name.
    x->handle = object_register(gensym("vornnamespace"), argc > 0 ? atom_getsym(argv) : gensym("none"), x);
    z_dsp_setup(&x->header, 0);
    return x;
}

void renderer_free(Renderer* x)
{
    // The order matters: first the perform routine is taken out of the chain, then subscribers
    // hear "free" while the handle is still registered and the buffer exists, and the handle is
    // given up last because the notification needs it.
    z_dsp_free(&x->header);
    object_notify(x->handle, gensym("free"), nullptr);
    delete x->buffer;
    delete x->cell;
    object_unregister(x->handle);
}

// "perform" comes with the address of a cell that holds the address of the
// buffer, "free" when the publisher goes.
void receiver_notify(Receiver* x, t_symbol*, t_symbol* msg, void*, void* data)
{
    if (msg == gensym("perform")) {
        auto** cell = static_cast<tarnodsp::AudioBuffer**>(data);
        tarnodsp::AudioBuffer const* buffer = *cell;
        const long n = static_cast<long>(buffer->GetNumFrames());
        x->vectorSize = n;
        // Channels are limited to what both sides have. Frames past the receiver's storage are
        // dropped, but position and performs go on counting, so a test can count vectors beyond
        // the recorded length.
        const long channels = std::min<long>(x->channels, static_cast<long>(buffer->GetNumChannels()));
        for (long c = 0; c < channels; ++c)
            for (long i = 0; i < n && x->position + i < x->frames; ++i)
                (*x->recorded)[static_cast<size_t>(c)][static_cast<size_t>(x->position + i)] =
                    buffer->GetChannel(static_cast<unsigned int>(c))[i];
        x->position += n;
        ++x->performs;
    } else if (msg == gensym("free")) {
        ++x->frees;
    }
}

void* receiver_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Receiver*>(object_alloc(receiver_class));
    x->name = argc > 0 ? atom_getsym(argv) : gensym("none");
    // Out-of-range values are pulled into range here instead of being refused: 0 channels become 1
    // and 100 become 64.
    x->channels = std::clamp(LongArg(argc, argv, 1, 1), 1L, 64L);
    x->frames = std::max(LongArg(argc, argv, 2, 1), 1L);
    x->position = x->performs = x->frees = x->vectorSize = 0;
    // The storage has to exist before the box attaches, since a "perform" notification writes
    // straight into it.
    x->recorded = NewSignals(x->channels, x->frames, 0.f);
    x->attached = object_attach(gensym("vornnamespace"), x->name, x) ? 1 : 0;
    return x;
}

void receiver_free(Receiver* x)
{
    // Detaching comes first so that no later notification writes into deleted storage.
    object_detach(gensym("vornnamespace"), x->name, x);
    delete x->recorded;
}

// A_GIMME hands the creation routines their arguments as one atom list, which is why they all take
// argc and argv. The class is not yet registered on return; RegisterTestClasses does that once
// methods and attributes are in place.
t_class* NewSignalClass(char const* name, method make, method dsp, method release, long size)
{
    t_class* c = class_new(name, make, release, size, nullptr, A_GIMME, 0);
    class_addmethod(c, dsp, "dsp", A_CANT, 0);
    class_dspinit(c);
    return c;
}

}  // namespace

// Channel 1 at frame 100 gives 0.2 + 0.001 * 3 = 0.203. The ramp adds at most 0.096, less than the
// 0.1 between channels, so neighbouring channels never share a value range. A vector of 64 is no
// multiple of 97, so a shift by one vector shows up.
float Ramp(long channel, long frame)
{
    return 0.1f * static_cast<float>(channel + 1) + 0.001f * static_cast<float>(frame % 97);
}

// A stateless hash on wrapping 32-bit arithmetic, so a test can work out any expected sample on
// its own. The low 16 bits scale to a range from -0.5 up to, but not including, 0.5; channel 0 at
// frame 0 hashes to 0 and gives -0.5.
float Signal(long channel, long frame)
{
    std::uint32_t h = static_cast<std::uint32_t>(channel) * 2654435761u ^ static_cast<std::uint32_t>(frame) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffu) / 65536.f - 0.5f;
}

void RegisterTestClasses()
{
    // SetUpHost runs for each test suite in the process, but the classes may be built only once.
    if (player_class) return;
    player_class = NewSignalClass("testkit.player~", (method)player_new, (method)player_dsp, nullptr, sizeof(Player));
    recorder_class = NewSignalClass("testkit.recorder~", (method)recorder_new, (method)recorder_dsp,
                                    (method)recorder_free, sizeof(Recorder));
    ramp_class =
        NewSignalClass("testkit.source~", (method)ramp_new, (method)generator_dsp, nullptr, sizeof(Generator));
    noise_class =
        NewSignalClass("testkit.noise~", (method)noise_new, (method)generator_dsp, nullptr, sizeof(Generator));
    impulse_class =
        NewSignalClass("testkit.impulse~", (method)impulse_new, (method)generator_dsp, nullptr, sizeof(Generator));
    renderer_class = NewSignalClass("testkit.renderer~", (method)renderer_new, (method)renderer_dsp,
                                    (method)renderer_free, sizeof(Renderer));
    class_addattr(renderer_class, attr_offset_new("numsources", gensym("long"), 0, nullptr, nullptr,
                                                  offsetof(Renderer, numsources)));
    receiver_class = class_new("testkit.receive~", (method)receiver_new, (method)receiver_free, sizeof(Receiver),
                               nullptr, A_GIMME, 0);
    class_addmethod(receiver_class, (method)receiver_notify, "notify", A_CANT, 0);
    for (t_class* c : {player_class, recorder_class, ramp_class, noise_class, impulse_class, renderer_class,
                       receiver_class})
        class_register(gensym("box"), c);
}

void SetUpHost()
{
    maxhost::Init();
    maxhost::SetAudioSettings(44100, 64);
    maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    RegisterTestClasses();
}

// ---- reference signals ------------------------------------------------------

std::vector<float> Noise(long frames, unsigned seed, float amplitude)
{
    // The seed fixes the generator's sequence, but the standard leaves the distribution's method
    // open, so literal sample values may not carry over to another standard library.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> v(static_cast<size_t>(frames));
    for (float& s : v) s = uniform(generator);
    return v;
}

std::vector<float> Impulse(long frames, long at)
{
    std::vector<float> v(static_cast<size_t>(frames), 0.f);
    // An impulse at or past the end leaves all zeros; at must not be negative.
    if (at < frames) v[static_cast<size_t>(at)] = 1.f;
    return v;
}

// Only the common length is compared, so a test that cares about length has to check it
// separately. If from lies past the shorter end, the result is 0, the same as for equal signals.
float MaxAbsDifference(std::vector<float> const& a, std::vector<float> const& b, long from)
{
    float worst = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = static_cast<size_t>(from); i < n; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// A negative to means the end of the signal, and an empty range gives 0. Other bounds are not
// clamped: from must be at least 0 and to at most the size. For 3 and 4 the result is the root of
// 25 / 2, about 3.54.
float Rms(std::vector<float> const& a, long from, long to)
{
    const long end = to < 0 ? static_cast<long>(a.size()) : to;
    double sum = 0;
    for (long i = from; i < end; ++i) sum += static_cast<double>(a[static_cast<size_t>(i)]) * a[static_cast<size_t>(i)];
    return end > from ? static_cast<float>(std::sqrt(sum / static_cast<double>(end - from))) : 0.f;
}

// A sum of squares, not a mean. Unlike in Rms, both bounds are clamped to the signal and a
// negative to gives an empty range: from -10 to 5 sums frames 0 to 4.
double Energy(std::vector<float> const& x, long from, long to)
{
    double e = 0;
    for (long k = std::max(from, 0L); k < to && k < static_cast<long>(x.size()); ++k)
        e += double(x[static_cast<size_t>(k)]) * x[static_cast<size_t>(k)];
    return e;
}

// Indexes are not checked, so the recorder needs storage and the frame must lie within its length,
// not merely below the count of frames played.
float Recorded(Recorder const* r, long channel, long frame)
{
    return (*r->recorded)[static_cast<size_t>(channel)][static_cast<size_t>(frame)];
}

float Recorded(t_object* recorder, long channel, long frame)
{
    return Recorded(reinterpret_cast<Recorder const*>(recorder), channel, frame);
}

std::vector<float> Channel(Recorder const* r, long c) { return (*r->recorded)[static_cast<size_t>(c)]; }
std::vector<float> Channel(Receiver const* r, long c) { return (*r->recorded)[static_cast<size_t>(c)]; }

// ---- console and attributes -------------------------------------------------

std::vector<std::string> Console(const void* x, maxhost::Level level)
{
    // A null x selects the lines of the whole console instead of one object's; the level must
    // match exactly.
    std::vector<std::string> texts;
    for (auto const& e : x ? maxhost::ConsoleEntriesFor(x) : maxhost::ConsoleEntries())
        if (e.level == level) texts.push_back(e.text);
    return texts;
}

// Matches a whole console line, not a part of one.
bool Posted(const void* x, maxhost::Level level, std::string const& text)
{
    auto texts = Console(x, level);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<std::string> Lines(const void* x)
{
    std::vector<std::string> lines;
    for (auto const& e : x ? maxhost::ConsoleEntriesFor(x) : maxhost::ConsoleEntries()) lines.push_back(e.text);
    return lines;
}

bool HasLine(const void* x, std::string const& text)
{
    auto lines = Lines(x);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::vector<std::string> Errors(const void* x) { return Console(x, maxhost::Level::error); }

bool HasError(const void* x, std::string const& text) { return Posted(x, maxhost::Level::error, text); }

// The messages go to the same object in turn, so its state carries over from one reply to the
// next, while the console is cleared each time. The lists must match in order and number, and an
// empty one demands that no error appears.
void ExpectErrors(t_object* x, std::vector<Reply> const& replies)
{
    for (Reply const& r : replies) {
        maxhost::ClearConsole();
        maxhost::SendMessageText(x, 0, r.message);
        EXPECT_EQ(Errors(x), r.errors) << r.message;
    }
}

void ExpectAnswers(t_object* x, char const* attr, std::vector<Answer> const& answers)
{
    for (Answer const& a : answers) {
        maxhost::ClearConsole();
        maxhost::SendMessageText(x, 0, a.message);
        // An empty text skips the console check; the attribute is compared in either case, which
        // covers messages that should change a value silently.
        if (!a.text.empty()) {
            EXPECT_TRUE(Posted(x, a.level, a.text)) << a.message;
        }
        EXPECT_EQ(Sym(x, attr), a.value) << a.message;
    }
}

namespace {

// The element type follows from what the callable returns. It must return a value that does not
// point into the atom list, because that list is freed before the vector is handed back.
template <typename F>
auto AttrValues(t_object* x, char const* attr, F each) -> std::vector<decltype(each(static_cast<t_atom*>(nullptr)))>
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<decltype(each(static_cast<t_atom*>(nullptr)))> values;
    // The null list asks the getter to allocate one, which is then ours to free. A failed read
    // gives an empty vector.
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) != MAX_ERR_NONE) return values;
    for (long i = 0; i < ac; ++i) values.push_back(each(av + i));
    sysmem_freeptr(av);
    return values;
}

}  // namespace

std::vector<float> Floats(t_object* x, char const* attr)
{
    return AttrValues(x, attr, [](t_atom* a) { return static_cast<float>(atom_getfloat(a)); });
}

long LongAttr(t_object* x, char const* attr) { return static_cast<long>(object_attr_getlong(x, gensym(attr))); }

std::string Sym(t_object* x, char const* attr)
{
    t_symbol* s = object_attr_getsym(x, gensym(attr));
    return s ? s->s_name : "";
}

std::vector<std::string> Syms(t_object* x, char const* attr)
{
    return AttrValues(x, attr, [](t_atom* a) {
        t_symbol* s = atom_getsym(a);
        return std::string(s ? s->s_name : "");
    });
}

std::vector<std::string> Texts(t_object* x, char const* attr)
{
    return AttrValues(x, attr, [](t_atom* a) { return maxhost::AtomsToText(1, a); });
}

std::string Property(t_object* x, char const* attr, char const* prop)
{
    t_object* a = object_attr_get(x, gensym(attr));
    // The marker text keeps a missing attribute apart from a property that is merely empty.
    if (!a) return "<no attribute>";
    long ac = 0;
    t_atom* av = nullptr;
    object_attr_getvalueof(a, gensym(prop), &ac, &av);
    std::string text = maxhost::AtomsToText(ac, av);
    sysmem_freeptr(av);
    return text;
}

std::vector<float> Floats(std::string const& message)
{
    std::istringstream in(message);
    std::vector<float> values;
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const float v = std::strtof(word.c_str(), &end);
        // A word counts only if it is a number to its last character: "gains -3 0 3dB" yields -3
        // and 0. Words that strtof accepts, such as "inf" and "nan", are kept too.
        if (end && *end == '\0') values.push_back(v);
    }
    return values;
}

std::string Assist(t_object* x, long kind, long index)
{
    // Zeroed so that an object that writes nothing yields an empty string.
    char text[256] = {0};
    object_method(x, gensym("assist"), static_cast<void*>(nullptr), kind, index, static_cast<char*>(text));
    return text;
}

// ---- the fixture ------------------------------------------------------------

void ObjectTest::SetUpTestSuite() { SetUpHost(); }

void ObjectTest::SetUp()
{
    // The rate objects see at creation, whatever an earlier engine ran at.
    maxhost::SetAudioSettings(44100, 64);
    maxhost::ClearConsole();
}

void ObjectTest::TearDown()
{
    // The engine stops before the objects go, because its chain calls into them. They are freed
    // newest first, and the input signals only after the players that point to them. Logs made by
    // Tap are left alone, so references to them outlive a Reset.
    engine.Stop();
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) maxhost::FreeObject(*it);
    objects.clear();
    ownedSignals.clear();
    maxhost::ClearConsole();
    // A stopped engine keeps its connections to the freed objects: a case
    // that starts again (see Reset) gets a new one.
    engine.~Engine();
    new (&engine) maxhost::Engine();
}

// Every object pointer and player signal obtained earlier is invalid afterwards; the test has to
// build its objects again.
void ObjectTest::Reset() { TearDown(); }

t_object* ObjectTest::New(std::string const& text, std::string* reason)
{
    std::string why;
    t_object* x = maxhost::NewObjectFromText(text, why);
    if (reason) *reason = why;
    // The list serves both for freeing and as the chain that Wire and the two-argument Start hand
    // to the engine.
    if (x) objects.push_back(x);
    return x;
}

t_object* ObjectTest::Created(std::string const& text)
{
    std::string reason;
    t_object* x = New(text, &reason);
    // The failure is recorded but does not end the test, so callers still have to handle null.
    EXPECT_NE(x, nullptr) << text << ": " << reason;
    return x;
}

std::vector<std::string> ObjectTest::Refused(std::string const& text)
{
    maxhost::ClearConsole();
    t_object* x = New(text);
    EXPECT_EQ(x, nullptr) << text;
    // With no object to filter by, the lines of the whole console are returned.
    return Lines(nullptr);
}

void ObjectTest::Free(t_object* x)
{
    // Taken off the list first, or TearDown would free the object a second time.
    objects.erase(std::remove(objects.begin(), objects.end(), x), objects.end());
    maxhost::FreeObject(x);
}

void ObjectTest::Send(t_object* x, std::string const& text, long inlet) { maxhost::SendMessageText(x, inlet, text); }

std::vector<std::string> ObjectTest::LinesAfter(t_object* x, std::string const& message)
{
    maxhost::ClearConsole();
    Send(x, message);
    return Lines(x);
}

// The box gets one channel per signal, so an empty set asks for 0 channels, is refused and gives
// null.
Player* ObjectTest::NewPlayer(Signals const& signals)
{
    auto* p = reinterpret_cast<Player*>(Created("testkit.player~ " + std::to_string(signals.size())));
    if (!p) return nullptr;
    ownedSignals.push_back(signals);
    // The player keeps a plain pointer to this element, so ownedSignals must be a container whose
    // elements stay in place when more are pushed.
    p->signals = &ownedSignals.back();
    return p;
}

// The values travel as text, and std::to_string writes six decimals, so a fill smaller than that
// becomes 0.
Recorder* ObjectTest::NewRecorder(long channels, long frames, float fill)
{
    return reinterpret_cast<Recorder*>(Created("testkit.recorder~ " + std::to_string(channels) + " " +
                                               std::to_string(frames) + " " + std::to_string(fill)));
}

// Room for 65536 frames per channel. The fill of -99 makes a frame the run never reached stand
// out, where 0 could pass for silence.
Recorder* ObjectTest::NewSink(long channels) { return NewRecorder(channels, 1 << 16, -99.f); }

t_object* ObjectTest::NewSource(long channels, float gain)
{
    return New("testkit.source~ " + std::to_string(channels) + " " + std::to_string(gain));
}

// A negative inlets means all channels of the player. ASSERT leaves only this helper, so the
// calling test goes on after a failed connection unless it checks for fatal failures itself.
void ObjectTest::ConnectPlayer(Player* p, t_object* to, long inlets)
{
    std::string reason;
    const long n = inlets < 0 ? p->channels : inlets;
    for (long c = 0; c < n; ++c) ASSERT_TRUE(engine.ConnectSignal(Obj(p), c, to, c, reason)) << reason;
}

void ObjectTest::ConnectRecorder(t_object* from, Recorder* r, long outlets)
{
    std::string reason;
    const long n = outlets < 0 ? r->channels : outlets;
    for (long c = 0; c < n; ++c) ASSERT_TRUE(engine.ConnectSignal(from, c, Obj(r), c, reason)) << reason;
}

// Connects and starts but processes nothing; the caller still has to run the engine for a number
// of blocks.
void ObjectTest::Wire(t_object* source, long sourceChannels, t_object* x, t_object* sink, long sinkChannels,
                      double sr, long vs)
{
    std::string reason;
    for (long c = 0; c < sourceChannels; ++c) ASSERT_TRUE(engine.ConnectSignal(source, c, x, c, reason)) << reason;
    for (long c = 0; c < sinkChannels; ++c) ASSERT_TRUE(engine.ConnectSignal(x, c, sink, c, reason)) << reason;
    ASSERT_TRUE(engine.Start(objects, sr, vs, reason)) << reason;
}

void ObjectTest::Connect(t_object* from, long outlet, t_object* to, long inlet)
{
    std::string reason;
    ASSERT_TRUE(engine.ConnectSignal(from, outlet, to, inlet, reason)) << reason;
}

void ObjectTest::Connect(t_object* from, t_object* to, long channels)
{
    for (long c = 0; c < channels; ++c) Connect(from, c, to, c);
}

void ObjectTest::Start(std::vector<t_object*> const& chain, double samplerate, long vectorSize)
{
    std::string reason;
    ASSERT_TRUE(engine.Start(chain, samplerate, vectorSize, reason)) << reason;
}

// Stops the engine at the end; what the recorders stored stays readable until they are freed.
void ObjectTest::Run(std::vector<t_object*> const& chain, long blocks, double samplerate, long vectorSize)
{
    std::string reason;
    ASSERT_TRUE(engine.Start(chain, samplerate, vectorSize, reason)) << reason;
    engine.Run(blocks);
    engine.Stop();
}

bool ObjectTest::Start(double samplerate, long vectorSize)
{
    std::string reason;
    const bool ok = engine.Start(objects, samplerate, vectorSize, reason);
    EXPECT_TRUE(ok) << reason;
    return ok;
}

// Leaves the engine running, so more blocks can follow. With 10 blocks of 64, 640 frames are
// recorded, and a recorder of 1000 frames keeps its fill value in the other 360. Null means that a
// box could not be made or the engine did not start.
Recorder* ObjectTest::Play(t_object* x, Signals const& input, long outputs, long frames, double samplerate,
                           long vectorSize, long blocks)
{
    Player* p = NewPlayer(input);
    Recorder* r = NewRecorder(outputs, frames);
    if (!p || !r) return nullptr;
    ConnectPlayer(p, x);
    ConnectRecorder(x, r);
    if (!Start(samplerate, vectorSize)) return nullptr;
    engine.Run(blocks);
    return r;
}

std::vector<std::string>& ObjectTest::Tap(t_object* x, long outlet)
{
    // Each log has its own allocation, so the pointer held by the callback and the returned
    // reference stay valid while taps grows.
    taps.push_back(std::make_unique<std::vector<std::string>>());
    std::vector<std::string>* log = taps.back().get();
    maxhost::TapOutlet(x, outlet, [log](t_symbol* s, long ac, const t_atom* av) {
        log->push_back(std::string(s ? s->s_name : "") + (ac ? " " + maxhost::AtomsToText(ac, av) : ""));
    });
    return *log;
}

// ---- panel inspection ---------------------------------------------------------

long WindowState(t_object* x) { return reinterpret_cast<long>(object_method(x, gensym("windowstate"))); }

bool Snapshot(t_object* x, std::vector<uint32_t>& pixels, long& w, long& h)
{
    // The object draws into a buffer with room for 160000 pixels and is told that size. Afterwards
    // it is cut to width times height, say 60000 for 300 by 200, or emptied on failure.
    pixels.assign(400 * 400, 0u);
    const bool ok =
        object_method(x, gensym("snapshot"), pixels.data(), static_cast<long>(pixels.size()), &w, &h) != nullptr;
    pixels.resize(ok ? static_cast<size_t>(w * h) : 0u);
    return ok;
}

bool Click(t_object* x, double px, double py)
{
    // Only the answer to the first mouse message decides the result. The queue is drained before
    // returning so that work deferred by the click is done when the test looks.
    const bool taken = object_method(x, gensym("mouse"), 0L, px, py, 0L) != nullptr;
    object_method(x, gensym("mouse"), 2L, px, py, 0L);
    maxhost::DrainMainQueue();
    return taken;
}

void PressKey(t_object* x, long code, long modifiers)
{
    object_method(x, gensym("keypress"), code, modifiers);
    maxhost::DrainMainQueue();
}

// ---- the command-line host ---------------------------------------------------

namespace {

// One shell word, whatever the text holds.
std::string ShellWord(std::string const& text)
{
    // Within single quotes the shell takes everything literally except the quote itself, so each
    // one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Names the patches never use for their own files.
const char* const kHostOut = "vornhost-stdout.txt";
const char* const kHostErr = "vornhost-stderr.txt";

}  // namespace

std::string ReadText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

HostRun::HostRun(std::string const& name)
{
    std::string pattern = ::testing::TempDir();
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += name + "-XXXXXX";
    // mkdtemp writes the unique ending over the X characters, so it needs a writable,
    // null-terminated copy. If it fails, folder stays empty, which Run and the destructor check.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) folder = buffer.data();
}

HostRun::~HostRun()
{
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

std::string HostRun::Path(std::string const& file) const { return folder + "/" + file; }

// Returns the exit status, or -1 if the folder or patch file could not be made or the shell did
// not exit normally. Output of an earlier run is cleared first.
int HostRun::Run(char const* program, std::string const& patch, std::string const& file)
{
    out.clear();
    err.clear();
    if (folder.empty()) {
        err = "no temporary folder for the run";
        return -1;
    }
    {
        // The inner scope closes the stream, so the patch is flushed before the program opens it.
        std::ofstream f(Path(file), std::ios::binary);
        f << patch;
        if (!f) {
            err = "could not write " + Path(file);
            return -1;
        }
    }
    // Changing into the folder makes relative names in the patch, such as an output file, land
    // there along with the two captured streams. A relative program or externals path would be
    // resolved from that folder too, so both should be absolute.
    const std::string command = "cd " + ShellWord(folder) + " && " + ShellWord(program) + " -q -p " +
                                ShellWord(VORN_TEST_EXTERNALS) + " " + ShellWord(file) + " > " + kHostOut + " 2> " +
                                kHostErr;
    const int raw = std::system(command.c_str());
    out = ReadText(Path(kHostOut));
    err = ReadText(Path(kHostErr));
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace testkit
