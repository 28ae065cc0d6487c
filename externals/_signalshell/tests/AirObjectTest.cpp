// vorn.air~ (and the unconnected-inlet rule it shares with vorn.doppler~):
// the distance law against Vorn::AirAbsorption and its closed form.
#include "SignalObjectTest.h"

#include "room/VornSource.h"

#include <cmath>

namespace signaltest {
namespace {

// Feeds an object from a player and records its output, at 44100 Hz in vectors of 64, the block
// size the reference filter below also uses.
class AirObjectTest : public SignalObjectTest {
protected:
    static std::vector<float> Sine(long frames, double hz, double rate)
    {
        std::vector<float> v(static_cast<size_t>(frames));
        for (long n = 0; n < frames; ++n) v[static_cast<size_t>(n)] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * n / rate));
        return v;
    }

    std::vector<float> RunObject(t_object* x, std::vector<float> const& input)
    {
        Player* p = NewPlayer({input});
        ConnectPlayer(p, x);
        Recorder* r = NewRecorder(1, static_cast<long>(input.size()));
        ConnectRecorder(x, r);
        if (!Start(44100, 64)) return {};
        // Only whole vectors are run: 2048 samples give 32 of them, and a length that is no
        // multiple of 64 would lose its tail.
        engine.Run(static_cast<long>(input.size()) / 64);
        return (*r->recorded)[0];
    }
};

TEST_F(AirObjectTest, DistanceLawAgainstTheFilterAndItsHighBandLoss)
{
    struct Case {
        char const* box;
        float distance;
        double loss20k;  // dB at 20 kHz, about the high-band gain when the rolloff is far below
    };
    // The loss is -0.002 times the squared rolloff in kHz times the distance. At 10 kHz and 100
    // that is -0.002 * 100 * 100 = -20 dB, at 5 kHz and 50 it is -2.5 dB. Distances of 150 and -5
    // check the limits 100 and 0.
    const Case cases[] = {
        {"vorn.air~", 0, 0},
        {"vorn.air~ @distance 100", 100, -20},
        {"vorn.air~ @distance 150", 100, -20},
        {"vorn.air~ @distance -5", 0, 0},
        {"vorn.air~ @distance 50 @rolloff 5000", 50, -0.002 * 25 * 50},
    };
    for (Case const& c : cases) {
        t_object* x = New(c.box);
        EXPECT_FLOAT_EQ(Floats(x, "distance")[0], c.distance) << c.box;
        // Read back from the object, so the reference filter gets the box's default where the case
        // names no rolloff.
        const float rolloff = Floats(x, "rolloff")[0];
        const std::vector<float> noise = Noise(64 * 32, 111);
        auto out = RunObject(x, noise);
        Vorn::AirAbsorption air;
        // The reference is given its parameters before Configure, the order in which a box's
        // attributes reach the processor.
        air.SetDistance(c.distance);
        air.SetRolloffFrequency(rolloff);
        air.Configure(44100, 64, true);
        std::vector<float> in = noise, expected(noise.size());
        const short active[] = {1};
        for (size_t start = 0; start < noise.size(); start += 64) {
            float* i = in.data() + start;
            float* o = expected.data() + start;
            air.Process(&o, &i, 64, active);
        }
        EXPECT_LT(MaxAbsDifference(out, expected), 1e-6f) << c.box;
        Reset();

        t_object* y = New(c.box);
        const std::vector<float> high = Sine(64 * 64, 20000, 44100);
        auto filtered = RunObject(y, high);
        // Input and output levels are measured alike, so the sine's amplitude of 0.5 cancels and
        // only the filter's gain remains.
        const double loss = 20 * std::log10(Rms(filtered, 2048) / Rms(high, 2048));
        EXPECT_NEAR(loss, c.loss20k, 2.0) << c.box;
        Reset();
    }
}

TEST_F(AirObjectTest, RolloffIsStoredAsSentAndBangRestoresBoth)
{
    t_object* x = New("vorn.air~ @rolloff 20000");
    EXPECT_FLOAT_EQ(Floats(x, "rolloff")[0], 20000.f);
    ASSERT_TRUE(Start(44100, 64));
    // Parameters are applied at the start of a vector, so one has to run before the processor is
    // inspected.
    engine.RunOneVectorHere();
    auto* air = static_cast<Vorn::AirAbsorption*>(Shell(x)->processor);
    // The filter's limit is the rate divided by the square root of 10, about 13946 Hz here, while
    // the attribute still reads the 20000 that was sent.
    EXPECT_NEAR(air->GetParameters().freqHigh, 44100 / std::sqrt(10.0), 0.01);
    t_object* box = maxhost::BoxOf(x);
    const long notifications = maxhost::BoxNotificationCount(box);
    Send(x, "distance 30");
    Send(x, "bang");
    // The count was taken before both messages, so the three notifications cover "distance 30" and
    // "bang" together.
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications + 3);
    EXPECT_FLOAT_EQ(Floats(x, "distance")[0], 0.f);
    EXPECT_FLOAT_EQ(Floats(x, "rolloff")[0], 10000.f);
    Send(x, "dump");
    EXPECT_EQ(Lines(x).back(), "no dump outlet");
}

// The box's rolloff reaches the processor before the host's rate is known;
// it must be limited by that rate, not by the default one it met first.
TEST_F(AirObjectTest, BoxRolloffIsLimitedByTheHostsRate)
{
    t_object* x = New("vorn.air~ @rolloff 20000 @distance 10");
    ASSERT_TRUE(Start(96000, 64));
    engine.RunOneVectorHere();
    auto* air = static_cast<Vorn::AirAbsorption*>(Shell(x)->processor);
    // At 96000 Hz the limit is about 30358 Hz, so 20000 must pass unchanged; a limit kept from
    // 44100 Hz would show about 13946.
    EXPECT_FLOAT_EQ(air->GetParameters().freqHigh, 20000.f);
    // -0.002 * 20 * 20 * 10 is -8 dB, which also shows that the gain follows the unlimited
    // rolloff.
    EXPECT_NEAR(air->GetParameters().gainHigh, -0.002 * 20 * 20 * 10, 1e-3);
}

TEST_F(AirObjectTest, AnUnconnectedInletGivesSilenceNotTheVectorsOldContents)
{
    for (char const* box : {"vorn.air~ @distance 10", "vorn.doppler~ @delay 1"}) {
        t_object* x = New(box);
        ASSERT_TRUE(Start(44100, 64));
        // No player is connected, so the inlet's flag is 0. The ones can be written only after
        // Start, once "dsp" has stored the output vector.
        auto* s = Shell(x);
        for (int i = 0; i < 64; ++i) s->outs[0][i] = 1.f;  // what another object left there
        engine.RunOneVectorHere();
        // Compared with exactly 0: a single leftover 1 among the 64 samples would fail.
        EXPECT_EQ(Rms(std::vector<float>(s->outs[0], s->outs[0] + 64)), 0.f) << box;
        Reset();
    }
}

}  // namespace
}  // namespace signaltest
