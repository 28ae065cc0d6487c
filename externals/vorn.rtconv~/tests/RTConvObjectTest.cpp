// vorn.rtconv~ loaded by class name as the host does: shape and counts, the
// "fir" forms and buffer checks, convolution through the signal chain,
// mute/bypass, buffers that vanish or empty, changes while audio runs, and
// the example patch through vornhost.
#include "maxapi/MaxHost.h"

#include "AllocationCounter.h"
#include "TestKit.h"
#include "RTConvTestUtils.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using testkit::Console;
using testkit::Errors;
using testkit::Player;
using testkit::Recorder;

using rtconvtest::Noise;

class RTConvObject : public testkit::ObjectTest {
protected:
    void TearDown() override
    {
        ObjectTest::TearDown();
        for (t_buffer* b : buffers) maxhost::SetBufferValid(b, true);
        maxhost::ClearConsole();
    }

    t_object* New(const std::string& text) { return Created(text); }
    // A buffer under a name unique to this test run, filled interleaved.
    t_buffer* Buffer(const std::string& name, const std::vector<std::vector<float>>& channels)
    {
        const long frames = static_cast<long>(channels[0].size());
        const long nch = static_cast<long>(channels.size());
        t_symbol* s = gensym(name.c_str());
        t_buffer* b = s->s_thing ? reinterpret_cast<t_buffer*>(s->s_thing)
                                 : maxhost::NewBuffer(name.c_str(), frames, nch, 44100);
        EXPECT_NE(b, nullptr);
        EXPECT_EQ(b->b_frames, frames);
        EXPECT_EQ(b->b_nchans, nch);
        for (long k = 0; k < frames; ++k)
            for (long c = 0; c < nch; ++c) b->b_samples[k * nch + c] = channels[static_cast<size_t>(c)][static_cast<size_t>(k)];
        buffers.push_back(b);
        return b;
    }
    static std::vector<std::string> Posts(t_object* x) { return Console(x, maxhost::Level::post); }
    std::string LastError(t_object* x)
    {
        auto e = Errors(x);
        return e.empty() ? std::string() : e.back();
    }
    std::vector<std::string> Symbols(t_object* x, const char* attr)
    {
        long ac = 0;
        t_atom* av = nullptr;
        object_attr_getvalueof(x, gensym(attr), &ac, &av);
        std::vector<std::string> out;
        for (long i = 0; i < ac; ++i)
            out.push_back(av[i].a_type == A_SYM ? av[i].a_w.w_sym->s_name : std::to_string(atom_getlong(av + i)));
        if (av) sysmem_freeptr(av);
        return out;
    }

    // Player -> object -> recorder; returns the recorder's channels.
    std::vector<std::vector<float>>* Wire(t_object* conv, std::vector<std::vector<float>> inputs, long numOutputs,
                                          long frames, std::vector<long> connectInlets = {})
    {
        signals = std::move(inputs);
        recorded.assign(static_cast<size_t>(numOutputs), std::vector<float>(static_cast<size_t>(frames), 0.f));
        auto* p = reinterpret_cast<Player*>(New("testkit.player~ " + std::to_string(signals.size())));
        p->signals = &signals;
        auto* r = reinterpret_cast<Recorder*>(New("testkit.recorder~ " + std::to_string(numOutputs)));
        r->recorded = &recorded;
        std::string reason;
        if (connectInlets.empty())
            for (long i = 0; i < static_cast<long>(signals.size()); ++i) connectInlets.push_back(i);
        for (long i : connectInlets) EXPECT_TRUE(engine.ConnectSignal(&p->ob.z_ob, i, conv, i, reason)) << reason;
        for (long o = 0; o < numOutputs; ++o) EXPECT_TRUE(engine.ConnectSignal(conv, o, &r->ob.z_ob, o, reason)) << reason;
        chain = {&p->ob.z_ob, conv, &r->ob.z_ob};
        EXPECT_TRUE(engine.Start(chain, 44100, 64, reason)) << reason;
        return &recorded;
    }

    std::vector<t_buffer*> buffers;
    std::vector<t_object*> chain;
    std::vector<std::vector<float>> signals;
    std::vector<std::vector<float>> recorded;
};

