#!/usr/bin/env python3
"""Targets whose right side changes what they name, checked against the same
statement with the right side computed first into a temporary.

A statement such as `A[1] += f()` takes the address of its target before f
runs; f may delete or refill the array, replace the record, change NF or make
far fields. Whatever f does, the statement must give what `t = f(); A[1] += t`
gives: the write lands in the element or field as it is after f, and a
read-modify-write reads the value of that moment. Each side effect, target
and statement form is run both at the top of the stack and in deep recursion,
where calls work on fresh stack segments.

Usage: engine_target_order.py KESH   (exit 0 = pass)
"""
import os
import subprocess
import sys
import tempfile

KESH = os.path.abspath(sys.argv[1])

# What the right side does before it returns "1".
EFFECTS = {
    "delete the array": 'delete A',
    "delete the elements": 'delete A[1]; delete A["k"]; delete A[1, 2]',
    "refill the array by split": 'split("s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12", A)',
    "empty the array by split": 'split("", A)',
    "grow the array past doubling": 'for (i = 0; i < 2000; i++) A["g" i] = i',
    "replace the record": '$0 = "n1 n2 n3 n4 n5 n6"',
    "lower NF": 'NF = 1',
    "raise NF": 'NF = 9',
    "make a far field": '$3000 = "far"',
    "assign the targets": 'A[1] = 7; A["k"] = 8; A[1, 2] = 12; $2 = 9; $5 = 10; x = 11; L[2] = 13',
}

# L is a parameter bound to A.
TARGETS = ['A[1]', 'A["k"]', 'A[1, 2]', 'A[2]', 'L[1]', 'L[2]', '$2', '$5', '$(1 + 1)', 'NF', '$0', 'x']

# The statement with the right side inline, and with it computed first.
STATEMENTS = {
    "assignment": ("{T} = f()", "t = f(); {T} = t"),
    "compound addition": ("{T} += f()", "t = f(); {T} += t"),
    "compound power": ("{T} ^= f()", "t = f(); {T} ^= t"),
    "getline from a file": ("getline {T} < f()", "t = f(); getline {T} < t"),
    "getline from a command": ('("echo " f()) | getline {T}', 't = f(); ("echo " t) | getline {T}'),
    "sub with a computed replacement": ("sub(/[a-z0-9]/, f(), {T})", "t = f(); sub(/[a-z0-9]/, t, {T})"),
    "gsub with a computed expression": ('gsub(f(), "Z", {T})', 't = f(); gsub(t, "Z", {T})'),
}

DEEP_PARAMS = ", ".join("p%d" % i for i in range(30))


def program(effect, form):
    runners = []
    calls = []
    for k, target in enumerate(TARGETS):
        runners.append("function run%d(L,  t) { %s }" % (k, form.replace("{T}", target)))
        calls.append("reset(); run%d(A); show(\"%s\")" % (k, target))
        calls.append("reset(); deep(60, %d); show(\"deep %s\")" % (k, target))
    deep_cases = " ".join("if (k == %d) return run%d(A);" % (k, k) for k in range(len(TARGETS)))
    return "\n".join([
        'function f() { %s; return "1" }' % effect,
        'function reset() { delete A; A[1] = "a1"; A["k"] = "ak"; A[1, 2] = "a12"; x = "xx"; $0 = "r1 a b" }',
        'function show(what) { print what ":", $0, NF, length(A), A[1], A["k"], A[1, 2], A[2], x;'
        ' close("1"); close("echo 1") }',
        "function deep(n, k, %s) { if (n > 0) return deep(n - 1, k); %s }" % (DEEP_PARAMS, deep_cases),
        *runners,
        "BEGIN { %s }" % "; ".join(calls),
    ])


def run(text, cwd):
    env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if v in os.environ:
            env[v] = os.environ[v]
    r = subprocess.run([KESH, text], capture_output=True, cwd=cwd, env=env, timeout=60)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "1"), "w") as f:
            f.write("from the file\n")
        for effect_name, effect in EFFECTS.items():
            for statement_name, (inline, first) in STATEMENTS.items():
                got = run(program(effect, inline), scratch)
                want = run(program(effect, first), scratch)
                what = "%s, %s" % (statement_name, effect_name)
                if got[0] != 0 or got[2] or want[0] != 0 or want[2]:
                    failures.append("%s: status %d/%d\n%s%s" % (what, got[0], want[0], got[2][:2000], want[2][:2000]))
                elif got[1] != want[1]:
                    lines = [(g, w) for g, w in zip(got[1].splitlines(), want[1].splitlines()) if g != w]
                    failures.append("%s:\n" % what + "\n".join("  got  %s\n  want %s" % p for p in lines[:6]))
    for f in failures:
        print("FAIL", f)
    print("%d combinations failed" % len(failures) if failures else "all combinations agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
