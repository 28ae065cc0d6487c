// vorn.source~: the propagation path against Vorn::Source run directly.
#include "SignalObjectTest.h"

#include "room/VornSource.h"

namespace signaltest {
namespace {

// The defaults have to equal those of a bare vorn.source~, because the first case of the mono test
// compares the two directly.
struct PathSettings {
    bool filter = false, air = true, doppler = true;
    float rolloff = 10000, delay = 300, distance = 0;
    Vorn::HLShelfParameters omni, face;
};

class SourceObjectTest : public SignalObjectTest {
protected:
    // Runs the processor on its own, in blocks of 64 like the engine. The input is taken by value
    // because Process gets writable pointers into it. Its length must be a multiple of 64, or the
    // last block would run past the end; 16384 frames make 256 blocks.
    static std::vector<std::vector<float>> Reference(unsigned inputs, PathSettings const& s,
                                                     std::vector<std::vector<float>> input)
    {
        Vorn::Source source(inputs);
        source.EnableFilters(s.filter);
        source.EnableDoppler(s.doppler);
        source.EnableAirAbsorption(s.air);
        source.SetRolloffFrequency(s.rolloff);
        source.SetDelay(s.delay);
        source.SetDistance(s.distance);
        source.SetOmniParameters(s.omni);
        source.SetFaceParameters(s.face);
        // Rate and block size must be those RunObject starts the engine with, or the two paths
        // would not be comparable.
        source.Configure(44100, 64, true);
        const size_t frames = input[0].size();
        std::vector<std::vector<float>> out(2, std::vector<float>(frames));
        const short active[] = {1, 1};
        for (size_t start = 0; start < frames; start += 64) {
            std::vector<float*> ins, outs;
            for (auto& in : input) ins.push_back(in.data() + start);
            for (auto& o : out) outs.push_back(o.data() + start);
            source.Process(outs.data(), ins.data(), 64, active);
        }
        return out;
    }

