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

    // Further stages, span h = N/4, N/8, ..., 1: one twiddle per group of 2h
    // points, the twiddles in bit-reversed order so each stage reads them
    // sequentially; the last stage (h = 1) is scaled by the final factor too.
    // Two stages at a time where possible: each point is loaded and stored once
    // per pair of stages, and every point sees the same arithmetic as in two
    // separate passes.
    T const sign = inverse ? T(-1) : T(1);
    std::complex<T> const* w = twiddles_.data();
    unsigned int h = n / 4;
    while (h >= 1) {
        if (h >= 2) {
            // Stage h (groups g, twiddle w[g]) then stage h/2 (groups 2g and
            // 2g + 1, twiddles w[2g] and w[2g + 1]).
            unsigned int const q = h / 2;
            T const c1 = c;
            T const c2 = q == 1 ? c * t : c;
            unsigned int const groups = n / (2 * h);
            for (unsigned int g = 0; g < groups; ++g) {
                T const wr = w[g].real(), wi = sign * w[g].imag();
                T const w0r = w[2 * g].real(), w0i = sign * w[2 * g].imag();
                T const w1r = w[2 * g + 1].real(), w1i = sign * w[2 * g + 1].imag();
                T* pa = x + 2 * (2 * h * g);
                T* pb = pa + 2 * q;
                T* pc = pa + 2 * h;
                T* pd = pc + 2 * q;
                for (unsigned int j = 0; j < q; ++j) {
                    T const ar = pa[2 * j], ai = pa[2 * j + 1];
                    T const br = pb[2 * j], bi = pb[2 * j + 1];
                    T const cr = pc[2 * j], ci = pc[2 * j + 1];
                    T const dr = pd[2 * j], di = pd[2 * j + 1];
                    // stage h: (a, c) and (b, d) with w[g]
                    T const ucr = wr * cr - wi * ci, uci = wr * ci + wi * cr;
                    T const udr = wr * dr - wi * di, udi = wr * di + wi * dr;
                    T const a1r = (ar + ucr) * c1, a1i = (ai + uci) * c1;
                    T const c1r = (ar - ucr) * c1, c1i = (ai - uci) * c1;
                    T const b1r = (br + udr) * c1, b1i = (bi + udi) * c1;
                    T const d1r = (br - udr) * c1, d1i = (bi - udi) * c1;
                    // stage h/2: (a, b) with w[2g], (c, d) with w[2g + 1]
                    T const ubr = w0r * b1r - w0i * b1i, ubi = w0r * b1i + w0i * b1r;
                    T const udr2 = w1r * d1r - w1i * d1i, udi2 = w1r * d1i + w1i * d1r;
                    pa[2 * j] = (a1r + ubr) * c2;
                    pa[2 * j + 1] = (a1i + ubi) * c2;
                    pb[2 * j] = (a1r - ubr) * c2;
                    pb[2 * j + 1] = (a1i - ubi) * c2;
                    pc[2 * j] = (c1r + udr2) * c2;
                    pc[2 * j + 1] = (c1i + udi2) * c2;
                    pd[2 * j] = (c1r - udr2) * c2;
                    pd[2 * j + 1] = (c1i - udi2) * c2;
                }
            }
            c = c2;
            h /= 4;
        } else {
            // A single last stage, h = 1.
            c *= t;
            unsigned int const groups = n / 2;
            for (unsigned int g = 0; g < groups; ++g) {
                T const wr = w[g].real();
                T const wi = sign * w[g].imag();
                T* a = x + 4 * g;
                T* b = a + 2;
                T const ur = wr * b[0] - wi * b[1];
                T const ui = wr * b[1] + wi * b[0];
                T const pr = a[0], pi = a[1];
                a[0] = (pr + ur) * c;
                a[1] = (pi + ui) * c;
                b[0] = (pr - ur) * c;
                b[1] = (pi - ui) * c;
            }
            h = 0;
        }
    }

    for (auto const& pair : swaps_)
        std::swap(data[pair.first], data[pair.second]);
}

template class FFT<float>;

}  // namespace tarnodsp
