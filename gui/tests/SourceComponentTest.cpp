// Source page of the perceptual-operator panel: reports, setters, clamping,
// position conversion and the distance law.
#include "GuiTestSupport.h"
#include "SourceComponent.h"

#include "room/VornScene.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

// (source, index); index -1 stands for "the whole source".
using Event = std::pair<unsigned int, int>;

// Logs both overloads into one list, with -1 in place of an index for the whole-source report, so
// that a test can compare the exact sequence of mixed reports.
struct SourceRecorder : SourceComponentListener {
    std::vector<Event> events;
    // Not owned. Several recorders can point to one list, which then shows in which order they
    // were called; while it is null only the events are kept.
    std::vector<SourceRecorder*>* order = nullptr;
    void SourceComponentChanged(unsigned int s) override
    {
        events.emplace_back(s, -1);
        if (order)
            order->push_back(this);
    }
    void SourceComponentChanged(unsigned int s, SourceComponentParametersIndex i) override
    {
        events.emplace_back(s, static_cast<int>(i));
        if (order)
            order->push_back(this);
    }
    int count(int index) const
    {
        int n = 0;
        for (auto const& e : events)
            n += e.second == index;
        return n;
    }
};

// A page whose construction messages have been delivered before anyone
// listens, so each test sees only what it causes.
class SourcePageTest : public ::testing::Test {
protected:
    // Source number 2 with three rooms: the number comes back as the first half of every event the
    // tests expect, and the rooms take selector ids 1 to 3.
    SourcePageTest() : page(2, 3)
    {
        guitest::pumpMessages();
        page.addListener(&recorder);
    }
    // Members are destroyed in reverse order, recorder before page, so the recorder has to be
    // unregistered while both still exist.
    ~SourcePageTest() override { page.removeListener(&recorder); }

    float slider(SourceComponentParametersIndex i) const { return static_cast<float>(page.GetSlider(i)->getValue()); }
    juce::String label(SourceComponentParametersIndex i) const { return page.GetValueLabel(i)->getText(); }

    SourceComponent page;
    SourceRecorder recorder;
};

// Presence the logarithmic law gives, evaluated apart in long double.
long double logLawPresence(long double p, long double drop, long double d, long double ref)
{
    // A presence p stands for a level of p / 3 - 40 dB, and each doubling of the distance takes
    // off one drop. With p = 90, a drop of 6 and d / ref = 2 the level goes from -10 to -16 dB,
    // which the return line turns back into 72.
    long double const es = p / 3.0L - 40.0L - drop * std::log2(d / ref);
    return (es + 40.0L) * 3.0L;
}

}  // namespace

TEST(SourcePage, FreshPageShowsDefaultsAndPlaceholders)
{
    // Built without the fixture because the checks below need the state before any message is
    // delivered; pumping here would change the distances they read.
    SourceComponent page(0, 0);
    EXPECT_EQ(page.getWidth(), 760);
    EXPECT_EQ(page.getHeight(), 400);
    for (auto i : {AzimuthIndex, DistanceIndex, ElevationIndex})
        EXPECT_EQ(page.GetValueLabel(i)->getText(), "label text") << i;
    const char* const factors[] = {"90", "30", "30", "48", "34", "24"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page.GetValueLabel(static_cast<SourceComponentParametersIndex>(i))->getText(), factors[i]) << i;
    // The law's state is untouched until the reset's change messages arrive.
    EXPECT_FLOAT_EQ(page.GetLastAudibleDistance(), 101.0f);
    EXPECT_FLOAT_EQ(page.GetReferenceDistance(), 1.0f);

    // No rooms: nothing to select, the record reads -1.
    EXPECT_EQ(page.GetReverbSelector().getNumItems(), 0);
    EXPECT_EQ(page.GetReverbSelector().getTextWhenNoChoicesAvailable(), "(no choices)");
    SourceComponentParameters p;
    page.GetSourceComponentParameters(p);
    EXPECT_EQ(p.reverb, -1);
    EXPECT_EQ(p.dropMode, 1);
    EXPECT_FLOAT_EQ(p.aperture, 80.0f);
    EXPECT_TRUE(p.airAbsorption);
    EXPECT_FALSE(p.doppler);
    EXPECT_FALSE(page.GetSlider(InputGainIndex)->isVisible());
    EXPECT_TRUE(p.omniParameters == Vorn::Scene::DefaultOmniParameters);
    EXPECT_TRUE(p.axisParameters == Vorn::Scene::DefaultAxisParameters);
    // Hands over what construction posted while the page is still alive, so nothing is left
    // pending for the next test.
    guitest::pumpMessages();
}

