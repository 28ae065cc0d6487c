#pragma once
// The analysis/resynthesis frame every spectral kernel runs: input gathered in hops of
// D samples, the last 2N samples windowed and folded onto N points, a packed real FFT
// into the analysis spectrum A (K = N/2 + 1 bins, Nyquist in bin N/2), the plug-in's
// effect step, resynthesis by inverse FFT and windowed overlap-add, the output gain,
// and an output ring that releases samples once enough have accumulated.
//
// With an effect step that returns A unchanged the output is the input delayed by the
// frame's latency, at unity gain (the windows are designed for folding).
//
// Life cycle: Prepare(N) at the start of every call (re-allocates, and so allocates,
// only when N changes: after construction, Invalidate() or an FFT-size change);
// Process() allocates nothing.
#include <cstdint>
#include <memory>

#include "accelerate/FFTOps.h"
#include "accelerate/VectorOps.h"

namespace phasevocoder {

enum class OutputStart {
    AfterN,      // silent until more than N samples are buffered, then continuous
    WhenEnough,  // no wait for N: output begins with the first hops, each call outputs
                 // only when at least its frame count is buffered
};

enum class RotationVariant { A, B };  // how many bins the phase table turns by per hop
enum class CutoffVariant { A, B };    // B also clears bins from hi to the Nyquist bin

struct SpectralFrameSettings {
    uint32_t hopDivisor = 2;   // D = N / hopDivisor (2 or 4)
    uint32_t ringFactor = 3;   // the output ring holds ringFactor * N samples (3 or 4)
    OutputStart outputStart = OutputStart::AfterN;
};

class SpectralFrame {
public:
    explicit SpectralFrame(const SpectralFrameSettings& settings = {});
    ~SpectralFrame();
    SpectralFrame(const SpectralFrame&) = delete;
    SpectralFrame& operator=(const SpectralFrame&) = delete;

    // Allocates the memory and plans the FFTs for every size in `sizes` (powers of two,
    // 16 and up), so that Prepare for any of them never allocates, plans or locks.
    // False when a size is not usable or memory ran out (the frame is then empty).
    // May allocate and plan: never call from the audio thread.
    bool Reserve(const uint32_t* sizes, uint32_t count);
    bool Reserved() const { return reserved_; }

    // Makes the frame ready for FFT size N (a power of two, 512 to 65536 in the family;
    // 16 and up accepted). Re-allocates when N differs from the current size: every
    // buffer zeroed, phase table drawn, start-up silence again. False when N is not
    // usable or memory ran out; the frame then stays empty and Process writes silence.
    // After Reserve it only lays out the reserved memory (a size that was not reserved is
    // refused) and is safe on the audio thread; otherwise it allocates when it
    // re-allocates.
    bool Prepare(uint32_t N);
    // Drops everything: the next Prepare re-allocates. No allocation.
    void Invalidate();
    bool IsReady() const { return N_ != 0; }
    // True when the last Prepare re-allocated (plug-ins re-allocate their own state then).
    bool Reallocated() const { return reallocated_; }

    uint32_t FFTSize() const { return N_; }
    uint32_t Hop() const { return D_; }
    uint32_t Bins() const { return K_; }
    uint32_t RingSize() const { return ringSize_; }
    uint64_t Buffered() const { return buffered_; }
    bool Started() const { return started_; }  // output has begun since the last re-allocation
    // The magnitude a bin-centred sine of `dBFS` (amplitude decibels, 0 dB = a sine of
    // amplitude 1) has in the analysis spectrum: what a level threshold in dB compares
    // bin magnitudes with, so that a setting of T dB passes sines above T dBFS.
    float SineBinMagnitude(float dBFS) const;
    // The D input samples of the hop being analysed, oldest first (inside the effect step).
    const float* LatestHop() const { return analysisBuffer_ + (2 * std::size_t(N_) - D_); }
    // Hops in which the frame found non-finite output and cleared its signal memory.
    uint64_t NonFiniteRecoveries() const { return recoveries_; }

    DSPSplitComplex& Analysis() { return A_; }        // A, K bins
    DSPSplitComplex& Output() { return B_; }          // B, K bins, for effects with a separate output
    DSPSplitComplex& FeedbackSpectrum() { return F_; }  // F, K bins, zero after re-allocation

    // One render call: gathers `frames` input samples, runs effect once per hop and
    // writes `frames` output samples (source and destination may be the same buffer).
    // effect has the form `const DSPSplitComplex& (DSPSplitComplex& A, DSPSplitComplex& B)`
    // and returns the spectrum to resynthesise (A, B or its own, K bins; it is not
    // modified). gainDb is the output gain in amplitude decibels. Calls longer than N
    // frames are served in chunks of N. No allocation.
    template <class Effect>
    void Process(const float* source, float* destination, uint32_t frames, float gainDb, Effect&& effect)
    {
        if (!N_) {
            vDSP_vclr(destination, 1, frames);
            return;
        }
        SetGain(gainDb);
        BeginCall(frames);
        while (frames > 0) {
            const uint32_t chunk = frames < N_ ? frames : N_;
            for (uint32_t done = 0; done < chunk;) {
                const uint32_t n = Gather(source + done, chunk - done);
                done += n;
                if (fill_ == 0) {
                    Analyse();
                    Synthesise(effect(A_, B_));
                }
            }
            inFlight_ += chunk;
            Release(destination, chunk);
            source += chunk;
            destination += chunk;
            frames -= chunk;
        }
    }

