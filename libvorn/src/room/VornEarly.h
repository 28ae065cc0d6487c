#pragma once
// Early reflections: N delayed copies (taps) of a mono or stereo room signal,
// one per output. Tap delays glide to new values over 50 ms. With two inputs,
// input 0 feeds the even taps and input 1 the odd ones (N must be even).
//
// Tap delays are limited to [0, MaxDelay] ms so that no message can make the
// lines allocate without bound. Setters that lengthen a line beyond its
// current size allocate and clear it: not for the audio thread. Process is
// real-time safe; blocks longer than the configured size run in pieces.
#include "TarnoDspSignalProcessing.h"
#include "filters/VornDelay.h"
#include "filters/VornTapOut.h"

#include <memory>
#include <vector>

namespace Vorn {

class Early : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultDelayInterpolationTime = 50.0f;  // ms
    static constexpr Delay::InterpolationMode DefaultInterpolationMode = Delay::Nearest;
    // Longest tap delay accepted (ms); longer requests are limited to it.
    static constexpr float MaxDelay = 2000.0f;

    struct Voice {
        explicit Voice(unsigned int numTaps);
        void Resize(unsigned int numTaps);
        void SetInterpolationMode(Delay::InterpolationMode mode);
        void SetInterpolationTime(float ms);
        void SetSamplerate(float sr);
        void SetMaxBlockSize(unsigned int n);
        void Clear();

        std::unique_ptr<Delay> line;
        std::vector<std::unique_ptr<TapOut>> taps;
        // While every tap is settled at a whole number of cells (found when
        // a block could read them all in place), those cells: the next
        // blocks find their views without visiting the taps. Anything
        // that changes a tap forgets them.
        std::vector<int> cells;
        bool settled = false;
    };

    // numChannels is 1 or 2; other counts make an Early that outputs silence.
    Early(unsigned int numDelays, unsigned int numChannels, float samplerate);
    ~Early() override;

    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // New taps get 20 .. 40 ms spread evenly. May allocate.
    void SetNumDelays(unsigned int n);
    unsigned int GetNumDelays() const { return numOutputs; }
    // Glides tap index to ms (limited to [0, MaxDelay]); out-of-range indices are ignored.
    void SetDelay(unsigned int index, float ms);
    void SetDelays(float const* ms);
    // Sizes the lines for taps up to ms (limited to MaxDelay), so that later
    // glides within it never grow a line, which clears it. May allocate; clears.
    void ReserveDelay(float ms);
    // Glides end exactly on their targets, whatever the block size
    // (Delay::SetExactGlideEnds); off by default.
    void SetExactGlideEnds(bool on);
    void GetDelays(float* ms) const;
    // |max(0, largest) - smallest| of the target delays; 0 without taps.
    float GetLength() const;
    // Process of a connected mono input, except that a tap read unchanged
    // out of the line is not copied: views[i] is where tap i's n samples are
    // (in the line, or outputs[i]), valid until the next Process. With next
    // (one entry per tap): next[i] is where tap i's next n samples begin in
    // the line when its view is there, null where it was copied. Real-time safe.
    void ProcessViews(float** outputs, float** views, float** inputs, unsigned long n,
                      float const** next = nullptr);
    // Cache hints for the next n samples (Delay::Prefetch).
    void Prefetch(unsigned int n) const;
    // Those of tap index alone (none for an index without a tap).
    void PrefetchTap(unsigned int index, unsigned int n) const
    {
        if (TapOut const* t = tap(index))
            t->Prefetch(n);
    }
    // Cache hints for the objects the next block visits: the voices, their
    // lines and taps.
    void PrefetchState() const;
    // Where a mono line's next block is written; null otherwise.
    float const* GetWriteCells() const
    {
        return numInputs == 1 && voices[0] ? voices[0]->line->GetWriteCells() : nullptr;
    }
    // That line's first cell and one past its last; nulls where it has none.
    void GetRingCells(float const*& begin, float const*& end) const
    {
        bool const mono = numInputs == 1 && voices[0];
        begin = mono ? voices[0]->line->GetRingBegin() : nullptr;
        end = mono ? voices[0]->line->GetRingEnd() : nullptr;
    }

private:
    TapOut* tap(unsigned int index) const;
    // The line tap index reads (only for an index tap() finds).
    Delay& lineOf(unsigned int index) const;
    void unsettle();

    Delay::InterpolationMode interpolationMode;
    std::unique_ptr<Voice> voices[2];
};

// n tap gains (the sign pattern repeats after 64 taps) from an envelope shape
// (0 falling .. 0.5 flat .. 1 rising) and the early section's length (ms).
// Uses rand() for a small level variation when n > 8.
void GetRecommendedEarlyGains(std::vector<float>& gains, unsigned int n, float shape, float length, bool normalize);

}  // namespace Vorn
