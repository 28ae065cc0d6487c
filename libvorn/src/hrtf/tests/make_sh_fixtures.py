#!/usr/bin/python3
"""Writes the spherical-harmonic HRTF set fixtures (".shb") of the HRTF and binaural
tests, byte by byte from the SDIF layout with the primitives of make_hrtf_fixtures.py.

The valid sets are the SH-domain filters of a rigid spherical head: each ear's
response is the one-pole/one-zero head-shadow filter of a sphere of radius 8.75 cm
(zero moving with the angle between the ear axis and the source) times the
spherical-head arrival delay, sampled on N bins; the ear responses of 240 nearly
uniform directions are fitted by least squares with complex Schmidt semi-normalised
harmonics (no Condon-Shortley phase, Y(l, -m) = (-1)^m conj Y(l, m)) up to order 2
(order 1 for the small set). The broken sets each carry the one fault their name says.
"""
import math
import os
import sys

import numpy as np
from scipy.special import lpmv

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_hrtf_fixtures import FLOAT4, FLOAT8, INT4, frame, general_header, matrix, text_chunk  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

RATE = 44100
RADIUS = 0.0875
SPEED = 340.0
BULK_DELAY = 24  # samples, so that the earliest ear still arrives after time 0

TYPES = ("1MTD XSHC {re, im}\n"
         "1MTD XNOT {anything}\n"
         "1FTD SHTF {XSHC coefficients; XNOT other;}\n")


def schmidt(l, m, colatitude, azimuth):
    """Complex Schmidt semi-normalised harmonic without the Condon-Shortley phase."""
    mu = abs(m)
    norm = math.sqrt((1.0 if mu == 0 else 2.0) * math.factorial(l - mu) / math.factorial(l + mu))
    # scipy's lpmv carries the Condon-Shortley phase; take it out again.
    p = (-1.0) ** mu * lpmv(mu, l, math.cos(colatitude))
    y = norm * p * np.exp(1j * mu * azimuth)
    return y if m >= 0 else (-1.0) ** mu * np.conj(y)


def harmonic_pairs(order, sorting="IncreasingDegrees"):
    out = []
    for l in range(order + 1):
        if sorting == "IncreasingDegrees":
            ms = list(range(-l, l + 1))
        else:  # l, -l, l-1, -(l-1), ..., 1, -1, 0
            ms = [v for k in range(l, 0, -1) for v in (k, -k)] + [0]
        out.extend((l, m) for m in ms)
    return out


def basis(order, direction):
    x, y, z = direction
    colatitude = math.acos(max(-1.0, min(1.0, z / math.sqrt(x * x + y * y + z * z))))
    azimuth = math.atan2(y, x)
    return np.array([schmidt(l, m, colatitude, azimuth) for l, m in harmonic_pairs(order)])


def direction(azimuth_deg, elevation_deg):
    """User convention (0 ahead, positive to the right, elevation up) to x right, y front, z up."""
    a, e = math.radians(azimuth_deg), math.radians(elevation_deg)
    return (math.sin(a) * math.cos(e), math.cos(a) * math.cos(e), math.sin(e))


def fibonacci_directions(n):
    golden = math.pi * (3.0 - math.sqrt(5.0))
    out = []
    for i in range(n):
        z = 1.0 - 2.0 * (i + 0.5) / n
        r = math.sqrt(1.0 - z * z)
        out.append((r * math.cos(golden * i), r * math.sin(golden * i), z))
    return out