    // Plays the input through the object and returns both outlets, or an empty list when the
    // engine does not start. With connected at -1 all the player's channels are joined; 1 leaves
    // the second inlet open.
    std::vector<std::vector<float>> RunObject(t_object* x, std::vector<std::vector<float>> const& input,
                                              long connected = -1)
    {
        Player* p = NewPlayer(input);
        ConnectPlayer(p, x, connected);
        Recorder* r = NewRecorder(2, static_cast<long>(input[0].size()));
        ConnectRecorder(x, r);
        if (!Start(44100, 64)) return {};
        // The engine counts in vectors, so 16384 frames are 256 of them.
        engine.Run(static_cast<long>(input[0].size()) / 64);
        return *r->recorded;
    }
};

TEST_F(SourceObjectTest, MonoPathSoundsAsTheProcessor)
{
    struct Case {
        char const* box;
        PathSettings settings;
    };
    PathSettings far;
    far.distance = 80;
    far.delay = 20;
    far.rolloff = 6000;
    PathSettings shelves = far;
    shelves.filter = true;
    shelves.face = Vorn::HLShelfParameters(-6, 3, 0, -12, 300, 3000);
    // The box text asks for 10 and 30000 as omni frequencies, but the object limits them to 20 and
    // 20000. The reference is given the limited values.
    shelves.omni = Vorn::HLShelfParameters(0, -10, 0, 6, 20, 20000);
    const Case cases[] = {
        {"vorn.source~", PathSettings()},
        {"vorn.source~ @distance 80 @delay 20 @rolloff 6000", far},
        {"vorn.source~ @distance 80 @delay 20 @rolloff 6000 @filter 1 @face -6 3 0 -12 300 3000 "
         "@omni 0 -10 0 6 10 30000",
         shelves},
    };
    for (Case const& c : cases) {
        t_object* x = New(c.box);
        const std::vector<std::vector<float>> input = {Noise(16384, 51)};
        auto out = RunObject(x, input);
        auto expected = Reference(1, c.settings, input);
        for (int k = 0; k < 2; ++k) EXPECT_LT(MaxAbsDifference(out[k], expected[k]), 1e-5f) << c.box << " " << k;
        // Two silent outputs would agree as well, so the late part of the run must carry a real
        // level.
        EXPECT_GT(Rms(out[0], 14000), 0.05f) << c.box;
        Reset();
    }
}

// Covers three ways around the propagation path. A mono source with air and doppler off sends its
// input to both outlets, two inputs pass straight through whatever the distance and delay, and two
// inputs with only the left one connected give silence.
TEST_F(SourceObjectTest, SwitchedOffPathAndStereoInputsPassUnchanged)
{
    t_object* mono = New("vorn.source~ @air 0 @doppler 0");
    EXPECT_EQ(Assist(mono, ASSIST_INLET, 0), "source input");
    EXPECT_EQ(Assist(mono, ASSIST_OUTLET, 1), "room output");
    const std::vector<std::vector<float>> input = {Noise(1024, 61), Noise(1024, 62)};
    auto out = RunObject(mono, {input[0]});
    EXPECT_LT(MaxAbsDifference(out[0], input[0]), 1e-6f);
    EXPECT_LT(MaxAbsDifference(out[1], input[0]), 1e-6f);
    Reset();

    t_object* stereo = New("vorn.source~ @numinputs 2 @distance 50 @delay 100");
    EXPECT_EQ(maxhost::NumInlets(stereo), 2);
    EXPECT_EQ(maxhost::NumOutlets(stereo), 2);
    EXPECT_EQ(Assist(stereo, ASSIST_INLET, 1), "source input (right)");
    out = RunObject(stereo, input);
    EXPECT_LT(MaxAbsDifference(out[0], input[0]), 1e-6f);
    EXPECT_LT(MaxAbsDifference(out[1], input[1]), 1e-6f);
    Reset();

    t_object* half = New("vorn.source~ @numinputs 2");
    out = RunObject(half, input, 1);
    EXPECT_EQ(Rms(out[0]), 0.f);
    EXPECT_EQ(Rms(out[1]), 0.f);
}

TEST_F(SourceObjectTest, ShelvesAreLimitedAndBadListsRefused)
{
    t_object* x = New("vorn.source~");
    t_object* box = maxhost::BoxOf(x);
    long notifications = maxhost::BoxNotificationCount(box);
    // Gains are held between -30 and 10 and frequencies between 20 and 20000, so 100 becomes 10,
    // -50 becomes -30, 10 becomes 20 and 30000 becomes 20000.
    Send(x, "omni 100 -50 0 0 10 30000");
    EXPECT_EQ(Floats(x, "omni"), (std::vector<float>{10, -30, 0, 0, 20, 20000}));
    // A word in a list of the right length does not refuse it: that place takes 250 and the other
    // five values are used as sent.
    Send(x, "face -3 1 2 3 foo 5000");
    EXPECT_EQ(Floats(x, "face"), (std::vector<float>{-3, 1, 2, 3, 250, 5000}));
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications + 2);
    // Counts the two accepted lists, so the later check shows that a refused list, an unchanged
    // count and a refused count notify nobody.
    notifications += 2;
    maxhost::ClearConsole();
    // Five values instead of six: the list is refused as a whole and the earlier omni values stay.
    Send(x, "omni 1 2 3 4 5");
    Send(x, "numinputs 1");  // unchanged: taken silently
    Send(x, "numinputs 2");
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"invalid omni parameters",
                                                   "could not dynamically change number of inputs"}));
    EXPECT_EQ(Floats(x, "omni"), (std::vector<float>{10, -30, 0, 0, 20, 20000}));
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications);
    // Limited on the way in: the delay of 500 becomes 300 and the distance of 150 becomes 100.
    Send(x, "delay 500");
    Send(x, "distance 150");
    // Switched on so that the bang below has something to undo.
    Send(x, "filter 1");
    EXPECT_FLOAT_EQ(Floats(x, "delay")[0], 300.f);
    EXPECT_FLOAT_EQ(Floats(x, "distance")[0], 100.f);
    // Read again because the three settings just sent may have notified too. The bang puts several
    // attributes back but must notify only once.
    notifications = maxhost::BoxNotificationCount(box);
    Send(x, "bang");
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications + 1);
    EXPECT_EQ(LongAttr(x, "filter"), 0);
    EXPECT_EQ(Floats(x, "omni"), (std::vector<float>{0, 0, 0, 0, 250, 4000}));
    EXPECT_FLOAT_EQ(Floats(x, "distance")[0], 0.f);
}

}  // namespace
}  // namespace signaltest
