#pragma once
// Second-order sections in series behind one overall gain, run from given
// coefficients (it designs nothing).
//
// Cascade layout, the exchange format of every biquad cascade in the system:
// 4 * N + 1 floats for N stages: gain, then b1, b2, a1, a2 of each stage, with
// stage k = (1 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
#include "TarnoDspFilter.h"
#include "filters/VornFadedFilters.h"

#include <cstddef>
#include <new>
#include <vector>

namespace Vorn {

class BiquadCascade : public tarnodsp::Filter {
public:
    static constexpr unsigned int DefaultNumStages = 6;

    // An identity filter of numStages stages. May allocate.
    explicit BiquadCascade(unsigned int numStages = DefaultNumStages);
    ~BiquadCascade() override = default;

    using tarnodsp::Filter::Process;
    // Direct form I, gain applied to the first stage's input; out may be in.
    // Real-time safe.
    void Process(float* out, float* in, unsigned long n) override;

    // Reads 4N + 1 values in the cascade layout; the state is kept.
    void SetCoefficients(float* coefficients) override;
    // Clears this cascade's memory: a faded-in cascade starts from silence.
    void SetState(tarnodsp::Filter const& other) override;
    // N = order / 2; resizing keeps the stages that fit. May allocate.
    void SetOrder(unsigned int order) override;
    void ClearTaps() override;
    bool IsStable() const override;
    bool IsMinimumPhase() const override;
    // Writes 4N + 1 values into v (already sized); a1 and a2 come out negated.
    void GetCoefficients(std::vector<float>& v) const override;
    unsigned int GetNumCoefficients() const override { return 4 * numStages + 1; }

    void SetSamplerate(float sr) override { samplerate = sr; }
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override;

    unsigned int GetNumStages() const { return numStages; }
    // May allocate: not for the audio thread.
    void SetNumStages(unsigned int n);
    float GetGain() const { return gain; }

    // cascades[k]->Process(outputs[k], inputs[k], n) for count cascades of
    // the same number of stages, side by side in vector registers (up to
    // sixteen in two eight-lane registers where the processor has AVX2, four
    // in one otherwise; more run in turn): the same results to the bit. An
    // output may be its own input, never another cascade's. Real-time safe.
    static constexpr unsigned int MaxSideBySide = 16;
    static void ProcessSideBySide(BiquadCascade* const* cascades, float* const* outputs, float const* const* inputs,
                                  unsigned int count, unsigned long n);

protected:
    // Whole cache lines, so that a block of cascades run side by side reads
    // as few lines as their values need.
    template <class T>
    struct LineAllocator {
        using value_type = T;
        static constexpr std::size_t Line = 64;
        LineAllocator() = default;
        template <class U>
        LineAllocator(LineAllocator<U> const&) {}
        T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Line))); }
        void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(Line)); }
        template <class U>
        bool operator==(LineAllocator<U> const&) const { return true; }
        template <class U>
        bool operator!=(LineAllocator<U> const&) const { return false; }
    };

    float* coefficients() { return values.data(); }
    float const* coefficients() const { return values.data(); }
    float* memories() { return values.data() + 4 * numStages; }

    unsigned int numStages;
    float gain;
    // The 4N coefficients, then the 4N memories, in one allocation: the
    // order the side-by-side kernel reads them. The base's taps and state
    // stay empty.
    std::vector<float, LineAllocator<float>> values;
};

// The cascade with click-free coefficient changes (5 ms cross-fade by
// default). Coefficients go through SetCoefficients(values, hold) in the
// cascade layout.
class FadedBiquadCascade : public tarnodsp::FadedFilters<BiquadCascade> {
public:
    explicit FadedBiquadCascade(unsigned int numStages = BiquadCascade::DefaultNumStages);
    ~FadedBiquadCascade() override = default;

    // May allocate: not for the audio thread.
    void SetNumStages(unsigned int n);
    void SetOrder(unsigned int order) { SetNumStages(order / 2); }
    unsigned int GetNumStages() const { return numStages; }
    unsigned int GetNumCoefficients() const { return currentFilter().GetNumCoefficients(); }
    void GetCoefficients(std::vector<float>& v) const { currentFilter().GetCoefficients(v); }

protected:
    unsigned int numStages;
};

// Rewrites count values in the cascade layout into the inverse filter 1/H.
// A count of 0 does nothing; a zero gain stays zero (no finite inverse).
void InvertBiquadsCascades(float* coefficients, unsigned int count);

}  // namespace Vorn
