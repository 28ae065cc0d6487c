// Time-structure tab of the reverberator panel: clamps, couplings, room size,
// announcements and layout.
#include "TarnoVerbTestSupport.h"
#include "TarnoVerbTimeStructureTabComponent.h"
#include "room/VornRoomIRParameters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Tab = TarnoVerbTimeStructureTabComponent;
using P = Vorn::VornDefaultParameters;

// Keeps the indices in order of arrival. The form of the callback without an index is stored as
// -1, which no expected list contains, so an unexpected one makes the comparison fail.
struct IndexRecorder : TarnoVerbTimeStructureListener {
    std::vector<int> heard;
    const Tab* from = nullptr;
    void TimeStructureChanged(const Tab*) override { heard.push_back(-1); }
    void TimeStructureChanged(const Tab* tab, TimeStructureParametersIndex index) override
    {
        from = tab;
        heard.push_back(static_cast<int>(index));
    }
};

// A new tab whose construction reports have been delivered, with a recorder.
struct QuietTab {
    // Built before the recorder and destroyed after it, so the recorder can be removed in the
    // destructor while both exist.
    Tab tab{"TarnoVerbTimeStructure", 8};
    IndexRecorder rec;
    QuietTab()
    {
        // Reports posted by the constructor are used up before the recorder is added, so what it
        // hears belongs to the test.
        tvtest::deliverPending();
        tab.addListener(&rec);
    }
    ~QuietTab() { tab.removeListener(&rec); }
    TimeStructureParameters values() const
    {
        TimeStructureParameters p;
        tab.GetTimeStructureParameters(p);
        return p;
    }
};

// Gives the value behind an announced index, 0 to 19, in enum order; the flags at 17 and 18 come
// back as floats. The index is not checked, so callers have to stay in that range.
float field(TimeStructureParameters const& p, int index)
{
    const float f[] = {p.reverbGain,   p.decayTime,    p.decayTimeLow, p.decayTimeMed, p.decayTimeHigh,
                       p.freqLow,      p.freqHigh,     p.earlyMin,     p.earlyMax,     p.earlyDistr,
                       p.earlyShape,   p.earlyWidth,   p.clusterMin,   p.clusterMax,   p.clusterDistr,
                       p.reverbStart,  p.modalDensity, static_cast<float>(p.air), static_cast<float>(p.infinite),
                       p.airFreq};
    return f[index];
}

using Setter = void (Tab::*)(float, bool);

}  // namespace

TEST(TimeStructureTab, NewTabShowsTheDefaultsSnappedToTheSliderSteps)
{
    QuietTab t;
    auto v = t.values();
    const TimeStructureParameters d;
    // The decay-time slider steps by 0.01 from 0.1: 1.995 is held as 2.
    EXPECT_NEAR(v.decayTime, 2.0f, 1e-6f);
    // Index 1 is left out because its default is rounded by the slider, 17 and 18 because they are
    // flags checked below.
    for (int i : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19})
        EXPECT_NEAR(field(v, i), field(d, i), 1e-4f) << "index " << i;
    EXPECT_EQ(v.air, 1);
    EXPECT_EQ(v.infinite, 0);
    EXPECT_EQ(t.tab.roomSizeValueLabel->getText(), "2000 m^3");
    EXPECT_EQ(t.tab.decayTimeValueLabel->getText(), "2.00 s");
    EXPECT_EQ(t.tab.airFreqValueLabel->getText(), "10000.0 Hz");
    EXPECT_EQ(t.tab.reverbGainValueLabel->getText(), "0.00 dB");
    EXPECT_EQ(t.tab.earlyWidthValueLabel->getText(), "30.00 deg");
    for (auto* child : t.tab.getChildren()) {
        if (auto* label = dynamic_cast<juce::Label*>(child)) {
            EXPECT_NE(label->getText(), "label text") << label->getName();
        }
    }
    // Ranges replaced after creation.
    EXPECT_DOUBLE_EQ(t.tab.modalDensitySlider->getMaximum(), 4.0);
    EXPECT_NEAR(t.tab.decayTimeSlider->getMinimum(), 0.1, 1e-7);
    EXPECT_DOUBLE_EQ(t.tab.decayTimeSlider->getMaximum(), 10.0);
    EXPECT_EQ(t.tab.reverbGainSlider->getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_EQ(t.tab.airButton->getButtonText(), "");
    EXPECT_EQ(t.tab.airButton->getTooltip(), "air");
    EXPECT_EQ(t.tab.getNumChildComponents(), 67);
    EXPECT_TRUE(t.rec.heard.empty());
}

