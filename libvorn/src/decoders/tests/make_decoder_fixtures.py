#!/usr/bin/python3
"""Writes the transaural filter sets used by the decoder tests (data/ beside this
script), byte by byte in the SDIF layout (big-endian header, ASCII type and
name-value chunks, one HRTF frame per point). No SDIF library is used.

Every set cancels a known synthetic loudspeaker-to-ear path, written in the
test as well:
  symmetric path   Hi = 1, Hc = 0.5 z^-40 (both sides);
  asymmetric path  HLL = 1, HRR = 0.8, HLR = 0.5 z^-40, HRL = 0.4 z^-44
(first letter the loudspeaker, second the ear). Inverses of recursive forms are
truncated impulse responses computed with scipy.signal.lfilter; the block-
recursive sets assume blocks of 32 samples (their loop carries one block).
"""
import os
import struct

import numpy as np
from scipy.signal import lfilter

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
FLOAT4, FLOAT8, CHAR = 0x0004, 0x0008, 0x0301
FIR_LENGTH = 512
BLOCK = 32

TYPES = ("1MTD XPOS {x, y, z}\n"
         "1MTD XAED {azimuth, elevation, distance}\n"
         "1MTD XITD {itd}\n"
         "1MTD XIIR {coefficients}\n"
         "1MTD XFIR {taps}\n"
         "1FTD HRTF {XPOS position; XAED direction; XITD itd; XIIR iir; XFIR fir;}\n")


def pad(n):
    return b"\0" * ((8 - n % 8) % 8)


def matrix(signature, rows, data_type=FLOAT4):
    """Positions and delays must be Float8; filters may be Float4."""
    if data_type == CHAR:
        body, nrow, ncol = rows, len(rows), 1
    else:
        nrow, ncol = len(rows), len(rows[0])
        code = ">d" if data_type == FLOAT8 else ">f"
        body = b"".join(struct.pack(code, float(v)) for row in rows for v in row)
    return signature.encode() + struct.pack(">III", data_type, nrow, ncol) + body + pad(len(body))


def frame(signature, stream_id, matrices):
    body = b"".join(matrices)
    return signature.encode() + struct.pack(">IdII", 16 + len(body), 0.0, stream_id, len(matrices)) + body


def text_chunk(signature, text):
    return frame(signature, 0xFFFFFFFD, [matrix(signature, text.encode() + b"\0", CHAR)])


def sdif_set(data_type, filter_type, channels, length, points):
    """points: list of (positions rows, itd, filters rows)."""
    pairs = [("TableName", "HrtfInfos"), ("Author", "decoder fixtures"), ("Owner", "Vorn tests"),
             ("Subject", "synthetic path"), ("Generated", "2026-01-01"), ("Copyright", "none"),
             ("SamplingRate", "44100"), ("DataType", data_type), ("FiltersType", filter_type),
             ("NumChannels", str(channels)), ("NumPoints", str(len(points))), ("FiltersLength", str(length)),
             ("MeasurementSet", "synthetic"), ("InterpolationSet", "none"), ("ITDExtracted", "1"),
             ("SpatialInterpolation", "0")]
    data = b"SDIF" + struct.pack(">iII", 8, 3, 1)
    data += text_chunk("1TYP", TYPES)
    data += text_chunk("1NVT", "".join("%s\t%s\n" % kv for kv in pairs))
    for i, (positions, itd, filters) in enumerate(points):
        kind = "XFIR" if filter_type == "FIR" else "XIIR"
        # FIR sets carry no interaural delay matrix (the reader refuses one).
        ms = [matrix("XPOS", positions, FLOAT8)]
        if filter_type != "FIR":
            ms.append(matrix("XITD", [[itd]], FLOAT8))
        data += frame("HRTF", i + 1, ms + [matrix(kind, filters)])
    return data


def delta(gain=1.0, delay=0):
    h = np.zeros(FIR_LENGTH)
    h[delay] = gain
    return h