TEST_F(RTConvObject, ShapeAssistAndFrozenCounts)
{
    t_object* x = New("vorn.rtconv~ @numinputs 2 @numfir 3");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(maxhost::NumOutlets(x), 6);
    for (long o = 0; o < 6; ++o) EXPECT_TRUE(maxhost::IsSignalOutlet(x, o));
    char text[256] = "";
    object_method(x, gensym("assist"), static_cast<void*>(nullptr), static_cast<long>(ASSIST_OUTLET), 4L, text);
    EXPECT_STREQ(text, "input 2 * fir 2");
    object_method(x, gensym("assist"), static_cast<void*>(nullptr), static_cast<long>(ASSIST_INLET), 1L, text);
    EXPECT_STREQ(text, "input 2");

    Send(x, "numfir 4");
    EXPECT_EQ(LastError(x), "could not dynamically change number of fir");
    EXPECT_EQ(object_attr_getlong(x, gensym("numfir")), 3);
    maxhost::ClearConsole();
    Send(x, "numfir 3");
    Send(x, "numinputs 2");
    EXPECT_TRUE(Errors(x).empty());
    Send(x, "numinputs 1");
    EXPECT_EQ(LastError(x), "could not dynamically change number of inputs");

    // More than 64 outlets is refused at creation.
    std::string reason;
    EXPECT_EQ(maxhost::NewObjectFromText("vorn.rtconv~ @numinputs 8 @numfir 9", reason), nullptr);
    bool sawRefusal = false;
    for (const auto& e : maxhost::ConsoleEntries()) sawRefusal |= e.text == "couldnt create object";
    EXPECT_TRUE(sawRefusal);
}

TEST_F(RTConvObject, FirFormsAndBufferChecks)
{
    t_object* x = New("vorn.rtconv~ @numfir 3");
    Buffer("rtconv_ir2ch", {Noise(300, 1), Noise(300, 2)});
    t_object* box = maxhost::BoxOf(x);
    struct Case {
        const char* message;
        maxhost::Level level;
        const char* text;  // last console line of that level
        bool notifies;
    };
    const Case cases[] = {
        {"fir 0 rtconv_ir2ch", maxhost::Level::error, "invalid fir index 0", false},
        {"fir 4 rtconv_ir2ch", maxhost::Level::error, "invalid fir index 4", false},
        {"fir 1 rtconv_ir2ch", maxhost::Level::post, "fir 1 sets to rtconv_ir2ch (channel 1)", true},
        {"fir 1 rtconv_ir2ch 2", maxhost::Level::post, "fir 1 sets to rtconv_ir2ch (channel 2)", true},
        {"fir 1 rtconv_ir2ch 3", maxhost::Level::error, "invalid channel index 3 in buffer~ rtconv_ir2ch", true},
        {"fir 1 rtconv_ir2ch 0", maxhost::Level::error, "invalid channel index 0 in buffer~ rtconv_ir2ch", true},
        // The extremes of a long, where an index or channel minus one would overflow.
        {"fir -9223372036854775808 rtconv_ir2ch", maxhost::Level::error,
         "invalid fir index -9223372036854775808", false},
        {"fir 9223372036854775807 rtconv_ir2ch", maxhost::Level::error, "invalid fir index 9223372036854775807",
         false},
        {"fir 1 rtconv_ir2ch -9223372036854775808", maxhost::Level::error,
         "invalid channel index -9223372036854775808 in buffer~ rtconv_ir2ch", true},
        {"fir 1 rtconv_ir2ch 9223372036854775807", maxhost::Level::error,
         "invalid channel index 9223372036854775807 in buffer~ rtconv_ir2ch", true},
        {"fir 2 rtconv_nosuchbuffer", maxhost::Level::error, "invalid buffer~ rtconv_nosuchbuffer", true},
        {"fir 1 normalization 1.5", maxhost::Level::error, "invalid fir message : 1 normalization 1.500000 ", true},
        {"fir 1 roundmode sideways", maxhost::Level::error, "invalid fir message : 1 roundmode sideways ", true},
        {"fir 1 roundmode", maxhost::Level::error, "invalid buffer~ roundmode", true},
        {"fir 1 2 3", maxhost::Level::error, "invalid fir message : 1 2 3 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        maxhost::ClearConsole();
        const long before = maxhost::BoxNotificationCount(box);
        Send(x, c.message);
        const auto lines = Console(x, c.level);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.text);
        EXPECT_EQ(maxhost::BoxNotificationCount(box) > before, c.notifies);
    }
    // The failed buffer test reset slot 2's name; slot 1 still names the buffer.
    auto names = Symbols(x, "buffername");
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "none");  // "fir 1 roundmode" named a buffer that does not exist
    EXPECT_EQ(names[1], "none");

    Send(x, "fir 1 normalization 5");
    EXPECT_EQ(Symbols(x, "localnormalization")[0], "1");
    Send(x, "fir 1 normalization -2");
    EXPECT_EQ(Symbols(x, "localnormalization")[0], "0");
    Send(x, "fir 1 roundmode truncate");
    EXPECT_EQ(Symbols(x, "localroundmode")[0], "truncate");

    maxhost::ClearConsole();
    Send(x, "buffername a b");
    EXPECT_EQ(LastError(x), "invalid buffername parameters");
    EXPECT_EQ(Symbols(x, "buffername")[1], "none");
}

