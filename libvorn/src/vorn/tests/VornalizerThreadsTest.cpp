// Cross-thread behaviour of the renderer: the parallel block against the
// serial one, parameter hand-over under load, file loads and queries from
// other threads while blocks render, allocation-free blocks.
#include "RendererTestSupport.h"

#include "AllocationCounter.h"
#include "geometry/VornDefaultLayouts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace Vorn;
using namespace vorntest;

namespace {

constexpr float kRate = 48000.0f;

// Every count in the plain builds; under ThreadSanitizer, whose job is the
// races rather than the sweep, a few that cover none, odd and many.
#if defined(__SANITIZE_THREAD__)
constexpr int kWorkerCounts[] = {1, 3, 8};
#else
constexpr int kWorkerCounts[] = {1, 2, 3, 4, 5, 6, 7, 8};
#endif

struct Config {
    unsigned int sources, speakers, rooms;
    Pan::Type pan;
    unsigned int numPan;
    Decoder::Type decoder;
    Vornalizer::VornSourceMode mode;
};

std::unique_ptr<VornalizerThreadSafe> make(Config const& c, int workers, unsigned int block)
{
    std::vector<SourceVoice::SourceMode> modes(c.sources, SourceVoice::Mono);
    for (unsigned int i = 1; i < c.sources; i += 2)
        modes[i] = SourceVoice::Stereo;
    std::unique_ptr<VornalizerThreadSafe> ts(new VornalizerThreadSafe(
        c.sources, c.speakers, 8, c.rooms, c.pan, c.numPan, c.decoder, 2, c.mode, modes.data(), workers));
    ts->Configure(kRate, block, true);
    // Parallel blocks from the first, without the guard's serial ones.
    ts->GetRenderer().SetBlockMode(VornalizerThreaded::BlockMode::Parallel);
    for (unsigned int i = 0; i < c.sources; ++i) {
        ts->SetSourceRoomId(i, i % c.rooms);
        ts->SourceEnableDoppler(i, true);
    }
    return ts;
}

unsigned int inputChannels(Config const& c)
{
    if (c.mode == Vornalizer::AllSourcesAreMono) return c.sources;
    if (c.mode == Vornalizer::AllSourcesAreStereo) return 2 * c.sources;
    return c.sources + c.sources / 2;
}

// Noise inputs, deterministic.
Signals noise(unsigned int channels, unsigned int frames)
{
    Signals s(channels, std::vector<float>(frames));
    uint32_t state = 12345;
    for (auto& ch : s)
        for (auto& v : ch) {
            state = state * 1664525u + 1013904223u;
            v = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23) * 0.25f;
        }
    return s;
}

// One block of noise inputs and outputs, with the channel pointers a block takes.
struct NoiseBlock {
    Signals in, out;
    std::vector<float*> inPtrs, outPtrs;
    NoiseBlock(unsigned int inputs, unsigned int outputs, unsigned int frames)
        : in(noise(inputs, frames)), out(outputs, std::vector<float>(frames)), inPtrs(inputs), outPtrs(outputs)
    {
        for (unsigned int s = 0; s < inputs; ++s)
            inPtrs[s] = in[s].data();
        for (unsigned int s = 0; s < outputs; ++s)
            outPtrs[s] = out[s].data();
    }
    float** ip() { return inPtrs.data(); }
    float** op() { return outPtrs.data(); }
};

// The same parameter changes, at the same blocks, for every renderer.
void changeAt(VornalizerThreadSafe& ts, unsigned int block, Config const& c)
{
    if (block == 10)
        for (unsigned int i = 0; i < c.sources; ++i)
            ts.SetSourcePosition(i, CartesianVector(2.0f * std::cos(float(i)), 2.0f * std::sin(float(i)), 0.0f));
    if (block == 25) {
        ts.SetSourceOutputGain(0, -6.0f);
        ts.SetReverbInputGain(0, 3.0f);
        ts.SetSourceRoomId(c.sources - 1, 0);
        ts.SetSourcePanRev(0, 0.5f);
    }
    if (block == 40) {
        ts.EnableSource(1, false);
        ts.SetSourceYaw(2 % c.sources, 1.0f);
        ts.EnableSpeakersEqualizer(true);
        ts.SetOutputFilterType(0, 0, BiquadPeakingEQ);
        ts.SetOutputFilterdBGain(0, 0, 6.0f);
    }
    if (block == 55) {
        ts.EnableSource(1, true);
        ts.EnableSpeakersTimeAlignment(true);
        ts.SetOutputDelay(1, 3.0f);
        ts.SetSourcePanRev(0, 0.0f);
    }
}

