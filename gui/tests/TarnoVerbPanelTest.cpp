// The reverberator's control panel and its two passive tabs.
#include "TarnoVerbTestSupport.h"
#include "TarnoVerbComponent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns every panel callback into a short string, in order of arrival, so a test can check kind,
// index, order and count with a single vector comparison. Enum values are written as integers:
// "filters2" is the early filter and "reverb1" the decay time.
struct PanelRecorder : TarnoVerbComponentListener {
    std::vector<std::string> heard;
    void TarnoVerbSourcePositionChanged(unsigned int s) override { heard.push_back("source" + std::to_string(s)); }
    void TarnoVerbSpeakersPositionsChanged() override { heard.push_back("speakers"); }
    void TarnoVerbReverbChanged(TimeStructureParametersIndex i) override
    {
        heard.push_back("reverb" + std::to_string(static_cast<int>(i)));
    }
    void TarnoVerbFiltersChanged(TarnoVerbFiltersParametersIndex i) override
    {
        heard.push_back("filters" + std::to_string(static_cast<int>(i)));
    }
    void TarnoVerbViewerOptionsChanged() override { heard.push_back("options"); }
    void TarnoVerbWClose() override { heard.push_back("close"); }
};

// A panel whose construction reports have been delivered, with one listener.
struct QuietPanel {
    // Declared before the recorder and so destroyed after it; the destructor body unregisters the
    // recorder while both still exist.
    std::unique_ptr<TarnoVerbComponent> panel;
    PanelRecorder rec;
    explicit QuietPanel(unsigned int sources = 2, unsigned int speakers = 4, unsigned int internals = 8)
        : panel(createTarnoVerbComponent(sources, speakers, internals))
    {
        // The drain has to come before addListener. Reports posted while the panel was built would
        // otherwise reach the recorder later and mix with those of the test.
        tvtest::deliverPending();
        panel->addListener(&rec);
    }
    ~QuietPanel() { panel->removeListener(&rec); }
};

// Expected result of ForceUpdate: one entry per source, then filters 0 to 3, time structure
// indices 0 to 19, speakers and options. One source gives 1 + 4 + 20 + 2 = 27 entries; with none
// the list starts at "filters0".
std::vector<std::string> forceUpdateOrder(unsigned int sources)
{
    std::vector<std::string> v;
    for (unsigned int s = 0; s < sources; ++s)
        v.push_back("source" + std::to_string(s));
    for (int f = 0; f < 4; ++f)
        v.push_back("filters" + std::to_string(f));
    for (int i = 0; i < 20; ++i)
        v.push_back("reverb" + std::to_string(i));
    v.push_back("speakers");
    v.push_back("options");
    return v;
}

}  // namespace

