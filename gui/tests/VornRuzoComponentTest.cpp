// The operator panel: structure, routing to its listeners, the solo rule,
// criteria, edit-all mode and the keyboard.
#include "GuiTestSupport.h"
#include "VornRuzoComponent.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns the callbacks into text lines in the order they arrive, so comparing the whole log with a
// vector checks which messages came, in what order and how often. An id comes first and a
// parameter index after it: "source 1 0" is source id 1, parameter index 0.
struct PanelRecorder : VornRuzoComponentListener {
    std::vector<std::string> log;
    void add(std::string s) { log.push_back(std::move(s)); }
    // Parameter indices convert to unsigned int and are logged as bare numbers, so the expected
    // strings in the tests depend on the order of the index enums. Moving an enumerator changes
    // those strings.
    static std::string n(unsigned int v) { return std::to_string(v); }
    void VornRuzoSourceChanged(unsigned int s) override { add("source " + n(s)); }
    void VornRuzoSourceChanged(unsigned int s, SourceComponentParametersIndex i) override
    {
        add("source " + n(s) + " " + n(i));
    }
    void VornRuzoSourcePositionChanged(unsigned int s) override { add("position " + n(s)); }
    // The values passed for the listener's position and angles are dropped; the log tells that the
    // callback came, not what it carried.
    void VornRuzoListenerPositionChanged(Vorn::CartesianVector&) override { add("listener"); }
    void VornRuzoListenerYawChanged(float) override { add("yaw"); }
    void VornRuzoListenerPitchChanged(float) override { add("pitch"); }
    void VornRuzoListenerRollChanged(float) override { add("roll"); }
    void VornRuzoSpeakersPositionsChanged() override { add("speakers"); }
    void VornRuzoRoomChanged(unsigned int r) override { add("room " + n(r)); }
    void VornRuzoRoomChanged(unsigned int r, RoomComponentParametersIndex i) override
    {
        add("room " + n(r) + " " + n(i));
    }
    void VornRuzoOutputChannelChanged(unsigned int c) override { add("output " + n(c)); }
    void VornRuzoOutputChannelChanged(unsigned int c, OutputComponentParametersIndex i) override
    {
        add("output " + n(c) + " " + n(i));
    }
    void VornRuzoOutputChannelChanged(unsigned int c, OutputComponentParametersIndex i, unsigned int s) override
    {
        add("output " + n(c) + " " + n(i) + " " + n(s));
    }
    void VornRuzoOptionsChanged(RuzoOptionsComponentParametersIndex i) override { add("option " + n(i)); }
    void VornRuzoViewerOptionsChanged() override { add("viewer"); }
    void VornRuzoWClose() override { add("wclose"); }
    // Matches whole entries: counting "source 0" does not include "source 0 13", so the form
    // without a parameter index can be told from the form with one.
    int count(const std::string& s) const { return static_cast<int>(std::count(log.begin(), log.end(), s)); }
};

// Four sources, two rooms, three loudspeakers, two stages; construction
// messages delivered before the recorder listens.
class PanelTest : public ::testing::Test {
protected:
    PanelTest() : panel(CreateVornRuzoComponent(4, 3, 2, 8, 2))
    {
        guitest::pumpMessages(60);
        panel->addListener(&recorder);
    }
    // The recorder is declared after the panel and is therefore destroyed before it. Unregistering
    // here, while both still exist, keeps the panel from holding a pointer to a dead listener
    // during its own destruction.
    ~PanelTest() override { panel->removeListener(&recorder); }

    // Reads the panel's record anew on every call, so a result kept in a variable stays as it was
    // when later edits change the source.
    SourceComponentParameters source(unsigned int s) const
    {
        SourceComponentParameters p;
        panel->GetSourceParameters(s, p);
        return p;
    }
    // Ctrl+A is a toggle, so this turns the mode on only from the off state; a second call would
    // turn it off again. A failed ASSERT_TRUE leaves this helper but not the test that called it.
    void editAllOn() { ASSERT_TRUE(panel->keyPressed(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0))); }

    std::unique_ptr<VornRuzoComponent> panel;
    PanelRecorder recorder;
};

}  // namespace

