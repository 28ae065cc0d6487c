#pragma once
// In-place complex FFT of a fixed power-of-two size (radix-4 passes, one
// radix-2 pass when log2 N is odd), and the bit-reversal table it permutes with.
//
// The transform is scaled by the direction's stage factor once per radix-2
// stage and by its final factor once, folded into a single factor:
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
    FFT(unsigned int size, T forwardStage, T forwardFinal, T inverseStage, T inverseFinal);

    unsigned int GetSize() const { return size_; }
    unsigned int GetLog2Size() const { return log2Size_; }

    // Transforms the N points at data in place; the result is in natural order.
    // Real-time safe.
    void process(std::complex<T>* data, FftTransform direction) const;

    // Which butterflies process() runs: Automatic picks the 8-lane AVX2 ones
    // when the processor has them. Both forms give bit-identical results (same
    // operations in the same order, no fused multiply-add); the switch is
    // process-wide and exists so that tests can compare the two.
    enum class Kernels { Automatic, Scalar, Avx2 };
    static bool Avx2Available();
    static void ForceKernels(Kernels kernels);

private:
    // log2 of a supported size; throws for any other.
    static unsigned int checkedLog2(unsigned int size)
    {
        if (size == 1)
            return 0;
        unsigned int k = 1;
        while (k <= MaxLog2Size && (1u << k) != size)
            ++k;
        if (k > MaxLog2Size)
            throw TarnoDspException("FFT: size not power of 2", __FILE__, __LINE__);
        return k;
    }
    void processScalar(T* x, bool inverse) const;
    void processAvx2(T* x, bool inverse) const;

    BitReversal bitReversal;
    unsigned int size_;
    unsigned int log2Size_;
    // One radix-4 pass per pair of radix-2 stages (spans 2h and h, from the
    // largest down); a radix-2 pass first when log2 N is odd. Each radix-4
    // pass has three twiddles per group of 4h points, stored as three runs of
    // interleaved (re, im) values at twiddleOffsets_[pass].
    std::vector<T> twiddles_;
    std::vector<unsigned int> twiddleOffsets_;
    // The final permutation: exchanges for small sizes; from 64 points, the
    // bit reversal of the middle index bits, the outer three bits at each end
    // being reversed tile by tile (8 x 8 points) in the cache.
    std::vector<std::pair<unsigned int, unsigned int>> swaps_;
    std::vector<unsigned int> middleReversal_;
    // The stage factors folded into one per direction: s^(log2 N) * t.
    T forwardScale_;
    T inverseScale_;
};

// The transform is compiled once, in TarnoDspFFT.cpp, for float.
extern template class FFT<float>;

}  // namespace tarnodsp