TEST(TarnoVerbTabs, FiltersTabPlacesFourTitledEditorsAndOwnsThem)
{
    auto tab = std::make_unique<TarnoVerbFiltersTabComponent>("TarnoVerbFilters");
    EXPECT_EQ(tab->getName(), "TarnoVerbFilters");
    EXPECT_EQ(tab->getWidth(), 920);
    EXPECT_EQ(tab->getHeight(), 400);
    const char* titles[] = {"direct", "room", "early", "cluster"};
    HLShelfComponent* shelves[] = {tab->directShelf.get(), tab->roomShelf.get(), tab->earlyShelf.get(),
                                   tab->clusterShelf.get()};
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(shelves[i], nullptr);
        EXPECT_EQ(shelves[i], tab->GetShelf(static_cast<TarnoVerbFiltersParametersIndex>(i)));
        EXPECT_EQ(shelves[i]->GetTitleFrame().getText(), titles[i]);
        // Editors start every 224 pixels but are 230 wide: x is 8, 232, 456 and 680, and the last
        // one ends at 910, inside the tab's 920.
        EXPECT_EQ(shelves[i]->getBounds(), juce::Rectangle<int>(8 + 224 * i, 8, 230, 386));
        EXPECT_TRUE(shelves[i]->isVisible());
        // Later editors lie on top in the 6-pixel overlap.
        EXPECT_EQ(tab->getIndexOfChildComponent(shelves[i]), i);
        // A SafePointer turns null when its component is deleted, so it can be asked after the tab
        // is gone without touching freed memory.
        watched.emplace_back(shelves[i]);
    }
    EXPECT_EQ(tab->GetShelf(static_cast<TarnoVerbFiltersParametersIndex>(4)), nullptr);
    // The layout is fixed: the fourth editor stays at 8 + 224 * 3 = 680 although the tab is now
    // just 500 wide.
    tab->setSize(500, 300);
    EXPECT_EQ(tab->clusterShelf->getBounds(), juce::Rectangle<int>(680, 8, 230, 386));
    // getComponentAt finds nothing in an invisible component, and a new component starts
    // invisible.
    tab->setVisible(true);
    // x = 235 lies in the strip from 232 to 238 that the first two editors share, so the room
    // editor has to win. The hit may also be one of its children, hence isParentOf below.
    auto* hit = tab->getComponentAt(235, 200);
    EXPECT_TRUE(hit == tab->roomShelf.get() || tab->roomShelf->isParentOf(hit));

    tab.reset();
    for (auto& w : watched)
        EXPECT_EQ(w.getComponent(), nullptr);
}

TEST(TarnoVerbTabs, SceneTabShowsItsViewAt32_24AndOwnsIt)
{
    auto tab = std::make_unique<TarnoVerbVornTabComponent>(3, 5);
    EXPECT_EQ(tab->GetNumSources(), 3u);
    EXPECT_EQ(tab->GetNumSpeakers(), 5u);
    EXPECT_EQ(tab->getName(), "");
    ASSERT_NE(tab->plane, nullptr);
    EXPECT_EQ(tab->plane->getBounds(), juce::Rectangle<int>(32, 24, 350, 350));
    tab->setSize(600, 600);
    EXPECT_EQ(tab->plane->getBounds(), juce::Rectangle<int>(32, 24, 350, 350));
    // Pixel 10, 10 lies left of and above the view, which starts at 32, 24, so it shows the tab's
    // own background.
    auto snap = guitest::snapshot(*tab);
    EXPECT_EQ(snap.getPixelAt(10, 10).getARGB(), 0xffdbdbdbu);
    juce::Component::SafePointer<juce::Component> plane(tab->plane.get());
    tab.reset();
    EXPECT_EQ(plane.getComponent(), nullptr);
}

TEST(TarnoVerbPanel, BuildsThreeTabsWithTheSharedLookAndFeel)
{
    std::unique_ptr<TarnoVerbComponent> panel(createTarnoVerbComponent(2, 4, 8));
    EXPECT_EQ(panel->getWidth(), 930);
    EXPECT_EQ(panel->getHeight(), 440);
    auto* tabs = panel->GetTabs();
    ASSERT_NE(tabs, nullptr);
    // With 30 pixels taken by the tab bar, 430 leaves 400 for the pages, which is the height of
    // the filters tab.
    EXPECT_EQ(tabs->getBounds(), juce::Rectangle<int>(5, 6, 920, 430));
    EXPECT_EQ(tabs->getTabBarDepth(), 30);
    ASSERT_EQ(tabs->getNumTabs(), 3);
    EXPECT_EQ(tabs->getTabNames(), juce::StringArray({"Time Structure", "filters", "Vorn"}));
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0);
    EXPECT_EQ(tabs->getTabContentComponent(0), panel->GetTimeStructureTab());
    EXPECT_EQ(tabs->getTabContentComponent(1), panel->GetFiltersTab());
    EXPECT_EQ(tabs->getTabContentComponent(2), panel->GetVornTab());
    EXPECT_EQ(panel->GetTimeStructureTab()->getName(), "TarnoVerbTimeStructure");
    EXPECT_EQ(panel->GetTimeStructureTab()->GetNumInternals(), 8u);
    EXPECT_EQ(panel->GetPlane(), panel->GetVornTab()->plane.get());
    EXPECT_EQ(panel->GetShelf(FiltersEarly), panel->GetFiltersTab()->earlyShelf.get());

    // Every child draws with the panel's look-and-feel.
    auto* lf = &panel->getLookAndFeel();
    EXPECT_NE(dynamic_cast<Vorn4LookAndFeel*>(lf), nullptr);
    EXPECT_EQ(&panel->GetTimeStructureTab()->decayTimeSlider->getLookAndFeel(), lf);

    // The aperture display is switched off at construction.
    SpatialisationPlane::Options o;
    panel->GetViewerOptions(o);
    EXPECT_FALSE(o.showAperture);

    // Deleting the panel deletes the tabs and their children.
    juce::Component::SafePointer<juce::Component> t0(panel->GetTimeStructureTab()), shelf(panel->GetShelf(FiltersCluster)),
        plane(panel->GetPlane());
    panel.reset();
    EXPECT_EQ(t0.getComponent(), nullptr);
    EXPECT_EQ(shelf.getComponent(), nullptr);
    EXPECT_EQ(plane.getComponent(), nullptr);
}

