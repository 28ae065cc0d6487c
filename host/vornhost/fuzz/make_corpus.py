#!/usr/bin/python3
"""Writes the seed patches of vornhost_patch_fuzzer: one per non-GUI external,
making the object and sending it each of its messages and attributes (from
`vornhost --describe`), plus the example patches.

usage: make_corpus.py <vornhost> <corpus folder> <examples folder>
"""
import os
import re
import shutil
import subprocess
import sys

GUI = re.compile(r"\.control$|^vorn\.ruzo$|^vorn\.viewer")
# What a message of each argument form is given.
ARGUMENTS = {"no arguments": "", "int": "2", "float": "0.5", "symbol": "set.hrtf", "[int]": "1",
             "[float]": "0.25", "[symbol]": "set.hrtf", "any atoms": "1 0.5 2"}
# Counts an object cannot be made without.
BOX = {"tarnoverb~": "tarnoverb~ @numsources 1 @numspeakers 2 @numinternals 8"}


def main():
    vornhost, corpus, examples = sys.argv[1:4]
    os.makedirs(corpus, exist_ok=True)
    listing = subprocess.run([vornhost, "--describe"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        name = line.split()[0]
        if GUI.search(name):
            continue
        box = BOX.get(name, name)
        text = subprocess.run([vornhost, "--describe"] + box.split(), capture_output=True, text=True).stdout
        attribute = ""
        section, lines = None, ["vectorsize 16", "sine s 440 0.5", "obj a " + box, "connect s 0 a 0",
                                "output o o.wav 2", "connect a 0 o 0"]
        counts, types = [], []
        for row in text.splitlines():
            if row.endswith(":") and not row.startswith(" "):
                section = row[:-1]
            elif row.startswith("  ") and not row.startswith("      ") and section == "attributes":
                m = re.match(r"  (\S+) \(([^)]*)\)", row)
                if m:
                    default = re.search(r"default ([^,)]*)", m.group(2))
                    value = default.group(1).split(" (x")[0] if default else "1"
                    lines.append(f"at 0.001 a {m.group(1)} {value}")
                    if m.group(1).startswith("num") and m.group(2).startswith("long"):
                        counts.append(f"@{m.group(1)} 3")
                    attribute = m.group(1)
            elif row.startswith("      one of: ") and section == "attributes" and attribute.endswith("type"):
                types += [f"@{attribute} {choice}" for choice in row.split(": ", 1)[1].split()]
            elif row.startswith("  ") and section == "messages":
                message, form = row.strip().split(": ", 1)
                lines.append(f"at 0.002 a {message} {ARGUMENTS.get(form, '')}".rstrip())
        with open(os.path.join(corpus, name + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        # The same object made with other counts and each of its types.
        for i, extra in enumerate([" ".join(counts)] + types):
            if extra:
                variant = [l if l != "obj a " + box else f"obj a {box} {extra}" for l in lines]
                with open(os.path.join(corpus, f"{name}-{i}.txt"), "w") as f:
                    f.write("\n".join(variant) + "\n")
    for patch in sorted(os.listdir(examples)):
        if patch.endswith(".txt"):
            shutil.copy(os.path.join(examples, patch), os.path.join(corpus, "example-" + patch))


if __name__ == "__main__":
    main()
