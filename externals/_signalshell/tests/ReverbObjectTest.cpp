// vorn.reverb~: parameters and line delays against Vorn::Reverb run directly.
#include "SignalObjectTest.h"

#include "room/VornReverb.h"

#include <memory>

namespace signaltest {
namespace {

// Checks vorn.reverb~ boxes against a Vorn::Reverb that Reference sets up and runs over the same
// input. The audio tests compare the two from the first sample, so channel count, rate, vector
// size and decay time must agree on both sides. The other tests send messages and read attributes,
// console errors and box notifications to see which values are clipped, refused or reset. The last
// one steps the engine vector by vector to show that clear silences the network.
class ReverbObjectTest : public SignalObjectTest {
protected:
    // The network as the object configures it: air absorption off by default.
    static std::vector<std::vector<float>> Reference(unsigned channels, float rate, long n, float tr0,
                                                     std::vector<std::vector<float>> const& input)
    {
        // The network is created for 44100 whatever rate is tested; the real rate arrives through
        // Configure, after the parameters are set.
        std::unique_ptr<Vorn::Reverb> reverb(Vorn::Reverb::Create(channels, 44100));
        Vorn::ReverbDspParameters p;
        p.decayTime = tr0;
        reverb->SetParameters(p);
        reverb->UseAirAbsorption(false);
        reverb->SetAirAbsorptionRolloffFrequency(10000);
        reverb->SetInfinite(false);
        reverb->Configure(rate, static_cast<unsigned>(n), true);
        const size_t frames = input[0].size();
        std::vector<std::vector<float>> in = input, out(channels, std::vector<float>(frames));
        // The frame count must be a multiple of n, since each step processes n full samples and a
        // shorter last block would run past the buffers.
        for (size_t start = 0; start < frames; start += static_cast<size_t>(n)) {
            std::vector<float*> ins, outs;
            for (unsigned c = 0; c < channels; ++c) {
                ins.push_back(in[c].data() + start);
                outs.push_back(out[c].data() + start);
            }
            reverb->Process(outs.data(), ins.data(), static_cast<unsigned long>(n));
        }
        return out;
    }
};

TEST_F(ReverbObjectTest, DefaultBoxSoundsAsTheNetworkWithItsOwnDelays)
{
    t_object* x = New("vorn.reverb~");
    EXPECT_EQ(maxhost::NumInlets(x), 8);
    EXPECT_EQ(maxhost::NumOutlets(x), 8);
    EXPECT_EQ(LongAttr(x, "air"), 0);
    // A fresh network with the same channel count and creation rate supplies the expected default
    // delays, so no delay values are written out here. GetDelays fills one float per channel,
    // hence the 8 slots.
    std::unique_ptr<Vorn::Reverb> own(Vorn::Reverb::Create(8, 44100));
    std::vector<float> delays(8);
    own->GetDelays(delays.data());
    EXPECT_EQ(Floats(x, "delays"), delays);

    std::vector<std::vector<float>> input(8, std::vector<float>(4096, 0.f));
    // Only channels 0 and 3 get a signal. Channel 2 has silent input, so the level required of its
    // output at the end must come through the coupling between the lines.
    input[0] = Impulse(4096);
    input[3] = Noise(4096, 9, 0.1f);
    Recorder* r = Play(x, input, 8, 4096, 44100, 64, 64);
    ASSERT_NE(r, nullptr);
    // 1.995 is the decay time of a box created without tr0, the value that bang restores in the
    // message test.
    auto expected = Reference(8, 44100, 64, 1.995f, input);
    for (int c = 0; c < 8; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c]), 1e-5f) << c;
    EXPECT_GT(Rms((*r->recorded)[2]), 1e-4f);
}

TEST_F(ReverbObjectTest, BoxDecayTimeIsUsedFromTheFirstVector)
{
    t_object* x = New("vorn.reverb~ @numchannels 4 @tr0 3");
    EXPECT_FLOAT_EQ(Floats(x, "tr0")[0], 3.f);
    std::vector<std::vector<float>> input(4, std::vector<float>(2048, 0.f));
    input[1] = Impulse(2048);
    Recorder* r = Play(x, input, 4, 2048, 48000, 128, 16);
    ASSERT_NE(r, nullptr);
    // The comparison starts at the first sample, so a decay time taken up only after some vectors
    // would show as a difference.
    auto expected = Reference(4, 48000, 128, 3.f, input);
    for (int c = 0; c < 4; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c]), 1e-5f) << c;
}

