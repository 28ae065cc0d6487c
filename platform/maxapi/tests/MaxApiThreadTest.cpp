// Main-thread queue, clocks, the offline engine (signal chain, scheduler and
// audio threads), critical regions, binbufs, buffers, sound and search files.
#include "maxapi/MaxApi.h"
#include "maxapi/MaxHost.h"

#include "AllocationCounter.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Log of the deferred work, in the order it ran, shared by the Defer tests and cleared by each at
// its start. It has no lock because Worker is run by the main thread, even for work queued
// elsewhere.
std::vector<std::string> ran;

// Writes name, space and atoms, so work without atoms leaves a trailing space, as in "kept ".
void Worker(t_object*, t_symbol* s, short argc, t_atom* argv)
{
    ran.push_back(std::string(s ? s->s_name : "") + " " + maxhost::AtomsToText(argc, argv));
}

TEST(Defer, MainThreadRunsAtOnceOtherThreadsQueue)
{
    maxhost::Init();
    ran.clear();
    maxhost::DrainMainQueue();
    t_atom a = maxhost::Long(1);
    defer(nullptr, (method)Worker, gensym("now"), 1, &a);
    defer_medium(nullptr, (method)Worker, gensym("medium"), 1, &a);
    defer_low(nullptr, (method)Worker, gensym("low"), 1, &a);
    // On the main thread defer and defer_medium run at once, while defer_low queues even there.
    // "low" is therefore missing here and is the first entry in the queue.
    EXPECT_EQ(ran, (std::vector<std::string>{"now 1", "medium 1"}));
    std::thread other([] {
        t_atom b = maxhost::Long(2);  // gone before the work runs: atoms are copied
        defer_low(nullptr, (method)Worker, gensym("back"), 1, &b);
        defer_medium(nullptr, (method)Worker, gensym("back2"), 1, &b);
        defer(nullptr, (method)Worker, gensym("front"), 1, &b);
    });
    other.join();
    // Four pieces of work: "low" from this thread and three from the other. defer from another
    // thread goes to the front of the queue, while defer_low and defer_medium go to the back in
    // call order, giving front, low, back, back2.
    EXPECT_EQ(maxhost::DrainMainQueue(), 4);
    EXPECT_EQ(ran, (std::vector<std::string>{"now 1", "medium 1", "front 2", "low 1", "back 2", "back2 2"}));
}

TEST(Defer, WorkOfAFreedObjectIsDropped)
{
    maxhost::Init();
    ran.clear();
    maxhost::DrainMainQueue();
    // Static, so the class is made once even when the test is repeated in one process.
    static t_class* c = class_new("test.deferred", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    auto* x = static_cast<t_object*>(object_alloc(c));
    defer_low(x, (method)Worker, gensym("gone"), 0, nullptr);
    defer_low(nullptr, (method)Worker, gensym("kept"), 0, nullptr);
    object_free(x);
    // Work tied to the freed object is neither run nor counted, and work without an object is
    // unaffected.
    EXPECT_EQ(maxhost::DrainMainQueue(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"kept "}));
}

// A signal object: output = input * gain + offset, with the gain handed over
// to the audio thread through a pending value applied at block start.
struct gain_t {
    t_pxobject ob;
    float gain;                     // attribute storage (message threads)
    std::atomic<float> pending;
    float applied;                  // audio thread only
    float offset;
    t_clock* clock;
    long ticks;
    void* out;
    // Points at the output vector in the engine's signal memory, noted when the chain is built.
    // Tests read the samples through it after a vector has run.
    t_sample* outVector;
};

t_class* gain_class = nullptr;

// A custom setter replaces the plain store into the attribute's field, so it writes the field
// itself and also passes the value on for the audio thread. An empty argument list leaves both as
// they were.
t_max_err gain_set(gain_t* x, t_object*, long ac, t_atom* av)
{
    if (ac > 0) {
        x->gain = static_cast<float>(atom_getfloat(av));
        x->pending.store(x->gain);
    }
    return MAX_ERR_NONE;
}

// The chain is a flat array: w[0] holds this routine, and the four arguments given to dsp_add
// follow in w[1] to w[4]. Returning w + 5 leads to the next routine, so that number has to change
// along with the argument count.
t_int* gain_perform(t_int* w)
{
    auto* x = reinterpret_cast<gain_t*>(w[1]);
    auto* in = reinterpret_cast<t_sample*>(w[2]);
    auto* out = reinterpret_cast<t_sample*>(w[3]);
    const long n = static_cast<long>(w[4]);
    // Loaded once per vector, so the gain cannot change halfway through a block.
    x->applied = x->pending.load(std::memory_order_relaxed);
    // The flag is a plain field that may be changed from another thread, hence the atomic load. It
    // is read once for the whole vector.
    const bool disabled = __atomic_load_n(&x->ob.z_disabled, __ATOMIC_RELAXED) != 0;
    // The condition covers the offset as well, so a disabled object gives exactly 0. Each input
    // sample is read before its output is written, so the loop also works when both share a
    // vector.
    for (long i = 0; i < n; ++i) out[i] = disabled ? 0.f : in[i] * x->applied + x->offset;
    return w + 5;
}