TEST(TimeStructureTab, ValueSettersClampAndFormat)
{
    struct Row {
        Setter set;
        float in;
        int index;
        float held;  // the slider keeps its own step
        const char* text;
        std::unique_ptr<juce::Label> Tab::*label;
    };
    // Values outside either end of a range are pulled to the nearer end, as 45 dB to 30. The
    // -0.001 row must read "0.00 dB" and not show a minus sign before a zero.
    const Row rows[] = {
        {&Tab::SetReverbGain, 45.0f, 0, 30.0f, "30.00 dB", &Tab::reverbGainValueLabel},
        {&Tab::SetReverbGain, -45.0f, 0, -30.0f, "-30.00 dB", &Tab::reverbGainValueLabel},
        {&Tab::SetReverbGain, -0.001f, 0, 0.0f, "0.00 dB", &Tab::reverbGainValueLabel},
        {&Tab::SetDecayTime, 1.995f, 1, 2.0f, "2.00 s", &Tab::decayTimeValueLabel},
        {&Tab::SetDecayTime, 50.0f, 1, 10.0f, "10.00 s", &Tab::decayTimeValueLabel},
        {&Tab::SetDecayTimeLow, 0.0f, 2, 0.1f, "0.10", &Tab::decayTimeLowValueLabel},
        {&Tab::SetDecayTimeMed, 12.0f, 3, 10.0f, "10.00", &Tab::decayTimeMedValueLabel},
        {&Tab::SetDecayTimeHigh, 3.0f, 4, 1.0f, "1.00", &Tab::decayTimeHighValueLabel},
        {&Tab::SetFreqLow, 5.0f, 5, 20.0f, "20.0 Hz", &Tab::freqLowValueLabel},
        {&Tab::SetFreqHigh, 30000.0f, 6, 20000.0f, "20000.0 Hz", &Tab::freqHighValueLabel},
        {&Tab::SetEarlyDistr, 0.95f, 9, 0.9f, "0.90", &Tab::earlyDistrValueLabel},
        {&Tab::SetEarlyShape, -1.0f, 10, 0.0f, "0.00", &Tab::earlyShapeValueLabel},
        {&Tab::SetEarlyWidth, 200.0f, 11, 180.0f, "180.00 deg", &Tab::earlyWidthValueLabel},
        {&Tab::SetClusterDistr, 0.05f, 14, 0.1f, "0.10", &Tab::clusterDistrValueLabel},
        {&Tab::SetModalDensity, 3.5f, 16, 3.5f, "3.50", &Tab::modalDensityValueLabel},
        {&Tab::SetModalDensity, 9.0f, 16, 4.0f, "4.00", &Tab::modalDensityValueLabel},
        // The label shows the clamped value, the slider its own step.
        {&Tab::SetAirFreq, 1234.56f, 19, 1235.0f, "1234.6 Hz", &Tab::airFreqValueLabel},
    };
    for (auto const& r : rows) {
        // A new tab per row, so that no value left by an earlier row can move a limit or a label.
        QuietTab t;
        (t.tab.*r.set)(r.in, false);
        EXPECT_NEAR(field(t.values(), r.index), r.held, 1e-4f) << "index " << r.index << " in " << r.in;
        EXPECT_EQ(((t.tab).*(r.label))->getText(), r.text) << "index " << r.index;
        tvtest::deliverPending();
        EXPECT_TRUE(t.rec.heard.empty());
    }
}