// The lists are compared straight after the call with no drain in between, so these reports have
// to arrive while ForceUpdate runs.
TEST(TarnoVerbPanel, ForceUpdateReportsEveryValueInOrder)
{
    for (unsigned int sources : {0u, 2u}) {
        QuietPanel p(sources);
        p.panel->ForceUpdate();
        EXPECT_EQ(p.rec.heard, forceUpdateOrder(sources)) << sources << " sources";
    }
    // Without listeners nothing breaks.
    std::unique_ptr<TarnoVerbComponent> lonely(createTarnoVerbComponent(1, 2, 8));
    lonely->ForceUpdate();
    lonely->ResetToDefaults();
    tvtest::deliverPending();
}

TEST(TarnoVerbPanel, AListenerLeavingDuringForceUpdateIsNotCalledAgain)
{
    QuietPanel p(1);
    struct Leaver : PanelRecorder {
        TarnoVerbComponent* panel = nullptr;
        void TarnoVerbReverbChanged(TimeStructureParametersIndex i) override
        {
            PanelRecorder::TarnoVerbReverbChanged(i);
            panel->removeListener(this);
        }
    } leaver;
    leaver.panel = p.panel.get();
    // Added twice, yet one removal silences it and each entry is heard once, so the panel holds a
    // listener a single time. The null added next has to be ignored, or the walk would call
    // through it.
    p.panel->addListener(&leaver);
    p.panel->addListener(&leaver);
    p.panel->addListener(nullptr);
    p.panel->ForceUpdate();
    // "reverb0" is the callback in which it leaves, so the remaining 19 indices, speakers and
    // options are missing.
    EXPECT_EQ(leaver.heard, std::vector<std::string>({"source0", "filters0", "filters1", "filters2", "filters3", "reverb0"}));
    // The departure must not make the walk skip the other listener, which still hears all 27
    // entries.
    EXPECT_EQ(p.rec.heard, forceUpdateOrder(1));
}

