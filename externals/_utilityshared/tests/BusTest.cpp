// vorn.send~ / vorn.receive~: the named bus through the host's registry.
#include "TestKit.h"

#include "AllocationCounter.h"

#include <cmath>

namespace {

using namespace testkit;

using maxhost::Level;
using testkit::Recorder;

// Drives the sending and receiving objects through the test engine and compares the samples that
// reach a recorder with the source's ramp, along with what the objects post to the console. The
// signal goes by cord from a source into a sender, by shared name to the receivers, and by cord
// again into the sink. A receiver looks its name up when it is created and on "attach", and a
// sender claims its name at creation, so the order of the New calls decides who finds whom. Frames
// are counted in vectors of kVs; at 44100 Hz one vector lasts about 1.45 ms.
constexpr long kVs = 64;

// The checking helpers use gtest's ASSERT macros, which return from the enclosing function. A
// wrong sample therefore ends the helper after one message, and the test that called it goes on.
class BusTest : public testkit::ObjectTest {
protected:
    // src -> send over `channels`, recv -> sink over as many, started.
    void Chain(t_object* src, t_object* send, t_object* recv, Recorder* sink, long channels)
    {
        // The cords stop at the sender and begin again at the receiver; only the name joins the
        // two. Both halves get the same channel count, so tests with other layouts lay their own
        // cords.
        Connect(src, send, channels);
        Connect(recv, Obj(sink), channels);
        Start({src, send, recv, Obj(sink)});
    }
    // Sink channel c is the source delayed by one vector (the receiver runs
    // before the sender in the chain) times the gain; zeros in vector 0.
    static void ExpectDelayedSource(Recorder* s, long channels, long frames, double gain)
    {
        for (long c = 0; c < channels; ++c) {
            for (long k = 0; k < frames; ++k) {
                // Frame 63 must still be 0, and frame 64 must be gain times Ramp(c, 0). A receiver
                // that delivered the same vector, or one two vectors old, would fail at once.
                const double expected = k < kVs ? 0.0 : gain * testkit::Ramp(c, k - kVs);
                // The tolerance grows with gains above 1, to about 2.5e-6 at 4 dB. Smaller gains,
                // and the negative factor used for a scaled source, keep 1e-6.
                ASSERT_NEAR(Recorded(s, c, k), expected, 1e-6 * std::max(1.0, gain)) << "channel " << c << " frame " << k;
            }
        }
    }
    static void ExpectSilent(Recorder* s, long channels, long from, long to)
    {
        for (long c = 0; c < channels; ++c) {
            // The range is half open, so the frame at "to" is not read. The comparison with 0 is
            // exact: a faint residue counts as sound.
            for (long k = from; k < to; ++k) ASSERT_EQ(Recorded(s, c, k), 0.f) << "channel " << c << " frame " << k;
        }
    }
};

TEST_F(BusTest, BlockPassesBothPowerGainsAndArrivesOnceEachCycle)
{
    t_object* src = NewSource(2);
    // The sender comes first, so the receiver's lookup at creation succeeds and posts the
    // attachment without an "attach" message.
    t_object* send = New("vorn.send~ @numinputs 2 @name busA @gain 3");
    t_object* recv = New("vorn.receive~ @numoutputs 2 @name busA @gain -1");
    Recorder* sink = NewSink(2);
    ASSERT_TRUE(send && recv);
    EXPECT_TRUE(Posted(recv, Level::post, "Attached to vorn.send~ busA"));
    Chain(src, send, recv, sink, 2);
    engine.Run(8);
    engine.Stop();
    // The gains add in dB, 3 - 1 = 2, and the power ratio multiplies the samples directly:
    // 10^(2/10) = 1.585. Reading the dB as amplitude would give 10^(2/20) = 1.259 and fail.
    ExpectDelayedSource(sink, 2, 8 * kVs, std::pow(10.0, 0.1 * (3 - 1)));
}

TEST_F(BusTest, TwoReceiversShareTheSenderGainAndKeepTheirOwn)
{
    t_object* src = NewSource(1);
    t_object* send = New("vorn.send~ @name busB @gain -6");
    t_object* r1 = New("vorn.receive~ @name busB");
    t_object* r2 = New("vorn.receive~ @name busB @gain 10");
    Recorder* s1 = NewSink(1);
    Recorder* s2 = NewSink(1);
    Connect(src, 0, send, 0);
    Connect(r1, 0, Obj(s1), 0);
    Connect(r2, 0, Obj(s2), 0);
    Run({src, send, r1, r2, Obj(s1), Obj(s2)}, 4);
    // The first receiver has no gain of its own and shows the sender's -6 dB, a factor of 0.251.
    // The second adds 10 dB to it, giving 4 dB or 2.512. Applying one receiver's gain to the
    // shared signal would spoil the other's recording.
    ExpectDelayedSource(s1, 1, 4 * kVs, std::pow(10.0, -0.6));
    ExpectDelayedSource(s2, 1, 4 * kVs, std::pow(10.0, 0.4));
}

TEST_F(BusTest, ReceiverMadeBeforeItsSenderConnectsOnAttach)
{
    t_object* recv = New("vorn.receive~ @name late");
    EXPECT_TRUE(Posted(recv, Level::error, "couldnt find vorn.send~ late"));
    t_object* src = NewSource(1);
    t_object* send = New("vorn.send~ @name late");
    Recorder* sink = NewSink(1);
    Chain(src, send, recv, sink, 1);
    // The sender exists by now, but creating it does not wake a receiver whose lookup failed
    // earlier. The three vectors stay silent until "attach" repeats the lookup.
    engine.Run(3);
    engine.Stop();
    ExpectSilent(sink, 1, 0, 3 * kVs);
    Send(recv, "attach");
    EXPECT_TRUE(Posted(recv, Level::post, "Attached to vorn.send~ late"));
    Run({src, send, recv, Obj(sink)}, 3);
    // Frames are counted from the new start: zeros in vector 0, then the ramp from its beginning.
    // The silent run before it leaves no offset.
    ExpectDelayedSource(sink, 1, 3 * kVs, 1.0);
}

TEST_F(BusTest, LookUpRefusalsLeaveTheReceiverSilent)
{
    struct Case {
        const char* sender;
        const char* receiver;
        const char* error;
    };
    // The rows cover a sender with 4 channels against 2, a renderer with 3 against 2, and an
    // object that registers nothing under the name. The error text tells which kind of object was
    // found, vorn.send~ or vorn.vorn~.
    const Case cases[] = {
        {"vorn.send~ @numinputs 4 @name m1", "vorn.receive~ @numoutputs 2 @name m1",
         "Number of channels mismatch with vorn.send~ m1"},
        {"testkit.renderer~ m2 3 1", "vorn.receive~ @numoutputs 2 @name m2",
         "Number of channels mismatch with vorn.vorn~ m2"},
        {"testkit.source~ 1", "vorn.receive~ @name m3", "couldnt find vorn.send~ m3"},
    };
    for (const Case& c : cases) {
        t_object* sender = New(c.sender);
        t_object* recv = New(c.receiver);
        ASSERT_TRUE(sender && recv) << c.receiver;
        EXPECT_TRUE(Posted(recv, Level::error, c.error)) << c.error;
        // A refusal must not be accompanied by the "Attached to" post.
        EXPECT_TRUE(Console(recv, Level::post).empty()) << c.receiver;
        Recorder* sink = NewSink(2);
        Connect(recv, 0, Obj(sink), 0);
        Run({sender, recv, Obj(sink)}, 2);
        ExpectSilent(sink, 1, 0, 2 * kVs);
    }
}

TEST_F(BusTest, RendererWithStereoSourcesIsRefusedEveryVector)
{
    t_object* renderer = New("testkit.renderer~ rend 2 2");
    // The output counts agree, 2 and 2, so the lookup attaches and posts. The refusal comes later,
    // vector by vector, once audio runs.
    t_object* recv = New("vorn.receive~ @numoutputs 2 @name rend");
    EXPECT_TRUE(Posted(recv, Level::post, "Attached to vorn.vorn~ rend"));
    Recorder* sink = NewSink(2);
    Connect(recv, Obj(sink), 2);
    Start({renderer, recv, Obj(sink)});
    // The refusals are counted by perform and reported from a clock every
    // 0.5 s; 600 vectors (0.87 s) leave room for a clock armed late.
    engine.Run(600);
    engine.Stop();
    ExpectSilent(sink, 2, 0, 600 * kVs);
    EXPECT_TRUE(Posted(recv, Level::error, "incompatible send~ / receive~ ?"));
}

TEST_F(BusTest, MonoRendererAndViewerAttachAsRenderers)
{
    t_object* renderer = New("testkit.renderer~ rmono 2 1");
    t_object* viewer = New("testkit.renderer~ view 2 1 1");  // registered, never publishes
    t_object* r1 = New("vorn.receive~ @numoutputs 2 @name rmono");
    // A viewer is found by name like a renderer, so attaching succeeds. As nothing is ever
    // published, the receiver must output zeros rather than fail.
    t_object* r2 = New("vorn.receive~ @numoutputs 2 @name view");
    EXPECT_TRUE(Posted(r2, Level::post, "Attached to vorn.vorn~ view"));
    Recorder* s1 = NewSink(2);
    Recorder* s2 = NewSink(2);
    for (long c = 0; c < 2; ++c) {
        Connect(r1, c, Obj(s1), c);
        Connect(r2, c, Obj(s2), c);
    }
    // Here the renderer runs first: the receiver gets the same vector.
    Run({renderer, viewer, r1, r2, Obj(s1), Obj(s2)}, 3);
    for (long c = 0; c < 2; ++c) {
        // With the renderer ahead there is no delay, so frame k is compared with Ramp(c, k) from
        // frame 0 on, unlike in ExpectDelayedSource.
        for (long k = 0; k < 3 * kVs; ++k) ASSERT_FLOAT_EQ(Recorded(s1, c, k), testkit::Ramp(c, k));
    }
    ExpectSilent(s2, 2, 0, 3 * kVs);
    EXPECT_TRUE(Console(r1, Level::error).empty());
}

TEST_F(BusTest, FreedSenderDetachesItsReceiversWhichFallSilent)
{
    t_object* src = NewSource(1);
    t_object* send = New("vorn.send~ @name gone");
    t_object* recv = New("vorn.receive~ @name gone");
    Recorder* sink = NewSink(1);
    Chain(src, send, recv, sink, 1);
    engine.Run(4);
    engine.Stop();
    // The last vector's delivery is still pending in the receiver: freeing
    // the sender must withdraw it before the buffer goes (ASan checks).
    Free(send);
    EXPECT_TRUE(Posted(recv, Level::warn, "detach from send~ gone"));
    // A new chain without the freed sender (the engine keeps cords by address).
    maxhost::Engine after;
    std::string reason;
    // This cord stays in the second engine through all three of its starts; only the cord from the
    // source to the new sender is added later.
    ASSERT_TRUE(after.ConnectSignal(recv, 0, Obj(sink), 0, reason));
    ASSERT_TRUE(after.Start({src, recv, Obj(sink)}, 44100, kVs, reason));
    after.Run(4);
    after.Stop();
    ExpectSilent(sink, 1, 0, 4 * kVs);
    // A new sender under that name is picked up only by "attach".
    t_object* again = New("vorn.send~ @name gone");
    ASSERT_TRUE(again);
    ASSERT_TRUE(after.ConnectSignal(src, 0, again, 0, reason));
    ASSERT_TRUE(after.Start({src, again, recv, Obj(sink)}, 44100, kVs, reason));
    after.Run(2);
    after.Stop();
    // The old detachment holds although the name exists again. Without "attach" the receiver stays
    // silent while the new sender is already running.
    ExpectSilent(sink, 1, 0, 2 * kVs);
    Send(recv, "attach");
    ASSERT_TRUE(after.Start({src, again, recv, Obj(sink)}, 44100, kVs, reason));
    after.Run(2);
    after.Stop();
    ExpectDelayedSource(sink, 1, 2 * kVs, 1.0);
}

TEST_F(BusTest, FreeNotificationFromAnotherThreadWhileAudioRuns)
{
    t_object* renderer = New("testkit.renderer~ rfree 1 1");
    t_object* recv = New("vorn.receive~ @name rfree");
    Recorder* sink = NewSink(1);
    Connect(recv, 0, Obj(sink), 0);
    Start({renderer, recv, Obj(sink)});
    // The scheduler thread delivers "free" between vectors 6 and 7.
    engine.Schedule(8.0, [=] { object_notify(renderer, gensym("free"), nullptr); });
    engine.Run(12);
    engine.Stop();
    EXPECT_TRUE(Posted(recv, Level::warn, "detach from send~ rfree"));
    // 8.0 ms falls inside the sixth vector, which spans 7.26 to 8.71 ms, so six whole vectors,
    // frames 0 to 383, still carry the ramp. Only the notification is sent; the renderer itself
    // stays alive and keeps its place in the chain.
    for (long k = 0; k < 6 * kVs; ++k) ASSERT_FLOAT_EQ(Recorded(sink, 0, k), testkit::Ramp(0, k)) << k;
    ExpectSilent(sink, 1, 6 * kVs, 12 * kVs);
}

TEST_F(BusTest, RenamedSenderStaysRegisteredUnderItsFirstName)
{
    t_object* src = NewSource(1);
    t_object* send = New("vorn.send~ @name before");
    t_object* recv = New("vorn.receive~ @name before");
    Send(send, "name after");
    // The attribute takes the new value, yet the registry entry does not move: a lookup of "after"
    // fails, while the receiver attached under "before" keeps getting signal.
    EXPECT_EQ(object_attr_getsym(send, gensym("name")), gensym("after"));
    t_object* other = New("vorn.receive~ @name after");
    EXPECT_TRUE(Posted(other, Level::error, "couldnt find vorn.send~ after"));
    Recorder* sink = NewSink(1);
    Connect(src, 0, send, 0);
    Connect(recv, 0, Obj(sink), 0);
    Run({src, send, recv, other, Obj(sink)}, 3);
    ExpectDelayedSource(sink, 1, 3 * kVs, 1.0);
}

TEST_F(BusTest, RenamedReceiverStillDetachesFromTheSenderThatGoes)
{
    t_object* send = New("vorn.send~ @name first");
    t_object* recv = New("vorn.receive~ @name first");
    Send(recv, "name second");  // stored for the next "attach" only
    Free(send);
    // The warning prints the receiver's current name attribute, "second", although the sender that
    // went was registered as "first".
    EXPECT_TRUE(Posted(recv, Level::warn, "detach from send~ second"));
    // No stale attachment left behind under the old name.
    t_object* src = NewSource(1);
    t_object* next = New("vorn.send~ @name first");
    Recorder* sink = NewSink(1);
    Chain(src, next, recv, sink, 1);
    engine.Run(3);
    engine.Stop();
    ExpectSilent(sink, 1, 0, 3 * kVs);
}

TEST_F(BusTest, ReattachingLeavesThePreviousSender)
{
    t_object* srcA = NewSource(1, 1.f);
    // The second argument scales the ramp, so the recording identifies its sender: factor 1 for
    // "ra", -2 for "rb". Being attached to both at once would give the sum, -1.
    t_object* srcB = NewSource(1, -2.f);
    t_object* a = New("vorn.send~ @name ra");
    t_object* b = New("vorn.send~ @name rb");
    t_object* recv = New("vorn.receive~ @name ra");
    Recorder* sink = NewSink(1);
    Connect(srcA, 0, a, 0);
    Connect(srcB, 0, b, 0);
    Connect(recv, 0, Obj(sink), 0);
    Send(recv, "name rb");
    Send(recv, "attach");
    Run({srcA, srcB, a, b, recv, Obj(sink)}, 3);
    ExpectDelayedSource(sink, 1, 3 * kVs, -2.0);
}

TEST_F(BusTest, NamesCountsAndGainsAtCreation)
{
    t_object* first = New("vorn.send~ @name dup");
    ASSERT_TRUE(first);
    EXPECT_EQ(New("vorn.send~ @name dup"), nullptr);
    // Creation failed, so there is no object to ask; the error is looked up under a null object.
    EXPECT_TRUE(Posted(nullptr, Level::error, "vorn.send~ already exists with that name dup"));

    t_object* renderer = New("testkit.renderer~ taken 1 1");
    ASSERT_TRUE(renderer);
    // Senders and renderers share one set of names, so a renderer's name also blocks a sender.
    EXPECT_EQ(New("vorn.send~ @name taken"), nullptr);

    // Gains outside -60 to 10 dB are clamped rather than refused: 20 becomes 10 and -80 becomes
    // -60.
    t_object* loud = New("vorn.send~ @gain 20");
    t_object* quiet = New("vorn.receive~ @gain -80");
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(loud, gensym("gain"))), 10.f);
    EXPECT_FLOAT_EQ(static_cast<float>(object_attr_getfloat(quiet, gensym("gain"))), -60.f);
    EXPECT_EQ(object_attr_getlong(loud, gensym("numinputs")), 1);
    EXPECT_EQ(object_attr_getsym(loud, gensym("name")), gensym("none"));
    EXPECT_EQ(maxhost::NumOutlets(quiet), 1);
    // An unnamed receiver never looks anything up.
    EXPECT_TRUE(Console(quiet, Level::error).empty());

    // The channel counts are fixed at creation. A later change is reported and the attribute keeps
    // its old value, so it still agrees with the inlets or outlets that exist.
    Send(loud, "numinputs 3");
    EXPECT_TRUE(Posted(loud, Level::error, "could not dynamically change number of inputs"));
    EXPECT_EQ(object_attr_getlong(loud, gensym("numinputs")), 1);
    Send(quiet, "numoutputs 2");
    EXPECT_TRUE(Posted(quiet, Level::error, "could not dynamically change number of outputs"));
    EXPECT_EQ(object_attr_getlong(quiet, gensym("numoutputs")), 1);
}

