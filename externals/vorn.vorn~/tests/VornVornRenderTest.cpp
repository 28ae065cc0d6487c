// vorn.vorn~ in a running signal chain: a small scene against the renderer
// run directly, mute and bypass, the direct-sound bus, the worker-thread
// routine, allocation in perform, and parameter changes from the scheduler
// thread while audio runs.
#include "VornVornTestSupport.h"

#include "AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace vorntest;

namespace {

constexpr double kRate = 48000;
constexpr long kVector = 64;
constexpr long kFirst = 9600;    // source 1's impulse, once the voices have faded in
constexpr long kSpacing = 9600;  // source 2's follows
constexpr long kFrames = 28800;
// The division must leave no remainder, as the direct comparison writes whole vectors into buffers
// of kFrames: 28800 / 64 = 450.
constexpr long kBlocks = kFrames / kVector;

// Converts milliseconds to the nearest frame: 20 ms is 20 * 48000 / 1000 = 960 frames.
long Ms(double ms) { return static_cast<long>(std::lround(ms * kRate / 1000.0)); }

// Returns the zero-based index of the channel with the most energy in frames [from, to). The
// comparison is strict, so a tie goes to the lowest index, and silence on all channels gives 0.
long Loudest(std::vector<std::vector<float>> const& outs, long from, long to)
{
    long best = 0;
    for (long c = 1; c < static_cast<long>(outs.size()); ++c)
        if (Energy(outs[c], from, to) > Energy(outs[best], from, to)) best = c;
    return best;
}

// Builds and runs a source, renderer and recorder graph on top of the base fixture. A test calls
// Chain, then Start, then engine.Run, and reads the samples with Outputs.
class VornVornRender : public VornVornTest {
protected:
    // impulse~ -> vorn -> record~, inlets connected as asked.
    // The impulses repeat every `period` frames (0: once); the recorder keeps `frames`.
    t_object* Chain(std::string const& box, std::vector<long> const& connectedInlets, t_object** recorder,
                    long period = 0, long frames = kFrames)
    {
        t_object* x = New(box);
        // ASSERT macros need a void function, so a failure is recorded here and null returned.
        // Callers check the result before touching the recorder pointer, which is still unset in
        // that case.
        EXPECT_NE(x, nullptr) << box;
        if (!x) return nullptr;
        t_object* source = New("testkit.impulse~ 2 " + std::to_string(kFirst) + " " + std::to_string(kSpacing) + " " +
                               std::to_string(period));
        *recorder = New("testkit.recorder~ " + std::to_string(maxhost::NumOutlets(x)) + " " + std::to_string(frames));
        std::string reason;
        // Inlets left out of the list stay unconnected, which is how a test withholds a source's
        // signal. The source has two outlets, so the modulo maps inlet 0 to its first and inlet 1
        // to its second.
        for (long inlet : connectedInlets)
            EXPECT_TRUE(engine.ConnectSignal(source, inlet % 2, x, inlet, reason)) << reason;
        for (long j = 0; j < maxhost::NumOutlets(x); ++j)
            EXPECT_TRUE(engine.ConnectSignal(x, j, *recorder, j, reason)) << reason;
        // The objects are appended, so two calls to Chain put two graphs under one Start. Loops
        // that build a new graph on each pass have to clear the list first.
        chain.push_back(source);
        chain.push_back(x);
        chain.push_back(*recorder);
        return x;
    }

    // A failed ASSERT here leaves only this helper; the calling test carries on. Starting again
    // after Stop runs the "dsp" methods, which rewind the source and the recorder to frame 0.
    void Start()
    {
        std::string reason;
        ASSERT_TRUE(engine.Start(chain, kRate, kVector, reason)) << reason;
    }

    // Copies the whole recording, one vector per outlet, so the result stays as it was when audio
    // runs again. The cast holds only for an object made as a recorder.
    static std::vector<std::vector<float>> Outputs(t_object* recorder)
    {
        auto* r = reinterpret_cast<Recorder*>(recorder);
        std::vector<std::vector<float>> outs;
        for (long c = 0; c < r->channels; ++c) outs.push_back(Channel(r, c));
        return outs;
    }

