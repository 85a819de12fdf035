#!/usr/bin/env python3
"""Compile a few hundred malformed programs with -W dump and check that the
compiler never crashes, hangs or leaks: every run must end by itself, without
a signal and without a sanitizer report, with status 0 (it compiled) or
status 2 and a diagnostic.

Usage: frontend_malformed.py KESH [SEED]

The programs are generated from a seed (a fixed one by default), so a failure
is reproducible; each failing program is written to the report with its bytes
escaped. Runs happen in a scratch directory with standard input from
/dev/null, each under a timeout. In a sanitizer build leak detection is on:
memory the compiler abandons, on the error paths too, is a failure.
"""
import os
import random
import subprocess
import sys
import tempfile

TIMEOUT = 10
SEED = 20261222
SANITIZER_MARKS = (b'ERROR: AddressSanitizer', b'ERROR: LeakSanitizer', b'runtime error:')

VALID = [
    'BEGIN { x = 1; print x }',
    '{ print $1, $NF; n++ } END { print n }',
    'NR == 1, NR == 3 { print NR ": " $0 }',
    'function f(a, b) { a[1] = b; return length(a) } BEGIN { print f(A, 2) }',
    'BEGIN { while (i < 3) { if (i == 1) continue; i++ }; do j++; while (j < 2) }',
    'BEGIN { for (i = 0; i < 3; i++) s = s i; for (k in A) delete A[k]; delete A }',
    '{ sub(/a+/, "b"); gsub("x", "&y", $2); n = split($0, P, /[,;]/) }',
    'BEGIN { "date" | getline d; getline line < "file"; while ((getline x) > 0) c++ }',
    'BEGIN { printf "%d %s\\n", 1, "a" > "/dev/null"; print 1, 2 >> "/dev/null" }',
    '$1 ~ /^[a-z]+$/ && $2 !~ "b|c" || !($3 in seen) { seen[$3] = 1 }',
    'BEGIN { x = y ? z : w; a = b c d; e = -f ^ 2; g = h++ + --i }',
    'function g(p) { return p ? g(p - 1) * 2 : 1 } END { print g(3), length, length() }',
    'BEGIN { $0 = "a b"; $3 = "c"; NF = 2; print; print > "/dev/null" }',
    'BEGIN { if (x) print "a"; else if (y) print "b"; else { print "c" } }',
    '/re\\/x/ { next } /[]/]/ { nextfile } END { exit 1 }',
    'BEGIN { while (2) { if (x) break }; for (; 3;) continue; do x++; while (4); y = "s" }',
    'function h(a, b) { return split(a, b, ",") + sub("x", "[&]", a) + match(a, "y+") } BEGIN { z = "s" }',
]

TOKENS = [
    'BEGIN', 'END', 'function', 'if', 'else', 'while', 'do', 'for', 'in', 'break',
    'continue', 'next', 'nextfile', 'exit', 'return', 'delete', 'getline', 'print',
    'printf', 'length', 'split', 'sub', 'gsub', 'match', 'substr', 'index', 'srand',
    'x', 'y', 'A', 'f', 'f(', 'NF', 'NR', 'ENVIRON', 'FS', '$', '$1', '$0', '1', '0',
    '1e5', '.5', '1e', '"s"', '"', '/re/', '/', '{', '}', '(', ')', '[', ']', ';',
    '\n', ',', '=', '+=', '^=', '==', '!=', '<', '<=', '>', '>>', '|', '||', '&&',
    '&', '!', '~', '!~', '?', ':', '+', '-', '*', '%', '^', '++', '--', '\\', '\\\n',
    '#c\n', ' ', '@', '`',
]


def token_soup(rng):
    return ''.join(rng.choice(TOKENS) + rng.choice(['', ' ']) for _ in range(rng.randint(1, 60)))


def mutate(rng, text):
    data = bytearray(text.encode())
    for _ in range(rng.randint(1, 4)):
        pos = rng.randrange(len(data) + 1)
        what = rng.randrange(3)
        if what == 0 and pos < len(data):
            del data[pos]
        elif what == 1:
            data.insert(pos, rng.randrange(256))
        elif pos < len(data):
            data[pos] = rng.choice(b'{}()[];,"/$\\\n\x00|<>=')
    return bytes(data)