TEST_F(PanelTest, StructureAndDefaultLayout)
{
    EXPECT_EQ(panel->getWidth(), 1180);
    // Tabs run sources, rooms, Output, Options. With four sources and two rooms Output is at index
    // 6 and Options at 7, which the keyboard test relies on.
    EXPECT_EQ(panel->GetTabs().getTabNames(), juce::StringArray({"S1", "S2", "S3", "S4", "R1", "R2", "Output", "Options"}));
    // The default layout puts the sources at distance 1, a quarter turn apart, starting on the
    // positive y axis and going towards positive x.
    float const expected[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    for (unsigned int s = 0; s < 4; ++s) {
        Vorn::CartesianVector p;
        panel->GetSourcePosition(s, p);
        EXPECT_NEAR(p.x, expected[s][0], 1e-3f) << s;
        EXPECT_NEAR(p.y, expected[s][1], 1e-3f) << s;
    }
    EXPECT_FLOAT_EQ(source(2).sourcePresence, 90.0f);
    RoomComponentParameters room;
    panel->GetRoomParameters(1, room);
    EXPECT_FLOAT_EQ(room.factReverberance, 65.0f);
}

TEST_F(PanelTest, SetterReachesTheListenerWithItsValueAndCriteria)
{
    panel->SetSourcePresence(1, 60.0f, true);
    EXPECT_TRUE(recorder.log.empty()) << "the slider reports later";
    guitest::pumpMessages();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"source 1 0"}));
    EXPECT_FLOAT_EQ(source(1).sourcePresence, 60.0f);

    // The criteria shown are those of the library's operator for the
    // source's factors and its room's.
    auto const p = source(1);
    Vorn::Ruzo ruzo;
    // The last three factors are the room's reverberance, heaviness and liveness at their
    // defaults, 65, 25 and 35. They are written out here, so a changed room default has to be
    // changed here too.
    ruzo.SetPerceptualFactors(Vorn::PerceptualFactors(p.sourcePresence, p.sourceWarmth, p.sourceBrillance,
                                                      p.roomPresence, p.runningReverberance, p.envelopment, 65, 25,
                                                      35));
    Vorn::AcousticalCriteria c;
    ruzo.GetAcousticalCriteria(c);
    panel->DisplayAcousticalCriteria(true);
    guitest::pumpMessages();
    // Compared as text with the same two decimals, so both sides round alike. The presence label
    // shows a level in dB, while the running reverberance label below shows the early decay time
    // in seconds.
    EXPECT_EQ(panel->GetSourcePage(1).GetValueLabel(SourcePresenceIndex)->getText(),
              juce::String(c.sourcePresence, 2) + " dB");
    EXPECT_EQ(panel->GetSourcePage(1).GetValueLabel(RunningReverberanceIndex)->getText(),
              juce::String(c.earlyDecayTime, 2) + " s");

    // A room edit recomputes the criteria of the sources it feeds.
    recorder.log.clear();
    panel->SetReverberance(0, 90.0f, true);
    guitest::pumpMessages();
    // One room message and no source message: the recomputed criteria change what the source page
    // shows, not the source's parameters.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"room 0 0"}));
    // The source factors in p still hold because the room edit leaves them alone; the one input
    // that differs from the first calculation is reverberance, 90 in place of 65.
    ruzo.SetPerceptualFactors(Vorn::PerceptualFactors(p.sourcePresence, p.sourceWarmth, p.sourceBrillance,
                                                      p.roomPresence, p.runningReverberance, p.envelopment, 90, 25,
                                                      35));
    ruzo.GetAcousticalCriteria(c);
    EXPECT_EQ(panel->GetSourcePage(1).GetValueLabel(RunningReverberanceIndex)->getText(),
              juce::String(c.earlyDecayTime, 2) + " s");

    // Silent setters tell nobody.
    recorder.log.clear();
    panel->SetSourceWarmth(2, 10.0f, false);
    panel->SetEarlyShape(1, 0.1f, false);
    panel->SetOutputFilterFreq(2, 1, 300.0f, false);
    // Slider edits report through the message loop, so an empty log means something only after the
    // loop has run.
    guitest::pumpMessages();
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(PanelTest, SoloRuleMutesTheOthersAndRestores)
{
    // Source 0 is muted before the solo so that the end of the test can tell restoring the saved
    // mutes from simply unmuting everybody.
    panel->SetSourceMute(0, true, false);  // mute always notifies
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"source 0 13"}));
    recorder.log.clear();

    // triggerClick posts the click as a message, so nothing has happened until the pump below.
    panel->GetSourcePage(1).GetToggle(SoloIndex)->triggerClick();
    guitest::pumpMessages();
    for (unsigned int s : {0u, 2u, 3u}) {
        EXPECT_TRUE(source(s).mute) << s;
        EXPECT_FALSE(source(s).solo) << s;
    }
    EXPECT_TRUE(source(1).solo);
    EXPECT_FALSE(source(1).mute);
    // Nine entries: mute (13) and solo (14) for each of the four sources in id order, then one
    // more mute report for the soloed source. The order is part of what is checked.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"source 0 13", "source 0 14", "source 1 13", "source 1 14",
                                                      "source 2 13", "source 2 14", "source 3 13", "source 3 14",
                                                      "source 1 13"}));

    // Ending the solo brings back the mutes from before it: source 0 muted by hand, sources 2 and
    // 3 open. No pump is needed, as the state changes within the call.
    panel->SetSourceSolo(1, false, false);
    EXPECT_TRUE(source(0).mute) << "restored as saved";
    EXPECT_FALSE(source(2).mute);
    EXPECT_FALSE(source(3).mute);
}