// Each slider setter: clamped value in the label, the slider's own range and
// step in the record, the index reported only when asked.
TEST_F(SourcePageTest, SliderSettersClampReportAndFillTheRecord)
{
    using Setter = void (SourceComponent::*)(float, bool);
    // The slider and the label are expected separately because they are rounded separately: a
    // warmth of 12.7 puts the slider on 13 while the label says 12. The two member pointers let
    // one loop drive every setter and read back the matching field.
    struct Case {
        Setter setter;
        SourceComponentParametersIndex index;
        float value;
        float sliderValue;
        const char* labelText;
        float SourceComponentParameters::*field;
        float other;  // a value the slider does not hold yet
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN rows expect the lower end of the range, 0 for a factor and 10 degrees for the early
    // width, so a NaN must not reach the slider or the record.
    Case const cases[] = {
        {&SourceComponent::SetSourcePresence, SourcePresenceIndex, 130.0f, 120.0f, "120", &SourceComponentParameters::sourcePresence, 0.0f},
        {&SourceComponent::SetSourceWarmth, SourceWarmthIndex, 12.7f, 13.0f, "12", &SourceComponentParameters::sourceWarmth, 0.0f},
        {&SourceComponent::SetSourceBrillance, SourceBrillanceIndex, -5.0f, 0.0f, "0", &SourceComponentParameters::sourceBrillance, 20.0f},
        {&SourceComponent::SetRoomPresence, RoomPresenceIndex, nan, 0.0f, "0", &SourceComponentParameters::roomPresence, 20.0f},
        {&SourceComponent::SetRunningReverberance, RunningReverberanceIndex, 70.0f, 50.0f, "50", &SourceComponentParameters::runningReverberance, 0.0f},
        {&SourceComponent::SetEnvelopment, EnvelopmentIndex, 10.0f, 10.0f, "10", &SourceComponentParameters::envelopment, 0.0f},
        {&SourceComponent::SetYaw, YawIndex, -200.0f, -180.0f, "-180.0 deg", &SourceComponentParameters::yaw, 0.0f},
        {&SourceComponent::SetPitch, PitchIndex, 120.0f, 90.0f, "120.0 deg", &SourceComponentParameters::pitch, 0.0f},
        {&SourceComponent::SetAperture, ApertureIndex, 5.0f, 10.0f, "10.0 deg", &SourceComponentParameters::aperture, 90.0f},
        {&SourceComponent::SetEarlyWidth, EarlyWidthIndex, nan, 10.0f, "10.0 deg", &SourceComponentParameters::earlyWidth, 90.0f},
        {&SourceComponent::SetDrop, DropIndex, 40.0f, 30.0f, "30.0 dB", &SourceComponentParameters::drop, 0.0f},
        {&SourceComponent::SetRadius, RadiusIndex, 7.0f, 5.0f, "5.0 m", &SourceComponentParameters::radius, 1.0f},
        {&SourceComponent::SetPanRev, PanRevIndex, 0.256f, 0.26f, "0.26", &SourceComponentParameters::panRev, 0.0f},
        {&SourceComponent::SetSourceInputGain, InputGainIndex, -40.0f, -30.0f, "-30.0 dB", &SourceComponentParameters::inputGain, 0.0f},
        {&SourceComponent::SetSourceOutputGain, OutputGainIndex, 3.0f, 3.0f, "3.0 dB", &SourceComponentParameters::outputGain, 0.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.index);
        // All rows share one page and one recorder, so the report of the previous row has to go
        // first.
        recorder.events.clear();
        (page.*c.setter)(c.value, false);
        // Slider reports travel through the message queue, so an unwanted one would show up only
        // after pumping; checking without it would prove nothing.
        guitest::pumpMessages();
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_NEAR(slider(c.index), c.sliderValue, 1e-4f);
        EXPECT_EQ(label(c.index), c.labelText);
        SourceComponentParameters p;
        // Given an index, the call fills just that field of the fresh record, which ties each
        // index to its own field.
        page.GetSourceComponentParameters(p, c.index);
        EXPECT_NEAR(p.*(c.field), c.sliderValue, 1e-4f);

        // Back to a different value with notify: reported once, later.
        (page.*c.setter)(c.other, true);
        EXPECT_TRUE(recorder.events.empty());
        guitest::pumpMessages();
        // Stops here if the count is wrong, since the next line reads the first element.
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0], Event(2u, static_cast<int>(c.index)));
    }
}

