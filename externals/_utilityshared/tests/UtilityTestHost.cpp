/*
 * Supplies the fixture and the signal objects with which tests run externals inside a host in the
 * same process. SetUp starts the host and registers the classes, then tests build objects from box
 * text through Make, which records them for TearDown to free. The source computes its samples from
 * a formula of channel and frame, the sink stores what arrives at its inlets, and the renderer
 * publishes a buffer through notifications of a registered object. Each perform routine advances a
 * frame counter by one vector, so the signal continues across vector limits.
 */
#include "UtilityTestHost.h"

#include "TarnoDspAudioBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <sstream>

namespace utiltest {

namespace {

// The header has to stay the first member, since the host treats the object pointer as a
// t_pxobject. The fixed array limits channels to 64.
struct source_t {
    t_pxobject header;
    long channels;
    long position;
    float gain;
    t_sample* outs[64];
};

t_class* source_class = nullptr;
t_class* sink_class = nullptr;

t_int* source_perform(t_int* w)
{
    auto* x = reinterpret_cast<source_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        for (long i = 0; i < n; ++i) x->outs[c][i] = x->gain * utiltest::Source(c, x->position + i);
    }
    x->position += n;
    // The chain holds the routine's address at w[0] and its two arguments after it, so the next
    // entry begins at w + 3.
    return w + 3;
}

void source_dsp(source_t* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->outs[c] = sp[c]->s_vec;
    // Source and sink both rewind when the chain is built, so on a direct connection recorded
    // frame k is Source(c, k) times the gain.
    x->position = 0;
    dsp_add(source_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

void* source_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<source_t*>(object_alloc(source_class));
    x->channels = argc > 0 ? atom_getlong(&argv[0]) : 1;
    x->gain = argc > 1 ? static_cast<float>(atom_getfloat(&argv[1])) : 1.f;
    z_dsp_setup(&x->header, 0);
    for (long c = 0; c < x->channels; ++c) outlet_new(x, "signal");
    return x;
}

t_int* sink_perform(t_int* w)
{
    auto* x = reinterpret_cast<sink_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (long c = 0; c < x->channels; ++c) {
        std::vector<float>& r = (*x->recording)[static_cast<size_t>(c)];
        // Frames past the end of the recording are dropped while position keeps counting.
        for (long i = 0; i < n && x->position + i < static_cast<long>(r.size()); ++i) r[static_cast<size_t>(x->position + i)] = x->ins[c][i];
    }
    x->position += n;
    return w + 3;
}

void sink_dsp(sink_t* x, t_signal** sp, short*)
{
    for (long c = 0; c < x->channels; ++c) x->ins[c] = sp[c]->s_vec;
    // Only the position is rewound: a second start overwrites the recording from the front and
    // leaves older samples beyond the point it reaches.
    x->position = 0;
    dsp_add(sink_perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

void* sink_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<sink_t*>(object_alloc(sink_class));
    x->channels = argc > 0 ? atom_getlong(&argv[0]) : 1;
    // Room for 65536 frames per channel, which is 1024 vectors of 64. The value -99 marks frames
    // not yet written and lies outside the source's range at unit gain.
    x->recording = new std::vector<std::vector<float>>(static_cast<size_t>(x->channels), std::vector<float>(1 << 16, -99.f));
    z_dsp_setup(&x->header, x->channels);
    return x;
}

void sink_free(sink_t* x)
{
    // The object must leave the signal chain before its recording goes, or sink_perform could
    // write to freed memory.
    z_dsp_free(&x->header);
    delete x->recording;
}

// A stand-in for the renderer's side of the bus: registered under its name
// with a "numsources" attribute, it publishes channelsPerSource x numsources
// channels of the source signal every vector (none with "silent" 1).
struct renderer_t {
    t_pxobject header;
    t_int32 numsources;
    long channelsPerSource;
    long silent;
    long position;
    void** cell;
    tarnodsp::AudioBuffer* buffer;
    void* handle;
};

t_class* renderer_class = nullptr;

t_int* renderer_perform(t_int* w)
{
    auto* x = reinterpret_cast<renderer_t*>(w[1]);
    const long n = static_cast<long>(w[2]);
    for (unsigned int c = 0; c < x->buffer->GetNumChannels(); ++c) {
        for (long i = 0; i < n; ++i) x->buffer->GetChannel(c)[i] = utiltest::Source(c, x->position + i);
    }
    x->position += n;
    // A silent renderer still advances its position but leaves the cell null and sends no
    // notification.
    if (x->silent) return w + 3;
    *x->cell = x->buffer;
    // Receivers get the address of the cell, not the buffer itself, so they have to dereference
    // once to reach the AudioBuffer.
    object_notify(x->handle, gensym("perform"), x->cell);
    return w + 3;
}

void renderer_dsp(renderer_t* x, t_signal**, short*)
{
    delete x->buffer;
    // The channel count is fixed here, for example 2 sources x 4 channels = 8, so a changed
    // numsources takes effect at the next dsp call.
    x->buffer = new tarnodsp::AudioBuffer(static_cast<unsigned int>(x->numsources * x->channelsPerSource),
                                          static_cast<unsigned int>(sys_getblksize()));
    dsp_add(renderer_perform, 2, x, static_cast<t_int>(sys_getblksize()));
}

// utiltest.renderer~ <name> <numsources> <channels per source> [silent]
void* renderer_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<renderer_t*>(object_alloc(renderer_class));
    // The name and both counts are read without defaults, so the box text must give all three.
    x->numsources = static_cast<t_int32>(atom_getlong(&argv[1]));
    x->channelsPerSource = atom_getlong(&argv[2]);
    x->silent = argc > 3 ? atom_getlong(&argv[3]) : 0;
    x->cell = new void*(nullptr);
    x->handle = object_register(gensym("vornnamespace"), atom_getsym(&argv[0]), x);
    z_dsp_setup(&x->header, 0);
    return x;
}

void renderer_free(renderer_t* x)
{
    z_dsp_free(&x->header);
    // The "free" notice goes out while buffer and cell still exist, so receivers can let go of
    // them before they are deleted.
    object_notify(x->handle, gensym("free"), nullptr);
    delete x->buffer;
    delete x->cell;
    object_unregister(x->handle);
}

}  // namespace

void RegisterTestClasses()
{
    // The class pointers outlive each test, so only the first SetUp in the process registers
    // anything.
    if (source_class) return;
    renderer_class = class_new("utiltest.renderer~", (method)renderer_new, (method)renderer_free, sizeof(renderer_t),
                               nullptr, A_GIMME, 0);
    class_addmethod(renderer_class, (method)renderer_dsp, "dsp", A_CANT, 0);
    class_addattr(renderer_class, attr_offset_new("numsources", gensym("long"), 0, nullptr, nullptr,
                                                  offsetof(renderer_t, numsources)));
    class_dspinit(renderer_class);
    class_register(gensym("box"), renderer_class);
    source_class = class_new("utiltest.source~", (method)source_new, nullptr, sizeof(source_t), nullptr, A_GIMME, 0);
    class_addmethod(source_class, (method)source_dsp, "dsp", A_CANT, 0);
    class_dspinit(source_class);
    class_register(gensym("box"), source_class);
    sink_class = class_new("utiltest.sink~", (method)sink_new, (method)sink_free, sizeof(sink_t), nullptr, A_GIMME, 0);
    class_addmethod(sink_class, (method)sink_dsp, "dsp", A_CANT, 0);
    class_dspinit(sink_class);
    class_register(gensym("box"), sink_class);
}

void UtilityTest::SetUp()
{
    maxhost::Init();
    maxhost::SetExternalsSearchPath({VORN_TEST_EXTERNALS});
    RegisterTestClasses();
    // Clearing comes last so that messages from the set-up cannot satisfy a later Posted check.
    maxhost::ClearConsole();
}

void UtilityTest::TearDown()
{
    // Objects go in reverse order of creation. The tap logs are not cleared here, so a message
    // sent during freeing still has a log to land in.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) maxhost::FreeObject(*it);
    objects.clear();
}

t_object* UtilityTest::Make(const std::string& box)
{
    std::string reason;
    t_object* x = maxhost::NewObjectFromText(box, reason);
    // A failed creation returns null and is not recorded; the reason text is dropped.
    if (x) objects.push_back(x);
    return x;
}

t_object* UtilityTest::Source(long channels, float gain)
{
    return Make("utiltest.source~ " + std::to_string(channels) + " " + std::to_string(gain));
}

sink_t* UtilityTest::Sink(long channels)
{
    return reinterpret_cast<sink_t*>(Make("utiltest.sink~ " + std::to_string(channels)));
}

void UtilityTest::Send(t_object* x, const std::string& text, long inlet)
{
    maxhost::SendMessageText(x, inlet, text);
}

void UtilityTest::Free(t_object* x)
{
    // Taking the object off the list first keeps TearDown from freeing it a second time.
    objects.erase(std::remove(objects.begin(), objects.end(), x), objects.end());
    maxhost::FreeObject(x);
}

std::vector<std::string> UtilityTest::Console(const void* x, maxhost::Level level) const
{
    std::vector<std::string> texts;
    for (const auto& e : x ? maxhost::ConsoleEntriesFor(x) : maxhost::ConsoleEntries()) {
        if (e.level == level) texts.push_back(e.text);
    }
    return texts;
}

bool UtilityTest::Posted(const void* x, maxhost::Level level, const std::string& text) const
{
    auto texts = Console(x, level);
    // The whole text must match, not just a part of it.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<std::string>& UtilityTest::Tap(t_object* x, long outlet)
{
    // Each log has its own allocation, so the returned reference and the pointer held by the
    // callback stay valid when taps grows.
    taps.push_back(std::make_unique<std::vector<std::string>>());
    std::vector<std::string>* log = taps.back().get();
    maxhost::TapOutlet(x, outlet, [log](t_symbol* s, long ac, const t_atom* av) {
        log->push_back(std::string(s ? s->s_name : "") + (ac ? " " + maxhost::AtomsToText(ac, av) : ""));
    });
    return *log;
}

std::vector<float> Floats(const std::string& message)
{
    std::istringstream in(message);
    std::vector<float> values;
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const float v = std::strtof(word.c_str(), &end);
        // A word counts only if strtof consumed all of it: "rms -60 -60" gives two values, and
        // "3x" would give none.
        if (end && *end == '\0') values.push_back(v);
    }
    return values;
}

}  // namespace utiltest
