// Once configured, the processing paths of this library allocate nothing.
#include "AllocationCounter.h"
#include "TarnoDspAudioBuffer.h"
#include "TarnoDspHadamard.h"
#include "TarnoDspHilbert.h"
#include "TarnoDspRamp.h"
#include "TarnoDspVectorUtils.h"
#include "math/TarnoDspFFT.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {

// Objects that need storage are built and sized before the counting scope, and the count is read
// while the scope still exists, so just the calls between the two are measured.
TEST(Allocation, ProcessingPathsAllocateNothing)
{
    unsigned int const n = 512;
    std::vector<float> a(n, 0.5f), b(n, 0.25f), c(n), d(n);
    float* ins[1] = {a.data()};
    float* outs[2] = {c.data(), d.data()};

    tarnodsp::HilbertTransform hilbert;
    hilbert.Configure(48000.0f, n, true);
    tarnodsp::Ramp ramp;
    ramp.Start(1.0f, 30.0f);
    // The forward factors cancel: nine stages of 0.5 give 1/512, and the final factor 512 brings
    // the gain back to 1. The inverse runs at 1 per stage and ends with 1/512.
    tarnodsp::FFT<float> fft(n, 0.5f, static_cast<float>(n), 1.0f, 1.0f / n);
    std::vector<std::complex<float>> spectrum(n, std::complex<float>(1.0f, 0.0f));
    tarnodsp::FastHadamardTransform hadamard(8, tarnodsp::FastHadamardTransform::SequencyWalsh, true);
    std::vector<float> eight(8, 1.0f);
    tarnodsp::AudioBuffer owned(2, n);
    owned.Clear();
    tarnodsp::AudioBuffer mix(8, n);
    mix.Fill(0.5f);
    std::vector<double> noise(64);

    // Add a new object's construction above this line and its processing call below it; a vector
    // built below would itself be counted and fail the test.
    vorntest::AllocationScope scope;
    hilbert.Process(outs, ins, n);
    hilbert.Bypass(outs, ins, n);
    hilbert.Mute(outs, n);
    ramp.Process(c.data(), static_cast<int>(n));
    fft.process(spectrum.data(), tarnodsp::FFT<float>::Forward);
    fft.process(spectrum.data(), tarnodsp::FFT<float>::Inverse);
    hadamard.Process(eight.data(), 8);
    // The eight channels of mix match the transform size of 8, which is applied across channels
    // for n frames.
    hadamard.Process(mix.channels, 8, n);
    tarnodsp::AudioBuffer wrapper(outs, 2, n, 0);  // built on the stack inside Process
    wrapper.CopyFromWithRamp(0, 0, owned, 1, 0, 0.0f, 1.0f);
    wrapper.ApplyGain(0.5f);
    owned.AddFrom(wrapper, 0.25f);
    tarnodsp::Merge(wrapper, owned, 1.0f);
    tarnodsp::SumDiff(a.data(), b.data(), n);
    tarnodsp::SumDiffMul(a.data(), b.data(), 0.5f, n);
    tarnodsp::CrossFade(c.data(), a.data(), b.data(), 0.0f, 1.0f, n);
    tarnodsp::CrossFadeAdd(d.data(), a.data(), b.data(), 1.0f, 0.0f, n);
    tarnodsp::NormalRandomDistribution(noise.data(), 64, 0.0, 1.0);
    EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
