// The equaliser panel: its copy of the stages, the order of its reports, the
// channel-first setters, apply-to-all, the close key and what it paints.
#include "EqualizerComponent.h"
#include "GuiTestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes each callback down as one line of text: "all s c" for a whole stage, "one s c i" for a
// single parameter, "close" for the close key. Callbacks name the stage before the channel, so a
// setter call with channel 1, stage 0 comes back as "one 0 1 0".
struct Recorder : EqualizerComponentListener {
    std::vector<std::string> calls;
    EqualizerComponent* removeFrom = nullptr;  // removes itself on its first call
    void note(std::string s)
    {
        calls.push_back(std::move(s));
        // Leaves the listener list from inside a callback, while the panel is still walking it.
        // The pointer is cleared so that removal is requested once.
        if (removeFrom) {
            removeFrom->removeListener(this);
            removeFrom = nullptr;
        }
    }
    void EqualizerComponentChanged(unsigned int s, unsigned int c) override
    {
        note("all " + std::to_string(s) + " " + std::to_string(c));
    }
    void EqualizerComponentChanged(unsigned int s, unsigned int c, BiquadComponentParameterIndex i) override
    {
        note("one " + std::to_string(s) + " " + std::to_string(c) + " " + std::to_string(i));
    }
    void EqualizerWClose() override { note("close"); }
};

// The panel holds a plain pointer to the recorder, and members are destroyed in reverse order, the
// recorder first. TearDown therefore drops the panel by hand while the recorder still exists.
class EqualizerPanel : public ::testing::Test {
protected:
    void make(unsigned channels, unsigned cascades)
    {
        // May be called again within a test: the new panel is built first, then the old one is
        // destroyed. The recorder is the same for both and keeps its earlier calls.
        panel.reset(createEqualizerComponent(channels, cascades));
        panel->addListener(&rec);
        guitest::pumpMessages(5);
    }
    void TearDown() override
    {
        panel.reset();
        guitest::pumpMessages(5);
    }
    std::unique_ptr<EqualizerComponent> panel;
    Recorder rec;
};

TEST_F(EqualizerPanel, OneTabPerChannelAndItsSizes)
{
    make(3, 2);
    EXPECT_EQ(panel->getWidth(), 330);
    EXPECT_EQ(panel->getHeight(), 385);
    auto& tabs = panel->GetTabs();
    ASSERT_EQ(tabs.getNumTabs(), 3);
    EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"Channel1", "Channel2", "Channel3"}));
    EXPECT_EQ(tabs.getBounds(), juce::Rectangle<int>(0, 0, 328, 385));
    EXPECT_EQ(tabs.getTabBarDepth(), 26);
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned k = 0; k < 2; ++k) {
            BiquadComponentParameter p;
            // A value no panel would return, so the 1000 expected below must have been written by
            // GetParameters.
            p.freq = -1;
            panel->GetParameters(k, c, p);
            EXPECT_EQ(p.freq, 1000.0f);
            EXPECT_EQ(p.Q, 1.0f);
            EXPECT_EQ(p.dBGain, 0.0f);
            EXPECT_EQ(p.filterType, Vorn::BiquadNull);
        }
    // The recorder was listening while the messages were pumped, so reports delayed from
    // construction would show up here too.
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(EqualizerPanel, ForceUpdateReportsChannelByChannelStageByStage)
{
    make(2, 3);
    panel->ForceUpdate();
    // The stage runs fastest: with two channels of three stages, all of channel 0 comes before
    // stage 0 of channel 1.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"all 0 0", "all 1 0", "all 2 0", "all 0 1", "all 1 1", "all 2 1"}));
}