    // Bare pointers in signal order, without ownership: the base fixture's object list does the
    // freeing. An entry must not be started again once its object is freed.
    std::vector<t_object*> chain;
};

// The counts here must agree with those passed to the directly built renderer in the first test: 2
// sources, 4 loudspeakers, 8 internals, 1 reverb.
const char* const kScene = "vorn.vorn~ @numsources 2 @numreverbs 1 @numspeakers 4 @numinternals 8";

TEST_F(VornVornRender, SceneMatchesTheRendererRunDirectly)
{
    t_object* recorder = nullptr;
    t_object* x = Chain(kScene, {0, 1}, &recorder);
    ASSERT_NE(x, nullptr);
    const auto layout = Floats(x, "speakerspositions");
    // Three coordinates for each of four loudspeakers, so loudspeaker n starts at index 3 * (n -
    // 1): number 2 at 3, number 4 at 9.
    ASSERT_EQ(layout.size(), 12u);
    // Source 1 toward loudspeaker 2, source 2 toward loudspeaker 4, at 2 m.
    const float s1[3] = {2 * layout[3], 2 * layout[4], 2 * layout[5]};
    const float s2[3] = {2 * layout[9], 2 * layout[10], 2 * layout[11]};
    char message[256];
    // The text carries six decimals while the direct renderer gets the floats themselves, so
    // positions can differ slightly and the outputs are compared with a tolerance.
    std::snprintf(message, sizeof message, "sourcespositions %f %f %f %f %f %f", s1[0], s1[1], s1[2], s2[0], s2[1],
                  s2[2]);
    Send(x, message);
    Start();
    engine.Run(kBlocks);
    const auto outs = Outputs(recorder);

    // The renderer alone, with the same counts, layout and positions.
    Vorn::VornalizerThreadSafe direct(2, 4, 8, 1, Vorn::Pan::angular, 4, Vorn::Decoder::Null, 1,
                                      Vorn::Vornalizer::AllSourcesAreMono, nullptr, 0);
    direct.Configure(static_cast<float>(kRate), kVector, true);
    std::vector<Vorn::CartesianVector> speakers;
    for (int k = 0; k < 4; ++k) speakers.emplace_back(layout[3 * k], layout[3 * k + 1], layout[3 * k + 2]);
    direct.SetLoudspeakerPositions(speakers);
    direct.SetSourcePosition(0, Vorn::CartesianVector(s1[0], s1[1], s1[2]));
    direct.SetSourcePosition(1, Vorn::CartesianVector(s2[0], s2[1], s2[2]));
    std::vector<std::vector<float>> expected(4, std::vector<float>(kFrames));
    float in[2][kVector];
    const short active[2] = {1, 1};
    // Feeds the same impulses as the source object does with period 0: input 0 at frame 9600,
    // input 1 at 19200.
    for (long start = 0; start < kFrames; start += kVector) {
        for (long i = 0; i < kVector; ++i) {
            in[0][i] = start + i == kFirst ? 1.f : 0.f;
            in[1][i] = start + i == kFirst + kSpacing ? 1.f : 0.f;
        }
        float* ins[2] = {in[0], in[1]};
        float* o[4];
        // The renderer writes straight into the expected buffers, one vector further on each pass.
        // This stays in bounds because kFrames is a multiple of kVector.
        for (int c = 0; c < 4; ++c) o[c] = expected[c].data() + start;
        direct.Process(o, ins, kVector, active);
    }

    double peak = 0, worst = 0;
    for (int c = 0; c < 4; ++c)
        for (long k = 0; k < kFrames; ++k) {
            peak = std::max(peak, std::fabs(double(expected[c][k])));
            worst = std::max(worst, std::fabs(double(outs[c][k]) - expected[c][k]));
        }
    // The allowed error scales with the peak, so a peak of 0.5 permits a difference below 5e-6.
    // The floor on the peak makes sure there is real output to compare.
    ASSERT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-5 * peak);

    // The direct sound of each impulse arrives at the loudspeaker it faces,
    // before the first early reflection (22 ms).
    EXPECT_EQ(Loudest(outs, kFirst, kFirst + Ms(20)), 1);
    // Loudest counts from zero, so 1 above is loudspeaker 2 and 3 here is loudspeaker 4. This
    // window covers frames 19200 to 20159.
    EXPECT_EQ(Loudest(outs, kFirst + kSpacing, kFirst + kSpacing + Ms(20)), 3);
}