TEST_F(PanelTest, EditAllCopiesSourceRoomAndStageEdits)
{
    editAllOn();
    EXPECT_TRUE(panel->IsEditAll());
    EXPECT_EQ(panel->GetEditAllLabel().getText(), "all");

    panel->SetSourcePresence(0, 50.0f, true);
    guitest::pumpMessages();
    for (unsigned int s = 0; s < 4; ++s) {
        // Both the stored value and the slider are checked, since a copy could reach one and miss
        // the other.
        EXPECT_FLOAT_EQ(source(s).sourcePresence, 50.0f) << s;
        EXPECT_NEAR(panel->GetSourcePage(s).GetSlider(SourcePresenceIndex)->getValue(), 50.0, 1e-4) << s;
    }
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"source 0 0", "source 1 0", "source 2 0", "source 3 0"}));

    // Azimuth: the others take it and keep their own distance.
    recorder.log.clear();
    panel->SetDistance(2, 3.0f, false);
    // Synchronous notification runs the panel's handler inside setValue, so the positions can be
    // read straight away. Azimuth 0 lies on positive y, so -90 puts a source at (-distance, 0):
    // source 2, at distance 3, lands on x = -3.
    panel->GetSourcePage(0).GetSlider(AzimuthIndex)->setValue(-90.0, juce::sendNotificationSync);
    for (unsigned int s = 0; s < 4; ++s) {
        Vorn::CartesianVector p;
        panel->GetSourcePosition(s, p);
        EXPECT_LT(p.x, -0.5f) << s;
        EXPECT_NEAR(std::abs(p.y), 0.0f, 0.01f) << s;
    }
    Vorn::CartesianVector p2;
    panel->GetSourcePosition(2, p2);
    EXPECT_NEAR(p2.x, -3.0f, 0.01f);
    EXPECT_EQ(recorder.count("position 1"), 1);
    EXPECT_EQ(recorder.count("position 3"), 1);

    // A room that changes its own reverb still copies once, not recursively.
    guitest::pumpMessages();  // the distance law's presence reports
    // Cleared after the pump, not before it, or the late presence reports would land among the
    // messages of the next edit.
    recorder.log.clear();
    panel->SetSourceRoomId(3, 1, false);
    for (unsigned int s = 0; s < 4; ++s)
        EXPECT_EQ(source(s).reverb, 1) << s;
    EXPECT_EQ(recorder.count("source 3 19"), 1);
    // Index 19 is the source's room. The edited source must report it exactly once, while for a
    // source that receives the copy one or two reports are accepted.
    EXPECT_GE(recorder.count("source 0 19"), 1);
    EXPECT_LE(recorder.count("source 0 19"), 2);

    recorder.log.clear();
    panel->SetReverberance(1, 20.0f, true);
    guitest::pumpMessages();
    // The edited room reports first and the copy follows, whatever their ids: room 1, then room 0.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"room 1 0", "room 0 0"}));
    RoomComponentParameters room;
    panel->GetRoomParameters(0, room);
    EXPECT_FLOAT_EQ(room.factReverberance, 20.0f);

    recorder.log.clear();
    panel->SetOutputFilterFreq(0, 1, 440.0f, true);
    guitest::pumpMessages();
    // The edited channel names its filter stage (channel 0, index 1, stage 1). The copies on
    // channels 1 and 2 use the shorter form, which tells the parameter but not the stage.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"output 0 1 1", "output 1 1", "output 2 1"}));
    OutputComponentParameters out;
    panel->GetOuputComponentParameters(2, out);
    EXPECT_FLOAT_EQ(out.filters[1].freq, 440.0f);
}

