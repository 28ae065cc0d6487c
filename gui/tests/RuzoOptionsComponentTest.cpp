// Options page of the perceptual-operator panel.
#include "GuiTestSupport.h"
#include "RuzoOptionsComponent.h"

#include <vector>

namespace {

// Keeps the reported indices in order, with -1 for the form that names no parameter.
struct OptionsRecorder : RuzoOptionsComponentListener {
    std::vector<int> seen;
    void RuzoOptionsComponentChanged() override { seen.push_back(-1); }
    void RuzoOptionsComponentChanged(RuzoOptionsComponentParametersIndex i) override { seen.push_back(i); }
};

class OptionsPageTest : public ::testing::Test {
protected:
    // The recorder is added twice on purpose. The tests expect single reports, so the second
    // registration must have no effect, and one removal in the destructor must be enough. Nothing
    // is pumped here, because the first test needs the message queued by construction.
    OptionsPageTest()
    {
        page.addListener(&recorder);
        page.addListener(&recorder);
    }
    ~OptionsPageTest() override { page.removeListener(&recorder); }
    RuzoOptionsComponent page;
    OptionsRecorder recorder;
};

}  // namespace

TEST_F(OptionsPageTest, NewPageReportsTheDisplayOnceItsMessageArrives)
{
    guitest::pumpMessages();
    EXPECT_EQ(recorder.seen, (std::vector<int>{DisplayAcousticalCriteriaIndex}));
    RuzoOptionsComponentParameters p;
    // Starting from true shows that the call really writes the field; a record already holding
    // false would prove nothing.
    p.muted = true;
    page.GetParameters(p);
    EXPECT_FALSE(p.muted);
    EXPECT_FALSE(p.displayAcousticalCriteria);
    EXPECT_FALSE(p.speakersEqualizer);
}

TEST_F(OptionsPageTest, ToggleSettersReportRealChangesOnly)
{
    // Takes the start-up report out of the queue, so that the rows below see only their own.
    guitest::pumpMessages();
    recorder.seen.clear();
    using Setter = void (RuzoOptionsComponent::*)(bool, bool);
    // Each row ties a setter to the index it reports and to the record field that mirrors it, so
    // one loop can check all three together.
    struct Case {
        Setter setter;
        RuzoOptionsComponentParametersIndex index;
        bool RuzoOptionsComponentParameters::*field;
    } const cases[] = {
        {&RuzoOptionsComponent::EnableSpeakersEqualizer, SpeakersEqualizerIndex, &RuzoOptionsComponentParameters::speakersEqualizer},
        {&RuzoOptionsComponent::EnableSpeakersTimeAlignment, SpeakersTimeAlignmentIndex, &RuzoOptionsComponentParameters::speakersTimeAlignment},
        {&RuzoOptionsComponent::EnableAutomaticSpeakersTimeAlignment, AutomaticSpeakersTimeAlignmentIndex, &RuzoOptionsComponentParameters::automaticSpeakersTimeAlignment},
        {&RuzoOptionsComponent::ShowInputOutputGains, ShowInputOutputGainsIndex, &RuzoOptionsComponentParameters::showInputOutputGains},
        {&RuzoOptionsComponent::MuteVorn, MutedIndex, &RuzoOptionsComponentParameters::muted},
        {&RuzoOptionsComponent::BypassVorn, BypassedIndex, &RuzoOptionsComponentParameters::bypassed},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.index);
        recorder.seen.clear();
        (page.*c.setter)(true, false);
        (page.*c.setter)(true, true);  // already on
        // The first call is silent because notify is false, the second because the toggle is
        // already on.
        EXPECT_TRUE(recorder.seen.empty());
        (page.*c.setter)(false, true);
        // Read without a pump, so the report must be made during the setter call.
        EXPECT_EQ(recorder.seen, (std::vector<int>{c.index}));
        RuzoOptionsComponentParameters p;
        page.GetParameters(c.index, p);
        EXPECT_FALSE(p.*(c.field));
        (page.*c.setter)(true, false);
        page.GetParameters(c.index, p);
        // The record still holds false from the read above, so this proves that the form with an
        // index copies the field again.
        EXPECT_TRUE(p.*(c.field));
    }
}

TEST_F(OptionsPageTest, DisplaySelectorReportsAtOnceAndAgainWhenItChanged)
{
    guitest::pumpMessages();
    recorder.seen.clear();
    page.DisplayAcousticalCriteria(false, false);
    guitest::pumpMessages();
    // Neither the value nor notify asks for a report, yet the selector is expected to send one.
    // The pump shows that no second one follows when the value stays the same.
    EXPECT_EQ(recorder.seen, (std::vector<int>{3}));
    recorder.seen.clear();
    page.DisplayAcousticalCriteria(true, true);
    // A real change gives two reports, the first during the call and the second once messages are
    // delivered.
    EXPECT_EQ(recorder.seen, (std::vector<int>{3}));
    guitest::pumpMessages();
    EXPECT_EQ(recorder.seen, (std::vector<int>{3, 3}));
    RuzoOptionsComponentParameters p;
    page.GetParameters(p);
    EXPECT_TRUE(p.displayAcousticalCriteria);
}