TEST_F(RTConvObject, NumbersInBuffernameNameNoBufferAndChangeNothing)
{
    t_object* x = New("vorn.rtconv~ @numfir 2");
    Buffer("rtconv_named", {Noise(100, 1)});
    Send(x, "fir 1 rtconv_named");
    maxhost::ClearConsole();
    Send(x, "buffername 7 rtconv_named");
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"no buffer~ object specified"}));
    EXPECT_EQ(Symbols(x, "buffername"), (std::vector<std::string>{"rtconv_named", "rtconv_named"}));
}

TEST_F(RTConvObject, InfoAttributesAndBadValues)
{
    t_object* x = New("vorn.rtconv~ @blocksize 100");
    EXPECT_EQ(LastError(x), "invalid blocksize 100 : must be a power of 2");
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 64);
    maxhost::ClearConsole();
    Send(x, "info");
    const auto posts = Posts(x);
    ASSERT_EQ(posts.size(), 8u);
    EXPECT_EQ(posts[0], "impulse responses : 0 / 0");
    EXPECT_EQ(posts[5], "global normalization mode : each ");
    EXPECT_EQ(posts[6], "global round mode : truncate ");

    Send(x, "normalization sideways");
    EXPECT_EQ(LastError(x), "invalid normalization mode : sideways ");
    EXPECT_EQ(std::string(object_attr_getsym(x, gensym("normalization"))->s_name), "none");
    Send(x, "normalization all");
    EXPECT_EQ(std::string(object_attr_getsym(x, gensym("normalization"))->s_name), "all");
    Send(x, "frobnicate 1");
    EXPECT_FALSE(Errors(x).empty());

    // A response too short to survive truncation: the round mode is refused.
    Buffer("rtconv_short", {std::vector<float>(10, 0.5f)});
    Send(x, "fir 1 rtconv_short");
    maxhost::ClearConsole();
    Send(x, "dsp_dummy");  // unknown message: a clear error, nothing changes
    EXPECT_FALSE(Errors(x).empty());
}

// The box's attributes are applied before the processor exists and the
// names again after: each bad one is still reported once, and the good ones load.
TEST_F(RTConvObject, EachBadBoxAttributeIsReportedOnce)
{
    Buffer("rtconv_boxir", {std::vector<float>{0.5f}});
    struct Case {
        const char* box;
        std::vector<std::string> errors;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"vorn.rtconv~ @blocksize 100", {"invalid blocksize 100 : must be a power of 2"}, {"none"}},
        {"vorn.rtconv~ @normalization bogus", {"invalid normalization mode : bogus "}, {"none"}},
        {"vorn.rtconv~ @roundmode bogus", {"invalid round mode : bogus "}, {"none"}},
        {"vorn.rtconv~ @numfir 2 @buffername rtconv_boxir", {"invalid buffername parameters"}, {"none", "none"}},
        {"vorn.rtconv~ @numfir 2 @buffername rtconv_boxir rtconv_nobox",
         {"invalid buffer~ rtconv_nobox"},
         {"rtconv_boxir", "none"}},
        // Names written before the count still fill every slot.
        {"vorn.rtconv~ @buffername none rtconv_boxir @numfir 2", {}, {"none", "rtconv_boxir"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        maxhost::ClearConsole();
        t_object* x = New(c.box);
        EXPECT_EQ(Errors(x), c.errors);
        EXPECT_EQ(Symbols(x, "buffername"), c.names);
    }
}

TEST_F(RTConvObject, ConvolvesEveryInputWithEveryResponse)
{
    const unsigned B = 256, V = 64;
    t_object* x = New("vorn.rtconv~ @numinputs 2 @numfir 2 @blocksize 256");
    const auto h0 = Noise(700, 3), h1 = Noise(2000, 4);
    Buffer("rtconv_h", {h0, std::vector<float>(700, 0.f)});
    Buffer("rtconv_h1", {h1});
    Send(x, "fir 1 rtconv_h");
    Send(x, "buffername rtconv_h rtconv_h1");
    EXPECT_EQ(Symbols(x, "buffername"), (std::vector<std::string>{"rtconv_h", "rtconv_h1"}));
    const long frames = 64 * 120;
    std::vector<std::vector<float>> in = {Noise(frames, 5), Noise(frames, 6)};
    auto* rec = Wire(x, in, 4, frames);
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 256);

    // Perform allocates nothing, even while the first engine is taken over.
    for (int v = 0; v < 4; ++v) {
        vorntest::AllocationScope scope;
        engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u);
    }
    engine.Run(frames / V - 4);
    const size_t latency = 2 * (B - V);
    for (unsigned o = 0; o < 4; ++o) {
        const auto ref = rtconvtest::DirectConvolution(in[o / 2], o % 2 ? h1 : h0, latency);
        const auto& y = (*rec)[o];
        // From the second vector on (the first after the engine starts is silent).
        for (size_t n = V; n < y.size(); ++n) ASSERT_NEAR(y[n], ref[n], 2e-4) << "outlet " << o << " sample " << n;
    }
}

