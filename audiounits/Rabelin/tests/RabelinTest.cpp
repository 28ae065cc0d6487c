/*
 * Runs the whole effect through a harness and checks the tuning table, the sound and the memory
 * use. Tuning is read from the kernel after a short silent run, because the frequencies are only
 * computed while processing. The sound tests mostly feed a single impulse and look at the ringing
 * that follows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "PluginHarness.h"
#include "Rabelin.h"

namespace {

using Kernel = Rabelin::RabelinKernel;

TEST(Rabelin, DefaultsTuneTwentyOneCombsOnTheMajorScale)
{
    PluginHarness<Rabelin> h;
    std::vector<float> x(64, 0.0f);
    h.Run(x, 64);
    // Major scale from 200 Hz: two semitones up is 200 * 1.0595^2, about 224.5. Later octaves
    // double these values, and the tolerance doubles with them.
    const float first[7] = {200.0f, 224.5f, 252.0f, 267.0f, 299.7f, 336.4f, 377.5f};
    for (int o = 0; o < 3; ++o)
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(h.KernelOf<Kernel>(0)->CombFrequency(o * 7 + k), first[k] * float(1 << o), 0.05f * (1 << o))
                << o << " " << k;
    // Three octaves of seven notes use combs 0 to 20, so 21 is the first one left untuned.
    EXPECT_EQ(h.KernelOf<Kernel>(0)->CombFrequency(21), 0.0f);
}

TEST(Rabelin, NotesAtOrAboveNyquistAreOff)
{
    PluginHarness<Rabelin> h;
    h.Set(Rabelin::kFundamental, 2000);
    h.Set(Rabelin::kNumOctaves, 10);
    std::vector<float> x(64, 0.0f);
    h.Run(x, 64);
    for (int j = 0; j < 70; ++j) {
        const float f = h.KernelOf<Kernel>(0)->CombFrequency(j);
        EXPECT_LT(f, 22050.0f);
        if (j >= 4 * 7) {
            EXPECT_EQ(f, 0.0f) << "octave from 32000 Hz on is off: comb " << j;
        }
    }
    // Octave 3 starts at 16000 Hz: its first notes sound, the rest stop rising at Nyquist.
    EXPECT_GT(h.KernelOf<Kernel>(0)->CombFrequency(21), 0.0f);
    // From 16000 Hz the fourth note is about 21357 Hz and the fifth about 23973 Hz, so combs 21 to
    // 24 sound and 25 to 27 are off.
    EXPECT_EQ(h.KernelOf<Kernel>(0)->CombFrequency(27), 0.0f);
}

TEST(Rabelin, ScaleNoneIsSilent)
{
    PluginHarness<Rabelin> h;
    h.Set(Rabelin::kScale, 0);
    std::vector<float> x(4096, 0.3f);
    h.Run(x, 512);
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

TEST(Rabelin, FullResonanceRingsButDecaysAndNonFiniteInputRecovers)
{
    PluginHarness<Rabelin> h(8000.0);
    h.Set(Rabelin::kResonance, 100);
    h.Set(Rabelin::kScale, 1);  // octaves only: 200, 400, 800 Hz
    std::vector<float> x(8000 * 30, 0.0f);
    x[0] = 1.0f;
    h.Run(x, 512);
    auto energy = [&](std::size_t from, std::size_t to) {
        double e = 0;
        for (std::size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
        return e;
    };
    // Compares the first second with the last of the thirty.
    const double early = energy(0, 8000), late = energy(x.size() - 8000, x.size());
    EXPECT_GT(late, 0.0);
    EXPECT_LT(late, early * 0.5) << "the loop gain stays below 1";

    std::vector<float> bad(512, 0.0f);
    bad[0] = INFINITY;
    h.Run(bad, 512);
    std::vector<float> y(2048, 0.0f);
    y[0] = 1.0f;
    {
        vorntest::AllocationScope scope;
        h.Run(y, 512);
        EXPECT_EQ(scope.Count(), 0u);
    }
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    // Sample 40 is one period of the 200 Hz comb at 8000 Hz, and a whole number of periods of the
    // 400 and 800 Hz combs.
    EXPECT_GT(std::fabs(y[40]), 0.0f) << "rings again after the bad block";
}

TEST(Rabelin, GainIsInAmplitudeDecibels)
{
    std::vector<float> ref(2048, 0.0f), loud(2048, 0.0f);
    ref[0] = loud[0] = 1.0f;
    PluginHarness<Rabelin> a, b;
    b.Set(Rabelin::kGain, 20);
    a.Run(ref, 512);
    b.Run(loud, 512);
    // 20 dB is a factor of 10^(20/20) = 10, applied after the combs, so both instances ring alike
    // inside.
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(loud[i], 10.0f * ref[i], 1e-5f);
}

TEST(Rabelin, OnlyTheStretchesTheCombsCycleThroughBecomeResident)
{
    // Each of the 70 lines holds a second and a comb cycles through rate / frequency of it:
    // at 192 kHz the lines are 54 MB a channel, of which the defaults use a few hundred kB.
    const double rate = 192000.0;
    const long lines = long(Kernel::kMaxCombs) * long(rate) * long(sizeof(float));
    // Read before the harness exists, so that the kernel's allocation counts towards the growth.
    const long before = ResidentBytes();
    PluginHarness<Rabelin> h(rate, 1, 4096);
    std::vector<float> x(std::size_t(rate), 0.0f);
    x[0] = 1.0f;
    h.Run(x, 512);
    if (before > 0) {  // no figure under a sanitizer
        EXPECT_LT(ResidentBytes() - before, lines / 2);
    }
    float late = 0.0f;
    for (std::size_t n = x.size() / 2; n < x.size(); ++n) late = std::max(late, std::fabs(x[n]));
    EXPECT_GT(late, 0.0f) << "still rings";
}

}  // namespace
