// vorn.delay~: per-channel delays against Vorn::MultiDelay and plain shifts.
#include "SignalObjectTest.h"

#include "filters/VornMultiDelay.h"

#include <algorithm>
#include <cstdio>

namespace signaltest {
namespace {

// Checks vorn.delay~ against two references: a Vorn::MultiDelay driven with the same settings, and
// the input itself shifted by a whole number of samples, which ShiftError measures. Impulse tests
// find the delay from the position of the output's peak instead. The other tests cover limits,
// refused messages, warnings and allocation while audio runs. One table also plays vorn.doppler~
// and vorn.source~, which must start at their delays in the same way.
class DelayObjectTest : public SignalObjectTest {
protected:
    // Gives the largest difference between out[n] and in[n - lag] for n in [from, to), or 0 for an
    // empty range. from must be at least lag: a negative n - lag would turn into a huge index in
    // the cast. With lag 441 and from 3000 the first input sample read is 2559.
    static float ShiftError(std::vector<float> const& out, std::vector<float> const& in, long lag, long from, long to)
    {
        float worst = 0;
        for (long n = from; n < to; ++n)
            worst = std::max(worst, std::fabs(out[static_cast<size_t>(n)] - in[static_cast<size_t>(n - lag)]));
        return worst;
    }
};

TEST_F(DelayObjectTest, DefaultsAndClippedCounts)
{
    t_object* x = New("vorn.delay~");
    EXPECT_EQ(maxhost::NumInlets(x), 8);
    EXPECT_EQ(maxhost::NumOutlets(x), 8);
    EXPECT_EQ(Floats(x, "delays"), (std::vector<float>(8, 0.f)));
    EXPECT_FLOAT_EQ(Floats(x, "interpolationtime")[0], 30.f);
    EXPECT_EQ(Sym(x, "interpolationmode"), "linear");
    EXPECT_EQ(Assist(x, ASSIST_OUTLET, 7), "output 8");
    // Counts outside 1 to 64 are clipped, not refused.
    EXPECT_EQ(maxhost::NumInlets(New("vorn.delay~ @numchannels 100")), 64);
    EXPECT_EQ(maxhost::NumInlets(New("vorn.delay~ @numchannels 0")), 1);
    maxhost::ClearConsole();
    // Sending the present count again is accepted in silence; only a different count is an error.
    Send(x, "numchannels 8");
    EXPECT_TRUE(Errors(x).empty());
    Send(x, "numchannels 4");
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"could not dynamically change number of channels"}));
}

TEST_F(DelayObjectTest, ChannelsSoundAsTheLinesRunDirectlyAndSettleOnTheirShifts)
{
    // 10 ms is a whole 441 samples, but 20.5 ms is 904.05, so the second channel depends on the
    // interpolation mode as well.
    t_object* x = New("vorn.delay~ @numchannels 2 @delays 10 20.5 @interpolationmode hermite3");
    const long frames = 64 * 100;
    const std::vector<std::vector<float>> input = {Noise(frames, 81), Noise(frames, 82)};
    Recorder* r = Play(x, input, 2, frames, 44100, 64, 100);
    ASSERT_NE(r, nullptr);

    Vorn::MultiDelay lines(2, 300);
    float delays[] = {10, 20.5f};
    lines.SetDelays(delays);
    // The box keeps its default interpolation time of 30 ms, so the lines are given the same.
    lines.SetInterpolationTime(30);
    lines.SetInterpolationMode("hermite3");
    lines.Configure(44100, 64, true);
    // Audio starts at the delays.
    for (unsigned k = 0; k < 2; ++k) lines.GetLine(k).SetDelay(delays[k], true);
    // Process takes plain float pointers and the input is const, so the lines read from a copy.
    std::vector<std::vector<float>> in = input, expected(2, std::vector<float>(frames));
    const short active[] = {1, 1};
    for (long start = 0; start < frames; start += 64) {
        float* ins[] = {in[0].data() + start, in[1].data() + start};
        float* outs[] = {expected[0].data() + start, expected[1].data() + start};
        lines.Process(outs, ins, 64, active);
    }
    for (int c = 0; c < 2; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c]), 1e-6f) << c;
    // 10 ms is exactly 441 samples.
    EXPECT_LT(ShiftError((*r->recorded)[0], input[0], 441, 3000, frames), 1e-4f);
}

TEST_F(DelayObjectTest, ALongerDelayGrowsItsLine)
{
    // The line starts at 50 ms, far too short for the delay of 1000 ms sent below.
    t_object* x = New("vorn.delay~ @numchannels 1 @maxlength 50");
    const long frames = 64 * 1000;
    const std::vector<float> input = Noise(frames, 83);
    Player* p = NewPlayer({input});
    ConnectPlayer(p, x);
    Recorder* r = NewRecorder(1, frames);
    ConnectRecorder(x, r);
    Send(x, "delay 1 1000");
    EXPECT_FLOAT_EQ(Floats(x, "delays")[0], 1000.f);
    Send(x, "delays 1000");
    // The line grows to the delay plus 5 ms.
    EXPECT_FLOAT_EQ(Floats(x, "maxlength")[0], 1005.f);
    ASSERT_TRUE(Start(44100, 64));
    // 1000 vectors are 64000 frames. The comparison starts at 50000, after the 44100 samples of
    // delay have passed, so it covers real signal and not the silence before it.
    engine.Run(1000);
    // 44100 samples in float ms carry a rounding of a few thousandths of a sample.
    EXPECT_LT(ShiftError((*r->recorded)[0], input, 44100, 50000, frames), 1e-2f);
}

