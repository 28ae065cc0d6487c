#include "TarnoDspFFT.h"

#include "../TarnoDspVectorUtils.h"

#include <utility>

namespace tarnodsp {

BitReversal::BitReversal(unsigned int size_) : table(size_, 0u), size(size_)
{
    initBitReverseTable();
}

BitReversal::~BitReversal() = default;

void BitReversal::SetSize(unsigned int size_)
{
    size = size_;
    table.resize(size, 0u);
    initBitReverseTable();
}

void BitReversal::initBitReverseTable()
{
    if (table.empty())
        return;
    table[0] = 0;
    if (size <= 1)
        return;
    for (unsigned int a = 1; a < size; a *= 2) {
        for (unsigned int i = 0; i < a; ++i) {
            unsigned int const v = table[i];
            table[i] = 2 * v;
            if (i + a < size)  // guards a size that is not a power of two
                table[i + a] = 2 * v + 1;
        }
    }
}

void BitReversal::GetBitReverseTable(unsigned int* dst) const
{
    Copy(dst, table.data(), size);
}

namespace {

// One radix-2 butterfly on the points at a and b: b turned by the twiddle
// (wr, wi), then sum and difference scaled by c.
template <typename T>
inline void butterfly(T* a, T* b, T wr, T wi, T c)
{
    T const ur = wr * b[0] - wi * b[1];
    T const ui = wr * b[1] + wi * b[0];
    T const pr = a[0], pi = a[1];
    a[0] = (pr + ur) * c;
    a[1] = (pi + ui) * c;
    b[0] = (pr - ur) * c;
    b[1] = (pi - ui) * c;
}

}  // namespace

template <typename T>
void FFT<T>::process(std::complex<T>* data, FftTransform direction) const
{
    bool const inverse = direction == Inverse;
    T const s = inverse ? inverseStage_ : forwardStage_;
    T const t = inverse ? inverseFinal_ : forwardFinal_;
    unsigned int const n = size_;
    T* x = reinterpret_cast<T*>(data);  // interleaved re, im

    if (n == 1) {
        x[0] *= t;
        x[1] *= t;
        return;
    }
    T c = s;
    if (n == 2)
        c = s * t;

    // First stage, span N/2: no twiddles.
    unsigned int const half = n / 2;
    for (unsigned int k = 0; k < half; ++k) {
        T* a = x + 2 * k;
        T* b = x + 2 * (k + half);
        T const ar = a[0], ai = a[1], br = b[0], bi = b[1];
        a[0] = (ar + br) * c;
        a[1] = (ai + bi) * c;
        b[0] = (ar - br) * c;
        b[1] = (ai - bi) * c;
    }

    // Further stages, one twiddle per group of 2h points, twiddles in
    // bit-reversed order so each stage reads them sequentially. The two last
    // stages (h = 2 and h = 1) have short groups and get loops of their own;
    // one butterfly serves every form.
    T const sign = inverse ? T(-1) : T(1);
    std::complex<T> const* w = twiddles_.data();
    for (unsigned int h = n / 4; h >= 4; h /= 2) {
        unsigned int const groups = n / (2 * h);
        for (unsigned int g = 0; g < groups; ++g) {
            T const wr = w[g].real();
            T const wi = sign * w[g].imag();
            T* p = x + 2 * (2 * h * g);
            T* q = p + 2 * h;
            for (unsigned int j = 0; j < h; ++j)
                butterfly(p + 2 * j, q + 2 * j, wr, wi, c);
        }
    }
    if (n >= 8) {  // h = 2: groups of 4 points
        unsigned int const groups = n / 4;
        for (unsigned int g = 0; g < groups; ++g) {
            T const wr = w[g].real();
            T const wi = sign * w[g].imag();
            T* p = x + 8 * g;
            for (unsigned int j = 0; j < 2; ++j)
                butterfly(p + 2 * j, p + 2 * j + 4, wr, wi, c);
        }
    }
    if (n >= 4) {  // h = 1, the last stage, also scaled by the final factor
        c *= t;
        unsigned int const groups = n / 2;
        for (unsigned int g = 0; g < groups; ++g) {
            T const wr = w[g].real();
            T const wi = sign * w[g].imag();
            butterfly(x + 4 * g, x + 4 * g + 2, wr, wi, c);
        }
    }

    for (auto const& pair : swaps_)
        std::swap(data[pair.first], data[pair.second]);
}

template class FFT<float>;

}  // namespace tarnodsp
