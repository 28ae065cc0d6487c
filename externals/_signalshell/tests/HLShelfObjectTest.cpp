// vorn.hlshelf~: shelf settings in dB, linear gains and groups, against
// Vorn::MultiFadedHLShelf run directly.
#include "SignalObjectTest.h"

#include "filters/VornHLShelf.h"

namespace signaltest {
namespace {

// Builds vorn.hlshelf~ boxes, drives them with attributes and messages, and compares the sound and
// the stored settings with expected values. The audio test plays one noise input through the box
// and through a directly driven Vorn::MultiFadedHLShelf, so both sides need the same settings,
// sample rate and vector size. The message tests send text and read attributes back, with console
// errors as the record of refusals. Further tests check that changes made between vectors allocate
// nothing in the audio run and fade without overshoot.
class HLShelfObjectTest : public SignalObjectTest {
protected:
    // The order G0, Gl, Gm, Gh, fl, fh must match the expected lists in the group message test,
    // which are compared element by element.
    std::vector<float> Shelf(t_object* x)
    {
        std::vector<float> v;
        for (char const* name : {"G0", "Gl", "Gm", "Gh", "fl", "fh"}) v.push_back(Floats(x, name)[0]);
        return v;
    }
};

TEST_F(HLShelfObjectTest, SoundsAsTheFadedShelvesRunDirectly)
{
    // Gm is left out on purpose of the comparison: it stays at its default of 0, the third value
    // given to the direct shelf below.
    t_object* x = New("vorn.hlshelf~ @numchannels 3 @G0 -6 @Gl 6 @Gh -12 @fl 300 @fh 3000");
    EXPECT_EQ(maxhost::NumInlets(x), 3);
    EXPECT_EQ(Assist(x, ASSIST_INLET, 1), "input2");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 0), "output1");
    const long frames = 64 * 64;
    const std::vector<std::vector<float>> input = {Noise(frames, 91), Noise(frames, 92), Noise(frames, 93)};
    Recorder* r = Play(x, input, 3, frames, 48000, 64, 64);
    ASSERT_NE(r, nullptr);

    Vorn::MultiFadedHLShelf shelf(3);
    // The box is given no fade time, so the direct shelf must use the box default of 30, the value
    // that bang restores in the group message test.
    shelf.SetCrossFadeTime(30);
    shelf.SetParameters(Vorn::HLShelfParameters(-6, 6, 0, -12, 300, 3000));
    shelf.Configure(48000, 64, true);
    // Process takes non-const sample pointers, so it runs on a copy and the original noise remains
    // for the level check at the end.
    std::vector<std::vector<float>> in = input, expected(3, std::vector<float>(frames));
    const short active[] = {1, 1, 1};
    for (long start = 0; start < frames; start += 64) {
        float* ins[] = {in[0].data() + start, in[1].data() + start, in[2].data() + start};
        float* outs[] = {expected[0].data() + start, expected[1].data() + start, expected[2].data() + start};
        shelf.Process(outs, ins, 64, active);
    }
    for (int c = 0; c < 3; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c]), 1e-6f) << c;
    // Two sides that both passed the input through would also agree, so the output must be clearly
    // quieter than the noise as well.
    EXPECT_LT(Rms((*r->recorded)[0], 2048), 0.8f * Rms(input[0], 2048));
}

