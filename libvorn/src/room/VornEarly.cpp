/*
 * Turns one or two input channels into a set of delayed copies. An input channel has a voice,
 * which is one delay line with several taps reading from it; with two inputs the outputs alternate
 * between the voices. A block is written into the line, read by the taps, and only then is the
 * write position moved on. ProcessViews can hand out pointers into the line instead of copying,
 * and once its taps rest it works from remembered cell offsets, which the setters that move taps
 * or lines must invalidate through unsettle.
 */
#include "room/VornEarly.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "room/VornDefaultParameters.h"
#include "room/VornDelgen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vorn {

namespace {

constexpr float randomPhase[64] = {-1, 1,  1,  -1, -1, -1, 1,  1,  -1, -1, 1,  1,  1,  -1, -1, 1,
                                   -1, -1, -1, 1,  1,  1,  -1, -1, -1, -1, -1, 1,  1,  1,  1,  1,
                                   1,  1,  1,  -1, -1, -1, -1, -1, 1,  1,  -1, -1, 1,  -1, -1, -1,
                                   -1, 1,  1,  -1, 1,  1,  -1, 1,  -1, -1, -1, 1,  1,  1,  1,  1};

}  // namespace

// ---------------------------------------------------------------------------

Early::Voice::Voice(unsigned int numTaps)
    : line(std::make_unique<Delay>(1.0f, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)))
{
    Resize(numTaps);
}

void Early::Voice::Resize(unsigned int numTaps)
{
    // Taps leave and join at the end, so the remaining ones keep their delays and glides.
    while (taps.size() > numTaps)
        taps.pop_back();
    while (taps.size() < numTaps) {
        // The tap holds a plain pointer to the line: the voice has to keep this line object for as
        // long as it has taps.
        taps.push_back(std::make_unique<TapOut>(line.get()));
        taps.back()->SetSamplerate(line->GetSamplerate());
    }
    // One offset per tap. ProcessViews compares the two sizes before it marks a voice as settled.
    cells.assign(numTaps, 0);
    settled = false;
}

void Early::Voice::SetInterpolationMode(Delay::InterpolationMode mode)
{
    line->SetInterpolationMode(mode);
    for (auto& t : taps)
        t->SetInterpolationMode(mode);
}

void Early::Voice::SetInterpolationTime(float ms)
{
    for (auto& t : taps)
        t->SetInterpolationTime(ms);
}

void Early::Voice::SetSamplerate(float sr)
{
    line->SetSamplerate(sr);
    for (auto& t : taps)
        t->SetSamplerate(sr);
}

void Early::Voice::SetMaxBlockSize(unsigned int n)
{
    line->SetMaxBlockSize(n);
    for (auto& t : taps)
        t->SetMaxBlockSize(n);
}

void Early::Voice::Clear()
{
    line->Clear();
    for (auto& t : taps)
        t->Clear();
}

// ---------------------------------------------------------------------------

Early::Early(unsigned int numDelays, unsigned int numChannels, float sr) : interpolationMode(DefaultInterpolationMode)
{
    // Set before SetNumDelays runs, so that call finds no new taps and leaves the starting delays
    // to the generator below. With a channel count other than 1 or 2 there are no voices, tap
    // returns null and Process writes silence.
    numOutputs = numDelays;
    numInputs = numChannels;
    samplerate = sr;
    if (numChannels == 1) {
        voices[0] = std::make_unique<Voice>(numDelays);
    } else if (numChannels == 2) {
        voices[0] = std::make_unique<Voice>(numDelays / 2);
        voices[1] = std::make_unique<Voice>(numDelays / 2);
    }
    SetNumDelays(numDelays);
    for (auto& v : voices)
        if (v)
            v->SetSamplerate(sr);

    Delgen generator(numDelays, Delgen::DefaultMinimum, Delgen::DefaultMaximum, Delgen::DefaultDistribution);
    float const* d = generator.SetMinMax(VornDefaultParameters::DefaultEarlyStart,
                                         VornDefaultParameters::DefaultEarlyEnd,
                                         VornDefaultParameters::DefaultEarlyDistr);
    // A new processor starts at its delays instead of gliding up from 0.
    for (unsigned int i = 0; i < numDelays; ++i)
        if (TapOut* t = tap(i))
            t->SetDelay(std::clamp(d[i], 0.0f, MaxDelay), true);
}

Early::~Early() = default;

// Has to run whenever a delay, tap count, rate or line size changes: a settled voice reads from
// its stored offsets without looking at the taps, and would go on reading the old places.
void Early::unsettle()
{
    for (auto& v : voices)
        if (v)
            v->settled = false;
}

// Needs an existing voice. SetDelay calls it only after tap has found one.
Delay& Early::lineOf(unsigned int index) const
{
    return *voices[numInputs == 2 ? index % 2 : 0]->line;
}