TEST_F(RTConvObject, BlocksizeReadsTheEffectiveOneAfterDsp)
{
    t_object* x = New("vorn.rtconv~ @blocksize 32");
    const long frames = 64 * 4;
    Wire(x, {Noise(frames, 1)}, 1, frames);
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 0);  // nothing to convolve yet
    engine.Stop();
    Buffer("rtconv_one", {std::vector<float>{1.f}});
    Send(x, "fir 1 rtconv_one");
    std::string reason;
    ASSERT_TRUE(engine.Start({x}, 44100, 64, reason)) << reason;
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 64);  // at least the vector size
}

// A state stored before any response was usable holds "blocksize" 0; given
// back, it keeps the block size asked for instead of asking for 16.
TEST_F(RTConvObject, AStateStoredWithoutAResponseKeepsTheBlockSizeAskedFor)
{
    t_object* x = New("vorn.rtconv~ @blocksize 256");
    const long frames = 64 * 4;
    Wire(x, {Noise(frames, 1)}, 1, frames);
    ASSERT_EQ(object_attr_getlong(x, gensym("blocksize")), 0);
    long ac = 0;
    t_atom* av = nullptr;
    object_method(x, gensym("getvalueof"), &ac, &av);
    ASSERT_GT(ac, 0);
    engine.Stop();
    Buffer("rtconv_one", {std::vector<float>{1.f}});
    for (const char* restore : {"setvalueof", "recallpreset"}) {
        if (std::string(restore) == "setvalueof")
            object_method(x, gensym(restore), ac, av);
        else
            object_method_typed(x, gensym(restore), ac, av, nullptr);
        EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 256) << restore;
        Send(x, "fir 1 rtconv_one");
        std::string reason;
        ASSERT_TRUE(engine.Start({x}, 44100, 64, reason)) << reason;
        EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 256) << restore;
        engine.Stop();
    }
    sysmem_freeptr(av);
}

// A response loaded while audio runs after a "dsp" that found none: a state
// stored then gives back the block size in force, not the one asked for later.
TEST_F(RTConvObject, AStateStoredAfterTheFirstLoadKeepsItsBlockSize)
{
    t_object* x = New("vorn.rtconv~ @blocksize 128");
    Buffer("rtconv_first", {std::vector<float>{1.f}});
    const long frames = 64 * 4;
    Wire(x, {Noise(frames, 1)}, 1, frames);
    ASSERT_EQ(object_attr_getlong(x, gensym("blocksize")), 0);
    Send(x, "fir 1 rtconv_first");
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 128);
    long ac = 0;
    t_atom* av = nullptr;
    object_method(x, gensym("getvalueof"), &ac, &av);
    ASSERT_GT(ac, 0);
    Send(x, "blocksize 512");
    object_method(x, gensym("setvalueof"), ac, av);
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 128);
    maxhost::ClearConsole();
    Send(x, "info");
    const auto posts = Posts(x);
    ASSERT_EQ(posts.size(), 8u);
    EXPECT_EQ(posts[2], "blocksize : 128 ");
}

TEST_F(RTConvObject, MuteBypassAndUnconnectedInlets)
{
    t_object* x = New("vorn.rtconv~ @numinputs 2 @numfir 2");
    Buffer("rtconv_one", {std::vector<float>{1.f}});
    Send(x, "buffername rtconv_one rtconv_one");
    Send(x, "bypass 1");
    const long frames = 64 * 6;
    std::vector<std::vector<float>> in = {Noise(frames, 7), Noise(frames, 8)};
    auto* rec = Wire(x, in, 4, frames);
    engine.Run(3);
    for (long n = 0; n < 192; ++n) {
        ASSERT_EQ((*rec)[0][n], in[0][n]);
        ASSERT_EQ((*rec)[1][n], in[1][n]);
        ASSERT_EQ((*rec)[2][n], 0.f);
        ASSERT_EQ((*rec)[3][n], 0.f);
    }
    Send(x, "mute 1");
    engine.Run(3);
    for (long n = 192; n < frames; ++n)
        for (int o = 0; o < 4; ++o) ASSERT_EQ((*rec)[o][n], 0.f);
}