// NaN compares false with every number, so a plain range test can let it through; the setters have
// to leave slider, label and listeners alone instead.
TEST(TimeStructureTab, NaNLeavesEveryValueAsItWas)
{
    QuietTab t;
    const auto before = t.values();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (Setter s : {&Tab::SetReverbGain, &Tab::SetDecayTime, &Tab::SetEarlyMin, &Tab::SetClusterMax,
                     &Tab::SetReverbStart, &Tab::SetAirFreq})
        (t.tab.*s)(nan, true);
    t.tab.SetRoomSize(nan, true);
    tvtest::deliverPending();
    const auto after = t.values();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(field(after, i), field(before, i)) << "index " << i;
    EXPECT_EQ(t.tab.reverbGainValueLabel->getText(), "0.00 dB");
    EXPECT_EQ(t.tab.roomSizeValueLabel->getText(), "2000 m^3");
    EXPECT_TRUE(t.rec.heard.empty());
}

// Each setter enforces only its own row, against what the other sliders hold.
TEST(TimeStructureTab, TimingCouplings)
{
    struct Step {
        Setter set;
        float value;
    };
    struct Row {
        const char* what;
        // Applied in order, as each limit comes from what the sliders hold at that moment. To
        // reach the cap of 120 the cluster end is first raised to 250; otherwise its default of
        // 105.64 would limit the early end.
        std::vector<Step> steps;
        int index;
        float expected;
    };
    // From the defaults: early 22.22 .. 39.71, cluster 42.47 .. 105.64, reverb 95.37.
    const Row rows[] = {
        {"early start capped by early end", {{&Tab::SetEarlyMin, 200.0f}}, 7, 39.71f},
        {"early start floor", {{&Tab::SetEarlyMin, 0.5f}}, 7, 1.0f},
        {"early end capped by cluster end", {{&Tab::SetEarlyMax, 200.0f}}, 8, 105.64f},
        {"early end floor is early start", {{&Tab::SetEarlyMax, 5.0f}}, 8, 22.22f},
        {"early end never above 120", {{&Tab::SetClusterMax, 250.0f}, {&Tab::SetEarlyMax, 200.0f}}, 8, 120.0f},
        {"cluster end: the cluster start wins over the early end", {{&Tab::SetClusterMax, 10.0f}}, 13, 42.47f},
        {"cluster end cap", {{&Tab::SetClusterMax, 900.0f}}, 13, 300.0f},
        {"cluster start floor is early start", {{&Tab::SetClusterMin, 1.0f}}, 12, 22.22f},
        {"cluster start capped by cluster end", {{&Tab::SetClusterMin, 200.0f}}, 12, 105.64f},
        {"reverb start floor is cluster start", {{&Tab::SetReverbStart, 0.0f}}, 15, 42.47f},
        {"reverb start cap", {{&Tab::SetReverbStart, 900.0f}}, 15, 500.0f},
        // Orders a row does not name are not restored.
        {"early start may pass the cluster start", {{&Tab::SetEarlyMax, 60.0f}, {&Tab::SetEarlyMin, 50.0f}}, 7, 50.0f},
        {"cluster start may pass the reverb start", {{&Tab::SetClusterMin, 100.0f}}, 12, 100.0f},
    };
    for (auto const& r : rows) {
        QuietTab t;
        for (auto const& s : r.steps)
            (t.tab.*s.set)(s.value, false);
        EXPECT_NEAR(field(t.values(), r.index), r.expected, 1e-4f) << r.what;
    }
}