// How ProcessMultiThread renders block b: none for Process.
using ModeAt = VornalizerThreaded::BlockMode (*)(unsigned int b);

Signals render(VornalizerThreadSafe& ts, Config const& c, Signals const& in, unsigned int frames, unsigned int block,
               bool parallel, ModeAt modeAt = nullptr)
{
    unsigned int b = 0;
    return renderSignals(inputChannels(c), c.speakers, in, frames, block, [&](float** o, float** i, unsigned int n) {
        if (modeAt)
            ts.GetRenderer().SetBlockMode(modeAt(b));
        changeAt(ts, b++, c);
        if (parallel)
            ts.ProcessMultiThread(o, i, n, tarnodsp::allActiveInputs);
        else
            ts.Process(o, i, n);
    });
}

} // namespace

TEST(VornalizerThreaded, ParallelOutputIsBitIdenticalToSerialForOneToEightWorkers)
{
    std::vector<Config> const configs = {
        {6, 8, 2, Pan::vbap2d, 8, Decoder::Null, Vornalizer::AllSourcesAreMono},
        {4, 8, 2, Pan::hoa2d, 7, Decoder::HOA2D, Vornalizer::AllSourcesAreMono},
        {4, 8, 2, Pan::vbap2d, 8, Decoder::Null, Vornalizer::MixedMode},
        // Source groups of one and two sources, and of three with stereo
        // sources among them.
        {12, 24, 3, Pan::vbap2d, 24, Decoder::Null, Vornalizer::AllSourcesAreMono},
        {20, 8, 3, Pan::vbap2d, 8, Decoder::Null, Vornalizer::MixedMode},
        {10, 2, 2, Pan::binaural, 2, Decoder::Null, Vornalizer::AllSourcesAreMono},
    };
    unsigned int const block = 128, frames = 128 * 64;
    for (Config const& c : configs) {
        SCOPED_TRACE(testing::Message() << "pan " << Pan::GetTypeName(c.pan) << " mode " << int(c.mode));
        Signals const in = noise(inputChannels(c), frames);
        auto serial = make(c, 0, block);
        Signals const expected = render(*serial, c, in, frames, block, false);
        ASSERT_GT(energy(expected[0], 0, frames), 0.0);
        for (int workers : kWorkerCounts) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            auto parallel = make(c, workers, block);
            ASSERT_EQ(parallel->GetRenderer().GetPool().GetNumWorkers(), unsigned(workers));
            Signals const got = render(*parallel, c, in, frames, block, true);
            for (unsigned int s = 0; s < c.speakers; ++s)
                ASSERT_EQ(0, std::memcmp(got[s].data(), expected[s].data(), frames * sizeof(float)))
                    << "loudspeaker " << s;
        }
        // Serial and parallel blocks in turn, as the guard switches between
        // them: runs of one to five blocks of each, across the parameter
        // changes, and the guard's own first (serial) blocks.
        ModeAt const switching = [](unsigned int b) {
            using M = VornalizerThreaded::BlockMode;
            unsigned int const k = b % 12;
            return b >= 56 ? M::Adaptive : k < 1 || (k >= 3 && k < 8) ? M::Serial : M::Parallel;
        };
        auto switched = make(c, 3, block);
        Signals const got = render(*switched, c, in, frames, block, true, switching);
        for (unsigned int s = 0; s < c.speakers; ++s)
            ASSERT_EQ(0, std::memcmp(got[s].data(), expected[s].data(), frames * sizeof(float)))
                << "switching between serial and parallel blocks, loudspeaker " << s;
    }
}

