#include "phasevocoder/PhaseVocoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "accelerate/VectorOps.h"

namespace phasevocoder {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The analysis window is the periodic Hann window of 2N points, whose two halves fold
// onto N points with weights summing to 1 everywhere: a signal that repeats every N
// samples folds to the same N-point frame wherever the window sits, so a steady
// bin-centred tone lands in its one bin in every hop and a held spectrum replays it
// steadily. The synthesis window is built against it, quarter by quarter (x in [0, 1)
// over N/2 points; a0..a3 the analysis quarters, a2 = 1 - a0, a3 = 1 - a1):
//   s0 = -l(x) (1 - a1), s1 = l(x) (1 - a0), s2 = s1(1 - x), s3 = s0(1 - x),
// which cancels the fold's time aliasing between the four overlapping frames of a hop
// N/2 (s0 a2 + s1 a3 = 0, s2 a0 + s3 a1 = 0) and sums s a to 1 when
// l(x) + l(1 - x) = 1 / (a1 - a0). l(x) = sin^2(pi x / 2) / (a1 - a0) also starts and
// ends every quarter with matching values and slopes, so the window is smooth.
double HannQuarter(int q, double x) { return 0.5 * (1.0 - std::cos(0.5 * kPi * (q + x))); }

double SynthesisLambda(double x)
{
    const double r = std::sin(0.5 * kPi * x);
    return r * r / (HannQuarter(1, x) - HannQuarter(0, x));
}

// s0 and s1 of the synthesis window at x.
double SynthesisQuarter(int q, double x)
{
    const double l = SynthesisLambda(x);
    return q == 0 ? -l * (1.0 - HannQuarter(1, x)) : l * (1.0 - HannQuarter(0, x));
}

uint32_t Rotation(int64_t time, uint32_t N)
{
    int64_t t = time % int64_t(N);
    if (t < 0) t += N;
    return uint32_t(t);
}

// Walks linear indices 0..length-1 against the frame index (k + t) mod N in
// contiguous runs: run(k, m, count) covers k..k+count-1 and m..m+count-1.
template <class Run>
void ForEachRotatedRun(uint32_t length, uint32_t N, int64_t time, Run run)
{
    uint32_t m = Rotation(time, N);
    uint32_t k = 0;
    while (k < length) {
        uint32_t count = N - m;  // up to the end of the frame
        if (count > length - k) count = length - k;
        run(k, m, count);
        k += count;
        m = 0;
    }
}

}  // namespace

void MakeWindows(float* analysis, float* synthesis, uint32_t length, uint32_t N, uint32_t hop)
{
    if (!analysis || !synthesis || N == 0 || length == 0) return;
    if (hop == 0) hop = N / 2;
    const double scale = double(hop) / (double(N) * double(N));
    if (length == 2 * N && N >= 2) {
        const uint32_t quarter = N / 2;
        for (uint32_t n = 0; n < length; ++n) {
            const uint32_t j = n / quarter;
            const double x = double(n % quarter) / double(quarter);
            double w = 0.0;
            switch (j) {
            case 0: w = SynthesisQuarter(0, x); break;
            case 1: w = SynthesisQuarter(1, x); break;
            case 2: w = SynthesisQuarter(1, 1.0 - x); break;
            default: w = SynthesisQuarter(0, 1.0 - x); break;
            }
            synthesis[n] = float(w);
            analysis[n] = float(0.5 * (1.0 - std::cos(kPi * double(n) / double(N))) * scale);
        }
    } else {
        for (uint32_t n = 0; n < length; ++n) {
            const double w = std::sin(kPi * double(n) / double(length));
            synthesis[n] = float(w);
            analysis[n] = float(w * scale);
        }
    }
}

void ShiftIn(const float* source, float* buffer, uint32_t length, uint32_t count, float scale)
{
    if (count > length) count = length;
    std::memmove(buffer, buffer + count, sizeof(float) * (length - count));
    float* tail = buffer + (length - count);
    if (scale == 1.0f)
        std::memcpy(tail, source, sizeof(float) * count);
    else
        vDSP_vsmul(source, 1, &scale, tail, 1, count);
}

void Fold(const float* input, const float* window, uint32_t length, float* output, uint32_t N, int64_t time)
{
    vDSP_vclr(output, 1, N);
    ForEachRotatedRun(length, N, time, [&](uint32_t k, uint32_t m, uint32_t count) {
        const float* x = input + k;
        const float* w = window + k;
        float* y = output + m;
        for (uint32_t j = 0; j < count; ++j) y[j] += x[j] * w[j];
    });
}

void OverlapAdd(const float* frame, uint32_t N, const float* window, float* accumulator, uint32_t length, int64_t time)
{
    ForEachRotatedRun(length, N, time, [&](uint32_t k, uint32_t m, uint32_t count) {
        const float* x = frame + m;
        const float* w = window + k;
        float* y = accumulator + k;
        for (uint32_t j = 0; j < count; ++j) y[j] += x[j] * w[j];
    });
}