// The echogram draws the cluster as offsets from the early bounds; the room
// keeps the cluster's own start and end, so after an early bound moves the
// drawn cluster must still start and end where the room's does.
TEST(TimeStructureTab, EchogramClusterStaysWhereTheRoomPutsItWhenTheEarlyBoundsMove)
{
    struct Step {
        Setter set;
        float value;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
    };
    // From the defaults: early 22.22 .. 39.71, cluster 42.47 .. 105.64.
    const Row rows[] = {
        {"early start later", {{&Tab::SetEarlyMin, 30.0f}}},
        {"early end later", {{&Tab::SetEarlyMax, 80.0f}}},
        {"early end earlier", {{&Tab::SetEarlyMax, 25.0f}}},
        {"early start past the cluster start", {{&Tab::SetEarlyMax, 60.0f}, {&Tab::SetEarlyMin, 50.0f}}},
    };
    for (auto const& r : rows) {
        QuietTab t;
        for (auto const& s : r.steps)
            (t.tab.*s.set)(s.value, false);
        TimeStructureParameters const p = t.values();
        ImpulseResponseComponent const& view = *t.tab.impulseResponse;
        // The offset is at least 1. With the early start at 30 it is 42.47 - 30 = 12.47; with the
        // early start at 50, past the cluster start, the difference is -7.53 and 1 is used.
        EXPECT_NEAR(view.GetClusterStartOffset(), std::max(p.clusterMin - p.earlyMin, 1.0f), 1e-3f) << r.what;
        // The end is measured from the early end: 105.64 - 80 = 25.64 when that moves later and
        // 105.64 - 25 = 80.64 when it moves earlier.
        EXPECT_NEAR(view.GetClusterEndOffset(), std::max(p.clusterMax - p.earlyMax, 1.0f), 1e-3f) << r.what;
    }

    // The same when the user moves the early start slider.
    QuietTab t;
    // The synchronous notification runs the tab's slider callback inside this call, so the drawing
    // can be checked without a drain.
    t.tab.earlyMinSlider->setValue(30.0, juce::sendNotificationSync);
    TimeStructureParameters const p = t.values();
    EXPECT_FLOAT_EQ(p.earlyMin, 30.0f);
    EXPECT_NEAR(t.tab.impulseResponse->GetClusterStartOffset(), p.clusterMin - 30.0f, 1e-3f);
}

TEST(TimeStructureTab, RoomSizeTakesTheRecommendationForTheClampedVolume)
{
    struct Row {
        unsigned int internals;
        float volume;
        float used;
        const char* label;
    };
    // The volume is held between 10 and 15000: 5 is used as 10 and 20000 as 15000. For 2000.7 the
    // calculation keeps the fraction, while the label drops it.
    const Row rows[] = {
        {8, 5.0f, 10.0f, "10 m^3"},         {8, 500.0f, 500.0f, "500 m^3"}, {8, 2000.7f, 2000.7f, "2000 m^3"},
        {8, 20000.0f, 15000.0f, "15000 m^3"}, {16, 8000.0f, 8000.0f, "8000 m^3"}, {4, 300.0f, 300.0f, "300 m^3"},
    };
    for (auto const& r : rows) {
        Tab tab("t", r.internals);
        // The decay time is an input of the recommendation, so it must equal the 3.0 handed to
        // RecommendedDelaysDistribution below.
        tab.SetDecayTime(3.0f, false);
        // Runs at once and keeps the values from before the room size changes: they seed the
        // recommendation and show at the end that the other twelve indices did not move.
        const auto before = [&] {
            TimeStructureParameters p;
            tab.GetTimeStructureParameters(p);
            return p;
        }();
        tab.SetRoomSize(r.volume, false);
        TimeStructureParameters v;
        tab.GetTimeStructureParameters(v);
        EXPECT_EQ(tab.roomSizeValueLabel->getText(), r.label);

        // The early end of the recommendation is 0.8 sqrt(V), within 1 .. 120 ms.
        const long double ee = std::min(120.0L, std::max(1.0L, 0.8L * std::sqrt(static_cast<long double>(r.used))));
        EXPECT_NEAR(v.earlyMax, static_cast<float>(ee), 0.006f) << r.volume;

        float es = before.earlyMin, e = before.earlyMax, ed = before.earlyDistr, cs = before.clusterMin,
              ce = before.clusterMax, cd = before.clusterDistr, rs = before.reverbStart, md = before.modalDensity;
        Vorn::RecommendedDelaysDistribution(r.internals, r.used, 3.0f, es, e, ed, cs, ce, cd, rs, md,
                                            P::MinReverbModalDensity, P::MaxReverbModalDensity);
        const float expected[] = {es, e, ed, cs, ce, cd, rs, md};
        // Position k pairs the recommended value above with its index here; a change in one list
        // needs the same change in the other.
        const int indices[] = {7, 8, 9, 12, 13, 14, 15, 16};
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(field(v, indices[k]), expected[k], 0.006f) << "volume " << r.volume << " index " << indices[k];
        // Nothing else moves.
        for (int i : {0, 1, 2, 3, 4, 5, 6, 10, 11, 17, 18, 19})
            EXPECT_EQ(field(v, i), field(before, i));
    }
}