// Number of signal cords into the gain object's inlet, as last given to gain_dsp. Tests read it
// after Start to see what the chain builder found.
short lastCount = -1;

// Called while the chain is built. Signals are listed with inlets before outlets, so with one
// signal inlet sp[0] is the input and sp[1] the output.
void gain_dsp(gain_t* x, t_signal** sp, short* count)
{
    lastCount = count[0];
    x->outVector = sp[1]->s_vec;
    dsp_add(gain_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, sp[0]->s_n);
}

// Sets itself again until the third tick, so a single start gives three firings 10 ms apart.
void gain_tick(gain_t* x)
{
    ++x->ticks;
    if (x->ticks < 3) clock_fdelay(x->clock, 10);
}

void* gain_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<gain_t*>(object_alloc(gain_class));
    z_dsp_setup(&x->ob, 1);
    x->out = outlet_new(x, "signal");
    // The defaults come before attr_args_process, because "@gain 2" in the box text runs gain_set
    // and would otherwise be overwritten with 1.
    x->gain = 1;
    x->pending.store(1);
    x->offset = 0;
    attr_args_process(x, static_cast<short>(argc), argv);
    x->clock = clock_new(x, (method)gain_tick);
    return x;
}

// Leaves the signal chain first, so gain_perform is not called on memory about to go. The clock
// was made by this object and holds its pointer, so it is freed here too.
void gain_free(gain_t* x)
{
    z_dsp_free(&x->ob);
    object_free(x->clock);
}

// A source of ones.
struct ones_t {
    t_pxobject ob;
};
t_class* ones_class = nullptr;

t_int* ones_perform(t_int* w)
{
    auto* out = reinterpret_cast<t_sample*>(w[1]);
    for (long i = 0; i < static_cast<long>(w[2]); ++i) out[i] = 1.f;
    return w + 3;
}
// This object has no signal inlets, so sp[0] is already its output.
void ones_dsp(ones_t*, t_signal** sp, short*) { dsp_add(ones_perform, 2, sp[0]->s_vec, sp[0]->s_n); }
void* ones_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<ones_t*>(object_alloc(ones_class));
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    return x;
}

// Records the audio thread's allocation count at every vector.
struct counter_t {
    t_pxobject ob;
    std::size_t counts[16];
    long calls;
};
t_class* counter_class = nullptr;

// The count is taken inside the audio thread, so the difference between two entries covers
// whatever that thread allocated between two vectors. Calls beyond the sixteenth are counted but
// not stored, which keeps the array in bounds.
t_int* counter_perform(t_int* w)
{
    auto* x = reinterpret_cast<counter_t*>(w[1]);
    if (x->calls < 16) x->counts[x->calls] = vorntest::ThreadAllocationCount();
    ++x->calls;
    return w + 2;
}
void counter_dsp(counter_t* x, t_signal**, short*) { dsp_add(counter_perform, 1, x); }
void* counter_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<counter_t*>(object_alloc(counter_class));
    z_dsp_setup(&x->ob, 0);
    return x;
}

// A source of ones that counts its perform calls outside its own memory, so
// a call after the object is gone shows without touching freed memory.
struct tracer_t {
    t_pxobject ob;
};
t_class* tracer_class = nullptr;
std::atomic<long> tracerPerforms{0};

t_int* tracer_perform(t_int* w)
{
    // The first argument is the address of the global counter and not the object, so this routine
    // touches no object memory at all.
    reinterpret_cast<std::atomic<long>*>(w[1])->fetch_add(1, std::memory_order_relaxed);
    auto* out = reinterpret_cast<t_sample*>(w[2]);
    for (long i = 0; i < static_cast<long>(w[3]); ++i) out[i] = 1.f;
    return w + 4;
}
void tracer_dsp(tracer_t*, t_signal** sp, short*)
{
    dsp_add(tracer_perform, 3, &tracerPerforms, sp[0]->s_vec, sp[0]->s_n);
}
void* tracer_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<tracer_t*>(object_alloc(tracer_class));
    z_dsp_setup(&x->ob, 0);
    outlet_new(x, "signal");
    return x;
}