// Each setter goes to the tab with notify on; the copy follows the tab's report.
TEST(TarnoVerbPanel, TimeStructureSettersReachTheListenerAndTheCopyOnlyAfterTheReport)
{
    using Panel = TarnoVerbComponent;
    struct Row {
        void (Panel::*set)(float);
        float (Panel::*get)() const;
        float value;
        int index;
    };
    // One panel runs through the whole table, so a row meets the values left by the rows above:
    // the early end is 50 before the cluster end becomes 150 and the reverb start 200. Indices 17
    // and 18 are flags and are checked after the loop.
    const Row rows[] = {
        {&Panel::SetReverbGain, &Panel::GetReverbGain, 6.0f, 0},
        {&Panel::SetDecayTime, &Panel::GetDecayTime, 4.0f, 1},
        {&Panel::SetDecayTimeLow, &Panel::GetDecayTimeLow, 2.0f, 2},
        {&Panel::SetDecayTimeMed, &Panel::GetDecayTimeMed, 2.5f, 3},
        {&Panel::SetDecayTimeHigh, &Panel::GetDecayTimeHigh, 0.8f, 4},
        {&Panel::SetFreqLow, &Panel::GetFreqLow, 400.0f, 5},
        {&Panel::SetFreqHigh, &Panel::GetFreqHigh, 6000.0f, 6},
        {&Panel::SetEarlyMin, &Panel::GetEarlyMin, 10.0f, 7},
        {&Panel::SetEarlyMax, &Panel::GetEarlyMax, 50.0f, 8},
        {&Panel::SetEarlyDistr, &Panel::GetEarlyDistr, 0.3f, 9},
        {&Panel::SetEarlyShape, &Panel::GetEarlyShape, 0.2f, 10},
        {&Panel::SetEarlyWidth, &Panel::GetEarlyWidth, 90.0f, 11},
        {&Panel::SetClusterMin, &Panel::GetClusterMin, 50.0f, 12},
        {&Panel::SetClusterMax, &Panel::GetClusterMax, 150.0f, 13},
        {&Panel::SetClusterDistr, &Panel::GetClusterDistr, 0.3f, 14},
        {&Panel::SetReverbStart, &Panel::GetReverbStart, 200.0f, 15},
        {&Panel::SetModalDensity, &Panel::GetModalDensity, 1.5f, 16},
        {&Panel::SetAirFreq, &Panel::GetAirRollOff, 5000.0f, 19},
    };
    QuietPanel p;
    for (auto const& r : rows) {
        p.rec.heard.clear();
        const float old = (p.panel.get()->*r.get)();
        (p.panel.get()->*r.set)(r.value);
        EXPECT_EQ((p.panel.get()->*r.get)(), old) << "copy written before the report, index " << r.index;
        EXPECT_TRUE(p.rec.heard.empty());
        tvtest::deliverPending();
        EXPECT_EQ(p.rec.heard, std::vector<std::string>({"reverb" + std::to_string(r.index)}));
        // The sliders round to their steps; a step of 0.01 can be off by 0.005, which the
        // tolerance of 0.006 allows.
        EXPECT_NEAR((p.panel.get()->*r.get)(), r.value, 0.006f) << r.index;
    }

    // The flags report during the call.
    p.rec.heard.clear();
    p.panel->SetAir(false);
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"reverb17"}));
    EXPECT_FALSE(p.panel->GetAirAbsorption());
    p.panel->SetInfinite(true);
    EXPECT_EQ(p.rec.heard.back(), "reverb18");
    EXPECT_TRUE(p.panel->GetInfinite());
    // Setting the value already held says nothing, so the count stays at two: "reverb17" and
    // "reverb18".
    p.panel->SetInfinite(true);
    EXPECT_EQ(p.rec.heard.size(), 2u);

    // Room size: the eight timing indices, in order.
    p.rec.heard.clear();
    // Indices 10 and 11, early shape and width, are absent from the expected list because the room
    // size does not touch them.
    p.panel->SetRoomSize(9000.0f);
    tvtest::deliverPending();
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"reverb7", "reverb8", "reverb9", "reverb12", "reverb13",
                                                     "reverb14", "reverb15", "reverb16"}));
    TimeStructureParameters shown;
    p.panel->GetTimeStructureTab()->GetTimeStructureParameters(shown);
    EXPECT_EQ(p.panel->GetEarlyMax(), shown.earlyMax);
}

