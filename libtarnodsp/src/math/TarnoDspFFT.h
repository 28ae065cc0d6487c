#pragma once
// In-place radix-2 complex FFT of a fixed power-of-two size, and the bit-reversal
// table it permutes with.
//
// Every stage of a transform is multiplied by the direction's stage factor and
// the last stage once more by its final factor, so the result is
//   X[k] = s^(log2 N) * t * sum_n x[n] e^(-+2 pi i k n / N)
// (minus sign Forward, plus sign Inverse). With (0.5, N) forward and (1, 1/N)
// inverse a forward transform is unscaled and forward + inverse returns the input.
//
// Construction allocates (twiddles, table): not for the audio thread. process()
// allocates nothing and only reads the tables, so one object may serve several
// threads at once on different data.
#include "../TarnoDspException.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnodsp {

class BitReversal {
public:
    // size must be a power of two (1, 2, 4, ...).
    explicit BitReversal(unsigned int size);
    ~BitReversal();

    // Resizes the table (new entries 0) and rebuilds it.
    void SetSize(unsigned int size);
    // table[i] = i with its log2(size) low bits reversed, built by doubling.
    void initBitReverseTable();
    // Copies the size entries into dst, which must hold that many.
    void GetBitReverseTable(unsigned int* dst) const;

    unsigned int GetSize() const { return size; }
    std::vector<unsigned int> const& GetTable() const { return table; }
    unsigned int operator[](unsigned int i) const { return table[i]; }

private:
    std::vector<unsigned int> table;
    unsigned int size;
};

template <typename T>
class FFT {
public:
    enum FftTransform {
        Forward = 0,
        Inverse = 1,
    };

    // Largest supported size: 2^19 points.
    static constexpr unsigned int MaxLog2Size = 19;

    // size: 1 or 2^1 ... 2^19, anything else throws TarnoDspException
    // "FFT: size not power of 2". Allocates.
    FFT(unsigned int size, T forwardStage, T forwardFinal, T inverseStage, T inverseFinal)
        : bitReversal(2),
          size_(size),
          log2Size_(0),
          forwardStage_(forwardStage),
          forwardFinal_(forwardFinal),
          inverseStage_(inverseStage),
          inverseFinal_(inverseFinal)
    {
        if (size != 1) {
            unsigned int k = 1;
            while (k <= MaxLog2Size && (1u << k) != size)
                ++k;
            if (k > MaxLog2Size)
                throw TarnoDspException("FFT: size not power of 2", __FILE__, __LINE__);
            log2Size_ = k;
        }
        if (size == 1) {
            bitReversal.SetSize(1);
            return;
        }
        unsigned int const half = size / 2;
        twiddles_.assign(half, std::complex<T>(0, 0));
        bitReversal.SetSize(size);
        std::vector<unsigned int> rev(bitReversal.GetTable());
        float const f = 1.0f / static_cast<float>(half);
        for (unsigned int b = 0; b < half; ++b) {
            float const angle = (static_cast<float>(rev[2 * b]) * 3.1415927f) * f;
            twiddles_[b] = std::complex<T>(static_cast<T>(std::cos(angle)), static_cast<T>(-std::sin(angle)));
        }
        // The final permutation as a list of exchanges, read in order.
        for (unsigned int j = 0; j < size; ++j)
            if (rev[j] < j)
                swaps_.emplace_back(j, rev[j]);
    }

    unsigned int GetSize() const { return size_; }
    unsigned int GetLog2Size() const { return log2Size_; }

    // Transforms the N points at data in place; the result is in natural order.
    // Real-time safe.
    void process(std::complex<T>* data, FftTransform direction) const;

private:
    BitReversal bitReversal;
    unsigned int size_;
    unsigned int log2Size_;
    std::vector<std::complex<T>> twiddles_;
    std::vector<std::pair<unsigned int, unsigned int>> swaps_;
    T forwardStage_;
    T forwardFinal_;
    T inverseStage_;
    T inverseFinal_;
};

// The transform is compiled once, in TarnoDspFFT.cpp, for float.
extern template class FFT<float>;

}  // namespace tarnodsp
