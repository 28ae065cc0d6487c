#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "PluginHarness.h"
#include "Quembrol.h"

namespace {

using Kernel = Quembrol::QuembrolKernel;

struct StatusLog {
    std::vector<std::pair<AudioUnitParameterID, float>> events;
    Quembrol* effect = nullptr;
    static void Listener(void* refCon, const AudioUnitEvent* e)
    {
        auto* log = static_cast<StatusLog*>(refCon);
        const AudioUnitParameterID id = e->mArgument.mParameter.mParameterID;
        if (log->events.size() < log->events.capacity())
            log->events.emplace_back(id, log->effect->AUEffectBase::GetParameter(id));
    }
};

// Delay start at once, end at the maximum length only.
void CaptureByLength(PluginHarness<Quembrol>& h, float seconds)
{
    h.Set(Quembrol::kSampleStartMode, 1);
    h.Set(Quembrol::kSampleTiming, 0);
    h.Set(Quembrol::kSampleStopMode, 1);
    h.Set(Quembrol::kMaxSampleLength, seconds);
}

std::vector<float> Ramp(std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = float(i % 1000) / 1000.0f;
    return x;
}

TEST(Quembrol, CapturesStartMovesTheStatusAndNotifies)
{
    StatusLog log;
    log.events.reserve(64);
    PluginHarness<Quembrol> h(8000.0, 1, 4096, &StatusLog::Listener, &log);
    log.effect = h.effect.get();
    CaptureByLength(h, 0.5f);
    h.Set(Quembrol::kGrainStartVarMode, 0);
    std::vector<float> x = Ramp(8000);
    h.Run(x, 256);
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events[0], std::make_pair(AudioUnitParameterID(0), 3.0f));
    EXPECT_EQ(log.events[1], std::make_pair(AudioUnitParameterID(0), 4.0f));
    EXPECT_EQ(h.Get(Quembrol::kSampleStatus), 4.0f);
    const Kernel* k = h.KernelOf<Kernel>(0);
    ASSERT_TRUE(k->SampleLoaded());
    EXPECT_EQ(k->SampleLength(), 4000);
    const std::vector<float> input = Ramp(8000);
    // The delayed start is taken after the first call's input: the sample begins at 256.
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(k->SampleData()[i], input[256 + i]) << i;
}

TEST(Quembrol, TenSecondMaximumGivesATenSecondSample)
{
    PluginHarness<Quembrol> h(1000.0);
    CaptureByLength(h, 10.0f);
    std::vector<float> x = Ramp(12000);
    h.Run(x, 100);
    const Kernel* k = h.KernelOf<Kernel>(0);
    ASSERT_TRUE(k->SampleLoaded());
    EXPECT_EQ(k->SampleLength(), 10000);
    const std::vector<float> input = Ramp(12000);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(k->SampleData()[i], input[100 + i]) << i;
}

TEST(Quembrol, ThresholdTriggersOnPositiveAmplitudeAboveTheLevel)
{
    // -12 dB is an amplitude of 0.251: 0.2 and any negative burst stay below it.
    struct Case {
        float value;
        bool triggers;
    } cases[] = {{-0.9f, false}, {0.2f, false}, {0.3f, true}};
    for (const Case& c : cases) {
        PluginHarness<Quembrol> h(8000.0);
        h.Set(Quembrol::kSampleStartMode, 0);
        h.Set(Quembrol::kTriggerStartPreroll, 10);  // 80 samples before the peak
        std::vector<float> x(4000, 0.0f);
        x[1000] = c.value;
        h.Run(x, 64);
        EXPECT_EQ(h.Get(Quembrol::kSampleStatus) == 3.0f, c.triggers) << c.value;
        if (c.triggers) {
            EXPECT_EQ(h.KernelOf<Kernel>(0)->SampleStart(), 1000 - 80);
        }
    }
}