def fixed_programs():
    """Programs aimed at limits and unterminated constructs."""
    progs = [
        b'BEGIN { x = "abc', b'BEGIN { x = "abc\\', b'BEGIN { x = /abc', b'BEGIN { x = /[abc/ }',
        b'BEGIN { x = /[[:alpha:/ }', b'BEGIN { x = (1 + ', b'BEGIN { x = 1 +', b'BEGIN {',
        b'BEGIN', b'function', b'function f(', b'function f(a,', b'function f(a) {',
        b'{ print > }', b'{ print > > "f" }', b'{ getline getline getline }', b'{ getline <',
        b'{ "c" | getline | getline }', b'BEGIN { $ }', b'BEGIN { $$$$$$$$ }', b'BEGIN { $1.5 = 2 }',
        b'BEGIN { x = 1e }', b'BEGIN { x = 1e+ }', b'BEGIN { x = 1e999999 }', b'BEGIN { x = 1e-999999 }',
        b'BEGIN { x = . }', b'BEGIN { x = 0x1A }', b'}}}}', b'))))', b'BEGIN { )))) }',
        b'BEGIN { x = "' + b'a' * 9000 + b'" }', b'BEGIN { ' + b'n' * 8191 + b' = 1 }',
        b'BEGIN { ' + b'n' * 8192 + b' = 1 }', b'BEGIN { ' + b'n' * 20000 + b' }',
        b'BEGIN { x = /' + b'a' * 8190 + b'/ }', b'BEGIN { x = /' + b'a' * 9000 + b'/ }',
        b'BEGIN { x = ' + b'(' * 199 + b'1' + b')' * 199 + b' }',
        b'BEGIN { x = ' + b'(' * 1000 + b'1' + b')' * 1000 + b' }',
        b'BEGIN { x = ' + b'(' * 3000 + b' }',
        b'BEGIN ' + b'{ ' * 1000 + b'}' * 1000,
        b'BEGIN { ' + b'if (1) ' * 300 + b'x = 1 }',
        b'BEGIN { ' + b'while (1) ' * 300 + b'break }',
        b'BEGIN { x = ' + b'-' * 500 + b'1 }', b'BEGIN { x = ' + b'!' * 5000 + b'1 }',
        b'BEGIN { x = 1' + b' + 1' * 5000 + b' }',
        b'BEGIN { x = ' + b'a ? ' * 300 + b'1' + b' : 2' * 300 + b' }',
        b'function f(' + b', '.join(b'p%d' % i for i in range(300)) + b') { }',
        b'BEGIN { f(' + b', '.join([b'1'] * 300) + b') }',
        b'function f(f) { }', b'function f(a, a) { }', b'function f() { } function f() { }',
        b'BEGIN { f(1) } function f(a) { a[1] = 1 }', b'BEGIN { x = 1; f(x) } function f(a) { a[1] }',
        b'BEGIN { k() }', b'BEGIN { length(length) }', b'BEGIN { split(1, 2, 3) }',
        b'BEGIN { sub(1) }', b'BEGIN { match() }', b'BEGIN { printf }', b'BEGIN { break; continue }',
        b'BEGIN { for (;;) }', b'BEGIN { for ((i, j) in A) x }', b'BEGIN { for (k in ) x }',
        b'BEGIN { delete }', b'BEGIN { delete A[ }', b'BEGIN { A[1] = 1; A = 2; A[1][2] = 3 }',
        b'BEGIN { x \\ y }', b'BEGIN { x = 1 \\', b'\\', b'#', b'# only a comment\n\n\n',
        b'BEGIN { x = "\x00" }', b'BEGIN { \x00 }', b'\x00\x00\x00', b'BEGIN { x = "a\x00b" }',
        b'BEGIN { x = /a\x00b/ }', b'\xff\xfe\xfd', b'BEGIN { \xc8 = 1 }',
    ]
    for n in range(1, 12):
        progs.append(b'BEGIN { a = + }\n' * n)
    return progs


def run(kesh, workdir, program, index):
    path = os.path.join(workdir, 'p%d.awk' % index)
    with open(path, 'wb') as f:
        f.write(program)
    args = [kesh, '-W', 'dump', '-f', path]
    if b'\x00' not in program and not program.startswith(b'-') and len(program) < 100000:
        # Half of the programs go on the command line instead of in a file.
        if index % 2 == 0:
            args = [kesh, '-W', 'dump', '--', program.decode('latin-1')]
    try:
        proc = subprocess.run(args, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return 'hung (over %d s)' % TIMEOUT
    if proc.returncode < 0:
        return 'killed by signal %d' % -proc.returncode
    report = next((m for m in SANITIZER_MARKS if m in proc.stderr), None)
    if report:
        return '%s: %s' % (report.decode(), proc.stderr.decode('latin-1')[:2000])
    if proc.returncode == 0:
        return None
    if proc.returncode != 2:
        return 'status %d: %s' % (proc.returncode, proc.stderr.decode('latin-1')[:300])
    if not proc.stderr:
        return 'status 2 without a diagnostic'
    return None


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    kesh = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) == 3 else SEED
    rng = random.Random(seed)
    programs = fixed_programs()
    programs += [bytes(rng.randrange(256) for _ in range(rng.randint(1, 200))) for _ in range(60)]
    programs += [token_soup(rng).encode('latin-1') for _ in range(120)]
    for text in VALID:
        data = text.encode()
        programs.append(data)
        programs += [data[:rng.randrange(1, len(data))] for _ in range(4)]
        programs += [mutate(rng, text) for _ in range(4)]
    failures = 0
    os.environ['LC_ALL'] = 'C'
    os.environ['ASAN_OPTIONS'] = os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=1'
    with tempfile.TemporaryDirectory(prefix='kesh_malformed_') as workdir:
        for i, program in enumerate(programs):
            problem = run(kesh, workdir, program, i)
            if problem:
                failures += 1
                shown = program if len(program) <= 200 else program[:200] + b'...'
                print('FAIL #%d: %s\n  program: %r' % (i, problem, shown))
    print('seed %d: %d programs, %d failures' % (seed, len(programs), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
