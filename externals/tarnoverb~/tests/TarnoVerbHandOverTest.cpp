// Changes from the scheduler and the main thread while the audio thread runs
// tarnoverb~: the hand-over must keep them apart (ThreadSanitizer runs this
// test), and the last change of each parameter must be the one heard.
#include "maxapi/MaxHost.h"

#include "TestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarnoverbtest {
namespace {

using testkit::Noise;
using testkit::Player;
using testkit::Recorder;

TEST(TarnoVerbHandOver, MessagesFromOtherThreadsReachTheAudioThreadSafely)
{
    testkit::SetUpHost();
    const long frames = 64 * 400;
    std::string reason;
    t_object* x = maxhost::NewObjectFromText("tarnoverb~ @numsources 2 @numspeakers 4 @numinternals 8", reason);
    ASSERT_NE(x, nullptr) << reason;
    auto* p = reinterpret_cast<Player*>(maxhost::NewObjectFromText("testkit.player~ 2", reason));
    auto* r = reinterpret_cast<Recorder*>(maxhost::NewObjectFromText("testkit.recorder~ 4", reason));
    std::vector<std::vector<float>> signals = {Noise(frames, 3), Noise(frames, 4)};
    std::vector<std::vector<float>> recorded(4, std::vector<float>(frames));
    p->signals = &signals;
    r->recorded = &recorded;

    maxhost::Engine engine;
    for (long c = 0; c < 2; ++c) ASSERT_TRUE(engine.ConnectSignal(reinterpret_cast<t_object*>(p), c, x, c, reason));
    for (long c = 0; c < 4; ++c) ASSERT_TRUE(engine.ConnectSignal(x, c, reinterpret_cast<t_object*>(r), c, reason));
    ASSERT_TRUE(engine.Start({reinterpret_cast<t_object*>(p), x, reinterpret_cast<t_object*>(r)}, 44100, 64, reason))
        << reason;

    // The scheduler thread changes the room every few blocks...
    const char* timed[] = {"reverb tr0 3", "early start 50", "cluster 0 -6 0 0 300 3000", "source 1 aed 40 0 3",
                           "speakers aed 45 0 1 135 0 1 -135 0 1 -45 0 1", "reverb modaldensity 2", "clear",
                           "direct -3 0 0 -6 200 6000", "early_width 120", "reverb gain -10"};
    double t = 1.0;
    for (int round = 0; round < 3; ++round)
        for (const char* m : timed) {
            engine.Schedule(t, [x, m] { maxhost::SendMessageText(x, 0, m); });
            t += 7.0;
        }
    // ...and the main thread moves the second source between blocks.
    engine.Run(frames / 64, [x](long block) {
        if (block % 5 == 0)
            maxhost::SendMessageText(x, 0, "source 2 aed " + std::to_string(block % 360) + " 0 2");
    });
    engine.Stop();

    double energy = 0;
    for (auto const& c : recorded)
        for (float v : c) {
            ASSERT_TRUE(std::isfinite(v));
            energy += double(v) * v;
        }
    EXPECT_GT(energy, 0.0);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(x, gensym("gain"))), -10.0f);
    for (t_object* o : {x, reinterpret_cast<t_object*>(p), reinterpret_cast<t_object*>(r)}) maxhost::FreeObject(o);
}

}  // namespace
}  // namespace tarnoverbtest