TEST(TimeStructureTab, RoomSizeFromASmallRoomToALargeOneIsNotCappedByTheOldValues)
{
    Tab fresh("a", 8), moved("b", 8);
    fresh.SetRoomSize(15000.0f, false);
    // At 10 m^3 the early end is about 2.5 ms. Setting the sliders one after another for 15000
    // against such small old limits would cap the new values, which is why a fresh tab serves as
    // the comparison.
    moved.SetRoomSize(10.0f, false);
    moved.SetRoomSize(15000.0f, false);
    TimeStructureParameters a, b;
    fresh.GetTimeStructureParameters(a);
    moved.GetTimeStructureParameters(b);
    for (int i : {7, 8, 12, 13, 15})
        EXPECT_NEAR(field(b, i), field(a, i), 1e-4f) << "index " << i;
    EXPECT_GT(b.earlyMax, 90.0f);  // 0.8 sqrt(15000) = 98 ms
}

TEST(TimeStructureTab, SettersWithNotifyAnnounceTheirIndexLaterAndOnce)
{
    struct Row {
        Setter set;
        float value;
        // Differs from value, so that the later silent set is a real change and its silence comes
        // from the missing notify.
        float other;
        int index;
    };
    const Row rows[] = {
        {&Tab::SetReverbGain, 6.0f, -6.0f, 0},     {&Tab::SetDecayTime, 4.0f, 5.0f, 1},
        {&Tab::SetDecayTimeLow, 2.0f, 3.0f, 2},    {&Tab::SetDecayTimeMed, 2.0f, 3.0f, 3},
        {&Tab::SetDecayTimeHigh, 0.8f, 0.7f, 4},   {&Tab::SetFreqLow, 400.0f, 500.0f, 5},
        {&Tab::SetFreqHigh, 6000.0f, 5000.0f, 6},  {&Tab::SetEarlyMin, 10.0f, 12.0f, 7},
        {&Tab::SetEarlyMax, 50.0f, 60.0f, 8},      {&Tab::SetEarlyDistr, 0.3f, 0.4f, 9},
        {&Tab::SetEarlyShape, 0.2f, 0.3f, 10},     {&Tab::SetEarlyWidth, 90.0f, 100.0f, 11},
        {&Tab::SetClusterMin, 50.0f, 60.0f, 12},   {&Tab::SetClusterMax, 150.0f, 160.0f, 13},
        {&Tab::SetClusterDistr, 0.3f, 0.4f, 14},   {&Tab::SetReverbStart, 200.0f, 210.0f, 15},
        {&Tab::SetModalDensity, 1.5f, 1.6f, 16},   {&Tab::SetAirFreq, 5000.0f, 6000.0f, 19},
    };
    for (auto const& r : rows) {
        QuietTab t;
        (t.tab.*r.set)(r.value, true);
        // Slider reports are posted and not sent at once, so nothing may be heard until the drain.
        EXPECT_TRUE(t.rec.heard.empty()) << "reported during the call, index " << r.index;
        tvtest::deliverPending();
        // The list holds one entry: a coupled value must not be announced along with it.
        EXPECT_EQ(t.rec.heard, std::vector<int>({r.index}));
        EXPECT_EQ(t.rec.from, &t.tab);
        // The listener reads the value with the indexed getter.
        TimeStructureParameters out;
        out.earlyWidth = -1.0f;
        t.tab.GetTimeStructureParameters(out, static_cast<TimeStructureParametersIndex>(r.index));
        EXPECT_NEAR(field(out, r.index), r.value, 0.006f) << r.index;

        // The same value again, or another without notify, says nothing.
        t.rec.heard.clear();
        (t.tab.*r.set)(r.value, true);
        (t.tab.*r.set)(r.other, false);
        tvtest::deliverPending();
        EXPECT_TRUE(t.rec.heard.empty()) << r.index;
        EXPECT_NEAR(field(t.values(), r.index), r.other, 0.006f) << r.index;
    }
}