TEST_F(EqualizerPanel, SettersTakeTheChannelFirstAndTheCopyFollowsTheReports)
{
    make(2, 2);
    panel->SetFreq(1, 0, 500.0f, true);
    EXPECT_EQ(panel->GetFreq(0, 1), 1000.0f);  // not before the editor has reported
    guitest::pumpMessages();
    EXPECT_EQ(panel->GetFreq(0, 1), 500.0f);
    EXPECT_EQ(panel->GetFreq(1, 0), 1000.0f);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"one 0 1 0"});

    // The cases share one panel and depend on their order. "same value" needs the 500 set above,
    // and "type not offered" expects the low-pass left by the case before it.
    struct Case {
        const char* what;
        std::function<void()> set;
        std::vector<std::string> reports;
        std::function<bool()> holds;
    };
    EqualizerComponent* p = panel.get();
    // A frequency of 10 is raised to 50 and reported as a change. The unnotified gain still reads
    // 0 because the panel's copy is refreshed by reports alone. Setters ignore indices out of
    // range, and a getter answers 0 for them.
    const Case cases[] = {
        {"same value", [p] { p->SetFreq(1, 0, 500.0f, true); }, {}, [p] { return p->GetFreq(0, 1) == 500.0f; }},
        {"below range", [p] { p->SetFreq(0, 1, 10.0f, true); }, {"one 1 0 0"}, [p] { return p->GetFreq(1, 0) == 50.0f; }},
        {"gain, no notify", [p] { p->SetdBGain(0, 0, 6.0f, false); }, {}, [p] { return p->GetdBGain(0, 0) == 0.0f; }},
        {"Q", [p] { p->SetQ(1, 1, 3.0f, true); }, {"one 1 1 1"}, [p] { return p->GetQ(1, 1) == 3.0f; }},
        {"type", [p] { p->SetFilterType(1, 1, Vorn::BiquadLowPass, true); }, {"one 1 1 3"},
         [p] { return p->GetFilterType(1, 1) == Vorn::BiquadLowPass; }},
        {"type not offered", [p] { p->SetFilterType(1, 1, Vorn::BiquadDoubleShelving, true); }, {},
         [p] { return p->GetFilterType(1, 1) == Vorn::BiquadLowPass; }},
        {"indices out of range", [p] { p->SetFreq(2, 0, 700.0f, true); p->SetQ(0, 5, 2.0f, true); }, {},
         [p] { return p->GetFreq(5, 5) == 0.0f; }},
    };
    for (Case const& c : cases) {
        rec.calls.clear();
        c.set();
        guitest::pumpMessages();
        EXPECT_EQ(rec.calls, c.reports) << c.what;
        EXPECT_TRUE(c.holds()) << c.what;
    }
}

TEST_F(EqualizerPanel, SetParametersReportsOnlyWhatChanged)
{
    make(1, 2);
    BiquadComponentParameter q;
    q.freq = 2000.0f;
    q.Q = 1.0f;
    q.dBGain = -3.0f;
    q.filterType = Vorn::BiquadNull;
    // Unlike the single setters, this takes the stage first: here stage 1 of channel 0, matching
    // the getters and the reports.
    panel->SetParameters(1, 0, q, true);
    BiquadComponentParameter before;
    panel->GetParameters(1, 0, before);
    EXPECT_EQ(before.freq, 1000.0f);
    guitest::pumpMessages();
    BiquadComponentParameter after;
    panel->GetParameters(1, 0, after);
    EXPECT_EQ(after.freq, 2000.0f);
    EXPECT_EQ(after.dBGain, -3.0f);
    BiquadComponentParameter one;
    // Both fields start at 0, so the copied Q of 1 stands apart from the untouched frequency.
    one.freq = 0;
    one.Q = 0;
    panel->GetParameter(1, 0, QIndex, one);
    EXPECT_EQ(one.freq, 0.0f);  // only the named field is copied
    EXPECT_EQ(one.Q, 1.0f);
    // Looked up rather than compared as a list, so neither the order of the two reports nor a
    // repeat matters.
    for (auto const& call : {"one 1 0 0", "one 1 0 2"})
        EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), call), rec.calls.end()) << call;
    for (auto const& call : rec.calls)
        EXPECT_NE(call, "one 1 0 1");  // Q was equal
}

TEST_F(EqualizerPanel, ApplyToAllCopiesOneChannelIntoTheOthers)
{
    make(3, 2);
    panel->SetFreq(1, 0, 300.0f, true);
    panel->SetdBGain(1, 1, 12.0f, true);
    panel->SetFilterType(1, 1, Vorn::BiquadPeakingEQ, true);
    guitest::pumpMessages();
    // Drops the reports of the three setters, so whatever is recorded from here on comes from the
    // copying.
    rec.calls.clear();
    panel->BiquadCascadeComponentApplyToAll(1);
    EXPECT_TRUE(rec.calls.empty());  // the other editors report later
    guitest::pumpMessages();
    for (unsigned c : {0u, 2u}) {
        EXPECT_EQ(panel->GetFreq(0, c), 300.0f) << c;
        EXPECT_EQ(panel->GetdBGain(1, c), 12.0f) << c;
        EXPECT_EQ(panel->GetFilterType(1, c), Vorn::BiquadPeakingEQ) << c;
    }
    EXPECT_FALSE(rec.calls.empty());

    // One channel: only its own copy is refreshed, nobody is told.
    make(1, 2);
    // Clears what the three-channel panel left in the shared recorder.
    rec.calls.clear();
    panel->BiquadCascadeComponentApplyToAll(0);
    guitest::pumpMessages();
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(panel->GetFreq(1, 0), 1000.0f);
}

