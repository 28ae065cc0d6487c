// vorn.shuffle~: the fixed mixing and reordering, against closed forms and
// Vorn::Shuffle run directly.
#include "SignalObjectTest.h"

#include "room/VornCluster.h"

#include <algorithm>
#include <cmath>

namespace signaltest {
namespace {

class ShuffleObjectTest : public SignalObjectTest {
protected:
    // One vector through the object with the given inputs; the outputs.
    std::vector<std::vector<float>> RunOnce(t_object* x, std::vector<std::vector<float>> const& input)
    {
        Player* p = NewPlayer(input);
        ConnectPlayer(p, x);
        // An engine that does not start gives an empty list, which a caller can tell from real
        // output by its size.
        if (!Start(44100, 64)) return {};
        engine.RunOneVectorHere();
        std::vector<std::vector<float>> out;
        // The number of inputs also serves as the number of outlets, as this object has one outlet
        // for each inlet.
        for (size_t c = 0; c < input.size(); ++c) out.emplace_back(Shell(x)->outs[c], Shell(x)->outs[c] + 64);
        return out;
    }
};

// The lowest and highest counts are 2 and 64, so 1 is raised to 2 and 100 is lowered to 64.
TEST_F(ShuffleObjectTest, CountsAreClippedAndTheDefaultIsEight)
{
    EXPECT_EQ(maxhost::NumInlets(New("vorn.shuffle~")), 8);
    EXPECT_EQ(maxhost::NumOutlets(New("vorn.shuffle~ @numchannels 1")), 2);
    EXPECT_EQ(maxhost::NumOutlets(New("vorn.shuffle~ @numchannels 100")), 64);
}

TEST_F(ShuffleObjectTest, SixChannelsReflectOneInputIntoEveryOutlet)
{
    t_object* x = New("vorn.shuffle~ @numchannels 6");
    std::vector<std::vector<float>> input(6, std::vector<float>(64, 0.f));
    // With the other five inputs at zero, each outlet is this one signal times a single factor.
    input[0] = Noise(64, 4);
    auto out = RunOnce(x, input);
    ASSERT_EQ(out.size(), 6u);
    // Mixed channel 0 carries (1 - 2/6) of the input, the others -2/6; outlet
    // i carries mixed channel permutation[i].
    const auto permutation = Vorn::GetPermutationForChannels(6);
    for (size_t i = 0; i < 6; ++i) {
        // The factors are 2/3 once and -1/3 five times. Their squares add up to 4/9 + 5/9 = 1, so
        // the mix keeps the energy of the input.
        const float factor = permutation[i] == 0 ? 1.f - 2.f / 6.f : -2.f / 6.f;
        std::vector<float> expected = input[0];
        for (float& v : expected) v *= factor;
        EXPECT_LT(MaxAbsDifference(out[i], expected), 1e-6f) << i;
    }
}

// Channels 0 to 3, 4 to 7 and 8 to 11 are mixed separately. A signal on input 5 may therefore
// reach only the outlets whose permutation entry lies from 4 to 7, and the other eight must be
// exactly zero.
TEST_F(ShuffleObjectTest, TwelveChannelsMixWithinGroupsOfFour)
{
    t_object* x = New("vorn.shuffle~ @numchannels 12");
    std::vector<std::vector<float>> input(12, std::vector<float>(64, 0.f));
    input[5] = Noise(64, 8);  // group 2
    auto out = RunOnce(x, input);
    const auto permutation = Vorn::GetPermutationForChannels(12);
    for (size_t i = 0; i < 12; ++i) {
        const bool inGroup = permutation[i] >= 4 && permutation[i] < 8;
        // In a group of four the factors are 1 - 2/4 = 0.5 and -2/4 = -0.5. RMS drops the sign, so
        // one expected level fits all four outlets.
        const float level = Rms(out[i]);
        if (inGroup)
            EXPECT_NEAR(level, 0.5f * Rms(input[5]), 1e-5f) << i;
        else
            EXPECT_EQ(level, 0.f) << i;
    }
}

TEST_F(ShuffleObjectTest, EightChannelsSoundAsTheShuffleRunDirectly)
{
    t_object* x = New("vorn.shuffle~");
    std::vector<std::vector<float>> input;
    for (unsigned c = 0; c < 8; ++c) input.push_back(Noise(64, 20 + c));
    auto out = RunOnce(x, input);
    Vorn::Shuffle shuffle(8);
    // The block size is set before Process and equals the vector size RunOnce starts the engine
    // with.
    shuffle.SetMaxBlockSize(64);
    std::vector<std::vector<float>> in = input, expected(8, std::vector<float>(64));
    std::vector<float*> ins, outs;
    for (unsigned c = 0; c < 8; ++c) {
        ins.push_back(in[c].data());
        outs.push_back(expected[c].data());
    }
    shuffle.Process(outs.data(), ins.data(), 64);
    for (unsigned c = 0; c < 8; ++c) EXPECT_LT(MaxAbsDifference(out[c], expected[c]), 1e-6f) << c;
    maxhost::ClearConsole();
    // A valid count is refused all the same once the object exists, and the inlets stay at 8.
    Send(x, "numchannels 4");
    EXPECT_EQ(Errors(x), (std::vector<std::string>{"could not dynamically change number of channels"}));
    EXPECT_EQ(maxhost::NumInlets(x), 8);
}

}  // namespace
}  // namespace signaltest
