// One vector of NaN, infinite, huge or denormal samples on a signal inlet,
// then ordinary noise, across the signal classes.
#include "TestKit.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace testkit;

namespace {

class SignalPoison : public ObjectTest {};

// A Doppler line read a 1e38 vector back, 300 ms later, as 65 infinite
// samples (the interpolation between two such samples overflowed); the
// arithmetic objects and the ambisonic transform passed NaN and inf on.
TEST_F(SignalPoison, NoOutletCarriesANonFiniteSampleAfterABadVector)
{
    const std::vector<std::string> boxes = {
        "vorn.air~", "vorn.ambisonictransform~", "vorn.plus~", "vorn.times~", "vorn.cluster~", "vorn.decoder~", "vorn.delay~", "vorn.doppler~", "vorn.early~", "vorn.eq~",
        "vorn.hlshelf~", "vorn.pan~", "vorn.reverb~", "vorn.shuffle~", "vorn.source~",
        "vorn.vorn~ @numsources 1 @numspeakers 2",
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<char const*, float>> bads = {
        {"nan", std::nanf("")}, {"+inf", inf}, {"-inf", -inf}, {"1e38", 1e38f}, {"denormal", 1e-40f}};
    const long vs = 64, blocks = 44100 / 2 / vs, at = 20;
    for (auto const& box : boxes) {
        for (auto const& bad : bads) {
            Reset();
            t_object* x = Created(box);
            if (!x) continue;
            const long n = maxhost::NumInlets(x), frames = vs * blocks;
            Signals in(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(frames)));
            for (long c = 0; c < n; ++c)
                for (long k = 0; k < frames; ++k) in[c][k] = Signal(c, k);
            for (long k = at * vs; k < (at + 1) * vs; ++k) in[0][k] = bad.second;
            Player* p = NewPlayer(in);
            std::string reason;
            for (long c = 0; c < n; ++c) engine.ConnectSignal(Obj(p), c, x, c, reason);
            long outlets = 0;
            for (long o = 0; o < maxhost::NumOutlets(x); ++o) outlets += maxhost::IsSignalOutlet(x, o);
            Recorder* r = NewRecorder(outlets, frames);
            for (long o = 0, s = 0; o < maxhost::NumOutlets(x); ++o)
                if (maxhost::IsSignalOutlet(x, o)) engine.ConnectSignal(x, o, Obj(r), s++, reason);
            ASSERT_TRUE(Start(44100, vs)) << box;
            for (long b = 0; b < blocks; ++b) engine.RunOneVectorHere();
            long nonFinite = 0;
            for (auto const& channel : *r->recorded)
                for (float v : channel) nonFinite += !std::isfinite(v);
            EXPECT_EQ(nonFinite, 0) << box << " " << bad.first;
        }
    }
}

}  // namespace
