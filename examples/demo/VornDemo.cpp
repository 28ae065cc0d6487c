// vorn_demo: analyses a test signal with the library's FFT and prints its
// spectrum in third-octave bands, the strongest partials and the level.
//
//   vorn_demo [samplerate]     (default 44100)
#include "math/TarnoDspFFT.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Partial {
    double frequency;
    double amplitude;
};

}  // namespace

int main(int argc, char** argv) {
    double samplerate = 44100.0;
    if (argc > 1) {
        char* end = nullptr;
        samplerate = std::strtod(argv[1], &end);
        if (end == argv[1] || *end != '\0' || !(samplerate >= 8000.0 && samplerate <= 384000.0)) {
            std::fprintf(stderr, "vorn_demo: sample rate must be a number from 8000 to 384000, not \"%s\"\n", argv[1]);
            return 2;
        }
    }

    // Three partials and a little noise, one FFT frame of 8192 points. A
    // partial at or above half the rate would fold back and be reported at a
    // frequency nobody asked for, so it is left out.
    const unsigned int n = 8192;
    std::vector<Partial> partials;
    std::vector<Partial> omitted;
    for (const Partial& p : {Partial{440.0, 0.5}, Partial{1250.0, 0.25}, Partial{5000.0, 0.125}})
        (p.frequency < samplerate / 2.0 ? partials : omitted).push_back(p);
    std::vector<std::complex<float>> frame(n);
    srand(1);
    for (unsigned int i = 0; i < n; ++i) {
        double x = 0.0;
        for (const auto& p : partials) x += p.amplitude * std::sin(2.0 * kPi * p.frequency * i / samplerate);
        x += 1e-3 * (double(rand()) / RAND_MAX - 0.5);
        const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n);
        frame[i] = std::complex<float>(float(x * hann), 0.0f);
    }

    tarnodsp::FFT<float> fft(n, 0.5f, float(n), 1.0f, 1.0f / n);
    fft.process(frame.data(), tarnodsp::FFT<float>::Forward);

    // Amplitude of a sine of bin frequency: |X| * 2 / sum(window) = |X| * 4 / n.
    std::vector<double> amplitude(n / 2 + 1);
    for (unsigned int k = 0; k <= n / 2; ++k) amplitude[k] = std::abs(frame[k]) * 4.0 / n;

    std::printf("vorn_demo: %u-point FFT of a test signal at %.0f Hz\n", n, samplerate);
    for (const auto& p : omitted)
        std::printf("  (the %.0f Hz partial is left out: it is not below %.0f Hz, half the sample rate)\n", p.frequency,
                    samplerate / 2.0);
    std::printf("\n");
    std::printf("third-octave band levels (dB re full-scale sine):\n");
    for (double centre = 31.5; centre < samplerate / 2.0 / 1.12; centre *= std::pow(2.0, 1.0 / 3.0)) {
        const double lo = centre / std::pow(2.0, 1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
        double energy = 0.0;
        for (unsigned int k = 1; k <= n / 2; ++k) {
            const double f = k * samplerate / n;
            if (f >= lo && f < hi) energy += amplitude[k] * amplitude[k];
        }
        // The Hann window spreads a sine over 1.5 bins of equivalent noise bandwidth.
        const double db = 10.0 * std::log10(energy / 1.5 + 1e-20);
        const int bar = db < -80.0 ? 0 : int((db + 80.0) / 2.0);
        std::printf("  %8.1f Hz %7.1f dB %s\n", centre, db, std::string(bar, '#').c_str());
    }

    std::printf("\nstrongest partials:\n");
    std::vector<bool> taken(amplitude.size(), false);
    for (size_t p = 0; p < partials.size(); ++p) {
        size_t best = 1;
        for (size_t k = 2; k + 1 < amplitude.size(); ++k)
            if (!taken[k] && amplitude[k] > amplitude[best]) best = k;
        // Parabolic interpolation of the log magnitude around the peak.
        const double a = std::log(amplitude[best - 1] + 1e-30), b = std::log(amplitude[best] + 1e-30),
                     c = std::log(amplitude[best + 1] + 1e-30);
        const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        const double peak = std::exp(b - 0.25 * (a - c) * offset);
        std::printf("  %8.1f Hz  amplitude %.3f (%.1f dB)\n", (best + offset) * samplerate / n, peak,
                    20.0 * std::log10(peak));
        for (size_t k = best > 4 ? best - 4 : 0; k < std::min(best + 5, taken.size()); ++k) taken[k] = true;
    }
    return 0;
}
