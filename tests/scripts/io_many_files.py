#!/usr/bin/env python3
"""More output files than descriptors: under a limit of 16 open descriptors, 1,000
output files written in interleaved rounds (">" and ">>" mixed, closes and fflush among
them) each end up holding exactly what was printed to them, while an output command,
standard output and standard error stay open throughout, a file read with getline and
the next input file from the command line still open.

Usage: io_many_files.py KESH      (exit status 0 = pass)
"""
import os
import resource
import subprocess
import sys
import tempfile

KESH = os.path.abspath(sys.argv[1])
FILES = 1000
ROUNDS = 4
failures = []


def run(args, cwd, descriptors=16):
    def limit_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    # LeakSanitizer needs descriptors of its own at exit, which these runs use up.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run([KESH] + args, cwd=cwd, capture_output=True, timeout=300,
                          preexec_fn=limit_descriptors, env=env)


# Each round writes one line to every file, in an order that changes from round to round
# so that the least recently used file is never simply the next one. Files whose number
# is a multiple of 7 are written with ">>" (they start empty all the same: nothing
# exists before), those that are multiples of 11 are closed after round 2 and written
# again with ">>" from round 3; "fflush" acts on a parked file without harm. A command
# counts the lines it receives (one continuous stream: were its pipe closed and opened
# again, it would print twice), and a getline from a file runs when every descriptor is
# taken.
PROGRAM = r"""
FILENAME == "first" {
    for (r = 1; r <= %(rounds)d; r++) {
        for (k = 0; k < %(files)d; k++) {
            i = (k * 7 + r * 13) %% %(files)d
            name = "out/f" i
            if (i %% 7 == 0 || (i %% 11 == 0 && r > 2))
                print "round", r, "file", i >> name
            else
                print "round", r, "file", i > name
            if (k %% 100 == 0) {
                print "progress", r, k
                print "line", r, k | "wc -l > out/counted"
            }
        }
        if (r == 2)
            for (i = 0; i < %(files)d; i += 11)
                if (close("out/f" i) != 0)
                    print "close failed", i
        if (fflush("out/f1") != 0)
            print "fflush failed"
        if ((getline line < "side") <= 0)
            print "getline failed"
        print "side:", line
        print "to stderr", r > "/dev/stderr"
    }
    next
}
{ print "second:", $0 }
""" % {"rounds": ROUNDS, "files": FILES}


def expected_file(i):
    lines = []
    for r in range(1, ROUNDS + 1):
        lines.append("round %d file %d\n" % (r, i))
    return "".join(lines)


def expected_stdout():
    out = []
    for r in range(1, ROUNDS + 1):
        for k in range(0, FILES, 100):
            out.append("progress %d %d\n" % (r, k))
        out.append("side: side %d\n" % r)
    out.append("second: last\n")
    return "".join(out)


with tempfile.TemporaryDirectory(prefix="kesh-many-files-") as d:
    os.mkdir(os.path.join(d, "out"))
    with open(os.path.join(d, "first"), "w") as f:
        f.write("go\n")
    with open(os.path.join(d, "second"), "w") as f:
        f.write("last\n")
    with open(os.path.join(d, "side"), "w") as f:
        f.write("".join("side %d\n" % r for r in range(1, ROUNDS + 1)))
    r = run([PROGRAM, "first", "second"], d)
    if r.returncode != 0:
        failures.append("status %d, stderr %r" % (r.returncode, r.stderr[:500]))
    if r.stdout.decode() != expected_stdout():
        failures.append("stdout %r" % r.stdout[:500])
    want_err = "".join("to stderr %d\n" % k for k in range(1, ROUNDS + 1))
    if r.stderr.decode() != want_err:
        failures.append("stderr %r" % r.stderr[:500])
    wrong = []
    for i in range(FILES):
        path = os.path.join(d, "out", "f%d" % i)
        if not os.path.exists(path):
            wrong.append(i)
            continue
        with open(path) as f:
            if f.read() != expected_file(i):
                wrong.append(i)
    if wrong:
        failures.append("%d files hold the wrong text, first f%d" % (len(wrong), wrong[0]))
    counted = None
    if os.path.exists(os.path.join(d, "out", "counted")):
        with open(os.path.join(d, "out", "counted")) as f:
            counted = f.read().split()
    if counted != [str(ROUNDS * FILES // 100)]:
        failures.append("the command counted %r" % counted)

    # The one-liner of the report that stopped at the 28th file under a limit of 32.
    r = run(['BEGIN { for (i = 0; i < 100; i++) print i > ("g" i) }'], d, 32)
    held = []
    for i in range(100):
        path = os.path.join(d, "g%d" % i)
        if not os.path.exists(path):
            held.append(False)
            continue
        with open(path) as f:
            held.append(f.read() == "%d\n" % i)
    if r.returncode != 0 or not all(held):
        failures.append("100 files under 32 descriptors: status %d, %d files right" %
                        (r.returncode, sum(held)))

    # A redirection that cannot be opened for want of descriptors, with nothing that may
    # be parked (only commands hold them), still stops the program.
    r = run(['BEGIN { for (i = 0; i < 20; i++) print i | ("cat > c" i); print "x" > "f" }'],
            d)
    if r.returncode != 2 or b"cannot open" not in r.stderr:
        failures.append("no descriptor left: status %d, stderr %r" % (r.returncode,
                                                                     r.stderr[:300]))

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
