/*
 * Supplies the signal objects that the test graphs are built from, readers for their samples,
 * console lines and attributes, and the fixture that creates and frees them. RegisterTestClasses
 * has to run before any of these objects is made, because the constructors allocate from the class
 * pointers it sets. When audio starts, a "dsp" method stores the signal vectors and rewinds the
 * position, and the perform routine then advances it one vector per call. The recorder and the bus
 * receiver write into buffers of fixed length, which Channel copies out for the tests.
 */
#include "VornVornTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vorntest {

namespace {

t_class* impulseClass = nullptr;
t_class* recorderClass = nullptr;
t_class* receiverClass = nullptr;
// Symbols are interned, so a message can be recognised by comparing pointers.
t_symbol* performSymbol = nullptr;
t_symbol* freeSymbol = nullptr;

// The host's object header must stay the first member, since the host and this code cast between
// the two types. The size of outs matches the limit of 64 channels set in ImpulseNew.
struct Impulse {
    t_pxobject ob;
    long channels;
    long first;
    long spacing;
    long period;
    long position;
    t_sample* outs[64];
};

t_int* ImpulsePerform(t_int* w)
{
    // Slot w[0] holds the routine's own address, so the arguments start at w[1]. Returning w + 3
    // steps over that slot and the two arguments.
    auto* x = reinterpret_cast<Impulse*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        for (long i = 0; i < n; ++i) {
            long t = x->position + i - (x->first + c * x->spacing);
            // Times before the first impulse must skip the modulo: with period 100, t = -100 would
            // also give 0 and fire too early. At t = 100 it gives 0 and repeats the impulse.
            if (x->period > 0 && t > 0) t %= x->period;
            x->outs[c][i] = t == 0 ? 1.f : 0.f;
        }
    }
    x->position += n;
    return w + 3;
}

void ImpulseDsp(Impulse* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    x->position = 0;
    dsp_add(ImpulsePerform, 2, x, sp[0]->s_n);
}

long LongArg(long argc, t_atom* argv, long i, long fallback)
{
    return i < argc ? static_cast<long>(atom_getlong(argv + i)) : fallback;
}

void* ImpulseNew(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Impulse*>(object_alloc(impulseClass));
    x->channels = std::clamp(LongArg(argc, argv, 0, 1), 1L, 64L);
    x->first = LongArg(argc, argv, 1, 0);
    x->spacing = LongArg(argc, argv, 2, 0);
    x->period = LongArg(argc, argv, 3, 0);
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

t_int* RecorderPerform(t_int* w)
{
    auto* x = reinterpret_cast<Recorder*>(w[1]);
    const long n = static_cast<long>(w[2]);
    // Once the buffer is full, samples are dropped but the position keeps counting, so running
    // longer than `frames` is harmless.
    for (long c = 0; c < x->channels; ++c)
        for (long i = 0; i < n && x->position + i < x->frames; ++i) x->data[c][x->position + i] = x->ins[c][i];
    x->position += n;
    return w + 3;
}

void RecorderDsp(Recorder* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->ins[c] = sp[c]->s_vec;
    x->position = 0;
    dsp_add(RecorderPerform, 2, x, sp[0]->s_n);
}

float** NewChannels(long channels, long frames)
{
    auto** data = new float*[static_cast<size_t>(channels)];
    // The trailing parentheses zero the samples, so frames that were never recorded read as
    // silence.
    for (long c = 0; c < channels; ++c) data[c] = new float[static_cast<size_t>(frames)]();
    return data;
}

void FreeChannels(float** data, long channels)
{
    for (long c = 0; c < channels; ++c) delete[] data[c];
    delete[] data;
}

void* RecorderNew(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Recorder*>(object_alloc(recorderClass));
    x->channels = std::clamp(LongArg(argc, argv, 0, 1), 1L, 64L);
    x->frames = std::max(LongArg(argc, argv, 1, 1), 1L);
    x->data = NewChannels(x->channels, x->frames);
    z_dsp_setup(&x->ob, x->channels);
    return x;
}

void RecorderFree(Recorder* x)
{
    // Leaves the signal chain first, so the perform routine cannot write into the buffers while
    // they are deleted.
    z_dsp_free(&x->ob);
    FreeChannels(x->data, x->channels);
}

// The bus as a receiver sees it: "perform" with the address of a cell that
// holds the address of the buffer, "free" when the publisher goes.
void ReceiverNotify(Receiver* x, t_symbol*, t_symbol* msg, void*, void* data)
{
    if (msg == performSymbol) {
        auto** cell = static_cast<tarnodsp::AudioBuffer**>(data);
        tarnodsp::AudioBuffer const* buffer = *cell;
        const long n = static_cast<long>(buffer->GetNumFrames());
        x->vectorSize = n;
        // Publisher and receiver may differ in channel count; only the channels both have are
        // copied.
        const long channels = std::min<long>(x->channels, static_cast<long>(buffer->GetNumChannels()));
        for (long c = 0; c < channels; ++c)
            for (long i = 0; i < n && x->position + i < x->frames; ++i)
                x->data[c][x->position + i] = buffer->GetChannel(static_cast<unsigned int>(c))[i];
        // This class has no "dsp" method to rewind it, so vectors after a restart are appended.
        // Calls are counted even when the buffer is full.
        x->position += n;
        ++x->performs;
    } else if (msg == freeSymbol) {
        ++x->frees;
    }
}

void* ReceiverNew(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<Receiver*>(object_alloc(receiverClass));
    x->name = argc > 0 ? atom_getsym(argv) : gensym("none");
    x->channels = std::clamp(LongArg(argc, argv, 1, 1), 1L, 64L);
    x->frames = std::max(LongArg(argc, argv, 2, 1), 1L);
    x->data = NewChannels(x->channels, x->frames);
    x->attached = object_attach(gensym("vornnamespace"), x->name, x) ? 1 : 0;
    return x;
}

void ReceiverFree(Receiver* x)
{
    // Detaching comes first so that no notification can arrive once the buffers are gone.
    object_detach(gensym("vornnamespace"), x->name, x);
    FreeChannels(x->data, x->channels);
}

}  // namespace