TEST(Quembrol, AQuietStretchEndsTheSampleAfterTheNinthWindow)
{
    // 80 ms at 44100 Hz is 3528 samples: nine windows of 441 (3969) exceed it, eight do not.
    PluginHarness<Quembrol> h(44100.0);
    h.Set(Quembrol::kSampleStartMode, 0);
    h.Set(Quembrol::kSampleStopMode, 0);
    h.Set(Quembrol::kMaxSampleLength, 10);
    std::vector<float> x(441 * 40, 0.0f);
    for (int i = 0; i < 441 * 10; ++i) x[i] = 0.9f;  // loud start, then quiet
    int endCall = -1;
    for (int call = 0; call < 40; ++call) {
        std::vector<float> block(x.begin() + call * 441, x.begin() + (call + 1) * 441);
        h.Run(block, 441);
        if (endCall < 0 && h.Get(Quembrol::kSampleStatus) == 4.0f) endCall = call;
    }
    // Call c scans the window of its own input; the first quiet one is scanned in call 10,
    // so the ninth quiet window, and the end, come in call 18.
    EXPECT_EQ(endCall, 18);
}

TEST(Quembrol, TheThresholdEndAndTheMaximumLengthKeepTimeWithAnyBlockSize)
{
    // 8000 Hz: windows of 80, "Dur below thresh" 80 ms = 640 samples, so the ninth quiet
    // window ends the sample. A burst from 4000 to 12000 gives a sample of the burst and nine
    // windows after it, whether the host's blocks are shorter or longer than a window.
    for (UInt32 block : {16u, 80u, 512u, 4096u}) {
        PluginHarness<Quembrol> h(8000.0, 1, 4096);
        h.Set(Quembrol::kSampleStartMode, 0);
        h.Set(Quembrol::kSampleStopMode, 0);
        h.Set(Quembrol::kMaxSampleLength, 10);
        std::vector<float> x(28000, 0.0f);
        for (int i = 4000; i < 12000; ++i) x[i] = 0.9f;
        h.Run(x, block);
        const Kernel* k = h.KernelOf<Kernel>(0);
        ASSERT_TRUE(k->SampleLoaded()) << block;
        EXPECT_NEAR(k->SampleEnd(), 12000 + 9 * 80, 80) << block;
        EXPECT_NEAR(k->SampleStart(), 4000, 100) << block;  // a first call's own input is not scanned
    }
    // Loud throughout, maximum 1 s: with blocks shorter than a window the sample still ends
    // 1 s after its start and holds the input from there, inside the 10 s record ring.
    for (UInt32 block : {16u, 4096u}) {
        PluginHarness<Quembrol> h(8000.0, 1, 4096);
        h.Set(Quembrol::kSampleStartMode, 0);
        h.Set(Quembrol::kSampleStopMode, 0);
        h.Set(Quembrol::kMaxSampleLength, 1);
        std::vector<float> x(24000, 0.0f);
        for (int i = 4000; i < 24000; ++i) x[i] = 0.5f + 0.4f * float(i % 1000) / 1000.0f;
        const std::vector<float> input = x;
        h.Run(x, block);
        const Kernel* k = h.KernelOf<Kernel>(0);
        ASSERT_TRUE(k->SampleLoaded()) << block;
        ASSERT_EQ(k->SampleLength(), 8000) << block;
        ASSERT_GE(k->SampleStart(), 4000) << block;
        for (int i = 0; i < 8000; ++i) ASSERT_EQ(k->SampleData()[i], input[k->SampleStart() + i]) << block << " at " << i;
    }
}

