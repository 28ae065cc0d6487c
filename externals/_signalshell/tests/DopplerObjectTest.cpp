// vorn.doppler~: the gliding delay against Vorn::Doppler and a plain shift.
#include "SignalObjectTest.h"

#include "room/VornSource.h"

#include <cmath>

namespace signaltest {
namespace {

class DopplerObjectTest : public SignalObjectTest {};

TEST_F(DopplerObjectTest, DelayGlidesAsTheProcessorAndSettlesOnTheShift)
{
    t_object* x = New("vorn.doppler~ @delay 10");
    EXPECT_EQ(Assist(x, ASSIST_INLET, 0), "input 1");
    const long frames = 64 * 690;
    const std::vector<float> input = Noise(frames, 71);
    Player* p = NewPlayer({input});
    ConnectPlayer(p, x);
    ASSERT_TRUE(Start(44100, 64));

    Vorn::Doppler doppler;
    doppler.SetPreciseGlide(true);
    doppler.SetDelay(10);
    doppler.Configure(44100, 64, true);
    std::vector<float> out(static_cast<size_t>(frames)), expected(static_cast<size_t>(frames));
    std::vector<float> in = input;
    const short active[] = {1};
    for (long start = 0; start < frames; start += 64) {
        if (start == 64 * 300) {  // a jump down, heard as a glide
            Send(x, "delay 2");
            doppler.SetDelay(2);
        }
        engine.RunOneVectorHere();
        std::copy(Shell(x)->outs[0], Shell(x)->outs[0] + 64, out.begin() + start);
        float* i = in.data() + start;
        float* o = expected.data() + start;
        doppler.Process(&o, &i, 64, active);
    }
    // Sample for sample the processor's glide, after the first vector (where
    // the line's start-up differs slightly).
    EXPECT_LT(MaxAbsDifference(out, expected, 64), 1e-6f);
    // Long after the jump the delay has settled on 2 ms: about 88 samples.
    long best = 0;
    double bestError = 1e30;
    for (long lag = 80; lag < 100; ++lag) {
        double error = 0;
        for (long n = 40000; n < 44000; ++n) error += std::fabs(out[static_cast<size_t>(n)] - input[static_cast<size_t>(n - lag)]);
        if (error < bestError) {
            bestError = error;
            best = lag;
        }
    }
    EXPECT_NEAR(static_cast<double>(best), 88.2, 1.0);
}

TEST_F(DopplerObjectTest, LongGlidesEndOnTheDelayAtHighRates)
{
    // 10 -> 290 ms at 192 kHz: the delay used to stay 40 samples short.
    for (char const* box : {"vorn.doppler~ @delay 10", "vorn.source~ @air 0 @delay 10"}) {
        t_object* x = New(box);
        const long vectors = 3 * 192000 / 64, shift = 55680;
        const std::vector<float> input = Noise(vectors * 64, 73);
        Player* p = NewPlayer({input});
        ConnectPlayer(p, x, 1);
        Recorder* r = NewRecorder(1, vectors * 64);
        ConnectRecorder(x, r, 1);
        ASSERT_TRUE(Start(192000, 64));
        engine.Run(vectors / 6);
        Send(x, "delay 290");
        engine.Run(vectors - vectors / 6);
        const std::vector<float>& out = (*r->recorded)[0];
        float error = 0;
        for (long n = vectors * 64 - 9600; n < vectors * 64; ++n)
            error = std::max(error, std::fabs(out[size_t(n)] - input[size_t(n - shift)]));
        // 290 x 192000 x 0.001f is 55680 within a float's last place, which
        // the interpolation shows on noise as about 0.004.
        EXPECT_LT(error, 0.02f) << box;
        Reset();
    }
}

TEST_F(DopplerObjectTest, DefaultIsTheLongestDelayAndValuesAreClipped)
{
    t_object* x = New("vorn.doppler~");
    EXPECT_FLOAT_EQ(Floats(x, "delay")[0], 300.f);
    Send(x, "delay 400");
    EXPECT_FLOAT_EQ(Floats(x, "delay")[0], 300.f);
    Send(x, "delay -5");
    EXPECT_FLOAT_EQ(Floats(x, "delay")[0], 0.f);
    t_object* box = maxhost::BoxOf(x);
    const long notifications = maxhost::BoxNotificationCount(box);
    Send(x, "delay");
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications);
    EXPECT_TRUE(Errors(x).empty());
}

}  // namespace
}  // namespace signaltest
