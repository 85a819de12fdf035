#!/usr/bin/env python3
"""Recursion is bounded by the call-nesting limit, not by the process's stack
limit: the interpreter runs on a stack of its own. Under a small, a large and
no stack limit, unbounded recursion ends with the nesting message, status 2
and the same bound, and (outside the sanitizer build, whose stack is kept
small) a million levels of recursion run even under a small stack limit.
With the address space limited (no large stack can be reserved) the bound is
lower but the end is just as clean.

Usage: engine_nesting.py KESH
"""
import re
import resource
import subprocess
import sys

MESSAGE = re.compile(rb"^kesh: program limit exceeded: function call nesting size=(\d+)\n$")
UNBOUNDED = "function f() { f() } BEGIN { f() }"
DEEP = "function f(n) { return n ? 1 + f(n - 1) : 0 } BEGIN { print f(1000000) }"


def run(kesh, program, stack_bytes=None, address_space=None):
    def limit():
        if stack_bytes is not None:
            hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
            resource.setrlimit(resource.RLIMIT_STACK, (stack_bytes, hard))
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    return subprocess.run([kesh, program], capture_output=True, preexec_fn=limit, timeout=120,
                          env={"LC_ALL": "C"})


def bound(kesh, **limits):
    r = run(kesh, UNBOUNDED, **limits)
    m = MESSAGE.match(r.stderr)
    if r.returncode != 2 or not m:
        print(f"FAIL {limits}: status {r.returncode}, stderr {r.stderr[:300]!r}")
        return None
    return int(m.group(1))


def main():
    kesh = sys.argv[1]
    with open(kesh, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    failures = 0
    small = bound(kesh, stack_bytes=512 * 1024)
    large = bound(kesh, stack_bytes=min(hard, 64 * 1024 * 1024))
    unlimited = bound(kesh, stack_bytes=resource.RLIM_INFINITY) if hard == resource.RLIM_INFINITY else small
    if None in (small, large, unlimited):
        return 1
    if not small == large == unlimited:
        print(f"FAIL bounds differ: {small}, {large}, {unlimited}")
        failures += 1
    # The sanitizer build keeps its stack below 64 MiB, so its bound is lower.
    if not sanitized:
        if small < 1000001:
            print(f"FAIL the bound is below a million levels: {small}")
            failures += 1
        r = run(kesh, DEEP, stack_bytes=512 * 1024)
        if r.returncode != 0 or r.stdout != b"1000000\n":
            print(f"FAIL f(1000000) under a 512 KiB stack limit: status {r.returncode}, "
                  f"stdout {r.stdout!r}, stderr {r.stderr[:300]!r}")
            failures += 1
    # Sanitizer builds reserve far more address space than any limit leaves.
    if not sanitized:
        limited = bound(kesh, address_space=512 * 1024 * 1024)
        if limited is None or not 16 <= limited <= small:
            print(f"FAIL bound under a 512 MiB address space: {limited}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