TEST(Quembrol, QuietTriggerWaitWithBlocksOfTheScanWindowKeepsReturning)
{
    // Blocks that line up with the 10 ms window bring the write position onto the scan
    // position when a window wraps the ring's end (twelve seconds in): each call must
    // return, the capture stays armed, and the dry input passes.
    struct Case {
        double rate;
        UInt32 block;
    } cases[] = {{44100.0, 441}, {48000.0, 32}, {8000.0, 80}};
    for (const Case& c : cases) {
        PluginHarness<Quembrol> h(c.rate);
        h.Set(Quembrol::kSampleStartMode, 0);
        const std::size_t total = std::size_t(c.rate * 25.0) / c.block * c.block;
        std::vector<float> x(c.block);
        for (std::size_t at = 0; at < total; at += c.block) {
            for (UInt32 i = 0; i < c.block; ++i) x[i] = 1e-4f * float((at + i) % 7);
            h.Run(x, c.block);
        }
        EXPECT_EQ(h.Get(Quembrol::kSampleStatus), 2.0f) << c.rate;
        EXPECT_FALSE(h.KernelOf<Kernel>(0)->SampleLoaded()) << c.rate;
    }
}

TEST(Quembrol, EveryChannelOfARearmedCaptureTakesTheNewSample)
{
    // Stereo, a delayed start of 0 and 0.25 s at most: re-armed, the first channel starts
    // the capture in the same call, so the second never sees "Ready for sample start". Both
    // channels must load the new stretch of their own input, not keep or reuse the old one.
    PluginHarness<Quembrol> h(8000.0, 2, 4096);
    CaptureByLength(h, 0.25f);
    std::vector<float> left(8000 * 3), right(8000 * 3);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = float(i % 1000) / 1000.0f;
        right[i] = -float(i % 700) / 700.0f;
    }
    const std::vector<float> inLeft = left, inRight = right;
    float* data[2] = {left.data(), right.data()};
    auto run = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 200) h.ProcessChannels(data, at, 200);
    };
    run(0, 8000);
    ASSERT_EQ(h.Get(Quembrol::kSampleStatus), 4.0f);
    h.Set(Quembrol::kSampleStatus, 2);
    run(8000, 16000);
    ASSERT_EQ(h.Get(Quembrol::kSampleStatus), 4.0f);
    const std::vector<float>* inputs[2] = {&inLeft, &inRight};
    for (UInt32 c = 0; c < 2; ++c) {
        const Kernel* k = h.KernelOf<Kernel>(c);
        ASSERT_TRUE(k->SampleLoaded()) << c;
        EXPECT_EQ(k->SampleLength(), 2000) << c;
        // The start is taken after the re-armed call's input: frame 8200 in both channels.
        for (int i = 0; i < k->SampleLength(); ++i)
            ASSERT_EQ(k->SampleData()[i], (*inputs[c])[std::size_t(8200 + i)]) << c << " at " << i;
    }
}