// The panel and its tab can hold different values: the panel's copy is refreshed by reports, so a
// silent bulk set moves the tab alone.
TEST(TarnoVerbPanel, BulkSetWithoutNotifyChangesTheTabButNotTheCopy)
{
    QuietPanel p;
    TimeStructureParameters r;
    r.reverbGain = 9.0f;
    r.air = 0;
    p.panel->SetTimeStructureParameters(r, false);
    tvtest::deliverPending();
    EXPECT_TRUE(p.rec.heard.empty());
    TimeStructureParameters shown, copy;
    p.panel->GetTimeStructureTab()->GetTimeStructureParameters(shown);
    p.panel->GetTimeStructureParameters(copy);
    EXPECT_NEAR(shown.reverbGain, 9.0f, 1e-4f);
    EXPECT_EQ(shown.air, 0);
    EXPECT_EQ(copy.reverbGain, 0.0f);
    EXPECT_EQ(copy.air, 1);

    // With notify, the changed values come back and refresh the copy.
    r.reverbGain = -3.0f;
    r.air = 1;
    p.panel->SetTimeStructureParameters(r, true);
    tvtest::deliverPending();
    EXPECT_NEAR(p.panel->GetReverbGain(), -3.0f, 1e-4f);
    EXPECT_TRUE(p.panel->GetAirAbsorption());

    // The indexed getter copies one field; above 19 nothing.
    TimeStructureParameters out;
    out.earlyWidth = -1.0f;
    out.reverbGain = 77.0f;
    p.panel->GetTimeStructureParameters(out, TimeStructureEarlyWidth);
    EXPECT_NEAR(out.earlyWidth, 30.0f, 1e-4f);
    EXPECT_EQ(out.reverbGain, 77.0f);
    p.panel->GetTimeStructureParameters(out, static_cast<TimeStructureParametersIndex>(20));
    EXPECT_EQ(out.reverbGain, 77.0f);
}

TEST(TarnoVerbPanel, ReportsOfAnotherTimeStructureTabAreIgnored)
{
    QuietPanel p;
    TarnoVerbTimeStructureTabComponent other("other", 8);
    // Gives the foreign tab a gain of 20 while the panel's copy is 0, so taking over its value
    // would be visible.
    other.SetReverbGain(20.0f, false);
    p.panel->TimeStructureChanged(&other, TimeStructureReverbGain);
    p.panel->TimeStructureChanged(nullptr, TimeStructureReverbGain);
    // Even from the panel's own tab, the form without an index is not passed on.
    p.panel->TimeStructureChanged(p.panel->GetTimeStructureTab());
    EXPECT_TRUE(p.rec.heard.empty());
    EXPECT_EQ(p.panel->GetReverbGain(), 0.0f);
    // Delivers what building the second tab may have posted while that tab still exists.
    tvtest::deliverPending();
}

TEST(TarnoVerbPanel, ResetReportsTheFourFiltersDuringTheCall)
{
    QuietPanel p;
    // Changed silently, so that the reset has something to undo here, while the other three
    // filters are reported although nothing set them.
    p.panel->SetEarlyParameters(Vorn::HLShelfParameters(-3, 2, 0, 1, 300, 5000), false);
    p.panel->ResetToDefaults();
    // Taken before any drain: the filters report inside the call, whereas the sliders' reports are
    // posted and would arrive later.
    std::vector<std::string> during(p.rec.heard.begin(), p.rec.heard.end());
    EXPECT_EQ(during, std::vector<std::string>({"filters0", "filters1", "filters2", "filters3"}));
    Vorn::HLShelfParameters early;
    p.panel->GetEarlyParameters(early);
    EXPECT_EQ(early, Vorn::HLShelfParameters());
}

