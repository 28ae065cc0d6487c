// vorn.rms~: clocked "rms"/"peak" output against a long-double run of the
// smoother, hand-over of "clear" and time constants, attribute rules.
#include "TestKit.h"

#include "AllocationCounter.h"

#include <cmath>

namespace {

using namespace testkit;

using maxhost::Level;

// The checks convert between milliseconds, vectors and frames with these two numbers, so they must
// match the vector size and rate the engine runs at.
constexpr long kVs = 64;
constexpr double kRate = 44100;

// Level (dB) and peak of source channel c after `frames` samples.
void Reference(long c, long frames, double timeConstant, double& rmsDb, double& peak)
{
    // The factor makes a power decay to a thousandth, or by 30 dB, in timeConstant seconds: with
    // 0.1 that takes 4410 samples.
    const long double a = std::pow(10.0L, -3.0L / (static_cast<long double>(timeConstant) * kRate));
    long double state = 0;
    peak = 0;
    for (long k = 0; k < frames; ++k) {
        const long double s = testkit::Ramp(c, k);
        state = a * state + (1 - a) * s * s;
        peak = std::max(peak, static_cast<double>(std::fabs(s)));
    }
    // The added 1e-6 keeps the logarithm defined for silence and sets the floor: a state of 0
    // gives -60 dB.
    rmsDb = 10 * std::log10(1e-6 + static_cast<double>(state));
}

// First vector boundary at or after t ms.
long Boundary(double ms)
{
    // 100 ms is 4410 samples or 68.9 vectors, so the result is 69. Taking off 1e-9 keeps a time
    // that lies exactly on a boundary from being rounded up by floating-point error.
    return static_cast<long>(std::ceil(ms * kRate / (1000.0 * kVs) - 1e-9));
}

class RmsTest : public testkit::ObjectTest {};

TEST_F(RmsTest, RunningMeterSendsLevelsEveryHalfTimeConstant)
{
    t_object* src = NewSource(2);
    t_object* rms = New("vorn.rms~ @numchannels 2 @timeconstant 0.2");
    ASSERT_TRUE(rms);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(rms, gensym("metro"))), 100.f);
    auto& out = Tap(rms, 0);
    Connect(src, rms, 2);
    Start({src, rms});
    engine.Schedule(0, [=] { maxhost::SendMessageText(rms, 0, "int 1"); });
    engine.Run(Boundary(350));
    engine.Stop();
    // Half of 0.2 s gives a period of 100 ms, so a 350 ms run holds three outputs of two messages
    // each. The assertion also guards the indexing of out below.
    ASSERT_EQ(out.size(), 6u);  // at 100, 200 and 300 ms
    long frames = 0;
    for (size_t m = 0; m < out.size(); m += 2) {
        EXPECT_EQ(out[m].rfind("rms ", 0), 0u) << out[m];
        EXPECT_EQ(out[m + 1].rfind("peak ", 0), 0u) << out[m + 1];
        // For m = 2 the reference covers Boundary(200) = 138 vectors, or 8832 frames. It starts
        // from frame 0 for each output, because sending is not expected to restart the meters.
        frames = Boundary(100.0 * static_cast<double>(m / 2 + 1)) * kVs;
        const auto levels = testkit::Floats(out[m]);
        const auto peaks = testkit::Floats(out[m + 1]);
        ASSERT_EQ(levels.size(), 2u);
        ASSERT_EQ(peaks.size(), 2u);
        for (long c = 0; c < 2; ++c) {
            double db, peak;
            Reference(c, frames, 0.2, db, peak);
            EXPECT_NEAR(levels[static_cast<size_t>(c)], db, 1e-3) << out[m];
            EXPECT_NEAR(peaks[static_cast<size_t>(c)], peak, 1e-5) << out[m + 1];
        }
    }
    // The attributes hold the last output.
    float stored[2];
    ASSERT_EQ(object_attr_getfloat_array(rms, gensym("rms"), 2, stored), 2);
    EXPECT_NEAR(stored[1], testkit::Floats(out[4])[1], 1e-4);
}

TEST_F(RmsTest, TimeConstantFromTheBoxReachesTheMeters)
{
    struct Case {
        const char* box;
        float timeConstant;
        float metro;
    };
    // The expected metro is 500 times the time constant, which is half of it in milliseconds. A
    // time constant of 0 must come back as 0.001, hence 0.5 in the last case.
    const Case cases[] = {{"vorn.rms~ @timeconstant 0.5", 0.5f, 250.f},
                          {"vorn.rms~", 0.1f, 50.f},
                          {"vorn.rms~ @timeconstant 0", 0.001f, 0.5f}};
    for (const Case& c : cases) {
        t_object* src = NewSource(1);
        t_object* rms = New(c.box);
        ASSERT_TRUE(rms) << c.box;
        EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(rms, gensym("timeconstant"))), c.timeConstant);
        EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(rms, gensym("metro"))), c.metro);
        auto& out = Tap(rms, 0);
        Connect(src, 0, rms, 0);
        Run({src, rms}, 40);
        // No "int 1" was sent, so the bang alone has to account for the two messages.
        Send(rms, "bang");
        ASSERT_EQ(out.size(), 2u) << c.box;
        double db, peak;
        Reference(0, 40 * kVs, c.timeConstant, db, peak);
        EXPECT_NEAR(testkit::Floats(out[0])[0], db, 1e-3) << c.box;
    }
}

