#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Zubrelin.h"
// after the plug-in, which brings the frame's declarations
#include "PluginChecks.h"

namespace {

using namespace spectraltest;
using Kernel = Zubrelin::ZubrelinKernel;
constexpr double kRate = 44100.0;
constexpr double kBinHz = kRate / 2048.0;

TEST(Zubrelin, GlidesAtTheLabelledCentsPerSecond)
{
    // 1200 cents per second: a steady tone at bin 100 has risen an octave after one second
    // of continuation, two octaves after two.
    PluginHarness<Zubrelin> h(kRate, 1, 4096);
    h.Set(Zubrelin::kPitchShiftPerSecond, 1200);
    h.Set(Zubrelin::kPitchShiftVariance, 0);
    std::vector<float> x = Sine(100 * kBinHz, kRate, 1024 * 90, 0.5f);
    float* data[1] = {x.data()};
    std::vector<float> ratios;
    for (std::size_t hop = 0; hop < 90; ++hop) {
        h.ProcessChannels(data, hop * 1024, 1024);
        ratios.push_back(h.KernelOf<Kernel>(0)->TotalRatioAt(100));
    }
    const double hop = 1024.0 / kRate;
    EXPECT_NEAR(h.KernelOf<Kernel>(0)->HopDuration(), hop, 1e-7);
    // Continued from the second hop on: after n hops of continuation, 2^(n hop).
    for (std::size_t n : {1u, 10u, 43u, 86u})
        EXPECT_NEAR(std::log2(ratios[n]), double(n) * hop, 1e-3) << n;
}

TEST(Zubrelin, TheGlidingToneIsHeardAtTheRaisedPitch)
{
    PluginHarness<Zubrelin> h(kRate, 1, 4096);
    h.Set(Zubrelin::kPitchShiftPerSecond, 1200);
    h.Set(Zubrelin::kPitchShiftVariance, 0);
    h.Set(Zubrelin::kMaxBinsPerPartial, 6);
    std::vector<float> x = Sine(40 * kBinHz, kRate, 1024 * 60, 0.5f);
    h.Run(x, 1024);
    // Output hop h holds bin round(40 x 2^(n hop)) with n = h - 1; read one hop of output
    // around hop 50 (the frame's latency is 3 hops for blocks of a hop).
    const std::size_t latency = LatencyAfterN(2048, 1024, 1024);
    const std::size_t hop = 50;
    const std::size_t at = (hop + 1) * 1024 - 2048 + latency;
    const double expected = std::round(40 * std::pow(2.0, double(hop - 1) * 1024.0 / kRate));
    const double found = PeakFrequency(x.data() + at - 512, 1024, kRate, 40 * kBinHz, 200 * kBinHz, kBinHz) / kBinHz;
    EXPECT_NEAR(found, expected, 1.5);
}

TEST(Zubrelin, BelowTheMirrorBinPartialsGlideDown)
{
    PluginHarness<Zubrelin> h(kRate, 1, 4096);
    h.Set(Zubrelin::kPitchShiftPerSecond, 1200);
    h.Set(Zubrelin::kPitchShiftVariance, 0);
    h.Set(Zubrelin::kMaxBinsPerPartial, 6);
    h.Set(Zubrelin::kMirrorBin, 50);  // bin 512
    std::vector<float> x = Sine(300 * kBinHz, kRate, 1024 * 30, 0.5f);
    const std::vector<float> y = Sine(600 * kBinHz, kRate, 1024 * 30, 0.5f);
    for (std::size_t n = 0; n < x.size(); ++n) x[n] += y[n];
    h.Run(x, 1024);
    // Around hop 20 both partials have moved by a ratio of about 2^(19 hops) in opposite
    // directions: 300 / R down, 600 x R up.
    const double R = std::pow(2.0, 19 * 1024.0 / kRate);
    const std::size_t at = 21 * 1024 - 2048 + LatencyAfterN(2048, 1024, 1024);
    const double low = PeakFrequency(x.data() + at - 512, 1024, kRate, 100 * kBinHz, 299 * kBinHz, kBinHz) / kBinHz;
    const double high = PeakFrequency(x.data() + at - 512, 1024, kRate, 601 * kBinHz, 1000 * kBinHz, kBinHz) / kBinHz;
    EXPECT_NEAR(low, 300 / R, 8.0);
    EXPECT_NEAR(high, 600 * R, 16.0);
}

TEST(Zubrelin, WithoutGlideTheTonePassesUnmoved)
{
    PluginHarness<Zubrelin> h(kRate, 1, 4096);
    h.Set(Zubrelin::kPitchShiftPerSecond, 0);
    h.Set(Zubrelin::kPitchShiftVariance, 0);
    std::vector<float> x = Sine(100 * kBinHz, kRate, 65536, 0.5f);
    h.Run(x, 512);
    EXPECT_NEAR(DftMagnitude(x.data() + 49152, 16384, 100 * kBinHz, kRate), 0.5, 0.02);
}

TEST(Zubrelin, StaysFiniteAtEveryParameterExtreme) { ExpectFiniteAtExtremes<Zubrelin>(Zubrelin::kFFTSize); }

TEST(Zubrelin, ProcessAllocatesNothingOnceRunning)
{
    PluginHarness<Zubrelin> h(kRate, 1, 4096);
    h.Set(Zubrelin::kPitchShiftPerSecond, 600);
    h.Set(Zubrelin::kRandomizePhases, 1);
    std::vector<float> x = Noise(16384, 3);
    h.Run(x, 512);
    vorntest::AllocationScope scope;
    h.Run(x, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

class ZubrelinHost : public AuhostFiles {};
TEST_F(ZubrelinHost, ListsItsParametersAndRendersAtEveryFFTSize)
{
    ExpectListing("Zubrelin");
    ExpectRendersAtEveryFFTSize("Zubrelin", true);
}

}  // namespace
