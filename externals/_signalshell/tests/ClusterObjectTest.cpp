// vorn.cluster~: tap delays and sound against Vorn::Cluster run directly.
#include "SignalObjectTest.h"

#include "room/VornCluster.h"

namespace signaltest {
namespace {

// Checks vorn.cluster~ by making boxes from text, sending them messages and playing noise through
// them, then reading attributes, console lines and recorded sound. The expected sound comes either
// from a Vorn::Cluster driven block by block with the same delays, or from the object itself at
// another vector size. Two of the tests also run vorn.early~, which shares the glide behaviour and
// the 2000 ms limit. The fixture adds nothing to SignalObjectTest, whose helpers make the boxes,
// players and recorders.
class ClusterObjectTest : public SignalObjectTest {};

TEST_F(ClusterObjectTest, TapsStartEvenlySpreadAndTheBoxMaySetThemAfterTheCount)
{
    struct Case {
        char const* box;
        std::vector<float> delays;
        std::vector<std::string> errors;
    };
    // Default taps run from 20 to 80 ms in equal steps of 60 / (n - 1): 3 taps step by 30, 4 taps
    // by 20. Box attributes take effect in the order written, so in the last case the delays come
    // too early, are refused, and the defaults stay.
    const Case cases[] = {
        {"vorn.cluster~ @numchannels 3", {20, 50, 80}, {}},
        {"vorn.cluster~ @numchannels 4 @delays 10 20 30 40", {10, 20, 30, 40}, {}},
        {"vorn.cluster~ @delays 10 20 30 40 @numchannels 4",
         {20, 40, 60, 80},
         {"couldnt set delays because cluster is not yet initialized. numchannels should be the first attribute"}},
    };
    for (Case const& c : cases) {
        t_object* x = New(c.box);
        const auto delays = Floats(x, "delays");
        ASSERT_EQ(delays.size(), c.delays.size()) << c.box;
        for (size_t i = 0; i < delays.size(); ++i) EXPECT_NEAR(delays[i], c.delays[i], 1e-4f) << c.box;
        EXPECT_EQ(Errors(x), c.errors) << c.box;
    }
    t_object* x = New("vorn.cluster~");
    EXPECT_EQ(maxhost::NumInlets(x), 8);
    EXPECT_EQ(Assist(x, ASSIST_INLET, 0), "in tap 1");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 7), "out tap 8");
    // Eight taps have seven gaps, so the second sits at 20 + 60 / 7, about 28.57 ms.
    EXPECT_NEAR(Floats(x, "delays")[1], 20.f + 60.f / 7.f, 1e-4f);
}

TEST_F(ClusterObjectTest, SoundsAsTheClusterRunDirectly)
{
    t_object* x = New("vorn.cluster~ @numchannels 4 @delays 5 7 11 13");
    const long frames = 64 * 64;
    std::vector<std::vector<float>> input;
    // Each input gets its own noise, so a tap fed from the wrong input would not match.
    for (unsigned c = 0; c < 4; ++c) input.push_back(Noise(frames, 100 + c));
    Recorder* r = Play(x, input, 4, frames, 44100, 64, 64);
    ASSERT_NE(r, nullptr);
    Vorn::Cluster* cluster = Vorn::Cluster::Create(4, 44100);
    const float delays[] = {5, 7, 11, 13};
    // The delays go in before Configure, as the box has its delays before audio starts.
    cluster->SetDelays(delays);
    cluster->Configure(44100, 64, true);
    std::vector<std::vector<float>> in = input, expected(4, std::vector<float>(frames));
    for (long start = 0; start < frames; start += 64) {
        std::vector<float*> ins, outs;
        for (unsigned c = 0; c < 4; ++c) {
            ins.push_back(in[c].data() + start);
            outs.push_back(expected[c].data() + start);
        }
        cluster->Process(outs.data(), ins.data(), 64);
    }
    // A cluster made by Create is released through DeleteCluster; the expected samples live in
    // their own vectors and outlast it.
    Vorn::Cluster::DeleteCluster(cluster);
    for (int c = 0; c < 4; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c]), 1e-6f) << c;
    // Two silent signals would also match. The longest delay, 13 ms, is about 573 samples, so the
    // last tap must sound from frame 2048 on.
    EXPECT_GT(Rms((*r->recorded)[3], 2048), 0.1f);
}

