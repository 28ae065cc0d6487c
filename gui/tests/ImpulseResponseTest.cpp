// Room impulse-response view.
#include "GuiTestSupport.h"
#include "ImpulseResponseComponent.h"

#include <algorithm>
#include <cmath>

TEST(ImpulseResponseView, BoundsOffsetsAndZoomLimits)
{
    ImpulseResponseComponent view;
    EXPECT_EQ(view.GetNumEarly(), 8u);
    EXPECT_EQ(view.getWidth(), 500);

    // The start cannot pass the end; the generator widens equal bounds itself.
    view.SetEarlyStart(60.0f);
    EXPECT_FLOAT_EQ(view.GetEarlyStart(), view.GetEarlyEnd());
    const float* d = view.GetEarlyDelays();
    for (unsigned int i = 0; i < view.GetNumEarly(); ++i)
        EXPECT_GE(d[i], view.GetEarlyStart() - 1e-3f);

    view.SetEarlyEnd(50.0f);
    view.SetEarlyStart(40.0f);
    view.SetClusterStart(30.0f);
    EXPECT_FLOAT_EQ(view.GetClusterStartOffset(), 1.0f);
    view.SetClusterEnd(60.0f);
    EXPECT_FLOAT_EQ(view.GetClusterEndOffset(), 10.0f);

    // Values a message may carry that no drawing can use are ignored or drawn at the edge.
    float const start = view.GetEarlyStart();
    view.SetEarlyStart(std::nanf(""));
    view.SetClusterEnd(std::nanf(""));
    EXPECT_EQ(view.GetEarlyStart(), start);
    EXPECT_FLOAT_EQ(view.GetClusterEndOffset(), 10.0f);
    view.SetDecayTime(1.0f / 0.0f);
    view.SetRelativeDecayLow(0.0f);
    EXPECT_TRUE(guitest::snapshot(view).isValid());
    view.SetDecayTime(1.995f);

    view.SetEarlyShape(3.0f);
    EXPECT_FLOAT_EQ(view.GetEarlyShape(), 1.0f);
    EXPECT_EQ(view.GetEarlyGains().size(), 8u);

    struct Case { float start, dy, expected; } const zooms[] = {{2.0f, 1.0f, 2.0f}, {0.25f, -1.0f, 0.25f}};
    for (auto const& c : zooms) {
        while (view.GetZoom() < c.start)
            view.wheel(10.0f);
        while (view.GetZoom() > c.start)
            view.wheel(-10.0f);
        view.wheel(c.dy);
        EXPECT_FLOAT_EQ(view.GetZoom(), c.expected);
    }
}

TEST(ImpulseResponseView, DecayShapesAndSpikesWhereTheTimesPutThem)
{
    ImpulseResponseComponent view(4);
    // Default zoom: 400 ms across; a 1.995 s decay runs past the right edge.
    EXPECT_FLOAT_EQ(view.GetSpan(), 400.0f);
    EXPECT_GT(view.GetDecayShapeBounds(0).getRight(), 500.0f);
    EXPECT_GT(view.GetDecayShapeBounds(1).getRight(), 500.0f);
    EXPECT_NEAR(view.GetDecayShapeBounds(2).getX(), view.TimeToX(95.37f), 1e-3f);
    EXPECT_NEAR(view.GetDecayShapeBounds(2).getY(), 100.0f, 1e-3f);

    view.SetDecayTime(0.2f);
    view.SetRelativeDecayHigh(0.5f);
    // The high band ends after 0.5 x 200 ms.
    EXPECT_NEAR(view.GetDecayShapeBounds(2).getRight(), view.TimeToX(95.37f + 100.0f), 0.5f);

    view.SetEarlyStart(20.0f);
    view.SetEarlyEnd(80.0f);
    view.SetReverbStart(390.0f);  // keeps the late shapes out of the way
    auto const img = guitest::snapshot(view);
    const float* d = view.GetEarlyDelays();
    auto const& g = view.GetEarlyGains();
    for (unsigned int i = 0; i < 4; ++i) {
        int const x = static_cast<int>(view.TimeToX(d[i]) + 0.5f);
        // The spike reaches |g| of half the height above the bottom edge.
        int const top = guitest::firstRowWhere(img, x, [](juce::Colour c) { return c.getBrightness() < 0.55f; }, 2);
        int const expected = std::max(2, 200 - static_cast<int>(std::abs(g[i]) * 100.0f));
        EXPECT_NEAR(top, expected, 4) << i;
    }
    // The direct sound at time zero and nothing between it and the first reflection.
    float const first = *std::min_element(d, d + 4);
    int const gap = static_cast<int>(view.TimeToX(first * 0.5f));
    int const dark = guitest::firstRowWhere(img, gap, [](juce::Colour c) { return c.getBrightness() < 0.55f; }, 2);
    EXPECT_TRUE(dark == -1 || dark >= 197) << dark;  // at most the bottom outline
}
