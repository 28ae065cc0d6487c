#!/usr/bin/python3
"""Builds the built-in KEMAR tables of the HRTF module from the MIT KEMAR
measurements that Debian ships with libmysofa1.

Writes
  libvorn/src/hrtf/VornHRTFKemarTable.inc        hrtf_2b_KEMAR_44100 (710 x 26)
  libvorn/src/hrtf/VornTransauralKemarColl.inc   hrtf_2bt_KEMAR_44100_coll (34 rows)
and prints the fit quality. See PROVENANCE.md beside this script.

Usage: make_kemar_tables.py [--sofa FILE] [--out DIR] [--jobs N]
"""
import argparse
import multiprocessing
import os
import sys

# One BLAS thread per worker: the fits run in parallel processes, and the output must not
# depend on how a threaded BLAS splits its sums.
for _v in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_v, "1")

import netCDF4
import numpy as np
from scipy import optimize, signal

FS = 44100
NFFT = 4096
RINGS = [(-40, 56), (-30, 60), (-20, 72), (-10, 72), (0, 72), (10, 72), (20, 72),
         (30, 60), (40, 56), (50, 45), (60, 36), (70, 24), (80, 12), (90, 1)]
OFFSETS = np.concatenate([[0], np.cumsum([n for _, n in RINGS])[:-1]]).astype(int)
NUM_POINTS = 710
CELLS = 6
KMAX = 0.995            # bound of the lattice (reflection) coefficients: keeps every cell stable
BETA = 0.01             # regularisation of the transaural inversion
BAND = (200.0, 16000.0)
NYQ = FS / 2.0
# Above 18 kHz the measurement (anti-aliasing roll-off of the recording, divided by the diffuse
# average) is not trusted: the target there is the measured response, but never more than the
# response's own level over 16-18 kHz.
HIGH_REF = (16000.0, 18000.0)
# Bounds that keep every cascade tame over the whole band, DC to half the sampling rate:
CAP_MARGIN_DB = 1.0     # cascade gain at most the row's target maximum plus this
CELL_CAP_DB = 24.0      # peak gain of any single fitted cell
RMAX = 0.99             # pole radius of any fitted cell (time constant about 100 samples)
CAP_W = 3.0             # weights of the three bounds (hinge penalties, per dB / per 0.001 of radius)
RADIUS_W = 30.0

# Rows of the built-in HRTF table whose values are fixed; kept verbatim.
GIVEN_FULL_ROWS = {
    0: "1, 0.695123, -0.212201, 0.929357, -0.434221, 0.289656, -1.15666, 0.912914, -0.817671, 0.701164, 0.842688, 0.77625, 0.69321, 0.797608, -1.79371, 0.932659, -1.77495, 0.916417, -1.96378, 0.966632, -1.93895, 0.941902, -1.72487, 0.969188, -1.71645, 0.96177",
    260: "1, 0.881109, -0.760996, 0.854612, -0.500832, -0.000605, 0.74246, 0.403935, 0.671141, 0.694576, -1.71744, 0.870072, -1.60933, 0.792904, 0.023922, 0.760937, -0.069385, 0.794253, -1.85054, 0.894213, -1.80282, 0.867075, -1.53623, 0.915451, -1.52605, 0.898456",
    709: "1, 0.65894, -1.52747, 0.612343, -1.52357, 0.583832, -0.218519, 0.423843, -0.334845, 0.643151, -1.10915, 0.726714, -1.2621, 0.793753, -1.46927, 0.910673, -1.44989, 0.85474, -1.74565, 0.947883, -1.73336, 0.937547, -1.95488, 0.960382, -1.93585, 0.940849",
}
# Rows of which only the delay and the gain are fixed.
GIVEN_DELAY_GAIN = {1: ("0.978714", "0.791516"), 55: ("1.02129", "0.593455"),
                    278: ("0.658456", "1.24471"), 314: ("1.34154", "0.155762")}
# Transaural rows (keys from 1): fixed gain and first cell, or fixed last cell.
GIVEN_TRANS_HEAD = {1: "0.452175 -1.527532 0.812195 -1.309838 0.639823",
                    2: "0.519291 -1.539807 0.848788 -1.461507 0.790633"}