TEST_F(PanelTest, EditAllCopiesShowTheCriteriaOfTheSourcesThatReceiveThem)
{
    // Works out the expected labels from the source's own current factors and from the room it is
    // sent to, so sources in different rooms are each checked against the right one. The cast
    // needs a source that has a room: reverb is -1 when there is none, which would become a huge
    // index.
    auto shows = [&](unsigned int s) {
        auto const p = source(s);
        RoomComponentParameters room;
        panel->GetRoomParameters(static_cast<unsigned int>(p.reverb), room);
        Vorn::Ruzo ruzo;
        ruzo.SetPerceptualFactors(Vorn::PerceptualFactors(p.sourcePresence, p.sourceWarmth, p.sourceBrillance,
                                                          p.roomPresence, p.runningReverberance, p.envelopment,
                                                          room.factReverberance, room.factHeaviness,
                                                          room.factLiveness));
        Vorn::AcousticalCriteria c;
        ruzo.GetAcousticalCriteria(c);
        auto& page = panel->GetSourcePage(s);
        EXPECT_EQ(page.GetValueLabel(SourceWarmthIndex)->getText(), juce::String(c.sourceWarmth, 2) + " dB") << s;
        EXPECT_EQ(page.GetValueLabel(RunningReverberanceIndex)->getText(), juce::String(c.earlyDecayTime, 2) + " s")
            << s;
    };
    // Must come before edit-all goes on. In that mode the room change would be copied, and every
    // source would end up in room 1.
    panel->SetSourceRoomId(2, 1, false);
    guitest::pumpMessages();
    panel->DisplayAcousticalCriteria(true);
    editAllOn();
    panel->SetSourceWarmth(1, 50.0f, true);
    guitest::pumpMessages();
    for (unsigned int s = 0; s < 4; ++s) {
        EXPECT_FLOAT_EQ(source(s).sourceWarmth, 50.0f) << s;
        shows(s);
    }
    // A copied reverberance reaches the sources of the room that takes it.
    panel->SetReverberance(1, 20.0f, true);
    // The edit was made in room 1, where source 2 is. A source still in room 0 passes the check
    // below only if the copied value recomputed its labels as well.
    guitest::pumpMessages();
    for (unsigned int s = 0; s < 4; ++s)
        shows(s);
}