TEST(Quembrol, TheChannelsOfATriggeredCaptureCutTheSameStretch)
{
    // The same burst in both channels, in blocks much longer than a window: the first
    // channel triggers on its peak and ends on the quiet; the second takes the same moments
    // in its own ring instead of the end of the trigger's call.
    for (UInt32 block : {64u, 512u, 4096u}) {
        PluginHarness<Quembrol> h(8000.0, 2, 4096);
        h.Set(Quembrol::kSampleStartMode, 0);
        h.Set(Quembrol::kSampleStopMode, 0);
        h.Set(Quembrol::kMaxSampleLength, 10);
        h.Set(Quembrol::kTriggerStartPreroll, -20);  // the start 20 ms after the peak
        std::vector<float> left(32768, 0.0f);  // whole blocks of each size
        for (int i = 5000; i < 13000; ++i) left[std::size_t(i)] = 0.3f + 0.6f * float(i % 100) / 100.0f;
        std::vector<float> right = left;
        float* data[2] = {left.data(), right.data()};
        for (std::size_t at = 0; at < left.size(); at += block) h.ProcessChannels(data, at, block);
        const Kernel* a = h.KernelOf<Kernel>(0);
        const Kernel* b = h.KernelOf<Kernel>(1);
        ASSERT_TRUE(a->SampleLoaded() && b->SampleLoaded()) << block;
        ASSERT_EQ(b->SampleLength(), a->SampleLength()) << block;
        for (int i = 0; i < a->SampleLength(); ++i)
            ASSERT_EQ(b->SampleData()[i], a->SampleData()[i]) << block << " at " << i;
    }
    // The burst in one channel only: the quiet one does not end the capture on its own, the
    // end comes once both have been quiet for "Dur below thresh" (nine windows after it),
    // also with calls longer than that, where the first channel's quiet in a call comes
    // before the second channel's loud windows of the same call are known.
    for (UInt32 block : {512u, 4096u})
    for (bool loudFirst : {true, false}) {
        PluginHarness<Quembrol> h(8000.0, 2, 4096);
        h.Set(Quembrol::kSampleStartMode, 0);
        h.Set(Quembrol::kSampleStopMode, 0);
        h.Set(Quembrol::kMaxSampleLength, 10);
        std::vector<float> loud(32768, 0.0f), quiet(32768, 0.0f);
        for (int i = 5000; i < 13000; ++i) loud[std::size_t(i)] = 0.3f + 0.6f * float(i % 100) / 100.0f;
        float* data[2] = {loudFirst ? loud.data() : quiet.data(), loudFirst ? quiet.data() : loud.data()};
        for (std::size_t at = 0; at < loud.size(); at += block) h.ProcessChannels(data, at, block);
        for (UInt32 c = 0; c < 2; ++c) {
            const Kernel* k = h.KernelOf<Kernel>(c);
            ASSERT_TRUE(k->SampleLoaded()) << block << " " << loudFirst << " " << c;
            EXPECT_NEAR(k->SampleLength(), 8000 + 9 * 80, 600) << block << " " << loudFirst << " " << c;
        }
        EXPECT_EQ(h.KernelOf<Kernel>(0)->SampleLength(), h.KernelOf<Kernel>(1)->SampleLength()) << block;
    }
    // Both quiet for longer than "Dur below thresh" inside one call, then the first channel
    // sounds again in the same call: the gap is the end.
    {
        PluginHarness<Quembrol> h(8000.0, 2, 4096);
        h.Set(Quembrol::kSampleStartMode, 0);
        h.Set(Quembrol::kSampleStopMode, 0);
        h.Set(Quembrol::kMaxSampleLength, 10);
        std::vector<float> first(32768, 0.0f), second(32768, 0.0f);
        for (int i = 5000; i < 13000; ++i) first[std::size_t(i)] = second[std::size_t(i)] = 0.3f + 0.6f * float(i % 100) / 100.0f;
        for (int i = 14500; i < 20000; ++i) first[std::size_t(i)] = 0.3f + 0.6f * float(i % 100) / 100.0f;
        float* data[2] = {first.data(), second.data()};
        for (std::size_t at = 0; at < first.size(); at += 4096) h.ProcessChannels(data, at, 4096);
        for (UInt32 c = 0; c < 2; ++c) {
            ASSERT_TRUE(h.KernelOf<Kernel>(c)->SampleLoaded()) << c;
            EXPECT_NEAR(h.KernelOf<Kernel>(c)->SampleLength(), 8000 + 9 * 80, 600) << c;
        }
    }
    // Ended by the maximum length: both channels load in the same call, so the same input
    // gives the same grains in both.
    {
        PluginHarness<Quembrol> h(8000.0, 2, 4096);
        CaptureByLength(h, 0.5f);
        h.Set(Quembrol::kGrainStartVarMode, 0);
        h.Set(Quembrol::kGrainSpacingVar, 0);  // no random draws
        std::vector<float> left = Ramp(16384), right = Ramp(16384);
        float* data[2] = {left.data(), right.data()};
        for (std::size_t at = 0; at < left.size(); at += 512) h.ProcessChannels(data, at, 512);
        ASSERT_TRUE(h.KernelOf<Kernel>(1)->SampleLoaded());
        EXPECT_EQ(left, right);
    }
}

