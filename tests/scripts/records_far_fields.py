#!/usr/bin/env python3
"""Far fields cost memory only for what they hold: a field numbered in the hundreds of
millions, read, listed or taken as a target, needs no cells for the fields before it,
and a record grown to such a field costs the size of its text.

Usage: records_far_fields.py KESH      (exit status 0 = pass)

Each program runs with its address space limited to 1 GiB, far below what cells for
every field up to the one referenced would take. Sanitizer builds reserve more address
space than that at start, so there the programs run without the limit.
"""
import resource
import subprocess
import sys

KESH = sys.argv[1]
LIMIT = 1 << 30
failures = []

with open(KESH, "rb") as f:
    sanitized = b"__asan_init" in f.read()


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def run(args):
    return subprocess.run([KESH] + args, capture_output=True, timeout=120,
                          preexec_fn=None if sanitized else limit_memory)


def expect(name, args, stdout, stderr=b"", status=0):
    r = run(args)
    if (r.returncode, r.stdout, r.stderr) != (status, stdout, stderr):
        failures.append(f"{name}: status {r.returncode}, stdout {r.stdout[:200]!r}, "
                        f"stderr {r.stderr[:300]!r}; wanted status {status}, "
                        f"stdout {stdout[:200]!r}, stderr {stderr!r}")


expect("constant far field read", ["BEGIN { x = $200000000; print length(x) }"], b"0\n")
expect("constant far field listed", ["-W", "dump", "BEGIN { x = $2000000000 }"],
       b"BEGIN\n000 .\tpusha\tx\n002 .\tf_pushi\t$2000000000\n005 .\tassign\n"
       b"006 .\tpop\n007 .\texit0\n")
expect("far field read and taken as a target",
       ['BEGIN { n = 2000000000; x = $n; sub(/q/, "r", $n); print length(x), NF, length($0) }'],
       b"0 0 0\n")
expect("far field assigned",
       ['BEGIN { n = 200000000; $n = "x"; print NF, length($0), substr($0, length($0) - 1) "|" }'],
       b"200000000 200000000  x|\n")
# Reading fields spread over the whole record adds no cells for them.
expect("NF grown far, fields read across it",
       ["BEGIN { NF = 100000000; for (i = 1; i <= NF; i += 1000) n += length($i)"
        "; print NF, length($0), n + 0 }"],
       b"100000000 99999999 0\n")
if not sanitized:
    # A record of 2,000,000,000 fields does not fit in the limit: a clean error.
    expect("NF beyond memory", ["BEGIN { NF = 2000000000; x = $0 }"], b"",
           b"kesh: run time error: out of memory\n\tFILENAME=\"\" FNR=0 NR=0\n", 2)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