TEST_F(BusTest, ChannelCountsOfZero)
{
    t_object* send = New("vorn.send~ @numinputs 0 @name zero");
    ASSERT_TRUE(send);
    EXPECT_EQ(reinterpret_cast<t_pxobject*>(send)->z_in, 0);
    t_object* recv = New("vorn.receive~ @numoutputs 0 @name zero");
    ASSERT_TRUE(recv);
    // Zero equals zero, so the attachment is posted, and the count itself is reported as an error
    // as well.
    EXPECT_TRUE(Posted(recv, Level::post, "Attached to vorn.send~ zero"));
    EXPECT_TRUE(Posted(recv, Level::error, "invalid number of channels 0"));
    EXPECT_EQ(maxhost::NumOutlets(recv), 0);
    Start({send, recv});
    engine.Run(2);  // neither touches vectors it does not have
    engine.Stop();
}

TEST_F(BusTest, UnknownNotificationIsReportedAndChangesNothing)
{
    t_object* send = New("vorn.send~ @name note");
    t_object* recv = New("vorn.receive~ @name note");
    // Calls the notify method directly with its four arguments: the sender's name, the message,
    // the sender and the data.
    object_method(recv, gensym("notify"), gensym("note"), gensym("bogus"), static_cast<void*>(send),
                  static_cast<void*>(nullptr));
    EXPECT_TRUE(Posted(recv, Level::error, "received unknown notification message bogus"));
    // attr_modified from the sender's attribute change is ignored.
    Send(send, "gain 2");
    // The count is still 1, the error for "bogus": the sender's gain change has added none.
    EXPECT_EQ(Console(recv, Level::error).size(), 1u);
}

