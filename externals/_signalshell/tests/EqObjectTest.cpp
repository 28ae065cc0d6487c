// vorn.eq~: the stage attributes and the "channel" message, compared with a
// Vorn::Equalizer given the same stages directly.
#include "SignalObjectTest.h"

#include "filters/VornEqualizer.h"

namespace signaltest {
namespace {

// Checks vorn.eq~, whose filter stages can be set through array attributes or one value at a time
// with the "channel" message. Tests describe stages as StageSetting rows: SendStages turns them
// into messages for the box, Reference gives them to a Vorn::Equalizer directly, and the two
// outputs are compared. Other tests check which values are clipped, bounded or refused on each of
// the two routes, and what a reset brings back. Where the result is simple, such as a plain gain,
// the expected sound is computed from the input.
class EqObjectTest : public SignalObjectTest {
protected:
    // Channel and stage count from 0 here, as the equaliser does; the messages count from 1. The
    // gain is in dB.
    struct StageSetting {
        unsigned channel, stage;
        char const* type;
        float freq, q, gain;
    };

    // Runs the equaliser directly, block by block as the object does.
    static std::vector<std::vector<float>> Reference(unsigned channels, unsigned cascades, float rate, long n,
                                                     std::vector<StageSetting> const& settings,
                                                     std::vector<std::vector<float>> input)
    {
        Vorn::Equalizer eq(channels, cascades);
        eq.ResetToDefaults();
        // Configure comes before the settings, so each stage is designed for the rate under test.
        // Defaults are restored first, so stages without a setting start from a known state.
        eq.Configure(rate, static_cast<unsigned>(n), true);
        for (auto const& s : settings) {
            eq.SetFilterType(s.channel, s.stage, s.type);
            eq.SetFreq(s.channel, s.stage, s.freq);
            eq.SetQ(s.channel, s.stage, s.q);
            eq.SetdBGain(s.channel, s.stage, s.gain);
        }
        std::vector<std::vector<float>> output(channels, std::vector<float>(input[0].size()));
        // The input length must be a multiple of n, or the last block would run past the end of
        // the vectors.
        for (size_t start = 0; start < input[0].size(); start += static_cast<size_t>(n)) {
            std::vector<float*> ins, outs;
            for (unsigned c = 0; c < channels; ++c) {
                ins.push_back(input[c].data() + start);
                outs.push_back(output[c].data() + start);
            }
            eq.Process(outs.data(), ins.data(), static_cast<unsigned long>(n));
        }
        return output;
    }