// A line never holds a delay longer than its ring: every delay and length is
// limited to what exists, said once, and read back as applied.
TEST_F(DelayObjectTest, DelaysAndLengthsAreLimitedToTheLines)
{
    // The ring size less 65536 and 8 samples, turned into ms at 44.1 kHz, less the 5 ms by which
    // maxlength exceeds a delay that has grown its line.
    const float longest = (float(Vorn::Delay::MaxRingSize) - 65536 - 8) * 1000 / 44100 - 5;
    char text[64];
    // Warnings are compared as whole strings, so the number has to be printed here just as the
    // object prints it, with the six significant digits of %g.
    std::snprintf(text, sizeof text, "%g", longest);
    const std::string atLongest = std::string(text) + " ms (the longest line)";
    struct Case {
        std::vector<std::string> messages;
        float delay, maxlengthAtMost;
        std::string warning;
    };
    // A shorter maxlength cuts a delay already set, while a delay that is too long grows the line
    // as far as it goes. In the last case only the length was changed, so the delay stays 0.
    const Case cases[] = {
        {{"delays 200", "maxlength 50"}, 50, 55, "delays limited to 50 ms (the new maxlength)"},
        {{"delays 1e30"}, longest, longest + 5, "delays limited to " + atLongest},
        {{"delay 1 1e30"}, longest, longest + 5, "delays limited to " + atLongest},
        {{"maxlength 1e30"}, 0, longest, "maxlength limited to " + atLongest},
    };
    for (Case const& c : cases) {
        t_object* x = New("vorn.delay~ @numchannels 1");
        maxhost::ClearConsole();
        for (auto const& m : c.messages) Send(x, m);
        // The tolerance grows with the delay, as float rounding does: 0.051 ms at 50 ms.
        EXPECT_NEAR(Floats(x, "delays")[0], c.delay, 1e-3f * (1 + c.delay)) << c.messages.back();
        EXPECT_LE(Floats(x, "maxlength")[0], c.maxlengthAtMost * 1.0001f) << c.messages.back();
        // The whole list is compared, so a warning given twice fails too.
        EXPECT_EQ(Console(x, maxhost::Level::warn), std::vector<std::string>{c.warning}) << c.messages.back();
        Reset();
    }
    // The click of a 200 ms delay cut to 50 ms is heard at 50 ms.
    t_object* x = New("vorn.delay~ @numchannels 1 @delays 200 @interpolationtime 0");
    Send(x, "maxlength 50");
    // The impulse is at frame 640 and 50 ms are 2205 samples, so it leaves at 2845. An uncut 200
    // ms would put it at 9460, past the 3840 frames recorded.
    Recorder* r = Play(x, {Impulse(64 * 60, 64 * 10)}, 1, 64 * 60, 44100, 64, 60);
    ASSERT_NE(r, nullptr);
    const auto& out = (*r->recorded)[0];
    // Compares magnitudes, so a click of negative sign would be found as well.
    const long peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                      out.begin();
    EXPECT_EQ(peak, 64 * 10 + 2205);
}

// Delays set before audio starts are where the signal starts: an impulse at
// the first frame leaves at the delay, with nothing before it.
TEST_F(DelayObjectTest, DelaysSetBeforeAudioStartsAreWhereTheSignalStarts)
{
    struct Case {
        const char* box;
        const char* message;  // sent after creation, before audio
        long lag;             // samples at 44.1 kHz
    };
    const Case cases[] = {
        {"vorn.delay~ @numchannels 1 @delays 10", "", 441},
        {"vorn.delay~ @numchannels 1", "delays 20", 882},
        {"vorn.doppler~", "", 13230},  // its default, 300 ms
        {"vorn.doppler~ @delay 10", "", 441},
        {"vorn.source~ @delay 10", "", 441},
    };
    for (Case const& c : cases) {
        t_object* x = New(c.box);
        if (*c.message) Send(x, c.message);
        // 220 vectors are 14080 frames, enough for the longest lag in the table, 13230.
        const long frames = 64 * 220;
        Recorder* r = Play(x, {Impulse(frames, 0)}, 1, frames, 44100, 64, 220);
        ASSERT_NE(r, nullptr) << c.box;
        const auto& out = (*r->recorded)[0];
        long peak = 0;
        for (long n = 1; n < frames; ++n)
            if (std::fabs(out[n]) > std::fabs(out[peak])) peak = n;
        EXPECT_NEAR(static_cast<double>(peak), static_cast<double>(c.lag), 1.0) << c.box << " " << c.message;
        // Silence is required only up to 8 frames before the delay, so the samples right next to
        // the click are not judged.
        EXPECT_LT(Energy(out, 0, c.lag - 8), 1e-12) << c.box << " " << c.message;
        // In a silent output the peak search would still return a frame, so the click must also
        // have a real height.
        EXPECT_GT(std::fabs(out[peak]), 0.5f) << c.box << " " << c.message;
        Reset();
    }
}