// With two inputs, output 5 is tap 2 of voice 1. Counts are halved rounding down, so of 7 outputs
// the last has no tap and null is returned; callers must check.
TapOut* Early::tap(unsigned int index) const
{
    if (index >= numOutputs)
        return nullptr;
    if (numInputs == 1)
        return index < voices[0]->taps.size() ? voices[0]->taps[index].get() : nullptr;
    if (numInputs == 2) {
        Voice const& v = *voices[index % 2];
        return index / 2 < v.taps.size() ? v.taps[index / 2].get() : nullptr;
    }
    return nullptr;
}

void Early::SetNumDelays(unsigned int n)
{
    unsettle();
    // Only taps from this index on get a starting delay. Growing from 3 to 5 outputs puts the new
    // ones at 35 and 40 ms, on an even spread from 20 to 40.
    unsigned int const old = numOutputs;
    numOutputs = n;
    auto prepare = [this](Voice& v, unsigned int taps) {
        v.Resize(taps);
        v.SetInterpolationMode(interpolationMode);
        v.SetInterpolationTime(DefaultDelayInterpolationTime);
    };
    if (numInputs == 1) {
        prepare(*voices[0], n);
    } else if (numInputs == 2) {
        prepare(*voices[0], n / 2);
        prepare(*voices[1], n / 2);
    }
    // New taps start at their default delays (no glide up from 0).
    for (unsigned int i = old; i < n; ++i)
        if (TapOut* t = tap(i))
            t->SetDelay(n > 1 ? 20.0f + 20.0f * static_cast<float>(i) / static_cast<float>(n - 1) : 20.0f, true);
}

void Early::SetDelay(unsigned int index, float ms)
{
    TapOut* t = tap(index);
    // std::clamp would let a NaN through, so it is turned away here and the old delay stays.
    if (t == nullptr || std::isnan(ms))
        return;
    unsettle();
    float const d = std::clamp(ms, 0.0f, MaxDelay);
    // A tap past the line's end would resize the line and so silence every
    // tap of it; the line grows keeping what it holds instead.
    lineOf(index).GrowKeepingSamples(d);
    t->SetDelay(d, false);
}

void Early::SetDelays(float const* ms)
{
    for (unsigned int i = 0; i < numOutputs; ++i)
        SetDelay(i, ms[i]);
}

// Lengthens the lines ahead of time, so that later delays up to ms find room. Lines that are
// already long enough are left alone.
void Early::ReserveDelay(float ms)
{
    float const longest = std::clamp(ms, 0.0f, MaxDelay);
    for (auto& v : voices) {
        if (v && v->line->GetMaxDelay() < longest)
            v->line->SetMaxDelay(longest);
    }
    unsettle();
}

void Early::SetExactGlideEnds(bool on)
{
    for (auto& v : voices)
        if (v)
            v->line->SetExactGlideEnds(on);
}

void Early::GetDelays(float* ms) const
{
    for (unsigned int i = 0; i < numOutputs; ++i) {
        TapOut const* t = tap(i);
        ms[i] = t ? t->GetDelay() : 0.0f;
    }
}

// Distance between the longest and the shortest delay: taps from 22 to 40 ms give 18. An output
// without a tap counts as a delay of 0.
float Early::GetLength() const
{
    if (numOutputs == 0)
        return 0.0f;
    float largest = -1e30f, smallest = 1e30f;
    for (unsigned int i = 0; i < numOutputs; ++i) {
        TapOut const* t = tap(i);
        float const d = t ? t->GetDelay() : 0.0f;
        largest = std::max(largest, d);
        smallest = std::min(smallest, d);
    }
    return std::fabs(std::max(0.0f, largest) - smallest);
}

void Early::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    accelerate::EnableFlushToZero();
    auto const count = static_cast<vDSP_Length>(n);
    if (numInputs != 1 && numInputs != 2) {
        for (unsigned int i = 0; i < numOutputs; ++i)
            vDSP_vclr(outputs[i], 1, count);
        return;
    }
    // Tap j of voice c writes output c + stride * j, the reverse of the lookup in tap.
    unsigned int const stride = numInputs;
    // Two inputs need an even tap count; a last tap without a voice is silent.
    if (numInputs == 2 && numOutputs % 2 == 1)
        vDSP_vclr(outputs[numOutputs - 1], 1, count);
    // A line holds one configured block beyond its longest delay: longer host
    // blocks run in pieces of that size.
    unsigned long const piece = std::max<unsigned int>(1u, buffersize);
    for (unsigned int c = 0; c < numInputs; ++c) {
        Voice& v = *voices[c];
        if (!tarnodsp::IsInputActive(activeInputs, c)) {
            for (unsigned int j = c; j < numOutputs; j += stride)
                vDSP_vclr(outputs[j], 1, count);
            continue;
        }
        for (unsigned long offset = 0; offset < n;) {
            // With a configured size of 256, a block of 1000 runs as 256, 256, 256 and 232.
            int const m = static_cast<int>(std::min(n - offset, piece));
            // The input goes in before the taps read, because a delay shorter than the piece needs
            // samples of this same piece. The write position moves only after the last tap, since
            // all of them measure their delay from it.
            v.line->tapIn(inputs[c] + offset, m, 0);
            for (unsigned int j = 0; j < v.taps.size(); ++j)
                v.taps[j]->Process(outputs[c + stride * j] + offset, static_cast<unsigned int>(m));
            v.line->advanceWritePosition(static_cast<unsigned int>(m));
            offset += static_cast<unsigned long>(m);
        }
    }
}