TEST_F(PanelTest, KeyboardTogglesEditAllClosesAndWalksTabs)
{
    auto const ctrlA = juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0);
    panel->keyPressed(ctrlA);
    panel->keyPressed(ctrlA);
    EXPECT_FALSE(panel->IsEditAll());
    EXPECT_EQ(panel->GetEditAllLabel().getText(), "");
    // With Shift added the key press is not handled: it returns false and leaves the mode as it
    // was.
    EXPECT_FALSE(panel->keyPressed(
        juce::KeyPress('a', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(panel->IsEditAll());

    EXPECT_TRUE(panel->keyPressed(juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0)));
    // The log holds this one entry although edit-all was switched on and off before it, so
    // toggling that mode sends the listeners nothing.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"wclose"}));

    panel->SetCurrentOptionsTab();
    EXPECT_EQ(panel->GetTabs().getCurrentTabIndex(), 7);
    // The arrow keys wrap at both ends: right from the last tab, 7, goes to 0, and left from 0
    // goes back to 7.
    panel->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
    EXPECT_EQ(panel->GetTabs().getCurrentTabIndex(), 0);
    panel->keyPressed(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_EQ(panel->GetTabs().getCurrentTabIndex(), 7);

    // Renaming a source to another's name: the first tab of that name wins.
    panel->setSourceTabName(2, "S1");
    // The tab is looked up by name and not by source id, so asking for source 2 selects tab 0
    // instead of tab 2.
    panel->SetCurrentSourceTab(2);
    EXPECT_EQ(panel->GetTabs().getCurrentTabIndex(), 0);
}

TEST_F(PanelTest, OptionsReachEveryPageAndTheListeners)
{
    panel->ShowInputOutputGains(true);
    EXPECT_TRUE(panel->GetSourcePage(3).GetSlider(InputGainIndex)->isVisible());
    EXPECT_TRUE(panel->GetRoomPage(1).GetSlider(RoomInputGainIndex)->isVisible());
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"option 2"}));
    recorder.log.clear();
    // Sends the current state again although nothing has changed. Sources, rooms and channels use
    // the form without a parameter index, and the viewer message comes last.
    panel->ForceUpdate();
    EXPECT_EQ(recorder.count("source 0"), 1);
    EXPECT_EQ(recorder.count("room 1"), 1);
    EXPECT_EQ(recorder.count("output 2"), 1);
    EXPECT_EQ(recorder.count("option 10"), 1);
    EXPECT_EQ(recorder.log.back(), "viewer");
    guitest::pumpMessages();

    RuzoOptionsComponentParameters options;
    // A marker set by hand: the getter fills in the field its index names, so asking for another
    // index must leave this one untouched. Copying the whole record would replace it with the
    // panel's own value.
    options.bypassed = true;
    panel->GetRuzoOptionsComponentParameters(ResetAllReverbsIndex, options);
    EXPECT_TRUE(options.bypassed);
    panel->GetRuzoOptionsComponentParameters(ShowInputOutputGainsIndex, options);
    EXPECT_TRUE(options.showInputOutputGains);

    // The all-sources forms act on each source in turn.
    recorder.log.clear();
    panel->MuteAllSources(true, false);
    for (unsigned int s = 0; s < 4; ++s)
        EXPECT_TRUE(source(s).mute) << s;
    // The second argument asks for no notification, yet the mutes are reported, as with a single
    // source's mute.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"source 0 13", "source 1 13", "source 2 13", "source 3 13"}));
}

TEST(Panel, SpeakerCountChangesKeepTheFirstChannels)
{
    // Starts without loudspeakers, so the channels added below are all created by SetNumSpeakers
    // and show the defaults of a new channel.
    std::unique_ptr<VornRuzoComponent> panel(CreateVornRuzoComponent(1, 0, 1, 8, 2));
    guitest::pumpMessages();
    Vorn::CartesianVector p;
    panel->GetSourcePosition(0, p);
    EXPECT_NEAR(p.y, 1.0f, 1e-3f);
    panel->SetNumSpeakers(4);
    EXPECT_EQ(panel->GetOutputPage().GetTabs().getNumTabs(), 4);
    OutputComponentParameters out;
    panel->GetOuputComponentParameters(3, out);
    EXPECT_FLOAT_EQ(out.delay, 0.0f);
    // An assertion and not an expectation, because the next line indexes the second stage. Two is
    // the stage count given at creation.
    ASSERT_EQ(out.filters.size(), 2u);
    EXPECT_EQ(out.filters[1].filterType, Vorn::BiquadNull);
    panel->SetNumSpeakers(2);
    EXPECT_EQ(panel->GetOutputPage().GetTabs().getNumTabs(), 2);
    guitest::pumpMessages();
}