TEST(Quembrol, InstancesKeepTheirOwnCaptureState)
{
    // B stays armed on silence (its writer zeroes its count each call); A still ends on time.
    auto a = std::make_unique<PluginHarness<Quembrol>>(8000.0);
    auto b = std::make_unique<PluginHarness<Quembrol>>(8000.0);
    CaptureByLength(*a, 0.25f);
    b->Set(Quembrol::kSampleStartMode, 0);
    std::vector<float> xa = Ramp(256), xb(256, 0.0f);
    for (int call = 0; call < 20; ++call) {
        a->Run(xa, 256);
        b->Run(xb, 256);
    }
    EXPECT_EQ(a->Get(Quembrol::kSampleStatus), 4.0f);
    EXPECT_EQ(b->Get(Quembrol::kSampleStatus), 2.0f);
    a.reset();  // the writer of A goes away; B must not hold on to it
    for (int call = 0; call < 20; ++call) b->Run(xb, 256);
    EXPECT_EQ(b->Get(Quembrol::kSampleStatus), 2.0f);
}

TEST(Quembrol, ExtremeGrainSettingsStayInsideTheBuffers)
{
    // Transposition up to four octaves over grains from the end of the sample, a zero
    // rate or one just above it, and a sample shorter than one grain (no room for the start to move).
    struct Case {
        float interval, intervalVar, mode, rate, sampleSeconds, grainStart;
    } cases[] = {
        {2400, 2400, 0, 0.4f, 0.5f, 100},
        {2400, 2400, 1, 0.4f, 10.0f, 100},
        {-2400, 2400, 2, 5.0f, 0.5f, 50},
        {0, 0, 5, 0.0f, 0.5f, 30},
        {0, 0, 5, 1e-30f, 0.5f, 30},
        {0, 0, 4, 2.0f, 0.02f, 0},
        {0, 0, 2, 1.0f, 0.0f, 0},
        {1200, 0, 3, 1.0f, 0.01f, 100},
    };
    for (const Case& c : cases) {
        std::srand(3);
        PluginHarness<Quembrol> h(1000.0);
        CaptureByLength(h, c.sampleSeconds);
        h.Set(Quembrol::kVoice1Interval, c.interval);
        h.Set(Quembrol::kVoice1IntervalVar, c.intervalVar);
        h.Set(Quembrol::kGrainStartVarMode, c.mode);
        h.Set(Quembrol::kGrainStartVarRate, c.rate);
        h.Set(Quembrol::kGrainStart, c.grainStart);
        h.Set(Quembrol::kSubsampleDuration, 200);
        std::vector<float> x = Ramp(25000);
        h.Run(x, 500);
        for (float v : x) ASSERT_TRUE(std::isfinite(v)) << c.mode;
        const float start = h.Get(Quembrol::kGrainStart);
        EXPECT_TRUE(start >= 0.0f && start <= 100.0f) << "reported start " << start;
        const Kernel* k = h.KernelOf<Kernel>(0);
        EXPECT_GE(k->GrainPos(), 0);
        EXPECT_LE(k->GrainPos(), std::max(0, k->MaxGrainStart()));
    }
}

TEST(Quembrol, LoopForwardReportsARisingStartThatWraps)
{
    StatusLog log;
    log.events.reserve(256);
    PluginHarness<Quembrol> h(1000.0, 1, 4096, &StatusLog::Listener, &log);
    log.effect = h.effect.get();
    CaptureByLength(h, 1.0f);
    h.Set(Quembrol::kGrainStartVarMode, 2);
    h.Set(Quembrol::kGrainStartVarRate, 1);
    h.Set(Quembrol::kSubsampleDuration, 100);
    std::vector<float> x = Ramp(100 * 30);
    h.Run(x, 100);
    std::vector<float> starts;
    for (const auto& e : log.events)
        if (e.first == Quembrol::kGrainStart) starts.push_back(e.second);
    ASSERT_GE(starts.size(), 12u);
    // 900 samples of room, 100 per call: 11.1, 22.2, ... percent, then around again.
    int wraps = 0;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i] < starts[i - 1]) {
            ++wraps;
        } else {
            EXPECT_NEAR(starts[i] - starts[i - 1], 100.0f / 9.0f, 0.01f) << i;
        }
    }
    EXPECT_GE(wraps, 1);
}