def inverse(den, num=None):
    """Impulse response of num / den, truncated to FIR_LENGTH taps."""
    x = np.zeros(FIR_LENGTH)
    x[0] = 1.0
    return lfilter([1.0] if num is None else num, den, x)


def poly(terms):
    """{delay: gain} -> polynomial coefficients in z^-1."""
    p = np.zeros(max(terms) + 1)
    for d, g in terms.items():
        p[d] += g
    return p


def identity_biquad(gain=1.0, stages=6):
    return [gain] + [0.0] * (4 * stages)


LEFT = [[-0.7071068, 0.7071068, 0.0]]
RIGHT = [[0.7071068, 0.7071068, 0.0]]
PAIR = [LEFT[0], RIGHT[0]]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)
    k = 1.0 / (2.0 * np.sqrt(2.0))
    # Symmetric path: Fsum = 1 / (2 sqrt2 (Hi + Hc)), Fdiff = 1 / (2 sqrt2 (Hi - Hc)).
    fsum = k * inverse(poly({0: 1.0, 40: 0.5}))
    fdiff = k * inverse(poly({0: 1.0, 40: -0.5}))
    write("shuffler_symmetric_fir.bin2trans", sdif_set(
        "BinauralToTransauralShufflerSymmetric", "FIR", 2, FIR_LENGTH, [(LEFT, 0.0, [fsum, fdiff])]))
    # Asymmetric shuffler on the symmetric path: f0 = 1, f1 = f2 = 1 / (2 (1 - c)), f3 = f4 = 1 / (2 (1 + c)).
    half_diff = 0.5 * inverse(poly({0: 1.0, 40: -0.5}))
    half_sum = 0.5 * inverse(poly({0: 1.0, 40: 0.5}))
    write("shuffler_asymmetric_fir.bin2trans", sdif_set(
        "BinauralToTransauralShufflerAsymmetric", "FIR", 5, FIR_LENGTH,
        [(PAIR, 0.0, [delta(), half_diff, half_diff, half_sum, half_sum])]))
    # Recursive symmetric: ITF z^-BLOCK = Hc, determinant 1.
    write("recursive_symmetric_fir.bin2trans", sdif_set(
        "BinauralToTransauralRecursiveSymmetric", "FIR", 2, FIR_LENGTH,
        [(LEFT, 0.0, [delta(0.5, 40 - BLOCK), delta()])]))
    # Recursive asymmetric: f0 = 1 / HLL, f1 = (HLR / HLL) z^BLOCK, f2 = 1 / HRR, f3 = (HRL / HRR) z^BLOCK.
    write("recursive_asymmetric_fir.bin2trans", sdif_set(
        "BinauralToTransauralRecursiveAsymmetric", "FIR", 4, FIR_LENGTH,
        [(PAIR, 0.0, [delta(), delta(0.5, 40 - BLOCK), delta(1.25), delta(0.5, 44 - BLOCK)])]))
    # The same with interaural filters whose loop gains 2.25 and 1.2: refused.
    write("recursive_symmetric_growing.bin2trans", sdif_set(
        "BinauralToTransauralRecursiveSymmetric", "FIR", 2, FIR_LENGTH,
        [(LEFT, 0.0, [delta(1.5, 40 - BLOCK), delta()])]))
    write("recursive_asymmetric_growing.bin2trans", sdif_set(
        "BinauralToTransauralRecursiveAsymmetric", "FIR", 4, FIR_LENGTH,
        [(PAIR, 0.0, [delta(), delta(0.5, 40 - BLOCK), delta(), delta(0.5, 44 - BLOCK)]),
         (PAIR, 0.0, [delta(), delta(0.8, 40 - BLOCK), delta(), delta(1.5, 44 - BLOCK)])]))
    # Feed-forward symmetric: Det = 1 / (1 - Hc^2), HLL = 1, HLR = Hc.
    det_sym = inverse(poly({0: 1.0, 80: -0.25}))
    write("feedforward_symmetric_fir.bin2trans", sdif_set(
        "BinauralToTransauralFeedForwardSymmetric", "FIR", 3, FIR_LENGTH,
        [(LEFT, 0.0, [det_sym, delta(), delta(0.5, 40)])]))
    # Asymmetric path: Det = 1 / (HLL HRR - HLR HRL) = 1 / (0.8 - 0.2 z^-84).
    det = inverse(poly({0: 0.8, 84: -0.2}))
    write("feedforward_asymmetric_fir.bin2trans", sdif_set(
        "BinauralToTransauralFeedForwardAsymmetric", "FIR", 5, FIR_LENGTH,
        [(PAIR, 0.0, [det, delta(), delta(0.4, 44), delta(0.5, 40), delta(0.8)])]))
    ll = 0.8 * det
    lr = -0.5 * np.concatenate([np.zeros(40), det[:-40]])
    rl = -0.4 * np.concatenate([np.zeros(44), det[:-44]])
    rr = det
    ls_points = [(PAIR, 0.0, [ll, lr, rl, rr])]
    write("leastsquares_fir.bin2trans", sdif_set("BinauralToTransauralLeastSquares", "FIR", 4, FIR_LENGTH, ls_points))
    # Binaural set for the per-sample recursive canceller: Hi = 1, Hc = 0.5 and an
    # interaural delay difference of 2 x 20 samples between the two points.
    itd = 20.0 / 44.1
    hi, hc = identity_biquad(), identity_biquad(0.5)
    write("binaural_pair.hrtf", sdif_set(
        "Binaural", "BiquadCells", 2, 25, [(LEFT, itd, [hi, hc]), (RIGHT, -itd, [hc, hi])]))
    # The same pair through two cells with poles near z = 1 (0.999 twice, then
    # 0.95) and zeros at 0.9, scaled to unit gain at 0 Hz: a loop that used to
    # keep circulating near 4e-29 when fed silence.
    cells = [1.0 / 40000.0, -1.8, 0.81, -1.998, 0.998001, -1.8, 0.81, -1.9, 0.9025] + [0.0] * 16
    near = [cells[0] * 0.5] + cells[1:]
    write("binaural_slow_poles.hrtf", sdif_set(
        "Binaural", "BiquadCells", 2, 25, [(LEFT, itd, [cells, near]), (RIGHT, -itd, [near, cells])]))

    # Pass-through biquad sets and refused sets.
    write("binaural_fir.hrtf", sdif_set("Binaural", "FIR", 2, FIR_LENGTH, [(LEFT, 0.0, [delta(), delta(0.5)])]))
    write("shuffler_symmetric_identity.bin2trans", sdif_set(
        "BinauralToTransauralShufflerSymmetric", "BiquadCells", 2, 25, [(LEFT, 0.0, [hi, hi])]))
    zero = identity_biquad(0.0)
    write("recursive_symmetric_identity.bin2trans", sdif_set(
        "BinauralToTransauralRecursiveSymmetric", "BiquadCells", 2, 25, [(LEFT, 0.0, [hi, hi])]))
    write("shuffler_asymmetric_identity.bin2trans", sdif_set(
        "BinauralToTransauralShufflerAsymmetric", "BiquadCells", 5, 25, [(PAIR, 0.0, [hi] * 5)]))
    write("shuffler_asymmetric_muted.bin2trans", sdif_set(
        "BinauralToTransauralShufflerAsymmetric", "BiquadCells", 5, 25, [(PAIR, 0.0, [zero] + [hi] * 4)]))
    write("shuffler_symmetric_26.bin2trans", sdif_set(
        "BinauralToTransauralShufflerSymmetric", "BiquadCells", 2, 26, [(LEFT, 0.0, [[1.0] + [0.0] * 25] * 2)]))
    write("leastsquares_5filters.bin2trans", sdif_set(
        "BinauralToTransauralLeastSquares", "FIR", 5, FIR_LENGTH, [(PAIR, 0.0, [delta()] * 5)]))
    write("feedforward_asymmetric_4filters.bin2trans", sdif_set(
        "BinauralToTransauralFeedForwardAsymmetric", "FIR", 4, FIR_LENGTH, [(PAIR, 0.0, [delta()] * 4)]))


if __name__ == "__main__":
    main()