TEST(Panel, SnapshotShowsPagesAndSceneView)
{
    std::unique_ptr<VornRuzoComponent> panel(CreateVornRuzoComponent(2, 4, 1, 8, 2));
    panel->resized();
    panel->SetCurrentSourceTab(0);
    auto const img = guitest::snapshot(*panel);
    ASSERT_EQ(img.getWidth(), 1180);
    // This point lies in the gap between the page (x below 760) and the scene view (x from 780),
    // so it shows the plain background colour that the counts below compare against.
    EXPECT_EQ(img.getPixelAt(772, 435).getARGB(), 0xffa4a4a4u);
    // Samples every fourth pixel and counts those that differ from the background. The page has
    // 188 by 98 samples, 18424 in all, and the view 98 by 98, 9604. The limit of 5000 thus asks
    // for about 27 percent of the page and 52 percent of the view, enough to tell drawn areas from
    // empty ones.
    int page = 0, view = 0;
    for (int y = 30; y < 420; y += 4) {
        for (int x = 10; x < 760; x += 4)
            page += img.getPixelAt(x, y).getARGB() != 0xffa4a4a4u;
        for (int x = 780; x < 1170; x += 4)
            view += img.getPixelAt(x, y).getARGB() != 0xffa4a4a4u;
    }
    EXPECT_GT(page, 5000);
    EXPECT_GT(view, 5000);

    panel->DisplayViewerOnly(true, 300);
    EXPECT_EQ(panel->getWidth(), 300);
    EXPECT_FALSE(panel->GetTabs().isVisible());
    panel->DisplayViewerOnly(false, 300);
    EXPECT_EQ(panel->getHeight(), 440);
    guitest::pumpMessages();
}

TEST(Panel, WithoutRoomsASourceEditStillComputesCriteria)
{
    // No room to send the source to: the criteria use the default room
    // instead of reading a room record that does not exist.
    std::unique_ptr<VornRuzoComponent> panel(CreateVornRuzoComponent(2, 2, 0, 8, 1));
    guitest::pumpMessages();
    PanelRecorder recorder;
    panel->addListener(&recorder);
    SourceComponentParameters p;
    panel->GetSourceParameters(0, p);
    // -1 stands for no room and has to be tested for before the value is used as a room index.
    EXPECT_EQ(p.reverb, -1);
    panel->SetSourceWarmth(0, 45.0f, true);
    guitest::pumpMessages();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"source 0 1"}));
    panel->GetSourceParameters(0, p);
    Vorn::Ruzo ruzo;
    ruzo.SetPerceptualFactors(Vorn::PerceptualFactors(p.sourcePresence, p.sourceWarmth, p.sourceBrillance,
                                                      p.roomPresence, p.runningReverberance, p.envelopment, 65, 25,
                                                      35));
    Vorn::AcousticalCriteria c;
    ruzo.GetAcousticalCriteria(c);
    panel->DisplayAcousticalCriteria(true);
    EXPECT_EQ(panel->GetSourcePage(0).GetValueLabel(SourceWarmthIndex)->getText(),
              juce::String(c.sourceWarmth, 2) + " dB");
    // Without the fixture, the recorder has to be unregistered by hand before it goes out of scope
    // ahead of the panel.
    panel->removeListener(&recorder);
    guitest::pumpMessages();
}

