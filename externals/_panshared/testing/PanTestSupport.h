#pragma once
// What the tests of the panning, decoding and HRTF objects share: the host
// set up on the externals folder, a deterministic multichannel source, a
// recording sink and console look-ups. Header-only; test binaries only.
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pantest {

// Deterministic noise in [-0.5, 0.5): the same for a channel and frame
// whoever asks, so a test can feed a library processor the object's input.
inline float Signal(long channel, long frame)
{
    std::uint32_t h = static_cast<std::uint32_t>(channel) * 2654435761u ^ static_cast<std::uint32_t>(frame) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffu) / 65536.f - 0.5f;
}

struct source_t {
    t_pxobject ob;
    long channels;
    long frame;
    t_sample* outs[64];
};

struct sink_t {
    t_pxobject ob;
    long channels;
    long capacity;
    long frames;
    std::vector<float>* recorded;  // one per channel, sized at creation
    t_sample* ins[64];
};

inline t_class*& SourceClass()
{
    static t_class* c = nullptr;
    return c;
}
inline t_class*& SinkClass()
{
    static t_class* c = nullptr;
    return c;
}

inline t_int* source_perform(t_int* w)
{
    auto* x = reinterpret_cast<source_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c)
        for (long i = 0; i < n; ++i) x->outs[c][i] = Signal(c, x->frame + i);
    x->frame += n;
    return w + 3;
}
inline void source_dsp(source_t* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    x->frame = 0;
    dsp_add(source_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}
inline void* source_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<source_t*>(object_alloc(SourceClass()));
    x->channels = argc > 0 ? static_cast<long>(atom_getlong(argv)) : 1;
    z_dsp_setup(&x->ob, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

inline t_int* sink_perform(t_int* w)
{
    auto* x = reinterpret_cast<sink_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long i = 0; i < n && x->frames < x->capacity; ++i, ++x->frames)
        for (long c = 0; c < x->channels; ++c) (*x->recorded)[static_cast<size_t>(c * x->capacity + x->frames)] = x->ins[c][i];
    return w + 3;
}
inline void sink_dsp(sink_t* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->ins[c] = sp[c]->s_vec;
    x->frames = 0;
    dsp_add(sink_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}
inline void* sink_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<sink_t*>(object_alloc(SinkClass()));
    x->channels = argc > 0 ? static_cast<long>(atom_getlong(argv)) : 1;
    x->capacity = argc > 1 ? static_cast<long>(atom_getlong(argv + 1)) : 4096;
    x->frames = 0;
    x->recorded = new std::vector<float>(static_cast<size_t>(x->channels * x->capacity), 0.f);
    z_dsp_setup(&x->ob, x->channels);
    return x;
}
inline void sink_free(sink_t* x)
{
    z_dsp_free(&x->ob);
    delete x->recorded;
}

// Host, externals folder and the two helper classes, once per process.
inline void SetUpHost()
{
    static bool done = false;
    if (done) return;
    done = true;
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    SourceClass() = class_new("pantest.source~", (method)source_new, nullptr, sizeof(source_t), nullptr, A_GIMME, 0);
    class_addmethod(SourceClass(), (method)source_dsp, "dsp", A_CANT, 0);
    class_dspinit(SourceClass());
    class_register(gensym("box"), SourceClass());
    SinkClass() = class_new("pantest.sink~", (method)sink_new, (method)sink_free, sizeof(sink_t), nullptr, A_GIMME, 0);
    class_addmethod(SinkClass(), (method)sink_dsp, "dsp", A_CANT, 0);
    class_dspinit(SinkClass());
    class_register(gensym("box"), SinkClass());
}

inline float Recorded(t_object* sink, long channel, long frame)
{
    auto* x = reinterpret_cast<sink_t*>(sink);
    return (*x->recorded)[static_cast<size_t>(channel * x->capacity + frame)];
}

// Objects made in a test, freed at its end, with the engine stopped first.
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpHost();
        maxhost::ClearConsole();
    }
    void TearDown() override
    {
        engine->Stop();
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) maxhost::FreeObject(*it);
        objects.clear();
        // A stopped engine keeps its connections: each case gets a new one.
        engine = std::make_unique<maxhost::Engine>();
    }
    t_object* New(std::string const& text)
    {
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(text, reason);
        if (x) objects.push_back(x);
        return x;
    }
    void Send(t_object* x, std::string const& text) { maxhost::SendMessageText(x, 0, text); }
    // Console texts of the object (or of every object with null).
    static std::vector<std::string> Texts(t_object* x, maxhost::Level level)
    {
        std::vector<std::string> texts;
        for (auto const& e : x ? maxhost::ConsoleEntriesFor(x) : maxhost::ConsoleEntries())
            if (e.level == level) texts.push_back(e.text);
        return texts;
    }
    static bool Has(t_object* x, maxhost::Level level, std::string const& text)
    {
        for (auto const& t : Texts(x, level))
            if (t == text) return true;
        return false;
    }
    static std::vector<float> Floats(t_object* x, char const* attr)
    {
        long argc = 0;
        t_atom* argv = nullptr;
        std::vector<float> values;
        if (object_attr_getvalueof(x, gensym(attr), &argc, &argv) == MAX_ERR_NONE) {
            for (long i = 0; i < argc; ++i) values.push_back(static_cast<float>(atom_getfloat(argv + i)));
            sysmem_freeptr(argv);
        }
        return values;
    }
    static std::string Sym(t_object* x, char const* attr)
    {
        t_symbol* s = object_attr_getsym(x, gensym(attr));
        return s ? s->s_name : "";
    }
    // Source -> object -> sink, started at the rate and vector size.
    void Wire(t_object* source, long sourceChannels, t_object* x, t_object* sink, long sinkChannels, double sr,
              long vs)
    {
        std::string reason;
        for (long c = 0; c < sourceChannels; ++c) ASSERT_TRUE(engine->ConnectSignal(source, c, x, c, reason)) << reason;
        for (long c = 0; c < sinkChannels; ++c) ASSERT_TRUE(engine->ConnectSignal(x, c, sink, c, reason)) << reason;
        ASSERT_TRUE(engine->Start(objects, sr, vs, reason)) << reason;
    }

    std::unique_ptr<maxhost::Engine> engine = std::make_unique<maxhost::Engine>();
    std::vector<t_object*> objects;
};

}  // namespace pantest