TEST(Quembrol, ASlowLoopMovesTheStartAtItsRateWithShortBlocks)
{
    // 1000 Hz, a 1 s sample and 100 ms grains leave 900 samples of room. A rate of 0.05 in
    // blocks of 10 is half a sample per call: over 2000 samples the start moves 100.
    for (int mode : {2, 3}) {
        PluginHarness<Quembrol> h(1000.0, 1, 4096);
        CaptureByLength(h, 1.0f);
        h.Set(Quembrol::kGrainStartVarMode, float(mode));
        h.Set(Quembrol::kGrainStartVarRate, 0.05f);
        h.Set(Quembrol::kSubsampleDuration, 100);
        h.Set(Quembrol::kGrainStart, 50);
        std::vector<float> x = Ramp(1200);
        h.Run(x, 10);
        const Kernel* k = h.KernelOf<Kernel>(0);
        ASSERT_TRUE(k->SampleLoaded());
        h.Set(Quembrol::kGrainStart, 40);  // a change while loaded sets the start: 360
        std::vector<float> y = Ramp(10);
        h.Run(y, 10);
        const int from = k->GrainPos();
        std::vector<float> z = Ramp(2000);
        h.Run(z, 10);
        EXPECT_NEAR(k->GrainPos() - from, mode == 2 ? 100 : -100, 1) << mode;
    }
}

TEST(Quembrol, OffClearsGrainsAndMuteOutputsTheDryInput)
{
    PluginHarness<Quembrol> h(8000.0);
    CaptureByLength(h, 0.2f);
    std::vector<float> x = Ramp(8000);
    h.Run(x, 256);
    ASSERT_TRUE(h.KernelOf<Kernel>(0)->SampleLoaded());
    h.Set(Quembrol::kSampleStatus, 0);
    h.Set(Quembrol::kDryGain, -6);
    std::vector<float> y(512, 0.5f);
    h.Run(y, 256);
    for (float v : y) ASSERT_NEAR(v, 0.5f * 0.501187f, 1e-5f);
    EXPECT_FALSE(h.KernelOf<Kernel>(0)->SampleLoaded());
}

TEST(Quembrol, GrainsNeverReplayANonFiniteInputSample)
{
    for (float bad : {NAN, INFINITY}) {
        PluginHarness<Quembrol> h(8000.0);
        CaptureByLength(h, 0.2f);
        std::vector<float> x = Ramp(8000 * 4);
        x[100] = bad;
        x[1000] = -bad;
        h.Run(x, 256);
        ASSERT_TRUE(h.KernelOf<Kernel>(0)->SampleLoaded());
        for (std::size_t i = 2000; i < x.size(); ++i) ASSERT_TRUE(std::isfinite(x[i])) << bad << " at " << i;
    }
}

TEST(Quembrol, GranulationAllocatesNothing)
{
    PluginHarness<Quembrol> h(8000.0, 2);
    CaptureByLength(h, 0.5f);
    std::vector<float> l = Ramp(8000 * 3), r = Ramp(8000 * 3);
    float* data[2] = {l.data(), r.data()};
    for (std::size_t at = 0; at < 8000; at += 256) h.ProcessChannels(data, at, 256);
    vorntest::AllocationScope scope;
    for (std::size_t at = 8000; at + 256 <= l.size(); at += 256) h.ProcessChannels(data, at, 256);
    EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