TEST_F(PanelTest, EditAllLeavesResetsLawsAndViewEditsToTheirSource)
{
    // Presences 90, 60, 90, 75 at 1 m, logarithmic law, drop 6.
    float const presence[4] = {90.0f, 60.0f, 90.0f, 75.0f};
    for (unsigned int s = 0; s < 4; ++s) {
        // Distance comes before presence, so the presence set next is the value at 1 m and is not
        // shifted by the distance law.
        panel->SetDistance(s, 1.0f, false);
        panel->SetSourcePresence(s, presence[s], true);
    }
    guitest::pumpMessages();
    // Switched on after the four presences are set and their reports delivered; earlier, each
    // value would have been copied over the others.
    editAllOn();

    // The distance copied to every source: each presence falls by 18 from its own.
    panel->GetSourcePage(0).GetSlider(DistanceIndex)->setValue(2.0, juce::sendNotificationSync);
    guitest::pumpMessages();
    for (unsigned int s = 0; s < 4; ++s)
        EXPECT_NEAR(source(s).sourcePresence, presence[s] - 18.0f, 1e-3f) << s;

    // A source moved in the scene view moves alone, and so does its presence.
    Vorn::CartesianVector far(0.0f, 4.0f, 0.0f);
    // Calls the panel's scene-view handler directly, with no sender. Going from 1 m to 4 m is two
    // doublings, 2 times 18, so source 3 ends at 75 - 36 = 39 while the others stay where the
    // copied distance put them.
    panel->sourcePositionChanged(nullptr, 3, far);
    guitest::pumpMessages();
    for (unsigned int s = 0; s < 3; ++s)
        EXPECT_NEAR(source(s).sourcePresence, presence[s] - 18.0f, 1e-3f) << s;
    EXPECT_NEAR(source(3).sourcePresence, 75.0f - 36.0f, 1e-3f);

    // Turned, widened or given a radius in the scene view: that source alone.
    panel->sourceYawChanged(nullptr, 2, 45.0f);
    panel->sourceApertureChanged(nullptr, 2, 30.0f);
    panel->sourceRadiusChanged(nullptr, 2, 0.5f);
    guitest::pumpMessages();
    EXPECT_FLOAT_EQ(source(2).yaw, 45.0f);
    EXPECT_FLOAT_EQ(source(2).aperture, 30.0f);
    EXPECT_FLOAT_EQ(source(2).radius, 0.5f);
    for (unsigned int s : {0u, 1u, 3u}) {
        EXPECT_FLOAT_EQ(source(s).yaw, 0.0f) << s;
        EXPECT_FLOAT_EQ(source(s).aperture, 80.0f) << s;
        EXPECT_FLOAT_EQ(source(s).radius, 1.0f) << s;
    }

    // The reset button of one page resets that source alone.
    panel->GetSourcePage(1).GetSlider(SourceWarmthIndex)->setValue(50.0, juce::sendNotificationSync);
    panel->GetSourcePage(1).GetToggle(AirAbsorptionIndex)->setToggleState(false, juce::sendNotificationSync);
    panel->SetDropMode(1, Vorn::Ruzo::Linear, true);
    guitest::pumpMessages();
    recorder.log.clear();
    panel->GetSourcePage(0).GetResetButton().triggerClick();
    guitest::pumpMessages();
    EXPECT_NEAR(source(0).sourcePresence, 90.0f, 1e-3f);
    for (unsigned int s = 1; s < 4; ++s) {
        EXPECT_FLOAT_EQ(source(s).sourceWarmth, 50.0f) << s;
        EXPECT_FALSE(source(s).airAbsorption) << s;
        EXPECT_EQ(source(s).dropMode, Vorn::Ruzo::Linear) << s;
        // No presence report from the other sources: what the reset changes on source 0 is neither
        // copied to them nor passed through their distance law.
        EXPECT_EQ(recorder.count("source " + std::to_string(s) + " 0"), 0) << s;
    }
    EXPECT_NEAR(source(1).sourcePresence, presence[1] - 18.0f, 1e-3f);
}

