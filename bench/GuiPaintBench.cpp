// Paint cost of the GUI views, rendered into an image with the software
// renderer: the scene view's dynamic layers over its cached static layer
// (what a drag repaints), the same with the static layer redrawn, and the
// response plots that evaluate their filters at every paint.
#include "BiquadFrequencyResponseComponent.h"
#include "HLShelfFrequencyResponseComponent.h"
#include "SpatialisationPlaneComponent.h"

#include <benchmark/benchmark.h>

namespace {

// Calls paint directly on components drawing into an ARGB image, with no window or event loop
// involved, so child components are not drawn. Each benchmark builds its component and image once,
// then repaints the same image in the timed loop. The scene benchmarks differ in whether the
// cached static layer survives between paints.
void paintInto(juce::Component& c, juce::Image& img)
{
    juce::Graphics g(img);
    c.paint(g);
}

struct ScenePlane : SpatialisationPlaneComponent {
    using SpatialisationPlaneComponent::SpatialisationPlaneComponent;
    // Exposes the base class's flag so a benchmark can force the static layer to be redrawn at the
    // next paint.
    void markDirty() { backgroundDirty = true; }
};

void BM_SceneViewDragRepaint(benchmark::State& state)
{
    ScenePlane plane(static_cast<unsigned int>(state.range(0)), 8, 400);
    juce::Image img(juce::Image::ARGB, 400, 400, true);
    // This untimed paint fills the static layer's cache; otherwise the first timed iteration would
    // pay for it.
    paintInto(plane, img);
    Vorn::CartesianVector p(0.3f, 0.2f, 0.0f);
    for (auto _ : state) {
        // x alternates between -0.3 and 0.3, so each iteration really moves the source.
        p.x = -p.x;
        plane.SetSourcePosition(0, p, false, false);
        paintInto(plane, img);
    }
}
BENCHMARK(BM_SceneViewDragRepaint)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_SceneViewStaticRedraw(benchmark::State& state)
{
    ScenePlane plane(8, static_cast<unsigned int>(state.range(0)), 400);
    plane.ShowSpeakersTriangulation(true);
    plane.ShowSpeakersHull(true);
    juce::Image img(juce::Image::ARGB, 400, 400, true);
    for (auto _ : state) {
        plane.markDirty();
        paintInto(plane, img);
    }
}
BENCHMARK(BM_SceneViewStaticRedraw)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_BiquadPlotPaint(benchmark::State& state)
{
    auto const n = static_cast<unsigned int>(state.range(0));
    BiquadFrequencyResponseComponent plot(n);
    // A new JUCE component has zero size, so it needs bounds before painting; they match the image
    // below.
    plot.setSize(328, 192);
    for (unsigned int i = 0; i < n; ++i)
        plot.SetParameters(i, 200.0f * (i + 1), 1.0f, 6.0f, Vorn::BiquadPeakingEQ);
    juce::Image img(juce::Image::ARGB, 328, 192, true);
    for (auto _ : state)
        paintInto(plot, img);
}
BENCHMARK(BM_BiquadPlotPaint)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_ShelfCurvePaint(benchmark::State& state)
{
    HLShelfFrequencyResponseComponent curve("bench");
    curve.setSize(192, 150);
    curve.SetParameters(Vorn::HLShelfParameters(0, 6, -3, 9, 250, 4000), false, false);
    juce::Image img(juce::Image::ARGB, 192, 150, true);
    for (auto _ : state)
        paintInto(curve, img);
}
BENCHMARK(BM_ShelfCurvePaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // JUCE must be initialised before a component is created and outlive them all. The components
    // are locals of the benchmarks, so they are gone before this object is destroyed, which is why
    // main is written out here.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
