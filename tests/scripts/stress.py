#!/usr/bin/env python3
"""Stress cases: very large inputs, deep nesting, many files, exhausted
descriptors, odd bytes, a full device and a closed pipe. Each case is bounded
in time and checks the whole result, not just the exit status."""
import os
import resource
import subprocess
import sys
import tempfile
import time

KESH = os.path.abspath(sys.argv[1])
results = []


def run(args, stdin=b"", timeout=120, cwd=None, **kw):
    return subprocess.run([KESH] + args, input=stdin, capture_output=True, timeout=timeout,
                          cwd=cwd, **kw)


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))


def big_record():
    data = b"x" * (100 * 1024 * 1024) + b"\n"
    p = run(["{ print length($0), NF }"], data, timeout=300)
    check("100 MB record", p.returncode == 0 and p.stdout == b"104857600 1\n", repr(p.stdout[:80]) + repr(p.stderr[:300]))


def million_fields():
    data = b" ".join(b"f%d" % i for i in range(1, 1000001)) + b"\n"
    p = run(["{ print NF, $1, $500000, $NF; $1000001 = \"z\"; print NF }"], data, timeout=300)
    check("1,000,000 fields", p.returncode == 0 and p.stdout == b"1000000 f1 f500000 f1000000\n1000001\n",
          repr(p.stdout[:200]) + repr(p.stderr[:300]))


def nested_parentheses():
    deep = "BEGIN { x = " + "(" * 200 + "1" + ")" * 200 + " }"
    p = run(["-W", "dump", deep])
    check("200 nested parentheses refused", p.returncode == 2 and b"syntax error" in p.stderr, repr(p.stderr[:300]))
    ok = "BEGIN { x = " + "(" * 150 + "1" + ")" * 150 + "; print x }"
    p = run([ok])
    check("150 nested parentheses compile", p.returncode == 0 and p.stdout == b"1\n", repr(p.stdout) + repr(p.stderr[:300]))


def recursion_limits():
    p = run(["function f(n) { return 1 + f(n + 1) + n } BEGIN { f(0) }"])
    check("recursion with arguments ends at the nesting limit", p.returncode == 2 and
          b"program limit exceeded: function call nesting size=" in p.stderr, repr(p.stderr[:300]))
    p = run(["BEGIN { printf \"%s\"" + ", 1" * 1100 + " }"])
    check("evaluation stack limit", p.returncode == 2 and
          b"program limit exceeded: eval stack size=1024" in p.stderr, repr(p.stderr[:300]))
    p = run(["function f() { f() } BEGIN { f() }"])
    check("call nesting limit", p.returncode == 2 and
          b"program limit exceeded: function call nesting size=" in p.stderr, repr(p.stderr[:300]))


def many_files():
    with tempfile.TemporaryDirectory() as d:
        prog = 'BEGIN { for (i = 0; i < 1000; i++) print "line", i > ("f" i); for (i = 0; i < 1000; i++) print "more", i >> ("f" i) }'
        p = run([prog], cwd=d)
        good = p.returncode == 0
        for i in (0, 1, 499, 999):
            with open(os.path.join(d, f"f{i}"), "rb") as f:
                good = good and f.read() == b"line %d\nmore %d\n" % (i, i)
        check("1,000 output files", good and len(os.listdir(d)) == 1000, repr(p.stderr[:300]))


def descriptor_limit():
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
    with tempfile.TemporaryDirectory() as d:
        prog = 'BEGIN { for (i = 0; i < 100; i++) print "data", i > ("g" i) }'
        # LeakSanitizer needs descriptors of its own at exit, which this case uses up.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        p = run([prog], cwd=d, preexec_fn=limit, env=env)
        err = p.stderr.decode("utf-8", "replace")
        written = sorted(int(n[1:]) for n in os.listdir(d))
        intact = all(open(os.path.join(d, f"g{i}"), "rb").read() == b"data %d\n" % i for i in written)
        # Files beyond the limit are written by closing and reopening the least recently used.
        check("descriptor limit of 64", p.returncode == 0 and err == "" and len(written) == 100
              and intact, f"status {p.returncode}, {err[:300]!r}, {len(written)} files")


def odd_bytes():
    data = bytes(range(256)) * 4 + b"\n" + b"a\0b\0c\n"
    records = data.split(b"\n")[:-1]
    want = b"%d %s\n" % (sum(len(r) for r in records),
                          b"".join(b"%d" % (r.count(b"\0") + 1 if r else 0) for r in records))
    p = run(["-F", "\\0", "{ n += length($0); f = f NF } END { print n, f }"], data)
    check("NUL and high bytes split by a NUL separator", p.returncode == 0 and p.stdout == want,
          repr(p.stdout) + repr(want) + repr(p.stderr[:300]))
    p = run(["{ print }"], data)
    check("NUL and high bytes pass through print", p.returncode == 0 and p.stdout == data, repr(p.stderr[:300]))


def full_device():
    with open("/dev/full", "wb") as full:
        p = subprocess.run([KESH, 'BEGIN { for (i = 0; i < 100000; i++) print "x" }'], stdout=full,
                           capture_output=False, stderr=subprocess.PIPE, timeout=60)
    check("output to /dev/full", p.returncode == 2 and b"write failure" in p.stderr, repr(p.stderr[:300]))


def closed_pipe():
    with tempfile.TemporaryDirectory() as d:
        big = os.path.join(d, "big")
        with open(big, "wb") as f:
            f.write(b"some line of text\n" * 3_000_000)
        start = time.monotonic()
        p = subprocess.run(f"'{KESH}' '{{ print }}' '{big}' | head -1", shell=True, capture_output=True, timeout=60)
        took = time.monotonic() - start
        check("print into a closed pipe ends promptly and quietly",
              p.stdout == b"some line of text\n" and p.stderr == b"" and took < 20, f"{took:.1f}s {p.stderr[:300]!r}")


for case in (big_record, million_fields, nested_parentheses, recursion_limits, many_files,
             descriptor_limit, odd_bytes, full_device, closed_pipe):
    try:
        case()
    except subprocess.TimeoutExpired as e:
        check(case.__name__, False, f"timed out: {e}")
print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
sys.exit(0 if all(results) else 1)
