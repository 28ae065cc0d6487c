// Process must not allocate, whatever block lengths the host sends: lengths
// that are not multiples of 64, alternating, and longer than configured.
#include "room/VornCluster.h"
#include "room/VornEarly.h"
#include "room/VornReverb.h"
#include "room/VornSource.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

void expectNoAllocation(tarnodsp::SignalProcessing& p, char const* name)
{
    unsigned int const maxBlock = 512;
    p.Configure(48000.0f, maxBlock, true);
    unsigned int const channels = std::max(p.GetNumInputs(), p.GetNumOutputs());
    std::vector<std::vector<float>> in(channels, std::vector<float>(2048, 0.0f)), out = in;
    for (auto& c : in)
        for (std::size_t i = 0; i < c.size(); i += 97)
            c[i] = 1.0f;
    std::vector<float*> ip, op;
    for (unsigned int c = 0; c < channels; ++c) {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    unsigned long const lengths[] = {64, 37, 512, 100, 1, 63, 65, 511, 700, 2048, 3, 128};
    vorntest::AllocationScope scope;
    for (int pass = 0; pass < 3; ++pass)
        for (unsigned long n : lengths)
            p.Process(op.data(), ip.data(), n);
    EXPECT_EQ(scope.Count(), 0u) << name;
}

}  // namespace

TEST(RoomAllocation, NoProcessAllocates)
{
    Vorn::Source mono(1);
    mono.EnableFilters(true);
    expectNoAllocation(mono, "Source mono");
    Vorn::Source stereo(2);
    expectNoAllocation(stereo, "Source stereo");
    Vorn::Doppler doppler;
    expectNoAllocation(doppler, "Doppler");
    Vorn::AirAbsorption air;
    expectNoAllocation(air, "AirAbsorption");
    Vorn::Smoother smoother;
    expectNoAllocation(smoother, "Smoother");
    Vorn::Early early(8, 1, 48000.0f);
    expectNoAllocation(early, "Early mono");
    Vorn::Early early2(8, 2, 48000.0f);
    expectNoAllocation(early2, "Early stereo");
    for (unsigned int n : {5u, 8u, 12u}) {
        Vorn::Shuffle shuffle(n);
        expectNoAllocation(shuffle, "Shuffle");
        Vorn::Cluster cluster(n, 48000.0f);
        expectNoAllocation(cluster, "Cluster");
    }
    for (unsigned int n : {2u, 8u, 16u, 12u}) {
        Vorn::Reverb reverb(n, 48000.0f);
        expectNoAllocation(reverb, "Reverb");
        // A short line shortens the sub-blocks: still no allocation.
        reverb.SetDelay(0, 1.0f);
        expectNoAllocation(reverb, "Reverb, short line");
    }
}

namespace {

// Output of a processor for a fixed signal, cut into the given block lengths.
std::vector<std::vector<float>> runInBlocks(tarnodsp::SignalProcessing& p, std::vector<unsigned long> const& lengths,
                                            std::size_t frames)
{
    p.Configure(48000.0f, 512, true);
    unsigned int const channels = std::max(p.GetNumInputs(), p.GetNumOutputs());
    std::vector<std::vector<float>> in(channels, std::vector<float>(frames, 0.0f)), out = in;
    for (unsigned int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            in[c][i] = static_cast<float>(std::sin(0.013 * static_cast<double>(i) + c));
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        unsigned long const n = std::min<unsigned long>(lengths[k % lengths.size()], frames - at);
        std::vector<float*> ip, op;
        for (unsigned int c = 0; c < channels; ++c) {
            ip.push_back(in[c].data() + at);
            op.push_back(out[c].data() + at);
        }
        p.Process(op.data(), ip.data(), n);
        at += n;
    }
    return out;
}

}  // namespace

TEST(RoomBlocks, OutputDoesNotDependOnHowTheHostCutsTheBlocks)
{
    std::vector<unsigned long> const steady{512};
    std::vector<unsigned long> const ragged{37, 100, 1, 700, 63, 1500, 5};
    std::size_t const frames = 12000;
    auto check = [&](auto make, char const* name, float tolerance = 1e-4f) {
        auto a = make();
        auto b = make();
        auto x = runInBlocks(*a, steady, frames);
        auto y = runInBlocks(*b, ragged, frames);
        // Exact up to the rounding of glide steps taken in other groupings (a
        // slow signal keeps that small; a lost or doubled sample would not be).
        for (std::size_t c = 0; c < x.size(); ++c)
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_NEAR(x[c][i], y[c][i], tolerance) << name << " channel " << c << " frame " << i;
    };
    check([] {
        auto s = std::make_unique<Vorn::Source>(1);
        s->EnableFilters(true);
        s->SetDelay(12.5f);
        return s;
    }, "Source");
    check([] { return std::make_unique<Vorn::Early>(6, 2, 48000.0f); }, "Early");
    check([] { return std::make_unique<Vorn::Cluster>(5, 48000.0f); }, "Cluster");
    check([] { return std::make_unique<Vorn::Shuffle>(12); }, "Shuffle");
    // The reverberator's input gain glides in steps of a sub-block after
    // Configure, and its lines carry the steps' differences round; a lost or
    // doubled cell would put the signal's own size into the difference.
    check([] { return std::make_unique<Vorn::Reverb>(8, 48000.0f); }, "Reverb", 5e-3f);
}