TEST_F(EqualizerPanel, ApplyToAllButtonOfAnEditor)
{
    make(2, 1);
    panel->SetQ(0, 0, 7.5f, true);
    guitest::pumpMessages();
    // Calls the editor's click handler directly with its own apply button, so no mouse event is
    // needed. The editor of channel 0 makes channel 0 the source, and its Q of 7.5 must reach
    // channel 1.
    panel->GetChannelEditor(0)->buttonClicked(&panel->GetChannelEditor(0)->GetApplyButton());
    guitest::pumpMessages();
    EXPECT_EQ(panel->GetQ(0, 1), 7.5f);
}

TEST_F(EqualizerPanel, CloseKeyNeedsControlOrCommandAlone)
{
    make(1, 1);
    // Raw JUCE modifier flags: 1 is shift, 2 control, 8 command on macOS. Control with shift, 2 |
    // 1, must not close.
    struct Case {
        int modifiers;
        bool closes;
    };
    for (Case c : {Case{2, true}, Case{8, true}, Case{0, false}, Case{1, false}, Case{2 | 1, false}}) {
        rec.calls.clear();
        // False even when the panel has reported the close, so JUCE treats the key as unhandled
        // and may offer it further.
        EXPECT_FALSE(panel->keyPressed(juce::KeyPress('W', juce::ModifierKeys(c.modifiers), 0))) << c.modifiers;
        EXPECT_EQ(rec.calls, c.closes ? std::vector<std::string>{"close"} : std::vector<std::string>{}) << c.modifiers;
    }
}

TEST_F(EqualizerPanel, ListenersAreASetWalkedBackwardsThatMayShrink)
{
    make(1, 2);
    Recorder second, third;
    panel->addListener(nullptr);
    panel->addListener(&rec);  // already there
    panel->addListener(&second);
    panel->addListener(&third);
    second.removeFrom = panel.get();
    panel->ForceUpdate();
    // Two stages give two reports. A second entry for the recorder would have made four, and the
    // listener that left during the first report has one, without costing its neighbours theirs.
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(third.calls.size(), 2u);
    EXPECT_EQ(second.calls.size(), 1u);
    // This local recorder dies before TearDown destroys the panel, so it has to leave the list
    // first. The second one has already removed itself.
    panel->removeListener(&third);
}

TEST_F(EqualizerPanel, PaintsItsGreyAndTheResponseOfTheShownChannel)
{
    make(2, 1);
    const juce::Image before = guitest::snapshot(*panel);
    // The tabs are 328 wide in a panel of 330, so column 329 shows the panel's own background.
    EXPECT_EQ(before.getPixelAt(329, 200).getARGB(), 0xffdbdbdbu);
    panel->SetFilterType(0, 0, Vorn::BiquadPeakingEQ, true);
    panel->SetdBGain(0, 0, 24.0f, true);
    guitest::pumpMessages();
    const juce::Image after = guitest::snapshot(*panel);
    // Pixels that differ in the response plot, below the tab bar.
    auto plotDifference = [](juce::Image const& a, juce::Image const& b) {
        int n = 0;
        // Rows start under the tab bar of depth 26 and columns span the tabs' width of 328, which
        // makes 62976 pixels compared. A change to the panel's layout has to be followed here.
        for (int y = 26; y < 26 + 192; ++y)
            for (int x = 0; x < 328; ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return n;
    };
    EXPECT_GT(plotDifference(before, after), 200);
    // A change on the hidden channel leaves the shown tab as it was.
    panel->SetdBGain(1, 0, -24.0f, true);
    panel->SetFilterType(1, 0, Vorn::BiquadPeakingEQ, true);
    guitest::pumpMessages();
    EXPECT_EQ(plotDifference(guitest::snapshot(*panel), after), 0);
}

}  // namespace