TEST_F(ReverbObjectTest, MessagesSetParametersThroughTheirRanges)
{
    t_object* x = New("vorn.reverb~ @numchannels 4");
    t_object* box = maxhost::BoxOf(x);
    struct Case {
        char const* message;
        char const* attribute;
        std::vector<float> expected;
    };
    // The cases share one box and run in order. times 100 2 3 0.5 9 clips tr0 to 50 and takes trm
    // from its third value. freq 300 and freq a b lack two usable numbers, so fl and fh keep the
    // 8000 and 250 set just before. An empty expected list means the result is checked after the
    // loop, with a tolerance.
    const Case cases[] = {
        {"times 100 2 3 0.5 9", "tr0", {50}},  {"times 100 2 3 0.5 9", "trm", {3}},
        {"freq 10 30000", "fl", {20}},         {"freq 10 30000", "fh", {20000}},
        {"freqs 8000 250", "fl", {8000}},      {"freqs 8000 250", "fh", {250}},
        {"freq 300", "fl", {8000}},            {"freq a b", "fh", {250}},
        {"delay 1 -5", "delays", {}},          {"gain 40", "gain", {30}},
    };
    for (Case const& c : cases) {
        Send(x, c.message);
        if (!c.expected.empty()) {
            EXPECT_EQ(Floats(x, c.attribute), c.expected) << c.message;
        }
    }
    // Line limits as the network applies them: 64 samples, 1500 ms.
    EXPECT_NEAR(Floats(x, "delays")[0], 64000.f / 44100.f, 1e-4f);
    Send(x, "delay 2 2000");
    EXPECT_FLOAT_EQ(Floats(x, "delays")[1], 1500.f);
    const long before = maxhost::BoxNotificationCount(box);
    // Bang sends a single notification here and restores tr0 and fh, which the cases had moved to
    // 50 and 250.
    Send(x, "bang");
    EXPECT_EQ(maxhost::BoxNotificationCount(box), before + 1);
    EXPECT_FLOAT_EQ(Floats(x, "tr0")[0], 1.995f);
    EXPECT_FLOAT_EQ(Floats(x, "fh")[0], 8000.f);
    EXPECT_FLOAT_EQ(Floats(x, "delays")[1], 1500.f);  // bang keeps the delays
    // The console is not cleared in this test, so this covers every message above: clipped values
    // and the ignored freq messages post no error.
    EXPECT_TRUE(Errors(x).empty());
}

TEST_F(ReverbObjectTest, BadValuesArePostedAndChangeNothing)
{
    // Delays in the box text come before any numchannels, so there is no network yet to take them;
    // the box reports this and keeps its default delays.
    t_object* x = New("vorn.reverb~ @delays 10 20 30 40 50 60 70 80");
    EXPECT_TRUE(HasError(x, "couldnt set delays because reverb is not yet initialized. numchannels should be the first attribute"));
    const auto delays = Floats(x, "delays");
    EXPECT_NE(delays[0], 10.f);
    t_object* box = maxhost::BoxOf(x);
    const long notifications = maxhost::BoxNotificationCount(box);
    // Delay indices count from 1, so 0 and 9 both fall outside 8 channels, and 1.5 is not an index
    // at all. 1e39 becomes inf as a float and is refused in both the single and the list form.
    ExpectErrors(x, {
        {"times 1 2 3", {"unknown times message : 1 2 3 "}},
        {"delay 0 10", {"invalid delay index 0"}},
        {"delay 9 10", {"invalid delay index 9"}},
        {"delay 1.5 10", {"unknown delay message : 1.500000 10 "}},
        {"delays 1 2 3", {"Wrong number of delays"}},
        {"delays 10 20 30 40 50 60 70 far", {"bad value for attribute delays"}},
        {"delays 10 20 30 40 50 60 70 1e39", {"bad value for attribute delays"}},
        {"delay 1 1e39", {"unknown delay message : 1 inf "}},
        {"numchannels 4", {"could not dynamically change number of channels"}},
        {"tr0 foo", {"bad value for attribute tr0"}},
        {"trh loud", {"bad value for attribute trh"}},
    });
    EXPECT_EQ(Floats(x, "delays"), delays);
    EXPECT_FLOAT_EQ(Floats(x, "tr0")[0], 1.995f);
    // The processor is asked as well as the attribute, since a refused value must reach neither of
    // them.
    EXPECT_FLOAT_EQ(static_cast<Vorn::Reverb*>(Shell(x)->processor)->GetDecayTime(), 1.995f);
    EXPECT_EQ(maxhost::NumInlets(x), 8);
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications);
}

TEST_F(ReverbObjectTest, ClearEmptiesTheNetwork)
{
    t_object* x = New("vorn.reverb~ @numchannels 2 @tr0 5");
    Player* p = NewPlayer({Impulse(64), std::vector<float>(64, 0.f)});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(44100, 64));
    auto* s = Shell(x);
    auto loudness = [s] {
        float loudest = 0;
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 64; ++i) loudest = std::max(loudest, std::fabs(s->outs[k][i]));
        return loudest;
    };
    float loudest = 0;
    // 200 vectors of 64 samples are about 290 ms at 44100, time for the impulse to come out of the
    // delay lines.
    for (int i = 0; i < 200; ++i) {
        engine.RunOneVectorHere();
        loudest = std::max(loudest, loudness());
    }
    // Without sound before the clear, the zeros checked after it would prove nothing.
    EXPECT_GT(loudest, 0.f);
    Send(x, "clear");
    vorntest::AllocationScope scope;
    for (int i = 0; i < 10; ++i) {
        engine.RunOneVectorHere();
        // The comparison is with exact zero: even a faint remainder of the 5 second decay would
        // fail.
        EXPECT_EQ(loudness(), 0.f);
    }
    EXPECT_EQ(scope.Count(), 0u);
    EXPECT_FLOAT_EQ(Floats(x, "tr0")[0], 5.f);
}

}  // namespace
}  // namespace signaltest
