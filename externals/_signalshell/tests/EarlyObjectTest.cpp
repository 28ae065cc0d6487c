// vorn.early~: taps of one or two inputs against Vorn::Early run directly.
#include "SignalObjectTest.h"

#include "room/VornEarly.h"

namespace signaltest {
namespace {

// Checks vorn.early~, which spreads one or two inputs over a number of delayed taps. Reference
// runs a Vorn::Early over the same input and gives the sound each tap should have, and the tests
// hold the recorded outlets against it. The rest checks that moving one tap leaves the others
// sounding, and that bad values and count changes are refused without touching the delays.
class EarlyObjectTest : public SignalObjectTest {
protected:
    // Runs the processor in blocks of 64 and returns one signal for each tap. A null delays
    // pointer keeps the processor's starting delays; otherwise it must hold one value per tap. All
    // inputs must be of equal length, a multiple of 64, or the last block would run past the end.
    // active has one flag per input. The input is taken by value because Process wants plain float
    // pointers.
    static std::vector<std::vector<float>> Reference(unsigned taps, unsigned inputs, std::vector<float> const* delays,
                                                     std::vector<std::vector<float>> input, short const* active)
    {
        Vorn::Early early(taps, inputs, 44100);
        // As the object has them: delays given before the audio starts are
        // where its signal starts.
        if (delays) early.SetDelays(delays->data());
        early.Configure(44100, 64, true);
        const size_t frames = input[0].size();
        std::vector<std::vector<float>> out(taps, std::vector<float>(frames));
        for (size_t start = 0; start < frames; start += 64) {
            std::vector<float*> ins, outs;
            for (auto& in : input) ins.push_back(in.data() + start);
            for (auto& o : out) outs.push_back(o.data() + start);
            early.Process(outs.data(), ins.data(), 64, active);
        }
        return out;
    }
};

TEST_F(EarlyObjectTest, MonoTapsSoundAsTheProcessorWithItsStartingDelays)
{
    t_object* x = New("vorn.early~");
    EXPECT_EQ(maxhost::NumInlets(x), 1);
    EXPECT_EQ(maxhost::NumOutlets(x), 8);
    EXPECT_EQ(Assist(x, ASSIST_INLET, 0), "input");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 7), "tap8");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 8), "");
    // The expected defaults are asked of a fresh processor, so this test needs no change if they
    // do.
    Vorn::Early own(8, 1, 44100);
    std::vector<float> delays(8);
    own.GetDelays(delays.data());
    EXPECT_EQ(Floats(x, "delays"), delays);

    const std::vector<std::vector<float>> input = {Noise(4096, 31)};
    Recorder* r = Play(x, input, 8, 4096, 44100, 64, 64);
    ASSERT_NE(r, nullptr);
    const short active[] = {1};
    auto expected = Reference(8, 1, nullptr, input, active);
    for (int k = 0; k < 8; ++k) EXPECT_LT(MaxAbsDifference((*r->recorded)[k], expected[k]), 1e-6f) << k;
    // Matching silence would pass the comparison above, so the last tap has to sound.
    EXPECT_GT(Rms((*r->recorded)[7], 2048), 0.1f);
}

TEST_F(EarlyObjectTest, StereoTapsAlternateAndAnUnconnectedInputSilencesItsOwn)
{
    t_object* x = New("vorn.early~ @numinputs 2 @numchannels 4");
    EXPECT_EQ(Assist(x, ASSIST_INLET, 0), "input (left)");
    EXPECT_EQ(Assist(x, ASSIST_INLET, 1), "input (right)");
    const std::vector<std::vector<float>> input = {Noise(4096, 41), Noise(4096, 42)};
    Player* p = NewPlayer(input);
    ConnectPlayer(p, x, 1);  // the right input stays unconnected
    Recorder* r = NewRecorder(4, 4096);
    ConnectRecorder(x, r);
    Send(x, "delays 5 10 15 20");
    ASSERT_TRUE(Start(44100, 64));
    engine.Run(64);
    const std::vector<float> delays = {5, 10, 15, 20};
    // The right input's noise is passed to the reference too, but its flag is 0, so its taps must
    // come out silent just as those of the unconnected inlet do.
    const short active[] = {1, 0};
    auto expected = Reference(4, 2, &delays, input, active);
    for (int k = 0; k < 4; ++k) EXPECT_LT(MaxAbsDifference((*r->recorded)[k], expected[k]), 1e-6f) << k;
    // Taps alternate between the inputs: odd ones take the left, even ones the right.
    EXPECT_GT(Rms((*r->recorded)[2], 2048), 0.1f);   // tap 3: left input
    EXPECT_EQ(Rms((*r->recorded)[1]), 0.f);          // tap 2: the right one
}

