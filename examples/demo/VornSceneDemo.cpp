// vorn_scene_demo: renders a short scene offline through the renderer, once
// to headphones (binaural, 2 channels) and once to an octagon of
// loudspeakers (VBAP, 8 channels), writes both as sound files and reports
// the level of each channel and, for the headphones, how the level
// difference between the ears follows the source that circles the listener.
//
//   vorn_scene_demo <output folder>
//
// Writes <output folder>/scene-binaural.wav and scene-vbap8.wav.
#include "geometry/VornDefaultLayouts.h"
#include "vorn/VornVornalizerTS.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRate = 48000.0f;
constexpr unsigned int kBlock = 64;
constexpr double kSeconds = 4.0;
constexpr unsigned int kFrames = static_cast<unsigned int>(kSeconds * kRate);
constexpr unsigned int kSources = 3;
constexpr unsigned int kCircling = 2;     // the chirp goes round the listener
constexpr double kCircleRadius = 2.0;     // metres
constexpr double kCirclePeriod = 4.0;     // seconds per turn
constexpr double kReportStep = 0.5;       // seconds between ILD readings

using Signals = std::vector<std::vector<float>>;

// A plucked string every 0.8 s: a few harmonics, the higher ones dying faster.
std::vector<float> pluckedTones()
{
    std::vector<float> x(kFrames, 0.0f);
    double const notes[] = {220.0, 277.18, 329.63, 440.0, 329.63};
    unsigned int const every = static_cast<unsigned int>(0.8 * kRate);
    for (unsigned int start = 0, k = 0; start < kFrames; start += every, ++k) {
        double const f0 = notes[k % 5];
        for (unsigned int i = start; i < kFrames; ++i) {
            double const t = (i - start) / double(kRate);
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::exp(-t * (2.0 + 1.5 * h)) * std::sin(2.0 * kPi * f0 * h * t) / h;
            x[i] += float(0.3 * v);
        }
    }
    return x;
}