// Values inside every accepted range that once turned every outlet NaN for
// good: a source far beyond the layout, the shortest room decays.
TEST_F(VornVornRender, ExtremeScenesKeepEveryOutletFinite)
{
    struct Case {
        const char* panning;
        std::vector<const char*> messages;
    };
    const Case cases[] = {
        {"dbap", {"source 1 xyz 1e20 0 0"}},
        {"dbap3d", {"source 1 xyz 1e20 1e20 1e20"}},
        {"angular", {"room 1 rev 2", "room 1 live 2"}},
        {"angular", {"room 1 rev 0", "room 1 live 0", "room 1 heav 0"}},
    };
    for (Case const& c : cases) {
        t_object* recorder = nullptr;
        t_object* x = Chain(std::string(kScene) + " @panning " + c.panning, {0, 1}, &recorder);
        ASSERT_NE(x, nullptr);
        for (const char* m : c.messages) Send(x, m);
        Start();
        engine.Run(kBlocks);
        const auto outs = Outputs(recorder);
        bool finite = true;
        // An outlet full of zeros is finite too, so energy is summed as well to show that the
        // scene still sounds. Squaring in double keeps large finite floats from overflowing.
        double energy = 0;
        for (auto const& o : outs)
            for (float v : o) {
                finite = finite && std::isfinite(v);
                energy += static_cast<double>(v) * v;
            }
        EXPECT_TRUE(finite) << c.panning << " " << c.messages[0];
        EXPECT_GT(energy, 0.0) << c.panning << " " << c.messages[0];
        // The next pass builds its own objects, so the old pointers have to leave the chain or
        // Start would take them again.
        chain.clear();
        Reset();
    }
}

// Only inlet 0 is connected, so source 2's impulse at frame 19200 never reaches the renderer. The
// recording is split at that frame, and the second part must hold less than a tenth of the first
// part's energy.
TEST_F(VornVornRender, UnconnectedInletSilencesItsSource)
{
    t_object* recorder = nullptr;
    ASSERT_NE(Chain(kScene, {0}, &recorder), nullptr);
    Start();
    engine.Run(kBlocks);
    const auto outs = Outputs(recorder);
    double first = 0, second = 0;
    for (auto const& o : outs) {
        first += Energy(o, kFirst, kFirst + kSpacing);
        second += Energy(o, kFirst + kSpacing, kFrames);
    }
    EXPECT_GT(first, 1e-3);
    // Only source 1's decaying tail remains in the second half.
    EXPECT_LT(second, 0.1 * first);
}

// Walks one object through mute, bypass, normal running and host disabling. The order matters: the
// presence change is sent under bypass, and the test checks that it is held back there and applied
// once bypass ends.
TEST_F(VornVornRender, MuteSilencesAndBypassCopiesWhileChangesWait)
{
    t_object* recorder = nullptr;
    t_object* x = Chain(kScene, {0, 1}, &recorder);
    ASSERT_NE(x, nullptr);
    Send(x, "mute 1");
    Start();
    engine.Run(kBlocks);
    for (auto const& o : Outputs(recorder)) EXPECT_EQ(Energy(o, 0, kFrames), 0.0);

    // Bypass: the renderer's copy of input k to output k.
    Send(x, "mute 0");
    Send(x, "bypass 1");
    Send(x, "pres 10 10");
    // The recorder is full after the first run and drops further samples. Restarting rewinds it
    // and the source, so the next run overwrites the muted recording.
    engine.Stop();
    Start();
    engine.Run(kBlocks);
    auto outs = Outputs(recorder);
    // Exact equality is intended: bypass adds no gain, delay or reverb. With two inputs, the third
    // and fourth outputs have nothing to copy and must be zero.
    EXPECT_EQ(outs[0][kFirst], 1.f);
    EXPECT_EQ(outs[1][kFirst + kSpacing], 1.f);
    EXPECT_EQ(Energy(outs[2], 0, kFrames), 0.0);
    // 90 is the presence in force before "pres 10 10" was sent; 450 bypassed vectors have not
    // picked up the change.
    EXPECT_EQ(Record(x)->renderer->GetAppliedParameters().sourcePresence[0], 90.f);

    Send(x, "bypass 0");
    // A single vector is enough for the waiting value to be applied.
    engine.Run(1);
    EXPECT_EQ(Record(x)->renderer->GetAppliedParameters().sourcePresence[0], 10.f);

    // The host disabling the object silences it too.
    engine.SetDisabled(x, true);
    // Without this restart the full recorder would still hold the bypass samples, and the silence
    // check would read those.
    engine.Stop();
    Start();
    engine.Run(kBlocks);
    for (auto const& o : Outputs(recorder)) EXPECT_EQ(Energy(o, 0, kFrames), 0.0);
}