TEST_F(RmsTest, ClearBangAndStop)
{
    t_object* src = NewSource(2);
    t_object* rms = New("vorn.rms~ @numchannels 2");
    auto& out = Tap(rms, 0);
    Send(rms, "int 0");  // stopped already: nothing
    EXPECT_TRUE(out.empty());
    Send(rms, "bang");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "rms -60 -60");
    EXPECT_EQ(out[1], "peak 0 0");
    Connect(src, 0, rms, 0);
    Start({src, rms});
    engine.Run(10);
    // The clear falls between two runs of ten vectors, so frames 0 to 639 must drop out of the
    // peak and 640 to 1279 count.
    engine.Schedule(0, [=] { maxhost::SendMessageText(rms, 0, "clear"); });
    engine.Run(10);
    engine.Stop();
    Send(rms, "bang");
    ASSERT_EQ(out.size(), 4u);
    // Channel 1 is silent after "clear" and channel 2 (unconnected) stays so.
    double db, peak;
    const auto levels = testkit::Floats(out[2]);
    const auto peaks = testkit::Floats(out[3]);
    // The source plays on after the clear, so its level has to leave the -60 dB floor again.
    EXPECT_GT(levels[0], -60.f);
    EXPECT_FLOAT_EQ(levels[1], -60.f);
    EXPECT_FLOAT_EQ(peaks[1], 0.f);
    // The peak was held from the clear on: only the last ten vectors count.
    Reference(0, 20 * kVs, 0.1, db, peak);
    float maxLater = 0.f;
    for (long k = 10 * kVs; k < 20 * kVs; ++k) maxLater = std::max(maxLater, testkit::Ramp(0, k));
    EXPECT_FLOAT_EQ(peaks[0], maxLater);
    // "int 1" then "int 0" before the first output: nothing is sent.
    Start({src, rms});
    engine.Schedule(engine.BlocksDone() * 0.0, [=] {
        maxhost::SendMessageText(rms, 0, "int 1");
        maxhost::SendMessageText(rms, 0, "int 0");
    });
    // 200 ms is four periods of the default 50 ms, so a metro left running would add to the four
    // messages already logged.
    engine.Run(Boundary(200));
    engine.Stop();
    EXPECT_EQ(out.size(), 4u);
}

TEST_F(RmsTest, AttributeRulesAndStatus)
{
    t_object* rms = New("vorn.rms~ @numchannels 100");
    ASSERT_TRUE(rms);
    // A request for 100 channels has to be limited to 64, and the later attempt to change it must
    // leave that value alone.
    EXPECT_EQ(object_attr_getlong(rms, gensym("numchannels")), 64);
    Send(rms, "numchannels 3");
    EXPECT_TRUE(Posted(rms, Level::error, "could not dynamically change number of channels"));
    EXPECT_EQ(object_attr_getlong(rms, gensym("numchannels")), 64);
    Send(rms, "timeconstant 0.1");
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(rms, gensym("metro"))), 50.f);
    Send(rms, "metro 7");  // not settable from the patch
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(rms, gensym("metro"))), 50.f);
    Send(rms, "postdspstatus");
    EXPECT_TRUE(Posted(rms, Level::post, "dsp processing is enabled"));
    engine.SetDisabled(rms, true);
    Send(rms, "postdspstatus");
    EXPECT_TRUE(Posted(rms, Level::post, "dsp processing is muted"));
}

TEST_F(RmsTest, PerformAllocatesNothing)
{
    t_object* src = NewSource(4);
    t_object* rms = New("vorn.rms~ @numchannels 4");
    for (long c = 0; c < 4; ++c) Connect(src, c, rms, c);
    Start({src, rms});
    engine.RunOneVectorHere();
    // Both messages go out before counting starts, so what sending them allocates is left out, yet
    // the first vector counted is the first to run after them.
    Send(rms, "clear");
    Send(rms, "timeconstant 0.3");
    vorntest::AllocationScope scope;
    for (int i = 0; i < 8; ++i) engine.RunOneVectorHere();
    EXPECT_EQ(scope.Count(), 0u);
    engine.Stop();
}

}  // namespace