GIVEN_TRANS_TAIL = {34: "-1.800356 0.983996 -1.799095 0.983329"}

FINE_F = np.fft.rfftfreq(NFFT, 1.0 / FS)
FIT_F = np.concatenate([np.geomspace(100.0, 20000.0, 180), np.linspace(20000.0, NYQ, 9)[1:]])
FIT_W = np.where((FIT_F >= BAND[0]) & (FIT_F <= BAND[1]), 1.0, 0.3)
CAP_F = np.linspace(0.0, NYQ, 513)       # DC to half the sampling rate, both ends included
EVAL_F = np.geomspace(BAND[0], BAND[1], 120)
HIGH_EVAL_F = np.geomspace(BAND[1], 21000.0, 30)


def smooth(mag, fraction):
    """Fractional-octave smoothing of a magnitude on FINE_F (power average), sampled at EVAL_F-like grids."""
    p = np.concatenate([[0.0], np.cumsum(mag ** 2)])
    def at(freqs):
        lo = np.searchsorted(FINE_F, freqs * 2.0 ** (-0.5 / fraction))
        hi = np.searchsorted(FINE_F, freqs * 2.0 ** (0.5 / fraction), side="right")
        hi = np.maximum(hi, lo + 1)
        return np.sqrt((p[hi] - p[lo]) / (hi - lo))
    return at


def bounded_target(mag):
    """The magnitude on FINE_F with everything above HIGH_REF[1] limited to the 16-18 kHz level."""
    sel = (FINE_F >= HIGH_REF[0]) & (FINE_F <= HIGH_REF[1])
    ref = np.sqrt(np.mean(mag[sel] ** 2))
    out = mag.copy()
    hi = FINE_F > HIGH_REF[1]
    out[hi] = np.minimum(out[hi], ref)
    return out, ref


def cell_response(cell, freqs):
    z = np.exp(-1j * 2 * np.pi * freqs / FS)
    b1, b2, a1, a2 = cell
    return (1 + b1 * z + b2 * z * z) / (1 + a1 * z + a2 * z * z)


def pole_radius(a1, a2):
    disc = a1 * a1 - 4 * a2
    return np.sqrt(max(a2, 0.0)) if disc < 0 else (abs(a1) + np.sqrt(disc)) / 2


def cascade_response(row, freqs):
    z = np.exp(-1j * 2 * np.pi * freqs / FS)
    h = np.full(len(freqs), row[0], dtype=complex)
    for c in range(CELLS):
        b1, b2, a1, a2 = row[1 + 4 * c: 5 + 4 * c]
        h *= (1 + b1 * z + b2 * z * z) / (1 + a1 * z + a2 * z * z)
    return h


def lattice_to_poly(k1, k2):
    return k1 * (1 + k2), k2


def poly_to_lattice(c1, c2):
    k2 = np.clip(c2, -KMAX, KMAX)
    k1 = np.clip(c1 / (1 + k2), -KMAX, KMAX)
    return k1, k2


def params_to_row(p, fixed_gain, fixed_cells):
    """p: [log gain] + 4 lattice values per free cell. fixed_cells: {cell index: (b1, b2, a1, a2)}."""
    i = 0
    if fixed_gain is None:
        gain = np.exp(p[0]); i = 1
    else:
        gain = fixed_gain
    row = [gain]
    for c in range(CELLS):
        if c in fixed_cells:
            row.extend(fixed_cells[c])
        else:
            b1, b2 = lattice_to_poly(p[i], p[i + 1])
            a1, a2 = lattice_to_poly(p[i + 2], p[i + 3])
            row.extend([b1, b2, a1, a2]); i += 4
    return np.array(row)


