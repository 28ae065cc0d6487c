// The two hand-overs of message-thread changes to the audio thread, with the
// engine's real scheduler and audio threads (run under ThreadSanitizer too).
#include "SignalObjectTest.h"

#include "filters/VornEqualizer.h"

#include <atomic>
#include <thread>

namespace signaltest {
namespace {

class HandOverTest : public SignalObjectTest {};

// PendingSet: parameter records published from the scheduler thread while
// the audio thread runs; the last one published is what plays.
TEST_F(HandOverTest, ParameterChangesDuringAudioReachTheProcessorWhole)
{
    t_object* x = New("vorn.eq~ @numchannels 2 @numcascades 2");
    Player* p = NewPlayer({Noise(4096, 1), Noise(4096, 2)});
    ConnectPlayer(p, x);
    Recorder* r = NewRecorder(2, 4096);
    ConnectRecorder(x, r);
    ASSERT_TRUE(Start(44100, 32));
    for (int i = 0; i < 40; ++i) {
        engine.Schedule(i * 0.5, [this, x, i] {
            Send(x, "channel " + std::to_string(i % 2 + 1) + " cascade 1 type PeakingEQ");
            Send(x, "channel " + std::to_string(i % 2 + 1) + " cascade 1 gain " + std::to_string(i % 12));
            Send(x, "freq 100 200 300 400");
        });
    }
    engine.Run(128);
    engine.Stop();
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{100, 200, 300, 400}));
    EXPECT_FLOAT_EQ(Floats(x, "gain")[0], 2.f);  // i = 38
    EXPECT_FLOAT_EQ(Floats(x, "gain")[2], 3.f);  // i = 39
    // Once the changes are over, the outlets carry what the final stages give.
    Vorn::Equalizer eq(2, 2);
    eq.Configure(44100, 32, true);
    const float freqs[] = {100, 200, 300, 400};
    for (unsigned i = 0; i < 4; ++i) eq.SetFreq(i / 2, i % 2, freqs[i]);
    eq.SetFilterType(0, 0, Vorn::BiquadPeakingEQ);
    eq.SetFilterType(1, 0, Vorn::BiquadPeakingEQ);
    eq.SetdBGain(0, 0, 2);
    eq.SetdBGain(1, 0, 3);
    std::vector<std::vector<float>> expected(2, std::vector<float>(4096));
    for (size_t start = 0; start < 4096; start += 32) {
        float* ins[] = {(*p->signals)[0].data() + start, (*p->signals)[1].data() + start};
        float* outs[] = {expected[0].data() + start, expected[1].data() + start};
        eq.Process(outs, ins, 32);
    }
    for (int c = 0; c < 2; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c], 3072), 1e-3f) << c;
}

// The mechanisms alone, with two free-running threads: a reader never sees a
// record or a buffer half written.
TEST(HandOverMechanism, PendingSetRecordsArriveWhole)
{
    struct Record {
        long values[64];
    };
    Record first{};
    signalshell::PendingSet<Record> pending(first);
    std::atomic<bool> done{false};
    long torn = 0, seen = 0;
    std::atomic<long> last{0};
    std::thread audio([&] {
        while (!done.load()) {
            if (Record const* r = pending.Acquire()) {
                ++seen;
                for (long v : r->values) torn += v != r->values[0];
                last.store(r->values[0]);
            }
        }
    });
    for (long i = 1; i <= 20000; ++i) {
        Record r;
        for (long& v : r.values) v = i;
        pending.Publish(r);
    }
    while (last != 20000) std::this_thread::yield();
    done.store(true);
    audio.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(seen, 0);
}