    // ---- post stages (on a K-bin spectrum, inside the effect step) ----
    // Real tilt g^k with g = (base^(1/N))^(percent/100); the ramp is rebuilt only when g changes.
    void Brightness(DSPSplitComplex& spectrum, float percent, double base);
    // Multiplies every bin by the phase table, then turns the table.
    void RandomPhases(DSPSplitComplex& spectrum, RotationVariant variant);
    // Clears bins 0 .. lo-1, lo = trunc(percent * reference / 100) (percent kept within 0..100).
    void LowCutoff(DSPSplitComplex& spectrum, float percent, uint32_t reference, CutoffVariant variant = CutoffVariant::A);
    // Clears bins hi .. reference-1 (variant A) or hi .. K-1 (variant B).
    void HighCutoff(DSPSplitComplex& spectrum, float percent, uint32_t reference, CutoffVariant variant = CutoffVariant::A);
    // Spectra are kept in one time reference: the frame turns with the input time, so a
    // steady tone has the same spectrum in every hop and a held spectrum replays it
    // steadily. A spectrum replayed as a delay must turn with it: adds w times bins
    // bin .. bin+count-1 of a spectrum analysed `hops` hops before the current one into
    // dst at the same bins, turned so that resynthesised now they play hops * D samples
    // late. No allocation.
    void AddDelayed(const float* re, const float* im, float w, float* dstRe, float* dstIm, uint32_t bin, uint32_t count,
                    uint64_t hops) const;
    // spectrum += F.
    void AddFeedback(DSPSplitComplex& spectrum);
    // F = 0: what a loop switched off holds, so that switching it on again starts empty.
    void ClearFeedback();
    // F = spectrum * f, f = percent / 100 kept below 1 so the loop always decays.
    void StoreFeedback(const DSPSplitComplex& spectrum, float percent);
    float FeedbackFactor(float percent);  // the cached factor for a percentage

private:
    void BeginCall(uint32_t frames);
    uint32_t Gather(const float* source, uint32_t count);
    void Analyse();
    void Synthesise(const DSPSplitComplex& spectrum);
    void Release(float* destination, uint32_t frames);
    void SetGain(float gainDb);
    void ClearSignalMemory();
    void Free();
    static std::size_t FloatsFor(uint32_t N, uint32_t hopDivisor, uint32_t ringFactor);

    SpectralFrameSettings settings_;
    uint32_t N_ = 0, D_ = 0, K_ = 0, ringSize_ = 0;
    bool reallocated_ = false;

    std::unique_ptr<float[]> memory_;
    std::size_t capacity_ = 0;      // floats in memory_ when reserved
    bool reserved_ = false;
    FFTSetup setups_[25] = {};      // by log2 of the size, when reserved
    std::unique_ptr<float[]> windows_;  // analysis and synthesis windows of each reserved size
    float* windowsFor_[25] = {};
    float* hop_ = nullptr;
    float* analysisBuffer_ = nullptr;
    float* analysisWindow_ = nullptr;
    float* synthesisWindow_ = nullptr;
    float* folded_ = nullptr;
    float* timeFrame_ = nullptr;
    float* accumulator_ = nullptr;
    float* ring_ = nullptr;
    float* rotation_ = nullptr;
    float* ramp_ = nullptr;
    DSPSplitComplex A_{}, B_{}, F_{}, phases_{};
    FFTSetup fft_ = nullptr;

    uint32_t fill_ = 0;
    uint32_t ringWrite_ = 0, ringRead_ = 0;
    uint64_t buffered_ = 0;
    // Input frames taken in minus frames released from the ring, and the least of it that
    // serves every chunk of calls of the current size without running the ring short.
    uint64_t inFlight_ = 0, inFlightNeeded_ = 0;
    bool silentCall_ = false;
    int64_t inputTime_ = 0, outputTime_ = 0;
    bool started_ = false;
    uint64_t recoveries_ = 0;

    // Cached derived values and the parameter they came from (NaN = discarded).
    float gainDb_ = 0.0f, gainFactor_ = 1.0f;
    double rampG_ = 1.0;
    float rampPercent_ = 0.0f;
    double rampBase_ = 0.0;
    bool rampValid_ = false;
    float feedbackPercent_ = 0.0f, feedbackFactor_ = 0.0f;
    bool feedbackValid_ = false;
    bool gainValid_ = false;
};

}  // namespace phasevocoder