// Bursts of white noise, 60 ms every 0.25 s, with short ramps against clicks.
std::vector<float> noiseBursts()
{
    std::vector<float> x(kFrames, 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    unsigned int const every = static_cast<unsigned int>(0.25 * kRate);
    unsigned int const length = static_cast<unsigned int>(0.06 * kRate);
    unsigned int const ramp = static_cast<unsigned int>(0.005 * kRate);
    for (unsigned int start = 0; start < kFrames; start += every)
        for (unsigned int k = 0; k < length && start + k < kFrames; ++k) {
            float const g = std::min({1.0f, float(k) / ramp, float(length - k) / ramp});
            x[start + k] = 0.25f * g * u(rng);
        }
    return x;
}

// A rising exponential sweep from 200 Hz to 4 kHz, repeated every second.
std::vector<float> chirps()
{
    std::vector<float> x(kFrames);
    double const f1 = 200.0, f2 = 4000.0, period = 1.0;
    double const k = std::log(f2 / f1) / period;
    for (unsigned int i = 0; i < kFrames; ++i) {
        double const t = std::fmod(i / double(kRate), period);
        double const phase = 2.0 * kPi * f1 * (std::exp(k * t) - 1.0) / k;
        x[i] = float(0.4 * std::sin(phase));
    }
    return x;
}

// The circling source: ahead at t = 0, then clockwise (x is to the right, y ahead).
Vorn::CartesianVector circlingPosition(double t)
{
    double const a = 2.0 * kPi * t / kCirclePeriod;
    return Vorn::CartesianVector(float(kCircleRadius * std::sin(a)), float(kCircleRadius * std::cos(a)), 0.0f);
}

double azimuthDegrees(Vorn::CartesianVector const& p)
{
    double a = std::atan2(double(p.x), double(p.y)) * 180.0 / kPi;
    return a < -179.5 ? a + 360.0 : a;
}

double energy(std::vector<float> const& x, unsigned int from, unsigned int to)
{
    double e = 0.0;
    for (unsigned int k = from; k < to && k < x.size(); ++k)
        e += double(x[k]) * double(x[k]);
    return e;
}

double dB(double power) { return power > 0.0 ? 10.0 * std::log10(power) : -INFINITY; }

struct Layout {
    char const* name;
    char const* file;
    Vorn::Pan::Type pan;
    std::vector<Vorn::CartesianVector> speakers;  // empty: headphones
    unsigned int channels;
};

// Renders the scene through one layout. Parameters are set on this thread
// before each block, as a control thread would; the renderer runs without
// worker threads so the result does not depend on the machine.
bool render(Layout const& layout, Signals const& in, Signals& out)
{
    using namespace Vorn;
    if (!VornalizerThreadSafe::SupportsConfiguration(kSources, layout.channels, 8, 1, layout.pan, layout.channels,
                                                     Decoder::Null, 1, Vornalizer::AllSourcesAreMono, nullptr)) {
        std::fprintf(stderr, "vorn_scene_demo: the renderer does not support the %s layout\n", layout.name);
        return false;
    }
    VornalizerThreadSafe ts(kSources, layout.channels, 8, 1, layout.pan, layout.channels, Decoder::Null, 1,
                            Vornalizer::AllSourcesAreMono, nullptr, 0);
    ts.Configure(kRate, kBlock, true);
    if (!layout.speakers.empty())
        ts.SetLoudspeakerPositions(layout.speakers);
    ts.SetListenerPosition(CartesianVector(0.0f, 0.0f, 0.0f));
    // The fixed sources stand on the median plane (ahead and behind), so
    // they reach both ears alike and the level difference is the mover's.
    ts.SetSourcePosition(0, CartesianVector(0.0f, 4.0f, 0.0f));
    ts.SetSourcePosition(1, CartesianVector(0.0f, -5.0f, 0.0f));
    ts.SetSourcePosition(kCircling, circlingPosition(0.0));
    for (unsigned int i = 0; i < kSources; ++i) {
        ts.SetSourceRoomId(i, 0);
        ts.SourceEnableDoppler(i, true);
    }
    ts.SetSourceInputGain(kCircling, 3.0f);

    out.assign(layout.channels, std::vector<float>(kFrames, 0.0f));
    std::vector<std::vector<float>> inBlock(kSources, std::vector<float>(kBlock));
    std::vector<float*> ip(kSources), op(layout.channels);
    for (unsigned int start = 0; start < kFrames; start += kBlock) {
        unsigned int const n = std::min(kBlock, kFrames - start);
        ts.SetSourcePosition(kCircling, circlingPosition(start / double(kRate)));
        for (unsigned int s = 0; s < kSources; ++s) {
            std::copy(in[s].begin() + start, in[s].begin() + start + n, inBlock[s].begin());
            ip[s] = inBlock[s].data();
        }
        for (unsigned int c = 0; c < layout.channels; ++c)
            op[c] = out[c].data() + start;
        ts.Process(op.data(), ip.data(), n);
    }
    for (unsigned int c = 0; c < layout.channels; ++c)
        for (float v : out[c])
            if (!std::isfinite(v)) {
                std::fprintf(stderr, "vorn_scene_demo: the %s rendering produced a non-finite sample on channel %u\n",
                             layout.name, c + 1);
                return false;
            }
    return true;
}

bool writeFile(std::string const& path, Signals const& out)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = static_cast<int>(out.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "vorn_scene_demo: cannot write \"%s\": %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    std::vector<float> interleaved(size_t(kFrames) * out.size());
    for (unsigned int k = 0; k < kFrames; ++k)
        for (size_t c = 0; c < out.size(); ++c)
            interleaved[k * out.size() + c] = out[c][k];
    sf_count_t const written = sf_writef_float(f, interleaved.data(), kFrames);
    int const closed = sf_close(f);
    if (written != sf_count_t(kFrames) || closed != 0) {
        std::fprintf(stderr, "vorn_scene_demo: writing \"%s\" failed\n", path.c_str());
        return false;
    }
    return true;
}

void reportLevels(Layout const& layout, Signals const& out)
{
    std::printf("%s (%u channels): RMS level per channel, dB re full scale\n", layout.name, layout.channels);
    for (unsigned int c = 0; c < layout.channels; ++c) {
        double const rms = dB(energy(out[c], 0, kFrames) / kFrames);
        if (layout.speakers.empty())
            std::printf("  ch %u (%s ear)   %7.1f dB\n", c + 1, c == 0 ? "left " : "right", rms);
        else
            std::printf("  ch %u (%5.0f deg) %7.1f dB\n", c + 1, azimuthDegrees(layout.speakers[c]), rms);
    }
}

// Right minus left, per half second: positive when the right ear is louder.
void reportInterauralDifference(Signals const& out)
{
    std::printf("binaural: interaural level difference (right - left) while source %u circles\n", kCircling + 1);
    std::printf("  time (s)   azimuth (deg)   ILD (dB)\n");
    unsigned int const step = static_cast<unsigned int>(kReportStep * kRate);
    for (unsigned int from = 0; from + step <= kFrames; from += step) {
        double const mid = (from + step / 2) / double(kRate);
        double const ild = dB(energy(out[1], from, from + step)) - dB(energy(out[0], from, from + step));
        double const az = azimuthDegrees(circlingPosition(mid));
        std::printf("  %3.2f-%3.2f   %6.0f          %+6.1f  %s\n", from / double(kRate), (from + step) / double(kRate),
                    az, ild, ild > 1.0 ? "right" : ild < -1.0 ? "left" : "centre");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: vorn_scene_demo <output folder>\n");
        return 2;
    }
    std::string const folder = argv[1];
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vorn_scene_demo: \"%s\" is not a folder\n", folder.c_str());
        return 2;
    }

    auto const t0 = std::chrono::steady_clock::now();
    Signals const in = {pluckedTones(), noiseBursts(), chirps()};
    std::vector<Layout> const layouts = {
        {"binaural", "scene-binaural.wav", Vorn::Pan::binaural, {}, 2},
        {"vbap8", "scene-vbap8.wav", Vorn::Pan::vbap2d,
         std::vector<Vorn::CartesianVector>(Vorn::Speakers::octo, Vorn::Speakers::octo + 8), 8},
    };
    std::printf("vorn_scene_demo: 3 sources in one room, %.0f s at %.0f Hz in blocks of %u\n", kSeconds, kRate, kBlock);
    std::printf("  1 plucked tones, ahead at 4 m; 2 noise bursts, behind at 5 m; 3 chirps, circling at %.0f m "
                "once every %.0f s\n\n",
                kCircleRadius, kCirclePeriod);
    try {
        for (Layout const& layout : layouts) {
            Signals out;
            if (!render(layout, in, out))
                return 1;
            std::string const path = folder + "/" + layout.file;
            if (!writeFile(path, out))
                return 1;
            reportLevels(layout, out);
            if (layout.speakers.empty())
                reportInterauralDifference(out);
            std::printf("  written to %s\n\n", path.c_str());
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vorn_scene_demo: the renderer failed: %s\n", e.what());
        return 1;
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("rendered 2 x %.0f s of sound in %.2f s\n", kSeconds, seconds);
    return 0;
}