// On return views[j] points either into the line or at outputs[j], so callers read through views
// and must not expect outputs to be filled. A view into the line has to be used before later
// blocks overwrite it. If next is given, it receives the address just past the view, or null where
// the samples were copied.
void Early::ProcessViews(float** outputs, float** views, float** inputs, unsigned long n, float const** next)
{
    // Two inputs or a block above the configured size take the ordinary route, where the views are
    // simply the outputs.
    if (numInputs != 1 || n > std::max<unsigned int>(1u, buffersize) || !voices[0]) {
        Process(outputs, inputs, n);
        for (unsigned int i = 0; i < numOutputs; ++i)
            views[i] = outputs[i];
        if (next != nullptr)
            std::fill_n(next, numOutputs, nullptr);
        return;
    }
    // Settled taps only copy samples: the mode is set where a tap reads
    // through its filter (reading the control register stalls, and this
    // runs once a voice).
    Voice& v = *voices[0];
    auto const m = static_cast<unsigned int>(n);
    if (!(v.settled && m > 0))
        accelerate::EnableFlushToZero();
    v.line->tapIn(inputs[0], static_cast<int>(m), 0);
    // The taps' pointers and count in locals: the views' stores could
    // otherwise alias them.
    std::unique_ptr<TapOut> const* const taps = v.taps.data();
    auto const count = static_cast<unsigned int>(v.taps.size());
    if (v.settled && m > 0) {
        Delay& line = *v.line;
        int const* const cells = v.cells.data();
        for (unsigned int j = 0; j < count; ++j) {
            float* const view = line.PeekCells(cells[j], m);
            if (view != nullptr) {
                views[j] = view;
            } else {
                // A read across the ring's end: the tap's copy, without
                // visiting it (nor the control register: nothing is computed).
                line.CopyCells(cells[j], m, outputs[j]);
                views[j] = outputs[j];
            }
            if (next != nullptr)
                next[j] = view != nullptr ? view + m : nullptr;
        }
        line.advanceWritePosition(m);
        return;
    }
    // One tap that has to be copied, because it glides or its read crosses the ring's end, leaves
    // the voice unsettled, and the next block tries again.
    bool inPlace = count == v.cells.size();
    for (unsigned int j = 0; j < count; ++j) {
        float* const view = taps[j]->Peek(m);
        if (view != nullptr) {
            views[j] = view;
        } else {
            taps[j]->Process(outputs[j], m);
            views[j] = outputs[j];
            inPlace = false;
        }
        if (next != nullptr)
            next[j] = view != nullptr ? view + m : nullptr;
    }
    v.line->advanceWritePosition(m);
    // Each tap peeked is settled at its target: its cells stay until a
    // setter changes a tap.
    if (inPlace) {
        // Stores the resting delay as an offset rather than a pointer, so it stays right while the
        // write position moves.
        for (unsigned int j = 0; j < count; ++j)
            v.cells[j] = Delay::NearestCells(taps[j]->GetDelayRamp().targetValue);
        v.settled = true;
    }
}

void Early::Prefetch(unsigned int n) const
{
    for (auto const& v : voices) {
        if (!v)
            continue;
        v->line->PrefetchWrite(n);
        for (auto const& t : v->taps)
            t->Prefetch(n);
    }
}

void Early::PrefetchState() const
{
    for (auto const& v : voices) {
        if (!v)
            continue;
        __builtin_prefetch(v.get());
        __builtin_prefetch(v->line.get());
        __builtin_prefetch(v->taps.data());
        // Settled taps are not visited, their cells are.
        if (v->settled) {
            __builtin_prefetch(v->cells.data());
            continue;
        }
        for (auto const& t : v->taps)
            __builtin_prefetch(t.get());
    }
}

void Early::SetSamplerate(float sr)
{
    unsettle();
    samplerate = sr;
    for (auto& v : voices)
        if (v)
            v->SetSamplerate(sr);
}

