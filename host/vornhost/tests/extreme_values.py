#!/usr/bin/python3
"""Every external, offline in vornhost, takes numbers far out of range in every
attribute and message it lists (`--describe`) with noise at its first inlet:
the run must end (no hang, no crash) and no sample it puts out may be a
non-number or infinite. Refusing a value with a console message is fine.

usage: extreme_values.py <vornhost> <externals folder>
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io.wavfile

VALUES = ["3e38", "-3e38", "1e30", "-1e30", "2147483647", "-2147483648", "0", "-1", "1e-38"]
# Messages that open files or windows, or only print.
SKIPPED = {"load", "read", "loadtrans", "readtrans", "write", "writeto", "dump", "postattributes", "open",
           "wclose", "snapshot", "info", "version", "postdspstatus"}
# Classes whose box must give their counts.
BOX_ARGS = {"tarnoverb~": "@numsources 2 @numspeakers 2 @numinternals 8"}
# Beside every class with its defaults, the laws whose code paths differ most.
EXTRA_BOXES = ["vorn.vorn~ @numsources 2 @numspeakers 2 @panning binaural @hrtffile kemar",
               "vorn.vorn~ @numsources 2 @numspeakers 8 @panning vbap2d @parallel 1",
               "vorn.vorn~ @numsources 2 @numspeakers 16 @numpan 16 @panning hoa3d @decoding hoa3d",
               "vorn.pan~ @type binaural @numoutputs 2", "vorn.pan~ @type vbap @numoutputs 8",
               "vorn.pan~ @type dbap @numoutputs 6", "vorn.pan~ @type hoa3d @numoutputs 16",
               "tarnoverb~ @numsources 2 @numspeakers 8 @numinternals 8 @panning vbap2d"]
NOT_KEYS = {"index", "key", "value", "format", "coordinates", "degrees", "values", "no", "arguments", "of",
            "every", "or", "and", "the", "attribute", "symbol", "number"}


def describe(vornhost, path, box=None):
    args = [vornhost, "-p", path, "--describe"] + (box.split() if box else [])
    return subprocess.run(args, capture_output=True, text=True, timeout=120).stdout


def parse(text):
    attributes, messages, inlets, signal_outlets = [], [], 0, []
    section = None
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            section = line[:-1]
            continue
        if section == "attributes" and (m := re.match(r"^  (\S+) \(", line)):
            attributes.append(m.group(1))
        elif section == "messages" and (m := re.match(r"^  (\S+): (.*)", line)):
            messages.append((m.group(1), m.group(2)))
        elif section == "inlets" and re.match(r"^  \d+:", line):
            inlets += 1
        elif section == "outlets" and (m := re.match(r"^  (\d+) \(signal\)", line)):
            signal_outlets.append(int(m.group(1)))
    return attributes, messages, inlets, signal_outlets


def lines_for(attributes, messages):
    lines = []
    for a in attributes:
        if a != "name":
            lines += [f"{a} {v}" for v in VALUES] + [f"{a} " + " ".join(["3e38"] * 70)]
    for name, usage in messages:
        if name in SKIPPED:
            continue
        keys = set(re.findall(r"\b([a-z_]+)\b", usage)) - NOT_KEYS
        for v in VALUES[:6]:
            lines += [f"{name} {v}", f"{name} 1 {v}", f"{name} {v} {v} {v}", f"{name} 1 {v} {v} {v}"]
            for k in sorted(keys):
                lines += [f"{name} 1 {k} {v}", f"{name} {k} {v}", f"{name} 1 {k} {v} {v} {v}"]
    return lines


def check(vornhost, path, box, folder, signal_in=True):
    attributes, messages, inlets, outlets = parse(describe(vornhost, path, box))
    lines = lines_for(attributes, messages)
    step = 0.002
    patch = ["samplerate 48000", f"duration {len(lines) * step + 0.3:.3f}", "noise n 0.3 3", f"obj o {box}"]
    if outlets:
        patch.append(f"output out out.wav {len(outlets)}")
    if inlets and signal_in:
        patch.append("connect n 0 o 0")
    patch += [f"connect o {o} out {k}" for k, o in enumerate(outlets)]
    patch += [f"at {0.01 + i * step:.4f} o {line}" for i, line in enumerate(lines)]
    with open(os.path.join(folder, "patch.txt"), "w") as f:
        f.write("\n".join(patch) + "\n")
    try:
        run = subprocess.run([vornhost, "-q", "-p", path, "patch.txt"], cwd=folder, capture_output=True,
                             text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return f"{box}: the run did not end ({len(lines)} messages)"
    if signal_in and run.returncode == 1 and "is not a signal inlet" in run.stdout + run.stderr:
        return check(vornhost, path, box, folder, False)
    if run.returncode != 0 or "Sanitizer" in run.stderr or "runtime error:" in run.stderr:
        return f"{box}: exit {run.returncode}: {(run.stdout + run.stderr)[-500:]}"
    if outlets:
        _, data = scipy.io.wavfile.read(os.path.join(folder, "out.wav"))
        bad = np.count_nonzero(~np.isfinite(data))
        if bad:
            return f"{box}: {bad} samples out are not finite"
    return None


def main():
    vornhost, path = sys.argv[1], sys.argv[2]
    classes = [line.split()[0] for line in describe(vornhost, path).splitlines() if line.strip()]
    if len(classes) < 10:
        print(f"FAIL: only {len(classes)} classes listed")
        return 1
    with tempfile.TemporaryDirectory() as top:
        def one(numbered):
            folder = os.path.join(top, str(numbered[0]))
            os.mkdir(folder)
            return check(vornhost, path, numbered[1], folder)
        boxes = [f"{c} {BOX_ARGS[c]}" if c in BOX_ARGS else c for c in classes] + EXTRA_BOXES
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            failures = [f for f in pool.map(one, enumerate(boxes)) if f]
    for f in failures:
        print("FAIL: " + f)
    print(f"{len(boxes)} objects, {len(failures)} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