TEST_F(OptionsPageTest, ResetSendsOnlyWhatWasOn)
{
    guitest::pumpMessages();
    recorder.seen.clear();
    page.ResetToDefaults();
    guitest::pumpMessages();
    // The selector reports even when nothing changes, so a reset of an untouched page still sends
    // index 3.
    EXPECT_EQ(recorder.seen, (std::vector<int>{3})) << "all off already";

    page.EnableSpeakersEqualizer(true, false);
    page.ShowInputOutputGains(true, false);
    page.BypassVorn(true, false);
    page.DisplayAcousticalCriteria(true, false);
    // Clears what the selector reported while being set, so that the list starts with the reset.
    recorder.seen.clear();
    page.GetResetOptionsButton().triggerClick();
    guitest::pumpMessages();
    // Indices 0, 2 and 9 are the three toggles that were on. The display index 3 comes twice, as
    // it does for a real change in the selector test above. Toggles that were off do not appear.
    EXPECT_EQ(recorder.seen, (std::vector<int>{0, 2, 3, 9, 3}));
}

TEST_F(OptionsPageTest, ResetButtonsAndRecordOperations)
{
    guitest::pumpMessages();
    recorder.seen.clear();
    for (auto i : {ResetAllSourcesIndex, ResetAllReverbsIndex, ResetOutputIndex, ResetAllIndex})
        page.GetButton(i).triggerClick();
    // Clicks are queued and handled in the order they were triggered.
    guitest::pumpMessages();
    EXPECT_EQ(recorder.seen, (std::vector<int>{4, 5, 6, 7}));

    RuzoOptionsComponentParameters values;
    values.speakersTimeAlignment = true;
    values.muted = true;
    values.bypassed = true;
    values.automaticSpeakersTimeAlignment = true;
    recorder.seen.clear();
    // Mute and bypass are not taken from a record, even when asked for by their own index.
    page.SetParameters(MutedIndex, values, true);
    page.SetParameters(BypassedIndex, values, true);
    EXPECT_TRUE(recorder.seen.empty());
    page.SetParameters(values, true);
    // The two alignment toggles report as 1 and 10, and the unchanged selector adds its usual 3.
    // No entry appears for mute or bypass, although the record has both set.
    EXPECT_EQ(recorder.seen, (std::vector<int>{1, 3, 10}));
    RuzoOptionsComponentParameters out;
    page.GetParameters(out);
    EXPECT_FALSE(out.muted) << "mute only through MuteVorn";
    EXPECT_TRUE(out.speakersTimeAlignment);

    RuzoOptionsComponentParameters untouched;
    // Bypass is off on the page, so a copy of that field would clear this flag. A reset index
    // names no field, and the record must stay as it was.
    untouched.bypassed = true;
    page.GetParameters(ResetAllReverbsIndex, untouched);
    EXPECT_TRUE(untouched.bypassed);
}

TEST(OptionsPage, ListenerLeavingDuringTheWalkDoesNotStopIt)
{
    RuzoOptionsComponent page;
    guitest::pumpMessages();
    // Removes itself from inside the callback, which shrinks the listener list while the page is
    // still walking it.
    struct Leaver : RuzoOptionsComponentListener {
        RuzoOptionsComponent* page = nullptr;
        int calls = 0;
        void RuzoOptionsComponentChanged() override {}
        void RuzoOptionsComponentChanged(RuzoOptionsComponentParametersIndex) override
        {
            ++calls;
            page->removeListener(this);
        }
    } leavers[2];
    OptionsRecorder stays[2];
    // The leavers are registered before the listeners that stay. A walk by plain index would skip
    // the neighbour of each one that leaves, and the counts below would show it.
    for (auto& l : leavers) {
        l.page = &page;
        page.addListener(&l);
    }
    for (auto& s : stays)
        page.addListener(&s);
    // The first report reaches all four listeners and the second only the two that stayed, which
    // gives one call for each leaver and two for each stayer.
    page.MuteVorn(true, true);
    page.MuteVorn(false, true);
    EXPECT_EQ(leavers[0].calls, 1);
    EXPECT_EQ(leavers[1].calls, 1);
    EXPECT_EQ(stays[0].seen.size(), 2u);
    EXPECT_EQ(stays[1].seen.size(), 2u);
    // The leavers have already removed themselves, so only the others still need it.
    for (auto& s : stays)
        page.removeListener(&s);
}

TEST(OptionsPage, SnapshotShowsGroupsAndButtons)
{
    RuzoOptionsComponent page;
    page.resized();
    auto const img = guitest::snapshot(page);
    ASSERT_EQ(img.getWidth(), 730);
    EXPECT_EQ(img.getPixelAt(5, 5).getARGB(), 0xffdbdbdbu);
    int buttons = 0;
    for (int y = 216; y < 236; ++y)
        for (int x = 344; x < 464; ++x)
            buttons += img.getPixelAt(x, y).getARGB() != 0xffdbdbdbu;
    // The rectangle holds 20 by 120, or 2400 pixels, and more than half must differ from the
    // background.
    EXPECT_GT(buttons, 1200);
    guitest::pumpMessages();
}