// Inputs with NaNs and infinities: each parallel group makes its own
// sources' inputs finite, as the serial block does for all before it
// renders; the outputs agree to the bit and stay finite.
TEST(VornalizerThreaded, NonFiniteInputsAreSilencedAsInTheSerialBlock)
{
    std::vector<Config> const configs = {
        {12, 24, 3, Pan::vbap2d, 24, Decoder::Null, Vornalizer::AllSourcesAreMono},
        {20, 8, 3, Pan::vbap2d, 8, Decoder::Null, Vornalizer::MixedMode},
    };
    unsigned int const block = 64, frames = 64 * 40;
    for (Config const& c : configs) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        Signals in = noise(inputChannels(c), frames);
        float const inf = std::numeric_limits<float>::infinity();
        float const nan = std::numeric_limits<float>::quiet_NaN();
        // One sample, a whole block, and both channels of a stereo pair
        // (channels 1 and 2 in mixed mode), in different blocks.
        in[0][5] = nan;
        for (unsigned int k = 0; k < block; ++k)
            in[3][3 * block + k] = -inf;
        in[1][7 * block + 1] = inf;
        in[2][7 * block + 2] = nan;
        in.back()[frames - 1] = nan;
        auto serial = make(c, 0, block);
        Signals const expected = render(*serial, c, in, frames, block, false);
        for (auto const& ch : expected)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
        for (int workers : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            auto parallel = make(c, workers, block);
            Signals const got = render(*parallel, c, in, frames, block, true);
            for (unsigned int s = 0; s < c.speakers; ++s)
                ASSERT_EQ(0, std::memcmp(got[s].data(), expected[s].data(), frames * sizeof(float)))
                    << "loudspeaker " << s;
        }
    }
}