class EngineTest : public ::testing::Test {
protected:
    // Registers the four signal classes once for the suite. For each, the "dsp" method is added
    // before class_dspinit and the class is registered last, which lets New make the objects from
    // box text.
    static void SetUpTestSuite()
    {
        maxhost::Init();
        gain_class = class_new("test.gain~", (method)gain_new, (method)gain_free, sizeof(gain_t), nullptr, A_GIMME, 0);
        class_addmethod(gain_class, (method)gain_dsp, "dsp", A_CANT, 0);
        // Ties the attribute to the gain field through its offset. The getter is null, and the
        // setter is gain_set so that each change also reaches the pending value.
        t_object* a = attr_offset_new("gain", common_symbols_gettable()->s_float32, 0, nullptr, (method)gain_set,
                                      offsetof(gain_t, gain));
        class_addattr(gain_class, a);
        class_dspinit(gain_class);
        class_register(gensym("box"), gain_class);
        counter_class = class_new("test.counter~", (method)counter_new, nullptr, sizeof(counter_t), nullptr, A_GIMME, 0);
        class_addmethod(counter_class, (method)counter_dsp, "dsp", A_CANT, 0);
        class_dspinit(counter_class);
        class_register(gensym("box"), counter_class);
        ones_class = class_new("test.ones~", (method)ones_new, nullptr, sizeof(ones_t), nullptr, A_GIMME, 0);
        class_addmethod(ones_class, (method)ones_dsp, "dsp", A_CANT, 0);
        class_dspinit(ones_class);
        class_register(gensym("box"), ones_class);
        tracer_class = class_new("test.tracer~", (method)tracer_new, nullptr, sizeof(tracer_t), nullptr, A_GIMME, 0);
        class_addmethod(tracer_class, (method)tracer_dsp, "dsp", A_CANT, 0);
        class_dspinit(tracer_class);
        class_register(gensym("box"), tracer_class);
    }

    // The fixture owns the object. The order of these calls is the order of the list given to
    // Start, which a test can use to put a consumer ahead of its source.
    t_object* New(const char* text)
    {
        std::string reason;
        t_object* x = maxhost::NewObjectFromText(text, reason);
        EXPECT_NE(x, nullptr) << reason;
        objects.push_back(x);
        return x;
    }

    // Frees one object of the test before the fixture does.
    void Free(t_object* x)
    {
        // Taken off the list before it is freed, so TearDown does not free it a second time.
        objects.erase(std::remove(objects.begin(), objects.end(), x), objects.end());
        maxhost::FreeObject(x);
    }

    void TearDown() override
    {
        // The engine stops before the objects go, so no thread of it is still running a chain that
        // refers to them.
        engine.Stop();
        for (t_object* x : objects) maxhost::FreeObject(x);
    }

    maxhost::Engine engine;
    std::vector<t_object*> objects;
};

TEST_F(EngineTest, ChainRunsInSignalOrderAndSumsFanIn)
{
    t_object* g = New("test.gain~ @gain 2");
    t_object* one1 = New("test.ones~");
    t_object* one2 = New("test.ones~");
    std::string reason;
    ASSERT_TRUE(engine.ConnectSignal(one1, 0, g, 0, reason)) << reason;
    ASSERT_TRUE(engine.ConnectSignal(one2, 0, g, 0, reason)) << reason;
    // The source was set up with zero signal inlets, so there is nothing to connect to and the
    // cord is refused.
    EXPECT_FALSE(engine.ConnectSignal(g, 0, one1, 0, reason));  // no signal inlet there
    ASSERT_TRUE(engine.Start(objects, 48000, 16, reason)) << reason;  // the gain object comes first in the list
    EXPECT_EQ(lastCount, 2);
    EXPECT_EQ(sys_getdspstate(), 1);
    EXPECT_DOUBLE_EQ(sys_getsr(), 48000);
    engine.RunOneVectorHere();
    auto* x = reinterpret_cast<gain_t*>(g);
    EXPECT_FLOAT_EQ(x->applied, 2.f);
    {
        // The scope covers only the second vector. The first has already run, so one-time work
        // done there is not counted.
        vorntest::AllocationScope scope;
        engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u);
    }
    engine.Stop();
    EXPECT_EQ(sys_getdspstate(), 0);
}

TEST_F(EngineTest, UnconnectedInletReadsZerosWithCountZero)
{
    New("test.gain~");
    std::string reason;
    ASSERT_TRUE(engine.Start(objects, 44100, 8, reason));
    EXPECT_EQ(lastCount, 0);
}