TEST_F(BusTest, PerformAllocatesNothing)
{
    t_object* src = NewSource(4);
    t_object* send = New("vorn.send~ @numinputs 4 @name alloc");
    t_object* recv = New("vorn.receive~ @numoutputs 4 @name alloc @gain 2");
    Recorder* sink = NewSink(4);
    Chain(src, send, recv, sink, 4);
    // One vector runs before the counting scope opens, so anything set up on first use is left
    // out. The count is read before Stop for the same reason.
    engine.RunOneVectorHere();
    vorntest::AllocationScope scope;
    for (int i = 0; i < 8; ++i) engine.RunOneVectorHere();
    EXPECT_EQ(scope.Count(), 0u);
    engine.Stop();
}

TEST_F(BusTest, ChangesFromTheSchedulerWhileAudioRuns)
{
    t_object* src = NewSource(2);
    t_object* send = New("vorn.send~ @numinputs 2 @name live");
    t_object* recv = New("vorn.receive~ @numoutputs 2 @name live");
    Recorder* sink = NewSink(2);
    Chain(src, send, recv, sink, 2);
    for (int i = 1; i <= 20; ++i) {
        engine.Schedule(i * 1.0, [=] {
            // In C++ the remainder takes the sign of the dividend, so -i % 7 runs from 0 to -6,
            // and the last round, i = 20, gives -6. The receiver's 20 % 5 gives 0.
            maxhost::SendMessageText(send, 0, "gain " + std::to_string(-i % 7));
            maxhost::SendMessageText(recv, 0, "gain " + std::to_string(i % 5));
            maxhost::SendMessageText(recv, 0, "attach");
        });
    }
    engine.Run(40);
    // Checking from vector 16 leaves room for the last change to pass the one-vector delay. The
    // ramp must also be unbroken, so twenty repeated attachments may not shift the delivery.
    engine.Stop();
    // After the last change (20 ms, before vector 14) the gains are -6 + 0 dB.
    for (long k = 16 * kVs; k < 40 * kVs; ++k) {
        ASSERT_NEAR(Recorded(sink, 1, k), std::pow(10.0, -0.6) * testkit::Ramp(1, k - kVs), 1e-6);
    }
}