void Early::SetMaxBlockSize(unsigned int n)
{
    // The offsets are dropped because the lines are set up anew; the stored size is also the
    // longest piece in Process and the longest block that ProcessViews hands out in place.
    unsettle();
    buffersize = n;
    for (auto& v : voices)
        if (v)
            v->SetMaxBlockSize(n);
}

void Early::Clear()
{
    unsettle();
    for (auto& v : voices)
        if (v)
            v->Clear();
}

// ---------------------------------------------------------------------------

void GetRecommendedEarlyGains(std::vector<float>& gains, unsigned int n, float shape, float length, bool normalize)
{
    // Reuses the vector's storage if its capacity is at least n; a caller on the audio thread has
    // to pass one that large.
    gains.assign(n, 0.0f);
    if (n == 0)
        return;
    float s = std::isnan(shape) ? 0.5f : std::clamp(shape, VornDefaultParameters::MinEarlyShape,
                                                    VornDefaultParameters::MaxEarlyShape);
    float const N = static_cast<float>(n);
    // The envelope is built in place: the renderer refreshes these gains on
    // the audio thread, where nothing may allocate.
    std::vector<float>& w = gains;
    for (unsigned int k = 0; k < n; ++k) {
        float const K = static_cast<float>(k);
        float e;
        bool rising;
        // Maps the shape to an exponent in four quarters. From 0 to 0.25 it falls from a huge
        // value (only the first tap sounds) to 1, a straight decay; at 0.5 it is 0 and all taps
        // are equal; at 0.75 it is 1 again, now rising; at 1 only the last tap remains. A shape of
        // 0.125 gives an exponent of 2, so four taps start as 1, 0.5625, 0.25 and 0.0625.
        if (s <= 0.25f) {
            float const a = 4.0f * s;
            e = a <= 0.000001f ? 1000000.0f : (a >= 1.0f ? 1.0f : 1.0f / a);
            rising = false;
        } else if (s <= 0.5f) {
            e = 1.0f - 4.0f * (s - 0.25f);
            rising = false;
        } else if (s <= 0.75f) {
            e = 4.0f * (s - 0.5f);
            rising = true;
        } else {
            float const f = std::max(0.0f, 4.0f * (s - 0.75f));
            e = f < 0.999999f ? 1.0f / (1.0f - f) : 986895.06f;
            rising = true;
        }
        w[k] = rising ? std::pow((K + 1.0f) / N, e) : std::pow((N - K) / N, e);
    }
    float total = 0.0f;
    for (float v : w)
        total += v;
    // Brings the mean magnitude to 1: a straight decay of 1, 0.75, 0.5 and 0.25 becomes 1.6, 1.2,
    // 0.8 and 0.4. The total cannot be 0, as the first or the last value of the envelope is 1.
    float const scale = N / total;
    for (unsigned int k = 0; k < n; ++k)
        gains[k] = randomPhase[k % 64] * gains[k] * scale;
    // Small sets end here, so neither the random spread nor the thinning touches them and
    // normalize has no effect.
    if (n <= 8)
        return;

    // With a RAND_MAX of 2^31 - 1 the factor lies between 0.95 and 1.05. The numbers come from the
    // shared rand() sequence, so repeated calls give slightly different gains.
    for (unsigned int k = 0; k < n; ++k)
        gains[k] = static_cast<float>(gains[k] * (0.949999988 + std::rand() * 4.6566112077428556e-11));

    // Short sets are thinned more: up to 20 ms the inner taps drop to 0.1, at 40 ms to 0.55, and
    // from 60 ms they stay whole.
    float att;
    if (length <= 20.0f)
        att = 0.1f;
    else if (length < 60.0f)
        att = std::clamp(0.1f + 0.0225f * (length - 20.0f), 0.1f, 1.0f);
    else
        att = 1.0f;

    // At least 2, since n is above 8 here, which keeps the remainder below defined. For 16 taps m
    // is 4: taps 0, 3, 4, 7, 8, 11, 12 and 15 keep their gain and the other eight are multiplied
    // by att.
    unsigned int const m = n / 4;
    float S = 1.0f;
    for (unsigned int k = 1; k < n; ++k) {
        unsigned int const r = k % m;
        if (r == 0 || r == m - 1) {
            S += 1.0f;
        } else {
            gains[k] *= att;
            S += att;
        }
    }
    if (normalize) {
        // Makes up for the thinning. With 16 taps and att = 0.55, S is 8 + 8 * 0.55 = 12.4 and g
        // about 1.14; with att = 1, S equals N and g is 1.
        float const g = std::sqrt(N) / std::sqrt(S);
        for (float& v : gains)
            v *= g;
    }
}

}  // namespace Vorn
