#pragma once
// Shared helpers of the decoder tests: multichannel buffers, block-wise runs
// and the spectrum of an impulse response at given frequencies.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "decoders/VornDecoder.h"

namespace decodertest {

constexpr double Pi = 3.14159265358979323846;

// A file of the fixture folder beside these tests.
inline std::string fixture(char const* name)
{
    return std::string(VORN_DECODER_FIXTURES) + "/" + name;
}

struct Channels {
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;

    Channels(unsigned int channels, unsigned int frames) : data(channels, std::vector<float>(frames, 0.0f))
    {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    Channels(Channels const& other) : data(other.data)
    {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    Channels& operator=(Channels const&) = delete;
    float** ptr() { return pointers.data(); }
    std::vector<float>& operator[](unsigned int c) { return data[c]; }
    // Views offset into every channel.
    std::vector<float*> at(unsigned long offset)
    {
        std::vector<float*> v;
        for (auto& c : data)
            v.push_back(c.data() + offset);
        return v;
    }
};

// Runs the whole input through the decoder in blocks of `block` samples.
inline void RunBlocks(tarnodsp::SignalProcessing& decoder, Channels& out, Channels& in, unsigned long frames, unsigned int block)
{
    for (unsigned long offset = 0; offset < frames; offset += block) {
        unsigned long const n = std::min<unsigned long>(block, frames - offset);
        std::vector<float*> o = out.at(offset);
        std::vector<float*> i = in.at(offset);
        decoder.Process(o.data(), i.data(), n);
    }
}

// X(f) = sum_n x[n] e^{-j 2 pi f n / rate}.
inline std::complex<double> Spectrum(std::vector<float> const& x, double frequency, double rate = 44100.0)
{
    std::complex<double> sum = 0.0;
    double const w = 2.0 * Pi * frequency / rate;
    for (std::size_t n = 0; n < x.size(); ++n)
        sum += static_cast<double>(x[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

// Log-spaced frequencies from f0 to f1.
inline std::vector<double> Frequencies(double f0, double f1, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back(f0 * std::pow(f1 / f0, static_cast<double>(i) / (count - 1)));
    return f;
}

inline double PhaseDegrees(std::complex<double> z) { return std::arg(z) * 180.0 / Pi; }

inline double WrapDegrees(double a)
{
    while (a > 180.0)
        a -= 360.0;
    while (a <= -180.0)
        a += 360.0;
    return a;
}

}  // namespace decodertest