TEST_F(RTConvObject, SkippedInletGivesSilentOutlets)
{
    t_object* x = New("vorn.rtconv~ @numinputs 2 @numfir 1");
    Buffer("rtconv_one", {std::vector<float>{1.f}});
    Send(x, "fir 1 rtconv_one");
    const long frames = 64 * 6;
    std::vector<std::vector<float>> in = {Noise(frames, 7), Noise(frames, 8)};
    auto* rec = Wire(x, in, 2, frames, {0});
    engine.Run(6);
    for (long n = 64; n < frames; ++n) {
        ASSERT_NEAR((*rec)[0][n], in[0][n], 1e-6f);
        ASSERT_EQ((*rec)[1][n], 0.f);
    }
}

TEST_F(RTConvObject, MissingEmptyOrReplacedBufferKeepsThePreviousResponse)
{
    t_object* x = New("vorn.rtconv~");
    t_buffer* good = Buffer("rtconv_gain", {std::vector<float>{0.5f}});
    Send(x, "fir 1 rtconv_gain");
    const long frames = 64 * 40;
    std::vector<std::vector<float>> in = {Noise(frames, 9)};
    auto* rec = Wire(x, in, 1, frames);
    engine.Run(4);

    // Being replaced: refused at the message, the name goes back to "none".
    maxhost::SetBufferValid(good, false);
    Send(x, "fir 1 rtconv_gain");
    EXPECT_EQ(LastError(x), "invalid buffer~ rtconv_gain");
    EXPECT_EQ(Symbols(x, "buffername")[0], "none");
    maxhost::SetBufferValid(good, true);

    // Emptied between the message (from another thread) and the main-thread copy.
    t_buffer* other = Buffer("rtconv_other", {std::vector<float>{2.f, 0.f}});
    std::thread sender([&] { Send(x, "fir 1 rtconv_other"); });
    sender.join();
    const long keep = other->b_frames;
    other->b_frames = 0;
    maxhost::DrainMainQueue();
    other->b_frames = keep;
    EXPECT_EQ(LastError(x), "no frames in buffer~ rtconv_other");
    // Two requests before the worker runs: both copies read the name given last.
    maxhost::ClearConsole();
    std::thread twice([&] {
        Send(x, "fir 1 rtconv_other");
        Send(x, "fir 1 rtconv_gain");
    });
    twice.join();
    maxhost::DrainMainQueue();
    const auto posts = Posts(x);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], "fir 1 sets to rtconv_gain (channel 1)");
    EXPECT_EQ(posts[1], "fir 1 sets to rtconv_gain (channel 1)");
    // A name no buffer bears.
    Send(x, "fir 1 rtconv_missing");
    EXPECT_EQ(LastError(x), "invalid buffer~ rtconv_missing");

    engine.Run(30);
    for (long n = 64 * 5; n < 64 * 34; ++n) ASSERT_NEAR((*rec)[0][n], 0.5f * in[0][n], 1e-6f) << n;
}