TEST(VornalizerThreadSafe, ChangesFromAnotherThreadApplyWithinOneBlock)
{
    Config const c{4, 8, 2, Pan::vbap2d, 8, Decoder::Null, Vornalizer::AllSourcesAreMono};
    auto ts = make(c, 2, 64);
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> round{0};
    // A message thread that keeps moving sources and changing gains.
    std::thread messages([&] {
        unsigned int k = 0;
        while (!stop.load()) {
            float const a = float(k % 360) * float(M_PI) / 180.0f;
            ts->SetSourcePosition(k % 4, CartesianVector(2.0f * std::cos(a), 2.0f * std::sin(a), 0.0f));
            ts->SetSourceOutputGain(k % 4, -float(k % 12));
            ts->SetSourceDropMode(k % 4, (k & 1) ? "log2" : "linear");
            ts->SetSourceOmniFilterParameters(k % 4, HLShelfParameters(0.f, -float(k % 6), 0.f, 0.f, 250.f, 4000.f));
            ts->SetOutputDelay(k % 8, float(k % 5));
            round.store(++k);
            // Message rate, not a spin: a few thousand changes a second.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    NoiseBlock io(4, 8, 64);
    unsigned int applied = 0;
    for (unsigned int b = 0; b < 2000; ++b) {
        // A value stored before the block starts is in effect in that block.
        float const radius = 1.0f + float(b % 100) * 0.01f;
        ts->SetSourceRadius(3, radius);
        ts->ProcessMultiThread(io.op(), io.ip(), 64, tarnodsp::allActiveInputs);
        applied += ts->GetAppliedParameters().radius[3] == radius ? 1 : 0;
    }
    stop.store(true);
    messages.join();
    EXPECT_GT(round.load(), 10u);
    EXPECT_EQ(ts->GetNumPostponedUpdates(), 0u);
    EXPECT_EQ(applied, 2000u) << "a value stored before a block is applied in it";
    // The last values stored are applied by the next block.
    ts->SetSourceOutputGain(2, -3.0f);
    ts->Process(io.op(), io.ip(), 64);
    EXPECT_EQ(ts->GetAppliedParameters().sourceOutputGain[2], -3.0f);
}

TEST(VornalizerThreadSafe, QueriesAndHrtfLoadsFromAnotherThreadNeverTouchARunningBlock)
{
    Config const c{3, 2, 1, Pan::binaural, 2, Decoder::Null, Vornalizer::AllSourcesAreMono};
    auto ts = make(c, 2, 64);
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> loads{0};
    std::thread messages([&] {
        while (!stop.load()) {
            Vornalizer::GeneralInfo g;
            ts->GetGeneralInfo(g);
            Vornalizer::SourceInfo si;
            ts->GetSourceInfo(0, si);
            Vornalizer::RoomInfo ri;
            ts->GetRoomInfo(0, ri);
            if (loads.load() < 3 && ts->LoadHrtfFile(VORN_HRTF_FIXTURE))
                loads.fetch_add(1);
            (void)ts->GetHrtfHeaderInfos();
            std::this_thread::yield();
        }
    });
    NoiseBlock io(3, 2, 64);
    for (unsigned int b = 0; b < 1500; ++b) {
        ts->SetSourceYaw(b % 3, float(b % 7) * 0.1f);
        ts->ProcessMultiThread(io.op(), io.ip(), 64, tarnodsp::allActiveInputs);
    }
    stop.store(true);
    messages.join();
    EXPECT_EQ(loads.load(), 3u);
    // Every voice now plays the loaded set.
    ts->Process(io.op(), io.ip(), 64);
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_NE(ts->GetRenderer().GetSourceVoice(i).GetHrtfHeaderInfos(), nullptr);
}

// Queries sent back to back from a message thread hold the renderer almost
// all the time; still, each postpones at most one update: after a postponed
// one the next block updates.
TEST(VornalizerThreadSafe, BackToBackQueriesPostponeAtMostOneUpdateInARow)
{
    Config const c{4, 8, 1, Pan::vbap2d, 8, Decoder::Null, Vornalizer::AllSourcesAreMono};
    auto ts = make(c, 0, 64);
    NoiseBlock io(4, 8, 64);
    struct Runs {
        unsigned long postponedBlocks = 0, longestRun = 0;
    };
    auto measure = [&] {
        std::atomic<bool> stop{false};
        std::thread messages([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                Vornalizer::SourceInfo si;
                ts->GetSourceInfo(0, si);
                Vornalizer::RoomInfo ri;
                ts->GetRoomInfo(0, ri);
            }
        });
        Runs r;
        unsigned long run = 0;
        for (unsigned int b = 0; b < 400; ++b) {
            unsigned long const before = ts->GetNumPostponedUpdates();
            ts->Process(io.op(), io.ip(), 64);
            bool const postponed = ts->GetNumPostponedUpdates() != before;
            r.postponedBlocks += postponed ? 1 : 0;
            run = postponed ? run + 1 : 0;
            r.longestRun = std::max(r.longestRun, run);
            // The audio thread's period: the queries run meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        stop.store(true);
        messages.join();
        return r;
    };
    // Alone on the machine at most every other block is postponed, one at a
    // time; a query thread preempted while it holds the renderer (a loaded
    // machine) stretches a run, so a loaded run may be measured again.
    // Starved, nine blocks in ten were postponed in every run.
    Runs r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = measure();
        if (r.postponedBlocks <= 300u && r.longestRun <= 100u)
            break;
    }
    EXPECT_LE(r.postponedBlocks, 300u) << "updates starved by back-to-back queries; longest run " << r.longestRun;
    EXPECT_LE(r.longestRun, 100u);
}

// A 3-D layout set from the message side is triangulated there and copied by
// the block: the sound is that of the layout made in the block itself.
TEST(VornalizerThreadSafe, APreparedLayoutPansAsOneMadeInTheBlock)
{
    for (Pan::Type law : {Pan::vbap, Pan::vdbap}) {
        SCOPED_TRACE(Pan::GetTypeName(law));
        Config const c{6, 24, 2, law, 24, Decoder::Null, Vornalizer::AllSourcesAreMono};
        auto prepared = make(c, 0, 64), inBlock = make(c, 0, 64);
        NoiseBlock a(c.sources, c.speakers, 64), b(c.sources, c.speakers, 64);
        std::vector<CartesianVector> layouts[2];
        for (unsigned int l = 0; l < 2; ++l) {
            Speakers::GetDefaultForChannels(layouts[l], c.speakers);
            for (unsigned int k = 0; k < c.speakers; ++k)  // two rings, one raised
                layouts[l][k].z = k % 2 ? 1.0f + 0.3f * float(l) : -0.2f * float(l);
        }
        for (unsigned int block = 0; block < 40; ++block) {
            for (unsigned int i = 0; i < c.sources; ++i) {
                CartesianVector const p(2.0f * std::cos(0.1f * float(block + i)), 2.0f * std::sin(0.1f * float(block + i)),
                                        0.1f * float(i));
                prepared->SetSourcePosition(i, p);
                inBlock->SetSourcePosition(i, p);
            }
            if (block == 5 || block == 20) {
                // Twice before one block: the last layout holds.
                prepared->SetLoudspeakerPositions(layouts[0]);
                prepared->SetLoudspeakerPositions(layouts[block == 5 ? 1 : 0]);
                inBlock->GetRenderer().SetLoudspeakerPositions(layouts[block == 5 ? 1 : 0].data());
            }
            prepared->Process(a.op(), a.ip(), 64);
            inBlock->Process(b.op(), b.ip(), 64);
            for (unsigned int s = 0; s < c.speakers; ++s)
                ASSERT_EQ(std::memcmp(a.out[s].data(), b.out[s].data(), 64 * sizeof(float)), 0)
                    << "block " << block << ", loudspeaker " << s;
        }
    }
}

TEST(VornalizerThreaded, BlocksAllocateNothingInSteadyState)
{
    std::vector<Config> const configs = {
        {8, 8, 2, Pan::vbap2d, 8, Decoder::Null, Vornalizer::AllSourcesAreMono},
        {4, 8, 2, Pan::hoa2d, 7, Decoder::HOA2D, Vornalizer::MixedMode},
        {4, 8, 2, Pan::hoa3d, 16, Decoder::HOA3D, Vornalizer::AllSourcesAreMono},
        {2, 2, 1, Pan::binaural, 2, Decoder::Null, Vornalizer::AllSourcesAreMono},
        {3, 4, 2, Pan::angular, 4, Decoder::Null, Vornalizer::AllSourcesAreMono},
        // A 3-D layout: its triangulation is made on the setter's thread.
        {4, 12, 2, Pan::vbap, 12, Decoder::Null, Vornalizer::AllSourcesAreMono},
        {4, 12, 2, Pan::vdbap, 12, Decoder::Null, Vornalizer::AllSourcesAreMono},
    };
    for (Config const& c : configs) {
        for (int workers : {0, 3}) {
            SCOPED_TRACE(testing::Message() << Pan::GetTypeName(c.pan) << ", " << workers << " workers");
            auto ts = make(c, workers, 128);
            unsigned int const nin = inputChannels(c);
            NoiseBlock io(nin, c.speakers, 128);
            std::vector<CartesianVector> layouts[2];
            for (auto& layout : layouts) {
                Speakers::GetDefaultForChannels(layout, c.speakers);
                if (c.pan == Pan::vbap || c.pan == Pan::vdbap)
                    for (unsigned int k = 0; k < c.speakers; ++k)  // two rings, one raised
                        layout[k].z = k % 2 ? 1.0f : 0.0f;
            }
            layouts[1][0] = CartesianVector(layouts[1][0].x + 0.2f, layouts[1][0].y, layouts[1][0].z);
            for (bool parallel : {false, true}) {
                for (int warm = 0; warm < 4; ++warm)
                    parallel ? ts->ProcessMultiThread(io.op(), io.ip(), 128, tarnodsp::allActiveInputs)
                             : ts->Process(io.op(), io.ip(), 128);
                // Setters run on message threads and may allocate there (an
                // ambisonic decoder is redesigned by the setter); only the
                // blocks are counted.
                std::size_t allocations = 0;
                for (int b = 0; b < 20; ++b) {
                    ts->SetSourceOutputGain(b % c.sources, -float(b));
                    // Every law moves, the ambisonic ones included: a move re-encodes the row.
                    ts->SetSourcePosition(b % c.sources, CartesianVector(float(b % 3) - 1.0f, 2.0f, 0.5f * float(b % 2)));
                    // A new layout and a livelier room reach every voice's panners, the
                    // decoder and the early gains.
                    if (b % 5 == 0)
                        ts->SetLoudspeakerPositions(layouts[(b / 5) % 2]);
                    if (b % 7 == 0)
                        ts->SetDecoderMethod(b % 2 ? HOADecoder::HOADecoderMethod(0) : HOADecoder::HOADecoderMethod(1));
                    ts->SetLivenessFact(b % c.rooms, 10.0f + float(b));
                    vorntest::AllocationScope scope;
                    parallel ? ts->ProcessMultiThread(io.op(), io.ip(), 128, tarnodsp::allActiveInputs)
                             : ts->Process(io.op(), io.ip(), 128);
                    allocations += scope.Count();
                }
                EXPECT_EQ(allocations, 0u) << (parallel ? "parallel" : "serial");
            }
        }
    }
}