TEST_F(HLShelfObjectTest, LinearGainsArePowerRatiosWithinTheRanges)
{
    t_object* x = New("vorn.hlshelf~");
    struct Case {
        char const* message;
        char const* attribute;
        float expected;
    };
    // Linear gains convert as 10 * log10(g): 0.5 gives -3.0103 dB, where an amplitude ratio would
    // give -6.02. Results are then clipped: 100 is 20 dB but G0 stops at 10, and 0.0001 is -40 dB
    // but Gl stops at -30. A bare number acts as g0; G0 stands at 10 by then, so the last case
    // does show a change.
    const Case cases[] = {
        {"g0 0.5", "G0", -3.0103f}, {"g0 2.", "G0", 3.0103f}, {"g0 100.", "G0", 10.f},
        {"gl 0.0001", "Gl", -30.f}, {"gh 1000.", "Gh", 30.f}, {"0.5", "G0", -3.0103f},
    };
    for (Case const& c : cases) {
        Send(x, c.message);
        EXPECT_NEAR(Floats(x, c.attribute)[0], c.expected, 1e-4f) << c.message;
    }
    maxhost::ClearConsole();
    // Zero and negative ratios have no decibel value. Each is refused with its own error, and Gm
    // keeps its default of 0.
    Send(x, "gm 0.");
    Send(x, "gm -1.");
    EXPECT_EQ(Errors(x), (std::vector<std::string>(2, "gm must be > 0")));
    EXPECT_FLOAT_EQ(Floats(x, "Gm")[0], 0.f);
}

TEST_F(HLShelfObjectTest, GroupMessagesAndTheirRefusals)
{
    t_object* x = New("vorn.hlshelf~");
    struct Case {
        char const* message;
        std::vector<float> shelf;  // G0 Gl Gm Gh fl fh afterwards
        std::vector<std::string> errors;
    };
    // The cases run in order on one box, so each row starts from the state the row above left, and
    // a refused message repeats that state. Inserting or moving a row changes the rows after it.
    // For example, gains -80 40 0 -40 is clipped to -60 30 0 -30, and a fifth gain is ignored. fl
    // may lie above fh, as in 4000 250. A plain list needs all six values: five are refused as
    // params.
    const Case cases[] = {
        {"gains -80 40 0 -40", {-60, 30, 0, -30, 250, 4000}, {}},
        {"gains 1 2 3", {-60, 30, 0, -30, 250, 4000}, {"invalid gains message : 1 2 3 "}},
        {"gains 1 2 3 4 5", {1, 2, 3, 4, 250, 4000}, {}},
        {"freqs 10 30000", {1, 2, 3, 4, 20, 20000}, {}},
        {"freqs 4000 250", {1, 2, 3, 4, 4000, 250}, {}},
        {"freqs 100", {1, 2, 3, 4, 4000, 250}, {"invalid freqs message : 100 "}},
        {"list 0 0 0 0 250 4000", {0, 0, 0, 0, 250, 4000}, {}},
        {"params gains -6 1 2 3", {-6, 1, 2, 3, 250, 4000}, {}},
        {"params fh 8000", {-6, 1, 2, 3, 250, 8000}, {}},
        {"params G0 -6 7", {-6, 1, 2, 3, 250, 8000}, {"invalid params : G0 -6 7 "}},
        {"params gl 0", {-6, 1, 2, 3, 250, 8000}, {"invalid params : gl 0 "}},
        {"list 1 2 3 4 5", {-6, 1, 2, 3, 250, 8000}, {"invalid params : 1 2 3 4 5 "}},
        {"Gl 45", {-6, 30, 2, 3, 250, 8000}, {}},
        {"gain -12", {-12, 30, 2, 3, 250, 8000}, {}},
    };
    for (Case const& c : cases) {
        // Errors are compared as a complete list, so those of earlier rows must be gone first.
        maxhost::ClearConsole();
        Send(x, c.message);
        EXPECT_EQ(Shelf(x), c.shelf) << c.message;
        EXPECT_EQ(Errors(x), c.errors) << c.message;
    }
    EXPECT_FLOAT_EQ(Floats(x, "gain")[0], -12.f);
    Send(x, "crossfadetime -5");
    EXPECT_FLOAT_EQ(Floats(x, "crossfadetime")[0], 0.f);
    Send(x, "crossfadetime 5000");
    EXPECT_FLOAT_EQ(Floats(x, "crossfadetime")[0], 5000.f);
    maxhost::ClearConsole();
    // 1e39 exceeds the largest finite float, about 3.4e38, so it is refused and the earlier 5000
    // stays.
    Send(x, "crossfadetime 1e39");  // no upper bound: it was stored as inf
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"bad value for attribute crossfadetime"}));
    EXPECT_FLOAT_EQ(Floats(x, "crossfadetime")[0], 5000.f);
    maxhost::ClearConsole();
    Send(x, "numchannels 4");
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"could not dynamically change number of channels"}));
    EXPECT_EQ(maxhost::NumInlets(x), 1);
    t_object* box = maxhost::BoxOf(x);
    const long notifications = maxhost::BoxNotificationCount(box);
    // Bang restores the gains, corners and fade time to their defaults and notifies the box twice.
    Send(x, "bang");
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications + 2);
    EXPECT_EQ(Shelf(x), (std::vector<float>{0, 0, 0, 0, 250, 4000}));
    EXPECT_FLOAT_EQ(Floats(x, "crossfadetime")[0], 30.f);
}