TEST_F(VornVornRender, DirectSoundGoesToTheBusInsteadOfTheLoudspeakers)
{
    // Uses two halves of one recording. With a period of 28800, source 1 fires at frames 9600 and
    // 38400 and source 2 at 19200 and 48000, so both halves contain both impulses.
    t_object* recorder = nullptr;
    t_object* x = Chain("vorn.vorn~ @numsources 2 @numspeakers 4 @name bus1 @directsoundrerouting 1 @parallel 1",
                        {0, 1}, &recorder, kFrames, 2 * kFrames);
    ASSERT_NE(x, nullptr);
    // Created after the renderer, because attaching looks up the bus name at that moment. The
    // buffer is long enough for both runs.
    t_object* rx = New("testkit.receive~ bus1 2 " + std::to_string(2 * kFrames));
    auto* receiver = reinterpret_cast<Receiver*>(rx);
    ASSERT_EQ(receiver->attached, 1);
    Start();
    engine.Run(kBlocks);
    // The bus notifies once per vector, so 450 vectors give 450 calls.
    EXPECT_EQ(receiver->performs, kBlocks);
    EXPECT_EQ(receiver->vectorSize, kVector);

    // The direct path (propagation and shelving, not panned) is on its own
    // channel of the bus, and absent from the loudspeakers.
    const auto bus0 = Channel(receiver, 0), bus1 = Channel(receiver, 1);
    // 20 ms ends before the first early reflection at 22 ms, so energy in this window can be taken
    // as direct sound.
    const long window = Ms(20);
    EXPECT_GT(Energy(bus0, kFirst, kFirst + window), 1e-3);
    EXPECT_EQ(Energy(bus0, kFirst + kSpacing, kFirst + kSpacing + window), 0.0);
    EXPECT_GT(Energy(bus1, kFirst + kSpacing, kFirst + kSpacing + window), 1e-3);
    double speakersDirect = 0;
    for (auto const& o : Outputs(recorder)) speakersDirect += Energy(o, kFirst, kFirst + window);
    EXPECT_LT(speakersDirect, 1e-3 * Energy(bus0, kFirst, kFirst + window));

    // Switched off without a new "dsp": back on the loudspeakers, silence on the bus.
    Send(x, "directsoundrerouting 0");
    // No restart, so recorder and receiver continue at frame 28800 and fill their second half. The
    // count doubling to 900 shows that the bus still publishes, now with silent buffers.
    engine.Run(kBlocks);
    EXPECT_EQ(receiver->performs, 2 * kBlocks);
    const auto later = Channel(receiver, 0);
    EXPECT_EQ(Energy(later, kFrames, 2 * kFrames), 0.0);
    speakersDirect = 0;
    for (auto const& o : Outputs(recorder)) speakersDirect += Energy(o, kFrames + kFirst, kFrames + kFirst + window);
    EXPECT_GT(speakersDirect, 1e-3);

    // Muted vectors publish nothing; freeing the renderer tells the receiver.
    Send(x, "mute 1");
    engine.Run(10);
    EXPECT_EQ(receiver->performs, 2 * kBlocks);
    // Audio stops before the renderer is freed, and the receiver outlives it so that it can count
    // the "free" message.
    engine.Stop();
    Free(x);
    EXPECT_GE(receiver->frees, 1);
}

// One stereo source takes two signal inlets. The impulses come 9600 frames apart, so the time of
// arrival tells which inlet a bus channel carries, and the exact zero at the end shows no leak
// from left to right.
TEST_F(VornVornRender, StereoSourcesPublishBothChannels)
{
    t_object* recorder = nullptr;
    t_object* x = Chain("vorn.vorn~ @stereo 1 @numsources 1 @numspeakers 4 @name stbus @directsoundrerouting 1", {0, 1},
                        &recorder);
    ASSERT_NE(x, nullptr);
    auto* receiver = reinterpret_cast<Receiver*>(New("testkit.receive~ stbus 2 " + std::to_string(kFrames)));
    Start();
    engine.Run(kBlocks);
    const long window = Ms(20);
    // Left on channel 0, right on channel 1: one bus channel per signal inlet.
    EXPECT_GT(Energy(Channel(receiver, 0), kFirst, kFirst + window), 1e-4);
    EXPECT_GT(Energy(Channel(receiver, 1), kFirst + kSpacing, kFirst + kSpacing + window), 1e-4);
    EXPECT_EQ(Energy(Channel(receiver, 1), kFirst, kFirst + window), 0.0);
}