TEST(TimeStructureTab, TogglesReportAtOnceAndOnlyOnChange)
{
    QuietTab t;
    t.tab.SetAir(true, true);  // already on
    EXPECT_TRUE(t.rec.heard.empty());
    // No drain follows: in contrast to the sliders, a toggle calls its listeners inside the
    // setter.
    t.tab.SetAir(false, true);
    EXPECT_EQ(t.rec.heard, std::vector<int>({17}));
    EXPECT_EQ(t.values().air, 0);
    // Silent, so the count stays at one although the value changes; the 18 heard below comes from
    // switching it off again.
    t.tab.SetInfinite(true, false);
    EXPECT_EQ(t.rec.heard.size(), 1u);
    EXPECT_EQ(t.values().infinite, 1);
    t.tab.SetInfinite(false, true);
    EXPECT_EQ(t.rec.heard, std::vector<int>({17, 18}));

    // A click goes through the button's own path.
    t.rec.heard.clear();
    // triggerClick posts the click instead of running it, so the drain is needed before the result
    // can be read. Air was off at this point and the click switches it on.
    t.tab.airButton->triggerClick();
    tvtest::deliverPending();
    EXPECT_EQ(t.rec.heard, std::vector<int>({17}));
    EXPECT_EQ(t.values().air, 1);
}

TEST(TimeStructureTab, MovingTheRoomSizeSliderAnnouncesTheEightTimingIndices)
{
    QuietTab t;
    t.tab.roomSizeSlider->setValue(8000.0, juce::sendNotificationSync);
    EXPECT_EQ(t.rec.heard, std::vector<int>({7, 8, 9, 12, 13, 14, 15, 16}));
    EXPECT_EQ(t.tab.roomSizeValueLabel->getText(), "8000 m^3");
    // The recommended early end for 8000 is 0.8 * 89.44 = 71.55 ms.
    EXPECT_GT(t.values().earlyMax, 70.0f);

    // Unchanged slider: recomputed, but nothing announced.
    t.rec.heard.clear();
    // Moves the early start away from the recommendation without a report, so that a recalculation
    // can be seen in the value alone.
    t.tab.SetEarlyMin(2.0f, false);
    // 8003 rounds to the 8000 already held, so the slider does not move and has nothing to report,
    // yet the timing values are worked out again and lift the early start above 2.
    t.tab.SetRoomSize(8003.0f, true);  // the slider's step is 10
    tvtest::deliverPending();
    EXPECT_TRUE(t.rec.heard.empty());
    EXPECT_GT(t.values().earlyMin, 2.0f);

    // A slider that is not the tab's own is ignored.
    juce::Slider stranger;
    t.tab.sliderValueChanged(&stranger);
    juce::TextButton strangeButton;
    t.tab.buttonClicked(&strangeButton);
    EXPECT_TRUE(t.rec.heard.empty());
}

TEST(TimeStructureTab, BulkSetStartsFromTheRecommendationFor2000)
{
    // Without notify: shown, nothing said; room size always back to 2000.
    {
        QuietTab t;
        // Starts from another volume, otherwise the return to 2000 could not be seen.
        t.tab.SetRoomSize(9000.0f, false);
        TimeStructureParameters p;
        p.reverbGain = 12.0f;
        p.earlyWidth = 100.0f;
        p.infinite = 1;
        t.tab.SetTimeStructureParameters(p, false);
        tvtest::deliverPending();
        EXPECT_TRUE(t.rec.heard.empty());
        EXPECT_EQ(t.tab.roomSizeValueLabel->getText(), "2000 m^3");
        EXPECT_NEAR(t.values().reverbGain, 12.0f, 1e-4f);
        EXPECT_EQ(t.values().infinite, 1);
    }
    // An early start above the early end that 2000 m^3 leaves is lowered to it.
    {
        Tab reference("r", 8);
        reference.SetRoomSize(2000.0f, false);
        TimeStructureParameters recommended;
        reference.GetTimeStructureParameters(recommended);

        QuietTab t;
        TimeStructureParameters p;
        p.earlyMin = 100.0f;
        p.earlyMax = 110.0f;
        // The recommendation is applied first and the caller's values after it. A start of 100
        // therefore meets the recommended early end, about 0.8 * 44.72 = 35.78 ms, and stays there
        // even though the end asked for was 110.
        t.tab.SetTimeStructureParameters(p, false);
        EXPECT_NEAR(t.values().earlyMin, recommended.earlyMax, 1e-4f);
        // The early end is capped by the cluster end still left by the recommendation.
        EXPECT_NEAR(t.values().earlyMax, recommended.clusterMax, 1e-4f);
    }
}