// A glide ending inside a long vector must end there: the taps then sound
// the same at every vector size (the early taps were read samples off, the
// cluster's a fraction off, until the vector ended).
TEST_F(ClusterObjectTest, GlidingTapsSoundTheSameAtEveryVectorSize)
{
    struct Case { const char* box; int inputs; const char* start; const char* change; };
    // Each change mixes long and short glides, upwards and downwards: the cluster's first tap
    // falls from 280 to 0.7 ms while its second rises from 10 to 250.
    const Case cases[] = {
        {"vorn.early~ @numchannels 4", 1, "delays 2000 10 1999 0.7", "delays 0.7 300 1.5 2000"},
        {"vorn.cluster~ @numchannels 4", 4, "delays 280 10 200 0.7", "delays 0.7 250 1.5 10"},
    };
    const long frames = 16384;
    for (const Case& c : cases) {
        std::vector<std::vector<float>> runs;
        for (long vs : {4096L, 64L, 1L}) {
            Reset();
            t_object* x = New(c.box);
            Signals input;
            for (int k = 0; k < c.inputs; ++k) input.push_back(Noise(frames, 61 + k));
            Player* p = NewPlayer(input);
            ConnectPlayer(p, x);
            Recorder* r = NewRecorder(4, frames);
            ConnectRecorder(x, r);
            Send(x, c.start);
            ASSERT_TRUE(Start(44100, vs));
            // 8192 / vs vectors are 2, 128 or 8192 of them, so the change falls on frame 8192 at
            // every vector size.
            engine.Run(8192 / vs);
            Send(x, c.change);
            engine.Run(8192 / vs);
            for (auto const& tap : *r->recorded) runs.push_back(tap);
        }
        // Each run adds four taps, so tap k of a run is at run * 4 + k. Runs 1 and 2 (vectors of
        // 64 and 1) are held against run 0 (4096).
        for (size_t run = 1; run < 3; ++run)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_LT(MaxAbsDifference(runs[run * 4 + k], runs[k]), 1e-5f) << c.box << ", run " << run << ", tap " << k + 1;
    }
}

TEST_F(ClusterObjectTest, FewerThanThreeChannelsAreRefused)
{
    for (const char* box : {"vorn.cluster~ @numchannels 2", "vorn.cluster~ @numchannels 1"}) {
        // The host's range starts at 2: the refusal must say why.
        EXPECT_EQ(Refused(box), (std::vector<std::string>{"numchannels must be at least 3", "couldnt create object"}))
            << box;
    }
    // Three is the smallest count accepted.
    EXPECT_EQ(maxhost::NumInlets(New("vorn.cluster~ @numchannels 3")), 3);
}

TEST_F(ClusterObjectTest, BadValuesAreRefused)
{
    t_object* x = New("vorn.cluster~ @numchannels 4");
    struct Case {
        char const* message;
        std::vector<float> delays;
        std::vector<std::string> errors;
    };
    // The cases run in order on one object, so each row of delays builds on the one before: once
    // "delay 1 35" is taken, 35 stays in front. Negative delays become 0 without an error, and a
    // fractional index changes nothing and says nothing.
    const Case cases[] = {
        {"delays -5 10 20 30", {0, 10, 20, 30}, {}},
        {"delays 1 2 3", {0, 10, 20, 30}, {"wrong number of delays"}},
        {"delay 1 35", {35, 10, 20, 30}, {}},
        {"delay 0 35", {35, 10, 20, 30}, {"invalid delay index 0"}},
        {"delay 5 35", {35, 10, 20, 30}, {"invalid delay index 5"}},
        {"delay 2 -10", {35, 0, 20, 30}, {}},
        {"delay 1.5 35", {35, 0, 20, 30}, {}},
        {"numchannels 6", {35, 0, 20, 30}, {"could not dynamically change number of channels"}},
        // A word would be 0 ms, a value past the float range inf.
        {"delays 40 far 20 30", {35, 0, 20, 30}, {"bad value for attribute delays"}},
        {"delays 1e39 10 20 30", {35, 0, 20, 30}, {"bad value for attribute delays"}},
        {"delay 1 1e39", {35, 0, 20, 30}, {}},
    };
    for (Case const& c : cases) {
        maxhost::ClearConsole();
        Send(x, c.message);
        EXPECT_EQ(Floats(x, "delays"), c.delays) << c.message;
        EXPECT_EQ(Errors(x), c.errors) << c.message;
    }
    EXPECT_EQ(maxhost::NumInlets(x), 4);
}

// Early taps and cluster lines hold at most 2000 ms: a longer delay reads
// back as what is heard, with a warning.
TEST_F(ClusterObjectTest, EarlyAndClusterDelaysReadBackTheLongestTheyHold)
{
    struct Case {
        const char* box;
        const char* message;
        long index;
    };
    // Messages count taps from 1, index from 0: "delay 2" is read back at 1. 1e30 still fits a
    // float and is limited, unlike 1e39, which becomes inf and is refused.
    const Case cases[] = {
        {"vorn.cluster~ @numchannels 4", "delays 10 20 30 5000", 3},
        {"vorn.cluster~ @numchannels 4", "delay 2 1e30", 1},
        {"vorn.early~ @numchannels 4", "delays 10 20 30 5000", 3},
        {"vorn.early~ @numchannels 4", "delay 2 1e30", 1},
    };
    for (Case const& c : cases) {
        t_object* x = New(c.box);
        maxhost::ClearConsole();
        Send(x, c.message);
        EXPECT_FLOAT_EQ(Floats(x, "delays")[static_cast<size_t>(c.index)], 2000.f) << c.box << ": " << c.message;
        EXPECT_EQ(Console(x, maxhost::Level::warn),
                  std::vector<std::string>{"delays limited to 2000 ms (the longest line)"})
            << c.box << ": " << c.message;
        Reset();
    }
}

}  // namespace
}  // namespace signaltest