    // Sends type, freq, Q and gain in the order Reference sets them, with both indices raised by
    // one. std::to_string writes six decimals, so 0.7f goes out as 0.700000.
    void SendStages(t_object* x, std::vector<StageSetting> const& settings)
    {
        for (auto const& s : settings) {
            const std::string head = "channel " + std::to_string(s.channel + 1) + " cascade " + std::to_string(s.stage + 1);
            Send(x, head + " type " + s.type);
            Send(x, head + " freq " + std::to_string(s.freq));
            Send(x, head + " Q " + std::to_string(s.q));
            Send(x, head + " gain " + std::to_string(s.gain));
        }
    }
};

TEST_F(EqObjectTest, DefaultBoxPassesItsInputAndCountsAreClipped)
{
    t_object* x = New("vorn.eq~");
    EXPECT_EQ(maxhost::NumInlets(x), 1);
    EXPECT_EQ(maxhost::NumOutlets(x), 1);
    // The Null type leaves the signal as it is, which is why the default box returns its input at
    // the end of this test.
    EXPECT_EQ(Sym(x, "type"), "Null");
    // Counts out of range are clipped and not refused: 100 channels become 64, 0 cascades become
    // 1.
    t_object* wide = New("vorn.eq~ @numchannels 100 @numcascades 0");
    EXPECT_EQ(LongAttr(wide, "numchannels"), 64);
    EXPECT_EQ(LongAttr(wide, "numcascades"), 1);
    EXPECT_EQ(maxhost::NumOutlets(wide), 64);

    const std::vector<float> input = Noise(512, 7);
    Recorder* r = Play(x, {input}, 1, 512, 44100, 64, 8);
    ASSERT_NE(r, nullptr);
    EXPECT_LT(MaxAbsDifference((*r->recorded)[0], input), 1e-6f);
}

TEST_F(EqObjectTest, StagesSetByMessageSoundAsTheEqualizerRunDirectly)
{
    // Both channels leave one of their three stages unset, and not the same one, so a mistake in
    // the channel or stage index changes the sound.
    const std::vector<StageSetting> settings = {
        {0, 0, "PeakingEQ", 1000, 2, 9}, {0, 2, "LowPass", 3000, 0.7f, 0},
        {1, 1, "HighShelf", 5000, 1, -12}, {1, 2, "Notch", 400, 4, 0},
    };
    t_object* x = New("vorn.eq~ @numchannels 2 @numcascades 3");
    SendStages(x, settings);
    const std::vector<std::vector<float>> input = {Noise(2048, 11), Noise(2048, 12)};
    Recorder* r = Play(x, input, 2, 2048, 48000, 64, 32);
    ASSERT_NE(r, nullptr);
    auto expected = Reference(2, 3, 48000, 64, settings, input);
    for (int c = 0; c < 2; ++c) EXPECT_LT(MaxAbsDifference((*r->recorded)[c], expected[c]), 1e-5f) << c;
    // The arrays record the parameters, index channel * numcascades + stage.
    EXPECT_FLOAT_EQ(Floats(x, "freq")[5], 400.f);
    // Channel 1, stage 1 (from 0) with 3 cascades gives 1 * 3 + 1 = 4.
    EXPECT_FLOAT_EQ(Floats(x, "gain")[4], -12.f);
}

TEST_F(EqObjectTest, ArrayAttributesNeedEveryStageAndAreClipped)
{
    t_object* x = New("vorn.eq~ @numchannels 2 @numcascades 2");
    // Two channels of two cascades need four values. A shorter list is refused as a whole, and no
    // stage changes.
    Send(x, "freq 100 200 300");
    EXPECT_TRUE(HasError(x, "invalid freq parameters"));
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>(4, 1000.f)));
    // A fifth value is dropped, and the others are clipped to 20 to 20000: 5 becomes 20 and 40000
    // becomes 20000.
    Send(x, "freq 5 200 300 40000 7");
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{20, 200, 300, 20000}));
    Send(x, "Q 1 2");
    EXPECT_TRUE(HasError(x, "invalid Q parameters"));
    // Names are kept as sent; the equaliser makes unknown ones Null, and says
    // so ("Gain" is another name of SimpleGain).
    maxhost::ClearConsole();
    Send(x, "type PeakingEQ peakingeq Gain Notch");
    EXPECT_EQ(Syms(x, "type"), (std::vector<std::string>{"PeakingEQ", "peakingeq", "Gain", "Notch"}));
    EXPECT_EQ(Console(x, maxhost::Level::warn),
              std::vector<std::string>{"unknown filter type peakingeq: the Null type is used"});
    // A number is no type name: it read back as the empty name.
    for (const char* bad : {"type PeakingEQ 7 Gain Notch", "type LowPass HighPass 2.5 Notch"}) {
        maxhost::ClearConsole();
        Send(x, bad);
        EXPECT_EQ(Console(x, maxhost::Level::error), std::vector<std::string>{"invalid type parameters"}) << bad;
        EXPECT_EQ(Syms(x, "type"), (std::vector<std::string>{"PeakingEQ", "peakingeq", "Gain", "Notch"})) << bad;
    }
    // "channel" values are not clipped.
    Send(x, "channel 1 cascade 2 freq 5");
    EXPECT_FLOAT_EQ(Floats(x, "freq")[1], 5.f);
}

