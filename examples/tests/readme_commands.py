#!/usr/bin/python3
"""Runs the README as a new user would, after an install into a temporary prefix.

- every `$ command` line of a fenced block runs in a copy of the source tree's
  examples (from its top folder, the installed tools on the PATH, on a
  terminal) and must print the lines that follow it, `...` standing for any
  lines, and exit 0;
- a fenced block introduced by "`examples/<file>`:" must be that file;
- an `obj ...` line shown inline must make its object quietly in a patch;
- every example patch the README names must run, exit 0, and write outputs
  that stay below full scale.

usage: readme_commands.py <source folder> <build folder>
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import scipy.io.wavfile

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run_on_terminal(command, cwd, env, timeout=600):
    """The command's standard output and error as a terminal shows them."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(["bash", "-c", command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            proc.kill()
            fail(f"{command}: no end after {timeout} s")
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    status = proc.wait()
    return status, out.decode("utf-8", "replace").replace("\r\n", "\n")


def matches(expected, actual):
    """Lines compared one by one; a "..." line takes any number of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def fenced_blocks(lines):
    """(line before the block, block lines) for every ``` block."""
    blocks, inside, current, before = [], False, [], ""
    for i, line in enumerate(lines):
        if line.startswith("```"):
            if inside:
                blocks.append((before, current))
                current = []
            else:
                before = next((l for l in reversed(lines[:i]) if l.strip()), "")
            inside = not inside
        elif inside:
            current.append(line)
    return blocks


def check_commands(blocks, work, env):
    count = 0
    for _, block in blocks:
        sessions = []
        for line in block:
            if line.startswith("$ "):
                sessions.append((line[2:], []))
            elif sessions:
                sessions[-1][1].append(line)
        for command, expected in sessions:
            count += 1
            status, out = run_on_terminal(command, work, env)
            actual = out.split("\n")
            if actual and actual[-1] == "":
                actual.pop()
            while expected and expected[-1] == "":
                expected.pop()
            if status != 0:
                fail(f"$ {command}: exit status {status}\n{out}")
            elif not matches(expected, actual):
                fail(f"$ {command}: printed\n{out}\ninstead of\n" + "\n".join(expected))
    return count


def check_shown_files(blocks, source):
    for before, block in blocks:
        m = re.fullmatch(r"`(examples/[^`]+)`:", before.strip())
        if not m:
            continue
        with open(os.path.join(source, m.group(1))) as f:
            if f.read().rstrip("\n").split("\n") != block:
                fail(f"{m.group(1)} is not as the README shows it")


def check_inline_objects(text, work, env):
    # "<name>"-style placeholders are the syntax, not an example.
    for line in sorted(set(re.findall(r"`(obj [^`<]+)`", text))):
        patch = os.path.join(work, "inline.txt")
        with open(patch, "w") as f:
            f.write("duration 0.01\n" + line + "\n")
        status, out = run_on_terminal("vornhost -q inline.txt", work, env)
        if status != 0 or out.strip():
            fail(f"`{line}` as a patch line: status {status}, printed\n{out}")


def check_example_patches(text, work, env):
    names = sorted(set(re.findall(r"`(examples/[\w.-]+\.txt)`", text)))
    for name in names:
        status, out = run_on_terminal(f"vornhost -q {name}", work, env)
        if status != 0:
            fail(f"{name}: exit status {status}\n{out}")
            continue
        with open(os.path.join(work, name)) as f:
            outputs = [l.split()[2] for l in f if l.split()[:1] == ["output"]]
        for output in outputs:
            path = os.path.join(work, os.path.dirname(name), output)
            _, data = scipy.io.wavfile.read(path)
            peak = float(np.max(np.abs(data))) if data.size else 0.0
            if not np.isfinite(peak) or peak >= 1.0:
                fail(f"{name}: {output} peaks at {peak:.3g}, beyond full scale")
    return len(names)


def check_installed_search(build, prefix, work, env):
    """An external only in the installed folder is found without -p."""
    module = os.path.join(build, "host", "vornhost", "tests", "externals", "vorntest.gain~.so")
    if not os.path.exists(module):
        return
    shutil.copy(module, os.path.join(prefix, "lib", "vorn", "externals"))
    with open(os.path.join(work, "installed.txt"), "w") as f:
        f.write("duration 0.01\nobj g vorntest.gain~\nat 0 g version\n")
    status, out = run_on_terminal("vornhost installed.txt", work, env)
    if status != 0 or "vorntest.gain~: " not in out:
        fail(f"an external in {prefix}/lib/vorn/externals is not found by the installed vornhost:\n{out}")


def main():
    warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
    source, build = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    lines = text.split("\n")
    with tempfile.TemporaryDirectory(prefix="readme-") as tmp:
        prefix = os.path.join(tmp, "prefix")
        installed = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if installed.returncode != 0:
            print(installed.stdout)
            sys.exit("the install step failed")
        work = os.path.join(tmp, "work")
        shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"),
                        ignore=shutil.ignore_patterns("tests", "demo", "CMakeLists.txt", "*.ref.xml"))
        env = dict(os.environ)
        env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
        env["HOME"] = tmp
        env.pop("VORN_BUILD_DIR", None)
        blocks = fenced_blocks(lines)
        commands = check_commands(blocks, work, env)
        check_shown_files(blocks, source)
        check_inline_objects(text, work, env)
        patches = check_example_patches(text, work, env)
        check_installed_search(build, prefix, work, env)
    print(f"{commands} commands, {patches} example patches")
    if commands == 0 or patches == 0:
        fail("the README shows no commands or no example patches")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