// Unlike the sliders, the toggle setters report before they return, which is why the checks after
// them need no pumping.
TEST_F(SourcePageTest, TogglesReportAtOnceAndSoloClearsMute)
{
    page.SetMute(true, true);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{2u, MuteIndex}}));
    recorder.events.clear();

    // Solo turned on by the user: mute off silently, then 14 and 13.
    page.GetToggle(SoloIndex)->triggerClick();
    // triggerClick posts the click instead of running it, so neither toggle has changed before
    // this call.
    guitest::pumpMessages();
    EXPECT_FALSE(page.GetToggle(MuteIndex)->getToggleState());
    EXPECT_TRUE(page.GetToggle(SoloIndex)->getToggleState());
    EXPECT_EQ(recorder.events, (std::vector<Event>{{2u, SoloIndex}, {2u, MuteIndex}}));
    recorder.events.clear();

    // Setters without notify are silent, and an unchanged state reports nothing.
    page.SetMute(true, false);
    page.SetSolo(true, true);  // already on
    page.SetDoppler(false, true);
    EXPECT_TRUE(recorder.events.empty());
    // Mute was switched on again while solo was active, and it has to be off once both setters
    // have run, although neither of them reported anything.
    EXPECT_FALSE(page.GetToggle(MuteIndex)->getToggleState()) << "solo on clears mute";
    page.SetAirAbsorption(false, true);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{2u, AirAbsorptionIndex}}));
}

TEST_F(SourcePageTest, ShelfEditorsReportTheirOwnIndex)
{
    Vorn::HLShelfParameters omni(1, 2, 3, 4, 300, 3000);
    page.SetOmniParameters(omni, true);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{2u, OmniParametersIndex}}));
    page.SetAxisParameters(Vorn::HLShelfParameters(0, -1, 0, 1, 200, 6000), false);
    page.SetOmniParameters(omni, true);  // unchanged
    // Still the one event from the first call: the axis setter was told not to notify, and the
    // second omni call brought equal values.
    EXPECT_EQ(recorder.events.size(), 1u);

    SourceComponentParameters p;
    page.GetSourceComponentParameters(p, OmniParametersIndex);
    EXPECT_TRUE(p.omniParameters == omni);
    // The page holds other axis values by now, so default values here prove that reading by the
    // omni index did not touch this field.
    EXPECT_TRUE(p.axisParameters == Vorn::HLShelfParameters()) << "only the named field is read";
    page.GetSourceComponentParameters(p);
    // The second constructor argument is the low gain, so the -1 set above arrives here once the
    // whole record is read.
    EXPECT_FLOAT_EQ(p.axisParameters.gainLow, -1.0f);
}

