/*
 * Plays given signals into the objects under test and records what comes out, using two small
 * signal classes and a fixture around the host engine. A test makes its objects, connects them and
 * then calls Start, which hands the list of objects to the engine. The dsp methods rewind player
 * and recorder and add their perform routines to the chain; each call then moves the position or
 * frame count on by one vector. The fixture owns the signal buffers and the objects hold plain
 * pointers to them, so TearDown stops the engine first and deletes the buffers last.
 */
#include "SignalTestKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

namespace signaltest {

namespace {

// Set once by RegisterTestClasses and needed by the creation routines for object_alloc. The
// player's pointer also serves as the mark that both classes are registered.
t_class* player_class = nullptr;
t_class* recorder_class = nullptr;

t_int* player_perform(t_int* w)
{
    auto* x = reinterpret_cast<Player*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        std::vector<float> const& s = (*x->signals)[static_cast<size_t>(c)];
        for (long i = 0; i < n; ++i) {
            const long k = x->position + i;
            // Past the end of its signal a channel plays zeros. With 100 samples and vectors of
            // 64, the second vector covers 64 to 127, and 100 to 127 are silent.
            x->outs[c][i] = k < static_cast<long>(s.size()) ? s[static_cast<size_t>(k)] : 0.f;
        }
    }
    // Moved only after the last channel, so all channels read from the same place in one vector.
    x->position += n;
    // The routine takes one slot and its two arguments the next two, so the following entry is at
    // w + 3. This must agree with the argument count given to dsp_add.
    return w + 3;
}

// The player has no signal inlets, so sp starts with its outlets. Rewinding here makes each new
// start play from the first sample.
void player_dsp(Player* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    x->position = 0;
    dsp_add(player_perform, 2, x, sp[0]->s_n);
}

void* player_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Player*>(object_alloc(player_class));
    // Limited to 16, the size of outs; without an argument there is one channel. The signals
    // pointer is not set here, so a player has to come from NewPlayer before it can run.
    x->channels = argc > 0 ? std::min<long>(16, static_cast<long>(atom_getlong(argv))) : 1;
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

t_int* recorder_perform(t_int* w)
{
    auto* x = reinterpret_cast<Recorder*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        std::vector<float>& r = (*x->recorded)[static_cast<size_t>(c)];
        // Samples beyond the capacity are dropped, but frames still counts them. With room for 100
        // and vectors of 64, the second vector stores 36 samples and frames becomes 128.
        for (long i = 0; i < n && x->frames + i < static_cast<long>(r.size()); ++i)
            r[static_cast<size_t>(x->frames + i)] = x->ins[c][i];
    }
    x->frames += n;
    return w + 3;
}

void recorder_dsp(Recorder* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->ins[c] = sp[c]->s_vec;
    // A new start writes from frame 0 again. It does not clear the older samples, so a shorter
    // second run leaves the end of the first one in place.
    x->frames = 0;
    dsp_add(recorder_perform, 2, x, sp[0]->s_n);
}

void* recorder_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Recorder*>(object_alloc(recorder_class));
    // Limited to 64, the size of ins.
    x->channels = argc > 0 ? std::min<long>(64, static_cast<long>(atom_getlong(argv))) : 1;
    z_dsp_setup(&x->ob, x->channels);
    return x;
}

}  // namespace

void RegisterTestClasses()
{
    // Each suite calls this from its set-up, so later calls must not register the classes again.
    if (player_class) return;
    player_class = class_new("test.player~", (method)player_new, nullptr, sizeof(Player), nullptr, A_GIMME, 0);
    class_addmethod(player_class, (method)player_dsp, "dsp", A_CANT, 0);
    class_dspinit(player_class);
    class_register(gensym("box"), player_class);
    recorder_class = class_new("test.recorder~", (method)recorder_new, nullptr, sizeof(Recorder), nullptr, A_GIMME, 0);
    class_addmethod(recorder_class, (method)recorder_dsp, "dsp", A_CANT, 0);
    class_dspinit(recorder_class);
    class_register(gensym("box"), recorder_class);
}