// A load is copied on the main thread after the message: a clear or a
// refused load sent after it, in the same tick, must not be overtaken by it.
TEST_F(RTConvObject, TheLastRequestForASlotWins)
{
    t_object* x = New("vorn.rtconv~");
    Buffer("rtconv_one", {std::vector<float>{1.f}});
    Buffer("rtconv_half", {std::vector<float>{0.5f}});
    Buffer("rtconv_quarter", {std::vector<float>{0.25f}});
    Send(x, "fir 1 rtconv_one");
    const long phase = 64;  // vectors: the change's warm-up and fade are well inside
    struct Case {
        const char* first;
        const char* second;
        float gain;  // heard at the end of the phase
    };
    const Case cases[] = {
        {"fir 1 rtconv_half", "fir 1 clear", 0.f},
        {"fir 1 rtconv_one", "fir 1 rtconv_one", 1.f},
        // Refused (the buffer has one channel): the load before it is dropped
        // rather than made from the refused name.
        {"fir 1 rtconv_half", "fir 1 rtconv_quarter 2", 1.f},
        {"fir 1 rtconv_half", "fir 1 rtconv_nobuffer", 1.f},
        {"fir 1 clear", "fir 1 rtconv_half", 0.5f},
    };
    const long n = static_cast<long>(std::size(cases));
    const long frames = 64 * phase * (n + 1);
    std::vector<std::vector<float>> in = {Noise(frames, 12)};
    auto* rec = Wire(x, in, 1, frames);
    const double msPerPhase = 1000.0 * 64 * phase / 44100;
    for (long c = 0; c < n; ++c) {
        engine.Schedule(msPerPhase * static_cast<double>(c + 1), [this, x, c, &cases] {
            Send(x, cases[c].first);
            Send(x, cases[c].second);
        });
    }
    engine.Run(frames / 64);
    const auto& y = (*rec)[0];
    for (long c = 0; c < n; ++c) {
        const long end = 64 * phase * (c + 2);
        for (long k = end - 64 * 8; k < end; ++k)
            ASSERT_NEAR(y[static_cast<size_t>(k)], cases[c].gain * in[0][static_cast<size_t>(k)], 1e-6f)
                << cases[c].first << " / " << cases[c].second << " at " << k;
    }
}

// "none" is what an empty slot's name reads, so a stored preset holds it:
// recalled, it empties the slot and is no buffer name to complain about.
TEST_F(RTConvObject, RecalledNoneEmptiesTheSlot)
{
    t_object* x = New("vorn.rtconv~ @numfir 2");
    EXPECT_TRUE(Errors(x).empty());
    Buffer("rtconv_unit2", {std::vector<float>{1.f}});
    Buffer("rtconv_third", {std::vector<float>{1.f / 3.f}});
    Send(x, "fir 2 rtconv_third");
    std::vector<std::string> stored = Symbols(x, "buffername");
    ASSERT_EQ(stored, (std::vector<std::string>{"none", "rtconv_third"}));
    const long frames = 64 * 120;
    std::vector<std::vector<float>> in = {Noise(frames, 13)};
    auto* rec = Wire(x, in, 2, frames);
    engine.Schedule(20.0, [this, x] { Send(x, "fir 1 rtconv_unit2"); });
    engine.Schedule(90.0, [this, x, stored] {
        maxhost::ClearConsole();
        Send(x, "buffername " + stored[0] + " " + stored[1]);
    });
    engine.Run(frames / 64);
    EXPECT_TRUE(Errors(x).empty()) << LastError(x);
    EXPECT_EQ(Symbols(x, "buffername"), stored);
    for (long k = 64 * 40; k < 64 * 60; ++k) ASSERT_NEAR((*rec)[0][k], in[0][k], 1e-6f) << k;
    for (long k = frames - 64 * 10; k < frames; ++k) {
        ASSERT_EQ((*rec)[0][k], 0.f) << k;
        ASSERT_NEAR((*rec)[1][k], in[0][k] / 3.f, 1e-6f) << k;
    }
}

TEST_F(RTConvObject, TooLongOrUntruncatableResponsesAreRefusedWithAReason)
{
    t_object* x = New("vorn.rtconv~");
    Buffer("rtconv_unit", {std::vector<float>{1.f}});
    Send(x, "fir 1 rtconv_unit");
    Buffer("rtconv_huge", {std::vector<float>(1u << 20, 0.1f)});
    Send(x, "fir 1 rtconv_huge");
    EXPECT_EQ(LastError(x), "couldnt set fir 1 from buffer~ rtconv_huge : impulse response is too long for the convolver");
    // Truncating a one-sample response would leave nothing: the mode is refused.
    Send(x, "roundmode truncate");
    EXPECT_EQ(LastError(x),
              "invalid round mode : size of t_floats vector should be at least twice the size of a block");
    EXPECT_EQ(std::string(object_attr_getsym(x, gensym("roundmode"))->s_name), "local");
    const long frames = 64 * 8;
    std::vector<std::vector<float>> in = {Noise(frames, 3)};
    auto* rec = Wire(x, in, 1, frames);
    engine.Run(8);
    for (long n = 64; n < frames; ++n) ASSERT_NEAR((*rec)[0][n], in[0][n], 1e-6f) << n;
}