TEST_F(SourcePageTest, ComboSettersReportAtOnceWhateverNotifySays)
{
    // Rooms count from 0 and selector ids from 1, because a JUCE combo box keeps id 0 for no
    // selection; room 2 is therefore id 3.
    page.SetSourceReverb(2, false);
    guitest::pumpMessages();
    EXPECT_EQ(recorder.count(ReverbIndex), 1);
    EXPECT_EQ(page.GetReverbSelector().getSelectedId(), 3);

    recorder.events.clear();
    page.SetSourceReverb(0, true);
    // The setter has already made its own direct report here. With notify on, the combo box adds a
    // second one through the message queue, so code that listens must cope with two reports for
    // one change.
    EXPECT_EQ(recorder.count(ReverbIndex), 1);
    guitest::pumpMessages();
    EXPECT_EQ(recorder.count(ReverbIndex), 2) << "the selector's own change message follows";

    // A room without item keeps the selection and still reports.
    recorder.events.clear();
    page.SetSourceReverb(7, false);
    // Id 1 is room 0 from the call before; room 7 has no item among the three, so the box is left
    // as it was.
    EXPECT_EQ(page.GetReverbSelector().getSelectedId(), 1);
    EXPECT_EQ(recorder.count(ReverbIndex), 1);

    page.SetDropMode("linear", false);
    EXPECT_EQ(page.GetDropModel(), Vorn::Ruzo::Linear);
    EXPECT_EQ(page.GetDropModeBox().getSelectedId(), 1);
    // A name that is not known selects the logarithmic law instead of keeping the linear one set
    // just before.
    page.SetDropMode("bogus", false);
    EXPECT_EQ(page.GetDropModel(), Vorn::Ruzo::Logarithmic);
    EXPECT_EQ(page.GetDropModeBox().getSelectedId(), 2);
    // One report for each of the two calls, the unknown name included, although both passed false
    // for notify.
    EXPECT_EQ(recorder.count(DropModeIndex), 2);

    // Refilling the selector selects the first room.
    page.SetSourceReverb(2, false);
    page.SetNumReverbs(4);
    EXPECT_EQ(page.GetReverbSelector().getNumItems(), 4);
    // Room 2 was selected before the refill, so the return to id 1 comes from the refill itself.
    EXPECT_EQ(page.GetReverbSelector().getSelectedId(), 1);
    // Item positions count from 0 while the names count from 1, so position 3 holds the fourth
    // room.
    EXPECT_EQ(page.GetReverbSelector().getItemText(3), "Reverb 4");
    guitest::pumpMessages();
}

TEST_F(SourcePageTest, RecordReadsLeavePositionAndUnknownIndicesAlone)
{
    SourceComponentParameters p;
    p.position = Vorn::CartesianVector(1, 2, 3);
    // A negative presence can't come from the slider, whose range starts at 0, so any write to the
    // field would be noticed.
    p.sourcePresence = -7.0f;
    for (int i : {6, 7, 8, 26, 99})
        page.GetSourceComponentParameters(p, static_cast<SourceComponentParametersIndex>(i));
    EXPECT_FLOAT_EQ(p.sourcePresence, -7.0f);
    // A read of the whole record fills the factors but not the position, which has to be fetched
    // through GetSourcePosition; the vector set above must therefore survive.
    page.GetSourceComponentParameters(p);
    EXPECT_FLOAT_EQ(p.position.x, 1.0f);
    EXPECT_FLOAT_EQ(p.position.z, 3.0f);
    EXPECT_FLOAT_EQ(p.sourcePresence, 90.0f);
    // With three rooms the first one is selected from the start, in contrast to the -1 of a page
    // without rooms.
    EXPECT_EQ(p.reverb, 0);
}