// "channel" values skip the attribute's range; the designer bounds them and
// the attribute reads back what is designed. Never a NaN or a 1e25 peak.
TEST_F(EqObjectTest, ExtremeChannelValuesAreBoundedWhereDesigned)
{
    struct Case {
        const char* type;
        const char* key;
        const char* value;
        const char* attr;
        float readBack;
        float maxPeakdB;  // of a unit impulse's response
    };
    // Each row sends a value far out of range, then gives the bound it should read back as and the
    // highest peak allowed. A gain of 60 dB is a factor of 1000, so the plain gain stage may reach
    // just that, while a cut or a filter stays near 0 dB.
    const Case cases[] = {
        {"LowPass", "Q", "0", "Q", 0.01f, 1.f},        {"BandPass", "Q", "-1", "Q", 0.01f, 1.f},
        {"PeakingEQ", "Q", "1e30", "Q", 100.f, 1.f},   {"Gain", "gain", "1e30", "gain", 60.f, 60.01f},
        {"PeakingEQ", "gain", "1000", "gain", 60.f, 61.f}, {"LowShelf", "gain", "-1e30", "gain", -60.f, 1.f},
    };
    for (const Case& c : cases) {
        t_object* x = New("vorn.eq~");
        Send(x, std::string("channel 1 cascade 1 type ") + c.type);
        Send(x, "channel 1 cascade 1 freq 1000");
        Send(x, std::string("channel 1 cascade 1 ") + c.key + " " + c.value);
        EXPECT_FLOAT_EQ(Floats(x, c.attr)[0], c.readBack) << c.type << " " << c.key << " " << c.value;
        Recorder* r = Play(x, {Impulse(4096, 64)}, 1, 4096, 44100, 64, 64);
        ASSERT_NE(r, nullptr);
        float peak = 0;
        bool finite = true;
        for (float v : (*r->recorded)[0]) {
            // std::max(peak, NaN) keeps peak, since comparing with NaN is false. A NaN would
            // therefore not show in the peak and needs this flag.
            finite = finite && std::isfinite(v);
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_TRUE(finite) << c.type << " " << c.key << " " << c.value;
        // The small term keeps log10 away from zero: silence gives -600 dB instead of minus
        // infinity.
        EXPECT_LE(20 * std::log10(peak + 1e-30f), c.maxPeakdB) << c.type << " " << c.key << " " << c.value;
        Reset();
    }
}

// A word or a value past the float range is refused, and so is a number as a
// type name: the stage keeps its design.
TEST_F(EqObjectTest, ChannelValuesThatAreNoFiniteNumberAreRefused)
{
    t_object* x = New("vorn.eq~");
    // The stage gets a type and a gain other than the defaults, so a refused message that reset it
    // would be noticed.
    Send(x, "channel 1 cascade 1 type PeakingEQ");
    Send(x, "channel 1 cascade 1 gain 12");
    // 1e39 does not fit a float, so the error text shows it as inf. The text repeats the message
    // after its first word, each part followed by a space, and floats have six decimals.
    ExpectErrors(x, {
        {"channel 1 cascade 1 freq 1e39", {"unknown channel message : 1 cascade 1 freq inf "}},
        {"channel 1 cascade 1 Q -1e39", {"unknown channel message : 1 cascade 1 Q -inf "}},
        {"channel 1 cascade 1 gain 1e39", {"unknown channel message : 1 cascade 1 gain inf "}},
        {"channel 1 cascade 1 freq high", {"unknown channel message : 1 cascade 1 freq high "}},
        // A number where the type name belongs read as the empty name.
        {"channel 1 cascade 1 type 3", {"unknown channel message : 1 cascade 1 type 3 "}},
        {"channel 1 cascade 1 type 2.5", {"unknown channel message : 1 cascade 1 type 2.500000 "}},
    });
    EXPECT_EQ(Sym(x, "type"), "PeakingEQ");
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>{1000.f}));
    EXPECT_EQ(Floats(x, "Q"), (std::vector<float>{1.f}));
    EXPECT_EQ(Floats(x, "gain"), (std::vector<float>{12.f}));
}

TEST_F(EqObjectTest, ChannelMessageErrors)
{
    t_object* x = New("vorn.eq~ @numchannels 2 @numcascades 3");
    // The channel index is checked first: "channel 3 bogus" reports the channel and not the
    // unknown word. Keys are case-sensitive, so q is not Q.
    ExpectErrors(x, {
        {"channel 3 cascade 1 freq 500", {"invalid channel index 3"}},
        {"channel 0 cascade 1 freq 500", {"invalid channel index 0"}},
        {"channel 3 bogus", {"invalid channel index 3"}},
        {"channel 1 cascade 9 freq 500", {"invalid cascade index 9"}},
        {"channel 1 stage 1 freq 500", {"unknown channel message : 1 stage 1 freq 500 "}},
        {"channel 1 cascade 1 freq", {"unknown channel message : 1 cascade 1 freq "}},
        {"channel 1 cascade 1 q 2", {"unknown channel message : 1 cascade 1 q 2 "}},
    });
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>(6, 1000.f)));
    EXPECT_EQ(Floats(x, "Q"), (std::vector<float>(6, 1.f)));
}

TEST_F(EqObjectTest, UnknownTypeNamesWarnThatTheStageIsNull)
{
    // The last row has no message: the name in the box text must give the same warning. Names are
    // case-sensitive here too.
    ExpectWarnings({
        {"vorn.eq~", "channel 1 cascade 1 type Peak", {"unknown filter type Peak: the Null type is used"}},
        {"vorn.eq~", "channel 1 cascade 1 type Null", {}},
        {"vorn.eq~", "channel 1 cascade 1 type LowShelf", {}},
        {"vorn.eq~ @type lowpass", "", {"unknown filter type lowpass: the Null type is used"}},
    });
}