TEST(TarnoVerbPanel, FilterSettersReportRealChangesOnlyWithNotify)
{
    using Panel = TarnoVerbComponent;
    struct Row {
        void (Panel::*set)(Vorn::HLShelfParameters const&, bool);
        void (Panel::*get)(Vorn::HLShelfParameters&) const;
        const char* report;
    };
    const Row rows[] = {
        {&Panel::SetDirectParameters, &Panel::GetDirectParameters, "filters0"},
        {&Panel::SetRoomParameters, &Panel::GetRoomParameters, "filters1"},
        {&Panel::SetEarlyParameters, &Panel::GetEarlyParameters, "filters2"},
        {&Panel::SetClusterParameters, &Panel::GetClusterParameters, "filters3"},
    };
    QuietPanel p;
    const Vorn::HLShelfParameters a(-6, 3, 0, -3, 300, 6000), b(2, -2, 1, 0, 200, 3000);
    for (auto const& r : rows) {
        p.rec.heard.clear();
        // Writing back what the filter already holds must stay silent even with notify on.
        Vorn::HLShelfParameters current;
        (p.panel.get()->*r.get)(current);
        (p.panel.get()->*r.set)(current, true);
        EXPECT_TRUE(p.rec.heard.empty()) << r.report;
        (p.panel.get()->*r.set)(a, true);
        EXPECT_EQ(p.rec.heard, std::vector<std::string>({r.report}));
        Vorn::HLShelfParameters got;
        (p.panel.get()->*r.get)(got);
        EXPECT_EQ(got, a);
        (p.panel.get()->*r.set)(b, false);
        // Still the one report for a. Unlike the time structure values, the getter below follows a
        // silent set at once.
        EXPECT_EQ(p.rec.heard.size(), 1u);
        (p.panel.get()->*r.get)(got);
        EXPECT_EQ(got, b);
    }
    // All four at once, in order.
    p.rec.heard.clear();
    p.panel->SetFiltersParameters(a, a, a, a, true);
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"filters0", "filters1", "filters2", "filters3"}));

    // Only the four editors' curves count, not an editor itself or a stranger.
    p.rec.heard.clear();
    HLShelfFrequencyResponseComponent stranger("stranger");
    p.panel->hlshelfStateChanged(&stranger);
    p.panel->hlshelfStateChanged(nullptr);
    // An editor's address in place of its curve's. The call relies on the pointer being compared
    // and not followed, because the object behind it has another type.
    p.panel->hlshelfStateChanged(reinterpret_cast<HLShelfFrequencyResponseComponent*>(p.panel->GetShelf(FiltersCluster)));
    EXPECT_TRUE(p.rec.heard.empty());
    p.panel->hlshelfStateChanged(p.panel->GetShelf(FiltersCluster)->responseCurve.get());
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"filters3"}));
    // A curve dragged by the user reports through the same path.
    p.rec.heard.clear();
    auto& curve = *p.panel->GetShelf(FiltersRoom)->responseCurve;
    curve.setSize(200, 150);
    auto h = curve.GainHandlePosition(0);
    curve.pressAt(h.x, h.y);
    curve.dragTo(h.x, h.y - 30.0f);
    // back() on an empty vector is undefined, so the test ends here if the drag was not heard. The
    // last entry is enough to check, since press and drag may report several times.
    ASSERT_FALSE(p.rec.heard.empty());
    EXPECT_EQ(p.rec.heard.back(), "filters1");
}

TEST(TarnoVerbPanel, SceneEditsAreRelayedAndPositionsReadFromTheView)
{
    QuietPanel p(2, 3);
    auto* plane = p.panel->GetPlane();
    Vorn::CartesianVector pos(1.0f, 2.0f, 0.0f);
    plane->SetSourcePosition(1, pos, true, true);
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"source1"}));
    Vorn::CartesianVector got(9, 9, 9);
    p.panel->GetSourcePosition(1, got);
    EXPECT_FLOAT_EQ(got.x, 1.0f);
    EXPECT_FLOAT_EQ(got.y, 2.0f);
    // An index outside the view leaves the position as it was.
    Vorn::CartesianVector untouched(7, 7, 7);
    // With two sources the valid indices are 0 and 1, so 2 is the first one outside.
    p.panel->GetSourcePosition(2, untouched);
    EXPECT_EQ(untouched.x, 7.0f);

    p.rec.heard.clear();
    // The setter and the getter take a bare pointer without a length, so both arrays need the
    // three entries the panel was built for.
    Vorn::CartesianVector speakers[3] = {{0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    plane->SetSpeakersPositions(speakers, true);
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"speakers"}));
    Vorn::CartesianVector back[3];
    p.panel->GetSpeakersPositions(back);
    p.panel->GetSpeakersPositions(nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(back[i].x, speakers[i].x);
        EXPECT_FLOAT_EQ(back[i].y, speakers[i].y);
    }

    p.rec.heard.clear();
    plane->ShowAperture(true);
    EXPECT_EQ(p.rec.heard, std::vector<std::string>({"options"}));

    // The same events from another view are ignored.
    p.rec.heard.clear();
    // Same counts as the panel's own view, so nothing but its identity can tell the two apart.
    SpatialisationPlaneComponent other(2, 3, 200);
    p.panel->sourcePositionChanged(&other, 0, pos);
    p.panel->speakerPositionsChanged(&other, speakers);
    p.panel->SpatialisationPlaneOptionsChanged(&other);
    // Here the sender is the panel's own view, and still no "close" is heard: that callback is not
    // relayed.
    p.panel->SpatialisationPlaneWClose(plane);
    EXPECT_TRUE(p.rec.heard.empty());
}