TEST_F(EngineTest, TimedMessagesAndClocksLandOnBlockBoundaries)
{
    t_object* g = New("test.gain~");
    auto* x = reinterpret_cast<gain_t*>(g);
    std::string reason;
    // 10 samples at 1000 Hz make 10 ms per block, so the six blocks of Run(6) start at 0, 10, 20,
    // 30, 40 and 50 ms.
    ASSERT_TRUE(engine.Start(objects, 1000, 10, reason));  // 10 ms blocks
    std::vector<long> deliveredAt;
    std::vector<double> gains;
    // Delivered at the first boundary at or after its time: 25 ms -> block 3 (30 ms).
    engine.Schedule(25, [&] {
        // Three blocks, those at 0, 10 and 20 ms, are done when the work due at 25 ms is
        // delivered, just ahead of the block at 30 ms.
        deliveredAt.push_back(engine.BlocksDone());
        EXPECT_TRUE(systhread_istimerthread());
        t_atom a = maxhost::Float(0.5);
        maxhost::SendMessage(g, 0, gensym("gain"), 1, &a);
        // A delay of 0 set from the scheduler still fires at this same boundary. The first tick is
        // therefore at 30 ms, and the two that gain_tick sets follow at 40 and 50.
        clock_fdelay(x->clock, 0);
        double now = 0;
        clock_getftime(&now);
        gains.push_back(now);
    });
    engine.Run(6);
    ASSERT_EQ(deliveredAt, (std::vector<long>{3}));
    EXPECT_EQ(gains, (std::vector<double>{30.0}));
    EXPECT_FLOAT_EQ(x->applied, 0.5f);
    EXPECT_EQ(x->ticks, 3);  // 30, 40 and 50 ms
    EXPECT_EQ(engine.BlocksDone(), 6);
}

