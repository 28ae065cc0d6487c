#pragma once
// The phase-vocoder toolkit: buffer, window, fold and overlap-add operations of the
// spectral frame, and the small delay-line and filter functions of the time-domain
// stages. Plain functions on caller-owned float arrays; none allocates except the two
// initialisers named so, and all but those are safe on the audio thread.
#include <cstdint>

namespace phasevocoder {

// Largest feedback any recursive loop of the family uses: loops at "100 percent" ring
// for a long time but never grow without bound.
constexpr float kMaxLoopGain = 0.999f;

// ---- frame operations ----

// Fills both windows of `length` points for an FFT of N points and a hop (0 means N/2),
// such that Fold -> forward FFT -> inverse FFT -> OverlapAdd reconstructs the input at
// unity gain, the FFT scale 2N included. With length 2N the analysis window is the
// Hann window of 2N points, whose fold weights sum to 1 (a signal repeating every N
// samples folds to the same frame wherever the window sits, so held spectra replay
// steadily), and the synthesis window cancels the fold's time aliasing between
// overlapping frames, so the frame sees 2N samples without echoes. With length N both
// are sine windows. The hop must divide N/2. Synthesis is left unscaled; the analysis
// window carries the scale hop / N^2.
void MakeWindows(float* analysis, float* synthesis, uint32_t length, uint32_t N, uint32_t hop = 0);

// Moves the last length - count samples of buffer to its start, copies count samples
// of source to its end and multiplies those by scale unless it is exactly 1.
void ShiftIn(const float* source, float* buffer, uint32_t length, uint32_t count, float scale);

// output[m] = sum of input[i] * window[i] over i in 0..length-1 with (i + t) mod N = m,
// where t is time brought into 0..N-1. The output is overwritten.
void Fold(const float* input, const float* window, uint32_t length, float* output, uint32_t N, int64_t time);

// accumulator[k] += frame[(k + t) mod N] * window[k] for k in 0..length-1, t as in Fold.
void OverlapAdd(const float* frame, uint32_t N, const float* window, float* accumulator, uint32_t length, int64_t time);

// Copies the first count samples of buffer to destination, moves the rest to the start
// and clears the last count samples.
void ShiftOut(float* destination, float* buffer, uint32_t length, uint32_t count);

// ---- delay lines and filters ----

// Allocates a zero-filled comb line of trunc(length) floats into *line (null on failure
// or for a length below 1), from calloc: a comb only ever cycles through its first
// samplerate / frequency floats, and the rest of the line never becomes resident. May
// allocate: not for the audio thread. Release with std::free.
bool InitCombFilter(float** line, float length);

// One comb step: returns y = line[position] and stores feedback * y + input there, then
// position = (position + 1) mod D with D = trunc(samplerate / frequency). D is kept
// within 1..lineLength, so a low or zero frequency never writes past the line; the
// feedback is kept within +-kMaxLoopGain.
float CombFilter(float* line, uint32_t lineLength, uint32_t* position, float input, float frequency, float feedback,
                 float samplerate);

// Allocates a zero-filled chorus line of L = trunc(samplerate * maxDelay) + 1 floats:
// *length = L, *start the line, *end = start + L, *write the last element. Reports
// "Delay buffer length is non-positive" when L would be 0 and leaves the line empty.
// May allocate: not for the audio thread. Release *start with delete[].
bool InitChorus(float samplerate, uint32_t* length, float** start, float** end, float** write, float maxDelay);

// One sample of a fractional delay with feedback (delay in seconds). The delay in
// samples is kept within 1..L-2 so the read never leaves the line; the feedback is
// kept within +-kMaxLoopGain. Returns dry * input + wet * delayed.
float ProcessChorus(uint32_t L, float* start, float* end, float** write, float samplerate, float input, float feedback,
                    float delay, float dry, float wet);

// Two-pole band-pass coefficients {a0, a1, a2, b1, b2} for a centre and bandwidth in Hz.
void QorvuButterworthSetup(float* coefficients, float centre, float bandwidth, float samplerate);

// One step: y = a0 x + a1 x1 + a2 x2 - b1 y1 - b2 y2; inputs = {x1, x2}, outputs = {y1, y2}.
float QorvuButterworthFilter(const float* coefficients, float* inputs, float* outputs, float x);

}  // namespace phasevocoder
