#!/usr/bin/python3
"""Runs tessal (the real executable) over the SDIF fixtures and checks its text
output against the hand-written expected files, its messages and its exit
status.  Usage: run_cases.py <tessal> <fixture folder>"""
import os
import shutil
import subprocess
import sys
import tempfile

TESSAL, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def fx(name):
    return os.path.join(FIXTURES, name)


def run(args, stdin=b'', cwd=None):
    p = subprocess.run([TESSAL] + args, input=stdin, capture_output=True, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode('latin-1')


def check(name, condition, detail=''):
    if not condition:
        failures.append(f'{name}: {detail}')


def result_line(count, name):
    return '%16d bytes have been read from "%s".\n' % (count, name)


def expected(name):
    with open(fx(name), 'rb') as f:
        return f.read()


# Each fixture converts to its expected text; status 1 exactly when the file
# recorded an error or a warning.
conversions = [
    ('alltypes', [], 0), ('minimal', [], 0), ('header_pad', [], 0), ('nvt_ids', [], 0),
    ('legacy_chunks', [], 0), ('multi_typ', [], 0), ('warnings', [], 1), ('nvt_twocols', [], 1),
    ('custom_type', ['-t', fx('custom.STYP')], 0), ('custom_type', [], 1),
]
for stem, options, status in conversions:
    source = fx(stem + '.sdif')
    rc, out, err = run(options + [source])
    check(f'{stem} {options} text', out == expected(stem + '.txt'), out.decode('latin-1')[:400])
    check(f'{stem} {options} status', rc == status, f'rc={rc} stderr={err[:400]}')
    # Every byte is counted except the general header's padding (4 in header_pad).
    count = os.path.getsize(source) - (4 if stem == 'header_pad' else 0)
    check(f'{stem} {options} count', err.endswith(result_line(count, source)), err[-200:])

# Standard input and output: no argument at all, and "-".
data = open(fx('alltypes.sdif'), 'rb').read()
# "-" and the empty name stand for both standard streams, so the same
# characters as input and output are no conflict there.
for args in ([], ['-'], ['-', 'stdout'], ['-', '-'], ['', '']):
    rc, out, err = run(args, stdin=data)
    check(f'stdin {args}', rc == 0 and out == expected('alltypes.txt'), f'rc={rc} {err[-200:]}')
    check(f'stdin {args} count', err.endswith(result_line(len(data), 'stdin' if not args else args[0])), err[-200:])

with tempfile.TemporaryDirectory() as tmp:
    # -e sends every message and the result line to the log, nothing to stderr.
    log, out_path = os.path.join(tmp, 'log.txt'), os.path.join(tmp, 'out.txt')
    rc, out, err = run(['-e', log, fx('warnings.sdif'), out_path])
    logged = open(log).read()
    check('-e quiet stderr', err == '', err)
    check('-e log', 'Warning 20' in logged and logged.endswith(result_line(112, fx('warnings.sdif'))), logged)
    check('-e output', open(out_path, 'rb').read() == expected('warnings.txt'))
    check('-e status', rc == 1)
    rc, out, err = run(['-e' + log, fx('minimal.sdif')])
    check('-efile form', rc == 0 and err == '' and out == expected('minimal.txt'), err)

    # The same name for input and output: nothing written, status 1.
    copy = os.path.join(tmp, 'copy.sdif')
    shutil.copy(fx('minimal.sdif'), copy)
    # Another path to it (from its folder, through a link) is the same file too.
    os.symlink(copy, os.path.join(tmp, 'link.sdif'))
    for output, cwd in ((copy, None), ('./copy.sdif', tmp), ('link.sdif', tmp)):
        rc, out, err = run([copy, output], cwd=cwd)
        check(f'same file {output}', rc == 1 and 'Read file and Write file are the same file' in err
              and open(copy, 'rb').read() == open(fx('minimal.sdif'), 'rb').read()
              and err.endswith(result_line(0, copy)), err)

    # An output that cannot be created is fatal.
    rc, out, err = run([fx('minimal.sdif'), os.path.join(tmp, 'no', 'such', 'dir.txt')])
    check('uncreatable output', rc == 1 and 'Attempt to allocate memory' in err, f'rc={rc} {err}')

    # An output that takes nothing (a full disk), named or as standard output:
    # the text is lost, so the status says so.
    if os.path.exists('/dev/full'):
        rc, out, err = run([fx('alltypes.sdif'), '/dev/full'])
        check('full output', rc == 1 and 'cannot write the text form to "/dev/full"' in err, f'rc={rc} {err}')
        with open('/dev/full', 'wb') as full:
            p = subprocess.run([TESSAL, fx('alltypes.sdif')], stdout=full, stderr=subprocess.PIPE, timeout=60)
        check('full stdout', p.returncode == 1 and b'cannot write the text form to "stdout"' in p.stderr,
              f'rc={p.returncode} {p.stderr[-300:]}')

    # Started with stdout (and stderr) closed, the tool must not let the log or
    # the output take their place: the text form stays out of the log, the
    # messages out of the output, and a lost text form is still a failure.
    def closed(fds, args):
        return subprocess.run([TESSAL] + args, stdin=subprocess.DEVNULL, timeout=60,
                              preexec_fn=lambda: [os.close(fd) for fd in fds]).returncode
    rc = closed([1], ['-e', log, fx('minimal.sdif')])
    logged = open(log).read()
    check('closed stdout -e', rc == 1 and 'SDIF' not in logged.replace('SDIF Library', '')
          and 'cannot write the text form to "stdout"' in logged, f'rc={rc} {logged}')
    rc = closed([1, 2], [fx('warnings.sdif'), out_path])
    check('closed stdout and stderr', rc == 1 and open(out_path, 'rb').read() == expected('warnings.txt'),
          f'rc={rc} {open(out_path, "rb").read()[-200:]}')

    # "SdifTypes.STYP" in the current directory replaces the built-in types.
    shutil.copy(fx('custom.STYP'), os.path.join(tmp, 'SdifTypes.STYP'))
    rc, out, err = run([fx('custom_type.sdif')], cwd=tmp)
    check('SdifTypes.STYP', rc == 0 and out == expected('custom_type.txt'), f'rc={rc} {err}')

    # A directory of that name (or given with -t) is no types file: the built-in
    # types are used, not an empty set.
    folder = os.path.join(tmp, 'dircase')
    os.makedirs(os.path.join(folder, 'SdifTypes.STYP'))
    for options in ([], ['-t', os.path.join(folder, 'SdifTypes.STYP')]):
        rc, out, err = run(options + [fx('alltypes.sdif')], cwd=folder)
        check(f'SdifTypes.STYP directory {options}', rc == 0 and out == expected('alltypes.txt')
              and ('Load Coded Predefinied Types' in err) == bool(options), f'rc={rc} {err[:300]}')

    rc, out, err = run(['-e', os.path.join(tmp, 'missing', 'log.txt'), fx('minimal.sdif')])
    check('-e uncreatable', rc == 1 and 'cannot create the error file' in err, f'rc={rc} {err}')

    # An error file that is the input (by any path, selection or not), the types
    # file or the output is refused before it is created: nothing is emptied.
    shutil.copy(fx('custom.STYP'), os.path.join(tmp, 'kept.STYP'))
    for args, what in ((['-e', copy, copy, out_path], 'input'), (['-e', './copy.sdif', '-i', 'copy.sdif::#1'], 'input'),
                       (['-e', 'kept.STYP', '-t', 'kept.STYP', copy], 'types'),
                       (['-e', 'fresh.txt', copy, 'fresh.txt'], 'output')):
        rc, out, err = run(args, cwd=tmp)
        check(f'-e clash {args}', rc == 1 and f'is the {what} file' in err
              and open(copy, 'rb').read() == open(fx('minimal.sdif'), 'rb').read()
              and open(os.path.join(tmp, 'kept.STYP'), 'rb').read() == expected('custom.STYP')
              and not os.path.exists(os.path.join(tmp, 'fresh.txt')), f'rc={rc} {err}')

    # Nor is the output written over the types file, named or found in the folder.
    shutil.copy(fx('custom.STYP'), os.path.join(tmp, 'SdifTypes.STYP'))
    for args in (['-t', 'kept.STYP', fx('custom_type.sdif'), './kept.STYP'], [fx('custom_type.sdif'), 'SdifTypes.STYP']):
        rc, out, err = run(args, cwd=tmp)
        check(f'output over types {args}', rc == 1 and 'is the types file' in err
              and open(os.path.join(tmp, args[-1]), 'rb').read() == expected('custom.STYP'), f'rc={rc} {err}')
    os.remove(os.path.join(tmp, 'SdifTypes.STYP'))

# Usage errors.
for args in (['-x', fx('minimal.sdif')], [fx('minimal.sdif'), 'a', 'b'], [fx('minimal.sdif'), '-t']):
    rc, out, err = run(args)
    check(f'usage {args}', rc == 1 and 'Usage: tessal [options] infile [outfile (default is "stdout")]' in err
          and '\t\tor "SdifTypes.STYP" in current dir)\n' in err and 'SDIF Library\nFormat version : 3\n' in err,
          f'rc={rc} {err}')

# A missing input is only a warning, and the status stays 0.
rc, out, err = run(['/nonexistent/input.sdif'])
check('missing input', rc == 0 and 'File not found or permission denied: "/nonexistent/input.sdif"' in err
      and err.endswith(result_line(0, '/nonexistent/input.sdif')), f'rc={rc} {err}')

# Malformed inputs end with status 1 and a numbered error, quickly.
for stem, tag in (('truncated', 'Fatal Error 4'), ('huge_matrix', 'Fatal Error 4'), ('bad_version', 'Error 18')):
    rc, out, err = run([fx(stem + '.sdif')])
    check(f'{stem}', rc == 1 and tag in err, f'rc={rc} {err[:400]}')

# On standard input the end is not known ahead: a chunk size that reaches past
# it runs out of data while its rest is skipped, and that is an error.
chunk = expected('nvt_ids.sdif')
size = int.from_bytes(chunk[20:24], 'big')
assert chunk[16:20] == b'1NVT'
rc, out, err = run([], stdin=chunk[:20] + (size + 1000).to_bytes(4, 'big') + chunk[24:])
check('chunk size past the end on stdin', rc == 1 and 'the data ends after' in err, f'rc={rc} {err[-300:]}')

# A selection is parsed (here refused) but not applied: every frame is written.
name = fx('alltypes.sdif') + '::#4294967295'
rc, out, err = run([name])
check('selection', rc == 0 and out == expected('alltypes.txt') and 'ERROR: SDIF selection' in err
      and err.endswith(result_line(712, name)), f'rc={rc} {err}')

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('all tessal cases passed')