TEST_F(RTConvObject, HugeSamplesAreNormalisedOrRefusedWithAReason)
{
    t_object* x = New("vorn.rtconv~");
    Buffer("rtconv_big", {std::vector<float>(4, 3e38f)});
    // Unnormalised, the response's spectrum overflows: refused, no confirmation.
    Send(x, "fir 1 rtconv_big");
    EXPECT_NE(LastError(x).find("too large"), std::string::npos) << LastError(x);
    EXPECT_TRUE(Posts(x).empty());
    // "each" scales it to unit energy: four samples of 1/2.
    Send(x, "normalization each");
    Send(x, "fir 1 rtconv_big");
    ASSERT_FALSE(Posts(x).empty());
    EXPECT_EQ(Posts(x).back(), "fir 1 sets to rtconv_big (channel 1)");
    const long frames = 64 * 200;
    std::vector<std::vector<float>> in = {Noise(frames, 4)};
    auto* rec = Wire(x, in, 1, frames);
    engine.Run(200);
    for (long n = 64 * 150; n < frames; ++n) {
        const float ref = 0.5f * (in[0][n] + in[0][n - 1] + in[0][n - 2] + in[0][n - 3]);
        ASSERT_NEAR((*rec)[0][n], ref, 1e-5f) << n;
    }
}

TEST_F(RTConvObject, ResponseChangesWhileAudioRuns)
{
    t_object* x = New("vorn.rtconv~ @blocksize 128");
    Buffer("rtconv_a", {std::vector<float>{1.f}});
    std::vector<float> b(600, 0.f);
    b[100] = 0.25f;
    Buffer("rtconv_b", {b});
    Send(x, "fir 1 rtconv_a");
    const long frames = 64 * 400;
    std::vector<std::vector<float>> in = {Noise(frames, 10)};
    auto* rec = Wire(x, in, 1, frames);
    // Messages on the scheduler thread; copies and engine builds on the main
    // thread; the audio thread takes the new engine at a block boundary.
    for (int i = 0; i < 10; ++i)
        engine.Schedule(10.0 + 30.0 * i, [this, x, i] { Send(x, i % 2 ? "fir 1 rtconv_a" : "fir 1 rtconv_b"); });
    engine.Schedule(400.0, [this, x] { Send(x, "fir 1 rtconv_b"); });
    engine.Run(frames / 64);
    const size_t latency = 2 * (128 - 64);
    const size_t settled = static_cast<size_t>(std::ceil(0.45 * 44100));
    const auto& y = (*rec)[0];
    float peak = 0.f;
    for (float v : y) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LE(peak, 1.01f);
    for (size_t n = settled; n < y.size(); ++n) ASSERT_NEAR(y[n], 0.25f * in[0][n - latency - 100], 1e-5f) << n;
}

TEST_F(RTConvObject, VectorSizeChangesReportWhatIsInForce)
{
    t_object* x = New("vorn.rtconv~ @blocksize 256");
    const auto h = Noise(700, 3);
    Buffer("rtconv_vs", {h});
    Send(x, "fir 1 rtconv_vs");
    const long frames = 64 * 100;
    std::vector<std::vector<float>> in = {Noise(frames, 5)};
    auto* rec = Wire(x, in, 1, frames);
    engine.Run(4);
    engine.Stop();
    // A refused response, then the same vector size again: the set-up is fine.
    Buffer("rtconv_huge", {std::vector<float>(1u << 20, 0.1f)});
    Send(x, "fir 1 rtconv_huge");
    ASSERT_FALSE(Errors(x).empty());
    maxhost::ClearConsole();
    std::string reason;
    ASSERT_TRUE(engine.Start(chain, 44100, 64, reason)) << reason;
    EXPECT_TRUE(Errors(x).empty()) << LastError(x);
    engine.Stop();

    // A vector size the engine cannot serve: silent, and the queries say so.
    ASSERT_TRUE(engine.Start(chain, 44100, 100, reason)) << reason;
    EXPECT_EQ(LastError(x), "couldnt configure convolution for vector size 100 : Block size is not a power of 2!");
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 0);
    // A response loaded meanwhile is kept for the next vector size; one that
    // no vector size can take is still refused.
    const auto h2 = Noise(900, 4);
    Buffer("rtconv_vs2", {h2});
    maxhost::ClearConsole();
    Send(x, "fir 1 rtconv_huge");
    maxhost::DrainMainQueue();
    EXPECT_EQ(LastError(x), "couldnt set fir 1 from buffer~ rtconv_huge : impulse response is too long for the convolver");
    maxhost::ClearConsole();
    Send(x, "fir 1 rtconv_vs2");
    maxhost::DrainMainQueue();
    EXPECT_TRUE(Errors(x).empty()) << LastError(x);
    ASSERT_FALSE(Posts(x).empty());
    EXPECT_EQ(Posts(x).back(), "fir 1 sets to rtconv_vs2 (channel 1)");
    engine.Run(4);
    for (long n = 0; n < 400; ++n) ASSERT_EQ((*rec)[0][n], 0.f) << n;
    maxhost::ClearConsole();
    Send(x, "info");
    auto posts = Posts(x);
    ASSERT_EQ(posts.size(), 8u);
    EXPECT_EQ(posts[0], "impulse responses : 0 / 0");
    EXPECT_EQ(posts[1], "vectorsize : 0 ");
    EXPECT_EQ(posts[3], "latency [samples] : 0 ");
    engine.Stop();

    // Back to a power of two: convolving again at its latency.
    maxhost::ClearConsole();
    ASSERT_TRUE(engine.Start(chain, 44100, 128, reason)) << reason;
    EXPECT_TRUE(Errors(x).empty()) << LastError(x);
    EXPECT_EQ(object_attr_getlong(x, gensym("blocksize")), 256);
    Send(x, "info");
    posts = Posts(x);
    ASSERT_EQ(posts.size(), 8u);
    EXPECT_EQ(posts[0], "impulse responses : 1 / 1");
    EXPECT_EQ(posts[1], "vectorsize : 128 ");
    EXPECT_EQ(posts[3], "latency [samples] : 256 ");
    engine.Run(frames / 128);
    const auto ref = rtconvtest::DirectConvolution(in[0], h2, 256);
    for (size_t n = 2048; n < static_cast<size_t>(frames); ++n) ASSERT_NEAR((*rec)[0][n], ref[n], 2e-4) << n;
}