TEST_F(SourcePageTest, PositionFromAndToVector)
{
    // Azimuth 0 is straight ahead along +y and grows to the right, so +x gives 90 and -x gives
    // -90. The slider holds 0.1 to 100 m, whereas the label shows the distance as given, which is
    // why 150 m appears as 100 on the one and 150.00 on the other.
    struct Case {
        Vorn::CartesianVector v;
        float azimuth, distanceSlider, elevation;
        const char* distanceLabel;
    };
    Case const cases[] = {
        {{0, 0, 0}, 90.0f, 0.1f, 0.0f, "0.00 m"},  // the slider stops at 0.1
        {{0, 150, 0}, 0.0f, 100.0f, 0.0f, "150.00 m"},
        {{1, 0, 0}, 90.0f, 1.0f, 0.0f, "1.00 m"},
        {{-2, 0, 0}, -90.0f, 2.0f, 0.0f, "2.00 m"},
        {{0, -3, 0}, -180.0f, 3.0f, 0.0f, "3.00 m"},
        {{0, 0, 4}, 90.0f, 4.0f, 90.0f, "4.00 m"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.distanceLabel);
        page.SetSourcePosition(c.v);
        EXPECT_NEAR(slider(AzimuthIndex), c.azimuth, 1e-3f);
        EXPECT_NEAR(slider(ElevationIndex), c.elevation, 1e-3f);
        EXPECT_EQ(label(DistanceIndex), c.distanceLabel);
        EXPECT_NEAR(slider(DistanceIndex), c.distanceSlider, 1e-4f);
    }
    Vorn::CartesianVector origin;
    page.SetSourcePosition(origin);
    // A distance of 0 has no logarithm, so the law can't work from it; the reference has to come
    // out as 1 and not as 0.
    EXPECT_FLOAT_EQ(page.GetReferenceDistance(), 1.0f) << "the law used the radius";

    // Round trip of a general vector, against the closed form.
    Vorn::CartesianVector v(1.5f, -2.25f, 0.8f);
    page.SetSourcePosition(v);
    Vorn::CartesianVector back;
    page.GetSourcePosition(back);
    // The page keeps angles to 0.1 degree and distances to 1 mm, so the expected vector is built
    // from rounded values. Here d = 2.820, az = 146.3 and el = 16.5, which gives z = 0.8009
    // instead of 0.8; comparing with the original vector would miss the tolerance.
    long double const d = std::sqrt(1.5L * 1.5L + 2.25L * 2.25L + 0.8L * 0.8L);
    long double const pi = 3.14159265358979323846L;
    long double const az = std::round(std::atan2(1.5L, -2.25L) * 180.0L / pi * 10.0L) / 10.0L;  // right of front
    long double const el = std::round(std::asin(0.8L / d) * 180.0L / pi * 10.0L) / 10.0L;
    long double const dq = std::round(d * 1000.0L) / 1000.0L;
    EXPECT_NEAR(back.x, dq * std::cos(el * pi / 180) * std::sin(az * pi / 180), 1e-4);
    EXPECT_NEAR(back.y, dq * std::cos(el * pi / 180) * std::cos(az * pi / 180), 1e-4);
    EXPECT_NEAR(back.z, dq * std::sin(el * pi / 180), 1e-4);
}

