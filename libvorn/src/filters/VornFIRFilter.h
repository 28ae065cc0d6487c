#pragma once
// Finite-impulse-response filters on one channel: order + 1 taps, tap k
// applied to the input k samples back.
//
//   FIRFilter            direct convolution or FFT block convolution (no
//                        latency); the method can change at any time.
//   FIRTimeDomainFilter  direct convolution only.
//   FadedFIRFilter, FadedFIRTimeDomainFilter
//                        the cross-faded pairs: new taps without a click.
//
// `state` holds the last order + 1 inputs, newest first, in the time-domain
// method and the output ring in the FFT method. Every work buffer is sized by
// the setters (SetOrder, SetMaxBlockSize, SetImplementationMethod), which may
// allocate and, for an FFT of more than 2^19 points, throw; Process never
// allocates or throws and takes blocks of any length.
#include "TarnoDspFilter.h"
#include "filters/VornFadedFilters.h"
#include "math/TarnoDspFFT.h"

#include <complex>
#include <memory>
#include <vector>

namespace Vorn {

class FIRTimeDomainFilter : public tarnodsp::Filter {
public:
    explicit FIRTimeDomainFilter(unsigned int order = 1);
    FIRTimeDomainFilter(FIRTimeDomainFilter const&) = default;
    FIRTimeDomainFilter& operator=(FIRTimeDomainFilter const&) = default;
    ~FIRTimeDomainFilter() override = default;

    using tarnodsp::Filter::Process;
    // out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n) override;

    void SetCoefficients(float* coefficients) override;
    // Continues from the other filter's delay line (same order).
    void SetState(tarnodsp::Filter const& other) override;
    void SetOrder(unsigned int order) override;
    void resize();
    void ClearTaps() override;
    bool IsStable() const override { return true; }
    bool IsMinimumPhase() const override { return DurbinStepDownRecursion(taps); }
    void GetCoefficients(std::vector<float>& v) const override;
    unsigned int GetNumCoefficients() const override { return order + 1; }

    void SetSamplerate(float sr) override { samplerate = sr; }
    // May allocate: not for the audio thread.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

protected:
    friend class FIRFilter;
    std::vector<float> reversedTaps;
    std::vector<float> work;
};

class FIRFilter : public tarnodsp::Filter {
public:
    // May allocate; throws TarnoDspException when the FFT work space would
    // exceed 2^19 points.
    explicit FIRFilter(unsigned int order = 1,
                       tarnodsp::Filter::FIRImplementation implementation = tarnodsp::Filter::TimeDomain);
    FIRFilter(FIRFilter const& other);
    FIRFilter& operator=(FIRFilter const& other);
    ~FIRFilter() override;

    using tarnodsp::Filter::Process;
    // Any block length; out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n) override;

    // Takes order + 1 values; the FFT method uses them from its next block.
    void SetCoefficients(float* coefficients) override;
    // Time-domain method: continues from the other filter's delay line. FFT
    // method: starts from a cleared ring.
    void SetState(tarnodsp::Filter const& other) override;
    // May allocate or throw (see the class note).
    void SetOrder(unsigned int order) override;
    void ClearTaps() override;
    bool IsStable() const override { return true; }
    bool IsMinimumPhase() const override { return DurbinStepDownRecursion(taps); }
    void GetCoefficients(std::vector<float>& v) const override;
    unsigned int GetNumCoefficients() const override { return order + 1; }

    void SetSamplerate(float sr) override { samplerate = sr; }
    // May allocate or throw.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    // May allocate or throw. The signal memory starts from silence after a
    // change of method (a delay line is no output ring and vice versa).
    void SetImplementationMethod(tarnodsp::Filter::FIRImplementation implementation);
    void SetImplementationMethod(char const* name);
    tarnodsp::Filter::FIRImplementation GetImplementationMethod() const { return implementation; }

    unsigned int GetFFTSize() const { return fftSize; }
    unsigned int GetRingLength() const { return ringLength; }

    void resize();
    void initializeFFT();
    void computeFFTTaps();
    void freeFFTMemory();

protected:
    unsigned int blockCapacity() const { return buffersize > 0 ? buffersize : 1; }
    void processFFTPiece(float* out, float const* in, unsigned long n);
    void sizeTimeDomainWork();

    tarnodsp::Filter::FIRImplementation implementation;
    unsigned int fftSize;
    std::unique_ptr<tarnodsp::FFT<float>> fft;
    bool tapsChanged;
    std::vector<std::complex<float>> fftTaps;
    std::vector<std::complex<float>> fftInput;
    std::vector<std::complex<float>> fftOutput;
    unsigned int ringLength;
    unsigned int readPosition;
    unsigned int writePosition;
    // Direct-convolution work space.
    std::vector<float> reversedTaps;
    std::vector<float> work;
};

class FadedFIRFilter : public tarnodsp::FadedFilters<FIRFilter> {
public:
    explicit FadedFIRFilter(unsigned int order);
    ~FadedFIRFilter() override = default;

    // May allocate or throw: not for the audio thread.
    void SetOrder(unsigned int order);
    unsigned int GetOrder() const { return order; }
    void SetImplementationMethod(tarnodsp::Filter::FIRImplementation implementation);
    void SetImplementationMethod(char const* name);
    unsigned int GetNumCoefficients() const { return currentFilter().GetNumCoefficients(); }
    void GetCoefficients(std::vector<float>& v) const { currentFilter().GetCoefficients(v); }

protected:
    unsigned int order;
};

class FadedFIRTimeDomainFilter : public tarnodsp::FadedFilters<FIRTimeDomainFilter> {
public:
    explicit FadedFIRTimeDomainFilter(unsigned int order);
    ~FadedFIRTimeDomainFilter() override = default;

    // May allocate: not for the audio thread.
    void SetOrder(unsigned int order);
    unsigned int GetOrder() const { return order; }
    unsigned int GetNumCoefficients() const { return currentFilter().GetNumCoefficients(); }
    void GetCoefficients(std::vector<float>& v) const { currentFilter().GetCoefficients(v); }

protected:
    unsigned int order;
};

}  // namespace Vorn
