// Cost per vector of rtconv::RTConv against a uniformly partitioned
// overlap-save convolver on FFTW (partition = vector size, frequency-domain
// delay line), and the worst single vector of each: the partitioned
// convolver's point is a flat cost per vector with long responses.
#include "rtconv/VornRTConv.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

// Compares the time per vector of the library's convolver with that of a plain FFTW convolver
// defined here. Both get the same noise response and input, from an integer generator that repeats
// exactly for a given seed, and both time each Process call to keep the slowest beside the mean.
// UniformConvolver transforms the response once when built; each call then transforms one vector,
// multiplies it and its predecessors with the matching partitions, and transforms back once.
std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    uint32_t s = seed;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; dividing by 2^23 gives 0 to just under 2, so the
        // result lies in [-1, 1).
        x = static_cast<float>(s >> 8) / static_cast<float>(1u << 23) - 1.f;
    }
    return v;
}

// Uniformly partitioned overlap-save: partitions of N, FFT size 2N.
class UniformConvolver {
public:
    // A real transform of 2N points has N + 1 distinct bins: 65 for N = 64.
    UniformConvolver(const std::vector<float>& h, unsigned N) : N_(N), bins_(N + 1)
    {
        // Rounds up, so a partly filled last partition counts: 44100 taps at N = 64 make 690
        // partitions, the last with 4 taps.
        P_ = static_cast<unsigned>((h.size() + N - 1) / N);
        time_ = fftwf_alloc_real(2 * N);
        freq_ = fftwf_alloc_complex(bins_);
        // FFTW_MEASURE overwrites both arrays while planning, so the plans are made before any
        // data goes in.
        forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(2 * N), time_, freq_, FFTW_MEASURE);
        inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(2 * N), freq_, time_, FFTW_MEASURE);
        filters_.assign(static_cast<size_t>(P_) * bins_, {0.f, 0.f});
        delay_.assign(static_cast<size_t>(P_) * bins_, {0.f, 0.f});
        for (unsigned p = 0; p < P_; ++p) {
            std::fill(time_, time_ + 2 * N, 0.f);
            // Taps fill the first half and the second stays zero, as overlap-save needs. FFTW's
            // inverse is unscaled, so the factor 1 / 2N is put into the filters once.
            for (unsigned i = 0; i < N && p * N + i < h.size(); ++i) time_[i] = h[p * N + i] / (2.f * N);
            fftwf_execute(forward_);
            for (unsigned k = 0; k < bins_; ++k) filters_[p * bins_ + k] = {freq_[k][0], freq_[k][1]};
        }
        input_.assign(2 * N, 0.f);
        acc_.resize(bins_);
    }
    ~UniformConvolver()
    {
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(inverse_);
        fftwf_free(time_);
        fftwf_free(freq_);
    }
    void Process(const float* in, float* out)
    {
        std::copy(input_.begin() + N_, input_.end(), input_.begin());
        std::copy(in, in + N_, input_.begin() + N_);
        // The window is kept in input_ because the inverse transform overwrites time_.
        std::copy(input_.begin(), input_.end(), time_);
        fftwf_execute(forward_);
        // The head steps backwards, so slot head_ + p holds the spectrum from p vectors ago. With
        // P_ = 4, head 0 becomes 3 and partition 1 reads slot 0, the previous vector. Adding P_
        // first avoids unsigned wrap-around.
        head_ = (head_ + P_ - 1) % P_;
        for (unsigned k = 0; k < bins_; ++k) delay_[head_ * bins_ + k] = {freq_[k][0], freq_[k][1]};
        std::fill(acc_.begin(), acc_.end(), std::complex<float>(0.f, 0.f));
        for (unsigned p = 0; p < P_; ++p) {
            const std::complex<float>* x = &delay_[((head_ + p) % P_) * bins_];
            const std::complex<float>* f = &filters_[p * bins_];
            // Summing the products in the frequency domain means a single inverse transform serves
            // all partitions.
            for (unsigned k = 0; k < bins_; ++k) acc_[k] += x[k] * f[k];
        }
        for (unsigned k = 0; k < bins_; ++k) {
            freq_[k][0] = acc_[k].real();
            freq_[k][1] = acc_[k].imag();
        }
        fftwf_execute(inverse_);
        // The first N samples contain circular wrap-around; only the last N are true output.
        std::copy(time_ + N_, time_ + 2 * N_, out);
    }

private:
    unsigned N_, bins_, P_ = 0, head_ = 0;
    float* time_;
    fftwf_complex* freq_;
    fftwf_plan forward_, inverse_;
    std::vector<std::complex<float>> filters_, delay_, acc_;
    std::vector<float> input_;
};

// Arguments: response length (samples), vector size N, block size B.
void BM_RTConv(benchmark::State& state)
{
    const unsigned L = static_cast<unsigned>(state.range(0));
    const unsigned N = static_cast<unsigned>(state.range(1));
    const unsigned B = static_cast<unsigned>(state.range(2));
    rtconv::RTConv c(1, B);
    const auto h = Noise(L, 1);
    c.SetFIR(h.data(), L, 0);
    c.Configure(44100.f, N, true);
    auto in = Noise(N, 2);
    std::vector<float> out(N);
    // Process takes arrays of channel pointers; with one channel, the address of a single pointer
    // will do.
    float* o = out.data();
    float* i = in.data();
    double worst = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        c.Process(&o, &i, N);
        const auto t1 = std::chrono::steady_clock::now();
        // The mean would hide an occasional slow vector, so the maximum is kept too, in
        // microseconds.
        worst = std::max(worst, std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["worst_us"] = worst;
    state.counters["budget"] = c.GetBudgetPerBlock();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * N);
}

void BM_FFTWUniform(benchmark::State& state)
{
    const unsigned L = static_cast<unsigned>(state.range(0));
    const unsigned N = static_cast<unsigned>(state.range(1));
    // Planning and filter transforms happen here, outside the timed loop.
    UniformConvolver c(Noise(L, 1), N);
    auto in = Noise(N, 2);
    std::vector<float> out(N);
    double worst = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        c.Process(in.data(), out.data());
        const auto t1 = std::chrono::steady_clock::now();
        worst = std::max(worst, std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["worst_us"] = worst;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * N);
}

// 1 s and 3 s responses at 44.1 kHz; vector 64 with B = N and with B = 1024.
BENCHMARK(BM_RTConv)->Args({44100, 64, 64})->Args({44100, 64, 1024})->Args({132300, 64, 64})
    ->Args({132300, 64, 1024})->Args({132300, 512, 512});
// The same length and vector pairs as above, giving 690, 2068 and 259 partitions.
BENCHMARK(BM_FFTWUniform)->Args({44100, 64})->Args({132300, 64})->Args({132300, 512});

}  // namespace

BENCHMARK_MAIN();
