#include "filters/VornAmbisonicShelving.h"
#include "filters/VornSettledState.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

AmbisonicShelving::AmbisonicShelving()
    : crossover(DefaultCrossover), k(0.0f), g(0.0f), allpassState(0.0f), firstLowPassState(0.0f),
      secondLowPassState(0.0f)
{
    numInputs = 1;
    numOutputs = 2;
    update();
}

void AmbisonicShelving::update()
{
    float const previousK = k;
    // At or above half the rate (a 20 kHz crossover at 22050 Hz) the poles
    // leave the unit circle and the bands blow up: the frequency used stays
    // just below it, as it does at 0 below.
    float f = crossover;
    float const top = 0.49f * samplerate;
    if (!(f <= top))
        f = top;
    if (f < 0.0f)
        f = 0.0f;
    float const w = 6.2831855f * f / samplerate;
    float const c = std::cos(w);
    float const s = std::sin(w);
    if (c >= 0.001f)
        k = (s - 1.0f) / c;
    else
        // (s - 1) / c = -c / (1 + s): the same value without the division by
        // a vanishing cosine, and exact above a quarter of the rate too.
        k = -c / (1.0f + s);
    g = (1.0f + k) * 0.5f;
    // The allpass keeps u[n - 1] as its state, whose settled value x / (1 + k)
    // depends on k: kept as it was, a new crossover kicked the high band of a
    // settled DC of 1 to 1.7 (700 to 100 Hz) or 57 (100 to 5000 Hz). (1 + k)
    // times it is the state of the equivalent one-pole form, which does not
    // depend on k: that is kept.
    if (previousK > -1.0f && k > -1.0f && k != previousK)
        allpassState = allpassState * ((1.0f + previousK) / (1.0f + k));
}

void AmbisonicShelving::Process(float* input, float* low, float* high, unsigned long n)
{
    float s1 = firstLowPassState, s2 = secondLowPassState, a = allpassState;
    float const gg = g, kk = k;
    for (unsigned long i = 0; i < n; ++i) {
        float const x = input[i];
        float const e1 = (x - s1) * gg;
        float const y1 = e1 + s1;
        s1 = y1 + e1;
        float const e2 = (y1 - s2) * gg;
        float const y2 = e2 + s2;
        s2 = y2 + e2;
        float const u = x - kk * a;
        float const h = (a + kk * u) - y2;
        a = u;
        low[i] = y2;
        high[i] = h;
    }
    // An integrator whose state times g flushes to zero would keep that state
    // for good, and the low band never end in zeros.
    if (IsSettled(s1) && IsSettled(s2) && IsSettled(a))
        s1 = s2 = a = 0.0f;
    firstLowPassState = s1;
    secondLowPassState = s2;
    allpassState = a;
}

void AmbisonicShelving::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    if (!tarnodsp::IsInputActive(activeInputs, 0))
        return;
    Process(inputs[0], outputs[0], outputs[1], n);
}

void AmbisonicShelving::SetCrossover(float hz)
{
    crossover = hz;
    update();
}

void AmbisonicShelving::ResetToDefaults()
{
    SetCrossover(DefaultCrossover);
}

void AmbisonicShelving::SetSamplerate(float sr)
{
    samplerate = sr;
    update();
}

void AmbisonicShelving::Clear()
{
    allpassState = 0.0f;
    firstLowPassState = 0.0f;
    secondLowPassState = 0.0f;
}

void AmbisonicShelving::ContinueFrom(AmbisonicShelving const& playing)
{
    allpassState = playing.allpassState;
    // Of another crossover: the same state mapping as a change of crossover.
    if (playing.k > -1.0f && k > -1.0f && k != playing.k)
        allpassState = playing.allpassState * ((1.0f + playing.k) / (1.0f + k));
    firstLowPassState = playing.firstLowPassState;
    secondLowPassState = playing.secondLowPassState;
}

// ---------------------------------------------------------------------------

MultiAmbisonicShelving::MultiAmbisonicShelving(unsigned int n) : channels(n), numChannels(n)
{
    numInputs = n;
    numOutputs = 2 * n;
}

void MultiAmbisonicShelving::Process(float** inputs, float** lows, float** highs, unsigned long n,
                                     short const* activeInputs)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        if (tarnodsp::IsInputActive(activeInputs, i))
            channels[i].Process(inputs[i], lows[i], highs[i], n);
}

void MultiAmbisonicShelving::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        if (tarnodsp::IsInputActive(activeInputs, i))
            channels[i].Process(inputs[i], outputs[2 * i], outputs[2 * i + 1], n);
}

void MultiAmbisonicShelving::SetCrossover(float hz)
{
    for (auto& c : channels)
        c.SetCrossover(hz);
}

void MultiAmbisonicShelving::SetCrossover(unsigned int channel, float hz)
{
    channels[channel].SetCrossover(hz);
}

void MultiAmbisonicShelving::ResetToDefaults()
{
    for (auto& c : channels)
        c.ResetToDefaults();
}

void MultiAmbisonicShelving::SetSamplerate(float sr)
{
    samplerate = sr;
    for (auto& c : channels)
        c.SetSamplerate(sr);
}

void MultiAmbisonicShelving::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (auto& c : channels)
        c.SetMaxBlockSize(n);
}

void MultiAmbisonicShelving::Clear()
{
    for (auto& c : channels)
        c.Clear();
}

void MultiAmbisonicShelving::ContinueFrom(MultiAmbisonicShelving const& playing)
{
    std::size_t const n = std::min(channels.size(), playing.channels.size());
    for (std::size_t i = 0; i < n; ++i)
        channels[i].ContinueFrom(playing.channels[i]);
}

}  // namespace Vorn