void SignalObjectTest::SetUpTestSuite()
{
    // The host is initialised before anything else here, since registering the classes already
    // uses it.
    maxhost::Init();
    maxhost::SetAudioSettings(44100, 64);
    maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    RegisterTestClasses();
}

void SignalObjectTest::SetUp()
{
    // The rate objects see at creation, whatever an earlier engine ran at.
    maxhost::SetAudioSettings(44100, 64);
}

// The order matters: the engine stops before its objects are freed, and the buffers go last
// because players and recorders point into them. The lists are emptied, so a second call, such as
// the one after a Reset, finds nothing to free twice.
void SignalObjectTest::TearDown()
{
    engine.Stop();
    for (t_object* x : objects) maxhost::FreeObject(x);
    objects.clear();
    for (auto* s : ownedSignals) delete s;
    ownedSignals.clear();
    maxhost::ClearConsole();
}

void SignalObjectTest::Reset()
{
    TearDown();
    // The engine is rebuilt in place, so its connections go while the member keeps its address.
    // Pointers obtained from New, NewPlayer or NewRecorder before this are no longer valid.
    engine.~Engine();
    new (&engine) maxhost::Engine();
}

t_object* SignalObjectTest::New(std::string const& text)
{
    std::string reason;
    t_object* x = maxhost::NewObjectFromText(text, reason);
    // A failure is recorded but the test goes on with a null pointer, so a caller that uses the
    // object must check it first.
    EXPECT_NE(x, nullptr) << text << ": " << reason;
    if (x) objects.push_back(x);
    return x;
}

std::vector<std::string> SignalObjectTest::Refused(std::string const& text)
{
    maxhost::ClearConsole();
    std::string reason;
    t_object* x = maxhost::NewObjectFromText(text, reason);
    EXPECT_EQ(x, nullptr) << text;
    // An object made against expectation is still kept in the list, so that TearDown frees it.
    if (x) objects.push_back(x);
    std::vector<std::string> lines;
    // Reads the whole console, since a refused box leaves no object to filter the entries by.
    for (auto const& e : maxhost::ConsoleEntries()) lines.push_back(e.text);
    return lines;
}

Player* SignalObjectTest::NewPlayer(std::vector<std::vector<float>> const& signals)
{
    t_object* x = New("test.player~ " + std::to_string(signals.size()));
    auto* p = reinterpret_cast<Player*>(x);
    // The signals are copied, so the caller may pass a temporary. The copy lives until TearDown or
    // Reset.
    auto* owned = new std::vector<std::vector<float>>(signals);
    ownedSignals.push_back(owned);
    p->signals = owned;
    return p;
}

Recorder* SignalObjectTest::NewRecorder(long channels, long frames)
{
    t_object* x = New("test.recorder~ " + std::to_string(channels));
    auto* r = reinterpret_cast<Recorder*>(x);
    auto* owned = new std::vector<std::vector<float>>(static_cast<size_t>(channels),
                                                      std::vector<float>(static_cast<size_t>(frames), 0.f));
    ownedSignals.push_back(owned);
    r->recorded = owned;
    return r;
}

void SignalObjectTest::Send(t_object* x, std::string const& text)
{
    maxhost::SendMessageText(x, 0, text);
}

void SignalObjectTest::ConnectPlayer(Player* p, t_object* to, long inlets)
{
    std::string reason;
    // A negative count connects all the player's channels; a smaller count leaves the remaining
    // inlets unconnected. A failed connection ends this method, but not the test that called it.
    const long n = inlets < 0 ? p->channels : inlets;
    for (long c = 0; c < n; ++c)
        ASSERT_TRUE(engine.ConnectSignal(reinterpret_cast<t_object*>(p), c, to, c, reason)) << reason;
}

void SignalObjectTest::ConnectRecorder(t_object* from, Recorder* r, long outlets)
{
    std::string reason;
    const long n = outlets < 0 ? r->channels : outlets;
    for (long c = 0; c < n; ++c)
        ASSERT_TRUE(engine.ConnectSignal(from, c, reinterpret_cast<t_object*>(r), c, reason)) << reason;
}