void ShiftOut(float* destination, float* buffer, uint32_t length, uint32_t count)
{
    if (count > length) count = length;
    std::memcpy(destination, buffer, sizeof(float) * count);
    std::memmove(buffer, buffer + count, sizeof(float) * (length - count));
    vDSP_vclr(buffer + (length - count), 1, count);
}

bool InitCombFilter(float** line, float length)
{
    if (!line) return false;
    *line = nullptr;
    if (!(length >= 1.0f) || length > 1.0e9f) return false;
    *line = static_cast<float*>(std::calloc(uint32_t(length), sizeof(float)));
    return *line != nullptr;
}

float CombFilter(float* line, uint32_t lineLength, uint32_t* position, float input, float frequency, float feedback,
                 float samplerate)
{
    if (!line || lineLength == 0) return 0.0f;
    uint32_t p = *position < lineLength ? *position : 0;
    const float y = line[p];
    if (feedback > kMaxLoopGain) feedback = kMaxLoopGain;
    if (feedback < -kMaxLoopGain) feedback = -kMaxLoopGain;
    line[p] = feedback * y + input;
    const float d = frequency > 0.0f ? samplerate / frequency : float(lineLength);
    uint32_t delay = d >= float(lineLength) || !(d == d) ? lineLength : (d < 1.0f ? 1u : uint32_t(d));
    *position = (p + 1) % delay;
    return y;
}

bool InitChorus(float samplerate, uint32_t* length, float** start, float** end, float** write, float maxDelay)
{
    if (!length || !start || !end || !write) return false;
    const float d = samplerate * maxDelay;
    const uint32_t L = (d >= 0.0f && d < 1.0e9f) ? uint32_t(d) + 1 : 0;
    *length = 0;
    *start = *end = *write = nullptr;
    if (L == 0 || !(d >= 0.0f)) {
        std::printf("Delay buffer length is non-positive\n");
        return false;
    }
    float* line = new (std::nothrow) float[L]();
    if (!line) return false;
    *length = L;
    *start = line;
    *end = line + L;
    *write = line + L - 1;
    return true;
}

float ProcessChorus(uint32_t L, float* start, float* end, float** write, float samplerate, float input, float feedback,
                    float delay, float dry, float wet)
{
    if (!start || !write || !*write || L < 3) return dry * input;
    float d = delay * samplerate;
    const float top = float(L - 2);
    if (!(d >= 1.0f)) d = 1.0f;  // below one sample (or not a number) the read would pass the write pointer
    if (d > top) d = top;
    const uint32_t n = uint32_t(d);
    float* r = *write - n;
    if (r < start) r += L - 1;
    const float frac = d - float(n);
    const float v = r[0] + (r[1] - r[0]) * (1.0f - frac);
    if (feedback > kMaxLoopGain) feedback = kMaxLoopGain;
    if (feedback < -kMaxLoopGain) feedback = -kMaxLoopGain;
    **write = feedback * v + input;
    ++*write;
    if (*write >= end) {
        start[0] = end[-1];
        *write = start + 1;
    }
    return dry * input + wet * v;
}

void QorvuButterworthSetup(float* coefficients, float centre, float bandwidth, float samplerate)
{
    // A bandwidth of 0 (or past Nyquist) has no finite design: keep it just inside.
    const double sr = samplerate > 0.0f ? double(samplerate) : 44100.0;
    double bw = double(bandwidth);
    if (!(bw >= sr * 1.0e-7)) bw = sr * 1.0e-7;
    if (bw > 0.49 * sr) bw = 0.49 * sr;
    const float C = float(1.0 / std::tan(kPi * bw / sr));
    const float a0 = 1.0f / (C + 1.0f);
    coefficients[0] = a0;
    coefficients[1] = 0.0f;
    coefficients[2] = -a0;
    coefficients[3] = float(-double(C) * 2.0 * std::cos(2.0 * kPi * double(centre) / sr) * a0);
    coefficients[4] = (C - 1.0f) * a0;
    // A low centre at a high rate has a cosine that rounds to 1 in float, which puts
    // the poles on or just outside the unit circle (1 MHz, 20 Hz, 1 Hz wide: 1.00024,
    // a ringing that grows without end): keep b1 inside |b1| < 1 + b2, a few ulps in.
    for (int k = 0; k < 64 && !(std::fabs(double(coefficients[3])) < 1.0 + double(coefficients[4])); ++k)
        coefficients[3] = std::nextafter(coefficients[3], 0.0f);
}

float QorvuButterworthFilter(const float* c, float* inputs, float* outputs, float x)
{
    const float y = c[0] * x + c[1] * inputs[0] + c[2] * inputs[1] - c[3] * outputs[0] - c[4] * outputs[1];
    inputs[1] = inputs[0];
    inputs[0] = x;
    outputs[1] = outputs[0];
    outputs[0] = y;
    return y;
}

}  // namespace phasevocoder