TEST_F(DelayObjectTest, BadMessagesAreReportedAndChangeNothing)
{
    t_object* x = New("vorn.delay~ @numchannels 2 @delays 5 6");
    // None of these may change a value; the checks after the table still expect what the box was
    // made with.
    ExpectErrors(x, {
        {"delays 1", {"invalid delays message"}},
        {"delays 7 far", {"bad value for attribute delays"}},  // far read as 0 ms
        {"delay 0 10", {"invalid delay index 0"}},
        {"delay 3 10", {"invalid delay index 3"}},
        {"delay 1", {"unknown delay message : 1 "}},
        {"delay 1.5 10", {"unknown delay message : 1.500000 10 "}},
        {"interpolationtime foo", {"bad value for attribute interpolationtime"}},
        {"interpolationtime 1e39", {"invalid interpolationtime message"}},  // was inf: glides jumped
        {"interpolationmode linear nearest", {"invalid interpolationmode message"}},
        {"interpolationmode 7", {"invalid interpolationmode message"}},  // no name: it read as ""
        {"interpolationmode 2.5", {"invalid interpolationmode message"}},
        {"maxlength foo", {"bad value for attribute maxlength"}},
    });
    EXPECT_EQ(Floats(x, "delays"), (std::vector<float>{5, 6}));
    EXPECT_EQ(Sym(x, "interpolationmode"), "linear");
    EXPECT_FLOAT_EQ(Floats(x, "interpolationtime")[0], 30.f);
    // Too few values are refused, but extra ones are dropped: two channels take 1 and -2, and -2
    // becomes 0.
    Send(x, "delays 1 -2 3");
    EXPECT_EQ(Floats(x, "delays"), (std::vector<float>{1, 0}));
    Send(x, "delay 2 -5");
    EXPECT_FLOAT_EQ(Floats(x, "delays")[1], 0.f);
    Send(x, "interpolationmode cubic");
    EXPECT_EQ(Sym(x, "interpolationmode"), "cubic");
}

// An unknown interpolation name is kept as sent and read as linear: say so,
// from a message or from the box, and only once.
TEST_F(DelayObjectTest, UnknownInterpolationModeIsKeptAndWarnedAbout)
{
    const std::string cubic = "unknown interpolationmode cubic: linear interpolation is used";
    // Each row has a box, a message and the warnings expected; with an empty message the warning
    // has to come from the box text. Names are case-sensitive, so Linear is unknown although
    // linear is the default.
    ExpectWarnings({
        {"vorn.delay~", "interpolationmode cubic", {cubic}},
        {"vorn.delay~ @interpolationmode cubic", "", {cubic}},
        {"vorn.delay~", "interpolationmode Linear", {"unknown interpolationmode Linear: linear interpolation is used"}},
        {"vorn.delay~", "interpolationmode hermite3", {}},
        {"vorn.delay~ @interpolationmode nearestXfade", "", {}},
    });
}

TEST_F(DelayObjectTest, DelayChangesDuringAudioAllocateNothingAndClearSilences)
{
    t_object* x = New("vorn.delay~ @numchannels 2 @delays 3 4");
    // A constant input of 1 makes the output easy to judge: 1 once a line has filled, 0 where it
    // is empty.
    Player* p = NewPlayer({std::vector<float>(64 * 200, 1.f), std::vector<float>(64 * 200, 1.f)});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(44100, 64));
    // 20 vectors are 1280 frames, well past the 4 ms (about 176 samples) of the longer delay.
    for (int i = 0; i < 20; ++i) engine.RunOneVectorHere();
    auto* s = Shell(x);
    EXPECT_FLOAT_EQ(s->outs[0][63], 1.f);
    std::size_t allocations = 0;
    for (int i = 0; i < 20; ++i) {
        Send(x, "delay 1 " + std::to_string(5 + i));
        // The scope opens after Send, so only allocations during the audio vector are counted, not
        // those of the message or its string.
        vorntest::AllocationScope scope;
        engine.RunOneVectorHere();
        allocations += scope.Count();
    }
    EXPECT_EQ(allocations, 0u);
    // The second channel is read below because its delay was never moved. Clearing empties the
    // lines but keeps the delays.
    Send(x, "clear");
    engine.RunOneVectorHere();
    EXPECT_FLOAT_EQ(s->outs[1][0], 0.f);  // the line was emptied: 4 ms of silence
    EXPECT_FLOAT_EQ(Floats(x, "delays")[1], 4.f);
}

}  // namespace
}  // namespace signaltest
