#!/usr/bin/env python3
"""Recursion that keeps nothing on the evaluation stack is bounded by the
process's stack limit: under small and large limits it ends with the nesting
message and status 2, never with a crash, and a smaller stack gives a smaller
bound.

Usage: engine_nesting.py KESH
"""
import re
import resource
import subprocess
import sys

MESSAGE = re.compile(rb"^kesh: program limit exceeded: function call nesting size=(\d+)\n$")


def bound(kesh, stack_bytes):
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]

    def limit():
        resource.setrlimit(resource.RLIMIT_STACK, (stack_bytes, hard))

    r = subprocess.run([kesh, "function f() { f() } BEGIN { f() }"], capture_output=True,
                       preexec_fn=limit, timeout=60, env={"LC_ALL": "C"})
    m = MESSAGE.match(r.stderr)
    if r.returncode != 2 or not m:
        print(f"FAIL stack {stack_bytes}: status {r.returncode}, stderr {r.stderr!r}")
        return None
    return int(m.group(1))


def main():
    kesh = sys.argv[1]
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    unlimited_allowed = hard == resource.RLIM_INFINITY
    small = bound(kesh, 512 * 1024)
    large = bound(kesh, 16 * 1024 * 1024 if unlimited_allowed else min(hard, 16 * 1024 * 1024))
    # Without a limit the bound comes from a fallback size.
    unlimited = bound(kesh, resource.RLIM_INFINITY) if unlimited_allowed else 0
    if None in (small, large, unlimited):
        return 1
    if not small < large:
        print(f"FAIL bounds do not follow the stack limit: {small} vs {large}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