TEST_F(SourcePageTest, LogarithmicLawLowersAndRestoresPresence)
{
    // Fixes the reference at 1 m first, since the law works from the previous distance and not
    // from an absolute one.
    page.SetDistance(1.0f, false);
    ASSERT_NEAR(slider(SourcePresenceIndex), 90.0f, 1e-3f);
    page.SetDistance(2.0f, false);
    // Presence 90 is -10 dB; one doubling at the default drop of 6 dB gives -16 dB, and (-16 + 40)
    // * 3 = 72.
    EXPECT_NEAR(slider(SourcePresenceIndex), 72.0f, 1e-3f);
    EXPECT_EQ(label(SourcePresenceIndex), "72");
    EXPECT_EQ(label(DistanceIndex), "2.00 m");
    guitest::pumpMessages();
    EXPECT_EQ(recorder.count(SourcePresenceIndex), 1) << "reported although notify was false";
    // The notify flag governs the distance report only; the presence that follows from the move is
    // reported in either case.
    EXPECT_EQ(recorder.count(DistanceIndex), 0);
    page.SetDistance(1.0f, false);
    // Going back halves the distance and adds the same 6 dB, so the two moves cancel out.
    EXPECT_NEAR(slider(SourcePresenceIndex), 90.0f, 1e-3f);

    // Another drop and distance, checked against long double.
    page.SetDrop(4.5f, false);
    page.SetDistance(7.3f, false);
    // log2(7.3) is about 2.868, so the level falls by 12.9 dB to -22.9 dB, a presence of about
    // 51.3.
    EXPECT_NEAR(slider(SourcePresenceIndex), static_cast<float>(logLawPresence(90, 4.5L, 7.3L, 1)), 1e-3f);
}

TEST_F(SourcePageTest, LinearLawUsesATenthOfTheDropPerMetre)
{
    page.SetDropMode(Vorn::Ruzo::Linear, false);
    page.SetDistance(1.0f, false);
    page.SetDistance(11.0f, false);
    // A drop of 6 dB means 0.6 dB per metre here, so 10 m cost 6 dB: from -10 to -16 dB, or from
    // 90 to 72.
    EXPECT_NEAR(slider(SourcePresenceIndex), 72.0f, 1e-3f);
    EXPECT_FLOAT_EQ(page.GetReferenceDistance(), 11.0f);
    // The source can still be heard at 11 m, so the last audible state moves along with the
    // reference; the two part only once the source falls silent.
    EXPECT_FLOAT_EQ(page.GetLastAudibleDistance(), 11.0f);
    EXPECT_NEAR(page.GetLastAudibleEsLinear(), -16.0f, 1e-4f);
}

TEST_F(SourcePageTest, SilentSourceStaysSilentUntilItComesBack)
{
    page.SetDrop(30.0f, false);
    page.SetDistance(1.0f, false);
    page.SetDistance(16.0f, false);  // -10 - 120 dB: far below audible
    EXPECT_FLOAT_EQ(slider(SourcePresenceIndex), 0.0f);
    page.SetDistance(40.0f, false);
    EXPECT_FLOAT_EQ(slider(SourcePresenceIndex), 0.0f);
    // The reference keeps following the moves of a silent source, while the last audible state
    // stays where it was, at 1 m.
    EXPECT_FLOAT_EQ(page.GetReferenceDistance(), 40.0f);
    // Closer than the reference: restored from the last audible state (1 m, -10 dB).
    page.SetDistance(1.0f, false);
    // Working from the clamped state instead, -40 dB at 40 m, would add 30 * log2(40), about 160
    // dB, and push the presence to its maximum.
    EXPECT_NEAR(slider(SourcePresenceIndex), 90.0f, 1e-3f);
}

TEST_F(SourcePageTest, APresenceSetByHandComesBackAfterTheSourceWasSilenced)
{
    // Presence 60 set at 2 m (a drag, or a "pres" message), then out of
    // hearing and back: the presence set by hand is the one restored, not
    // the one the law last computed.
    struct Case {
        Vorn::Ruzo::DropModel law;
        float drop;
        float far;
    };
    // Both moves take the source far below the -20 dB that a presence of 60 stands for: 2 to 50 m
    // costs about 139 dB by the logarithmic law, and 2 to 60 m costs 3 dB per metre, 174 dB, by
    // the linear one.
    for (Case const c : {Case{Vorn::Ruzo::Logarithmic, 30.0f, 50.0f}, Case{Vorn::Ruzo::Linear, 30.0f, 60.0f}}) {
        SCOPED_TRACE(c.law == Vorn::Ruzo::Linear ? "linear" : "logarithmic");
        page.SetDropMode(c.law, false);
        page.SetDrop(c.drop, false);
        page.SetDistance(2.0f, false);
        page.SetSourcePresence(60.0f, true);
        // Delivers the report of the presence set by hand before the source moves away, as it
        // would be in a running program.
        guitest::pumpMessages();
        page.SetDistance(c.far, false);
        // If the source were still audible here, the way back would only undo the law and the
        // restoring would go untested.
        ASSERT_FLOAT_EQ(slider(SourcePresenceIndex), 0.0f);
        page.SetDistance(2.0f, false);
        EXPECT_NEAR(slider(SourcePresenceIndex), 60.0f, 1e-3f);
        guitest::pumpMessages();
    }
}