TEST(TimeStructureTab, ResetOnADefaultTabAnnouncesOnlyTimingValuesThatDifferFromThe2000Recommendation)
{
    Tab reference("r", 8);
    reference.SetRoomSize(2000.0f, false);
    TimeStructureParameters recommended, defaults;
    reference.GetTimeStructureParameters(recommended);

    QuietTab t;
    t.tab.GetTimeStructureParameters(defaults);
    std::vector<int> expected;
    // The defaults are not the recommendation: the early end is 39.71 against about 35.78, so
    // index 8 is in the list. Indices whose two values agree within 0.0001 must stay silent.
    for (int i : {7, 8, 9, 12, 13, 14, 15, 16})
        if (std::fabs(field(recommended, i) - field(defaults, i)) > 1e-4f)
            expected.push_back(i);
    // An empty list would let the comparison pass without having tested a single report.
    ASSERT_FALSE(expected.empty());

    t.tab.ResetToDefaults();
    tvtest::deliverPending();
    auto heard = t.rec.heard;
    // Both lists are in rising order of index, so this test does not fix the order of the reports.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, expected);

    // The reset button does the same.
    t.rec.heard.clear();
    t.tab.resetButton->triggerClick();
    tvtest::deliverPending();  // the click, which posts the sliders' reports
    // The first marker was queued behind the click but ahead of the reports which the click posts,
    // so the second drain is needed to be sure that they have arrived.
    tvtest::deliverPending();
    heard = t.rec.heard;
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, expected);
}