def equation_error_init(target_mag):
    """12th-order minimum-phase IIR by iterated, log-weighted equation error on the minimum-phase target."""
    n = 2 * CELLS
    full = np.concatenate([target_mag, target_mag[-2:0:-1]])
    cep = np.fft.ifft(np.log(np.maximum(full, 1e-9))).real
    fold = np.zeros(NFFT); fold[0] = 1; fold[1:NFFT // 2] = 2; fold[NFFT // 2] = 1
    hmin = np.exp(np.fft.fft(cep * fold))[: NFFT // 2 + 1]
    sel = np.searchsorted(FINE_F, FIT_F)
    h = hmin[sel]; w = 2 * np.pi * FIT_F / FS
    E = np.exp(-1j * np.outer(w, np.arange(n + 1)))
    a = np.concatenate([[1.0], np.zeros(n)])
    for _ in range(8):
        A = E @ a
        wt = FIT_W / (np.abs(h) * np.abs(A))
        M = np.hstack([E, -h[:, None] * E[:, 1:]]) * wt[:, None]
        rhs = h * wt
        x, *_ = np.linalg.lstsq(np.vstack([M.real, M.imag]), np.concatenate([rhs.real, rhs.imag]), rcond=None)
        b = x[: n + 1]; a = np.concatenate([[1.0], x[n + 1:]])
    def reflect(roots):
        r = roots.copy(); out = np.abs(r) > 1
        r[out] = 1 / np.conj(r[out]); return r
    zeros = reflect(np.roots(b)); poles = reflect(np.roots(a))
    return pair_roots(zeros), pair_roots(poles)


def pair_roots(roots):
    roots = sorted(roots, key=lambda r: (np.angle(r) if r.imag >= 0 else -np.angle(r)))
    comp = [r for r in roots if r.imag > 1e-9]
    real = sorted([r.real for r in roots if abs(r.imag) <= 1e-9])
    sections = [(-2 * r.real, abs(r) ** 2) for r in comp]
    for i in range(0, len(real) - 1, 2):
        sections.append((-(real[i] + real[i + 1]), real[i] * real[i + 1]))
    while len(sections) < CELLS:
        sections.append((0.0, 0.0))
    return sections[:CELLS]


def fit_cells(target_mag, fixed_gain=None, fixed_cells=None):
    """Fits gain + six cells to a magnitude on FINE_F; returns the row (gain, b1, b2, a1, a2 x 6)."""
    fixed_cells = fixed_cells or {}
    target_mag, ref = bounded_target(target_mag)
    goal = 20 * np.log10(smooth(target_mag, 6)(FIT_F))
    high = FIT_F > HIGH_REF[1]
    goal[high] = np.minimum(goal[high], 20 * np.log10(ref))
    cap = goal.max() + CAP_MARGIN_DB
    fixed_h = np.ones(len(FINE_F), complex)
    if fixed_cells:
        fr = [1.0] + [0.0] * (4 * CELLS)
        for c, v in fixed_cells.items():
            fr[1 + 4 * c: 5 + 4 * c] = v
        fixed_h = cascade_response(np.array(fr), FINE_F)
    init_mag = target_mag / np.maximum(np.abs(fixed_h), 1e-6)
    if fixed_gain is not None:
        init_mag = init_mag / fixed_gain
    zs, ps = equation_error_init(init_mag)
    free = [c for c in range(CELLS) if c not in fixed_cells]
    # Order the sections so that each free cell gets a zero pair and the pole pair nearest to it.
    ps_left = list(ps); cells = []
    for zsec in zs[: len(free)]:
        j = min(range(len(ps_left)), key=lambda q: abs(ps_left[q][0] - zsec[0]) + abs(ps_left[q][1] - zsec[1]))
        cells.append((zsec, ps_left.pop(j)))
    p0 = [] if fixed_gain is not None else [0.0]
    for (zb1, zb2), (pa1, pa2) in cells:
        p0.extend(poly_to_lattice(zb1, zb2)); p0.extend(poly_to_lattice(pa1, pa2))
    p0 = np.array(p0)
    lo = np.full(len(p0), -KMAX); hi = np.full(len(p0), KMAX)
    if fixed_gain is None:
        lo[0], hi[0] = -10, 10
        # start the gain where the level matches
        r0 = params_to_row(p0, None, fixed_cells)
        p0[0] = np.median(goal - 20 * np.log10(np.abs(cascade_response(r0, FIT_F)))) / 20 * np.log(10)
    p0 = np.clip(p0, lo + 1e-6, hi - 1e-6)

    def residual(p):
        row = params_to_row(p, fixed_gain, fixed_cells)
        fit = FIT_W * (20 * np.log10(np.abs(cascade_response(row, FIT_F)) + 1e-12) - goal)
        whole = 20 * np.log10(np.abs(cascade_response(row, CAP_F)) + 1e-12)
        over = [CAP_W * np.maximum(whole - cap, 0.0)]
        for c in free:
            cell = row[1 + 4 * c: 5 + 4 * c]
            peak = 20 * np.log10(np.abs(cell_response(cell, CAP_F)).max())
            over.append([CAP_W * max(peak - CELL_CAP_DB, 0.0),
                         RADIUS_W * 1000 * max(pole_radius(cell[2], cell[3]) - RMAX, 0.0)])
        return np.concatenate([fit] + [np.ravel(o) for o in over])

    best = None
    for start in (p0, np.where(np.arange(len(p0)) == 0, p0, 0.0) if fixed_gain is None else p0 * 0.0):
        sol = optimize.least_squares(residual, start, bounds=(lo, hi), method="trf", max_nfev=4000, x_scale=0.3)
        if best is None or sol.cost < best.cost:
            best = sol
    return params_to_row(best.x, fixed_gain, fixed_cells)


def quality(row, measured_mag):
    """Mean and median absolute third-octave-smoothed magnitude error in dB over the band."""
    fit = np.abs(cascade_response(np.asarray(row, float), FINE_F))
    e = np.abs(20 * np.log10(smooth(fit, 3)(EVAL_F)) - 20 * np.log10(smooth(measured_mag, 3)(EVAL_F)))
    return float(np.mean(e)), float(np.median(e))


def high_quality(row, measured_mag):
    """Above the band: mean absolute third-octave error against the bounded target from 16 to
    21 kHz, and over the whole range DC to fs/2 the cascade's maximum gain, its gain at fs/2
    and that gain relative to the cascade's maximum over 16-18 kHz (all dB)."""
    row = np.asarray(row, float)
    target, _ = bounded_target(measured_mag)
    fit = np.abs(cascade_response(row, FINE_F))
    e = np.abs(20 * np.log10(smooth(fit, 3)(HIGH_EVAL_F)) - 20 * np.log10(smooth(target, 3)(HIGH_EVAL_F)))
    h = 20 * np.log10(np.abs(cascade_response(row, CAP_F)))
    ref = 20 * np.log10(np.abs(cascade_response(row, np.linspace(HIGH_REF[0], HIGH_REF[1], 101))).max())
    return float(np.mean(e)), float(h.max()), float(h[-1]), float(h[-1] - ref)


def cell_bounds(row, fixed_cells=()):
    """Largest pole radius and largest single-cell peak gain (dB) over the fitted cells."""
    r, pk = 0.0, -np.inf
    for c in range(CELLS):
        if c in fixed_cells:
            continue
        cell = np.asarray(row[1 + 4 * c: 5 + 4 * c], float)
        r = max(r, pole_radius(cell[2], cell[3]))
        pk = max(pk, 20 * np.log10(np.abs(cell_response(cell, CAP_F)).max()))
    return r, pk


def poles_inside(row):
    for c in range(CELLS):
        a1, a2 = row[3 + 4 * c], row[4 + 4 * c]
        if np.any(np.abs(np.roots([1.0, a1, a2])) >= 1.0):
            return False
    return True


def mirror_row(k):
    ring = np.searchsorted(OFFSETS, k, side="right") - 1
    o, n = OFFSETS[ring], RINGS[ring][1]
    return o + (n - (k - o)) % n


def low_pass_itd(left, right):
    """Left-ear delay minus right-ear delay in ms, from the cross-correlation of the two
    responses below 1.5 kHz at 32 times the sampling rate."""
    b, a = signal.butter(4, 1500 / (FS / 2))
    up = 32
    lu = signal.resample_poly(signal.lfilter(b, a, left), up, 1)
    ru = signal.resample_poly(signal.lfilter(b, a, right), up, 1)
    xc = signal.correlate(lu, ru, "full")
    lag = np.argmax(xc) - (len(ru) - 1)
    return lag / up / FS * 1000.0


def cascade_impulse(row, n=512):
    """Impulse response of a gain and biquad cells (b1, b2, a1, a2), in float32 as the table holds them."""
    r = np.array([np.float32(v) for v in row], dtype=float)
    sos = [[1.0, r[1 + 4 * c], r[2 + 4 * c], 1.0, r[3 + 4 * c], r[4 + 4 * c]] for c in range((len(r) - 1) // 4)]
    x = np.zeros(n)
    x[0] = r[0]
    return signal.sosfilt(np.array(sos), x)


def fit_itd(rows):
    """The interaural delay the minimum-phase fits add on their own, per direction (ms): the
    low-frequency lag of a direction's left-ear filter against its mirror's (the right ear's),
    measured as the delays are, and made exactly antisymmetric over mirror pairs."""
    h = [cascade_impulse(rows[k]) for k in range(NUM_POINTS)]
    raw = np.array([low_pass_itd(h[k], h[mirror_row(k)]) for k in range(NUM_POINTS)])
    return np.array([(raw[k] - raw[mirror_row(k)]) / 2 for k in range(NUM_POINTS)])


def job(args):
    kind, key, target, fixed_gain, fixed_cells = args
    row = fit_cells(target, fixed_gain, fixed_cells)
    return kind, key, row


def fmt_float(v):
    s = "%.9g" % np.float32(v)
    return s if ("." in s or "e" in s) else s + ".0"


def fmt6(v):
    s = "%.6f" % v
    return "0.000000" if s == "-0.000000" else s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sofa", default="/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "libvorn", "src", "hrtf"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--limit", type=int, default=None, help="fit only the first N directions (trial runs)")
    args = ap.parse_args()

    ds = netCDF4.Dataset(args.sofa)
    ir = np.array(ds["Data.IR"][:], dtype=float)            # (710, 2, 512), receiver 0 = left ear
    src = np.array(ds["SourcePosition"][:], dtype=float)     # azimuth ccw (deg), elevation, distance
    assert ir.shape == (NUM_POINTS, 2, 512) and int(ds["Data.SamplingRate"][0]) == FS
    # The file's order is the grid's: ring by ring from -40 degrees, azimuth counter-clockwise (to the left).
    for i, (elev, n) in enumerate(RINGS):
        for j in range(n):
            az, el, _ = src[OFFSETS[i] + j]
            assert abs(el - elev) < 1e-6 and abs(((az - 360.0 * j / n) + 180) % 360 - 180) < 1e-6

    spectrum = np.fft.rfft(ir, NFFT, axis=-1)
    diffuse = np.sqrt(np.mean(np.abs(spectrum) ** 2, axis=(0, 1)))   # diffuse-field average, both ears
    eq = spectrum / diffuse                                         # diffuse-field equalised responses

    # Delays: 1 ms plus or minus half the interaural delay, made exactly antisymmetric over mirror pairs.
    raw_itd = np.array([low_pass_itd(ir[k, 0], ir[k, 1]) for k in range(NUM_POINTS)])
    itd = np.array([(raw_itd[k] - raw_itd[mirror_row(k)]) / 2 for k in range(NUM_POINTS)])
    delay = 1.0 + itd / 2.0

    jobs = []
    count = args.limit or NUM_POINTS
    for k in range(count):
        if k in GIVEN_FULL_ROWS:
            continue
        g = float(GIVEN_DELAY_GAIN[k][1]) if k in GIVEN_DELAY_GAIN else None
        jobs.append(("hrtf", k, np.abs(eq[k, 0]), g, None))

    # Symmetric transaural pairs, left loudspeaker at 10 (c + 1) degrees to the left on the horizontal ring.
    trans_targets = {}
    for c in range(17):
        j = 2 * (c + 1)                      # 5-degree ring
        ipsi = eq[260 + j, 0]                # left loudspeaker -> left ear
        contra = eq[260 + (72 - j) % 72, 0]  # left loudspeaker -> right ear = left ear of the mirror direction
        for ch, x in ((0, ipsi + contra), (1, ipsi - contra)):
            trans_targets[2 * c + ch + 1] = np.abs(x) / (np.abs(x) ** 2 + BETA) / (2 * np.sqrt(2))
    # One level for the whole transaural table, set so that the first pair's minimum-phase
    # leading values match the given gains of rows 1 and 2.
    def lead(mag):
        full = np.concatenate([mag, mag[-2:0:-1]])
        return np.exp(np.mean(np.log(full)))
    level = np.sqrt(float(GIVEN_TRANS_HEAD[1].split()[0]) * float(GIVEN_TRANS_HEAD[2].split()[0])
                    / (lead(trans_targets[1]) * lead(trans_targets[2])))
    for key in trans_targets:
        trans_targets[key] = trans_targets[key] * level
    for key, target in trans_targets.items():
        if key in GIVEN_TRANS_HEAD:
            v = [float(s) for s in GIVEN_TRANS_HEAD[key].split()]
            jobs.append(("trans", key, target, v[0], {0: tuple(v[1:5])}))
        elif key in GIVEN_TRANS_TAIL:
            v = [float(s) for s in GIVEN_TRANS_TAIL[key].split()]
            jobs.append(("trans", key, target, None, {CELLS - 1: tuple(v)}))
        else:
            jobs.append(("trans", key, target, None, None))

    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(job, jobs, chunksize=4)

    hrtf_rows = {}
    trans_rows = {}
    for kind, key, row in results:
        (hrtf_rows if kind == "hrtf" else trans_rows)[key] = row

    # ---- quality report
    def report(name, keys, rows, targets):
        q = np.array([quality(rows[k], targets[k]) for k in keys])
        worst = keys[int(np.argmax(q[:, 0]))]
        print("%s: %d responses; per-response mean |error| median %.2f dB, worst %.2f dB (row %d); "
              "per-response median |error| median %.2f dB, worst %.2f dB"
              % (name, len(keys), np.median(q[:, 0]), q[:, 0].max(), worst, np.median(q[:, 1]), q[:, 1].max()))
        hq = np.array([high_quality(rows[k], targets[k]) for k in keys])
        meas = max(20 * np.log10(np.abs(targets[k]).max()) for k in keys)
        print("  16-21 kHz: per-response mean |error| median %.2f dB, worst %.2f dB; DC to fs/2: max gain %.2f dB "
              "(row %d; measured max %.2f dB), gain at fs/2 at most %.2f dB, at most %.2f dB above the 16-18 kHz maximum"
              % (np.median(hq[:, 0]), hq[:, 0].max(), hq[:, 1].max(), keys[int(np.argmax(hq[:, 1]))], meas,
                 hq[:, 2].max(), hq[:, 3].max()))
        cb = np.array([cell_bounds(rows[k], fixed.get(k, ())) for k in keys])
        print("  fitted cells: pole radius at most %.4f, single-cell peak at most %.2f dB" % (cb[:, 0].max(), cb[:, 1].max()))
    fixed = {}
    hkeys = sorted(hrtf_rows)
    report("HRTF fitted rows", hkeys, hrtf_rows, {k: np.abs(eq[k, 0]) for k in hkeys})
    given = {k: np.array([float(s) for s in GIVEN_FULL_ROWS[k].split(",")][1:]) for k in GIVEN_FULL_ROWS}
    report("HRTF given rows", sorted(given), given, {k: np.abs(eq[k, 0]) for k in given})
    tkeys = sorted(trans_rows)
    fixed = {1: (0,), 2: (0,), 34: (CELLS - 1,)}
    report("transaural rows", tkeys, trans_rows, trans_targets)
    print("transaural level factor %.4f, regularisation %.3g" % (level, BETA))
    print("delay range %.6f .. %.6f ms" % (delay.min(), delay.max()))
    if args.limit:
        return

    # The fits are minimum phase, so each ear's filter carries a low-frequency delay of its own,
    # and the two ears' differ: the stored delays give the measured interaural delay only once
    # the fits' own is taken out of them.
    cells = {k: hrtf_rows[k] for k in hrtf_rows}
    for k in GIVEN_FULL_ROWS:
        cells[k] = np.array([float(v) for v in GIVEN_FULL_ROWS[k].split(",")][1:])
    own = fit_itd(cells)
    delay = 1.0 + (itd - own) / 2.0
    print("fits' own interaural delay: up to %.1f us; measured up to %.1f us"
          % (1000 * np.abs(own).max(), 1000 * np.abs(itd).max()))
    print("delay range after the correction %.6f .. %.6f ms" % (delay.min(), delay.max()))

    all_rows = list(hrtf_rows.values()) + list(trans_rows.values())
    for row in all_rows:
        r32 = np.array([np.float32(v) for v in row], dtype=float)
        assert poles_inside(r32), "unstable cell"
    # The bounds are penalties in the fit; make sure none was bought off by the band error.
    checks = [("HRTF", k, hrtf_rows[k], np.abs(eq[k, 0]), ()) for k in hkeys]
    checks += [("transaural", k, trans_rows[k], trans_targets[k], fixed.get(k, ())) for k in tkeys]
    for name, k, row, target, fixed_cells in checks:
        r32 = np.array([np.float32(v) for v in row], dtype=float)
        _, max_db, _, nyquist_rise = high_quality(r32, target)
        radius, _ = cell_bounds(r32, fixed_cells)
        assert max_db <= 20 * np.log10(target.max()) + 2.0, "%s row %d: gain %.2f dB" % (name, k, max_db)
        assert nyquist_rise <= 3.0, "%s row %d: %.2f dB more at fs/2 than at 16-18 kHz" % (name, k, nyquist_rise)
        assert radius <= RMAX + 1e-3, "%s row %d: pole radius %.4f" % (name, k, radius)

    # ---- HRTF table
    lines = []
    for k in range(NUM_POINTS):
        if k in GIVEN_FULL_ROWS:
            vals = [s.strip() for s in GIVEN_FULL_ROWS[k].split(",")]
        else:
            row = hrtf_rows[k]
            if k in GIVEN_DELAY_GAIN:
                vals = [GIVEN_DELAY_GAIN[k][0], GIVEN_DELAY_GAIN[k][1]] + [fmt_float(v) for v in row[1:]]
            else:
                vals = [fmt_float(delay[k])] + [fmt_float(v) for v in row]
        vals = [v if ("." in v or "e" in v) else v + ".0" for v in vals]
        lines.append("    {" + ", ".join(v + "f" for v in vals) + "},")
    hdr = ("// Generated by tools/kemar_tables/make_kemar_tables.py from the MIT KEMAR measurements\n"
           "// (Gardner and Martin, MIT Media Lab, 1994). Do not edit; rerun the script.\n"
           "// One row per direction of the full-sphere grid: left-ear delay (ms), then the\n"
           "// left ear's gain and six biquad cells (b1, b2, a1, a2).\n")
    with open(os.path.join(args.out, "VornHRTFKemarTable.inc"), "w") as f:
        f.write(hdr)
        f.write("static const float hrtf_2b_KEMAR_44100[710][26] = {\n")
        f.write("\n".join(lines) + "\n};\n")

    # ---- transaural coll text
    text_lines = []
    for key in range(1, 35):
        row = trans_rows[key]
        vals = ["0.000000"] + [fmt6(v) for v in row]
        if key in GIVEN_TRANS_HEAD:
            given_vals = GIVEN_TRANS_HEAD[key].split()
            vals[1:1 + len(given_vals)] = given_vals
        if key in GIVEN_TRANS_TAIL:
            given_vals = GIVEN_TRANS_TAIL[key].split()
            vals[-len(given_vals):] = given_vals
        text_lines.append("%d, %s;\n" % (key, " ".join(vals)))
    text = "".join(text_lines)
    # Six-decimal rounding must leave every cell stable.
    for ln in text_lines:
        vals = [float(s) for s in ln.split(",", 1)[1].strip().rstrip(";").split()]
        assert poles_inside(np.array(vals[1:])), "unstable cell after rounding"
    with open(os.path.join(args.out, "VornTransauralKemarColl.inc"), "w") as f:
        f.write(hdr.replace("One row per direction of the full-sphere grid: left-ear delay (ms), then the\n"
                            "// left ear's gain and six biquad cells (b1, b2, a1, a2).\n",
                            "Coll text of the symmetric transaural pairs (sum and difference filter per\n"
                            "// loudspeaker angle, 10 to 170 degrees), gain and six biquad cells per row.\n"))
        f.write("static const char hrtf_2bt_KEMAR_44100_coll[] =\n")
        for ln in text_lines:
            f.write('    "%s\\n"\n' % ln[:-1])
        f.write("    ;\n")
    print("coll text: %d characters" % len(text))


if __name__ == "__main__":
    sys.exit(main())