TEST_F(EqObjectTest, ResetRestoresDefaultsAndLaterStagesKeepTheRunningRate)
{
    // After "reset" at 48 kHz a new stage must be designed for 48 kHz, as a
    // fresh equaliser at that rate designs it.
    const std::vector<StageSetting> settings = {{0, 0, "PeakingEQ", 2000, 3, 12}};
    t_object* x = New("vorn.eq~ @numchannels 1 @numcascades 2");
    // The second stage is set to something audible, so the reset has a design to undo. If it were
    // left in place, the low-pass at 300 Hz would spoil the comparison.
    Send(x, "channel 1 cascade 2 type LowPass");
    Send(x, "channel 1 cascade 2 freq 300");
    const std::vector<std::vector<float>> input = {Noise(4096, 5)};
    Player* p = NewPlayer(input);
    ConnectPlayer(p, x);
    Recorder* r = NewRecorder(1, 4096);
    ConnectRecorder(x, r);
    // Audio is started before the reset, so the equaliser already has its rate of 48 kHz when the
    // reset comes.
    ASSERT_TRUE(Start(48000, 64));
    t_object* box = maxhost::BoxOf(x);
    const long notifications = maxhost::BoxNotificationCount(box);
    Send(x, "reset");
    // The reset restores the attributes without notifying the box.
    EXPECT_EQ(maxhost::BoxNotificationCount(box), notifications);
    EXPECT_EQ(Floats(x, "freq"), (std::vector<float>(2, 1000.f)));
    EXPECT_EQ(Sym(x, "type"), "Null");
    SendStages(x, settings);
    // 64 vectors of 64 fill the recorder's 4096 frames exactly.
    engine.Run(64);
    auto expected = Reference(1, 2, 48000, 64, settings, input);
    // Skip the first vectors, where the reset's and the new stage's fades run.
    EXPECT_LT(MaxAbsDifference((*r->recorded)[0], expected[0], 1024), 1e-4f);
}

TEST_F(EqObjectTest, AllSevenHundredSixtyEightStagesAreKeptBeyondTheDeclaredArrayLength)
{
    t_object* x = New("vorn.eq~ @numchannels 64 @numcascades 12");
    // With 12 cascades the last stage is at 63 * 12 + 11 = 767, the end of 768 entries.
    Send(x, "channel 64 cascade 12 freq 500");
    Send(x, "channel 64 cascade 12 type Gain");
    Send(x, "channel 64 cascade 12 gain 6");
    EXPECT_TRUE(Errors(x).empty());
    const auto freqs = Floats(x, "freq");  // the host reads as much as it declares
    EXPECT_GE(freqs.size(), 512u);
    // The last value can be checked only if the host hands over all 768; with fewer, the sound
    // below still shows that the stage exists.
    if (freqs.size() == 768u) {
        EXPECT_FLOAT_EQ(freqs[767], 500.f);
    }
    // The last stage of the last channel plays: 6 dB on outlet 64.
    const std::vector<float> input = Noise(64 * 10, 13);
    Player* p = NewPlayer({input});
    std::string reason;
    // The player has a single signal, so it is connected by hand to inlet 63 (from 0), which is
    // channel 64.
    ASSERT_TRUE(engine.ConnectSignal(reinterpret_cast<t_object*>(p), 0, x, 63, reason)) << reason;
    ASSERT_TRUE(Start(44100, 64));
    for (int i = 0; i < 10; ++i) engine.RunOneVectorHere();
    auto* s = Shell(x);
    // The shell's outlets hold only the latest vector, so they are compared with the last 64 input
    // samples.
    std::vector<float> expected(input.end() - 64, input.end());
    // 6 dB is a factor of 10^(6 / 20), about 1.995.
    for (float& v : expected) v *= std::pow(10.f, 6.f / 20.f);
    EXPECT_LT(MaxAbsDifference(std::vector<float>(s->outs[63], s->outs[63] + 64), expected), 1e-5f);
}

TEST_F(EqObjectTest, BoxStageValuesReachTheEqualizer)
{
    // One channel with one cascade has a single stage, so one value for each array is a complete
    // list.
    t_object* x = New("vorn.eq~ @numchannels 1 @type SimpleGain @gain -6");
    EXPECT_EQ(Sym(x, "type"), "SimpleGain");
    const std::vector<float> input = Noise(1024, 3);
    Recorder* r = Play(x, {input}, 1, 1024, 44100, 64, 16);
    ASSERT_NE(r, nullptr);
    std::vector<float> expected = input;
    // -6 dB is a factor of about 0.501.
    for (float& v : expected) v *= std::pow(10.f, -6.f / 20.f);
    EXPECT_LT(MaxAbsDifference((*r->recorded)[0], expected, 512), 1e-5f);
}

}  // namespace
}  // namespace signaltest