TEST_F(RTConvObject, ExamplePatchRunsInVornhost)
{
    // The example patch, with its files redirected: the response is read from
    // the examples folder, the output goes to the run's folder.
    const std::string examples = RTCONV_EXAMPLES_DIR;
    std::string patch = testkit::ReadText(examples + "/rtconv-demo.txt");
    ASSERT_FALSE(patch.empty());
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = patch.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        patch.replace(at, from.size(), to);
    };
    replace("buffer room rtconv-room-ir.wav", "buffer room " + examples + "/rtconv-room-ir.wav");
    replace("output out rtconv-demo.wav", "output out rtconv-demo-out.wav");
    testkit::HostRun host("rtconv-demo");
    ASSERT_EQ(host.Run(VORNHOST_EXE, patch, "rtconv-demo-test.txt"), 0) << host.Log();
    const std::string text = host.Log();
    EXPECT_NE(text.find("vorn.rtconv~: fir 2 sets to room (channel 2)"), std::string::npos) << text;
    EXPECT_NE(text.find("vorn.rtconv~: latency [samples] : 384"), std::string::npos) << text;

    maxhost::SoundFile wav;
    std::string reason;
    ASSERT_TRUE(maxhost::ReadSoundFile(host.Path("rtconv-demo-out.wav"), wav, reason)) << reason;
    ASSERT_EQ(wav.channels, 4);
    // The clicks ring: energy well after each click, on both response channels.
    double tail = 0;
    for (long k = 4000; k < 12000; ++k) tail += std::fabs(wav.samples[static_cast<size_t>(k * 4 + 2)]);
    EXPECT_GT(tail, 1.0);
}

}  // namespace

namespace {
// Bytes the process holds from malloc, mapped blocks included.
size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(RTConvObject, ClearedResponsesGiveTheirMemoryBack)
{
    t_object* x = New("vorn.rtconv~ @numfir 4 @blocksize 256");
    Buffer("rtconv_long", {Noise(300000, 3)});
    const long frames = 64 * 8000;
    std::vector<std::vector<float>> in = {Noise(frames, 5)};
    Wire(x, in, 4, frames);
    const size_t before = HeapInUse();
    // A sanitizer's allocator reports no heap use at all.
    if (before == 0) GTEST_SKIP() << "the allocator reports no heap use";
    for (int f = 1; f <= 4; ++f) engine.Schedule(1.0, [this, x, f] { Send(x, ("fir " + std::to_string(f) + " rtconv_long").c_str()); });
    engine.Run(3000);  // past the new engine's warm-up and fade
    const size_t loaded = HeapInUse();
    ASSERT_GT(loaded, before + (40u << 20));  // four responses' spectra and their copies
    for (int f = 1; f <= 4; ++f) engine.Schedule(3000.0 * 64 * 1000 / 44100 + 1.0, [this, x, f] { Send(x, ("fir " + std::to_string(f) + " clear").c_str()); });
    engine.Run(3000);
    EXPECT_LT(HeapInUse(), before + (loaded - before) / 4) << before << " " << loaded;
}
}  // namespace