TEST(SourcePage, NewPageSilencedByTheUserComesBackAtFullPresence)
{
    // Not pumped after construction on purpose: the last audible distance then still has its
    // initial value of 101 m.
    SourceComponent page(0, 1);
    page.SetSourcePresence(0.5f, false);
    // Last audible state still 0 dB at 101 m: Es = 6 log2(101), about 40 dB.
    page.SetDistance(1.0f, false);
    // The level comes out at about 40 dB, which would be a presence of about 240, so the slider's
    // upper limit of 120 decides the result.
    EXPECT_FLOAT_EQ(static_cast<float>(page.GetSlider(SourcePresenceIndex)->getValue()), 120.0f);
    guitest::pumpMessages();
}

TEST_F(SourcePageTest, CriteriaDisplaySwapsCaptionsAndLabels)
{
    // The values go in with more digits than are shown: the first one, -12.345, has to come out as
    // -12.35 with its unit.
    Vorn::AcousticalCriteria c(-12.345f, 1.5f, -2.25f, -20.0f, 1.25f, -9.0f, 3.0f, 4.0f, 5.0f);
    page.SetAcousticalCriteria(c);
    EXPECT_EQ(label(SourceWarmthIndex), "30") << "factors while criteria are hidden";
    page.DisplayAcousticalCriteria(true);
    EXPECT_EQ(page.GetFactorsGroup().getText(), "Acoustical Criteria");
    EXPECT_EQ(page.GetCaption(SourcePresenceIndex)->getText(), "Es");
    EXPECT_EQ(page.GetCaption(EnvelopmentIndex)->getText(), "Rd1");
    EXPECT_EQ(label(SourcePresenceIndex), "-12.35 dB");
    // Captions and units change together; this entry is a time in seconds while its neighbours are
    // levels in dB.
    EXPECT_EQ(label(RunningReverberanceIndex), "1.25 s");
    EXPECT_EQ(label(EnvelopmentIndex), "-9.00 dB");

    page.SetSourceWarmth(40.0f, false);
    EXPECT_EQ(label(SourceWarmthIndex), "40") << "until the next criteria";
    page.SetSourcePresence(60.0f, false);
    // Presence is converted at once, 60 / 3 - 40 = -20 dB, whereas the warmth label above shows
    // the plain factor.
    EXPECT_EQ(label(SourcePresenceIndex), "-20.00 dB");
    SourceComponentParameters p;
    page.GetSourceComponentParameters(p);
    EXPECT_FLOAT_EQ(p.sourcePresence, 60.0f) << "the record keeps factors";

    page.DisplayAcousticalCriteria(false);
    EXPECT_EQ(page.GetCaption(SourcePresenceIndex)->getText(), "Source Presence");
    // The label is written again from the factor that the slider kept all along, not from the
    // criterion it showed.
    EXPECT_EQ(label(SourcePresenceIndex), "60");
}