void RegisterTestClasses()
{
    // The first class pointer doubles as the "already registered" flag, so several test suites can
    // call this.
    if (impulseClass) return;
    performSymbol = gensym("perform");
    freeSymbol = gensym("free");
    impulseClass = class_new("vtest.impulse~", reinterpret_cast<method>(ImpulseNew), nullptr, sizeof(Impulse), nullptr,
                             A_GIMME, 0);
    class_addmethod(impulseClass, reinterpret_cast<method>(ImpulseDsp), "dsp", A_CANT, 0);
    class_dspinit(impulseClass);
    class_register(gensym("box"), impulseClass);

    recorderClass = class_new("vtest.record~", reinterpret_cast<method>(RecorderNew),
                              reinterpret_cast<method>(RecorderFree), sizeof(Recorder), nullptr, A_GIMME, 0);
    class_addmethod(recorderClass, reinterpret_cast<method>(RecorderDsp), "dsp", A_CANT, 0);
    class_dspinit(recorderClass);
    class_register(gensym("box"), recorderClass);

    receiverClass = class_new("vtest.receive~", reinterpret_cast<method>(ReceiverNew),
                              reinterpret_cast<method>(ReceiverFree), sizeof(Receiver), nullptr, A_GIMME, 0);
    // A_CANT marks a method that takes C pointers rather than message atoms, so it cannot be
    // reached by typing a message.
    class_addmethod(receiverClass, reinterpret_cast<method>(ReceiverNotify), "notify", A_CANT, 0);
    class_register(gensym("box"), receiverClass);
}

std::vector<float> Channel(Recorder const* r, long c) { return std::vector<float>(r->data[c], r->data[c] + r->frames); }
std::vector<float> Channel(Receiver const* r, long c) { return std::vector<float>(r->data[c], r->data[c] + r->frames); }

// Sums squares over [from, to), clipped to the vector. Even the smallest float has a nonzero
// square in double, so a result of exactly 0.0 means that each sample in the range is zero.
double Energy(std::vector<float> const& x, long from, long to)
{
    double e = 0;
    for (long k = std::max(from, 0L); k < to && k < static_cast<long>(x.size()); ++k) e += double(x[k]) * x[k];
    return e;
}

std::vector<std::string> Lines(t_object* x)
{
    std::vector<std::string> lines;
    for (auto const& e : maxhost::ConsoleEntriesFor(x)) lines.push_back(e.text);
    return lines;
}

bool HasLine(t_object* x, std::string const& text)
{
    auto lines = Lines(x);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::vector<float> Floats(t_object* x, const char* attr)
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<float> values;
    // A failed read gives an empty vector, so callers should check the size before indexing. On
    // success the atoms belong to the caller and are released below.
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) != MAX_ERR_NONE) return values;
    for (long i = 0; i < ac; ++i) values.push_back(static_cast<float>(atom_getfloat(av + i)));
    sysmem_freeptr(av);
    return values;
}

std::vector<std::string> Texts(t_object* x, const char* attr)
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<std::string> values;
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) != MAX_ERR_NONE) return values;
    // Atoms are converted one at a time so that each keeps its own entry instead of joining one
    // string.
    for (long i = 0; i < ac; ++i) values.push_back(maxhost::AtomsToText(1, av + i));
    sysmem_freeptr(av);
    return values;
}

void VornVornTest::SetUpTestSuite()
{
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    RegisterTestClasses();
}

void VornVornTest::TearDown()
{
    // Frees in reverse order of creation, so a receiver goes before the renderer it was attached
    // to.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) maxhost::FreeObject(*it);
    objects.clear();
    maxhost::ClearConsole();
}

t_object* VornVornTest::New(std::string const& text, std::string* reason)
{
    std::string why;
    t_object* x = maxhost::NewObjectFromText(text, why);
    if (reason) *reason = why;
    // Only objects that were really created are tracked for TearDown; the reason is passed on in
    // either case.
    if (x) objects.push_back(x);
    return x;
}

void VornVornTest::Free(t_object* x)
{
    // Taken off the list first, otherwise TearDown would free the object a second time.
    objects.erase(std::remove(objects.begin(), objects.end(), x), objects.end());
    maxhost::FreeObject(x);
}

void VornVornTest::Send(t_object* x, std::string const& message)
{
    maxhost::SendMessageText(x, 0, message);
}

}  // namespace vorntest