// One tap moved far out while audio runs must not empty the line the
// other taps read (they fell silent for their delays, a step as large as
// the signal).
TEST_F(EarlyObjectTest, ALongerTapWhileRunningLeavesTheOtherTapsSounding)
{
    for (const char* change : {"delay 4 300", "delay 4 2000", "delays 21 30 33.5 1500"}) {
        Reset();
        t_object* x = New("vorn.early~ @numchannels 4");
        const std::vector<std::vector<float>> input = {Noise(8192, 51)};
        Player* p = NewPlayer(input);
        ConnectPlayer(p, x);
        Recorder* r = NewRecorder(4, 8192);
        ConnectRecorder(x, r);
        ASSERT_TRUE(Start(44100, 64));
        // 64 vectors are 4096 frames, so the change falls in the middle of the recording.
        engine.Run(64);
        // The space matters: without it "delays ..." would match as well. rfind from position 0
        // can only match at the start.
        const bool othersStay = std::string(change).rfind("delay ", 0) == 0;  // one tap moved
        Send(x, change);
        engine.Run(64);
        const short active[] = {1};
        // The reference never hears of the change. When only tap 4 moves, the first three must
        // match it over the whole recording, before and after.
        auto expected = Reference(4, 1, nullptr, input, active);
        // Tap 4 is left out, as every change moves it.
        for (int k = 0; k < 3; ++k) {
            if (othersStay)
                EXPECT_LT(MaxAbsDifference((*r->recorded)[k], expected[k]), 1e-6f) << change << ", tap " << k + 1;
            // The taps are all beyond 20 ms: these frames come from before the change.
            EXPECT_GT(Rms((*r->recorded)[k], 4096, 4096 + 882), 0.1f) << change << ", tap " << k + 1;
        }
    }
}

TEST_F(EarlyObjectTest, BadValuesAreRefusedAndCountsStayFrozen)
{
    t_object* x = New("vorn.early~ @numchannels 4 @delays 1 2 3 4");
    EXPECT_TRUE(HasError(x, "couldnt set delays because early is not yet initialized. numchannels should be the first attribute"));
    // Whatever delays the box came up with are the baseline: each refused message below has to
    // leave them as they are.
    const auto own = Floats(x, "delays");
    EXPECT_NE(own[0], 1.f);
    t_object* box = maxhost::BoxOf(x);
    const long notifications = maxhost::BoxNotificationCount(box);
    // An incomplete message, a fractional index, a word or a value past the float range is ignored
    // without an error; an index outside 1 to 4 is reported.
    ExpectErrors(x, {
        {"delay 1", {}},
        {"delay 1.5 10", {}},
        {"delay 1 foo", {}},
        {"delay 1 1e39", {}},
        {"delay 0 10", {"invalid delay index 0"}},
        {"delay 5 10", {"invalid delay index 5"}},
        {"numinputs 1", {}},  // unchanged values, as a recall sends them
        {"numchannels 4", {}},
        {"numinputs 2", {"could not dynamically change number of inputs"}},
        {"numchannels 6", {"could not dynamically change number of channels"}},
    });
    EXPECT_EQ(Floats(x, "delays"), own);
    // No notification was sent either, not even for the repeated counts.
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications);
    maxhost::ClearConsole();
    Send(x, "delays 1 2 3");
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"Wrong number of delays"}));
    EXPECT_EQ(Floats(x, "delays"), own);
    // A word would be 0 ms, a value past the float range inf.
    ExpectErrors(x, {
        {"delays 1 2 far 4", {"bad value for attribute delays"}},
        {"delays 1 2 1e39 4", {"bad value for attribute delays"}},
    });
    EXPECT_EQ(Floats(x, "delays"), own);
    // A negative delay is not refused but becomes 0.
    Send(x, "delay 3 -10");
    EXPECT_FLOAT_EQ(Floats(x, "delays")[2], 0.f);
}

TEST_F(EarlyObjectTest, AnOddTapCountWithTwoInputsIsRefused)
{
    // Taps alternate between the inputs, so with 5 the left would have three and the right two.
    auto lines = Refused("vorn.early~ @numinputs 2 @numchannels 5");
    EXPECT_EQ(lines, (std::vector<std::string>{"numchannels must be even with 2 inputs", "couldnt create object"}));
}

}  // namespace
}  // namespace signaltest