TEST_F(VornVornRender, TheBusReceiverObjectTakesTheDirectSound)
{
    // The receiver is a separately built external, so the test is skipped rather than failed when
    // its binary is absent.
    if (!std::ifstream(std::string(VORN_TEST_EXTERNALS) + "/vorn.receive~.so"))
        GTEST_SKIP() << "vorn.receive~ is not built";
    t_object* recorder = nullptr;
    t_object* x = Chain("vorn.vorn~ @numsources 2 @numspeakers 4 @name bus2 @directsoundrerouting 1", {0, 1},
                        &recorder);
    ASSERT_NE(x, nullptr);
    t_object* rx = New("vorn.receive~ @name bus2 @numoutputs 2");
    ASSERT_NE(rx, nullptr);
    // Sent once the renderer that owns the bus name exists. The receiver's outlets go to a
    // recorder of their own, and both join the chain before Start.
    Send(rx, "attach");
    t_object* busRecorder = New("testkit.recorder~ 2 " + std::to_string(kFrames));
    std::string reason;
    for (long c = 0; c < 2; ++c) ASSERT_TRUE(engine.ConnectSignal(rx, c, busRecorder, c, reason)) << reason;
    chain.push_back(rx);
    chain.push_back(busRecorder);
    Start();
    engine.Run(kBlocks);
    const auto bus = Outputs(busRecorder);
    const long window = Ms(20);
    EXPECT_GT(Energy(bus[0], kFirst, kFirst + window), 1e-3);
    EXPECT_GT(Energy(bus[1], kFirst + kSpacing, kFirst + kSpacing + window), 1e-3);
    engine.Stop();
    Free(x);  // the receiver lets go before the buffer goes
}

// Both graphs run under one Start with identical impulses, so frame k of one recording corresponds
// to frame k of the other.
TEST_F(VornVornRender, WorkerThreadsRenderWhatTheAudioThreadRenders)
{
    t_object* plainRecorder = nullptr;
    t_object* parallelRecorder = nullptr;
    t_object* plain = Chain(kScene, {0, 1}, &plainRecorder);
    t_object* parallel = Chain(std::string(kScene) + " @parallel 1", {0, 1}, &parallelRecorder);
    ASSERT_TRUE(plain && parallel);
    Start();
    engine.Run(kBlocks);
    const auto a = Outputs(plainRecorder), b = Outputs(parallelRecorder);
    // ASSERT stops at the first mismatch; EXPECT could print up to 4 * 28800 = 115200 failures.
    for (size_t c = 0; c < a.size(); ++c)
        for (long k = 0; k < kFrames; ++k) ASSERT_NEAR(a[c][k], b[c][k], 1e-6) << c << " " << k;

    EXPECT_EQ(LinesAfter(plain, "parallel 1"), std::vector<std::string>{"please switch DSP off to change parallel attribute"});
    // The refused change must leave the attribute at 0. Setting the other object to the value it
    // already has must print nothing, hence the cleared console.
    EXPECT_EQ(Floats(plain, "parallel"), std::vector<float>{0});
    maxhost::ClearConsole();
    Send(parallel, "parallel 1");
    EXPECT_TRUE(Lines(parallel).empty());
}

TEST_F(VornVornRender, PerformAllocatesNothing)
{
    const char* boxes[] = {"vorn.vorn~ @numsources 2 @numspeakers 4",
                           "vorn.vorn~ @numsources 2 @numspeakers 4 @parallel 1",
                           "vorn.vorn~ @numsources 2 @numspeakers 4 @directsoundrerouting 1 @name alloc",
                           "vorn.vorn~ @numsources 2 @numspeakers 2 @panning binaural"};
    for (const char* box : boxes) {
        // Only the chain is emptied; objects from earlier passes live until TearDown.
        chain.clear();
        t_object* recorder = nullptr;
        t_object* x = Chain(box, {0, 1}, &recorder);
        ASSERT_NE(x, nullptr);
        New("testkit.receive~ alloc 2 64");  // the bus notifies it from perform
        Start();
        engine.Run(8);
        // Changes applied at the start of the measured vectors.
        Send(x, "source 1 pres 40");
        Send(x, "source 2 azim 30");
        Send(x, "source 1 dropmode linear");
        Send(x, "channel 1 cascade 1 freq 300");
        Send(x, "speakerseq 1");
        Send(x, "clear");
        engine.Stop();
        Start();
        // Opened after Start so that setting up the chain is not counted, and read before Stop.
        // The 8 vectors run earlier keep first-run work out of the measurement as well.
        vorntest::AllocationScope scope;
        for (int k = 0; k < 4; ++k) engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u) << box;
        engine.Stop();
    }
}