TEST(TarnoVerbPanel, ControlOrCommandWAsksToClose)
{
    struct Row {
        int key;
        int mods;
        bool closes;
    };
    const Row rows[] = {
        {'W', juce::ModifierKeys::ctrlModifier, true},
        {'w', juce::ModifierKeys::ctrlModifier, true},
        {'W', 8, true},
        {'W', 0, false},
        {'W', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, false},
        {'Q', juce::ModifierKeys::ctrlModifier, false},
    };
    QuietPanel p;
    for (auto const& r : rows) {
        p.rec.heard.clear();
        // False even when the close is announced, so the key is not consumed and the toolkit can
        // offer it to other components.
        EXPECT_FALSE(p.panel->keyPressed(juce::KeyPress(r.key, juce::ModifierKeys(r.mods), 0)));
        EXPECT_EQ(p.rec.heard.size(), r.closes ? 1u : 0u) << r.key << " " << r.mods;
        if (r.closes) {
            EXPECT_EQ(p.rec.heard[0], "close");
        }
    }
}

TEST(TarnoVerbPanel, SnapshotShowsAnEditOnTheCurrentTab)
{
    std::unique_ptr<TarnoVerbComponent> panel(createTarnoVerbComponent(2, 4, 8));
    auto before = guitest::snapshot(*panel);
    // Pixel 2, 2 is outside the tabs, which start at 5, 6, so it shows the panel's background.
    EXPECT_EQ(before.getPixelAt(2, 2).getARGB(), 0xffa4a4a4u);
    auto* tab = panel->GetTimeStructureTab();
    auto* slider = tab->decayTimeSlider.get();
    const auto area = panel->getLocalArea(slider, slider->getLocalBounds());
    EXPECT_EQ(before.getPixelAt(area.getX() - 12, area.getY() - 30).getARGB(), 0xffdbdbdbu);

    // 9.5 is far from the default of about 2 in a range of 0.1 to 10, so the drawn value moves
    // visibly. No drain is needed: the picture and the label change within the call.
    panel->SetDecayTime(9.5f);
    auto after = guitest::snapshot(*panel);
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += before.getPixelAt(x, y) != after.getPixelAt(x, y);
    EXPECT_GT(changed, 10);
    // The value label beside it changed too.
    EXPECT_EQ(tab->decayTimeValueLabel->getText(), "9.50 s");
    // The setter posted a slider report; it is delivered while the panel still exists.
    tvtest::deliverPending();
}

TEST(TarnoVerbPanel, EmptyCountsStillBuildAndPaint)
{
    QuietPanel p(0, 0, 0);
    p.panel->SetRoomSize(500.0f);
    tvtest::deliverPending();
    p.panel->GetSpeakersPositions(nullptr);
    // A snapshot paints just the page of the current tab, so each one is brought to the front in
    // turn.
    for (int tab = 0; tab < 3; ++tab) {
        p.panel->GetTabs()->setCurrentTabIndex(tab);
        EXPECT_TRUE(guitest::snapshot(*p.panel).isValid());
    }
}