TEST_F(BusTest, BothEndsRefuseBadValuesAlike)
{
    // Both boxes start with a gain other than the default 0, so a refused value that reset the
    // attribute would show.
    for (const char* box : {"vorn.send~ @name same @gain 2", "vorn.receive~ @name same @gain 2"}) {
        t_object* x = New(box);
        ASSERT_NE(x, nullptr) << box;
        ExpectErrors(x, {
                            {"name 3", {"bad value for attribute name"}},
                            {"gain foo", {"bad value for attribute gain"}},
                        });
        EXPECT_EQ(Sym(x, "name"), "same") << box;
        EXPECT_FLOAT_EQ(Floats(x, "gain")[0], 2.f) << box;
    }
}

TEST_F(BusTest, BothEndsDescribeTheirAttributes)
{
    struct Case {
        const char* box;
        const char* count;
        const char* label;
    };
    const Case cases[] = {
        {"vorn.send~ @name props", "numinputs", "number of input channels"},
        {"vorn.receive~ @name props", "numoutputs", "number of output channels"},
    };
    for (const Case& c : cases) {
        t_object* x = New(c.box);
        ASSERT_NE(x, nullptr) << c.box;
        // Each row is attribute, property and expected text. The limits for gain, -60 and 10, are
        // the ones creation clamps to.
        const std::vector<std::vector<std::string>> expected = {
            {c.count, "label", c.label}, {c.count, "default", "1"},   {c.count, "minvalue", "0"},
            {c.count, "maxvalue", "64"}, {"name", "label", "name"},  {"name", "default", "none"},
            {"gain", "label", "gain (power dB)"}, {"gain", "default", "0"}, {"gain", "minvalue", "-60"},
            {"gain", "maxvalue", "10"}};
        for (auto const& e : expected)
            EXPECT_EQ(Property(x, e[0].c_str(), e[1].c_str()), e[2]) << c.box << " " << e[0] << " " << e[1];
    }
}

}  // namespace
