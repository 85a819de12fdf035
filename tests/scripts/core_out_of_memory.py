"""Exhausting memory while a program runs is a run-time error with the input
position, exit status 2, and no crash.

Usage: python3 core_out_of_memory.py /path/to/kesh

The address space of the child is limited to 512 MiB and the program doubles
a string until an allocation fails. Sanitizer builds reserve far more address
space than that at start, so for them the check cannot run and is skipped.
"""
import resource
import subprocess
import sys

LIMIT = 512 * 1024 * 1024


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def main():
    kesh = sys.argv[1]
    with open(kesh, "rb") as f:
        if b"__asan_init" in f.read():
            print("skipped: sanitizer build")
            return 0
    program = 'NR == 1 { s = "x"; while (1) s = s s }'
    run = subprocess.run([kesh, program, "-"], input=b"one line\n", capture_output=True,
                         preexec_fn=limit_memory, timeout=60)
    expected = b'kesh: run time error: out of memory\n\tFILENAME="-" FNR=1 NR=1\n'
    ok = run.returncode == 2 and run.stderr == expected and run.stdout == b""
    if not ok:
        print(f"status {run.returncode}, stderr {run.stderr!r}, stdout {run.stdout[:200]!r}")
        print(f"expected status 2, stderr {expected!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
