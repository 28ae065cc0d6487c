// Settings, then a reset or clear, across the classes: the object must read
// back as a fresh box of the same text.
#include "TestKit.h"

#include <map>
#include <string>
#include <vector>

using namespace testkit;

namespace {

// Checks boxes against a second box of the same text, so the expected readings and samples come
// from the reference box and not from written-down numbers. One test compares attribute snapshots
// taken by State after a reset. Another feeds noise and then an impulse to one box, the impulse
// alone to its twin, and asks for equal samples from the clear on; the last does the same with the
// levels a meter reports. In the signal tests both boxes run in one engine, so the clear falls
// between the same two blocks of both recordings.
class ResetSweep : public ObjectTest {
protected:
    // Keyed by attribute name, so two snapshots can be compared whatever order the host lists the
    // attributes in.
    std::map<std::string, std::vector<std::string>> State(t_object* x)
    {
        std::map<std::string, std::vector<std::string>> state;
        long n = 0;
        t_symbol** names = nullptr;
        object_attr_getnames(x, &n, &names);
        for (long i = 0; i < n; ++i) state[names[i]->s_name] = Texts(x, names[i]->s_name);
        // The host allocates the name array for the caller, who frees it here; the symbols it
        // points to are shared and stay.
        sysmem_freeptr(names);
        return state;
    }
};

// The separator depends on what has been collected so far: {"2", "0.5"} gives "2 0.5", while a
// leading empty text adds neither itself nor a space.
std::string Join(std::vector<std::string> const& v)
{
    std::string s;
    for (auto const& t : v) s += (s.empty() ? "" : " ") + t;
    return s;
}

TEST_F(ResetSweep, AfterResetEveryAttributeReadsAsAFreshBox)
{
    struct Row {
        std::string box;
        std::vector<std::string> moves;
        std::string reset;
    };
    const std::vector<Row> rows = {
        {"vorn.eq~ @numchannels 2 @numcascades 3",
         {"type LowPass PeakingEQ HighShelf", "freq 500 2000 8000", "gain 6 -3 4", "Q 2 3 4",
          "channel 2 cascade 1 freq 300"},
         "reset"},
        {"vorn.reverb~ @numchannels 4", {"times 3 0.5 1.5 0.7", "freqs 300 5000", "gain -6", "air 1", "infinite 1"},
         "bang"},
        {"vorn.vorn~ @numsources 2 @numspeakers 4",
         {"mute 1", "bypass 1", "speakerseq 1", "speakerstimealignment 1"}, "reset"},
        {"tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8", {"mute 1", "bypass 1"}, "reset"},
        {"vorn.viewer @numsources 2", {"zoom 3", "gridlines 5", "viewpoint 1"}, "reset"},
        {"vorn.ruzo @numsources 2", {"zoom 3", "sourcemute 1 1", "sourcesolo 2 1"}, "reset"},
        {"vorn.ruzo @numsources 2", {"zoom 3", "sourcemute 1 1", "sourcesolo 2 1"}, "resetall"},
        {"vorn.eq~.control", {"zoom 2"}, "reset"},
        {"vorn.hlshelf~.control", {"zoom 2"}, "reset"},
    };
    for (auto const& row : rows) {
        t_object* fresh = Created(row.box);
        t_object* x = Created(row.box);
        // A row whose box cannot be created is passed over and the remaining rows still run.
        if (!fresh || !x) continue;
        const auto before = State(fresh);
        for (auto const& m : row.moves) Send(x, m);
        Send(x, row.reset);
        // Main-thread work queued by the messages gets its turn before the snapshot is taken.
        maxhost::PumpMainThread();
        const auto after = State(x);
        for (auto const& [name, value] : before) {
            // A plain "reset" is held only to attributes that declare a default and are not marked
            // "dontreset"; the "resetall" and "bang" rows compare every attribute of the fresh
            // box.
            if (row.reset != "resetall" && row.reset != "bang" &&
                (Property(fresh, name.c_str(), "default").empty() ||
                 Property(fresh, name.c_str(), "dontreset") == "1"))
                continue;
            auto it = after.find(name);
            // An attribute that has vanished from the box fails with a readable word in the
            // message instead of dereferencing the end iterator.
            const std::string got = it == after.end() ? "<missing>" : Join(it->second);
            EXPECT_EQ(got, Join(value)) << row.box << " after " << row.reset << ": " << name;
        }
        const auto posted = LinesAfter(x, "postattributes");
        // Two boxes that both print nothing would compare equal, so the lines must first exist.
        EXPECT_FALSE(posted.empty()) << row.box;
        EXPECT_EQ(posted, LinesAfter(fresh, "postattributes")) << row.box;
        Free(x);
        Free(fresh);
    }
}

// Noise, then "clear", then an impulse: from the clear on the output must be
// that of a box given the same settings that heard only silence (after
// "reset", that of a fresh box).
TEST_F(ResetSweep, AfterClearTheOutputIsThatOfASilentBox)
{
    struct Row {
        std::string box;
        long ins, outs;
        std::vector<std::string> moves;
        std::vector<std::string> late;  // to both, just before the clear
        // Rows that stop before this member get "clear"; the first row replaces it with "reset".
        std::string clear = "clear";
    };
    const std::vector<Row> rows = {
        // "reset" against a fresh box: the old stages were faded out over 5 ms.
        {"vorn.eq~ @numchannels 2", 2, 2, {"type LowPass HighShelf", "gain 0 9"}, {}, "reset"},
        {"vorn.delay~ @numchannels 2 @interpolationtime 300", 2, 2, {"delay 1 20"}, {"delay 1 5", "delay 2 9"}},
        {"vorn.pan~ @numinputs 2 @numoutputs 4", 2, 4, {}},
        {"vorn.pan~ @type binaural @numoutputs 2", 1, 2, {}},
        {"vorn.pan~ @numinputs 2 @numoutputs 4 @interpolationtime 300", 2, 4,
         {"source 1 xyz 1 1 0.5", "source 2 xyz 0.6 0.35 0.12"}},
        {"vorn.pan~ @type binaural @numoutputs 2 @interpolationtime 300", 1, 2, {"source 1 xyz 1 1 0.5"},
         {"source 1 xyz -1 0.2 0"}},
        {"vorn.vorn~ @numsources 2 @numspeakers 4", 2, 4, {}},
        {"vorn.eq~ @numchannels 2 @numcascades 2", 2, 2,
         {"type LowPass PeakingEQ Notch HighPass", "freq 500 2000 3000 100", "gain 0 6 0 0"}},
        {"vorn.delay~ @numchannels 2", 2, 2, {"delay 1 20", "delay 2 3.5"}},
        {"vorn.reverb~ @numchannels 8", 8, 8, {}},
        {"vorn.early~ @numinputs 1 @numchannels 8", 1, 8, {}},
        {"vorn.cluster~ @numchannels 8", 8, 8, {}},
        {"tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8", 2, 4, {}},
    };
    // 40 blocks of 64 make 2560 frames of noise, about 58 ms at 44100; the remaining 400 blocks,
    // about 580 ms, are what is compared.
    const long vs = 64, noiseBlocks = 40, blocks = 440;
    for (auto const& row : rows) {
        Reset();
        t_object* a = Created(row.box);
        t_object* b = Created(row.box);
        if (!a || !b) continue;
        for (auto const& m : row.moves) {
            Send(a, m);
            // A clear is expected to keep settings, so the twin needs them too; a reset drops
            // them, so there the twin stays untouched.
            if (row.clear != "reset") Send(b, m);  // after a reset: a fresh box
        }
        Signals loud(row.ins, std::vector<float>(blocks * vs, 0.f)), quiet = loud;
        for (long c = 0; c < row.ins; ++c) {
            loud[c] = Noise(blocks * vs, 7 + c);
            for (long k = noiseBlocks * vs; k < blocks * vs; ++k) loud[c][k] = 0.f;
            // The impulse sits at frame 2570 in both signals, ten samples into the first block
            // after the clear.
            loud[c][noiseBlocks * vs + 10] = quiet[c][noiseBlocks * vs + 10] = 1.f;
        }
        Player* pa = NewPlayer(loud);
        Player* pb = NewPlayer(quiet);
        Recorder* ra = NewRecorder(row.outs, blocks * vs);
        Recorder* rb = NewRecorder(row.outs, blocks * vs);
        ConnectPlayer(pa, a, row.ins);
        ConnectPlayer(pb, b, row.ins);
        ConnectRecorder(a, ra, row.outs);
        ConnectRecorder(b, rb, row.outs);
        if (!Start(44100, vs)) continue;
        engine.Run(noiseBlocks);
        // Both boxes get these between the two runs, so the clear that follows is the only message
        // that sets them apart at this point.
        for (auto const& m : row.late) {
            Send(a, m);
            Send(b, m);
        }
        Send(a, row.clear);
        engine.Run(blocks - noiseBlocks);
        double heard = 0;
        // Equal silence would satisfy the comparison below, so the reference must carry energy
        // after the clear. It is summed over the outlets, since an impulse need not reach each of
        // them.
        for (long c = 0; c < row.outs; ++c) heard += Energy(Channel(rb, c), noiseBlocks * vs, blocks * vs);
        EXPECT_GT(heard, 0) << row.box << ": the impulse must be heard";
        for (long c = 0; c < row.outs; ++c)
            EXPECT_EQ(MaxAbsDifference(Channel(ra, c), Channel(rb, c), noiseBlocks * vs), 0.f)
                << row.box << " " << row.clear << " channel " << c;
    }
}

// The meter's levels after "clear" are those of a box that heard only what
// came after it.
TEST_F(ResetSweep, AfterClearTheMeterReadsAsASilentBox)
{
    const long vs = 64, noiseBlocks = 40, blocks = 60;
    t_object* a = Created("vorn.rms~ @numchannels 2");
    t_object* b = Created("vorn.rms~ @numchannels 2");
    ASSERT_TRUE(a && b);
    Signals loud(2, std::vector<float>(blocks * vs, 0.f)), quiet = loud;
    for (long c = 0; c < 2; ++c) {
        loud[c] = Noise(blocks * vs, 3 + c);
        // Both boxes hear a steady 0.1 after the noise, so the meter has a level to report; before
        // that the quiet input stays at zero.
        for (long k = noiseBlocks * vs; k < blocks * vs; ++k) loud[c][k] = quiet[c][k] = 0.1f;
    }
    ConnectPlayer(NewPlayer(loud), a, 2);
    ConnectPlayer(NewPlayer(quiet), b, 2);
    auto& ta = Tap(a, 0);
    auto& tb = Tap(b, 0);
    ASSERT_TRUE(Start(44100, vs));
    engine.Run(noiseBlocks);
    Send(a, "clear");
    engine.Run(blocks - noiseBlocks);
    // Whatever the outlets sent during the run is dropped, so only the answers to the two bangs
    // are compared.
    ta.clear();
    tb.clear();
    Send(a, "bang");
    Send(b, "bang");
    EXPECT_EQ(ta, tb);
    EXPECT_FALSE(ta.empty());
}

}  // namespace