bool SignalObjectTest::Start(double samplerate, long vectorSize)
{
    std::string reason;
    // The engine gets the objects in the order they were made, players and recorders included. One
    // made after this call is not in the list.
    const bool ok = engine.Start(objects, samplerate, vectorSize, reason);
    EXPECT_TRUE(ok) << reason;
    return ok;
}

std::vector<std::string> SignalObjectTest::Errors(t_object* x)
{
    std::vector<std::string> lines;
    for (auto const& e : maxhost::ConsoleEntriesFor(x))
        if (e.level == maxhost::Level::error) lines.push_back(e.text);
    return lines;
}

std::vector<std::string> SignalObjectTest::Lines(t_object* x)
{
    std::vector<std::string> lines;
    for (auto const& e : maxhost::ConsoleEntriesFor(x)) lines.push_back(e.text);
    return lines;
}

bool SignalObjectTest::HasError(t_object* x, std::string const& text)
{
    auto errors = Errors(x);
    return std::find(errors.begin(), errors.end(), text) != errors.end();
}

std::string SignalObjectTest::Assist(t_object* x, long kind, long index)
{
    char text[256] = {0};
    object_method(x, gensym("assist"), static_cast<void*>(nullptr), kind, index, static_cast<char*>(text));
    return text;
}

std::vector<float> SignalObjectTest::FloatAttr(t_object* x, char const* name)
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<float> values;
    // The attribute allocates the atoms and the caller frees them. An attribute that cannot be
    // read gives an empty list.
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) == MAX_ERR_NONE) {
        for (long i = 0; i < ac; ++i) values.push_back(static_cast<float>(atom_getfloat(av + i)));
        sysmem_freeptr(av);
    }
    return values;
}

long SignalObjectTest::LongAttr(t_object* x, char const* name)
{
    return static_cast<long>(object_attr_getlong(x, gensym(name)));
}

std::string SignalObjectTest::SymAttr(t_object* x, char const* name)
{
    t_symbol* s = object_attr_getsym(x, gensym(name));
    return s ? s->s_name : "";
}

std::vector<std::string> SignalObjectTest::SymsAttr(t_object* x, char const* name)
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<std::string> values;
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) == MAX_ERR_NONE) {
        for (long i = 0; i < ac; ++i) {
            t_symbol* s = atom_getsym(av + i);
            values.push_back(s ? s->s_name : "");
        }
        sysmem_freeptr(av);
    }
    return values;
}

std::vector<float> Noise(long frames, unsigned seed, float amplitude)
{
    // The same seed gives the same samples again, so a test can rebuild a signal where it needs
    // one.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> v(static_cast<size_t>(frames));
    for (float& s : v) s = uniform(generator);
    return v;
}

std::vector<float> Impulse(long frames, long at)
{
    std::vector<float> v(static_cast<size_t>(frames), 0.f);
    if (at < frames) v[static_cast<size_t>(at)] = 1.f;
    return v;
}

float MaxAbsDifference(std::vector<float> const& a, std::vector<float> const& b, long from)
{
    float worst = 0;
    // Only the length both have in common is compared, and an empty range gives 0. Where the
    // length matters, the caller has to check it separately.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = static_cast<size_t>(from); i < n; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

float Rms(std::vector<float> const& a, long from, long to)
{
    // A negative end means up to the last sample. For {3, 4} the result is sqrt(25 / 2), about
    // 3.54, and an empty range gives 0 instead of dividing by zero.
    const long end = to < 0 ? static_cast<long>(a.size()) : to;
    double sum = 0;
    for (long i = from; i < end; ++i) sum += static_cast<double>(a[static_cast<size_t>(i)]) * a[static_cast<size_t>(i)];
    return end > from ? static_cast<float>(std::sqrt(sum / static_cast<double>(end - from))) : 0.f;
}

}  // namespace signaltest
