#!/usr/bin/python3
"""Writes the SDIF and coll fixtures of the HRTF module tests, byte by byte from the
SDIF layout (big-endian general header, ASCII chunks and frames of typed matrices).
Nothing here uses an SDIF library. Run from anywhere; files go to data/ beside it.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

FLOAT4, FLOAT8, INT2, INT4, CHAR = 0x0004, 0x0008, 0x0102, 0x0104, 0x0301
FMT = {FLOAT4: ">f", FLOAT8: ">d", INT2: ">h", INT4: ">i", CHAR: ">B"}


def pad(n):
    return b"\0" * ((8 - n % 8) % 8)


def matrix(signature, rows, data_type=FLOAT8, shape=None):
    """rows: list of lists of numbers (or a bytes text for Char). shape overrides (rows, columns)."""
    if data_type == CHAR:
        body = rows
        nrow, ncol = len(body), 1
    else:
        nrow = len(rows)
        ncol = len(rows[0]) if rows else 0
        body = b"".join(struct.pack(FMT[data_type], v) for row in rows for v in row)
    if shape:
        nrow, ncol = shape
    return signature.encode() + struct.pack(">III", data_type, nrow, ncol) + body + pad(len(body))


def frame(signature, stream_id, matrices, time=0.0, size=None):
    body = b"".join(matrices)
    if size is None:
        size = 16 + len(body)
    return signature.encode() + struct.pack(">IdII", size, time, stream_id, len(matrices)) + body


def general_header():
    return b"SDIF" + struct.pack(">iII", 8, 3, 1)


def text_chunk(signature, text):
    raw = text.encode() + b"\0"
    return frame(signature, 0xFFFFFFFD, [matrix(signature, raw, CHAR)])


TYPES = ("1MTD XPOS {x, y, z}\n"
         "1MTD XAED {azimuth, elevation, distance}\n"
         "1MTD XITD {itd}\n"
         "1MTD XIIR {coefficients}\n"
         "1MTD XFIR {taps}\n"
         "1MTD XNOT {anything}\n"
         "1FTD HRTF {XPOS position; XAED direction; XITD itd; XIIR iir; XFIR fir; XNOT other;}\n")


def header_pairs(**overrides):
    pairs = [("TableName", "HrtfInfos"), ("Author", "fixture script"), ("Owner", "Vorn tests"),
             ("Subject", "dummy head"), ("Generated", "2026-01-01"), ("Copyright", "none"),
             ("SamplingRate", "44100"), ("DataType", "Binaural"), ("FiltersType", "BiquadCells"),
             ("NumChannels", "2"), ("NumPoints", "2"), ("FiltersLength", "25"),
             ("MeasurementSet", "fixtures"), ("InterpolationSet", "none"), ("ITDExtracted", "1"),
             ("SpatialInterpolation", "0")]
    out = []
    for k, v in pairs:
        if k in overrides:
            if overrides[k] is None:
                continue
            v = overrides[k]
        out.append((k, v))
    return out


def sdif_file(frames, pairs=None, types=TYPES, extra_tables=()):
    data = general_header()
    if types:
        data += text_chunk("1TYP", types)
    for table in extra_tables:
        data += text_chunk("1NVT", "".join("%s\t%s\n" % kv for kv in table))
    if pairs is not None:
        data += text_chunk("1NVT", "".join("%s\t%s\n" % kv for kv in pairs))
    return data + b"".join(frames)


def filters(seed, channels=2, length=25, cells=True):
    """seed + 0.01 c + 0.001 i; as biquad cells (gain, then b1 b2 a1 a2 each) the poles
    a1 and a2 are a tenth of that, so every cell is stable (|a| < 0.5)."""
    def value(c, i):
        v = seed + 0.01 * c + 0.001 * i
        return round(0.1 * v if cells and i >= 1 and (i - 1) % 4 >= 2 else v, 6)
    return [[value(c, i) for i in range(length)] for c in range(channels)]


def hrtf_frame(stream_id, aed=None, xpos=None, itd=None, iir=None, fir=None, extra=()):
    ms = []
    if aed is not None:
        ms.append(matrix("XAED", aed))
    if xpos is not None:
        ms.append(matrix("XPOS", xpos))
    if itd is not None:
        ms.append(matrix("XITD", [[itd]]))
    if iir is not None:
        ms.append(iir if isinstance(iir, bytes) else matrix("XIIR", iir))
    if fir is not None:
        ms.append(fir if isinstance(fir, bytes) else matrix("XFIR", fir))
    ms.extend(extra)
    return frame("HRTF", stream_id, ms)


def two_points(**kw):
    """The reference set: IDs 2 then 1, XAED (90, 0, 1) for ID 2 and (0, 0, 1) for ID 1."""
    f2 = hrtf_frame(2, aed=[[90.0, 0.0, 1.0]], itd=0.5, iir=matrix("XIIR", filters(2.0), FLOAT4))
    f1 = hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], itd=-0.25, iir=filters(1.0))
    return [f2, f1]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def write_coll_corpus():
    """The coll fuzz seed: 34 rows of 26 values (a symmetric transaural set), every
    cell stable, from a fixed linear congruential sequence."""
    state = 12345

    def uniform(low, high):
        nonlocal state
        state = (1103515245 * state + 12345) % 2 ** 31
        return low + (high - low) * state / 2 ** 31

    lines = []
    for row in range(1, 35):
        values = [uniform(-1.0, 1.0), uniform(0.2, 1.0)]
        for _ in range(6):
            values += [uniform(-1.0, 1.0), uniform(-0.9, 0.9), uniform(-0.9, 0.9), uniform(-0.9, 0.9)]
        lines.append("%d, %s;" % (row, " ".join("%.6f" % v for v in values)))
    path = os.path.join(os.path.dirname(HERE), "..", "fuzz", "coll_corpus", "pairs.coll")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    os.makedirs(HERE, exist_ok=True)
    # ---- sets that load
    write("two_points.hrtf", sdif_file(two_points(), header_pairs()))
    other = frame("1FQ0", 7, [matrix("1FQ0", [[440.0, 1.0, 0.0, 0.0]])])
    f2, f1 = two_points()
    write("with_other_frame.hrtf", sdif_file([f2, other, f1], header_pairs()))
    write("unknown_matrix.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], iir=filters(1.0), extra=[matrix("XNOT", [[1.0, 2.0, 3.0]], FLOAT4)]),
         hrtf_frame(2, xpos=[[1.0, 0.0, 0.0]], iir=filters(2.0))], header_pairs()))
    write("numpoints_suffix.hrtf", sdif_file(two_points(), header_pairs(NumPoints="2abc")))
    write("transposed_filters.hrtf", sdif_file(
        # 25 x 2, filled so that reading it row after row gives the stable cells of filters(1.0).
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], iir=[[sum(filters(1.0), [])[2 * i + c] for c in range(2)]
                                                   for i in range(25)]),
         hrtf_frame(2, aed=[[90.0, 0.0, 1.0]], iir=filters(2.0))], header_pairs()))
    write("duplicate_id.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], itd=0.1, iir=filters(1.0)),
         hrtf_frame(1, aed=[[30.0, 0.0, 1.0]], itd=0.2, iir=filters(3.0))], header_pairs()))
    write("int_filters.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], iir=matrix("XIIR", [[0 if i >= 1 and (i - 1) % 4 >= 2 else c * 25 + i for i in range(25)]
                                                          for c in range(2)], INT2)),
         hrtf_frame(2, aed=[[0.0, 0.0, 1.0]], iir=filters(2.0))], header_pairs()))
    write("fir.hrtf", sdif_file(
        [hrtf_frame(1, xpos=[[0.0, 1.0, 0.0]], fir=filters(0.5, 2, 8, cells=False)),
         hrtf_frame(2, xpos=[[1.0, 0.0, 0.0]], fir=filters(0.7, 2, 8, cells=False))],
        header_pairs(FiltersType="FIR", FiltersLength="8")))
    write("two_tables.hrtf", sdif_file(two_points(), header_pairs(),
                                       extra_tables=[[("TableName", "Other"), ("Key", "value")]]))
    # Header texts with format directives are plain data.
    write("format_text.hrtf", sdif_file(two_points(), header_pairs(Owner="%s%n%x%s", Subject="100% %d")))
    # Near-field set: points at 0.2, 0.5 and 1 m.
    write("compensation.near", sdif_file(
        [hrtf_frame(i + 1, xpos=[[0.0, d, 0.0]], iir=filters(0.1 * (i + 1))) for i, d in enumerate([0.2, 0.5, 1.0])],
        header_pairs(DataType="NearfieldCompensationFilter", NumPoints="3")))
    # Transaural sets.
    pairs5 = header_pairs(DataType="BinauralToTransauralShufflerAsymmetric", NumChannels="5", NumPoints="3")
    write("asym.bin2trans", sdif_file(
        [hrtf_frame(i + 1, xpos=[[-1.0, 1.0 + i, 0.0], [1.0, 1.0 + i, 0.0]], itd=0.0, iir=filters(i, 5))
         for i in range(3)], pairs5))
    write("sym.bin2trans", sdif_file(
        [hrtf_frame(i + 1, aed=[[-10.0 * (i + 1), 0.0, 1.0]], iir=filters(i)) for i in range(3)],
        header_pairs(DataType="BinauralToTransauralShufflerSymmetric", NumPoints="3")))

    # The one deliberately unstable set: point 2 (azimuth 90), right ear, third cell
    # with a2 = 1.2; every other cell as in two_points.hrtf.
    unstable = filters(2.0)
    unstable[1][1 + 4 * 2 + 3] = 1.2
    write("unstable.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], itd=-0.25, iir=filters(1.0)),
         hrtf_frame(2, aed=[[90.0, 0.0, 1.0]], itd=0.5, iir=unstable)], header_pairs()))
    write_coll_corpus()

    # ---- broken sets, each with the one fault its name says
    write("not_sdif.hrtf", b"this is not an sdif file\n")
    write("no_author.hrtf", sdif_file(two_points(), header_pairs(Author=None)))
    write("no_table.hrtf", sdif_file(two_points(), None))
    write("negative_points.hrtf", sdif_file(two_points(), header_pairs(NumPoints="-3")))
    write("id_zero.hrtf", sdif_file([hrtf_frame(0, aed=[[0.0, 0.0, 1.0]], iir=filters(1.0))], header_pairs()))
    write("id_too_big.hrtf", sdif_file([hrtf_frame(3, aed=[[0.0, 0.0, 1.0]], iir=filters(1.0))], header_pairs()))
    write("frame_count.hrtf", sdif_file(two_points(), header_pairs(NumPoints="3")))
    write("xpos_two_rows.hrtf", sdif_file(
        [hrtf_frame(1, xpos=[[0.0, 1.0, 0.0], [1.0, 0.0, 0.0]], iir=filters(1.0))], header_pairs(NumPoints="1")))
    write("xpos_float4.hrtf", sdif_file(
        [frame("HRTF", 1, [matrix("XPOS", [[0.0, 1.0, 0.0]], FLOAT4)])], header_pairs(NumPoints="1")))
    write("xaed_two_rows.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0], [10.0, 0.0, 1.0]])], header_pairs(NumPoints="1")))
    write("xaed_two_columns.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0]])], header_pairs(NumPoints="1")))
    write("itd_shape.hrtf", sdif_file(
        [frame("HRTF", 1, [matrix("XITD", [[0.1], [0.2]])])], header_pairs(NumPoints="1")))
    write("filter_size.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], iir=filters(1.0, 2, 24))], header_pairs(NumPoints="1")))
    write("fir_with_itd.hrtf", sdif_file(
        [hrtf_frame(1, xpos=[[0.0, 1.0, 0.0]], itd=0.1, fir=filters(0.5, 2, 8, cells=False))],
        header_pairs(FiltersType="FIR", FiltersLength="8", NumPoints="1")))
    write("fir_with_iir.hrtf", sdif_file(
        [hrtf_frame(1, xpos=[[0.0, 1.0, 0.0]], iir=filters(0.5, 2, 8))],
        header_pairs(FiltersType="FIR", FiltersLength="8", NumPoints="1")))
    write("biquad_with_fir.hrtf", sdif_file(
        [hrtf_frame(1, xpos=[[0.0, 1.0, 0.0]], fir=filters(0.5, cells=False))], header_pairs(NumPoints="1")))
    write("no_frames.hrtf", sdif_file([], header_pairs()))
    full = sdif_file(two_points(), header_pairs())
    write("truncated.hrtf", full[:-60])
    # A stream-ID number past the scanners' token limit, after the header table; the
    # entry the cut token leaves behind parses, so only the fatal report shows.
    write("long_stream_id.hrtf", sdif_file([], header_pairs()) +
          text_chunk("1IDS", " " + "7" * 1023 + "Xsrc:tree;\n") + b"".join(two_points()))
    write("undeclared_matrix.hrtf", sdif_file(
        [frame("HRTF", 1, [matrix("XZZZ", [[1.0]])]), two_points()[0]], header_pairs()))
    write("zero_points.hrtf", sdif_file([], header_pairs(NumPoints="0")))
    write("zero_length.hrtf", sdif_file(two_points(), header_pairs(FiltersLength="0")))
    write("zero_channels.hrtf", sdif_file(two_points(), header_pairs(NumChannels="0")))
    write("huge_counts.hrtf", sdif_file(two_points(), header_pairs(NumPoints="4000000000", NumChannels="65536",
                                                                     FiltersLength="4294967295")))
    write("huge_filters.hrtf", sdif_file(two_points(), header_pairs(FiltersLength="200000000")))
    write("huge_rows.hrtf", sdif_file(
        [frame("HRTF", 1, [matrix("XPOS", [[0.0, 1.0, 0.0]], FLOAT8, shape=(0x7FFFFFFF, 3))])],
        header_pairs(NumPoints="1")))
    # A position that is not a number, from an XAED angle and from an XPOS beyond the float range.
    write("nan_position.hrtf", sdif_file(
        [hrtf_frame(1, aed=[[0.0, 0.0, 1.0]], iir=filters(1.0)),
         hrtf_frame(2, aed=[[float("nan"), 0.0, 1.0]], iir=filters(2.0))], header_pairs()))
    write("huge_position.hrtf", sdif_file(
        [hrtf_frame(1, xpos=[[1e300, 0.0, 0.0]], iir=filters(1.0)),
         hrtf_frame(2, aed=[[0.0, 0.0, 1.0]], iir=filters(2.0))], header_pairs()))
    write("nan_position.bin2trans", sdif_file(
        [hrtf_frame(i + 1, xpos=[[-1.0, 1.0 + i, 0.0], [1.0, float("nan") if i == 2 else 1.0 + i, 0.0]],
                    iir=filters(i, 5)) for i in range(3)],
        header_pairs(DataType="BinauralToTransauralShufflerAsymmetric", NumChannels="5", NumPoints="3")))
    # A symmetric-only transaural set (one-row XPOS) read by the asymmetric loader.
    write("one_row.bin2trans", sdif_file(
        [hrtf_frame(i + 1, xpos=[[-1.0, 1.0, 0.0]], iir=filters(i)) for i in range(2)],
        header_pairs(DataType="BinauralToTransauralShufflerAsymmetric")))
    write("empty_name_points.bin2trans", sdif_file([], header_pairs(NumPoints="0")))
    write("not_sdif.bin2trans", b"not sdif")
    write("wrong.near.hrtf", sdif_file(two_points(), header_pairs()))


if __name__ == "__main__":
    main()