TEST_F(SourcePageTest, ResetButtonRestoresDefaultsAndReportsTheWholeSource)
{
    page.SetSourceWarmth(50.0f, false);
    page.SetMute(true, false);
    page.SetOmniParameters(Vorn::HLShelfParameters(3, 3, 3, 3, 300, 3000), false);
    page.SetSourceReverb(1, false);
    // The room setter above reports even without notify, so the list is emptied just before the
    // click.
    recorder.events.clear();
    page.GetResetButton().triggerClick();
    guitest::pumpMessages();
    SourceComponentParameters p;
    page.GetSourceComponentParameters(p);
    EXPECT_FLOAT_EQ(p.sourceWarmth, 30.0f);
    EXPECT_FALSE(p.mute);
    EXPECT_TRUE(p.omniParameters == Vorn::Scene::DefaultOmniParameters);
    EXPECT_EQ(p.reverb, 1) << "the room stays";
    // Listeners get one report for the source as a whole and also one for each changed part
    // checked below, so a listener that handles both sees the same reset more than once.
    EXPECT_EQ(recorder.count(-1), 1);
    EXPECT_EQ(recorder.count(OmniParametersIndex), 1);
    EXPECT_EQ(recorder.count(SourceWarmthIndex), 1);
}

TEST(SourcePage, ListenersAreToldHighestAddressFirstAndMayLeave)
{
    SourceComponent page(1, 1);
    guitest::pumpMessages();
    std::vector<SourceRecorder*> order;
    SourceRecorder r[2];
    r[0].order = r[1].order = &order;
    page.addListener(&r[0]);
    page.addListener(&r[1]);
    // Adding a listener twice must not make it be called twice, and the null added next must be
    // ignored; the order list then holds exactly two entries.
    page.addListener(&r[1]);
    page.addListener(nullptr);
    page.SetMute(true, true);
    ASSERT_EQ(order.size(), 2u);
    // Array elements lie at rising addresses, so r[1] comes first although r[0] was registered
    // first; that tells address order from registration order.
    EXPECT_EQ(order[0], &r[1]);
    EXPECT_EQ(order[1], &r[0]);

    // A listener removing itself during the walk does not skip the other.
    struct Leaver : SourceComponentListener {
        SourceComponent* page = nullptr;
        int calls = 0;
        // Muting reports through the overload with an index, so this one has nothing to count.
        void SourceComponentChanged(unsigned int) override {}
        void SourceComponentChanged(unsigned int, SourceComponentParametersIndex) override
        {
            ++calls;
            page->removeListener(this);
        }
    } leaver;
    leaver.page = &page;
    page.addListener(&leaver);
    page.SetMute(false, true);
    page.SetMute(true, true);
    EXPECT_EQ(leaver.calls, 1);
    // One report from the first SetMute and two from the calls made while the leaver was
    // registered: its removal during the walk cost the others none.
    EXPECT_EQ(r[0].events.size(), 3u);
    EXPECT_EQ(r[1].events.size(), 3u);
    // The recorders were declared after the page and are destroyed before it, so they have to be
    // unregistered first.
    page.removeListener(&r[0]);
    page.removeListener(&r[1]);
}

TEST(SourcePage, SnapshotShowsControlsOnThePageColour)
{
    SourceComponent page(0, 2);
    page.resized();
    auto const img = guitest::snapshot(page);
    ASSERT_EQ(img.getWidth(), 760);
    // A point close to the lower left corner, where no control is drawn, gives the bare page
    // colour that the counts below compare with.
    EXPECT_EQ(img.getPixelAt(2, 398).getARGB(), 0xffdbdbdbu);
    // The factor sliders' row and the shelf editors draw something besides
    // the background.
    int differing = 0;
    for (int x = 120; x < 240; ++x)
        differing += img.getPixelAt(x, 28).getARGB() != 0xffdbdbdbu;
    EXPECT_GT(differing, 20);
    int shelf = 0;
    // Every fourth pixel in both directions makes 90 rows of 108 samples, 9720 in all; 500 of them
    // is about five percent, enough to show drawing without fixing the exact look.
    for (int y = 20; y < 380; y += 4)
        for (int x = 310; x < 740; x += 4)
            shelf += img.getPixelAt(x, y).getARGB() != 0xffdbdbdbu;
    EXPECT_GT(shelf, 500);
    guitest::pumpMessages();
}
