// A scene of 4 sources in 2 rooms rendered to loudspeakers (VBAP and 3-D
// order-3 HOA) and to headphones: an impulse from each source must arrive
// where it should, after its propagation delay, followed by its early
// reflections and its room's tail.
#include "RendererTestSupport.h"

#include "geometry/VornDefaultLayouts.h"
#include "room/VornDefaultParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Vorn;
using namespace vorntest;

namespace {

constexpr float kRate = 48000.0f;
constexpr unsigned int kBlock = 256;
constexpr unsigned int kImpulseAt = 24000;  // after the voices have faded in
constexpr unsigned int kLength = 72000;

unsigned int ms(float t) { return static_cast<unsigned int>(std::lround(t * kRate / 1000.0f)); }

struct SceneCase {
    char const* name;
    Pan::Type pan;
    unsigned int numPan;
    Decoder::Type decoder;
    std::vector<CartesianVector> speakers;
    // Expected output (loudspeaker or ear) of the direct sound of each source.
    std::function<unsigned int(unsigned int source)> expectedOutput;
};

// Sources at 3 m in the directions of loudspeakers 1, 3, 5, 7 of an octagon.
CartesianVector sourcePosition(unsigned int i)
{
    CartesianVector const d = Speakers::octo[2 * i + 1];
    return CartesianVector(3.0f * d.x, 3.0f * d.y, 3.0f * d.z);
}

std::vector<CartesianVector> octagon() { return std::vector<CartesianVector>(Speakers::octo, Speakers::octo + 8); }

// Three rings of eight for the HOA decoder, the middle one the octagon.
std::vector<CartesianVector> threeRings()
{
    std::vector<CartesianVector> s;
    for (float el : {-35.0f, 0.0f, 35.0f})
        for (unsigned int k = 0; k < 8; ++k) {
            CartesianVector const d = Speakers::octo[k];
            float const c = std::cos(el * float(M_PI) / 180.0f), z = std::sin(el * float(M_PI) / 180.0f);
            s.emplace_back(d.x * c, d.y * c, z);
        }
    return s;
}

unsigned int argmaxEnergy(Signals const& out, unsigned int from, unsigned int to)
{
    unsigned int best = 0;
    for (unsigned int c = 1; c < out.size(); ++c)
        if (energy(out[c], from, to) > energy(out[best], from, to))
            best = c;
    return best;
}

double totalEnergy(Signals const& out, unsigned int from, unsigned int to)
{
    double e = 0.0;
    for (auto const& x : out)
        e += energy(x, from, to);
    return e;
}

class SceneRender : public testing::TestWithParam<int> {};

std::vector<SceneCase> cases()
{
    std::vector<SceneCase> c;
    c.push_back({"vbap", Pan::vbap2d, 8, Decoder::Null, octagon(), [](unsigned int i) { return 2 * i + 1; }});
    c.push_back({"hoa3d", Pan::hoa3d, 16, Decoder::HOA3D, threeRings(), [](unsigned int i) { return 8 + 2 * i + 1; }});
    // Binaural (y ahead, x to the right): sources 0 and 2 are ahead and
    // behind (both ears alike), source 1 on the right, source 3 on the left.
    c.push_back({"binaural", Pan::binaural, 2, Decoder::Null, {}, [](unsigned int i) { return i == 1 ? 1u : 0u; }});
    return c;
}

} // namespace