TEST(TimeStructureTab, IndexedGetterWritesOneFieldAndIgnoresIndicesAbove19)
{
    QuietTab t;
    // All fields start at zero, so the single field written, index 11 with its 30 degrees, stands
    // out in the loop.
    TimeStructureParameters out{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    t.tab.GetTimeStructureParameters(out, TimeStructureEarlyWidth);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(field(out, i), i == 11 ? 30.0f : 0.0f) << i;
    // Values just outside both ends of the index range; the loop below shows the earlier result
    // untouched.
    t.tab.GetTimeStructureParameters(out, static_cast<TimeStructureParametersIndex>(20));
    t.tab.GetTimeStructureParameters(out, static_cast<TimeStructureParametersIndex>(-1));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(field(out, i), i == 11 ? 30.0f : 0.0f) << i;
}

TEST(TimeStructureTab, ListenersHeldOnceAndMayLeaveDuringTheWalk)
{
    Tab tab("t", 8);
    // Building the tab may have posted reports; they are used up before any listener is added.
    tvtest::deliverPending();
    struct Leaver : IndexRecorder {
        Tab* tab = nullptr;
        void TimeStructureChanged(const Tab* t, TimeStructureParametersIndex i) override
        {
            IndexRecorder::TimeStructureChanged(t, i);
            tab->removeListener(this);
        }
    };
    IndexRecorder a, b;
    Leaver leaver;
    leaver.tab = &tab;
    tab.addListener(&a);
    // A second add of the same listener has no effect: with two changes a hears two entries and
    // not four.
    tab.addListener(&a);
    tab.addListener(nullptr);
    tab.addListener(&b);
    tab.addListener(&leaver);
    // The address stands for a listener that is not in the list. It must just be compared with the
    // entries, since no listener lives there.
    tab.removeListener(reinterpret_cast<TarnoVerbTimeStructureListener*>(&tab));  // never added
    tab.SetAir(false, true);
    // The second change comes after the leaver has gone, so it has one entry while a and b have
    // two.
    tab.SetAir(true, true);
    EXPECT_EQ(a.heard, std::vector<int>({17, 17}));
    EXPECT_EQ(b.heard, std::vector<int>({17, 17}));
    EXPECT_EQ(leaver.heard, std::vector<int>({17}));
    // Both are destroyed before the tab, which was declared first, so they have to leave the list
    // by hand.
    tab.removeListener(&a);
    tab.removeListener(&b);
}

TEST(TimeStructureTab, LayoutMovesOnlyTheProportionalChildren)
{
    Tab tab("t", 8);
    auto bounds = [&](juce::Component* c) { return c->getBounds(); };
    using R = juce::Rectangle<int>;

    // Design size.
    EXPECT_EQ(bounds(tab.globalLabel.get()), R(-16, 200, 82, 10));
    EXPECT_EQ(bounds(tab.decayTimeSlider.get()), R(72, 200, 120, 10));
    EXPECT_EQ(bounds(tab.freqHighLabel.get()), R(-16, 354, 82, 10));
    EXPECT_EQ(bounds(tab.resetButton.get()), R(632, 320, 91, 20));
    EXPECT_EQ(bounds(tab.airButton.get()), R(632, 223, 20, 20));
    EXPECT_EQ(bounds(tab.infiniteButton.get()), R(632, 285, 20, 20));
    EXPECT_EQ(bounds(tab.airFreqLabel.get()), R(624, 256, 80, 10));
    EXPECT_EQ(bounds(tab.airFreqSlider.get()), R(696, 256, 120, 10));
    EXPECT_EQ(bounds(tab.reverbGainLabel.get()), R(608, 200, 82, 10));
    EXPECT_EQ(bounds(tab.modalDensitySlider.get()), R(403, 352, 120, 10));
    EXPECT_EQ(bounds(tab.earlyMinLabel.get()), R(315, 208, 82, 10));
    EXPECT_EQ(bounds(tab.clusterMinValueLabel.get()), R(523, 288, 56, 10));
    EXPECT_EQ(bounds(tab.roomSizeSlider.get()), R(403, 192, 120, 10));
    EXPECT_EQ(bounds(tab.impulseResponse.get()), R(8, 8, 904, 144));

    // Children placed by proportion follow the size: 72 * 930 / 920 = 72.8 gives x = 73 and 200 *
    // 410 / 400 = 205 gives y.
    tab.setSize(930, 410);
    EXPECT_EQ(tab.decayTimeSlider->getX(), 73);
    EXPECT_EQ(tab.globalLabel->getY(), 205);
    EXPECT_EQ(tab.decayTimeSlider->getY(), 205);
    // The value label has fixed bounds and stays at 200 while its slider moves to 205.
    EXPECT_EQ(tab.decayTimeValueLabel->getY(), 200);

    tab.setSize(800, 400);
    EXPECT_EQ(tab.resetButton->getX(), 550);
    // Fixed children are not pulled in: the group still reaches to 616 + 272 = 888, past the new
    // width of 800.
    EXPECT_EQ(bounds(tab.optionsGroup.get()), R(616, 168, 272, 224));
    EXPECT_EQ(bounds(tab.modalDensityValueLabel.get()), R(523, 352, 56, 10));
}

TEST(TimeStructureTab, PaintsItsBackgroundAndAMovedSliderShows)
{
    Tab tab("t", 8);
    auto before = guitest::snapshot(tab);
    // The echogram ends at y = 8 + 144 = 152, so row 160 is below it and shows the background.
    EXPECT_EQ(before.getPixelAt(300, 160).getARGB(), 0xffdbdbdbu);
    tab.SetDecayTimeHigh(1.0f, false);  // thumb from the middle to the right end
    auto after = guitest::snapshot(tab);
    const auto r = tab.decayTimeHighSlider->getBounds();
    int changed = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            changed += before.getPixelAt(x, y) != after.getPixelAt(x, y);
    // Ten is a low bar that a redrawn thumb clears easily, while an unchanged picture gives zero.
    EXPECT_GT(changed, 10);
}
