// Panel windows without a display: opening, closing, resizing, titles,
// painting and synthesised mouse input, and the main-thread hand-over.
#include "maxintegration/TarnoMaxWindows.h"
#include "maxapi/MaxHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Registered through AddGlobalTestEnvironment, so GoogleTest owns the object and runs SetUp once
// before the first test and TearDown once after the last; the toolkit is up for the lifetime of
// every fixture.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // These are the off-screen paths, whatever display the caller has:
        // this bare set-up is not the hosts' display start-up, and on a real
        // display its first window ended the process with an X error.
        unsetenv("DISPLAY");
        maxhost::Init();
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // The initialiser is released here, while the test program is still running, so JUCE shuts
    // down after the last fixture's panel is gone and before static destruction begins.
    void TearDown() override { init.reset(); }

private:
    // Creating it makes the creating thread JUCE's message thread, so the test bodies run on that
    // thread.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// A panel that fills itself red and remembers where it was pressed.
struct Panel : juce::Component {
    // Positions are relative to the panel, not to the window, so they show whether the title bar
    // height was subtracted on the way.
    std::vector<juce::Point<float>> downs, drags, ups;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::red); }
    void mouseDown(const juce::MouseEvent& e) override { downs.push_back(e.position); }
    void mouseDrag(const juce::MouseEvent& e) override { drags.push_back(e.position); }
    void mouseUp(const juce::MouseEvent& e) override { ups.push_back(e.position); }
};

// GoogleTest builds a new fixture for each test, so each starts with a fresh panel and a null
// root. The panel dies with the fixture but window records are never disposed; tests that open a
// window therefore end with DestroyUIWindow, which leaves no visible window hosting a dead panel.
class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages left by an earlier test would otherwise satisfy a check on the newest console
        // entry.
        maxhost::ClearConsole();
        panel.setSize(120, 80);
    }
    Panel panel;
    tarnomax::WindowRoot root = nullptr;
};

TEST_F(Windows, OpenTwiceMakesOneWindowAndCloseHidesIt)
{
    // The counter runs for the whole module and includes windows made by other tests, so only the
    // difference is meaningful.
    const long before = tarnomax::NumNativeWindowsCreated();
    tarnomax::CloseWindowWithJuceComponent(nullptr, &root, &panel);  // never opened: nothing
    EXPECT_EQ(root, nullptr);

    // Called on the main thread, the operation has finished its deferred work by the time it
    // returns, which is why root can be checked on the next line without draining a queue.
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("Viewer"));
    ASSERT_NE(root, nullptr);
    tarnomax::WindowRoot first = root;
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("Viewer"));
    EXPECT_EQ(root, first);
    EXPECT_EQ(tarnomax::NumNativeWindowsCreated() - before, 1);
    EXPECT_TRUE(tarnomax::IsWindowVisible(&root));
    EXPECT_TRUE(tarnomax::IsComponentShowing(&panel));
    EXPECT_EQ(root->title, "Viewer");
    EXPECT_EQ(root->left, 50);
    EXPECT_EQ(root->top, 50);
    EXPECT_EQ(root->width, 120);
    EXPECT_EQ(root->height, 80);
    // The panel is moved below the title bar while the record's height stays the content's 80, so
    // the painted window is 80 + 22 = 102 rows high.
    EXPECT_EQ(panel.getY(), tarnomax::kWindowTitleBarHeight);

    tarnomax::CloseWindowWithJuceComponent(nullptr, &root, &panel);
    EXPECT_FALSE(tarnomax::IsWindowVisible(&root));
    EXPECT_FALSE(tarnomax::IsComponentShowing(&panel));
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("Viewer"));
    EXPECT_EQ(root, first);  // the same window again
    EXPECT_TRUE(tarnomax::IsWindowVisible(&root));
    tarnomax::DestroyUIWindow(&root);
    EXPECT_FALSE(tarnomax::IsWindowVisible(&root));
}

TEST_F(Windows, SizeChangesRebuildVisibleWindowsOnly)
{
    const long start = tarnomax::NumNativeWindowsCreated();
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("A"));
    tarnomax::WindowRoot first = root;

    tarnomax::ChangeWindowSizeForJuceComponent(nullptr, &root, &panel, gensym("A"), 120, 80, false);
    EXPECT_EQ(root, first);  // same size, no force: nothing deferred
    tarnomax::ChangeWindowSizeForJuceComponent(nullptr, &root, &panel, gensym("A"), 120, 80, true);
    EXPECT_NE(root, first);  // forced: rebuilt
    // The old record can still be read because a rebuild hides it without freeing it; for the same
    // reason its address cannot be reused, so comparing the pointers is reliable.
    EXPECT_FALSE(first->visible);
    EXPECT_TRUE(root->visible);

    tarnomax::ChangeWindowSizeForJuceComponent(nullptr, &root, &panel, gensym("B"), 200, 150, false);
    EXPECT_EQ(root->width, 200);
    EXPECT_EQ(root->height, 150);
    EXPECT_EQ(root->title, "B");
    // One for the opening, one for the forced rebuild and one for 200 x 150; the unforced request
    // at the same size adds none.
    EXPECT_EQ(tarnomax::NumNativeWindowsCreated() - start, 3);

    // Hidden: only the component changes; the next opening makes a new window.
    tarnomax::CloseWindowWithJuceComponent(nullptr, &root, &panel);
    tarnomax::WindowRoot hidden = root;
    tarnomax::ChangeWindowSizeForJuceComponent(nullptr, &root, &panel, gensym("B"), 90, 60, false);
    EXPECT_EQ(root, hidden);
    EXPECT_FALSE(root->visible);
    EXPECT_EQ(panel.getWidth(), 90);
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("B"));
    EXPECT_NE(root, hidden);
    EXPECT_EQ(root->width, 90);
    EXPECT_EQ(root->height, 60);
    tarnomax::DestroyUIWindow(&root);
}