// A new loudspeaker layout and a room's perceptual factors are applied on
// the audio thread: they must not allocate there.
TEST_F(VornVornRender, LayoutAndRoomChangesAllocateNothing)
{
    // Each message gets a fresh object, so a failure points to the one change that allocated.
    for (const char* message : {"speaker 1 az 10", "room 1 live 20"}) {
        chain.clear();
        t_object* recorder = nullptr;
        t_object* x = Chain("vorn.vorn~ @numsources 2 @numspeakers 4", {0, 1}, &recorder);
        ASSERT_NE(x, nullptr);
        Start();
        engine.Run(8);
        Send(x, message);
        engine.Stop();
        Start();
        vorntest::AllocationScope scope;
        // One vector is measured, the one in which the waiting change is applied.
        engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u) << message;
        engine.Stop();
    }
}

// Laws that triangulate or take the hull of the layout, and a decoder that
// builds its matrix from it, redo that work when a loudspeaker moves; it runs
// on the audio thread and must not allocate there.
TEST_F(VornVornRender, LayoutChangesOfEveryLawAllocateNothing)
{
    const char* const boxes[] = {
        "vorn.vorn~ @numsources 2 @numspeakers 4 @panning vbap",
        "vorn.vorn~ @numsources 2 @numspeakers 4 @panning vdbap",
        "vorn.vorn~ @numsources 2 @numspeakers 4 @panning dbap",
        "vorn.vorn~ @numsources 2 @numspeakers 4 @numpan 4 @panning bformat @decoding bformat",
    };
    // The same steps as in the two tests above, for one panning law or decoder per pass: warm up,
    // move a loudspeaker, restart, count one vector.
    for (const char* box : boxes) {
        chain.clear();
        t_object* recorder = nullptr;
        t_object* x = Chain(box, {0, 1}, &recorder);
        ASSERT_NE(x, nullptr) << box;
        Start();
        engine.Run(8);
        Send(x, "speaker 1 aed 10 30 1");  // lifted out of the horizontal ring
        engine.Stop();
        Start();
        vorntest::AllocationScope scope;
        engine.RunOneVectorHere();
        EXPECT_EQ(scope.Count(), 0u) << box;
        engine.Stop();
    }
}

TEST_F(VornVornRender, SchedulerChangesWhileAudioRunsArriveWhole)
{
    t_object* recorder = nullptr;
    t_object* x = Chain(kScene, {0, 1}, &recorder);
    ASSERT_NE(x, nullptr);
    Start();
    for (long k = 0; k < 200; ++k) {
        // One batch of messages per vector: k = 3 is due at 3 * 1000 * 64 / 48000 = 4 ms. The 200
        // batches fall within the first 200 of the 450 vectors, so the last is in force well
        // before the end.
        const double t = k * 1000.0 * kVector / kRate;
        // k is captured by value because the callback runs long after its loop pass has ended.
        engine.Schedule(t, [this, x, k] {
            Send(x, "source 1 azim " + std::to_string(k % 360));
            Send(x, "source 2 dropmode " + std::string(k % 2 ? "linear" : "log2"));
            Send(x, "pres " + std::to_string(k % 120) + " 30");
            Send(x, "room 1 live " + std::to_string(k % 50));
            Send(x, "speakers az 0 90 180 " + std::to_string(200 + k % 60));
            Send(x, "omni 0 1 0 -3 177 5657 0 1 0 -3 177 5657");
            if (k % 50 == 0) Send(x, "clear");
            if (k % 40 == 0) Send(x, "info");
            // The last batch must leave the object unmuted: 199 % 7 is 3, so it sends "mute 0".
            Send(x, "mute " + std::to_string(k % 7 == 0 ? 1 : 0));
        });
    }
    engine.Run(kBlocks);
    for (auto const& o : Outputs(recorder))
        for (float v : o) ASSERT_TRUE(std::isfinite(v));
    auto const& p = Record(x)->renderer->GetAppliedParameters();
    // Expected values come from the last batch, k = 199: presence 79, liveness 49, and "linear"
    // for source 2 because 199 is odd.
    EXPECT_EQ(p.sourcePresence[0], 199 % 120);
    EXPECT_EQ(p.liveness[0], 199 % 50);
    EXPECT_STREQ(p.dropMode[1], "linear");
}

}  // namespace