TEST_P(SceneRender, ImpulseFromEachSourceArrivesWithDelayEarlyPatternAndTail)
{
    SceneCase const c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    unsigned int const numSpeakers = c.speakers.empty() ? 2 : static_cast<unsigned int>(c.speakers.size());
    for (unsigned int src = 0; src < 4; ++src) {
        SCOPED_TRACE(testing::Message() << "source " << src);
        VornalizerThreadSafe ts(4, numSpeakers, 8, 2, c.pan, c.numPan, c.decoder, 1, Vornalizer::AllSourcesAreMono,
                                nullptr, 0);
        ts.Configure(kRate, kBlock, true);
        if (!c.speakers.empty())
            ts.SetLoudspeakerPositions(c.speakers);
        for (unsigned int i = 0; i < 4; ++i) {
            ts.SetSourcePosition(i, sourcePosition(i));
            ts.SourceEnableDoppler(i, true);
            ts.SetSourceRoomId(i, i % 2);
        }
        Signals in(4);
        in[src].assign(kLength, 0.0f);
        in[src][kImpulseAt] = 1.0f;
        Signals const out = renderSignals(4, numSpeakers, in, kLength, kBlock,
                                          [&](float** o, float** i, unsigned int n) { ts.Process(o, i, n); });

        // 2 m beyond the source radius at 3 ms per metre.
        unsigned int const direct = kImpulseAt + ms(6.0f);
        EXPECT_EQ(totalEnergy(out, 0, direct - 2), 0.0) << "nothing before the direct sound";
        // HRTF filters add the ear's own onset (interaural delay and filter latency).
        unsigned int const onset = c.pan == Pan::binaural ? ms(2.0f) : 3;
        ASSERT_GT(totalEnergy(out, direct - 2, direct + onset), 0.0) << "direct sound at 6 ms";

        unsigned int const directOut = argmaxEnergy(out, direct - 2, direct + ms(3.0f));
        if (c.pan == Pan::binaural && src % 2 == 0) {
            double const l = energy(out[0], direct - 2, direct + onset), r = energy(out[1], direct - 2, direct + onset);
            EXPECT_NEAR(l / r, 1.0, 0.01) << "a source on the median plane reaches both ears alike";
        } else {
            EXPECT_EQ(directOut, c.expectedOutput(src));
        }

        // Early reflections start earlyStart after the direct sound, with a
        // quiet gap before them; the cluster and the tail follow.
        float const earlyStart = VornDefaultParameters::DefaultEarlyStart;
        float const earlyEnd = VornDefaultParameters::DefaultEarlyEnd;
        double const gap = totalEnergy(out, direct + ms(8.0f), direct + ms(earlyStart) - 2);
        double const early = totalEnergy(out, direct + ms(earlyStart) - 2, direct + ms(earlyEnd) + ms(2.0f));
        EXPECT_GT(early, 0.0);
        EXPECT_GT(early, 100.0 * gap);
        double const tail1 = totalEnergy(out, direct + ms(150.0f), direct + ms(450.0f));
        double const tail2 = totalEnergy(out, direct + ms(450.0f), direct + ms(750.0f));
        EXPECT_GT(tail1, 0.0);
        EXPECT_GT(tail2, 0.0);
        EXPECT_LT(tail2, tail1) << "the tail decays";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SceneRender, testing::Values(0, 1, 2),
                         [](testing::TestParamInfo<int> const& info) { return std::string(cases()[info.param].name); });

// Fed silence after a burst, a scene comes to rest at exact zeros within
// seconds of its tail's end: the voices' steady shelves, whose state lives in
// lanes of their own, and the reverberation network used to cycle just above
// the smallest normal float for good. The source shelves are flat and the
// air absorption off here: those are shelves of their own, run elsewhere.
TEST(SceneRender, SilenceAfterABurstEndsInZeros)
{
    // At the hosts' usual rate and vector size, where the steady voices run
    // their shelves from their lanes.
    float const rate = 44100.0f;
    unsigned int const block = 64;
    auto const at = [&](float t) { return static_cast<unsigned int>(std::lround(t * rate / 1000.0f)); };
    std::vector<SceneCase> layouts = cases();
    layouts[0] = {"angular", Pan::angular, 8, Decoder::Null, octagon(), nullptr};
    layouts.erase(layouts.begin() + 1);  // angular and binaural
    for (SceneCase const& c : layouts) {
        SCOPED_TRACE(c.name);
        unsigned int const numSpeakers = c.speakers.empty() ? 2 : static_cast<unsigned int>(c.speakers.size());
        VornalizerThreadSafe ts(1, numSpeakers, 8, 1, c.pan, c.numPan, c.decoder, 1, Vornalizer::AllSourcesAreMono,
                                nullptr, 0);
        ts.Configure(rate, block, true);
        if (!c.speakers.empty())
            ts.SetLoudspeakerPositions(c.speakers);
        ts.SourceEnableAirAbsorption(0, false);
        ts.SetReverbAirAbsorption(0, false);
        HLShelfParameters const flat(0.0f, 0.0f, 0.0f, 0.0f, 177.0f, 5657.0f);
        ts.SetSourceOmniFilterParameters(0, flat);
        ts.SetSourceAxisFilterParameters(0, flat);
        unsigned int const length = 14 * static_cast<unsigned int>(rate);
        Signals in(1, std::vector<float>(length, 0.0f));
        for (unsigned int i = 0; i < at(100.0f); ++i)
            in[0][at(500.0f) + i] = std::sin(0.37f * static_cast<float>(i)) * 0.5f;
        Signals const out = renderSignals(1, numSpeakers, in, length, block,
                                          [&](float** o, float** i, unsigned int n) { ts.Process(o, i, n); });
        EXPECT_GT(totalEnergy(out, at(500.0f), at(1000.0f)), 0.0);
        float last = 0.0f;
        for (auto const& channel : out)
            for (unsigned int i = length - at(500.0f); i < length; ++i)
                last = std::max(last, std::fabs(channel[i]));
        EXPECT_EQ(last, 0.0f) << "in the last half second of 14";
    }
}