TEST_F(HLShelfObjectTest, DefaultBoxPassesItsInputAndChangesAllocateNothing)
{
    t_object* x = New("vorn.hlshelf~");
    const std::vector<float> input = Noise(64 * 20, 94);
    Player* p = NewPlayer({input});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(44100, 64));
    engine.RunOneVectorHere();
    EXPECT_LT(MaxAbsDifference(std::vector<float>(Shell(x)->outs[0], Shell(x)->outs[0] + 64),
                               std::vector<float>(input.begin(), input.begin() + 64)),
              1e-6f);
    std::size_t allocations = 0;
    for (int i = 0; i < 10; ++i) {
        Send(x, "gains " + std::to_string(-i) + " 3 0 -3");
        Send(x, "crossfadetime " + std::to_string(10 + i));
        // The scope opens after both messages, so only allocations made while the vector runs and
        // picks up the changes are counted.
        vorntest::AllocationScope scope;
        engine.RunOneVectorHere();
        allocations += scope.Count();
    }
    EXPECT_EQ(allocations, 0u);
}

// Corners at 20 Hz put both poles next to 1: turning the level down and up
// while noise plays must fade between the two levels, not ring past them.
TEST_F(HLShelfObjectTest, LevelChangesAtLowCornersStayBetweenTheLevels)
{
    t_object* x = New("vorn.hlshelf~ @fl 20 @fh 20");
    // The 1000 vectors are split 300, 300 and 400 by the runs below, and the peak windows use the
    // same borders.
    const long frames = 64 * 1000;
    const std::vector<float> input = Noise(frames, 95);
    Player* p = NewPlayer({input});
    ConnectPlayer(p, x);
    Recorder* r = NewRecorder(1, frames);
    ConnectRecorder(x, r);
    ASSERT_TRUE(Start(44100, 64));
    engine.Run(300);
    Send(x, "gains 0 -30 -30 -30");
    engine.Run(300);
    Send(x, "gains 0 30 30 30");
    engine.Run(400);
    const std::vector<float>& out = (*r->recorded)[0];
    auto peak = [&](long from, long to) {
        float m = 0.f;
        for (long i = from; i < to; ++i) m = std::max(m, std::fabs(out[i]));
        return m;
    };
    float in = 0.f;
    for (float v : input) in = std::max(in, std::fabs(v));
    // Fading from 0 down to -30 dB must not exceed the input peak, give or take 1 percent.
    EXPECT_LT(peak(64 * 300, 64 * 600), 1.01f * in);
    // 30 dB is an amplitude factor of about 31.62, so 31.7 leaves almost no room for overshoot.
    // The lower bound on the last 100 vectors shows that the fade did arrive near the upper level.
    EXPECT_LT(peak(64 * 600, frames), 31.7f * in);
    EXPECT_GT(peak(64 * 900, frames), 25.f * in);
}

}  // namespace
}  // namespace signaltest