TEST_F(Windows, WorkerWithWrongAtomCountReportsIt)
{
    // The workers are called directly with two atoms, because the public operations package the
    // arguments themselves and could not produce a wrong count.
    t_atom av[2];
    atom_setobj(av, &panel);
    atom_setobj(av + 1, &root);
    tarnomax::changeWindowSizeForJuceComponent_deferred(nullptr, nullptr, 2, av);
    auto entries = maxhost::ConsoleEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, maxhost::Level::bug);
    EXPECT_EQ(entries.back().text, "invalid number of arguments in changeWindowSizeForJuceComponent_deferred : 2");
    tarnomax::openWindowWithJuceComponent_deferred(nullptr, nullptr, 2, av);  // wrong count: nothing
    EXPECT_EQ(root, nullptr);
}

TEST_F(Windows, TitleChangesOnlyAnExistingWindow)
{
    tarnomax::SetNativeRootWindowTitle(&root, gensym("none yet"));
    EXPECT_EQ(root, nullptr);
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("Old"));
    tarnomax::SetNativeRootWindowTitle(&root, gensym("New"));
    EXPECT_EQ(root->title, "New");
    tarnomax::DestroyUIWindow(&root);
}

TEST_F(Windows, PaintsTitleBarAndComponentAndRoutesMouse)
{
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("Paint"));
    // 120 columns by 80 + 22 rows, 12240 words: exactly the size of the painted window.
    std::vector<uint32_t> pixels(120 * 102);
    int w = 0, h = 0;
    ASSERT_TRUE(tarnomax::RenderWindowToArgb(root, static_cast<int>(pixels.size()), pixels.data(), w, h));
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 80 + tarnomax::kWindowTitleBarHeight);
    EXPECT_NE(pixels[2 * w + 2], 0xffff0000u);          // title bar
    // Row major: row 40 of the panel is window row 62, so the index is 62 * 120 + 60 = 7500, the
    // middle of the panel. The value is opaque red as ARGB.
    EXPECT_EQ(pixels[(40 + 22) * w + 60], 0xffff0000u);  // the panel's red
    EXPECT_FALSE(tarnomax::RenderWindowToArgb(root, 100, pixels.data(), w, h));  // buffer too small

    EXPECT_FALSE(tarnomax::SendMouseToWindow(root, 0, 10, 5, 0));  // on the title bar
    // Window y 32 less the 22 title rows gives panel y 10; the drag and release at y 52 arrive at
    // y 30 in the same way. x is unchanged.
    ASSERT_TRUE(tarnomax::SendMouseToWindow(root, 0, 10, 32, 0));
    ASSERT_TRUE(tarnomax::SendMouseToWindow(root, 1, 30, 52, 0));
    ASSERT_TRUE(tarnomax::SendMouseToWindow(root, 2, 30, 52, 0));
    ASSERT_EQ(panel.downs.size(), 1u);
    EXPECT_EQ(panel.downs[0], juce::Point<float>(10, 10));
    ASSERT_EQ(panel.drags.size(), 1u);
    EXPECT_EQ(panel.drags[0], juce::Point<float>(30, 30));
    EXPECT_EQ(panel.ups.size(), 1u);

    tarnomax::CloseWindowWithJuceComponent(nullptr, &root, &panel);
    EXPECT_FALSE(tarnomax::SendMouseToWindow(root, 0, 10, 32, 0));  // hidden windows get no input
    tarnomax::DestroyUIWindow(&root);
}

TEST_F(Windows, OpeningFromAnotherThreadWaitsForTheMainThread)
{
    std::thread scheduler([&] { tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("Later")); });
    // Joining first makes reading root free of a race, and shows that the call returns without
    // waiting for the main thread.
    scheduler.join();
    EXPECT_EQ(root, nullptr);  // queued, not run on the calling thread
    // This thread is the main thread, so draining runs the queued open worker here and fills in
    // root.
    EXPECT_GE(maxhost::DrainMainQueue(), 1);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->visible);
    tarnomax::DestroyUIWindow(&root);
}

TEST_F(Windows, ResizingFromAnotherThreadComparesOnTheMainThread)
{
    tarnomax::OpenWindowWithJuceComponent(nullptr, &root, &panel, gensym("A"));
    tarnomax::WindowRoot first = root;
    std::thread scheduler([&] {
        // This asks for the size the panel already has, without force, so it must leave the window
        // alone; the next request, for 140 x 90, is the one that rebuilds it.
        tarnomax::ChangeWindowSizeForJuceComponent(nullptr, &root, &panel, gensym("A"), 120, 80, false);
        tarnomax::ChangeWindowSizeForJuceComponent(nullptr, &root, &panel, gensym("A"), 140, 90, false);
    });
    scheduler.join();
    // Even after both calls have returned the panel keeps its old width, since a component may
    // only be resized on the main thread, during the drain below.
    EXPECT_EQ(panel.getWidth(), 120);
    maxhost::DrainMainQueue();
    EXPECT_NE(root, first);
    EXPECT_EQ(root->width, 140);
    tarnomax::DestroyUIWindow(&root);
}

}  // namespace