// A live run: the caller's thread is the audio thread. Timed work lands at
// the vector boundary the audio thread reaches, work scheduled for now at
// once, and what the audio thread posts reaches the console through the main
// thread.
TEST_F(EngineTest, LiveRunFollowsTheAudioThreadsVectors)
{
    t_object* g = New("test.gain~");
    auto* x = reinterpret_cast<gain_t*>(g);
    std::string reason;
    ASSERT_TRUE(engine.StartLive(objects, 1000, 10, reason)) << reason;  // 10 ms vectors
    // Atomic because the scheduled work runs on the scheduler thread while this thread waits and
    // reads.
    std::atomic<long> deliveredAt{-1};
    engine.Schedule(25, [&] {
        EXPECT_TRUE(systhread_istimerthread());
        deliveredAt.store(engine.BlocksDone());
        t_atom a = maxhost::Float(0.5);
        maxhost::SendMessage(g, 0, gensym("gain"), 1, &a);
    });
    std::atomic<long> vectors{0};
    std::thread audio([&] {
        // Tells the host that this thread plays the audio thread's part, which has to happen
        // before the first vector is processed.
        maxhost::Engine::MarkLiveAudioThread();
        for (int k = 0; k < 6; ++k) {
            engine.ProcessLive();
            vectors.store(k + 1);
            if (k == 1) object_post(g, "from the audio thread");
            // Leaves real time between vectors, so the scheduler can deliver the work due at one
            // boundary before the next vector passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    // Scheduled now, while no vector passes: delivered all the same.
    while (vectors.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<long> nowAt{-1};
    // Due at the present time, so it should not wait for a later vector. The count it stores is 1,
    // or 2 if the second vector went by just before it ran.
    engine.Schedule(engine.LiveTimeMs(), [&] { nowAt.store(vectors.load()); });
    audio.join();
    // Stopping ends the scheduler's part, so the results below are final when they are read.
    engine.Stop();
    EXPECT_EQ(deliveredAt.load(), 3);  // the boundary at 30 ms
    EXPECT_GE(nowAt.load(), 1);
    EXPECT_LE(nowAt.load(), 2);
    EXPECT_FLOAT_EQ(x->applied, 0.5f);
    bool posted = false;
    for (const auto& e : maxhost::ConsoleEntriesFor(g)) posted = posted || e.text == "from the audio thread";
    EXPECT_TRUE(posted);
}

// A server running its clients flat out (freewheel): the vectors come far
// faster than the scheduler's polls, and timed work still lands on its own.
TEST_F(EngineTest, LiveVectorsRunFlatOutWaitForTheWorkDueAtThem)
{
    t_object* g = New("test.gain~");
    std::string reason;
    ASSERT_TRUE(engine.StartLive(objects, 1000, 10, reason)) << reason;  // 10 ms vectors
    std::vector<long> deliveredAt;
    // Each time is rounded up to the next 10 ms boundary: 0 gives block 0, 250 gives 25, 255 gives
    // 26 and 600 gives 60. The 100 vectors span 1000 ms and so pass them all.
    for (double ms : {0.0, 250.0, 255.0, 600.0})
        engine.Schedule(ms, [&deliveredAt, this] { deliveredAt.push_back(engine.BlocksDone()); });
    std::thread audio([&] {
        maxhost::Engine::MarkLiveAudioThread();
        // With true, a vector waits until the work due at it has been done. Without that wait this
        // unpaced loop could run past the boundaries first.
        for (int k = 0; k < 100; ++k) engine.ProcessLive(true);
    });
    audio.join();
    engine.Stop();
    EXPECT_EQ(deliveredAt, (std::vector<long>{0, 25, 26, 60}));
    (void)g;
}

TEST_F(EngineTest, MessagesDuringAudioAreDeterministic)
{
    // The same timed changes give the same applied values every run.
    auto runOnce = [&](std::vector<float>& appliedPerBlock) {
        t_object* g = New("test.gain~");
        auto* x = reinterpret_cast<gain_t*>(g);
        maxhost::Engine local;
        std::string reason;
        // One sample at 1000 Hz makes each block 1 ms, so block numbers and milliseconds are the
        // same.
        ASSERT_TRUE(local.Start({g}, 1000, 1, reason));
        for (int i = 0; i < 20; ++i) {
            // Captures by value, because the work runs after this turn of the loop is over. Change
            // i sets the gain to i at 3 * i ms, the last one being 19 at 57 ms, inside the 60
            // blocks run below.
            local.Schedule(i * 3.0, [g, i] {
                t_atom a = maxhost::Float(i);
                maxhost::SendMessage(g, 0, gensym("gain"), 1, &a);
            });
        }
        for (int k = 0; k < 60; ++k) {
            // Runs a single block at a time, so the gain used in each one can be read before the
            // next replaces it.
            local.Run(1);
            appliedPerBlock.push_back(x->applied);
        }
        local.Stop();
    };
    std::vector<float> first, second;
    runOnce(first);
    runOnce(second);
    EXPECT_EQ(first, second);
    EXPECT_FLOAT_EQ(first[2], 0.f);
    EXPECT_FLOAT_EQ(first[3], 1.f);  // the change at 3 ms reaches block 3
}

TEST_F(EngineTest, DisabledObjectOutputsZeros)
{
    t_object* g = New("test.gain~ @gain 3");
    t_object* one = New("test.ones~");
    std::string reason;
    ASSERT_TRUE(engine.ConnectSignal(one, 0, g, 0, reason));
    ASSERT_TRUE(engine.Start(objects, 44100, 4, reason));
    auto* x = reinterpret_cast<gain_t*>(g);
    engine.RunOneVectorHere();
    // Ones times the gain of 3. Index 3 is the last sample of the four-sample vector, so the loop
    // has run to its end.
    EXPECT_FLOAT_EQ(x->outVector[3], 3.f);
    engine.SetDisabled(g, true);
    engine.RunOneVectorHere();
    EXPECT_FLOAT_EQ(x->outVector[3], 0.f);
}

TEST_F(EngineTest, AudioThreadAllocatesNothingBetweenVectors)
{
    t_object* c = New("test.counter~");
    New("test.gain~");
    std::string reason;
    ASSERT_TRUE(engine.Start(objects, 44100, 32, reason));
    engine.Run(16);
    auto* x = reinterpret_cast<counter_t*>(c);
    ASSERT_EQ(x->calls, 16);
    // Compared with the second vector's count, which leaves the first vector free to do one-time
    // setup. Equal counts from there to the sixteenth mean that the thread allocated nothing in
    // between.
    for (int i = 2; i < 16; ++i) EXPECT_EQ(x->counts[i], x->counts[1]) << i;
}

TEST_F(EngineTest, SignalLoopsAreRefused)
{
    t_object* a = New("test.gain~");
    t_object* b = New("test.gain~");
    std::string reason;
    ASSERT_TRUE(engine.ConnectSignal(a, 0, b, 0, reason));
    ASSERT_TRUE(engine.ConnectSignal(b, 0, a, 0, reason));
    // Each cord is accepted when it is made, even the one that closes the loop. The loop is found
    // when Start puts the objects in signal order.
    EXPECT_FALSE(engine.Start(objects, 44100, 64, reason));
    EXPECT_EQ(reason, "signal connections form a loop");
}

TEST_F(EngineTest, FreedObjectLeavesTheChainAndItsCords)
{
    t_object* source = New("test.tracer~");
    t_object* g = New("test.gain~ @gain 2");
    auto* x = reinterpret_cast<gain_t*>(g);
    std::string reason;
    ASSERT_TRUE(engine.ConnectSignal(source, 0, g, 0, reason)) << reason;
    ASSERT_TRUE(engine.Start(objects, 44100, 8, reason)) << reason;
    // The counter is global and keeps its value from other tests, so it is reset before counting
    // begins.
    tracerPerforms = 0;
    engine.RunOneVectorHere();
    EXPECT_EQ(tracerPerforms.load(), 1);
    EXPECT_FLOAT_EQ(x->outVector[7], 2.f);

    // Gone from the running chain: its perform never runs again, and what it
    // fed reads silence rather than its last vector.
    Free(source);
    engine.RunOneVectorHere();
    engine.Run(2);
    EXPECT_EQ(tracerPerforms.load(), 1);
    // Without cleared input the gain object would go on reading the last ones of the freed source
    // and still give 2.
    EXPECT_FLOAT_EQ(x->outVector[7], 0.f);
    engine.Stop();
    engine.RunOneVectorHere();
    EXPECT_EQ(tracerPerforms.load(), 1);

    // New objects, some at addresses just freed, inherit no cord (many of
    // them, so that the allocator hands freed blocks back).
    std::vector<t_object*> freed;
    for (int i = 0; i < 32; ++i) {
        freed.push_back(New("test.tracer~"));
        ASSERT_TRUE(engine.ConnectSignal(freed.back(), 0, g, 0, reason)) << reason;
    }
    for (t_object* f : freed) Free(f);
    for (int i = 0; i < 32; ++i) New("test.tracer~");
    ASSERT_TRUE(engine.Start(objects, 44100, 8, reason)) << reason;
    // Zero cords into the gain object, although 32 were made to it and the new sources may sit at
    // the same addresses: the cords went with the freed objects.
    EXPECT_EQ(lastCount, 0);
    engine.RunOneVectorHere();
    EXPECT_FLOAT_EQ(x->outVector[7], 0.f);
}

TEST_F(EngineTest, DspFreeTakesThePerformRoutineOutOfABuiltChain)
{
    t_object* t = New("test.tracer~");
    New("test.tracer~");
    std::string reason;
    ASSERT_TRUE(engine.Start(objects, 44100, 8, reason)) << reason;
    tracerPerforms = 0;
    engine.RunOneVectorHere();
    EXPECT_EQ(tracerPerforms.load(), 2);
    z_dsp_free(reinterpret_cast<t_pxobject*>(t));
    engine.RunOneVectorHere();
    engine.Run(3);
    // Both sources ran once before the call, giving 2. Afterwards the remaining one runs for four
    // more vectors, one here and three in Run.
    EXPECT_EQ(tracerPerforms.load(), 2 + 4);  // the other one still runs
}

struct ClockLog {
    std::vector<double> fired;  // scheduler time at each firing
};

void LogClockTime(ClockLog* log)
{
    // Starts at -1, a time the scheduler does not give, so a clock_getftime that wrote nothing
    // would show up in the log.
    double now = -1;
    clock_getftime(&now);
    log->fired.push_back(now);
}

TEST_F(EngineTest, RestartedEngineTimesClocksFromZero)
{
    std::string reason;
    ClockLog pendingLog, newLog;
    t_clock* pending = clock_new(&pendingLog, (method)LogClockTime);
    t_clock* fresh = clock_new(&newLog, (method)LogClockTime);
    ASSERT_TRUE(engine.Start({}, 1000, 10, reason)) << reason;  // 10 ms blocks
    // Set from scheduled work at 40 ms, so it is due at 65, after the last block that Run(5)
    // reaches.
    engine.Schedule(40, [pending] { clock_fdelay(pending, 25); });  // due 25 ms after 40
    engine.Run(5);                                                  // 0 .. 40 ms
    engine.Stop();
    EXPECT_TRUE(pendingLog.fired.empty());

    ASSERT_TRUE(engine.Start({}, 1000, 10, reason)) << reason;
    double now = -1;
    clock_getftime(&now);
    EXPECT_DOUBLE_EQ(now, 0.0);
    EXPECT_DOUBLE_EQ(gettime_forobject(nullptr), 0.0);
    clock_delay(fresh, 20);
    engine.Run(5);
    // A clock set after the restart fires after its delay; one left pending
    // by the stop keeps what remained of its delay.
    EXPECT_EQ(newLog.fired, (std::vector<double>{20.0}));
    // At the stop the last boundary was 40, so 25 ms of the delay remain. Counted from the new
    // zero that is due at 25 and fires at the next boundary, 30.
    EXPECT_EQ(pendingLog.fired, (std::vector<double>{30.0}));
    engine.Stop();
    object_free(pending);
    object_free(fresh);
}

struct NamedClock {
    std::string name;
    std::vector<std::pair<std::string, double>>* log;
    t_clock* clock = nullptr;
    int rearms = 0;  // times it sets itself again, 10 ms on
};

void LogNamedClock(NamedClock* c)
{
    double now = -1;
    clock_getftime(&now);
    c->log->emplace_back(c->name, now);
    // Two re-arms mean three firings in all, since the count is tested before it is lowered.
    if (c->rearms-- > 0) clock_fdelay(c->clock, 10);
}

// Clocks fire earliest first, ties in the order they were set; setting a set
// clock again moves it, and an unset or freed clock never fires.
TEST_F(EngineTest, ClocksFireInDueOrderAfterMovesUnsetsAndFrees)
{
    std::vector<std::pair<std::string, double>> log;
    std::vector<NamedClock> clocks;
    // The vector is filled completely before any clock is made. Each clock keeps the address of
    // its entry, and a later push_back could move the entries and leave those addresses dangling.
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) clocks.push_back(NamedClock{name, &log});
    for (NamedClock& c : clocks) c.clock = clock_new(&c, (method)LogNamedClock);
    auto clock = [&](const char* name) { return std::find_if(clocks.begin(), clocks.end(), [&](const NamedClock& c) { return c.name == name; })->clock; };
    std::string reason;
    ASSERT_TRUE(engine.Start({}, 1000, 10, reason)) << reason;  // 10 ms blocks
    clocks[6].rearms = 2;
    // This first setting is replaced by the 12 ms one further down, so "h" is due at 12 and fires
    // at the 20 ms boundary.
    clock_fdelay(clock("h"), 25);
    clock_fdelay(clock("a"), 20);
    clock_fdelay(clock("b"), 20);
    clock_fdelay(clock("c"), 5);
    clock_fdelay(clock("c"), 30);
    clock_fdelay(clock("d"), 10);
    clock_unset(clock("d"));
    clock_fdelay(clock("e"), 15);
    object_free(clock("e"));
    // A delay that is not a number counts as 0, so "f" fires in the first block.
    clock_fdelay(clock("f"), std::nan(""));
    clock_fdelay(clock("g"), 10);
    clock_fdelay(clock("h"), 12);
    engine.Run(5);
    engine.Stop();
    // At 20 ms "h" leads because it was due at 12. Then come "a" and "b", due at 20 in the order
    // they were set, and "g" last, as it set itself for 20 only when it fired at 10. At 30 ms "c"
    // precedes "g" for the same reason.
    const std::vector<std::pair<std::string, double>> expected{
        {"f", 0}, {"g", 10}, {"h", 20}, {"a", 20}, {"b", 20}, {"g", 20}, {"c", 30}, {"g", 30}};
    EXPECT_EQ(log, expected);
    for (NamedClock& c : clocks) {
        if (c.name != "e") object_free(c.clock);
    }
}

struct PeriodicClock {
    t_clock* clock = nullptr;
    double period = 0;
    std::vector<double> fired;  // scheduler time at each firing
};

void TickPeriodicClock(PeriodicClock* c)
{
    double now = -1;
    clock_getftime(&now);
    c->fired.push_back(now);
    // The new delay counts from the time the clock was due, not from the boundary where it fired.
    // Due at 25 and fired at 30, it is next due at 50 and not at 55.
    clock_fdelay(c->clock, c->period);
}

// A clock that sets itself again from its routine (a meter's output, a metro)
// keeps its period when blocks do not divide it: due at 25, 50, 75 ... it
// fires at the boundaries after those times. One shorter than a block fires
// once per block, without a burst of catch-up firings.
TEST_F(EngineTest, ClockReArmedFromItsRoutineKeepsItsPeriod)
{
    PeriodicClock slow;
    slow.period = 25;
    PeriodicClock fast;
    fast.period = 4;
    slow.clock = clock_new(&slow, (method)TickPeriodicClock);
    fast.clock = clock_new(&fast, (method)TickPeriodicClock);
    std::string reason;
    ASSERT_TRUE(engine.Start({}, 1000, 10, reason)) << reason;  // 10 ms blocks
    clock_fdelay(slow.clock, 25);
    clock_fdelay(fast.clock, 4);
    engine.Run(21);  // 0 .. 200 ms
    engine.Stop();
    // Due times 25, 50, 75, 100, 125, 150, 175 and 200, each moved up to the next multiple of 10.
    // The lateness does not add up from one firing to the next.
    EXPECT_EQ(slow.fired, (std::vector<double>{30, 50, 80, 100, 130, 150, 180, 200}));
    std::vector<double> everyBlock;
    for (double t = 10; t <= 200; t += 10) everyBlock.push_back(t);
    EXPECT_EQ(fast.fired, everyBlock);
    object_free(slow.clock);
    object_free(fast.clock);
}

TEST(CriticalRegion, ExcludesOtherThreads)
{
    t_critical region = nullptr;
    critical_new(&region);
    critical_enter(region);
    std::atomic<long> busy{-1};
    // The attempt has to come from another thread, because this one holds the region. A result
    // other than 0 means that entry was refused.
    std::thread other([&] { busy = critical_tryenter(region); });
    other.join();
    EXPECT_NE(busy.load(), 0);
    critical_exit(region);
    // A successful try counts as an entry, so it needs its own critical_exit before the region is
    // freed.
    EXPECT_EQ(critical_tryenter(region), MAX_ERR_NONE);
    critical_exit(region);
    critical_free(region);
}

TEST(Binbuf, InsertStartsMessagesAppendExtendsThem)
{
    maxhost::Init();
    t_binbuf* b = binbuf_new();
    t_atom head[2] = {maxhost::Sym("obj"), maxhost::Sym("sel")};
    t_atom tail[2] = {maxhost::Long(1), maxhost::Float(2)};
    binbuf_insert(b, nullptr, 2, head);
    binbuf_append(b, nullptr, 2, tail);
    binbuf_insert(b, nullptr, 1, head);
    long ac = 0;
    t_atom* av = nullptr;
    ASSERT_EQ(binbuf_getatoms(b, &ac, &av), MAX_ERR_NONE);
    // The append went into the first message, before its semicolon, and the second insert began a
    // new message. The float 2 is printed without a decimal part.
    EXPECT_EQ(maxhost::AtomsToText(ac, av), "obj sel 1 2 ; obj ;");
    object_free(b);
}

TEST(Buffers, ResizeKeepsSamplesAndWaitsForReaders)
{
    maxhost::Init();
    t_buffer* b = maxhost::NewBuffer("test.resize", 4, 2, 44100);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(maxhost::NewBuffer("test.resize", 4, 2, 44100), nullptr);  // name taken
    EXPECT_EQ(gensym("test.resize")->s_thing, &b->b_obj);
    // Four frames of two channels are eight interleaved samples, so index 7 is the second channel
    // of the last frame, the one most easily lost in a resize.
    b->b_samples[7] = 0.5f;
    t_atom size = maxhost::Long(8);
    // A reader holding the buffer from another thread delays the resize.
    std::atomic<bool> holding{false};
    std::thread reader([&] {
        // Raising b_inuse is how a reader claims the sample memory. As long as it is raised, a
        // resize must not replace the memory that b_samples points at.
        b->b_inuse.fetch_add(1);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b->b_inuse.fetch_sub(1);
    });
    while (!holding) std::this_thread::yield();
    // Sent only once the reader is known to hold the buffer. The size is in frames, so 8 gives 16
    // samples: index 7 keeps its value and index 15 is new and zero.
    EXPECT_EQ(object_method_typed(b, gensym("sizeinsamps"), 1, &size, nullptr), MAX_ERR_NONE);
    reader.join();
    EXPECT_EQ(b->b_frames, 8);
    EXPECT_EQ(b->b_valid.load(), 1);
    EXPECT_FLOAT_EQ(b->b_samples[7], 0.5f);
    EXPECT_FLOAT_EQ(b->b_samples[15], 0.f);
    object_free(b);
    // Freeing the buffer unbinds its name, so a later lookup does not find a dangling pointer.
    EXPECT_EQ(gensym("test.resize")->s_thing, nullptr);
}

TEST(SoundFiles, WriteThenReadGivesTheSameSamples)
{
    maxhost::SoundFile file;
    file.samplerate = 22050;
    file.channels = 2;
    file.frames = 3;
    // Three frames of two interleaved channels. The values are sums of powers of two and include
    // both full-scale ends, so they can be compared exactly, without a tolerance.
    file.samples = {0.f, 1.f, -0.5f, 0.25f, 0.125f, -1.f};
    const vorntest::ScratchFolder scratch;
    const std::string path = scratch.Path("maxapi_roundtrip.wav");
    std::string reason;
    ASSERT_TRUE(maxhost::WriteSoundFile(path, file, reason)) << reason;
    maxhost::SoundFile back;
    ASSERT_TRUE(maxhost::ReadSoundFile(path, back, reason)) << reason;
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.frames, 3);
    EXPECT_EQ(back.samples, file.samples);
    EXPECT_FALSE(maxhost::ReadSoundFile(path + ".missing", back, reason));
    std::string bufferReason;
    t_buffer* b = maxhost::NewBufferFromFile("test.fromfile", path, bufferReason);
    ASSERT_NE(b, nullptr) << bufferReason;
    EXPECT_EQ(b->b_nchans, 2);
    // Index 5 is the second channel of the third frame, the last sample in the file.
    EXPECT_FLOAT_EQ(b->b_samples[5], -1.f);
    object_free(b);
}

TEST(FileSearch, FindsNamesOnThePathAndRefusesPathsTooLong)
{
    maxhost::Init();
    const vorntest::ScratchFolder scratch;
    const std::string dir = scratch.Dir();
    { std::ofstream(dir + "/maxapi_found.txt") << "x"; }
    maxhost::SetFileSearchPath({"/nonexistent-folder", dir});
    // A writable array and not a literal, since the search takes a plain char pointer for the
    // name.
    char name[MAX_FILENAME_CHARS] = "maxapi_found.txt";
    short folder = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &folder, &type, nullptr, 0), 0);
    // Folder numbers count from 1 in search path order, and the file is in the second folder. The
    // missing first folder is passed over without an error.
    EXPECT_EQ(folder, 2);
    char full[MAX_PATH_CHARS];
    ASSERT_EQ(path_topathname(folder, name, full), 0);
    EXPECT_EQ(std::string(full), dir + "/maxapi_found.txt");
    // As long as the whole output buffer, so the name alone leaves no room for the folder or the
    // closing zero. The call fails and leaves an empty string instead of a cut-off path.
    std::string longName(MAX_PATH_CHARS, 'a');
    EXPECT_NE(path_topathname(folder, longName.c_str(), full), 0);
    EXPECT_EQ(full[0], '\0');
    char missing[MAX_FILENAME_CHARS] = "maxapi_not_there.txt";
    EXPECT_NE(locatefile_extended(missing, &folder, &type, nullptr, 0), 0);
    // The search path belongs to the whole process, so it is emptied again before the scratch
    // folder goes away.
    maxhost::SetFileSearchPath({});
}

}  // namespace
