/*
 * Runs finite impulse response filters over blocks of samples, either as one dot product per
 * output or by multiplying spectra and overlap-adding the results. The direct route goes through
 * directConvolve, which reads the taps reversed so that past inputs and the new block form one
 * contiguous run. FIRFilter uses its state vector as an input delay line in time-domain mode and
 * as a ring of pending output in FFT mode, so a change of mode starts from silence. New taps are
 * copied at once but transformed at the next FFT piece. The faded classes keep two such filters at
 * the same order.
 */
#include "filters/VornFIRFilter.h"

#include "accelerate/VectorOps.h"

#include <algorithm>
#include <cstring>

namespace Vorn {

namespace {

// Taps {a, b, c} become {c, b, a}, so the newest input, last in the window, meets taps[0]. Whoever
// changes taps must refresh this copy, since directConvolve reads nothing else.
void reverseTaps(std::vector<float> const& taps, std::vector<float>& reversed)
{
    reversed.resize(taps.size());
    std::reverse_copy(taps.begin(), taps.end(), reversed.begin());
}

// Dot product with sixteen partial sums in four vector registers: a single
// running sum is a serial chain the compiler may not reorder.
typedef float Float4 __attribute__((vector_size(16)));

// memcpy has no alignment requirement, which matters because the window w + i advances one float
// at a time and is mostly not on a 16-byte boundary.
inline Float4 load4(float const* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// For n = 37 the vector loop runs twice and covers 32 products, then the scalar loop adds the last
// 5. Below 16 the scalar loop does all the work.
inline float dotProduct(float const* a, float const* b, unsigned int n)
{
    Float4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
    unsigned int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 += load4(a + i) * load4(b + i);
        s1 += load4(a + i + 4) * load4(b + i + 4);
        s2 += load4(a + i + 8) * load4(b + i + 8);
        s3 += load4(a + i + 12) * load4(b + i + 12);
    }
    Float4 const t = (s0 + s1) + (s2 + s3);
    float sum = (t[0] + t[1]) + (t[2] + t[3]);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Direct convolution in pieces of at most `capacity` samples. `state` holds
// the last order + 1 inputs, newest first, between calls; `work` holds
// order + capacity samples: the previous inputs, oldest first, then the piece,
// so every output is one contiguous dot product with the reversed taps.
void directConvolve(std::vector<float> const& reversedTaps, std::vector<float>& state, std::vector<float>& work,
                    float* out, float const* in, unsigned long n)
{
    unsigned int const taps = static_cast<unsigned int>(reversedTaps.size());
    if (taps == 0 || n == 0)
        return;
    unsigned int const order = taps - 1;
    // Inverts the sizing of work as order + capacity. The callers size it with a capacity of at
    // least 1; with 0 the loop would take pieces of length 0 and never end.
    unsigned long const capacity = work.size() - order;
    float* w = work.data();
    float* s = state.data();
    while (n > 0) {
        unsigned long const m = std::min(n, capacity);
        for (unsigned int j = 0; j < order; ++j)
            w[j] = s[order - 1 - j];
        // The piece is copied before the first output is written, so out may be the same buffer as
        // in.
        std::copy(in, in + m, w + order);
        float const* h = reversedTaps.data();
        for (unsigned long i = 0; i < m; ++i)
            out[i] = dotProduct(h, w + i, taps);
        // Also right for pieces shorter than the history: with order 3 and m = 1, work holds s2 s1
        // s0 x, and the state becomes x s0 s1 s2.
        for (unsigned int k = 0; k <= order; ++k)
            s[k] = w[order + m - 1 - k];
        in += m;
        out += m;
        n -= m;
    }
}

// Smallest power of two that holds the given points: 612 gives 1024, and 0 or 1 gives 1.
unsigned int fftSizeFor(unsigned int points)
{
    unsigned int size = 1;
    // The cap ends the doubling at 2^31; one more step would wrap the unsigned size to 0, and the
    // loop would never finish.
    while (size < points && size < (1u << 31))
        size *= 2;
    return size;
}

}  // namespace

// ---------------------------------------------------------------------------

FIRTimeDomainFilter::FIRTimeDomainFilter(unsigned int n)
{
    order = n;
    resize();
}

// History survives a change of order: the state is newest first, so shrinking drops the oldest
// inputs and growing adds zeros as older ones.
void FIRTimeDomainFilter::resize()
{
    taps.resize(order + 1, 0.0f);
    state.resize(order + 1, 0.0f);
    reverseTaps(taps, reversedTaps);
    work.assign(order + std::max(buffersize, 1u), 0.0f);
}

void FIRTimeDomainFilter::Process(float* out, float* in, unsigned long n)
{
    directConvolve(reversedTaps, state, work, out, in, n);
}

// Reads order + 1 floats from c. The input history stays, so the next output already applies the
// new taps to old samples.
void FIRTimeDomainFilter::SetCoefficients(float* c)
{
    std::copy(c, c + order + 1, taps.begin());
    reverseTaps(taps, reversedTaps);
}

// The cast is unchecked: other must be a FIRTimeDomainFilter. With different orders the shared
// front part is copied, which is the most recent inputs.
void FIRTimeDomainFilter::SetState(tarnodsp::Filter const& other)
{
    auto const& source = static_cast<FIRTimeDomainFilter const&>(other).state;
    std::size_t const count = std::min(source.size(), state.size());
    std::copy(source.begin(), source.begin() + count, state.begin());
}

void FIRTimeDomainFilter::SetOrder(unsigned int n)
{
    order = n;
    resize();
}

void FIRTimeDomainFilter::ClearTaps()
{
    std::fill(taps.begin(), taps.end(), 0.0f);
    std::fill(reversedTaps.begin(), reversedTaps.end(), 0.0f);
}

// v is not resized and must already hold order + 1 elements.
void FIRTimeDomainFilter::GetCoefficients(std::vector<float>& v) const
{
    std::copy(taps.begin(), taps.end(), v.begin());
}

void FIRTimeDomainFilter::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    work.assign(order + std::max(n, 1u), 0.0f);
}

void FIRTimeDomainFilter::Clear()
{
    std::fill(state.begin(), state.end(), 0.0f);
}

// ---------------------------------------------------------------------------

FIRFilter::FIRFilter(unsigned int n, tarnodsp::Filter::FIRImplementation method)
    : implementation(method), fftSize(0), tapsChanged(true), ringLength(0), readPosition(0), writePosition(0)
{
    order = n;
    resize();
    std::fill(taps.begin(), taps.end(), 0.0f);
    std::fill(state.begin(), state.end(), 0.0f);
    reverseTaps(taps, reversedTaps);
    if (implementation == FFTConvolution)
        computeFFTTaps();
}

FIRFilter::FIRFilter(FIRFilter const& other)
    : tarnodsp::Filter(other), implementation(other.implementation), fftSize(other.fftSize),
      fft(other.fft ? std::make_unique<tarnodsp::FFT<float>>(*other.fft) : nullptr),
      tapsChanged(other.tapsChanged), fftTaps(other.fftTaps), fftInput(other.fftInput),
      fftOutput(other.fftOutput), ringLength(other.ringLength), readPosition(other.readPosition),
      writePosition(other.writePosition), reversedTaps(other.reversedTaps), work(other.work)
{
}

FIRFilter& FIRFilter::operator=(FIRFilter const& other)
{
    if (this == &other)
        return *this;
    // The transform is owned through a unique_ptr and has to be cloned. Doing so before any member
    // changes leaves this filter intact if the clone throws.
    std::unique_ptr<tarnodsp::FFT<float>> copy =
        other.fft ? std::make_unique<tarnodsp::FFT<float>>(*other.fft) : nullptr;
    tarnodsp::Filter::operator=(other);
    implementation = other.implementation;
    fftSize = other.fftSize;
    fft = std::move(copy);
    tapsChanged = other.tapsChanged;
    fftTaps = other.fftTaps;
    fftInput = other.fftInput;
    fftOutput = other.fftOutput;
    ringLength = other.ringLength;
    readPosition = other.readPosition;
    writePosition = other.writePosition;
    reversedTaps = other.reversedTaps;
    work = other.work;
    return *this;
}

FIRFilter::~FIRFilter()
{
    freeFFTMemory();
}

void FIRFilter::sizeTimeDomainWork()
{
    work.assign(order + blockCapacity(), 0.0f);
}

void FIRFilter::resize()
{
    // The work space first: a size the transform rejects throws before the
    // taps change.
    if (implementation == FFTConvolution)
        initializeFFT();
    taps.resize(order + 1, 0.0f);
    reverseTaps(taps, reversedTaps);
    // The spectrum is computed after taps has its new length, because computeFFTTaps reads taps[0]
    // to taps[order].
    if (implementation == FFTConvolution) {
        computeFFTTaps();
    } else {
        state.resize(order + 1, 0.0f);
        sizeTimeDomainWork();
    }
}

void FIRFilter::initializeFFT()
{
    // The block is zero-padded to the FFT size, so any block up to the
    // capacity gives the linear convolution, and all order + 1 taps fit.
    unsigned int const capacity = blockCapacity();
    // A block of n samples through order + 1 taps gives n + order outputs. Order 100 and capacity
    // 512 need 612 points, so the transform has 1024 and the ring 1024 + 512 = 1536.
    unsigned int const size = fftSizeFor(order + capacity);
    // Build the transform first: a size it rejects throws before anything
    // of the working filter has changed.
    auto transform = std::make_unique<tarnodsp::FFT<float>>(size, 0.5f, static_cast<float>(size), 1.0f,
                                                           static_cast<float>(1.0 / size));
    unsigned int const length = size + capacity;

    // Keep the pending output: the ring is rotated so that it starts at the
    // read position.
    std::vector<float> ring(length, 0.0f);
    // The size check tells an output ring from a delay line, whose samples must not be played as
    // pending output. Slot k of the new ring is the output due k samples from now.
    if (ringLength > 0 && state.size() == ringLength) {
        unsigned int const keep = std::min(ringLength, length);
        for (unsigned int k = 0; k < keep; ++k)
            ring[k] = state[(readPosition + k) % ringLength];
    }
    freeFFTMemory();
    fft = std::move(transform);
    fftSize = size;
    ringLength = length;
    state.swap(ring);
    readPosition = 0;
    writePosition = 0;
    fftTaps.assign(size, std::complex<float>(0.0f, 0.0f));
    fftInput.assign(size, std::complex<float>(0.0f, 0.0f));
    fftOutput.assign(size, std::complex<float>(0.0f, 0.0f));
}

void FIRFilter::computeFFTTaps()
{
    if (!fft)
        return;
    // Zero-pads the taps to the transform size; the spectrum then replaces them in place.
    for (unsigned int k = 0; k < fftSize; ++k)
        fftTaps[k] = std::complex<float>(k <= order ? taps[k] : 0.0f, 0.0f);
    fft->process(fftTaps.data(), tarnodsp::FFT<float>::Forward);
    tapsChanged = false;
}

void FIRFilter::freeFFTMemory()
{
    fft.reset();
    std::vector<std::complex<float>>().swap(fftTaps);
    std::vector<std::complex<float>>().swap(fftInput);
    std::vector<std::complex<float>>().swap(fftOutput);
}

void FIRFilter::SetImplementationMethod(tarnodsp::Filter::FIRImplementation method)
{
    if (method == FFTConvolution && implementation != FFTConvolution) {
        // A delay line is no output ring: the new ring starts from silence.
        // A work space the transform refuses leaves the time-domain filter
        // as it was.
        implementation = FFTConvolution;
        // A ring length of 0 makes initializeFFT skip the carry-over of the old state.
        ringLength = 0;
        try {
            resize();
        } catch (...) {
            implementation = TimeDomain;
            throw;
        }
        return;
    }
    // Leaving FFT mode discards the pending output, since the ring cannot serve as input history.
    // When the method is unchanged this is skipped, and resize keeps the state.
    if (method != implementation) {
        freeFFTMemory();
        fftSize = 0;
        ringLength = 0;
        state.assign(order + 1, 0.0f);
        readPosition = 0;
        writePosition = 0;
    }
    implementation = method;
    resize();
}

void FIRFilter::SetImplementationMethod(char const* name)
{
    SetImplementationMethod(tarnodsp::Filter::GetFIRImplementation(name));
}

void FIRFilter::SetOrder(unsigned int n)
{
    unsigned int const previous = order;
    order = n;
    try {
        resize();
    } catch (...) {
        order = previous;  // resize throws before anything else changed
        throw;
    }
}

void FIRFilter::SetCoefficients(float* c)
{
    std::copy(c, c + order + 1, taps.begin());
    std::reverse_copy(taps.begin(), taps.end(), reversedTaps.begin());
    // The transform is left to processFFTPiece, so several tap changes between blocks cost one
    // transform.
    tapsChanged = true;
}

void FIRFilter::ClearTaps()
{
    std::fill(taps.begin(), taps.end(), 0.0f);
    std::fill(reversedTaps.begin(), reversedTaps.end(), 0.0f);
    tapsChanged = true;
}

void FIRFilter::Clear()
{
    std::fill(state.begin(), state.end(), 0.0f);
}

void FIRFilter::SetState(tarnodsp::Filter const& other)
{
    // In FFT mode nothing is taken from other: the pending output is dropped and the ring restarts
    // at 0.
    if (implementation == FFTConvolution) {
        Clear();
        readPosition = 0;
        writePosition = 0;
        return;
    }
    auto const& source = static_cast<FIRFilter const&>(other).state;
    std::size_t const count = std::min(source.size(), state.size());
    std::copy(source.begin(), source.begin() + count, state.begin());
}

void FIRFilter::GetCoefficients(std::vector<float>& v) const
{
    std::copy(taps.begin(), taps.end(), v.begin());
}

void FIRFilter::SetMaxBlockSize(unsigned int n)
{
    if (implementation == TimeDomain) {
        buffersize = n;
        tapsChanged = true;
        sizeTimeDomainWork();
        return;
    }
    // With the same size and a transform in place, the buffers already fit, and the rebuild is
    // skipped.
    if (n == buffersize && fft)
        return;
    unsigned int const previous = buffersize;
    buffersize = n;
    try {
        initializeFFT();
    } catch (...) {
        buffersize = previous;
        throw;
    }
    // initializeFFT has zeroed fftTaps, so without this the filter would go silent.
    computeFFTTaps();
}

void FIRFilter::Process(float* out, float* in, unsigned long n)
{
    if (implementation == TimeDomain) {
        directConvolve(reversedTaps, state, work, out, in, n);
        return;
    }
    if (!fft)
        return;
    unsigned long const capacity = blockCapacity();
    while (n > 0) {
        // Longer blocks are cut to the capacity, because more samples would wrap around in the
        // circular convolution.
        unsigned long const m = std::min(n, capacity);
        processFFTPiece(out, in, m);
        out += m;
        in += m;
        n -= m;
    }
}

void FIRFilter::processFFTPiece(float* out, float const* in, unsigned long n)
{
    if (tapsChanged)
        computeFFTTaps();
    std::complex<float>* X = fftInput.data();
    std::complex<float>* Y = fftOutput.data();
    std::complex<float> const* H = fftTaps.data();
    for (unsigned long k = 0; k < n; ++k)
        X[k] = std::complex<float>(in[k], 0.0f);
    // The buffer still holds the previous piece's spectrum, so the tail has to be cleared each
    // time.
    for (unsigned int k = n; k < fftSize; ++k)
        X[k] = std::complex<float>(0.0f, 0.0f);
    fft->process(X, tarnodsp::FFT<float>::Forward);
    for (unsigned int k = 0; k < fftSize; ++k) {
        float const xr = X[k].real(), xi = X[k].imag(), hr = H[k].real(), hi = H[k].imag();
        Y[k] = std::complex<float>(xr * hr - xi * hi, hr * xi + hi * xr);
    }
    fft->process(Y, tarnodsp::FFT<float>::Inverse);

    // Overlap-add the n + order samples of the linear convolution at the
    // place of this piece's first output; the rest is rounding noise.
    float* ring = state.data();
    // With order 3 and n = 4, seven samples are added at slots 0 to 6. Slots 0 to 3 go out now,
    // and 4 to 6 wait for the next piece, which adds its own output from slot 4 on.
    unsigned int const added = std::min<unsigned int>(fftSize, static_cast<unsigned int>(n) + order);
    unsigned int position = writePosition;
    for (unsigned int k = 0; k < added; ++k) {
        ring[position] += Y[k].real();
        if (++position == ringLength)
            position = 0;
    }
    position = readPosition;
    for (unsigned long k = 0; k < n; ++k) {
        out[k] = ring[position];
        // A slot that has been read is zeroed, because later pieces add to it once the ring comes
        // round.
        ring[position] = 0.0f;
        if (++position == ringLength)
            position = 0;
    }
    readPosition = position;
    // Both positions meet after each piece, so the next one is added exactly where the leftover
    // tail begins.
    writePosition = position;
}

// ---------------------------------------------------------------------------

FadedFIRFilter::FadedFIRFilter(unsigned int n) : order(n)
{
    SetOrder(n);
}

// Both filters and the pending taps change together, so a set of n + 1 coefficients fits either
// filter.
void FadedFIRFilter::SetOrder(unsigned int n)
{
    order = n;
    firstFilter.SetOrder(n);
    secondFilter.SetOrder(n);
    pendingCoefficients.resize(n + 1, 0.0f);
}

void FadedFIRFilter::SetImplementationMethod(tarnodsp::Filter::FIRImplementation method)
{
    firstFilter.SetImplementationMethod(method);
    secondFilter.SetImplementationMethod(method);
}

void FadedFIRFilter::SetImplementationMethod(char const* name)
{
    firstFilter.SetImplementationMethod(name);
    secondFilter.SetImplementationMethod(name);
}

// ---------------------------------------------------------------------------

FadedFIRTimeDomainFilter::FadedFIRTimeDomainFilter(unsigned int n) : order(n)
{
    SetOrder(n);
}

void FadedFIRTimeDomainFilter::SetOrder(unsigned int n)
{
    order = n;
    firstFilter.SetOrder(n);
    secondFilter.SetOrder(n);
    // Coefficients already pending are kept up to the new length, and added ones are zero.
    pendingCoefficients.resize(n + 1, 0.0f);
}

}  // namespace Vorn