def ear_spectrum(source, ear_axis, bins):
    """Full N-bin spectrum of one ear's impulse response on a rigid sphere."""
    cos_angle = float(np.dot(source, ear_axis))
    angle = math.acos(max(-1.0, min(1.0, cos_angle)))
    alpha = 1.05 + 0.95 * math.cos(angle / math.radians(150.0) * math.pi)
    if angle < math.pi / 2:
        delay = -RADIUS / SPEED * cos_angle
    else:
        delay = RADIUS / SPEED * (angle - math.pi / 2)
    w0 = SPEED / RADIUS
    k = np.arange(bins // 2 + 1)
    w = 2.0 * math.pi * k * RATE / bins
    shadow = (1.0 + 1j * alpha * w / (2.0 * w0)) / (1.0 + 1j * w / (2.0 * w0))
    response = shadow * np.exp(-1j * w * (delay + BULK_DELAY / RATE))
    impulse = np.fft.irfft(response, bins)  # a real ear response of N samples
    return np.fft.fft(impulse)


def fit_set(order, bins, directions):
    """Least-squares SH coefficients per ear: rows in IncreasingDegrees, N complex bins."""
    y = np.array([basis(order, d) for d in directions])
    out = []
    for ear_axis in ((-1.0, 0.0, 0.0), (1.0, 0.0, 0.0)):
        spectra = np.array([ear_spectrum(d, ear_axis, bins) for d in directions])
        coefficients, *_ = np.linalg.lstsq(y, spectra, rcond=None)
        out.append(coefficients.astype(np.complex64))
    return out


def sh_matrix(coefficients, order, sorting="IncreasingDegrees", data_type=FLOAT4, drop_columns=0):
    index = {pair: i for i, pair in enumerate(harmonic_pairs(order))}
    rows = []
    for pair in harmonic_pairs(order, sorting):
        c = coefficients[index[pair]]
        row = []
        for value in c:
            row.extend((float(value.real), float(value.imag)))
        rows.append(row[:len(row) - drop_columns] if drop_columns else row)
    return matrix("XSHC", rows, data_type)


def header(order, bins, points, **overrides):
    pairs = [("TableName", "HrtfInfos"), ("Author", "fixture script"), ("Owner", "Vorn tests"),
             ("Subject", "rigid sphere %s%n"), ("Generated", "2026-01-01"),
             ("Copyright", "free for any use, " + "x" * 80), ("SamplingRate", str(RATE)),
             ("DataType", "Binaural"), ("FiltersType", "SH_COEFF"), ("NumChannels", "2"),
             ("NumPoints", str(points)), ("FiltersLength", str(bins)),
             ("MeasurementSet", "spherical head model"), ("InterpolationSet", "none"),
             ("ITDExtracted", "0"), ("SpatialInterpolation", "1"), ("MaxOrder", str(order)),
             ("Normalization", "SchmidtSeminormalized3D"), ("Sorting", "IncreasingDegrees")]
    out = []
    for k, v in pairs:
        if k in overrides:
            if overrides[k] is None:
                continue
            v = overrides[k]
        out.append((k, v))
    return out


def shb_file(frames, pairs):
    data = general_header() + text_chunk("1TYP", TYPES)
    data += text_chunk("1NVT", "".join("%s\t%s\n" % kv for kv in pairs))
    return data + b"".join(frames)


def ear_frames(sets, order, **kw):
    return [frame("SHTF", ear + 1, [sh_matrix(sets[ear], order, **kw)]) for ear in range(2)]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)
    directions = fibonacci_directions(240)
    order, bins = 2, 128
    head = fit_set(order, bins, directions)
    small = fit_set(1, 64, directions)

    # ---- sets that load
    write("sh_head.shb", shb_file(ear_frames(head, order), header(order, bins, 240)))
    write("sh_head_order1.shb", shb_file(ear_frames(small, 1), header(1, 64, 240)))
    # The same set in the other row order and in Float8, right ear first, with a frame
    # and a matrix of other kinds that the reader skips.
    other = frame("1FQ0", 7, [matrix("1FQ0", [[440.0, 1.0, 0.0, 0.0]])])
    right = frame("SHTF", 2, [matrix("XNOT", [[1.0, 2.0]]),
                              sh_matrix(head[1], order, "AlternateDegrees", FLOAT8)])
    left = frame("SHTF", 1, [sh_matrix(head[0], order, "AlternateDegrees", FLOAT8)])
    write("sh_head_alternate.shb", shb_file([right, other, left],
                                            header(order, bins, 240, Sorting="AlternateDegrees")))
    # Read, but refused by the panner.
    write("sh_unnormalized.shb", shb_file(ear_frames(head, order),
                                          header(order, bins, 240, Normalization="Unnormalized")))
    write("sh_nearfield_type.shb", shb_file(ear_frames(head, order),
                                            header(order, bins, 240, DataType="NearfieldCompensationFilter")))

    # Reference values for the reader: "ear l m bin re im" of a few coefficients.
    with open(os.path.join(HERE, "sh_head_coefficients.txt"), "w") as f:
        index = {pair: i for i, pair in enumerate(harmonic_pairs(order))}
        for ear in range(2):
            for l, m in ((0, 0), (1, -1), (1, 1), (2, -2), (2, 1)):
                for k in (0, 5, 64, 100):
                    v = head[ear][index[(l, m)]][k]
                    f.write("%d %d %d %d %.9g %.9g\n" % (ear + 1, l, m, k, v.real, v.imag))

    # ---- broken sets
    good = ear_frames(head, order)
    write("not_sdif.shb", b"not an sdif file\n")
    write("sh_no_order.shb", shb_file(good, header(order, bins, 240, MaxOrder=None)))
    write("sh_fir_type.shb", shb_file(good, header(order, bins, 240, FiltersType="FIR")))
    write("sh_order_too_big.shb", shb_file(good, header(33, bins, 240)))
    write("sh_negative_order.shb", shb_file(good, header(-1, bins, 240)))
    write("sh_bad_normalization.shb", shb_file(good, header(order, bins, 240, Normalization="Schmidt")))
    write("sh_bad_sorting.shb", shb_file(good, header(order, bins, 240, Sorting="ACN")))
    write("sh_three_channels.shb", shb_file(good, header(order, bins, 240, NumChannels="3")))
    write("sh_bins_not_pow2.shb", shb_file(good, header(order, 100, 240)))
    write("sh_one_bin.shb", shb_file(good, header(order, 1, 240)))
    write("sh_huge.shb", shb_file(good, header(32, 1 << 19, 240)))
    write("sh_ear_three.shb", shb_file([good[0], frame("SHTF", 3, [sh_matrix(head[1], order)])],
                                       header(order, bins, 240)))
    # The right ear's frame holds only a matrix of another kind, as large as the missing one.
    filler = [[1.0] * (2 * bins) for _ in range(9)]
    write("sh_missing_right.shb", shb_file([good[0], frame("SHTF", 2, [matrix("XNOT", filler, FLOAT4)])],
                                           header(order, bins, 240)))
    write("sh_wrong_shape.shb", shb_file([good[0], frame("SHTF", 2, [sh_matrix(head[1], order, drop_columns=2)])],
                                         header(order, bins, 240)))
    ints = [[int(round(v.real * 100)) for v in row for _ in (0, 1)] for row in head[1]]
    write("sh_int_matrix.shb", shb_file([good[0], frame("SHTF", 2, [matrix("XSHC", ints, INT4)])],
                                        header(order, bins, 240)))
    nan = [row.copy() for row in head[1]]
    nan[3][7] = complex(float("nan"), 0.0)
    write("sh_nan.shb", shb_file([good[0], frame("SHTF", 2, [sh_matrix(np.array(nan), order)])],
                                 header(order, bins, 240)))
    full = shb_file(good, header(order, bins, 240))
    write("sh_truncated.shb", full[:-300])
    # Small declared sizes, so that only the missing frames are wrong.
    write("sh_no_frames.shb", shb_file([], header(0, 2, 240)))


if __name__ == "__main__":
    main()