TEST(HandOverMechanism, EditsNeverOverlapAVector)
{
    signalshell::ProcessorGuard guard;
    std::vector<long> shared(256, 0);  // what an edit reallocates or empties
    std::atomic<bool> done{false};
    long torn = 0, skipped = 0;
    std::atomic<long> processed{0};
    std::thread audio([&] {
        while (!done.load()) {
            if (!guard.EnterProcess()) {
                ++skipped;
                continue;
            }
            for (long v : shared) torn += v != shared[0];
            processed.fetch_add(1);
            guard.LeaveProcess();
        }
    });
    for (long i = 1; i <= 5000 || processed.load() < 1000; ++i) {
        guard.BeginEdit();
        for (long& v : shared) v = i;
        guard.EndEdit();
        if (i % 16 == 0) std::this_thread::yield();
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(torn, 0);
}

// ProcessorGuard in the objects: line growth, "maxlength", "clear" and
// reverb delays while the engine runs.
TEST_F(HandOverTest, EditsDuringAudioLeaveTheObjectsConsistent)
{
    t_object* delay = New("vorn.delay~ @numchannels 2 @maxlength 20");
    t_object* reverb = New("vorn.reverb~ @numchannels 4");
    Player* p = NewPlayer({Noise(8192, 3), Noise(8192, 4)});
    ConnectPlayer(p, delay);
    std::string reason;
    ASSERT_TRUE(engine.ConnectSignal(delay, 0, reverb, 0, reason)) << reason;
    Recorder* r = NewRecorder(2, 8192);
    ConnectRecorder(delay, r);
    ASSERT_TRUE(Start(44100, 32));
    for (int i = 0; i < 30; ++i) {
        engine.Schedule(i * 1.0, [this, delay, reverb, i] {
            Send(delay, "delay 1 " + std::to_string(10 + 20 * i));  // grows the line past 20 ms
            Send(delay, "delay 2 " + std::to_string(i % 5));
            if (i % 7 == 0) Send(delay, "clear");
            if (i % 11 == 0) Send(delay, "maxlength " + std::to_string(100 + i));
            Send(reverb, "delay " + std::to_string(i % 4 + 1) + " " + std::to_string(60 + i));
            Send(reverb, "tr0 " + std::to_string(1 + i % 3));
            if (i % 9 == 0) Send(reverb, "clear");
        });
    }
    engine.Run(256);
    engine.Stop();
    EXPECT_FLOAT_EQ(Floats(delay, "delays")[0], 590.f);
    EXPECT_FLOAT_EQ(Floats(delay, "delays")[1], 4.f);
    EXPECT_FLOAT_EQ(Floats(delay, "maxlength")[0], 122.f);  // "delay" does not read it back
    EXPECT_FLOAT_EQ(Floats(reverb, "delays")[1], 89.f);
    for (float v : (*r->recorded)[1]) ASSERT_TRUE(std::isfinite(v));
}


// Longer lines (a new maxlength, a delay past its line's length, the delays
// of a cluster or a reverb) were allocated and cleared under the processor
// guard: a perform running on another thread met the guard for whole
// vectors and played silence (some 6 ms a change for 8 lines of 20 s, 70 ms
// for 64 lines of 2 s: nearly every vector run meanwhile). The rings are now
// made off the guard; a vector or two per change may still meet a hand-over
// (or a message thread descheduled within one). Each case keeps a line
// sounding (a delay of 0, or one that does not grow).
TEST_F(HandOverTest, LongerLinesMadeWhileTheAudioRunsDoNotSilenceIt)
{
    auto list = [](long n, float last, float others) {
        std::string text = "delays";
        for (long k = 0; k < n; ++k) text += " " + std::to_string(k + 1 < n ? others + k : last);
        return text;
    };
    auto growing = [&](long n, float from) {
        std::vector<std::string> changes;
        for (float d : {from, 2 * from, 4 * from}) changes.push_back(list(n, 10, d));
        return changes;
    };
    struct Case {
        std::string box;
        long channels;
        std::vector<std::string> changes;
    } const cases[] = {
        {"vorn.delay~ @numchannels 8", 8, {"maxlength 20000", "maxlength 1000", "maxlength 20000"}},
        {"vorn.delay~ @numchannels 64", 64, {"maxlength 8000", "maxlength 1000", "maxlength 8000"}},
        {"vorn.delay~ @numchannels 8", 8, {"delay 8 10000", "delay 8 20000", "delay 8 40000"}},
        {"vorn.cluster~ @numchannels 8", 8, growing(8, 450)},
        {"vorn.reverb~ @numchannels 64", 64, growing(64, 350)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.box + ": " + c.changes.front().substr(0, 40));
        TearDown();
        t_object* x = New(c.box);
        t_object* noise = New("testkit.noise~ " + std::to_string(c.channels));
        Connect(noise, x, c.channels);
        // Long vectors: a hand-over of a few microseconds meets one at most.
        const long n = 4096;
        Start({noise, x}, 44100, n);
        for (int b = 0; b < 4; ++b) engine.RunOneVectorHere();
        std::atomic<bool> done{false};
        std::thread messages([&] {
            for (std::string const& m : c.changes) Send(x, m);
            done = true;
        });
        signalshell::SignalObject* s = Shell(x);
        long vectors = 0, silent = 0;
        while (!done) {
            engine.RunOneVectorHere();
            ++vectors;
            bool zero = true;
            for (long j = 0; j < c.channels && zero; ++j)
                for (long k = 0; k < n && zero; ++k) zero = s->outs[j][k] == 0.f;
            silent += zero;
        }
        messages.join();
        // An edit waits for the vector in progress by yielding: on a loaded
        // machine its thread may be away for a while then, and the vectors
        // met meanwhile are silent. That costs a share of the vectors run;
        // rings made under the edit silenced nearly all of them.
        EXPECT_LE(silent, 2 * static_cast<long>(c.changes.size()) + vectors / 2) << "of " << vectors << " vectors";
        EXPECT_TRUE(Console(x, maxhost::Level::error).empty());
    }
}

}  // namespace
}  // namespace signaltest
